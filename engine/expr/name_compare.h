#pragma once
// Equality of names without regard to letter case (columns, tables, keywords and function names):
// equal after the fixed 1252 upper-case mapping, the same equality as the platform's short-text
// comparison, byte by byte so that keyword lookup stays cheap. Thread-safe.

#include <algorithm>
#include <string_view>

#include "platform/os/code_page.h"

namespace deziva {

inline bool SameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tvos::CP1252Upper(static_cast<uint8_t>(x)) == tvos::CP1252Upper(static_cast<uint8_t>(y));
         });
}

}  // namespace deziva
