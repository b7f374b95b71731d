#include "platform/os/byte_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/os/os_error.h"
#include "tests/platform/forked_child.h"
#include "tests/support/temp_dir.h"

namespace tvos {
namespace {

// Whether another description holds byte `at`, as the kernel itself answers (for a forked child,
// whose copy of this process's table would answer for it).
bool LockedInKernel(int fd, int64_t at) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = at;
  probe.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

class ByteLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    FName = FDir.File("locks.dat");
    std::ofstream(FName) << "x";
  }
  void TearDown() override {
    for (TOSFile file : FOpen) CloseOSFile(file);
  }
  TOSFile Open() {
    TOSFile file = OpenOSFile(FName, false, false);
    EXPECT_NE(file, kNoOSFile);
    FOpen.push_back(file);
    return file;
  }

  tvtest::TTempDir FDir;
  std::string FName;
  std::vector<TOSFile> FOpen;
};

TEST_F(ByteLocks, OverlapIsRefusedThroughTheSameAndAnotherHandle) {
  TOSFile first = Open();
  TOSFile second = Open();
  ASSERT_TRUE(LockOSFileRange(first, 100, 10));  // [100, 109]
  for (TOSFile file : {first, second}) {
    EXPECT_FALSE(LockOSFileRange(file, 105, 10));
    EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
    EXPECT_FALSE(LockOSFileRange(file, 90, 11)) << "last byte 100";
    EXPECT_FALSE(LockOSFileRange(file, 109, 1));
    EXPECT_FALSE(LockOSFileRange(file, 0, 1000));
  }
  EXPECT_TRUE(LockOSFileRange(first, 110, 10)) << "adjacent ranges are free";
  EXPECT_TRUE(LockOSFileRange(second, 90, 10));
}

TEST_F(ByteLocks, UnlockReleasesExactlyTheRangeOfItsHandle) {
  TOSFile first = Open();
  TOSFile second = Open();
  ASSERT_TRUE(LockOSFileRange(first, 100, 10));
  ASSERT_TRUE(LockOSFileRange(first, 110, 10));
  EXPECT_FALSE(UnlockOSFileRange(first, 100, 5)) << "another length";
  EXPECT_FALSE(UnlockOSFileRange(first, 105, 5)) << "another start";
  EXPECT_FALSE(UnlockOSFileRange(second, 100, 10)) << "another handle";
  EXPECT_FALSE(LockOSFileRange(second, 100, 1)) << "failed unlocks keep the lock";

  EXPECT_TRUE(UnlockOSFileRange(first, 100, 10));
  EXPECT_FALSE(UnlockOSFileRange(first, 100, 10)) << "already released";
  EXPECT_TRUE(LockOSFileRange(second, 100, 10));
  EXPECT_FALSE(LockOSFileRange(second, 110, 1)) << "the neighbouring range is still held";
}

// Two ranges released at once go in one call only when nothing of the handle lies between them;
// the kernel must agree with the table afterwards, as another process sees.
TEST_F(ByteLocks, ReleasingTwoRangesKeepsWhatLiesBetweenThem) {
  TOSFile first = Open();
  TOSFile second = Open();
  ASSERT_TRUE(LockOSFileRange(first, 100, 10));
  ASSERT_TRUE(LockOSFileRange(second, 150, 1));  // another handle's, between
  ASSERT_TRUE(LockOSFileRange(first, 200, 1));
  ASSERT_TRUE(LockOSFileRange(first, 300, 10));
  ASSERT_TRUE(LockOSFileRange(first, 350, 1));  // the same handle's, between
  ASSERT_TRUE(LockOSFileRange(first, 400, 1));
  ASSERT_TRUE(LockOSFileRange(first, 500, 1));
  EXPECT_EQ(UnlockOSFileRanges(first, 100, 10, 200, 1), 2);
  EXPECT_EQ(UnlockOSFileRanges(first, 300, 10, 400, 1), 2);
  EXPECT_EQ(UnlockOSFileRanges(first, 450, 1, 500, 1), 0) << "the first is not held: nothing goes";
  EXPECT_EQ(UnlockOSFileRanges(first, 500, 1, 600, 1), 1) << "the second is not held";
  EXPECT_EQ(UnlockOSFileRanges(second, 150, 1, 160, 1), 1);
  ASSERT_TRUE(LockOSFileRange(second, 150, 1));
  // The child asks the kernel itself: its copy of this process's table would answer for it.
  tvtest::TForkedChild child([this] {
    const int own = open(FName.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0) return 1;
    const auto locked = [own](int64_t at) { return LockedInKernel(own, at); };
    for (const int64_t free : {100, 109, 200, 300, 400, 500})
      if (locked(free)) return 2;
    for (const int64_t held : {150, 350})
      if (!locked(held)) return 3;
    return 0;
  });
  EXPECT_EQ(child.BodyResult(), 0);
}

// A run of one-byte locks goes in one call when the handle holds every byte of it; otherwise the
// bytes go one by one, lowest first, up to the first that is not held, and nothing else is touched.
TEST_F(ByteLocks, ReleasingARunTakesOnlyTheHandlesOwnBytes) {
  TOSFile first = Open();
  TOSFile second = Open();
  for (int64_t at = 100; at < 105; ++at) ASSERT_TRUE(LockOSFileRange(first, at, 1));
  for (int64_t at = 200; at < 203; ++at) ASSERT_TRUE(LockOSFileRange(first, at, 1));
  ASSERT_TRUE(LockOSFileRange(second, 203, 1));  // another handle's, inside the second run
  ASSERT_TRUE(LockOSFileRange(first, 204, 1));
  ASSERT_TRUE(LockOSFileRange(first, 300, 2));  // a two-byte range is no run of one-byte locks
  EXPECT_EQ(UnlockOSFileRun(first, 100, 5), 5);
  EXPECT_EQ(UnlockOSFileRun(first, 200, 5), 3) << "stops at the other handle's byte";
  EXPECT_EQ(UnlockOSFileRun(first, 300, 2), 0);
  EXPECT_EQ(UnlockOSFileRun(first, 100, 1), 0) << "already released";
  tvtest::TForkedChild child([this] {
    const int own = open(FName.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0) return 1;
    const auto locked = [own](int64_t at) { return LockedInKernel(own, at); };
    for (const int64_t free : {100, 102, 104, 200, 202})
      if (locked(free)) return 2;
    for (const int64_t held : {203, 204, 300, 301})
      if (!locked(held)) return 3;
    return 0;
  });
  EXPECT_EQ(child.BodyResult(), 0);
  EXPECT_TRUE(LockOSFileRange(second, 100, 5)) << "this process's table agrees";
  EXPECT_FALSE(LockOSFileRange(second, 204, 1));
}

TEST_F(ByteLocks, ClosingAHandleReleasesItsRanges) {
  TOSFile first = Open();
  TOSFile second = Open();
  ASSERT_TRUE(LockOSFileRange(first, 7, 3));
  std::erase(FOpen, first);
  ASSERT_TRUE(CloseOSFile(first));
  EXPECT_TRUE(LockOSFileRange(second, 7, 3));
  tvtest::TForkedChild child([this] {
    TOSFile own = OpenOSFile(FName, false, false);
    return own != kNoOSFile && !LockOSFileRange(own, 8, 1) ? 0 : 1;
  });
  EXPECT_EQ(child.BodyResult(), 0) << "the kernel lock belongs to the live handle";
}

TEST_F(ByteLocks, OffsetsUpToTheHighestLockableByte) {
  TOSFile file = Open();
  TOSFile other = Open();
  EXPECT_TRUE(LockOSFileRange(file, kHighestLockableByte, 1));
  EXPECT_FALSE(LockOSFileRange(other, kHighestLockableByte, 1));
  EXPECT_TRUE(UnlockOSFileRange(file, kHighestLockableByte, 1));
  // The whole lock geometry of the large-file layout: directory region up to 2^63 - 2.
  const int64_t directoryBase = INT64_MAX - 65535;
  EXPECT_TRUE(LockOSFileRange(file, directoryBase, 65535));
  EXPECT_FALSE(LockOSFileRange(other, INT64_MAX - 1000, 1));
  EXPECT_TRUE(UnlockOSFileRange(file, directoryBase, 65535));

  struct TCase {
    int64_t Offset;
    int64_t Length;
  };
  const TCase refused[] = {
      {kShareLockByte, 1},         // the share byte
      {kHighestLockableByte, 2},   // reaches the share byte
      {INT64_MAX - 5, INT64_MAX},  // start + length overflows
      {100, 0},                    // empty
      {-1, 2},                     // negative
      {100, -5},
  };
  for (const TCase& c : refused) {
    EXPECT_FALSE(LockOSFileRange(file, c.Offset, c.Length)) << c.Offset << " " << c.Length;
    EXPECT_EQ(LastOSError(), EINVAL);
    EXPECT_FALSE(UnlockOSFileRange(file, c.Offset, c.Length));
  }
}

TEST_F(ByteLocks, ALockBesideTheShareByteLeavesTheShareModeAlone) {
  TOSFile exclusive = OpenOSFile(FName, false, true);
  ASSERT_NE(exclusive, kNoOSFile);
  FOpen.push_back(exclusive);
  // The kernel merges this lock with the share lock of the same handle; the unlock must split it again.
  ASSERT_TRUE(LockOSFileRange(exclusive, kHighestLockableByte, 1));
  ASSERT_TRUE(UnlockOSFileRange(exclusive, kHighestLockableByte, 1));
  tvtest::TForkedChild child([this] { return OpenOSFile(FName, true, false) == kNoOSFile ? 0 : 1; });
  EXPECT_EQ(child.BodyResult(), 0);
}

TEST_F(ByteLocks, LocksExcludeAnotherProcessAtOnce) {
  tvtest::TForkedChild child([this] {
    TOSFile own = OpenOSFile(FName, false, false);
    const bool locked = own != kNoOSFile && LockOSFileRange(own, 100, 10) &&
                        LockOSFileRange(own, kHighestLockableByte - 9, 10);
    return locked ? 0 : 1;
  });
  ASSERT_EQ(child.BodyResult(), 0);
  TOSFile file = Open();
  EXPECT_FALSE(LockOSFileRange(file, 105, 1));
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEACCES);
  EXPECT_FALSE(LockOSFileRange(file, 0, 101));
  EXPECT_FALSE(LockOSFileRange(file, kHighestLockableByte, 1));
  EXPECT_TRUE(LockOSFileRange(file, 110, 10));
  EXPECT_TRUE(LockOSFileRange(file, 90, 10));
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_TRUE(LockOSFileRange(file, 105, 1)) << "released with the other process";
}

// A created file's identity is learnt at its first range lock: until then it holds nothing, and
// from then on it locks as an opened file does, also against another process.
TEST_F(ByteLocks, ACreatedFileLocksAsAnOpenedOne) {
  struct TCase {
    const char* Name;
    bool New;     // CreateNewOSFile rather than CreateOSFile
    bool Exists;  // CreateOSFile empties a file that is there
  };
  const TCase cases[] = {{"fresh.dat", true, false}, {"plain.dat", false, false}, {"old.dat", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = FDir.File(c.Name);
    if (c.Exists) std::ofstream(name) << "old contents";
    TOSFile file = c.New ? CreateNewOSFile(name) : CreateOSFile(name);
    ASSERT_NE(file, kNoOSFile);
    EXPECT_FALSE(UnlockOSFileRange(file, 100, 10)) << "nothing is held yet";
    EXPECT_EQ(UnlockOSFileRanges(file, 100, 10, 200, 1), 0);
    ASSERT_TRUE(LockOSFileRange(file, 100, 10));
    EXPECT_FALSE(LockOSFileRange(file, 105, 1)) << "the same handle";
    ASSERT_TRUE(LockOSFileRange(file, 200, 1));
    tvtest::TForkedChild child([&name] {
      const int own = open(name.c_str(), O_RDWR | O_CLOEXEC);
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 105;
      probe.l_len = 1;
      return own >= 0 && fcntl(own, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1;
    });
    EXPECT_EQ(child.BodyResult(), 0) << "the kernel holds the range";
    EXPECT_EQ(UnlockOSFileRanges(file, 100, 10, 200, 1), 2);
    EXPECT_TRUE(LockOSFileRange(file, 105, 1));
    ASSERT_TRUE(CloseOSFile(file));
    // Its number goes to the next open, which starts with nothing held.
    TOSFile next = Open();
    EXPECT_FALSE(UnlockOSFileRange(next, 105, 1));
    EXPECT_TRUE(LockOSFileRange(next, 105, 1));
    EXPECT_TRUE(UnlockOSFileRange(next, 105, 1));
  }
  // Created and never locked: closing it leaves the other files' ranges alone.
  TOSFile opened = Open();
  ASSERT_TRUE(LockOSFileRange(opened, 7, 1));
  TOSFile unlocked = CreateNewOSFile(FDir.File("unlocked.dat"));
  ASSERT_NE(unlocked, kNoOSFile);
  ASSERT_TRUE(CloseOSFile(unlocked));
  EXPECT_FALSE(LockOSFileRange(Open(), 7, 1));
}

TEST_F(ByteLocks, ThreadsSharingOneHandleNeverHoldAByteTogether) {
  TOSFile file = Open();
  std::atomic<int> holders{0};
  std::atomic<int> maxHolders{0};
  std::atomic<int> acquired{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!LockOSFileRange(file, 42, 1)) continue;
        const int now = ++holders;
        int seen = maxHolders.load();
        while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
        }
        ++acquired;
        --holders;
        EXPECT_TRUE(UnlockOSFileRange(file, 42, 1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(maxHolders.load(), 1);
  EXPECT_GT(acquired.load(), 0);
}

TEST(ByteRangeTable, KeepsDisjointRangesWithTheirOwners) {
  TByteRangeTable table;
  EXPECT_TRUE(table.Add(10, 19, 1));
  EXPECT_TRUE(table.Add(30, 39, 2));
  struct TCase {
    int64_t First, Last;
    bool Overlaps;
  };
  const TCase cases[] = {{0, 9, false},  {0, 10, true},  {19, 19, true},  {20, 29, false},
                         {15, 35, true}, {39, 50, true}, {40, 40, false}, {5, 100, true}};
  for (const TCase& c : cases)
    EXPECT_EQ(table.Overlaps(c.First, c.Last), c.Overlaps) << c.First << ".." << c.Last;
  EXPECT_FALSE(table.Add(15, 25, 3));
  EXPECT_FALSE(table.Remove(10, 19, 2));
  EXPECT_FALSE(table.Remove(10, 18, 1));
  table.RemoveOwner(1);
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_TRUE(table.Remove(30, 39, 2));
  EXPECT_TRUE(table.Empty());
  // Released ranges' room serves the next ones: each keeps its own end and owner.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(table.Add(100 * i, 100 * i + i, i));
    for (int i = 0; i < 12; ++i) {
      EXPECT_TRUE(table.Holds(100 * i, 100 * i + i, i)) << i;
      EXPECT_EQ(table.Overlaps(100 * i + i + 1, 100 * i + 99), false) << i;
    }
    for (int i = 11; i >= 0; --i) ASSERT_TRUE(table.Remove(100 * i, 100 * i + i, i));
    EXPECT_TRUE(table.Empty());
  }
}

}  // namespace
}  // namespace tvos
