// The report prompts' forms on the sample: the financial year and the period, the categories and
// the units with their check column, and what OK hands to the rules.

#include "ui/dialogs/report_prompt_dialogs.h"

#include <QDateEdit>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/report_prompts.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/shared_images.h"

namespace {

using tvwidgets::TGridTableView;

// Drives the report prompts through their real dialogs and checks what each call gives back. A
// test queues a handler for a dialog by name, then calls the prompt; the handler works the form
// and presses OK or Cancel, and the assertions after the call read the answer. The grid helpers
// serve both the category and the unit dialogs, and the last test lets a report run open the
// prompts itself.
class ReportPromptsTest : public tvtest::TScreenTest {
 protected:
  // The cast is unchecked, so this may be given a dialog derived from TdlgSelectRows and no other.
  static TGridTableView& Grid(QWidget& d) { return *static_cast<tvui::TdlgSelectRows&>(d).tvSelect; }
  // Toggles a row's tick with a real mouse click. The check column is found by the view's object
  // name followed by "Selected", and the click goes to the viewport because visualRect answers in
  // viewport coordinates.
  static void ClickSelected(TGridTableView& view, int row) {
    const int section = view.ColumnPosition(*view.ColumnByName(view.objectName() + "Selected"));
    QTest::mouseClick(view.Table().viewport(), Qt::LeftButton, {},
                      view.Table().visualRect(view.Model().index(row, section)).center());
  }
  // Gives the text as displayed, not the stored value. The column must exist, since the pointer is
  // dereferenced unchecked.
  static QString Cell(TGridTableView& view, int row, const QString& column) {
    return view.DisplayText(row, *view.ColumnByName(column));
  }

  tvui::TDataModuleShared Shared;
};

TEST_F(ReportPromptsTest, TheEndFollowsTheStartOfAYearOrAPeriod) {
  tvds::TDateTime start = tvds::EncodeDate(2024, 7, 1);
  tvtest::Dialogs().Expect("dlgSelectYear", [](QWidget& d) {
    EXPECT_EQ(d.windowTitle(), "Select Financial Year");
    auto& end = tvtest::Find<QDateEdit>(d, "EndDateTimePicker");
    // The end is one year on, less a day: 1 July 2024 gives 30 June 2025.
    EXPECT_EQ(end.date(), QDate(2025, 6, 30));
    EXPECT_FALSE(end.isEnabled());
    tvtest::Find<QDateEdit>(d, "StartDateTimePicker").setDate(QDate(2024, 4, 1));
    // The end has already moved when setDate returns, with no event processing in between.
    EXPECT_EQ(end.date(), QDate(2025, 3, 31));
    tvtest::SaveScreenshot(d, "select_year");
    tvtest::Click(d, "BtnOK");
  });
  ASSERT_TRUE(tvdata::SelectFinancialYear(Shell, start));
  // The start is passed in and out: it proposes the date and receives the one chosen.
  EXPECT_EQ(start, tvds::EncodeDate(2024, 4, 1));

  tvds::TDateTime from = tvds::EncodeDate(2024, 7, 1);
  tvds::TDateTime to = tvds::EncodeDate(2024, 9, 30);
  // The period prompt uses the same dialog name; its title and the enabled end date tell it from
  // the year prompt.
  tvtest::Dialogs().Expect("dlgSelectYear", [](QWidget& d) {
    EXPECT_EQ(d.windowTitle(), "Select period");
    auto& start = tvtest::Find<QDateEdit>(d, "StartDateTimePicker");
    auto& end = tvtest::Find<QDateEdit>(d, "EndDateTimePicker");
    EXPECT_TRUE(end.isEnabled());
    start.setDate(QDate(2024, 10, 5));  // past the end: the end moves with it
    EXPECT_EQ(end.date(), QDate(2024, 10, 5));
    start.setDate(QDate(2024, 8, 1));  // before it: the end stays
    EXPECT_EQ(end.date(), QDate(2024, 10, 5));
    end.setDate(QDate(2024, 12, 31));
    tvtest::Click(d, "BtnOK");
  });
  ASSERT_TRUE(tvdata::SelectPeriod(Shell, from, to));
  EXPECT_EQ(from, tvds::EncodeDate(2024, 8, 1));
  EXPECT_EQ(to, tvds::EncodeDate(2024, 12, 31));

  tvtest::Dialogs().Expect("dlgSelectYear", [](QWidget& d) { tvtest::Click(d, "BtnCancel"); });
  EXPECT_FALSE(tvdata::SelectFinancialYear(Shell, start));
}

TEST_F(ReportPromptsTest, CategoriesListTheExpenseRowsFirstAndOkHandsTheTicksToTheRule) {
  OpenModule();
  // The expected answer is built in description order and joined with commas without spaces. It is
  // compared as one string, so a different order of the same codes would fail.
  const std::string expenseCodes = [&] {
    std::string codes;
    dezivadb::TDEZIVAQuery query;
    OpenLive(query,
             "select Code, Description from TypeCodeDescription where Type = 'CTGY3' order by Description");
    for (query.First(); !query.Eof(); query.Next())
      codes += (codes.empty() ? "" : ",") + query.FieldByName("Code").AsString();
    return codes;
  }();
  // Act works the open dialog before OK is pressed. An empty Result means the string is not
  // compared, which applies to the first two cases.
  struct TCase {
    const char* Name;
    std::function<void(QWidget&)> Act;
    std::string Result;
    bool NothingSelected;
  };
  const TCase cases[] = {
      {"nothing unticked", [](QWidget&) {}, "", false},
      {"everything unticked", [](QWidget& d) { tvtest::Click(d, "SpeedButtonClear"); }, "", true},
      {"only the expenses",
       [](QWidget& d) {
         TGridTableView& grid = Grid(d);
         tvtest::Click(d, "SpeedButtonClear");
         tvtest::Click(d, "SpeedButtonSelectAll");
         // Every row is ticked at this point, so one click on an Income row unticks it and the
         // Expense rows are left.
         for (int row = 0; row < grid.RowCount(); ++row)
           if (Cell(grid, row, "tvCategoryType") == "Income") ClickSelected(grid, row);
       },
       expenseCodes, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tvtest::Dialogs().Expect("dlgSelectCategory", [&](QWidget& d) {
      EXPECT_EQ(d.windowTitle(), "Select Categories");
      TGridTableView& grid = Grid(d);
      ASSERT_GT(grid.RowCount(), 2);
      EXPECT_EQ(Cell(grid, 0, "tvCategoryType"), "Expense");
      EXPECT_EQ(Cell(grid, grid.RowCount() - 1, "tvCategoryType"), "Income");
      EXPECT_FALSE(grid.ColumnByName("tvCategoryCode")->Visible());
      EXPECT_EQ(grid.ColumnByName("tvCategoryDescription")->Caption(), "Category");
      // One case takes the picture, so the other two do not write under the same name.
      if (std::string(c.Name) == "nothing unticked") tvtest::SaveScreenshot(d, "select_categories");
      c.Act(d);
      tvtest::Click(d, "BtnOK");
    });
    const tvdata::TRowSelection answer = tvdata::SelectCategories(*Module, 2, 3, true);
    // Pressing OK with no ticks still answers Ok; NothingSelected is what tells that case apart.
    // Cancel, checked after the loop, answers Ok as false.
    EXPECT_TRUE(answer.Ok);
    EXPECT_EQ(answer.NothingSelected, c.NothingSelected);
    // Every row selected reads as the codes of them all; compare the expense case exactly.
    if (!c.Result.empty()) {
      EXPECT_EQ(answer.Result, c.Result);
    }
  }
  tvtest::Dialogs().Expect("dlgSelectCategory", [](QWidget& d) { tvtest::Click(d, "BtnCancel"); });
  EXPECT_FALSE(tvdata::SelectCategories(*Module, 2, 3, true).Ok);
}

TEST_F(ReportPromptsTest, UnitsWithOneUntickedAnswerTheOthersTenants) {
  OpenModule();
  int32_t untickedProperty = 0;
  std::string untickedUnit;
  tvtest::Dialogs().Expect("dlgSelectUnits", [&](QWidget& d) {
    EXPECT_EQ(d.windowTitle(), "Select Units");
    TGridTableView& grid = Grid(d);
    ASSERT_GT(grid.RowCount(), 1);
    EXPECT_EQ(grid.ColumnByName("tvUnitsPropertyName")->Caption(), "Property");
    // The row is remembered by property and unit together, because the tenant queries below need
    // both to pick out its tenants.
    untickedProperty = grid.Value(0, "PropertyId").toInt();
    untickedUnit = grid.Value(0, "Unit").toString().toStdString();
    ClickSelected(grid, 0);
    // Confirms that the click reached the model; otherwise the later checks would run against a
    // full selection.
    EXPECT_FALSE(grid.Value(0, "Selected").toBool());
    tvtest::SaveScreenshot(d, "select_units");
    tvtest::Click(d, "BtnOK");
  });
  const tvdata::TRowSelection answer = tvdata::SelectUnits(*Module);
  ASSERT_TRUE(answer.Ok);
  EXPECT_FALSE(answer.Result.empty());
  // The tenants of the other units, none of the unticked one.
  const std::string tenants =
      "select count(*) from tenant where IsDeleted = false and TenantId <> 0 and TenantId in (" +
      answer.Result + ") and ";
  // Without this check, an answer that matched no tenant at all would pass the next one.
  EXPECT_GT(Module->QueryInteger(tenants + "PropertyId <> " + std::to_string(untickedProperty)), 0);
  // A null Unit is compared as empty text, so a row without a unit name still finds its tenants.
  EXPECT_EQ(Module->QueryInteger(tenants + "PropertyId = " + std::to_string(untickedProperty) +
                                 " and coalesce(Unit, '') = '" + untickedUnit + "'"),
            0);
}

// A report whose first query asks for the year and the units runs through the prompts.
TEST_F(ReportPromptsTest, TenantPaymentsAsksForTheYearAndPreviews) {
  OpenModule();
  const tvdata::TReportFolders folders{Dir.File("system"), Dir.File("custom")};
  std::filesystem::create_directories(folders.System);
  std::filesystem::create_directories(folders.Custom);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the report is run.
  std::ofstream(folders.Custom + "/Tenant Payments.fr3")
      << "<report name=\"Test\">\n  <query name=\"qryMain\"><sql>select I.IncomeId, T.UnitId AS "
         "UnitFilter, I.IncomeDate AS PiDate, I.AmountPaid from Income I inner join Tenant T on T.TenantId = "
         "I.TenantId where I.Payment = TRUE</sql></query>\n"
         "  <band type=\"masterData\" height=\"6\" dataObject=\"qryMain\">\n"
         "    <text left=\"0\" top=\"0\" width=\"30\" height=\"5\" format=\"date\" "
         "formatText=\"dd/mm/yyyy\">[qryMain.PiDate]</text>\n"
         "    <text left=\"40\" top=\"0\" width=\"30\" height=\"5\" format=\"money\" "
         "align=\"right\">[qryMain.AmountPaid]</text>\n  </band>\n</report>\n";
  tvreport::TQtReportPlatform platform;
  tvdata::SetReportPlatform(&platform);
  {
    // The inner block destroys the reports object while the platform is still alive and
    // registered.
    tvdata::TDataModuleReports reports(*Module, platform, folders, *Ini);
    // A year in which the sample's tenants paid: a report with no rows shows no preview.
    tvtest::Dialogs().Expect("dlgSelectYear", [](QWidget& d) {
      // The end follows the start, so this picks 1 January to 31 December 2012.
      tvtest::Find<QDateEdit>(d, "StartDateTimePicker").setDate(QDate(2012, 1, 1));
      tvtest::Click(d, "BtnOK");
    });
    tvtest::Dialogs().Expect("dlgSelectUnits", [](QWidget& d) { tvtest::Click(d, "BtnOK"); });
    reports.RunReport("Tenant Payments", "Tenant Payments", "", tvdata::ReportPreview);
    // Fails here if either prompt did not come up, before the preview is looked at.
    tvtest::Dialogs().VerifyAndClear();
    EXPECT_TRUE(platform.Preview().isVisible());
    EXPECT_GT(platform.Preview().PageCount(), 0);
    platform.Preview().hide();
  }
  tvdata::SetReportPlatform(nullptr);
}

}  // namespace
