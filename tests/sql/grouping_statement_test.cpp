// Grouping, DISTINCT and set operations through the statement object, for what a script cannot
// show: an aborted grouping, the index-served aggregates that read no rows, the result column
// names and hidden columns, the plan lines, and STDDEV over values whose rounding would take the
// radicand below zero.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"

namespace deziva {
namespace {

using tvtest::TTableSpec;

// Runs SQL through TQueryStatement against a small table and compares the outcome with figures
// that follow from arithmetic on the row number. SetUp leaves t empty, so a test calls Fill or
// inserts its own rows before it queries. To read rows, a test prepares, executes, takes the
// result from the statement, steps to a row with First or Next, and copies the value's raw bytes
// into a local of the matching width. The result is reached through its statement, which therefore
// stays in scope while rows are read. The item-limit test needs no rows, since it expects Prepare
// itself to fail.
class GroupingStatementTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    // t: Id integer (index ById), Town string(10), Rent integer, Fee float.
    TTableSpec spec;
    spec.Fields = {{"Id", ftInteger}, {"Town", ftString, 10}, {"Rent", ftInteger}, {"Fee", ftFloat}};
    // Id is the one indexed column. The test of index-served aggregates relies on Rent having no
    // index, so adding one here would change what it measures.
    spec.Secondary = {{"ById", {"Id"}, true}};
    Db.CreateTable("t", spec);
    Db.Session().SetPrivateDir(Db.Path());
  }

  // Adds Ids 1 to rows with Rent ten times the Id and Fee a quarter of it. Tests derive their
  // expected values from these formulas, so a change here reaches them all. With a multiple of
  // three, each town gets the same number of rows.
  void Fill(int rows) {
    TQueryStatement insert(Db.Database());
    insert.Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
    static const char* const towns[] = {"York", "Leeds", "Bath"};
    for (int i = 1; i <= rows; ++i) {
      // The remainder picks the town: Id 1 gives Leeds, 2 gives Bath and 3 gives York, then the
      // cycle repeats.
      const TParamValue values[] = {TParamValue::Integer(i), TParamValue::String(towns[i % 3]),
                                    TParamValue::Integer(i * 10), TParamValue::Float(i / 4.0)};
      insert.Execute(values);
    }
  }

  // Copies the bytes as a double without looking at the token's type or null flag, so the caller
  // must know that the value is a float and not NULL.
  static double FloatOf(const TExpToken& value) {
    double d = 0;
    std::memcpy(&d, value.Value(), sizeof d);
    return d;
  }
};

TEST_F(GroupingStatementTest, AnAbortedGroupingStopsAndTheNextExecutionIsWhole) {
  Fill(300);
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT Town, COUNT(*), AVG(Rent) FROM t GROUP BY Town HAVING COUNT(*) > 1");
  // The flag is assigned on every report, so the walk goes on below 50 percent and is told to stop
  // from there, with part of the rows already grouped.
  statement.OnProgress = [](int32_t percent, bool& abort) { abort = percent >= 50; };
  EXPECT_FALSE(statement.Execute());
  // The same prepared statement runs again without the callback, so anything the aborted run left
  // in its groups would show in the counts below.
  statement.OnProgress = nullptr;
  ASSERT_TRUE(statement.Execute());
  TQueryResult& result = *statement.Result();
  ASSERT_EQ(result.RowCount(), 3);
  int64_t total = 0;
  for (bool found = result.First(); found; found = result.Next()) {
    int32_t count = 0;
    std::memcpy(&count, result.Value(1).Value(), sizeof count);
    total += count;
  }
  // Each town has 100 of the 300 rows. A larger total would mean rows kept from the aborted run, a
  // smaller one rows skipped.
  EXPECT_EQ(total, 300);
}

// An index-served aggregate reads no rows, so the row loop reports no progress below 100; the
// same aggregate over a column without an index walks every row.
TEST_F(GroupingStatementTest, IndexServedAggregatesReadNoRows) {
  Fill(200);
  struct TCase {
    const char* Sql;
    bool Walks;
    const char* Value;
  } cases[] = {
      {"SELECT MIN(Id) FROM t", false, "1"},
      {"SELECT MAX(Id) FROM t", false, "200"},
      {"SELECT COUNT(*) FROM t WHERE Id > 150", false, "50"},
      {"SELECT MAX(Rent) FROM t", true, "2000"},
      {"SELECT COUNT(*) FROM t WHERE Rent > 1500", true, "50"},
  };
  for (const TCase& c : cases) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(c.Sql);
    bool partial = false;
    // One report below 100 is enough to set the flag, and it stays set. A final report of 100
    // alone leaves it false, which is how an aggregate that walks no rows is recognised.
    statement.OnProgress = [&](int32_t percent, bool&) { partial = partial || percent < 100; };
    ASSERT_TRUE(statement.Execute()) << c.Sql;
    EXPECT_EQ(partial, c.Walks) << c.Sql;
    TQueryResult& result = *statement.Result();
    ASSERT_TRUE(result.First()) << c.Sql;
    int32_t value = 0;
    std::memcpy(&value, result.Value(0).Value(), sizeof value);
    // The expected values follow from Fill(200): Rent is Id * 10, so Rent > 1500 selects the same
    // 50 rows as Id > 150, once by a walk and once through the index.
    EXPECT_EQ(std::to_string(value), c.Value) << c.Sql;
  }
}

TEST_F(GroupingStatementTest, ResultColumnsAreNamedAfterTheirAggregatesAndHelpersStayHidden) {
  Fill(6);
  TQueryStatement statement(Db.Database());
  statement.Prepare(
      "SELECT Town, COUNT(*), SUM(Rent), AVG(Fee), STDDEV(Rent), MAX(Rent) - MIN(Rent) AS Spread, "
      "SUM(Rent * 2) FROM t GROUP BY Town");
  ASSERT_TRUE(statement.Execute());
  TQueryResult& result = *statement.Result();
  // An alias replaces the generated name, and an argument that is more than a plain column is
  // named Expr. The MAX and MIN inside Spread are computed too but must not appear as columns, so
  // seven names are expected.
  const std::vector<std::string> names = {"Town",           "Count Of *", "Sum Of Rent", "Average Of Fee",
                                          "StdDev Of Rent", "Spread",     "Sum Of Expr"};
  // Asserted rather than expected, because the loop below indexes the result's columns by the
  // length of names.
  ASSERT_EQ(result.ColumnCount(), names.size());
  for (size_t c = 0; c < names.size(); ++c) EXPECT_EQ(result.ColumnName(c), names[c]);
  // Bath holds Ids 3 and 6: rents 30 and 60.
  ASSERT_TRUE(result.First());
  EXPECT_EQ(result.Text(0), "Bath");
  int32_t spread = 0;
  std::memcpy(&spread, result.Value(5).Value(), sizeof spread);
  // Two rows of one town lie three Ids apart and Rent is ten times the Id, so the spread is 3 * 10
  // = 30.
  EXPECT_EQ(spread, 30);
}

TEST_F(GroupingStatementTest, ThePlanDescribesGroupingDistinctAndMerging) {
  Fill(6);
  struct TCase {
    const char* Sql;
    std::vector<std::string> Lines;
  } cases[] = {
      {"SELECT COUNT(*) FROM t", {"Result set will consist of one grouped row"}},
      {"SELECT Town, SUM(Rent) FROM t GROUP BY Town HAVING SUM(Rent) > 10",
       {"Result set will consist of one or more grouped rows",
        "Result set will be grouped by the following column(s) using a temporary index:\r\n\r\nTown\r\n",
        "will be applied to each grouped row in the result set after the result set is \r\ngenerated",
        "Result set will be ordered by the temporary index created for the grouping"}},
      {"SELECT DISTINCT Town FROM t ORDER BY Town DESC NOCASE",
       {"Result set will consist of one or more distinct rows",
        "Duplicate result set rows will be removed using a temporary index on all of the \r\nresult set "
        "columns",
        "ordered by the following column(s) using a case-insensitive \r\ntemporary index:\r\n\r\nTown DESC\r\n"}},
      {"SELECT Id FROM t UNION ALL SELECT Rent FROM t",
       {"UNION ALL query",
        "Result set will be merged with another result set by the UNION, INTERSECT, or \r\nEXCEPT operations"}},
  };
  for (const TCase& c : cases) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(c.Sql);
    ASSERT_TRUE(statement.Execute({}, true)) << c.Sql;
    const std::string plan = statement.PlanText();
    // Each fragment may stand anywhere in the plan, and their order is not checked. The line
    // breaks inside the fragments do pin where the plan wraps its text.
    for (const std::string& line : c.Lines)
      EXPECT_NE(plan.find(line), std::string::npos) << c.Sql << "\n" << plan;
  }
}

// The row limit counts the candidate rows, duplicates and folded rows included.
TEST_F(GroupingStatementTest, GroupsBeyondThoseFoldedInMemoryFoldInTheResult) {
  // More groups than a walk folds in memory, each met twice, the second time after all others.
  TTableSpec spec;
  spec.Fields = {{"K", ftInteger}, {"V", ftInteger}};
  Db.CreateTable("g", spec);
  constexpr int32_t groups = 4200;
  TQueryStatement insert(Db.Database());
  insert.Prepare("INSERT INTO g VALUES (?, ?)");
  // Key k is written with V = k and again 4200 rows later with V = k + 4200. For k = 5 that is 5
  // and 4205, giving a sum of 4210, a count of 2 and a maximum of 4205.
  for (int32_t i = 0; i < 2 * groups; ++i) {
    const TParamValue values[] = {TParamValue::Integer(i % groups), TParamValue::Integer(i)};
    insert.Execute(values);
  }
  TQueryStatement statement(Db.Database());
  statement.Prepare("SELECT K, SUM(V), COUNT(*), MAX(V) FROM g GROUP BY K");
  // The second run repeats the prepared statement and must give the same figures, so nothing
  // folded in the first may carry over.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(statement.Execute());
    TQueryResult& result = *statement.Result();
    ASSERT_EQ(result.RowCount(), groups);
    int32_t checked = 0;
    for (bool found = result.First(); found; found = result.Next(), ++checked) {
      int32_t k = 0, count = 0, max = 0;
      double sum = 0;
      std::memcpy(&k, result.Value(0).Value(), sizeof k);
      const TExpToken& total = result.Value(1);
      // The sum is accepted as a float or as an integer, and its bytes must be read at the width
      // of the type it reports.
      if (total.DataType == ftFloat) {
        std::memcpy(&sum, total.Value(), sizeof sum);
      } else {
        int32_t whole = 0;
        std::memcpy(&whole, total.Value(), sizeof whole);
        sum = whole;
      }
      std::memcpy(&count, result.Value(2).Value(), sizeof count);
      std::memcpy(&max, result.Value(3).Value(), sizeof max);
      ASSERT_EQ(sum, 2.0 * k + groups) << k;
      ASSERT_EQ(count, 2) << k;
      ASSERT_EQ(max, k + groups) << k;
    }
    // Counts the rows the cursor really visited, which RowCount alone does not show.
    EXPECT_EQ(checked, groups);
  }
}

TEST_F(GroupingStatementTest, TheRowLimitCountsCandidateRows) {
  Fill(9);  // towns by Id: Leeds, Bath, York, Leeds, Bath, York, ...
  struct TCase {
    const char* Sql;
    int32_t Limit;
    int32_t Rows;
  } cases[] = {
      {"SELECT DISTINCT Town FROM t", 2, 2},
      {"SELECT DISTINCT Town FROM t", 5, 3},
      {"SELECT Town, COUNT(*) FROM t GROUP BY Town", 4, 3},
      {"SELECT Town, COUNT(*) FROM t GROUP BY Town", 1, 1},
  };
  for (const TCase& c : cases) {
    TQueryStatement statement(Db.Database());
    // A limit of 5 lets in Leeds, Bath, York, Leeds, Bath, which make three distinct towns. A
    // limit of 2 stops after Leeds and Bath.
    statement.MaxRowCount = c.Limit;
    statement.Prepare(c.Sql);
    ASSERT_TRUE(statement.Execute()) << c.Sql;
    EXPECT_EQ(statement.Result()->RowCount(), c.Rows) << c.Sql << " limit " << c.Limit;
  }
  TQueryStatement counted(Db.Database());
  // The limit bounds the rows that are counted, not the single row returned, so 9 rows under a
  // limit of 4 count as 4.
  counted.MaxRowCount = 4;
  counted.Prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(counted.Execute());
  ASSERT_TRUE(counted.Result()->First());
  int32_t count = 0;
  std::memcpy(&count, counted.Result()->Value(0).Value(), sizeof count);
  EXPECT_EQ(count, 4) << "the same count as a walk that stops at the limit";
}

// (Q - S * S / n) can come out just below zero for equal values that are not integral: the
// deviation is 0, never NaN.
TEST_F(GroupingStatementTest, StdDevOfEqualValuesIsZeroNotNaN) {
  const double values[] = {0.1, 1e8 + 0.3, 123456.789, -7.7};
  for (double value : values) {
    // Clears the rows of the previous value. Left in place they would mix two values, and the
    // deviation would no longer be near zero.
    TQueryStatement empty(Db.Database());
    empty.Prepare("EMPTY TABLE t");
    empty.Execute();
    TQueryStatement insert(Db.Database());
    insert.Prepare("INSERT INTO t (Id, Fee) VALUES (?, ?)");
    for (int i = 0; i < 7; ++i) {
      const TParamValue row[] = {TParamValue::Integer(i), TParamValue::Float(value)};
      insert.Execute(row);
    }
    TQueryStatement statement(Db.Database());
    statement.Prepare("SELECT STDDEV(Fee), AVG(Fee) FROM t");
    ASSERT_TRUE(statement.Execute());
    TQueryResult& result = *statement.Result();
    ASSERT_TRUE(result.First());
    ASSERT_FALSE(result.Value(0).IsNull);
    const double deviation = FloatOf(result.Value(0));
    EXPECT_FALSE(std::isnan(deviation)) << value;
    // The rounding left in the radicand grows with the square of the value, so its root grows with
    // the value itself. The tolerance scales likewise, with a floor of 1e-3 for values below one
    // in size.
    EXPECT_LT(deviation, 1e-3 * std::max(1.0, std::fabs(value))) << value;
    EXPECT_NEAR(FloatOf(result.Value(1)), value, 1e-6 * std::max(1.0, std::fabs(value)));
  }
}

// Past 1024 select columns (DISTINCT or not), GROUP BY or ORDER BY items the statement fails to
// prepare, at the first item over the limit.
TEST_F(GroupingStatementTest, TooManyGroupingItemsFailAtTheFirstOneOver) {
  struct TCase {
    const char* Head;
    const char* Item;  // "%" stands for the item's number
    const char* Tail;
    const char* Message;
  } cases[] = {
      {"SELECT DISTINCT ", "Id AS c%", " FROM t", "Maximum number of columns (1024) exceeded"},
      {"SELECT Id FROM t GROUP BY ", "Id", "", "Maximum number of GROUP BY columns (1024) exceeded"},
      {"SELECT Id FROM t ORDER BY ", "Id", "", "Maximum number of ORDER BY columns (1024) exceeded"},
  };
  for (const TCase& c : cases) {
    std::string sql = c.Head;
    size_t firstOver = 0;
    // Builds exactly one item more than the limit, so the last item is the one the error must
    // point at.
    for (int i = 1; i <= 1025; ++i) {
      if (i > 1) sql += ", ";
      // Taken after the separator and before the item, this is the 1-based column where item 1025
      // starts. For GROUP BY the head has 26 characters and 1024 items of "Id, " take 4096, so the
      // column is 4123.
      if (i == 1025) firstOver = sql.size() + 1;
      std::string item = c.Item;
      // Numbering gives every select column its own alias, c1 to c1025. Items without the mark are
      // repeated unchanged.
      if (const size_t at = item.find('%'); at != std::string::npos) item.replace(at, 1, std::to_string(i));
      sql += item;
    }
    sql += c.Tail;
    std::string text;
    // Only Prepare runs inside the call, so the error has to come from parsing and not from
    // execution.
    EXPECT_EQ(tvtest::ErrorOf([&] { TQueryStatement(Db.Database()).Prepare(sql); }, &text), DEZIVA_SQLPARSE)
        << c.Message;
    EXPECT_NE(text.find(c.Message), std::string::npos) << text;
    EXPECT_NE(text.find("column " + std::to_string(firstOver)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace deziva
