/*
 * Checks the arithmetic on floats and currency, the packed decimal record, and the tests that tell
 * whether a text is a valid literal of a type. Currency is a 64-bit integer counting
 * ten-thousandths, so 12500 means 1.25, and rounding goes half away from zero. Currency passes
 * into the packed record and back, with RoundCurrency serving as the reference for what must
 * return. Results outside the 64-bit range are reported by std::overflow_error, damaged records by
 * an engine error.
 */
#include "engine/storage/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "engine/storage/error_codes.h"
#include "engine/storage/value_checks.h"
#include "tests/support/error_of.h"
#include "tests/support/locale_guard.h"

namespace deziva {
namespace {

constexpr int64_t MaxCurr = std::numeric_limits<int64_t>::max();  // 922337203685477.5807
constexpr int64_t MinCurr = std::numeric_limits<int64_t>::min();  // -922337203685477.5808

TEST(FloatRounding, HalfAwayFromZeroAndTruncationTowardZero) {
  EXPECT_EQ(RoundFloat(2.5, 0), 3.0);
  EXPECT_EQ(RoundFloat(-2.5, 0), -3.0);
  EXPECT_EQ(RoundFloat(2.4, 0), 2.0);
  EXPECT_EQ(TruncFloat(-2.7, 0), -2.0);
  EXPECT_DOUBLE_EQ(RoundFloat(3.14159, 2), 3.14);
  EXPECT_DOUBLE_EQ(TruncFloat(-3.14159, 3), -3.141);
  EXPECT_EQ(RoundFloat(0.0, 5), 0.0);
  EXPECT_EQ(RoundFloat(7.5, -3), 8.0);  // negative places count as 0
  // Places above 20 are treated as 20, so both calls must give the identical double.
  for (double x : {1.23456789012345678, -98765.4321, 1e-7})
    EXPECT_EQ(RoundFloat(x, 25), RoundFloat(x, 20)) << x;
  EXPECT_EQ(TruncFloat(1.23456789, 30), TruncFloat(1.23456789, 20));
}

TEST(FloatRounding, MagnitudesBeyondTheWholeLimitComeBackUnchanged) {
  // Scaling by 10^20 gives 1.5e20, more than a 64-bit integer can hold, so the value has to come
  // back as it was.
  EXPECT_EQ(TruncFloat(1.5, 20), 1.5);
  EXPECT_EQ(TruncFloat(1e19, 0), 1e19);
  EXPECT_EQ(TruncFloat(-1e300, 4), -1e300);
  EXPECT_EQ(RoundFloat(1e300, 2), 1e300);
  const double odd = 4503599627370497.0;  // 2^52 + 1: adding 0.5 would round it to even
  EXPECT_EQ(RoundFloat(odd, 0), odd);
  EXPECT_EQ(RoundFloat(-odd, 0), -odd);
  EXPECT_TRUE(std::isinf(RoundFloat(INFINITY, 3)));
  EXPECT_TRUE(std::isnan(TruncFloat(NAN, 3)));
}

TEST(FloatRounding, PowersByRepeatedMultiplication) {
  // The exponent is the first argument and the base the second.
  EXPECT_EQ(FloatPower(0, 7.0), 1.0);
  EXPECT_EQ(FloatPower(1, 7.0), 7.0);
  EXPECT_EQ(FloatPower(5, 0.0), 0.0);
  // The comparison is exact, so the result has to carry the same rounding errors as the
  // written-out product; a library power function could differ in the last bit.
  EXPECT_EQ(FloatPower(3, 0.1), 0.1 * 0.1 * 0.1);
  EXPECT_EQ(FloatIntPart(-2.9), -2.0);
}

TEST(CurrencyRounding, CasesAndPlacesCaps) {
  EXPECT_EQ(RoundCurrency(12500, 1), 13000);    // 1.25 -> 1.3
  EXPECT_EQ(RoundCurrency(-12500, 1), -13000);  // -1.25 -> -1.3
  EXPECT_EQ(RoundCurrency(25000, 0), 30000);
  EXPECT_EQ(RoundCurrency(-25000, 0), -30000);
  EXPECT_EQ(RoundCurrency(24999, 0), 20000);
  EXPECT_EQ(TruncCurrency(-27000, 0), -20000);
  EXPECT_EQ(TruncCurrency(19999, 3), 19990);
  // Currency has four decimals, so 9 places act as 4 and change nothing.
  EXPECT_EQ(RoundCurrency(12345, 9), RoundCurrency(12345, 4));
  EXPECT_EQ(RoundCurrency(12345, 4), 12345);
  EXPECT_EQ(RoundCurrency(15000, -2), 20000);
  EXPECT_EQ(CurrencyIntPart(-27500), -20000);
  EXPECT_EQ(CurrencyPower(2, 100000), 1000000);  // 10^2
  // The product is scaled back to ten-thousandths: 0.1^3 is 0.001, stored as 10.
  EXPECT_EQ(CurrencyPower(3, 1000), 10);         // 0.1^3
  EXPECT_EQ(CurrencyPower(0, 1000), 10000);
  // 10^20 would need 10^24 ten-thousandths, while the type ends near 9.2 * 10^18.
  EXPECT_THROW(CurrencyPower(20, 100000), std::overflow_error);
}

TEST(CurrencyRounding, AtTheLimitsOfTheRange) {
  // A rounded value of 0 marks an overflow.
  struct Case {
    int64_t c;
    int32_t n;
    int64_t truncated;
    int64_t rounded;
  } cases[] = {
      {MaxCurr, 4, MaxCurr, MaxCurr},
      {MaxCurr, 3, 9223372036854775800, 0},
      {MaxCurr, 2, 9223372036854775800, 9223372036854775800},
      {MaxCurr, 1, 9223372036854775000, 0},
      {MaxCurr, 0, 9223372036854770000, 0},
      {MinCurr, 4, MinCurr, MinCurr},
      {MinCurr, 3, -9223372036854775800, 0},
      {MinCurr, 2, -9223372036854775800, -9223372036854775800},
      {MinCurr, 0, -9223372036854770000, 0},
  };
  // Truncation moves toward zero and so stays in range, but rounding can step past the end.
  // MaxCurr ends in 5807: at 3 places the 7 rounds up to ...5810, which no longer fits, while at 2
  // places the 07 rounds down to ...5800, which does.
  for (const Case& k : cases) {
    EXPECT_EQ(TruncCurrency(k.c, k.n), k.truncated) << k.c << " " << k.n;
    if (k.rounded == 0)
      EXPECT_THROW(RoundCurrency(k.c, k.n), std::overflow_error) << k.c << " " << k.n;
    else
      EXPECT_EQ(RoundCurrency(k.c, k.n), k.rounded) << k.c << " " << k.n;
  }
}

TEST(Bcd, RecordLayout) {
  const TBcd b = CurrencyToBcd(-123456, 2);  // -12.3456 at 2 places: -12.35
  // The record has a fixed 32 digits, two to a byte, with the value at the right end: 28 zeros
  // fill bytes 0 to 13, and 1235 lies in bytes 14 and 15.
  EXPECT_EQ(b.Precision, 32);
  // The top bit is the sign and the low bits hold the number of places.
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 2);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(b.Fraction[i], 0) << i;
  EXPECT_EQ(b.Fraction[14], 0x12);
  EXPECT_EQ(b.Fraction[15], 0x35);
  EXPECT_EQ(BcdToCurrency(b), -123500);
  EXPECT_EQ(CurrencyToBcd(-1, 0).SignSpecialPlaces, 0);  // -0.0001 at 0 places is 0, not -0
  EXPECT_EQ(CurrencyToBcd(1, 30).SignSpecialPlaces, CurrencyBcdMaxPlaces);
  EXPECT_EQ(BcdToCurrency(CurrencyToBcd(1, 30)), 1);
}

TEST(Bcd, RoundTripAtTheLimitsAndScales0To4) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(99);
  std::vector<int64_t> values = {MaxCurr, MinCurr, MaxCurr - 5000, MinCurr + 5000, 0,
                                 1,       -1,      5000,           -5000,          49999};
  // Odd steps draw from the full 64-bit range, even steps from about -5000 to 5000, where rounding
  // decides more of the digits.
  for (int i = 0; i < 500; ++i)
    values.push_back(i % 2 ? int64_t(rng()) : int64_t(rng() % 100000000) - 50000000);
  for (int64_t c : values) {
    for (int32_t s = 0; s <= 4; ++s) {
      const TBcd b = CurrencyToBcd(c, s);
      int64_t expected = 0;
      try {
        // The conversion to the record must succeed even where the rounded value leaves the
        // currency range, since the record has room for more digits. MaxCurr at 0 places is stored
        // as 922337203685478, and the overflow appears when that is read back.
        expected = RoundCurrency(c, s);
      } catch (const std::overflow_error&) {
        EXPECT_THROW(BcdToCurrency(b), std::overflow_error) << c << " " << s;
        continue;
      }
      EXPECT_EQ(BcdToCurrency(b), expected) << c << " " << s;
    }
    // Nine places exceed the four that currency has, so nothing is rounded and even both limits
    // return exactly.
    EXPECT_EQ(BcdToCurrency(CurrencyToBcd(c, 9)), c);
  }
}

// Packs the digits from the left, first digit in the high nibble, and sets the precision to their
// number: "123" becomes 0x12 0x30. The nibbles are merged with "or", so Fraction has to start out
// zeroed. Digits are not checked, and callers must pass no more than the record can hold.
TBcd MakeBcd(std::string digits, int places, bool negative) {
  TBcd b;
  b.Precision = uint8_t(digits.size());
  b.SignSpecialPlaces = uint8_t(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    b.Fraction[i / 2] |= (i % 2 == 0) ? uint8_t(d << 4) : d;
  }
  return b;
}

TEST(Bcd, ForeignRecordsRoundAndMalformedOnesAreRefused) {
  EXPECT_EQ(BcdToCurrency(TBcd{}), 0);
  EXPECT_EQ(BcdToCurrency(MakeBcd("123455", 5, false)), 12346);  // 1.23455
  EXPECT_EQ(BcdToCurrency(MakeBcd("123455", 5, true)), -12346);
  EXPECT_EQ(BcdToCurrency(MakeBcd("123454", 5, false)), 12345);
  EXPECT_EQ(BcdToCurrency(MakeBcd("7", 0, false)), 70000);
  // All 64 digits are read; leading zeros do not count as overflow.
  EXPECT_EQ(BcdToCurrency(MakeBcd(std::string(60, '0') + "1234", 2, false)), 123400);
  // This magnitude is one above MaxCurr, so it fits with a minus sign and overflows without one.
  EXPECT_EQ(BcdToCurrency(MakeBcd("9223372036854775808", 4, true)), MinCurr);
  EXPECT_THROW(BcdToCurrency(MakeBcd("9223372036854775808", 4, false)), std::overflow_error);
  EXPECT_THROW(BcdToCurrency(MakeBcd(std::string(40, '9'), 0, false)), std::overflow_error);
  // Malformed records come only from damaged stored bytes: the engine's error for those.
  TBcd badDigit = MakeBcd("12", 0, false);
  // The low nibble A is not a decimal digit.
  badDigit.Fraction[0] = 0x1A;
  // Three places need more digits than the two present.
  TBcd badPlaces = MakeBcd("12", 3, false);
  TBcd badPrecision;
  // 64 digits are accepted above, so 65 is the first precision to be refused.
  badPrecision.Precision = 65;
  for (const TBcd& bad : {badDigit, badPlaces, badPrecision}) {
    EXPECT_FALSE(IsValidBcd(bad));
    EXPECT_EQ(tvtest::ErrorOf([&] { BcdToCurrency(bad); }), DEZIVA_FILECORRUPT);
  }
  // Nibbles past the precision are not digits of the value.
  TBcd shortValue = MakeBcd("7", 0, false);
  // The 7 occupies the high nibble, and precision 1 ends the value there, so the F beside it must
  // be ignored.
  shortValue.Fraction[0] |= 0x0F;
  EXPECT_TRUE(IsValidBcd(shortValue));
  EXPECT_EQ(BcdToCurrency(shortValue), 70000);
}

TEST(LegacyDecimal, LastDigitIsThePlacesWhateverTheProcessSeparator) {
  tvtest::TCommaLocale comma;
  // The last decimal digit gives the number of places and the digits before it form the number, so
  // 1003 is 100 at 3 places.
  EXPECT_EQ(LegacyDecimalToCurrency(5), 0);             // five places, no digits
  EXPECT_EQ(LegacyDecimalToCurrency(1003), 1000);       // 0.100
  EXPECT_EQ(LegacyDecimalToCurrency(123452), 1234500);  // 1234.5 at 2 places: 123.45
  EXPECT_EQ(LegacyDecimalToCurrency(-123452), -1234500);
  EXPECT_EQ(LegacyDecimalToCurrency(52), 500);       // 0.05
  EXPECT_EQ(LegacyDecimalToCurrency(1234567), 123);  // 0.0123456
  EXPECT_EQ(LegacyDecimalToCurrency(0), 0);
  // The digits before the final 8 give 9223372036.85477580; the fifth decimal is 7, so the fourth
  // rounds up from 7 to 8.
  EXPECT_EQ(LegacyDecimalToCurrency(MinCurr), -92233720368548);  // -9223372036.85477580
}

TEST(ValueTexts, IntegerRanges) {
  struct Case {
    const char* text;
    bool word, small, integer, large;
  } cases[] = {
      {"65535", true, false, true, true},
      {"65536", false, false, true, true},
      {"-1", false, true, true, true},
      {"-32768", false, true, true, true},
      {"32768", true, false, true, true},
      {" 12", true, true, true, true},
      {"$FF", true, true, true, true},
      {"0x7FFFFFFF", false, false, true, true},
      {"$FFFFFFFF", false, true, true, true},  // hexadecimal fills the 32-bit pattern: -1
      {"-2147483648", false, false, true, true},
      {"2147483648", false, false, false, true},
      {"9223372036854775807", false, false, false, true},
      {"-9223372036854775808", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"", false, false, false, false},
      {"-", false, false, false, false},
      {"1 2", false, false, false, false},
      {"1.0", false, false, false, false},
      {"0xG", false, false, false, false},
  };
  // A text can fit one type and not its neighbour: "32768" is a word but one too large for a small
  // integer, and "-1" is the reverse. A leading blank is accepted, a blank between digits is not.
  for (const Case& c : cases) {
    EXPECT_EQ(IsWordText(c.text), c.word) << c.text;
    EXPECT_EQ(IsSmallIntText(c.text), c.small) << c.text;
    EXPECT_EQ(IsIntegerText(c.text), c.integer) << c.text;
    EXPECT_EQ(IsLargeIntText(c.text), c.large) << c.text;
  }
}

TEST(ValueTexts, LiteralFormsOfTheOtherTypes) {
  tvtest::TCommaLocale comma;
  EXPECT_TRUE(IsBooleanText("tRuE"));
  EXPECT_FALSE(IsBooleanText("yes"));
  // The decimal point stays "." while the comma locale is active, so "1,5" is not a number.
  EXPECT_TRUE(IsFloatText("1.5E3"));
  EXPECT_FALSE(IsFloatText("1,5"));
  EXPECT_TRUE(IsBcdText("-12.3456"));
  EXPECT_FALSE(IsBcdText("12.3.4"));
  EXPECT_TRUE(IsDateText("2024-1-5"));
  EXPECT_FALSE(IsDateText("2024/01/05"));  // only "-" separates the parts
  // The day is checked against the calendar: February 2024 has 29 days.
  EXPECT_FALSE(IsDateText("2024-02-30"));
  EXPECT_TRUE(IsTimeText("1:05 PM"));
  EXPECT_FALSE(IsTimeText("1205"));
  EXPECT_TRUE(IsDateTimeText("2024-03-04 12:15"));
  EXPECT_FALSE(IsDateTimeText("2024-03-04 x"));
  EXPECT_TRUE(IsLocalDateText("2024-03-04"));
  EXPECT_FALSE(IsLocalDateText("04.03.2024"));
  EXPECT_TRUE(IsLocalTimeText("13:05:07"));
  EXPECT_FALSE(IsLocalTimeText("25:00:00"));
  EXPECT_TRUE(IsLocalDateTimeText("2024-03-04 13:05:07"));
  // A date without a time is not enough here.
  EXPECT_FALSE(IsLocalDateTimeText("2024-03-04"));
}

}  // namespace
}  // namespace deziva
