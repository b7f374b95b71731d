// Every field type through a dataset: values read from records the engine wrote, and records a
// dataset writes from those values, byte for byte as the engine stores them.
#include <gtest/gtest.h>

#include "tests/dbaccess/dataset_fixture.h"
#include "tests/support/all_types_table.h"

namespace tvtest {
namespace {

using tvds::TFieldType;

class DataSetTypesTest : public TDataSetTest {};

TEST_P(DataSetTypesTest, EveryTypeReadsTheEngineFormAndWritesItBack) {
  CreateTableIn(TableDirectory(), "All", AllTypesSpec());
  CreateTableIn(TableDirectory(), "Copy", AllTypesSpec());
  {
    deziva::TDataCursor cursor(TableDirectory());
    cursor.SetTableName("All");
    cursor.Open();
    FillAllTypes(cursor, 6);
  }
  auto source = NewTable("All");
  auto target = NewTable("Copy");
  source->Open();
  target->Open();

  // Row 1 as the engine stored it (all_types_table.cpp).
  EXPECT_EQ(source->FieldByName("D").AsDateTime(), tvds::DayNumberToDate(738017));
  EXPECT_DOUBLE_EQ(source->FieldByName("TS").AsDateTime(),
                   tvds::MSecsToDateTime(738001.0 * 86400000.0 + 61000.0));
  EXPECT_DOUBLE_EQ(source->FieldByName("T").AsDateTime(), tvds::MSecsToTime(3723001));
  EXPECT_EQ(source->FieldByName("V").AsString().substr(0, 4), "var1");
  EXPECT_EQ(source->FieldByName("C").AsCurrency(), -37700) << "-3.7655 stored with 2 places";
  EXPECT_EQ(source->FieldByName("SI").AsInteger(), -7);
  EXPECT_EQ(source->FieldByName("LI").AsLargeInt(), 1000000000000LL - 3);
  EXPECT_TRUE(source->FieldByName("L").AsBoolean());
  EXPECT_EQ(source->FieldByName("M").AsString(), "memo 1\r\nwith \"quotes\"");
  EXPECT_EQ(source->FieldByName("G").AsString().size(), 998u);

  for (source->First(); !source->Eof(); source->Next()) {
    target->Append();
    for (int i = 0; i < source->Fields().Count(); ++i) {
      tvds::TField* from = source->Fields()[i];
      tvds::TField* to = target->Fields()[i];
      if (from->IsNull())
        to->Clear();
      else
        to->SetValue(from->Value());
    }
    target->Post();
  }
  deziva::TDataCursor a(TableDirectory()), b(TableDirectory());
  a.SetTableName("All");
  b.SetTableName("Copy");
  a.Open();
  b.Open();
  EXPECT_TRUE(DumpTable(b) == DumpTable(a)) << "the copy's records differ from the engine's";

  // A value with more places than the field keeps gets the field's two.
  target->First();
  target->Edit();
  target->FieldByName("C").SetAsCurrency(12345);  // 1.2345
  target->Post();
  EXPECT_EQ(target->FieldByName("C").AsCurrency(), 12300);
}

// A wide string has twice its size in bytes in the record: a text that fills them comes back whole,
// a longer one is cut at the field's room, and a value the engine wrote reads as written.
TEST_P(DataSetTypesTest, WideStringsKeepTheEngineRoom) {
  TTableSpec spec;
  spec.Fields = {{"Id", deziva::ftInteger}, {"W", deziva::ftString, 5, deziva::fstWideChar}};
  spec.Primary = {"", {"Id"}, true};
  CreateTableIn(TableDirectory(), "Wide", spec);
  {
    deziva::TDataCursor cursor(TableDirectory());
    cursor.SetTableName("Wide");
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record);
    PutInteger(cursor, record, "Id", 1);
    PutString(cursor, record, "W", "0123456789");
    cursor.AppendRecord(record);
  }
  auto table = NewTable("Wide");
  table->Open();
  tvds::TField& wide = table->FieldByName("W");
  EXPECT_EQ(wide.DataSize(), 11);
  EXPECT_EQ(wide.AsString(), "0123456789");

  struct {
    std::string Written, Read;
  } cases[] = {{"abc", "abc"}, {"abcdefghij", "abcdefghij"}, {"abcdefghijKLM", "abcdefghij"}};
  int32_t id = 2;
  for (const auto& c : cases) {
    table->Append();
    table->FieldByName("Id").SetAsInteger(id);
    wide.SetAsString(c.Written);
    table->Post();
    EXPECT_EQ(wide.AsString(), c.Read) << c.Written;
    deziva::TDataCursor cursor(TableDirectory());
    cursor.SetTableName("Wide");
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      if (GetInteger(cursor, record, "Id") == id) {
        EXPECT_EQ(GetString(cursor, record, "W").value_or(""), c.Read);
      }
    }
    ++id;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, DataSetTypesTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
