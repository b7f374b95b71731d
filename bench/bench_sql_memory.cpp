// Time and memory of the engine's storage under SQL, against SQLite, on Tenant/Income tables shaped
// as a landlord's portfolio: a load of --income-rows income rows (and one tenant per 236) inside
// one long transaction and committed every 10,000 rows; a canned ORDER BY over 100,000 rows; a
// one-row canned key lookup (--lookups executions); an UPDATE of 1% of the income rows by an
// indexed WHERE; an UPDATE of every income row inside one transaction. Every case runs in a child
// process of its own, on both engines in the same run: its peak memory is the child's resident
// high-water mark, reset (/proc/self/clear_refs) once the case's data is in, so that a query's
// figure shows what the query itself took. Rows and a checksum are compared between the engines,
// or the program fails.
//
// usage: bench_sql_memory [--income-rows=N] [--lookups=N] [--runs=N] [--result-memory=BYTES]
//                         [--transaction-memory=BYTES] [--only=engine|sqlite] [--profile=CASE]
//
// --profile runs one case (0 to 5, in the order printed) of one side (--only, the engine by
// default) in this process, for a heap profiler; the cases before it that load its data run first.
// --runs repeats each query and keeps the fastest; --result-memory sets the engine's bound on
// canned results held in memory (its default otherwise), --transaction-memory the memory each table
// file's cache may take inside a transaction before its changes go to the files (its default
// otherwise; a large value keeps every transaction in memory, as before the bound).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"

namespace {

using namespace deziva;
using TClock = std::chrono::steady_clock;

int32_t IncomeRows = 236000;
int32_t Lookups = 1000;
int Runs = 3;
int64_t ResultMemory = -1;       // the engine's default
int64_t TransactionMemory = -1;  // the engine's default
constexpr int32_t CommitEvery = 10000;
constexpr int32_t OrderByRows = 100000;
int32_t Tenants() {
  return std::max(1, IncomeRows / 236);
}

// One generated income row: the tenant, a date over ten years of months, an amount and a paid flag.
struct TIncome {
  int32_t Id;
  int32_t Tenant;
  std::string Date;
  int32_t Amount;
  int32_t Paid;
};

std::vector<TIncome> MakeIncome() {
  std::mt19937 random(20261217);
  std::vector<TIncome> rows;
  rows.reserve(size_t(IncomeRows));
  for (int32_t i = 0; i < IncomeRows; ++i) {
    const int32_t month = int32_t(random() % 120);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2015 + month / 12, 1 + month % 12,
                  1 + int(random() % 28));
    rows.push_back({i + 1, 1 + int32_t(random() % uint32_t(Tenants())), date, 400 + int32_t(random() % 1600),
                    int32_t(random() % 4 != 0)});
  }
  return rows;
}

constexpr const char* Tables[] = {
    "CREATE TABLE Tenant (TenantId INTEGER, PropertyId INTEGER, Name VARCHAR(40), Rent INTEGER, "
    "PRIMARY KEY (TenantId))",
    "CREATE TABLE Income (IncomeId INTEGER, TenantId INTEGER, IncomeDate DATE, Amount INTEGER, "
    "Paid INTEGER, Memo VARCHAR(40), PRIMARY KEY (IncomeId))",
    "CREATE INDEX ByTenant ON Income (TenantId)", "CREATE INDEX ByDate ON Income (IncomeDate)"};
constexpr const char* TenantInsert = "INSERT INTO Tenant VALUES (?, ?, ?, ?)";
constexpr const char* IncomeInsert = "INSERT INTO Income VALUES (?, ?, ?, ?, ?, ?)";
// Ordered by a column no index serves, so that the engine builds a canned result.
const std::string OrderBySql =
    "SELECT IncomeId, TenantId, Amount FROM Income WHERE IncomeId <= " + std::to_string(OrderByRows) +
    " ORDER BY Amount, IncomeId";
constexpr const char* LookupSql = "SELECT TenantId, Name, Rent FROM Tenant WHERE TenantId = ?";
// 1% of the tenants, so about 1% of the income rows, through the index on TenantId.
std::string UpdateSql() {
  return "UPDATE Income SET Amount = Amount + 1 WHERE TenantId <= " +
         std::to_string(std::max(1, Tenants() / 100));
}

// Every income row changed inside one transaction of the caller's (so without the statement's
// interval commits): the records it locks are held to the commit.
constexpr const char* UpdateAllSql = "UPDATE Income SET Paid = 1 - Paid";

// What a case reports from its child.
struct TFigures {
  double Ms = 0;
  int64_t Rows = 0;
  int64_t Checksum = 0;
  int64_t PeakKiB = 0;   // resident high-water mark since the reset
  int64_t StartKiB = 0;  // resident at the reset
};

using tvbench::StatusKiB;

// The resident high-water mark starts again from what is resident now.
void ResetPeak(TFigures& figures) {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  figures.StartKiB = StatusKiB("VmRSS:");
}

void NotePeak(TFigures& figures) {
  figures.PeakKiB = StatusKiB("VmHWM:");
}

// Runs `action` Runs times (once when once), keeping the fastest; the rows and checksum of the last.
void Time(TFigures& figures, bool once, const std::function<std::pair<int64_t, int64_t>()>& action) {
  for (int run = 0; run < (once ? 1 : Runs); ++run) {
    const TClock::time_point start = TClock::now();
    const auto [rows, checksum] = action();
    const double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    figures.Ms = run == 0 ? ms : std::min(figures.Ms, ms);
    figures.Rows = rows;
    figures.Checksum = checksum;
  }
}

// ---- the engine

template <typename TWork>
void WithEngine(const std::string& folder, TWork&& work) {
  TEngineSettings settings;
  if (ResultMemory >= 0) settings.MaxResultMemorySize = ResultMemory;
  if (TransactionMemory >= 0) settings.MaxTransactionBufferSize = TransactionMemory;
  tvbench::WithEngineDatabase(folder, settings, std::forward<TWork>(work));
}

int32_t IntegerOf(const TExpToken& value) {
  return NodeValueAs<int32_t>(value);
}

std::pair<int64_t, int64_t> EngineLoad(TDataDirectory& database, int32_t commitEvery) {
  for (const char* sql : Tables) {
    TQueryStatement create(database);
    create.Prepare(sql);
    create.Execute();
  }
  const std::vector<TIncome> income = MakeIncome();
  TQueryStatement begin(database), commit(database), tenant(database), insert(database);
  begin.Prepare("START TRANSACTION");
  commit.Prepare("COMMIT");
  tenant.Prepare(TenantInsert);
  insert.Prepare(IncomeInsert);
  int64_t rows = 0, checksum = 0;
  begin.Execute();
  for (int32_t t = 1; t <= Tenants(); ++t) {
    const TParamValue values[] = {TParamValue::Integer(t), TParamValue::Integer(1 + t % 50),
                                  TParamValue::String("Tenant " + std::to_string(t)),
                                  TParamValue::Integer(500 + t % 1000)};
    tenant.Execute(values);
  }
  for (const TIncome& row : income) {
    const TParamValue values[] = {TParamValue::Integer(row.Id),   TParamValue::Integer(row.Tenant),
                                  TParamValue::String(row.Date),  TParamValue::Integer(row.Amount),
                                  TParamValue::Integer(row.Paid), TParamValue::String("Rent")};
    insert.Execute(values);
    rows += insert.RowsAffected();
    checksum += row.Amount;
    if (commitEvery > 0 && rows % commitEvery == 0) {
      commit.Execute();
      begin.Execute();
    }
  }
  commit.Execute();
  return {rows, checksum};
}

TFigures EngineCase(int kind, const std::string& folder) {
  TFigures figures;
  WithEngine(folder, [&](TDataDirectory& database) {
    if (kind <= 1) {
      ResetPeak(figures);
      Time(figures, true, [&] { return EngineLoad(database, kind == 0 ? 0 : CommitEvery); });
      NotePeak(figures);
      return;
    }
    if (kind == 5) {
      TQueryStatement begin(database), update(database), commit(database);
      begin.Prepare("START TRANSACTION");
      update.Prepare(UpdateAllSql);
      commit.Prepare("COMMIT");
      ResetPeak(figures);
      Time(figures, true, [&]() -> std::pair<int64_t, int64_t> {
        begin.Execute();
        update.Execute();
        const int64_t rows = update.RowsAffected();
        commit.Execute();
        return {rows, rows};
      });
      NotePeak(figures);
      return;
    }
    TQueryStatement statement(database);
    statement.Prepare(kind == 2 ? OrderBySql : kind == 3 ? std::string(LookupSql) : UpdateSql());
    ResetPeak(figures);
    Time(figures, kind == 4, [&]() -> std::pair<int64_t, int64_t> {
      int64_t rows = 0, checksum = 0;
      if (kind == 2) {
        statement.Execute();
        TQueryResult& result = *statement.Result();
        int64_t position = 0;
        for (bool more = result.First(); more; more = result.Next())
          checksum += ++position * IntegerOf(result.Value(0)) % 1000003 + IntegerOf(result.Value(2));
        rows = position;
      } else if (kind == 3) {
        for (int32_t i = 0; i < Lookups; ++i) {
          const TParamValue key[] = {TParamValue::Integer(1 + i * 7919 % Tenants())};
          statement.Execute(key);
          TQueryResult& result = *statement.Result();
          if (result.First()) {
            ++rows;
            checksum += IntegerOf(result.Value(0)) + IntegerOf(result.Value(2));
          }
        }
      } else {
        statement.Execute();
        rows = statement.RowsAffected();
      }
      return {rows, checksum};
    });
    NotePeak(figures);
  });
  return figures;
}

// ---- SQLite

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

std::pair<int64_t, int64_t> SQLiteLoad(sqlite3* db, int32_t commitEvery) {
  const auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  for (const char* sql : Tables) exec(sql);
  const std::vector<TIncome> income = MakeIncome();
  sqlite3_stmt* tenant = nullptr;
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, TenantInsert, -1, &tenant, nullptr), db);
  Check(sqlite3_prepare_v2(db, IncomeInsert, -1, &insert, nullptr), db);
  int64_t rows = 0, checksum = 0;
  exec("BEGIN");
  for (int32_t t = 1; t <= Tenants(); ++t) {
    const std::string name = "Tenant " + std::to_string(t);
    sqlite3_bind_int(tenant, 1, t);
    sqlite3_bind_int(tenant, 2, 1 + t % 50);
    sqlite3_bind_text(tenant, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(tenant, 4, 500 + t % 1000);
    Check(sqlite3_step(tenant), db, SQLITE_DONE);
    sqlite3_reset(tenant);
  }
  for (const TIncome& row : income) {
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_int(insert, 2, row.Tenant);
    sqlite3_bind_text(insert, 3, row.Date.c_str(), int(row.Date.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, row.Amount);
    sqlite3_bind_int(insert, 5, row.Paid);
    sqlite3_bind_text(insert, 6, "Rent", 4, SQLITE_STATIC);
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    sqlite3_reset(insert);
    ++rows;
    checksum += row.Amount;
    if (commitEvery > 0 && rows % commitEvery == 0) {
      exec("COMMIT");
      exec("BEGIN");
    }
  }
  exec("COMMIT");
  sqlite3_finalize(tenant);
  sqlite3_finalize(insert);
  return {rows, checksum};
}

TFigures SQLiteCase(int kind, const std::string& folder) {
  TFigures figures;
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/portfolio.sqlite").c_str(), &db), db);
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr),
        db);
  if (kind <= 1) {
    ResetPeak(figures);
    Time(figures, true, [&] { return SQLiteLoad(db, kind == 0 ? 0 : CommitEvery); });
    NotePeak(figures);
    sqlite3_close(db);
    return figures;
  }
  if (kind == 5) {
    ResetPeak(figures);
    Time(figures, true, [&]() -> std::pair<int64_t, int64_t> {
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      Check(sqlite3_exec(db, UpdateAllSql, nullptr, nullptr, nullptr), db);
      const int64_t rows = sqlite3_changes(db);
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
      return {rows, rows};
    });
    NotePeak(figures);
    sqlite3_close(db);
    return figures;
  }
  sqlite3_stmt* statement = nullptr;
  const std::string sql = kind == 2 ? OrderBySql : kind == 3 ? std::string(LookupSql) : UpdateSql();
  Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
  ResetPeak(figures);
  Time(figures, kind == 4, [&]() -> std::pair<int64_t, int64_t> {
    int64_t rows = 0, checksum = 0;
    if (kind == 2) {
      while (sqlite3_step(statement) == SQLITE_ROW)
        checksum += ++rows * sqlite3_column_int(statement, 0) % 1000003 + sqlite3_column_int(statement, 2);
      sqlite3_reset(statement);
    } else if (kind == 3) {
      for (int32_t i = 0; i < Lookups; ++i) {
        sqlite3_bind_int(statement, 1, 1 + i * 7919 % Tenants());
        if (sqlite3_step(statement) == SQLITE_ROW) {
          ++rows;
          checksum += sqlite3_column_int(statement, 0) + sqlite3_column_int(statement, 2);
        }
        sqlite3_reset(statement);
      }
    } else {
      Check(sqlite3_step(statement), db, SQLITE_DONE);
      sqlite3_reset(statement);
      rows = sqlite3_changes(db);
    }
    return {rows, checksum};
  });
  NotePeak(figures);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return figures;
}

// ---- the cases, each in a child

constexpr const char* CaseNames[] = {"load, one transaction", "load, commit per 10,000",
                                     "canned ORDER BY",       "canned key lookup",
                                     "UPDATE 1% by index",    "UPDATE all, one transaction"};
constexpr int CaseCount = 6;

// Runs one case in a child on `folder`; false when the child failed.
bool InChild(int side, int kind, const std::string& folder, TFigures& figures) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(pipeEnds[0]);
    int status = 0;
    try {
      const TFigures result = side == 0 ? EngineCase(kind, folder) : SQLiteCase(kind, folder);
      if (write(pipeEnds[1], &result, sizeof result) != ssize_t(sizeof result)) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s, %s: %s\n", side == 0 ? "engine" : "sqlite", CaseNames[kind], e.what());
      status = 1;
    }
    close(pipeEnds[1]);
    _exit(status);
  }
  close(pipeEnds[1]);
  const bool read_ = read(pipeEnds[0], &figures, sizeof figures) == ssize_t(sizeof figures);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return read_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void Usage() {
  std::fprintf(
      stderr,
      "usage: bench_sql_memory [--income-rows=N] [--lookups=N] [--runs=N] [--result-memory=BYTES]\n"
      "                        [--transaction-memory=BYTES] [--only=engine|sqlite] [--profile=CASE]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int only = -1;
  int profile = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto number = [&](size_t prefix) { return std::atoll(arg.c_str() + prefix); };
    if (arg.rfind("--income-rows=", 0) == 0) {
      IncomeRows = int32_t(number(14));
      if (IncomeRows < OrderByRows) Usage();
    } else if (arg.rfind("--lookups=", 0) == 0) {
      Lookups = int32_t(number(10));
      if (Lookups < 1) Usage();
    } else if (arg.rfind("--runs=", 0) == 0) {
      Runs = int(number(7));
      if (Runs < 1) Usage();
    } else if (arg.rfind("--result-memory=", 0) == 0) {
      ResultMemory = number(16);
      if (ResultMemory < 0) Usage();
    } else if (arg.rfind("--transaction-memory=", 0) == 0) {
      TransactionMemory = number(21);
      if (TransactionMemory < 0) Usage();
    } else if (arg == "--only=engine" || arg == "--only=sqlite") {
      only = arg == "--only=engine" ? 0 : 1;
    } else if (arg.rfind("--profile=", 0) == 0) {
      profile = int(number(10));
      if (profile < 0 || profile >= CaseCount) Usage();
    } else if (arg.rfind("--", 0) == 0) {
      // Options of the other benchmark programs that scripts/bench runs are let through.
    } else {
      Usage();
    }
  }
  if (profile >= 0) {
    const int side = std::max(only, 0);
    tvbench::TTempFolder folder("tv_bench_sqlmem_");
    // A query case needs the rows that the load by parts puts in.
    TFigures loaded;
    if (profile > 1 && !InChild(side, 1, folder.Path(), loaded)) return 1;
    const TFigures f = side == 0 ? EngineCase(profile, folder.Path()) : SQLiteCase(profile, folder.Path());
    std::printf("%s, %s: %lld rows, %.1f ms, peak %.1f MiB (from %.1f)\n", side == 0 ? "engine" : "sqlite",
                CaseNames[profile], static_cast<long long>(f.Rows), f.Ms, double(f.PeakKiB) / 1024,
                double(f.StartKiB) / 1024);
    return 0;
  }
  TFigures figures[2][CaseCount];
  for (int side = 0; side < 2; ++side) {
    if (only >= 0 && side != only) continue;
    // The long transaction loads a folder of its own; the others share the one loaded by parts.
    tvbench::TTempFolder scratch("tv_bench_sqlmem_");
    tvbench::TTempFolder shared("tv_bench_sqlmem_");
    for (int kind = 0; kind < CaseCount; ++kind) {
      if (!InChild(side, kind, kind == 0 ? scratch.Path() : shared.Path(), figures[side][kind])) {
        std::printf("%s, %s: failed\n", side == 0 ? "engine" : "sqlite", CaseNames[kind]);
        return 1;
      }
    }
  }
  if (only < 0) {
    for (int kind = 0; kind < CaseCount; ++kind) {
      if (figures[0][kind].Rows != figures[1][kind].Rows ||
          figures[0][kind].Checksum != figures[1][kind].Checksum) {
        std::printf(
            "%s: engine %lld rows (checksum %lld), sqlite %lld rows (checksum %lld)\n", CaseNames[kind],
            static_cast<long long>(figures[0][kind].Rows), static_cast<long long>(figures[0][kind].Checksum),
            static_cast<long long>(figures[1][kind].Rows), static_cast<long long>(figures[1][kind].Checksum));
        return 1;
      }
    }
  }
  std::printf(
      "Storage under SQL against SQLite %s: %d income rows, %d tenants, %d lookups, fastest of %d run%s\n",
      sqlite3_libversion(), IncomeRows, Tenants(), Lookups, Runs, Runs > 1 ? "s" : "");
  std::printf("peak: resident high-water mark in MiB during the case (its start in brackets)\n");
  std::printf("%-24s %9s %11s %11s %7s %15s %15s\n", "case", "rows", "engine ms", "sqlite ms", "ratio",
              "engine peak", "sqlite peak");
  for (int kind = 0; kind < CaseCount; ++kind) {
    const TFigures& a = figures[0][kind];
    const TFigures& b = figures[1][kind];
    char ratio[16] = "-";
    if (only < 0 && b.Ms > 0.01) std::snprintf(ratio, sizeof ratio, "%.2f", a.Ms / b.Ms);
    char peaks[2][32];
    for (int side = 0; side < 2; ++side) {
      const TFigures& f = figures[side][kind];
      std::snprintf(peaks[side], sizeof peaks[side], "%.1f (%.1f)", double(f.PeakKiB) / 1024,
                    double(f.StartKiB) / 1024);
    }
    std::printf("%-24s %9lld %11.1f %11.1f %7s %15s %15s\n", CaseNames[kind],
                static_cast<long long>(only == 1 ? b.Rows : a.Rows), a.Ms, b.Ms, ratio, peaks[0], peaks[1]);
  }
  return 0;
}
