// The record-view dialogs' decisions on the sample database, through the scripted shell that builds
// them as the dialog builder does: the fields made and their labels, the styles, the required-field
// check, the property dialog's "Update existing" box, the notes actions and the contact's name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/data_action.h"
#include "data/dataset_helpers.h"
#include "data/flows/contacts_and_logs.h"
#include "data/flows/payment_entry.h"
#include "data/flows/record_view_host.h"
#include "data/flows/recurring_item_flow.h"
#include "tests/data/sample_copy_fixture.h"

namespace {

using tvdata::TDataModuleData;
using tvdata::TRecordViewControl;
using tvtest::TRecordViewShown;
using TFields = std::vector<std::pair<std::string, std::string>>;
using testing::ElementsAreArray;

// Each test scripts its answers through Shell and then reads back what Shell recorded in
// RecordViews and CallsOf. Both records grow for the whole test, so checks look at the last entry
// or count from a number taken beforehand.
class RecordViewTest : public tvtest::TSampleCopyTest {
 protected:
  // Every test gets its sample copy before its body runs, so Module is already open in the helpers
  // below.
  void SetUp() override { OpenSampleCopy(); }

  // Queues one answer, shows the dialog and returns what was recorded. The default answer is
  // Cancel. Just one answer is queued, so with ok set the given fields must satisfy the
  // required-field check; tests that expect a warning queue their answers themselves. The result
  // is a copy and stays valid after later dialogs and after the dataset is cancelled.
  TRecordViewShown Show(const std::string& dialog, const std::string& source, bool ok = false,
                        TFields fields = {}, TFields editors = {}) {
    Shell.AnswerRecordView(ok, std::move(fields), std::move(editors));
    // Taken before the call, so that a dialog that records nothing is reported here instead of an
    // earlier one being returned as if it were this one.
    const size_t shown = Shell.RecordViews.size();
    Shell.ShowRecordView(dialog, *Module->DataSource(source));
    if (Shell.RecordViews.size() != shown + 1) {
      ADD_FAILURE() << dialog << " was not built as a record view";
      return {};
    }
    return Shell.RecordViews.back();
  }

  // Both ends are included. The options alone are not enough: the module has to apply them before
  // a dialog is built. The numbers follow the field order, so in the expense range 131 to 137 the
  // fifth, 135, is CustomNumber2.
  void ShowCustomFields(int first, int last, bool shown) {
    for (int n = first; n <= last; ++n) User.SetShowCustomField(n, shown);
    Module->ApplyCustomFieldSettings();
  }

  // Opens the table on first use and returns the same object afterwards, so an Insert through one
  // call can be cancelled through another.
  dezivadb::TDEZIVATable& Expenses() {
    dezivadb::TDEZIVATable& expense = Module->TableByName("tblExpense_");
    if (!expense.Active()) expense.Open();
    return expense;
  }
};

// The expense dialog: the custom fields follow the options, "Charge to Tenant" only for a new row.
TEST_F(RecordViewTest, TheExpenseDialogMakesTheFieldsOfTheOptionsAndTheRow) {
  // The order counts, because ElementsAreArray compares position by position. These nine fields
  // open the dialog in all four cases.
  const std::vector<std::string> head = {"Property",      "CategoryId",  "Description", "Payee", "TempString",
                                         "ExpenseAmount", "ExpenseDate", "Reference",   "Notes"};
  const std::vector<std::string> custom = {"CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                                           "CustomNumber2", "CustomNumber3", "CustomDate1"};
  // Names the field once for all cases; the label can be checked only in the two where the custom
  // fields are made.
  User.SetCustomFieldName(135, "Meter reading");
  // The four combinations of the two switches, so that neither condition can hide behind the
  // other.
  const struct {
    const char* Name;
    bool CustomShown;
    bool NewRow;
  } cases[] = {{"existing row", false, false},
               {"new row", false, true},
               {"custom fields shown", true, false},
               {"custom fields shown, new row", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ShowCustomFields(131, 137, c.CustomShown);
    dezivadb::TDEZIVATable& expense = Expenses();
    // The row must be in insert state before the dialog is built, since that is what makes it add
    // TempSort.
    if (c.NewRow) expense.Insert();
    const TRecordViewShown shown = Show("rvExpense", "DataSourceExpense");
    // Drops the inserted row, so that the third case, which follows a new row, starts on an
    // existing one again.
    expense.Cancel();
    std::vector<std::string> expected = head;
    if (c.CustomShown) expected.insert(expected.end(), custom.begin(), custom.end());
    // TempSort comes after the custom fields and before BankAccountId, which is last in every
    // case. With both switches on the list has 9 + 7 + 1 + 1 = 18 fields, with both off 10.
    if (c.NewRow) expected.push_back("TempSort");
    expected.push_back("BankAccountId");
    EXPECT_THAT(shown.Fields(), ElementsAreArray(expected));
    EXPECT_EQ(shown.Caption, "Expense Details");
    // The comparison is exact, so the trailing blank is part of the expected label.
    EXPECT_EQ(shown.Control("CategoryId").Label, "Category ");
    EXPECT_EQ(shown.Control("ExpenseAmount").Label, "Amount");
    EXPECT_EQ(shown.Control("ExpenseAmount").Editor, "DBMoneyEditExpenseAmount");
    EXPECT_EQ(shown.Control("Description").Label, "Description");
    if (c.CustomShown) {
      EXPECT_EQ(shown.Control("CustomNumber2").Label, "Meter reading");
    }
    if (c.NewRow) {
      EXPECT_EQ(shown.Control("TempSort").Label, "Charge to Tenant");
    }
  }
}

// The recurring dialog shows the fields of its kind: 2 income, 3 expense.
TEST_F(RecordViewTest, TheRecurringDialogShowsTheFieldsOfItsKind) {
  // Opened once for both kinds; each case inserts its own row and cancels it, so nothing is stored
  // between them.
  dezivadb::TDEZIVAQuery& recur = Module->QueryByName("sqlRecur_");
  tvdata::OpenWithParam(recur, tvds::TVariant(-1), true);
  const struct {
    int Kind;
    std::vector<std::string> Fields;
  } cases[] = {
      {2,
       {"TenantId", "CategoryId", "Amount", "StartTime", "RecurrencyString", "MarkPaid", "Reference",
        "Notes"}},
      {3,
       {"PropertyId", "CategoryId", "Description", "Payee", "Amount", "StartTime", "RecurrencyString",
        "Reference", "Notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    // The kind and the caption are module state that the dialog picks up while it is built, so
    // both are set before Show.
    Module->SetRecurringKind(static_cast<uint8_t>(c.Kind));
    Module->RecurringItem().SetDialogCaption(c.Kind == 2 ? "Income Details" : "Expense Details");
    recur.Insert();
    const TRecordViewShown shown = Show("rvRecur", "dscRecur");
    recur.Cancel();
    EXPECT_THAT(shown.Fields(), ElementsAreArray(c.Fields));
    // The caption was set on RecurringItem above, so this shows that the dialog takes it from
    // there for either kind.
    EXPECT_EQ(shown.Caption, Module->RecurringItem().DialogCaption());
    if (c.Kind == 2) {
      EXPECT_EQ(shown.Control("TenantId").Label, "Tenant");
      EXPECT_EQ(shown.Control("MarkPaid").Label, "Add payment");
    }
  }
}

// The income dialogs: each its own fields (none of the ids and flags the module sets) with their
// labels, styled, with the buttons its init adds; the payment's custom fields follow the options.
TEST_F(RecordViewTest, TheIncomeDialogsShowTheirOwnFieldsAndButtons) {
  // Hides all seven income custom fields first. The cases then switch only 121, so the one custom
  // field that can appear is CustomString1.
  ShowCustomFields(121, 127, false);
  User.SetCustomFieldName(121, "Receipt no");
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  // Set once up front although only the rvIncomeMultiple case displays it; the check comes after
  // the loop.
  Module->SetMultipleTenantText("Ada Quill, Ben Ode");
  const std::vector<std::string> charge = {"Tenant",    "CategoryId", "AmountDue", "IncomeDate",
                                           "ForPeriod", "Reference",  "Notes"};
  const std::vector<std::string> payment = {"Tenant",        "CategoryId",      "AmountPaid", "IncomeDate",
                                            "ForPeriod",     "RentOutstanding", "Reference",  "Notes",
                                            "BankAccountId", "TempSort"};
  // In the payment dialog the custom field follows TempSort at the very end, unlike the expense
  // dialog, where the custom fields come before it.
  std::vector<std::string> paymentWithCustom = payment;
  paymentWithCustom.push_back("CustomString1");
  const struct {
    const char* Dialog;
    const char* Source;
    bool CustomShown;
    std::vector<std::string> Fields;
    std::vector<std::pair<std::string, std::string>> Labels;
    std::vector<std::string> Buttons;
  } cases[] = {
      {"rvIncomePayment",
       "dscIncomePayment",
       false,
       payment,
       {{"Tenant", "Tenant"}, {"AmountPaid", "Amount Paid"}, {"TempSort", "Late Fees"}},
       {"CheckBoxPaymentReceipt"}},
      {"rvIncomePayment",
       "dscIncomePayment",
       true,
       paymentWithCustom,
       {{"CustomString1", "Receipt no"}},
       {"CheckBoxPaymentReceipt"}},
      {"rvIncome",
       "DataSourceIncome",
       false,
       charge,
       {{"AmountDue", "Amount Due"}, {"ForPeriod", "For Period"}},
       {"InvoiceButton"}},
      {"rvLateFee",
       "DataSourceIncome",
       false,
       {"Tenant", "CategoryId", "ForPeriod", "IncomeDate", "LateFeeBase", "AmountDue", "Reference", "Notes"},
       {{"ForPeriod", "Date Due"}, {"IncomeDate", "Fee Date"}, {"AmountDue", "Late Fee"}},
       {"InvoiceButton"}},
      {"rvIncomeMultiple", "DataSourceIncome", false, charge, {{"Tenant", "Tenants"}}, {}},
  };
  // Fields and Buttons are compared as whole lists, so an extra one fails as surely as a missing
  // one. Labels names just the labels worth checking in that case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Dialog) + (c.CustomShown ? ", custom field shown" : ""));
    ShowCustomFields(121, 121, c.CustomShown);
    const bool isPayment = std::string(c.Dialog) == "rvIncomePayment";
    // The payment dialog works on a row that OpenPaymentRow opens, here for tenant 5, while the
    // other three dialogs share the income table and need a row inserted in it.
    if (isPayment) {
      Module->Payments().rvIncomePaymentInitDialog();
      ASSERT_TRUE(Module->Payments().OpenPaymentRow(-1, 5, 0, -1));
    } else {
      income.Insert();
    }
    const TRecordViewShown shown = Show(c.Dialog, c.Source);
    // Cancelling through the data source reaches whichever dataset the case used, so one line
    // serves the payment and the income table alike.
    Module->DataSource(c.Source)->DataSet()->Cancel();
    EXPECT_THAT(shown.Fields(), ElementsAreArray(c.Fields));
    for (const auto& [field, label] : c.Labels) EXPECT_EQ(shown.Control(field).Label, label) << field;
    EXPECT_EQ(shown.Buttons, c.Buttons);
    EXPECT_EQ(shown.Caption, isPayment ? "Income Payment" : "Income Details");
    EXPECT_FALSE(shown.ButtonPanelBevel);
    EXPECT_EQ(shown.OkButton.Glyph, "BitBtnOK");
    EXPECT_EQ(shown.CancelButton.Glyph, "BitBtnCancel");
    if (isPayment) {
      EXPECT_EQ(shown.Control("AmountPaid").Editor, "ComboDlgAmountPaid");
      // The late-fee combo is an editor inside the dialog, so its starting text is read from
      // Editors and not from the field's value.
      EXPECT_EQ(shown.Editors.at("comboCalculateLatefees").Text, "Don't calculate late fees");
    }
  }
  // Relies on rvIncomeMultiple being the last case in the table: a case added after it would make
  // back() another dialog.
  EXPECT_EQ(Shell.RecordViews.back().Editors.at("luComboIncomeTenantMultiple").Text, "Ada Quill, Ben Ode");
}

// OK on the income, payment and recurring dialogs checks the required fields the form shows,
// naming each by its label, with the lookup box over a required key standing for it.
TEST_F(RecordViewTest, TheIncomeAndRecurringDialogsCheckTheirRequiredFields) {
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  // Each setup leaves one thing missing. The charge gets tenant 5 so that the date is its only
  // gap, and Clear makes the date null whatever the insert put there. The payment is opened with
  // -1 in place of a tenant.
  const struct {
    const char* Name;
    const char* Dialog;
    const char* Source;
    std::function<void()> Setup;
    std::string Warning;
    std::string Focused;
  } cases[] = {
      {"charge without a date", "rvIncome", "DataSourceIncome",
       [&] {
         income.Insert();
         income.FieldByName("TenantId").SetAsInteger(5);
         income.FieldByName("IncomeDate").Clear();
       },
       "Date is required.", "IncomeDate"},
      {"payment without a tenant", "rvIncomePayment", "dscIncomePayment",
       [&] { ASSERT_TRUE(Module->Payments().OpenPaymentRow(-1, -1, 0, -1)); }, "Tenant is required.",
       "Tenant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // An ASSERT inside a setup leaves only that lambda: the failure is recorded, but the loop body
    // still runs for the case.
    c.Setup();
    // The call log is not emptied between cases, so the warning is counted from here.
    const size_t messages = Shell.CallsOf("ShowMessage").size();
    // Three answers are used up in this order: OK, which fails the check, then the message, then
    // Cancel when the dialog is offered again. Without the last one the dialog would have no
    // answer to end on.
    Shell.AnswerRecordView(true).AnswerMessage().AnswerRecordView(false);
    Shell.ShowRecordView(c.Dialog, *Module->DataSource(c.Source));
    ASSERT_EQ(Shell.CallsOf("ShowMessage").size(), messages + 1);
    // Args[1] is the message text.
    EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args[1], c.Warning);
    // For the payment the empty key is TenantId, yet the focus goes to the lookup field Tenant,
    // because that is the control the user can fill.
    EXPECT_EQ(Shell.RecordViews.back().FocusedField, c.Focused);
    Module->DataSource(c.Source)->DataSet()->Cancel();
  }

  // The recurring expense without a description: the dialog stays up until one is given.
  const int items = QueryInt("select count(*) from Recurring");
  // Everything typed here leaves Description empty. The answers are queued first because
  // EditRecurringItem shows the dialog itself and returns only when it has ended.
  Shell.AnswerRecordView(true, {{"CategoryId", "1"}, {"Payee", "Ace"}, {"Amount", "10"}})
      .AnswerMessage()
      .AnswerRecordView(false);
  // The arguments ask for a new item of kind 3, an expense. False reports the final Cancel, and
  // the unchanged count below shows that the failed OK stored nothing.
  EXPECT_FALSE(Module->EditRecurringItem(-1, 3));
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args[1], "Description is required.");
  EXPECT_EQ(QueryInt("select count(*) from Recurring"), items);
}

// Labels: a custom field's name from the options (and none made while it is hidden), the lease
// names of the tenancy dates, the logs' parent by the current record type.
TEST_F(RecordViewTest, LabelsComeFromTheOptionsAndTheCurrentRecord) {
  User.SetCustomFieldName(105, "Rooms let");
  // The property dialog needs a row under it, and propertyLabel shows it over this query.
  tvdata::OpenWithParam(Module->QueryByName("sqlProperty_"), tvds::TVariant(1), true);
  dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
  tenants.Open();
  // Asks the module directly, without building a dialog. The control starts with the field's own
  // display label, so that label is the result whenever SetFieldLabel leaves it alone.
  const auto tenantLabel = [&](const char* field) {
    TRecordViewControl control{.Field = field, .Label = tenants.FieldByName(field).DisplayLabel()};
    Module->SetFieldLabel(tenants.FieldByName(field), control);
    return control.Label;
  };
  // Builds the whole dialog on each call, so the options in force at that moment decide the
  // outcome. The controls are searched by hand because a field that was not made is an expected
  // result here. The marker is wrapped in std::string so that both returns deduce the same type.
  const auto propertyLabel = [&](const char* field) {
    const TRecordViewShown shown = Show("rvProperty", "DataSourceProperty");
    for (const TRecordViewControl& control : shown.Controls)
      if (control.Field == field) return control.Label;
    return std::string("<not made>");
  };
  // Label is a function and not a value because it has to be read after Setup has changed the
  // options; a string computed in the table would show the options as they were before the loop.
  const struct {
    const char* Name;
    std::function<void()> Setup;
    std::function<std::string()> Label;
    std::string Expected;
  } cases[] = {
      {"custom field 105 shown", [&] { ShowCustomFields(105, 105, true); },
       [&] { return propertyLabel("CustomNumber2"); }, "Rooms let"},
      {"custom field 105 hidden", [&] { ShowCustomFields(105, 105, false); },
       [&] { return propertyLabel("CustomNumber2"); }, "<not made>"},
      {"lease start", [&] { User.SetUseLeaseName(true); }, [&] { return tenantLabel("TenancyStart"); },
       "Lease Start"},
      {"lease end", [&] { User.SetUseLeaseName(true); }, [&] { return tenantLabel("TenancyEnd"); },
       "Lease End"},
      {"tenancy start without lease names", [&] { User.SetUseLeaseName(false); },
       [&] { return tenantLabel("TenancyStart"); }, "Tenancy Start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Setup();
    EXPECT_EQ(c.Label(), c.Expected);
  }

  // The logs dialog names its parent by the current screen and lists the log categories.
  Module->SetCurrentRecordType(1);
  dezivadb::TDEZIVAQuery& logs = Module->QueryByName("sqlLogs_");
  // The parameters have to be set before Open. Parent type 1 matches the record type set above,
  // and that type is what turns the ParentId label into "Tenant".
  logs.ParamByName("ParentId")->SetAsInteger(5);
  logs.ParamByName("ParentType")->SetAsInteger(1);
  logs.Open();
  logs.Insert();
  const TRecordViewShown shown = Show("rvLogs", "dscLogs");
  logs.Cancel();
  EXPECT_THAT(shown.Fields(), ElementsAreArray({"ParentId", "LogTime", "Category", "Log"}));
  EXPECT_EQ(shown.Control("ParentId").Label, "Tenant");
  EXPECT_EQ(shown.Control("LogTime").Label, "Date/Time");
  // The combo must offer one item for each log category with a code of 0 or more; negative codes
  // are left out of the count.
  EXPECT_EQ(static_cast<int>(shown.Editors.at("ComboLogCategories").Items.size()),
            QueryInt("select count(*) from TypeCodeDescription where Type = 'CTGY8' and Code > -1"));
}

// All five dialogs are shown first and judged afterwards from their recorded copies, so their
// datasets may already be cancelled or moved on when the table is checked.
TEST_F(RecordViewTest, RequiredEditableFieldsAreYellowAndReadOnlyOnesDisabled) {
  const std::optional<tvdata::TRgb> yellow = tvdata::RequiredFieldColour;
  const std::optional<tvdata::TRgb> readOnly = tvdata::ReadOnlyFieldColour;
  // An empty optional stands for a control that was given no colour at all, which is different
  // from being given a default one.
  const std::optional<tvdata::TRgb> plain;
  Expenses().Insert();
  const TRecordViewShown expense = Show("rvExpense", "DataSourceExpense");
  Expenses().Cancel();
  // Looks up a real payment of tenant 5 instead of fixing an id; taking the smallest makes the
  // choice repeatable.
  const int payment = QueryInt("select min(IncomeId) from Income where Payment = true and TenantId = 5");
  tvdata::OpenWithParam(Module->QueryByName("sqlCancelPayment_"), tvds::TVariant(payment), true);
  const TRecordViewShown cancel = Show("rvCancelPayment", "DataSourceCancelPayment");
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  const TRecordViewShown incomeDialog = Show("rvIncome", "DataSourceIncome");
  ASSERT_TRUE(Module->Payments().OpenPaymentRow(-1, 5, 0, -1));
  const TRecordViewShown paymentDialog = Show("rvIncomePayment", "dscIncomePayment");
  Module->QueryByName("sqlIncomePayment_").Cancel();
  // The recurring dialog is opened by EditRecurringItem and not by Show, so its Cancel is queued
  // by hand and the record is fetched from the shell.
  Shell.AnswerRecordView(false);
  Module->EditRecurringItem(-1, 3);
  const TRecordViewShown recurExpense = Shell.RecordViews.back();
  // Dialog refers to the local copies above and does not own them. Colour and Enabled vary
  // independently: RecurrencyString has the read-only colour but stays enabled for its button,
  // while the late-fee combo is disabled without any colour.
  const struct {
    const TRecordViewShown& Dialog;
    const char* Field;
    std::optional<tvdata::TRgb> Colour;
    bool Enabled;
  } cases[] = {
      {expense, "Description", yellow, true},               // required
      {expense, "ExpenseAmount", yellow, true},             // required, a money edit
      {expense, "ExpenseDate", plain, true},                // optional
      {expense, "TempString", plain, true},                 // a check box takes no colour
      {expense, "Property", yellow, true},                  // a lookup over the required PropertyId
      {cancel, "TenantName", readOnly, false},              // read-only in the list
      {cancel, "AmountDue", plain, true},                   // the fee is entered
      {incomeDialog, "Tenant", yellow, true},               // a lookup over the required TenantId
      {incomeDialog, "Reference", plain, true},             // optional
      {paymentDialog, "RentOutstanding", readOnly, false},  // calculated
      {paymentDialog, "TempSort", plain, false},            // the late-fee combo, offered for a late payment
      {recurExpense, "Description", yellow, true},          // required for expenses
      {recurExpense, "RecurrencyString", readOnly, true},   // computed, its button edits the rule
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dialog.Name + " " + c.Field);
    const TRecordViewControl control = c.Dialog.Control(c.Field);
    EXPECT_EQ(control.Colour, c.Colour);
    EXPECT_EQ(control.Enabled, c.Enabled);
  }
  // The styled dialogs take the template buttons' glyphs and lose the panel's bevel.
  EXPECT_FALSE(expense.ButtonPanelBevel);
  EXPECT_EQ(expense.OkButton.Glyph, "BitBtnOK");
  EXPECT_EQ(expense.CancelButton.Glyph, "BitBtnCancel");
  // The cancel-payment dialog keeps its bevel, which sets it apart from the styled ones.
  EXPECT_TRUE(cancel.ButtonPanelBevel);
  // Cancel 8 pixels in from the right edge (the memo dialog 16), OK 8 to its left.
  EXPECT_EQ(TDataModuleData::AlignRecordViewButtons(400, 70, 75),
            (tvdata::TButtonPlaces{.OkLeft = 239, .CancelLeft = 317}));
  // The arguments are the total width, then the OK and Cancel widths. Here Cancel starts at 400 -
  // 16 - 75 = 309 and OK at 309 - 8 - 70 = 231. With the 8 pixel margin above, the same sums give
  // 317 and 239.
  EXPECT_EQ(tvdata::TRecordViewHost::AlignMemoButtons(400, 70, 75),
            (tvdata::TButtonPlaces{.OkLeft = 231, .CancelLeft = 309}));
}

// OK checks the required fields: a hidden one does not block; a visible empty one keeps the dialog
// open with its warning, and nothing is posted meanwhile.
TEST_F(RecordViewTest, OkWaitsForEveryVisibleRequiredField) {
  User.SetCustomFieldName(135, "Meter reading");
  // Neither list gives the property, which is set on the row itself, nor the custom field, so each
  // case is short of at most one value.
  const TFields filled = {{"Description", "Fence"}, {"Payee", "Ace"}, {"ExpenseAmount", "10"}};
  const TFields noDescription = {{"Payee", "Ace"}, {"ExpenseAmount", "10"}};
  // Answers is the whole script of a case in the order the shell uses it up. In the last case the
  // second answer adds only Description, and OK succeeds because Payee and ExpenseAmount are still
  // in the row from the first.
  const struct {
    const char* Name;
    bool CustomShown;
    std::vector<tvtest::TShellAnswer> Answers;
    bool Ok;
    std::vector<std::string> Warnings;
    std::string Focused;
  } cases[] = {
      {"hidden required custom field", false, {{.Call = "ShowRecordView", .Fields = filled}}, true, {}, ""},
      {"visible required custom field left empty",
       true,
       {{.Call = "ShowRecordView", .Fields = filled},
        {.Call = "ShowMessage"},
        {.Call = "ShowRecordView", .Ok = false}},
       false,
       {"Meter reading is required."},
       "CustomNumber2"},
      {"description left empty, then given",
       false,
       {{.Call = "ShowRecordView", .Fields = noDescription},
        {.Call = "ShowMessage"},
        {.Call = "ShowRecordView", .Fields = {{"Description", "Gate"}}}},
       true,
       {"Description is required."},
       "Description"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ShowCustomFields(135, 135, c.CustomShown);
    dezivadb::TDEZIVATable& expense = Expenses();
    // The field is required in all three cases and only its visibility differs, so the first case
    // passes solely because a hidden field is skipped.
    expense.FieldByName("CustomNumber2").SetRequired(true);
    const int rows = RowCount("Expense");
    const size_t messages = Shell.CallsOf("ShowMessage").size();
    expense.Insert();
    // Set directly because no answer types it; otherwise the required property would be missing as
    // well.
    expense.FieldByName("PropertyId").SetAsInteger(3);
    // The full script is queued before the single call below, which shows the dialog, the warning
    // and the dialog again before it returns.
    for (const tvtest::TShellAnswer& answer : c.Answers) Shell.Answer(answer);
    const bool ok = Shell.ShowRecordView("rvExpense", *Module->DataSource("DataSourceExpense"));
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(RowCount("Expense"), rows);  // the dialog posts nothing itself
    // The recorded focus outlives a later successful OK, so the last case still expects
    // "Description".
    EXPECT_EQ(Shell.RecordViews.back().FocusedField, c.Focused);
    std::vector<std::string> warnings;
    // Starts at the count taken before the dialog, so warnings of earlier cases are not collected
    // again.
    for (size_t i = messages; i < Shell.CallsOf("ShowMessage").size(); ++i)
      warnings.push_back(Shell.CallsOf("ShowMessage")[i].Args[1]);
    EXPECT_EQ(warnings, c.Warnings);
    EXPECT_EQ(expense.State(), tvds::TDataSetState::dsInsert);  // for the caller to post or cancel
    expense.Cancel();
  }
}

// "Update existing" sits on a column the engine computes, so the box's own state decides; it is
// offered only after the account changed.
TEST_F(RecordViewTest, ThePropertyDialogReadsItsUpdateExistingBox) {
  dezivadb::TDEZIVAQuery& property = Module->QueryByName("sqlProperty_");
  const struct {
    const char* Name;
    TFields Fields;
    TFields Editors;
    bool Offered;
    bool Changed;
  } cases[] = {
      {"account changed, box ticked",
       {{"BankAccountId", "2"}},
       {{"CheckBoxUpdatePropertyBA", "True"}},
       true,
       true},
      {"account changed, box left", {{"BankAccountId", "2"}}, {}, true, false},
      {"account kept", {{"PropertyName", "Renamed"}}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reopened for each case so that the account starts from its stored value, against which the
    // dialog judges whether it changed.
    tvdata::OpenWithParam(property, tvds::TVariant(1), true);
    // Starts the flag at the opposite of what is expected, so a dialog that never writes it fails
    // in every case.
    Module->SetPropertyBankAccountChanged(!c.Changed);
    const TRecordViewShown shown = Show("rvProperty", "DataSourceProperty", true, c.Fields, c.Editors);
    // OK leaves the edit unposted, so this drops it and property 1 keeps its stored account for
    // the next case. The flag checked below belongs to the module and survives the cancel.
    property.Cancel();
    EXPECT_EQ(shown.Control("UpdateAccounts").Label, "Update existing");
    // The box exists in all cases; being offered means that it is enabled.
    EXPECT_EQ(shown.Editors.at("CheckBoxUpdatePropertyBA").Enabled, c.Offered);
    EXPECT_EQ(Module->PropertyBankAccountChanged(), c.Changed);
  }
}

// Each notes action edits Notes of its row in the memo dialog: Cancel leaves it, OK stores it.
TEST_F(RecordViewTest, TheNotesActionsStoreWhatWasTypedOnOk) {
  const int expense = QueryInt("select min(ExpenseId) from Expense where IsDeleted = false");
  const int income = QueryInt("select min(IncomeId) from Income where IsDeleted = false");
  const int contact = QueryInt("select min(ContactId) from Contact where IsDeleted = false");
  // Returns a step that puts the dataset on the given row when it is called later. The names and
  // the id are captured by value because they are parameters of this outer lambda and are gone by
  // then.
  const auto at = [&](const char* dataSet, const char* key, int id) {
    return [=, this] {
      tvds::TDataSet& rows = *Module->DataSet(dataSet);
      if (!rows.Active()) rows.Open();
      ASSERT_TRUE(rows.Locate(key, tvds::TVariant(id), 0));
    };
  };
  // The actions find their row in two ways: the first four use the current row of a dataset, the
  // last two the module's current property or tenant id. Stored reads the table by SQL, so the
  // check does not depend on the dataset the action used.
  const struct {
    const char* Action;
    std::function<void()> Setup;
    const char* Caption;
    std::string Stored;  // the row's Notes, by SQL
  } cases[] = {
      {"ActionExpenseNotes", at("tblExpense_", "ExpenseId", expense), "Expense Notes",
       "select Notes from Expense where ExpenseId = " + std::to_string(expense)},
      {"ActionIncomeNotes", at("tblIncome_", "IncomeId", income), "Income Notes",
       "select Notes from Income where IncomeId = " + std::to_string(income)},
      {"ActionTblPropertyNotes", at("tblProperty_", "PropertyId", 3), "Property Notes",
       "select Notes from Property where PropertyId = 3"},
      {"ActionContactNotes",
       [&] {
         dezivadb::TDEZIVAQuery& contacts = Module->QueryByName("sqlChildContact_");
         // The parameters must have values before the query is opened, which the step called next
         // does if it is still closed.
         for (const char* param : {"PropertyId", "UseProperty", "TenantId", "UseTenant"})
           contacts.ParamByName(param)->SetAsInteger(0);
         at("sqlChildContact_", "ContactId", contact)();
       },
       "Contact Notes", "select Notes from Contact where ContactId = " + std::to_string(contact)},
      {"ActionPropertyNotes", [&] { Module->SetCurrentPropertyId(9); }, "Property Notes",
       "select Notes from Property where PropertyId = 9"},
      {"ActionTenantNotes", [&] { Module->SetCurrentTenantId(6); }, "Tenant Notes",
       "select Notes from Tenant where TenantId = 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    c.Setup();
    const std::string before = QueryText(c.Stored);
    // Cancel has to come first. The text read before the loop is then still what the memo starts
    // with in the OK round; the other way round it would already be replaced.
    for (const bool ok : {false, true}) {
      // The text is supplied for Cancel too, so that round proves that typed text is really
      // dropped.
      Shell.Answer({.Call = "EditMemo", .Ok = ok, .Text = std::string("Typed for ") + c.Action});
      // Execute returns true after Cancel as well, so its result does not tell whether the notes
      // were stored.
      EXPECT_TRUE(Module->Action(c.Action)->Execute());
      EXPECT_EQ(Shell.CallsOf("EditMemo").back().Args, (std::vector<std::string>{c.Caption, before}));
      EXPECT_EQ(QueryText(c.Stored), ok ? std::string("Typed for ") + c.Action : before);
    }
  }
  // After all the actions the module's sqlTemp must be closed again.
  EXPECT_FALSE(Module->sqlTemp().Active());
}

// The contact's index name: "L, F" and ": C", the company alone without names; the dialog sets it
// on OK before the required fields are checked (IndexName is one).
TEST_F(RecordViewTest, TheContactDialogNamesTheContactOnOk) {
  // A last name brings its comma even when no first name follows, hence "Quill, " with a trailing
  // blank. The colon appears only between a name and a company, so a company alone has none.
  const struct {
    const char* Last;
    const char* First;
    const char* Company;
    const char* Name;
  } cases[] = {{"Quill", "Ada", "Acme", "Quill, Ada: Acme"},
               {"", "", "Acme", "Acme"},
               {"Quill", "", "", "Quill, "},
               {"", "Ada", "", "Ada"},
               {"Quill", "Ada", "", "Quill, Ada"}};
  for (const auto& c : cases)
    EXPECT_EQ(tvdata::TContactsAndLogs::ContactIndexName(c.Last, c.First, c.Company), c.Name) << c.Name;

  dezivadb::TDEZIVAQuery& contacts = Module->QueryByName("sqlChildContact_");
  for (const char* param : {"PropertyId", "UseProperty", "TenantId", "UseTenant"})
    contacts.ParamByName(param)->SetAsInteger(0);
  contacts.Open();
  contacts.Insert();
  // Set by hand because the answers below do not type it.
  contacts.FieldByName("IsDeleted").SetAsBoolean(false);
  const TRecordViewShown shown = Show("rvContact", "dscChildContact", true,
                                      {{"LastName", "Quill"}, {"FirstName", "Ada"}, {"Company", "Acme"}});
  // IndexName was not among the typed fields, so the value can only come from the dialog's OK. It
  // is read before Cancel, while the unposted row still exists. The empty focus below shows that
  // the name was in place when the required fields were checked.
  EXPECT_EQ(contacts.FieldByName("IndexName").AsString(), "Quill, Ada: Acme");
  EXPECT_EQ(shown.FocusedField, "");
  contacts.Cancel();
}

}  // namespace
