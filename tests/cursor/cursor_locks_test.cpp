#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "tests/support/cursor_fixture.h"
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

TEST_F(CursorLocksTest, AnExclusiveCursorTakesNoLocks) {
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
  // Semaphores do not depend on it.
  EXPECT_TRUE(cursor->LockSemaphore(3));
  EXPECT_TRUE(cursor->UnlockSemaphore(3));
}

TEST_F(CursorLocksTest, RecordLocksAndSemaphoresConflictBetweenSessions) {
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

  EXPECT_TRUE(a->LockSemaphore(7));
  EXPECT_FALSE(b->LockSemaphore(7));
  EXPECT_TRUE(a->UnlockSemaphore(7));
  EXPECT_TRUE(b->LockSemaphore(7));
  EXPECT_FALSE(a->LockSemaphore(1025));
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
  cursor->FlushBuffers(false, false, true, true, false);
  EXPECT_EQ(StoredCounter(), before);
  EXPECT_FALSE(cursor->CheckCounters());
  cursor->FlushBuffers(true, false, true, true, false);
  EXPECT_GT(StoredCounter(), before);
}

TEST_F(CursorLocksTest, TableSizeIsTheSumOfItsFiles) {
  TDataCursor closed(Db.Database());
  closed.SetTableName("T");
  EXPECT_EQ(closed.GetTableSize(), 0);
  auto cursor = Db.OpenCursor("T");
  Add(*cursor, 1);
  cursor->FlushBuffers(true, false, true, true, false);
  namespace fs = std::filesystem;
  const int64_t onDisk = int64_t(fs::file_size(Db.Path() + "/T.dat") + fs::file_size(Db.Path() + "/T.idx"));
  EXPECT_EQ(cursor->GetTableSize(), onDisk);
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
