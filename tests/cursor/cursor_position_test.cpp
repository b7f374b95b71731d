#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// People(Name string 20, Amount integer); "ByName" unique on Name, "ByAmount" non-unique on Amount.
tvtest::TTableSpec PeopleSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}};
  spec.Secondary = {{"ByName", {"Name"}, true}, {"ByAmount", {"Amount"}, false}};
  return spec;
}

class CursorPositionTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    Db.CreateTable("People", PeopleSpec());
    Cursor = Db.OpenCursor("People");
  }

  int32_t Add(const std::string& name, std::optional<int32_t> amount) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    tvtest::PutString(*Cursor, record, "Name", name);
    if (amount) tvtest::PutInteger(*Cursor, record, "Amount", *amount);
    return tvtest::RawAppend(*Cursor, record);
  }
  std::string CurrentName() {
    return tvtest::GetString(*Cursor, Cursor->CurrentRecord(), "Name").value_or("-");
  }

  // The names of the view from SetToBegin on, stepping as a dataset does.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Cursor->SetToBegin();
    if (!Cursor->HasCurrentKey()) return names;
    Cursor->ReadCurrentRecord();
    names.push_back(CurrentName());
    for (;;) {
      Cursor->MoveBy(1);
      if (Cursor->AtEnd()) break;
      Cursor->ReadCurrentRecord(1);
      names.push_back(CurrentName());
    }
    return names;
  }
  // The names from SetToEnd back.
  std::vector<std::string> NamesBackwards() {
    std::vector<std::string> names;
    Cursor->SetToEnd();
    if (!Cursor->HasCurrentKey()) return names;
    Cursor->ReadCurrentRecord();
    names.push_back(CurrentName());
    for (;;) {
      Cursor->MoveBy(-1);
      if (Cursor->AtBeginning()) break;
      Cursor->ReadCurrentRecord(2);
      names.push_back(CurrentName());
    }
    return names;
  }
  void AddFive() {
    Add("Dora", 40);
    Add("Anna", 10);
    Add("Emil", 10);
    Add("Carl", 30);
    Add("Bert", std::nullopt);
  }

  std::unique_ptr<TDataCursor> Cursor;
};

}  // namespace

TEST_F(CursorPositionTest, IndexSelectionByNameAndNumber) {
  AddFive();
  EXPECT_EQ(Cursor->IndexNumber(), 0);
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 2);
  EXPECT_TRUE(Cursor->PrimaryKeyIsRecordID());
  EXPECT_TRUE(Cursor->IndexExists("BYAMOUNT"));
  EXPECT_FALSE(Cursor->IndexExists("Other"));

  Cursor->SetIndexName("byname");
  EXPECT_EQ(Cursor->IndexNumber(), 1);
  EXPECT_EQ(Cursor->IndexName(), "ByName");
  EXPECT_TRUE(Cursor->IndexUnique());
  EXPECT_EQ(Cursor->KeySize(), 22);
  EXPECT_EQ(Cursor->BookmarkSize(), 22);
  // The same name in another case keeps everything, the range included.
  Cursor->RangeActive = true;
  Cursor->SetIndexName("BYNAME");
  EXPECT_TRUE(Cursor->RangeActive);
  Cursor->ClearRange();

  try {
    Cursor->SetIndexName("x");
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_INVALIDINDEXNAME);
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()),
              "Invalid secondary index name 'x' specified for the table 'People'");
  }
  EXPECT_EQ(Cursor->IndexNumber(), 1);

  Cursor->SetIndexName("");
  EXPECT_EQ(Cursor->IndexNumber(), 0);
  Cursor->SetIndexNumber(2);
  EXPECT_EQ(Cursor->IndexName(), "ByAmount");
  EXPECT_FALSE(Cursor->IndexUnique());
  EXPECT_EQ(Cursor->KeySize(), 5 + 4);

  Cursor->SetIndexNumber(PhysicalOrderIndex);
  EXPECT_TRUE(Cursor->IsPhysicalOrder());
  EXPECT_EQ(Cursor->BookmarkSize(), 4);
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  // In physical order the current index's own name selects it again.
  Cursor->SetIndexName("ByAmount");
  EXPECT_EQ(Cursor->IndexNumber(), 2);
}

TEST_F(CursorPositionTest, EveryIndexOrderReadsItsSortedKeys) {
  AddFive();
  EXPECT_EQ(Cursor->GetTableRecordCount(), 5);
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Dora", "Anna", "Emil", "Carl", "Bert"}));
  Cursor->SetIndexName("ByName");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Emil"}));
  EXPECT_EQ(NamesBackwards(), (std::vector<std::string>{"Emil", "Dora", "Carl", "Bert", "Anna"}));
  // Nulls first; equal amounts in RecordID order.
  Cursor->SetIndexName("ByAmount");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Anna", "Emil", "Carl", "Dora"}));
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Dora", "Anna", "Emil", "Carl", "Bert"}));
  EXPECT_EQ(NamesBackwards(), (std::vector<std::string>{"Bert", "Carl", "Emil", "Anna", "Dora"}));
}

TEST_F(CursorPositionTest, KeysOfANonUniqueIndexEndInTheRecordID) {
  Cursor->SetIndexName("ByAmount");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  tvtest::PutInteger(*Cursor, record, "Amount", 7);
  TDataCursor::SetRecordID(record, 3);
  EXPECT_EQ(Cursor->BuildKey(record), (std::vector<uint8_t>{1, 0x80, 0, 0, 7, 0x80, 0, 0, 3}));
  tvtest::PutNull(*Cursor, record, "Amount");
  EXPECT_EQ(Cursor->BuildKey(record), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x80, 0, 0, 3}));
}

TEST_F(CursorPositionTest, FreedSlotsAreReusedAndCountsFollow) {
  AddFive();
  tvtest::RawDelete(*Cursor, 3);
  EXPECT_EQ(Cursor->GetTableRecordCount(), 4);
  EXPECT_EQ(Cursor->GetFreeRecordHead(), 3);
  EXPECT_EQ(Add("Fred", 50), 3);
  EXPECT_EQ(Cursor->GetFreeRecordHead(), 6);
  EXPECT_EQ(Add("Gert", 60), 6);
  EXPECT_EQ(Cursor->GetPhysicalRecordCount(), 6);
  Cursor->SetIndexName("ByName");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Fred", "Gert"}));
}

TEST_F(CursorPositionTest, EmptyViewHasNoCurrentRecord) {
  Cursor->SetToBegin();
  EXPECT_TRUE(Cursor->AtBeginning());
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Cursor->GetRecordNumber(), 0);
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 0);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  EXPECT_FALSE(Cursor->SetToRecordNumber(1));
  Cursor->SetToEnd();
  EXPECT_FALSE(Cursor->HasCurrentKey());
}

TEST_F(CursorPositionTest, RecordNumbersAndPositionByNumber) {
  AddFive();
  Cursor->SetIndexName("ByName");
  EXPECT_TRUE(Cursor->SetToRecordNumber(3));
  EXPECT_EQ(CurrentName(), "Carl");
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);
  // Beyond the last record: on the last one, at the end.
  EXPECT_FALSE(Cursor->SetToRecordNumber(10));
  EXPECT_EQ(CurrentName(), "Emil");
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Cursor->GetRecordNumber(), 5);
  // MoveBy past the end stays on the last key with the at-end flag set.
  EXPECT_TRUE(Cursor->SetToRecordNumber(3));
  Cursor->MoveBy(5);
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_FALSE(Cursor->AtBeginning());
  EXPECT_EQ(Cursor->GetRecordNumber(), 5);
  Cursor->MoveBy(-2);
  EXPECT_FALSE(Cursor->AtEnd());
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);
}

TEST_F(CursorPositionTest, BlobBlockCounts) {
  for (auto [bytes, blocks] :
       std::vector<std::pair<int64_t, int32_t>>{{0, 0}, {1, 1}, {494, 1}, {495, 2}, {988, 2}})
    EXPECT_EQ(Cursor->BlobBlockCount(bytes), blocks) << bytes;
}

TEST_F(CursorPositionTest, CheckErrorRaisesForTheTable) {
  EXPECT_EQ(ErrorOf([&] { Cursor->CheckError(0); }), 0);
  EXPECT_EQ(ErrorOf([&] { Cursor->CheckError(DEZIVA_RECNOTFOUND); }), DEZIVA_RECNOTFOUND);
  EXPECT_FALSE(Cursor->TableInTransaction());
}
