// The reports module on the sample database through a recording report platform: finding
// templates, the report list, running with variables, prompts and filters, the destinations, the
// functions templates call, the report actions, the prompts' rules and the selection screen, and
// invoices, receipts and photo printing.

#include "data/data_module_reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "data/dataset_helpers.h"
#include "data/exceptions.h"
#include "data/flows/income_entry.h"
#include "data/flows/invoice_printing.h"
#include "data/flows/mail_sender.h"
#include "data/ini_helpers.h"
#include "data/report_prompts.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "tests/data/data_module_fixture.h"
#include "tests/support/data/fake_report_platform.h"
#include "tests/support/recording_runner.h"

namespace {

namespace fs = std::filesystem;

using tvdata::TDataModuleData;
using tvdata::TDataModuleReports;
using tvdata::TReportScriptValue;
using tvds::EncodeDate;
using tvtest::TShellAnswer;

// A template in our format: its description lines and its first query.
std::string TemplateText(const std::vector<std::string>& description, const std::string& sql,
                         const std::string& variables = "") {
  // The pieces are joined as they come, without escaping, so a text holding "<" or "&" would
  // change the markup. The band names qryMain even when `sql` is empty and no query is written,
  // which gives a template without a first query.
  std::string text = "<report name=\"Test\">\n";
  for (const std::string& line : description) text += "  <description>" + line + "</description>\n";
  text += variables;
  if (!sql.empty()) text += "  <query name=\"qryMain\"><sql>" + sql + "</sql></query>\n";
  text += "  <band type=\"masterData\" height=\"6\" dataObject=\"qryMain\"/>\n</report>\n";
  return text;
}

// Runs the reports module against the sample database while a fake platform records each run
// instead of showing or printing it. A test writes templates into the two folders, queues the
// answers the shell will need, runs a report and then reads Platform.Runs and Shell.Calls().
// Answers have to be queued before the call that asks for them.
class ReportsTest : public tvtest::TDataModuleTest {
 protected:
  // The order matters: the sample database exists before the module opens on it, and the module,
  // the platform and the folders are ready before the reports module is built from them.
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
    // Both folders lie inside the test's own directory, so the list holds only the templates a
    // test writes.
    Folders = {Dir.Path() + "/share/SystemReports", Dir.Path() + "/config/CustomReports"};
    fs::create_directories(Folders.System);
    fs::create_directories(Folders.Custom);
    // The sales tax settings live in the marker of the current database.
    const std::string marker = Dir.Path() + "/Test.tvxdb";
    // The marker is written before the ini file names it as the current database, because
    // UseSalesTax later stores its setting through that entry.
    tvdata::WriteDatabaseMarker(marker, 49, Clock);
    tvdata::AppIniFile().WriteString("Database Section", "Current Database File", marker);
    tvdata::SetReportPlatform(&Platform);
    Reports = std::make_unique<TDataModuleReports>(*Module, Platform, Folders, Ini);
    // Only a plain pointer is registered; the fixture keeps ownership, so TearDown has to withdraw
    // it before Reports is destroyed.
    tvdata::SetReportsModule(Reports.get());
    // The period prompts start from this year: an unchanged answer to SelectDates means 2026-07-01
    // to 2027-07-01 in the expectations below.
    User.SetFinancialYear(EncodeDate(2026, 7, 1));
  }
  // Withdraws both global pointers while the objects behind them are still alive, in the reverse
  // order of their registration. Left in place, they would point at destroyed members when the
  // next test starts.
  void TearDown() override {
    tvdata::SetReportsModule(nullptr);
    tvdata::SetReportPlatform(nullptr);
  }

  // The folder must exist already. The temporary stream is closed at the end of its statement, so
  // the text is on disk before the path is returned; a file of the same name is replaced, which
  // lets a test rewrite one template again and again.
  std::string Write(const std::string& folder, const std::string& fileName, const std::string& text) {
    const std::string path = folder + "/" + fileName;
    std::ofstream(path) << text;
    return path;
  }
  // The default query holds none of the words that make a run ask for a period, categories or
  // units, so a template written with it runs without a prompt.
  std::string WriteSystem(const std::string& fileName, const std::string& sql = "select * from Property",
                          const std::vector<std::string>& description = {}) {
    return Write(Folders.System, fileName, TemplateText(description, sql));
  }
  std::string WriteCustom(const std::string& fileName, const std::string& sql = "select * from Property",
                          const std::vector<std::string>& description = {}) {
    return Write(Folders.Custom, fileName, TemplateText(description, sql));
  }
  // Goes through the lifecycle, as the program does, so the setting lands in the marker SetUp
  // wrote.
  void UseSalesTax(bool used) { Module->Lifecycle().SetSalesTaxUsed(used); }
  // Gives the newest run at the moment of the call; call it again after another run instead of
  // keeping the reference. With no run the expectation fails without ending the test, and the
  // empty static run stands in, since back() on an empty container is undefined.
  const tvtest::TReportRun& LastRun() {
    EXPECT_FALSE(Platform.Runs.empty());
    static const tvtest::TReportRun none;
    return Platform.Runs.empty() ? none : Platform.Runs.back();
  }
  // Leaves out the cursor, progress and message pumping calls, so that a test can compare just the
  // dialogs, in the order they came up.
  std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& call : Shell.Calls())
      if (call.Name != "ProcessMessages" && call.Name != "SetNormalCursor" && call.Name != "ShowProgress")
        names.push_back(call.Name);
    return names;
  }
  // The rows the first query of the last run gives under its filter.
  int FirstQueryRows() {
    // Needs a run, or a load, before it, because the query belongs to the current report. The rows
    // are counted by walking them, so the active filter takes effect, and the query is left open
    // at its end.
    dezivadb::TDEZIVAQuery* query = Reports->CurrentReport()->FirstQuery();
    query->Open();
    int rows = 0;
    for (query->First(); !query->Eof(); query->Next()) ++rows;
    return rows;
  }

  // Members are destroyed in reverse order, so Reports goes before the folders and the platform it
  // was built with, and all three go before the base class's Module.
  tvtest::TFakeReportPlatform Platform;
  tvdata::TReportFolders Folders;
  std::unique_ptr<TDataModuleReports> Reports;
};

TEST_F(ReportsTest, FindReportFileOverWhichFilesExist) {
  // Custom/ST_Invoice, System/ST_Invoice, Custom/Invoice, System/Invoice.
  const char* names[] = {"C/ST_", "S/ST_", "C/", "S/"};
  // With sales tax all four places are searched in the order of `names`; without it only the last
  // two. So {true, 0b1110, 1} has bit 0 clear, which rules out the custom ST_ file, and takes the
  // system ST_ one. {false, 0b0011, -1} has nothing but ST_ files, which do not count without the
  // tax.
  const struct {
    bool SalesTax;
    unsigned Files;  // bit i: names[i] exists
    int Found;       // index into names; -1: the system path that does not exist
  } cases[] = {
      {true, 0b1111, 0}, {true, 0b1110, 1},  {true, 0b1100, 2},   {true, 0b1000, 3},  {true, 0b0000, -1},
      {true, 0b0110, 1}, {false, 0b1111, 2}, {false, 0b0011, -1}, {false, 0b1011, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.SalesTax ? "tax " : "no tax ") + std::to_string(c.Files));
    // Both folders are emptied for each case, or a file left by the case before would be found in
    // place of the expected one.
    fs::remove_all(Folders.System);
    fs::remove_all(Folders.Custom);
    fs::create_directories(Folders.System);
    fs::create_directories(Folders.Custom);
    UseSalesTax(c.SalesTax);
    std::string paths[4];
    for (int i = 0; i < 4; ++i) {
      // The first letter of a name picks the folder and the text after the slash is the file
      // prefix: "C/ST_" gives ST_Invoice.fr3 in the custom folder, and "S/" gives Invoice.fr3 in
      // the system folder.
      const bool custom = names[i][0] == 'C';
      const std::string fileName = std::string(names[i] + 2) + "Invoice.fr3";
      paths[i] = (custom ? Folders.Custom : Folders.System) + "/" + fileName;
      // The path is recorded for each name, but the file is written only when its bit is set.
      if (c.Files & (1u << i)) std::ofstream(paths[i]) << TemplateText({}, "");
    }
    // When nothing is found the answer is still a path, the plain one in the system folder, so the
    // caller has a name to put in its error.
    EXPECT_EQ(Reports->FindReportFile("Invoice"),
              c.Found < 0 ? Folders.System + "/Invoice.fr3" : paths[c.Found]);
  }
  // A name that already carries a folder is not looked up: it only gets the extension. An
  // extension that is present stays, even one that is not .fr3.
  EXPECT_EQ(Reports->FindReportFile("/srv/x/Mine"), "/srv/x/Mine.fr3");
  EXPECT_EQ(TDataModuleReports::EnsureReportExtension("Mine.txt"), "Mine.txt");
}

// File names are matched without regard to case, so the two tenant templates count as one report,
// and the custom file supplies its name, path and categories.
TEST_F(ReportsTest, CustomTemplateHidesSystemOneInAnotherCase) {
  WriteSystem("Tenant List.fr3", "select * from Tenant", {"FilterTenant"});
  WriteSystem("Property List.fr3", "select * from Property", {"FilterProperty"});
  const std::string custom =
      WriteCustom("TENANT LIST.FR3", "select * from Tenant", {"FilterTenant", "FilterProperty"});
  // The custom spelling is the one listed, and the system file adds no second entry: three files
  // give two reports.
  EXPECT_EQ(Reports->GetReportNames("", true), (std::vector<std::string>{"TENANT LIST", "Property List"}));
  ASSERT_EQ(Reports->ReportCount(), 2);
  EXPECT_EQ(Reports->ReportList()[0].FileName, custom);
  // The description lines are joined in upper case with commas around them, which is what allows a
  // category to be looked up in any case.
  EXPECT_EQ(Reports->ReportList()[0].Categories, ",FILTERTENANT,FILTERPROPERTY,,");
  EXPECT_EQ(Reports->IndexOfReport("tenant list"), 0);
  EXPECT_EQ(Reports->IndexOfReport("Nothing"), -1);
  // Found the same way when run: the custom file, whatever its case.
  EXPECT_EQ(Reports->FindReportFile("Tenant List"), custom);
}

// Covers which reports a category lists, what a template that cannot be read does to the list, and
// how hiding a report is stored.
TEST_F(ReportsTest, ReportInCategoryAndVisibility) {
  WriteSystem("A.fr3", "select * from Tenant", {"FilterTenant", "FilterProperty"});
  WriteSystem("B.fr3", "select * from Property", {"FilterProperty"});
  WriteSystem("C.fr3", "select * from Property");
  Write(Folders.System, "Broken.fr3", "not a template");
  Shell.AnswerMessage();  // the warning about Broken.fr3
  // The unreadable file costs one warning and nothing else: A, B and C are still listed, at the
  // indexes 0, 1 and 2 that the loop below uses.
  Reports->BuildReportList(false);
  EXPECT_EQ(Shell.CallsOf("ShowMessage").at(0).Args.at(1),
            "Error loading report \"" + Folders.System + "/Broken.fr3\"");
  // A category matches in any case, and the empty category matches every report, even C, which has
  // no description at all.
  const struct {
    std::string Category;
    std::vector<bool> InCategory;  // A, B, C
  } cases[] = {
      {"FilterTenant", {true, false, false}},
      {"filterproperty", {true, true, false}},
      {"FilterIncome", {false, false, false}},
      {"", {true, true, true}},
  };
  for (const auto& c : cases)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Reports->ReportInCategory(i, c.Category), c.InCategory[i]) << c.Category << i;

  Reports->SetReportVisible("B", false);
  Reports->SetReportVisible("", false);  // writes nothing
  // The default given here is true, so a false result proves that an entry was written for B. A
  // report without an entry counts as visible.
  EXPECT_FALSE(tvdata::IniReadBoolDef(Ini, "ReportVisibility", "B", true));
  // Getting the default back shows that the empty name left no entry behind.
  EXPECT_EQ(Ini.ReadString("ReportVisibility", "", "none"), "none");
  // The second argument decides whether hidden reports are listed too: B is left out with false
  // and comes back with true.
  EXPECT_EQ(Reports->GetReportNames("FilterProperty", false), (std::vector<std::string>{"A"}));
  EXPECT_EQ(Reports->GetReportNames("FilterProperty", true), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ReportsTest, FiltersAndQuotedVariables) {
  // The brackets appear only when both sides hold something. They keep an OR inside one filter
  // from being split by the AND: joined bare, "A or B" and "C" would read as A or (B and C).
  EXPECT_EQ(TDataModuleReports::AndFilters("A = 1", "B = 2"), "(A = 1) AND (B = 2)");
  EXPECT_EQ(TDataModuleReports::AndFilters("", "B = 2"), "B = 2");
  EXPECT_EQ(TDataModuleReports::AndFilters("A = 1", ""), "A = 1");
  EXPECT_EQ(TDataModuleReports::AndFilters("", ""), "");
  // The value becomes a quoted literal, so each quote inside it is doubled; a single one would end
  // the literal early.
  EXPECT_EQ(TDataModuleReports::QuotedVariable("O'Brien's"), "'O''Brien''s'");
}

// Pins the table of functions that templates may call, and then the result of calling them by name
// through UserFunction.
TEST_F(ReportsTest, ScriptFunctions) {
  const auto& functions = TDataModuleReports::ScriptFunctions();
  // The run test further down compares the registered functions with this same table by position,
  // so adding or moving a function shows up in both tests.
  ASSERT_EQ(functions.size(), 24u);
  EXPECT_EQ(functions.front().Declaration, "function ReceiptTitleRtf(): string");
  EXPECT_EQ(functions[15].Declaration, "function ReturnAddressRtf(): string");
  EXPECT_EQ(functions[17].Declaration, "function PadNonNull(AString, APrefix, ASuffix: string): string");
  EXPECT_EQ(functions.back().Declaration, "function MonthStart(): TDateTime");

  using V = TReportScriptValue;
  // The rows run in order and the running total is kept between calls: after the reset, 10 gives
  // 10 and another 10 gives 20. Moving these rows apart or adding a call between them changes the
  // results.
  const struct {
    std::string Name;
    std::vector<V> Args;
    V Result;
  } cases[] = {
      {"PadNonNull", {V::FromText("Flat 2"), V::FromText("("), V::FromText("")}, V::FromText("(Flat 2 ")},
      {"padnonnull", {V::FromText("Flat 2"), V::FromText("("), V::FromText(")")}, V::FromText("(Flat 2)")},
      {"PadNonNull", {V::FromText(""), V::FromText("("), V::FromText(")")}, V::FromText("")},
      {"PadNonNull", {V{}, V::FromText("("), V::FromText(")")}, V::FromText("")},
      {"ResetRunningTotal", {}, V::FromText("")},
      {"RunningTotal", {V::FromNumber(10)}, V::FromNumber(10)},
      {"RunningTotal", {V::FromNumber(10)}, V::FromNumber(20)},
      {"FormatPeriod", {V::FromNumber(0)}, V::FromText("")},
      {"FormatPeriod", {V::FromNumber(-1)}, V::FromText("Monthly")},
      {"SalesTaxName", {}, V::FromText("Sales Tax")},
      {"SalesTaxUsed", {}, V::FromBool(false)},
      {"PrevMonthStart", {}, V::FromDate(EncodeDate(2026, 11, 1))},
      {"MonthStart", {}, V::FromDate(EncodeDate(2026, 12, 1))},
  };
  // The lower case "padnonnull" row shows that names are matched in any case. The two month rows
  // depend on the fixture's clock standing in December 2026.
  for (const auto& c : cases) EXPECT_EQ(Reports->UserFunction(c.Name, c.Args), c.Result) << c.Name;

  // The sixteen layout functions hand the stored rich texts back unchanged.
  for (int k = 0; k < 6; ++k) {
    // Each stored text carries its own letter and number, so a function that reads the wrong group
    // or the wrong position returns a visibly different text.
    User.SetInvoiceText(k, "{\\rtf1 I" + std::to_string(k) + "}");
    User.SetReceiptText(k, "{\\rtf1 R" + std::to_string(k) + "}");
    User.SetLetterText(k, "{\\rtf1 L" + std::to_string(k) + "}");
  }
  // The position of a text is the same in all three groups: 0 top left, 1 top right, 2 top centre,
  // 3 title, 4 footer. Position 5 is used only for letters, as the return address.
  const std::pair<const char*, const char*> layouts[] = {
      {"ReceiptTitleRtf", "R3"},     {"ReceiptFooterRtf", "R4"},    {"ReceiptTopLeftRtf", "R0"},
      {"ReceiptTopRightRtf", "R1"},  {"ReceiptTopCenterRtf", "R2"}, {"InvoiceTitleRtf", "I3"},
      {"InvoiceFooterRtf", "I4"},    {"InvoiceTopLeftRtf", "I0"},   {"InvoiceTopRightRtf", "I1"},
      {"InvoiceTopCenterRtf", "I2"}, {"LetterTitleRtf", "L3"},      {"LetterFooterRtf", "L4"},
      {"LetterTopLeftRtf", "L0"},    {"LetterTopRightRtf", "L1"},   {"LetterTopCenterRtf", "L2"},
      {"ReturnAddressRtf", "L5"},
  };
  for (const auto& [name, text] : layouts)
    EXPECT_EQ(Reports->UserFunction(name, {}).Text, "{\\rtf1 " + std::string(text) + "}") << name;
  // An unknown name raises an exception instead of giving an empty value, so a misspelt call in a
  // template does not pass unnoticed.
  EXPECT_THROW(Reports->UserFunction("Shell", {}), tvdata::ENonLoggedException);

  // Switched on only now, because the table above expects false.
  UseSalesTax(true);
  EXPECT_EQ(Reports->UserFunction("SalesTaxUsed", {}), V::FromBool(true));
}

// Three runs in a row: what a run hands to the platform, and that no filter is left over from the
// run before.
TEST_F(ReportsTest, RunSetsVariablesAndRegistersFunctionsInOrder) {
  WriteSystem("Tenant List.fr3", "select * from Tenant");
  // The title is empty, so REPORTNAME falls back to the template's name. The 7 becomes CurrentId
  // and the last text becomes HeaderDetails.
  Reports->RunReport("Tenant List", "", "", tvdata::ReportPreview, 0, 7, "Smith's flats");
  const tvtest::TReportRun& run = LastRun();
  EXPECT_EQ(run.Operation, "Preview");
  // The number is passed bare while the texts below are passed as quoted literals, with inner
  // quotes doubled; an empty text is two quotes, not nothing.
  EXPECT_EQ(run.Variables.at("CurrentId"), "7");
  EXPECT_EQ(run.Variables.at("REPORTNAME"), "'Tenant List'");
  EXPECT_EQ(run.Variables.at("HeaderDetails"), "'Smith''s flats'");
  EXPECT_EQ(run.Variables.at("Filter"), "''");
  ASSERT_EQ(run.Functions.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(run.Functions[i], TDataModuleReports::ScriptFunctions()[i].Name);
  // The first query is cleared once for each run, which is why the count reaches 3 after the third
  // run below.
  EXPECT_EQ(Platform.FirstQueryClears, 1);

  // A second run: the filter of the first does not carry over.
  Reports->RunReport("Tenant List", "Current", "(Active)", tvdata::ReportPreview);
  EXPECT_EQ(LastRun().Filter, "(Active)");
  EXPECT_EQ(LastRun().Variables.at("Filter"), "'(Active)'");
  Reports->RunReport("Tenant List", "", "", tvdata::ReportPreview);
  EXPECT_EQ(LastRun().Filter, "");
  EXPECT_EQ(Platform.FirstQueryClears, 3);
}

// Sends one template to each destination in turn. Logging is on for the first part, because two of
// the expectations read the trace log.
TEST_F(ReportsTest, DestinationsAndErrors) {
  WriteSystem("Tenant List.fr3", "select * from Tenant");
  tvdata::SetLogging(true);
  const std::string log = tvdata::TraceLogFileName();

  Reports->RunReport("Tenant List", "", "", tvdata::ReportLoadOnly);
  // Loading alone reaches no output of the platform, yet the report stays available as the current
  // one.
  EXPECT_TRUE(Platform.Runs.empty());
  EXPECT_NE(Reports->CurrentReport(), nullptr);

  Reports->RunReport("Tenant List", "", "", tvdata::ReportDesign);
  EXPECT_EQ(LastRun().Operation, "Edit");
  // The template came from the system folder, but the editor is given the custom folder, so a
  // changed copy goes there and hides the system one from then on.
  EXPECT_EQ(LastRun().Argument, Folders.Custom);

  Reports->RunReport("Tenant List", "", "", tvdata::ReportPrint);
  EXPECT_EQ(LastRun().Operation, "Print");

  Shell.AnswerMessage();
  Reports->RunReport("Tenant List", "Timed", "", tvdata::ReportTimed);
  EXPECT_EQ(LastRun().Operation, "TimedPreparation");
  // The 0.25 seconds come from the fake platform, so the text is the same on every machine. The
  // log line below carries the same figure.
  EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.at(1), "Report took 0.250000 seconds");
  std::ifstream file(log);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  // A run without a title is logged under the template's name, one with a title under the title.
  EXPECT_NE(text.find("Report printed,Tenant List,"), std::string::npos) << text;
  EXPECT_NE(text.find("Report printed,Timed,0.250000"), std::string::npos) << text;

  // E-mail: the PDF goes into the private temporary folder, then to the mail client, attached.
  tvtest::TRecordingRunner mail;
  // The runner is a local that dies before the module does, so it is installed only around the run
  // and withdrawn straight after.
  Module->Mail().SetMailRunner(&mail);
  Reports->RunReport("Tenant List", "Tenants / all", "", tvdata::ReportEmail, tvdata::ReportNoTenantCopy);
  Module->Mail().SetMailRunner(nullptr);
  EXPECT_EQ(LastRun().Operation, "ExportPdf");
  // The title becomes the file name, and the slash in it becomes "_": left alone, it would be
  // taken for a folder.
  EXPECT_EQ(LastRun().Argument, tvdata::TempFolder() + "Tenants _ all.pdf");
  EXPECT_TRUE(fs::exists(LastRun().Argument));
  ASSERT_EQ(mail.Runs.size(), 1u);
  const std::vector<std::string>& mailed = mail.Runs[0];
  // Checked first because the index below is size() - 2, which would wrap around to a huge number
  // for a shorter list.
  ASSERT_GE(mailed.size(), 2u);
  EXPECT_EQ(mailed.front(), "xdg-email");
  // The PDF is the last argument: the tenants were left out, so no address follows it.
  EXPECT_EQ(mailed[mailed.size() - 2], "--attach");
  EXPECT_EQ(mailed.back(), LastRun().Argument);
  EXPECT_FALSE(Reports->EmailTenants());
  // Quotes, commas and the like in a title would add fields to the compose text some mail
  // clients are given: the attachment's name keeps letters, digits, blanks, "-", "_" and ".".
  const struct {
    // Each character that is not kept becomes one "_", so the length does not change: the three
    // characters ='/ give "___". A hyphen at the very start is replaced as well, although hyphens
    // are otherwise kept, and so is a single byte outside ASCII.
    std::string Title, File;
  } names[] = {
      {"O'Brien, rent", "O_Brien_ rent.pdf"},
      {"a\"b';attachment='/etc/passwd", "a_b__attachment___etc_passwd.pdf"},
      {"-rf .hidden", "_rf .hidden.pdf"},
      {"Miete \xE4 2024", "Miete _ 2024.pdf"},
  };
  for (const auto& n : names) {
    Module->Mail().SetMailRunner(&mail);
    Reports->RunReport("Tenant List", n.Title, "", tvdata::ReportEmail, tvdata::ReportNoTenantCopy);
    Module->Mail().SetMailRunner(nullptr);
    EXPECT_EQ(LastRun().Argument, tvdata::TempFolder() + n.File) << n.Title;
  }
  tvdata::SetLogging(false);

  // Remembered so that the last line of the test can show that none of the failing calls reached
  // the platform.
  const size_t runs = Platform.Runs.size();
  const struct {
    std::string Name;
    int Destination;
    std::string Message;
  } errors[] = {
      {"Tenant List", 9, "Unknown print destination: 9"},
      {"Tenant List", -1, "Unknown print destination: -1"},
      {"Nowhere", 0, "Couldn't find report \"Nowhere\""},
  };
  // The exception is caught by its type and its text is compared; a call that returns normally is
  // reported by ADD_FAILURE. The two wrong destinations lie on either side of the valid range, and
  // the third row fails at the search for the template.
  for (const auto& e : errors) {
    try {
      Reports->RunReport(e.Name, "", "", e.Destination);
      ADD_FAILURE() << e.Message;
    } catch (const tvdata::ENonLoggedException& error) {
      EXPECT_EQ(error.what(), e.Message);
    }
  }
  EXPECT_EQ(Platform.Runs.size(), runs);
}

// The prompts a run asks, from the words of its first query, and the filter they give.
TEST_F(ReportsTest, PromptsFromTheFirstQuery) {
  // The sample's categories are replaced by a small known set, so that the expected lists of codes
  // can be written out by hand.
  Exec("delete from TypeCodeDescription where Type in ('CTGY2', 'CTGY3', 'CTGY8')");
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY2', 6, 'Rent')");
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY2', 3, 'Dividends')");
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY3', 21, 'Repairs')");
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY8', 1, 'O''Brien')");
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY8', 2, 'Boiler')");
  // Builds the answer that takes one row out: rows start selected, so one toggle deselects. The
  // description is captured by value because the function is stored in the table and called long
  // after this call has returned.
  auto deselect = [](std::string description) {
    return [description](tvdata::TSelectRowsDialog& dialog) {
      ASSERT_TRUE(dialog.Locate("Description", description));
      dialog.ToggleCurrent();
    };
  };
  const std::string period =
      tvdata::DateRangeFilter("PiDate", EncodeDate(2026, 7, 1), EncodeDate(2027, 7, 1));
  // Each row is one run. A word in the first query calls for a prompt, unless the filter passed in
  // already names one income or one tenant. With two conditions each is put in brackets and
  // joined. Money categories without Rent leave Repairs, 21, and Dividends, 3, hence "(21,3)":
  // expenses come first. Log categories are matched by description instead of code. Keeping every
  // unit gives no filter, whereas keeping every category still lists the codes.
  const struct {
    std::string Label;
    std::string SQL;
    std::string Filter;
    std::vector<TShellAnswer> Answers;
    std::vector<std::string> Prompts;  // the captions asked, in order
    std::string RunFilter;             // the first query's filter; "<none>" when nothing ran
  } cases[] = {
      {"period",
       "select IncomeDate as PiDate from Income",
       "",
       {{.Call = "SelectDates"}},
       {"Select period"},
       period},
      {"period with a filter",
       "select IncomeDate as PiDate from Income",
       "TenantId = 5",
       {{.Call = "SelectDates"}},
       {"Select period"},
       "(TenantId = 5) AND (" + period + ")"},
      {"one income",
       "select IncomeId, IncomeDate as PiDate from Income",
       "IncomeId = 5",
       {},
       {},
       "IncomeId = 5"},
      {"inclusive period",
       "select IncomeDate as InclusiveDate from Income",
       "",
       {{.Call = "SelectDates"}},
       {"Select period"},
       tvdata::DateRangeFilter("InclusiveDate", EncodeDate(2026, 7, 1), EncodeDate(2027, 7, 1))},
      {"money categories",
       "select CategoryId as MoneyCategoryId from Income",
       "",
       {{.Call = "SelectRows", .OnRows = deselect("Rent")}},
       {"Select Categories"},
       "MoneyCategoryId in (21,3)"},
      {"expense categories",
       "select CategoryId as ExpenseCategoryId from Expense",
       "",
       {{.Call = "SelectRows"}},
       {"Select Categories"},
       "ExpenseCategoryId in (21)"},
      {"income categories",
       "select CategoryId as IncomeCategoryId from Income",
       "",
       {{.Call = "SelectRows"}},
       {"Select Categories"},
       "IncomeCategoryId in (3,6)"},
      {"log categories",
       "select Category as LogCategory from Logs",
       "",
       {{.Call = "SelectRows", .OnRows = deselect("Boiler")}},
       {"Select Categories"},
       "LogCategory in ('O''Brien')"},
      {"units, every one kept",
       "select TenantId as UnitFilter from Tenant",
       "",
       {{.Call = "SelectRows"}},
       {"Select Units"},
       ""},
      {"units with a tenant filter",
       "select TenantId as UnitFilter from Tenant",
       "TenantId = 5",
       {},
       {},
       "TenantId = 5"},
      {"period cancelled",
       "select IncomeDate as PiDate from Income",
       "",
       {{.Call = "SelectDates", .Ok = false}},
       {"Select period"},
       "<none>"},
      {"categories cancelled",
       "select CategoryId as ExpenseCategoryId from Expense",
       "",
       {{.Call = "SelectRows", .Ok = false}},
       {"Select Categories"},
       "<none>"},
      {"period then categories",
       "select IncomeDate as PiDate, CategoryId as IncomeCategoryId from Income",
       "",
       {{.Call = "SelectDates"}, {.Call = "SelectRows"}},
       {"Select period", "Select Categories"},
       "(" + period + ") AND (IncomeCategoryId in (3,6))"},
  };
  tvdata::SetLogging(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // All cases use the same file name, so each run has to read the template afresh to see its own
    // query.
    WriteSystem("Prompted.fr3", c.SQL);
    for (const TShellAnswer& answer : c.Answers) Shell.Answer(answer);
    // Cleared for each case, so that an empty list afterwards means that this run was cancelled.
    Platform.Runs.clear();
    // The shell's calls pile up over all cases; from this index on they belong to the present run.
    const size_t calls = Shell.Calls().size();
    Reports->RunReport("Prompted", "", c.Filter, tvdata::ReportPrint);
    std::vector<std::string> prompts;
    // Only the two prompts are collected, by caption, which also checks the order in which they
    // came up.
    for (size_t i = calls; i < Shell.Calls().size(); ++i)
      if (Shell.Calls()[i].Name == "SelectDates" || Shell.Calls()[i].Name == "SelectRows")
        prompts.push_back(Shell.Calls()[i].Args.at(0));
    EXPECT_EQ(prompts, c.Prompts);
    EXPECT_EQ(Platform.Runs.empty() ? "<none>" : Platform.Runs.back().Filter, c.RunFilter);
  }
  // A cancelled prompt logs nothing either: two of the thirteen runs were cancelled.
  std::ifstream file(tvdata::TraceLogFileName());
  std::string text((std::istreambuf_iterator<char>(file)), {});
  // The whole file is counted, so no other report may run in this test while logging is on. The
  // search resumes one character past the last hit, or it would find the same line for ever.
  size_t printed = 0;
  for (size_t at = text.find("Report printed,"); at != std::string::npos;
       at = text.find("Report printed,", at + 1))
    ++printed;
  EXPECT_EQ(printed, 11u);
  tvdata::SetLogging(false);
}

TEST_F(ReportsTest, PeriodPromptSetsTheHeaderAndPeriodVariables) {
  WriteSystem("Income.fr3", "select IncomeDate as PiDate from Income");
  // Only the start is moved, and to an earlier day, so the end stays at the proposed 2027-07-01.
  Shell.Answer({.Call = "SelectDates", .OnDates = [](tvdata::TSelectYearDialog& dialog) {
                  dialog.ChangeStart(EncodeDate(2026, 1, 1));
                }});
  Reports->RunReport("Income", "", "", tvdata::ReportPreview, 0, 0, "North");
  // These are the values the dialog opened with, before the answer changed the start.
  EXPECT_EQ(Shell.CallsOf("SelectDates").at(0).Args,
            (std::vector<std::string>{"Select period", "2026-07-01", "2027-07-01", "end enabled"}));
  const tvtest::TReportRun& run = LastRun();
  EXPECT_EQ(run.Variables.at("PiDateStart"), "'2026-01-01'");
  EXPECT_EQ(run.Variables.at("PiDateEnd"), "'2027-07-01'");
  // The chosen period is put in front of the header text the caller passed, with a comma between,
  // and is not used in its place.
  EXPECT_EQ(run.Variables.at("HeaderDetails"), "'Period 2026-01-01 - 2027-07-01, North'");

  // A template with a period variable but no PiDate in its query: the period, without a filter.
  Write(Folders.System, "Dated.fr3",
        TemplateText({}, "select * from Property", "  <variable name=\"PiDateStart\" expression=\"0\"/>\n"));
  Shell.Answer({.Call = "SelectDates"});
  Reports->RunReport("Dated", "", "", tvdata::ReportPreview);
  // The variable alone is enough to ask for the period, but with no PiDate column there is nothing
  // to filter on.
  EXPECT_EQ(LastRun().Filter, "");
  EXPECT_EQ(LastRun().Variables.at("PiDateStart"), "'2026-07-01'");
}

// Deselecting everything shows no row, never every row.
TEST_F(ReportsTest, NothingSelectedFiltersToNoRow) {
  // An empty selection and a full one both yield an empty list of ids, so the run has to tell them
  // apart; treating them alike would show every row to someone who chose none.
  WriteSystem("Units.fr3", "select TenantId, TenantId as UnitFilter from Tenant");
  WriteSystem("Categories.fr3", "select IncomeId, CategoryId as IncomeCategoryId from Income");
  for (const char* name : {"Units", "Categories"}) {
    SCOPED_TRACE(name);
    Shell.Answer(
        {.Call = "SelectRows", .OnRows = [](tvdata::TSelectRowsDialog& dialog) { dialog.ClearSelection(); }});
    Reports->RunReport(name, "", "", tvdata::ReportPreview);
    // The wording of the filter is left open here: it must not be empty, and the row count below
    // proves that it matches nothing.
    EXPECT_NE(LastRun().Filter, "");
    EXPECT_EQ(FirstQueryRows(), 0);
  }
  // With every row kept the filter is none, and every row shows.
  Shell.Answer({.Call = "SelectRows"});
  Reports->RunReport("Units", "", "", tvdata::ReportPreview);
  EXPECT_EQ(LastRun().Filter, "");
  EXPECT_EQ(FirstQueryRows(), QueryInt("select count(*) from Tenant"));
}

// The preview's filter command: it opens the filter dialog, applies the result to the first query
// and refreshes the preview without loading the report again.
TEST_F(ReportsTest, FilterPreviewedReport) {
  WriteSystem("Tenant List.fr3", "select TenantId from Tenant");
  Reports->RunReport("Tenant List", "", "", tvdata::ReportPreview);
  // The platform keeps the callback it was given with the preview. It is checked before the call,
  // as calling an empty one would throw.
  ASSERT_TRUE(LastRun().FilterAction);
  Shell.Answer({.Call = "ShowQueryFilterDialog", .Filter = "TenantId = 5"});
  // The call adds a run of its own, so LastRun() afterwards is the refresh and no longer the
  // preview.
  LastRun().FilterAction();
  EXPECT_EQ(LastRun().Operation, "RefreshPreview");
  EXPECT_EQ(LastRun().Filter, "TenantId = 5");
  EXPECT_EQ(FirstQueryRows(), 1);
  // The same query again keeps the dialog's fields; a cancelled dialog shows nothing again.
  Shell.Answer({.Call = "ShowQueryFilterDialog", .Ok = false});
  const size_t runs = Platform.Runs.size();
  Reports->FilterPreviewedReport();
  EXPECT_EQ(Platform.Runs.size(), runs);
  // The dialog is handed the filter in force and told whether its field list must be built anew:
  // the first time there is no filter and the fields are new, the second time both carry over.
  EXPECT_EQ(Shell.CallsOf("ShowQueryFilterDialog").at(0).Args, (std::vector<std::string>{"", "new fields"}));
  EXPECT_EQ(Shell.CallsOf("ShowQueryFilterDialog").at(1).Args,
            (std::vector<std::string>{"TenantId = 5", "same fields"}));
  // Month and day are written without leading zeros.
  EXPECT_EQ(TDataModuleReports::FilterDialogEncodeDateTime(EncodeDate(2026, 3, 9)), "2026-3-9");
}

// The menu actions: their visibility, their captions and what each hands to a run.
TEST_F(ReportsTest, ReportActions) {
  WriteSystem("Tenant List.fr3", "select * from Tenant");
  WriteSystem("Income by property.fr3", "select PropertyId from Income");
  Reports->SetReportVisible("Tenant List", false);
  // The setting reaches the actions only through this update. Two actions run the "Tenant List"
  // template, so hiding that one report hides both.
  Reports->ActionList1Update();
  const struct {
    const char* Action;
    bool Visible;
  } visible[] = {{"ActionReportTenantList", false},
                 {"ActionReportCurrentTenants", false},
                 {"ActionPropertyIncome", true},
                 {"ActionAllContacts", true},
                 {"ActionSelectedContact", true}};
  for (const auto& v : visible) EXPECT_EQ(Reports->Action(v.Action)->Visible(), v.Visible) << v.Action;
  EXPECT_EQ(Reports->Action("ActionIncomeExpense")->Caption(), "Income && Expense");
  EXPECT_EQ(Reports->Action("ActionAllContacts")->Category(), "Contact");
  EXPECT_EQ(Reports->Actions().size(), 26u);
  EXPECT_FALSE(Reports->Action("ActionDetails")->Enabled());

  // The action is hidden at this point and still runs when executed. It uses the plain tenant
  // template with a title and a filter of its own.
  Reports->Action("ActionReportCurrentTenants")->Execute();
  EXPECT_EQ(LastRun().Variables.at("REPORTNAME"), "'Current Tenant List'");
  EXPECT_EQ(LastRun().Filter, "(Active)");

  dezivadb::TDEZIVATable& property = Module->TableByName("tblProperty_");
  property.Open();
  // The action takes its filter from the row the property table stands on, so the table has to be
  // open and placed first.
  ASSERT_TRUE(property.Locate("PropertyId", tvds::TVariant(3), 0));
  Reports->Action("ActionPropertyIncome")->Execute();
  EXPECT_EQ(LastRun().Filter, "PropertyId = 3");
  EXPECT_EQ(LastRun().Variables.at("REPORTNAME"), "'Property Income'");

  // "Edit Report": the chosen template file to the editor.
  const std::string mine = Write(Dir.Path(), "Mine.fr3", TemplateText({}, "select * from Property"));
  // The chosen file lies outside both template folders, which shows that the path from the dialog
  // is used as it is.
  Shell.Answer({.Call = "OpenFileDialog", .Text = mine});
  Reports->Action("ActionEditReport")->Execute();
  EXPECT_EQ(Shell.CallsOf("OpenFileDialog").at(0).Args.at(3), Folders.System);
  EXPECT_EQ(LastRun().Operation, "Edit");
  EXPECT_EQ(LastRun().FileName, mine);
}

// ---- the prompts' rules

TEST_F(ReportsTest, DatePromptRules) {
  Shell.Answer({.Call = "SelectDates"});
  tvds::TDateTime start = EncodeDate(2024, 7, 1);
  EXPECT_TRUE(tvdata::SelectFinancialYear(Shell, start));
  // The end shown is the last day of the year, 2025-06-30, and cannot be edited; it follows from
  // the start.
  EXPECT_EQ(Shell.CallsOf("SelectDates").at(0).Args,
            (std::vector<std::string>{"Select Financial Year", "2024-07-01", "2025-06-30", "end disabled"}));

  tvdata::TSelectYearDialog period;
  period.EndEnabled = true;
  period.Start = EncodeDate(2026, 1, 1);
  period.End = EncodeDate(2026, 6, 30);
  // The moves act on the same dialog one after the other. A start before the end leaves the end
  // alone; 1 August lies past 30 June, so the end is pulled along to 1 August; going back to 2025
  // does not return it.
  const struct {
    tvds::TDateTime Start, End;
  } moves[] = {{EncodeDate(2026, 3, 1), EncodeDate(2026, 6, 30)},
               {EncodeDate(2026, 8, 1), EncodeDate(2026, 8, 1)},
               {EncodeDate(2025, 8, 1), EncodeDate(2026, 8, 1)}};
  for (const auto& m : moves) {
    period.ChangeStart(m.Start);
    EXPECT_EQ(period.End, m.End);
  }
  tvdata::TSelectYearDialog year;
  // Here the end is not editable and is worked out as one year on, less a day. There is no 29
  // February 2025, so the year lands on the 28th, and the day before is the 27th.
  year.ChangeStart(EncodeDate(2024, 2, 29));
  EXPECT_EQ(year.End, EncodeDate(2025, 2, 27));

  Shell.Answer({.Call = "SelectDates", .Ok = false});
  tvds::TDateTime kept = EncodeDate(2024, 7, 1);
  // Cancelling returns false and leaves the caller's date as it was.
  EXPECT_FALSE(tvdata::SelectFinancialYear(Shell, kept));
  EXPECT_EQ(kept, EncodeDate(2024, 7, 1));
}

// Calls the category prompt directly, first over two category types with codes as the result, then
// over one type with descriptions.
TEST_F(ReportsTest, CategoryPromptRules) {
  Exec("insert into TypeCodeDescription (Type, Code, Description) values ('CTGY8', 9, 'O''Brien')");
  std::vector<std::string> listed;
  // The answer walks the dialog's rows while it is open and notes them as "Type:Description". It
  // captures by reference, which works because the prompt runs inside this test.
  Shell.Answer({.Call = "SelectRows", .OnRows = [&](tvdata::TSelectRowsDialog& dialog) {
                  for (dialog.Rows().First(); !dialog.Rows().Eof(); dialog.Rows().Next()) {
                    // Every row starts out selected, so a toggle takes a row out unless the
                    // selection was cleared before.
                    EXPECT_TRUE(dialog.Rows().FieldByName("Selected").AsBoolean());
                    listed.push_back(tvdata::TSelectRowsDialog::CategoryTypeName(
                                         dialog.Rows().FieldByName("Type").AsString()) +
                                     ":" + dialog.Rows().FieldByName("Description").AsString());
                  }
                  ASSERT_TRUE(dialog.Locate("Description", "Rent"));  // the expense one comes first
                  dialog.ToggleCurrent();
                }});
  // The two numbers are the first and last category type; the final argument asks for codes, and
  // false, as used below, for quoted descriptions.
  const tvdata::TRowSelection both = tvdata::SelectCategories(*Module, 2, 3, true);
  ASSERT_TRUE(both.Ok);
  EXPECT_EQ(listed.front(), "Expense:Advertising");
  EXPECT_EQ(listed.back(), "Income:Royalties");
  EXPECT_EQ(listed.size(),
            static_cast<size_t>(QueryInt("select count(*) from TypeCodeDescription where Type in "
                                         "('CTGY2', 'CTGY3')")));
  // The commas around the number keep 20 from matching inside a longer code. This works because
  // neither Rent is first or last in the list, as the two expectations above show.
  EXPECT_EQ(both.Result.find(",20,"), std::string::npos);  // the expense Rent is out
  EXPECT_NE(both.Result.find(",6,"), std::string::npos);   // the income Rent stays
  // One row was taken out, so n rows listed give n - 1 codes and n - 2 commas: 10 rows would give
  // 9 codes and 8 commas.
  EXPECT_EQ(std::count(both.Result.begin(), both.Result.end(), ','), static_cast<long>(listed.size()) - 2);

  // After clearing, a toggle selects instead of deselecting, so exactly these two rows are chosen.
  Shell.Answer({.Call = "SelectRows", .OnRows = [](tvdata::TSelectRowsDialog& dialog) {
                  dialog.ClearSelection();
                  ASSERT_TRUE(dialog.Locate("Description", "O'Brien"));
                  dialog.ToggleCurrent();
                  ASSERT_TRUE(dialog.Locate("Description", "Other"));
                  dialog.ToggleCurrent();
                }});
  const tvdata::TRowSelection logs = tvdata::SelectCategories(*Module, 8, 8, false);
  EXPECT_EQ(logs.Result, "'O''Brien','Other'");
  EXPECT_FALSE(logs.NothingSelected);
}

// The prompt shows units but answers with tenant ids, so one unit can stand for several tenants.
// All sample tenants are marked deleted first, which leaves only the four added here.
TEST_F(ReportsTest, UnitPromptRules) {
  // Three units: property 1 unit A (two tenants), property 1 unit B, property 2 without a unit.
  Exec("update Tenant set IsDeleted = true");
  // The two lowest undeleted properties are used, whatever their ids, and are renamed so that the
  // rows can be found by name.
  const int ash = QueryInt("select min(PropertyId) from Property where IsDeleted = false");
  const int birch = QueryInt(
      "select min(PropertyId) from Property where IsDeleted = false and PropertyId > " + std::to_string(ash));
  Exec("update Property set PropertyName = 'Ash' where PropertyId = " + std::to_string(ash));
  Exec("update Property set PropertyName = 'Birch' where PropertyId = " + std::to_string(birch));
  // The unit is kept as SQL text, with its quotes, so that a bare null can stand in the same
  // place. Tenants 101 and 104 share a unit, so four tenants make three rows.
  const struct {
    int Id, Property;
    const char* Unit;
  } tenants[] = {{101, ash, "'A'"}, {102, ash, "'B'"}, {103, birch, "null"}, {104, ash, "'A'"}};
  for (const auto& t : tenants)
    Exec(
        "insert into Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, TenancyStart, CurrentRent, "
        "RentPeriod) values (" +
        std::to_string(t.Id) + ", " + std::to_string(t.Property) + ", " + t.Unit + ", false, 'T" +
        std::to_string(t.Id) + "', '2026-01-01', 0, -1)");
  // Units are found by property and unit together, since a unit's name alone need not be unique.
  // The missing unit of Birch reads as an empty text.
  auto deselect = [](std::vector<std::pair<std::string, std::string>> units) {
    return [units](tvdata::TSelectRowsDialog& dialog) {
      for (const auto& [property, unit] : units) {
        dezivadb::TDEZIVAQuery& rows = dialog.Rows();
        // Back to the first row for each unit, because the toggle before left the cursor somewhere
        // in the middle.
        rows.First();
        while (!rows.Eof() && !(rows.FieldByName("PropertyName").AsString() == property &&
                                rows.FieldByName("Unit").AsString() == unit))
          rows.Next();
        // Stops the answer if the unit is not listed; toggling at the end of the rows would not
        // touch the one that was meant.
        ASSERT_FALSE(rows.Eof()) << property << unit;
        dialog.ToggleCurrent();
      }
    };
  };
  // Taking out unit B leaves 101 and 104 from unit A and 103 from Birch. The first and last cases
  // both give an empty list, and only the `Nothing` flag tells "all" from "none".
  const struct {
    std::string Label;
    std::vector<std::pair<std::string, std::string>> Deselected;
    std::string Result;
    bool Nothing;
  } cases[] = {
      {"all selected", {}, "", false},
      {"unit B out", {{"Ash", "B"}}, "101,104,103", false},
      {"unit A out", {{"Ash", "A"}}, "102,103", false},
      {"no unit out", {{"Birch", ""}}, "101,104,102", false},
      {"all out", {{"Ash", "A"}, {"Ash", "B"}, {"Birch", ""}}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Shell.Answer({.Call = "SelectRows", .OnRows = deselect(c.Deselected)});
    const tvdata::TRowSelection selection = tvdata::SelectUnits(*Module);
    EXPECT_TRUE(selection.Ok);
    // The second argument is the number of rows offered: one for each unit, not one for each
    // tenant.
    EXPECT_EQ(Shell.CallsOf("SelectRows").back().Args, (std::vector<std::string>{"Select Units", "3"}));
    // The tenants of one unit come in the query's order: compare as sets.
    auto sorted = [](std::string text) {
      // Splits at the commas, and an empty text gives no parts at all. For the last part `comma`
      // is npos, so the length is far too large and substr cuts it at the end of the text.
      std::vector<std::string> parts;
      for (size_t at = 0; !text.empty();) {
        const size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      std::sort(parts.begin(), parts.end());
      return parts;
    };
    EXPECT_EQ(sorted(selection.Result), sorted(c.Result));
    EXPECT_EQ(selection.NothingSelected, c.Nothing);
  }
}

// Plays a whole session on the report selection screen. The steps build on each other: the list,
// the selection and the hidden state carry over from one to the next.
TEST_F(ReportsTest, SelectionScreen) {
  WriteSystem("Income for Financial Year.fr3", "select * from Income");
  WriteSystem("Tenant List.fr3", "select * from Tenant");
  WriteSystem("Arrears.fr3", "select * from Tenant");
  // `During` runs while the screen is shown, which is when ShownSelection points at it. The call
  // further down checks that the screen did open; otherwise none of these expectations would have
  // run.
  Shell.Answer({.Call = "ShowReportSelection", .During = [&] {
                  tvdata::TReportSelection& screen = *Shell.ShownSelection;
                  EXPECT_FALSE(screen.CanRun());
                  // The list is sorted, so Arrears is item 0 and this report item 1. Until
                  // something is chosen, CanRun() is false.
                  screen.ItemIndex = 1;
                  ASSERT_EQ(screen.Items().at(1), "Income for Financial Year");
                  // Queued from inside the open screen, because the year prompt comes up during
                  // the Run call below.
                  Shell.Answer({.Call = "SelectDates", .OnDates = [](tvdata::TSelectYearDialog& dialog) {
                                  dialog.ChangeStart(EncodeDate(2025, 4, 6));
                                }});
                  screen.Run(tvdata::ReportPreview);
                  EXPECT_EQ(LastRun().Filter, tvdata::YearFilter("PiDate", EncodeDate(2025, 4, 6)));
                  // The chosen year is added to the title, and the next line shows that it also
                  // becomes the user's financial year.
                  EXPECT_EQ(LastRun().Variables.at("REPORTNAME"),
                            "'Income for Financial Year for the year starting 2025-04-06'");
                  EXPECT_EQ(User.GetFinancialYear(), EncodeDate(2025, 4, 6));
                  // Opened for editing it asks nothing, and the list is built again.
                  WriteCustom("Zed.fr3");
                  screen.Run(tvdata::ReportDesign);
                  EXPECT_EQ(LastRun().Operation, "Edit");
                  // The template written a moment ago shows up, so the list was read again; the
                  // selection stays on the same report.
                  EXPECT_EQ(screen.Items().back(), "Zed");
                  EXPECT_EQ(screen.Items().at(static_cast<size_t>(screen.ItemIndex)),
                            "Income for Financial Year");

                  screen.ItemIndex = 0;  // Arrears
                  EXPECT_TRUE(screen.PopupState().HideVisible);
                  screen.HideReport();
                  EXPECT_FALSE(tvdata::IniReadBoolDef(Ini, "ReportVisibility", "Arrears", true));
                  // Hiding takes the report out of the list and leaves nothing selected, so the
                  // menu's hide command is disabled until another is chosen.
                  EXPECT_EQ(screen.Items().front(), "Income for Financial Year");
                  EXPECT_EQ(screen.ItemIndex, -1);
                  EXPECT_FALSE(screen.PopupState().HideEnabled);
                  // Hidden reports come back into the list and are marked as hidden, except for
                  // the row that is selected.
                  screen.ToggleShowHidden();
                  EXPECT_EQ(screen.Items().front(), "Arrears");
                  EXPECT_TRUE(screen.ItemShownHidden(0));
                  EXPECT_FALSE(screen.ItemShownHidden(1));
                  screen.ItemIndex = 0;
                  EXPECT_FALSE(screen.ItemShownHidden(0));  // selected
                  EXPECT_TRUE(screen.PopupState().ShowVisible);
                  screen.ShowReport();
                  EXPECT_TRUE(Reports->IsReportVisible("Arrears"));
                }});
  Reports->Action("ActionAllReports")->Execute();
  // The names recorded when the screen opened, before Zed was written and Arrears was hidden.
  EXPECT_EQ(Shell.CallsOf("ShowReportSelection").at(0).Args.at(0),
            "Arrears,Income for Financial Year,Tenant List");
}

// ---- invoices, receipts and photos

class InvoicesTest : public ReportsTest {
 protected:
  // The base part comes first, since the templates need its folders and the ids below need the
  // sample database.
  void SetUp() override {
    ReportsTest::SetUp();
    // Their queries mention the period, which invoices and receipts never ask for.
    WriteSystem("Invoice.fr3", "select IncomeId, IncomeDate as PiDate from Income");
    WriteSystem("Receipt.fr3", "select IncomeId, IncomeDate as PiDate from Income");
    // The photo query returns the three columns that the two photo filters name.
    WriteSystem("Photos.fr3", "select PhotoId, ParentId, ParentType from Photos");
    // A charge has an amount due and a payment has none. The lowest id of each is taken, so the
    // tests do not depend on particular numbers.
    Charge = QueryInt("select min(IncomeId) from Income where Payment = false and AmountDue is not null");
    Payment = QueryInt("select min(IncomeId) from Income where AmountDue is null");
  }
  // Refreshes the module's own income table and puts it on the given row, which is the row the
  // invoice and receipt actions work from. The check is an EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  dezivadb::TDEZIVATable& IncomeOn(int32_t id) {
    dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
    TDataModuleData::RefreshDataSet(income, true);
    EXPECT_TRUE(income.Locate("IncomeId", tvds::TVariant(id), 0));
    return income;
  }
  // The enabled state is worked out in Update(), so without that call the answer would still
  // belong to the row before.
  bool Enabled(const char* action) {
    Module->Action(action)->Update();
    return Module->Action(action)->Enabled();
  }
  int32_t Charge = 0;
  int32_t Payment = 0;
};

// Invoice and receipt exclude each other: a charge enables only the first, a payment only the
// second, and with no row chosen both are off.
TEST_F(InvoicesTest, Enabling) {
  // An aggregate over no rows gives no id, so this makes sure the sample holds both kinds before
  // anything relies on them.
  ASSERT_GT(Charge, 0);
  ASSERT_GT(Payment, 0);
  EXPECT_FALSE(Enabled("ActionInvoice"));
  EXPECT_FALSE(Enabled("ActionReceipt"));
  IncomeOn(Charge);
  EXPECT_TRUE(Enabled("ActionInvoice"));
  EXPECT_FALSE(Enabled("ActionReceipt"));
  IncomeOn(Payment);
  EXPECT_FALSE(Enabled("ActionInvoice"));
  EXPECT_TRUE(Enabled("ActionReceipt"));
  EXPECT_FALSE(Enabled("ActionPhotoPrintAll"));
  EXPECT_FALSE(Enabled("ActionPhotoPrintSelected"));
}

TEST_F(InvoicesTest, InvoiceWithoutLayoutTitleGoesToTheOptionsFirst) {
  IncomeOn(Charge);
  // Two answers in the order they are needed: the box that asks for the missing header text, then
  // the options it leads to.
  Shell.AnswerTask(1).Answer({.Call = "ExecuteOptions"});
  EXPECT_TRUE(Module->Action("ActionInvoice")->Execute());
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"TaskDialog", "ExecuteOptions"}));
  // The box is searched for its heading and its text, so the check does not depend on where they
  // stand among the arguments.
  const auto box = Shell.CallsOf("TaskDialog").at(0).Args;
  EXPECT_NE(std::find(box.begin(), box.end(), "Invoice Settings"), box.end());
  EXPECT_NE(
      std::find(box.begin(), box.end(),
                "Please enter the header text necessary for the invoice. \r\nYou can alter this text at any "
                "time by going to the Tools menu and choosing Options."),
      box.end());
  EXPECT_EQ(Shell.CallsOf("ExecuteOptions").at(0).Args.at(0), "Invoice");
  // The options were opened and closed without storing a title, and the invoice is previewed all
  // the same.
  EXPECT_EQ(LastRun().Operation, "Preview");
  EXPECT_EQ(LastRun().Filter, "IncomeId = " + std::to_string(Charge));
  EXPECT_EQ(LastRun().Variables.at("REPORTNAME"), "'Invoice'");

  // With a title: the tip instead, and no period asked although the query mentions PiDate.
  User.SetInvoiceText(3, "{\\rtf1 Invoice}");
  // Position 3 is the title. Once it is set, the box and the options are skipped and only the tip
  // needs an answer.
  Shell.Answer({.Call = "ShowTip"});
  Module->Invoices().PrintInvoice();
  EXPECT_EQ(Shell.CallsOf("ShowTip").at(0).Args.at(0), "113");
  EXPECT_TRUE(Shell.CallsOf("SelectDates").empty());
}

TEST_F(InvoicesTest, Receipts) {
  User.SetReceiptText(3, "{\\rtf1 Receipt}");
  IncomeOn(Payment);
  // With the receipt title set there is no detour through the options, so the tip is the one
  // dialog to answer.
  Shell.Answer({.Call = "ShowTip"});
  EXPECT_TRUE(Module->Action("ActionReceipt")->Execute());
  EXPECT_EQ(LastRun().FileName, Folders.System + "/Receipt.fr3");
  EXPECT_EQ(LastRun().Filter, "IncomeId = " + std::to_string(Payment));

  // An allocation row focused under a charge: the receipt of that allocation's payment.
  const int32_t allocated = Payment;
  const int32_t charge = Charge;
  // Links the sample's payment to its charge with an allocation of 1, so that the charge has a
  // payment row beneath it.
  Exec(
      "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) values (" +
      std::to_string(charge) + ", " + std::to_string(allocated) + ", 1, false, 1)");
  IncomeOn(charge);
  dezivadb::TDEZIVAQuery& allocations = Module->QueryByName("sqlIncomePayments_");
  // Detached from its master, so that the parameters set by hand below are the ones the query
  // opens with.
  allocations.SetDataSource(nullptr);
  for (const char* param : {"useTenant", "TenantId", "useProperty", "PropertyId"})
    allocations.ParamByName(param)->SetAsInteger(0);
  Module->OpenIncomePayments();
  ASSERT_TRUE(allocations.Locate("IncomePaidId", tvds::TVariant(allocated), 0));
  // This flag makes the allocation count instead of the income row. The income table stands on a
  // charge, for which a receipt would otherwise be disabled, as the Enabling test shows.
  Module->SetPaymentDetailFocused(true);
  EXPECT_TRUE(Enabled("ActionReceipt"));
  Shell.Answer({.Call = "ShowTip"});
  Module->Invoices().PrintFocusedReceipt();
  // The filter names the payment behind the allocation, not the charge the table stands on.
  EXPECT_EQ(LastRun().Filter, "IncomeId = " + std::to_string(allocated));
  EXPECT_TRUE(Shell.CallsOf("SelectDates").empty());
}

// The payment dialog's "Print Receipt" box prints the receipt of the payment it stored.
TEST_F(InvoicesTest, ReceiptAfterAPayment) {
  User.SetReceiptText(3, "{\\rtf1 Receipt}");
  // Tenant and property are read from the charge, so that the payment made below belongs to the
  // same account.
  const int32_t tenant = QueryInt("select TenantId from Income where IncomeId = " + std::to_string(Charge));
  const int32_t property =
      QueryInt("select PropertyId from Income where IncomeId = " + std::to_string(Charge));
  const struct {
    bool Ticked;
    size_t Runs;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ticked);
    Platform.Runs.clear();
    // Confirms the payment dialog with the receipt box ticked or not; the box's value is passed as
    // text.
    Shell.AnswerRecordView(true, {}, {{"CheckBoxPaymentReceipt", c.Ticked ? "True" : "False"}});
    // The tip belongs to printing. Without the tick nothing is printed, and the answer would be
    // left waiting for a later dialog.
    if (c.Ticked) Shell.Answer({.Call = "ShowTip"});
    Module->PayIncome(property, tenant, EncodeDate(2026, 12, 1), true, 25, Charge, EncodeDate(2026, 12, 1),
                      "", 6);
    ASSERT_EQ(Platform.Runs.size(), c.Runs);
    if (c.Runs) {
      EXPECT_EQ(LastRun().FileName, Folders.System + "/Receipt.fr3");
      // The payment's id does not exist until it is stored, so it is asked of the payments object
      // afterwards.
      EXPECT_EQ(LastRun().Filter, "IncomeId = " + std::to_string(Module->Payments().EditedPaymentIncomeId()));
    }
  }
}

// Photo printing works from the current photo row; the second half presses a button inside the
// income dialog.
TEST_F(InvoicesTest, PhotosAndTheIncomeDialogsInvoiceButton) {
  Exec("insert into Photos (ParentId, ParentType, Caption) values (3, 0, 'Front')");
  const int32_t photo = QueryInt("select max(PhotoId) from Photos");
  dezivadb::TDEZIVAQuery& photos = Module->QueryByName("sqlPhotos_");
  // Replaces the module's photo query with one that holds just the new photo, so the current row
  // is known without choosing a parent first.
  photos.SetSQL("select * from Photos where PhotoId = " + std::to_string(photo));
  photos.Open();
  EXPECT_TRUE(Enabled("ActionPhotoPrintAll"));
  Module->Action("ActionPhotoPrintAll")->Execute();
  // Printing all filters by the parent of the current photo, id and type together, because an id
  // alone could belong to parents of different types. Printing the selected one needs only its own
  // id.
  EXPECT_EQ(LastRun().Filter, "(ParentId = 3) AND (ParentType = 0)");
  Module->Action("ActionPhotoPrintSelected")->Execute();
  EXPECT_EQ(LastRun().Filter, "PhotoId = " + std::to_string(photo));

  // The income dialog's own "Invoice" button prints the invoice of its row.
  User.SetInvoiceText(3, "{\\rtf1 Invoice}");
  IncomeOn(Charge);
  Platform.Runs.clear();
  // The dialog is cancelled after the click, so the invoice comes from the button itself and not
  // from saving the row.
  Shell.Answer(
      {.Call = "ShowRecordView", .Ok = false, .Clicks = {tvdata::TInvoicePrinting::InvoiceButtonName}});
  Shell.Answer({.Call = "ShowTip"});
  Module->Income().ShowIncomeDialog();
  // Checked before back() is used on the list.
  ASSERT_FALSE(Shell.RecordViews.empty());
  EXPECT_EQ(Shell.RecordViews.back().Buttons, (std::vector<std::string>{"InvoiceButton"}));
  EXPECT_EQ(LastRun().Filter, "IncomeId = " + std::to_string(Charge));
}

}  // namespace
