/*
 * Builds the income list screen: a banded grid of charges and payments, with a second grid of
 * allocated payments that unfolds under a charge. The constructor makes columns, payments level
 * and toolbars first, because the layouts restored by FormCreate and the hide box both act on
 * them. The flag FPaymentsHidden is shared state: it steers the filter text, the layout name, the
 * column visibility and the running balance. A filter change passes through FilterChanging, which
 * closes the payments query and sets its parameters, and then FilterChanged, which picks the
 * grid's mode from the row count. Records, settings and edits go through the data module, which
 * also holds a callback into the screen until DestroyScreen clears it.
 */
#include "ui/screens/income_screen.h"

#include <QCheckBox>
#include <cmath>
#include <optional>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/user_settings.h"
#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_detail.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/main_window_links.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridTableView;

namespace {

constexpr int HelpContext = 9;
const QColor Red(255, 0, 0);

// Strips blanks and tabs from both ends. Text made of nothing else returns early, because substr
// with npos as its start would throw. For "  12 " the first kept index is 2 and the last 3, so two
// characters remain: "12".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The id of a filter text that begins with `prefix` ("(TenantId ="): the text between its first
// "=" and its first ")", trimmed; nullopt for another text or one without a number there.
std::optional<int32_t> KeyOfFilter(const std::string& text, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test. An id clause later in the text is not picked up.
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  const size_t equals = text.find('=');
  const size_t close = text.find(')');
  // The order check matters because the length below is unsigned: a ")" before the "=" would wrap
  // round to a huge number.
  if (equals == std::string::npos || close == std::string::npos || close < equals) return std::nullopt;
  // For "(TenantId = 42)" the "=" is at 10 and the ")" at 14, so three characters from 11 are
  // taken, " 42", and trimmed to "42".
  const std::string key = Trimmed(text.substr(equals + 1, close - equals - 1));
  // An empty key or one out of range makes stol throw; both exceptions derive from std::exception
  // and end as nullopt.
  try {
    size_t used = 0;
    const long value = std::stol(key, &used);
    // stol stops quietly at the first character that is not a digit, so "42 or 7" would pass as 42
    // without this check.
    if (used != key.size()) return std::nullopt;
    return static_cast<int32_t>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The order of the body counts. The toolbars use the menus and the hide box's handler touches both
// views, so the parts are made before the stored setting is applied.
TFormIncome::TFormIncome(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(services, "TFormIncome", "FormIncome", "Income", parent),
      FFind(services.FindAction),
      FReports(services.Reports) {
  if (MainWindowLinks().SetHelpContext) MainWindowLinks().SetHelpContext(this, HelpContext);
  MakeColumns();
  MakePaymentsLevel();
  MakeToolbarsAndMenus();
  tvMaster->SetDataSource(Data().DataSource("DataSourceIncome"));
  DBLookupFilter->SetLookup(Data().Query("sqlFilter_ForIncome_"), "DisplayName", "DisplayName");

  // The base's creation restores the layouts under the present suffix ("_1").
  FormCreate();
  // Setting the box runs its click handler when its state changes.
  HidePayments->setChecked(Data().Services().Settings.GetShowPaymentsInIncome());
  // A new check box is unchecked, so a stored false changes nothing and the click handler does not
  // run. This call then sets the columns. The setting keeps the box's state as it is: true means
  // payments are hidden, in spite of the setting's name.
  ApplyHidePayments();
  // The callback captures this screen, which is why DestroyScreen has to replace it with an empty
  // one.
  Data().SetOnIncomeScreenRefresh([this](tvdata::TDataModuleData&) { RefreshFromDataModule(); });
}

// Teardown starts here because virtual calls made from the base's destructor no longer reach this
// class's overrides.
TFormIncome::~TFormIncome() {
  DestroyQuietly();
}

void TFormIncome::DestroyScreen() {
  // The data module outlives the screen: its notice must not reach a screen that has gone.
  Data().SetOnIncomeScreenRefresh({});
  // The level was built on both grid views, so it goes before the base tears down the rest.
  // DataSetAfterOpen tests the pointer for null for the same reason.
  lvPayments.reset();
  TFormBaseGrid::DestroyScreen();
}

// Gives null without a finder; callers then leave out the button or menu item instead of failing.
QAction* TFormIncome::Find(const std::string& name) const {
  return FFind ? FFind(name) : nullptr;
}

// ---------------------------------------------------------------- components

void TFormIncome::MakeColumns() {
  tvMaster->SetFilterMode(TGridTableView::TFilterMode::View);
  tvwidgets::TGridBand& tenant = tvMaster->AddBand("tvMasterBandTenant", "Tenant");
  tvwidgets::TGridBand& income = tvMaster->AddBand("tvMasterBandIncome", "Income");
  tvwidgets::TGridBand& details = tvMaster->AddBand("tvMasterBandDetails", "Details");
  tvwidgets::TGridBand& custom = tvMaster->AddBand("tvMasterBandCustom", "Custom");
  // One row of the column table below. An empty Caption leaves the column's own caption alone, and
  // Visible is only the starting state, which ApplyHidePayments or a later step can change.
  struct TColumnDef {
    const char* Field;
    tvwidgets::TGridBand* Band;
    const char* Caption;
    bool Visible;
    bool Customizable;
  };
  // Columns are added in this order. TenantId and Status are hidden but still needed: the running
  // balance reads the first from the rows, and the cell drawing reads the second.
  const TColumnDef columns[] = {
      {"Tenant", &tenant, "", true, true},
      {"Property", &tenant, "", true, true},
      {"Unit", &tenant, "", true, true},
      {"RentAmount", &tenant, "Rent Amount", false, true},
      {"TenantId", &tenant, "", false, false},
      {"Status", &tenant, "", false, false},
      {"PaymentCategory", &income, "Category", true, true},
      {"ForPeriod", &income, "", true, true},
      {"IncomeDate", &income, "Date Due/Paid", true, true},
      {"AmountDue", &income, "", true, true},
      {"AmountPaid", &income, "", true, true},
      {"PartialPayment", &income, "Paid to date", true, true},
      {"Arrears", &income, "Amount Left", true, true},
      {"RunningBalance", &income, "Balance Due", true, true},
      {"DateDue", &income, "", false, true},
      {"DatePaid", &income, "", false, true},
      {"Amount", &income, "Amount Due/Paid", false, true},
      {"Balance", &income, "Balance", false, false},
      {"Reference", &details, "", true, true},
      {"Notes", &details, "", true, true},
      {"IncomeId", &details, "Inv/Rcpt No", true, true},
      {"Payment", &details, "", false, true},
      {"CustomString1", &custom, "", false, true},
      {"CustomString2", &custom, "", false, true},
      {"CustomString3", &custom, "", false, true},
      {"CustomNumber1", &custom, "", false, true},
      {"CustomNumber2", &custom, "", false, true},
      {"CustomNumber3", &custom, "", false, true},
      {"CustomDate1", &custom, "", false, true},
  };
  for (const TColumnDef& def : columns) {
    // "Balance Due" and "Balance" are bound to no field.
    const std::string field = def.Field;
    const bool unbound = field == "RunningBalance" || field == "Balance";
    // The column name is built from Field even for the two unbound columns, which gives the
    // lookups by name below something to find.
    TGridColumn& column =
        tvMaster->AddColumn(QString("tvMaster") + def.Field, unbound ? std::string() : field);
    column.SetBand(def.Band);
    if (*def.Caption) column.SetCaption(def.Caption);
    column.SetVisible(def.Visible);
    column.SetVisibleForCustomization(def.Customizable);
  }
  // These two have no field, so ColumnByField could not reach them.
  tvMasterRunningBalance = tvMaster->ColumnByName("tvMasterRunningBalance");
  tvMasterBalance = tvMaster->ColumnByName("tvMasterBalance");
  tvMasterRunningBalance->SetAllowFiltering(false);
  tvMasterRunningBalance->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // "Balance Due": from the tenant's balance before the period, down each block of one tenant.
  TGridTableView::TRunningTotal balance;
  // What one row adds to the balance, in ten-thousandths of the currency unit. From a start of
  // 100.00 (1000000), a charge of 500.00 and then a payment of 200.00 give 1000000 + 5000000 -
  // 2000000 = 4000000, shown as 400.00. With payments hidden there are no payment rows to
  // subtract, so a charge adds its Arrears instead.
  balance.Amount = [this](TGridTableView& view, int row) -> int64_t {
    if (FPaymentsHidden) return view.CurrencyValue(row, "Arrears");
    return view.CurrencyValue(row, "AmountDue") - view.CurrencyValue(row, "AmountPaid");
  };
  // The data module gives the balance before DateFrom as a double. It is scaled by 10000 and
  // rounded to match the rows' integer units; truncating could lose the last digit.
  balance.Start = [this](TGridTableView& view, int row) -> int64_t {
    const int tenantId = view.Value(row, "TenantId").toInt();
    const double before = Data().TenantBalanceBefore(tenantId, FPaymentsHidden ? 1 : 0, DateFrom());
    return std::llround(before * 10000.0);
  };
  // Compares neighbouring rows, so a block is a run of adjacent rows with the same TenantId.
  balance.Restart = [](TGridTableView& view, int previous, int row) {
    return view.Value(previous, "TenantId").toInt() != view.Value(row, "TenantId").toInt();
  };
  FRunningBalance = tvMaster->AddRunningTotal(std::move(balance));
  // The column has no field behind it, so its text comes from the running total, scaled back from
  // ten-thousandths. Rows that are not data rows stay blank.
  tvMasterRunningBalance->OnGetDisplayText = [this](TGridTableView& view, int row) -> QString {
    if (!view.IsDataRow(row)) return {};
    const double amount = static_cast<double>(view.RunningTotal(FRunningBalance, row)) / 10000.0;
    return tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(amount));
  };

  // The footer, in its order (the indices of TFooter).
  auto item = [this](const char* field, tvwidgets::TGridSummaryKind kind) {
    tvwidgets::TGridFooterItem footer;
    // A null field stands for the Balance Due column, which can't be found by field.
    footer.Column = field ? tvMaster->ColumnByField(field) : tvMasterRunningBalance;
    footer.Kind = kind;
    // A starting format only: ActivateScreen replaces it with the currency's display format for
    // the Sum items.
    if (kind == tvwidgets::TGridSummaryKind::Sum) footer.Format = ",0.00";
    // The items share one text handler that tells them apart by index, so adding or moving an item
    // here means changing TFooter to match.
    footer.OnGetText = [this](TGridTableView&, int index, QString& text) { FooterGetText(index, text); };
    return tvMaster->AddFooterItem(std::move(footer));
  };
  using K = tvwidgets::TGridSummaryKind;
  item("AmountDue", K::Sum);
  item("AmountPaid", K::Sum);
  // Under CustomNumber1: due minus paid of the two sums, set after each summary.
  item("CustomNumber1", K::Sum);
  item("CustomNumber2", K::Sum);
  item("CustomNumber3", K::Sum);
  item("PartialPayment", K::Sum);
  item("Arrears", K::None);
  item("Amount", K::Sum);
  item("Reference", K::None);
  item(nullptr, K::None);
  tvMaster->FooterItem(FooterAmountLeft).OnCustomDraw =
      [](TGridTableView&, int, tvwidgets::TGridCellStyle& style) { style.TextColor = Red; };

  tvMaster->OnCustomDrawCell = [this](TGridTableView& view, int row, TGridColumn& column, bool,
                                      tvwidgets::TGridCellStyle& style) {
    tvMasterCustomDrawCell(view, row, column, style);
  };
  tvMaster->OnAfterSummary = [this](TGridTableView& view) {
    tvMasterDataControllerSummaryAfterSummary(view);
  };
  // The screen's own click and focus handlers in place of the base's (which they call).
  tvMaster->OnCellClick = [this](TGridTableView& view, int row, TGridColumn& column) {
    tvMasterCellClick(view, row, column);
    Data().SetPaymentDetailFocused(false);
  };
  // The base's handler runs first. The tenant id is then read from the data set's current record,
  // not from the view's row, and an empty or closed set leaves the former id in place.
  tvMaster->OnFocusedRecordChanged = [this](TGridTableView& view, int previous, int row) {
    tvMasterFocusedRecordChanged(view, previous, row);
    if (tvds::TDataSet* dataSet = MasterDataSet(); dataSet && dataSet->Active() && !dataSet->IsEmpty())
      Data().SetCurrentTenantId(dataSet->FieldByName("TenantId").AsInteger());
    Data().SetPaymentDetailFocused(false);
  };
}

// Sets up the read-only grid of payments and ties it to the master grid. Clicks and focus changes
// in either grid set the data module's payment focus flag, so it follows the grid the user last
// worked in.
void TFormIncome::MakePaymentsLevel() {
  // Kept by the screen while no charge is expanded.
  tvPayments = new TGridTableView("tvPayments", false, this);
  tvPayments->SetEditable(false);
  tvPayments->SetAllowSorting(false);
  tvPayments->SetAllowFiltering(false);
  tvPayments->SetAllowGrouping(false);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    tvPayments->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  const std::pair<const char*, const char*> columns[] = {
      {"TenantName", "Tenant"},
      {"PropertyName", "Property"},
      {"Unit", ""},
      {"Category", ""},
      {"ForPeriod", "For Period"},
      {"IncomeDate", "Date Paid"},
      {"PartialPayment", "Amount Paid"},
      {"Notes", ""},
      {"PaidForPeriod", "Paid For Period"},
      {"Description", ""},
      {"Reference", ""},
  };
  for (const auto& [field, caption] : columns) {
    TGridColumn& column = tvPayments->AddColumn(QString("tvPayments") + field, field);
    if (*caption) column.SetCaption(caption);
  }
  // The key the allocations hang by.
  TGridColumn& key = tvPayments->AddColumn("tvPaymentsIncomeDueId", "IncomeDueId");
  // The level matches this column against the master's IncomeId, so it has to exist, although the
  // user neither sees it nor can add it.
  key.SetVisible(false);
  key.SetVisibleForCustomization(false);
  tvPayments->SetDataSource(Data().DataSource("dscIncomePayments"));
  tvPayments->hide();

  lvPayments = std::make_unique<tvwidgets::TGridDetailLevel>("lvPayments", "Payments", *tvMaster, *tvPayments,
                                                             "IncomeId", "IncomeDueId");
  // Only charges have allocations under them, and only while the level shows.
  lvPayments->OnHasDetail = [this](TGridTableView& view, int row) {
    // DataSetAfterOpen clears this flag for large lists or when the partial payments setting is
    // off, and then no row can be expanded.
    if (!FPaymentsLevelVisible) return false;
    const QVariant payment = view.Value(row, "Payment");
    // A row without a Payment value counts as no charge here and gets no detail, although the cell
    // drawing shows it in bold as one.
    return payment.isValid() && !payment.toBool();
  };
  // The payments are opened when a row unfolds, not when the filter changes; FilterChanging has
  // closed them and set the parameters by then.
  lvPayments->OnExpanding = [this](TGridTableView&, int, bool&) { Data().OpenIncomePayments(); };
  lvPayments->OnCollapsed = [this](TGridTableView&, int) { Data().SetPaymentDetailFocused(false); };
  tvPayments->OnCellClick = [this](TGridTableView&, int, TGridColumn&) {
    Data().SetPaymentDetailFocused(true);
  };
  tvPayments->OnFocusedRecordChanged = [this](TGridTableView&, int, int) {
    Data().SetPaymentDetailFocused(true);
  };
  // Marks the double click as dealt with and sets the payment focus before the edit call, the same
  // call EditMasterRecord makes when this grid has the focus.
  tvPayments->OnCellDblClick = [this](TGridTableView&, int, TGridColumn&, bool& handled) {
    handled = true;
    Data().SetPaymentDetailFocused(true);
    Data().EditSelectedIncome();
  };
  AddGridView(*tvPayments);
}

void TFormIncome::MakeToolbarsAndMenus() {
  MenuAddIncome = new tvwidgets::TPopupMenu("MenuAddIncome", this);
  AddMenuActions(*MenuAddIncome, {"ActionIncomeAdd", "ActionAddRecurringIncome", "-", "ActionIncomeCopy"});
  MenuMoniesDue = new tvwidgets::TPopupMenu("MenuMoniesDue", this);
  AddMenuActions(*MenuMoniesDue,
                 {"ActionIncomeDueAdd", "-", "ActionAddLateFee", "ActionLateFeeForTblIncome"});
  // Marks the end of the fixed items. MenuMoniesDuePopup removes what follows it and adds the
  // custom fees there, so fixed items must be added above this point.
  SeparatorMoniesDue = &MenuMoniesDue->AddSeparator("SeparatorMoniesDue");
  MenuMoniesDue->SetOnPopup([this](tvwidgets::TPopupMenu&) { MenuMoniesDuePopup(); });
  AddMenuActions(*PopupMenuGrid,
                 {"ActionIncomeAdd", "ActionIncomeCopy", "ActionIncomeEdit", "ActionIncomeDelete", "-",
                  "ActionPayIncomeDue", "ActionIncomeDueAdd", "-", "ActionAddLateFee",
                  "ActionLateFeeForTblIncome", "-", "ActionAddRecurringIncome", "ActionViewRecurringIncome"});

  // The reports menu: the income reports before the base's items.
  std::vector<QAction*> reports;
  // An action that cannot be found is left out of the menu.
  for (const char* name :
       {"ActionIncomeExpense", "ActionIncome", "ActionInvoicesDue", "ActionTenantPaymentsAll",
        "ActionMonthlyInvoice", "ActionInvoice", "ActionReceipt"})
    if (QAction* action = Find(name)) reports.push_back(&MenuReports->AddAction(*action, name));
  reports.push_back(&MenuReports->AddSeparator("MenuSeparatorIncome"));
  QAction* anchor = MenuSeparator1;
  // The list is walked backwards, each item going before the one placed last. With A, B and the
  // separator, the separator goes before MenuSeparator1, B before the separator and A before B,
  // which leaves A, B, separator, MenuSeparator1.
  for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
    MenuReports->InsertBefore(anchor, **it);
    anchor = *it;
  }
  MenuReportDummy->SetOnClick([this](tvwidgets::TMenuItem& item) { MenuReportDummyClick(item); });

  // ---- main toolbar: the base's reports button goes before the invoice button
  auto button = [this](tvwidgets::TToolBar& bar, const char* name) -> tvwidgets::TToolBarButton* {
    QAction* action = Find(name);
    // Null when the action is missing, so a caller that goes on to use the button has to test it
    // first.
    return action ? &bar.AddButton(*action, name) : nullptr;
  };
  if (tvwidgets::TToolBarButton* add = button(*ToolBarMain, "ActionIncomeAdd"))
    add->SetDropDownMenu(MenuAddIncome, tvwidgets::TToolBarButton::TMenuKind::DropDown);
  button(*ToolBarMain, "ActionIncomeEdit");
  button(*ToolBarMain, "ActionIncomeDelete");
  ToolBarMain->AddSeparator("ToolBarMainSeparator1");
  button(*ToolBarMain, "ActionIncomeNotes");
  ToolBarMain->AddSeparator("ToolBarMainSeparator2");
  // The position of this call decides where the button lands: last among those added so far, with
  // the invoice button added after it.
  PlaceReportsButtonLast();
  button(*ToolBarMain, "ActionInvoice");

  // ---- filter toolbar
  ToolBarFilter->AddSeparator("ToolBarFilterSeparator");
  HidePayments = new QCheckBox("Hide Payments");
  HidePayments->setObjectName("HidePayments");
  ToolBarFilter->AddWidget(HidePayments);
  // Connected before the constructor sets the box from the settings, so a stored true already goes
  // through HidePaymentsClick.
  QObject::connect(HidePayments, &QCheckBox::toggled, this,
                   [this] { tvwidgets::TApplication::Instance().Guard([this] { HidePaymentsClick(); }); });

  // ---- secondary toolbar
  button(*ToolBarSecondary, "ActionPayIncomeDue");
  ButtonMoniesDue =
      &ToolBarSecondary->AddButton("ButtonMoniesDue", "Add monies due", "Add fees and monies due");
  ButtonMoniesDue->SetDropDownMenu(MenuMoniesDue, tvwidgets::TToolBarButton::TMenuKind::MenuOnly);
  ToolBarSecondary->AddSeparator("ToolBarSecondarySeparator");
  button(*ToolBarSecondary, "ActionCalculateRents");
  button(*ToolBarSecondary, "ActionBadChequeIncome");
}

// ---------------------------------------------------------------- activation

void TFormIncome::ActivateScreen() {
  // Prepares the screen for display: opens the lookup lists and the income table where needed,
  // then puts back the formats and hidden columns the screen relies on.
  TFormBaseGrid::ActivateScreen();
  // Qt's layout keeps the grid filling the screen.
  Data().QueryByName("sqlFilter_ForIncome_").Open();
  for (const char* list : {"sqlIncomeTenantList_", "sqlPropertyList_", "sqlTenantList_"})
    if (tvds::TDataSet* lookup = Data().Query(list); lookup && !lookup->Active()) lookup->Open();
  tvds::TDataSet& income = Data().TableByName("tblIncome_");
  // Only an opening made here moves to the last record; a table that is already open keeps its
  // current one.
  if (!income.Active()) {
    income.Open();
    income.Last();
  }
  tvMaster->SetDataSource(Data().DataSource("DataSourceIncome"));
  // The sums read as money, as the summary texts beside them do (the currency may have changed).
  for (int i = 0; i < tvMaster->FooterItemCount(); ++i)
    if (tvMaster->FooterItem(i).Kind == tvwidgets::TGridSummaryKind::Sum)
      tvMaster->FooterItem(i).Format = Data().CurrencyDisplayFormat();
  tvMasterRunningBalance->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Forces both columns hidden whatever state they have by now. TenantId is hidden and not
  // removed, since the running balance reads it.
  for (TGridColumn* hidden : {tvMasterBalance, tvMaster->ColumnByField("TenantId")}) {
    hidden->SetVisible(false);
    hidden->SetVisibleForCustomization(false);
  }
}

// ---------------------------------------------------------------- filtering

std::string TFormIncome::BuildFilterText() {
  std::string text = TFormBaseGrid::BuildFilterText();
  // The clause goes at the end because KeyOfFilter looks for the id clause at the start.
  // "(TenantId = 42) and (Payment = false)" still yields 42, as the first ")" closes the id
  // clause.
  if (FPaymentsHidden) text += text.empty() ? "(Payment = false)" : " and (Payment = false)";
  return text;
}

// Runs ahead of the new filter and is completed by FilterChanged. Grid mode goes on for the time
// between, until DataSetAfterOpen decides again from the new row count.
void TFormIncome::FilterChanging() {
  tvds::TDataSet* master = MasterDataSet();
  if (master) DataSetAfterClose(*master);
  // Closed before the parameters change, so the next expansion opens the query with the new
  // values.
  Data().CloseIncomePayments();
  dezivadb::TDEZIVAQuery& payments = Data().QueryByName("sqlIncomePayments_");
  const std::string text = BuildFilterText();
  // Both prefixes must stand at the start of the text, so at most one of the two ids is found.
  const std::optional<int32_t> tenant = KeyOfFilter(text, "(TenantId =");
  const std::optional<int32_t> property = KeyOfFilter(text, "(PropertyId =");
  // The flag is written each time, but the id only when there is one. With the flag at 0 the id
  // parameter keeps its earlier value.
  payments.ParamByName("useTenant")->SetAsInteger(tenant ? 1 : 0);
  if (tenant) payments.ParamByName("TenantId")->SetAsInteger(*tenant);
  payments.ParamByName("useProperty")->SetAsInteger(property ? 1 : 0);
  if (property) payments.ParamByName("PropertyId")->SetAsInteger(*property);
}

void TFormIncome::FilterChanged() {
  if (tvds::TDataSet* master = MasterDataSet()) DataSetAfterOpen(*master);
}

// Chooses between two ways of working by row count. Above LargeListRows the filter goes to the
// data set, grid mode is on, and the footer and payments level are off; at or below it the view
// does the filtering and the footer shows.
void TFormIncome::DataSetAfterOpen(tvds::TDataSet& dataSet) {
  if (!dataSet.Active()) return;
  const int n = dataSet.RecordCount();
  const bool large = n > LargeListRows;
  tvMaster->SetFilterMode(large ? TGridTableView::TFilterMode::DataSet : TGridTableView::TFilterMode::View);
  tvMaster->SetGridMode(large);
  tvMaster->SetFooterVisible(!large);
  FPaymentsLevelVisible = !large && Data().Services().Settings.GetPartialPayments();
  // Detail left open from before would stay on screen under a level that no longer offers any.
  if (!FPaymentsLevelVisible && lvPayments) lvPayments->Collapse();
}

void TFormIncome::DataSetAfterClose(tvds::TDataSet&) {
  tvMaster->SetGridMode(true);
}

// The data module's notice ends here, and the grid mode, footer and payments level are worked out
// again from the present row count.
void TFormIncome::RefreshFromDataModule() {
  FilterChanged();
}

// The lookup filter alone, without the payment clause of BuildFilterText, so the summaries in the
// footer are asked for in the same way whether payments are shown or hidden.
std::string TFormIncome::ChosenFilterExpression() {
  return HasLookupFilter() ? LookupFilterText() : std::string();
}

// ---------------------------------------------------------------- hide payments and layouts

std::string TFormIncome::LayoutNameSuffix() {
  // The two states of the box have separate layouts. The name follows FPaymentsHidden, so the
  // moment that flag changes decides which layout is stored or restored.
  return FPaymentsHidden ? "_Hidden_1" : "_1";
}

void TFormIncome::RestoreViewLayouts() {
  RestoreViewLayout(*tvMaster);
  RestoreViewLayout(*tvPayments);
}

void TFormIncome::StoreViewLayouts() {
  try {
    StoreViewLayout(*tvMaster);
    StoreViewLayout(*tvPayments);
  } catch (const std::exception&) {
    // A settings file that cannot be written keeps the old layouts; the box still works.
  }
}

// Overrides the starting state from MakeColumns, where DatePaid and Payment begin hidden: with
// payments shown, all three columns become visible.
void TFormIncome::ApplyHidePayments() {
  for (const char* field : {"AmountPaid", "DatePaid", "Payment"})
    if (TGridColumn* column = tvMaster->ColumnByField(field)) column->SetVisible(!FPaymentsHidden);
}

void TFormIncome::HidePaymentsClick() {
  const bool hidden = HidePayments->isChecked();
  // Must come before FPaymentsHidden changes, so the current layout is saved under the old name.
  // On ticking the box, "_1" is stored here and "_Hidden_1" restored below; the other order would
  // overwrite one layout with the other.
  StoreViewLayouts();
  Data().Services().Settings.SetShowPaymentsInIncome(hidden);
  FPaymentsHidden = hidden;
  ApplyHidePayments();
  RestoreViewLayouts();
  // The constructor can reach this before the income table is open, and then there is nothing to
  // filter yet.
  if (Data().TableByName("tblIncome_").Active()) ApplyFilter();
}

// ---------------------------------------------------------------- cells and footer

void TFormIncome::tvMasterCustomDrawCell(TGridTableView& view, int row, TGridColumn& column,
                                         tvwidgets::TGridCellStyle& style) {
  if (!view.IsDataRow(row)) return;
  const QVariant payment = view.Value(row, "Payment");
  const bool isPayment = payment.isValid() && payment.toBool();
  // Anything not marked as a payment is bold, including a row without a Payment value.
  if (!isPayment) style.Bold = true;
  if (column.FieldName() == "Arrears") style.TextColor = Red;
  // Applies to whichever column is being drawn, so such a payment is red across the whole row.
  if (isPayment && view.Value(row, "Status").toInt() == 1) style.TextColor = Red;
}

void TFormIncome::tvMasterDataControllerSummaryAfterSummary(TGridTableView& view) {
  // Subtracts in whole ten-thousandths and converts only the result: 12000000 due less 4500000
  // paid is 7500000, stored as 750.00. It replaces the sum the grid made for CustomNumber1, and
  // FooterGetText turns it into money text.
  const int64_t due = FooterSummaryCurrency(view, FooterAmountDue);
  const int64_t paid = FooterSummaryCurrency(view, FooterAmountPaid);
  view.SetFooterValue(FooterDueLessPaid, static_cast<double>(due - paid) / 10000.0);
}

void TFormIncome::FooterGetText(int item, QString& text) {
  // Asks the data module for one total over the chosen filter and dates. As used below, kind 0 is
  // shown as Due, 1 as Paid, and 2 both as the amount left and as the balance.
  auto summary = [this](int kind) {
    std::string value;
    // The list includes the Until day; the summary's bound does not.
    Data().IncomeSummaryText(ChosenFilterExpression(), kind, value, DateUntil() + 1, DateFrom());
    return tvwidgets::TextToQString(value);
  };
  switch (item) {
    case FooterDueLessPaid: {
      const QVariant value = tvMaster->FooterValue(FooterDueLessPaid);
      text = value.isValid() ? tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(value.toDouble()))
                             : QString();
      break;
    }
    case FooterAmountLeft:
      text = summary(2);
      break;
    case FooterAmount:
      text = "Paid " + summary(1);
      break;
    case FooterReference:
      text = "Due " + summary(0);
      break;
    case FooterBalanceDue:
      text = "Balance " + summary(2);
      break;
    default:
      // The remaining items keep the text the grid passed in.
      break;
  }
}

// ---------------------------------------------------------------- editing, reports, fees

void TFormIncome::EditMasterRecord() {
  // Both conditions are needed: the payments query must be open and its grid focused. Otherwise
  // the edit goes to the current record of the master list.
  const bool paymentsOpen = Data().QueryByName("sqlIncomePayments_").Active();
  if (paymentsOpen && GridMain->FocusedView() == tvPayments)
    Data().EditSelectedIncome();
  else
    Data().EditCurrentIncome();
}

// Returns 0 when there is no record to read, and callers pass that on, so SelectionFilter then
// gives "IncomeId=0".
int32_t TFormIncome::FocusedIncomeId() const {
  tvds::TDataSet* master = MasterDataSet();
  if (!master || !master->Active() || master->IsEmpty()) return 0;
  return master->FieldByName("IncomeId").AsInteger();
}

std::string TFormIncome::SelectionFilter() {
  return "IncomeId=" + std::to_string(FocusedIncomeId());
}

void TFormIncome::MenuReportDummyClick(tvwidgets::TMenuItem& item) {
  if (!FReports) return;
  // The menu item's text serves as the report's name, so renaming the item changes which report is
  // asked for.
  const std::string name = tvwidgets::QStringToText(item.text());
  const int32_t id = FocusedIncomeId();
  FReports->RunReport(name, name, "IncomeId=" + std::to_string(id), tvdata::ReportPreview, 0, id, "");
}

void TFormIncome::MenuMoniesDuePopup() {
  // The menu is filled again at each popup for the current record's property. Without removing the
  // former entries first, they would pile up.
  MenuMoniesDue->RemoveAfter(SeparatorMoniesDue);
  // Stays 0 when the list is closed or empty.
  int32_t propertyId = 0;
  if (tvds::TDataSet* master = MasterDataSet(); master && master->Active() && !master->IsEmpty())
    propertyId = master->FieldByName("PropertyId").AsInteger();
  std::vector<tvdata::TDataModuleData::TFeeMenuItem> fees;
  Data().FillCustomFeesMenu(fees, -1, propertyId);
  int k = 0;
  for (const tvdata::TDataModuleData::TFeeMenuItem& fee : fees) {
    // The counter is raised before use, so the names run from MenuCustomFee1 upwards.
    tvwidgets::TMenuItem& entry =
        MenuMoniesDue->AddItem(QString("MenuCustomFee%1").arg(++k), tvwidgets::TextToQString(fee.Caption));
    // The fee is captured by value because the vector is local: the click comes after this method
    // has returned, when a reference would dangle.
    entry.SetOnClick([this, fee](tvwidgets::TMenuItem&) { Data().CustomFeeClick(fee); });
  }
}

// ---------------------------------------------------------------- the program's screen

TFormBaseEmbedded* MakeIncomeScreen() {
  TFormMain* window = FormMain();
  // Without a main window there is no data module to hand over, so no screen is made and the
  // caller must expect null.
  if (!window) return nullptr;
  // Holds a bare pointer to the window, and the screen keeps this finder, so the window has to
  // outlive any use of it.
  auto find = [window](const std::string& name) { return window->Actions().Find(name); };
  return new TFormIncome({window->Data(), window->LinkedReports(), find});
}

}  // namespace tvui
