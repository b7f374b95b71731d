// A transaction larger than its caches: past the cache's transaction limit its changes go to the
// files through the table's journal. The caches stay bounded; no other session reads the table
// until the transaction ends; a commit keeps every change, a rollback gives back the files byte for
// byte; over two tables, restricted or over the whole database, and across a commit that keeps the
// transaction going. Kills and faults during such transactions: killed_writer_test.cpp and
// fault_loop_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "tests/cursor/definition_builders.h"
#include "tests/cursor/table_check.h"
#include "tests/cursor/writer_table.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

using tvtest::MemoField;
using tvtest::NameField;
using tvtest::RowField;
using tvtest::TagField;

// One session over a folder, with descriptors of its own (as another process's), and lock tries
// few and short, so that a reader kept out fails at once.
class TSession {
 public:
  explicit TSession(const std::string& folder) {
    FEnvironment.Files = &FFiles;
    FEnvironment.Locks.TableReadLockRetryCount = FEnvironment.Locks.TableWriteLockRetryCount = 2;
    FEnvironment.Locks.TableReadLockWaitTime = FEnvironment.Locks.TableWriteLockWaitTime = 1;
    FEnvironment.TableFiles = [this](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, FFiles, tvtest::SpillingCaches(), MD5String("HGODMU_VJN"));
    };
    FSession = std::make_unique<TDataSession>(FEnvironment);
    FSession->SetLockRetryCount(2);
    FSession->SetLockWaitTime(1);
    FDatabase = &FSession->OpenDirectory("DB", folder, false, false, false);
  }
  ~TSession() { FSession.reset(); }
  TDataDirectory& Database() { return *FDatabase; }
  std::unique_ptr<TDataCursor> Open(const std::string& table) {
    auto cursor = std::make_unique<TDataCursor>(*FDatabase);
    cursor->SetTableName(table);
    cursor->Open();
    cursor->SetIndexName("ByName");
    return cursor;
  }

 private:
  tvtest::TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

struct TRow {
  int32_t Tag = 0;
  std::string Memo;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<std::string, TRow>;  // by name

void PrintTo(const TRow& row, std::ostream* out) {
  *out << "tag " << row.Tag << ", memo of " << row.Memo.size();
}

std::string NameOf(int32_t row) {
  return "row" + std::to_string(row);
}

void PutText(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& text) {
  cursor.PutField(NameField, record, {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
}

void PutRow(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t row, const TRow& state) {
  PutText(cursor, record, NameOf(row));
  cursor.PutField(RowField, record, {reinterpret_cast<const uint8_t*>(&row), 4});
  cursor.PutField(TagField, record, {reinterpret_cast<const uint8_t*>(&state.Tag), 4});
  cursor.OpenBlob(MemoField, record, true, false, false, BlobModeReadWrite);
  cursor.TruncateBlob(MemoField, record, false, 0);
  if (!state.Memo.empty())
    cursor.PutBlob(MemoField, record, false,
                   {reinterpret_cast<const uint8_t*>(state.Memo.data()), state.Memo.size()}, 0);
}

TRow StateOf(int32_t row, int32_t round) {
  return {row * 7 % 13 + round,
          std::string(size_t((row * 37 + round) % 700), char('a' + (row + round) % 26))};
}

// Appends rows first .. first + count - 1; modifies every fifth row below first and deletes every
// eleventh (of those still there): a round's worth of changes, mirrored in `model`.
void ChangeRows(TDataCursor& cursor, TRows& model, int32_t first, int32_t count, int32_t round) {
  std::vector<uint8_t> record(cursor.RecordSize()), probe(cursor.RecordSize());
  const auto standOn = [&](int32_t row) {
    cursor.InitRecord(probe);
    PutText(cursor, probe, NameOf(row));
    return cursor.FindKey(false, probe, record, 0, false, 1) && cursor.GetCurrentRecord(record, true) == 0;
  };
  for (int32_t row = 0; row < first; ++row) {
    if (model.count(NameOf(row)) == 0) continue;
    if (row % 11 == round % 11) {
      ASSERT_TRUE(standOn(row)) << row;
      cursor.DeleteRecord(record);
      model.erase(NameOf(row));
    } else if (row % 5 == round % 5) {
      ASSERT_TRUE(standOn(row)) << row;
      const TRow state = StateOf(row, round);
      PutRow(cursor, record, row, state);
      cursor.ModifyRecord(record);
      cursor.FreeBlob(MemoField, record);
      model[NameOf(row)] = state;
    }
  }
  for (int32_t row = first; row < first + count; ++row) {
    const TRow state = StateOf(row, round);
    cursor.InitRecord(record);
    PutRow(cursor, record, row, state);
    cursor.AppendRecord(record);
    cursor.FreeBlob(MemoField, record);
    model[NameOf(row)] = state;
  }
}

TRows ReadRows(TDataCursor& cursor) {
  TRows rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    std::vector<char> name(32, 0);
    bool isNull = true;
    cursor.GetField(NameField, record, isNull, {reinterpret_cast<uint8_t*>(name.data()), name.size()});
    TRow row;
    cursor.GetField(TagField, record, isNull, {reinterpret_cast<uint8_t*>(&row.Tag), 4});
    row.Memo.assign(cursor.OpenBlob(MemoField, record), '\0');
    cursor.GetBlob(MemoField, record, false, {reinterpret_cast<uint8_t*>(row.Memo.data()), row.Memo.size()},
                   0);
    cursor.FreeBlob(MemoField, record);
    rows[name.data()] = row;
  }
  return rows;
}

std::string Sound(TDataCursor& cursor) {
  std::string failure = tvtest::CheckTable(cursor);
  if (failure.empty()) failure = tvtest::CheckIndexKeys(cursor);
  return failure;
}

class TransactionSpillTest : public testing::TestWithParam<bool> {
 protected:
  bool Restricted() const { return GetParam(); }
  void Start(TSession& session, const std::vector<std::string>& tables) {
    if (Restricted())
      session.Database().StartTransaction(tables);
    else
      session.Database().StartTransaction();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Dir.File(name)); }
  // The bytes of a table's three files.
  std::vector<std::vector<char>> Files(const std::string& table) const {
    std::vector<std::vector<char>> files;
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      std::ifstream in(Dir.File(table + extension), std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }
  // What a session that tries to read the table meets: 0, or the lock error.
  static int ReadError(TDataCursor& reader) {
    return ErrorOf([&] { ReadRows(reader); });
  }

  tvtest::TTempDir Dir;
};

TEST_P(TransactionSpillTest, ABigTransactionKeepsItsCachesSmallAndReadersOutAndCommitsOrUndoesEveryChange) {
  TSession writer(Dir.Path()), reader(Dir.Path());
  tvtest::CreateWriterTable(writer.Database(), "W");
  auto cursor = writer.Open("W");
  TRows model;
  ChangeRows(*cursor, model, 0, 60, 0);
  auto watcher = reader.Open("W");
  ASSERT_EQ(ReadRows(*watcher), model);
  const auto before = Files("W");

  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TRows changed = model;
    Start(writer, {"W"});
    ChangeRows(*cursor, changed, 60, 400, 1);
    // The changes went to the files: the caches hold a few buffers, not hundreds of records.
    EXPECT_TRUE(Exists("W.jnl"));
    TDataTable& table = *cursor->Table();
    EXPECT_LE(table.DataFile().CachedCount(), table.DataFile().MaxBufferCount() + 64u);
    EXPECT_LE(table.IndexFile().CachedCount(), table.IndexFile().MaxBufferCount() + 16u);
    EXPECT_LE(table.BlobFile().CachedCount(), table.BlobFile().MaxBufferCount() + 64u);
    // The writer reads its own changes; no one else reads until the transaction ends.
    EXPECT_EQ(ReadRows(*cursor), changed);
    EXPECT_EQ(ReadError(*watcher), DEZIVA_READLOCK);
    if (commit) {
      writer.Database().Commit(false, true);
      model = changed;
    } else {
      writer.Database().Rollback();
      EXPECT_EQ(Files("W"), before) << "the files are not as they were";
    }
    EXPECT_FALSE(Exists("W.jnl"));
    EXPECT_EQ(ReadRows(*cursor), model);
    EXPECT_EQ(ReadRows(*watcher), model);
    EXPECT_EQ(Sound(*watcher), "");
  }
  // A fresh session finds the committed rows.
  watcher.reset();
  TSession fresh(Dir.Path());
  auto again = fresh.Open("W");
  EXPECT_EQ(ReadRows(*again), model);
  EXPECT_EQ(Sound(*again), "");
}

TEST_P(TransactionSpillTest, OverTwoTablesBothCommitOrBothComeBackAsTheyWere) {
  TSession writer(Dir.Path()), reader(Dir.Path());
  tvtest::CreateWriterTable(writer.Database(), "A");
  tvtest::CreateWriterTable(writer.Database(), "B");
  auto a = writer.Open("A");
  auto b = writer.Open("B");
  TRows modelA, modelB;
  ChangeRows(*a, modelA, 0, 30, 0);
  ChangeRows(*b, modelB, 0, 30, 0);
  const auto beforeA = Files("A"), beforeB = Files("B");
  // Opened before: an opener would meet the live journal and wait for the writer to finish.
  auto watcherA = reader.Open("A");
  auto watcherB = reader.Open("B");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TRows changedA = modelA, changedB = modelB;
    Start(writer, {"A", "B"});
    ChangeRows(*a, changedA, 30, 200, 1);
    ChangeRows(*b, changedB, 30, 200, 2);
    EXPECT_TRUE(Exists("A.jnl") && Exists("B.jnl"));
    EXPECT_EQ(ReadError(*watcherA), DEZIVA_READLOCK);
    EXPECT_EQ(ReadError(*watcherB), DEZIVA_READLOCK);
    if (commit) {
      writer.Database().Commit(true, true);
      modelA = changedA;
      modelB = changedB;
    } else {
      writer.Database().Rollback();
      EXPECT_EQ(Files("A"), beforeA);
      EXPECT_EQ(Files("B"), beforeB);
    }
    EXPECT_FALSE(Exists("A.jnl") || Exists("B.jnl"));
    EXPECT_EQ(ReadRows(*watcherA), modelA);
    EXPECT_EQ(ReadRows(*watcherB), modelB);
    EXPECT_EQ(Sound(*watcherA), "");
    EXPECT_EQ(Sound(*watcherB), "");
  }
}

TEST_P(TransactionSpillTest, ACommitThatKeepsTheTransactionGoingLetsReadersInUntilTheNextSpill) {
  TSession writer(Dir.Path()), reader(Dir.Path());
  tvtest::CreateWriterTable(writer.Database(), "W");
  auto cursor = writer.Open("W");
  TRows model;
  ChangeRows(*cursor, model, 0, 30, 0);
  // A reader that reads the rows: it meets the lock at its next cache miss.
  auto watcher = reader.Open("W");
  ASSERT_EQ(ReadRows(*watcher), model);
  Start(writer, {"W"});
  ChangeRows(*cursor, model, 30, 300, 1);
  writer.Database().Commit(false, false);
  // Committed: nothing is hidden any more, and the transaction goes on.
  EXPECT_FALSE(Exists("W.jnl"));
  EXPECT_EQ(ReadRows(*watcher), model);
  const auto committed = Files("W");
  TRows changed = model;
  ChangeRows(*cursor, changed, 330, 300, 2);
  EXPECT_EQ(ReadError(*watcher), DEZIVA_READLOCK);
  writer.Database().Rollback();
  EXPECT_EQ(Files("W"), committed);
  EXPECT_EQ(ReadRows(*watcher), model);
  EXPECT_EQ(Sound(*watcher), "");
}

INSTANTIATE_TEST_SUITE_P(RestrictedOrWhole, TransactionSpillTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Restricted" : "WholeDatabase";
                         });

}  // namespace
