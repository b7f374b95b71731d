/*
 * Turns typed values into byte keys and offers the small byte and character helpers that work on
 * them. The numeric encoders first adjust the bits so that unsigned order equals value order, then
 * finish in StoreBigEndian; currency goes through the 64-bit integer form and BCD through
 * currency. StringToKey fills its span directly. No state is kept between calls.
 */
#include "engine/storage/keys.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/storage/numeric.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

template <typename U>
inline void StoreBigEndian(U value, uint8_t* key) {
  // Runs from the last byte to the first, taking the low byte each time, so the result is the same
  // on any machine: 0x1234 gives 12 34.
  for (int i = int(sizeof(U)) - 1; i >= 0; --i) {
    key[i] = uint8_t(value);
    value = U(value >> 8);
  }
}

}  // namespace

void IntegerToKey(int32_t value, uint8_t* key) {
  // Inverting the top bit puts negatives below positives: -1 gives 7F FF FF FF, 0 gives 80 00 00
  // 00.
  StoreBigEndian(uint32_t(value) ^ 0x80000000u, key);
}

void SmallIntToKey(int16_t value, uint8_t* key) {
  // The xor widens to 32 bits; without the outer cast the template would write four bytes into a
  // two-byte key.
  StoreBigEndian(uint16_t(uint16_t(value) ^ 0x8000u), key);
}

void LargeIntToKey(int64_t value, uint8_t* key) {
  StoreBigEndian(uint64_t(value) ^ 0x8000000000000000ull, key);
}

void CurrencyToKey(int64_t value, uint8_t* key) {
  LargeIntToKey(value, key);
}

void WordToKey(uint16_t value, uint8_t* key) {
  StoreBigEndian(value, key);
}

void FloatToKey(double value, uint8_t* key) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Without this, -0.0 would take the negative branch and get a key just below that of +0.0.
  bits = value == 0.0 ? 0 : bits;  // -0.0 keys as +0.0
  // Negative: invert all bits; otherwise set the sign bit. Written as a mask to stay branch-free.
  const uint64_t mask = uint64_t(int64_t(bits) >> 63) | 0x8000000000000000ull;
  // 1.0 (3FF0...) becomes BFF0..., -1.0 (BFF0...) becomes 400FFF..., and -2.0 (C000...) becomes
  // 3FFFFF..., which sorts below -1.0.
  uint64_t k = bits ^ mask;
  k = value != value ? ~uint64_t(0) : k;  // every NaN above +infinity
  StoreBigEndian(k, key);
}

void BcdToKey(const TBcd& value, uint8_t* key) {
  CurrencyToKey(BcdToCurrency(value), key);
}

void StringToKey(std::string_view text, std::span<uint8_t> key, bool caseInsensitive, uint32_t locale) {
  if (key.empty()) return;
  // One byte stays reserved for the zero: "abcdef" in a 4-byte key is stored as "abc" and a zero.
  const size_t n = std::min(text.size(), key.size() - 1);
  std::memcpy(key.data(), text.data(), n);
  std::memset(key.data() + n, 0, key.size() - n);
  if (caseInsensitive) tvos::LocaleStrUpper(locale, std::span<char>(reinterpret_cast<char*>(key.data()), n));
}

int32_t NegateInteger(int32_t x) {
  return int32_t(0u - uint32_t(x));
}

int CompareBuffers(const void* first, const void* second, size_t count, bool descending) {
  if (first == nullptr) return 1;
  if (count == 0) return 0;
  if (second == nullptr) return -1;
  const int c = std::memcmp(first, second, count);  // memcmp compares unsigned bytes
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before it may be
  // negated.
  const int r = (c > 0) - (c < 0);
  return descending ? -r : r;
}

uint8_t EqualPrefixLength(const uint8_t* a, const uint8_t* b, size_t count) {
  // The cap keeps the count within the uint8_t result: 300 equal bytes give 254.
  const size_t limit = std::min<size_t>(count, 254);
  size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return uint8_t(i);
}

uint8_t TrailingZeroCount(const uint8_t* last, size_t count) {
  const size_t limit = std::min<size_t>(count, 254);
  size_t i = 0;
  while (i < limit && *(last - i) == 0) ++i;
  return uint8_t(i);
}

void ZeroFill(uint8_t* buffer, uint8_t n) {
  std::memset(buffer, 0, n);
}

void XorScrambleBuffer(uint8_t* buffer, uint32_t length, uint8_t low, uint8_t high) {
  if ((length & 0xFFFFu) == 0) return;
  for (uint32_t i = 0; i < length; ++i) {
    // The mask depends only on the start values and the position, so a second run restores the
    // data. With low 1 and high 5 the first masks are 4 (5 ^ 1) and 6 (4 ^ 2).
    buffer[i] = uint8_t(buffer[i] ^ high ^ low);
    ++low;
    --high;
  }
}

void AdvanceCharacter(bool /*multiByte*/, const char*& p) {
  if (*p != '\0') ++p;
}

int CompareCharAt(uint32_t locale, const char* a, const char* b) {
  return CompareLocaleChar(locale, *a, *b);
}

int CompareLocaleChar(uint32_t locale, char a, char b) {
  return tvos::LocaleCharCompare(locale, a, b);
}

}  // namespace deziva
