/*
 * Builds and runs the tenants list: a banded master grid with warning colours, a details card and
 * an income tab with a running balance, and actions for several selected tenants at once.
 * FormCreate makes the screen's own actions first, since the menus and toolbars look them up by
 * name before asking the main window. The selection drives most commands: the ids are collected,
 * each tenant is located in the list and the data module then works on that record. Money is held
 * as integers of 1/10000 unit and dates are compared as whole day numbers.
 */
#include "ui/screens/tenant_screen.h"

#include <QApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <cmath>

#include "data/data_catalogue.h"
#include "data/data_module_reports.h"
#include "data/delayed_calls.h"
#include "data/exceptions.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/formats.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridTableView;

namespace {

// Amounts carry four implied decimals, so this is 1000000, or 100.0000. A smaller debt is never
// coloured, however late it is.
constexpr int64_t OverdueThreshold = 100 * 10000;  // in the program's currency, fixed
// Fixed here, while the alarm and warning days of the tenancy end come from the user's settings.
constexpr int ReviewWarningDays = 28;

// The names tie this table to the handlers in MakeActions, the states in ActionList1Update and the
// menus. A name changed here alone would leave an action without a handler.
const tvdata::TActionSpec ScreenActionSpecs[] = {
    {"ActionPayAll", "Mark selected as paid", "Mark the selected rows as paid today", "", "", 1},
    {"ActionEmailAll", "Email tenant(s)", "email the selected tenant(s)", "", "", 1},
    {"ActionAddMoniesSelected", "Add monies due for selected", "", "", "", 1},
    {"ActionTenantPayments", "Tenant Payments", "Show Payments report for the current tenant", "Reports", "",
     1},
    {"ActionDetails", "Details", "Show Details report for the selected tenant", "Reports", "Ctrl+Alt+D", 1},
    {"ActionMonthlyInvoice", "Monthly Invoice", "", "Reports", "", 1},
};

// Turns a cell's value into a day number, dropping any time of day. Null, an invalid date or
// another type gives no value, so the colour rules treat a blank cell as having no date instead of
// as day zero.
std::optional<int32_t> DayOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  QDate date;
  if (value.typeId() == QMetaType::QDate)
    date = value.toDate();
  else if (value.typeId() == QMetaType::QDateTime)
    date = value.toDateTime().date();
  else
    return std::nullopt;
  if (!date.isValid()) return std::nullopt;
  return static_cast<int32_t>(tvds::EncodeDate(date.year(), date.month(), date.day()));
}

// The tenancy-end rule of the Expiry and Rent End columns.
std::optional<QColor> EndColour(const TTenantColourRow& row, std::optional<int32_t> end,
                                const TTenantColourSettings& settings, int32_t today) {
  // Former tenants and open-ended tenancies have nothing to warn about.
  if (!row.Active || !end) return std::nullopt;
  // The nearer limit is tested first. With today 45000, AlarmDays 14 and WarningDays 60, an end on
  // 45013 is an alarm, 45014 to 45059 is a warning and 45060 has no colour. An end already past
  // also counts as an alarm. Were WarningDays no larger than AlarmDays, the warning could not
  // occur.
  if (*end < today + settings.AlarmDays) return TenantAlarmColour;
  if (*end < today + settings.WarningDays) return TenantWarningColour;
  return std::nullopt;
}

// The current tenant's name in a report's header, as a letter addresses them.
std::string AddressedName(tvds::TDataSet& tenants) {
  auto text = [&](const char* field) {
    // FindField gives null for a field the query lacks; that part of the name is then left empty.
    tvds::TField* found = tenants.FindField(field);
    return found ? found->AsString() : std::string();
  };
  return tvdata::AddressedName(text("Title"), text("FirstName"), text("LastName"), text("TenantName"));
}

}  // namespace

// Works out one cell's colour from plain values, without touching the grid or the clock. A debt
// colours the whole row, and the three date columns may replace that colour with one of their own.
std::optional<QColor> TenantCellColour(const TTenantColourRow& row, TTenantColourColumn column,
                                       const TTenantColourSettings& settings, int32_t today) {
  std::optional<QColor> colour;
  // The debt must reach the threshold and also be late or exceed one period's rate. Owing 600.0000
  // at a rate of 500.0000 is flagged even before the due date; owing 500.0000 at that rate is
  // flagged only from the day after it. An unknown amount is never flagged.
  if (settings.FlagWhenOverdue && row.Owing && *row.Owing >= OverdueThreshold &&
      ((row.Due && today > *row.Due) || *row.Owing > row.CurrentRate))
    colour = TenantOverdueColour;
  std::optional<QColor> own;
  switch (column) {
    case TTenantColourColumn::Expiry:
      own = EndColour(row, row.TenancyEnd, settings, today);
      break;
    case TTenantColourColumn::RentEnd:
      own = EndColour(row, row.RentEnd, settings, today);
      break;
    case TTenantColourColumn::Review:
      if (row.Active && row.Review) {
        // With today 45000, a review on 44999 is overdue, 45000 to 45027 is a warning and 45028
        // has no colour. Today itself is not yet overdue.
        if (*row.Review < today)
          own = TenantOverdueColour;
        else if (*row.Review < today + ReviewWarningDays)
          own = TenantWarningColour;
      }
      break;
    case TTenantColourColumn::Other:
      break;
  }
  // The column's own rule wins; where it has nothing to say, the cell takes the row's debt colour.
  return own ? own : colour;
}

// ---------------------------------------------------------------- creation

TFormTenant::TFormTenant(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(services, "TFormTenant", "FormTenant", "Tenants", parent),
      FServices(std::move(services)) {
  // Inside a constructor this call runs this class's FormCreate, not that of a class derived from
  // it.
  FormCreate();
}

TFormTenant::~TFormTenant() {
  // Done here and not left to the base, whose destructor can no longer reach this class's
  // overrides.
  DestroyQuietly();
}

// The actions must exist before the menus ask Find for them, and the views before the menus are
// attached to them. The base's FormCreate comes last and so finds all columns, tabs and toolbars
// in place.
void TFormTenant::FormCreate() {
  MakeActions();
  MakeMasterView();
  MakeChildViews();
  MakeMenusAndToolbars();
  tvMaster->SetDataSource(Data().DataSource("DataSourceTenantList"));
  DBLookupFilter->SetLookup(Data().Query("sqlFilterTenant_"), "DisplayName", "DisplayName");
  TFormBaseGrid::FormCreate();
}

// Creates one action per spec and gives it a handler chosen by name. FActions owns them, so the
// pointers handed out by ScreenAction last as long as the screen does.
void TFormTenant::MakeActions() {
  for (const tvdata::TActionSpec& spec : ScreenActionSpecs) {
    FActions.push_back(std::make_unique<tvdata::TDataAction>(spec));
    tvdata::TDataAction& action = *FActions.back();
    QPointer<TFormTenant> self(this);
    // Wraps a member function as an action handler. The QPointer is tested at the call, so an
    // action fired after the screen has gone does nothing.
    auto run = [self](void (TFormTenant::*body)()) {
      return [self, body](tvdata::TDataAction&) {
        if (self) (self->*body)();
      };
    };
    if (spec.Name == "ActionPayAll") action.SetOnExecute(run(&TFormTenant::ActionPayAllExecute));
    if (spec.Name == "ActionEmailAll") action.SetOnExecute(run(&TFormTenant::ActionEmailAllExecute));
    if (spec.Name == "ActionAddMoniesSelected")
      action.SetOnExecute(run(&TFormTenant::ActionAddMoniesSelectedExecute));
    if (spec.Name == "ActionTenantPayments")
      action.SetOnExecute(run(&TFormTenant::ActionTenantPaymentsExecute));
    if (spec.Name == "ActionDetails") action.SetOnExecute(run(&TFormTenant::ActionDetailsExecute));
    if (spec.Name == "ActionMonthlyInvoice")
      action.SetOnExecute(run(&TFormTenant::ActionMonthlyInvoiceExecute));
    // One update for the list, as the idle pass runs it.
    if (spec.Name == "ActionPayAll")
      action.SetOnUpdate([self](tvdata::TDataAction&) {
        if (self) self->ActionList1Update();
      });
  }
  // Bound after the handlers are set; from here on Find can return the screen's actions.
  FBinder.BindAll(FActions);
  // Qt reacts to an action's shortcut only when the action belongs to a widget, so without this
  // the keys of ActionDetails would be dead.
  for (const auto& action : FBinder.Actions()) addAction(action.get());
}

// Looks among the screen's own actions only and returns null for another name.
tvdata::TDataAction* TFormTenant::ScreenAction(const std::string& name) const {
  for (const auto& action : FActions)
    if (action->Name() == name) return action.get();
  return nullptr;
}

QAction* TFormTenant::Find(const std::string& name) const {
  // The screen's own action hides one of the same name in the main window.
  if (QAction* own = FBinder.Find(name)) return own;
  return FServices.FindAction ? FServices.FindAction(name) : nullptr;
}

tvds::TDataSet& TFormTenant::TenantList() const {
  return Data().QueryByName("sqlTenantList_");
}

void TFormTenant::MakeMasterView() {
  tvMaster->SetMultiSelect(true);
  tvMaster->SetFooterVisible(false);
  // Must come first: the lines below dereference ColumnByField untested, so each field they name
  // has to be in this list. The field names are also those that ColourRow reads.
  AddBands({
      {"BandTenant", "Tenant", true, {{"TenantName", nullptr, true}, {"Active", nullptr, true}}},
      {"BandRent",
       "Rent",
       true,
       {{"CurrentRent", "Current Rate", true},
        {"Outstanding", "Owing", true},
        {"NextRentDue", "Next Due", true},
        {"CurrentRentDue", "Due", true},
        {"RentReview", "Review", true},
        {"RentEndDate", "Rent End", false}}},
      {"BandTenancy",
       "Tenancy",
       true,
       {{"Property", nullptr, true},
        {"Unit", nullptr, true},
        {"TenancyStart", nullptr, true},
        {"TenancyEnd", nullptr, true},
        {"Expiry", "Days to Expiry", true},
        {"MovedIn", nullptr, false},
        {"MovedOut", nullptr, false},
        {"PropertyId", nullptr, false},
        {"TenantId", nullptr, false}}},
      {"BandPhone",
       "Phone",
       false,
       {{"MobilePhone", nullptr, true}, {"HomePhone", nullptr, true}, {"WorkPhone", nullptr, true}}},
      {"BandDetails",
       "Details",
       false,
       {{"Notes", nullptr, true},
        {"ContactAddress", nullptr, true},
        {"Email", nullptr, true},
        {"ReferenceDetails", "Reference", true},
        {"Company", nullptr, true},
        {"Deposit", nullptr, false},
        {"DepositReturned", nullptr, false},
        {"DepositReturnedDate", nullptr, false},
        {"RentStartDate", nullptr, false}}},
      {"BandCustom", "Custom", true, CustomColumns()},
  });
  tvMaster->ColumnByField("TenantName")->SetDesignSortOrder(tvwidgets::TGridSortOrder::Ascending);
  QPointer<TFormTenant> self(this);
  tvwidgets::TGridColumnProperties owing;
  owing.Kind = tvwidgets::TGridEditorKind::Hyperlink;
  // The column's properties keep this callback, hence the QPointer; the test makes a late click
  // harmless.
  owing.OnStartClick = [self](QObject&) {
    if (self) self->OwingStartClick();
  };
  TGridColumn& owingColumn = *tvMaster->ColumnByField("Outstanding");
  owingColumn.SetProperties(owing);
  // The owing column is left out of filtering; the other columns keep the view's default.
  owingColumn.SetAllowFiltering(false);
  tvwidgets::TGridColumnProperties review;
  review.Kind = tvwidgets::TGridEditorKind::Hyperlink;
  review.OnStartClick = [self](QObject&) {
    if (self) self->ReviewStartClick();
  };
  tvMaster->ColumnByField("RentReview")->SetProperties(review);
  // The sums are defined although the footer starts hidden, so they are there if it is switched on
  // later.
  for (const char* custom : {"CustomNumber1", "CustomNumber2", "CustomNumber3"})
    tvMaster->AddFooterItem({tvMaster->ColumnByField(custom), tvwidgets::TGridSummaryKind::Sum, "", {}, {}});

  tvMaster->OnCustomDrawCell = [this](TGridTableView& v, int row, TGridColumn& c, bool selected,
                                      tvwidgets::TGridCellStyle& style) {
    tvMasterCustomDrawCell(v, row, c, selected, style);
  };
  // Replaces the base's handler, so tvMasterFocusedRecordChanged has to call the base's version
  // itself.
  tvMaster->OnFocusedRecordChanged = [this](TGridTableView& v, int previous, int row) {
    tvMasterFocusedRecordChanged(v, previous, row);
  };
  tvMaster->OnMouseWheel = [this](TGridTableView& v, int delta, bool& handled) {
    tvMasterMouseWheel(v, delta, handled);
  };
  // The actions' states depend on the number of selected rows and are brought up to date with each
  // change of it.
  tvMaster->OnSelectionChanged = [this](TGridTableView&) { ActionList1Update(); };
}

void TFormTenant::MakeChildViews() {
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  GridChild->setVisible(true);
  lvLogs->SetVisible(true);

  // ---- Details: the focused tenant's card
  cvDetails = new tvwidgets::TGridCardView("cvDetails");
  // The card reads the same source as the master grid, so it follows the focused tenant without
  // any linking code.
  cvDetails->SetDataSource(Data().DataSource("DataSourceTenantList"));
  cvDetails->SetCardWidth(400);
  cvDetails->SetScrollBars(false);
  cvDetails->SetFocusedCardOnly(true);
  const std::pair<const char*, const char*> cardRows[] = {{"Email", nullptr},
                                                          {"MobilePhone", nullptr},
                                                          {"HomePhone", nullptr},
                                                          {"WorkPhone", nullptr},
                                                          {"ContactAddress", nullptr},
                                                          {"Notes", nullptr},
                                                          {"ReferenceDetails", "Reference"},
                                                          {"Company", nullptr}};
  for (const auto& [field, caption] : cardRows) {
    tvwidgets::TGridCardRow& row = cvDetails->AddRow(QString("cvDetails") + field, field);
    if (caption) row.SetCaption(caption);
    // The field is a C string, so it is wrapped in std::string to compare the text; comparing the
    // pointers would not be reliable. These two fields may hold several lines and get three.
    if (std::string(field) == "ContactAddress" || std::string(field) == "Notes") {
      row.SetKind(tvwidgets::TGridCardRow::TKind::Memo);
      row.SetMemoLines(3);
    }
  }
  // These rows are created hidden, so they exist for the card's customization without filling it
  // at first.
  for (const char* hidden : {"TenantName", "Active", "CustomString1", "CustomString2", "CustomString3",
                             "CustomNumber1", "CustomNumber2", "CustomNumber3", "CustomDate1"})
    cvDetails->AddRow(QString("cvDetails") + hidden, hidden).SetVisible(false);
  cvDetails->SetPopupMenu(PopupMenuGrid);
  cvDetails->OnCellDblClick = [this](tvwidgets::TGridCardView&, int, tvwidgets::TGridCardRow&,
                                     bool& handled) {
    // Marked as handled before the editor opens, so that the double click is not processed a
    // second time once it closes.
    handled = true;
    EditMasterRecord();
  };
  cvDetails->OnMouseWheel = [this](tvwidgets::TGridCardView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  // The details go in at position 0, the income at 1 and the contacts at 2; the numbers must stay
  // in step with the order of these calls.
  lvDetails = &GridChild->InsertLevel(0, "lvDetails", "Details", *cvDetails);
  AddCardView(*cvDetails);

  // ---- Income: the focused tenant's charges and payments with their running balance
  tvIncome1 = new TGridTableView("tvIncome1", true);
  tvIncome1->SetDataSource(Data().DataSource("DataSourceTenantIncome"));
  tvIncome1->SetEditable(false);
  tvIncome1->SetAllowGrouping(false);
  tvIncome1->SetIncSearch(true);
  tvIncome1->SetFooterVisible(true);
  if (shared) tvIncome1->SetStyles(nullptr, &shared->cxStyleAlternateRow, &shared->cxStyleTotalColumn);
  tvwidgets::TGridBand& incomeBand = tvIncome1->AddBand("tvIncome1Band", "");
  // Adds a column bound to a field and returns it, so the columns the footer sums need can be
  // kept. A null caption leaves the column's default.
  auto incomeColumn = [&](const char* field, const char* caption, bool visible = true) -> TGridColumn& {
    TGridColumn& column = tvIncome1->AddColumn(QString("tvIncome1") + field, field);
    column.SetBand(&incomeBand);
    if (caption) column.SetCaption(caption);
    column.SetVisible(visible);
    return column;
  };
  incomeColumn("IncomeDate", "Date Due/Paid");
  incomeColumn("Category", nullptr);
  TGridColumn& due = incomeColumn("AmountDue", "Amount Due");
  TGridColumn& paid = incomeColumn("AmountPaid", "Amount Paid");
  // Has no field: its text comes from OnGetDisplayText below. It gets a fixed name so that
  // ActivateScreen can find it again.
  TGridColumn& balance = tvIncome1->AddColumn("tvIncome1Balance");
  balance.SetBand(&incomeBand);
  balance.SetCaption("Balance");
  balance.SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
  TGridColumn& notes = incomeColumn("Notes", nullptr);
  incomeColumn("DueIn", "Due In");
  incomeColumn("IsDue", nullptr);
  incomeColumn("ForPeriod", "For Period", false);
  incomeColumn("IncomeId", nullptr, false);
  incomeColumn("Tenant", nullptr, false);
  // The order matters, since later code uses positions: 0 is the due sum, 1 the paid sum and 2 the
  // balance shown under Notes. The third has no summary kind because its value is set by hand
  // after the sums are known.
  tvIncome1->AddFooterItem({&due, tvwidgets::TGridSummaryKind::Sum, "", {}, {}});
  tvIncome1->AddFooterItem({&paid, tvwidgets::TGridSummaryKind::Sum, "", {}, {}});
  tvIncome1->AddFooterItem({&notes, tvwidgets::TGridSummaryKind::None, "", {}, {}});
  // Each row adds what was due and subtracts what was paid. A charge of 500, a payment of 300 and
  // a charge of 500 give balances of 500, 200 and 700 down the column.
  BalanceTotal = tvIncome1->AddRunningTotal({[](TGridTableView& view, int row) {
                                               return view.CurrencyValue(row, "AmountDue") -
                                                      view.CurrencyValue(row, "AmountPaid");
                                             },
                                             {},
                                             {}});
  balance.OnGetDisplayText = [this](TGridTableView& view, int row) {
    // Group rows and the like have no balance of their own and show nothing.
    if (!view.IsDataRow(row)) return QString();
    // Division by 10000 turns the stored integer into units: 2000000 is shown as 200.
    return tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(
        static_cast<double>(view.RunningTotal(BalanceTotal, row)) / 10000.0));
  };
  // Runs after the view has its sums, which is the earliest moment at which the third footer item
  // can be worked out from them.
  tvIncome1->OnAfterSummary = [this](TGridTableView& view) {
    tvDetailDataControllerSummaryAfterSummary(view);
  };
  tvIncome1->OnCellDblClick = [this](TGridTableView& view, int row, TGridColumn& column, bool& handled) {
    tvDetailCellDblClick(view, row, column, handled);
  };
  tvIncome1->OnMouseWheel = [this](TGridTableView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  lvIncome = &GridChild->InsertLevel(1, "lvIncome", "Income", *tvIncome1);
  AddGridView(*tvIncome1);

  MakeContactsTab(2);
}

void TFormTenant::MakeMenusAndToolbars() {
  // Returns null and adds nothing for an action that is not found, so a menu may come out shorter
  // but is still built.
  auto addItem = [this](tvwidgets::TPopupMenu& menu, const char* name) -> tvwidgets::TMenuItem* {
    QAction* action = Find(name);
    return action ? &menu.AddAction(*action) : nullptr;
  };

  // ---- MenuMoniesDue, MenuMarkPaid, MenuIncome
  MenuMoniesDue = new tvwidgets::TPopupMenu("MenuMoniesDue", this);
  addItem(*MenuMoniesDue, "ActionIncomeDueAdd");
  addItem(*MenuMoniesDue, "ActionAddMoniesSelected");
  MenuMoniesDue->AddSeparator();
  addItem(*MenuMoniesDue, "ActionAddLateFee");
  // Kept as the anchor for the custom fees. Each popup removes whatever follows it, so a fixed
  // item added after this separator would vanish at the first opening.
  SeparatorMoniesDue = &MenuMoniesDue->AddSeparator("SeparatorMoniesDue");
  MenuMoniesDue->SetOnPopup([this](tvwidgets::TPopupMenu&) { MenuMoniesDuePopup(); });

  MenuMarkPaid = new tvwidgets::TPopupMenu("MenuMarkPaid", this);
  addItem(*MenuMarkPaid, "ActionPayIncomeDue_Tenant");
  addItem(*MenuMarkPaid, "ActionPayAll");

  MenuIncome = new tvwidgets::TPopupMenu("MenuIncome", this);
  addItem(*MenuIncome, "ActionIncomeAdd");
  addItem(*MenuIncome, "ActionIncomeDueAdd");
  MenuIncome->AddSeparator();
  addItem(*MenuIncome, "ActionPayIncomeDue_TenantItem");
  MenuIncome->AddSeparator();
  // The custom fees of this menu follow the late fee item. When that action is not found, a
  // separator takes its place so that MenuIncomePopup still has a valid anchor.
  if (QAction* lateFee = Find("ActionAddLateFee"))
    Addlatefee2 = &MenuIncome->AddAction(*lateFee, "Addlatefee2");
  else
    Addlatefee2 = &MenuIncome->AddSeparator("Addlatefee2");
  MenuIncome->SetOnPopup([this](tvwidgets::TPopupMenu&) { MenuIncomePopup(); });
  // Needs tvIncome1, which MakeChildViews has created by now.
  tvIncome1->SetPopupMenu(MenuIncome);

  // ---- PopupMenuGrid (master grid and details card)
  for (const char* name : {"ActionTenantAdd", "ActionTenantEdit", "ActionTenantDelete"})
    addItem(*PopupMenuGrid, name);
  PopupMenuGrid->AddSeparator();
  addItem(*PopupMenuGrid, "ActionPayIncomeDue_Tenant");
  PopupMenuGrid->AddSeparator();
  addItem(*PopupMenuGrid, "ActionTenantEmail");
  addItem(*PopupMenuGrid, "ActionViewRentRates");
  PopupMenuGrid->AddSeparator();
  tvwidgets::TPopupMenu& add = PopupMenuGrid->AddSubmenu("PopupMenuGridAdd", "Add");
  for (const char* name : {"ActionIncomeAdd", "ActionIncomeDueAdd", "ActionAddLateFee", "ActionContactAdd",
                           "ActionPhotoAdd", "ActionLogsAddDialog"})
    addItem(add, name);

  // ---- MenuReports: the tenant reports before the base's items
  std::vector<QAction*> reports;
  for (const char* name : {"ActionReportCurrentTenants", "ActionReportTenantList", "ActionTenantPayments",
                           "ActionDetails", "ActionTenantDetailsAll", "ActionMonthlyInvoice"}) {
    QAction* action = Find(name);
    if (!action) continue;
    // A separate item linked to the action, so the caption can differ from the action's own:
    // ActionDetails reads "Tenant Details" here. Inserting directly before MenuSeparator1 keeps
    // the items in the order of the list.
    auto* item = new tvwidgets::TMenuItem(QString::fromLatin1(name), MenuReports);
    item->Link(action);
    if (std::string(name) == "ActionDetails") item->SetCaption("Tenant Details");
    MenuReports->InsertBefore(MenuSeparator1, *item);
  }
  MenuReportDummy->SetOnClick([this](tvwidgets::TMenuItem& item) { MenuReportDummyClick(item); });

  // ---- the main toolbar, the reports button last
  auto addButton = [this](tvwidgets::TToolBar& bar, const char* name) -> tvwidgets::TToolBarButton* {
    QAction* action = Find(name);
    return action ? &bar.AddButton(*action) : nullptr;
  };
  for (const char* name : {"ActionTenantAdd", "ActionTenantEdit", "ActionTenantDelete"})
    addButton(*ToolBarMain, name);
  ToolBarMain->AddSeparator();
  addButton(*ToolBarMain, "ActionEmailAll");
  addButton(*ToolBarMain, "ActionTenantNotes");
  ToolBarMain->AddSeparator();
  AddChildAddButtons();
  ToolBarMain->AddSeparator();
  PlaceReportsButtonLast();

  // ---- the secondary toolbar
  addButton(*ToolBarSecondary, "ActionIncomeAdd");
  ButtonMoniesDue =
      &ToolBarSecondary->AddButton("ButtonMoniesDue", "Add monies due", "Add fees and monies due");
  // The button has no action of its own and just opens its menu. The pay button below keeps its
  // click action and offers MenuMarkPaid beside it.
  ButtonMoniesDue->SetDropDownMenu(MenuMoniesDue, tvwidgets::TToolBarButton::TMenuKind::MenuOnly);
  if (tvwidgets::TToolBarButton* pay = addButton(*ToolBarSecondary, "ActionPayIncomeDue_Tenant"))
    pay->SetDropDownMenu(MenuMarkPaid, tvwidgets::TToolBarButton::TMenuKind::DropDown);
  ToolBarSecondary->AddSeparator();
  addButton(*ToolBarSecondary, "ActionViewRentRates");
  addButton(*ToolBarSecondary, "ActionCalculateRents");

  // The main toolbar is a row of its own; the secondary one and the filter go under it.
  AdvDockPanel->MoveToolBar(*ToolBarSecondary, AdvDockPanel->RowCount(), 0);
  // The filter joins the secondary toolbar's row, two beyond its width, so that bar must be filled
  // and moved first.
  AdvDockPanel->MoveToolBar(*ToolBarFilter, AdvDockPanel->RowOf(*ToolBarSecondary),
                            ToolBarSecondary->sizeHint().width() + 2);
}

TFormBaseEmbedded* MakeTenantScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                    TFormMain& window) {
  // The lookup may outlast the window; the QPointer makes it return null then.
  QPointer<TFormMain> main(&window);
  // Created without a parent, so the caller has to take ownership.
  return new TFormTenant({data, reports, [main](const std::string& name) -> QAction* {
                            return main ? main->Actions().Find(name) : nullptr;
                          }});
}

// ---------------------------------------------------------------- activation and layouts

void TFormTenant::ActivateScreen() {
  // The user's setting picks the first tab on each activation, whatever tab was open before.
  GridChild->SetActiveLevel(Data().Services().Settings.GetShowTenantIncome() ? *lvIncome : *lvDetails);
  Data().QueryByName("sqlFilterTenant_").Open();
  TFormBaseGrid::ActivateScreen();
  // The queries are opened here by name after the base's activation, so the tabs and lookups have
  // data however the base treated them.
  for (const char* name : {"sqlTenantList_", "sqlPropertyList_", "sqlTenantIncome_", "sqlFilterTenant_"})
    Data().QueryByName(name).Open();
  Data().TableByName("tblProperty_").Open();
  // Switched on again at each activation, as the balance under Notes is shown only in this footer.
  // The loop below relies on exactly the three items made in MakeChildViews.
  tvIncome1->SetFooterVisible(true);
  // The two sums read as money as their columns do; the balance under Notes likewise.
  for (int item = 0; item < 3; ++item) tvIncome1->FooterItem(item).Format = Data().CurrencyDisplayFormat();
  Data().ActionTenantActiveUpdate();
  if (TGridColumn* balance = tvIncome1->ColumnByName("tvIncome1Balance")) {
    // Resets the column to plain properties and then sets the alignment last, so that it holds
    // whatever the reset does to it.
    balance->SetProperties({});
    balance->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Gives the actions a correct state at once, without waiting for the first change of selection.
  ActionList1Update();
}

void TFormTenant::RestoreLayouts() {
  // A stored layout may bring grouping back, so it is applied before the logs are ungrouped. The
  // loop works on a copy of the grouped columns, as ungrouping changes the original.
  TFormBaseGrid::RestoreLayouts();
  // The logs are never grouped here.
  for (TGridColumn* column : std::vector<TGridColumn*>(tvLogs->GroupedColumns())) tvLogs->Ungroup(*column);
  tvLogs->SetAllowGrouping(false);
}

// ---------------------------------------------------------------- colours and the income tab

TTenantColourSettings TFormTenant::ColourSettings() const {
  // Read afresh on each call, so a changed setting takes effect at the next repaint.
  tvdata::TUserSettings& settings = Data().Services().Settings;
  return {settings.GetFlagWhenOverdue(), settings.GetTenancyEndAlarmDays(),
          settings.GetTenancyEndWarningDays()};
}

// Collects the values the colour rules need from the master grid's row, so its columns must exist
// even when they are hidden.
TTenantColourRow TFormTenant::ColourRow(int row) const {
  TTenantColourRow colour;
  const QVariant owing = tvMaster->Value(row, "Outstanding");
  // A null amount is kept apart from zero: Owing stays empty and the debt rule is skipped.
  if (owing.isValid() && !owing.isNull()) colour.Owing = tvMaster->CurrencyValue(row, "Outstanding");
  colour.Due = DayOf(tvMaster->Value(row, "CurrentRentDue"));
  colour.CurrentRate = tvMaster->CurrencyValue(row, "CurrentRent");
  colour.Active = tvMaster->Value(row, "Active").toBool();
  colour.TenancyEnd = DayOf(tvMaster->Value(row, "TenancyEnd"));
  colour.RentEnd = DayOf(tvMaster->Value(row, "RentEndDate"));
  colour.Review = DayOf(tvMaster->Value(row, "RentReview"));
  return colour;
}

void TFormTenant::tvMasterCustomDrawCell(TGridTableView& view, int row, TGridColumn& column, bool selected,
                                         tvwidgets::TGridCellStyle& style) {
  // Selected cells keep the selection's colour, and rows without a record have no values to judge.
  if (selected || !view.IsDataRow(row)) return;
  const std::string& field = column.FieldName();
  // The column is recognised by its field. The Expiry column shows days, but its colour is worked
  // out from the TenancyEnd date; columns not named here get only the row's debt colour.
  const TTenantColourColumn which = field == "Expiry"        ? TTenantColourColumn::Expiry
                                    : field == "RentEndDate" ? TTenantColourColumn::RentEnd
                                    : field == "RentReview"  ? TTenantColourColumn::Review
                                                             : TTenantColourColumn::Other;
  // Cut to a whole day to match the numbers from DayOf; with a time of day left in, the
  // comparisons could be a day out.
  const int32_t today = static_cast<int32_t>(std::floor(Today()));
  if (std::optional<QColor> colour = TenantCellColour(ColourRow(row), which, ColourSettings(), today))
    style.Color = *colour;
}

void TFormTenant::tvDetailDataControllerSummaryAfterSummary(TGridTableView& view) {
  // The positions are those of the AddFooterItem calls. With 1200.0000 due and 950.0000 paid, the
  // third item shows 250; a negative result means more was paid than charged.
  const int64_t due = FooterSummaryCurrency(view, 0);
  const int64_t paid = FooterSummaryCurrency(view, 1);
  view.SetFooterValue(2, static_cast<double>(due - paid) / 10000.0);
}

// ---------------------------------------------------------------- focus, wheel, child levels

void TFormTenant::tvMasterFocusedRecordChanged(TGridTableView& view, int previous, int row) {
  TFormBaseGrid::tvMasterFocusedRecordChanged(view, previous, row);
  // The data module's commands work on its current record, so it has to follow the focus after the
  // base has done its part.
  Data().SetCurrentRecord(TenantList());
}

void TFormTenant::tvMasterMouseWheel(TGridTableView& view, int delta, bool& handled) {
  // Without a modifier the wheel scrolls as in the other views.
  if (QApplication::keyboardModifiers() == Qt::NoModifier) {
    ScrollByWheel(view, delta, handled);
    return;
  }
  // With a modifier held the selection stays as it is.
  const int focused = view.FocusedRow();
  // One row per wheel event, whatever the size of delta, and never beyond the ends: in a list of 5
  // rows with row 4 focused, a turn down gives 5, cut back to 4. For an empty list the upper bound
  // is held at 0, since clamp needs it no lower than the lower one, and no row is focused.
  const int row = std::clamp(delta < 0 ? focused + 1 : focused - 1, 0, std::max(view.RowCount() - 1, 0));
  if (view.RowCount() > 0) view.SetFocusedRow(row);
  // Marked as handled even for an empty list, so the view does not scroll as well.
  handled = true;
}

// ---------------------------------------------------------------- editing

void TFormTenant::EditMasterRecord() {
  // Runs the same action as the menu and the toolbar; a missing action is ignored.
  if (tvdata::TDataAction* edit = Data().Action("ActionTenantEdit")) edit->Execute();
}

// Opens the focused income entry. An entry that belongs to a recurring series first raises the
// question whether to edit the series or this entry alone.
void TFormTenant::EditDetailRecord() {
  tvds::TDataSet& income = Data().QueryByName("sqlTenantIncome_");
  if (!income.Active() || income.IsEmpty()) return;
  // Both ids are read before the question is shown, so the answer applies to the entry that was
  // focused when editing began.
  const int32_t tenantId = income.FieldByName("TenantId").AsInteger();
  const int32_t incomeId = income.FieldByName("IncomeId").AsInteger();
  tvds::TField* recur = income.FindField("RecurID");
  // A missing field and a null value both mean that the entry is not part of a series, so nothing
  // is asked.
  if (recur && !recur->IsNull()) {
    bool series = false;
    try {
      series = Data().AskEditRecurring("Edit", "Income");
    } catch (const tvds::EAbort&) {
      // EAbort is the silent way out of the question: neither editor is opened and no error is
      // shown.
      return;
    }
    if (series) {
      Data().EditRecurringItem(recur->AsInteger(), 2);
      return;
    }
  }
  Data().EditIncome(tenantId, incomeId);
}

// ---------------------------------------------------------------- the actions

std::vector<int32_t> TFormTenant::SelectedTenantIds() const {
  return SelectedIds("TenantId");
}

// Sets the actions' states from the selection and the available reports. It is called on
// activation, on each selection change and as the update of ActionPayAll, so it has to stay cheap
// and free of side effects.
void TFormTenant::ActionList1Update() {
  const int selected = SelectedRowCount();
  if (tvdata::TDataAction* a = ScreenAction("ActionPayAll")) a->SetEnabled(selected >= 1);
  if (tvdata::TDataAction* a = ScreenAction("ActionEmailAll")) a->SetEnabled(selected >= 1);
  // Needs two rows or more, unlike the two above; a single tenant is served by the ordinary monies
  // due command.
  if (tvdata::TDataAction* a = ScreenAction("ActionAddMoniesSelected")) a->SetEnabled(selected > 1);
  // Without a reports module the item stays visible; with one, the report's own visibility
  // decides. The name tested must be the one the action's handler runs.
  if (tvdata::TDataAction* a = ScreenAction("ActionTenantPayments"))
    a->SetVisible(!FServices.Reports || FServices.Reports->IsReportVisible("Tenant Payments"));
  if (tvdata::TDataAction* a = ScreenAction("ActionDetails"))
    a->SetVisible(!FServices.Reports || FServices.Reports->IsReportVisible("Tenant Details"));
  if (tvdata::TDataAction* a = ScreenAction("ActionMonthlyInvoice"))
    a->SetVisible(!FServices.Reports || FServices.Reports->IsReportVisible("Invoices This Month"));
}

// Asks once for a date and then pays the outstanding amounts of each selected tenant with it.
// Cancelling the question changes nothing.
void TFormTenant::ActionPayAllExecute() {
  const tvdata::TDateTime today = Today();
  QString text = tvwidgets::TextToQString(tvds::ShortDateText(today));
  if (!tvwidgets::InputBox("Mark as paid", "What payment date would you like to use?", text)) return;
  tvdata::TDateTime date = today;
  const QString entered = text.trimmed();
  // An emptied box counts as today, not as a mistake.
  if (!entered.isEmpty()) {
    // Parsed with the short date format, which has to agree with the text offered above or the
    // unchanged default would be refused.
    const QDate parsed = QDate::fromString(entered, tvwidgets::ShortDateQtFormat());
    if (!parsed.isValid())
      // The conversion's message, shown as it is (a typing slip, not a fault of the program).
      throw tvdata::ENonLoggedException("'" + tvwidgets::QStringToText(entered) + "' is not a valid date");
    date = tvds::EncodeDate(parsed.year(), parsed.month(), parsed.day());
  }
  // The ids are collected before the loop, because Locate moves the record and could disturb a
  // selection that is still being read.
  const std::vector<int32_t> ids = SelectedTenantIds();
  const double count = static_cast<double>(ids.size());
  tvds::TDataSet& tenants = TenantList();
  for (size_t k = 0; k < ids.size(); ++k) {
    // For four tenants the values run 0.01, 0.26, 0.51, 0.76. With no ids the loop is not entered,
    // so count is never a zero divisor.
    ShowProgress("Marking tenant as paid", static_cast<double>(k) / count + 0.01);
    // A repaint only: user input and the delayed calls wait until the loop is done.
    tvwidgets::TApplication::Instance().ProcessPendingMessages();
    // PayTenantOutstanding is given no id, so the tenant must be made current first. One that is
    // no longer in the list is skipped; otherwise the payment would go to whichever tenant was
    // current.
    if (tenants.Locate("TenantId", tvds::TVariant(ids[k]), 0)) Data().PayTenantOutstanding(false, date);
  }
  // A single refresh after the loop, as refreshing inside it would reread the list for every
  // tenant.
  tvdata::TDataModuleData::RefreshDataSet(tenants);
  ShowProgress("Tenants marked as paid", 0);
}

void TFormTenant::ActionAddMoniesSelectedExecute() {
  // The action is disabled for fewer than two rows, but a direct call still ends in a sensible
  // command.
  if (SelectedRowCount() <= 1) {
    Data().AddMoniesDue();
    return;
  }
  tvds::TDataSet& tenants = TenantList();
  std::vector<int32_t> ids;
  std::string names;
  // Locate decides each id: a tenant found adds an id and a name, while one not found adds only a
  // placeholder id. The names may therefore be fewer than the ids and must not be matched to them
  // by position.
  for (int32_t id : SelectedTenantIds()) {
    if (tenants.Locate("TenantId", tvds::TVariant(id), 0)) {
      ids.push_back(tenants.FieldByName("TenantId").AsInteger());
      if (!names.empty()) names += ", ";
      names += tenants.FieldByName("TenantName").AsString();
    } else {
      ids.push_back(tvdata::TDataModuleData::NoTenantId);
    }
  }
  // The last argument is the number of ids less one: three selected tenants give 2.
  Data().AddChargeForTenants(names, ids, static_cast<int>(ids.size()) - 1);
}

// Collects the addresses of the selected tenants into one message and names those who have none.
void TFormTenant::ActionEmailAllExecute() {
  tvds::TDataSet& tenants = TenantList();
  std::string addresses;
  std::string missing;
  for (int32_t id : SelectedTenantIds()) {
    // A tenant no longer in the list is left out of both texts, since there is no record to take
    // an address or a name from.
    if (!tenants.Locate("TenantId", tvds::TVariant(id), 0)) continue;
    const std::string email = tenants.FieldByName("Email").AsString();
    if (email.empty()) {
      missing += (missing.empty() ? "" : ", ") + AddressedName(tenants);
      continue;
    }
    // The separator goes before each address but the first, so two tenants give "a;b" with no
    // semicolon at the end.
    if (!addresses.empty()) addresses += ";";
    addresses += email;
  }
  if (!addresses.empty()) Data().MailTo(addresses, "", "");
  // Left out silently the user would wait for a mail that never comes.
  if (!missing.empty())
    Data().Services().Shell.ShowMessage(
        tvdata::TMessageKind::Information,
        "No e-mail address is set for " + missing +
            (addresses.empty() ? ", so no e-mail was started." : ": the e-mail goes to the other tenants."));
}

std::string TFormTenant::SelectionFilter() {
  // One row or none selected gives the focused tenant, such as "TenantId=7"; several give
  // "TenantId in (...)". A closed or empty list gives an empty text.
  tvds::TDataSet& tenants = TenantList();
  if (!tenants.Active()) return "";
  if (SelectedRowCount() > 1) {
    const std::string ids = JoinSelected(tenants, "TenantId", [](tvds::TDataSet& row) {
      return std::to_string(row.FieldByName("TenantId").AsInteger());
    });
    // Avoids "TenantId in ()", which is not valid SQL, when the selection yields no ids.
    return ids.empty() ? "" : "TenantId in (" + ids + ")";
  }
  if (tenants.IsEmpty()) return "";
  return "TenantId=" + std::to_string(tenants.FieldByName("TenantId").AsInteger());
}

// Has the same cases as SelectionFilter, so the header names the tenants the report is about.
// Names are put together by AddressedName, so the header can differ from the grid's TenantName
// column.
std::string TFormTenant::SelectionCaption() {
  tvds::TDataSet& tenants = TenantList();
  if (!tenants.Active()) return "";
  if (SelectedRowCount() > 1) {
    return "Tenants " +
           JoinSelected(tenants, "TenantId", [](tvds::TDataSet& row) { return AddressedName(row); });
  }
  if (tenants.IsEmpty()) return "Tenant ";
  return "Tenant " + AddressedName(tenants);
}

void TFormTenant::MenuReportDummyClick(tvwidgets::TMenuItem& item) {
  if (!FServices.Reports) return;
  // The item's text is both the report's name and its title, so a changed caption would ask for
  // another report.
  const std::string name = tvwidgets::QStringToText(item.text());
  const std::string filter = SelectionFilter();
  const std::string caption = SelectionCaption();
  tvds::TDataSet& tenants = TenantList();
  // 0 stands for no current tenant when the list is closed or empty.
  const int32_t current =
      tenants.Active() && !tenants.IsEmpty() ? tenants.FieldByName("TenantId").AsInteger() : 0;
  FServices.Reports->RunReport(name, name, filter, tvdata::ReportPreview, 0, current, caption);
}

// Shared by the three report actions. The name selects the report and the title is what the user
// reads, so they may differ, as "Invoices This Month" and "Monthly Invoice" do.
void TFormTenant::RunTenantReport(const std::string& name, const std::string& title) {
  if (!FServices.Reports) return;
  FServices.Reports->RunReport(name, title, SelectionFilter(), tvdata::ReportPreview);
}

void TFormTenant::ActionDetailsExecute() {
  RunTenantReport("Tenant Details", "Tenant Details");
}
void TFormTenant::ActionTenantPaymentsExecute() {
  RunTenantReport("Tenant Payments", "Tenant Payments");
}
void TFormTenant::ActionMonthlyInvoiceExecute() {
  RunTenantReport("Invoices This Month", "Monthly Invoice");
}

// ---------------------------------------------------------------- custom fees and links

void TFormTenant::FillFees(tvwidgets::TPopupMenu& menu, QAction* anchor,
                           std::vector<tvdata::TDataModuleData::TFeeMenuItem>& fees) {
  // Rebuilds the custom fees after the anchor each time the menu opens, because they depend on the
  // focused tenant's property. With no tenant the property is passed as -1.
  tvds::TDataSet& tenants = TenantList();
  const int32_t propertyId =
      tenants.Active() && !tenants.IsEmpty() ? tenants.FieldByName("PropertyId").AsInteger() : -1;
  fees.clear();
  Data().FillCustomFeesMenu(fees, -1, propertyId);
  // The old items go before the new ones are added; otherwise each opening would append another
  // set.
  menu.RemoveAfter(anchor);
  for (size_t i = 0; i < fees.size(); ++i) {
    auto* item = new tvwidgets::TMenuItem(QString("CustomFee%1").arg(i), &menu);
    item->setText(tvwidgets::TextToQString(fees[i].Caption));
    // The handler keeps its own copy of the fee. A reference into fees would dangle, as the vector
    // is cleared at the next opening.
    const tvdata::TDataModuleData::TFeeMenuItem fee = fees[i];
    item->SetOnClick([this, fee](tvwidgets::TMenuItem&) { Data().CustomFeeClick(fee); });
    menu.addAction(item);
  }
}

void TFormTenant::MenuMoniesDuePopup() {
  // Each menu has its own list and anchor, so opening one leaves the other's items alone.
  FillFees(*MenuMoniesDue, SeparatorMoniesDue, FMoniesDueFees);
}

void TFormTenant::MenuIncomePopup() {
  FillFees(*MenuIncome, Addlatefee2, FIncomeFees);
}

void TFormTenant::OwingStartClick() {
  QPointer<TFormTenant> self(this);
  // The payment starts from a timer and not from within the cell's click, so the grid can finish
  // handling it first. The screen may be closed during the delay, so the callback tests the
  // QPointer before it uses the screen.
  Data().Services().Timer.DelayedNotifyEx(200, this, 0, "", [self](void*) {
    if (!self) return;
    tvwidgets::TApplication::Instance().Guard(
        [&] { self->Data().PayTenantOutstanding(true, self->Today()); });
  });
}

void TFormTenant::ReviewStartClick() {
  // Works on the data module's current tenant, which tvMasterFocusedRecordChanged keeps in step
  // with the focused row.
  Data().EditTenantRentRates();
}

}  // namespace tvui
