// The rent calculation at scale: 1,000 active monthly tenants (and 100, to show how it grows), each on a
// property of its own, whose rent started ten years before the fake today (1 to 28 January 2017), from no
// charges until a pass adds none: about 120,000 rent charges, which the 50-iteration limit spreads over three
// passes (a fourth finds nothing). The database is built before each run and not timed, on an engine with the
// program's settings. Goal: under 2 s for all passes.
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "dbaccess/engine_component.h"
#include "platform/ini/ini_file.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/data/shell_stub.h"

namespace {

class TRentDatabase {
 public:
  explicit TRentDatabase(int tenants)
      : FTenants(tenants),
        FFolder("tv_bench_rents"),
        FIni(FFolder.Path() + "/tenvora.ini"),
        FSettings(FIni, FClock) {
    FClock.SetToday(2026, 12, 17);
    // The engine runs as the program runs it: its caches and result-memory budget.
    tvdata::ApplyEngineSettings(FLayer.Engine());
    tvdata::SetShellServices(&FShell);
    dezivadb::DefaultSession()->SetPrivateDir(FFolder.Path());
    tvschema::CreateMainTables(FFolder.Path());
    tvschema::CreateLookupTables(FFolder.Path());
    tvdata::TdmodCheckDatabase::UpgradeStructure(FFolder.Path(), 49, 49, FClock);
    tvdata::TdmodCheckDatabase::AddInitialRows(FFolder.Path(), FClock);
    Module = std::make_unique<tvdata::TDataModuleData>(
        tvdata::TDataModuleServices{FSettings, FClock, FTimer, FShell, *dezivadb::DefaultSession()});
    Module->DbPrimary().SetDirectory(FFolder.Path());
    Module->DbPrimary().Open();
    Fill(
        "insert into Property (PropertyId, PropertyName, IsDeleted) values (:Id, 'Property ' + Cast(:Id as "
        "char(6)), false)");
    Fill(
        "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, Active, TenancyStart, "
        "RentStartDate, "
        "CurrentRent, RentPeriod, AdvancePayments) values (:Id, :Id, 'Tenant ' + Cast(:Id as char(6)), "
        "false, true, "
        ":Start, :Start, 500, -1, 1)");
  }
  ~TRentDatabase() {
    Module.reset();
    tvdata::SetShellServices(nullptr);
  }

  int Charges() { return Module->QueryInteger("select count(*) from Income where Reference = 'Rent Due'"); }

 private:
  void Fill(const std::string& sql) {
    dezivadb::TDEZIVAQuery insert;
    insert.SetDatabaseName(Module->DbPrimary().DatabaseName());
    insert.SetSQL(sql);
    Module->DbPrimary().StartTransaction();
    for (int i = 1; i <= FTenants; ++i) {
      insert.ParamByName("Id")->SetAsInteger(i);
      if (dezivadb::TDEZIVAParam* start = insert.Params().FindParam("Start"))
        start->SetAsDate(tvds::EncodeDate(2017, 1, 1 + i % 28));
      insert.ExecSQL();
    }
    Module->DbPrimary().Commit();
  }

  int FTenants;
  tvtest::TScriptedShell FShell;  // the pass shows progress only
  dezivadb::TComponentLayer FLayer;
  tvbench::TTempFolder FFolder;
  tvtest::TFakeClock FClock;
  tvini::TIniFile FIni;
  tvdata::TUserSettings FSettings;
  tvtest::TManualScheduler FScheduler;
  tvdata::TqrwSharedTimer FTimer{FScheduler};

 public:
  // Last, so it goes before the engine layer and the folder it uses.
  std::unique_ptr<tvdata::TDataModuleData> Module;
};

void BM_CalculateRentsTenYearsBehind(benchmark::State& state) {
  int charges = 0, passes = 0;
  for (auto _ : state) {
    TRentDatabase database(static_cast<int>(state.range(0)));
    passes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int before = -1, now = 0; now != before; ++passes) {
      before = now;
      database.Module->CalculateRents();
      now = database.Charges();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    charges = database.Charges();
  }
  state.counters["charges"] = charges;
  state.counters["passes"] = passes;
}
BENCHMARK(BM_CalculateRentsTenYearsBehind)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(100)
    ->Arg(1000);

}  // namespace
