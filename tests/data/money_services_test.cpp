// The money services made over the catalogue alone, without the data module and its shell.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/change_notices.h"
#include "data/data_catalogue.h"
#include "data/services/allocation_ledger.h"
#include "data/services/rent_calculator.h"
#include "data/services/summaries.h"
#include "data/sql_runner.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvtest::Money;

class MoneyServicesTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    Catalogue = std::make_unique<tvdata::TDataCatalogue>(*dezivadb::DefaultSession(), User);
    Catalogue->Database().SetDirectory(Dir.Path());
    Catalogue->Database().Open();
    Sql = std::make_unique<tvdata::TSqlRunner>(Catalogue->Database(), Catalogue->sqlTemp());
    Context = std::make_unique<tvdata::TServiceContext>(
        tvdata::TServiceContext{*Catalogue, *Sql, Clock, User, Notices});
  }
  void TearDown() override { Catalogue->Database().SetConnected(false); }

  std::unique_ptr<tvdata::TDataCatalogue> Catalogue;
  std::unique_ptr<tvdata::TSqlRunner> Sql;
  tvdata::TChangeNotices Notices;
  std::unique_ptr<tvdata::TServiceContext> Context;
};

TEST_F(MoneyServicesTest, TheSummariesAreRebuiltAndReadWithoutTheDataModule) {
  Exec("delete from Summary");
  tvdata::TSummaryService summaries(*Context, {});
  summaries.UpdateSummaries(-1, -1, 15);
  const int tenant = QueryInt("select min(TenantId) from Income where TenantId > 0 and IsDeleted = false");
  const std::string mine = " from Income where IsDeleted = false and TenantId = " + std::to_string(tenant);
  EXPECT_EQ(
      Money(summaries.TenantOutstanding(tenant)),
      Money(Sql->QueryFloat("select coalesce(sum(AmountDue), 0) - coalesce(sum(AmountPaid), 0)" + mine)));
  EXPECT_EQ(summaries.TenantCount(), QueryInt("select count(*) from Tenant where IsDeleted = false"));

  // The property list's totals are the service's calculated fields.
  dezivadb::TDEZIVATable& properties = Catalogue->tblProperty_();
  properties.Open();
  ASSERT_FALSE(properties.IsEmpty());
  EXPECT_DOUBLE_EQ(
      properties.FieldByName("TotalAll").AsFloat(),
      properties.FieldByName("IncomeAll").AsFloat() - properties.FieldByName("ExpenseAll").AsFloat());
  for (const auto& [flags, text] : {std::pair{0, ""}, {15, "EY ET IY IT"}, {12, "IY IT"}, {3, "EY ET "}})
    EXPECT_EQ(tvdata::TSummaryService::SummaryFlagText(flags), text) << flags;
}

TEST_F(MoneyServicesTest, TheLedgerAllocatesOldestFirstAndRecountsWithoutTheDataModule) {
  Exec("delete from PartialPayments");
  Exec("delete from Income where TenantId = 5");
  for (const char* date : {"2026-03-01", "2026-04-01"})
    Exec(
        std::string("insert into Income (IsDeleted, Payment, AmountDue, PropertyId, TenantId, IncomeDate, ") +
        "ForPeriod, CategoryId, PartialPayment) values (false, false, 400, 3, 5, '" + date + "', '" + date +
        "', 6, 0)");
  const int april = QueryInt("select max(IncomeId) from Income");
  const int march = april - 1;
  tvdata::TAllocationLedger ledger(*Context);
  ledger.AllocatePayment(5, 900001, false, 600);
  EXPECT_EQ(ledger.ChargeOpenAmount(march), 0);
  EXPECT_EQ(ledger.ChargeOpenAmount(april), Money(200));
  ledger.AddAllocation(april, 900002, 0.005);  // a rounding remainder is no allocation
  EXPECT_EQ(RowCount("PartialPayments"), 2);

  Exec("update Income set PartialPayment = 77 where TenantId = 5");
  ledger.RecalculatePartialPayments();
  EXPECT_EQ(ledger.ChargeOpenAmount(april), Money(200));
  EXPECT_EQ(ledger.DeleteAllocations(900001), 2);
  EXPECT_EQ(ledger.ChargeOpenAmount(march), Money(400));
}

// A pass over the catalogue alone: without hooks its follow-ups are skipped, and its progress
// goes to the callbacks given.
TEST_F(MoneyServicesTest, TheRentPassRunsWithoutTheDataModule) {
  Exec("delete from Income where Reference = 'Rent Due'");
  Exec("update Tenant set NextRentDue = null");
  tvdata::TSummaryService summaries(*Context, {});
  tvdata::TAllocationLedger ledger(*Context);
  tvdata::TRentCalculator rents(*Context, summaries, ledger, {});
  std::vector<std::string> shown;
  bool normalCursor = false;
  rents.CalculateRents({[&](const std::string& text, double) { shown.push_back(text); },
                        [&](bool normal) { normalCursor = normal; }});
  EXPECT_TRUE(normalCursor);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Calculating rent: Complete");
  EXPECT_GT(RowCount("Income where Reference = 'Rent Due'"), 0);
  EXPECT_EQ(
      QueryInt("select count(*) from Tenant T inner join Income I on I.TenantId = T.TenantId where "
               "T.IsDeleted = false and I.IsDeleted = false and I.Reference = 'Rent Due' and I.IncomeDate "
               ">= T.NextRentDue"),
      0)
      << "every tenant's next due date lies after its last charge";
  EXPECT_GT(rents.RentRateCount(QueryInt("select min(TenantId) from Income where Reference = 'Rent Due'")),
            0);
}

}  // namespace
