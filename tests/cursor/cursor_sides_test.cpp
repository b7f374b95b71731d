// The public cursor operations, run on a local cursor and on a remote one through the loopback
// server: both sides must give the same records, orders, counts and errors.
#include "tests/support/cursor_sides.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/request_codes.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// People(Name string 20, Amount integer); "ByName" unique on Name, "ByAmount" non-unique on Amount.
tvtest::TTableSpec PeopleSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}};
  // The place in this list gives the index number the tests use: ByName is 1 and ByAmount is 2,
  // while 0 is the primary order.
  spec.Secondary = {{"ByName", {"Name"}, true}, {"ByAmount", {"Amount"}, false}};
  return spec;
}

// Each TEST_P below runs once for each side; Sides, from the base class, creates the table and
// hands out the cursor. The helpers that walk the view move Cursor, so a test that needs a certain
// record calls StepTo again afterwards.
class CursorSidesTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override {
    Sides.CreateTable("People", PeopleSpec());
    Cursor = Sides.OpenCursor("People");
    // Three is fewer than the five records of AddFive, so on the remote side a full walk does not
    // fit into one read-ahead and has to cross from one batch to the next.
    Cursor->RemoteReadSize = 3;
  }

  // Builds a whole record buffer in the layout of Cursor, which must be open. InitRecord comes
  // before the field values, so they land on a prepared record. With no amount given, Amount stays
  // as InitRecord left it, which ByAmount then sorts as null. The same buffers also serve as
  // search keys and range bounds.
  std::vector<uint8_t> Record(const std::string& name, std::optional<int32_t> amount) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->InitRecord(record);
    tvtest::PutString(*Cursor, record, "Name", name);
    if (amount) tvtest::PutInteger(*Cursor, record, "Amount", *amount);
    return record;
  }
  void Add(const std::string& name, std::optional<int32_t> amount) {
    std::vector<uint8_t> record = Record(name, amount);
    Cursor->AppendRecord(record);
  }
  // The order of adding differs from both index orders: Dora is record 1, Anna 2, Emil 3, Carl 4
  // and Bert 5. Anna and Emil share the amount 10, which gives a tie, and Bert has no amount,
  // which gives a null.
  void AddFive() {
    Add("Dora", 40);
    Add("Anna", 10);
    Add("Emil", 10);
    Add("Carl", 30);
    Add("Bert", std::nullopt);
  }
  // Decodes with the field layout of Cursor, even for a record read through another cursor, so the
  // text has meaning only for records of People.
  std::string Name(std::span<const uint8_t> record) {
    return tvtest::GetString(*Cursor, record, "Name").value_or("-");
  }
  // The view from the first record on, and from the last back.
  std::vector<std::string> Names(TDataCursor* cursor = nullptr) {
    TDataCursor& c = cursor != nullptr ? *cursor : *Cursor;
    std::vector<std::string> names;
    std::vector<uint8_t> record(c.RecordSize(), 0);
    // SetToBegin stands before the first record, so the first GetNextRecord yields that record. A
    // nonzero result ends the walk, and the cursor stays where it stopped.
    c.SetToBegin();
    while (c.GetNextRecord(record) == 0) names.push_back(Name(record));
    return names;
  }
  std::vector<std::string> NamesBackwards() {
    std::vector<std::string> names;
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(record) == 0) names.push_back(Name(record));
    return names;
  }
  std::string Current() {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    return Cursor->GetCurrentRecord(record, false) == 0 ? Name(record) : "none";
  }
  // The current record into the buffer, then read again with the lock of an edit.
  void Edit(std::vector<uint8_t>& record) {
    // A failed ASSERT leaves only this helper, not the test that called it. Callers end the edit
    // with ModifyRecord or CancelRecord.
    ASSERT_EQ(Cursor->GetCurrentRecord(record, false), 0);
    ASSERT_EQ(Cursor->GetCurrentRecord(record, true), 0);
  }
  // Steps forward until the record of that name is current.
  void StepTo(const std::string& name) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    // Searches from the first record in the order and view set at the time; the early return keeps
    // the found record current.
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0)
      if (Name(record) == name) return;
    ADD_FAILURE() << "no " << name;
  }

  // A test may reset this to close the table. The helpers dereference it, so it must hold an open
  // cursor before they are used again.
  std::unique_ptr<TDataCursor> Cursor;
};

INSTANTIATE_TEST_SUITE_P(Sides, CursorSidesTest, tvtest::BothSides, tvtest::SideName);

}  // namespace

TEST_P(CursorSidesTest, OpenGivesTheTablesFieldsAndIndexes) {
  EXPECT_EQ(Cursor->IsRemote(), Sides.IsRemote());
  EXPECT_EQ(Cursor->FieldCount(), 2);
  EXPECT_EQ(Cursor->FieldDefByName("amount").FieldType, ftInteger);
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 2);
  EXPECT_TRUE(Cursor->PrimaryKeyIsRecordID());
  EXPECT_TRUE(Cursor->IndexExists("BYAMOUNT"));
  EXPECT_EQ(Cursor->IndexNumber(), 0);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  EXPECT_TRUE(Names().empty());
  Cursor->SetIndexName("byname");
  EXPECT_EQ(Cursor->IndexNumber(), 1);
  EXPECT_EQ(Cursor->IndexName(), "ByName");
  // Both sizes follow the order in use: 22 bytes under ByName for a string of 20, but 0 and 4 in
  // physical order.
  EXPECT_EQ(Cursor->KeySize(), 22);
  EXPECT_EQ(Cursor->BookmarkSize(), 22);
  EXPECT_EQ(ErrorOf([&] { Cursor->SetIndexName("Other"); }), DEZIVA_INVALIDINDEXNAME);
  EXPECT_EQ(Cursor->IndexNumber(), 1);
}

TEST_P(CursorSidesTest, EveryIndexOrderReadsForwardAndBackward) {
  AddFive();
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  EXPECT_EQ(Cursor->GetTableRecordCount(), 5);
  // The amounts behind the ByAmount row are Bert null, Anna 10, Emil 10, Carl 30 and Dora 40. Read
  // backwards, the tie must turn round too, with Emil before Anna.
  const struct {
    std::string Index;
    std::vector<std::string> Forward;
  } cases[] = {
      {"", {"Dora", "Anna", "Emil", "Carl", "Bert"}},
      {"ByName", {"Anna", "Bert", "Carl", "Dora", "Emil"}},
      // nulls first, then the RecordID orders equal amounts
      {"ByAmount", {"Bert", "Anna", "Emil", "Carl", "Dora"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    Cursor->SetIndexName(c.Index);
    EXPECT_EQ(Names(), c.Forward);
    EXPECT_EQ(NamesBackwards(), std::vector<std::string>(c.Forward.rbegin(), c.Forward.rend()));
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
  }
}

TEST_P(CursorSidesTest, PhysicalOrderIsChosenByNumber) {
  AddFive();
  Cursor->SetIndexName("ByName");
  StepTo("Carl");
  // Physical order has no key, and its bookmark is a 4-byte number instead of the 22 bytes used
  // under ByName. A bookmark buffer therefore has to be sized after the order is chosen.
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  EXPECT_TRUE(Cursor->IsPhysicalOrder());
  EXPECT_EQ(Cursor->BookmarkSize(), 4);
  EXPECT_EQ(Cursor->KeySize(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Dora", "Anna", "Emil", "Carl", "Bert"}));
  EXPECT_EQ(Cursor->GetRecordCount(), 5);

  // Bookmarks are physical record numbers; records are changed where they stand.
  StepTo("Emil");
  std::vector<uint8_t> bookmark(4, 0);
  Cursor->GetBookmark(bookmark);
  // Emil was the third record added, so the little-endian number in the bookmark is 3.
  EXPECT_EQ(GetLE<int32_t>(bookmark, 0), 3);
  Cursor->SetToBegin();
  EXPECT_TRUE(Cursor->SetToBookmark(bookmark, false));
  EXPECT_EQ(Current(), "Emil");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  Edit(record);
  tvtest::PutString(*Cursor, record, "Name", "Ella");
  Cursor->ModifyRecord(record);
  StepTo("Anna");
  ASSERT_EQ(Cursor->GetCurrentRecord(record, false), 0);
  Cursor->DeleteRecord(record);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Dora", "Ella", "Carl", "Bert"}));

  // Choosing the current order again changes nothing; a named index leaves physical order.
  Cursor->SetIndexNumber(PhysicalOrderIndex);
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  Cursor->SetIndexName("ByName");
  EXPECT_FALSE(Cursor->IsPhysicalOrder());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Carl", "Dora", "Ella"}));
  // Number 2 is ByAmount. Ella kept the amount 10 of Emil, so she stands between Bert with null
  // and Carl with 30.
  Cursor->SetIndexNumber(2);
  EXPECT_EQ(Cursor->IndexName(), "ByAmount");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Ella", "Carl", "Dora"}));
  EXPECT_EQ(ErrorOf([&] { Cursor->SetIndexNumber(3); }), DEZIVA_INVALIDINDEXNAME);
}

TEST_P(CursorSidesTest, ReadingNextAndPriorInTurnWalksRecordByRecord) {
  AddFive();
  Cursor->SetIndexName("ByName");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  Cursor->SetToBegin();
  std::vector<std::string> seen;
  // Three steps forward, one back, three forward. On the remote side the turn comes right after
  // the third record, where a batch of three is used up, so the cursor has to go back to Bert and
  // then on to Carl again.
  for (const bool forward : {true, true, true, false, true, true, true}) {
    const int32_t result = forward ? Cursor->GetNextRecord(record) : Cursor->GetPriorRecord(record);
    seen.push_back(result == 0 ? Name(record) : std::to_string(result));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Anna", "Bert", "Carl", "Bert", "Carl", "Dora", "Emil"}));
  // Past the last record nothing is current, yet the position is kept: one step back yields Emil,
  // not Dora.
  EXPECT_EQ(Cursor->GetNextRecord(record), DEZIVA_EOF);
  EXPECT_TRUE(Cursor->AtEnd());
  EXPECT_EQ(Current(), "none");
  EXPECT_EQ(Cursor->GetPriorRecord(record), 0);
  EXPECT_EQ(Name(record), "Emil");
  // The current record is the one read last, not the last one read ahead.
  Cursor->SetToBegin();
  Cursor->GetNextRecord(record);
  Cursor->GetNextRecord(record);
  EXPECT_EQ(Current(), "Bert");
  EXPECT_EQ(Cursor->GetRecordNumber(), 2);
}

TEST_P(CursorSidesTest, ModifyAndDeleteWorkOnTheRecordRead) {
  AddFive();
  Cursor->SetIndexName("ByName");
  StepTo("Carl");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  Edit(record);
  // Both index keys change at once, from Carl with 30 to Cleo with 5. By name the record keeps its
  // place between Bert and Dora; by amount it moves up to directly behind Bert.
  tvtest::PutString(*Cursor, record, "Name", "Cleo");
  tvtest::PutInteger(*Cursor, record, "Amount", 5);
  Cursor->ModifyRecord(record);
  // The cursor stays on the record it changed, although the key is new.
  EXPECT_EQ(Current(), "Cleo");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Cleo", "Dora", "Emil"}));
  Cursor->SetIndexName("ByAmount");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Cleo", "Anna", "Emil", "Dora"}));

  StepTo("Anna");
  ASSERT_EQ(Cursor->GetCurrentRecord(record, false), 0);
  Cursor->DeleteRecord(record);
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Cleo", "Emil", "Dora"}));

  StepTo("Emil");
  Edit(record);
  Cursor->CancelRecord();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Cleo", "Emil", "Dora"}));
}

TEST_P(CursorSidesTest, ServerErrorsComeBackWithTheirCodes) {
  AddFive();
  // Only the name collides, with the unique ByName; the amount 99 is new, and ByAmount would
  // accept a repeated one anyway.
  std::vector<uint8_t> duplicate = Record("Anna", 99);
  EXPECT_EQ(ErrorOf([&] { Cursor->AppendRecord(duplicate); }), DEZIVA_KEYVIOL);
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  // The failed exchange leaves the cursor usable.
  EXPECT_EQ(Names().size(), 5u);
}

TEST_P(CursorSidesTest, BookmarksRecordNumbersAndFind) {
  AddFive();
  Cursor->SetIndexName("ByName");
  StepTo("Carl");
  std::vector<uint8_t> bookmark(Cursor->BookmarkSize(), 0);
  Cursor->GetBookmark(bookmark);
  EXPECT_EQ(Cursor->GetRecordNumber(), 3);
  Cursor->SetToEnd();
  EXPECT_TRUE(Cursor->SetToBookmark(bookmark, false));
  EXPECT_EQ(Current(), "Carl");

  // Record numbers count places in the current order from 1: Anna, Bert, Carl, then Dora as 4.
  EXPECT_TRUE(Cursor->SetToRecordNumber(4));
  EXPECT_EQ(Current(), "Dora");

  std::vector<uint8_t> out(Cursor->RecordSize(), 0);
  // "Bz" sorts behind Bert and before Carl, so the exact search has to fail, while the nearest one
  // has Carl to land on.
  const std::vector<uint8_t> probe = Record("Bz", std::nullopt);
  EXPECT_FALSE(Cursor->FindKey(false, probe, out, 0, false, 0));
  // The nearest search stands on the next key.
  Cursor->FindKey(false, probe, out, 0, true, 0);
  EXPECT_EQ(Name(out), "Carl");
  EXPECT_EQ(Current(), "Carl");
  const std::vector<uint8_t> exact = Record("Emil", std::nullopt);
  // An empty output span is accepted: the cursor still moves to Emil, but no record is handed
  // back.
  EXPECT_TRUE(Cursor->FindKey(false, exact, {}, 0, false, 0));
  EXPECT_EQ(Current(), "Emil");
}

TEST_P(CursorSidesTest, RangesAndLocate) {
  AddFive();
  Cursor->SetIndexName("ByAmount");
  // Only Amount counts in these bounds, because ByAmount is keyed on it alone. Both ends belong to
  // the range: Anna and Emil with 10 and Carl with 30 are in, Bert with null and Dora with 40 are
  // out.
  const std::vector<uint8_t> low = Record("", 10);
  const std::vector<uint8_t> high = Record("", 30);
  Cursor->SetRange(false, low, 1, high, 1);
  EXPECT_TRUE(Cursor->RangeActive);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Emil", "Carl"}));
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  Cursor->ResetRange();
  EXPECT_FALSE(Cursor->RangeActive);
  EXPECT_EQ(Names().size(), 5u);

  // Locate takes a list of field numbers. The span over this variable is a list of one, so the
  // number needs an object that outlives the calls.
  const int16_t amount = int16_t(Cursor->FieldDefByName("Amount").FieldNumber);
  std::vector<uint8_t> out(Cursor->RecordSize(), 0);
  EXPECT_TRUE(Cursor->Locate(std::span(&amount, 1), out, 0, false, Record("", 30)));
  EXPECT_EQ(Name(out), "Carl");
  EXPECT_FALSE(Cursor->Locate(std::span(&amount, 1), out, 0, false, Record("", 31)));
  EXPECT_EQ(Current(), "Carl");
}

TEST_P(CursorSidesTest, ExpressionAndCallbackFiltersLimitTheView) {
  AddFive();
  Cursor->SetIndexName("ByName");
  TFilter* rich = Cursor->AddExpressionFilter("Amount >= 30");
  EXPECT_EQ(Names().size(), 5u);
  Cursor->ActivateFilter(rich);
  EXPECT_TRUE(Cursor->FilterActive);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carl", "Dora"}));
  EXPECT_EQ(Cursor->GetRecordCount(), 2);
  Cursor->DeactivateFilter(rich);
  EXPECT_EQ(Names().size(), 5u);

  // The callback runs here, on the side that owns the cursor, for every record the server tests.
  int calls = 0;
  // The lambda holds calls by reference, so the counter must live as long as the filter is in use.
  // Dora is not below "D", being the longer text, and drops out.
  TFilter* shortNames = Cursor->AddCallbackFilter([&](std::span<const uint8_t> record, int32_t) {
    ++calls;
    const std::string name = Name(record);
    return name < "D";
  });
  Cursor->ActivateFilter(shortNames);
  // Activation alone already runs the callback, at least once for each of the five records;
  // testing a record again is allowed.
  EXPECT_GE(calls, 5);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Carl"}));
  // Active filters are joined by AND: Carl and Dora pass the expression, Anna, Bert and Carl pass
  // the callback, so only Carl is left.
  Cursor->ActivateFilter(rich);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carl"}));
  Cursor->DropFilter(shortNames);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carl", "Dora"}));
  Cursor->DropFilter(nullptr);
  EXPECT_EQ(Cursor->FilterCount(), 0u);
  EXPECT_EQ(Names().size(), 5u);
  EXPECT_EQ(ErrorOf([&] { Cursor->ActivateFilter(rich); }), DEZIVA_NOSUCHFILTER);
}

TEST_P(CursorSidesTest, TwoCursorsSeeEachOthersChanges) {
  AddFive();
  std::unique_ptr<TDataCursor> other = Sides.OpenCursor("People");
  other->SetIndexName("ByName");
  EXPECT_EQ(Names(other.get()).size(), 5u);
  Add("Fred", 1);
  EXPECT_EQ(Names(other.get()).size(), 6u);
  Cursor->SetIndexName("ByName");
  StepTo("Dora");
  // Takes over the position of Cursor. Both cursors are on ByName by now, and the last walk left
  // this one past its end, so Dora can only come from Cursor.
  other->SetToCursor(*Cursor);
  std::vector<uint8_t> record(other->RecordSize(), 0);
  ASSERT_EQ(other->GetCurrentRecord(record, false), 0);
  EXPECT_EQ(Name(record), "Dora");
}

TEST_P(CursorSidesTest, SemaphoresAndTableLocks) {
  EXPECT_TRUE(Cursor->LockSemaphore(3));
  EXPECT_TRUE(Cursor->UnlockSemaphore(3));
  EXPECT_FALSE(Cursor->LockSemaphore(0));
  Cursor->LockTable();
  Cursor->UnlockTable();
  Cursor->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
  Cursor->Refresh();
  EXPECT_TRUE(Names().empty());
}

TEST_P(CursorSidesTest, IndexChangesKeepTheClientsDescriptorsInStep) {
  AddFive();
  // The old cursor is closed first, because a plain assignment would run OpenCursor while the old
  // one still held the table open. The RemoteReadSize given in SetUp goes with it and is not set
  // again here.
  Cursor.reset();
  Cursor = Sides.OpenCursor("People", true);
  std::vector<int32_t> progress;
  Cursor->SetProgressCallback([&](int32_t percent) { progress.push_back(percent); });
  TIndexDescriptor byBoth;
  byBoth.SetName("ByBoth");
  byBoth.SetFieldNumber(0, uint16_t(Cursor->FieldDefByName("Amount").FieldNumber));
  byBoth.SetFieldNumber(1, uint16_t(Cursor->FieldDefByName("Name").FieldNumber));
  // Uniqueness holds for the pair of fields: Anna and Emil share the amount 10 but differ in name.
  byBoth.SetFlag(index_desc_offset::Unique, 1);
  Cursor->SetIndexName("ByName");
  Cursor->AddSecondaryIndex(byBoth, false);
  // The build reports its progress; a remote one through the server's call-backs.
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 3);
  EXPECT_EQ(Cursor->IndexName(), "ByName");
  Cursor->SetIndexName("ByBoth");
  // The new index goes behind the two existing ones. Its order equals that of ByAmount, since the
  // name also puts Anna before Emil.
  EXPECT_EQ(Cursor->IndexNumber(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Anna", "Emil", "Carl", "Dora"}));
  // A key built here finds its record on the other side.
  std::vector<uint8_t> probe = Record("Emil", 10);
  EXPECT_TRUE(Cursor->FindKey(false, probe, {}, 0, false, 0));
  EXPECT_EQ(Current(), "Emil");

  // ByName was number 1, so the indexes behind it move down: ByAmount from 2 to 1 and ByBoth from
  // 3 to 2. The order in use falls back to the primary, so ByBoth has to be chosen again.
  Cursor->DeleteIndex("byname");
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 2);
  EXPECT_EQ(Cursor->IndexNumber(), 0);
  EXPECT_FALSE(Cursor->IndexExists("ByName"));
  Cursor->SetIndexName("ByBoth");
  EXPECT_EQ(Cursor->IndexNumber(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Anna", "Emil", "Carl", "Dora"}));

  TIndexDescriptor primary;
  primary.SetFieldNumber(0, uint16_t(Cursor->FieldDefByName("Name").FieldNumber));
  Cursor->AddPrimaryIndex(primary, false);
  EXPECT_FALSE(Cursor->PrimaryKeyIsRecordID());
  Cursor->SetIndexName("");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Emil"}));
  if (Cursor->IsRemote()) {
    // The copy kept in step holds what a fresh open reads.
    const std::vector<TIndexDescriptor> kept = Cursor->Remote()->Table().Indexes;
    // The kept list is a copy and not a reference, because closing gives up the table it was taken
    // from.
    Cursor->Close();
    Cursor->Open();
    const std::vector<TIndexDescriptor>& fresh = Cursor->Remote()->Table().Indexes;
    ASSERT_EQ(kept.size(), fresh.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].Bytes, fresh[i].Bytes) << i;
  }
  // The primary index goes as well, so the view returns to RecordID order, which is the order of
  // adding.
  Cursor->DeleteAllIndexes();
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 0);
  EXPECT_TRUE(Cursor->PrimaryKeyIsRecordID());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Dora", "Anna", "Emil", "Carl", "Bert"}));
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteIndex("ByBoth"); }), DEZIVA_INVALIDINDEXNAME);
}

TEST_P(CursorSidesTest, TablesAreCreatedEmptiedRenamedAndDeleted) {
  TDataCursor creator(Sides.Database());
  creator.SetTableName("Rooms");
  creator.Exclusive = true;
  TTableCreateRequest request;
  TFieldDesc number;
  number.Name = "Number";
  number.FieldNumber = 1;
  number.FieldType = ftInteger;
  TFieldDesc label;
  label.Name = "Label";
  label.FieldNumber = 2;
  label.FieldType = ftString;
  label.Size = 12;
  request.Definition.Fields = {number, label};
  request.Definition.IndexPageSize = 1020;  // rounded up to 1024
  // Slot 0 of Indexes belongs to the primary index, so the single secondary index is described in
  // slot 1.
  request.Definition.SecondaryCount = 1;
  request.Definition.Indexes[1].SetName("ByLabel");
  request.Definition.Indexes[1].SetFieldNumber(0, 2);
  request.Description = "rooms to let";
  creator.CreateTable(request);
  EXPECT_EQ(request.Definition.IndexPageSize, 1024u);
  EXPECT_TRUE(Sides.Database().TableExists("Rooms", false, false));
  EXPECT_EQ(ErrorOf([&] { creator.CreateTable(request); }), DEZIVA_TABLEEXISTS);

  std::unique_ptr<TDataCursor> rooms = Sides.OpenCursor("Rooms", true);
  EXPECT_EQ(rooms->FieldCount(), 2);
  EXPECT_EQ(rooms->GetIndexPageSize(), 1024);
  rooms->SetIndexName("ByLabel");
  for (const char* text : {"north", "east"}) {
    std::vector<uint8_t> record(rooms->RecordSize(), 0);
    tvtest::PutString(*rooms, record, "Label", text);
    rooms->AppendRecord(record);
  }
  // Only the number of records is compared, as Name decodes by the layout of People and not of
  // Rooms.
  EXPECT_EQ(Names(rooms.get()).size(), 2u);
  rooms->EmptyTable();
  EXPECT_EQ(rooms->GetRecordCount(), 0);
  EXPECT_EQ(rooms->GetTableRecordCount(), 0);
  EXPECT_TRUE(Names(rooms.get()).empty());
  rooms.reset();

  creator.RenameTable("Suites");
  EXPECT_FALSE(Sides.Database().TableExists("Rooms", false, false));
  EXPECT_TRUE(Sides.Database().TableExists("Suites", false, false));
  // The rename acts on the table, so the cursor is given the new name before the delete.
  creator.SetTableName("Suites");
  creator.DeleteTable();
  EXPECT_FALSE(Sides.Database().TableExists("Suites", false, false));
}

TEST_P(CursorSidesTest, HeaderSizeAndTextParametersOfOpenAndClosedTables) {
  AddFive();
  EXPECT_GT(Cursor->GetTableSize(), 0);
  const TClosedDataHeader open = Cursor->GetDataHeader();
  EXPECT_EQ(DecodeDataHeader(open.Bytes).RecordCount, 5);
  EXPECT_EQ(Cursor->GetTableRecordCount(), 5);
  EXPECT_EQ(Cursor->GetIndexPageSize(), 4096);
  // The engine's default stop words when the table stores none.
  EXPECT_EQ(Cursor->GetStopWords().Count(), 22);
  EXPECT_FALSE(Cursor->GetSpaceChars() == TCharSet{});
  Cursor.reset();

  // This cursor is never opened, so the header comes from the stored table. The counts agree with
  // those above, but the size is 0 where the open table reported more.
  TDataCursor closed(Sides.Database());
  closed.SetTableName("People");
  const TClosedDataHeader header = closed.GetDataHeader();
  EXPECT_EQ(DecodeDataHeader(header.Bytes).RecordCount, 5);
  EXPECT_EQ(DecodeDataHeader(header.Bytes).FieldCount, 2);
  EXPECT_EQ(closed.GetIndexPageSize(), 4096);
  EXPECT_EQ(closed.GetTableSize(), 0);
  closed.SetTableName("Nothing");
  EXPECT_NE(ErrorOf([&] { closed.GetDataHeader(); }), 0);
}

TEST_P(CursorSidesTest, MemoValuesAreWrittenWithTheirRecordAndReadBack) {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Notes", ftBlob, 0, fstMemo}};
  Sides.CreateTable("Flats", spec);
  std::unique_ptr<TDataCursor> flats = Sides.OpenCursor("Flats");
  const int32_t notes = flats->FieldDefByName("Notes").FieldNumber;
  // Returns a view and not a copy, so the string must live until the call using it returns; a
  // temporary in the argument does.
  auto text = [](const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  auto write = [&](std::vector<uint8_t>& record, const std::string& value) {
    // The order open, truncate, put matters: without the truncation a shorter value could keep the
    // tail of the old one, as when the 10 bytes of "new tenant" replace 5000. The blob is still
    // open on return, because the value is written with the record; the caller releases it
    // afterwards through FreeAllBlobs.
    flats->OpenBlob(notes, record, true, false, false, BlobModeReadWrite);
    flats->TruncateBlob(notes, record, false, 0);
    flats->PutBlob(notes, record, false, text(value), 0);
  };
  auto read = [&](std::vector<uint8_t>& record) {
    // OpenBlob returns the length of the value, which sizes the string before GetBlob fills it.
    const uint32_t size = flats->OpenBlob(notes, record, true, false, false, BlobModeRead);
    std::string value(size, '\0');
    flats->GetBlob(notes, record, false, std::span(reinterpret_cast<uint8_t*>(value.data()), size), 0);
    EXPECT_EQ(flats->GetBlobSize(notes, record), size);
    flats->FreeBlob(notes, record);
    return value;
  };
  const std::string longText(5000, 'x');
  for (const std::string& value : {std::string("boiler serviced in May"), longText}) {
    std::vector<uint8_t> record(flats->RecordSize(), 0);
    tvtest::PutString(*flats, record, "Name", value.substr(0, 4));
    write(record, value);
    flats->AppendRecord(record);
    flats->FreeAllBlobs(true);
  }
  std::vector<uint8_t> record(flats->RecordSize(), 0);
  flats->SetToBegin();
  ASSERT_EQ(flats->GetNextRecord(record), 0);
  EXPECT_EQ(read(record), "boiler serviced in May");
  EXPECT_EQ(flats->OpenBlobCount(), 0u);
  ASSERT_EQ(flats->GetNextRecord(record), 0);
  EXPECT_EQ(read(record), longText);

  // An edit replaces the value; the record keeps its other fields.
  ASSERT_EQ(flats->GetCurrentRecord(record, false), 0);
  ASSERT_EQ(flats->GetCurrentRecord(record, true), 0);
  write(record, "new tenant");
  flats->ModifyRecord(record);
  flats->FreeAllBlobs(true);
  // Reads the stored record again, so that the check does not rest on the buffer just written.
  ASSERT_EQ(flats->GetCurrentRecord(record, false), 0);
  EXPECT_EQ(read(record), "new tenant");
  EXPECT_EQ(tvtest::GetString(*flats, record, "Name"), "xxxx");
  // A value read twice is opened once; a read-only open ignores writes.
  const uint32_t size = flats->OpenBlob(notes, record, true, false, false, BlobModeRead);
  EXPECT_EQ(flats->OpenBlob(notes, record, true, false, false, BlobModeRead), size);
  EXPECT_EQ(flats->OpenBlobCount(), 1u);
  flats->PutBlob(notes, record, false, text("ignored"), 0);
  flats->FreeBlob(notes, record);
  flats->FreeBlob(notes, record);
  EXPECT_EQ(flats->OpenBlobCount(), 0u);
  EXPECT_EQ(read(record), "new tenant");
  if (Sides.IsRemote()) {
    // Values travel with the open and with the record; reads and writes stay on the client.
    EXPECT_GT(Sides.Server().CountOf(REQUEST_OPENBLOB), 0u);
    // The four calls of read and the read-only check free their blob one by one, which makes five.
    // The three calls of write leave theirs to FreeAllBlobs, so 8 opens stand against 5 frees; the
    // repeated open and the repeated free add no request.
    EXPECT_EQ(Sides.Server().CountOf(REQUEST_FREEBLOB), Sides.Server().CountOf(REQUEST_OPENBLOB) - 3);
    EXPECT_EQ(Sides.Server().CountOf(REQUEST_GETBLOB) + Sides.Server().CountOf(REQUEST_PUTBLOB), 0u);
  }
}
