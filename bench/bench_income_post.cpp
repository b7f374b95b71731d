// One income row posted at scale, with the views of the income screens open: the sample database
// with 10,000 more tenants on 500 more properties, each with two years of monthly charges and
// their payments (480,000 income rows) and its summaries built, on an engine with the program's
// settings. A payment posted through the income table runs what a user's post runs: the row's
// checks and parents, the summary update of its tenant and property, and the refresh of the
// income views. A payment stored without its dialog adds its allocation to the tenant's oldest open
// charge and the change notices' refresh. The summary update is also measured alone. Goal: under
// 50 ms for the post.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/list_database.h"
#include "data/clock.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"

namespace {

using tvds::TDateTime;

constexpr int kTenants = 10000;
constexpr int kProperties = 500;
constexpr int kMonths = 24;

// Tenant ids from 1000 on, twenty to a property from 1000 on.
int32_t TenantAt(int i) {
  return 1000 + i % kTenants;
}
int32_t PropertyOf(int32_t tenant) {
  return 1000 + (tenant - 1000) / 20;
}

class TPostDatabase : public tvbench::TSampleBenchDatabase {
 public:
  TPostDatabase() : TSampleBenchDatabase("tv_bench_post") {
    Fill(kProperties,
         "insert into Property (PropertyId, PropertyName, IsDeleted) values (:Id + 1000, 'Block ' + Cast(:Id "
         "as "
         "char(6)), false)",
         [](dezivadb::TDEZIVAQuery& insert, int i) { insert.ParamByName("Id")->SetAsInteger(i); });
    Fill(kTenants,
         "insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, TenancyStart, "
         "RentStartDate, CurrentRent, RentPeriod) values (:Id, :Property, 'Tenant ' + Cast(:Id as char(6)), "
         "'U', "
         "false, true, '2025-01-01', '2025-01-01', 500, -1)",
         [](dezivadb::TDEZIVAQuery& insert, int i) {
           insert.ParamByName("Id")->SetAsInteger(TenantAt(i));
           insert.ParamByName("Property")->SetAsInteger(PropertyOf(TenantAt(i)));
         });
    // Each month's charges, and their payments three days later, one statement each (the dates are
    // this program's own, written into the text: a select list takes no parameters).
    for (int m = 0; m < kMonths; ++m) {
      const TDateTime due = tvdata::IncMonth(tvds::EncodeDate(2025, 1, 1), m);
      const std::string charged = "'" + tvds::FormatDateTime("yyyy-mm-dd", due) + "'";
      const std::string paid = "'" + tvds::FormatDateTime("yyyy-mm-dd", due + 3) + "'";
      // Payment, amount field, date; the charges' reference.
      const std::string rows[][5] = {{"false", "AmountDue", charged, ", Reference", ", 'Rent Due'"},
                                     {"true", "AmountPaid", paid, "", ""}};
      for (const auto& [payment, amount, date, referenceField, reference] : rows)
        Fill(1,
             "insert into Income (IsDeleted, Payment, PropertyId, TenantId, " + amount + referenceField +
                 ", IncomeDate, ForPeriod, Category, CategoryId, BankAccountId, PartialPayment) select "
                 "false, " +
                 payment + ", PropertyId, TenantId, CurrentRent" + reference + ", " + date + ", " + charged +
                 ", 'Rent', 6, -1, 0 from Tenant where TenantId >= 1000",
             [](dezivadb::TDEZIVAQuery&, int) {});
    }
    Module->UpdateSummaries(-1, -1, 15);
    // The income screens' views and lookups, as the screen opens them.
    for (const char* name : {"sqlFilter_ForIncome_", "sqlIncomeTenantList_", "sqlPropertyList_",
                             "sqlTenantList_", "sqlTenantIdIncomeSummary_"})
      Module->QueryByName(name).Open();
    tvds::TDataSet& income = Module->TableByName("tblIncome_");
    income.Open();
    income.Last();
  }
};

TPostDatabase& Database() {
  static TPostDatabase* database = new TPostDatabase;
  return *database;
}

void BM_IncomePostWithSummaries(benchmark::State& state) {
  TPostDatabase& database = Database();
  tvds::TDataSet& income = database.Module->TableByName("tblIncome_");
  int k = 0;
  for (auto _ : state) {
    income.Insert();
    // Tenants in turn, spread over the properties.
    income.FieldByName("TenantId").SetAsInteger(TenantAt(++k * 37));
    income.FieldByName("IncomeDate").SetAsDateTime(tvds::EncodeDate(2026, 12, 10));
    income.FieldByName("ForPeriod").SetAsDateTime(tvds::EncodeDate(2026, 12, 1));
    income.FieldByName("AmountPaid").SetAsCurrency(500 * 10000);
    income.Post();
  }
  state.counters["income_rows"] = database.Module->QueryInteger("select count(*) from Income");
}

// A payment without its dialog: the post, the summaries, the allocation to the oldest open
// charge, one transaction, then the change notices.
void BM_PaymentPostWithSummaries(benchmark::State& state) {
  TPostDatabase& database = Database();
  int k = 0;
  for (auto _ : state) {
    const int32_t tenant = TenantAt(++k * 41);
    database.Module->PayIncome(PropertyOf(tenant), tenant, tvds::EncodeDate(2026, 12, 10), false, 500, -1,
                               tvds::EncodeDate(2026, 12, 1), "", 6);
  }
}

// The post's summary update alone: the tenant's and its property's summary rows built again.
void BM_IncomeSummaryUpdate(benchmark::State& state) {
  TPostDatabase& database = Database();
  int k = 0;
  for (auto _ : state) {
    const int32_t tenant = TenantAt(++k * 37);
    database.Module->UpdateSummaries(PropertyOf(tenant), tenant, 12);
  }
}

BENCHMARK(BM_IncomePostWithSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaymentPostWithSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomeSummaryUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
