/*
 * Exercises adding, deleting, choosing and rebuilding table indexes through a cursor opened for
 * exclusive use. The parameterised fixture runs its tests once on a local cursor and once on a
 * remote one, while a second fixture reaches the table's pages and counters directly. A typical
 * test adds records, changes the index definitions, then reads the names back in index order and
 * has the table's files checked whole. The reading helper switches the cursor to the index it
 * reads and leaves it there, so later checks of key size or index number depend on which helper
 * ran last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "tests/cursor/table_check.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// T(Name string 20, Amount integer) with the RecordID primary index and "ByAmount" non-unique.
tvtest::TTableSpec PeopleSpec() {
  // Created first, "ByAmount" holds index number 1, and number 0 is the primary. Indexes that a
  // test adds therefore start at number 2.
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}};
  spec.Secondary = {{"ByAmount", {"Amount"}, false}};
  return spec;
}

// An index descriptor over field positions.
TIndexDescriptor IndexOn(const std::string& name, std::vector<uint16_t> fields, bool unique) {
  // Field numbers count from 1: {1} is Name and {2} is Amount in the table above. An empty list is
  // allowed here and gives a field count of 0, which the guard tests use to provoke the invalid
  // key error.
  TIndexDescriptor index;
  index.SetName(name);
  index.SetFlag(index_desc_offset::Unique, unique ? 1 : 0);
  for (size_t i = 0; i < fields.size(); ++i) index.SetFieldNumber(int(i), fields[i]);
  index.SetFlag(index_desc_offset::FieldCount, uint8_t(fields.size()));
  return index;
}

// One recorded data-lost question, kept so that a test can check how often the cursor asked and
// with which cause and text.
struct TDataLostCall {
  TDataLossCause Cause;
  std::string Message;
};

// On either side: indexes added, deleted and chosen through the cursor's operations. The checks
// of the index files themselves (CheckTable, pages, counters) are the local side's.
class CursorIndexesTest : public tvtest::TCursorSidesTest {
 protected:
  // The second argument opens the table exclusively. Adding or deleting an index on a cursor
  // without it ends in DEZIVA_NEEDEXCLACCESS, as the guard test shows.
  void SetUp() override {
    Sides.CreateTable("T", PeopleSpec());
    Cursor = Sides.OpenCursor("T", true);
  }

  // Goes through the cursor's own append, so the same helper serves the local and the remote side.
  // Records get their physical numbers in the order of these calls, which the tests rely on when
  // they name a record by number.
  void Add(const std::string& name, int32_t amount) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->InitRecord(record);
    tvtest::PutString(*Cursor, record, "Name", name);
    tvtest::PutInteger(*Cursor, record, "Amount", amount);
    Cursor->AppendRecord(record);
  }
  // Deletes the record of that physical number.
  void DeleteAt(int32_t number) {
    // Walks the current index from its start and compares the physical number that came back with
    // each record, so it works under whichever index is chosen. Under a range or filter it could
    // reach only the records they let through.
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0) {
      if (int32_t(TDataCursor::GetRecordResult(record)) != number) continue;
      Cursor->DeleteRecord(record);
      return;
    }
    // Reached only when the walk ends without a match. The failure is recorded but the test runs
    // on.
    ADD_FAILURE() << "no record " << number;
  }

  // The names in the order of the named index.
  std::vector<std::string> NamesBy(const std::string& index) {
    // The switch stays in force after the return. Callers read KeySize() or IndexUnique() straight
    // afterwards and get the values of this index; a blank name chooses the primary.
    Cursor->SetIndexName(index);
    std::vector<std::string> names;
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record) == 0)
      names.push_back(tvtest::GetString(*Cursor, record, "Name").value_or("-"));
    return names;
  }

  // Answers every data-lost question with `answer` (and stop-asking when set).
  void AnswerDataLost(bool answer, bool stopAsking = false) {
    // The two answers are captured by value because the cursor calls this long after the helper
    // has returned. The callback belongs to the cursor, so replacing the cursor drops it, while
    // the recorded calls stay in the fixture until cleared.
    Cursor->SetDataLostCallback([this, answer, stopAsking](TDataLossCause cause, const std::string& message,
                                                           bool& stop, bool& continueWork) {
      Calls.push_back({cause, message});
      continueWork = answer;
      stop = stopAsking;
    });
  }

  // The table's files checked whole: the local side reaches them.
  std::string CheckTable() { return Sides.IsRemote() ? "" : tvtest::CheckTable(*Cursor); }
  // Looks in the directory of the files themselves, so unlike the whole-table check it tells
  // something on the remote side too.
  bool BackupExists() { return std::filesystem::exists(Sides.Files().Path() + "/T.ibk"); }

  std::unique_ptr<TDataCursor> Cursor;
  std::vector<TDataLostCall> Calls;
};

INSTANTIATE_TEST_SUITE_P(Sides, CursorIndexesTest, tvtest::BothSides, tvtest::SideName);

// What only the local side shows: page chains, counters and the rebuilt default index.
class CursorIndexFilesTest : public tvtest::TCursorTest {
 protected:
  // Opens the table exclusively as well, but through the local database, since these tests read
  // index headers, root pages and the tree.
  void SetUp() override {
    Db.CreateTable("T", PeopleSpec());
    Cursor = Db.OpenCursor("T", true);
  }
  int32_t Add(const std::string& name, int32_t amount) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    tvtest::PutString(*Cursor, record, "Name", name);
    tvtest::PutInteger(*Cursor, record, "Amount", amount);
    return tvtest::RawAppend(*Cursor, record);
  }
  std::unique_ptr<TDataCursor> Cursor;
};

}  // namespace

TEST_P(CursorIndexesTest, SecondaryIndexIsBuiltFromRecordsWithFreedSlots) {
  for (const char* name : {"Dora", "Anna", "Emil", "Carl", "Bert"}) Add(name, 7);
  // Number 3 is "Emil", the third name added. The builds below must pass over the freed slot,
  // leaving four keys.
  DeleteAt(3);
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 2);
  EXPECT_EQ(NamesBy("ByName"), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora"}));
  // Two bytes more than the 20 characters of Name. No RecordID is added, since a unique index
  // needs nothing to tell equal keys apart.
  EXPECT_EQ(Cursor->KeySize(), 22);
  EXPECT_TRUE(Cursor->IndexIsUnique(2));
  // A non-unique index over equal values asks nothing and keys them with the RecordID.
  Cursor->AddSecondaryIndex(IndexOn("ByAmount2", {2}, false), false);
  Cursor->SetIndexName("ByAmount2");
  // Five bytes for the integer field and four for the RecordID.
  EXPECT_EQ(Cursor->KeySize(), 5 + 4);
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  EXPECT_EQ(CheckTable(), "");
  EXPECT_FALSE(BackupExists());
  // The index survives a reopen.
  Cursor.reset();
  Cursor = Sides.OpenCursor("T", true);
  EXPECT_EQ(NamesBy("ByName"), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora"}));
  EXPECT_EQ(CheckTable(), "");
}

TEST_P(CursorIndexesTest, DuplicatesInAUniqueBuildAreRemovedOnlyWithConsent) {
  // The expected calls follow from the records added below: "Anna" and "Bert" each come twice, so
  // there are two questions when the answer is to continue, and one when the first answer stops
  // the build. Dropping duplicates asks nothing, with or without a callback.
  struct TCase {
    const char* Label;
    bool Callback;
    bool Continue;
    bool DropDuplicates;
    size_t ExpectedCalls;
    uint16_t ExpectedError;
  };
  // A server is not told to drop duplicates (it builds without): those cases are the local side's.
  const TCase cases[] = {
      {"continue", true, true, false, 2, 0},
      {"stop", true, false, false, 1, DEZIVA_KEYVIOL},
      {"no callback", false, false, false, 0, DEZIVA_KEYVIOL},
      {"drop duplicates", true, true, true, 0, 0},
      {"drop duplicates without callback", false, false, true, 0, 0},
  };
  for (const TCase& c : cases) {
    if (c.DropDuplicates && Sides.IsRemote()) continue;
    SCOPED_TRACE(c.Label);
    // The exclusive cursor has to go before the table can be deleted and created again. The new
    // cursor also starts without a callback, which the cases without one depend on.
    Cursor.reset();
    Sides.Files().Database().DeleteTable("T");
    Sides.CreateTable("T", PeopleSpec());
    Cursor = Sides.OpenCursor("T", true);
    // The list belongs to the fixture and outlives the cursor, so calls from the previous case
    // would otherwise be counted here.
    Calls.clear();
    Add("Anna", 1);
    Add("Bert", 2);
    Add("Anna", 3);
    Add("Carl", 4);
    Add("Bert", 5);
    if (c.Callback) AnswerDataLost(c.Continue);
    // An answer of 0 means that nothing was thrown.
    EXPECT_EQ(ErrorOf([&] { Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), c.DropDuplicates); }),
              c.ExpectedError);
    ASSERT_EQ(Calls.size(), c.ExpectedCalls);
    for (const TDataLostCall& call : Calls) {
      EXPECT_EQ(call.Cause, dlKeyViolation);
      EXPECT_EQ(call.Message, "Duplicate key found in the index 'ByName' of the table 'T'");
    }
    EXPECT_FALSE(BackupExists());
    EXPECT_EQ(CheckTable(), "");
    if (c.ExpectedError == 0) {
      // The later records in physical order went, from the table and from the other index.
      EXPECT_EQ(Cursor->GetTableRecordCount(), 3);
      EXPECT_EQ(NamesBy("ByName"), (std::vector<std::string>{"Anna", "Bert", "Carl"}));
      // Amounts 1, 2 and 4 are left, those of the first "Anna", the first "Bert" and "Carl".
      // Amounts 3 and 5 went with the duplicates.
      EXPECT_EQ(NamesBy("ByAmount"), (std::vector<std::string>{"Anna", "Bert", "Carl"}));
    } else {
      // A refused build leaves no trace: the new index is gone, the five records are still there
      // and "ByAmount" still lists them by amount 1 to 5.
      EXPECT_FALSE(Cursor->IndexExists("ByName"));
      EXPECT_EQ(Cursor->SecondaryIndexCount(), 1);
      EXPECT_EQ(Cursor->GetTableRecordCount(), 5);
      EXPECT_EQ(NamesBy("ByAmount"), (std::vector<std::string>{"Anna", "Bert", "Anna", "Carl", "Bert"}));
    }
  }
}

TEST_P(CursorIndexesTest, StopAskingRemovesEveryLaterDuplicateWithoutAsking) {
  // Four equal names make three duplicates. The single question is asked at the first of them, and
  // its answer holds for the other two.
  for (int i = 0; i < 4; ++i) Add("Same", i);
  AnswerDataLost(true, true);
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  EXPECT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Cursor->GetTableRecordCount(), 1);
  EXPECT_EQ(CheckTable(), "");
}

TEST_P(CursorIndexesTest, GuardsAndKeySizes) {
  Add("Anna", 1);
  // A second cursor opened without exclusive use. The fixture's exclusive one is closed before
  // this one opens.
  auto shared = std::make_unique<TDataCursor>(Sides.Database());
  Cursor.reset();
  shared->SetTableName("T");
  shared->Open();
  EXPECT_EQ(ErrorOf([&] { shared->AddSecondaryIndex(IndexOn("X", {1}, false), false); }),
            DEZIVA_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorOf([&] { shared->DeleteIndex("ByAmount"); }), DEZIVA_NEEDEXCLACCESS);
  shared.reset();
  Cursor = Sides.OpenCursor("T", true);
  Cursor->ReadOnly = true;
  EXPECT_EQ(ErrorOf([&] { Cursor->AddSecondaryIndex(IndexOn("X", {1}, false), false); }), DEZIVA_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteAllIndexes(); }), DEZIVA_OSEACCES);
  Cursor->ReadOnly = false;
  // Caught by hand instead of through the helper, because the names carried by the error are
  // checked along with its code.
  try {
    Cursor->AddSecondaryIndex(IndexOn("Empty", {}, false), false);
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_INVALIDKEY);
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()),
              "Invalid key size specified in the index 'Empty' for the table 'T'");
  }
  EXPECT_EQ(ErrorOf([&] { Cursor->AddPrimaryIndex(IndexOn("", {}, true), false); }), DEZIVA_INVALIDKEY);
  // A name taken already is the descriptor's error; the index file and its backup are as before.
  EXPECT_EQ(ErrorOf([&] { Cursor->AddSecondaryIndex(IndexOn("byamount", {1}, false), false); }),
            DEZIVA_INDEXEXISTS);
  // Still only "ByAmount": none of the refused calls above added or removed a definition.
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 1);
  EXPECT_FALSE(BackupExists());
  EXPECT_EQ(CheckTable(), "");
}

TEST_P(CursorIndexesTest, KeysAboveAThirdOfThePageAreRefused) {
  tvtest::TTableSpec spec;
  spec.Fields = {{"A", ftString, 200}, {"B", ftString, 200}};
  spec.IndexPageSize = 1024;
  Sides.CreateTable("Wide", spec);
  auto wide = Sides.OpenCursor("Wide", true);
  // (1024 - 13) div 3 = 337: one field fits, both do not.
  wide->AddSecondaryIndex(IndexOn("OnA", {1}, true), false);
  // The two fields hold 400 characters between them, already above 337 before any extra key bytes.
  // The limit applies to a primary index in the same way.
  EXPECT_EQ(ErrorOf([&] {
              wide->AddSecondaryIndex(IndexOn("OnAB", {1, 2}, true), false);
            }),
            DEZIVA_INVALIDKEY);
  EXPECT_EQ(ErrorOf([&] { wide->AddPrimaryIndex(IndexOn("", {1, 2}, true), false); }), DEZIVA_INVALIDKEY);
  EXPECT_EQ(wide->SecondaryIndexCount(), 1);
}

TEST_P(CursorIndexesTest, PrimaryIndexOnFieldsAndBackToRecordID) {
  for (const char* name : {"Dora", "Anna", "Carl"}) Add(name, 1);
  // The name and the missing unique flag are both overridden: the index answers to the blank name
  // and reports itself unique.
  Cursor->AddPrimaryIndex(IndexOn("ignored", {1}, false), false);
  EXPECT_FALSE(Cursor->PrimaryKeyIsRecordID());
  EXPECT_TRUE(Cursor->IndexIsUnique(0));
  EXPECT_EQ(NamesBy(""), (std::vector<std::string>{"Anna", "Carl", "Dora"}));
  EXPECT_EQ(CheckTable(), "");
  // A primary index on fields cannot be replaced directly. It has to be deleted first, as the next
  // step does.
  EXPECT_EQ(ErrorOf([&] { Cursor->AddPrimaryIndex(IndexOn("", {2}, false), false); }),
            DEZIVA_PRIMARYKEYREDEFINE);
  // Deleting it by a blank name rebuilds the RecordID index.
  Cursor->DeleteIndex("   ");
  EXPECT_TRUE(Cursor->PrimaryKeyIsRecordID());
  EXPECT_EQ(Cursor->GetTableRecordCount(), 3);
  // RecordID order is the order in which the records were added.
  EXPECT_EQ(NamesBy(""), (std::vector<std::string>{"Dora", "Anna", "Carl"}));
  EXPECT_EQ(CheckTable(), "");
}

TEST_P(CursorIndexesTest, DeleteIndexByTrimmedNameAndDeleteAll) {
  // Only seven different amounts over 300 records, so "ByAmount" holds long runs of equal values
  // that the RecordID keeps apart.
  for (int i = 0; i < 300; ++i) Add("N" + std::to_string(i), i % 7);
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  Cursor->SetIndexName("ByAmount");
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteIndex("Nothing"); }), DEZIVA_INVALIDINDEXNAME);
  // Surrounding blanks and letter case do not matter in the name.
  Cursor->DeleteIndex("  byamount  ");
  EXPECT_FALSE(Cursor->IndexExists("ByAmount"));
  // The cursor was on the deleted index and falls back to the primary.
  EXPECT_EQ(Cursor->IndexNumber(), 0);
  // "ByName" moved down to number 1.
  Cursor->SetIndexName("ByName");
  EXPECT_EQ(Cursor->IndexNumber(), 1);
  EXPECT_EQ(CheckTable(), "");
  Cursor->AddSecondaryIndex(IndexOn("ByAmount", {2}, false), false);
  EXPECT_EQ(CheckTable(), "");
  Cursor->DeleteAllIndexes();
  EXPECT_EQ(Cursor->SecondaryIndexCount(), 0);
  EXPECT_TRUE(Cursor->PrimaryKeyIsRecordID());
  // Only index definitions went; the records are untouched and can be read through the rebuilt
  // RecordID index.
  EXPECT_EQ(Cursor->GetRecordCount(), 300);
  EXPECT_EQ(CheckTable(), "");
}

// A cursor keeps what it made of each index it visited; a change of the definitions under that
// index number must show when it visits the number again.
TEST_P(CursorIndexesTest, IndexesVisitedBeforeADefinitionChangeAreSeenAfresh) {
  for (const char* name : {"Dora", "Anna", "Emil"}) Add(name, 7);
  // This visit makes the cursor keep what it learned about number 1. After the deletion "ByName"
  // takes the same number, so a stale copy would show as a key size of 9 instead of 22.
  Cursor->SetIndexName("ByAmount");
  EXPECT_EQ(Cursor->KeySize(), 5 + 4);
  Cursor->SetIndexName("");
  Cursor->DeleteIndex("ByAmount");
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  Cursor->SetIndexNumber(1);
  EXPECT_EQ(Cursor->IndexName(), "ByName");
  EXPECT_EQ(Cursor->KeySize(), 22);
  EXPECT_TRUE(Cursor->IndexUnique());
  EXPECT_EQ(Cursor->KeyFields(), (std::vector<int16_t>{1}));
  EXPECT_EQ(NamesBy("ByName"), (std::vector<std::string>{"Anna", "Dora", "Emil"}));
  EXPECT_EQ(CheckTable(), "");
}

// Every index keeps its own description, key layout and tree across any walk of switches,
// physical order among them, and its order is the one read through it.
TEST_P(CursorIndexesTest, EachIndexKeepsItsOwnDescriptionAcrossSwitches) {
  const std::vector<std::pair<const char*, int32_t>> rows = {{"Dora", 3}, {"Anna", 9}, {"Emil", 1}};
  for (const auto& [name, amount] : rows) Add(name, amount);
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  struct TExpected {
    const char* Index;
    uint16_t KeySize;
    bool Unique;
    std::vector<std::string> Names;
  };
  const std::vector<TExpected> indexes = {{"ByAmount", 5 + 4, false, {"Emil", "Dora", "Anna"}},
                                          {"ByName", 22, true, {"Anna", "Dora", "Emil"}},
                                          {"", 5, true, {"Dora", "Anna", "Emil"}}};
  // The walk takes each of the six possible switches between two different indexes at least once,
  // and also visits index 1 twice running.
  for (size_t step : {0, 1, 0, 2, 1, 1, 2, 0, 1}) {
    const TExpected& expected = indexes[step];
    EXPECT_EQ(NamesBy(expected.Index), expected.Names) << expected.Index;
    EXPECT_EQ(Cursor->KeySize(), expected.KeySize) << expected.Index;
    EXPECT_EQ(Cursor->IndexUnique(), expected.Unique) << expected.Index;
    // Physical order uses no index, hence the key size of 0. Passing through it each time means
    // the next step has to bring its index back from there.
    Cursor->SetIndexNumber(PhysicalOrderIndex);
    EXPECT_EQ(Cursor->KeySize(), 0);
  }
  EXPECT_EQ(CheckTable(), "");
}

TEST_P(CursorIndexesTest, ProgressIsReportedOncePerStep) {
  for (int i = 0; i < 1000; ++i) Add("N" + std::to_string(i), i);
  // Steps are set on the cursor's session and on that of the files, so the reports come out the
  // same whichever side does the build.
  for (TDataSession* session : {&Sides.Session(), &Sides.Files().Session()}) session->SetProgressSteps(10);
  std::vector<int32_t> reported;
  Cursor->SetProgressCallback([&](int32_t percent) { reported.push_back(percent); });
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  // 1000 records in 10 steps make one report for each 100 records, from 10 up to and including
  // 100.
  EXPECT_EQ(reported, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(CursorIndexFilesTest, ResetIndexesToDefaultRebuildsTheRecordIDIndex) {
  for (const char* name : {"Dora", "Anna", "Carl"}) Add(name, 1);
  // Puts the primary on Name first, so that the reset has a different index to replace.
  Cursor->AddPrimaryIndex(IndexOn("", {1}, true), false);
  Cursor->ResetIndexesToDefault();
  EXPECT_TRUE(Cursor->PrimaryKeyIsRecordID());
  EXPECT_EQ(Cursor->Table()->GetIndexDesc(FullTextIndexSlot).GetName(), "Sys Text");
  EXPECT_EQ(Cursor->GetTableRecordCount(), 3);
  // Leaving index 0 and choosing it again makes the cursor select it anew before its tree is
  // checked from the root page.
  Cursor->SelectIndex(NoIndexChosen);
  Cursor->SelectIndex(0);
  EXPECT_TRUE(Cursor->Tree().VerifyIndexPage(Cursor->Table()->GetRootPage(0), nullptr, 3));
}

TEST_F(CursorIndexFilesTest, DeletingThePrimaryIndexRecountsTheRecords) {
  for (const char* name : {"Dora", "Anna", "Carl"}) Add(name, 1);
  Cursor->AddPrimaryIndex(IndexOn("", {1}, true), false);
  // A count that is wrong on purpose. Getting 3 afterwards shows that the deletion counts the
  // records while rebuilding the primary and does not carry the old number over.
  Cursor->SetTableRecordCount(99);
  Cursor->DeleteIndex("");
  EXPECT_EQ(Cursor->GetTableRecordCount(), 3);
  EXPECT_EQ(tvtest::CheckTable(*Cursor), "");
}

TEST_F(CursorIndexFilesTest, FreedPagesStayOnTheFreeChainAndDeleteAllKeepsThePrimaryRoot) {
  for (int i = 0; i < 300; ++i) Add("N" + std::to_string(i), i % 7);
  Cursor->AddSecondaryIndex(IndexOn("ByName", {1}, true), false);
  Cursor->DeleteIndex("ByAmount");
  // The freed pages are on the free chain; a build leaves them there (its pages go past the
  // stored file's end), where later inserts take them.
  const auto freeHead = [&] {
    return GetLE<uint32_t>(Cursor->Table()->GetIndexHeader(), index_header_offset::FreePageHead);
  };
  // Read after the deletion and compared after the next build: an equal head shows that the build
  // took no page from the front of the chain.
  const uint32_t head = freeHead();
  EXPECT_NE(head, 0u);
  Cursor->AddSecondaryIndex(IndexOn("ByAmount", {2}, false), false);
  EXPECT_EQ(freeHead(), head);
  EXPECT_EQ(tvtest::CheckTable(*Cursor), "");

  // Must be read before the deletion. The primary here is already on RecordID, so deleting the
  // indexes keeps its tree in place and the root page number stays the same.
  const uint32_t primaryRoot = Cursor->Table()->GetRootPage(0);
  Cursor->DeleteAllIndexes();
  EXPECT_EQ(Cursor->Table()->GetRootPage(0), primaryRoot);
  EXPECT_EQ(tvtest::CheckTable(*Cursor), "");
}
