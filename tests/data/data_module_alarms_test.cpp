// Alarms of planner events on the sample database, the fake clock and the manual scheduler: the
// check and its next interval, the alert window's messages, the wait while another operation of
// the data layer runs, snoozing and dismissing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/flows/alert_window_flow.h"
#include "data/services/alarm_monitor.h"
#include "tests/data/planner_fixture.h"

namespace {

using tvdata::TDataModuleData;
using Strings = std::vector<std::string>;

class DataModuleAlarmsTest : public tvtest::TPlannerTest {
 protected:
  void SetUp() override {
    TPlannerTest::SetUp();
    Clock.SetNow(At(2024, 3, 5, 9, 5));
    // The sample's own alarms lie years back: out of the way of these tests.
    Exec("UPDATE Event SET AlarmDue = NULL");
  }

  // The timer fires once, after the interval it was armed with.
  void Tick() { Scheduler.Advance(Module->Alarms().Timer().Interval()); }

  tvtest::TScriptedAlertWindow& Alerts() { return Shell.Alerts; }
  std::vector<int> Tags() {
    std::vector<int> tags;
    for (const auto& message : Alerts().Messages) tags.push_back(message.Tag);
    return tags;
  }
};

// The next check: an hour with no alarm in the next day, else the whole minutes to the next alarm,
// at least 30 s.
TEST_F(DataModuleAlarmsTest, TheNextCheckFollowsTheNextAlarm) {
  struct TCase {
    const char* Name;
    double AlarmInSeconds;  // 0: no alarm
    int64_t IntervalMs;
  } cases[] = {
      {"none", 0, 3600000},
      {"beyond a day", 86400 + 60, 3600000},
      {"in 10 min 20 s", 620, 600000},
      {"in exactly 10 min", 600, 600000},
      {"in 10 s", 10, 30000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM Event WHERE PlannerKey = 'next'");
    if (c.AlarmInSeconds > 0)
      AddEvent(
          {.Key = "next", .Start = At(2024, 3, 6, 12), .AlarmDue = Clock.Now() + c.AlarmInSeconds / 86400});
    Module->SetAlertTimer(30);
    EXPECT_EQ(Module->Alarms().Timer().Interval(), 30000);
    Tick();
    EXPECT_TRUE(Module->Alarms().Timer().Active());
    EXPECT_EQ(Module->Alarms().Timer().Interval(), c.IntervalMs);
    EXPECT_TRUE(Alerts().Messages.empty());
  }
}

// Due alarms become messages of the shown window, once each; generated events of property 0 or
// tenant 0 never alarm, the user's own events alarm whatever their property and tenant; the texts
// enter the window as text.
TEST_F(DataModuleAlarmsTest, DueAlarmsBecomeMessagesOnce) {
  const std::string property = QueryText("select PropertyName from Property where PropertyId = 3");
  const std::string tenant = QueryText("select TenantName from Tenant where TenantId = 5");
  const tvds::TDateTime due = Clock.Now() - 1.0 / 1440;
  const int rent = AddEvent({.Type = 1,
                             .Key = "{RENT}",
                             .Subject = "Rent due",
                             .Start = At(2024, 3, 5, 12),
                             .AlarmDue = due,
                             .Notes = "Bring <keys> & papers"});
  const int own = AddEvent({.Type = 0,
                            .Key = "{OWN}",
                            .Property = -1,
                            .Tenant = -1,
                            .Subject = "Dentist",
                            .Start = At(2024, 3, 5, 9, 20),
                            .AlarmDelta = 15,
                            .AlarmDue = due});
  AddEvent({.Type = 4,
            .Key = "{NOBODY}",
            .Property = 0,
            .Tenant = 0,
            .Start = At(2024, 3, 5, 12),
            .AlarmDue = due});
  AddEvent({.Type = 3, .Key = "{NOWHERE}", .Property = 0, .Start = At(2024, 3, 5, 12), .AlarmDue = due});
  const int later = AddEvent(
      {.Type = 0, .Key = "{LATER}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now() + 175.0 / 1440});

  Module->SetAlertTimer(30);
  Tick();
  EXPECT_THAT(Tags(), testing::ElementsAre(rent, own));
  ASSERT_EQ(Alerts().Messages.size(), 2u);
  EXPECT_EQ(Alerts().Messages[0].Text,
            "<B>Rent due</B><BR>Property: " + property + "<BR>Tenant: " + tenant +
                "<BR>Bring &lt;keys&gt; &amp; papers<BR><BR>Due 05/03/2024 12:00:00");
  EXPECT_EQ(Alerts().Messages[0].ImageIndex, 1);
  EXPECT_EQ(Alerts().Messages[1].Text, "<B>Dentist</B><BR><BR><BR>Due 05/03/2024 09:20:00");
  EXPECT_TRUE(Alerts().Visible());
  // The next alarm is the later one, in 2 h 55 min.
  EXPECT_EQ(Module->Alarms().Timer().Interval(), 175 * 60000);

  // The window stays up: a later check adds what came due, and nothing twice.
  Clock.SetNow(At(2024, 3, 5, 21, 6));
  Tick();
  EXPECT_THAT(Tags(), testing::ElementsAre(rent, own, later));
  // Once the window is closed, its messages go at the next check.
  Alerts().Shown = false;
  Exec("UPDATE Event SET AlarmDue = NULL");
  Tick();
  EXPECT_TRUE(Alerts().Messages.empty());
}

// A check that comes due while another operation of the data layer runs (a dialog's message loop
// lets timers run) waits 30 s at a time and reads nothing meanwhile.
TEST_F(DataModuleAlarmsTest, ACheckWaitsWhileAnotherOperationRuns) {
  const int id = AddEvent({.Key = "{DUE}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  tvds::TDataSet& events = Module->TableByName("tblEvent_");
  struct TCase {
    const char* Name;
    std::function<void()> Begin;
    std::function<void()> End;
  } cases[] = {
      {"operation scope", nullptr, nullptr},
      {"transaction", [&] { Module->DbPrimary().StartTransaction({"Event"}); },
       [&] { Module->DbPrimary().Rollback(); }},
      {"row being edited",
       [&] {
         events.Open();
         events.Edit();
       },
       [&] { events.Cancel(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Alerts().Messages.clear();
    Alerts().Shown = false;
    Module->SetAlertTimer(30);
    {
      std::optional<TDataModuleData::TOperationScope> scope;
      if (c.Begin)
        c.Begin();
      else
        scope.emplace(*Module);
      Tick();
      Tick();
      EXPECT_TRUE(Alerts().Messages.empty());
      EXPECT_EQ(Module->Alarms().Timer().Interval(), 30000);
      if (c.End) c.End();
    }
    Tick();
    EXPECT_THAT(Tags(), testing::ElementsAre(id));
  }
}

// Snoozing writes now + the minutes, seconds dropped; the snoozed message is tagged, taken out of
// the window, and not dismissed when the window closes.
TEST_F(DataModuleAlarmsTest, SnoozeMovesTheAlarmOn) {
  EXPECT_THAT(TDataModuleData::SnoozeChoices(),
              testing::ElementsAre(5, 10, 15, 30, 60, 120, 240, 360, 720, 1440));
  Clock.SetNow(At(2024, 3, 5, 9, 5, 40));
  const int first = AddEvent({.Key = "{A}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  const int second = AddEvent({.Key = "{B}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  const int third = AddEvent({.Key = "{C}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  Module->SetAlertTimer(30);
  Tick();
  ASSERT_THAT(Tags(), testing::ElementsAre(first, second, third));

  Alerts().Displayed = 1;
  Module->N1Day1Click(15);
  EXPECT_EQ(AlarmOf(second), "2024-03-05 09:20:00");
  EXPECT_THAT(Tags(), testing::ElementsAre(first, third));
  EXPECT_EQ(Module->Alarms().Timer().Interval(), 30000);

  Module->N1Day2Click(1440);
  EXPECT_EQ(AlarmOf(first), "2024-03-06 09:05:00");
  EXPECT_EQ(AlarmOf(third), "2024-03-06 09:05:00");
  EXPECT_THAT(Tags(), testing::ElementsAre(tvdata::TAlertWindowFlow::SnoozedTag,
                                           tvdata::TAlertWindowFlow::SnoozedTag));
  EXPECT_FALSE(Alerts().Visible());
  // Closing the window later leaves the snoozed alarms as they are.
  Module->AdvAlertWindow2Close();
  EXPECT_EQ(AlarmOf(first), "2024-03-06 09:05:00");
  // They come back when due, the earliest first.
  Clock.SetNow(At(2024, 3, 6, 9, 5));
  Tick();
  EXPECT_THAT(Tags(), testing::ElementsAre(second, first, third));
}

// A single event's alarm is cleared when dismissed; "Dismiss" takes only the message shown, "Dismiss
// All" asks, and closing the window or deleting a message dismisses what it held.
TEST_F(DataModuleAlarmsTest, DismissingClearsSingleAlarms) {
  const int a = AddEvent({.Key = "{A}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  const int b = AddEvent({.Key = "{B}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  const int c = AddEvent({.Key = "{C}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  const int d = AddEvent({.Key = "{D}", .Start = At(2024, 3, 5, 12), .AlarmDue = Clock.Now()});
  Module->SetAlertTimer(30);
  Tick();
  ASSERT_THAT(Tags(), testing::ElementsAre(a, b, c, d));

  Alerts().Displayed = 1;
  Module->MenuItemDismissClick();
  EXPECT_EQ(AlarmOf(b), "NULL");
  EXPECT_EQ(AlarmOf(a), Stamp(Clock.Now()));
  EXPECT_THAT(Tags(), testing::ElementsAre(a, c, d));
  EXPECT_TRUE(Alerts().Visible());

  Module->AdvAlertWindow2DeleteMessage(c);
  EXPECT_EQ(AlarmOf(c), "NULL");

  Shell.AnswerConfirm(false);
  Module->DismissAll1Click();
  EXPECT_EQ(AlarmOf(a), Stamp(Clock.Now()));
  Shell.AnswerConfirm(true);
  Module->DismissAll1Click();
  EXPECT_EQ(Shell.CallsOf("Confirm").back().Args[0], "Do you want to close and dismiss all alerts?");
  EXPECT_EQ(Shell.CallsOf("AlertHide").back().Args[0], "fade");
  EXPECT_EQ(AlarmOf(a), "NULL");
  EXPECT_EQ(AlarmOf(d), "NULL");
  EXPECT_FALSE(Alerts().Visible());
}

// Dismissing a recurring event's alarm moves it AlarmDelta minutes before the next occurrence
// still ahead; dismissed inside the warning time of an occurrence, the series keeps its alarms with
// the next one; a series with no later occurrence has none.
TEST_F(DataModuleAlarmsTest, DismissingARecurringAlarmMovesItToTheNextOccurrence) {
  struct TCase {
    const char* Name;
    const char* Rule;
    tvds::TDateTime Now;
    const char* Alarm;
  } cases[] = {
      {"before the warning time", "RRULE:FREQ=WEEKLY;INTERVAL=1", At(2024, 3, 5, 9, 5),
       "2024-03-05 11:45:00"},
      {"inside the warning time", "RRULE:FREQ=WEEKLY;INTERVAL=1", At(2024, 3, 5, 11, 50),
       "2024-03-12 11:45:00"},
      {"after the occurrence", "RRULE:FREQ=WEEKLY;INTERVAL=1", At(2024, 3, 5, 12, 30), "2024-03-12 11:45:00"},
      {"series over", "RRULE:FREQ=WEEKLY;INTERVAL=1;UNTIL=20240306", At(2024, 3, 5, 12, 30), "NULL"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM Event WHERE PlannerKey = '{WEEKLY}'");
    Clock.SetNow(c.Now);
    const int id = AddEvent({.Key = "{WEEKLY}",
                             .Start = At(2024, 2, 27, 12),
                             .Rule = c.Rule,
                             .AlarmDelta = 15,
                             .AlarmDue = At(2024, 2, 27, 11, 45)});
    Module->AlertWindow().DismissAlarm(id);
    EXPECT_EQ(AlarmOf(id), c.Alarm);
  }
  // A snoozed message's tag names no event.
  Module->AlertWindow().DismissAlarm(tvdata::TAlertWindowFlow::SnoozedTag);
}

}  // namespace
