/*
 * Shows bank movements in a grid with a running balance column and four footer figures, and lets
 * the user pick an account and a date range. The constructor builds columns and toolbars, binds
 * the data, publishes the screen's dates through the shell's dialog slots and only then runs the
 * base's creation step. Choosing an account or changing a date ends in ApplyFilter, which has the
 * data module re-open the register, widens the balance footers and moves the focus to the last
 * row. Amounts are summed as integers in ten-thousandths and turned back into money text only for
 * display.
 */
#include "ui/screens/bank_accounts_screen.h"

#include <QFontMetrics>
#include <QPointer>
#include <cmath>

#include "data/data_module.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_shell_services.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridTableView;

namespace {

const QColor Red(255, 0, 0);

// Scales money to the integer unit the running total uses: 12.34 becomes 123400. Rounding rather
// than truncating matters, because a double may hold a value a hair below the decimal it stands
// for.
int64_t InTenThousandths(double amount) {
  return std::llround(amount * 10000.0);
}

// A balance of the footer: the program's currency, a negative one in parentheses.
QString FooterMoney(double amount) {
  // The amount is formatted without its sign so that the parentheses alone mark a negative: -5
  // gives the text of 5 inside "(" and ")".
  const QString text = tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(std::fabs(amount)));
  return amount < 0 ? "(" + text + ")" : text;
}

}  // namespace

// The base is constructed first and takes a copy of the services, so the parameter is still whole
// when FServices moves from it. Both hold their own FindAction.
TFormAccount::TFormAccount(TGridScreenServices services, TDialogSlots& dialogSlots, QWidget* parent)
    : TFormBaseGrid(services, "TFormAccount", "FormAccount", "Bank Accounts", parent),
      FServices(std::move(services)),
      FSlots(dialogSlots) {
  MakeColumns();
  MakeToolbars();
  DBLookupFilter->SetLookup(Data().Query("sqlFilterBankAccounts"), "DisplayName", "DisplayName");
  tvMaster->SetDataSource(Data().DataSource("DataSourceAccounts"));
  // The slot belongs to the shell and can be called when the screen no longer exists. The guarded
  // pointer turns such a call into "no period" instead of a read through a dangling pointer.
  QPointer<TFormAccount> self(this);
  FSlots.BankAccountsPeriod = [self]() -> std::optional<tvdata::TDatePeriod> {
    if (!self) return std::nullopt;
    return tvdata::TDatePeriod{self->DateFrom(), self->DateUntil()};
  };
  // Must stay last: the creation step restores the saved layouts, which needs the columns and
  // toolbars to be in place.
  FormCreate();
}

TFormAccount::~TFormAccount() {
  // Has to run in this destructor: once its body ends, virtual calls resolve to the base's
  // versions and DestroyScreen below can no longer be reached.
  DestroyQuietly();
}

void TFormAccount::DestroyScreen() {
  // Without the screen the register has no period: the data module then leaves it closed.
  FSlots.BankAccountsPeriod = {};
  TFormBaseGrid::DestroyScreen();
}

QAction* TFormAccount::Find(const std::string& name) const {
  return FServices.FindAction ? FServices.FindAction(name) : nullptr;
}

// ---------------------------------------------------------------- components

void TFormAccount::MakeColumns() {
  struct TColumnDef {
    const char* Field;  // empty: the unbound balance
    const char* Caption;
    int Width;  // 0: as the grid sizes it
  };
  const TColumnDef columns[] = {
      {"PiDate", "Date", 0},
      {"AccountName", "Account", 0},
      {"Source", "Source", 0},
      {"Payee", "Payee", 100},
      {"Payment", "Payment", 0},
      {"Deposit", "Deposit", 0},
      {"Property", "Property", 100},
      {"Category", "Category", 100},
      {"Reference", "Reference", 100},
      {"", "Balance", 0},
      {"Description", "Description", 0},
      {"Highlight", "Highlight", 0},
  };
  for (const TColumnDef& def : columns) {
    const std::string field = def.Field;
    // A bound column is named after its field, such as "tvMasterPiDate". The one entry with an
    // empty field gets the fixed name that is looked up again below.
    TGridColumn& column = tvMaster->AddColumn(
        field.empty() ? QString("tvMasterColumnBalance") : QString("tvMaster") + def.Field, field);
    column.SetCaption(def.Caption);
    if (def.Width > 0) column.SetWidth(def.Width);
  }
  // The column is kept only as a carrier: tvMasterCustomDrawCell reads its value for each row, so
  // it must exist in the view although the user can neither see it nor bring it up.
  TGridColumn& highlight = *tvMaster->ColumnByField("Highlight");
  highlight.SetVisible(false);
  highlight.SetVisibleForCustomization(false);
  tvMasterColumnBalance = tvMaster->ColumnByName("tvMasterColumnBalance");
  tvMasterColumnBalance->SetAllowFiltering(false);
  tvMasterColumnBalance->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // From the opening balance down the view's rows; the grid starts a new run after a group row.
  TGridTableView::TRunningTotal balance;
  // One row's contribution in ten-thousandths: a deposit of 100.00 with no payment adds 1000000, a
  // payment of 30.00 adds -300000.
  balance.Amount = [](TGridTableView& view, int row) -> int64_t {
    return view.CurrencyValue(row, "Deposit") - view.CurrencyValue(row, "Payment");
  };
  // The opening balance is asked for when a run starts, not captured here, because re-opening the
  // register for another account or period changes it.
  balance.Start = [this](TGridTableView&, int) { return InTenThousandths(Data().BankOpeningBalance()); };
  FBalanceTotal = tvMaster->AddRunningTotal(std::move(balance));
  tvMasterColumnBalance->OnGetDisplayText = [this](TGridTableView& view, int row) {
    return tvMasterColumnBalanceGetDisplayText(view, row);
  };

  const std::string money = Data().CurrencyDisplayFormat();
  // Each item's text passes through the summary handler, which gets the item's index. The four
  // calls below must therefore keep the order of TFooter: Payment 0, Deposit 1, Opening 2, Closing
  // 3.
  auto footer = [this](TGridColumn* column, tvwidgets::TGridSummaryKind kind, const std::string& format) {
    tvwidgets::TGridFooterItem item;
    item.Column = column;
    item.Kind = kind;
    item.Format = format;
    item.OnGetText = [this](TGridTableView&, int index, QString& text) {
      tvMasterDataControllerSummaryFooterSummaryItemsSummary(index, text);
    };
    tvMaster->AddFooterItem(std::move(item));
  };
  footer(tvMaster->ColumnByField("Payment"), tvwidgets::TGridSummaryKind::Sum, money);
  footer(tvMaster->ColumnByField("Deposit"), tvwidgets::TGridSummaryKind::Sum, money);
  footer(tvMaster->ColumnByField("Payee"), tvwidgets::TGridSummaryKind::None, "");
  footer(tvMasterColumnBalance, tvwidgets::TGridSummaryKind::None, "");
  tvMaster->SetFooterVisible(true);

  tvMaster->OnCustomDrawCell = [this](TGridTableView& view, int row, TGridColumn&, bool,
                                      tvwidgets::TGridCellStyle& style) {
    tvMasterCustomDrawCell(view, row, style);
  };
}

void TFormAccount::MakeToolbars() {
  // An action that can't be found simply leaves its button out, so the screen can also be made
  // without a main window behind it.
  auto button = [this](const char* name) {
    if (QAction* action = Find(name)) ToolBarMain->AddButton(*action, name);
  };
  button("ActionBankAccountItemAdd");
  button("ActionBankAccountItemEdit");
  button("ActionBankAccountItemDelete");
  ToolBarMain->AddSeparator("ToolBarMainSeparator1");
  button("ActionExpenseAdd24");
  button("ActionIncomeAdd");
  button("ActionBadChequeBankAccount");
  ToolBarMain->AddSeparator("ToolBarMainSeparator2");
  button("ActionBankAccountOptions");
  ToolBarMain->AddSeparator("ToolBarMainSeparator3");
  // The base created the reports button before these buttons existed, so it is moved behind them
  // once they have been added.
  PlaceReportsButtonLast();
  AdvDockPanel->MoveToolBar(*ToolBarFilter, 1, 0);
  AdvDockPanel->MoveToolBar(*ToolbarDateFilter, 2, 0);
}

// ---------------------------------------------------------------- activation and filtering

void TFormAccount::ActivateScreen() {
  dezivadb::TDEZIVAQuery& chooser = Data().QueryByName("sqlFilterBankAccounts");
  // The stored account is looked up only when the list is opened here. On a later activation the
  // list is still open and keeps the row it stands on.
  if (!chooser.Active()) {
    chooser.Open();
    const std::string wanted = tvdata::AppIniFile().ReadString(Section(), "FilterBankAccount", "");
    if (!wanted.empty()) {
      try {
        const int32_t account = static_cast<int32_t>(std::stol(wanted));
        if (!chooser.Locate("BankAccountId", tvds::TVariant(account), 0)) chooser.First();
      } catch (const std::exception&) {
        chooser.First();  // not a number: no account to pre-select
      }
    }
  }
  dezivadb::TDEZIVAQuery& accounts = Data().QueryByName("sqlAccounts_");
  // Must be read before the base's activation, which may call ApplyFilter and so open the register
  // and move its row. A register standing beyond its first row keeps its place.
  const bool position = !accounts.Active() || accounts.RecNo() <= 1;
  TFormBaseGrid::ActivateScreen();
  tvMaster->SetDataSource(Data().DataSource("DataSourceAccounts"));
  if (position) {
    Data().OpenAccountRegister(false);
    FitBalanceFooters();
    FocusLastRow();
  }
}

// Replaces the base's version entirely: no filter text is built or set on the dataset, so the
// base's steps around a filter change don't run either.
void TFormAccount::ApplyFilter() {
  // The account and the dates are the register's parameters.
  Data().OpenAccountRegister(true);
  FitBalanceFooters();
  FocusLastRow();
}

void TFormAccount::FocusLastRow() {
  // An empty register has no row to focus and is left alone.
  if (tvMaster->RowCount() > 0) tvMaster->SetFocusedRow(tvMaster->RowCount() - 1);
}

void TFormAccount::RestoreLayouts() {
  TFormBaseGrid::RestoreLayouts();
  // Done after the base's restore, since the restored toolbar state could show the toolbar again.
  ToolBarSecondary->setVisible(false);
}

void TFormAccount::EditMasterRecord() {
  TFormBaseGrid::EditMasterRecord();
  Data().ActionBankAccountItemEditExecute();
}

// ---------------------------------------------------------------- cells and footer

QString TFormAccount::tvMasterColumnBalanceGetDisplayText(TGridTableView& view, int row) {
  // Group rows have no balance of their own and stay blank.
  if (!view.IsDataRow(row)) return {};
  // Back from ten-thousandths: a running total of 700000 is shown as 70.
  const double amount = static_cast<double>(view.RunningTotal(FBalanceTotal, row)) / 10000.0;
  return tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(amount));
}

void TFormAccount::tvMasterCustomDrawCell(TGridTableView& view, int row, tvwidgets::TGridCellStyle& style) {
  if (!view.IsDataRow(row)) return;
  const QVariant highlight = view.Value(row, "Highlight");
  // A null or missing flag counts as not set; any number other than zero colours the row's text.
  if (highlight.isValid() && !highlight.isNull() && highlight.toInt() != 0) style.TextColor = Red;
}

void TFormAccount::tvMasterDataControllerSummaryFooterSummaryItemsSummary(int item, QString& text) {
  // For the two sums the text is left untouched, so they keep what the grid has formatted.
  if (item == FooterOpening)
    text = "Opening " + FooterMoney(Data().BankOpeningBalance());
  else if (item == FooterClosing)
    text = FooterMoney(Data().BankClosingBalance());
}

void TFormAccount::FitBalanceFooters() {
  // The columns' widths are the least they take: a balance footer is never cut off.
  const QFontMetrics metrics(tvMaster->font());
  const std::pair<TGridColumn*, int> items[] = {{tvMaster->ColumnByField("Payee"), FooterOpening},
                                                {tvMasterColumnBalance, FooterClosing}};
  for (const auto& [column, item] : items) {
    QString text;
    tvMasterDataControllerSummaryFooterSummaryItemsSummary(item, text);
    // Columns are only ever widened. A text of 90 pixels needs 106 with the margin: a column of 80
    // grows to 106, one of 150 stays as it is. A shorter balance later doesn't shrink the column.
    const int needed = metrics.horizontalAdvance(text) + 16;
    if (column && column->Width() < needed) column->SetWidth(needed);
  }
}

// ---------------------------------------------------------------- the program's screen

TFormBaseEmbedded* MakeBankAccountsScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                          TFormMain& window, TDialogSlots& dialogSlots) {
  // The action lookup may outlast the window, so it holds a guarded pointer and finds nothing once
  // the window is gone. The screen is returned without a parent; the caller has to place it or
  // delete it.
  QPointer<TFormMain> main(&window);
  return new TFormAccount(
      {data, reports,
       [main](const std::string& name) -> QAction* { return main ? main->Actions().Find(name) : nullptr; }},
      dialogSlots);
}

}  // namespace tvui
