#pragma once
// Windows-1252, the one code page of every text the engine stores.
//
// Each of the 256 bytes has exactly one Unicode form: the 251 defined bytes their 1252 characters,
// the five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) the C1 control of the same
// value. So bytes -> Unicode -> bytes is the identity for every byte, and a stored byte is never lost.
// The other way, a Unicode character without a 1252 form is reported to the caller, never replaced.
//
// The case tables are the fixed mapping of locale 0: a-z, the accented letters 0xE0-0xFE (not the
// division sign 0xF7) and the pairs s/S, oe/OE, z/Z with caron and y/Y with diaeresis (0x9A/0x8A,
// 0x9C/0x8C, 0x9E/0x8E, 0xFF/0x9F). Sharp s and micro sign have no single-byte upper case and stay.
//
// Thread-safety: every function is pure and may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvos {

// The Unicode character of a 1252 byte (a C1 control for the five undefined bytes).
char32_t CP1252ToUnicode(uint8_t byte);

// The 1252 byte of a Unicode character, or nullopt when the character has none.
std::optional<uint8_t> UnicodeToCP1252(char32_t character);

// True for the five bytes that 1252 leaves undefined.
bool IsUndefinedCP1252Byte(uint8_t byte);

// 1252 text as UTF-8. Always succeeds.
std::string CP1252ToUtf8(std::string_view text);

// The result of converting UTF-8 to 1252. On failure Text holds the part converted before the
// offending character, ErrorOffset its byte offset in the input, and either Unmappable the
// character that has no 1252 form or Malformed set for a byte sequence that is not UTF-8.
struct TCP1252Conversion {
  bool Ok = true;
  std::string Text;
  size_t ErrorOffset = 0;
  char32_t Unmappable = 0;
  bool Malformed = false;
};

// Converts UTF-8 to 1252; stops at the first character without a 1252 form or malformed sequence
// (overlong forms, surrogates and code points above U+10FFFF count as malformed).
TCP1252Conversion Utf8ToCP1252(std::string_view utf8);

// The fixed case mapping of locale 0 (see above); 256 entries each.
const std::array<uint8_t, 256>& CP1252UpperTable();
const std::array<uint8_t, 256>& CP1252LowerTable();

inline uint8_t CP1252Upper(uint8_t byte) {
  return CP1252UpperTable()[byte];
}
inline uint8_t CP1252Lower(uint8_t byte) {
  return CP1252LowerTable()[byte];
}

}  // namespace tvos
