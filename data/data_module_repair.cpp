// TDataModuleData: the repair of the current database and its password protection. Both work on
// the folder's files with the program's connection closed (the check module opens the tables
// exclusively in a session of its own) and reconnect with the datasets that were open.

#include <algorithm>

#include "data/check_database.h"
#include "data/data_module.h"
#include "data/database_marker.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/shell_services.h"

namespace tvdata {

namespace {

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

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

void TDataModuleData::WireRepairAndPassword() {
  Action("ActionRepairDatabase")->SetOnExecute([this](TDataAction&) { ActionRepairDatabaseExecute(); });
  Action("ActionPasswordProtect")->SetOnExecute([this](TDataAction&) { ActionPasswordProtectExecute(); });
  Action("ActionRemovePassword")->SetOnExecute([this](TDataAction&) { ActionRemovePasswordExecute(); });
  // Enabled by each connect, when the marker says the database is encrypted.
  Action("ActionRemovePassword")->SetEnabled(false);
}

void TDataModuleData::WithConnectionClosed(const std::function<void()>& body) {
  TDatabaseLifecycle& lifecycle = Lifecycle();
  dezivadb::TDEZIVADatabase& database = DbPrimary();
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
    if (!lifecycle.LastPassword().empty()) SessionPrimary().AddPassword(lifecycle.LastPassword());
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

void TDataModuleData::ActionRepairDatabaseExecute() {
  TShellServices& shell = FServices.Shell;
  const std::string folder = ExistingMarkerFolder(Lifecycle().CurrentDatabaseFile());
  shell.ShowProgress(RepairText, 0.001);
  WithConnectionClosed([&] { TdmodCheckDatabase::RepairTables(folder, FServices.Clock); });

  shell.ShowProgress(RepairText, 0.3);
  RecalculatePartialPayments();
  shell.ShowProgress(RepairText, 0.3);
  shell.ShowProgress(RepairText, 0.4);
  // Income from before 1980 is a typing error to look at, not to lose: it goes to the recycle
  // bin, where the user restores or deletes it.
  ExecSql("update Income set IsDeleted = true where IsDeleted = false and IncomeDate < '1980-1-1'");
  shell.ShowProgress(RepairText, 0.5);
  ExecSql("update Tenant set NextRentDue = RentStartDate where  not IsDeleted");
  shell.ShowProgress(RepairText, 0.6);
  // The charges of the dates passed over are there already, with their pro-rata charges.
  for (int pass = 0; pass < MaxRentDueDatePasses && AdvanceRentDueDates(false) > 0; ++pass) {
  }
  shell.ShowProgress(RepairText, 0.7);
  CascadePropertyDelete(-1);
  shell.ShowProgress(RepairText, 0.8);
  ExecSql("update event set recurrency = null where recurrency like '%HOUR%'");
  shell.ShowProgress(RepairText, 0.9);
  RecalculatePartialPayments();
  // The summaries last: the clean-ups above send rows to the recycle bin.
  UpdateSummaries(-1, -1, 15);
  shell.ShowProgress(RepairText, 1);
  ShowInfo("Database successfully repaired");
  shell.ShowProgress("Repair successful", 0);
}

void TDataModuleData::SetDatabasePassword(const std::string& markerPath, const std::string& password) {
  const std::string folder = ExistingMarkerFolder(markerPath);
  TDatabaseLifecycle& lifecycle = Lifecycle();
  WithConnectionClosed([&] {
    // The password the tables are under now opens them without asking again.
    TdmodCheckDatabase::ProtectTables(folder, password, {lifecycle.LastPassword()}, FServices.Clock);
    WriteDatabaseEncryption(LocalDatabasePath(markerPath), !password.empty());
    if (!password.empty()) lifecycle.SetLastPassword(password);
  });
  dezivadb::TDEZIVASession& session = SessionPrimary();
  if (!password.empty() && session.Active()) session.AddPassword(password);
}

void TDataModuleData::ActionPasswordProtectExecute() {
  // Asked twice: a typing error here would lock the user out of the data.
  std::string password;
  if (!FServices.Shell.AskNewDatabasePassword(password)) return;
  try {
    SetDatabasePassword(Lifecycle().CurrentDatabaseFile(), password);
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
}

void TDataModuleData::ActionRemovePasswordExecute() {
  if (!Confirm("Do you want to remove password protection from the current database?")) return;
  SetDatabasePassword(Lifecycle().CurrentDatabaseFile(), "");
}

}  // namespace tvdata
