// The property screen in the main window over a copy of the sample database (the clock at
// 2015-02-20): its properties with this year's figures, the filters, the tabs that follow the
// focused property, the selection for reports, the reports its menus run (recorded by a report
// platform without the report engine), the hidden totals to date and the tenant dialog reached
// from the Tenants tab.

#include "ui/screens/property_screen.h"

#include <gmock/gmock.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/flows/mail_sender.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/data/fake_report_platform.h"
#include "tests/support/recording_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/dialogs/rent_rates_dialog.h"
#include "ui/dialogs/tenant_edit_dialog.h"
#include "ui/screens/tenant_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvui::TFormProperty;
using tvwidgets::TGridTableView;

// Fixture for the tests below. Show builds the reports module and the main window and returns the
// property screen; the other helpers then reach that screen through Window, so they need Show to
// have run and the Properties page to be current. Reports go to Platform, which records each run,
// so a test reads what a menu did from Platform.Runs.
class PropertyScreenTest : public tvtest::TScreenTest {
 protected:
  PropertyScreenTest() {
    // The settings file outlives a single test, so stored filters, layouts and toolbar positions
    // are erased before a screen reads them. The rfind with position 0 is a starts-with test: it
    // also catches the grid sections, whose names go on after "TFormProperty_".
    tvini::TIniFile& ini = tvdata::AppIniFile();
    for (const std::string& section : ini.ReadSections())
      if (section == "FormProperty" || section == "Layouts" || section == "Toolbar-FormProperty" ||
          section.rfind("TFormProperty_", 0) == 0)
        ini.EraseSection(section);
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
  }
  // The order matters. The window goes first because its screens hold the raw Reports pointer, the
  // makers next because their lambdas capture this fixture, and then the reports module. The
  // module data pointer is cleared before the base class tears down.
  void TearDown() override {
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
    tvui::SetScreenMaker(tvui::TScreenId::Property, {});
    Reports.reset();
    tvdata::SetDataModuleData(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  // The main window as the program shows it, switched to the Properties page.
  TFormProperty& Show() {
    Reports = std::make_unique<tvdata::TDataModuleReports>(
        *Module, Platform, tvdata::TReportFolders{tvdata::DefaultReportFolders().System, CustomReports()},
        tvdata::AppIniFile());
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    Window->LinkReportsModule(*Reports);
    // The makers look up Reports and Window when a page is first opened, not here, so both must be
    // set by then. They are registered before the view action below is triggered, as that is what
    // asks for the property screen.
    tvui::SetScreenMaker(tvui::TScreenId::Tenant,
                         [this] { return tvui::MakeTenantScreen(*Module, Reports.get(), *Window); });
    tvui::SetScreenMaker(tvui::TScreenId::Property,
                         [this] { return tvui::MakePropertyScreen(*Module, Reports.get(), *Window); });
    Window->resize(1280, 800);
    Window->show();
    QApplication::processEvents();
    Window->Actions().Find("ActionViewProperties")->trigger();
    QApplication::processEvents();
    auto* screen = dynamic_cast<TFormProperty*>(Window->CurrentScreenForm());
    // Another page, or none, being current ends the test here with a named error instead of a null
    // dereference in a helper.
    if (!screen) throw tvtest::EMissingWidget("the property screen");
    return *screen;
  }
  // Closes the window and builds a new one over the settings just saved. The settings sections are
  // erased in the constructor and not in Show, so the layout saved here is what the new screen
  // starts from.
  TFormProperty& ShowAgain() {
    Screen().SaveLayouts();
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
    tvui::SetScreenMaker(tvui::TScreenId::Property, {});
    return Show();
  }
  // The cast to a reference throws std::bad_cast when the current page is not the property screen,
  // so this and Master must not be used after switching to the tenants page.
  TFormProperty& Screen() { return dynamic_cast<TFormProperty&>(*Window->CurrentScreenForm()); }
  TGridTableView& Master() { return *Screen().tvMaster; }
  // Reads one field from the data rows in grid order, leaving out rows that are not data. A null
  // value comes back as 0, because QVariant::toInt gives 0 for it.
  std::vector<int> Column(TGridTableView& view, const char* field) {
    std::vector<int> values;
    for (int row = 0; row < view.RowCount(); ++row)
      if (view.IsDataRow(row)) values.push_back(view.Value(row, field).toInt());
    return values;
  }
  std::vector<QString> Texts(TGridTableView& view, const char* column) {
    std::vector<QString> values;
    for (int row = 0; row < view.RowCount(); ++row)
      if (view.IsDataRow(row)) values.push_back(view.DisplayText(row, *view.ColumnByName(column)));
    return values;
  }
  // Gives the row's present position, which a refresh or a filter can change, so callers ask again
  // instead of keeping it. A missing property records a failure and returns 0, which lets the test
  // run on with the first row.
  int RowOf(int32_t propertyId) {
    for (int row = 0; row < Master().RowCount(); ++row)
      if (Master().Value(row, "PropertyId").toInt() == propertyId) return row;
    ADD_FAILURE() << "no row for property " << propertyId;
    return 0;
  }
  // Picks the filter as a user does, through the opened list and the Return key, then waits until
  // the choice is in the settings file. The ASSERT macros leave just this helper, so after a
  // failure here the calling test still goes on.
  void ChooseFilter(const QString& text) {
    tvwidgets::TDBLookupCombo& box = *Screen().DBLookupFilter;
    box.DropDown();
    ASSERT_TRUE(tvtest::WaitFor([&] { return box.view()->isVisible(); }));
    const int index = box.findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box.view()->setCurrentIndex(box.model()->index(index, 0));
    QTest::keyClick(box.view(), Qt::Key_Return);
    ASSERT_TRUE(tvtest::WaitFor([&] {
      return tvdata::AppIniFile().ReadString("FormProperty", "Filter", "") == tvwidgets::QStringToText(text);
    }));
  }

  // The test's own custom reports folder: its fixture templates stay out of the other tests.
  std::string CustomReports() const { return Dir.File("CustomReports"); }

  // Declared before Reports and Window, and so destroyed after them: the reports module is built
  // on this platform and the screens on the reports module.
  tvtest::TFakeReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

TEST_F(PropertyScreenTest, TheSampleListsItsPropertiesWithThisYearAndTheirTenants) {
  // A tenant of property 3 due yesterday.
  Module->ExecSql(
      "insert into Tenant (TenantId, PropertyId, TenantName, IsDeleted, Active, TenancyStart, NextRentDue, "
      "CurrentRent, RentPeriod) values (9200, 3, 'Late, Lou', false, true, '2014-01-01', '2015-02-19', 100, "
      "-1)");
  // Has to follow the insert and precede Show, so that the first load of the grid finds summaries
  // that include the new tenant.
  Module->UpdateSummaries(-1, -1, 15);  // as the program's start does
  TFormProperty& screen = Show();
  EXPECT_EQ(screen.objectName(), "FormProperty");
  std::vector<int> ids = Column(Master(), "PropertyId");
  // Sorting makes the check one of which properties are listed, whatever order the grid shows them
  // in.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 9}));
  const int nine = RowOf(9);
  // The year's figures are the property's summary rows, the total their difference.
  const double income = Module->QueryFloat(
      "select sum(AmountActual) from Summary where ParentType = 0 and SummaryType = 2 and ParentId = 9");
  EXPECT_DOUBLE_EQ(Master().Value(nine, "IncomeYear").toDouble(), income);
  EXPECT_DOUBLE_EQ(Master().Value(nine, "ExpenseYear").toDouble(), 1257.25);
  EXPECT_DOUBLE_EQ(Master().Value(nine, "TotalYear").toDouble(), income - 1257.25);

  Master().SetFocusedRow(RowOf(3));
  // The tab's list is awaited, not read at once, after the focus moves. Two rows are the sample's
  // tenant 5 and the 9200 inserted above.
  ASSERT_TRUE(tvtest::WaitFor([&] { return Column(*screen.tvTenant, "TenantId").size() == 2; }));
  TGridTableView& tenants = *screen.tvTenant;
  for (int row = 0; row < tenants.RowCount(); ++row) {
    const int id = tenants.Value(row, "TenantId").toInt();
    SCOPED_TRACE(id);
    // Both tenants are late but are told apart. Tenant 5 has an amount of 34560 outstanding, while
    // 9200, due on 2015-02-19 with the clock at 2015-02-20, is shown as overdue with no amount, so
    // the field must be null and not 0.
    EXPECT_EQ(tenants.DisplayText(row, *tenants.ColumnByName("tvTenantRentSituation")),
              id == 5 ? "Rent Outstanding" : "Rent Overdue");
    if (id == 5) {
      EXPECT_DOUBLE_EQ(tenants.Value(row, "RentOverdue").toDouble(), 34560);
    } else {
      EXPECT_TRUE(tenants.Value(row, "RentOverdue").isNull());
    }
  }
  Master().ClearSelection();
  Master().SelectRow(RowOf(3));
  tvtest::SaveScreenshot(*Window, "PropertyScreen");

  // The photos and the logs follow the focused property.
  screen.GridChild->SetActiveLevel(*screen.lvPhotos);
  for (const auto& [property, caption] :
       {std::pair{1, "Before renovation"}, std::pair{9, "House as purchased"}}) {
    Master().SetFocusedRow(RowOf(property));
    // The photos come from the module's shared query, not from a list owned by the screen. Both
    // properties have exactly one photo, so the caption is what proves whose photo is loaded.
    tvds::TDataSet& photos = Module->QueryByName("sqlPhotos_");
    ASSERT_TRUE(tvtest::WaitFor([&] { return photos.Active() && photos.RecordCount() == 1; }));
    EXPECT_EQ(photos.FieldByName("Caption").AsString(), caption);
  }
  screen.GridChild->SetActiveLevel(*screen.lvLogs);
  Master().SetFocusedRow(RowOf(1));
  ASSERT_TRUE(tvtest::WaitFor([&] { return Column(*screen.tvLogs, "LogId").size() == 2; }));

  // With no filter stored the grid listed all three properties; the two filters split them into 1
  // on one side and 3 and 9 on the other.
  ChooseFilter("(Sold Properties)");
  EXPECT_EQ(Column(Master(), "PropertyId"), std::vector<int>{1});
  ChooseFilter("(Current Properties)");
  ids = Column(Master(), "PropertyId");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{3, 9}));
}

// The selection's filter and caption in grid order; one row gives that property alone.
TEST_F(PropertyScreenTest, TheSelectionGivesTheReportsItsIdsAndNamesInGridOrder) {
  Show();
  Master().ClearSelection();
  // The expected texts are built from row positions, not from ids: if 9 stands above 3, the filter
  // must be "PropertyId in (9,3)" and the names must follow the same order.
  const int first = std::min(RowOf(3), RowOf(9)), second = std::max(RowOf(3), RowOf(9));
  Master().SelectRow(first, true);
  // The second argument keeps the first row selected; without both rows the filter would take its
  // single-property form.
  Master().SelectRow(second, true);
  const QString firstId = Master().Value(first, "PropertyId").toString();
  const QString secondId = Master().Value(second, "PropertyId").toString();
  const QString firstName = Master().Value(first, "PropertyName").toString();
  const QString secondName = Master().Value(second, "PropertyName").toString();
  EXPECT_EQ(Screen().SelectionFilter(), ("PropertyId in (" + firstId + "," + secondId + ")").toStdString());
  EXPECT_EQ(Screen().SelectionCaption(), ("Properties " + firstName + "," + secondName).toStdString());
  Master().ClearSelection();
  Master().SetFocusedRow(RowOf(9));
  // A single property gives an equality without spaces, not a list with one entry, and the caption
  // changes from "Properties" to "Property".
  EXPECT_EQ(Screen().SelectionFilter(), "PropertyId=9");
  EXPECT_EQ(Screen().SelectionCaption(),
            "Property " + tvwidgets::QStringToText(Master().Value(RowOf(9), "PropertyName").toString()));
}

// The reports menu's "Property Dimensions" is the report of the focused property, not the dialog
// of that name, which the grid's menu opens; the report list's items run with the selection.
TEST_F(PropertyScreenTest, TheReportMenusRunTheirReportsAndTheGridMenuTheDimensionsDialog) {
  std::vector<int32_t> dialogs;
  // Stands in for the dimensions dialog: it notes the property asked for and returns false, so no
  // dialog opens that the test would have to close.
  Shell.Slots().EditDimensions = [&](int32_t propertyId) {
    dialogs.push_back(propertyId);
    return false;
  };
  TFormProperty& screen = Show();
  Master().ClearSelection();
  Master().SetFocusedRow(RowOf(3));
  const std::string name = tvwidgets::QStringToText(Master().Value(RowOf(3), "PropertyName").toString());
  // Runs the menu's popup handler directly, without showing the menu, so that the reports of the
  // category are there when the loop looks for "Dimensions" by its caption.
  screen.MenuReportsPopup();
  QAction* listed = nullptr;
  for (QAction* action : screen.MenuReports->actions())
    if (action->text() == "Dimensions") listed = action;
  ASSERT_NE(listed, nullptr) << "the property category lists Dimensions";
  // Both report items preview the same template but pass different values. The fixed item filters
  // with "PropertyId = 3", leaves CurrentId at "0" and has an empty quoted header; the listed one
  // takes the selection's "PropertyId=3", its id and its caption. The spacing in the filter
  // therefore tells which path ran.
  const struct {
    const char* Name;
    QAction* Item;
    bool Report;  // else the dialog
    const char* Filter;
    const char* CurrentId;
    std::string Header;
  } cases[] = {
      {"the reports menu's Property Dimensions", screen.MenuReports->Item("ActionPropertyDimensionsReport"),
       true, "PropertyId = 3", "0", "''"},
      {"the report list's Dimensions", listed, true, "PropertyId=3", "3", "'Property " + name + "'"},
      {"the grid menu's Dimensions", screen.PopupMenuGrid->Item("ActionPropertyDimensions"), false, "", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Item, nullptr);
    // Both records are emptied before the trigger, so that what a case finds there comes from its
    // own item and the emptiness checks mean something.
    Platform.Runs.clear();
    dialogs.clear();
    c.Item->trigger();
    if (!c.Report) {
      EXPECT_TRUE(Platform.Runs.empty());
      EXPECT_EQ(dialogs, std::vector<int32_t>{3});
      continue;
    }
    EXPECT_TRUE(dialogs.empty());
    ASSERT_EQ(Platform.Runs.size(), 1u);
    const tvtest::TReportRun& run = Platform.Runs[0];
    EXPECT_EQ(run.Operation, "Preview");
    // Compares the file name alone, which keeps the check independent of the folder the template
    // is found in.
    EXPECT_EQ(std::filesystem::path(run.FileName).filename(), "Dimensions.fr3");
    EXPECT_EQ(run.Filter, c.Filter);
    EXPECT_EQ(run.Variables.at("CurrentId"), c.CurrentId);
    EXPECT_EQ(run.Variables.at("HeaderDetails"), c.Header);
  }
}

// "Email Tenant Contact list" hands the report of the focused property, as one PDF, to the mail
// program, without copies to the property's tenants.
TEST_F(PropertyScreenTest, EmailTenantContactListMailsTheReportAsOnePdf) {
  // The folder and the template are written before Show, which hands this folder to the reports
  // module it builds.
  std::filesystem::create_directories(CustomReports());
  const std::string fixture = CustomReports() + "/Tenant Contact List.fr3";
  tvtest::WriteFileText(fixture,
                        "<report><description>FilterProperty</description>"
                        "<sql>select TenantId, TenantName, Email from Tenant</sql></report>");
  // Records the command line instead of starting a mail program. The module keeps a plain pointer
  // to this local object, so it is taken back right after the trigger, ahead of the ASSERT checks
  // that could leave the test early.
  tvtest::TRecordingRunner runner;
  Module->Mail().SetMailRunner(&runner);
  // Gives the property's tenant an address. Without one, the last check, that the address is not
  // among the arguments, could not fail.
  ExecSql("update Tenant set Email = 'five@example.com' where TenantId = 5");
  TFormProperty& screen = Show();
  Master().ClearSelection();
  Master().SetFocusedRow(RowOf(3));
  const std::string name = tvwidgets::QStringToText(Master().Value(RowOf(3), "PropertyName").toString());
  screen.EmailContactlist1->trigger();
  Module->Mail().SetMailRunner(nullptr);

  ASSERT_EQ(Platform.Runs.size(), 1u);
  const tvtest::TReportRun& run = Platform.Runs[0];
  EXPECT_EQ(run.Operation, "ExportPdf");
  EXPECT_EQ(std::filesystem::path(run.FileName), std::filesystem::path(fixture));
  // The filter stays empty here; the focused property reaches the report through CurrentId and the
  // header instead.
  EXPECT_EQ(run.Filter, "");
  EXPECT_EQ(run.Variables.at("CurrentId"), "3");
  EXPECT_EQ(run.Variables.at("HeaderDetails"), "'Property " + name + "'");
  EXPECT_EQ(run.Variables.at("REPORTNAME"), "'Tenant Contact List'");

  ASSERT_EQ(runner.Runs.size(), 1u);
  const std::vector<std::string>& arguments = runner.Runs[0];
  EXPECT_EQ(arguments.front(), "xdg-email");
  std::vector<std::string> attached;
  // An option's value is the argument after it. The bound i + 1 < size keeps a trailing "--attach"
  // without a value from being read past the end.
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--attach") attached.push_back(arguments[i + 1]);
  ASSERT_EQ(attached.size(), 1u);
  // The attachment must be the very file the export wrote, given as an absolute path, since a mail
  // program need not share this process's working folder.
  EXPECT_EQ(std::filesystem::path(attached[0]), std::filesystem::absolute(run.Argument));
  EXPECT_EQ(std::filesystem::path(attached[0]).extension(), ".pdf");
  // Searching backwards from position 0 succeeds just when the text starts with "%PDF". It also
  // shows that the file is still on disk after the mail call has returned.
  EXPECT_EQ(tvtest::ReadFileText(attached[0]).rfind("%PDF", 0), 0u);
  const auto subject = std::find(arguments.begin(), arguments.end(), "--subject");
  ASSERT_NE(subject, arguments.end());
  EXPECT_EQ(*std::next(subject), "Tenant Contact List");
  EXPECT_THAT(arguments, testing::Not(testing::Contains("five@example.com"))) << "no copy to the tenants";
}

// A stored layout that shows the totals to date does not bring them back.
TEST_F(PropertyScreenTest, TheTotalsToDateStayHiddenWhateverTheLayoutSays) {
  Show();
  // The band and the column are switched separately, so both are made visible before the layout is
  // saved. The new screen must then hide both, even though the stored layout says otherwise.
  Master().BandByName("BandTotalAll")->SetVisible(true);
  Master().ColumnByField("TotalAll")->SetVisible(true);
  ShowAgain();
  EXPECT_FALSE(Master().BandByName("BandTotalAll")->Visible());
  EXPECT_FALSE(Master().ColumnByField("TotalAll")->Visible());
}

// At 1280x800 the rows that do not fit wrap: every toolbar control lies whole inside the window.
TEST_F(PropertyScreenTest, AtTheDesignSizeEveryToolbarControlIsInsideTheWindow) {
  TFormProperty& screen = Show();
  QApplication::processEvents();
  // Toolbars that did not wrap could push the window wider than asked, and then lying inside it
  // would prove nothing about the design size.
  ASSERT_LE(Window->width(), 1280);
  const int controls = tvtest::ExpectToolbarControlsInside(
      *Window, {screen.ToolBarMain, screen.ToolBarFilter, screen.ToolBarSecondary});
  // Guards against a pass with little or nothing checked. Separators aside, the main toolbar has
  // nine entries and the secondary one six, which makes 15 before the filter toolbar adds its own.
  EXPECT_GT(controls, 15);
}

// In a window narrower than the main toolbar, what does not fit folds into the toolbar's
// overflow menu: every control shown lies inside the window, the rest is in the menu.
TEST_F(PropertyScreenTest, InANarrowWindowTheMainToolbarFoldsIntoItsOverflowMenu) {
  TFormProperty& screen = Show();
  tvwidgets::TToolBar& main = *screen.ToolBarMain;
  // The width the toolbar needs with nothing folded. It is compared with the narrowed window
  // below, to be sure the test really sets up the case it is about.
  const int full = main.FullWidth();
  Window->resize(Window->minimumWidth(), 800);
  QApplication::processEvents();
  ASSERT_LT(Window->width(), full) << "the window is narrower than the toolbar";
  // Fatal on purpose, like the check that the menu is not empty further down: back() on an empty
  // list is undefined.
  ASSERT_FALSE(main.Folded().empty());
  EXPECT_TRUE(main.OverflowButton()->isVisible());
  tvtest::ExpectToolbarControlsInside(*Window,
                                      {screen.ToolBarMain, screen.ToolBarFilter, screen.ToolBarSecondary},
                                      /*foldingAllowed=*/true);
  // The reports button, last on the toolbar, is the menu's last entry, as a submenu of the reports.
  QMenu& menu = *main.OverflowMenu();
  ASSERT_FALSE(menu.isEmpty());
  ASSERT_NE(menu.actions().back()->menu(), nullptr);
  EXPECT_EQ(menu.actions().back()->menu()->objectName(), "OverflowMenuButtonReports");
  EXPECT_EQ(main.Folded().back(), screen.MenuButtonReports);

  // The picture: the window with the overflow menu open below its button.
  // As the window system would place it at the screen's edge: whole, inside the window here.
  QToolButton& more = *main.OverflowButton();
  // The point just under the button's left edge, in window coordinates, so that it can be compared
  // with the window's width before being mapped to the screen.
  const QPoint below = more.mapTo(Window.get(), QPoint(0, more.height()));
  // Moves the menu left when it would pass the right edge: with a window 800 wide, a menu 200 wide
  // and a button at 700, it opens at 600. The size hint is used because the menu has not been laid
  // out on screen yet.
  menu.popup(
      Window->mapToGlobal(QPoint(std::min(below.x(), Window->width() - menu.sizeHint().width()), below.y())));
  QApplication::processEvents();
  // Grabbing the window renders the window's own widgets. A popup menu is a separate top-level
  // window, so it has to be grabbed on its own and painted over the picture at its place.
  QPixmap picture = Window->grab();
  {
    // The inner block ends the painter before the picture is used again; a pixmap should not be
    // read or saved while a painter is still active on it.
    QPainter painter(&picture);
    painter.drawPixmap(Window->mapFromGlobal(menu.pos()), menu.grab());
  }
  menu.close();
  tvtest::SavePicture(picture, "PropertyScreenFoldedToolbar");

  // Folding must undo itself: once the window is wide again, all controls return to the toolbar
  // and the overflow button disappears.
  Window->resize(1280, 800);
  QApplication::processEvents();
  EXPECT_TRUE(main.Folded().empty());
  EXPECT_FALSE(main.OverflowButton()->isVisible());
}

// With the program's window and its tenant and property screens, each key belongs to one action:
// Alt+R runs Calculate Rents once and Ctrl+Alt+D the tenant screen's Details report, the menus
// still show both keys, and Qt reports no ambiguous key.
TEST_F(PropertyScreenTest, EveryKeyOfTheTenantAndPropertyScreensRunsOneAction) {
  int calculations = 0;
  // Replaces the action's handler with a counter, so the key press is counted and no rents are
  // calculated.
  Module->Action("ActionCalculateRents")->SetOnExecute([&](tvdata::TDataAction&) { ++calculations; });
  Show();
  // Show has already created the property screen, so after this switch both screens exist in the
  // window and a key claimed by both could clash.
  Window->Actions().Find("ActionViewTenants")->trigger();
  QApplication::processEvents();
  auto& tenants = dynamic_cast<tvui::TFormTenant&>(*Window->CurrentScreenForm());
  // Qt delivers shortcuts to the active window, so the keys must not be sent before the activation
  // has taken effect.
  Window->activateWindow();
  ASSERT_TRUE(tvtest::WaitFor([&] { return Window->isActiveWindow(); }));

  // A Qt message handler is a plain function pointer, so the lambda cannot capture anything. It
  // reaches the local list through this static pointer, which is set back to null once the
  // previous handler is restored, before the list goes out of scope.
  static QStringList* messages = nullptr;
  QStringList recorded;
  messages = &recorded;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (messages) messages->append(message);
      });
  QTest::keyClick(Window.get(), Qt::Key_R, Qt::AltModifier);
  QTest::keyClick(Window.get(), Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  qInstallMessageHandler(previous);
  messages = nullptr;
  // A count of 0 would mean that the key was ambiguous or reached nothing, and 2 that it ran
  // twice.
  EXPECT_EQ(calculations, 1);
  ASSERT_EQ(Platform.Runs.size(), 1u);
  EXPECT_EQ(std::filesystem::path(Platform.Runs[0].FileName).filename(), "Tenant Details.fr3");
  for (const QString& message : recorded)
    EXPECT_FALSE(message.contains("Ambiguous")) << message.toStdString();
  // In a Qt menu the part of the text after the tab is drawn in the shortcut column, so comparing
  // the text covers the caption and the displayed key together.
  EXPECT_EQ(tenants.MenuReports->Item("ActionDetails")->text(), "Tenant Details\tCtrl+Alt+D");
  auto* tools = Window->findChild<tvwidgets::TPopupMenu*>("MenuTools");
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->Item("ActionCalculateRents")->text(), "Calculate Rents\tAlt+R");

  // On each screen, no two actions of the window hold one key: Qt would run neither.
  for (const char* view : {"ActionViewTenants", "ActionViewProperties"}) {
    SCOPED_TRACE(view);
    Window->Actions().Find(view)->trigger();
    QApplication::processEvents();
    // Maps each key to the distinct actions holding it. A set is used because the same action can
    // be met twice, as a child of the window and in the window's action list, and that is no
    // clash.
    std::map<QString, std::set<QAction*>> holders;
    QList<QAction*> actions = Window->findChildren<QAction*>();
    for (const auto& bound : Window->Actions().Actions()) actions.push_back(bound.get());
    for (QAction* action : actions) {
      if (action->shortcut().isEmpty()) continue;
      const QList<QObject*> users = action->associatedObjects();
      // Counts an action when it has been added to a widget inside this window. A popup menu is
      // its own window(), so an action that sits in menus alone does not count; the null check
      // passes over users that are not widgets.
      const bool inWindow = std::any_of(users.begin(), users.end(), [&](QObject* user) {
        auto* widget = qobject_cast<QWidget*>(user);
        return widget && widget->window() == Window.get();
      });
      if (inWindow) holders[action->shortcut().toString()].insert(action);
    }
    // Without any keys found, the loop below would pass with nothing compared.
    EXPECT_FALSE(holders.empty());
    for (const auto& [key, held] : holders) EXPECT_EQ(held.size(), 1u) << key.toStdString();
  }
}

// The toolbars and menus hold their entries in the order the screen is designed with.
TEST_F(PropertyScreenTest, ToolbarsAndMenusHoldTheirEntriesInOrder) {
  TFormProperty& screen = Show();
  using Names = std::vector<QString>;
  // Reads the entries from the layout, since that is what fixes their order on screen. Layout
  // items without a widget, the grip and the overflow button are not entries and are passed over;
  // separators are written as "-".
  const auto items = [](tvwidgets::TToolBar& bar) {
    Names names;
    for (int i = 0; i < bar.layout()->count(); ++i) {
      QWidget* item = bar.layout()->itemAt(i)->widget();
      if (!item || item == bar.Grip() || item == bar.OverflowButton()) continue;
      names.push_back(dynamic_cast<tvwidgets::TToolBarSeparator*>(item) ? "-" : item->objectName());
    }
    return names;
  };
  EXPECT_EQ(items(*screen.ToolBarMain),
            (Names{"ActionPropertyAdd", "ActionPropertyEdit", "ActionPropertyDelete", "-",
                   "ActionTblPropertyNotes", "-", "ActionPropertyTenantAdd", "ActionContactAdd",
                   "ActionPhotoAdd", "ActionLogsAddDialog", "-", "MenuButtonReports"}));
  EXPECT_EQ(items(*screen.ToolBarSecondary),
            (Names{"ActionExpenseAdd24", "ActionIncomeAdd", "ActionCalculateRents", "-",
                   "ActionPropertyAssets", "ActionPropertyDimensions", "-", "ActionOwners"}));
  EXPECT_EQ(screen.PopupMenuGrid->ItemNames(),
            (Names{"ActionPropertyAdd", "ActionPropertyEdit", "ActionPropertyDelete", "-",
                   "ActionTenantEmail", "EmailContactlist1", "ActionTblPropertyNotes", "-",
                   "PopupMenuGridAdd", "-", "ActionPropertyAssets", "ActionPropertyDimensions"}));
  EXPECT_EQ(screen.PopupMenuGrid->Item("EmailContactlist1")->text(), "Email Tenant Contact list");
  auto* add = screen.PopupMenuGrid->findChild<tvwidgets::TPopupMenu*>("PopupMenuGridAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->ItemNames(), (Names{"ActionPropertyTenantAdd", "ActionContactAdd", "ActionIncomeAdd",
                                     "ActionPhotoAdd", "ActionLogsAddDialog"}));
  // Separators that have a name are listed under it here, whereas the unnamed ones of the grid
  // menu appear as "-".
  EXPECT_EQ(screen.MenuReports->ItemNames(),
            (Names{"ActionReportCurrentTenants", "ActionRentOutstanding", "ActionReportPropertyList",
                   "ActionReportTenantList", "MenuReportsSeparatorA", "ActionPropertyIncomeExpense",
                   "ActionPropertyExpenses", "ActionPropertyIncome", "MenuReportsSeparatorB",
                   "ActionPropertyAssetList", "ActionPropertyDimensionsReport", "MenuSeparator1",
                   "MenuReportDummy", "MenuSeparator2", "MenuShowAllReports"}));
  // Qt takes a single ampersand as the mark of a mnemonic; the doubled one is shown as one "&".
  EXPECT_EQ(screen.MenuReports->Item("ActionPropertyIncomeExpense")->text(), "Property Income && Expense");
  EXPECT_EQ(screen.MenuTenants->ItemNames(),
            (Names{"ActionTenantAdd_Property", "ActionTenantEdit_Property"}));
  // The tab's own captions with their actions' keys, kept when the actions change.
  for (const auto& [name, caption] : {std::pair{"ActionTenantAdd_Property", "Add\tAlt+T"},
                                      std::pair{"ActionTenantEdit_Property", "Edit\tCtrl+Alt+T"}}) {
    EXPECT_EQ(screen.MenuTenants->Item(name)->text(), caption);
    QAction& action = *Window->Actions().Find(name);
    // Toggling twice makes the action announce a change two times and leaves it enabled or
    // disabled as before. A menu item that copied its action's text on a change would lose the
    // tab's short caption here.
    action.setEnabled(!action.isEnabled());
    action.setEnabled(!action.isEnabled());
    EXPECT_EQ(screen.MenuTenants->Item(name)->text(), caption);
  }
}

// A double click on a tenant of the Tenants tab opens the tenant dialog for that tenant.
TEST_F(PropertyScreenTest, ADoubleClickOnATenantOpensItsDialog) {
  TFormProperty& screen = Show();
  Master().SetFocusedRow(RowOf(3));
  TGridTableView& tenants = *screen.tvTenant;
  ASSERT_TRUE(tvtest::WaitFor([&] { return Column(tenants, "TenantId") == std::vector<int>{5}; }));
  // Stays -1 if the dialog never opens, so the check at the end fails in that case too.
  int32_t shown = -1;
  // Registered before the double click, because the dialog is handled while the click is still
  // being delivered; the handler has to close it for the test to go on.
  tvtest::Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
    shown = dynamic_cast<tvui::TdlgEditTenant&>(dialog).sqlTenant_.FieldByName("TenantId").AsInteger();
    tvtest::Click(dialog, "BitBtn1");
  });
  // The column's position is asked from the view, as a stored layout may have moved it. The
  // rectangle is in viewport coordinates, which is why the click below goes to the viewport and
  // not to the table.
  const QModelIndex cell =
      tenants.Model().index(0, tenants.ColumnPosition(*tenants.ColumnByName("tvTenantTenantName")));
  QTest::mouseDClick(tenants.Table().viewport(), Qt::LeftButton, {},
                     tenants.Table().visualRect(cell).center());
  EXPECT_EQ(shown, 5);
}

// A property added through Add > Property is listed and focused at once; a change of its year's
// income reaches the screen through the property refresh, the focus kept.
TEST_F(PropertyScreenTest, AnAddedPropertyIsFocusedAndItsIncomeFollowsTheRefresh) {
  Show();
  tvtest::Dialogs().Expect("rvProperty", [](QWidget& dialog) {
    auto& name = tvtest::Find<QLineEdit>(dialog, "EditPropertyName");
    name.setFocus();
    QTest::keyClicks(&name, "Hill Farm");
    tvtest::Click(dialog, "ButtonOK");
  });
  Window->Actions().Find("ActionMenuAddProperty")->trigger();
  // Confirms that the add dialog really appeared before the database is searched for its result.
  tvtest::Dialogs().VerifyAndClear();
  const int32_t id = Module->QueryInteger("select PropertyId from Property where PropertyName = 'Hill Farm'");
  ASSERT_GT(id, 0);
  // RowOf records a failure when the row is missing, so the new property has to be in the grid at
  // the first poll already; the wait leaves time just for the focus.
  ASSERT_TRUE(tvtest::WaitFor([&] { return Master().FocusedRow() == RowOf(id); }));

  // A payment of 250 dated 2015-02-10 falls in the year of the test's clock, so the new property's
  // income for the year must become exactly 250.
  ExecSql(
      "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, AmountPaid, IncomeDate, "
      "ForPeriod, Category, Reference) values (false, true, " +
      std::to_string(id) + ", -1, 0, 250, '2015-02-10', '2015-02-10', 'Other', 'Grazing')");
  // The grid's yearly figures come from the summary rows, so these are rebuilt for the property
  // first; a refresh ahead of that would load the old figures.
  Module->UpdateSummaries(id, -1, 15);
  Module->RefreshPropertyTotals();
  ASSERT_TRUE(tvtest::WaitFor([&] { return Master().Value(RowOf(id), "IncomeYear").toDouble() == 250; }));
  // The row is looked up again, since the refresh may have moved it: the focus must follow the
  // property and not the row number.
  EXPECT_EQ(Master().FocusedRow(), RowOf(id));
}

// "View Rent Rates" of the tenant dialog opened from the Tenants tab shows the rates of that tab's
// tenant, whichever tenant the tenant list focuses.
TEST_F(PropertyScreenTest, ViewRentRatesFromTheTenantsTabOpensThatTenantsRates) {
  ExecSql(
      "insert into Tenant (TenantId, PropertyId, TenantName, LastName, IsDeleted, Active, TenancyStart, "
      "RentStartDate, NextRentDue, CurrentRent, RentPeriod, AdvancePayments) values (9200, 3, 'Late, Lou', "
      "'Late', false, true, '2015-01-01', '2015-01-01', '2015-03-01', 100, -1, 1)");
  ExecSql("insert into RentRate (TenantId, FromDate, Rent, RentPeriod) values (9200, '2015-01-01', 100, -1)");
  // Puts the tenant list on tenant 5, a different one from the 9200 whose dialog is opened. A
  // rates dialog that took its tenant from this list would show 5 and fail the test.
  dezivadb::TDEZIVAQuery& tenantList = Module->QueryByName("sqlTenantList_");
  tenantList.Open();
  ASSERT_TRUE(tenantList.Locate("TenantId", tvds::TVariant(5), 0));
  TFormProperty& screen = Show();
  Master().SetFocusedRow(RowOf(3));
  TGridTableView& tenants = *screen.tvTenant;
  ASSERT_TRUE(tvtest::WaitFor([&] { return Column(tenants, "TenantId").size() == 2; }));
  int row = 0;
  while (tenants.Value(row, "TenantId").toInt() != 9200) ++row;
  tenants.SetFocusedRow(row);
  int32_t shown = -1;
  tvtest::Dialogs().Expect("dlgEditTenant", [&](QWidget& dialog) {
    // The inner expectation is set from within the outer handler, before the button that opens the
    // rates. That click returns once the rates dialog has been closed, and the tenant dialog is
    // closed after it.
    tvtest::Dialogs().Expect("FormRentRates", [&](QWidget& rates) {
      shown = dynamic_cast<tvui::TFormRentRates&>(rates).sqlTenant_.FieldByName("TenantId").AsInteger();
      tvtest::Click(rates, "qrwBitBtn2");
    });
    tvtest::Click(dialog, "btnRentRates");
    tvtest::Click(dialog, "BitBtn1");
  });
  const QModelIndex cell =
      tenants.Model().index(row, tenants.ColumnPosition(*tenants.ColumnByName("tvTenantTenantName")));
  QTest::mouseDClick(tenants.Table().viewport(), Qt::LeftButton, {},
                     tenants.Table().visualRect(cell).center());
  tvtest::Dialogs().VerifyAndClear();
  EXPECT_EQ(shown, 9200);
}

}  // namespace

// "Add contacts", "Add photo" and "Add log" start a row of the screen's focused record on the
// tenant and the property screens, with a tab shown that is none of theirs.
TEST_F(PropertyScreenTest, AddingAContactAPhotoOrALogCarriesTheFocusedRecord) {
  struct TPhotoSeen {
    // The value -1 is neither of the record types used below (0 and 1) nor an id in the sample
    // cases, so an action that never reaches the photo slot is noticed.
    int ParentType = -1, ParentId = -1;
  } photo;
  // Called in place of the photo dialog, with the new row current in the dataset, so the parent
  // fields can be read directly. Returning false reports the edit as not accepted.
  Shell.Slots().EditPhotos = [&](tvds::TDataSet& photos, bool) {
    photo = {photos.FieldByName("ParentType").AsInteger(), photos.FieldByName("ParentId").AsInteger()};
    return false;
  };
  TFormProperty& properties = Show();
  struct TScreenCase {
    const char* View;
    const char* IdField;
    int32_t Id;
    int RecordType;
  };
  // ParentType is 1 for a row that belongs to a tenant and 0 for one that belongs to a property;
  // the id alone would not tell tenant 5 from a property 5.
  for (const TScreenCase& screenCase : {TScreenCase{"ActionViewTenants", "TenantId", 5, 1},
                                        TScreenCase{"ActionViewProperties", "PropertyId", 3, 0}}) {
    SCOPED_TRACE(screenCase.View);
    Window->Actions().Find(screenCase.View)->trigger();
    QApplication::processEvents();
    auto& screen = dynamic_cast<tvui::TFormBaseGrid&>(*Window->CurrentScreenForm());
    TGridTableView& master = *screen.tvMaster;
    for (int row = 0; row < master.RowCount(); ++row)
      if (master.IsDataRow(row) && master.Value(row, screenCase.IdField).toInt() == screenCase.Id)
        master.SetFocusedRow(row);
    // Relies on the window handing back the same property screen after the visit to the tenants
    // page. A newly made one would go to the else branch, where the cast to the tenant screen
    // throws.
    if (&screen == &properties) {
      screen.GridChild->SetActiveLevel(*properties.lvTenant);
    } else {
      screen.GridChild->SetActiveLevel(*dynamic_cast<tvui::TFormTenant&>(screen).lvDetails);
    }
    QApplication::processEvents();

    int32_t contactId = -1;
    tvtest::Dialogs().Expect("rvContact", [&](QWidget& dialog) {
      // A contact has no ParentType: it is tied to its record by the field named after it,
      // TenantId or PropertyId, so the field to read changes with the screen.
      contactId = Module->QueryByName("sqlChildContact_").FieldByName(screenCase.IdField).AsInteger();
      tvtest::Done(dialog, QDialog::Rejected);
    });
    Window->Actions().Find("ActionContactAdd")->trigger();
    EXPECT_EQ(contactId, screenCase.Id);

    // Reset for each screen, so that the values seen on the tenant screen cannot stand in for a
    // missing call on the property screen.
    photo = {};
    Window->Actions().Find("ActionPhotoAdd")->trigger();
    EXPECT_EQ(photo.ParentType, screenCase.RecordType);
    EXPECT_EQ(photo.ParentId, screenCase.Id);

    std::pair<int, int> log{-1, -1};
    // The log's fields are read while its dialog is open and the new row is still current;
    // rejecting the dialog then ends the entry without accepting it.
    tvtest::Dialogs().Expect("rvLogs", [&](QWidget& dialog) {
      tvds::TDataSet& logs = Module->QueryByName("sqlLogs_");
      log = {logs.FieldByName("ParentType").AsInteger(), logs.FieldByName("ParentId").AsInteger()};
      tvtest::Done(dialog, QDialog::Rejected);
    });
    Window->Actions().Find("ActionLogsAddDialog")->trigger();
    EXPECT_EQ(log, std::make_pair(screenCase.RecordType, static_cast<int>(screenCase.Id)));
  }
}
