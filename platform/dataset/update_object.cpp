/*
 * Keeps a plain pointer to the dataset being served, clears it when that dataset's removal is
 * notified, and builds update errors.
 */
#include "platform/dataset/update_object.h"

#include "platform/dataset/dataset.h"

namespace tvds {

EUpdateError GetUpdateException(const std::exception& error, const EUpdateError* previous) {
  return EUpdateError(error.what(), 0, previous ? previous->ErrorCode() : 0);
}

void TDataSetUpdateObject::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // The old dataset's registration goes before the pointer is overwritten; afterwards nothing
  // would say whom to unregister from.
  if (FDataSetComponent) RemoveFreeNotification(FDataSetComponent);
  FDataSet = dataSet;
  FDataSetComponent = dataSet;
  if (FDataSetComponent) FreeNotification(FDataSetComponent);
}

void TDataSetUpdateObject::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component && component == FDataSetComponent) {
    FDataSet = nullptr;
    FDataSetComponent = nullptr;
  }
}

}  // namespace tvds
