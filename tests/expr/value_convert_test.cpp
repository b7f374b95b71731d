/*
 * Checks conversions between field types on raw bytes. Small builders pair a type, size and scale
 * with a value's bytes, and the tables combine a source with the expected target, whose shape also
 * tells the conversion what to produce. ConvertFieldValue works in place, so its helpers load the
 * source into a large work buffer and compare only as many bytes as the target has. Later tests
 * cover the three conversion modes, clamping of constants to a column's range, assignment between
 * tokens and the plain numeric readers.
 */
#include "engine/expr/value_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/field_types.h"
#include "tests/support/locale_guard.h"

namespace deziva {
namespace {

// A typed value as bytes, built for the table below.
struct TValue {
  TValueShape Shape;
  std::vector<uint8_t> Bytes;
};

// The shape's size is sizeof(T), so T must have the width the field type stores. The named
// wrappers below settle T by their parameter: Int16(5) makes two bytes where a bare 5 would make
// four.
template <typename T>
TValue Fixed(uint8_t type, T value, uint8_t scale = 0) {
  TValue v{{type, static_cast<int32_t>(sizeof(T)), scale}, std::vector<uint8_t>(sizeof(T))};
  std::memcpy(v.Bytes.data(), &value, sizeof(T));
  return v;
}
TValue Str(const std::string& text, int32_t size = 0) {
  // A size of 0 means the text plus its zero byte, so Str("ab") takes three bytes. A larger size
  // pads with zeros, and a size no longer than the text leaves no terminator.
  if (size == 0) size = static_cast<int32_t>(text.size()) + 1;
  TValue v{{ftString, size, 0}, std::vector<uint8_t>(static_cast<size_t>(size), 0)};
  std::memcpy(v.Bytes.data(), text.data(), std::min(text.size(), static_cast<size_t>(size)));
  return v;
}
// The amount is counted in ten-thousandths whatever the scale: Bcd(125000, 2) is 12.5, and Bcd(1,
// 4) is 0.0001.
TValue Bcd(int64_t currency, uint8_t scale) {
  TValue v{{ftBcd, BcdRecordSize, scale}, std::vector<uint8_t>(BcdRecordSize)};
  WriteBcdValue(v.Bytes, currency, scale);
  return v;
}
TValue Raw(uint8_t type, std::vector<uint8_t> bytes) {
  // Braced initialisers are evaluated from left to right, so the size is read before the vector is
  // moved away.
  return {{type, static_cast<int32_t>(bytes.size()), 0}, std::move(bytes)};
}
TValue Int16(int16_t v) {
  return Fixed(ftSmallInt, v);
}
TValue Int32(int32_t v) {
  return Fixed(ftInteger, v);
}
TValue Int64(int64_t v) {
  return Fixed(ftLargeInt, v);
}
TValue Word(uint16_t v) {
  return Fixed(ftWord, v);
}
TValue Float(double v) {
  return Fixed(ftFloat, v);
}
TValue Bool(uint16_t v) {
  return Fixed(ftBoolean, v);
}
TValue Date(int32_t v) {
  return Fixed(ftDate, v);
}
TValue Time(uint32_t v) {
  return Fixed(ftTime, v);
}
TValue Stamp(double v) {
  return Fixed(ftTimeStamp, v);
}

// A fixed day makes the row that turns a time into a timestamp repeatable. Day 1 is 0001-01-01,
// and 738916, five days before this one, is 2024-01-31.
int32_t Today() {
  return 738921;
}  // 2024-02-05
const TFormatSettings FixedToday{.Today = Today};

struct TCase {
  const char* Name;
  TValue From;
  TValue To;  // the expected target value; its shape is the target shape
  // When false, To supplies only the target shape and length; Check then expects zeros in place of
  // the value.
  bool Converts = true;
};

// Runs one conversion in a work buffer and compares the target bytes.
void Check(const TCase& c) {
  // The buffer holds the source on entry and the result on return, so it has to be big enough for
  // both. Bytes after the source start as zero.
  std::vector<uint8_t> work(MaxValueBufferSize, 0);
  std::memcpy(work.data(), c.From.Bytes.data(), c.From.Bytes.size());
  // No conversion mode is given here. The table expects integers to keep their low bits, which
  // Exact refuses, and a date to fail on a short string, which Cast allows, so the default has to
  // act as Store does.
  const bool converted = ConvertFieldValue(work, c.From.Shape, c.To.Shape, FixedToday);
  EXPECT_EQ(converted, c.Converts) << c.Name;
  // A refused conversion must clear the target's bytes, so that leftovers of the source are not
  // taken for a result.
  std::vector<uint8_t> expected = c.Converts ? c.To.Bytes : std::vector<uint8_t>(c.To.Bytes.size(), 0);
  work.resize(expected.size());
  EXPECT_EQ(work, expected) << c.Name;
}

// Milliseconds: 738916 days of 86400000 make 63842342400000, and 23:59 adds 86340000.
const double Stamp20240131_2359 = 63842428740000.0;

TEST(ConvertFieldValue, Matrix) {
  // The guard lives to the end of the test, so the rows with decimals show that the point is used
  // in both directions whatever the locale's decimal sign.
  tvtest::TCommaLocale commaLocale;
  // Narrowing keeps the low bits: 70000 - 65536 = 4464, and 3000000000 - 4294967296 = -1294967296.
  // Fractions are dropped toward zero, so -2.9999 gives -2, but a float going to BCD is rounded at
  // the fourth decimal, so 1.23456 gives 12346 ten-thousandths. Copying an integer to raw bytes
  // starts with its lowest byte, hence {4, 3} from 0x01020304.
  const TCase cases[] = {
      // string to ...
      {"text to date", Str("2024-2-5"), Date(738921)},
      {"bad text to date", Str("2024/02/05"), Date(0), false},
      {"text to time", Str("10:00:01.005"), Time(36001005)},
      {"text to timestamp", Str("2024-01-31 23:59"), Stamp(Stamp20240131_2359)},
      {"text to boolean", Str("tRUE"), Bool(1)},
      {"text to smallint", Str("-32768"), Int16(-32768)},
      {"text 70000 to smallint keeps the low bits", Str("70000"), Int16(4464)},
      {"hex text to integer", Str("$1F"), Int32(31)},
      {"text abc to integer", Str("abc"), Int32(0), false},
      {"text to word", Str("65535"), Word(65535)},
      {"negative text to word", Str("-1"), Word(65535)},
      {"text to largeint", Str("-9223372036854775808"), Int64(INT64_MIN)},
      {"text to float under a comma locale", Str("12.5"), Float(12.5)},
      {"text to BCD uses the point", Str("12.5"), Bcd(125000, 2)},
      {"text with comma to BCD", Str("12,5"), Bcd(0, 2), false},
      {"text to bytes", Str("ab"), Raw(ftBytes, {'a', 'b', 0, 0})},
      {"text to BLOB", Str("ab"), Raw(ftBlob, {0, 0, 0}), false},
      // dates and times
      {"date to text", Date(738921), Str("2024-02-05", 11)},
      {"date to short text", Date(738921), Str("", 5), false},
      {"date to timestamp", Date(738921), Stamp(738921.0 * MSecsPerDay)},
      {"date to integer", Date(738921), Int32(0), false},
      {"time to text", Time(36000500), Str("10:00:00.500", 13)},
      {"time to timestamp takes today", Time(3600000), Stamp(738921.0 * MSecsPerDay + 3600000)},
      {"timestamp to text", Stamp(Stamp20240131_2359 + 1), Str("2024-01-31 23:59:00.001", 24)},
      {"timestamp to date", Stamp(Stamp20240131_2359), Date(738916)},
      {"timestamp to time", Stamp(Stamp20240131_2359), Time(86340000)},
      {"number to date", Int32(5), Date(0), false},
      // booleans
      {"boolean to text", Bool(1), Str("True", 6)},
      {"boolean to largeint", Bool(1), Int64(1)},
      {"boolean to float", Bool(0), Float(0.0)},
      {"boolean to BCD", Bool(1), Bcd(10000, 2)},
      // integer types
      {"smallint to text", Int16(-7), Str("-7", 3)},
      {"smallint 7 to boolean", Int16(7), Bool(1)},
      {"smallint to integer sign-extends", Int16(-2), Int32(-2)},
      {"word to integer zero-extends", Word(65535), Int32(65535)},
      {"integer 70000 to smallint keeps the low bits", Int32(70000), Int16(4464)},
      {"integer to smallint in range", Int32(-300), Int16(-300)},
      {"largeint to integer keeps the low bits", Int64((int64_t{1} << 40) + 5), Int32(5)},
      {"smallint -1 to word", Int16(-1), Word(65535)},
      {"integer to float", Int32(-5), Float(-5.0)},
      {"integer to BCD", Int32(12), Bcd(120000, 0)},
      {"largeint too large for BCD", Int64(INT64_MAX), Bcd(0, 0), false},
      // floats
      {"float to text", Float(1e20), Str("1E20", 5)},
      {"float to boolean", Float(0.25), Bool(1)},
      {"float to integer truncates", Float(-2.9), Int32(-2)},
      {"float 3e9 to integer", Float(3e9), Int32(-1294967296)},
      {"float beyond 64 bits", Float(1e19), Int64(0), false},
      {"float to BCD rounds", Float(1.23456), Bcd(12346, 4)},
      // BCD
      {"BCD to text uses the point", Bcd(125000, 2), Str("12.5", 5)},
      {"BCD to boolean", Bcd(1, 4), Bool(1)},
      {"BCD to integer truncates", Bcd(-29999, 4), Int32(-2)},
      {"BCD to float", Bcd(125000, 2), Float(12.5)},
      // raw bytes
      {"integer to bytes", Int32(0x01020304), Raw(ftBytes, {4, 3})},
      {"bytes to string is terminated", Raw(ftBytes, {'a', 'b', 'c'}), Str("a", 2)},
      {"bytes to integer", Raw(ftVarBytes, {1, 0, 0, 0, 9, 9}), Int32(1)},
      {"bytes to BLOB", Raw(ftBytes, {1}), Raw(ftBlob, {0}), false},
  };
  for (const TCase& c : cases) Check(c);
}

// Converts under one conversion; nullopt when it refuses.
std::optional<std::vector<uint8_t>> Converted(const TCase& c, TConversion conversion) {
  std::vector<uint8_t> work(MaxValueBufferSize, 0);
  std::memcpy(work.data(), c.From.Bytes.data(), c.From.Bytes.size());
  // With nullopt for a refusal, one EXPECT_EQ can state either the expected bytes or the refusal.
  // The buffer's content after a refusal is not looked at here; Check does that.
  if (!ConvertFieldValue(work, c.From.Shape, c.To.Shape, FixedToday, conversion)) return std::nullopt;
  work.resize(c.To.Bytes.size());
  return work;
}

TEST(ConvertFieldValue, StoresAndCastsKeepTheLowBitsOfIntegers) {
  // Each source lies outside its 16-bit target. The low half of -32769 is 0x7FFF, which is 32767;
  // 65535 is 0xFFFF, which reads as -1 when signed. Bcd(700005000, 4) is 70000.5: it loses its
  // fraction first and then 65536, leaving 4464.
  const TCase cases[] = {
      {"integer -32769 to smallint", Int32(-32769), Int16(32767)},
      {"integer 70000 to word", Int32(70000), Word(4464)},
      {"word 65535 to smallint", Word(65535), Int16(-1)},
      {"text 70000 to smallint", Str("70000"), Int16(4464)},
      {"BCD 70000.5 to smallint", Bcd(700005000, 4), Int16(4464)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Converted(c, TConversion::Store), c.To.Bytes) << c.Name;
    EXPECT_EQ(Converted(c, TConversion::Cast), c.To.Bytes) << c.Name;
    // The alternatives of IF and CASE refuse a value their common type cannot hold.
    EXPECT_EQ(Converted(c, TConversion::Exact), std::nullopt) << c.Name;
  }
  // A number's or date's text too long for its string target: only CAST cuts it.
  const TCase texts[] = {{"integer to a short text", Int32(12345), Str("123", 4)},
                         {"date to a short text", Date(738921), Str("2024", 5)}};
  // A string's size counts its zero byte, so size 4 has room for three characters: 12345 becomes
  // "123", and the date in size 5 keeps only "2024".
  for (const TCase& c : texts) {
    EXPECT_EQ(Converted(c, TConversion::Cast), c.To.Bytes) << c.Name;
    EXPECT_EQ(Converted(c, TConversion::Store), std::nullopt) << c.Name;
    EXPECT_EQ(Converted(c, TConversion::Exact), std::nullopt) << c.Name;
  }
  // What no integer can hold fails under every conversion.
  for (const TCase& c : {TCase{"float beyond 64 bits", Float(1e19), Int64(0), false},
                         TCase{"text beyond 32 bits to integer", Str("3000000000"), Int32(0), false},
                         TCase{"text abc to smallint", Str("abc"), Int16(0), false}})
    for (TConversion conversion : {TConversion::Exact, TConversion::Store, TConversion::Cast})
      EXPECT_EQ(Converted(c, conversion), std::nullopt) << c.Name;
}

TEST(ConvertFieldValue, SameTypeNullAndBlobSources) {
  // A string cut to a shorter size keeps size - 1 characters.
  std::vector<uint8_t> work(MaxValueBufferSize, 0);
  // The twenty letters are copied without a terminator; the zeroed buffer supplies the 21st byte
  // that the source shape counts.
  std::memcpy(work.data(), "abcdefghijklmnopqrst", 20);
  EXPECT_TRUE(ConvertFieldValue(work, {ftString, 21, 0}, {ftString, 11, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(work.data())), "abcdefghij");
  // NULL and BLOB sources leave the buffer alone.
  for (uint8_t type : {ftNull, ftBlob}) {
    // The vector is exactly as long as both shapes, and the call returns true although nothing is
    // converted; a caller cannot tell from the result that the bytes are still the source's.
    std::vector<uint8_t> bytes = {1, 2, 3, 4};
    EXPECT_TRUE(ConvertFieldValue(bytes, {type, 4, 0}, {ftInteger, 4, 0}));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  }
  // A buffer smaller than both shapes is refused.
  std::vector<uint8_t> tiny(2, 0xFF);
  EXPECT_FALSE(ConvertFieldValue(tiny, {ftInteger, 4, 0}, {ftLargeInt, 8, 0}));
}

TEST(ConvertOperandValue, ClampsToTheColumnRange) {
  // Unlike the conversions above, a value out of range stops at the nearest limit and sets the
  // flag: 70000 gives 32767, and the integer -5 gives 0 as a word. A smallint going to a word has
  // the same width and keeps its bits, so -1 gives 65535 unflagged. Losing a fraction is not
  // clamping: -5.5 gives -5 with the flag false.
  struct {
    const char* Name;
    TValue Constant;
    TValue Expected;  // shape gives the column type
    bool Clamped;
  } cases[] = {
      {"integer 70000 to smallint", Int32(70000), Int16(32767), true},
      {"float -1e6 to smallint", Float(-1e6), Int16(-32768), true},
      {"float 2.9 to smallint truncates", Float(2.9), Int16(2), false},
      {"word 40000 to smallint", Word(40000), Int16(32767), true},
      {"boolean to smallint", Bool(1), Int16(1), false},
      {"largeint to integer", Int64(int64_t{1} << 40), Int32(INT32_MAX), true},
      {"BCD to integer", Bcd(-55000, 2), Int32(-5), false},
      {"smallint -1 to word keeps the bits", Int16(-1), Word(65535), false},
      {"integer -5 to word", Int32(-5), Word(0), true},
      {"float to largeint", Float(-7.5), Int64(-7), false},
      {"integer to float", Int32(3), Float(3.0), false},
      {"float to BCD", Float(2.5), Bcd(25000, 2), false},
      {"timestamp to date", Stamp(Stamp20240131_2359), Date(738916), false},
      {"date to timestamp", Date(2), Stamp(2.0 * MSecsPerDay), false},
      {"smallint to boolean", Int16(-4), Bool(1), false},
      {"date to integer has no rule", Date(5), Int32(0), false},
  };
  for (const auto& c : cases) {
    // The filler differs from zero, so the row without a rule passes only if the call itself
    // writes the four zero bytes.
    std::vector<uint8_t> result(MaxValueBufferSize, 0xEE);
    bool clamped = false;
    // The function gets types and bytes but no sizes, and the only scale passed is the target's,
    // which the BCD row needs.
    ConvertOperandValue(c.Constant.Shape.Type, c.Constant.Bytes, c.Expected.Shape.Type, clamped, result,
                        c.Expected.Shape.Scale);
    result.resize(c.Expected.Bytes.size());
    EXPECT_EQ(result, c.Expected.Bytes) << c.Name;
    EXPECT_EQ(clamped, c.Clamped) << c.Name;
  }
}

TEST(AssignConvertedValue, NullFailureTruncationAndBooleans) {
  // One target token goes through all the steps and is given a new type between them, so each step
  // starts from what the last one left.
  TExpToken target, source;
  target.DataType = ftInteger;
  target.SetValueSize(4);
  // Text that is no number makes the integer target NULL instead of raising, and its four value
  // bytes must be zero as well.
  source.SetStringValue("abc");
  AssignConvertedValue(target, source);
  EXPECT_TRUE(target.IsNull);
  EXPECT_EQ(std::vector<uint8_t>(target.Value(), target.Value() + 4), std::vector<uint8_t>(4, 0));

  source.SetStringValue("12345678901234567890");
  target.DataType = ftString;
  target.SetValueSize(11);
  // Size 11 keeps ten of the twenty characters, and a cut text counts as a success. The target was
  // NULL after the step before, so the assignment also has to clear that flag.
  AssignConvertedValue(target, source);
  EXPECT_FALSE(target.IsNull);
  EXPECT_EQ(target.StringValue(), "1234567890");

  TExpToken smallint;
  int16_t seven = 7;
  smallint.DataType = ftSmallInt;
  smallint.SetValueSize(2);
  std::memcpy(smallint.Value(), &seven, 2);
  target.DataType = ftBoolean;
  target.SetValueSize(2);
  AssignConvertedValue(target, smallint);
  uint16_t flag;
  std::memcpy(&flag, target.Value(), 2);
  EXPECT_EQ(flag, 1);

  // Only the NULL flag is set on this source; it is given neither a type nor a value, and the flag
  // alone must make the target NULL.
  TExpToken null;
  null.IsNull = true;
  AssignConvertedValue(target, null);
  EXPECT_TRUE(target.IsNull);
}

// A type that a reader does not handle gives 0 and no error: a date read as a float, or a float
// read as an integer. A largeint read as an integer keeps its low 32 bits, so 2^32 + 5 gives 5.
TEST(NumericValue, ReadsEveryNumericType) {
  EXPECT_EQ(NumericValueAsFloat(ftBcd, Bcd(125000, 2).Bytes), 12.5L);
  EXPECT_EQ(NumericValueAsFloat(ftWord, Word(65535).Bytes), 65535.0L);
  EXPECT_EQ(NumericValueAsFloat(ftDate, Date(3).Bytes), 0.0L);
  EXPECT_EQ(NumericValueAsInteger(ftLargeInt, Int64((int64_t{1} << 32) + 5).Bytes), 5);
  EXPECT_EQ(NumericValueAsInteger(ftFloat, Float(3.0).Bytes), 0);
  EXPECT_EQ(NormalizeBoolean(7), 1);
  EXPECT_EQ(IntSign(-9), -1);
}

}  // namespace
}  // namespace deziva
