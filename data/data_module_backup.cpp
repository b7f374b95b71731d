// TDataModuleData: backups of the current database and their restore as new databases
// (data/services/database_maintenance.h), with the dialogs and messages around them.

#include <filesystem>

#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/new_database.h"
#include "data/services/database_maintenance.h"
#include "data/shell_services.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

// Asks the user for an archive and a place, then leaves the packing and unpacking to the
// maintenance service. Both dialog flows return false when the user cancels and true only after
// the service call has returned, so a failure reaches the caller as an exception. A backup falls
// back to the current database when no marker is given. A restore needs a target marker that does
// not exist yet, and when it fails the database that was current before is opened again.
constexpr const char* BackupFilter = "Tvx Backup|*.TvxBackup|Zip backup|*.zip|All|*.*";

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A bare file name has no parent, so "a.zip" gives "." while "data/a.zip" gives "data". The
// dialogs thus start in a real folder rather than an empty one.
std::string ParentFolder(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

std::string TDataModuleData::DefaultBackupName(const std::string& markerPath, TDateTime today) {
  return TDatabaseMaintenance::DefaultBackupName(markerPath, today);
}

bool TDataModuleData::BackupDatabase(const std::string& markerPath) {
  const std::string marker = markerPath.empty() ? Lifecycle().CurrentDatabaseFile() : markerPath;
  TFileDialogParams params;
  params.Filter = BackupFilter;
  params.DefaultExt = "TvxBackup";
  // Starts as the suggested name and goes into the dialog as its in-out argument; the archive and
  // the message then use what it holds afterwards.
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
  FMaintenance->ZipDatabase(markerPath, archivePath);
}

void TDataModuleData::ZipKitArchiveProgress(double percent) {
  FMaintenance->ZipKitArchiveProgress(percent);
}

bool TDataModuleData::RestoreBackupAsNewDatabase() {
  TDatabaseLifecycle& life = Lifecycle();
  TFileDialogParams params;
  params.Filter = BackupFilter;
  params.DefaultExt = "TvxBackup";
  // Read before the restore starts, because the handler below needs it to go back to this
  // database.
  const std::string previous = life.CurrentDatabaseFile();
  // Only a local database has a folder to start from. The dialog opens one level above that
  // folder.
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
  // Checked before the try block, so an existing database is not touched and the current one is
  // not reopened for nothing.
  if (MarkerFileExists(target)) throw ENonLoggedException("Database " + Quoted(target) + " already exists.");
  try {
    RestoreDatabase(archive, target);
  } catch (...) {
    try {
      life.OpenDatabase(previous);
    } catch (...) {
      // The restore's failure is the one to report.
    }
    // The inner handler has ended by here, so this rethrows the restore's exception and not one
    // from reopening the previous database.
    throw;
  }
  FServices.Shell.ShowMessage(TMessageKind::Information,
                              "Backup " + Quoted(archiveName) + " restored successfully");
  FServices.Shell.ShowProgress("Backup restored successfully", 0);
  return true;
}

void TDataModuleData::RestoreDatabase(const std::string& archivePath, const std::string& targetMarker) {
  FMaintenance->RestoreDatabase(archivePath, targetMarker);
}

// The flows' results are dropped in these handlers, since a cancelled dialog needs no further
// step.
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
