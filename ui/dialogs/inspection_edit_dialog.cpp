/*
 * Edits one inspection with its categories, check items and photographs inside a single database
 * transaction. EditInspection builds the dialog and calls Run, which starts the transaction, has
 * LoadInspection open the rows or create a new inspection with a check list copied from the master
 * tables, and only then connects the grids and goes modal. OK posts the open edits and commits;
 * reject cancels them and rolls back, which also removes a newly created inspection. FInspectionId
 * ties the category and photograph queries to the inspection, while the check items follow the
 * current category. The destructor unhooks controls before data sets and details before masters.
 */
#include "ui/dialogs/inspection_edit_dialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <string>

#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "data/record_views.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_layout.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/record_view/record_view.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/dialogs/dialog_buttons.h"
#include "ui/dialogs/dialog_transaction.h"
#include "ui/dialogs/list_dialog_parts.h"
#include "ui/dialogs/photo_edit_dialog.h"
#include "ui/editor_context.h"
#include "ui/record_view_bridge.h"
#include "ui/record_view_dialog.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// Given to the database component and to the data sets edited here, so that all of them work
// through one connection and fall under its transaction.
constexpr const char* KDatabase = "DEZIVADatabaseInspection";
// Start of the keys for the grid layouts. Constructor and destructor must build the same keys, or
// a stored layout is not found again.
constexpr const char* KClassName = "TdlgEditInspection";
// The record views' handlers, registered on the module under these names.
constexpr const char* KAfterCreate = "rvInspectionCategoryAfterCreateControl";
constexpr const char* KInit = "rvInspectionCategoryInitDialog";
// The inspection's custom fields and the first of their tags (151 to 157).
constexpr const char* KCustomFields[] = {"CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                                         "CustomNumber2", "CustomNumber3", "CustomDate1"};
// The position in the list above is added to this, so the order of the names matters:
// CustomNumber1 at position 3 has tag 154.
constexpr int KFirstCustomTag = 151;

// Asks the settings for tags 151 to 157 and stops at the first one shown. The 7 must match the
// number of names in KCustomFields.
bool AnyCustomFieldShown(tvdata::TDataModuleData& module) {
  for (int tag = KFirstCustomTag; tag < KFirstCustomTag + 7; ++tag)
    if (module.Services().Settings.GetShowCustomField(tag)) return true;
  return false;
}

}  // namespace

// The order matters: controls bind to data sources made in MakeDataSets, and layouts can be
// restored only once BuildControls has added the columns. The inspection's own rows are not opened
// here; that waits for Run, when the transaction exists.
TdlgEditInspection::TdlgEditInspection(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module) {
  setObjectName("dlgEditInspection");
  setWindowTitle("Inspection Details");
  MakeDataSets();
  RegisterRecordViewStyling(module, KAfterCreate, KInit);
  BuildControls();
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *tvCategory, std::string(KClassName) + "_Master");
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *tvItems, std::string(KClassName) + "_Child");
  tvwidgets::ApplyFormUiFont(*this);
  PageControl1->setCurrentWidget(TabSheetCheckList);
}

// The data sets are members and are destroyed after this body, while the child widgets live on
// until the QWidget destructor. Each control must therefore let go of its data source here, or it
// would be left pointing at a destroyed one.
TdlgEditInspection::~TdlgEditInspection() {
  // Storing runs first, while the grids are still whole. An exception escaping a destructor would
  // end the program, so a failure to write is swallowed.
  try {
    tvwidgets::StoreGridLayout(tvdata::AppIniFile(), *tvCategory, std::string(KClassName) + "_Master");
    tvwidgets::StoreGridLayout(tvdata::AppIniFile(), *tvItems, std::string(KClassName) + "_Child");
  } catch (const std::exception&) {
    // The dialog goes whatever the settings file does.
  }
  tvCategory->SetDataSource(nullptr);
  tvItems->SetDataSource(nullptr);
  cvPhotos->SetDataSource(nullptr);
  lucomboTenant->SetLookup(nullptr, "", "");
  lucomboProperty->SetLookup(nullptr, "", "");
  // Deleted here and not left to its parent, because it is built over dscInspection. It is null
  // when no custom field was shown, and deleting null does nothing.
  delete rvpCustom;
  rvpCustom = nullptr;
  for (tvwidgets::TDataAware* editor :
       std::initializer_list<tvwidgets::TDataAware*>{lucomboProperty, lucomboTenant, wwDBDateTimePicker1,
                                                     wwDBEdit1, DBEdit1, DBCheckBox1, DBMemoCondition})
    editor->Bind(nullptr, "");
  // Details close before the data sets they follow: tenants before the inspection, check items
  // before the categories. This way no detail reacts to a master that is closing.
  tblPropertyTenant_.Close();
  tblPropertyTenant_.SetMasterSource(nullptr);
  sqlInspectionPhotograph_.Close();
  sqlInspectionCheckItem_.Close();
  sqlInspectionCheckItem_.SetDataSource(nullptr);
  sqlInspectionCategory_.Close();
  tblInspection_.Close();
  // Let go explicitly after the data sets have closed, while the database component it was made
  // with still exists.
  FTransaction.reset();
}

// Names, links and defaults only; nothing is opened or executed. The opening order is set by
// LoadInspection.
void TdlgEditInspection::MakeDataSets() {
  DEZIVADatabaseInspection.SetName(KDatabase);
  DEZIVADatabaseInspection.SetDatabaseName(KDatabase);
  DEZIVADatabaseInspection.SetKeepTablesOpen(false);
  // Shared by the queries on the dialog's own database. The tenant table below is set up by hand
  // because it belongs to another one.
  const auto query = [](dezivadb::TDEZIVAQuery& made, const char* name, const char* sql) {
    made.SetName(name);
    made.SetDatabaseName(KDatabase);
    made.SetSQL(sql);
  };
  tblInspection_.SetName("tblInspection_");
  tblInspection_.SetDatabaseName(KDatabase);
  tblInspection_.SetTableName("Inspection");
  // A new record gets an explicit false, since a null would not satisfy a test for IsDeleted =
  // false.
  tblInspection_.OnNewRecord = [](tvds::TDataSet& rows) {
    rows.FieldByName("IsDeleted").SetAsBoolean(false);
  };
  dscInspection.SetName("dscInspection");
  dscInspection.SetDataSet(&tblInspection_);

  query(sqlInspectionCategory_, "sqlInspectionCategory_",
        "select * from InspectionCategory\nwhere InspectionId = :InspectionId \n  and IsDeleted = false");
  sqlInspectionCategory_.SetRequestLive(true);
  sqlInspectionCategory_.SetFilterText("IsDeleted = false");
  sqlInspectionCategory_.SetFiltered(true);
  // Stands for no inspection until LoadInspection puts in the real id.
  tvdata::Param(sqlInspectionCategory_, "InspectionId").SetAsInteger(-1);
  // FInspectionId is read when a record is added, not now, so the handler can be installed before
  // the id is known. LoadInspection sets it before opening the query.
  sqlInspectionCategory_.OnNewRecord = [this](tvds::TDataSet& rows) {
    rows.FieldByName("InspectionId").SetAsInteger(FInspectionId);
    // A category added by hand has no master behind it; those copied by sqlCreateCategories carry
    // the master's id here.
    rows.FieldByName("MasterCategoryId").SetAsInteger(-1);
    rows.FieldByName("IsDeleted").SetAsBoolean(false);
  };
  DataSourceInspectionCategory.SetName("DataSourceInspectionCategory");
  DataSourceInspectionCategory.SetDataSet(&sqlInspectionCategory_);

  query(sqlInspectionCheckItem_, "sqlInspectionCheckItem_",
        "select * from InspectionCheckItem\nwhere InspectionCategoryId = :InspectionCategoryId\n"
        "  and IsDeleted = false");
  sqlInspectionCheckItem_.SetRequestLive(true);
  // The type is declared because no value is assigned to this parameter in the dialog from which
  // it could be taken.
  tvdata::Param(sqlInspectionCheckItem_, "InspectionCategoryId").SetDataType(tvds::TFieldType::ftInteger);
  // The parameter takes its value from the field of the same name in the current category, so
  // moving to another category changes the items listed.
  sqlInspectionCheckItem_.SetDataSource(&DataSourceInspectionCategory);
  // Takes the id from the current category record, so there must be one. ActionAddCheckItemExecute
  // checks that before it appends.
  sqlInspectionCheckItem_.OnNewRecord = [this](tvds::TDataSet& rows) {
    rows.FieldByName("InspectionCategoryId")
        .SetAsInteger(sqlInspectionCategory_.FieldByName("InspectionCategoryId").AsInteger());
    rows.FieldByName("IsDeleted").SetAsBoolean(false);
  };
  DataSourceInspectionCheckItem.SetName("DataSourceInspectionCheckItem");
  DataSourceInspectionCheckItem.SetDataSet(&sqlInspectionCheckItem_);

  // Bound to the inspection itself, so its photographs show while it has no category.
  query(sqlInspectionPhotograph_, "sqlInspectionPhotograph_",
        "select * from InspectionPhotograph\nwhere InspectionId= :InspectionId\nand not isDeleted");
  sqlInspectionPhotograph_.SetRequestLive(true);
  tvdata::Param(sqlInspectionPhotograph_, "InspectionId").SetAsInteger(-1);
  // New photographs are marked for the report from the start; the user can only opt out
  // afterwards.
  sqlInspectionPhotograph_.OnNewRecord = [this](tvds::TDataSet& rows) {
    rows.FieldByName("InspectionId").SetAsInteger(FInspectionId);
    rows.FieldByName("ShowInReport").SetAsBoolean(true);
    rows.FieldByName("IsDeleted").SetAsBoolean(false);
  };
  DataSourceInspectionPhotograph.SetName("DataSourceInspectionPhotograph");
  DataSourceInspectionPhotograph.SetDataSet(&sqlInspectionPhotograph_);

  // The two tables are joined without a linking column. As InspectionId selects one inspection,
  // each matching master category yields one row: 6 of them give the inspection 6 categories.
  query(sqlCreateCategories, "sqlCreateCategories",
        "insert into inspectioncategory\n    (InspectionId, MasterCategoryId, CategoryName)\n"
        "select InspectionId, MasterCategoryId, CategoryName\nfrom MasterCategory, Inspection \n"
        "where MasterCategory.IsDeleted = false and Inspection.InspectionId = :InspectionId\n"
        "  and MasterCategory.CategoryType = 0\norder by CategoryName");
  // Master check items deleted on the master pages stay out of new inspections.
  query(sqlCreateCategoryItems, "sqlCreateCategoryItems",
        "insert into inspectioncheckitem\n    (InspectionCategoryId, ItemName)\n"
        "select InspectionCategoryId, ItemName\nfrom InspectionCategory, MasterCategory, MastercheckItem\n"
        "where InspectionId = :InspectionId \n"
        "  and (MasterCategory.ChecklistCategory = MastercheckItem.ChecklistCategory)\n"
        "  and (MasterCategory.MasterCategoryId = InspectionCategory.MasterCategoryId)\n"
        "  and MastercheckItem.IsDeleted = false\norder by ItemName");
  query(sqlDeleteCategories, "sqlDeleteCategories",
        "delete from inspectioncategory\nwhere InspectionId = :InspectionId");

  // Read from the module's primary database and so outside the dialog's transaction. It only feeds
  // the tenant lookup.
  tblPropertyTenant_.SetName("tblPropertyTenant_");
  tblPropertyTenant_.SetDatabaseName(FModule.DbPrimary().DatabaseName());
  tblPropertyTenant_.SetTableName("Tenant");
  tblPropertyTenant_.SetFilterText("IsDeleted = false");
  tblPropertyTenant_.SetFiltered(true);
  // The index and the master field work as a pair: the table shows the tenants whose PropertyId
  // equals that of the inspection. Choosing another property thus changes the choices in the
  // tenant combo.
  tblPropertyTenant_.SetIndexName("PropertyId");
  tblPropertyTenant_.SetMasterFields("PropertyId");
  tblPropertyTenant_.SetMasterSource(&dscInspection);
}

// The actions are made first because BuildCheckList and BuildPhotographs place them on toolbars
// and in the photo menu, and would otherwise use pointers not yet set.
void TdlgEditInspection::BuildControls() {
  // Takes the handler as a pointer to member and wraps it in a lambda, so each action below is one
  // call.
  const auto action = [this](const char* name, const char* caption, const char* hint, int image,
                             void (TdlgEditInspection::*body)()) {
    return MakeDialogAction(*this, name, caption, hint, image, [this, body] { (this->*body)(); });
  };
  using D = TdlgEditInspection;
  ActionAddCategory =
      action("ActionAddCategory", "Add Category", "Add a new category", 51, &D::ActionAddCategoryExecute);
  ActionEditCategory = action("ActionEditCategory", "Edit Category", "Edit selected Category", 49,
                              &D::ActionEditCategoryExecute);
  ActionDeleteCategory = action("ActionDeleteCategory", "Delete Category", "Delete selected category", 52,
                                &D::ActionDeleteCategoryExecute);
  ActionAddCheckItem = action("ActionAddCheckItem", "Add Check Item", "Add a new Check Item", 51,
                              &D::ActionAddCheckItemExecute);
  ActionEditCheckItem = action("ActionEditCheckItem", "Edit Check Item", "Edit selected Check Item", 49,
                               &D::ActionEditCheckItemExecute);
  ActionDeleteCheckItem = action("ActionDeleteCheckItem", "Delete Check Item", "Delete selected Check Item",
                                 52, &D::ActionDeleteCheckItemExecute);
  ActionNotesCheckItem = action("ActionNotesCheckItem", "Edit notes", "Edit notes for the current check item",
                                53, &D::ActionNotesCheckItemExecute);
  ActionAddPhoto =
      action("ActionAddPhoto", "Add Photo", "Add a photo to the inspection", 51, &D::ActionAddPhotoExecute);
  ActionEditPhoto =
      action("ActionEditPhoto", "Edit Photo", "Edit the selected photo", 49, &D::ActionEditPhotoExecute);
  ActionDeletePhoto = action("ActionDeletePhoto", "Delete Photo", "Delete the selected photo", 52,
                             &D::ActionDeletePhotoExecute);

  GroupBoxDetails = new QGroupBox("  Details  ", this);
  GroupBoxDetails->setObjectName("GroupBoxDetails");
  lucomboProperty = new tvwidgets::TDBLookupCombo(GroupBoxDetails);
  lucomboProperty->setObjectName("lucomboProperty");
  lucomboProperty->setToolTip("Relevant property");
  lucomboProperty->SetLookup(&FModule.QueryByName("sqlPropertyList_"), "PropertyId", "PropertyName");
  lucomboProperty->Bind(&dscInspection, "PropertyId");
  lucomboTenant = new tvwidgets::TDBLookupCombo(GroupBoxDetails);
  lucomboTenant->setObjectName("lucomboTenant");
  lucomboTenant->setToolTip("Relevant tenant");
  // This list is the linked tenant table, not a general one, so it depends on the PropertyId bound
  // to the combo above.
  lucomboTenant->SetLookup(&tblPropertyTenant_, "TenantId", "TenantName");
  lucomboTenant->Bind(&dscInspection, "TenantId");
  wwDBDateTimePicker1 = new tvwidgets::TDBDateEdit(tvwidgets::TDateEditKind::Date, GroupBoxDetails);
  wwDBDateTimePicker1->setObjectName("wwDBDateTimePicker1");
  wwDBDateTimePicker1->setToolTip("Date the property was inspected");
  wwDBDateTimePicker1->Bind(&dscInspection, "InspectionDate");
  wwDBEdit1 = new tvwidgets::TDBEdit(GroupBoxDetails);
  wwDBEdit1->setObjectName("wwDBEdit1");
  wwDBEdit1->setToolTip("Person performing inspection");
  wwDBEdit1->Bind(&dscInspection, "InspectedBy");
  DBEdit1 = new tvwidgets::TDBEdit(GroupBoxDetails);
  DBEdit1->setObjectName("DBEdit1");
  DBEdit1->setToolTip("Unit number");
  DBEdit1->Bind(&dscInspection, "Unit");
  DBCheckBox1 = new tvwidgets::TDBCheckBox(GroupBoxDetails);
  DBCheckBox1->setObjectName("DBCheckBox1");
  DBCheckBox1->setText("Check Out");
  DBCheckBox1->Bind(&dscInspection, "CheckOut");
  auto* details = new QGridLayout(GroupBoxDetails);
  details->addWidget(new QLabel("Property", GroupBoxDetails), 0, 0);
  details->addWidget(lucomboProperty, 0, 1);
  details->addWidget(new QLabel("Date Inspected", GroupBoxDetails), 0, 2);
  details->addWidget(wwDBDateTimePicker1, 0, 3);
  details->addWidget(new QLabel("Unit", GroupBoxDetails), 0, 4);
  details->addWidget(DBEdit1, 0, 5);
  details->addWidget(new QLabel("Tenant", GroupBoxDetails), 1, 0);
  details->addWidget(lucomboTenant, 1, 1);
  details->addWidget(new QLabel("Inspected by", GroupBoxDetails), 1, 2);
  details->addWidget(wwDBEdit1, 1, 3);
  details->addWidget(DBCheckBox1, 1, 5);
  // Only the columns holding editors stretch, sharing the spare width 3:2:1: of 60 extra pixels
  // about 30, 20 and 10. The label columns keep their natural width.
  details->setColumnStretch(1, 3);
  details->setColumnStretch(3, 2);
  details->setColumnStretch(5, 1);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->tabBar()->setMinimumHeight(25);
  PageControl1->setStyleSheet("QTabBar::tab { min-width: 120px; min-height: 25px; }");
  TabSheetCheckList = BuildCheckList();
  PageControl1->addTab(TabSheetCheckList, "Check List");
  TabSheetPhotographs = BuildPhotographs();
  PageControl1->addTab(TabSheetPhotographs, "Photographs");
  TabSheetNotes = new QWidget;
  TabSheetNotes->setObjectName("TabSheetNotes");
  DBMemoCondition = new tvwidgets::TDBMemo(TabSheetNotes);
  DBMemoCondition->setObjectName("DBMemoCondition");
  DBMemoCondition->setToolTip("Notes on the inspection");
  DBMemoCondition->Bind(&dscInspection, "Condition");
  (new QVBoxLayout(TabSheetNotes))->addWidget(DBMemoCondition);
  PageControl1->addTab(TabSheetNotes, "Notes");
  TabSheetCustom = new QWidget;
  TabSheetCustom->setObjectName("TabSheetCustom");
  // BuildCustomFields fetches this layout later and casts it to QVBoxLayout, so its type must not
  // change here alone.
  new QVBoxLayout(TabSheetCustom);
  PageControl1->addTab(TabSheetCustom, "Custom fields");
  // Photographs are loaded on the first visit to their tab; on later visits the query is already
  // active. Connecting after the pages are added keeps the signal of the first insertion from
  // reaching the handler.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (PageControl1->currentWidget() == TabSheetPhotographs && !sqlInspectionPhotograph_.Active())
      tvwidgets::TApplication::Instance().Guard([this] { OpenPhotographs(); });
  });

  BitBtnOK = MakeDialogButton(this, "BitBtnOK", TBitBtnKind::bkOK, "OK");
  BitBtnOK->setDefault(true);
  // OK closes only through its handler, which refuses an inspection without a property.
  BitBtnOK->SetModalResult(0);
  // Guard catches what the handler throws, such as the missing property, so the dialog stays open
  // with the user's entries.
  BitBtnOK->OnClick = [this] { tvwidgets::TApplication::Instance().Guard([this] { BitBtnOKClick(); }); };
  BitBtnCancel = MakeDialogButton(this, "BitBtnCancel", TBitBtnKind::bkCancel, "Cancel");
  // Without a result of its own the button closes the dialog only through reject, where the
  // rollback is.
  BitBtnCancel->SetModalResult(0);
  BitBtnCancel->OnClick = [this] { BitBtnCancelClick(); };
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("PanelButtons");
  // The roles only decide where the buttons stand. The accepted and rejected signals of the box
  // are not connected, so the OnClick handlers do the work.
  buttons->addButton(BitBtnOK, QDialogButtonBox::AcceptRole);
  buttons->addButton(BitBtnCancel, QDialogButtonBox::RejectRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBoxDetails);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(buttons);
  setMinimumSize(620, 350);
  resize(820, 560);

  qrwFormSize1 = MakeFormSize(*this, "dlgEditInspection");
}

// Needs the actions to exist already. The page is returned without a parent and belongs to the tab
// widget once added as a tab.
QWidget* TdlgEditInspection::BuildCheckList() {
  auto* page = new QWidget;
  page->setObjectName("TabSheetCheckList");
  ToolBarCheckList = new tvwidgets::TToolBar("ToolBarCheckList", "Check List", page);
  ToolBarCheckList->SetLocked(true);
  for (QAction* listed : {ActionAddCategory, ActionEditCategory, ActionDeleteCategory})
    ToolBarCheckList->AddButton(*listed);
  ToolBarCheckList->AddSeparator("SeparatorCategory");
  for (QAction* listed : {ActionAddCheckItem, ActionEditCheckItem, ActionDeleteCheckItem})
    ToolBarCheckList->AddButton(*listed);
  ToolBarCheckList->AddSeparator("SeparatorItem");
  ToolBarCheckList->AddButton(*ActionNotesCheckItem);

  // Made without a parent, as the splitter below adopts both grids when they are added.
  tvCategory = new tvwidgets::TGridTableView("tvCategory", false);
  SetUpListGrid(*tvCategory);
  tvCategory->AddColumn("tvCategoryCategoryName", "CategoryName").SetCaption("Category");
  tvItems = new tvwidgets::TGridTableView("tvItems", false);
  SetUpListGrid(*tvItems);
  tvItems->AddColumn("tvItemsItemName", "ItemName").SetCaption("Item");
  tvwidgets::TGridColumn& condition = tvItems->AddColumn("tvItemsCondition", "Condition");
  condition.SetCaption("Condition");
  tvwidgets::TGridColumnProperties radio;
  radio.Kind = tvwidgets::TGridEditorKind::RadioGroup;
  // Captions and values pair up by position: choosing Fair, the second, stores 5. An entry added
  // to one list needs its counterpart in the other at the same place.
  radio.Captions = {"Damaged", "Fair", "Good"};
  radio.Values = {"1", "5", "10"};
  condition.SetProperties(radio);
  tvItems->AddColumn("tvItemsConditionNotes", "ConditionNotes").SetCaption("Notes");
  Splitter = new QSplitter(Qt::Horizontal, page);
  Splitter->setObjectName("cxSplitter1");
  Splitter->addWidget(tvCategory);
  Splitter->addWidget(tvItems);
  // Of extra width the items get two thirds and the categories one third.
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 2);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(ToolBarCheckList);
  layout->addWidget(Splitter, 1);
  return page;
}

// Like the check list page, it uses actions made earlier. The cards get their data source in Run,
// and their query opens only when the photographs are needed.
QWidget* TdlgEditInspection::BuildPhotographs() {
  auto* page = new QWidget;
  page->setObjectName("TabSheetPhotographs");
  ToolBarPhotos = new tvwidgets::TToolBar("ToolBarPhotos", "Photographs", page);
  ToolBarPhotos->SetLocked(true);
  for (QAction* listed : {ActionAddPhoto, ActionEditPhoto, ActionDeletePhoto})
    ToolBarPhotos->AddButton(*listed);
  cvPhotos = new tvwidgets::TGridCardView("cvPhotos", page);
  cvPhotos->SetCardWidth(250);
  cvPhotos->SetCardAutoHeight(true);
  tvwidgets::TGridCardRow& photo = cvPhotos->AddRow("cvPhotosPhoto", "Photo");
  photo.SetKind(tvwidgets::TGridCardRow::TKind::Image);
  photo.SetCaptionVisible(false);
  cvPhotos->AddRow("cvPhotosCaption", "Caption").SetCaption("Caption");
  // The dialog's own photo actions: the module's photo menu works on the screen's record.
  PopupMenuPhotos = new QMenu(this);
  PopupMenuPhotos->setObjectName("PopupMenuPhotos");
  PopupMenuPhotos->addActions({ActionAddPhoto, ActionEditPhoto, ActionDeletePhoto});
  cvPhotos->SetPopupMenu(PopupMenuPhotos);
  // Goes through the action rather than calling the handler, so a double click behaves like the
  // toolbar button. Setting handled reports the click as dealt with.
  cvPhotos->OnCellDblClick = [this](tvwidgets::TGridCardView&, int, tvwidgets::TGridCardRow&, bool& handled) {
    handled = true;
    ActionEditPhoto->trigger();
  };
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(ToolBarPhotos);
  layout->addWidget(cvPhotos, 1);
  return page;
}

// Runs after OpenInspectionRow, because the fields must exist and carry their tags: both hooks
// identify a custom field by its tag or by the field itself. LoadInspection calls it only if a
// custom field is shown and no panel exists yet.
void TdlgEditInspection::BuildCustomFields() {
  std::vector<tvwidgets::TRecordViewItem> items;
  for (const char* custom : KCustomFields) items.push_back({.Field = custom, .EditWidth = 30});
  tvwidgets::TRecordViewDefinition definition{.Name = "rvpCustom", .Items = items, .MemoLines = 3};
  tvwidgets::TRecordViewHooks hooks;
  // Lets the module's settings decide field by field, so the panel may hold fewer than the seven
  // listed.
  hooks.BeforeCreateControl = [this](const tvds::TField& field, bool& accept) {
    FModule.CustomFieldVisible(static_cast<int>(field.Tag()), accept);
  };
  // Works on a description of the row: it is read, styled and labelled, and only the last call
  // writes it back. Changes made to the description after that call would not show.
  hooks.AfterCreateControl = [this](const tvds::TField& field, tvwidgets::TRecordViewRow& row) {
    tvdata::TRecordViewControl control = RecordViewControlOf(row, "");
    tvdata::TDataModuleData::StyleFieldEdit(field, false, control);
    FModule.SetFieldLabel(field, control);
    ApplyRecordViewControl(control, row);
  };
  rvpCustom = new tvwidgets::TRecordViewPanel(definition, dscInspection, EditorContextOf(FModule), hooks);
  rvpCustom->setObjectName("rvpCustom");
  auto* layout = static_cast<QVBoxLayout*>(TabSheetCustom->layout());
  layout->addWidget(rvpCustom);
  // Takes up the remaining height, so the panel stays at the top of the tab.
  layout->addStretch(1);
}

// The property and tenant matter only when a new inspection is created; for an existing one they
// are ignored. Returns true only if the dialog ended with OK.
bool TdlgEditInspection::EditInspection(tvdata::TDataModuleData& module, int32_t inspectionId,
                                        int32_t propertyId, int32_t tenantId) {
  TdlgEditInspection dialog(module);
  return dialog.Run(inspectionId, propertyId, tenantId);
}

bool TdlgEditInspection::Run(int32_t inspectionId, int32_t propertyId, int32_t tenantId) {
  // Started before loading, because LoadInspection may insert an inspection and its check list.
  // Started later, Cancel could not take those rows back.
  FTransaction = std::make_unique<TDialogTransaction>(FModule, DEZIVADatabaseInspection);
  // A failure here leaves through the destructors: the transaction rolls back, the component closes.
  LoadInspection(inspectionId, propertyId, tenantId);
  // Connected only after loading, so the grids do not follow the queries while these are being
  // opened and filled.
  tvCategory->SetDataSource(&DataSourceInspectionCategory);
  tvItems->SetDataSource(&DataSourceInspectionCheckItem);
  cvPhotos->SetDataSource(&DataSourceInspectionPhotograph);
  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  // OK has committed and reject has rolled back by now. A transaction still active means the modal
  // loop ended some other way, which is treated as a cancel.
  if (FTransaction->Active()) {
    CancelPending();
    FTransaction->Rollback();
  }
  // Compares with the value that BitBtnOKClick passes to done.
  return result == mrOk;
}

// Drops records still being edited, and is called before a rollback so that no half-entered record
// outlives it. The active test comes first since the photograph query may not have been opened at
// all. The tenant table is missing because it is only read.
void TdlgEditInspection::CancelPending() {
  for (tvds::TDataSet* rows : std::initializer_list<tvds::TDataSet*>{
           &tblInspection_, &sqlInspectionCategory_, &sqlInspectionCheckItem_, &sqlInspectionPhotograph_})
    if (rows->Active() && tvdata::Editing(*rows)) rows->Cancel();
}

// Narrows the table to one inspection by a filter, closing it first so that it can also move to
// another id. An id without a record leaves the table empty, which LoadInspection tests.
void TdlgEditInspection::OpenInspectionRow(int32_t inspectionId) {
  tblInspection_.Close();
  tblInspection_.SetFilterText("InspectionId = " + std::to_string(inspectionId));
  tblInspection_.SetFiltered(true);
  tblInspection_.Open();
  // Runs after each opening, since the custom panel depends on these tags. Position 6,
  // CustomDate1, gets 157; a field the table does not have is skipped.
  for (int k = 0; k < 7; ++k)
    if (tvds::TField* field = tblInspection_.FindField(KCustomFields[k])) field->SetTag(KFirstCustomTag + k);
}

// Opens masters before details: inspection, categories, check items, then tenants. Anything thrown
// on the way leaves Run before the dialog is shown.
void TdlgEditInspection::LoadInspection(int32_t inspectionId, int32_t propertyId, int32_t tenantId) {
  tvds::TDataSet& properties = FModule.QueryByName("sqlPropertyList_");
  // The list may already be in use by the module, so it is opened only if closed and is not closed
  // again here.
  if (!properties.Active()) properties.Open();
  tvds::TDataSet& tenants = FModule.QueryByName("sqlTenantList_");
  if (!tenants.Active()) tenants.Open();
  OpenInspectionRow(inspectionId);
  // Empty means one of two things: the id is -1, which asks for a new inspection, or the
  // inspection asked for does not exist, which is an error.
  if (tblInspection_.IsEmpty()) {
    if (inspectionId != -1) throw tvdata::ENonLoggedException("Missing inspection info");
    tblInspection_.Append();
    tblInspection_.FieldByName("PropertyId").SetAsInteger(propertyId);
    tblInspection_.FieldByName("TenantId").SetAsInteger(tenantId);
    // The whole part of the value is the day and the fraction the time, so rounding down keeps
    // only the date: 45000.75 becomes 45000.
    tblInspection_.FieldByName("InspectionDate").SetAsDateTime(std::floor(FModule.Services().Clock.Now()));
    // Posted at once, because the id is read from the insert and the statements that fill the
    // check list look the inspection up in its table.
    tblInspection_.Post();
    // Reached by its own id from now on.
    inspectionId = static_cast<int32_t>(tblInspection_.LastInsertedId());
    CreateCheckList(inspectionId);
    // The table is still filtered on -1, which the new record does not meet. Opening it again with
    // the new id makes it the current record.
    OpenInspectionRow(inspectionId);
  }
  // Set before the queries open, as their handlers for new records and OpenPhotographs rely on it.
  FInspectionId = inspectionId;
  // Closed first, so the new parameter value takes effect with the opening below.
  sqlInspectionCategory_.Close();
  tvdata::Param(sqlInspectionCategory_, "InspectionId").SetAsInteger(inspectionId);
  MakePersistentFields(sqlInspectionCategory_);
  sqlInspectionCategory_.Open();
  MakePersistentFields(sqlInspectionCheckItem_);
  // After the categories, because its parameter comes from the current category.
  sqlInspectionCheckItem_.Open();
  // After the inspection, whose PropertyId limits the tenants listed.
  if (tblPropertyTenant_.Active())
    tblPropertyTenant_.Refresh();
  else
    tblPropertyTenant_.Open();
  const bool custom = AnyCustomFieldShown(FModule);
  // The tab is hidden and not removed, so its index and the widget stay valid.
  PageControl1->setTabVisible(PageControl1->indexOf(TabSheetCustom), custom);
  // The test for an existing panel prevents a second one in the same tab.
  if (custom && !rvpCustom) BuildCustomFields();
}

// Copies the master check list in two steps whose order is fixed: the items are joined to the
// categories the first statement has just inserted, so run the other way round there would be none
// to join. Items match by ChecklistCategory: two new categories sharing one that has 4 live items
// receive 4 each, 8 rows in all.
void TdlgEditInspection::CreateCheckList(int32_t inspectionId) {
  // A negative id stands for no stored inspection, for which there is nothing to fill.
  if (inspectionId < 0) return;
  tvdata::Param(sqlCreateCategories, "InspectionId").SetAsInteger(inspectionId);
  sqlCreateCategories.ExecSQL();
  tvdata::Param(sqlCreateCategoryItems, "InspectionId").SetAsInteger(inspectionId);
  sqlCreateCategoryItems.ExecSQL();
}

// Serves both the first opening and the reload after photographs were edited. It leaves the first
// photograph current, whichever was selected before.
void TdlgEditInspection::OpenPhotographs() {
  // An edit in progress is posted before the query closes, so that it is not lost with the reload.
  if (tvdata::Editing(sqlInspectionPhotograph_)) sqlInspectionPhotograph_.Post();
  sqlInspectionPhotograph_.Close();
  tvdata::Param(sqlInspectionPhotograph_, "InspectionId").SetAsInteger(FInspectionId);
  MakePersistentFields(sqlInspectionPhotograph_);
  sqlInspectionPhotograph_.Open();
  sqlInspectionPhotograph_.First();
}

// Edits the current record of the chosen data source. To add one, the caller appends first, and
// the view then works on the new record.
bool TdlgEditInspection::ShowRecordView(bool category) {
  // The handler names are those registered by the constructor; with a different name the view
  // would not find its handlers.
  tvdata::TRecordViewSpec spec{.Name = category ? "rvInspectionCategory" : "rvInspectionCheckItem",
                               .Caption = category ? "Inspection Category" : "Inspection Check Item",
                               .OnInit = KInit,
                               .AfterCreateControl = KAfterCreate,
                               .MemoLines = 4};
  if (category)
    spec.Fields = {{.Field = "CategoryName", .EditWidth = 30, .Label = "Category"}};
  else
    spec.Fields = {{.Field = "ItemName", .EditWidth = 30, .Label = "Name"},
                   {.Field = "ConditionNotes", .EditWidth = 40, .Label = "Notes"}};
  return ShowRecordViewAndPost(FModule, spec,
                               category ? DataSourceInspectionCategory : DataSourceInspectionCheckItem);
}

// Append runs the OnNewRecord handler, so the keys and defaults are in place before the view opens
// and the user enters only the name.
void TdlgEditInspection::ActionAddCategoryExecute() {
  sqlInspectionCategory_.Append();
  ShowRecordView(true);
}

// Without the test the view would open on no record at all when the list is empty.
void TdlgEditInspection::ActionEditCategoryExecute() {
  if (tvdata::TDataModuleData::HasRecords(sqlInspectionCategory_)) ShowRecordView(true);
}

// Handed to the module's recycle bin routine rather than deleted here; the query itself lists only
// rows with IsDeleted = false.
void TdlgEditInspection::ActionDeleteCategoryExecute() {
  FModule.SendToRecycleBin(sqlInspectionCategory_, true);
}

// An item needs a category to belong to, as its OnNewRecord handler reads the id from the current
// one. With no category nothing happens.
void TdlgEditInspection::ActionAddCheckItemExecute() {
  if (!tvdata::TDataModuleData::HasRecords(sqlInspectionCategory_)) return;
  sqlInspectionCheckItem_.Append();
  ShowRecordView(false);
}

void TdlgEditInspection::ActionEditCheckItemExecute() {
  if (tvdata::TDataModuleData::HasRecords(sqlInspectionCheckItem_)) ShowRecordView(false);
}

void TdlgEditInspection::ActionDeleteCheckItemExecute() {
  FModule.SendToRecycleBin(sqlInspectionCheckItem_, true);
}

// Edits the same ConditionNotes field that the grid and the item's record view show, only in a
// memo of its own.
void TdlgEditInspection::ActionNotesCheckItemExecute() {
  if (tvdata::TDataModuleData::HasRecords(sqlInspectionCheckItem_))
    EditFieldThroughMemo(sqlInspectionCheckItem_, "ConditionNotes", "Inspection Item Notes");
}

// The query may still be closed if the tab has not been visited. The true asks for a new photo,
// and a true result means something changed, so the list is read again.
void TdlgEditInspection::ActionAddPhotoExecute() {
  if (!sqlInspectionPhotograph_.Active()) OpenPhotographs();
  if (tvdata::ShellServices().EditPhotos(sqlInspectionPhotograph_, true)) OpenPhotographs();
}

// Opened before the test for records, which needs an active query to find any.
void TdlgEditInspection::ActionEditPhotoExecute() {
  if (!sqlInspectionPhotograph_.Active()) OpenPhotographs();
  if (!tvdata::TDataModuleData::HasRecords(sqlInspectionPhotograph_)) return;
  if (tvdata::ShellServices().EditPhotos(sqlInspectionPhotograph_, false)) OpenPhotographs();
}

// A closed query has shown no photographs, so there is nothing selected to delete.
void TdlgEditInspection::ActionDeletePhotoExecute() {
  if (sqlInspectionPhotograph_.Active()) FModule.SendToRecycleBin(sqlInspectionPhotograph_, true);
}

// A null and a negative id both count as no property, the latter because a new inspection stores
// whatever id the caller passed. The focus moves to the combo before the exception, so the user is
// at the right place once the message is gone.
void TdlgEditInspection::CheckPropertyChosen() {
  const tvds::TField& property = tblInspection_.FieldByName("PropertyId");
  if (property.IsNull() || property.AsInteger() < 0) {
    lucomboProperty->setFocus();
    throw tvdata::ENonLoggedException("Property required");
  }
}

// The property is checked before anything is posted. If the check, a post or the commit throws,
// done is not reached: the dialog stays open and the transaction is not committed by a later line.
void TdlgEditInspection::BitBtnOKClick() {
  CheckPropertyChosen();
  // Each data set is posted only if it is being edited, as Post is meant for a record in edit or
  // insert.
  if (tvdata::Editing(tblInspection_)) tblInspection_.Post();
  if (tvdata::Editing(sqlInspectionCheckItem_)) sqlInspectionCheckItem_.Post();
  // The photographs need the extra test because they are the one query here that opens on demand.
  if (sqlInspectionPhotograph_.Active() && tvdata::Editing(sqlInspectionPhotograph_))
    sqlInspectionPhotograph_.Post();
  if (tvdata::Editing(sqlInspectionCategory_)) sqlInspectionCategory_.Post();
  // Comes after all the posts, so the inspection and its details become permanent together.
  if (FTransaction && FTransaction->Active()) FTransaction->Commit();
  // Last, so that Run finds no active transaction and does not roll back.
  done(mrOk);
}

void TdlgEditInspection::BitBtnCancelClick() {
  reject();
}

// Overrides the QDialog method because Esc and the window's close button end up here as well as
// the Cancel button, and each must undo the same way. Pending edits are cancelled before the
// rollback.
void TdlgEditInspection::reject() {
  // The pointer is null as long as Run has not started a transaction.
  if (FTransaction && FTransaction->Active()) {
    CancelPending();
    FTransaction->Rollback();
  }
  QDialog::reject();
}

}  // namespace tvui
