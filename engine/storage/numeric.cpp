#include "engine/storage/numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace deziva {

namespace {

using Int128 = __int128;

// At and above this magnitude every double is a whole number, so no places are left to cut.
constexpr double WholeFloatLimit = 4503599627370496.0;  // 2^52

constexpr int64_t Pow10(int32_t n) {
  int64_t r = 1;
  for (int32_t i = 0; i < n; ++i) r *= 10;
  return r;
}

int32_t ClampPlaces(int32_t n, int32_t most) {
  return std::clamp(n, 0, most);
}

int64_t ToCurrency(Int128 v) {
  if (v > Int128(std::numeric_limits<int64_t>::max()) || v < Int128(std::numeric_limits<int64_t>::min()))
    throw std::overflow_error("Currency value out of range");
  return int64_t(v);
}

// v / d rounded half away from zero (d > 0).
Int128 DivRoundHalfAway(Int128 v, Int128 d) {
  const Int128 q = v / d;
  const Int128 r = v % d;  // sign of v
  if (r * 2 >= d) return q + 1;
  if (-r * 2 >= d) return q - 1;
  return q;
}

}  // namespace

double FloatIntPart(double x) {
  return std::trunc(x);
}

double FloatPower(int32_t n, double x) {
  if (n <= 0) return 1.0;
  if (x == 0.0) return x;
  double r = x;
  for (int32_t i = 1; i < n; ++i) r *= x;
  return r;
}

double TruncFloat(double x, int32_t n) {
  if (x == 0.0) return 0.0;
  n = ClampPlaces(n, 20);
  if (n == 0) return FloatIntPart(x);
  const double p = FloatPower(n, 10.0);
  const double y = x * p;
  if (!(std::fabs(y) < WholeFloatLimit)) return x;
  return FloatIntPart(y) / p;
}

double RoundFloat(double x, int32_t n) {
  if (x == 0.0) return 0.0;
  n = ClampPlaces(n, 20);
  // Both branches add +-0.5 and cut, as the expression language has always rounded; the power is
  // built by repeated multiplication because it decides borderline results.
  const double q = FloatPower(n, 0.1);
  const double scaled = n == 0 ? x : x / q;
  if (!(std::fabs(scaled) < WholeFloatLimit)) return x;
  const double y = scaled > 0 ? scaled + 0.5 : scaled - 0.5;
  return n == 0 ? FloatIntPart(y) : FloatIntPart(y) * q;
}

int64_t CurrencyIntPart(int64_t c) {
  return c - c % CurrencyScale;
}

int64_t CurrencyPower(int32_t n, int64_t c) {
  if (n <= 0) return CurrencyScale;
  if (c == 0) return 0;
  Int128 r = c;
  for (int32_t i = 1; i < n; ++i) r = ToCurrency(DivRoundHalfAway(r * c, CurrencyScale));
  return int64_t(r);
}

int64_t TruncCurrency(int64_t c, int32_t n) {
  if (c == 0) return 0;
  const int64_t unit = Pow10(4 - ClampPlaces(n, 4));
  return c - c % unit;  // toward zero, never leaves the range
}

int64_t RoundCurrency(int64_t c, int32_t n) {
  if (c == 0) return 0;
  const int64_t unit = Pow10(4 - ClampPlaces(n, 4));
  return ToCurrency(DivRoundHalfAway(c, unit) * unit);
}

TBcd CurrencyToBcd(int64_t c, int32_t decimals) {
  const int32_t places = ClampPlaces(decimals, CurrencyBcdMaxPlaces);
  Int128 magnitude = c < 0 ? -Int128(c) : Int128(c);
  // Scale the ten-thousandths to the asked number of places.
  if (places < 4)
    magnitude = DivRoundHalfAway(magnitude, Pow10(4 - places));
  else
    magnitude *= Pow10(places - 4);  // at most 19 + 13 digits: fits 128 bits

  TBcd result;
  result.Precision = CurrencyBcdPrecision;
  result.SignSpecialPlaces = uint8_t(places) | (c < 0 && magnitude != 0 ? BcdSignBit : 0);
  for (int i = CurrencyBcdPrecision - 1; i >= 0; --i) {
    const uint8_t digit = uint8_t(magnitude % 10);
    magnitude /= 10;
    uint8_t& b = result.Fraction[i / 2];
    b = (i % 2 == 0) ? uint8_t((b & 0x0F) | (digit << 4)) : uint8_t((b & 0xF0) | digit);
  }
  return result;
}

bool IsValidBcd(const TBcd& value) {
  const int32_t precision = value.Precision;
  if (precision > BcdMaxDigits || (value.SignSpecialPlaces & BcdPlacesMask) > precision) return false;
  for (int32_t i = 0; i < precision; ++i) {
    const uint8_t b = value.Fraction[i / 2];
    if (((i % 2 == 0) ? (b >> 4) : (b & 0x0F)) > 9) return false;
  }
  return true;
}

int64_t BcdToCurrency(const TBcd& value) {
  const int32_t precision = value.Precision;
  if (precision == 0) return 0;
  const int32_t places = value.SignSpecialPlaces & BcdPlacesMask;
  if (!IsValidBcd(value)) RaiseEngineError(DEZIVA_FILECORRUPT);

  // Digits up to the 4th place make the ten-thousandths; the 5th place decides the rounding.
  // Beyond 10^20 the value is out of range whatever follows, so stop growing there.
  constexpr Int128 Beyond = Int128(100000000000000000ll) * 1000;
  Int128 acc = 0;
  bool beyond = false;
  int roundDigit = 0;
  for (int32_t i = 0; i < precision; ++i) {
    const uint8_t b = value.Fraction[i / 2];
    const int digit = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    const int32_t place = i - (precision - places) + 1;  // <= 0 for whole digits
    if (place <= 4) {
      if (!beyond) acc = acc * 10 + digit;
      beyond = beyond || acc > Beyond;
    } else if (place == 5) {
      roundDigit = digit;
    }
  }
  if (beyond) throw std::overflow_error("Currency value out of range");
  if (places < 4) acc *= Pow10(4 - places);
  if (roundDigit >= 5) ++acc;
  return ToCurrency((value.SignSpecialPlaces & BcdSignBit) ? -acc : acc);
}

int64_t LegacyDecimalToCurrency(int64_t i) {
  // The digits are taken from the magnitude as text, as old tables wrote them; no locale is
  // involved, so the process's decimal separator cannot change the result.
  const bool negative = i < 0;
  std::string digits = std::to_string(i);
  if (negative) digits.erase(0, 1);
  const int32_t k = digits.back() - '0';
  digits.pop_back();
  if (int32_t(digits.size()) < k) digits.insert(0, size_t(k) - digits.size(), '0');

  Int128 acc = 0;
  for (char ch : digits) acc = acc * 10 + (ch - '0');  // at most 18 digits
  Int128 result = k <= 4 ? acc * Pow10(4 - k) : DivRoundHalfAway(acc, Pow10(k - 4));
  return ToCurrency(negative ? -result : result);
}

}  // namespace deziva
