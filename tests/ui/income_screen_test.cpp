// The income screen in the main window on the sample database: cell styles, the footer texts,
// the running balance, "Hide Payments" with its own layouts, the payments query's parameters, the
// large-list switches, the payments level, the refresh after a rent calculation and "Mark as
// paid" with its allocation.

#include "ui/screens/income_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <map>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/grid/grid_detail.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvui::TFormIncome;
using tvwidgets::TGridTableView;

// Compared with the foreground colour a cell reports. A cell without a foreground brush yields an
// invalid QColor from TextColor, which is never equal to this one.
const QColor Red(255, 0, 0);

// Counts the notices from the data module.
class TCountingIncome : public TFormIncome {
 public:
  using TFormIncome::TFormIncome;
  // Counts the notice before handing it to the real screen, so the count stands even if the base
  // refresh throws.
  void RefreshFromDataModule() override {
    ++Refreshes;
    TFormIncome::RefreshFromDataModule();
  }
  // Runs from the making of the screen, so it may already hold refreshes caused by opening. A test
  // that counts must set it to zero first.
  int Refreshes = 0;
};

// Base of the tests below. The constructor puts the ini file and the settings in a known state and
// opens the data module; a test then changes what it needs and calls Open, which builds the main
// window and its income page. The helpers from Grid to Trigger read through Window or Module, so
// those that touch the screen work only between Open and the reset of Window.
class IncomeScreenTest : public tvtest::TScreenTest {
 protected:
  IncomeScreenTest() {
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // Layouts, filter dates and toolbar positions are kept in the ini file, and one test's moved
    // columns would change the next test's start. The rfind with position 0 is a prefix test, so
    // "TFormIncome_tvMaster_1" and "TFormIncome_tvMaster_Hidden_1" both go.
    for (const std::string& section : ini.ReadSections())
      if (section.rfind("TFormIncome_", 0) == 0 || section == "FormIncome" || section == "Layouts" ||
          section == "Toolbar-FormIncome")
        ini.EraseSection(section);
    // The sample's payments lie in 2011 and 2012.
    ini.WriteString("FormIncome", "DateFrom", "2011-1-1");
    // The dates must be in the ini file before Open makes the screen; a test that wants another
    // range overwrites these two keys first.
    ini.WriteString("FormIncome", "DateUntil", "2016-1-1");
    OpenModule();
    // Read this setting with care: true goes with payments hidden, as the HidePayments test below
    // checks. False therefore starts each test with the payments in the list.
    Module->Services().Settings.SetShowPaymentsInIncome(false);
    Module->Services().Settings.SetPartialPayments(false);
  }
  // The order matters: the window was built on the data module and may be linked to the reports
  // module, so it goes first, then Reports, and the base class clears up last.
  void TearDown() override {
    Window.reset();
    Reports.reset();
    // Open replaces the maker for the whole process. Without putting the real one back, later
    // tests in the same run would get the counting screen.
    tvui::SetScreenMaker(tvui::TScreenId::Income, tvui::MakeIncomeScreen);
    tvtest::TScreenTest::TearDown();
  }

  // The main window shown with the income screen as its page.
  TFormIncome& Open() {
    // Must be installed before the page is shown, for that is when the screen is wanted. The
    // lambda captures nothing and asks for the main window when called, so it also serves a second
    // window built by the same test.
    tvui::SetScreenMaker(tvui::TScreenId::Income, [] {
      tvui::TFormMain* window = tvui::FormMain();
      return new TCountingIncome({window->Data(), nullptr, [window](const std::string& name) {
                                    return window->Actions().Find(name);
                                  }});
    });
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    // The reports module is optional; it is linked before the window is shown, and only when the
    // test made one ahead of Open.
    if (Reports) Window->LinkReportsModule(*Reports);
    Window->show();
    Window->resize(1280, 800);
    Window->ShowPage(Window->Sheet("TabSheetIncome"), true);
    auto* screen = dynamic_cast<TFormIncome*>(Window->Sheet("TabSheetIncome").Screen());
    // Throws instead of using ASSERT_*, because GoogleTest's fatal assertions need a function
    // returning void and this one returns a reference.
    if (!screen) throw tvtest::EMissingWidget("TFormIncome");
    QApplication::processEvents();
    // The notice the screen queues when it is shown.
    Scheduler.Advance(200);
    return *screen;
  }
  // Looked up through the window on each call, so after a reopened window it gives the new grid,
  // while a reference kept from the old screen would dangle.
  TGridTableView& Grid() { return *Screen().tvMaster; }
  TFormIncome& Screen() { return *dynamic_cast<TFormIncome*>(Window->Sheet("TabSheetIncome").Screen()); }
  tvds::TDataSet& Income() { return *Module->Table("tblIncome_"); }

  // Asks the model for the style, as a Qt view does when it paints. The column is addressed by its
  // model index, so moving columns on the screen does not change which cell is read.
  QVariant Role(int row, const char* field, int role) {
    TGridTableView& grid = Grid();
    return grid.Model().index(row, grid.ColumnByField(field)->Index()).data(role);
  }
  bool Bold(int row, const char* field) { return Role(row, field, Qt::FontRole).value<QFont>().bold(); }
  QColor TextColor(int row, const char* field) {
    const QVariant brush = Role(row, field, Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
  }
  // The window is as wide as the offscreen screen: the money columns are scrolled into view.
  void Screenshot(const std::string& name) {
    Grid().Table().scrollTo(
        Grid().Model().index(std::max(0, Grid().FocusedRow()), Grid().ColumnByField("Arrears")->Index()),
        QAbstractItemView::PositionAtCenter);
    tvtest::SaveScreenshot(*Window, name);
  }
  // Searches the rows the grid holds now and skips those that are not data rows. The result is
  // good only until the list changes: a row added by an action or a new filter can shift it, so
  // look it up again afterwards.
  int RowOfIncome(int32_t incomeId) {
    for (int r = 0; r < Grid().RowCount(); ++r)
      if (Grid().IsDataRow(r) && Grid().Value(r, "IncomeId").toInt() == incomeId) return r;
    // The income is not in the list, for example because the filter or the date range leaves it
    // out. Check for this before using the number as a row.
    return -1;
  }
  // Chooses the filter-list row whose expression is `filter` as the user does.
  void ChooseFilter(const std::string& filter) {
    // Setting the text alone is not enough; the close-up call is what makes the screen apply the
    // choice. The expression must match a row of the filter list exactly, and a failed ASSERT
    // leaves only this helper, not the test that called it.
    tvds::TDataSet& list = *Module->Query("sqlFilter_ForIncome_");
    ASSERT_TRUE(list.Locate("Filter", tvds::TVariant(filter), 0)) << filter;
    Screen().DBLookupFilter->SetText(list.FieldByName("DisplayName").AsString());
    Screen().DBLookupFilterCloseUp();
  }
  // Kind 0 is the total due, 1 the total paid and 2 the balance, as the footer checks use them.
  // The end date is passed as the day after Until: with Until at 2016-1-1 the call gets 2016-1-2,
  // so that income on the first of January counts. Without a lookup filter the expression passed
  // is empty.
  std::string Summary(int kind) {
    std::string text;
    // The list includes its Until day.
    Module->IncomeSummaryText(Screen().HasLookupFilter() ? Screen().LookupFilterText() : "", kind, text,
                              Screen().DateUntil() + 1, Screen().DateFrom());
    return text;
  }
  double Float(const std::string& sql) { return Module->QueryFloat(sql); }
  int32_t Integer(const std::string& sql) { return Module->QueryInteger(sql); }
  // Throws when the name is unknown, since it returns a reference and has no null to give back.
  QAction& Action(const char* name) {
    QAction* action = Window->Actions().Find(name);
    if (!action) throw tvtest::EMissingWidget(name);
    return *action;
  }
  // The data action is updated first so that its enabled state follows the row focused just now.
  // The state is then asserted, because a disabled QAction ignores trigger() and the test would
  // fail further on with a less clear cause.
  void Trigger(const char* name) {
    QAction& action = Action(name);
    if (tvdata::TDataAction* data = Module->Action(name)) data->Update();
    ASSERT_TRUE(action.isEnabled()) << name;
    action.trigger();
  }

  // Declared before Reports, which is constructed with it: members are destroyed in reverse order,
  // so the platform outlives the module. Window comes last for the same reason.
  tvreport::TQtReportPlatform ReportPlatform;
  // Made by a test that needs the reports module's actions (before Open).
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

// Checks the styles of all unselected rows first, then the footer texts, and at the end cancels a
// payment, since that step changes the data the earlier checks rely on.
TEST_F(IncomeScreenTest, ChargesAreBoldAmountLeftRedAndACancelledPaymentRedButNotItsReversal) {
  TFormIncome& screen = Open();
  TGridTableView& grid = Grid();
  ASSERT_FALSE(screen.PaymentsHidden());
  EXPECT_EQ(screen.DBLookupFilter->Text(), "(All)");
  ASSERT_GT(grid.RowCount(), 5);
  grid.ClearSelection();
  // Counted so that the loop cannot pass without having seen both kinds of row; the two assertions
  // after it need at least one of each.
  int charges = 0, payments = 0;
  for (int r = 0; r < grid.RowCount(); ++r) {
    // A selected row may be painted in selection colours, so it is left out of the style checks.
    if (grid.RowSelected(r)) continue;
    const bool payment = grid.Value(r, "Payment").toBool();
    (payment ? payments : charges)++;
    for (const char* field : {"Tenant", "AmountDue", "IncomeId"})
      EXPECT_EQ(Bold(r, field), !payment) << r << " " << field;
    EXPECT_EQ(TextColor(r, "Arrears"), Red) << r;
  }
  ASSERT_GT(charges, 0);
  ASSERT_GT(payments, 0) << Integer("select count(*) from Income where Payment and not IsDeleted") << " "
                         << Income().RecordCount() << " " << Income().Filter();

  // The footer's texts are the data module's totals for the filter row and the date range.
  EXPECT_EQ(grid.FooterText(TFormIncome::FooterAmount).toStdString(), "Paid " + Summary(1));
  EXPECT_EQ(grid.FooterText(TFormIncome::FooterReference).toStdString(), "Due " + Summary(0));
  EXPECT_EQ(grid.FooterText(TFormIncome::FooterBalanceDue).toStdString(), "Balance " + Summary(2));
  EXPECT_EQ(grid.FooterText(TFormIncome::FooterAmountLeft).toStdString(), Summary(2));
  EXPECT_EQ(grid.FooterStyle(TFormIncome::FooterAmountLeft).TextColor, Red);
  // Under CustomNumber1: due minus paid of the footer's own sums.
  const int64_t due = tvwidgets::FooterSummaryCurrency(grid, TFormIncome::FooterAmountDue);
  // Footer sums are whole numbers of ten-thousandths: 12500 stands for 1.25. The difference is
  // taken on the integers and divided by 10000 only for the text, so no rounding creeps in.
  const int64_t paid = tvwidgets::FooterSummaryCurrency(grid, TFormIncome::FooterAmountPaid);
  EXPECT_EQ(grid.FooterText(TFormIncome::FooterDueLessPaid).toStdString(),
            tvdata::TDataModuleData::MoneyText(static_cast<double>(due - paid) / 10000.0));
  EXPECT_EQ(grid.FooterItem(TFormIncome::FooterDueLessPaid).Column, grid.ColumnByField("CustomNumber1"));
  Screenshot("income_screen_payments_shown");

  // "Cancel check" on a payment that can bounce.
  const int32_t paymentId = Integer(
      "select max(IncomeId) from Income where Payment and not IsDeleted and (Status is null or Status = 0) "
      "and "
      "AmountPaid > 0");
  ASSERT_GT(paymentId, 0);
  // The action works on the current record of the data set, not on a grid row. The check after
  // this line proves that moving the grid's focus moved the data set too.
  grid.SetFocusedRow(RowOfIncome(paymentId));
  ASSERT_EQ(Income().FieldByName("IncomeId").AsInteger(), paymentId);
  // Must be registered before the trigger, because the dialog opens while the action runs and has
  // to be answered there.
  tvtest::Dialogs().Expect("rvCancelPayment", [](QWidget& dialog) { tvtest::Click(dialog, "ButtonOK"); });
  Trigger("ActionBadChequeIncome");
  EXPECT_EQ(Integer("select Status from Income where IncomeId = " + std::to_string(paymentId)), 1);
  // Cancelling leaves two rows: the payment itself, now with status 1, and a separate payment row
  // with status 4 that reverses it.
  const int32_t reversalId =
      Integer("select max(IncomeId) from Income where Payment and Status = 4 and not IsDeleted");
  ASSERT_GT(reversalId, paymentId);
  // Both rows are looked up after the action, because the added reversal can shift the row
  // numbers.
  const int cancelled = RowOfIncome(paymentId);
  const int reversal = RowOfIncome(reversalId);
  ASSERT_GE(cancelled, 0);
  ASSERT_GE(reversal, 0);
  // Moves the focus to another income and drops the selection, so that the colours read below are
  // the rows' own.
  grid.SetFocusedRow(RowOfIncome(Integer("select min(IncomeId) from Income where not IsDeleted")));
  grid.ClearSelection();
  for (const char* field :
       {"Tenant", "PaymentCategory", "IncomeDate", "AmountPaid", "Reference", "IncomeId"}) {
    EXPECT_EQ(TextColor(cancelled, field), Red) << field;
    // An unstyled cell passes here as well, since its invalid colour differs from red.
    EXPECT_NE(TextColor(reversal, field), Red) << field;
    EXPECT_FALSE(Bold(cancelled, field)) << field;
  }
}

// Each footer is the SQL sum it stands for over the rows the list holds, in money form and with
// a label that says what it is: a property's own income (the sample's payment of tenant -3)
// counts, and so does the Until day, which the list includes. The balance is what was due
// minus what was paid up to that day. Every text shows whole under its column.
TEST_F(IncomeScreenTest, EachFooterIsTheSqlSumItStandsForShownWhole) {
  // Replaces the constructor's range before Open, so that Until falls on a day with income and
  // From leaves older income out of the list.
  tvdata::AppIniFile().WriteString("FormIncome", "DateFrom", "2012-1-1");
  tvdata::AppIniFile().WriteString("FormIncome", "DateUntil", "2015-1-31");
  Open();
  TGridTableView& grid = Grid();
  // This clause has no lower bound and serves the balance; the next one adds From and serves the
  // due and paid sums. Income before 2012 therefore counts in the balance but not in the other
  // two.
  const std::string until = " from Income where IsDeleted = false and IncomeDate <= '2015-01-31'";
  const std::string rows = until + " and IncomeDate >= '2012-01-01'";
  // These two checks guard the sample itself. Without a row of a negative tenant and one on the
  // Until day, the sums could agree even if the screen left such rows out.
  ASSERT_GT(Integer("select count(*)" + rows + " and TenantId < 0"), 0);
  ASSERT_GT(Integer("select count(*) from Income where IncomeDate = '2015-01-31'"), 0);
  const double due = Float("select coalesce(sum(AmountDue), 0)" + rows);
  const double paid = Float("select coalesce(sum(AmountPaid), 0)" + rows);
  const double balance = Float("select coalesce(sum(AmountDue), 0) - coalesce(sum(AmountPaid), 0)" + until);
  // The expected sums pass through the module's own money format, so the comparison is text
  // against text.
  auto money = [](double amount) { return tvdata::TDataModuleData::MoneyText(amount); };
  const struct {
    int Item;
    std::string Text;
  } footers[] = {
      {TFormIncome::FooterAmountDue, money(due)},
      {TFormIncome::FooterAmountPaid, money(paid)},
      {TFormIncome::FooterDueLessPaid, money(due - paid)},
      {TFormIncome::FooterAmountLeft, money(balance)},
      {TFormIncome::FooterAmount, "Paid " + money(paid)},
      {TFormIncome::FooterReference, "Due " + money(due)},
      {TFormIncome::FooterBalanceDue, "Balance " + money(balance)},
  };
  // The footer paints, and the columns widen to what it needs.
  auto* footer = grid.findChild<QWidget*>(grid.objectName() + "Footer");
  ASSERT_NE(footer, nullptr);
  // grab() renders the widget at once without waiting for a paint event; the event loop then
  // handles whatever that painting posted, before the widths are read.
  footer->grab();
  QApplication::processEvents();
  const QHeaderView& header = *grid.Table().horizontalHeader();
  for (const auto& f : footers) {
    SCOPED_TRACE(f.Text);
    const QString text = grid.FooterText(f.Item);
    EXPECT_EQ(text.toStdString(), f.Text);
    tvwidgets::TGridColumn* column = grid.FooterItem(f.Item).Column;
    // An item without a column, or under a hidden one, has no width to measure, so only its text
    // is checked.
    if (!column || !column->Visible()) continue;
    // The section must hold the text and 6 pixels more: a text 80 pixels wide needs a section of
    // at least 86.
    EXPECT_GE(header.sectionSize(grid.ColumnPosition(*column)),
              footer->fontMetrics().horizontalAdvance(text) + 6);
  }
  Screenshot("income_screen_footer");
}

// At 1280x800 the toolbars wrap where a row does not fit: every control, the Until date among
// them, lies whole inside the window.
TEST_F(IncomeScreenTest, AtTheDesignSizeEveryToolbarControlIsInsideTheWindow) {
  TFormIncome& screen = Open();
  QApplication::processEvents();
  // The offscreen screen is 1280x800; the window fills it less its frame.
  ASSERT_GE(Window->width(), 1270);
  ASSERT_LE(Window->width(), 1280);
  const int controls = tvtest::ExpectToolbarControlsInside(
      *Window, {screen.ToolBarMain, screen.ToolBarFilter, screen.ToolBarSecondary, screen.ToolbarDateFilter});
  // Guards against a pass in which hardly a control was found and checked.
  EXPECT_GT(controls, 10);
  EXPECT_TRUE(screen.dtpUntil->isVisible());
}

// Works out each row's balance anew by walking back through the rows above it, and compares that
// with the text shown, once with the payments in the list and once without.
TEST_F(IncomeScreenTest, BalanceDueRunsOverTheContiguousBlockOfTheRowsTenant) {
  TFormIncome& screen = Open();
  TGridTableView& grid = Grid();
  // The sample's rows by date interleave the tenants.
  std::map<int, int> blocks;
  // Counts the runs of each tenant: rows of tenants 5, 7, 5 give tenant 5 two blocks and tenant 7
  // one.
  for (int r = 0; r < grid.RowCount(); ++r)
    if (r == 0 || grid.Value(r, "TenantId").toInt() != grid.Value(r - 1, "TenantId").toInt())
      ++blocks[grid.Value(r, "TenantId").toInt()];
  bool interleaved = false;
  for (const auto& [tenant, count] : blocks) interleaved |= count > 1;
  // With one block per tenant, a balance over the block and one over all the tenant's rows would
  // look alike, and the test would prove nothing.
  ASSERT_TRUE(interleaved);

  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "payments hidden" : "payments shown");
    // The box is clicked only when its state differs, as a click toggles it and would otherwise
    // undo the state wanted.
    if (screen.HidePayments->isChecked() != hidden) QTest::mouseClick(screen.HidePayments, Qt::LeftButton);
    ASSERT_EQ(screen.PaymentsHidden(), hidden);
    for (int r = 0; r < grid.RowCount(); ++r) {
      const int tenant = grid.Value(r, "TenantId").toInt();
      int64_t sum =
          std::llround(Module->TenantBalanceBefore(tenant, hidden ? 1 : 0, screen.DateFrom()) * 10000);
      // Starts from the tenant's balance before From and adds rows upwards until another tenant
      // appears, so each block starts again from that opening balance. With 100 brought forward, a
      // charge of 50 and a payment of 30, the rows show 150 and 120. With payments hidden, the
      // rows' Arrears are added instead.
      for (int k = r; k >= 0 && grid.IsDataRow(k) && grid.Value(k, "TenantId").toInt() == tenant; --k)
        sum += hidden ? grid.CurrencyValue(k, "Arrears")
                      : grid.CurrencyValue(k, "AmountDue") - grid.CurrencyValue(k, "AmountPaid");
      ASSERT_EQ(grid.DisplayText(r, *screen.tvMasterRunningBalance).toStdString(),
                tvdata::TDataModuleData::MoneyText(static_cast<double>(sum) / 10000))
          << "row " << r;
    }
  }
}

// Switches the box on, off and on again and then reopens the window. Each state must bring back
// its own column positions, and the last state must survive the window.
TEST_F(IncomeScreenTest, HidePaymentsFiltersHidesColumnsAndKeepsALayoutOfItsOwn) {
  tvini::TIniFile& ini = tvdata::AppIniFile();
  TFormIncome& screen = Open();
  TGridTableView& grid = Grid();
  EXPECT_EQ(Income().Filter().find("Payment = false"), std::string::npos);
  // Element 0 is the position of Reference and element 1 that of Notes in the shown state; both
  // must be found again after leaving the hidden state.
  const std::vector<int> before = {grid.ColumnPosition(*grid.ColumnByField("Reference")),
                                   grid.ColumnPosition(*grid.ColumnByField("Notes"))};

  QTest::mouseClick(screen.HidePayments, Qt::LeftButton);
  ASSERT_TRUE(screen.PaymentsHidden());
  EXPECT_TRUE(Module->Services().Settings.GetShowPaymentsInIncome());
  // A second settings object over the same ini file reads what was stored, where the line above
  // reads the module's own object.
  EXPECT_TRUE(tvdata::TUserSettings(*Ini, Clock).GetShowPaymentsInIncome()) << "written to the file";
  const std::string filter = Income().Filter();
  const std::string tail = " and (Payment = false)";
  // Needed before the substr: the sizes are unsigned, so a filter shorter than the tail would wrap
  // the subtraction round to a huge start position.
  ASSERT_GE(filter.size(), tail.size());
  EXPECT_EQ(filter.substr(filter.size() - tail.size()), tail);
  for (const char* field : {"AmountPaid", "DatePaid", "Payment"})
    EXPECT_FALSE(grid.ColumnByField(field)->Visible()) << field;
  for (int r = 0; r < grid.RowCount(); ++r) ASSERT_FALSE(grid.Value(r, "Payment").toBool());
  EXPECT_TRUE(ini.SectionExists("TFormIncome_tvMaster_1")) << "the shown state's layout stored on leaving it";
  Screenshot("income_screen_payments_hidden");

  // A column moved while hidden stays moved in that state only.
  grid.MoveColumn(*grid.ColumnByField("Notes"), grid.ColumnPosition(*grid.ColumnByField("Reference")));
  // Read back after the move instead of taken from the target, so the later comparisons hold
  // wherever the grid put the column.
  const int movedNotes = grid.ColumnPosition(*grid.ColumnByField("Notes"));
  QTest::mouseClick(screen.HidePayments, Qt::LeftButton);
  ASSERT_FALSE(screen.PaymentsHidden());
  // Leaving the hidden state stores the layouts of both the master list and the payments level,
  // under names apart from those of the shown state.
  EXPECT_TRUE(ini.SectionExists("TFormIncome_tvMaster_Hidden_1"));
  EXPECT_TRUE(ini.SectionExists("TFormIncome_tvPayments_Hidden_1"));
  EXPECT_EQ(grid.ColumnPosition(*grid.ColumnByField("Reference")), before[0]);
  EXPECT_EQ(grid.ColumnPosition(*grid.ColumnByField("Notes")), before[1]);
  EXPECT_TRUE(grid.ColumnByField("AmountPaid")->Visible());
  EXPECT_EQ(Income().Filter().find("Payment = false"), std::string::npos);
  EXPECT_FALSE(Module->Services().Settings.GetShowPaymentsInIncome());

  QTest::mouseClick(screen.HidePayments, Qt::LeftButton);
  EXPECT_EQ(grid.ColumnPosition(*grid.ColumnByField("Notes")), movedNotes);
  // The order is checked besides the position: Notes must still lie to the left of Reference, as
  // it was moved.
  EXPECT_LT(grid.ColumnPosition(*grid.ColumnByField("Notes")),
            grid.ColumnPosition(*grid.ColumnByField("Reference")));
  EXPECT_FALSE(grid.ColumnByField("AmountPaid")->Visible());

  // The state comes back with the next screen, from the setting.
  Window.reset();
  // The old window is gone, and the references screen and grid with it, so from here on only the
  // new screen and Grid() may be used.
  TFormIncome& again = Open();
  EXPECT_TRUE(again.HidePayments->isChecked());
  EXPECT_TRUE(again.PaymentsHidden());
  EXPECT_EQ(Grid().ColumnPosition(*Grid().ColumnByField("Notes")), movedNotes);
}

// Each case picks a filter and checks how it turns into parameters. A filter on one tenant or one
// property switches that parameter on, and others leave both switches at 0.
TEST_F(IncomeScreenTest, TheFilterRowSetsThePaymentsQuery) {
  Open();
  const int32_t property =
      Integer("select min(PropertyId) from Property where not IsDeleted and PropertyId > 0");
  // UseTenant and UseProperty are the switches expected in the query. An id of -1 means that the
  // id parameter is not checked, since its switch is off.
  struct TCase {
    std::string Filter;
    int UseTenant, TenantId, UseProperty, PropertyId;
  };
  const TCase cases[] = {
      {"(TenantId = 5)", 1, 5, 0, -1},
      {"(RecurId is not null)", 0, -1, 0, -1},
      {"(PropertyId = " + std::to_string(property) + ")", 0, -1, 1, property},
      {"", 0, -1, 0, -1},
  };
  dezivadb::TDEZIVAQuery& payments = Module->QueryByName("sqlIncomePayments_");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    // Opened anew for each case; otherwise the check that choosing a filter closes the query would
    // pass without testing anything after the first case.
    Module->OpenIncomePayments();
    ChooseFilter(c.Filter);
    EXPECT_FALSE(payments.Active()) << "closed when the filter changes";
    EXPECT_EQ(payments.ParamByName("useTenant")->Value().AsInteger(), c.UseTenant);
    EXPECT_EQ(payments.ParamByName("useProperty")->Value().AsInteger(), c.UseProperty);
    if (c.TenantId >= 0) {
      EXPECT_EQ(payments.ParamByName("TenantId")->Value().AsInteger(), c.TenantId);
    }
    if (c.PropertyId >= 0) {
      EXPECT_EQ(payments.ParamByName("PropertyId")->Value().AsInteger(), c.PropertyId);
    }
    // rfind with position 0 gives 0 only if the data set's filter starts with the chosen
    // expression. With no choice, the filter starts with the condition on deleted rows instead.
    EXPECT_EQ(Income().Filter().rfind(c.Filter.empty() ? "(IsDeleted = false)" : c.Filter, 0), 0u);
    // Recurring items have no totals.
    if (c.Filter.find("Recur") != std::string::npos) {
      for (int item : {TFormIncome::FooterAmountLeft}) EXPECT_EQ(Grid().FooterText(item).toStdString(), "-");
      EXPECT_EQ(Grid().FooterText(TFormIncome::FooterAmount).toStdString(), "Paid -");
      EXPECT_EQ(Grid().FooterText(TFormIncome::FooterReference).toStdString(), "Due -");
      EXPECT_EQ(Grid().FooterText(TFormIncome::FooterBalanceDue).toStdString(), "Balance -");
    }
  }
  // Tenant 5's rows only.
  ChooseFilter("(TenantId = 5)");
  // The loop below would pass on an empty list, so at least one row is required.
  ASSERT_GT(Grid().RowCount(), 0);
  for (int r = 0; r < Grid().RowCount(); ++r) EXPECT_EQ(Grid().Value(r, "TenantId").toInt(), 5);
}

// Walks across the limit in both directions: 1000 rows keep the footer and the payments level,
// 1001 switch them off, and going back to 1000 restores them.
TEST_F(IncomeScreenTest, AboveAThousandRowsTheFooterAndPaymentsLevelGoAndGridModeComes) {
  // Needed for the payments level to show at all; without it the level would be hidden at any row
  // count and the checks on it would mean nothing.
  Module->Services().Settings.SetPartialPayments(true);
  // Exactly 1000 rows in the date range.
  ExecSql("update Income set IsDeleted = true");
  for (int i = 0; i < 1000; ++i)
    ExecSql(
        "insert into Income (TenantId, PropertyId, IncomeDate, ForPeriod, AmountDue, Payment, IsDeleted, "
        "Category) values (7, 1, '2015-01-01', '2015-01-01', 10, false, false, 'Rent')");
  TFormIncome& screen = Open();
  ASSERT_EQ(Income().RecordCount(), 1000);
  EXPECT_TRUE(Grid().FooterVisible());
  EXPECT_FALSE(Grid().GridMode());
  EXPECT_TRUE(screen.PaymentsLevelVisible());
  EXPECT_EQ(Grid().RowCount(), 1000);
  // 1000 charges of 10 make 10000, which in ten-thousandths is 10000 * 10000.
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(Grid(), TFormIncome::FooterAmountDue), 10000 * 10000);

  ExecSql(
      "insert into Income (TenantId, PropertyId, IncomeDate, ForPeriod, AmountDue, Payment, IsDeleted, "
      "Category) values (7, 1, '2015-01-02', '2015-01-02', 10, false, false, 'Rent')");
  // The row was written by plain SQL, so the data set must be read again before the screen's
  // FilterChanged judges the new count. The same pair follows the update further down.
  tvdata::TDataModuleData::RefreshDataSet(Income());
  screen.FilterChanged();
  ASSERT_EQ(Income().RecordCount(), 1001);
  EXPECT_FALSE(Grid().FooterVisible());
  EXPECT_TRUE(Grid().GridMode());
  EXPECT_FALSE(screen.PaymentsLevelVisible());
  // Row 0 is a charge and the setting is on, so the row count alone takes its detail away.
  EXPECT_FALSE(screen.lvPayments->HasDetail(0));
  // On a large list the filtering is left to the data set; back under the limit the view does it
  // again.
  EXPECT_EQ(Grid().FilterMode(), TGridTableView::TFilterMode::DataSet);

  // The extra row is the only one with this date, so exactly one row goes and the count is 1000
  // again.
  ExecSql("update Income set IsDeleted = true where IncomeDate = '2015-01-02'");
  tvdata::TDataModuleData::RefreshDataSet(Income());
  screen.FilterChanged();
  EXPECT_TRUE(Grid().FooterVisible());
  EXPECT_FALSE(Grid().GridMode());
  EXPECT_TRUE(screen.PaymentsLevelVisible());
  EXPECT_EQ(Grid().FilterMode(), TGridTableView::TFilterMode::View);
}

// Opens the screen first without and then with the setting, expands a charge to its allocations,
// and follows the focus between the detail and the master list by mouse.
TEST_F(IncomeScreenTest, WithPartialPaymentsAChargeExpandsToItsAllocationsWhichEditTheirPayment) {
  // Without the setting no row expands.
  {
    TFormIncome& screen = Open();
    EXPECT_FALSE(screen.PaymentsLevelVisible());
    for (int r = 0; r < Grid().RowCount(); ++r) ASSERT_FALSE(screen.lvPayments->HasDetail(r));
    Window.reset();
  }
  // Changed while no window exists, so that the second Open starts with it.
  Module->Services().Settings.SetPartialPayments(true);
  // Two payments of tenant 7 allocated to one of its charges.
  const int32_t charge = Integer(
      "select min(IncomeId) from Income where TenantId = 7 and not Payment and not "
      "IsDeleted and IncomeDate >= '2012-1-1'");
  // The allocations below refer to this charge, so it must have been found, and it must lie within
  // the screen's dates to get a row.
  ASSERT_GT(charge, 0);
  for (const char* paid : {"198", "32"})
    ExecSql(
        "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) values "
        "(" +
        std::to_string(charge) + ", " + paid + ", 100, false, 1)");
  // The two rows just inserted. The chosen charge must have no other allocation in the sample, or
  // the row count checked below would differ.
  const int allocations = 2;
  TFormIncome& screen = Open();
  ASSERT_TRUE(screen.PaymentsLevelVisible());
  TGridTableView& grid = Grid();
  for (int r = 0; r < grid.RowCount(); ++r)
    if (grid.Value(r, "Payment").toBool()) {
      EXPECT_FALSE(screen.lvPayments->HasDetail(r)) << r;
    }
  const int row = RowOfIncome(charge);
  ASSERT_GE(row, 0);
  grid.Table().scrollTo(grid.Model().index(row, 0));
  QApplication::processEvents();
  ASSERT_NE(screen.lvPayments->ExpandButton(row), nullptr);
  screen.lvPayments->ExpandButton(row)->click();
  // Expanding the row also has to open the payments query, which the next check looks at.
  ASSERT_EQ(screen.lvPayments->ExpandedRow(), row);
  EXPECT_TRUE(Module->QueryByName("sqlIncomePayments_").Active());
  TGridTableView& payments = *screen.tvPayments;
  ASSERT_EQ(payments.RowCount(), allocations);

  // A double click on an allocation edits its payment.
  payments.SetFocusedRow(0);
  // The id is read from the grid if that view has a value for it, and otherwise from the query's
  // current record, which is why row 0 is focused first.
  const int32_t paidId =
      payments.Value(0, "IncomePaidId").isValid()
          ? payments.Value(0, "IncomePaidId").toInt()
          : Module->QueryByName("sqlIncomePayments_").FieldByName("IncomePaidId").AsInteger();
  // The dialog must hold the payment behind the allocation, not the charge that was expanded.
  // Cancel leaves the data as it was.
  tvtest::Dialogs().Expect("rvIncomePayment", [&](QWidget& dialog) {
    EXPECT_EQ(Module->QueryByName("sqlIncomePayment_").FieldByName("IncomeId").AsInteger(), paidId);
    tvtest::Click(dialog, "ButtonCancel");
  });
  // visualRect gives viewport coordinates, so the mouse events are sent to the viewport and not to
  // the table. The rectangle is taken after expanding, when the rows have their final places.
  const QRect cell = payments.Table().visualRect(payments.Model().index(0, 0));
  QTest::mouseDClick(payments.Table().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_TRUE(Module->PaymentDetailFocused());
  // A click back on the master clears it.
  const QRect master = grid.Table().visualRect(grid.Model().index(row, 0));
  QTest::mouseClick(grid.Table().viewport(), Qt::LeftButton, Qt::NoModifier, master.center());
  EXPECT_FALSE(Module->PaymentDetailFocused());
}

TEST_F(IncomeScreenTest, ARentCalculationRefreshesTheScreenOnce) {
  TFormIncome& screen = Open();
  // The cast to a reference throws if the page was not made by the maker that Open installs.
  auto& counting = dynamic_cast<TCountingIncome&>(screen);
  // Drops the refreshes that opening the screen may have caused.
  counting.Refreshes = 0;
  // Hidden by hand as a marker: the footer can only be back afterwards if the refresh applied the
  // list's switches again.
  Grid().SetFooterVisible(false);
  Module->CalculateRents();
  EXPECT_EQ(counting.Refreshes, 1);
  EXPECT_TRUE(Grid().FooterVisible());
  // A screen that has gone hears nothing.
  Window.reset();
  // There is nothing to assert; the point is that the module can send its notice after the
  // screen's destruction without reaching the old object.
  Module->CalculateRents();
}

// Works out the allocation from the open charges before the action runs, then compares it with the
// rows the action stored.
TEST_F(IncomeScreenTest, MarkAsPaidOnTenant7sLatestChargeAllocatesOldestFirst) {
  Open();
  TGridTableView& grid = Grid();
  const std::string latest = tvdata::TDataModuleData::SqlDateText(
      true, Module->Sql().QueryDateTime(
                "select max(IncomeDate) from Income where TenantId = 7 and not Payment and not "
                "IsDeleted"));
  // Several charges can share the latest date; the highest id settles which one is meant.
  const int32_t charge = Integer(
      "select max(IncomeId) from Income where TenantId = 7 and not Payment and not IsDeleted and IncomeDate "
      "= " +
      latest);
  ASSERT_GT(charge, 0);
  // What is still open on the charge after earlier allocations. This is the amount the new payment
  // must have.
  const double arrears =
      Float("select AmountDue - coalesce(PartialPayment, 0) from Income where IncomeId = " +
            std::to_string(charge));
  ASSERT_GT(arrears, 0);
  // The allocation expected: tenant 7's open charges, oldest first.
  std::vector<std::pair<int32_t, double>> expected;
  double firstOpen = 0;
  {
    dezivadb::TDEZIVAQuery& open = Module->OpenTempQuery(
        "select IncomeId, IncomeDate, AmountDue - coalesce(PartialPayment, 0) as Open from Income where "
        "TenantId = 7 and not "
        "Payment and not IsDeleted and AmountDue - coalesce(PartialPayment, 0) > 0.005 order by IncomeDate, "
        "IncomeId");
    double left = arrears;
    // Hands the amount out greedily, each charge taking no more than it has open. With 500 to pay
    // and charges open at 300 and 400, the parts are 300 and 200. Amounts up to 0.005 count as
    // nothing, so floating-point remainders make no extra part.
    for (open.First(); !open.Eof() && left > 0.005; open.Next()) {
      const double part = std::min(left, open.FieldByName("Open").AsFloat());
      // What the oldest charge had open before the payment, kept for the grid check at the end.
      if (expected.empty()) firstOpen = open.FieldByName("Open").AsFloat();
      expected.emplace_back(open.FieldByName("IncomeId").AsInteger(), part);
      left -= part;
    }
    open.Close();
  }
  ASSERT_FALSE(expected.empty());
  // Taken before the action, so that rows with a higher id are exactly those it added.
  const int32_t lastBefore = Integer("select max(IncomeId) from Income");

  const int row = RowOfIncome(charge);
  ASSERT_GE(row, 0);
  grid.SetFocusedRow(row);
  ASSERT_EQ(Income().FieldByName("IncomeId").AsInteger(), charge);
  tvtest::Dialogs().Expect("rvIncomePayment", [](QWidget& dialog) { tvtest::Click(dialog, "ButtonOK"); });
  Trigger("ActionPayIncomeDue");

  ASSERT_EQ(Integer("select count(*) from Income where IncomeId > " + std::to_string(lastBefore)), 1);
  const int32_t payment = Integer("select max(IncomeId) from Income");
  const std::string where = " from Income where IncomeId = " + std::to_string(payment);
  EXPECT_EQ(Integer("select count(*)" + where + " and Payment"), 1);
  EXPECT_DOUBLE_EQ(Float("select AmountPaid" + where), arrears);
  // The payment points at the charge that was focused, even when its money went to older charges.
  EXPECT_EQ(Integer("select RelatedIncomeId" + where), charge);
  EXPECT_EQ(Module->Sql().QueryDateTime("select IncomeDate" + where), tvds::EncodeDate(2015, 2, 20));
  EXPECT_EQ(Integer("select TenantId" + where), 7);
  EXPECT_EQ(Integer("select PropertyId" + where), 1);

  // Read in order of PartialId so that the rows can be compared with the expected parts one by
  // one, which also checks the order they were stored in.
  std::vector<std::pair<int32_t, double>> stored;
  {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select PartialId, IncomeDueId, PartialPayment from PartialPayments where not IsDeleted and "
        "IncomePaidId = " +
        std::to_string(payment) + " order by PartialId");
    for (rows.First(); !rows.Eof(); rows.Next())
      stored.emplace_back(rows.FieldByName("IncomeDueId").AsInteger(),
                          rows.FieldByName("PartialPayment").AsFloat());
    rows.Close();
  }
  // Must be fatal, since the loop indexes both vectors by the size of one.
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(stored[i].first, expected[i].first) << i;
    // The tolerance is half of 0.0001, the smallest step of the amounts here.
    EXPECT_NEAR(stored[i].second, expected[i].second, 0.00005) << i;
    const std::string id = std::to_string(expected[i].first);
    // The charge carries its own total of allocations, and it must agree with the sum of the
    // allocation rows, including any from before this payment.
    EXPECT_NEAR(
        Float("select PartialPayment from Income where IncomeId = " + id),
        Float("select sum(PartialPayment) from PartialPayments where not IsDeleted and IncomeDueId = " + id),
        0.00005)
        << id;
  }

  // The grid shows the payment and the charge allocated with less left to pay.
  ASSERT_GE(RowOfIncome(payment), 0);
  const int allocated = RowOfIncome(expected.front().first);
  ASSERT_GE(allocated, 0);
  // The oldest charge must show what it had open less its part: 300 open and 300 allocated leave
  // 0.
  EXPECT_EQ(grid.CurrencyValue(allocated, "Arrears"),
            std::llround((firstOpen - expected.front().second) * 10000));
}

using tvtest::ToolBarNames;

// Compares names in order, so adding or moving an entry means changing the lists here. The later
// part adds a custom fee and checks the menu it appears in and the record it starts.
TEST_F(IncomeScreenTest, ToolbarsAndMenusHoldTheirEntriesInOrderAndTheFeesFollowTheFocusedRow) {
  Reports = std::make_unique<tvdata::TDataModuleReports>(
      *Module, ReportPlatform, tvdata::DefaultReportFolders(), tvdata::AppIniFile());
  TFormIncome& screen = Open();
  using Names = std::vector<QString>;
  EXPECT_EQ(
      screen.PopupMenuGrid->ItemNames(),
      (Names{"ActionIncomeAdd", "ActionIncomeCopy", "ActionIncomeEdit", "ActionIncomeDelete", "-",
             "ActionPayIncomeDue", "ActionIncomeDueAdd", "-", "ActionAddLateFee", "ActionLateFeeForTblIncome",
             "-", "ActionAddRecurringIncome", "ActionViewRecurringIncome"}));
  EXPECT_EQ(screen.MenuAddIncome->ItemNames(),
            (Names{"ActionIncomeAdd", "ActionAddRecurringIncome", "-", "ActionIncomeCopy"}));
  // Kept as a variable because its length, 5, is also the place in the menu where the custom fees
  // begin.
  const Names moniesDue = {"ActionIncomeDueAdd", "-", "ActionAddLateFee", "ActionLateFeeForTblIncome",
                           "SeparatorMoniesDue"};
  EXPECT_EQ(screen.MenuMoniesDue->ItemNames(), moniesDue);
  Names reports = screen.MenuReports->ItemNames();
  // Only the first nine entries are compared. Taking the smaller size keeps a shorter menu from
  // being padded with empty names.
  reports.resize(std::min<size_t>(reports.size(), 9));
  EXPECT_EQ(reports, (Names{"ActionIncomeExpense", "ActionIncome", "ActionInvoicesDue",
                            "ActionTenantPaymentsAll", "ActionMonthlyInvoice", "ActionInvoice",
                            "ActionReceipt", "MenuSeparatorIncome", "MenuSeparator1"}));
  // Qt reads a single ampersand as a shortcut mark, so the doubled one is what shows as "Income &
  // Expense".
  EXPECT_EQ(screen.MenuReports->Item("ActionIncomeExpense")->text(), "Income && Expense");

  Names main = ToolBarNames(*screen.ToolBarMain);
  // Keeps only entries whose names start with one of the three prefixes, so other widgets in the
  // toolbar do not affect the comparison.
  std::erase_if(main, [](const QString& name) {
    return !name.startsWith("Action") && !name.startsWith("Menu") && !name.startsWith("ToolBarMainSeparator");
  });
  EXPECT_EQ(main,
            (Names{"ActionIncomeAdd", "ActionIncomeEdit", "ActionIncomeDelete", "ToolBarMainSeparator1",
                   "ActionIncomeNotes", "ToolBarMainSeparator2", "MenuButtonReports", "ActionInvoice"}));
  Names secondary = ToolBarNames(*screen.ToolBarSecondary);
  std::erase_if(secondary, [](const QString& name) { return name.contains("Grip"); });
  EXPECT_EQ(secondary, (Names{"ActionPayIncomeDue", "ButtonMoniesDue", "ToolBarSecondarySeparator",
                              "ActionCalculateRents", "ActionBadChequeIncome"}));
  Names filter = ToolBarNames(*screen.ToolBarFilter);
  std::erase_if(filter, [](const QString& name) { return name.contains("Grip"); });
  EXPECT_EQ(filter, (Names{"LabelFilter", "DBLookupFilter", "ToolBarFilterSeparator", "HidePayments"}));
  EXPECT_EQ(screen.ButtonMoniesDue->toolTip(), "Add fees and monies due");
  EXPECT_EQ(screen.Caption(), "Income");
  EXPECT_EQ(tvui::HelpContextOf(&screen), 9);
  EXPECT_EQ(screen.RecordType(), 2);
  EXPECT_EQ(Module->CurrentRecordType(), 2);
  // isVisibleTo tells whether the child would show along with the screen, so the answer does not
  // depend on the window's own visibility.
  EXPECT_FALSE(screen.GridChild->isVisibleTo(&screen));
  EXPECT_EQ(screen.SelectionFilter(),
            "IncomeId=" + std::to_string(Income().FieldByName("IncomeId").AsInteger()));

  // The custom fees of the focused row's property, its own hiding the default of the same name,
  // rebuilt each time the menu opens.
  ExecSql("insert into CustomFees (PropertyId, FeeName, Fee, CategoryId) values (1, 'Credit check', 60, 0)");
  // The fee was added for property 1, so the focused row must belong to it: the menu takes its
  // fees from the focused row.
  Grid().SetFocusedRow(
      RowOfIncome(Integer("select max(IncomeId) from Income where TenantId = 7 and not "
                          "IsDeleted and PropertyId = 1")));
  // The second pass proves that the fees are replaced and not appended: there must again be two of
  // them, not four.
  for (int pass = 0; pass < 2; ++pass) {
    // Emitted directly, so the menu is filled as on opening without a popup appearing.
    emit screen.MenuMoniesDue->aboutToShow();
    Names names = screen.MenuMoniesDue->ItemNames();
    ASSERT_EQ(names.size(), moniesDue.size() + 2);
    std::vector<QString> captions;
    for (QAction* item : screen.MenuMoniesDue->actions().mid(static_cast<qsizetype>(moniesDue.size())))
      captions.push_back(item->text());
    EXPECT_EQ(captions, (std::vector<QString>{"Credit check", "Insufficient funds"}));
  }
  tvds::TDataSet& income = Income();
  // The fee's name and amount must reach a new income of the focused row's tenant. AsCurrency
  // counts in ten-thousandths, so a fee of 60 reads as 600000. The dialog is then closed with
  // result 0.
  tvtest::Dialogs().Expect("rvIncome", [&](QWidget& dialog) {
    EXPECT_EQ(income.FieldByName("AmountDue").AsCurrency(), 60 * 10000);
    EXPECT_EQ(income.FieldByName("Category").AsString(), "Credit check");
    EXPECT_EQ(income.FieldByName("TenantId").AsInteger(), 7);
    tvtest::Done(dialog, 0);
  });
  // The entry right after the fixed ones, index 5, which is "Credit check" as the captions above
  // established.
  screen.MenuMoniesDue->actions()[static_cast<qsizetype>(moniesDue.size())]->trigger();
}

}  // namespace
