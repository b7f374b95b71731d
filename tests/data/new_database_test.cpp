/*
 * Drives the new database dialog and its restore variant without a window, using a scripted shell
 * for the user's answers and a temporary folder for the disk. Name and location are checked as
 * they are set. The OK click then checks the disk, may ask a question, creates the folder and
 * stores the location as the base path. The last two tests go through the functions that show the
 * dialog, where the shell's queued answer fills the fields and confirms or cancels. Answers have
 * to be queued before the call that uses them.
 */
#include "data/new_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "data/exceptions.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/temp_dir.h"

namespace {

using tvdata::TNewDatabaseDialog;
namespace fs = std::filesystem;

class NewDatabaseTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so Dialog already exists when these folders are
  // made. "data" is an allowed place, "prog" the program folder that the dialog must refuse.
  NewDatabaseTest() {
    fs::create_directories(Dir.File("data"));
    fs::create_directories(Dir.File("prog/share"));
  }

  std::string BasePath() { return Settings.ReadString("Database Section", "Base Path", "<none>"); }

  // Settings takes its path from Dir, and Dialog is given Settings and Shell, so this order of
  // members has to stay.
  tvtest::TTempDir Dir;
  tvini::TIniFile Settings{Dir.File("settings.ini")};
  tvtest::TScriptedShell Shell;
  // "/" stands for an install prefix at the root, which forbids nothing.
  TNewDatabaseDialog Dialog{Settings, Shell, {Dir.File("prog"), "/"}};
};

TEST_F(NewDatabaseTest, EntriesAreValidatedAsTheyAreTyped) {
  const std::string invalidName = "Access denied to table or backup file '%s'";
  // When both entries are empty the name is reported first. Forbidden folders are compared without
  // regard to case, after ".." is resolved, and include everything below them. They match by whole
  // levels: "prog" forbids "PROG/Share/x" but not "prog2". Separators, dots that form "." or "..",
  // and control characters make a name invalid.
  struct TCase {
    std::string Name, Location;
    std::string Error;  // "" when OK is enabled; %s stands for the name
  } cases[] = {
      {"Home", Dir.File("data"), ""},
      {"Home", Dir.File("data") + "/", ""},
      {"", Dir.File("data"), "Database name is missing."},
      {"", "", "Database name is missing."},
      {"Home", "", "Database location is missing."},
      {"Home", Dir.File("prog"), "Database cannot be located here."},
      {"Home", Dir.File("PROG/Share/x"), "Database cannot be located here."},
      {"Home", Dir.File("data/../prog/share"), "Database cannot be located here."},
      {"Home", Dir.File("prog2"), ""},
      {"a/b", Dir.File("data"), invalidName},
      {"a\\b", Dir.File("data"), invalidName},
      {"..", Dir.File("data"), invalidName},
      {"x..y", Dir.File("data"), invalidName},
      {".", Dir.File("data"), invalidName},
      {"Ho\tme", Dir.File("data"), invalidName},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + " in " + c.Location);
    Dialog.SetDatabaseName(c.Name);
    Dialog.SetDatabaseLocation(c.Location);
    std::string error = c.Error;
    if (const size_t at = error.find("%s"); at != std::string::npos) error.replace(at, 2, c.Name);
    EXPECT_EQ(Dialog.LabelError(), error);
    EXPECT_EQ(Dialog.OkEnabled(), error.empty());
    EXPECT_EQ(Dialog.LabelErrorVisible(), !error.empty());
    if (!error.empty()) {
      // With an entry error showing, the click just answers false; no exception is expected here.
      EXPECT_FALSE(Dialog.btnOkClick());
    }
  }
  // By default the program's own install folders are refused.
  TNewDatabaseDialog installed(Settings, Shell);
  installed.SetDatabaseName("Home");
  for (const std::string& folder : tvdata::ProgramFolders()) {
    installed.SetDatabaseLocation(folder + "/data");
    // A program folder of "/" would otherwise forbid every location, so under it the data folder
    // is accepted.
    EXPECT_EQ(installed.LabelError(), folder == "/" ? "" : "Database cannot be located here.") << folder;
  }

  Dialog.SetDatabaseName("Home");
  Dialog.SetDatabaseLocation("/data");
  EXPECT_EQ(Dialog.FileText(), "/data/Home/Home.tvxdb");
  EXPECT_EQ(Dialog.DatabaseFileName(), "/data/Home/Home.tvxdb");
  // Typing entries and clicking with invalid ones must leave the stored base path alone.
  EXPECT_EQ(BasePath(), "<none>");
}

TEST_F(NewDatabaseTest, OkMakesTheLocationsLastLevelAndRefusesToCreateOverADatabase) {
  // Only the last level of the location is created: "new" works, "missing/new" does not. A
  // property.dat in any spelling of case marks an existing database and is refused outright. A
  // folder holding just tenant.dat leads to the question, and the answer decides.
  struct TCase {
    std::string Location;
    std::string TableFile;       // put into location/Home first
    std::optional<bool> Answer;  // the question "already exists", when asked
    std::string Error;
    bool Closes;
  } cases[] = {
      {Dir.File("new"), "", std::nullopt, "", true},
      {Dir.File("missing/new"), "", std::nullopt, "Database Location does not exist", false},
      {Dir.File("data"), "property.dat", std::nullopt, "Database already exists in " + Dir.File("data/Home"),
       false},
      {Dir.File("data"), "PROPERTY.DAT", std::nullopt, "Database already exists in " + Dir.File("data/Home"),
       false},
      {Dir.File("data"), "Property.Dat", std::nullopt, "Database already exists in " + Dir.File("data/Home"),
       false},
      {Dir.File("data"), "tenant.dat", true, "", true},
      {Dir.File("data"), "tenant.dat", false, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Location + " " + c.TableFile);
    // The cases share these folders and the settings section, so leftovers of one would change the
    // outcome of the next.
    fs::remove_all(Dir.File("data/Home"));
    fs::remove_all(Dir.File("new"));
    Settings.EraseSection("Database Section");
    if (!c.TableFile.empty()) {
      fs::create_directories(Dir.File("data/Home"));
      tvtest::WriteFileText(Dir.File("data/Home/" + c.TableFile), "x");
    }
    // Queued only for the cases in which the question is expected.
    if (c.Answer) Shell.AnswerConfirm(*c.Answer);
    Dialog.SetDatabaseName("Home");
    Dialog.SetDatabaseLocation(c.Location);
    std::string error;
    bool closes = false;
    try {
      closes = Dialog.btnOkClick();
    } catch (const tvdata::ENonLoggedException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(closes, c.Closes);
    // The location is remembered only when the dialog closes with success; a refusal or a "no"
    // leaves the setting empty.
    EXPECT_EQ(BasePath(), c.Closes ? c.Location : "<none>");
    if (c.Closes) {
      EXPECT_TRUE(fs::is_directory(c.Location));
    }
    if (!c.Error.empty()) {
      // The focus goes to the entry the user has to change: the location when its parent is
      // missing, the name when a database is already there.
      EXPECT_EQ(Dialog.Focused(), c.Error.starts_with("Database Location")
                                      ? TNewDatabaseDialog::TControl::DatabaseLocation
                                      : TNewDatabaseDialog::TControl::DatabaseName);
    }
    if (c.Answer) {
      ASSERT_FALSE(Shell.CallsOf("Confirm").empty());
      EXPECT_EQ(Shell.CallsOf("Confirm").back().Args[0],
                "The directory " + Dir.File("data/Home") +
                    " already exists.  Do you want to create a database there?");
    }
  }
  EXPECT_FALSE(fs::exists(Dir.File("missing")));
  // One question for each of the two tenant.dat cases; the other cases were settled without
  // asking.
  EXPECT_EQ(Shell.CallsOf("Confirm").size(), 2u);
}

TEST_F(NewDatabaseTest, TheDialogThroughTheShellReturnsThePathAndTheOptionsOrNothing) {
  Settings.WriteString("Database Section", "Base Path", Dir.File("data"));
  // A stored base path takes precedence over this value as the proposed location. It also shows
  // below that cancelling leaves the caller's path unchanged.
  std::string path = "/ignored/when/a/base/path/exists";
  bool sample = false;
  bool protect = false;
  Shell.Answer({.Call = "ShowNewDatabaseDialog", .Ok = false, .Fields = {{"Name", "Home"}}});
  EXPECT_FALSE(tvdata::ExecuteNewDatabase(Settings, Shell, path, sample, protect));
  EXPECT_EQ(path, "/ignored/when/a/base/path/exists");
  EXPECT_EQ(Shell.CallsOf("ShowNewDatabaseDialog")[0].Args,
            (std::vector<std::string>{"New Database", "", Dir.File("data")}));

  // No option for protection is given among the fields, so that flag has to come back false while
  // the sample data flag becomes true.
  Shell.Answer({.Call = "ShowNewDatabaseDialog",
                .Fields = {{"Name", "Home"}, {"Location", Dir.File("new")}, {"SampleData", "true"}}});
  EXPECT_TRUE(tvdata::ExecuteNewDatabase(Settings, Shell, path, sample, protect));
  EXPECT_EQ(path, Dir.File("new/Home/Home.tvxdb"));
  EXPECT_TRUE(sample);
  EXPECT_FALSE(protect);
  EXPECT_EQ(BasePath(), Dir.File("new"));
}

TEST_F(NewDatabaseTest, TheRestoreVariantProposesTheBackupsNameInTheDocumentsFolder) {
  const std::string documents = Dir.File("docs");
  TNewDatabaseDialog restore(Settings, Shell, {Dir.File("prog")});
  // The proposed name is the backup's file name without folder and extension, and it serves as
  // both folder and file name in the resulting path.
  restore.SetupRestore("/backups/Rent20241214.TvxBackup", documents);
  EXPECT_EQ(restore.Caption(), "Restoring database: /backups/Rent20241214.TvxBackup");
  EXPECT_EQ(restore.LabelWhere(), "Where would you like to restore this database to?");
  EXPECT_EQ(restore.DatabaseName(), "Rent20241214");
  EXPECT_EQ(restore.DatabaseLocation(), documents + "/Tenvora");
  EXPECT_EQ(restore.FileText(), documents + "/Tenvora/Rent20241214/Rent20241214.tvxdb");
  EXPECT_FALSE(restore.CheckBoxesEnabled());
  EXPECT_TRUE(restore.OkEnabled());

  std::string target = "old";
  Shell.Answer({.Call = "ShowNewDatabaseDialog", .Ok = false});
  EXPECT_FALSE(tvdata::ExecuteRestoreLocation(Settings, Shell, "Rent.TvxBackup", documents, target));
  // A cancelled restore empties the target, whereas cancelling a new database keeps the caller's
  // path.
  EXPECT_EQ(target, "");
  // Its location's parent is missing: the click fails and the dialog gives no target.
  Shell.Answer({.Call = "ShowNewDatabaseDialog"});
  EXPECT_FALSE(tvdata::ExecuteRestoreLocation(Settings, Shell, "Rent.TvxBackup", documents, target));
  // Run through the shell, the failed click is reported as a call to it and the function answers
  // false; the exception does not reach the caller.
  EXPECT_EQ(Shell.CallsOf("NewDatabaseError").at(0).Args[0], "Database Location does not exist");
  // With the documents folder present, only its Tenvora level is missing, and the click can create
  // that one.
  fs::create_directories(documents);
  Shell.Answer({.Call = "ShowNewDatabaseDialog"});
  EXPECT_TRUE(tvdata::ExecuteRestoreLocation(Settings, Shell, "Rent.TvxBackup", documents, target));
  EXPECT_EQ(target, documents + "/Tenvora/Rent/Rent.tvxdb");
}

}  // namespace
