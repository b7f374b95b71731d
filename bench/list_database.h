#pragma once
// What the list benchmarks share: the sample database with 10,000 more tenants and 10,000 more
// charges, opened by a data module on a silent shell and an idle scheduler, on an engine with the
// program's settings.

#include <functional>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "data/check_database.h"
#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/delayed_calls.h"
#include "data/schema/create_tables.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "platform/ini/ini_file.h"
#include "sampledata/sample_builder.h"

namespace tvbench {

inline constexpr int kRows = 10000;
inline constexpr int kScreenRows = 40;

// Nothing here asks the user anything.
class TSilentShell : public tvdata::TShellServices {
 public:
  void ShowProgress(const std::string&, double) override {}
  void SetNormalCursor(bool) override {}
  std::optional<tvdata::TScreenInfo> CurrentScreen() override { return std::nullopt; }
  void ShowMessage(tvdata::TMessageKind, const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
  int TaskDialog(const tvdata::TTaskDialogParams&) override { return tvdata::TaskDialogCancelled; }
  bool OpenFileDialog(const tvdata::TFileDialogParams&, std::string&) override { return false; }
  bool SaveFileDialog(const tvdata::TFileDialogParams&, std::string&) override { return false; }
  bool SelectFolder(const std::string&, std::string&) override { return false; }
  bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
  bool ShowRecordView(const std::string&, tvds::TDataSource&) override { return false; }
  bool EditMemo(const std::string&, std::string&) override { return false; }
  void ProcessMessages() override {}
  void Terminate() override {}
  bool EditTenant(int32_t, int32_t&) override { return false; }
  bool EditInspection(int32_t, int32_t, int32_t) override { return false; }
  bool EditPhotos(tvds::TDataSet&, bool) override { return false; }
  bool EditPropertyItems(tvdata::TPropertyItems, int32_t) override { return false; }
  void EditUnits() override {}
  void ShowOwners() override {}
  bool ExecuteOptions(const std::string&) override { return false; }
  void ShowTip(int, bool) override {}
  bool EditRentRates(int32_t) override { return false; }
  bool EditProRataExpenses() override { return false; }
  void SelectAmountPaid(int32_t, int32_t, tvdata::TAmountDue&, int64_t) override {}
  void ShowRecurringItems(int) override {}
  bool GetDatabasePassword(std::string&) override { return false; }
  bool AskNewDatabasePassword(std::string&) override { return false; }
  bool ShowNewDatabaseDialog(tvdata::TNewDatabaseDialog&) override { return false; }
  std::optional<tvdata::TDatePeriod> BankAccountsPeriod() override { return std::nullopt; }
};

class TIdleScheduler : public tvdata::TScheduler {
  class TIdleTimer : public tvdata::TTimer {
   public:
    void Start(int64_t interval) override { FInterval = interval; }
    void Stop() override {}
    bool Active() const override { return false; }
    int64_t Interval() const override { return FInterval; }

   private:
    int64_t FInterval = 0;
  };

 public:
  uint32_t TickCount() override { return 0; }
  std::unique_ptr<tvdata::TTimer> CreateTimer(std::function<void()>) override {
    return std::make_unique<TIdleTimer>();
  }
};

// The sample database in a temporary folder, opened by a data module on a silent shell and an idle
// scheduler; a benchmark's database adds its rows with Fill.
class TSampleBenchDatabase {
 public:
  explicit TSampleBenchDatabase(const std::string& folder)
      : FFolder(folder),
        FIni(FFolder.Path() + "/tenvora.ini"),
        FSettings(FIni, tvdata::SystemClock()),
        FTimer(FScheduler) {
    // The engine runs as the program runs it: its caches and result-memory budget.
    tvdata::ApplyEngineSettings(FLayer.Engine());
    tvdata::SetShellServices(&FShell);
    dezivadb::DefaultSession()->SetPrivateDir(FFolder.Path());
    tvsample::CreateSampleTables(FFolder.Path());
    tvschema::CreateLookupTables(FFolder.Path());
    tvdata::TdmodCheckDatabase::UpgradeStructure(FFolder.Path(), 49, 49);
    Module = std::make_unique<tvdata::TDataModuleData>(tvdata::TDataModuleServices{
        FSettings, tvdata::SystemClock(), FTimer, FShell, *dezivadb::DefaultSession()});
    Module->DbPrimary().SetDirectory(FFolder.Path());
    Module->DbPrimary().Open();
  }

  tvdata::TUserSettings& Settings() { return FSettings; }

 protected:
  // Runs `sql` `rows` times in one transaction, `bind` setting the parameters of row i.
  void Fill(int rows, const std::string& sql, const std::function<void(dezivadb::TDEZIVAQuery&, int)>& bind) {
    dezivadb::TDEZIVAQuery insert;
    insert.SetDatabaseName(Module->DbPrimary().DatabaseName());
    insert.SetSQL(sql);
    Module->DbPrimary().StartTransaction();
    for (int i = 0; i < rows; ++i) {
      bind(insert, i);
      insert.ExecSQL();
    }
    Module->DbPrimary().Commit();
  }

 private:
  TSilentShell FShell;
  dezivadb::TComponentLayer FLayer;
  TTempFolder FFolder;
  tvini::TIniFile FIni;
  tvdata::TUserSettings FSettings;
  TIdleScheduler FScheduler;
  tvdata::TqrwSharedTimer FTimer;

 public:
  // Last, so it goes before the engine layer and the folder it uses.
  std::unique_ptr<tvdata::TDataModuleData> Module;
};

// The sample database with 10,000 more tenants and 10,000 more charges.
class TListDatabase : public TSampleBenchDatabase {
 public:
  TListDatabase() : TSampleBenchDatabase("tv_bench_list") {
    const auto byId = [](dezivadb::TDEZIVAQuery& insert, int i) {
      insert.ParamByName("Id")->SetAsInteger(i);
    };
    Fill(kRows,
         "insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, TenancyStart, "
         "CurrentRent, RentPeriod) values (:Id + 100, 1, 'Tenant ' + Cast(:Id as char(6)), 'U', false, "
         "true, '2024-01-01', 500, -1)",
         byId);
    Fill(kRows,
         "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
         "Reference, Category) values (false, false, 1, :Id + 100, 500, '2024-01-01', '2024-01-01', "
         "'Rent Due', 'Rent')",
         byId);
    for (const char* lookup :
         {"sqlIncomeTenantList_", "sqlPropertyList_", "sqlTenantList_", "sqlTenantIdIncomeSummary_",
          "sqlRentReviews_", "sqlPropertyIncome_", "sqlPropertyExpense_"})
      Module->QueryByName(lookup).Open();
  }
};

}  // namespace tvbench
