#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

class CursorLocksTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Amount", ftInteger}};
    spec.Secondary = {{"ByAmount", {"Amount"}, false}};
    Db.CreateTable("T", spec);
  }
  static int32_t Add(TDataCursor& cursor, int32_t amount) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    tvtest::PutInteger(cursor, record, "Amount", amount);
    return tvtest::RawAppend(cursor, record);
  }
  // The change counter stored in the data file's header.
  uint32_t StoredCounter() {
    std::ifstream in(Db.Path() + "/T.dat", std::ios::binary);
    uint32_t counter = 0;
    in.read(reinterpret_cast<char*>(&counter), 4);
    return counter;
  }
};

}  // namespace

// ---- on either side: the locks a session holds, as its cursors report them

namespace {

class CursorLockSidesTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Amount", ftInteger}};
    spec.Secondary = {{"ByAmount", {"Amount"}, false}};
    Sides.CreateTable("T", spec);
  }
  static void Add(TDataCursor& cursor, int32_t amount) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.InitRecord(record);
    tvtest::PutInteger(cursor, record, "Amount", amount);
    cursor.AppendRecord(record);
  }
  // Reads the record of that amount with the lock of an edit; answers its physical number.
  static int32_t Edit(TDataCursor& cursor, int32_t amount, std::vector<uint8_t>& record) {
    record.assign(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      if (tvtest::GetInteger(cursor, record, "Amount") != amount) continue;
      EXPECT_EQ(cursor.GetCurrentRecord(record, true), 0);
      return int32_t(TDataCursor::GetRecordResult(record));
    }
    ADD_FAILURE() << "no record of " << amount;
    return 0;
  }
  // A cursor of another session of the server's engine: it meets the locks the server holds.
  std::unique_ptr<TDataCursor> OtherSessionsCursor() {
    FOtherSession = Sides.Files().NewSession();
    return Sides.Files().OpenCursor("T", false, &Sides.Files().OpenDatabase(*FOtherSession));
  }

 private:
  std::unique_ptr<TDataSession> FOtherSession;
};

INSTANTIATE_TEST_SUITE_P(Sides, CursorLockSidesTest, tvtest::BothSides, tvtest::SideName);

}  // namespace

TEST_P(CursorLockSidesTest, AnExclusiveCursorTakesNoLocks) {
  auto cursor = Sides.OpenCursor("T", true);
  Add(*cursor, 1);
  cursor->LockTable();
  EXPECT_FALSE(cursor->IsTableLocked());
  cursor->UnlockTable();
  std::vector<uint8_t> record;
  const int32_t number = Edit(*cursor, 1, record);
  EXPECT_FALSE(cursor->IsRecordLocked(number));
  cursor->CancelRecord();
  cursor->UnlockRecord(number);
  // Semaphores do not depend on it.
  EXPECT_TRUE(cursor->LockSemaphore(3));
  EXPECT_TRUE(cursor->UnlockSemaphore(3));
}

TEST_P(CursorLockSidesTest, AnEditHoldsItsRecordUntilItsModifyCancelOrDelete) {
  auto a = Sides.OpenCursor("T");
  for (int32_t amount : {10, 20, 30}) Add(*a, amount);
  auto same = Sides.OpenCursor("T");
  auto other = OtherSessionsCursor();
  std::vector<uint8_t> record;

  const int32_t first = Edit(*a, 10, record);
  EXPECT_TRUE(a->IsRecordLocked(first));
  // Cursors of one database share the table's locks; another session meets the lock.
  EXPECT_TRUE(same->IsRecordLocked(first));
  EXPECT_EQ(ErrorOf([&] { other->LockRecord(first); }), DEZIVA_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { a->LockTable(); }), DEZIVA_LOCKED);
  // A second read with lock of the record being edited keeps its one lock.
  EXPECT_EQ(a->GetCurrentRecord(record, true), 0);
  tvtest::PutInteger(*a, record, "Amount", 11);
  a->ModifyRecord(record);
  EXPECT_FALSE(a->IsRecordLocked(first));
  // LockRecord leaves its caller the read lock it was taken under.
  other->LockRecord(first);
  other->ReadUnlock();
  other->UnlockRecord(first);

  const int32_t second = Edit(*a, 20, record);
  EXPECT_TRUE(a->IsRecordLocked(second));
  a->CancelRecord();
  EXPECT_FALSE(a->IsRecordLocked(second));

  const int32_t third = Edit(*a, 30, record);
  a->DeleteRecord(record);
  EXPECT_FALSE(a->IsRecordLocked(third));
  a->LockTable();
  a->UnlockTable();

  // An edit lock given back by an unlock of its own: the modify then releases nothing.
  const int32_t again = Edit(*a, 11, record);
  a->UnlockRecord(again);
  EXPECT_FALSE(a->IsRecordLocked(again));
  a->ModifyRecord(record);
  EXPECT_EQ(ErrorOf([&] { a->UnlockRecord(again); }), DEZIVA_UNLOCKFAILED);
}

TEST_P(CursorLockSidesTest, TheTableLockCoversEveryRecord) {
  auto a = Sides.OpenCursor("T");
  for (int32_t amount : {10, 20}) Add(*a, amount);
  auto other = OtherSessionsCursor();
  a->LockTable();
  EXPECT_TRUE(a->IsTableLocked());
  EXPECT_EQ(ErrorOf([&] { other->LockRecord(1); }), DEZIVA_RECLOCKFAILED);
  const size_t requests = Sides.Server().CountOf(REQUEST_LOCKTABLE);
  EXPECT_EQ(ErrorOf([&] { a->LockTable(); }), DEZIVA_LOCKED);
  // Refused by the client: the server is not asked what it would refuse.
  if (Sides.IsRemote()) {
    EXPECT_EQ(Sides.Server().CountOf(REQUEST_LOCKTABLE), requests);
  }
  // An edit under the table lock takes no record lock of its own.
  std::vector<uint8_t> record;
  const int32_t number = Edit(*a, 20, record);
  EXPECT_FALSE(a->IsRecordLocked(number));
  tvtest::PutInteger(*a, record, "Amount", 21);
  a->ModifyRecord(record);
  a->UnlockTable();
  EXPECT_FALSE(a->IsTableLocked());
  EXPECT_EQ(ErrorOf([&] { a->UnlockTable(); }), DEZIVA_UNLOCKFAILED);
  other->LockTable();
  EXPECT_EQ(ErrorOf([&] { Edit(*a, 10, record); }), DEZIVA_RECLOCKFAILED);
  other->UnlockTable();
}

TEST_P(CursorLockSidesTest, OptimisticLockingHoldsNoRecordForAnEdit) {
  for (TDataSession* session : {&Sides.Session(), &Sides.Files().Session()})
    session->SetLockProtocol(lpOptimistic);
  auto a = Sides.OpenCursor("T");
  Add(*a, 10);
  std::vector<uint8_t> record;
  const int32_t number = Edit(*a, 10, record);
  EXPECT_FALSE(a->IsRecordLocked(number));
  a->LockTable();
  a->UnlockTable();
  tvtest::PutInteger(*a, record, "Amount", 11);
  a->ModifyRecord(record);
}

TEST_P(CursorLockSidesTest, ClosingTheLastCursorGivesBackTheTablesLocks) {
  auto a = Sides.OpenCursor("T");
  Add(*a, 10);
  std::vector<uint8_t> record;
  const int32_t number = Edit(*a, 10, record);
  a.reset();
  auto b = Sides.OpenCursor("T");
  EXPECT_FALSE(b->IsRecordLocked(number));
  b->LockTable();
  b->UnlockTable();
}

TEST_P(CursorLockSidesTest, SemaphoresConflictBetweenSessions) {
  auto a = Sides.OpenCursor("T");
  auto other = OtherSessionsCursor();
  EXPECT_TRUE(a->LockSemaphore(7));
  EXPECT_FALSE(other->LockSemaphore(7));
  EXPECT_TRUE(a->UnlockSemaphore(7));
  EXPECT_TRUE(other->LockSemaphore(7));
  EXPECT_FALSE(a->LockSemaphore(1025));
}

TEST_P(CursorLockSidesTest, AnotherCursorsChangeShowsAtTheNextRead) {
  auto a = Sides.OpenCursor("T");
  auto b = Sides.OpenCursor("T");
  for (int32_t amount : {10, 20, 30}) Add(*a, amount);
  a->SetIndexName("ByAmount");
  ASSERT_TRUE(a->SetToRecordNumber(2));
  Add(*b, 5);
  std::vector<uint8_t> record(a->RecordSize(), 0);
  ASSERT_EQ(a->GetCurrentRecord(record, false), 0);
  EXPECT_EQ(tvtest::GetInteger(*a, record, "Amount"), 20);
  EXPECT_EQ(a->GetRecordCount(), 4);
  EXPECT_EQ(a->GetRecordNumber(), 3);
}

TEST_P(CursorLockSidesTest, TableSizeIsTheSumOfItsFiles) {
  TDataCursor closed(Sides.Database());
  closed.SetTableName("T");
  EXPECT_EQ(closed.GetTableSize(), 0);
  auto cursor = Sides.OpenCursor("T");
  Add(*cursor, 1);
  cursor->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
  namespace fs = std::filesystem;
  const std::string path = Sides.Files().Path();
  EXPECT_EQ(cursor->GetTableSize(), int64_t(fs::file_size(path + "/T.dat") + fs::file_size(path + "/T.idx")));
}

// ---- local only: the table's lock state and the change check behind it

TEST_F(CursorLocksTest, AnExclusiveCursorsLockCallsLeaveTheTableAlone) {
  auto cursor = Db.OpenCursor("T", true);
  Add(*cursor, 1);
  cursor->LockTable();
  EXPECT_FALSE(cursor->Table()->IsTableLocked());
  cursor->LockRecord(1);
  EXPECT_FALSE(cursor->Table()->IsRecordLocked(1));
  cursor->WriteLock();
  EXPECT_FALSE(cursor->TableChanged());
  cursor->UnlockRecord(1);
  cursor->UnlockTable();
  cursor->WriteUnlock();
}

TEST_F(CursorLocksTest, RecordLocksConflictBetweenSessions) {
  auto a = Db.OpenCursor("T");
  Add(*a, 1);
  Add(*a, 2);
  auto otherSession = Db.NewSession();
  auto b = Db.OpenCursor("T", false, &Db.OpenDatabase(*otherSession));

  a->LockRecord(1);
  EXPECT_TRUE(a->Table()->IsRecordLocked(1));
  try {
    b->LockRecord(1);
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_RECLOCKFAILED);
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()), "Cannot lock record in the table 'T'");
  }
  b->LockRecord(2);
  EXPECT_EQ(ErrorOf([&] { b->LockTable(); }), DEZIVA_LOCKED);
  b->UnlockRecord(2);
  a->UnlockRecord(1);
  b->LockTable();
  EXPECT_EQ(ErrorOf([&] { a->LockRecord(1); }), DEZIVA_RECLOCKFAILED);
  b->UnlockTable();

  // Record 0: the record of the current record buffer.
  a->SetToRecordNumber(2);
  a->LockRecord(0);
  EXPECT_TRUE(a->Table()->IsRecordLocked(a->GetPhysicalRecordNumber()));
  a->UnlockRecord(a->GetPhysicalRecordNumber());
  b.reset();
  a.reset();
}

TEST_F(CursorLocksTest, StrictDetectionSeesAnotherSessionsChangeAtTheNextRead) {
  auto a = Db.OpenCursor("T");
  Add(*a, 1);
  auto otherSession = Db.NewSession();
  auto b = Db.OpenCursor("T", false, &Db.OpenDatabase(*otherSession));
  Add(*b, 2);

  // Lax: the counters the table last read are unchanged, so the cursor keeps its view ...
  a->SetToBegin();
  EXPECT_EQ(a->GetRecordCount(), 1);
  // ... until a lock re-reads the headers.
  a->WriteLock();
  a->WriteUnlock();
  EXPECT_EQ(a->GetRecordCount(), 2);

  Add(*b, 3);
  Db.Session().SetStrictChangeDetection(true);
  a->SetToBegin();
  EXPECT_EQ(a->GetRecordCount(), 3);
  // The read bracket is closed again.
  EXPECT_EQ(a->Table()->Slot()->State(), 0);
  b.reset();
  a.reset();
}

TEST_F(CursorLocksTest, AnotherCursorsChangeRefreshesTheViewAndItsPosition) {
  auto a = Db.OpenCursor("T");
  auto b = Db.OpenCursor("T");
  for (int32_t amount : {10, 20, 30}) Add(*a, amount);
  a->SetIndexName("ByAmount");
  ASSERT_TRUE(a->SetToRecordNumber(2));
  Add(*b, 5);
  // The change check puts the cursor back on its record, now the third one.
  a->SyncWithTable();
  EXPECT_EQ(a->GetRecordCount(), 4);
  EXPECT_EQ(a->GetRecordNumber(), 3);
  EXPECT_EQ(tvtest::GetInteger(*a, a->CurrentRecord(), "Amount"), 20);
  // NoResync leaves it alone under lax detection.
  a->NoResync = true;
  Add(*b, 6);
  a->SyncWithTable();
  EXPECT_EQ(a->GetRecordCount(), 4);
}

TEST_F(CursorLocksTest, FlushingAnExclusiveCursorWithoutForceOnlyMarksTheHeaders) {
  auto cursor = Db.OpenCursor("T", true);
  const uint32_t before = StoredCounter();
  cursor->FlushBuffers({.DataHeader = true, .IndexHeader = true});
  EXPECT_EQ(StoredCounter(), before);
  EXPECT_FALSE(cursor->CheckCounters());
  cursor->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
  EXPECT_GT(StoredCounter(), before);
}

TEST_F(CursorLocksTest, ATableWithoutBlobFieldsHasNoBlobFileSize) {
  auto cursor = Db.OpenCursor("T");
  Add(*cursor, 1);
  EXPECT_EQ(cursor->GetBlobFileSize(), 0);
}

TEST_F(CursorLocksTest, RecordLocksAndSemaphoresConflictBetweenProcesses) {
  {
    auto setupSession = Db.NewSession();
    auto setup = Db.OpenCursor("T", false, &Db.OpenDatabase(*setupSession));
    Add(*setup, 1);
    Add(*setup, 2);
  }
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    int result = 0;
    try {
      auto session = Db.NewSession();
      auto cursor = Db.OpenCursor("T", false, &Db.OpenDatabase(*session));
      cursor->LockRecord(1);
      if (!cursor->LockSemaphore(7)) result = 2;
      char signal = 'r';
      if (write(toParent[1], &signal, 1) != 1 || read(toChild[0], &signal, 1) != 1) result = 3;
      cursor->UnlockRecord(1);
    } catch (const std::exception&) {
      result = 1;
    }
    _exit(result);
  }
  char signal = 0;
  ASSERT_EQ(read(toParent[0], &signal, 1), 1);
  auto otherSession = Db.NewSession();
  auto cursor = Db.OpenCursor("T", false, &Db.OpenDatabase(*otherSession));
  EXPECT_EQ(ErrorOf([&] { cursor->LockRecord(1); }), DEZIVA_RECLOCKFAILED);
  cursor->LockRecord(2);
  cursor->UnlockRecord(2);
  EXPECT_FALSE(cursor->LockSemaphore(7));
  EXPECT_EQ(write(toChild[1], &signal, 1), 1);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The child is gone with its locks.
  cursor->LockRecord(1);
  EXPECT_TRUE(cursor->LockSemaphore(7));
  cursor->UnlockRecord(1);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(CursorLocksTest, AReadRefusedForAChangedTableIsRepeatedAndTheViewRefreshedAfter) {
  auto a = Db.OpenCursor("T");
  auto b = Db.OpenCursor("T");
  for (int32_t i = 1; i <= 20; ++i) Add(*a, i);
  Add(*b, 21);
  // A cache miss under lax detection finds the counters changed since the cursor last looked.
  a->DataFile().FlushBuffers(false);
  a->DataFile().FreeAllBuffers();
  a->ReadPhysicalRecord(5);
  EXPECT_EQ(tvtest::GetInteger(*a, a->CurrentRecord(), "Amount"), 5);
  EXPECT_FALSE(a->CheckCounters());
  EXPECT_EQ(a->GetRecordCount(), 20);
  // The refresh it owes comes with the next change check.
  a->SyncWithTable();
  EXPECT_EQ(a->GetRecordCount(), 21);
}

TEST_F(CursorLocksTest, ALookupWhosePageAndRecordMissSeesOtherSessionsChangesAndKeepsNoReadLock) {
  auto a = Db.OpenCursor("T");
  for (int32_t i = 1; i <= 300; ++i) Add(*a, i);
  auto otherSession = Db.NewSession();
  auto b = Db.OpenCursor("T", false, &Db.OpenDatabase(*otherSession));
  a->SetIndexName("ByAmount");
  std::vector<uint8_t> probe(a->RecordSize(), 0);
  std::vector<uint8_t> record(a->RecordSize(), 0);
  const auto find = [&](int32_t amount) {
    a->ClearRecord(probe);
    tvtest::PutInteger(*a, probe, "Amount", amount);
    return a->FindKey(false, probe, record, 0, false, 1);
  };
  ASSERT_TRUE(find(150));
  std::vector<uint8_t> bookmark(a->BookmarkSize());
  a->GetBookmark(bookmark);
  struct TCase {
    const char* Name;
    bool OtherAppends;
    bool SkipChangeCheck;
  };
  int32_t added = 300;  // the last amount there is
  for (const TCase& c :
       {TCase{"headers unchanged", false, false}, TCase{"another session appended", true, false},
        TCase{"no change check", false, true}, TCase{"no check, appended", true, true}}) {
    if (c.OtherAppends) Add(*b, ++added);
    // Both the index page and the record miss: the page's check covers the record read too.
    for (TBufferedFile* file :
         {static_cast<TBufferedFile*>(&a->DataFile()), static_cast<TBufferedFile*>(&a->IndexFile())}) {
      file->FlushBuffers(false);
      file->FreeAllBuffers();
    }
    EXPECT_TRUE(a->SetToBookmark(bookmark, false, c.SkipChangeCheck)) << c.Name;
    ASSERT_EQ(a->GetCurrentRecord(record, false), 0) << c.Name;
    EXPECT_EQ(tvtest::GetInteger(*a, record, "Amount"), 150) << c.Name;
    EXPECT_EQ(a->Table()->Slot()->State() & TDataTableLocks::StateRead, 0) << c.Name;
    for (TBufferedFile* file :
         {static_cast<TBufferedFile*>(&a->DataFile()), static_cast<TBufferedFile*>(&a->IndexFile())})
      file->FreeAllBuffers();
    EXPECT_TRUE(find(added)) << c.Name;
    EXPECT_EQ(tvtest::GetInteger(*a, record, "Amount"), added) << c.Name;
    EXPECT_EQ(a->Table()->Slot()->State() & TDataTableLocks::StateRead, 0) << c.Name;
  }
  EXPECT_EQ(a->GetRecordCount(), 302);
}

// A filter's scan copies its records in batches under one read lock each and tests them after the
// lock is given up; a run of steps holds one lock and still sees another session's change.
// A walk takes a filter's answers from its bitmap only while the table stands as the bitmap saw
// it: a record another cursor changed so that it no longer passes is never shown, whether the
// walking cursor takes the change in (a refresh), leaves it alone (NoResync) or learns of it from
// another session's write at a cache miss.
TEST_F(CursorLocksTest, AWalkShowsNoRecordAChangeTookOutOfTheFilter) {
  auto otherSession = Db.NewSession();
  const struct {
    const char* What;
    bool OtherSession;
    bool NoResync;
    const char* Index;
  } cases[] = {{"this session", false, false, ""},
               {"this session, by amount", false, false, "ByAmount"},
               {"NoResync", false, true, ""},
               {"another session", true, false, ""},
               {"another session, by amount", true, false, "ByAmount"}};
  int round = 0;
  for (const auto& c : cases) {
    auto a = Db.OpenCursor("T");
    const int32_t base = 100 * ++round;
    for (int32_t i = 1; i <= 20; ++i) Add(*a, base + i);
    auto b = c.OtherSession ? Db.OpenCursor("T", false, &Db.OpenDatabase(*otherSession)) : Db.OpenCursor("T");
    b->Refresh();
    if (*c.Index) a->SetIndexName(c.Index);
    a->NoResync = c.NoResync;
    TFilter* filter = a->AddExpressionFilter("Amount > " + std::to_string(base + 10));
    a->ActivateFilter(filter);
    std::vector<uint8_t> record(a->RecordSize(), 0);
    const auto walk = [&] {
      std::vector<int32_t> amounts;
      a->SetToBegin();
      while (a->GetNextRecord(record) == 0)
        amounts.push_back(tvtest::GetInteger(*a, record, "Amount").value_or(0));
      return amounts;
    };
    EXPECT_EQ(walk().size(), 10u) << c.What;
    // The record of base + 15 drops to base + 5 through the other cursor.
    std::vector<uint8_t> changed(b->RecordSize(), 0);
    b->SetToBegin();
    while (b->GetNextRecord(changed) == 0)
      if (tvtest::GetInteger(*b, changed, "Amount") == base + 15) break;
    ASSERT_EQ(b->GetCurrentRecord(changed, true), 0) << c.What;
    tvtest::PutInteger(*b, changed, "Amount", base + 5);
    b->ModifyRecord(changed);
    a->DataFile().FreeAllBuffers();
    std::vector<int32_t> expected;
    for (int32_t i = 11; i <= 20; ++i)
      if (i != 15) expected.push_back(base + i);
    EXPECT_EQ(walk(), expected) << c.What;
    a->NoResync = false;
    a->DropFilter(filter);
  }
}

TEST_F(CursorLocksTest, RunsOfReadsShareOneReadLockAndNoFilterRunsUnderIt) {
  auto a = Db.OpenCursor("T");
  for (int32_t i = 1; i <= 300; ++i) Add(*a, i);
  auto otherSession = Db.NewSession();
  auto b = Db.OpenCursor("T", false, &Db.OpenDatabase(*otherSession));
  const auto readLocked = [&] { return (a->Table()->Slot()->State() & TDataTableLocks::StateRead) != 0; };
  const auto dropCache = [&] {
    a->DataFile().FlushBuffers(false);
    a->DataFile().FreeAllBuffers();
  };
  for (const bool strict : {false, true}) {
    Db.Session().SetStrictChangeDetection(strict);
    dropCache();
    std::set<int32_t> tested;
    bool lockedInFilter = false;
    TFilter* filter = a->AddCallbackFilter([&](std::span<const uint8_t> record, int32_t number) {
      tested.insert(number);
      lockedInFilter = lockedInFilter || readLocked();
      return tvtest::GetInteger(*a, record, "Amount").value_or(0) % 3 == 0;
    });
    a->ActivateFilter(filter);
    EXPECT_EQ(tested.size(), 300u) << strict;
    EXPECT_FALSE(lockedInFilter) << strict;
    EXPECT_EQ(a->GetRecordCount(), 100) << strict;
    a->DeactivateFilter(filter);
    a->DropFilter(filter);
    EXPECT_FALSE(readLocked()) << strict;
  }
  Db.Session().SetStrictChangeDetection(false);

  a->SetIndexName("ByAmount");
  a->SetToBegin();
  Add(*b, 1000);
  dropCache();
  std::vector<uint8_t> record(a->RecordSize(), 0);
  std::vector<int32_t> amounts;
  {
    const TDataCursor::TReadRun run(*a);
    EXPECT_TRUE(readLocked());
    while (a->GetNextRecord(record) == 0)
      amounts.push_back(tvtest::GetInteger(*a, record, "Amount").value_or(0));
    EXPECT_TRUE(readLocked());
  }
  EXPECT_FALSE(readLocked());
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 300; ++i) expected.push_back(i);
  expected.push_back(1000);
  EXPECT_EQ(amounts, expected);
}
