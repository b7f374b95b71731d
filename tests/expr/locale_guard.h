#pragma once
// Runs a test under a process locale whose decimal separator is a comma: the C locale through
// setlocale when such a locale is installed, and always the C++ global locale with a comma
// numpunct facet. Restores both afterwards.

#include <clocale>
#include <locale>
#include <string>

namespace tvtest {

class TCommaLocale {
 public:
  TCommaLocale() : FOldCpp(std::locale()) {
    if (const char* old = std::setlocale(LC_ALL, nullptr)) FOldC = old;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name)) {
        FCommaC = true;
        break;
      }
    }
    std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  }
  ~TCommaLocale() {
    std::setlocale(LC_ALL, FOldC.c_str());
    std::locale::global(FOldCpp);
  }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  // Whether the C library's locale now uses a comma too (depends on installed locales).
  bool CommaInCLibrary() const { return FCommaC; }

 private:
  struct TCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::locale FOldCpp;
  std::string FOldC = "C";
  bool FCommaC = false;
};

}  // namespace tvtest
