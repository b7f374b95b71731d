// TBankItemFlow: the bank item's dialog and the register's actions.

#include "data/flows/bank_item_flow.h"

#include <stdexcept>
#include <utility>

#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/utilities.h"

namespace tvdata {

// Runs the bank item dialog and carries out the register's edit, delete and options actions. The
// constructor attaches the handlers; they capture this, so the flow has to exist for as long as
// they can fire. EditRegisterItem picks the editor by the row's ParentType, and bank items go on
// to EditBankItem. For "Save Payee", the dialog's box sets FSavePayee, BeforePost fills
// FPostedPayee, and EditBankItem reads both once the dialog has returned.
TBankItemFlow::TBankItemFlow(TShellServices& shell, TDataCatalogue& catalogue, TBankRegister& bank,
                             TBankItemHooks hooks)
    : FShell(shell), FCatalogue(catalogue), FBank(bank), FHooks(std::move(hooks)) {
  // A new item's row leaves the item query's result when posted: its payee is kept for "Save Payee".
  FCatalogue.sqlBankItem_().BeforePost = [this](tvds::TDataSet& dataSet) {
    FPostedPayee = Trim(dataSet.FieldByName("Payee").AsString());
  };
  FCatalogue.Action("ActionBankAccountItemAdd")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountItemAddExecute();
  });
  FCatalogue.Action("ActionBankAccountItemEdit")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountItemEditExecute();
  });
  FCatalogue.Action("ActionBankAccountItemDelete")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountItemDeleteExecute();
  });
  FCatalogue.Action("ActionBankAccountOptions")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountOptionsExecute();
  });
  // Both actions share one handler that sets the enabled state of both, so an update of either
  // keeps the pair in step.
  for (const char* name : {"ActionBankAccountItemEdit", "ActionBadChequeBankAccount"})
    FCatalogue.Action(name)->SetOnUpdate([this](TDataAction&) { ActionList1Update(); });
}

void TBankItemFlow::DialogOpened() {
  // Both flags start afresh here, so a choice made in an earlier dialog does not carry over.
  FDialogClosing = false;
  FSavePayee = false;
}

void TBankItemFlow::SavePayeeClicked(bool checked) {
  // Once FDialogClosing is set, a change of the box no longer alters the choice.
  if (!FDialogClosing) FSavePayee = checked;
}

bool TBankItemFlow::EditBankItem(int32_t itemId) {
  RefreshDataSet(FCatalogue.sqlPayees_(), true);
  FBank.OpenBankAccounts(0);
  dezivadb::TDEZIVAQuery& item = FCatalogue.sqlBankItem_();
  // Forced, so the row is read again even when the same id was opened last. An itemId of -1 stands
  // for a new item and goes on to Insert.
  OpenWithParam(item, tvds::TVariant(itemId), true);
  if (itemId == -1) {
    item.Insert();
  } else {
    // The item's row may be gone; the dialog is then never shown.
    if (item.IsEmpty()) return false;
    item.Edit();
  }
  // Without this, a dialog that posts nothing could save the payee of the item before it.
  FPostedPayee.clear();
  // The dialog's "Save Payee" box sets FSavePayee while it is up.
  const bool ok = FHooks.ShowRowDialog("rvBankItem", "DataSourceBankItem");
  if (ok && FSavePayee && !FPostedPayee.empty()) FHooks.AddCodeDescription("PAYEE", FPostedPayee);
  FSavePayee = false;
  if (ok)
    FBank.RowsWritten({"BankItems"});
  else
    FBank.OpenAccountRegister(false);
  return ok;
}

bool TBankItemFlow::DeleteBankItem(int32_t itemId, bool ask) {
  if (ask && !FShell.Confirm("Are you sure you want to send this record to the recycle bin?")) return false;
  // False covers both a declined question and a delete that did not happen; the register is
  // reopened only after a delete.
  if (!FBank.DeleteBankItem(itemId)) return false;
  FBank.OpenAccountRegister(false);
  return true;
}

bool TBankItemFlow::EditRegisterItem() {
  dezivadb::TDEZIVAQuery& accounts = FCatalogue.sqlAccounts_();
  if (!HasRecords(accounts)) return false;
  tvds::TField& type = accounts.FieldByName("ParentType");
  if (type.IsNull()) return false;
  const std::string parentType = type.AsString();
  const int32_t id = accounts.FieldByName("ParentId").AsInteger();
  // Returns at once because EditBankItem reports its own written rows; the code below reports only
  // income and expenses.
  if (parentType == "B") return EditBankItem(id);
  bool changed = false;
  if (parentType == "I") {
    // The hooks take the id in different places: TenantId 4 and ParentId 12 give EditIncome(4,
    // 12), while an expense passes its id first and the property second.
    changed = FHooks.EditIncome(accounts.FieldByName("TenantId").AsInteger(), id);
  } else if (parentType == "E") {
    changed = FHooks.EditExpense(id, accounts.FieldByName("PropertyId").AsInteger());
  } else {
    throw std::runtime_error("Parent Type \"" + parentType + "\" not found");
  }
  if (changed) FBank.RowsWritten({parentType == "I" ? "Income" : "Expense"});
  return changed;
}

void TBankItemFlow::ActionBankAccountItemDeleteExecute() {
  dezivadb::TDEZIVAQuery& accounts = FCatalogue.sqlAccounts_();
  // Income and expense rows are passed over silently; only the register's own bank items can be
  // deleted from here.
  if (!HasRecords(accounts) || accounts.FieldByName("ParentType").AsString() != "B") return;
  DeleteBankItem(accounts.FieldByName("ParentId").AsInteger(), true);
}

void TBankItemFlow::ActionBankAccountOptionsExecute() {
  FShell.ExecuteOptions("BankAccounts");
  dezivadb::TDEZIVAQuery& chooser = FCatalogue.sqlFilterBankAccounts();
  // Closed and opened whatever was done in the options, so that the chooser reads its accounts
  // again.
  chooser.Close();
  chooser.Open();
  FBank.OpenAccountRegister(false);
}

void TBankItemFlow::ActionList1Update() {
  dezivadb::TDEZIVAQuery& accounts = FCatalogue.sqlAccounts_();
  const bool current = HasRecords(accounts);
  FCatalogue.Action("ActionBankAccountItemEdit")->SetEnabled(current);
  // Testing current first keeps ParentType from being read when the register is closed or empty.
  FCatalogue.Action("ActionBadChequeBankAccount")
      ->SetEnabled(current && accounts.FieldByName("ParentType").AsString() == "I");
}

}  // namespace tvdata
