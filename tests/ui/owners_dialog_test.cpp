// The owners dialog reached through the module's ShowOwners on the sample database with fixture
// owners -1, 0 and 1: what it lists, a new owner typed into the grid, a nameless one refused, the
// reports menu built once a showing, the buttons with text and the stored geometry.

#include "ui/dialogs/owners_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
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
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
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
  tvreport::TQtReportPlatform Platform;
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

}  // namespace
