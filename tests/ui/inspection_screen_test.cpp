// The inspection screen in the main window over a copy of the sample database: its columns, the
// filter by property, the inspection dialog reached by Enter, the toolbar, the menus and the
// keys, and an inspection added and deleted through them, every change checked by SQL.

#include "ui/screens/inspection_screen.h"

#include <QAction>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/widgets/application.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/dialogs/inspection_edit_dialog.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TdlgEditInspection;
using tvui::TFormInspection;
using tvwidgets::TGridTableView;

class InspectionScreenTest : public tvtest::TScreenTest {
 protected:
  InspectionScreenTest() {
    tvtest::ClearScreenSettings("FormInspection", "TFormInspection");
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    Reports = std::make_unique<tvdata::TDataModuleReports>(
        *Module, ReportPlatform, tvdata::DefaultReportFolders(), tvdata::AppIniFile());
  }
  ~InspectionScreenTest() override { tvdata::SetDataModuleData(nullptr); }
  void TearDown() override {
    Window.reset();
    Reports.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Inspection, {});
    tvtest::TScreenTest::TearDown();
  }

  TFormInspection& Show() {
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    Window->LinkReportsModule(*Reports);
    tvui::SetScreenMaker(tvui::TScreenId::Inspection,
                         [this] { return tvui::MakeInspectionScreen(*Module, Reports.get(), *Window); });
    tvtest::ShowAtPictureSize(*Window);
    Window->Actions().Find("ActionViewInspections")->trigger();
    QApplication::processEvents();
    Scheduler.Advance(200);
    return Screen();
  }
  TFormInspection& Screen() {
    auto* screen = dynamic_cast<TFormInspection*>(Window->Sheet("TabSheetInspection").Screen());
    if (!screen) throw tvtest::EMissingWidget("TFormInspection");
    return *screen;
  }
  TGridTableView& Grid() { return *Screen().tvMaster; }
  // Chooses the filter-list row whose filter is that text, as its close-up does.
  void ChooseFilter(const std::string& filter) {
    tvds::TDataSet& list = *Module->Query("sqlFilterProperty_");
    ASSERT_TRUE(list.Locate("Filter", tvds::TVariant(filter), 0)) << filter;
    Screen().DBLookupFilter->SetText(list.FieldByName("DisplayName").AsString());
    Screen().DBLookupFilterCloseUp();
  }
  // The inspection of a row, read where the focus puts the table (the grid shows no id).
  int IdOf(int row) {
    Grid().SetFocusedRow(row);
    return Module->TableByName("tblInspection_").FieldByName("InspectionId").AsInteger();
  }
  std::vector<int> Listed() {
    std::vector<int> ids;
    for (int row = 0; row < Grid().RowCount(); ++row)
      if (Grid().IsDataRow(row)) ids.push_back(IdOf(row));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<int> LiveInspections(const std::string& where = "true") {
    std::vector<int> ids;
    for (const std::string& id : SqlValues(
             "select InspectionId from Inspection where IsDeleted = false and " + where + " order by 1"))
      ids.push_back(std::stoi(id));
    return ids;
  }
  int RowOf(int inspectionId) {
    for (int row = 0; row < Grid().RowCount(); ++row)
      if (Grid().IsDataRow(row) && IdOf(row) == inspectionId) return row;
    ADD_FAILURE() << "inspection " << inspectionId << " is not listed";
    return -1;
  }
  QString Text(int row, const char* field) { return Grid().DisplayText(row, *Grid().ColumnByField(field)); }
  QString Sql(const std::string& sql) { return QString::fromStdString(SqlValues(sql).at(0)); }
  static std::vector<std::string> Names(QWidget& menu) {
    std::vector<std::string> found;
    for (QAction* action : menu.actions())
      found.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
    return found;
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  tvreport::TQtReportPlatform ReportPlatform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

// The sample's inspection of property 1 with its tenant and date; the property filter keeps or
// hides it; Enter edits it in the inspection dialog, and after OK the list shows what it stored.
TEST_F(InspectionScreenTest, TheListFollowsThePropertyFilterAndEnterEditsTheFocusedInspection) {
  Show();
  EXPECT_EQ(Screen().objectName(), "FormInspection");
  ASSERT_EQ(Listed(), LiveInspections());
  ASSERT_EQ(Listed(), (std::vector<int>{2}));
  const int row = RowOf(2);
  EXPECT_EQ(Text(row, "Property"), Sql("select PropertyName from Property where PropertyId = 1"));
  // The tenant list behind the column names the tenant and its property.
  EXPECT_TRUE(
      Text(row, "Tenant").startsWith(Sql("select TenantName from Tenant where TenantId = 7") + " - "));
  EXPECT_EQ(Grid().Value(row, "InspectionDate").toDate(), QDate(2011, 11, 17));
  EXPECT_EQ(Text(row, "InspectedBy"), "JRK");
  EXPECT_FALSE(Grid().BandHeaderVisible());
  EXPECT_FALSE(Grid().FooterVisible());
  for (const auto& [field, caption] :
       {std::pair<const char*, const char*>{"InspectionDate", "Inspection Date"},
        {"InspectedBy", "Inspected By"}})
    EXPECT_EQ(Grid().ColumnByField(field)->Caption(), caption);
  for (const char* hidden : {"Unit", "CustomString1", "CustomNumber1", "CustomDate1"})
    EXPECT_FALSE(Grid().ColumnByField(hidden)->Visible() && Grid().ColumnByField(hidden)->Band()->Visible())
        << hidden;

  struct TCase {
    const char* Filter;
    std::vector<int> Expected;
  };
  for (const TCase& c : {TCase{"PropertyId = 1", {2}}, TCase{"PropertyId = 3", {}}, TCase{"", {2}}}) {
    ChooseFilter(c.Filter);
    EXPECT_EQ(Listed(), c.Expected) << c.Filter;
  }

  Grid().SetFocusedRow(RowOf(2));
  Dialogs().Expect("dlgEditInspection", [](QWidget& dialog) {
    TdlgEditInspection& form = dynamic_cast<TdlgEditInspection&>(dialog);
    EXPECT_EQ(form.InspectionId(), 2);
    form.tblInspection_.Edit();
    form.tblInspection_.FieldByName("InspectedBy").SetAsString("Morgan");
    form.tblInspection_.Post();
    tvtest::Click(dialog, "BitBtnOK");
  });
  QTest::keyClick(&Grid().Table(), Qt::Key_Return);
  EXPECT_EQ(Sql("select InspectedBy from Inspection where InspectionId = 2"), "Morgan");
  EXPECT_EQ(Text(RowOf(2), "InspectedBy"), "Morgan");
  tvtest::SaveScreenshot(*Window, "InspectionScreen");
}

// The toolbar, the grid's menu and the reports menu hold the inspection actions; each key runs
// its action once: a new inspection added through its dialog, the focused one edited, then sent
// to the recycle bin after the question.
TEST_F(InspectionScreenTest, TheToolbarMenusAndKeysAddEditAndDeleteInspections) {
  Show();
  const std::vector<std::string> actions{"ActionInspectionAdd", "ActionInspectionEdit",
                                         "ActionInspectionDelete"};
  EXPECT_EQ(Names(*Screen().PopupMenuGrid), actions);
  std::vector<QString> buttons = tvtest::ToolBarNames(*Screen().ToolBarMain);
  std::erase_if(buttons, [](const QString& name) {
    return !name.startsWith("Action") && !name.startsWith("Menu") && !name.startsWith("ToolBarMainSeparator");
  });
  EXPECT_EQ(buttons,
            (std::vector<QString>{"ActionInspectionAdd", "ActionInspectionEdit", "ActionInspectionDelete",
                                  "ToolBarMainSeparator1", "MenuButtonReports"}));
  std::vector<QString> reports = Screen().MenuReports->ItemNames();
  reports.resize(std::min<size_t>(reports.size(), 4));
  EXPECT_EQ(reports, (std::vector<QString>{"ActionInspection", "ActionInspectionWithoutPhotos",
                                           "ActionBlankInspection", "MenuSeparator1"}));
  for (const auto& [name, caption] :
       {std::pair<const char*, const char*>{"ActionInspection", "Inspection (with photos)"},
        {"ActionInspectionWithoutPhotos", "Inspection (without photos)"},
        {"ActionBlankInspection", "Blank Inspection"}})
    EXPECT_EQ(Screen().MenuReports->Item(name)->text(), caption);
  EXPECT_FALSE(Screen().ToolBarSecondary->isVisible());

  struct TKey {
    const char* Action;
    const char* Keys;
  };
  for (const TKey& key : {TKey{"ActionInspectionAdd", "Alt+N"}, TKey{"ActionInspectionEdit", "Ctrl+Alt+N"},
                          TKey{"ActionInspectionDelete", "Shift+Alt+N"}})
    EXPECT_EQ(Window->Actions().Find(key.Action)->shortcut(), QKeySequence(key.Keys)) << key.Action;

  const auto press = [this](Qt::KeyboardModifiers modifiers) {
    // The actions' enabling follows the rows at the idle pass, as in the program; the window is
    // active again after a dialog.
    tvwidgets::TApplication::Instance().RunIdlePass();
    QApplication::setActiveWindow(Window.get());
    QTest::keyClick(&Grid().Table(), Qt::Key_N, modifiers);
    QApplication::processEvents();
  };
  // Alt+N: a new inspection of property 3 by "Sam".
  const std::vector<int> before = LiveInspections();
  Dialogs().Expect("dlgEditInspection", [](QWidget& dialog) {
    TdlgEditInspection& form = dynamic_cast<TdlgEditInspection&>(dialog);
    form.tblInspection_.Edit();
    form.tblInspection_.FieldByName("PropertyId").SetAsInteger(3);
    form.tblInspection_.FieldByName("InspectedBy").SetAsString("Sam");
    form.tblInspection_.Post();
    tvtest::Click(dialog, "BitBtnOK");
  });
  press(Qt::AltModifier);
  const std::vector<int> after = LiveInspections();
  ASSERT_EQ(after.size(), before.size() + 1);
  const int added = after.back();
  EXPECT_EQ(Sql("select InspectedBy from Inspection where InspectionId = " + std::to_string(added)), "Sam");
  EXPECT_EQ(Listed(), after);

  // Ctrl+Alt+N on the new row: its dialog, left with Cancel.
  Grid().SetFocusedRow(RowOf(added));
  Dialogs().Expect("dlgEditInspection", [added](QWidget& dialog) {
    EXPECT_EQ(dynamic_cast<TdlgEditInspection&>(dialog).InspectionId(), added);
    tvtest::Click(dialog, "BitBtnCancel");
  });
  press(Qt::ControlModifier | Qt::AltModifier);

  // Shift+Alt+N: No keeps it; Yes sends it to the recycle bin and off the list.
  for (const bool yes : {false, true}) {
    Grid().SetFocusedRow(RowOf(added));
    Dialogs().Expect("MessageConfirm",
                     [yes](QWidget& box) { tvtest::Click(box, yes ? "ButtonYes" : "ButtonNo"); });
    press(Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(
        Module->QueryInteger("select count(*) from Inspection where IsDeleted = true and InspectionId = " +
                             std::to_string(added)),
        yes ? 1 : 0);
  }
  EXPECT_EQ(Listed(), before);
  EXPECT_EQ(Dialogs().Pending(), 0u);
}

}  // namespace
