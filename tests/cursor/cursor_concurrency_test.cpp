// Two processes editing one record: a contended record lock (10258) under pessimistic locking, a
// stale edit (8708) under optimistic locking, and neither process losing the other's committed
// change while both keep incrementing the same counter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "tests/platform/forked_child.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

constexpr int32_t CountField = 2;

// One process's view of table "Counter" (Name string, Count integer; one record "X").
class TProcessView {
 public:
  TProcessView(const std::string& folder, uint8_t lockProtocol, uint8_t lockRetries = 15,
               int16_t lockWait = 20) {
    FEnvironment.Files = &FFiles;
    FEnvironment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, FFiles, TTableFileSettings{}, MD5String("HGODMU_VJN"));
    };
    FSession = std::make_unique<TDataSession>(FEnvironment);
    FSession->SetLockProtocol(lockProtocol);
    FSession->SetLockRetryCount(lockRetries);
    FSession->SetLockWaitTime(lockWait);
    FDatabase = &FSession->OpenDirectory("DB", folder, false, false, false);
    Cursor = std::make_unique<TDataCursor>(*FDatabase);
    Cursor->SetTableName("Counter");
  }
  ~TProcessView() {
    Cursor.reset();
    FSession.reset();
  }

  void Create() {
    TDataCursor creator(*FDatabase);
    creator.SetTableName("Counter");
    creator.Exclusive = true;
    TTableCreateRequest request;
    TFieldDesc name, count;
    name.FieldNumber = 1;
    name.Name = "Name";
    name.FieldType = ftString;
    name.Size = 10;
    count.FieldNumber = 2;
    count.Name = "Count";
    count.FieldType = ftInteger;
    request.Definition.Fields = {name, count};
    creator.CreateTable(request);
    Cursor->Open();
    std::vector<uint8_t> record(Cursor->RecordSize());
    Cursor->InitRecord(record);
    Cursor->PutField(1, record, {reinterpret_cast<const uint8_t*>("X"), 2});
    const int32_t zero = 0;
    Cursor->PutField(CountField, record, {reinterpret_cast<const uint8_t*>(&zero), 4});
    Cursor->AppendRecord(record);
    Cursor->Close();
  }

  // Reads the record (without lock) into the buffer; its count.
  int32_t Read() {
    if (!Cursor->Active) Cursor->Open();
    Record.resize(Cursor->RecordSize());
    Cursor->SetToBegin();
    if (Cursor->GetNextRecord(Record) != 0) throw std::runtime_error("no record");
    return Count();
  }
  int32_t Count() const {
    int32_t value = 0;
    bool isNull = true;
    Cursor->GetField(CountField, Record, isNull, {reinterpret_cast<uint8_t*>(&value), 4});
    return value;
  }
  void SetCount(int32_t value) {
    Cursor->PutField(CountField, Record, {reinterpret_cast<const uint8_t*>(&value), 4});
  }
  void Append(int32_t count) {
    if (!Cursor->Active) Cursor->Open();
    Record.resize(Cursor->RecordSize());
    Cursor->InitRecord(Record);
    Cursor->PutField(1, Record, {reinterpret_cast<const uint8_t*>("Y"), 2});
    SetCount(count);
    Cursor->AppendRecord(Record);
  }
  // Every record's count, in the cursor's order.
  std::vector<int32_t> Counts() {
    if (!Cursor->Active) Cursor->Open();
    Record.resize(Cursor->RecordSize());
    std::vector<int32_t> counts;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record) == 0) counts.push_back(Count());
    return counts;
  }

  // One increment as a dataset does it: read, edit with lock, write; 8708 and 10258 start again.
  int IncrementWithRetries() {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      try {
        Cursor->SetToBegin();
        if (Cursor->GetNextRecord(Record) != 0) return 1;
        if (Cursor->GetCurrentRecord(Record, true) != 0) return 2;
        SetCount(Count() + 1);
        Cursor->ModifyRecord(Record);
        return 0;
      } catch (const EDEZIVAEngineError& e) {
        if (e.ErrorCode() != DEZIVA_KEYORRECDELETED && e.ErrorCode() != DEZIVA_RECLOCKFAILED) return 3;
        Cursor->CancelRecord();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return 4;
  }

  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> Record;

 private:
  tvtest::TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

class CursorConcurrencyTest : public testing::Test {
 protected:
  CursorConcurrencyTest() { TProcessView(Dir.Path(), lpPessimistic).Create(); }
  tvtest::TTempDir Dir;
};

// The body of a child process: 0 when it went as planned.
int Guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    return 99;
  }
}

}  // namespace

TEST_F(CursorConcurrencyTest, PessimisticLockingRefusesASecondEditor) {
  // The child holds the record for its edit until it is let go (the view lives on in the child).
  std::unique_ptr<TProcessView> held;
  tvtest::TForkedChild child([&] {
    return Guarded([&] {
      held = std::make_unique<TProcessView>(Dir.Path(), lpPessimistic);
      held->Read();
      return held->Cursor->GetCurrentRecord(held->Record, true);
    });
  });
  ASSERT_EQ(child.BodyResult(), 0);
  TProcessView view(Dir.Path(), lpPessimistic, 2, 10);
  EXPECT_EQ(view.Read(), 0);
  try {
    view.Cursor->GetCurrentRecord(view.Record, true);
    ADD_FAILURE() << "the record lock was granted twice";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_RECLOCKFAILED);
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()), "Cannot lock record in the table 'Counter'");
  }
  // Once the other process is gone the lock is free.
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(view.Cursor->GetCurrentRecord(view.Record, true), 0);
  view.SetCount(view.Count() + 1);
  view.Cursor->ModifyRecord(view.Record);
  EXPECT_EQ(view.Read(), 1);
}

TEST_F(CursorConcurrencyTest, OptimisticLockingRefusesAStaleEdit) {
  TProcessView view(Dir.Path(), lpOptimistic);
  EXPECT_EQ(view.Read(), 0);
  ASSERT_EQ(view.Cursor->GetCurrentRecord(view.Record, true), 0);
  // Meanwhile another process changes the record and commits.
  tvtest::TForkedChild child([&] {
    return Guarded([&] {
      TProcessView other(Dir.Path(), lpOptimistic);
      other.Read();
      if (other.Cursor->GetCurrentRecord(other.Record, true) != 0) return 1;
      other.SetCount(other.Count() + 5);
      other.Cursor->ModifyRecord(other.Record);
      return other.Read() == 5 ? 0 : 2;
    });
  });
  ASSERT_EQ(child.BodyResult(), 0);
  EXPECT_EQ(child.Finish(), 0);
  view.SetCount(view.Count() + 1);
  try {
    view.Cursor->ModifyRecord(view.Record);
    ADD_FAILURE() << "a stale edit was written";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()),
              "Record has been changed or deleted by another user, session, or table cursor in the table "
              "'Counter'");
  }
  view.Cursor->CancelRecord();
  // Read again, the edit goes through on top of the other change.
  EXPECT_EQ(view.Read(), 5);
  EXPECT_EQ(view.IncrementWithRetries(), 0);
  EXPECT_EQ(view.Read(), 6);
}

TEST_F(CursorConcurrencyTest, TwoProcessesIncrementingLoseNoChange) {
  constexpr int Increments = 60;
  for (const uint8_t protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(protocol == lpPessimistic ? "pessimistic" : "optimistic");
    const int32_t start = TProcessView(Dir.Path(), protocol).Read();
    tvtest::TForkedChild child([&] {
      return Guarded([&] {
        TProcessView other(Dir.Path(), protocol);
        other.Read();
        for (int i = 0; i < Increments; ++i)
          if (const int failure = other.IncrementWithRetries(); failure != 0) return 10 + failure;
        return 0;
      });
    });
    TProcessView view(Dir.Path(), protocol);
    view.Read();
    for (int i = 0; i < Increments; ++i) ASSERT_EQ(view.IncrementWithRetries(), 0) << i;
    ASSERT_EQ(child.BodyResult(), 0);
    EXPECT_EQ(child.Finish(), 0);
    // A fresh view reads what is stored.
    view.Cursor->Close();
    EXPECT_EQ(TProcessView(Dir.Path(), protocol).Read(), start + 2 * Increments);
  }
}

// A reader's cache and block store hold a table larger than they are, read in runs of blocks; what
// another process changes in every record is what the reader's next scan returns, the blocks it
// still holds included.
TEST_F(CursorConcurrencyTest, AScanAfterAnotherProcessChangedTheRecordsReadsTheirNewContents) {
  constexpr int32_t Records = 1500;
  TProcessView view(Dir.Path(), lpPessimistic);
  std::vector<int32_t> expected{0};
  for (int32_t i = 1; i < Records; ++i) {
    view.Append(i);
    expected.push_back(i);
  }
  ASSERT_EQ(view.Counts(), expected);
  ASSERT_GT(view.Cursor->DataFile().Store().BlockCount(), 1u);
  tvtest::TForkedChild child([&] {
    return Guarded([&] {
      TProcessView other(Dir.Path(), lpPessimistic);
      other.Cursor->Open();
      other.Record.resize(other.Cursor->RecordSize());
      other.Cursor->SetToBegin();
      while (other.Cursor->GetNextRecord(other.Record) == 0) {
        if (other.Cursor->GetCurrentRecord(other.Record, true) != 0) return 1;
        other.SetCount(other.Count() + 100000);
        other.Cursor->ModifyRecord(other.Record);
      }
      return 0;
    });
  });
  ASSERT_EQ(child.BodyResult(), 0);
  EXPECT_EQ(child.Finish(), 0);
  for (int32_t& count : expected) count += 100000;
  EXPECT_EQ(view.Counts(), expected);
  view.Cursor->SetIndexNumber(PhysicalOrderIndex);
  EXPECT_EQ(view.Counts(), expected);
}
