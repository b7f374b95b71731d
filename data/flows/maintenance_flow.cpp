// TMaintenanceFlow: the dialogs and messages of backup, restore, repair and password protection.

#include "data/flows/maintenance_flow.h"

#include <algorithm>
#include <filesystem>

#include "data/clock.h"
#include "data/data_catalogue.h"
#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/new_database.h"
#include "data/services/database_maintenance.h"
#include "data/shell_services.h"
#include "data/utilities.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

constexpr const char* BackupFilter = "Tvx Backup|*.TvxBackup|Zip backup|*.zip|All|*.*";

// A bare file name has no parent path, so "a.zip" gives "." while "/data/a.zip" gives "/data".
std::string ParentFolder(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// The characters are overwritten first because clear() only resets the length and need not erase
// the buffer.
void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

TMaintenanceFlow::TMaintenanceFlow(TShellServices& shell, const TClock& clock,
                                   TDatabaseMaintenance& maintenance, THooks hooks)
    : FShell(shell), FClock(clock), FMaintenance(maintenance), FHooks(std::move(hooks)) {}

// The handlers ask for the lifecycle when an action runs, not here, so wiring does not call that
// hook. They capture this, so the flow must outlive their use.
void TMaintenanceFlow::WireActions(TDataCatalogue& catalogue) {
  catalogue.Action("ActionBackupDatabase")->SetOnExecute([this](TDataAction&) { BackupDatabase(""); });
  catalogue.Action("ActionRestoreDatabase")->SetOnExecute([this](TDataAction&) {
    RestoreBackupAsNewDatabase();
  });
  // The File menu's other database actions are the lifecycle's.
  catalogue.Action("ActionCreateDatabase")->SetOnExecute([this](TDataAction&) {
    FHooks.Lifecycle().ActionDatabaseCreateExecute();
  });
  catalogue.Action("ActionOpenDatabase")->SetOnExecute([this](TDataAction&) {
    FHooks.Lifecycle().ActionDatabaseOpenExecute();
  });
  catalogue.Action("ActionOpenServerDatabase")->SetOnExecute([this](TDataAction&) {
    FHooks.Lifecycle().ActionOpenServerDatabaseExecute();
  });
  catalogue.Action("ActionRepairDatabase")->SetOnExecute([this](TDataAction&) { RepairDatabase(); });
  catalogue.Action("ActionPasswordProtect")->SetOnExecute([this](TDataAction&) { PasswordProtect(); });
  catalogue.Action("ActionRemovePassword")->SetOnExecute([this](TDataAction&) { RemovePassword(); });
  // Enabled by each connect, when the marker says the database is encrypted.
  catalogue.Action("ActionRemovePassword")->SetEnabled(false);
}

// An empty markerPath means the current database. False means the user cancelled the file dialog;
// a failure of the backup itself leaves as an exception, before the success message.
bool TMaintenanceFlow::BackupDatabase(const std::string& markerPath) {
  const std::string marker = markerPath.empty() ? FHooks.Lifecycle().CurrentDatabaseFile() : markerPath;
  TFileDialogParams params;
  params.Filter = BackupFilter;
  params.DefaultExt = "TvxBackup";
  // Serves both ways: it holds the suggested name, dated by the flow's clock, when the dialog
  // opens, and the file to write once the dialog is confirmed.
  std::string fileName = TDatabaseMaintenance::DefaultBackupName(LocalDatabasePath(marker), FClock.Today());
  params.InitialDir = ParentFolder(fileName);
  if (!FShell.SaveFileDialog(params, fileName)) return false;
  FMaintenance.ZipDatabase(marker, fileName);
  const std::string done = "Database successfully backed up to " + Quoted(fileName);
  FShell.ShowMessage(TMessageKind::Information, done);
  FShell.ShowProgress(done, 0);
  return true;
}

bool TMaintenanceFlow::RestoreBackupAsNewDatabase() {
  TDatabaseLifecycle& life = FHooks.Lifecycle();
  TFileDialogParams params;
  params.Filter = BackupFilter;
  params.DefaultExt = "TvxBackup";
  // Read before the restore starts, because the failure path needs it to reopen the database the
  // user came from.
  const std::string previous = life.CurrentDatabaseFile();
  // Only a local database has a folder to start from; otherwise the dialog gets no initial folder.
  // The start is one level above the database's own folder.
  if (IsLocalDatabaseString(previous))
    params.InitialDir = ParentFolder(DatabaseFolderOf(LocalDatabasePath(previous)));
  std::string archive;
  if (!FShell.OpenFileDialog(params, archive)) return false;
  const std::string archiveName = fs::path(archive).filename().string();
  std::string target;
  // A confirmed dialog with an empty target is treated like a cancelled one.
  if (!ExecuteRestoreLocation(FHooks.Settings(), FShell, archiveName, FHooks.DocumentsFolder(), target) ||
      target.empty())
    return false;
  // Thrown before the restore and outside its try, so an existing database is not written to and
  // the previous one is not reopened.
  if (MarkerFileExists(target)) throw ENonLoggedException("Database " + Quoted(target) + " already exists.");
  try {
    FMaintenance.RestoreDatabase(archive, target);
  } catch (...) {
    try {
      life.OpenDatabase(previous);
    } catch (...) {
      // The restore's failure is the one to report.
    }
    // The inner handler has ended by here, so this rethrows the restore's exception even when
    // reopening the previous database failed as well.
    throw;
  }
  FShell.ShowMessage(TMessageKind::Information, "Backup " + Quoted(archiveName) + " restored successfully");
  FShell.ShowProgress("Backup restored successfully", 0);
  return true;
}

// An exception from the repair skips both success messages and goes to the caller.
void TMaintenanceFlow::RepairDatabase() {
  FMaintenance.Repair();
  ShowInfo("Database successfully repaired");
  FShell.ShowProgress("Repair successful", 0);
}

void TMaintenanceFlow::PasswordProtect() {
  // Asked twice: a typing error here would lock the user out of the data.
  std::string password;
  if (!FShell.AskNewDatabasePassword(password)) return;
  // The password is wiped on both ways out; without the catch, a failed change would leave the
  // typed text in memory.
  try {
    FMaintenance.SetDatabasePassword(FHooks.Lifecycle().CurrentDatabaseFile(), password);
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
}

void TMaintenanceFlow::RemovePassword() {
  if (!Confirm("Do you want to remove password protection from the current database?")) return;
  // The empty password is what asks for the protection to be removed; it goes through the same
  // call that sets one.
  FMaintenance.SetDatabasePassword(FHooks.Lifecycle().CurrentDatabaseFile(), "");
}

}  // namespace tvdata
