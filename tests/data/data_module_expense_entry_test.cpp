// Expense entry, copies of expense and income rows and their edit and delete actions on the sample
// database, the dialogs answered by the scripted shell and every change read back by SQL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/flows/expense_entry.h"
#include "platform/dataset/db_error.h"
#include "tests/data/data_module_fixture.h"
#include "tests/data/summary_recompute.h"

namespace {

using tvdata::TDataModuleData;
using tvtest::Money;
using Row = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

constexpr int ThisOne = tvdata::TaskDialogFirstLink;
constexpr int TheSeries = tvdata::TaskDialogFirstLink + 1;

class ExpenseEntryTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
  }

  dezivadb::TDEZIVATable& Expenses() { return Module->TableByName("tblExpense_"); }
  dezivadb::TDEZIVATable& Income() { return Module->TableByName("tblIncome_"); }

  // A query of the test's own, open on the statement.
  std::unique_ptr<dezivadb::TDEZIVAQuery> Opened(const std::string& sql) {
    auto query = std::make_unique<dezivadb::TDEZIVAQuery>();
    query->SetDatabaseName(Dir.Path());
    query->SetSQL(sql);
    query->Open();
    return query;
  }

  // Every column of the row by name, as text.
  Row StoredRow(const std::string& table, const std::string& key, int32_t id) {
    auto query = Opened("select * from " + table + " where " + key + " = " + std::to_string(id));
    Row row;
    if (query->IsEmpty()) return row;
    for (tvds::TField* field : query->Fields().List())
      row[field->FieldName()] = field->IsNull() ? "<null>" : field->AsString();
    return row;
  }

  // Each row's columns as texts joined by spaces.
  Strings Rows(const std::string& sql) {
    auto query = Opened(sql);
    Strings rows;
    for (; !query->Eof(); query->Next()) {
      std::string row;
      for (tvds::TField* field : query->Fields().List()) row += (row.empty() ? "" : " ") + field->AsString();
      rows.push_back(row);
    }
    return rows;
  }

  int32_t MaxId(const std::string& table, const std::string& key) {
    return QueryInt("select max(" + key + ") from " + table);
  }

  // The names of the record views shown since `from`.
  Strings DialogsSince(size_t from) {
    Strings names;
    const std::vector<tvtest::TShellCall> calls = Shell.CallsOf("ShowRecordView");
    for (size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].Args.at(0));
    return names;
  }

  void Focus(tvds::TDataSet& dataSet, const std::string& key, int32_t id) {
    if (!dataSet.Active()) dataSet.Open();
    ASSERT_TRUE(dataSet.Locate(key, tvds::TVariant(id), 0)) << key << " " << id;
  }
};

// ---- the expense dialog

// "Charge to Tenant" on a new expense: one charge of the amount for the first active tenant of the
// expense's own property, through the income dialog, whichever property the list has focused.
TEST_F(ExpenseEntryTest, ChargeToTenantChargesTheFirstActiveTenantOfTheExpensesProperty) {
  // A second active tenant on property 9, after its tenant 6.
  Exec(
      "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, Active, TenancyStart, CurrentRent, "
      "RentPeriod) values (30, 9, 'Second', false, true, '2026-01-01', 100, -1)");
  struct TCase {
    const char* Name;
    const char* Setup;
    int32_t StartProperty;   // the property the dialog opens with (the one focused)
    int32_t ChosenProperty;  // the property the user books it to in the dialog
    const char* Ticked;      // "Charge to Tenant"
    bool ExpenseOk;
    std::optional<int32_t> ChargedTenant;  // none: no charge at all
  };
  const TCase cases[] = {
      {"first of two active tenants", "", 9, 9, "True", true, 6},
      {"the booked property, not the focused one", "", 3, 9, "True", true, 6},
      {"the first one inactive", "update Tenant set Active = false where TenantId = 6", 9, 9, "True", true,
       30},
      {"no active tenant: tenant 0", "update Tenant set Active = false where TenantId = 5", 3, 3, "True",
       true, 0},
      {"not ticked", "", 9, 9, "False", true, std::nullopt},
      {"dialog cancelled", "", 9, 9, "True", false, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("update Tenant set Active = true where TenantId in (5, 6, 30)");
    if (*c.Setup) Exec(c.Setup);
    Focus(Module->TableByName("tblProperty_"), "PropertyId", c.StartProperty);
    const int32_t lastExpense = MaxId("Expense", "ExpenseId");
    const int32_t lastIncome = MaxId("Income", "IncomeId");
    const size_t shown = Shell.CallsOf("ShowRecordView").size();
    tvtest::TShellAnswer expense{.Call = "ShowRecordView",
                                 .Ok = c.ExpenseOk,
                                 .Fields = {{"Description", "Gutter repair"},
                                            {"Payee", "Gutters Ltd"},
                                            {"ExpenseAmount", "150"},
                                            {"TempSort", c.Ticked}},
                                 .During = [&] {
                                   Expenses().FieldByName("PropertyId").SetAsInteger(c.ChosenProperty);
                                   Expenses().FieldByName("Category").SetAsString("Repairs");
                                 }};
    Shell.Answer(expense);
    if (c.ChargedTenant) Shell.AnswerRecordView(true);
    EXPECT_EQ(Module->ExpenseEntry().EditExpense(-1, c.StartProperty), c.ExpenseOk);

    EXPECT_EQ(MaxId("Expense", "ExpenseId"), c.ExpenseOk ? lastExpense + 1 : lastExpense);
    if (c.ExpenseOk) {
      EXPECT_EQ(
          QueryInt("select PropertyId from Expense where ExpenseId = " + std::to_string(lastExpense + 1)),
          c.ChosenProperty);
    }
    const Strings dialogs = c.ChargedTenant ? Strings{"rvExpense", "rvIncome"} : Strings{"rvExpense"};
    EXPECT_EQ(DialogsSince(shown), dialogs);
    if (!c.ChargedTenant) {
      EXPECT_EQ(MaxId("Income", "IncomeId"), lastIncome);
      continue;
    }
    ASSERT_EQ(MaxId("Income", "IncomeId"), lastIncome + 1);
    const Row charge = StoredRow("Income", "IncomeId", lastIncome + 1);
    EXPECT_EQ(charge.at("TenantId"), std::to_string(*c.ChargedTenant));
    EXPECT_EQ(QueryInt("select cast(AmountDue * 10000 as Integer) from Income where IncomeId = " +
                       std::to_string(lastIncome + 1)),
              Money(150));
    EXPECT_EQ(charge.at("Payment"), "False");
    EXPECT_EQ(charge.at("Reference"), "Gutter repair");
    EXPECT_EQ(charge.at("Category"), "Repairs");
    EXPECT_FALSE(Module->ExpenseEntry().ChargePending());
  }
}

// A stored expense tells what it wrote: the open property totals show the new figure on their
// focused row, and the income screen hears of it.
TEST_F(ExpenseEntryTest, AStoredExpenseShowsInTheOpenTotalsWithTheirFocusKept) {
  std::vector<tvdata::TChangeNotices::TTables> notices;
  Module->Notices().SetSink([&](const tvdata::TChangeNotices::TTables& tables) {
    notices.push_back(tables);
    Module->ShowChanges(tables);
  });
  int incomeScreen = 0;
  Module->SetOnIncomeScreenRefresh([&](TDataModuleData&) { ++incomeScreen; });
  // The totals list this year's expenses by property: focused on one, the expense goes to another.
  dezivadb::TDEZIVAQuery& totals = Module->QueryByName("sqlPropertyExpense_");
  totals.Open();
  ASSERT_FALSE(totals.IsEmpty());
  const int32_t focused = totals.FieldByName("PropertyId").AsInteger();
  const int32_t booked = focused == 9 ? 3 : 9;
  const auto summary = [&] {
    return Money(Module->QueryFloat(
        "select AmountActual from Summary where ParentType = 0 and SummaryType = 0 and ParentId = " +
        std::to_string(booked)));
  };
  const int64_t before = summary();
  Shell.Answer(
      {.Call = "ShowRecordView",
       .Ok = true,
       .Fields = {{"Description", "Gutter repair"}, {"Payee", "Gutters Ltd"}, {"ExpenseAmount", "150"}}});
  ASSERT_TRUE(Module->ExpenseEntry().EditExpense(-1, booked));

  EXPECT_THAT(notices, testing::Contains(tvdata::TChangeNotices::TTables({"Expense", "Summary"})));
  EXPECT_EQ(summary(), before + Money(150));
  EXPECT_EQ(totals.FieldByName("PropertyId").AsInteger(), focused) << "the focus stays";
  ASSERT_TRUE(totals.Locate("PropertyId", tvds::TVariant(booked), 0));
  EXPECT_EQ(totals.FieldByName("Expense").AsCurrency(), summary());
  EXPECT_GE(incomeScreen, 1);
}

// "Save Payee" adds the payee to the payee list once, whatever its letter case.
TEST_F(ExpenseEntryTest, SavePayeeAddsAPayeeTheListDoesNotHoldInAnyCase) {
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('PAYEE', 1, 'Acme')");
  const struct {
    const char* Payee;
    const char* Ticked;
    bool Ok;
    Strings Expected;  // the PAYEE list after, "code description"
  } cases[] = {
      {"ACME", "True", true, {"1 Acme"}},
      {"acme", "True", true, {"1 Acme"}},
      {"Water Co", "False", true, {"1 Acme"}},
      {"Water Co", "True", false, {"1 Acme"}},
      {"Water Co", "True", true, {"1 Acme", "2 Water Co"}},
      {"WATER CO", "True", true, {"1 Acme", "2 Water Co"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Payee) + " " + c.Ticked);
    Shell.AnswerRecordView(
        c.Ok,
        {{"Description", "Rates"}, {"ExpenseAmount", "20"}, {"Payee", c.Payee}, {"TempString", c.Ticked}});
    EXPECT_EQ(Module->ExpenseEntry().EditExpense(-1, 3), c.Ok);
    EXPECT_EQ(Rows("select Code, Description from TypeCodeDescription where Type = 'PAYEE' order by Code"),
              c.Expected);
  }
}

// An existing expense is edited in place; an id that names no live expense is reported, and no
// expense is started in its place.
TEST_F(ExpenseEntryTest, EditingAnExpenseThatNoLongerExistsSaysSoAndAddsNothing) {
  Exec("update Expense set IsDeleted = true where ExpenseId = 2");
  const struct {
    const char* Name;
    int32_t Id;
    bool Exists;
  } cases[] = {{"live", 3, true}, {"in the recycle bin", 2, false}, {"never stored", 99999, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int rows = RowCount("Expense");
    const size_t messages = Shell.CallsOf("ShowMessage").size();
    if (c.Exists)
      Shell.AnswerRecordView(true, {{"Description", "Lawns and hedges"}});
    else
      Shell.AnswerMessage();
    EXPECT_EQ(Module->ExpenseEntry().EditExpense(c.Id, -1), c.Exists);
    EXPECT_EQ(RowCount("Expense"), rows);
    const std::vector<tvtest::TShellCall> shown = Shell.CallsOf("ShowMessage");
    if (c.Exists) {
      EXPECT_EQ(shown.size(), messages);
      EXPECT_EQ(QueryText("select Description from Expense where ExpenseId = 3"), "Lawns and hedges");
      EXPECT_EQ(QueryInt("select PropertyId from Expense where ExpenseId = 3"), 3);
    } else {
      ASSERT_EQ(shown.size(), messages + 1);
      EXPECT_EQ(shown.back().Args.at(1), tvdata::TExpenseEntry::GoneMessage);
    }
    EXPECT_NE(Expenses().State(), tvds::TDataSetState::dsInsert);
    EXPECT_NE(Expenses().State(), tvds::TDataSetState::dsEdit);
  }
}

// The dialog opens on an existing expense without a change of its own, so that Cancel asks nothing;
// "Save Payee" still starts unticked when the row was stored ticked.
TEST_F(ExpenseEntryTest, AnExistingExpenseOpensUnchangedWithSavePayeeUnticked) {
  for (const char* stored : {"", "True"}) {
    SCOPED_TRACE(std::string("stored \"") + stored + "\"");
    Exec(std::string("update Expense set TempString = ") + (*stored ? "'True'" : "null") +
         " where ExpenseId = 3");
    bool modified = true;
    std::string ticked;
    Shell.Answer({.Call = "ShowRecordView", .Ok = false, .During = [&] {
                    modified = Expenses().Modified();
                    ticked = Expenses().FieldByName("TempString").AsString();
                  }});
    EXPECT_FALSE(Module->ExpenseEntry().EditExpense(3, -1));
    EXPECT_EQ(modified, *stored != 0);
    EXPECT_NE(ticked, "True");
  }
}

// ---- copies

// A copy holds every column of its source but the key (a copied charge starts unpaid), and is
// stored only when its dialog is confirmed.
TEST_F(ExpenseEntryTest, ACopyKeepsEveryColumnButTheKeyAndIsStoredOnlyOnOk) {
  Exec("update Expense set BankAccountId = 1 where ExpenseId in (3, 80)");
  const int32_t charge = QueryInt("select min(IncomeId) from Income where Payment = false and TenantId = 5");
  Exec(
      "update Income set BankAccountId = 1, PartialPayment = 100, RecurId = 5, Notes = 'split' where "
      "IncomeId = " +
      std::to_string(charge));
  struct TCase {
    const char* Name;
    const char* Table;
    const char* Key;
    int32_t Source;
    bool Ok;
    Row Changed;  // the copy's columns that differ from the source's
  };
  const TCase cases[] = {
      {"expense with custom fields", "Expense", "ExpenseId", 3, true, {}},
      {"expense of a series", "Expense", "ExpenseId", 80, true, {}},
      {"expense cancelled", "Expense", "ExpenseId", 3, false, {}},
      {"charge partly paid", "Income", "IncomeId", charge, true, {{"PartialPayment", "0"}}},
      {"charge cancelled", "Income", "IncomeId", charge, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool expense = std::string(c.Table) == "Expense";
    Focus(expense ? Expenses() : Income(), c.Key, c.Source);
    const int32_t last = MaxId(c.Table, c.Key);
    Shell.AnswerRecordView(c.Ok);
    EXPECT_EQ(expense ? Module->ExpenseEntry().CopyExpense() : Module->ExpenseEntry().CopyIncome(), c.Ok);
    if (!c.Ok) {
      EXPECT_EQ(MaxId(c.Table, c.Key), last);
      continue;
    }
    ASSERT_EQ(MaxId(c.Table, c.Key), last + 1);
    Row expected = StoredRow(c.Table, c.Key, c.Source);
    expected[c.Key] = std::to_string(last + 1);
    for (const auto& [column, value] : c.Changed) expected[column] = value;
    EXPECT_EQ(StoredRow(c.Table, c.Key, last + 1), expected);
  }
}

// ---- edit and delete

// The recurring question decides between the row's own dialog and the series'; closing it
// changes nothing.
TEST_F(ExpenseEntryTest, EditingARowOfASeriesAsksWhetherTheRowOrTheSeries) {
  const struct {
    int Answer;
    const char* Dialog;  // "" for none
  } cases[] = {{ThisOne, "rvExpense"}, {TheSeries, "rvRecur"}, {tvdata::TaskDialogCancelled, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    Focus(Expenses(), "ExpenseId", 80);
    const size_t shown = Shell.CallsOf("ShowRecordView").size();
    Shell.AnswerTask(c.Answer);
    if (*c.Dialog) {
      Shell.AnswerRecordView(false);
      Module->Action("ActionExpenseEdit")->Execute();
    } else {
      EXPECT_THROW(Module->Action("ActionExpenseEdit")->Execute(), tvds::EAbort);
    }
    const Strings dialogs = *c.Dialog ? Strings{c.Dialog} : Strings{};
    EXPECT_EQ(DialogsSince(shown), dialogs);
  }
  // A row of no series goes straight to its dialog.
  Focus(Expenses(), "ExpenseId", 3);
  Shell.AnswerRecordView(false);
  Module->Action("ActionExpenseEdit")->Execute();
  EXPECT_EQ(Shell.CallsOf("TaskDialog").size(), 3u);
}

// The deletes of expense and income rows: a series goes whole to the bin with its item made
// inactive, a single row alone; the summaries follow; closing the question changes nothing.
TEST_F(ExpenseEntryTest, DeletesSendTheRowOrItsSeriesToTheRecycleBin) {
  // An income series of three charges of tenant 5.
  Exec(
      "insert into Recurring (RecurID, PropertyId, TenantId, ParentType, CategoryId, Active, StartTime, "
      "Recurrency, Amount) values (6, 3, 5, 2, 6, true, '2026-10-01', 'RRULE:FREQ=MONTHLY', 50)");
  for (const char* date : {"2026-10-01", "2026-11-01", "2026-12-01"})
    Exec(std::string(
             "insert into Income (IsDeleted, Payment, AmountDue, PropertyId, TenantId, IncomeDate, "
             "ForPeriod, Category, CategoryId, PartialPayment, RecurId) values (false, false, 50, 3, 5, '") +
         date + "', '" + date + "', 'Rent', 6, 0, 6)");
  const int32_t first = QueryInt("select min(IncomeId) from Income where RecurId = 6");
  tvtest::TSummaryRecompute recompute(Module->DbPrimary().DatabaseName());
  const auto summariesMatch = [&] {
    return tvtest::TSummaryRecompute::Texts(recompute.Stored()) ==
           tvtest::TSummaryRecompute::Texts(recompute.Expected(User.CurrentFinancialYearStart()));
  };
  Module->UpdateSummaries(-1, -1, 15);
  ASSERT_TRUE(summariesMatch());

  struct TCase {
    const char* Name;
    const char* Action;
    std::function<void()> Focus;
    int Answer;            // 0: no question expected
    const char* Deleted;   // the rows in the bin after, by SQL
    const char* Inactive;  // the item inactive after ("" when it stays active)
  };
  dezivadb::TDEZIVAQuery& tenantIncome = Module->QueryByName("sqlTenantIncome_");
  const auto focusTenantIncome = [&](int32_t id) {
    return [&, id] {
      tenantIncome.Close();
      tenantIncome.SetDataSource(nullptr);
      tenantIncome.ParamByName("TenantId")->SetAsInteger(5);
      Focus(tenantIncome, "IncomeId", id);
    };
  };
  const std::string series = "select count(*) from Income where RecurId = 6 and IsDeleted = true";
  const TCase cases[] = {
      {"income: question closed", "ActionIncomeDelete", [&] { Focus(Income(), "IncomeId", first); },
       tvdata::TaskDialogCancelled, "0", ""},
      {"income: this one", "ActionIncomeDelete", [&] { Focus(Income(), "IncomeId", first); }, ThisOne, "1",
       ""},
      {"tenant screen: this one", "ActionDeleteIncome_Tenant", focusTenantIncome(first + 1), ThisOne, "2",
       ""},
      {"tenant screen: the series", "ActionDeleteIncome_Tenant", focusTenantIncome(first + 2), TheSeries, "3",
       "6"},
      {"expense: the series", "ActionExpenseDelete", [&] { Focus(Expenses(), "ExpenseId", 80); }, TheSeries,
       "", "5"},
      {"expense of no series", "ActionExpenseDelete", [&] { Focus(Expenses(), "ExpenseId", 3); }, 0, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Focus();
    if (c.Answer) Shell.AnswerTask(c.Answer);
    if (c.Answer != tvdata::TaskDialogCancelled) Shell.AnswerConfirm(true);
    if (c.Answer == tvdata::TaskDialogCancelled)
      EXPECT_THROW(Module->Action(c.Action)->Execute(), tvds::EAbort);
    else
      EXPECT_TRUE(Module->Action(c.Action)->Execute());
    if (*c.Deleted) {
      EXPECT_EQ(QueryText(series), c.Deleted);
    }
    if (*c.Inactive) {
      EXPECT_EQ(QueryText(std::string("select Active from Recurring where RecurID = ") + c.Inactive),
                "False");
    }
    EXPECT_TRUE(summariesMatch());
  }
  EXPECT_EQ(QueryText("select Active from Recurring where RecurID = 6"), "False");
  EXPECT_EQ(QueryInt("select count(*) from Expense where RecurId = 5 and IsDeleted = false"), 0);
  EXPECT_EQ(QueryText("select IsDeleted from Expense where ExpenseId = 3"), "True");
  EXPECT_EQ(QueryText("select IsDeleted from Expense where ExpenseId = 1"), "False");
}

// ---- enabling

TEST_F(ExpenseEntryTest, RowActionsAreEnabledWithRowsAndIncomeOnesNotOnAnAllocation) {
  const struct {
    const char* Name;
    bool Rows;  // the lists have rows
    bool PaymentDetailFocused;
    bool ExpenseEnabled, IncomeEnabled;
  } cases[] = {
      {"rows", true, false, true, true},
      {"rows, an allocation focused", true, true, true, false},
      {"no rows", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec(std::string("update Expense set IsDeleted = ") + (c.Rows ? "false" : "true"));
    Exec(std::string("update Income set IsDeleted = ") + (c.Rows ? "false" : "true"));
    TDataModuleData::RefreshDataSet(Expenses(), true);
    TDataModuleData::RefreshDataSet(Income(), true);
    Module->SetPaymentDetailFocused(c.PaymentDetailFocused);
    for (const char* name : {"ActionExpenseEdit", "ActionExpenseDelete", "ActionExpenseCopy"}) {
      Module->Action(name)->Update();
      EXPECT_EQ(Module->Action(name)->Enabled(), c.ExpenseEnabled) << name;
    }
    for (const char* name : {"ActionIncomeCopy", "ActionIncomeDelete"}) {
      Module->Action(name)->Update();
      EXPECT_EQ(Module->Action(name)->Enabled(), c.IncomeEnabled) << name;
    }
    EXPECT_TRUE(Module->Action("ActionDeleteIncome_Tenant")->Enabled());
  }
}

}  // namespace
