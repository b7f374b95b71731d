// TDataModuleData: the alarms of planner events: the check on the alarm timer, the messages of the
// alert window, dismissing and snoozing.

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "data/utilities.h"
#include "platform/dataset/formats.h"

namespace tvdata {

namespace {

constexpr int WaitSeconds = 30;
constexpr int IdleSeconds = 3600;
constexpr double MinutesPerDay = 1440.0;

// The texts of the row enter the window's rich text as text, never as markup.
std::string HtmlEscaped(const std::string& text) {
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

std::string Labelled(const std::string& label, const std::string& name) {
  const std::string trimmed = Trim(name);
  return trimmed.empty() ? "" : label + HtmlEscaped(trimmed) + "<BR>";
}

// The message the window shows, -1 for none.
int ShownMessage(TAlertWindow& window) {
  const int shown = window.DisplayedMessage();
  return shown >= 0 && shown < window.MessageCount() ? shown : -1;
}

bool HasTag(TAlertWindow& window, int32_t tag) {
  for (int i = 0; i < window.MessageCount(); ++i)
    if (window.MessageTag(i) == tag) return true;
  return false;
}

}  // namespace

const std::vector<int>& TDataModuleData::SnoozeChoices() {
  static const std::vector<int> choices = {5, 10, 15, 30, 60, 120, 240, 360, 720, 1440};
  return choices;
}

bool TDataModuleData::OperationRunning() const {
  if (FOperationDepth > 0 || FDbPrimary->InTransaction()) return true;
  return std::any_of(DataSets().begin(), DataSets().end(),
                     [](const dezivadb::TDEZIVADBDataSet* dataSet) { return Editing(*dataSet); });
}

void TDataModuleData::SetAlertTimer(int seconds) {
  FTimerCheckAlert->Stop();
  FRequeryAlerts = true;
  FTimerCheckAlert->Start(static_cast<int64_t>(seconds) * 1000);
}

std::string TDataModuleData::AlertMessageText(tvds::TDataSet& row) {
  // "<B>%s</B><BR>%s%s%s<BR><BR>Due %s": subject, property, tenant, notes, start.
  return "<B>" + HtmlEscaped(row.FieldByName("Subject").AsString()) + "</B><BR>" +
         Labelled("Property: ", row.FieldByName("PropertyName").AsString()) +
         Labelled("Tenant: ", row.FieldByName("TenantName").AsString()) +
         HtmlEscaped(row.FieldByName("Notes").AsString()) + "<BR><BR>Due " +
         tvds::FormatDateTime("dd/mm/yyyy hh:nn:ss", row.FieldByName("StartTime").AsDateTime());
}

void TDataModuleData::CheckAlerts() {
  // A check inside another operation's message loop would run its SQL in the middle of that
  // operation: it comes back when the operation is over.
  if (AlertChecking || OperationRunning()) {
    SetAlertTimer(WaitSeconds);
    return;
  }
  AlertChecking = true;
  struct TChecking {
    bool& Flag;
    ~TChecking() { Flag = false; }
  } checking{AlertChecking};
  TAlertWindow* window = FServices.Shell.AlertWindow();
  if (window && !window->Visible()) window->ClearMessages();
  FTimerCheckAlert->Stop();
  int next = IdleSeconds;
  try {
    const TDateTime now = FServices.Clock.Now();
    dezivadb::TDEZIVAQuery& alerts = Catalogue().sqlAlertsDue_();
    if (FRequeryAlerts) alerts.Close();
    if (!alerts.Active()) {
      Param(alerts, "Until").SetAsDateTime(now + 1);
      alerts.Open();
    }
    for (; !alerts.Eof() && now >= alerts.FieldByName("AlarmDue").AsDateTime(); alerts.Next()) {
      const int32_t eventId = alerts.FieldByName("EventId").AsInteger();
      // A message still in the window is not shown twice.
      if (window && !HasTag(*window, eventId))
        window->AddMessage(AlertMessageText(alerts), eventId, alerts.FieldByName("EventType").AsInteger());
    }
    if (alerts.Eof()) {
      FRequeryAlerts = true;
    } else {
      const int64_t ms = std::llround((alerts.FieldByName("AlarmDue").AsDateTime() - now) * 86400000.0);
      next = std::max<int64_t>(WaitSeconds, ms / 60000 * 60);
      FRequeryAlerts = false;
    }
  } catch (...) {
    // The timer goes on also after a failed check.
    if (!FTimerCheckAlert->Active()) SetAlertTimer(IdleSeconds);
    throw;
  }
  if (window && window->MessageCount() > 0) window->Show();
  if (!FTimerCheckAlert->Active()) SetAlertTimer(next);
}

void TDataModuleData::DismissAlarm(int32_t eventId) {
  if (eventId == SnoozedTag) return;
  auto row = ValueQuery("select * from event where EventId = :EventId");
  row->SetRequestLive(true);
  Param(*row, "EventId").SetAsInteger(eventId);
  row->Open();
  if (row->IsEmpty()) return;
  const std::string rule = Trim(row->FieldByName("Recurrency").AsString());
  row->Edit();
  CancelOnFailure(*row, [&] {
    tvds::TField& alarm = row->FieldByName("AlarmDue");
    alarm.Clear();
    if (!rule.empty()) {
      // The next alarm is the first one still ahead: an occurrence whose warning time has begun
      // already is passed over, so dismissing inside the warning time keeps the series' alarms.
      const TDateTime now = FServices.Clock.Now();
      const int delta = row->FieldByName("AlarmDelta").AsInteger();
      const TDateTime next = NextOccurrence(rule, delta, now + delta / MinutesPerDay,
                                            row->FieldByName("StartTime").AsDateTime());
      if (next > now) alarm.SetAsDateTime(next);
    }
    row->Post();
  });
}

void TDataModuleData::DismissAllAlarms() {
  if (TAlertWindow* window = FServices.Shell.AlertWindow())
    for (int i = 0; i < window->MessageCount(); ++i) DismissAlarm(window->MessageTag(i));
  RefreshIfActive(Catalogue().tblEvent_());
}

void TDataModuleData::SnoozeAlarm(int32_t eventId, int minutes) {
  const TDateTime until = FServices.Clock.Now() + minutes / MinutesPerDay;
  // Whole minutes: seconds are dropped, and the millisecond rounding keeps 9:20 from being 9:19.
  const TDateTime minute =
      tvds::MSecsToDateTime(std::floor(tvds::DateTimeToMSecs(until) / 60000.0 + 1e-6) * 60000.0);
  int year = 0, month = 0, day = 0, hour = 0, min = 0, second = 0, msec = 0;
  tvds::DecodeDate(minute, year, month, day);
  tvds::DecodeTime(minute, hour, min, second, msec);
  ExecSqlFmt("Update Event Set AlarmDue = '%d-%d-%d %d:%d' where EventId  = %d", year, month, day, hour, min,
             eventId);
}

void TDataModuleData::SnoozeMessage(TAlertWindow& window, int index, int minutes) {
  try {
    SnoozeAlarm(window.MessageTag(index), minutes);
  } catch (const std::exception& error) {
    // A failed snooze leaves the alarm as it was: it comes again at a later check.
    LogFmt("Snooze failed: %s", error.what());
  }
  window.SetMessageTag(index, SnoozedTag);
}

void TDataModuleData::SnoozeAllAlarms(int minutes) {
  if (TAlertWindow* window = FServices.Shell.AlertWindow()) {
    for (int i = window->MessageCount() - 1; i >= 0; --i) {
      SnoozeMessage(*window, i, minutes);
    }
    window->Hide(false);
  }
  RefreshIfActive(Catalogue().tblEvent_());
  SetAlertTimer(WaitSeconds);
}

void TDataModuleData::MenuItemDismissClick() {
  TAlertWindow* window = FServices.Shell.AlertWindow();
  const int shown = window ? ShownMessage(*window) : -1;
  if (shown < 0) return;
  // Only the message the user sees is dismissed; the others stay shown.
  DismissAlarm(window->MessageTag(shown));
  window->DeleteMessage(shown);
  if (window->MessageCount() == 0) window->Hide(false);
  RefreshIfActive(Catalogue().tblEvent_());
}

void TDataModuleData::DismissAll1Click() {
  if (!FServices.Shell.Confirm("Do you want to close and dismiss all alerts?")) return;
  if (TAlertWindow* window = FServices.Shell.AlertWindow()) window->Hide(true);
  DismissAllAlarms();
}

void TDataModuleData::N1Day1Click(int minutes) {
  TAlertWindow* window = FServices.Shell.AlertWindow();
  if (const int shown = window ? ShownMessage(*window) : -1; shown >= 0) {
    SnoozeMessage(*window, shown, minutes);
    window->DeleteMessage(shown);
  }
  SetAlertTimer(WaitSeconds);
}

void TDataModuleData::N1Day2Click(int minutes) {
  SnoozeAllAlarms(minutes);
}

}  // namespace tvdata
