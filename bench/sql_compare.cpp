// sql_compare: joins and sub-selects over the same fixture rows in the engine and in SQLite.
// Where the two dialects agree the statement text is the same; where they differ the SQLite text
// states the engine's rule (NULL = NULL holds, so "=" becomes "IS"; IN over a sub-select finds
// NULL, so it becomes EXISTS with "IS"; an unqualified name carried by two tables binds to the
// first). Rows are compared as sorted lists. Prints each mismatch and one closing line
// "N passed, M failed"; exits 1 when a statement differs.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"

namespace {

using namespace deziva;
using Int = std::optional<int>;
using Rows = std::vector<std::string>;

// One fixture table that both loaders read, so the two engines start from the same rows. Values
// are matched to Columns by position, so each row needs exactly as many entries as there are
// columns; an empty Int stands for NULL.
struct TTable {
  std::string Name;
  std::vector<std::string> Columns;  // integer columns
  std::vector<std::vector<Int>> Rows;
};

// The fixed seed makes every run build the same rows. Braced lists are evaluated left to right, so
// the order of the draws is fixed too; adding or removing one next() call changes all values drawn
// after it.
std::vector<TTable> Fixture() {
  uint32_t seed = 20261215;
  auto next = [&](int n) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined. The shift drops the low 8
    // bits, which repeat quickly in such a generator, and the remainder gives 0 to n-1, so n must
    // be above zero.
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  std::vector<TTable> tables(3);
  tables[0] = {"a", {"Id", "X", "K"}, {}};
  // Ids 7, 14 up to 56 get a NULL X, eight rows in all; the others get 0 to 9. A NULL row skips
  // one draw.
  for (int id = 1; id <= 60; ++id)
    tables[0].Rows.push_back({id, id % 7 == 0 ? Int() : Int(next(10)), next(4)});
  tables[1] = {"b", {"Id", "Aid", "Z", "K"}, {}};
  // Aid runs from 1 to 70 while table a ends at Id 60, so it can name a parent that does not
  // exist, and every ninth row has none at all. The outer joins need such rows to have something
  // unmatched to show.
  for (int id = 1; id <= 90; ++id)
    tables[1].Rows.push_back(
        {id, id % 9 == 0 ? Int() : Int(1 + next(70)), id % 11 == 0 ? Int() : Int(next(8)), next(4)});
  tables[2] = {"c", {"Id", "Bid", "W"}, {}};
  // Bid may reach 100 although b ends at Id 90, and row 12 has a NULL Bid, so the LEFT JOIN chain
  // starting from c has at least one row without a partner.
  for (int id = 1; id <= 12; ++id)
    tables[2].Rows.push_back({id, id == 12 ? Int() : Int(1 + next(100)), next(5)});
  return tables;
}

struct TCase {
  const char* Engine;
  const char* Sqlite;  // nullptr: the same text
};

// Both texts of a case must select the same integer columns in the same order and give at least
// one row. The engine text must also accept a keyword added at its end. Since rows are sorted
// before comparison, an ORDER BY is run but its order is not checked.
const TCase Cases[] = {
    // The dialects agree.
    {"SELECT a.Id, b.Id FROM a, b WHERE a.Id = b.Aid", nullptr},
    {"SELECT a.Id, b.Id FROM a JOIN b ON a.Id = b.Aid AND b.Z = 5", nullptr},
    {"SELECT a.Id, b.Id FROM a INNER JOIN b ON a.X < b.Z WHERE a.Id < 20", nullptr},
    {"SELECT a.Id, b.Id, b.Z FROM a LEFT OUTER JOIN b ON a.Id = b.Aid", nullptr},
    {"SELECT a.Id, b.Id FROM a LEFT JOIN b ON a.Id = b.Aid AND b.Z = 5", nullptr},
    {"SELECT a.Id, b.Id FROM a LEFT OUTER JOIN b ON a.Id = b.Aid WHERE b.Z = 5", nullptr},
    {"SELECT a.Id, b.Id FROM a RIGHT OUTER JOIN b ON a.Id = b.Aid", nullptr},
    {"SELECT a.Id, b.Id, c.Id FROM a JOIN b ON a.Id = b.Aid JOIN c ON b.Id = c.Bid WHERE c.W > 1", nullptr},
    {"SELECT c.Id, b.Id, a.Id FROM c LEFT JOIN b ON c.Bid = b.Id LEFT JOIN a ON b.Aid = a.Id", nullptr},
    {"SELECT a.Id, c.Id FROM a, c WHERE a.X = 3 AND c.W = 2", nullptr},
    {"SELECT a.Id, c.Id FROM a, c WHERE a.X = 3 OR c.W = 2", nullptr},
    {"SELECT Id FROM a WHERE Id IN (SELECT Aid FROM b WHERE Z > 4)", nullptr},
    {"SELECT a.Id, b.Id FROM a, b WHERE a.Id = b.Aid AND b.Z = 2 ORDER BY a.Id", nullptr},
    // The engine's rules, stated for SQLite.
    {"SELECT a.Id, b.Id FROM a, b WHERE a.X = b.Z", "SELECT a.Id, b.Id FROM a, b WHERE a.X IS b.Z"},
    {"SELECT a.Id, b.Id FROM a, b WHERE a.X = b.Z + 1", "SELECT a.Id, b.Id FROM a, b WHERE a.X IS b.Z + 1"},
    {"SELECT Id FROM a WHERE X IN (SELECT Z FROM b WHERE Aid > 40)",
     "SELECT Id FROM a WHERE EXISTS (SELECT 1 FROM b WHERE Aid > 40 AND b.Z IS a.X)"},
    {"SELECT Id FROM a WHERE X NOT IN (SELECT Z FROM b WHERE Aid > 40)",
     "SELECT Id FROM a WHERE NOT EXISTS (SELECT 1 FROM b WHERE Aid > 40 AND b.Z IS a.X)"},
    {"SELECT K, b.Id FROM a, b WHERE a.Id = b.Aid AND b.Z = 1",
     "SELECT a.K, b.Id FROM a, b WHERE a.Id = b.Aid AND b.Z = 1"},
    {"SELECT a.Id, b.Id FROM a JOIN b ON a.X = b.Z WHERE b.Z IN (SELECT W FROM c)",
     "SELECT a.Id, b.Id FROM a JOIN b ON a.X IS b.Z WHERE EXISTS (SELECT 1 FROM c WHERE c.W IS b.Z)"},
};

// The message comes from the connection's latest error, so call this before another call on the
// same connection can replace it.
void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

Rows SqliteRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
  Rows rows;
  int rc = 0;
  // The loop ends on SQLITE_DONE as well as on an error; rc keeps which one it was for the check
  // below.
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      if (c) row += "|";
      // The type is asked first because sqlite3_column_int returns 0 for NULL, which would look
      // like a real zero.
      row += sqlite3_column_type(statement, c) == SQLITE_NULL
                 ? "NULL"
                 : std::to_string(sqlite3_column_int(statement, c));
    }
    rows.push_back(row);
  }
  // Finalizing before the check releases the statement even when stepping failed and the check
  // throws.
  sqlite3_finalize(statement);
  Check(rc, db, SQLITE_DONE);
  // The sort is by text, so "10|2" comes before "9|1"; that is harmless because both sides sort
  // the same format. Duplicates stay, so a row returned too often shows up as a difference.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Builds rows in the same format as SqliteRows, "|" between columns and "NULL" for nulls; a change
// to one must be made in the other.
Rows EngineRows(TDataDirectory& database, const std::string& sql) {
  TQueryStatement statement(database);
  statement.Prepare(sql);
  statement.Execute();
  TQueryResult& result = *statement.Result();
  Rows rows;
  for (bool found = result.First(); found; found = result.Next()) {
    std::string row;
    for (size_t c = 0; c < result.ColumnCount(); ++c) {
      if (c) row += "|";
      const TExpToken& value = result.Value(c);
      int32_t n = 0;
      // Reads the value as a 4-byte integer, so a case may only select columns of that type. A
      // NULL value is never read.
      if (!value.IsNull) std::memcpy(&n, value.Value(), 4);
      row += value.IsNull ? "NULL" : std::to_string(n);
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CreateEngineTable(TDataDirectory& database, const TTable& table) {
  TDataCursor creator(database);
  creator.SetTableName(table.Name);
  creator.Exclusive = true;
  TTableCreateRequest request;
  for (size_t i = 0; i < table.Columns.size(); ++i)
    request.Definition.Fields.push_back(tvbench::Field(int32_t(i + 1), table.Columns[i], ftInteger));
  // An index on the second column, so that some filters are answered by it.
  request.Definition.SecondaryCount = 1;
  request.Definition.Indexes[1].SetName("BySecond");
  // Column 2 is X in a, Aid in b and Bid in c, so the index covers join keys as well as filters.
  request.Definition.Indexes[1].SetFieldNumber(0, 2);
  creator.CreateTable(request);
  TQueryStatement insert(database);
  std::string marks;
  for (size_t i = 0; i < table.Columns.size(); ++i) marks += i ? ", ?" : "?";
  // Three columns give "?, ?, ?". The statement is prepared once and then executed with new values
  // for each row.
  insert.Prepare("INSERT INTO " + table.Name + " VALUES (" + marks + ")");
  for (const auto& row : table.Rows) {
    std::vector<TParamValue> values;
    for (const Int& v : row) values.push_back(v ? TParamValue::Integer(*v) : TParamValue::Null());
    insert.Execute(values);
  }
}

void CreateSqliteTable(sqlite3* db, const TTable& table) {
  std::string columns;
  for (size_t i = 0; i < table.Columns.size(); ++i)
    columns += (i ? ", " : "") + table.Columns[i] + " INTEGER";
  Check(sqlite3_exec(db, ("CREATE TABLE " + table.Name + " (" + columns + ")").c_str(), nullptr, nullptr,
                     nullptr),
        db);
  for (const auto& row : table.Rows) {
    std::string values;
    for (size_t i = 0; i < row.size(); ++i)
      values += (i ? ", " : "") + (row[i] ? std::to_string(*row[i]) : "NULL");
    Check(sqlite3_exec(db, ("INSERT INTO " + table.Name + " VALUES (" + values + ")").c_str(), nullptr,
                       nullptr, nullptr),
          db);
  }
}

// Shortens a row list for the mismatch messages only: 15 rows print as the first 12, then " / ..."
// and "(15 rows)". The comparison itself uses the full lists.
std::string Join(const Rows& rows) {
  std::string text;
  for (size_t i = 0; i < rows.size() && i < 12; ++i) text += (i ? " / " : "") + rows[i];
  if (rows.size() > 12) text += " / ...";
  return "[" + text + "] (" + std::to_string(rows.size()) + " rows)";
}

}  // namespace

int main() {
  int passed = 0;
  int failed = 0;
  try {
    const std::vector<TTable> tables = Fixture();
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db);
    for (const TTable& table : tables) CreateSqliteTable(db, table);

    tvbench::TTempFolder folder("sqlcompare");
    TDataEngine engine;
    engine.LoadLocales();
    engine.Startup("");
    {
      // The registry, environment and session live in this inner block so that they are destroyed
      // before the engine is shut down.
      TEngineFileRegistry registry(engine);
      const TSessionEnvironment environment =
          SessionEnvironmentOf(engine, registry, EngineTableFiles(engine, registry));
      TDataSession session(environment);
      session.SetPrivateDir(folder.Path());
      TDataDirectory& database = session.OpenDirectory("Compare", folder.Path(), false, false, false);
      for (const TTable& table : tables) CreateEngineTable(database, table);
      for (const TCase& c : Cases) {
        // Computed once and used for both engine runs. An SQLite error here is caught by the outer
        // handler and ends the whole run.
        const Rows expected = SqliteRows(db, c.Sqlite ? c.Sqlite : c.Engine);
        if (expected.empty()) {
          // A statement the fixture gives no row for compares nothing.
          std::cout << c.Engine << ": expected rows from the fixture, got none\n";
          ++failed;
          continue;
        }
        // Each case runs as written and with the keyword added, and both must match SQLite's rows;
        // 19 cases make 38 checks.
        for (const std::string suffix : {"", " NOJOINOPTIMIZE"}) {
          const std::string sql = c.Engine + suffix;
          Rows got;
          // Caught per statement, so one that throws counts as a single failure and the remaining
          // ones still run.
          try {
            got = EngineRows(database, sql);
          } catch (const std::exception& e) {
            std::cout << sql << ": expected " << Join(expected) << ", got " << e.what() << "\n";
            ++failed;
            continue;
          }
          if (got == expected) {
            ++passed;
          } else {
            std::cout << sql << ": expected " << Join(expected) << ", got " << Join(got) << "\n";
            ++failed;
          }
        }
      }
      session.CloseAllDirectories();
    }
    engine.Shutdown();
    sqlite3_close(db);
  } catch (const std::exception& e) {
    std::cout << "sql_compare: " << e.what() << "\n";
    // A failure during setup is counted as well, so the program exits with 1 even if no case was
    // reached.
    ++failed;
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed > 0 ? 1 : 0;
}
