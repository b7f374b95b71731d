#pragma once
// A host of the database lifecycle for tests and benchmarks: the connection "Primary" on the
// default session with three closed tables on it (Property, Tenant, Income), and seams that only
// record that they ran.

#include <memory>
#include <string>
#include <vector>

#include "data/database_lifecycle.h"
#include "dbaccess/database_component.h"
#include "dbaccess/table.h"

namespace tvtest {

class TTestLifecycleHost : public tvdata::TDatabaseLifecycleHost {
 public:
  TTestLifecycleHost(tvdata::TShellServices& shell, const tvdata::TClock& clock,
                     tvdata::TqrwSharedTimer& timer, std::string documents);
  ~TTestLifecycleHost() override;

  dezivadb::TDEZIVATable& Table(const std::string& name);
  // Adds a table component on the connection (closed); DataSets lists it last.
  dezivadb::TDEZIVATable& AddTable(const std::string& name);

  dezivadb::TDEZIVADatabase Db;
  std::vector<std::unique_ptr<dezivadb::TDEZIVATable>> Tables;
  // The seams in the order they ran ("BackupDatabase", "CalculateRents", ...; "SetDatabasePassword
  // <marker>").
  std::vector<std::string> Seams;
  int DatabaseChanges = 0;
  bool RemovePasswordEnabled = false;
  bool BackupCancels = false;
  bool RestoreResult = false;
  std::string Title = "Tenvora";

  dezivadb::TDEZIVADatabase& DbPrimary() override { return Db; }
  dezivadb::TDEZIVASession& SessionPrimary() override;
  dezivadb::TDEZIVAEngine& Engine() override;
  std::vector<tvds::TDataSet*> DataSets() override;
  void DoDatabaseChange() override { ++DatabaseChanges; }
  void SetRemovePasswordEnabled(bool enabled) override { RemovePasswordEnabled = enabled; }
  tvini::TIniFile& Settings() override;
  tvdata::TShellServices& Shell() override { return FShell; }
  const tvdata::TClock& Clock() override { return FClock; }
  tvdata::TqrwSharedTimer& Timer() override { return FTimer; }
  std::string ApplicationTitle() override { return Title; }
  std::string DocumentsFolder() override { return FDocuments; }
  void BackupDatabase(const std::string& markerPath) override;
  bool RestoreBackupAsNewDatabase() override;
  void SetDatabasePassword(const std::string& markerPath, const std::string& password) override;
  void CalculateRents() override { Seams.push_back("CalculateRents"); }
  void UpdateAllSummaries() override { Seams.push_back("UpdateAllSummaries"); }
  void RecoverPartialPayments() override { Seams.push_back("RecoverPartialPayments"); }

 private:
  tvdata::TShellServices& FShell;
  const tvdata::TClock& FClock;
  tvdata::TqrwSharedTimer& FTimer;
  std::string FDocuments;
};

}  // namespace tvtest
