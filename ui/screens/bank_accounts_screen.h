#pragma once
// TFormAccount ("Bank Accounts"): the bank register of one account or of all of them over the
// date range of the date toolbar. The account chosen in DBLookupFilter (sqlFilterBankAccounts)
// and the two dates are parameters of the data module's register query sqlAccounts_, never a
// filter text: ApplyFilter re-opens the register (OpenAccountRegister) and focuses its newest row.
//
// - "Balance" is the opening balance plus Deposit - Payment over the rows above and including the
//   cell's row in the view's order, restarting at a group row; it follows the user's sorting.
// - Footers: the sums of Payment and Deposit, "Opening " and the opening balance under Payee and
//   the closing balance under Balance, all in the program's currency format (a negative balance
//   in parentheses); the two columns widen to show their balance whole.
// - A row whose Highlight is set (an adjustment) is drawn in red.
// - While the screen lives it answers the shell's BankAccountsPeriod with its two dates; the slot
//   is emptied when it goes, so the register is never opened by making the screen.
// - Activation opens the account list (pre-selecting the read-only key "FilterBankAccount" of
//   "FormAccount" when it names an account) and opens the register only when it is closed or
//   stands on its first row; otherwise the focused row is kept.
//
// The data module and the dialog slots must outlive the screen. GUI thread only.

#include <string>

#include "ui/screens/form_base_grid.h"

namespace tvui {

class TFormMain;
struct TDialogSlots;

class TFormAccount : public TFormBaseGrid {
 public:
  // The footer items of tvMaster, in order.
  enum TFooter : int { FooterPayment, FooterDeposit, FooterOpening, FooterClosing };

  TFormAccount(TGridScreenServices services, TDialogSlots& dialogSlots, QWidget* parent = nullptr);
  ~TFormAccount() override;

  // ---- the base's operations
  void ActivateScreen() override;
  void ApplyFilter() override;
  bool HasDateFilter() override { return true; }
  void RestoreLayouts() override;
  void EditMasterRecord() override;
  int RecordType() override { return 2; }

  // ---- handlers
  QString tvMasterColumnBalanceGetDisplayText(tvwidgets::TGridTableView& view, int row);
  void tvMasterCustomDrawCell(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridCellStyle& style);
  void tvMasterDataControllerSummaryFooterSummaryItemsSummary(int item, QString& text);

  // ---- components
  tvwidgets::TGridColumn* tvMasterColumnBalance = nullptr;

 protected:
  void DestroyScreen() override;

 private:
  void MakeColumns();
  void MakeToolbars();
  void FocusLastRow();
  void FitBalanceFooters();
  QAction* Find(const std::string& name) const;

  TGridScreenServices FServices;
  TDialogSlots& FSlots;
  int FBalanceTotal = -1;
};

// The bank accounts screen over the program's modules, its actions found in the main window and
// its period given to the shell's slots.
TFormBaseEmbedded* MakeBankAccountsScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                          TFormMain& window, TDialogSlots& dialogSlots);

}  // namespace tvui
