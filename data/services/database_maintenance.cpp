// TDatabaseMaintenance: the repair, the password protection, and the backup and restore of the
// database's folder.

#include "data/services/database_maintenance.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "data/check_database.h"
#include "data/data_catalogue.h"
#include "data/database_marker.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/restore_folder.h"
#include "data/schema/schema.h"
#include "data/sql_runner.h"
#include "data/utilities.h"
#include "dbaccess/database_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"
#include "platform/zip/zip_archive.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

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
  TFolderSession(const std::string& folder, TDatabaseLifecycle& lifecycle,
                 const std::function<bool(std::string&)>& askPassword) {
    FSession.SetName("BackupSession");
    FSession.SetAutoSessionName(true);
    FSession.SetSessionType(dezivadb::TSessionType::stLocal);
    FSession.SetActive(true);
    if (!lifecycle.LastPassword().empty()) FSession.AddPassword(lifecycle.LastPassword());
    FSession.OnPassword = [this, &lifecycle, askPassword](dezivadb::TDEZIVASession& session,
                                                          bool& continueOn) {
      // One ask per session: a cancelled or wrong answer ends the operation with the engine's error.
      continueOn = false;
      if (FAsked) return;
      FAsked = true;
      std::string typed;
      continueOn = askPassword && askPassword(typed);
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
             const std::function<bool(std::string&)>& askPassword)
      : FSession(folder, lifecycle, askPassword) {
    if (!tables.empty()) FSession.Database().StartTransaction(tables);
  }

 private:
  TFolderSession FSession;
};

// Every table of the description opens and verifies in the restored folder before it is moved into
// place; Units, which the upgrade of an older database adds, only when it is there or due.
void VerifyRestoredTables(const std::string& folder, const std::string& marker, TDatabaseLifecycle& lifecycle,
                          const std::function<bool(std::string&)>& askPassword) {
  const std::optional<int> version = ReadDatabaseVersionIfAny(marker);
  const bool unitsDue = version && *version >= CurrentDatabaseVersion;
  TFolderSession session(folder, lifecycle, askPassword);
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

constexpr const char* RepairText = "Repairing database";
// A pass of AdvanceRentDueDates moves each tenant by one period at most; a tenant whose dates
// would never catch up must not hold the repair for ever.
constexpr int MaxRentDueDatePasses = 1000;

// The folder of a local marker that exists; raises for anything else (a server's database).
std::string ExistingMarkerFolder(const std::string& markerPath) {
  if (!MarkerFileExists(markerPath))
    throw ENonLoggedException("Database \"" + markerPath + "\" does not exist");
  return DatabaseFolderOf(LocalDatabasePath(markerPath));
}

}  // namespace

TDatabaseMaintenance::TDatabaseMaintenance(TServiceContext& context, dezivadb::TDEZIVASession& session,
                                           TRecycleBin& recycle, TMaintenanceUi ui, TMaintenanceHooks hooks)
    : FContext(context), FSession(session), FRecycle(recycle), FUi(std::move(ui)), FHooks(std::move(hooks)) {}

void TDatabaseMaintenance::WithConnectionClosed(const std::function<void()>& body) {
  TDatabaseLifecycle& lifecycle = FHooks.Lifecycle();
  dezivadb::TDEZIVADatabase& database = FContext.Catalogue.Database();
  const bool wasConnected = database.Connected();
  if (wasConnected) {
    lifecycle.SaveDatabaseState();
    database.SetConnected(false);
  }
  const auto reconnect = [&] {
    if (!wasConnected) return;
    database.SetConnected(true);
    // A connect starts the session afresh, without the passwords it held: the one the tables
    // are under now goes back before the datasets reopen.
    if (!lifecycle.LastPassword().empty()) FSession.AddPassword(lifecycle.LastPassword());
    lifecycle.RestoreDatabaseState();
  };
  try {
    body();
  } catch (...) {
    try {
      reconnect();
    } catch (...) {
      // The body's failure is the one to report.
    }
    throw;
  }
  reconnect();
}

void TDatabaseMaintenance::Repair() {
  TNoticeBatch batch(FContext.Notices);
  const std::string folder = ExistingMarkerFolder(FHooks.Lifecycle().CurrentDatabaseFile());
  FUi.Progress(RepairText, 0.001);
  WithConnectionClosed([&] { TdmodCheckDatabase::RepairTables(folder, FContext.Clock); });

  FUi.Progress(RepairText, 0.3);
  FHooks.RecalculatePartialPayments();
  FUi.Progress(RepairText, 0.3);
  FUi.Progress(RepairText, 0.4);
  // Income from before 1980 is a typing error to look at, not to lose: it goes to the recycle
  // bin, where the user restores or deletes it.
  FContext.Sql.ExecSql(
      "update Income set IsDeleted = true where IsDeleted = false and IncomeDate < '1980-1-1'");
  FUi.Progress(RepairText, 0.5);
  FContext.Sql.ExecSql("update Tenant set NextRentDue = RentStartDate where  not IsDeleted");
  FUi.Progress(RepairText, 0.6);
  // The charges of the dates passed over are there already, with their pro-rata charges.
  for (int pass = 0; pass < MaxRentDueDatePasses && FHooks.AdvanceRentDueDates(false) > 0; ++pass) {
  }
  FUi.Progress(RepairText, 0.7);
  FRecycle.CascadePropertyDelete(-1);
  FUi.Progress(RepairText, 0.8);
  FContext.Sql.ExecSql("update event set recurrency = null where recurrency like '%HOUR%'");
  FUi.Progress(RepairText, 0.9);
  FHooks.RecalculatePartialPayments();
  // The summaries last: the clean-ups above send rows to the recycle bin.
  FHooks.UpdateSummaries(-1, -1, 15);
  FContext.Notices.Wrote({"Event", "Income", "PartialPayments", "Summary", "Tenant"});
  FUi.Progress(RepairText, 1);
}

void TDatabaseMaintenance::SetDatabasePassword(const std::string& markerPath, const std::string& password) {
  const std::string folder = ExistingMarkerFolder(markerPath);
  TDatabaseLifecycle& lifecycle = FHooks.Lifecycle();
  WithConnectionClosed([&] {
    // The password the tables are under now opens them without asking again.
    TdmodCheckDatabase::ProtectTables(folder, password, {lifecycle.LastPassword()}, FContext.Clock);
    WriteDatabaseEncryption(LocalDatabasePath(markerPath), !password.empty());
    if (!password.empty()) lifecycle.SetLastPassword(password);
  });
  dezivadb::TDEZIVASession& session = FSession;
  if (!password.empty() && session.Active()) session.AddPassword(password);
}

std::string TDatabaseMaintenance::DefaultBackupName(const std::string& markerPath, TDateTime today) {
  const fs::path marker(markerPath);
  std::string base = marker.stem().string();
  if (base.size() > 8 && base.compare(base.size() - 8, 2, "20") == 0) base.resize(base.size() - 8);
  // An extension still left in the base name gives way to the archive's.
  base = fs::path(base).stem().string();
  const std::string name = base + tvds::FormatDateTime("yyyymmdd", today) + ".TvxBackup";
  const fs::path folder = marker.parent_path();
  return (folder.parent_path() / name).string();
}

void TDatabaseMaintenance::ZipDatabase(const std::string& markerPath, const std::string& archivePath) {
  if (!MarkerFileExists(markerPath))
    throw ENonLoggedException("Database " + Quoted(markerPath) + " does not exist");
  const std::string marker = LocalDatabasePath(markerPath);
  FRestoring = false;
  const std::string folder = DatabaseFolderOf(marker);

  TDatabaseLifecycle& life = FHooks.Lifecycle();
  TFinally progress([&] { FUi.Progress("Backing up database", 1); });
  WithConnectionClosed([&] {
    ProcessMessages();
    for (const char* name :
         {"sqlFilterProperty", "sqlFilter_ForIncome", "sqlFilterTenant", "sqlFilterPropertyForm",
          "sqlRentPeriod", "sqlTCD", "sqlFilterPropertyTenantCategory", "sqlCategory", "sqlFilter_ForExpense",
          "sqlBankAccounts", "sqlFilterBankAccounts", "sqlFilterBankAccountAge", "sqlAccounts",
          "sqlAccountTotals", "sqlPayees_"})
      if (dezivadb::TDEZIVAQuery* query = FContext.Catalogue.Query(name)) query->Close();
    ProcessMessages();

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
      const TTableHold hold(folder, tables, life, FUi.AskPassword);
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

void TDatabaseMaintenance::ZipKitArchiveProgress(double percent) {
  FUi.Progress(FRestoring ? "Restoring database" : "Backing up database", percent / 110.0);
  ProcessMessages();
}

void TDatabaseMaintenance::RestoreDatabase(const std::string& archivePath, const std::string& targetMarker) {
  FRestoring = true;
  FUi.Progress("Restoring database", 0);
  const std::string target = LocalDatabasePath(targetMarker);
  std::string folder = DatabaseFolderOf(target);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string markerName = fs::path(target).filename().string();

  TRestoreFolder place(folder, target);
  {
    TFinally progressEnd([&] { FUi.Progress("Restoring database", 1); });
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
  VerifyRestoredTables(place.Temporary(), place.Temporary() + "/" + markerName, FHooks.Lifecycle(),
                       FUi.AskPassword);
  place.MoveIntoPlace(markerName);
  try {
    if (!MarkerFileExists(target))
      throw ENonLoggedException("Database " + Quoted(target) + " was not restored successfully.");
    FHooks.Lifecycle().OpenDatabase(target);
  } catch (...) {
    // A refused upgrade or a failed open leaves the target as it was: the connection lets go of
    // the restored files first.
    try {
      std::string connected = FContext.Catalogue.Database().Directory();
      while (connected.size() > 1 && connected.back() == '/') connected.pop_back();
      if (FContext.Catalogue.Database().Connected() && connected == folder)
        FContext.Catalogue.Database().SetConnected(false);
    } catch (...) {
    }
    place.Undo();
    throw;
  }
}

void TDatabaseMaintenance::ProcessMessages() {
  if (FUi.ProcessMessages) FUi.ProcessMessages();
}

}  // namespace tvdata
