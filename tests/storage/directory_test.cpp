/*
 * Exercises sessions, databases and tables on a real folder: opening and renaming, record, table
 * and semaphore locks, change detection and transactions. Each test builds sessions from one
 * shared environment, whose factory gives every table stub files. Competitors are forked children
 * or second sessions of the same process, and the outcome is read from error codes and from
 * byte-range locks probed through a separate open file. Inside a transaction an unlocked record is
 * retained, so its byte stays locked until the transaction gives it up. The longest test runs
 * random calls beside a small model and compares both after each step.
 */
#include "engine/storage/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "engine/storage/error_codes.h"
#include "tests/platform/forked_child.h"
#include "tests/storage/os_shared_files.h"
#include "tests/storage/table_files_stub.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TForkedChild;
using tvtest::TOSFileSystem;
using tvtest::TStubTableFiles;
using tvtest::TTempDir;

// Locks in a data file are placed downward from here: record n is the byte at Top - n, so record 5
// is 4294967290.
constexpr int64_t Top = 4294967295;

// True when another open file description sees a lock on any byte of the range.
bool LockedElsewhere(const std::string& name, int64_t offset, int64_t length) {
  // The new descriptor has its own open file description, so locks held by this very process show
  // up too. A file that cannot be opened is reported as not locked.
  const int fd = open(name.c_str(), O_RDWR);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = length;
  const bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
  return locked;
}

// The cast holds because the environment's factory makes nothing but TStubTableFiles; a table from
// another environment must not be passed here.
TStubTableFiles& Stub(TDataTable& table) {
  return *static_cast<TStubTableFiles*>(table.Files());
}

class DirectoryTest : public ::testing::Test {
 protected:
  DirectoryTest() {
    FEnvironment.Files = &FFiles;
    TLockFileSettings& locks = FEnvironment.Locks;
    // Refusals are expected in most tests, so the lock file gives up after few short tries.
    // Changes to these settings count only for sessions created afterwards if made before them, as
    // the deadlock test does.
    locks.TableReadLockRetryCount = locks.TableWriteLockRetryCount = locks.TableTransLockRetryCount = 2;
    locks.TableReadLockWaitTime = locks.TableWriteLockWaitTime = locks.TableTransLockWaitTime = 1;
    // The factory captures the fixture and uses FFiles, so both must outlive each session.
    // Sessions are locals of the tests, which ends them before the members below.
    FEnvironment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TStubTableFiles>(table, FFiles);
    };
  }
  // A session on the folder with lock retries lowered; a table "T" exists.
  std::unique_ptr<TDataSession> NewSession() {
    auto session = std::make_unique<TDataSession>(FEnvironment);
    session->SetLockRetryCount(0);
    session->SetLockWaitTime(1);
    return session;
  }
  // Each session opens the same folder for itself, so two sessions in one test compete like two
  // users.
  TDataDirectory& Open(TDataSession& session) {
    return session.OpenDirectory("DB", FDir.Path(), false, false, false);
  }
  void CreateTables(std::initializer_list<const char*> names) {
    // This session ends with the function, so the tables are left on disk, closed and free of its
    // locks.
    auto session = NewSession();
    TDataDirectory& db = Open(*session);
    for (const char* name : names) db.CreateTable(name, name, false, {});
  }

  TTempDir FDir;
  TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
};

TEST_F(DirectoryTest, TableListOpensClosesAndRefusesConflicts) {
  CreateTables({"T", "b"});
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  // The second open returns the same object and raises its count, so two closes are needed before
  // it leaves the list.
  EXPECT_EQ(&db.OpenTable("t", "t", {}), &t);  // names ignore case
  EXPECT_EQ(t.OpenCount(), 2);
  ASSERT_NE(t.Slot(), nullptr);
  std::string text;
  // Exclusive use conflicts with the opens already counted, even though they come from the same
  // session.
  EXPECT_EQ(ErrorOf([&] { db.OpenTable("T", "T", {.Exclusive = true}); }, &text), DEZIVA_OSEACCES);
  EXPECT_NE(text.find("Access denied to table or backup file 'T'"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { db.DeleteTable("T"); }), DEZIVA_OSEACCES);
  db.CloseTable(t, false, false, false, false);
  db.CloseTable(t, false, false, false, false);
  EXPECT_EQ(db.TableCount(), 0);

  // A table of another database is not in this list.
  auto other = NewSession();
  TDataTable& foreign = Open(*other).OpenTable("b", "b", {});
  EXPECT_EQ(ErrorOf([&] { db.CloseTable(foreign, false, false, false, false); }, &text), DEZIVA_OSENOENT);
  EXPECT_NE(text.find("Table or backup file 'b' does not exist"), std::string::npos) << text;

  // Path separators, an empty name and a control character are all refused with the same error.
  for (const char* bad : {"../x", "a/b", "a\\b", "", "x\ty"})
    EXPECT_EQ(ErrorOf([&] { db.OpenTable(bad, bad, {}); }), DEZIVA_OSEACCES) << bad;
}

TEST_F(DirectoryTest, TableFilesOfAnotherProcessCannotBeDeletedOrRenamed) {
  CreateTables({"T"});
  // Kept outside the body so that the child's table stays open after the body returns. It is
  // closed only when Finish lets the child end.
  std::unique_ptr<TDataSession> held;
  TForkedChild child([&] {
    held = NewSession();
    Open(*held).OpenTable("T", "T", {});
    return 0;
  });
  ASSERT_EQ(child.BodyResult(), 0);
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  EXPECT_EQ(ErrorOf([&] { db.DeleteTable("T"); }), DEZIVA_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { db.RenameTable("T", db, false, "U"); }), DEZIVA_OSEACCES);
  // The refused delete and rename must leave the files where they were.
  EXPECT_TRUE(std::filesystem::exists(FDir.File("T.dat")));
  ASSERT_EQ(child.Finish(), 0);
  db.RenameTable("T", db, false, "U");
  EXPECT_TRUE(std::filesystem::exists(FDir.File("U.dat")));
  EXPECT_TRUE(std::filesystem::exists(FDir.File("U.idx")));
  // With true as the third argument the files get the backup extensions: .dat becomes .dbk and
  // .idx becomes .ibk, even under an unchanged name.
  db.RenameTable("U", db, true, "U");
  EXPECT_TRUE(std::filesystem::exists(FDir.File("U.dbk")));
  EXPECT_TRUE(std::filesystem::exists(FDir.File("U.ibk")));
  CreateTables({"D"});
  db.DeleteTable("D");
  EXPECT_FALSE(std::filesystem::exists(FDir.File("D.dat")));
}

TEST_F(DirectoryTest, TemporaryNamesAreClaimedOnDisk) {
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  const std::string first = db.GetTempTableName();
  // A temporary name is up to five leading digits of the thread id plus a counter: for thread
  // 123456 the first one is "123450".
  const std::string prefix = std::to_string(gettid()).substr(0, 5);
  EXPECT_EQ(first, prefix + "0");
  EXPECT_TRUE(std::filesystem::exists(FDir.File(first + ".dat")));
  // A file made by someone else takes number 1, so the next name has to skip to 2.
  std::ofstream(FDir.File(prefix + "1.dat")).put('x');
  EXPECT_EQ(db.GetTempTableName(), prefix + "2");
}

TEST_F(DirectoryTest, RecordTableAndSemaphoreLocksExcludeOtherProcessesOnTheirBytes) {
  CreateTables({"T"});
  std::unique_ptr<TDataSession> held;
  TForkedChild child([&] {
    held = NewSession();
    TDataTable& t = Open(*held).OpenTable("T", "T", {});
    t.LockRecord(5);
    return t.IsRecordLocked(5) && t.LockSemaphore(1) ? 0 : 1;
  });
  ASSERT_EQ(child.BodyResult(), 0);
  const std::string data = FDir.File("T.dat");
  // Semaphores lie just below the range of the records: 4294967295 - 200000000 - 1 = 4094967294
  // for number 1.
  EXPECT_TRUE(LockedElsewhere(data, Top - 5, 1));
  EXPECT_TRUE(LockedElsewhere(data, 4094967294, 1));  // semaphore 1

  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  std::string text;
  EXPECT_EQ(ErrorOf([&] { t.LockRecord(5); }, &text), DEZIVA_RECLOCKFAILED);
  EXPECT_NE(text.find("Cannot lock record in the table 'T'"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { t.LockRecord(0); }), DEZIVA_RECLOCKFAILED);
  // The table lock covers the bytes of all records, so the child's single record is enough to
  // refuse it.
  EXPECT_EQ(ErrorOf([&] { t.LockTable(); }), DEZIVA_LOCKED);
  EXPECT_FALSE(t.LockSemaphore(1));
  // Valid semaphores run from 1 to 1024. Outside that range the call returns false instead of
  // raising an error.
  EXPECT_FALSE(t.LockSemaphore(0));
  EXPECT_FALSE(t.LockSemaphore(1025));
  EXPECT_TRUE(t.LockSemaphore(2));
  // The result tells whether the table was changed by someone else, not whether the lock was
  // granted; a refusal raises an error.
  EXPECT_FALSE(t.LockRecord(3));  // nothing changed
  EXPECT_TRUE(t.IsRecordLocked(3));
  // A record lock is not counted: locking it twice through one table is an error, and so is
  // unlocking a record that is not held.
  EXPECT_EQ(ErrorOf([&] { t.LockRecord(3); }), DEZIVA_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { t.LockTable(); }), DEZIVA_LOCKED);
  EXPECT_EQ(ErrorOf([&] { t.UnlockRecord(7); }), DEZIVA_UNLOCKFAILED);
  t.UnlockRecord(3);
  ASSERT_EQ(child.Finish(), 0);

  // A second session of this process is kept out like another process.
  auto second = NewSession();
  TDataTable& other = Open(*second).OpenTable("T", "T", {});
  EXPECT_FALSE(other.LockSemaphore(2));
  t.LockTable();
  // The table's own lock already covers record 9, so this call succeeds without taking a byte of
  // its own.
  EXPECT_FALSE(t.LockRecord(9));
  // The whole range of records 1 to 200000000, from Top - 200000000 up to Top - 1.
  EXPECT_TRUE(LockedElsewhere(data, Top - 200000000, 200000000));
  EXPECT_EQ(ErrorOf([&] { other.LockRecord(9); }), DEZIVA_RECLOCKFAILED);
  t.UnlockTable();
  other.LockRecord(9);
  EXPECT_TRUE(other.IsRecordLocked(9));
}

TEST_F(DirectoryTest, ChangesOfAnotherProcessAreDetectedAtTheReadLock) {
  CreateTables({"T"});
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  EXPECT_FALSE(t.ReadLock());
  t.ReadUnlock();
  TForkedChild child([&] {
    auto writer = NewSession();
    TDataTable& w = Open(*writer).OpenTable("T", "T", {});
    w.WriteLock();
    Stub(w).Append();
    // The flush comes before the unlock, so whoever gets the read lock next finds the new record
    // in the file.
    w.FlushBuffers();
    w.WriteUnlock();
    return 0;
  });
  ASSERT_EQ(child.BodyResult(), 0);
  // True means that the table changed since this session last looked, and the record count has
  // already been refreshed.
  EXPECT_TRUE(t.ReadLock());
  EXPECT_EQ(Stub(t).RecordCount(), 1);
  t.ReadUnlock();
  EXPECT_EQ(child.Finish(), 0);
  // A record lock takes the read lock and so reports a change too.
  TForkedChild second([&] {
    auto writer = NewSession();
    TDataTable& w = Open(*writer).OpenTable("T", "T", {});
    w.WriteLock();
    Stub(w).Append();
    w.FlushBuffers();
    w.WriteUnlock();
    return 0;
  });
  ASSERT_EQ(second.BodyResult(), 0);
  EXPECT_TRUE(t.LockRecord(1));
  EXPECT_EQ(Stub(t).RecordCount(), 2);
  // LockRecord leaves the read lock in place for the caller to release, apart from the record lock
  // itself.
  t.ReadUnlock();
  t.UnlockRecord(1);
  EXPECT_EQ(second.Finish(), 0);
}

TEST_F(DirectoryTest, TransactionsKeepTheFilesUntilCommitAndRetainUnlocks) {
  CreateTables({"T"});
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  const std::string data = FDir.File("T.dat");
  const std::string before = tvtest::ReadFileText(data);

  // Naming tables makes the transaction restricted to them; without a list it covers the database.
  db.StartTransaction({"T"});
  EXPECT_TRUE(db.Restricted());
  EXPECT_TRUE(t.InTransaction());
  t.LockRecord(4);
  Stub(t).Append();
  t.FlushBuffers();
  t.UnlockRecord(4);
  EXPECT_TRUE(LockedElsewhere(data, Top - 4, 1));  // retained until the end
  EXPECT_EQ(t.CheckInvariants(), "");
  // Inside a transaction FlushBuffers leaves the file as it was, which is what lets Rollback drop
  // the new record.
  EXPECT_EQ(tvtest::ReadFileText(data), before);
  db.Rollback();
  EXPECT_EQ(Stub(t).RecordCount(), 0);
  EXPECT_FALSE(LockedElsewhere(data, Top - 4, 1));

  // The commit gives up every retained lock: a run of neighbours and one on its own.
  db.StartTransaction();
  for (int32_t n : {5, 6, 7, 9}) t.LockRecord(n);
  Stub(t).Append();
  // Unlocking out of order must still leave the retained set right: 5, 6 and 7 as neighbours and 9
  // alone.
  for (int32_t n : {7, 9, 5, 6}) t.UnlockRecord(n);
  // Covers the bytes of records 7, 6 and 5, in ascending offset order.
  EXPECT_TRUE(LockedElsewhere(data, Top - 7, 3));
  db.Commit(true, true);
  EXPECT_FALSE(db.InTransaction());
  // Record 8 was never locked; it is checked because it lies in the gap between the run and the
  // single record.
  for (int32_t n : {5, 6, 7, 8, 9}) EXPECT_FALSE(LockedElsewhere(data, Top - n, 1)) << n;
  // Would be refused if the commit had freed the byte but left the record in the table's own set.
  t.LockRecord(6);
  t.UnlockRecord(6);
  EXPECT_EQ(Stub(t).RecordCount(), 1);
  EXPECT_NE(Stub(t).ChangeCount(), 0u);

  // Read-only databases have no transactions.
  auto other = NewSession();
  TDataDirectory& db2 = Open(*other);
  // An unrestricted transaction of one session keeps a second one from starting. The refused start
  // must not leave the second database marked as being in a transaction.
  db2.StartTransaction();
  EXPECT_TRUE(db2.InTransaction());
  auto third = NewSession();
  TDataDirectory& db3 = Open(*third);
  std::string text;
  EXPECT_EQ(ErrorOf([&] { db3.StartTransaction(); }, &text), DEZIVA_TRANSLOCK);
  EXPECT_FALSE(db3.InTransaction());
  db2.Rollback();
}

// A transaction that holds many records, far beyond the first room of the table's record sets:
// every one is held to the end (scattered ones and runs), each is locked at most once, and the
// commit gives them all up.
TEST_F(DirectoryTest, ATransactionHoldsThousandsOfRecordsToItsEnd) {
  CreateTables({"T"});
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  const std::string data = FDir.File("T.dat");
  std::vector<int32_t> held;
  // 3, 10, 17 and so on up to 60000 gives 8572 single records; with the run of 500 and the last
  // one that makes 9073.
  for (int32_t n = 3; n <= 60000; n += 7) held.push_back(n);    // scattered
  for (int32_t n = 100000; n < 100500; ++n) held.push_back(n);  // one run
  held.push_back(2000000);                                      // far past the rest

  db.StartTransaction({"T"});
  for (const int32_t n : held) {
    t.LockRecord(n);
    // Gives back the read lock that LockRecord left, so that only the record's own state is
    // carried on to the unlock.
    t.ReadUnlock();
    t.UnlockRecord(n);
  }
  EXPECT_EQ(t.CheckInvariants(), "");
  for (const int32_t n : {3, 59993, 100000, 100499, 2000000}) {
    EXPECT_TRUE(t.IsRecordRetained(n)) << n;
    EXPECT_FALSE(t.IsRecordLocked(n)) << n;
    EXPECT_TRUE(LockedElsewhere(data, Top - n, 1)) << n;
  }
  // Direct neighbours of held records, to catch a set that is off by one at the edge of a run.
  for (const int32_t n : {4, 59994, 99999, 100500, 1999999}) EXPECT_FALSE(t.IsRecordRetained(n)) << n;
  // Locked again inside the transaction, a retained record moves back without a second byte lock.
  t.LockRecord(100200);
  t.ReadUnlock();
  EXPECT_TRUE(t.IsRecordLocked(100200));
  EXPECT_FALSE(t.IsRecordRetained(100200));
  EXPECT_EQ(ErrorOf([&] { t.LockRecord(100200); }), DEZIVA_RECLOCKFAILED);
  // Puts the record back among the retained ones, because a commit gives up only those and leaves
  // active locks in place.
  t.UnlockRecord(100200);

  db.Commit(false, true);
  EXPECT_EQ(t.CheckInvariants(), "");
  for (const int32_t n : {3, 59993, 100000, 100250, 100499, 2000000}) {
    EXPECT_FALSE(t.IsRecordRetained(n)) << n;
    EXPECT_FALSE(LockedElsewhere(data, Top - n, 1)) << n;
  }
  // One probe over the whole run, from record 100499 at the lowest offset to record 100000 at the
  // highest.
  EXPECT_FALSE(LockedElsewhere(data, Top - 100499, 500));
  // A table lock is refused while the table holds any record, active or retained, so this also
  // checks its own sets.
  t.LockTable();  // granted: no record is held any more
  t.UnlockTable();
}

TEST_F(DirectoryTest, AWriterWaitsForARestrictedTransactionOfAnotherProcess) {
  CreateTables({"Orders"});
  std::unique_ptr<TDataSession> held;
  TForkedChild child([&] {
    held = NewSession();
    TDataDirectory& db = Open(*held);
    db.StartTransaction({"Orders"});
    // The transaction opened the named table by itself; the count shows that it is in the list.
    return db.TableCount() == 1 ? 0 : 1;
  });
  ASSERT_EQ(child.BodyResult(), 0);
  auto session = NewSession();
  TDataTable& t = Open(*session).OpenTable("Orders", "Orders", {});
  // Readers are still let in during the other process's transaction; only writers have to wait for
  // its end.
  EXPECT_FALSE(t.ReadLock());
  t.ReadUnlock();
  EXPECT_EQ(ErrorOf([&] { t.WriteLock(); }), DEZIVA_WRITELOCK);
  ASSERT_EQ(child.Finish(), 0);
  t.WriteLock();
  t.WriteUnlock();
}

TEST_F(DirectoryTest, RestrictedTransactionsInOppositeOrdersNeverDeadlock) {
  CreateTables({"A", "B", "C"});
  // The two children wait for each other's locks as long as they need: a refusal here could only
  // mean a deadlock, not a slow machine. Opening a table reads its headers under the read lock.
  FEnvironment.Locks.TableTransLockRetryCount = 32768;
  // Set before the fork so that both children work with the same patience.
  FEnvironment.Locks.TableWriteLockRetryCount = 32768;
  FEnvironment.Locks.TableReadLockRetryCount = 32768;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    if (pid == 0) {
      int result = 0;
      try {
        auto session = NewSession();
        TDataDirectory& db = Open(*session);
        // Locks taken in the order given could leave one child holding A and waiting for C while
        // the other holds C and waits for A. Repeating gives the two many chances to meet like
        // that.
        for (int i = 0; i < 20; ++i) {
          db.StartTransaction(child == 0 ? std::vector<std::string>{"A", "B", "C"}
                                         : std::vector<std::string>{"C", "B", "A"});
          db.Commit(false, true);
        }
      } catch (const std::exception&) {
        result = 1;
      }
      // Skips the rest of the test and the fixture's teardown, which belong to the parent.
      _exit(result);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// What one table should hold after a sequence of lock, unlock and transaction calls.
struct TLockModel {
  // A record is in Locked or in Retained, not in both, and while the table lock is held both sets
  // are empty. Semaphores stand apart: transactions neither retain nor release them.
  std::set<int32_t> Locked, Retained, Semaphores;
  bool TableLocked = false;
  bool TableRetained = false;
  bool InTransaction = false;

  bool TableLock() const { return TableLocked || TableRetained; }
  // The table lock covers each record, so a record can be held without being in either set.
  bool HoldsRecord(int32_t n) const { return TableLock() || Locked.count(n) > 0 || Retained.count(n) > 0; }
  // Gives up what was retained but keeps active locks, which outlive the transaction. With end
  // false the locks are released and the transaction goes on.
  void EndOfTransactionStep(bool end) {
    Retained.clear();
    TableRetained = false;
    if (end) InTransaction = false;
  }
};

// Random lock, unlock and transaction calls on one table, each checked against the model: the
// call's result or error, the table's invariants and bitmaps, and the byte-range locks the
// operating system holds on the data and lock files (probed through other open files), and a
// second session of the process that is refused exactly the records the model holds.
TEST_F(DirectoryTest, RandomLockSequencesKeepTheInvariants) {
  CreateTables({"T"});
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDataTable& t = db.OpenTable("T", "T", {});
  auto second = NewSession();
  TDataTable& other = Open(*second).OpenTable("T", "T", {});
  ASSERT_NE(t.Slot(), nullptr);
  const std::string data = FDir.File("T.dat");
  const std::string lockFile = FDir.File("deziva.lck");
  const TLockFileSettings& locks = FEnvironment.Locks;
  // Slots count downward from their base, for the transaction byte as for the table's read and
  // write region.
  const int64_t transByte = locks.DirectoryLockBase - t.Slot()->SlotNumber();
  const int64_t region = locks.TableReadLockBase - t.Slot()->SlotNumber() * locks.TableReadLockSize;
  const int64_t semaphoreBase = Top - 200000000;
  // Few records and semaphores, so that random calls often hit one that is already held.
  constexpr int32_t Records = 6, Semaphores = 3;

  TLockModel model;
  // A fixed seed repeats the same sequence on each run, so a failing step can be reached again
  // with the same standard library.
  std::mt19937 random(7);
  // The states a sequence must reach to mean anything.
  int tableRetained = 0, recordsRetained = 0, refusedElsewhere = 0, grantedElsewhere = 0;
  for (int step = 0; step < 2000; ++step) {
    const int32_t n = static_cast<int32_t>(random() % (Records + 1));  // 0 is never a record
    const int32_t s = static_cast<int32_t>(random() % Semaphores) + 1;
    // Unlocks weigh more than locks so that the table lock is reached often.
    static constexpr unsigned Weights[] = {2, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1};
    // The weights add up to 17, so an unlock of a record comes up in about 4 of 17 steps. How the
    // standard library turns random numbers into picks is its own choice, so sequences may differ
    // between libraries.
    const unsigned op = static_cast<unsigned>(
        std::discrete_distribution<unsigned>(std::begin(Weights), std::end(Weights))(random));
    const bool end = random() % 2 == 0;
    // 0 stands for a call that raises no error.
    uint16_t expected = 0;
    // Each case only prepares the call and moves the model ahead; the call itself runs after the
    // switch, where its error is compared.
    std::function<void()> call;
    switch (op) {
      case 0:
        call = [&] {
          EXPECT_FALSE(t.LockRecord(n));  // nobody else writes: no change to report
          t.ReadUnlock();                 // the caller's part
        };
        // Under a table lock, active or retained, the call succeeds and the record sets stay as
        // they are.
        if (model.TableLock()) break;
        if (n == 0 || model.Locked.count(n) > 0) {
          expected = DEZIVA_RECLOCKFAILED;
          break;
        }
        model.Locked.insert(n);
        // A retained record may be locked again. It moves from one set to the other, while its
        // byte stays locked throughout.
        model.Retained.erase(n);
        break;
      case 1:
        call = [&] { t.UnlockRecord(n); };
        if (model.TableLock()) break;
        // Unlocking a record that is already retained is accepted and leaves it retained.
        if (n == 0 || !(model.Locked.count(n) > 0 || model.Retained.count(n) > 0)) {
          expected = DEZIVA_UNLOCKFAILED;
          break;
        }
        model.Locked.erase(n);
        if (model.InTransaction)
          model.Retained.insert(n);
        else
          model.Retained.erase(n);
        break;
      case 2:
        call = [&] { EXPECT_FALSE(t.LockTable()); };
        // The table's own records stand in the way as well, even retained ones. A retained table
        // lock does not: it becomes active again.
        if (model.TableLocked || !model.Locked.empty() || !model.Retained.empty()) {
          expected = DEZIVA_LOCKED;
          break;
        }
        model.TableLocked = true;
        model.TableRetained = false;
        break;
      case 3:
        call = [&] { t.UnlockTable(); };
        if (!model.TableLock()) {
          expected = DEZIVA_UNLOCKFAILED;
          break;
        }
        // Inside a transaction the unlocked table is retained like a record; outside one it is
        // free at once.
        model.TableRetained = model.InTransaction;
        model.TableLocked = false;
        break;
      case 4: {
        const bool free = model.Semaphores.insert(s).second;
        // free is copied into the lambda because it ends with this case block, before the call
        // runs; held and refused below are copied for the same reason.
        call = [&, free] { EXPECT_EQ(t.LockSemaphore(s), free); };
        break;
      }
      case 5: {
        const bool held = model.Semaphores.erase(s) > 0;
        call = [&, held] { EXPECT_EQ(t.UnlockSemaphore(s), held); };
        break;
      }
      case 6:
      case 7:
        call = [&] {
          if (op == 6)
            db.StartTransaction({"T"});
          else
            db.StartTransaction();
        };
        // Starting again inside a transaction raises no error and keeps the current one with all
        // its retained locks.
        model.InTransaction = true;
        break;
      case 8:
        call = [&] { db.Commit(false, end); };
        // Outside a transaction Commit and Rollback do nothing and raise no error.
        if (model.InTransaction) model.EndOfTransactionStep(end);
        break;
      case 9:
        call = [&] { db.Rollback(); };
        if (model.InTransaction) model.EndOfTransactionStep(true);
        break;
      case 10: {
        // The other session of this process: refused exactly what this table holds.
        const bool refused = n == 0 || model.HoldsRecord(n);
        if (refused) expected = DEZIVA_RECLOCKFAILED;
        call = [&, refused] {
          // A refusal leaves the lambda here, so the unlocks below run only after a granted lock
          // and the other session holds nothing between steps.
          other.LockRecord(n);
          other.ReadUnlock();
          if (!refused) other.UnlockRecord(n);
        };
        break;
      }
    }
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " n " + std::to_string(n));
    // ASSERT stops at the first difference; after that the model and the table would disagree at
    // each later step anyway.
    ASSERT_EQ(ErrorOf(call), expected);
    ASSERT_EQ(t.CheckInvariants(), "");
    ASSERT_EQ(t.InTransaction(), model.InTransaction);
    ASSERT_EQ(t.IsTableLocked(), model.TableLocked);
    for (int32_t r = 1; r <= Records; ++r) {
      ASSERT_EQ(t.IsRecordLocked(r), model.Locked.count(r) > 0) << r;
      ASSERT_EQ(t.IsRecordRetained(r), model.Retained.count(r) > 0) << r;
      ASSERT_EQ(LockedElsewhere(data, Top - r, 1), model.HoldsRecord(r)) << r;
    }
    // Record 100 is never locked by itself, so its byte can only be held through the table lock.
    ASSERT_EQ(LockedElsewhere(data, Top - 100, 1), model.TableLock());  // in the table range only
    for (int32_t k = 1; k <= Semaphores; ++k)
      ASSERT_EQ(LockedElsewhere(data, semaphoreBase - k, 1), model.Semaphores.count(k) > 0) << k;
    ASSERT_EQ(LockedElsewhere(lockFile, transByte, 1), model.InTransaction);
    // Holds after refused calls too: a LockRecord that raises must give back its read lock itself,
    // as the caller's ReadUnlock is then not reached.
    ASSERT_FALSE(LockedElsewhere(lockFile, region, locks.TableReadLockSize));  // no read or write lock left
    tableRetained += model.TableRetained;
    recordsRetained += !model.Retained.empty();
    if (op == 10) (expected != 0 && n != 0 ? refusedElsewhere : grantedElsewhere) += 1;
  }
  // Without these the test could pass on a sequence that never reached the interesting states.
  EXPECT_GT(tableRetained, 0);
  EXPECT_GT(recordsRetained, 0);
  EXPECT_GT(refusedElsewhere, 0);
  EXPECT_GT(grantedElsewhere, 0);
}

TEST_F(DirectoryTest, StatementsAreFreedWithTheirDatabase) {
  // Static because a local class cannot use an automatic variable of the function around it.
  static int freed = 0;
  struct TCountedStatement : TDirectoryStatement {
    using TDirectoryStatement::TDirectoryStatement;
    ~TCountedStatement() override { ++freed; }
  };
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  TDirectoryStatement& one = db.AddStatement(std::make_unique<TCountedStatement>(db));
  db.AddStatement(std::make_unique<TCountedStatement>(db));
  db.AddStatement(std::make_unique<TCountedStatement>(db));
  // Destroys the statement at once, so the reference must not be used after this line.
  db.RemoveStatement(&one);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(db.StatementCount(), 2);
  // Frees the two statements that are left, 1 + 2 = 3, and ends the life of db.
  session->CloseDirectory(&db);
  EXPECT_EQ(freed, 3);
}

TEST_F(DirectoryTest, ProgressNamesTheTableFile) {
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  std::vector<std::string> seen;
  db.SetProgressHandler([&](const std::string& step, int32_t) { seen.push_back(step); });
  // The extension picks the label whatever its case, the folder is dropped, and a file of another
  // kind is not reported.
  db.NotifyProgress("/db/Customer.idx", 40);
  db.NotifyProgress("/db/Customer.DAT", 40);
  db.NotifyProgress("/db/Customer.blb", 40);
  db.NotifyProgress("/db/readme.txt", 40);
  EXPECT_EQ(seen, (std::vector<std::string>{"Customer (indexes)", "Customer (data)", "Customer (BLOBs)"}));
}

TEST_F(DirectoryTest, AMissingIndexFileIsRecreated) {
  CreateTables({"T"});
  // Only the index file is missing; opening the table then makes a new one and reports it through
  // IndexFileRecreated.
  std::filesystem::remove(FDir.File("T.idx"));
  auto session = NewSession();
  TDataTable& t = Open(*session).OpenTable("T", "T", {});
  EXPECT_TRUE(t.IndexFileRecreated());
  EXPECT_TRUE(std::filesystem::exists(FDir.File("T.idx")));
}

}  // namespace
}  // namespace deziva

namespace deziva {
namespace {

TEST_F(DirectoryTest, ADatabaseWhoseLockFileCannotBeMadeIsReadOnly) {
  CreateTables({"T"});
  std::filesystem::remove(FDir.File("deziva.lck"));
  // A folder of the same name cannot be opened as a file, not even by root, so this works where
  // taking away permissions would not.
  std::filesystem::create_directory(FDir.File("deziva.lck"));
  auto session = NewSession();
  TDataDirectory& db = Open(*session);
  EXPECT_TRUE(db.IsReadOnly());
  EXPECT_TRUE(db.Locks()->NoLocking());
  EXPECT_EQ(ErrorOf([&] { db.CreateTable("U", "U", false, {}); }), DEZIVA_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { db.DeleteTable("T"); }), DEZIVA_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { db.RenameTable("T", db, false, "V"); }), DEZIVA_OSEACCES);
  // No error is raised, but no transaction begins either, so callers have to ask InTransaction.
  db.StartTransaction();
  EXPECT_FALSE(db.InTransaction());
  TDataTable& t = db.OpenTable("T", "T", {});
  t.WriteLock();  // every lock succeeds at once
  t.WriteUnlock();
}

}  // namespace
}  // namespace deziva
