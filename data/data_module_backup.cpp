// TDataModuleData: backups of the current database into zip archives and their restore as new
// databases.
//
// A backup never damages the archive it replaces: it is written under a temporary name beside its
// target, synced, and renamed over it only when complete. While the table files are read, a
// transaction of a session of its own holds every table of the folder against writers, so an
// archive never catches a table in the middle of another process's commit; when another process
// holds a lock, the engine's lock error ends the backup and no archive is written. The partial
// archives of killed backups beside the target are removed first.
//
// A restore trusts nothing in the archive: every entry is checked before anything is written
// (platform/zip), the files go into a new temporary folder beside the target, and that folder is
// moved into place (data/restore_folder.h, the marker last) only when every table of the database
// opens and verifies there. Any failure or refusal, up to and with the open of the restored
// database, removes what the restore put there and leaves everything else as it was.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/new_database.h"
#include "data/restore_folder.h"
#include "data/schema/schema.h"
#include "data/shell_services.h"
#include "dbaccess/database_component.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"
#include "platform/zip/zip_archive.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

constexpr const char* BackupFilter = "Tvx Backup|*.TvxBackup|Zip backup|*.zip|All|*.*";
constexpr const char* BackupMarkerName = "backup.tvxdb";

// Table data, index and large-object files, their engine backup and upgrade copies, and markers.
const std::vector<std::string>& BackupExtensions() {
  static const std::vector<std::string> extensions = {".bbk", ".blb", ".bup", ".dat", ".dbk",  ".dup",
                                                      ".ibk", ".idx", ".idk", ".iup", ".tvxdb"};
  return extensions;
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return text;
}

bool HasBackupExtension(const std::string& name) {
  const std::string extension = LowerCase(fs::path(name).extension().string());
  const auto& all = BackupExtensions();
  return std::find(all.begin(), all.end(), extension) != all.end();
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string ParentFolder(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// A session and database of its own over a folder, for the backup's hold and the restore's check.
// A protected database's password: the one the program knows opens the tables; without one, or
// when it does not fit, the user is asked once, and a password that opens is kept for the
// program's next asks. The session is active before a password is given to it.
class TFolderSession {
 public:
  TFolderSession(const std::string& folder, TDatabaseLifecycle& lifecycle, TShellServices& shell) {
    FSession.SetName("BackupSession");
    FSession.SetAutoSessionName(true);
    FSession.SetSessionType(dezivadb::TSessionType::stLocal);
    FSession.SetActive(true);
    if (!lifecycle.LastPassword().empty()) FSession.AddPassword(lifecycle.LastPassword());
    FSession.OnPassword = [this, &lifecycle, &shell](dezivadb::TDEZIVASession& session, bool& continueOn) {
      // One ask per session: a cancelled or wrong answer ends the operation with the engine's error.
      continueOn = false;
      if (FAsked) return;
      FAsked = true;
      std::string typed;
      continueOn = shell.GetDatabasePassword(typed);
      if (continueOn) {
        session.AddPassword(typed);
        lifecycle.SetLastPassword(typed);
      }
      std::fill(typed.begin(), typed.end(), '\0');
    };
    FDatabase.SetSessionName(FSession.SessionName());
    FDatabase.SetDatabaseName("BackupHold");
    FDatabase.SetDirectory(folder);
    FDatabase.Open();
  }
  ~TFolderSession() {
    try {
      if (FDatabase.InTransaction()) FDatabase.Rollback();
      FDatabase.Close();
    } catch (...) {
      // Nothing was written in the session: closing it releases it all the same.
    }
  }
  TFolderSession(const TFolderSession&) = delete;
  TFolderSession& operator=(const TFolderSession&) = delete;

  dezivadb::TDEZIVADatabase& Database() { return FDatabase; }
  const std::string& SessionName() const { return FSession.SessionName(); }

 private:
  dezivadb::TDEZIVASession FSession;
  dezivadb::TDEZIVADatabase FDatabase{&FSession};
  bool FAsked = false;
};

// A transaction over every table of the folder for as long as it lives: the program's other
// connections and other processes cannot commit to a table meanwhile. It ends rolled back.
class TTableHold {
 public:
  TTableHold(const std::string& folder, const std::vector<std::string>& tables, TDatabaseLifecycle& lifecycle,
             TShellServices& shell)
      : FSession(folder, lifecycle, shell) {
    if (!tables.empty()) FSession.Database().StartTransaction(tables);
  }

 private:
  TFolderSession FSession;
};

// Every table of the description opens and verifies in the restored folder before it is moved into
// place; Units, which the upgrade of an older database adds, only when it is there or due.
void VerifyRestoredTables(const std::string& folder, const std::string& marker, TDatabaseLifecycle& lifecycle,
                          TShellServices& shell) {
  const std::optional<int> version = ReadDatabaseVersionIfAny(marker);
  const bool unitsDue = version && *version >= CurrentDatabaseVersion;
  TFolderSession session(folder, lifecycle, shell);
  for (const tvschema::TSchemaTable& schema : tvschema::Tables()) {
    dezivadb::TDEZIVATable table;
    table.SetSessionName(session.SessionName());
    table.SetDatabaseName("BackupHold");
    table.SetTableName(schema.FileName());
    std::string problem;
    try {
      if (schema.Name == "Units" && !unitsDue && !table.Exists()) continue;
      if (!table.VerifyTable()) problem = "the table does not verify";
      table.Open();
      table.Close();
    } catch (const std::exception& error) {
      problem = error.what();
    }
    if (!problem.empty())
      throw ENonLoggedException("The backup cannot be restored: table " + Quoted(schema.Name) +
                                " does not open and verify (" + problem + ").");
  }
}

// Runs at the end of a scope, also when it is left by an exception; a failure of its own is
// dropped then, so that the first one is the one reported.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F action) : FAction(std::move(action)) {}
  ~TFinally() {
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FAction();
      } catch (...) {
      }
    } else {
      FAction();
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FAction;
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace

std::string TDataModuleData::DefaultBackupName(const std::string& markerPath, TDateTime today) {
  const fs::path marker(markerPath);
  std::string base = marker.stem().string();
  if (base.size() > 8 && base.compare(base.size() - 8, 2, "20") == 0) base.resize(base.size() - 8);
  // An extension still left in the base name gives way to the archive's.
  base = fs::path(base).stem().string();
  const std::string name = base + tvds::FormatDateTime("yyyymmdd", today) + ".TvxBackup";
  const fs::path folder = marker.parent_path();
  return (folder.parent_path() / name).string();
}

bool TDataModuleData::BackupDatabase(const std::string& markerPath) {
  const std::string marker = markerPath.empty() ? Lifecycle().CurrentDatabaseFile() : markerPath;
  TFileDialogParams params;
  params.Filter = BackupFilter;
  params.DefaultExt = "TvxBackup";
  std::string fileName = DefaultBackupName(LocalDatabasePath(marker), FServices.Clock.Today());
  params.InitialDir = ParentFolder(fileName);
  if (!FServices.Shell.SaveFileDialog(params, fileName)) return false;
  ZipDatabase(marker, fileName);
  const std::string done = "Database successfully backed up to " + Quoted(fileName);
  FServices.Shell.ShowMessage(TMessageKind::Information, done);
  FServices.Shell.ShowProgress(done, 0);
  return true;
}

void TDataModuleData::ZipDatabase(const std::string& markerPath, const std::string& archivePath) {
  if (!MarkerFileExists(markerPath))
    throw ENonLoggedException("Database " + Quoted(markerPath) + " does not exist");
  const std::string marker = LocalDatabasePath(markerPath);
  FZipMarkerPath = marker;
  FRestoreTarget.clear();
  FRestoring = false;
  const std::string folder = DatabaseFolderOf(marker);

  TDatabaseLifecycle& life = Lifecycle();
  TFinally progress([&] { FServices.Shell.ShowProgress("Backing up database", 1); });
  WithConnectionClosed([&] {
    FServices.Shell.ProcessMessages();
    for (const char* name :
         {"sqlFilterProperty", "sqlFilter_ForIncome", "sqlFilterTenant", "sqlFilterPropertyForm",
          "sqlRentPeriod", "sqlTCD", "sqlFilterPropertyTenantCategory", "sqlCategory", "sqlFilter_ForExpense",
          "sqlBankAccounts", "sqlFilterBankAccounts", "sqlFilterBankAccountAge", "sqlAccounts",
          "sqlAccountTotals", "sqlPayees_"})
      if (dezivadb::TDEZIVAQuery* query = Query(name)) query->Close();
    FServices.Shell.ProcessMessages();

    // The folder's own files of the mask, flat; the current marker as "backup.tvxdb".
    std::vector<tvzip::TZipSourceFile> files;
    std::vector<std::string> tables;
    const std::string markerName = LowerCase(fs::path(marker).filename().string());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
      const std::string name = entry.path().filename().string();
      if (!HasBackupExtension(name)) continue;
      const std::string lower = LowerCase(name);
      if (lower == markerName) {
        files.push_back({entry.path().string(), BackupMarkerName});
      } else if (lower != BackupMarkerName) {
        // A stray "backup.tvxdb" is no marker of this database: the archive's is the current one.
        files.push_back({entry.path().string(), name});
        if (LowerCase(entry.path().extension().string()) == ".dat")
          tables.push_back(entry.path().stem().string());
      }
    }
    if (error) throw ENonLoggedException("Folder " + Quoted(folder) + " cannot be read: " + error.message());
    std::sort(files.begin(), files.end(), [](const tvzip::TZipSourceFile& a, const tvzip::TZipSourceFile& b) {
      return a.EntryName < b.EntryName;
    });

    RemoveKilledLeftovers(ParentFolder(archivePath));
    const std::string temporary = UnusedNameBeside(archivePath, "partial");
    {
      const TTableHold hold(folder, tables, life, FServices.Shell);
      tvzip::CreateArchive(temporary, files, [this](double percent) { ZipKitArchiveProgress(percent); });
    }
    // rename() replaces the old archive in one step: it stays whole until the new one is.
    if (std::rename(temporary.c_str(), archivePath.c_str()) != 0) {
      const int osError = errno;
      tvos::DeleteOSFile(temporary);
      throw ENonLoggedException("Cannot write " + Quoted(archivePath) + ": " + std::strerror(osError));
    }
    if (!tvos::SyncOSFolder(ParentFolder(archivePath)))
      throw ENonLoggedException("Cannot write " + Quoted(archivePath) + ": " +
                                std::strerror(tvos::LastOSError()));
  });
}

void TDataModuleData::ZipKitArchiveProgress(double percent) {
  FServices.Shell.ShowProgress(FRestoring ? "Restoring database" : "Backing up database", percent / 110.0);
  FServices.Shell.ProcessMessages();
}

bool TDataModuleData::RestoreBackupAsNewDatabase() {
  TDatabaseLifecycle& life = Lifecycle();
  TFileDialogParams params;
  params.Filter = BackupFilter;
  params.DefaultExt = "TvxBackup";
  const std::string previous = life.CurrentDatabaseFile();
  if (IsLocalDatabaseString(previous))
    params.InitialDir = ParentFolder(DatabaseFolderOf(LocalDatabasePath(previous)));
  std::string archive;
  if (!FServices.Shell.OpenFileDialog(params, archive)) return false;
  const std::string archiveName = fs::path(archive).filename().string();
  std::string target;
  if (!ExecuteRestoreLocation(FLifecycleHost->Settings(), FServices.Shell, archiveName,
                              FLifecycleHost->DocumentsFolder(), target) ||
      target.empty())
    return false;
  if (MarkerFileExists(target)) throw ENonLoggedException("Database " + Quoted(target) + " already exists.");
  try {
    RestoreDatabase(archive, target);
  } catch (...) {
    try {
      life.OpenDatabase(previous);
    } catch (...) {
      // The restore's failure is the one to report.
    }
    throw;
  }
  FServices.Shell.ShowMessage(TMessageKind::Information,
                              "Backup " + Quoted(archiveName) + " restored successfully");
  FServices.Shell.ShowProgress("Backup restored successfully", 0);
  return true;
}

void TDataModuleData::RestoreDatabase(const std::string& archivePath, const std::string& targetMarker) {
  FRestoring = true;
  FServices.Shell.ShowProgress("Restoring database", 0);
  FZipMarkerPath.clear();
  const std::string target = LocalDatabasePath(targetMarker);
  FRestoreTarget = target;
  std::string folder = DatabaseFolderOf(target);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string markerName = fs::path(target).filename().string();

  TRestoreFolder place(folder, target);
  {
    TFinally progressEnd([&] { FServices.Shell.ShowProgress("Restoring database", 1); });
    const std::vector<tvzip::TZipEntry> entries = tvzip::ListArchive(archivePath, BackupExtensions());
    if (std::none_of(entries.begin(), entries.end(),
                     [](const tvzip::TZipEntry& entry) { return entry.Name == BackupMarkerName; }))
      throw ENonLoggedException("Archive " + Quoted(archivePath) + " holds no database marker \"" +
                                BackupMarkerName + "\".");
    tvzip::ExtractArchive(archivePath, place.Temporary(), BackupExtensions(),
                          [this](double percent) { ZipKitArchiveProgress(percent); });
  }
  place.CheckTemporary();
  place.RenameInTemporary(BackupMarkerName, markerName);
  VerifyRestoredTables(place.Temporary(), place.Temporary() + "/" + markerName, Lifecycle(), FServices.Shell);
  place.MoveIntoPlace(markerName);
  try {
    if (!MarkerFileExists(target))
      throw ENonLoggedException("Database " + Quoted(target) + " was not restored successfully.");
    Lifecycle().OpenDatabase(target);
  } catch (...) {
    // A refused upgrade or a failed open leaves the target as it was: the connection lets go of
    // the restored files first.
    try {
      std::string connected = DbPrimary().Directory();
      while (connected.size() > 1 && connected.back() == '/') connected.pop_back();
      if (DbPrimary().Connected() && connected == folder) DbPrimary().SetConnected(false);
    } catch (...) {
    }
    place.Undo();
    throw;
  }
}

void TDataModuleData::WireBackupActions() {
  Action("ActionBackupDatabase")->SetOnExecute([this](TDataAction&) { BackupDatabase(); });
  Action("ActionRestoreDatabase")->SetOnExecute([this](TDataAction&) { RestoreBackupAsNewDatabase(); });
  // The File menu's other database actions are the lifecycle's.
  Action("ActionCreateDatabase")->SetOnExecute([this](TDataAction&) {
    Lifecycle().ActionDatabaseCreateExecute();
  });
  Action("ActionOpenDatabase")->SetOnExecute([this](TDataAction&) {
    Lifecycle().ActionDatabaseOpenExecute();
  });
  Action("ActionOpenServerDatabase")->SetOnExecute([this](TDataAction&) {
    Lifecycle().ActionOpenServerDatabaseExecute();
  });
}

}  // namespace tvdata
