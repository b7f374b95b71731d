/*
 * Edits cost groups, their expenses and their member properties, and shows each member's share of
 * the costs. Run starts the transaction and OpenData opens the tables; from then on a change of
 * group leads to ShowGroupProperties, which runs the totals and reopens the properties. Posting an
 * expense or a property also leads to RunTotals, whose refresh makes tblProperty_CalcFields
 * compute the shares again. The totals must therefore be in place before property rows are
 * calculated. The field and button helpers near the top also serve the calculator.
 */
#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>
#include <string>

#include "data/data_module_reports.h"
#include "data/data_module_rows.h"
#include "data/shell_services.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/components/bit_btn.h"
#include "ui/dialogs/dialog_buttons.h"
#include "ui/dialogs/dialog_transaction.h"
#include "ui/dialogs/pro_rata_dialogs.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvds::TField;
using tvwidgets::TGridColumn;
using tvwidgets::TGridEditorKind;
using tvwidgets::TGridSummaryKind;
using tvwidgets::TGridTableView;

namespace {

// One name ties the Database component, the datasets of this dialog and, through DatabaseAlias,
// those of the calculator together. A dataset given another name would work outside the dialog's
// transaction.
constexpr const char* KDatabase = "DatabaseProRata";

void SetSqlOn(dezivadb::TDEZIVAQuery& query, const char* name, const std::string& sql) {
  query.SetName(name);
  query.SetDatabaseName(KDatabase);
  query.SetSQL(sql);
}

// AsCurrency counts in ten-thousandths: 1250000 becomes 125.0.
double Money(TField& field) {
  return static_cast<double>(field.AsCurrency()) / 10000.0;
}

}  // namespace

// Creates a field for each column definition, so that calculated and lookup fields can then be
// added beside them. A column of unknown type gets no field, and FieldByName cannot be relied on
// for it.
void AddTableFields(dezivadb::TDEZIVADBDataSet& dataSet) {
  dataSet.InitFieldDefs();
  for (int i = 0; i < dataSet.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = dataSet.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&dataSet);
  }
}

// Name, kind and label are set before the field joins the dataset. Read-only applies to editing by
// the user; the OnCalcFields handlers still fill the calculated ones.
TField& AddDerivedField(tvds::TDataSet& dataSet, const char* name, tvds::TFieldType type, const char* label,
                        tvds::TFieldKind kind) {
  TField* field = tvds::CreateFieldOfType(&dataSet, type, 0);
  field->SetFieldName(name);
  field->SetFieldKind(kind);
  field->SetDisplayLabel(label);
  field->SetReadOnly(true);
  field->SetDataSet(&dataSet);
  return *field;
}

// Both dialogs look up Cancel and Help by the object names given here, so these names are part of
// the contract. The roles, not the order of the calls, let Qt place the buttons as the platform
// expects.
TqrwBitBtn* AddDialogButtons(QDialog& dialog, QBoxLayout& layout) {
  TqrwBitBtn* ok = MakeDialogButton(&dialog, "btnOk", TBitBtnKind::bkOK, "OK");
  ok->setToolTip("Close and accept changes");
  TqrwBitBtn* cancel = MakeDialogButton(&dialog, "qrwBitBtn2", TBitBtnKind::bkCancel, "Cancel");
  cancel->setToolTip("Close and discard changes");
  TqrwBitBtn* help = MakeDialogButton(&dialog, "qrwBitBtn3", TBitBtnKind::bkHelp, "Help");
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->setObjectName("PanelButtons");
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  buttons->addButton(help, QDialogButtonBox::HelpRole);
  help->setVisible(false);  // no help page for these dialogs
  layout.addWidget(buttons);
  return ok;
}

const char* TFormProRataExpense::DatabaseAlias() {
  return KDatabase;
}

// Wires up names, links and event handlers but opens nothing; Run does that once a transaction
// exists.
TFormProRataExpense::TFormProRataExpense(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module) {
  setObjectName("FormProRataExpense");
  setWindowTitle("Pro Rata Expenses");

  Database.SetName("Database");
  Database.SetDatabaseName(KDatabase);
  Database.SetKeepTablesOpen(false);

  tblGroups_.SetName("tblGroups_");
  tblGroups_.SetDatabaseName(KDatabase);
  tblGroups_.SetTableName("ProRataGroups");
  // Each move to another group rebuilds the property list, whatever caused the move.
  tblGroups_.AfterScroll = [this](tvds::TDataSet&) { ShowGroupProperties(); };
  dscGroups.SetName("dscGroups");
  dscGroups.SetDataSet(&tblGroups_);

  tblExpenses.SetName("tblExpenses");
  tblExpenses.SetDatabaseName(KDatabase);
  tblExpenses.SetTableName("ProRataExpenses");
  tblExpenses.SetIndexName("ByPrId");
  // The master link limits the expenses to the group under the cursor of tblGroups_.
  tblExpenses.SetMasterSource(&dscGroups);
  tblExpenses.SetMasterFields("ProRataId");
  // An expense belongs to a stored group: a new group is posted first.
  tblExpenses.BeforeInsert = [this](tvds::TDataSet&) {
    if (tvdata::Editing(tblGroups_)) tblGroups_.Post();
    // With no group there is nothing to attach the expense to, so the insert ends before a row
    // exists.
    if (tblGroups_.IsEmpty()) throw tvds::EAbort();
  };
  tblExpenses.OnNewRecord = [this](tvds::TDataSet& dataSet) {
    // BeforeInsert has already posted a new group by now, so GroupId reads the id of a stored one.
    dataSet.FieldByName("ProRataId").SetAsInteger(GroupId());
  };
  tblExpenses.AfterPost = [this](tvds::TDataSet&) { RunTotals(); };
  tblExpenses.AfterDelete = [this](tvds::TDataSet&) { RunTotals(); };
  dscExpenses.SetName("dscExpenses");
  dscExpenses.SetDataSet(&tblExpenses);

  tblProperty_.SetName("tblProperty_");
  tblProperty_.SetDatabaseName(KDatabase);
  tblProperty_.SetTableName("Property");
  // These conditions also appear in sqlTotalArea_, so a property hidden here does not count in the
  // group's area either. A property without an area is listed but gets no share.
  tblProperty_.SetFilterText("(IsDeleted = false) and (PropertyId > 0)");
  tblProperty_.SetFiltered(true);
  tblProperty_.OnCalcFields = [this](tvds::TDataSet& dataSet) { tblProperty_CalcFields(dataSet); };
  // A changed area or membership alters the total area and with it the share of every member, not
  // just of the posted row.
  tblProperty_.AfterPost = [this](tvds::TDataSet&) { RunTotals(); };
  dscProperty.SetName("dscProperty");
  dscProperty.SetDataSet(&tblProperty_);

  SetSqlOn(sqlTotalArea_, "sqlTotalArea_",
           "select sum(Area) as TotalArea\nfrom Property\nwhere (ProRataId = :ProRataId) and (Area > 0) and "
           "(IsDeleted = false) and (PropertyId > 0)");
  SetSqlOn(sqlExpenses_, "sqlExpenses_",
           "select sum(Expected) as TotalExpenses, Sum(Actual) as TotalActual\nfrom ProRataExpenses\nwhere "
           "(ProRataId = :ProRataId ) ");
  for (dezivadb::TDEZIVAQuery* query : {&sqlTotalArea_, &sqlExpenses_})
    tvdata::Param(*query, "ProRataId").SetDataType(tvds::TFieldType::ftInteger);
  BuildControls();
}

// The child widgets are deleted by the base class after the members are gone, so each control must
// drop its dataset here first. Clearing AfterScroll keeps the teardown from running
// ShowGroupProperties again. The transaction goes once all datasets are closed.
TFormProRataExpense::~TFormProRataExpense() {
  tvExpenses->SetDataSource(nullptr);
  tvProperty->SetDataSource(nullptr);
  wwDBLookupCombo1->SetLookup(nullptr, "", "");
  DBEdit1->Bind(nullptr, "");
  DBEdit2->Bind(nullptr, "");
  tblGroups_.AfterScroll = nullptr;
  tblProperty_.Close();
  tblExpenses.Close();
  tblGroups_.Close();
  sqlTotalArea_.Close();
  sqlExpenses_.Close();
  FTransaction.reset();
  // dscGroups is declared after tblExpenses and so is destroyed before it; without this,
  // tblExpenses would still refer to a destroyed source.
  tblExpenses.SetMasterSource(nullptr);
}

void TFormProRataExpense::BuildControls() {
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  // Makes an action whose body runs through the application's Guard. The body is moved into the
  // connection, so it lives as long as the action does. Without the shared module the action
  // simply has no icon.
  const auto action = [this, shared](const char* name, const char* caption, const char* hint, int image,
                                     std::function<void()> body) {
    auto* made = new QAction(caption, this);
    made->setObjectName(name);
    made->setToolTip(hint);
    if (shared) made->setIcon(shared->ImageList24Actions.Icon(image));
    connect(made, &QAction::triggered, this,
            [body = std::move(body)] { tvwidgets::TApplication::Instance().Guard(body); });
    return made;
  };
  ActionAddGroup = action("ActionAddGroup", "Add Group", "Add new Pro Rata group", 51, [this] {
    // The appended group stays unposted while the user types its name. A new expense, a tick,
    // another Add Group or OK posts it, and Delete Group cancels it.
    if (tvdata::Editing(tblGroups_)) tblGroups_.Post();
    tblGroups_.Append();
    DBEdit1->setFocus();
  });
  ActionDeleteGroup = action("ActionDeleteGroup", "Delete Group", "Delete current Pro Rata group", 52,
                             [this] { ActionDeleteGroupExecute(); });
  ActionViewReport = action("ActionViewReport", "View", "View Expense Report", 40, [] {
    tvdata::ReportsModule().RunReport("Pro Rata Expenses", "Pro Rata Expenses", "", tvdata::ReportPreview);
  });
  ActionCalculate = action("ActionCalculate", "Calculate", "Calculate Final Payment", 42, [this] {
    // The call stands on the left of the or on purpose: with FCalculated first, a calculator run
    // that booked charges would stop the dialog from opening again. The or keeps an earlier true
    // when a later run books nothing.
    FCalculated = TfrmProRataCalculator::ProRataFinalPayment(*this) || FCalculated;
  });

  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* label = new QLabel("Expense Group ", ToolBar);
  label->setObjectName("Label1");
  ToolBar->addWidget(label);
  wwDBLookupCombo1 = new tvwidgets::TDBLookupCombo(ToolBar);
  wwDBLookupCombo1->setObjectName("wwDBLookupCombo1");
  wwDBLookupCombo1->SetHint("Group to Show");
  wwDBLookupCombo1->SetDropDownList(true);
  wwDBLookupCombo1->setMinimumContentsLength(24);
  wwDBLookupCombo1->OnCloseUp = [this](tvwidgets::TDBLookupCombo&, bool chosen) {
    if (chosen) ShowGroupProperties();
  };
  ToolBar->addWidget(wwDBLookupCombo1);
  ToolBar->addSeparator();
  ToolBar->addAction(ActionAddGroup);
  ToolBar->addAction(ActionDeleteGroup);
  ToolBar->addSeparator();
  ToolBar->addAction(ActionViewReport);
  ToolBar->addAction(ActionCalculate);

  auto* details = new QGroupBox(" Group Details ", this);
  details->setObjectName("GroupDetails");
  auto* form = new QFormLayout(details);
  DBEdit1 = new tvwidgets::TDBEdit(details);
  DBEdit1->setObjectName("DBEdit1");
  DBEdit2 = new tvwidgets::TDBEdit(details);
  DBEdit2->setObjectName("DBEdit2");
  form->addRow("Group Name", DBEdit1);
  form->addRow("Invoice Description", DBEdit2);

  const auto grid = [this, shared](const char* name, QWidget* parent) {
    auto* view = new TGridTableView(name, false, parent);
    view->SetColumnAutoWidth(true);
    view->SetEditable(true);
    view->SetFooterVisible(true);
    if (shared) view->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
    return view;
  };
  const std::string money = FModule.CurrencyDisplayFormat();
  // Returns the column so that the caller can go on to set its editor, as the "Pro Rate" column
  // does. Capturing `money` by reference works because the lambda is used only inside this method.
  const auto column = [&money](TGridTableView& view, const char* name, const char* field, const char* caption,
                               int width, bool sum) -> TGridColumn& {
    TGridColumn& made = view.AddColumn(name, field);
    made.SetCaption(caption);
    made.SetWidth(width);
    if (sum) view.AddFooterItem({.Column = &made, .Kind = TGridSummaryKind::Sum, .Format = money});
    return made;
  };
  auto* expenses = new QGroupBox(" Expenses ", this);
  expenses->setObjectName("GroupExpenses");
  tvExpenses = grid("tvExpenses", expenses);
  tvExpenses->SetNewItemRow(true);
  column(*tvExpenses, "tvExpensesName", "Name", "Name", 260, false);
  column(*tvExpenses, "tvExpensesExpected", "Expected", "Expected Cost", 110, true);
  column(*tvExpenses, "tvExpensesActual", "Actual", "Actual Cost ", 110, true);
  (new QVBoxLayout(expenses))->addWidget(tvExpenses);

  auto* properties = new QGroupBox(" Properties ", this);
  properties->setObjectName("GroupProperties");
  tvProperty = grid("tvProperty", properties);
  column(*tvProperty, "tvPropertyPropertyName", "PropertyName", "Property", 260, false);
  column(*tvProperty, "tvPropertyArea", "Area", "Area", 80, false);
  // The checked value is left empty here because it depends on the group; ShowGroupProperties sets
  // it whenever a group is shown.
  column(*tvProperty, "tvPropertyProRataId", "ProRataId", "Pro Rate", 70, false)
      .SetProperties(
          {.Kind = TGridEditorKind::CheckBox,
           .ValueChecked = "",
           .ValueUnchecked = "",
           .OnChange = [this](TGridTableView&, int row, TGridColumn&) { tvPropertyProRataIdChange(row); }});
  column(*tvProperty, "tvPropertyExpectedCost", "ExpectedCost", "Expected Cost", 110, true);
  column(*tvProperty, "tvPropertyActualCost", "ActualCost", "Actual Cost", 110, true);
  (new QVBoxLayout(properties))->addWidget(tvProperty);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName("Splitter1");
  splitter->addWidget(expenses);
  splitter->addWidget(properties);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ToolBar);
  layout->addWidget(details);
  layout->addWidget(splitter, 1);
  btnOk = AddDialogButtons(*this, *layout);
  btnOk->OnClick = [this] { btnOkClick(); };
  qrwBitBtn2 = findChild<TqrwBitBtn*>("qrwBitBtn2");
  qrwBitBtn3 = findChild<TqrwBitBtn*>("qrwBitBtn3");
  resize(760, 620);
}

// Must run before the tables open. The property table also gets the calculated fields that
// tblProperty_CalcFields fills by name.
void TFormProRataExpense::MakeFields() {
  AddTableFields(tblGroups_);
  tblGroups_.FieldByName("Name").SetDisplayLabel("Group Name");
  tblGroups_.FieldByName("Invoice").SetDisplayLabel("Invoice Description");
  AddTableFields(tblExpenses);
  AddTableFields(tblProperty_);
  // This dialog edits only the area and the membership, so an empty required column that it does
  // not show must not block posting a tick.
  for (TField* field : tblProperty_.Fields().List()) field->SetRequired(false);
  tblProperty_.FieldByName("PropertyName").SetReadOnly(true);
  AddDerivedField(tblProperty_, "IsRated", tvds::TFieldType::ftBoolean, "Pro Rated",
                  tvds::TFieldKind::fkCalculated);
  AddDerivedField(tblProperty_, "ExpectedCost", tvds::TFieldType::ftCurrency, "Expected Cost",
                  tvds::TFieldKind::fkCalculated);
  AddDerivedField(tblProperty_, "ActualCost", tvds::TFieldType::ftCurrency, "Actual Cost",
                  tvds::TFieldKind::fkCalculated);
  const std::string money = FModule.CurrencyDisplayFormat();
  for (tvds::TDataSet* dataSet :
       {static_cast<tvds::TDataSet*>(&tblExpenses), static_cast<tvds::TDataSet*>(&tblProperty_)})
    for (TField* field : dataSet->Fields().List())
      if (field->DataType() == tvds::TFieldType::ftCurrency) field->SetDisplayFormat(money);
}

bool TFormProRataExpense::EditProRataExpenses(tvdata::TDataModuleData& module) {
  TFormProRataExpense dialog(module);
  return dialog.Run();
}

// False before Run has created the transaction, so it can be asked at any time.
bool TFormProRataExpense::InTransaction() const {
  return FTransaction && FTransaction->Active();
}

// Creates the transaction before any table is opened, so all reads and writes of the dialog fall
// inside it.
bool TFormProRataExpense::Run() {
  FCalculated = false;
  FTransaction = std::make_unique<TDialogTransaction>(FModule, Database);
  OpenData();
  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  // btnOkClick has already committed when OK succeeded, so a transaction still active here means
  // the dialog was left another way. Unposted rows are cancelled first, so that none is left
  // pending when the work is rolled back.
  if (InTransaction()) {
    for (tvds::TDataSet* dataSet :
         {static_cast<tvds::TDataSet*>(&tblGroups_), static_cast<tvds::TDataSet*>(&tblExpenses),
          static_cast<tvds::TDataSet*>(&tblProperty_)})
      if (tvdata::Editing(*dataSet)) dataSet->Cancel();
    FTransaction->Rollback();
  }
  return result == mrOk && FCalculated;
}

// The groups open before the expenses that depend on them. ShowGroupProperties then sets the
// checked value, runs the totals and opens the properties, so the property grid is attached to
// finished data.
void TFormProRataExpense::OpenData() {
  MakeFields();
  tblGroups_.Open();
  tblExpenses.Open();
  DBEdit1->Bind(&dscGroups, "Name");
  DBEdit2->Bind(&dscGroups, "Invoice");
  wwDBLookupCombo1->SetLookup(&tblGroups_, "ProRataId", "Name");
  tvExpenses->SetDataSource(&dscExpenses);
  ShowGroupProperties();
  tvProperty->SetDataSource(&dscProperty);
}

// Returns 0 for "no group": the table is closed or empty, or a new group has no id yet. Callers
// test for 0 before they compare or store a membership.
int32_t TFormProRataExpense::GroupId() {
  if (!tblGroups_.Active() || tblGroups_.IsEmpty()) return 0;
  TField& id = tblGroups_.FieldByName("ProRataId");
  return id.IsNull() ? 0 : id.AsInteger();
}

// Reruns both totals for the group shown; the queries are closed first so that they run again with
// the new id. The refresh is skipped while a property row is being edited, because it would
// disturb that edit; posting the row comes back here through AfterPost. It is also skipped while
// the table is closed, as in ShowGroupProperties, where the following Open calculates the rows.
void TFormProRataExpense::RunTotals() {
  for (dezivadb::TDEZIVAQuery* query : {&sqlTotalArea_, &sqlExpenses_}) {
    query->Close();
    tvdata::Param(*query, "ProRataId").SetAsInteger(GroupId());
    query->Open();
  }
  // The shares are computed again from the new totals.
  if (tblProperty_.Active() && !tvdata::Editing(tblProperty_)) tblProperty_.Refresh();
}

// Rebuilds the property list for the current group. FShowing stops a nested call, since posting or
// moving in here can set off the events that lead to this method.
void TFormProRataExpense::ShowGroupProperties() {
  if (FShowing || !tblGroups_.Active()) return;
  FShowing = true;
  try {
    if (tblProperty_.Active()) {
      if (tvdata::Editing(tblProperty_)) tblProperty_.Post();
      tblProperty_.Close();
    }
    // Ticked means "in the group shown"; a property of another group shows unticked.
    TGridColumn* check = tvProperty->ColumnByName("tvPropertyProRataId");
    tvwidgets::TGridColumnProperties properties = check->Properties();
    // The grid compares the ProRataId with this text: with group 7 shown, a property holding 7 is
    // ticked and one holding 3 is not. Without a group the value is "-", which no id equals, so
    // nothing is ticked.
    properties.ValueChecked = GroupId() ? std::to_string(GroupId()) : "-";
    check->SetProperties(std::move(properties));
    RunTotals();
    tblProperty_.Open();
    // Keeps the combo in step when the group changed by some way other than the combo itself.
    if (!tblGroups_.IsEmpty()) wwDBLookupCombo1->SetText(tblGroups_.FieldByName("Name").AsString());
  } catch (...) {
    // If the flag stayed set after an error, each later call would return at once and the list
    // would never change again.
    FShowing = false;
    throw;
  }
  FShowing = false;
}

// Turns a click into a change of membership. With group 7 shown, a property holding 7 is cleared,
// while one holding nothing or 3 gets 7, so a tick also moves a property out of its former group.
// The post leads to RunTotals, which updates the shares of all members.
void TFormProRataExpense::tvPropertyProRataIdChange(int) {
  // A new group must be stored before its id can be written into a property.
  if (tvdata::Editing(tblGroups_)) tblGroups_.Post();
  const int32_t group = GroupId();
  TField& member = tblProperty_.FieldByName("ProRataId");
  // Without a group there is nothing to join, so the click is undone.
  if (group == 0) {
    tblProperty_.Cancel();
    return;
  }
  if (!member.IsNull() && member.AsInteger() == group)
    member.Clear();
  else
    member.SetAsInteger(group);
  tblProperty_.Post();
}

// Works out one property's share of both totals. An area of 50 in a group of 200 gives 250 of 1000
// expected and 225 of 900 actual. Other rows get 0, so the footer sums cover the members of the
// group shown only.
void TFormProRataExpense::tblProperty_CalcFields(tvds::TDataSet& dataSet) {
  const int32_t group = GroupId();
  TField& member = dataSet.FieldByName("ProRataId");
  const bool rated = group != 0 && !member.IsNull() && member.AsInteger() == group;
  dataSet.FieldByName("IsRated").SetAsBoolean(rated);
  double expected = 0, actual = 0;
  const double area = dataSet.FieldByName("Area").AsFloat();
  // RunTotals closes and reopens the queries one after the other, so a row calculated in between
  // may find a total closed; its costs are then 0 until the next calculation.
  const double totalArea = sqlTotalArea_.Active() ? sqlTotalArea_.FieldByName("TotalArea").AsFloat() : 0;
  if (rated && area > 0 && totalArea > 0 && sqlExpenses_.Active()) {
    expected = tvdata::RoundMoney(area * Money(sqlExpenses_.FieldByName("TotalExpenses")) / totalArea);
    actual = tvdata::RoundMoney(area * Money(sqlExpenses_.FieldByName("TotalActual")) / totalArea);
  }
  dataSet.FieldByName("ExpectedCost").SetAsCurrency(tvdata::ToCurrency(expected));
  dataSet.FieldByName("ActualCost").SetAsCurrency(tvdata::ToCurrency(actual));
}

void TFormProRataExpense::ActionDeleteGroupExecute() {
  if (!tblGroups_.Active() || tblGroups_.IsEmpty()) return;
  // A group that was never posted has no expenses or members, so cancelling the insert is enough
  // and no question is asked.
  if (tblGroups_.State() == tvds::TDataSetState::dsInsert) {
    tblGroups_.Cancel();
    return;
  }
  const std::string name = tblGroups_.FieldByName("Name").AsString();
  if (!tvdata::ConfirmFmt("Do you really want to delete the expense group \"%s\"?", name.c_str())) return;
  // The id is taken now, because the row that holds it is deleted further down.
  const std::string group = std::to_string(GroupId());
  // The statements below change Property behind the table's back, so a pending edit is stored and
  // the table closed before they run.
  if (tvdata::Editing(tblProperty_)) tblProperty_.Post();
  tblProperty_.Close();
  // Its expenses and its members go with it, or the rents would go on charging a share of it.
  dezivadb::TDEZIVAQuery statement;
  // The statements run on the dialog's own database, so cancelling the dialog also brings back the
  // expenses and memberships.
  statement.SetDatabaseName(KDatabase);
  for (const std::string& sql : {"delete from ProRataExpenses where ProRataId = " + group,
                                 "update Property set ProRataId = null where ProRataId = " + group}) {
    statement.SetSQL(sql);
    statement.ExecSQL();
  }
  // The expenses were removed by SQL; the refresh makes the table drop the rows it still shows.
  tblExpenses.Refresh();
  tblGroups_.Delete();
  // Reopens the property table closed above, even when the last group is gone and no other group
  // can be shown.
  ShowGroupProperties();
}

// The groups are posted first because expenses and properties refer to their ids. If a post
// throws, the commit is not reached and the transaction stays open.
void TFormProRataExpense::btnOkClick() {
  for (tvds::TDataSet* dataSet :
       {static_cast<tvds::TDataSet*>(&tblGroups_), static_cast<tvds::TDataSet*>(&tblExpenses),
        static_cast<tvds::TDataSet*>(&tblProperty_)})
    if (tvdata::Editing(*dataSet)) dataSet->Post();
  if (InTransaction()) FTransaction->Commit();
}

}  // namespace tvui
