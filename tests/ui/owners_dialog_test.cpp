// The owners dialog reached through the module's ShowOwners on the sample database with fixture
// owners -1, 0 and 1: what it lists, a new owner typed into the grid, a nameless one refused, the
// reports menu built once a showing and its items run for the focused owner (recorded by a report
// platform without the report engine), the buttons with text and the stored geometry.

#include "ui/dialogs/owners_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/data/fake_report_platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/screens/form_base_grid.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TdlgOwners;

class OwnersDialogTest : public tvtest::TScreenTest {
 protected:
  OwnersDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    // The test's own custom reports folder: its fixture templates stay out of the other tests.
    Reports = std::make_unique<tvdata::TDataModuleReports>(
        *Module, Platform, tvdata::TReportFolders{tvdata::DefaultReportFolders().System, Dir.File("Custom")},
        tvdata::AppIniFile());
    tvdata::SetReportsModule(Reports.get());
    tvdata::AppIniFile().EraseSection("dlgOwners");
    ExecSql("delete from Owner");
    for (const char* row : {"-1, 'Reserved'", "0, 'Nobody'", "1, 'Olga Ames'"})
      ExecSql(std::string("insert into Owner (OwnerId, OwnerName, Active) values (") + row + ", true)");
  }
  ~OwnersDialogTest() override {
    tvdata::SetReportsModule(nullptr);
    tvdata::SetDataModuleData(nullptr);
  }

  static TdlgOwners& Form(QWidget& dialog) { return dynamic_cast<TdlgOwners&>(dialog); }
  static std::vector<int> Ids(tvwidgets::TGridTableView& view) {
    std::vector<int> ids;
    for (int row = 0; row < view.RowCount(); ++row)
      if (view.IsDataRow(row)) ids.push_back(view.Value(row, "OwnerId").toInt());
    return ids;
  }
  static void TypeName(tvwidgets::TGridTableView& view, const QString& text) {
    const QModelIndex cell =
        view.Model().index(view.FocusedRow(), view.ColumnPosition(*view.ColumnByField("OwnerName")));
    view.Table().setCurrentIndex(cell);
    view.Table().edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(view.Table().indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor's commit, and the post after it, come from the event loop.
    tvds::TDataSet& rows = *view.DataSource()->DataSet();
    tvtest::WaitFor([&] { return rows.State() == tvds::TDataSetState::dsBrowse; });
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  tvtest::TFakeReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

TEST_F(OwnersDialogTest, OwnersAreListedAddedAndRefusedWithoutAName) {
  tvui::TFormBaseGrid::SetShowTextOnButtons(true);
  Dialogs().Expect("dlgOwners", [&](QWidget& dialog) {
    TdlgOwners& form = Form(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Property Owners");
    EXPECT_EQ(Ids(*form.tvItem), (std::vector<int>{0, 1}));
    EXPECT_EQ(form.ButtonAddOwner->height(), 49);
    EXPECT_EQ(form.ButtonReports->height(), 49);
    tvtest::Find<QAction>(dialog, "ActionAddOwner").trigger();
    EXPECT_EQ(form.sqlOwners_.State(), tvds::TDataSetState::dsInsert);
    EXPECT_TRUE(form.sqlOwners_.FieldByName("Active").AsBoolean());
    Dialogs().ExpectError("Name must be entered");
    tvtest::Click(dialog, "BitBtnClose");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(form.sqlOwners_.State(), tvds::TDataSetState::dsInsert);
    TypeName(*form.tvItem, "Olive Brand");
    tvtest::SaveScreenshot(dialog, "Owners");
    tvtest::Click(dialog, "BitBtnClose");
  });
  Module->ShowOwners();
  EXPECT_EQ(
      Module->QueryInteger("select count(*) from Owner where OwnerName = 'Olive Brand' and Active = true"),
      1);
  EXPECT_EQ(Module->QueryInteger("select count(*) from Owner"), 4);
  EXPECT_TRUE(tvdata::AppIniFile().SectionExists("dlgOwners"));
}

// The reports menu is built at its first popup of a showing and again at the next showing.
TEST_F(OwnersDialogTest, TheReportsMenuIsBuiltOnceAShowing) {
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    Dialogs().Expect("dlgOwners", [&](QWidget& dialog) {
      TdlgOwners& form = Form(dialog);
      EXPECT_TRUE(form.Dummy->isVisible());
      form.MenuReportsPopup();
      const qsizetype items = form.MenuReports->actions().size();
      EXPECT_FALSE(form.Dummy->isVisible());
      form.MenuReportsPopup();
      EXPECT_EQ(form.MenuReports->actions().size(), items);
      tvtest::Click(dialog, "BitBtnClose");
    });
    Module->ShowOwners();
  }
}

// The items are the visible owner reports in list order, above the hidden "Dummy"; each runs its
// report for the focused owner.
TEST_F(OwnersDialogTest, TheReportItemsRunTheirReportForTheFocusedOwner) {
  std::filesystem::create_directories(Dir.File("Custom"));
  for (const auto& [name, category] :
       {std::pair{"Owner Statement", "FilterOwner"}, std::pair{"Owner Addresses", "FilterOwner"},
        std::pair{"Owner Archive", "FilterOwner"}, std::pair{"Owner Properties", "FilterProperty"}})
    tvtest::WriteFileText(Dir.File("Custom") + "/" + name + ".fr3",
                          std::string("<report><description>") + category +
                              "</description><sql>select OwnerId, OwnerName from Owner</sql></report>");
  Reports->SetReportVisible("Owner Archive", false);
  Dialogs().Expect("dlgOwners", [&](QWidget& dialog) {
    TdlgOwners& form = Form(dialog);
    form.MenuReportsPopup();
    std::vector<QString> captions, hints;
    for (QAction* action : form.MenuReports->actions())
      if (action->isVisible()) {
        captions.push_back(action->text());
        hints.push_back(action->toolTip());
      }
    EXPECT_EQ(captions, (std::vector<QString>{"Owner Addresses", "Owner Statement"}));
    EXPECT_EQ(hints,
              (std::vector<QString>{"Print report: Owner Addresses", "Print report: Owner Statement"}));
    EXPECT_EQ(form.MenuReports->actions().back(), form.Dummy);
    const std::vector<int> ids = Ids(*form.tvItem);
    form.tvItem->SetFocusedRow(static_cast<int>(std::find(ids.begin(), ids.end(), 1) - ids.begin()));
    for (QAction* action : form.MenuReports->actions())
      if (action->text() == "Owner Statement") action->trigger();
    tvtest::Click(dialog, "BitBtnClose");
  });
  Module->ShowOwners();
  ASSERT_EQ(Platform.Runs.size(), 1u);
  const tvtest::TReportRun& run = Platform.Runs[0];
  EXPECT_EQ(run.Operation, "Preview");
  EXPECT_EQ(std::filesystem::path(run.FileName).filename(), "Owner Statement.fr3");
  EXPECT_EQ(run.Filter, "OwnerId = 1");
  EXPECT_EQ(run.Variables.at("CurrentId"), "1");
  EXPECT_EQ(run.Variables.at("HeaderDetails"), "'Owner Olga Ames'");
  EXPECT_EQ(run.Variables.at("REPORTNAME"), "'Owner Statement'");
}

}  // namespace
