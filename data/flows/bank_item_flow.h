#pragma once
// TBankItemFlow: the bank items' dialog (rvBankItem) and the Bank Accounts register's actions
// (add, edit and delete an item, the accounts' options).
//
// It owns the dialog's state: whether the dialog is closing (a click on "Save Payee" while it
// closes is no choice of the user's), whether "Save Payee" is ticked, and the payee of the item
// posted last, which a ticked "Save Payee" adds to the payee list. The dialog itself, the payee
// list and the income and expense editors of register rows of other kinds are reached through
// the hooks. Writes reach the register through TBankRegister::RowsWritten, so that it keeps its
// focused row. GUI thread only; the shell, the catalogue and the register outlive it.

#include <cstdint>
#include <functional>
#include <string>

#include "data/services/bank_register.h"
#include "data/shell_services.h"

namespace tvdata {

class TDataCatalogue;

struct TBankItemHooks {
  // The record-view dialog on the data source; true when confirmed (the row posted).
  std::function<bool(const std::string& dialog, const std::string& dataSource)> ShowRowDialog;
  // Adds the description to the code list unless it holds it in any letter case.
  std::function<void(const std::string& type, const std::string& description)> AddCodeDescription;
  // The editors of the register's income and expense rows; true when confirmed.
  std::function<bool(int32_t tenantId, int32_t incomeId)> EditIncome;
  std::function<bool(int32_t expenseId, int32_t propertyId)> EditExpense;
};

class TBankItemFlow {
 public:
  // Wires the register's actions and the item row's post.
  TBankItemFlow(TShellServices& shell, TDataCatalogue& catalogue, TBankRegister& bank, TBankItemHooks hooks);
  TBankItemFlow(const TBankItemFlow&) = delete;
  TBankItemFlow& operator=(const TBankItemFlow&) = delete;

  // rvBankItem on the item, or a new one for -1; false for an item that does not exist.
  bool EditBankItem(int32_t itemId);
  // Sends the item to the recycle bin (asking first when `ask`); false when it is not there or
  // the user declines.
  bool DeleteBankItem(int32_t itemId, bool ask);
  // The register's focused row to its editor by ParentType; raises std::runtime_error "Parent
  // Type \"X\" not found" for an unknown type. True when the editor reports a change.
  bool EditRegisterItem();
  void ActionBankAccountItemAddExecute() { EditBankItem(-1); }
  void ActionBankAccountItemEditExecute() { EditRegisterItem(); }
  // The focused register row, when it is a bank item, to the recycle bin after the question.
  void ActionBankAccountItemDeleteExecute();
  // The options' bank accounts page, then the chooser and the register read again.
  void ActionBankAccountOptionsExecute();
  // "Edit item" with a register row, "Bad cheque" with an income row.
  void ActionList1Update();

  // The dialog's events: opened, closing, and a click on "Save Payee".
  void DialogOpened();
  void DialogClosing() { FDialogClosing = true; }
  void SavePayeeClicked(bool checked);
  bool BankItemDialogClosing() const { return FDialogClosing; }
  bool BankItemSavePayee() const { return FSavePayee; }

 private:
  TShellServices& FShell;
  TDataCatalogue& FCatalogue;
  TBankRegister& FBank;
  TBankItemHooks FHooks;
  bool FDialogClosing = false;
  bool FSavePayee = false;
  std::string FPostedPayee;  // the payee of the bank item posted last
};

}  // namespace tvdata
