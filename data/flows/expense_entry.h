#pragma once
// TExpenseEntry: the expense rows and their dialog rvExpense, copies of expense and income rows,
// and the edit and delete actions of those rows with the question "this one or the series".
//
// A new expense ticked "Charge to Tenant" (its TempSort) leaves the charge pending when it is
// posted: the expense's property, amount, category and description, read back by the accessors
// until the dialog's caller charges it to the first active tenant of that property (tenant 0
// without one) through the income dialog. An edited expense never leaves a charge pending.
//
// What other flows own (the bank accounts' chooser, the row dialogs, the income dialog's charge,
// the recurring series, the recycle bin, the summaries and the income views) comes as hooks the
// facade wires. The expense, copy, edit and delete actions and tblExpense_'s events are wired
// when the flow is made. The context, the shell, the record-view host and the hooks outlive the
// flow. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "data/flows/record_view_host.h"
#include "data/services/code_lists.h"
#include "data/services/service_context.h"
#include "data/shell_services.h"

namespace tvdata {

class TExpenseEntry {
 public:
  struct THooks {
    std::function<void(int lowestCode)> OpenBankAccounts;
    // The record-view dialog over the data source, the row posted on OK; whether it was confirmed.
    std::function<bool(const std::string& dialog, const std::string& dataSource)> ShowRowDialog;
    std::function<bool()> ShowIncomeDialog;
    // A charge through the income dialog (AddCharge with its dialog, dated today).
    std::function<void(int32_t propertyId, int32_t tenantId, double amount, const std::string& reference,
                       const std::string& category)>
        ChargeTenant;
    std::function<bool(const std::string& verb, const std::string& noun)> AskEditRecurring;
    std::function<void(int32_t recurId, int type)> EditRecurringItem;
    std::function<bool(int32_t recurId, int type, bool ask, int summaryFlags)> DeleteRecurringSeries;
    // The row to the recycle bin after the question; whether it went.
    std::function<bool(tvds::TDataSet& dataSet)> SendToRecycleBin;
    std::function<void(int propertyId, int tenantId, int flags)> UpdateSummaries;
    std::function<void()> RecalculatePartialPayments;
    std::function<void()> RefreshIncomeViews;
    std::function<int32_t(int32_t accountId, int32_t tenantId, int32_t propertyId)> GetBankAccountId;
    std::function<std::optional<double>(const std::string& editor)> EditorAmount;
    std::function<int32_t()> CurrentPropertyId;
    std::function<uint8_t()> RecurringKind;
    std::function<bool()> PaymentDetailFocused;
  };
  static constexpr const char* GoneMessage = "This expense no longer exists. It may have been deleted.";
  // The tenant id that names no tenant: the expense's account is its property's.
  static constexpr int32_t NoTenantId = 2147483647;

  TExpenseEntry(TServiceContext& context, TShellServices& shell, TCodeLists& codes, TRecordViewHost& views,
                THooks hooks);
  TExpenseEntry(const TExpenseEntry&) = delete;
  TExpenseEntry& operator=(const TExpenseEntry&) = delete;

  // tblExpense_'s events. BeforePost takes the typed amount, the category text and the account,
  // and keeps a pending charge; AfterPost brings the property's expense summaries up to date and
  // reports Expense and Summary.
  void NewRecord(tvds::TDataSet& dataSet);
  void BeforePost(tvds::TDataSet& dataSet);
  void AfterPost(tvds::TDataSet& dataSet);

  // rvExpense on the expense (id -1: a new one for the property). On OK a ticked "Save Payee"
  // adds the payee to "PAYEE" unless the list holds it in any letter case, and a pending charge is
  // made. An id that names no live expense shows GoneMessage and answers false without a dialog.
  // Answers whether it was confirmed.
  bool EditExpense(int32_t expenseId, int32_t propertyId);
  // Inserts after the current row a copy of every data field but the key (the auto-increment
  // column), left inserting for a dialog to complete; false (nothing inserted) without a row.
  static bool CopyCurrentRecord(tvds::TDataSet& dataSet);
  // The focused expense (income row) copied into its dialog, stored only on OK. A copied charge
  // starts unpaid: its paid-to-date comes from allocations of its own.
  bool CopyExpense();
  bool CopyIncome();
  // The row's series (after the recurring question) or the row itself; closing the question
  // raises tvds::EAbort with nothing changed.
  void EditFocusedExpense();
  void DeleteFocusedExpense();
  // The focused income row of the list (tblIncome_ or sqlTenantIncome_): its series after the
  // recurring question, else the row itself.
  void DeleteIncomeRow(tvds::TDataSet& list);
  // Expense edit, delete and copy are enabled with rows in tblExpense_; income copy and delete
  // with rows in tblIncome_ while no allocation row is focused.
  void UpdateExpenseActions();
  void UpdateIncomeActions();

  bool ChargePending() const { return FChargePending; }
  int32_t ChargePropertyId() const { return FChargePropertyId; }
  int64_t ChargeAmount() const { return FChargeAmount; }  // ten-thousandths
  const std::string& ChargeCategory() const { return FChargeCategory; }
  const std::string& ChargeDescription() const { return FChargeDescription; }

 private:
  void WireDialog();
  void WireActions();

  TServiceContext& FContext;
  TShellServices& FShell;
  TCodeLists& FCodes;
  TRecordViewHost& FViews;
  THooks FHooks;
  bool FChargePending = false;
  // The payee a confirmed dialog ticked "Save Payee" for, read when the dialog closed.
  std::string FPayeeToSave;
  int32_t FChargePropertyId = 0;
  int64_t FChargeAmount = 0;
  std::string FChargeCategory;
  std::string FChargeDescription;
  int32_t FPostedPropertyId = 0;  // the parent of the row just posted, for its summaries
};

}  // namespace tvdata
