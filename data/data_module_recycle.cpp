// TDataModuleData: soft delete and the recycle bin (data/services/recycle_bin.h), with the
// questions before them.

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/services/recycle_bin.h"
#include "data/shell_services.h"

namespace tvdata {

// The handlers keep a reference to the bin in FParts, which must therefore outlive these actions.
void TDataModuleData::WireRecycle() {
  TRecycleBin& bin = *FParts->FRecycle;
  Action("ActionRecycleRestore")->SetOnExecute([&bin](TDataAction&) { bin.RestoreTagged(); });
  Action("ActionRecycleDelete")->SetOnExecute([this, &bin](TDataAction&) {
    // Permanent deletion asks first, and a refusal leaves the tagged items untouched; restoring
    // runs without a question.
    if (!FParts->FServices.Shell.Confirm("Do you want to permanently delete the item(s).")) return;
    bin.RecycleApply(TRecycleBin::DeleteFormat);
  });
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"})
    Action(name)->SetOnUpdate([this](TDataAction&) {
      // Updating either action sets both, so they cannot drift apart. A row whose KeyValue is null
      // counts as nothing to act on.
      dezivadb::TDEZIVAQuery& query = Catalogue().sqlRecycle_();
      const bool enabled = HasRecords(query) && !query.FieldByName("KeyValue").IsNull();
      for (const char* action : {"ActionRecycleRestore", "ActionRecycleDelete"})
        Action(action)->SetEnabled(enabled);
    });
  Action("ActionRecycleSelectAll")->SetOnExecute([&bin](TDataAction&) { bin.TagAll(true); });
  Action("ActionRecycleSelectNone")->SetOnExecute([&bin](TDataAction&) { bin.TagAll(false); });
}

bool TDataModuleData::SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm, TRecycleCascade cascade) {
  // With confirm false the question is skipped. A refusal returns false before the bin is called,
  // so callers can leave out their own follow-up steps.
  if (confirm &&
      !FParts->FServices.Shell.Confirm("Are you sure you want to send this record to the recycle bin?"))
    return false;
  return FParts->FRecycle->SendToRecycleBin(dataSet, cascade);
}

}  // namespace tvdata
