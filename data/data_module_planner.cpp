// TDataModuleData: the planner's events generated from the tenancies, and the storage of the
// planner screen's items.

#include <exception>
#include <string>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/delayed_calls.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/os/os_misc.h"

namespace tvdata {

namespace {

constexpr double Noon = 12.0 / 24.0;
constexpr double OneOClock = 13.0 / 24.0;
constexpr int SpanDays = 365;

void LogFailure(const char* what, const std::exception& error) {
  LogFmt("%s failed: %s", what, error.what());
}

}  // namespace

void TDataModuleData::WirePlannerAndAlarms() {
  FTimerCheckAlert = FServices.Timer.Scheduler().CreateTimer([this] { TimerCheckAlertTimer(); });
  Catalogue().tblEvent_().OnNewRecord = [this](tvds::TDataSet& dataSet) { tblEvent_NewRecord(dataSet); };
}

void TDataModuleData::tblEvent_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("EventType").SetAsInteger(0);
}

// ---- generated events

void TDataModuleData::DeleteEventsOfType(int eventType) {
  try {
    ExecSqlFmt("delete from event where EventType = %d", eventType);
  } catch (const std::exception& error) {
    LogFailure("DeleteEventsOfType", error);
  }
}

void TDataModuleData::AddEventsFromQuery(const std::string& message, int eventType, int altDays, int span,
                                         int startDays, bool withAlarms, dezivadb::TDEZIVAQuery& source) {
  TOperationScope operation(*this);
  TShellServices& shell = FServices.Shell;
  const TDateTime now = FServices.Clock.Now();
  dezivadb::TDEZIVATable& events = Catalogue().tblAddEvents_();
  try {
    shell.ShowProgress(message, 0.05);
    source.Close();
    source.Open();
    if (!events.Active()) events.Open();
    const int rows = source.RecordCount();
    int row = 0;
    for (source.First(); !source.Eof(); source.Next()) {
      shell.ShowProgress(message, static_cast<double>(++row) / (rows + 1));
      tvds::TField& start = source.FieldByName("StartTime");
      tvds::TField& altStart = source.FieldByName("AltStartTime");
      // Without either date the event has no day.
      if (start.IsNull() && altStart.IsNull()) continue;
      const TDateTime day =
          DateOf(start.IsNull() ? altStart.AsDateTime() + altDays : start.AsDateTime() + startDays);
      const std::string rule = Trim(source.FieldByName("Recurrency").AsString());
      const std::string key = source.FieldByName("KeyValue").AsString();
      try {
        events.Append();
        events.FieldByName("EventType").SetAsInteger(eventType);
        events.FieldByName("TypeForeignKey").SetAsInteger(source.FieldByName("KeyValue").AsInteger());
        events.FieldByName("PlannerKey").SetAsString(std::to_string(eventType) + "-" + key);
        events.FieldByName("PropertyId").SetAsInteger(source.FieldByName("PropertyId").AsInteger());
        events.FieldByName("TenantId").SetAsInteger(source.FieldByName("TenantId").AsInteger());
        events.FieldByName("Subject").SetAsString(source.FieldByName("Subject").AsString());
        events.FieldByName("StartTime").SetAsDateTime(day + Noon);
        events.FieldByName("EndTime").SetAsDateTime(day + OneOClock);
        if (rule.empty())
          events.FieldByName("Recurrency").Clear();
        else
          events.FieldByName("Recurrency").SetAsString(rule);
        events.FieldByName("MinTime").SetAsDateTime(day);
        events.FieldByName("MaxTime").SetAsDateTime(rule.empty() ? day : day + span);
        events.FieldByName("IsDeleted").SetAsBoolean(false);
        events.FieldByName("AlarmDelta").SetAsInteger(0);
        if (withAlarms) {
          const TDateTime alarm = NextOccurrence(rule, 0, now, day + Noon);
          if (alarm > now) events.FieldByName("AlarmDue").SetAsDateTime(alarm);
        }
        events.Post();
      } catch (const std::exception& error) {
        if (Editing(events)) events.Cancel();
        LogFailure(("AddEventsFromQuery " + std::to_string(eventType) + "-" + key).c_str(), error);
      }
    }
    source.Close();
  } catch (const std::exception& error) {
    if (Editing(events)) events.Cancel();
    LogFailure("AddEventsFromQuery", error);
  }
  // The bar goes also after a failure, which ends the generation.
  shell.ShowProgress(message + ": Complete", 0);
}

namespace {

// The five generated types: the switch that shows them in the planner, the progress message, the
// switch of their alarms (none: always), their source, and the days added to the alternative
// start and to the start.
struct TEventTypeSpec {
  int Type;
  bool (TUserSettings::*Shown)();
  const char* Message;
  bool (TUserSettings::*Alarms)();
  const char* Source;
  int (TUserSettings::*AltDays)();
  int (TUserSettings::*StartDays)();
};

const TEventTypeSpec EventTypes[] = {
    {1, &TUserSettings::GetShowRentInPlanner, "Updating Planner Rents", &TUserSettings::GetShowRentAlarms,
     "sqlRentDueEvents", nullptr, nullptr},
    {2, &TUserSettings::GetShowUnpaidRentAlarms, "Updating Overdue Rent", nullptr, "sqlUnpaidRentEvents",
     &TUserSettings::GetUnpaidRentAlarmDays, &TUserSettings::GetUnpaidRentAlarmDays},
    {3, &TUserSettings::GetShowRentReviewsInPlanner, "Updating Planner Rent Reviews",
     &TUserSettings::GetShowRentReviewAlarms, "sqlRentReviewEvents", &TUserSettings::GetRentReviewAlarmDays,
     nullptr},
    {4, &TUserSettings::GetShowInspectionDueInPlanner, "Updating Planner Inspections",
     &TUserSettings::GetShowInspectionDueAlarms, "sqlInspectionEvents",
     &TUserSettings::GetInspectionAlarmDays, &TUserSettings::GetInspectionAlarmDays},
    {5, &TUserSettings::GetShowTenancyEndsInPlanner, "Updating Planner Tenancy End",
     &TUserSettings::GetShowTenancyEndAlarms, "sqlTenancyEndEvents", nullptr, nullptr},
};

}  // namespace

void TDataModuleData::AddEventsOfType(int eventType) {
  const TEventTypeSpec& spec = EventTypes[eventType - 1];
  TUserSettings& settings = FServices.Settings;
  DeleteEventsOfType(spec.Type);
  if (!(settings.*spec.Shown)()) return;
  auto days = [&](int (TUserSettings::*get)()) { return get ? (settings.*get)() : 0; };
  AddEventsFromQuery(spec.Message, spec.Type, days(spec.AltDays), SpanDays, days(spec.StartDays),
                     spec.Alarms ? (settings.*spec.Alarms)() : true, QueryByName(spec.Source));
}

void TDataModuleData::AddRentDueEvents() {
  AddEventsOfType(1);
}

void TDataModuleData::AddUnpaidRentEvents() {
  AddEventsOfType(2);
}

void TDataModuleData::AddRentReviewEvents() {
  AddEventsOfType(3);
}

void TDataModuleData::AddInspectionEvents() {
  AddEventsOfType(4);
}

void TDataModuleData::AddTenancyEndEvents() {
  AddEventsOfType(5);
}

void TDataModuleData::RegeneratePlannerEvents() {
  TOperationScope operation(*this);
  AddRentDueEvents();
  AddRentReviewEvents();
  AddInspectionEvents();
  AddUnpaidRentEvents();
  AddTenancyEndEvents();
}

// ---- planner items

void TDataModuleData::FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item) {
  TRentalPlannerItemDetails& details = item.ItemDetails();
  details.PropertyId = fields.FieldByName("PropertyId").AsInteger();
  details.TenantId = fields.FieldByName("TenantId").AsInteger();
  details.AlarmDelta = fields.FieldByName("AlarmDelta").AsInteger();
  tvds::TField& alarm = fields.FieldByName("AlarmDue");
  details.AlarmDue = alarm.IsNull() ? 0 : alarm.AsDateTime();
  item.ImageIndex = fields.FieldByName("EventType").AsInteger();
}

void TDataModuleData::ItemToFields(TPlannerItem& item, tvds::TDataSet& fields) {
  TRentalPlannerItemDetails& details = item.ItemDetails();
  if (!details.Changed) {
    // Moving an item to another property's column in the planner changes only its property.
    const int32_t property = fields.FieldByName("PropertyId").AsInteger();
    if (property != details.PropertyId) {
      details.PropertyId = property;
      details.TenantId = -1;
    }
    return;
  }
  fields.FieldByName("PropertyId").SetAsInteger(details.PropertyId);
  fields.FieldByName("TenantId").SetAsInteger(details.TenantId);
  fields.FieldByName("AlarmDelta").SetAsInteger(details.AlarmDelta);
  tvds::TField& alarm = fields.FieldByName("AlarmDue");
  const TDateTime stored = alarm.IsNull() ? 0 : alarm.AsDateTime();
  const TDateTime wanted = details.AlarmDue < FServices.Clock.Now() ? 0 : details.AlarmDue;
  if (wanted == 0)
    alarm.Clear();
  else
    alarm.SetAsDateTime(wanted);
  if (wanted != stored) SetAlertTimer(30);
  details.Changed = false;
}

void TDataModuleData::SavePlannerItem(TPlannerItem& item) {
  auto write = [&](tvds::TDataSet& row) {
    row.FieldByName("Subject").SetAsString(item.Subject);
    row.FieldByName("Notes").SetAsString(item.Notes);
    row.FieldByName("StartTime").SetAsDateTime(item.StartTime);
    row.FieldByName("EndTime").SetAsDateTime(item.EndTime);
    if (item.Recurrency.empty())
      row.FieldByName("Recurrency").Clear();
    else
      row.FieldByName("Recurrency").SetAsString(item.Recurrency);
    row.FieldByName("MinTime").SetAsDateTime(item.MinTime != 0 ? item.MinTime : item.StartTime);
    row.FieldByName("MaxTime").SetAsDateTime(item.MaxTime != 0 ? item.MaxTime : item.EndTime);
    // The column's property, so that a new item and a moved one take it through the copy below.
    if (item.Resource) row.FieldByName("PropertyId").SetAsInteger(*item.Resource);
    ItemToFields(item, row);
    row.Post();
  };
  if (!item.Key.empty()) {
    // The key is the planner's text (a GUID in braces for the user's own events): a parameter.
    auto row = ValueQuery("select * from event where PlannerKey = :PlannerKey");
    row->SetRequestLive(true);
    Param(*row, "PlannerKey").SetAsString(item.Key);
    row->Open();
    if (!row->IsEmpty()) {
      row->Edit();
      CancelOnFailure(*row, [&] { write(*row); });
      return;
    }
  }
  dezivadb::TDEZIVATable& events = Catalogue().tblEvent_();
  if (!events.Active()) events.Open();
  const std::string key = item.Key.empty() ? tvos::NewGuidText() : item.Key;
  events.Append();
  CancelOnFailure(events, [&] {
    events.FieldByName("PlannerKey").SetAsString(key);
    write(events);
  });
  item.Key = key;
}

void TDataModuleData::DeletePlannerItem(const TPlannerItem& item) {
  if (item.Key.empty()) return;
  auto update = ValueQuery("update event set IsDeleted = true where PlannerKey = :PlannerKey");
  Param(*update, "PlannerKey").SetAsString(item.Key);
  update->ExecSQL();
}

}  // namespace tvdata
