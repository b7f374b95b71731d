#pragma once
// Name comparison of the framework: field, parameter, index and component names compare without
// regard to letter case, folding the letters of Windows-1252 (the text form of the whole system).

#include <string>
#include <string_view>
#include <vector>

namespace tvds {

char UpperChar1252(char c);
std::string UpperCase1252(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// Splits a ";"-separated list of names, trimming blanks; empty items are dropped.
std::vector<std::string> SplitNames(std::string_view list);

}  // namespace tvds
