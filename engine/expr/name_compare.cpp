/*
 * Compares names byte by byte after folding both sides with NameUpper, and reduces a file path to
 * its table name with the same comparison.
 */
#include "engine/expr/name_compare.h"

#include <algorithm>

namespace deziva {

char NameUpper(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
  if (b == 0x9A || b == 0x9C || b == 0x9E) return static_cast<char>(b - 0x10);
  if (b == 0xFF) return static_cast<char>(0x9F);
  return c;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  // The size test must come first, because std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return NameUpper(x) == NameUpper(y); });
}

// Directory, extension and length are cut in that order: data\Orders.DAT becomes Orders.
std::string TableNameOfQualifier(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  constexpr std::string_view extension = ".dat";
  if (name.size() >= extension.size() &&
      SameNameNoCase(name.substr(name.size() - extension.size()), extension)) {
    name.remove_suffix(extension.size());
  }
  return std::string(name.substr(0, 255));
}

}  // namespace deziva
