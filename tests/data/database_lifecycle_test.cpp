/*
 * Exercises opening, creating, switching and upgrading databases through a lifecycle object, with
 * a scripted shell in place of dialogs and a scheduler advanced by hand. A test queues the answers
 * first, because the dialogs are asked while the action runs, and then compares the recorded shell
 * calls, the host's seams, the ini file, the markers and the files on disk. Recorded calls and
 * seams pile up over a whole test, so checks made after several actions have to count from an
 * earlier mark or expect the sum. One fixture begins with an empty folder; the other derives from
 * it and begins with old tables and a marker of version 26.
 */
#include "data/database_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "data/check_database.h"
#include "data/database_marker.h"
#include "data/delayed_calls.h"
#include "data/exceptions.h"
#include "data/ini_helpers.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "engine/storage/error_codes.h"
#include "platform/dataset/db_error.h"
#include "tests/data/database_fixture.h"
#include "tests/support/data/lifecycle_host.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/data/temp_home.h"
#include "tests/support/data/temp_settings_folder.h"
#include "tests/support/error_of.h"
#include "tests/support/fault_files.h"
#include "tests/support/loopback_server.h"

namespace {

using tvdata::TDatabaseLifecycle;
namespace fs = std::filesystem;

// What an action ended with: "" for success, "abort" for a silent abort, else the error's text.
std::string Outcome(const std::function<void()>& action) {
  // The abort handler stands before the general one, so a silent abort gives the fixed word
  // "abort" and not whatever text the exception carries.
  try {
    action();
  } catch (const tvds::EAbort&) {
    return "abort";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Adds the lifecycle and its host to the folder fixture. The base's Dir, Shell and Clock exist
// before any member here, which is why Host can be built from them.
class DatabaseLifecycleTest : public tvtest::TDatabaseFolderTest {
 protected:
  DatabaseLifecycleTest() { Start(); }
  // Ends the lifecycle while Host, Timer and the scheduler it works with still exist.
  ~DatabaseLifecycleTest() override { Life.reset(); }

  // A start of the program: a new lifecycle over the host, the connection closed.
  void Start() {
    // The old lifecycle goes first. Assigning the new one alone would construct it while the old
    // one still existed, leaving two over the same host for a moment.
    Life.reset();
    Host.Db.SetConnected(false);
    Life = std::make_unique<TDatabaseLifecycle>(Host);
  }
  void SetCurrent(const std::string& s) {
    // Writes the ini entry directly, past the lifecycle, so a test can choose what the next
    // connect finds, including paths that do not exist.
    tvdata::AppIniFile().WriteString("Database Section", "Current Database File", s);
  }
  std::string StoredCurrent() {
    return tvdata::AppIniFile().ReadString("Database Section", "Current Database File", "");
  }
  std::vector<std::string> Recent() { return tvdata::LoadMruList(tvdata::AppIniFile(), "MRU ITEMS"); }
  // The result follows the order of Host.Tables, so an expected list such as true, true, false is
  // a statement about positions, not names.
  std::vector<bool> OpenTables() {
    std::vector<bool> open;
    for (auto& table : Host.Tables) open.push_back(table->Active());
    return open;
  }
  int Rows(const std::string& table) {
    dezivadb::TDEZIVATable& component = Host.Table(table);
    // The component belongs to the host, and its open state is what OpenTables reports. It is
    // closed again only if this call opened it, so counting rows doesn't disturb later checks of
    // the open datasets.
    const bool wasOpen = component.Active();
    component.Open();
    const int count = component.RecordCount();
    if (!wasOpen) component.Close();
    return count;
  }

  // The order of these members matters, since they are constructed from top to bottom: Home takes
  // Settings, Timer takes Scheduler, and Host takes Timer and a path from Home. Life comes last
  // because it is made over Host.
  tvtest::TTempSettingsFolder Settings;
  tvtest::TTempHome Home{Settings};
  tvtest::TManualScheduler Scheduler;
  tvdata::TqrwSharedTimer Timer{Scheduler};
  tvtest::TTestLifecycleHost Host{Shell, Clock, Timer, Home.Documents()};
  std::unique_ptr<TDatabaseLifecycle> Life;
};

TEST_F(DatabaseLifecycleTest, TheFirstStartBuildsTheSampleDatabaseAndTheSecondOpensIt) {
  const std::string marker = Home.Documents() + "/Tenvora/SampleData.tvxdb";
  // No ini file exists yet, so the marker path expected next is the default for a first start and
  // not a stored choice.
  EXPECT_FALSE(fs::exists(tvdata::AppIniFileName()));
  EXPECT_EQ(Life->CurrentDatabaseFile(), marker);
  Life->ConnectDatabase();
  ASSERT_TRUE(Host.Db.Connected());
  EXPECT_EQ(Host.Db.Directory(), Home.Documents() + "/Tenvora");
  EXPECT_EQ(tvdata::ReadDatabaseVersion(marker), 49);
  EXPECT_EQ(Recent(), std::vector<std::string>{marker});
  EXPECT_GT(Rows("Property"), 1);  // the sample's properties beside property 0
  {
    // The sample already holds the reserved rows: adding them again makes no second tenant 0.
    dezivadb::TDEZIVAQuery reserved;
    reserved.SetSessionName(Host.Db.SessionName());
    reserved.SetDatabaseName(Host.Db.DatabaseName());
    reserved.SetSQL("select count(*) from Tenant where TenantId = 0");
    reserved.Open();
    EXPECT_EQ(reserved.Fields()[0]->AsInteger(), 1);
  }
  // The sample was built at version 49, the current one, so there is nothing to upgrade and no
  // question appears among the task dialogs.
  EXPECT_FALSE(Life->UpgradeIfNeeded(marker));
  EXPECT_TRUE(Shell.CallsOf("TaskDialog").empty());
  // Building the sample at start-up calls none of the host's seams, unlike creating a sample
  // database from the dialog, which runs the rents and the summaries.
  EXPECT_EQ(Host.Seams, std::vector<std::string>{});

  // The engine runs with the program's settings; being inactive-only they cannot change now.
  dezivadb::TDEZIVAEngine& engine = Layer.Engine();
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.MaxTableIndexBufferSize(), 1536000);
  EXPECT_EQ(engine.MaxTableDataBufferSize(), 512000);
  EXPECT_EQ(engine.MaxTableDataBufferCount(), 8192);
  EXPECT_EQ(engine.MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(engine.MaxTableBlobBufferSize(), 32768);
  EXPECT_EQ(engine.MaxResultMemorySize(), int64_t{256} * 1024 * 1024);
  EXPECT_EQ(engine.EngineSignature(), "HGODMU_VJN");
  EXPECT_EQ(engine.LockFileName(), "deziva.lck");
  EXPECT_EQ(engine.TableDataBackupExtension(), ".dbk");
  EXPECT_EQ(engine.TableBlobUpgradeExtension(), ".bup");
  EXPECT_EQ(engine.TableReadLockWaitTime(), 3);
  EXPECT_EQ(engine.TableTransLockRetryCount(), 32768);
  EXPECT_EQ(engine.TableMaxReadLockCount(), 100);
  EXPECT_EQ(engine.TableFilterIndexThreshhold(), 1);
  EXPECT_FALSE(engine.LargeFileSupport());
  EXPECT_FALSE(engine.CreateTempTablesInDatabase());
  EXPECT_THROW(engine.SetMaxTableIndexBufferSize(65536), tvds::EDatabaseError);

  // The first start may have shown progress, so the second one is measured against this count and
  // not against zero.
  const size_t progressBefore = Shell.CallsOf("ShowProgress").size();
  Start();
  Life->ConnectDatabase();
  EXPECT_TRUE(Host.Db.Connected());
  EXPECT_EQ(Shell.CallsOf("ShowProgress").size(), progressBefore);  // nothing built or upgraded
  EXPECT_EQ(Recent(), std::vector<std::string>{marker});
}

TEST_F(DatabaseLifecycleTest, AMissingMarkerAsksToCreateOrOpenAndCancelEndsTheProgram) {
  // The stored database lies in a folder that doesn't exist, which is what brings up the question.
  // The folder must still be missing at the end.
  SetCurrent(Dir.File("gone/Rent.tvxdb"));
  // Each case gives the buttons pressed in turn, the outcome of the connect and how many times the
  // program is told to end. Buttons number from 100 in the order they are shown: 100 creates, 101
  // opens, 102 restores and 103 cancels.
  struct TCase {
    std::vector<int> Answers;
    std::string Outcome;
    size_t Terminates;
  } cases[] = {
      {{103}, "abort", 1},
      {{tvdata::TaskDialogCancelled}, "abort", 1},
      {{7}, "Unknown button 7 in TDataModuleData.OpenOrCreateADatabase", 0},
      // A cancelled open or a failed restore asks again.
      {{101, 102, 103}, "abort", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answers.front());
    Start();
    // The shell keeps the calls of earlier cases, so each case compares the growth of the count. A
    // cancel adds one, and the unknown button 7 adds none because it ends in an error.
    const size_t terminated = Shell.CallsOf("Terminate").size();
    for (int answer : c.Answers) {
      Shell.AnswerTask(answer);
      // Button 101 leads on to the file dialog, which needs an answer of its own. The last case
      // therefore runs: open, file dialog refused, restore, then cancel.
      if (answer == 101) Shell.Answer({.Call = "OpenFileDialog", .Ok = false});
    }
    EXPECT_EQ(Outcome([&] { Life->ConnectDatabase(); }), c.Outcome);
    EXPECT_EQ(Shell.CallsOf("Terminate").size() - terminated, c.Terminates);
    EXPECT_FALSE(Host.Db.Connected());
  }
  // One entry for the whole loop: of the four cases, only the last presses 102.
  EXPECT_EQ(Host.Seams, std::vector<std::string>{"RestoreBackupAsNewDatabase"});
  EXPECT_EQ(
      Shell.CallsOf("TaskDialog").at(0).Args,
      (std::vector<std::string>{
          "Tenvora", "Create or Open a file",
          "In order to use Tenvora, you need a data file.  You can either create a new file, or open an "
          "existing one.  If this is the first time that you have used TVX, create a new file.",
          "Create a new file", "Open an existing file", "Restore a backup", "Cancel"}));
  EXPECT_FALSE(fs::exists(Dir.File("gone")));
}

TEST_F(DatabaseLifecycleTest, CreatingOpeningAndSwitchingKeepTheRecentListAndTheOpenDatasets) {
  // The start-up dialog creates the first database, empty.
  SetCurrent(Dir.File("none/x.tvxdb"));
  const std::string alpha = Dir.File("dbs/Alpha/Alpha.tvxdb");
  const std::string beta = Dir.File("dbs/Beta/Beta.tvxdb");
  // Button 100 is "Create a new file"; the dialog answered next supplies the name and location,
  // from which the folder Alpha and the marker Alpha.tvxdb inside it are made.
  Shell.AnswerTask(100);
  Shell.Answer(
      {.Call = "ShowNewDatabaseDialog", .Fields = {{"Name", "Alpha"}, {"Location", Dir.File("dbs")}}});
  Life->ConnectDatabase();
  ASSERT_TRUE(Host.Db.Connected());
  EXPECT_EQ(Host.Db.Directory(), Dir.File("dbs/Alpha"));
  EXPECT_EQ(Life->CurrentDatabaseFile(), alpha);
  EXPECT_EQ(StoredCurrent(), alpha);
  EXPECT_EQ(tvdata::ReadDatabaseVersion(alpha), 49);
  size_t tables = 0;
  // Adds one for each .dat file, as the comparison counts as 1 when true. A table added to or
  // dropped from the schema changes the total of 30 expected below.
  for (const auto& entry : fs::directory_iterator(Dir.File("dbs/Alpha")))
    tables += entry.path().extension() == ".dat";
  EXPECT_EQ(tables, 30u);
  EXPECT_EQ(Rows("Property"), 1);  // property 0 only
  EXPECT_EQ(Rows("Tenant"), 1);

  // With sample data, while connected: the datasets open before the switch are open after it.
  int recentChanges = 0;
  Life->OnMRUChange = [&] { ++recentChanges; };
  // Two of the host's three tables are opened, so the switch has a mixed state to restore: these
  // two must come back open and the third must stay closed.
  Host.Table("Property").Open();
  Host.Table("Tenant").Open();
  Shell.Answer({.Call = "ShowNewDatabaseDialog",
                .Fields = {{"Name", "Beta"}, {"Location", Dir.File("dbs")}, {"SampleData", "true"}}});
  EXPECT_TRUE(Life->CreateNewDatabase());
  EXPECT_EQ(Shell.CallsOf("ShowNewDatabaseDialog").back().Args,
            (std::vector<std::string>{"New Database", "", Dir.File("dbs")}));  // the Base Path of the first
  EXPECT_EQ(Life->CurrentDatabaseFile(), beta);
  EXPECT_EQ(Host.Db.Directory(), Dir.File("dbs/Beta"));
  EXPECT_EQ(OpenTables(), (std::vector<bool>{true, true, false}));
  EXPECT_GT(Rows("Property"), 1);
  // With sample data, the rents are calculated before the summaries are updated, and the
  // comparison of the whole list fixes that order.
  EXPECT_EQ(Host.Seams, (std::vector<std::string>{"CalculateRents", "UpdateAllSummaries"}));
  EXPECT_EQ(Recent(), (std::vector<std::string>{beta, alpha}));
  EXPECT_EQ(StoredCurrent(), beta);
  EXPECT_GT(recentChanges, 0);

  // Back through the open dialog; the marker says the database is protected.
  tvdata::WriteDatabaseEncryption(alpha, true);
  // Taken just before the switch, so that the check further down proves exactly one change notice
  // for one opening.
  const int changes = Host.DatabaseChanges;
  Shell.Answer({.Call = "OpenFileDialog", .Text = alpha});
  EXPECT_TRUE(Life->OpenExistingDatabase());
  EXPECT_EQ(Shell.CallsOf("OpenFileDialog").back().Args,
            (std::vector<std::string>{"", "Tenvora data|*.tvxdb|All files|*.*", "tvxdb",
                                      Dir.File("dbs/Beta/"), ""}));
  EXPECT_EQ(Life->CurrentDatabaseFile(), alpha);
  EXPECT_EQ(OpenTables(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(Rows("Property"), 1);
  EXPECT_TRUE(Host.RemovePasswordEnabled);
  EXPECT_EQ(Host.DatabaseChanges, changes + 1);
  // Alpha moves from second place to the front instead of being listed twice.
  EXPECT_EQ(Recent(), (std::vector<std::string>{alpha, beta}));

  // The current database again: still connected, the datasets still open.
  Life->OpenDatabase(alpha);
  EXPECT_TRUE(Host.Db.Connected());
  EXPECT_EQ(OpenTables(), (std::vector<bool>{true, true, false}));

  // Failures return to the database that was open, connected, and change nothing else.
  struct TFailure {
    // Each action is tried with alpha open, and the loop below checks the same state after each
    // one. An Outcome of "*" accepts any text but an empty one.
    std::string Name;
    std::function<void()> Action;
    std::string Outcome;
  } failures[] = {
      {"empty", [&] { Life->OpenDatabase(""); }, "abort"},
      {"missing", [&] { Life->OpenDatabase("/nonexistent/x.tvxdb"); },
       "/nonexistent/x.tvxdb is not a valid database or does not exist."},
      {"dialog",
       [&] {
         Shell.Answer({.Call = "OpenFileDialog", .Text = Dir.File("dbs/none.tvxdb")});
         Life->OpenExistingDatabase();
       },
       Dir.File("dbs/none.tvxdb") + " is not a valid database or does not exist."},
      {"server",
       [&] {
         // The failure text depends on how the connection is refused, hence the "*" expected for
         // this case.
         Shell.Answer({.Call = "InputBox", .Text = "127.0.0.1:1/DB"});  // nobody listens there
         Life->ActionOpenServerDatabaseExecute();
       },
       "*"},
      {"marker there",
       [&] {
         // Delta holds an empty marker and no tables. Answering yes to the confirmation must still
         // not replace that marker, and the creation ends in an error. No Location is given, so
         // the expected path shows that the folder defaults to dbs.
         fs::create_directories(Dir.File("dbs/Delta"));
         tvtest::WriteFileText(Dir.File("dbs/Delta/Delta.tvxdb"), "");
         Shell.Answer({.Call = "ShowNewDatabaseDialog", .Fields = {{"Name", "Delta"}}});
         Shell.AnswerConfirm(true);
         Life->CreateNewDatabase();
       },
       "Database \"" + Dir.File("dbs/Delta/Delta.tvxdb") + "\" already exists."},
      {"existing",
       [&] {
         // Beta is a complete database. This refusal is shown through the NewDatabaseError call
         // checked after the loop, not thrown, so the outcome is empty.
         Shell.Answer({.Call = "ShowNewDatabaseDialog", .Fields = {{"Name", "Beta"}}});
         Life->CreateNewDatabase();
       },
       ""},
  };
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.Name);
    const std::string outcome = Outcome(f.Action);
    if (f.Outcome == "*")
      EXPECT_NE(outcome, "");
    else
      EXPECT_EQ(outcome, f.Outcome);
    // The stored entry, the connection, its folder and the open datasets are checked together,
    // because a switch that fails midway could restore some of them and lose others.
    EXPECT_EQ(Life->CurrentDatabaseFile(), alpha);
    EXPECT_TRUE(Host.Db.Connected());
    EXPECT_EQ(Host.Db.Directory(), Dir.File("dbs/Alpha"));
    EXPECT_EQ(OpenTables(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(StoredCurrent(), alpha);
  }
  EXPECT_EQ(Shell.CallsOf("InputBox").at(0).Args,
            (std::vector<std::string>{"Server Address", "Enter server address and database.  Eg myserver/tvx",
                                      ""}));
  EXPECT_EQ(Shell.CallsOf("NewDatabaseError").at(0).Args.at(0),
            "Database already exists in " + Dir.File("dbs/Beta"));

  // Cancelled dialogs change nothing; a password is asked when the dialog says so.
  Shell.Answer({.Call = "OpenFileDialog", .Ok = false});
  EXPECT_FALSE(Life->OpenExistingDatabase());
  Shell.Answer({.Call = "InputBox", .Ok = false});
  Life->ActionOpenServerDatabaseExecute();
  Shell.Answer({.Call = "ShowNewDatabaseDialog",
                .Fields = {{"Name", "Gamma"}, {"Location", Dir.File("dbs")}, {"PasswordProtect", "true"}}});
  // Cancelling the password question gives up the whole creation: the result is false and no
  // marker is left behind. The same dialog answers are queued again below, this time with a
  // password.
  Shell.Answer({.Call = "AskNewDatabasePassword", .Ok = false});
  EXPECT_FALSE(Life->CreateNewDatabase());
  EXPECT_FALSE(fs::exists(Dir.File("dbs/Gamma/Gamma.tvxdb")));
  Shell.Answer({.Call = "ShowNewDatabaseDialog",
                .Fields = {{"Name", "Gamma"}, {"Location", Dir.File("dbs")}, {"PasswordProtect", "true"}}});
  Shell.Answer({.Call = "AskNewDatabasePassword", .Text = "pw"});
  EXPECT_TRUE(Life->CreateNewDatabase());
  const std::string gamma = Dir.File("dbs/Gamma/Gamma.tvxdb");
  EXPECT_EQ(Host.Seams.back(), "SetDatabasePassword " + gamma);
  // This was on while alpha was open, so it also shows that the switch to gamma refreshes it.
  EXPECT_FALSE(Host.RemovePasswordEnabled);
  EXPECT_EQ(Life->CurrentDatabaseFile(), gamma);

  // At most ten recent databases, newest first, none twice in any letter case.
  for (int i = 0; i < 11; ++i) Life->AddToRecentDatabases("/old/db" + std::to_string(i) + ".tvxdb");
  std::string upper = alpha;
  // Folding through unsigned char keeps toupper defined for bytes above 127, which a path may
  // contain.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  Life->AddToRecentDatabases(upper);
  // Expected afterwards are alpha, gamma and then db10 to db3, ten in all. The upper-case spelling
  // is replaced by the one just opened, and gamma returns in second place because switching away
  // records the database being left.
  Life->OpenDatabase(alpha);
  const std::vector<std::string> recent = Recent();
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent[0], alpha);
  EXPECT_EQ(recent[1], gamma);
  EXPECT_EQ(recent[2], "/old/db10.tvxdb");
  std::set<std::string> folded;
  for (std::string item : recent) {
    std::transform(item.begin(), item.end(), item.begin(), [](unsigned char c) { return std::tolower(c); });
    folded.insert(item);
  }
  // Equal sizes mean that no two entries differ in letter case alone.
  EXPECT_EQ(folded.size(), recent.size());
}

TEST_F(DatabaseLifecycleTest, AtAHundredOpenDatasetsTheStateCannotBeSaved) {
  SetCurrent(Dir.File("db/Rent.tvxdb"));
  // Makes the files without connecting; the connect that follows finds them through the entry
  // stored above.
  Life->MakeDatabase(Dir.File("db/Rent.tvxdb"), false, "");
  Life->ConnectDatabase();
  // Components added to the host, all on the same table. With 99 open the state is still saved;
  // the Tenant table opened below is the hundredth and makes the save fail.
  for (int i = 0; i < 99; ++i) Host.AddTable("Property").Open();
  Life->SaveDatabaseState();
  EXPECT_EQ(Life->RememberedDataSets().size(), 99u);
  Host.Table("Tenant").Open();
  EXPECT_EQ(Outcome([&] { Life->SaveDatabaseState(); }), "There are too many datasets for SaveDatabaseState");
}

TEST_F(DatabaseLifecycleTest, AServerDatabaseOpensThroughItsLoginAndIsNeverUpgraded) {
  tvtest::TLoopbackServer server;
  const std::string remote = "127.0.0.1:" + std::to_string(server.Port()) + "/DB";
  SetCurrent(remote);
  // Asked before any login: a server address is ruled out of upgrading without a connection.
  EXPECT_FALSE(Life->UpgradeIfNeeded(remote));
  dezivadb::DefaultSession()->SetRemoteUser("abc");
  // Logging on: whatever the connect logs would reach the program's log.
  tvdata::SetLogging(true);

  // A wrong password, then Cancel: closed, with the engine's refusal.
  Shell.Answer({.Call = "GetDatabasePassword", .Text = "wrong-secret"});
  // Both answers are used by a single connect: the wrong password brings the question up again,
  // and the cancel ends it. The error kept is the server's refusal of the login, not an abort.
  Shell.Answer({.Call = "GetDatabasePassword", .Ok = false});
  EXPECT_EQ(tvtest::ErrorOf([&] { Life->ConnectDatabase(); }), deziva::DEZIVA_REMOTEINVLOGIN);
  EXPECT_FALSE(Host.Db.Connected());

  Shell.Answer({.Call = "GetDatabasePassword", .Text = "hello"});
  Life->ConnectDatabase();
  EXPECT_TRUE(Host.Db.Connected());
  dezivadb::TDEZIVASession& session = *dezivadb::DefaultSession();
  EXPECT_EQ(session.SessionType(), dezivadb::TSessionType::stRemote);
  EXPECT_EQ(session.RemoteHost(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), server.Port());
  EXPECT_EQ(Host.Db.RemoteDatabase(), "DB");
  // A server database has no local folder, so Directory is empty and the database's name is found
  // in RemoteDatabase instead.
  EXPECT_EQ(Host.Db.Directory(), "");
  EXPECT_FALSE(Host.RemovePasswordEnabled);
  EXPECT_TRUE(Shell.CallsOf("TaskDialog").empty());
  EXPECT_TRUE(Shell.CallsOf("ShowProgress").empty());

  // From the server to an old local database: its tables are made and upgraded in its folder (not
  // on the server), and the connection goes local.
  Host.Title = "Test";
  // The marker says version 40 but no table lies beside it. The title "Test" set above keeps the
  // upgrade from asking.
  tvtest::WriteFileText(Dir.File("Old.tvxdb"), "[Database Section]\nDatabaseVersion=40\n");
  Life->OpenDatabase(Dir.File("Old.tvxdb"));
  EXPECT_EQ(tvdata::ReadDatabaseVersion(Dir.File("Old.tvxdb")), 49);
  EXPECT_TRUE(Host.Db.Connected());
  EXPECT_EQ(session.SessionType(), dezivadb::TSessionType::stLocal);
  EXPECT_EQ(Host.Db.Directory(), Dir.Path());
  EXPECT_TRUE(fs::exists(Dir.File("property.dat")));
  EXPECT_EQ(Recent(), (std::vector<std::string>{Dir.File("Old.tvxdb"), remote}));

  // A database with sample data created while on the server is built in its folder too.
  Shell.Answer({.Call = "GetDatabasePassword", .Text = "hello"});  // a new login
  Life->OpenDatabase(remote);
  EXPECT_EQ(session.SessionType(), dezivadb::TSessionType::stRemote);
  Shell.Answer({.Call = "ShowNewDatabaseDialog",
                .Fields = {{"Name", "Beta"}, {"Location", Dir.Path()}, {"SampleData", "true"}}});
  EXPECT_TRUE(Life->CreateNewDatabase());
  EXPECT_EQ(Host.Db.Directory(), Dir.File("Beta"));
  EXPECT_GT(Rows("Property"), 1);
  // Logging stays on until the connection and the session are closed, so anything written while
  // closing is in the log read next.
  Host.Db.SetConnected(false);
  session.SetActive(false);
  tvdata::SetLogging(false);

  // Nothing of the passwords is written anywhere.
  const std::string log = tvtest::ReadFileText(tvdata::TraceLogFileName());
  // The rejected password and the accepted one are each looked for, in the log as well as in the
  // ini file.
  for (const std::string& file : {log, tvtest::ReadFileText(tvdata::AppIniFileName())}) {
    EXPECT_EQ(file.find("wrong-secret"), std::string::npos);
    EXPECT_EQ(file.find("hello"), std::string::npos);
  }
}

TEST_F(DatabaseLifecycleTest, AMadeDatabaseGetsItsMarkerOnlyWhenEverythingElseSucceeded) {
  // An ordinary file stands where a folder is needed, so the path below it can't be created on any
  // system.
  tvtest::WriteFileText(Dir.File("file.txt"), "x");
  EXPECT_EQ(Outcome([&] { Life->MakeDatabase(Dir.File("file.txt/db/x.tvxdb"), false, ""); }),
            "Couldn't create path \"" + Dir.File("file.txt/db/") + "\".");
  const std::string marker = Dir.File("db/Rent.tvxdb");
  for (const bool sample : {false, true}) {
    SCOPED_TRACE(sample);
    // Clears what the failed run without sample data left, so that the second run starts from
    // nothing as well.
    fs::remove_all(Dir.File("db"));
    std::string outcome;
    {
      // Lives in this block alone, so the faults are gone before the files are examined.
      tvtest::TFaultFiles faults;
      faults.FailCall(tvtest::TFileCall::Write, 20, true);
      outcome = Outcome([&] { Life->MakeDatabase(marker, sample, ""); });
      // Proves that the run reached the failing write. Without this, an unrelated error would
      // satisfy the checks that follow.
      EXPECT_GT(faults.Failed(), 0);
    }
    EXPECT_NE(outcome, "");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(Recent().empty());
  }
  EXPECT_TRUE(Host.Seams.empty());
}

TEST_F(DatabaseLifecycleTest, TheDatabasePasswordIsAskedUntilRightOrCancelledAndKeptInMemory) {
  const std::string marker = Dir.File("db/Rent.tvxdb");
  Life->MakeDatabase(marker, false, "");
  {
    // Encrypts one table of the finished database. The component is confined to this block, so it
    // is gone before the lifecycle connects.
    dezivadb::TDEZIVATable contact;
    contact.SetDatabaseName(Dir.File("db"));
    contact.SetTableName("contact");
    contact.TableFieldDefs().Update();
    contact.IndexDefs().Update();
    dezivadb::TTableOptions options;
    options.Encrypted = true;
    options.Password = "pw1";
    contact.AlterTable(options);
  }
  // Forgets any password the session holds from the alteration, so that opening the table has to
  // ask.
  dezivadb::DefaultSession()->RemoveAllPasswords();
  SetCurrent(marker);
  Life->ConnectDatabase();
  dezivadb::TDEZIVATable& table = Host.AddTable("Contact");
  Shell.Answer({.Call = "GetDatabasePassword", .Text = "nope"});
  // One Open uses both answers: "nope" is refused and asked again, and "pw1" opens the table.
  // LastPassword then holds the one that worked.
  Shell.Answer({.Call = "GetDatabasePassword", .Text = "pw1"});
  table.Open();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(Life->LastPassword(), "pw1");
  table.Close();
  // With the password forgotten once more, the open has to ask again. The cancel makes it fail,
  // yet LastPassword still holds "pw1" from before.
  dezivadb::DefaultSession()->RemoveAllPasswords();
  Shell.Answer({.Call = "GetDatabasePassword", .Ok = false});
  EXPECT_NE(tvtest::ErrorOf([&] { table.Open(); }), 0);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(Life->LastPassword(), "pw1");
  EXPECT_EQ(tvtest::ReadFileText(tvdata::AppIniFileName()).find("pw1"), std::string::npos);
  EXPECT_EQ(tvtest::ReadFileText(marker).find("pw1"), std::string::npos);
}

TEST_F(DatabaseLifecycleTest, TheSalesTaxSettingsLiveInTheCurrentDatabasesMarker) {
  const std::string marker = Dir.File("Rent.tvxdb");
  // A marker without any tables is enough here, since the tax settings are read and written
  // without connecting.
  tvdata::WriteDatabaseMarker(marker, 49, Clock);
  SetCurrent(marker);
  EXPECT_EQ(Life->SalesTaxName(), "Sales Tax");
  EXPECT_FALSE(Life->SalesTaxUsed());
  EXPECT_EQ(Life->SalesTaxDefault(), 0);
  Life->SetSalesTaxUsed(true);
  Life->SetSalesTaxName("GST");
  Life->SetDefaultTaxRate(10);
  // Read back from the file itself, which shows that the setter wrote to the marker and not just
  // to memory.
  EXPECT_TRUE(tvdata::SalesTaxUsed(marker));
  EXPECT_EQ(Life->SalesTaxName(), "GST");
  EXPECT_EQ(Life->SalesTaxDefault(), 10);

  // A server's database has no marker: the defaults, and no file written in place of one.
  Start();
  SetCurrent("srv/rent");
  EXPECT_EQ(Life->SalesTaxName(), "Sales Tax");
  EXPECT_FALSE(Life->SalesTaxUsed());
  EXPECT_EQ(Life->SalesTaxDefault(), 0);
  EXPECT_THROW(Life->SetSalesTaxUsed(true), tvdata::ENonLoggedException);
  EXPECT_THROW(Life->SetSalesTaxName("GST"), tvdata::ENonLoggedException);
  EXPECT_THROW(Life->SetDefaultTaxRate(10), tvdata::ENonLoggedException);
  // Treated as a file name, "srv/rent" would be a relative path, so a stray write would leave this
  // folder in the current directory.
  EXPECT_FALSE(fs::exists("srv"));
}

// A database of this version that an earlier build made without Tenant's id index gains it when
// it is opened, without an upgrade and without a question.
TEST_F(DatabaseLifecycleTest, ADatabaseOfThisVersionGainsTheTenantIdIndexOnOpen) {
  MakeNewDatabase();
  const std::string marker = Dir.File("Rent.tvxdb");
  tvdata::WriteDatabaseMarker(marker, 49, Clock);
  SetCurrent(marker);
  Exec("DROP INDEX Tenant.TenantId");
  // Uses a new component for each call, so the index list is read from the table as it is now and
  // not kept from before the connect.
  const auto hasIndex = [this] {
    auto tenant = TableOf("tenant");
    tenant->IndexDefs().Update();
    return tenant->IndexDefs().IndexOf("TenantId") >= 0;
  };
  // Makes sure the index was really dropped; otherwise the final check would pass without the
  // connect having done anything.
  ASSERT_FALSE(hasIndex());
  Life->ConnectDatabase();
  EXPECT_TRUE(Host.Db.Connected());
  EXPECT_TRUE(Shell.CallsOf("TaskDialog").empty());
  EXPECT_TRUE(hasIndex());
}

// Starts each test with the old folder, a marker of version 26 and the ini entry pointing at it.
// Nothing is connected yet, so the upgrade happens when the test itself connects or opens. Logs is
// encrypted, so a test that lets the upgrade run has to queue the password.
class UpgradeFlowTest : public DatabaseLifecycleTest {
 protected:
  UpgradeFlowTest() {
    MakeOldFolder();
    tvdata::WriteDatabaseMarker(Marker, 26, Clock);
    SetCurrent(Marker);
  }
  std::string Marker = Dir.File("Rent.tvxdb");
};

TEST_F(UpgradeFlowTest, UpgradingWritesTheNewVersionAndQueuesTheRecoveryOfPartialPayments) {
  // Tenant as versions before its id index made it.
  Exec("DROP INDEX Tenant.TenantId");
  // In this dialog 100 backs up first, 101 upgrades without a backup and 102 cancels.
  Shell.AnswerTask(101);
  AnswerPassword();
  Shell.AnswerMessage();
  Life->ConnectDatabase();
  EXPECT_TRUE(Host.Db.Connected());
  EXPECT_EQ(tvdata::ReadDatabaseVersion(Marker), 49);
  auto tenant = TableOf("tenant");
  tenant->IndexDefs().Update();
  EXPECT_NE(tenant->IndexDefs().GetIndexForFields("TenantId", false), nullptr);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Owner WHERE OwnerId = -1"), 1);
  // The old properties were inserted without an owner, so the upgrade must have filled in the
  // column for both of them.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Property WHERE OwnerId IS NULL"), 0);
  EXPECT_EQ(
      Shell.CallsOf("TaskDialog").at(0).Args,
      (std::vector<std::string>{
          "Tenvora", "Upgrade database",
          "The database needs to be upgraded before it can be used by this version of Tenvora.  Once it has "
          "been upgraded, it can not be opened  by older versions.  Do you want to backup the database "
          "before "
          "upgrading?",
          "Backup the database before upgrading", "Upgrade the database without backing up",
          "Cancel the upgrade"}));
  EXPECT_EQ(Shell.CallsOf("ShowMessage").at(0).Args,
            (std::vector<std::string>{"Information", "Database has been successfully upgraded"}));
  // The recovery is due 100 after the upgrade: at 99 nothing has run, and one step more runs it.
  // Moving the scheduler by hand makes this boundary exact.
  Scheduler.Advance(99);
  EXPECT_EQ(Host.Seams, std::vector<std::string>{});
  Scheduler.Advance(1);
  EXPECT_EQ(Host.Seams, std::vector<std::string>{"RecoverPartialPayments"});
}

TEST_F(UpgradeFlowTest, TheBackupChoiceRunsTheBackupFirstAndTheTitleTestAsksNothing) {
  Host.Title = "Test";
  AnswerPassword();
  Life->ConnectDatabase();
  EXPECT_EQ(tvdata::ReadDatabaseVersion(Marker), 49);
  EXPECT_TRUE(Shell.CallsOf("TaskDialog").empty());
  EXPECT_TRUE(Shell.CallsOf("ShowMessage").empty());

  // Opening another old database from the menu: backed up, upgraded, its summaries rebuilt.
  Host.Title = "Tenvora";
  // Destroyed at the end of the test, before the fixture's members, so the connection into it is
  // closed on the last line.
  tvtest::TTempDir other;
  const std::string otherMarker = other.File("Old.tvxdb");
  tvschema::CreateMainTables(other.Path());
  tvdata::WriteDatabaseMarker(otherMarker, 40, Clock);
  Shell.AnswerTask(100);
  Shell.AnswerMessage();
  Life->OpenDatabase(otherMarker);
  EXPECT_EQ(tvdata::ReadDatabaseVersion(otherMarker), 49);
  // The backup comes first, and the summaries are rebuilt after an upgrade from the menu. The
  // scheduler isn't advanced in this test, so a delayed call could not add to the list.
  EXPECT_EQ(Host.Seams, (std::vector<std::string>{"BackupDatabase", "UpdateAllSummaries"}));
  EXPECT_EQ(Host.Db.Directory(), other.Path());
  Host.Db.SetConnected(false);
}

TEST_F(UpgradeFlowTest, ADeclinedOrCancelledUpgradeLeavesEveryFileAsItWas) {
  // Takes in the marker as well as the tables, since just the lock files are left out. The
  // comparison therefore also proves that the version in the marker is unchanged.
  const auto before = tvtest::TableFiles(Dir.Path());
  struct TCase {
    int Answer;
    bool BackupCancels;
    std::string Outcome;
  } cases[] = {
      {102, false, "abort"},
      {tvdata::TaskDialogCancelled, false, "abort"},
      {100, true, "User cancelled operation"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    Start();
    Host.BackupCancels = c.BackupCancels;
    Shell.AnswerTask(c.Answer);
    EXPECT_EQ(Outcome([&] { Life->ConnectDatabase(); }), c.Outcome);
    EXPECT_FALSE(Host.Db.Connected());
    EXPECT_EQ(tvtest::TableFiles(Dir.Path()), before);
  }
  // Far beyond the delay of 100, so a recovery queued by a refused upgrade would have shown up.
  // The one seam listed is the backup begun in the third case.
  Scheduler.Advance(1000);
  EXPECT_EQ(Host.Seams, std::vector<std::string>{"BackupDatabase"});
}

TEST_F(UpgradeFlowTest, AFailedUpgradeKeepsTheOldVersionAndReportsNoSuccess) {
  Host.Title = "Test";
  // Started with the program's settings already, the engine keeps the other connection.
  tvdata::ApplyEngineSettings(Layer.Engine());
  // Another connection holds Owner: its alignment and every step's owner row fail.
  dezivadb::TDEZIVASession holder;
  // The session is named before the table refers to it by that name. Holding Owner from a second
  // session, exclusively, is what locks the lifecycle's own connection out.
  holder.SetSessionName("Holder");
  auto owner = TableOf("owner");
  owner->SetSessionName("Holder");
  owner->SetExclusive(true);
  owner->Open();
  AnswerPassword();
  const std::string outcome = Outcome([&] { Life->ConnectDatabase(); });
  // The error must name the table that stood in the way, so the text is searched for it and
  // printed if the search fails.
  EXPECT_NE(outcome.find("table Owner"), std::string::npos) << outcome;
  EXPECT_EQ(tvdata::ReadDatabaseVersion(Marker), 26);
  EXPECT_FALSE(Host.Db.Connected());
  EXPECT_TRUE(Shell.CallsOf("ShowMessage").empty());
  // Passes the time at which a successful upgrade would run its recovery, to show that a failed
  // one queued none.
  Scheduler.Advance(1000);
  EXPECT_EQ(Host.Seams, std::vector<std::string>{});
  owner->Close();
}

TEST_F(DatabaseLifecycleTest, AMarkerWithoutAVersionBesideTablesIsNotUpgradedUnasked) {
  MakeNewDatabase();
  const std::string marker = Dir.File("Rent.tvxdb");
  // The marker has its section and a creation date but no DatabaseVersion, while the tables beside
  // it are complete and current. Without a question they could be taken for the first version and
  // have their income categories overwritten.
  tvtest::WriteFileText(marker, "[Database Section]\nDateCreated=2025-01-01\n");
  SetCurrent(marker);
  const auto before = tvtest::TableFiles(Dir.Path());
  Shell.AnswerConfirm(false);
  EXPECT_EQ(Outcome([&] { Life->ConnectDatabase(); }), "abort");
  EXPECT_EQ(tvtest::TableFiles(Dir.Path()), before);
  EXPECT_EQ(
      Shell.CallsOf("Confirm").at(0).Args.at(0),
      "The database " + marker +
          " does not record its version.  Upgrade it as a database of the first version?  This sets the "
          "category of every income row to \"Rent\".");
}

}  // namespace
