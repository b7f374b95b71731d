// TAlertWindowFlow: the alert window's messages, and dismissing and snoozing from it.

#include "data/flows/alert_window_flow.h"

#include <exception>

#include "data/trace_log.h"

namespace tvdata {

namespace {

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

TAlertWindowFlow::TAlertWindowFlow(TShellServices& shell, TAlarmMonitor& monitor, TChangeNotices& notices)
    : FShell(shell), FMonitor(monitor), FNotices(notices) {
  FMonitor.SetOnCheck([this] { CheckAlerts(); });
}

void TAlertWindowFlow::CheckAlerts() {
  // A check inside another operation's message loop would run its SQL in the middle of that
  // operation: it comes back when the operation is over.
  if (FChecking || FMonitor.OperationRunning()) {
    FMonitor.SetAlertTimer(TAlarmMonitor::WaitSeconds);
    return;
  }
  FChecking = true;
  struct TChecking {
    bool& Flag;
    ~TChecking() { Flag = false; }
  } checking{FChecking};
  TAlertWindow* window = FShell.AlertWindow();
  if (window && !window->Visible()) window->ClearMessages();
  const int next = FMonitor.CheckDue([&](const TDueAlarm& alarm) {
    // A message still in the window is not shown twice.
    if (window && !HasTag(*window, alarm.EventId))
      window->AddMessage(alarm.Text, alarm.EventId, alarm.EventType);
  });
  if (window && window->MessageCount() > 0) window->Show();
  if (!FMonitor.Timer().Active()) FMonitor.SetAlertTimer(next);
}

void TAlertWindowFlow::DismissAlarm(int32_t eventId) {
  if (eventId != SnoozedTag) FMonitor.DismissAlarm(eventId);
}

void TAlertWindowFlow::DismissAllAlarms() {
  TNoticeBatch batch(FNotices);
  if (TAlertWindow* window = FShell.AlertWindow())
    for (int i = 0; i < window->MessageCount(); ++i) DismissAlarm(window->MessageTag(i));
}

void TAlertWindowFlow::SnoozeMessage(TAlertWindow& window, int index, int minutes) {
  try {
    FMonitor.SnoozeAlarm(window.MessageTag(index), minutes);
  } catch (const std::exception& error) {
    // A failed snooze leaves the alarm as it was: it comes again at a later check.
    LogFmt("Snooze failed: %s", error.what());
  }
  window.SetMessageTag(index, SnoozedTag);
}

void TAlertWindowFlow::SnoozeAllAlarms(int minutes) {
  {
    TNoticeBatch batch(FNotices);
    if (TAlertWindow* window = FShell.AlertWindow()) {
      for (int i = window->MessageCount() - 1; i >= 0; --i) SnoozeMessage(*window, i, minutes);
      window->Hide(false);
    }
  }
  FMonitor.SetAlertTimer(TAlarmMonitor::WaitSeconds);
}

void TAlertWindowFlow::DismissShown() {
  TAlertWindow* window = FShell.AlertWindow();
  const int shown = window ? ShownMessage(*window) : -1;
  if (shown < 0) return;
  // Only the message the user sees is dismissed; the others stay shown.
  DismissAlarm(window->MessageTag(shown));
  window->DeleteMessage(shown);
  if (window->MessageCount() == 0) window->Hide(false);
}

void TAlertWindowFlow::DismissAllAfterQuestion() {
  if (!FShell.Confirm("Do you want to close and dismiss all alerts?")) return;
  if (TAlertWindow* window = FShell.AlertWindow()) window->Hide(true);
  DismissAllAlarms();
}

void TAlertWindowFlow::SnoozeShown(int minutes) {
  TAlertWindow* window = FShell.AlertWindow();
  if (const int shown = window ? ShownMessage(*window) : -1; shown >= 0) {
    SnoozeMessage(*window, shown, minutes);
    window->DeleteMessage(shown);
  }
  FMonitor.SetAlertTimer(TAlarmMonitor::WaitSeconds);
}

}  // namespace tvdata
