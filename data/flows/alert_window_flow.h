#pragma once
// TAlertWindowFlow: the shell's alert window of alarms: which alarms it shows, and the user's
// dismissing and snoozing from it.
//
// A check (the alarm timer's, CheckAlerts) puts the due alarms of the next day into the window
// as messages (tag EventId, image EventType), each once, shows the window when it holds any and
// re-arms the timer for the next alarm. A check that comes due while another check or an
// operation of the data layer runs waits 30 s. A snoozed message is tagged SnoozedTag: it is not
// dismissed when the window closes. GUI thread only; the shell and the monitor outlive it.

#include <cstdint>

#include "data/change_notices.h"
#include "data/services/alarm_monitor.h"
#include "data/shell_services.h"

namespace tvdata {

class TAlertWindowFlow {
 public:
  // Wires the monitor's timer to CheckAlerts.
  TAlertWindowFlow(TShellServices& shell, TAlarmMonitor& monitor, TChangeNotices& notices);
  TAlertWindowFlow(const TAlertWindowFlow&) = delete;
  TAlertWindowFlow& operator=(const TAlertWindowFlow&) = delete;

  static constexpr int32_t SnoozedTag = -99999;
  bool AlertShowing() const { return FShowing; }
  bool AlertChecking() const { return FChecking; }

  void CheckAlerts();
  // The monitor's dismiss, nothing for a snoozed message's tag.
  void DismissAlarm(int32_t eventId);
  // Dismisses the event of every message in the window.
  void DismissAllAlarms();
  // Snoozes every message's event, hides the window and checks again in 30 s.
  void SnoozeAllAlarms(int minutes);
  // The message shown: dismissed and deleted (the window hidden when it was the last).
  void DismissShown();
  // After "Do you want to close and dismiss all alerts?": the window fades and every alarm goes.
  void DismissAllAfterQuestion();
  // The message shown: snoozed and deleted; the check again in 30 s.
  void SnoozeShown(int minutes);

 private:
  // Snoozes the message's event (a failure is only logged) and tags the message snoozed.
  void SnoozeMessage(TAlertWindow& window, int index, int minutes);

  TShellServices& FShell;
  TAlarmMonitor& FMonitor;
  TChangeNotices& FNotices;
  bool FShowing = false;
  bool FChecking = false;
};

}  // namespace tvdata
