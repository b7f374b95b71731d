// The data layer's part of a list refresh: RefreshDataSet of the income table and of the tenant
// list, each over 10,000 rows with their lookup and calculated fields, then the rows of a first
// screen (40) read as a grid reads them. The list's goal is under 100 ms at 10,000 rows to the
// first paint; the user interface measures the paint itself.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/list_database.h"
#include "data/data_module.h"

namespace {

using tvbench::kScreenRows;
using tvbench::TListDatabase;

// A first screen of rows, every field read as the grid shows it.
void ReadScreen(tvds::TDataSet& dataSet) {
  size_t bytes = 0;
  dataSet.First();
  for (int row = 0; row < kScreenRows && !dataSet.Eof(); ++row, dataSet.Next())
    for (tvds::TField* field : dataSet.Fields().List()) bytes += field->DisplayText().size();
  benchmark::DoNotOptimize(bytes);
}

// Each refresh follows a change of one row of the list (`change`, given a number that differs each
// time; not timed), so that there is something to read again. With argument 1 the lists the lookup
// fields read are refreshed too, as after a change of tenants or properties; with 0 only the list
// itself.
void RefreshList(benchmark::State& state, const char* name, const std::function<std::string(int)>& change,
                 std::vector<const char*> lookups) {
  TListDatabase database;
  tvds::TDataSet& list = *database.Module->DataSet(name);
  list.Open();
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    database.Module->ExecSql(change(++k % 7));
    state.ResumeTiming();
    if (state.range(0) == 1)
      for (const char* lookup : lookups)
        tvdata::TDataModuleData::RefreshDataSet(*database.Module->DataSet(lookup));
    tvdata::TDataModuleData::RefreshDataSet(list, true);
    ReadScreen(list);
  }
  state.counters["rows"] = list.RecordCount();
}

void BM_RefreshIncomeTable(benchmark::State& state) {
  RefreshList(state, "tblIncome_",
              [](int k) {
                return "update Income set AmountDue = " + std::to_string(500 + k) + " where TenantId = 5100";
              },
              {"sqlIncomeTenantList_", "sqlPropertyList_", "sqlTenantList_"});
}
void BM_RefreshTenantList(benchmark::State& state) {
  RefreshList(state, "sqlTenantList_",
              [](int k) {
                return "update Tenant set CurrentRent = " + std::to_string(500 + k) +
                       " where TenantId = 5100";
              },
              {"sqlPropertyList_", "sqlTenantIdIncomeSummary_", "sqlRentReviews_"});
}

BENCHMARK(BM_RefreshIncomeTable)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);
BENCHMARK(BM_RefreshTenantList)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

}  // namespace
