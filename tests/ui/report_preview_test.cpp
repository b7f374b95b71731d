// The report preview as the program shows it, on the sample database: an invoice at 1280x800 with
// its dates in the program's one short form, and "Export PDF", which proposes the report's name,
// writes the file chosen and says where it went.

#include "platform/report/report_preview.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>
#include <string>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/formats.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"

namespace {

// Runs one invoice through the Qt report platform into its preview window, then follows an export
// from the button to the bytes on disk. The fixture registers its own platform globally and builds
// the reports object on it, so the window the test reads through Platform is the one the report
// was shown in. Dialog answers are queued before the click that opens the dialogs.
class ReportPreviewTest : public tvtest::TScreenTest {
 protected:
  ReportPreviewTest() {
    OpenModule();
    tvdata::SetReportPlatform(&Platform);
    // The "Printed" text the test looks for is made from this same clock.
    Platform.Clock = [this] { return Clock.Today(); };
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, tvdata::DefaultReportFolders(),
                                                           tvdata::AppIniFile());
  }
  ~ReportPreviewTest() override {
    // The global pointer refers to a member of this fixture, so it is cleared before Platform is
    // destroyed, and after Reports, which was built on it.
    Platform.Preview().hide();
    Reports.reset();
    tvdata::SetReportPlatform(nullptr);
  }

  tvreport::TQtReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

TEST_F(ReportPreviewTest, AnInvoiceShowsItsDatesInOneFormAndExportsToThePdfChosen) {
  Reports->RunReport("Invoice", "Invoice", "IncomeId = 96", tvdata::ReportPreview);
  tvreport::TReportPreview& preview = Platform.Preview();
  ASSERT_GT(preview.PageCount(), 0);
  preview.resize(1280, 800);
  QApplication::processEvents();
  std::vector<std::string> texts;
  for (const auto& item : preview.Report()->Pages.at(0).Items) texts.push_back(item.Text);
  dezivadb::TDEZIVAQuery due;
  OpenLive(due, "select IncomeDate from Income where IncomeId = 96");
  // The expected date comes from the row itself, so the test holds no sample date. Ten characters
  // means padded parts, as in 07/01/2024.
  const std::string date = tvds::ShortDateText(due.FieldByName("IncomeDate").AsDateTime());
  EXPECT_EQ(date.size(), 10u) << "en_US: month, day and a four-digit year";
  EXPECT_NE(std::find(texts.begin(), texts.end(), date), texts.end()) << date;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Printed " + tvds::ShortDateText(Clock.Today())),
            texts.end());
  EXPECT_FALSE(tvtest::SaveScreenshot(preview, "report_preview_invoice").empty());

  const std::string path = Dir.Path() + "/Invoice 96.pdf";
  QString proposed;
  // The handler runs during the click below, so the proposed name is kept in a local and checked
  // afterwards.
  tvtest::Dialogs().Expect("SaveDialog", [&](QWidget& dialog) {
    auto& name = tvtest::Find<QLineEdit>(dialog, "fileNameEdit");
    proposed = name.text();
    name.setText(QString::fromStdString(path));
    static_cast<QDialog&>(dialog).accept();
  });
  tvtest::Dialogs().ExpectMessage("MessageInformation",
                                  QString::fromStdString("The report was exported to " + path + "."));
  ASSERT_NE(preview.ExportButton(), nullptr);
  EXPECT_EQ(preview.ExportButton()->text(), "Export PDF");
  preview.ExportButton()->click();
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);
  EXPECT_EQ(proposed, "Invoice.pdf");
  std::ifstream file(path, std::ios::binary);
  // If the file cannot be read, the five null characters stay and the comparison fails.
  std::string head(5, '\0');
  file.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

}  // namespace
