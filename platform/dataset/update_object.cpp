#include "platform/dataset/update_object.h"

#include "platform/dataset/dataset.h"

namespace tvds {

void TDataSetUpdateObject::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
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
