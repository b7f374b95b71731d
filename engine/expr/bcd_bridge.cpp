/*
 * Converts between currency in ten-thousandths and packed decimal digits, using integers only, so
 * no binary fraction error arises. Writing reduces the magnitude to the wanted places and emits
 * digits from the last to the first; reading gathers them from the first and brings the result to
 * four decimals. Neither direction keeps state.
 */
#include "engine/expr/bcd_bridge.h"

#include <algorithm>
#include <cstring>

namespace deziva {

namespace {
constexpr int BcdPrecision = 32;
constexpr int64_t Pow10[] = {1, 10, 100, 1000, 10000};
}  // namespace

void LocalCurrencyToBcd(uint8_t decimals, std::span<uint8_t> bcd, int64_t currency) {
  if (bcd.size() < BcdRecordSize) return;
  std::memset(bcd.data(), 0, BcdRecordSize);
  decimals = std::min<uint8_t>(decimals, 4);
  const bool negative = currency < 0;
  // Work in unsigned so that the most negative currency has a magnitude.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  const uint64_t divisor = static_cast<uint64_t>(Pow10[4 - decimals]);
  uint64_t scaled = magnitude / divisor;
  // 12345 (1.2345) at 2 places has divisor 100: 123 with remainder 45, and 90 < 100 keeps 123.
  // 12350 gives 124.
  if ((magnitude % divisor) * 2 >= divisor) ++scaled;
  bcd[0] = BcdPrecision;
  // A value that rounds to zero gets no sign: -49 at 2 places is stored as plain 0.
  bcd[1] = static_cast<uint8_t>((scaled != 0 && negative ? 0x80 : 0) | decimals);
  for (int digit = BcdPrecision - 1; digit >= 0; --digit) {
    const uint8_t nibble = static_cast<uint8_t>(scaled % 10);
    scaled /= 10;
    uint8_t& byte = bcd[2 + digit / 2];
    byte |= (digit % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
  }
}

bool LocalBcdToCurrency(std::span<const uint8_t> bcd, int64_t& currency) {
  currency = 0;
  if (bcd.size() < BcdRecordSize) return false;
  const int precision = bcd[0];
  const int places = bcd[1] & 0x3F;
  if (precision == 0) return true;
  if (precision > 64 || places > precision) return false;
  // Accumulate in unsigned 128 bits so that no digit string can overflow before the range check.
  unsigned __int128 value = 0;
  int kept = 0;
  for (int digit = 0; digit < precision; ++digit) {
    const uint8_t byte = bcd[2 + digit / 2];
    const uint8_t nibble = (digit % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) return false;
    const bool isDecimal = digit >= precision - places;
    const int decimalIndex = digit - (precision - places);  // 0 for the first decimal
    if (isDecimal && decimalIndex >= 4) {
      // Digits beyond the fourth decimal: round on the first, ignore the rest.
      if (decimalIndex == 4 && nibble >= 5) value += 1;
      continue;
    }
    value = value * 10 + nibble;
    if (isDecimal) ++kept;
    // Stopping here keeps the next step, and the later scaling by up to 10000, well inside 128
    // bits.
    if (value > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  // Digits 1 2 3 with 2 places give 123, then 12300, which is 1.2300.
  for (; kept < 4; ++kept) value *= 10;
  const bool negative = (bcd[1] & 0x80) != 0;
  // The negative side reaches one further, so a magnitude of 2^63 passes only with the sign set.
  const unsigned __int128 limit = negative ? (static_cast<unsigned __int128>(1) << 63)
                                           : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (value > limit) return false;
  currency = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : static_cast<int64_t>(value);
  return true;
}

}  // namespace deziva
