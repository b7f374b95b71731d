// Bank accounts on the sample database with rows of the test's own in 2035 (accounts 7 and 8,
// properties 900 and 901, tenants 900 to 903): the register's rows, order and balances, the
// running balance, account codes and their propagation, and the bank-item operations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/dataset_helpers.h"
#include "data/exceptions.h"
#include "data/flows/bank_item_flow.h"
#include "data/services/bank_register.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvds::EncodeDate;
using Strings = std::vector<std::string>;

std::string Money(const tvds::TField& field) {
  return field.IsNull() ? "-" : tvds::FormatFloat("0.##", static_cast<double>(field.AsCurrency()) / 10000.0);
}

class DataModuleBankTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    Exec("INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('BANKA', 7, 'Seventh Bank')");
    Exec("INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('BANKA', 8, 'Eighth Bank')");
    Exec("INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('BANKA', 9, 'Ninth Bank')");
    Exec(
        "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, BankAccountId) VALUES (900, 'P900', "
        "FALSE, 7)");
    Exec(
        "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, BankAccountId) VALUES (901, 'P901', "
        "FALSE, 8)");
    AddTenant(900, 900, 7);
    AddTenant(901, 900, -1);
    AddTenant(902, 901, -2);
    AddTenant(903, 901, 7);
    OpenModule();
  }

  void AddTenant(int id, int property, int account) {
    Exec(
        "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, "
        "RentPeriod, "
        "Active, BankAccountId) VALUES (" +
        std::to_string(id) + ", " + std::to_string(property) + ", FALSE, 'T" + std::to_string(id) +
        "', '2030-01-01', 0, -1, FALSE, " + std::to_string(account) + ")");
  }
  // account "NULL" leaves the row without one.
  void AddExpense(const std::string& date, const std::string& amount, const std::string& account,
                  int property = 900) {
    Exec(
        "INSERT INTO Expense (PropertyId, IsDeleted, Description, Payee, ExpenseAmount, ExpenseDate, "
        "BankAccountId) VALUES (" +
        std::to_string(property) + ", FALSE, 'expense text', 'Plumber', " + amount + ", '" + date + "', " +
        account + ")");
  }
  void AddPayment(const std::string& date, const std::string& amount, const std::string& account,
                  int status = 0, int tenant = 900, int property = 900) {
    Exec(
        "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, AmountPaid, IncomeDate, ForPeriod, "
        "Description, Status, BankAccountId) VALUES (FALSE, TRUE, " +
        std::to_string(property) + ", " + std::to_string(tenant) + ", " + amount + ", '" + date + "', '" +
        date + "', 'payment text', " + std::to_string(status) + ", " + account + ")");
  }
  void AddCharge(const std::string& date, int tenant, int property, const std::string& account) {
    Exec(
        "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
        "BankAccountId) VALUES (FALSE, FALSE, " +
        std::to_string(property) + ", " + std::to_string(tenant) + ", 400, '" + date + "', '" + date + "', " +
        account + ")");
  }
  void AddItem(const std::string& date, const std::string& deposit, const std::string& payment,
               int account = 7, const std::string& payee = "Bank fee") {
    Exec(
        "INSERT INTO BankItems (BankAccountId, Payee, Deposit, Payment, ItemDate, IsDeleted, Description) "
        "VALUES (" +
        std::to_string(account) + ", '" + payee + "', " + deposit + ", " + payment + ", '" + date +
        "', FALSE, 'item text')");
  }

  // The register of the account (-1 all) over the months of 2035 from `first` until before `end`.
  dezivadb::TDEZIVAQuery& Register(int account, int first, int end) {
    Shell.BankPeriod = tvdata::TDatePeriod{EncodeDate(2035, first, 1), EncodeDate(2035, end, 1)};
    dezivadb::TDEZIVAQuery& chooser = Module->QueryByName("sqlFilterBankAccounts");
    if (!chooser.Active()) chooser.Open();
    EXPECT_TRUE(chooser.Locate("BankAccountId", tvds::TVariant(account), 0));
    Module->OpenAccountRegister(true);
    return Module->QueryByName("sqlAccounts_");
  }

  // "type|date|account name|payee|deposit|payment|highlight|running balance" of each row.
  Strings RegisterRows(dezivadb::TDEZIVAQuery& accounts) {
    Strings rows;
    double running = Module->BankOpeningBalance();
    for (accounts.First(); !accounts.Eof(); accounts.Next()) {
      const tvds::TField& deposit = accounts.FieldByName("Deposit");
      const tvds::TField& payment = accounts.FieldByName("Payment");
      running +=
          (static_cast<double>(deposit.AsCurrency()) - static_cast<double>(payment.AsCurrency())) / 10000.0;
      rows.push_back(accounts.FieldByName("ParentType").AsString() + "|" +
                     tvds::FormatDateTime("mm-dd", accounts.FieldByName("PiDate").AsDateTime()) + "|" +
                     accounts.FieldByName("AccountName").AsString() + "|" +
                     accounts.FieldByName("Payee").AsString() + "|" + Money(deposit) + "|" + Money(payment) +
                     "|" + accounts.FieldByName("Highlight").AsString() + "|" +
                     tvds::FormatFloat("0.##", running));
    }
    return rows;
  }

  std::string Accounts(const std::string& table, const std::string& where) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("select BankAccountId from " + table + " where " + where + " order by 1");
    query.Open();
    std::string text;
    for (query.First(); !query.Eof(); query.Next())
      text +=
          (text.empty() ? "" : ",") + (query.Fields()[0]->IsNull() ? "null" : query.Fields()[0]->AsString());
    return text;
  }
};

// Opening balance from everything before the period, rows in date order with bounced payments
// and their reversals, the running balance ending at the closing balance.
TEST_F(DataModuleBankTest, RegisterRowsAndBalances) {
  AddExpense("2034-12-20", "100", "7");
  AddPayment("2034-11-02", "100", "7");
  AddItem("2034-10-05", "100", "NULL");
  AddItem("2034-10-06", "40", "40");
  // Not in account 7: another account, deleted rows.
  AddPayment("2034-11-02", "999", "8");
  Exec(
      "INSERT INTO BankItems (BankAccountId, Payee, Deposit, ItemDate, IsDeleted) VALUES (7, 'x', 999, "
      "'2034-10-05', TRUE)");

  AddPayment("2035-01-15", "500", "7", 4);
  Exec("UPDATE Income SET AmountPaid = -500 WHERE Status = 4 AND TenantId = 900");
  AddPayment("2035-01-15", "500", "7", 1);
  AddPayment("2035-01-15", "250", "7");
  AddExpense("2035-01-05", "30", "7");
  AddItem("2035-01-10", "20", "5");
  AddPayment("2035-02-01", "70", "7");  // after the period

  dezivadb::TDEZIVAQuery& accounts = Register(7, 1, 2);
  EXPECT_DOUBLE_EQ(Module->BankOpeningBalance(), 100);  // -100 + 100 + (100 + 40 - 40)
  EXPECT_EQ(RegisterRows(accounts),
            (Strings{"E|01-05|Seventh Bank|Plumber|-|30|0|70", "B|01-10|Seventh Bank|Bank fee|20|5|0|85",
                     "I|01-15|Seventh Bank|Deposit|250|-|0|335",
                     "I|01-15|Seventh Bank|Deposit (Cancelled)|500|-|0|835",
                     "I|01-15|Seventh Bank|Adjustment|-500|-|1|335"}));
  EXPECT_DOUBLE_EQ(Module->BankClosingBalance(), 335);
  // The row's own text is its Description.
  accounts.First();
  EXPECT_EQ(accounts.FieldByName("Description").AsString(), "expense text");

  // Without force an open register stays; a forced one reads the new rows.
  AddItem("2035-01-20", "1", "NULL");
  Module->OpenAccountRegister(false);
  EXPECT_EQ(RegisterRows(accounts).size(), 5u);
  Module->OpenAccountRegister(true);
  EXPECT_EQ(RegisterRows(accounts).size(), 6u);
  EXPECT_DOUBLE_EQ(Module->BankClosingBalance(), 336);
}

// "( All )" holds every real account and never "(None)" or a code with no account.
TEST_F(DataModuleBankTest, AllAccountsShowRealAccountsOnly) {
  AddPayment("2035-03-02", "10", "7");
  AddPayment("2035-03-03", "20", "8");
  AddPayment("2035-03-04", "40", "-1");
  AddPayment("2035-03-05", "80", "55");
  AddExpense("2035-03-06", "160", "-1");
  AddItem("2035-03-07", "320", "NULL", -1);
  dezivadb::TDEZIVAQuery& accounts = Register(-1, 3, 4);
  EXPECT_EQ(RegisterRows(accounts).size(), 2u);
  for (accounts.First(); !accounts.Eof(); accounts.Next())
    EXPECT_GE(accounts.FieldByName("BankAccountId").AsInteger(), 0);
  EXPECT_DOUBLE_EQ(Module->BankClosingBalance() - Module->BankOpeningBalance(), 30);
  // Without the Bank Accounts screen there is no period: the register stays closed.
  Shell.BankPeriod.reset();
  Module->OpenAccountRegister(true);
  EXPECT_FALSE(accounts.Active());
  EXPECT_DOUBLE_EQ(Module->BankOpeningBalance(), 0);
}

// A payment posted with the tenant's code (-3) for a tenant on "(From Property)" is booked to the
// property's account and listed there.
TEST_F(DataModuleBankTest, PaymentFromPropertyAccountThroughTenant) {
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  income.Insert();
  income.FieldByName("TenantId").SetAsInteger(902);
  income.FieldByName("PropertyId").SetAsInteger(901);
  income.FieldByName("Payment").SetAsBoolean(true);
  income.FieldByName("AmountPaid").SetAsCurrency(450000);
  income.FieldByName("IncomeDate").SetAsDateTime(EncodeDate(2035, 5, 3));
  income.FieldByName("ForPeriod").SetAsDateTime(EncodeDate(2035, 5, 1));
  income.FieldByName("BankAccountId").SetAsInteger(-3);
  income.Post();
  EXPECT_EQ(Accounts("Income", "TenantId = 902"), "8");
  EXPECT_EQ(RegisterRows(Register(8, 5, 6)), (Strings{"I|05-03|Eighth Bank|Deposit|45|-|0|45"}));
}

// Rows without an account take the tenant's (or, on "(From Property)", the property's) after the
// rent calculation; "(None)" tenants and properties leave them without one. Charges keep none.
TEST_F(DataModuleBankTest, RentCalculationFillsMissingAccounts) {
  AddPayment("2035-01-02", "1", "NULL", 0, 900, 900);
  AddPayment("2035-01-02", "1", "NULL", 0, 901, 900);
  AddPayment("2035-01-02", "1", "NULL", 0, 902, 901);
  AddPayment("2035-01-02", "1", "5", 0, 902, 901);
  AddCharge("2035-01-02", 903, 901, "NULL");
  AddExpense("2035-01-02", "1", "NULL", 900);
  AddExpense("2035-01-02", "1", "NULL", 901);
  Exec(
      "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, BankAccountId) VALUES (902, 'P902', FALSE, "
      "-1)");
  AddExpense("2035-01-02", "1", "NULL", 902);
  Module->CalculateRents();
  EXPECT_EQ(Accounts("Income", "TenantId = 900 and Payment"), "7");
  EXPECT_EQ(Accounts("Income", "TenantId = 901 and Payment"), "null");
  EXPECT_EQ(Accounts("Income", "TenantId = 902 and Payment"), "5,8");
  EXPECT_EQ(Accounts("Income", "TenantId = 903 and not Payment"), "null");
  EXPECT_EQ(Accounts("Expense", "PropertyId = 900"), "7");
  EXPECT_EQ(Accounts("Expense", "PropertyId = 901"), "8");
  EXPECT_EQ(Accounts("Expense", "PropertyId = 902"), "null");
}

// A property's new account moves its expenses and the income of its tenants on "(From
// Property)" only; a tenant's moves every income row of the tenant.
TEST_F(DataModuleBankTest, ChangingPropertyAndTenantAccounts) {
  AddExpense("2035-01-02", "1", "8", 901);
  AddExpense("2035-01-03", "1", "NULL", 901);
  AddExpense("2035-01-04", "1", "7", 900);
  AddPayment("2035-01-02", "1", "8", 0, 902, 901);
  AddCharge("2035-01-02", 902, 901, "NULL");
  AddPayment("2035-01-02", "1", "7", 0, 903, 901);
  Module->BankRegister().ChangePropertyBankAccount(901, 9);
  EXPECT_EQ(Accounts("Expense", "PropertyId = 901"), "9,9");
  EXPECT_EQ(Accounts("Expense", "PropertyId = 900"), "7");
  EXPECT_EQ(Accounts("Income", "TenantId = 902"), "9,9");
  EXPECT_EQ(Accounts("Income", "TenantId = 903"), "7");
  AddCharge("2035-01-05", 903, 901, "NULL");
  Module->ChangeTenantBankAccount(903, 8);
  EXPECT_EQ(Accounts("Income", "TenantId = 903"), "8,8");
  EXPECT_EQ(Accounts("Income", "TenantId = 902"), "9,9");
}

// Adding, editing and deleting bank items through the dialog and the register's actions.
TEST_F(DataModuleBankTest, BankItemsAddEditDelete) {
  Shell.BankPeriod = tvdata::TDatePeriod{EncodeDate(2026, 12, 1), EncodeDate(2027, 1, 1)};
  Shell.AnswerRecordView(true, {{"BankAccountId", "7"}, {"Payee", "New Payee"}, {"Deposit", "12.5"}},
                         {{"CheckBoxBankItem_SavePayee", "True"}});  // the dialog's "Save Payee" box
  EXPECT_TRUE(Module->Action("ActionBankAccountItemAdd")->Execute());
  EXPECT_EQ(
      QueryText("select Payee + '|' + Cast(ItemDate as char(10)) + '|' + Cast(IsDeleted as char(5)) from "
                "BankItems where Payee = 'New Payee'"),
      "New Payee|2026-12-17|False");
  EXPECT_EQ(
      QueryText("select Description from TypeCodeDescription where Type = 'PAYEE' and Description = 'New "
                "Payee'"),
      "New Payee");
  EXPECT_FALSE(Module->BankItem().BankItemSavePayee());
  const int id = QueryInt("select ItemId from BankItems where Payee = 'New Payee'");

  // The register shows the new item; "Edit item" on it opens the item, Cancel changes nothing.
  dezivadb::TDEZIVAQuery& accounts = Module->QueryByName("sqlAccounts_");
  ASSERT_TRUE(accounts.Active());
  ASSERT_TRUE(accounts.Locate("ParentId", tvds::TVariant(id), 0));
  Module->Action("ActionBankAccountItemEdit")->Update();
  EXPECT_TRUE(Module->Action("ActionBankAccountItemEdit")->Enabled());
  EXPECT_FALSE(Module->Action("ActionBadChequeBankAccount")->Enabled());
  Shell.AnswerRecordView(false, {{"Payee", "Changed"}});
  EXPECT_FALSE(Module->BankItem().EditRegisterItem());
  Shell.AnswerRecordView(true, {{"Payment", "3"}});
  EXPECT_TRUE(Module->BankItem().EditBankItem(id));
  EXPECT_EQ(QueryText("select Payee + '|' + Cast(Payment as char(10)) from BankItems where ItemId = " +
                      std::to_string(id)),
            "New Payee|3");
  EXPECT_FALSE(Module->BankItem().EditBankItem(id + 1000));  // no such item: no dialog

  // Deleting asks; No keeps the item, Yes sends it to the recycle bin; a missing item does nothing.
  Shell.AnswerConfirm(false);
  EXPECT_FALSE(Module->BankItem().DeleteBankItem(id, true));
  Shell.AnswerConfirm(true);
  EXPECT_TRUE(Module->BankItem().DeleteBankItem(id, true));
  EXPECT_EQ(
      QueryText("select Cast(IsDeleted as char(5)) from BankItems where ItemId = " + std::to_string(id)),
      "True");
  EXPECT_FALSE(Module->BankItem().DeleteBankItem(id + 1000, false));
  EXPECT_FALSE(accounts.Locate("ParentId", tvds::TVariant(id), 0));
}

// "Edit item" follows the row's type; an empty register has nothing to edit.
TEST_F(DataModuleBankTest, EditItemByRowType) {
  AddPayment("2035-06-02", "10", "7");
  AddExpense("2035-06-03", "5", "7");
  dezivadb::TDEZIVAQuery& accounts = Register(7, 6, 7);
  accounts.First();
  ASSERT_EQ(accounts.FieldByName("ParentType").AsString(), "I");
  Module->ActionList1Update();
  EXPECT_TRUE(Module->Action("ActionBankAccountItemEdit")->Enabled());
  EXPECT_TRUE(Module->Action("ActionBadChequeBankAccount")->Enabled());
  accounts.Next();
  ASSERT_EQ(accounts.FieldByName("ParentType").AsString(), "E");
  Module->ActionList1Update();
  EXPECT_FALSE(Module->Action("ActionBadChequeBankAccount")->Enabled());
  // The expense's own dialog; cancelled, it reports no change.
  Shell.AnswerRecordView(false);
  EXPECT_FALSE(Module->BankItem().EditRegisterItem());
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args.at(0), "rvExpense");

  Register(7, 8, 9);
  Module->ActionList1Update();
  EXPECT_FALSE(Module->Action("ActionBankAccountItemEdit")->Enabled());
  EXPECT_FALSE(Module->BankItem().EditRegisterItem());
}

// "Account Options" opens its page and then the register.
TEST_F(DataModuleBankTest, AccountOptionsReopensTheRegister) {
  Shell.BankPeriod = tvdata::TDatePeriod{EncodeDate(2035, 1, 1), EncodeDate(2035, 2, 1)};
  Shell.Answer({.Call = "ExecuteOptions", .Ok = true});
  EXPECT_TRUE(Module->Action("ActionBankAccountOptions")->Execute());
  EXPECT_EQ(Shell.CallsOf("ExecuteOptions").back().Args, Strings{"BankAccounts"});
  EXPECT_TRUE(Module->QueryByName("sqlAccounts_").Active());
}

// Only a property being edited offers to move its rows when its account changes.
TEST_F(DataModuleBankTest, PropertyAccountChangeWhileEdited) {
  dezivadb::TDEZIVAQuery& property = Module->QueryByName("sqlProperty_");
  tvdata::OpenWithParam(property, tvds::TVariant(900), true);
  EXPECT_FALSE(Module->PropertyBankAccountChanged());
  property.Edit();
  property.FieldByName("BankAccountId").SetAsInteger(8);
  EXPECT_TRUE(Module->PropertyBankAccountChanged());
  EXPECT_EQ(Module->PropertyBankAccountId(), 8);
  property.Cancel();
}

}  // namespace
