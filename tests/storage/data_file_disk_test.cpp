// The data file on disk through the engine's shared-file registry.

#include <gtest/gtest.h>

#include <iterator>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_shared_files.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

// Runs TDataFile against real files in the fixture's directory. Each NewFile result is a separate
// opening of the same Rent.dat through one registry, which is how the tests make two users of a
// table compete. The files refer to the registry and owner, so they must be destroyed before the
// fixture.
class DataFileOnDisk : public tvtest::TEngineTest {
 protected:
  DataFileOnDisk() {
    owner.FileSettings = TableFileSettingsOf(Engine());
    owner.Signature = Engine().Settings().EngineSignature;
  }
  std::unique_ptr<TDataFile> NewFile() {
    auto file = std::make_unique<TDataFile>(registry, owner);
    file->SetName(Dir.File("Rent.dat"));
    return file;
  }
  std::vector<uint8_t> DiskBytes() { return tvtest::ReadFileBytes(Dir.File("Rent.dat")); }

  TEngineFileRegistry registry{Engine()};
  tvtest::TFakeCacheOwner owner;
};

TEST_F(DataFileOnDisk, RecordsSurviveReopenAndLocksExcludeEachOther) {
  {
    auto file = NewFile();
    file->CreateFile();
    TFieldDesc amount;
    amount.FieldNumber = 1;
    amount.Name = "Amount";
    amount.FieldType = ftInteger;
    SetFieldPhysicalSize(amount);
    // User fields start at 25, behind the status byte, next-free number, RecordID and 16-byte hash
    // (1 + 4 + 4 + 16).
    amount.RecordOffset = 25;
    // The field ends at 25 + 1 + 4 = 30, and record sizes are rounded up to a multiple of 8.
    file->DefineFields({amount});  // R = 32
    for (int32_t n = 1; n <= 3; ++n) {
      TRecord* r = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, false, 0, r));
      r->SetRecordID(file->IncNextRecordID());
      file->ReleaseBuffer(r);
    }
    file->FlushBuffers(false);
    file->WriteHeader(true);
    file->WriteDescriptors();
    file->Flush();
    file->Close();
  }
  std::vector<uint8_t> bytes = DiskBytes();
  ASSERT_EQ(bytes.size(), 512u + 768 + 3 * 32);
  // The header stores the next physical record number, one more than the count, hence 4 for three
  // records.
  EXPECT_EQ(GetLE<int32_t>(bytes, 29), 4);
  // Record 3 starts at 1280 + 64 = 1344, with its RecordID five bytes in.
  EXPECT_EQ(GetLE<int32_t>(bytes, 512 + 768 + 2 * 32 + 5), 3);

  auto first = NewFile();
  auto second = NewFile();
  first->Open();
  second->Open();
  EXPECT_NO_THROW(first->VerifyHeader());
  TRecord* r = nullptr;
  ASSERT_TRUE(second->GetRecord(nullptr, 3, false, 0, r));
  EXPECT_EQ(r->GetRecordID(), 3);
  second->ReleaseBuffer(r);
  ASSERT_TRUE(first->LockRecord(1));
  // One locked record is enough to block the table lock, while semaphores lie outside its range.
  EXPECT_FALSE(second->LockTable());
  EXPECT_TRUE(second->LockSemaphore(1));
  EXPECT_TRUE(first->UnlockRecord(1));
  EXPECT_TRUE(second->LockTable());
  EXPECT_TRUE(second->UnlockTable());
  EXPECT_TRUE(second->UnlockSemaphore(1));
}

TEST_F(DataFileOnDisk, MissingFileAndRenameOfAnOpenFile) {
  auto file = NewFile();
  try {
    file->Open();
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_OSENOENT);
  }
  file->CreateFile();
  file->DefineFields({});
  file->WriteHeader(true);
  auto other = NewFile();
  EXPECT_THROW(other->Open(), EDEZIVAEngineError) << "a created file stays exclusive while open";
  file->Close();
  file->Open();
  other->Open();
  try {
    other->Rename(Dir.File("Other.dat"));
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    // The rename is refused because the first object still has the file open.
    EXPECT_EQ(e.ErrorCode(), DEZIVA_OSEACCES);
  }
}

}  // namespace
}  // namespace deziva
