/*
 * Folds and compares names one byte at a time, so a folded text keeps its length, and breaks name
 * lists into their items.
 */
#include "platform/dataset/text.h"

namespace tvds {

char UpperChar1252(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  // 0xE0 to 0xFE sit 32 above their capitals, so 0xE9 becomes 0xC9; 0xF7 is the division sign and
  // would turn into the multiplication sign 0xD7.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  switch (u) {
    case 0x9A:
      return static_cast<char>(0x8A);
    case 0x9C:
      return static_cast<char>(0x8C);
    case 0x9E:
      return static_cast<char>(0x8E);
    case 0xFF:
      return static_cast<char>(0x9F);
    default:
      return c;
  }
}

std::string UpperCase1252(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar1252(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar1252(a[i]) != UpperChar1252(b[i])) return false;
  return true;
}

std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound is inclusive, so a list ending in ";" passes once more with an empty item; start
  // then becomes size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (!item.empty()) names.emplace_back(item);
    start = end + 1;
  }
  return names;
}

}  // namespace tvds
