/*
 * Checks that engine files copy themselves to and from backups, compressed or plain, and that
 * reads and writes at a given offset behave alike on different kinds of storage. The copy tests
 * change the fake's bytes directly between backup and restore, so a match can only come from the
 * restore. The offset test runs one sequence over three files, where each step relies on the
 * content, size and position left by the step before.
 */
#include "engine/storage/engine_file.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_shared_files.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::TFakeFileSystem;

class EngineFileCopy : public ::testing::Test {
 protected:
  EngineFileCopy() {
    std::vector<uint8_t>& bytes = fs.File("t.dat").Bytes;
    bytes.resize(200000);
    // Gives runs of 1000 equal bytes with values 0 to 199, which compress well and never contain
    // 0xFF.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 1000);
    original = bytes;
    file.SetName("t.dat");
    file.Open();
  }
  TFakeFileSystem fs;
  // Built from fs, so it must stay declared after it; it is then also destroyed first.
  TEngineFile file{fs};
  std::vector<uint8_t> original;
};

TEST_F(EngineFileCopy, WholeFileCopiesRoundTrip) {
  for (int32_t level : {0, 6}) {
    file.CopyToFile("t.bak", level);
    const std::vector<uint8_t>& backup = fs.File("t.bak").Bytes;
    // Level 0 stores the bytes as they are, with nothing added. Level 6 must stay under 20000
    // bytes, which also shows that the larger backup of the first pass was replaced.
    if (level == 0)
      EXPECT_EQ(backup, original);
    else
      EXPECT_LT(backup.size(), original.size() / 10);
    // Leaves 10 bytes of a value the original lacks, so the restore must both overwrite and grow
    // the file. It isn't told the level.
    fs.File("t.dat").Bytes.assign(10, 0xFF);
    file.CopyFromFile("t.bak");
    EXPECT_EQ(fs.File("t.dat").Bytes, original) << "level " << level;
  }
}

TEST_F(EngineFileCopy, StretchesInOneBackupAreSkippedAndRead) {
  TEngineFile backup(fs);
  backup.SetName("all.bak");
  backup.CreateFile();
  file.CopyToEngineFile(backup, 6);
  file.CopyToEngineFile(backup, 0);
  ASSERT_EQ(backup.Seek(0, 0), 0);
  // The length to skip is the uncompressed 200000, although the first stretch takes fewer bytes in
  // the backup. A wrong skip would start the next read in the middle of a stretch.
  file.SkipCopy(backup, static_cast<int64_t>(original.size()));
  fs.File("t.dat").Bytes.clear();
  file.CopyFromEngineFile(backup, static_cast<int64_t>(original.size()));
  EXPECT_EQ(fs.File("t.dat").Bytes, original);
  // A stretch that claims more than it holds is an error, not a short copy.
  ASSERT_EQ(backup.Seek(0, 0), 0);
  try {
    // Asks for 600000 bytes where both stretches together hold 400000. Either code is accepted, as
    // the shortage may surface while reading or while decompressing.
    file.CopyFromEngineFile(backup, 3 * static_cast<int64_t>(original.size()));
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_TRUE(e.ErrorCode() == DEZIVA_READERR || e.ErrorCode() == DEZIVA_UNCOMPRESS) << e.what();
  }
}

// Writes down what it hears of each write: (offset, length).
class TJournalSpy : public IWriteJournal {
 public:
  void BeforeWrite(TEngineFile&, int64_t offset, int64_t length) override {
    Heard.emplace_back(offset, length);
  }
  std::vector<std::pair<int64_t, int64_t>> Heard;
};

// A shared file without positioned transfers of its own (the fake), a disk file and an in-memory
// file of the engine's registry: the same answers from each.
TEST(EngineFileAtOffset, TransfersKeepThePositionAndFailWithTheirCodes) {
  tvtest::TStartedEngine started;
  tvtest::TTempDir dir;
  TEngineFileRegistry engineFiles(started.Engine());
  TFakeFileSystem fake;
  const struct {
    const char* Kind;
    ISharedFileRegistry& Files;
    std::string Name;
    bool InMemory;
  } cases[] = {
      {"fake", fake, "p.dat", false},
      {"disk", engineFiles, dir.File("p.dat"), false},
      {"memory", engineFiles, "Memory/p.dat", true},
  };
  using TSpan = std::span<const uint8_t>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    TEngineFile file(c.Files);
    file.SetName(c.Name);
    file.SetInMemory(c.InMemory);
    file.CreateFile();
    TJournalSpy journal;
    file.SetWriteJournal(&journal);
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    file.Write(bytes);
    // Overwrites the middle without cutting the rest: the content becomes 1, 2, 1, 2, 3, 6.
    file.WriteAt(2, TSpan(bytes).first(3));
    // Zeroed so that the fourth element shows it was left alone when just three bytes remain from
    // offset 3.
    std::array<uint8_t, 4> got{};
    EXPECT_EQ(file.ReadAt(3, got, true), 3) << "a short read accepted";
    EXPECT_EQ(got, (std::array<uint8_t, 4>{2, 3, 6, 0}));
    EXPECT_EQ(tvtest::ErrorOf([&] { file.ReadAt(3, got); }), DEZIVA_READERR);
    file.WriteAt(4, {});
    EXPECT_EQ(file.GetSize(), 4) << "an empty write cuts at its offset";
    file.ReadAt(0, got);
    EXPECT_EQ(got, (std::array<uint8_t, 4>{1, 2, 1, 2}));
    // Seeking by 0 from the current position reports it: 6, now past the end of the 4-byte file.
    // Transfers at an offset must not move it.
    EXPECT_EQ(file.Seek(1, 0), 6) << "the position stays where the plain write left it";
    // The journal hears plain, positioned and empty writes in order, but no reads.
    EXPECT_EQ(journal.Heard, (std::vector<std::pair<int64_t, int64_t>>{{0, 6}, {2, 3}, {4, 0}}));
    if (c.InMemory || &c.Files == &engineFiles) {
      EXPECT_EQ(tvtest::ErrorOf([&] { file.WriteAt(-1, TSpan(bytes)); }), DEZIVA_WRITEERR);
    } else {
      // A failed seek of the seek-and-transfer form fails the transfer with the same codes.
      fake.File("p.dat").FailNextSeek = true;
      EXPECT_EQ(tvtest::ErrorOf([&] { file.ReadAt(0, got); }), DEZIVA_READERR);
      // The flag covers a single seek, so it is set again for the write.
      fake.File("p.dat").FailNextSeek = true;
      EXPECT_EQ(tvtest::ErrorOf([&] { file.WriteAt(0, TSpan(bytes)); }), DEZIVA_WRITEERR);
      EXPECT_EQ(fake.File("p.dat").TransfersOutsideAccess, 1) << "the plain Write only";
    }
    // The failed write had 6 bytes, so a size of 4 shows that it changed nothing.
    EXPECT_EQ(file.GetSize(), 4);
    // Detached here because the journal is declared after the file and is destroyed before it.
    file.SetWriteJournal(nullptr);
    file.Close();
    EXPECT_EQ(tvtest::ErrorOf([&] { file.ReadAt(0, got); }), DEZIVA_READERR);
    EXPECT_EQ(tvtest::ErrorOf([&] { file.WriteAt(0, TSpan(bytes)); }), DEZIVA_WRITEERR);
  }
}

}  // namespace
}  // namespace deziva
