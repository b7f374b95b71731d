/*
 * Checks that file calls which change something are announced to an installed seam before they
 * act, and that an errno returned by the seam makes the call fail without effect. The first tests
 * install a recorder that lists calls as text; the later ones use a fault object that fails chosen
 * calls or cuts the power, which rolls files back to their last synced content. SetUp writes ten
 * digits to a file before the test body creates either object, and the expected contents are
 * worked out from those digits.
 */
#include "platform/os/os_seam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/byte_locks.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"
#include "tests/support/fault_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tvos;
using tvtest::TFaultFiles;
using tvtest::TFileCall;

// Writes down every call it sees and fails those of one kind with a set errno.
class TRecordingSeam : public IOSSeam {
 public:
  // The object installs itself and clears the seam when destroyed, so its scope decides which
  // calls are seen. Two overlapping recorders would not work: the second replaces the first, and
  // whichever dies first removes the seam.
  TRecordingSeam() { InstallOSSeam(this); }
  ~TRecordingSeam() override { InstallOSSeam(nullptr); }

  int BeforeWrite(TOSFile, int64_t offset, const void* data, int64_t count) override {
    // The data carries no terminator, so the text is built from exactly count bytes.
    return Seen("write " + std::to_string(offset) + " " + std::string(static_cast<const char*>(data), count));
  }
  int BeforeTruncate(TOSFile, int64_t size) override { return Seen("truncate " + std::to_string(size)); }
  int BeforeFlush(TOSFile) override { return Seen("flush"); }
  int BeforeCreate(const std::string& name, bool mustBeNew) override {
    return Seen(std::string(mustBeNew ? "create new " : "create ") + Base(name));
  }
  int BeforeRename(const std::string& oldName, const std::string& newName) override {
    return Seen("rename " + Base(oldName) + " " + Base(newName));
  }
  int BeforeDelete(const std::string& name) override { return Seen("delete " + Base(name)); }
  int BeforeLock(TOSFile, int64_t offset, int64_t length) override {
    return Seen("lock " + std::to_string(offset) + " " + std::to_string(length));
  }

  std::vector<std::string> Calls;
  std::string FailKind;  // first word of the calls to fail
  int Error = 0;

 private:
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned.
  static std::string Base(const std::string& name) { return name.substr(name.rfind('/') + 1); }
  int Seen(const std::string& call) {
    Calls.push_back(call);
    // "create new h.dat" is of kind "create"; "flush" has no space, so find gives npos and the
    // whole text is the kind. The call is recorded before this decision, so failed calls are
    // listed too. Returning 0 lets the call go ahead.
    return !FailKind.empty() && call.substr(0, call.find(' ')) == FailKind ? Error : 0;
  }
};

class OSSeam : public testing::Test {
 protected:
  void SetUp() override {
    Name = Dir.File("f.dat");
    tvtest::WriteFileText(Name, "0123456789");
  }
  tvtest::TTempDir Dir;
  std::string Name;
};

TEST_F(OSSeam, SeesEveryChangingCallWithWhereItGoes) {
  TRecordingSeam seam;
  const TOSFile file = OpenOSFile(Name, false, false);
  ASSERT_NE(file, kNoOSFile);
  EXPECT_EQ(WriteOSFileAt(file, 3, "ab", 2), 2);
  ASSERT_EQ(SeekOSFile(file, kSeekFromStart, 7), 7);
  // A write at the file position is announced with its resolved offset, 7 here after the seek, so
  // a seam need not track seeks.
  EXPECT_EQ(WriteOSFile(file, "xy", 2), 2);
  EXPECT_TRUE(TruncateOSFileAt(file, 8));
  ASSERT_EQ(SeekOSFile(file, kSeekFromStart, 5), 5);
  // Truncation at the file position likewise reports the position itself, 5.
  EXPECT_TRUE(TruncateOSFile(file));
  EXPECT_TRUE(FlushOSFile(file));
  EXPECT_TRUE(LockOSFileRange(file, 100, 4));
  // Unlocking is not announced: the expected list has one lock entry and nothing for this call.
  EXPECT_TRUE(UnlockOSFileRange(file, 100, 4));
  // Reads, sizes, seeks and closes change nothing and pass without a word.
  char byte;
  EXPECT_EQ(ReadOSFileAt(file, 0, &byte, 1), 1);
  EXPECT_EQ(OSFileSize(file), 5);
  EXPECT_TRUE(CloseOSFile(file));
  EXPECT_TRUE(RenameOSFile(Name, Dir.File("g.dat")));
  EXPECT_TRUE(DeleteOSFile(Dir.File("g.dat")));
  const TOSFile created = CreateNewOSFile(Dir.File("h.dat"));
  ASSERT_NE(created, kNoOSFile);
  CloseOSFile(created);
  // The file already exists, so this create empties it and is announced without "new".
  const TOSFile emptied = CreateOSFile(Dir.File("h.dat"));
  ASSERT_NE(emptied, kNoOSFile);
  CloseOSFile(emptied);
  EXPECT_EQ(seam.Calls, (std::vector<std::string>{"write 3 ab", "write 7 xy", "truncate 8", "truncate 5",
                                                  "flush", "lock 100 4", "rename f.dat g.dat", "delete g.dat",
                                                  "create new h.dat", "create h.dat"}));
}

// Argument and access checks come before the seam: a read-only handle gives EACCES, no handle
// EBADF and a negative lock offset EINVAL, and the recorder stays empty.
TEST_F(OSSeam, CallsTheRoutineRefusesItselfNeverReachIt) {
  TRecordingSeam seam;
  const TOSFile readOnly = OpenOSFile(Name, true, false);
  ASSERT_NE(readOnly, kNoOSFile);
  EXPECT_EQ(WriteOSFileAt(readOnly, 0, "a", 1), -1);
  EXPECT_EQ(LastOSError(), EACCES);
  EXPECT_FALSE(TruncateOSFile(readOnly));
  EXPECT_FALSE(TruncateOSFileAt(readOnly, 0));
  EXPECT_EQ(WriteOSFileAt(kNoOSFile, 0, "a", 1), -1);
  EXPECT_EQ(LastOSError(), EBADF);
  EXPECT_FALSE(LockOSFileRange(readOnly, -1, 4));
  EXPECT_EQ(LastOSError(), EINVAL);
  CloseOSFile(readOnly);
  EXPECT_TRUE(seam.Calls.empty());
}

// A failed call does nothing and fails as the OS error would have made it fail.
TEST_F(OSSeam, AFailedCallLeavesEverythingAsItWasAndReportsTheError) {
  const std::string other = Dir.File("other.dat");
  // Each row names the kind to fail, the errno to inject and a call that returns true when it
  // reported failure. The rename row and the first delete row close the handle first; the last row
  // deletes through an open handle and then closes it, which shows that a refused delete leaves
  // the handle open.
  const struct {
    std::string Kind;
    int Error;
    std::function<bool(TOSFile)> Call;  // true when it reported failure
  } cases[] = {
      {"write", ENOSPC, [](TOSFile f) { return WriteOSFileAt(f, 0, "zz", 2) == -1; }},
      {"write", EIO,
       [](TOSFile f) { return SeekOSFile(f, kSeekFromStart, 2) == 2 && WriteOSFile(f, "zz", 2) == -1; }},
      {"truncate", EIO,
       [](TOSFile f) { return SeekOSFile(f, kSeekFromStart, 2) == 2 && !TruncateOSFile(f); }},
      {"truncate", ENOSPC, [](TOSFile f) { return !TruncateOSFileAt(f, 3); }},
      {"flush", EIO, [](TOSFile f) { return !FlushOSFile(f); }},
      {"lock", EACCES, [](TOSFile f) { return !LockOSFileRange(f, 10, 2); }},
      {"create", EMFILE, [&](TOSFile) { return CreateNewOSFile(other) == kNoOSFile; }},
      {"create", EROFS, [this](TOSFile) { return CreateOSFile(Name) == kNoOSFile; }},
      {"rename", EXDEV, [&](TOSFile f) { return CloseOSFile(f) && !RenameOSFile(Name, other); }},
      {"delete", EPERM, [this](TOSFile f) { return CloseOSFile(f) && !DeleteOSFile(Name); }},
      {"delete", EIO, [this](TOSFile f) { return !DeleteOpenOSFile(f, Name) && CloseOSFile(f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind + " " + std::to_string(c.Error));
    // Every row starts from the same ten digits, so the content check below does not depend on
    // earlier rows.
    tvtest::WriteFileText(Name, "0123456789");
    TOSFile file = OpenOSFile(Name, false, false);
    ASSERT_NE(file, kNoOSFile);
    {
      // The recorder lives only in this block. If it were still installed during the checks below,
      // the "lock" row would also refuse the second opener's lock.
      TRecordingSeam seam;
      seam.FailKind = c.Kind;
      seam.Error = c.Error;
      // Cleared first, so that the error read afterwards must come from the call under test.
      SetLastOSError(0);
      EXPECT_TRUE(c.Call(file));
      EXPECT_EQ(LastOSError(), c.Error);
      EXPECT_EQ(OSErrorToEngineError(), OSErrorToEngineError(c.Error));
      // One entry even for rows that seek or close first, since those calls are not announced.
      EXPECT_EQ(seam.Calls.size(), 1u);
    }
    EXPECT_EQ(tvtest::ReadFileText(Name), "0123456789");
    EXPECT_FALSE(FileIsPresent(other));
    // Rows that closed the handle inside their call get a negative size here and skip the lock
    // check.
    if (OSFileSize(file) >= 0) {
      // No lock was taken: another opener gets the range.
      const TOSFile second = OpenOSFile(Name, false, false);
      EXPECT_TRUE(LockOSFileRange(second, 10, 2));
      CloseOSFile(second);
      CloseOSFile(file);
    }
  }
}

// ---- the fault fixture ----

class FaultFiles : public OSSeam {
 protected:
  // Opens the ten-digit file for reading and writing; the caller closes the handle.
  TOSFile OpenWritable() {
    const TOSFile file = OpenOSFile(Name, false, false);
    EXPECT_NE(file, kNoOSFile);
    return file;
  }
};

TEST_F(FaultFiles, FailsTheNthCallOfAKindOrEveryOneFromThere) {
  TFaultFiles faults;
  const TOSFile file = OpenWritable();
  faults.FailCall(TFileCall::Write, 2);
  EXPECT_EQ(WriteOSFileAt(file, 0, "a", 1), 1);
  EXPECT_TRUE(FlushOSFile(file));  // another kind: not counted against the writes
  EXPECT_EQ(WriteOSFileAt(file, 1, "b", 1), -1);
  EXPECT_EQ(LastOSError(), EIO);
  EXPECT_EQ(WriteOSFileAt(file, 2, "c", 1), 1);
  EXPECT_EQ(faults.Calls(TFileCall::Write), 3);
  EXPECT_EQ(faults.Calls(TFileCall::Sync), 1);
  EXPECT_EQ(faults.Failed(), 1);
  // The writes at 0 and 2 landed and the failed one at 1 did not, so the digit 1 survives between
  // a and c.
  EXPECT_EQ(tvtest::ReadFileText(Name), "a1c3456789");

  faults.ResetCounts();
  // The third argument makes the fault last: the second sync and those after it fail with ENOSPC
  // until ClearFault.
  faults.FailCall(TFileCall::Sync, 2, true, ENOSPC);
  EXPECT_TRUE(FlushOSFile(file));
  EXPECT_FALSE(FlushOSFile(file));
  EXPECT_EQ(LastOSError(), ENOSPC);
  EXPECT_FALSE(FlushOSFile(file));
  EXPECT_EQ(faults.Failed(), 2);
  faults.ClearFault();
  EXPECT_TRUE(FlushOSFile(file));
  // Failed calls are counted too, and ClearFault keeps the counts: one good sync, two failed and
  // one good make 4.
  EXPECT_EQ(faults.Calls(TFileCall::Sync), 4);
  CloseOSFile(file);
}

TEST_F(FaultFiles, APowerCutKeepsOnlyWhatWasSynced) {
  const std::string created = Dir.File("new.dat");
  const std::string renamed = Dir.File("renamed.dat");
  TFaultFiles faults;
  {
    const TOSFile file = OpenWritable();
    EXPECT_EQ(WriteOSFileAt(file, 0, "AB", 2), 2);
    EXPECT_TRUE(FlushOSFile(file));  // "AB23456789" is on the disk
    // Writing four bytes at offset 8 extends the file to 12, and the truncation below cuts it to
    // 3. The power cut must therefore restore length as well as content.
    EXPECT_EQ(WriteOSFileAt(file, 8, "XYZW", 4), 4);
    ASSERT_EQ(SeekOSFile(file, kSeekFromStart, 3), 3);
    EXPECT_TRUE(TruncateOSFile(file));
    EXPECT_EQ(WriteOSFileAt(file, 1, "q", 1), 1);
    EXPECT_TRUE(CloseOSFile(file));  // closed without a sync: its changes are still lost
  }
  EXPECT_TRUE(RenameOSFile(Name, renamed));  // a rename is durable, and the file is known by its inode
  const TOSFile fresh = CreateNewOSFile(created);
  ASSERT_NE(fresh, kNoOSFile);
  EXPECT_EQ(WriteOSFile(fresh, "lost", 4), 4);
  // The renamed file and the new one both hold changes since their last sync; the rename did not
  // make the first a second entry.
  EXPECT_EQ(faults.UnsyncedFiles(), 2u);

  faults.PowerCut();
  EXPECT_TRUE(faults.Dead());
  EXPECT_EQ(tvtest::ReadFileText(renamed), "AB23456789");
  EXPECT_EQ(tvtest::ReadFileText(created), "");  // the create survives, the unsynced write does not
  EXPECT_EQ(faults.UnsyncedFiles(), 0u);
  // The dead process writes, syncs, locks, creates and deletes nothing more.
  EXPECT_EQ(WriteOSFileAt(fresh, 0, "x", 1), -1);
  EXPECT_FALSE(FlushOSFile(fresh));
  EXPECT_FALSE(LockOSFileRange(fresh, 0, 1));
  EXPECT_EQ(CreateNewOSFile(Dir.File("more.dat")), kNoOSFile);
  EXPECT_TRUE(CloseOSFile(fresh));  // closing still releases the handle
  EXPECT_FALSE(DeleteOSFile(created));
  EXPECT_TRUE(FileIsPresent(created));

  // Clearing the fault ends the dead state, so the delete refused above now succeeds.
  faults.ClearFault();
  EXPECT_TRUE(DeleteOSFile(created));
}

TEST_F(FaultFiles, APowerCutAtACallRestoresBeforeTheCallFails) {
  TFaultFiles faults;
  const TOSFile file = OpenWritable();
  faults.CutPowerAt(TFileCall::Sync, 2);
  EXPECT_EQ(WriteOSFileAt(file, 0, "A", 1), 1);
  EXPECT_TRUE(FlushOSFile(file));
  EXPECT_EQ(WriteOSFileAt(file, 1, "B", 1), 1);
  // The cut comes before this second sync takes effect, so B is lost while A, covered by the first
  // sync, stays.
  EXPECT_FALSE(FlushOSFile(file));
  EXPECT_TRUE(faults.Dead());
  EXPECT_EQ(tvtest::ReadFileText(Name), "A123456789");
  EXPECT_EQ(WriteOSFileAt(file, 1, "B", 1), -1);
  faults.ClearFault();
  // The handle opened before the cut is usable again once the fault is cleared.
  EXPECT_EQ(WriteOSFileAt(file, 1, "B", 1), 1);
  CloseOSFile(file);
}

TEST_F(FaultFiles, AfterForgettingWhatIsUnsyncedACutKeepsEverythingWrittenBefore) {
  TFaultFiles faults;
  const TOSFile file = OpenWritable();
  EXPECT_EQ(WriteOSFileAt(file, 0, "kept", 4), 4);
  // Makes the present content the state a cut returns to, without a sync: "kept" stays and the
  // later "lost" is rolled back to 4567.
  faults.ForgetUnsynced();
  EXPECT_EQ(faults.UnsyncedFiles(), 0u);
  EXPECT_EQ(WriteOSFileAt(file, 4, "lost", 4), 4);
  faults.PowerCut();
  EXPECT_EQ(tvtest::ReadFileText(Name), "kept456789");
  CloseOSFile(file);
}

TEST_F(FaultFiles, EmptyingAFileByCreateIsDurable) {
  TFaultFiles faults;
  const TOSFile file = OpenWritable();
  EXPECT_EQ(WriteOSFileAt(file, 0, "unsynced", 8), 8);
  CloseOSFile(file);
  const TOSFile emptied = CreateOSFile(Name);
  ASSERT_NE(emptied, kNoOSFile);
  EXPECT_EQ(WriteOSFileAt(emptied, 0, "new", 3), 3);
  faults.PowerCut();
  // The empty file left by the create is the state restored, neither the original digits nor the
  // "new" written after it.
  EXPECT_EQ(tvtest::ReadFileText(Name), "");
  CloseOSFile(emptied);
}

}  // namespace
