// TRecycleFlow: the recycle bin's questions and actions.

#include "data/flows/recycle_flow.h"

#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/services/recycle_bin.h"
#include "data/shell_services.h"

namespace tvdata {

// Wires nothing; the bin's actions have no handlers from this flow until WireActions is called.
TRecycleFlow::TRecycleFlow(TShellServices& shell, TDataCatalogue& catalogue, TRecycleBin& bin)
    : FShell(shell), FCatalogue(catalogue), FBin(bin) {}

void TRecycleFlow::WireActions() {
  FCatalogue.Action("ActionRecycleRestore")->SetOnExecute([this](TDataAction&) { FBin.RestoreTagged(); });
  FCatalogue.Action("ActionRecycleDelete")->SetOnExecute([this](TDataAction&) { DeleteTagged(); });
  // Both actions share one handler that sets the state of both, so they cannot differ in being
  // enabled.
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"})
    FCatalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdateActions(); });
  FCatalogue.Action("ActionRecycleSelectAll")->SetOnExecute([this](TDataAction&) { FBin.TagAll(true); });
  FCatalogue.Action("ActionRecycleSelectNone")->SetOnExecute([this](TDataAction&) { FBin.TagAll(false); });
}

// False has two sources, a declined question or the bin itself, and the caller cannot tell them
// apart.
bool TRecycleFlow::SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm, TRecycleCascade cascade) {
  if (confirm && !FShell.Confirm("Are you sure you want to send this record to the recycle bin?"))
    return false;
  return FBin.SendToRecycleBin(dataSet, cascade);
}

// Only the permanent delete asks first; restoring runs without a question.
void TRecycleFlow::DeleteTagged() {
  if (!FShell.Confirm("Do you want to permanently delete the item(s).")) return;
  FBin.RecycleApply(TRecycleBin::DeleteFormat);
}

void TRecycleFlow::UpdateActions() {
  dezivadb::TDEZIVAQuery& bin = FCatalogue.sqlRecycle_();
  // HasRecords comes first so that KeyValue is read only when there is a row. A row with a null
  // KeyValue counts as none. Tags are not looked at, so the actions can be enabled with nothing
  // tagged.
  const bool enabled = HasRecords(bin) && !bin.FieldByName("KeyValue").IsNull();
  for (const char* name : {"ActionRecycleRestore", "ActionRecycleDelete"})
    FCatalogue.Action(name)->SetEnabled(enabled);
}

}  // namespace tvdata
