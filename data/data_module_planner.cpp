// TDataModuleData: the planner's events and items (data/services/planner_events.h).

#include "data/data_module_parts.h"
#include "data/services/planner_events.h"

namespace tvdata {

// Each method here hands its arguments straight on to the planner service held in FParts, so that
// service must exist before a call. This one fixes the event type at 2; callers cannot choose
// another.
void TDataModuleData::AddUnpaidRentEvents() {
  FParts->FPlanner->AddEventsOfType(2);
}

void TDataModuleData::RegeneratePlannerEvents() {
  FParts->FPlanner->RegeneratePlannerEvents();
}

void TDataModuleData::FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item) {
  FParts->FPlanner->FieldsToItem(fields, item);
}

void TDataModuleData::SavePlannerItem(TPlannerItem& item) {
  FParts->FPlanner->SavePlannerItem(item);
}

void TDataModuleData::DeletePlannerItem(const TPlannerItem& item) {
  FParts->FPlanner->DeletePlannerItem(item);
}

}  // namespace tvdata
