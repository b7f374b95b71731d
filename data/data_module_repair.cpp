// TDataModuleData: the repair of the current database and its password protection
// (data/services/database_maintenance.h), with the questions and messages around them.

#include <algorithm>

#include "data/data_module.h"
#include "data/services/database_maintenance.h"
#include "data/shell_services.h"

namespace tvdata {

namespace {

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
  FMaintenance->WithConnectionClosed(body);
}

void TDataModuleData::ActionRepairDatabaseExecute() {
  FMaintenance->Repair();
  ShowInfo("Database successfully repaired");
  FServices.Shell.ShowProgress("Repair successful", 0);
}

void TDataModuleData::SetDatabasePassword(const std::string& markerPath, const std::string& password) {
  FMaintenance->SetDatabasePassword(markerPath, password);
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
