/*
 * Gives the lifecycle code a real connection and tables on the default session, while the heavier
 * operations only append their names to Seams for the test to check. Outcomes are steered by the
 * public flags: BackupCancels makes the backup throw, and RestoreResult is what the restore
 * answers.
 */
#include "tests/support/data/lifecycle_host.h"

#include "data/exceptions.h"
#include "data/settings_folders.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/session_component.h"

namespace tvtest {

TTestLifecycleHost::TTestLifecycleHost(tvdata::TShellServices& shell, const tvdata::TClock& clock,
                                       tvdata::TqrwSharedTimer& timer, std::string documents)
    : FShell(shell), FClock(clock), FTimer(timer), FDocuments(std::move(documents)) {
  Db.SetDatabaseName("Primary");
  for (const char* name : {"Property", "Tenant", "Income"}) AddTable(name);
}

TTestLifecycleHost::~TTestLifecycleHost() {
  // The tables go before the connection they name is closed, so none is still open on it.
  Tables.clear();
  Db.SetConnected(false);
}

dezivadb::TDEZIVATable& TTestLifecycleHost::Table(const std::string& name) {
  for (auto& table : Tables)
    if (table->TableName() == name) return *table;
  // A name that was not added is a mistake in the test and throws; the comparison is exact, case
  // included.
  throw std::logic_error("no table " + name);
}

dezivadb::TDEZIVATable& TTestLifecycleHost::AddTable(const std::string& name) {
  auto table = std::make_unique<dezivadb::TDEZIVATable>();
  table->SetDatabaseName("Primary");
  table->SetTableName(name);
  Tables.push_back(std::move(table));
  // The vector holds pointers, so this reference stays valid when later tables make it grow.
  return *Tables.back();
}

dezivadb::TDEZIVASession& TTestLifecycleHost::SessionPrimary() {
  return *dezivadb::DefaultSession();
}

dezivadb::TDEZIVAEngine& TTestLifecycleHost::Engine() {
  return dezivadb::RequireEngine();
}

std::vector<tvds::TDataSet*> TTestLifecycleHost::DataSets() {
  std::vector<tvds::TDataSet*> dataSets;
  for (auto& table : Tables) dataSets.push_back(table.get());
  return dataSets;
}

tvini::TIniFile& TTestLifecycleHost::Settings() {
  return tvdata::AppIniFile();
}

void TTestLifecycleHost::BackupDatabase(const std::string&) {
  // Recorded before the cancellation is thrown, so a cancelled backup still shows in Seams.
  Seams.push_back("BackupDatabase");
  if (BackupCancels) throw tvdata::EUserCanceledException();
}

bool TTestLifecycleHost::RestoreBackupAsNewDatabase() {
  Seams.push_back("RestoreBackupAsNewDatabase");
  return RestoreResult;
}

void TTestLifecycleHost::SetDatabasePassword(const std::string& markerPath, const std::string&) {
  // The marker path is part of the entry, the password is not: a path "m" gives
  // "SetDatabasePassword m".
  Seams.push_back("SetDatabasePassword " + markerPath);
}

}  // namespace tvtest
