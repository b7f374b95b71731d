// The data layer's texts for income and expense rows, categories and rent, run on the fixture
// with the rows it expects. Values the data layer formats into its texts (ids, dates, rents,
// descriptions) are bound as parameters here.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;
using Counts = std::vector<int32_t>;

using DataLayerIncomeTest = DataLayerTest;

TEST_F(DataLayerIncomeTest, ListsAndLookups) {
  Check({
      // The tenant's income, latest first.
      {"select * from Income where IsDeleted = false and TenantId = :TenantId order by IncomeDate desc",
       {{"TenantId", Int(1)}},
       {"IncomeId", "IncomeDate", "Payment"},
       {"8|2024-02-10|False", "3|2024-02-03|True", "2|2024-02-01|False", "1|2024-01-01|False"}},
      // The category list with its "<New Category>" row, by description.
      {"select Type, Code, Description from TypeCodeDescription where Code > -1 and Type = :Type union all "
       "select 'xxxx', -1, '<New Category>' as Description from TypeCodeDescription where TcdId = 1 order By "
       "Description",
       {{"Type", Text("CTGY2")}},
       {},
       {"xxxx|-1|<New Category>", "CTGY2|2|Interest", "CTGY2|1|Late fees", "CTGY2|0|Other", "CTGY2|6|Rent"}},
      {"select Type, Code, Description from TypeCodeDescription where Code > -1 and Type = :Type union all "
       "select 'xxxx', -1, '<New Category>' as Description from TypeCodeDescription where TcdId = 1 order By "
       "Description",
       {{"Type", Text("CTGY3")}},
       {},
       {"xxxx|-1|<New Category>", "CTGY3|9|Insurance", "CTGY3|0|Other (Deductible)", "CTGY3|21|Repairs",
        "CTGY3|24|Utilities"}},
      // A code list leaves out the codes below 0.
      {"select Type, Code, Description from TypeCodeDescription where Code > -1 and Type = :Type order By "
       "Description",
       {{"Type", Text("RENTP")}},
       {},
       {"RENTP|2|2 weekly", "RENTP|1|Weekly"}},
      // A stored charge copied for another tenant.
      {"select * from Income where IncomeId = :IncomeId",
       {{"IncomeId", Int(8)}},
       {"IncomeId", "TenantId", "AmountDue", "LateFeeFor"},
       {"8|1|25|2"}},
      {"select count(*) from property where IsDeleted = false", {}, {}, {"3"}},
      // The property of a tenant; none for an unknown one (the caller then falls back).
      {"Select PropertyId from Tenant where TenantId = :TenantId", {{"TenantId", Int(3)}}, {}, {"2"}},
      {"Select PropertyId from Tenant where TenantId = :TenantId", {{"TenantId", Int(-2)}}, {}, {}},
      {"select count(*) from RentRate where TenantId = :TenantId", {{"TenantId", Int(1)}}, {}, {"2"}},
      {"select count(*) from RentRate where TenantId = :TenantId", {{"TenantId", Int(3)}}, {}, {"0"}},
  });
}

// A description is stored over the row of its code, or written anew when the code has none. The
// description goes in as a value, so a quote in it is only text.
TEST_F(DataLayerIncomeTest, CodeDescriptionsAreReplacedOrAdded) {
  const char* update =
      "update TypeCodeDescription set Description = :Description where Type = :Type and Code = :Code";
  const char* remove = "delete from TypeCodeDescription where Type = :Type and Code = :Code";
  const char* insert =
      "insert into TypeCodeDescription (Type, Code, Description) values(:Type, :Code, :Description)";
  EXPECT_EQ(Run(update, {{"Description", Text("Other income")}, {"Type", Text("CTGY2")}, {"Code", Int(0)}}),
            1);
  const TNamedValues added = {
      {"Description", Text("Bob's Garage' --")}, {"Type", Text("PAYEE")}, {"Code", Int(2)}};
  EXPECT_EQ(Run(update, added), 0);
  EXPECT_EQ(Run(remove, added), 0);
  EXPECT_EQ(Run(insert, added), 1);
  EXPECT_EQ(Rows("select TcdId, Code, Description from TypeCodeDescription where Type = 'PAYEE' or (Type = "
                 "'CTGY2' and Code = 0) order by TcdId"),
            (Strings{"67|0|Other income", "292|0|Plumbco", "293|1|City Water", "294|2|Bob's Garage' --"}));
  EXPECT_EQ(Rows("select count(*) from Income"), Strings{"10"});
}

// One pass of rent generation up to 2024-03-07, statement by statement, as the data layer runs
// them: Eve Park's first rent covers two periods, her next due date moves one month on, and the
// regular charges of Ann Lee and Bob Kay follow.
TEST_F(DataLayerIncomeTest, ARentPassChargesTheDueRents) {
  const TNamedValues due = {{"DueDate", DateValue("2024-03-07")}};
  EXPECT_EQ(Rows("select Max(IncomeId) from Income"), Strings{"10"});
  EXPECT_EQ(Run("update tenant set NextRentDue = RentStartDate where (NextRentDue is null) or (NextRentDue < "
                "RentStartDate)"),
            4);
  EXPECT_EQ(Rows("select TenantId, NextRentDue from Tenant order by TenantId"),
            (Strings{"0|NULL", "1|2024-03-01", "2|2024-02-05", "3|NULL", "4|2022-01-01", "5|2024-02-15"}));
  // The tenants without a rent rate get one from their terms (the deleted one too).
  EXPECT_EQ(Run("insert into RentRate (TenantId, Rent, FromDate, RentPeriod) select TenantId, CurrentRent, "
                "NextRentDue, RentPeriod from Tenant left outer join RentRate on Tenant.TenantId = "
                "RentRate.Tenantid where (RentRate.Tenantid is null) and (Tenant.TenantId > 0)  and "
                "(RentStartDate is not null)"),
            2);
  EXPECT_EQ(Rows("select RentRateId, TenantId, FromDate, Rent, RentPeriod from RentRate where RentRateId > 3 "
                 "order by RentRateId"),
            (Strings{"4|4|2022-01-01|500|-1", "5|5|2024-02-15|900|-1"}));
  // A tenant without a rent end date differs from its rates' latest (NULL <> a date is true in
  // the engine's expressions), so each gets its first one here.
  EXPECT_EQ(Rows("select TenantId, RentEndDate, Max(RentRate.UntilDate) as Until from Tenant inner join "
                 "RentRate on  RentRate.TenantId = Tenant.TenantId group by TenantId having (RentEndDate <> "
                 "max(RentRate.UntilDate));"),
            (Strings{"1|NULL|2025-03-31", "2|NULL|2024-06-30"}));
  for (const auto& [tenant, until] : {std::pair{1, "2025-03-31"}, std::pair{2, "2024-06-30"}})
    EXPECT_EQ(Run("Update Tenant set RentEndDate = :Until where TenantId = :TenantId",
                  {{"Until", DateValue(until)}, {"TenantId", Int(tenant)}}),
              1);
  // First charges: only Eve Park has no income yet.
  EXPECT_EQ(Run("insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
                "Payment, Reference, Category) select false, PropertyId, TenantId, if( AdvancePayments > 0, "
                "AdvancePayments, 1) * CurrentRent, RentStartDate, RentStartDate, false, 'Rent Due', 'Rent' "
                "from tenant left outer join Income on Tenant.TenantId = Income.TenantId where "
                "Income.TenantId is null and RentStartDate <= :DueDate and Tenant.Active",
                due),
            1);
  EXPECT_EQ(Run("update Tenant set NextRentDue = RentStartDate where NextRentDue is null  and not IsDeleted"),
            2);
  // The tenants whose next due date is already charged.
  EXPECT_EQ(Rows("select Tenant.TenantId, NextRentDue, Max(IncomeDate) as LastDue, TenancyEnd, "
                 "Tenant.RentPeriod, Tenant.PropertyId from Tenant inner join Income on Income.TenantId = "
                 "Tenant.TenantId where Payment = false and Tenant.IsDeleted = false and Income.IsDeleted = "
                 "false and Reference = 'Rent Due' group by Tenant.TenantId, NextRentDue, TenancyEnd, "
                 "Tenant.RentPeriod having (NextRentDue  is null or NextRentDue <= Max(IncomeDate))"),
            Strings{"5|2024-02-15|2024-02-15|NULL|-1|2"});
  const TNamedValues eve = {{"TenantId", Int(5)}, {"Date", DateValue("2024-02-15")}};
  EXPECT_EQ(
      Rows("select max(FromDate) from RentRate where (TenantId = :TenantId) and (FromDate <= :Date)", eve),
      Strings{"2024-02-15"});
  EXPECT_EQ(
      Rows("select FromDate from RentRate where (TenantId = :TenantId) and (FromDate > :Date) and (FromDate "
           "< :Next)",
           {{"TenantId", Int(5)}, {"Date", DateValue("2024-02-15")}, {"Next", DateValue("2024-03-15")}}),
      Strings{});
  EXPECT_EQ(Run("update tenant set NextRentDue =  :DueDate where tenantId = :TenantId",
                {{"DueDate", DateValue("2024-03-15")}, {"TenantId", Int(5)}}),
            1);
  // The rates in force: Ann Lee's April rate lies after her next due date, so January's stays;
  // the end dates are already those of the rates.
  EXPECT_EQ(RunEach("update Tenant set TempRentDate = (FromDate) from Tenant inner join RentRate on  "
                    "RentRate.TenantId = Tenant.TenantId where TempRentDate is null or ( (FromDate <= "
                    "NextRentDue) and (FromDate > TempRentDate) ); update Tenant set currentRent = Rent, "
                    "RentPeriod =  RentRate.RentPeriod from Tenant inner join RentRate on  RentRate.TenantId "
                    "= Tenant.TenantId and RentRate.FromDate = Tenant.TempRentDate where currentRent <> Rent "
                    "; update Tenant set RentEndDate = RentRate.UntilDate from Tenant inner join RentRate on "
                    " RentRate.TenantId = Tenant.TenantId where ((RentEndDate is null and RentRate.UntilDate "
                    "is not null ) or (RentEndDate <> RentRate.UntilDate)) and RentRate.UntilDate in (select "
                    "max(UntilDate) from RentRate rate where Rate.TenantId = TenantId);"),
            (Counts{4, 0, 0}));
  EXPECT_EQ(Rows("select TenantId, TempRentDate, CurrentRent, RentEndDate from Tenant order by TenantId"),
            (Strings{"0|NULL|0|NULL", "1|2024-01-01|1000|2025-03-31", "2|2024-01-15|200|2024-06-30",
                     "3|NULL|800|NULL", "4|2022-01-01|500|NULL", "5|2024-02-15|900|NULL"}));
  // The regular charges due by the date.
  EXPECT_EQ(Run("insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
                "Payment, Reference, Category) select false, PropertyId, TenantId, CurrentRent, NextRentDue, "
                "NextRentDue, false, 'Rent Due', 'Rent' from tenant where (NextRentDue <= :DueDate) and "
                "(IsDeleted = false) and Tenant.Active",
                due),
            2);
  EXPECT_EQ(Rows("select IncomeId, TenantId, PropertyId, AmountDue, IncomeDate, ForPeriod from Income where "
                 "IncomeId > 10 order by IncomeId"),
            (Strings{"11|5|2|1800|2024-02-15|2024-02-15", "12|1|1|1000|2024-03-01|2024-03-01",
                     "13|2|1|200|2024-02-05|2024-02-05"}));
  // The category codes: the first statement's unqualified Description is the income row's own memo
  // (the first table that has the name), which is NULL, so it sets nothing and the second gives the
  // new charges code 0; written with TypeCodeDescription.Description it finds "Rent" (6).
  EXPECT_EQ(
      RunEach(
          "update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' and "
          "Description = Category and CategoryId is null; update Income set CategoryId = 0 where CategoryId "
          "is null; update RentRate set RentReview = FromDate + 366 where RentReview is null;"),
      (Counts{0, 3, 4}));
  EXPECT_EQ(Rows("select IncomeId, CategoryId from Income where IncomeId > 10 order by IncomeId"),
            (Strings{"11|0", "12|0", "13|0"}));
  EXPECT_EQ(Run("update Income set CategoryId = null where IncomeId > 10"), 3);
  EXPECT_EQ(Run("update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' "
                "and TypeCodeDescription.Description = Category and CategoryId is null"),
            3);
  EXPECT_EQ(Rows("select IncomeId, CategoryId from Income where IncomeId > 10 order by IncomeId"),
            (Strings{"11|6", "12|6", "13|6"}));
  EXPECT_EQ(Rows("select RentRateId, RentReview from RentRate order by RentRateId"),
            (Strings{"1|2025-01-01", "2|2025-04-02", "3|2025-01-15", "4|2023-01-02", "5|2025-02-15"}));
}

// A rent-rate insert whose tenant has no date to start from fails on the required FromDate; the
// data layer ignores the error, and nothing of the statement is kept.
TEST_F(DataLayerIncomeTest, AMissingRateWithoutAStartDateFailsWhole) {
  EXPECT_THROW(Run("insert into RentRate (TenantId, Rent, FromDate, RentPeriod) select TenantId, "
                   "CurrentRent, NextRentDue, RentPeriod from Tenant left outer join RentRate on "
                   "Tenant.TenantId = RentRate.Tenantid where (RentRate.Tenantid is null) and "
                   "(Tenant.TenantId > 0)  and (RentStartDate is not null)"),
               deziva::EDEZIVAEngineError);
  EXPECT_EQ(Rows("select count(*) from RentRate"), Strings{"3"});
}

// A later rate takes over once the next due date reaches it.
TEST_F(DataLayerIncomeTest, ARateInForceAtTheDueDateSetsTheRent) {
  Run("update Tenant set TempRentDate = '2024-01-01' where TenantId = 1");
  Run("update Tenant set NextRentDue = '2024-04-01' where TenantId = 1");
  EXPECT_EQ(
      RunEach("update Tenant set TempRentDate = (FromDate) from Tenant inner join RentRate on  "
              "RentRate.TenantId = Tenant.TenantId where TempRentDate is null or ( (FromDate <= NextRentDue) "
              "and (FromDate > TempRentDate) ); update Tenant set currentRent = Rent, RentPeriod =  "
              "RentRate.RentPeriod from Tenant inner join RentRate on  RentRate.TenantId = Tenant.TenantId "
              "and RentRate.FromDate = Tenant.TempRentDate where currentRent <> Rent ;"),
      (Counts{2, 1}));
  EXPECT_EQ(Rows("select TenantId, TempRentDate, CurrentRent from Tenant where TenantId in (1, 2) order by "
                 "TenantId"),
            (Strings{"1|2024-04-01|1100", "2|2024-01-15|200"}));
}

// Rent end dates follow the latest end date of a tenant's rates. The rent pass's own end date
// statement does not do that for every tenant: its sub-select compares the rate's tenant with
// itself (sub-selects do not see the outer row), so it only finds the latest end date of all
// rates, and Bob Kay's differing end date stays.
TEST_F(DataLayerIncomeTest, RentEndDatesFollowTheRates) {
  Run("update Tenant set RentEndDate = '2024-05-31' where TenantId = 2");
  EXPECT_EQ(Run("update Tenant set RentEndDate = RentRate.UntilDate from Tenant inner join RentRate on  "
                "RentRate.TenantId = Tenant.TenantId where ((RentEndDate is null and RentRate.UntilDate is "
                "not null ) or (RentEndDate <> RentRate.UntilDate)) and RentRate.UntilDate in (select "
                "max(UntilDate) from RentRate rate where Rate.TenantId = TenantId);"),
            1);
  EXPECT_EQ(Rows("select TenantId, RentEndDate from Tenant where TenantId in (1, 2) order by TenantId"),
            (Strings{"1|2025-03-31", "2|2024-05-31"}));
  EXPECT_EQ(Rows("select TenantId, RentEndDate, Max(RentRate.UntilDate) as Until from Tenant inner join "
                 "RentRate on  RentRate.TenantId = Tenant.TenantId group by TenantId having (RentEndDate <> "
                 "max(RentRate.UntilDate));"),
            Strings{"2|2024-05-31|2024-06-30"});
  EXPECT_EQ(Run("Update Tenant set RentEndDate = :Until where TenantId = :TenantId",
                {{"Until", DateValue("2024-06-30")}, {"TenantId", Int(2)}}),
            1);
  EXPECT_EQ(Rows("select RentEndDate from Tenant where TenantId = 2"), Strings{"2024-06-30"});
}

// Resetting Ann Lee's rent from 1 February: her generated charges from then on go, and her terms
// are those of the rate in force on that date.
TEST_F(DataLayerIncomeTest, RentIsResetFromADate) {
  const TNamedValues from = {{"TenantId", Int(1)}, {"Date", DateValue("2024-02-01")}};
  EXPECT_EQ(Run("delete from Income where tenantId = :TenantId and Payment = false and IncomeDate >= :Date "
                "and Reference = 'Rent Due' ",
                from),
            1);
  EXPECT_EQ(Rows("select max(fromdate) from rentrate where tenantId = :TenantId and FromDate <= :Date", from),
            Strings{"2024-01-01"});
  EXPECT_EQ(Rows("select rentperiod from rentrate where tenantId = :TenantId and FromDate = :FromDate",
                 {{"TenantId", Int(1)}, {"FromDate", DateValue("2024-01-01")}}),
            Strings{"-1"});
  EXPECT_EQ(Run("update tenant set NextRentDue = :Date, TempRentDate = :FromDate, CurrentRent = :Rent, "
                "RentPeriod = :Period where Tenantid = :TenantId",
                {{"Date", DateValue("2024-02-01")},
                 {"FromDate", DateValue("2024-01-01")},
                 {"Rent", Money(1000)},
                 {"Period", Int(-1)},
                 {"TenantId", Int(1)}}),
            1);
  EXPECT_EQ(Rows("select NextRentDue, TempRentDate, CurrentRent, RentPeriod from Tenant where TenantId = 1"),
            Strings{"2024-02-01|2024-01-01|1000|-1"});
  EXPECT_EQ(Rows("select IncomeId from Income where TenantId = 1 order by IncomeId"),
            (Strings{"1", "3", "8", "9"}));
}

// The pro-rata share of a property: its area against the group's, and the group's expenses.
TEST_F(DataLayerIncomeTest, ProRataGroupsSumTheirAreasAndExpenses) {
  Check({
      {"select P.PropertyId, P.ProRataId, P.Area, sum(PG.Area) as TotalArea from Property P inner join "
       "Property PG on P.ProRataId = PG.ProRataId where P.PropertyId = :PropertyId and (P.IsDeleted = false) "
       "and (P.PropertyId > 0) and (P.Area > 0) and (PG.IsDeleted = false) and (PG.PropertyId > 0) and "
       "(PG.Area > 0) group by P.PropertyId, P.ProRataId, P.Area",
       {{"PropertyId", Int(2)}},
       {},
       {"2|1|40|100"}},
      // Old Mill is deleted: it has no share.
      {"select P.PropertyId, P.ProRataId, P.Area, sum(PG.Area) as TotalArea from Property P inner join "
       "Property PG on P.ProRataId = PG.ProRataId where P.PropertyId = :PropertyId and (P.IsDeleted = false) "
       "and (P.PropertyId > 0) and (P.Area > 0) and (PG.IsDeleted = false) and (PG.PropertyId > 0) and "
       "(PG.Area > 0) group by P.PropertyId, P.ProRataId, P.Area",
       {{"PropertyId", Int(3)}},
       {},
       {}},
      {"select G.ProRataId, sum(E.Expected) as Expected, sum(E.Actual) as Actual, G.Name, G.Invoice from "
       "ProRataExpenses E inner join ProRataGroups G on E.ProRataId = G.ProRataId where ProRataId = "
       ":ProRataId group by G.ProRataId, G.Name",
       {{"ProRataId", Int(1)}},
       {},
       {"1|400|370|Default|Pro Rata"}},
      // The empty live view that a pro-rata charge is appended through.
      {"select * from Income where 1 = 2", {}, {}, {}},
  });
}

}  // namespace
}  // namespace tvtest
