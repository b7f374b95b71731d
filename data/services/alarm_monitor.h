#pragma once
// TAlarmMonitor: the alarms of planner events: the alarm timer, the alarms due, dismissing and
// snoozing an event's alarm.
//
// The timer (made stopped on the scheduler) runs the hook set by SetOnCheck, whoever shows the
// alarms. A check (CheckDue) hands each due alarm of the next day to its caller and answers the
// seconds until the next one (3600 with none pending, else its whole minutes, at least 30); it
// waits while an operation of the gauge runs, a transaction is open on the database or a dataset
// is edited (OperationRunning). Writes report table "Event". GUI thread only; made once over the
// catalogue, which outlives it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/scheduler.h"
#include "data/services/operation_gauge.h"
#include "data/services/service_context.h"

namespace tvdata {

// An alarm due: its event, the event's type (the message's image) and the message text.
struct TDueAlarm {
  int32_t EventId = 0;
  int EventType = 0;
  std::string Text;
};

class TAlarmMonitor {
 public:
  TAlarmMonitor(TServiceContext& context, TOperationGauge& operations, TScheduler& scheduler);
  TAlarmMonitor(const TAlarmMonitor&) = delete;
  TAlarmMonitor& operator=(const TAlarmMonitor&) = delete;

  static constexpr int WaitSeconds = 30;
  static constexpr int IdleSeconds = 3600;
  // The snooze choices in minutes: 5, 10, 15, 30 minutes, 1, 2, 4, 6, 12 hours, 1 day.
  static const std::vector<int>& SnoozeChoices();
  // The message of an alarm row of sqlAlertsDue_: subject, property, tenant and notes as text
  // (never markup), then the start.
  static std::string AlertMessageText(tvds::TDataSet& row);

  void SetOnCheck(std::function<void()> check) { FOnCheck = std::move(check); }
  TTimer& Timer() { return *FTimer; }
  // Restarts the timer at the interval, re-reading the alarms at its next check.
  void SetAlertTimer(int seconds);
  // The timer stopped, the due alarms of the next day to `show` in order, and the seconds until
  // the next alarm. A failure leaves the timer running (an hour) and passes on.
  int CheckDue(const std::function<void(const TDueAlarm&)>& show);
  // A gauge operation, a transaction on the database, or a dataset being edited.
  bool OperationRunning() const;
  // A recurring event's alarm moves to AlarmDelta minutes before its next occurrence after now
  // (none when there is no later one); a single event's is cleared. Nothing for another id.
  void DismissAlarm(int32_t eventId);
  // The alarm to now + minutes, in whole minutes.
  void SnoozeAlarm(int32_t eventId, int minutes);

 private:
  TServiceContext& FContext;
  TOperationGauge& FOperations;
  std::unique_ptr<TTimer> FTimer;
  std::function<void()> FOnCheck;
  bool FRequeryAlerts = false;
};

}  // namespace tvdata
