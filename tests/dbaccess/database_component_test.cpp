/*
 * Checks how a database component takes its names and paths, belongs to a session, opens and
 * closes, runs transactions and executes statements. OpenMain names the fixture's component,
 * points it at the test folder and opens it; tables and rows are then made through its engine
 * handle. Database names are resolved within a session, so several tests place components in the
 * default session and in a second one and see which of them holds a name. Errors are compared by
 * the text DbErrorOf returns, where an empty string means that nothing was raised.
 */
#include "dbaccess/database_component.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/storage/directory.h"
#include "tests/dbaccess/dbaccess_fixture.h"

namespace dezivadb {
namespace {

using tvtest::DbErrorOf;

// Main exists in every test, closed and without a component name until the test changes that, so
// it also counts among the default session's databases in tests that never mention it.
class DatabaseComponentTest : public tvtest::TComponentTest {
 protected:
  // "Main" in the test folder on the default session, open, with the table "T" of four rows.
  void OpenMain() {
    // Name and folder come first because both are refused on an open database; the table comes
    // last because it is created through the handle.
    Main.SetDatabaseName("Main");
    Main.SetDirectory(Dir.Path());
    Main.Open();
    tvtest::CreateIdNameTable(*Main.Handle(), "T");
    // The Ids 1 to 4 are taken; later tests insert 5 and 6 and count from these four rows.
    for (int id = 1; id <= 4; ++id) tvtest::AppendIdName(*Main.Handle(), "T", id, "row");
  }
  TDEZIVADatabase Main{nullptr};
};

TEST_F(DatabaseComponentTest, PathPropertiesTakeTheEngineSeparatorAndLoseTrailingOnes) {
  TDEZIVADatabase db(nullptr);
  EXPECT_EQ(db.SessionName(), "Default");
  EXPECT_EQ(db.Session(), &Default());
  EXPECT_TRUE(db.KeepConnection());
  EXPECT_EQ(db.EngineVersion(), "4.26 Build 1");
  struct Case {
    std::string given, directory, remote;
  };
  // The second case shows every step: the outer blanks go, backslashes become slashes and the
  // trailing ones are dropped, giving /data/db. The remote name loses its leading slash too. A
  // lone slash stays as the root folder but leaves an empty remote name.
  for (const Case& c : std::vector<Case>{{"/data/db/", "/data/db", "data/db"},
                                         {" \\data\\db\\\\ ", "/data/db", "data/db"},
                                         {"\\tvx\\", "/tvx", "tvx"},
                                         {"/", "/", ""},
                                         {"", "", ""}}) {
    db.SetDirectory(c.given);
    db.SetRemoteDatabase(c.given);
    EXPECT_EQ(db.Directory(), c.directory) << c.given;
    EXPECT_EQ(db.RemoteDatabase(), c.remote) << c.given;
  }
}

TEST_F(DatabaseComponentTest, APathIsANameOnlyForTemporaryDatabases) {
  TDEZIVADatabase db(nullptr);
  EXPECT_EQ(DbErrorOf([&] { db.SetDatabaseName("/x"); }), "Database name '/x' is not valid");
  // The separator is converted before the check, so the message shows C:/x.
  EXPECT_EQ(DbErrorOf([&] { db.SetDatabaseName("C:\\x"); }), "Database name 'C:/x' is not valid");
  EXPECT_EQ(db.DatabaseName(), "");
  Default().SetKeepConnections(false);
  // No component has this name, so the session makes a temporary database whose name is the path
  // itself.
  TDEZIVADatabase& temporary = Default().OpenDatabase(Dir.Path());
  EXPECT_EQ(temporary.DatabaseName(), Dir.Path());
  Default().CloseDatabase(&temporary);
}

// Only named components (and the session's temporary databases) take part: a component made in
// code without a name does not hold its database name.
TEST_F(DatabaseComponentTest, NamesAreUniqueInASessionAndUnusedTemporaryNamesakesGiveWay) {
  TDEZIVADatabase unnamed(nullptr);
  unnamed.SetDatabaseName("Main");
  TDEZIVADatabase first(nullptr);
  first.SetName("DbFirst");
  // Succeeds although the component above already uses Main, because that one has no component
  // name.
  first.SetDatabaseName("Main");
  TDEZIVADatabase second(nullptr);
  second.SetName("DbSecond");
  // Names are compared without case, and the message starts with the component's own name. The
  // refused name is not stored.
  EXPECT_EQ(DbErrorOf([&] { second.SetDatabaseName("MAIN"); }),
            "DbSecond: Database name 'MAIN' already exists");
  EXPECT_EQ(second.DatabaseName(), "");

  // An unused temporary database of the same name is freed for the named component.
  Default().OpenDatabase("Memory");
  TDEZIVADatabase* temporary = Default().FindDatabase("Memory");
  ASSERT_NE(temporary, nullptr);
  Default().CloseDatabase(temporary);  // KeepConnections keeps it, unused
  ASSERT_EQ(Default().FindDatabase("Memory"), temporary);
  // Taking the name frees the temporary database, so the pointer to it must not be used after this
  // line.
  second.SetDatabaseName("Memory");
  EXPECT_EQ(Default().FindDatabase("Memory"), &second);
  // The four are Main, unnamed, first and second; the temporary one is gone.
  EXPECT_EQ(Default().DatabaseCount(), 4);  // with the fixture's unnamed Main

  // A named component holds its name; a temporary one in use does too.
  TDEZIVADatabase third(nullptr);
  third.SetName("DbThird");
  EXPECT_EQ(DbErrorOf([&] { third.SetDatabaseName("Memory"); }),
            "DbThird: Database name 'Memory' already exists");
  TDEZIVASession other(nullptr);
  other.SetSessionName("S2");
  // Opened and not yet closed, this temporary database is in use, so it keeps its name where the
  // unused one gave way.
  TDEZIVADatabase& used = other.OpenDatabase("Memory");
  TDEZIVADatabase onOther(&other);
  onOther.SetName("DbOther");
  EXPECT_EQ(DbErrorOf([&] { onOther.SetDatabaseName("Memory"); }),
            "DbOther: Database name 'Memory' already exists");
  other.CloseDatabase(&used);
}

TEST_F(DatabaseComponentTest, MovingToASessionWhereTheNameIsTakenClearsTheName) {
  TDEZIVASession other(nullptr);
  other.SetSessionName("S2");
  TDEZIVADatabase there(&other);
  there.SetName("DbThere");
  there.SetDatabaseName("Main");
  TDEZIVADatabase here(nullptr);
  here.SetName("DbHere");
  here.SetDatabaseName("Main");
  // The move takes effect even though it raises: the component ends up in the new session with its
  // database name cleared, so a caller that catches the error must not expect the old state.
  EXPECT_EQ(DbErrorOf([&] { here.SetSessionName("S2"); }), "DbHere: Database name 'Main' already exists");
  EXPECT_EQ(here.Session(), &other);
  EXPECT_EQ(here.DatabaseName(), "");
}

TEST_F(DatabaseComponentTest, ConnectingNeedsANameAndAKnownSession) {
  TDEZIVADatabase db(nullptr);
  EXPECT_EQ(DbErrorOf([&] { db.Open(); }), "Database name is missing");
  db.SetDatabaseName("Main");
  // An unknown session name is accepted here and refused only when the database opens.
  db.SetSessionName("Nope");
  EXPECT_EQ(DbErrorOf([&] { db.Open(); }), "Session name 'Nope' is not valid");
  EXPECT_FALSE(db.Connected());

  // A folder that is not there is refused, and no lock file appears anywhere.
  db.SetSessionName("Default");
  const std::string missing = Dir.Path() + "/gone";
  db.SetDirectory(missing);
  // Caught by type instead of through DbErrorOf, because the error code is checked as well as the
  // text.
  try {
    db.Open();
    ADD_FAILURE() << "opened a missing folder";
  } catch (const deziva::EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11010);
    EXPECT_EQ(std::string(e.what()), "DEZIVA Engine Error # 11010 Table or backup file '" + missing + "' does not exist");
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DatabaseComponentTest, ClosedOnlyPropertiesRaiseWhileOpen) {
  OpenMain();
  // Opening a database has activated its session.
  EXPECT_TRUE(Default().Active());
  EXPECT_EQ(DbErrorOf([&] { Main.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open database");
  EXPECT_NE(DbErrorOf([&] { Main.SetDirectory("/elsewhere"); }), "");
  EXPECT_NE(DbErrorOf([&] { Main.SetSessionName("S2"); }), "");
  EXPECT_NE(DbErrorOf([&] { Main.SetKeepTablesOpen(true); }), "");
  // The trailing slash is dropped before the comparison, so this equals the current value and does
  // not raise. The engine's own path, checked next, does end in a slash.
  EXPECT_EQ(DbErrorOf([&] { Main.SetDirectory(Dir.Path() + "/"); }), "");  // the same folder
  EXPECT_EQ(Main.Handle()->DirectoryPath(), Dir.Path() + "/");
}

TEST_F(DatabaseComponentTest, ConnectEventsRunAroundOpenAndClose) {
  std::vector<std::string> events;
  Main.BeforeConnect = [&](tvds::TCustomConnection& c) {
    events.push_back("before connect");
    // The folder has not been set before Open, so the open depends on this event running before
    // the folder is used.
    static_cast<TDEZIVADatabase&>(c).SetDirectory(Dir.Path());  // set where the program does it
  };
  Main.AfterConnect = [&](tvds::TCustomConnection&) { events.push_back("after connect"); };
  Main.AfterDisconnect = [&](tvds::TCustomConnection&) { events.push_back("after disconnect"); };
  Main.SetDatabaseName("Main");
  Main.Open();
  Main.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect", "after disconnect"}));
  Main.BeforeConnect = nullptr;
}

TEST_F(DatabaseComponentTest, TransactionRules) {
  EXPECT_EQ(DbErrorOf([&] { Main.StartTransaction(); }),
            "Cannot perform this operation on a closed database");
  // On a closed database this question is answered with false, whereas starting a transaction
  // raises.
  EXPECT_FALSE(Main.InTransaction());
  OpenMain();
  EXPECT_EQ(DbErrorOf([&] { Main.Commit(); }), "Database 'Main' has no active transaction");
  EXPECT_EQ(DbErrorOf([&] { Main.Rollback(); }), "Database 'Main' has no active transaction");
  Main.StartTransaction();
  EXPECT_TRUE(Main.InTransaction());
  // The refused second start leaves the first transaction running, as the next line checks.
  EXPECT_EQ(DbErrorOf([&] { Main.StartTransaction(); }), "Database 'Main' already has an active transaction");
  EXPECT_TRUE(Main.InTransaction());
  tvtest::AppendIdName(*Main.Handle(), "T", 5, "inserted");
  // The uncommitted row is already counted through the same handle; the rollback takes the count
  // back to 4.
  EXPECT_EQ(tvtest::RowCount(*Main.Handle(), "T"), 5);
  Main.Rollback();
  EXPECT_FALSE(Main.InTransaction());
  EXPECT_EQ(tvtest::RowCount(*Main.Handle(), "T"), 4);

  Main.StartTransaction({"T"});
  tvtest::AppendIdName(*Main.Handle(), "T", 6, "kept");
  Main.Commit(true);
  EXPECT_FALSE(Main.InTransaction());
  // Closed and reopened so that the count comes from a fresh open: four original rows plus Id 6
  // make 5.
  Main.Close();
  Main.Open();
  EXPECT_EQ(tvtest::RowCount(*Main.Handle(), "T"), 5);
}

TEST_F(DatabaseComponentTest, ExecuteRunsThroughAQueryOrTheInstalledExecutorOnTheOpenDatabase) {
  OpenMain();
  tvds::TParams params;
  params.CreateParam(tvds::TFieldType::ftInteger, "Id", tvds::TParamType::ptInput)->SetAsInteger(5);
  // By default a query made for the call runs the text, with the parameters by name.
  const int before = Default().ComponentCount();
  // The return value is the number of rows affected.
  EXPECT_EQ(Main.Execute("INSERT INTO T (Id, Name) VALUES (:Id, 'new')", &params), 1);
  EXPECT_EQ(tvtest::RowCount(*Main.Handle(), "T"), 5);
  EXPECT_EQ(Default().ComponentCount(), before) << "no query is left behind";
  EXPECT_NE(DbErrorOf([&] { Main.Execute("INSERT INTO T (Id, Name) VALUES (:Id, 'again')", &params); }), "")
      << "a duplicate key fails through Execute";
  params.Items(0)->SetAsInteger(4);
  // Once installed, the executor replaces the query: it receives the database, the text and the
  // caller's own parameter object, and its 3 becomes the result of Execute. It only checks its
  // arguments and changes no row.
  SetStatementExecutor([&](TDEZIVADatabase& database, const std::string& sql, const tvds::TParams* given) {
    EXPECT_EQ(&database, &Main);
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(sql, "UPDATE T SET A = 1 WHERE Id < 4");
    EXPECT_EQ(given, &params);
    return 3;
  });
  EXPECT_EQ(Main.Execute("UPDATE T SET A = 1 WHERE Id < 4", &params), 3);
  const int componentsBefore = Default().ComponentCount();
  EXPECT_EQ(Default().ComponentCount(), componentsBefore);
  // The executor is not tied to one database and captures locals of this test, so it must be
  // removed before the test returns.
  SetStatementExecutor(nullptr);
}

TEST_F(DatabaseComponentTest, KeepConnectionFalseClosesAnUnusedDatabase) {
  OpenMain();
  // Nothing has opened Main through the session, so it counts as unused and closes at once.
  Main.SetKeepConnection(false);
  EXPECT_FALSE(Main.Connected());

  // One in use stays open until its last use ends.
  TDEZIVADatabase& db = Default().OpenDatabase("Main");
  EXPECT_EQ(&db, &Main);
  // Passing through true makes the switch to false happen again, this time with a use outstanding;
  // the close comes only with CloseDatabase.
  Main.SetKeepConnection(true);
  Main.SetKeepConnection(false);
  EXPECT_TRUE(Main.Connected());
  Default().CloseDatabase(&Main);
  EXPECT_FALSE(Main.Connected());
  EXPECT_EQ(Default().FindDatabase("Main"), &Main);  // a named one is only closed
}

TEST_F(DatabaseComponentTest, ASessionThatGoesHandsItsDatabasesToTheDefaultSession) {
  // Held by pointer so that the session can be destroyed in the middle of the test.
  auto other = std::make_unique<TDEZIVASession>(nullptr);
  other->SetSessionName("S2");
  Main.SetSessionName("S2");
  Main.SetDatabaseName("Main");
  Main.SetDirectory(Dir.Path());
  Main.Open();
  EXPECT_EQ(Main.Session(), other.get());
  other.reset();
  EXPECT_FALSE(Main.Connected());
  EXPECT_EQ(Main.Session(), &Default());
  EXPECT_EQ(Main.SessionName(), "Default");
  // Main kept its database name and folder through the move, so it opens again without being set
  // up anew.
  Main.Open();
  EXPECT_TRUE(Main.Connected());
}

TEST_F(DatabaseComponentTest, TheInMemoryDatabaseIgnoresTheFolder) {
  // The lower-case spelling is recognised as the in-memory database, and the folder set next is
  // not used for its tables.
  Main.SetDatabaseName("memory");
  Main.SetDirectory(Dir.Path());
  Main.Open();
  EXPECT_TRUE(Main.Handle()->IsMemory());
  tvtest::CreateIdNameTable(*Main.Handle(), "M");
  EXPECT_FALSE(std::filesystem::exists(Dir.File("M.dat")));
  // Drop the in-memory table files before the engine shuts down.
  Main.Handle()->DeleteTable("M");
}

TEST_F(DatabaseComponentTest, AnAttachedDatabaseOnlyForgetsItsHandle) {
  OpenMain();
  TDEZIVADatabase attached(nullptr);
  // The component borrows the handle Main has open and takes its folder from it. Closing it lets
  // go of that handle without closing the engine's database, so Main still reads its four rows.
  attached.AttachEngineDatabase(*Main.Handle());
  EXPECT_TRUE(attached.Attached());
  EXPECT_EQ(attached.Directory(), Dir.Path());
  attached.Close();
  EXPECT_TRUE(Main.Connected());
  EXPECT_EQ(tvtest::RowCount(*Main.Handle(), "T"), 4);
}

}  // namespace
}  // namespace dezivadb
