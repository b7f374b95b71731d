/*
 * Checks the engine's text conversions against fixed examples, random round trips and in-place
 * changes of stored values. Dates are day numbers in which 0001-01-01 is 1, times are milliseconds
 * of the day, timestamps are milliseconds held in a double, and currency is an int64 scaled by
 * 10000. The helpers turn a calendar date into its day number and a conversion error into its
 * message, so that a test can compare both with plain equality. Only the BCD test at the end does
 * without the locale fixture.
 */
#include "engine/storage/text_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/bcd_value.h"
#include "engine/storage/field_types.h"
#include "tests/support/locale_guard.h"

namespace deziva {
namespace {

// Every test here runs under a comma-decimal process locale: the engine's text must not change.
class TextFormat : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this guard lives exactly as long as
  // one test body.
  tvtest::TCommaLocale FLocale;
};

// A date the encoder refuses adds a test failure naming it but does not stop the test, so the
// comparison using the result still runs.
int32_t Day(int y, int m, int d) {
  int32_t day = 0;
  EXPECT_TRUE(TryEncodeEngineDate(y, m, d, day)) << y << "-" << m << "-" << d;
  return day;
}

// Only EConvertError is turned into text; another exception type leaves the helper and fails the
// test. When nothing is thrown, the fixed text returned makes a comparison with an expected
// message fail readably.
std::string ConvertMessage(auto fn) {
  try {
    fn();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(TextFormat, ProcessLocaleUsesACommaButEngineTextDoesNot) {
  // Without a comma locale the snprintf check would prove nothing, so this test skips. The other
  // tests do not ask and run under whatever locale is set.
  if (!FLocale.CommaInCLibrary()) GTEST_SKIP() << "no comma locale could be set or built";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 12.5);
  EXPECT_STREQ(printed, "12,5");
  EXPECT_EQ(EngineFloatToStr(12.5), "12.5");
  EXPECT_EQ(EngineStrToFloat("12.5"), 12.5);
  // Currency carries four implied decimals: 125000 / 10000 = 12.5.
  EXPECT_EQ(EngineCurrToStr(125000), "12.5");
}

TEST_F(TextFormat, CalendarAnchors) {
  EXPECT_EQ(Day(1, 1, 1), 1);
  EXPECT_EQ(Day(1899, 12, 30), ZeroDateDay);
  EXPECT_EQ(Day(2024, 2, 5), 738921);
  int32_t unused;
  EXPECT_FALSE(TryEncodeEngineDate(2023, 2, 29, unused));
  // The anchors include both ends of the range, day 1 and day 3652059 (9999-12-31), and 693594,
  // which is 1899-12-30. Decoding and encoding again must give the same number.
  for (int32_t day : {1, 59, 60, 693594, 738921, 3652059}) {
    int y, m, d;
    DecodeEngineDate(day, y, m, d);
    EXPECT_EQ(Day(y, m, d), day);
  }
}

TEST_F(TextFormat, EngineDatesTimesAndTimestamps) {
  EXPECT_EQ(EngineStrToDate("2024-2-5"), 738921);
  EXPECT_EQ(EngineDateToStr(Day(99, 1, 5)), "0099-01-05");
  EXPECT_EQ(ConvertMessage([] { EngineStrToDate("2024/02/05"); }), "'2024/02/05' is not a valid date");
  EXPECT_EQ(ConvertMessage([] { EngineStrToDate("2024-02-30"); }), "'2024-02-30' is not a valid date");

  // Twelve o'clock is the special case of the 12-hour clock: 12:30 AM is 30 minutes, 30 * 60000 =
  // 1800000, while 12:30 PM is 12.5 hours, 45000000. The marker may be in either case and may
  // follow the digits without a blank.
  struct {
    const char* Text;
    uint32_t MSecs;
  } times[] = {{"12:30 AM", 1800000}, {"12:30 PM", 45000000},     {"1:15pm", 47700000},
               {"12:15 am", 900000},  {"10:00:01.005", 36001005}, {"23:59:59.999", 86399999}};
  for (const auto& t : times) EXPECT_EQ(EngineStrToTime(t.Text), t.MSecs) << t.Text;
  // With a PM marker the hour must itself be a 12-hour one, so 13 is refused rather than read as
  // 13:00.
  EXPECT_EQ(ConvertMessage([] { EngineStrToTime("13:00 PM"); }), "'13:00 PM' is not a valid time");
  EXPECT_EQ(ConvertMessage([] { EngineStrToTime("1205"); }), "'1205' is not a valid time");

  // Milliseconds survive the text: seconds are written with them, always three digits.
  EXPECT_EQ(EngineTimeToStr(true, 36000500), "10:00:00.500");
  EXPECT_EQ(EngineTimeToStr(true, 36001005), "10:00:01.005");
  // Seconds are left out only when both seconds and milliseconds are zero; 36000500 above has zero
  // seconds but still writes them to carry its .500.
  EXPECT_EQ(EngineTimeToStr(true, 36000000), "10:00");
  EXPECT_EQ(EngineTimeToStr(true, 36001000), "10:00:01");
  EXPECT_EQ(EngineTimeToStr(false, 300000), "12:05 AM");
  EXPECT_EQ(EngineTimeToStr(false, 46800000), "01:00 PM");

  // Day 738916 * 86400000 + 86340000 (23:59) = 63842428740000.
  EXPECT_EQ(EngineStrToDateTime("2024-01-31 23:59"), 63842428740000.0);
  // A time without a date falls on ZeroDateDay: 693594 * 86400000 + 86340000 = 59926607940000. A
  // date without a time, as on the next line, means midnight.
  EXPECT_EQ(EngineStrToDateTime("23:59"), 59926607940000.0);
  EXPECT_EQ(EngineStrToDateTime("2024-01-31"), 738916.0 * MSecsPerDay);
  EXPECT_EQ(ConvertMessage([] { EngineStrToDateTime("2024-01-31 25:00"); }),
            "'2024-01-31 25:00' is not a valid date and time");
  EXPECT_EQ(EngineDateTimeToStr(true, 63842428740000.0 + 1007), "2024-01-31 23:59:01.007");
}

TEST_F(TextFormat, BooleansAndNumbers) {
  EXPECT_TRUE(EngineStrToBool("tRuE"));
  EXPECT_FALSE(EngineStrToBool("FALSE"));
  EXPECT_EQ(ConvertMessage([] { EngineStrToBool("yes"); }), "'yes' is not a valid boolean");
  EXPECT_EQ(EngineBoolToStr(true), "True");

  // The table covers the switch to exponent form: 123456789012345 stays plain while 1e15 does not,
  // and 0.0001 stays plain while 1.5e-7 does not. The sum 0.1 + 0.2 is slightly above 0.3 as a
  // double and shows that the text is rounded.
  struct {
    double Value;
    const char* Text;
  } floats[] = {{12.5, "12.5"},
                {-0.5, "-0.5"},
                {1e20, "1E20"},
                {1.5e-7, "1.5E-7"},
                {0.0001, "0.0001"},
                {1e15, "1E15"},
                {123456789012345.0, "123456789012345"},
                {0.1 + 0.2, "0.3"},
                {0, "0"}};
  for (const auto& f : floats) {
    EXPECT_EQ(EngineFloatToStr(f.Value), f.Text);
    // Compared within a few units in the last place, because "0.3" does not read back as the exact
    // bits of 0.1 + 0.2.
    EXPECT_DOUBLE_EQ(EngineStrToFloat(f.Text), f.Value);
  }
  EXPECT_EQ(EngineStrToFloat(" 1.5e3 "), 1500.0);
  EXPECT_EQ(ConvertMessage([] { EngineStrToFloat("12,5"); }), "'12,5' is not a valid floating point value");

  EXPECT_EQ(EngineCurrToStr(125000), "12.5");
  EXPECT_EQ(EngineCurrToStr(-30000), "-3");
  EXPECT_EQ(EngineCurrToStr(INT64_MIN), "-922337203685477.5808");
  // Digits past the fourth decimal are rounded: 12.34567 * 10000 = 123456.7 becomes 123457. The
  // next line shows a half going away from zero, -0.5 to -1.
  EXPECT_EQ(EngineStrToCurr("12.34567"), 123457);
  EXPECT_EQ(EngineStrToCurr("-0.00005"), -1);
  EXPECT_EQ(EngineStrToCurr("-922337203685477.5808"), INT64_MIN);
  // One unit above INT64_MAX must be an error, although the same digits with a minus sign are
  // exactly INT64_MIN.
  EXPECT_THROW(EngineStrToCurr("922337203685477.5808"), EConvertError);

  int32_t i;
  EXPECT_TRUE(TryTextToInt32("$1F", i));
  EXPECT_EQ(i, 31);
  EXPECT_FALSE(TryTextToInt32("2147483648", i));
  EXPECT_TRUE(TryTextToInt32("-2147483648", i));
  EXPECT_TRUE(TryTextToInt32("$FFFFFFFF", i));  // hex fills the bits
  EXPECT_EQ(i, -1);
  // A sign in front of hex digits is range-checked, unlike the plain hex form: negating $80000000,
  // already the lowest int32 as a bit pattern, does not fit.
  EXPECT_FALSE(TryTextToInt32("-$80000000", i));
  int64_t l;
  EXPECT_TRUE(TryTextToInt64("9223372036854775807", l));
  EXPECT_FALSE(TryTextToInt64("9223372036854775808", l));
}

TEST_F(TextFormat, RoundTripsOfEveryValueForm) {
  // The fixed seed repeats the same 2000 cases on each run, so a failure can be reproduced.
  std::mt19937_64 random(7);
  for (int k = 0; k < 2000; ++k) {
    const int32_t day = static_cast<int32_t>(random() % 3652059) + 1;
    const uint32_t msecs = static_cast<uint32_t>(random() % MSecsPerDay);
    EXPECT_EQ(EngineStrToDate(EngineDateToStr(day)), day);
    EXPECT_EQ(EngineStrToTime(EngineTimeToStr(true, msecs)), msecs);
    EXPECT_EQ(EngineStrToTime(EngineTimeToStr(false, msecs)), msecs);
    // The largest stamp is about 3.2e14, far below 2^53, so the double holds the millisecond
    // exactly and equality is a fair test.
    const double stamp = static_cast<double>(day) * MSecsPerDay + msecs;
    EXPECT_EQ(EngineStrToDateTime(EngineDateTimeToStr(true, stamp)), stamp);
    const int64_t currency = static_cast<int64_t>(random());
    EXPECT_EQ(EngineStrToCurr(EngineCurrToStr(currency)), currency);
    // Floats keep 15 significant digits: the text is stable after one trip.
    double value;
    // The random 64 bits of the currency value serve again as a double, which reaches extreme
    // exponents; NaN and infinity are skipped below.
    std::memcpy(&value, &currency, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = EngineFloatToStr(value);
    EXPECT_EQ(EngineFloatToStr(EngineStrToFloat(text)), text);
  }
}

// A fixed "today" of 2024-06-01, so that two-digit years resolve the same whenever the tests run.
int32_t Today2024() {
  int32_t day = 0;
  TryEncodeEngineDate(2024, 6, 1, day);
  return day;
}

TEST_F(TextFormat, CallerGivenFormats) {
  const TFormatSettings in2024{.Today = Today2024};
  // With a window of 0 a two-digit year stays in today's century, so 99 gives 2099; the default
  // window of the settings above gives 1999.
  const TFormatSettings window0{.CenturyWindow = 0, .Today = Today2024};
  EXPECT_EQ(ParseDateWithFormat("3/4/07", "m/d/yy", in2024), Day(2007, 3, 4));
  EXPECT_EQ(ParseDateWithFormat("3/4/99", "m/d/yy", in2024), Day(1999, 3, 4));
  EXPECT_EQ(ParseDateWithFormat("3/4/99", "m/d/yy", window0), Day(2099, 3, 4));
  EXPECT_EQ(ParseDateWithFormat("2024-03-04", "yyyy-mm-dd", in2024), Day(2024, 3, 4));
  EXPECT_EQ(ConvertMessage([&] { ParseDateWithFormat("31/02/2024", "dd/mm/yyyy", in2024); }),
            "'31/02/2024' is not a valid date");

  // Here mm after hh means minutes, while in the date formats above it means the month.
  EXPECT_EQ(ParseTimeWithFormat("12:15 AM", "hh:mm AM/PM"), 900000u);
  EXPECT_EQ(ParseTimeWithFormat("12:15 PM", "hh:mm AM/PM"), 44100000u);
  EXPECT_EQ(ParseTimeWithFormat("1:05 PM", "hh:mm AM/PM"), 47100000u);
  EXPECT_EQ(ParseTimeWithFormat("13:05:07.250", "hh:mm:ss.zzz"), 47107250u);
  EXPECT_EQ(ConvertMessage([] { ParseTimeWithFormat("25:00", "hh:mm"); }), "'25:00' is not a valid time");

  EXPECT_EQ(ParseDateTimeWithFormats("04.03.2024 1:05 PM", "dd.mm.yyyy", "hh:mm AM/PM", in2024),
            Day(2024, 3, 4) * 86400000.0 + 47100000);
  // Unlike EngineStrToDateTime, which takes a date alone as midnight, the format-driven parser
  // requires the time part.
  EXPECT_EQ(ConvertMessage([&] { ParseDateTimeWithFormats("2024-03-04", "yyyy-mm-dd", "hh:mm", in2024); }),
            "'2024-03-04' is not a valid date and time");

  EXPECT_EQ(FormatDateTimeWithFormat("dd/mm/yyyy", Day(2024, 3, 4), 0), "04/03/2024");
  EXPECT_EQ(FormatDateTimeWithFormat("hh:mm:ss.zzz", 1, 47107250), "13:05:07.250");
  // The AM/PM part of the format turns the hour into a 12-hour one: 47100000 is 13:05, written
  // 1:05.
  EXPECT_EQ(FormatDateTimeWithFormat("h:nn AM/PM", 1, 47100000), "1:05 PM");
}

TEST_F(TextFormat, InPlaceValueConversions) {
  std::vector<uint8_t> buffer(256, 0);
  // Clearing the whole buffer first removes the bytes of the previous value and supplies the
  // terminator that memcpy leaves out.
  auto setText = [&](const char* text) {
    std::fill(buffer.begin(), buffer.end(), 0);
    std::memcpy(buffer.data(), text, std::strlen(text));
  };
  auto text = [&] { return std::string(reinterpret_cast<const char*>(buffer.data())); };

  setText("2024-13-01");
  // On failure the text is still replaced, by the day number ZeroDateDay, so the buffer holds a
  // valid stored date.
  EXPECT_FALSE(TextToDateTimeValue(buffer, ftDate));
  int32_t day;
  std::memcpy(&day, buffer.data(), 4);
  EXPECT_EQ(day, ZeroDateDay);
  setText("2024-13-01");
  // For a string field there is nothing to convert, so even text that is no date succeeds and
  // stays as it was.
  EXPECT_TRUE(TextToDateTimeValue(buffer, ftString));
  EXPECT_EQ(text(), "2024-13-01");

  // Stored timestamp -> formatted text -> stored timestamp.
  setText("2024-03-04 13:05:07.250");
  ASSERT_TRUE(TextToDateTimeValue(buffer, ftTimeStamp));
  double stamp;
  std::memcpy(&stamp, buffer.data(), 8);
  ASSERT_TRUE(DateTimeValueToText(buffer, ftTimeStamp, "dd/mm/yyyy", "hh:mm:ss.zzz"));
  EXPECT_EQ(text(), "04/03/2024 13:05:07.250");
  ASSERT_TRUE(FormattedTextToDateTimeValue(buffer, ftTimeStamp, "dd/mm/yyyy", "hh:mm:ss.zzz"));
  double again;
  std::memcpy(&again, buffer.data(), 8);
  EXPECT_EQ(again, stamp);

  // BCD with a comma separator, whatever the process separator is.
  for (char processSeparator : {'.', ','}) {
    const TFormatSettings settings{.DecimalSeparator = processSeparator};
    setText("12,75");
    ASSERT_TRUE(TextToNumberValue(buffer, ftBcd, 2, ',', settings));
    int64_t currency;
    ASSERT_TRUE(ReadBcdValue(buffer, currency));
    // 12,75 read with the comma as separator is 12.75 * 10000 = 127500.
    EXPECT_EQ(currency, 127500);
    WriteBcdValue(buffer, 12345000, 2);
    ASSERT_TRUE(NumberValueToText(buffer, ftBcd, ',', settings));
    EXPECT_EQ(text(), "1234,5");
  }
  setText("abc");
  EXPECT_FALSE(TextToNumberValue(buffer, ftFloat, 0, '.'));
  // Failed number text does not remain in the buffer: its first byte, 'a', has become zero.
  EXPECT_EQ(buffer[0], 0);
  setText("12,75");
  EXPECT_TRUE(TextToNumberValue(buffer, ftString, 0, ','));
  EXPECT_EQ(text(), "12,75");

  // Text results need room for 255 characters and a terminator.
  std::vector<uint8_t> small(34, 0);
  // The zero bytes are the float 0, whose text would easily fit in 34 bytes; the call is refused
  // for the buffer's size, not for the length of this result.
  EXPECT_FALSE(NumberValueToText(small, ftFloat, '.'));
}

TEST(BcdValue, SpanAdapterRefusesShortAndMalformedRecords) {
  std::vector<uint8_t> bcd(BcdRecordSize);
  int64_t back;
  // Four decimals match the currency scale, so even both ends of int64 must come back unchanged.
  for (int64_t value : {int64_t{0}, int64_t{-1}, INT64_MAX, INT64_MIN}) {
    WriteBcdValue(bcd, value, 4);
    ASSERT_TRUE(ReadBcdValue(bcd, back));
    EXPECT_EQ(back, value);
  }
  bcd[5] = 0xAB;  // not a digit
  EXPECT_FALSE(ReadBcdValue(bcd, back));
  EXPECT_FALSE(ReadBcdValue(std::span<const uint8_t>(bcd).first(33), back));
}

}  // namespace
}  // namespace deziva
