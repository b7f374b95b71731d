// The data module's record-view dialogs on Qt, over the sample database: each of the eleven built
// on its dataset with its fields, labels and styles (and saved as a screenshot), the button places
// after a resize, OK and Cancel with the confirmation, and the required-field check.

#include "platform/widgets/record_view/record_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/dataset_helpers.h"
#include "data/flows/bank_item_flow.h"
#include "data/flows/payment_entry.h"
#include "data/flows/recurring_item_flow.h"
#include "data/record_views.h"
#include "data/sql_runner.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/editor_context.h"
#include "ui/record_view_dialog.h"

namespace {

using tvdata::TDataModuleData;
using tvtest::Dialogs;
using tvtest::Done;
using tvtest::Find;
using tvwidgets::TRecordViewDialog;
using tvwidgets::TRecordViewRow;

// Drives the real modal dialogs from a handler queued before the dialog is shown. A test first
// puts a dataset into the state it needs, then registers the handler with Dialogs().Expect, and
// only then makes the call that shows the dialog; the call blocks while the handler types, clicks
// and checks, and returns once the handler has ended the dialog. Module, User and Shell come from
// the base fixture and carry the state between a test and its dialog. A dataset left in edit or
// insert by a dialog has to be cancelled by the test that opened it.
class RecordViewDialogTest : public tvtest::TScreenTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so the module is opened before each test
  // body and Module can be used from its first line.
  RecordViewDialogTest() { OpenModule(); }

  // Takes the first column of the row the query opens on, so the statement must select at least
  // one column and is meant for single-value queries such as count(*) or min(...). Further columns
  // and rows are ignored.
  int QueryInt(const std::string& sql) {
    dezivadb::TDEZIVAQuery& query = Module->OpenTempQuery(sql, false);
    // The value is copied out before the query is closed, because the field belongs to the open
    // query.
    const int value = query.Fields().List().front()->AsInteger();
    query.Close();
    return value;
  }

  // Opens the table only when it is not active, so a second call in the same test returns it with
  // its cursor and any pending insert intact. That is why Opened("tblExpense_").Cancel() can end
  // an insert begun through an earlier call.
  dezivadb::TDEZIVATable& Opened(const char* table) {
    dezivadb::TDEZIVATable& rows = Module->TableByName(table);
    if (!rows.Active()) rows.Open();
    return rows;
  }

  // The option is stored first and then applied to the module. A dialog builds its rows when it is
  // shown, so this has to run before the Show that is to see the change.
  void ShowCustomField(int tag, bool shown) {
    User->SetShowCustomField(tag, shown);
    Module->ApplyCustomFieldSettings();
  }

  // Shows the dialog through the shell; `handler` runs while it is up and must end it.
  bool Show(const std::string& name, const std::string& source, tvtest::TDialogHandler handler) {
    // The handler must be registered before the next line, which does not return until the dialog
    // is closed. The result is true when the dialog was ended by OK.
    Dialogs().Expect(QString::fromStdString(name), std::move(handler));
    return Shell.ShowRecordView(name, *Module->DataSource(source));
  }

  // The cast is to a reference, so a widget of another class throws std::bad_cast here instead of
  // passing a null pointer on to the checks.
  static TRecordViewDialog& Form(QWidget& dialog) { return dynamic_cast<TRecordViewDialog&>(dialog); }
  // Gives the names in the order of the panel's rows, which lets the callers check order as well
  // as presence. Fields without a row are not in it.
  static std::vector<std::string> FieldsOf(TRecordViewDialog& dialog) {
    std::vector<std::string> fields;
    for (const TRecordViewRow& row : dialog.Panel().Rows()) fields.push_back(row.Field->FieldName());
    return fields;
  }
  // For rows that must exist: a missing one is recorded as a failure naming the dialog and the
  // field, then the throw stops the handler, so callers can use the reference without a check.
  // Where a missing row is a valid answer, the tests call Panel().Row and compare with null.
  static const TRecordViewRow& RowOf(TRecordViewDialog& dialog, const std::string& field) {
    const TRecordViewRow* row = dialog.Panel().Row(field);
    if (!row) {
      ADD_FAILURE() << dialog.objectName().toStdString() << " has no row for " << field;
      throw tvtest::EMissingWidget(field);
    }
    return *row;
  }
  // Sends key events to the editor instead of setting the field, so the text takes the same path
  // as a user's typing. The focus is set first, as it would be for a user.
  static void Type(QWidget& editor, const QString& text) {
    editor.setFocus();
    QTest::keyClicks(&editor, text);
  }
};

// One row expected in a dialog. Label is compared character for character, so the trailing space
// in "Category " of the expense dialog counts.
struct TLabelled {
  std::string Field;
  std::string Label;
  std::string Editor;  // the object name of its editor
};

// Each dialog on its dataset: the fields made, in the order listed, their labels and editors.
TEST_F(RecordViewDialogTest, EachDialogShowsItsFieldsWithTheirLabelsAndEditors) {
  // Read before the table below is filled in, because the rvCancelPayment setup captures it by
  // reference and uses it when its turn comes in the loop.
  const int payment = QueryInt("select min(IncomeId) from Income where Payment = true and TenantId = 5");
  dezivadb::TDEZIVAQuery& contacts = Module->QueryByName("sqlChildContact_");
  dezivadb::TDEZIVAQuery& logs = Module->QueryByName("sqlLogs_");
  dezivadb::TDEZIVAQuery& recur = Module->QueryByName("sqlRecur_");
  // One entry per dialog. Setup runs just before its dialog is shown and leaves the dataset behind
  // Source open, in browse or insert. Shown need not be complete: further rows may stand between
  // or after the listed ones. NotMade lists fields that must have no row at all.
  const struct {
    std::string Dialog;
    std::string Source;
    std::function<void()> Setup;
    std::string Caption;
    std::vector<TLabelled> Shown;  // among the fields made, in this order
    std::vector<std::string> NotMade;
  } cases[] = {
      {"rvProperty",
       "DataSourceProperty",
       [&] { tvdata::OpenWithParam(Module->QueryByName("sqlProperty_"), tvds::TVariant(1), true); },
       "Property Details",
       {{"PropertyName", "Name", "EditPropertyName"},
        {"OwnerId", "Owner", "luComboPropertyOwner"},
        {"NoUnits", "Units", "ComboPropertyUnits"},
        {"Notes", "Notes", "EditNotes"},
        {"Value", "Value", "DBEditValue"},
        {"BankAccountId", "Bank Account", "luComboPropertyBankAccount"},
        {"UpdateAccounts", "Update existing", "CheckBoxUpdatePropertyBA"}},
       {"CustomString1"}},
      {"rvExpense",
       "DataSourceExpense",
       [&] { Opened("tblExpense_").Insert(); },
       "Expense Details",
       {{"Property", "Property", "luComboExpenseProperty"},
        {"CategoryId", "Category ", "luComboExpenseCategory"},
        {"Description", "Description", "EditDescription"},
        {"TempString", "Save Payee", "EditTempString"},
        {"ExpenseAmount", "Amount", "DBMoneyEditExpenseAmount"},
        {"TempSort", "Charge to Tenant", "CheckChargeTenant"}},
       {}},
      {"rvIncomePayment",
       "dscIncomePayment",
       [&] {
         // The dialog's init runs before the payment row is opened. The ASSERT inside this lambda
         // returns from the lambda only, not from the test.
         Module->Payments().rvIncomePaymentInitDialog();
         ASSERT_TRUE(Module->Payments().OpenPaymentRow(-1, 5, 0, -1));
       },
       "Income Payment",
       {{"Tenant", "Tenant", "luComboIncomePaymentTenant"},
        {"CategoryId", "Category", "luComboIncomePaymentCategory"},
        {"AmountPaid", "Amount Paid", "ComboDlgAmountPaid"},
        {"IncomeDate", "Date Paid", "EditIncomeDate"},
        {"RentOutstanding", "Outstanding", "EditRentOutstanding"},
        {"BankAccountId", "Bank Account", "luComboIncomeBankAccount"},
        {"TempSort", "Late Fees", "comboCalculateLatefees"}},
       {"IsDeleted", "IncomeId", "PropertyId", "Payment", "TenantId", "AmountDue", "RelatedIncomeId"}},
      {"rvIncome",
       "DataSourceIncome",
       [&] { Opened("tblIncome_"); },
       "Income Details",
       {{"Tenant", "Tenant", "luComboIncomeTenant"},
        {"CategoryId", "Category", "luComboIncomeCategory"},
        {"AmountDue", "Amount Due", "DBMoneyEditAmountDue"},
        {"IncomeDate", "Date", "dtpIncomeDate"},
        {"ForPeriod", "For Period", "dtpForPeriod"},
        {"Notes", "Notes", "EditNotes"}},
       {"IsDeleted", "IncomeId", "AmountPaid", "DateDue", "Arrears", "LateFeeFor"}},
      {"rvLateFee",
       "DataSourceIncome",
       [&] { Opened("tblIncome_"); },
       "Income Details",
       {{"Tenant", "Tenant", "luComboIncomeTenant"},
        {"ForPeriod", "Date Due", "dtpForPeriod"},
        {"IncomeDate", "Fee Date", "dtpIncomeDate"},
        {"LateFeeBase", "Fee Based On", "EditLateFeeBase"},
        {"AmountDue", "Late Fee", "DBMoneyEditAmountDue"}},
       {"IsDeleted", "IncomeId", "LateFeeFor", "AmountPaid"}},
      {"rvIncomeMultiple",
       "DataSourceIncome",
       [&] { Opened("tblIncome_"); },
       "Income Details",
       {{"Tenant", "Tenants", "luComboIncomeTenantMultiple"},
        {"AmountDue", "Amount Due", "DBMoneyEditAmountDue"}},
       {"IsDeleted", "IncomeId", "TenantId"}},
      {"rvContact",
       "dscChildContact",
       [&] {
         // All four parameters get a value before Open runs the query with them. Nothing is
         // inserted, so this dialog is shown on the query's result as it stands.
         for (const char* param : {"PropertyId", "UseProperty", "TenantId", "UseTenant"})
           contacts.ParamByName(param)->SetAsInteger(0);
         contacts.Open();
       },
       "Contact",
       {{"PropertyId", "Property", "ComboContactProperty"},
        {"LastName", "Last Name", "EditLastName"},
        {"FirstName", "First Names", "EditFirstName"},
        {"ContactAddress", "Address", "EditContactAddress"}},
       {}},
      {"rvLogs",
       "dscLogs",
       [&] {
         // The record type is given to the module as well as to the query's ParentType, and both
         // are set before the query opens. The insert is left pending for the dialog and cancelled
         // at the end of the loop pass.
         Module->SetCurrentRecordType(1);
         logs.ParamByName("ParentId")->SetAsInteger(5);
         logs.ParamByName("ParentType")->SetAsInteger(1);
         logs.Open();
         logs.Insert();
       },
       "Property Details",
       {{"ParentId", "Tenant", "ComboLogParent"},
        {"LogTime", "Date/Time", "EditLogTime"},
        {"Category", "Category", "ComboLogCategories"},
        {"Log", "Log", "EditLog"}},
       {}},
      {"rvRecur",
       "dscRecur",
       [&] {
         // The kind and the caption are set before the insert and before the dialog is built. The
         // caption expected for this case is the one passed to SetDialogCaption here, and with
         // this kind the rows in NotMade are left out.
         tvdata::OpenWithParam(recur, tvds::TVariant(-1), true);
         Module->SetRecurringKind(2);
         Module->RecurringItem().SetDialogCaption("Income Details");
         recur.Insert();
       },
       "Income Details",
       {{"TenantId", "Tenant", "LuComboRecurTenant"},
        {"Amount", "Amount", "MoneyRecurAmount"},
        {"MarkPaid", "Add payment", "EditMarkPaid"}},
       {"PropertyId", "Description", "Payee"}},
      {"rvBankItem",
       "DataSourceBankItem",
       [&] {
         // The query must be open before it can take an insert. The new record stays unposted,
         // because the dialog is rejected and the loop then cancels it.
         tvdata::OpenWithParam(Module->QueryByName("sqlBankItem_"), tvds::TVariant(-1), true);
         Module->QueryByName("sqlBankItem_").Insert();
       },
       "Item Details",
       {{"BankAccountId", "Bank Account", "luComboItemBankAccount"},
        {"ItemDate", "Date", "EditItemDate"},
        {"Payee", "Payee", "luComboItemBankPayee"},
        {"SavePayee", "Save Payee", "CheckBoxBankItem_SavePayee"}},
       {}},
      {"rvCancelPayment",
       "DataSourceCancelPayment",
       [&] {
         tvdata::OpenWithParam(Module->QueryByName("sqlCancelPayment_"), tvds::TVariant(payment), true);
       },
       "Cancel Payment",
       {{"TenantName", "Tenant", "EditTenantName"},
        {"IncomeDate", "Date paid", "EditIncomeDate"},
        {"Notes", "Notes", "EditNotes"},
        {"AmountDue", "NSF Fee", "EditAmountDue"}},
       {}},
  };
  // Ties the table to the catalogue: a dialog added there without a case here makes the sizes
  // differ and stops the test before any dialog is shown.
  ASSERT_EQ(std::size(cases), tvdata::RecordViewCatalogue().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dialog);
    c.Setup();
    // The dataset is taken from the data source by name, the same one the dialog is bound to, so
    // the order check and the final Cancel work on the dialog's own records.
    tvds::TDataSet& dataSet = *Module->DataSource(c.Source)->DataSet();
    Show(c.Dialog, c.Source, [&](QWidget& widget) {
      TRecordViewDialog& dialog = Form(widget);
      EXPECT_EQ(dialog.windowTitle().toStdString(), c.Caption);
      const std::vector<std::string> fields = FieldsOf(dialog);
      EXPECT_FALSE(fields.empty());
      // The listed dialogs keep their list's order; the others the dataset's.
      const tvdata::TRecordViewSpec& spec = *tvdata::FindRecordView(c.Dialog);
      std::vector<std::string> order;
      // A spec without a list takes its order from the dataset, where hidden fields are left out
      // because they are not expected to have rows.
      if (spec.Fields.empty()) {
        for (tvds::TField* field : dataSet.Fields().List())
          if (field->Visible()) order.push_back(field->FieldName());
      } else {
        for (const tvdata::TRecordViewField& listed : spec.Fields) order.push_back(listed.Field);
      }
      // Checks that the rows form a subsequence of the order, with an index that moves forward
      // only. With order A, B, C the rows A, C pass: the index goes from 0 to 2. The rows C, A
      // fail: C moves it to 2, and the search for A then runs to 3, the end. Fields without a row
      // are simply stepped over.
      size_t at = 0;
      for (const std::string& field : fields) {
        while (at < order.size() && order[at] != field) ++at;
        EXPECT_LT(at, order.size()) << field << " out of order";
      }
      // Holds the position of the previous expected row. A position may not fall below it, so
      // extra rows between two expected ones are accepted, while a swapped pair fails: rows at 0
      // and 3 pass, rows at 3 and 0 do not.
      size_t last = 0;
      for (const TLabelled& shown : c.Shown) {
        SCOPED_TRACE(shown.Field);
        const auto found = std::find(fields.begin(), fields.end(), shown.Field);
        ASSERT_NE(found, fields.end());
        EXPECT_GE(static_cast<size_t>(found - fields.begin()), last);
        last = found - fields.begin();
        const TRecordViewRow& row = RowOf(dialog, shown.Field);
        EXPECT_EQ(row.Label->text().toStdString(), shown.Label);
        EXPECT_EQ(row.Editor->objectName().toStdString(), shown.Editor);
      }
      // Uses the panel's own lookup, since null is the wanted answer here and RowOf would report
      // it as a failure.
      for (const std::string& field : c.NotMade) EXPECT_EQ(dialog.Panel().Row(field), nullptr) << field;
      // Every row has its label in the left column, left of its editor.
      for (const TRecordViewRow& row : dialog.Panel().Rows()) {
        EXPECT_FALSE(row.Label->text().isEmpty()) << row.Field->FieldName();
        EXPECT_LT(row.Label->x(), row.Editor->x()) << row.Field->FieldName();
      }
      // The Repeats box shows a computed text; its button edits the rule behind it.
      if (c.Dialog == "rvRecur") {
        EXPECT_TRUE(Find<QWidget>(Find<QWidget>(dialog, "ComboRecur"), "Button").isEnabled());
      }
      // Taken before Done, while the dialog is still up and laid out. The dialog's name is part of
      // the file name, so the cases do not overwrite one another.
      tvtest::SaveScreenshot(dialog, "RecordView_" + c.Dialog);
      Done(dialog, QDialog::Rejected);
    });
    // Rejecting the dialog in its handler can leave the setup's insert pending. Cancelling it
    // returns the dataset to browse before the next case, which matters because rvIncome,
    // rvLateFee and rvIncomeMultiple all work on DataSourceIncome.
    if (dataSet.State() != tvds::TDataSetState::dsBrowse) dataSet.Cancel();
  }
}

// Memos take the full width and the dialog's lines; edits are as wide as their characters.
TEST_F(RecordViewDialogTest, MemosSpanTheFormAndEditsTakeTheirWidthInCharacters) {
  tvdata::OpenWithParam(Module->QueryByName("sqlProperty_"), tvds::TVariant(1), true);
  Show("rvProperty", "DataSourceProperty", [&](QWidget& widget) {
    TRecordViewDialog& dialog = Form(widget);
    auto& notes = dynamic_cast<tvwidgets::TDBMemo&>(*RowOf(dialog, "Notes").Editor);
    EXPECT_EQ(notes.Lines(), 8);
    const QWidget& name = *RowOf(dialog, "PropertyName").Editor;  // 40 characters
    const QWidget& area = *RowOf(dialog, "Area").Editor;          // 10 characters
    // The character counts are 40 and 10, a ratio of 4. A fixed frame and margin on both editors
    // brings the ratio of their pixel widths below that, so the check asks only for more than 3.
    EXPECT_GT(name.width(), 3 * area.width());
    EXPECT_GE(notes.width(), name.width());
    // Same left edge and at least the same width as the name: the memo starts in the editor column
    // and does not reach under the labels.
    EXPECT_EQ(notes.x(), name.x());
    Done(dialog, QDialog::Rejected);
  });
}

// Required and editable: yellow; read-only (listed, the field's or calculated): RGB (216, 228, 248)
// and disabled; check boxes take no colour.
TEST_F(RecordViewDialogTest, EditorsTakeTheStylesOfTheirFields) {
  const QColor yellow(255, 255, 0);
  const QColor readOnly(216, 228, 248);
  const struct {
    const char* Field;
    QColor Colour;  // invalid: the style's own
    bool Enabled;
  } expense[] = {{"Description", yellow, true},
                 {"ExpenseAmount", yellow, true},
                 {"ExpenseDate", QColor(), true},
                 {"TempString", QColor(), true}},
    cancel[] = {
        {"TenantName", readOnly, false}, {"AmountPaid", readOnly, false}, {"AmountDue", QColor(), true}};
  // Generic in its second parameter because the two arrays differ in length, four and three
  // entries, and so in type; the range loop needs the real array type.
  const auto check = [&](TRecordViewDialog& dialog, const auto& cases) {
    const QColor plain = QApplication::palette().color(QPalette::Base);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Field);
      const QWidget& editor = *RowOf(dialog, c.Field).Editor;
      // Qt paints a disabled widget from the Disabled colour group, so a colour set for the active
      // group alone would not show on a read-only editor. Both groups are compared when a colour
      // is expected. For a plain editor the disabled colour is left to the style and not checked.
      const QColor base = editor.palette().color(QPalette::Disabled, QPalette::Base);
      EXPECT_EQ(editor.palette().color(QPalette::Active, QPalette::Base),
                c.Colour.isValid() ? c.Colour : plain);
      if (c.Colour.isValid()) {
        EXPECT_EQ(base, c.Colour);
      }
      EXPECT_EQ(editor.isEnabled(), c.Enabled);
    }
  };
  Opened("tblExpense_").Insert();
  Show("rvExpense", "DataSourceExpense", [&](QWidget& widget) {
    check(Form(widget), expense);
    Done(widget, QDialog::Rejected);
  });
  // The table is already active, so this reaches the record inserted above and drops it; the
  // rejected dialog did not have to do so.
  Opened("tblExpense_").Cancel();
  const int payment = QueryInt("select min(IncomeId) from Income where Payment = true and TenantId = 5");
  tvdata::OpenWithParam(Module->QueryByName("sqlCancelPayment_"), tvds::TVariant(payment), true);
  Show("rvCancelPayment", "DataSourceCancelPayment", [&](QWidget& widget) {
    check(Form(widget), cancel);
    tvtest::SaveScreenshot(widget, "RecordView_rvCancelPayment_styles");
    Done(widget, QDialog::Rejected);
  });
}

// A custom field follows the options (its caption as label); with lease names on, the tenancy dates
// read "Lease Start" and "Lease End".
TEST_F(RecordViewDialogTest, LabelsFollowTheCustomFieldsAndTheLeaseNames) {
  // The caption is stored under the same number, 105, that is switched on and off below; the row
  // it shows up on is CustomNumber2.
  User->SetCustomFieldName(105, "Rooms let");
  tvdata::OpenWithParam(Module->QueryByName("sqlProperty_"), tvds::TVariant(1), true);
  // The query is opened once, before the loop, so both passes test that the setting reaches the
  // fields of a dataset that is already open. Each pass shows a newly built dialog.
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    ShowCustomField(105, shown);
    Show("rvProperty", "DataSourceProperty", [&](QWidget& widget) {
      // Null is the expected result in the second pass, hence the direct lookup; the label is
      // compared only when there is a row.
      const TRecordViewRow* row = Form(widget).Panel().Row("CustomNumber2");
      EXPECT_EQ(row != nullptr, shown);
      if (row) {
        EXPECT_EQ(row->Label->text(), "Rooms let");
      }
      Done(widget, QDialog::Rejected);
    });
  }

  // A dialog over a tenant row, styled by the shared handler.
  tvdata::TRecordViewSpec tenant{.Name = "rvTenantCheck",
                                 .Caption = "Tenant",
                                 .DataSource = "DataSourceTemp",
                                 .AfterCreateControl = "rvExpenseAfterCreateControl",
                                 .Fields = {{.Field = "TenancyStart"}, {.Field = "TenancyEnd"}}};
  // Provides the row behind DataSourceTemp. It stays open for both passes of the loop, and only
  // the naming option changes between them.
  Module->Sql().OpenTempQueryFmt(false, "select * from Tenant where TenantId = %d", 6);
  for (const bool lease : {true, false}) {
    SCOPED_TRACE(lease);
    User->SetUseLeaseName(lease);
    Dialogs().Expect("rvTenantCheck", [&](QWidget& widget) {
      TRecordViewDialog& dialog = Form(widget);
      EXPECT_EQ(RowOf(dialog, "TenancyStart").Label->text(), lease ? "Lease Start" : "Tenancy Start");
      EXPECT_EQ(RowOf(dialog, "TenancyEnd").Label->text(), lease ? "Lease End" : "Tenancy End");
      Done(dialog, QDialog::Rejected);
    });
    // The spec is passed in directly because it is local to this test. Shell.ShowRecordView finds
    // dialogs by name and throws for a name it does not know.
    tvui::ShowRecordViewDialog(*Module, tenant, *Module->DataSource("DataSourceTemp"));
  }
  Module->sqlTemp().Close();
}

// Cancel sits 8 pixels in from the right and OK 8 to its left on the dialogs that align them on
// resize; the others keep their buttons centred.
TEST_F(RecordViewDialogTest, TheButtonsFollowTheResizeHandler) {
  const int payment = QueryInt("select min(IncomeId) from Income where Payment = true and TenantId = 5");
  tvdata::OpenWithParam(Module->QueryByName("sqlCancelPayment_"), tvds::TVariant(payment), true);
  tvdata::OpenWithParam(Module->QueryByName("sqlProperty_"), tvds::TVariant(1), true);
  const struct {
    const char* Dialog;
    const char* Source;
    bool Aligned;
  } cases[] = {{"rvProperty", "DataSourceProperty", true},
               {"rvCancelPayment", "DataSourceCancelPayment", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dialog);
    Show(c.Dialog, c.Source, [&](QWidget& widget) {
      TRecordViewDialog& dialog = Form(widget);
      // Two widths, so that positions computed once and never updated would fail on at least one
      // of them.
      for (const int width : {520, 700}) {
        dialog.resize(width, dialog.height());
        QPushButton& ok = dialog.ButtonOK();
        QPushButton& cancel = dialog.ButtonCancel();
        if (c.Aligned) {
          // Worked through for a width of 520 and buttons 80 wide: Cancel starts at 520 - 80 - 8 =
          // 432, and OK at 432 - 80 - 8 = 344.
          EXPECT_EQ(cancel.x(), width - cancel.width() - 8);
          EXPECT_EQ(ok.x(), cancel.x() - ok.width() - 8);
        } else {
          // The space left of OK must equal the space right of Cancel. With buttons 80 wide in 520
          // pixels the pair takes 80 + 8 + 80 = 168, leaving 176 on either side: OK at 176, Cancel
          // at 264, and 520 - 264 - 80 = 176. Two equal buttons in an even width leave an even
          // remainder, so no rounding allowance is needed.
          EXPECT_EQ(ok.x() - (width - cancel.x() - cancel.width()), 0);
          EXPECT_EQ(ok.x() + ok.width() + 8, cancel.x());
        }
      }
      Done(dialog, QDialog::Rejected);
    });
  }
}

// OK on a new bank item: the module posts what was typed (by SQL). Cancel, Escape and the window's
// close ask first on a changed record; "No" keeps the dialog, "Yes" cancels the insert.
TEST_F(RecordViewDialogTest, OkStoresTheRecordAndCancelAsksFirst) {
  // Taken before any dialog runs; the later counts are measured against it.
  const int items = QueryInt("select count(*) from BankItems");
  const int account = QueryInt("select min(Code) from TypeCodeDescription where Type = 'BANKA' and Code > 0");
  // Makes the record count as changed, which is what brings up the confirmation on closing. The
  // account is set through the field, the reference and the payment are typed into their editors.
  const auto fill = [&](TRecordViewDialog& dialog) {
    tvds::TDataSet& item = *dialog.Panel().Source().DataSet();
    item.FieldByName("BankAccountId").SetAsInteger(account);
    Type(*RowOf(dialog, "Reference").Editor, "Gate fix");
    Type(*RowOf(dialog, "Payment").Editor, "12");
  };
  Dialogs().Expect("rvBankItem", [&](QWidget& widget) {
    fill(Form(widget));
    tvtest::Click(widget, "ButtonOK");
  });
  // EditBankItem opens the record and shows the dialog itself, so the handler above had to be
  // queued first. True means the dialog ended with OK and the item was stored.
  EXPECT_TRUE(Module->BankItem().EditBankItem(-1));
  EXPECT_EQ(QueryInt("select count(*) from BankItems"), items + 1);
  EXPECT_EQ(QueryInt("select count(*) from BankItems where Reference = 'Gate fix'"), 1);

  // Three ways out of the dialog that must behave alike; each is run twice in one handler, once
  // answered "No" and once "Yes".
  const struct {
    const char* Name;
    std::function<void(QWidget&)> Close;
  } cases[] = {
      {"Cancel", [](QWidget& dialog) { tvtest::Click(dialog, "ButtonCancel"); }},
      {"Escape", [](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
      {"window closed", [](QWidget& dialog) { dialog.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The confirmation opens inside c.Close, which does not return until it is answered. Each
    // answer is therefore queued just before the close that needs it, and one queued answer serves
    // one box.
    Dialogs().Expect("rvBankItem", [&](QWidget& widget) {
      fill(Form(widget));
      Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonNo"); });
      c.Close(widget);
      EXPECT_TRUE(widget.isVisible());  // "No": still up
      Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
      c.Close(widget);
    });
    // False reports the cancelled dialog. The count stays at items + 1, the one item stored by OK
    // above, so none of the three cancelled inserts was posted.
    EXPECT_FALSE(Module->BankItem().EditBankItem(-1));
    EXPECT_EQ(Module->QueryByName("sqlBankItem_").State(), tvds::TDataSetState::dsBrowse);
    EXPECT_EQ(QueryInt("select count(*) from BankItems"), items + 1);
  }

  // An unchanged record is cancelled without a question.
  Dialogs().Expect("rvBankItem", [](QWidget& widget) { tvtest::Click(widget, "ButtonCancel"); });
  // This record is never filled in, and no answer to a confirmation is queued.
  EXPECT_FALSE(Module->BankItem().EditBankItem(-1));
}

// OK with a required field empty keeps the dialog up with the warning and the field focused;
// once it is filled OK closes, the record left for the caller to post.
TEST_F(RecordViewDialogTest, TheRequiredCheckKeepsTheDialogOpenOnTheField) {
  dezivadb::TDEZIVATable& expense = Opened("tblExpense_");
  const int rows = QueryInt("select count(*) from Expense");
  // Fills the new expense except for its description, so that the required check stops at exactly
  // that field.
  expense.Insert();
  expense.FieldByName("PropertyId").SetAsInteger(3);
  expense.FieldByName("Payee").SetAsString("Ace");
  // Currency values are whole numbers of ten-thousandths, so 100000 stands for 10.
  expense.FieldByName("ExpenseAmount").SetAsCurrency(100000);
  const bool ok = Show("rvExpense", "DataSourceExpense", [&](QWidget& widget) {
    TRecordViewDialog& dialog = Form(widget);
    // The warning is shown from within the click on OK, so it has to be expected before the click.
    Dialogs().ExpectMessage("MessageWarning", "Description is required.");
    tvtest::Click(dialog, "ButtonOK");
    EXPECT_TRUE(dialog.isVisible());
    // Asks the dialog for its own focus widget, which does not depend on the dialog being the
    // active window.
    EXPECT_EQ(dialog.focusWidget(), RowOf(dialog, "Description").Editor);
    Type(*RowOf(dialog, "Description").Editor, "Fence");
    tvtest::Click(dialog, "ButtonOK");
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(expense.State(), tvds::TDataSetState::dsInsert);
  EXPECT_EQ(expense.FieldByName("Description").AsString(), "Fence");
  // Counted by SQL, which does not see the insert still pending in the table. The Cancel below
  // then discards it.
  EXPECT_EQ(QueryInt("select count(*) from Expense"), rows);
  expense.Cancel();
}

// The form's own boxes: "Update existing" is offered once the property's account changes under the
// dialog, and its tick reaches the module on OK; a tick of "Save Payee" stores the typed payee.
TEST_F(RecordViewDialogTest, TheFormsOwnBoxesReachTheModule) {
  dezivadb::TDEZIVAQuery& property = Module->QueryByName("sqlProperty_");
  tvdata::OpenWithParam(property, tvds::TVariant(1), true);
  const int account = QueryInt("select min(Code) from TypeCodeDescription where Type = 'BANKA' and Code > 0");
  // Cleared first, so that the true value read after the dialog comes from the tick and not from
  // an earlier state.
  Module->SetPropertyBankAccountChanged(false);
  Show("rvProperty", "DataSourceProperty", [&](QWidget& widget) {
    auto& box = Find<QCheckBox>(widget, "CheckBoxUpdatePropertyBA");
    EXPECT_FALSE(box.isEnabled());
    // A field can be written only in edit or insert state. The change is made on the dataset and
    // not in an editor, so the box has to react to the record itself.
    property.Edit();
    property.FieldByName("BankAccountId").SetAsInteger(account + 1000);
    EXPECT_TRUE(box.isEnabled());
    box.setChecked(true);
    tvtest::Click(widget, "ButtonOK");
  });
  EXPECT_TRUE(Module->PropertyBankAccountChanged());
  // OK in this dialog leaves the edit pending for its caller; cancelling it drops the changed
  // account.
  property.Cancel();

  Dialogs().Expect("rvBankItem", [&](QWidget& widget) {
    TRecordViewDialog& dialog = Form(widget);
    tvds::TDataSet& item = *dialog.Panel().Source().DataSet();
    item.FieldByName("BankAccountId").SetAsInteger(account);
    item.FieldByName("Payee").SetAsString("Gatewright");
    Type(*RowOf(dialog, "Payment").Editor, "12");
    // A mouse click also emits the clicked signal, which setChecked, used on the other box above,
    // does not.
    QTest::mouseClick(&Find<QCheckBox>(widget, "CheckBoxBankItem_SavePayee"), Qt::LeftButton);
    tvtest::Click(widget, "ButtonOK");
  });
  EXPECT_TRUE(Module->BankItem().EditBankItem(-1));
  // Exactly one row is required: the payee was stored, and stored once.
  EXPECT_EQ(
      QueryInt(
          "select count(*) from TypeCodeDescription where Type = 'PAYEE' and Description = 'Gatewright'"),
      1);
}

// The payment dialog on Qt: the tenant box over the Tenant lookup stores the chosen tenant's id;
// OK without one keeps the dialog on that box; the "Print Receipt" box sits left of OK and its tick
// reaches the module; the late-fee combo starts at its first item and is offered once the payment
// is late, its choice reaching the module.
TEST_F(RecordViewDialogTest, ThePaymentDialogsTenantBoxReceiptBoxAndLateFeeCombo) {
  dezivadb::TDEZIVAQuery& payment = Module->QueryByName("sqlIncomePayment_");
  // Cleared beforehand, so that the check after the click on the receipt box shows the effect of
  // that click.
  Module->SetPrintReceiptAfterPayment(false);
  Dialogs().Expect("rvIncomePayment", [&](QWidget& widget) {
    TRecordViewDialog& dialog = Form(widget);
    auto& tenant = Find<tvwidgets::TDBLookupCombo>(widget, "luComboIncomePaymentTenant");
    auto& lateFees = Find<tvwidgets::TDBComboBox>(widget, "comboCalculateLatefees");
    auto& receipt = Find<QCheckBox>(widget, "CheckBoxPaymentReceipt");
    EXPECT_EQ(tenant.palette().color(QPalette::Base), QColor(255, 255, 0));
    EXPECT_FALSE(lateFees.isEnabled());
    EXPECT_EQ(lateFees.currentText(), "Don't calculate late fees");
    EXPECT_EQ(receipt.text(), "Print Receipt");
    EXPECT_EQ(receipt.width(), 100);
    // The box is 100 wide with a gap of 8, so it starts 108 pixels left of OK.
    EXPECT_EQ(receipt.x() + receipt.width() + 8, dialog.ButtonOK().x());
    EXPECT_EQ(receipt.y(), dialog.ButtonOK().y());

    Dialogs().ExpectMessage("MessageWarning", "Tenant is required.");
    tvtest::Click(dialog, "ButtonOK");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), &tenant);

    // Selects one row after another to read its key, and stops with tenant 5 selected. If no row
    // has that key the index ends at RowCount, which the assertion below catches.
    int row = 0;
    while (row < tenant.RowCount() && (tenant.setCurrentIndex(row), tenant.Value().AsInteger() != 5)) ++row;
    ASSERT_LT(row, tenant.RowCount());
    const QString tenantName = tenant.currentText();
    // In Qt, setCurrentIndex does not emit activated; that signal belongs to a choice made by the
    // user. It is emitted by hand so that the choice is stored in TenantId, and the name noted
    // before must still be shown afterwards.
    emit tenant.activated(row);
    EXPECT_EQ(payment.FieldByName("TenantId").AsInteger(), 5);
    EXPECT_EQ(tenant.currentText(), tenantName);

    // Puts the payment, dated the 9th, 8 days after the start of its period, the 1st. Once both
    // dates are in the record, the late-fee combo must be enabled.
    payment.FieldByName("ForPeriod").SetAsDateTime(tvds::EncodeDate(2026, 11, 1));
    payment.FieldByName("IncomeDate").SetAsDateTime(tvds::EncodeDate(2026, 11, 9));
    EXPECT_TRUE(lateFees.isEnabled());
    lateFees.setCurrentIndex(1);
    // As with the tenant box, selecting the item by code is not yet a user's choice; the signal
    // carries the index 1 on to the module.
    emit lateFees.activated(1);
    EXPECT_EQ(Module->CalculateLateFeesItem(), 1);
    QTest::mouseClick(&receipt, Qt::LeftButton);
    EXPECT_TRUE(Module->PrintReceiptAfterPayment());
    tvtest::SaveScreenshot(dialog, "RecordView_rvIncomePayment_late");

    // The record has been changed by now, so Cancel asks first and needs an answer queued.
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    tvtest::Click(dialog, "ButtonCancel");
  });
  EXPECT_FALSE(Module->Payments().EditPayment(-1, -1, 0, -1));
  EXPECT_EQ(payment.State(), tvds::TDataSetState::dsBrowse);
}

// The charge dialog: the tenant box shows the row's tenant by name, and the "Invoice" button its init
// adds sits left of OK, as high as OK, after each resize.
TEST_F(RecordViewDialogTest, TheChargeDialogShowsItsTenantAndItsInvoiceButton) {
  dezivadb::TDEZIVATable& income = Opened("tblIncome_");
  // The dialog shows the table's current row, so the cursor chooses the charge under test. The
  // search starts at the first row and passes over payments until it meets a row that is not one.
  Module->TableByName("tblIncome_").First();
  while (!income.Eof() && income.FieldByName("Payment").AsBoolean()) income.Next();
  ASSERT_FALSE(income.Eof());
  const std::string tenantName = income.FieldByName("Tenant").AsString();
  // An empty name would let an empty tenant box pass the comparison in the dialog.
  ASSERT_FALSE(tenantName.empty());
  Show("rvIncome", "DataSourceIncome", [&](QWidget& widget) {
    TRecordViewDialog& dialog = Form(widget);
    EXPECT_EQ(Find<tvwidgets::TDBLookupCombo>(widget, "luComboIncomeTenant").currentText().toStdString(),
              tenantName);
    auto& invoice = Find<QPushButton>(widget, "InvoiceButton");
    EXPECT_EQ(invoice.text(), "Invoice");
    for (const int width : {520, 700}) {
      dialog.resize(width, dialog.height());
      EXPECT_EQ(invoice.x() + invoice.width() + 8, dialog.ButtonOK().x());
      EXPECT_EQ(invoice.y(), dialog.ButtonOK().y());
      EXPECT_EQ(invoice.size(), dialog.ButtonOK().size());
    }
    Done(dialog, QDialog::Rejected);
  });
}

// The late-fee dialog: a tenant chosen in its box brings the fee's property, and a date changed
// computes the fee again.
TEST_F(RecordViewDialogTest, TheLateFeeDialogFollowsItsTenantAndDates) {
  // Existing rules are removed, so that the one inserted next is the only one the fee can be
  // computed from.
  ExecSql("delete from LateFees");
  // The expected fee follows from these amounts: 25 for the first day late and 5 for each day from
  // the second on. Four days late gives 25 + 5 + 5 + 5 = 40.
  ExecSql(
      "insert into LateFees (PropertyId, FeeType1, FeeAmount1, FeeDays1, FeeType2, FeeAmount2, FeeDays2, "
      "FeeType3) values (0, 1, 25, 1, 2, 5, 2, 0)");
  const int otherTenant = QueryInt("select min(TenantId) from Tenant where TenantId > 5 and PropertyId > 0");
  const int otherProperty =
      QueryInt("select PropertyId from Tenant where TenantId = " + std::to_string(otherTenant));
  dezivadb::TDEZIVATable& income = Opened("tblIncome_");
  income.Insert();
  income.FieldByName("TenantId").SetAsInteger(5);
  income.FieldByName("PropertyId").SetAsInteger(QueryInt("select PropertyId from Tenant where TenantId = 5"));
  income.FieldByName("LateFeeFor").SetAsInteger(999999);  // no earlier fees
  income.FieldByName("LateFeeBase").SetAsCurrency(0);
  // Both dates start on the same day, so the record opens with no days late, and the date changed
  // inside the dialog is what brings the fee.
  income.FieldByName("ForPeriod").SetAsDateTime(tvds::EncodeDate(2026, 11, 1));
  income.FieldByName("IncomeDate").SetAsDateTime(tvds::EncodeDate(2026, 11, 1));
  Show("rvLateFee", "DataSourceIncome", [&](QWidget& widget) {
    income.FieldByName("IncomeDate").SetAsDateTime(tvds::EncodeDate(2026, 11, 5));  // 4 days late
    // The fee of 40 in ten-thousandths is 400000. It is checked right after the date is set, so
    // the new amount must be there as soon as the field has changed.
    EXPECT_EQ(income.FieldByName("AmountDue").AsCurrency(), 400000);                // 25 + 3 x 5
    auto& tenant = Find<tvwidgets::TDBLookupCombo>(widget, "luComboIncomeTenant");
    int row = 0;
    while (row < tenant.RowCount() &&
           (tenant.setCurrentIndex(row), tenant.Value().AsInteger() != otherTenant))
      ++row;
    ASSERT_LT(row, tenant.RowCount());
    // The choice is signalled while the list is open, and the list is closed afterwards.
    tenant.showPopup();
    emit tenant.activated(row);
    tenant.hidePopup();
    // Waits for the property, which may arrive after activated has returned. The check of TenantId
    // comes after the wait.
    EXPECT_TRUE(
        tvtest::WaitFor([&] { return income.FieldByName("PropertyId").AsInteger() == otherProperty; }));
    EXPECT_EQ(income.FieldByName("TenantId").AsInteger(), otherTenant);
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    tvtest::Click(widget, "ButtonCancel");
  });
  EXPECT_EQ(income.State(), tvds::TDataSetState::dsBrowse);
}

// Two panels on one form, each with its own list and hooks, follow the one record.
TEST_F(RecordViewDialogTest, TwoPanelsOnOneFormFollowTheRecord) {
  dezivadb::TDEZIVATable& expense = Opened("tblExpense_");
  tvds::TDataSource& source = *Module->DataSource("DataSourceExpense");
  const tvwidgets::TEditorContext context = tvui::EditorContextOf(*Module);
  std::vector<std::string> asked;
  tvwidgets::TRecordViewHooks refuseReference;
  // Called before a row's editor is made; setting accept to false leaves the row out. The names
  // are recorded, so the test can also see which fields were asked about and in what order.
  refuseReference.BeforeCreateControl = [&](const tvds::TField& field, bool& accept) {
    asked.push_back(field.FieldName());
    accept = field.FieldName() != "Reference";
  };
  QWidget form;
  // The form is the parent of both panels and deletes them when it goes, so they are not deleted
  // here. The list and the hooks are declared before the form and therefore outlive the panels.
  auto* first = new tvwidgets::TRecordViewPanel(
      {.Name = "First",
       .Items = {{.Field = "Description"}, {.Field = "NoSuchField"}, {.Field = "Reference"}}},
      source, context, refuseReference, &form);
  auto* second = new tvwidgets::TRecordViewPanel(
      {.Name = "Second", .Items = {{.Field = "Description", .Label = "What"}}}, source, context, {}, &form);
  // NoSuchField is absent: a listed field the dataset does not have is skipped before the hook is
  // asked. Of the three listed, Reference is then refused, which leaves the one row checked next.
  EXPECT_EQ(asked, (std::vector<std::string>{"Description", "Reference"}));
  ASSERT_EQ(first->Rows().size(), 1u);
  ASSERT_EQ(second->Rows().size(), 1u);
  // A panel's object name is its given name followed by "Panel".
  EXPECT_EQ(&Find<QWidget>(form, "FirstPanel"), first);
  // A label given in the item replaces the one the field would bring.
  EXPECT_EQ(second->Rows()[0].Label->text(), "What");
  // The text is set on the record, still unposted, and both editors must show it at once. The
  // Cancel at the end restores the record.
  expense.Edit();
  expense.FieldByName("Description").SetAsString("Gutters");
  for (const tvwidgets::TRecordViewPanel* panel : {first, second})
    EXPECT_EQ(dynamic_cast<QLineEdit&>(*panel->Rows()[0].Editor).text(), "Gutters");
  expense.Cancel();
}

// The shell builds only the module's own dialogs.
TEST_F(RecordViewDialogTest, AnUnknownDialogIsNotAvailable) {
  // No handler is queued, because the call must throw before any dialog appears. The data source
  // is a valid one, so the name alone causes the refusal.
  EXPECT_THROW(Shell.ShowRecordView("rvNoSuchDialog", *Module->DataSource("DataSourceExpense")),
               tvui::EDialogNotAvailable);
}

}  // namespace
