#pragma once
// Short texts of the statement model: names, options and element source texts hold at most 255
// characters. Texts that come from outside (table references, file names) are refused above the
// limit by the parser; ShortText cuts only texts the engine itself composes.

#include <cstddef>
#include <string>
#include <string_view>

namespace deziva {

inline constexpr size_t MaxShortTextLength = 255;

inline std::string ShortText(std::string_view text) {
  return std::string(text.substr(0, MaxShortTextLength));
}

}  // namespace deziva
