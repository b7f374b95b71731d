// The data layer's texts that check, upgrade and repair a database: the version steps, the units
// made from the tenants, the reserved owner, the indexes made again, and the clean-up after a
// repair, run on the fixture with the rows they leave.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;
using Counts = std::vector<int32_t>;

// The reserved rows of a new database, and the rent periods added by later versions; a step run
// again fails on the unique keys and changes nothing (the upgrade ignores that failure).
TEST_F(DataLayerTest, VersionStepsAddTheirRows) {
  Run("delete from Property where PropertyId = 0");
  Run("delete from Tenant where TenantId = 0");
  const char* reserved =
      "INSERT INTO property FIELDS (PropertyId, PropertyName, Address, IsDeleted, CurrentTenantId) VALUES "
      "(0, '<Not "
      "Property Related>', Null, False, 0);INSERT INTO tenant Fields (TenantId, PropertyId, Unit, IsDeleted, "
      "TenantName, TenancyStart, CurrentRent, RentPeriod, AdvancePayments) VALUES (0 , 0 , '0' , False , "
      "'<Not "
      "Tenant Related>', '2000-01-01', 0 , 1, 1 );";
  EXPECT_EQ(RunEach(reserved), (Counts{1, 1}));
  EXPECT_EQ(
      Rows("select TenantId, PropertyId, Unit, TenantName, TenancyStart, AdvancePayments from Tenant where "
           "TenantId = 0"),
      Strings{"0|0|0|<Not Tenant Related>|2000-01-01|1"});
  EXPECT_THROW(RunEach(reserved), deziva::EDEZIVAEngineError);
  for (const char* values : {"VALUES ('RENTP', -12, 'Yearly')", "VALUES ('RENTP', 4, '4 weekly')"})
    EXPECT_EQ(Run(std::string("INSERT INTO typecodedescription (Type, Code, Description) ") + values), 1);
  EXPECT_THROW(
      Run("INSERT INTO typecodedescription (Type, Code, Description) VALUES ('RENTP', 4, '4 weekly')"),
      deziva::EDEZIVAEngineError);
  EXPECT_EQ(Rows("select TcdId, Code, Description from TypeCodeDescription where TcdId > 293 order by TcdId"),
            (Strings{"294|-12|Yearly", "295|4|4 weekly"}));
}

TEST_F(DataLayerTest, VersionStepsUpdateTheirRows) {
  EXPECT_EQ(Run("update Income set Category = 'Rent'"), 10);
  Run("update TypeCodeDescription set FurtherFloat = null where TcdId in (64, 78, 281)");
  EXPECT_EQ(Run("update TypeCodeDescription set FurtherFloat = 0 where Type in ('CTGY2', 'CTGY3') and "
                "FurtherFloat is "
                "null"),
            2);
  // Tenants whose tenancy has not ended are active; the rest are not.
  Run("update Tenant set Active = null where TenantId = 3");
  EXPECT_EQ(Run("update Tenant Set Active = True where TenancyEnd is null or TenancyEnd > :Date",
                {{"Date", DateValue("2024-03-07")}}),
            5);
  EXPECT_EQ(Run("update Tenant Set Active = False where Active is null"), 1);
  EXPECT_EQ(Rows("select TenantId, Active from Tenant order by TenantId"),
            (Strings{"0|True", "1|True", "2|True", "3|False", "4|True", "5|True"}));
}

// The default late fees for property 0, once only.
TEST_F(DataLayerTest, DefaultLateFeesAreAddedOnce) {
  const char* fees =
      "insert into LateFees select Code, 1, 25, 5, 1, 15, 15, 0, 5, 25 from TypecodeDescription left outer "
      "join "
      "LateFees on TypecodeDescription.code = LateFees.PropertyId where Code = 0 and LateFees.PropertyId is "
      "null "
      "group by Code";
  EXPECT_EQ(Run(fees), 0);
  Run("delete from LateFees where PropertyId = 0");
  EXPECT_EQ(Run(fees), 1);
  EXPECT_EQ(Rows("select * from LateFees where PropertyId = 0"), Strings{"0|1|25|5|1|15|15|0|5|25"});
}

// Category codes from the category names. The income statement's unqualified Description is the
// income row's own memo (the first table with the name), so it finds nothing and the next
// statement gives code 0; the expense statement names TypeCodeDescription.Description.
TEST_F(DataLayerTest, CategoryCodesFromTheirNames) {
  Run("update Income set CategoryId = null where IncomeId = 1");
  Run("update Expense set CategoryId = null where ExpenseId in (1, 3)");
  EXPECT_EQ(
      RunEach(
          "update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' and "
          "Description = Category and CategoryId is null; update Income set CategoryId = 0 where CategoryId "
          "is null; update Expense set CategoryId = Code from Expense, TypeCodeDescription where Type = "
          "'CTGY3' and TypeCodeDescription.Description = Category and CategoryId is null; update Expense set "
          "CategoryId = 0 where CategoryId is null;"),
      (Counts{0, 1, 1, 1}));
  EXPECT_EQ(Rows("select CategoryId from Income where IncomeId = 1"), Strings{"0"});
  EXPECT_EQ(Rows("select ExpenseId, CategoryId from Expense where ExpenseId in (1, 3) order by ExpenseId"),
            (Strings{"1|21", "3|0"}));
}

// A new Units table is filled from the tenants' units (one per property and unit) and gets a "-"
// unit for every property without one; the tenants then point at their units.
TEST_F(DataLayerTest, UnitsAreMadeFromTheTenants) {
  Run("delete from Units");
  Run("update Tenant set UnitId = null");
  Run("INSERT INTO Property (PropertyId, PropertyName, IsDeleted) VALUES (4, 'Mill Lane', FALSE)");
  EXPECT_EQ(
      RunEach(
          "insert into Units Fields(PropertyId, Name, Description, Rent, RentPeriod) select PropertyId, "
          "coalesce(Unit, '-') as UnitName, coalesce(Unit, '-') as Description, CurrentRent, RentPeriod from "
          "Tenant group by PropertyId, UnitName; insert into Units Fields(PropertyId, Name, Description) "
          "select PropertyId, '-' as name, '-' as Description from Property left outer join Units on "
          "Property.propertyId = Units.PropertyId where UnitId is null; update Tenant set Tenant.UnitId = "
          "Units.UnitId from Tenant inner join Units on Tenant.PropertyId = Units.PropertyId and "
          "coalesce(Tenant.Unit, '-') = Units.Name;"),
      (Counts{5, 1, 6}));
  EXPECT_EQ(Rows("select UnitId, PropertyId, Name, Description, Rent, RentPeriod from Units order by UnitId"),
            (Strings{"4|0|0|0|0|1", "5|1|A|A|1000|-1", "6|1|B|B|200|1", "7|2|-|-|800|-1", "8|3|1|1|500|-1",
                     "9|4|-|-|NULL|NULL"}));
  EXPECT_EQ(Rows("select TenantId, UnitId from Tenant order by TenantId"),
            (Strings{"0|4", "1|5", "2|6", "3|7", "4|8", "5|7"}));
}

// The reserved owner "-" is added once, and properties without an owner get it.
TEST_F(DataLayerTest, TheReservedOwnerIsAddedOnce) {
  const char* owner =
      "insert into Owner (OwnerId, Ownername) select -1 as OwnerId, '-' as Ownername from "
      "TypeCodeDescription where "
      "Tcdid = 1 and -1 not in (select OwnerId from owner where OwnerId = -1);Update Property set OwnerId = "
      "-1 where "
      "Ownerid is null;";
  EXPECT_EQ(RunEach(owner), (Counts{1, 2}));
  EXPECT_EQ(RunEach(owner), (Counts{0, 0}));
  EXPECT_EQ(
      Rows("select OwnerId, OwnerName from Owner where OwnerId = -1 or Active = true or OwnerId = :OwnerId "
           "order by Ownername",
           {{"OwnerId", Int(5)}}),
      (Strings{"-1|-", "1|Pat Owner"}));
  EXPECT_EQ(Rows("select PropertyId, OwnerId from Property order by PropertyId"),
            (Strings{"0|-1", "1|1", "2|-1", "3|1"}));
}

// Every table and index statement of the layout, written "IF NOT EXISTS", leaves an existing
// database as it is, and makes a missing index again.
TEST_F(DataLayerTest, TablesAndIndexesAreMadeOnlyWhenMissing) {
  Run("DROP INDEX Income.\"By Date\"");
  for (std::string_view text : DataLayerSchema) {
    std::string sql(text);
    const size_t at = sql.find(sql.rfind("CREATE TABLE", 0) == 0 ? "TABLE " : "INDEX ");
    sql.insert(at + 6, "IF NOT EXISTS ");
    EXPECT_NO_THROW(Run(sql)) << sql;
  }
  EXPECT_THROW(Run("CREATE INDEX \"By Date\" ON Income (IncomeDate, TenantId, IncomeId)"),
               deziva::EDEZIVAEngineError);
  EXPECT_EQ(Rows("select count(*) from Income"), Strings{"10"});
  EXPECT_EQ(Rows("select count(*) from TypeCodeDescription"), Strings{"19"});
}

// After a repair: income rows dated before 1980 go, next due dates start again from the rent start,
// and rules repeating by the hour are dropped.
TEST_F(DataLayerTest, RepairCleanUp) {
  Run("INSERT INTO Income (PropertyId, TenantId, Payment, AmountDue, IncomeDate, ForPeriod, IsDeleted) "
      "VALUES (1, 1, "
      "FALSE, 5, '1979-12-31', '1979-12-31', FALSE)");
  EXPECT_EQ(Run("delete from Income where IncomeDate < '1980-1-1'"), 1);
  EXPECT_EQ(Run("update Tenant set NextRentDue = RentStartDate where  not IsDeleted"), 5);
  EXPECT_EQ(Rows("select TenantId, NextRentDue from Tenant order by TenantId"),
            (Strings{"0|NULL", "1|2024-01-01", "2|2024-01-15", "3|NULL", "4|NULL", "5|2024-02-15"}));
  Run("update event set Recurrency = 'RRULE:FREQ=HOURLY;INTERVAL=2' where EventId = 4");
  EXPECT_EQ(Run("update event set recurrency = null where recurrency like '%HOUR%'"), 1);
}

}  // namespace
}  // namespace tvtest
