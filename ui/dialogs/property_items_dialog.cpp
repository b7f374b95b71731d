/*
 * Lets the user edit one property's categories and items in two linked grids, with the differences
 * between the two variants held in a constant record of captions, table name and SQL. The base
 * constructor wires the queries and builds the controls, and the derived constructor then adds its
 * item columns. Run starts the transaction, loads the lists, attaches the grids and shows the
 * dialog. The item query takes its category from the current row of the category query, so the
 * category query is opened first and moving in the left grid changes the right one. OK posts and
 * commits in its click handler, and Run rolls back whatever transaction it still finds active.
 */
#include "ui/dialogs/property_items_dialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

#include "data/data_module_rows.h"
#include "data/record_views.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/grid/grid_layout.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/dialogs/dialog_buttons.h"
#include "ui/dialogs/dialog_transaction.h"
#include "ui/dialogs/list_dialog_parts.h"
#include "ui/record_view_dialog.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// The database component and the queries carry this same name, which is how the queries reach the
// dialog's own database and so its transaction.
constexpr const char* KDatabase = "DEZIVADatabaseAssets";
// The record views' handlers, registered on the module under these names.
constexpr const char* KAfterCreate = "rvCategoryAfterCreateControl";
constexpr const char* KInit = "rvItemInitDialog";

// The insert joins on MasterCategoryId, so an asset lands in the category that was copied from its
// own master category. For example, a category row with MasterCategoryId 7 and PiCategoryId 40
// gives every live master asset of master category 7 a row with PiCategoryId 40. The literal
// CategoryType = 1 in the SQL has to agree with .CategoryType, because only PropertyId is passed
// as a parameter.
const TPropertyItemsKind KAssets{
    .ClassName = "TdlgEditAssetList",
    .ObjectName = "dlgEditAssetList",
    .Caption = "Edit Assets",
    .HelpContext = 24,
    .CategoryType = 1,
    .ItemTable = "Asset",
    .ItemCaption = "Asset Details",
    .ItemNoun = "asset",
    // Both tables have IsDeleted: each condition names its own, so deleted master assets stay behind.
    .AddItemsSql =
        "insert into Asset\n    (PropertyId, AssetName, PiCategoryId, Depreciable)\n"
        "select PropertyId, AssetName, PiCategoryId, Depreciable\n"
        "from PropertyItemCategory, MasterAsset\n"
        "where PropertyItemCategory.IsDeleted = false and MasterAsset.IsDeleted = false\n"
        "  and PropertyId = :PropertyId and CategoryType = 1\n"
        "  and PropertyItemCategory.MasterCategoryId = MasterAsset.MasterCategoryId\n"
        "order by AssetName"};

// Nothing in this insert links a check item to a particular category, so each live category of
// type 2 receives the whole list: 3 categories and 5 check items give 15 rows. The item's name
// goes into AssetName, the column the grid and the record view read. As above, the literal type
// must agree with .CategoryType.
const TPropertyItemsKind KDimensions{
    .ClassName = "TdlgEditDimensions",
    .ObjectName = "dlgEditDimensions",
    .Caption = "Edit Dimensions",
    .HelpContext = 25,
    .CategoryType = 2,
    .ItemTable = "Dimension",
    .ItemCaption = "Dimension Details",
    .ItemNoun = "dimension",
    .AddItemsSql =
        "insert into Dimension\n    (PropertyId, AssetName, PiCategoryId)\n"
        "select PropertyId, ItemName, PiCategoryId\n"
        "from PropertyItemCategory, MasterCheckItem\n"
        "where PropertyItemCategory.IsDeleted = false and MasterCheckItem.IsDeleted = false\n"
        "  and PropertyId = :PropertyId and CategoryType = 2\n"
        "  and CheckListCategory = 10\n"
        "order by ItemName"};

}  // namespace

// The kind is kept by reference, so it must outlive the dialog; the two records above are
// namespace constants and do. No query is opened here, since the property is known only when Run
// is called.
TBasePiDlg::TBasePiDlg(tvdata::TDataModuleData& module, const TPropertyItemsKind& kind)
    : QDialog(tvwidgets::DialogParent()), FModule(module), FKind(kind) {
  setObjectName(kind.ObjectName);
  setWindowTitle(kind.Caption);
  SetHelpContext(this, kind.HelpContext);

  DEZIVADatabaseAssets.SetName(KDatabase);
  DEZIVADatabaseAssets.SetDatabaseName(KDatabase);
  DEZIVADatabaseAssets.SetKeepTablesOpen(false);
  const auto query = [](dezivadb::TDEZIVAQuery& made, const char* name, const std::string& sql) {
    made.SetName(name);
    made.SetDatabaseName(KDatabase);
    made.SetSQL(sql);
  };
  // Only live rows are selected, so a category marked IsDeleted is left out when the query is next
  // opened.
  query(
      sqlCategory_, "sqlCategory_",
      "select * from PropertyItemCategory\nwhere PropertyId = :PropertyId and CategoryType = :CategoryType \n"
      "  and IsDeleted = false");
  // An updatable result is requested because the grid and the record view write through this
  // query.
  sqlCategory_.SetRequestLive(true);
  // A placeholder until LoadPropertyItems sets the real property.
  tvdata::Param(sqlCategory_, "PropertyId").SetAsInteger(-1);
  tvdata::Param(sqlCategory_, "CategoryType").SetAsInteger(kind.CategoryType);
  // Fills the two columns the select filters on, so that a new category belongs to this list when
  // it is read again. FPropertyId is read when the row is added, not when the handler is set.
  sqlCategory_.OnNewRecord = [this](tvds::TDataSet& rows) {
    rows.FieldByName("CategoryType").SetAsInteger(FKind.CategoryType);
    rows.FieldByName("PropertyId").SetAsInteger(FPropertyId);
  };
  DataSourceAssetCategory.SetName("DataSourceAssetCategory");
  DataSourceAssetCategory.SetDataSet(&sqlCategory_);

  query(sqlItems_, "sqlItems_",
        std::string("select * from ") + kind.ItemTable +
            "\nwhere PropertyId = :PropertyId and PiCategoryId = :PiCategoryId\n  and IsDeleted = false");
  sqlItems_.SetRequestLive(true);
  tvdata::Param(sqlItems_, "PropertyId").SetAsInteger(-1);
  // Only the type is given: the value comes from the current category row through the data source
  // set below. PropertyId, by contrast, is always set by hand.
  tvdata::Param(sqlItems_, "PiCategoryId").SetDataType(tvds::TFieldType::ftInteger);
  sqlItems_.SetDataSource(&DataSourceAssetCategory);
  // The category id is taken from the current category row at the moment of adding, so there has
  // to be one; ActionAddItemExecute checks for it first.
  sqlItems_.OnNewRecord = [this](tvds::TDataSet& rows) {
    rows.FieldByName("PropertyId").SetAsInteger(FPropertyId);
    rows.FieldByName("PiCategoryId").SetAsInteger(sqlCategory_.FieldByName("PiCategoryId").AsInteger());
  };
  DataSourceAsset.SetName("DataSourceAsset");
  DataSourceAsset.SetDataSet(&sqlItems_);

  // Property is in the join only to supply PropertyId. The condition narrows it to the one
  // property, so each live master category of the type is copied once, and a property id without a
  // row in Property copies nothing.
  query(sqlCreateCategories, "sqlCreateCategories",
        "insert into PropertyItemCategory\n    (PropertyId, MasterCategoryId, CategoryName, CategoryType)\n"
        "select PropertyId, MasterCategoryId, CategoryName, CategoryType\nfrom MasterCategory, Property\n"
        "where MasterCategory.IsDeleted = false and PropertyId = :PropertyId \n"
        "  and MasterCategory.CategoryType = :CategoryType \norder by CategoryName");
  tvdata::Param(sqlCreateCategories, "CategoryType").SetAsInteger(kind.CategoryType);
  query(sqlAddItems, "sqlAddItems", kind.AddItemsSql);

  // The record views are styled by the data module.
  RegisterRecordViewStyling(module, KAfterCreate, KInit);
  // The item columns differ by dialog, so they are left to the derived constructor, which needs
  // tvItem to exist by then.
  BuildControls();
}

// The order matters: layouts are saved while the grids still have their columns, the grids let go
// of their data before the queries close, and the transaction ends after both queries are closed.
// FTransaction is null when Run was never called, and reset accepts that.
TBasePiDlg::~TBasePiDlg() {
  try {
    // Both layouts share one try block, so if storing the first throws, the second is not stored
    // either.
    tvwidgets::StoreGridLayout(tvdata::AppIniFile(), *tvCategory, LayoutKey("_Category2"));
    tvwidgets::StoreGridLayout(tvdata::AppIniFile(), *tvItem, LayoutKey("_Item2"));
  } catch (const std::exception&) {
    // The dialog goes whatever the settings file does.
  }
  tvCategory->SetDataSource(nullptr);
  tvItem->SetDataSource(nullptr);
  sqlItems_.Close();
  sqlCategory_.Close();
  FTransaction.reset();
  sqlItems_.SetDataSource(nullptr);
}

// Gives, for example, "TdlgEditAssetList_Item2". The class name in the key keeps the two dialogs'
// layouts apart.
std::string TBasePiDlg::LayoutKey(const char* suffix) const {
  return std::string(FKind.ClassName) + suffix;
}

void TBasePiDlg::BuildControls() {
  const std::string noun = FKind.ItemNoun;
  // Turns a member function of the dialog into the callable an action needs, so every action below
  // runs its own Execute method on this object.
  const auto action = [this](const char* name, const char* caption, const std::string& hint, int image,
                             void (TBasePiDlg::*body)()) {
    return MakeDialogAction(*this, name, caption, QString::fromStdString(hint), image,
                            [this, body] { (this->*body)(); });
  };
  ActionAddCategory = action("ActionAddCategory", "Add Category", "Add a new category", 51,
                             &TBasePiDlg::ActionAddCategoryExecute);
  ActionEditCategory = action("ActionEditCategory", "Edit Category", "Edit selected Category", 49,
                              &TBasePiDlg::ActionEditCategoryExecute);
  ActionDeleteCategory = action("ActionDeleteCategory", "Delete Category", "Delete selected category", 52,
                                &TBasePiDlg::ActionDeleteCategoryExecute);
  ActionAddItem =
      action("ActionAddItem", "Add Asset", "Add a new " + noun, 51, &TBasePiDlg::ActionAddItemExecute);
  ActionEditItem = action("ActionEditItem", "Edit Check Item", "Edit selected " + noun, 49,
                          &TBasePiDlg::ActionEditItemExecute);
  ActionDeleteItem = action("ActionDeleteItem", "Delete Asset", "Delete selected " + noun, 52,
                            &TBasePiDlg::ActionDeleteItemExecute);
  ActionNotes = action("ActionNotes", "Edit Notes", "Show notes for selected " + noun, 53,
                       &TBasePiDlg::ActionNotesExecute);
  ToolBar = new tvwidgets::TToolBar("AdvToolBar1", FKind.Caption, this);
  ToolBar->SetLocked(true);
  for (QAction* listed : {ActionAddCategory, ActionEditCategory, ActionDeleteCategory})
    ToolBar->AddButton(*listed);
  ToolBar->AddSeparator("Separator1");
  for (QAction* listed : {ActionAddItem, ActionEditItem, ActionDeleteItem}) ToolBar->AddButton(*listed);
  ToolBar->AddSeparator("Separator2");
  ToolBar->AddButton(*ActionNotes);

  tvCategory = new tvwidgets::TGridTableView("tvCategory", false);
  SetUpListGrid(*tvCategory);
  tvCategory->AddColumn("tvCategoryCategoryName", "CategoryName").SetCaption("Category");
  // Assets have their columns grouped under bands, dimensions do not. AddItemColumns asks the view
  // itself which case applies.
  tvItem = new tvwidgets::TGridTableView("tvItem", FKind.CategoryType == 1);
  SetUpListGrid(*tvItem);
  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName("cxSplitter1");
  Splitter->addWidget(tvCategory);
  Splitter->addWidget(tvItem);
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 2);

  qrwBitBtn1 = MakeDialogButton(this, "qrwBitBtn1", TBitBtnKind::bkOK, "OK");
  qrwBitBtn1->setDefault(true);
  // Only OK needs a handler. Cancel changes nothing here, because Run finds the transaction still
  // active afterwards and rolls it back.
  qrwBitBtn1->OnClick = [this] { qrwBitBtn1Click(); };
  qrwBitBtn2 = MakeDialogButton(this, "qrwBitBtn2", TBitBtnKind::bkCancel, "Cancel");
  qrwBitBtn3 = MakeDialogButton(this, "qrwBitBtn3", TBitBtnKind::bkHelp, "Help");
  qrwBitBtn3->setToolTip("Show help for this screen");
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("Panel1");
  buttons->addButton(qrwBitBtn1, QDialogButtonBox::AcceptRole);
  buttons->addButton(qrwBitBtn2, QDialogButtonBox::RejectRole);
  buttons->addButton(qrwBitBtn3, QDialogButtonBox::HelpRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ToolBar);
  layout->addWidget(Splitter, 1);
  layout->addWidget(buttons);
  resize(760, 440);

  qrwFormSize1 = MakeFormSize(*this, FKind.ObjectName);
}

// Called once from each derived constructor. A column is named after its field, so AssetName
// becomes "tvItemAssetName", and these names must stay unique within the view.
void TBasePiDlg::AddItemColumns(std::initializer_list<TItemColumn> columns) {
  for (const TItemColumn& column : columns) {
    tvwidgets::TGridColumn& made = tvItem->AddColumn(QString("tvItem") + column.Field, column.Field);
    made.SetCaption(column.Caption);
    if (tvItem->Banded()) {
      // A band is created by the first column that names it and reused by later ones: the five
      // asset columns make two bands, Asset with three columns and Purchase with two.
      tvwidgets::TGridBand* band = tvItem->BandByName(QString("tvItemBand") + column.Band);
      if (!band) band = &tvItem->AddBand(QString("tvItemBand") + column.Band, column.Band);
      made.SetBand(band);
    }
  }
  // Saved layouts can be applied only once the columns exist, which is why the category layout
  // also waits until here.
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *tvCategory, LayoutKey("_Category2"));
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *tvItem, LayoutKey("_Item2"));
}

// The base answer means that nothing is copied from the master lists; a derived dialog has to
// override this to get the first filling.
bool TBasePiDlg::HasItems() {
  return true;
}

// The temporary query belongs to the module and is closed before returning. No row, a null and a
// count of 0 all give false.
bool TBasePiDlg::CountAboveZero(const std::string& sql) {
  dezivadb::TDEZIVAQuery& count = FModule.OpenTempQuery(sql);
  const bool above = !count.IsEmpty() && !count.Fields()[0]->IsNull() && count.Fields()[0]->AsInteger() > 0;
  count.Close();
  return above;
}

bool TBasePiDlg::LiveItemOrCategory(const char* itemDeleted) {
  // The engine counts 0 over no rows, so the count must be above 0, not merely present.
  const std::string id = std::to_string(FPropertyId);
  // The second count runs only when the first finds nothing. With no live asset but 3 live
  // categories, 0 > 0 fails, 3 > 0 holds, and the property counts as filled.
  return CountAboveZero(std::string("select count(PropertyId) as Records from ") + FKind.ItemTable +
                        " where PropertyId = " + id + " and " + itemDeleted + " = false") ||
         CountAboveZero(
             "select count(PropertyId) as Records from PropertyItemCategory where PropertyId = " + id +
             " and CategoryType = " + std::to_string(FKind.CategoryType) + " and IsDeleted = false");
}

// The transaction has to start before LoadPropertyItems, because that call may insert the copied
// rows and Cancel must be able to undo them. The grids are attached only after both queries are
// open.
bool TBasePiDlg::Run(int32_t propertyId) {
  FTransaction = std::make_unique<TDialogTransaction>(FModule, DEZIVADatabaseAssets);
  LoadPropertyItems(propertyId);
  tvCategory->SetDataSource(&DataSourceAssetCategory);
  tvItem->SetDataSource(&DataSourceAsset);
  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  // After a successful OK the transaction is no longer active and this block is skipped. Otherwise
  // rows still being edited are cancelled first, so that no query holds a half-entered row when
  // the rollback comes.
  if (FTransaction->Active()) {
    if (tvdata::Editing(sqlItems_)) sqlItems_.Cancel();
    if (tvdata::Editing(sqlCategory_)) sqlCategory_.Cancel();
    FTransaction->Rollback();
  }
  return result == mrOk;
}

void TBasePiDlg::LoadPropertyItems(int32_t propertyId) {
  // Set before HasItems is asked, because its counts are built from FPropertyId; the OnNewRecord
  // handlers read it too.
  FPropertyId = propertyId;
  if (!HasItems()) {
    // Categories come first: the item insert selects from PropertyItemCategory and would find no
    // rows for this property otherwise.
    tvdata::Param(sqlCreateCategories, "PropertyId").SetAsInteger(propertyId);
    sqlCreateCategories.ExecSQL();
    tvdata::Param(sqlAddItems, "PropertyId").SetAsInteger(propertyId);
    sqlAddItems.ExecSQL();
  }
  // The query is closed before its parameter and fields are changed. Categories open before items,
  // since the item query needs a current category row for its PiCategoryId.
  sqlCategory_.Close();
  tvdata::Param(sqlCategory_, "PropertyId").SetAsInteger(propertyId);
  MakePersistentFields(sqlCategory_);
  sqlCategory_.Open();
  sqlItems_.Close();
  tvdata::Param(sqlItems_, "PropertyId").SetAsInteger(propertyId);
  MakePersistentFields(sqlItems_);
  sqlItems_.Open();
}

// Shows the current row of either query in a form whose fields are listed here. The caller has
// already appended a row or checked that one exists. The flag chooses both the field list and the
// data source, so the two always match.
bool TBasePiDlg::ShowItemRecordView(bool category) {
  tvdata::TRecordViewSpec spec{.Name = category ? "rvCategory" : "rvItem",
                               .Caption = category ? "Asset Category" : FKind.ItemCaption,
                               .OnInit = KInit,
                               .AfterCreateControl = KAfterCreate,
                               .MemoLines = 4};
  if (category) {
    spec.Fields = {{.Field = "CategoryName", .EditWidth = 30, .Label = "Category"}};
  } else if (FKind.CategoryType == 1) {
    // These fields match the asset columns that the derived constructor puts in the grid; a field
    // added to one list does not appear in the other.
    spec.Fields = {{.Field = "AssetName", .EditWidth = 30, .Label = "Asset"},
                   {.Field = "Details", .EditWidth = 40, .Label = "Details"},
                   {.Field = "DatePurchased", .EditWidth = 12, .Label = "Date Purchased"},
                   {.Field = "PurchasePrice", .EditWidth = 12, .Label = "Purchase Price"},
                   {.Field = "Notes", .EditWidth = 40, .Label = "Notes"}};
  } else {
    spec.Fields = {{.Field = "AssetName", .EditWidth = 30, .Label = "Name"},
                   {.Field = "Dimensions", .EditWidth = 40, .Label = "Dimensions"},
                   {.Field = "Notes", .EditWidth = 40, .Label = "Notes"}};
  }
  return ShowRecordViewAndPost(FModule, spec, category ? DataSourceAssetCategory : DataSourceAsset);
}

void TBasePiDlg::ActionAddCategoryExecute() {
  // Appending first lets OnNewRecord fill in the property and the type, so the form has to ask
  // only for the category's name.
  sqlCategory_.Append();
  ShowItemRecordView(true);
}

void TBasePiDlg::ActionEditCategoryExecute() {
  if (tvdata::TDataModuleData::HasRecords(sqlCategory_)) ShowItemRecordView(true);
}

void TBasePiDlg::ActionDeleteCategoryExecute() {
  FModule.SendToRecycleBin(sqlCategory_, true);
}

void TBasePiDlg::ActionAddItemExecute() {
  // Without a category row there is no PiCategoryId to give the new item, so nothing is added.
  if (!tvdata::TDataModuleData::HasRecords(sqlCategory_)) return;
  sqlItems_.Append();
  ShowItemRecordView(false);
}

void TBasePiDlg::ActionEditItemExecute() {
  if (tvdata::TDataModuleData::HasRecords(sqlItems_)) ShowItemRecordView(false);
}

void TBasePiDlg::ActionDeleteItemExecute() {
  FModule.SendToRecycleBin(sqlItems_, true);
}

void TBasePiDlg::ActionNotesExecute() {
  if (tvdata::TDataModuleData::HasRecords(sqlItems_)) EditFieldThroughMemo(sqlItems_, "Notes", "Notes");
}

// Edits still pending are posted before the commit, or they would not be part of it. If a post
// throws, the commit is not reached, the transaction stays active and Run rolls it back once the
// dialog closes. The null check covers a call made before Run has created the transaction.
void TBasePiDlg::qrwBitBtn1Click() {
  if (tvdata::Editing(sqlCategory_)) sqlCategory_.Post();
  if (tvdata::Editing(sqlItems_)) sqlItems_.Post();
  if (FTransaction && FTransaction->Active()) FTransaction->Commit();
}

TdlgEditAssetList::TdlgEditAssetList(tvdata::TDataModuleData& module) : TBasePiDlg(module, KAssets) {
  AddItemColumns({{"AssetName", "Name", "Asset"},
                  {"Details", "Details", "Asset"},
                  {"Notes", "Notes", "Asset"},
                  {"DatePurchased", "Date", "Purchase"},
                  {"PurchasePrice", "Purchase", "Purchase"}});
}

// Called from Run, when construction is finished, so the virtual call reaches this override and
// not the base's answer.
bool TdlgEditAssetList::HasItems() {
  return LiveItemOrCategory("Asset.IsDeleted");
}

TdlgEditDimensions::TdlgEditDimensions(tvdata::TDataModuleData& module) : TBasePiDlg(module, KDimensions) {
  AddItemColumns({{"AssetName", "Name", ""}, {"Dimensions", "Dimensions", ""}, {"Notes", "Notes", ""}});
}

bool TdlgEditDimensions::HasItems() {
  return LiveItemOrCategory("IsDeleted");
}

}  // namespace tvui
