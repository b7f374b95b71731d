#pragma once
// TIncomeEntry: income rows and the income dialogs. An income row is a charge (Payment false,
// AmountDue, IncomeDate the due date) or a payment (Payment true, AmountPaid); TenantId below 0
// is income of the property -TenantId. It owns the rows' defaults, their checks before they are
// stored and their calculated columns, the amounts the dialogs' money edits hold while a dialog is
// up, and the income dialogs (rvIncome, rvIncomeMultiple), handing payments and late fees to
// their own flows.
//
// A stored income row tells Income and Summary through the change notices (the operations that
// store several gather them into one notice). When made it wires tblIncome_'s and sqlTenantIncome_'s events,
// the new-record handler "tblIncome_NewRecord" and the actions "ActionIncomeAdd", "ActionMenuAddIncome",
// "ActionIncomeEdit" and "ActionIncomeDueAdd" to itself. What other parts of the data layer own
// comes as hooks the facade wires. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/flows/fee_entry.h"
#include "data/flows/payment_entry.h"
#include "data/services/allocation_ledger.h"
#include "data/services/summaries.h"
#include "data/shell_services.h"

namespace tvdata {

class TIncomeEntry {
 public:
  // The tenant id that names no tenant: expenses and skipped rows of the chooser pass it.
  static constexpr int32_t NoTenantId = 2147483647;

  struct THooks {
    std::function<int32_t(int32_t tenantId)> PropertyOfTenant;
    // A row without a category text takes the category list's description of its code.
    std::function<void(tvds::TDataSet& row)> TakeCategoryText;
    std::function<void(int listNumber)> OpenCategories;
    std::function<int(int listNumber, const std::string& description)> CategoryCode;
    // The recurring question ("this one or the series") and the recurring item's dialog.
    std::function<bool(const std::string& verb, const std::string& noun)> AskEditRecurring;
    std::function<bool(int32_t recurId, int type)> EditRecurringItem;
    std::function<void()> RefreshScreen;
    // The screens' state and the text rvIncomeMultiple's tenant combo shows. Each outlives the flow.
    const uint8_t* CurrentRecordType = nullptr;
    const int32_t* CurrentPropertyId = nullptr;
    const int32_t* CurrentTenantId = nullptr;
    const bool* PaymentDetailFocused = nullptr;
    std::string* MultipleTenantText = nullptr;
  };

  TIncomeEntry(TServiceContext& context, TShellServices& shell, TSummaryService& summaries,
               TAllocationLedger& ledger, TPaymentEntry& payments, TFeeEntry& fees, THooks hooks);
  TIncomeEntry(const TIncomeEntry&) = delete;
  TIncomeEntry& operator=(const TIncomeEntry&) = delete;

  void tblIncome_NewRecord(tvds::TDataSet& dataSet);
  // Opens tblIncome_ when it is closed; when that fails and `dropFilterOnError`, clears the table's
  // filter and opens it again (a second failure is raised), else raises the first.
  void OpenIncomeTable(bool dropFilterOnError);
  // REQUIRES: tblIncome_ is editing or inserting. Raises ENonLoggedException "Either Amount Due
  // or Amount Paid must be entered" (the row stays in edit) when neither amount is given.
  void tblIncome_BeforePost(tvds::TDataSet& dataSet);
  void tblIncome_AfterPost(tvds::TDataSet& dataSet);
  void tblIncome_CalcFields(tvds::TDataSet& dataSet);
  void sqlTenantIncome_CalcFields(tvds::TDataSet& dataSet);
  // Before an income row is stored: its property from the tenant, the category text and the
  // bank account, with the parents remembered for the summaries after the post; answers them
  // (property, tenant).
  std::pair<int32_t, int32_t> TakeIncomeParents(tvds::TDataSet& dataSet);
  // The account a row is booked to: below -2 the tenant's account, and then (or for -2) below -1
  // the property's; -1 for a tenant or property the lists do not show. Read from the tables.
  int32_t GetBankAccountId(int32_t accountId, int32_t tenantId, int32_t propertyId);
  // What the record-view dialogs' money edits hold ("DBMoneyEditAmountPaid",
  // "DBMoneyEditAmountDue", "DBMoneyEditExpenseAmount") while a dialog is up: the dialog sets
  // the typed amount, which may not have reached its field yet; none when nothing was typed.
  // Cleared when the data layer's dialog closes (DialogClosed).
  void SetEditorAmount(const std::string& editor, std::optional<double> amount);
  std::optional<double> EditorAmount(const std::string& editor) const;
  void DialogClosed() { FEditorAmounts.clear(); }
  // The record-view dialog over the data source: its init, the dialog, then the row posted on OK
  // or cancelled otherwise when the dialog left it in edit. The dialog stays up while the row it
  // confirms cannot be stored for an expected reason (the message is shown, the row stays in edit).
  bool ShowRowDialog(const std::string& name, const std::string& dataSource);

  // Editing: each answers whether the dialog was confirmed.
  // `who` is a tenant id or minus a property id; income id -1 (or one not found) starts a payment.
  bool EditIncome(int32_t who, int32_t incomeId);
  // On the focused tblIncome_ row: a payment, a late fee or any other charge to its editor.
  bool EditIncomeRow();
  // rvIncome on the focused (or inserted) row of tblIncome_; a confirmed change of an existing
  // charge's amount or tenant removes the charge's payment allocations.
  bool ShowIncomeDialog();
  bool EditCurrentIncome();
  bool EditSelectedIncome();
  bool AddMoniesDue();
  // A charge for ids[0] in rvIncomeMultiple, then a copy of the stored row for each of
  // ids[1..highIndex] other than NoTenantId. REQUIRES: highIndex < ids.size()
  // (std::invalid_argument otherwise).
  bool AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids, int highIndex);
  // Does nothing for an amount not above 0 without the dialog. The amount has four decimals.
  void AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                 double amount, const std::string& reference, const std::string& category, TDateTime date);
  // The data part of the dialogs' init handlers: the tenant chooser fresh and the income
  // categories (rvIncome); rvIncomeMultiple opens nothing.
  void rvIncomeInitDialog();
  // "Add income" (also the menu's "Income"), "Edit income", "Add monies due".
  void ActionIncomeAddExecute();
  void ActionIncomeEditExecute();
  void ActionIncomeDueAddExecute() { AddMoniesDue(); }

 private:
  TServiceContext FContext;
  TShellServices& FShell;
  TSummaryService& FSummaries;
  TAllocationLedger& FLedger;
  TPaymentEntry& FPayments;
  TFeeEntry& FFees;
  THooks FHooks;
  std::map<std::string, double> FEditorAmounts;
  // The parents of the row just posted, for its summaries.
  int32_t FPostedPropertyId = 0;
  int32_t FPostedTenantId = 0;
  // The parents an edited row left for another tenant (none when it stayed), whose summaries lose it.
  std::optional<std::pair<int32_t, int32_t>> FLeftParents;
};

}  // namespace tvdata
