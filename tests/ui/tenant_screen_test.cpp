// The tenant screen in the main window over a copy of the sample database (the clock at
// 2015-02-20): the colours of the tenant list, the income tab's balances, the screen's actions,
// the links, the filter box, the logs that follow the focused tenant and the stored layouts.

#include "ui/screens/tenant_screen.h"

#include <QApplication>
#include <QBrush>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <functional>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/flows/mail_sender.h"
#include "data/settings_folders.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/string_list.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/record_view/record_view.h"
#include "tests/support/recording_runner.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/dialogs/select_amount_due.h"
#include "ui/dialogs/tenant_edit_dialog.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TFormTenant;
using tvwidgets::TGridTableView;

// The tests compare these colours exactly, component by component. In the cases below, Light marks
// overdue rent and a passed review, Fuchsia a tenancy or rent that has ended, and Yellow an end or
// review that is near.
const QColor Light(255, 128, 128);
const QColor Fuchsia(255, 0, 255);
const QColor Yellow(255, 255, 0);

// Each test gets a module over its own settings, then calls Show to build the reports module, the
// window and the screen. The helpers look the screen up through Window on each call, so they keep
// working after ShowAgain, while a reference from an earlier Show is dead by then.
class TenantScreenTest : public tvtest::TScreenTest {
 protected:
  // Stored filters, layouts and toolbar states are removed before the module opens, so each test
  // starts from the designed screen whatever an earlier run has saved.
  TenantScreenTest() {
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // The rfind call with position 0 is a prefix test: it also takes sections such as
    // "TFormTenant_tvMaster/tvMasterTenantName", where one column's layout is kept.
    for (const std::string& section : ini.ReadSections())
      if (section == "FormTenant" || section == "Layouts" || section == "Toolbar-FormTenant" ||
          section.rfind("TFormTenant_", 0) == 0)
        ini.EraseSection(section);
    OpenModule();
  }
  // The order matters. The window goes first because it was built over the module and linked to
  // the reports. The screen maker captures this fixture and would outlive it, so it is cleared
  // before the reports and the base's own parts go.
  void TearDown() override {
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
    Reports.reset();
    tvtest::TScreenTest::TearDown();
  }

  // The main window shown as the program shows it, with the tenant screen as its start page.
  TFormTenant& Show() {
    // The reports come before the window, which is linked to them. On a second call the old window
    // must already be gone, because this assignment destroys the reports module it was linked to;
    // ShowAgain and the last test reset Window for that reason.
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
                                                           tvdata::AppIniFile());
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    Window->LinkReportsModule(*Reports);
    // The maker runs later and dereferences Window and Reports at that moment, so it is registered
    // after both exist and before the window is shown and asks for its start page.
    tvui::SetScreenMaker(tvui::TScreenId::Tenant,
                         [this] { return tvui::MakeTenantScreen(*Module, Reports.get(), *Window); });
    Window->resize(1280, 800);
    Window->show();
    QApplication::processEvents();
    // The cast gives null when the start page is another form or there is none; throwing here ends
    // the test with a clear message instead of a null dereference in the checks.
    auto* screen = dynamic_cast<TFormTenant*>(Window->CurrentScreenForm());
    if (!screen) throw tvtest::EMissingWidget("the tenant screen as the start page");
    return *screen;
  }
  // The screen made again in the same window (its layouts saved first when asked).
  TFormTenant& ShowAgain(bool save) {
    // Saving has to happen while the old screen is alive, so it comes before the reset. The caller
    // must take the returned reference, as those from the earlier Show point to a destroyed
    // screen.
    if (save) Screen().SaveLayouts();
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
    return Show();
  }
  TFormTenant& Screen() { return dynamic_cast<TFormTenant&>(*Window->CurrentScreenForm()); }
  TGridTableView& Master() { return *Screen().tvMaster; }

  // Rows are found by tenant id because their positions depend on sorting and filtering. A missing
  // tenant records a failure without stopping the test and gives -1, so a caller that goes on to
  // index with the row should assert it first.
  int RowOf(int32_t tenantId) {
    for (int row = 0; row < Master().RowCount(); ++row)
      if (Master().Value(row, "TenantId").toInt() == tenantId) return row;
    ADD_FAILURE() << "no row for tenant " << tenantId;
    return -1;
  }
  // Asks the model for the cell's background just as the table view does when painting. An unknown
  // field or a cell without a background gives an invalid QColor, which equals none of the three
  // rule colours.
  QColor Background(TGridTableView& view, int row, const std::string& field) {
    tvwidgets::TGridColumn* column = view.ColumnByField(field);
    if (!column) return {};
    const QVariant value = view.Model().data(view.Model().index(row, column->Index()), Qt::BackgroundRole);
    // A QVariant holding a QColor can also be converted to a QBrush, so the type id is checked as
    // well; brushes give their colour here and plain colours fall through to the last line.
    if (value.canConvert<QBrush>() && value.typeId() == QMetaType::QBrush)
      return value.value<QBrush>().color();
    return value.value<QColor>();
  }
  // Returns the single integer of a query, so the tests use it for ids and keys as well as for
  // counts.
  int Count(const std::string& sql) { return Module->QueryInteger(sql); }
  // Looks the column up by its object name, not its field, as the calculated balance column
  // "tvIncome1Balance" is addressed that way. The column must exist, since the result is
  // dereferenced.
  QString Text(TGridTableView& view, int row, const QString& column) {
    return view.DisplayText(row, *view.ColumnByName(column));
  }

  // Members are destroyed in reverse order, so the platform, declared first, outlives the reports
  // module built on it, and the reports outlive the window.
  tvreport::TQtReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

TEST_F(TenantScreenTest, TheStartPageColoursTheSampleTenantsAndOffersItsActions) {
  TFormTenant& screen = Show();
  EXPECT_EQ(screen.objectName(), "FormTenant");
  ASSERT_EQ(Master().RowCount(), 3);
  // A selected row is painted in the selection colours, which would hide the colours of the rules,
  // so the selection is emptied before any background is read.
  Master().ClearSelection();
  const int seven = RowOf(7);
  for (int row = 0; row < Master().RowCount(); ++row) {
    for (const char* field : {"TenantName", "Active", "CurrentRent", "Outstanding", "CurrentRentDue",
                              "Property", "TenancyStart", "Expiry", "RentReview"}) {
      SCOPED_TRACE(std::string(field) + " row " + std::to_string(row));
      // All three sample tenants are overdue, so every listed cell is Light but one: tenant 7's
      // tenancy has ended, and in the Expiry column that colour wins over the overdue one.
      const QColor expected = row == seven && std::string(field) == "Expiry" ? Fuchsia : Light;
      EXPECT_EQ(Background(Master(), row, field), expected);
    }
  }
  // One row selected: paying and e-mailing it, but no charge for several.
  Master().ClearSelection();
  Master().SelectRow(0);
  // Called by hand after each change of the selection, so the enabled states are worked out at
  // once and the checks do not depend on when the event loop gets round to it.
  screen.ActionList1Update();
  EXPECT_TRUE(screen.ScreenQAction("ActionPayAll")->isEnabled());
  EXPECT_TRUE(screen.ScreenQAction("ActionEmailAll")->isEnabled());
  EXPECT_FALSE(screen.ScreenQAction("ActionAddMoniesSelected")->isEnabled());
  // SelectRow adds to the selection, so rows 0 and 1 are now both selected. The charge for several
  // tenants needs at least two, while paying and e-mailing need just one.
  Master().SelectRow(1);
  screen.ActionList1Update();
  EXPECT_TRUE(screen.ScreenQAction("ActionAddMoniesSelected")->isEnabled());
  Master().ClearSelection();
  screen.ActionList1Update();
  EXPECT_FALSE(screen.ScreenQAction("ActionPayAll")->isEnabled());

  // The child tabs in their order, the income tab active (ShowTenantIncome).
  std::vector<QString> tabs;
  for (int i = 0; i < screen.GridChild->Tabs().count(); ++i)
    tabs.push_back(screen.GridChild->Tabs().tabText(i));
  EXPECT_EQ(tabs, (std::vector<QString>{"Details", "Income", "Contacts", "Photos", "Logs"}));
  EXPECT_EQ(screen.GridChild->ActiveLevel(), screen.lvIncome);
  // The details tab: the focused tenant's card alone.
  int cards = 0;
  // The card view may hold a card for each tenant, but one that is not laid out has a null
  // rectangle. Adding up the non-null ones counts the cards really shown.
  for (int card = 0; card < screen.cvDetails->CardCount(); ++card)
    cards += !screen.cvDetails->CardRect(card).isNull();
  EXPECT_EQ(cards, 1);
  // The menus' entries in their order (the base's reports items after the tenant reports).
  EXPECT_EQ(
      screen.MenuReports->ItemNames(),
      (std::vector<QString>{"ActionReportCurrentTenants", "ActionReportTenantList", "ActionTenantPayments",
                            "ActionDetails", "ActionTenantDetailsAll", "ActionMonthlyInvoice",
                            "MenuSeparator1", "MenuReportDummy", "MenuSeparator2", "MenuShowAllReports"}));
  EXPECT_EQ(screen.MenuReports->Item("ActionDetails")->text(), "Tenant Details\tCtrl+Alt+D");
  EXPECT_EQ(screen.MenuMarkPaid->ItemNames(),
            (std::vector<QString>{"ActionPayIncomeDue_Tenant", "ActionPayAll"}));
  // The custom fees after their separator, made again at each opening.
  screen.MenuMoniesDuePopup();
  const std::vector<QString> fees = screen.MenuMoniesDue->ItemNames();
  // A second opening must give the same list: if the fees were appended without removing the
  // earlier ones, the menu would grow each time it is opened.
  screen.MenuMoniesDuePopup();
  EXPECT_EQ(screen.MenuMoniesDue->ItemNames(), fees);
  // The first five entries are fixed and end with the separator; the custom fees that follow
  // depend on the data, so they are left out of this comparison.
  EXPECT_EQ(std::vector<QString>(fees.begin(), fees.begin() + 5),
            (std::vector<QString>{"ActionIncomeDueAdd", "ActionAddMoniesSelected", "-", "ActionAddLateFee",
                                  "SeparatorMoniesDue"}));
  EXPECT_EQ(screen.ToolBarMain->layout()->indexOf(screen.MenuButtonReports),
            screen.ToolBarMain->layout()->indexOf(screen.ToolBarMain->OverflowButton()) - 1)
      << "the reports button last, before the toolbar's overflow button";
  EXPECT_FALSE(tvtest::SaveScreenshot(*Window, "tenant_screen").empty());
}

// Captions in words shown whole, every date in the one short form, and no count of days long
// gone for a tenancy with no end (Haldane and Okafor have none; Brennan's ended 2011-10-01).
TEST_F(TenantScreenTest, CaptionsInWordsDatesInOneFormAndNoExpiryWithoutAnEnd) {
  TFormTenant& screen = Show();
  Master().ClearSelection();
  TGridTableView& grid = Master();
  EXPECT_EQ(grid.ColumnByField("Expiry")->Caption(), "Days to Expiry");
  for (int32_t tenant : {5, 6})
    EXPECT_EQ(grid.DisplayText(RowOf(tenant), *grid.ColumnByField("Expiry")), "") << tenant;
  // The expected number comes from the database's own date arithmetic against the test's clock.
  // From 2011-10-01 to 2015-02-20 are 1238 days, so the cell reads "-1238": an end in the past
  // counts as negative days.
  const int days =
      Count("select cast(TenancyEnd - cast('2015-02-20' as date) as integer) from Tenant where TenantId = 7");
  EXPECT_LT(days, 0);
  EXPECT_EQ(grid.DisplayText(RowOf(7), *grid.ColumnByField("Expiry")), QString::number(days));

  // No raw field name (two words run together) in a header or on the card, and each shows whole.
  const QRegularExpression runTogether("[a-z][A-Z]");
  const QHeaderView& header = *grid.Table().horizontalHeader();
  for (tvwidgets::TGridColumn* column : grid.ColumnsInOrder()) {
    // A column can be hidden by itself or through its band, and it may have no band at all, hence
    // the null check. Hidden columns have no header to measure.
    if (!column->Visible() || (column->Band() && !column->Band()->Visible())) continue;
    SCOPED_TRACE(column->FieldName());
    EXPECT_FALSE(column->Caption().contains(runTogether)) << column->Caption().toStdString();
    // The section must be 24 pixels wider than the text alone, so a caption of 80 pixels needs a
    // section of at least 104.
    EXPECT_GE(header.sectionSize(grid.ColumnPosition(*column)),
              header.fontMetrics().horizontalAdvance(column->Caption()) + 24);
  }
  for (int i = 0; i < screen.cvDetails->RowCount(); ++i) {
    const tvwidgets::TGridCardRow& row = screen.cvDetails->Row(i);
    if (!row.Visible()) continue;
    EXPECT_FALSE(row.Caption().contains(runTogether)) << row.Caption().toStdString();
    // The card draws a colon after each caption, so the width is measured with it; without it the
    // check would accept a caption cut off at its end.
    EXPECT_GE(screen.cvDetails->CaptionWidth(),
              screen.cvDetails->fontMetrics().horizontalAdvance(row.Caption() + ":"));
  }

  // The dates of the list and of the income tab in the system's form (en_US here), four-digit year.
  const QRegularExpression shortDate("^[0-9]{2}/[0-9]{2}/[0-9]{4}$");
  // Counts the dates really checked. Empty cells are skipped in the tenant list, so without the
  // count the loops could pass having looked at nothing; more than ten must have been seen by the
  // end.
  int dates = 0;
  for (const char* field : {"NextRentDue", "CurrentRentDue", "RentReview", "TenancyStart", "TenancyEnd"})
    for (int row = 0; row < grid.RowCount(); ++row) {
      const QString text = grid.DisplayText(row, *grid.ColumnByField(field));
      if (text.isEmpty()) continue;
      EXPECT_TRUE(shortDate.match(text).hasMatch()) << field << " " << text.toStdString();
      ++dates;
    }
  TGridTableView& income = *screen.tvIncome1;
  // Unlike the tenant list, an income row may not have an empty date: an empty text does not match
  // the pattern and fails here.
  for (int row = 0; row < income.RowCount(); ++row, ++dates)
    EXPECT_TRUE(shortDate.match(income.DisplayText(row, *income.ColumnByField("IncomeDate"))).hasMatch());
  EXPECT_GT(dates, 10);
  // The day and the month differ in this date, so it also fixes their order: 10/01/2011 is the
  // first of October, month first, which the pattern alone could not tell.
  EXPECT_EQ(grid.DisplayText(RowOf(7), *grid.ColumnByField("TenancyEnd")), "10/01/2011");

  grid.Table().scrollTo(grid.Model().index(0, grid.ColumnByField("Expiry")->Index()));
  EXPECT_FALSE(tvtest::SaveScreenshot(*Window, "tenant_screen_tenancy").empty());
  screen.GridChild->SetActiveLevel(*screen.lvDetails);
  QApplication::processEvents();
  EXPECT_FALSE(tvtest::SaveScreenshot(*screen.GridChild, "tenant_details_card").empty());
}

TEST_F(TenantScreenTest, TheColourRulesOverTenantsWrittenBySql) {
  // Today is 2015-02-20 (day t); tenants 101.. with their income total rows.
  ExecSql("update Tenant set IsDeleted = true");
  // One tenant and the one cell to look at. Amounts and dates are kept as text because they are
  // pasted into the SQL as they stand; a null date is written as SQL null.
  struct TCase {
    const char* Name;
    const char* Owing;  // nullptr: no summary row
    const char* Due;
    const char* Rate;
    bool Active;
    const char* TenancyEnd;
    const char* RentEnd;
    const char* Review;
    const char* Field;  // the column looked at
    bool Flag;
    QColor Expected;  // invalid: the row's normal background
  };
  // The cases sit on both sides of each limit. Owing 99.99 is not coloured even long overdue, 100
  // is. With the due date still ahead, 100 at rate 100 stays plain but 150 does not. An end 0 or
  // 27 days ahead is Yellow, 28 days plain and yesterday Fuchsia. A passed review is Light, and a
  // near one stays Yellow even in an overdue row.
  const TCase cases[] = {
      {"99.99 owed long ago",
       "99.99",
       "2014-01-01",
       "50",
       true,
       nullptr,
       nullptr,
       nullptr,
       "TenantName",
       true,
       {}},
      {"100 owed since yesterday", "100", "2015-02-19", "500", true, nullptr, nullptr, nullptr, "TenantName",
       true, Light},
      {"100 due tomorrow at rate 100",
       "100",
       "2015-02-21",
       "100",
       true,
       nullptr,
       nullptr,
       nullptr,
       "CurrentRent",
       true,
       {}},
      {"150 at rate 100", "150", "2015-02-21", "100", true, nullptr, nullptr, nullptr, "Property", true,
       Light},
      {"no total row", nullptr, nullptr, "100", true, nullptr, nullptr, nullptr, "TenantName", true, {}},
      {"overdue with the flag off",
       "100",
       "2015-02-19",
       "500",
       true,
       nullptr,
       nullptr,
       nullptr,
       "TenantName",
       false,
       {}},
      {"tenancy ends today", "0", "2015-02-19", "100", true, "2015-02-20", nullptr, nullptr, "Expiry", true,
       Yellow},
      {"tenancy ended yesterday", "0", "2015-02-19", "100", true, "2015-02-19", nullptr, nullptr, "Expiry",
       true, Fuchsia},
      {"inactive, ended",
       "0",
       "2015-02-19",
       "100",
       false,
       "2015-02-19",
       nullptr,
       nullptr,
       "Expiry",
       true,
       {}},
      {"tenancy ends in 28 days",
       "0",
       "2015-02-19",
       "100",
       true,
       "2015-03-20",
       nullptr,
       nullptr,
       "Expiry",
       true,
       {}},
      {"rent ended yesterday", "0", "2015-02-19", "100", true, nullptr, "2015-02-19", nullptr, "RentEndDate",
       true, Fuchsia},
      {"rent ends in 27 days", "0", "2015-02-19", "100", true, nullptr, "2015-03-19", nullptr, "RentEndDate",
       true, Yellow},
      {"review in 28 days",
       "0",
       "2015-02-19",
       "100",
       true,
       nullptr,
       nullptr,
       "2015-03-20",
       "RentReview",
       true,
       {}},
      {"review in 27 days", "0", "2015-02-19", "100", true, nullptr, nullptr, "2015-03-19", "RentReview",
       true, Yellow},
      {"review yesterday", "0", "2015-02-19", "100", true, nullptr, nullptr, "2015-02-19", "RentReview", true,
       Light},
      {"overdue, its review in 27 days", "200", "2015-02-19", "100", true, nullptr, nullptr, "2015-03-19",
       "RentReview", true, Yellow},
  };
  // Quotes a date for the SQL text, or gives the word null without quotes, so that a missing date
  // is stored as null and not as a string.
  auto date = [](const char* d) { return d ? std::string("'") + d + "'" : std::string("null"); };
  int id = 100;
  for (const TCase& c : cases) {
    // Raised before use, so the first case is tenant 101, the second 102 and so on. The checking
    // loop below counts the same way and must stay in step with this one.
    ++id;
    ExecSql(
        "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, Active, TenancyStart, TenancyEnd, "
        "RentEndDate, CurrentRent, RentPeriod) values (" +
        std::to_string(id) + ", 1, " + tvdata::SqlQuoted(c.Name) + ", false, " +
        (c.Active ? "true" : "false") + ", '2014-01-01', " + date(c.TenancyEnd) + ", " + date(c.RentEnd) +
        ", " + c.Rate + ", 1)");
    // The list's balance comes from this summary row: AmountExpected less AmountActual is what is
    // owed, here the whole of Owing, and PeriodFor is the date it has been due since. With no row
    // at all the tenant must count as owing nothing.
    if (c.Owing)
      ExecSql(
          "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
          "values (" +
          std::to_string(id) + ", 1, 3, " + c.Owing + ", 0, " + date(c.Due) + ")");
    // The review date is stored with a rent rate and not with the tenant, so a case with a review
    // needs a rate row of its own.
    if (c.Review)
      ExecSql("insert into RentRate (TenantId, FromDate, Rent, RentReview, RentPeriod) values (" +
              std::to_string(id) + ", '2014-01-01', " + c.Rate + ", " + date(c.Review) + ", 1)");
  }
  // Inactive tenants too.
  tvdata::AppIniFile().WriteString("FormTenant", "Filter", "(All)");
  // The screen is made only after the tenants and the stored filter are written, so that the list
  // opens with all of them. Under a filter for active tenants the case "inactive, ended" would
  // have no row to look at.
  Show();
  Master().ClearSelection();
  id = 100;
  for (const TCase& c : cases) {
    ++id;
    SCOPED_TRACE(c.Name);
    // The option is changed while the screen is already open, and the background is read straight
    // afterwards, so the colours have to follow its current value.
    User->SetFlagWhenOverdue(c.Flag);
    const int row = RowOf(id);
    ASSERT_GE(row, 0);
    const QColor shown = Background(Master(), row, c.Field);
    // A default QColor is invalid and stands for "no rule applies". The normal background depends
    // on the style, so the test only rules out the three colours and does not expect a certain
    // one.
    if (c.Expected.isValid())
      EXPECT_EQ(shown, c.Expected);
    else
      EXPECT_TRUE(shown != Light && shown != Fuchsia && shown != Yellow) << shown.name().toStdString();
  }
  // A selected overdue row keeps the selection colours.
  User->SetFlagWhenOverdue(true);
  // Tenant 102 is the second case, "100 owed since yesterday", and 104 the fourth, "150 at rate
  // 100". Both are overdue, so the selection is what makes them differ.
  const int overdue = RowOf(102);
  Master().SelectRow(overdue);
  EXPECT_NE(Background(Master(), overdue, "TenantName"), Light);
  EXPECT_EQ(Background(Master(), RowOf(104), "TenantName"), Light) << "the row beside it keeps its colour";
}

TEST_F(TenantScreenTest, TheIncomeTabRunsItsBalanceInViewOrderAndFootsItUnderNotes) {
  ExecSql("update Tenant set IsDeleted = true");
  ExecSql(
      "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, Active, TenancyStart, CurrentRent, "
      "RentPeriod) values (201, 1, 'Ledger, Lee', false, true, '2014-01-01', 100, 1)");
  // Two charges of 100 and 50 with a payment of 40 between them by date. The amounts are all
  // different, so each order of the rows gives its own series of balances.
  const char* rows[] = {"(false, false, 100, null, 1, 201, '2015-01-01', '2015-01-01', 'Rent')",
                        "(false, true, null, 40, 1, 201, '2015-01-15', '2015-01-01', 'Rent Payment')",
                        "(false, false, 50, null, 1, 201, '2015-02-01', '2015-02-01', 'Rent')"};
  for (const char* row : rows)
    ExecSql(
        std::string("insert into Income (IsDeleted, Payment, AmountDue, AmountPaid, PropertyId, TenantId, "
                    "IncomeDate, ForPeriod, Category) values ") +
        row);
  TFormTenant& screen = Show();
  TGridTableView& income = *screen.tvIncome1;
  ASSERT_EQ(income.RowCount(), 3);
  auto balances = [&] {
    std::vector<QString> texts;
    for (int row = 0; row < income.RowCount(); ++row) texts.push_back(Text(income, row, "tvIncome1Balance"));
    return texts;
  };
  // Newest first as the query reads them: 50, then the payment, then 100.
  EXPECT_EQ(balances(), (std::vector<QString>{"$50.00", "$10.00", "$110.00"}));
  // Now oldest first: 100, then 100 - 40 = 60, then 60 + 50 = 110. The balance is added up along
  // the rows as they are shown, so sorting changes the steps but not the last figure.
  income.SortBy({{income.ColumnByField("IncomeDate"), false}});
  EXPECT_EQ(balances(), (std::vector<QString>{"$100.00", "$60.00", "$110.00"}));
  // The footers hold the sums of the charges, 100 + 50, and of the payments, 40, and then their
  // difference. None of them depends on the sort order.
  EXPECT_EQ(income.FooterText(0), "$150.00");
  EXPECT_EQ(income.FooterText(1), "$40.00");
  EXPECT_EQ(income.FooterText(2), "$110.00");
  // The total owed is a footer item of its own placed under Notes, so its position has to be
  // checked apart from its text.
  EXPECT_EQ(income.FooterItem(2).Column, income.ColumnByField("Notes"));
  screen.GridChild->SetActiveLevel(*screen.lvIncome);
  EXPECT_FALSE(tvtest::SaveScreenshot(*screen.GridChild, "tenant_income_tab").empty());
}

// What a tenant owes reads the same wherever it shows: the Owing column, the income tab's footer
// and the outstanding total of "Select Amount Paid" are the SQL sums over the tenant's income,
// though the sample allocates no payment to a charge.
TEST_F(TenantScreenTest, OwingTheIncomeTabAndSelectAmountPaidAgreeWithTheSqlSums) {
  TFormTenant& screen = Show();
  for (int32_t tenant : {5, 6, 7}) {
    SCOPED_TRACE(tenant);
    // The common tail of the queries. Deleted income is left out, as it must not count towards
    // what a tenant owes.
    const std::string of = " from Income where IsDeleted = false and TenantId = " + std::to_string(tenant);
    const double due = Module->QueryFloat("select coalesce(sum(AmountDue), 0)" + of);
    const double paid = Module->QueryFloat("select coalesce(sum(AmountPaid), 0)" + of);
    // With no payments, a balance that ignored them would still agree with the sums, so the sample
    // must hold some for this comparison to mean anything.
    ASSERT_GT(paid, 0);
    // Amounts are turned into text by the program's own formatter, so all the places are compared
    // as the user reads them, currency sign and rounding included.
    auto money = [](double amount) {
      return QString::fromStdString(tvdata::TDataModuleData::MoneyText(amount));
    };
    const int row = RowOf(tenant);
    // The income tab shows the focused tenant's rows. The events are processed before its footers
    // are read, so that any work queued by the move is done.
    Master().SetFocusedRow(row);
    QApplication::processEvents();
    EXPECT_EQ(Master().DisplayText(row, *Master().ColumnByField("Outstanding")), money(due - paid));
    TGridTableView& income = *screen.tvIncome1;
    EXPECT_EQ(income.FooterText(0), money(due));
    EXPECT_EQ(income.FooterText(1), money(paid));
    EXPECT_EQ(income.FooterText(2), money(due - paid));

    QString outstanding;
    int charges = -1;
    // The handler is queued before the dialog is opened, because SelectAmountPaid returns only
    // once the dialog is closed. If the dialog never came up, outstanding would stay empty and
    // fail the comparison below.
    tvtest::Dialogs().Expect("dlgSelectAmountDue", [&](QWidget& dialog) {
      auto& grid = tvtest::Find<TGridTableView>(dialog, "tvCategory");
      outstanding = grid.FooterText(0);
      charges = grid.RowCount();
      static_cast<QDialog&>(dialog).reject();
    });
    tvdata::TAmountDue chosen;
    tvui::TdlgSelectAmountDue::SelectAmountPaid(*Module, tenant, -1, chosen, 0);
    EXPECT_EQ(outstanding, money(due - paid));
    // The payments pay the oldest charges: those are not listed as owing.
    EXPECT_LT(charges, Count("select count(*)" + of + " and Payment = false"));
  }
}

TEST_F(TenantScreenTest, MarkSelectedAsPaidPaysEachTenantsBalanceOnTheDateGiven) {
  TFormTenant& screen = Show();
  QAction& pay = *screen.ScreenQAction("ActionPayAll");
  const std::string payments = "select count(*) from Income where Payment = true and IsDeleted = false";
  const int before = Count(payments);

  // Cancel, and a text that is no date, pay nothing; the error shows once.
  Master().SelectAll();
  // Triggering a disabled QAction does nothing, so the enabled state must catch up with the new
  // selection first; otherwise no input box would appear.
  screen.ActionList1Update();
  tvtest::Dialogs().Expect("InputBox", [](QWidget& box) { tvtest::Click(box, "ButtonCancel"); });
  pay.trigger();
  tvtest::Dialogs().Expect("InputBox", [](QWidget& box) {
    auto& edit = tvtest::Find<QLineEdit>(box, "EditInput");
    edit.setText("31/31/2015");
    tvtest::Click(box, "ButtonOK");
  });
  tvtest::Dialogs().ExpectError("'31/31/2015' is not a valid date");
  pay.trigger();
  // Nothing pending means that both input boxes and the error really came up. The unchanged count
  // of payments alone would also be true if the action had done nothing.
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);
  EXPECT_EQ(Count(payments), before);

  // All three tenants with today's date as the box proposes it.
  std::map<int32_t, std::pair<double, int32_t>> owed;  // tenant: its balance and last charge
  // Balance and last charge are noted before the payments are made: paying brings the balance to
  // zero, and afterwards there would be nothing left to compare the amounts with.
  for (int32_t tenant : {5, 6, 7}) {
    owed[tenant] = {
        Module->QueryFloat("select coalesce(AmountExpected, 0) - coalesce(AmountActual, 0) from "
                           "Summary where ParentType = 1 and SummaryType = 3 and ParentId = " +
                           std::to_string(tenant)),
        Module->QueryInteger("select max(IncomeId) from Income where Payment = false and TenantId = " +
                             std::to_string(tenant))};
    // Owing over 100 puts each tenant above the limit for the overdue colour, so its absence after
    // the payment shows that the list was read again.
    ASSERT_GT(owed[tenant].first, 100) << tenant;
  }
  QString proposed;
  tvtest::Dialogs().Expect("InputBox", [&](QWidget& box) {
    proposed = tvtest::Find<QLineEdit>(box, "EditInput").text();
    tvtest::Click(box, "ButtonOK");
  });
  pay.trigger();
  // The program's one date form: the system's short date (en_US in these tests), four-digit year.
  EXPECT_EQ(proposed, "02/20/2015");
  EXPECT_EQ(Count(payments), before + 3);
  for (const auto& [tenant, expected] : owed) {
    SCOPED_TRACE(tenant);
    const std::string of = " from Income where Payment = true and IncomeDate = '2015-02-20' and TenantId = " +
                           std::to_string(tenant);
    // Exactly one payment for each tenant must exist before its fields are read, as the next two
    // queries each expect a single row. The payment covers the whole balance and points to the
    // tenant's last charge.
    EXPECT_EQ(Count("select count(*)" + of), 1);
    EXPECT_DOUBLE_EQ(Module->QueryFloat("select AmountPaid" + of), expected.first);
    EXPECT_EQ(Count("select RelatedIncomeId" + of), expected.second);
  }
  Master().ClearSelection();
  // The list read again: nothing owed, so no row is overdue; the passed reviews and tenant 7's end
  // keep their colours.
  for (int row = 0; row < Master().RowCount(); ++row) {
    SCOPED_TRACE(row);
    // The zero is read from the grid and not by SQL, so it fails if the payments were stored but
    // the list kept its old figures.
    EXPECT_EQ(Master().CurrencyValue(row, "Outstanding"), 0);
    EXPECT_NE(Background(Master(), row, "TenantName"), Light);
    EXPECT_EQ(Background(Master(), row, "RentReview"), Light);
  }
  EXPECT_EQ(Background(Master(), RowOf(7), "Expiry"), Fuchsia);
  EXPECT_EQ(Window->HintPanel().text(), "Tenants marked as paid");
  EXPECT_FALSE(Window->ProgressBar().isVisible());
}

TEST_F(TenantScreenTest, SelectionFilterCaptionAndAChargeForSeveralFollowGridOrder) {
  TFormTenant& screen = Show();
  ASSERT_EQ(Master().RowCount(), 3);
  std::vector<int32_t> ids;
  // As a letter addresses each: title, first and last name (the sample's tenants have all three),
  // never the stored "Brennan, Luke Mr" turned into "Luke Mr Brennan".
  std::vector<std::string> names;
  std::vector<std::string> stored;
  tvds::TDataSet& tenants = Module->QueryByName("sqlTenantList_");
  for (int row = 0; row < 3; ++row) {
    ids.push_back(Master().Value(row, "TenantId").toInt());
    stored.push_back(Master().DisplayText(row, *Master().ColumnByField("TenantName")).toStdString());
    // The grid shows the stored name as one text, so the dataset is moved to the same tenant to
    // read title, first and last name apart.
    ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(ids.back()), 0));
    names.push_back(tenants.FieldByName("Title").AsString() + " " +
                    tenants.FieldByName("FirstName").AsString() + " " +
                    tenants.FieldByName("LastName").AsString());
  }
  const size_t brennan = std::string(names[0] + names[1] + names[2]).find("Mr Luke Brennan");
  EXPECT_NE(brennan, std::string::npos);
  // Clicked bottom up: the texts still read top down.
  Master().ClearSelection();
  // Row 2 is focused and selected before row 0, so code that follows the order of the clicks would
  // give ids[2] first. With tenants 5, 6 and 7 from top to bottom, the filter must read "TenantId
  // in (5,7)".
  Master().SetFocusedRow(2);
  Master().SelectRow(2);
  Master().SelectRow(0);
  EXPECT_EQ(screen.SelectionFilter(),
            "TenantId in (" + std::to_string(ids[0]) + "," + std::to_string(ids[2]) + ")");
  EXPECT_EQ(screen.SelectionCaption(), "Tenants " + names[0] + "," + names[2]);
  Master().ClearSelection();
  Master().SetFocusedRow(1);
  Master().SelectRow(1);
  // A single tenant uses the plain comparison, such as "TenantId=6", and the caption's singular
  // "Tenant", instead of a list with one entry.
  EXPECT_EQ(screen.SelectionFilter(), "TenantId=" + std::to_string(ids[1]));
  EXPECT_EQ(screen.SelectionCaption(), "Tenant " + names[1]);

  // "Add monies due for selected": one dialog naming all three in grid order, the charge stored
  // for the top one and copied for the others.
  Master().ClearSelection();
  for (int row : {2, 1, 0}) Master().SelectRow(row);
  screen.ActionList1Update();
  // The reference text is what tells the new charges from those of the sample, so the same words
  // must be set in the dialog's handler below.
  const std::string charges =
      "select count(*) from Income where Payment = false and Reference = 'For all three'";
  QString shown;
  tvtest::Dialogs().Expect("rvIncomeMultiple", [&](QWidget& dialog) {
    // The names are looked for in three places, since the control may show them as its current
    // text, in a line edit or, with no item chosen, as a placeholder. The first one that is not
    // empty is taken.
    shown = tvtest::Find<QWidget>(dialog, "luComboIncomeTenantMultiple").property("currentText").toString();
    if (shown.isEmpty())
      if (auto* edit = dialog.findChild<QLineEdit*>("luComboIncomeTenantMultiple")) shown = edit->text();
    if (shown.isEmpty())
      shown = tvtest::Find<QComboBox>(dialog, "luComboIncomeTenantMultiple").placeholderText();
    // The fields are set in the income dataset the dialog works on rather than typed; ButtonOK
    // then stores the record and makes the copies for the other tenants.
    tvds::TDataSet& income = Module->TableByName("tblIncome_");
    income.FieldByName("AmountDue").SetAsFloat(25);
    income.FieldByName("ForPeriod").SetAsDateTime(tvds::EncodeDate(2015, 2, 20));
    income.FieldByName("Reference").SetAsString("For all three");
    tvtest::Click(dialog, "ButtonOK");
  });
  screen.ScreenQAction("ActionAddMoniesSelected")->trigger();
  // The dialog lists the names as stored, last name first, unlike the caption above, and from the
  // top row down although the rows were selected from the bottom up.
  EXPECT_EQ(shown.toStdString(), stored[0] + ", " + stored[1] + ", " + stored[2]);
  EXPECT_EQ(Count(charges), 3);
  // The smallest new IncomeId belongs to the charge written first, so this shows that the top
  // tenant got the original and the others the copies.
  EXPECT_EQ(
      Count(
          "select TenantId from Income where IncomeId in (select min(IncomeId) from Income where Reference = "
          "'For all three')"),
      ids[0]);
}

TEST_F(TenantScreenTest, EmailGoesToTheSelectedTenantsThatHaveAnAddressAndNowhereWithoutOne) {
  tvtest::TRecordingRunner runner;
  // The recorder takes the place of starting a mail program and keeps the arguments of each run.
  // It is a local variable, so the last line of the test takes it out of the module before it goes
  // out of scope.
  Module->Mail().SetMailRunner(&runner);
  ExecSql("update Tenant set Email = 'five@example.com' where TenantId = 5");
  ExecSql("update Tenant set Email = '' where TenantId = 6");
  ExecSql("update Tenant set Email = 'seven@example.com' where TenantId = 7");
  TFormTenant& screen = Show();
  tvds::TDataSet& tenants = Module->QueryByName("sqlTenantList_");
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(6), 0));
  const QString six = QString::fromStdString(tenants.FieldByName("Title").AsString() + " " +
                                             tenants.FieldByName("FirstName").AsString() + " " +
                                             tenants.FieldByName("LastName").AsString());
  Master().ClearSelection();
  Master().SelectRow(RowOf(6));
  // The user is told whom the mail cannot reach, rather than left waiting for a mail client.
  tvtest::Dialogs().ExpectMessage("MessageInformation",
                                  "No e-mail address is set for " + six + ", so no e-mail was started.");
  // With no address among the selected tenants, the user gets a message and the runner is not
  // called at all. The message was queued first, because it is answered during this call.
  screen.ActionEmailAllExecute();
  EXPECT_TRUE(runner.Runs.empty()) << "no address: no mail program";
  Master().SelectAll();
  tvtest::Dialogs().ExpectMessage("MessageInformation", "No e-mail address is set for " + six +
                                                            ": the e-mail goes to the other tenants.");
  screen.ActionEmailAllExecute();
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);
  // One run for both tenants: they share a single mail, whose link is the last argument, instead
  // of a mail client opening for each.
  ASSERT_EQ(runner.Runs.size(), 1u);
  const std::string& link = runner.Runs[0].back();
  EXPECT_EQ(link.rfind("mailto:", 0), 0u) << link;
  EXPECT_NE(link.find("five@example.com"), std::string::npos) << link;
  EXPECT_NE(link.find("seven@example.com"), std::string::npos) << link;
  Module->Mail().SetMailRunner(nullptr);
}

TEST_F(TenantScreenTest, TheOwingLinkOpensThePaymentDialogForItsTenant200MsLater) {
  TFormTenant& screen = Show();
  const int row = RowOf(6);
  Master().SetFocusedRow(row);
  tvwidgets::TGridColumn& owing = *Master().ColumnByField("Outstanding");
  // The runner's list of dialogs shown spans the tests of the program: only new ones count.
  const qsizetype shown = tvtest::Dialogs().Shown().count("rvIncomePayment");
  // The click handler is called directly with row and column. It only schedules the dialog; the
  // test's scheduler then moves time by hand, so 199 ms show nothing and one more millisecond
  // opens it, with no real waiting.
  screen.tvMasterCellClick(Master(), row, owing);
  Scheduler.Advance(199);
  EXPECT_EQ(tvtest::Dialogs().Shown().count("rvIncomePayment"), shown);
  int32_t tenant = 0;
  // Queued only after the 199 ms step, so a dialog that opened too early would meet no
  // expectation. It is rejected after the tenant is read, so that no payment is stored.
  tvtest::Dialogs().Expect("rvIncomePayment", [&](QWidget& dialog) {
    tenant = Module->QueryByName("sqlIncomePayment_").FieldByName("TenantId").AsInteger();
    tvtest::Done(dialog, QDialog::Rejected);
  });
  Scheduler.Advance(1);
  EXPECT_EQ(tenant, 6);
}

TEST_F(TenantScreenTest, ChoosingActiveTenantsInTheFilterBoxStoresAndAppliesIt) {
  TFormTenant& screen = Show();
  tvwidgets::TDBLookupCombo& box = *screen.DBLookupFilter;
  box.DropDown();
  ASSERT_TRUE(tvtest::WaitFor([&] { return box.view()->isVisible(); }));
  const int active = box.findText("(Active Tenants)");
  ASSERT_GE(active, 0);
  // The entry is picked in the open list and confirmed with Return, as a user does it. Setting the
  // box's index from code would not count as a user's choice, for which Qt sends its activated
  // signal.
  box.view()->setCurrentIndex(box.model()->index(active, 0));
  QTest::keyClick(box.view(), Qt::Key_Return);
  // The choice is handled through events, so the test waits until the filter is stored before it
  // looks at the dataset.
  ASSERT_TRUE(tvtest::WaitFor(
      [&] { return tvdata::AppIniFile().ReadString("FormTenant", "Filter", "") == "(Active Tenants)"; }));
  // The readable entry becomes a condition on the fields, which leaves out deleted tenants as
  // well. The filter's text has no effect until Filtered is on, so both are checked.
  EXPECT_EQ(screen.MasterDataSet()->Filter(), "(Active) and (IsDeleted = false)");
  EXPECT_TRUE(screen.MasterDataSet()->Filtered());
  EXPECT_FALSE(tvtest::SaveScreenshot(*screen.AdvDockPanel, "tenant_filter_toolbar").empty());
}

TEST_F(TenantScreenTest, ALogTypedForOneTenantFollowsThatTenant) {
  TFormTenant& screen = Show();
  screen.GridChild->SetActiveLevel(*screen.lvLogs);
  TGridTableView& logs = *screen.tvLogs;
  Master().SetFocusedRow(RowOf(5));
  const std::string ofFive = "select count(*) from Logs where ParentType = 1 and ParentId = 5";
  const int before = Count(ofFive);
  // Row 0 is the line for typing a new log and not a stored one, so the first real log comes after
  // it. The rest of the test depends on typing into that line.
  ASSERT_EQ(logs.RowKind(0), TGridTableView::TRowKind::NewItem);
  tvwidgets::TGridColumn& text = *logs.ColumnByName("tvLogsLog");
  logs.SetFocusedRow(0);
  logs.SetFocusedColumn(text);
  const QModelIndex cell = logs.Model().index(0, text.Index());
  logs.Table().edit(cell);
  // For an open cell, indexWidget gives the editor that the view has created. It is null when the
  // column cannot be edited, and typing into it would then crash.
  QWidget* editor = logs.Table().indexWidget(cell);
  ASSERT_NE(editor, nullptr) << "no cell editor opened";
  QTest::keyClicks(editor, "Gas check");
  auto* delegate = logs.Table().itemDelegate();
  // These are the signals a delegate sends when the user leaves a cell: the first moves the typed
  // text into the model, the second closes the editor. Only PostRow then writes the record to the
  // database.
  emit delegate->commitData(editor);
  emit delegate->closeEditor(editor);
  ASSERT_TRUE(logs.PostRow());
  EXPECT_EQ(Count(ofFive), before + 1);
  // The highest LogId is the log just stored. Its ParentType and ParentId were not typed, so they
  // must have been filled in from the focused tenant.
  const std::string newest = " from Logs where LogId in (select max(LogId) from Logs)";
  EXPECT_EQ(Count("select ParentType" + newest), 1);
  EXPECT_EQ(Count("select ParentId" + newest), 5);
  // Rows that hold no data, such as the line for a new log, are passed over, so text left there
  // cannot be taken for a stored log.
  auto shows = [&] {
    for (int row = 0; row < logs.RowCount(); ++row)
      if (logs.IsDataRow(row) && logs.DisplayText(row, text).startsWith("Gas check")) return true;
    return false;
  };
  EXPECT_TRUE(shows());
  // Moving the focus to tenant 7 must take the log out of the list, and moving back must bring it
  // in again: this tells a list that follows the focus from one that merely kept the row.
  Master().SetFocusedRow(RowOf(7));
  EXPECT_FALSE(shows());
  Master().SetFocusedRow(RowOf(5));
  EXPECT_TRUE(shows());
  // The category choices are the log categories.
  tvds::TStringList codes;
  Module->ListCodeDescriptions("CTGY8", codes);
  ASSERT_GT(codes.Count(), 0);
  EXPECT_EQ(logs.ColumnByName("tvLogsCategory")->Properties().Items.size(),
            static_cast<size_t>(codes.Count()));
}

TEST_F(TenantScreenTest, LayoutsComeBackOnlyOnceSavedWithTheCardsAndToolbars) {
  tvini::TIniFile& ini = tvdata::AppIniFile();
  // A stored width while the marker is missing is not taken: the designed layout shows.
  ini.WriteInteger("TFormTenant_tvMaster/tvMasterTenantName", "Width", 333);
  // A pointer and not a reference, because ShowAgain destroys this screen and the variable has to
  // be set to the new one.
  TFormTenant* screen = &Show();
  // The designed width: 100 pixels, or what its caption needs to show whole.
  EXPECT_NE(Master().ColumnByName("tvMasterTenantName")->Width(), 333);
  EXPECT_GE(Master().ColumnByName("tvMasterTenantName")->Width(), 100);
  EXPECT_EQ(Master().ColumnsInOrder().front()->objectName(), "tvMasterTenantName");
  EXPECT_FALSE(Master().ColumnByName("tvMasterRentEndDate")->Visible());

  // Each change touches another part of the stored layout: column order, column visibility,
  // visibility and order of the card's rows, and a toolbar. All are checked again after the window
  // is remade.
  Master().MoveColumn(*Master().ColumnByName("tvMasterActive"), 0);
  Master().ColumnByName("tvMasterUnit")->SetVisible(false);
  screen->cvDetails->RowByName("cvDetailsCompany")->SetVisible(false);
  screen->cvDetails->MoveRow(*screen->cvDetails->RowByName("cvDetailsNotes"), 0);
  screen->AdvDockPanel->SetToolBarVisible(*screen->ToolBarSecondary, false);
  screen = &ShowAgain(true);
  // Saving also writes the marker whose absence made the stored width of 333 be ignored above;
  // with it in place, the second screen takes the saved layouts.
  EXPECT_EQ(ini.ReadString("Layouts", "Reset_010", ""), "0");
  EXPECT_EQ(ini.ReadString("Toolbar-FormTenant", "ToolBarSecondary.Visible", ""), "0");
  EXPECT_EQ(Master().ColumnsInOrder().front()->objectName(), "tvMasterActive");
  EXPECT_FALSE(Master().ColumnByName("tvMasterUnit")->Visible());
  EXPECT_FALSE(screen->cvDetails->RowByName("cvDetailsCompany")->Visible());
  EXPECT_EQ(screen->cvDetails->RowPosition(*screen->cvDetails->RowByName("cvDetailsNotes")), 0);
  // isVisibleTo asks whether the toolbar would show if the panel did, so the answer depends on the
  // toolbar's own state and not on whether the window is on screen.
  EXPECT_FALSE(screen->ToolBarSecondary->isVisibleTo(screen->AdvDockPanel));
  EXPECT_TRUE(ini.SectionExists("TFormTenant_cvPhotos"));
  EXPECT_FALSE(screen->tvLogs->AllowGrouping()) << "the logs stay ungrouped";
}

}  // namespace

// After a change of a tenant's charges the list's Owing and the Income tab's balance are that
// tenant's balance by SQL, with the focus on it: a charge marked as paid from its context menu
// and on the income screen, the balance paid by the toolbar's "Mark as paid", a new tenant's
// first charge, and the rents the rent rates dialog calculated again.
TEST_F(TenantScreenTest, TheOwingFollowsTheChargesOfTheTenantChanged) {
  tvui::TDataModuleShared shared;
  // Makes the fixture's module the program's shared one for code that does not get it as an
  // argument. The pointer does not own it, so it is set back to null at the end, before the module
  // is destroyed.
  tvdata::SetDataModuleData(Module.get());
  // The balance in ten-thousandths as a whole number, the unit CurrencyValue uses, so it can be
  // compared exactly: 500.00 becomes 5000000. Rounding removes the small error of the
  // floating-point sum.
  const auto balanceOf = [this](int32_t tenant) {
    return std::llround(
        Module->QueryFloat("select sum(coalesce(AmountDue, 0) - coalesce(AmountPaid, 0)) from Income where "
                           "IsDeleted = false and TenantId = " +
                           std::to_string(tenant)) *
        10000);
  };
  struct TCase {
    const char* Name;
    // Makes one change through the user interface and returns the tenant concerned. It must leave
    // the tenant screen current, since the common checks after it read the tenant list.
    std::function<int32_t(TFormTenant&)> Change;  // the tenant changed
  };
  const TCase cases[] = {
      {"Mark as paid on a charge",
       [&](TFormTenant& screen) {
         const int32_t tenant = 6;
         Master().SetFocusedRow(RowOf(tenant));
         screen.GridChild->SetActiveLevel(*screen.lvIncome);
         QApplication::processEvents();
         tvds::TDataSet& income = Module->QueryByName("sqlTenantIncome_");
         bool found = false;
         // The loop's Next still runs after the charge is found and before the condition ends it,
         // so the cursor has moved one record on. With the charge second of three records it
         // stands on the third, and Prior goes back to the second.
         for (income.First(); !income.Eof() && !found; income.Next())
           found = income.FieldByName("AmountDue").AsFloat() > 0;
         EXPECT_TRUE(found);
         income.Prior();
         const int64_t before = balanceOf(tenant);
         tvtest::Dialogs().Expect("rvIncomePayment",
                                  [](QWidget& dialog) { tvtest::Click(dialog, "ButtonOK"); });
         Window->Actions().Find("ActionPayIncomeDue_TenantItem")->trigger();
         // One charge is paid and others may stay open, so the balance has to fall but need not
         // reach zero.
         EXPECT_LT(balanceOf(tenant), before);
         return tenant;
       }},
      {"Mark as paid on the income screen",
       [&](TFormTenant&) {
         const int32_t tenant = 6;
         tvtest::ClearScreenSettings("FormIncome", "TFormIncome");  // its own filters and dates
         Window->Actions().Find("ActionViewIncome")->trigger();
         QApplication::processEvents();
         // The income screen has replaced the tenant screen as the current form, so its grid is
         // reached through the common base class; Master() would fail here, as it casts to the
         // tenant screen.
         TGridTableView& income = *dynamic_cast<tvui::TFormBaseGrid&>(*Window->CurrentScreenForm()).tvMaster;
         int charge = -1;
         // Takes the first row that is a charge of this tenant with an amount: data rows only, no
         // payments. If there is none, charge stays -1 and the check below reports it.
         for (int row = 0; row < income.RowCount() && charge < 0; ++row)
           if (income.IsDataRow(row) && income.Value(row, "TenantId").toInt() == tenant &&
               !income.Value(row, "Payment").toBool() && income.Value(row, "AmountDue").toDouble() > 0)
             charge = row;
         EXPECT_GE(charge, 0);
         income.SetFocusedRow(charge);
         const int64_t before = balanceOf(tenant);
         tvtest::Dialogs().Expect("rvIncomePayment",
                                  [](QWidget& dialog) { tvtest::Click(dialog, "ButtonOK"); });
         Module->Action("ActionPayIncomeDue")->Update();  // as the idle pass does
         Window->Actions().Find("ActionPayIncomeDue")->trigger();
         EXPECT_LT(balanceOf(tenant), before);
         // Goes back to the tenant screen, because the common checks use Master() and Screen(),
         // which need it to be the current form.
         Window->Actions().Find("ActionViewTenants")->trigger();
         return tenant;
       }},
      {"Mark as paid of the toolbar",
       [&](TFormTenant&) {
         const int32_t tenant = 7;
         Master().SetFocusedRow(RowOf(tenant));
         QApplication::processEvents();
         EXPECT_GT(balanceOf(tenant), 0);
         tvtest::Dialogs().Expect("rvIncomePayment",
                                  [](QWidget& dialog) { tvtest::Click(dialog, "ButtonOK"); });
         Window->Actions().Find("ActionPayIncomeDue_Tenant")->trigger();
         // The dialog is accepted with the amount it proposes, which must be the whole balance, so
         // exactly nothing is left.
         EXPECT_EQ(balanceOf(tenant), 0);
         return tenant;
       }},
      {"the rent rates dialog's recalculation",
       [&](TFormTenant&) {
         const int32_t tenant = 5;
         Master().SetFocusedRow(RowOf(tenant));
         QApplication::processEvents();
         const int64_t before = balanceOf(tenant);
         // The rates dialog opens another one while its own handler runs, so that expectation is
         // queued inside this handler, just before the action that needs it.
         tvtest::Dialogs().Expect("FormRentRates", [](QWidget& dialog) {
           // A higher rent from the first charge of the year on.
           tvtest::Dialogs().Expect("rvRentRateWithReview_", [](QWidget& rate) {
             // The start date is set through the dataset behind the dialog, while the amount is
             // typed into its edit as a user would do it.
             tvds::TDataSet& row =
                 *dynamic_cast<tvwidgets::TRecordViewDialog&>(rate).Panel().Source().DataSet();
             row.FieldByName("FromDate").SetAsDateTime(tvds::EncodeDate(2015, 1, 1));
             tvtest::Find<QLineEdit>(rate, "DBMoneyRentAmount").setText("2000");
             tvtest::Click(rate, "ButtonOK");
           });
           tvtest::Find<QAction>(dialog, "ActionAddRent").trigger();
           // Confirming the rates dialog asks a question first, so the answer has to be waiting
           // before btnOk is clicked.
           tvtest::Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
           tvtest::Click(dialog, "btnOk");
         });
         Window->Actions().Find("ActionViewRentRates")->trigger();
         EXPECT_GT(balanceOf(tenant), before);
         return tenant;
       }},
      {"a new tenant's first charge",
       [&](TFormTenant&) {
         // The focus starts on another tenant, so the common check that the focused row is the new
         // tenant proves that adding one moved it there.
         Master().SetFocusedRow(RowOf(5));
         tvtest::Dialogs().Expect("dlgEditTenant", [](QWidget& dialog) {
           tvds::TDataSet& row = dynamic_cast<tvui::TdlgEditTenant&>(dialog).sqlTenant_;
           row.FieldByName("PropertyId").SetAsInteger(3);
           row.FieldByName("LastName").SetAsString("Baker");
           row.FieldByName("FirstName").SetAsString("Anne");
           row.FieldByName("TenancyStart").SetAsDateTime(tvds::EncodeDate(2015, 2, 1));
           row.FieldByName("RentPeriod").SetAsInteger(-1);
           tvtest::Find<QLineEdit>(dialog, "DBMoneyEditCurrentRent").setText("500");
           tvtest::Click(dialog, "BitBtn2");
         });
         Window->Actions().Find("ActionTenantAdd")->trigger();
         const int32_t tenant = Count("select TenantId from Tenant where LastName = 'Baker'");
         // The tenancy starts on 2015-02-01 and today is the 20th, so one rent of 500 has been
         // charged: 500 × 10000 = 5000000.
         EXPECT_EQ(balanceOf(tenant), 5000000);
         return tenant;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a new window but the same database, so changes from earlier cases stay:
    // tenant 6 is paid in the first two. That is why balances are read by SQL at the time and not
    // written as fixed numbers.
    TFormTenant& screen = Show();
    const int32_t tenant = c.Change(screen);
    QApplication::processEvents();
    // Takes the row that has the focus instead of looking the tenant up, so the test fails if
    // rereading the list moved the focus elsewhere.
    const int row = Master().FocusedRow();
    EXPECT_EQ(Master().Value(row, "TenantId").toInt(), tenant);
    EXPECT_EQ(Master().CurrencyValue(row, "Outstanding"), balanceOf(tenant));
    screen.GridChild->SetActiveLevel(*screen.lvIncome);
    QApplication::processEvents();
    // Dividing by 10000 turns the whole number back into an amount for the formatter; the third
    // footer is the balance, as in the income tab's own test.
    EXPECT_EQ(screen.tvIncome1->FooterText(2),
              QString::fromStdString(tvdata::TDataModuleData::MoneyText(balanceOf(tenant) / 10000.0)));
    // The window must be gone before the next Show replaces the reports module it is linked to.
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
  }
  tvdata::SetDataModuleData(nullptr);
}
