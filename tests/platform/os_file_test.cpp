/*
 * Checks the file layer that gives Linux files share modes: opens are shared or exclusive, and a
 * held file cannot be deleted, renamed or emptied by others. The fixture makes one file of known
 * content and closes the handles a test leaves open. Holders are played by handles of this process
 * and by forked children that keep a file open until told to finish. After a failed call the tests
 * read the last error at once, since a later call may replace it.
 */
#include "platform/os/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/os/os_error.h"
#include "tests/platform/forked_child.h"
#include "tests/support/temp_dir.h"

namespace tvos {
namespace {

class OSFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FName = FDir.File("t.dat");
    // Ten bytes; the positions and sizes in the tests below count on that length.
    tvtest::WriteFileText(FName, "kept bytes");
  }
  void TearDown() override {
    for (TOSFile file : FOpen) CloseOSFile(file);
  }
  TOSFile Open(bool readOnly, bool exclusive) {
    TOSFile file = OpenOSFile(FName, readOnly, exclusive);
    // Only handles that opened are noted, so TearDown has nothing invalid to close.
    if (file != kNoOSFile) FOpen.push_back(file);
    return file;
  }
  void Close(TOSFile file) {
    // Taken off the list before closing, so that TearDown does not close the same handle a second
    // time.
    std::erase(FOpen, file);
    EXPECT_TRUE(CloseOSFile(file));
  }
  // The operations every holder of the file must refuse with 11013, leaving it as it was.
  void ExpectHeldFileRefused() {
    // Asks for shared access and then, below, for exclusive access; an exclusive holder must shut
    // out both.
    EXPECT_EQ(OpenOSFile(FName, false, false), kNoOSFile);
    EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
    EXPECT_EQ(OpenOSFile(FName, true, true), kNoOSFile);
    EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
    EXPECT_FALSE(DeleteOSFile(FName));
    EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
    EXPECT_FALSE(RenameOSFile(FName, FDir.File("moved.dat")));
    EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
    // Creating would empty an existing file, so the refusal must come before anything is cut. The
    // content check below would catch a late one.
    EXPECT_EQ(CreateOSFile(FName), kNoOSFile);
    EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
    EXPECT_EQ(tvtest::ReadFileText(FName), "kept bytes");
    EXPECT_FALSE(FileIsPresent(FDir.File("moved.dat")));
  }

  // Stands before FName and FOpen, so it is destroyed after them, and TearDown has closed the
  // handles by then.
  tvtest::TTempDir FDir;
  std::string FName;
  std::vector<TOSFile> FOpen;
};

TEST_F(OSFile, FileHeldExclusivelyByAnotherProcessIsRefusedAndIntact) {
  // The child calls OpenOSFile directly, because it leaves through _exit and its copy of the
  // fixture is not torn down. Its hold lasts until Finish lets it end.
  tvtest::TForkedChild child([this] { return OpenOSFile(FName, false, true) == kNoOSFile ? 1 : 0; });
  // Also the synchronisation: this waits until the child has tried its open, so the checks below
  // cannot run too early.
  ASSERT_EQ(child.BodyResult(), 0);
  ExpectHeldFileRefused();
  EXPECT_EQ(child.Finish(), 0);
  // Once the other process has gone, everything works again.
  TOSFile file = Open(false, true);
  ASSERT_NE(file, kNoOSFile);
  // Closed before the rename, since a handle of this process blocks renaming and deleting as well.
  Close(file);
  EXPECT_TRUE(RenameOSFile(FName, FDir.File("moved.dat")));
  EXPECT_TRUE(DeleteOSFile(FDir.File("moved.dat")));
  EXPECT_FALSE(FileIsPresent(FDir.File("moved.dat")));
}

TEST_F(OSFile, SharedOpenOfAnotherProcessBlocksExclusiveOpenDeleteAndRename) {
  // No Finish here: the child keeps its shared, read-only handle through all the checks and is
  // released by the destructor.
  tvtest::TForkedChild child([this] { return OpenOSFile(FName, true, false) == kNoOSFile ? 1 : 0; });
  ASSERT_EQ(child.BodyResult(), 0);
  TOSFile shared = Open(false, false);
  EXPECT_NE(shared, kNoOSFile) << "shared opens go together";
  EXPECT_EQ(OpenOSFile(FName, false, true), kNoOSFile);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_FALSE(DeleteOSFile(FName));
  EXPECT_FALSE(RenameOSFile(FName, FDir.File("moved.dat")));
  EXPECT_EQ(tvtest::ReadFileText(FName), "kept bytes");
}

TEST_F(OSFile, HandlesOfOneProcessKeepShareModes) {
  // The same refusals must hold when holder and caller are one process, so locks that work only
  // between processes would not be enough.
  TOSFile exclusive = Open(false, true);
  ASSERT_NE(exclusive, kNoOSFile);
  ExpectHeldFileRefused();
  Close(exclusive);

  // Two shared handles go together even though one is read-only and the other writable; an
  // exclusive open still fails beside them.
  TOSFile first = Open(true, false);
  TOSFile second = Open(false, false);
  ASSERT_NE(first, kNoOSFile);
  ASSERT_NE(second, kNoOSFile);
  EXPECT_EQ(OpenOSFile(FName, false, true), kNoOSFile);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_FALSE(DeleteOSFile(FName));
  EXPECT_EQ(tvtest::ReadFileText(FName), "kept bytes");
}

TEST_F(OSFile, CreateEmptiesAnUnheldFileAndCreateNewRefusesAnExistingOne) {
  EXPECT_EQ(CreateNewOSFile(FName), kNoOSFile);
  EXPECT_EQ(LastOSError(), EEXIST);
  // The system's EEXIST reaches the engine as its access error, the same code a held file gives.
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_EQ(tvtest::ReadFileText(FName), "kept bytes");

  TOSFile created = CreateOSFile(FName);
  ASSERT_NE(created, kNoOSFile);
  // Added by hand because the handle did not come from the fixture's Open.
  FOpen.push_back(created);
  EXPECT_EQ(OSFileSize(created), 0);
  EXPECT_EQ(OpenOSFile(FName, true, false), kNoOSFile) << "a created file is held exclusively";

  TOSFile fresh = CreateNewOSFile(FDir.File("new.dat"));
  ASSERT_NE(fresh, kNoOSFile);
  FOpen.push_back(fresh);
  EXPECT_EQ(OpenOSFile(FDir.File("new.dat"), false, false), kNoOSFile);
}

// Both ways of creating, by what the name holds: a new or emptied regular file, held exclusively
// and written through at once; a folder or a missing path refused with the engine's code.
TEST_F(OSFile, CreateByWhatTheNameHolds) {
  ASSERT_EQ(mkdir(FDir.File("folder").c_str(), 0755), 0);
  const struct {
    std::string Name;
    bool New;  // CreateNewOSFile rather than CreateOSFile
    int Code;  // 0: created
  } cases[] = {
      {FDir.File("fresh.dat"), false, 0},
      {FDir.File("fresh.new"), true, 0},
      {FName, false, 0},
      {FDir.File("folder"), false, kEngineOSEACCES},
      {FDir.File("folder"), true, kEngineOSEACCES},
      {FDir.File("missing/x.dat"), false, kEngineOSENOENT},
      {FDir.File("missing/x.dat"), true, kEngineOSENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + (c.New ? " new" : ""));
    // For FName, which holds "kept bytes", CreateOSFile has to empty the file; the size check
    // below expects 0 in each case that succeeds.
    const TOSFile file = c.New ? CreateNewOSFile(c.Name) : CreateOSFile(c.Name);
    if (c.Code != 0) {
      EXPECT_EQ(file, kNoOSFile);
      EXPECT_EQ(OSErrorToEngineError(), c.Code);
      continue;
    }
    ASSERT_NE(file, kNoOSFile);
    FOpen.push_back(file);
    EXPECT_EQ(OSFileSize(file), 0);
    EXPECT_EQ(OpenOSFile(c.Name, true, false), kNoOSFile) << "held exclusively";
    // Read back by name while the handle is still open, so the bytes may not wait in a buffer
    // until it is closed.
    EXPECT_EQ(WriteOSFileAt(file, 0, "abc", 3), 3);
    EXPECT_EQ(tvtest::ReadFileText(c.Name), "abc");
  }
}

// The holder of a file deletes it through its handle; the handle still works until it is closed,
// and the name is free for a new file at once.
TEST_F(OSFile, ExclusiveHolderDeletesThroughItsHandle) {
  TOSFile held = Open(false, true);
  ASSERT_NE(held, kNoOSFile);
  EXPECT_TRUE(DeleteOpenOSFile(held, FName));
  EXPECT_FALSE(FileIsPresent(FName));
  char bytes[4] = {};
  // Linux keeps a deleted file's data until its last descriptor closes, so the old handle still
  // reads "kept" without a name.
  EXPECT_EQ(ReadOSFileAt(held, 0, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "kept");
  TOSFile created = CreateNewOSFile(FName);
  EXPECT_NE(created, kNoOSFile);
  // The new file is closed first and the old handle after it. Closing the old one must not take
  // away the new file that now has the name.
  Close(created);
  Close(held);
  EXPECT_TRUE(FileIsPresent(FName));

  TOSFile readOnly = Open(true, true);
  ASSERT_NE(readOnly, kNoOSFile);
  // Exclusive but read-only is not enough to delete: this gives EACCES, whereas the closed handle
  // below gives EBADF.
  EXPECT_FALSE(DeleteOpenOSFile(readOnly, FName));
  EXPECT_EQ(LastOSError(), EACCES);
  Close(readOnly);
  EXPECT_FALSE(DeleteOpenOSFile(readOnly, FName));
  EXPECT_EQ(LastOSError(), EBADF);
  EXPECT_TRUE(FileIsPresent(FName));
}

TEST_F(OSFile, RenameNeverReplacesAnExistingTarget) {
  const std::string target = FDir.File("target.dat");
  tvtest::WriteFileText(target, "target bytes");
  // A plain POSIX rename would silently replace the target, so both files are read afterwards to
  // show that neither changed.
  EXPECT_FALSE(RenameOSFile(FName, target));
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_EQ(tvtest::ReadFileText(target), "target bytes");
  EXPECT_EQ(tvtest::ReadFileText(FName), "kept bytes");

  EXPECT_TRUE(RenameOSFile(FName, FDir.File("free.dat")));
  EXPECT_EQ(tvtest::ReadFileText(FDir.File("free.dat")), "kept bytes");
  EXPECT_FALSE(FileIsPresent(FName));
  // The source moved away just above, so this fails as a missing file, not as a refusal.
  EXPECT_FALSE(RenameOSFile(FName, FDir.File("other.dat")));
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSENOENT);
}

TEST_F(OSFile, MissingFilesMapTo11010) {
  const std::string missing = FDir.File("missing.dat");
  EXPECT_EQ(FileReadOnlyState(missing), kFileMissing);
  // 2 is ENOENT.
  EXPECT_EQ(LastOSError(), 2);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSENOENT);
  EXPECT_EQ(OpenOSFile(missing, false, false), kNoOSFile);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSENOENT);
  EXPECT_FALSE(DeleteOSFile(missing));
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSENOENT);
  // A missing folder on the way gives the same engine code as a missing file.
  EXPECT_EQ(OpenOSFile(FDir.File("no/dir.dat"), true, false), kNoOSFile);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSENOENT);
  EXPECT_EQ(FileDosAge(missing), -1);
  EXPECT_FALSE(FileIsPresent(missing));
}

TEST_F(OSFile, ReadOnlyStateAndReadOnlyHandles) {
  EXPECT_EQ(FileReadOnlyState(FName), kFileWritable);
  ASSERT_EQ(chmod(FName.c_str(), 0444), 0);
  EXPECT_EQ(FileReadOnlyState(FName), kFileReadOnly);

  TOSFile file = Open(true, false);
  ASSERT_NE(file, kNoOSFile);
  EXPECT_TRUE(IsReadOnlyOSFile(file));
  // Writes are refused by the way the handle was opened, and the refusal is reported as an access
  // error.
  EXPECT_EQ(WriteOSFile(file, "xx", 2), -1);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_EQ(WriteOSFileAt(file, 0, "xx", 2), -1);
  EXPECT_FALSE(TruncateOSFile(file));
  char bytes[4] = {};
  // Reads "kept" from the start, so the refused write and truncation did not move the position.
  EXPECT_EQ(ReadOSFile(file, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "kept");
  EXPECT_EQ(tvtest::ReadFileText(FName), "kept bytes");
}

TEST_F(OSFile, PositionsTransfersAndTruncation) {
  TOSFile file = Open(false, true);
  ASSERT_NE(file, kNoOSFile);
  // Five back from the end of ten bytes is position 5. The 16-byte read then returns the 5 bytes
  // left, and the next one returns 0, which means the end and not an error.
  EXPECT_EQ(SeekOSFile(file, kSeekFromEnd, -5), 5);
  char bytes[16] = {};
  EXPECT_EQ(ReadOSFile(file, bytes, 16), 5) << "a read stops at the end";
  EXPECT_EQ(std::string(bytes, 5), "bytes");
  EXPECT_EQ(ReadOSFile(file, bytes, 16), 0);
  EXPECT_EQ(SeekOSFile(file, kSeekFromCurrent, 0), 10);

  EXPECT_EQ(SeekOSFile(file, kSeekFromStart, -1), -1) << "a failed seek is no position";
  // 3 is none of the known origins. The position read below is still 10 after both failed seeks.
  EXPECT_EQ(SeekOSFile(file, 3, 0), -1);
  EXPECT_EQ(SeekOSFile(file, kSeekFromCurrent, 0), 10);

  // Writing at 20 in a 10-byte file leaves a gap of zero bytes from 10 to 19 and a size of 23.
  EXPECT_EQ(WriteOSFileAt(file, 20, "far", 3), 3);
  EXPECT_EQ(OSFileSize(file), 23);
  EXPECT_EQ(SeekOSFile(file, kSeekFromCurrent, 0), 10) << "positioned transfers leave the position";
  // Four bytes remain from 19 on: the last zero of the gap and "far". The length is given below
  // because the text begins with a NUL.
  EXPECT_EQ(ReadOSFileAt(file, 19, bytes, 16), 4);
  EXPECT_EQ(std::string(bytes, 4), std::string("\0far", 4));

  EXPECT_EQ(SeekOSFile(file, kSeekFromStart, 4), 4);
  EXPECT_EQ(WriteOSFile(file, "!", 1), 1);
  // Cuts at the current position: the write at 4 moved it to 5, so "kept!" is left.
  EXPECT_TRUE(TruncateOSFile(file));
  EXPECT_EQ(OSFileSize(file), 5);
  EXPECT_TRUE(FlushOSFile(file));
  EXPECT_EQ(tvtest::ReadFileText(FName), "kept!");

  EXPECT_EQ(ReadOSFile(file, bytes, -1), -1);
  // The offset plus 2 bytes would pass the largest 64-bit value, so the read is refused.
  EXPECT_EQ(ReadOSFileAt(file, INT64_MAX, bytes, 2), -1);
}

TEST_F(OSFile, PositionedTruncationLeavesThePosition) {
  TOSFile file = Open(false, true);
  ASSERT_NE(file, kNoOSFile);
  EXPECT_EQ(SeekOSFile(file, kSeekFromStart, 2), 2);
  EXPECT_TRUE(TruncateOSFileAt(file, 4));
  EXPECT_EQ(OSFileSize(file), 4);
  EXPECT_TRUE(TruncateOSFileAt(file, 6)) << "a cut beyond the end extends the file";
  EXPECT_EQ(OSFileSize(file), 6);
  // Cutting to 4 and extending to 6 both leave the position at 2; the added bytes are zeros.
  EXPECT_EQ(SeekOSFile(file, kSeekFromCurrent, 0), 2);
  EXPECT_EQ(tvtest::ReadFileText(FName), std::string("kept\0\0", 6));
  EXPECT_FALSE(TruncateOSFileAt(file, -1));
  EXPECT_EQ(LastOSError(), EINVAL);
  EXPECT_EQ(OSFileSize(file), 6);

  // The file does not exist yet, and opening must not create it.
  TOSFile readOnly = OpenOSFile(FDir.File("r.dat"), true, false);
  EXPECT_EQ(readOnly, kNoOSFile);
  tvtest::WriteFileText(FDir.File("r.dat"), "abc");
  readOnly = OpenOSFile(FDir.File("r.dat"), true, false);
  ASSERT_NE(readOnly, kNoOSFile);
  EXPECT_FALSE(TruncateOSFileAt(readOnly, 0));
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_TRUE(CloseOSFile(readOnly));
  EXPECT_FALSE(TruncateOSFileAt(readOnly, 0)) << "a closed handle";
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEBADF);
  EXPECT_EQ(tvtest::ReadFileText(FDir.File("r.dat")), "abc");
}

TEST_F(OSFile, HandlesNotOpenedHereAreRefused) {
  // A valid open descriptor, but not one from OpenOSFile, so the layer has to refuse it by its own
  // record of handles.
  const TOSFile notOurs = STDOUT_FILENO;
  EXPECT_EQ(WriteOSFile(notOurs, "x", 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEBADF);
  EXPECT_EQ(SeekOSFile(notOurs, kSeekFromStart, 0), -1);
  EXPECT_FALSE(CloseOSFile(notOurs));
  // F_GETFD answers -1 for a closed descriptor; 0 means it is open without the close-on-exec flag.
  EXPECT_EQ(fcntl(notOurs, F_GETFD), 0) << "descriptor left open";

  TOSFile file = Open(false, false);
  ASSERT_NE(file, kNoOSFile);
  Close(file);
  char byte;
  EXPECT_EQ(ReadOSFile(file, &byte, 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEBADF);
  EXPECT_EQ(ReadOSFileAt(file, 0, &byte, 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEBADF);
  EXPECT_EQ(WriteOSFileAt(file, 0, "x", 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEBADF);
  EXPECT_FALSE(CloseOSFile(file));
}

TEST_F(OSFile, NonRegularFilesDoNotOpen) {
  EXPECT_EQ(OpenOSFile(FDir.Path(), true, false), kNoOSFile);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  const std::string fifo = FDir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // A blocking open of a FIFO for reading waits for a writer, and none comes here, so a wrong open
  // would hang the test.
  EXPECT_EQ(OpenOSFile(fifo, true, false), kNoOSFile) << "returns instead of waiting for a writer";
  EXPECT_EQ(FileDosAge(FDir.Path()), -1);
}

TEST_F(OSFile, DosAgePacksLocalTime) {
  struct tm local = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2024. With tm_isdst at -1,
  // mktime works out daylight saving itself.
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 37;
  local.tm_sec = 58;
  local.tm_isdst = -1;
  const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, FName.c_str(), times, 0), 0);
  // Year since 1980 from bit 9, month from bit 5, then the day: 44, 3 and 5 give 0x5865.
  const uint32_t date = (2024 - 1980) << 9 | 3 << 5 | 5;
  // Hour from bit 11, minute from bit 5, then seconds in steps of two: 14, 37 and 29 give 0x74BD.
  // The date forms the high word of the result.
  const uint32_t time = 14 << 11 | 37 << 5 | 58 / 2;
  EXPECT_EQ(static_cast<uint32_t>(FileDosAge(FName)), date << 16 | time);
  EXPECT_TRUE(FileIsPresent(FName));

  // 365 days after the epoch is the start of 1971. The packed year begins at 1980, so there is no
  // value for it and the answer is -1.
  const timespec before1980[2] = {{86400 * 365, 0}, {86400 * 365, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, FName.c_str(), before1980, 0), 0);
  EXPECT_EQ(FileDosAge(FName), -1);
}

TEST(ListFiles, RegularVisibleFilesMatchingTheMaskInByteOrder) {
  tvtest::TTempDir dir;
  for (const char* name : {"a.dat", "B.DAT", "c.idx", ".hidden.dat", "noext", "x.dat.bak"})
    tvtest::WriteFileText(dir.File(name), "");
  // A folder whose name fits the mask must not be listed. Of the two links below, e.dat leads to a
  // regular file and is listed, while f.dat leads nowhere and is not.
  ASSERT_EQ(mkdir(dir.File("d.dat").c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir.File("a.dat").c_str(), dir.File("e.dat").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("gone").c_str(), dir.File("f.dat").c_str()), 0);

  struct TCase {
    std::string Mask;
    bool WithExtension;
    std::vector<std::string> Names;
  };
  // Masks ignore letter case, yet the order is by bytes, so "B.DAT" comes before "a.dat". "*.*"
  // also takes "noext", which has no dot. Without extensions only the last one is cut: "x.dat.bak"
  // becomes "x.dat".
  const TCase cases[] = {
      {"*.dat", true, {"B.DAT", "a.dat", "e.dat"}},
      {"*.dat", false, {"B", "a", "e"}},
      {"*.*", true, {"B.DAT", "a.dat", "c.idx", "e.dat", "noext", "x.dat.bak"}},
      {"?.idx", false, {"c"}},
      {"*.dat*", false, {"B", "a", "e", "x.dat"}},
      {"A*", true, {"a.dat"}},
      {"z*", true, {}},
  };
  // Shared by all cases, so ListFiles has to replace the earlier content and not add to it.
  std::vector<std::string> names;
  for (const TCase& c : cases) {
    EXPECT_TRUE(ListFiles(dir.Path() + "/" + c.Mask, c.WithExtension, names));
    EXPECT_EQ(names, c.Names) << c.Mask;
  }
  // A missing folder is a failure with an error code, unlike "z*" above, where finding nothing
  // still succeeds.
  EXPECT_FALSE(ListFiles(dir.File("none/*.dat"), true, names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSENOENT);
}

}  // namespace
}  // namespace tvos
