// TDataModuleData: the alarms of planner events (data/services/alarm_monitor.h) and the alert
// window's showing (data/flows/alert_window_flow.h).

#include "data/data_module_parts.h"
#include "data/flows/alert_window_flow.h"
#include "data/services/alarm_monitor.h"

namespace tvdata {

// Passes alert window clicks on to the alert window flow, and the alarm timer and the list of
// snooze choices to the alarm monitor, without keeping any state here.
const std::vector<int>& TDataModuleData::SnoozeChoices() {
  return TAlarmMonitor::SnoozeChoices();
}

void TDataModuleData::SetAlertTimer(int seconds) {
  FParts->FAlarms->SetAlertTimer(seconds);
}

void TDataModuleData::MenuItemDismissClick() {
  FParts->FAlertWindow->DismissShown();
}

void TDataModuleData::DismissAll1Click() {
  FParts->FAlertWindow->DismissAllAfterQuestion();
}

void TDataModuleData::N1Day1Click(int minutes) {
  FParts->FAlertWindow->SnoozeShown(minutes);
}

// Takes minutes as N1Day1Click does, but applies them through SnoozeAllAlarms instead of to the
// shown alarms.
void TDataModuleData::N1Day2Click(int minutes) {
  FParts->FAlertWindow->SnoozeAllAlarms(minutes);
}

}  // namespace tvdata
