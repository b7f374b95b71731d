/*
 * Builds and runs the properties list: a banded master grid, a child grid whose first tab holds
 * the tenants, and the menus and toolbars around them. The constructor makes the views before the
 * menus that attach to them, then connects data source, refresh notice and filter lookup, and ends
 * with the base's FormCreate. Actions are found by name through the FindAction service, and one
 * that is not found leaves no item or button. Reports take their filter and caption from the
 * current selection. The total-to-date band is hidden again after every show and every layout
 * restore.
 */
#include "ui/screens/property_screen.h"

#include <QPointer>

#include "data/data_catalogue.h"
#include "data/data_module_reports.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridTableView;

namespace {

// Shared by the band's definition in MakeMasterView and the lookup in HideTotalToDate: with two
// spellings the band would not be found there and a stored layout could bring it back.
constexpr const char* KTotalToDate = "BandTotalAll";

}  // namespace

// The base is initialised before the member, so it reads the services while they are still whole;
// after the move only FServices may be used.
TFormProperty::TFormProperty(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(services, "TFormProperty", "FormProperty", "Properties", parent),
      FServices(std::move(services)) {
  // The order is fixed: MakeMenusAndToolbars gives tvTenant its popup menu, and tvTenant is
  // created by MakeChildViews.
  MakeMasterView();
  MakeChildViews();
  MakeMenusAndToolbars();
  tvMaster->SetDataSource(Data().DataSource("DataSourceDisplayProperty"));
  // The data module keeps this callback and outlives the screen, so the callback holds a QPointer,
  // which turns null once the widget is destroyed, and not a bare this.
  QPointer<TFormProperty> self(this);
  Data().SetOnPropertyScreenRefresh([self](tvdata::TDataModuleData&) {
    if (self) self->RefreshFromDataModule();
  });
  DBLookupFilter->SetLookup(Data().Query("sqlFilterPropertyForm_"), "DisplayName", "DisplayName");
  // The notice is registered before the totals are asked for, so a refresh raised by them already
  // finds its handler. With the table still closed, RefreshFromDataModule returns at once.
  Data().RefreshPropertyTotals();
  FormCreate();
}

TFormProperty::~TFormProperty() {
  // Called while the object is still a TFormProperty: from a base destructor, virtual calls would
  // no longer reach this class's overrides.
  DestroyQuietly();
}

void TFormProperty::DestroyScreen() {
  // The data module outlives the screen: its notice must not reach a screen that has gone.
  Data().SetOnPropertyScreenRefresh({});
  // The base comes last, so the notice is already withdrawn when it starts taking the screen down.
  TFormBaseGrid::DestroyScreen();
}

// Null means either that no lookup was supplied or that the lookup knows no such name; callers
// must test for it.
QAction* TFormProperty::Find(const std::string& name) const {
  return FServices.FindAction ? FServices.FindAction(name) : nullptr;
}

tvds::TDataSet& TFormProperty::Properties() const {
  return Data().TableByName("tblProperty_");
}

void TFormProperty::MakeMasterView() {
  tvMaster->SetMultiSelect(true);
  tvMaster->SetFooterVisible(true);
  // The bands must be in place before the code below, which dereferences the results of BandByName
  // and ColumnByField untested. A field renamed or dropped in this list has to be changed in those
  // calls too. The column names also reappear in HideTotalToDate.
  AddBands({
      {"BandProperty",
       "Property",
       true,
       {{"PropertyName", "Property", true},
        {"Address", nullptr, true},
        {"Notes", nullptr, true},
        {"NoUnits", "Units", false},
        {"Photo", nullptr, false},
        {"PropertyId", "Property Id", false},
        {"IsDeleted", "Deleted", false},
        {"CurrentTenantId", "Current Tenant", false},
        {"TempSort", "Sort", false}}},
      {"BandYear",
       "Current Financial Year",
       true,
       {{"IncomeYear", "Income", true}, {"ExpenseYear", "Expense", true}, {"TotalYear", "Total", true}}},
      {KTotalToDate,
       "Total to date",
       true,
       {{"IncomeAll", "Income", false}, {"ExpenseAll", "Expense", false}, {"TotalAll", "Total", false}}},
      {"BandPurchase",
       "Purchase",
       true,
       {{"PurchaseDate", "Purchase Date", true}, {"Value", nullptr, true}, {"Mortgage", nullptr, true}}},
      {"BandSale", "Sale", true, {{"DateSold", "Date", true}, {"SalePrice", "Price", true}}},
      {"BandCustom", "Custom", true, CustomColumns()},
      {"BandOwner",
       "Owner",
       true,
       {{"Owner", "Owner Name", true},
        {"OwnerHomePhone", "Owner Home Phone", false},
        {"OwnerMobilePhone", "Owner Mobile Phone", false},
        {"OwnerWorkPhone", "Owner Work Phone", false},
        {"OwnerActive", "Owner Active", false}}},
  });
  // The totals to date have no source: never shown, and not offered in the customization.
  tvwidgets::TGridBand* total = tvMaster->BandByName(KTotalToDate);
  total->SetVisible(false);
  total->SetVisibleForCustomization(false);
  for (const char* field : {"IncomeAll", "ExpenseAll", "TotalAll"})
    tvMaster->ColumnByField(field)->SetVisibleForCustomization(false);
  tvwidgets::TGridColumnProperties check;
  check.Kind = tvwidgets::TGridEditorKind::CheckBox;
  tvMaster->ColumnByField("OwnerActive")->SetProperties(check);
  tvMaster->ColumnByField("PropertyName")->SetDesignSortOrder(tvwidgets::TGridSortOrder::Ascending);
  // The currency format is read once, when the screen is built, and given to the sums of all six
  // money columns. The three custom numbers get an empty format, since they need not be money.
  const std::string money = Data().CurrencyDisplayFormat();
  for (const char* field : {"IncomeYear", "ExpenseYear", "TotalYear", "IncomeAll", "ExpenseAll", "TotalAll"})
    tvMaster->AddFooterItem(
        {tvMaster->ColumnByField(field), tvwidgets::TGridSummaryKind::Sum, money, {}, {}});
  for (const char* custom : {"CustomNumber1", "CustomNumber2", "CustomNumber3"})
    tvMaster->AddFooterItem({tvMaster->ColumnByField(custom), tvwidgets::TGridSummaryKind::Sum, "", {}, {}});
}

// Creates the tenants view, connects its events to this class and inserts it as level 0. The
// contacts then go in at position 1, so the tenants stay the first tab.
void TFormProperty::MakeChildViews() {
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  GridChild->setVisible(true);
  lvLogs->SetVisible(true);

  // ---- Tenants: the focused property's active tenants and their rent situation
  tvTenant = new TGridTableView("tvTenant", true);
  tvTenant->SetDataSource(Data().DataSource("DataSourcePropertyTenant"));
  tvTenant->SetEditable(false);
  tvTenant->SetAllowGrouping(false);
  tvTenant->SetIncSearch(true);
  // The shared module may be absent; the view then keeps its default look and does not dereference
  // a null instance.
  if (shared) tvTenant->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  tvwidgets::TGridBand& tenantBand = tvTenant->AddBand("tvTenantBand", "");
  const struct {
    const char* Field;
    const char* Caption;
    bool Visible;
    int Width;
  } tenantColumns[] = {{"TenantName", "Name", true, 200},
                       {"Unit", "Unit", true, 80},
                       {"NextRentDue", "Next Rent Due", true, 120},
                       {"RentSituation", "Rent Situation", true, 140},
                       {"RentOverdue", "Overdue", true, 110},
                       {"TenantId", "Tenant Id", false, 60},
                       {"PropertyId", "Property Id", false, 60},
                       {"TenancyEnd", "Tenancy End", false, 100},
                       {"Active", "Active", false, 50}};
  // A column's name is the view's name plus the field, so the field Unit gives tvTenantUnit. The
  // hidden columns still carry their data, such as the two ids, for each row.
  for (const auto& c : tenantColumns) {
    TGridColumn& column = tvTenant->AddColumn(QString("tvTenant") + c.Field, c.Field);
    column.SetBand(&tenantBand);
    column.SetCaption(c.Caption);
    column.SetVisible(c.Visible);
    column.SetWidth(c.Width);
  }
  // This handler and the two below capture a bare this, so the view must not raise events after
  // the screen has gone.
  tvTenant->OnCellDblClick = [this](TGridTableView& view, int row, TGridColumn& column, bool& handled) {
    tvDetailCellDblClick(view, row, column, handled);
  };
  tvTenant->OnFocusedRecordChanged = [this](TGridTableView& view, int previous, int row) {
    tvTenantFocusedRecordChanged(view, previous, row);
  };
  tvTenant->OnMouseWheel = [this](TGridTableView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  lvTenant = &GridChild->InsertLevel(0, "lvTenant", "Tenants", *tvTenant);
  AddGridView(*tvTenant);

  MakeContactsTab(1);
}

// Needs tvTenant from MakeChildViews. Items and buttons appear in the order of the calls, and a
// name that Find cannot resolve is passed over while the separators around it are still added.
void TFormProperty::MakeMenusAndToolbars() {
  auto addItem = [this](tvwidgets::TPopupMenu& menu, const char* name) -> tvwidgets::TMenuItem* {
    QAction* action = Find(name);
    return action ? &menu.AddAction(*action) : nullptr;
  };

  // ---- the tenants tab's menu
  MenuTenants = new tvwidgets::TPopupMenu("MenuTenants", this);
  // The tab's own captions; the items still show their actions' keys.
  if (tvwidgets::TMenuItem* add = addItem(*MenuTenants, "ActionTenantAdd_Property")) add->SetCaption("Add");
  // Only the item's caption is replaced; the shared action keeps its own text for the other menus
  // and toolbars that show it.
  if (tvwidgets::TMenuItem* edit = addItem(*MenuTenants, "ActionTenantEdit_Property"))
    edit->SetCaption("Edit");
  tvTenant->SetPopupMenu(MenuTenants);

  // ---- PopupMenuGrid
  for (const char* name : {"ActionPropertyAdd", "ActionPropertyEdit", "ActionPropertyDelete"})
    addItem(*PopupMenuGrid, name);
  PopupMenuGrid->AddSeparator();
  addItem(*PopupMenuGrid, "ActionTenantEmail");
  EmailContactlist1 = &PopupMenuGrid->AddItem("EmailContactlist1", "Email Tenant Contact list");
  EmailContactlist1->SetOnClick([this](tvwidgets::TMenuItem&) { EmailContactlist1Click(); });
  addItem(*PopupMenuGrid, "ActionTblPropertyNotes");
  PopupMenuGrid->AddSeparator();
  tvwidgets::TPopupMenu& add = PopupMenuGrid->AddSubmenu("PopupMenuGridAdd", "Add");
  for (const char* name : {"ActionPropertyTenantAdd", "ActionContactAdd", "ActionIncomeAdd", "ActionPhotoAdd",
                           "ActionLogsAddDialog"})
    addItem(add, name);
  PopupMenuGrid->AddSeparator();
  addItem(*PopupMenuGrid, "ActionPropertyAssets");
  addItem(*PopupMenuGrid, "ActionPropertyDimensions");

  // ---- MenuReports: the property reports before the base's items
  const auto addReport = [this](QAction* action, const char* name) {
    // Each new item goes directly before MenuSeparator1, so repeated calls keep their order:
    // adding A and then B gives A, B, MenuSeparator1.
    auto* item = new tvwidgets::TMenuItem(QString::fromLatin1(name), MenuReports);
    item->Link(action);
    MenuReports->InsertBefore(MenuSeparator1, *item);
    return item;
  };
  const auto addSeparator = [this](const char* name) {
    auto* separator = new tvwidgets::TMenuItem(QString::fromLatin1(name), MenuReports);
    separator->setSeparator(true);
    MenuReports->InsertBefore(MenuSeparator1, *separator);
  };
  for (const char* name :
       {"ActionReportCurrentTenants", "ActionRentOutstanding", "ActionReportPropertyList",
        "ActionReportTenantList", "-1", "ActionPropertyIncomeExpense", "ActionPropertyExpenses",
        "ActionPropertyIncome", "-2", "ActionPropertyAssetList"}) {
    // An entry that begins with a dash is a separator and not an action name. For "-1" the second
    // character is '1', giving MenuReportsSeparatorA; "-2" takes the other branch and gives
    // MenuReportsSeparatorB.
    if (name[0] == '-') {
      addSeparator(name[1] == '1' ? "MenuReportsSeparatorA" : "MenuReportsSeparatorB");
      continue;
    }
    if (QAction* action = Find(name)) addReport(action, name);
  }
  // The data module has a dialog action of the same name, found first by name: the report's item
  // runs the reports module's action itself.
  auto* dimensions = new tvwidgets::TMenuItem("ActionPropertyDimensionsReport", MenuReports);
  dimensions->setText("Property Dimensions");
  // The reports module is tested at the click and not here, so the item exists even without one
  // and then does nothing.
  dimensions->SetOnClick([this](tvwidgets::TMenuItem&) {
    if (!FServices.Reports) return;
    if (tvdata::TDataAction* report = FServices.Reports->Action("ActionPropertyDimensions"))
      report->Execute();
  });
  MenuReports->InsertBefore(MenuSeparator1, *dimensions);
  // The clicked item is passed on because its text is what names the report to run.
  MenuReportDummy->SetOnClick([this](tvwidgets::TMenuItem& item) { MenuReportDummyClick(item); });

  // ---- the main toolbar, the reports button last
  auto addButton = [this](tvwidgets::TToolBar& bar, const char* name) -> tvwidgets::TToolBarButton* {
    QAction* action = Find(name);
    return action ? &bar.AddButton(*action) : nullptr;
  };
  for (const char* name : {"ActionPropertyAdd", "ActionPropertyEdit", "ActionPropertyDelete"})
    addButton(*ToolBarMain, name);
  ToolBarMain->AddSeparator();
  addButton(*ToolBarMain, "ActionTblPropertyNotes");
  ToolBarMain->AddSeparator();
  addButton(*ToolBarMain, "ActionPropertyTenantAdd");
  AddChildAddButtons();
  ToolBarMain->AddSeparator();
  PlaceReportsButtonLast();

  // ---- the secondary toolbar
  for (const char* name : {"ActionExpenseAdd24", "ActionIncomeAdd", "ActionCalculateRents"})
    addButton(*ToolBarSecondary, name);
  ToolBarSecondary->AddSeparator();
  addButton(*ToolBarSecondary, "ActionPropertyAssets");
  addButton(*ToolBarSecondary, "ActionPropertyDimensions");
  ToolBarSecondary->AddSeparator();
  addButton(*ToolBarSecondary, "ActionOwners");

  // RowCount() is one past the last row, so the secondary toolbar opens a new row. The filter bar
  // then joins that row to its right: a secondary bar 300 wide puts it at 302. The buttons must be
  // added first, as the width comes from sizeHint, and the secondary bar must be moved before
  // RowOf is asked for its row.
  AdvDockPanel->MoveToolBar(*ToolBarSecondary, AdvDockPanel->RowCount(), 0);
  AdvDockPanel->MoveToolBar(*ToolBarFilter, AdvDockPanel->RowOf(*ToolBarSecondary),
                            ToolBarSecondary->sizeHint().width() + 2);
}

TFormBaseEmbedded* MakePropertyScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                      TFormMain& window) {
  // The lookup lives as long as the screen and may outlast the window; with the QPointer it then
  // returns null where a plain reference would dangle.
  QPointer<TFormMain> main(&window);
  // The screen is created without a parent, so it is up to the caller to take ownership.
  return new TFormProperty({data, reports, [main](const std::string& name) -> QAction* {
                              return main ? main->Actions().Find(name) : nullptr;
                            }});
}

// ---------------------------------------------------------------- activation, show and layouts

void TFormProperty::ActivateScreen() {
  // The tenants tab is chosen before the base activates, so the base's own activation already sees
  // it as the active level.
  GridChild->SetActiveLevel(*lvTenant);
  TFormBaseGrid::ActivateScreen();
  // Opened on every activation, whatever the database: on one reached through a server nothing
  // else opens them for this screen.
  Data().TableByName("tblProperty_").Open();
  Data().QueryByName("sqlFilterPropertyForm_").Open();
  Data().QueryByName("sqlPropertyTenant_").Open();
}

void TFormProperty::showEvent(QShowEvent* event) {
  TFormBaseGrid::showEvent(event);
  // FormShow runs on every show event, not just the first, and goes through Guard because Qt does
  // not support exceptions leaving an event handler.
  tvwidgets::TApplication::Instance().Guard([this] { FormShow(); });
}

void TFormProperty::FormShow() {
  HideTotalToDate();
}

// Hides the band and its three columns separately, since a layout can store the visibility of
// each. Unlike MakeMasterView it tests every lookup, so a missing band or column is passed over.
void TFormProperty::HideTotalToDate() {
  if (tvwidgets::TGridBand* band = tvMaster->BandByName(KTotalToDate)) band->SetVisible(false);
  for (const char* field : {"IncomeAll", "ExpenseAll", "TotalAll"})
    if (TGridColumn* column = tvMaster->ColumnByField(field)) column->SetVisible(false);
}

void TFormProperty::RestoreLayouts() {
  // The stored layout has to be applied first: it may show the total-to-date band or group the
  // logs, and the lines below undo both.
  TFormBaseGrid::RestoreLayouts();
  HideTotalToDate();
  // The logs are never grouped here.
  for (TGridColumn* column : std::vector<TGridColumn*>(tvLogs->GroupedColumns())) tvLogs->Ungroup(*column);
  // The loop above walks a copy of the grouped columns, because ungrouping changes the view's own
  // list during the iteration.
  tvLogs->SetAllowGrouping(false);
}

// Rereads the table and puts the focus back by key, because a record position may mean another
// property after the refresh. With the table closed there is nothing to reread and it is left
// closed.
void TFormProperty::RefreshFromDataModule() {
  tvds::TDataSet& properties = Properties();
  if (!properties.Active()) return;
  // The key is taken before the refresh; an empty table gives a null value, which skips the Locate
  // below.
  const tvds::TVariant focused =
      properties.IsEmpty() ? tvds::TVariant() : properties.FieldByName("PropertyId").Value();
  properties.Refresh();
  // If the property is no longer in the result, Locate finds nothing and the record stays where
  // the refresh left it.
  if (!focused.IsNull()) properties.Locate("PropertyId", focused, 0);
}

// ---------------------------------------------------------------- focus and child levels

void TFormProperty::tvTenantFocusedRecordChanged(TGridTableView& view, int, int) {
  // Makes the tenants' data set the data module's current record, so that EditCurrentTenant and
  // the like can follow the row focused in this tab. A view without a source or a data set is
  // ignored.
  if (tvds::TDataSource* source = view.DataSource())
    if (tvds::TDataSet* dataSet = source->DataSet()) Data().SetCurrentRecord(*dataSet);
}

// ---------------------------------------------------------------- editing

void TFormProperty::EditMasterRecord() {
  // Goes through the data module's action, so a double click and the menu item run the same code;
  // without the action nothing happens.
  if (tvdata::TDataAction* edit = Data().Action("ActionPropertyEdit")) edit->Execute();
}

void TFormProperty::EditDetailRecord() {
  // Answers for the tenants tab alone; on another tab this override does nothing.
  if (GridChild->ActiveLevel() == lvTenant) Data().EditCurrentTenant();
}

// ---------------------------------------------------------------- selection and reports

std::string TFormProperty::SelectionFilter() {
  // Gives the condition the reports are restricted by. One row or none selected means the focused
  // property, for example "PropertyId=12"; several rows give "PropertyId in (...)". A closed or
  // empty table gives an empty text.
  tvds::TDataSet& properties = Properties();
  if (!properties.Active()) return "";
  if (SelectedRowCount() > 1) {
    const std::string ids = JoinSelected(properties, "PropertyId", [](tvds::TDataSet& row) {
      return std::to_string(row.FieldByName("PropertyId").AsInteger());
    });
    // Without this test a selection that yields no ids would produce "PropertyId in ()", which is
    // not valid SQL.
    return ids.empty() ? "" : "PropertyId in (" + ids + ")";
  }
  if (properties.IsEmpty()) return "";
  return "PropertyId=" + std::to_string(properties.FieldByName("PropertyId").AsInteger());
}

// Follows the same cases as SelectionFilter, so that a report's header names the rows its filter
// selects. The two must be changed together.
std::string TFormProperty::SelectionCaption() {
  tvds::TDataSet& properties = Properties();
  if (!properties.Active()) return "";
  if (SelectedRowCount() > 1) {
    return "Properties " + JoinSelected(properties, "PropertyId", [](tvds::TDataSet& row) {
             return row.FieldByName("PropertyName").AsString();
           });
  }
  if (properties.IsEmpty()) return "Property ";
  return "Property " + properties.FieldByName("PropertyName").AsString();
}

void TFormProperty::MenuReportDummyClick(tvwidgets::TMenuItem& item) {
  if (!FServices.Reports) return;
  // The item's visible text serves as both the report's name and its title, so a changed caption
  // asks for a different report.
  const std::string name = tvwidgets::QStringToText(item.text());
  const std::string filter = SelectionFilter();
  const std::string caption = SelectionCaption();
  tvds::TDataSet& properties = Properties();
  // The id is read only from an open table with a row; otherwise 0 stands for no current property.
  const int32_t current =
      properties.Active() && !properties.IsEmpty() ? properties.FieldByName("PropertyId").AsInteger() : 0;
  FServices.Reports->RunReport(name, name, filter, tvdata::ReportPreview, 0, current, caption);
}

// Does nothing without a reports module. Unlike MenuReportDummyClick it has a fixed report name
// and asks for e-mail output in place of the preview.
void TFormProperty::EmailContactlist1Click() {
  if (!FServices.Reports) return;
  const std::string caption = SelectionCaption();
  tvds::TDataSet& properties = Properties();
  const int32_t current =
      properties.Active() && !properties.IsEmpty() ? properties.FieldByName("PropertyId").AsInteger() : 0;
  FServices.Reports->RunReport("Tenant Contact List", "Tenant Contact List", "", tvdata::ReportEmail,
                               tvdata::ReportNoTenantCopy, current, caption);
}

}  // namespace tvui
