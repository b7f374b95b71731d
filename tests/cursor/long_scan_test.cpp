// A record-by-record filter scan over 100,000 records gives up the table's read lock in batches:
// another process's writer gets in and finishes while the scan is still running, and the scan
// still visits every record committed before it exactly once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/temp_dir.h"

using namespace deziva;

namespace {

constexpr int32_t RecordCount = 100000;
constexpr int32_t IdField = 1;

// One process's view of the folder: files through the OS layer, so that OS locks decide between
// the processes. A writer's lock budget is short: without the batches it would give up, not hang.
class TProcessDatabase {
 public:
  TProcessDatabase(const std::string& folder, bool strict, uint16_t writeLockRetries = 32768) {
    FEnvironment.Files = &FFiles;
    FEnvironment.Locks.TableWriteLockRetryCount = writeLockRetries;
    FEnvironment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, FFiles, TTableFileSettings{}, MD5String("HGODMU_VJN"));
    };
    FSession = std::make_unique<TDataSession>(FEnvironment);
    // Strict change detection holds the read lock for a whole operation: the scan's own batches
    // are then all that lets a writer in.
    FSession->SetStrictChangeDetection(strict);
    FDatabase = &FSession->OpenDirectory("DB", folder, false, false, false);
  }
  ~TProcessDatabase() { FSession.reset(); }
  std::unique_ptr<TDataCursor> Cursor(bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*FDatabase);
    cursor->SetTableName("Scan");
    cursor->Exclusive = exclusive;
    return cursor;
  }
  void Append(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record);
    cursor.PutField(IdField, record, {reinterpret_cast<const uint8_t*>(&id), 4});
    cursor.AppendRecord(record, {.Reposition = false});
  }

 private:
  tvtest::TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

int32_t IdOf(TDataCursor& cursor, std::span<const uint8_t> record) {
  int32_t id = 0;
  bool isNull = true;
  std::vector<uint8_t> copy(record.begin(), record.end());
  cursor.GetField(IdField, copy, isNull, {reinterpret_cast<uint8_t*>(&id), 4});
  return id;
}

}  // namespace

TEST(LongScanTest, AWriterFinishesWhileAScanRunsAndTheScanStaysConsistent) {
  tvtest::TTempDir dir;
  {
    TProcessDatabase db(dir.Path(), false);
    std::unique_ptr<TDataCursor> creator = db.Cursor(true);
    TTableCreateRequest request;
    TFieldDesc id;
    id.FieldNumber = IdField;
    id.Name = "Id";
    id.FieldType = ftInteger;
    request.Definition.Fields = {id};
    creator->CreateTable(request);
    creator->Open();
    for (int32_t i = 1; i <= RecordCount; ++i) db.Append(*creator, i);
  }

  int toWriter[2], fromWriter[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(fromWriter), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(toWriter[1]);
    close(fromWriter[0]);
    char result = 1;
    char go = 0;
    if (read(toWriter[0], &go, 1) == 1) {
      try {
        TProcessDatabase db(dir.Path(), false, 20);
        std::unique_ptr<TDataCursor> cursor = db.Cursor();
        cursor->Open();
        db.Append(*cursor, RecordCount + 1);
        result = 0;
      } catch (...) {
        result = 2;
      }
    }
    (void)!write(fromWriter[1], &result, 1);
    _exit(0);
  }
  close(toWriter[0]);
  close(fromWriter[1]);

  TProcessDatabase db(dir.Path(), true);
  std::unique_ptr<TDataCursor> cursor = db.Cursor();
  cursor->Open();
  std::vector<int32_t> firstPass;
  char writerResult = -1;
  // The activation scans again once it sees the table changed: only the first scan is recorded.
  TFilter* filter = cursor->AddCallbackFilter([&](std::span<const uint8_t> record, int32_t number) {
    if (firstPass.size() == RecordCount) return true;
    firstPass.push_back(IdOf(*cursor, record));
    EXPECT_EQ(number, int32_t(firstPass.size()));
    // Half-way through the scan the writer goes, and the scan waits until it has finished.
    if (firstPass.size() == RecordCount / 2) {
      const char go = 1;
      EXPECT_EQ(write(toWriter[1], &go, 1), 1);
      EXPECT_EQ(read(fromWriter[0], &writerResult, 1), 1);
    }
    return true;
  });
  cursor->ActivateFilter(filter);
  int status = 0;
  waitpid(writer, &status, 0);
  close(toWriter[1]);
  close(fromWriter[0]);

  EXPECT_EQ(writerResult, 0) << "the writer could not get in while the scan ran";
  // The scan's walk: every record committed before it, once each, in physical order.
  ASSERT_EQ(firstPass.size(), size_t(RecordCount));
  for (int32_t i = 0; i < RecordCount; ++i) ASSERT_EQ(firstPass[size_t(i)], i + 1);
  // The record written meanwhile is there for the next look.
  cursor->Refresh();
  EXPECT_EQ(cursor->GetRecordCount(), RecordCount + 1);
}
