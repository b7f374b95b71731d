// The bank accounts screen in the main window over a copy of the sample database (the clock at
// 2015-02-20), its expenses and payments booked to two accounts: the register of one account or
// of all with its running balance against balances summed by SQL, the edges of the period, the
// view's order and groups, the red adjustments, the activation's focus and pre-selection, and
// the period the screen gives the data module.

#include "ui/screens/bank_accounts_screen.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QRegularExpression>
#include <QTableView>
#include <cmath>

#include "data/currency_settings.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/services/bank_register.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvui::TFormAccount;
using tvwidgets::TGridTableView;

// The SQL in the constructor and in AddPayment spells this number out as 7, so a change here must
// be made there too.
constexpr int32_t Second = 7;  // the account the test adds

// The constructor prepares settings and rows only; the window comes with Show(). A test can
// therefore add rows, settings or Reports first and have the screen open on them.
class BankAccountsScreenTest : public tvtest::TScreenTest {
 protected:
  BankAccountsScreenTest() {
    // Stored settings are cleared before the period is written below; the other way round the
    // period would be lost.
    tvtest::ClearScreenSettings("FormAccount", "TFormAccount");
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // The sample's payments lie in 2011 and 2012: a period with rows before and in it.
    ini.WriteString("FormAccount", "DateFrom", "2012-1-1");
    // The period must be stored before Show() builds the screen. It reads as 1 January 2012 up to
    // 1 January 2016, which the test of the period checks.
    ini.WriteString("FormAccount", "DateUntil", "2016-1-1");
    OpenModule();
    // The default account is added only where the sample lacks it, so code 0 is not listed twice.
    if (Module->QueryInteger("select count(*) from TypeCodeDescription where Type = 'BANKA' and Code = 0") ==
        0)
      ExecSql(
          "insert into TypeCodeDescription (Type, Code, Description) values ('BANKA', 0, 'Default Account')");
    ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('BANKA', 7, 'Savings')");
    ExecSql("update Property set BankAccountId = 0 where PropertyId in (1, 3)");
    ExecSql("update Property set BankAccountId = 7 where PropertyId = 9");
    ExecSql("update Tenant set BankAccountId = -2");
    // Properties and tenants have their accounts set before this call, so that the accounts it
    // fills in follow from them.
    Module->BankRegister().FillMissingBankAccounts();
    // Each account gets an item inside the period, 250 paid in to one and 80 paid out of the
    // other, so both registers have movement there. Tests of the order within a day reuse the date
    // of the second item.
    AddItem(0, "2012-03-01", 250, 0);
    AddItem(Second, "2013-05-05", 0, 80);
  }
  // The window was given the raw pointer of Reports, so it goes first. The screen maker is cleared
  // because its lambda captures this fixture, which ends with the test.
  void TearDown() override {
    Window.reset();
    Reports.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Accounts, {});
    tvtest::TScreenTest::TearDown();
  }

  // The side of the item that is not used is stored as 0, not as null. The date goes into the SQL
  // as written, year first.
  void AddItem(int32_t account, const char* date, double deposit, double payment) {
    ExecSql(
        "insert into BankItems (BankAccountId, Payee, Deposit, Payment, ItemDate, IsDeleted, Description) "
        "values (" +
        std::to_string(account) + ", 'Bank', " + std::to_string(deposit) + ", " + std::to_string(payment) +
        ", '" + date + "', false, 'item')");
  }

  // Payment 9900 of the first tenant of property 9, to the second account on the day of its bank item.
  void AddPayment(double amount, int status) {
    // The lowest id makes the choice of tenant repeatable.
    const int32_t tenant = Module->QueryInteger("select min(TenantId) from Tenant where PropertyId = 9");
    // The fixed id lets a test read the row back by key after the screen has changed it; one call
    // for each test is what it allows for. Status 0 is used for an ordinary payment and 4 for an
    // adjustment.
    ExecSql(
        "insert into Income (IncomeId, TenantId, PropertyId, Payment, IsDeleted, IncomeDate, AmountPaid, "
        "Status, "
        "ForPeriod, BankAccountId, Category, CategoryId) values (9900, " +
        std::to_string(tenant) + ", 9, true, false, '2013-05-05', " + std::to_string(amount) + ", " +
        std::to_string(status) + ", '2013-05-05', 7, 'Rent', 0)");
  }

  // The maker is registered before the page is shown, because showing the page is what asks for
  // its screen. It reads Reports when it runs, so a test that wants reports must set them before
  // calling Show(); otherwise the screen gets a null pointer.
  TFormAccount& Show() {
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    tvui::SetScreenMaker(tvui::TScreenId::Accounts, [this] {
      return tvui::MakeBankAccountsScreen(*Module, Reports.get(), *Window, Shell.Slots());
    });
    tvtest::ShowAtPictureSize(*Window);
    Window->ShowPage(Window->Sheet("TabSheetAccounts"), true);
    // Lets the events queued by the page change run before a test looks at focus or rows.
    QApplication::processEvents();
    return Screen();
  }
  // Looks the screen up at each call instead of keeping a pointer that could outlive the window.
  // The cast gives null both for an empty sheet and for a screen of another type, and either
  // throws. Valid only after Show().
  TFormAccount& Screen() {
    auto* screen = dynamic_cast<TFormAccount*>(Window->Sheet("TabSheetAccounts").Screen());
    if (!screen) throw tvtest::EMissingWidget("TFormAccount");
    return *screen;
  }
  TGridTableView& Grid() { return *Screen().tvMaster; }
  dezivadb::TDEZIVAQuery& Register() { return Module->QueryByName("sqlAccounts_"); }

  // Chooses an account (-1: all) in the filter box as its close-up does.
  void Choose(int32_t account) {
    // The chooser is moved to the account's record first, then the box gets that record's name,
    // and last the close-up handler runs, which applies the choice. A failed assertion here leaves
    // only this helper, not the calling test.
    dezivadb::TDEZIVAQuery& chooser = Module->QueryByName("sqlFilterBankAccounts");
    ASSERT_TRUE(chooser.Locate("BankAccountId", tvds::TVariant(account), 0));
    Screen().DBLookupFilter->SetText(chooser.FieldByName("DisplayName").AsString());
    Screen().DBLookupFilterCloseUp();
  }

  // The account's balance before `date` summed by SQL over the three sources.
  double BalanceBefore(int32_t account, tvdata::TDateTime date) {
    // The balance is worked out apart from the register's own code, so an error there cannot
    // repeat itself here. The date itself is excluded: given From this is the opening balance,
    // given Until the closing one.
    const std::string before = tvdata::TDataModuleData::SqlDateText(true, date);
    // -1 means all accounts and becomes ">= 0", which leaves out rows with a negative account
    // number; 7 becomes "= 7".
    const std::string of = account == -1 ? " >= 0" : " = " + std::to_string(account);
    // Payments count up, expenses count down, and bank items add deposit less payment. A sum over
    // no rows is null in SQL, so coalesce turns it into 0. Payments and expenses of a deleted
    // property are left out through the join; bank items belong to no property.
    return Module->QueryFloat(
               "select coalesce(sum(AmountPaid), 0) from Income inner join Property on Income.PropertyId = "
               "Property.PropertyId where Payment = true and not Income.IsDeleted and not Property.IsDeleted "
               "and Income.BankAccountId" +
               of + " and IncomeDate < " + before) -
           Module->QueryFloat(
               "select coalesce(sum(ExpenseAmount), 0) from Expense inner join Property on "
               "Expense.PropertyId = "
               "Property.PropertyId where not Expense.IsDeleted and not Property.IsDeleted and "
               "Expense.BankAccountId" +
               of + " and ExpenseDate < " + before) +
           Module->QueryFloat(
               "select coalesce(sum(coalesce(Deposit, 0) - coalesce(Payment, 0)), 0) from BankItems "
               "where not IsDeleted and BankAccountId" +
               of + " and ItemDate < " + before);
  }
  static QString Money(double amount) {
    return tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(amount));
  }
  // The footers put a negative amount in parentheses without its sign: -5 is the money text of 5
  // between "(" and ")". The balance column is compared with the plain Money text instead.
  static QString FooterMoney(double amount) {
    return amount < 0 ? "(" + Money(-amount) + ")" : Money(amount);
  }
  QString BalanceText(int row) { return Grid().DisplayText(row, *Screen().tvMasterColumnBalance); }
  // Gives the first matching row in the grid's current order, or -1. Group rows are skipped
  // because they hold no record. A row number is good only until the grid is sorted, grouped or
  // reloaded.
  int RowWhere(const char* field, const QVariant& value) {
    for (int row = 0; row < Grid().RowCount(); ++row)
      if (Grid().IsDataRow(row) && Grid().Value(row, field) == value) return row;
    return -1;
  }

  // Declared ahead of Reports, which is built with a reference to it, so that it is destroyed
  // later.
  tvreport::TQtReportPlatform ReportPlatform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

TEST_F(BankAccountsScreenTest, EachAccountRunsFromItsOpeningToItsClosingBalance) {
  Show();
  const tvdata::TDateTime from = Screen().DateFrom();
  const tvdata::TDateTime until = Screen().DateUntil();
  // All accounts together come first, then each one alone, so a choice must replace the previous
  // filter and not add to it.
  for (int32_t account : {-1, 0, Second}) {
    SCOPED_TRACE(account);
    Choose(account);
    const double opening = BalanceBefore(account, from);
    const double closing = BalanceBefore(account, until);
    EXPECT_DOUBLE_EQ(Module->BankOpeningBalance(), opening);
    EXPECT_DOUBLE_EQ(Module->BankClosingBalance(), closing);
    // With a single row the loop below would hardly test a running sum.
    ASSERT_GT(Grid().RowCount(), 1);
    // The register in its own order: each row's balance is the opening plus the rows so far.
    double running = opening;
    int row = 0;
    // The loop steps through the query while BalanceText reads the grid by row number. The two
    // agree only while the grid is neither sorted nor grouped.
    for (Register().First(); !Register().Eof(); Register().Next(), ++row) {
      // A null side of a row is skipped and leaves the sum as it is.
      if (!Register().FieldByName("Deposit").IsNull()) running += Register().FieldByName("Deposit").AsFloat();
      if (!Register().FieldByName("Payment").IsNull()) running -= Register().FieldByName("Payment").AsFloat();
      // Compared as money text, so tiny floating-point differences in the running sum do not
      // matter.
      ASSERT_EQ(BalanceText(row), Money(running)) << "row " << row;
    }
    EXPECT_NEAR(running, closing, 0.005);
    EXPECT_EQ(Grid().FooterText(TFormAccount::FooterClosing), FooterMoney(closing));
    EXPECT_EQ(Grid().FooterText(TFormAccount::FooterOpening), "Opening " + FooterMoney(opening));
    // The newest row has the focus after each choice.
    EXPECT_EQ(Grid().FocusedRow(), Grid().RowCount() - 1);
  }
  tvtest::SaveScreenshot(*Window, "BankAccountsScreen");
}

// The period is half open: an item dated 2012-01-01 is in it, one dated 2016-01-01 is not. The
// amounts 11 and 22 serve to find the two rows again.
TEST_F(BankAccountsScreenTest, TheFromDateIsInThePeriodAndTheUntilDateIsNot) {
  AddItem(Second, "2012-01-01", 11, 0);  // on From
  AddItem(Second, "2016-01-01", 22, 0);  // on Until
  Show();
  Choose(Second);
  EXPECT_GE(RowWhere("Deposit", 11.0), 0);
  EXPECT_EQ(RowWhere("Deposit", 22.0), -1);
  EXPECT_DOUBLE_EQ(Module->BankOpeningBalance(), BalanceBefore(Second, Screen().DateFrom()));
  // Closing less opening is the movement inside the period, so it must contain the 11 and not the
  // 22.
  EXPECT_DOUBLE_EQ(Module->BankClosingBalance() - Module->BankOpeningBalance(),
                   BalanceBefore(Second, Screen().DateUntil()) - BalanceBefore(Second, Screen().DateFrom()));
  // The item on Until counts from the next period on only.
  EXPECT_DOUBLE_EQ(
      BalanceBefore(Second, Screen().DateUntil() + 1) - BalanceBefore(Second, Screen().DateUntil()), 22.0);
}

// The balance belongs to the rows as the grid shows them, not to the order of the query, so
// sorting or grouping must compute it anew.
TEST_F(BankAccountsScreenTest, TheBalanceFollowsTheViewsOrderAndRestartsAtEachGroup) {
  Show();
  Choose(-1);
  const double opening = Module->BankOpeningBalance();
  // An empty cell converts to 0, so a row with only a deposit or only a payment needs no case of
  // its own.
  auto amount = [this](int row) {
    return Grid().Value(row, "Deposit").toDouble() - Grid().Value(row, "Payment").toDouble();
  };
  Grid().SortBy({{Grid().ColumnByField("Payee"), true}});
  double running = opening;
  for (int row = 0; row < Grid().RowCount(); ++row) {
    running += amount(row);
    ASSERT_EQ(BalanceText(row), Money(running)) << "sorted, row " << row;
  }
  Grid().GroupBy(*Grid().ColumnByField("AccountName"));
  int groups = 0;
  for (int row = 0; row < Grid().RowCount(); ++row) {
    if (!Grid().IsDataRow(row)) {
      ++groups;
      // Each group starts from the opening balance of all accounts, not from 0 and not from that
      // of its own account. The group row itself shows no balance.
      running = opening;
      EXPECT_TRUE(BalanceText(row).isEmpty());
      continue;
    }
    running += amount(row);
    ASSERT_EQ(BalanceText(row), Money(running)) << "grouped, row " << row;
  }
  // One group for the default account and one for the savings account.
  EXPECT_EQ(groups, 2);
}

// Each change starts the wait again, so two quick changes lead to one reopening with the later
// date. Time is moved by hand: after 499 ms the old balance still stands, and 1 ms more brings the
// new one.
TEST_F(BankAccountsScreenTest, AChangedDateReopensTheRegisterHalfASecondAfterTheLastChange) {
  Show();
  Choose(0);
  const double before = Module->BankOpeningBalance();
  Screen().dtpFrom->SetValue(tvds::EncodeDate(2012, 6, 1));
  Screen().dtpFrom->SetValue(tvds::EncodeDate(2013, 1, 1));
  Scheduler.Advance(499);
  EXPECT_DOUBLE_EQ(Module->BankOpeningBalance(), before);
  Scheduler.Advance(1);
  EXPECT_DOUBLE_EQ(Module->BankOpeningBalance(), BalanceBefore(0, tvds::EncodeDate(2013, 1, 1)));
  // The 250 of 1 March 2012 lies between the two start dates. Without a real difference in the
  // openings, the check at 499 ms would prove nothing.
  EXPECT_NE(Module->BankOpeningBalance(), before);
}

TEST_F(BankAccountsScreenTest, AnAdjustmentIsRedAndLastOfItsDay) {
  // Booked before Show(), so the register already holds it when it first opens.
  AddPayment(5, 4);  // an adjustment
  Show();
  Choose(Second);
  const int adjustment = RowWhere("Highlight", 1);
  const int item = RowWhere("Payment", 80.0);  // the bank item of the same day
  ASSERT_GE(adjustment, 0);
  ASSERT_GE(item, 0);
  EXPECT_EQ(Grid().Value(adjustment, "Payee").toString().trimmed(), "Adjustment");
  // Both rows carry the date 2013-05-05, so their order comes from the rule for adjustments and
  // not from the date.
  EXPECT_GT(adjustment, item);
  // A cell without a brush of its own gives an invalid colour, which also counts as not red.
  auto color = [this](int row, const char* field) {
    const QVariant brush =
        Grid().Model().index(row, Grid().ColumnByField(field)->Index()).data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
  };
  // Several columns are checked, since the colour is meant for the row and not for one cell.
  for (const char* field : {"PiDate", "Payee", "Deposit"}) {
    EXPECT_EQ(color(adjustment, field), QColor(255, 0, 0)) << field;
    EXPECT_NE(color(item, field), QColor(255, 0, 0)) << field;
  }
}

TEST_F(BankAccountsScreenTest, ActivationFocusesTheNewestRowOnceAndPreselectsTheStoredAccount) {
  // Stored before Show(), because the screen reads it when it is activated.
  tvdata::AppIniFile().WriteString("FormAccount", "FilterBankAccount", std::to_string(Second));
  Show();
  EXPECT_EQ(Screen().DBLookupFilter->Text(), "Savings");
  EXPECT_EQ(Module->QueryByName("sqlFilterBankAccounts").FieldByName("BankAccountId").AsInteger(), Second);
  // With at least three rows, row 1 is neither the first nor the newest, so finding the focus
  // there after the return shows that it was kept and not set afresh.
  ASSERT_GT(Grid().RowCount(), 2);
  EXPECT_EQ(Grid().FocusedRow(), Grid().RowCount() - 1);
  // A focused row that is not the first survives leaving and coming back.
  Grid().SetFocusedRow(1);
  Window->ShowPage(Window->Sheet("TabSheetIncome"), true);
  Window->ShowPage(Window->Sheet("TabSheetAccounts"), true);
  QApplication::processEvents();
  EXPECT_EQ(Grid().FocusedRow(), 1);
  // The stored key is read, never written.
  Screen().SaveLayouts();
  EXPECT_EQ(tvdata::AppIniFile().ReadString("FormAccount", "FilterBankAccount", ""), std::to_string(Second));
}

// The shell has a period only while the screen exists: none before Show(), the stored dates while
// it is up, none again once the window is gone.
TEST_F(BankAccountsScreenTest, ThePeriodIsTheScreensWhileItLives) {
  EXPECT_FALSE(Shell.BankAccountsPeriod());
  Show();
  const std::optional<tvdata::TDatePeriod> period = Shell.BankAccountsPeriod();
  ASSERT_TRUE(period);
  EXPECT_EQ(period->Start, tvds::EncodeDate(2012, 1, 1));
  EXPECT_EQ(period->End, tvds::EncodeDate(2016, 1, 1));
  // Destroying the window takes its screen with it, which must withdraw the period from the shell.
  Window.reset();
  EXPECT_FALSE(Shell.BankAccountsPeriod());
  // Without the screen the register stays closed.
  Module->OpenAccountRegister(true);
  EXPECT_FALSE(Register().Active());
}

// "Cancel check" on a payment of the register: the payment stays, marked cancelled, and its
// reversal follows every other item of its day in red.
TEST_F(BankAccountsScreenTest, CancelCheckMarksThePaymentAndAddsARedAdjustmentLastOfItsDay) {
  // The day will hold this 65, the 80 paid out by the fixture's item, the 3 added next and, after
  // the cancellation, a reversal of -65.
  AddPayment(65, 0);
  AddItem(Second, "2013-05-05", 3, 0);  // a second item of that day, its payee after "Deposit"
  // By name alone "Adjustment" would come first and "Yardley" last, so a reversal found below this
  // row cannot owe its place to its payee.
  ExecSql("update BankItems set Payee = 'Yardley' where Deposit = 3");
  Show();
  Choose(Second);
  const int payment = RowWhere("Deposit", 65.0);
  ASSERT_GE(payment, 0);
  Grid().SetFocusedRow(payment);
  QApplication::processEvents();
  // The action works on the focused row, and its enabled state is worked out by this update; it
  // must follow the change of focus.
  Window->Actions().UpdateAll();
  QAction& cancel = *Window->Actions().Find("ActionBadChequeBankAccount");
  ASSERT_TRUE(cancel.isEnabled());
  EXPECT_EQ(cancel.text(), "Cancel check");
  // Triggering the action opens the dialog and waits in it, so the click on OK is registered
  // first.
  tvtest::Dialogs().Expect("rvCancelPayment", [](QWidget& dialog) { tvtest::Click(dialog, "ButtonOK"); });
  cancel.trigger();
  // Nothing pending means the dialog really was shown and answered.
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);

  EXPECT_EQ(Module->QueryInteger("select Status from Income where IncomeId = 9900"), 1);
  // The cancellation changes the register's rows, so both are searched again instead of reusing
  // `payment`.
  const int cancelled = RowWhere("Deposit", 65.0);
  const int adjustment = RowWhere("Deposit", -65.0);
  ASSERT_GE(cancelled, 0);
  ASSERT_GE(adjustment, 0);
  EXPECT_EQ(Grid().Value(cancelled, "Payee").toString().trimmed(), "Deposit (Cancelled)");
  EXPECT_EQ(Grid().Value(adjustment, "Payee").toString().trimmed(), "Adjustment");
  const QVariant day = Grid().Value(adjustment, "PiDate");
  for (int row = 0; row < Grid().RowCount(); ++row)
    if (row != adjustment && Grid().IsDataRow(row) && Grid().Value(row, "PiDate") == day) {
      // Each other row of the day must stand above the reversal, the cancelled payment included.
      EXPECT_LT(row, adjustment) << Grid().Value(row, "Payee").toString().toStdString();
    }
  const QVariant brush =
      Grid().Model().index(adjustment, Grid().ColumnByField("Payee")->Index()).data(Qt::ForegroundRole);
  EXPECT_EQ(brush.value<QBrush>().color(), QColor(255, 0, 0));
  // The balance takes the reversal: the day ends where it would have without the payment.
  EXPECT_EQ(BalanceText(adjustment), Money(BalanceBefore(Second, tvds::EncodeDate(2013, 5, 6))));
  Grid().SetFocusedRow(adjustment);
  tvtest::SaveScreenshot(*Window, "BankAccountsScreenCancelledCheck");
}

// The balances are money in the program's currency, whatever it is: never a fixed "$".
TEST_F(BankAccountsScreenTest, TheFootersShowTheProgramsCurrency) {
  const tvdata::TCurrencySettings saved = tvdata::CurrencySettings();
  // The currency settings are global to the program. Restoring them in a destructor also covers a
  // failed ASSERT, which returns from the test early.
  struct TRestore {
    tvdata::TCurrencySettings Saved;
    ~TRestore() { tvdata::CurrencySettings() = Saved; }
  } restore{saved};
  tvdata::CurrencySettings() = {.CurrencyString = "EUR",
                                .CurrencyDecimals = 2,
                                .CurrencyFormat = 3,
                                .ThousandSeparator = '.',
                                .DecimalSeparator = ','};
  // Dated before the period starts, so the 100000 goes into the opening balance and not into a
  // row.
  AddItem(0, "2011-06-01", 0, 100000);  // an opening balance below zero
  Show();
  Choose(0);
  // The parentheses expected below appear only on a negative amount.
  ASSERT_LT(Module->BankOpeningBalance(), 0);
  const QString opening = Grid().FooterText(TFormAccount::FooterOpening);
  const QString closing = Grid().FooterText(TFormAccount::FooterClosing);
  EXPECT_EQ(opening, "Opening " + FooterMoney(Module->BankOpeningBalance()));
  EXPECT_EQ(closing, FooterMoney(Module->BankClosingBalance()));
  // The last row's balance is checked with the two footers, since it is formatted separately as a
  // cell.
  for (const QString& text : {opening, closing, BalanceText(Grid().RowCount() - 1)}) {
    EXPECT_TRUE(text.contains("EUR")) << text.toStdString();
    EXPECT_FALSE(text.contains('$')) << text.toStdString();
  }
  // Wants dots between thousands, a comma before two decimals and the currency after the number,
  // as in "Opening (98.765,40 EUR)".
  EXPECT_TRUE(opening.contains(QRegularExpression("^Opening \\(\\d{1,3}(\\.\\d{3})*,\\d\\d EUR\\)$")))
      << opening.toStdString();
}

// The income reports are listed under the screen's reports menu but cannot be run from it.
TEST_F(BankAccountsScreenTest, TheListedIncomeReportsAreDisabled) {
  // Created before Show(), because the maker hands Reports.get() to the screen at that moment.
  Reports = std::make_unique<tvdata::TDataModuleReports>(
      *Module, ReportPlatform, tvdata::DefaultReportFolders(), tvdata::AppIniFile());
  Show();
  const std::vector<QAction*> listed = tvtest::ListedReportItems(Screen());
  // An empty list would let the loop below pass without checking a single item.
  ASSERT_FALSE(listed.empty());
  std::vector<QString> texts;
  for (QAction* item : listed) {
    texts.push_back(item->text());
    EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Receipt"), texts.end());
}

}  // namespace
