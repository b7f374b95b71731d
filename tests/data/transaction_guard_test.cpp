/*
 * Checks a scope guard that starts a database transaction, or joins one already running, and rolls
 * back what it started unless Commit was reached. The fixture opens one database under the name
 * Guarded, and the Write helper reaches it by that name, so its inserts fall inside whichever
 * transaction Db is running. The tests then look at Db.InTransaction and the remaining row counts
 * to see who ended the transaction and what survived.
 */
#include "data/transaction_guard.h"

#include <gtest/gtest.h>

#include "dbaccess/database_component.h"
#include "tests/data/database_fixture.h"

namespace {

using tvdata::ETransactionGuard;
using tvdata::TTransactionGuard;

class TransactionGuardTest : public tvtest::TDatabaseFolderTest {
 protected:
  void SetUp() override {
    MakeNewDatabase();
    Db.SetDatabaseName("Guarded");
    Db.SetDirectory(Dir.Path());
    Db.Open();
  }
  void TearDown() override { Db.SetConnected(false); }

  // ParentType and SummaryType are fixed, so id alone makes a Summary row unique; writing the same
  // id twice is how a test provokes a database error.
  void Write(const std::string& table, int id) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName("Guarded");
    query.SetSQL(table == "Summary" ? "insert into Summary (ParentId, ParentType, SummaryType) values (" +
                                          std::to_string(id) + ", 1, 3)"
                                    : "insert into Logs (LogId, ParentType, ParentId, LogTime) values (" +
                                          std::to_string(id) + ", 0, 1, '2026-01-01 10:00:00')");
    query.ExecSQL();
  }
  int Count(const std::string& table) { return QueryInt("select count(*) from " + table); }

  dezivadb::TDEZIVADatabase Db;
};

TEST_F(TransactionGuardTest, CommitsOrRollsBackWhatItStarted) {
  {
    TTransactionGuard guard(Db, {"Summary"});
    // Started tells an owning guard from a joined one; here no transaction was running, so the
    // guard began its own.
    EXPECT_TRUE(guard.Started());
    EXPECT_TRUE(Db.InTransaction());
    Write("Summary", 1);
    guard.Commit();
    EXPECT_FALSE(Db.InTransaction());
  }
  EXPECT_EQ(Count("Summary"), 1);

  // Left without Commit, by a failure or by a plain return: nothing stays.
  EXPECT_THROW(
      {
        TTransactionGuard guard(Db, {"Summary"});
        Write("Summary", 2);
        Write("Summary", 1);  // the unique parent index refuses it
        guard.Commit();
      },
      std::exception);
  {
    // No exception this time: leaving the scope is enough to discard row 3, and the count stays at
    // the one row committed first.
    TTransactionGuard guard(Db, {"Summary"});
    Write("Summary", 3);
  }
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_EQ(Count("Summary"), 1);
}

TEST_F(TransactionGuardTest, InsideARunningTransactionTheOuterOneDecides) {
  struct TCase {
    const char* Name;
    bool OuterCommits;
    int Summaries;
  } cases[] = {{"outer commits", true, 2}, {"outer rolls back", false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The first case commits rows 1 and 2, which would collide with the same inserts in the second
    // case.
    Exec("delete from Summary");
    TTransactionGuard outer(Db, {"Summary", "Logs"});
    {
      TTransactionGuard inner(Db, {"summary"});  // names compare as the engine compares them
      EXPECT_FALSE(inner.Started());
      Write("Summary", 1);
      // Commit on a joined guard ends nothing; the rows remain at the mercy of the outer guard,
      // which is why the second case finds 0 of them.
      inner.Commit();
      EXPECT_TRUE(Db.InTransaction());
    }
    {
      TTransactionGuard left(Db, {"Summary"});
      Write("Summary", 2);
    }  // an inner guard left without Commit leaves the outer transaction alone
    EXPECT_TRUE(Db.InTransaction());
    if (c.OuterCommits)
      outer.Commit();
    else
      outer.Rollback();
    EXPECT_FALSE(Db.InTransaction());
    // Both rows share one fate, including row 2, whose inner guard never committed: 2 after the
    // outer commit, 0 after its rollback.
    EXPECT_EQ(Count("Summary"), c.Summaries);
  }
}

TEST_F(TransactionGuardTest, ARunningTransactionMustCoverTheTablesItWrites) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Running;  // empty: every table
    std::vector<std::string> Guarded;
    const char* Missing;  // nullptr: the guard joins
  } cases[] = {
      {"every table", {}, {"Summary", "Logs"}, nullptr},
      {"the same table", {"Summary"}, {"Summary"}, nullptr},
      {"another table", {"Logs"}, {"Summary"}, "Summary"},
      {"one of two", {"Summary"}, {"Summary", "Logs"}, "Logs"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An empty list here opens a transaction over every table, unlike an empty list given to a
    // guard, which is refused at the end of this test.
    Db.StartTransaction(c.Running);
    if (!c.Missing) {
      TTransactionGuard guard(Db, c.Guarded);
      EXPECT_FALSE(guard.Started());
      guard.Commit();
    } else {
      try {
        // The check happens in the constructor, before any write, so the next line is reached only
        // if the guard wrongly joined.
        TTransactionGuard guard(Db, c.Guarded);
        ADD_FAILURE() << "joined";
      } catch (const ETransactionGuard& error) {
        EXPECT_EQ(error.what(),
                  std::string("The running transaction of the database Guarded does not cover the "
                              "table ") +
                      c.Missing + " that this work writes");
      }
    }
    EXPECT_TRUE(Db.InTransaction());  // the guard never ends a transaction it did not start
    // Each case must end its own transaction, or the next StartTransaction would meet one still
    // running.
    Db.Rollback();
  }
  // No transaction is running here, so it is the empty table list itself that is refused.
  EXPECT_THROW(TTransactionGuard(Db, {}), ETransactionGuard);
}

// A guard over every table covers tables it was not told of, and joins no running transaction.
TEST_F(TransactionGuardTest, OverEveryTableItRollsBackEveryTableAndJoinsNothing) {
  {
    TTransactionGuard guard(Db);
    EXPECT_TRUE(guard.Started());
    EXPECT_TRUE(Db.TransactionCovers("Summary"));
    Write("Summary", 1);
    Write("Logs", 1);
  }
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_EQ(Count("Summary") + Count("Logs"), 0);

  // The empty list is a transaction over every table, so even full coverage does not let a
  // whole-database guard join.
  for (const std::vector<std::string>& running : {std::vector<std::string>{}, {"Summary"}}) {
    SCOPED_TRACE(running.size());
    Db.StartTransaction(running);
    // Braces are needed: with parentheses the statement would declare a new variable named Db
    // instead of building a guard on the existing one.
    EXPECT_THROW(TTransactionGuard{Db}, ETransactionGuard);
    EXPECT_TRUE(Db.InTransaction());
    Db.Rollback();
  }
}

}  // namespace
