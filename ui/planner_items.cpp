/*
 * Keeps one data-layer record per planner item or series; the other two functions reach it through
 * DataItem.
 */
#include "ui/planner_items.h"

#include <memory>

namespace tvui {

tvdata::TPlannerItem& DataItem(tvwidgets::TPlannerItem& item) {
  tvwidgets::TPlannerItem& owner = item.SeriesItem();
  auto* object = dynamic_cast<TEventObject*>(owner.Object());
  if (!object) {
    // Runs for an empty slot and for one holding another type, which is replaced. The pointer is
    // read back because the slot now owns the object.
    owner.SetObject(std::make_unique<TEventObject>());
    object = static_cast<TEventObject*>(owner.Object());
  }
  return object->Item;
}

tvdata::TRentalPlannerItemDetails& ItemDetails(tvwidgets::TPlannerItem& item) {
  return DataItem(item).ItemDetails();
}

tvdata::TPlannerItem& ToDataItem(tvwidgets::TPlannerItem& item) {
  tvdata::TPlannerItem& data = DataItem(item);
  data.Key = item.Key;
  data.ImageIndex = item.ImageIndex;
  data.Subject = item.Caption;
  data.Notes = item.Notes;
  data.Recurrency = item.Rule;
  // For an occurrence, its own times go into the series' record.
  data.StartTime = item.ExactStart;
  data.EndTime = item.ExactEnd;
  data.MinTime = item.FirstOccurrence;
  data.MaxTime = item.LastOccurrence;
  data.Resource = item.Resource;
  return data;
}

}  // namespace tvui
