/*
 * Checks how field values are sized, validated, turned into index keys and read from text. A field
 * description gets its type and size, SetFieldPhysicalSize adds the stored size, and the
 * description then drives key building and the checks of stored bytes. A key is a null flag
 * followed by bytes that must order like the values when compared from left to right as unsigned
 * numbers. Damaged or oversized BCD ends in an engine error that names the field, while the
 * validity checks just answer false.
 */
#include "engine/storage/field_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/compare_callbacks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/numeric.h"
#include "engine/storage/value_checks.h"

namespace deziva {
namespace {

TEST(FieldTypes, StoredValueAndKeySizes) {
  struct Case {
    uint8_t Type, SubType;
    uint16_t Size, Stored, Key, Value;
  };
  // A string stores one byte more than its text, so 20 gives 21, and 20 wide characters give 2 *
  // 20 + 1 = 41. BCD takes 34 bytes stored but only 8 in a key. The last column depends on type
  // and subtype alone: a plain string answers 513 whatever its size.
  const Case cases[] = {
      {ftString, 0, 20, 21, 21, 513},
      {ftString, fstWideChar, 20, 41, 41, 256},
      {ftString, fstGuid, 38, 39, 39, 39},
      {ftBcd, 0, 0, 34, 8, 34},
      {ftBytes, 0, 16, 16, 16, 513},
      {ftVarBytes, 0, 300, 300, 300, 513},
      {ftTimeStamp, 0, 0, 8, 8, 8},
      {ftDate, 0, 0, 4, 4, 4},
      {ftBoolean, 0, 0, 2, 2, 2},
      {ftLargeInt, 0, 0, 8, 8, 8},
      {ftBlob, fstMemo, 0, 8, 8, 513},
      {17, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TFieldDesc desc;
    desc.FieldType = c.Type;
    desc.SubType = c.SubType;
    desc.Size = c.Size;
    SetFieldPhysicalSize(desc);
    EXPECT_EQ(desc.PhysicalSize, c.Stored) << int(c.Type) << "/" << int(c.SubType);
    EXPECT_EQ(FieldKeySize(desc), c.Key) << int(c.Type);
    EXPECT_EQ(FieldTypeValueSize(c.Type, c.SubType), c.Value) << int(c.Type);
  }
}

// The key of a value of one field: its null flag (left 0 here) and its key bytes.
template <typename T>
std::vector<uint8_t> KeyOf(uint8_t type, T value) {
  TFieldDesc desc;
  desc.FieldType = type;
  SetFieldPhysicalSize(desc);
  std::vector<uint8_t> stored(desc.PhysicalSize);
  PutLE<T>(stored, 0, value);
  std::vector<uint8_t> key(1 + FieldKeySize(desc));
  FieldValueToKey(desc, stored, key, false, 0);
  return key;
}

TEST(FieldTypes, KeysOrderLikeTheirValues) {
  auto ascending = [](const std::vector<std::vector<uint8_t>>& keys) {
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << "at " << i;
  };
  // Stored integers are little endian and signed, so their raw bytes do not sort: -1 is FF FF FF
  // FF and would come after 1. The key has to rearrange the bytes and treat the sign so that a
  // plain vector comparison gives the order of the values.
  ascending({KeyOf<int32_t>(ftInteger, -1), KeyOf<int32_t>(ftInteger, 0), KeyOf<int32_t>(ftInteger, 1),
             KeyOf<int32_t>(ftInteger, 2147483647)});
  ascending({KeyOf<int16_t>(ftSmallInt, -32768), KeyOf<int16_t>(ftSmallInt, 32767)});
  ascending({KeyOf<int64_t>(ftLargeInt, INT64_MIN), KeyOf<int64_t>(ftLargeInt, 0)});
  ascending({KeyOf<double>(ftFloat, -1e300), KeyOf<double>(ftFloat, -0.5), KeyOf<double>(ftFloat, 0),
             KeyOf<double>(ftFloat, 2.5), KeyOf<double>(ftFloat, 1e300)});
  ascending({KeyOf<int32_t>(ftDate, 1), KeyOf<int32_t>(ftDate, 739000)});

  TFieldDesc bcd;
  bcd.FieldType = ftBcd;
  SetFieldPhysicalSize(bcd);
  auto bcdKey = [&](int64_t currency) {
    TBcd value = CurrencyToBcd(currency, 4);
    std::vector<uint8_t> stored(sizeof(TBcd)), key(1 + FieldKeySize(bcd));
    std::memcpy(stored.data(), &value, sizeof(TBcd));
    FieldValueToKey(bcd, stored, key, false, 0);
    return key;
  };
  // Currency counts ten-thousandths, so these are 1.0001 and 1.0002, one smallest step apart, and
  // the keys must still differ.
  ascending({bcdKey(10001), bcdKey(10002)});
}

TEST(FieldTypes, BcdBeyondCurrencyRangeIsAnErrorNotAWrappedKey) {
  TFieldDesc bcd;
  bcd.FieldType = ftBcd;
  bcd.Name = "Amount";
  SetFieldPhysicalSize(bcd);
  std::vector<uint8_t> stored(34, 0), key(9);
  stored[0] = 20;               // 20 digits, no places: 99999999999999999999
  // Ten bytes of two digits each give the 20 nines. A 64-bit count of ten-thousandths ends near
  // 922 trillion, far below this value.
  std::memset(&stored[2], 0x99, 10);
  try {
    FieldValueToKey(bcd, stored, key, false, 0);
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_MAXVALERR);
    EXPECT_EQ(e.FieldName(), "Amount");
  }
}

TEST(FieldTypes, MalformedStoredBcdIsADamagedRecord) {
  TFieldDesc bcd;
  bcd.FieldType = ftBcd;
  bcd.Name = "Amount";
  SetFieldPhysicalSize(bcd);
  std::vector<uint8_t> stored(34, 0), key(9);
  stored[0] = 2;
  stored[2] = 0x1A;  // digits 1 and 10
  for (int asKey = 0; asKey < 2; ++asKey) {
    try {
      if (asKey)
        FieldValueToKey(bcd, stored, key, false, 0);
      else
        StoredBcdToCurrency(bcd, stored, {.TableName = "Rents"});
      // FAIL would return from the test and skip the second way of reading the value.
      ADD_FAILURE() << "no error";
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DEZIVA_FILECORRUPT);
      EXPECT_EQ(e.FieldName(), "Amount");
      EXPECT_EQ(e.TableName(), asKey ? "" : "Rents") << "the key path leaves the table to its cursor";
    }
  }
  // Both digits are decimal now, and 12 without places is 12 * 10000 = 120000.
  stored[2] = 0x12;
  EXPECT_EQ(StoredBcdToCurrency(bcd, stored), 120000);
}

TEST(FieldTypes, StoredValuesOfTheirType) {
  struct Case {
    uint8_t Type;
    uint16_t Size;
    std::vector<uint8_t> Value;
    bool Valid;
  };
  const auto le32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutLE<uint32_t>(b, 0, v);
    return b;
  };
  const auto le64 = [](double v) {
    std::vector<uint8_t> b(8);
    PutLE<double>(b, 0, v);
    return b;
  };
  // A timestamp is the day number times 86,400,000 milliseconds plus the time of day. Day 3652059
  // is the last valid one, so the start of day 3652060 is the first value out of range and one
  // millisecond less is still accepted.
  const double lastMoment = 3652060.0 * 86400000;
  std::vector<uint8_t> bcd(34, 0), badBcd(34, 0);
  bcd[0] = badBcd[0] = 2;
  bcd[2] = 0x42;
  badBcd[2] = 0x4B;
  // A string needs its zero within the stored bytes, 4 of them for size 3: what follows the zero
  // does not matter, but four letters without one are refused. NaN passes as a float but not as a
  // timestamp, which has a range to keep.
  const std::vector<Case> cases = {
      {ftString, 3, {'a', 'b', 0, 'z'}, true},
      {ftString, 3, {'a', 'b', 'c', 'd'}, false},
      {ftBoolean, 0, {1, 0}, true},
      {ftBoolean, 0, {2, 0}, false},
      {ftDate, 0, le32(1), true},
      {ftDate, 0, le32(3652059), true},
      {ftDate, 0, le32(3652060), false},
      {ftDate, 0, le32(0), false},
      {ftTime, 0, le32(86399999), true},
      {ftTime, 0, le32(86400000), false},
      {ftTimeStamp, 0, le64(43200000), true},  // a time alone
      {ftTimeStamp, 0, le64(lastMoment - 1), true},
      {ftTimeStamp, 0, le64(lastMoment), false},
      {ftTimeStamp, 0, le64(-1), false},
      {ftTimeStamp, 0, le64(std::nan("")), false},
      {ftBcd, 0, bcd, true},
      {ftBcd, 0, badBcd, false},
      {ftInteger, 0, le32(0xFFFFFFFF), true},
      {ftFloat, 0, le64(std::nan("")), true},
      {ftDate, 0, {1, 0}, false},  // shorter than the type
  };
  for (const Case& c : cases) {
    TFieldDesc desc;
    desc.FieldType = c.Type;
    desc.Size = c.Size;
    SetFieldPhysicalSize(desc);
    EXPECT_EQ(IsValidStoredValue(desc, c.Value), c.Valid)
        << int(c.Type) << " " << ::testing::PrintToString(c.Value);
  }
}

TEST(FieldTypes, CaseInsensitiveStringKeyLeavesTheValueAlone) {
  TFieldDesc desc;
  desc.FieldType = ftString;
  desc.Size = 8;
  SetFieldPhysicalSize(desc);
  // The keys start as 0xCC so that an unwritten byte would show: keyLower[9], well past the
  // letters, must have become 0.
  std::vector<uint8_t> lower(9, 0), upper(9, 0), keyLower(10, 0xCC), keyUpper(10, 0xCC);
  std::memcpy(lower.data(), "abc", 3);
  std::memcpy(upper.data(), "ABC\0junk", 8);  // bytes after the zero never reach the key
  FieldValueToKey(desc, lower, keyLower, true, 0);
  FieldValueToKey(desc, upper, keyUpper, true, 0);
  EXPECT_EQ(std::memcmp(lower.data(), "abc", 3), 0);
  EXPECT_EQ(std::vector<uint8_t>(keyLower.begin() + 1, keyLower.end()),
            std::vector<uint8_t>(keyUpper.begin() + 1, keyUpper.end()));
  EXPECT_EQ(keyLower[1], 'A');
  EXPECT_EQ(keyLower[9], 0);
}

TEST(FieldTypes, ValueTextChecks) {
  struct Case {
    const char* Text;
    uint8_t Type;
    bool Valid;
  };
  // Some numbers sit at or just past a limit: 65535 is the largest ftWord, and 2147483648 is one
  // more than a 32-bit integer holds. Keywords match in either case but only for types they fit,
  // so CURRENT_DATE is no ftTime.
  const Case cases[] = {{"current_date", ftDate, true}, {"CURRENT_TIME", ftTimeStamp, true}, {"", ftBlob, true},
                        {"x", ftBlob, false},          {"70000", ftSmallInt, false},      {"65535", ftWord, true},
                        {"anything", ftString, true},  {"maybe", ftBoolean, false},      {"true", ftBoolean, true},
                        {"2147483648", ftInteger, false}, {"CURRENT_DATE", ftTime, false},
                        {"current_timestamp", ftTimeStamp, true}, {"CURRENT_DATEX", ftDate, false},
                        {"1.5", ftFloat, true},         {"abc", ftFloat, false},          {"12.3456", ftBcd, true},
                        {"abc", ftBcd, false},          {"abc", ftDate, false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidFieldValueText(c.Text, c.Type), c.Valid) << c.Text;
  // A keyword is compared whole: with a blank after it, only the date reader decides.
  EXPECT_EQ(IsValidFieldValueText("CURRENT_DATE ", ftDate), IsDateText("CURRENT_DATE "));
}

TEST(ListCompare, Callbacks) {
  EXPECT_EQ(TableNameCompare(" tenant ", "TENANT"), 0);
  // Letter case is ignored, so a sorts before B although its byte value is higher. The shared file
  // names below do differ by case, and only the blank at the end is ignored.
  EXPECT_EQ(TableNameCompare("a", "B"), -1);
  EXPECT_NE(SharedFileNameCompare("/d/Income.dat", "/d/income.dat"), 0);
  EXPECT_EQ(SharedFileNameCompare("/d/x.dat ", "/d/x.dat"), 0);
  // Both numbers have the same low 32 bits, so a comparison cut to 32 bits would call them equal.
  EXPECT_EQ(RangeStartCompare(-1, 4294967295ll), -1);
  std::vector<std::optional<uint32_t>> tables{5u, std::nullopt, 2u};
  std::sort(tables.begin(), tables.end(),
            [](auto a, auto b) { return TableLockOrderCompare(a, b) < 0; });
  EXPECT_EQ(tables, (std::vector<std::optional<uint32_t>>{std::nullopt, 2u, 5u}));
}

}  // namespace
}  // namespace deziva
