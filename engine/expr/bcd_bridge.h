#pragma once
// The 34-byte BCD record of a BCD value, read and written through 64-bit currency values
// (ten-thousandths). A local codec for the expression layer until the storage layer's numeric
// module provides CurrencyToBcd/BcdToCurrency; the layout is the stored one:
//
// | Offset | Size | Meaning |
// |---|---|---|
// | 0 | 1 | precision: number of digit nibbles used (0..64) |
// | 1 | 1 | bit 7 sign (1 negative), bits 0..5 decimal places |
// | 2 | 32 | digit nibbles, most significant first, high nibble of each byte first |
//
// Thread-safe (pure functions).

#include <cstdint>
#include <span>

namespace deziva {

inline constexpr int BcdRecordSize = 34;

// Fills `bcd` (34 bytes) with precision 32 and `decimals` places (capped at 4); the value is
// rounded half away from zero to that many places.
void LocalCurrencyToBcd(uint8_t decimals, std::span<uint8_t> bcd, int64_t currency);
// The value of a BCD record as currency; 0 for precision 0. False for a record that does not
// decode (bad nibble, precision or places) or whose value lies outside the currency range.
bool LocalBcdToCurrency(std::span<const uint8_t> bcd, int64_t& currency);

}  // namespace deziva
