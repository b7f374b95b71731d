// A join step whose table has no index on its join column reads the records of each value from a
// map of that table built once per execution, within the statement's result-memory bound. The rows
// and their order are those of the walk of the whole table. Past the bound, integer and date keys
// find their records through a temporary index built once per execution, other keys walk the
// table: each query runs with room to spare, with no room at all, with a bound crossed while the
// map is being built and with one that holds the keys but not the records, and all must give the
// same rows in the same order (and leave no table behind).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "tests/sql/bounded_database.h"

namespace deziva {
namespace {

using Strings = std::vector<std::string>;

// Less than the inner table's keys take: the map gives up part way through its build.
constexpr int64_t CrossedBound = int64_t{64} << 10;
// Holds the inner table's keys but not its records beside them: the map goes on with their places.
constexpr int64_t PlacesBound = int64_t{256} << 10;
constexpr int InnerRows = 3000;

// Inner table "b" without any index, keys repeating, some NULL; text keys in two cases.
class TKeyMapDatabase : public tvtest::TBoundedDatabase {
 public:
  explicit TKeyMapDatabase(int64_t bound) : TBoundedDatabase(bound) {
    Run("CREATE TABLE a (Id INTEGER, K INTEGER, T VARCHAR(10), D DATE, PRIMARY KEY (Id))");
    Run("CREATE TABLE b (Id INTEGER, K INTEGER, T VARCHAR(10), D DATE, F FLOAT, Pad VARCHAR(40))");
    Run("CREATE TABLE e (Id INTEGER, K INTEGER)");
    TQueryStatement begin(Db.Database()), commit(Db.Database()), a(Db.Database()), b(Db.Database());
    begin.Prepare("START TRANSACTION");
    commit.Prepare("COMMIT");
    a.Prepare("INSERT INTO a VALUES (?, ?, ?, ?)");
    b.Prepare("INSERT INTO b VALUES (?, ?, ?, ?, ?, 'padding')");
    const char* texts[] = {"abc", "ABC", "Abc", "x", ""};
    begin.Execute();
    for (int id = 1; id <= 40; ++id) {
      const TParamValue values[] = {TParamValue::Integer(id),
                                    id % 9 == 0 ? TParamValue::Null() : TParamValue::Integer(id % 13),
                                    id % 11 == 0 ? TParamValue::Null() : TParamValue::String(texts[id % 5]),
                                    TParamValue::String("2024-01-" + std::to_string(10 + id % 7))};
      a.Execute(values);
    }
    // Rows inserted in an order their keys do not follow, so that the walk's order shows.
    for (int n = 0; n < InnerRows; ++n) {
      const int id = (n * 7919) % InnerRows;
      const TParamValue values[] = {TParamValue::Integer(id),
                                    id % 17 == 0 ? TParamValue::Null() : TParamValue::Integer(id % 29),
                                    id % 19 == 0 ? TParamValue::Null() : TParamValue::String(texts[id % 5]),
                                    TParamValue::String("2024-01-" + std::to_string(10 + id % 11)),
                                    TParamValue::Float((id % 29) * 1.0)};
      b.Execute(values);
    }
    commit.Execute();
  }
};

TEST(JoinKeyMapTest, RowsAndOrderAreThoseOfTheWalkOfTheWholeTable) {
  const std::vector<std::string> queries = {
      // Integer keys: duplicates, NULL on both sides (NULL = NULL holds), the inner table's order.
      "SELECT a.Id, b.Id FROM a JOIN b ON a.K = b.K",
      "SELECT a.Id, b.Id FROM a JOIN b ON b.K = a.K NOJOINOPTIMIZE",
      "SELECT a.Id, b.Id, b.K FROM a, b WHERE a.K = b.K AND b.Id < 600 NOJOINOPTIMIZE",
      // A value computed from the earlier table; a float column against an integer.
      "SELECT a.Id, b.Id FROM a JOIN b ON b.K = a.K + 1 NOJOINOPTIMIZE",
      "SELECT a.Id, b.Id FROM a JOIN b ON b.F = a.K NOJOINOPTIMIZE",
      // Text keys, compared as the engine compares them, and dates.
      "SELECT a.Id, b.Id, b.T FROM a JOIN b ON a.T = b.T WHERE b.Id < 300 NOJOINOPTIMIZE",
      "SELECT a.Id, b.Id FROM a JOIN b ON UPPER(a.T) = UPPER(b.T) WHERE b.Id < 200 NOJOINOPTIMIZE",
      "SELECT a.Id, b.Id FROM a JOIN b ON a.D = b.D WHERE a.Id < 5 NOJOINOPTIMIZE",
      // Two columns; the second is checked on each record of the first's value.
      "SELECT a.Id, b.Id FROM a JOIN b ON a.K = b.K AND a.T = b.T NOJOINOPTIMIZE",
      // LEFT OUTER: a row with NULLs where no record has the value.
      "SELECT a.Id, b.Id FROM a LEFT OUTER JOIN b ON a.K = b.K AND b.Id < 100 NOJOINOPTIMIZE",
      // An empty inner table, inner and outer.
      "SELECT a.Id, e.Id FROM a JOIN e ON a.K = e.K NOJOINOPTIMIZE",
      "SELECT a.Id, e.Id FROM a LEFT OUTER JOIN e ON a.K = e.K NOJOINOPTIMIZE",
      // Grouped and ordered: ties keep the order in which the rows came.
      "SELECT a.K, COUNT(*), SUM(b.Id) FROM a JOIN b ON a.K = b.K GROUP BY a.K NOJOINOPTIMIZE",
      "SELECT a.Id, b.Id, b.D FROM a JOIN b ON a.K = b.K WHERE a.Id < 8 ORDER BY b.D NOJOINOPTIMIZE",
      // A third table joined to the mapped one.
      "SELECT a.Id, b.Id, c.Id FROM a JOIN b ON a.K = b.K JOIN b c ON c.Id = b.Id WHERE a.Id < 4 "
      "NOJOINOPTIMIZE",
  };
  const std::vector<Strings> expected =
      tvtest::RowsAtEveryBound<TKeyMapDatabase>(queries, {CrossedBound, PlacesBound});
  EXPECT_FALSE(expected[0].empty());
  EXPECT_TRUE(expected[10].empty());
  EXPECT_EQ(expected[11].size(), 40u);
}

// The map's memory is its own statement's: results that other statements hold open, however much
// of the engine's budget they take, leave a join the same rows as with nothing open, and give the
// budget back as before.
TEST(JoinKeyMapTest, OpenResultsElsewhereLeaveTheJoinItsRows) {
  const std::vector<std::string> joins = {
      "SELECT a.Id, b.Id FROM a JOIN b ON a.K = b.K NOJOINOPTIMIZE",
      "SELECT a.Id, b.Id, b.T FROM a LEFT OUTER JOIN b ON a.T = b.T AND b.Id < 300 NOJOINOPTIMIZE",
      "SELECT a.K, COUNT(*), SUM(b.Id) FROM a JOIN b ON a.K = b.K GROUP BY a.K NOJOINOPTIMIZE",
  };
  std::vector<Strings> expected;
  {
    TKeyMapDatabase roomy(tvtest::TBoundedDatabase::NoBound);
    for (const std::string& sql : joins) expected.push_back(roomy.Rows(sql));
  }
  // The open results take all of a 1 MiB budget, part of it, or none.
  for (const char* open :
       {"SELECT b.*, b.Pad || b.Pad AS Wide FROM b", "SELECT * FROM b WHERE Id < 400", ""}) {
    TKeyMapDatabase db(int64_t{1} << 20);
    TQueryStatement view(db.Db.Database()), second(db.Db.Database());
    if (*open != 0) {
      view.Prepare(open);
      view.Execute();
      second.Prepare(open);
      second.Execute();
    }
    const int64_t held = db.Db.Engine().ResultMemoryInUse();
    for (size_t q = 0; q < joins.size(); ++q) {
      TQueryStatement join(db.Db.Database());
      join.Prepare(joins[q]);
      join.Execute();
      EXPECT_EQ(tvtest::ResultRows(*join.Result()), expected[q]) << joins[q] << " beside " << open;
    }
    EXPECT_EQ(db.Db.Engine().ResultMemoryInUse(), held) << open;
  }
}

}  // namespace
}  // namespace deziva
