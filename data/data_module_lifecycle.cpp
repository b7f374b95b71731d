// TDataModuleData as the host of its database lifecycle: the lifecycle's questions answered from
// the module's own connection, datasets, settings file, shell, clock and timer. Its rent
// calculation is CalculateRents, its summaries UpdateSummaries(-1, -1, 15), its recovery of partial
// payments RecalculatePartialPayments, its database passwords the maintenance's
// SetDatabasePassword; backup and restore are BackupDatabase and RestoreBackupAsNewDatabase.

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/database_lifecycle.h"
#include "data/database_string.h"
#include "data/exceptions.h"
#include "data/services/database_maintenance.h"
#include "data/settings_folders.h"

namespace tvdata {

namespace {

class TModuleLifecycleHost : public TDatabaseLifecycleHost {
 public:
  explicit TModuleLifecycleHost(TDataModuleData& module) : FModule(module) {}

  dezivadb::TDEZIVADatabase& DbPrimary() override { return FModule.DbPrimary(); }
  dezivadb::TDEZIVASession& SessionPrimary() override { return FModule.SessionPrimary(); }
  dezivadb::TDEZIVAEngine& Engine() override { return FModule.Engine(); }
  std::vector<tvds::TDataSet*> DataSets() override {
    return {FModule.DataSets().begin(), FModule.DataSets().end()};
  }
  void DoDatabaseChange() override { FModule.DoDatabaseChange(); }
  void SetRemovePasswordEnabled(bool enabled) override {
    if (TDataAction* action = FModule.Action("ActionRemovePassword")) action->SetEnabled(enabled);
  }
  // The settings file the user settings live in.
  tvini::TIniFile& Settings() override { return AppIniFile(); }
  TShellServices& Shell() override { return FModule.Services().Shell; }
  const TClock& Clock() override { return FModule.Services().Clock; }
  TqrwSharedTimer& Timer() override { return FModule.Services().Timer; }
  std::string ApplicationTitle() override { return tvdata::ApplicationTitle; }
  std::string DocumentsFolder() override { return tvdata::DocumentsFolder(); }

  // A cancelled save dialog cancels the upgrade that asked for the backup.
  void BackupDatabase(const std::string& markerPath) override {
    if (!FModule.BackupDatabase(markerPath)) throw EUserCanceledException();
  }
  bool RestoreBackupAsNewDatabase() override { return FModule.RestoreBackupAsNewDatabase(); }
  void SetDatabasePassword(const std::string& markerPath, const std::string& password) override {
    FModule.Maintenance().SetDatabasePassword(markerPath, password);
  }
  void RecoverPartialPayments() override { FModule.RecalculatePartialPayments(); }

  void CalculateRents() override { FModule.CalculateRents(); }
  void UpdateAllSummaries() override { FModule.UpdateSummaries(-1, -1, 15); }

 private:
  TDataModuleData& FModule;
};

}  // namespace

TDatabaseLifecycle& TDataModuleData::Lifecycle() {
  if (!FParts->FLifecycle) {
    FParts->FLifecycleHost = std::make_unique<TModuleLifecycleHost>(*this);
    FParts->FLifecycle = std::make_unique<TDatabaseLifecycle>(*FParts->FLifecycleHost);
  }
  return *FParts->FLifecycle;
}

}  // namespace tvdata
