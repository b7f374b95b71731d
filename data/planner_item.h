#pragma once
// The planner's items as the data layer sees them.
//
// TRentalPlannerItemDetails: what an Event row holds beyond times and texts (property, tenant,
// reminder), attached to one planner item. Changed is set by the event editor when it put new
// values here that are not yet in the row.
//
// TPlannerItem: one item of the planner screen: its key (the row's PlannerKey, empty for an item
// not stored yet), image index (the event type), subject, notes, times and rule, and its details,
// which it owns and makes on first access. MinTime and MaxTime are the first and last moment the
// planner shows the item; 0 takes the start and the end. Resource is the PropertyId of the
// planner column the item stands in; when set, the save writes it into the row before the
// details are copied. A plain value; GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dataset/dates.h"

namespace tvdata {

struct TRentalPlannerItemDetails {
  int32_t PropertyId = -1;  // -1 none
  int32_t TenantId = -1;    // -1 none
  bool Changed = false;
  int32_t AlarmDelta = 15;       // minutes of warning before an occurrence
  tvds::TDateTime AlarmDue = 0;  // 0 none
};

class TPlannerItem {
 public:
  std::string Key;
  int ImageIndex = 0;
  std::string Subject;
  std::string Notes;
  std::string Recurrency;
  tvds::TDateTime StartTime = 0;
  tvds::TDateTime EndTime = 0;
  tvds::TDateTime MinTime = 0;
  tvds::TDateTime MaxTime = 0;
  std::optional<int32_t> Resource;

  TRentalPlannerItemDetails& ItemDetails() {
    if (!FDetails) FDetails = std::make_unique<TRentalPlannerItemDetails>();
    return *FDetails;
  }
  bool HasDetails() const { return FDetails != nullptr; }

 private:
  std::unique_ptr<TRentalPlannerItemDetails> FDetails;
};

}  // namespace tvdata
