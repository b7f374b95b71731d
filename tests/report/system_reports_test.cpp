// The report templates that come with the program, read from the source tree, on the sample
// database as it stood in mid-February 2015: what the reports module reads from each (categories,
// prompt words, the filterable first query), the sales-tax variants, and each template rendered to
// PDF, whose text must show the rows and totals that SQL over the sample gives and stay inside the
// page margins. The pages are written as PNG files into the test output for review.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "data/data_module_reports.h"
#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "data/flows/mail_sender.h"
#include "data/report_prompts.h"
#include "data/settings_folders.h"
#include "data/user_settings.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"
#include "tests/data/data_module_fixture.h"
#include "tests/report/report_fixture.h"
#include "tests/support/recording_runner.h"
#include "ui/report_platform_qt.h"

namespace {

namespace fs = std::filesystem;

using tvds::EncodeDate;
using tvtest::TShellAnswer;

// ReportQueryMentions is asked about each of these words for each report. A word that a catalogue
// entry does not list must be absent from the first query, so a prompt gained by mistake fails the
// test as well as a lost one.
const char* const KPromptWords[] = {
    "PiDate",           "InclusiveDate", "MoneyCategoryId", "ExpenseCategoryId",
    "IncomeCategoryId", "LogCategory",   "UnitFilter"};

// Layout texts as the option pages store them.
std::string Rtf(const std::string& text) {
  // The text goes in unescaped so that callers can pass control words such as \\qc or \\par;
  // braces and backslashes in it must therefore be valid RTF. Font sizes are in half points, so
  // \\fs20 is 10 pt.
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs20 " + text + "\\par}";
}

class SystemReportsTest : public tvtest::TDataModuleTest {
 protected:
  // The date is set in the constructor so that it already holds when SetUp makes the database and
  // opens the module.
  SystemReportsTest() { Clock.SetToday(2015, 2, 17); }

  void SetUp() override {
    tvtest::EnsureGuiApplication();
    // The currency settings are global to the process. Resetting them gives the reports and the
    // expected texts made by MoneyText the same default form, whatever ran before.
    tvdata::CurrencySettings() = {};
    MakeSampleDatabase();
    OpenModule();
    // The system folder is the one in the source tree, so the tests read the templates themselves
    // and not a built copy.
    Folders = {TV_SYSTEM_REPORTS_DIR, Dir.Path() + "/CustomReports"};
    // The sales tax settings live in the marker of the current database.
    const std::string marker = Dir.Path() + "/Sample.tvxdb";
    tvdata::WriteDatabaseMarker(marker, 49, Clock);
    // The marker is written first and then named as the current database; SetSalesTaxUsed depends
    // on this entry to find it.
    tvdata::AppIniFile().WriteString("Database Section", "Current Database File", marker);
    tvdata::SetReportPlatform(&Platform);
    // The platform follows the fixture's clock, so the dates printed on the pages agree with the
    // date the module works with.
    Platform.Clock = [this] { return Clock.Today(); };
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, Folders, Ini);
  }
  // Reports refers to Platform and Module and is released while both still exist; the global
  // pointer to Platform is cleared after that.
  void TearDown() override {
    Reports.reset();
    tvdata::SetReportPlatform(nullptr);
  }

  // For statements without a result set. Each call uses its own query object on the sample's
  // folder, so nothing is left open between calls.
  void Exec(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The first column of every row, numbers in the program's money format when asked.
  std::vector<std::string> Column(const std::string& sql, bool money) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    // Amounts pass through the program's own MoneyText, so the expected texts have the same
    // separators and currency sign as the report. Other columns are taken as plain text.
    std::vector<std::string> values;
    for (query.First(); !query.Eof(); query.Next())
      values.push_back(money ? tvdata::TDataModuleData::MoneyText(query.Fields()[0]->AsFloat())
                             : query.Fields()[0]->AsString());
    return values;
  }

  // Reads the first field without testing for an empty result, so the statement must return a row.
  // The callers pass aggregates such as SUM or MIN without grouping, which give exactly one.
  double Number(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    return query.Fields()[0]->AsFloat();
  }

  tvreport::TQtReportPlatform Platform;
  tvdata::TReportFolders Folders;
  // Declared after Platform and Folders, so it would also be destroyed before them if TearDown had
  // not released it already.
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

// ---- what the reports module reads from the templates

struct TCatalogueCase {
  std::string Name;
  // The order counts: the test joins the names in this order and compares the result with the
  // module's own list.
  std::vector<std::string> Categories;
  std::vector<std::string> Words;    // of KPromptWords
  std::vector<std::string> Filters;  // filters the program's actions and screens give it
};

// Built once, on the first call. The number of entries is also the expected number of listed
// reports, so a template added to the folder needs an entry here.
const std::vector<TCatalogueCase>& Catalogue() {
  static const std::vector<TCatalogueCase> cases = {
      {"Tenant List", {"FilterProperty", "FilterTenant"}, {}, {"(Active)", "TenantId in (7,5)"}},
      {"Rent Outstanding", {"FilterProperty"}, {"UnitFilter"}, {"PropertyId in (3,9)", "UnitFilter in (5)"}},
      {"Inspection with Photos", {}, {}, {"InspectionId = 2"}},
      {"Blank Inspection", {}, {}, {""}},
      {"Inspection", {}, {}, {"InspectionId = 2"}},
      {"Tenant Payments",
       {"FilterIncome", "FilterTenant"},
       {"PiDate", "UnitFilter"},
       {"TenantId=6", "IncomeId=24"}},
      {"Expenses by property", {"FilterProperty"}, {"PiDate", "ExpenseCategoryId"}, {"PropertyId = 3"}},
      {"Expenses", {"FilterExpense"}, {"PiDate", "ExpenseCategoryId"}, {"ExpenseCategoryId in (27,15)"}},
      {"Income and Expenses",
       {"FilterIncome", "FilterExpense"},
       {"PiDate", "MoneyCategoryId"},
       {"IncomeId=24"}},
      {"Income and Expenses by Property",
       {"FilterProperty"},
       {"PiDate", "MoneyCategoryId"},
       {"PropertyId = 9"}},
      {"Income by property", {"FilterProperty"}, {"PiDate", "IncomeCategoryId"}, {"PropertyId = 3"}},
      {"Income", {"FilterIncome"}, {"PiDate", "IncomeCategoryId"}, {"IncomeId=24"}},
      {"Asset List", {"FilterProperty"}, {}, {"PropertyId = 3"}},
      {"Dimensions", {"FilterProperty"}, {}, {"PropertyId = 3"}},
      {"Property List", {"FilterProperty"}, {}, {"PropertyId=9"}},
      {"Tenant Details", {"FilterTenant"}, {}, {"Active", "TenantId in (6,7)"}},
      {"Invoices Due", {"FilterIncome"}, {"InclusiveDate"}, {"IncomeId=96", "TenantId=5"}},
      {"Invoices This Month", {"FilterIncome", "FilterTenant"}, {}, {"IncomeId=460", "TenantId=5"}},
      {"Contacts", {}, {}, {"ContactId = 13"}},
      {"Invoice", {"FilterIncome"}, {}, {"IncomeId = 96"}},
      {"Receipt", {"FilterIncome"}, {}, {"IncomeId = 24"}},
      {"Photos", {}, {}, {"(ParentId = 1) AND (ParentType = 0)", "PhotoId = 7"}},
      {"Letter", {"FilterTenant"}, {}, {"TenantId=5", "Active"}},
      {"Pro Rata Expenses", {}, {}, {""}},
  };
  return cases;
}

TEST_F(SystemReportsTest, TheModuleReadsNamesCategoriesPromptWordsAndFirstQueries) {
  // Taken with an empty category, to get the whole list; its size and names are checked after the
  // loop.
  const std::vector<std::string> names = Reports->GetReportNames("", true);
  for (const TCatalogueCase& c : Catalogue()) {
    SCOPED_TRACE(c.Name);
    const int index = Reports->IndexOfReport(c.Name);
    // Stops the test before a negative index is cast to size_t and used on the list.
    ASSERT_GE(index, 0);
    const tvdata::TReportDef& def = Reports->ReportList()[static_cast<size_t>(index)];
    EXPECT_EQ(def.Name, c.Name);
    // The stored form has commas around each name and one more at the end: "Tenant List" gives
    // ",FILTERPROPERTY,FILTERTENANT,,", and a report without categories gives ",,".
    std::string categories = ",";
    for (const std::string& line : c.Categories) categories += tvds::UpperCase1252(line) + ",";
    EXPECT_EQ(def.Categories, categories + ",");
    // Every screen that shows the report finds it under its category.
    for (const std::string& line : c.Categories) EXPECT_TRUE(Reports->ReportInCategory(index, line)) << line;

    for (const std::string& filter : c.Filters) {
      SCOPED_TRACE(filter);
      // Loading alone is enough here: it gives access to the report's first query without any
      // prompt to answer or page to draw.
      Reports->RunReport(c.Name, "", filter, tvdata::ReportLoadOnly);
      for (const char* word : KPromptWords) {
        const bool expected = std::find(c.Words.begin(), c.Words.end(), word) != c.Words.end();
        EXPECT_EQ(Reports->ReportQueryMentions(word), expected) << word;
      }
      // The first query prepares on the real schema and takes the filter.
      dezivadb::TDEZIVAQuery* query = Reports->CurrentReport()->FirstQuery();
      ASSERT_NE(query, nullptr);
      EXPECT_EQ(query->Filter(), filter);
      // Parameters take their values when the report is prepared; here any date does.
      for (int i = 0; i < query->Params().Count(); ++i) query->Params().Items(i)->SetAsDate(Clock.Today());
      // Opening the query runs it with the filter in place, so a filter on a column that the query
      // does not return shows up here.
      ASSERT_NO_THROW(query->Open());
    }
  }
  // Nothing but the templates named above: their sales-tax variants are not listed apart.
  EXPECT_EQ(names.size(), Catalogue().size());
  for (const std::string& name : names) EXPECT_NE(name.rfind("ST_", 0), 0u) << name;

  // With sales tax on, the documents that charge a tenant resolve to their variants.
  const std::vector<std::string> taxed = {"Invoice", "Receipt", "Invoices Due", "Invoices This Month"};
  // Both states are checked over the whole catalogue, so the switch must change the four taxed
  // reports and leave the others alone. "Invoice" resolves to Invoice.fr3 first and to
  // ST_Invoice.fr3 after the switch.
  for (bool used : {false, true}) {
    Module->Lifecycle().SetSalesTaxUsed(used);
    for (const TCatalogueCase& c : Catalogue()) {
      const bool variant = used && std::find(taxed.begin(), taxed.end(), c.Name) != taxed.end();
      EXPECT_EQ(Reports->FindReportFile(c.Name),
                Folders.System + "/" + (variant ? "ST_" : "") + c.Name + ".fr3");
    }
  }
}

// The program run from the build tree finds the templates the build copied beside it.
TEST_F(SystemReportsTest, TheDefaultSystemFolderHoldsTheTemplates) {
  // A directory is listed in no fixed order, so the names are sorted before two folders are
  // compared.
  auto names = [](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::string folder = tvdata::DefaultReportFolders().System;
  // The folder is found from the executable's path, two levels up: a program at /b/bin/app looks
  // below /b/share.
  EXPECT_EQ(folder,
            (fs::path(tvdata::ExeModulePath()).parent_path().parent_path() / "share/tenvora/SystemReports")
                .string());
  // This compares the file names and not what the files contain.
  EXPECT_EQ(names(folder), names(TV_SYSTEM_REPORTS_DIR));
}

// ---- rendering

// Rows of one query, each row's first column: they must show in this order in the report's text.
struct TExpectedRows {
  std::string Sql;
  // Amounts are the usual case. Queries for names or other text set this to false, so that their
  // values are not read as numbers.
  bool Money = true;
  std::string Minus;  // a single value taken off the single value of Sql: a net figure
};

struct TRenderCase {
  std::string Name;
  // Passed to RunReport and expected in the PDF's text. The attachment's file name is made from it
  // as well.
  std::string Title;
  std::string Filter;
  std::vector<TShellAnswer> Answers;  // the prompts in the order they are asked
  std::vector<TExpectedRows> Expected;
  std::vector<std::string> Texts;  // fixed texts that must show
  // Switches the sales tax on for the run, so that the ST_ variant of the template is used, and
  // puts the same prefix on the output files.
  bool SalesTax = false;
  std::vector<std::string> Absent;  // texts that must not show
};

// The dates are captured by value because the dialog's callback runs later, during the report,
// when this function has long returned.
TShellAnswer Period(int y1, int m1, int d1, int y2, int m2, int d2) {
  return {.Call = "SelectDates", .OnDates = [=](tvdata::TSelectYearDialog& dialog) {
            dialog.Start = EncodeDate(y1, m1, d1);
            dialog.End = EncodeDate(y2, m2, d2);
          }};
}
// Without a callback the dialog keeps the selection it was opened with, which is every row.
TShellAnswer AllRows() {
  return {.Call = "SelectRows"};
}
// Only the rows whose Description is the text stay selected.
TShellAnswer OnlyRow(const std::string& description) {
  // The selection is cleared first, so the toggle can only switch the found row on. If no row has
  // the description, nothing stays selected.
  return {.Call = "SelectRows", .OnRows = [description](tvdata::TSelectRowsDialog& dialog) {
            dialog.ClearSelection();
            if (dialog.Locate("Description", description)) dialog.ToggleCurrent();
          }};
}

// These fragments start at FROM, so that a case can put its own select list in front and add
// further conditions or a GROUP BY behind.
const std::string KPaid = "FROM Income WHERE IsDeleted = FALSE AND Payment = TRUE";
const std::string KExpense = "FROM Expense WHERE IsDeleted = FALSE";
// The tenants' names in the order of their property's name, as the lists show them.
const std::string KTenantsByProperty =
    "SELECT TenantName, PropertyName FROM Tenant T INNER JOIN Property P ON P.PropertyId = T.PropertyId "
    "WHERE T.TenantId > 0 ORDER BY PropertyName";

// The cases run in this order against one database. Those whose Expected lists several queries
// have each query checked separately, typically the rows first and the total after them.
std::vector<TRenderCase> RenderCases() {
  // The expected SQL for the runs that use this period has no date condition, so the period must
  // be wide enough to take in all the sample's records.
  const TShellAnswer all = Period(2008, 1, 1, 2016, 1, 1);
  return {
      {"Tenant List",
       "Tenant List",
       "",
       {},
       {{KTenantsByProperty, false},
        {"SELECT CurrentRent, PropertyName FROM Tenant T INNER JOIN Property P ON P.PropertyId = "
         "T.PropertyId "
         "WHERE TenantId > 0 ORDER BY PropertyName"},
        {"SELECT SUM(CurrentRent) FROM Tenant"}}},
      {"Rent Outstanding",
       "Rent Outstanding",
       "",
       {AllRows()},
       {{KTenantsByProperty, false},
        {"SELECT SUM(AmountDue) - SUM(AmountPaid), PropertyName FROM Income I INNER JOIN Property P ON "
         "P.PropertyId = I.PropertyId WHERE I.IsDeleted = FALSE AND TenantId > 0 GROUP BY PropertyName "
         "ORDER BY PropertyName"},
        {"SELECT SUM(AmountDue) - SUM(AmountPaid) FROM Income WHERE IsDeleted = FALSE AND TenantId > 0"}}},
      {"Inspection with Photos",
       "Property Inspection",
       "InspectionId = 2",
       {},
       {{"SELECT CategoryName FROM InspectionCategory WHERE InspectionId = 2 AND IsDeleted = FALSE "
         "ORDER BY CategoryName",
         false}},
       {"Cigarette burns on sill", "Missing several boards", "Damaged", "Cracked tile by the shower"}},
      {"Blank Inspection",
       "Property Inspection",
       "",
       {},
       {{"SELECT CategoryName FROM MasterCategory WHERE CategoryType = 0 AND IsDeleted = FALSE "
         "ORDER BY CategoryName",
         false}},
       {"Inspected by", "Damaged", "Smoke Detector"}},
      {"Inspection",
       "Property Inspection",
       "InspectionId = 2",
       {},
       {{"SELECT ItemName FROM InspectionCheckItem WHERE InspectionCategoryId = 13 AND IsDeleted = FALSE "
         "ORDER BY ItemName",
         false}},
       {"Generally in fair to good condition.", "general notesssss"},
       false,
       {"Cracked tile by the shower"}},
      {"Tenant Payments",
       "Tenant Payments",
       "",
       {all, AllRows()},
       {{"SELECT TenantName FROM Tenant WHERE TenantId > 0 ORDER BY TenantName", false},
        {"SELECT SUM(AmountPaid), TenantName FROM Income I INNER JOIN Tenant T ON T.TenantId = I.TenantId "
         "WHERE I.IsDeleted = FALSE AND Payment = TRUE GROUP BY TenantName ORDER BY TenantName"},
        {"SELECT SUM(AmountPaid) " + KPaid + " AND TenantId > 0"}}},
      // The units of one property: its tenant's payments alone.
      {"Tenant Payments",
       "Tenant Payments",
       "",
       {all,
        {.Call = "SelectRows",
         .OnRows =
             [](tvdata::TSelectRowsDialog& dialog) {
               // Keeping the unit of property 9 leaves tenant 6 alone, which the expected SQL
               // selects directly. The names of two other tenants are listed as absent.
               dialog.ClearSelection();
               if (dialog.Locate("PropertyId", "9")) dialog.ToggleCurrent();
             }}},
       {{"SELECT SUM(AmountPaid) " + KPaid + " AND TenantId = 6"},
        {"SELECT TenantName FROM Tenant WHERE TenantId = 6", false}},
       {},
       false,
       {"Brennan", "Haldane"}},
      {"Expenses by property",
       "Property Expenses",
       "",
       {all, AllRows()},
       {{"SELECT SUM(ExpenseAmount), PropertyName FROM Expense E INNER JOIN Property P ON "
         "P.PropertyId = E.PropertyId WHERE E.IsDeleted = FALSE GROUP BY PropertyName ORDER BY PropertyName"},
        {"SELECT SUM(ExpenseAmount) " + KExpense}}},
      // The period of 2015 holds one mortgage payment.
      {"Expenses",
       "Expenses",
       "",
       {Period(2015, 1, 1, 2016, 1, 1), AllRows()},
       {{"SELECT ExpenseAmount " + KExpense + " AND ExpenseDate >= '2015-01-01'"}},
       {"Mortgage interests", "Total expenses (1 item)"}},
      {"Income and Expenses",
       "Income & Expenses",
       "",
       {all, AllRows()},
       {{"SELECT SUM(AmountPaid), Category " + KPaid + " GROUP BY Category ORDER BY Category"},
        {"SELECT SUM(ExpenseAmount), Category " + KExpense + " GROUP BY Category ORDER BY Category"},
        {"SELECT SUM(AmountPaid) " + KPaid, true, "SELECT SUM(ExpenseAmount) " + KExpense}}},
      {"Income and Expenses by Property",
       "Income & Expenses",
       "PropertyId = 3",
       {all, AllRows()},
       {{"SELECT SUM(AmountPaid), Category " + KPaid +
         " AND PropertyId = 3 GROUP BY Category ORDER BY Category"},
        {"SELECT SUM(ExpenseAmount), Category " + KExpense +
         " AND PropertyId = 3 GROUP BY Category ORDER BY Category"},
        {"SELECT SUM(AmountPaid) " + KPaid + " AND PropertyId = 3", true,
         "SELECT SUM(ExpenseAmount) " + KExpense + " AND PropertyId = 3"}}},
      // Only the rent: the payments of other categories stay out.
      {"Income by property",
       "Property Income",
       "",
       {all, OnlyRow("Rent")},
       {{"SELECT SUM(AmountPaid), PropertyName FROM Income I INNER JOIN Property P ON P.PropertyId = "
         "I.PropertyId "
         "WHERE I.IsDeleted = FALSE AND Payment = TRUE AND CategoryId = 6 GROUP BY PropertyName "
         "ORDER BY PropertyName"},
        {"SELECT SUM(AmountPaid) " + KPaid + " AND CategoryId = 6"}},
       {"Total income (27 items)"},
       false,
       {"Utilities", "(property income)"}},
      {"Income",
       "Income",
       "",
       {all, AllRows()},
       {{"SELECT SUM(AmountPaid), Category " + KPaid + " GROUP BY Category ORDER BY Category"},
        {"SELECT SUM(AmountPaid) " + KPaid}},
       {"(property income)"}},
      {"Asset List",
       "Asset List",
       "",
       {},
       {{"SELECT AssetName, CategoryName FROM Asset A INNER JOIN PropertyItemCategory C ON "
         "C.PiCategoryId = A.PiCategoryId WHERE A.PropertyId = 3 ORDER BY CategoryName, AssetName",
         false},
        {"SELECT SUM(PurchasePrice), PropertyName FROM Asset A INNER JOIN Property P ON "
         "P.PropertyId = A.PropertyId GROUP BY PropertyName ORDER BY PropertyName"},
        {"SELECT SUM(PurchasePrice) FROM Asset WHERE PropertyId IN (1, 3, 9)"}}},
      {"Dimensions",
       "Dimensions",
       "PropertyId = 3",
       {},
       {{"SELECT Dimensions, AssetName FROM Dimension WHERE PropertyId = 3 AND Dimensions IS NOT NULL "
         "AND PiCategoryId = 22 ORDER BY AssetName",
         false}},
       {"vinyl", "carpeted", "2 of 2x3, 1 of 6x4"}},
      {"Property List",
       "Property List",
       "",
       {},
       {{"SELECT PropertyName FROM Property WHERE PropertyId > 0 ORDER BY PropertyName", false},
        {"SELECT SUM(Value) FROM Property"},
        {"SELECT SUM(Mortgage) FROM Property"}}},
      {"Tenant Details",
       "Tenant Details",
       "Active",
       {},
       {{KTenantsByProperty, false},
        {"SELECT AmountExpected - AmountActual, PropertyName FROM Summary S INNER JOIN Tenant T ON "
         "T.TenantId = S.ParentId "
         "INNER JOIN Property P ON P.PropertyId = T.PropertyId WHERE ParentType = 1 AND SummaryType = 3 "
         "ORDER BY PropertyName"},
        {"SELECT SUM(AmountExpected - AmountActual) FROM Summary WHERE ParentType = 1 AND SummaryType = 3 "
         "AND ParentId > 0"}},
       {"Reliable", "Good references"}},
      // The charges due in January 2015 and on the first days of February, the last day counted.
      {"Invoices Due",
       "Invoices Due",
       "",
       {Period(2015, 1, 1, 2015, 2, 10)},
       {{"SELECT SUM(AmountDue), TenantName FROM Income I INNER JOIN Tenant T ON T.TenantId = I.TenantId "
         "WHERE "
         "I.IsDeleted = FALSE AND Payment = FALSE AND IncomeDate >= '2015-01-01' AND IncomeDate <= "
         "'2015-02-10' "
         "GROUP BY TenantName ORDER BY TenantName"}},
       {"Harbour Lettings Ltd", "Thank you for your business"}},
      {"Invoices This Month",
       "Monthly Invoice",
       "",
       {},
       {{"SELECT AmountDue, TenantName FROM Income I INNER JOIN Tenant T ON T.TenantId = I.TenantId WHERE "
         "I.IsDeleted = FALSE AND Payment = FALSE AND IncomeDate >= '2015-02-01' ORDER BY TenantName"}},
       {"TAX INVOICE"}},
      {"Contacts",
       "Contacts",
       "",
       {},
       {{"SELECT LastName, Category, IndexName FROM Contact ORDER BY Category, IndexName", false}},
       {"More stuff", "Some very important notes in here"}},
      {"Invoice",
       "Invoice",
       "IncomeId = 96",
       {},
       {{"SELECT AmountDue FROM Income WHERE IncomeId = 96"}},
       {"TAX INVOICE", "Harbour Lettings Ltd", "12 Quay Street", "Utilities: water rates",
        "Thank you for your business"}},
      {"Receipt",
       "Receipt",
       "IncomeId = 24",
       {},
       {{"SELECT AmountPaid FROM Income WHERE IncomeId = 24"}},
       {"RECEIPT", "Harbour Lettings Ltd", "Received from:"}},
      {"Photos",
       "Photos",
       "(ParentId = 1) AND (ParentType = 0)",
       {},
       {{"SELECT PropertyName FROM Property WHERE PropertyId = 1", false}},
       {"Before renovation"}},
      // Addressed by title, first and last name.
      {"Letter",
       "Letter",
       "",
       {},
       {{"SELECT Title + ' ' + FirstName + ' ' + LastName, TenantName FROM Tenant WHERE TenantId > 0 "
         "ORDER BY TenantName",
         false}},
       {"NOTICE OF RENT REVIEW", "PO Box 77", "Harbour Lettings Ltd", "Yours faithfully"}},
      // The sales-tax variants: 15 % on rent, none on the other categories.
      {"Invoice",
       "Invoice",
       "IncomeId = 13",
       {},
       {{"SELECT AmountDue * 15 / 115 FROM Income WHERE IncomeId = 13"},
        {"SELECT AmountDue - AmountDue * 15 / 115 FROM Income WHERE IncomeId = 13"},
        {"SELECT AmountDue FROM Income WHERE IncomeId = 13"}},
       {"Sales Tax", "15.00%"},
       true},
      {"Receipt",
       "Receipt",
       "IncomeId = 97",
       {},
       {{"SELECT AmountPaid FROM Income WHERE IncomeId = 97"}},
       {"0.00%", "Total received with Sales Tax"},
       true},
      {"Invoices This Month",
       "Monthly Invoice",
       "TenantId=6",
       {},
       {{"SELECT AmountDue * 15 / 115 FROM Income WHERE IsDeleted = FALSE AND Payment = FALSE AND TenantId = "
         "6 "
         "AND IncomeDate >= '2015-02-01'"}},
       {"Total without Sales Tax"},
       true},
      {"Invoices Due",
       "Invoices Due",
       "TenantId=7",
       {Period(2015, 1, 1, 2015, 2, 14)},
       // The tax of each row in whole cents, and the total the sum of the rows.
       {{"SELECT ROUND(AmountDue * 15 / 115, 2), IncomeDate FROM Income WHERE IsDeleted = FALSE AND "
         "Payment = FALSE AND TenantId = 7 AND IncomeDate >= '2015-01-01' ORDER BY IncomeDate"},
        {"SELECT SUM(ROUND(AmountDue * 15 / 115, 2)) FROM Income WHERE IsDeleted = FALSE AND Payment = FALSE "
         "AND "
         "TenantId = 7 AND IncomeDate >= '2015-01-01'"},
        {"SELECT SUM(AmountDue) - SUM(ROUND(AmountDue * 15 / 115, 2)) FROM Income WHERE IsDeleted = FALSE "
         "AND "
         "Payment = FALSE AND TenantId = 7 AND IncomeDate >= '2015-01-01'"}},
       {"$339.14"},
       true},
  };
}

// Runs a program with its arguments; its standard output.
std::string RunTool(const std::string& program, const QStringList& arguments) {
  // Failures are recorded but do not stop the caller, which then receives whatever output there
  // was. A program that cannot be started fails the wait below.
  QProcess process;
  // The arguments go to the program as a list, without a shell, so file names with spaces such as
  // "Tenant List.pdf" need no quoting.
  process.start(QString::fromStdString(program), arguments);
  // Waits for up to 60 seconds. QProcess collects the output meanwhile, so a long text does not
  // block the tool before it is read below.
  EXPECT_TRUE(process.waitForFinished(60000)) << program;
  EXPECT_EQ(process.exitCode(), 0) << program << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput().toStdString();
}

struct TWord {
  // Counts from 1, so the size of a word's page is at index Page - 1.
  int Page;
  // In points, measured from the top left corner of the page, so YMin is the upper edge of the
  // word.
  double XMin, YMin, XMax, YMax;
  std::string Text;
};
struct TPageSize {
  double Width, Height;
};

// The words of `pdftotext -bbox`, with the pages' sizes.
std::vector<TWord> Words(const std::string& bbox, std::vector<TPageSize>& pages) {
  // The patterns are static because compiling a std::regex is costly and this function runs for
  // each rendered report.
  static const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<TWord> words;
  std::istringstream lines(bbox);
  std::string line;
  std::smatch m;
  // The tool writes each page and each word on a line of its own, and a page's line comes before
  // its words. The number of pages seen so far is therefore the number of the page a word belongs
  // to.
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, page)) pages.push_back({std::stod(m[1]), std::stod(m[2])});
    if (std::regex_search(line, m, word))
      words.push_back({static_cast<int>(pages.size()), std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                       std::stod(m[4]), m[5]});
  }
  return words;
}

TEST_F(SystemReportsTest, EachTemplateRendersTheSampleRowsAndTotalsInsideTheMargins) {
  // The layout texts of the documents, as the option pages store them.
  using TSetter = void (tvdata::TUserSettings::*)(int, const std::string&);
  // Pointers to the setters let one loop fill texts 0, 1, 2 and 4 of all three documents. The loop
  // has to come before the single calls below, because the letter's text 4 is replaced there; in
  // the other order the closing line would be lost.
  for (TSetter set : {&tvdata::TUserSettings::SetInvoiceText, &tvdata::TUserSettings::SetReceiptText,
                      &tvdata::TUserSettings::SetLetterText}) {
    (User.*set)(0, Rtf("Harbour Lettings Ltd\\par 12 Quay Street\\par Port Nelson"));
    (User.*set)(1, Rtf("\\qr Phone 03 555 0101\\par accounts@example.com"));
    (User.*set)(2, Rtf("\\qc\\i Property management"));
    (User.*set)(4, Rtf("\\qc Thank you for your business"));
  }
  // Text 3 is the heading, different for each document, and the cases look for these words in the
  // PDF.
  User.SetInvoiceText(3, Rtf("\\qc\\b\\fs32 TAX INVOICE"));
  User.SetReceiptText(3, Rtf("\\qc\\b\\fs32 RECEIPT"));
  User.SetLetterText(3, Rtf("\\b NOTICE OF RENT REVIEW\\b0\\par Your rent will be reviewed next month."));
  User.SetLetterText(4, Rtf("Yours faithfully"));
  User.SetLetterText(5, Rtf("Harbour Lettings Ltd, PO Box 77, Port Nelson"));
  // Gives category 6, the rent, a tax rate of 15 %. The amounts include the tax, hence the 15 /
  // 115 in the expected SQL: 115.00 contains 15.00 of tax and 100.00 without it.
  Exec("UPDATE TypeCodeDescription SET FurtherFloat = 15 WHERE Type = 'CTGY2' AND Code = 6");
  // A picture for the photo of property 1: the sample holds none.
  {
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    QPainter painter(&picture);
    painter.fillRect(QRect(100, 120, 200, 180), QColor(240, 230, 200));
    // The painter has to finish before the picture is saved, since it is still attached to the
    // image until then.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save needs a device that is already open for writing.
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("UPDATE Photos SET Photo = :Photo WHERE PhotoId = 6");
    // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
    // string would end.
    const std::string photo(bytes.constData(), static_cast<size_t>(bytes.size()));
    query.ParamByName("Photo")->SetAsBlob(photo);
    query.ExecSQL();
    // And one of the inspection's bathroom.
    query.SetSQL(
        "INSERT INTO InspectionPhotograph (InspectionId, InspectionCategoryId, Photo, Caption, IsDeleted, "
        "ShowInReport) VALUES (2, 1, :Photo, 'Cracked tile by the shower', FALSE, TRUE)");
    // The statement was replaced, so its parameter is given the picture again. The caption
    // inserted here must show in "Inspection with Photos" and stay out of the plain "Inspection".
    query.ParamByName("Photo")->SetAsBlob(photo);
    query.ExecSQL();
  }

  // Records the mail client's command lines instead of starting it; the loop below takes the path
  // of each PDF from them.
  tvtest::TRecordingRunner mail;
  Module->Mail().SetMailRunner(&mail);
  const std::string output = std::string(TV_TEST_OUTPUT_DIR) + "/system_reports";
  // Pages left from an earlier run would otherwise mix with the new ones when a report has become
  // shorter.
  fs::remove_all(output);
  fs::create_directories(output);
  // 10 mm is about 28.35 points, the unit of the word boxes.
  const double margin = tvreport::MmToPoints(10);
  for (const TRenderCase& c : RenderCases()) {
    // Named after the report and not the title, because two reports share the title "Income &
    // Expenses". "Tenant Payments" is rendered twice, so its second PDF replaces the first.
    const std::string file = (c.SalesTax ? "ST_" : "") + c.Name;
    SCOPED_TRACE(file);
    // Set for each case, since the setting stays in the marker and would carry over from the case
    // before.
    Module->Lifecycle().SetSalesTaxUsed(c.SalesTax);
    // The answers are queued before the run and used up in the order in which the prompts appear.
    for (const TShellAnswer& answer : c.Answers) Shell.Answer(answer);
    // Sending by e-mail makes the run write a PDF and pass its path to the runner, which gives the
    // test a file to read.
    Reports->RunReport(c.Name, c.Title, c.Filter, tvdata::ReportEmail, tvdata::ReportNoTenantCopy);
    const std::string pdf = output + "/" + file + ".pdf";
    // The attachment handed to the mail client, under the safe name made from the title.
    const std::vector<std::string>& mailed = mail.Runs.back();
    // The path is the argument after "--attach". Both iterators are checked before the path is
    // used.
    const auto attach = std::find(mailed.begin(), mailed.end(), "--attach");
    ASSERT_NE(attach, mailed.end());
    ASSERT_NE(attach + 1, mailed.end());
    fs::copy_file(*(attach + 1), pdf, fs::copy_options::overwrite_existing);

    // The layout option keeps the words in the order they have on the page, which the search for
    // rows in sequence relies on.
    const std::string text = RunTool("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    EXPECT_NE(text.find(c.Title), std::string::npos) << "the title";
    for (const TExpectedRows& rows : c.Expected) {
      // Each query starts again at the top of the text, so the rows of one query may stand between
      // those of another.
      size_t at = 0;
      std::vector<std::string> values = Column(rows.Sql, rows.Money);
      // For a net figure the two sums are subtracted as numbers and formatted once, so the list
      // holds one value.
      if (!rows.Minus.empty())
        values = {tvdata::TDataModuleData::MoneyText(Number(rows.Sql) - Number(rows.Minus))};
      // A query without rows would pass the loop below without checking anything.
      EXPECT_FALSE(values.empty()) << rows.Sql;
      for (const std::string& value : values) {
        const size_t found = text.find(value, at);
        EXPECT_NE(found, std::string::npos) << value << " in order, from " << rows.Sql << "\n" << text;
        // The search goes on behind the value just found, so two equal amounts in a query need two
        // places in the text. A value that is missing leaves the position alone, and the following
        // ones are still looked for.
        if (found != std::string::npos) at = found + value.size();
      }
    }
    for (const std::string& absent : c.Absent)
      EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
    for (const std::string& fixed : c.Texts)
      EXPECT_NE(text.find(fixed), std::string::npos) << fixed << "\n" << text;

    std::vector<TPageSize> pages;
    const std::vector<TWord> words =
        Words(RunTool("pdftotext", {"-bbox", QString::fromStdString(pdf), "-"}), pages);
    // The first page must exist before the words' page numbers are used as indexes.
    ASSERT_FALSE(pages.empty());
    // Counts the words between the header and the footer of each page. A page that holds nothing
    // but these two stays at 0 and is reported as empty below.
    std::vector<int> bodyWords(pages.size());
    for (const TWord& w : words) {
      const TPageSize& size = pages[static_cast<size_t>(w.Page - 1)];
      // The box may cross the margin by half a point at the sides and by one point at the top and
      // bottom. On a page 595 points wide, a word may thus lie between about 27.85 and 567.15.
      EXPECT_TRUE(w.XMin >= margin - 0.5 && w.XMax <= size.Width - margin + 0.5 && w.YMin >= margin - 1 &&
                  w.YMax <= size.Height - margin + 1)
          << "\"" << w.Text << "\" on page " << w.Page << " at " << w.XMin << "," << w.YMin << " - " << w.XMax
          << "," << w.YMax;
      // Below the page header and above the footer.
      if (w.YMin > margin + tvreport::MmToPoints(17) &&
          w.YMax < size.Height - margin - tvreport::MmToPoints(8))
        ++bodyWords[static_cast<size_t>(w.Page - 1)];
    }
    for (size_t p = 0; p < pages.size(); ++p) EXPECT_GT(bodyWords[p], 0) << "page " << p + 1 << " is empty";

    // 60 dots per inch keeps the images small; the tool adds the page number to the given name.
    RunTool("pdftoppm",
            {"-png", "-r", "60", QString::fromStdString(pdf), QString::fromStdString(output + "/" + file)});
  }
  Module->Mail().SetMailRunner(nullptr);
}

}  // namespace

namespace {

// Nothing to print is said, never shown as a blank page; a report with rows still previews.
TEST_F(SystemReportsTest, AReportWithNoRowToPrintSaysSoAndShowsNoPage) {
  // Takes the lowest id among the payments, so the test does not depend on a particular record of
  // the sample.
  const int payment = static_cast<int>(Number("SELECT MIN(IncomeId) FROM Income WHERE Payment = TRUE"));
  const struct {
    std::string Name, Title, Filter;
  } empty[] = {
      // "Invoice" on a payment: an invoice lists charges only.
      {"Invoice", "Invoice", "IncomeId = " + std::to_string(payment)},
      // "Monthly Invoice" for the rows that belong to no tenant: none falls due this month.
      {"Invoices This Month", "Monthly Invoice", "TenantId=0"},
  };
  for (const auto& c : empty) {
    SCOPED_TRACE(c.Name);
    // The answer to the message has to be waiting before the run starts, because the message is
    // shown inside it.
    Shell.AnswerMessage();
    Reports->RunReport(c.Name, c.Title, c.Filter, tvdata::ReportPreview);
    ASSERT_FALSE(Shell.CallsOf("ShowMessage").empty());
    // The recorded calls add up over the loop, so the last one belongs to this case. The message
    // uses the title of the run, "Monthly Invoice", and not the report's name.
    EXPECT_EQ(Shell.CallsOf("ShowMessage").back().Args.at(1),
              "There is nothing to print for " + c.Title + ".");
    // Checked in each round, so a run that has nothing to print must leave neither a report nor an
    // open window behind.
    EXPECT_EQ(Platform.Preview().Report(), nullptr);
    EXPECT_FALSE(Platform.Preview().isVisible());
  }
  // Record 96 is a charge, so the same template that had nothing to print for a payment now gives
  // pages.
  Reports->RunReport("Invoice", "Invoice", "IncomeId = 96", tvdata::ReportPreview);
  EXPECT_GT(Platform.Preview().PageCount(), 0);
  EXPECT_EQ(Platform.Preview().DocumentName().toStdString(), "Invoice");
  Platform.Preview().hide();
}

// Every date of a report takes the program's one short date form, whatever it is set to.
TEST_F(SystemReportsTest, DatesTakeTheProgramsShortDateForm) {
  // The format settings are global, so the old form is kept and put back after the run, before the
  // checks: the PDF is complete by then.
  const std::string saved = tvds::FormatSettings().ShortDateFormat;
  // A form with dots differs from the slash and ISO forms searched for at the end, so a date that
  // ignores the setting can be told apart.
  tvds::FormatSettings().ShortDateFormat = "dd.mm.yyyy";
  tvtest::TRecordingRunner mail;
  Module->Mail().SetMailRunner(&mail);
  // The report asks for a period. This one is wide enough for the payments queried below, which
  // are selected without a date condition.
  Shell.Answer(Period(2008, 1, 1, 2016, 1, 1));
  Reports->RunReport("Tenant Payments", "Payments", "TenantId=6", tvdata::ReportEmail,
                     tvdata::ReportNoTenantCopy);
  Module->Mail().SetMailRunner(nullptr);
  tvds::FormatSettings().ShortDateFormat = saved;
  const std::string text =
      RunTool("pdftotext", {"-layout", QString::fromStdString(tvdata::TempFolder() + "Payments.pdf"), "-"});
  // The fixture's clock stands at 17 February 2015, so the printing date is known in advance.
  EXPECT_NE(text.find("Printed 17.02.2015"), std::string::npos) << text;
  dezivadb::TDEZIVAQuery query;
  query.SetDatabaseName(Dir.Path());
  query.SetSQL(
      "SELECT IncomeDate FROM Income WHERE TenantId = 6 AND IsDeleted = FALSE AND Payment = TRUE ORDER BY "
      "IncomeDate");
  query.Open();
  // Without a payment the loop would not run, and the dates of the rows would go unchecked.
  ASSERT_FALSE(query.IsEmpty());
  for (query.First(); !query.Eof(); query.Next()) {
    // The form is written out here because the global setting has already been restored.
    const std::string date = tvds::FormatDateTime("dd.mm.yyyy", query.Fields()[0]->AsDateTime());
    EXPECT_NE(text.find(date), std::string::npos) << date;
  }
  // Matches dates such as 17/02/2015 or 2015-02-17, so one field with a form of its own is enough
  // to fail the test.
  EXPECT_EQ(std::regex_search(text, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}|[0-9]{4}-[0-9]{2}-[0-9]{2}")),
            false)
      << text;
}

// The letter's header shows the layout set in the options; its placeholder only while none is.
TEST_F(SystemReportsTest, TheLettersHeaderTakesTheLayoutSetAndItsPlaceholderOnlyWithout) {
  tvtest::TRecordingRunner mail;
  Module->Mail().SetMailRunner(&mail);
  // Runs the letter to one tenant and returns the text of its PDF. The title is the same both
  // times, so the second run writes to the same file, and the text must be read before the next
  // call.
  auto letter = [&] {
    Reports->RunReport("Letter", "Letter", "TenantId=7", tvdata::ReportEmail, tvdata::ReportNoTenantCopy);
    return RunTool("pdftotext",
                   {"-layout", QString::fromStdString(tvdata::TempFolder() + "Letter.pdf"), "-"});
  };
  // No letter text has been set at this point, so the header has to show its placeholder.
  std::string text = letter();
  EXPECT_NE(text.find("Set in Options -> Letter Layout"), std::string::npos) << text;
  EXPECT_NE(text.find("Mr Luke Brennan"), std::string::npos) << text;
  // Setting this single text is enough to make the placeholder disappear; the others remain unset.
  User.SetLetterText(2, Rtf("\\qc Harbour Lettings Ltd"));
  text = letter();
  EXPECT_NE(text.find("Harbour Lettings Ltd"), std::string::npos) << text;
  // The search uses just the beginning of the placeholder, so it is also found when the rest is
  // wrapped onto another line.
  EXPECT_EQ(text.find("Set in Options"), std::string::npos) << text;
  Module->Mail().SetMailRunner(nullptr);
}

}  // namespace
