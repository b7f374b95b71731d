// Writers killed with SIGKILL at random moments, in real processes with descriptors of their own:
// the next opener plays the journal back, and the table then holds exactly the units of work that
// committed (appends and modifies, alone or in transactions of 50 records, with a unique and a
// non-unique index and a memo), every index entry at a live record with the record's own key.
// A commit whose write, sync or journal removal fails raises and leaves the table whole.
// The sanitizer pass runs a short form with fresh random choices, TV_STRESS=1 the long form (a few
// hundred kills): see tests/support/loop_form.h.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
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
#include "tests/support/loop_form.h"
#include "tests/support/temp_dir.h"

using namespace deziva;

namespace {

using tvtest::MemoField;
using tvtest::NameField;
using tvtest::RowField;
using tvtest::TagField;
constexpr int TransactionSize = 50;

// One process's engine view of a folder: files opened through the OS layer, each open a
// descriptor of its own, so that the OS locks decide between processes.
class TProcessDatabase {
 public:
  // files: another registry over the OS layer to use (it must outlive this object).
  // settings: the table files' caches (the engine's defaults unless given).
  explicit TProcessDatabase(const std::string& folder, tvtest::TOSFileSystem* files = nullptr,
                            const TTableFileSettings& settings = {}) {
    tvtest::TOSFileSystem& registry = files != nullptr ? *files : FFiles;
    FEnvironment.Files = &registry;
    FEnvironment.TableFiles = [&registry, settings](TDataTable& table) {
      return std::make_unique<TTableFiles>(table, registry, settings, MD5String("HGODMU_VJN"));
    };
    FSession = std::make_unique<TDataSession>(FEnvironment);
    FSession->SetLockRetryCount(200);
    FSession->SetLockWaitTime(5);
    FDatabase = &FSession->OpenDirectory("DB", folder, false, false, false);
  }
  ~TProcessDatabase() { FSession.reset(); }
  TDataDirectory& Database() { return *FDatabase; }
  TDataSession& Session() { return *FSession; }
  std::unique_ptr<TDataCursor> Open(const std::string& table) {
    auto cursor = std::make_unique<TDataCursor>(*FDatabase);
    cursor->SetTableName(table);
    cursor->Open();
    return cursor;
  }

 private:
  tvtest::TOSFileSystem FFiles;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

// ---- the units of work and the model of what they leave

struct TRowState {
  std::string Name;
  int32_t Tag = 0;
  std::string Memo;
  bool operator==(const TRowState&) const = default;
};
using TModel = std::map<int32_t, TRowState>;  // by Row

// What the unit that last wrote a row leaves in it: its number is in the name, the tag and the memo.
TRowState StateOf(int32_t row, int32_t unit) {
  const size_t length = size_t((row * 131 + unit * 71) % 900);
  return {"r" + std::to_string(row) + "u" + std::to_string(unit), unit,
          std::string(length, char('a' + (row + unit) % 26))};
}

// The rows unit `unit` writes, given the rows there are: every third unit a transaction of 50
// records (appends and modifies), the others one append or one modify.
std::vector<int32_t> Plan(int32_t unit, int32_t rowCount, bool transactionsOnly) {
  std::vector<int32_t> rows;
  const int kind = transactionsOnly ? 0 : unit % 3;
  const int count = kind == 0 ? TransactionSize : 1;
  std::mt19937 random{static_cast<uint32_t>(unit)};
  for (int i = 0; i < count; ++i) {
    const bool append = rowCount == 0 || (kind == 0 ? i % 5 < 2 : kind == 1);
    rows.push_back(append ? rowCount++ : int32_t(random() % uint32_t(rowCount)));
  }
  return rows;
}

void Apply(TModel& model, int32_t unit, bool transactionsOnly) {
  for (int32_t row : Plan(unit, int32_t(model.size()), transactionsOnly)) model[row] = StateOf(row, unit);
}

TModel ModelAfter(int32_t units, bool transactionsOnly) {
  TModel model;
  for (int32_t unit = 1; unit <= units; ++unit) Apply(model, unit, transactionsOnly);
  return model;
}

// ---- writing and reading rows

void PutMemo(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& memo) {
  cursor.OpenBlob(MemoField, record, true, false, false, BlobModeReadWrite);
  cursor.TruncateBlob(MemoField, record, false, 0);
  if (!memo.empty())
    cursor.PutBlob(MemoField, record, false, {reinterpret_cast<const uint8_t*>(memo.data()), memo.size()}, 0);
}

void PutRow(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t row, const TRowState& state) {
  cursor.PutField(NameField, record,
                  {reinterpret_cast<const uint8_t*>(state.Name.c_str()), state.Name.size() + 1});
  cursor.PutField(RowField, record, {reinterpret_cast<const uint8_t*>(&row), 4});
  cursor.PutField(TagField, record, {reinterpret_cast<const uint8_t*>(&state.Tag), 4});
  PutMemo(cursor, record, state.Memo);
}

int32_t IntegerOf(TDataCursor& cursor, int32_t field, std::span<const uint8_t> record) {
  int32_t value = 0;
  bool isNull = true;
  cursor.GetField(field, record, isNull, {reinterpret_cast<uint8_t*>(&value), 4});
  return value;
}

// Every live record by its row, read through the primary index (a row twice is a failure).
std::optional<TModel> ReadRows(TDataCursor& cursor) {
  TModel rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetIndexName("");
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    TRowState state;
    std::vector<char> name(32, 0);
    bool isNull = true;
    cursor.GetField(NameField, record, isNull, {reinterpret_cast<uint8_t*>(name.data()), name.size()});
    state.Name = name.data();
    state.Tag = IntegerOf(cursor, TagField, record);
    state.Memo.assign(cursor.OpenBlob(MemoField, record), '\0');
    cursor.GetBlob(MemoField, record, false,
                   {reinterpret_cast<uint8_t*>(state.Memo.data()), state.Memo.size()}, 0);
    cursor.FreeBlob(MemoField, record);
    if (!rows.emplace(IntegerOf(cursor, RowField, record), state).second) return std::nullopt;
  }
  return rows;
}

// The OS registry with one fault armed: the Nth table or journal write, the Nth sync, or the
// Nth removal of a table journal fails (as a full disk or a failing device would); or, with
// kill, the process kills itself at the Nth write, sync or removal of any file.
class TFaultyFiles : public tvtest::TOSFileSystem {
 public:
  enum class TKind { Write, Sync, Delete, Any };
  void Arm(TKind kind, int at, bool kill = false) {
    FKind = kind;
    FAt = at;
    FCount = 0;
    FKill = kill;
  }
  bool Fired() const { return FFired; }

  int32_t OpenFile(const TSharedFileRequest& request, TSharedFileGrant& grant) override {
    return Wrap(TOSFileSystem::OpenFile(request, grant), grant);
  }
  int32_t CreateFile(const TSharedFileRequest& request, TSharedFileGrant& grant) override {
    return Wrap(TOSFileSystem::CreateFile(request, grant), grant);
  }
  int32_t CloseFile(ISharedFile* file, int32_t handle) override {
    const auto found = FWrapped.find(file);
    if (found == FWrapped.end()) return TOSFileSystem::CloseFile(file, handle);
    ISharedFile* inner = found->second->Inner;
    FWrapped.erase(found);
    return TOSFileSystem::CloseFile(inner, handle);
  }
  int32_t DeleteFile(const std::string& name, bool inMemory) override {
    if ((FKill || name.ends_with(".jnl")) && Strike(TKind::Delete)) return -int32_t(DEZIVA_OSEACCES);
    return TOSFileSystem::DeleteFile(name, inMemory);
  }

 private:
  struct TFile : ISharedFile {
    TFile(TFaultyFiles& owner, ISharedFile* inner) : Owner(owner), Inner(inner) {}
    int64_t Read(int32_t h, std::span<uint8_t> target) override { return Inner->Read(h, target); }
    int64_t Write(int32_t h, std::span<const uint8_t> source) override {
      return Owner.Strike(TKind::Write) ? -1 : Inner->Write(h, source);
    }
    int64_t Seek(int32_t h, int64_t distance, int32_t origin) override {
      return Inner->Seek(h, distance, origin);
    }
    int64_t GetSize(int32_t h) override { return Inner->GetSize(h); }
    int32_t Flush(int32_t h) override { return Owner.Strike(TKind::Sync) ? -1 : Inner->Flush(h); }
    void BeginAccess() override { Inner->BeginAccess(); }
    void EndAccess() override { Inner->EndAccess(); }
    bool LockRange(int32_t h, int64_t offset, int64_t length) override {
      return Inner->LockRange(h, offset, length);
    }
    bool UnlockRange(int32_t h, int64_t offset, int64_t length) override {
      return Inner->UnlockRange(h, offset, length);
    }
    TFaultyFiles& Owner;
    ISharedFile* Inner;
  };
  int32_t Wrap(int32_t result, TSharedFileGrant& grant) {
    if (result <= 0 || grant.File == nullptr) return result;
    auto wrapped = std::make_unique<TFile>(*this, grant.File);
    grant.File = wrapped.get();
    FWrapped[wrapped.get()] = std::move(wrapped);
    return result;
  }
  bool Strike(TKind kind) {
    if ((kind != FKind && FKind != TKind::Any) || FAt == 0 || ++FCount != FAt) return false;
    if (FKill) raise(SIGKILL);
    FFired = true;
    return true;
  }
  std::map<ISharedFile*, std::unique_ptr<TFile>> FWrapped;
  TKind FKind = TKind::Write;
  int FAt = 0;
  int FCount = 0;
  bool FFired = false;
  bool FKill = false;
};

// Writes one unit's rows into the table (appends and modifies), its model following.
void WriteUnit(TDataCursor& cursor, TModel& model, int32_t unit, const std::vector<int32_t>& rows) {
  std::vector<uint8_t> record(cursor.RecordSize()), probe(cursor.RecordSize());
  for (int32_t row : rows) {
    const TRowState state = StateOf(row, unit);
    const auto found = model.find(row);
    if (found == model.end()) {
      cursor.InitRecord(record);
      PutRow(cursor, record, row, state);
      cursor.AppendRecord(record);
    } else {
      cursor.InitRecord(probe);
      const std::string& name = found->second.Name;
      cursor.PutField(NameField, probe, {reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1});
      if (!cursor.FindKey(false, probe, record, 0, false, 1)) _exit(3);
      if (cursor.GetCurrentRecord(record, true) != 0) _exit(4);
      PutRow(cursor, record, row, state);
      cursor.ModifyRecord(record);
    }
    cursor.FreeBlob(MemoField, record);
    model[row] = state;
  }
}

// The writer: units from `from` + 1 on over every table (the same rows in each; a unit of
// several rows, or over several tables, is one transaction), each reported through `report` once
// its commit returned. With spill, the caches are small and a transaction's changes reach the files
// before its commit (a kill in the first unit may then land there too).
[[noreturn]] void RunWriter(const std::string& folder, const std::vector<std::string>& tables, int32_t from,
                            bool transactionsOnly, int killInFirstCommit, bool spill, int report) {
  int result = 0;
  try {
    TFaultyFiles files;
    TProcessDatabase process(folder, &files, spill ? tvtest::SpillingCaches() : TTableFileSettings{});
    std::vector<std::unique_ptr<TDataCursor>> cursors;
    std::vector<TModel> models;
    for (const std::string& table : tables) {
      cursors.push_back(process.Open(table));
      cursors.back()->SetIndexName("ByName");
      models.push_back(ModelAfter(from, transactionsOnly));
    }
    for (int32_t unit = from + 1; unit < from + 100000; ++unit) {
      const std::vector<int32_t> rows = Plan(unit, int32_t(models[0].size()), transactionsOnly);
      const bool transaction = rows.size() > 1 || tables.size() > 1;
      // With spill every other transaction covers the whole database (the database-wide locks).
      if (transaction)
        process.Database().StartTransaction(spill && unit % 2 == 0 ? std::vector<std::string>{} : tables);
      // The first unit may kill the process at its Nth file write, sync or removal: inside the
      // operation's own commit, or the transaction's.
      if ((!transaction || spill) && unit == from + 1)
        files.Arm(TFaultyFiles::TKind::Any, killInFirstCommit, true);
      for (size_t i = 0; i < tables.size(); ++i) WriteUnit(*cursors[i], models[i], unit, rows);
      if (transaction && !spill && unit == from + 1)
        files.Arm(TFaultyFiles::TKind::Any, killInFirstCommit, true);
      if (transaction) process.Database().Commit(false, true);
      files.Arm(TFaultyFiles::TKind::Any, 0);
      if (write(report, &unit, sizeof unit) != sizeof unit) _exit(5);
    }
  } catch (const std::exception&) {
    result = 2;
  }
  _exit(result);
}

// Starts a writer and kills it once it reported its first unit and then ran a random while;
// answers the last unit it reported (`from` when none).
int32_t WriteAndKill(const std::string& folder, const std::vector<std::string>& tables, int32_t from,
                     bool transactionsOnly, std::chrono::microseconds afterFirst, int killInFirstCommit = 0,
                     bool spill = false) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    RunWriter(folder, tables, from, transactionsOnly, killInFirstCommit, spill, channel[1]);
  }
  close(channel[1]);
  if (pid < 0) {
    // No child: nothing to kill (a kill of -1 would reach every process).
    close(channel[0]);
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  int32_t last = from;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) break;
    if (now - start > std::chrono::seconds(60)) break;  // a writer that never reports
    pollfd waiting{channel[0], POLLIN, 0};
    const int timeout =
        deadline ? int(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count()) : 100;
    if (poll(&waiting, 1, std::max(timeout, 0)) <= 0) continue;
    int32_t unit = 0;
    if (read(channel[0], &unit, sizeof unit) != sizeof unit) break;  // the writer ended
    last = unit;
    if (!deadline) deadline = std::chrono::steady_clock::now() + afterFirst;
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Reports already in the pipe count: their commits returned.
  for (int32_t unit = 0; read(channel[0], &unit, sizeof unit) == sizeof unit;) last = unit;
  close(channel[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
  return last;
}

// What a table holds after a kill: the units up to `reported`, or one more whose report was
// lost; each index and tree sound. The units found, or -1 (after a failure).
int32_t CheckUnits(TDataCursor& cursor, int32_t reported, bool transactionsOnly) {
  if (std::string failure = tvtest::CheckTable(cursor); !failure.empty()) {
    ADD_FAILURE() << failure;
    return -1;
  }
  if (std::string failure = tvtest::CheckIndexKeys(cursor); !failure.empty()) {
    ADD_FAILURE() << failure;
    return -1;
  }
  const std::optional<TModel> rows = ReadRows(cursor);
  if (!rows) {
    ADD_FAILURE() << "a row twice";
    return -1;
  }
  TModel expected = ModelAfter(reported, transactionsOnly);
  if (*rows == expected) return reported;
  Apply(expected, reported + 1, transactionsOnly);
  if (*rows == expected) return reported + 1;
  ADD_FAILURE() << rows->size() << " rows, neither the state after unit " << reported
                << " nor after the next";
  return -1;
}

class KilledWriterTest : public testing::Test {
 protected:
  KilledWriterTest() : Process(std::make_unique<TProcessDatabase>(Dir.Path())) {}
  std::chrono::microseconds RandomDelay(int maxMicroseconds) {
    return std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxMicroseconds)(Random));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Dir.File(name)); }

  tvtest::TTempDir Dir;
  std::unique_ptr<TProcessDatabase> Process;
  std::mt19937 Random{tvtest::LoopSeed(20261216)};
};

TEST_F(KilledWriterTest, TheNextOpenerFindsExactlyTheCommittedUnits) {
  const int rounds = tvtest::ByForm(10, 30, 300);
  tvtest::CreateWriterTable(Process->Database(), "W");
  int32_t units = 0;  // in the table
  int recoveries = 0;
  for (int round = 0; round < rounds || recoveries == 0; ++round) {
    ASSERT_LT(round, 300) << "no kill landed while a journal was live";
    SCOPED_TRACE("round " + std::to_string(round) + " after unit " + std::to_string(units));
    // Every other round the writer kills itself inside its first unit, at a random file call.
    const int killAt = round % 2 == 0 ? std::uniform_int_distribution<int>(1, 40)(Random) : 0;
    const int32_t reported = WriteAndKill(Dir.Path(), {"W"}, units, false, RandomDelay(30000), killAt);
    ASSERT_GE(reported, units);
    recoveries += Exists("W.jnl");
    // A fresh process opens the table: the open plays the journal back.
    Process = std::make_unique<TProcessDatabase>(Dir.Path());
    auto cursor = Process->Open("W");
    EXPECT_FALSE(Exists("W.jnl"));
    units = CheckUnits(*cursor, reported, false);
    ASSERT_GE(units, 0);
    cursor.reset();
    // Bounded work per round: a fresh table now and then.
    if (units > 400) {
      Process->Database().DeleteTable("W");
      tvtest::CreateWriterTable(Process->Database(), "W");
      units = 0;
    }
  }
  // Some kills landed while a journal was live, so a play back was tried.
  EXPECT_GT(recoveries, 0);
}

TEST_F(KilledWriterTest, AReaderThatHasTheTableOpenRecoversBeforeItReads) {
  tvtest::CreateWriterTable(Process->Database(), "W");
  // Strict detection: each read takes the read lock (a lax reader takes it at a cache miss).
  Process->Session().SetStrictChangeDetection(true);
  auto reader = Process->Open("W");
  int32_t units = 0;
  int recoveries = 0;
  for (int round = 0; round < tvtest::ByForm(6, 12, 100) || recoveries == 0; ++round) {
    ASSERT_LT(round, 200) << "no kill left a journal";
    SCOPED_TRACE("round " + std::to_string(round));
    const int killAt = round % 2 == 0 ? std::uniform_int_distribution<int>(1, 40)(Random) : 0;
    const int32_t reported = WriteAndKill(Dir.Path(), {"W"}, units, false, RandomDelay(20000), killAt);
    ASSERT_GE(reported, units);
    recoveries += Exists("W.jnl");
    // The reader's cached headers and pages are of an older state; its next read lock finds the
    // dead writer's journal. Rows first: the raw checks read the cache without locks.
    const std::optional<TModel> rows = ReadRows(*reader);
    ASSERT_TRUE(rows.has_value());
    EXPECT_FALSE(Exists("W.jnl"));
    units = CheckUnits(*reader, reported, false);
    ASSERT_GE(units, 0);
    EXPECT_FALSE(Exists("W.jnl"));
  }
}

TEST_F(KilledWriterTest, ATransactionOverTwoTablesIsAllOrNothingAcrossThem) {
  const int rounds = tvtest::ByForm(8, 20, 200);
  tvtest::CreateWriterTable(Process->Database(), "A");
  tvtest::CreateWriterTable(Process->Database(), "B");
  int32_t units = 0;
  int interrupted = 0;  // kills that left a table journal
  for (int round = 0; round < rounds || interrupted == 0; ++round) {
    ASSERT_LT(round, 300) << "no kill landed in a commit";
    SCOPED_TRACE("round " + std::to_string(round) + " after unit " + std::to_string(units));
    // Every other round the writer kills itself inside its first commit, at a random file call.
    const int killAt = round % 2 == 0 ? std::uniform_int_distribution<int>(1, 40)(Random) : 0;
    const int32_t reported = WriteAndKill(Dir.Path(), {"A", "B"}, units, true, RandomDelay(40000), killAt);
    ASSERT_GE(reported, units);
    interrupted += Exists("A.jnl") || Exists("B.jnl");
    Process = std::make_unique<TProcessDatabase>(Dir.Path());
    // Opened one at a time: the first one's recovery must not decide for the second alone.
    auto a = Process->Open("A");
    const int32_t inA = CheckUnits(*a, reported, true);
    a.reset();
    auto b = Process->Open("B");
    const int32_t inB = CheckUnits(*b, reported, true);
    b.reset();
    ASSERT_GE(inA, 0);
    ASSERT_EQ(inA, inB) << "one table committed and the other not";
    EXPECT_FALSE(Exists("A.jnl") || Exists("B.jnl"));
    units = inA;
    if (units > 60) {
      Process->Database().DeleteTable("A");
      Process->Database().DeleteTable("B");
      tvtest::CreateWriterTable(Process->Database(), "A");
      tvtest::CreateWriterTable(Process->Database(), "B");
      units = 0;
    }
  }
}

// Transactions whose changes reach the files before their commits, killed anywhere in them: at
// a spill, between spills, in the commit. The next opener finds the old rows or the new ones.
TEST_F(KilledWriterTest, AKillWhileATransactionWritesBeforeItsCommitLeavesTheOldRowsOrTheNew) {
  const int rounds = tvtest::ByForm(8, 20, 200);
  tvtest::CreateWriterTable(Process->Database(), "W");
  int32_t units = 0;
  int interrupted = 0;  // kills that left a journal
  for (int round = 0; round < rounds || interrupted == 0; ++round) {
    ASSERT_LT(round, 300) << "no kill landed in a transaction";
    SCOPED_TRACE("round " + std::to_string(round) + " after unit " + std::to_string(units));
    // Every other round the writer kills itself inside its first transaction, at a random file call.
    const int killAt = round % 2 == 0 ? std::uniform_int_distribution<int>(1, 300)(Random) : 0;
    const int32_t reported = WriteAndKill(Dir.Path(), {"W"}, units, true, RandomDelay(40000), killAt, true);
    ASSERT_GE(reported, units);
    interrupted += Exists("W.jnl");
    Process = std::make_unique<TProcessDatabase>(Dir.Path());
    auto cursor = Process->Open("W");
    EXPECT_FALSE(Exists("W.jnl"));
    units = CheckUnits(*cursor, reported, true);
    ASSERT_GE(units, 0);
    cursor.reset();
    if (units > 30) {
      Process->Database().DeleteTable("W");
      tvtest::CreateWriterTable(Process->Database(), "W");
      units = 0;
    }
  }
}

TEST_F(KilledWriterTest, AKillWhileATransactionOverTwoTablesWritesBeforeItsCommitIsAllOrNothing) {
  const int rounds = tvtest::ByForm(6, 16, 160);
  tvtest::CreateWriterTable(Process->Database(), "A");
  tvtest::CreateWriterTable(Process->Database(), "B");
  int32_t units = 0;
  int interrupted = 0;
  for (int round = 0; round < rounds || interrupted == 0; ++round) {
    ASSERT_LT(round, 300) << "no kill landed in a transaction";
    SCOPED_TRACE("round " + std::to_string(round) + " after unit " + std::to_string(units));
    const int killAt = round % 2 == 0 ? std::uniform_int_distribution<int>(1, 500)(Random) : 0;
    const int32_t reported =
        WriteAndKill(Dir.Path(), {"A", "B"}, units, true, RandomDelay(60000), killAt, true);
    ASSERT_GE(reported, units);
    interrupted += Exists("A.jnl") || Exists("B.jnl");
    Process = std::make_unique<TProcessDatabase>(Dir.Path());
    auto b = Process->Open("B");
    const int32_t inB = CheckUnits(*b, reported, true);
    b.reset();
    auto a = Process->Open("A");
    const int32_t inA = CheckUnits(*a, reported, true);
    a.reset();
    ASSERT_GE(inA, 0);
    ASSERT_EQ(inA, inB) << "one table committed and the other not";
    EXPECT_FALSE(Exists("A.jnl") || Exists("B.jnl"));
    units = inA;
    if (units > 20) {
      Process->Database().DeleteTable("A");
      Process->Database().DeleteTable("B");
      tvtest::CreateWriterTable(Process->Database(), "A");
      tvtest::CreateWriterTable(Process->Database(), "B");
      units = 0;
    }
  }
}

TEST_F(KilledWriterTest, AFailedWriteSyncOrRemovalDuringACommitRaisesAndLeavesTheTableWhole) {
  using TKind = TFaultyFiles::TKind;
  Process.reset();
  // Unit 3 is a transaction of 50 rows, 4 one append, 5 one modify.
  for (const int32_t unit : {3, 4, 5}) {
    for (const TKind kind : {TKind::Write, TKind::Sync, TKind::Delete}) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE("unit " + std::to_string(unit) + ", fault " + std::to_string(int(kind)) + " at " +
                     std::to_string(at));
        ASSERT_LT(at, 500);
        std::filesystem::remove_all(Dir.Path());
        std::filesystem::create_directory(Dir.Path());
        {
          TProcessDatabase setup(Dir.Path());
          tvtest::CreateWriterTable(setup.Database(), "W");
          auto cursor = setup.Open("W");
          cursor->SetIndexName("ByName");
          TModel model;
          for (int32_t done = 1; done < unit; ++done) {
            const std::vector<int32_t> rows = Plan(done, int32_t(model.size()), false);
            if (rows.size() > 1) setup.Database().StartTransaction({"W"});
            WriteUnit(*cursor, model, done, rows);
            if (rows.size() > 1) setup.Database().Commit(false, true);
          }
        }
        TFaultyFiles files;
        bool committed = false;
        {
          TProcessDatabase faulty(Dir.Path(), &files);
          faulty.Session().SetForceBufferFlush(true);  // every commit syncs
          auto cursor = faulty.Open("W");
          cursor->SetIndexName("ByName");
          TModel model = ModelAfter(unit - 1, false);
          const std::vector<int32_t> rows = Plan(unit, int32_t(model.size()), false);
          files.Arm(kind, at);
          try {
            if (rows.size() > 1) faulty.Database().StartTransaction({"W"});
            WriteUnit(*cursor, model, unit, rows);
            if (rows.size() > 1) faulty.Database().Commit(false, true);
            committed = true;
          } catch (const EDEZIVAEngineError&) {
            EXPECT_TRUE(files.Fired());
          }
          files.Arm(kind, 0);
        }
        TProcessDatabase clean(Dir.Path());
        auto cursor = clean.Open("W");
        int32_t found = -1;
        EXPECT_EQ(tvtest::ErrorOf([&] { found = CheckUnits(*cursor, unit - 1, false); }), 0);
        ASSERT_GE(found, 0);
        if (committed) {
          EXPECT_EQ(found, unit) << "reported success without the change";
        }
        if (!files.Fired()) break;  // past the last call of the kind in this unit
      }
    }
  }
}

}  // namespace
