// Faults in the file layer under a table's writes. One workload of appends, modifies and deletes (single
// operations and transactions, a unique and a non-unique secondary index, a BLOB field) runs again and
// again with one fault of the OS seam: the nth write, sync, lock ... failed, or a power cut at the nth
// call. After each run the process is given up (its objects destroyed, the fault still in place), the
// fault is removed, and the table is reopened and checked: trees, live records and free chains hold up,
// every secondary key matches its record, and the table holds every unit that reported success and, of
// the unit that failed, either nothing or all. The failing call must have raised the engine's error.
//
// TV_STRESS=1 runs the long form: a larger workload, every N of every kind, power cuts at every call, and
// the runs without the forced flush. The sanitizer pass runs a short form: a third of the Ns of each kind
// from a random first one (with the first and the last), and fewer power cuts, drawn afresh at each run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/table_files.h"
#include "tests/cursor/definition_builders.h"
#include "tests/cursor/table_check.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fault_files.h"
#include "tests/support/loop_form.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::TFaultFiles;
using tvtest::TFileCall;
namespace fs = std::filesystem;

namespace {

using tvtest::Stress;

// Memory-backed when the machine has it: the runs sync at every operation, and a sync to a disk costs a
// hundred times more than the run's own work. Durability is the fault files' model anyway.
std::string RunFolderParent() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path().string();
}

// ---- the table and its rows ----

// T(Key integer primary, Code integer unique "ByCode", Name string 60 "ByName", Notes memo).
constexpr int32_t KeyField = 1;
constexpr int32_t CodeField = 2;
constexpr int32_t NameField = 3;
constexpr int32_t NotesField = 4;
constexpr uint16_t NameSize = 60;

struct TRow {
  int32_t Key = 0;
  int32_t Code = 0;
  std::string Name;
  std::string Notes;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<int32_t, TRow>;

std::string Show(const TRow& row) {
  return std::to_string(row.Key) + "(code " + std::to_string(row.Code) + ", " + row.Name + ", notes " +
         std::to_string(row.Notes.size()) + ")";
}

// The first rows where two states differ: extra ones, missing ones, and those found for those wanted.
std::string Difference(const TRows& found, const TRows& wanted) {
  std::ostringstream text;
  int shown = 0;
  for (auto f = found.begin(), w = wanted.begin(); (f != found.end() || w != wanted.end()) && shown < 4;) {
    if (w == wanted.end() || (f != found.end() && f->first < w->first)) {
      text << " extra " << Show(f->second) << ";";
      ++f, ++shown;
    } else if (f == found.end() || w->first < f->first) {
      text << " missing " << Show(w->second) << ";";
      ++w, ++shown;
    } else {
      if (!(f->second == w->second)) {
        text << " " << Show(f->second) << " for " << Show(w->second) << ";";
        ++shown;
      }
      ++f, ++w;
    }
  }
  return text.str();
}

TTableCreateRequest TableRequest() {
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  definition.Fields = {tvtest::Field(KeyField, "Key", ftInteger), tvtest::Field(CodeField, "Code", ftInteger),
                       tvtest::Field(NameField, "Name", ftString, NameSize),
                       tvtest::Field(NotesField, "Notes", ftBlob, 0, fstMemo)};
  definition.IndexPageSize = 1024;  // small pages: commits that split and merge
  definition.BlobBlockSize = 256;   // notes of several blocks
  definition.Indexes[0] = tvtest::Index("", {KeyField}, true);
  definition.Indexes[1] = tvtest::Index("ByCode", {CodeField}, true);
  definition.Indexes[2] = tvtest::Index("ByName", {NameField});
  definition.SecondaryCount = 2;
  return request;
}

// Table locks tried three times: a lock that fails from some call on gives its error at once (the
// default tries for about a hundred seconds, as for a lock that another process holds).
// With spill, caches at their smallest and no room beyond them inside a transaction: a
// transaction's changes reach the files before its commit.
TEngineSettings FewLockTries(bool spill = false) {
  TEngineSettings settings;
  settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount =
      2;
  settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = 0;
  if (spill) {
    settings.MaxTableDataBufferCount = 16;
    settings.MaxTableIndexBufferCount = 8;
    settings.MaxTableBlobBufferCount = 32;
    settings.MaxTransactionBufferSize = 0;
  }
  return settings;
}

// An engine, a session and the database on a folder: what one process holds. Destroying it is what a
// process that gives up does.
class TFolderDatabase {
 public:
  TFolderDatabase(const std::string& folder, bool forceFlush, bool spill = false)
      : FEngine(FewLockTries(spill)),
        FRegistry(FEngine.Engine()),
        FEnvironment(
            SessionEnvironmentOf(FEngine.Engine(), FRegistry, EngineTableFiles(FEngine.Engine(), FRegistry))),
        FSession(std::make_unique<TDataSession>(FEnvironment)) {
    FSession->SetLockRetryCount(0);
    FSession->SetForceBufferFlush(forceFlush);
    FDatabase = &FSession->OpenDirectory("DB", folder, false, false, false);
  }
  TDataDirectory& Database() { return *FDatabase; }

 private:
  tvtest::TStartedEngine FEngine;
  TEngineFileRegistry FRegistry;
  TSessionEnvironment FEnvironment;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDatabase = nullptr;
};

// A cursor on T with the workload's operations and the reading of every row.
class TTableAccess {
 public:
  explicit TTableAccess(TDataDirectory& database) : FCursor(database) {
    FCursor.SetTableName("T");
    FCursor.Open();
    FBuffer.assign(FCursor.RecordSize(), 0);
  }
  TDataCursor& Cursor() { return FCursor; }

  void Append(const TRow& row) {
    FCursor.InitRecord(FBuffer);
    PutInteger(KeyField, row.Key);
    Fill(row);
    FCursor.AppendRecord(FBuffer);
    FCursor.FreeBlob(NotesField, FBuffer);
  }
  void Modify(const TRow& row, bool notes) {
    StandOn(row.Key);
    if (FCursor.GetCurrentRecord(FBuffer, true) != 0) throw std::runtime_error("no record to modify");
    PutInteger(CodeField, row.Code);
    PutText(NameField, row.Name);
    if (notes) PutNotes(row.Notes);
    FCursor.ModifyRecord(FBuffer);
    if (notes) FCursor.FreeBlob(NotesField, FBuffer);
  }
  void Delete(int32_t key) {
    StandOn(key);
    FCursor.DeleteRecord(FBuffer);
  }

  // Every row in primary-key order; a failed check goes to `failure`.
  TRows ReadAll(std::string& failure) {
    TRows rows;
    std::vector<std::vector<uint8_t>> records;
    FCursor.SetIndexNumber(0);
    FCursor.SetToBegin();
    while (FCursor.GetNextRecord(FBuffer) == 0) {
      TRow row;
      row.Key = GetInteger(KeyField);
      row.Code = GetInteger(CodeField);
      row.Name = GetText(NameField);
      std::string notes(FCursor.OpenBlob(NotesField, FBuffer), '\0');
      FCursor.GetBlob(NotesField, FBuffer, false, {reinterpret_cast<uint8_t*>(notes.data()), notes.size()},
                      0);
      FCursor.FreeBlob(NotesField, FBuffer);
      row.Notes = std::move(notes);
      if (!rows.emplace(row.Key, row).second) failure = "key " + std::to_string(row.Key) + " read twice";
      records.push_back(FBuffer);
    }
    if (rows.size() != size_t(FCursor.GetTableRecordCount()))
      failure = "the primary index holds " + std::to_string(rows.size()) + " of " +
                std::to_string(FCursor.GetTableRecordCount()) + " records";
    for (uint8_t index = 1; index <= 2 && failure.empty(); ++index) failure = CheckSecondary(index, records);
    FCursor.SetIndexNumber(0);
    return rows;
  }

 private:
  void StandOn(int32_t key) {
    FCursor.SetIndexNumber(0);
    FCursor.ClearRecord(FBuffer);
    PutInteger(KeyField, key);
    if (!FCursor.SetToBookmark(FCursor.BuildKey(FBuffer), false) ||
        FCursor.GetCurrentRecord(FBuffer, false) != 0)
      throw std::runtime_error("no record " + std::to_string(key));
  }
  void Fill(const TRow& row) {
    PutInteger(CodeField, row.Code);
    PutText(NameField, row.Name);
    PutNotes(row.Notes);
  }
  void PutInteger(int32_t field, int32_t value) {
    FCursor.PutField(field, FBuffer, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
  }
  void PutText(int32_t field, const std::string& text) {
    FCursor.PutField(field, FBuffer, {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  }
  void PutNotes(const std::string& notes) {
    FCursor.OpenBlob(NotesField, FBuffer, true, false, false, BlobModeReadWrite);
    FCursor.TruncateBlob(NotesField, FBuffer, false, 0);
    FCursor.PutBlob(NotesField, FBuffer, false,
                    {reinterpret_cast<const uint8_t*>(notes.data()), notes.size()}, 0);
  }
  int32_t GetInteger(int32_t field) {
    int32_t value = 0;
    bool isNull = true;
    FCursor.GetField(field, FBuffer, isNull, {reinterpret_cast<uint8_t*>(&value), sizeof value});
    return value;
  }
  std::string GetText(int32_t field) {
    std::vector<uint8_t> value(NameSize + 1u, 0);
    bool isNull = true;
    FCursor.GetField(field, FBuffer, isNull, value);
    return isNull ? std::string() : std::string(reinterpret_cast<const char*>(value.data()));
  }

  // The index walks its records in the order of their own keys, and finds each record's key.
  std::string CheckSecondary(uint8_t index, const std::vector<std::vector<uint8_t>>& records) {
    FCursor.SetIndexNumber(index);
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> keyed;
    for (const std::vector<uint8_t>& record : records) {
      std::vector<uint8_t> key = FCursor.BuildKey(record);
      if (!FCursor.HasKey(key.data())) return "index " + std::to_string(index) + " lacks a record's key";
      int32_t value = 0;
      bool isNull = true;
      FCursor.GetField(KeyField, record, isNull, {reinterpret_cast<uint8_t*>(&value), sizeof value});
      keyed.emplace_back(std::move(key), value);
    }
    const size_t size = FCursor.KeySize();
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return CompareKeys(FCursor.KeyLayout(), a.first.data(), b.first.data(), size) < 0;
    });
    std::vector<int32_t> wanted, walked;
    for (const auto& entry : keyed) wanted.push_back(entry.second);
    FCursor.SetToBegin();
    while (FCursor.GetNextRecord(FBuffer) == 0 && walked.size() <= records.size())
      walked.push_back(GetInteger(KeyField));
    if (walked != wanted) return "index " + std::to_string(index) + " walks its records out of key order";
    return {};
  }

  TDataCursor FCursor;
  std::vector<uint8_t> FBuffer;
};

// ---- the workload ----

struct TOperation {
  enum TKind { Append, Modify, Delete } Kind = Append;
  TRow Row;           // the row as it is after the operation (the key alone for a delete)
  bool Notes = true;  // a modify that writes the notes too
};

// A single operation, or the operations of one transaction and its commit.
struct TUnit {
  std::vector<TOperation> Operations;
  bool Transaction = false;
  bool Restricted = false;  // a transaction over T only, else over the whole database
};

std::string Describe(const TUnit& unit) {
  std::string text = unit.Transaction ? (unit.Restricted ? "transaction on T:" : "transaction:") : "";
  for (const TOperation& operation : unit.Operations) {
    static const char* const kinds[] = {" append ", " modify ", " delete "};
    text += kinds[operation.Kind] + std::to_string(operation.Row.Key);
  }
  return text;
}

void Apply(const TUnit& unit, TRows& rows) {
  for (const TOperation& operation : unit.Operations) {
    switch (operation.Kind) {
      case TOperation::Append:
        rows[operation.Row.Key] = operation.Row;
        break;
      case TOperation::Modify: {
        TRow& row = rows[operation.Row.Key];
        const std::string notes = row.Notes;
        row = operation.Row;
        if (!operation.Notes) row.Notes = notes;
        break;
      }
      case TOperation::Delete:
        rows.erase(operation.Row.Key);
        break;
    }
  }
}

struct TWorkload {
  TRows Initial;
  std::vector<TUnit> Units;
};

// Rows to start from, then units: about a third transactions of two to four operations; codes stay
// unique, so that no operation fails on its own.
// bigTransactions: every other unit a transaction of 24 to 47 operations, larger than the caches of
// a spilling run.
TWorkload MakeWorkload(uint32_t seed, int initialRows, int units, bool bigTransactions = false) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  const size_t noteSizes[] = {0, 0, 30, 200, 700, 1800};
  const char* const names[] = {"ash", "birch", "cedar", "elm", "fir", "hazel", "oak", "yew"};
  int32_t nextKey = 1, nextCode = 1000;
  const auto row = [&](int32_t key) {
    TRow r;
    r.Key = key;
    r.Code = nextCode += 1 + pick(5);
    r.Name = std::string(names[pick(8)]) + std::string(size_t(pick(40)), 'x');
    r.Notes = std::string(noteSizes[pick(6)], char('a' + pick(26)));
    return r;
  };
  TWorkload workload;
  for (int i = 0; i < initialRows; ++i) {
    const int32_t key = nextKey++;
    workload.Initial[key] = row(key);
  }
  TRows rows = workload.Initial;
  for (int u = 0; u < units; ++u) {
    TUnit unit;
    unit.Transaction = bigTransactions ? u % 2 == 1 : pick(3) == 0;
    unit.Restricted = pick(2) == 0;
    const int count = unit.Transaction ? (bigTransactions ? 24 + pick(24) : 2 + pick(3)) : 1;
    TRows after = rows;
    for (int i = 0; i < count; ++i) {
      TOperation operation;
      const int choice = after.size() < 4 ? 0 : pick(10);
      if (choice < 4) {
        operation.Kind = TOperation::Append;
        operation.Row = row(nextKey++);
      } else {
        auto target = after.begin();
        std::advance(target, pick(int(after.size())));
        operation.Kind = choice < 8 ? TOperation::Modify : TOperation::Delete;
        operation.Row = operation.Kind == TOperation::Modify ? row(target->first) : target->second;
        operation.Notes = pick(2) == 0;
      }
      TUnit one;
      one.Operations = {operation};
      Apply(one, after);
      unit.Operations.push_back(operation);
    }
    rows = after;
    workload.Units.push_back(unit);
  }
  return workload;
}

// ---- runs ----

struct TLogLines : ILogSink {
  void LogMessage(const std::string& line) override { Text += " " + line; }
  std::string Text;
};

// How one run went: the unit during which the fault struck (-1: none) and what was wrong while it ran.
struct TRunResult {
  int FailedUnit = -1;
  std::string Problem;
};

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EDEZIVAEngineError& e) {
    return "engine error " + std::to_string(e.ErrorCode());
  } catch (const std::exception& e) {
    return std::string("a non-engine error: ") + e.what();
  } catch (...) {
    return "a non-engine error";
  }
}

class TFaultLoop {
 public:
  TFaultLoop(TWorkload workload, bool forceFlush, bool spill = false)
      : FWorkload(std::move(workload)), FForceFlush(forceFlush), FSpill(spill) {
    // The table every run starts from.
    TFolderDatabase db(FBase.Path(), false);
    {
      TDataCursor creator(db.Database());
      creator.SetTableName("T");
      creator.Exclusive = true;
      TTableCreateRequest request = TableRequest();
      creator.CreateTable(request);
    }
    TTableAccess table(db.Database());
    for (const auto& [key, row] : FWorkload.Initial) table.Append(row);
    FStates.push_back(FWorkload.Initial);
    for (const TUnit& unit : FWorkload.Units) {
      FStates.push_back(FStates.back());
      Apply(unit, FStates.back());
    }
  }

  // The calls of each kind that a run without faults makes; checks that such a run ends as it should.
  void CleanRun() {
    FFaults.ClearFault();
    const TRunResult result = Run([] {});
    EXPECT_EQ(result.FailedUnit, -1) << result.Problem;
    EXPECT_EQ(result.Problem, "");
    for (size_t kind = 0; kind < tvtest::FileCallKinds; ++kind) FClean[kind] = FFaults.Calls(TFileCall(kind));
    EXPECT_EQ(Reopened(-1), "");
  }
  int64_t CleanCalls(TFileCall kind) const { return FClean[size_t(kind)]; }

  // One run with a fault; what went wrong, or empty. With `retried` an operation may get over the failed
  // call (a lock is tried again) and succeed.
  std::string Try(const std::function<void(TFaultFiles&)>& fault, bool retried = false) {
    const TRunResult result = Run([&] { fault(FFaults); }, retried);
    FFaults.ClearFault();
    const std::string reopened = Reopened(result.FailedUnit);
    std::string problem = result.Problem;
    if (!reopened.empty()) problem += (problem.empty() ? "" : "; ") + reopened;
    if (problem.empty()) return {};
    const std::string where = result.FailedUnit < 0
                                  ? "no unit failed"
                                  : "unit " + std::to_string(result.FailedUnit + 1) + " (" +
                                        Describe(FWorkload.Units[size_t(result.FailedUnit)]) + ")";
    return where + ": " + problem;
  }

 private:
  // Runs the workload on a fresh copy of the base table, with `arm` setting the fault once the table is
  // open, up to the first unit that fails; then gives the process up with the fault still in place.
  TRunResult Run(const std::function<void()>& arm, bool retried = false) {
    fs::remove_all(FRun.Path());
    fs::create_directory(FRun.Path());
    for (const fs::directory_entry& entry : fs::directory_iterator(FBase.Path()))
      fs::copy_file(entry.path(), FRun.Path() + "/" + entry.path().filename().string());
    FFaults.ForgetUnsynced();
    TRunResult result;
    {
      TFolderDatabase db(FRun.Path(), FForceFlush, FSpill);
      TTableAccess table(db.Database());
      FFaults.ResetCounts();
      arm();
      for (size_t u = 0; u < FWorkload.Units.size(); ++u) {
        const TUnit& unit = FWorkload.Units[u];
        const int64_t failedBefore = FFaults.Failed();
        std::exception_ptr error;
        try {
          RunUnit(db.Database(), table, unit);
        } catch (...) {
          error = std::current_exception();
        }
        const bool struck = FFaults.Failed() > failedBefore;
        if ((!struck || retried) && !error) continue;
        result.FailedUnit = int(u);
        if (!struck) {
          result.Problem = "failed without a fault: " + ErrorText(error);
        } else if (!error) {
          result.Problem = "a failed call was reported as success";
        } else if (const std::string text = ErrorText(error); !text.starts_with("engine error")) {
          result.Problem = "the failure raised " + text;
        }
        break;
      }
    }
    return result;
  }

  static void RunUnit(TDataDirectory& database, TTableAccess& table, const TUnit& unit) {
    if (unit.Transaction) {
      if (unit.Restricted) {
        database.StartTransaction({"T"});
      } else {
        database.StartTransaction();
      }
    }
    for (const TOperation& operation : unit.Operations) {
      switch (operation.Kind) {
        case TOperation::Append:
          table.Append(operation.Row);
          break;
        case TOperation::Modify:
          table.Modify(operation.Row, operation.Notes);
          break;
        case TOperation::Delete:
          table.Delete(operation.Row.Key);
          break;
      }
    }
    if (unit.Transaction) database.Commit(true, true);
  }

  // Reopens the run's table without faults and checks it against the states before and after the unit
  // that failed (-1: the final state).
  std::string Reopened(int failedUnit) {
    try {
      TFolderDatabase db(FRun.Path(), false);
      TTableAccess table(db.Database());
      TLogLines log;
      const TVerifyResult headers = table.Cursor().Table()->VerifyHeaders(log, true);
      if (!headers.DataOk || !headers.IndexOk || !headers.BlobOk)
        return "reopened: the headers do not verify:" + log.Text;
      if (const std::string check = tvtest::CheckTable(table.Cursor()); !check.empty())
        return "reopened: " + check;
      std::string failure;
      const TRows rows = table.ReadAll(failure);
      if (!failure.empty()) return "reopened: " + failure;
      const TRows& before = FStates[failedUnit < 0 ? FStates.size() - 1 : size_t(failedUnit)];
      const TRows& after = FStates[failedUnit < 0 ? FStates.size() - 1 : size_t(failedUnit) + 1];
      if (rows == before || rows == after) return {};
      return "reopened: the rows are neither as before it nor as after it; against before:" +
             Difference(rows, before) + " against after:" + Difference(rows, after);
    } catch (...) {
      return "reopening raised " + ErrorText(std::current_exception());
    }
  }

  TWorkload FWorkload;
  bool FForceFlush;
  bool FSpill;
  std::vector<TRows> FStates;  // before each unit, and after the last
  tvtest::TTempDir FBase{RunFolderParent()}, FRun{RunFolderParent()};
  TFaultFiles FFaults;
  std::array<int64_t, tvtest::FileCallKinds> FClean{};
};

// The Ns to try out of 1..count: all, or about `sample` of them spread evenly with the first and the last.
std::vector<int64_t> Points(int64_t count, int64_t sample) {
  std::vector<int64_t> points;
  if (sample <= 0 || count <= sample) {
    for (int64_t n = 1; n <= count; ++n) points.push_back(n);
    return points;
  }
  for (int64_t i = 0; i < sample; ++i) points.push_back(1 + i * (count - 1) / (sample - 1));
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// The short form's share of every point: each third one from a random first one, and the first and the
// last, where the journal begins and where the last commit ends.
std::vector<int64_t> Thinned(const std::vector<int64_t>& points, uint32_t seed) {
  std::vector<int64_t> kept;
  for (size_t i = 0; i < points.size(); ++i)
    if (i % 3 == seed % 3 || i == 0 || i + 1 == points.size()) kept.push_back(points[i]);
  return kept;
}

// Reports the runs that went wrong: how many, how many for each check that failed, and the first ones in
// full (which call, which unit, what was found).
std::string Report(const std::vector<std::string>& problems, size_t runs) {
  std::map<std::string, int> checks;
  for (const std::string& problem : problems) {
    const size_t unit = problem.find("): ");
    const bool transaction = problem.find("(transaction") != std::string::npos;
    std::string check = unit == std::string::npos ? problem : problem.substr(unit + 3);
    check = check.substr(0, check.find(';'));
    // Counts and numbers go, engine codes stay.
    std::string general;
    for (size_t i = 0; i < check.size();) {
      size_t digits = i;
      while (digits < check.size() && check[digits] >= '0' && check[digits] <= '9') ++digits;
      if (digits == i) {
        general += check[i++];
        continue;
      }
      general += digits - i >= 4 ? check.substr(i, digits - i) : "#";
      i = digits;
    }
    ++checks[(transaction ? "in a transaction: " : "in a single operation: ") + general];
  }
  std::string text = std::to_string(problems.size()) + " of " + std::to_string(runs) + " runs went wrong";
  for (const auto& [check, count] : checks) text += "\n  " + std::to_string(count) + " x " + check;
  text += "\nthe first of them:";
  for (size_t i = 0; i < problems.size() && i < 20; ++i) text += "\n  " + problems[i];
  return text;
}

TWorkload TheWorkload() {
  return Stress() ? MakeWorkload(20261101, 24, 60) : MakeWorkload(20261101, 10, 18);
}

TWorkload SpillWorkload() {
  return Stress() ? MakeWorkload(20261217, 30, 12, true) : MakeWorkload(20261217, 30, 6, true);
}

class FaultLoop : public testing::Test {
 protected:
  explicit FaultLoop(bool forceFlush = true, bool spill = false)
      : Loop(spill ? SpillWorkload() : TheWorkload(), forceFlush, spill) {
    Loop.CleanRun();
  }

  // Fails the nth call of kind for each n (all of them, or a sample of about `sample` in the short form),
  // the single call or every call from it on.
  void FailEach(TFileCall kind, bool fromThenOn, int64_t sample) {
    std::vector<int64_t> points = Points(Loop.CleanCalls(kind), Stress() ? 0 : sample);
    if (sample == 0 && tvtest::LoopForm() == tvtest::TLoopForm::Short)
      points = Thinned(points, tvtest::LoopSeed(0));
    // A lock that fails once is tried again.
    const bool retried = kind == TFileCall::Lock && !fromThenOn;
    std::vector<std::string> problems;
    for (const int64_t n : points) {
      const std::string problem =
          Loop.Try([&](TFaultFiles& faults) { faults.FailCall(kind, n, fromThenOn); }, retried);
      if (!problem.empty())
        problems.push_back(std::string(tvtest::FileCallName(kind)) + " " + std::to_string(n) +
                           (fromThenOn ? " and on, " : ", ") + problem);
    }
    EXPECT_TRUE(problems.empty()) << Report(problems, points.size());
  }

  // Cuts the power at points drawn without repeats (by `seed`) from every write, truncation and
  // sync of the clean run.
  void CutPowerAtPoints(uint32_t seed) {
    std::vector<std::pair<TFileCall, int64_t>> points;
    for (TFileCall kind : {TFileCall::Write, TFileCall::Truncate, TFileCall::Sync})
      for (int64_t n = 1; n <= Loop.CleanCalls(kind); ++n) points.emplace_back(kind, n);
    std::shuffle(points.begin(), points.end(), std::mt19937(tvtest::LoopSeed(seed)));
    const size_t cuts = tvtest::ByForm<size_t>(40, 100, points.size());
    if (points.size() > cuts) points.resize(cuts);
    std::vector<std::string> problems;
    for (const auto& [kind, n] : points) {
      const std::string problem = Loop.Try([&](TFaultFiles& faults) { faults.CutPowerAt(kind, n); });
      if (!problem.empty())
        problems.push_back("power cut at " + std::string(tvtest::FileCallName(kind)) + " " +
                           std::to_string(n) + ", " + problem);
    }
    EXPECT_TRUE(problems.empty()) << Report(problems, points.size());
  }

  TFaultLoop Loop;
};

TEST_F(FaultLoop, ACleanRunMakesTheCallsTheLoopWorksThrough) {
  EXPECT_GT(Loop.CleanCalls(TFileCall::Write), 50);
  EXPECT_GT(Loop.CleanCalls(TFileCall::Sync), 10);
  EXPECT_GT(Loop.CleanCalls(TFileCall::Lock), 10);
}

// A commit cut off after any of its writes or syncs, or by a power cut, leaves the table as it was before
// the commit or as it is after it: the rollback journal beside it is played back at the next open.
TEST_F(FaultLoop, EachFailedWrite) {
  FailEach(TFileCall::Write, false, 0);
}

TEST_F(FaultLoop, EveryWriteFailingFromOneOn) {
  FailEach(TFileCall::Write, true, 0);
}

TEST_F(FaultLoop, EachFailedSync) {
  FailEach(TFileCall::Sync, false, 0);
}

TEST_F(FaultLoop, EachFailedLock) {
  FailEach(TFileCall::Lock, false, 0);
}

TEST_F(FaultLoop, EveryLockFailingFromOneOn) {
  FailEach(TFileCall::Lock, true, 0);
}

TEST_F(FaultLoop, EachFailedTruncateCreateRenameOrDelete) {
  for (TFileCall kind : {TFileCall::Truncate, TFileCall::Create, TFileCall::Rename, TFileCall::Delete}) {
    SCOPED_TRACE(tvtest::FileCallName(kind));
    FailEach(kind, false, 20);
  }
}

// Without the forced flush only the commits of transactions sync.
class FaultLoopWithoutForcedFlush : public FaultLoop {
 protected:
  FaultLoopWithoutForcedFlush() : FaultLoop(false) {}
};

TEST_F(FaultLoopWithoutForcedFlush, EachFailedWriteOrSync) {
  if (!Stress()) GTEST_SKIP() << "long form only (TV_STRESS=1)";
  FailEach(TFileCall::Write, false, 0);
  FailEach(TFileCall::Sync, false, 0);
}

// The same with transactions larger than the caches, whose changes reach the files through the
// journal before their commits: a fault or a power cut there, or in the commit, leaves the table as
// it was before the transaction or as it is after it.
class FaultLoopSpill : public FaultLoop {
 protected:
  FaultLoopSpill() : FaultLoop(true, true) {}
};

TEST(FaultLoopSpillWorkload, ItsTransactionsWriteBeforeTheirCommits) {
  // The same work with caches that hold each transaction writes less: only at the commits.
  int64_t held = 0, spilled = 0;
  {
    TFaultLoop loop(SpillWorkload(), true, false);
    loop.CleanRun();
    held = loop.CleanCalls(TFileCall::Write);
  }
  TFaultLoop loop(SpillWorkload(), true, true);
  loop.CleanRun();
  spilled = loop.CleanCalls(TFileCall::Write);
  EXPECT_GT(spilled, held + 10) << held << " writes without spills";
}

TEST_F(FaultLoopSpill, EachFailedWrite) {
  FailEach(TFileCall::Write, false, 0);
}

TEST_F(FaultLoopSpill, EveryWriteFailingFromOneOn) {
  FailEach(TFileCall::Write, true, 0);
}

TEST_F(FaultLoopSpill, EachFailedSyncOrLock) {
  FailEach(TFileCall::Sync, false, 0);
  FailEach(TFileCall::Lock, false, 0);
}

TEST_F(FaultLoopSpill, PowerCuts) {
  CutPowerAtPoints(78);
}

TEST_F(FaultLoop, PowerCuts) {
  CutPowerAtPoints(77);
}

}  // namespace
