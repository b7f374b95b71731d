/*
 * Edits the units in a grid bound straight to the data module's own table, so changes go through
 * that shared dataset and not a copy. While the dialog lives it borrows the table's BeforePost
 * hook: a post from the grid, Close or the window's close has its name compared with the
 * property's other units by a separate query, then reaches the handler that was there before. The
 * constructor takes the hook and the destructor gives it back, so dialogs over the same module
 * must go in the reverse order of their making.
 */
#include "ui/dialogs/units_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;

TfrmUnits::TfrmUnits(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module), FUnits(module.TableByName("tblPropertyUnits_")) {
  setObjectName("frmUnits");
  setWindowTitle("Units");
  // May be null; the dialog then works without icons, button images and the alternate row style,
  // so each use tests it.
  const TDataModuleShared* shared = TDataModuleShared::Instance();

  sqlRentPeriod_.SetName("sqlRentPeriod_");
  sqlRentPeriod_.SetDatabaseName(module.DbPrimary().DatabaseName());
  sqlRentPeriod_.SetSQL(
      "SELECT * from TypeCodeDescription\nwhere Type = 'RENTP'\n  and Code <> 0\norder by Description");
  dscRentPeriod.SetName("dscRentPeriod");
  dscRentPeriod.SetDataSet(&sqlRentPeriod_);
  dscUnits.SetName("dscUnits");
  dscUnits.SetDataSet(&FUnits);
  // The module's own handler (which notes the units this dialog inserts) runs after the check.
  FModuleBeforePost = FUnits.BeforePost;
  // The lambda holds this dialog while the table belongs to the module, so it must be off the
  // table before the dialog is gone. A throw from the check skips the module's handler, which
  // therefore never notes a refused unit.
  FUnits.BeforePost = [this](tvds::TDataSet& dataSet) {
    CheckUniqueName(dataSet);
    if (FModuleBeforePost) FModuleBeforePost(dataSet);
  };

  const auto action = [this](const char* name, const char* caption, const char* hint) {
    auto* made = new QAction(caption, this);
    made->setObjectName(name);
    made->setToolTip(hint);
    return made;
  };
  ActionAddUnit = action("ActionAddUnit", "Add", "Add unit");
  connect(ActionAddUnit, &QAction::triggered, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { ActionAddUnitExecute(); }); });
  ActionEditUnit = action("ActionEditUnit", "Edit", "Edit the selected item");
  ActionDeleteUnit = action("ActionDeleteUnit", "Delete", "Delete the selected unit");
  connect(ActionDeleteUnit, &QAction::triggered, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { ActionDeleteUnitExecute(); }); });
  if (shared) {
    ActionAddUnit->setIcon(shared->ImageList24Actions.Icon(0));
    ActionDeleteUnit->setIcon(shared->ImageList24Actions.Icon(2));
  }
  ToolBar1 = new tvwidgets::TToolBar("ToolBar1", "Units", this);
  ToolBar1->SetLocked(true);
  ToolBar1->AddButton(*ActionAddUnit, "ButtonAddUnit");
  ToolBar1->AddButton(*ActionDeleteUnit, "ButtonDeleteUnit");

  tvItem = new tvwidgets::TGridTableView("tvItem", true, this);
  tvItem->SetEditable(true);
  tvItem->SetAllowAppend(true);
  tvItem->SetAllowGrouping(false);
  if (shared) tvItem->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  tvItem->SetColumnAutoWidth(true);
  tvwidgets::TGridBand& details = tvItem->AddBand("tvItemBandDetails", "Details");
  // The two key columns are hidden and also kept out of the customization list, so the user cannot
  // bring them up.
  const struct {
    const char* Field;
    const char* Caption;
    int Width;
    bool Visible;
  } columns[] = {{"UnitId", "Unit Id", 60, false}, {"PropertyId", "Property Id", 60, false},
                 {"Name", "Name", 160, true},      {"Description", "Description", 260, true},
                 {"Rent", "Rent", 100, true},      {"RentPeriod", "Rent Period", 120, true}};
  for (const auto& c : columns) {
    TGridColumn& column = tvItem->AddColumn(QString("tvItem") + c.Field, c.Field);
    column.SetBand(&details);
    column.SetCaption(c.Caption);
    column.SetWidth(c.Width);
    column.SetVisible(c.Visible);
    if (!c.Visible) column.SetVisibleForCustomization(false);
  }
  tvwidgets::TGridColumnProperties money;
  money.Kind = tvwidgets::TGridEditorKind::Money;
  // The format is read once here; a change of the currency settings shows only in a dialog made
  // later.
  money.Money = tvdata::MoneyFormatOf(tvdata::CurrencySettings());
  tvItem->ColumnByField("Rent")->SetProperties(money);
  // The row stores the period's Code while the cell shows its Description.
  tvwidgets::TGridColumnProperties period;
  period.Kind = tvwidgets::TGridEditorKind::Lookup;
  period.LookupDataSet = &sqlRentPeriod_;
  period.KeyField = "Code";
  period.DisplayFields = "Description";
  period.DropDownList = true;
  tvItem->ColumnByField("RentPeriod")->SetProperties(period);
  tvItem->SetDataSource(&dscUnits);

  qrwBitBtn3 = new TqrwBitBtn(this);
  qrwBitBtn3->setObjectName("qrwBitBtn3");
  qrwBitBtn3->SetKind(TBitBtnKind::bkClose);
  qrwBitBtn3->setText("Close");
  qrwBitBtn3->setToolTip("Show help for this screen");
  qrwBitBtn3->SetModalResult(mrOk);
  if (shared) qrwBitBtn3->SetImages(&shared->imgXILButtons);
  qrwBitBtn3->OnClick = [this] { qrwBitBtn3Click(); };

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(qrwBitBtn3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ToolBar1);
  layout->addWidget(tvItem, 1);
  layout->addLayout(bottom);
  resize(760, 420);

  qrwFormSize1 = new TqrwFormSize(this);
  qrwFormSize1->SaveKey = "frmUnits";
  qrwFormSize1->MagnetDistance = 32;
  qrwFormSize1->MaximiseScreenIfNotSaved = true;
  // Comes after the key, the options and the default size of 760 by 420 are set, so that stored
  // geometry has the last word.
  qrwFormSize1->Loaded();
}

TfrmUnits::~TfrmUnits() {
  // The grid lets go first, so that it does not follow the changes below. The table itself stays
  // open for the module.
  tvItem->SetDataSource(nullptr);
  FUnits.BeforePost = FModuleBeforePost;
  dscUnits.SetDataSet(nullptr);
  sqlRentPeriod_.Close();
}

// The dialog is a local object, so its destructor restores the table's handler even when Run
// raises.
int TfrmUnits::EditUnits(tvdata::TDataModuleData& module) {
  TfrmUnits dialog(module);
  return dialog.Run();
}

// The periods are opened before the grid shows, as its lookup column reads them. The table is
// opened only if it is closed, and no property filter is set here: the caller must have limited it
// already.
int TfrmUnits::Run() {
  sqlRentPeriod_.Open();
  if (!FUnits.Active()) FUnits.Open();
  return tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
}

void TfrmUnits::ActionAddUnitExecute() {
  FUnits.Append();
}

void TfrmUnits::ActionDeleteUnitExecute() {
  if (tvdata::Editing(FUnits)) FUnits.Cancel();
  // Tested after the cancel: dropping the first unit ever added leaves the table empty, with no
  // row to delete.
  if (FUnits.Active() && !FUnits.IsEmpty()) FUnits.Delete();
}

void TfrmUnits::qrwBitBtn3Click() {
  // The post runs the name check through BeforePost, so a duplicate name raises out of here. With
  // nothing pending this does nothing.
  if (tvdata::Editing(FUnits)) FUnits.Post();
}

// The window's close and Escape close the dialog as Close does: a refused row keeps it open.
void TfrmUnits::reject() {
  // Guard answers false when the post raised, and the return then keeps QDialog::reject from
  // closing the window.
  if (!tvwidgets::TApplication::Instance().Guard([this] { qrwBitBtn3Click(); })) return;
  QDialog::reject();
}

// Runs before the row is written, so the query sees only the stored rows. With unit 7 stored as
// "Flat A", a new "flat a" counts 1 and is refused; posting unit 7 again under its own name counts
// 0, because its id is excluded.
void TfrmUnits::CheckUniqueName(tvds::TDataSet& units) {
  const std::string name = units.FieldByName("Name").AsString();
  // An empty name is not looked up and passes this check.
  if (name.empty()) return;
  dezivadb::TDEZIVAQuery same;
  same.SetDatabaseName(FModule.DbPrimary().DatabaseName());
  same.SetSQL(
      "select count(*) from Units where PropertyId = :PropertyId and Upper(Name) = Upper(:Name) and UnitId "
      "<> "
      ":UnitId");
  tvdata::Param(same, "PropertyId").SetAsInteger(units.FieldByName("PropertyId").AsInteger());
  tvdata::Param(same, "Name").SetAsString(name);
  const tvds::TField& id = units.FieldByName("UnitId");
  // A new row may have no id yet. A null parameter would make the <> comparison unknown for each
  // row and the count 0, letting duplicates pass, so -1 stands in.
  tvdata::Param(same, "UnitId").SetAsInteger(id.IsNull() ? -1 : id.AsInteger());
  same.Open();
  const bool taken = !same.IsEmpty() && same.Fields()[0]->AsInteger() > 0;
  same.Close();
  if (taken)
    throw tvdata::ENonLoggedException("A unit named \"" + name + "\" already exists for this property.");
}

}  // namespace tvui
