#pragma once
// Numeric rules of the engine: ROUND and TRUNC for floats and currency values, the BCD record and
// its conversions to and from currency, and the decimal values of old table versions.
//
// Currency is a signed 64-bit integer counting units of 1/10,000. The currency routines compute
// exactly in 128-bit integers, so intermediates never wrap; a result that does not fit the
// currency range raises std::overflow_error (never undefined behaviour, never a wrapped value).
// Float routines never overflow: a value too large to carry the asked places is already whole at
// that scale and comes back unchanged.
//
// Stateless and thread-safe.

#include <cstdint>

namespace deziva {

// BCD record, 34 bytes, as stored in BCD fields and value buffers.
//   offset size meaning
//   0      1    precision: number of digits (0 = no value, at most 64)
//   1      1    bit 7 set = negative; bits 0-5 = decimal places (at most the precision)
//   2      32   digits, two per byte, most significant first, the first in the high half of byte 2
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

inline constexpr uint8_t BcdSignBit = 0x80;
inline constexpr uint8_t BcdPlacesMask = 0x3F;
inline constexpr uint8_t BcdMaxDigits = 64;
inline constexpr uint8_t CurrencyBcdPrecision = 32;  // the precision CurrencyToBcd writes
inline constexpr int32_t CurrencyBcdMaxPlaces = 17;  // 15 whole digits + 17 places fill 32 digits
inline constexpr int64_t CurrencyScale = 10000;

// --- floats (n places, negative n counts as 0, n above 20 as 20) ---
double FloatIntPart(double x);           // whole part toward zero
double FloatPower(int32_t n, double x);  // x^n by repeated multiplication; 1 for n <= 0
double TruncFloat(double x, int32_t n);
double RoundFloat(double x, int32_t n);  // half away from zero

// --- currency (n places, negative n counts as 0, n above 4 as 4) ---
int64_t CurrencyIntPart(int64_t c);  // the whole units toward zero, as currency
// c^n in currency arithmetic, each product rounded to 1/10,000 (half away from zero); 1 for n <= 0.
// Raises std::overflow_error when a product leaves the currency range.
int64_t CurrencyPower(int32_t n, int64_t c);
int64_t TruncCurrency(int64_t c, int32_t n);
// Half away from zero. Raises std::overflow_error when rounding up leaves the currency range
// (only within the last half unit below the range's ends).
int64_t RoundCurrency(int64_t c, int32_t n);

// --- BCD ---
// Precision 32 with `decimals` places (clamped to 0..17). Fewer than 4 places round the currency
// value half away from zero; more add zeros.
TBcd CurrencyToBcd(int64_t c, int32_t decimals);
// Whether a BCD record is well formed: precision at most 64, places at most the precision and
// every digit within the precision at most 9. Precision 0 (no value) is well formed.
bool IsValidBcd(const TBcd& value);
// Precision 0 gives 0. Places beyond 4 round half away from zero. A malformed record can only come
// from damaged stored bytes: it raises the engine's 8962, without names (callers that know the
// table and field add them). A value beyond the currency range raises std::overflow_error.
int64_t BcdToCurrency(const TBcd& value);

// Old tables' decimal: the last decimal digit of i is the number of places k of the digits before
// it, so 1003 is 0.100 and 52 is 0.05. More than 4 places round half away from zero.
int64_t LegacyDecimalToCurrency(int64_t i);

}  // namespace deziva
