// TAlarmMonitor: the alarm timer, the alarms due, and the writes of dismissing and snoozing.

#include "data/services/alarm_monitor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/services/recurring_generator.h"
#include "data/sql_runner.h"
#include "data/utilities.h"
#include "platform/dataset/formats.h"

namespace tvdata {

namespace {

// Finds the planner events whose alarm time has come, hands each one's text to a caller and writes
// the new alarm time when one is dismissed or snoozed. The timer only calls the hook. CheckDue
// stops the timer and, when it succeeds, does not start it again, so its caller has to restart it
// with the seconds returned. FRequeryAlerts decides whether the next check reads the alarms again
// or goes on from the row where the last one stopped; SetAlertTimer asks for a fresh read. Times
// are counted in days, so minutes are divided by this constant.
constexpr double MinutesPerDay = 1440.0;

// The texts of the row enter the window's rich text as text, never as markup.
std::string HtmlEscaped(const std::string& text) {
  // One pass over the input, so an ampersand written by a replacement is not escaped a second
  // time.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A blank name gives an empty string, so its whole line disappears, label and line break included.
std::string Labelled(const std::string& label, const std::string& name) {
  const std::string trimmed = Trim(name);
  return trimmed.empty() ? "" : label + HtmlEscaped(trimmed) + "<BR>";
}

}  // namespace

TAlarmMonitor::TAlarmMonitor(TServiceContext& context, TOperationGauge& operations, TScheduler& scheduler)
    : FContext(context), FOperations(operations) {
  // The hook is looked up at each firing, so it may be set after construction; until then a firing
  // does nothing.
  FTimer = scheduler.CreateTimer([this] {
    if (FOnCheck) FOnCheck();
  });
}

// CheckDue does not ask this itself, so the code that runs the check has to ask first.
bool TAlarmMonitor::OperationRunning() const {
  if (FOperations.Running() || FContext.Catalogue.Database().InTransaction()) return true;
  const auto& dataSets = FContext.Catalogue.DataSets();
  return std::any_of(dataSets.begin(), dataSets.end(),
                     [](const dezivadb::TDEZIVADBDataSet* dataSet) { return Editing(*dataSet); });
}

void TAlarmMonitor::SetAlertTimer(int seconds) {
  FTimer->Stop();
  FRequeryAlerts = true;
  // Widened before the multiplication, so a long interval cannot overflow an int.
  FTimer->Start(static_cast<int64_t>(seconds) * 1000);
}

int TAlarmMonitor::CheckDue(const std::function<void(const TDueAlarm&)>& show) {
  // Stopped before anything is shown, so that the timer does not fire into a check still running.
  FTimer->Stop();
  int next = IdleSeconds;
  try {
    const TDateTime now = FContext.Clock.Now();
    dezivadb::TDEZIVAQuery& alerts = FContext.Catalogue.sqlAlertsDue_();
    if (FRequeryAlerts) alerts.Close();
    if (!alerts.Active()) {
      // The query reaches a day past now, because the first row not yet due tells when to check
      // next.
      Param(alerts, "Until").SetAsDateTime(now + 1);
      alerts.Open();
    }
    // Relies on the rows coming in order of AlarmDue, since the loop ends at the first one still
    // ahead. The cursor stays on that row, and a later check without a new read goes on from
    // there.
    for (; !alerts.Eof() && now >= alerts.FieldByName("AlarmDue").AsDateTime(); alerts.Next())
      show({alerts.FieldByName("EventId").AsInteger(), alerts.FieldByName("EventType").AsInteger(),
            AlertMessageText(alerts)});
    if (alerts.Eof()) {
      FRequeryAlerts = true;
    } else {
      const int64_t ms = std::llround((alerts.FieldByName("AlarmDue").AsDateTime() - now) * 86400000.0);
      // Rounded down to whole minutes: 630000 ms gives 10 * 60 = 600 seconds, while 45000 ms gives
      // 0 and is raised to 30.
      next = static_cast<int>(std::max<int64_t>(WaitSeconds, ms / 60000 * 60));
      FRequeryAlerts = false;
    }
  } catch (...) {
    // The timer goes on also after a failed check.
    if (!FTimer->Active()) SetAlertTimer(IdleSeconds);
    throw;
  }
  return next;
}

const std::vector<int>& TAlarmMonitor::SnoozeChoices() {
  static const std::vector<int> choices = {5, 10, 15, 30, 60, 120, 240, 360, 720, 1440};
  return choices;
}

std::string TAlarmMonitor::AlertMessageText(tvds::TDataSet& row) {
  // "<B>%s</B><BR>%s%s%s<BR><BR>Due %s": subject, property, tenant, notes, start.
  return "<B>" + HtmlEscaped(row.FieldByName("Subject").AsString()) + "</B><BR>" +
         Labelled("Property: ", row.FieldByName("PropertyName").AsString()) +
         Labelled("Tenant: ", row.FieldByName("TenantName").AsString()) +
         HtmlEscaped(row.FieldByName("Notes").AsString()) + "<BR><BR>Due " +
         tvds::FormatDateTime("dd/mm/yyyy hh:nn:ss", row.FieldByName("StartTime").AsDateTime());
}

void TAlarmMonitor::DismissAlarm(int32_t eventId) {
  auto row = FContext.Sql.ValueQuery("select * from event where EventId = :EventId");
  row->SetRequestLive(true);
  Param(*row, "EventId").SetAsInteger(eventId);
  row->Open();
  if (row->IsEmpty()) return;
  const std::string rule = Trim(row->FieldByName("Recurrency").AsString());
  row->Edit();
  CancelOnFailure(*row, [&] {
    tvds::TField& alarm = row->FieldByName("AlarmDue");
    // Cleared first, so that a single event, or a series with no later alarm, is posted without
    // one.
    alarm.Clear();
    if (!rule.empty()) {
      // The next alarm is the first one still ahead: an occurrence whose warning time has begun
      // already is passed over, so dismissing inside the warning time keeps the series' alarms.
      const TDateTime now = FContext.Clock.Now();
      const int delta = row->FieldByName("AlarmDelta").AsInteger();
      // The search starts delta minutes ahead. With a delta of 15 at 10:00 it starts from 10:15,
      // so an occurrence at 10:10, whose alarm fell at 9:55, is not chosen again.
      const TDateTime next = TRecurringGenerator::NextOccurrence(rule, delta, now + delta / MinutesPerDay,
                                                                 row->FieldByName("StartTime").AsDateTime());
      if (next > now) alarm.SetAsDateTime(next);
    }
    row->Post();
  });
  FContext.Notices.Wrote({"Event"});
}

void TAlarmMonitor::SnoozeAlarm(int32_t eventId, int minutes) {
  // The constant is a double, so 30 minutes become 30 / 1440.0 of a day; an integer division would
  // give 0.
  const TDateTime until = FContext.Clock.Now() + minutes / MinutesPerDay;
  // Whole minutes: seconds are dropped, and the millisecond rounding keeps 9:20 from being 9:19.
  const TDateTime minute =
      tvds::MSecsToDateTime(std::floor(tvds::DateTimeToMSecs(until) / 60000.0 + 1e-6) * 60000.0);
  int year = 0, month = 0, day = 0, hour = 0, min = 0, second = 0, msec = 0;
  tvds::DecodeDate(minute, year, month, day);
  tvds::DecodeTime(minute, hour, min, second, msec);
  // The time is written without seconds or padding, such as 2024-3-5 9:5, which is why it was cut
  // to the minute above.
  if (FContext.Sql.ExecSqlFmt("Update Event Set AlarmDue = '%d-%d-%d %d:%d' where EventId  = %d", year, month,
                              day, hour, min, eventId))
    FContext.Notices.Wrote({"Event"});
}

}  // namespace tvdata
