// TDataModuleData: the planner's events and items (data/services/planner_events.h).

#include "data/data_module.h"
#include "data/services/planner_events.h"

namespace tvdata {

void TDataModuleData::tblEvent_NewRecord(tvds::TDataSet& dataSet) {
  FPlanner->tblEvent_NewRecord(dataSet);
}

void TDataModuleData::DeleteEventsOfType(int eventType) {
  FPlanner->DeleteEventsOfType(eventType);
}

void TDataModuleData::AddEventsFromQuery(const std::string& message, int eventType, int altDays, int span,
                                         int startDays, bool withAlarms, dezivadb::TDEZIVAQuery& source) {
  FPlanner->AddEventsFromQuery(message, eventType, altDays, span, startDays, withAlarms, source);
}

void TDataModuleData::AddRentDueEvents() {
  FPlanner->AddEventsOfType(1);
}

void TDataModuleData::AddUnpaidRentEvents() {
  FPlanner->AddEventsOfType(2);
}

void TDataModuleData::AddRentReviewEvents() {
  FPlanner->AddEventsOfType(3);
}

void TDataModuleData::AddInspectionEvents() {
  FPlanner->AddEventsOfType(4);
}

void TDataModuleData::AddTenancyEndEvents() {
  FPlanner->AddEventsOfType(5);
}

void TDataModuleData::RegeneratePlannerEvents() {
  FPlanner->RegeneratePlannerEvents();
}

void TDataModuleData::FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item) {
  FPlanner->FieldsToItem(fields, item);
}

void TDataModuleData::ItemToFields(TPlannerItem& item, tvds::TDataSet& fields) {
  FPlanner->ItemToFields(item, fields);
}

void TDataModuleData::SavePlannerItem(TPlannerItem& item) {
  FPlanner->SavePlannerItem(item);
}

void TDataModuleData::DeletePlannerItem(const TPlannerItem& item) {
  FPlanner->DeletePlannerItem(item);
}

}  // namespace tvdata
