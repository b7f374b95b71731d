// The layout pages of the options dialog on the sample database: texts stored as rich text through
// OK and read back, an editor cleared stored empty, the toolbar over the focused editor, Preview
// running the page's report and Cancel writing back the texts of before.

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <memory>
#include <string>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "platform/widgets/pages/page_control.h"
#include "platform/widgets/pages/rich_edit_actions.h"
#include "tests/support/data/fake_report_platform.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/options/option_layouts.h"
#include "ui/options/options_dialog.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TdlgOptions;
using tvui::TOptionBaseInvoiceLayout;

constexpr int KInvoicePage = 12;
constexpr int KNoticePage = 14;

class OptionsLayoutsTest : public tvtest::TScreenTest {
 protected:
  OptionsLayoutsTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
                                                           tvdata::AppIniFile());
    tvdata::SetReportsModule(Reports.get());
  }
  ~OptionsLayoutsTest() override {
    tvdata::SetReportsModule(nullptr);
    tvdata::SetDataModuleData(nullptr);
  }
  void Open(const std::string& page, std::function<void(TdlgOptions&, TOptionBaseInvoiceLayout&)> handler) {
    Dialogs().Expect("dlgOptions", [&](QWidget& dialog) {
      auto& options = dynamic_cast<TdlgOptions&>(dialog);
      auto& layout =
          dynamic_cast<TOptionBaseInvoiceLayout&>(*options.Pages[options.PageControl1->ActivePageIndex()]);
      handler(options, layout);
    });
    Shell.ExecuteOptions(page);
  }
  static void Screenshot(TdlgOptions& dialog, const std::string& name) {
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, name);
  }
  static QTextEdit& Editor(TOptionBaseInvoiceLayout& page, int slot) { return *page.Editors[slot]; }

  tvtest::TFakeReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

// No stored title shows "Invoice"; a footer made bold, 16 points and centred through the toolbar
// survives OK and a reopening; an editor cleared stores an empty text; the toolbar stands right
// above the editor entered.
TEST_F(OptionsLayoutsTest, FormattedTextsSurviveOkAndAReopening) {
  User->SetInvoiceText(0, "{\\rtf1 Old top left}");
  User->SetInvoiceText(3, "");
  Open("Invoice", [&](TdlgOptions& dialog, TOptionBaseInvoiceLayout& page) {
    EXPECT_EQ(dialog.PageControl1->ActivePageIndex(), KInvoicePage);
    EXPECT_EQ(Editor(page, 3).toPlainText(), "Invoice");
    EXPECT_EQ(Editor(page, 0).toPlainText(), "Old top left");
    Editor(page, 0).clear();
    QTextEdit& footer = Editor(page, 4);
    footer.setPlainText("Thank you");
    footer.selectAll();
    page.Actions->SetCurrentEditor(&footer);
    const QPoint top = footer.mapTo(page.GroupBox1, QPoint(0, 0));
    EXPECT_TRUE(page.PanelToolbar->isVisibleTo(&page));
    EXPECT_EQ(page.PanelToolbar->geometry().bottom() + 1, top.y());
    EXPECT_EQ(page.PanelToolbar->x(), top.x());
    page.Actions->RichEditBold1->trigger();
    EXPECT_TRUE(page.Actions->RichEditBold1->isChecked());
    page.ToolButtonFontSize->menu()->findChild<QAction*>("N16")->trigger();
    page.Actions->RichEditAlignCenter1->trigger();
    Screenshot(dialog, "OptionsInvoiceLayout");
    QTest::mouseClick(dialog.BitBtn2, Qt::LeftButton);
  });
  User->ClearCache();
  EXPECT_EQ(User->GetInvoiceText(0), "");
  EXPECT_EQ(User->GetInvoiceText(3).rfind("{\\rtf", 0), 0u) << User->GetInvoiceText(3);
  Open("Invoice", [&](TdlgOptions& dialog, TOptionBaseInvoiceLayout& page) {
    QTextEdit& footer = Editor(page, 4);
    EXPECT_EQ(footer.toPlainText(), "Thank you");
    QTextCursor cursor(footer.document());
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_GE(cursor.charFormat().fontWeight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(cursor.charFormat().fontPointSize(), 16);
    EXPECT_EQ(footer.document()->firstBlock().blockFormat().alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(Editor(page, 3).toPlainText(), "Invoice");
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
}

// Preview stores the texts and runs the page's report on the current income; Cancel afterwards
// writes back what was stored before the dialog.
TEST_F(OptionsLayoutsTest, PreviewThenCancelLeavesTheTextsOfBefore) {
  User->SetReceiptText(3, "{\\rtf1 Paid with thanks}");
  Module->OpenIncomeTable(true);
  const std::string income = Module->TableByName("tblIncome_").FieldByName("IncomeId").AsString();
  ASSERT_FALSE(income.empty());
  Open("Receipt", [&](TdlgOptions& dialog, TOptionBaseInvoiceLayout& page) {
    Editor(page, 3).setPlainText("Received");
    EXPECT_TRUE(page.btnPreview->isEnabled());
    QTest::mouseClick(page.btnPreview, Qt::LeftButton);
    User->ClearCache();
    EXPECT_NE(User->GetReceiptText(3).find("Received"), std::string::npos);
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
  ASSERT_EQ(Platform.Runs.size(), 1u);
  EXPECT_EQ(Platform.Runs[0].Operation, "Preview");
  EXPECT_EQ(Platform.Runs[0].Filter, "IncomeId = " + income);
  User->ClearCache();
  EXPECT_EQ(User->GetReceiptText(3), "{\\rtf1 Paid with thanks}");
}

// Without income, Preview is disabled and the warning shown, on the notice page too.
TEST_F(OptionsLayoutsTest, WithoutIncomePreviewIsDisabledAndTheWarningShown) {
  ExecSql("delete from Income");
  Open("Letter", [&](TdlgOptions& dialog, TOptionBaseInvoiceLayout& page) {
    EXPECT_EQ(dialog.PageControl1->ActivePageIndex(), KNoticePage);
    EXPECT_FALSE(page.btnPreview->isVisibleTo(&page));
    EXPECT_NE(page.Editors[5], nullptr);
    for (int index : {KInvoicePage, KNoticePage}) {
      auto& layout = dynamic_cast<TOptionBaseInvoiceLayout&>(*dialog.Pages[index]);
      EXPECT_FALSE(layout.btnPreview->isEnabled()) << index;
      EXPECT_TRUE(layout.LabelPreviewWarning->isVisibleTo(&layout)) << index;
    }
    Screenshot(dialog, "OptionsNoticeLayout");
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
}

}  // namespace
