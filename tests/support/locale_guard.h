#pragma once
// Runs a test under a process locale whose decimal separator is a comma: the C library's locale
// (de_DE, built once with localedef into a cache folder when it is not installed) and the C++
// global locale with a comma numpunct facet. Restores both afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

namespace tvtest {

class TCommaLocale {
 public:
  TCommaLocale() : FOldCpp(std::locale()) {
    if (const char* old = std::setlocale(LC_ALL, nullptr)) FOldC = old;
    FCommaC = SetCommaCLocale();
    std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  }
  ~TCommaLocale() {
    std::setlocale(LC_ALL, FOldC.c_str());
    std::locale::global(FOldCpp);
  }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  // Whether the C library's locale uses a comma too (false only where no locale could be built).
  bool CommaInCLibrary() const { return FCommaC; }

 private:
  struct TCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };

  // A compiled de_DE locale, built once per user into a cache folder under /tmp (the test
  // programs run one process per test, and building takes seconds). A folder that another user
  // owns is not used.
  static void UseBuiltLocale() {
    const std::string folder = "/tmp/tvtest-de_DE-" + std::to_string(getuid());
    struct stat info {};
    if (stat((folder + "/de_DE.UTF-8").c_str(), &info) != 0) {
      char pattern[] = "/tmp/tvtest-locale-XXXXXX";
      if (!mkdtemp(pattern)) return;
      const std::string command =
          "localedef -i de_DE -f UTF-8 '" + std::string(pattern) + "/de_DE.UTF-8' >/dev/null 2>&1";
      const bool built = std::system(command.c_str()) == 0;
      std::error_code ignored;
      // Another process may have won the race; its folder is as good.
      if (!built || std::rename(pattern, folder.c_str()) != 0) std::filesystem::remove_all(pattern, ignored);
    }
    if (stat(folder.c_str(), &info) == 0 && info.st_uid == getuid()) setenv("LOCPATH", folder.c_str(), 1);
  }

  static bool TrySet() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_ALL, name)) return true;
    }
    return false;
  }
  static bool SetCommaCLocale() {
    if (TrySet()) return true;
    UseBuiltLocale();
    return TrySet();
  }

  std::locale FOldCpp;
  std::string FOldC = "C";
  bool FCommaC = false;
};

}  // namespace tvtest
