// The data layer's summary texts: the rows of Summary rebuilt from Income and Expense for
// tenants, for a property's income without a tenant, and for properties, the views over them, and
// the footer totals of the income screen (periods are timestamps). The financial year starts on
// 2024-01-01 here. The summary type, which the data layer writes into the insert texts in place of
// the commented 0, is written the same way here; every other value is a parameter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;

const char* const DeleteSummaries =
    "delete from Summary where ( (ParentId = :PropertyId1 and ParentType = 0) /* property*/ or (-1 = "
    ":PropertyId2 and ParentType = 0) /* all property*/ or (ParentId = :TenantId1 and ParentType = 1) /* "
    "tenant */ or (-1 = :TenantId2 and ParentType = 1) /* all tenants */ or (ParentId = -:PropertyId1 and "
    "ParentType = 1 and ParentId < 0) /* tenant property */ ) and (SummaryType in (:Type1, :Type2, :Type3, "
    ":Type4))";

std::string AddTenantIncome(int type) {
  return "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
         "select TenantId, 1, " +
         std::to_string(type) +
         " /* overwriten in TDataModuleData.UpdateSummaries */ , sum(Amountdue), sum(AmountPaid),  "
         "max(ForPeriod) from Income where ((TenantId = :ParentId1) or (-1 = :ParentId2)) and IncomeDate >= "
         ":DateFrom and Income.IsDeleted = false and (TenantId <> -1) group by TenantId";
}

std::string AddNonTenantIncome(int type) {
  return "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
         "select -PropertyId as ParentId, 1, " +
         std::to_string(type) +
         " /* overwritten in TDataModuleData.UpdateSummaries */ , sum(Amountdue), sum(AmountPaid),  "
         "max(ForPeriod) from Income where ((TenantId = :ParentId1) or (-1 = :ParentId2)) and IncomeDate >= "
         ":DateFrom and Income.IsDeleted = false and (TenantId = -1) group by ParentId";
}

const char* const AddPropertyIncome =
    "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) select "
    "COALESCE(PropertyId, -ParentId) as ParentNo, 0, SummaryType, sum(AmountExpected),sum(AmountActual), "
    "Max(PeriodFor) from Summary inner join Tenant on Summary.ParentId  = Tenant.TenantId where "
    "Summary.ParentType = 1 and (Tenant.IsDeleted = false or Tenant.TenantId is null) and (SummaryType in "
    "(:Type1, :Type2)) and (  (PropertyId = :PropertyId1) or (-1 = :PropertyId2 ) or ParentId = "
    "-:PropertyId1  ) group by ParentNo, SummaryType";

std::string AddPropertyExpense(int type) {
  return "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual) select "
         "PropertyId, 0, " +
         std::to_string(type) +
         " /* overwriten in TDataModuleData.UpdateSummaries */ , sum(ExpenseAmount), sum(ExpenseAmount) from "
         "Expense where ((PropertyId = :ParentId1) or (-1 = :ParentId2)) and ExpenseDate >= :DateFrom and "
         "Expense.IsDeleted = false group by PropertyId";
}

const char* const TenantIncomeSummary =
    "select ParentId as TenantId, AmountExpected as Due, AmountActual as Paid, PeriodFor as Period, "
    "coalesce(AmountExpected, 0) - coalesce(AmountActual ,0) as Outstanding from Summary where ParentType = "
    "1 /* tenant */ and SummaryType = 3 /* income total */ order by ParentId";

class DataLayerSummariesTest : public DataLayerTest {
 protected:
  // The delete's values for property p, tenant t and the kinds of the flags.
  static TNamedValues DeleteValues(int p, int t, int flags) {
    return {{"PropertyId1", Int(p)},
            {"PropertyId2", Int(p)},
            {"TenantId1", Int(t)},
            {"TenantId2", Int(t)},
            {"Type1", Int(flags & 4 ? 2 : -2)},
            {"Type2", Int(flags & 8 ? 3 : -2)},
            {"Type3", Int(flags & 1 ? 0 : -2)},
            {"Type4", Int(flags & 2 ? 1 : -2)}};
  }

  // The income of every tenant and property, all time (type 3, from day 0) and this year (2).
  void RebuildAllIncome() {
    EXPECT_EQ(Run(DeleteSummaries, DeleteValues(-1, -1, 12)), 0);
    const TNamedValues allTime = {
        {"ParentId1", Int(-1)}, {"ParentId2", Int(-1)}, {"DateFrom", DateValue("1899-12-30")}};
    const TNamedValues thisYear = {
        {"ParentId1", Int(-1)}, {"ParentId2", Int(-1)}, {"DateFrom", DateValue("2024-01-01")}};
    EXPECT_EQ(Run(AddTenantIncome(3), allTime), 2);
    EXPECT_EQ(Run(AddTenantIncome(2), thisYear), 2);
    EXPECT_EQ(Run(AddNonTenantIncome(3), allTime), 1);
    EXPECT_EQ(Run(AddNonTenantIncome(2), thisYear), 1);
    EXPECT_EQ(Run(AddPropertyIncome,
                  {{"Type1", Int(2)}, {"Type2", Int(3)}, {"PropertyId1", Int(-1)}, {"PropertyId2", Int(-1)}}),
              2);
  }
};

TEST_F(DataLayerSummariesTest, IncomeSummariesOfTenantsAndProperties) {
  RebuildAllIncome();
  // Ann Lee: charges 1000 + 1000 + 25, paid 1400; Bob Kay: 3 x 200, paid 400; Elm Court's own
  // interest of 50 sits under tenant -2 and stays out of the property's rows, which add up the
  // tenants only.
  EXPECT_EQ(Rows("select ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor from "
                 "Summary order by ParentType, ParentId, SummaryType"),
            (Strings{"1|0|2|2625|1800|2024-02-01 00:00", "1|0|3|2625|1800|2024-02-01 00:00",
                     "-2|1|2|NULL|50|2024-02-20 00:00", "-2|1|3|NULL|50|2024-02-20 00:00",
                     "1|1|2|2025|1400|2024-02-01 00:00", "1|1|3|2025|1400|2024-02-01 00:00",
                     "2|1|2|600|400|2024-01-29 00:00", "2|1|3|600|400|2024-01-29 00:00"}));
  EXPECT_EQ(Rows(TenantIncomeSummary),
            (Strings{"-2|NULL|50|2024-02-20 00:00|-50", "1|2025|1400|2024-02-01 00:00|625",
                     "2|600|400|2024-01-29 00:00|200"}));
  EXPECT_EQ(Rows("select ParentId as PropertyId, AmountActual as Income from Summary where ParentType = 0 /* "
                 "property */ and SummaryType = 2 /* income this year */ order by ParentId"),
            Strings{"1|1800"});
  // Rebuilding one property's income deletes its rows and those of its income without a tenant.
  // Tenant -2 stands for "no tenant" but also matches the rows of Elm Court's (property 2's) own
  // income, so rebuilding Harbour View's takes those too, and nothing rebuilds them.
  EXPECT_EQ(Run(DeleteSummaries, DeleteValues(1, -2, 12)), 4);
  EXPECT_EQ(Run(DeleteSummaries, DeleteValues(2, -2, 12)), 0);
  EXPECT_EQ(Run(DeleteSummaries, DeleteValues(-2, 2, 12)), 2);
  EXPECT_EQ(
      Rows(
          "select ParentId, ParentType, SummaryType from Summary order by ParentType, ParentId, SummaryType"),
      (Strings{"1|1|2", "1|1|3"}));
}

// This year's income leaves out the rows dated before the year.
TEST_F(DataLayerSummariesTest, TheYearStartsOnItsDate) {
  EXPECT_EQ(Run(AddTenantIncome(2),
                {{"ParentId1", Int(2)}, {"ParentId2", Int(2)}, {"DateFrom", DateValue("2024-01-23")}}),
            1);
  EXPECT_EQ(Rows("select ParentId, SummaryType, AmountExpected, AmountActual, PeriodFor from Summary"),
            Strings{"2|2|200|400|2024-01-29 00:00"});
}

TEST_F(DataLayerSummariesTest, ExpenseSummariesOfProperties) {
  EXPECT_EQ(Run(DeleteSummaries, DeleteValues(-1, -2, 3)), 0);
  EXPECT_EQ(Run(AddPropertyExpense(1),
                {{"ParentId1", Int(-1)}, {"ParentId2", Int(-1)}, {"DateFrom", DateValue("1899-12-30")}}),
            3);
  EXPECT_EQ(Run(AddPropertyExpense(0),
                {{"ParentId1", Int(-1)}, {"ParentId2", Int(-1)}, {"DateFrom", DateValue("2024-01-01")}}),
            2);
  EXPECT_EQ(Rows("select ParentId, SummaryType, AmountExpected, AmountActual, PeriodFor from Summary order "
                 "by SummaryType, ParentId"),
            (Strings{"1|0|720|720|NULL", "2|0|80|80|NULL", "1|1|720|720|NULL", "2|1|80|80|NULL",
                     "3|1|300|300|NULL"}));
  EXPECT_EQ(Rows("select ParentId as PropertyId, AmountActual as Expense from Summary where ParentType = 0 "
                 "/* property */ and SummaryType = 0 /* expense this year */ order by ParentId"),
            (Strings{"1|720", "2|80"}));
  // One property's expense rows only.
  EXPECT_EQ(Run(DeleteSummaries, DeleteValues(3, -2, 3)), 1);
  EXPECT_EQ(Run(AddPropertyExpense(1),
                {{"ParentId1", Int(3)}, {"ParentId2", Int(3)}, {"DateFrom", DateValue("1899-12-30")}}),
            1);
  EXPECT_EQ(Rows("select count(*) from Summary"), Strings{"5"});
}

TEST_F(DataLayerSummariesTest, CountsAndFooterTotals) {
  EXPECT_EQ(Rows("select count(*) from tenant where IsDeleted = false"), Strings{"5"});
  // Balances before 1 February: what was charged, paid and allocated to the charges.
  EXPECT_EQ(Rows("select TenantId, coalesce(sum(AmountDue),0) as Due, coalesce(sum(AmountPaid),0) as Paid, "
                 "sum(case when Payment then 0 else PartialPayment end) as PartialPaid from Income where "
                 "isDeleted = false and IncomeDate < :IncomeDate group by TenantId order by TenantId",
                 {{"IncomeDate", DateValue("2024-02-01")}}),
            (Strings{"1|1000|0|1000", "2|600|400|400"}));
  // January and February by tenant and property; income without a tenant has no tenant row.
  EXPECT_EQ(Rows("select TenantId, Tenant.PropertyId, coalesce(sum(AmountDue),0) as Due, "
                 "coalesce(sum(AmountPaid),0) as Paid, sum(case when Payment then 0 else PartialPayment end) "
                 "as PartialPaid from Income inner join Tenant on Income.TenantId = Tenant.TenantId where "
                 "Income.isDeleted = false and IncomeDate >= :FromDate and IncomeDate < :UntilDate group by "
                 "TenantId, PropertyId order by TenantId",
                 {{"FromDate", DateValue("2024-01-01")}, {"UntilDate", DateValue("2024-03-01")}}),
            (Strings{"1|1|2025|1400|1400", "2|1|600|400|400"}));
}

}  // namespace
}  // namespace tvtest
