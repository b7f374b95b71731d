// The list screen base through a small screen of its own over the tenant list of the sample
// database: the filter texts, applying a filter, the stored layouts and options, the creation,
// set-up and activation steps, the delayed calls.

#include "ui/screens/form_base_grid.h"

#include <QApplication>
#include <QKeyEvent>

#include "data/data_module.h"
#include "data/settings_folders.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvui::TFormBaseGrid;

// Exercises the list screen base through a derived screen whose hooks append to a log, so tests
// can read which of them ran and in what order. The current row of a five-row lookup supplies a
// filter text; the screen joins it with the condition on deleted rows and, given a date field, a
// date range, and sets the result on the master dataset. Layouts, options and the chosen filter
// pass through the shared settings file, so a later screen reads what an earlier one stored. Dates
// come from a settable clock and delays elapse through Scheduler.Advance, without real waiting.
struct TScreenOptions {
  // Empty leaves the date range out of the filter text.
  std::string DateField;
  bool ShowChild = false;
  // When false the screen is made with a null lookup, which SetupScreen reports.
  bool WithLookup = true;
};

class TTestGridScreen : public TFormBaseGrid {
 public:
  TTestGridScreen(tvdata::TDataModuleData& data, tvds::TDataSet* lookup, TScreenOptions options)
      : TFormBaseGrid({data}, "TFormTestGrid", "FormTestGrid", "Test"), FOptions(std::move(options)) {
    tvMaster->AddColumn("tvMasterTenantName", "TenantName");
    tvMaster->AddColumn("tvMasterActive", "Active");
    tvMaster->SetDataSource(data.DataSource("DataSourceTenantList"));
    if (lookup) DBLookupFilter->SetLookup(lookup, "DisplayName", "DisplayName");
    GridChild->setVisible(FOptions.ShowChild);
    // Comes last because it restores stored layouts, which need the columns and the child grid's
    // visibility to be in place. Called from this constructor, its virtual calls reach the
    // overrides below, with FOptions already set.
    FormCreate();
  }
  int RecordType() override { return 1; }
  std::string DateFilterField() override { return FOptions.DateField; }
  void FilterChanging() override { Log += "changing;"; }
  void FilterChanged() override { Log += "changed;"; }
  void EditMasterRecord() override { Log += "edit;"; }
  void DataSetAfterClose(tvds::TDataSet&) override { Log += "afterclose;"; }

  // Each hook adds its name and a semicolon; tests clear the log between steps to see only what
  // the next call did.
  std::string Log;

 private:
  TScreenOptions FOptions;
};

class FormBaseGridTest : public tvtest::TScreenTest {
 protected:
  FormBaseGridTest() {
    // The settings folder is the test program's: each test starts without this screen's pieces.
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // Layouts and Options are not named after this screen, but they hold the restore marker and
    // the toolbar options that tests here change, so they are erased too.
    for (const char* section : {"FormTestGrid", "Layouts", "Options", "Toolbar-FormTestGrid",
                                "TFormTestGrid_tvMaster", "TFormTestGrid_tvLogs"})
      ini.EraseSection(section);
    OpenModule();
    ExecSql("CREATE TABLE FilterCase (CaseName VARCHAR(50), CaseFilter VARCHAR(200), CaseId INTEGER)");
    // The empty text of (All) leaves just the condition on deleted rows. Broken is a text the
    // dataset cannot accept, for the test of a rejected filter.
    const char* rows[][2] = {{"(All)", ""},
                             {"Active", "(Active)"},
                             {"Tokens", ":TODAY, :startcurr, :StartPrev, :STARTNEXT, :today"},
                             {"Property", "PropertyId = 3"},
                             {"Broken", "Active = = ("}};
    int id = 0;
    for (const auto& row : rows)
      ExecSql(std::string("INSERT INTO FilterCase VALUES (") + tvdata::SqlQuoted(row[0]) + ", " +
              tvdata::SqlQuoted(row[1]) + ", " + std::to_string(++id) + ")");
    OpenLive(
        Lookup,
        "select CaseName as DisplayName, CaseFilter as Filter, CaseId as RecordId from FilterCase order by "
        "CaseName");
  }
  ~FormBaseGridTest() override {
    // The screen's filter box refers to Lookup, so the screen goes before the query is closed.
    Screen.reset();
    Lookup.Close();
  }

  TTestGridScreen& Make(TScreenOptions options = {}) {
    // The new screen is fully built before the assignment destroys the one held, so a reference
    // from an earlier Make is dead after this line.
    Screen = std::make_unique<TTestGridScreen>(*Module, options.WithLookup ? &Lookup : nullptr, options);
    return *Screen;
  }
  void Choose(const std::string& displayName) {
    // Moves only the lookup's cursor, leaving the box's text alone; BuildFilterText works from the
    // current row.
    ASSERT_TRUE(Lookup.Locate("DisplayName", tvds::TVariant(displayName), 0)) << displayName;
  }
  // Needs a screen from Make first, since it dereferences Screen.
  tvds::TDataSet& Master() { return *Screen->MasterDataSet(); }

  dezivadb::TDEZIVAQuery Lookup;
  std::unique_ptr<TTestGridScreen> Screen;
};

TEST_F(FormBaseGridTest, FilterTextsFollowTheLookupRowTheClockAndTheDateRange) {
  struct TCase {
    const char* Row;
    int Year, Month, Day;
    const char* DateField;
    const char* Expected;
  };
  // The tokens become today and the first day of the current, previous and next month, in whatever
  // letter case they are written. Both year ends are covered: on 2015-1-10 the previous month
  // starts at 2014-12-1, and on 2015-12-31 the next one starts at 2016-1-1.
  const TCase cases[] = {
      {"(All)", 2015, 2, 20, "", "(IsDeleted = false)"},
      {"Property", 2015, 2, 20, "", "PropertyId = 3 and (IsDeleted = false)"},
      {"Tokens", 2015, 2, 20, "",
       "'2015-2-20', '2015-2-1', '2015-1-1', '2015-3-1', '2015-2-20' and (IsDeleted = false)"},
      {"Tokens", 2015, 1, 10, "",
       "'2015-1-10', '2015-1-1', '2014-12-1', '2015-2-1', '2015-1-10' and (IsDeleted = false)"},
      {"Tokens", 2015, 12, 31, "",
       "'2015-12-31', '2015-12-1', '2015-11-1', '2016-1-1', '2015-12-31' and (IsDeleted = false)"},
      // No stored range: 1 January of last year to 1 January of next year.
      {"(All)", 2015, 2, 20, "ExpenseDate",
       "(IsDeleted = false) and (ExpenseDate >= '2014-1-1') and (ExpenseDate <= '2016-1-1')"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Row) + " " + c.DateField + " " + std::to_string(c.Month));
    // Set before the range is loaded, because the default range is counted from the clock's year.
    Clock.SetToday(c.Year, c.Month, c.Day);
    TTestGridScreen& screen = Make({c.DateField});
    screen.LoadDateRange();
    Choose(c.Row);
    EXPECT_EQ(screen.BuildFilterText(), c.Expected);
  }
  // A range set on the pickers: the Until bound includes its day; the time of day does not count.
  TTestGridScreen& screen = Make({"ExpenseDate"});
  // Dates count in days, so 0.75 adds 18 hours to 1 January; the text must still read 2015-1-1.
  screen.SetDateFrom(tvds::EncodeDate(2015, 1, 1) + 0.75);
  screen.SetDateUntil(tvds::EncodeDate(2015, 3, 31));
  Choose("Active");
  EXPECT_EQ(
      screen.BuildFilterText(),
      "(Active) and (IsDeleted = false) and (ExpenseDate >= '2015-1-1') and (ExpenseDate <= '2015-3-31')");
}

TEST_F(FormBaseGridTest, ApplyFilterDoesNothingWhenUnchangedAndPutsBackARejectedText) {
  TTestGridScreen& screen = Make();
  Master().Open();
  const int all = Master().RecordCount();
  Choose("Active");
  screen.ApplyFilter();
  EXPECT_EQ(screen.Log, "changing;changed;");
  EXPECT_EQ(Master().Filter(), "(Active) and (IsDeleted = false)");
  EXPECT_TRUE(Master().Filtered());
  const int active = Master().RecordCount();
  EXPECT_LE(active, all);

  screen.Log.clear();
  screen.ApplyFilter();
  EXPECT_EQ(screen.Log, "") << "same text and flag: nothing is called";

  Choose("Broken");
  // The hooks run even though the text is rejected: the change is announced, the dataset refuses
  // it, the former text and flag go back, and FilterChanged follows. The row count below confirms
  // that the old filter is really in force again.
  screen.ApplyFilter();
  EXPECT_EQ(screen.Log, "changing;changed;");
  EXPECT_EQ(Master().Filter(), "(Active) and (IsDeleted = false)");
  EXPECT_TRUE(Master().Filtered());
  EXPECT_EQ(Master().RecordCount(), active);

  // The same text with the flag switched off by someone else is applied again.
  Choose("Active");
  // The text already equals the one to be applied, so this shows that the flag is compared as well
  // as the text.
  Master().SetFiltered(false);
  screen.Log.clear();
  screen.ApplyFilter();
  EXPECT_EQ(screen.Log, "changing;changed;");
  EXPECT_TRUE(Master().Filtered());
}

TEST_F(FormBaseGridTest, LayoutsAndToolbarsAreStoredAndRestored) {
  tvini::TIniFile& ini = tvdata::AppIniFile();
  {
    TTestGridScreen& screen = Make();
    screen.tvMaster->ColumnByName("tvMasterTenantName")->SetWidth(222);
    screen.tvMaster->MoveColumn(*screen.tvMaster->ColumnByName("tvMasterActive"), 0);
    screen.AdvDockPanel->SetToolBarVisible(*screen.ToolBarSecondary, false);
    screen.SaveLayouts();
  }
  // Saving writes the marker as 0, the value under which a later screen restores its layouts.
  EXPECT_EQ(ini.ReadString("Layouts", "Reset_010", ""), "0");
  EXPECT_TRUE(ini.SectionExists("TFormTestGrid_tvMaster"));
  EXPECT_TRUE(ini.SectionExists("TFormTestGrid_tvLogs"));
  EXPECT_EQ(ini.ReadString("Toolbar-FormTestGrid", "ToolBarSecondary.Visible", ""), "0");

  TTestGridScreen& screen = Make();
  EXPECT_EQ(screen.tvMaster->ColumnByName("tvMasterTenantName")->Width(), 222);
  EXPECT_EQ(screen.tvMaster->ColumnsInOrder().front()->objectName(), "tvMasterActive");
  // The screen is never shown, so isVisible would be false for any of its widgets; isVisibleTo
  // asks whether the toolbar would appear along with its panel.
  EXPECT_FALSE(screen.ToolBarSecondary->isVisibleTo(screen.AdvDockPanel));
  // Destroying a screen writes nothing of the toolbars.
  screen.AdvDockPanel->SetToolBarVisible(*screen.ToolBarSecondary, true);
  Screen.reset();
  EXPECT_EQ(ini.ReadString("Toolbar-FormTestGrid", "ToolBarSecondary.Visible", ""), "0");
}

TEST_F(FormBaseGridTest, AScreenWithAChildGridRestoresOnlyOnceTheMarkerIsWritten) {
  tvini::TIniFile& ini = tvdata::AppIniFile();
  ini.WriteInteger("FormTestGrid", "Child_GridHeight", 111);
  ini.WriteInteger("Layouts", "Reset_010", 1);
  // The height is read while a screen is being created, so every stored value needs a new screen.
  // With the marker at 1 the stored 111 is ignored and the default of 150 stays.
  EXPECT_EQ(Make({"", true}).ChildGridHeight(), 150) << "nothing restored while the marker is true";

  ini.WriteInteger("Layouts", "Reset_010", 0);
  TTestGridScreen& screen = Make({"", true});
  EXPECT_EQ(screen.ChildGridHeight(), 111);
  screen.SetChildGridHeight(133);
  screen.SaveLayouts();
  EXPECT_EQ(ini.ReadInteger("FormTestGrid", "Child_GridHeight", 0), 133);
  EXPECT_EQ(Make({"", true}).ChildGridHeight(), 133);

  // A missing height is written with the current one.
  ini.DeleteKey("FormTestGrid", "Child_GridHeight");
  // Creating the screen is enough to write the missing key; SaveLayouts is not called.
  Make({"", true});
  EXPECT_EQ(ini.ReadInteger("FormTestGrid", "Child_GridHeight", 0), 150);
}

TEST_F(FormBaseGridTest, ToolbarOptionsSetCaptionsAndTheColumnLock) {
  // With the Options section erased these are the defaults: captions shown, filter toolbar hidden.
  EXPECT_TRUE(TFormBaseGrid::GetShowTextOnButtons());
  EXPECT_FALSE(TFormBaseGrid::GetShowFilterToolbar());
  TFormBaseGrid::SetShowTextOnButtons(false);
  TFormBaseGrid::SetShowFilterToolbar(true);
  EXPECT_EQ(tvdata::AppIniFile().ReadString("Options", "ShowTextOnButtons", ""), "0");
  EXPECT_EQ(tvdata::AppIniFile().ReadString("Options", "ShowFilterToolbar", ""), "1");
  // The lock is kept by the module's settings service and the captions by the static options;
  // ApplyToolbarOptions brings both to the screen.
  Module->Services().Settings.SetLockGrid(true);

  TTestGridScreen& screen = Make();
  screen.ApplyToolbarOptions();
  EXPECT_FALSE(screen.MenuButtonReports->CaptionShown());
  EXPECT_EQ(screen.MenuButtonReports->height(), tvwidgets::ToolBarGlyphHeight);
  EXPECT_FALSE(screen.tvMaster->ColumnMoving());
  EXPECT_FALSE(screen.tvMaster->ColumnSizing());
  EXPECT_FALSE(screen.tvMaster->BandMoving());
  EXPECT_FALSE(screen.tvMaster->BandSizing());

  TFormBaseGrid::SetShowTextOnButtons(true);
  Module->Services().Settings.SetLockGrid(false);
  // The same screen follows the changed options, but only once this is called again.
  screen.ApplyToolbarOptions();
  EXPECT_TRUE(screen.MenuButtonReports->CaptionShown());
  EXPECT_EQ(screen.MenuButtonReports->height(), tvwidgets::ToolBarTextHeight);
  EXPECT_TRUE(screen.tvMaster->ColumnMoving());
  EXPECT_TRUE(screen.tvMaster->BandSizing());
}

TEST_F(FormBaseGridTest, CreationSetUpAndActivationRunInOrder) {
  TTestGridScreen& screen = Make({"TenancyEnd"});
  EXPECT_TRUE(screen.MenuButtonReports->isVisibleTo(&screen));
  EXPECT_TRUE(screen.ToolbarDateFilter->isVisibleTo(screen.AdvDockPanel));
  EXPECT_FALSE(screen.GridChild->isVisibleTo(&screen));

  // Set-up: the master dataset's AfterClose becomes the screen's and runs once at once.
  screen.SetupScreen();
  EXPECT_EQ(screen.Log, "afterclose;");

  // Activation: the stored filter is taken when the lookup table locates it.
  tvdata::AppIniFile().WriteString("FormTestGrid", "Filter", "Active");
  screen.Log.clear();
  screen.ActivateScreen();
  EXPECT_EQ(screen.DBLookupFilter->Text(), "Active");
  EXPECT_EQ(Master().Filter(),
            "(Active) and (IsDeleted = false) and (TenancyEnd >= '2014-1-1') and (TenancyEnd <= '2016-1-1')");
  EXPECT_EQ(screen.Log, "changing;changed;");
  // The module now holds the value that this screen's RecordType returns.
  EXPECT_EQ(Module->CurrentRecordType(), 1);

  // Shown again with the master open, the same text and the lookup open: nothing is applied.
  Master().Open();
  screen.Log.clear();
  screen.ActivateScreen();
  EXPECT_EQ(screen.Log, "");

  // A stored name that no longer exists: the box follows the lookup's current row.
  tvdata::AppIniFile().WriteString("FormTestGrid", "Filter", "Gone");
  // The stored name will not be found, so the cursor is placed by hand on the row the box should
  // fall back to.
  Choose("Property");
  screen.ActivateScreen();
  EXPECT_EQ(screen.DBLookupFilter->Text(), "Property");
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the text and lets the date conditions follow.
  EXPECT_EQ(Master().Filter().rfind("PropertyId = 3 and (IsDeleted = false)", 0), 0u);

  // Closing the drop-down stores the box's text.
  screen.DBLookupFilterCloseUp();
  EXPECT_EQ(tvdata::AppIniFile().ReadString("FormTestGrid", "Filter", ""), "Property");
}

TEST_F(FormBaseGridTest, SetUpWithoutALookupTableSaysSo) {
  TTestGridScreen& screen = Make({"", false, false});
  // Making the screen without a lookup raises no message; it comes from SetupScreen, so it is
  // expected just before that call.
  tvtest::Dialogs().ExpectMessage("MessageInformation", "Filter lookup not assigned in FormTestGrid");
  screen.SetupScreen();
}

TEST_F(FormBaseGridTest, DelayedCallsRunOnceAfterTheLastRequest) {
  TTestGridScreen& screen = Make({"TenancyEnd"});
  screen.LoadDateRange();
  // Queues a call for 200 ms later. Its log is changed without changing: FilterChanged runs, but
  // no new filter is applied.
  screen.FormShow();
  Scheduler.Advance(199);
  EXPECT_EQ(screen.Log, "");
  Scheduler.Advance(1);
  EXPECT_EQ(screen.Log, "changed;");

  // Two picker changes within 500 ms re-filter once, 500 ms after the last one.
  screen.Log.clear();
  // This change alone would fire at 500 ms. The second one, at 300 ms, restarts the wait, so
  // nothing has happened at 799 ms and the single re-filter comes at 800 ms.
  screen.dtpFrom->Edit().setDate(QDate(2015, 1, 1));
  Scheduler.Advance(300);
  screen.dtpUntil->Edit().setDate(QDate(2015, 3, 31));
  Scheduler.Advance(499);
  EXPECT_EQ(screen.Log, "");
  Scheduler.Advance(1);
  EXPECT_EQ(screen.Log, "changing;changed;");
  EXPECT_EQ(tvdata::AppIniFile().ReadString("FormTestGrid", "DateFrom", ""), "2015-1-1");
  EXPECT_EQ(tvdata::AppIniFile().ReadString("FormTestGrid", "DateUntil", ""), "2015-3-31");

  // The stored range reads back; an unreadable value gives the default.
  tvdata::AppIniFile().WriteString("FormTestGrid", "DateUntil", "31/03/2015");
  screen.LoadDateRange();
  EXPECT_EQ(screen.DateFrom(), tvds::EncodeDate(2015, 1, 1));
  EXPECT_EQ(screen.DateUntil(), tvds::EncodeDate(2016, 1, 1));

  // A call queued by a screen that has gone does nothing.
  screen.FormShow();
  Screen.reset();
  // Runs well past the 200 ms of the queued call, which would otherwise reach the destroyed
  // screen. There is nothing to compare; getting through is the check.
  Scheduler.Advance(1000);
}

TEST_F(FormBaseGridTest, EnterAndDoubleClickEditAndTheWheelMovesOneRow) {
  TTestGridScreen& screen = Make();
  Master().Open();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  bool handled = false;
  // The letter key comes first and must add nothing, so the two edits in the log belong to Enter
  // and the double click.
  screen.tvMasterKeyPress(*screen.tvMaster, other, handled);
  screen.tvMasterKeyPress(*screen.tvMaster, enter, handled);
  screen.tvMasterCellDblClick(*screen.tvMaster, 0, screen.tvMaster->Column(0), handled);
  EXPECT_EQ(screen.Log, "edit;edit;");
  EXPECT_TRUE(handled);

  // More than two rows are needed to tell a move of one row from a longer one.
  ASSERT_GT(screen.tvMaster->RowCount(), 2);
  screen.tvMaster->SetFocusedRow(0);
  handled = false;
  screen.ScrollByWheel(*screen.tvMaster, 120, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(screen.tvMaster->FocusedRow(), 0) << "never above the first row";
  // Four wheel notches of 120 in one event still move the focus by a single row, from 0 to 1, and
  // select it.
  screen.ScrollByWheel(*screen.tvMaster, -480, handled);
  EXPECT_EQ(screen.tvMaster->FocusedRow(), 1);
  EXPECT_TRUE(screen.tvMaster->RowSelected(1));

  // A link column's start handler gets the form as sender.
  tvwidgets::TGridColumnProperties link;
  link.Kind = tvwidgets::TGridEditorKind::Hyperlink;
  QObject* sender = nullptr;
  link.OnStartClick = [&sender](QObject& s) { sender = &s; };
  screen.tvMaster->Column(0).SetProperties(link);
  screen.tvMasterCellClick(*screen.tvMaster, 0, screen.tvMaster->Column(0));
  // The handler receives the form, not the grid that was clicked.
  EXPECT_EQ(sender, &screen);
}

TEST_F(FormBaseGridTest, ReportsMenuIsBuiltOnce) {
  TTestGridScreen& screen = Make();
  const std::vector<QString> before = screen.MenuReports->ItemNames();
  EXPECT_EQ(before, (std::vector<QString>{"MenuSeparator1", "MenuReportDummy", "MenuSeparator2",
                                          "MenuShowAllReports"}));
  screen.MenuReportsPopup();
  // The placeholder is hidden and not removed, which is why the list of names can stay equal to
  // the one taken before the first popup.
  EXPECT_FALSE(screen.MenuReportDummy->isVisible());
  screen.MenuReportsPopup();
  EXPECT_EQ(screen.MenuReports->ItemNames(), before) << "no reports module: no items, and none later";
}

TEST_F(FormBaseGridTest, Screenshot) {
  TTestGridScreen& screen = Make({"", true});
  screen.lvLogs->SetVisible(true);
  screen.resize(900, 600);
  screen.SetupScreen();
  // Activation sets the filter before the master is opened, so the grid fills with filtered rows.
  screen.ActivateScreen();
  Master().Open();
  screen.show();
  // Lets the pending layout and paint events run, so the picture shows the finished screen.
  QApplication::processEvents();
  EXPECT_FALSE(tvtest::SaveScreenshot(screen, "form_base_grid").empty());
}

}  // namespace
