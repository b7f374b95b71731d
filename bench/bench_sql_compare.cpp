// Grouping, DISTINCT and set operations of the engine against SQLite on the same rows: both get
// the same generated tables (NULLs in every column that may hold one), run the same statements
// where the two dialects agree, and must give the same rows (as ordered lists where the statement
// orders them, else as sorted lists; floats within 1e-9 relative). Prints each difference and
// "N passed, N failed"; exits non-zero on any difference.
//
// usage: bench_sql_compare [--rows=N] [--seed=N]

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sql/script_runner.h"

namespace {

using namespace deziva;
using Rows = std::vector<std::vector<std::string>>;

// One statement handed word for word to both sides. Ordered decides in main whether the two
// results are compared as they came or sorted first, so it may be true only where the ORDER BY
// leaves no ties that the engines could break differently.
struct TCompareCase {
  const char* Sql;
  bool Ordered;  // the statement's ORDER BY fixes the order of the rows
};

// Statements both dialects read alike. AVG only over floats (the engine truncates over
// integers), no STDDEV or RUNSUM (SQLite has neither), strings compared in byte order.
const TCompareCase Cases[] = {
    {"SELECT Town, COUNT(*), COUNT(Rent), SUM(Rent), MIN(Rent), MAX(Rent) FROM L GROUP BY Town", false},
    {"SELECT Town, Band, COUNT(*), SUM(Fee), AVG(Fee) FROM L GROUP BY Town, Band", false},
    {"SELECT Band, MIN(Town), MAX(Town) FROM L GROUP BY Band", false},
    {"SELECT COUNT(*), COUNT(Band), SUM(Rent), MIN(Fee), MAX(Fee), AVG(Fee) FROM L", false},
    {"SELECT COUNT(*), SUM(Rent), MIN(Rent), AVG(Fee) FROM L WHERE Rent > 100000", false},
    {"SELECT Town, SUM(Rent) AS Total FROM L GROUP BY Town HAVING SUM(Rent) > 20000 ORDER BY Total DESC",
     true},
    {"SELECT Band, COUNT(*) FROM L GROUP BY Band HAVING COUNT(*) >= 10 ORDER BY 2, 1", true},
    {"SELECT Town, SUM(Rent) * 2 + COUNT(*) FROM L GROUP BY Town", false},
    {"SELECT Town, MAX(Fee) - MIN(Fee) FROM L GROUP BY Town", false},
    {"SELECT COUNT(*) FROM L GROUP BY Band", false},
    {"SELECT MIN(Id), MAX(Id), COUNT(*) FROM L WHERE Id > 20", false},
    {"SELECT DISTINCT Town FROM L", false},
    {"SELECT DISTINCT Town, Band FROM L ORDER BY Town, Band", true},
    {"SELECT DISTINCT Band FROM L ORDER BY Band DESC", true},
    {"SELECT L.Town, COUNT(*), SUM(M.Amount) FROM L, M WHERE L.Id = M.Lid GROUP BY L.Town", false},
    {"SELECT Band FROM L UNION SELECT Band FROM M", false},
    {"SELECT Band FROM L UNION ALL SELECT Band FROM M", false},
    {"SELECT Band FROM L INTERSECT SELECT Band FROM M", false},
    {"SELECT Band FROM L EXCEPT SELECT Band FROM M", false},
    {"SELECT Band FROM M EXCEPT SELECT Band FROM L", false},
    {"SELECT Town, Band FROM L UNION SELECT Town, Band FROM M ORDER BY 1, 2", true},
    {"SELECT Town, Band FROM L INTERSECT SELECT Town, Band FROM M", false},
    {"SELECT Band FROM L UNION SELECT Band FROM M EXCEPT SELECT Band FROM L WHERE Rent > 2000", false},
    {"SELECT Band FROM L INTERSECT SELECT Band FROM M INTERSECT SELECT Band FROM L WHERE Town = 'Bath'",
     false},
    {"SELECT Band FROM L EXCEPT SELECT Band FROM M UNION ALL SELECT Band FROM M WHERE Band > 5", false},
    {"SELECT Town, COUNT(*) FROM L GROUP BY Town UNION SELECT Town, COUNT(*) FROM M GROUP BY Town", false},
    {"SELECT Town, AVG(Fee) FROM L GROUP BY Town UNION SELECT Town, AVG(Fee) FROM L GROUP BY Town", false},
    {"SELECT Band, SUM(Rent), COUNT(*) FROM L GROUP BY Band HAVING COUNT(*) > 30 EXCEPT SELECT Band, "
     "SUM(Rent), COUNT(*) FROM L WHERE Band > 4 GROUP BY Band",
     false},
    // The shapes the program's data layer uses: the latest row of each group through an IN
    // sub-select, sub-selects of distinct or merged rows, a HAVING over a COALESCE of a sum, and a
    // constant beside aggregates over no rows.
    {"SELECT Id, Town FROM L WHERE Id IN (SELECT MAX(Id) FROM L GROUP BY Town)", false},
    {"SELECT Id FROM M WHERE Lid IN (SELECT MIN(Id) FROM L GROUP BY Band)", false},
    {"SELECT Id FROM L WHERE Id IN (SELECT DISTINCT Lid FROM M)", false},
    {"SELECT Id FROM L WHERE Id IN (SELECT Lid FROM M WHERE Band > 6 UNION SELECT Lid FROM M WHERE Amount < "
     "50)",
     false},
    {"SELECT Town, SUM(Rent), SUM(Fee) FROM L GROUP BY Town HAVING SUM(Rent) > COALESCE(SUM(Fee), 0)", false},
    {"SELECT -1, COUNT(*), SUM(Rent) FROM L WHERE Band = 99", false},
};

// FixtureStatements picks from this list with random() % 5, so that modulus has to change along
// with the number of entries.
const char* const Towns[] = {"Bath", "Leeds", "York", "Hull", "Ely"};

// The statements that fill both databases.
std::vector<std::string> FixtureStatements(int rows, unsigned seed) {
  std::mt19937 random(seed);
  // The value is built before this runs, so a row uses up the same number of draws whether or not
  // its values turn into NULL. With nullPercent 10, draws ending in 00 to 09 give NULL and 10 to
  // 99 keep the value.
  auto maybe = [&](const std::string& value, int nullPercent) {
    return int(random() % 100) < nullPercent ? std::string("NULL") : value;
  };
  std::vector<std::string> sql = {
      "CREATE TABLE L (Id INTEGER, Town VARCHAR(10), Band INTEGER, Rent INTEGER, Fee FLOAT)",
      "CREATE TABLE M (Id INTEGER, Lid INTEGER, Town VARCHAR(10), Band INTEGER, Amount INTEGER)"};
  for (int i = 1; i <= rows; ++i) {
    // Id runs from 1 to rows and is not passed through maybe, so it holds no NULL and no
    // duplicate. Towns get their quotes before maybe sees them, which leaves NULL as a bare
    // keyword. Fee ends in .25, a fraction that binary floats hold exactly, so sums of fees do not
    // depend on the order in which rows are added.
    sql.push_back("INSERT INTO L VALUES (" + std::to_string(i) + ", " +
                  maybe("'" + std::string(Towns[random() % 5]) + "'", 5) + ", " +
                  maybe(std::to_string(random() % 8), 10) + ", " +
                  maybe(std::to_string(random() % 3000), 10) + ", " +
                  maybe(std::to_string(int(random() % 2000)) + ".25", 10) + ")");
  }
  // Lid is drawn from 1 to rows, so unless NULL it matches a row of L. Band here spans 3 to 10
  // against 0 to 7 in L: 3 to 7 can occur in both tables, 0 to 2 only in L and 8 to 10 only in M,
  // which gives INTERSECT and EXCEPT in both directions something to find.
  for (int i = 1; i <= rows / 2; ++i) {
    sql.push_back("INSERT INTO M VALUES (" + std::to_string(i) + ", " +
                  maybe(std::to_string(1 + random() % unsigned(rows)), 5) + ", " +
                  maybe("'" + std::string(Towns[random() % 5]) + "'", 5) + ", " +
                  maybe(std::to_string(3 + random() % 8), 10) + ", " +
                  maybe(std::to_string(random() % 500), 10) + ")");
  }
  return sql;
}

Rows EngineRows(TDataDirectory& database, const std::string& sql) {
  TQueryStatement statement(database);
  statement.Prepare(sql);
  statement.Execute();
  Rows rows;
  // The values are copied out as text while the statement is still alive, so the returned rows do
  // not depend on it.
  TQueryResult& result = *statement.Result();
  for (bool found = result.First(); found; found = result.Next()) {
    std::vector<std::string> row;
    for (size_t c = 0; c < result.ColumnCount(); ++c) row.push_back(tvscript::FormatValue(result, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows SqliteRows(sqlite3* db, const std::string& sql) {
  // Stays null if the prepare fails, so the throw below leaves no statement to finalize.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  Rows rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      // SQLite types each value rather than each column, so the type is asked again for every row;
      // the same column may give NULL in one row and an integer in the next.
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
          row.emplace_back("NULL");
          break;
        case SQLITE_INTEGER:
          row.push_back(std::to_string(sqlite3_column_int64(statement, c)));
          break;
        case SQLITE_FLOAT: {
          std::ostringstream text;
          // 17 significant digits are enough to read the same double back from the text, so
          // printing adds no difference of its own.
          text.precision(17);
          text << sqlite3_column_double(statement, c);
          row.push_back(text.str());
          break;
        }
        default:
          // The text belongs to SQLite and may go at the next step; emplace_back copies it into a
          // string of its own.
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(statement);
  return rows;
}

// Rows are matched by position, so the caller must have put both lists into a comparable order. A
// pair of values passes if either SameValue accepts it or the texts are identical.
bool SameRows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (size_t c = 0; c < a[r].size(); ++c)
      if (!tvscript::SameValue('R', a[r][c], b[r][c]) && a[r][c] != b[r][c]) return false;
  }
  return true;
}

// Whole numbers print alike on both sides ("12" for a float 12.0 too).
void Normalize(Rows& rows) {
  for (auto& row : rows)
    for (std::string& value : row) {
      char* end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      // The whole text must be a number without a fraction: "12.0" becomes "12", while "12.25",
      // "Leeds" and "NULL" stay as they are.
      if (end != value.c_str() && *end == '\0' && number == double(int64_t(number)))
        value = std::to_string(int64_t(number));
    }
}

std::string Text(const Rows& rows) {
  std::string text;
  for (const auto& row : rows) {
    text += "  ";
    for (size_t c = 0; c < row.size(); ++c) text += (c ? "\t" : "") + row[c];
    text += "\n";
  }
  // Each row adds at least its indent and line break, so the text is empty only when there are no
  // rows.
  return text.empty() ? "  (no rows)\n" : text;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 400;
  unsigned seed = 20261215;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Text that is not a number reads as 0 and is raised to 2, the smallest count for which M,
    // with rows / 2 rows, is not empty.
    if (arg.rfind("--rows=", 0) == 0) rows = std::max(2, std::atoi(arg.c_str() + 7));
    if (arg.rfind("--seed=", 0) == 0) seed = unsigned(std::strtoul(arg.c_str() + 7, nullptr, 10));
  }
  std::string folder = (std::filesystem::temp_directory_path() / "sqlcompareXXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so from here on folder holds the real path.
  if (mkdtemp(folder.data()) == nullptr) {
    std::cerr << "no temporary folder\n";
    return 2;
  }
  int passed = 0;
  int failed = 0;
  try {
    sqlite3* lite = nullptr;
    if (sqlite3_open(":memory:", &lite) != SQLITE_OK) throw std::runtime_error("SQLite does not open");
    // Declared inside the try block so that it is destroyed before remove_all deletes the folder
    // beneath it.
    tvscript::TScriptDatabase engine(folder);
    TDataDirectory& database = engine.Connection("main");
    // A statement that fails on either side throws to the outer catch and ends the run, since
    // results over unequal tables would mean nothing.
    for (const std::string& sql : FixtureStatements(rows, seed)) {
      TQueryStatement statement(database);
      statement.Prepare(sql);
      statement.Execute();
      char* error = nullptr;
      if (sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is SQLite's memory, so it is copied before being freed.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + message);
      }
    }
    for (const TCompareCase& c : Cases) {
      Rows ours;
      Rows theirs;
      // A statement that fails to run counts as one failure and the remaining cases still go
      // ahead.
      try {
        ours = EngineRows(database, c.Sql);
        theirs = SqliteRows(lite, c.Sql);
      } catch (const std::exception& e) {
        ++failed;
        std::cout << c.Sql << "\n  failed to run: " << e.what() << "\n";
        continue;
      }
      // This has to come before the sort, which compares text: "12.0" and "12" could otherwise
      // land in different places and pair up wrongly.
      Normalize(ours);
      Normalize(theirs);
      // Ordered results are left as they came, so a wrong order shows up as a difference.
      if (!c.Ordered) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
      }
      if (SameRows(ours, theirs)) {
        ++passed;
        continue;
      }
      ++failed;
      std::cout << c.Sql << "\n engine:\n" << Text(ours) << " SQLite:\n" << Text(theirs);
    }
    sqlite3_close(lite);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    // Makes the exit status non-zero even if no case was reached.
    failed++;
  }
  // With an error code passed in, a folder that cannot be removed neither throws nor changes the
  // result.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
