// The data layer's texts for payments, their allocations to charges, late fees, bounced cheques
// and custom fees, run on the fixture with the rows it expects. Ids the data layer formats into
// its texts are bound as parameters here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;

const char* const IncomePayments =
    "select PartialPayments.*, Income.IncomeDate, AmountPaid, Notes, Income.Category, Income.ForPeriod as "
    "PaidForPeriod, Due.ForPeriod, Tenant.TenantName, Tenant.Unit, Property.PropertyName, Income.TenantId, "
    "Tenant.PropertyId, Income.Reference from PartialPayments inner join Income on Income.IncomeId = "
    "PartialPayments.IncomePaidId inner join Tenant on Tenant.TenantId = Income.TenantId inner join Property "
    "on Tenant.PropertyId = Property.PropertyId inner join Income Due on Due.IncomeId = "
    "PartialPayments.IncomeDueId where PartialPayments.isDeleted = false and Income.IsDeleted = false and "
    "Tenant.IsDeleted = false and Property.IsDeleted = false and (:useTenant = 0 or TenantId = :TenantId) "
    "and (:useProperty = 0 or PropertyId = :PropertyId) order by IncomeDueId, Income.IncomeDate";

TEST_F(DataLayerTest, PaymentViewsShowTheAllocations) {
  const Strings columns = {"PartialId",     "IncomeDueId", "IncomePaidId", "PartialPayment", "IncomeDate",
                           "PaidForPeriod", "ForPeriod",   "TenantName",   "PropertyId"};
  const std::vector<TQueryCase> cases = {
      {"select Income.* from Income where IncomeId  = :IncomeId",
       {{"IncomeId", Int(3)}},
       {"IncomeId", "AmountPaid", "Payment", "ForPeriod"},
       {"3|1400|True|2024-02-01"}},
      // Every live allocation, by charge; a payment for an earlier period is a credit.
      {IncomePayments,
       {{"useTenant", Int(0)}, {"TenantId", Int(0)}, {"useProperty", Int(0)}, {"PropertyId", Int(0)}},
       columns,
       {"1|1|3|1000|2024-02-03|2024-02-01|2024-01-01|Ann Lee|1",
        "2|2|3|400|2024-02-03|2024-02-01|2024-02-01|Ann Lee|1",
        "3|4|7|200|2024-01-25|2024-01-22|2024-01-15|Bob Kay|1",
        "4|5|7|200|2024-01-25|2024-01-22|2024-01-22|Bob Kay|1"}},
      {IncomePayments,
       {{"useTenant", Int(1)}, {"TenantId", Int(2)}, {"useProperty", Int(0)}, {"PropertyId", Int(0)}},
       {"PartialId"},
       {"3", "4"}},
      {IncomePayments,
       {{"useTenant", Int(0)}, {"TenantId", Int(0)}, {"useProperty", Int(1)}, {"PropertyId", Int(2)}},
       {"PartialId"},
       {}},
      // What each charge has received.
      {"select IncomeDueId, sum(partialpayment) as Paid from PartialPayments where PartialPayments.isDeleted "
       "= false group by IncomeDueId order by IncomeDueId",
       {},
       {},
       {"1|1000", "2|400", "4|200", "5|200"}},
      // The tenant's latest charge, which may be a deleted one (the text does not leave those out).
      {"select IncomeId, CategoryId, Category from Income where IncomeId in (select max(IncomeId) from "
       "Income where Payment = false and TenantId = :TenantId)",
       {{"TenantId", Int(1)}},
       {},
       {"9|0|Other"}},
      {"select IncomeId, CategoryId, Category from Income where IncomeId in (select max(IncomeId) from "
       "Income where Payment = false and TenantId = :TenantId)",
       {{"TenantId", Int(2)}},
       {},
       {"6|6|Rent"}},
      {"select IncomeId, CategoryId, Category from Income where IncomeId in (select max(IncomeId) from "
       "Income where Payment = false and TenantId = :TenantId)",
       {{"TenantId", Int(3)}},
       {},
       {}},
      {"select * from PartialPayments where IncomeDueId = :IncomeId",
       {{"IncomeId", Int(1)}},
       {"PartialId"},
       {"1"}},
      {"select * from PartialPayments where IncomeDueId = :IncomeId",
       {{"IncomeId", Int(3)}},
       {"PartialId"},
       {}},
      // The charges a payment may still go to, oldest first.
      {"select TenantId, IncomeDate, IncomeId, coalesce(PartialPayment,0) as Partial, AmountDue as Due from "
       "Income where not IsDeleted and not Payment and TenantId = :TenantId and coalesce(PartialPayment,0) "
       "<> AmountDue order by TenantId, IncomeDate, IncomeId",
       {{"TenantId", Int(1)}},
       {},
       {"1|2024-02-01|2|400|1000", "1|2024-02-10|8|0|25"}},
      {"select TenantId, IncomeDate, IncomeId, coalesce(PartialPayment,0) as Partial, AmountDue as Due from "
       "Income where not IsDeleted and not Payment and TenantId = :TenantId and coalesce(PartialPayment,0) "
       "<> AmountDue order by TenantId, IncomeDate, IncomeId",
       {{"TenantId", Int(2)}},
       {},
       {"2|2024-01-29|6|0|200"}},
  };
  Check(cases);
}

// Clearing a payment's allocations forgets the cached amounts of the payment and of every charge
// it went to (the deleted allocation's charge too), then drops its allocation rows.
TEST_F(DataLayerTest, APaymentsAllocationsAreCleared) {
  const TNamedValues payment = {{"PaymentId", Int(3)}};
  EXPECT_EQ(Run("update Income set PartialPayment = null where IncomeId in (select IncomeDueId from "
                "partialpayments where IncomePaidId = :PaymentId) or (IncomeId = :PaymentId)",
                payment),
            4);
  EXPECT_EQ(Run("delete from partialpayments where IncomePaidId = :PaymentId", payment), 3);
  EXPECT_EQ(Rows("select IncomeId, PartialPayment from Income where IncomeId < 9 order by IncomeId"),
            (Strings{"1|NULL", "2|NULL", "3|NULL", "4|200", "5|200", "6|NULL", "7|400", "8|NULL"}));
  EXPECT_EQ(Rows("select PartialId from PartialPayments order by PartialId"), (Strings{"3", "4"}));
}

TEST_F(DataLayerTest, AChargesAllocationsAreCleared) {
  const TNamedValues charge = {{"ChargeId", Int(5)}};
  EXPECT_EQ(Run("update Income set PartialPayment = null where IncomeId in (select IncomePaidId from "
                "partialpayments where IncomeDueId = :ChargeId) or (IncomeId = :ChargeId)",
                charge),
            2);
  EXPECT_EQ(Run("delete from partialpayments where IncomeDueId = :ChargeId", charge), 1);
  EXPECT_EQ(Rows("select IncomeId, PartialPayment from Income where IncomeId in (4, 5, 7) order by IncomeId"),
            (Strings{"4|200", "5|NULL", "7|NULL"}));
  // An income row that goes takes every allocation it is part of, either side.
  EXPECT_EQ(Run("delete from PartialPayments where IncomeDueId = :IncomeId or IncomePaidId = :IncomeId",
                {{"IncomeId", Int(7)}}),
            1);
  EXPECT_EQ(Rows("select PartialId from PartialPayments order by PartialId"), (Strings{"1", "2", "5"}));
}

TEST_F(DataLayerTest, FeeSettingsAndEarlierFees) {
  const std::vector<TQueryCase> cases = {
      // The property's own late-fee settings come before the defaults; without its own, the defaults.
      {"select * from LateFees where PropertyId = :PropertyId or PropertyId = 0 order by PropertyId DESC",
       {{"PropertyId", Int(1)}},
       {"PropertyId", "FeeType1", "FeeAmount1", "FeeDays1", "FeeType2", "FeeAmount2", "FeeDays2"},
       {"1|1|10|3|0|0|0", "0|1|25|1|2|5|2"}},
      {"select * from LateFees where PropertyId = :PropertyId or PropertyId = 0 order by PropertyId DESC",
       {{"PropertyId", Int(2)}},
       {"PropertyId"},
       {"0"}},
      // Fees already charged for the same item, other than the one being edited.
      {"select sum(AmountDue) as PrevDue from Income where LateFeeFor= :LateFeeFor and IncomeId <> :IncomeId "
       "and IsDeleted = false",
       {{"LateFeeFor", Int(2)}, {"IncomeId", Int(8)}},
       {},
       {"NULL"}},
      {"select sum(AmountDue) as PrevDue from Income where LateFeeFor= :LateFeeFor and IncomeId <> :IncomeId "
       "and IsDeleted = false",
       {{"LateFeeFor", Int(2)}, {"IncomeId", Int(2147483647)}},
       {},
       {"25"}},
      // The payment to cancel, with its tenant and property.
      {"select IncomeId, TenantId, AmountPaid, Category, IncomeDate, Reference, Description, Notes, "
       "TenantName, PropertyName, AmountDue from Income inner join Tenant on Income.TenantId = "
       "Tenant.TenantId inner join property on Tenant.propertyid = Property.propertyid where IncomeId  = "
       ":IncomeId",
       {{"IncomeId", Int(3)}},
       {},
       {"3|1|1400|Rent|2024-02-03|Cheque 7|NULL|NULL|Ann Lee|Harbour View|NULL"}},
      // Custom fees by name, a property's own before the default of the same name.
      {"select PropertyId, FeeName, Fee, CategoryId from CustomFees where PropertyId = :PropertyId or "
       "PropertyId = 0 order by FeeName ASC, PropertyId DESC",
       {{"PropertyId", Int(1)}},
       {},
       {"0|Credit check|45|0", "0|Insufficient funds|25|0", "1|Key cut|15|0"}},
  };
  Check(cases);
}

// A property's own custom fee of a default's name comes first among the rows of that name.
TEST_F(DataLayerTest, APropertysOwnFeeComesBeforeTheDefault) {
  Run("INSERT INTO CustomFees (PropertyId, FeeName, Fee, CategoryId) VALUES (1, 'Credit check', 40, 0)");
  EXPECT_EQ(
      Rows("select PropertyId, FeeName, Fee, CategoryId from CustomFees where PropertyId = :PropertyId or "
           "PropertyId = 0 order by FeeName ASC, PropertyId DESC",
           {{"PropertyId", Int(1)}}),
      (Strings{"1|Credit check|40|0", "0|Credit check|45|0", "0|Insufficient funds|25|0", "1|Key cut|15|0"}));
}

}  // namespace
}  // namespace tvtest
