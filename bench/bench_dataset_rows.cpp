// A grid model over 10,000 rows reads each row through the query component's ReadRow (no scroll
// or data events, the current record kept), beside SQLite stepping the same query. The ratio
// counter is the component's time per row over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "engine/cursor/cursor.h"

namespace {

// Fills two tables with the same 10,000 rows, one through the engine's cursor and one in a SQLite
// file in the same temporary folder, and times a full pass over each. The component's passes run
// in the benchmark loop, with the filling and the query's open left outside it. SQLite's single
// pass runs after the loop and times itself. Both sides share kSelect, NameOf and the i % 977
// amounts, so a change to one fill must be made in the other too.
constexpr int kRows = 10000;
constexpr const char* kSelect = "SELECT Code, Name, Amount FROM Items ORDER BY Code";

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// 7919 shares no factor with 10,000, so codes 1 to 10,000 get distinct names in scattered order: 1
// gives "Name 7919", 2 gives 15838 % 10000, "Name 5838".
std::string NameOf(int i) {
  return "Name " + std::to_string((i * 7919) % kRows);
}

double SqliteSecondsPerPass(const std::string& folder) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/items.sqlite").c_str(), &db), db);
  // The trailing BEGIN puts all inserts into one transaction; without it each insert would commit
  // by itself.
  Check(sqlite3_exec(db,
                     "CREATE TABLE Items (Code INTEGER PRIMARY KEY, Name TEXT, Amount INTEGER);"
                     "BEGIN",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?, ?, ?)", -1, &insert, nullptr), db);
  for (int i = 1; i <= kRows; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(insert, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, as the name lives only for this round.
    sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, i % 977);
    Check(sqlite3_step(insert), db, SQLITE_DONE);
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr), db);
  const auto start = std::chrono::steady_clock::now();
  int64_t sum = 0;
  // All three columns are read, so that SQLite also delivers the values and not just the row
  // positions.
  while (sqlite3_step(select) == SQLITE_ROW)
    sum += sqlite3_column_int(select, 0) + sqlite3_column_bytes(select, 1) + sqlite3_column_int(select, 2);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(select);
  sqlite3_close(db);
  return seconds;
}

void BM_QueryReadRowOver10000Rows(benchmark::State& state) {
  tvbench::TTempFolder folder("tv_bench_rows_");
  dezivadb::TComponentLayer layer;
  dezivadb::DefaultSession()->SetPrivateDir(folder.Path());
  dezivadb::TDEZIVADatabase database(nullptr);
  database.SetDatabaseName("Bench");
  database.SetDirectory(folder.Path());
  database.Open();
  tvbench::CreateItemsTable(*database.Handle());
  {
    deziva::TDataCursor cursor(*database.Handle());
    cursor.SetTableName("Items");
    cursor.Open();
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int i = 1; i <= kRows; ++i) {
      cursor.InitRecord(record);
      const int32_t amount = i % 977;
      cursor.PutField(1, record, {reinterpret_cast<const uint8_t*>(&i), 4});
      const std::string name = NameOf(i);
      // The size counts the terminating zero, unlike the length bound on the SQLite side.
      cursor.PutField(2, record, {reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1});
      cursor.PutField(3, record, {reinterpret_cast<const uint8_t*>(&amount), 4});
      cursor.AppendRecord(record);
    }
  }
  dezivadb::TDEZIVAQuery query(nullptr);
  query.SetDatabaseName("Bench");
  query.SetSQL(kSelect);
  query.Open();

  int64_t rows = 0;
  for (auto _ : state) {
    // One iteration is a whole pass, rows numbered from 1, to match what SqliteSecondsPerPass
    // times.
    for (int row = 1; row <= kRows; ++row) {
      tvds::TVariant values = query.ReadRow(row, "Code;Name;Amount");
      benchmark::DoNotOptimize(values);
    }
    rows += kRows;
  }
  state.SetItemsProcessed(rows);
  query.Close();
  // For the ratio below, 10 iterations in 2 s against a pass of 0.05 s give 2 / (10 * 0.05) = 4.
  const double sqlite = SqliteSecondsPerPass(folder.Path());
  state.counters["sqlite_pass_s"] = sqlite;
  // Our seconds per pass over SQLite's.
  state.counters["ratio"] =
      benchmark::Counter(sqlite, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueryReadRowOver10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
