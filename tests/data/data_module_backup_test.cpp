// Backups of the current database into zip archives and their restore as new databases: the names
// proposed, what an archive holds, a round trip of the sample database, archives that must be
// refused, failures half-way, and another process's lock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "data/exceptions.h"
#include "data/restore_folder.h"
#include "data/schema/schema.h"
#include "data/services/database_maintenance.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "platform/os/os_seam.h"
#include "platform/zip/zip_archive.h"
#include "tests/data/data_module_fixture.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/data/child_process.h"
#include "tests/support/data/temp_home.h"
#include "tests/support/error_of.h"
#include "tests/support/fault_files.h"
#include "tests/support/loop_form.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using tvtest::TCraftedEntry;

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> EntryNames(const std::string& archive) {
  std::vector<std::string> names;
  for (const tvzip::TZipEntry& entry : tvzip::ListArchive(archive)) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// An archive rebuilt from the files of a folder, each under its own name.
void ZipFolder(const std::string& folder, const std::string& archive) {
  std::vector<tvzip::TZipSourceFile> files;
  for (const std::string& name : Listing(folder)) files.push_back({folder + "/" + name, name});
  tvzip::CreateArchive(archive, files);
}

// Files the engine's lock leaves, which no restore brings.
bool IsLockFile(const std::string& name) {
  return fs::path(name).extension() == ".lck" || fs::path(name).extension() == ".lock";
}

class BackupTest : public tvtest::TDataModuleTest {
 protected:
  BackupTest() {
    Clock.SetToday(2024, 12, 14);
    Module = std::make_unique<tvdata::TDataModuleData>(
        tvdata::TDataModuleServices{User, Clock, Timer, Shell, *dezivadb::DefaultSession()},
        tvdata::TCurrencySettings{});
  }
  ~BackupTest() override { Module.reset(); }

  std::string Marker() const { return Dir.File("Rent.tvxdb"); }

  // The fixture's folder as the current database "Rent", connected.
  void OpenCurrent() {
    tvdata::WriteDatabaseMarker(Marker(), 49, Clock);
    Module->Lifecycle().SwitchCurrentDatabase(Marker());
    Module->DbPrimary().Open();
    ASSERT_EQ(Module->DbPrimary().Directory(), Dir.Path());
  }

  // A backup of the current database through the save dialog into `archive`.
  void Backup(const std::string& archive) {
    Shell.Answer({.Call = "SaveFileDialog", .Text = archive});
    Shell.AnswerMessage();
    ASSERT_TRUE(Module->BackupDatabase());
  }

  tvtest::TTempHome Home{Settings};
  tvtest::TTempDir Out;  // archives and restored databases
};

TEST_F(BackupTest, TheSaveDialogProposesTheDefaultNameBesideTheDatabaseFolder) {
  const struct {
    std::string Marker;
    std::string Proposed;
  } cases[] = {
      {"/d/Rent/Rent.tvxdb", "/d/Rent20241214.TvxBackup"},
      {"/d/Rent/Rent20240101.tvxdb", "/d/Rent20241214.TvxBackup"},
      // Eight characters are the whole name, not a trailing date.
      {"/d/Rent/20241231.tvxdb", "/d/2024123120241214.TvxBackup"},
      {"/d/Rent/Flat1999.tvxdb", "/d/Flat199920241214.TvxBackup"},
      {"/d/Rent/Rent.old.tvxdb", "/d/Rent20241214.TvxBackup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Marker);
    Module->Lifecycle().SwitchCurrentDatabase(c.Marker);
    Shell.Answer({.Call = "SaveFileDialog", .Ok = false});
    EXPECT_FALSE(Module->BackupDatabase());
    const std::vector<std::string> args = Shell.CallsOf("SaveFileDialog").back().Args;
    EXPECT_EQ(args[1], "Tvx Backup|*.TvxBackup|Zip backup|*.zip|All|*.*");
    EXPECT_EQ(args[2], "TvxBackup");
    EXPECT_EQ(args[3], "/d");
    EXPECT_EQ(args[4], c.Proposed);
  }
  // A server's database has no folder to archive: the error comes after the dialog.
  Module->Lifecycle().SwitchCurrentDatabase("srv/rent");
  Shell.Answer({.Call = "SaveFileDialog", .Text = Out.File("srv.TvxBackup")});
  EXPECT_EQ(tvtest::MessageOf([&] { Module->BackupDatabase(); }), "Database \"srv/rent\" does not exist");
  EXPECT_TRUE(Listing(Out.Path()).empty());
}

TEST_F(BackupTest, TheArchiveOfANewDatabaseHoldsEveryTableFileAndTheMarkerAndNoLockFile) {
  MakeNewDatabase();
  OpenCurrent();
  Module->TableByName("tblProperty_").Open();
  // Table data, index and large-object files, their engine backup and upgrade copies, markers.
  const std::set<std::string> mask = {".bbk", ".blb", ".bup", ".dat", ".dbk",  ".dup",
                                      ".ibk", ".idx", ".idk", ".iup", ".tvxdb"};
  std::set<std::string> expected = {"backup.tvxdb"};
  for (const std::string& name : Listing(Dir.Path()))
    if (name != "Rent.tvxdb" && mask.contains(fs::path(name).extension().string())) expected.insert(name);
  ASSERT_GT(expected.size(), 60u);
  ASSERT_TRUE(fs::exists(Dir.File("deziva.lck")));

  // Twice: the second replaces the first.
  for (int run = 0; run < 2; ++run) {
    Backup(Out.File("rent.TvxBackup"));
    const std::vector<std::string> entries = EntryNames(Out.File("rent.TvxBackup"));
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
    EXPECT_EQ(Listing(Out.Path()), std::vector<std::string>{"rent.TvxBackup"});
  }
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.back(),
            "Database successfully backed up to \"" + Out.File("rent.TvxBackup") + "\"");
  // The datasets open before are open again, on the same database.
  EXPECT_TRUE(Module->TableByName("tblProperty_").Active());
  EXPECT_TRUE(Module->DbPrimary().Connected());
  // Progress at p / 110 while the archive is written, then the end.
  std::vector<double> fractions;
  for (const tvtest::TShellCall& call : Shell.CallsOf("ShowProgress"))
    if (call.Args[0] == "Backing up database") fractions.push_back(std::stod(call.Args[1]));
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  std::erase(fractions, 1.0);
  ASSERT_FALSE(fractions.empty());
  EXPECT_LE(*std::max_element(fractions.begin(), fractions.end()), 100.0 / 110.0 + 1e-9);
}

// Every table of two folders compared through the components: the definitions, then each row
// field by field in the order of the primary index.
void ExpectSameDatabase(const std::string& expectedFolder, const std::string& actualFolder) {
  for (const tvschema::TSchemaTable& schema : tvschema::Tables()) {
    SCOPED_TRACE(schema.Name);
    dezivadb::TDEZIVATable expected, actual;
    expected.SetDatabaseName(expectedFolder);
    actual.SetDatabaseName(actualFolder);
    expected.SetTableName(schema.FileName());
    actual.SetTableName(schema.FileName());
    expected.Open();
    actual.Open();
    ASSERT_EQ(actual.Fields().Count(), expected.Fields().Count());
    for (int i = 0; i < expected.Fields().Count(); ++i) {
      const tvds::TField& e = *expected.Fields()[i];
      const tvds::TField& a = *actual.Fields()[i];
      EXPECT_EQ(a.FieldName(), e.FieldName());
      EXPECT_EQ(a.DataType(), e.DataType());
      EXPECT_EQ(a.Size(), e.Size());
      EXPECT_EQ(a.Required(), e.Required());
    }
    expected.IndexDefs().Update();
    actual.IndexDefs().Update();
    ASSERT_EQ(actual.IndexDefs().Count(), expected.IndexDefs().Count());
    for (int i = 0; i < expected.IndexDefs().Count(); ++i) {
      EXPECT_EQ(actual.IndexDefs().Items(i)->Name(), expected.IndexDefs().Items(i)->Name());
      EXPECT_EQ(actual.IndexDefs().Items(i)->Fields(), expected.IndexDefs().Items(i)->Fields());
      EXPECT_EQ(actual.IndexDefs().Items(i)->Options(), expected.IndexDefs().Items(i)->Options());
    }
    EXPECT_EQ(actual.RecordCount(), expected.RecordCount());
    int row = 0;
    for (expected.First(), actual.First(); !expected.Eof() && !actual.Eof(); expected.Next(), actual.Next()) {
      ++row;
      for (int i = 0; i < expected.Fields().Count(); ++i) {
        const tvds::TField& e = *expected.Fields()[i];
        const tvds::TField& a = *actual.Fields()[i];
        ASSERT_EQ(a.IsNull(), e.IsNull()) << "row " << row << " " << e.FieldName();
        ASSERT_EQ(a.AsString(), e.AsString()) << "row " << row << " " << e.FieldName();
      }
    }
    EXPECT_EQ(expected.Eof(), actual.Eof());
  }
}

TEST_F(BackupTest, BackupThenRestoreOfTheSampleGivesTheSameDatabaseOpenedAsCurrent) {
  MakeSampleDatabase();
  OpenCurrent();
  Backup(Out.File("rent.TvxBackup"));

  Shell.Answer({.Call = "OpenFileDialog", .Text = Out.File("rent.TvxBackup")});
  Shell.Answer({.Call = "ShowNewDatabaseDialog", .Fields = {{"Name", "Home"}, {"Location", Out.Path()}}});
  Shell.AnswerMessage();
  ASSERT_TRUE(Module->RestoreBackupAsNewDatabase());
  const std::string target = Out.File("Home/Home.tvxdb");
  EXPECT_EQ(Shell.CallsOf("ShowNewDatabaseDialog").back().Args[1], "rent");
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.back(),
            "Backup \"rent.TvxBackup\" restored successfully");
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), target);
  EXPECT_EQ(Module->DbPrimary().Directory(), Out.File("Home"));
  EXPECT_EQ(tvdata::ReadDatabaseVersion(target), 49);
  // Nothing but the database beside the archive, and no temporary folder.
  EXPECT_EQ(Listing(Out.Path()), (std::vector<std::string>{"Home", "rent.TvxBackup"}));
  std::vector<std::string> restored = Listing(Out.File("Home")), original = Listing(Dir.Path());
  std::erase_if(restored, IsLockFile);
  std::erase_if(original, IsLockFile);
  std::replace(original.begin(), original.end(), std::string("Rent.tvxdb"), std::string("Home.tvxdb"));
  std::sort(original.begin(), original.end());
  EXPECT_EQ(restored, original);

  Module->DbPrimary().Close();
  ExpectSameDatabase(Dir.Path(), Out.File("Home"));

  // A second restore under the same name meets the database it made: the dialog stays.
  Shell.Answer({.Call = "OpenFileDialog", .Text = Out.File("rent.TvxBackup")});
  Shell.Answer({.Call = "ShowNewDatabaseDialog", .Fields = {{"Name", "Home"}, {"Location", Out.Path()}}});
  EXPECT_FALSE(Module->RestoreBackupAsNewDatabase());
  EXPECT_EQ(Shell.CallsOf("NewDatabaseError").back().Args[0],
            "Database already exists in " + Out.File("Home"));
}

TEST_F(BackupTest, ArchivesThatMustNotBeRestoredAreRefusedLeavingNoFolderBehind) {
  MakeNewDatabase();
  OpenCurrent();
  const TCraftedEntry marker{"backup.tvxdb", "[Database]\n"};
  const TCraftedEntry table{"property.dat", "HELLOHELLO"};
  struct TCase {
    std::string Label;
    std::vector<TCraftedEntry> Entries;
    std::function<void(const std::string&)> Damage;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {"parent", {marker, table, {"../evil.dat", "x"}}, nullptr, "Entry \"../evil.dat\""},
      {"absolute", {marker, table, {"/tmp/evil.dat", "x"}}, nullptr, "its name is absolute"},
      {"folder", {marker, table, {"a/b.dat", "x"}}, nullptr, "Entry \"a/b.dat\""},
      {"backslash", {marker, table, {"a\\b.dat", "x"}}, nullptr, "its name holds a folder"},
      {"link",
       {marker, table, {"tenant.dat", "/etc/passwd", tvtest::TCraftedKind::Link}},
       nullptr,
       "is a symbolic link"},
      {"case twins", {marker, table, {"Property.dat", "x"}}, nullptr, "only in letter case"},
      {"script", {marker, table, {"run.sh", "x"}}, nullptr, "Entry \"run.sh\""},
      {"truncated", {marker, table}, tvtest::TruncateToHalf, "is damaged or not a zip archive"},
      {"wrong CRC",
       {marker, table},
       [](const std::string& path) { tvtest::DamageStoredContent(path, "HELLOHELLO"); },
       "Entry \"property.dat\""},
      {"no marker", {table}, nullptr, "holds no database marker \"backup.tvxdb\""},
  };
  const std::string target = Out.File("Home/Home.tvxdb");
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Label);
    const std::string archive = Out.File("crafted" + std::to_string(i) + ".zip");
    tvtest::WriteCraftedZip(archive, c.Entries);
    if (c.Damage) c.Damage(archive);
    const std::vector<std::string> before = Listing(Out.Path());
    EXPECT_THAT(tvtest::MessageOf([&] { Module->Maintenance().RestoreDatabase(archive, target); }),
                HasSubstr(c.Error));
    EXPECT_EQ(Listing(Out.Path()), before);
    EXPECT_FALSE(fs::exists(Out.File("evil.dat")));
  }
  // A folder that holds a database in any letter case is never written to.
  fs::create_directory(Out.File("Home"));
  tvtest::WriteFileText(Out.File("Home/PROPERTY.DAT"), "mine");
  tvtest::WriteCraftedZip(Out.File("good.zip"), {marker, table});
  EXPECT_EQ(tvtest::MessageOf([&] { Module->Maintenance().RestoreDatabase(Out.File("good.zip"), target); }),
            "Folder \"" + Out.File("Home") + "\" already contains a database.");
  EXPECT_EQ(Listing(Out.File("Home")), std::vector<std::string>{"PROPERTY.DAT"});
  // A target that is a link to a folder elsewhere is refused: nothing lands at the link's end.
  fs::create_directory(Out.File("elsewhere"));
  fs::create_directory_symlink(Out.File("elsewhere"), Out.File("Linked"));
  EXPECT_THAT(tvtest::MessageOf([&] {
                Module->Maintenance().RestoreDatabase(Out.File("good.zip"), Out.File("Linked/L.tvxdb"));
              }),
              HasSubstr("\"" + Out.File("Linked") + "\" is a symbolic link"));
  EXPECT_TRUE(fs::is_empty(Out.File("elsewhere")));
  EXPECT_TRUE(fs::is_symlink(Out.File("Linked")));
  // The database of before stays current and usable.
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), Marker());
  EXPECT_GE(Module->QueryInteger("select count(*) from TypeCodeDescription"), 1);
}

TEST_F(BackupTest, AFailureHalfWayLeavesTheOldArchiveAndTheOldDatabase) {
  MakeNewDatabase();
  OpenCurrent();
  Module->TableByName("tblProperty_").Open();
  const std::string archive = Out.File("rent.TvxBackup");
  Backup(archive);
  const std::vector<uint8_t> old = tvtest::ReadFileBytes(archive);
  const std::vector<std::string> before = Listing(Out.Path());
  const std::string target = Out.File("Home/Home.tvxdb");
  const struct {
    const char* Label;
    bool Restore;
    tvtest::TFileCall Kind;
    int Call;
  } cases[] = {
      {"backup, a write", false, tvtest::TFileCall::Write, 5},
      {"backup, the sync", false, tvtest::TFileCall::Sync, 1},
      {"restore, a write", true, tvtest::TFileCall::Write, 5},
      {"restore, a sync", true, tvtest::TFileCall::Sync, 3},
      {"restore, the marker's rename", true, tvtest::TFileCall::Rename, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string error;
    {
      tvtest::TFaultFiles faults;
      faults.FailCall(c.Kind, c.Call, false, ENOSPC);
      if (c.Restore) {
        error = tvtest::MessageOf([&] { Module->Maintenance().RestoreDatabase(archive, target); });
      } else {
        Shell.Answer({.Call = "SaveFileDialog", .Text = archive});
        error = tvtest::MessageOf([&] { Module->BackupDatabase(); });
      }
      EXPECT_EQ(faults.Failed(), 1);
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(tvtest::ReadFileBytes(archive), old);
    EXPECT_EQ(Listing(Out.Path()), before);
    EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), Marker());
    EXPECT_TRUE(Module->TableByName("tblProperty_").Active());
    EXPECT_GE(Module->QueryInteger("select count(*) from TypeCodeDescription"), 1);
  }
  // And the archive still restores, also into a folder the user keeps other files in.
  fs::create_directory(Out.File("Home"));
  tvtest::WriteFileText(Out.File("Home/notes.txt"), "mine");
  Module->Maintenance().RestoreDatabase(archive, target);
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), target);
  EXPECT_EQ(tvtest::ReadFileText(Out.File("Home/notes.txt")), "mine");
  EXPECT_EQ(Listing(Out.Path()), (std::vector<std::string>{"Home", "rent.TvxBackup"}));
}

TEST_F(BackupTest, ABackupWhileAnotherProcessHoldsATableFailsWithTheLockErrorAndNoArchive) {
  MakeNewDatabase();
  tvtest::TChildProcess locker(TV_TABLE_LOCKER, {Dir.Path(), "Property"});
  ASSERT_TRUE(locker.Started());
  std::string line;
  ASSERT_TRUE(locker.ReadLine(line));
  ASSERT_EQ(line, "ready");
  // A few short waits instead of the program's 32,768 of 3 ms.
  dezivadb::TDEZIVAEngine& engine = Module->Engine();
  engine.SetActive(false);
  engine.SetTableTransLockRetryCount(3);
  engine.SetTableTransLockWaitTime(1);
  engine.SetActive(true);
  OpenCurrent();
  Shell.Answer({.Call = "SaveFileDialog", .Text = Out.File("rent.TvxBackup")});
  try {
    Module->BackupDatabase();
    ADD_FAILURE() << "backed up";
  } catch (const deziva::EDEZIVAEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), deziva::DEZIVA_TRANSLOCK) << error.what();
  }
  EXPECT_TRUE(Listing(Out.Path()).empty());
  EXPECT_TRUE(Module->DbPrimary().Connected());
  locker.Go();
  EXPECT_EQ(locker.Wait(), 0);
  // Once the other process let go, the backup runs.
  Backup(Out.File("rent.TvxBackup"));
  EXPECT_THAT(EntryNames(Out.File("rent.TvxBackup")), testing::Contains("property.dat"));
}

TEST_F(BackupTest, TheSeamsOfTheLifecycleRunTheBackupAndTheRestore) {
  // An old database: the upgrade offers the backup first; a cancelled save dialog cancels it all.
  fs::create_directories(Dir.File("old"));
  MakeNewDatabaseIn(Dir.File("old"));
  const std::string old = Dir.File("old/Old.tvxdb");
  tvdata::WriteDatabaseMarker(old, 48, Clock);
  const std::vector<uint8_t> marker = tvtest::ReadFileBytes(old);
  const auto files = tvtest::TableFiles(Dir.File("old"));
  Shell.AnswerTask(100);
  Shell.Answer({.Call = "SaveFileDialog", .Ok = false});
  EXPECT_THROW(Module->Lifecycle().OpenDatabase(old), tvdata::EUserCanceledException);
  EXPECT_EQ(Shell.CallsOf("SaveFileDialog").back().Args[4], Dir.Path() + "/Old20241214.TvxBackup");
  EXPECT_EQ(tvtest::ReadFileBytes(old), marker);
  EXPECT_EQ(tvtest::TableFiles(Dir.File("old")), files);
  // Answered, the backup holds the database as it was before the upgrade.
  Shell.AnswerTask(100);
  Shell.Answer({.Call = "SaveFileDialog", .Text = Out.File("old.TvxBackup")});
  Shell.AnswerMessage();
  Shell.AnswerMessage();
  Module->Lifecycle().OpenDatabase(old);
  EXPECT_EQ(tvdata::ReadDatabaseVersion(old), 49);
  fs::create_directory(Out.File("x"));
  tvzip::ExtractArchive(Out.File("old.TvxBackup"), Out.File("x"));
  EXPECT_EQ(tvdata::ReadDatabaseVersion(Out.File("x/backup.tvxdb")), 48);

  // "Restore a backup" of the start-up dialog restores and opens.
  Module->Lifecycle().SwitchCurrentDatabase(Dir.File("gone/Rent.tvxdb"));
  Shell.AnswerTask(102);
  Shell.Answer({.Call = "OpenFileDialog", .Text = Out.File("old.TvxBackup")});
  Shell.Answer({.Call = "ShowNewDatabaseDialog", .Fields = {{"Name", "Again"}, {"Location", Out.Path()}}});
  Shell.AnswerTask(101);  // the restored database is at version 48: upgraded without a backup
  Shell.AnswerMessage();
  Shell.AnswerMessage();
  Module->Lifecycle().ConnectDatabase();
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), Out.File("Again/Again.tvxdb"));
  EXPECT_EQ(tvdata::ReadDatabaseVersion(Out.File("Again/Again.tvxdb")), 49);
}

// Archives of the sample with one table damaged: the restore names the table and the engine's
// text, moves nothing into the target, and the current database stays open.
TEST_F(BackupTest, ABackupWithADamagedOrMissingTableIsRefusedNamingTheTable) {
  MakeSampleDatabase();
  OpenCurrent();
  Backup(Out.File("rent.TvxBackup"));
  const std::vector<tvschema::TSchemaTable>& tables = tvschema::Tables();
  const struct {
    const char* Label;
    size_t Table;
    std::function<void(const std::string&)> Damage;  // on the table's .dat file
  } cases[] = {
      {"damaged header", 0,
       [](const std::string& file) {
         std::vector<uint8_t> bytes = tvtest::ReadFileBytes(file);
         for (size_t i = 0; i < 64 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
         tvtest::WriteFileBytes(file, bytes);
       }},
      {"cut short", 1, tvtest::TruncateToHalf},
      {"emptied", 2, [](const std::string& file) { fs::resize_file(file, 0); }},
      {"missing", 3, [](const std::string& file) { fs::remove(file); }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Label);
    const std::string parts = Dir.File("parts" + std::to_string(i));
    fs::create_directory(parts);
    tvzip::ExtractArchive(Out.File("rent.TvxBackup"), parts);
    c.Damage(parts + "/" + tables[c.Table].FileName() + ".dat");
    const std::string archive = Out.File("damaged" + std::to_string(i) + ".zip");
    ZipFolder(parts, archive);
    fs::create_directory(Out.File("Home"));
    tvtest::WriteFileText(Out.File("Home/notes.txt"), "mine");
    const std::vector<std::string> before = Listing(Out.Path());
    EXPECT_THAT(tvtest::MessageOf(
                    [&] { Module->Maintenance().RestoreDatabase(archive, Out.File("Home/Home.tvxdb")); }),
                HasSubstr("table \"" + tables[c.Table].Name + "\" does not open and verify ("));
    EXPECT_EQ(Listing(Out.Path()), before);
    EXPECT_EQ(Listing(Out.File("Home")), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), Marker());
    EXPECT_GE(Module->QueryInteger("select count(*) from Property"), 1);
  }
}

// A restore that ends refused after its files were in place (the user declines the upgrade of a
// marker without a version) takes them out again, from a new folder and from one with other
// files; the same target then takes a restore.
TEST_F(BackupTest, ARestoreRefusedAtTheOpenLeavesTheTargetAsItWas) {
  MakeNewDatabase();
  OpenCurrent();
  Backup(Out.File("rent.TvxBackup"));
  const std::string parts = Dir.File("parts");
  fs::create_directory(parts);
  tvzip::ExtractArchive(Out.File("rent.TvxBackup"), parts);
  tvtest::WriteFileText(parts + "/backup.tvxdb", "[Database Section]\n");
  ZipFolder(parts, Out.File("noversion.zip"));
  for (const bool withFiles : {false, true}) {
    SCOPED_TRACE(withFiles ? "a folder with other files" : "a new folder");
    const std::string folder = Out.File(withFiles ? "Kept" : "New");
    if (withFiles) {
      fs::create_directory(folder);
      tvtest::WriteFileText(folder + "/notes.txt", "mine");
    }
    const std::vector<std::string> before = Listing(Out.Path());
    Shell.AnswerConfirm(false);
    EXPECT_EQ(tvtest::MessageOf([&] {
                Module->Maintenance().RestoreDatabase(Out.File("noversion.zip"), folder + "/R.tvxdb");
              }),
              "Operation aborted");
    EXPECT_EQ(Listing(Out.Path()), before);
    if (withFiles) {
      EXPECT_EQ(Listing(folder), std::vector<std::string>{"notes.txt"});
    }
    Module->Maintenance().RestoreDatabase(Out.File("rent.TvxBackup"), folder + "/R.tvxdb");
    EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), folder + "/R.tvxdb");
  }
}

// A seam that kills the process at the nth rename, or counts the renames of a whole run.
class TKillAtRename : public tvos::IOSSeam {
 public:
  explicit TKillAtRename(int n) : FAt(n) {}
  int BeforeRename(const std::string&, const std::string&) override {
    if (++FCount == FAt) raise(SIGKILL);
    return 0;
  }
  int Count() const { return FCount; }

 private:
  int FAt, FCount = 0;
};

// A restore into a folder with other files, killed at rename after rename: the target then holds a
// whole database (its marker and every table) or none, and the leftovers go at the next start.
TEST_F(BackupTest, AKilledRestoreLeavesAWholeDatabaseOrNoneAndItsLeftoversGo) {
  MakeSampleDatabase();
  OpenCurrent();
  Backup(Out.File("rent.TvxBackup"));
  const std::string folder = Out.File("Home"), target = folder + "/Home.tvxdb";
  fs::create_directory(folder);
  tvtest::WriteFileText(folder + "/notes.txt", "mine");
  // Runs the restore in a child with the seam; the renames it made when it was not killed.
  const auto run = [&](int killAt, bool& killed) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(channel[0]);
      TKillAtRename seam(killAt);
      tvos::InstallOSSeam(&seam);
      int result = 0;
      try {
        Module->Maintenance().RestoreDatabase(Out.File("rent.TvxBackup"), target);
      } catch (...) {
        result = 1;
      }
      const int count = seam.Count();
      (void)!write(channel[1], &count, sizeof count);
      _exit(result);
    }
    close(channel[1]);
    int count = 0, status = 0;
    if (read(channel[0], &count, sizeof count) != sizeof count) count = 0;
    close(channel[0]);
    waitpid(pid, &status, 0);
    killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return count;
  };
  const auto reset = [&] {
    for (const std::string& name : Listing(folder))
      if (name != "notes.txt") fs::remove(folder + "/" + name);
  };
  bool killed = false;
  const int total = run(0, killed);
  ASSERT_FALSE(killed);
  ASSERT_GT(total, 100);
  reset();
  // The first and last moves, the marker's, and points between.
  std::set<int> points = {1, 2, total - 2, total - 1, total};
  const int step = tvtest::ByForm(total / 4, total / 12, 1);
  for (int n = 3; n < total; n += step) points.insert(n);
  for (const int n : points) {
    SCOPED_TRACE("killed at rename " + std::to_string(n));
    run(n, killed);
    EXPECT_TRUE(killed);
    if (fs::exists(target)) {
      for (const tvschema::TSchemaTable& table : tvschema::Tables())
        EXPECT_TRUE(fs::exists(folder + "/" + table.FileName() + ".dat")) << table.Name;
    }
    // What a start does beside the database folder (the connect is shown below).
    tvdata::RemoveKilledLeftovers(Out.Path());
    std::vector<std::string> left = Listing(Out.Path());
    EXPECT_EQ(left, (std::vector<std::string>{"Home", "rent.TvxBackup"}));
    std::vector<std::string> inFolder = Listing(folder);
    std::erase_if(inFolder, IsLockFile);
    if (!fs::exists(target)) {
      EXPECT_EQ(inFolder, std::vector<std::string>{"notes.txt"});
    }
    reset();
  }
}

// The leftovers of killed processes: a partial archive goes at the next backup, a temporary restore
// folder at the next start (the connect of a database beside it); a running process's stay.
TEST_F(BackupTest, LeftoversOfKilledBackupsAndRestoresAreRemovedOnlyWhenTheirProcessIsGone) {
  MakeNewDatabase();
  OpenCurrent();
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string tag = std::to_string(gone) + "-0";
  const std::string partial = Out.File(".rent.TvxBackup.partial-" + tag);
  const std::string mine = Out.File(".rent.TvxBackup.partial-" + std::to_string(getpid()) + "-99");
  tvtest::WriteFileText(partial, "PK");
  tvtest::WriteFileText(mine, "PK");
  Backup(Out.File("rent.TvxBackup"));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(mine));
  fs::remove(mine);

  const std::string restoring =
      Dir.File("../." + fs::path(Dir.Path()).filename().string() + "x.restoring-" + tag);
  fs::create_directory(restoring);
  tvtest::WriteFileText(restoring + "/property.dat", "x");
  Module->DbPrimary().Close();
  Module->Lifecycle().ConnectDatabase();
  EXPECT_FALSE(fs::exists(restoring));
  EXPECT_TRUE(Module->DbPrimary().Connected());
}

// A protected database: the backup's hold opens its tables with the password the program knows,
// or asks once when it knows none; the archive restores row for row.
TEST_F(BackupTest, AProtectedDatabaseBacksUpAskingAtMostOnceAndRestoresRowForRow) {
  MakeSampleDatabase();
  OpenCurrent();
  Module->Maintenance().SetDatabasePassword(Marker(), "s3cret");
  Backup(Out.File("known.TvxBackup"));
  EXPECT_TRUE(Shell.CallsOf("GetDatabasePassword").empty());

  Module->Lifecycle().SetLastPassword("");
  Shell.Answer({.Call = "SaveFileDialog", .Text = Out.File("asked.TvxBackup")});
  Shell.Answer({.Call = "GetDatabasePassword", .Text = "s3cret"});
  Shell.AnswerMessage();
  ASSERT_TRUE(Module->BackupDatabase());
  EXPECT_EQ(Shell.CallsOf("GetDatabasePassword").size(), 1u);

  // The restore's check asks once when nothing is known, and its answer opens the restored database.
  Module->Lifecycle().SetLastPassword("");
  Module->SessionPrimary().RemoveAllPasswords();
  Shell.Answer({.Call = "GetDatabasePassword", .Text = "s3cret"});
  Module->Maintenance().RestoreDatabase(Out.File("asked.TvxBackup"), Out.File("Home/Home.tvxdb"));
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), Out.File("Home/Home.tvxdb"));
  EXPECT_EQ(Shell.CallsOf("GetDatabasePassword").size(), 2u);
  Module->DbPrimary().Close();
  dezivadb::DefaultSession()->SetActive(true);
  dezivadb::DefaultSession()->AddPassword("s3cret");
  ExpectSameDatabase(Dir.Path(), Out.File("Home"));
}

}  // namespace
