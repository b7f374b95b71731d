// The engine's main road against SQLite, in one run: a table with two secondary indexes (a unique
// code and a non-unique name) goes through append, lookup by code, a scan in name order, scans of
// ranges of 1% of the rows by name, a modify of the code of every row in random order and a
// delete of every row in random order. Each phase prints both sides' times, the ratio engine /
// SQLite, the time per row and the peak resident memory of each side during that phase.
//
//   bench_engine [--rows=10000|100000|1000000] [--mode=exclusive|shared|shared-txn|all]
//                [--cache=sqlite|default|KiB] [--runs=N] [--clock=wall|cpu|user|system]
//                [--only=engine|sqlite]
//                [--txn-rows=N]
//
// Modes:
//   exclusive   the engine's exclusive open (writes held back until its caches fill or the table
//               closes); SQLite with its defaults, everything in one transaction.
//   shared      the engine's shared open (the lock file, record locks, other processes allowed in),
//               each append, lookup, modify and delete its own operation; SQLite in WAL mode with
//               synchronous=NORMAL, each statement its own transaction. Neither syncs per row.
//   shared-txn  as shared, with the row operations in transactions of 1,000 rows on both sides
//               (--txn-rows=N for another size).
// Caches: "sqlite" (the default) gives the engine SQLite's configured page cache (cache_size),
// three quarters for index pages and one quarter for records; "default" keeps the engine's own;
// a number of KiB gives the engine that much, split the same way.
//
// Every side of every run works in a forked child of its own, so that neither side's memory or
// caches reach the other; the peak memory of a phase is the child's VmHWM, reset before the phase.
// With --runs=N each figure is the minimum over N runs. --clock=cpu reports the CPU time (user and
// system) each side spent in a phase instead of the elapsed time: steadier on a busy machine, but
// blind to time spent waiting for the disk; --clock=user and --clock=system report the two halves
// of it apart (how much of a phase is the side's own work, how much the kernel's). --only runs one side (to
// profile it). The "finish" phase is the closing commit and close (the engine's held-back writes, SQLite's
// last commit).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"

namespace {

using namespace deziva;
using TClock = std::chrono::steady_clock;

enum class TMode { Exclusive, Shared, SharedTxn };
constexpr const char* ModeNames[] = {"exclusive", "shared", "shared-txn"};

enum TPhase { phAppend, phLookup, phScan, phRange, phModify, phDelete, phFinish, PhaseCount };
constexpr const char* PhaseNames[] = {"append", "lookup", "scan", "range 1%", "modify", "delete", "finish"};

// Rows per transaction in shared-txn mode (--txn-rows); the children inherit it.
int32_t TransactionRows = 1000;
constexpr int32_t RangeScans = 100;

constexpr const char* ClockOptions[] = {"wall", "cpu", "user", "system"};
constexpr const char* ClockNames[] = {"of elapsed time", "of CPU time", "of user CPU time",
                                      "of system CPU time"};

struct TOptions {
  int32_t Rows = 100000;
  std::vector<TMode> Modes = {TMode::Exclusive, TMode::Shared, TMode::SharedTxn};
  bool SQLiteCache = true;
  int64_t EngineCacheKiB = 0;  // --cache=N: this much for the engine instead
  int Runs = 1;
  enum class TClockKind { Wall, Cpu, User, System } Clock = TClockKind::Wall;
  bool RunEngineSide = true;
  bool RunSQLiteSide = true;
};

// The workload's values: row i has Code = a permutation of 1..n, a name with many repeats and an
// amount; lookups, modifies and deletes go through the codes in other random orders. The ranges
// are pairs of names that each hold about 1% of the rows in byte order.
struct TWorkload {
  std::vector<int32_t> Codes;
  std::vector<std::string> Names;
  std::vector<int32_t> Lookups;
  std::vector<int32_t> Modifies;
  std::vector<int32_t> Deletes;
  std::vector<std::pair<std::string, std::string>> Ranges;
  int64_t RangeRows = 0;
  explicit TWorkload(int32_t n) {
    std::mt19937 random(20261215);
    for (int32_t i = 1; i <= n; ++i) Codes.push_back(i);
    std::shuffle(Codes.begin(), Codes.end(), random);
    for (int32_t i = 0; i < n; ++i) Names.push_back("Name" + std::to_string(random() % 5000));
    Lookups = Codes;
    std::shuffle(Lookups.begin(), Lookups.end(), random);
    Modifies = Codes;
    std::shuffle(Modifies.begin(), Modifies.end(), random);
    Deletes = Codes;
    std::shuffle(Deletes.begin(), Deletes.end(), random);
    std::vector<std::string> sorted = Names;
    std::sort(sorted.begin(), sorted.end());
    const size_t span = std::max<size_t>(size_t(n) / 100, 1);
    for (int32_t r = 0; r < RangeScans; ++r) {
      const size_t first = size_t(random() % uint32_t(sorted.size() - span + 1));
      Ranges.emplace_back(sorted[first], sorted[first + span - 1]);
      const auto lo = std::lower_bound(sorted.begin(), sorted.end(), Ranges.back().first);
      const auto hi = std::upper_bound(sorted.begin(), sorted.end(), Ranges.back().second);
      RangeRows += hi - lo;
    }
  }
};

// A modified row's new code: above every original one, so the unique index never refuses it.
int32_t ModifiedCode(int32_t code, int32_t rows) {
  return code + rows;
}

struct TPhaseResult {
  double Ms = 0;
  double CpuMs = 0;
  double UserMs = 0;
  double SystemMs = 0;
  int64_t PeakKiB = 0;
  int64_t Count = 0;
};

struct TSideResult {
  bool Ok = false;
  char Error[256] = {};
  int64_t BaseKiB = 0;
  std::array<TPhaseResult, PhaseCount> Phases{};
};

using tvbench::StatusKiB;

// The CPU time spent so far: user and system, and user alone.
std::pair<double, double> CpuMs() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  return {ms(usage.ru_utime) + ms(usage.ru_stime), ms(usage.ru_utime)};
}

// Runs one phase: the peak resident memory starts again from the current one (clear_refs 5).
template <typename TAction>
void Measure(TSideResult& result, TPhase phase, TAction&& action) {
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const auto [cpuStart, userStart] = CpuMs();
  const TClock::time_point start = TClock::now();
  result.Phases[phase].Count = action();
  result.Phases[phase].Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  const auto [cpuEnd, userEnd] = CpuMs();
  result.Phases[phase].CpuMs = cpuEnd - cpuStart;
  result.Phases[phase].UserMs = userEnd - userStart;
  result.Phases[phase].SystemMs = result.Phases[phase].CpuMs - result.Phases[phase].UserMs;
  result.Phases[phase].PeakKiB = StatusKiB("VmHWM:");
}

using tvbench::TTempFolder;

// Runs `operation` for rows [0, n): in shared-txn mode in transactions of TransactionRows rows.
template <typename TBegin, typename TCommit, typename TOperation>
int64_t Batched(TMode mode, size_t n, TBegin&& begin, TCommit&& commit, TOperation&& operation) {
  int64_t done = 0;
  for (size_t start = 0; start < n; start += TransactionRows) {
    const size_t end = std::min(n, start + TransactionRows);
    if (mode == TMode::SharedTxn) begin();
    for (size_t i = start; i < end; ++i) done += operation(i);
    if (mode == TMode::SharedTxn) commit();
  }
  return done;
}

// ---- the engine ----

void RunEngine(const TWorkload& work, TMode mode, int64_t cacheBytes, const std::string& folder,
               TSideResult& result) {
  const bool exclusive = mode == TMode::Exclusive;
  TDataEngine engine;
  if (cacheBytes > 0) {
    TEngineSettings settings = engine.Settings();
    settings.MaxTableIndexBufferSize = int32_t(cacheBytes / 4 * 3);
    settings.MaxTableDataBufferSize = int32_t(cacheBytes / 4);
    engine.SetSettings(settings);
  }
  engine.LoadLocales();
  engine.Startup("");
  {
    TEngineFileRegistry registry(engine);
    const TSessionEnvironment environment =
        SessionEnvironmentOf(engine, registry, EngineTableFiles(engine, registry));
    TDataSession session(environment);
    TDataDirectory& database = session.OpenDirectory("Bench", folder, false, false, false);
    tvbench::CreateItemsTable(database);
    result.BaseKiB = StatusKiB("VmRSS:");
    const int32_t rows = int32_t(work.Codes.size());
    TDataCursor cursor(database);
    cursor.SetTableName("Items");
    cursor.Exclusive = exclusive;
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<uint8_t> probe(cursor.RecordSize());
    std::vector<uint8_t> high(cursor.RecordSize());
    const auto put = [&](std::vector<uint8_t>& into, int32_t field, const void* value, size_t size) {
      cursor.PutField(field, into, {static_cast<const uint8_t*>(value), size});
    };
    const auto begin = [&]() { database.StartTransaction({"Items"}); };
    const auto commit = [&]() { database.Commit(false, true); };
    // Stands on the row with this code in ByCode; true when it is there.
    std::vector<uint8_t> key;
    const auto seek = [&](int32_t code) {
      cursor.ClearRecord(probe);
      put(probe, 1, &code, 4);
      cursor.BuildKey(probe, key);
      return cursor.SetToBookmark(key, false);
    };

    Measure(result, phAppend, [&]() {
      return Batched(mode, work.Codes.size(), begin, commit, [&](size_t i) {
        cursor.InitRecord(record);
        put(record, 1, &work.Codes[i], 4);
        put(record, 2, work.Names[i].c_str(), work.Names[i].size() + 1);
        const int32_t amount = int32_t(i % 977);
        put(record, 3, &amount, 4);
        cursor.AppendRecord(record, {.Reposition = false});
        return 1;
      });
    });

    cursor.SetIndexName("ByCode");
    key.resize(cursor.KeySize());
    Measure(result, phLookup, [&]() {
      return Batched(mode, work.Lookups.size(), begin, commit, [&](size_t i) {
        return seek(work.Lookups[i]) && cursor.GetCurrentRecord(record, false) == 0 ? 1 : 0;
      });
    });

    cursor.SetIndexName("ByName");
    Measure(result, phScan, [&]() {
      int64_t scanned = 0;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record) == 0) ++scanned;
      return scanned;
    });

    Measure(result, phRange, [&]() {
      int64_t scanned = 0;
      for (const auto& [lo, hi] : work.Ranges) {
        cursor.ClearRecord(probe);
        put(probe, 2, lo.c_str(), lo.size() + 1);
        cursor.ClearRecord(high);
        put(high, 2, hi.c_str(), hi.size() + 1);
        cursor.SetRange(false, probe, 1, high, 1);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record) == 0) ++scanned;
      }
      cursor.ResetRange();
      return scanned;
    });

    cursor.SetIndexName("ByCode");
    Measure(result, phModify, [&]() {
      return Batched(mode, work.Modifies.size(), begin, commit, [&](size_t i) {
        if (!seek(work.Modifies[i]) || cursor.GetCurrentRecord(record, false) != 0) return 0;
        cursor.GetCurrentRecord(record, true);
        const int32_t code = ModifiedCode(work.Modifies[i], rows);
        put(record, 1, &code, 4);
        cursor.ModifyRecord(record, {.Reposition = false});
        return 1;
      });
    });

    Measure(result, phDelete, [&]() {
      return Batched(mode, work.Deletes.size(), begin, commit, [&](size_t i) {
        if (!seek(ModifiedCode(work.Deletes[i], rows)) || cursor.GetCurrentRecord(record, false) != 0)
          return 0;
        cursor.DeleteRecord(record, false);
        return 1;
      });
    });

    Measure(result, phFinish, [&]() {
      cursor.Close();
      session.CloseAllDirectories();
      return int64_t(rows);
    });
  }
  engine.Shutdown();
}

// ---- SQLite ----

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : FDb(db) {
    Check(sqlite3_prepare_v2(db, sql, -1, &FStatement, nullptr), db);
  }
  ~TStatement() { sqlite3_finalize(FStatement); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return FStatement; }
  // Steps once to the end of a statement without rows.
  void Run() {
    Check(sqlite3_step(FStatement), FDb, SQLITE_DONE);
    sqlite3_reset(FStatement);
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStatement = nullptr;
};

// SQLite's page cache as configured: cache_size pages, or -cache_size KiB.
int64_t SQLiteCacheBytes() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db), db);
  int64_t pages = 0, pageSize = 0;
  {
    TStatement cache(db, "PRAGMA cache_size");
    if (sqlite3_step(*cache) == SQLITE_ROW) pages = sqlite3_column_int64(*cache, 0);
    TStatement size(db, "PRAGMA page_size");
    if (sqlite3_step(*size) == SQLITE_ROW) pageSize = sqlite3_column_int64(*size, 0);
  }
  sqlite3_close(db);
  return pages < 0 ? -pages * 1024 : pages * pageSize;
}

void RunSQLite(const TWorkload& work, TMode mode, const std::string& folder, TSideResult& result) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/items.sqlite").c_str(), &db), db);
  if (mode != TMode::Exclusive) {
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
  }
  Exec(db,
       "CREATE TABLE Items (Code INTEGER, Name TEXT, Amount INTEGER);"
       "CREATE UNIQUE INDEX ByCode ON Items(Code);"
       "CREATE INDEX ByName ON Items(Name);");
  result.BaseKiB = StatusKiB("VmRSS:");
  const int32_t rows = int32_t(work.Codes.size());
  {
    TStatement beginStatement(db, "BEGIN"), commitStatement(db, "COMMIT");
    const auto begin = [&]() { beginStatement.Run(); };
    const auto commit = [&]() { commitStatement.Run(); };
    if (mode == TMode::Exclusive) begin();

    TStatement insert(db, "INSERT INTO Items (Code, Name, Amount) VALUES (?, ?, ?)");
    Measure(result, phAppend, [&]() {
      return Batched(mode, work.Codes.size(), begin, commit, [&](size_t i) {
        sqlite3_bind_int(*insert, 1, work.Codes[i]);
        sqlite3_bind_text(*insert, 2, work.Names[i].c_str(), int(work.Names[i].size()), SQLITE_STATIC);
        sqlite3_bind_int(*insert, 3, int(i % 977));
        insert.Run();
        return 1;
      });
    });

    TStatement lookup(db, "SELECT Code, Name, Amount FROM Items WHERE Code = ?");
    Measure(result, phLookup, [&]() {
      return Batched(mode, work.Lookups.size(), begin, commit, [&](size_t i) {
        sqlite3_bind_int(*lookup, 1, work.Lookups[i]);
        int found = 0;
        if (sqlite3_step(*lookup) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_text(*lookup, 1));
          found = 1;
        }
        sqlite3_reset(*lookup);
        return found;
      });
    });

    TStatement scan(db, "SELECT Code, Name, Amount FROM Items INDEXED BY ByName ORDER BY Name");
    Measure(result, phScan, [&]() {
      int64_t scanned = 0;
      while (sqlite3_step(*scan) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(*scan, 1));
        ++scanned;
      }
      sqlite3_reset(*scan);
      return scanned;
    });

    TStatement range(db,
                     "SELECT Code, Name, Amount FROM Items INDEXED BY ByName WHERE Name BETWEEN ? AND ? "
                     "ORDER BY Name");
    Measure(result, phRange, [&]() {
      int64_t scanned = 0;
      for (const auto& [lo, hi] : work.Ranges) {
        sqlite3_bind_text(*range, 1, lo.c_str(), int(lo.size()), SQLITE_STATIC);
        sqlite3_bind_text(*range, 2, hi.c_str(), int(hi.size()), SQLITE_STATIC);
        while (sqlite3_step(*range) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_text(*range, 1));
          ++scanned;
        }
        sqlite3_reset(*range);
      }
      return scanned;
    });

    TStatement update(db, "UPDATE Items SET Code = ? WHERE Code = ?");
    Measure(result, phModify, [&]() {
      return Batched(mode, work.Modifies.size(), begin, commit, [&](size_t i) {
        sqlite3_bind_int(*update, 1, ModifiedCode(work.Modifies[i], rows));
        sqlite3_bind_int(*update, 2, work.Modifies[i]);
        update.Run();
        return sqlite3_changes(db);
      });
    });

    TStatement remove(db, "DELETE FROM Items WHERE Code = ?");
    Measure(result, phDelete, [&]() {
      return Batched(mode, work.Deletes.size(), begin, commit, [&](size_t i) {
        sqlite3_bind_int(*remove, 1, ModifiedCode(work.Deletes[i], rows));
        remove.Run();
        return sqlite3_changes(db);
      });
    });

    Measure(result, phFinish, [&]() {
      if (mode == TMode::Exclusive) commit();
      return int64_t(rows);
    });
  }
  sqlite3_close(db);
}

// ---- the runs ----

// Runs one side in a forked child; its figures come back through a pipe.
TSideResult RunChild(bool engineSide, const TOptions& options, TMode mode, int64_t cacheBytes,
                     const TWorkload& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("no fork");
  if (child == 0) {
    close(pipeEnds[0]);
    TSideResult result;
    try {
      TTempFolder folder("tv_bench_");
      if (engineSide) {
        const int64_t engineBytes = options.EngineCacheKiB > 0 ? options.EngineCacheKiB * 1024
                                    : options.SQLiteCache      ? cacheBytes
                                                               : 0;
        RunEngine(work, mode, engineBytes, folder.Path(), result);
      } else {
        RunSQLite(work, mode, folder.Path(), result);
      }
      result.Ok = true;
    } catch (const std::exception& e) {
      std::snprintf(result.Error, sizeof result.Error, "%s", e.what());
    }
    const ssize_t written = write(pipeEnds[1], &result, sizeof result);
    _exit(written == ssize_t(sizeof result) ? 0 : 1);
  }
  close(pipeEnds[1]);
  TSideResult result;
  size_t got = 0;
  while (got < sizeof result) {
    const ssize_t n = read(pipeEnds[0], reinterpret_cast<char*>(&result) + got, sizeof result - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof result) {
    result = {};
    std::snprintf(result.Error, sizeof result.Error, "the child ended without figures (status %d)", status);
  }
  return result;
}

// Every phase must have seen the rows it should, on both sides.
std::string CheckCounts(const TSideResult& side, const TWorkload& work) {
  if (!side.Ok) return side.Error;
  const int64_t rows = int64_t(work.Codes.size());
  const int64_t expected[PhaseCount] = {rows, rows, rows, work.RangeRows, rows, rows, rows};
  for (int p = 0; p < PhaseCount; ++p)
    if (side.Phases[p].Count != expected[p])
      return std::string(PhaseNames[p]) + " saw " + std::to_string(side.Phases[p].Count) + " rows, not " +
             std::to_string(expected[p]);
  return {};
}

void KeepMinimum(TSideResult& best, const TSideResult& run, bool first) {
  if (first) {
    best = run;
    return;
  }
  best.BaseKiB = std::min(best.BaseKiB, run.BaseKiB);
  for (int p = 0; p < PhaseCount; ++p) {
    best.Phases[p].Ms = std::min(best.Phases[p].Ms, run.Phases[p].Ms);
    best.Phases[p].CpuMs = std::min(best.Phases[p].CpuMs, run.Phases[p].CpuMs);
    best.Phases[p].UserMs = std::min(best.Phases[p].UserMs, run.Phases[p].UserMs);
    best.Phases[p].SystemMs = std::min(best.Phases[p].SystemMs, run.Phases[p].SystemMs);
    best.Phases[p].PeakKiB = std::min(best.Phases[p].PeakKiB, run.Phases[p].PeakKiB);
  }
}

bool RunMode(const TOptions& options, TMode mode, int64_t cacheBytes, const TWorkload& work) {
  TSideResult engine, sqlite;
  for (int run = 0; run < options.Runs; ++run) {
    const TSideResult e =
        options.RunEngineSide ? RunChild(true, options, mode, cacheBytes, work) : TSideResult{};
    const TSideResult s =
        options.RunSQLiteSide ? RunChild(false, options, mode, cacheBytes, work) : TSideResult{};
    for (const auto& [side, name, wanted] :
         {std::tuple{&e, "engine", options.RunEngineSide}, std::tuple{&s, "sqlite", options.RunSQLiteSide}}) {
      if (!wanted) continue;
      const std::string fault = CheckCounts(*side, work);
      if (!fault.empty()) {
        std::printf("%s, %s: %s\n", ModeNames[int(mode)], name, fault.c_str());
        return false;
      }
    }
    KeepMinimum(engine, e, run == 0);
    KeepMinimum(sqlite, s, run == 0);
  }
  std::printf("\n%s, %d rows, engine caches: %s; %s %s of %d run%s\n", ModeNames[int(mode)], options.Rows,
              options.EngineCacheKiB > 0 ? (std::to_string(options.EngineCacheKiB) + " KiB").c_str()
              : options.SQLiteCache      ? "SQLite's cache memory"
                                         : "the engine's defaults",
              options.Runs > 1 ? "minimum" : "figures", ClockNames[int(options.Clock)], options.Runs,
              options.Runs > 1 ? "s" : "");
  std::printf("memory before the first phase: engine %.1f MiB, sqlite %.1f MiB\n", engine.BaseKiB / 1024.0,
              sqlite.BaseKiB / 1024.0);
  std::printf("%-9s %11s %11s %7s %9s %9s %11s %11s\n", "phase", "engine ms", "sqlite ms", "ratio",
              "engine us", "sqlite us", "engine MiB", "sqlite MiB");
  for (int p = 0; p < PhaseCount; ++p) {
    TPhaseResult a = engine.Phases[p];
    TPhaseResult b = sqlite.Phases[p];
    const auto pick = [&](const TPhaseResult& r) {
      switch (options.Clock) {
        case TOptions::TClockKind::Cpu:
          return r.CpuMs;
        case TOptions::TClockKind::User:
          return r.UserMs;
        case TOptions::TClockKind::System:
          return r.SystemMs;
        default:
          return r.Ms;
      }
    };
    a.Ms = pick(a);
    b.Ms = pick(b);
    const double perRow = p == phRange ? double(work.RangeRows) : double(options.Rows);
    // A phase that takes SQLite next to no time (the last commit of a shared mode) has no ratio.
    char ratio[16] = "-";
    if (b.Ms >= 0.1) std::snprintf(ratio, sizeof ratio, "%.2f", a.Ms / b.Ms);
    std::printf("%-9s %11.1f %11.1f %7s %9.2f %9.2f %11.1f %11.1f\n", PhaseNames[p], a.Ms, b.Ms, ratio,
                a.Ms * 1000 / perRow, b.Ms * 1000 / perRow, a.PeakKiB / 1024.0, b.PeakKiB / 1024.0);
  }
  std::fflush(stdout);
  return true;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: bench_engine [--rows=10000|100000|1000000] [--mode=exclusive|shared|shared-txn|all]\n"
               "                    [--cache=sqlite|default|KiB] [--runs=N] [--clock=wall|cpu|user|system]\n"
               "                    [--only=engine|sqlite] [--txn-rows=N]\n");
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* name) -> const char* {
      const size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
    };
    if (const char* rows = value("--rows=")) {
      options.Rows = std::atoi(rows);
      if (options.Rows < 1000) Usage();
    } else if (const char* mode = value("--mode=")) {
      const std::string m = mode;
      if (m == "all") {
        options.Modes = {TMode::Exclusive, TMode::Shared, TMode::SharedTxn};
      } else if (m == "exclusive") {
        options.Modes = {TMode::Exclusive};
      } else if (m == "shared") {
        options.Modes = {TMode::Shared};
      } else if (m == "shared-txn") {
        options.Modes = {TMode::SharedTxn};
      } else {
        Usage();
      }
    } else if (const char* cache = value("--cache=")) {
      const std::string c = cache;
      if (c != "sqlite" && c != "default" && std::atoll(c.c_str()) <= 0) Usage();
      options.SQLiteCache = c == "sqlite";
      options.EngineCacheKiB = std::atoll(c.c_str());
    } else if (const char* runs = value("--runs=")) {
      options.Runs = std::atoi(runs);
      if (options.Runs < 1) Usage();
    } else if (const char* clock = value("--clock=")) {
      const std::string c = clock;
      const auto kind = std::find(std::begin(ClockOptions), std::end(ClockOptions), c);
      if (kind == std::end(ClockOptions)) Usage();
      options.Clock = TOptions::TClockKind(kind - std::begin(ClockOptions));
    } else if (const char* txnRows = value("--txn-rows=")) {
      TransactionRows = std::atoi(txnRows);
      if (TransactionRows < 1) Usage();
    } else if (const char* only = value("--only=")) {
      const std::string o = only;
      if (o != "engine" && o != "sqlite") Usage();
      options.RunEngineSide = o == "engine";
      options.RunSQLiteSide = o == "sqlite";
    } else if (arg.compare(0, 12, "--benchmark_") != 0) {
      // Flags meant for the other benchmark programs that scripts/bench runs are let through.
      Usage();
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  const int64_t cacheBytes = SQLiteCacheBytes();
  std::printf("engine against SQLite %s; SQLite's page cache: %lld KiB\n", sqlite3_libversion(),
              static_cast<long long>(cacheBytes / 1024));
  const TWorkload work(options.Rows);
  bool ok = true;
  for (const TMode mode : options.Modes) ok = RunMode(options, mode, cacheBytes, work) && ok;
  return ok ? 0 : 1;
}
