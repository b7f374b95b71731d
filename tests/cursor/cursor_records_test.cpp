// Record buffers through a cursor: defaults, value checks, field access, the system fields and
// computed fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "engine/storage/text_format.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"
#include "tests/support/loop_form.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// Leaves FieldNumber unset: CreateRequest numbers the fields by position, so a descriptor that
// goes into SetFieldDefinitions instead must be given its number by the test.
TFieldDesc Field(const std::string& name, uint8_t type, uint16_t size = 0, uint8_t subType = fstNone) {
  TFieldDesc field;
  field.Name = name;
  field.FieldType = type;
  field.SubType = subType;
  field.Size = size;
  return field;
}

// The tests hand a pointer to this clock to the cursor and change Day or MSecs directly, so a
// default such as CURRENT_DATE has one exact expected value.
class TFixedClock : public IExpressionClock {
 public:
  void Now(int32_t& dayNumber, uint32_t& msecs) const override {
    dayNumber = Day;
    msecs = MSecs;
  }
  int32_t Day = 738000;
  // 43200000 + 2040000 + 56789 = 45296789 milliseconds since midnight, which is 12:34:56.789. The
  // odd milliseconds show up any conversion that drops the fraction of a second.
  uint32_t MSecs = 12 * 3600000 + 34 * 60000 + 56789;
};

// Secondary indexes: name, key field numbers (negative: descending), unique.
struct TRecordIndexSpec {
  std::string Name;
  std::vector<int> Fields;
  bool Unique = false;
};

// The request that creates "T" of the given fields (numbered here) and indexes.
TTableCreateRequest CreateRequest(std::vector<TFieldDesc> fields,
                                  const std::vector<TRecordIndexSpec>& indexes) {
  // Numbers run from 1 in list order and overwrite whatever the descriptors held. The index specs
  // refer to these numbers, so reordering the fields of a table means renumbering its index specs
  // too.
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = int32_t(i + 1);
  TTableCreateRequest request;
  request.Definition.Fields = fields;
  request.Definition.IndexPageSize = 1024;  // small pages: many splits and merges
  request.Definition.SecondaryCount = int(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Slot 0 is the primary index, so secondary index i goes to slot i + 1. The primary keeps its
    // default definition here, and its order is then that of the RecordIDs; a test that wants key
    // fields in it fills slot 0 of the returned request.
    TIndexDescriptor& index = request.Definition.Indexes[i + 1];
    index.SetName(indexes[i].Name);
    index.SetFlag(index_desc_offset::Unique, indexes[i].Unique ? 1 : 0);
    for (size_t k = 0; k < indexes[i].Fields.size(); ++k) {
      const int number = indexes[i].Fields[k];
      // The sign carries only the direction and is removed before the number is stored. For {-3,
      // 1} the key is field 3 descending and then field 1 ascending: the flag of key position 0 is
      // set, that of position 1 is not, and the flag for the index as a whole is set once.
      index.SetFieldNumber(int(k), uint16_t(number < 0 ? -number : number));
      if (number < 0) {
        index.SetFlag(index_desc_offset::FieldDescending + k, 1);
        index.SetFlag(index_desc_offset::Descending, 1);
      }
    }
  }
  request.Overwrite = true;
  return request;
}

// The exclusive creator is local, so it is destroyed on return, before the caller opens its own
// cursor on the same table.
void CreateIn(TDataDirectory& database, TTableCreateRequest request) {
  TDataCursor creator(database);
  creator.SetTableName("T");
  creator.Exclusive = true;
  creator.CreateTable(request);
}

// The cursor on "T", its record buffer and the field access the tests read and write it with.
class TRecordAccess {
 protected:
  using TIndexSpec = TRecordIndexSpec;

  // sizeof(T) is the length of the span handed to GetField, so T must have the width of the
  // field's value: uint16_t for a Boolean, int32_t for a date or time, double for a timestamp.
  // isNull starts true, so a call that never sets it fails the check. The check is not fatal: a
  // null field still returns a value to the caller.
  template <typename T>
  T Get(const std::string& name) {
    T value{};
    bool isNull = true;
    Cursor->GetField(Cursor->FieldDefByName(name).FieldNumber, Buffer, isNull,
                     {reinterpret_cast<uint8_t*>(&value), sizeof(T)});
    EXPECT_FALSE(isNull) << name;
    return value;
  }
  // The buffer is zeroed and longer than the string fields used here, so the text is terminated
  // even if only its characters are written. A null comes back as "<null>", which keeps it apart
  // from an empty string in comparisons.
  std::string Text(const std::string& name) {
    std::vector<uint8_t> value(600, 0);
    bool isNull = true;
    Cursor->GetField(Cursor->FieldDefByName(name).FieldNumber, Buffer, isNull, value);
    return isNull ? "<null>" : std::string(reinterpret_cast<const char*>(value.data()));
  }
  // isNull starts false here, the reverse of Get, so that a GetField that leaves it alone cannot
  // pass for a null.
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
  // The span includes the terminating zero, hence size() + 1. Trimming, cutting to the field's
  // size and case conversion are left to PutField, which is what some of the tests look at.
  void PutText(const std::string& name, const std::string& text) {
    Cursor->PutField(Cursor->FieldDefByName(name).FieldNumber, Buffer,
                     {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  }
  // An empty span is how PutField is told to store a null.
  void PutNull(const std::string& name) {
    Cursor->PutField(Cursor->FieldDefByName(name).FieldNumber, Buffer, {});
  }

  // The rental table: Name (unique index ByName) and Rent.
  static TTableCreateRequest Rentals() {
    return CreateRequest({Field("Name", ftString, 10), Field("Rent", ftInteger)}, {{"ByName", {1}, true}});
  }
  // Buffer is started afresh by InitRecord, so nothing of the record read before gets into the new
  // one. Afterwards it still holds the appended record, from which the tests read its physical
  // number.
  void Append(const std::string& name, int32_t rent) {
    Cursor->InitRecord(Buffer);
    PutText("Name", name);
    Put<int32_t>("Rent", rent);
    Cursor->AppendRecord(Buffer);
  }
  // Names and rents in the current index's order, read forward.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> rows;
    // The walk starts over from wherever the cursor stood and ends past the last record with
    // Buffer overwritten. A test must find its record again before it modifies or deletes it.
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Buffer) == 0)
      rows.push_back(Text("Name") + "=" + std::to_string(Get<int32_t>("Rent")));
    return rows;
  }
  // Stands on the record with that name (index ByName).
  void Find(const std::string& name) {
    // The switch to ByName outlasts the call, so a ReadAll after a Find lists the rows by name
    // until another index is chosen.
    Cursor->SetIndexName("ByName");
    Cursor->ClearRecord(Buffer);
    PutText("Name", name);
    // The key is built from the otherwise cleared buffer, and false asks for an exact match, not
    // the nearest record. A failed ASSERT leaves only this helper: the calling test goes on with
    // the cursor wherever it is.
    ASSERT_TRUE(Cursor->SetToBookmark(Cursor->BuildKey(Buffer), false)) << name;
    ASSERT_EQ(Cursor->GetCurrentRecord(Buffer, false), 0);
  }

  std::unique_ptr<TDataCursor> Cursor;
  TFixedClock Clock;
  std::vector<uint8_t> Buffer;
};

// A table "T" of the given fields, created and opened through a cursor on real files.
class RecordTableTest : public testing::Test, protected TRecordAccess {
 protected:
  RecordTableTest() {
    // The environment must be complete before the session is built from it. The TableFiles lambda
    // captures this and uses Files later, whenever a table is opened, so the fixture must not be
    // moved.
    Environment.Files = &Files;
    Environment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, Files, TTableFileSettings{}, MD5String("HGODMU_VJN"));
    };
    Session = std::make_unique<TDataSession>(Environment);
    Database = &Session->OpenDirectory("DB", Dir.Path(), false, false, false);
  }
  // Cursor lives in the TRecordAccess base, and C++ destroys a derived class's own members before
  // its bases. Without this reset the session and its directory would be gone by the time the
  // cursor is destroyed.
  ~RecordTableTest() override { Cursor.reset(); }

  TDataCursor& Open(std::vector<TFieldDesc> fields, const std::vector<TIndexSpec>& indexes = {}) {
    return Open(CreateRequest(std::move(fields), indexes));
  }
  // Replaces the table and the cursor of an earlier call. Buffer is sized only after Open, when
  // the record size is known, so a test must take a fresh size if it later changes the field list.
  TDataCursor& Open(const TTableCreateRequest& request) {
    CreateIn(*Database, request);
    Cursor = std::make_unique<TDataCursor>(*Database);
    Cursor->SetTableName("T");
    Cursor->SetClock(&Clock);
    Cursor->Open();
    Buffer.assign(Cursor->RecordSize(), 0);
    return *Cursor;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // session goes before the environment and the file system it was built on, and the directory on
  // disk outlives them all.
  tvtest::TTempDir Dir;
  tvtest::TOSFileSystem Files;
  TSessionEnvironment Environment;
  std::unique_ptr<TDataSession> Session;
  // Owned by Session and valid only as long as it is.
  TDataDirectory* Database = nullptr;
};

// The record operations on either side: the table is created on the server's engine and the
// cursor opens on the side under test.
class RecordSidesTest : public tvtest::TCursorSidesTest, protected TRecordAccess {
 protected:
  // Within TRecordAccess, Clock is declared after Cursor and would be destroyed before it.
  // Resetting here ends the cursor while the clock it was given by pointer still exists.
  ~RecordSidesTest() override { Cursor.reset(); }
  TDataCursor& Open(const TTableCreateRequest& request, bool exclusive = false) {
    CreateIn(Sides.Files().Database(), request);
    Cursor = Sides.OpenCursor("T", exclusive);
    Cursor->SetClock(&Clock);
    Buffer.assign(Cursor->RecordSize(), 0);
    return *Cursor;
  }
};

// Each TEST_P below runs once for every value of BothSides, so its expectations have to hold on
// either side. The TEST_F tests run once, on a local session.
INSTANTIATE_TEST_SUITE_P(Sides, RecordSidesTest, tvtest::BothSides, tvtest::SideName);

using RecordFieldsTest = RecordTableTest;

}  // namespace

// One field for each kind of default, checked against values computed by the engine's own
// conversion functions where a literal would be unreadable. The two arrays are matched by
// position, so a field added to one needs an entry at the same place in the other.
TEST_P(RecordSidesTest, InitRecordWritesEveryKindOfDefault) {
  std::vector<TFieldDesc> fields = {
      Field("S", ftString, 10),     Field("G", ftString, 38),     Field("D", ftDate),
      Field("DNow", ftDate),        Field("B", ftBoolean),        Field("I16", ftSmallInt),
      Field("I32", ftInteger),      Field("F", ftFloat),          Field("C", ftBcd),
      Field("Tm", ftTime),          Field("TmNow", ftTime),       Field("Ts", ftTimeStamp),
      Field("TsDate", ftTimeStamp), Field("TsTime", ftTimeStamp), Field("TsNow", ftTimeStamp),
      Field("W", ftWord),           Field("I64", ftLargeInt),     Field("None", ftInteger),
      Field("Bytes", ftBytes, 4),
  };
  // The special words are written in different cases on purpose: current_guid, Current_Time and
  // CURRENT_DATE must all be recognised.
  const char* defaults[] = {"abc",
                            "current_guid",
                            "2024-02-29",
                            "CURRENT_DATE",
                            "TRUE",
                            "-12",
                            "1000",
                            "2.5",
                            "12.345",
                            "13:14:15",
                            "Current_Time",
                            "2024-02-29 01:02:03",
                            "CURRENT_DATE",
                            "CURRENT_TIME",
                            "CURRENT_TIMESTAMP",
                            "65535",
                            "9000000000",
                            "",
                            "ab"};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].DefaultValue = defaults[i];
  fields[8].Decimals = 2;
  TDataCursor& cursor = Open(CreateRequest(fields, {}));
  ASSERT_TRUE(cursor.HasDefaults());
  // Filling the buffer with 0xAA first proves that InitRecord writes every part it is responsible
  // for: a null flag, value or header byte it skipped would keep the pattern and fail below.
  std::fill(Buffer.begin(), Buffer.end(), uint8_t(0xAA));
  cursor.InitRecord(Buffer);

  EXPECT_EQ(Text("S"), "abc");
  const std::string guid = Text("G");
  // 36 characters of hexadecimal digits and hyphens plus two braces, which exactly fills the field
  // of 38.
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
  // The currency value counts ten-thousandths: 12.345 would be 123450, and rounded to two decimals
  // it is 12.35, so 123500.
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
  // The cursor holds the address of Clock, so the changed Day is seen without another SetClock.
  cursor.InitRecord(Buffer);
  EXPECT_NE(Text("G"), guid);
  EXPECT_EQ(Get<int32_t>("DNow"), Clock.Day);
}

// Every limit is given as text and compared in the field's own type. Each case breaks one field of
// an otherwise valid record, so the error can only come from that field.
TEST_P(RecordSidesTest, AppendChecksRequiredMinimumAndMaximum) {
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
  TDataCursor& cursor = Open(CreateRequest(fields, {}));
  ASSERT_TRUE(cursor.HasChecks());
  // The checks run where the record is stored (the server's engine for a remote cursor), before
  // anything is written; their errors name the field and the table.
  int32_t stored = 0;

  // A record that passes every check.
  const auto valid = [&] {
    // Many of these values lie exactly on a limit: Amount 99.99, Ratio -0.5, Big 5000000000, Flag
    // at its minimum TRUE and Low at its maximum FALSE. The append must accept them, which fixes
    // the limits as inclusive. Must is 0, which is a value and not a null.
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
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(Buffer); }), 0);
  ++stored;

  // Code 0 means that the append has to succeed. The two null cases differ: a null string counts
  // as less than the minimum "B" and is refused, while a null integer is not compared with its
  // limits at all.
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
    // Buffer is shared by the cases, so the valid record is written again each time; otherwise the
    // change of one case would still be there in the next.
    valid();
    c.Change();
    try {
      cursor.AppendRecord(Buffer);
      ++stored;
      // Reached only when the append went through, so it fails for each case that expected an
      // error. An unexpected error in a case with Code 0 fails in the handler instead.
      EXPECT_EQ(c.Code, 0);
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_EQ(e.Names().FieldName, c.Field);
      EXPECT_EQ(e.Names().TableName, "T");
    }
  }
  // Two records by now: the first valid one and the one with the null Count. A higher count would
  // mean that a refused append had still left a record.
  EXPECT_EQ(cursor.GetTableRecordCount(), stored);
  // The checks run in field order.
  valid();
  // Must is the ninth field and Count the second. With both wrong, the error is the one for Count,
  // so the required check of a later field does not come ahead of the limit check of an earlier
  // one.
  PutNull("Must");
  Put<int32_t>("Count", 0);
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(Buffer); }), DEZIVA_MINVALERR);
}

// Works on the record buffer alone; nothing is appended. It fixes what PutField changes on the way
// in, which callers see as soon as they read the field back.
TEST_P(RecordSidesTest, PutFieldStoresStringsBooleansAndNulls) {
  std::vector<TFieldDesc> fields = {Field("S", ftString, 5),  Field("Fixed", ftString, 5, fstFixedChar),
                                    Field("Up", ftString, 5), Field("Low", ftString, 5),
                                    Field("B", ftBoolean),    Field("I", ftInteger)};
  fields[2].CharCase = CharCaseUpper;
  fields[3].CharCase = CharCaseLower;
  TDataCursor& cursor = Open(CreateRequest(fields, {}));
  PutText("S", "ab  ");
  EXPECT_EQ(Text("S"), "ab");
  PutText("S", "abcdefgh");
  EXPECT_EQ(Text("S"), "abcde");  // at most the declared size
  // Trailing blanks are cut, so a string of blanks alone becomes empty and is stored as null. A
  // fixed-character field keeps its blanks and therefore stays not null.
  PutText("S", "   ");
  EXPECT_TRUE(IsNull("S"));
  PutText("Fixed", "   ");
  EXPECT_EQ(Text("Fixed"), "   ");
  PutText("Up", "aBc");
  EXPECT_EQ(Text("Up"), "ABC");
  PutText("Low", "AbC");
  EXPECT_EQ(Text("Low"), "abc");
  // Any value but zero is stored as 1, so equal Booleans have equal bytes in the record.
  Put<uint16_t>("B", 7);
  EXPECT_EQ(Get<uint16_t>("B"), 1);
  Put<int32_t>("I", -3);
  EXPECT_EQ(Get<int32_t>("I"), -3);
  PutNull("I");
  EXPECT_TRUE(IsNull("I"));
  // The value starts one byte after RecordOffset. The low byte of -3 was 0xFD there, and storing
  // the null must clear it: the hash covers these bytes, and a leftover value would make two null
  // fields differ.
  EXPECT_EQ(Buffer[cursor.FieldDefByName("I").RecordOffset + 1u], 0);

  // RecordID and RecordHash are read from the header and never written through PutField.
  TDataCursor::SetRecordID(Buffer, 42);
  const int32_t other = 7;
  // The write is ignored without an error, which is why the RecordID read back is still 42 and not
  // 7.
  cursor.PutField(RecordIDFieldNumber, Buffer, {reinterpret_cast<const uint8_t*>(&other), 4});
  int32_t id = 0;
  bool isNull = true;
  cursor.GetField(RecordIDFieldNumber, Buffer, isNull, {reinterpret_cast<uint8_t*>(&id), 4});
  EXPECT_FALSE(isNull);
  EXPECT_EQ(id, 42);
  // The table has six fields, so 7 is the first number past the end. A buffer shorter than the
  // record is refused by a different error, before anything is read from it.
  EXPECT_EQ(ErrorOf([&] { cursor.GetField(7, Buffer, isNull); }), DEZIVA_OUTOFRANGE);
  std::vector<uint8_t> shortBuffer(10);
  EXPECT_EQ(ErrorOf([&] { cursor.GetField(1, shortBuffer, isNull); }), DEZIVA_FILECORRUPT);
}

// Pins the hash to the MD5 of everything after the 25 header bytes, for a table with no BLOB
// field. An edit or delete uses such a hash to tell whether the record has changed, so its extent
// must not vary with header values such as the RecordID.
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

// Nobody asks for a recalculation here: each read of a computed field reflects what PutField last
// stored in the fields it is computed from.
TEST_F(RecordFieldsTest, ComputedFieldsFollowTheStoredFields) {
  TDataCursor& cursor = Open({Field("Rent", ftInteger), Field("Name", ftString, 10)});
  std::vector<TFieldDesc> list = {cursor.FieldDefByNumber(1), cursor.FieldDefByNumber(2),
                                  Field("Twice", ftInteger), Field("Echo", ftString, 10)};
  // The new descriptors did not pass through CreateRequest, so they get the next numbers by hand.
  // SetComputedExpression below refers to fields by these numbers.
  list[2].FieldNumber = 3;
  list[2].Computed = true;
  list[3].FieldNumber = 4;
  list[3].Computed = true;
  cursor.SetFieldDefinitions(list);
  // The list has grown by two fields, so the buffer is sized and cleared again before it is used
  // with the new layout.
  Buffer.assign(cursor.RecordSize(), 0);

  // Rent + Rent, and Name as it is.
  TExpToken twice;
  // The tree is built by hand instead of parsed: an addition whose two operands are separate
  // tokens that both read column 1. With Rent 21 it gives 42, and a null Rent makes the sum null.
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
  // Ten characters and the terminating zero.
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
  // As with the system fields, the write is dropped silently: Twice stays null because Rent is
  // null.
  cursor.PutField(3, Buffer, {reinterpret_cast<const uint8_t*>(&v), 4});
  EXPECT_TRUE(IsNull("Twice"));
}

// A table cursor showing a few of its fields (a live query's select list) still writes whole
// records: the fields it does not show get their defaults and counters, are checked, and count
// in the RecordHash as any other cursor of the table computes it.
TEST_F(RecordFieldsTest, AReplacedFieldListStillCompletesChecksAndHashesTheWholeRecord) {
  TFieldDesc id = Field("Id", ftInteger, 0, fstAutoInc);
  TFieldDesc rent = Field("Rent", ftInteger);
  rent.DefaultValue = "7";
  TFieldDesc name = Field("Name", ftString, 10);
  name.Required = true;
  // A memo makes the hash go by the field slots.
  TDataCursor& cursor = Open({id, rent, name, Field("Notes", ftBlob, 0, fstMemo)});
  cursor.InitRecord(Buffer);
  PutText("Name", "Dana");
  // Taken while the cursor still has the table's full list. The hash must come out the same once
  // only the memo is shown, or an edit through such a cursor would look like a change made by
  // somebody else.
  const TMD5Digest whole = cursor.RecordHash(Buffer);
  // Only Notes remains visible, and it becomes field 1 of the list although it is field 4 of the
  // table.
  std::vector<TFieldDesc> list = {cursor.FieldDefByNumber(4)};
  list[0].FieldNumber = 1;
  cursor.SetFieldDefinitions(list);
  ASSERT_TRUE(cursor.FieldListReplaced());
  EXPECT_TRUE(SameDigest(cursor.RecordHash(Buffer), whole));

  std::vector<uint8_t> fresh(cursor.RecordSize(), 0);
  cursor.InitRecord(fresh);
  cursor.AssignAutoInc(fresh, false);
  for (int32_t field : {1, 2}) {
    bool isNull = true;
    int32_t value = 0;
    // GetTableField takes the table's own numbers, so 1 is Id and 2 is Rent even though field 1 of
    // the cursor's list is now Notes. Id has the first counter value 1, and Rent its default 7.
    cursor.GetTableField(field, fresh, isNull, {reinterpret_cast<uint8_t*>(&value), 4});
    EXPECT_FALSE(isNull) << field;
    EXPECT_EQ(value, field == 1 ? 1 : 7);
  }
  // Name is required and was never set in this record. The error shows that the check covers a
  // field the cursor does not show.
  EXPECT_EQ(ErrorOf([&] { cursor.ValidateRecord(fresh); }), DEZIVA_REQDERR);
  // Reopened, the cursor has the table's own list again.
  cursor.Close();
  cursor.Open();
  EXPECT_FALSE(cursor.FieldListReplaced());
  EXPECT_EQ(cursor.FieldCount(), 4);
}

// ---- record operations ----

namespace {

// Name (string 10, unique index ByName) and Rent (integer).
class RecordOperationsTest : public RecordTableTest {
 protected:
  TDataCursor& OpenRentals() { return Open(Rentals()); }
  // Files gives out its hooks as const, while installing a handler needs to change them. A test
  // that installs one must remove it before it returns if the handler's data is a local variable.
  TEngineHooks& Hooks() { return const_cast<TEngineHooks&>(Files.Hooks()); }
};

}  // namespace

TEST_P(RecordSidesTest, AppendReadModifyAndDeleteKeepEveryIndex) {
  TDataCursor& cursor = Open(Rentals());
  // An empty table: no current record, nothing next or prior.
  cursor.SetToBegin();
  // The codes differ by question: with no record to stand on, reading the current one gives
  // DEZIVA_NOCURRREC, while a step forward or back gives the end or beginning of the table. None
  // of these throws, so callers must look at the result.
  EXPECT_EQ(cursor.GetCurrentRecord(Buffer, false), DEZIVA_NOCURRREC);
  EXPECT_EQ(cursor.GetCurrentRecord(Buffer, true), DEZIVA_NOCURRREC);
  EXPECT_EQ(cursor.CloneCurrentRecord(Buffer), DEZIVA_NOCURRREC);
  EXPECT_EQ(cursor.GetNextRecord(Buffer), DEZIVA_EOF);
  EXPECT_EQ(cursor.GetPriorRecord(Buffer), DEZIVA_BOF);
  Append("Carol", 700);
  EXPECT_EQ(TDataCursor::GetRecordResult(Buffer), 1u);  // the new record's physical number
  Append("Alice", 500);
  Append("Bob", 600);
  EXPECT_EQ(cursor.GetTableRecordCount(), 3);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Carol=700", "Alice=500", "Bob=600"}));
  // Past the end: 8706 and the buffer zeroed; then back from the end.
  std::fill(Buffer.begin(), Buffer.end(), uint8_t(0xAA));
  EXPECT_EQ(cursor.GetNextRecord(Buffer), DEZIVA_EOF);
  EXPECT_EQ(std::count(Buffer.begin(), Buffer.end(), uint8_t(0)), ptrdiff_t(Buffer.size()));
  // Having walked off the end, the cursor reports DEZIVA_EOF for the current record, not
  // DEZIVA_NOCURRREC as on the empty table. One step back then lands on the last record, not the
  // one before it.
  EXPECT_EQ(cursor.GetCurrentRecord(Buffer, false), DEZIVA_EOF);
  EXPECT_EQ(cursor.GetPriorRecord(Buffer), 0);
  EXPECT_EQ(Text("Name"), "Bob");
  EXPECT_EQ(TDataCursor::GetRecordID(Buffer), 3);
  cursor.SetIndexName("ByName");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bob=600", "Carol=700"}));

  // An edit: read with lock, change, write.
  Find("Bob");
  // Passing true reads the record for an edit. That comes first, then the change in the buffer,
  // then ModifyRecord, which moves the key in each index whose fields changed.
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  PutText("Name", "Bert");
  Put<int32_t>("Rent", 650);
  cursor.ModifyRecord(Buffer);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bert=650", "Carol=700"}));
  cursor.SetIndexName("");
  // Bert is still third: a modify keeps the RecordID, so the record's place in the primary index
  // does not move with its name.
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Carol=700", "Alice=500", "Bert=650"}));

  Find("Alice");
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  cursor.DeleteRecord(Buffer);
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Bert=650", "Carol=700"}));
  // The freed slot is taken again by the next append.
  Append("Dora", 800);
  // Alice was the second append and held slot 2, so Dora gets physical number 2. Physical numbers
  // are therefore reused and do not tell the order in which records were added.
  EXPECT_EQ(TDataCursor::GetRecordResult(Buffer), 2u);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Bert=650", "Carol=700", "Dora=800"}));

  // After a reopen everything is as written.
  cursor.Close();
  cursor.Open();
  cursor.SetIndexName("ByName");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Bert=650", "Carol=700", "Dora=800"}));
  EXPECT_EQ(cursor.GetTableRecordCount(), 3);
}

TEST_P(RecordSidesTest, ChecksRunBeforeAnyWrite) {
  TDataCursor& cursor = Open(Rentals());
  Append("Alice", 500);
  Append("Bob", 600);
  // Turns an engine error into its message, so that the index and table names filled into the text
  // are checked along with the code.
  const auto textOf = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const EDEZIVAEngineError& e) {
      return EngineErrorText(e.ErrorCode(), e.Names());
    }
    return std::string();
  };
  EXPECT_EQ(textOf([&] { Append("Alice", 1); }),
            "Duplicate key found in the index 'ByName' of the table 'T'");
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  // A modify onto another record's unique key changes nothing.
  Find("Bob");
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  PutText("Name", "Alice");
  EXPECT_EQ(ErrorOf([&] { cursor.ModifyRecord(Buffer); }), DEZIVA_KEYVIOL);
  // A failed modify leaves the edit open. CancelRecord ends it before the cursor moves on to other
  // records.
  cursor.CancelRecord();
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bob=600"}));

  // Read-only cursors write nothing.
  TDataCursor reader(Sides.Database());
  reader.SetTableName("T");
  reader.ReadOnly = true;
  reader.Open();
  std::vector<uint8_t> record(reader.RecordSize());
  // A real record is read first, so the refusals that follow come from ReadOnly and not from the
  // lack of a current record.
  ASSERT_EQ(reader.GetNextRecord(record), 0);
  EXPECT_EQ(ErrorOf([&] { reader.AppendRecord(record); }), DEZIVA_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { reader.ModifyRecord(record); }), DEZIVA_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { reader.DeleteRecord(record); }), DEZIVA_OSEACCES);

  // A stale buffer cannot delete: 8708.
  Find("Alice");
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  // This copy keeps Rent 500 while the stored record goes on to 501. The delete compares the
  // buffer with what is stored, finds them different and removes nothing.
  std::vector<uint8_t> stale = Buffer;
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  Put<int32_t>("Rent", 501);
  cursor.ModifyRecord(Buffer);
  Find("Alice");
  EXPECT_EQ(ErrorOf([&] { cursor.DeleteRecord(stale); }), DEZIVA_KEYORRECDELETED);
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  // An exclusive cursor compares nothing: it is the only writer.
  reader.Close();
  // Both cursors have to be closed before the table can be opened exclusively, and Exclusive is
  // set while the cursor is closed because it takes effect on Open.
  cursor.Close();
  cursor.Exclusive = true;
  cursor.Open();
  Find("Alice");
  cursor.DeleteRecord(stale);
  EXPECT_EQ(cursor.GetTableRecordCount(), 1);
}

TEST_F(RecordOperationsTest, ADamagedBcdOnDiskIsADamagedRecord) {
  std::vector<TFieldDesc> fields = {Field("Name", ftString, 10), Field("Amount", ftBcd)};
  fields[1].Decimals = 2;
  fields[1].MaxValue = "1000";
  TDataCursor& cursor = Open(fields, {{"ByAmount", {2}}});
  // In ten-thousandths these are 12.00 and 34.00, both below the maximum of 1000. The maximum is
  // there so that a modify has to decode Amount even when only Name changed.
  for (int64_t amount : {120000, 340000}) {
    cursor.InitRecord(Buffer);
    PutText("Name", "N" + std::to_string(amount));
    Put<TBcd>("Amount", CurrencyToBcd(amount, 2));
    cursor.AppendRecord(Buffer);
  }
  // The file position of the first record, then the field within it, then 3 bytes: one for the
  // null flag and two that precede the packed digits of the BCD value.
  const uint64_t firstDigits = DataFirstRecordOffset(2) + cursor.FieldDefByName("Amount").RecordOffset + 3;
  // The file is changed only while the table is closed, so that the cursor has to read the altered
  // byte from disk after it is opened again.
  cursor.Close();
  {
    std::fstream data(Dir.File("T.dat"), std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(std::streamoff(firstDigits));
    data.put(char(0xAB));  // two nibbles above 9
  }
  cursor.Open();
  const auto textOf = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const EDEZIVAEngineError& e) {
      return std::to_string(e.ErrorCode()) + " " + e.FieldName() + ": " +
             EngineErrorText(e.ErrorCode(), e.Names());
    }
    return std::string("no error");
  };
  const std::string damaged = "8962 Amount: Data record buffers corrupt in the table 'T'";
  // Reading copies the record without decoding Amount, so the damage goes unnoticed here and
  // surfaces only in an operation that needs the value.
  ASSERT_EQ(cursor.GetNextRecord(Buffer), 0);
  // The limit check and the key of the stored record each decode the value.
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  PutText("Name", "Renamed");
  EXPECT_EQ(textOf([&] { cursor.ModifyRecord(Buffer); }), damaged);
  cursor.CancelRecord();
  // The delete has to build the record's ByAmount key in order to remove it, and that meets the
  // bad digits. The record count checked next shows that nothing was removed by then.
  EXPECT_EQ(textOf([&] { cursor.DeleteRecord(Buffer); }), damaged);
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  // The other record is untouched by the failures.
  cursor.SetIndexName("ByAmount");
  // Entering from the end reaches the record with 34.00 first, so the walk gets to it without
  // having to read the damaged one.
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(Buffer), 0);
  EXPECT_EQ(Text("Name"), "N340000");
  // An expression that reads the value meets the same damage, not a NULL it would sum over.
  TFilter* filter = cursor.AddExpressionFilter("Amount * 2 > 0");
  EXPECT_EQ(textOf([&] { cursor.ActivateFilter(filter); }), damaged);
}

TEST_P(RecordSidesTest, PrimaryKeyDuplicatesNamePrimary) {
  TTableCreateRequest request = CreateRequest({Field("Code", ftInteger), Field("Name", ftString, 10)}, {});
  // Makes Code the key of the primary index, which is otherwise ordered by RecordID and could not
  // meet a duplicate. The index has no name of its own, and the message calls it 'Primary'.
  request.Definition.Indexes[0].SetFieldNumber(0, 1);
  Open(request);
  Cursor->InitRecord(Buffer);
  Put<int32_t>("Code", 7);
  Cursor->AppendRecord(Buffer);
  try {
    // The same buffer goes in twice, so Code 7 is met again.
    Cursor->AppendRecord(Buffer);
    ADD_FAILURE() << "no duplicate key";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()),
              "Duplicate key found in the index 'Primary' of the table 'T'");
  }
  EXPECT_EQ(Cursor->GetTableRecordCount(), 1);
}

TEST_P(RecordSidesTest, AutoIncrementNumbersNullValuesAndFollowsLargerOnes) {
  TDataCursor& cursor =
      Open(CreateRequest({Field("Seq", ftInteger, 0, fstAutoInc), Field("Name", ftString, 10)}, {}));
  // The value the stored record got.
  const auto append = [&](std::optional<int32_t> seq) {
    cursor.InitRecord(Buffer);
    if (seq) Put<int32_t>("Seq", *seq);
    cursor.AppendRecord(Buffer);
    // The last record in RecordID order.
    cursor.SetToEnd();
    // The primary index has no key fields, so the last record in it is the one just appended,
    // whatever value its Seq has. Reading it back shows the stored number and not only what is in
    // the caller's buffer.
    EXPECT_EQ(cursor.GetPriorRecord(Buffer), 0);
    return Get<int32_t>("Seq");
  };
  EXPECT_EQ(append(std::nullopt), 1);
  EXPECT_EQ(append(std::nullopt), 2);
  EXPECT_EQ(append(10), 10);
  EXPECT_EQ(append(std::nullopt), 11);
  // An explicit value below the counter is stored as given and leaves the counter at 11, which is
  // why the next null gets 12. The 10 above was larger than the counter and moved it up, so 11
  // followed.
  EXPECT_EQ(append(5), 5);
  EXPECT_EQ(append(std::nullopt), 12);
  // The session's value is the engine's that numbered the record: the server's for a remote one.
  EXPECT_EQ(Sides.Files().Session().LastAutoIncValue, 12);
  // A clone leaves the auto-increment field null, so that the append numbers it.
  cursor.SetToBegin();
  // An empty buffer moves the cursor without copying the record out, which is enough to make it
  // current for the clone.
  ASSERT_EQ(cursor.GetNextRecord({}), 0);
  ASSERT_EQ(cursor.CloneCurrentRecord(Buffer), 0);
  EXPECT_TRUE(IsNull("Seq"));
  cursor.AppendRecord(Buffer);
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 13);
}

TEST_F(RecordOperationsTest, TriggersSeeEachStepAndRetryRunsTheBeforeTriggerAgain) {
  // Shared by both handlers through the void pointer, since a lambda without captures cannot reach
  // the test's variables. FailBeforeInsert counts down with each failure, so a retry succeeds once
  // it reaches zero.
  struct TLog {
    std::vector<std::string> Events;
    int FailBeforeInsert = 0;
    TDataAction Answer = daFail;
  } log;
  Hooks().SetTriggerHandler(&log, [](void* data, TTriggerKind kind, const TTriggerRecord& record) {
    auto& l = *static_cast<TLog*>(data);
    l.Events.push_back(std::to_string(int(kind)) + ":" + std::to_string(record.RecordNumber));
    if (kind == TTriggerKind::BeforeInsert && l.FailBeforeInsert > 0) {
      --l.FailBeforeInsert;
      throw std::runtime_error("not now");
    }
  });
  Hooks().SetTriggerErrorHandler(&log, [](void* data, TTriggerErrorKind kind, const TTriggerRecord&,
                                          const std::exception& error, TDataAction& action) {
    auto& l = *static_cast<TLog*>(data);
    l.Events.push_back("error" + std::to_string(int(kind)) + ":" + error.what());
    action = l.Answer;
  });
  TDataCursor& cursor = OpenRentals();
  Append("Alice", 500);
  // Each event is the trigger kind and the record number: 0 and 1 are before and after an insert.
  // Before the insert the record has no number yet, so -1 is passed.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"0:-1", "1:1"}));

  log.Events.clear();
  log.FailBeforeInsert = 1;
  log.Answer = daRetry;
  Append("Bob", 600);
  // The trigger throws, the error handler answers daRetry, and the insert starts over from its
  // before trigger. Such a trigger must therefore stand being run more than once for one record.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"0:-1", "error0:not now", "0:-1", "1:2"}));
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);

  // Abort: the silent abort exception, nothing inserted.
  log.Events.clear();
  log.FailBeforeInsert = 1;
  log.Answer = daAbort;
  EXPECT_THROW(Append("Carl", 1), ESilentAbort);
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  // A retried duplicate key stays a duplicate: the handler fails it the second time.
  log.Events.clear();
  log.Answer = daFail;
  // With FailBeforeInsert back at zero the before trigger passes and the duplicate key itself goes
  // to the error handler. daFail lets the original error through, which makes two events: one
  // trigger and one error.
  EXPECT_EQ(ErrorOf([&] { Append("Bob", 1); }), DEZIVA_KEYVIOL);
  EXPECT_EQ(log.Events.size(), 2u);

  // Update and delete events with their record numbers.
  log.Events.clear();
  Find("Bob");
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  Put<int32_t>("Rent", 650);
  cursor.ModifyRecord(Buffer);
  // The modify changed the stored record, so it is read again for the delete to have a buffer that
  // matches it.
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  cursor.DeleteRecord(Buffer);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"2:2", "3:2", "4:2", "5:2"}));

  // NoTriggers: no events, and a failure is raised as it is.
  log.Events.clear();
  cursor.NoTriggers = true;
  // The answer would be daRetry if the handler were asked. The error arriving at once, with no
  // event logged, shows that NoTriggers bypasses the error handler as well as the triggers.
  log.Answer = daRetry;
  Append("Eve", 1);
  EXPECT_EQ(ErrorOf([&] { Append("Eve", 2); }), DEZIVA_KEYVIOL);
  EXPECT_TRUE(log.Events.empty());
  // log is local to this test, while the fixture closes the cursor later. Removing the handlers
  // keeps them from being called with a pointer to a dead object.
  Hooks().SetTriggerHandler(nullptr, nullptr);
  Hooks().SetTriggerErrorHandler(nullptr, nullptr);
}

TEST_P(RecordSidesTest, BookmarksInIndexAndPhysicalOrder) {
  TDataCursor& cursor = Open(Rentals());
  // The physical slots are Dora 1, Alice 2, Carol 3 and Bob 4, while by name Bob is second and
  // Carol third. The two orders differ so that a bookmark taken in the wrong one would show.
  for (const char* name : {"Dora", "Alice", "Carol", "Bob"}) Append(name, 1);
  cursor.SetIndexName("ByName");
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(Buffer), 0);
  ASSERT_EQ(cursor.GetNextRecord(Buffer), 0);
  // The size of a bookmark depends on the current index, so the buffer is sized after the index is
  // chosen and cannot be reused after a switch to one with another size.
  std::vector<uint8_t> bob(cursor.BookmarkSize());
  cursor.GetBookmark(bob);
  ASSERT_EQ(cursor.GetNextRecord(Buffer), 0);
  std::vector<uint8_t> carol(cursor.BookmarkSize());
  cursor.GetBookmark(carol);
  EXPECT_EQ(cursor.CompareBookmarks(bob, carol), -1);
  EXPECT_EQ(cursor.CompareBookmarks(carol, bob), 1);
  EXPECT_EQ(cursor.CompareBookmarks(bob, bob), 0);
  EXPECT_TRUE(cursor.SetToBookmark(bob, false));
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  EXPECT_EQ(Text("Name"), "Bob");
  // A bookmark of a deleted record: only the nearest record.
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  cursor.DeleteRecord(Buffer);
  EXPECT_FALSE(cursor.SetToBookmark(bob, false));
  // With true the search may settle for the nearest key. Bob is gone, so the cursor lands on the
  // next one, Carol.
  EXPECT_TRUE(cursor.SetToBookmark(bob, true));
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  EXPECT_EQ(Text("Name"), "Carol");
  cursor.ClearBookmark(bob);
  EXPECT_EQ(std::count(bob.begin(), bob.end(), uint8_t(0)), ptrdiff_t(bob.size()));

  // Physical order: 4-byte record numbers.
  cursor.SetIndexNumber(PhysicalOrderIndex);
  ASSERT_TRUE(cursor.IsPhysicalOrder());
  EXPECT_EQ(cursor.BookmarkSize(), 4);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(Buffer), 0);
  ASSERT_EQ(cursor.GetNextRecord(Buffer), 0);
  std::vector<uint8_t> second(4);
  cursor.GetBookmark(second);
  EXPECT_EQ(GetLE<int32_t>(second, 0), 2);
  EXPECT_TRUE(cursor.SetToBookmark(second, false));
  // Record number 3 in little-endian bytes, written by hand: comparing physical bookmarks needs
  // only the numbers, so this one need not have come from GetBookmark.
  std::vector<uint8_t> third = {3, 0, 0, 0};
  EXPECT_EQ(cursor.CompareBookmarks(second, third), -1);

  // A walk that runs past the end leaves the last record current, the cursor after it: that
  // record's bookmark stands on it again, in either order.
  for (const bool physical : {true, false}) {
    if (!physical) cursor.SetIndexName("ByName");
    cursor.SetToBegin();
    std::vector<uint8_t> last(cursor.BookmarkSize());
    while (cursor.GetNextRecord(Buffer) == 0) cursor.GetBookmark(last);
    ASSERT_TRUE(cursor.AtEnd());
    EXPECT_TRUE(cursor.SetToBookmark(last, false)) << physical;
    EXPECT_FALSE(cursor.AtEnd()) << physical;
    ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0) << physical;
    // Bob's slot 4 was freed by the delete, so the last record in physical order is Carol in slot
    // 3, while by name it is Dora.
    EXPECT_EQ(Text("Name"), physical ? "Carol" : "Dora");
  }
}

TEST_P(RecordSidesTest, ThePhysicalBookmarkOfTheFirstRecordOfAnEmptyTableFindsIt) {
  Open(Rentals());
  // Opened on the empty table; the record comes from the cursor it appends through and from
  // another one.
  std::unique_ptr<TDataCursor> reader = Sides.OpenCursor("T");
  for (TDataCursor* cursor : {Cursor.get(), reader.get()}) {
    cursor->SetIndexNumber(PhysicalOrderIndex);
    // Both cursors take up a position while the table holds nothing, so each has to notice later
    // that a record exists now. The second one did not make the append itself.
    cursor->SetToBegin();
  }
  Append("Alice", 1);
  std::vector<uint8_t> first(Cursor->BookmarkSize());
  Cursor->GetBookmark(first);
  EXPECT_EQ(GetLE<int32_t>(first, 0), 1);
  for (TDataCursor* cursor : {Cursor.get(), reader.get()}) {
    EXPECT_TRUE(cursor->SetToBookmark(first, false)) << (cursor == reader.get());
    std::vector<uint8_t> record(cursor->RecordSize());
    ASSERT_EQ(cursor->GetCurrentRecord(record, false), 0) << (cursor == reader.get());
  }
}

// Deletes and modifies go through the indexes one after another, so a failure in the last one
// finds the earlier ones already changed. Each of the two operations is made to fail that way, and
// both walks must then read as before.
TEST_F(RecordOperationsTest, AFailureAfterTheFirstWriteIsUndone) {
  // Three indexes; the last one loses a key behind the cursor's back, so that a change of that
  // record fails there after the first two indexes were written.
  TDataCursor& cursor = Open({Field("Name", ftString, 10), Field("Rent", ftInteger)},
                             {{"ByName", {1}, true}, {"ByRent", {2}, false}});
  Append("Alice", 500);
  Append("Bob", 600);
  cursor.SetIndexName("ByName");
  Find("Bob");
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  // A copy of Bob as stored. Buffer is overwritten by each walk, while this one serves for the
  // failing delete and for building Bob's keys to the end of the test.
  const std::vector<uint8_t> bob = Buffer;
  // BuildKey and RemoveKey work on the selected index, so ByRent has to be selected first. Only
  // its key for Bob is removed; the record and the other two indexes stay as they were.
  cursor.SelectIndex(2);
  cursor.RemoveKey(cursor.BuildKey(bob).data());
  cursor.SelectIndex(1);
  Find("Bob");

  EXPECT_EQ(ErrorOf([&] { cursor.DeleteRecord(bob); }), DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bob=600"}));
  cursor.SetIndexName("");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bob=600"}));

  Find("Bob");
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  PutText("Name", "Bert");
  // Both indexed fields change, so ByName is already rewritten when the old ByRent key cannot be
  // found. Changing Name alone would leave the ByRent key as it is.
  Put<int32_t>("Rent", 650);
  EXPECT_EQ(ErrorOf([&] { cursor.ModifyRecord(Buffer); }), DEZIVA_INDEXCORRUPT);
  cursor.CancelRecord();
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bob=600"}));
  cursor.SetIndexName("");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"Alice=500", "Bob=600"}));
  // Only the damaged index is short of its key.
  for (uint8_t index : {uint8_t(0), uint8_t(1)}) {
    cursor.SelectIndex(index);
    EXPECT_TRUE(cursor.HasKey(cursor.BuildKey(bob).data())) << int(index);
  }
  cursor.SelectIndex(0);
}

// ---- random appends, modifies and deletes against a model ----

namespace {

// What the table should hold, kept in plain C++ types. Id is the RecordID, which the test predicts
// instead of reading it from the table.
struct TModelRow {
  int32_t Id = 0;
  std::optional<int32_t> Code;  // unique index ByCode (one null allowed: nulls are equal keys)
  std::string Name;             // non-unique index ByName; "" is stored as null
  int32_t Amount = 0;           // non-unique index ByAmountCode: Amount descending, then Code
};

// The order of each index over the model: nulls first, the RecordID last for non-unique indexes.
std::vector<int32_t> ModelOrder(const std::map<int32_t, TModelRow>& rows, int index) {
  std::vector<const TModelRow*> list;
  for (const auto& [id, row] : rows) list.push_back(&row);
  const auto codeLess = [](const std::optional<int32_t>& a, const std::optional<int32_t>& b) {
    // An empty optional is less than any value and equal to another empty one, which is just how
    // nulls sort in the index.
    return a < b;
  };
  std::stable_sort(list.begin(), list.end(), [&](const TModelRow* a, const TModelRow* b) {
    switch (index) {
      case 1:
        return codeLess(a->Code, b->Code);
      case 2:
        return std::tie(a->Name, a->Id) < std::tie(b->Name, b->Id);
      case 3:
        // Only Amount is reversed: of two rows with the same Amount the smaller Code still comes
        // first, and then the smaller Id. So (5, code 2) precedes (5, code 9), and both precede
        // (4, code 1).
        if (a->Amount != b->Amount) return a->Amount > b->Amount;
        if (a->Code != b->Code) return codeLess(a->Code, b->Code);
        return a->Id < b->Id;
      default:
        return a->Id < b->Id;
    }
  });
  std::vector<int32_t> ids;
  for (const TModelRow* row : list) ids.push_back(row->Id);
  return ids;
}

}  // namespace

TEST_F(RecordOperationsTest, RandomChangesKeepEveryIndexInStepWithAModel) {
  TDataCursor& cursor =
      Open({Field("Code", ftInteger), Field("Name", ftString, 12), Field("Amount", ftInteger)},
           {{"ByCode", {1}, true}, {"ByName", {2}, false}, {"ByAmountCode", {-3, 1}, false}});
  std::mt19937 random(tvtest::LoopSeed(8));
  std::map<int32_t, TModelRow> model;
  // Several names are prefixes of others, and nine names for up to 400 rows make long runs of
  // equal keys, which then have to be told apart by RecordID.
  const char* names[] = {"", "a", "ab", "abc", "b", "ba", "c", "cab", "zz"};
  int32_t nextId = 1;
  int duplicates = 0;

  const auto fill = [&](const TModelRow& row) {
    if (row.Code) {
      Put<int32_t>("Code", *row.Code);
    } else {
      PutNull("Code");
    }
    PutText("Name", row.Name);
    Put<int32_t>("Amount", row.Amount);
  };
  const auto randomRow = [&] {
    TModelRow row;
    // One row in eight gets a null Code and the rest one of 600 values, so a table of several
    // hundred rows meets duplicates often.
    if (random() % 8 != 0) row.Code = int32_t(random() % 600);
    row.Name = names[random() % std::size(names)];
    row.Amount = int32_t(random() % 20) - 5;
    return row;
  };
  const auto codeTaken = [&](const std::optional<int32_t>& code, int32_t exceptId) {
    return std::any_of(model.begin(), model.end(), [&](const auto& entry) {
      // Two nulls compare equal, so a second null Code counts as taken, as in the unique index.
      // exceptId lets a modify keep its own Code; an append passes 0, which no row has because the
      // Ids start at 1.
      return entry.first != exceptId && entry.second.Code == code;
    });
  };
  const auto standOn = [&](int32_t id) {
    cursor.SetIndexNumber(0);
    cursor.ClearRecord(Buffer);
    // The primary index has no key fields, so its key comes from the RecordID in the header.
    // Setting that on a cleared buffer is enough to find the row.
    TDataCursor::SetRecordID(Buffer, id);
    ASSERT_TRUE(cursor.SetToBookmark(cursor.BuildKey(Buffer), false)) << id;
    ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  };
  const auto verify = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(cursor.GetTableRecordCount(), int32_t(model.size()));
    for (uint8_t index = 0; index <= 3; ++index) {
      SCOPED_TRACE("index " + std::to_string(index));
      cursor.SetIndexNumber(index);
      // A root page of 0 means that the index has no tree yet, which is right only while the model
      // is empty. Otherwise the tree is checked from the root down for holding as many keys as the
      // model has rows.
      const uint32_t root = cursor.Table()->GetRootPage(index);
      if (root == 0) {
        EXPECT_TRUE(model.empty());
      } else {
        EXPECT_TRUE(cursor.Tree().VerifyIndexPage(root, nullptr, model.size()));
      }
      std::vector<int32_t> forward, backward;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(Buffer) == 0) forward.push_back(TDataCursor::GetRecordID(Buffer));
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(Buffer) == 0) backward.push_back(TDataCursor::GetRecordID(Buffer));
      // The backward walk is reversed so that both directions compare with the same list; a broken
      // link between pages in one direction would fail only one of them.
      std::reverse(backward.begin(), backward.end());
      const std::vector<int32_t> expected = ModelOrder(model, index);
      ASSERT_EQ(forward, expected);
      ASSERT_EQ(backward, expected);
    }
  };

  // The short form still fills the table to its 400 rows.
  const int steps = tvtest::ByForm(1500, 3000, 10000);
  for (int step = 1; step <= steps; ++step) {
    const unsigned choice = random() % 10;
    // Of ten choices, 0 to 4 append, 5 to 7 modify and 8 and 9 delete. At 400 rows the append
    // choices fall through to the modify branch, so the table stays near that size; an empty table
    // always gets an append.
    if (model.empty() || (choice < 5 && model.size() < 400)) {
      TModelRow row = randomRow();
      cursor.InitRecord(Buffer);
      fill(row);
      if (codeTaken(row.Code, 0)) {
        ASSERT_EQ(ErrorOf([&] { cursor.AppendRecord(Buffer); }), DEZIVA_KEYVIOL);
        ++duplicates;
      } else {
        cursor.AppendRecord(Buffer);
        // The Id advances only on success: a refused append must not use up a RecordID, or every
        // later comparison would be off by one.
        row.Id = nextId++;
        ASSERT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecord()), row.Id);
        model[row.Id] = row;
      }
    } else {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      const int32_t id = it->first;
      standOn(id);
      if (choice < 8) {
        ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
        TModelRow row = randomRow();
        row.Id = id;
        fill(row);
        if (codeTaken(row.Code, id)) {
          ASSERT_EQ(ErrorOf([&] { cursor.ModifyRecord(Buffer); }), DEZIVA_KEYVIOL);
          cursor.CancelRecord();
          ++duplicates;
        } else {
          cursor.ModifyRecord(Buffer);
          model[id] = row;
        }
      } else {
        ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
        cursor.DeleteRecord(Buffer);
        model.erase(id);
      }
    }
    // A check walks four indexes in both directions, so it runs only every 250 steps and after the
    // last one.
    if (step % 250 == 0 || step == steps) verify(step);
    // The ASSERTs inside the lambdas return from the lambda alone. Without this test the loop
    // would go on with the model and the table out of step.
    if (HasFatalFailure()) return;
  }
  // Guards against a run in which the unique index was hardly ever tried.
  EXPECT_GT(duplicates, 10);
  // Everything holds after a reopen too.
  cursor.Close();
  cursor.Open();
  verify(steps + 1);
}

TEST_F(RecordOperationsTest, BlobsAreWrittenWithTheRecordAndStayOutOfItsHash) {
  TDataCursor& cursor =
      Open({Field("Name", ftString, 10), Field("Notes", ftBlob, 0, fstMemo)}, {{"ByName", {1}, true}});
  // Optimistic locking lets two cursors have the same record open for an edit at once, with the
  // conflict found when the second one writes. The steps below depend on that overlap.
  Session->SetLockProtocol(lpOptimistic);
  const auto putNotes = [&](TDataCursor& c, std::vector<uint8_t>& record, const std::string& text) {
    c.OpenBlob(2, record, true, false, false, BlobModeReadWrite);
    // Cut to nothing first, since writing at offset 0 would leave the tail of a longer value: 5
    // bytes over 3000 would keep the other 2995.
    c.TruncateBlob(2, record, false, 0);
    c.PutBlob(2, record, false, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0);
  };
  const auto notes = [&](TDataCursor& c, std::vector<uint8_t>& record) {
    // OpenBlob returns the length, which sizes the string before GetBlob fills it. The BLOB is
    // freed after the read, so these reads leave none open for the count at the end.
    std::string text(c.OpenBlob(2, record), '\0');
    c.GetBlob(2, record, false, {reinterpret_cast<uint8_t*>(text.data()), text.size()}, 0);
    c.FreeBlob(2, record);
    return text;
  };
  cursor.InitRecord(Buffer);
  PutText("Name", "Alice");
  putNotes(cursor, Buffer, std::string(3000, 'n'));
  cursor.AppendRecord(Buffer);
  // The caller's open BLOB now holds the stored value; freeing it gives the field its first block.
  EXPECT_EQ(cursor.OpenBlobCount(), 1u);
  cursor.FreeBlob(2, Buffer);
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  Find("Alice");
  EXPECT_EQ(notes(cursor, Buffer), std::string(3000, 'n'));

  // Another cursor changes only the BLOB: an optimistic edit of the record still goes through.
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  TDataCursor other(*Database);
  other.SetTableName("T");
  other.Open();
  std::vector<uint8_t> record(other.RecordSize());
  ASSERT_EQ(other.GetNextRecord(record), 0);
  ASSERT_EQ(other.GetCurrentRecord(record, true), 0);
  putNotes(other, record, "short");
  other.ModifyRecord(record);
  other.FreeBlob(2, record);
  PutText("Name", "Alicia");
  // The record was read for this edit before the other cursor replaced its notes. The write passes
  // because the hash compared leaves out the BLOB, and it must not bring the old notes back: the
  // next read finds "short".
  cursor.ModifyRecord(Buffer);
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, false), 0);
  EXPECT_EQ(Text("Name"), "Alicia");
  EXPECT_EQ(notes(cursor, Buffer), "short");
  // A change of a field is a change: an edit begun before it fails.
  EXPECT_EQ(ErrorOf([&] { other.GetCurrentRecord(record, true); }), DEZIVA_KEYORRECDELETED);  // stale buffer
  ASSERT_EQ(other.GetCurrentRecord(record, false), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(Buffer, true), 0);
  // Both cursors now hold an edit begun from the same state. The other one writes first and
  // changes Name, so the hash that this cursor started from no longer matches when it writes.
  ASSERT_EQ(other.GetCurrentRecord(record, true), 0);
  // Three characters and the terminating zero.
  other.PutField(1, record, {reinterpret_cast<const uint8_t*>("Bea"), 4});
  other.ModifyRecord(record);
  EXPECT_EQ(ErrorOf([&] { cursor.ModifyRecord(Buffer); }), DEZIVA_KEYORRECDELETED);
  cursor.CancelRecord();

  // A clone carries a copy of the BLOB; deleting the source leaves the copy whole.
  Find("Bea");
  ASSERT_EQ(cursor.CloneCurrentRecord(Buffer), 0);
  PutText("Name", "Copy");
  cursor.AppendRecord(Buffer);
  // The append leaves the caller's BLOB open, as the count showed earlier, so it is freed here
  // before the cursor moves to another record.
  cursor.FreeBlob(2, Buffer);
  Find("Bea");
  cursor.DeleteRecord(Buffer);
  EXPECT_EQ(cursor.GetTableRecordCount(), 1);
  Find("Copy");
  EXPECT_EQ(notes(cursor, Buffer), "short");
  // The freed chain is taken again: the BLOB file does not grow for a value of the same size.
  const int32_t blocks = cursor.Table()->GetBlobBlockCount();
  cursor.InitRecord(Buffer);
  PutText("Name", "Dora");
  putNotes(cursor, Buffer, "short");
  cursor.AppendRecord(Buffer);
  cursor.FreeBlob(2, Buffer);
  EXPECT_EQ(cursor.Table()->GetBlobBlockCount(), blocks);
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  other.Close();
}
