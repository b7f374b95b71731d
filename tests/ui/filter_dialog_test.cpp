// The filter dialog over a query's fields: conditions of each kind written as values, joined
// onto the run's filter, kept for the same query, cleared, refused and cancelled.

#include "ui/dialogs/filter_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/report_prompts.h"
#include "data/shell_services.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/date_edit.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/dialogs/report_selection_screen.h"
#include "ui/report_platform_qt.h"

namespace {

// Drives the query filter dialog and checks both the filter text it writes and the rows that text
// leaves. One fixture opens it directly over a small live table; the other reaches it from the
// Filter button of a report preview, itself opened from the modal selection dialog. The script for
// a dialog is queued before the call that shows it, because that call returns only after the
// dialog has closed. Query and parameters live in the fixture, so successive runs in a test build
// on one another and their order matters.
class FilterDialogTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override {
    OpenModule();
    ExecSql("CREATE TABLE FilterFixture (Name VARCHAR(20), Moved DATE, Amount MONEY, Flag BOOLEAN)");
    ExecSql("INSERT INTO FilterFixture VALUES ('Adams', '2024-07-03', 10, true)");
    ExecSql("INSERT INTO FilterFixture VALUES ('abbot', '2024-08-01', 20, false)");
    ExecSql("INSERT INTO FilterFixture VALUES ('O''Brien', '2024-07-10', 30, true)");
    ExecSql("INSERT INTO FilterFixture VALUES ('Baker', '2024-07-20', 0, true)");
    OpenLive(Query, "select * from FilterFixture");
    // The query starts out filtered: Baker's amount of 0 fails this text, so three of the four
    // rows remain before the dialog adds anything.
    Query.SetFilterText(Base);
    Query.SetFiltered(true);
  }
  // Shows the dialog as the reports module does; `act` drives it.
  bool Run(bool newQuery, const std::function<void(QWidget&)>& act) {
    // The dialog gets the filter the query has now. FieldsChanged true makes it treat that whole
    // text as the base and start without conditions; false brings back the previous conditions for
    // editing.
    Params.Filter = Query.Filter();
    Params.FieldsChanged = newQuery;
    Params.EncodeDateTime = &tvdata::TDataModuleReports::FilterDialogEncodeDateTime;
    tvtest::Dialogs().Expect("wwFilterDialog1", act);
    const bool ok = Shell.ShowQueryFilterDialog(Query, Params);
    tvtest::Dialogs().VerifyAndClear();
    return ok;
  }
  static void Choose(QWidget& d, const QString& label) {
    auto& list = tvtest::Find<QListWidget>(d, "FieldList");
    // The label must match the list's text exactly, since value(0) yields a null item when nothing
    // is found.
    list.setCurrentItem(list.findItems(label, Qt::MatchExactly).value(0));
  }
  int Rows() {
    int rows = 0;
    // Counts by walking the cursor, so only rows that pass the filter are counted and the query is
    // left at its end.
    for (Query.First(); !Query.Eof(); Query.Next()) ++rows;
    return rows;
  }

  const std::string Base = "Amount > 0";
  dezivadb::TDEZIVAQuery Query;
  tvdata::TFilterDialogParams Params;
};

TEST_F(FilterDialogTest, ConditionsAreWrittenAsValuesOntoTheRunsFilter) {
  ASSERT_TRUE(Run(true, [](QWidget& d) {
    Choose(d, "Name");
    QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditValue"), "a");
    // Index 1 matches the start of the value: the typed a is written as LIKE 'a%'. The untouched
    // box gives equality, as the next run shows.
    tvtest::Find<QComboBox>(d, "ComboMatch").setCurrentIndex(1);
    Choose(d, "Moved");
    tvtest::Find<tvwidgets::TDBDateEdit>(d, "DateFrom").SetValue(tvds::EncodeDate(2024, 7, 1));
    tvtest::Find<tvwidgets::TDBDateEdit>(d, "DateTo").SetValue(tvds::EncodeDate(2024, 7, 31));
    tvtest::SaveScreenshot(d, "filter_dialog");
    tvtest::Click(d, "BtnOK");
  }));
  EXPECT_EQ(Params.Filter,
            "(Amount > 0) AND (UPPER([Name]) LIKE UPPER('a%') ESCAPE '\\' and [Moved] >= "
            "'2024-7-1' and [Moved] <= '2024-7-31')");
  EXPECT_EQ(Rows(), 1) << "Adams: abbot is in August, Baker's amount is 0";

  // The same query again shows its conditions; Clear and a quoted value replace them.
  ASSERT_TRUE(Run(false, [](QWidget& d) {
    Choose(d, "Name");
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "EditValue").text(), "a");
    tvtest::Click(d, "BtnClear");
    Choose(d, "Name");
    QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditValue"), "o'brien");
    tvtest::Click(d, "BtnOK");
  }));
  // Run passed in the combined text of the first run, yet the base is still Amount > 0 alone: with
  // FieldsChanged false the new conditions replace the old ones and are not stacked on them. The
  // quote is doubled for SQL, and UPPER on both sides lets o'brien find O'Brien.
  EXPECT_EQ(Params.Filter, "(Amount > 0) AND (UPPER([Name]) = UPPER('o''brien'))");
  EXPECT_EQ(Rows(), 1);

  // A number that is none is refused with the dialog open; Cancel leaves the filter as it was.
  const std::string before = Query.Filter();
  EXPECT_FALSE(Run(false, [](QWidget& d) {
    Choose(d, "Amount");
    QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditFrom"), "12x");
    // Queued ahead of the click, because the error is raised while OK is being handled.
    tvtest::Dialogs().ExpectError("'12x' is not a valid number");
    tvtest::Click(d, "BtnOK");
    EXPECT_TRUE(d.isVisible());
    tvtest::Click(d, "BtnCancel");
  }));
  EXPECT_EQ(Query.Filter(), before);

  // A query not shown before starts from its own filter, without conditions.
  ASSERT_TRUE(Run(true, [](QWidget& d) {
    Choose(d, "Name");
    EXPECT_TRUE(tvtest::Find<QLineEdit>(d, "EditValue").text().isEmpty());
    Choose(d, "Flag");
    tvtest::Find<QComboBox>(d, "ComboBoolean").setCurrentIndex(2);
    tvtest::Click(d, "BtnOK");
  }));
  // With FieldsChanged true the combined filter becomes the base as a whole, so it is wrapped in
  // parentheses once more.
  EXPECT_EQ(Params.Filter, "(" + before + ") AND ([Flag] = FALSE)");
}

TEST(FilterConditions, LikesOwnCharactersInAValueStayTheValues) {
  // The last argument picks the match: 0 is equality, 2 is anywhere in the text. Here 50%_off
  // becomes 50\%\_off between two wildcards, so its own percent sign and underscore match only
  // themselves.
  EXPECT_EQ(tvui::TextCondition("Name", "50%_off", 2),
            "UPPER([Name]) LIKE UPPER('%50\\%\\_off%') ESCAPE '\\'");
  EXPECT_EQ(tvui::TextCondition("Name", "it's", 0), "UPPER([Name]) = UPPER('it''s')");
}

// A report previewed from the selection screen, a modal dialog: its preview takes input, and its
// Filter button filters the first query on top of the run's filter.
class PreviewFilterTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override {
    OpenModule();
    Folders = {Dir.File("system"), Dir.File("custom")};
    std::filesystem::create_directories(Folders.System);
    std::filesystem::create_directories(Folders.Custom);
    // The stream is a temporary that closes at the end of the statement, so the report is
    // completely on disk before the reports module is made. Both folders have to exist by then.
    std::ofstream(Folders.Custom + "/Tenant Names.fr3")
        << "<report name=\"Test\">\n  <query name=\"qryMain\"><sql>select TenantId, TenantName from Tenant "
           "where TenantId > 0</sql></query>\n  <band type=\"masterData\" height=\"6\" "
           "dataObject=\"qryMain\"/>\n</report>\n";
    tvdata::SetReportPlatform(&Platform);
    Reports = std::make_unique<tvdata::TDataModuleReports>(*Module, Platform, Folders, *Ini);
  }
  void TearDown() override {
    Platform.Preview().hide();
    Reports.reset();
    // The registered pointer is to a member of this fixture, so it is withdrawn before the fixture
    // goes and the next test cannot meet a dangling one.
    tvdata::SetReportPlatform(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  tvdata::TReportFolders Folders;
  tvreport::TQtReportPlatform Platform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
};

TEST_F(PreviewFilterTest, APreviewFromAModalDialogTakesInputAndFilters) {
  dezivadb::TDEZIVAQuery names;
  OpenLive(names, "select TenantName from Tenant where TenantId > 0 order by TenantName");
  // Taking the letter from an existing tenant means the filter must leave at least one row.
  const std::string letter = names.FieldByName("TenantName").AsString().substr(0, 1);
  names.Close();
  tvdata::TReportSelection selection(*Reports, *Module);
  selection.Fill();
  tvtest::Dialogs().Expect("FormReportSelection", [&](QWidget& d) {
    auto& form = static_cast<tvui::TFormReportSelection&>(d);
    form.ListBox1->setCurrentRow(0);
    // The trigger returns with the preview still open, which lets the rest of this script drive it
    // while the selection dialog is also up.
    form.ActionPreview->trigger();
    tvreport::TReportPreview& preview = Platform.Preview();
    ASSERT_TRUE(preview.isVisible());
    EXPECT_EQ(preview.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), &preview) << "the preview, not the dialog, takes input";
    EXPECT_GE(preview.width(), preview.PageImage().width()) << "a page's whole width";
    EXPECT_LE((preview.frameGeometry().center() - d.frameGeometry().center()).manhattanLength(), 4);

    dezivadb::TDEZIVAQuery* query =
        Reports->CurrentReport() ? Reports->CurrentReport()->FirstQuery() : nullptr;
    ASSERT_NE(query, nullptr);
    tvtest::Dialogs().Expect("wwFilterDialog1", [&](QWidget& filter) {
      auto& list = tvtest::Find<QListWidget>(filter, "FieldList");
      // The list shows the field name split into words, while the filter text uses the real name,
      // [TenantName].
      list.setCurrentItem(list.findItems("Tenant Name", Qt::MatchExactly).value(0));
      QTest::keyClicks(&tvtest::Find<QLineEdit>(filter, "EditValue"), QString::fromStdString(letter));
      tvtest::Find<QComboBox>(filter, "ComboMatch").setCurrentIndex(1);
      tvtest::SaveScreenshot(filter, "filter_dialog_over_preview");
      tvtest::Click(filter, "BtnOK");
    });
    QTest::mouseClick(preview.FilterButton(), Qt::LeftButton);
    tvtest::Dialogs().VerifyAndClear();
    EXPECT_NE(query->Filter().find("UPPER([TenantName]) LIKE UPPER('" + letter + "%')"), std::string::npos)
        << query->Filter();
    int rows = 0;
    for (query->First(); !query->Eof(); query->Next()) {
      ++rows;
      EXPECT_EQ(query->FieldByName("TenantName").AsString().substr(0, 1), letter);
    }
    // Without this check an empty result would pass the loop above unnoticed.
    EXPECT_GT(rows, 0);
    preview.hide();
    // Ends the selection dialog, so that ShowReportSelection can return.
    form.ActionExit->trigger();
  });
  Shell.ShowReportSelection(selection);

  // From no modal dialog the preview stays modeless.
  auto report = Platform.NewReport();
  report->LoadFromFile(Folders.Custom + "/Tenant Names.fr3");
  report->Preview({});
  // The same preview window was application modal a moment ago, so the modality has to be set anew
  // for each preview.
  EXPECT_EQ(Platform.Preview().windowModality(), Qt::NonModal);
}

}  // namespace
