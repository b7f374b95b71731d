#include "engine/storage/engine_file.h"

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "tests/support/fake_shared_files.h"

namespace deziva {
namespace {

using tvtest::TFakeFileSystem;

class EngineFileCopy : public ::testing::Test {
 protected:
  EngineFileCopy() {
    std::vector<uint8_t>& bytes = fs.File("t.dat").Bytes;
    bytes.resize(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 1000);
    original = bytes;
    file.SetName("t.dat");
    file.Open();
  }
  TFakeFileSystem fs;
  TEngineFile file{fs};
  std::vector<uint8_t> original;
};

TEST_F(EngineFileCopy, WholeFileCopiesRoundTrip) {
  for (int32_t level : {0, 6}) {
    file.CopyToFile("t.bak", level);
    const std::vector<uint8_t>& backup = fs.File("t.bak").Bytes;
    if (level == 0) EXPECT_EQ(backup, original);
    else EXPECT_LT(backup.size(), original.size() / 10);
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
  file.SkipCopy(backup, static_cast<int64_t>(original.size()));
  fs.File("t.dat").Bytes.clear();
  file.CopyFromEngineFile(backup, static_cast<int64_t>(original.size()));
  EXPECT_EQ(fs.File("t.dat").Bytes, original);
  // A stretch that claims more than it holds is an error, not a short copy.
  ASSERT_EQ(backup.Seek(0, 0), 0);
  try {
    file.CopyFromEngineFile(backup, 3 * static_cast<int64_t>(original.size()));
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_TRUE(e.ErrorCode() == DEZIVA_READERR || e.ErrorCode() == DEZIVA_UNCOMPRESS) << e.what();
  }
}

}  // namespace
}  // namespace deziva
