// Statements run the same on a local database and on a database server: each test body runs on
// both sides (the remote side sends create, prepare, execute and free to the loopback server,
// whose engine runs the statement); the remote-only tests play a server that drops the
// connection or answers with damaged frames.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "tests/sql/result_rows.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"

namespace deziva {
namespace {

using Strings = std::vector<std::string>;
using tvtest::ErrorOf;
using tvtest::TLoopbackServer;
using tvtest::TServerRequest;
using tvtest::TTableSpec;

// Prepared, Select and RowsOf carry nearly all statements of the fixture: each makes a new
// TQueryStatement on Sides.Database(), so a body never names the side it runs on. SetUp fills t
// and u first, and the expected rows and counts in the tests follow from those rows. State that
// must outlive one statement, such as an open transaction, is held by the database and not by the
// helper's statement. A test keeps its own statement where it executes again, edits through the
// result or sets callbacks.
class RemoteStatementTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override {
    // Canned results are tables of the private folder of the engine that runs the statement.
    Sides.Files().Session().SetPrivateDir(Sides.Files().Path());
    Sides.Session().SetPrivateDir(Sides.Files().Path());
    // t: Id (primary key), Name, Grp, Amount, Notes (memo); u: Id, TId (a t row), Label.
    TTableSpec t;
    t.Fields = {{"Id", ftInteger},
                {"Name", ftString, 20},
                {"Grp", ftString, 5},
                {"Amount", ftInteger},
                {"Notes", ftBlob, 0, fstMemo}};
    t.Primary = {"", {"Id"}, true};
    Sides.CreateTable("t", t);
    TTableSpec u;
    u.Fields = {{"Id", ftInteger}, {"TId", ftInteger}, {"Label", ftString, 10}};
    Sides.CreateTable("u", u);
    // The rows are chosen for their edge cases: Di has NULL in Grp, Amount and Notes, Cy has two u
    // rows, Bob has none, and u row 4 points to Id 9, which t does not hold. Adding or changing a
    // row here shifts the sums, joins and counts expected below. A failed insert ends SetUp, and
    // the test body is then not run.
    for (const char* sql : {"INSERT INTO t VALUES (1, 'Ann', 'a', 10, 'first')",
                            "INSERT INTO t VALUES (2, 'Bob', 'b', 20, NULL)",
                            "INSERT INTO t VALUES (3, 'Cy', 'a', 35, 'third')",
                            "INSERT INTO t VALUES (4, 'Di', NULL, NULL, NULL)",
                            "INSERT INTO u VALUES (1, 1, 'x')", "INSERT INTO u VALUES (2, 3, 'y')",
                            "INSERT INTO u VALUES (3, 3, 'z')", "INSERT INTO u VALUES (4, 9, 'w')"})
      ASSERT_EQ(RowsOf(sql), 1) << sql;
  }

  // RequestLive must be set before Prepare, because whether the result is live is already settled
  // when Prepare returns; tests read LiveResult before they execute.
  std::unique_ptr<TQueryStatement> Prepared(const std::string& sql, bool live = false) {
    auto statement = std::make_unique<TQueryStatement>(Sides.Database());
    statement->RequestLive = live;
    statement->Prepare(sql);
    return statement;
  }

  // The rows are turned into strings before the statement goes out of scope, so nothing returned
  // depends on its cursor. The checks are EXPECT, since ASSERT needs a void function; the explicit
  // null test then keeps a missing result from being dereferenced.
  Strings Select(const std::string& sql, const std::vector<TParamValue>& params = {}, bool live = false) {
    auto statement = Prepared(sql, live);
    EXPECT_TRUE(statement->Execute(params));
    EXPECT_NE(statement->Result(), nullptr) << sql;
    if (statement->Result() == nullptr) return {};
    return tvtest::ResultRows(*statement->Result());
  }

  // The return value of Execute is left unchecked, but an engine error passes through to the
  // caller, which is what lets tests wrap this call in ErrorOf.
  int32_t RowsOf(const std::string& sql, const std::vector<TParamValue>& params = {}) {
    auto statement = Prepared(sql);
    statement->Execute(params);
    return statement->RowsAffected();
  }
};

// Rows are compared in order, also for statements without ORDER BY, so the order in which
// grouping, DISTINCT and UNION deliver their rows is part of what both sides must agree on.
TEST_P(RemoteStatementTest, SelectsGiveTheSameRows) {
  struct TCase {
    const char* Sql;
    bool Live;
    Strings Rows;
    bool ExpectLive;
  };
  // Group a holds the amounts 10 and 35: its SUM is 45 and its AVG comes out as 22, a whole
  // number. Di's NULL group sorts first, with a NULL sum but a COUNT(*) of 1, and HAVING drops
  // group b with its single row. The UNION gives the first branch's rows, Ann and Cy, before Bob.
  const TCase cases[] = {
      {"SELECT Id, Name FROM t ORDER BY Id DESC", false, {"4|Di", "3|Cy", "2|Bob", "1|Ann"}, false},
      {"SELECT * FROM t WHERE Amount >= 20", true, {"2|Bob|b|20|NULL", "3|Cy|a|35|third"}, true},
      {"SELECT t.Name, u.Label FROM t JOIN u ON u.TId = t.Id ORDER BY u.Label",
       false,
       {"Ann|x", "Cy|y", "Cy|z"},
       false},
      {"SELECT t.Name, u.Label FROM u LEFT OUTER JOIN t ON t.Id = u.TId ORDER BY u.Label",
       false,
       {"NULL|w", "Ann|x", "Cy|y", "Cy|z"},
       false},
      {"SELECT Grp, SUM(Amount), COUNT(*) FROM t GROUP BY Grp",
       false,
       {"NULL|NULL|1", "a|45|2", "b|20|1"},
       false},
      // AVG keeps hidden helper columns.
      {"SELECT Grp, AVG(Amount), COUNT(*) FROM t WHERE Grp IS NOT NULL GROUP BY Grp HAVING COUNT(*) > 1",
       false,
       {"a|22|2"},
       false},
      {"SELECT Name, Amount FROM t ORDER BY Amount DESC",
       false,
       {"Cy|35", "Bob|20", "Ann|10", "Di|NULL"},
       false},
      {"SELECT DISTINCT Grp FROM t WHERE Grp IS NOT NULL", false, {"a", "b"}, false},
      {"SELECT Name FROM t WHERE Id IN (SELECT TId FROM u) UNION SELECT Name FROM t WHERE Id = 2",
       false,
       {"Ann", "Cy", "Bob"},
       false},
  };
  for (const TCase& c : cases) {
    auto statement = Prepared(c.Sql, c.Live);
    ASSERT_EQ(statement->Kind(), TStatementKind::Select);
    // Asked before Execute on purpose: the answer to the preparation must already tell whether the
    // result is live.
    EXPECT_EQ(statement->LiveResult(), c.ExpectLive) << c.Sql;
    ASSERT_TRUE(statement->Execute());
    ASSERT_NE(statement->Result(), nullptr);
    EXPECT_EQ(tvtest::ResultRows(*statement->Result()), c.Rows) << c.Sql;
    // For a SELECT the affected rows are the rows of the result, so the count has to match the
    // list.
    EXPECT_EQ(statement->RowsAffected(), int32_t(c.Rows.size())) << c.Sql;
  }
}

TEST_P(RemoteStatementTest, DataChangesCountTheirRowsAndChangeTheTable) {
  // Grp and Amount are left out of the column list and become NULL, so this row is one of the two
  // that the DELETE on a NULL Amount removes further down; Di is the other.
  EXPECT_EQ(RowsOf("INSERT INTO t (Id, Name, Notes) VALUES (?, ?, ?)",
                   {TParamValue::Integer(5), TParamValue::String("Eve"), TParamValue::Memo("a memo")}),
            1);
  EXPECT_EQ(Select("SELECT Name, Notes FROM t WHERE Id = ?", {TParamValue::Integer(5)}),
            Strings{"Eve|a memo"});
  // Rows 1 and 3 are in group a, so 10 becomes 11 and 35 becomes 36, as the SELECT after the
  // changes expects.
  EXPECT_EQ(RowsOf("UPDATE t SET Amount = Amount + 1 WHERE Grp = 'a'"), 2);
  EXPECT_EQ(RowsOf("DELETE FROM t WHERE Amount IS NULL"), 2);
  // Only rows 1 and 2 have an Id below 3; they arrive in u as 11 and 12, clear of the Ids that
  // SetUp used.
  EXPECT_EQ(RowsOf("INSERT INTO u (Id, TId, Label) SELECT Id + 10, Id, Name FROM t WHERE Id < 3"), 2);
  EXPECT_EQ(Select("SELECT Id, Amount, Notes FROM t ORDER BY Id"),
            (Strings{"1|11|first", "2|20|NULL", "3|36|third"}));
  EXPECT_EQ(Select("SELECT Id, Label FROM u WHERE Id > 10 ORDER BY Id"), (Strings{"11|Ann", "12|Bob"}));
  // Changes made outside START TRANSACTION must not leave a transaction open behind them.
  EXPECT_FALSE(Sides.Database().InTransaction());

  // One preparation, several executions with new values; a parameter left out keeps its value.
  auto insert = Prepared("INSERT INTO u VALUES (?, ?, ?)");
  EXPECT_EQ(insert->ParamCount(), 3);
  EXPECT_EQ(insert->TargetTableName(), "u");
  for (int32_t id : {20, 21}) {
    ASSERT_TRUE(insert->Execute(std::vector<TParamValue>{TParamValue::Integer(id), TParamValue::Integer(1),
                                                         TParamValue::String("n" + std::to_string(id))}));
    EXPECT_EQ(insert->RowsAffected(), 1);
  }
  // Only the first of three values is given. TId stays 1 and Label stays n21 from the execution
  // before, which gives the row 22|1|n21.
  ASSERT_TRUE(insert->Execute(std::vector<TParamValue>{TParamValue::Integer(22)}));
  EXPECT_EQ(Select("SELECT Id, TId, Label FROM u WHERE Id >= 20 ORDER BY Id"),
            (Strings{"20|1|n20", "21|1|n21", "22|1|n21"}));
}

TEST_P(RemoteStatementTest, ALiveResultWritesToTheTable) {
  auto statement = Prepared("SELECT * FROM t WHERE Grp = 'a'", true);
  ASSERT_TRUE(statement->Execute());
  ASSERT_TRUE(statement->LiveResult());
  TQueryResult& result = *statement->Result();
  ASSERT_TRUE(result.First());
  result.Edit();
  // SetValue counts the columns of the result from 0, so 1 is Name here.
  result.SetValue(1, TParamValue::String("Anna"));
  result.Post();
  result.Append();
  result.SetValue(0, TParamValue::Integer(7));
  result.SetValue(1, TParamValue::String("Gus"));
  // The new row needs Grp a to meet the WHERE clause; without it the row would be in the table but
  // not among the three rows of the second execution.
  result.SetValue(2, TParamValue::String("a"));
  result.Post();
  // Read through a separate statement, so the rows come from the table and not from the result
  // that was edited.
  EXPECT_EQ(Select("SELECT Id, Name FROM t WHERE Grp = 'a' ORDER BY Id"),
            (Strings{"1|Anna", "3|Cy", "7|Gus"}));
  // Executed again, the result shows the table as it is now.
  ASSERT_TRUE(statement->Execute());
  EXPECT_EQ(statement->RowsAffected(), 3);
  EXPECT_EQ(statement->Result()->RowCount(), 3);
}

// The cursor of a live result is the select list: its plain columns are the table's fields under
// their result names, an expression a computed field; an edit through it posts to the table and
// leaves the fields it does not show as they were.
TEST_P(RemoteStatementTest, ALiveResultsCursorShowsTheSelectList) {
  auto statement = Prepared("SELECT Name AS Who, Amount, Amount * 2 AS Twice FROM t WHERE Grp = 'a'", true);
  ASSERT_TRUE(statement->LiveResult());
  // The cursor is fetched anew on each call, so the same check serves before and after a further
  // execution. Field numbers of the cursor start at 1, unlike the column indexes of SetValue; a
  // computed field is marked with a trailing =.
  auto shownFields = [&] {
    Strings names;
    const TDataCursor& cursor = *statement->ResultCursor();
    for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
      names.push_back(cursor.FieldDefByNumber(i).Name + (cursor.FieldDefByNumber(i).Computed ? "=" : ""));
    return names;
  };
  const Strings fields{"Who", "Amount", "Twice="};
  // The statement has not been executed yet: the cursor with its select list is there from the
  // preparation on.
  EXPECT_EQ(shownFields(), fields);
  // A descriptor on the wire carries no origin text.
  if (!Sides.IsRemote()) {
    EXPECT_EQ(statement->ResultCursor()->FieldDefByNumber(1).OriginName, "t.Name");
  }
  ASSERT_TRUE(statement->Execute());
  TQueryResult& result = *statement->Result();
  EXPECT_EQ(tvtest::ResultRows(result), (Strings{"Ann|10|20", "Cy|35|70"}));
  ASSERT_TRUE(result.First());
  result.Edit();
  // Column 0 is shown as Who but writes the Name field of t. Twice is not set; it follows from
  // Amount, so 12 gives 24 when the rows are read again.
  result.SetValue(0, TParamValue::String("Anna"));
  result.SetValue(1, TParamValue::Integer(12));
  result.Post();
  // Id, Grp and Notes are not all in the select list, and a post that wrote the whole record from
  // the shown columns would lose them.
  EXPECT_EQ(Select("SELECT Id, Name, Grp, Amount, Notes FROM t WHERE Id = 1"), Strings{"1|Anna|a|12|first"});
  // Executed again, the cursor keeps the select list and computes from the rows as they are now.
  ASSERT_TRUE(statement->Execute());
  EXPECT_EQ(shownFields(), fields);
  EXPECT_EQ(tvtest::ResultRows(*statement->Result()), (Strings{"Anna|12|24", "Cy|35|70"}));
  // Other cursors on the table, and the next preparation of the statement, have the table's fields.
  EXPECT_EQ(Select("SELECT * FROM t WHERE Id = 3", {}, true), Strings{"3|Cy|a|35|third"});
  // The same statement object is prepared again, and its cursor must show the five fields of t
  // with no trace of the earlier select list.
  statement->Prepare("SELECT * FROM t WHERE Id = 1");
  EXPECT_EQ(statement->ResultCursor()->FieldCount(), 5);
  // Releases the statement and its cursor first, so the last live SELECT runs with the narrowed
  // cursor gone.
  statement.reset();
  EXPECT_EQ(Select("SELECT Id, Amount FROM t WHERE Grp = 'a'", {}, true), (Strings{"1|12", "3|35"}));
}

TEST_P(RemoteStatementTest, TransactionsAreTheDatabasesOnBothSides) {
  TDataDirectory& database = Sides.Database();
  // The statement that starts the transaction is destroyed as soon as RowsOf returns, yet the
  // transaction stays open, because it belongs to the database.
  RowsOf("START TRANSACTION");
  EXPECT_TRUE(database.InTransaction());
  // All four rows go inside the transaction, and the count of 4 after ROLLBACK shows that they
  // came back.
  EXPECT_EQ(RowsOf("DELETE FROM t"), 4);
  RowsOf("ROLLBACK");
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Select("SELECT Id FROM t").size(), 4u);

  RowsOf("START TRANSACTION");
  EXPECT_EQ(RowsOf("UPDATE t SET Name = 'X' WHERE Id = 1"), 1);
  RowsOf("COMMIT");
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Select("SELECT Name FROM t WHERE Id = 1"), Strings{"X"});
  std::string text;
  // The COMMIT above closed the transaction, so a second one has nothing to commit and must fail
  // as an execution error, with its text intact on both sides.
  EXPECT_EQ(ErrorOf([&] { RowsOf("COMMIT"); }, &text), DEZIVA_SQLEXEC);
  EXPECT_NE(text.find("No transaction in progress"), std::string::npos) << text;
}

TEST_P(RemoteStatementTest, TableStatementsCreateIndexAndDropTables) {
  auto create = Prepared("CREATE TABLE n (A INTEGER, B VARCHAR(10), PRIMARY KEY (A))");
  EXPECT_EQ(create->TargetTableName(), "n");
  // The second statement is only prepared, never executed, so it creates nothing and the Execute
  // below still finds the name n free.
  EXPECT_EQ(create->Kind(), Prepared("CREATE TABLE IF NOT EXISTS n (A INTEGER)")->Kind());
  create->Execute();
  EXPECT_EQ(RowsOf("CREATE INDEX ByB ON n (B)"), 0);
  EXPECT_EQ(RowsOf("INSERT INTO n VALUES (2, 'q')"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO n VALUES (1, 'r')"), 1);
  // Key 1 is already taken. The refused row must leave nothing behind: the SELECT then shows two
  // rows and EMPTY TABLE counts 2.
  EXPECT_EQ(ErrorOf([&] { RowsOf("INSERT INTO n VALUES (1, 's')"); }), DEZIVA_KEYVIOL);
  EXPECT_EQ(Select("SELECT A, B FROM n ORDER BY B DESC"), (Strings{"1|r", "2|q"}));
  EXPECT_EQ(RowsOf("EMPTY TABLE n"), 2);
  RowsOf("DROP TABLE n");
  // Asks the database that holds the files rather than Sides.Database(), so on the remote side
  // this checks what the server really did.
  EXPECT_FALSE(Sides.Files().Database().TableExists("n", false, false));

  // SELECT ... INTO keeps its rows in a table of the database, and shows them.
  EXPECT_EQ(Select("SELECT Id, Name, Amount INTO kept FROM t WHERE Id < 3 ORDER BY Amount DESC"),
            (Strings{"2|Bob|20", "1|Ann|10"}));
  EXPECT_TRUE(Sides.Files().Database().TableExists("kept", false, false));
  EXPECT_EQ(Select("SELECT Name FROM kept WHERE Id = 1"), Strings{"Ann"});
}

TEST_P(RemoteStatementTest, TableStatementsReportThroughTheCallbacks) {
  Strings steps;
  Strings log;
  std::vector<TDataLossCause> causes;
  std::vector<int32_t> percents;
  // The callbacks are set before Prepare. The lists they fill are shared by the runs, so progress
  // gathered by an earlier run is still there when a later check reads it.
  const auto run = [&](const std::string& sql, bool go) {
    auto statement = std::make_unique<TQueryStatement>(Sides.Database());
    statement->TableCallbacks.Progress = [&](int32_t percent) { percents.push_back(percent); };
    statement->TableCallbacks.SteppedProgress = [&](const std::string& step, int32_t) {
      steps.push_back(step);
    };
    statement->TableCallbacks.Log = [&](const std::string& line) { log.push_back(line); };
    statement->TableCallbacks.DataLost = [&, go](TDataLossCause cause, const std::string&, bool& stop,
                                                 bool& on) {
      causes.push_back(cause);
      // Both flags get the same answer: false ends the statement with DEZIVA_SQLEXEC, true lets it
      // go on and lose the value.
      stop = go;
      on = go;
    };
    statement->Prepare(sql);
    return ErrorOf([&] { statement->Execute(); });
  };
  EXPECT_EQ(run("VERIFY TABLE t", true), 0);
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(log.empty());
  // Told to stop when a value would be lost, the table stays as it was.
  EXPECT_EQ(run("ALTER TABLE t REDEFINE Name INTEGER", false), DEZIVA_SQLEXEC);
  // None of the four names converts to an integer, yet just one cause is recorded, because the
  // first refusal ends the statement. This has to be checked before the next run adds its own
  // causes.
  EXPECT_EQ(causes, std::vector<TDataLossCause>{dlFieldConversion});
  EXPECT_EQ(Select("SELECT Name FROM t WHERE Id = 1"), Strings{"Ann"});
  EXPECT_EQ(run("ALTER TABLE t REDEFINE Name INTEGER", true), 0);
  EXPECT_FALSE(percents.empty());
  // With the loss accepted, the column is converted and a name that is no number becomes NULL.
  EXPECT_EQ(Select("SELECT Name FROM t WHERE Id = 1"), Strings{"NULL"});
}

TEST_P(RemoteStatementTest, ProgressMayAbortAStatement) {
  auto insert = Prepared("INSERT INTO u VALUES (?, 0, 'many')");
  // Adds 200 rows, Ids 100 to 299, through one preparation; the DELETE below has exactly these to
  // remove.
  for (int32_t id = 100; id < 300; ++id) insert->Execute(std::vector<TParamValue>{TParamValue::Integer(id)});
  auto statement = Prepared("DELETE FROM u WHERE Label = 'many' COMMIT INTERVAL 50");
  std::vector<int32_t> percents;
  statement->OnProgress = [&](int32_t percent, bool& abort) {
    percents.push_back(percent);
    // The flag is written on every call, so calls below 50 percent answer false and the first at
    // 50 or above asks for the abort.
    abort = percent >= 50;
  };
  // An abort is reported by a false return and not by an exception. Rows already deleted stay
  // deleted: 100 of the 200 are gone and 100 are left.
  EXPECT_FALSE(statement->Execute());
  ASSERT_FALSE(percents.empty());
  EXPECT_GE(percents.back(), 50);
  EXPECT_EQ(statement->RowsAffected(), 100);
  EXPECT_EQ(Select("SELECT Id FROM u WHERE Label = 'many'").size(), 100u);
  if (Sides.IsRemote()) {
    // On the wire, each call of the handler must be matched by one answer to the server, the
    // aborting call included.
    EXPECT_EQ(Sides.Server().CountOf(REQUEST_CALLBACKRESPONSE), percents.size());
  }
}

TEST_P(RemoteStatementTest, ErrorsCarryTheirTextAndPosition) {
  struct TCase {
    const char* Sql;
    uint16_t Code;
    const char* Text;
    int32_t Line, Column;
  };
  // Lines and columns count from 1. Nope follows the six characters of "WHERE " on the second
  // line, hence 2 and 7; the 3 after ORDER BY is character 29. Text is a fragment searched for in
  // the message, so it must match the engine's wording exactly.
  const TCase cases[] = {
      {"SELECT Id FROM t\nWHERE Nope = 1", DEZIVA_SQLPARSE, "Nope", 2, 7},
      {"SELECT Name FROM t ORDER BY 3", DEZIVA_SQLPARSE, "Expected column number but instead found 3", 1, 29},
      {"INSERT INTO t (Id, Name) VALUES (1)", DEZIVA_SQLPARSE, "must match match", 1, 34},
  };
  for (const TCase& c : cases) {
    TQueryStatement statement(Sides.Database());
    // Caught by hand and not through ErrorOf, because the line and column are read from the
    // exception object.
    try {
      statement.Prepare(c.Sql);
      ADD_FAILURE() << c.Sql;
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << c.Sql;
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
      EXPECT_EQ(e.Names().Line, c.Line) << c.Sql;
      EXPECT_EQ(e.Names().Column, c.Column) << c.Sql;
    }
  }
  // An error of the execution leaves the statement usable.
  auto insert = Prepared("INSERT INTO t (Id) VALUES (?)");
  // Id 1 exists, so the key is violated; the same preparation must then accept 9 without being
  // prepared again.
  EXPECT_EQ(ErrorOf([&] { insert->Execute(std::vector<TParamValue>{TParamValue::Integer(1)}); }),
            DEZIVA_KEYVIOL);
  EXPECT_TRUE(insert->Execute(std::vector<TParamValue>{TParamValue::Integer(9)}));
}

TEST_P(RemoteStatementTest, ThePlanComesWithTheExecution) {
  auto statement = Prepared("SELECT Name FROM t WHERE Id = 2 ORDER BY Name");
  // The second argument asks for the plan, which is then read from the statement after the
  // execution.
  ASSERT_TRUE(statement->Execute({}, true));
  const std::string plan = statement->PlanText();
  EXPECT_NE(plan.find("SELECT Name FROM t WHERE Id = 2 ORDER BY Name"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Result set will be canned"), std::string::npos) << plan;
  EXPECT_NE(plan.find("rows affected"), std::string::npos) << plan;
}

INSTANTIATE_TEST_SUITE_P(Sides, RemoteStatementTest, tvtest::BothSides, tvtest::SideName);

// Against the server only: lost answers, damaged answers and older servers.
class RemoteOnlyStatementTest : public testing::Test {
 protected:
  using TConnection = TLoopbackServer::TConnection;
  using TAction = TLoopbackServer::TAction;

  // Three rows are the base line: tests that end with CountRows expect 3 to show that no refused
  // or lost change reached the table.
  void SetUp() override {
    Sides.Files().Session().SetPrivateDir(Sides.Files().Path());
    TTableSpec t;
    t.Fields = {{"Id", ftInteger}, {"Name", ftString, 20}};
    Sides.CreateTable("t", t);
    for (int32_t id = 1; id <= 3; ++id) {
      TQueryStatement insert(Sides.Database());
      insert.Prepare("INSERT INTO t VALUES (?, 'n')");
      insert.Execute(std::vector<TParamValue>{TParamValue::Integer(id)});
    }
  }
  TLoopbackServer& Server() { return Sides.Server(); }
  // Runs `script` on the first request of `code` only.
  void OnFirst(uint16_t code, std::function<TAction(TConnection&, const TServerRequest&)> script) {
    // The flag is shared through a pointer because the script is stored as a copyable function
    // object; a plain bool captured by value would be a separate flag in every copy.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Server().SetScript([=](TConnection& connection, const TServerRequest& request) {
      // The code is compared first, so other requests pass without using up the flag. The exchange
      // sets and reads it in one step, so just one request can win even if two connections ask at
      // once.
      if (request.Code != code || done->exchange(true)) return TAction::Normal;
      return script(connection, request);
    });
  }
  // Uses a statement of its own, so after a lost connection this call also proves that the session
  // can reconnect.
  size_t CountRows() {
    TQueryStatement select(Sides.Database());
    select.Prepare("SELECT Id FROM t");
    select.Execute();
    return size_t(select.Result()->RowCount());
  }

  tvtest::TCursorSides Sides{tvtest::TCursorSide::Remote};
};

TEST_F(RemoteOnlyStatementTest, APreparationOrSelectWhoseAnswerWasLostIsSentOnceMore) {
  for (const uint16_t code : {REQUEST_PREPARESTMT, REQUEST_EXECUTESTMT}) {
    TQueryStatement select(Sides.Database());
    // For the execution case the preparation must be over before the script is set; for the other
    // case Prepare runs after it, so that it is the request that gets hit.
    if (code == REQUEST_EXECUTESTMT) select.Prepare("SELECT Id FROM t WHERE Id > 1");
    OnFirst(code, [](TConnection& connection, const TServerRequest&) {
      // Closes without a reply, and Handled keeps the server from also processing the request in
      // the normal way.
      connection.Close();
      return TAction::Handled;
    });
    const size_t before = Server().CountOf(code);
    const int connections = Server().Connections();
    if (code == REQUEST_PREPARESTMT) select.Prepare("SELECT Id FROM t WHERE Id > 1");
    ASSERT_TRUE(select.Execute());
    // One request that was lost and one sent again make two, and the repeat needs one new
    // connection. The rows 2 and 3 show that the repeated request gave a full result.
    EXPECT_EQ(Server().CountOf(code), before + 2) << code;
    EXPECT_EQ(Server().Connections(), connections + 1) << code;
    EXPECT_EQ(tvtest::ResultRows(*select.Result()), (Strings{"2", "3"})) << code;
  }
}

TEST_F(RemoteOnlyStatementTest, AChangeWhoseAnswerWasLostIsNotSentTwice) {
  TQueryStatement insert(Sides.Database());
  insert.Prepare("INSERT INTO t VALUES (9, 'x')");
  OnFirst(REQUEST_EXECUTESTMT, [](TConnection& connection, const TServerRequest&) {
    connection.Close();
    return TAction::Handled;
  });
  const size_t before = Server().CountOf(REQUEST_EXECUTESTMT);
  // After a lost answer the client cannot know whether the row was inserted, and a repeat could
  // insert it twice. So it reports the loss, and the request count rises by only one.
  EXPECT_EQ(ErrorOf([&] { insert.Execute(); }), DEZIVA_REMOTECOMMLOST);
  EXPECT_EQ(Server().CountOf(REQUEST_EXECUTESTMT), before + 1);
  // The next request reconnects; the server never ran the insert.
  EXPECT_EQ(CountRows(), 3u);
}

TEST_F(RemoteOnlyStatementTest, TheProgressAnswerCarriesTheAbortFlagAsTheHandlerLeftIt) {
  TQueryStatement statement(Sides.Database());
  statement.Prepare("UPDATE t SET Name = 'm'");
  std::vector<int32_t> percents;
  // The handler clears the server's abort at 10 and asks for one at 20.
  statement.OnProgress = [&](int32_t percent, bool& abort) {
    percents.push_back(percent);
    abort = percent == 20;
  };
  std::vector<uint64_t> answers;
  OnFirst(REQUEST_EXECUTESTMT, [&](TConnection& connection, const TServerRequest&) {
    // The server proposes true at 10 and false at 20, the opposite of what the handler sets. A
    // client that merely echoed the server's flag would answer 1, 0 in place of the expected 0, 1.
    for (const auto& [percent, abort] : {std::pair{10u, true}, std::pair{20u, false}}) {
      connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
        frame.AddU16(3);
        frame.AddU32(percent);
        frame.AddBool(abort);
      });
      TServerRequest answer;
      // Gives up if the connection ends or another request arrives, so a client that does not
      // answer fails the checks below without sending the script further.
      if (!connection.Next(answer) || answer.Code != REQUEST_CALLBACKRESPONSE) return TAction::Handled;
      answers.push_back(answer.Int(0));
    }
    // This closing reply is sent after the last answer was stored, so answers is complete once
    // Execute returns. Its 32-bit 1 is what RowsAffected gives at the end.
    connection.Reply(0, [](TFrameBuilder& frame) {
      frame.AddU64(0);
      frame.AddU32(1);
      frame.AddU32(0);
      frame.AddText("");
    });
    return TAction::Handled;
  });
  // The closing reply reports no error, so the false return comes from the abort that the handler
  // asked for at 20.
  EXPECT_FALSE(statement.Execute({}, true));
  EXPECT_EQ(percents, (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(answers, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(statement.RowsAffected(), 1);
}

TEST_F(RemoteOnlyStatementTest, AHandlerThatRaisesEndsTheExchangeAndTheNextStatementReconnects) {
  TQueryStatement statement(Sides.Database());
  statement.Prepare("UPDATE t SET Name = 'm'");
  // Thrown from inside Execute, while the server waits for the answer to its progress frame; the
  // exception must reach the caller unchanged.
  statement.OnProgress = [](int32_t, bool&) { throw std::runtime_error("stop here"); };
  EXPECT_THROW(statement.Execute(), std::runtime_error);
  // The server was left waiting for the answer: the connection went, and the next request
  // reconnects instead of reading the server's late frames.
  EXPECT_FALSE(Sides.Session().Remote().IsConnected());
  EXPECT_EQ(CountRows(), 3u);
}

TEST_F(RemoteOnlyStatementTest, DamagedAnswersAreRefused) {
  // Writes the start of a prepare answer, the kind and three flags, so that each damaged case is
  // sound up to its own break.
  auto header = [](TFrameBuilder& frame, TStatementKind kind) {
    frame.AddU8(static_cast<uint8_t>(kind));
    for (int i = 0; i < 3; ++i) frame.AddBool(false);
  };
  struct TCase {
    const char* What;
    const char* Sql;
    uint16_t Code;
    std::function<void(TFrameBuilder&)> Answer;
  };
  const TCase cases[] = {
      {"a parameter count of two bytes", "INSERT INTO t VALUES (1, 'a')", REQUEST_PREPARESTMT,
       [&](TFrameBuilder& frame) {
         header(frame, TStatementKind::Insert);
         frame.AddU16(0);
       }},
      {"more parameters than the text has characters", "INSERT INTO t VALUES (?, 'a')", REQUEST_PREPARESTMT,
       [&](TFrameBuilder& frame) {
         header(frame, TStatementKind::Insert);
         // The text has 29 characters and so cannot hold 1000 parameters; the count is refused
         // against the length of the statement.
         frame.AddU32(1000);
       }},
      {"a result cursor without a handle", "SELECT Id FROM t", REQUEST_PREPARESTMT,
       [&](TFrameBuilder& frame) {
         header(frame, TStatementKind::Select);
         frame.AddU32(0);
         frame.AddU32(0);
         frame.AddText("t");
         for (int i = 0; i < 4; ++i) frame.AddBool(false);
       }},
      {"a result cut after its open parameters", "SELECT Id FROM t", REQUEST_PREPARESTMT,
       [&](TFrameBuilder& frame) {
         header(frame, TStatementKind::Select);
         frame.AddU32(0);
         // A handle other than 0 gets past the check that the case before fails on, so here the
         // refusal comes from the missing rest of the answer.
         frame.AddU32(77);
         frame.AddText("t");
         for (int i = 0; i < 4; ++i) frame.AddBool(false);
         frame.AddBool(false);
       }},
      {"a plan longer than its text", "INSERT INTO t VALUES (8, 'a')", REQUEST_EXECUTESTMT,
       [&](TFrameBuilder& frame) {
         frame.AddU64(0);
         frame.AddU32(1);
         // Announces 500 but sends a text of five characters.
         frame.AddU32(500);
         frame.AddText("short");
       }},
      {"more transaction tables than the answer holds", "START TRANSACTION", REQUEST_EXECUTESTMT,
       [&](TFrameBuilder& frame) {
         frame.AddU64(0);
         frame.AddU32(0);
         frame.AddU32(0);
         frame.AddText("");
         // Announces 100000 tables and then ends, so the count must be checked against what the
         // answer still holds.
         frame.AddU32(100000);
       }},
  };
  for (const TCase& c : cases) {
    TQueryStatement statement(Sides.Database());
    // Execution cases need a sound preparation first, so it is made before the script is in place.
    if (c.Code == REQUEST_EXECUTESTMT) statement.Prepare(c.Sql);
    OnFirst(c.Code, [&](TConnection& connection, const TServerRequest&) {
      connection.Reply(0, c.Answer);
      return TAction::Handled;
    });
    EXPECT_EQ(ErrorOf([&] {
                if (c.Code == REQUEST_PREPARESTMT)
                  statement.Prepare(c.Sql);
                else
                  statement.Execute({}, true);
              }),
              DEZIVA_UNCOMPRESS)
        << c.What;
    // Matters most for START TRANSACTION: a refused answer must not leave the client believing
    // that a transaction is open.
    EXPECT_FALSE(Sides.Database().InTransaction()) << c.What;
    // Cleared while the statement still exists, so that the requests of its clean-up and of the
    // next case's preparation meet the normal server.
    Server().SetScript({});
  }
  EXPECT_EQ(CountRows(), 3u);
}

// A live result as the server describes it, up to its field definitions, for the cursor's table.
void AddLiveResult(TFrameBuilder& frame, TDataCursor& cursor) {
  frame.AddU8(static_cast<uint8_t>(TStatementKind::Select));
  frame.AddBool(true);
  frame.AddBool(true);
  frame.AddBool(false);
  frame.AddU32(0);
  frame.AddText("DB");
  frame.AddU32(1);
  frame.AddU32(77);
  frame.AddText("t");
  for (int i = 0; i < 4; ++i) frame.AddBool(false);
  tvtest::AddOpenTableInfo(frame, cursor, 42600);
  for (uint32_t value : {1u, 1u, 3u, 3u, 0u}) frame.AddU32(value);
  frame.AddU64(0);
  frame.AddU32(3);
  // Sized by the cursor's own bookmark, so that this part fits the table and cannot be the cause
  // of a refusal.
  frame.AddParam(std::vector<uint8_t>(cursor.BookmarkSize(), 0));
  frame.AddBool(true);
  frame.AddBool(false);
  frame.AddU8(cursor.IndexNumber());
}

TEST_F(RemoteOnlyStatementTest, DamagedFieldDefinitionsOfALiveResultAreRefused) {
  auto table = Sides.Files().OpenCursor("t");
  // Encodes the real definition of a field, counted from 1. An offset of 0 keeps the true
  // position; another value replaces it and leaves the rest sound, so the position is the only
  // damage.
  auto descriptor = [&](int32_t number, uint16_t offset) {
    TFieldDesc field = table->FieldDefByNumber(number);
    if (offset != 0) field.RecordOffset = offset;
    std::array<uint8_t, FieldDescSize> bytes{};
    EncodeFieldDesc(field, bytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  struct TCase {
    const char* What;
    std::function<void(TFrameBuilder&)> Fields;
    // Refusal is the default, and only the sound case overrides it with 0, the value ErrorOf gives
    // when nothing was raised.
    uint16_t Code = DEZIVA_UNCOMPRESS;
  };
  const TCase cases[] = {
      // The same answer whole opens: the damage below is what is refused.
      {"a sound answer",
       [&](TFrameBuilder& frame) {
         frame.AddU16(2);
         frame.AddParam(descriptor(1, 0));
         frame.AddParam(descriptor(2, 0));
         frame.AddParam(std::vector<uint8_t>{0, 0});
       },
       0},
      {"more fields than the answer holds", [&](TFrameBuilder& frame) { frame.AddU16(2000); }},
      {"a field outside the record",
       [&](TFrameBuilder& frame) {
         frame.AddU16(1);
         // An offset of 5000 lies far beyond a record made of an integer and a 20-character
         // string.
         frame.AddParam(descriptor(1, 5000));
       }},
      {"hidden marks for another number of fields",
       [&](TFrameBuilder& frame) {
         frame.AddU16(2);
         frame.AddParam(descriptor(1, 0));
         frame.AddParam(descriptor(2, 0));
         // Two fields are described but just one mark byte follows; the sound case sends one byte
         // for each field.
         frame.AddParam(std::vector<uint8_t>{0});
       }},
  };
  for (const TCase& c : cases) {
    OnFirst(REQUEST_PREPARESTMT, [&](TConnection& connection, const TServerRequest&) {
      connection.Reply(0, [&](TFrameBuilder& frame) {
        AddLiveResult(frame, *table);
        c.Fields(frame);
      });
      return TAction::Handled;
    });
    TQueryStatement statement(Sides.Database());
    statement.RequestLive = true;
    EXPECT_EQ(ErrorOf([&] { statement.Prepare("SELECT Name FROM t"); }), c.Code) << c.What;
    // A refused preparation must not leave a half-built cursor on the statement; only the sound
    // answer yields one.
    EXPECT_EQ(statement.ResultCursor() != nullptr, c.Code == 0) << c.What;
    Server().SetScript({});
  }
  // The server's own answer.
  TQueryStatement statement(Sides.Database());
  statement.RequestLive = true;
  // Runs in the same session after all the refusals, which shows that they did no lasting harm to
  // the connection.
  statement.Prepare("SELECT Name FROM t");
  ASSERT_TRUE(statement.Execute());
  EXPECT_EQ(statement.Result()->RowCount(), 3);
}

TEST(RemoteStatementVersionTest, OlderServersGetAndGiveLess) {
  struct TCase {
    int64_t Version;
    size_t PrepareParams;  // sent with the prepare request
    int32_t ParamCount;    // as the client learns it
    std::string TargetTable;
  };
  // Servers below 40900 are sent five parameters and tell no parameter count, so the client
  // reports 0 even though the text has one. At 40000 the name of the target table is missing too.
  const TCase cases[] = {{40000, 5, 0, ""}, {40200, 5, 0, "t"}, {40900, 7, 1, "t"}, {42600, 7, 1, "t"}};
  for (const TCase& c : cases) {
    // Each version needs its own server and table, since the version is given when the sides are
    // built.
    tvtest::TCursorSides sides(tvtest::TCursorSide::Remote,
                               tvtest::TLoopbackOptions{.ServerVersion = c.Version});
    TTableSpec spec;
    spec.Fields = {{"Id", ftInteger}};
    sides.CreateTable("t", spec);
    SCOPED_TRACE(c.Version);
    TQueryStatement insert(sides.Database());
    insert.Prepare("INSERT INTO t VALUES (?)");
    EXPECT_EQ(insert.ParamCount(), c.ParamCount) << c.Version;
    EXPECT_EQ(insert.TargetTableName(), c.TargetTable) << c.Version;
    // The value must arrive also where ParamCount is 0, so Execute may not drop values on the
    // strength of that count; the SELECT below finds the 4 for every version.
    ASSERT_TRUE(insert.Execute(std::vector<TParamValue>{TParamValue::Integer(4)}));
    TQueryStatement select(sides.Database());
    select.RequestLive = true;
    select.Prepare("SELECT Id FROM t");
    ASSERT_TRUE(select.Execute());
    EXPECT_EQ(tvtest::ResultRows(*select.Result()), Strings{"4"}) << c.Version;
    for (const TServerRequest& request : sides.Server().Requests())
      if (request.Code == REQUEST_PREPARESTMT) {
        // Checked for the INSERT and the live SELECT alike, so the number of parameters depends on
        // the version and not on the kind of statement.
        EXPECT_EQ(request.Params.size(), c.PrepareParams) << c.Version;
      }
  }
}

}  // namespace
}  // namespace deziva
