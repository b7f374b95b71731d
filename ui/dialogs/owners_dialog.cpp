/*
 * Shows the owners in an editable grid on a live query, where a row can be added, changed in place
 * and reported on. Run opens the query, shows the dialog modally and posts what is still pending
 * at the end. The ways out all go through PostPending, and BeforePost refuses a row without a
 * name. The reports menu is filled when it first pops up, and its entries run for the owner in the
 * current row.
 */
#include "ui/dialogs/owners_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "data/data_catalogue.h"
#include "data/data_module_reports.h"
#include "data/exceptions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/screens/form_base_grid.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;

namespace {

// The record type of the owners in the report categories.
constexpr int KOwnerRecordType = 10;
constexpr int KButtonHeightWithText = 49;

}  // namespace

// Wires query, data source, actions, menu, grid and geometry without opening the query; that is
// left to Run. The shared images and styles are optional, so each use of them is behind a null
// check and the dialog also works without them.
TdlgOwners::TdlgOwners(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module) {
  setObjectName("dlgOwners");
  setWindowTitle("Property Owners");
  const TDataModuleShared* shared = TDataModuleShared::Instance();

  sqlOwners_.SetName("sqlOwners_");
  sqlOwners_.SetDatabaseName(module.DbPrimary().DatabaseName());
  sqlOwners_.SetRequestLive(true);
  // Rows with a negative id are kept out of the list, so they can be neither edited nor reported
  // on here.
  sqlOwners_.SetSQL("select * from Owner where Ownerid > -1");
  sqlOwners_.OnNewRecord = [](tvds::TDataSet& dataSet) { dataSet.FieldByName("Active").SetAsBoolean(true); };
  sqlOwners_.BeforePost = [this](tvds::TDataSet& dataSet) { sqlOwners_BeforePost(dataSet); };
  // Labels are set after opening because the fields are looked up in the open dataset. FindField
  // returns null for a column that is not there, and such a column is skipped.
  sqlOwners_.AfterOpen = [](tvds::TDataSet& dataSet) {
    for (const auto& [field, label] :
         {std::pair{"OwnerName", "Name"}, std::pair{"Address", "Address"},
          std::pair{"HomePhone", "Home Phone"}, std::pair{"MobilePhone", "Mobile Phone"},
          std::pair{"WorkPhone", "Work Phone"}, std::pair{"Active", "Active"}})
      if (tvds::TField* made = dataSet.FindField(field)) made->SetDisplayLabel(label);
    if (tvds::TField* id = dataSet.FindField("OwnerId")) id->SetVisible(false);
  };
  dscOwners.SetName("dscOwners");
  dscOwners.SetDataSet(&sqlOwners_);

  ActionAddOwner = new QAction("Add Owner", this);
  ActionAddOwner->setObjectName("ActionAddOwner");
  ActionAddOwner->setToolTip("Add Owner");
  if (shared) ActionAddOwner->setIcon(shared->ImageList24Actions.Icon(0));
  connect(ActionAddOwner, &QAction::triggered, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { ActionAddOwnerExecute(); }); });
  ActionEdit = new QAction("Edit", this);
  ActionEdit->setObjectName("ActionEdit");
  ActionEdit->setVisible(false);
  ActionDelete = new QAction("Delete", this);
  ActionDelete->setObjectName("ActionDelete");
  ActionDelete->setVisible(false);

  MenuReports = new tvwidgets::TPopupMenu("MenuReports", this);
  Dummy = &MenuReports->AddItem("Dummy", "Dummy");
  Dummy->setToolTip("Show all reports");
  Dummy->SetOnClick([this](tvwidgets::TMenuItem& item) { MenuReportDummyClick(item); });
  MenuReports->SetOnPopup([this](tvwidgets::TPopupMenu&) { MenuReportsPopup(); });

  AdvToolBar1 = new tvwidgets::TToolBar("AdvToolBar1", "Owners", this);
  AdvToolBar1->SetLocked(true);
  ButtonAddOwner = &AdvToolBar1->AddButton(*ActionAddOwner, "ButtonAddOwner");
  // Edit and Delete have no work here: kept, never shown.
  AdvToolBar1->AddButton(*ActionEdit, "ButtonEdit").setVisible(false);
  AdvToolBar1->AddButton(*ActionDelete, "ButtonDelete").setVisible(false);
  // MenuOnly gives the button no action of its own: a click just opens the menu.
  ButtonReports = &AdvToolBar1->AddButton("ButtonReports", "Reports", "Reports");
  ButtonReports->SetDropDownMenu(MenuReports, tvwidgets::TToolBarButton::TMenuKind::MenuOnly);

  tvItem = new tvwidgets::TGridTableView("tvItem", true, this);
  tvItem->SetEditable(true);
  tvItem->SetAllowAppend(true);
  tvItem->SetAllowGrouping(false);
  tvItem->SetRowHeight(60, true);
  if (shared) tvItem->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  tvwidgets::TGridBand& owner = tvItem->AddBand("tvItemBandOwner", "Owner");
  tvwidgets::TGridBand& phones = tvItem->AddBand("tvItemBandPhones", "Phones");
  const struct {
    const char* Field;
    const char* Caption;
    tvwidgets::TGridBand* Band;
    int Width;
  } columns[] = {{"OwnerName", "Name", &owner, 170},
                 {"Address", "Address", &owner, 200},
                 {"Active", "Active", &owner, 70},
                 {"HomePhone", "Home Phone", &phones, 110},
                 {"MobilePhone", "Mobile Phone", &phones, 110},
                 {"WorkPhone", "Work Phone", &phones, 110}};
  // Column names are made from the field name, so OwnerName becomes tvItemOwnerName. The
  // ColumnByField calls further down rely on Address and Active having been added by this loop.
  for (const auto& c : columns) {
    TGridColumn& column = tvItem->AddColumn(QString("tvItem") + c.Field, c.Field);
    column.SetBand(c.Band);
    column.SetCaption(c.Caption);
    column.SetWidth(c.Width);
  }
  tvwidgets::TGridColumnProperties memo;
  memo.Kind = tvwidgets::TGridEditorKind::Memo;
  memo.MemoLines = 3;
  tvItem->ColumnByField("Address")->SetProperties(memo);
  tvwidgets::TGridColumnProperties check;
  check.Kind = tvwidgets::TGridEditorKind::CheckBox;
  tvItem->ColumnByField("Active")->SetProperties(check);
  // The key is in the grid as a column but stays hidden, and it is also kept out of the
  // customization list so that the user cannot bring it up.
  TGridColumn& id = tvItem->AddColumn("tvItemOwnerId", "OwnerId");
  id.SetBand(&owner);
  id.SetVisible(false);
  id.SetVisibleForCustomization(false);
  tvItem->SetDataSource(&dscOwners);

  BitBtnClose = new TqrwBitBtn(this);
  BitBtnClose->setObjectName("BitBtnClose");
  BitBtnClose->SetKind(TBitBtnKind::bkClose);
  BitBtnClose->setText("Close");
  BitBtnClose->SetModalResult(mrOk);
  if (shared) BitBtnClose->SetImages(&shared->imgXILButtons);
  // Posts on the click itself, so a refused row is reported while the dialog is still on screen.
  BitBtnClose->OnClick = [this] { PostPending(); };

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(BitBtnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AdvToolBar1);
  layout->addWidget(tvItem, 1);
  layout->addLayout(bottom);
  resize(900, 500);

  qrwFormSize1 = new TqrwFormSize(this);
  qrwFormSize1->SaveKey = "dlgOwners";
  qrwFormSize1->CenterScreenIfNotSaved = true;
  qrwFormSize1->MaximiseScreenIfNotSaved = true;
  qrwFormSize1->Loaded();
}

// The grid is a child widget and is destroyed by the base class, after the query and data source
// members are gone. It must therefore be detached here first; then the query is closed and
// unhooked from its source.
TdlgOwners::~TdlgOwners() {
  tvItem->SetDataSource(nullptr);
  sqlOwners_.Close();
  dscOwners.SetDataSet(nullptr);
}

void TdlgOwners::ShowOwners(tvdata::TDataModuleData& module) {
  TdlgOwners dialog(module);
  dialog.Run();
}

// Button texts are applied before the dialog is shown, since they change the toolbar's height. The
// PostPending after the modal loop catches a row still in edit state and does nothing when closing
// has already posted it. It has no guard here, so a failure goes to the caller.
void TdlgOwners::Run() {
  if (TFormBaseGrid::GetShowTextOnButtons())
    for (tvwidgets::TToolBarButton* button : {ButtonAddOwner, ButtonReports}) {
      button->SetTextMode(true);
      button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      button->setFixedHeight(KButtonHeightWithText);
    }
  sqlOwners_.Open();
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  PostPending();
}

// Only starts a new row, with Active preset by OnNewRecord; nothing is stored until the row is
// posted.
void TdlgOwners::ActionAddOwnerExecute() {
  sqlOwners_.Append();
}

// Safe to call repeatedly: outside edit and insert state it does nothing. A refusal by BeforePost
// or the database leaves as an exception, which reject uses to decide whether to close.
void TdlgOwners::PostPending() {
  if (sqlOwners_.State() == tvds::TDataSetState::dsEdit ||
      sqlOwners_.State() == tvds::TDataSetState::dsInsert)
    sqlOwners_.Post();
}

// The window's close and Escape close the dialog as Close does: a row refused keeps it open.
void TdlgOwners::reject() {
  // Guard shows the failure and returns false, so the refused row stays in the grid for correction
  // and the base class is not reached.
  if (!tvwidgets::TApplication::Instance().Guard([this] { PostPending(); })) return;
  QDialog::reject();
}

// Throwing before the post stops it, so the row remains in edit state with what was typed. This
// covers posts started by the grid as well as those from PostPending.
void TdlgOwners::sqlOwners_BeforePost(tvds::TDataSet& dataSet) {
  if (dataSet.FieldByName("OwnerName").AsString().empty())
    throw tvdata::ENonLoggedException("Name must be entered");
}

// Dummy doubles as the marker for a menu not yet filled: it is visible until the first popup has
// finished, and later popups return at once. If reading the names fails, it stays visible and the
// next popup tries again. With no category for owners the menu ends up without entries.
void TdlgOwners::MenuReportsPopup() {
  if (!Dummy->isVisible()) return;
  const std::string category = tvdata::TDataModuleData::ReportCategory(KOwnerRecordType);
  if (!category.empty()) {
    int k = 0;
    for (const std::string& name : tvdata::ReportsModule().GetReportNames(category, false)) {
      // The counter only makes the object names unique: the first two reports become MenuReport1
      // and MenuReport2. Inserting each item before Dummy keeps them in the order the names were
      // delivered.
      tvwidgets::TMenuItem& item =
          MenuReports->AddItem(QString("MenuReport%1").arg(++k), tvwidgets::TextToQString(name));
      item.setToolTip(tvwidgets::TextToQString("Print report: " + name));
      item.SetOnClick([this](tvwidgets::TMenuItem& clicked) { MenuReportDummyClick(clicked); });
      item.setEnabled(true);
      MenuReports->InsertBefore(Dummy, item);
    }
  }
  Dummy->setVisible(false);
}

// The entry's text is the report's name, so the text must stay exactly as converted in
// MenuReportsPopup for the report to be found. The report is limited to the current row: for an
// owner with id 7 the filter is "OwnerId = 7". Without an open query or a row there is no id to
// filter by, and the click does nothing.
void TdlgOwners::MenuReportDummyClick(tvwidgets::TMenuItem& item) {
  if (!sqlOwners_.Active() || sqlOwners_.IsEmpty()) return;
  const std::string name = tvwidgets::QStringToText(item.text());
  const int32_t id = sqlOwners_.FieldByName("OwnerId").AsInteger();
  tvdata::ReportsModule().RunReport(name, name, "OwnerId = " + std::to_string(id), tvdata::ReportPreview, 0,
                                    id, "Owner " + sqlOwners_.FieldByName("OwnerName").AsString());
}

}  // namespace tvui
