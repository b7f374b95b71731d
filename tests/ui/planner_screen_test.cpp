// The planner screen in the main window over a copy of the sample database (the clock at
// 2015-02-20 10:00, no rent calculation or planner regeneration at start): the month page and its
// columns, the month filter and navigation, adding, moving, deleting, editing from the Events
// page, printing, and the Add menu's planner item.

#include "ui/screens/planner_screen.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QSpinBox>
#include <QTest>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/planner/month_item_source.h"
#include "platform/widgets/planner/month_planner.h"
#include "tests/ui/planner_fixture.h"
#include "ui/planner_items.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace {

using tvds::EncodeDate;
using tvds::EncodeTime;
using tvui::TFormPlanner;

using PlannerScreenTest = tvtest::TPlannerScreenTest;

// Column numbers are looked up from property ids rather than fixed, so the test doesn't depend on
// the order in which properties are listed. The four columns are the one for events without a
// property plus one each for properties 3, 9 and 0.
TEST_F(PlannerScreenTest, TheMonthPageShowsFebruaryWithAColumnPerProperty) {
  TFormPlanner& screen = Show();
  EXPECT_EQ(screen.objectName(), "FormPlanner");
  EXPECT_EQ(screen.RecordType(), 7);
  EXPECT_EQ(screen.ExtPageControl1->currentWidget(), screen.TabSheetPlanner);
  EXPECT_EQ(screen.ComboBoxView->currentText(), "Month");
  EXPECT_EQ(Planner().CaptionTitle(), "Event Planner: February 2015");
  const std::vector<std::string> properties = {
      Text("select PropertyName from Property where PropertyId = 0"),
      Text("select PropertyName from Property where PropertyId = 3"),
      Text("select PropertyName from Property where PropertyId = 9"),
  };
  ASSERT_EQ(Planner().ColumnCount(), 4);
  EXPECT_EQ(Columns()[0], "<Not Property Related>");
  const std::string five = Text("select TenantName from Tenant where TenantId = 5");
  const std::string six = Text("select TenantName from Tenant where TenantId = 6");
  const int three = Planner().ColumnOfResource(3), nine = Planner().ColumnOfResource(9);
  // Each entry reads column:first day-last day and then the caption, so "24-24" is an item that
  // lies within the 24th alone.
  std::vector<std::string> expected = {std::to_string(nine) + ":24-24 Rent due for " + six + " 1",
                                       std::to_string(three) + ":28-28 Rent due for " + five + " 1"};
  // The list starts with property 9's item and is swapped when property 3's column lies further
  // left. With three = 1 and nine = 2 the item of the 28th comes first, because the comparison
  // goes by column before day.
  if (three < nine) std::swap(expected[0], expected[1]);
  EXPECT_EQ(Shown(), expected);
  tvtest::SaveScreenshot(*Window, "planner_month");
  ShowPage(0);
  EXPECT_EQ(screen.ExtPageControl1->currentWidget(), screen.TabSheetGrid);
  EXPECT_GT(screen.tvMaster->RowCount(), 0);
  tvtest::SaveScreenshot(*Window, "planner_events");
}

// The filter with the month's bounds exists only while the source loads, so it can't be read after
// a step. A wrapped handler copies it at that moment, and the dataset is then checked to be back
// on its plain filter.
TEST_F(PlannerScreenTest, TheMonthFilterHoldsOnlyDuringALoadAndTheButtonsWrapTheYear) {
  TFormPlanner& screen = Show();
  std::string during;
  // The screen's own handler is copied before it is replaced. The wrapper has to call it first, or
  // no month filter would be set and there would be nothing to record.
  auto setFilter = screen.DBMonthSource1->OnSetFilter;
  screen.DBMonthSource1->OnSetFilter = [&] {
    setFilter();
    during = Events().Filter();
  };
  // The event runs from 28 October to 3 November, so it must show in both months although it
  // starts in only one of them.
  ExecSql(
      "insert into Event (PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, MinTime, MaxTime, "
      "IsDeleted, EventType, AlarmDelta) values ('{SPAN}', 0, -1, 'Boiler works', '2014-10-28 09:00:00', "
      "'2014-11-03 17:00:00', '2014-10-28 09:00:00', '2014-11-03 17:00:00', false, 0, 15)");
  // The row was inserted by SQL and not through the dataset, so the dataset has to be read again
  // before a month load can find it.
  tvdata::TDataModuleData::RefreshDataSet(Events());
  struct TCase {
    const char* Step;
    std::function<void()> Go;
    const char* Caption;
    const char* During;
    bool Span;
  };
  // The steps depend on their order, as each one moves on from the month the last one left. A
  // month takes the events whose range overlaps it: for November, MinTime 28 October <= 1 December
  // and MaxTime 3 November >= 1 November holds, while for December 3 November >= 1 December fails.
  const TCase cases[] = {
      {"go to December", [&] { screen.GoToMonth(EncodeDate(2014, 12, 5)); }, "Event Planner: December 2014",
       "(IsDeleted = false) AND MinTime <= '2015-1-1' and Maxtime >= '2014-12-1'", false},
      {"next", [&] { Planner().NextButton().click(); }, "Event Planner: January 2015",
       "(IsDeleted = false) AND MinTime <= '2015-2-1' and Maxtime >= '2015-1-1'", false},
      {"previous", [&] { Planner().PrevButton().click(); }, "Event Planner: December 2014",
       "(IsDeleted = false) AND MinTime <= '2015-1-1' and Maxtime >= '2014-12-1'", false},
      {"previous", [&] { screen.PrevMonth(); }, "Event Planner: November 2014",
       "(IsDeleted = false) AND MinTime <= '2014-12-1' and Maxtime >= '2014-11-1'", true},
      {"previous", [&] { screen.PrevMonth(); }, "Event Planner: October 2014",
       "(IsDeleted = false) AND MinTime <= '2014-11-1' and Maxtime >= '2014-10-1'", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Step);
    c.Go();
    EXPECT_EQ(Planner().CaptionTitle().toStdString(), c.Caption);
    EXPECT_EQ(during, c.During);
    EXPECT_EQ(Events().Filter(), "(IsDeleted = false)");
    EXPECT_EQ(Planner().FindItemByKey("{SPAN}") != nullptr, c.Span);
  }

  // The Events grid keeps its row across a change of the month.
  ShowPage(0);
  screen.tvMaster->SetFocusedRow(3);
  // The subject is kept as well as the row number, since the same number could stand for another
  // event after a reload.
  const QVariant focused = screen.tvMaster->Value(3, "Subject");
  screen.NextMonth();
  EXPECT_EQ(screen.tvMaster->FocusedRow(), 3);
  EXPECT_EQ(screen.tvMaster->Value(screen.tvMaster->FocusedRow(), "Subject"), focused);
}

TEST_F(PlannerScreenTest, ThePropertyFilterLeavesOneColumnAndNoPropertiesLeaveOneWithoutAHeader) {
  TFormPlanner& screen = Show();
  tvds::TDataSet& lookup = *screen.DBLookupFilter->LookupDataSet();
  // This moves the lookup to the wanted entry, and the next line reads the display name from that
  // current row. A failed search must therefore end the test here.
  ASSERT_TRUE(lookup.Locate("Filter", tvds::TVariant("PropertyId = 3"), 0));
  screen.DBLookupFilter->SetText(lookup.FieldByName("DisplayName").AsString());
  // Setting the text by code doesn't close the drop-down list, so the handler is called directly
  // to apply the choice.
  screen.DBLookupFilter->OnCloseUp(*screen.DBLookupFilter, true);
  ASSERT_EQ(Planner().ColumnCount(), 1);
  EXPECT_EQ(Planner().ColumnResource(0), 3);
  int rows = 0;
  // Checking each row's property shows that nothing foreign gets through, and comparing the count
  // with SQL shows that nothing is left out. The last check keeps an empty result from passing
  // both.
  for (Events().First(); !Events().Eof(); Events().Next()) {
    EXPECT_EQ(Events().FieldByName("PropertyId").AsInteger(), 3);
    ++rows;
  }
  EXPECT_EQ(rows, Count("select count(*) from Event where PropertyId = 3 and IsDeleted = false"));
  EXPECT_GT(rows, 0);

  // The order matters: mark the properties deleted, read the property list again, then rebuild the
  // columns. Without the refresh the rebuild would still work from the old list.
  ExecSql("update Property set IsDeleted = true");
  tvdata::TDataModuleData::RefreshDataSet(Module->QueryByName("sqlPropertyList_"));
  screen.BuildResources();
  EXPECT_EQ(Planner().ColumnCount(), 1);
  // One column remains to hold the items, but it belongs to no property, so the planner reports no
  // resources and the source's list is empty.
  EXPECT_FALSE(Planner().HasResources());
  EXPECT_TRUE(screen.DBMonthSource1->Resources().empty());
}

TEST_F(PlannerScreenTest, AddingAtADayWritesNoonToOneInItsColumnAndCancelLeavesNoRow) {
  Show();
  const int three = Planner().ColumnOfResource(3);
  // The selection is a column with a first and a last day, here the 10th alone. It supplies both
  // the date and the property of the new event.
  Planner().SetSelection(three, 10, 10);
  // The answer is registered before the call that opens the dialog, because AddEvent returns only
  // after the dialog has closed.
  tvtest::Dialogs().Expect("dlgEditEvent", [](QWidget& dialog) {
    QTest::keyClicks(&tvtest::Find<QLineEdit>(dialog, "EdSubject"), "Gas check");
    tvtest::Click(dialog, "BitBtnOK");
  });
  Screen().AddEvent();
  ASSERT_EQ(Count("select count(*) from Event where Subject = 'Gas check'"), 1);
  EXPECT_DOUBLE_EQ(Number("select StartTime from Event where Subject = 'Gas check'"),
                   EncodeDate(2015, 2, 10) + EncodeTime(12, 0, 0, 0));
  // Noon is exactly half a day and can be compared as it is, but 13:00 is 13/24 of a day and has
  // no exact binary form. The tolerance of 1e-6 days is under a tenth of a second.
  EXPECT_NEAR(Number("select EndTime from Event where Subject = 'Gas check'"),
              EncodeDate(2015, 2, 10) + EncodeTime(13, 0, 0, 0), 1e-6);
  EXPECT_EQ(Count("select PropertyId from Event where Subject = 'Gas check'"), 3);
  const std::string key = Text("select PlannerKey from Event where Subject = 'Gas check'");
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, which makes 38 characters.
  EXPECT_EQ(key.size(), 38u);
  EXPECT_EQ(key.front(), '{');
  EXPECT_EQ(key.back(), '}');

  // The count is taken after the first event was stored, so it includes that one and any row left
  // by the cancelled dialog would show.
  const int before = Count("select count(*) from Event");
  tvtest::Dialogs().Expect("dlgEditEvent", [](QWidget& dialog) { tvtest::Click(dialog, "BitBtnCancel"); });
  Screen().AddEvent();
  EXPECT_EQ(Count("select count(*) from Event"), before);
}

TEST_F(PlannerScreenTest, ADragMovesTheRowByWholeDaysOntoTheColumnsPropertyOnce) {
  // Both events are inserted before the screen is shown, so its first load already holds them. The
  // weekly one has an open end and serves as the item that must refuse to move.
  ExecSql(
      "insert into Event (PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, Recurrency, "
      "MinTime, "
      "MaxTime, IsDeleted, EventType, AlarmDelta) values ('{WEEKLY}', 0, -1, 'Bins', '2015-02-02 08:00:00', "
      "'2015-02-02 08:30:00', 'RRULE:FREQ=WEEKLY', '2015-02-02 08:00:00', '9999-12-31 00:00:00', false, 0, "
      "0)");
  ExecSql(
      "insert into Event (PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, MinTime, MaxTime, "
      "IsDeleted, EventType, AlarmDelta) values ('{VISIT}', 9, 6, 'Visit', '2015-02-24 12:00:00', "
      "'2015-02-24 13:00:00', '2015-02-24 12:00:00', '2015-02-24 13:00:00', false, 0, 15)");
  TFormPlanner& screen = Show();
  // The mouse reaches only what lies on the offscreen screen (800 x 800).
  Window->resize(790, 790);
  QApplication::processEvents();
  int writes = 0;
  auto write = screen.DBMonthSource1->OnWriteItem;
  // The wrapper counts the writes and passes each one on to the screen's handler, so the database
  // is still updated while the count shows how often a drag stores.
  screen.DBMonthSource1->OnWriteItem = [&](tvwidgets::TPlannerItem& item) {
    ++writes;
    write(item);
  };
  tvwidgets::TMonthGrid& grid = Planner().Grid();
  auto drag = [&](QPoint from, QPoint to) {
    QTest::mousePress(&grid, Qt::LeftButton, {}, from);
    QTest::mouseMove(&grid, to);
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, to);
  };
  tvwidgets::TPlannerItem* rent = Planner().FindItemByKey("{VISIT}");
  ASSERT_NE(rent, nullptr);
  const int three = Planner().ColumnOfResource(3);
  // The drop is two days later and in another column. The start goes from the 24th to the 26th
  // with its time of 12:00 kept, and the property changes from 9 to 3.
  drag(grid.ItemRect(*rent).center(), grid.CellRect(three, 26).center());
  EXPECT_EQ(writes, 1);
  EXPECT_DOUBLE_EQ(Number("select StartTime from Event where PlannerKey = '{VISIT}'"),
                   EncodeDate(2015, 2, 26) + EncodeTime(12, 0, 0, 0));
  EXPECT_EQ(Count("select PropertyId from Event where PlannerKey = '{VISIT}'"), 3);
  EXPECT_EQ(Count("select TenantId from Event where PlannerKey = '{VISIT}'"), 6);
  // The row keeps tenant 6 while the item in memory now holds -1. The pointer was taken before the
  // drag, so this also relies on the move keeping the same item object.
  EXPECT_EQ(tvui::ItemDetails(*rent).TenantId, -1);

  tvwidgets::TPlannerItem* bins = Planner().FindItemByKey("{WEEKLY}");
  ASSERT_NE(bins, nullptr);
  ASSERT_NE(bins->Series(), nullptr);
  drag(grid.ItemRect(*bins).center(), grid.CellRect(three, 20).center());
  // The count stays at 1 from the first drag, so dragging an item of a series writes nothing and
  // its start stays on 2 February.
  EXPECT_EQ(writes, 1);
  EXPECT_DOUBLE_EQ(Number("select StartTime from Event where PlannerKey = '{WEEKLY}'"),
                   EncodeDate(2015, 2, 2) + EncodeTime(8, 0, 0, 0));
}

TEST_F(PlannerScreenTest, TheAddMenusPlannerItemShowsThePlannerAndEditsANewEventOfToday) {
  Show();
  for (const char* name : {"ActionMenuAddPlannerItem", "ActionPlannerAddAndSave"}) {
    SCOPED_TRACE(name);
    // Each round starts from the tenant page, so finding the planner as the current screen at the
    // end proves that the action switched to it.
    Window->ShowPage(Window->Sheet("TabSheetTenant"), true);
    QAction* action = Window->Actions().Find(name);
    ASSERT_NE(action, nullptr);
    Window->Actions().Refresh();
    EXPECT_TRUE(action->isEnabled());
    // The flag is set inside the dialog's handler, so an action that opens no dialog fails the
    // check after the trigger.
    bool opened = false;
    tvtest::Dialogs().Expect("dlgEditEvent", [&](QWidget& dialog) {
      opened = true;
      EXPECT_EQ(tvtest::Find<tvwidgets::TDBDateEdit>(dialog, "StartDate").Value(),
                std::optional<double>(EncodeDate(2015, 2, 20)));
      tvtest::Click(dialog, "BitBtnCancel");
    });
    action->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(Window->CurrentScreenForm(), &Screen());
  }
}

TEST_F(PlannerScreenTest, DeletingAsksOnTheEventsPageAndNotOnTheMonthPage) {
  TFormPlanner& screen = Show();
  ShowPage(0);
  // "No" has to come first, as it leaves the event in place for the second round to find and
  // delete.
  for (const char* answer : {"ButtonNo", "ButtonYes"}) {
    ASSERT_TRUE(Events().Locate("PlannerKey", tvds::TVariant("1-5"), 0));
    tvtest::Dialogs().Expect("MessageConfirm", [answer](QWidget& box) {
      EXPECT_EQ(tvtest::MessageText(box), "Are you sure you want to send this record to the recycle bin?");
      tvtest::Click(box, answer);
    });
    screen.ActionPlannerDeleteExecute();
    EXPECT_EQ(Count("select count(*) from Event where PlannerKey = '1-5' and IsDeleted = true"),
              std::string(answer) == "ButtonYes" ? 1 : 0);
  }

  ShowPage(1);
  tvwidgets::TPlannerItem* item = Planner().FindItemByKey("1-6");
  ASSERT_NE(item, nullptr);
  Planner().SetSelectedItem(item);
  EXPECT_TRUE(screen.CanEditOrDelete());
  // No answer to a confirmation is registered here, because deleting on the month page goes ahead
  // without a question.
  screen.ActionPlannerDeleteExecute();
  EXPECT_EQ(Count("select count(*) from Event where PlannerKey = '1-6' and IsDeleted = false"), 0);
  // The row is still there, only marked as deleted. The check before it finds no undeleted row,
  // and this one finds the single row that remains.
  EXPECT_EQ(Count("select count(*) from Event where PlannerKey = '1-6'"), 1);
  EXPECT_EQ(Planner().FindItemByKey("1-6"), nullptr);
  const std::vector<int64_t> timers = Scheduler.ActiveIntervals();
  EXPECT_NE(std::find(timers.begin(), timers.end(), 30000), timers.end());
  // The deleted item was the selected one, so nothing is left to edit or delete.
  EXPECT_FALSE(screen.CanEditOrDelete());
}

TEST_F(PlannerScreenTest, EditingFromTheEventsPageGoesToTheEventsMonthAndStoresTheSeriesBounds) {
  TFormPlanner& screen = Show();
  ShowPage(0);
  // The value -1 stays when no row matches and stops the test before a row is focused. If several
  // rows matched, the last would be taken.
  int row = -1;
  for (int r = 0; r < screen.tvMaster->RowCount(); ++r)
    if (screen.tvMaster->Value(r, "Subject").toString() == "Mortgage") row = r;
  ASSERT_GE(row, 0);
  screen.tvMaster->SetFocusedRow(row);
  tvtest::Dialogs().Expect("dlgEditEvent", [](QWidget& dialog) {
    EXPECT_EQ(tvtest::Find<QLineEdit>(dialog, "EdSubject").text(), "Mortgage");
    tvtest::Click(dialog, "BitBtnOK");
  });
  screen.ActionPlannerEditExecute();
  EXPECT_EQ(Planner().CaptionTitle(), "Event Planner: January 2012");
  // OK is pressed without a change, and the stored bounds must cover the whole series: from the
  // start of its first event at 12:00 to the end of its last at 13:00, two years later.
  EXPECT_NEAR(Number("select MinTime from Event where Subject = 'Mortgage'"),
              EncodeDate(2012, 1, 24) + EncodeTime(12, 0, 0, 0), 1e-6);
  EXPECT_NEAR(Number("select MaxTime from Event where Subject = 'Mortgage'"),
              EncodeDate(2014, 1, 24) + EncodeTime(13, 0, 0, 0), 1e-6);
}

TEST_F(PlannerScreenTest, PrintingMakesOneJobPerCopyAndNoneWhenCancelled) {
  TFormPlanner& screen = Show();
  const std::string file = Dir.Path() + "/planner.pdf";
  std::vector<qint64> jobs;
  // Both copies go to the same file, so its size is taken as each job finishes. Afterwards only
  // the last job's output could be measured.
  screen.OnPrinted = [&](QPrinter& printer) {
    EXPECT_EQ(printer.docName(), "TVX Planner");
    EXPECT_EQ(Planner().ColumnCount(), 4);
    jobs.push_back(QFile(QString::fromStdString(file)).size());
  };
  tvtest::Dialogs().Expect("PrintDialog1", [&](QWidget& dialog) {
    // The dialog's own printer is set to write a PDF, so the test needs no real printer, and its
    // two copies must give two calls of OnPrinted.
    QPrinter& printer = *static_cast<QPrintDialog&>(dialog).printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(file));
    printer.setCopyCount(2);
    tvtest::Done(dialog, QDialog::Accepted);
  });
  screen.ActionPrintPlannerExecute();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_GT(jobs[0], 1000);
  EXPECT_GT(jobs[1], 1000);
  // The sizes from the first run are removed, so an empty list after the rejected dialog means
  // that nothing was printed.
  jobs.clear();
  tvtest::Dialogs().Expect("PrintDialog1", [](QWidget& dialog) { tvtest::Done(dialog, QDialog::Rejected); });
  screen.ActionPrintPlannerExecute();
  EXPECT_TRUE(jobs.empty());
}

}  // namespace
