#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "tests/cursor/table_check.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/loop_form.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;
namespace fs = std::filesystem;

namespace {

// T(Name string 20, Amount integer, Memo memo): RecordID primary, "ByName" unique, "ByAmount".
tvtest::TTableSpec MemoSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}, {"Memo", ftBlob, 0, fstMemo}};
  spec.Secondary = {{"ByName", {"Name"}, true}, {"ByAmount", {"Amount"}, false}};
  return spec;
}

constexpr int32_t MemoField = 3;

// One record with a memo (empty: null), written raw with its BLOB. REQUIRES: an exclusive cursor.
int32_t AddRow(TDataCursor& cursor, const std::string& name, int32_t amount, const std::string& memo) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  tvtest::PutString(cursor, record, "Name", name);
  tvtest::PutInteger(cursor, record, "Amount", amount);
  if (!memo.empty()) {
    cursor.OpenBlob(MemoField, record, true, true, false, BlobModeReadWrite);
    cursor.PutBlob(MemoField, record, false,
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(memo.data()), memo.size()), 0);
    cursor.AssignBlobIDs(record);
    cursor.WriteBackBlobs();
    cursor.WriteOpenBlobs(record);
    cursor.FreeAllBlobs(false);
  }
  return tvtest::RawAppend(cursor, record);
}

struct TRow {
  int32_t RecordID = 0;
  std::string Name;
  int32_t Amount = 0;
  std::string Memo;
  bool operator==(const TRow&) const = default;
  bool operator<(const TRow& other) const { return RecordID < other.RecordID; }
};

TRow CurrentRow(TDataCursor& cursor) {
  std::vector<uint8_t>& record = cursor.CurrentRecord();
  TRow row;
  row.RecordID = TDataCursor::GetRecordID(record);
  row.Name = tvtest::GetString(cursor, record, "Name").value_or("");
  row.Amount = tvtest::GetInteger(cursor, record, "Amount").value_or(0);
  const uint32_t size = cursor.OpenBlob(MemoField, record);
  row.Memo.assign(size, '\0');
  cursor.GetBlob(MemoField, record, false,
                 std::span<uint8_t>(reinterpret_cast<uint8_t*>(row.Memo.data()), row.Memo.size()), 0);
  cursor.FreeBlob(MemoField, record);
  return row;
}

// The rows in the cursor's current order.
std::vector<TRow> Rows(TDataCursor& cursor) {
  std::vector<TRow> rows;
  cursor.SetToBegin();
  while (cursor.HasCurrentKey() && !cursor.AtEnd()) {
    cursor.ReadCurrentRecord(1);
    rows.push_back(CurrentRow(cursor));
    cursor.MoveBy(1);
  }
  return rows;
}

std::vector<TRow> PhysicalRows(TDataCursor& cursor) {
  cursor.SetIndexNumber(PhysicalOrderIndex);
  std::vector<TRow> rows = Rows(cursor);
  cursor.SetIndexNumber(0);
  return rows;
}

std::set<std::string> FileNames(const std::string& path) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("DB", 0) != 0 && entry.path().extension() != ".lck") names.insert(name);
  }
  return names;
}

class CursorMaintenanceTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override { Db.CreateTable("T", MemoSpec()); }

  // n rows "N<i>" with amounts i mod 7 and every third with a memo, then some deleted, so that
  // there are freed slots, freed index pages and freed BLOB blocks; returns the rows kept.
  std::vector<TRow> Fill(int n) {
    auto cursor = Db.OpenCursor("T", true);
    std::vector<int32_t> numbers;
    for (int i = 0; i < n; ++i) {
      const std::string memo = i % 3 == 0 ? std::string(size_t(100 + i % 900), char('a' + i % 26)) : "";
      numbers.push_back(AddRow(*cursor, "N" + std::to_string(n - i), i % 7, memo));
    }
    // Every fifth, and a run of a third in the middle, which empties whole index pages.
    std::vector<int32_t> gone;
    for (size_t i = 0; i < numbers.size(); ++i)
      if (i % 5 == 0 || (i > numbers.size() / 3 && i < numbers.size() * 2 / 3)) gone.push_back(numbers[i]);
    for (const int32_t number : gone) {
      // Through the BLOB write-back, so that a deleted row's chain goes to the free list.
      std::vector<uint8_t> record;
      cursor->ReadPhysicalRecord(number);
      record = cursor->CurrentRecord();
      cursor->RemoveRecordBlobs(record);
      tvtest::RawDelete(*cursor, number);
    }
    std::vector<TRow> rows = PhysicalRows(*cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<TRow> SortedRows(TDataCursor& cursor) {
    std::vector<TRow> rows = PhysicalRows(cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

}  // namespace

TEST_F(CursorMaintenanceTest, EmptyTableKeepsTheFullTextParameters) {
  Fill(30);
  {
    auto cursor = Db.OpenCursor("T", true);
    const std::vector<std::string> words = {"alpha", "beta"};
    cursor->SetTextIndexParams(words, cursor->GetSpaceChars(), cursor->GetIncludeChars());
  }
  auto shared = Db.OpenCursor("T");
  EXPECT_EQ(ErrorOf([&] { shared->EmptyTable(); }), DEZIVA_NEEDEXCLACCESS);
  shared.reset();
  auto cursor = Db.OpenCursor("T", true);
  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetTableRecordCount(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_FALSE(cursor->HasCurrentKey());
  // Usable at once: a new row goes in and is found.
  AddRow(*cursor, "New", 1, "memo");
  EXPECT_EQ(tvtest::CheckTable(*cursor), "");
  cursor.reset();
  cursor = Db.OpenCursor("T", true);
  EXPECT_EQ(cursor->GetStopWords().Count(), 2);
  EXPECT_EQ(cursor->GetStopWords().Strings(0), "alpha");
  EXPECT_EQ(Rows(*cursor).size(), 1u);
  EXPECT_EQ(tvtest::CheckTable(*cursor), "");
}

TEST_F(CursorMaintenanceTest, CopyTableIntoAnotherDatabaseWithAndWithoutIndexes) {
  const std::vector<TRow> rows = Fill(60);
  tvtest::TTempDir other;
  auto source = Db.OpenCursor("T");
  source->SetIndexName("ByName");
  std::vector<int32_t> reported;
  source->SetProgressCallback([&](int32_t percent) { reported.push_back(percent); });
  source->CopyTable(other.Path() + "/", "Copy", true);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  source->CopyTable("", "Bare", false);
  source.reset();

  TDataDirectory& otherDb = Db.Session().OpenDirectory("Other", other.Path(), false, false, false);
  auto copy = Db.OpenCursor("Copy", true, &otherDb);
  EXPECT_EQ(copy->SecondaryIndexCount(), 2);
  EXPECT_TRUE(copy->IndexExists("ByName"));
  EXPECT_EQ(SortedRows(*copy), rows);
  EXPECT_EQ(tvtest::CheckTable(*copy), "");
  // Copied in the source's order (ByName), so the copy's physical order is that order.
  copy->SetIndexName("ByName");
  const std::vector<TRow> byName = Rows(*copy);
  EXPECT_EQ(PhysicalRows(*copy), byName);
  copy.reset();

  auto bare = Db.OpenCursor("Bare", true);
  EXPECT_EQ(bare->SecondaryIndexCount(), 0);
  EXPECT_TRUE(bare->PrimaryKeyIsRecordID());
  EXPECT_EQ(SortedRows(*bare), rows);
  EXPECT_EQ(tvtest::CheckTable(*bare), "");
  // New rows continue the source's RecordIDs.
  const int32_t next = bare->Table()->GetNextRecordID();
  bare.reset();
  EXPECT_EQ(Db.OpenCursor("T")->Table()->GetNextRecordID(), next);
}

TEST_F(CursorMaintenanceTest, CopyOfAnEmptyTableAndWithAHiddenField) {
  auto source = Db.OpenCursor("T");
  std::vector<int32_t> reported;
  source->SetProgressCallback([&](int32_t percent) { reported.push_back(percent); });
  source->CopyTable("", "Empty", true);
  EXPECT_EQ(reported, (std::vector<int32_t>{100}));
  source.reset();
  auto empty = Db.OpenCursor("Empty", true);
  EXPECT_EQ(empty->FieldCount(), 3);
  EXPECT_EQ(empty->SecondaryIndexCount(), 2);
  EXPECT_EQ(empty->GetTableRecordCount(), 0);
  empty.reset();

  const std::vector<TRow> rows = Fill(10);
  source = Db.OpenCursor("T");
  // A result column hidden in the middle: the later columns keep their own values.
  std::vector<TFieldDesc> fields;
  for (int i = 1; i <= source->FieldCount(); ++i) fields.push_back(source->FieldDefByNumber(i));
  fields[1].Hidden = true;
  source->SetFieldDefinitions(fields);
  source->CopyTable("", "NoAmount", true);
  source.reset();
  auto copy = Db.OpenCursor("NoAmount", true);
  ASSERT_EQ(copy->FieldCount(), 2);
  EXPECT_EQ(copy->FieldDefByNumber(2).Name, "Memo");
  // "ByAmount" went with its field; "ByName" stayed.
  EXPECT_EQ(copy->SecondaryIndexCount(), 1);
  EXPECT_TRUE(copy->IndexExists("ByName"));
  std::vector<std::string> memos, expected;
  copy->SetIndexNumber(PhysicalOrderIndex);
  copy->SetToBegin();
  while (copy->HasCurrentKey() && !copy->AtEnd()) {
    copy->ReadCurrentRecord(1);
    std::vector<uint8_t>& record = copy->CurrentRecord();
    std::string memo(copy->OpenBlob(2, record), '\0');
    copy->GetBlob(2, record, false, std::span<uint8_t>(reinterpret_cast<uint8_t*>(memo.data()), memo.size()), 0);
    copy->FreeBlob(2, record);
    memos.push_back(memo);
    copy->MoveBy(1);
  }
  for (const TRow& row : rows) expected.push_back(row.Memo);
  std::sort(memos.begin(), memos.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(memos, expected);
  EXPECT_EQ(tvtest::CheckTable(*copy), "");
}

TEST_F(CursorMaintenanceTest, OptimizeRewritesInIndexOrderAndKeepsBackups) {
  const std::vector<TRow> rows = Fill(200);
  const std::set<std::string> before = FileNames(Db.Path());
  TDataCursor cursor(Db.Database());
  cursor.SetTableName("T");
  cursor.Exclusive = true;
  EXPECT_EQ(ErrorOf([&] { cursor.OptimizeTable("Nothing", false); }), DEZIVA_INVALIDINDEXNAME);
  EXPECT_EQ(FileNames(Db.Path()), before);
  EXPECT_FALSE(cursor.Active);
  TDataCursor shared(Db.Database());
  shared.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { shared.OptimizeTable("", false); }), DEZIVA_NEEDEXCLACCESS);

  EXPECT_EQ(cursor.OptimizeTable("ByName", false), int32_t(rows.size()));
  EXPECT_FALSE(cursor.Active);
  std::set<std::string> expected = before;
  expected.insert({"T.dbk", "T.ibk", "T.bbk"});
  EXPECT_EQ(FileNames(Db.Path()), expected);
  {
    auto optimized = Db.OpenCursor("T", true);
    EXPECT_EQ(SortedRows(*optimized), rows);
    EXPECT_EQ(tvtest::CheckTable(*optimized), "");
    optimized->SetIndexName("ByName");
    const std::vector<TRow> byName = Rows(*optimized);
    EXPECT_EQ(PhysicalRows(*optimized), byName);
    EXPECT_EQ(optimized->GetPhysicalRecordCount(), int32_t(rows.size()));
  }
  EXPECT_EQ(cursor.OptimizeTable("", true), int32_t(rows.size()));
  EXPECT_EQ(FileNames(Db.Path()), before);
  EXPECT_FALSE(cursor.RecoverInterruptedOptimize());
  auto optimized = Db.OpenCursor("T", true);
  EXPECT_EQ(SortedRows(*optimized), rows);
  EXPECT_EQ(tvtest::CheckTable(*optimized), "");
}

// A helper process runs the operation on a table and is killed at a random moment; afterwards the
// table opens and holds up with every row, and each index there either is complete or absent.
class CursorMaintenanceCrashTest : public CursorMaintenanceTest {
 protected:
  // Runs `operation` in a child; kills it after `delay` unless it ended. True when it was killed.
  bool RunAndKill(const std::function<void(TDataDirectory&)>& operation, std::chrono::microseconds delay) {
    const pid_t pid = fork();
    if (pid == 0) {
      int result = 0;
      try {
        auto session = Db.NewSession();
        operation(Db.OpenDatabase(*session));
      } catch (const std::exception&) {
        result = 1;
      }
      _exit(result);
    }
    const auto deadline = std::chrono::steady_clock::now() + delay;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                std::chrono::microseconds(200)));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
  }

  std::chrono::microseconds Duration(const std::function<void(TDataDirectory&)>& operation) {
    const auto start = std::chrono::steady_clock::now();
    RunAndKill(operation, std::chrono::seconds(120));
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }

  void CrashRounds(const std::function<void(TDataDirectory&)>& operation) {
    const std::vector<TRow> rows = Fill(1500);
    const std::chrono::microseconds full = Duration(operation);
    std::mt19937 random(tvtest::LoopSeed(20261215));
    int killed = 0;
    const int rounds = tvtest::ByForm(8, 25, 100);
    // Rounds go on past the planned ones while no kill has cut a run short: on a loaded machine the
    // first run, which sets the spread, can take far longer than the later ones.
    for (int round = 0; round < rounds || (killed == 0 && round < 4 * rounds); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Db.Database().DeleteTable("T");
      Db.CreateTable("T", MemoSpec());
      ASSERT_EQ(Fill(1500), rows);
      // Spread over the whole run, including its start and its last moments; the extra rounds aim
      // at its first quarter.
      const int64_t spread = round < rounds ? full.count() + full.count() / 10 : full.count() / 4;
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, spread)(random));
      killed += RunAndKill(operation, delay);
      {
        // What the next open has to do first when the kill cut a swap of optimize in two.
        TDataCursor closed(Db.Database());
        closed.SetTableName("T");
        closed.RecoverInterruptedOptimize();
      }
      auto cursor = Db.OpenCursor("T", true);
      EXPECT_EQ(tvtest::CheckTable(*cursor), "");
      EXPECT_EQ(SortedRows(*cursor), rows);
      cursor.reset();
      // What a killed run left behind goes before the next round.
      for (const std::string& name : FileNames(Db.Path()))
        if (name.rfind("T.", 0) != 0) fs::remove(Db.Path() + "/" + name);
    }
    EXPECT_GT(killed, 0);
  }
};

TEST_F(CursorMaintenanceCrashTest, KilledDuringAddIndexLeavesAUsableTable) {
  CrashRounds([](TDataDirectory& database) {
    TDataCursor cursor(database);
    cursor.SetTableName("T");
    cursor.Exclusive = true;
    cursor.Open();
    TIndexDescriptor index;
    index.SetName("ByNameAmount");
    index.SetFieldNumber(0, 1);
    index.SetFieldNumber(1, 2);
    index.SetFlag(index_desc_offset::FieldCount, 2);
    cursor.AddSecondaryIndex(index, false);
    cursor.AddPrimaryIndex(index, false);
  });
}

TEST_F(CursorMaintenanceCrashTest, KilledDuringOptimizeLeavesAUsableTable) {
  CrashRounds([](TDataDirectory& database) {
    TDataCursor cursor(database);
    cursor.SetTableName("T");
    cursor.Exclusive = true;
    cursor.OptimizeTable("ByName", false);
    cursor.OptimizeTable("ByAmount", true);
  });
}

TEST_F(CursorMaintenanceTest, ASwapCutOffAtEachStepIsUndoneToTheOldTable) {
  const std::vector<TRow> rows = Fill(40);
  namespace fsn = std::filesystem;
  const std::string path = Db.Path() + "/";
  // The states a crash can leave between the first and the last rename of the swap: the data
  // file is in its backup, the index and BLOB files out or not yet, new ones in or not yet.
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::pair<const char*, const char*> renames[] = {{"T.dat", "T.dbk"}, {"T.idx", "T.ibk"},
                                                           {"T.blb", "T.bbk"}};
    for (int i = 0; i < std::min(step, 3); ++i) fsn::rename(path + renames[i].first, path + renames[i].second);
    // A stand-in for the new files moved in.
    if (step >= 4) fsn::copy_file(path + "T.ibk", path + "T.idx");
    if (step >= 5) fsn::copy_file(path + "T.bbk", path + "T.blb");
    if (step % 2 == 1) {
      TDataCursor closed(Db.Database());
      closed.SetTableName("T");
      EXPECT_TRUE(closed.RecoverInterruptedOptimize());
      EXPECT_FALSE(closed.RecoverInterruptedOptimize());
    }
    // Opening puts the old table back by itself.
    auto cursor = Db.OpenCursor("T", true);
    EXPECT_EQ(SortedRows(*cursor), rows);
    EXPECT_EQ(tvtest::CheckTable(*cursor), "");
  }
}

TEST_F(CursorMaintenanceTest, NoRecoveryWhileASwapHoldsTheTable) {
  const std::vector<TRow> rows = Fill(10);
  namespace fsn = std::filesystem;
  const std::string path = Db.Path() + "/";
  fsn::rename(path + "T.dat", path + "T.dbk");
  // Another session stands for a swap still moving the files: it holds the table's write lock
  // for a while, and the files must stay as the swap left them until it lets go.
  auto other = Db.NewSession();
  TDataTableLocks& swapping = Db.OpenDatabase(*other).Locks()->GetSlot("T");
  swapping.WriteLock(false);
  bool untouched = false;
  std::thread swap([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    untouched = fsn::exists(path + "T.dbk") && !fsn::exists(path + "T.dat");
    swapping.WriteUnlock(false);
  });
  std::unique_ptr<TDataCursor> cursor;
  const uint16_t code = ErrorOf([&] { cursor = Db.OpenCursor("T", true); });
  swap.join();
  EXPECT_TRUE(untouched);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(SortedRows(*cursor), rows);
}
