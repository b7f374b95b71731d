// The statement object end to end on real tables: preparation, parameters, INSERT ... VALUES,
// single-table SELECT with WHERE, live results that write to the table, the transaction
// statements, the plan text and the progress rule.

#include "engine/sql/query_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_format.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TTableSpec;

// Runs SQL from text to rows against a real table t and compares rows, error codes and plan texts
// with literal values. A TQueryStatement goes through options, Prepare, Execute and then Result;
// Run does this in one call, InsertRows repeats Execute on one prepared INSERT, and Select turns a
// canned result into strings such as "2|bob", with NULL for a missing value. Results are read
// while their statement is still alive. The custom function tests extend the same fixture with two
// functions registered in the engine's hooks.
class QueryStatementTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    // t: Id integer (unique index ById), Name string(20) (no index), Notes memo, Data BLOB.
    TTableSpec spec;
    spec.Fields = {
        {"Id", ftInteger}, {"Name", ftString, 20}, {"Notes", ftBlob, 0, fstMemo}, {"Data", ftBlob}};
    // This is the one index the fixture defines, and the tests depend on that: conditions and
    // orders on Id can use it, while those on Name have to do without.
    spec.Secondary = {{"ById", {"Id"}, true}};
    Db.CreateTable("t", spec);
    // Canned results are tables of the private folder: the test's own.
    Db.Session().SetPrivateDir(Db.Path());
  }

  // RequestLive is set before Prepare because whether the result is live is decided there. The
  // caller keeps the returned statement for as long as it reads the result. Errors of either step
  // pass through as exceptions, which ErrorOf relies on.
  std::unique_ptr<TQueryStatement> Run(const std::string& sql, std::vector<TParamValue> params = {},
                                       bool live = false) {
    auto statement = std::make_unique<TQueryStatement>(Db.Database());
    statement->RequestLive = live;
    statement->Prepare(sql);
    statement->Execute(params);
    return statement;
  }

  // One prepared INSERT serves all rows, so each call also exercises repeated execution with new
  // values. Notes and Data are not named in the statement and stay NULL.
  void InsertRows(std::initializer_list<std::pair<int, const char*>> rows) {
    TQueryStatement insert(Db.Database());
    insert.Prepare("INSERT INTO t (Id, Name) VALUES (?, ?)");
    for (const auto& [id, name] : rows) {
      const TParamValue values[] = {TParamValue::Integer(id), TParamValue::String(name)};
      insert.Execute(values);
      EXPECT_EQ(insert.RowsAffected(), 1);
    }
  }

  static std::vector<std::string> Rows(TQueryResult& result) { return tvtest::ResultRows(result); }

  std::vector<std::string> Select(const std::string& sql, std::vector<TParamValue> params = {}) {
    auto statement = Run(sql, std::move(params));
    // A missing result is reported as a failure, and the empty list below then keeps the test from
    // dereferencing a null pointer.
    EXPECT_NE(statement->Result(), nullptr);
    return statement->Result() ? Rows(*statement->Result()) : std::vector<std::string>{};
  }
};

using Strings = std::vector<std::string>;

TEST_F(QueryStatementTest, InsertedRowsAreFoundByWhereOverIndexedAndPlainColumns) {
  // The rows go in as 3, 1, 2 on purpose: a result without ORDER BY comes back in this order, as
  // the LIKE case with "3", "1" shows, so sorted and unsorted results can be told apart.
  InsertRows({{3, "carol"}, {1, "alice"}, {2, "bob"}});
  // Some cases check a boundary: Id = 2.5 must find nothing, although rounding it would hit row 2
  // or 3; ORDER BY 2 sorts by the second result column; table and column names match regardless of
  // letter case.
  struct TCase {
    const char* Sql;
    std::vector<TParamValue> Params;
    Strings Expected;
  } cases[] = {
      {"SELECT Id, Name FROM t WHERE Id = ?", {TParamValue::Integer(2)}, {"2|bob"}},
      {"SELECT Id FROM t WHERE Name = ?", {TParamValue::String("carol")}, {"3"}},
      {"SELECT Id FROM t WHERE Id > 1 AND Name <> 'bob'", {}, {"3"}},
      {"SELECT Id FROM t WHERE Name LIKE 'a%' OR Id = 3", {}, {"3", "1"}},
      {"SELECT Id FROM t WHERE Id = ?", {TParamValue::Integer(9)}, {}},
      {"SELECT Name FROM t WHERE 1 = Id AND Name = 'alice'", {}, {"alice"}},
      {"SELECT Name FROM t WHERE Id = ? AND Name = 'alice'", {TParamValue::Integer(2)}, {}},
      {"SELECT Id FROM t WHERE Id = 2.5", {}, {}},
      {"SELECT Id FROM t WHERE Id = ? ORDER BY Id", {TParamValue::Integer(1)}, {"1"}},
      // An unbound parameter compares as NULL: no row.
      {"SELECT Id FROM t WHERE Id = ?", {}, {}},
      {"SELECT ID, name FROM T ORDER BY id", {}, {"1|alice", "2|bob", "3|carol"}},
      {"SELECT Id FROM t ORDER BY Id DESC", {}, {"3", "2", "1"}},
      {"SELECT Id FROM t ORDER BY Id TOP 2", {}, {"1", "2"}},
      {"SELECT Id * 10 AS Big, Id FROM t WHERE Id < 3 ORDER BY Id", {}, {"10|1", "20|2"}},
      {"SELECT Name, Id FROM t ORDER BY 2 DESC", {}, {"carol|3", "bob|2", "alice|1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Select(c.Sql, c.Params), c.Expected) << c.Sql;
}

TEST_F(QueryStatementTest, PreparationReportsKindTargetAndParameters) {
  TQueryStatement insert(Db.Database());
  insert.Prepare("INSERT INTO t VALUES (1, 'x', NULL, NULL)");
  EXPECT_EQ(insert.Kind(), TStatementKind::Insert);
  EXPECT_EQ(insert.TargetTableName(), "t");
  insert.Execute();
  EXPECT_EQ(insert.RowsAffected(), 1);
  // No transaction was left open by the INSERT.
  EXPECT_EQ(ErrorOf([&] { Run("COMMIT"); }), DEZIVA_SQLEXEC);

  TQueryStatement start(Db.Database());
  // The statement is prepared but not executed, so no transaction starts and nothing has to be
  // rolled back.
  start.Prepare("START TRANSACTION");
  EXPECT_EQ(start.Kind(), TStatementKind::StartTransaction);
  EXPECT_EQ(start.TargetTableName(), "");

  // A table statement's target is the table name, without the database it lives in.
  TQueryStatement create(Db.Database());
  create.Prepare("CREATE TABLE \"\\MEMORY\\kept\" (a INTEGER)");
  EXPECT_EQ(create.TargetTableName(), "kept");

  TQueryStatement select(Db.Database());
  select.RequestLive = true;
  select.Prepare("SELECT * FROM t WHERE Id = ? AND Name = ?");
  EXPECT_EQ(select.Kind(), TStatementKind::Select);
  EXPECT_EQ(select.ParamCount(), 2);
  EXPECT_TRUE(select.SelectStar());
  // The answer is available after Prepare, before any row is read or parameter bound.
  EXPECT_TRUE(select.LiveResult());
}

TEST_F(QueryStatementTest, ASecondPlaceholderLeftUnboundIsNull) {
  TQueryStatement insert(Db.Database());
  insert.Prepare("INSERT INTO t (Id, Name) VALUES (?, ?)");
  // One value for two placeholders: values are matched from the left, and the remaining
  // placeholder counts as NULL instead of causing an error.
  const TParamValue one[] = {TParamValue::Integer(7)};
  insert.Execute(one);
  EXPECT_EQ(Select("SELECT Id, Name FROM t"), (Strings{"7|NULL"}));
}

TEST_F(QueryStatementTest, MemoAndBlobParametersKeepEveryByte) {
  std::vector<uint8_t> blob(200000);
  // The product is cut to 8 bits, so the pattern repeats every 256 bytes and has a zero at 0, 256
  // and so on. A copy that stops at a zero byte would fail at once.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);  // zero bytes included
  const TParamValue values[] = {TParamValue::Integer(1), TParamValue::Memo("abc"), TParamValue::Blob(blob)};
  Run("INSERT INTO t (Id, Notes, Data) VALUES (?, ?, ?)", {values, values + 3});

  auto select = Run("SELECT Notes, Data FROM t");
  TQueryResult& result = *select->Result();
  ASSERT_TRUE(result.First());
  EXPECT_EQ(result.Text(0), "abc");
  // The length check shows that no terminator is counted as part of the memo text.
  EXPECT_EQ(result.Text(0).size(), 3u);
  const TExpToken& data = result.Value(1);
  ASSERT_FALSE(data.IsNull);
  // The value may report more bytes than were stored, so the size is checked as a lower limit and
  // the comparison covers just the bytes of the blob.
  ASSERT_GE(data.Size, int32_t(blob.size()));
  EXPECT_EQ(std::memcmp(data.Value(), blob.data(), blob.size()), 0);
}

TEST_F(QueryStatementTest, InsertErrorsNameTheirCause) {
  struct TCase {
    const char* Sql;
    uint16_t Code;
    const char* Fragment;
  } cases[] = {
      {"INSERT INTO t (Id, Name) VALUES (1)", DEZIVA_SQLPARSE,
       "The number of columns must match match the number of values"},
      {"INSERT INTO t (Nope) VALUES (1)", DEZIVA_SQLPARSE, "Expected column name but instead found Nope"},
      {"INSERT INTO t (Id) VALUES ('x1')", DEZIVA_SQLPARSE, "but instead found 'x1' in INSERT SQL statement"},
      {"INSERT INTO nosuch VALUES (1)", DEZIVA_OSENOENT, ""},
      {"SELEC * FROM t", DEZIVA_SQLPARSE,
       "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
       "IMPORT, "
       "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found SELEC in SQL statement at line "
       "1, "
       "column 1"},
      {"SELECT Nope FROM t", DEZIVA_SQLPARSE, "Nope"},
  };
  for (const TCase& c : cases) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { Run(c.Sql); }, &text), c.Code) << c.Sql << ": " << text;
    EXPECT_NE(text.find(c.Fragment), std::string::npos) << c.Sql << ": " << text;
  }
  // The table is still empty: none of the refused INSERT statements left a row behind.
  EXPECT_EQ(Select("SELECT Id FROM t"), Strings{});
}

TEST_F(QueryStatementTest, DateStringsAreCheckedOnTheWayIn) {
  TTableSpec spec;
  spec.Fields = {{"D", ftDate}};
  Db.CreateTable("days", spec);
  Run("INSERT INTO days VALUES ('2024-02-29')");
  // A month 13 is refused with a parse error, so the literal is checked against the column type
  // before a row is written. The leap day above is valid and passes.
  EXPECT_EQ(ErrorOf([&] { Run("INSERT INTO days (D) VALUES ('2024-13-45')"); }), DEZIVA_SQLPARSE);
  auto select = Run("SELECT D FROM days");
  ASSERT_TRUE(select->Result()->First());
  EXPECT_EQ(select->Result()->ColumnType(0), ftDate);
  // A single row in the table shows that the refused date was not stored in some other form.
  EXPECT_FALSE(select->Result()->Next());
}

TEST_F(QueryStatementTest, TransactionStatementsCheckTheStateAndRollBack) {
  // The messages name the database path without a closing slash, so the expected path is trimmed
  // the same way. The size check leaves a path of "/" alone.
  std::string path = Db.Path();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Run("COMMIT"); }, &text), DEZIVA_SQLEXEC);
  EXPECT_NE(text.find("SQL execution error - No transaction in progress for " + path + " database"),
            std::string::npos)
      << text;
  EXPECT_EQ(ErrorOf([&] { Run("ROLLBACK"); }), DEZIVA_SQLEXEC);

  Run("START TRANSACTION");
  EXPECT_EQ(ErrorOf([&] { Run("START TRANSACTION"); }, &text), DEZIVA_SQLEXEC);
  EXPECT_NE(text.find("Transaction already in progress for " + path + " database"), std::string::npos)
      << text;
  // The refused second START TRANSACTION does not end the first one, so the insert below still
  // runs inside it and the ROLLBACK has something to undo.
  EXPECT_TRUE(Db.Database().InTransaction());
  InsertRows({{1, "gone"}});
  Run("ROLLBACK");
  EXPECT_EQ(Select("SELECT Id FROM t"), Strings{});

  Run("START TRANSACTION");
  InsertRows({{2, "kept"}});
  Run("COMMIT");
  EXPECT_FALSE(Db.Database().InTransaction());
  EXPECT_EQ(Select("SELECT Name FROM t"), Strings{"kept"});
}

TEST_F(QueryStatementTest, ALiveResultPostsItsEditsToTheTable) {
  InsertRows({{1, "a"}, {2, "b"}, {3, "c"}});
  auto live = Run("SELECT * FROM t WHERE Id > 1", {}, true);
  ASSERT_TRUE(live->LiveResult());
  TQueryResult& result = *live->Result();
  EXPECT_TRUE(result.Live());
  // For a live SELECT the affected rows are the rows in its filtered view: 2 and 3, not all three
  // in the table.
  EXPECT_EQ(live->RowsAffected(), 2);
  ASSERT_TRUE(result.First());
  result.Edit();
  result.SetValue(1, TParamValue::String("bee"));
  result.Post();
  // The new row with Id 4 satisfies Id > 1, so it joins the view as well as the table. This
  // matters for the row count at the end.
  result.Append();
  result.SetValue(0, TParamValue::Integer(4));
  result.SetValue(1, TParamValue::String("dee"));
  result.Post();
  // A separate statement reads the table itself, which proves that the edits were written there
  // and not just shown in the live result.
  EXPECT_EQ(Select("SELECT Id, Name FROM t"), (Strings{"1|a", "2|bee", "3|c", "4|dee"}));

  ASSERT_TRUE(result.First());
  ASSERT_TRUE(result.Next());  // 3
  result.Delete();
  // Deleting row 3 moves the cursor to the next row, 4, so the end is not reached.
  EXPECT_FALSE(result.Eof());
  EXPECT_EQ(Select("SELECT Id FROM t"), (Strings{"1", "2", "4"}));
  // The view held 2, 3 and 4 after the append; without 3 it has two rows.
  EXPECT_EQ(result.RowCount(), 2);
}

// LASTAUTOINC in a live result's select list is a computed field of the cursor: it reads the named
// table's counter as each record is read.
TEST_F(QueryStatementTest, ALiveResultReadsTheLastAutoIncValueOfTheNamedTable) {
  InsertRows({{1, "a"}, {2, "b"}});
  Run("CREATE TABLE counted (N AUTOINC, PRIMARY KEY (N))");
  // NULL in the AUTOINC column takes the next counter value, which is 1 for the first row.
  Run("INSERT INTO counted VALUES (NULL)");
  auto live = Run("SELECT Id, LASTAUTOINC('counted') AS Last FROM t", {}, true);
  ASSERT_TRUE(live->LiveResult());
  EXPECT_EQ(Rows(*live->Result()), (Strings{"1|1", "2|1"}));
  Run("INSERT INTO counted VALUES (NULL)");
  // The same live result is read again without another Execute. It shows 2 because the counter is
  // fetched as the rows are read.
  EXPECT_EQ(Rows(*live->Result()), (Strings{"1|2", "2|2"}));

  // An execution whose named table has lost its cursor refuses to run rather than read nothing.
  TQueryStatement lost(Db.Database());
  lost.Prepare("SELECT Id FROM t WHERE Id < IDENT_CURRENT('counted')");
  ASSERT_EQ(lost.Query().LastAutoIncTables.size(), 1u);
  // The cursor is dropped between Prepare and Execute to reach the guard in the execution.
  // ASSERT_EQ above makes sure that there is an entry to take it from.
  lost.Query().LastAutoIncTables.front()->Cursor.reset();
  std::string text;
  EXPECT_EQ(ErrorOf([&] { lost.Execute(); }, &text), DEZIVA_SQLEXEC);
  EXPECT_NE(text.find("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"), std::string::npos)
      << text;
}

// A live ORDER BY names its result columns as a canned one does, and the index of the column's
// source serves it; a column the result does not show is refused, not read from the table.
TEST_F(QueryStatementTest, ALiveOrderByNamesAResultColumnThatAnIndexServes) {
  InsertRows({{2, "b"}, {3, "c"}, {1, "a"}});
  const struct {
    const char* Sql;
    Strings Rows;
  } cases[] = {
      {"SELECT Name, Id AS Num FROM t ORDER BY Id DESC", {"c|3", "b|2", "a|1"}},
      {"SELECT Name, Id AS Num FROM t ORDER BY Num", {"a|1", "b|2", "c|3"}},
      {"SELECT * FROM t x ORDER BY x.Id", {"1|a|NULL|NULL", "2|b|NULL|NULL", "3|c|NULL|NULL"}},
  };
  for (const auto& c : cases) {
    auto statement = Run(c.Sql, {}, true);
    // Without this check a fallback to a canned result would pass unnoticed, since its rows would
    // be the same.
    EXPECT_TRUE(statement->LiveResult()) << c.Sql;
    EXPECT_EQ(Rows(*statement->Result()), c.Rows) << c.Sql;
  }
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Run("SELECT Name FROM t ORDER BY Id", {}, true); }, &text), DEZIVA_SQLPARSE);
  EXPECT_NE(text.find("Expected column name but instead found Id"), std::string::npos) << text;
}

// A condition without a column (a date text against a date or timestamp parameter, or the other way
// round) reads the same in a live result's cursor filter as in a canned result's row test.
TEST_F(QueryStatementTest, ALiveAndACannedResultAgreeOnADateTextAgainstADateParameter) {
  InsertRows({{1, "a"}, {2, "b"}});
  int32_t day = 0;
  ASSERT_TRUE(TryEncodeEngineDate(2026, 12, 17, day));
  // The parameter is assembled by hand: a date is the raw four-byte day number, and IsNull has to
  // be cleared or the value would count as NULL.
  TParamValue date;
  date.IsNull = false;
  date.DataType = ftDate;
  date.Bytes.resize(sizeof day);
  std::memcpy(date.Bytes.data(), &day, sizeof day);
  TParamValue stamp;
  stamp.IsNull = false;
  stamp.DataType = ftTimeStamp;
  // A timestamp is a double in milliseconds. The added 3600000 puts it one hour after midnight, so
  // it is later than the plain date '2026-12-17', which one of the cases checks with ">".
  const double msecs = double(day) * double(MSecsPerDay) + 3600000.0;
  stamp.Bytes.resize(sizeof msecs);
  std::memcpy(stamp.Bytes.data(), &msecs, sizeof msecs);
  // A condition without a column is either true or false for the whole table, so a case over such
  // a condition expects both rows or none.
  const Strings all{"1", "2"}, none{};
  const struct {
    const char* Sql;
    TParamValue Param;
    Strings Rows;
  } cases[] = {
      {"SELECT Id FROM t WHERE '1900-1-1' <= ?", date, all},
      {"SELECT Id FROM t WHERE '1900-1-1' < ?", date, all},
      {"SELECT Id FROM t WHERE '1900-1-1' >= ?", date, none},
      {"SELECT Id FROM t WHERE '1900-1-1' > ?", date, none},
      {"SELECT Id FROM t WHERE '1900-1-1' = ?", date, none},
      {"SELECT Id FROM t WHERE '1900-1-1' <> ?", date, all},
      {"SELECT Id FROM t WHERE '2026-12-17' = ?", date, all},
      {"SELECT Id FROM t WHERE ? >= '1900-1-1'", date, all},
      {"SELECT Id FROM t WHERE ? < '1900-1-1'", date, none},
      {"SELECT Id FROM t WHERE '1900-1-1' <= ?", stamp, all},
      {"SELECT Id FROM t WHERE '1900-1-1' > ?", stamp, none},
      {"SELECT Id FROM t WHERE ? > '2026-12-17'", stamp, all},
      // A date literal against a text parameter.
      {"SELECT Id FROM t WHERE CAST('1900-01-01' AS DATE) <= ?", TParamValue::String("2026-12-17"), all},
      {"SELECT Id FROM t WHERE CAST('1900-01-01' AS DATE) > ?", TParamValue::String("2026-12-17"), none},
      // Inside a condition over columns, as the recurring items' one is.
      {"SELECT Id FROM t WHERE (Id = 9 OR ('1900-1-1' <= ?)) AND Id > 1", date, {"2"}},
      // A column the live result does not show still names the table's field.
      {"SELECT Id FROM t WHERE Name <> 'a' AND '1900-1-1' <= ?", date, {"2"}},
  };
  for (const auto& c : cases) {
    for (const bool live : {false, true}) {
      auto statement = Run(c.Sql, {c.Param}, live);
      // Each text has to come out live when asked for; otherwise the second pass would repeat the
      // canned evaluation and the comparison would prove nothing.
      EXPECT_EQ(statement->LiveResult(), live) << c.Sql;
      EXPECT_EQ(Rows(*statement->Result()), c.Rows) << c.Sql << (live ? " (live)" : " (canned)");
    }
  }
}

TEST_F(QueryStatementTest, ResultsThatCannotBeLiveAreCannedAndEditsStayInTheResult) {
  InsertRows({{1, "a"}});
  // Three different reasons rule out a live result: a concatenation with the memo column, a TOP
  // limit, and an order on Name, which has no index.
  for (const char* sql : {"SELECT Id, Notes || Name FROM t", "SELECT Id FROM t TOP 1",
                          "SELECT Id, Name FROM t ORDER BY Name"}) {
    auto statement = Run(sql, {}, true);
    EXPECT_FALSE(statement->LiveResult()) << sql;
    TQueryResult& result = *statement->Result();
    ASSERT_TRUE(result.First());
    result.Edit();
    result.SetValue(0, TParamValue::Integer(9));
    result.Post();
    // The selects have different columns after Id, so only the first character of the row text is
    // compared.
    EXPECT_EQ(Rows(result).front().substr(0, 1), "9") << sql;
    // The edit changed the result's own copy; the row in t still has Id 1.
    EXPECT_EQ(Select("SELECT Id FROM t"), Strings{"1"}) << sql;
  }
  // Not asked for: not live either.
  EXPECT_FALSE(Run("SELECT * FROM t")->LiveResult());
}

TEST_F(QueryStatementTest, MaxRowCountLimitsTheRows) {
  InsertRows({{1, "a"}, {2, "b"}});
  // Zero is a real limit that yields no rows, while a negative value means no limit, so both of
  // the two rows come back.
  for (int32_t limit : {0, 1, -1}) {
    TQueryStatement statement(Db.Database());
    statement.MaxRowCount = limit;
    statement.Prepare("SELECT Id FROM t");
    statement.Execute();
    EXPECT_EQ(statement.RowsAffected(), limit < 0 ? 2 : limit);
  }
}

TEST_F(QueryStatementTest, PlanTextGrowsWithEveryExecution) {
  TQueryStatement insert(Db.Database());
  // The three trailing blanks are there to be removed: the plan is expected to show the statement
  // followed directly by CR LF.
  insert.Prepare("INSERT INTO t (Id) VALUES (?)   ");
  for (int id : {1, 2}) {
    const TParamValue value[] = {TParamValue::Integer(id)};
    // The second argument asks for the plan. Each run appends to the text already there, so the
    // header appears twice after two executions.
    insert.Execute(value, true);
  }
  const std::string plan = insert.PlanText();
  const std::string header = "SQL statement (Executed with 4.26 Build 1)\r\n";
  const size_t first = plan.find(header);
  ASSERT_NE(first, std::string::npos);
  // The search resumes one character after the first header, so it finds the second one and not
  // the same one again.
  EXPECT_NE(plan.find(header, first + 1), std::string::npos);
  EXPECT_NE(plan.find("\r\nINSERT INTO t (Id) VALUES (?)\r\n"), std::string::npos);
  EXPECT_NE(plan.find(">>>>> 1 rows affected in "), std::string::npos);
  // The footer is a line of 80 equal signs with CR LF, 82 characters in all, which is why the last
  // 82 are compared.
  EXPECT_EQ(plan.substr(plan.size() - 82), std::string(80, '=') + "\r\n");
  for (size_t at = plan.find('\n'); at != std::string::npos; at = plan.find('\n', at + 1))
    EXPECT_EQ(plan[at - 1], '\r');
}

// A plan line longer than 80 characters breaks after its last blank, comma or hyphen within them
// (after the first one past them when it has none there); a line break of its own starts a new
// count. The pieces stay one line of the plan, joined by CR LF.
TEST(PlanLineTest, ALongLineBreaksAfterItsLastBlankCommaOrHyphenWithin80Columns) {
  // This text contains line breaks of its own, and none of its pieces is longer than 80
  // characters, so it stays unchanged although its total length is well above that.
  const std::string tree =
      "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the "
      "INNER JOIN expression:\r\n\r\na.Id = b.Aid";
  // The count restarts at the last break in the tree: "a.Id = b.Aid" has 12 characters, " AND "
  // adds 5 and the 75 letters make 92. The line therefore breaks after " AND ".
  const std::string longCondition(75, 'c');
  const struct {
    std::string Line, Wrapped;
  } cases[] = {
      {"Tables Involved", "Tables Involved"},
      {std::string(80, '='), std::string(80, '=')},
      {"is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
       "generated",
       "is UN-OPTIMIZED and will be applied to each candidate row in the result set as \r\nthe result set is "
       "generated"},
      {std::string(70, 'a') + " b,c,d,e,f,g,h,i,j,k,l,m",
       std::string(70, 'a') + " b,c,d,e,\r\nf,g,h,i,j,k,l,m"},
      {std::string(70, 'a') + "-" + std::string(20, 'b'),
       std::string(70, 'a') + "-\r\n" + std::string(20, 'b')},
      {std::string(85, 'x') + " tail", std::string(85, 'x') + " \r\ntail"},
      {tree, tree},
      {tree + " AND " + longCondition, tree + " AND \r\n" + longCondition},
  };
  // In the comma case 70 letters, a blank and "b,c,d,e," make 79 characters. The comma after f
  // would be the 81st, so the break comes after "e,". A line of exactly 80 characters stays whole.
  for (const auto& c : cases) EXPECT_EQ(WrapPlanLine(c.Line), c.Wrapped) << c.Line;
}

TEST_F(QueryStatementTest, ThePlansLinesAreWrappedTo80Columns) {
  InsertRows({{1, "a"}, {2, "b"}});
  auto statement = std::make_unique<TQueryStatement>(Db.Database());
  // The wrapping does not respect quotes. The text up to "'a long " has 79 characters, so the
  // break falls inside the string literal.
  statement->Prepare(
      "SELECT Id, Name, Notes FROM t WHERE Name = 'b' OR Name = 'c' OR Name = 'a long name, hyphen-ated'");
  statement->Execute({}, true);
  const std::string plan = statement->PlanText();
  EXPECT_NE(
      plan.find("\r\nSELECT Id, Name, Notes FROM t WHERE Name = 'b' OR Name = 'c' OR Name = 'a long \r\n"
                "name, hyphen-ated'\r\n"),
      std::string::npos)
      << plan;
  EXPECT_NE(
      plan.find("\r\nis UN-OPTIMIZED and will be applied to each candidate row in the t table (t) as \r\n"
                "the result set is generated\r\n"),
      std::string::npos)
      << plan;
  // Walks the plan piece by piece from one CR LF to the next. The width is measured without the CR
  // LF, and a last piece without an ending fails the test.
  for (size_t start = 0, end; start < plan.size(); start = end + 2) {
    end = plan.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 80u) << plan.substr(start, end - start);
  }
}

// UPPER of a column tested against UPPER of the sub-select's column (LOWER alike) is one probe of
// the case-insensitive index on that column per outer row: it costs what the same case-folding
// equality costs as a WHERE filter of the sub-select's table.
TEST_F(QueryStatementTest, ACaseFoldingInSubSelectProbesTheCaseInsensitiveIndex) {
  // The names differ from those in p by letter case, so only a case-insensitive match finds Ada
  // and bo. Cy has no partner and has to stay out.
  InsertRows({{1, "Ada"}, {2, "bo"}, {3, "Cy"}});
  Run("CREATE TABLE p (Id INTEGER, Name VARCHAR(5), PRIMARY KEY (Id))");
  Run("CREATE NOCASE INDEX ByName ON p (Name)");
  for (const char* row : {"(1, 'ADA')", "(2, 'Bo')", "(3, 'dee')"})
    Run(std::string("INSERT INTO p VALUES ") + row);
  // Returns the word that follows the given text in the plan, up to the next blank, or "none" when
  // the text does not occur.
  auto costIn = [](const std::string& plan, const std::string& before) {
    const size_t at = plan.find(before);
    return at == std::string::npos
               ? std::string("none")
               : plan.substr(at + before.size(), plan.find(' ', at + before.size()) - at - before.size());
  };
  for (const char* function : {"UPPER", "LOWER"}) {
    const std::string f = function;
    TQueryStatement probe(Db.Database());
    probe.Prepare("SELECT Id FROM t WHERE " + f + "(Name) IN (SELECT " + f + "(Name) FROM p)");
    probe.Execute({}, true);
    EXPECT_EQ(Rows(*probe.Result()), (Strings{"1", "2"})) << f;
    // This statement supplies the yardstick: the same case-folding equality for one name, as a
    // plain filter on p.
    TQueryStatement where(Db.Database());
    where.Prepare("SELECT Id FROM p WHERE " + f + "(Name) = " + f + "('bo')");
    where.Execute({}, true);
    EXPECT_EQ(Rows(*where.Result()), Strings{"2"}) << f;
    const std::string probeCost = costIn(probe.PlanText(), "is OPTIMIZED and is estimated to cost ");
    // Checked first because two plans without a cost would both give "none" and compare as equal.
    EXPECT_NE(probeCost, "none") << probe.PlanText();
    // The costs are compared as printed text, so no figure is fixed here and a change of the cost
    // model needs no change in the test.
    EXPECT_EQ(probeCost, costIn(where.PlanText(), "is OPTIMIZED, covers 1 rows or index keys, costs "))
        << probe.PlanText() << where.PlanText();
  }
}

TEST_F(QueryStatementTest, WhereUsesAnIndexFilterWhenOneHelpsAndIsRecheckedPerExecution) {
  InsertRows({{1, "a"}, {2, "b"}, {3, "b"}});
  TQueryStatement byKey(Db.Database());
  byKey.Prepare("SELECT Name FROM t WHERE Id = ?");
  // The value 9 matches nothing and shows that the run after it does not inherit an empty result.
  // The value 1 comes last because the plan and the row checked below are those of the last
  // execution.
  for (int id : {2, 3, 9, 1}) {
    const TParamValue value[] = {TParamValue::Integer(id)};
    byKey.Execute(value, true);
    EXPECT_EQ(byKey.RowsAffected(), id == 9 ? 0 : 1) << id;
  }
  // The last execution's key matches one row; its estimate says so.
  EXPECT_NE(byKey.PlanText().find("is OPTIMIZED, covers 1 rows or index keys, costs "), std::string::npos)
      << byKey.PlanText();
  EXPECT_NE(byKey.PlanText().find(" the t table (t) before any joins"), std::string::npos)
      << byKey.PlanText();
  ASSERT_TRUE(byKey.Result()->First());
  EXPECT_EQ(byKey.Result()->Text(0), "a");

  TQueryStatement byName(Db.Database());
  byName.Prepare("SELECT Id FROM t WHERE Name = 'b'");
  byName.Execute({}, true);
  EXPECT_EQ(byName.RowsAffected(), 2);
  EXPECT_NE(byName.PlanText().find("is UN-OPTIMIZED and will be applied to each candidate row"),
            std::string::npos)
      << byName.PlanText();

  // A live result always filters its cursor: a row edited out of the condition leaves the view.
  auto live = Run("SELECT * FROM t WHERE Name = 'b'", {}, true);
  TQueryResult& result = *live->Result();
  EXPECT_EQ(live->RowsAffected(), 2);
  ASSERT_TRUE(result.First());
  result.Edit();
  result.SetValue(1, TParamValue::String("z"));
  result.Post();
  // Row 2 no longer meets the condition after the edit, so the view shrinks to row 3 while the
  // table keeps all three rows.
  EXPECT_EQ(result.RowCount(), 1);
  EXPECT_EQ(Select("SELECT Name FROM t"), (Strings{"a", "z", "b"}));
}

TEST_F(QueryStatementTest, ProgressEndsAtOneHundredAndAnAbortStopsTheStatement) {
  std::vector<int32_t> reported;
  TQueryStatement empty(Db.Database());
  empty.OnProgress = [&](int32_t percent, bool&) { reported.push_back(percent); };
  empty.Prepare("SELECT Id FROM t");
  EXPECT_TRUE(empty.Execute());
  // Without rows there is no step to report, yet the final 100 still comes, exactly once.
  EXPECT_EQ(reported, std::vector<int32_t>{100});

  for (int id = 1; id <= 40; ++id) InsertRows({{id, "x"}});
  reported.clear();
  TQueryStatement full(Db.Database());
  full.OnProgress = [&](int32_t percent, bool& abort) {
    reported.push_back(percent);
    // The handler stops the statement through the reference it is given. With 40 rows, 20 of them
    // are exactly 50 percent, so the limit is met precisely.
    abort = percent >= 50;
  };
  full.Prepare("SELECT Id FROM t");
  EXPECT_FALSE(full.Execute({}, true));
  ASSERT_FALSE(reported.empty());
  // Nothing may be reported after the abort, not even a closing 100, so the last value is the one
  // that caused it.
  EXPECT_EQ(reported.back(), 50);
  // The values rise strictly: a percentage that has not changed since the last report is not sent
  // again.
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
  // An aborted statement writes no footer.
  EXPECT_EQ(full.PlanText().find(">>>>>"), std::string::npos);
}

// Custom functions: TWICE(integer) doubles, FAILS(integer) raises. The handler records its calls.
void ListTestFunctions(void*, uint16_t& count, std::span<TCustomFunction> slots) {
  for (const char* name : {"TWICE", "FAILS"}) {
    // Each definition takes the next slot and raises the count, through which the engine learns
    // how many slots were filled.
    TCustomFunction& f = slots[count++];
    f.Name = name;
    f.ResultType = ftInteger;
    f.ParamCount = 1;
    f.Params[0] = {ftInteger, 0};
  }
}

// Reads its argument from a raw record: the descriptors give the position of the value, a flag
// byte at that position tells whether it is present, and the integer follows behind the flag. An
// exception raised here is expected to surface as an SQL execution error that carries its text.
void CallTestFunction(void* userData, const std::string& name, int32_t, const void* descriptors,
                      const void* record, uint8_t, std::optional<std::vector<uint8_t>>& result) {
  if (name == "FAILS") throw std::runtime_error("FAILS has no answer");
  uint16_t offset = 0;
  std::memcpy(&offset, static_cast<const uint8_t*>(descriptors) + 172, 2);
  const auto* value = static_cast<const uint8_t*>(record) + offset;
  // Counted before the NULL check, so a call with NULL is also seen by the tests that require at
  // least one call.
  ++*static_cast<int*>(userData);
  if (value[0] == 0) return;  // NULL in, NULL out
  int32_t n = 0;
  // The integer starts one byte after the flag and may be unaligned, so it is copied out instead
  // of being read through a cast pointer.
  std::memcpy(&n, value + 1, 4);
  n *= 2;
  result = std::vector<uint8_t>(4);
  std::memcpy(result->data(), &n, 4);
}

class CustomFunctionStatementTest : public QueryStatementTest {
 protected:
  void SetUp() override {
    QueryStatementTest::SetUp();
    TEngineHooks& hooks = Db.Engine().Hooks();
    // The list handler is set before the functions are loaded because loading asks it for the
    // definitions. The address of Calls is passed as user data and comes back in each call as the
    // counter.
    hooks.SetFunctionListHandler(nullptr, ListTestFunctions);
    hooks.LoadCustomFunctions();
    hooks.SetCustomFunctionHandler(&Calls, CallTestFunction);
  }
  void TearDown() override {
    TEngineHooks& hooks = Db.Engine().Hooks();
    // The call handler holds a pointer to Calls, a member of this fixture, so it is removed before
    // the fixture goes away. The engine's functions are released after both handlers are cleared.
    hooks.SetCustomFunctionHandler(nullptr, nullptr);
    hooks.SetFunctionListHandler(nullptr, nullptr);
    hooks.FreeCustomFunctions();
    QueryStatementTest::TearDown();
  }
  int Calls = 0;
};

TEST_F(CustomFunctionStatementTest, SelectsWheresAndChangesGetTheFunctionsValues) {
  InsertRows({{1, "a"}, {2, "b"}, {3, "c"}});
  struct TCase {
    const char* Sql;
    bool Live;
    Strings Expected;
  } cases[] = {
      {"SELECT Id, TWICE(Id) FROM t ORDER BY Id", false, {"1|2", "2|4", "3|6"}},
      {"SELECT Id, twice(Id) + 1 AS n FROM t", true, {"1|3", "2|5", "3|7"}},
      {"SELECT Name FROM t WHERE TWICE(Id) = 4", false, {"b"}},
      {"SELECT Name FROM t WHERE TWICE(Id) > 2", true, {"b", "c"}},
      {"SELECT Name FROM t WHERE TWICE(Id) = 6 ORDER BY Name", false, {"c"}},
      {"SELECT SUM(TWICE(Id)) FROM t", false, {"12"}},
      {"SELECT Name, MAX(TWICE(Id)) FROM t GROUP BY Name HAVING MAX(TWICE(Id)) > 3 ORDER BY Name",
       false,
       {"b|4", "c|6"}},
      {"SELECT x.Id FROM t x JOIN t y ON TWICE(x.Id) = y.Id", false, {"1"}},
      {"SELECT Id FROM t WHERE Id IN (SELECT TWICE(Id) FROM t)", false, {"2"}},
      {"SELECT TWICE(NULL) FROM t WHERE Id = 1", false, {"NULL"}},
  };
  for (const TCase& c : cases) {
    // Reset for each case, so that the check below proves a call for this statement and not for an
    // earlier one.
    Calls = 0;
    auto statement = Run(c.Sql, {}, c.Live);
    ASSERT_NE(statement->Result(), nullptr) << c.Sql;
    // The expected rows follow from doubling 1, 2 and 3: the sum is 2 + 4 + 6 = 12, and in the
    // self-join only 1 doubled gives another existing Id, 2.
    EXPECT_EQ(Rows(*statement->Result()), c.Expected) << c.Sql;
    EXPECT_GT(Calls, 0) << c.Sql;
  }

  // The four changes build on each other: 10 is added, row 2 is renamed because 2 doubled is 4,
  // row 3 becomes 6, and row 1 is deleted because 1 doubled is 2. That leaves 2, 6 and 10.
  Run("INSERT INTO t (Id, Name) VALUES (TWICE(5), 'ten')");
  Run("UPDATE t SET Name = 'two' WHERE TWICE(Id) = 4");
  Run("UPDATE t SET Id = TWICE(Id) WHERE Id = 3");
  Run("DELETE FROM t WHERE TWICE(Id) = 2");
  EXPECT_EQ(Select("SELECT Id, Name FROM t ORDER BY Id"), (Strings{"2|two", "6|c", "10|ten"}));
}

TEST_F(CustomFunctionStatementTest, AFailingOrMisusedFunctionFailsTheStatement) {
  InsertRows({{1, "a"}, {2, "b"}});
  struct TCase {
    const char* Sql;
    uint16_t Code;
    const char* Fragment;
  } cases[] = {
      {"SELECT FAILS(Id) FROM t", DEZIVA_SQLEXEC, "FAILS has no answer"},
      {"SELECT Id FROM t WHERE FAILS(Id) = 1", DEZIVA_SQLEXEC, "FAILS has no answer"},
      {"SELECT SUM(FAILS(Id)) FROM t", DEZIVA_SQLEXEC, "FAILS has no answer"},
      {"UPDATE t SET Id = FAILS(Id)", DEZIVA_SQLEXEC, "FAILS has no answer"},
      {"DELETE FROM t WHERE FAILS(Id) = 2", DEZIVA_SQLEXEC, "FAILS has no answer"},
      {"INSERT INTO t (Id) VALUES (FAILS(1))", DEZIVA_SQLEXEC, "FAILS has no answer"},
      // The argument is checked against the declared parameter type.
      {"SELECT TWICE(Name) FROM t", DEZIVA_SQLPARSE, ""},
  };
  for (const TCase& c : cases) {
    std::string text;
    EXPECT_EQ(ErrorOf(
                  [&] {
                    auto statement = Run(c.Sql);
                    // The rows are read inside the guarded call, so a failure counts whether it
                    // comes during execution or while reading.
                    if (statement->Result()) Rows(*statement->Result());
                  },
                  &text),
              c.Code)
        << c.Sql << ": " << text;
    EXPECT_NE(text.find(c.Fragment), std::string::npos) << c.Sql << ": " << text;
  }
  // A live result computes its columns as rows are read: the failure comes with the first row.
  EXPECT_EQ(ErrorOf([&] {
              auto live = Run("SELECT FAILS(Id) FROM t", {}, true);
              if (live->Result()) Rows(*live->Result());
            }),
            DEZIVA_SQLEXEC);
  // Both rows are unchanged, so the UPDATE and DELETE that failed left no partial effect.
  EXPECT_EQ(Select("SELECT Id, Name FROM t ORDER BY Id"), (Strings{"1|a", "2|b"}));
}

TEST_F(QueryStatementTest, EveryCutOfAStatementEndsInAnEngineErrorOrRuns) {
  InsertRows({{1, "a"}});
  const std::string texts[] = {
      "INSERT INTO t (Id, Name, Notes) VALUES (?, 'it''s', ?)",
      "SELECT Id, Name || 'x' AS n FROM t WHERE (Id = ? OR Name LIKE 'a%') AND Notes IS NULL ORDER BY Id TOP "
      "5",
      "START TRANSACTION WITH t",
  };
  for (const std::string& text : texts) {
    // The cuts run from the empty text to the whole statement and so pass through open quotes,
    // half keywords and missing operands.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string sql = text.substr(0, cut);
      try {
        TQueryStatement statement(Db.Database());
        statement.Prepare(sql);
        // The Id depends on the cut because ById is unique: a fixed value would be refused after
        // the first INSERT that succeeds, and later cuts would not get past that error.
        const TParamValue values[] = {TParamValue::Integer(int32_t(100 + cut)), TParamValue::Memo("m")};
        statement.Execute(values);
        // A cut can leave a complete START TRANSACTION. It is rolled back at once, or the next cut
        // would fail for having a transaction open already.
        if (statement.Kind() == TStatementKind::StartTransaction) Run("ROLLBACK");
      } catch (const EDEZIVAEngineError&) {
      }
    }
  }
  // Checks that no cut left a transaction behind. Only engine errors are caught in the loop, so an
  // exception of another type fails the test.
  EXPECT_FALSE(Db.Database().InTransaction());
}

}  // namespace
}  // namespace deziva
