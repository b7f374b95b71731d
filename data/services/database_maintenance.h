#pragma once
// TDatabaseMaintenance: the work on the current database's files: the repair, the password
// protection, and backups into zip archives with their restore as new databases.
//
// Each works with the program's connection closed (WithConnectionClosed) and reconnects with the
// datasets that were open, also when it fails. What the user sees and answers during the work (the
// progress, the message loop kept alive, a database password) comes through the callbacks of
// TMaintenanceUi; the work of other concerns (the lifecycle, the partial payments' recount, the
// tenants' rent due dates, the summaries) through TMaintenanceHooks. The dialogs and messages
// before and after are the caller's.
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
//
// GUI thread only; made once over the catalogue, which outlives it.

#include <functional>
#include <string>

#include "data/database_lifecycle.h"
#include "data/services/recycle_bin.h"
#include "data/services/service_context.h"
#include "dbaccess/session_component.h"

namespace tvdata {

struct TMaintenanceUi {
  // The status text and the bar at the fraction (0: hidden).
  std::function<void(const std::string& text, double fraction)> Progress;
  // Lets the program's events run during long work.
  std::function<void()> ProcessMessages;
  // The password of a protected database, asked once; false when cancelled.
  std::function<bool(std::string& password)> AskPassword;
};

struct TMaintenanceHooks {
  // The lifecycle of the primary database, made on first use.
  std::function<TDatabaseLifecycle&()> Lifecycle;
  std::function<void()> RecalculatePartialPayments;
  // See TRentCalculator::AdvanceRentDueDates; the number of tenants moved.
  std::function<int(bool addProRataCharges)> AdvanceRentDueDates;
  // As TDataModuleData::UpdateSummaries takes them.
  std::function<void(int propertyId, int tenantId, int flags)> UpdateSummaries;
};

class TDatabaseMaintenance {
 public:
  TDatabaseMaintenance(TServiceContext& context, dezivadb::TDEZIVASession& session, TRecycleBin& recycle,
                       TMaintenanceUi ui, TMaintenanceHooks hooks);
  TDatabaseMaintenance(const TDatabaseMaintenance&) = delete;
  TDatabaseMaintenance& operator=(const TDatabaseMaintenance&) = delete;

  // The body with the connection closed and the open datasets remembered; reconnected and
  // reopened afterwards, also when the body raises.
  void WithConnectionClosed(const std::function<void()>& body);

  // With the connection closed, every table of the current folder repaired (its indexes rebuilt)
  // and aligned; reconnected with the open datasets, then the allocations and summaries
  // recounted, the income rows dated before 1980 sent to the recycle bin, the tenants' next rent
  // due dates set again, the children of deleted properties sent to the bin and the events'
  // hourly recurrences cleared; the bar ends full. Raises ENonLoggedException "Database \"%s\"
  // does not exist" when the current database is no local marker.
  void Repair();
  // Rewrites every table of the marker's folder encrypted with the password (empty: unencrypted).
  // The marker's "Encryption" and the passwords kept (the session's list and the last password)
  // change only when every table was rewritten; a failure leaves every table under its previous
  // password.
  void SetDatabasePassword(const std::string& markerPath, const std::string& password);

  // The archive a backup of the marker proposes on the day: the marker's name without its
  // extension and without a trailing date (more than 8 characters ending in 8 that start with
  // "20"), the day as yyyymmdd and ".TvxBackup", in the parent of the database folder.
  static std::string DefaultBackupName(const std::string& markerPath, TDateTime today);
  // Archives the marker's folder (ENonLoggedException "Database \"%s\" does not exist" without a
  // marker): the archive written beside its target and renamed over it when complete; every table
  // held in a transaction of its own session while it is read.
  void ZipDatabase(const std::string& markerPath, const std::string& archivePath);
  // Restores the archive as the database of the marker and opens it (upgraded when old).
  void RestoreDatabase(const std::string& archivePath, const std::string& targetMarker);
  // Progress of an archive in percent: "Restoring database" or "Backing up database" at p / 110.
  void ZipKitArchiveProgress(double percent);

 private:
  void ProcessMessages();

  TServiceContext& FContext;
  dezivadb::TDEZIVASession& FSession;
  TRecycleBin& FRecycle;
  TMaintenanceUi FUi;
  TMaintenanceHooks FHooks;
  bool FRestoring = false;  // chooses the progress text
};

}  // namespace tvdata
