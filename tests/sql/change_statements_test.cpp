// UPDATE and DELETE of one table: the rows the WHERE finds change once each, inside the
// database's transaction or one of the statement's own that commits every interval rows.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TTableSpec;
using Strings = std::vector<std::string>;

class ChangeStatementsTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    Db.Session().SetPrivateDir(Private.Path());
    // t: K integer (non-unique index ByK), Name string(10), Notes memo.
    TTableSpec spec;
    spec.Fields = {{"K", ftInteger}, {"Name", ftString, 10}, {"Notes", ftBlob, 0, fstMemo}};
    spec.Secondary = {{"ByK", {"K"}}};
    Db.CreateTable("t", spec);
  }

  void Fill(int rows) {
    TQueryStatement insert(Db.Database());
    insert.Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int k = 1; k <= rows; ++k) {
      const TParamValue values[] = {TParamValue::Integer(k), TParamValue::String("n" + std::to_string(k % 3)),
                                    TParamValue::Memo("note")};
      insert.Execute(values);
    }
  }

  int32_t Run(const std::string& sql, std::vector<TParamValue> params = {}) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute(params);
    return statement.RowsAffected();
  }

  Strings Select(const std::string& sql) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(sql);
    statement.Execute();
    return tvtest::ResultRows(*statement.Result());
  }

  tvtest::TTempDir Private;
};

TEST_F(ChangeStatementsTest, UpdateChangesEachRowTheWhereFindsOnce) {
  Fill(6);
  // The WHERE walks the index on K that the SET changes: no row is met twice.
  EXPECT_EQ(Run("UPDATE t SET K = K + 1 WHERE K >= 2"), 5);
  EXPECT_EQ(Select("SELECT K FROM t ORDER BY K"), (Strings{"1", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(Run("UPDATE t SET K = K + 10"), 6);
  EXPECT_EQ(Select("SELECT K FROM t ORDER BY K"), (Strings{"11", "13", "14", "15", "16", "17"}));
  const struct {
    const char* Sql;
    std::vector<TParamValue> Params;
    int32_t Rows;
  } cases[] = {
      {"UPDATE t SET Name = 'x' WHERE Name = 'n1'", {}, 2},
      {"UPDATE t SET Name = ? WHERE K = ?", {TParamValue::String("p"), TParamValue::Integer(13)}, 1},
      {"UPDATE t SET Name = 'y' WHERE K = 99", {}, 0},
      {"UPDATE t SET Name = Name + '!' WHERE K IN (SELECT K FROM t WHERE K > 15)", {}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.Sql, c.Params), c.Rows) << c.Sql;
  EXPECT_EQ(Select("SELECT K, Name FROM t ORDER BY K"),
            (Strings{"11|x", "13|p", "14|n0", "15|x", "16|n2!", "17|n0!"}));
}

// The data layer prepares its changes once and runs them again and again with new values: each
// run finds its rows afresh, with and without an index on the WHERE column, also when the row to
// change is the last record, where the previous run's walk left the cursor past the end.
TEST_F(ChangeStatementsTest, APreparedUpdateOrDeleteRunsAgainWithNewValues) {
  for (const bool indexed : {false, true}) {
    const std::string table = indexed ? "ki" : "k";
    TTableSpec spec;
    spec.Fields = {{"Id", ftInteger}, {"Score", ftInteger}};
    if (indexed) spec.Secondary = {{"ByScore", {"Score"}}};
    Db.CreateTable(table, spec);
    for (const auto& [id, score] : std::vector<std::pair<int, int>>{{1, 20}, {2, 5}, {3, 2}, {4, 10}})
      Run("INSERT INTO " + table + " VALUES (?, ?)", {TParamValue::Integer(id), TParamValue::Integer(score)});

    TQueryStatement update(Db.Database());
    update.Prepare("UPDATE " + table + " SET Score = ? WHERE Score = ?");
    const struct {
      int Set, Where;
      int32_t Rows;
    } updates[] = {{7, 20, 1}, {8, 7, 1}, {9, 2, 1}, {10, 10, 1}, {11, 99, 0}, {5, 8, 1}, {6, 5, 2}};
    for (const auto& u : updates) {
      const TParamValue values[] = {TParamValue::Integer(u.Set), TParamValue::Integer(u.Where)};
      update.Execute(values);
      EXPECT_EQ(update.RowsAffected(), u.Rows) << table << ": " << u.Set << " where " << u.Where;
    }
    EXPECT_EQ(Select("SELECT Id, Score FROM " + table + " ORDER BY Id"),
              (Strings{"1|6", "2|6", "3|9", "4|10"}))
        << table;

    TQueryStatement remove(Db.Database());
    remove.Prepare("DELETE FROM " + table + " WHERE Score = ?");
    const struct {
      int Where;
      int32_t Rows;
    } deletes[] = {{9, 1}, {6, 2}, {9, 0}, {10, 1}};
    for (const auto& d : deletes) {
      const TParamValue values[] = {TParamValue::Integer(d.Where)};
      remove.Execute(values);
      EXPECT_EQ(remove.RowsAffected(), d.Rows) << table << ": where " << d.Where;
    }
    EXPECT_EQ(Select("SELECT Id FROM " + table), Strings{}) << table;
  }
}

// A change of a few rows finds each one again by its key in the index walked, one of many of the
// table's rows in physical order: each row changes once either way.
TEST_F(ChangeStatementsTest, ChangesOfManyRowsAndOfAFewChangeEachRowOnce) {
  Fill(300);
  const struct {
    const char* Sql;
    int32_t Rows;
  } steps[] = {
      {"UPDATE t SET K = K + 1000 WHERE K > 10", 290},
      {"UPDATE t SET K = K - 1000 WHERE K > 1295", 5},
      {"UPDATE t SET Name = 'few' WHERE K > 295 AND K < 1000", 5},
      {"DELETE FROM t WHERE K > 1000 AND K < 1200", 189},
      {"DELETE FROM t WHERE K <= 3", 3},
  };
  for (const auto& step : steps) EXPECT_EQ(Run(step.Sql), step.Rows) << step.Sql;
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(K), MAX(K) FROM t"), Strings{"108|4|1295"});
  EXPECT_EQ(Select("SELECT K FROM t WHERE Name = 'few' ORDER BY K"),
            (Strings{"296", "297", "298", "299", "300"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE K >= 1200"), Strings{"96"});
}

TEST_F(ChangeStatementsTest, AMemoSetToNullReadsEmpty) {
  Fill(2);
  EXPECT_EQ(Run("UPDATE t SET Notes = NULL WHERE K = 1"), 1);
  // The memo is emptied, and an empty memo reads as NULL.
  EXPECT_EQ(Select("SELECT K, Notes FROM t ORDER BY K"), (Strings{"1|NULL", "2|note"}));
  EXPECT_EQ(Run("UPDATE t SET Notes = 'longer text' WHERE K = 2"), 1);
  EXPECT_EQ(Select("SELECT Notes FROM t WHERE K = 2"), Strings{"longer text"});
}

TEST_F(ChangeStatementsTest, DeleteRemovesTheRowsTheWhereFinds) {
  Fill(8);
  EXPECT_EQ(Run("DELETE FROM t WHERE K > 2 AND Name <> 'n0'"), 4);
  EXPECT_EQ(Select("SELECT K FROM t ORDER BY K"), (Strings{"1", "2", "3", "6"}));
  EXPECT_EQ(Run("DELETE FROM t WHERE K IN (SELECT K FROM t WHERE Name = 'n0')"), 2);
  EXPECT_EQ(Run("DELETE FROM t"), 2);
  EXPECT_EQ(Select("SELECT K FROM t"), Strings{});
}

TEST_F(ChangeStatementsTest, TheStatementsOwnTransactionEndsWithIt) {
  Fill(3);
  EXPECT_EQ(Run("UPDATE t SET K = 0"), 3);
  EXPECT_FALSE(Db.Database().InTransaction());
  EXPECT_EQ(ErrorOf([&] { Run("COMMIT"); }), DEZIVA_SQLEXEC);
  // A failing row rolls the whole statement back: every K is 0, so K = 1 / K fails at once.
  EXPECT_NE(ErrorOf([&] { Run("UPDATE t SET Name = 'z', K = 'x'"); }), 0);
  EXPECT_EQ(Select("SELECT Name FROM t WHERE Name = 'z'"), Strings{});
  EXPECT_FALSE(Db.Database().InTransaction());
}

TEST_F(ChangeStatementsTest, AnOuterTransactionDecidesUnlessAnIntervalCommitsIt) {
  Fill(250);
  Run("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE t SET Name = 'a'"), 250);
  EXPECT_TRUE(Db.Database().InTransaction());
  Run("ROLLBACK");
  EXPECT_EQ(Select("SELECT K FROM t WHERE Name = 'a'").size(), 0u);

  Run("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE t SET Name = 'b' COMMIT INTERVAL 100"), 250);
  EXPECT_TRUE(Db.Database().InTransaction());
  Run("ROLLBACK");
  EXPECT_EQ(Select("SELECT K FROM t WHERE Name = 'b'").size(), 200u);
}

TEST_F(ChangeStatementsTest, AnAbortKeepsTheRowsOfCommittedIntervals) {
  Fill(250);
  TQueryStatement statement(Db.Database());
  statement.Prepare("DELETE FROM t COMMIT INTERVAL 100");
  statement.OnProgress = [](int32_t percent, bool& abort) { abort = percent >= 50; };
  EXPECT_FALSE(statement.Execute());
  EXPECT_EQ(statement.RowsAffected(), 100);
  EXPECT_FALSE(Db.Database().InTransaction());
  EXPECT_EQ(Select("SELECT K FROM t").size(), 150u);
}

TEST_F(ChangeStatementsTest, InsertSelectAppendsTheSourceRows) {
  Fill(5);
  TTableSpec spec;
  spec.Fields = {{"A", ftInteger}, {"B", ftString, 10}};
  Db.CreateTable("copy", spec);
  EXPECT_EQ(Run("INSERT INTO copy SELECT K, Name FROM t WHERE K > 2"), 3);
  EXPECT_EQ(
      Run("INSERT INTO copy (B, A) SELECT Name, K * 10 FROM t WHERE K IN (SELECT K FROM t WHERE K < 3)"), 2);
  EXPECT_EQ(Select("SELECT A, B FROM copy ORDER BY A"), (Strings{"3|n0", "4|n1", "5|n2", "10|n1", "20|n2"}));
  // The source is read whole before the first row is written: reading the target itself ends.
  EXPECT_EQ(Run("INSERT INTO copy SELECT A + 1, B FROM copy"), 5);
  EXPECT_EQ(Select("SELECT A FROM copy").size(), 10u);
  EXPECT_FALSE(Db.Database().InTransaction());
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Run("INSERT INTO copy SELECT K FROM t"); }, &text), DEZIVA_SQLPARSE);
  EXPECT_NE(text.find("The number of columns must match match the number of values"), std::string::npos)
      << text;
}

TEST_F(ChangeStatementsTest, AnAbortedInsertSelectKeepsItsCommittedIntervals) {
  Fill(1000);
  TTableSpec spec;
  spec.Fields = {{"A", ftInteger}, {"B", ftString, 10}, {"C", ftBlob, 0, fstMemo}};
  Db.CreateTable("copy", spec);
  TQueryStatement statement(Db.Database());
  statement.Prepare("INSERT INTO copy SELECT * FROM t COMMIT INTERVAL 100");
  statement.OnProgress = [](int32_t percent, bool& abort) { abort = percent >= 55; };
  EXPECT_FALSE(statement.Execute());
  EXPECT_EQ(statement.RowsAffected(), 500);
  EXPECT_EQ(Select("SELECT A FROM copy").size(), 500u);
  EXPECT_EQ(Select("SELECT C FROM copy WHERE A = 7"), Strings{"note"});
}

TEST_F(ChangeStatementsTest, UpdateAndDeleteOverJoinsChangeTheTargetRowsTheJoinFinds) {
  Fill(6);
  TTableSpec spec;
  spec.Fields = {{"Ref", ftInteger}, {"Label", ftString, 10}};
  Db.CreateTable("u", spec);
  TQueryStatement insert(Db.Database());
  insert.Prepare("INSERT INTO u VALUES (?, ?)");
  for (const auto& [ref, label] :
       std::vector<std::pair<int, const char*>>{{2, "two"}, {4, "four"}, {4, "again"}, {9, "none"}}) {
    const TParamValue values[] = {TParamValue::Integer(ref), TParamValue::String(label)};
    insert.Execute(values);
  }
  // A target row joined twice is updated for each joined row, the last one winning.
  EXPECT_EQ(Run("UPDATE t SET Name = u.Label FROM t JOIN u ON t.K = u.Ref WHERE u.Label <> 'two'"), 2);
  EXPECT_EQ(Select("SELECT K, Name FROM t WHERE K = 2 OR K = 4 ORDER BY K"), (Strings{"2|n2", "4|again"}));
  EXPECT_EQ(Run("UPDATE t SET K = t.K * 10 + u.Ref FROM t, u WHERE t.K = u.Ref AND u.Label = 'two'"), 1);
  EXPECT_EQ(Select("SELECT K FROM t ORDER BY K"), (Strings{"1", "3", "4", "5", "6", "22"}));
  // A DELETE removes each target row once, however many joined rows name it.
  EXPECT_EQ(Run("DELETE FROM t JOIN u ON t.K = u.Ref"), 1);
  EXPECT_EQ(Run("DELETE FROM t LEFT OUTER JOIN u ON t.K = u.Ref WHERE u.Ref IS NULL AND t.K > 4"), 3);
  EXPECT_EQ(Select("SELECT K FROM t ORDER BY K"), (Strings{"1", "3"}));

  std::string text;
  EXPECT_EQ(ErrorOf([&] { Run("DELETE FROM t RIGHT OUTER JOIN u ON t.K = u.Ref"); }, &text), DEZIVA_SQLPARSE);
  EXPECT_NE(text.find("u table cannot be the target of a RIGHT OUTER JOIN"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { Run("UPDATE t SET u.Label = 'x' FROM t JOIN u ON t.K = u.Ref"); }, &text),
            DEZIVA_SQLPARSE);
  EXPECT_NE(text.find("Only columns from the table being updated can be assigned a value"), std::string::npos)
      << text;
  EXPECT_EQ(Select("SELECT Label, Ref FROM u ORDER BY Ref").size(), 4u);
}

TEST_F(ChangeStatementsTest, AssignmentsAreChecked) {
  Fill(1);
  const struct {
    const char* Sql;
    uint16_t Code;
    const char* Fragment;
  } cases[] = {
      {"UPDATE t SET Nope = 1", DEZIVA_SQLPARSE, "Nope"},
      {"UPDATE t SET u.K = 1", DEZIVA_SQLPARSE,
       "Only columns from the table being updated can be assigned a value"},
      // Refused at preparation, before any row is read.
      {"UPDATE t SET K = 'x1'", DEZIVA_SQLPARSE, "but instead found 'x1' in UPDATE SQL statement"},
      {"DELETE FROM t WHERE Nope = 1", DEZIVA_SQLPARSE, "Nope"},
      {"UPDATE nosuch SET K = 1", DEZIVA_OSENOENT, ""},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { Run(c.Sql); }, &text), c.Code) << c.Sql << ": " << text;
    EXPECT_NE(text.find(c.Fragment), std::string::npos) << c.Sql << ": " << text;
  }
  EXPECT_EQ(Select("SELECT K FROM t"), Strings{"1"});
}

// A bound value meets the checks a written one meets at preparation, at every execution: a value
// its column cannot take is the "Expected" error at the placeholder, and nothing is written. The
// prepared statement runs on with a value that fits.
TEST_F(ChangeStatementsTest, BoundValuesAreCheckedAgainstTheirColumnsAtEveryExecution) {
  Fill(2);
  TTableSpec spec;
  spec.Fields = {{"Id", ftInteger}, {"Due", ftDate}};
  Db.CreateTable("d", spec);
  using P = TParamValue;
  const struct {
    const char* Sql;
    std::vector<TParamValue> Refused, Taken;
    const char* Fragment;
  } cases[] = {
      {"INSERT INTO t VALUES (?, 'x', NULL)",
       {P::String("7")},
       {P::Integer(7)},
       "but instead found ? in INSERT SQL statement at line 1, column 23"},
      {"INSERT INTO t (Name, K) VALUES (?, ? + 1)",
       {P::String("y"), P::String("8")},
       {P::String("y"), P::Integer(8)},
       "but instead found 1 in INSERT SQL statement at line 1, column 40"},
      {"INSERT INTO t (K, Notes) VALUES (10, ?)",
       {P::Integer(3)},
       {P::Memo("m")},
       "but instead found ? in INSERT SQL statement"},
      {"UPDATE t SET K = ? WHERE K = 1",
       {P::String("5")},
       {P::Integer(5)},
       "but instead found ? in UPDATE SQL statement at line 1, column 18"},
      {"UPDATE t SET Name = ? WHERE K = 2",
       {P::Integer(5)},
       {P::String("five")},
       "but instead found ? in UPDATE SQL statement"},
      // A text for a date must be a date, as a written one must.
      {"INSERT INTO d VALUES (1, ?)",
       {P::String("2024-02-30")},
       {P::String("2024-02-29")},
       "but instead found ? in INSERT SQL statement"},
      {"UPDATE d SET Due = ?",
       {P::Boolean(true)},
       {P::String("2024-03-01")},
       "but instead found ? in UPDATE SQL statement"},
  };
  for (const auto& c : cases) {
    TQueryStatement statement(Db.Database());
    statement.Prepare(c.Sql);
    const Strings before = Select("SELECT K, Name FROM t ORDER BY K");
    std::string text;
    EXPECT_EQ(ErrorOf([&] { statement.Execute(c.Refused); }, &text), DEZIVA_SQLPARSE) << c.Sql;
    EXPECT_NE(text.find("Expected "), std::string::npos) << c.Sql << ": " << text;
    EXPECT_NE(text.find(c.Fragment), std::string::npos) << c.Sql << ": " << text;
    EXPECT_EQ(Select("SELECT K, Name FROM t ORDER BY K"), before) << c.Sql;
    EXPECT_TRUE(statement.Execute(c.Taken)) << c.Sql;
    EXPECT_EQ(statement.RowsAffected(), 1) << c.Sql;
  }
  EXPECT_EQ(Select("SELECT K, Name FROM t ORDER BY K"), (Strings{"2|five", "5|n1", "7|x", "9|y", "10|NULL"}));
  EXPECT_EQ(Select("SELECT Id FROM d WHERE Due = '2024-03-01'"), (Strings{"1"}));
  // A NULL fits every column, whatever type its parameter was given.
  EXPECT_EQ(Run("UPDATE t SET K = ? WHERE K = 10", {P::Null()}), 1);
}

}  // namespace
}  // namespace deziva
