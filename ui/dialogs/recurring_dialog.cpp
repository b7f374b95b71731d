/*
 * Shows a modal, read-only list of either recurring income or recurring expense, with toolbar
 * actions to add, edit and delete. The constructor builds the query, the actions and the grid
 * without opening any data; Setup then fits the dialog to one type and opens the query for it.
 * FParentType, set there, decides which actions are visible and is passed on with each change. The
 * changes themselves are carried out by the data module, and the list is read again whenever the
 * module reports true.
 */
#include "ui/dialogs/recurring_dialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "data/data_catalogue.h"
#include "data/settings_folders.h"
#include "platform/dataset/fields.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/grid/grid_layout.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridEditorKind;

namespace {

// These values serve both as the ParentType stored in the Recurring table and as the actions'
// tags, which is what allows ActionsUpdate to compare a tag directly with FParentType.
constexpr int IncomeType = 2;
constexpr int ExpenseType = 3;

// One row of the action table. Member points to the dialog's field for the action, so MakeActions
// can fill that field and ActionsUpdate can read it back in a loop; Tag is the type the action
// belongs to.
struct TActionSpec {
  QAction* TdlgRecurring::*Member;
  const char* Name;
  int Tag;
  const char* Hint;
  const char* Caption;
  int Image;
};

// Expense add, edit, delete, then income add, edit, delete: the toolbar's order.
const TActionSpec ActionSpecs[] = {
    {&TdlgRecurring::ActionAddExpense, "ActionAddExpense", ExpenseType, "Add recurring expense", "Add", 11},
    {&TdlgRecurring::ActionEditExpense, "ActionEditExpense", ExpenseType, "Edit the selected item", "Edit",
     13},
    {&TdlgRecurring::ActionDeleteExpense, "ActionDeleteExpense", ExpenseType, "Delete the selected item",
     "Delete", 12},
    {&TdlgRecurring::ActionAddIncome, "ActionAddIncome", IncomeType, "Add recurring income", "Add", 15},
    {&TdlgRecurring::ActionEditIncome, "ActionEditIncome", IncomeType, "Edit the selected item", "Edit", 14},
    {&TdlgRecurring::ActionDeleteIncome, "ActionDeleteIncome", IncomeType, "Delete the selected item",
     "Delete", 16},
};

}  // namespace

// MakeActions creates ToolBar1 and MakeGrid creates tvItem, so both must run before the layout is
// put together. MakeQuery comes before MakeGrid, which attaches the grid to the data source
// prepared there.
TdlgRecurring::TdlgRecurring(tvdata::TDataModuleData& module, QWidget* parent)
    : QDialog(parent), FModule(module) {
  setObjectName("dlgRecurring");
  setWindowTitle("Recurring Expense");
  MakeQuery();
  MakeActions();
  MakeGrid();
  qrwBitBtn1 = new TqrwBitBtn(this);
  qrwBitBtn1->setObjectName("qrwBitBtn1");
  // OK's result and picture under the caption "Close".
  qrwBitBtn1->SetKind(TBitBtnKind::bkOK);
  qrwBitBtn1->setText("Close");
  qrwBitBtn3 = new TqrwBitBtn(this);
  qrwBitBtn3->setObjectName("qrwBitBtn3");
  qrwBitBtn3->SetKind(TBitBtnKind::bkHelp);
  qrwBitBtn3->setToolTip("Show help for this screen");
  // The shared images may not exist, in which case the buttons simply go without pictures.
  if (const TDataModuleShared* shared = TDataModuleShared::Instance()) {
    qrwBitBtn1->SetImages(&shared->imgXILButtons);
    qrwBitBtn3->SetImages(&shared->imgXILButtons);
  }
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("ButtonBox");
  buttons->addButton(qrwBitBtn1, QDialogButtonBox::AcceptRole);
  buttons->addButton(qrwBitBtn3, QDialogButtonBox::HelpRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ToolBar1);
  layout->addWidget(tvItem, 1);
  layout->addWidget(buttons);
  resize(900, 420);
  tvwidgets::ApplyFormUiFont(*this);
  qrwFormSize1 = new TqrwFormSize(this);
  qrwFormSize1->SaveKey = "dlgRecurring";
  qrwFormSize1->Magnet = true;
  qrwFormSize1->MagnetDistance = 32;
  qrwFormSize1->CenterScreenIfNotSaved = true;
  qrwFormSize1->MaximiseScreenIfNotSaved = true;
  qrwFormSize1->Loaded();
}

// The layout is stored while the grid is still whole. Then the links are undone from the outside
// in, grid, data source, query, so that closing the query no longer reaches the grid.
TdlgRecurring::~TdlgRecurring() {
  try {
    tvwidgets::StoreGridLayout(tvdata::AppIniFile(), *tvItem, LayoutName());
  } catch (const std::exception&) {
    // The layout is a convenience: a settings file that cannot be written loses only it.
  }
  tvItem->SetDataSource(nullptr);
  dscRecurring.SetDataSet(nullptr);
  sqlRecurringItems_.Close();
}

void TdlgRecurring::MakeQuery() {
  sqlRecurringItems_.SetName("sqlRecurringItems_");
  sqlRecurringItems_.SetDatabaseName(FModule.DbPrimary().DatabaseName());
  sqlRecurringItems_.SetSQL("select *\nfrom Recurring\nwhere ParentType = :ParentType;");
  sqlRecurringItems_.SetRequestLive(true);
  // A first value so that the columns can be described below; Setup puts in the real type before
  // the query is opened.
  sqlRecurringItems_.ParamByName("ParentType")->SetAsInteger(ExpenseType);
  // The result's columns and the calculated rule in words.
  sqlRecurringItems_.InitFieldDefs();
  // Field objects are made by hand for the table's columns because the calculated RecurrencyString
  // is to stand beside them. Columns of unknown type get no field.
  for (int i = 0; i < sqlRecurringItems_.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = sqlRecurringItems_.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&sqlRecurringItems_);
  }
  // The program's date form, as the rule's words give their end date.
  for (const char* date : {"StartTime", "NextDue", "MinTime", "MaxTime"})
    if (tvds::TField* field = sqlRecurringItems_.FindField(date)) field->SetDisplayFormat("dd/mm/yyyy");
  // The size of 50 has to agree with the cut in OnCalcFields.
  tvds::TField* words = tvds::CreateFieldOfType(&sqlRecurringItems_, tvds::TFieldType::ftString, 50);
  words->SetFieldName("RecurrencyString");
  words->SetFieldKind(tvds::TFieldKind::fkCalculated);
  words->SetDataSet(&sqlRecurringItems_);
  // Works out the wording for each row from its stored Recurrency rule. A text of 64 characters is
  // cut to its first 50 to fit the field, and a shorter one is kept whole.
  sqlRecurringItems_.OnCalcFields = [](tvds::TDataSet& dataSet) {
    const std::string rule = dataSet.FieldByName("Recurrency").AsString();
    dataSet.FieldByName("RecurrencyString")
        .SetAsString(tvdata::TDataModuleData::RecurrenceText(rule).substr(0, 50));
  };
  dscRecurring.SetName("dscRecurring");
  dscRecurring.SetDataSet(&sqlRecurringItems_);
}

// Creates all six actions at once, whatever the type; ActionsUpdate later shows the three that
// belong to it.
void TdlgRecurring::MakeActions() {
  ToolBar1 = new tvwidgets::TToolBar("ToolBar1", "Recurring");
  ToolBar1->setParent(this);
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  for (const TActionSpec& spec : ActionSpecs) {
    auto* action = new QAction(spec.Caption, this);
    action->setObjectName(spec.Name);
    action->setToolTip(spec.Hint);
    action->setStatusTip(spec.Hint);
    action->setData(spec.Tag);
    if (shared) action->setIcon(shared->ImageList24Actions.Icon(spec.Image));
    this->*spec.Member = action;
    // The tag tells only income from expense, so the kind of action is found by comparing the
    // member pointers. Neither flag set means delete. Six actions thus share three handlers, which
    // take the type from FParentType.
    const bool add =
        spec.Member == &TdlgRecurring::ActionAddExpense || spec.Member == &TdlgRecurring::ActionAddIncome;
    const bool edit =
        spec.Member == &TdlgRecurring::ActionEditExpense || spec.Member == &TdlgRecurring::ActionEditIncome;
    // The flags are captured by value because the handler runs long after this loop has ended.
    connect(action, &QAction::triggered, this, [this, add, edit] {
      tvwidgets::TApplication::Instance().Guard([&] {
        if (add)
          ActionAddExecute();
        else if (edit)
          ActionEditExecute();
        else
          ActionDeleteExecute();
      });
    });
    // The toolbar's buttons follow the visibility the update gives their actions.
    tvwidgets::TToolBarButton& button = ToolBar1->AddButton(*action);
    // Changing an action's visibility emits changed, which passes the new state to its button.
    // With the button as context object, the connection ends when the button is destroyed.
    connect(action, &QAction::changed, &button,
            [action, &button] { button.setVisible(action->isVisible()); });
  }
}

// Rows cannot be changed or appended in the grid itself, so every change goes through the actions
// and the data module.
void TdlgRecurring::MakeGrid() {
  tvItem = new tvwidgets::TGridTableView("tvItem", true, this);
  tvItem->SetEditable(false);
  tvItem->SetAllowAppend(false);
  tvItem->SetFooterVisible(false);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    tvItem->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  tvwidgets::TGridBand& details = tvItem->AddBand("tvItemBandDetails", "Details");
  tvwidgets::TGridBand& recurrency = tvItem->AddBand("tvItemBandRecurrency", "Recurrency");
  struct TColumn {
    const char* Name;
    const char* Field;
    const char* Caption;
    int Width;
    tvwidgets::TGridBand* Band;
  };
  // Setup and the lookups below find columns by these names, so renaming one means changing it
  // there too.
  const TColumn columns[] = {
      {"tvItemProperty", "PropertyId", "Property", 140, &details},
      {"tvItemTenant", "TenantId", "Tenant", 180, &details},
      {"tvItemCategory", "CategoryId", "Category", 150, &details},
      {"tvItemDescription", "Description", "Description", 140, &details},
      {"tvItemPayee", "Payee", "Payee", 140, &details},
      {"tvItemMarkPaid", "MarkPaid", "Mark Paid", 90, &details},
      {"tvItemAmount", "Amount", "Amount", 90, &details},
      {"tvItemReference", "Reference", "Reference", 100, &details},
      {"tvItemNotes", "Notes", "Notes", 110, &details},
      {"tvItemActive", "Active", "Active", 70, &details},
      {"tvItemStartTime", "StartTime", "Starts", 90, &recurrency},
      {"tvItemRecurrencyString", "RecurrencyString", "Recurs", 140, &recurrency},
      {"tvItemNextDue", "NextDue", "Next Due", 90, &recurrency},
  };
  for (const TColumn& c : columns) {
    TGridColumn& column = tvItem->AddColumn(c.Name, c.Field);
    column.SetCaption(c.Caption);
    column.SetWidth(c.Width);
    column.SetBand(c.Band);
  }
  // Makes a column show text from another list in place of the stored id: a TenantId of 12 appears
  // as the TenantName of the row whose TenantId is 12. The result of ColumnByName is used
  // unchecked, so the columns must already have been added. The lists are opened in Setup, not
  // here.
  auto lookup = [this](const char* name, const char* list, const char* key, const char* shown) {
    tvItem->ColumnByName(name)->SetProperties({.Kind = TGridEditorKind::Lookup,
                                               .LookupDataSet = FModule.DataSet(list),
                                               .KeyField = key,
                                               .DisplayFields = shown});
  };
  lookup("tvItemProperty", "sqlPropertyList_", "PropertyId", "PropertyName");
  lookup("tvItemTenant", "sqlIncomeTenantList_", "TenantId", "TenantName");
  lookup("tvItemCategory", "sqlCategory_", "Code", "Description");
  for (const char* check : {"tvItemMarkPaid", "tvItemActive"})
    tvItem->ColumnByName(check)->SetProperties({.Kind = TGridEditorKind::CheckBox});
  tvItem->SetDataSource(&dscRecurring);
}

// Setup must come before the dialog is shown, since the constructor leaves the query closed. The
// modal result is not used, because each change is made through the module while the dialog is
// open.
void TdlgRecurring::ShowRecurringItems(tvdata::TDataModuleData& module, int type) {
  TdlgRecurring dialog(module, tvwidgets::DialogParent());
  dialog.Setup(type);
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog);
}

// FParentType is set first because ActionsUpdate depends on it. Any type other than 2 gets the
// expense title and columns, while the query filters on the exact value passed in.
void TdlgRecurring::Setup(int type) {
  FParentType = type;
  // Restored before the visibility is set below, so that the type has the last word on which of
  // its columns are shown, whatever the saved layout says.
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *tvItem, LayoutName());
  FModule.OpenCategories(type);
  const bool income = type == IncomeType;
  setWindowTitle(income ? "Recurring Income" : "Recurring Expense");
  // Only the list behind a visible lookup column is opened: tenants for income, properties for
  // expense.
  FModule.QueryByName(income ? "sqlIncomeTenantList_" : "sqlPropertyList_").Open();
  for (const char* name : {"tvItemProperty", "tvItemDescription", "tvItemPayee"})
    tvItem->ColumnByName(name)->SetVisible(!income);
  for (const char* name : {"tvItemTenant", "tvItemMarkPaid"}) tvItem->ColumnByName(name)->SetVisible(income);
  // The query is closed so that it runs again with the new parameter.
  sqlRecurringItems_.Close();
  sqlRecurringItems_.ParamByName("ParentType")->SetAsInteger(type);
  sqlRecurringItems_.Open();
  ActionsUpdate();
}

void TdlgRecurring::RefreshItems() {
  sqlRecurringItems_.Close();
  sqlRecurringItems_.Open();
  ActionsUpdate();
}

// Reads the row state afresh, so it has to be called after each opening of the query. For type 2
// with an empty list, the three income actions are visible and only Add is enabled. Active is
// tested first, so a closed query counts as having no rows.
void TdlgRecurring::ActionsUpdate() {
  const bool rows = sqlRecurringItems_.Active() && !sqlRecurringItems_.IsEmpty();
  for (const TActionSpec& spec : ActionSpecs) {
    QAction* action = this->*spec.Member;
    action->setVisible(spec.Tag == FParentType);
    const bool add =
        spec.Member == &TdlgRecurring::ActionAddExpense || spec.Member == &TdlgRecurring::ActionAddIncome;
    action->setEnabled(add || rows);
  }
}

// Needs a current row, so the callers first return when the list is empty.
int32_t TdlgRecurring::FocusedRecurId() const {
  return sqlRecurringItems_.FieldByName("RecurID").AsInteger();
}

void TdlgRecurring::ActionAddExecute() {
  // The id -1 stands for an item that does not exist yet. The list is read again only when the
  // call returns true.
  if (FModule.EditRecurringItem(-1, FParentType)) RefreshItems();
}

void TdlgRecurring::ActionEditExecute() {
  // Repeats the check behind the disabled action, so the method does not depend on how it was
  // called.
  if (sqlRecurringItems_.IsEmpty()) return;
  if (FModule.EditRecurringItem(FocusedRecurId(), FParentType)) RefreshItems();
}

void TdlgRecurring::ActionDeleteExecute() {
  if (sqlRecurringItems_.IsEmpty()) return;
  // The summaries of the year and in total: income 4 + 8, expense 1 + 2.
  const int flags = FParentType == IncomeType ? 12 : 3;
  if (FModule.DeleteRecurringSeries(FocusedRecurId(), FParentType, true, flags)) RefreshItems();
}

}  // namespace tvui
