// The tenant screen over the sample database with 10,000 more tenants, each with its income
// total row: its list read again after a change (the data module's RefreshDataSet of
// sqlTenantList_, keeping the focused tenant) until the view has painted its visible rows (goal
// under 100 ms), and the parts apart: the refresh alone (dataset and model), a paint alone, and the
// dataset's refresh with no view; each refresh with a tenant changed before it (argument 1) or
// without (0).
#include <benchmark/benchmark.h>

#include <QPixmap>

#include "bench/list_database.h"
#include "bench/qt_bench_main.h"
#include "dbaccess/query.h"
#include "ui/screens/tenant_screen.h"

namespace {

struct TTenantScreen {
  TTenantScreen() {
    tvdata::TDataModuleData& data = *Database.Module;
    // The income total row of every generated tenant: the Owing and Due columns read them.
    Exec(
        "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
        "select TenantId, 1, 3, 500, 0, '2024-01-01' from Tenant where TenantId >= 100");
    data.QueryByName("sqlTenantIdIncomeSummary_").Close();
    Screen = std::make_unique<tvui::TFormTenant>(tvui::TGridScreenServices{data, nullptr, {}});
    Screen->resize(1280, 800);
    Screen->SetupScreen();
    Screen->ActivateScreen();
    Screen->show();
    // The focus in the middle of the list, where a refresh has to find it again.
    Screen->tvMaster->SetFocusedRow(Screen->tvMaster->RowCount() / 2);
    Paint();
  }
  ~TTenantScreen() { Screen.reset(); }

  void Exec(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Database.Module->DbPrimary().DatabaseName());
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // A change a user makes: one tenant's rent.
  void Change() {
    Exec("update Tenant set CurrentRent = " + std::to_string(500 + (++FChanges % 7)) +
         " where TenantId = 5100");
  }
  void Refresh() { tvdata::TDataModuleData::RefreshDataSet(Database.Module->QueryByName("sqlTenantList_")); }
  void Paint() {
    const QPixmap shown = Screen->tvMaster->grab();
    benchmark::DoNotOptimize(shown.cacheKey());
  }

  tvbench::TListDatabase Database;
  std::unique_ptr<tvui::TFormTenant> Screen;
  int FChanges = 0;
};

// Argument 1: a tenant changed before each refresh; 0: the same rows read again.
void BM_TenantRefreshToPaint(benchmark::State& state) {
  TTenantScreen fixture;
  const int focused = fixture.Screen->tvMaster->FocusedRow();
  for (auto _ : state) {
    if (state.range(0) == 1) fixture.Change();
    fixture.Refresh();
    fixture.Paint();
  }
  state.counters["rows"] = fixture.Screen->tvMaster->RowCount();
  state.counters["focus_kept"] = fixture.Screen->tvMaster->FocusedRow() == focused ? 1 : 0;
}

void BM_TenantRefreshOnly(benchmark::State& state) {
  TTenantScreen fixture;
  for (auto _ : state) {
    if (state.range(0) == 1) fixture.Change();
    fixture.Refresh();
  }
}

void BM_TenantPaintOnly(benchmark::State& state) {
  TTenantScreen fixture;
  for (auto _ : state) {
    // A repaint of the same rows, the view's colours and texts asked again.
    fixture.Screen->tvMaster->update();
    fixture.Paint();
  }
}

// The dataset alone: the tenant list read again with no view bound to it.
void BM_TenantListRefreshWithoutView(benchmark::State& state) {
  TTenantScreen fixture;
  fixture.Screen.reset();
  tvds::TDataSet& list = fixture.Database.Module->QueryByName("sqlTenantList_");
  for (auto _ : state) {
    if (state.range(0) == 1) fixture.Change();
    tvdata::TDataModuleData::RefreshDataSet(list);
  }
}

BENCHMARK(BM_TenantRefreshToPaint)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0);
BENCHMARK(BM_TenantRefreshOnly)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0);
BENCHMARK(BM_TenantPaintOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenantListRefreshWithoutView)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
  return tvbench::RunQtBenchmarks(argc, argv);
}
