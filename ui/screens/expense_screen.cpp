/*
 * Lists expenses in a banded grid with summed amounts in the footer and offers the actions to add,
 * copy, edit and delete them. Construction builds the columns and menus, then binds the grid just
 * before the base restores the saved layout. The base narrows the rows by the chosen filter entry
 * and by the date range over the expense date. The table itself is opened on first activation,
 * after the base's own activation work, and the focus then goes to the last row.
 */
#include "ui/screens/expense_screen.h"

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "ui/shell/main_window.h"
#include "ui/shell/main_window_links.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;

namespace {

constexpr int HelpContext = 30;

}  // namespace

TFormExpense::TFormExpense(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(std::move(services), "TFormExpense", "FormExpense", "Expenses", parent) {
  // The link is optional: without a main window nobody has set it, and calling it empty would
  // fail.
  if (MainWindowLinks().SetHelpContext) MainWindowLinks().SetHelpContext(this, HelpContext);
  MakeColumns();
  MakeToolbarAndMenus();
  DBLookupFilter->SetLookup(Data().Query("sqlFilter_ForExpense_"), "DisplayName", "DisplayName");
  // Resolves to this class's own FormCreate, which binds the data source first. Columns, toolbar
  // and filter list must be ready by then.
  FormCreate();
}

TFormExpense::~TFormExpense() {
  // Run here, while this class's overrides can still be reached by virtual calls.
  DestroyQuietly();
}

void TFormExpense::FormCreate() {
  // The grid is bound before the base's creation restores its layout.
  tvMaster->SetDataSource(Data().DataSource("DataSourceExpense"));
  TFormBaseGrid::FormCreate();
}

void TFormExpense::MakeColumns() {
  // Columns listed without a third value take the default visibility of the column type. The
  // custom band starts hidden, and so do the columns within it.
  AddBands({
      {"tvMasterBandFor", "For", true, {{"Property", "Property"}, {"Category", "Category"}}},
      {"tvMasterBandExpense",
       "Expense",
       true,
       {{"Payee", "Payee"},
        {"Description", "Description"},
        {"ExpenseAmount", "Amount"},
        {"ExpenseDate", "Date"}}},
      {"tvMasterBandDetails", "Details", true, {{"Reference", "Reference"}, {"Notes", "Notes"}}},
      {"tvMasterBandCustom", "Custom", false, CustomColumns()},
  });
  // Room for the texts the sample's rows and the captions carry.
  for (const auto& [field, width] : {std::pair<const char*, int>{"Property", 120},
                                     {"Category", 160},
                                     {"Payee", 170},
                                     {"Description", 170},
                                     {"Notes", 200}})
    tvMaster->ColumnByField(field)->SetWidth(width);
  // The reference is taken unchecked, so "ExpenseAmount" has to stay in the bands above. The same
  // goes for the fields given widths and for the custom numbers summed below.
  TGridColumn& amount = *tvMaster->ColumnByField("ExpenseAmount");
  // Without the shared module the column keeps its plain look.
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    amount.SetContentStyle(&shared->cxStyleTotalColumn);
  tvMaster->AddFooterItem(
      {&amount, tvwidgets::TGridSummaryKind::Sum, Data().CurrencyDisplayFormat(), {}, {}});
  // The custom numbers aren't money, so they are summed with an empty format instead of the
  // currency one. Their items are added although the columns start hidden.
  for (const char* custom : {"CustomNumber1", "CustomNumber2", "CustomNumber3"})
    tvMaster->AddFooterItem({tvMaster->ColumnByField(custom), tvwidgets::TGridSummaryKind::Sum, "", {}, {}});
  tvMaster->SetFooterVisible(true);
}

void TFormExpense::MakeToolbarAndMenus() {
  // Created before the toolbar part below, which hangs it under the Add button. The screen as
  // parent deletes it.
  MenuAddExpense = new tvwidgets::TPopupMenu("MenuAddExpense", this);
  AddMenuActions(*MenuAddExpense,
                 {"ActionExpenseAdd16", "ActionExpenseAddRecurring", "-", "ActionExpenseCopy"});
  AddMenuActions(*PopupMenuGrid,
                 {"ActionExpenseAdd24", "ActionExpenseCopy", "ActionExpenseEdit", "ActionExpenseDelete", "-",
                  "ActionExpenseNotes", "-", "ActionExpenseAddRecurring", "ActionViewRecurringExpense"});

  // A null caption leaves the item with the text of its linked action.
  AddReportItems({{"ActionIncomeExpense", nullptr}, {"ActionExpensesReport", nullptr}});

  // Returns null for an action that isn't found, so the Add button's menu is attached only when
  // there is a button.
  auto button = [this](const char* name) -> tvwidgets::TToolBarButton* {
    QAction* action = FindAction(name);
    return action ? &ToolBarMain->AddButton(*action, name) : nullptr;
  };
  if (tvwidgets::TToolBarButton* add = button("ActionExpenseAdd24"))
    add->SetDropDownMenu(MenuAddExpense, tvwidgets::TToolBarButton::TMenuKind::DropDown);
  button("ActionExpenseEdit");
  button("ActionExpenseDelete");
  ToolBarMain->AddSeparator("ToolBarMainSeparator1");
  button("ActionExpenseProRata");
  ToolBarMain->AddSeparator("ToolBarMainSeparator2");
  button("ActionExpenseNotes");
  ToolBarMain->AddSeparator("ToolBarMainSeparator3");
  PlaceReportsButtonLast();
}

// ---------------------------------------------------------------- activation and editing

void TFormExpense::ActivateScreen() {
  // Comes first so that dates and a filter applied by the base are set on the table before it is
  // opened below.
  TFormBaseGrid::ActivateScreen();
  tvds::TDataSet& expenses = Data().TableByName("tblExpense_");
  // Only the opening moves the focus to the last row. Coming back to the screen with the table
  // still open leaves the user on the row they had.
  if (!expenses.Active()) {
    expenses.Open();
    if (tvMaster->RowCount() > 0) tvMaster->SetFocusedRow(tvMaster->RowCount() - 1);
  }
  // The filter list is opened by the base only while its combo is visible, so it is checked here
  // as well. Lists already open aren't touched, which keeps their current row.
  for (const char* list : {"sqlPropertyList_", "sqlFilter_ForExpense_"})
    if (tvds::TDataSet* lookup = Data().Query(list); lookup && !lookup->Active()) lookup->Open();
}

void TFormExpense::RestoreLayouts() {
  TFormBaseGrid::RestoreLayouts();
  // Hidden after the restore, because the restored toolbar state could bring it back.
  ToolBarSecondary->setVisible(false);
}

void TFormExpense::EditMasterRecord() {
  TFormBaseGrid::EditMasterRecord();
  Data().ActionExpenseEditExecute();
}

// ---------------------------------------------------------------- the program's screen

TFormBaseEmbedded* MakeExpenseScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                     TFormMain& window) {
  // The screen has no parent yet and belongs to the caller.
  return new TFormExpense({data, reports, MainWindowActions(window)});
}

}  // namespace tvui
