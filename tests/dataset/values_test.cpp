// Values: the variant's kinds and conversions, dates, display formats and BCD records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/db_error.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/variant.h"

namespace tvds {
namespace {

// Pins down the value layer: variant conversions, date arithmetic, display formats and the BCD
// record form. Most tests walk a table of inputs and compare the resulting text or number. Two
// representations run through them: currency is an integer scaled by 10000, and a date is a count
// of days with the time of day as its fraction. The display formats also depend on shared
// settings, which a test must put back after changing them.
TEST(VariantTest, UnassignedAndNullAreDifferent) {
  TVariant unassigned;
  TVariant null = TVariant::Null();
  EXPECT_TRUE(unassigned.IsEmpty());
  EXPECT_FALSE(unassigned.IsNull());
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(null.IsEmpty());
  EXPECT_NE(unassigned, null);
  // Unassigned converts quietly to 0 and an empty string, while null refuses the integer
  // conversion below.
  EXPECT_EQ(unassigned.AsInteger(), 0);
  EXPECT_EQ(unassigned.AsString(), "");
  try {
    null.AsInteger();
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Int64)");
  }
}

TEST(VariantTest, ConversionsFollowTheEngineTextForms) {
  struct Case {
    TVariant value;
    std::string text;
  };
  // Currency text drops trailing zeros: 12345 is 1.2345 and 30000 is just 3. A date without a time
  // part prints no time. The last integer is 2^53 + 1, which a double cannot hold, so its text
  // must not pass through floating point.
  std::vector<Case> cases = {
      {TVariant(int32_t{-42}), "-42"},
      {TVariant(2.5), "2.5"},
      {TVariant(0.1), "0.1"},
      {TVariant(true), "True"},
      {TVariant::FromCurrency(12345), "1.2345"},
      {TVariant::FromCurrency(-5000), "-0.5"},
      {TVariant::FromCurrency(30000), "3"},
      {TVariant::FromDate(EncodeDate(2024, 2, 29)), "2024-02-29"},
      {TVariant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0)), "2024-02-29 13:05:09"},
      {TVariant(int64_t{9007199254740993}), "9007199254740993"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsString(), c.text) << VarTypeName(c.value.Type());

  EXPECT_EQ(TVariant("17").AsInteger(), 17);
  EXPECT_EQ(TVariant(" 2.75 ").AsFloat(), 2.75);
  EXPECT_EQ(TVariant("1.5").AsCurrency(), 15000);
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(TVariant(3.5).AsInteger(), 4);
  EXPECT_TRUE(TVariant("true").AsBoolean());
  // True converts to -1, not 1.
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant("2024-01-31 08:30").AsDateTime(), EncodeDate(2024, 1, 31) + EncodeTime(8, 30, 0, 0));
  // The last of these has the right shape, but February has no 30th day, so the calendar is
  // checked as well as the syntax.
  for (const char* bad : {"abc", "", "1,5", "2024-02-30"}) {
    EXPECT_THROW(TVariant(bad).AsDateTime(), EConvertError) << bad;
  }
  EXPECT_THROW(TVariant("12x").AsInteger(), EConvertError);
  // 2^40 does not fit in 32 bits; the conversion throws instead of dropping the high bits.
  EXPECT_THROW(TVariant(int64_t{1} << 40).AsInteger(), EConvertError);
  EXPECT_THROW(TVariant("yes").AsBoolean(), EConvertError);
}

TEST(VariantTest, ArraysCompareItemByItem) {
  TVariant a(std::vector<TVariant>{1, "x"});
  TVariant b(std::vector<TVariant>{1, "x"});
  TVariant c(std::vector<TVariant>{1, "y"});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.ArrayCount(), 2);
  EXPECT_NE(TVariant(int32_t{1}), TVariant(int16_t{1}));  // same value, other kind
}

TEST(DatesTest, RecordFormsRoundTrip) {
  TDateTime d = EncodeDate(2000, 1, 1);
  // Day 0 is 30 December 1899, which makes 1 January 2000 day 36526. Adding DateDelta moves the
  // count so that 1 January of year 1 is day 1.
  EXPECT_EQ(d, 36526);
  EXPECT_EQ(DateToDayNumber(d), 36526 + DateDelta);
  EXPECT_EQ(DateToDayNumber(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(DayNumberToDate(DateToDayNumber(d)), d);
  TDateTime t = EncodeTime(23, 59, 59, 999);
  // One millisecond short of a day: 24 * 60 * 60 * 1000 - 1.
  EXPECT_EQ(TimeToMSecs(t), 86399999);
  EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(d + t)), d + t);
  // Before 30 December 1899 the date part counts toward zero and the time is the fraction.
  TDateTime early = -1.25;
  int y, m, day, h, n, s, z;
  DecodeDate(early, y, m, day);
  DecodeTime(early, h, n, s, z);
  // -1.25 is one day before day 0, at a quarter of a day: 29 December 1899, 06:00. Treating it as
  // a plain sum would wrongly land on 28 December at 18:00.
  EXPECT_EQ((std::vector<int>{y, m, day, h}), (std::vector<int>{1899, 12, 29, 6}));
  EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(early)), early);
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 15)), 3);  // a Tuesday
  TDateTime bad;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, bad));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, bad));
}

TEST(FormatsTest, FloatFormats) {
  struct Case {
    std::string format;
    double value;
    std::string text;
  };
  // Semicolons separate the sections for positive, negative and zero values. The negative section
  // supplies its own sign, so -3 gives "(3.00)". A value that rounds to zero loses its minus:
  // -0.001 shows as "0.00".
  std::vector<Case> cases = {
      {"#,##0.00", 1234.5, "1,234.50"},
      {"#,##0.00", -1234567.891, "-1,234,567.89"},
      {"#,##0.00", 0, "0.00"},
      {"0.##", 2.5, "2.5"},
      {"0.##", 2, "2"},
      {"000", 7, "007"},
      {"$#,##0.00", 12, "$12.00"},
      {"#,##0.00 'kr'", 5, "5.00 kr"},
      {"0.00;(0.00);'nil'", -3, "(3.00)"},
      {"0.00;(0.00);'nil'", 0, "nil"},
      {"0.00", -0.001, "0.00"},
      {"", 0.25, "0.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format;
  // The settings are shared, so they are copied here and written back below. The check in between
  // is an EXPECT, which lets the restore run even when it fails.
  TFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = ',';
  FormatSettings().ThousandSeparator = '.';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1.234,50");
  FormatSettings() = saved;
}

TEST(FormatsTest, DateFormats) {
  TDateTime v = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 42);
  struct Case {
    std::string format;
    std::string text;
  };
  // "mm" means the month, except after an hour, where it means minutes: "h:mm am/pm" turns 14:05
  // into "2:05 pm". "nn" gives minutes, and quoted text is copied as it stands.
  std::vector<Case> cases = {
      {"yyyy-mm-dd", "2026-03-07"},        {"dd/mm/yy", "07/03/26"},         {"d mmm yyyy", "7 Mar 2026"},
      {"dddd d mmmm", "Saturday 7 March"}, {"hh:nn:ss.zzz", "14:05:09.042"}, {"h:mm am/pm", "2:05 pm"},
      {"'week of' d", "week of 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, v), c.text) << c.format;
}

TEST(BcdTest, CurrencyRoundTripsThroughTheRecordForm) {
  for (int64_t value :
       {int64_t{0}, int64_t{1}, int64_t{-12345678}, int64_t{922337203685477}, int64_t{-10000}}) {
    uint8_t bcd[BcdSize];
    CurrencyToBcd(value, bcd);
    EXPECT_EQ(bcd[0], 32);
    // The low six bits of the second byte hold the number of decimal places, 4 for currency; the
    // mask keeps the two upper bits out of the comparison.
    EXPECT_EQ(bcd[1] & 0x3F, 4);
    // -1 is not among the tested values, so a result that was never written would show up.
    int64_t back = -1;
    ASSERT_TRUE(BcdToCurrency(bcd, back));
    EXPECT_EQ(back, value);
  }
  uint8_t bad[BcdSize] = {4, 2, 0xA0};
  int64_t out;
  EXPECT_FALSE(BcdToCurrency(bad, out));            // a digit above 9
  uint8_t twoPlaces[BcdSize] = {4, 2, 0x12, 0x35};  // 12.35 with two places
  ASSERT_TRUE(BcdToCurrency(twoPlaces, out));
  // Each byte packs two digits: 0x12 0x35 reads as 1235, two places make it 12.35, and currency
  // scaling gives 123500.
  EXPECT_EQ(out, 123500);
}

}  // namespace
}  // namespace tvds
