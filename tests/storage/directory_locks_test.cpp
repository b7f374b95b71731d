/*
 * Checks how table names become numbered slots in a shared lock file, and how each slot maps to
 * byte ranges locked in that file. The tests open lock objects on a temporary folder, take and
 * release locks, and then look from outside: they read the file's bytes, or probe its ranges
 * through a separate open file. Forked children and second lock objects play the competing users.
 * A lock object must be opened before its slots are asked for, and the slot numbers must agree
 * between all who share the folder.
 */
#include "engine/storage/directory_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "engine/storage/error_codes.h"
#include "platform/os/os_file.h"
#include "tests/platform/forked_child.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TForkedChild;
using tvtest::TOSFileSystem;
using tvtest::TTempDir;

// The largest unsigned 32-bit value; the ranges probed below all lie under this offset.
constexpr int64_t Top = 4294967295;

// Many tests expect a refusal, so few retries and a short wait keep each one quick.
TLockFileSettings FastSettings() {
  TLockFileSettings s = TLockFileSettings::ForTop(Top);
  s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = 2;
  s.TableReadLockWaitTime = s.TableWriteLockWaitTime = s.TableTransLockWaitTime = 1;
  return s;
}

TDirectoryLocksContext ContextFor(const TTempDir& dir) {
  const std::string path = dir.Path() + "/";
  // The path is captured by value because the callback runs after this function has returned.
  return {.DirectoryPath = path, .DisplayName = dir.Path(), .ListTableNames = [path] {
            std::vector<std::string> names;
            tvos::ListFiles(path + "*.dat", false, names);
            return names;
          }};
}

// The locks another open file description sees on [offset, offset + length): (start, length) of
// each, found with F_OFD_GETLK.
std::vector<std::pair<int64_t, int64_t>> ProbeLocks(const std::string& name, int64_t offset, int64_t length) {
  std::vector<std::pair<int64_t, int64_t>> found;
  const int fd = open(name.c_str(), O_RDWR);
  const int64_t end = offset + length;
  while (fd >= 0 && offset < end) {
    // A write probe conflicts with shared and exclusive locks alike. The zeroing matters as well:
    // the F_OFD commands require l_pid to be 0.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = end - offset;
    // The kernel overwrites the probe with a conflicting lock, or with F_UNLCK when none is left.
    // A file that cannot be opened also gives an empty list.
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) break;
    found.emplace_back(probe.l_start, probe.l_len);
    // Goes on behind the lock just found. The kernel merges adjoining ranges of one owner, so a
    // fully locked region comes back as a single pair.
    offset = probe.l_start + probe.l_len;
  }
  if (fd >= 0) close(fd);
  return found;
}

class DirectoryLocksTest : public ::testing::Test {
 protected:
  // Only the name matters for the slot list, so the table file can stay empty.
  void Touch(const std::string& name) { tvtest::WriteFileBytes(FDir.File(name), {}); }
  std::unique_ptr<TDataDirectoryLocks> OpenLocks(TLockFileSettings settings = FastSettings()) {
    auto locks = std::make_unique<TDataDirectoryLocks>(FFiles, ContextFor(FDir), settings);
    locks->Open();
    return locks;
  }
  std::string LockFile() const { return FDir.File("deziva.lck"); }

  TTempDir FDir;
  TOSFileSystem FFiles;
};

TEST_F(DirectoryLocksTest, FreshFolderListsItsTablesAndNewNamesAppendOnce) {
  Touch("a.dat");
  Touch("b.dat");
  auto locks = OpenLocks();
  EXPECT_FALSE(locks->NoLocking());
  // Little-endian change count 1, then length 8: its own 4 bytes plus two entries of a length byte
  // and one letter.
  EXPECT_EQ(tvtest::ReadFileBytes(LockFile()),
            (std::vector<uint8_t>{1, 0, 0, 0, 8, 0, 0, 0, 1, 'a', 1, 'b'}));

  EXPECT_EQ(locks->GetSlot("C").SlotNumber(), 3);
  EXPECT_EQ(tvtest::ReadFileBytes(LockFile()),
            (std::vector<uint8_t>{2, 0, 0, 0, 10, 0, 0, 0, 1, 'a', 1, 'b', 1, 'C'}));
  // Slot lookup ignores case: no rewrite.
  EXPECT_EQ(locks->GetSlot("c").SlotNumber(), 3);
  EXPECT_EQ(locks->GetSlot("A").SlotNumber(), 1);
  // The low byte of the change count: the lookups of "c" and "A" added nothing to it.
  EXPECT_EQ(tvtest::ReadFileBytes(LockFile())[0], 2);
}

TEST_F(DirectoryLocksTest, ReadAndWriteLocksTakeTheirRegions) {
  Touch("a.dat");
  auto locks = OpenLocks();
  TDataTableLocks& a = locks->GetSlot("a");
  // Regions are 65535 bytes long and run downward from 4294897664, so slot 1 starts at 4294897664
  // - 65535.
  const int64_t region = 4294832129;  // slot 1's table region
  ASSERT_TRUE(a.ReadLock());
  auto held = ProbeLocks(LockFile(), region, 65535);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second, 1);
  // ReadByte counts from 1 inside the region. A reader holds one byte while a writer needs all
  // 65535, so any reader keeps a writer out.
  EXPECT_EQ(held[0].first, region + a.ReadByte() - 1);
  // Any bit set: ReadLock declines.
  EXPECT_FALSE(a.ReadLock());
  a.ReadUnlock();
  EXPECT_TRUE(ProbeLocks(LockFile(), region, 65535).empty());

  EXPECT_TRUE(a.WriteLock(true));
  EXPECT_EQ(ProbeLocks(LockFile(), region, 65535),
            (std::vector<std::pair<int64_t, int64_t>>{{region, 65535}}));
  EXPECT_EQ(ProbeLocks(LockFile(), 4294901759, 1).size(), 1u);  // slot 1's transaction byte
  EXPECT_FALSE(a.ReadLock());
  EXPECT_FALSE(a.WriteLock(true));
  a.WriteUnlock(true);
  EXPECT_EQ(a.State(), 0);
  EXPECT_TRUE(ProbeLocks(LockFile(), 4026466304, 4294967295 - 4026466304).empty());

  locks->LockAllTransactions();
  // One transaction byte for each of the 4096 possible slots, used or not.
  EXPECT_EQ(ProbeLocks(LockFile(), 4294901760 - 4096, 4096),
            (std::vector<std::pair<int64_t, int64_t>>{{4294901760 - 4096, 4096}}));
  // A slot added under the database-wide lock counts as covered by it.
  EXPECT_NE(locks->GetSlot("late").State() & TDataTableLocks::StateTrans, 0);
  locks->UnlockAllTransactions();
  locks->WriteLockAll();
  // All table regions together: 4096 * 65535 = 268431360 bytes, ending just where the transaction
  // bytes begin.
  EXPECT_EQ(ProbeLocks(LockFile(), 4026466304, 268431360),
            (std::vector<std::pair<int64_t, int64_t>>{{4026466304, 268431360}}));
  locks->WriteUnlockAll();
  EXPECT_EQ(a.State(), 0);
}

TEST_F(DirectoryLocksTest, WritersWaitForReadersOfOtherSessionsAndProcesses) {
  Touch("a.dat");
  OpenLocks();  // creates the lock file before the child starts
  // Lives outside the body so that the child still holds its read lock after the body has
  // returned, until Finish. The parent's copy stays null.
  std::unique_ptr<TDataDirectoryLocks> childLocks;
  TForkedChild child([&] {
    childLocks = OpenLocks();
    return childLocks->GetSlot("a").ReadLock() ? 0 : 1;
  });
  ASSERT_EQ(child.BodyResult(), 0);

  auto first = OpenLocks();
  auto second = OpenLocks();  // a second session of this process
  TDataTableLocks& reader = first->GetSlot("a");
  TDataTableLocks& writer = second->GetSlot("a");
  EXPECT_TRUE(reader.ReadLock());
  std::string text;
  EXPECT_EQ(ErrorOf([&] { writer.WriteLock(true); }, &text), DEZIVA_WRITELOCK);
  EXPECT_NE(text.find("Cannot write lock the table 'a'"), std::string::npos) << text;
  EXPECT_EQ(writer.State(), 0);  // the transaction byte it took was given back
  reader.ReadUnlock();
  // The other process still reads.
  EXPECT_EQ(ErrorOf([&] { writer.WriteLock(true); }), DEZIVA_WRITELOCK);
  ASSERT_EQ(child.Finish(), 0);
  EXPECT_TRUE(writer.WriteLock(true));
  EXPECT_EQ(ErrorOf([&] { reader.ReadLock(); }), DEZIVA_READLOCK);
  EXPECT_EQ(ErrorOf([&] { reader.TransLock(); }), DEZIVA_TRANSLOCK);
  writer.WriteUnlock(true);
  EXPECT_TRUE(reader.TransLock());
  EXPECT_EQ(ErrorOf([&] { writer.WriteLock(true); }), DEZIVA_WRITELOCK);
  // The database-wide lock needs every transaction byte, so the single one held by the reader is
  // enough to refuse it.
  EXPECT_EQ(ErrorOf([&] { second->LockAllTransactions(); }), DEZIVA_TRANSLOCK);
  reader.TransUnlock();
}

TEST_F(DirectoryLocksTest, ProcessesRacingOnAFreshFolderShareOneSlotOrder) {
  Touch("a.dat");
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The exit codes tell failures apart: 1 no locking, 2 a wrong slot for "a", 3 an exception.
      int result = 3;
      try {
        auto own = OpenLocks();
        const int32_t a = own->GetSlot("a").SlotNumber();
        own->GetSlot("t" + std::to_string(i));
        result = own->NoLocking() ? 1 : a == 1 ? 0 : 2;
      } catch (...) {
      }
      // The child has to end here; returning would run the rest of the test and the fixture's
      // teardown a second time.
      _exit(result);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  auto locks = OpenLocks();
  ASSERT_EQ(locks->SlotCount(), 5);
  EXPECT_EQ(locks->Slot(0).TableName(), "a");
  for (int i = 0; i < 4; ++i) {
    const int32_t index = locks->FindSlot("t" + std::to_string(i));
    // The order in which the children appended is open, so only the range and the agreement of
    // both lookups are checked.
    EXPECT_GT(index, 0);
    EXPECT_EQ(locks->GetSlot("t" + std::to_string(i)).SlotNumber(), index + 1);
  }
  EXPECT_EQ(locks->ChangeCount(), 5u);  // the creation plus one rewrite per new name
}

TEST_F(DirectoryLocksTest, SlotsOfOtherProcessesAreSeenAndKept) {
  auto locks = OpenLocks();
  EXPECT_EQ(locks->GetSlot("x").SlotNumber(), 1);
  TForkedChild child([&] {
    TDataDirectoryLocks own(FFiles, ContextFor(FDir), FastSettings());
    own.Open();
    return own.GetSlot("y").SlotNumber() == 2 && own.GetSlot("X").SlotNumber() == 1 ? 0 : 1;
  });
  EXPECT_EQ(child.BodyResult(), 0);
  // This object read the list before "y" was added, so it must reread the file; otherwise it would
  // hand out slot 2 again.
  EXPECT_EQ(locks->GetSlot("Y").SlotNumber(), 2);
  EXPECT_EQ(locks->GetSlot("z").SlotNumber(), 3);
}

TEST_F(DirectoryLocksTest, DamagedLockFilesRaiseInsteadOfReadingPastTheEnd) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each row breaks one rule: 5 bytes are too few for the 8-byte header, length 3 is below its own
  // 4 bytes, 0x7fffffff runs past the file, and a 5-letter name has 1 byte left.
  const std::vector<TCase> cases = {
      {"torn header", {1, 0, 0, 0, 8}},
      {"length below its own size", {1, 0, 0, 0, 3, 0, 0, 0}},
      {"length past the end", {1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 1, 'a'}},
      {"name past the list", {1, 0, 0, 0, 6, 0, 0, 0, 5, 'a'}},
  };
  for (const TCase& c : cases) {
    tvtest::WriteFileBytes(LockFile(), c.bytes);
    TDataDirectoryLocks locks(FFiles, ContextFor(FDir), FastSettings());
    std::string text;
    EXPECT_EQ(ErrorOf([&] { locks.Open(); }, &text), DEZIVA_HEADERCORRUPT) << c.what;
    EXPECT_NE(text.find("deziva.lck"), std::string::npos) << text;
  }
  // Too many names.
  std::vector<std::string> names;
  // The <= makes one name more than there are slots.
  for (int i = 0; i <= MaxTableSlots; ++i) names.push_back("t" + std::to_string(i));
  tvtest::WriteFileBytes(LockFile(), EncodeLockFileList(1, names));
  TDataDirectoryLocks locks(FFiles, ContextFor(FDir), FastSettings());
  EXPECT_EQ(ErrorOf([&] { locks.Open(); }), DEZIVA_HEADERCORRUPT);
}

TEST_F(DirectoryLocksTest, AFullDatabaseRefusesANewNameAndKeepsTheFile) {
  std::vector<std::string> names;
  for (int i = 0; i < MaxTableSlots; ++i) names.push_back("t" + std::to_string(i));
  tvtest::WriteFileBytes(LockFile(), EncodeLockFileList(7, names));
  const std::vector<uint8_t> before = tvtest::ReadFileBytes(LockFile());
  auto locks = OpenLocks();
  EXPECT_EQ(locks->GetSlot("t4095").SlotNumber(), 4096);
  std::string text;
  EXPECT_EQ(ErrorOf([&] { locks->GetSlot("new"); }, &text), DEZIVA_DATABASEFULL);
  EXPECT_NE(text.find("is full and cannot contain any more tables"), std::string::npos) << text;
  // Neither the change count nor the list may change when a name is refused.
  EXPECT_EQ(tvtest::ReadFileBytes(LockFile()), before);
  // The directory write lock was released on the failure.
  EXPECT_EQ(locks->GetSlot("t1").SlotNumber(), 2);
}

TEST_F(DirectoryLocksTest, AFolderWithoutWriteAccessLocksNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  // Without write permission on the folder the lock file cannot be created.
  chmod(FDir.Path().c_str(), 0555);
  auto locks = OpenLocks();
  EXPECT_TRUE(locks->NoLocking());
  TDataTableLocks& slot = locks->GetSlot("a");
  EXPECT_TRUE(slot.WriteLock(true));
  slot.WriteUnlock(true);
  // Write access is needed again to remove anything from the folder.
  chmod(FDir.Path().c_str(), 0755);
}

TEST_F(DirectoryLocksTest, AnEmptyLockFileIsAnEmptyList) {
  // Zero bytes are accepted, unlike a partial header. The count starts from 0, so the first added
  // name writes 1.
  tvtest::WriteFileBytes(LockFile(), {});
  auto locks = OpenLocks();
  EXPECT_EQ(locks->SlotCount(), 0);
  EXPECT_EQ(locks->GetSlot("a").SlotNumber(), 1);
  EXPECT_EQ(tvtest::ReadFileBytes(LockFile()), (std::vector<uint8_t>{1, 0, 0, 0, 6, 0, 0, 0, 1, 'a'}));
}

}  // namespace
}  // namespace deziva
