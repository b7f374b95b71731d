// The money services made over the catalogue alone, without the data module and its shell.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/change_notices.h"
#include "data/data_catalogue.h"
#include "data/services/allocation_ledger.h"
#include "data/services/fee_rules.h"
#include "data/services/rent_calculator.h"
#include "data/services/summaries.h"
#include "data/sql_runner.h"
#include "tests/data/bare_services_fixture.h"

namespace {

using tvtest::Money;

// Each test starts from the sample database, opened without a data module, and disconnects the
// catalogue at the end. Tests may therefore delete and rewrite rows, as they do before setting up
// their own figures.
class MoneyServicesTest : public tvtest::TBareServicesTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    OpenBare();
  }
  void TearDown() override { Catalogue->Database().SetConnected(false); }
};

TEST_F(MoneyServicesTest, TheSummariesAreRebuiltAndReadWithoutTheDataModule) {
  // With the stored summaries gone, the figures checked below can only come from the rebuild.
  Exec("delete from Summary");
  tvdata::TSummaryService summaries(*Context, {});
  summaries.UpdateSummaries(-1, -1, 15);
  const int tenant = QueryInt("select min(TenantId) from Income where TenantId > 0 and IsDeleted = false");
  const std::string mine = " from Income where IsDeleted = false and TenantId = " + std::to_string(tenant);
  // The expected figure is summed straight from the tenant's undeleted income rows. The coalesce
  // calls turn a sum over nothing but nulls into 0, so the subtraction still gives a number.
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
  // The allocation table is emptied so that the row count further down covers only what this test
  // allocates.
  Exec("delete from PartialPayments");
  Exec("delete from Income where TenantId = 5");
  for (const char* date : {"2026-03-01", "2026-04-01"})
    Exec(
        std::string("insert into Income (IsDeleted, Payment, AmountDue, PropertyId, TenantId, IncomeDate, ") +
        "ForPeriod, CategoryId, PartialPayment) values (false, false, 400, 3, 5, '" + date + "', '" + date +
        "', 6, 0)");
  const int april = QueryInt("select max(IncomeId) from Income");
  // The two charges are inserted one directly after the other, March first, so their ids are
  // consecutive.
  const int march = april - 1;
  tvdata::TAllocationLedger ledger(*Context);
  // 600 against two charges of 400: March takes 400 and is closed, April takes the remaining 200
  // and keeps 200 open.
  ledger.AllocatePayment(5, 900001, false, 600);
  EXPECT_EQ(ledger.ChargeOpenAmount(march), 0);
  EXPECT_EQ(ledger.ChargeOpenAmount(april), Money(200));
  ledger.AddAllocation(april, 900002, 0.005);  // a rounding remainder is no allocation
  // One row for March and one for April; the 0.005 offered to April added none and left its open
  // amount alone.
  EXPECT_EQ(RowCount("PartialPayments"), 2);

  // Puts a wrong running total on both charges. The recalculation has to restore it from the
  // allocation rows, which brings April back to 400 - 200 = 200 open.
  Exec("update Income set PartialPayment = 77 where TenantId = 5");
  ledger.RecalculatePartialPayments();
  EXPECT_EQ(ledger.ChargeOpenAmount(april), Money(200));
  // The payment had been split over two charges, so two rows go. March is fully open again at
  // once, without another recalculation.
  EXPECT_EQ(ledger.DeleteAllocations(900001), 2);
  EXPECT_EQ(ledger.ChargeOpenAmount(march), Money(400));
}

// A pass over the catalogue alone: without hooks its follow-ups are skipped, and its progress
// goes to the callbacks given.
TEST_F(MoneyServicesTest, TheRentPassRunsWithoutTheDataModule) {
  // Removes the rent charges and the due dates, so the charges counted afterwards come from this
  // pass.
  Exec("delete from Income where Reference = 'Rent Due'");
  Exec("update Tenant set NextRentDue = null");
  tvdata::TSummaryService summaries(*Context, {});
  tvdata::TAllocationLedger ledger(*Context);
  tvdata::TRentCalculator rents(*Context, summaries, ledger, {});
  std::vector<std::string> shown;
  // Starts as false, so the check after the pass holds only if the cursor callback was called and
  // its last call asked for the normal cursor.
  bool normalCursor = false;
  rents.CalculateRents({[&](const std::string& text, double) { shown.push_back(text); },
                        [&](bool normal) { normalCursor = normal; }});
  EXPECT_TRUE(normalCursor);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Calculating rent: Complete");
  EXPECT_GT(RowCount("Income where Reference = 'Rent Due'"), 0);
  // Counts the live rent charges dated on or after their tenant's next due date; a single one
  // would mean that a later pass could charge the same date again.
  EXPECT_EQ(
      QueryInt("select count(*) from Tenant T inner join Income I on I.TenantId = T.TenantId where "
               "T.IsDeleted = false and I.IsDeleted = false and I.Reference = 'Rent Due' and I.IncomeDate "
               ">= T.NextRentDue"),
      0)
      << "every tenant's next due date lies after its last charge";
  EXPECT_GT(rents.RentRateCount(QueryInt("select min(TenantId) from Income where Reference = 'Rent Due'")),
            0);
}

TEST_F(MoneyServicesTest, TheFeeRulesWorkWithoutTheDataModule) {
  using TRules = tvdata::TFeeRules;
  struct TTier {
    int Code, DaysLate, FirstDay;
    double Amount, Base, Fee;
  };
  // Code 1 is a flat 25 once the first day is reached: 5 days late pays, 2 does not. Code 2
  // charges 10 for each day from day 3 to day 5, so 30. Code 10001 takes 5 percent of 400 once,
  // giving 20. Code 10002 takes 1 percent of 333.33 for each of 2 days, giving 6.6666 unrounded.
  // Code 3 gives no fee.
  for (const TTier& t : std::vector<TTier>{{1, 5, 3, 25, 0, 25},
                                           {1, 2, 3, 25, 0, 0},
                                           {2, 5, 3, 10, 0, 30},
                                           {10001, 5, 1, 5, 400, 20},
                                           {10002, 2, 1, 1, 333.33, 6.6666},
                                           {3, 9, 1, 10, 0, 0}})
    EXPECT_DOUBLE_EQ(TRules::LateFeeAmount(t.Code, t.DaysLate, t.FirstDay, t.Amount, t.Base), t.Fee)
        << t.Code;

  std::vector<tvdata::TChangeNotices::TTables> told;
  Notices.SetSink([&](const tvdata::TChangeNotices::TTables& tables) { told.push_back(tables); });
  tvdata::TAllocationLedger ledger(*Context);
  // The hook stands in for the category lookup; its 9 must turn up as the CategoryId of the fee
  // row.
  TRules fees(*Context, ledger, {.IncomeCategoryCode = [](const std::string&) { return 9; }});
  Exec("delete from Income where TenantId = 5");
  Exec(
      "insert into Income (IsDeleted, Payment, AmountPaid, PropertyId, TenantId, IncomeDate, ForPeriod, "
      "CategoryId) values (false, true, 200, 3, 5, '2026-12-01', '2026-12-01', 6)");
  const int payment = QueryInt("select max(IncomeId) from Income");
  // The income rows' own defaults belong to the income flow above: the one the rows need here.
  Catalogue->SetNewRecordHandler(
      "tblIncome_NewRecord", [](tvds::TDataSet& row) { row.FieldByName("IsDeleted").SetAsBoolean(false); });
  Catalogue->tblIncome_().Open();
  // An id without an income row is answered with false, not with an exception.
  EXPECT_FALSE(fees.StoreBouncedPayment(999999, 15, tvds::TVariant()));
  ASSERT_TRUE(fees.StoreBouncedPayment(payment, 15, tvds::TVariant(std::string("returned"))));
  // Exactly one notice, naming all three tables: the failed call before it announced nothing, and
  // the successful one does not report table by table.
  EXPECT_EQ(told, (std::vector<tvdata::TChangeNotices::TTables>{{"Income", "PartialPayments", "Summary"}}));
  const std::string row = " from Income where IncomeId = " + std::to_string(payment);
  EXPECT_EQ(QueryInt("select Status" + row), 1);
  EXPECT_EQ(QueryText("select Notes" + row), "returned");
  // The bounced 200 stays on its own row, marked with status 1, and a separate row of -200 cancels
  // it out.
  EXPECT_EQ(QueryInt("select count(*) from Income where TenantId = 5 and Status = 4 and AmountPaid = -200"),
            1);
  // The fee refers to the id that follows the payment's, not to the payment itself.
  EXPECT_EQ(QueryInt("select count(*) from Income where TenantId = 5 and Status = 2 and CategoryId = 9 and "
                     "AmountDue = 15 and LateFeeFor = " +
                     std::to_string(payment + 1)),
            1);
}

}  // namespace
