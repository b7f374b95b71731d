#include "platform/widgets/planner/planner_item.h"

namespace tvwidgets {

void TPlannerItem::SetTimes(TDateTime start, TDateTime end) {
  Start = ExactStart = start;
  End = ExactEnd = end;
}

void TPlannerItem::Update() {
  if (FOps.Update) FOps.Update(*this);
}

void TPlannerItem::Free() {
  // The call may destroy this item: the function is moved out first.
  if (auto free = FOps.Free) free(*this);
}

}  // namespace tvwidgets
