// TDataModuleData: soft delete and the recycle bin (data/services/recycle_bin.h), with the
// questions before them.

#include "data/data_module.h"
#include "data/services/recycle_bin.h"
#include "data/shell_services.h"

namespace tvdata {

void TDataModuleData::WireRecycle() {
  Action("ActionRecycleRestore")->SetOnExecute([this](TDataAction&) { ActionRecycleRestoreExecute(); });
  Action("ActionRecycleDelete")->SetOnExecute([this](TDataAction&) { ActionRecycleDeleteExecute(); });
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionRecycleDeleteUpdate(); });
  Action("ActionRecycleSelectAll")->SetOnExecute([this](TDataAction&) {
    ActionRecycleSelectAllExecute(true);
  });
  Action("ActionRecycleSelectNone")->SetOnExecute([this](TDataAction&) {
    ActionRecycleSelectAllExecute(false);
  });
}

std::pair<std::string, std::string> TDataModuleData::RecycleSource(int tableId) {
  return TRecycleBin::RecycleSource(tableId);
}

bool TDataModuleData::SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm, TRecycleCascade cascade) {
  if (confirm && !FServices.Shell.Confirm("Are you sure you want to send this record to the recycle bin?"))
    return false;
  return FRecycle->SendToRecycleBin(dataSet, cascade);
}

void TDataModuleData::CascadePropertyDelete(int32_t propertyId) {
  FRecycle->CascadePropertyDelete(propertyId);
}

void TDataModuleData::CascadeTenantDelete(int32_t tenantId) {
  FRecycle->CascadeTenantDelete(tenantId);
}

void TDataModuleData::RecycleApply(const std::string& format) {
  FRecycle->RecycleApply(format);
}

void TDataModuleData::ActionRecycleRestoreExecute() {
  FRecycle->RestoreTagged();
}

void TDataModuleData::ActionRecycleDeleteExecute() {
  if (!FServices.Shell.Confirm("Do you want to permanently delete the item(s).")) return;
  FRecycle->RecycleApply(TRecycleBin::DeleteFormat);
}

void TDataModuleData::ActionRecycleSelectAllExecute(bool tagged) {
  FRecycle->TagAll(tagged);
}

void TDataModuleData::ActionRecycleDeleteUpdate() {
  dezivadb::TDEZIVAQuery& bin = Catalogue().sqlRecycle_();
  const bool enabled = HasRecords(bin) && !bin.FieldByName("KeyValue").IsNull();
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"}) Action(name)->SetEnabled(enabled);
}

}  // namespace tvdata
