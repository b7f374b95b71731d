#pragma once
// Validity checks of literal texts for field values (defaults, minimums, maximums). Each answers
// whether the text converts to the type; no error escapes.
//
// Integer texts are read as the engine always has: surrounding blanks allowed, an optional sign,
// then decimal digits or a hexadecimal number after "$", "0x" or "0X". The value must lie in the
// type's range (a hexadecimal text is a magnitude, not a bit pattern: "$FFFFFFFF" is no 32-bit
// integer).
//
// Stateless and thread-safe.

#include <optional>
#include <cstdint>
#include <string_view>

namespace deziva {

// The value of an integer text as above, or none when the text is no integer or beyond 64 bits.
std::optional<int64_t> ParseIntegerText(std::string_view text);

bool IsWordText(std::string_view text);      // 0 .. 65,535
bool IsIntegerText(std::string_view text);   // signed 32-bit
bool IsSmallIntText(std::string_view text);  // -32,768 .. 32,767
bool IsLargeIntText(std::string_view text);  // signed 64-bit
bool IsBooleanText(std::string_view text);   // "TRUE" or "FALSE" in any letter case

}  // namespace deziva
