// The data layer's texts for property, tenant, owner and contact records, their photos and logs,
// and the recycle bin: the cascades of a deleted property or tenant, and restoring or deleting a
// bin row. Ids the data layer formats into its texts are bound as parameters; table and key
// column names, which the recycle bin takes from its own fixed list, are written in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;

TEST_F(DataLayerTest, RecordLists) {
  struct TCase {
    const char* Text;
    TNamedValues Values;
    Strings Columns;
    Strings Rows;
  } cases[] = {
      {"select OwnerId, OwnerName from Owner where OwnerId = -1 or Active = true or OwnerId = :OwnerId order "
       "by "
       "Ownername",
       {{"OwnerId", Int(5)}},
       {},
       {"1|Pat Owner"}},
      {"select *, TenantId as ParentId, TenantName as Name from tenant where (IsDeleted = false) and "
       "(TenantId > 0)",
       {},
       {"TenantId", "ParentId", "Name", "PropertyId"},
       {"1|1|Ann Lee|1", "2|2|Bob Kay|1", "3|3|Cy Moor|2", "5|5|Eve Park|2"}},
      {"select * from Tenant where TenantId = :TenantId",
       {{"TenantId", Int(2)}},
       {"TenantId", "Unit"},
       {"2|B"}},
      {"select max(propertyid) from property", {}, {}, {"3"}},
      // A property's or a tenant's contacts, or all, leaving out the deleted ones.
      {"select * from Contact where (PropertyId = :PropertyId or :UseProperty = 0) and (TenantId = :TenantId "
       "or "
       ":UseTenant = 0) and IsDeleted = false",
       {{"PropertyId", Int(1)}, {"UseProperty", Int(1)}, {"TenantId", Int(0)}, {"UseTenant", Int(0)}},
       {"ContactId", "IndexName"},
       {"1|Plumbco"}},
      {"select * from Contact where (PropertyId = :PropertyId or :UseProperty = 0) and (TenantId = :TenantId "
       "or "
       ":UseTenant = 0) and IsDeleted = false",
       {{"PropertyId", Int(0)}, {"UseProperty", Int(0)}, {"TenantId", Int(2)}, {"UseTenant", Int(1)}},
       {"ContactId"},
       {}},
      {"select * from Photos where ParentId = :ParentId and ParentType = :ParentType",
       {{"ParentId", Int(1)}, {"ParentType", Int(0)}},
       {"PhotoId", "Caption"},
       {"1|Front"}},
      {"select * from Logs where ParentId = :ParentId and ParentType = :ParentType",
       {{"ParentId", Int(1)}, {"ParentType", Int(1)}},
       {"LogId", "LogTime", "Log", "Category"},
       {"1|2024-01-02 10:30|Keys handed over|Other"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.Text, c.Values, c.Columns), c.Rows) << c.Text;
}

// The contact list is in name order without regard to case.
TEST_F(DataLayerTest, ContactsAreListedByNameWithoutCase) {
  Run("INSERT INTO Contact (ContactId, IndexName, IsDeleted) VALUES (3, 'acme', FALSE)");
  EXPECT_EQ(Rows("select ContactId, IndexName, ContactId as ParentId, IndexName as Name from Contact where "
                 "IsDeleted "
                 "= false order by Indexname NOCASE"),
            (Strings{"3|acme|3|acme", "1|Plumbco|1|Plumbco"}));
}

// A property's current tenant is its latest one, through a table of the memory database; units
// entered before a new property had its id move to it.
TEST_F(DataLayerTest, APropertysCurrentTenantAndUnits) {
  EXPECT_EQ(
      RunEach("select max(tenantId) as TenantId, propertyid into \"\\MEMORY\\maxTenant\" from tenant where "
              "tenant.propertyid = :propertyid group by propertyid; update property set CurrentTenantId = "
              "TenantId from property inner join \"\\MEMORY\\maxTenant\" on property.propertyid = "
              "maxTenant.propertyid",
              {{"propertyid", Int(1)}}),
      (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(
      Rows("select PropertyId, CurrentTenantId from Property where PropertyId in (1, 2) order by PropertyId"),
      (Strings{"1|2", "2|3"}));
  Run("INSERT INTO Units (PropertyId, Name) VALUES (-1, 'C')");
  EXPECT_EQ(Run("Update Units Set propertyId = :PropertyId where propertyId = -1", {{"PropertyId", Int(3)}}),
            1);
  EXPECT_EQ(Rows("select UnitId, PropertyId, Name from Units where Name = 'C'"), Strings{"4|3|C"});
}

// A property sent to the bin takes its expenses and tenants along, and they their income.
TEST_F(DataLayerTest, DeletesCascade) {
  Run("update Property set IsDeleted = true where PropertyId = 1");
  EXPECT_EQ(Run("update expense set IsDeleted = true where IsDeleted = false and PropertyId in (select "
                "PropertyId from "
                "Property where IsDeleted = true)"),
            3);
  EXPECT_EQ(Run("update tenant set IsDeleted = true where IsDeleted = false and PropertyId in (select "
                "PropertyId from "
                "Property where IsDeleted = true)"),
            2);
  EXPECT_EQ(
      Run("update income set IsDeleted = true where IsDeleted = false and TenantId in (select TenantId from "
          "Tenant where IsDeleted = true)"),
      8);
  EXPECT_EQ(Rows("select IncomeId from Income where IsDeleted = false"), Strings{"10"});
  EXPECT_EQ(Rows("select ExpenseId from Expense where IsDeleted = false"), Strings{"3"});
}

// Restoring or deleting the tagged bin rows, one statement per row; an income row also loses its
// allocations.
TEST_F(DataLayerTest, BinRowsAreRestoredOrDeleted) {
  struct TCase {
    const char* Table;
    const char* Key;
    int Id;
  } restored[] = {{"Property", "PropertyId", 3}, {"Income", "IncomeId", 9}, {"Tenant", "TenantId", 4},
                  {"Expense", "ExpenseId", 5},   {"Event", "EventId", 3},   {"Contact", "ContactId", 2},
                  {"BankItems", "ItemId", 4}};
  for (const TCase& c : restored) {
    EXPECT_EQ(Run(std::string("update ") + c.Table + " set IsDeleted = false where " + c.Key + " = :Id",
                  {{"Id", Int(c.Id)}}),
              1)
        << c.Table;
    EXPECT_EQ(Rows(std::string("select count(*) from ") + c.Table + " where IsDeleted = true"), Strings{"0"})
        << c.Table;
  }
  EXPECT_EQ(Run("delete from Income where IncomeId = :Id", {{"Id", Int(3)}}), 1);
  EXPECT_EQ(Run("delete from PartialPayments where IncomeDueId = :IncomeId or IncomePaidId = :IncomeId",
                {{"IncomeId", Int(3)}}),
            3);
  EXPECT_EQ(Rows("select PartialId from PartialPayments order by PartialId"), (Strings{"3", "4"}));
}

// The recycle bin view is described by its columns, not given as a text: this one is written
// after that description, one select per table over its deleted rows, to show the engine runs its
// shape (nine partners, outer joins, memos, money written as text).
TEST_F(DataLayerTest, TheRecycleBinViewListsTheDeletedRows) {
  const char* bin =
      "select 0 as TableId, cast('Property' as char(10)) as TableName, PropertyId as KeyValue, "
      "cast(PropertyName as "
      "char(200)) as Description, cast('' as char(100)) as FurtherInfo, cast(null as date) as ItemDate, "
      "cast('' as "
      "char(21)) as Amount, Address as Notes, IsDeleted, false as Tagged from Property where IsDeleted = "
      "true "
      "union all select 1, 'Expense', ExpenseId, Description, Payee, ExpenseDate, '$' + cast(ExpenseAmount "
      "as "
      "char(20)), Notes, IsDeleted, false from Expense where IsDeleted = true "
      "union all select 2, 'Income', IncomeId, TenantName, case when Payment then 'Payment' else 'Income "
      "due' end, "
      "IncomeDate, '$' + cast(AmountPaid as char(20)), Income.Notes, Income.IsDeleted, false from Income "
      "left outer "
      "join Tenant on Income.TenantId = Tenant.TenantId where Income.IsDeleted = true "
      "union all select 3, 'Tenant', TenantId, TenantName, PropertyName, cast(null as date), '', "
      "ContactAddress, "
      "Tenant.IsDeleted, false from Tenant left outer join Property on Tenant.PropertyId = "
      "Property.PropertyId where "
      "Tenant.IsDeleted = true "
      "union all select 4, 'Dimension', DimensionId, AssetName, Dimensions, cast(null as date), '', Notes, "
      "IsDeleted, "
      "false from Dimension where IsDeleted = true "
      "union all select 5, 'Asset', AssetId, AssetName, Details, DatePurchased, '', Notes, IsDeleted, false "
      "from "
      "Asset where IsDeleted = true "
      "union all select 6, 'Event', EventId, Subject, cast(StartTime as char(100)), cast(StartTime as date), "
      "'', "
      "Notes, IsDeleted, false from Event where IsDeleted = true "
      "union all select 7, 'Contact', ContactId, Indexname, ' ', cast(null as date), '', Notes, IsDeleted, "
      "false from "
      "Contact where IsDeleted = true "
      "union all select 8, 'BankItems', ItemId, Payee, Reference, ItemDate, '', cast(null as memo), "
      "IsDeleted, false "
      "from BankItems where IsDeleted = true "
      "order by TableId, KeyValue";
  EXPECT_EQ(Rows(bin, {},
                 {"TableId", "TableName", "KeyValue", "Description", "FurtherInfo", "ItemDate", "Amount",
                  "IsDeleted", "Tagged"}),
            (Strings{"0|Property|3|Old Mill|NULL|NULL|NULL|True|False",
                     "1|Expense|5|Old|Shop|2024-01-05|$10|True|False",
                     "2|Income|9|Ann Lee|Income due|2024-02-15|$|True|False",
                     "3|Tenant|4|Dee Old|Old Mill|NULL|NULL|True|False",
                     "6|Event|3|Old visit|2024-02-01 09:00|2024-02-01|NULL|True|False",
                     "7|Contact|2|Kay, Sue|NULL|NULL|NULL|True|False",
                     "8|BankItems|4|Shop|NULL|2024-01-20|NULL|True|False"}));
}

}  // namespace
}  // namespace tvtest
