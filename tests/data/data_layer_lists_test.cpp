// The data layer's lists for the screens, the report prompts and the e-mail recipients, run on the
// fixture with the rows it expects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;

TEST_F(DataLayerTest, ScreenLists) {
  const std::vector<TQueryCase> cases = {
      {"select PropertyId, PropertyName, DateSold, BankAccountId, PropertyId as ParentId, PropertyName as "
       "Name from "
       "Property where IsDeleted = false order by PropertyName NOCASE",
       {},
       {"PropertyId", "ParentId", "Name", "BankAccountId"},
       {"0|0|<Not Property Related>|NULL", "2|2|Elm Court|-1", "1|1|Harbour View|0"}},
      // The active tenants of a property.
      {"select TenantId, TenantName, PropertyId ,TenancyEnd, NextRentDue, Active, Unit from Tenant where "
       "PropertyId = "
       ":PropertyId and IsDeleted = false and Active",
       {{"PropertyId", Int(2)}},
       {},
       {"5|Eve Park|2|NULL|NULL|True|NULL"}},
      {"SELECT * from TypeCodeDescription where Type = 'RENTP' and Code <> 0",
       {},
       {"TcdId", "Code", "Description"},
       {"9|1|Weekly", "10|-1|Monthly", "12|2|2 weekly"}},
      // The income editors' tenant chooser: tenants with their property and unit, and each
      // property for its own income, by name without regard to case. A NULL unit adds nothing to the
      // text, and the blank before it is not stored.
      {"select TenantId, case when TenantId = 0 then TenantName else TenantName  + ' - ' + PropertyName + ' "
       "' + Unit end "
       "as TenantName, PropertyId, Unit from Tenant inner join Property on Tenant.PropertyId = "
       "Property.PropertyId "
       "where (IsDeleted = false) or (TenantId  = 0) union all select -PropertyId, PropertyName + ' "
       "(Property)', "
       "PropertyId, '' from Property where (IsDeleted = false) and (PropertyId> 0) order by TenantName "
       "nocase",
       {},
       {},
       {"0|<Not Tenant Related>|0|0", "1|Ann Lee - Harbour View A|1|A", "2|Bob Kay - Harbour View B|1|B",
        "3|Cy Moor - Elm Court|2|NULL", "-2|Elm Court (Property)|2|NULL", "5|Eve Park - Elm Court|2|NULL",
        "-1|Harbour View (Property)|1|NULL"}},
      {"select Description as Payee from TypeCodeDescription where Type = 'PAYEE' ORDER BY Description",
       {},
       {},
       {"City Water", "Plumbco"}},
  };
  Check(cases);
}

TEST_F(DataLayerTest, ReportPromptLists) {
  const std::vector<TQueryCase> cases = {
      // Income and expense categories together, expense ones first.
      {"select Type, Code, Description, false as Selected from TypeCodeDescription where Type = :Type or "
       "Type = "
       ":AltType order by Type desc, Description",
       {{"Type", Text("CTGY2")}, {"AltType", Text("CTGY3")}},
       {},
       {"CTGY3|9|Insurance|False", "CTGY3|0|Other (Deductible)|False", "CTGY3|21|Repairs|False",
        "CTGY3|24|Utilities|False", "CTGY2|2|Interest|False", "CTGY2|1|Late fees|False",
        "CTGY2|0|Other|False", "CTGY2|6|Rent|False"}},
      // The units let, one row per property and unit, with the filter value a report reads.
      {"select Property.PropertyId, PropertyName, tenant.Unit, false as Selected, cast(Property.PropertyId "
       "as "
       "char(10))+ '|' + coalesce(tenant.Unit, '') as UnitFilter from tenant, property where "
       "tenant.PropertyId = "
       "Property.PropertyId and Property.IsDeleted = false and Tenant.IsDeleted = false and Tenant.TenantId "
       "<> 0 "
       "group by Property.PropertyId, tenant.Unit order by PropertyName, Unit",
       {},
       {"PropertyId", "PropertyName", "Unit", "Selected", "UnitFilter"},
       {"2|Elm Court|NULL|False|2|", "1|Harbour View|A|False|1|A", "1|Harbour View|B|False|1|B"}},
      {"select Property.PropertyId, PropertyName, tenant.Unit, TenantId from tenant, property where "
       "tenant.PropertyId "
       "= Property.PropertyId and Property.IsDeleted = false and Tenant.IsDeleted = false and "
       "Tenant.TenantId <> 0 "
       "order by PropertyName, Unit",
       {},
       {},
       {"2|Elm Court|NULL|3", "2|Elm Court|NULL|5", "1|Harbour View|A|1", "1|Harbour View|B|2"}},
  };
  Check(cases);
}

// The e-mail recipients of the current screen: its selection filter (which the program makes
// itself from a tenant or property id) is pasted after the text's last "and".
TEST_F(DataLayerTest, EmailRecipients) {
  Run("update Tenant set Email = 'bob@example.org', CurrentRent = 0 where TenantId = 2");
  const std::string byTenant =
      "select Email, case when CurrentRent > 0 then True else False end as Head from Tenant where Email is "
      "not null "
      "and Email <> '' and ";
  const std::string byProperty =
      "select Email, case when CurrentRent > 0 then True else False end as Head from Tenant where Email is "
      "not null "
      "and Email <> '' and IsDeleted = 0  and Active <> 0  and ";
  EXPECT_EQ(Rows(byTenant + "TenantId = 1"), Strings{"ann@example.org|True"});
  EXPECT_EQ(Rows(byProperty + "PropertyId = 1"), (Strings{"ann@example.org|True", "bob@example.org|False"}));
  Run("update Tenant set Active = false where TenantId = 2");
  EXPECT_EQ(Rows(byProperty + "PropertyId = 1"), Strings{"ann@example.org|True"});
}

}  // namespace
}  // namespace tvtest
