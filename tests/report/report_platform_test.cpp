// The reports module over the report engine on the sample database: each destination of a run
// with a small template of our format, and the record filter on the template's first query.

#include <gtest/gtest.h>

#include <QPrinter>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "data/data_module_reports.h"
#include "data/exceptions.h"
#include "data/flows/mail_sender.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "tests/data/data_module_fixture.h"
#include "tests/report/report_fixture.h"
#include "tests/support/recording_runner.h"
#include "ui/report_platform_qt.h"

namespace {

namespace fs = std::filesystem;

// RowsShown counts the texts that begin with "Row ", so the master band must print exactly one
// such text per record. No band prints TenantId; it is selected because a test filters the query
// on that column.
const char* KIncomeTemplate = R"(<report name="Income">
  <description>FilterIncome</description>
  <query name="qryMain"><sql>SELECT IncomeId, TenantId, AmountDue FROM Income ORDER BY IncomeId</sql></query>
  <band type="reportTitle" height="10"><text width="100" height="8">[REPORTNAME]</text></band>
  <band type="masterData" height="6" dataObject="qryMain">
    <text width="30" height="5">Row [qryMain.IncomeId]</text>
  </band>
</report>
)";

class ReportPlatformTest : public tvtest::TDataModuleTest {
 protected:
  void SetUp() override {
    tvtest::EnsureGuiApplication();
    MakeSampleDatabase();
    OpenModule();
    // The custom folder is only named here. Templates that a test writes into the system folder
    // after this point are still found when a report is run by name.
    Folders = {Dir.Path() + "/SystemReports", Dir.Path() + "/CustomReports"};
    fs::create_directories(Folders.System);
    // The stream is a temporary, destroyed at the end of the statement, so the template is flushed
    // and closed before the reports module is built.
    std::ofstream(Folders.System + "/Income.fr3") << KIncomeTemplate;
    tvdata::SetReportPlatform(&Platform);
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, Folders, Ini);
  }
  // The reports module goes first because it was built on Platform. The registered pointer is then
  // cleared, since Platform is a member and dies with the test object.
  void TearDown() override {
    Reports.reset();
    tvdata::SetReportPlatform(nullptr);
  }

  // The "Row n" texts of the pages shown in the preview.
  int RowsShown() {
    const tvreport::TPreparedReport* report = Platform.Preview().Report();
    // -1 keeps "no report shown" apart from a report without rows, so a comparison with a count
    // from SQL cannot pass by accident.
    if (!report) return -1;
    int rows = 0;
    // Looking for the prefix at position 0 alone makes the comparison true for texts that start
    // with it; each true adds 1.
    for (const auto& page : report->Pages)
      for (const auto& item : page.Items) rows += item.Text.rfind("Row ", 0) == 0;
    return rows;
  }
  // The buffer starts as five zero bytes, so a file that is missing or too short leaves it unequal
  // to the signature and the result is false.
  static bool IsPdf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(5, '\0');
    file.read(head.data(), 5);
    return head == "%PDF-";
  }

  tvreport::TQtReportPlatform Platform;
  tvdata::TReportFolders Folders;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

TEST_F(ReportPlatformTest, PreviewShowsTheFilteredRows) {
  const int incomeRows = QueryInt("select count(*) from Income");
  // With a single record the filtered run further down would show the same count as the unfiltered
  // one and prove nothing.
  ASSERT_GT(incomeRows, 1);
  Reports->RunReport("Income", "", "", tvdata::ReportPreview);
  EXPECT_EQ(RowsShown(), incomeRows);
  EXPECT_GT(Platform.Preview().PageCount(), 0);
  EXPECT_FALSE(Platform.Preview().FilterButton()->isHidden());
  EXPECT_EQ(Reports->CurrentReport()->Description(), (std::vector<std::string>{"FilterIncome"}));

  const int id = QueryInt("select min(IncomeId) from Income");
  Reports->RunReport("Income", "One", "IncomeId = " + std::to_string(id), tvdata::ReportPreview);
  EXPECT_EQ(RowsShown(), 1);
  // The variable holds the filter as a quoted string expression: for id 7 its text is 'IncomeId =
  // 7', quotes included.
  EXPECT_EQ(Reports->CurrentReport()->Variable("Filter"), "'IncomeId = " + std::to_string(id) + "'");

  // The filter dialog narrows the report shown.
  Shell.Answer({.Call = "ShowQueryFilterDialog", .Filter = "TenantId = 5"});
  // The dialog's answer has to be queued before the click, because click() runs the handler before
  // it returns. The expected count uses TenantId = 5 alone, without the IncomeId filter of the
  // previous run.
  Platform.Preview().FilterButton()->click();
  EXPECT_EQ(RowsShown(), QueryInt("select count(*) from Income where TenantId = 5"));
}

TEST_F(ReportPlatformTest, MoneyTakesTheProgramsCurrencyAndTodayThePlatformsClock) {
  // Multiplying by 10 takes the amount past a thousand so that the thousand separator shows: 123 *
  // 10 = 1230, printed as "1.230,00 kr".
  std::ofstream(Folders.System + "/Charge.fr3") << R"(<report name="Charge">
  <query name="q"><sql>SELECT AmountDue FROM Income WHERE IncomeId = 96</sql></query>
  <band type="masterData" height="6" dataObject="q">
    <text width="50" height="5" format="money">[q.AmountDue * 10]</text>
    <text left="60" width="40" height="5" format="date" formatText="dd/mm/yyyy">[Date]</text>
  </band>
</report>
)";
  // The settings are shared by the whole process, so a copy is kept and put back as soon as the
  // run is over. The prepared pages already hold finished text by then.
  const tvdata::TCurrencySettings saved = tvdata::CurrencySettings();
  tvdata::CurrencySettings() = {.CurrencyString = "kr",
                                .CurrencyDecimals = 2,
                                .CurrencyFormat = 3,
                                .ThousandSeparator = '.',
                                .DecimalSeparator = ','};
  Platform.Clock = [] { return tvds::EncodeDate(2015, 2, 17); };
  Reports->RunReport("Charge", "", "", tvdata::ReportPreview);
  tvdata::CurrencySettings() = saved;
  Platform.Clock = nullptr;
  std::vector<std::string> texts;
  // at(0) throws when no page was made, which fails the test instead of reading past the end. The
  // texts come in template order, amount first and date second.
  for (const auto& item : Platform.Preview().Report()->Pages.at(0).Items) texts.push_back(item.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"1.230,00 kr", "17/02/2015"}));
}

TEST_F(ReportPlatformTest, NothingSelectedShowsNoRow) {
  // The alias UnitFilter puts that word into the first query, and this is what makes the run ask
  // for the units through SelectRows.
  std::ofstream(Folders.System + "/Units.fr3") << R"(<report name="Units">
  <query name="qryMain"><sql>SELECT TenantId, TenantId AS UnitFilter FROM Tenant</sql></query>
  <band type="masterData" height="6" dataObject="qryMain"><text width="30" height="5">Row [qryMain.TenantId]</text></band>
</report>
)";
  Shell.Answer(
      {.Call = "SelectRows", .OnRows = [](tvdata::TSelectRowsDialog& dialog) { dialog.ClearSelection(); }});
  Shell.AnswerMessage();
  Reports->RunReport("Units", "", "", tvdata::ReportPreview);
  // No title was given, so the message names the report itself.
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.at(1), "There is nothing to print for Units.");
  EXPECT_EQ(Platform.Preview().Report(), nullptr);
  // Every unit kept: no unit filter, every tenant.
  Shell.Answer({.Call = "SelectRows"});
  Reports->RunReport("Units", "", "", tvdata::ReportPreview);
  EXPECT_EQ(RowsShown(), QueryInt("select count(*) from Tenant"));
}

TEST_F(ReportPlatformTest, PrintsToAPdfPrinter) {
  const std::string path = Dir.Path() + "/printed.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path));
  // The platform receives the address of a local printer, so the printer has to live until
  // RunReport has returned.
  Platform.SetPrinter(&printer);
  Reports->RunReport("Income", "", "", tvdata::ReportPrint);
  EXPECT_TRUE(IsPdf(path));
}

TEST_F(ReportPlatformTest, EditsIntoTheCustomFolder) {
  std::string savedTo;
  // The callback takes the place of the editor window and runs inside RunReport, so savedTo is set
  // by the time that call returns. An empty text from Save means that it succeeded.
  Platform.ShowEditor = [&](tvreport::TReportTemplateEditor& editor) {
    EXPECT_EQ(editor.Save(), "");
    savedTo = editor.SavePath();
  };
  Reports->RunReport("Income", "", "", tvdata::ReportDesign);
  EXPECT_EQ(savedTo, Folders.Custom + "/Income.fr3");
  EXPECT_TRUE(fs::exists(savedTo));
  // The custom copy is found first from now on.
  EXPECT_EQ(Reports->FindReportFile("Income"), savedTo);
}

TEST_F(ReportPlatformTest, LoadOnlyTimedEmailAndUnknownDestinations) {
  Reports->RunReport("Income", "", "", tvdata::ReportLoadOnly);
  EXPECT_EQ(Platform.Preview().Report(), nullptr);
  ASSERT_NE(Reports->CurrentReport()->FirstQuery(), nullptr);

  // Logging is switched on for the timed run alone, and the run's title "Timed" is what identifies
  // its line in the log.
  tvdata::SetLogging(true);
  Shell.AnswerMessage();
  Reports->RunReport("Income", "Timed", "", tvdata::ReportTimed);
  tvdata::SetLogging(false);
  const std::string warning = Shell.CallsOf("ShowMessage").at(0).Args.at(1);
  EXPECT_EQ(warning.rfind("Report took ", 0), 0u) << warning;
  std::ifstream log(tvdata::TraceLogFileName());
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Report printed,Timed,"), std::string::npos);

  // The e-mail's PDF is written, then attached to the message for the mail client.
  tvtest::TRecordingRunner mail;
  // The runner is a local object, so it is taken out again right after the run, before it can go
  // out of scope.
  Module->Mail().SetMailRunner(&mail);
  Reports->RunReport("Income", "Mailed", "", tvdata::ReportEmail, tvdata::ReportNoTenantCopy);
  Module->Mail().SetMailRunner(nullptr);
  EXPECT_TRUE(IsPdf(tvdata::TempFolder() + "Mailed.pdf"));
  ASSERT_EQ(mail.Runs.size(), 1u);
  EXPECT_EQ(mail.Runs[0].back(), tvdata::TempFolder() + "Mailed.pdf");

  // A return without an exception is recorded as a failure. An exception of another type is not
  // caught here and fails the test too.
  try {
    Reports->RunReport("Income", "", "", 9);
    ADD_FAILURE();
  } catch (const tvdata::ENonLoggedException& error) {
    EXPECT_STREQ(error.what(), "Unknown print destination: 9");
  }
}

}  // namespace
