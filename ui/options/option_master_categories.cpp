/*
 * Shows a grid of categories above a grid of their items, both bound to database tables. The base
 * constructor sets up tables, handlers, grids and buttons from a TSpec; each derived constructor
 * then adds its own filter or master link and its columns. LoadOptions lets PrepareTables run,
 * opens the tables and only then binds the grids. Moving in the category table calls
 * CategoryScrolled and renews the item caption. Edits go into the tables directly, so saving posts
 * the pending rows and reverting cancels them.
 */
#include "ui/options/option_master_categories.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/options/option_grids.h"

namespace tvui {

namespace {

// The dimension items' number among the check lists.
constexpr int KDimensionList = 10;

}  // namespace

// Only configures the tables and leaves them closed. The handlers set here call the virtual
// NewItem, CategoryScrolled and DisplayText, which reach a derived page's versions only once its
// own constructor has begun, so nothing here may open a table.
TBaseCategoryOptionForm::TBaseCategoryOptionForm(TOptionContext context, const TSpec& spec)
    : TfrmBaseOption(context, spec.Caption), FCategoryType(spec.CategoryType) {
  setObjectName(spec.ObjectName);
  const std::string database = Database().DatabaseName();
  tblCategory_.SetName("tblCategory_");
  tblCategory_.SetDatabaseName(database);
  tblCategory_.SetTableName("MasterCategory");
  tblCategory_.SetIndexName("ByName");
  // For type 1 this reads "CategoryType = 1 and IsDeleted = false". A new row must satisfy both
  // conditions to stay in the list, which is why OnNewRecord fills both fields.
  tblCategory_.SetFilterText("CategoryType = " + std::to_string(spec.CategoryType) +
                             " and IsDeleted = false");
  tblCategory_.SetFiltered(true);
  tblCategory_.OnNewRecord = [this](tvds::TDataSet& row) {
    row.FieldByName("CategoryType").SetAsInteger(FCategoryType);
    row.FieldByName("IsDeleted").SetAsBoolean(false);
    // An inspection category's room type is the user's choice: none until chosen.
    if (FCategoryType != 0) {
      row.FieldByName("ChecklistCategory").SetAsInteger(-1);
    } else {
      row.FieldByName("ChecklistCategory").Clear();
    }
  };
  // CategoryScrolled comes first because the inspection page moves its room type row there, and
  // DisplayText then reads the caption's name from that row.
  tblCategory_.AfterScroll = [this](tvds::TDataSet&) {
    CategoryScrolled();
    UpdateChildCaption();
  };
  // Must follow the assignment above, as it takes over the handler set there. It gives the first
  // row shown after opening the same treatment as a later move.
  tblCategory_.AfterOpen = tblCategory_.AfterScroll;
  // Posting can change the category's name without a move to another row, so the caption is
  // renewed here too.
  tblCategory_.AfterPost = [this](tvds::TDataSet&) { UpdateChildCaption(); };
  DataSourceCategory.SetName("DataSourceCategory");
  DataSourceCategory.SetDataSet(&tblCategory_);
  tblDataChild_.SetName("tblDataChild_");
  tblDataChild_.SetDatabaseName(database);
  tblDataChild_.SetTableName(spec.ChildTable);
  tblDataChild_.SetIndexName(spec.ChildIndex);
  // The default for the item table; the dimension page replaces the whole text with a narrower
  // one.
  tblDataChild_.SetFilterText("IsDeleted = false");
  tblDataChild_.SetFiltered(true);
  // Sets the field that every item needs, then leaves the rest to the page's NewItem. The
  // inspection page replaces this handler altogether.
  tblDataChild_.OnNewRecord = [this](tvds::TDataSet& item) {
    item.FieldByName("IsDeleted").SetAsBoolean(false);
    NewItem(item);
  };
  DataSourceDataChild.SetName("DataSourceDataChild");
  DataSourceDataChild.SetDataSet(&tblDataChild_);

  LabelHeading = new QLabel(spec.Heading);
  LabelHeading->setObjectName("LabelHeading");
  LabelHeading->setWordWrap(true);
  // The cast is unchecked: pnlLayout must carry a QVBoxLayout. Index 0 puts the heading above
  // everything already in the panel.
  static_cast<QVBoxLayout*>(pnlLayout->layout())->insertWidget(0, LabelHeading);

  GroupBox1->setTitle(spec.CategoryCaption);
  auto* top = new QVBoxLayout(GroupBox1);
  // AddDeleteRow fills the two button pointers, which are null until then; the click connections
  // at the end depend on them.
  top->addLayout(AddDeleteRow(SpeedButton1, {"SpeedButton1", "Add a new category"}, SpeedButton2,
                              {"SpeedButton2", "Delete the selected category"}));
  tvCategory = MakeOptionGrid("tvCategory", GroupBox1);
  tvCategory->AddColumn("tvCategoryCategoryName", "CategoryName").SetCaption("Category");
  top->addWidget(tvCategory, 1);

  GroupBoxChild = AddGroup("GroupBoxChild", spec.ChildCaption);
  auto* bottom = new QVBoxLayout(GroupBoxChild);
  bottom->addLayout(AddDeleteRow(SpeedButton3, {"SpeedButton3", "Add a new item"}, SpeedButton4,
                                 {"SpeedButton4", "Delete the selected item"}));
  tvItems = MakeOptionGrid("tvItems", GroupBoxChild);
  bottom->addWidget(tvItems, 1);
  auto* panel = static_cast<QVBoxLayout*>(pnlLayout->layout());
  // Equal factors share the spare height evenly between the category and item groups.
  panel->setStretchFactor(GroupBox1, 1);
  panel->setStretchFactor(GroupBoxChild, 1);

  // The body is moved into the connected lambda, so it lives as long as the connection. With this
  // as context object, Qt drops the connection when the page goes.
  const auto guarded = [this](QPushButton* button, std::function<void()> body) {
    connect(button, &QPushButton::clicked, this,
            [body = std::move(body)] { tvwidgets::TApplication::Instance().Guard(body); });
  };
  guarded(SpeedButton1, [this] { tblCategory_.Append(); });
  guarded(SpeedButton2, [this] { DeleteRecord(tblCategory_); });
  guarded(SpeedButton3, [this] { tblDataChild_.Append(); });
  guarded(SpeedButton4, [this] {
    DeleteRecord(tblDataChild_);
    UpdateChildCaption();
  });
}

// The grids are child widgets, deleted by Qt only after the member tables are gone, so they are
// unbound first.
TBaseCategoryOptionForm::~TBaseCategoryOptionForm() {
  tvItems->SetDataSource(nullptr);
  tvCategory->SetDataSource(nullptr);
  // Items go before categories, because the asset items follow the category row. A pending edit is
  // cancelled so that closing has no unfinished row to deal with.
  for (dezivadb::TDEZIVATable* table : {&tblDataChild_, &tblCategory_}) {
    if (tvdata::Editing(*table)) table->Cancel();
    table->Close();
  }
  // DataSourceCategory is declared after tblDataChild_ and so destroyed before it; the link is cut
  // while both still exist.
  tblDataChild_.SetMasterSource(nullptr);
}

// The order matters: PrepareTables creates fields, which needs a closed table; the category table
// opens before the items so that a master row is there to follow; the grids are bound once both
// are open.
void TBaseCategoryOptionForm::LoadOptions() {
  PrepareTables();
  tblCategory_.Open();
  tblDataChild_.Open();
  tvCategory->SetDataSource(&DataSourceCategory);
  tvItems->SetDataSource(&DataSourceDataChild);
  UpdateChildCaption();
}

std::string TBaseCategoryOptionForm::DisplayText() {
  return tblCategory_.Active() && !tblCategory_.IsEmpty()
             ? tblCategory_.FieldByName("CategoryName").AsString()
             : std::string();
}

// The first call keeps the group's title as the fixed part, and later calls build on that, so
// names don't pile up. "  Assets for Category:" with the category "Garden" becomes "  Assets for
// Category: Garden  ".
void TBaseCategoryOptionForm::UpdateChildCaption() {
  if (ChildCaption.empty()) ChildCaption = GroupBoxChild->title().toStdString();
  GroupBoxChild->setTitle(QString::fromStdString(ChildCaption + " " + DisplayText() + "  "));
}

// An edit pending on a saved row is posted before the row goes to the bin, so the changed values
// are kept with it.
void TBaseCategoryOptionForm::DeleteRecord(tvds::TDataSet& table) {
  if (table.State() == tvds::TDataSetState::dsInsert) {
    table.Cancel();
    return;
  }
  if (tvdata::Editing(table)) table.Post();
  Module().SendToRecycleBin(table, true);
}

// Posts only what is still being edited, the category before its item. Nothing is committed here.
void TBaseCategoryOptionForm::SaveOptions() {
  if (tvdata::Editing(tblCategory_)) tblCategory_.Post();
  if (tvdata::Editing(tblDataChild_)) tblDataChild_.Post();
}

// Drops only unposted edits; rows posted earlier stay in the tables as far as this method goes.
void TBaseCategoryOptionForm::RevertOptions() {
  if (tvdata::Editing(tblCategory_)) tblCategory_.Cancel();
  if (tvdata::Editing(tblDataChild_)) tblDataChild_.Cancel();
}

// The TSpec is filled by position and most of its members are plain strings, so two swapped texts
// would still compile. Here the items hang on the category row itself, through MasterCategoryId.
TOptionAssetCategory::TOptionAssetCategory(TOptionContext context)
    : TBaseCategoryOptionForm(context, {"OptionAssetCategory", "Asset Categories", 1,
                                        "An Asset is an item, appliance, or space (such as parking) that "
                                        "adds to a property's value. Recording "
                                        "Asset details allows you to maintain the Asset (i.e., order spare "
                                        "parts) and communicate with potential "
                                        "renters about all a property's benefits.",
                                        "  Default Asset Categories  ",
                                        "  Assets for Category:", "MasterAsset", "CategoryAndname"}) {
  tblDataChild_.SetMasterSource(&DataSourceCategory);
  tblDataChild_.SetMasterFields("MasterCategoryId");
  tvItems->AddColumn("tvItemsAssetName", "AssetName").SetCaption("Asset");
  tvwidgets::TGridColumn& depreciable = tvItems->AddColumn("tvItemsDepreciable", "Depreciable");
  depreciable.SetCaption("Depreciable");
  depreciable.SetProperties(CheckBoxColumn());
}

// Without any category the new asset gets no MasterCategoryId; otherwise it takes that of the
// current category row.
void TOptionAssetCategory::NewItem(tvds::TDataSet& item) {
  item.FieldByName("Depreciable").SetAsBoolean(true);
  if (!tblCategory_.IsEmpty())
    item.FieldByName("MasterCategoryId")
        .SetAsInteger(tblCategory_.FieldByName("MasterCategoryId").AsInteger());
}

TOptionDimensionCategory::TOptionDimensionCategory(TOptionContext context)
    : TBaseCategoryOptionForm(context, {"OptionDimensionCategory", "Dimension Categories", 2,
                                        "A Dimension is a space within or related to the property, such as a "
                                        "room, an office, a deck, or a "
                                        "garage. Dimension details are very important for maintenance, i.e., "
                                        "knowing how much carpet, paint, or "
                                        "other materials the property requires.",
                                        "  Default Dimension Categories  ", "  Dimension Items for Category:",
                                        "MasterCheckItem", "CategoryAndName"}) {
  // Replaces the base filter, so the IsDeleted condition has to be repeated. No master source is
  // set, hence moving between categories changes the caption but not the items.
  tblDataChild_.SetFilterText("IsDeleted = false and CheckListCategory = " + std::to_string(KDimensionList));
  tvItems->AddColumn("tvItemsItemName", "ItemName").SetCaption("Item");
}

// Without this number the filter would hide the new item.
void TOptionDimensionCategory::NewItem(tvds::TDataSet& item) {
  item.FieldByName("CheckListCategory").SetAsInteger(KDimensionList);
}

// Links run in two steps: the category row selects a room type row in CategoryScrolled, and the
// items follow that room type through DataSourceType. The category table is never the items'
// direct master.
TOptionInspectionCategory::TOptionInspectionCategory(TOptionContext context)
    : TBaseCategoryOptionForm(
          context, {"OptionInspectionCategory", "Inspection Categories", 0,
                    "Inspections are normally performed before a tenant moves in, and after "
                    "they move out.",
                    "  Default Inspection Categories  ", "  Checklists for Category Type:", "MasterCheckItem",
                    "CategoryAndName"}) {
  tblTcdRoomType_.SetName("tblTcdRoomType_");
  tblTcdRoomType_.SetDatabaseName(Database().DatabaseName());
  tblTcdRoomType_.SetTableName("TypeCodeDescription");
  tblTcdRoomType_.SetIndexName("TypeDescription");
  tblTcdRoomType_.SetFilterText("Type = 'CLIST' and Code <> " + std::to_string(KDimensionList));
  tblTcdRoomType_.SetFiltered(true);
  tblTcdRoomType_.SetReadOnly(true);
  DataSourceType.SetName("DataSourceType");
  DataSourceType.SetDataSet(&tblTcdRoomType_);
  tblDataChild_.SetMasterSource(&DataSourceType);
  tblDataChild_.SetMasterFields("Code");
  // Replaces the base handler, so IsDeleted is set again and NewItem is not called on this page.
  // The item joins the room type current at that moment, or none if the list is empty.
  tblDataChild_.OnNewRecord = [this](tvds::TDataSet& item) {
    item.FieldByName("IsDeleted").SetAsBoolean(false);
    if (!tblTcdRoomType_.IsEmpty())
      item.FieldByName("CheckListCategory").SetAsInteger(tblTcdRoomType_.FieldByName("Code").AsInteger());
  };
  // Names the lookup field that PrepareTables creates later; this works because the grid is bound
  // only after that, in LoadOptions.
  tvwidgets::TGridColumn& type = tvCategory->AddColumn("tvCategoryType", "Type");
  type.SetCaption("Type");
  type.SetProperties(CodeLookup(&tblTcdRoomType_));
  tvItems->AddColumn("tvItemsItemName", "ItemName").SetCaption("Item");
}

// The room type table and its data source are destroyed before the base destructor runs, so
// whatever uses them is released here: grids, then both base tables, then the master link. The
// room type table closes last because the category's lookup field reads it.
TOptionInspectionCategory::~TOptionInspectionCategory() {
  tvCategory->SetDataSource(nullptr);
  tvItems->SetDataSource(nullptr);
  tblCategory_.Close();
  tblDataChild_.Close();
  tblDataChild_.SetMasterSource(nullptr);
  tblTcdRoomType_.Close();
}

// The category's persistent fields with the lookup of its room type's name.
void TOptionInspectionCategory::PrepareTables() {
  // Opened first, since the category's lookup field and the items' master link both read from it.
  tblTcdRoomType_.Open();
  // The fields outlast a close, so a second load must not create them again.
  if (tblCategory_.Fields().Count() > 0) return;
  // A table given fields of its own no longer creates them on opening. Adding just the lookup
  // would therefore lose the real columns, so each known column gets its field first.
  tblCategory_.InitFieldDefs();
  for (int i = 0; i < tblCategory_.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = tblCategory_.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&tblCategory_);
  }
  // A category whose ChecklistCategory is 3 shows the Description of the room type row whose Code
  // is 3. The value is looked up, not stored in MasterCategory.
  tvds::TField* type = tvds::CreateFieldOfType(&tblCategory_, tvds::TFieldType::ftString, 30);
  type->SetFieldName("Type");
  type->SetFieldKind(tvds::TFieldKind::fkLookup);
  type->SetLookupDataSet(&tblTcdRoomType_);
  type->SetKeyFields("ChecklistCategory");
  type->SetLookupKeyFields("Code");
  type->SetLookupResultField("Description");
  type->SetDisplayLabel("Type");
  type->SetDataSet(&tblCategory_);
  tblCategory_.FieldByName("ChecklistCategory").SetDisplayLabel("Type");
}

// Moving the room type cursor is what makes the item list change. With no categories the cursor
// stays where it was.
void TOptionInspectionCategory::CategoryScrolled() {
  if (!tblTcdRoomType_.Active() || tblCategory_.IsEmpty()) return;
  MoveToRow(tblTcdRoomType_, "Code", tblCategory_.FieldByName("ChecklistCategory").AsInteger());
}

// Names the room type rather than the category, because the items belong to the room type and
// categories sharing it show the same list.
std::string TOptionInspectionCategory::DisplayText() {
  return tblTcdRoomType_.Active() && !tblTcdRoomType_.IsEmpty()
             ? tblTcdRoomType_.FieldByName("Description").AsString()
             : std::string();
}

}  // namespace tvui
