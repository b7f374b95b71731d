// The month planner and its month item source over a table of events: what a month loads, the
// columns, the selection's new item, the direct move, the occurrence bounds, freeing and printing.

#include "platform/widgets/planner/month_planner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QTest>
#include <string>
#include <vector>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/planner/month_item_source.h"
#include "tests/report/report_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using tvds::EncodeDate;
using tvds::EncodeTime;
using tvwidgets::TMonthItemSource;
using tvwidgets::TMonthPlanner;
using tvwidgets::TPlannerItem;

// The texts go between single quotes in an SQL statement, so none of them may hold an apostrophe.
// An empty Rule stands for a row without recurrence.
struct TRow {
  const char* Key;
  int Property;
  const char* Subject;
  const char* Start;  // yyyy-mm-dd hh:mm:ss
  const char* End;
  const char* Rule;
};

class MonthPlannerTest : public testing::Test {
 protected:
  void SetUp() override {
    dezivadb::DefaultSession()->SetPrivateDir(Dir.Path());
    Database.SetDatabaseName("DB");
    Database.SetDirectory(Dir.Path());
    Database.SetConnected(true);
    // Table columns that the tests leave out of their rows stay NULL. The table is created empty
    // and left closed here; a test inserts its rows first and then opens Events itself.
    Exec(
        "CREATE TABLE Event (EventId AUTOINC, PlannerKey VARCHAR(40), PropertyId INTEGER, Subject "
        "VARCHAR(50), "
        "Notes MEMO, StartTime TIMESTAMP, EndTime TIMESTAMP, Recurrency MEMO, MinTime TIMESTAMP, "
        "MaxTime TIMESTAMP, EventType INTEGER, PRIMARY KEY (EventId))");
    Events.SetDatabaseName("DB");
    Events.SetTableName("Event");
    Source.SetDataSet(&Events);
    Planner.resize(900, 700);
    Month.SetDataSource(&Source);
    // The entries are matched by position, not by name: start, end, key, resource, subject and so
    // on. EventType is not in the list, which is why the handler below has to carry it over to the
    // item.
    Month.Fields() = {"StartTime", "EndTime",    "PlannerKey", "PropertyId", "Subject",
                      "Notes",     "Recurrency", "MinTime",    "MaxTime"};
    Month.OnFieldsToItem = [](tvds::TDataSet& row, TPlannerItem& item) {
      item.ImageIndex = row.FieldByName("EventType").AsInteger();
    };
    // One entry per write, so a key written twice appears twice. Tests use the size to count
    // writes as well as to see which item was written.
    Month.OnWriteItem = [this](TPlannerItem& item) { Written.push_back(item.Key); };
  }

  void Exec(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName("DB");
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // Notes, MinTime and MaxTime are not in the statement, so a load has to cope with rows that have
  // no stored bounds. An empty rule becomes the bare word NULL, while "RRULE:FREQ=DAILY" becomes a
  // quoted string.
  void Insert(const TRow& row) {
    Exec(std::string(
             "INSERT INTO Event (PlannerKey, PropertyId, Subject, StartTime, EndTime, Recurrency, EventType) "
             "VALUES ('") +
         row.Key + "', " + std::to_string(row.Property) + ", '" + row.Subject + "', '" + row.Start + "', '" +
         row.End + "', " + (row.Rule[0] ? std::string("'") + row.Rule + "'" : std::string("NULL")) + ", 0)");
  }
  // The source is inactive while the two values change, so it is never active on a mixed month:
  // going from 11/2014 to 2/2015 would otherwise pass through 11/2015. Activating it again does
  // the load.
  void ShowMonth(int year, int month) {
    Month.SetActive(false);
    Month.SetYear(year);
    Month.SetMonth(month);
    Month.SetActive(true);
  }
  // "column:first-last caption" per shown item.
  std::vector<std::string> Shown() const {
    std::vector<std::string> shown;
    // An item in column 1 on day 5 gives "1:5-5 Gas check". The order of ShownItems is kept, so a
    // test that compares the whole vector checks the drawing order too.
    for (const auto& item : Planner.ShownItems())
      shown.push_back(std::to_string(item.Column) + ":" + std::to_string(item.FirstDay) + "-" +
                      std::to_string(item.LastDay) + " " + item.Caption);
    return shown;
  }
  void AddColumns() {
    // The first number is the value looked for in PropertyId: 0, 3 and 9 land in columns 0, 1 and
    // 2. Tests therefore name a column by its index but expect the item's Resource to be the id.
    Month.ClearResources();
    Month.AddResource({0, 0, "<None>"});
    Month.AddResource({3, 1, "Ash Court"});
    Month.AddResource({9, 2, "Birch Row"});
    Month.SetNumberOfResources(3);
  }

  // The widgets' test program starts the application and the component layer (screen_main.cpp).
  tvtest::TTempDir Dir;
  // Members are destroyed in reverse order, so the item source goes before the planner it refers
  // to, the table before its database, and the directory with the files last. Keep this order when
  // adding members.
  dezivadb::TDEZIVADatabase Database;
  dezivadb::TDEZIVATable Events;
  tvds::TDataSource Source;
  TMonthPlanner Planner;
  TMonthItemSource Month{Planner};
  std::vector<std::string> Written;
};

TEST_F(MonthPlannerTest, AMonthLoadsTheRowsThatOverlapIt) {
  // Each row probes one edge. "b" crosses a month end and is cut to 28-31 in October and 1-3 in
  // November. "c" ends exactly at midnight on 1 December, so its last day is 30 November and
  // December doesn't show it. "d" has four occurrences, 20 and 27 October, 3 and 10 November. "e"
  // has a property that no column carries.
  const TRow rows[] = {
      {"a", 3, "Gas check", "2014-11-05 09:00:00", "2014-11-05 10:00:00", ""},
      {"b", 9, "Repairs", "2014-10-28 12:00:00", "2014-11-03 13:00:00", ""},
      {"c", 0, "Ends at midnight", "2014-11-29 12:00:00", "2014-12-01 00:00:00", ""},
      {"d", 3, "Weekly", "2014-10-20 08:00:00", "2014-10-20 09:00:00", "RRULE:FREQ=WEEKLY;COUNT=4"},
      {"e", 77, "Lost property", "2014-12-24 12:00:00", "2014-12-24 13:00:00", ""},
  };
  for (const TRow& row : rows) Insert(row);
  Events.Open();
  AddColumns();
  struct TCase {
    int Month;
    std::vector<std::string> Shown;
  };
  const TCase cases[] = {
      {10, {"1:20-20 Weekly", "1:27-27 Weekly", "2:28-31 Repairs"}},
      {11,
       {"0:29-30 Ends at midnight", "1:3-3 Weekly", "1:5-5 Gas check", "1:10-10 Weekly", "2:1-3 Repairs"}},
      // A resource without a column is drawn in the first one.
      {12, {"0:24-24 Lost property"}},
  };
  // The same planner goes through all three months, so a load that left items of the month before
  // would fail here too.
  for (const TCase& c : cases) {
    ShowMonth(2014, c.Month);
    EXPECT_EQ(Shown(), c.Shown) << "month " << c.Month;
  }
  // The loop ended on December, so November is loaded again for the checks on the items
  // themselves.
  ShowMonth(2014, 11);
  for (const auto& item : Planner.Items()) {
    const bool weekly = item->Caption == "Weekly";
    // Only occurrences of a rule have a series. The fatal assertion comes first because the next
    // check dereferences the pointer.
    ASSERT_EQ(item->Series() != nullptr, weekly) << item->Caption;
    if (weekly) {
      // The series keeps the start of its first occurrence, 20 October, even though the month on
      // show is November.
      EXPECT_EQ(item->Series()->Start, EncodeDate(2014, 10, 20) + EncodeTime(8, 0, 0, 0));
    }
  }
  EXPECT_EQ(Planner.ColumnCount(), 3);
  EXPECT_EQ(Planner.ColumnName(1), "Ash Court");
}

TEST_F(MonthPlannerTest, ALoadKeepsTheRowTheItemsAndRunsInsideTheFilterEvents) {
  for (int day = 1; day <= 4; ++day) {
    // The fixed "0" before the day limits this loop to days 1 to 9.
    const std::string date = "2015-02-0" + std::to_string(day);
    const std::string key = "k" + std::to_string(day);
    // The strings behind these pointers are temporaries that live until the end of this statement,
    // long enough for Insert. A TRow kept in a variable would be left with dangling pointers.
    Insert({key.c_str(), 0, ("Event " + std::to_string(day)).c_str(), (date + " 12:00:00").c_str(),
            (date + " 13:00:00").c_str(), ""});
  }
  Events.Open();
  // First and two steps on put the cursor on "k3", neither the first nor the last row, so a load
  // that moved it without restoring it would be noticed.
  Events.First();
  Events.Next();
  Events.Next();
  std::vector<std::string> calls;
  Month.OnSetFilter = [&] {
    calls.push_back("set");
    EXPECT_TRUE(Events.ControlsDisabled());
  };
  Month.OnResetFilter = [&] {
    calls.push_back("reset");
    EXPECT_TRUE(Events.ControlsDisabled());
  };
  // A copy of the fixture's handler, called from the new one, so that ImageIndex is still filled
  // and the new handler doesn't call itself.
  auto fieldsToItem = Month.OnFieldsToItem;
  Month.OnFieldsToItem = [&](tvds::TDataSet& row, TPlannerItem& item) {
    EXPECT_TRUE(Events.ControlsDisabled());
    fieldsToItem(row, item);
  };
  ShowMonth(2015, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"set", "reset"}));
  EXPECT_FALSE(Events.ControlsDisabled());
  EXPECT_EQ(Events.FieldByName("PlannerKey").AsString(), "k3");
  ASSERT_EQ(Planner.Items().size(), 4u);
  // The pointer is kept to compare identity after the reload: an item whose row still exists must
  // stay the same object, not be replaced by an equal one.
  TPlannerItem* kept = Planner.FindItemByKey("k2");
  Exec("DELETE FROM Event WHERE PlannerKey = 'k4'");
  // The row was deleted through a separate query, so the open table is refreshed before the
  // planner reloads from it.
  Events.Refresh();
  Month.Reload();
  EXPECT_EQ(Planner.FindItemByKey("k2"), kept);
  EXPECT_EQ(Planner.FindItemByKey("k4"), nullptr);
  EXPECT_EQ(Planner.Items().size(), 3u);
}

TEST_F(MonthPlannerTest, ANewItemCoversTheSelectionInItsColumnAndGetsAKey) {
  Events.Open();
  ShowMonth(2015, 2);
  // Without resources: one column, resource -1.
  EXPECT_EQ(Planner.ColumnCount(), 1);
  EXPECT_FALSE(Planner.HasResources());
  TPlannerItem& single = Planner.CreateItemAtSelection();
  EXPECT_EQ(single.Resource, -1);
  AddColumns();
  // Column 2, days 10 to 12. The new item ends on the 12th at midnight, the date of the last
  // selected day and not of the day after, so a one-day selection gives equal start and end.
  Planner.SetSelection(2, 10, 12);
  TPlannerItem& item = Planner.CreateItemAtSelection();
  EXPECT_EQ(item.Start, EncodeDate(2015, 2, 10));
  EXPECT_EQ(item.End, EncodeDate(2015, 2, 12));
  EXPECT_EQ(item.Resource, 9);
  Planner.SetSelection(1, 7, 7);
  TPlannerItem& oneDay = Planner.CreateItemAtSelection();
  EXPECT_EQ(oneDay.Start, oneDay.End);
  EXPECT_EQ(oneDay.Resource, 3);
  ASSERT_EQ(Written.size(), 3u);
  for (const std::string& key : Written) {
    // 36 characters and two braces, the length of a GUID in its braced text form.
    EXPECT_EQ(key.size(), 38u);
    EXPECT_EQ(key.front(), '{');
    EXPECT_EQ(key.back(), '}');
  }
  EXPECT_NE(Written[1], Written[2]);
}

TEST_F(MonthPlannerTest, TheSelectionStartsOnTodayOrTheFirstDay) {
  // Today is set before the month, since choosing the month places the selection: February 2015
  // contains the 20th, March does not and falls back to day 1.
  Planner.SetToday(EncodeDate(2015, 2, 20));
  Planner.SetMonth(2015, 2);
  EXPECT_EQ(Planner.SelectionFirstDay(), 20);
  Planner.SetMonth(2015, 3);
  EXPECT_EQ(Planner.SelectionFirstDay(), 1);
  EXPECT_EQ(Planner.SelectedColumn(), 0);
}

TEST_F(MonthPlannerTest, OccurrenceBoundsFollowTheRule) {
  const double noon = EncodeTime(12, 0, 0, 0);
  const double one = EncodeTime(13, 0, 0, 0);
  struct TCase {
    const char* Rule;
    double Start;
    double First;
    double Last;
  };
  // Five weekly occurrences from 3 February are 3, 10, 17 and 24 February and 3 March, so the last
  // bound is the end of the one on 3 March. The monthly rule stops at 24 January 2014 because 24
  // February is past its UNTIL of 16 February. Without a rule the bounds are the item's own times.
  const TCase cases[] = {
      {"", EncodeDate(2015, 2, 3) + noon, EncodeDate(2015, 2, 3) + noon, EncodeDate(2015, 2, 3) + one},
      {"RRULE:FREQ=WEEKLY;COUNT=5", EncodeDate(2015, 2, 3) + noon, EncodeDate(2015, 2, 3) + noon,
       EncodeDate(2015, 3, 3) + one},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", EncodeDate(2012, 1, 24) + noon,
       EncodeDate(2012, 1, 24) + noon, EncodeDate(2014, 1, 24) + one},
      {"RRULE:FREQ=DAILY", EncodeDate(2015, 2, 3) + noon, EncodeDate(2015, 2, 3) + noon,
       TMonthItemSource::NoEnd()},
  };
  for (const TCase& c : cases) {
    TPlannerItem item;
    item.SetTimes(c.Start, c.Start + (one - noon));
    item.Rule = c.Rule;
    TMonthItemSource::SetOccurrenceBounds(item);
    EXPECT_DOUBLE_EQ(item.FirstOccurrence, c.First) << c.Rule;
    // Times are fractions of a day held in doubles, so the computed end may differ by rounding;
    // 1e-6 of a day is under a tenth of a second.
    EXPECT_NEAR(item.LastOccurrence, c.Last, 1e-6) << c.Rule;
  }
}

TEST_F(MonthPlannerTest, DraggingMovesByWholeDaysAndTheLowerEdgeMovesTheEnd) {
  Insert({"m", 3, "Move me", "2015-02-05 09:30:00", "2015-02-05 11:00:00", ""});
  Insert({"s", 9, "Series", "2015-02-02 08:00:00", "2015-02-02 09:00:00", "RRULE:FREQ=WEEKLY"});
  Events.Open();
  AddColumns();
  Planner.SetDirectMove(true);
  ShowMonth(2015, 2);
  Planner.show();
  // The drags below aim at item and cell rectangles, so the window has to be on screen before
  // those are read.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Planner));
  tvwidgets::TMonthGrid& grid = Planner.Grid();
  TPlannerItem* item = Planner.FindItemByKey("m");
  ASSERT_NE(item, nullptr);
  // Copied as numbers because the drags change the item in place; every later expectation counts
  // from these original times.
  const double start = item->Start;
  const double end = item->End;
  auto drag = [&](QPoint from, QPoint to) {
    QTest::mousePress(&grid, Qt::LeftButton, {}, from);
    QTest::mouseMove(&grid, to);
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, to);
  };
  // From day 5 in column 1 to day 7 in column 2: both times move by two whole days, 09:30 stays
  // 09:30, and the resource changes from 3 to 9.
  drag(grid.ItemRect(*item).center(), grid.CellRect(2, 7).center());
  EXPECT_DOUBLE_EQ(item->Start, start + 2);
  EXPECT_DOUBLE_EQ(item->End, end + 2);
  EXPECT_EQ(item->Resource, 9);
  EXPECT_EQ(Written, std::vector<std::string>{"m"});
  // The lower edge: two days later, then back before the start, which stops at the start's day.
  const QRect box = grid.ItemRect(*item);
  // The grab point lies just inside the bottom edge, which resizes instead of moving. The box is
  // read again before each such drag because the last one changed it. Dropped on day 9, the end
  // goes from the 7th to the 9th at 11:00; dropped on day 3, it stops on the 7th at 11:00.
  drag(QPoint(box.center().x(), box.bottom() - 1), grid.CellRect(2, 9).center());
  EXPECT_DOUBLE_EQ(item->Start, start + 2);
  EXPECT_DOUBLE_EQ(item->End, end + 4);
  const QRect longer = grid.ItemRect(*item);
  drag(QPoint(longer.center().x(), longer.bottom() - 1), grid.CellRect(2, 3).center());
  EXPECT_DOUBLE_EQ(item->End, end + 2);
  EXPECT_EQ(Written.size(), 3u);
  // An occurrence stays where its series puts it.
  TPlannerItem* occurrence = Planner.FindItemByKey("s");
  ASSERT_NE(occurrence, nullptr);
  ASSERT_NE(occurrence->Series(), nullptr);
  const double occurrenceStart = occurrence->Start;
  // Neither the start nor the number of writes may change, so the refused drag must not write the
  // item either.
  drag(grid.ItemRect(*occurrence).center(), grid.CellRect(0, 20).center());
  EXPECT_DOUBLE_EQ(occurrence->Start, occurrenceStart);
  EXPECT_EQ(Written.size(), 3u);
}

TEST_F(MonthPlannerTest, FreeingDeletesTheRowOfABoundItemOnlyAndDeleteKeyAsksTheHandler) {
  Insert({"bound", 0, "Bound", "2015-02-05 09:00:00", "2015-02-05 10:00:00", ""});
  Insert({"loose", 0, "Loose", "2015-02-06 09:00:00", "2015-02-06 10:00:00", ""});
  Events.Open();
  ShowMonth(2015, 2);
  std::vector<std::string> deleted;
  Month.OnDeleteItem = [&](TPlannerItem& item) { deleted.push_back(item.Key); };
  Planner.OnItemDeleted = [&](TPlannerItem& item) { deleted.push_back("planner " + item.Key); };
  Planner.FindItemByKey("bound")->Free();
  TPlannerItem* loose = Planner.FindItemByKey("loose");
  // Unbound cuts the item off from its row: freeing it still tells the planner's handler, but not
  // the source's, and the row stays in the table.
  loose->Unbound = true;
  Planner.FreeItem(*loose);
  // For the bound item the source's handler runs before the planner's. Both read the key, so the
  // item must still exist while they run.
  EXPECT_EQ(deleted, (std::vector<std::string>{"bound", "planner bound", "planner loose"}));
  EXPECT_TRUE(Planner.Items().empty());
  dezivadb::TDEZIVAQuery left;
  left.SetDatabaseName("DB");
  left.SetSQL("SELECT PlannerKey FROM Event");
  left.Open();
  ASSERT_EQ(left.RecordCount(), 1);
  EXPECT_EQ(left.FieldByName("PlannerKey").AsString(), "loose");

  // The surviving row brings "loose" back as a new item; the earlier pointer went with the freed
  // one and must not be used.
  Month.Reload();
  TPlannerItem* item = Planner.FindItemByKey("loose");
  ASSERT_NE(item, nullptr);
  std::vector<std::string> asked;
  // OnItemDelete is the request and OnItemDeleted the report afterwards. With a handler that only
  // records the key, pressing Delete removes nothing, so one item remains.
  Planner.OnItemDelete = [&](TPlannerItem& i) { asked.push_back(i.Key); };
  Planner.show();
  Planner.SetSelectedItem(item);
  QTest::keyClick(&Planner.Grid(), Qt::Key_Delete);
  EXPECT_EQ(asked, std::vector<std::string>{"loose"});
  EXPECT_EQ(Planner.Items().size(), 1u);
}

TEST_F(MonthPlannerTest, PrintingDrawsThePlannerUnderItsJobName) {
  Insert({"p", 3, "Print me", "2015-02-05 09:00:00", "2015-02-05 10:00:00", ""});
  Events.Open();
  AddColumns();
  ShowMonth(2015, 2);
  Planner.SetPrintJobName("Month Print");
  QPrinter printer(QPrinter::HighResolution);
  // Writing PDF to the test's directory needs no real printer.
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QString file = QString::fromStdString(Dir.Path() + "/month.pdf");
  printer.setOutputFileName(file);
  Planner.Print(printer);
  EXPECT_EQ(printer.docName(), "Month Print");
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  // A rough check that something was drawn; the content of the page is not examined.
  EXPECT_GT(pdf.size(), 1000);
}

}  // namespace
