// The data layer's bank texts: the account register (expenses, income payments and bank items of
// the real accounts, in one union), the item and account lists, and the statements that give
// income and expense rows their accounts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/data/data_layer_fixture.h"

namespace tvtest {
namespace {

using Strings = std::vector<std::string>;

// The first select names the columns of the whole union, so the later arms may leave theirs
// unnamed, as the bank items do with their two null integers. A row must find an account of type
// BANKA with a code from 0 up: the inner join drops rows whose account is null, and the code test
// drops those on -1, -2 or -3. A null Status falls to the else branch and reads plain 'Deposit'.
// The start date is inside the range, the end date outside it.
const char* const Register =
    "select ExpenseId as ParentId, 'E' as ParentType, ExpenseDate as PiDate, Expense.BankAccountId, "
    "Description AccountName, Payee, Cast(null as Money) as Deposit, ExpenseAmount as Payment, "
    "PropertyName as Property, Expense.Category, Expense.Reference, Expense.IsDeleted, -1 as TenantId, "
    "Property.PropertyId, 'From Expense' as Source, cast(Expense.Description as memo) as Description, 0 "
    "as Highlight, Payee as OrderField from TypeCodeDescription inner join Expense on "
    "TypeCodeDescription.Code = Expense.BankAccountId inner join Property on Expense.propertyId = "
    "Property.PropertyId where Type = 'BANKA' and Code >= 0 and not Expense.IsDeleted and not "
    "Property.isDeleted and (Expense.BankAccountId = :AccountIdE or :ShowAllE = true) and ExpenseDate >= "
    ":StartE and ExpenseDate < :EndE UNION ALL select IncomeId as ParentId, 'I' as ParentType, IncomeDate "
    "as PiDate, Income.BankAccountId, Description AccountName, Cast(case when Status = 4 then "
    "'Adjustment' else 'Deposit' + case when Status = 1 then ' (Cancelled)' else '' end end  as char(50)) "
    "as Payee, AmountPaid as Deposit, Cast(null as Money) as Payment, PropertyName as Property, "
    "Income.Category, Income.Reference, Income.IsDeleted, Income.TenantId, Property.PropertyId, 'From "
    "Income' as Source, Income.Description, case when Status = 4 then 1 else 0 end as Highlight, "
    "Cast(case when Status = 4 then 'ZZZZZZ' else 'Deposit' + case when Status = 1 then ' (Cancelled)' "
    "else '' end end  as char(50)) as OrderField from TypeCodeDescription inner join Income on "
    "TypeCodeDescription.Code = Income.BankAccountId inner join Property on Income.propertyId = "
    "Property.PropertyId where Type = 'BANKA' and Code >= 0 and Payment = true and not Income.IsDeleted "
    "and not Property.isDeleted and (Income.BankAccountId = :AccountIdI or :ShowAllI = true) and "
    "IncomeDate >= :StartI and IncomeDate < :EndI UNION ALL select ItemId as ParentId, 'B' as ParentType, "
    "ItemDate as PiDate, BankItems.BankAccountId, Description AccountName, Payee, Deposit, Payment, 'N/A' "
    "as Property, 'N/A' as Category, Reference, IsDeleted,  Cast(null as Integer),  Cast(null as "
    "Integer), 'User Entered' as Source, BankItems.Description, 0 as Highlight, Payee as OrderField from "
    "TypeCodeDescription inner join BankItems on TypeCodeDescription.Code = BankItems.BankAccountId where "
    "Type = 'BANKA' and Code >= 0 and not IsDeleted and (BankItems.BankAccountId = :AccountIdB or "
    ":ShowAllB = true) and ItemDate >= :StartB and ItemDate < :EndB order by PiDate, AccountName, "
    "OrderField,  ParentId";

TNamedValues RegisterValues(int account, const char* start, const char* end) {
  TNamedValues values;
  for (const char* part : {"E", "I", "B"}) {
    // Two plain character pointers cannot be added, so the suffix becomes a string before it is
    // joined to the names.
    const std::string p = part;
    values.push_back({"AccountId" + p, Int(account)});
    values.push_back({"ShowAll" + p, Bool(account == -1)});
    values.push_back({"Start" + p, DateValue(start)});
    values.push_back({"End" + p, DateValue(end)});
  }
  return values;
}

// The columns compared in the full listing. Reference, IsDeleted and Description are left out; the
// second query of the first test covers Description. The order here sets the order of the values
// in each expected row.
const Strings RegisterColumns = {"ParentId", "ParentType", "PiDate",  "BankAccountId", "AccountName",
                                 "Payee",    "Deposit",    "Payment", "Property",      "Category",
                                 "TenantId", "PropertyId", "Source",  "Highlight",     "OrderField"};

// Every account's rows of January and February by date, account name, order key and id; the
// deleted expense and bank item, Old Mill's expense and the payment without an account stay out.
TEST_F(DataLayerTest, TheRegisterOfAllAccounts) {
  // On 1 January the date ties, so the account name decides: Default before Savings. Expenses 2
  // and 3 and payment 7 have a null account and find no partner in the join. The -1 under TenantId
  // is a constant for an expense, but for income 10 it is the stored tenant. The parentheses round
  // the expected list keep the macro from splitting it at its commas.
  EXPECT_EQ(
      Rows(Register, RegisterValues(-1, "2024-01-01", "2024-03-01"), RegisterColumns),
      (Strings{"1|B|2024-01-01|0|Default|Opening balance|5000|NULL|N/A|N/A|NULL|NULL|User Entered|0|Opening "
               "balance",
               "2|B|2024-01-01|1|Savings|Opening balance|2000|NULL|N/A|N/A|NULL|NULL|User Entered|0|Opening "
               "balance",
               "1|E|2024-01-10|0|Default|Plumbco|NULL|120|Harbour View|Repairs|-1|1|From Expense|0|Plumbco",
               "3|B|2024-01-12|0|Default|Plumbco|NULL|45|N/A|N/A|NULL|NULL|User Entered|0|Plumbco",
               "3|I|2024-02-03|0|Default|Deposit|1400|NULL|Harbour View|Rent|1|1|From Income|0|Deposit",
               "10|I|2024-02-20|0|Default|Deposit (Cancelled)|50|NULL|Elm Court|Interest|-1|2|From "
               "Income|0|Deposit (Cancelled)"}));
  // Same six rows in the same order. Expense 1 alone was inserted with a description, so the
  // others must show NULL and not an empty text.
  EXPECT_EQ(Rows(Register, RegisterValues(-1, "2024-01-01", "2024-03-01"), {"ParentType", "Description"}),
            (Strings{"B|NULL", "B|NULL", "E|Fix tap", "B|NULL", "I|NULL", "I|NULL"}));
}

// One account's rows; a reversal of a bounced payment comes last among the rows of its day and
// account, highlighted.
TEST_F(DataLayerTest, TheRegisterOfOneAccount) {
  // With ShowAll false, account 1 leaves its opening balance, bank item 2, as the single row.
  EXPECT_EQ(Rows(Register, RegisterValues(1, "2024-01-01", "2024-03-01"), {"ParentType", "ParentId"}),
            Strings{"B|2"});
  // A payment of -50 with status 4, on the same day and account as the cancelled payment 10. The
  // fixture has no such row, so it is added here; the database is rebuilt for the next test, which
  // does not see it.
  Run("INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountPaid, IncomeDate, ForPeriod, "
      "Category, "
      "CategoryId, IsDeleted, BankAccountId, Status) VALUES (11, 2, -1, TRUE, -50, '2024-02-20', "
      "'2024-02-20', "
      "'NSF Adjustment', -1, FALSE, 0, 4)");
  // Payment 10 and adjustment 11 tie on date and account, so OrderField decides. Sorted by the
  // shown payee, 'Adjustment' would come before 'Deposit (Cancelled)'; the key 'ZZZZZZ' puts it
  // after.
  EXPECT_EQ(Rows(Register, RegisterValues(0, "2024-02-01", "2024-03-01"),
                 {"ParentType", "ParentId", "Payee", "Deposit", "Highlight", "OrderField"}),
            (Strings{"I|3|Deposit|1400|0|Deposit", "I|10|Deposit (Cancelled)|50|0|Deposit (Cancelled)",
                     "I|11|Adjustment|-50|1|ZZZZZZ"}));
  // A range without entries gives an empty list and not a failure, because the query still has a
  // result.
  EXPECT_EQ(Rows(Register, RegisterValues(0, "2024-03-01", "2024-04-01"), {"ParentId"}), Strings{});
}

// Runs four list queries from a table of cases. An empty Columns list compares the columns in the
// order the query selects them, and a failing case prints its text and lets the rest run.
TEST_F(DataLayerTest, BankItemAndAccountLists) {
  struct TCase {
    const char* Text;
    TNamedValues Values;
    Strings Columns;
    Strings Rows;
  } cases[] = {
      {"select *, false as SavePayee from BankItems where ItemId =:ItemId",
       {{"ItemId", Int(3)}},
       {"ItemId", "Payee", "Payment", "Deposit", "SavePayee"},
       {"3|Plumbco|45|NULL|False"}},
      {"select Description as Payee from TypeCodeDescription where Type = 'PAYEE' ORDER BY Description",
       {},
       {},
       {"City Water", "Plumbco"}},
      // The payment dialog offers the accounts from -3 ("(From Tenant)") up, the bank-item dialog
      // the real ones.
      {"select Type, Code, Description from TypeCodeDescription where Type = 'BANKA' and Code >= :LowestId "
       "ORDER BY "
       "Description",
       {{"LowestId", Int(-3)}},
       {},
       {"BANKA|-2|(From Property)", "BANKA|-3|(From Tenant)", "BANKA|-1|(None)", "BANKA|0|Default",
        "BANKA|1|Savings"}},
      {"select Type, Code, Description from TypeCodeDescription where Type = 'BANKA' and Code >= :LowestId "
       "ORDER BY "
       "Description",
       {{"LowestId", Int(0)}},
       {},
       {"BANKA|0|Default", "BANKA|1|Savings"}},
  };
  // In the account lists the order is by description, not by code: the names in brackets come
  // before the plain ones, so from -3 up the codes run -2, -3, -1, 0, 1.
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.Text, c.Values, c.Columns), c.Rows) << c.Text;
}

// Payments and expenses without an account take their tenant's, or through "(From Property)"
// their property's; a property on "(None)" gives none.
TEST_F(DataLayerTest, MissingBankAccountsAreFilledIn) {
  // Payment 7 of tenant 2 already lacks an account in the fixture. Clearing payment 3 adds tenant
  // 1, whose account is -2, so both ways of finding an account are exercised.
  Run("update Income set BankAccountId = null where IncomeId = 3");
  // One row per tenant with payments lacking an account, carrying the tenant's own account and the
  // property's beside it. A tenant on -1 is left out.
  const char* income =
      "select Income.TenantId, Tenant.BankAccountId as TenantAccountId, Property.BankAccountId as "
      "PropertyBankAccountId from Income inner join Tenant on Income.TenantId = Tenant.TenantId inner join "
      "Property "
      "on Income.PropertyId = Property.PropertyId where Income.BankAccountId is null and IsDeleted = false "
      "and "
      "Tenant.BankAccountId <> -1 and Income.Payment = true group by Income.TenantId, Tenant.BankAccountId, "
      "Property.BankAccountId";
  // Tenant 1 has -2, so the property's 0 in the last column applies; tenant 2 has 0 of its own.
  EXPECT_EQ(Rows(income), (Strings{"1|-2|0", "2|0|0"}));
  const char* updateIncome =
      "update income set BankAccountId = :BankAccountId where BankAccountId is null and TenantId = :TenantId "
      "and "
      "Payment = True";
  // The count of 1 shows that just payment 3 changed. Tenant 1's charges also have a null account,
  // but Payment = True keeps them out.
  EXPECT_EQ(Run(updateIncome, {{"BankAccountId", Int(0)}, {"TenantId", Int(1)}}), 1);
  EXPECT_EQ(Run(updateIncome, {{"BankAccountId", Int(0)}, {"TenantId", Int(2)}}), 1);
  // The charges still have no account, yet the list is empty because it asks for payments.
  EXPECT_EQ(Rows(income), Strings{});
  const char* expense =
      "select Expense.PropertyId, Property.BankAccountId from Expense inner join Property on "
      "Expense.PropertyId = "
      "Property.PropertyId where Expense.BankAccountId is null and IsDeleted = false and "
      "Property.BankAccountId <> -1 "
      "group by Expense.PropertyId, Property.BankAccountId";
  // Expenses 2 and 3 lack an account. Number 3 belongs to Elm Court, whose account is -1, so
  // property 1 alone is listed.
  EXPECT_EQ(Rows(expense), Strings{"1|0"});
  EXPECT_EQ(
      Run("update Expense set BankAccountId = :BankAccountId where BankAccountId is null and PropertyId = "
          ":PropertyId",
          {{"BankAccountId", Int(0)}, {"PropertyId", Int(1)}}),
      1);
  // Expense 2 has been filled in; expense 3 keeps its null.
  EXPECT_EQ(Rows("select ExpenseId from Expense where BankAccountId is null"), Strings{"3"});
}

// A property's new account goes to its expenses and to the income of its tenants that take the
// property's account; a tenant's to all its income.
TEST_F(DataLayerTest, AccountsChangeForAPropertyOrATenant) {
  // The statements name the new account twice, once to set it and once to compare, so the same
  // value is given under both names.
  const TNamedValues property = {
      {"BankAccountId", Int(1)}, {"BankAccountId1", Int(1)}, {"PropertyId", Int(1)}};
  // Expenses 1, 2 and 5 change: from 0, from null, and the deleted one from 0. The separate null
  // test is needed because null <> 1 is not true in SQL and would pass expense 2 over.
  EXPECT_EQ(Run("update expense set BankaccountId = :BankAccountId where PropertyId = :PropertyId and "
                "(BankaccountId  "
                "is null or BankaccountId <> :BankAccountId1)",
                property),
            3);
  // Tenant 1 is on -2, so its entries 1, 2, 3, 8 and 9 change, charges and the deleted one
  // included. Tenant 2 lives in the same property but has account 0 and is left alone.
  EXPECT_EQ(
      Run("update income set BankaccountId = :BankAccountId where PropertyId = :PropertyId and "
          "(BankaccountId "
          "is null or BankaccountId <> :BankAccountId1) and TenantId in (select tenantid from Tenant where "
          "Tenant.BankAccountId = -2)",
          property),
      5);
  EXPECT_EQ(Rows("select IncomeId from Income where BankAccountId = 1 order by IncomeId"),
            (Strings{"1", "2", "3", "8", "9"}));
  // Entries 4, 5, 6 and 7 of tenant 2, whichever property they are on.
  EXPECT_EQ(
      Run("update income set BankaccountId = :BankAccountId where TenantId = :TenantId and (BankaccountId is "
          "null or BankaccountId <> :BankAccountId1)",
          {{"BankAccountId", Int(1)}, {"BankAccountId1", Int(1)}, {"TenantId", Int(2)}}),
      4);
  // Five from the property and four from the tenant. Income 10 of property 2 stays on account 0.
  EXPECT_EQ(Rows("select count(*) from Income where BankAccountId = 1"), Strings{"9"});
}

}  // namespace
}  // namespace tvtest
