#pragma once
// TFeeEntry: entering fees: the late-fee dialog rvLateFee (a fee of the current tenant, or of a
// row), the bounced-cheque dialog rvCancelPayment and the custom-fee menu's charges through the
// income dialog. The rules are the fee rules'; the payment dialog's late-fee offer follows its
// dates while that dialog is up.
//
// When made it wires the actions "ActionAddLateFee", "ActionLateFeeForTblIncome",
// "ActionBadChequeIncome" and "ActionBadChequeBankAccount" to itself. What other parts of the data
// layer own comes as hooks the facade wires. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/flows/payment_entry.h"
#include "data/services/fee_rules.h"
#include "data/shell_services.h"

namespace tvdata {

class TFeeEntry {
 public:
  struct THooks {
    // The record-view dialog over the data source: the row posted on OK, cancelled otherwise.
    std::function<bool(const std::string& dialog, const std::string& dataSource)> ShowRowDialog;
    // rvIncome on tblIncome_'s row.
    std::function<bool()> ShowIncomeDialog;
    std::function<void(int listNumber)> OpenCategories;
    std::function<void()> RefreshScreen;
    std::function<void(const std::string& dialog, const std::string& editor, bool enabled)> EnableEditor;
    // The tenant's property (see the data module's PropertyOfTenant).
    std::function<int32_t(int32_t tenantId)> PropertyOfTenant;
    std::function<void()> RefreshBankRegister;
    // The screens' current tenant, whether an allocation row is focused, and the payment dialog's
    // late-fee offer. Each outlives the flow.
    const int32_t* CurrentTenantId = nullptr;
    const bool* PaymentDetailFocused = nullptr;
    bool* CalculateLateFeesEnabled = nullptr;
  };

  TFeeEntry(TServiceContext& context, TShellServices& shell, TFeeRules& fees, TPaymentEntry& payments,
            THooks hooks);
  TFeeEntry(const TFeeEntry&) = delete;
  TFeeEntry& operator=(const TFeeEntry&) = delete;

  // The fee rules' late fee of the row being entered, the shell's events let through after it.
  void CalculateLateFee();
  // A late fee of the current tenant through rvLateFee.
  void AddLateFee();
  // A late fee for the row (a payment: its days late are those between its date and its period),
  // computed and shown in rvLateFee; nothing is inserted without late-fee settings.
  bool AddLateFeeForItem(tvds::TDataSet& row);
  bool ShowLateFeeDialog();
  void rvLateFeeInitDialog();
  // A date of the fee dialog changed: a late fee is recalculated.
  void dtpIncomeDateChange() { CalculateLateFee(); }
  // A date of the payment changed while the payment dialog is up: "Calculate late fees" is
  // offered exactly when the payment is late (ForPeriod before IncomeDate).
  void tblIncome_ForPeriodChange(tvds::TField& field);
  // Marks the payment bounced, adds its reversal and the bank's fee entered in rvCancelPayment, in
  // one transaction; false without changes when the payment is not found, is no payment above 0,
  // has bounced already or is a reversal, or when the dialog is cancelled.
  bool CancelPayment(int32_t paymentId);
  // A charge of the fee for the current tenant through rvIncome; answers whether it was confirmed.
  bool CustomFeeClick(const TFeeRules::TFeeMenuItem& item);
  void ActionAddLateFeeExecute() { AddLateFee(); }
  void ActionLateFeeForTblIncomeExecute();
  void ActionLateFeeForTblIncomeUpdate();
  void ActionBadChequeIncomeExecute();
  void ActionBadChequeIncomeUpdate();
  void ActionBadChequeBankAccountExecute();

 private:
  TServiceContext FContext;
  TShellServices& FShell;
  TFeeRules& FFees;
  TPaymentEntry& FPayments;
  THooks FHooks;
};

}  // namespace tvdata
