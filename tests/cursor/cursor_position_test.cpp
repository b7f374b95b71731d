#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/cursor_sides.h"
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

// On either side, through the public reads: index orders, counts, record numbers, bookmarks.
class CursorPositionTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override {
    Sides.CreateTable("People", PeopleSpec());
    Cursor = Sides.OpenCursor("People");
    Cursor->RemoteReadSize = 2;
  }

  // Answers the new record's physical number.
  int32_t Add(const std::string& name, std::optional<int32_t> amount) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->InitRecord(record);
    tvtest::PutString(*Cursor, record, "Name", name);
    if (amount) tvtest::PutInteger(*Cursor, record, "Amount", *amount);
    Cursor->AppendRecord(record);
    return int32_t(TDataCursor::GetRecordResult(record));
  }
  std::string Name(std::span<const uint8_t> record) {
    return tvtest::GetString(*Cursor, record, "Name").value_or("-");
  }
  std::string CurrentName() {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    return Cursor->GetCurrentRecord(record, false) == 0 ? Name(record) : "none";
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0) names.push_back(Name(record));
    return names;
  }
  std::vector<std::string> NamesBackwards() {
    std::vector<std::string> names;
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(record) == 0) names.push_back(Name(record));
    return names;
  }
  void AddFive() {
    Add("Dora", 40);
    Add("Anna", 10);
    Add("Emil", 10);
    Add("Carl", 30);
    Add("Bert", std::nullopt);
  }
  // Deletes the record of that name.
  void DeleteNamed(const std::string& name) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0) {
      if (Name(record) != name) continue;
      Cursor->DeleteRecord(record);
      return;
    }
    ADD_FAILURE() << "no " << name;
  }

  std::unique_ptr<TDataCursor> Cursor;
};

INSTANTIATE_TEST_SUITE_P(Sides, CursorPositionTest, tvtest::BothSides, tvtest::SideName);

// The local side's stepping and slot chain: MoveBy, the current record buffer, the free records.
class CursorPositionLocalTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    Db.CreateTable("People", PeopleSpec());
    Cursor = Db.OpenCursor("People");
    for (const char* name : {"Dora", "Anna", "Emil", "Carl", "Bert"}) Add(name);
  }
  int32_t Add(const std::string& name) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    tvtest::PutString(*Cursor, record, "Name", name);
    return tvtest::RawAppend(*Cursor, record);
  }
  std::string CurrentName() {
    return tvtest::GetString(*Cursor, Cursor->CurrentRecord(), "Name").value_or("-");
  }
  std::unique_ptr<TDataCursor> Cursor;
};

}  // namespace

TEST_P(CursorPositionTest, IndexSelectionByNameAndNumber) {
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

TEST_P(CursorPositionTest, EveryIndexOrderReadsItsSortedKeys) {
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

TEST_P(CursorPositionTest, KeysOfANonUniqueIndexEndInTheRecordID) {
  Cursor->SetIndexName("ByAmount");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  tvtest::PutInteger(*Cursor, record, "Amount", 7);
  TDataCursor::SetRecordID(record, 3);
  EXPECT_EQ(Cursor->BuildKey(record), (std::vector<uint8_t>{1, 0x80, 0, 0, 7, 0x80, 0, 0, 3}));
  tvtest::PutNull(*Cursor, record, "Amount");
  EXPECT_EQ(Cursor->BuildKey(record), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x80, 0, 0, 3}));
}

TEST_P(CursorPositionTest, FreedSlotsAreReusedAndCountsFollow) {
  AddFive();
  DeleteNamed("Emil");
  EXPECT_EQ(Cursor->GetTableRecordCount(), 4);
  EXPECT_EQ(Add("Fred", 50), 3);
  EXPECT_EQ(Add("Gert", 60), 6);
  EXPECT_EQ(Cursor->GetPhysicalRecordCount(), 6);
  Cursor->SetIndexName("ByName");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Fred", "Gert"}));
}

TEST_P(CursorPositionTest, ThePhysicalViewsCountFollowsEachWriteOfTheCursor) {
  AddFive();
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  const auto change = [&](const std::string& name) {
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0 && Name(record) != name) {
    }
    ASSERT_EQ(Cursor->GetCurrentRecord(record, true), 0) << name;
    tvtest::PutInteger(*Cursor, record, "Amount", 99);
    Cursor->ModifyRecord(record);
  };
  // Each step and the records the view holds after it; the same record changed twice, a freed
  // slot taken again and the view emptied.
  const std::vector<std::pair<std::function<void()>, size_t>> steps = {
      {[&] { change("Carl"); }, 5},       {[&] { change("Carl"); }, 5},
      {[&] { DeleteNamed("Emil"); }, 4},  {[&] { Add("Fred", 50); }, 5},
      {[&] { change("Fred"); }, 5},       {[&] { DeleteNamed("Dora"); }, 4},
      {[&] { DeleteNamed("Fred"); }, 3},  {[&] { Add("Gert", 1); }, 4},
      {[&] { for (const auto& name : Names()) DeleteNamed(name); }, 0},
      {[&] { Add("Hans", 2); }, 1},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    EXPECT_EQ(Cursor->GetRecordCount(), int32_t(steps[i].second)) << "step " << i;
    EXPECT_EQ(Names().size(), steps[i].second) << "step " << i;
  }
}

// A run of steps read in one call gives the records single steps give, in every order and with a
// freed slot, for runs shorter and longer than the view; the cursor then stands on the last one
// read, and a step after the run goes on from there.
TEST_P(CursorPositionTest, ARunOfStepsReadsWhatSingleStepsRead) {
  AddFive();
  Add("Fred", 20);
  DeleteNamed("Emil");
  for (const char* order : {"", "ByName", "ByAmount", "physical"}) {
    if (std::string(order) == "physical")
      Cursor->SetIndexNumber(PhysicalOrderIndex);
    else
      Cursor->SetIndexName(order);
    const std::vector<std::string> expected = Names();
    ASSERT_EQ(expected.size(), 5u);
    for (const size_t run : {size_t(1), size_t(2), size_t(3), size_t(8)}) {
      SCOPED_TRACE(std::string(order) + ", runs of " + std::to_string(run));
      std::vector<std::vector<uint8_t>> rows(run, std::vector<uint8_t>(Cursor->RecordSize(), 0));
      std::vector<std::string> names;
      Cursor->SetToBegin();
      int32_t result = 0;
      while (result == 0) {
        size_t read = 0;
        result = Cursor->GetNextRecords(rows, read);
        EXPECT_TRUE(read == run || result == DEZIVA_EOF);
        for (size_t i = 0; i < read; ++i) names.push_back(Name(rows[i]));
        if (result == 0) {
          EXPECT_EQ(CurrentName(), names.back());
        }
      }
      EXPECT_EQ(names, expected);
      EXPECT_TRUE(Cursor->AtEnd());
      // Two records, then single steps.
      std::vector<std::vector<uint8_t>> two(2, std::vector<uint8_t>(Cursor->RecordSize(), 0));
      Cursor->SetToBegin();
      size_t read = 0;
      EXPECT_EQ(Cursor->GetNextRecords(two, read), 0);
      EXPECT_EQ(read, 2u);
      std::vector<uint8_t> record(Cursor->RecordSize(), 0);
      ASSERT_EQ(Cursor->GetNextRecord(record), 0);
      EXPECT_EQ(Name(record), expected[2]);
    }
  }
}

TEST_P(CursorPositionTest, EmptyViewHasNoCurrentRecord) {
  Cursor->SetToBegin();
  EXPECT_TRUE(Cursor->AtBeginning());
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Cursor->GetRecordNumber(), 0);
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 0);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  EXPECT_FALSE(Cursor->SetToRecordNumber(1));
  Cursor->SetToEnd();
  EXPECT_FALSE(Cursor->HasCurrentKey());
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  EXPECT_EQ(Cursor->GetCurrentRecord(record, false), DEZIVA_NOCURRREC);
}

TEST_P(CursorPositionTest, RecordNumbersAndPositionByNumber) {
  AddFive();
  Cursor->SetIndexName("ByName");
  EXPECT_TRUE(Cursor->SetToRecordNumber(3));
  EXPECT_EQ(CurrentName(), "Carl");
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);
  // Beyond the last record: on the last one, at the end.
  EXPECT_FALSE(Cursor->SetToRecordNumber(10));
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Cursor->GetRecordNumber(), 5);
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  EXPECT_EQ(Cursor->GetPriorRecord(record), 0);
  EXPECT_EQ(Name(record), "Emil");
  EXPECT_TRUE(Cursor->SetToRecordNumber(2));
  EXPECT_EQ(Cursor->GetNextRecord(record), 0);
  EXPECT_EQ(Name(record), "Carl");
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);
}

TEST_P(CursorPositionTest, SetToCursorFollowsAnotherCursorWithinTheView) {
  AddFive();
  auto other = Sides.OpenCursor("People");
  ASSERT_TRUE(other->SetToRecordNumber(3));  // Emil, in RecordID order
  Cursor->SetIndexName("ByName");
  Cursor->SetToCursor(*other);
  EXPECT_EQ(CurrentName(), "Emil");
  EXPECT_EQ(Cursor->GetRecordNumber(), 5);
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  Cursor->SetToBegin();
  Cursor->SetToCursor(*other);
  EXPECT_EQ(CurrentName(), "Emil");
  // Outside this cursor's view: not found.
  Cursor->SetIndexName("ByAmount");
  TFilter* filter = Cursor->AddExpressionFilter("Amount > 20");
  Cursor->ActivateFilter(filter);
  try {
    Cursor->SetToCursor(*other);
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()), "Record not found in the table 'People'");
  }
}

TEST_F(CursorPositionLocalTest, FreedSlotsChainUpForReuse) {
  tvtest::RawDelete(*Cursor, 3);
  EXPECT_EQ(Cursor->GetFreeRecordHead(), 3);
  EXPECT_EQ(Add("Fred"), 3);
  EXPECT_EQ(Cursor->GetFreeRecordHead(), 6);
}

TEST_F(CursorPositionLocalTest, MoveByPastTheEndStaysOnTheLastKey) {
  Cursor->SetIndexName("ByName");
  EXPECT_TRUE(Cursor->SetToRecordNumber(3));
  Cursor->MoveBy(5);
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_FALSE(Cursor->AtBeginning());
  EXPECT_EQ(Cursor->GetRecordNumber(), 5);
  Cursor->ReadCurrentRecord();
  EXPECT_EQ(CurrentName(), "Emil");
  Cursor->MoveBy(-2);
  EXPECT_FALSE(Cursor->AtEnd());
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);
}

TEST_F(CursorPositionLocalTest, BlobBlockCounts) {
  for (auto [bytes, blocks] :
       std::vector<std::pair<int64_t, int32_t>>{{0, 0}, {1, 1}, {494, 1}, {495, 2}, {988, 2}})
    EXPECT_EQ(Cursor->BlobBlockCount(bytes), blocks) << bytes;
}

TEST_F(CursorPositionLocalTest, CheckErrorRaisesForTheTable) {
  EXPECT_EQ(ErrorOf([&] { Cursor->CheckError(0); }), 0);
  EXPECT_EQ(ErrorOf([&] { Cursor->CheckError(DEZIVA_RECNOTFOUND); }), DEZIVA_RECNOTFOUND);
  EXPECT_FALSE(Cursor->TableInTransaction());
}

namespace {

// Amounts only, with a small index page so that an index spans many leaves.
class CursorRangeTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Amount", ftInteger}};
    spec.Secondary = {{"ByAmount", {"Amount"}, false}};
    spec.IndexPageSize = 1024;
    Db.CreateTable("T", spec);
    Cursor = Db.OpenCursor("T");
  }
  int32_t Add(TDataCursor& cursor, int32_t amount) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    tvtest::PutInteger(cursor, record, "Amount", amount);
    return tvtest::RawAppend(cursor, record);
  }
  int32_t Add(int32_t amount) { return Add(*Cursor, amount); }
  // The amount part of a ByAmount key (presence byte and value, no RecordID).
  std::vector<uint8_t> AmountKey(int32_t amount) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    tvtest::PutInteger(*Cursor, record, "Amount", amount);
    std::vector<uint8_t> key = Cursor->BuildKey(record);
    std::fill(key.begin() + 5, key.end(), uint8_t(0));
    return key;
  }
  void SetRange(int32_t low, int32_t high) {
    Cursor->RangeActive = true;
    Cursor->RangeStartKey = AmountKey(low);
    Cursor->RangeEndKey = AmountKey(high);
    Cursor->RangeKeyLength = 5;
    Cursor->RefreshRangeAndFilters();
  }
  std::optional<int32_t> Current() {
    Cursor->ReadCurrentRecord();
    return tvtest::GetInteger(*Cursor, Cursor->CurrentRecord(), "Amount");
  }
  std::vector<int32_t> Amounts() {
    std::vector<int32_t> amounts;
    Cursor->SetToBegin();
    if (!Cursor->HasCurrentKey()) return amounts;
    amounts.push_back(Current().value_or(-1));
    for (;;) {
      Cursor->MoveBy(1);
      if (Cursor->AtEnd()) break;
      amounts.push_back(Current().value_or(-1));
    }
    return amounts;
  }

  std::unique_ptr<TDataCursor> Cursor;
};

}  // namespace

TEST_F(CursorRangeTest, NearestAndExactSeeks) {
  for (int32_t amount : {10, 20, 30}) Add(amount);
  Cursor->SetIndexName("ByAmount");
  // A full ByAmount key for a RecordID beyond every record: nearest lands after equal amounts.
  const auto seekKey = [&](int32_t amount) {
    std::vector<uint8_t> key = AmountKey(amount);
    return key;
  };
  EXPECT_FALSE(Cursor->SeekKey(seekKey(99).data(), true, false));
  EXPECT_EQ(Current(), 30);
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_FALSE(Cursor->SeekKey(seekKey(1).data(), true, false));
  EXPECT_EQ(Current(), 10);
  EXPECT_FALSE(Cursor->AtBeginning());
  EXPECT_FALSE(Cursor->AtEnd());
  EXPECT_FALSE(Cursor->SeekKey(seekKey(15).data(), true, false));
  EXPECT_EQ(Current(), 20);
  // Not nearest and absent: the position stays.
  EXPECT_FALSE(Cursor->SeekKey(seekKey(25).data(), false, false));
  EXPECT_EQ(Current(), 20);
  // An exact key, RecordID included.
  Cursor->SetToRecordNumber(3);
  const std::vector<uint8_t> third = Cursor->BuildKey(Cursor->CurrentRecord());
  Cursor->SetToBegin();
  EXPECT_TRUE(Cursor->SeekKey(third.data(), false, false));
  EXPECT_EQ(Current(), 30);

  // Keep flags: standing before the first record, a seek of the first key still stands there.
  Cursor->SetToBegin();
  const std::vector<uint8_t> first = Cursor->BuildKey(Cursor->CurrentRecord());
  EXPECT_TRUE(Cursor->SeekKey(first.data(), false, true));
  EXPECT_TRUE(Cursor->AtBeginning());
  EXPECT_EQ(Current(), 10);
  Cursor->SetToBegin();
  EXPECT_TRUE(Cursor->SeekKey(third.data(), false, true));
  EXPECT_FALSE(Cursor->AtBeginning());
  EXPECT_EQ(Current(), 30);
}

TEST_F(CursorRangeTest, ARangeLimitsCountsNumbersAndSteps) {
  for (int32_t amount : {40, 20, 10, 30, 20, 50}) Add(amount);
  Cursor->SetIndexName("ByAmount");
  SetRange(20, 40);
  EXPECT_EQ(Cursor->RangeStart, 2);
  EXPECT_EQ(Cursor->RangeEnd, 5);
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  EXPECT_EQ(Amounts(), (std::vector<int32_t>{20, 20, 30, 40}));
  Cursor->GoFirst();
  EXPECT_EQ(Cursor->GetRecordNumber(), 1);
  // Three keys left, five steps: the last key of the range, at its end.
  Cursor->MoveBy(5);
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Current(), 40);
  EXPECT_EQ(Cursor->GetRecordNumber(), 4);
  Cursor->MoveBy(-10);
  EXPECT_TRUE(Cursor->AtBeginning());
  EXPECT_EQ(Current(), 20);
  EXPECT_FALSE(Cursor->SetToRecordNumber(9));
  EXPECT_EQ(Current(), 40);
  EXPECT_TRUE(Cursor->SetToRecordNumber(3));
  EXPECT_EQ(Current(), 30);

  // Seeks outside the range go to its ends.
  EXPECT_FALSE(Cursor->SeekKey(AmountKey(5).data(), true, false));
  EXPECT_EQ(Current(), 20);
  EXPECT_FALSE(Cursor->SeekKey(AmountKey(45).data(), true, false));
  EXPECT_EQ(Current(), 40);
  // Between keys beyond the last one inside: the range's last key, at the end.
  SetRange(20, 35);
  EXPECT_FALSE(Cursor->SeekKey(AmountKey(31).data(), true, false));
  EXPECT_EQ(Current(), 30);
  EXPECT_TRUE(Cursor->AtEnd());

  // No key inside, and a start above the end.
  SetRange(31, 39);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  EXPECT_TRUE(Amounts().empty());
  SetRange(40, 20);
  EXPECT_EQ(Cursor->RangeStart, 0);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  // Another index clears the range.
  Cursor->SetIndexNumber(0);
  EXPECT_FALSE(Cursor->RangeActive);
  EXPECT_EQ(Cursor->GetRecordCount(), 6);
}

TEST_F(CursorRangeTest, ARangeStartBetweenTwoLeavesStartsOnTheNextLeaf) {
  for (int32_t i = 1; i <= 300; ++i) Add(2 * i);
  Cursor->SetIndexName("ByAmount");
  Cursor->GoFirst();
  const TPage& leaf = *Cursor->Tree().Position().CurrentPage;
  const int firstLeafKeys = leaf.GetKeyCount();
  ASSERT_GT(leaf.GetNextPage(), 0u);
  ASSERT_LT(firstLeafKeys, 300);
  // Above the last key of the first leaf, below the first key of the second.
  SetRange(2 * firstLeafKeys + 1, 10000);
  Cursor->GoFirst();
  EXPECT_EQ(Current(), 2 * (firstLeafKeys + 1));
  EXPECT_EQ(Cursor->GetRecordNumber(), 1);
  EXPECT_EQ(Cursor->Position(), firstLeafKeys + 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 300 - firstLeafKeys);
  // And an end just below the first key of the second leaf.
  SetRange(0, 2 * firstLeafKeys + 1);
  EXPECT_EQ(Cursor->GetRecordCount(), firstLeafKeys);
  Cursor->GoLast();
  EXPECT_EQ(Current(), 2 * firstLeafKeys);
  // Numbers across many leaves walk by the branch counts.
  Cursor->ClearRange();
  Cursor->RefreshRangeAndFilters();
  for (int32_t n : {1, 77, 150, 299, 300}) {
    EXPECT_TRUE(Cursor->SetToRecordNumber(n));
    EXPECT_EQ(Current(), 2 * n);
  }
}

TEST_F(CursorRangeTest, PhysicalOrderStepsOverTheLiveRecords) {
  for (int32_t i = 1; i <= 8; ++i) Add(i);
  for (int32_t n : {1, 2, 4, 5, 6, 8}) tvtest::RawDelete(*Cursor, n);
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  EXPECT_EQ(Cursor->GetRecordCount(), 2);
  Cursor->GoFirst();
  EXPECT_EQ(Cursor->PhysicalPosition(), 3);
  Cursor->MoveBy(1);
  EXPECT_EQ(Cursor->PhysicalPosition(), 7);
  EXPECT_FALSE(Cursor->AtEnd());
  Cursor->MoveBy(1);
  EXPECT_EQ(Cursor->PhysicalPosition(), 7);
  EXPECT_TRUE(Cursor->AtEnd());
  Cursor->GoLast();
  EXPECT_EQ(Cursor->PhysicalPosition(), 7);
  Cursor->SetPhysicalPosition(5);
  EXPECT_EQ(Cursor->PhysicalPosition(), 7);
  Cursor->SetPhysicalPosition(-4);
  EXPECT_EQ(Cursor->PhysicalPosition(), 3);
  Cursor->SetPhysicalPosition(100);
  EXPECT_EQ(Cursor->PhysicalPosition(), 7);
  // A record appended by this cursor joins the view.
  EXPECT_EQ(Add(9), 8);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  Cursor->SetToEnd();
  EXPECT_EQ(Cursor->PhysicalPosition(), 8);
  EXPECT_TRUE(Cursor->AtEnd());
}

TEST_F(CursorRangeTest, PhysicalReadAheadBridgesShortGaps) {
  for (int32_t i = 1; i <= 20; ++i) Add(i);
  // Live: 1 2 3 _ _ 6 7 _ _ _ 11 ...; with limit 8 gaps of up to 2 records are bridged.
  for (int32_t n : {4, 5, 8, 9, 10}) tvtest::RawDelete(*Cursor, n);
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  Cursor->GoFirst();
  EXPECT_EQ(Cursor->ReadAheadCount(8, 1), 7);
  EXPECT_EQ(Cursor->ReadAheadCount(2, 1), 2);
  EXPECT_EQ(Cursor->ReadAheadCount(1, 1), 1);
  Cursor->GoLast();
  EXPECT_EQ(Cursor->ReadAheadCount(8, 1), 1);
  EXPECT_EQ(Cursor->ReadAheadCount(8, 2), 8);
  // Index order: consecutive record numbers on the current leaf.
  Cursor->SetIndexNumber(0);
  Cursor->GoFirst();
  EXPECT_EQ(Cursor->ReadAheadCount(8, 1), 3);
}

TEST_F(CursorRangeTest, MoveByResynchronisesWhenItsLeafWasEmptied) {
  for (int32_t i = 1; i <= 300; ++i) Add(i);
  auto other = Db.OpenCursor("T");
  Cursor->SetIndexName("ByAmount");
  ASSERT_TRUE(Cursor->SetToRecordNumber(5));
  // The other cursor deletes the first 100 records: the cursor's leaf copy is stale, its page freed.
  for (int32_t n = 1; n <= 100; ++n) tvtest::RawDelete(*other, n);
  // The key it stood on is gone: one step on is the nearest key after it (101), none skipped.
  Cursor->MoveBy(1);
  EXPECT_EQ(Current(), 101);
  EXPECT_EQ(Cursor->GetRecordNumber(), 1);
  Cursor->MoveBy(1);
  EXPECT_EQ(Current(), 102);
  Cursor->MoveBy(-1);
  EXPECT_EQ(Current(), 101);
}

// Steps over many leaves while another cursor of the table adds and deletes keys between them,
// near the cursor's key (on the leaf it stands on) or nowhere: each step lands on the next key as
// the table holds it then, whether the leaf copy it stepped from was still current or not.
TEST_F(CursorRangeTest, StepsSeeTheChangesAnotherCursorMadeBetweenThem) {
  std::mt19937 random(16);
  std::map<int32_t, int32_t> live;  // amount (each once) -> physical number
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t amount = int32_t(random() % 4000);
    if (!live.count(amount)) live[amount] = Add(amount);
  }
  auto other = Db.OpenCursor("T");
  Cursor->SetIndexName("ByAmount");
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    if (forward) {
      Cursor->SetToBegin();
    } else {
      Cursor->SetToEnd();
    }
    int32_t at = Current().value_or(-1);
    ASSERT_EQ(at, forward ? live.begin()->first : live.rbegin()->first);
    for (int step = 0; step < 2000; ++step) {
      const int change = int(random() % 8);
      const int32_t near = forward ? at + 1 + int32_t(random() % 6) : at - 1 - int32_t(random() % 6);
      if (change == 0 && !live.count(near)) {
        live[near] = Add(*other, near);
      } else if (change == 1) {
        const auto next = forward ? live.upper_bound(at) : live.lower_bound(at);
        if (forward ? next != live.end() : next != live.begin()) {
          const auto victim = forward ? next : std::prev(next);
          tvtest::RawDelete(*other, victim->second);
          live.erase(victim);
        }
      } else if (change == 2 && live.size() > 1 && live.count(at)) {
        tvtest::RawDelete(*other, live[at]);
        live.erase(at);
      }
      Cursor->MoveBy(forward ? 1 : -1);
      const auto expected = forward ? live.upper_bound(at) : live.lower_bound(at);
      if (forward ? expected == live.end() : expected == live.begin()) {
        EXPECT_TRUE(forward ? Cursor->AtEnd() : Cursor->AtBeginning()) << "after " << at;
        break;
      }
      const int32_t want = forward ? expected->first : std::prev(expected)->first;
      ASSERT_EQ(Current(), want) << "step " << step << " from " << at;
      at = want;
    }
  }
}

TEST_F(CursorRangeTest, SetToCursorFollowsAnotherCursorWithinTheView) {
  for (int32_t amount : {10, 20, 30}) Add(amount);
  auto other = Db.OpenCursor("T");
  other->SetToRecordNumber(2);
  other->ReadCurrentRecord();
  Cursor->SetIndexName("ByAmount");
  Cursor->SetToCursor(*other);
  EXPECT_EQ(Current(), 20);
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  Cursor->GoFirst();
  Cursor->SetToCursor(*other);
  EXPECT_EQ(Cursor->PhysicalPosition(), 2);
  // Outside this cursor's range: not found.
  Cursor->SetIndexName("ByAmount");
  SetRange(25, 40);
  try {
    Cursor->SetToCursor(*other);
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()), "Record not found in the table 'T'");
  }
}

TEST_F(CursorRangeTest, ACursorBeforeTheFirstRecordStaysThereAfterAChange) {
  for (int32_t amount : {10, 20, 30}) Add(amount);
  auto other = Db.OpenCursor("T");
  Cursor->SetIndexName("ByAmount");
  Cursor->SetToBegin();
  Add(*other, 50);
  Cursor->SyncWithTable();
  EXPECT_TRUE(Cursor->AtBeginning());
  EXPECT_EQ(Current(), 10);
  Cursor->SetToEnd();
  Add(*other, 5);
  Cursor->SyncWithTable();
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Current(), 50);
  // A new first record: the cursor stands on its record, the new one before it.
  Cursor->SetToBegin();
  Add(*other, 1);
  Cursor->SyncWithTable();
  EXPECT_FALSE(Cursor->AtBeginning());
  EXPECT_EQ(Current(), 5);
  Cursor->MoveBy(-1);
  EXPECT_EQ(Current(), 1);
}

namespace {

// The view as a sorted model: (amount, RecordID) pairs of live records.
struct TModelKey {
  int32_t Amount;
  int32_t RecordID;
  auto operator<=>(const TModelKey&) const = default;
};

}  // namespace

// Random ranges over a tree of many leaves with duplicate amounts and freed slots: counts, ends,
// record numbers, steps and nearest seeks agree with a sorted model.
TEST_F(CursorRangeTest, PositioningAgreesWithASortedModel) {
  std::mt19937 random(8);
  std::vector<TModelKey> model;
  std::vector<std::pair<int32_t, TModelKey>> live;  // physical number, key
  for (int i = 0; i < 700; ++i) {
    const int32_t amount = int32_t(random() % 150);
    const int32_t number = Add(amount);
    live.push_back({number, {amount, int32_t(i + 1)}});
  }
  for (int i = 0; i < 150; ++i) {
    const size_t victim = random() % live.size();
    tvtest::RawDelete(*Cursor, live[victim].first);
    live.erase(live.begin() + ptrdiff_t(victim));
  }
  for (const auto& entry : live) model.push_back(entry.second);
  std::sort(model.begin(), model.end());
  Cursor->SetIndexName("ByAmount");

  const auto amountAt = [&](int32_t n) {
    return n >= 1 && size_t(n) <= model.size() ? model[size_t(n - 1)].Amount : -1;
  };
  for (int trial = 0; trial < 120; ++trial) {
    int32_t low = int32_t(random() % 160) - 5, high = int32_t(random() % 160) - 5;
    const bool ranged = trial % 4 != 0;
    if (ranged) {
      SetRange(low, high);
    } else {
      low = INT32_MIN;
      high = INT32_MAX;
      Cursor->ClearRange();
      Cursor->RefreshRangeAndFilters();
    }
    const auto first = std::lower_bound(model.begin(), model.end(), TModelKey{low, INT32_MIN});
    const auto last = std::upper_bound(model.begin(), model.end(), TModelKey{high, INT32_MAX});
    const int32_t count = low > high ? 0 : int32_t(std::max<ptrdiff_t>(last - first, 0));
    const int32_t offset = int32_t(first - model.begin());
    ASSERT_EQ(Cursor->GetRecordCount(), count) << low << ".." << high;
    Cursor->GoFirst();
    if (count == 0) {
      EXPECT_FALSE(Cursor->HasCurrentKey());
      continue;
    }
    EXPECT_EQ(Current(), amountAt(offset + 1));
    Cursor->GoLast();
    EXPECT_EQ(Current(), amountAt(offset + count));
    const int32_t n = int32_t(random() % uint32_t(count)) + 1;
    ASSERT_TRUE(Cursor->SetToRecordNumber(n));
    EXPECT_EQ(Current(), amountAt(offset + n));
    const int32_t step = int32_t(random() % 41) - 20;
    Cursor->MoveBy(step);
    const int32_t expected = std::clamp(n + step, 1, count);
    EXPECT_EQ(Cursor->GetRecordNumber(), expected) << "from " << n << " by " << step;
    EXPECT_EQ(Current(), amountAt(offset + expected));
    EXPECT_EQ(Cursor->AtEnd(), step != 0 && n + step > count);
    EXPECT_EQ(Cursor->AtBeginning(), step != 0 && n + step < 1);
    // A nearest seek: the first key at or above, within the range (its last key past the end).
    const int32_t target = int32_t(random() % 160) - 5;
    Cursor->SeekKey(AmountKey(target).data(), true, false);
    const int32_t clampedTarget = std::clamp(target, low, high);
    const auto at = std::lower_bound(model.begin() + offset, model.begin() + offset + count,
                                     TModelKey{clampedTarget, INT32_MIN});
    const int32_t want = at == model.begin() + offset + count ? amountAt(offset + count) : at->Amount;
    EXPECT_EQ(Current(), want) << "seek " << target << " in " << low << ".." << high;
  }
}

TEST_F(CursorRangeTest, AnEmptyViewThatGainsRecordsStandsBeforeTheFirst) {
  auto other = Db.OpenCursor("T");
  Cursor->SetIndexName("ByAmount");
  Cursor->SetToBegin();
  ASSERT_FALSE(Cursor->HasCurrentKey());
  Add(*other, 20);
  Cursor->SyncWithTable();
  EXPECT_TRUE(Cursor->AtBeginning());
  EXPECT_FALSE(Cursor->AtEnd());
  EXPECT_EQ(Current(), 20);
}

TEST_F(CursorPositionLocalTest, ReadingTheCurrentRecordComputesItsComputedFields) {
  std::vector<TFieldDesc> list = {Cursor->FieldDefByNumber(1), Cursor->FieldDefByNumber(2),
                                  Cursor->FieldDefByNumber(1)};
  list[2].Name = "Echo";
  list[2].FieldNumber = 3;
  list[2].Computed = true;
  Cursor->SetFieldDefinitions(list);
  Cursor->CurrentRecord().assign(Cursor->RecordSize(), 0);
  TExpToken echo;
  echo.Kind = nkColumn;
  echo.FieldNumber = 1;
  echo.DataType = ftString;
  echo.SetValueSize(21);
  Cursor->SetComputedExpression(3, &echo);
  Cursor->SetIndexName("ByName");
  ASSERT_TRUE(Cursor->SetToRecordNumber(2));
  EXPECT_EQ(tvtest::GetString(*Cursor, Cursor->CurrentRecord(), "Echo"), "Bert");
  Cursor->ReadPhysicalRecord(4);
  EXPECT_EQ(tvtest::GetString(*Cursor, Cursor->CurrentRecord(), "Echo"), "Carl");
}

// The filter state as the filters will set it: the view is the keys whose records are in the
// bitmap, reached through the tree or through the filtered key list.
TEST_F(CursorRangeTest, AFilterLimitsTheViewWithOrWithoutItsKeyList) {
  for (int32_t amount = 10; amount <= 100; amount += 10) Add(amount);
  auto other = Db.OpenCursor("T");
  Cursor->SetIndexName("ByAmount");
  Cursor->FilterBitmap.SetSize(10);
  for (int32_t n : {2, 3, 7}) Cursor->FilterBitmap.SetBit(n);
  Cursor->FilteredCount = 3;
  Cursor->FilterActive = true;
  Cursor->RefreshRangeAndFilters();
  ASSERT_EQ(Cursor->GetRecordCount(), 3);
  std::vector<std::vector<uint8_t>> keys;
  for (int32_t n : {2, 3, 7}) {
    Cursor->ReadPhysicalRecord(n);
    keys.push_back(Cursor->BuildKey(Cursor->CurrentRecord()));
  }

  for (const bool withList : {false, true}) {
    SCOPED_TRACE(withList ? "key list" : "bitmap");
    if (withList) {
      Cursor->KeyList() = keys;
      Cursor->FilterKeyListIndex = Cursor->IndexNumber();
    }
    Cursor->GoFirst();
    EXPECT_EQ(Current(), 20);
    Cursor->MoveBy(1);
    EXPECT_EQ(Current(), 30);
    Cursor->MoveBy(1);
    EXPECT_EQ(Current(), 70);
    // Rejected records keep their numbers.
    EXPECT_EQ(Cursor->GetRecordNumber(), 7);
    Cursor->MoveBy(1);
    EXPECT_EQ(Current(), 70);
    EXPECT_TRUE(Cursor->AtEnd());
    Cursor->GoLast();
    EXPECT_EQ(Current(), 70);
    Cursor->MoveBy(-5);
    EXPECT_EQ(Current(), 20);
    EXPECT_TRUE(Cursor->AtBeginning());

    // Ordinal 4 is rejected: the next accepted record, numbered above 4.
    Cursor->PositionByNumber(4);
    EXPECT_EQ(Current(), 70);
    EXPECT_EQ(Cursor->GetRecordNumber(), 7);
    EXPECT_FALSE(Cursor->SetToRecordNumber(9));
    EXPECT_EQ(Current(), 70);
    EXPECT_TRUE(Cursor->SetToRecordNumber(3));
    EXPECT_EQ(Current(), 30);

    EXPECT_FALSE(Cursor->SeekKey(AmountKey(45).data(), true, false));
    EXPECT_EQ(Current(), 70);
    EXPECT_FALSE(Cursor->SeekKey(AmountKey(80).data(), true, false));
    EXPECT_EQ(Current(), 70);
    EXPECT_TRUE(Cursor->AtEnd());
    EXPECT_TRUE(Cursor->SeekKey(keys[1].data(), false, false));
    EXPECT_EQ(Current(), 30);
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->AtBeginning());
    EXPECT_EQ(Current(), 20);

    // A record the filter rejects cannot be reached from another cursor.
    ASSERT_TRUE(other->SetToRecordNumber(4));
    other->ReadCurrentRecord();
    EXPECT_EQ(ErrorOf([&] { Cursor->SetToCursor(*other); }), DEZIVA_RECNOTFOUND);
    ASSERT_TRUE(other->SetToRecordNumber(3));
    other->ReadCurrentRecord();
    Cursor->SetToCursor(*other);
    EXPECT_EQ(Current(), 30);
    EXPECT_EQ(Cursor->FilterKeyListIndex, withList ? Cursor->IndexNumber() : NoIndexChosen);
  }
  // A list that no longer matches the index is dropped for the tree's route.
  tvtest::RawDelete(*other, 3);
  Cursor->FilterBitmap.ClearBit(3);
  Cursor->GoFirst();
  Cursor->MoveBy(1);
  EXPECT_EQ(Current(), 70);
  EXPECT_EQ(Cursor->FilterKeyListIndex, NoIndexChosen);
}

namespace {

// Records whose index order scatters them over the data file: a scan by ByAmount meets the
// blocks of the file in no order. The data cache holds about two thirds of the file's blocks.
class CursorLeafReadAheadTest : public testing::Test {
 protected:
  static constexpr int32_t Records = 6000;
  static deziva::TEngineSettings Settings() {
    deziva::TEngineSettings settings;
    settings.MaxTableDataBufferSize = 128 * 1024;
    return settings;
  }
  static int32_t AmountOf(int32_t i) { return int32_t(int64_t(i) * 7919 % Records); }
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Amount", ftInteger}};
    spec.Secondary = {{"ByAmount", {"Amount"}, false}};
    Db.CreateTable("T", spec);
    auto filler = Db.OpenCursor("T", true);
    std::vector<uint8_t> record(filler->RecordSize(), 0);
    for (int32_t i = 0; i < Records; ++i) {
      filler->InitRecord(record);
      tvtest::PutInteger(*filler, record, "Amount", AmountOf(i));
      filler->AppendRecord(record);
    }
  }
  // The amounts met by a scan of the cursor from an empty data cache, and the data file's
  // system reads and misses during it.
  struct TScan {
    std::vector<int32_t> Amounts;
    int64_t ReadCalls = 0;
    int64_t Misses = 0;
    int64_t BytesRead = 0;
  };
  static TScan Scan(TDataCursor& cursor, int32_t steps = Records, bool forward = true) {
    cursor.DataFile().FlushBuffers(false);
    cursor.DataFile().FreeAllBuffers();
    const TCacheStatistics before = cursor.DataFile().Statistics();
    TScan scan;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    if (forward) {
      cursor.SetToBegin();
    } else {
      cursor.SetToEnd();
    }
    while (int32_t(scan.Amounts.size()) < steps &&
           (forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record)) == 0)
      scan.Amounts.push_back(tvtest::GetInteger(cursor, record, "Amount").value_or(-1));
    if (!forward) std::reverse(scan.Amounts.begin(), scan.Amounts.end());
    scan.ReadCalls = cursor.DataFile().Statistics().ReadCalls - before.ReadCalls;
    scan.Misses = cursor.DataFile().Statistics().Reads - before.Reads;
    scan.BytesRead = cursor.DataFile().Statistics().BytesRead - before.BytesRead;
    return scan;
  }
  static std::vector<int32_t> Ascending(int32_t from, int32_t to) {
    std::vector<int32_t> amounts;
    for (int32_t a = from; a <= to; ++a) amounts.push_back(a);
    return amounts;
  }

  tvtest::TCursorDatabase Db{Settings()};
};

}  // namespace

TEST_F(CursorLeafReadAheadTest, OnlyASharedLaxScanReadsTheLeafsRecordsAheadUnderOneMissesLock) {
  enum class TUse { SharedLax, SharedStrict, Exclusive, InTransaction };
  for (const TUse use : {TUse::SharedLax, TUse::SharedStrict, TUse::Exclusive, TUse::InTransaction}) {
    SCOPED_TRACE(int(use));
    Db.Session().SetStrictChangeDetection(use == TUse::SharedStrict);
    auto cursor = Db.OpenCursor("T", use == TUse::Exclusive);
    cursor->SetIndexName("ByAmount");
    if (use == TUse::InTransaction) Db.Database().StartTransaction({"T"});
    const TScan scan = Scan(*cursor);
    if (use == TUse::InTransaction) Db.Database().Commit(false, true);
    EXPECT_EQ(scan.Amounts, Ascending(0, Records - 1));
    if (use == TUse::SharedLax) {
      // Each miss took the lock and checked the header once for several blocks.
      EXPECT_LT(scan.Misses * 3, scan.ReadCalls);
    } else {
      // No miss needs more than its own read: nothing is read ahead.
      EXPECT_EQ(scan.Misses, scan.ReadCalls);
    }
  }
}

// A walk whose records follow each other in the file (record order, or the RecordID index of
// records appended in turn) reads every block once and keeps its records in the block store: no
// buffer object is made for a record that is only read.
TEST_F(CursorLeafReadAheadTest, AWalkInFileOrderReadsEachBlockOnceInRunsAndMakesNoRecordBuffers) {
  auto cursor = Db.OpenCursor("T");
  std::vector<int32_t> amounts;
  for (int32_t i = 0; i < Records; ++i) amounts.push_back(AmountOf(i));
  const int64_t fileBytes = int64_t(Records) * cursor->DataFile().BufferSize();
  const int64_t blocks =
      (Records + cursor->DataFile().Store().PerBlock() - 1) / cursor->DataFile().Store().PerBlock();
  for (const uint8_t index : {PhysicalOrderIndex, uint8_t(0)}) {
    cursor->SetIndexNumber(index);
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(index) << (forward ? " forward" : " backward"));
      const TScan scan = Scan(*cursor, Records, forward);
      EXPECT_EQ(scan.Amounts, amounts);
      EXPECT_EQ(scan.BytesRead, fileBytes);
      // In record order a miss reads its run's blocks in one call; in index order the leaf's read
      // ahead takes them a block at a time.
      if (index == PhysicalOrderIndex) {
        EXPECT_LT(scan.ReadCalls * 2, blocks);
      }
      EXPECT_EQ(cursor->DataFile().CachedCount(), 0u);
    }
  }
}

TEST_F(CursorLeafReadAheadTest, ReadingAheadGrowsWithARunOfStepsAndStopsAtTheRangesEnd) {
  auto cursor = Db.OpenCursor("T");
  cursor->SetIndexName("ByAmount");
  // A seek and a step read nothing they do not use; the steps after read more and more ahead.
  const TScan one = Scan(*cursor, 1);
  EXPECT_EQ(one.Amounts, Ascending(0, 0));
  EXPECT_EQ(one.Misses, one.ReadCalls);
  // (Three records in three blocks: the second step's miss reads the third record's block.)
  const TScan few = Scan(*cursor, 3);
  EXPECT_EQ(few.Amounts, Ascending(0, 2));
  EXPECT_EQ(few.ReadCalls, 3);
  EXPECT_EQ(few.Misses, 2);
  // A range: every block read holds a record of the range, each read once.
  std::vector<uint8_t> low(cursor->RecordSize(), 0), high(cursor->RecordSize(), 0);
  tvtest::PutInteger(*cursor, low, "Amount", 3000);
  tvtest::PutInteger(*cursor, high, "Amount", 3019);
  cursor->SetRange(false, low, 1, high, 1);
  std::set<int32_t> blocks;
  const int32_t perBlock = 4096 / int32_t(cursor->DataFile().BufferSize());
  for (int32_t i = 0; i < Records; ++i)
    if (AmountOf(i) >= 3000 && AmountOf(i) <= 3019) blocks.insert(i / perBlock);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    const TScan range = Scan(*cursor, Records, forward);
    EXPECT_EQ(range.Amounts, Ascending(3000, 3019));
    EXPECT_EQ(range.ReadCalls, int64_t(blocks.size()));
    EXPECT_LT(range.Misses, range.ReadCalls);
  }
}

// A step whose leaf misses keeps that miss's read lock for its record: the lock still ends with
// the step, so a writer of another session (which waits for no lock) gets in after every step.
TEST(CursorStepLocks, AStepEndsTheReadLockItsMissedLeafTookForTheRecord) {
  deziva::TEngineSettings settings;
  settings.MaxTableIndexBufferSize = 16 * 1024;
  settings.MaxTableDataBufferSize = 16 * 1024;
  tvtest::TCursorDatabase db{settings};
  tvtest::TTableSpec spec;
  spec.Fields = {{"Amount", ftInteger}};
  spec.Secondary = {{"ByAmount", {"Amount"}, false}};
  spec.IndexPageSize = 1024;
  db.CreateTable("T", spec);
  {
    auto filler = db.OpenCursor("T", true);
    std::vector<uint8_t> record(filler->RecordSize(), 0);
    for (int32_t i = 0; i < 3000; ++i) {
      filler->InitRecord(record);
      tvtest::PutInteger(*filler, record, "Amount", int32_t(int64_t(i) * 7919 % 3000));
      filler->AppendRecord(record);
    }
  }
  auto reader = db.OpenCursor("T");
  reader->SetIndexName("ByAmount");
  auto session = db.NewSession();
  auto writer = db.OpenCursor("T", false, &db.OpenDatabase(*session));
  const TDataTableLocks& slot = db.Database().Locks()->GetSlot("T");
  reader->IndexFile().FreeAllBuffers();
  reader->DataFile().FreeAllBuffers();
  const int64_t leafMisses = reader->IndexFile().Statistics().Reads;
  std::vector<uint8_t> record(reader->RecordSize(), 0);
  std::vector<int32_t> amounts;
  reader->SetToBegin();
  while (reader->GetNextRecord(record) == 0) {
    ASSERT_EQ(slot.State(), 0) << "after step " << amounts.size();
    amounts.push_back(tvtest::GetInteger(*reader, record, "Amount").value_or(-1));
    if (amounts.size() % 500 == 0) {
      std::vector<uint8_t> added(writer->RecordSize(), 0);
      writer->InitRecord(added);
      tvtest::PutInteger(*writer, added, "Amount", 5000 + int32_t(amounts.size()));
      writer->AppendRecord(added);
    }
  }
  EXPECT_EQ(slot.State(), 0);
  EXPECT_GT(reader->IndexFile().Statistics().Reads - leafMisses, 40);
  // Every record in order, the ones added during the scan at the end.
  EXPECT_EQ(amounts.size(), 3000u + 6u);
  EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));
}
