#pragma once
// TPaymentEntry: entering payments. A payment is an income row with Payment true, entered
// through the one-row live view sqlIncomePayment_ and its dialog rvIncomePayment ("Mark as paid",
// a tenant paying its balance, "Select Amount Paid"); the allocation ledger ties it to the
// charges it pays. A payment stored here and its allocations are one transaction over Income,
// PartialPayments and Summary: no payment without its allocations, no allocations without their
// payment, and two processes paying the same tenant never give a charge more than its amount.
// After the commit the tables written go out as change notices, so the open lists show the new
// figures on their rows.
//
// It owns the dialog's state: whether it is up, the split chosen in "Select Amount Paid" and the
// payment posted last. When made it wires sqlIncomePayment_'s and sqlIncomePayments_'s events and
// the actions "ActionPayIncomeDue", "ActionPayIncomeDue_TenantItem" and "ActionPayIncomeDue_Tenant"
// to itself. What other parts of the data layer own comes as hooks the facade wires. Amounts are
// money with four decimals. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/services/allocation_ledger.h"
#include "data/services/service_context.h"
#include "data/services/summaries.h"
#include "data/shell_services.h"

namespace tvdata {

class TPaymentEntry {
 public:
  struct THooks {
    // A new income row's defaults.
    std::function<void(tvds::TDataSet&)> NewIncomeRow;
    // What the dialog's money edit holds while it is up (none: nothing typed).
    std::function<std::optional<double>(const std::string& editor)> EditorAmount;
    // Before an income row is stored: its parents taken; answers its property and tenant.
    std::function<std::pair<int32_t, int32_t>(tvds::TDataSet&)> TakeIncomeParents;
    std::function<void(int listNumber)> OpenCategories;
    std::function<std::string(int listNumber, int code)> CategoryDescription;
    std::function<void(int lowestCode)> OpenBankAccounts;
    std::function<void(int32_t paymentId)> PrintReceipt;
    // A late fee for the stored payment (its days late those between its date and its period).
    std::function<void(tvds::TDataSet& payment)> AddLateFeeForItem;
    // A date of the payment changed while the dialog is up.
    std::function<void(tvds::TField&)> ForPeriodChange;
    std::function<void()> RefreshScreen;
    // The dialog went: what its editors held is dropped.
    std::function<void()> DialogClosed;
    // The dialog's choices as its controls set them, and whether the screen focuses an
    // allocation row (no "Mark as paid" then). Each outlives the flow.
    bool* PrintReceiptAfterPayment = nullptr;
    bool* CalculateLateFeesEnabled = nullptr;
    int* CalculateLateFeesItem = nullptr;
    bool* PaymentDetailFocused = nullptr;
  };

  TPaymentEntry(TServiceContext& context, TShellServices& shell, TSummaryService& summaries,
                TAllocationLedger& ledger, THooks hooks);
  TPaymentEntry(const TPaymentEntry&) = delete;
  TPaymentEntry& operator=(const TPaymentEntry&) = delete;

  // Nothing without a dialog for an amount not above 0; date 0 is today; a category code below 1
  // records code 6. Without a dialog the payment is posted and allocated in one transaction: the
  // charge takes what is open on it, the rest goes to the tenant's charges oldest first. With the
  // dialog, ShowPaymentDialog stores it.
  void PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog, double amount,
                 int32_t chargeId, TDateTime period, int categoryId);
  // "Mark as paid" on the row (tblIncome_ or sqlTenantIncome_ positioned on a charge): its arrears
  // (or amount due) through the dialog.
  void MarkAsPaid(tvds::TDataSet& row);
  // The focused tenant of sqlTenantList_ pays its outstanding balance.
  void PayTenantOutstanding(bool showDialog, TDateTime date);
  // OpenPaymentRow opens sqlIncomePayment_ on the payment, or inserts a new one for -1 (tenant,
  // charge and an amount above 0 taken unless -1 / 0); false for a payment that does not exist.
  // EditPayment then shows the dialog and answers whether it was confirmed.
  bool OpenPaymentRow(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId);
  bool EditPayment(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId);
  // rvIncomePayment on sqlIncomePayment_. On OK the payment is posted and allocated in one
  // transaction over Income, PartialPayments and Summary: a new payment, or an edited one whose
  // amount or tenant changed or that got a selected split, takes the split chosen in "Select Amount
  // Paid" when it still fits (its total is the amount, its parts add up to it and none exceeds
  // what is open on its charge), else the tenant's open charges oldest first. A row the post
  // refuses (ENonLoggedException) shows the message and the dialog again.
  bool ShowPaymentDialog();
  void rvIncomePaymentInitDialog();
  // The paid-amount box's button: "Select Amount Paid", whose choice sets AmountPaid and the period.
  void ComboDlgAmountPaidCustomDlg();

  // The payment view's handlers. BeforePost raises ENonLoggedException "Amount Paid must be
  // entered" for a row without an amount; AfterPost sets EditedPaymentIncomeId to the posted id.
  void sqlIncomePayment_NewRecord(tvds::TDataSet& dataSet);
  void sqlIncomePayment_BeforePost(tvds::TDataSet& dataSet);
  void sqlIncomePayment_AfterPost(tvds::TDataSet& dataSet);
  // A new payment without a named charge proposes the tenant's outstanding balance and period.
  void sqlIncomePayment_TenantIdChange(tvds::TField& field);
  void sqlIncomePayments_CalcFields(tvds::TDataSet& dataSet);
  void ActionPayIncomeDueExecute();
  void ActionPayIncomeDueUpdate();
  void ActionPayIncomeDue_TenantItemExecute();
  void ActionPayIncomeDue_TenantItemUpdate();
  void ActionPayIncomeDue_TenantExecute();
  void ActionPayIncomeDue_TenantUpdate();

  // While the payment dialog is up.
  bool PaymentDialogOpen() const { return FDialogOpen; }
  // The split last chosen in "Select Amount Paid" (cleared as the dialog opens and at a new tenant).
  const TAmountDue& SelectedAmountDue() const { return FSelectedAmountDue; }
  // The payment posted last (-1 before any).
  int32_t EditedPaymentIncomeId() const { return FEditedPaymentIncomeId; }

 private:
  // Inserts the payment row of PayIncome into sqlIncomePayment_ (left inserting).
  void InsertPayment(int32_t propertyId, int32_t tenantId, TDateTime date, double amount, int32_t chargeId,
                     TDateTime period, int categoryId);
  // After the dialog's OK: the post and the allocation of the payment, one transaction.
  void StorePayment(bool isNew, int64_t oldAmount, int32_t oldTenant);
  // Whether the split chosen can be written for the amount as it is now.
  bool SelectedSplitFits(int64_t amount);
  void PaymentsWrote();

  TServiceContext FContext;
  TShellServices& FShell;
  TSummaryService& FSummaries;
  TAllocationLedger& FLedger;
  THooks FHooks;
  bool FDialogOpen = false;
  TAmountDue FSelectedAmountDue;
  int32_t FEditedPaymentIncomeId = -1;
  std::pair<int32_t, int32_t> FPostedParents{0, 0};
  // The views the last post read again that the payment's later writes leave as they are.
  std::vector<const void*> FViewsReadAgain;
};

}  // namespace tvdata
