// The income screen over the sample database with 10,000 more income rows (charges and every
// fifth a payment) of 200 more tenants, interleaved by date, shown offscreen with "(All)" (so in
// grid mode): the refresh of the list after a change (the data module's RefreshDataSet of
// tblIncome_ keeping its position) until the visible rows are painted with their running
// balances, and a filter change from "(All)" to one tenant and back, each painted.
//
// The settings file is a temporary one (XDG_CONFIG_HOME is pointed at a temporary folder first).
#include <benchmark/benchmark.h>

#include <QPixmap>
#include <chrono>
#include <cstdlib>

#include "bench/list_database.h"
#include "bench/qt_bench_main.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/screens/income_screen.h"

namespace {

using tvwidgets::TGridTableView;

constexpr int kIncomeRows = 10000;
constexpr int kTenants = 200;

// The sample database with the generated rows, opened by a data module on a silent shell.
class TIncomeDatabase : public tvbench::TSampleBenchDatabase {
 public:
  TIncomeDatabase() : TSampleBenchDatabase("tv_bench_income") {
    Fill(kTenants,
         "insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, TenancyStart, "
         "CurrentRent, "
         "RentPeriod) values (:Id + 100, 1, 'Tenant ' + Cast(:Id as char(6)), 'U', false, true, "
         "'2024-01-01', 500, "
         "-1)",
         [](dezivadb::TDEZIVAQuery& insert, int i) { insert.ParamByName("Id")->SetAsInteger(i); });
    // By date the tenants follow each other; every fifth row is a payment.
    Fill(kIncomeRows,
         "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, AmountPaid, IncomeDate, "
         "ForPeriod, Reference, Category) values (false, :Payment, 1, :Tenant, :Due, :Paid, :Date, :Date, "
         "'Rent "
         "Due', 'Rent')",
         [](dezivadb::TDEZIVAQuery& insert, int i) {
           const bool payment = i % 5 == 4;
           insert.ParamByName("Payment")->SetAsBoolean(payment);
           insert.ParamByName("Tenant")->SetAsInteger(100 + i % kTenants);
           // A float first, so that the parameter has its type when it is cleared.
           insert.ParamByName("Due")->SetAsFloat(0);
           insert.ParamByName("Paid")->SetAsFloat(0);
           if (payment) {
             insert.ParamByName("Due")->Clear();
             insert.ParamByName("Paid")->SetAsFloat(450);
           } else {
             insert.ParamByName("Due")->SetAsFloat(500);
             insert.ParamByName("Paid")->Clear();
           }
           insert.ParamByName("Date")->SetAsDate(tvds::EncodeDate(2025, 1, 1) + i / 14);
         });
    Settings().SetShowPaymentsInIncome(false);
  }
};

struct TIncomeScreenFixture {
  TIncomeScreenFixture() : Screen({*Database.Module}) {
    // The whole range of the generated rows.
    tvdata::AppIniFile().WriteString("FormIncome", "DateFrom", "2024-1-1");
    tvdata::AppIniFile().WriteString("FormIncome", "DateUntil", "2027-1-1");
    Screen.resize(1200, 800);
    Screen.show();
    Screen.SetupScreen();
    Screen.ActivateScreen();
    Screen.FilterChanged();
    Paint();
  }
  ~TIncomeScreenFixture() { Screen.hide(); }

  void Paint() {
    const QPixmap shown = Screen.tvMaster->grab();
    benchmark::DoNotOptimize(shown.cacheKey());
  }
  void Choose(const std::string& filter) {
    tvds::TDataSet& list = *Database.Module->Query("sqlFilter_ForIncome_");
    if (!list.Locate("Filter", tvds::TVariant(filter), 0))
      throw std::runtime_error("no filter row " + filter);
    Screen.DBLookupFilter->SetText(list.FieldByName("DisplayName").AsString());
    Screen.DBLookupFilterCloseUp();
  }
  int VisibleRows() const { return Screen.tvMaster->RowCount(); }

  TIncomeDatabase Database;
  tvui::TFormIncome Screen;
};

TIncomeScreenFixture& Fixture() {
  static TIncomeScreenFixture* fixture = new TIncomeScreenFixture;
  return *fixture;
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A row's note changed behind the list, then the list refreshed and painted. The counters split
// the time: the dataset's refresh and the model's and view's rebuild, then the paint with the
// running balances.
void BM_IncomeRefreshAfterAChange(benchmark::State& state) {
  TIncomeScreenFixture& fixture = Fixture();
  tvds::TDataSet& income = fixture.Database.Module->TableByName("tblIncome_");
  const int32_t id = income.FieldByName("IncomeId").AsInteger();
  double refresh = 0, walk = 0, paint = 0;
  int k = 0;
  for (auto _ : state) {
    fixture.Database.Module->ExecSql("update Income set Notes = 'n" + std::to_string(++k) +
                                     "' where IncomeId = " + std::to_string(id));
    const auto start = std::chrono::steady_clock::now();
    tvdata::TDataModuleData::RefreshDataSet(income);
    const auto refreshed = std::chrono::steady_clock::now();
    // The running balance of the focused row (what the paint asks for first).
    TGridTableView& view = *fixture.Screen.tvMaster;
    benchmark::DoNotOptimize(
        view.RunningTotal(fixture.Screen.RunningBalanceTotal(), std::max(0, view.FocusedRow())));
    const auto walked = std::chrono::steady_clock::now();
    fixture.Paint();
    const auto painted = std::chrono::steady_clock::now();
    refresh += Ms(refreshed - start);
    walk += Ms(walked - refreshed);
    paint += Ms(painted - walked);
  }
  if (income.FieldByName("IncomeId").AsInteger() != id) state.SkipWithError("the position was lost");
  const double n = static_cast<double>(state.iterations());
  state.counters["refresh_ms"] = refresh / n;
  state.counters["balance_ms"] = walk / n;
  state.counters["paint_ms"] = paint / n;
  state.counters["rows_listed"] = fixture.VisibleRows();
  state.counters["grid_mode"] = fixture.Screen.tvMaster->GridMode();
}

// The dataset's share of the refresh: the same refresh after the same change with the view unbound
// (no model or view work), the view bound again afterwards. The change is not timed.
void BM_IncomeRefreshDataSetAlone(benchmark::State& state) {
  TIncomeScreenFixture& fixture = Fixture();
  tvds::TDataSet& income = fixture.Database.Module->TableByName("tblIncome_");
  const int32_t id = income.FieldByName("IncomeId").AsInteger();
  tvds::TDataSource* source = fixture.Screen.tvMaster->DataSource();
  fixture.Screen.tvMaster->SetDataSource(nullptr);
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.Database.Module->ExecSql("update Income set Notes = 'alone " + std::to_string(++k) +
                                     "' where IncomeId = " + std::to_string(id));
    state.ResumeTiming();
    tvdata::TDataModuleData::RefreshDataSet(income);
  }
  fixture.Screen.tvMaster->SetDataSource(source);
  fixture.Paint();
}

// "(All)" to one tenant and back: two filter changes, each painted.
void BM_IncomeFilterToOneTenantAndBack(benchmark::State& state) {
  TIncomeScreenFixture& fixture = Fixture();
  const std::string tenant = "(TenantId = 150)";
  double toTenant = 0, back = 0, paint = 0;
  auto timed = [&](const std::string& filter, double& change) {
    const auto start = std::chrono::steady_clock::now();
    fixture.Choose(filter);
    const auto chosen = std::chrono::steady_clock::now();
    fixture.Paint();
    const auto painted = std::chrono::steady_clock::now();
    change += Ms(chosen - start);
    paint += Ms(painted - chosen);
  };
  for (auto _ : state) {
    timed(tenant, toTenant);
    timed("", back);
  }
  const double n = static_cast<double>(state.iterations());
  // The filter's application (dataset, row count, model and view), then the paints of both.
  state.counters["to_tenant_ms"] = toTenant / n;
  state.counters["back_to_all_ms"] = back / n;
  state.counters["paints_ms"] = paint / n;
}

BENCHMARK(BM_IncomeRefreshAfterAChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomeRefreshDataSetAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomeFilterToOneTenantAndBack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The screen keeps its layouts and date range in the program's settings file: a temporary one.
  static tvbench::TTempFolder config("tv_bench_income_config");
  ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  return tvbench::RunQtBenchmarks(argc, argv);
}
