// The engine benchmark's workload in SQL, against SQLite: INSERT with parameters (in transactions
// of --txn-rows rows), SELECT by key with a parameter, a SELECT ... ORDER BY over the indexed
// name column, then an UPDATE and a DELETE by key with parameters (each statement its own
// transaction, over the lookups' codes), on the "Items" table of bench_support.h; and, once the
// rows are in, an IN sub-select over all of Items filtering the 10,000 rows of a table "Outer". Each side
// runs in a fresh temporary folder; every phase must see the rows it should, or the program fails. The key
// lookups are the first
// --lookups of a shuffled order of the codes (2,000 by default, at most the row count): each
// execution places its WHERE on the cursor as a filter, whose activation today reads the whole
// index, so a lookup costs time in proportion to the table.
//
// usage: bench_sql [--rows=N] [--lookups=N] [--txn-rows=N] [--runs=N] [--clock=wall|cpu]
//                  [--only=engine|sqlite] [--join-tenants=N] [--portfolio-tenants=N]
//                  [--portfolio-repetitions=N] [--portfolio-queries=a,b] [--portfolio-only]
//
// Beside them, in the same run, a three-table join of a landlord's portfolio: Income (24 monthly
// rows per tenant), Tenant and Property (one per --join-tenants / 20 tenants), listed with the
// smallest table last in FROM, a year of income summed per property (RunJoinEngine, RunJoinSQLite).
//
// After them, a landlord's portfolio (portfolio_workload.h) at --portfolio-tenants tenants (1,000 by
// default, or the TV_BENCH_PORTFOLIO_TENANTS variable; 0 leaves it out), each read query repeated
// --portfolio-repetitions times; --portfolio-only runs it alone, --portfolio-queries=point,like only
// the load and the queries named.
//
// --clock=cpu reports the CPU time (user and system) of each phase instead of the elapsed time;
// --only runs one side (to profile it), with no ratio.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/portfolio_workload.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"

namespace {

using namespace deziva;
using TClock = std::chrono::steady_clock;

// The value indexes the arrays of TResult, PhaseNames and the expected counts in main, so the
// three must keep this order, with PhaseCount last. It is not the order of running: RunEngine and
// RunSQLite measure phInSubSelect straight after phInsert, while the codes are still complete.
enum TPhase { phInsert, phLookup, phOrderBy, phUpdate, phDelete, phInSubSelect, phJoin, PhaseCount };
constexpr const char* PhaseNames[] = {"insert",     "select key", "order by", "update key",
                                      "delete key", "in select",  "join 3"};

// The IN sub-select case: "Outer" holds OuterRows rows whose Ref is 20 times their Id, so that one in
// two names a code of Items (codes 1 .. --rows); the SELECT keeps the outer rows whose Ref is a code.
constexpr int32_t OuterRows = 10000;
// Both sides prepare this same text, so it has to stay within the SQL that the engine and SQLite
// share.
constexpr const char* InSubSelectSql = "SELECT Id, Ref FROM Outer WHERE Ref IN (SELECT Code FROM Items)";
// The Refs are 20, 40 .. 200,000 and the codes 1 .. rows, so rows / 20 of them find a code: 5,000
// at 100,000 rows, 0 below 20 rows. From 200,000 rows on, each outer row matches and the count
// stays at OuterRows.
int64_t ExpectedInSubSelectRows(int32_t rows) {
  return std::min<int64_t>(OuterRows, rows / 20);
}

// The input of both sides, built once in main and only read afterwards. The seed is fixed, so a
// repeated run of the same build works on the same rows in the same order. Codes is a permutation
// of 1 .. n, which makes the inserts arrive out of key order and keeps each code unique.
struct TWorkload {
  std::vector<int32_t> Codes;
  std::vector<std::string> Names;
  std::vector<int32_t> Lookups;
  TWorkload(int32_t n, int32_t lookups) {
    std::mt19937 random(20261215);
    for (int32_t i = 1; i <= n; ++i) Codes.push_back(i);
    std::shuffle(Codes.begin(), Codes.end(), random);
    // At most 5,000 different names, so at 100,000 rows a name is shared by about 20 rows and the
    // ORDER BY runs over an index with many duplicates.
    for (int32_t i = 0; i < n; ++i) Names.push_back("Name" + std::to_string(random() % 5000));
    // A second shuffle makes the lookup order independent of the insert order. As the start of a
    // permutation, the lookups hold no code twice; the delete phase counts on that, since a second
    // delete of one code would affect no row and fail the check in main.
    Lookups = Codes;
    std::shuffle(Lookups.begin(), Lookups.end(), random);
    Lookups.resize(size_t(std::min(lookups, n)));
  }
};

// One side's figures, indexed by TPhase. Both arrays start at zero, so a phase that was not run
// shows as a wrong count in main, and a side left out by --only prints as 0.0.
struct TResult {
  double Ms[PhaseCount] = {};
  int64_t Count[PhaseCount] = {};
};

// Set while main reads the options, before the first Measure, and unchanged after that.
bool CpuClock = false;

// Runs the action once and stores the row count it returns beside the time it took. The count is
// what main compares with the expected one, so an action must return the rows it really saw or
// changed, not the number it attempted. Work that should stay out of the figures, such as creating
// tables or preparing statements, belongs before the call.
template <typename TAction>
void Measure(TResult& result, TPhase phase, TAction&& action) {
  const double cpuStart = tvbench::CpuMs();
  const TClock::time_point start = TClock::now();
  result.Count[phase] = action();
  result.Ms[phase] = CpuClock ? tvbench::CpuMs() - cpuStart
                              : std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Rows per transaction in the insert phase only; the Outer and join tables are each loaded in a
// single transaction. It is used as a divisor, so main refuses values below 1.
int32_t TransactionRows = 1000;

// The IN sub-select over Items (all its rows) filtering the rows of Outer, made here first.
void MeasureEngineInSubSelect(TDataDirectory& database, TResult& result) {
  // Creating and filling Outer happens outside Measure; only the execution of the SELECT and the
  // reading of its rows are timed.
  TQueryStatement create(database), begin(database), commit(database), insert(database);
  create.Prepare("CREATE TABLE Outer (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id))");
  create.Execute();
  begin.Prepare("START TRANSACTION");
  commit.Prepare("COMMIT");
  insert.Prepare("INSERT INTO Outer (Id, Ref) VALUES (?, ?)");
  begin.Execute();
  for (int32_t id = 1; id <= OuterRows; ++id) {
    const TParamValue values[] = {TParamValue::Integer(id), TParamValue::Integer(id * 20)};
    insert.Execute(values);
  }
  commit.Execute();
  TQueryStatement select(database);
  select.Prepare(InSubSelectSql);
  Measure(result, phInSubSelect, [&] {
    select.Execute();
    int64_t found = 0;
    TQueryResult& rows = *select.Result();
    for (bool more = rows.First(); more; more = rows.Next()) {
      // Reading a value and handing it to DoNotOptimize keeps the compiler from dropping the read
      // as unused, so the figure includes fetching a column and not just stepping through the
      // rows.
      benchmark::DoNotOptimize(rows.Value(1).Value());
      ++found;
    }
    return found;
  });
}

// Runs the engine's phases on one database, in an order that matters: the inserts fill Items, the
// sub-select, lookups and scan need its rows complete, and the deletes come last because they take
// away rows the others count. Each statement is prepared before its Measure, so the times cover
// execution alone.
void RunEngine(const TWorkload& work, const std::string& folder, TResult& result) {
  tvbench::WithEngineDatabase(folder, [&](TDataDirectory& database) {
    tvbench::CreateItemsTable(database);
    {
      TQueryStatement begin(database), commit(database), insert(database);
      begin.Prepare("START TRANSACTION");
      commit.Prepare("COMMIT");
      insert.Prepare("INSERT INTO Items (Code, Name, Amount) VALUES (?, ?, ?)");
      // The transaction statements run inside the measured action, so the cost of the commits is
      // part of the insert figure.
      Measure(result, phInsert, [&] {
        int64_t rows = 0;
        for (size_t i = 0; i < work.Codes.size(); ++i) {
          // A transaction opens at each multiple of TransactionRows. With 2,500 rows and 1,000 per
          // transaction, it opens before rows 0, 1000 and 2000.
          if (i % size_t(TransactionRows) == 0) begin.Execute();
          const TParamValue values[] = {TParamValue::Integer(work.Codes[i]),
                                        TParamValue::String(work.Names[i]),
                                        TParamValue::Integer(int32_t(i % 977))};
          insert.Execute(values);
          rows += insert.RowsAffected();
          // Commits after a full batch, or after the last row when the final batch is short: for
          // 2,500 rows after rows 999, 1999 and 2499. Without the second test the last 500 would
          // stay uncommitted when the next phase starts.
          if ((i + 1) % size_t(TransactionRows) == 0 || i + 1 == work.Codes.size()) commit.Execute();
        }
        return rows;
      });

      // Placed here because ExpectedInSubSelectRows assumes that all codes are present, which no
      // longer holds after the deletes.
      MeasureEngineInSubSelect(database, result);

      TQueryStatement lookup(database);
      lookup.Prepare("SELECT Code, Name, Amount FROM Items WHERE Code = ?");
      Measure(result, phLookup, [&] {
        int64_t found = 0;
        for (const int32_t code : work.Lookups) {
          const TParamValue value[] = {TParamValue::Integer(code)};
          lookup.Execute(value);
          TQueryResult& rows = *lookup.Result();
          // Codes are unique, so one look at Eof is enough. A code that isn't found leaves the
          // count short, and main then stops the program.
          if (!rows.Eof()) {
            benchmark::DoNotOptimize(rows.Value(1).Value());
            ++found;
          }
        }
        return found;
      });

      TQueryStatement scan(database);
      scan.Prepare("SELECT Code, Name, Amount FROM Items ORDER BY Name");
      Measure(result, phOrderBy, [&] {
        scan.Execute();
        int64_t scanned = 0;
        TQueryResult& rows = *scan.Result();
        for (bool found = rows.First(); found; found = rows.Next()) {
          benchmark::DoNotOptimize(rows.Value(1).Value());
          ++scanned;
        }
        return scanned;
      });

      TQueryStatement update(database);
      update.Prepare("UPDATE Items SET Amount = ? WHERE Code = ?");
      Measure(result, phUpdate, [&] {
        int64_t rows = 0;
        for (const int32_t code : work.Lookups) {
          // The new amount is derived from the code, where the insert derived it from the row's
          // position. The count is of rows affected, one for each lookup code.
          const TParamValue values[] = {TParamValue::Integer(code % 991), TParamValue::Integer(code)};
          update.Execute(values);
          rows += update.RowsAffected();
        }
        return rows;
      });

      TQueryStatement remove(database);
      remove.Prepare("DELETE FROM Items WHERE Code = ?");
      // Has to remain the last phase on Items, as it removes the rows the lookups and updates
      // address.
      Measure(result, phDelete, [&] {
        int64_t rows = 0;
        for (const int32_t code : work.Lookups) {
          const TParamValue value[] = {TParamValue::Integer(code)};
          remove.Execute(value);
          rows += remove.RowsAffected();
        }
        return rows;
      });
    }
  });
}

// Turns an unexpected SQLite result code into an exception, which main catches, prints with the
// side's name and answers with exit code 1. A step of an INSERT, UPDATE or DELETE succeeds with
// SQLITE_DONE, not SQLITE_OK, so those calls pass it as the expected code.
void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// The portfolio of the join phase: property of tenant t, and the income rows (24 months from
// 2024-01, one a month per tenant). The statement sums 2025's rows per property.
int32_t JoinTenants = 1000;
// The join is executed this many times within one measurement, so its milliseconds are the total
// of five executions and the expected row count is five times the number of properties.
constexpr int32_t JoinExecutions = 5;
// A function and not a constant, because JoinTenants can change with an option. 1,000 tenants give
// 50 properties; fewer than 20 would give 0, so the minimum of 1 keeps the modulo in PropertyOf
// valid.
int32_t JoinProperties() {
  return std::max(1, JoinTenants / 20);
}
// Gives an id from 1 to JoinProperties(): with 50 properties, tenant 49 goes to 50, tenant 50 to 1
// and tenant 51 to 2. There are never fewer tenants than properties, so each property gets at
// least one and appears in the join's result, as the expected count requires.
int32_t PropertyOf(int32_t tenant) {
  return 1 + tenant % JoinProperties();
}
// Month 0 gives 2024-01-01, month 13 gives 2025-02-14 and month 23 gives 2025-12-24. The day never
// passes 28, so the date exists in any month. The zero-padded form matters to SQLite, which keeps
// these dates as text and compares them as strings, so text order must equal date order.
std::string IncomeDate(int32_t month) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2024 + month / 12, 1 + month % 12, 1 + month % 28);
  return text;
}
// Run in this order on both sides, the indexes after the tables they refer to. The indexes exist
// before the rows are loaded, but the load is not timed.
constexpr const char* JoinTables[] = {
    "CREATE TABLE Property (PropertyId INTEGER, Name VARCHAR(30), PRIMARY KEY (PropertyId))",
    "CREATE TABLE Tenant (TenantId INTEGER, PropertyId INTEGER, Name VARCHAR(30), PRIMARY KEY (TenantId))",
    "CREATE TABLE Income (IncomeId INTEGER, TenantId INTEGER, IncomeDate DATE, Amount INTEGER, "
    "PRIMARY KEY (IncomeId))",
    "CREATE INDEX ByProperty ON Tenant (PropertyId)",
    "CREATE INDEX ByTenant ON Income (TenantId)",
    "CREATE INDEX ByDate ON Income (IncomeDate)"};
// Of each tenant's 24 rows, months 12 to 23 fall in 2025, so half of Income passes the filter.
// Property names are unique, so grouping by name gives one row per property.
constexpr const char* JoinSelect =
    "SELECT p.Name, SUM(i.Amount) FROM Income i JOIN Tenant t ON i.TenantId = t.TenantId "
    "JOIN Property p ON t.PropertyId = p.PropertyId "
    "WHERE i.IncomeDate >= '2025-01-01' AND i.IncomeDate <= '2025-12-31' GROUP BY p.Name";

// Loads the portfolio and times only the join. It runs after RunEngine in the same folder, so its
// table names must not clash with Items and Outer.
void RunJoinEngine(const std::string& folder, TResult& result) {
  tvbench::WithEngineDatabase(folder, [&](TDataDirectory& database) {
    {
      for (const char* sql : JoinTables) {
        TQueryStatement create(database);
        create.Prepare(sql);
        create.Execute();
      }
      TQueryStatement begin(database), commit(database), property(database), tenant(database),
          income(database);
      begin.Prepare("START TRANSACTION");
      commit.Prepare("COMMIT");
      property.Prepare("INSERT INTO Property VALUES (?, ?)");
      tenant.Prepare("INSERT INTO Tenant VALUES (?, ?, ?)");
      income.Prepare("INSERT INTO Income VALUES (?, ?, ?, ?)");
      // One transaction holds the whole load, whatever --txn-rows says.
      begin.Execute();
      for (int32_t p = 1; p <= JoinProperties(); ++p) {
        const TParamValue values[] = {TParamValue::Integer(p),
                                      TParamValue::String("Property" + std::to_string(p))};
        property.Execute(values);
      }
      // Runs on across tenants and is not reset for each one, because IncomeId is the primary key:
      // 1 to 24,000 for 1,000 tenants.
      int32_t incomeId = 0;
      for (int32_t t = 1; t <= JoinTenants; ++t) {
        const TParamValue values[] = {TParamValue::Integer(t), TParamValue::Integer(PropertyOf(t)),
                                      TParamValue::String("Tenant" + std::to_string(t))};
        tenant.Execute(values);
        for (int32_t month = 0; month < 24; ++month) {
          const TParamValue row[] = {TParamValue::Integer(++incomeId), TParamValue::Integer(t),
                                     TParamValue::String(IncomeDate(month)),
                                     TParamValue::Integer(500 + t % 300)};
          income.Execute(row);
        }
      }
      commit.Execute();
      TQueryStatement join(database);
      join.Prepare(JoinSelect);
      // The rows of the five executions are added up: 250 for 50 properties.
      Measure(result, phJoin, [&] {
        int64_t rows = 0;
        for (int run = 0; run < JoinExecutions; ++run) {
          join.Execute();
          TQueryResult& found = *join.Result();
          for (bool more = found.First(); more; more = found.Next()) {
            benchmark::DoNotOptimize(found.Value(1).Value());
            ++rows;
          }
        }
        return rows;
      });
    }
  });
}

// The counterpart of RunJoinEngine with the same rows and the same SELECT, in a database file of
// its own beside the one RunSQLite made.
void RunJoinSQLite(const std::string& folder, TResult& result) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/join.sqlite").c_str(), &db), db);
  const auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  // Both settings have to come before BEGIN, since SQLite does not change them inside a
  // transaction. With a write-ahead log, NORMAL spares a sync to disk at each commit.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  for (const char* sql : JoinTables) exec(sql);
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Property VALUES (?, ?)", -1, &insert, nullptr), db);
  for (int32_t p = 1; p <= JoinProperties(); ++p) {
    const std::string name = "Property" + std::to_string(p);
    sqlite3_bind_int(insert, 1, p);
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the string dies at the end
    // of the iteration while the binding outlives it.
    sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    // A statement that has been stepped must be reset before new values can be bound to it; the
    // reset keeps the old bindings.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* tenant = nullptr;
  sqlite3_stmt* income = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Tenant VALUES (?, ?, ?)", -1, &tenant, nullptr), db);
  Check(sqlite3_prepare_v2(db, "INSERT INTO Income VALUES (?, ?, ?, ?)", -1, &income, nullptr), db);
  int32_t incomeId = 0;
  for (int32_t t = 1; t <= JoinTenants; ++t) {
    const std::string name = "Tenant" + std::to_string(t);
    sqlite3_bind_int(tenant, 1, t);
    sqlite3_bind_int(tenant, 2, PropertyOf(t));
    sqlite3_bind_text(tenant, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(tenant), db, SQLITE_DONE);
    sqlite3_reset(tenant);
    for (int32_t month = 0; month < 24; ++month) {
      const std::string date = IncomeDate(month);
      sqlite3_bind_int(income, 1, ++incomeId);
      sqlite3_bind_int(income, 2, t);
      sqlite3_bind_text(income, 3, date.c_str(), int(date.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(income, 4, 500 + t % 300);
      Check(sqlite3_step(income), db, SQLITE_DONE);
      sqlite3_reset(income);
    }
  }
  sqlite3_finalize(tenant);
  sqlite3_finalize(income);
  exec("COMMIT");
  // Collects the statistics from which SQLite's planner picks the join order. It comes after the
  // load, so that it sees the real rows, and before the SELECT is prepared, so that the plan can
  // use them.
  exec("ANALYZE");
  sqlite3_stmt* join = nullptr;
  Check(sqlite3_prepare_v2(db, JoinSelect, -1, &join, nullptr), db);
  Measure(result, phJoin, [&] {
    int64_t rows = 0;
    for (int run = 0; run < JoinExecutions; ++run) {
      // Leaves the loop on an error as well as at the end; an error then shows as a short row
      // count in main.
      while (sqlite3_step(join) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(join, 1));
        ++rows;
      }
      // Takes the statement back to its start, so the next execution reads from the first row
      // again.
      sqlite3_reset(join);
    }
    return rows;
  });
  // Finalized before the close, because sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(join);
  sqlite3_close(db);
}

// The counterpart of MeasureEngineInSubSelect, on the connection RunSQLite already has open. It
// needs the rows of Items committed, since it begins a transaction of its own and SQLite does not
// nest BEGIN.
void MeasureSQLiteInSubSelect(sqlite3* db, TResult& result) {
  const auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  exec("CREATE TABLE Outer (Id INTEGER PRIMARY KEY, Ref INTEGER)");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Outer (Id, Ref) VALUES (?, ?)", -1, &insert, nullptr), db);
  exec("BEGIN");
  for (int32_t id = 1; id <= OuterRows; ++id) {
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_int(insert, 2, id * 20);
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    sqlite3_reset(insert);
  }
  exec("COMMIT");
  sqlite3_finalize(insert);
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, InSubSelectSql, -1, &select, nullptr), db);
  Measure(result, phInSubSelect, [&] {
    int64_t found = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 1));
      ++found;
    }
    sqlite3_reset(select);
    return found;
  });
  sqlite3_finalize(select);
}

// Runs the phases in the same order as RunEngine and with the same values, so the counts of both
// sides can be held against one list in main.
void RunSQLite(const TWorkload& work, const std::string& folder, TResult& result) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/items.sqlite").c_str(), &db), db);
  const auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  // Code has a unique index and is not declared the primary key, so SQLite does not make it the
  // row id: a lookup goes through ByCode and then to the row.
  exec(
      "CREATE TABLE Items (Code INTEGER, Name TEXT, Amount INTEGER);"
      "CREATE UNIQUE INDEX ByCode ON Items(Code);"
      "CREATE INDEX ByName ON Items(Name);");
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* remove = nullptr;
  // These can be prepared only once Items exists. Creating Outer later changes the schema, and
  // SQLite then recompiles a statement made by sqlite3_prepare_v2 by itself at its next step, so
  // the handles stay usable in the later phases.
  Check(
      sqlite3_prepare_v2(db, "INSERT INTO Items (Code, Name, Amount) VALUES (?, ?, ?)", -1, &insert, nullptr),
      db);
  Check(sqlite3_prepare_v2(db, "SELECT Code, Name, Amount FROM Items WHERE Code = ?", -1, &lookup, nullptr),
        db);
  Check(sqlite3_prepare_v2(db, "SELECT Code, Name, Amount FROM Items ORDER BY Name", -1, &scan, nullptr), db);
  Check(sqlite3_prepare_v2(db, "UPDATE Items SET Amount = ? WHERE Code = ?", -1, &update, nullptr), db);
  Check(sqlite3_prepare_v2(db, "DELETE FROM Items WHERE Code = ?", -1, &remove, nullptr), db);
  Measure(result, phInsert, [&] {
    int64_t rows = 0;
    for (size_t i = 0; i < work.Codes.size(); ++i) {
      if (i % size_t(TransactionRows) == 0) exec("BEGIN");
      sqlite3_bind_int(insert, 1, work.Codes[i]);
      // SQLITE_STATIC lets SQLite read the string in place without a copy. That holds because the
      // names belong to the workload, which outlives the statement and isn't changed.
      sqlite3_bind_text(insert, 2, work.Names[i].c_str(), int(work.Names[i].size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, int(i % 977));
      Check(sqlite3_step(insert), db, SQLITE_DONE);
      sqlite3_reset(insert);
      // Gives the rows changed by the latest INSERT, UPDATE or DELETE on the connection, so it is
      // read before another such statement runs.
      rows += sqlite3_changes(db);
      if ((i + 1) % size_t(TransactionRows) == 0 || i + 1 == work.Codes.size()) exec("COMMIT");
    }
    return rows;
  });
  MeasureSQLiteInSubSelect(db, result);
  Measure(result, phLookup, [&] {
    int64_t found = 0;
    for (const int32_t code : work.Lookups) {
      sqlite3_bind_int(lookup, 1, code);
      if (sqlite3_step(lookup) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(lookup, 1));
        ++found;
      }
      // The lookup stops on its row without stepping to the end, so the reset is what finishes the
      // read and frees the statement for the next code.
      sqlite3_reset(lookup);
    }
    return found;
  });
  Measure(result, phOrderBy, [&] {
    int64_t scanned = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      ++scanned;
    }
    sqlite3_reset(scan);
    return scanned;
  });
  Measure(result, phUpdate, [&] {
    int64_t rows = 0;
    for (const int32_t code : work.Lookups) {
      sqlite3_bind_int(update, 1, code % 991);
      sqlite3_bind_int(update, 2, code);
      Check(sqlite3_step(update), db, SQLITE_DONE);
      sqlite3_reset(update);
      rows += sqlite3_changes(db);
    }
    return rows;
  });
  Measure(result, phDelete, [&] {
    int64_t rows = 0;
    for (const int32_t code : work.Lookups) {
      sqlite3_bind_int(remove, 1, code);
      Check(sqlite3_step(remove), db, SQLITE_DONE);
      sqlite3_reset(remove);
      rows += sqlite3_changes(db);
    }
    return rows;
  });
  sqlite3_finalize(insert);
  sqlite3_finalize(update);
  sqlite3_finalize(remove);
  sqlite3_finalize(lookup);
  sqlite3_finalize(scan);
  sqlite3_close(db);
}

// Exit code 2 marks a wrong command line, as against 1 for a run that failed or saw the wrong
// number of rows.
[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: bench_sql [--rows=N] [--lookups=N] [--txn-rows=N] [--runs=N] [--clock=wall|cpu]\n"
               "                 [--only=engine|sqlite] [--join-tenants=N] [--portfolio-tenants=N]\n"
               "                 [--portfolio-repetitions=N] [--portfolio-queries=a,b] [--portfolio-only]\n");
  std::exit(2);
}

}  // namespace

// Reads the options, runs both sides as often as asked, checks each phase's count before using its
// time, prints the table and hands over to the portfolio. The options go first because
// TransactionRows, JoinTenants and CpuClock are globals that the measuring code reads directly.
int main(int argc, char** argv) {
  int32_t rows = 100000;
  int runs = 1;
  int32_t lookups = 2000;
  int only = -1;  // both sides
  tvbench::TPortfolioOptions portfolio;
  // Read before the arguments, so that --portfolio-tenants overrides the variable.
  if (const char* tenants = std::getenv("TV_BENCH_PORTFOLIO_TENANTS")) portfolio.Tenants = std::atoi(tenants);
  bool portfolioOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) == 0) {
      // The offset is the length of the option's text, 7 for "--rows=", and must change with it.
      // atoi gives 0 for text that isn't a number, which the test below turns into the usage
      // message.
      rows = std::atoi(arg.c_str() + 7);
      if (rows < 1) Usage();
    } else if (arg.rfind("--lookups=", 0) == 0) {
      lookups = std::atoi(arg.c_str() + 10);
      if (lookups < 1) Usage();
    } else if (arg.rfind("--txn-rows=", 0) == 0) {
      TransactionRows = std::atoi(arg.c_str() + 11);
      if (TransactionRows < 1) Usage();
    } else if (arg.rfind("--join-tenants=", 0) == 0) {
      JoinTenants = std::atoi(arg.c_str() + 15);
      if (JoinTenants < 1) Usage();
    } else if (arg.rfind("--portfolio-tenants=", 0) == 0) {
      portfolio.Tenants = std::atoi(arg.c_str() + 20);
      // Unlike the other counts, 0 is accepted here: it leaves the portfolio out.
      if (portfolio.Tenants < 0) Usage();
    } else if (arg.rfind("--portfolio-repetitions=", 0) == 0) {
      portfolio.Repetitions = std::atoi(arg.c_str() + 24);
      if (portfolio.Repetitions < 1) Usage();
    } else if (arg.rfind("--portfolio-queries=", 0) == 0) {
      portfolio.Queries = arg.substr(20);
    } else if (arg == "--portfolio-only") {
      portfolioOnly = true;
    } else if (arg.rfind("--runs=", 0) == 0) {
      runs = std::atoi(arg.c_str() + 7);
      if (runs < 1) Usage();
    } else if (arg == "--clock=cpu" || arg == "--clock=wall") {
      CpuClock = arg == "--clock=cpu";
    } else if (arg == "--only=engine" || arg == "--only=sqlite") {
      // The numbers match the side index in the run loop: 0 for the engine, 1 for SQLite.
      only = arg == "--only=engine" ? 0 : 1;
    } else if (arg.rfind("--", 0) == 0) {
      // Options meant for the other benchmark programs that scripts/bench runs are let through.
    } else {
      Usage();
    }
  }
  // Copied after the loop, so the order of the options on the command line makes no difference.
  portfolio.Runs = runs;
  portfolio.TransactionRows = TransactionRows;
  portfolio.CpuClock = CpuClock;
  portfolio.Only = only;
  // Returns before the workload is built; with 0 tenants there is nothing to run and the program
  // succeeds.
  if (portfolioOnly) return portfolio.Tenants > 0 ? tvbench::RunPortfolio(portfolio) : 0;
  const TWorkload work(rows, lookups);
  // In the order of TPhase. The size of Lookups is used and not the option, since the workload
  // caps it at the row count. By default: 100000, 2000, 100000, 2000, 2000, 5000, 250.
  const int64_t expected[PhaseCount] = {rows,
                                        int64_t(work.Lookups.size()),
                                        rows,
                                        int64_t(work.Lookups.size()),
                                        int64_t(work.Lookups.size()),
                                        ExpectedInSubSelectRows(rows),
                                        int64_t(JoinExecutions) * JoinProperties()};
  TResult best[2];
  for (int run = 0; run < runs; ++run) {
    // New for each run, so a count left from an earlier run can't satisfy the check.
    TResult results[2];
    for (int side = 0; side < 2; ++side) {
      if (only >= 0 && side != only) continue;
      tvbench::TTempFolder folder("tv_bench_sql_");
      try {
        if (side == 0) {
          RunEngine(work, folder.Path(), results[side]);
          RunJoinEngine(folder.Path(), results[side]);
        } else {
          RunSQLite(work, folder.Path(), results[side]);
          RunJoinSQLite(folder.Path(), results[side]);
        }
      } catch (const std::exception& e) {
        std::printf("%s: %s\n", side == 0 ? "engine" : "sqlite", e.what());
        return 1;
      }
      for (int p = 0; p < PhaseCount; ++p) {
        if (results[side].Count[p] != expected[p]) {
          std::printf("%s, %s: %lld rows, not %lld\n", side == 0 ? "engine" : "sqlite", PhaseNames[p],
                      static_cast<long long>(results[side].Count[p]), static_cast<long long>(expected[p]));
          return 1;
        }
        // The first run is taken as it is, because best starts at zero and a minimum with zero
        // would stay zero. The minimum is per phase, so the figures of one table may come from
        // different runs.
        best[side].Ms[p] = run == 0 ? results[side].Ms[p] : std::min(best[side].Ms[p], results[side].Ms[p]);
      }
    }
  }
  std::printf(
      "SQL statements against SQLite %s, %d rows, %zu lookups, transactions of %d rows, %s of %d run%s%s\n",
      sqlite3_libversion(), rows, work.Lookups.size(), TransactionRows, runs > 1 ? "minimum" : "figures",
      runs, runs > 1 ? "s" : "", CpuClock ? ", CPU time" : "");
  std::printf("join 3: %d tenants, %d properties, %d income rows, %d executions\n", JoinTenants,
              JoinProperties(), JoinTenants * 24, JoinExecutions);
  // Per-row figures: per row inserted or read, per statement for the lookups, updates and deletes,
  // per grouped row for the join.
  std::printf("%-11s %11s %11s %7s %9s %9s\n", "phase", "engine ms", "sqlite ms", "ratio", "engine us",
              "sqlite us");
  for (int p = 0; p < PhaseCount; ++p) {
    const double a = best[0].Ms[p], b = best[1].Ms[p];
    char ratio[16] = "-";
    // Engine time over SQLite time: 12 ms against 4 ms gives 3.00, and above 1 the engine is the
    // slower. The dash stays when one side was left out, or when SQLite's time is under 0.1 ms,
    // too small to divide by meaningfully.
    if (only < 0 && b >= 0.1) std::snprintf(ratio, sizeof ratio, "%.2f", a / b);
    // Milliseconds times 1000 over the expected count gives microseconds per row: 250 ms for
    // 100,000 inserts is 2.50. The measured counts were checked to equal the expected ones, so
    // either would do as the divisor.
    std::printf("%-11s %11.1f %11.1f %7s %9.2f %9.2f\n", PhaseNames[p], a, b, ratio,
                a * 1000 / double(expected[p]), b * 1000 / double(expected[p]));
  }
  return portfolio.Tenants > 0 ? tvbench::RunPortfolio(portfolio) : 0;
}
