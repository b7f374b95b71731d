#pragma once
// TMaintenanceFlow: the dialogs and messages around the work on the current database's files
// (data/services/database_maintenance.h): the save dialog of a backup and its message, the open
// dialog and the location dialog of a restore, the repair's message, and the questions of the
// password protection. It wires the File menu's database actions.
//
// A backup or restore cancelled in its dialog answers false and changes nothing; a restore that
// fails opens the database of before again and raises its failure. GUI thread only; the shell,
// the clock, the catalogue and the service outlive it; not copyable.

#include <functional>
#include <string>

namespace tvini {
class TIniFile;
}  // namespace tvini

namespace tvdata {

class TClock;
class TDataCatalogue;
class TDatabaseLifecycle;
class TDatabaseMaintenance;
class TShellServices;

class TMaintenanceFlow {
 public:
  struct THooks {
    // The lifecycle of the primary database, made on first use.
    std::function<TDatabaseLifecycle&()> Lifecycle;
    // The settings file and the user's documents folder, where the restore location starts.
    std::function<tvini::TIniFile&()> Settings;
    std::function<std::string()> DocumentsFolder;
  };

  TMaintenanceFlow(TShellServices& shell, const TClock& clock, TDatabaseMaintenance& maintenance,
                   THooks hooks);
  TMaintenanceFlow(const TMaintenanceFlow&) = delete;
  TMaintenanceFlow& operator=(const TMaintenanceFlow&) = delete;

  TDatabaseMaintenance& Maintenance() { return FMaintenance; }
  // Backup, restore, repair, the passwords, and the lifecycle's create and open actions.
  void WireActions(TDataCatalogue& catalogue);

  // The save dialog preset with the default name, then the archive of the marker ("": the current
  // database); false when the dialog is cancelled, true after the backup.
  bool BackupDatabase(const std::string& markerPath);
  // The open dialog and the restore variant of the new-database dialog, then the restore; false
  // when cancelled. A failure opens the database of before again and is raised.
  bool RestoreBackupAsNewDatabase();
  // "Repair", then "Database successfully repaired".
  void RepairDatabase();
  // "Password protect": the new password asked twice; "Remove password": after its question.
  void PasswordProtect();
  void RemovePassword();

 private:
  TShellServices& FShell;
  const TClock& FClock;
  TDatabaseMaintenance& FMaintenance;
  THooks FHooks;
};

}  // namespace tvdata
