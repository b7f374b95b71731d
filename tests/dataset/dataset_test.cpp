// The dataset state machine, its record-buffer ring, editing, bookmarks and events, on the
// in-memory test dataset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/db_error.h"
#include "tests/dataset/mem_dataset.h"

namespace tvtest {
namespace {

// A link that records what it hears, as a grid would.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;
  int Scrolled = 0;

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    // Distances add up with their sign, so a test can check the total over several moves.
    Scrolled += distance;
    Log.push_back("scrolled " + std::to_string(distance));
  }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
  void RecordChanged(TField* field) override {
    Log.push_back(field ? "field " + field->FieldName() : "record");
  }
};

class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name matters: dataset errors begin with it, and the tests compare whole messages.
    Tenants.SetName("Tenants");
    // The required id makes a post fail until it is filled in, so tests that insert a record set
    // it first.
    Tenants.AddColumn("TenantId", TFieldType::ftInteger, 0, true);
    Tenants.AddColumn("Name", TFieldType::ftString, 30);
    Tenants.AddColumn("PropertyId", TFieldType::ftInteger);
  }
  void Fill(int count) {
    // PropertyId runs 1, 2, 3 and starts over, so with six rows the value 1 belongs to ids 1 and
    // 4.
    for (int i = 1; i <= count; ++i) Tenants.AddRow({i, "Tenant " + std::to_string(i), (i - 1) % 3 + 1});
  }
  // The ids the grid window shows, read row by row as a grid paints them.
  std::vector<int> WindowIds(TDataLink& link) {
    std::vector<int> ids;
    // Field values follow the link's active row, so the loop moves that row and must put it back,
    // or the dataset would go on reading from the last row painted.
    int active = link.ActiveRecord();
    for (int row = 0; row < link.RecordCount(); ++row) {
      link.SetActiveRecord(row);
      ids.push_back(Tenants.FieldByName("TenantId").AsInteger());
    }
    link.SetActiveRecord(active);
    return ids;
  }
  // An empty dataset or a null id reads as 0, which Fill does not use as an id.
  int Id() { return Tenants.FieldByName("TenantId").AsInteger(); }

  TMemDataSet Tenants;
};

TEST_F(DataSetTest, OpenCreatesFieldsFromTheDefinitionsAndCloseFreesThem) {
  Fill(3);
  EXPECT_EQ(Tenants.State(), TDataSetState::dsInactive);
  Tenants.Open();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  ASSERT_EQ(Tenants.Fields().Count(), 3);
  EXPECT_EQ(Tenants.Fields()[1]->FieldName(), "Name");
  EXPECT_EQ(Tenants.Fields()[1]->FieldNo(), 2);
  EXPECT_TRUE(Tenants.Fields()[0]->Required());
  EXPECT_EQ(Tenants.FieldDefs().Count(), 3);
  EXPECT_TRUE(Tenants.Bof());
  EXPECT_FALSE(Tenants.Eof());
  EXPECT_EQ(Id(), 1);
  Tenants.Close();
  // Fields made by Open are gone after Close, so a field pointer or a handler set on such a field
  // does not last beyond it.
  EXPECT_EQ(Tenants.Fields().Count(), 0);
}

TEST_F(DataSetTest, OpeningWaitsForTheEndOfLoading) {
  Fill(1);
  Tenants.BeginLoading();
  // Open is only remembered while loading; Loaded then carries it out.
  Tenants.Open();
  EXPECT_FALSE(Tenants.Active());
  Tenants.Loaded();
  EXPECT_TRUE(Tenants.Active());
}

TEST_F(DataSetTest, AnEmptyDatasetIsAtBothEnds) {
  Tenants.Open();
  EXPECT_TRUE(Tenants.IsEmpty());
  EXPECT_TRUE(Tenants.Bof());
  EXPECT_TRUE(Tenants.Eof());
  EXPECT_TRUE(Tenants.FieldByName("Name").IsNull());
  EXPECT_EQ(Tenants.FieldByName("TenantId").AsInteger(), 0);
}

TEST_F(DataSetTest, WalksForwardAndBackward) {
  Fill(5);
  Tenants.Open();
  std::vector<int> forward;
  // Eof turns true when Next finds no further record, not on reaching the last one, so the loop
  // still collects 5. Bof works the same way with Prior below.
  while (!Tenants.Eof()) {
    forward.push_back(Id());
    Tenants.Next();
  }
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3, 4, 5}));
  Tenants.Last();
  EXPECT_TRUE(Tenants.Eof());
  std::vector<int> backward;
  while (!Tenants.Bof()) {
    backward.push_back(Id());
    Tenants.Prior();
  }
  EXPECT_EQ(backward, (std::vector<int>{5, 4, 3, 2, 1}));
  // The result is the number of steps really taken: from record 1 only 4 of the 10 are possible.
  EXPECT_EQ(Tenants.MoveBy(10), 4);
  EXPECT_EQ(Id(), 5);
  // From record 5 this lands on 3, and the sign shows the direction.
  EXPECT_EQ(Tenants.MoveBy(-2), -2);
  EXPECT_EQ(Tenants.RecNo(), 3);
  EXPECT_EQ(Tenants.RecordCount(), 5);
}

TEST_F(DataSetTest, AGridWindowScrollsOverALongerDataset) {
  Fill(20);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  // The window has five rows, so rows 0 to 4 can be active.
  grid.SetBufferCount(5);
  Tenants.Open();
  EXPECT_TRUE(grid.Active());
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{1, 2, 3, 4, 5}));

  // Moving inside the window reads nothing and does not scroll it.
  int reads = Tenants.GetRecordCalls();
  Tenants.MoveBy(4);
  EXPECT_EQ(Tenants.GetRecordCalls(), reads);
  // Id 5 now sits in the bottom row, so the next step has to scroll.
  EXPECT_EQ(grid.ActiveRecord(), 4);
  EXPECT_EQ(grid.Scrolled, 0);

  // One step past the window reads one record and scrolls one row.
  Tenants.Next();
  EXPECT_EQ(Tenants.GetRecordCalls(), reads + 1);
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(grid.ActiveRecord(), 4);
  EXPECT_EQ(grid.Scrolled, 1);
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{2, 3, 4, 5, 6}));

  // The active record is already in the bottom row, so the ten steps from 6 to 16 scroll ten rows.
  // With the one before, that makes 11.
  Tenants.MoveBy(10);
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{12, 13, 14, 15, 16}));
  EXPECT_EQ(grid.Scrolled, 11);

  // Back up past the window's top.
  Tenants.MoveBy(-6);
  EXPECT_EQ(Id(), 10);
  EXPECT_EQ(grid.ActiveRecord(), 0);
  // Of the six steps back from 16, four stay inside the window and reach 12; the last two scroll
  // it up to start at 10.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{10, 11, 12, 13, 14}));

  Tenants.Last();
  // Last fills the window backwards from the end, so the active record is in the bottom row; First
  // does the reverse.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{16, 17, 18, 19, 20}));
  EXPECT_EQ(grid.ActiveRecord(), 4);
  Tenants.First();
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(grid.ActiveRecord(), 0);
}

TEST_F(DataSetTest, TheWindowIsTheLargestALinkAsksFor) {
  Fill(20);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink small, large;
  small.SetDataSource(&source);
  small.SetBufferCount(3);
  Tenants.Open();
  // A link sees no more rows than it asked for, though 20 records exist.
  EXPECT_EQ(small.RecordCount(), 3);
  large.SetDataSource(&source);
  large.SetBufferCount(8);  // grows the ring of an open dataset
  EXPECT_EQ(WindowIds(large), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  Tenants.MoveBy(5);
  // The window now holds 8 rows, but this link still shows 3. Its view slides so that the active
  // record 6 stays visible, in its last row.
  EXPECT_EQ(small.ActiveRecord(), 2);
  EXPECT_EQ(WindowIds(small), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(large.ActiveRecord(), 5);
  large.SetBufferCount(2);  // shrinking keeps the active record in the window
  EXPECT_EQ(Id(), 6);
  // The largest request is now the 3 of the small link, so the window shrinks to that and not to
  // 2.
  EXPECT_EQ(WindowIds(small), (std::vector<int>{4, 5, 6}));
}

TEST_F(DataSetTest, ResyncCentresTheRecordInTheWindow) {
  Fill(20);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(5);
  Tenants.Open();
  ASSERT_TRUE(Tenants.Locate("TenantId", 12, 0));
  EXPECT_EQ(Id(), 12);
  // Locate jumps instead of scrolling, so the window is rebuilt round the record, with two rows
  // before 12 and two after.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{10, 11, 12, 13, 14}));
  ASSERT_TRUE(Tenants.Locate("TenantId", 19, 0));
  // After 19 there is only one record, so the window takes three from before it to stay full, and
  // 19 lands in row 3.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{16, 17, 18, 19, 20}));
  EXPECT_EQ(grid.ActiveRecord(), 3);
}

TEST_F(DataSetTest, EventsFireInOrder) {
  Fill(3);
  std::vector<std::string> log;
  // The log is captured by reference and filled later, so it has to live as long as the handlers
  // can fire.
  auto note = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  Tenants.BeforeOpen = note("BeforeOpen");
  Tenants.AfterOpen = note("AfterOpen");
  Tenants.BeforeClose = note("BeforeClose");
  Tenants.AfterClose = note("AfterClose");
  Tenants.BeforeScroll = note("BeforeScroll");
  Tenants.AfterScroll = note("AfterScroll");
  Tenants.BeforeEdit = note("BeforeEdit");
  Tenants.AfterEdit = note("AfterEdit");
  Tenants.BeforeInsert = note("BeforeInsert");
  Tenants.AfterInsert = note("AfterInsert");
  Tenants.OnNewRecord = note("OnNewRecord");
  Tenants.BeforePost = note("BeforePost");
  Tenants.AfterPost = note("AfterPost");
  Tenants.BeforeCancel = note("BeforeCancel");
  Tenants.AfterCancel = note("AfterCancel");
  Tenants.BeforeDelete = note("BeforeDelete");
  Tenants.AfterDelete = note("AfterDelete");

  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> events;
  };
  // The steps run on one dataset and rely on the state left by the step before, so their order
  // cannot change. Opening fires AfterScroll without BeforeScroll, as there is no record to leave.
  // Insert and Append leave the current record, so BeforeScroll comes after BeforeInsert;
  // cancelling fires no scroll event.
  std::vector<Step> steps = {
      {"open", [&] { Tenants.Open(); }, {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {"next", [&] { Tenants.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"edit", [&] { Tenants.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"post",
       [&] {
         Tenants.FieldByName("Name").SetAsString("Changed");
         Tenants.Post();
       },
       {"BeforePost", "AfterPost"}},
      {"insert",
       [&] { Tenants.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"cancel", [&] { Tenants.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"append",
       [&] { Tenants.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"post new",
       [&] {
         // The required id has to be set, or Post would raise and AfterPost would not fire.
         Tenants.FieldByName("TenantId").SetAsInteger(9);
         Tenants.Post();
       },
       {"BeforePost", "AfterPost"}},
      {"delete", [&] { Tenants.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"close", [&] { Tenants.Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const Step& step : steps) {
    // Clearing first makes the log hold the events of this one step.
    log.clear();
    step.action();
    EXPECT_EQ(log, step.events) << step.name;
  }
}

TEST_F(DataSetTest, EditPostAndCancel) {
  Fill(3);
  Tenants.Open();
  Tenants.Next();
  Tenants.Edit();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsEdit);
  Tenants.FieldByName("Name").SetAsString("Renamed");
  EXPECT_TRUE(Tenants.Modified());
  // The edit was made in the record buffer alone, so cancelling brings back the stored name.
  Tenants.Cancel();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Tenants.FieldByName("Name").AsString(), "Tenant 2");

  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Renamed");
  Tenants.Post();
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(Tenants.FieldByName("Name").AsString(), "Renamed");
  // Leaving the record and coming back shows that the change reached the stored row and not just
  // the buffer.
  Tenants.First();
  Tenants.Next();
  EXPECT_EQ(Tenants.FieldByName("Name").AsString(), "Renamed");
}

TEST_F(DataSetTest, OldValueIsTheRecordAsItWasWhenTheEditBegan) {
  Fill(2);
  Tenants.Open();
  TField& name = Tenants.FieldByName("Name");
  // Outside an edit the old value is simply the current one.
  EXPECT_EQ(name.OldValue().AsString(), "Tenant 1");
  Tenants.Edit();
  name.SetAsString("New name");
  EXPECT_EQ(name.OldValue().AsString(), "Tenant 1");
  EXPECT_EQ(name.NewValue().AsString(), "New name");
  // Reading the old and the new value must not disturb the edit in progress.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsEdit);
  Tenants.Post();
  // Posting makes the new name the starting point for the next edit.
  EXPECT_EQ(name.OldValue().AsString(), "New name");
}

TEST_F(DataSetTest, RefreshShowsRowsTheSourceGainedAndKeepsThePosition) {
  Fill(3);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(5);
  Tenants.Open();
  Tenants.Next();
  // The row goes straight to the source, so the open dataset keeps its three buffered records
  // until Refresh reads again.
  Tenants.AddRow({4, "Late", 1});
  EXPECT_EQ(grid.RecordCount(), 3);
  Tenants.Refresh();
  EXPECT_EQ(Id(), 2);
  // Four rows are all there are, so the five-row window is not full.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DataSetTest, CheckBrowseModePostsAModifiedRecordAndCancelsAnUntouchedInsert) {
  Fill(2);
  Tenants.Open();
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Kept");
  Tenants.CheckBrowseMode();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Tenants.FieldByName("Name").AsString(), "Kept");
  Tenants.Append();
  // Nothing was written to the new record, so it is dropped. Posting it would raise, because the
  // required id is null.
  Tenants.CheckBrowseMode();
  EXPECT_EQ(Tenants.RowCount(), 2);
  // Moving posts a pending edit the same way.
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Moved");
  Tenants.First();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  // The dropped append left the dataset on the last row, so that is the row edited above.
  Tenants.Last();
  EXPECT_EQ(Tenants.FieldByName("Name").AsString(), "Moved");
}

TEST_F(DataSetTest, InsertPutsTheRecordBeforeTheCurrentOneAndAppendAtTheEnd) {
  Fill(5);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(3);
  Tenants.Open();
  Tenants.MoveBy(3);  // on 4, window 2 3 4
  Tenants.Insert();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsInsert);
  EXPECT_TRUE(Tenants.FieldByName("TenantId").IsNull());
  Tenants.FieldByName("TenantId").SetAsInteger(40);
  Tenants.Post();
  EXPECT_EQ(Id(), 40);
  // Record 4 follows directly, which shows that 40 was put before it and not after.
  Tenants.Next();
  EXPECT_EQ(Id(), 4);

  Tenants.Append();
  Tenants.FieldByName("TenantId").SetAsInteger(99);
  Tenants.Post();
  EXPECT_EQ(Id(), 99);
  // The appended record takes the bottom row, with the last two records above it.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{4, 5, 99}));
  Tenants.Next();
  // The appended record is the last one, so Next finds nothing further and sets Eof.
  EXPECT_TRUE(Tenants.Eof());

  std::vector<int> all;
  for (Tenants.First(); !Tenants.Eof(); Tenants.Next()) all.push_back(Id());
  EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 40, 4, 5, 99}));
}

TEST_F(DataSetTest, CancellingAnInsertShowsTheRecordsAsBefore) {
  Fill(5);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(3);
  Tenants.Open();
  Tenants.MoveBy(2);
  Tenants.Insert();
  // The new record takes up a row of the window, so the count stays at 3.
  EXPECT_EQ(grid.RecordCount(), 3);
  Tenants.Cancel();
  EXPECT_EQ(Id(), 3);
  // Cancelling gives the row back, and 3 is the active record again.
  EXPECT_EQ(WindowIds(grid), (std::vector<int>{1, 2, 3}));
  Tenants.Append();
  Tenants.Cancel();
  // Neither cancelled record may leave a row in the source or in the count.
  EXPECT_EQ(Tenants.RowCount(), 5);
  EXPECT_EQ(Tenants.RecordCount(), 5);
}

TEST_F(DataSetTest, DeleteMovesToTheNextRecordOrThePriorAtTheEnd) {
  Fill(3);
  Tenants.Open();
  Tenants.Next();
  Tenants.Delete();
  // After 2 is deleted, its follower 3 becomes current. Deleting 3 leaves nothing after it, so the
  // dataset falls back to 1.
  EXPECT_EQ(Id(), 3);
  Tenants.Delete();
  EXPECT_EQ(Id(), 1);
  Tenants.Delete();
  EXPECT_TRUE(Tenants.IsEmpty());
  EXPECT_EQ(ErrorText([&] { Tenants.Delete(); }),
            "Tenants: Cannot perform this operation on an empty dataset");
}

TEST_F(DataSetTest, EditOnAnEmptyDatasetInserts) {
  Tenants.Open();
  // There is no record to edit, so a new one is begun.
  Tenants.Edit();
  EXPECT_EQ(Tenants.State(), TDataSetState::dsInsert);
}

TEST_F(DataSetTest, OperationsInTheWrongStateRaise) {
  Fill(2);
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;
  };
  std::vector<Case> closed = {
      {"edit closed", [&] { Tenants.Edit(); }, "Tenants: Cannot perform this operation on a closed dataset"},
      {"next closed", [&] { Tenants.Next(); }, "Tenants: Cannot perform this operation on a closed dataset"},
      {"delete closed", [&] { Tenants.Delete(); },
       "Tenants: Cannot perform this operation on a closed dataset"},
  };
  // The actions run inside ErrorText, not when the table is built, so the dataset must still be
  // closed at this point.
  for (const Case& c : closed) EXPECT_EQ(ErrorText(c.action), c.message) << c.name;
  Tenants.Open();
  std::vector<Case> open = {
      {"post in browse", [&] { Tenants.Post(); }, "Tenants: Dataset not in edit or insert mode"},
      {"write in browse", [&] { Tenants.FieldByName("Name").SetAsString("x"); },
       "Tenants: Dataset not in edit or insert mode"},
      {"add a column while open", [&] { Tenants.AddColumn("X", TFieldType::ftInteger); },
       "Tenants: Cannot perform this operation on an open dataset"},
      {"unknown field", [&] { Tenants.FieldByName("Nope"); }, "Tenants: Field 'Nope' not found"},
  };
  // Each of these fails without leaving browse mode or closing the dataset, so they can run one
  // after another.
  for (const Case& c : open) EXPECT_EQ(ErrorText(c.action), c.message) << c.name;
  Tenants.Close();
  // The dataset is closed before this is set and opened again after it.
  Tenants.ReadOnly = true;
  Tenants.Open();
  EXPECT_EQ(ErrorText([&] { Tenants.Edit(); }), "Tenants: Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorText([&] { Tenants.Append(); }), "Tenants: Cannot modify a read-only dataset");
  // The refusal comes before the state changes, so nothing has to be cancelled.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
}

TEST_F(DataSetTest, ARequiredFieldWithoutAValueStopsThePost) {
  Tenants.Open();
  Tenants.Append();
  Tenants.FieldByName("Name").SetAsString("Nobody");
  Tenants.FieldByName("TenantId").SetDisplayLabel("Tenant number");
  // The message carries the display label, not the field name, and has no dataset name in front.
  EXPECT_EQ(ErrorText([&] { Tenants.Post(); }), "Field 'Tenant number' must have a value");
  // A failed post keeps the insert open with its values, so the missing one can be filled in and
  // the post repeated.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsInsert);
  Tenants.FieldByName("TenantId").SetAsInteger(1);
  Tenants.Post();
  EXPECT_EQ(Tenants.RowCount(), 1);
}

TEST_F(DataSetTest, AnExceptionFromBeforePostLeavesTheEditOpen) {
  Fill(1);
  Tenants.BeforePost = [](TDataSet&) { throw EDatabaseError("refused"); };
  Tenants.Open();
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Changed");
  EXPECT_EQ(ErrorText([&] { Tenants.Post(); }), "refused");
  // The exception passes through Post before anything is stored, so the edit can still be
  // cancelled.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsEdit);
  Tenants.Cancel();
  EXPECT_EQ(Tenants.FieldByName("Name").AsString(), "Tenant 1");
}

TEST_F(DataSetTest, AnExceptionFromOnNewRecordAbandonsTheInsert) {
  Fill(2);
  Tenants.OnNewRecord = [](TDataSet&) { throw EDatabaseError("no defaults"); };
  Tenants.Open();
  Tenants.Next();
  EXPECT_EQ(ErrorText([&] { Tenants.Insert(); }), "no defaults");
  // Unlike a failed post, a failure while the new record is being set up undoes the insert and
  // returns to record 2.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(Tenants.RecordCount(), 2);
}

TEST_F(DataSetTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
  Fill(1);
  Tenants.Open();
  TField& name = Tenants.FieldByName("Name");
  std::string seen;
  name.OnValidate = [&seen](TField& f) {
    // While the handler runs, the field already reads as the new value; if it throws, the earlier
    // value is put back.
    seen = f.AsString();
    if (seen.empty()) throw EDatabaseError("A name is needed");
  };
  Tenants.Edit();
  name.SetAsString("Valid");
  EXPECT_EQ(seen, "Valid");
  // Clear goes through validation too, and a null name reads as empty text.
  EXPECT_EQ(ErrorText([&] { name.Clear(); }), "A name is needed");
  EXPECT_EQ(name.AsString(), "Valid");
}

TEST_F(DataSetTest, OnChangeFollowsEachWrite) {
  Fill(1);
  Tenants.Open();
  int changes = 0;
  // The handler is set after Open because the field does not exist before.
  Tenants.FieldByName("PropertyId").OnChange = [&changes](TField&) { ++changes; };
  Tenants.Edit();
  Tenants.FieldByName("PropertyId").SetAsInteger(7);
  Tenants.FieldByName("Name").SetAsString("Other field");
  // The write to Name does not count, since the handler belongs to PropertyId.
  EXPECT_EQ(changes, 1);
}

TEST_F(DataSetTest, BookmarksReturnToTheirRecord) {
  Fill(10);
  Tenants.Open();
  Tenants.MoveBy(6);
  // Six steps from record 1 lead to record 7.
  TBookmark seven = Tenants.GetBookmark();
  ASSERT_FALSE(seven.empty());
  Tenants.First();
  TBookmark one = Tenants.GetBookmark();
  EXPECT_EQ(Tenants.CompareBookmarks(one, seven), -1);
  EXPECT_EQ(Tenants.CompareBookmarks(seven, one), 1);
  EXPECT_EQ(Tenants.CompareBookmarks(seven, seven), 0);
  // An empty bookmark sorts after a real one, whichever side it is on.
  EXPECT_EQ(Tenants.CompareBookmarks(TBookmark{}, one), 1);
  EXPECT_EQ(Tenants.CompareBookmarks(one, TBookmark{}), -1);
  Tenants.GotoBookmark(seven);
  EXPECT_EQ(Id(), 7);
  EXPECT_TRUE(Tenants.BookmarkValid(seven));
  // The dataset stands on record 7 here, so this removes the very record the bookmark points to.
  Tenants.Delete();
  EXPECT_FALSE(Tenants.BookmarkValid(seven));
  EXPECT_EQ(ErrorText([&] { Tenants.GotoBookmark(seven); }), "Tenants: Record not found");
  Tenants.Append();
  // A record not yet posted has no place to return to, so its bookmark is empty.
  EXPECT_TRUE(Tenants.GetBookmark().empty());
}

TEST_F(DataSetTest, DisabledControlsHearNothingUntilTheyAreEnabledAgain) {
  Fill(10);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  Tenants.Open();
  grid.Log.clear();
  Tenants.DisableControls();
  // The calls are counted, so it takes two EnableControls before the link hears anything.
  Tenants.DisableControls();
  EXPECT_TRUE(Tenants.ControlsDisabled());
  for (int i = 0; i < 5; ++i) Tenants.Next();
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("Quiet");
  Tenants.Post();
  Tenants.EnableControls();
  EXPECT_TRUE(grid.Log.empty());
  Tenants.EnableControls();
  // One "changed" stands in for the five moves, the edit and the post.
  EXPECT_EQ(grid.Log, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(grid.ActiveRecord(), 0);
  EXPECT_EQ(Id(), 6);
}

TEST_F(DataSetTest, LinksHearStateChangesAndFieldEdits) {
  Fill(2);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink link;
  link.SetDataSource(&source);
  std::vector<TDataSetState> states;
  // The handler is set before Open, so that the change from inactive to browse is recorded as
  // well.
  source.OnStateChange = [&states](TDataSource& s) { states.push_back(s.State()); };
  Tenants.Open();
  Tenants.Edit();
  Tenants.FieldByName("Name").SetAsString("x");
  Tenants.Post();
  Tenants.Close();
  EXPECT_EQ(states, (std::vector<TDataSetState>{TDataSetState::dsBrowse, TDataSetState::dsEdit,
                                                TDataSetState::dsBrowse, TDataSetState::dsInactive}));
  // Starting the edit brings "editing" and then "record"; the write names its field. Posting ends
  // the edit before it reports the dataset as changed.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"active", "editing", "record", "field Name", "not editing",
                                                "changed", "inactive"}));
}

TEST_F(DataSetTest, AutoEditThroughTheLink) {
  Fill(1);
  TDataSource source;
  source.SetDataSet(&Tenants);
  TRecordingLink link;
  link.SetDataSource(&source);
  Tenants.Open();
  // The result tells whether the dataset can now be written to, having started the edit itself.
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(Tenants.State(), TDataSetState::dsEdit);
  Tenants.Cancel();
  source.SetAutoEdit(false);
  // Without AutoEdit the link must not start an edit, so the dataset stays in browse mode.
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
}

TEST_F(DataSetTest, AppendRecordFillsFieldsInOrderAndLeavesUnassignedOnesAlone) {
  Tenants.Open();
  Tenants.AppendRecord({1, "First", 5});
  // An unassigned value skips its field and Null sets it to null; in a new record without defaults
  // both end as null.
  Tenants.AppendRecord({2, TVariant(), TVariant::Null()});
  EXPECT_EQ(Tenants.RowCount(), 2);
  EXPECT_EQ(Id(), 2);
  EXPECT_TRUE(Tenants.FieldByName("Name").IsNull());
  EXPECT_TRUE(Tenants.FieldByName("PropertyId").IsNull());
  EXPECT_EQ(ErrorText([&] {
              Tenants.AppendRecord({TVariant::Null(), "No id"});
            }),
            "Field 'TenantId' must have a value");
  // When its post fails, AppendRecord cancels the insert it began, whereas a plain Post would
  // leave it open.
  EXPECT_EQ(Tenants.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Tenants.RowCount(), 2);
}

TEST_F(DataSetTest, FilteredRecordsAreHiddenIncludingOnesEditedOutOfTheFilter) {
  Fill(6);
  Tenants.SetOnFilterRecord(
      [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("PropertyId").AsInteger() == 1; });
  Tenants.Open();
  // The filter handler has no effect until filtering is turned on.
  EXPECT_EQ(Tenants.RecordCount(), 6);
  Tenants.SetFiltered(true);
  EXPECT_EQ(Tenants.RecordCount(), 2);
  EXPECT_EQ(Id(), 1);
  Tenants.Edit();
  Tenants.FieldByName("PropertyId").SetAsInteger(2);
  Tenants.Post();
  // Record 1 no longer passes the filter once it is posted, so the next one that does, 4, becomes
  // current.
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(Tenants.RecordCount(), 1);
  Tenants.SetFiltered(false);
  // Filtering hides rows without deleting them, so the edited record shows up again.
  EXPECT_EQ(Tenants.RecordCount(), 6);
}

TEST_F(DataSetTest, AnExceptionInTheFilterGoesToTheApplicationHandler) {
  Fill(3);
  int handled = 0;
  SetApplicationExceptionHandler([&handled](std::exception_ptr) { ++handled; });
  Tenants.SetOnFilterRecord([](TDataSet& ds, bool& accept) {
    if (ds.FieldByName("TenantId").AsInteger() == 2) throw EDatabaseError("bad row");
    accept = true;
  });
  Tenants.SetFiltered(true);
  Tenants.Open();
  EXPECT_EQ(Tenants.RecordCount(), 3);  // the row keeps the accept it had
  // The count depends on how often the filter is run over the row, so just one call or more is
  // asked for.
  EXPECT_GT(handled, 0);
  // The handler is shared by the program and refers to a local variable, so it must be removed
  // before the test ends.
  SetApplicationExceptionHandler(nullptr);
}

TEST_F(DataSetTest, LocateFindsExactOrWithOptionsAndStaysPutWhenNothingMatches) {
  Fill(5);
  Tenants.Open();
  Tenants.Next();
  struct Case {
    std::string fields;
    TVariant values;
    TLocateOptions options;
    int expected;  // 0: not found
  };
  // With loPartialKey, "Tenant" finds record 1 although the search begins on record 2, so it
  // covers the dataset from its start. Several fields take a list of values in the same order; id
  // 5 has PropertyId (5 - 1) % 3 + 1 = 2.
  std::vector<Case> cases = {
      {"TenantId", 4, 0, 4},
      {"Name", "Tenant 3", 0, 3},
      {"Name", "tenant 3", 0, 0},
      {"Name", "tenant 3", loCaseInsensitive, 3},
      {"Name", "Tenant", 0, 0},
      {"Name", "Tenant", loPartialKey, 1},
      {"PropertyId;Name", TVariant(std::vector<TVariant>{2, "Tenant 5"}), 0, 5},
      {"TenantId", 42, 0, 0},
  };
  for (const Case& c : cases) {
    Tenants.First();
    // Each case starts on record 2, which none of them expects to find, so a failed search that
    // moved would be noticed.
    Tenants.Next();
    bool found = Tenants.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expected != 0) << c.fields << " " << c.values.AsString();
    EXPECT_EQ(Id(), c.expected ? c.expected : 2) << c.fields;
  }
  EXPECT_EQ(Tenants.Lookup("TenantId", 3, "Name").AsString(), "Tenant 3");
  EXPECT_TRUE(Tenants.Lookup("TenantId", 42, "Name").IsNull());
  // Lookup returns a field of another record without moving the dataset.
  EXPECT_EQ(Id(), 2);
}

}  // namespace
}  // namespace tvtest
