// The report selection screen over test templates: the list, the financial-year prompt, hiding
// and showing, the pop-up menu's rule, the empty list and the kept geometry.

#include "ui/dialogs/report_selection_screen.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <filesystem>
#include <fstream>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/report_prompts.h"
#include "data/settings_folders.h"
#include "data/user_settings.h"
#include "tests/support/data/fake_report_platform.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/data_module_shared.h"

namespace {

namespace fs = std::filesystem;
using tvui::TFormReportSelection;

// Exercises the report selection screen over small templates written into the test's own folders,
// with a fake platform that records runs instead of showing them. Write makes the templates, and
// Show then fills a selection, opens the screen and hands it to the test's function. Templates and
// visibility settings must therefore be in place before Show is called. The actions are triggered
// directly, and their effect is read from the list, the settings and the recorded runs.
class ReportSelectionTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override {
    OpenModule();
    Folders = {Dir.File("system"), Dir.File("custom")};
    fs::create_directories(Folders.System);
    fs::create_directories(Folders.Custom);
    tvdata::SetReportPlatform(&Platform);
    // Built last, since it takes the module, the platform, the folders and the settings prepared
    // above.
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, Folders, *Ini);
  }
  // Takes things down in the reverse order: the reports first, then the global pointer to
  // Platform, and the base fixture last.
  void TearDown() override {
    Reports.reset();
    tvdata::SetReportPlatform(nullptr);
    tvtest::TScreenTest::TearDown();
  }
  void Write(const std::string& name) {
    std::ofstream(Folders.System + "/" + name + ".fr3")
        << "<report name=\"Test\">\n  <query name=\"qryMain\"><sql>select * from Property</sql></query>\n"
           "  <band type=\"masterData\" height=\"6\" dataObject=\"qryMain\"/>\n</report>\n";
  }
  // Shows the screen over a selection made for the call, as the actions do.
  void Show(const std::function<void(TFormReportSelection&)>& act) {
    tvdata::TReportSelection selection(*Reports, *Module);
    selection.Fill();
    // Queued first because the screen opens inside ShowReportSelection, and the handler has to be
    // waiting for it.
    tvtest::Dialogs().Expect("FormReportSelection", [&](QWidget& d) {
      act(static_cast<TFormReportSelection&>(d));
      // Closes the screen if the test's function left it open, so that the call below can return.
      if (d.isVisible()) static_cast<TFormReportSelection&>(d).ActionExit->trigger();
    });
    Shell.ShowReportSelection(selection);
  }
  static QStringList Names(TFormReportSelection& form) {
    QStringList names;
    for (int i = 0; i < form.ListBox1->count(); ++i) names << form.ListBox1->item(i)->text();
    return names;
  }
  static void Select(TFormReportSelection& form, const QString& name) {
    // The match is on the whole name, so "Alpha" does not find "ST_Alpha". A name not in the list
    // gives a null item, which leaves nothing current.
    form.ListBox1->setCurrentItem(form.ListBox1->findItems(name, Qt::MatchExactly).value(0));
  }

  tvui::TDataModuleShared Shared;
  tvdata::TReportFolders Folders;
  tvtest::TFakeReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

TEST_F(ReportSelectionTest, TheListRunsHidesAndShowsItsReports) {
  // Written out of order to show the sorting. Of the five, "ST_Alpha" stays out of the list even
  // when hidden reports are shown, and "Hidden" appears just then.
  for (const char* name : {"Beta", "Alpha", "ST_Alpha", "Income for Financial Year", "Hidden"}) Write(name);
  Ini->WriteString("ReportVisibility", "Hidden", "0");
  User->SetFinancialYear(tvds::EncodeDate(2014, 7, 1));
  Show([&](TFormReportSelection& form) {
    EXPECT_EQ(form.windowTitle(), "Report Selection");
    EXPECT_EQ(Names(form), (QStringList{"Alpha", "Beta", "Income for Financial Year"}));
    EXPECT_FALSE(form.ActionPreview->isEnabled()) << "nothing selected";
    tvtest::SaveScreenshot(form, "report_selection");

    // A financial-year report asks for the year before it previews, and not for Edit.
    Select(form, "Income for Financial Year");
    EXPECT_TRUE(form.ActionPreview->isEnabled());
    // Queued while the selection screen is itself being handled, because the year prompt opens on
    // top of it.
    tvtest::Dialogs().Expect("dlgSelectYear", [](QWidget& d) { tvtest::Click(d, "BtnOK"); });
    form.ActionPreview->trigger();
    tvtest::Dialogs().VerifyAndClear();
    ASSERT_FALSE(Platform.Runs.empty());
    EXPECT_EQ(Platform.Runs.back().Operation, "Preview");
    EXPECT_NE(Platform.Runs.back().Variables["REPORTNAME"].find(" for the year starting "),
              std::string::npos);
    // Edit must add exactly one run to this count, with no year prompt queued for it.
    const size_t runs = Platform.Runs.size();
    form.ActionEdit->trigger();
    EXPECT_EQ(Platform.Runs.size(), runs + 1);
    EXPECT_EQ(Platform.Runs.back().Operation, "Edit");

    // Hiding removes the item; shown hidden it is back (on silver), and "Show report" shows it.
    Select(form, "Beta");
    // Calls the menu's popup handler directly, which updates the two actions without opening a
    // menu.
    form.PopupMenuHiddenPopup();
    EXPECT_TRUE(form.ActionHideReport->isEnabled() && form.ActionHideReport->isVisible());
    EXPECT_FALSE(form.ActionShowReport->isVisible());
    form.ActionHideReport->trigger();
    // The default is empty, so a missing entry cannot pass for the "0" that marks a hidden report.
    EXPECT_EQ(Ini->ReadString("ReportVisibility", "Beta", ""), "0");
    EXPECT_FALSE(Names(form).contains("Beta"));
    form.ActionShowHidden->trigger();
    EXPECT_TRUE(form.ActionShowHidden->isChecked());
    EXPECT_EQ(Names(form), (QStringList{"Alpha", "Beta", "Hidden", "Income for Financial Year"}));
    // With no current row the menu keeps "Hide" visible but disabled and leaves "Show" out.
    form.ListBox1->setCurrentRow(-1);
    form.PopupMenuHiddenPopup();
    EXPECT_FALSE(form.ActionHideReport->isEnabled());
    EXPECT_TRUE(form.ActionHideReport->isVisible());
    EXPECT_FALSE(form.ActionShowReport->isVisible());
    tvtest::SaveScreenshot(form, "report_selection_hidden");
    Select(form, "Beta");
    form.PopupMenuHiddenPopup();
    EXPECT_TRUE(form.ActionShowReport->isVisible());
    EXPECT_FALSE(form.ActionHideReport->isVisible());
    form.ActionShowReport->trigger();
    EXPECT_TRUE(Reports->IsReportVisible("Beta"));
  });
}

// No template is written here, so both folders are empty and the list has no rows.
TEST_F(ReportSelectionTest, AnEmptyListRunsNothingAndTheGeometryIsKept) {
  Show([](TFormReportSelection& form) {
    EXPECT_EQ(form.ListBox1->count(), 0);
    for (QAction* run : {form.ActionPreview, form.ActionPrint, form.ActionEdit, form.ActionEmail})
      EXPECT_FALSE(run->isEnabled()) << run->objectName().toStdString();
    EXPECT_FALSE(form.ActionTime->isVisible());
    form.setGeometry(100, 120, 500, 430);
  });
  // A second call with a new selection, so the size and position must have been kept from the
  // first showing.
  Show([](TFormReportSelection& form) {
    EXPECT_EQ(form.geometry().size(), QSize(500, 430));
    EXPECT_EQ(form.geometry().topLeft(), QPoint(100, 120));
  });
  EXPECT_NE(tvdata::AppIniFile().ReadString("FormReportSelection", "Left", ""), "");
}

}  // namespace
