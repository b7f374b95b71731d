#pragma once
// TPlannerEvents: the planner's Event rows: those generated from the tenancies and the planner
// screen's own items.
//
// Event rows of EventType 1 rent due, 2 unpaid rent, 3 rent review, 4 inspection due and 5
// tenancy end are generated from the tenancies with PlannerKey "<type>-<tenant id>"; type 0 is
// the user's own, keyed by a GUID text in braces. Generation drops its errors into the trace log:
// the planner then lacks those events, nothing else changes. Its progress goes to the hook
// Progress; an alarm changed by an item asks for the hook AlarmsChanged (a check soon).
// Generation runs as an operation of the gauge. Writes by statement report table "Event".
// GUI thread only; made once over the catalogue, which outlives it.

#include <functional>
#include <string>

#include "data/planner_item.h"
#include "data/services/operation_gauge.h"
#include "data/services/service_context.h"

namespace tvdata {

struct TPlannerEventsHooks {
  // The status text and the bar at the fraction (0: hidden).
  std::function<void(const std::string& text, double fraction)> Progress;
  // The alarms to be checked again in the seconds.
  std::function<void(int seconds)> AlarmsChanged;
};

class TPlannerEvents {
 public:
  // Wires tblEvent_'s new rows (the user's own, not deleted).
  TPlannerEvents(TServiceContext& context, TOperationGauge& operations, TPlannerEventsHooks hooks);
  TPlannerEvents(const TPlannerEvents&) = delete;
  TPlannerEvents& operator=(const TPlannerEvents&) = delete;

  // One type's events from the source's rows (KeyValue, PropertyId, TenantId, StartTime,
  // AltStartTime, Subject, Recurrency): on the day StartTime + startDays (AltStartTime + altDays
  // when StartTime is null) from 12:00 to 13:00, shown for `span` days when recurring; with
  // alarms, AlarmDue is the first occurrence after now. A row that cannot be stored is skipped.
  void AddEventsFromQuery(const std::string& message, int eventType, int altDays, int span, int startDays,
                          bool withAlarms, dezivadb::TDEZIVAQuery& source);
  void DeleteEventsOfType(int eventType);
  // Deletes the events of a generated type (1 to 5) and makes them again when the planner shows it.
  void AddEventsOfType(int eventType);
  // Every generated type, as AddEventsOfType.
  void RegeneratePlannerEvents();
  // The planner's item source: rows to items and items to rows. `fields` is the Event row.
  void FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item);
  // REQUIRES: fields is editing or inserting when the item's details are marked changed.
  void ItemToFields(TPlannerItem& item, tvds::TDataSet& fields);
  // Stores the item's times, texts and details in its row, found by its key as a parameter; an
  // item without a key (or whose key names no row) gets a new row of type 0 and a new GUID key.
  void SavePlannerItem(TPlannerItem& item);
  // Marks the item's row deleted (the recycle bin lists it); nothing for an item without a key.
  void DeletePlannerItem(const TPlannerItem& item);
  void tblEvent_NewRecord(tvds::TDataSet& dataSet);

 private:
  void Progress(const std::string& text, double fraction);

  TServiceContext& FContext;
  TOperationGauge& FOperations;
  TPlannerEventsHooks FHooks;
};

}  // namespace tvdata
