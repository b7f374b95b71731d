// Record buffers through a cursor: defaults, value checks, field access, the system fields and
// computed fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/text_format.h"
#include "engine/storage/data_file.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

TFieldDesc Field(const std::string& name, uint8_t type, uint16_t size = 0, uint8_t subType = fstNone) {
  TFieldDesc field;
  field.Name = name;
  field.FieldType = type;
  field.SubType = subType;
  field.Size = size;
  return field;
}

class TFixedClock : public IExpressionClock {
 public:
  void Now(int32_t& dayNumber, uint32_t& msecs) const override {
    dayNumber = Day;
    msecs = MSecs;
  }
  int32_t Day = 738000;
  uint32_t MSecs = 12 * 3600000 + 34 * 60000 + 56789;
};

// A table "T" of the given fields, created and opened through a cursor on real files.
class RecordFieldsTest : public testing::Test {
 protected:
  RecordFieldsTest() {
    Environment.Files = &Files;
    Environment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, Files, TTableFileSettings{}, MD5String("HGODMU_VJN"));
    };
    Session = std::make_unique<TDataSession>(Environment);
    Database = &Session->OpenDirectory("DB", Dir.Path(), false, false, false);
  }

  TDataCursor& Open(std::vector<TFieldDesc> fields) {
    for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = int32_t(i + 1);
    {
      TDataCursor creator(*Database);
      creator.SetTableName("T");
      creator.Exclusive = true;
      TTableCreateRequest request;
      request.Definition.Fields = fields;
      request.Overwrite = true;
      creator.CreateTable(request);
    }
    Cursor = std::make_unique<TDataCursor>(*Database);
    Cursor->SetTableName("T");
    Cursor->SetClock(&Clock);
    Cursor->Open();
    Buffer.assign(Cursor->RecordSize(), 0);
    return *Cursor;
  }

  template <typename T>
  T Get(const std::string& name) {
    T value{};
    bool isNull = true;
    Cursor->GetField(Cursor->FieldDefByName(name).FieldNumber, Buffer, isNull,
                     {reinterpret_cast<uint8_t*>(&value), sizeof(T)});
    EXPECT_FALSE(isNull) << name;
    return value;
  }
  std::string Text(const std::string& name) {
    std::vector<uint8_t> value(600, 0);
    bool isNull = true;
    Cursor->GetField(Cursor->FieldDefByName(name).FieldNumber, Buffer, isNull, value);
    return isNull ? "<null>" : std::string(reinterpret_cast<const char*>(value.data()));
  }
  bool IsNull(const std::string& name) {
    bool isNull = false;
    Cursor->GetField(Cursor->FieldDefByName(name).FieldNumber, Buffer, isNull);
    return isNull;
  }
  template <typename T>
  void Put(const std::string& name, T value) {
    Cursor->PutField(Cursor->FieldDefByName(name).FieldNumber, Buffer,
                     {reinterpret_cast<const uint8_t*>(&value), sizeof(T)});
  }
  void PutText(const std::string& name, const std::string& text) {
    Cursor->PutField(Cursor->FieldDefByName(name).FieldNumber, Buffer,
                     {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  }
  void PutNull(const std::string& name) { Cursor->PutField(Cursor->FieldDefByName(name).FieldNumber, Buffer, {}); }

  tvtest::TTempDir Dir;
  tvtest::TOSFileSystem Files;
  TSessionEnvironment Environment;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Database = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  TFixedClock Clock;
  std::vector<uint8_t> Buffer;
};

}  // namespace

TEST_F(RecordFieldsTest, InitRecordWritesEveryKindOfDefault) {
  std::vector<TFieldDesc> fields = {
      Field("S", ftString, 10),        Field("G", ftString, 38),      Field("D", ftDate),
      Field("DNow", ftDate),           Field("B", ftBoolean),         Field("I16", ftSmallInt),
      Field("I32", ftInteger),         Field("F", ftFloat),           Field("C", ftBcd),
      Field("Tm", ftTime),             Field("TmNow", ftTime),        Field("Ts", ftTimeStamp),
      Field("TsDate", ftTimeStamp),    Field("TsTime", ftTimeStamp),  Field("TsNow", ftTimeStamp),
      Field("W", ftWord),              Field("I64", ftLargeInt),      Field("None", ftInteger),
      Field("Bytes", ftBytes, 4),
  };
  const char* defaults[] = {"abc",  "current_guid", "2024-02-29", "CURRENT_DATE", "TRUE",  "-12",
                            "1000", "2.5",          "12.345",     "13:14:15",     "Current_Time",
                            "2024-02-29 01:02:03",  "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                            "65535", "9000000000",  "",           "ab"};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].DefaultValue = defaults[i];
  fields[8].Decimals = 2;
  TDataCursor& cursor = Open(fields);
  ASSERT_TRUE(cursor.HasDefaults());
  std::fill(Buffer.begin(), Buffer.end(), uint8_t(0xAA));
  cursor.InitRecord(Buffer);

  EXPECT_EQ(Text("S"), "abc");
  const std::string guid = Text("G");
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  EXPECT_EQ(Get<int32_t>("D"), EngineStrToDate("2024-02-29"));
  EXPECT_EQ(Get<int32_t>("DNow"), Clock.Day);
  EXPECT_EQ(Get<uint16_t>("B"), 1);
  EXPECT_EQ(Get<int16_t>("I16"), -12);
  EXPECT_EQ(Get<int32_t>("I32"), 1000);
  EXPECT_EQ(Get<double>("F"), 2.5);
  TBcd bcd = Get<TBcd>("C");
  EXPECT_EQ(BcdToCurrency(bcd), 123500);  // 12.345 kept with the field's two decimals
  EXPECT_EQ(Get<int32_t>("Tm"), int32_t(EngineStrToTime("13:14:15")));
  EXPECT_EQ(Get<int32_t>("TmNow"), int32_t(Clock.MSecs));
  EXPECT_EQ(Get<double>("Ts"), EngineStrToDateTime("2024-02-29 01:02:03"));
  // A timestamp's CURRENT_DATE is today at midnight; its CURRENT_TIME is the time on day 0.
  EXPECT_EQ(Get<double>("TsDate"), double(Clock.Day) * double(MSecsPerDay));
  EXPECT_EQ(Get<double>("TsTime"), double(ZeroDateDay) * double(MSecsPerDay) + Clock.MSecs);
  EXPECT_EQ(Get<double>("TsNow"), double(Clock.Day) * double(MSecsPerDay) + Clock.MSecs);
  EXPECT_EQ(Get<uint16_t>("W"), 65535);
  EXPECT_EQ(Get<int64_t>("I64"), 9000000000LL);
  EXPECT_TRUE(IsNull("None"));
  // Bytes fields have no default conversion: they stay null.
  EXPECT_TRUE(IsNull("Bytes"));
  // The header is zeroed.
  EXPECT_EQ(std::count(Buffer.begin(), Buffer.begin() + 25, uint8_t(0)), 25);

  // A new GUID on every InitRecord; the special words are read when InitRecord runs.
  Clock.Day += 1;
  cursor.InitRecord(Buffer);
  EXPECT_NE(Text("G"), guid);
  EXPECT_EQ(Get<int32_t>("DNow"), Clock.Day);
}

TEST_F(RecordFieldsTest, ValidateRecordChecksRequiredMinimumAndMaximum) {
  std::vector<TFieldDesc> fields = {Field("Name", ftString, 10), Field("Count", ftInteger),
                                    Field("Flag", ftBoolean),    Field("Low", ftBoolean),
                                    Field("Day", ftDate),        Field("Amount", ftBcd),
                                    Field("Ratio", ftFloat),     Field("Big", ftLargeInt),
                                    Field("Must", ftSmallInt),   Field("At", ftTimeStamp)};
  fields[0].MinValue = "B";
  fields[0].MaxValue = "M";
  fields[1].MinValue = "1";
  fields[1].MaxValue = "10";
  fields[2].MinValue = "TRUE";
  fields[3].MaxValue = "FALSE";
  fields[4].MinValue = "2020-01-01";
  fields[5].Decimals = 2;
  fields[5].MaxValue = "99.99";
  fields[6].MinValue = "-0.5";
  fields[7].MaxValue = "5000000000";
  fields[8].Required = true;
  fields[9].MaxValue = "2030-01-01 00:00:00";
  TDataCursor& cursor = Open(fields);
  ASSERT_TRUE(cursor.HasChecks());

  // A record that passes every check.
  const auto valid = [&] {
    cursor.ClearRecord(Buffer);
    PutText("Name", "Carol");
    Put<int32_t>("Count", 5);
    Put<uint16_t>("Flag", 1);
    Put<uint16_t>("Low", 0);
    Put<int32_t>("Day", EngineStrToDate("2021-06-01"));
    Put<TBcd>("Amount", CurrencyToBcd(999900, 2));
    Put<double>("Ratio", -0.5);
    Put<int64_t>("Big", 5000000000LL);
    Put<int16_t>("Must", 0);
    Put<double>("At", EngineStrToDateTime("2029-12-31 23:59:59"));
  };
  valid();
  EXPECT_EQ(ErrorOf([&] { cursor.ValidateRecord(Buffer); }), 0);

  struct TCase {
    const char* What;
    std::function<void()> Change;
    uint16_t Code;
    const char* Field;
  } cases[] = {
      {"null string below B", [&] { PutNull("Name"); }, DEZIVA_MINVALERR, "Name"},
      {"string below", [&] { PutText("Name", "Adam"); }, DEZIVA_MINVALERR, "Name"},
      {"string above", [&] { PutText("Name", "Nina"); }, DEZIVA_MAXVALERR, "Name"},
      {"null integer skips its limits", [&] { PutNull("Count"); }, 0, ""},
      {"integer below", [&] { Put<int32_t>("Count", 0); }, DEZIVA_MINVALERR, "Count"},
      {"integer above", [&] { Put<int32_t>("Count", 11); }, DEZIVA_MAXVALERR, "Count"},
      {"false below TRUE", [&] { Put<uint16_t>("Flag", 0); }, DEZIVA_MINVALERR, "Flag"},
      {"true above FALSE", [&] { Put<uint16_t>("Low", 1); }, DEZIVA_MAXVALERR, "Low"},
      {"date below", [&] { Put<int32_t>("Day", EngineStrToDate("2019-12-31")); }, DEZIVA_MINVALERR, "Day"},
      {"BCD above", [&] { Put<TBcd>("Amount", CurrencyToBcd(1000000, 2)); }, DEZIVA_MAXVALERR, "Amount"},
      {"float below", [&] { Put<double>("Ratio", -0.51); }, DEZIVA_MINVALERR, "Ratio"},
      {"64-bit above", [&] { Put<int64_t>("Big", 5000000001LL); }, DEZIVA_MAXVALERR, "Big"},
      {"required null", [&] { PutNull("Must"); }, DEZIVA_REQDERR, "Must"},
      {"timestamp above", [&] { Put<double>("At", EngineStrToDateTime("2030-01-01 00:00:01")); },
       DEZIVA_MAXVALERR, "At"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    valid();
    c.Change();
    try {
      cursor.ValidateRecord(Buffer);
      EXPECT_EQ(c.Code, 0);
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_EQ(e.Names().FieldName, c.Field);
      EXPECT_EQ(e.Names().TableName, "T");
    }
  }
  // Required comes first, in field order.
  valid();
  PutNull("Must");
  Put<int32_t>("Count", 0);
  EXPECT_EQ(ErrorOf([&] { cursor.ValidateRecord(Buffer); }), DEZIVA_MINVALERR);
}

TEST_F(RecordFieldsTest, PutFieldStoresStringsBooleansAndNulls) {
  std::vector<TFieldDesc> fields = {Field("S", ftString, 5), Field("Fixed", ftString, 5, fstFixedChar),
                                    Field("Up", ftString, 5), Field("Low", ftString, 5),
                                    Field("B", ftBoolean), Field("I", ftInteger)};
  fields[2].CharCase = CharCaseUpper;
  fields[3].CharCase = CharCaseLower;
  TDataCursor& cursor = Open(fields);
  PutText("S", "ab  ");
  EXPECT_EQ(Text("S"), "ab");
  PutText("S", "abcdefgh");
  EXPECT_EQ(Text("S"), "abcde");  // at most the declared size
  PutText("S", "   ");
  EXPECT_TRUE(IsNull("S"));
  PutText("Fixed", "   ");
  EXPECT_EQ(Text("Fixed"), "   ");
  PutText("Up", "aBc");
  EXPECT_EQ(Text("Up"), "ABC");
  PutText("Low", "AbC");
  EXPECT_EQ(Text("Low"), "abc");
  Put<uint16_t>("B", 7);
  EXPECT_EQ(Get<uint16_t>("B"), 1);
  Put<int32_t>("I", -3);
  EXPECT_EQ(Get<int32_t>("I"), -3);
  PutNull("I");
  EXPECT_TRUE(IsNull("I"));
  EXPECT_EQ(Buffer[cursor.FieldDefByName("I").RecordOffset + 1u], 0);

  // RecordID and RecordHash are read from the header and never written through PutField.
  TDataCursor::SetRecordID(Buffer, 42);
  const int32_t other = 7;
  cursor.PutField(RecordIDFieldNumber, Buffer, {reinterpret_cast<const uint8_t*>(&other), 4});
  int32_t id = 0;
  bool isNull = true;
  cursor.GetField(RecordIDFieldNumber, Buffer, isNull, {reinterpret_cast<uint8_t*>(&id), 4});
  EXPECT_FALSE(isNull);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(ErrorOf([&] { cursor.GetField(7, Buffer, isNull); }), DEZIVA_OUTOFRANGE);
  std::vector<uint8_t> shortBuffer(10);
  EXPECT_EQ(ErrorOf([&] { cursor.GetField(1, shortBuffer, isNull); }), DEZIVA_FILECORRUPT);
}

TEST_F(RecordFieldsTest, RecordHashCoversTheStoredFieldBytes) {
  TDataCursor& cursor = Open({Field("S", ftString, 8), Field("I", ftInteger)});
  const uint16_t physical = uint16_t(cursor.RecordSize());
  PutText("S", "abc");
  const TMD5Digest first = cursor.RecordHash(Buffer);
  EXPECT_TRUE(SameDigest(first, MD5Buffer(Buffer.data() + 25, physical - 25u)));
  // The header bytes (status, link, RecordID, hash) take no part.
  TDataCursor::SetRecordID(Buffer, 99);
  Buffer[0] = 1;
  EXPECT_TRUE(SameDigest(cursor.RecordHash(Buffer), first));
  Put<int32_t>("I", 1);
  EXPECT_FALSE(SameDigest(cursor.RecordHash(Buffer), first));
}

TEST_F(RecordFieldsTest, RecordHashLeavesOutBlobAndHiddenFieldsOfAQueryResult) {
  TDataCursor& cursor = Open({Field("S", ftString, 8), Field("I", ftInteger)});
  cursor.QueryResult = true;
  std::vector<TFieldDesc> list = {cursor.FieldDefByNumber(1), cursor.FieldDefByNumber(2)};
  list[1].Hidden = true;
  cursor.SetFieldDefinitions(list);
  PutText("S", "abc");
  const TMD5Digest before = cursor.RecordHash(Buffer);
  Put<int32_t>("I", 5);
  EXPECT_TRUE(SameDigest(cursor.RecordHash(Buffer), before));
  PutText("S", "abd");
  EXPECT_FALSE(SameDigest(cursor.RecordHash(Buffer), before));
}

TEST_F(RecordFieldsTest, ComputedFieldsFollowTheStoredFields) {
  TDataCursor& cursor = Open({Field("Rent", ftInteger), Field("Name", ftString, 10)});
  std::vector<TFieldDesc> list = {cursor.FieldDefByNumber(1), cursor.FieldDefByNumber(2), Field("Twice", ftInteger),
                                  Field("Echo", ftString, 10)};
  list[2].FieldNumber = 3;
  list[2].Computed = true;
  list[3].FieldNumber = 4;
  list[3].Computed = true;
  cursor.SetFieldDefinitions(list);
  Buffer.assign(cursor.RecordSize(), 0);

  // Rent + Rent, and Name as it is.
  TExpToken twice;
  twice.Kind = nkBinary;
  twice.Code = opAdd;
  twice.DataType = ftInteger;
  twice.SetValueSize(4);
  for (auto* side : {&twice.Left, &twice.Right}) {
    *side = std::make_unique<TExpToken>();
    (*side)->Kind = nkColumn;
    (*side)->FieldNumber = 1;
    (*side)->DataType = ftInteger;
    (*side)->SetValueSize(4);
  }
  TExpToken echo;
  echo.Kind = nkColumn;
  echo.FieldNumber = 2;
  echo.DataType = ftString;
  echo.SetValueSize(11);
  cursor.SetComputedExpression(3, &twice);
  cursor.SetComputedExpression(4, &echo);

  Put<int32_t>("Rent", 21);
  EXPECT_EQ(Get<int32_t>("Twice"), 42);
  EXPECT_TRUE(IsNull("Echo"));
  PutText("Name", "Dana");
  EXPECT_EQ(Text("Echo"), "Dana");
  PutNull("Rent");
  EXPECT_TRUE(IsNull("Twice"));
  // Computed fields are not written by callers.
  const int32_t v = 5;
  cursor.PutField(3, Buffer, {reinterpret_cast<const uint8_t*>(&v), 4});
  EXPECT_TRUE(IsNull("Twice"));
}
