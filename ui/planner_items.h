#pragma once
// What binds the planner widget's items to the data layer's: every planner item keeps a data-layer
// TPlannerItem (with its TRentalPlannerItemDetails) in its object slot, made on first use. An
// occurrence of a series uses its series item's, since the row (and so the property, tenant and
// reminder) belongs to the series.
//
// GUI thread only.

#include "data/planner_item.h"
#include "platform/widgets/planner/planner_item.h"

namespace tvui {

class TEventObject : public tvwidgets::TPlannerObject {
 public:
  tvdata::TPlannerItem Item;
};

// The data-layer item of the planner item (its series item's for an occurrence).
tvdata::TPlannerItem& DataItem(tvwidgets::TPlannerItem& item);
// The details of the item, made with their defaults on first use.
tvdata::TRentalPlannerItemDetails& ItemDetails(tvwidgets::TPlannerItem& item);
// The planner item's key, times, texts, rule and resource copied into its data-layer item.
tvdata::TPlannerItem& ToDataItem(tvwidgets::TPlannerItem& item);

}  // namespace tvui
