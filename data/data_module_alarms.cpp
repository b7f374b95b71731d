// TDataModuleData: the alarms of planner events (data/services/alarm_monitor.h) and the alert
// window's showing (data/flows/alert_window_flow.h).

#include "data/data_module.h"
#include "data/flows/alert_window_flow.h"
#include "data/services/alarm_monitor.h"

namespace tvdata {

static_assert(TDataModuleData::SnoozedTag == TAlertWindowFlow::SnoozedTag);

const std::vector<int>& TDataModuleData::SnoozeChoices() {
  return TAlarmMonitor::SnoozeChoices();
}

TTimer& TDataModuleData::TimerCheckAlert() {
  return FAlarms->Timer();
}

void TDataModuleData::CheckAlerts() {
  FAlertWindow->CheckAlerts();
}

void TDataModuleData::SetAlertTimer(int seconds) {
  FAlarms->SetAlertTimer(seconds);
}

bool TDataModuleData::OperationRunning() const {
  return FAlarms->OperationRunning();
}

std::string TDataModuleData::AlertMessageText(tvds::TDataSet& row) {
  return TAlarmMonitor::AlertMessageText(row);
}

bool TDataModuleData::AlertShowing() const {
  return FAlertWindow->AlertShowing();
}

bool TDataModuleData::AlertChecking() const {
  return FAlertWindow->AlertChecking();
}

void TDataModuleData::DismissAlarm(int32_t eventId) {
  FAlertWindow->DismissAlarm(eventId);
}

void TDataModuleData::DismissAllAlarms() {
  FAlertWindow->DismissAllAlarms();
}

void TDataModuleData::SnoozeAlarm(int32_t eventId, int minutes) {
  FAlarms->SnoozeAlarm(eventId, minutes);
}

void TDataModuleData::SnoozeAllAlarms(int minutes) {
  FAlertWindow->SnoozeAllAlarms(minutes);
}

void TDataModuleData::MenuItemDismissClick() {
  FAlertWindow->DismissShown();
}

void TDataModuleData::DismissAll1Click() {
  FAlertWindow->DismissAllAfterQuestion();
}

void TDataModuleData::N1Day1Click(int minutes) {
  FAlertWindow->SnoozeShown(minutes);
}

void TDataModuleData::N1Day2Click(int minutes) {
  FAlertWindow->SnoozeAllAlarms(minutes);
}

}  // namespace tvdata
