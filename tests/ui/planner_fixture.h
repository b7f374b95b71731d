/*
 * Runs the planner screen inside a real main window and gives tests short ways to read what it
 * shows and what the database holds. The constructor clears saved planner settings and opens the
 * module, but no window exists until a test calls Show, which must come before Screen, Planner,
 * Shown, Columns or ShowPage. Text, Number and Count query the database directly, so a test can
 * compare stored rows with the items on screen. TearDown takes the pieces apart in an order that
 * respects their references to each other.
 */
#pragma once
// The planner screen in the main window over a copy of the sample database (the clock at
// 2015-02-20 10:00, no rent calculation or planner regeneration at start), with the shared images.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/widgets/planner/month_item_source.h"
#include "platform/widgets/planner/month_planner.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
#include "ui/screens/planner_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace tvtest {

using tvui::TFormPlanner;

class TPlannerScreenTest : public TScreenTest {
 protected:
  TPlannerScreenTest() {
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // Layouts saved by an earlier run would change the columns and view a test starts with. The
    // rfind test at position 0 is a prefix match, so it catches each section whose name starts
    // with "TFormPlanner_".
    for (const std::string& section : ini.ReadSections())
      if (section == "FormPlanner" || section == "Layouts" || section == "Toolbar-FormPlanner" ||
          section.rfind("TFormPlanner_", 0) == 0)
        ini.EraseSection(section);
    OpenModule();
    Shared = std::make_unique<tvui::TDataModuleShared>();
  }
  void TearDown() override {
    // The actions are unlinked while the window they were linked to still exists. The window then
    // goes before the reports module it was given, and the screen maker is cleared because its
    // lambda holds this fixture.
    if (Module) tvui::UnlinkPlannerActions(*Module);
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Planner, {});
    Reports.reset();
    Shared.reset();
    TScreenTest::TearDown();
  }

  // The main window as the program shows it, on the planner page.
  TFormPlanner& Show() {
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
                                                           tvdata::AppIniFile());
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    Window->LinkReportsModule(*Reports);
    // The maker dereferences Window and Reports when it runs, so both are created before ShowPage
    // asks for the planner page.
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
    // Throwing ends the test with a clear message instead of dereferencing null when another page,
    // or none, is current.
    if (!screen) throw EMissingWidget("the planner screen");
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
    // SQL gives null for a sum over no rows; it is read as 0 here.
    return query.Fields()[0]->IsNull() ? 0 : query.Fields()[0]->AsFloat();
  }
  int Count(const std::string& sql) { return Module->QueryInteger(sql); }
  // "column:first-last caption image" per shown item.
  std::vector<std::string> Shown() {
    // An item in column 1 over days 3 to 5 with caption "Visit" and image 4 becomes "1:3-5 Visit
    // 4".
    std::vector<std::string> shown;
    for (const auto& item : Planner().ShownItems())
      shown.push_back(std::to_string(item.Column) + ":" + std::to_string(item.FirstDay) + "-" +
                      std::to_string(item.LastDay) + " " + item.Caption + " " +
                      std::to_string(item.ImageIndex));
    return shown;
  }
  std::vector<std::string> Columns() {
    std::vector<std::string> names;
    for (int column = 0; column < Planner().ColumnCount(); ++column)
      names.push_back(Planner().ColumnName(column).toStdString());
    return names;
  }
  void ShowPage(int index) {
    // Setting the index from code closes no drop-down list, so the close-up handler is called
    // directly.
    Screen().ComboBoxView->setCurrentIndex(index);
    Screen().ComboBoxViewCloseUp();
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  // Reports is built on Platform, so Platform is declared first and destroyed after it.
  tvreport::TQtReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

}  // namespace tvtest
