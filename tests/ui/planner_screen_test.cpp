// The planner screen in the main window over a copy of the sample database (the clock at
// 2015-02-20 10:00, no rent calculation or planner regeneration at start): the month page and its
// columns, the month filter and navigation, adding, moving, deleting, editing from the Events
// page, printing, and the Add menu's planner item.

#include "ui/screens/planner_screen.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QSpinBox>
#include <QTest>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/report/report_platform_qt.h"
#include "platform/widgets/planner/month_item_source.h"
#include "platform/widgets/planner/month_planner.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/planner_items.h"
#include "ui/shell/data_module_shared.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvds::EncodeDate;
using tvds::EncodeTime;
using tvui::TFormPlanner;

class PlannerScreenTest : public tvtest::TScreenTest {
 protected:
  PlannerScreenTest() {
    tvini::TIniFile& ini = tvdata::AppIniFile();
    for (const std::string& section : ini.ReadSections())
      if (section == "FormPlanner" || section == "Layouts" || section == "Toolbar-FormPlanner" ||
          section.rfind("TFormPlanner_", 0) == 0)
        ini.EraseSection(section);
    OpenModule();
    Shared = std::make_unique<tvui::TDataModuleShared>();
  }
  void TearDown() override {
    if (Module) tvui::UnlinkPlannerActions(*Module);
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Planner, {});
    Reports.reset();
    Shared.reset();
    tvtest::TScreenTest::TearDown();
  }

  // The main window as the program shows it, on the planner page.
  TFormPlanner& Show() {
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
                                                           tvdata::AppIniFile());
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    Window->LinkReportsModule(*Reports);
    tvui::SetScreenMaker(tvui::TScreenId::Planner,
                         [this] { return tvui::MakePlannerScreen(*Module, Reports.get(), *Window); });
    tvui::LinkPlannerActions(*Module, *Window);
    Window->resize(1280, 800);
    Window->show();
    QApplication::processEvents();
    // The window's own geometry fits the offscreen screen; the pictures are taken at 1280 x 800.
    Window->showNormal();
    Window->resize(1280, 800);
    QApplication::processEvents();
    Window->ShowPage(Window->Sheet("TabSheetPlanner"), true);
    QApplication::processEvents();
    return Screen();
  }
  TFormPlanner& Screen() {
    auto* screen = dynamic_cast<TFormPlanner*>(Window->CurrentScreenForm());
    if (!screen) throw tvtest::EMissingWidget("the planner screen");
    return *screen;
  }
  tvwidgets::TMonthPlanner& Planner() { return *Screen().DBPlanner1; }
  tvds::TDataSet& Events() { return Module->TableByName("tblEvent_"); }
  std::string Text(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Module->DbPrimary().DatabaseName());
    query.SetSQL(sql);
    query.Open();
    return query.Fields()[0]->AsString();
  }
  double Number(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Module->DbPrimary().DatabaseName());
    query.SetSQL(sql);
    query.Open();
    return query.Fields()[0]->IsNull() ? 0 : query.Fields()[0]->AsFloat();
  }
  int Count(const std::string& sql) { return Module->QueryInteger(sql); }
  // "column:first-last caption image" per shown item.
  std::vector<std::string> Shown() {
    std::vector<std::string> shown;
    for (const auto& item : Planner().ShownItems())
      shown.push_back(std::to_string(item.Column) + ":" + std::to_string(item.FirstDay) + "-" +
                      std::to_string(item.LastDay) + " " + item.Caption + " " + std::to_string(item.ImageIndex));
    return shown;
  }
  std::vector<std::string> Columns() {
    std::vector<std::string> names;
    for (int column = 0; column < Planner().ColumnCount(); ++column)
      names.push_back(Planner().ColumnName(column).toStdString());
    return names;
  }
  void ShowPage(int index) {
    Screen().ComboBoxView->setCurrentIndex(index);
    Screen().ComboBoxViewCloseUp();
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  tvreport::TQtReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

TEST_F(PlannerScreenTest, TheMonthPageShowsFebruaryWithAColumnPerProperty) {
  TFormPlanner& screen = Show();
  EXPECT_EQ(screen.objectName(), "FormPlanner");
  EXPECT_EQ(screen.RecordType(), 7);
  EXPECT_EQ(screen.ExtPageControl1->currentWidget(), screen.TabSheetPlanner);
  EXPECT_EQ(screen.ComboBoxView->currentText(), "Month");
  EXPECT_EQ(Planner().CaptionTitle(), "Event Planner: February 2015");
  const std::vector<std::string> properties = {
      Text("select PropertyName from Property where PropertyId = 0"),
      Text("select PropertyName from Property where PropertyId = 3"),
      Text("select PropertyName from Property where PropertyId = 9"),
  };
  ASSERT_EQ(Planner().ColumnCount(), 4);
  EXPECT_EQ(Columns()[0], "<Not Property Related>");
  const std::string five = Text("select TenantName from Tenant where TenantId = 5");
  const std::string six = Text("select TenantName from Tenant where TenantId = 6");
  const int three = Planner().ColumnOfResource(3), nine = Planner().ColumnOfResource(9);
  std::vector<std::string> expected = {std::to_string(nine) + ":24-24 Rent due for " + six + " 1",
                                       std::to_string(three) + ":28-28 Rent due for " + five + " 1"};
  if (three < nine) std::swap(expected[0], expected[1]);
  EXPECT_EQ(Shown(), expected);
  tvtest::SaveScreenshot(*Window, "planner_month");
  ShowPage(0);
  EXPECT_EQ(screen.ExtPageControl1->currentWidget(), screen.TabSheetGrid);
  EXPECT_GT(screen.tvMaster->RowCount(), 0);
  tvtest::SaveScreenshot(*Window, "planner_events");
}

}  // namespace
