// TDataModuleData: backups of the current database into zip archives and their restore as new
// databases.
//
// A backup never damages the archive it replaces: it is written under a temporary name beside its
// target, synced, and renamed over it only when complete. While the table files are read, a
// transaction of a session of its own holds every table of the folder against writers, so an
// archive never catches a table in the middle of another process's commit; when another process
// holds a lock, the engine's lock error ends the backup and no archive is written.
//
// A restore trusts nothing in the archive: every entry is checked before anything is written
// (platform/zip), the files go into a new temporary folder beside the target, and that folder is
// renamed into place only when every file and the marker are there. Any failure removes the
// temporary folder and leaves everything else as it was.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/new_database.h"
#include "data/shell_services.h"
#include "dbaccess/database_component.h"
#include "dbaccess/session_component.h"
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

// A name beside `path` that nothing uses now: "<folder>/.<name>.<tag>-<pid>-<n>".
std::string UnusedNameBeside(const std::string& path, const std::string& tag) {
  static std::atomic<unsigned> counter{0};
  const fs::path target(path);
  for (;;) {
    const fs::path candidate =
        target.parent_path() / ("." + target.filename().string() + "." + tag + "-" +
                                std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(candidate, error))) return candidate.string();
  }
}

std::string ParentFolder(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// A session and database of the backup's own over the folder, with a transaction over every table
// in it for as long as it lives: the program's other connections and other processes cannot commit
// to a table meanwhile. Nothing is written in it; it ends rolled back.
class TTableHold {
 public:
  TTableHold(const std::string& folder, const std::vector<std::string>& tables, const std::string& password) {
    FSession.SetName("BackupSession");
    FSession.SetAutoSessionName(true);
    FSession.SetSessionType(dezivadb::TSessionType::stLocal);
    if (!password.empty()) FSession.AddPassword(password);
    FSession.OnPassword = [](dezivadb::TDEZIVASession& session, bool& continueOn) {
      std::string typed;
      continueOn = ShellServices().GetDatabasePassword(typed);
      if (continueOn) session.AddPassword(typed);
      std::fill(typed.begin(), typed.end(), '\0');
    };
    FDatabase.SetSessionName(FSession.SessionName());
    FDatabase.SetDatabaseName("BackupHold");
    FDatabase.SetDirectory(folder);
    FDatabase.Open();
    if (!tables.empty()) FDatabase.StartTransaction(tables);
  }
  ~TTableHold() {
    try {
      if (FDatabase.InTransaction()) FDatabase.Rollback();
      FDatabase.Close();
    } catch (...) {
      // Nothing was written under the hold: closing the session releases it all the same.
    }
  }
  TTableHold(const TTableHold&) = delete;
  TTableHold& operator=(const TTableHold&) = delete;

 private:
  dezivadb::TDEZIVASession FSession;
  dezivadb::TDEZIVADatabase FDatabase{&FSession};
};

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

[[noreturn]] void NotRestored(const std::string& target) {
  throw ENonLoggedException("Database " + Quoted(target) + " was not restored successfully.");
}

// The complete temporary folder into place: renamed in one step onto a missing or empty folder;
// into a folder the user chose that holds other files, file by file, never replacing one, and
// moved back when one cannot go.
void MoveIntoPlace(const std::string& temporary, const std::string& folder, const std::string& target) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error)) || fs::is_empty(folder, error)) {
    if (std::rename(temporary.c_str(), folder.c_str()) != 0 || !tvos::SyncOSFolder(ParentFolder(folder)))
      NotRestored(target);
    return;
  }
  std::vector<std::string> moved;
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error)) {
    const std::string name = entry.path().filename().string();
    if (!tvos::RenameOSFile(entry.path().string(), folder + "/" + name)) {
      for (const std::string& back : moved) tvos::RenameOSFile(folder + "/" + back, temporary + "/" + back);
      NotRestored(target);
    }
    moved.push_back(name);
  }
  if (error || !tvos::SyncOSFolder(folder)) NotRestored(target);
  fs::remove(temporary, error);
}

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

  const TDatabaseLifecycle& life = Lifecycle();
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

    const std::string temporary = UnusedNameBeside(archivePath, "partial");
    {
      const TTableHold hold(folder, tables, life.LastPassword());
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
  if (FolderHoldsDatabase(folder))
    throw ENonLoggedException("Folder " + Quoted(folder) + " already contains a database.");
  std::error_code error;
  if (!fs::is_directory(ParentFolder(folder), error))
    throw ENonLoggedException("Couldn't create path " + Quoted(folder) + ".");
  const std::string markerName = fs::path(target).filename().string();

  const std::string temporary = UnusedNameBeside(folder, "restoring");
  if (!fs::create_directory(temporary, error))
    throw ENonLoggedException("Couldn't create path " + Quoted(temporary) + ": " + error.message());
  try {
    {
      TFinally progressEnd([&] { FServices.Shell.ShowProgress("Restoring database", 1); });
      const std::vector<tvzip::TZipEntry> entries = tvzip::ListArchive(archivePath, BackupExtensions());
      if (std::none_of(entries.begin(), entries.end(),
                       [](const tvzip::TZipEntry& entry) { return entry.Name == BackupMarkerName; }))
        throw ENonLoggedException("Archive " + Quoted(archivePath) + " holds no database marker \"" +
                                  BackupMarkerName + "\".");
      tvzip::ExtractArchive(archivePath, temporary, BackupExtensions(),
                            [this](double percent) { ZipKitArchiveProgress(percent); });
    }
    if (!tvos::RenameOSFile(temporary + "/" + BackupMarkerName, temporary + "/" + markerName) ||
        !tvos::SyncOSFolder(temporary))
      throw ENonLoggedException("Database " + Quoted(target) + " was not restored successfully.");
    MoveIntoPlace(temporary, folder, target);
  } catch (...) {
    fs::remove_all(temporary, error);
    throw;
  }
  if (!MarkerFileExists(target))
    throw ENonLoggedException("Database " + Quoted(target) + " was not restored successfully.");
  Lifecycle().OpenDatabase(target);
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
