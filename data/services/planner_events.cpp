// TPlannerEvents: the events generated from the tenancies, and the storage of the planner
// screen's items.

#include "data/services/planner_events.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/services/recurring_generator.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/os/os_misc.h"

namespace tvdata {

namespace {

// Date-times count in days, so a time of day is a fraction: 12.0 / 24.0 is 0.5, and a midnight
// date plus 0.5 is 12:00 that day.
constexpr double Noon = 12.0 / 24.0;
constexpr double OneOClock = 13.0 / 24.0;
constexpr int SpanDays = 365;

void LogFailure(const char* what, const std::exception& error) {
  LogFmt("%s failed: %s", what, error.what());
}

}  // namespace

// The handler set here captures this, so it must not be called once the object is gone. The
// context and the gauge are held by reference and must outlive the object too.
TPlannerEvents::TPlannerEvents(TServiceContext& context, TOperationGauge& operations,
                               TPlannerEventsHooks hooks)
    : FContext(context), FOperations(operations), FHooks(std::move(hooks)) {
  FContext.Catalogue.tblEvent_().OnNewRecord = [this](tvds::TDataSet& dataSet) {
    tblEvent_NewRecord(dataSet);
  };
}

void TPlannerEvents::Progress(const std::string& text, double fraction) {
  if (FHooks.Progress) FHooks.Progress(text, fraction);
}

// SavePlannerItem relies on these defaults: it writes neither EventType nor IsDeleted, so a row
// appended there is the user's own through this handler.
void TPlannerEvents::tblEvent_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("EventType").SetAsInteger(0);
}

// ---- generated events

void TPlannerEvents::DeleteEventsOfType(int eventType) {
  try {
    if (FContext.Sql.ExecSqlFmt("delete from event where EventType = %d", eventType))
      FContext.Notices.Wrote({"Event"});
  } catch (const std::exception& error) {
    LogFailure("DeleteEventsOfType", error);
  }
}

// Rows are read from source and appended through tblAddEvents_, with failures caught at two
// levels: one around a single row, which is cancelled and logged while the loop goes on, and one
// around the whole pass, which ends it.
void TPlannerEvents::AddEventsFromQuery(const std::string& message, int eventType, int altDays, int span,
                                        int startDays, bool withAlarms, dezivadb::TDEZIVAQuery& source) {
  TOperationGauge::TScope operation(FOperations);
  TNoticeBatch batch(FContext.Notices);
  const TDateTime now = FContext.Clock.Now();
  dezivadb::TDEZIVATable& events = FContext.Catalogue.tblAddEvents_();
  // The events of one source commit together, not each on its own: a thousand tenants are not a
  // thousand commits. The rows written before a failure stay, as they did one by one; inside a
  // running transaction they join it, as they did.
  std::optional<TTransactionGuard> batchCommit;
  try {
    // Without a running transaction the guard opens one; otherwise batchCommit stays empty, the
    // commit below is skipped and the outer transaction decides.
    if (!FContext.Catalogue.Database().InTransaction())
      batchCommit.emplace(FContext.Catalogue.Database(), std::vector<std::string>{"Event"});
    Progress(message, 0.05);
    source.Close();
    source.Open();
    if (!events.Active()) events.Open();
    const int rows = source.RecordCount();
    int row = 0;
    for (source.First(); !source.Eof(); source.Next()) {
      // The row is counted before the date test, so skipped rows advance the bar too. Dividing by
      // rows + 1 keeps it short of full: 4 rows give 0.2, 0.4, 0.6, 0.8.
      Progress(message, static_cast<double>(++row) / (rows + 1));
      tvds::TField& start = source.FieldByName("StartTime");
      tvds::TField& altStart = source.FieldByName("AltStartTime");
      // Without either date the event has no day.
      if (start.IsNull() && altStart.IsNull()) continue;
      // The shift is added before DateOf drops the time. StartTime 10 March 09:30 with startDays 3
      // gives 13 March at midnight; AltStartTime and altDays count only when StartTime is null.
      const TDateTime day =
          DateOf(start.IsNull() ? altStart.AsDateTime() + altDays : start.AsDateTime() + startDays);
      const std::string rule = Trim(source.FieldByName("Recurrency").AsString());
      const std::string key = source.FieldByName("KeyValue").AsString();
      try {
        events.Append();
        events.FieldByName("EventType").SetAsInteger(eventType);
        events.FieldByName("TypeForeignKey").SetAsInteger(source.FieldByName("KeyValue").AsInteger());
        // Type and source key together keep the sources apart: KeyValue 42 of type 3 becomes
        // "3-42".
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
          // An expandable rule gives its next noon after now. Without one the answer is the
          // event's own noon, which may have passed: generated at 10:00, an event of today gets
          // its alarm; at 15:00 AlarmDue stays unset. A series with nothing left gives its last
          // date and fails the same test.
          const TDateTime alarm = TRecurringGenerator::NextOccurrence(rule, 0, now, day + Noon);
          if (alarm > now) events.FieldByName("AlarmDue").SetAsDateTime(alarm);
        }
        events.Post();
        FContext.Notices.Wrote({"Event"});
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
  try {
    // The commit stands outside the try above, so it is reached after a failed pass too, and its
    // own error is logged as well.
    if (batchCommit) batchCommit->Commit(false);
  } catch (const std::exception& error) {
    LogFailure("AddEventsFromQuery", error);
  }
  // The bar goes also after a failure, which ends the generation.
  Progress(message + ": Complete", 0);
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

// eventType must be 1 to 5, as it becomes the index: 4 reads EventTypes[3], so the table has to
// stay in type order. The old events go before the switch is read, so switching a type off clears
// its rows at the next run.
void TPlannerEvents::AddEventsOfType(int eventType) {
  const TEventTypeSpec& spec = EventTypes[eventType - 1];
  TUserSettings& settings = FContext.Settings;
  DeleteEventsOfType(spec.Type);
  if (!(settings.*spec.Shown)()) return;
  auto days = [&](int (TUserSettings::*get)()) { return get ? (settings.*get)() : 0; };
  AddEventsFromQuery(spec.Message, spec.Type, days(spec.AltDays), SpanDays, days(spec.StartDays),
                     spec.Alarms ? (settings.*spec.Alarms)() : true,
                     FContext.Catalogue.QueryByName(spec.Source));
}

void TPlannerEvents::RegeneratePlannerEvents() {
  // A type that is shown takes a scope of its own inside. This outer one keeps the depth at 1
  // between them, so that Running does not turn false and let a waiting timer in halfway.
  TOperationGauge::TScope operation(FOperations);
  for (int type : {1, 3, 4, 2, 5}) AddEventsOfType(type);
}

// ---- planner items

void TPlannerEvents::FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item) {
  TRentalPlannerItemDetails& details = item.ItemDetails();
  details.PropertyId = fields.FieldByName("PropertyId").AsInteger();
  details.TenantId = fields.FieldByName("TenantId").AsInteger();
  details.AlarmDelta = fields.FieldByName("AlarmDelta").AsInteger();
  tvds::TField& alarm = fields.FieldByName("AlarmDue");
  // 0 stands for no alarm in the item; ItemToFields turns it back into a null field.
  details.AlarmDue = alarm.IsNull() ? 0 : alarm.AsDateTime();
  item.ImageIndex = fields.FieldByName("EventType").AsInteger();
}

// Works in two directions. Details marked changed are written to the row; otherwise the row stays
// untouched and the item takes over its property.
void TPlannerEvents::ItemToFields(TPlannerItem& item, tvds::TDataSet& fields) {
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
  // An alarm already past is stored as none: at 10:00 one set for 09:00 becomes 0 and clears the
  // field.
  const TDateTime wanted = details.AlarmDue < FContext.Clock.Now() ? 0 : details.AlarmDue;
  if (wanted == 0)
    alarm.Clear();
  else
    alarm.SetAsDateTime(wanted);
  // Compared with what the row held, so saving an item with the same alarm asks for no new check.
  // Clearing a stored alarm counts as a change.
  if (wanted != stored)
    if (FHooks.AlarmsChanged) FHooks.AlarmsChanged(30);
  details.Changed = false;
}

void TPlannerEvents::SavePlannerItem(TPlannerItem& item) {
  // Shared by the edit and the insert. It ends in Post, so whatever else the row needs, such as
  // the key of a new one, must be set before the call.
  auto write = [&](tvds::TDataSet& row) {
    row.FieldByName("Subject").SetAsString(item.Subject);
    row.FieldByName("Notes").SetAsString(item.Notes);
    row.FieldByName("StartTime").SetAsDateTime(item.StartTime);
    row.FieldByName("EndTime").SetAsDateTime(item.EndTime);
    if (item.Recurrency.empty())
      row.FieldByName("Recurrency").Clear();
    else
      row.FieldByName("Recurrency").SetAsString(item.Recurrency);
    // 0 means the item has no bounds of its own; they then follow its start and end.
    row.FieldByName("MinTime").SetAsDateTime(item.MinTime != 0 ? item.MinTime : item.StartTime);
    row.FieldByName("MaxTime").SetAsDateTime(item.MaxTime != 0 ? item.MaxTime : item.EndTime);
    // The column's property, so that a new item and a moved one take it through the copy below.
    if (item.Resource) row.FieldByName("PropertyId").SetAsInteger(*item.Resource);
    ItemToFields(item, row);
    row.Post();
  };
  if (!item.Key.empty()) {
    // The key is the planner's text (a GUID in braces for the user's own events): a parameter.
    auto row = FContext.Sql.ValueQuery("select * from event where PlannerKey = :PlannerKey");
    row->SetRequestLive(true);
    Param(*row, "PlannerKey").SetAsString(item.Key);
    row->Open();
    if (!row->IsEmpty()) {
      row->Edit();
      CancelOnFailure(*row, [&] { write(*row); });
      return;
    }
  }
  dezivadb::TDEZIVATable& events = FContext.Catalogue.tblEvent_();
  if (!events.Active()) events.Open();
  // A key that named no row is kept for the new one; a new GUID is made only for an item without a
  // key.
  const std::string key = item.Key.empty() ? tvos::NewGuidText() : item.Key;
  events.Append();
  CancelOnFailure(events, [&] {
    events.FieldByName("PlannerKey").SetAsString(key);
    write(events);
  });
  // With the key in the item, the next save finds this row and edits it instead of adding another.
  item.Key = key;
}

void TPlannerEvents::DeletePlannerItem(const TPlannerItem& item) {
  if (item.Key.empty()) return;
  // The row stays in the table with its flag set; the notice goes out when a row matched.
  auto update = FContext.Sql.ValueQuery("update event set IsDeleted = true where PlannerKey = :PlannerKey");
  Param(*update, "PlannerKey").SetAsString(item.Key);
  update->ExecSQL();
  if (update->RowsAffected() > 0) FContext.Notices.Wrote({"Event"});
}

}  // namespace tvdata
