#pragma once
// Byte-comparable index keys and the small byte and character helpers around them.
//
// Every typed value is written into a key so that comparing two keys as unsigned bytes
// (CompareBuffers) gives the order of the values. Keys are big-endian whatever the record form
// (records are little-endian). A descending key field keeps its bytes; the comparison result is
// reversed instead (CompareBuffers with descending set).
//
// Key forms (bytes written at `key`):
//   IntegerToKey   4  signed 32-bit, most significant byte first, top bit inverted (also dates as
//                     day numbers and times as milliseconds)
//   SmallIntToKey  2  signed 16-bit, likewise
//   LargeIntToKey  8  signed 64-bit, likewise
//   CurrencyToKey  8  currency (64-bit, units of 1/10,000), likewise
//   WordToKey      2  unsigned 16-bit, most significant byte first, unchanged (also booleans)
//   FloatToKey     8  double (also timestamps): value >= 0 (and -0.0) gets its sign bit set,
//                     a negative value has every bit inverted. -0.0 and +0.0 give one key
//                     (80 00 00 00 00 00 00 00). Every NaN gives FF FF FF FF FF FF FF FF: NaNs are
//                     equal to each other and sort above +infinity, so a NaN never lands among
//                     the finite values.
//   BcdToKey       8  the BCD value as currency (BcdToCurrency), then CurrencyToKey
//   StringToKey    n  the text and a terminating zero, zero-padded to the key size
//
// All routines are stateless and thread-safe. None raises except BcdToKey (as BcdToCurrency).
// Locale ids that are not installed compare and map as locale 0 (the platform collation's rule);
// the table open refuses such a locale before any key is built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace deziva {

struct TBcd;

// --- key encoders (REQUIRES: key has room for the bytes listed above) ---
void IntegerToKey(int32_t value, uint8_t* key);
void SmallIntToKey(int16_t value, uint8_t* key);
void LargeIntToKey(int64_t value, uint8_t* key);
void CurrencyToKey(int64_t value, uint8_t* key);
void WordToKey(uint16_t value, uint8_t* key);
void FloatToKey(double value, uint8_t* key);
void BcdToKey(const TBcd& value, uint8_t* key);

// Writes text and a zero into key, the rest of key zeroed; text longer than key.size() - 1 is cut
// there. With caseInsensitive the text is upper-cased under the locale first.
void StringToKey(std::string_view text, std::span<uint8_t> key, bool caseInsensitive, uint32_t locale);

// -x, wrapping for INT32_MIN. Record buffers carry open engine objects as the negated 32-bit handle
// of a process registry (never an address), so that they are told apart from block numbers.
int32_t NegateInteger(int32_t x);

// --- comparison and page helpers ---

// -1, 0 or 1 comparing count bytes as unsigned; a missing (null) first buffer gives 1, even when
// the second is missing too and even for count 0. A missing second buffer (first present) gives
// -1. descending reverses a result found from the bytes.
int CompareBuffers(const void* first, const void* second, size_t count, bool descending = false);

// Number of equal leading bytes of a and b, at most count and at most 254.
uint8_t EqualPrefixLength(const uint8_t* a, const uint8_t* b, size_t count);

// Number of zero bytes going back from `last` (last, last - 1, ...), at most count and at most 254.
// REQUIRES: count bytes end at last.
uint8_t TrailingZeroCount(const uint8_t* last, size_t count);

// Zeroes n bytes (n is at most 255 by its type).
void ZeroFill(uint8_t* buffer, uint8_t n);

// Self-inverse scrambler of old table formats: byte ^= high ^ low, then low += 1, high -= 1
// (mod 256). A length whose low 16 bits are all zero leaves the buffer unchanged.
void XorScrambleBuffer(uint8_t* buffer, uint32_t length, uint8_t low, uint8_t high);

// --- character classes of the SQL and filter tokenizers (single bytes) ---
constexpr bool IsIdentStartChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
constexpr bool IsDigitChar(unsigned char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsIdentChar(unsigned char c) {
  return IsIdentStartChar(c) || IsDigitChar(c);
}
constexpr bool IsIdentExtraChar(unsigned char c) {
  return c == '!' || c == '$' || c == '@';
}
constexpr bool IsOperatorChar(unsigned char c) {
  switch (c) {
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '\\':
    case '`':
      return true;
    default:
      return false;
  }
}

// --- minimum and maximum; the currency and float forms return the first argument on a tie ---
constexpr int32_t GreaterInteger(int32_t a, int32_t b) {
  return a >= b ? a : b;
}
constexpr int32_t LesserInteger(int32_t a, int32_t b) {
  return a <= b ? a : b;
}
constexpr int64_t GreaterLargeInt(int64_t a, int64_t b) {
  return a >= b ? a : b;
}
constexpr int64_t LesserLargeInt(int64_t a, int64_t b) {
  return a <= b ? a : b;
}
constexpr uint16_t GreaterWord(uint16_t a, uint16_t b) {
  return a >= b ? a : b;
}
constexpr uint16_t LesserWord(uint16_t a, uint16_t b) {
  return a <= b ? a : b;
}
constexpr int16_t GreaterSmallInt(int16_t a, int16_t b) {
  return a >= b ? a : b;
}
constexpr int16_t LesserSmallInt(int16_t a, int16_t b) {
  return a <= b ? a : b;
}
constexpr int64_t GreaterCurrency(int64_t a, int64_t b) {
  return b > a ? b : a;
}
constexpr int64_t LesserCurrency(int64_t a, int64_t b) {
  return b < a ? b : a;
}
constexpr double GreaterFloat(double a, double b) {
  return b > a ? b : a;
}
constexpr double LesserFloat(double a, double b) {
  return b < a ? b : a;
}
constexpr uint8_t GreaterByte(uint8_t a, uint8_t b) {
  return a >= b ? a : b;
}

// --- locale-aware character steps (LIKE matching and string key comparison) ---
// Engine text is single-byte Windows-1252, which has no lead bytes: a character is one byte.

// Moves p one character on; p never moves past the terminating zero.
void AdvanceCharacter(bool multiByte, const char*& p);

// -1, 0 or 1 comparing the characters at a and b under the locale (0 = byte order).
int CompareCharAt(uint32_t locale, const char* a, const char* b);

// -1, 0 or 1 comparing two single characters under the locale (0 = byte order).
int CompareLocaleChar(uint32_t locale, char a, char b);

}  // namespace deziva
