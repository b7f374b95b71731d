// Income and expense rows on the sample database: the steps before a row is stored, the bank
// accounts, the calculated columns, the category and code lists, the charges the data layer adds
// and the editing entry points with the dialogs answered by the scripted shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/exceptions.h"
#include "data/flows/expense_entry.h"
#include "data/flows/income_entry.h"
#include "data/flows/record_view_host.h"
#include "data/services/code_lists.h"
#include "tests/data/data_module_fixture.h"
#include "tests/data/summary_recompute.h"

namespace {

using tvdata::TDataModuleData;
using tvds::EncodeDate;
using tvds::TDataSetState;
using tvds::TVariant;

using tvtest::Money;

// The message of the data layer's expected failure an action raises ("" for none).
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tvdata::ENonLoggedException& error) {
    return error.what();
  }
  return "";
}

// One stored income row as the tests compare it.
struct TStoredIncome {
  std::optional<bool> Payment;
  int32_t TenantId = 0;
  int32_t PropertyId = 0;
  std::optional<int64_t> Due;
  std::optional<int64_t> Paid;
  std::string Category;
  std::optional<int32_t> CategoryId;
  std::optional<int32_t> BankAccountId;
  bool operator==(const TStoredIncome&) const = default;
};

void PrintTo(const TStoredIncome& row, std::ostream* os) {
  const auto opt = [](const auto& value) { return value ? std::to_string(*value) : std::string("null"); };
  *os << "{Payment " << (row.Payment ? (*row.Payment ? "true" : "false") : "null") << ", T " << row.TenantId
      << ", P " << row.PropertyId << ", due " << opt(row.Due) << ", paid " << opt(row.Paid) << ", \""
      << row.Category << "\" " << opt(row.CategoryId) << ", bank " << opt(row.BankAccountId) << "}";
}

class IncomeRowsTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
    Module->SetRefreshCallback([this](TDataModuleData&) { ++Refreshes; });
  }

  dezivadb::TDEZIVATable& Income() { return Module->TableByName("tblIncome_"); }

  // A new row of tblIncome_ for the tenant, dated today, with nothing else typed.
  dezivadb::TDEZIVATable& InsertIncome(int32_t tenantId) {
    dezivadb::TDEZIVATable& income = Income();
    income.Open();
    income.Insert();
    income.FieldByName("TenantId").SetAsInteger(tenantId);
    income.FieldByName("ForPeriod").SetAsDateTime(Clock.Today());
    return income;
  }

  TStoredIncome Stored(int32_t incomeId) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(
        "select Payment, TenantId, PropertyId, AmountDue, AmountPaid, Category, CategoryId, BankAccountId "
        "from Income where IncomeId = " +
        std::to_string(incomeId));
    query.Open();
    EXPECT_FALSE(query.IsEmpty()) << incomeId;
    const auto field = [&](const char* name) -> tvds::TField& { return query.FieldByName(name); };
    TStoredIncome row;
    if (!field("Payment").IsNull()) row.Payment = field("Payment").AsBoolean();
    row.TenantId = field("TenantId").AsInteger();
    row.PropertyId = field("PropertyId").AsInteger();
    if (!field("AmountDue").IsNull()) row.Due = field("AmountDue").AsCurrency();
    if (!field("AmountPaid").IsNull()) row.Paid = field("AmountPaid").AsCurrency();
    row.Category = field("Category").AsString();
    if (!field("CategoryId").IsNull()) row.CategoryId = field("CategoryId").AsInteger();
    if (!field("BankAccountId").IsNull()) row.BankAccountId = field("BankAccountId").AsInteger();
    return row;
  }

  int32_t LastIncomeId() { return QueryInt("select max(IncomeId) from Income"); }

  // A stored income row of tenant 5 (property 3): a charge of 200 unless told otherwise.
  int32_t AddIncomeRow(const std::string& extraColumns = "", const std::string& extraValues = "",
                       const std::string& amounts = "false, 200, null") {
    Exec(
        "insert into Income (IsDeleted, Payment, AmountDue, AmountPaid, PropertyId, TenantId, IncomeDate, "
        "ForPeriod, Category, CategoryId, PartialPayment" +
        extraColumns + ") values (false, " + amounts + ", 3, 5, '2026-12-01', '2026-12-01', 'Rent', 6, 0" +
        extraValues + ")");
    return LastIncomeId();
  }

  int Refreshes = 0;
};

// Before a row is stored: the amount from the dialog's editors, the payment inferred, the
// property from the tenant, the category and the bank account.
TEST_F(IncomeRowsTest, BeforePostTakesTheEditorsAndDerivesTheRow) {
  Exec("update Tenant set BankAccountId = -2 where TenantId = 5");
  Exec("update Property set BankAccountId = 4 where PropertyId = 3");
  const struct {
    const char* Name;
    std::optional<double> PaidEditor, DueEditor;
    std::optional<double> DueField;
    TStoredIncome Expected;
  } cases[] = {
      {"paid editor only",
       50,
       std::nullopt,
       std::nullopt,
       {true, 5, 3, std::nullopt, Money(50), "Rent", 6, 4}},
      {"due editor only",
       std::nullopt,
       80.125,
       std::nullopt,
       {false, 5, 3, Money(80.125), std::nullopt, "Rent", 6, 4}},
      {"both editors: the paid one",
       50,
       80,
       std::nullopt,
       {true, 5, 3, std::nullopt, Money(50), "Rent", 6, 4}},
      {"editors at 0 skipped", 0, 30, std::nullopt, {false, 5, 3, Money(30), std::nullopt, "Rent", 6, 4}},
      {"due 0 is a payment",
       std::nullopt,
       std::nullopt,
       0,
       {true, 5, 3, Money(0), std::nullopt, "Rent", 6, 4}},
      {"due above 0 is a charge",
       99,
       std::nullopt,
       120,
       {false, 5, 3, Money(120), std::nullopt, "Rent", 6, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    dezivadb::TDEZIVATable& income = InsertIncome(5);
    income.FieldByName("PropertyId").SetAsInteger(9);  // replaced by the tenant's
    if (c.DueField) income.FieldByName("AmountDue").SetAsCurrency(Money(*c.DueField));
    Module->Income().SetEditorAmount("DBMoneyEditAmountPaid", c.PaidEditor);
    Module->Income().SetEditorAmount("DBMoneyEditAmountDue", c.DueEditor);
    income.Post();
    EXPECT_EQ(Stored(income.FieldByName("IncomeId").AsInteger()), c.Expected);
    EXPECT_EQ(income.Tag(), 5);
  }

  // Neither amount: the message, and the row stays in insert with nothing stored.
  const int rows = RowCount("Income");
  dezivadb::TDEZIVATable& income = InsertIncome(5);
  Module->Income().SetEditorAmount("DBMoneyEditAmountPaid", std::nullopt);
  Module->Income().SetEditorAmount("DBMoneyEditAmountDue", std::nullopt);
  EXPECT_EQ(MessageOf([&] { income.Post(); }), "Either Amount Due or Amount Paid must be entered");
  EXPECT_EQ(income.State(), TDataSetState::dsInsert);
  EXPECT_EQ(RowCount("Income"), rows);
  income.Cancel();
}

// New rows start as rent of today booked to the tenant's account; a row without a category text
// takes the description of the category list's current row when its code is the row's.
TEST_F(IncomeRowsTest, NewRowDefaultsAndTheCategoryText) {
  dezivadb::TDEZIVATable& income = InsertIncome(5);
  EXPECT_FALSE(income.FieldByName("IsDeleted").AsBoolean());
  EXPECT_EQ(income.FieldByName("IncomeDate").AsDateTime(), Clock.Today());
  EXPECT_EQ(income.FieldByName("Category").AsString(), "Rent");
  EXPECT_EQ(income.FieldByName("CategoryId").AsInteger(), 6);
  EXPECT_EQ(income.FieldByName("BankAccountId").AsInteger(), -3);
  EXPECT_EQ(income.FieldByName("PartialPayment").AsCurrency(), 0);
  EXPECT_TRUE(income.FieldByName("Payment").IsNull());

  ASSERT_EQ(Module->CodeLists().CategoryCode(2, "interest"), 2);  // the list now stands on Interest
  income.FieldByName("AmountDue").SetAsCurrency(Money(10));
  income.FieldByName("Category").Clear();
  income.FieldByName("CategoryId").SetAsInteger(2);
  income.Post();
  EXPECT_EQ(Stored(LastIncomeId()).Category, "Interest");

  // Another code leaves the text empty.
  InsertIncome(5);
  income.FieldByName("AmountDue").SetAsCurrency(Money(10));
  income.FieldByName("Category").Clear();
  income.FieldByName("CategoryId").SetAsInteger(5);
  income.Post();
  EXPECT_EQ(Stored(LastIncomeId()).Category, "");
}

// Income entered for a property row of the tenant chooser belongs to that property.
TEST_F(IncomeRowsTest, IncomeOnAPropertyRowBelongsToTheProperty) {
  Exec(
      "insert into Property (PropertyId, PropertyName, IsDeleted, BankAccountId) values (5, 'Harbour', "
      "false, 8)");
  dezivadb::TDEZIVATable& income = InsertIncome(-5);
  income.FieldByName("AmountDue").SetAsCurrency(Money(100));
  income.Post();
  const TStoredIncome row = Stored(LastIncomeId());
  EXPECT_EQ(row.TenantId, -5);
  EXPECT_EQ(row.PropertyId, 5);
  EXPECT_EQ(row.Payment, false);
  // "(From Tenant)" finds no tenant for a property's own income.
  EXPECT_EQ(row.BankAccountId, -1);
}

TEST_F(IncomeRowsTest, BankAccountComesFromTheTenantThenTheProperty) {
  Exec("update Tenant set BankAccountId = -2 where TenantId = 5");
  Exec("update Tenant set BankAccountId = -1 where TenantId = 6");
  Exec("update Property set BankAccountId = 4 where PropertyId = 3");
  Exec("update Property set BankAccountId = 7 where PropertyId = 9");
  Exec(
      "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, TenancyStart, CurrentRent, "
      "RentPeriod, "
      "BankAccountId) values (40, 9, 'Gone', true, '2026-01-01', 100, -1, 3)");
  Exec("update Property set BankAccountId = 2 where PropertyId = 0");
  const int32_t none = TDataModuleData::NoTenantId;
  const struct {
    int32_t Code, Tenant, Property, Expected;
  } cases[] = {
      {-3, 5, 3, 4},      // the tenant says "(From Property)"
      {-3, 6, 9, -1},     // the tenant says "(None)"
      {-3, 7, 1, 0},      // a tenant without an account reads as 0
      {-3, 40, 9, -1},    // a deleted tenant is not found
      {-3, 123, 3, -1},   // no such tenant
      {-3, none, 3, -1},  // expenses pass no tenant
      {-2, none, 9, 7},   // from the property
      {-2, 5, 0, -1},     // the reserved property is not found
      {-2, 5, 77, -1},    // no such property
      {-1, 5, 3, -1},    {7, 5, 3, 7}, {0, 6, 9, 0},
  };
  // Reading does not need the screens' lists, nor move them.
  dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
  for (const auto& c : cases)
    EXPECT_EQ(Module->Income().GetBankAccountId(c.Code, c.Tenant, c.Property), c.Expected)
        << c.Code << " " << c.Tenant << " " << c.Property;
  EXPECT_FALSE(tenants.Active());
  EXPECT_FALSE(Module->TableByName("tblProperty_").Active());
  tenants.Open();
  tenants.Last();
  const int32_t last = tenants.FieldByName("TenantId").AsInteger();
  EXPECT_EQ(Module->Income().GetBankAccountId(-3, 5, 3), 4);
  EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), last);
}

// The income list's columns for a payment and for a charge, and the tenant view's due columns on
// the fake clock (today 17 December 2026).
TEST_F(IncomeRowsTest, CalculatedColumns) {
  const int32_t charge = AddIncomeRow(", Reference", ", 'c'", "false, 200, null");
  Exec("update Income set PartialPayment = 75.5 where IncomeId = " + std::to_string(charge));
  const int32_t payment = AddIncomeRow(", Reference", ", 'p'", "true, null, 60");
  Exec("update Income set Category = null where IncomeId = " + std::to_string(payment));
  dezivadb::TDEZIVATable& income = Income();
  income.Open();
  const struct {
    int32_t Id;
    std::optional<tvds::TDateTime> DateDue, DatePaid;
    std::optional<int64_t> Arrears;
    int64_t Amount;
    const char* PaymentCategory;
  } rows[] = {
      {charge, EncodeDate(2026, 12, 1), std::nullopt, Money(124.5), Money(200), "Rent Due"},
      {payment, std::nullopt, EncodeDate(2026, 12, 1), std::nullopt, Money(-60), "Payment"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Id);
    ASSERT_TRUE(income.Locate("IncomeId", TVariant(r.Id), 0));
    const auto date = [&](const char* name) -> std::optional<tvds::TDateTime> {
      tvds::TField& field = income.FieldByName(name);
      return field.IsNull() ? std::nullopt : std::optional(field.AsDateTime());
    };
    EXPECT_EQ(date("DateDue"), r.DateDue);
    EXPECT_EQ(date("DatePaid"), r.DatePaid);
    tvds::TField& arrears = income.FieldByName("Arrears");
    EXPECT_EQ(arrears.IsNull() ? std::nullopt : std::optional(arrears.AsCurrency()), r.Arrears);
    EXPECT_EQ(income.FieldByName("Amount").AsCurrency(), r.Amount);
    EXPECT_EQ(income.FieldByName("PaymentCategory").AsString(), r.PaymentCategory);
  }

  Exec(
      "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, TenancyStart, CurrentRent, "
      "RentPeriod) "
      "values (41, 3, 'Due', false, '2026-01-01', 100, -1)");
  for (const char* date : {"2026-12-16", "2026-12-17", "2026-12-18", "2026-12-27"})
    Exec(std::string("insert into Income (IsDeleted, Payment, AmountDue, PropertyId, TenantId, IncomeDate, "
                     "ForPeriod) values (false, false, 10, 3, 41, '") +
         date + "', '" + date + "')");
  dezivadb::TDEZIVAQuery& tenantIncome = Module->QueryByName("sqlTenantIncome_");
  tenantIncome.SetDataSource(nullptr);
  tenantIncome.ParamByName("TenantId")->SetAsInteger(41);
  tenantIncome.Open();
  std::vector<std::pair<bool, std::string>> due;  // newest first
  for (; !tenantIncome.Eof(); tenantIncome.Next())
    due.push_back(
        {tenantIncome.FieldByName("IsDue").AsBoolean(), tenantIncome.FieldByName("DueIn").AsString()});
  EXPECT_THAT(due, testing::ElementsAre(std::pair(false, "10"), std::pair(false, "1"), std::pair(true, ""),
                                        std::pair(true, "")));
}

class CodeListTest : public IncomeRowsTest {};

TEST_F(CodeListTest, CategoriesByCodeAndByDescription) {
  const struct {
    int List;
    int Code;
    const char* Description;
  } known[] = {
      {2, 6, "Rent"}, {2, 1, "Late fees"}, {3, 21, "Repairs"}, {4, 3, "Personal"}, {8, 2, "Insurance"}};
  for (const auto& k : known) {
    EXPECT_EQ(Module->CodeLists().CategoryDescription(k.List, k.Code), k.Description);
    EXPECT_EQ(Module->CodeLists().CategoryCode(k.List, k.Description), k.Code);
  }
  EXPECT_EQ(Module->CodeLists().CategoryCode(2, "LATE FEES"), 1);
  EXPECT_EQ(Module->CodeLists().CategoryCode(2, "Repairs"), 0);  // an expense category only
  EXPECT_EQ(Module->CodeLists().CategoryCode(2, ""), 0);
  EXPECT_EQ(Module->CodeLists().CategoryDescription(2, 21), "");

  // The list holds its type's rows and "<New Category>" (-1); it is reopened only for another type.
  dezivadb::TDEZIVAQuery& categories = Module->QueryByName("sqlCategory_");
  int opens = 0;
  categories.AfterOpen = [&](tvds::TDataSet&) { ++opens; };
  Module->OpenCategories(2);
  Module->OpenCategories(2);
  EXPECT_EQ(opens, 0);
  Module->OpenCategories(3);
  EXPECT_EQ(opens, 1);
  int rows = 0;
  for (categories.First(); !categories.Eof(); categories.Next()) ++rows;
  EXPECT_EQ(rows,
            QueryInt("select count(*) from TypeCodeDescription where Type = 'CTGY3' and Code > -1") + 1);
  ASSERT_TRUE(categories.Locate("Code", TVariant(-1), 0));
  EXPECT_EQ(categories.FieldByName("Description").AsString(), "<New Category>");
  Module->ResetCategoryLookup();
  EXPECT_FALSE(categories.Active());
}

TEST_F(CodeListTest, AddingAndSettingCodes) {
  const auto codes = [&] {
    std::vector<std::pair<int32_t, std::string>> rows;
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("select Code, Description from TypeCodeDescription where Type = 'PAYEE' order by Code");
    for (query.Open(); !query.Eof(); query.Next())
      rows.push_back({query.Fields()[0]->AsInteger(), query.Fields()[1]->AsString()});
    return rows;
  };
  using Rows = std::vector<std::pair<int32_t, std::string>>;
  ASSERT_EQ(codes(), Rows{});
  const std::string longName(40, 'x');
  const struct {
    const char* Type;
    std::string Description;
    bool Added;
  } steps[] = {
      {"PAYEE", "Acme", true},       // the first code of an empty list is 1
      {"PAYEE", "ACME", false},      // in any letter case
      {"payee", "acme", false},      // and of the type
      {"PAYEE", "O'Brien's", true},  // a quote goes through as text
      {"PAYEE", longName, true},     // kept to the column's 30 characters
      {"PAYEE", longName, false},    // which then compare
  };
  for (const auto& s : steps)
    EXPECT_EQ(Module->CodeLists().AddCodeDescription(s.Type, s.Description), s.Added) << s.Description;
  EXPECT_EQ(codes(), (Rows{{1, "Acme"}, {2, "O'Brien's"}, {3, std::string(30, 'x')}}));
  tvds::TStringList list;
  list.Add("stale");
  Module->ListCodeDescriptions("PAYEE", list);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Acme", "O'Brien's", std::string(30, 'x')}));

  // Set: an existing code takes the text in place; a missing one is written; the type is upper case.
  Module->CodeLists().SetCodeDescription("payee", 2, "Smith's 'Yard'");
  Module->CodeLists().SetCodeDescription("Payee", 9, "Zed");
  EXPECT_EQ(codes(), (Rows{{1, "Acme"}, {2, "Smith's 'Yard'"}, {3, std::string(30, 'x')}, {9, "Zed"}}));
  EXPECT_EQ(QueryInt("select count(*) from TypeCodeDescription where Type = 'payee'"), 0);
  // The next code follows the highest.
  EXPECT_TRUE(Module->CodeLists().AddCodeDescription("PAYEE", "Next"));
  EXPECT_EQ(codes().back(), (std::pair<int32_t, std::string>{10, "Next"}));
}

// "<New Category>" opens the options page and reopens the list instead of being stored; the list
// drops down again 200 ms later.
TEST_F(CodeListTest, CategoryCombos) {
  Module->OpenCategories(2);
  dezivadb::TDEZIVAQuery& categories = Module->QueryByName("sqlCategory_");
  int opens = 0;
  categories.AfterOpen = [&](tvds::TDataSet&) { ++opens; };
  int dropDowns = 0;
  EXPECT_TRUE(Module->luComboIncomeCategoryCloseUp(6, [&] { ++dropDowns; }));
  EXPECT_TRUE(Shell.CallsOf("ExecuteOptions").empty());

  const struct {
    bool Contact;
    const char* Page;
  } combos[] = {{false, "IncomeExpense"}, {true, "OtherCategories"}};
  for (const auto& combo : combos) {
    SCOPED_TRACE(combo.Page);
    opens = dropDowns = 0;
    Shell.Answer({.Call = "ExecuteOptions"});
    const auto dropDown = [&] { ++dropDowns; };
    EXPECT_FALSE(combo.Contact ? Module->luComboContactCategoryCloseUp(-1, dropDown)
                               : Module->luComboIncomeCategoryCloseUp(-1, dropDown));
    ASSERT_EQ(Shell.CallsOf("ExecuteOptions").size(), combo.Contact ? 2u : 1u);
    EXPECT_EQ(Shell.CallsOf("ExecuteOptions").back().Args, std::vector<std::string>{combo.Page});
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(categories.Active());
    Scheduler.Advance(199);
    EXPECT_EQ(dropDowns, 0);
    Scheduler.Advance(1);
    EXPECT_EQ(dropDowns, 1);
  }

  // Leaving a combo gives its text to the row being edited only.
  dezivadb::TDEZIVATable& income = Income();
  income.Open();
  tvdata::TRecordViewHost::CategoryExit(income, "Typed");
  EXPECT_EQ(income.State(), TDataSetState::dsBrowse);
  income.Edit();
  tvdata::TRecordViewHost::CategoryExit(income, "Typed");
  EXPECT_EQ(income.FieldByName("Category").AsString(), "Typed");
  income.Cancel();
}

// The tenant combo acts on late fees only: the fee's property follows the tenant, and the fee
// is recalculated.
TEST_F(CodeListTest, TenantComboOnALateFee) {
  const int32_t charge = AddIncomeRow();
  const int32_t fee = AddIncomeRow(", LateFeeFor", ", " + std::to_string(charge));
  dezivadb::TDEZIVATable& income = Income();
  income.Open();
  ASSERT_TRUE(income.Locate("IncomeId", TVariant(charge), 0));
  income.Edit();
  income.FieldByName("TenantId").SetAsInteger(6);
  Module->luComboIncomeTenantCloseUp(income);
  EXPECT_EQ(income.FieldByName("PropertyId").AsInteger(), 3);
  income.Cancel();

  ASSERT_TRUE(income.Locate("IncomeId", TVariant(fee), 0));
  income.Edit();
  income.FieldByName("TenantId").SetAsInteger(6);
  income.FieldByName("IncomeDate").SetAsDateTime(tvds::EncodeDate(2026, 12, 5));
  Module->luComboIncomeTenantCloseUp(income);
  EXPECT_EQ(income.FieldByName("PropertyId").AsInteger(), 9);
  // Four days late on the default tiers: 25 once and 5 a day from the second day.
  EXPECT_EQ(income.FieldByName("AmountDue").AsCurrency(), 400000);
  income.Cancel();
}

class ExpenseRowsTest : public IncomeRowsTest {
 protected:
  dezivadb::TDEZIVATable& InsertExpense(int32_t propertyId) {
    dezivadb::TDEZIVATable& expense = Module->TableByName("tblExpense_");
    expense.Open();
    expense.Insert();
    expense.FieldByName("PropertyId").SetAsInteger(propertyId);
    expense.FieldByName("Description").SetAsString("Gutter repair");
    expense.FieldByName("Payee").SetAsString("Roofs Ltd");
    return expense;
  }
};

TEST_F(ExpenseRowsTest, DefaultsAmountCategoryAndAccount) {
  Exec("update Property set BankAccountId = 4 where PropertyId = 3");
  dezivadb::TDEZIVATable& expense = InsertExpense(3);
  EXPECT_FALSE(expense.FieldByName("IsDeleted").AsBoolean());
  EXPECT_EQ(expense.FieldByName("ExpenseDate").AsDateTime(), Clock.Today());
  EXPECT_EQ(expense.FieldByName("CategoryId").AsInteger(), 0);
  EXPECT_EQ(expense.FieldByName("TempSort").AsString(), "False");
  EXPECT_EQ(expense.FieldByName("BankAccountId").AsInteger(), -2);

  ASSERT_EQ(Module->CodeLists().CategoryCode(3, "Repairs"), 21);
  expense.FieldByName("CategoryId").SetAsInteger(21);
  Module->Income().SetEditorAmount("DBMoneyEditExpenseAmount", 150.12346);
  expense.Post();
  const int32_t id = QueryInt("select max(ExpenseId) from Expense");
  EXPECT_EQ(QueryInt("select Cast(ExpenseAmount * 10000 as Integer) from Expense where ExpenseId = " +
                     std::to_string(id)),
            Money(150.1235));
  EXPECT_EQ(QueryText("select Category from Expense where ExpenseId = " + std::to_string(id)), "Repairs");
  EXPECT_EQ(QueryInt("select BankAccountId from Expense where ExpenseId = " + std::to_string(id)), 4);
  EXPECT_FALSE(Module->ExpenseEntry().ChargePending());

  // Without an editor amount the field's own value stays; "(From Tenant)" finds no tenant.
  Module->Income().SetEditorAmount("DBMoneyEditExpenseAmount", std::nullopt);
  InsertExpense(3);
  expense.FieldByName("ExpenseAmount").SetAsCurrency(Money(12));
  expense.FieldByName("BankAccountId").SetAsInteger(-3);
  expense.Post();
  EXPECT_EQ(QueryInt("select count(*) from Expense where ExpenseAmount = 12 and BankAccountId = -1"), 1);
}

// A new expense ticked "Charge to Tenant" leaves its charge pending; an edited one never does.
TEST_F(ExpenseRowsTest, ChargeToTenantIsHandedOverForNewRowsOnly) {
  Module->OpenCategories(3);
  dezivadb::TDEZIVATable& expense = InsertExpense(9);
  expense.FieldByName("Category").SetAsString("Repairs");
  expense.FieldByName("ExpenseAmount").SetAsCurrency(Money(150));
  expense.FieldByName("TempSort").SetAsString("True");
  expense.Post();
  EXPECT_TRUE(Module->ExpenseEntry().ChargePending());
  EXPECT_EQ(Module->ExpenseEntry().ChargePropertyId(), 9);
  EXPECT_EQ(Module->ExpenseEntry().ChargeAmount(), Money(150));
  EXPECT_EQ(Module->ExpenseEntry().ChargeCategory(), "Repairs");
  EXPECT_EQ(Module->ExpenseEntry().ChargeDescription(), "Gutter repair");

  expense.Edit();
  expense.FieldByName("ExpenseAmount").SetAsCurrency(Money(160));
  expense.Post();
  EXPECT_FALSE(Module->ExpenseEntry().ChargePending());
  InsertExpense(9);
  expense.FieldByName("ExpenseAmount").SetAsCurrency(Money(5));
  expense.Post();
  EXPECT_FALSE(Module->ExpenseEntry().ChargePending());
}

// A stored charge and a stored expense bring their parents' summaries up to date: after each the
// Summary rows are what SQL recomputes from the ledger.
TEST_F(ExpenseRowsTest, StoredRowsKeepTheSummariesOfTheirParents) {
  tvtest::TSummaryRecompute recompute(Module->DbPrimary().DatabaseName());
  const tvds::TDateTime yearStart = User.CurrentFinancialYearStart();
  const auto matches = [&] {
    return tvtest::TSummaryRecompute::Texts(recompute.Stored()) ==
           tvtest::TSummaryRecompute::Texts(recompute.Expected(yearStart));
  };
  Module->UpdateSummaries(-1, -1, 15);
  ASSERT_TRUE(matches());
  Module->AddCharge(3, 5, false, "", 99.5, "Gutter repair", "Rent", Clock.Today());
  EXPECT_TRUE(matches());
  dezivadb::TDEZIVATable& expense = InsertExpense(3);
  expense.FieldByName("ExpenseAmount").SetAsCurrency(Money(42.25));
  expense.Post();
  EXPECT_TRUE(matches());
}

// An income row moved to another tenant (of another property) takes its amount out of the summaries
// of the tenant and property it left, as well as into those it joined.
TEST_F(ExpenseRowsTest, ARowMovedToAnotherTenantLeavesTheSummariesOfItsOldParents) {
  tvtest::TSummaryRecompute recompute(Module->DbPrimary().DatabaseName());
  const tvds::TDateTime yearStart = User.CurrentFinancialYearStart();
  const auto matches = [&] {
    return tvtest::TSummaryRecompute::Texts(recompute.Stored()) ==
           tvtest::TSummaryRecompute::Texts(recompute.Expected(yearStart));
  };
  const int32_t other = QueryInt(
      "select min(TenantId) from Tenant where PropertyId <> 3 and TenantId > 0 and IsDeleted = false");
  ASSERT_GT(other, 0);
  const int32_t id = AddIncomeRow();
  Module->UpdateSummaries(-1, -1, 15);
  ASSERT_TRUE(matches());
  dezivadb::TDEZIVATable& income = Income();
  income.Open();
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(id), 0));
  income.Edit();
  income.FieldByName("TenantId").SetAsInteger(other);
  income.Post();
  EXPECT_EQ(Stored(id).TenantId, other);
  EXPECT_TRUE(matches());
  // Editing the row again without moving it keeps them right too.
  income.Edit();
  income.FieldByName("AmountDue").SetAsCurrency(Money(150));
  income.Post();
  EXPECT_TRUE(matches());
}

class AddChargeTest : public IncomeRowsTest {};

TEST_F(AddChargeTest, AChargeIsStoredWithItsCategoryCodeOrShownInTheDialog) {
  const int rows = RowCount("Income");
  // Nothing to charge and no dialog: nothing at all.
  for (const double amount : {0.0, -5.0})
    Module->AddCharge(3, 5, false, "n", amount, "r", "Rent", Clock.Today());
  EXPECT_EQ(RowCount("Income"), rows);
  EXPECT_FALSE(Income().Active());

  const struct {
    const char* Category;
    int32_t Code;
  } charges[] = {{"late fees", 1}, {"Gutters", 0}};
  for (const auto& c : charges) {
    Module->AddCharge(3, 5, false, "the notes", 150.55556, "Gutter repair", c.Category,
                      EncodeDate(2026, 11, 30));
    EXPECT_EQ(Stored(LastIncomeId()),
              (TStoredIncome{false, 5, 3, Money(150.5556), std::nullopt, c.Category, c.Code, 0}));
    EXPECT_EQ(
        QueryText(
            "select Cast(IncomeDate as char(10)) + ' ' + Cast(ForPeriod as char(10)) + ' ' + Reference + "
            "' ' + Cast(Notes as char(20)) from Income where IncomeId = " +
            std::to_string(LastIncomeId())),
        "2026-11-30 2026-11-30 Gutter repair the notes");
  }

  // With the dialog even a charge of 0 is offered; Cancel stores nothing.
  Shell.AnswerRecordView(true, {{"AmountDue", "75"}});
  Module->AddCharge(3, 5, true, "", 0, "", "Rent", Clock.Today());
  EXPECT_EQ(Stored(LastIncomeId()).Due, Money(75));
  const int before = RowCount("Income");
  Shell.AnswerRecordView(false);
  Module->AddCharge(3, 5, true, "", 20, "", "Rent", Clock.Today());
  EXPECT_EQ(RowCount("Income"), before);
  EXPECT_EQ(Income().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").size(), 2u);
  EXPECT_EQ(Refreshes, 2);
}

// A row the dialog confirms without an amount keeps the dialog up with the message, still in
// insert, until it can be stored.
TEST_F(AddChargeTest, TheDialogStaysUpWhileTheRowLacksAnAmount) {
  const int rows = RowCount("Income");
  Shell.AnswerRecordView(true, {{"AmountDue", ""}});
  Shell.AnswerMessage();
  Shell.AnswerRecordView(true, {{"AmountDue", "40"}});
  Module->AddCharge(3, 5, true, "", 10, "", "Rent", Clock.Today());
  ASSERT_EQ(Shell.CallsOf("ShowMessage").size(), 1u);
  EXPECT_EQ(Shell.CallsOf("ShowMessage")[0].Args,
            (std::vector<std::string>{"Error", "Either Amount Due or Amount Paid must be entered"}));
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").size(), 2u);
  EXPECT_EQ(RowCount("Income"), rows + 1);
  EXPECT_EQ(Stored(LastIncomeId()).Due, Money(40));
}

TEST_F(AddChargeTest, ChargeForSeveralTenants) {
  Exec(
      "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, TenancyStart, CurrentRent, "
      "RentPeriod) "
      "values (42, 1, 'Third', false, '2026-01-01', 100, -1)");
  const int rows = RowCount("Income");
  // A category of the charge's own text (code 0), which the dialog has no box for.
  Shell.Answer(
      {.Call = "ShowRecordView",
       .Fields = {{"AmountDue", "30"}, {"CategoryId", "0"}, {"ForPeriod", "2026-12-17"}},
       .During = [&] { Module->TableByName("tblIncome_").FieldByName("Category").SetAsString("Water"); }});
  const std::vector<int32_t> ids = {5, TDataModuleData::NoTenantId, 6, 42};
  EXPECT_TRUE(Module->AddChargeForTenants("3 tenants", ids, 2));  // 42 lies beyond the index given
  EXPECT_EQ(Module->MultipleTenantText(), "3 tenants");
  EXPECT_EQ(Shell.CallsOf("ShowRecordView")[0].Args, std::vector<std::string>{"rvIncomeMultiple"});
  ASSERT_EQ(RowCount("Income"), rows + 2);
  const int32_t last = LastIncomeId();
  EXPECT_EQ(Stored(last - 1), (TStoredIncome{false, 5, 3, Money(30), std::nullopt, "Water", 0, 0}));
  EXPECT_EQ(Stored(last), (TStoredIncome{false, 6, 9, Money(30), std::nullopt, "Water", 0, 0}));
  EXPECT_EQ(Shell.CallsOf("ProcessMessages").size(), 1u);

  Shell.AnswerRecordView(false);
  EXPECT_FALSE(Module->AddChargeForTenants("", ids, 3));
  EXPECT_EQ(RowCount("Income"), rows + 2);
  EXPECT_THROW(Module->AddChargeForTenants("", ids, 4), std::invalid_argument);
  EXPECT_THROW(Module->AddChargeForTenants("", {}, 0), std::invalid_argument);
}

class EditIncomeTest : public IncomeRowsTest {};

// Each entry point reaches its editor (answered Cancel); none leaves a pending edit behind.
TEST_F(EditIncomeTest, EntryPointsReachTheirEditors) {
  const int32_t charge = AddIncomeRow();
  const int32_t payment = AddIncomeRow("", "", "true, null, 50");
  const int32_t fee = AddIncomeRow(", LateFeeFor", ", " + std::to_string(charge));
  const int32_t recurring = AddIncomeRow(", RecurID", ", 3");
  const int32_t recycled = AddIncomeRow(", Notes", ", 'x'");
  Exec("update Income set IsDeleted = true where IncomeId = " + std::to_string(recycled));
  Exec(
      "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) values (" +
      std::to_string(charge) + ", " + std::to_string(payment) + ", 50, false, 1)");
  const struct {
    const char* Name;
    std::function<void()> Run;
    const char* Dialog;   // the record view shown, or none
    const char* Message;  // what the entry point raises, or none
  } cases[] = {
      {"new income", [&] { Module->EditIncome(5, -1); }, "rvIncomePayment", nullptr},
      {"unknown id", [&] { Module->EditIncome(5, 999999); }, "rvIncomePayment", nullptr},
      {"recycled row", [&] { Module->EditIncome(5, recycled); }, "rvIncomePayment", nullptr},
      {"a payment", [&] { Module->EditIncome(5, payment); }, "rvIncomePayment", nullptr},
      {"a late fee", [&] { Module->EditIncome(5, fee); }, "rvLateFee", nullptr},
      {"a recurring row",
       [&] {
         Shell.AnswerTask(tvdata::TaskDialogCancelled);
         Income().Locate("IncomeId", TVariant(recurring), 0);
         EXPECT_THROW(Module->EditCurrentIncome(), tvds::EAbort);
       },
       nullptr, nullptr},
      {"an allocation row",
       [&] {
         dezivadb::TDEZIVAQuery& allocations = Module->QueryByName("sqlIncomePayments_");
         allocations.SetDataSource(nullptr);
         for (const char* param : {"useTenant", "TenantId", "useProperty", "PropertyId"})
           allocations.ParamByName(param)->SetAsInteger(0);
         Module->OpenIncomePayments();
         Module->SetPaymentDetailFocused(true);
         Module->Action("ActionIncomeEdit")->Execute();
       },
       "rvIncomePayment", nullptr},
      {"Add income",
       [&] {
         Module->SetPaymentDetailFocused(false);
         Module->Action("ActionIncomeAdd")->Execute();
       },
       "rvIncomePayment", nullptr},
  };
  Income().Open();
  const int rows = RowCount("Income");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t shown = Shell.CallsOf("ShowRecordView").size();
    if (c.Dialog) Shell.AnswerRecordView(false);
    EXPECT_EQ(MessageOf(c.Run), c.Message ? c.Message : "");
    const std::vector<tvtest::TShellCall> views = Shell.CallsOf("ShowRecordView");
    ASSERT_EQ(views.size(), shown + (c.Dialog ? 1 : 0));
    if (c.Dialog) {
      EXPECT_EQ(views.back().Args, std::vector<std::string>{c.Dialog});
    }
    EXPECT_EQ(Income().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Module->QueryByName("sqlIncomePayment_").State() == TDataSetState::dsInsert, false);
  }
  EXPECT_EQ(RowCount("Income"), rows);
}

// When the income table cannot open with its filter it opens without it once more; a recycled
// row it then shows is still not edited.
TEST_F(EditIncomeTest, AnOpenRetriedWithoutTheFilterLeavesRecycledRowsAlone) {
  const int32_t charge = AddIncomeRow();
  const int32_t recycled = AddIncomeRow(", Notes", ", 'x'");
  Exec("update Income set IsDeleted = true where IncomeId = " + std::to_string(recycled));
  Income().SetFilterText("NoSuchColumn = 1");
  Shell.AnswerRecordView(false);
  EXPECT_FALSE(Module->EditIncome(5, recycled));
  EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args, std::vector<std::string>{"rvIncomePayment"});
  EXPECT_TRUE(Income().Active());
  EXPECT_FALSE(Income().Filtered());
  Shell.AnswerRecordView(true, {{"Reference", "Dec"}});
  EXPECT_TRUE(Module->EditIncome(5, charge));
  EXPECT_EQ(QueryText("select Reference from Income where IncomeId = " + std::to_string(charge)), "Dec");
}

// Editing a charge shows rvIncome on it; a confirmed change of its amount or tenant removes its
// payment allocations, and an unchanged one keeps them.
TEST_F(EditIncomeTest, EditingAChargeAndItsAllocations) {
  const int32_t charge = AddIncomeRow();
  const int32_t paid = AddIncomeRow("", "", "true, null, 80");
  const std::string ids = std::to_string(charge) + ", " + std::to_string(paid);
  const auto allocate = [&] {
    Exec("delete from PartialPayments");
    Exec("insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted) values (" + ids +
         ", 80, false)");
    Exec("update Income set PartialPayment = 80 where IncomeId in (" + ids + ")");
  };
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Fields;
    bool Ok;
    bool Cleared;
  } cases[] = {
      {"amount changed", {{"AmountDue", "250"}}, true, true},
      {"tenant changed", {{"Tenant", "6"}}, true, true},
      {"reference only", {{"Reference", "Dec"}}, true, false},
      {"cancelled", {{"AmountDue", "1"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    allocate();
    Exec("update Income set AmountDue = 200, TenantId = 5 where IncomeId = " + std::to_string(charge));
    TDataModuleData::RefreshDataSet(Income(), true);
    Shell.AnswerRecordView(c.Ok, c.Fields);
    EXPECT_EQ(Module->EditIncome(5, charge), c.Ok);
    EXPECT_EQ(RowCount("PartialPayments"), c.Cleared ? 0 : 1);
    EXPECT_EQ(
        QueryInt("select count(*) from Income where PartialPayment is null and IncomeId in (" + ids + ")"),
        c.Cleared ? 2 : 0);
    EXPECT_EQ(Income().State(), TDataSetState::dsBrowse);
  }
  // The dialog found its lists open: the tenant chooser and the income categories.
  EXPECT_TRUE(Module->QueryByName("sqlIncomeTenantList_").Active());
  EXPECT_EQ(Module->QueryByName("sqlCategory_").ParamByName("Type")->AsString(), "CTGY2");
}

TEST_F(EditIncomeTest, AddMoniesDueChargesTheCurrentTenant) {
  Module->SetCurrentTenantId(6);
  Shell.AnswerRecordView(true, {{"AmountDue", "95"}, {"ForPeriod", "2026-12-17"}});
  ASSERT_TRUE(Module->Action("ActionIncomeDueAdd")->Execute());
  EXPECT_EQ(Shell.CallsOf("ShowRecordView")[0].Args, std::vector<std::string>{"rvIncome"});
  EXPECT_EQ(Stored(LastIncomeId()), (TStoredIncome{false, 6, 9, Money(95), std::nullopt, "Rent", 6, 0}));
  EXPECT_EQ(Refreshes, 1);
}

}  // namespace

namespace {

// A posted income row shows in the open views of the income screens, each read once: the tenants'
// balances, the properties' income of the year, and the tenant list, whose focus stays where it
// was, on the posting tenant or on another.
TEST_F(IncomeRowsTest, APostedRowShowsInTheOpenViewsEachReadOnce) {
  Module->UpdateSummaries(-1, -1, 15);
  dezivadb::TDEZIVAQuery& summary = Module->Catalogue().sqlTenantIdIncomeSummary_();
  dezivadb::TDEZIVAQuery& propertyIncome = Module->Catalogue().sqlPropertyIncome_();
  dezivadb::TDEZIVAQuery& tenants = Module->Catalogue().sqlTenantList_();
  std::map<std::string, int> opens;
  CountOpens(opens, {&summary, &propertyIncome});
  // Nothing this year yet: no row.
  const auto yearIncome = [&] {
    const TVariant income = propertyIncome.Lookup("PropertyId", TVariant(3), "Income");
    return income.IsNullOrEmpty() ? 0 : income.AsCurrency();
  };
  for (const int focus : {5, 7}) {
    SCOPED_TRACE(focus);
    summary.Open();
    propertyIncome.Open();
    TDataModuleData::RefreshDataSet(tenants, true);
    ASSERT_TRUE(tenants.Locate("TenantId", TVariant(5), 0));
    const int64_t owing = tenants.FieldByName("Outstanding").AsCurrency();
    ASSERT_TRUE(tenants.Locate("TenantId", TVariant(focus), 0));
    const int64_t income = yearIncome();
    const int refreshes = tenants.RefreshCount();
    opens.clear();
    dezivadb::TDEZIVATable& row = InsertIncome(5);
    row.FieldByName("AmountPaid").SetAsCurrency(Money(25.5));
    row.Post();
    EXPECT_EQ(opens,
              (std::map<std::string, int>{{"sqlPropertyIncome_", 1}, {"sqlTenantIdIncomeSummary_", 1}}));
    // The list is calculated again once: its focused row when that is the tenant's, else all rows.
    EXPECT_EQ(tenants.RefreshCount() - refreshes, focus == 5 ? 0 : 1);
    EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), focus);
    EXPECT_EQ(yearIncome(), income + Money(25.5));
    ASSERT_TRUE(tenants.Locate("TenantId", TVariant(5), 0));
    EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), owing - Money(25.5));
    EXPECT_EQ(Module->Summaries().TenantOutstanding(5) * 10000, static_cast<double>(owing - Money(25.5)));
  }
}

// A charge, stored with its dialog or without, tells Income and Summary once; the open tenant
// list then shows the tenant's new balance on the tenant it was on.
TEST_F(IncomeRowsTest, AChargeTellsItsTablesAndTheTenantListShowsTheNewBalance) {
  struct TCase {
    const char* Name;
    std::function<void()> Charge;
    double Amount;
  };
  const std::vector<TCase> cases = {
      {"a charge without the dialog",
       [&] { Module->AddCharge(3, 5, false, "", 120, "", "Rent", Clock.Today()); }, 120},
      {"monies due through the dialog",
       [&] {
         Module->SetCurrentTenantId(5);
         Shell.AnswerRecordView(true, {{"AmountDue", "80"}, {"ForPeriod", "2026-12-17"}});
         EXPECT_TRUE(Module->AddMoniesDue());
       },
       80},
  };
  std::vector<tvdata::TChangeNotices::TTables> told;
  Module->Notices().SetSink([&](const tvdata::TChangeNotices::TTables& tables) {
    told.push_back(tables);
    Module->ShowChanges(tables);
  });
  dezivadb::TDEZIVAQuery& tenants = Module->Catalogue().sqlTenantList_();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataModuleData::RefreshDataSet(tenants, true);
    ASSERT_TRUE(tenants.Locate("TenantId", TVariant(5), 0));
    const int64_t before = tenants.FieldByName("Outstanding").AsCurrency();
    told.clear();
    c.Charge();
    EXPECT_EQ(told, (std::vector<tvdata::TChangeNotices::TTables>{{"Income", "Summary"}}));
    EXPECT_EQ(tenants.FieldByName("TenantId").AsInteger(), 5);
    EXPECT_EQ(tenants.FieldByName("Outstanding").AsCurrency(), before + Money(c.Amount));
  }
}

}  // namespace
