#pragma once
// TDataModuleData: the central object of the rental data layer. It owns the primary database
// component DbPrimary (on the session it is given, the engine's "Default" in the program), holds a
// reference to the engine component, and owns every dataset, data source, field and action of the
// catalogue (data/catalogue.h), built when it is made. The screens bind to these by name; every
// later operation of the data layer runs its SQL through them.
//
// One instance per process through DataModuleData(), made on first use from the program's
// services; tests make their own from their own services and may install it. The services (and
// the session) must outlive the module. The connection and lifecycle of the database are another
// class's (it asks this one for DbPrimary, its session, the engine, the datasets and
// DoDatabaseChange); this one never connects DbPrimary itself and disconnects it when it goes.
//
// Scratch queries: OpenTempQuery and OpenTempQueryFmt hand out the one shared query sqlTemp (a
// later call closes the earlier result). The value helpers (QueryInteger ... ExecSqlFmt) each run
// on a query of their own, so that calling one while a caller still reads sqlTemp leaves that
// result open on its row. Formatted statements take only integers, dates from SqlDateText and
// texts passed through SqlQuoted; money and other values go as parameters.
//
// Errors: the engine's (EDEZIVAEngineError) and the framework's (EDatabaseError) pass to the
// caller; only the bookmark restore of RefreshDataSet and the recalculation of
// RecalcCurrentRecord are quiet. GUI thread only; not copyable.
//
// The implementation is spread by concern over data_module_*.cpp; data/README.md maps the files.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "data/change_notices.h"
#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/clock.h"
#include "data/currency_settings.h"
#include "data/data_action.h"
#include "data/database_lifecycle.h"
#include "data/planner_item.h"
#include "data/record_views.h"
#include "data/scheduler.h"
#include "data/services/operation_gauge.h"
#include "data/services/recycle_bin.h"
#include "data/shell_services.h"
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/component.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/money_text.h"
#include "platform/dataset/string_list.h"

namespace tvmail {
class TProgramRunner;
struct TMailMessage;
}  // namespace tvmail

namespace tvdata {

class TUserSettings;
class TShellServices;
class TAlertWindow;
class TqrwSharedTimer;
class TBankRegister;
class TRecurringGenerator;
class TPlannerEvents;
class TAlarmMonitor;
class TAlertWindowFlow;
class TBankItemFlow;
class TRecurringItemFlow;
class TDatabaseMaintenance;
struct TServiceContext;

// What the module is made from.
struct TDataModuleServices {
  TUserSettings& Settings;
  const TClock& Clock;
  TqrwSharedTimer& Timer;
  TShellServices& Shell;
  dezivadb::TDEZIVASession& Session;
};

// The module's hold on the engine component: a base that goes after the module's components.
struct TDataModuleEngineHold {
  dezivadb::TEngineReference FEngine;
};

// The module's catalogue, which owns the components: a base that goes after the module's members
// and before the engine hold.
struct TDataModuleCatalogueHold {
  std::unique_ptr<TDataCatalogue> FCatalogue;
};

class TDataModuleData : private TDataModuleEngineHold, private TDataModuleCatalogueHold, public tvds::TComponent {
 public:
  using TNotify = std::function<void(TDataModuleData& sender)>;

  // The system currency settings are those the module was made with (systemCurrency), as the
  // operating system's were when the program's instance was made.
  TDataModuleData(TDataModuleServices services, TCurrencySettings systemCurrency = SystemCurrencySettings());
  ~TDataModuleData() override;

  // ---- for the database lifecycle
  dezivadb::TDEZIVADatabase& DbPrimary() { return *FDbPrimary; }
  dezivadb::TDEZIVASession& SessionPrimary() { return FServices.Session; }
  dezivadb::TDEZIVAEngine& Engine() { return FEngine.Engine(); }
  // Every dataset the module owns, in catalogue order (sqlTemp first).
  const std::vector<dezivadb::TDEZIVADBDataSet*>& DataSets() const { return FCatalogue->DataSets(); }
  const std::string& CurrentDatabaseFileName() const { return FCurrentDatabaseFileName; }
  void SetCurrentDatabaseFileName(const std::string& value) { FCurrentDatabaseFileName = value; }

  // ---- notices to the main window and the screens
  void SetOnDatabaseChange(TNotify handler) { FOnDatabaseChange = std::move(handler); }
  void SetRefreshCallback(TNotify handler) { FRefreshCallback = std::move(handler); }
  void DoDatabaseChange();
  void RefreshScreen();
  void SetOnIncomeScreenRefresh(TNotify handler) { FOnIncomeScreenRefresh = std::move(handler); }
  void SetOnPropertyScreenRefresh(TNotify handler) { FOnPropertyScreenRefresh = std::move(handler); }
  void NotifyIncomeScreen();
  void NotifyPropertyScreen();
  // The change notices' sink: the open datasets that read the tables written are read again on
  // their rows (and the lists looking them up recalculated), then the income screen hears of
  // income, payment, summary and expense tables and the property screen of property, tenant, unit
  // and owner tables; while an operation runs (TOperationScope) the screens are left to it.
  void ShowChanges(const TChangeNotices::TTables& tables);

  // ---- the catalogue's components: typed, and by name (nullptr when there is none)
  TDataCatalogue& Catalogue() { return *FCatalogue; }
  const TDataCatalogue& Catalogue() const { return *FCatalogue; }
  TChangeNotices& Notices() { return FNotices; }
  dezivadb::TDEZIVADBDataSet* DataSet(const std::string& name) const { return FCatalogue->DataSet(name); }
  dezivadb::TDEZIVAQuery* Query(const std::string& name) const { return FCatalogue->Query(name); }
  dezivadb::TDEZIVATable* Table(const std::string& name) const { return FCatalogue->Table(name); }
  // REQUIRES: the name is in the catalogue (std::out_of_range otherwise).
  dezivadb::TDEZIVAQuery& QueryByName(const std::string& name) const { return FCatalogue->QueryByName(name); }
  dezivadb::TDEZIVATable& TableByName(const std::string& name) const { return FCatalogue->TableByName(name); }
  tvds::TDataSource* DataSource(const std::string& name) const { return FCatalogue->DataSource(name); }
  TDataAction* Action(const std::string& name) const { return FCatalogue->Action(name); }
  const std::vector<std::unique_ptr<TDataAction>>& Actions() const { return FCatalogue->Actions(); }
  dezivadb::TDEZIVAQuery& sqlTemp() { return *FSqlTemp; }
  void EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet) { FCatalogue->EnsurePersistentFields(dataSet); }
  void SetNewRecordHandler(const std::string& handler, std::function<void(tvds::TDataSet&)> body) {
    FCatalogue->SetNewRecordHandler(handler, std::move(body));
  }

  // ---- scratch queries (data/sql_runner.h)
  TSqlRunner& Sql() { return *FSql; }
  dezivadb::TDEZIVAQuery& OpenTempQuery(const std::string& sql, bool requestLive = false) {
    return FSql->OpenTempQuery(sql, requestLive);
  }
  dezivadb::TDEZIVAQuery& OpenTempQueryFmt(bool requestLive, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  bool ExecSql(const std::string& sql) { return FSql->ExecSql(sql); }
  bool ExecSqlFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool QueryHasRowsFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t QueryInteger(const std::string& sql) { return FSql->QueryInteger(sql); }
  double QueryFloat(const std::string& sql) { return FSql->QueryFloat(sql); }
  double QueryFloatFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  TDateTime QueryDateTime(const std::string& sql) { return FSql->QueryDateTime(sql); }
  TDateTime QueryDateTimeFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t PropertyCount();
  // The tenant's PropertyId; without such a tenant -id for a negative id (a property listed as a
  // pseudo-tenant), else -1.
  int32_t PropertyOfTenant(int32_t tenantId);

  // ---- dataset helpers (data/dataset_helpers.h)
  static void RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed = false) {
    tvdata::RefreshDataSet(dataSet, openIfClosed);
  }
  static bool HasRecords(const tvds::TDataSet& dataSet) { return tvdata::HasRecords(dataSet); }
  static void RefreshIfActive(tvds::TDataSet& dataSet) { tvdata::RefreshIfActive(dataSet); }
  static void MarkStale(tvds::TDataSet& dataSet) { tvdata::MarkStale(dataSet); }
  static void OpenFresh(tvds::TDataSet& dataSet) { tvdata::OpenFresh(dataSet); }
  static void OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force) {
    tvdata::OpenWithParam(query, value, force);
  }
  static void CheckBrowseModeIfActive(tvds::TDataSet& dataSet) { tvdata::CheckBrowseModeIfActive(dataSet); }
  static void RecalcAllRecords(tvds::TDataSet& dataSet) { tvdata::RecalcAllRecords(dataSet); }
  static void RecalcCurrentRecord(tvds::TDataSet& dataSet) { tvdata::RecalcCurrentRecord(dataSet); }
  void OpenIncomePayments();
  void CloseIncomePayments();
  void CopyConnection(dezivadb::TDEZIVADatabase& other);
  void SetCurrentRecord(tvds::TDataSet& dataSet);

  // ---- texts (data/dataset_helpers.h)
  static std::string SqlDateText(bool quoted, TDateTime date) { return tvdata::SqlDateText(quoted, date); }
  static std::string DateRangeFilter(const std::string& field, TDateTime start, TDateTime end) {
    return tvdata::DateRangeFilter(field, start, end);
  }
  static std::string YearFilter(const std::string& field, TDateTime start) {
    return tvdata::YearFilter(field, start);
  }
  static std::string RecordTypeName(int recordType) { return tvdata::RecordTypeName(recordType); }
  static std::string ReportCategory(int recordType) { return tvdata::ReportCategory(recordType); }
  TDateTime PreviousMonthStart() const;

  // ---- filter lists
  void RefreshFilterLists();
  void RefreshFilterListsLater();
  void RefreshBankAccountLists();
  // Before the income filter list opens: the start of the financial year (code 0) and of the
  // previous month (code 1) as quoted date texts in the "UDATA" rows.
  void sqlFilter_ForIncome_BeforeOpen(tvds::TDataSet& dataSet);

  // ---- income rows (data_module_income.cpp)
  // An income row is a charge (Payment false, AmountDue, IncomeDate the due date) or a payment
  // (Payment true, AmountPaid); TenantId below 0 is income of the property -TenantId.
  // The handlers below are wired to their datasets when the module is made.
  // The tenant id that names no tenant: expenses and skipped rows of the chooser pass it.
  static constexpr int32_t NoTenantId = 2147483647;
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
  // The account a row is booked to: below -2 the tenant's account, and then (or for -2) below -1
  // the property's; -1 for a tenant or property the lists do not show. Read from the tables.
  int32_t GetBankAccountId(int32_t accountId, int32_t tenantId, int32_t propertyId);
  // What the record-view dialogs' money edits hold ("DBMoneyEditAmountPaid",
  // "DBMoneyEditAmountDue", "DBMoneyEditExpenseAmount") while a dialog is up: the dialog sets
  // the typed amount, which may not have reached its field yet; none when nothing was typed.
  // Cleared when the data layer's dialog closes.
  void SetEditorAmount(const std::string& editor, std::optional<double> amount);
  std::optional<double> EditorAmount(const std::string& editor) const;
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
  // ids[1..highIndex] other than 2147483647. REQUIRES: highIndex < ids.size()
  // (std::invalid_argument otherwise).
  bool AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids, int highIndex);
  // Does nothing for an amount not above 0 without the dialog. The amount has four decimals.
  void AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                 double amount, const std::string& reference, const std::string& category, TDateTime date);
  // Removes the payment allocations of a charge and the cached totals they fed.
  void ClearChargeAllocations(int32_t incomeId);
  // The data part of the dialogs' init handlers: the tenant chooser fresh and the income
  // categories (rvIncome); rvIncomeMultiple opens nothing.
  void rvIncomeInitDialog();
  void rvIncomeMultipleInitDialog() {}
  // "Add income" (also the menu's "Income"), "Edit income", "Add monies due".
  void ActionIncomeAddExecute();
  void ActionIncomeEditExecute();
  void ActionIncomeDueAddExecute();
  // The text the multiple-tenant combo of rvIncomeMultiple shows.
  std::string MultipleTenantText;

  // ---- expense rows (data_module_expense.cpp)
  void tblExpense_NewRecord(tvds::TDataSet& dataSet);
  void tblExpense_BeforePost(tvds::TDataSet& dataSet);
  void tblExpense_AfterPost(tvds::TDataSet& dataSet);
  // The pending re-charge of a new expense ticked "Charge to Tenant", beside ExpenseChargeAmount
  // and ExpenseChargeDescription.
  int32_t ExpenseChargePropertyId = 0;
  std::string ExpenseChargeCategory;

  // ---- expense entry, copies and income row actions (data_module_expense_entry.cpp)
  // rvExpense on the expense (id -1: a new one for the property). On OK a ticked "Save Payee"
  // adds the payee to "PAYEE" unless the list holds it in any letter case, and a new expense
  // ticked "Charge to Tenant" is charged, through the income dialog, to the first active tenant of
  // the expense's own property (tenant 0 without one). An id that names no live expense shows
  // ExpenseGoneMessage and answers false without a dialog. Answers whether it was confirmed.
  bool EditExpense(int32_t expenseId, int32_t propertyId);
  static constexpr const char* ExpenseGoneMessage =
      "This expense no longer exists. It may have been deleted.";
  // Inserts after the current row a copy of every data field but the key (the auto-increment
  // column), left inserting for a dialog to complete; false (nothing inserted) without a row.
  bool CopyCurrentRecord(tvds::TDataSet& dataSet);
  // The focused expense (income row) copied into its dialog, stored only on OK. A copied charge
  // starts unpaid: its paid-to-date comes from allocations of its own.
  bool CopyExpense();
  bool CopyIncome();
  // The row's series (after the recurring question) or the row itself; closing the question
  // raises tvds::EAbort with nothing changed.
  void ActionExpenseEditExecute();
  void ActionExpenseDeleteExecute();
  void ActionIncomeDeleteExecute();
  // "Delete income" of the tenant screen: its focused row of sqlTenantIncome_, as ActionIncomeDelete.
  void ActionDeleteIncome_TenantExecute();
  // Expense edit, delete and copy are enabled with rows in tblExpense_; income copy and delete
  // with rows in tblIncome_ while no allocation row is focused (PaymentDetailFocused).
  void ActionExpenseEditUpdate();
  void ActionIncomeCopyUpdate();

  // ---- categories, code lists and the category combos (data_module_codes.cpp)
  // sqlCategory_ on the list "CTGY" + n (2 income, 3 expense, 4 contacts, 8 logs), with the row
  // "<New Category>" of code -1.
  void OpenCategories(int listNumber);
  // Empty when the code is not in the list.
  std::string CategoryDescription(int listNumber, int code);
  // 0 when the description is not in the list (compared without regard to case).
  int CategoryCode(int listNumber, const std::string& description);
  void ResetCategoryLookup();
  // sqlTCD_ on the code type (reopened only for another type).
  void OpenCodeList(const std::string& type);
  void ListCodeDescriptions(const std::string& type, tvds::TStringList& list);
  // Adds the description with the next code unless the list holds it in any letter case.
  bool AddCodeDescription(const std::string& type, const std::string& description);
  // Updates the row, or writes it when there is none.
  void SetCodeDescription(const std::string& type, int code, const std::string& description);
  // The lookup combos of the dialogs. The close-up handlers answer whether the combo stores the
  // chosen code: "<New Category>" (-1) is not stored; it opens the options page, reopens the
  // list and calls dropDownAgain 200 ms later on the shared timer.
  void luComboIncomeCategoryBeforeDropDown();
  void luComboContactCategoryBeforeDropDown() { luComboIncomeCategoryBeforeDropDown(); }
  bool luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain);
  bool luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain);
  // The bound dataset, while edited or inserted, takes the combo's text as its Category.
  void luComboIncomeCategoryExit(tvds::TDataSet& bound, const std::string& comboText);
  void luComboExpenseCategoryExit(tvds::TDataSet& bound, const std::string& text) {
    luComboIncomeCategoryExit(bound, text);
  }
  void luComboContactCategoryExit(tvds::TDataSet& bound, const std::string& text) {
    luComboIncomeCategoryExit(bound, text);
  }
  // On a late-fee row only: the fee's property follows the tenant and the fee is recalculated.
  void luComboIncomeTenantCloseUp(tvds::TDataSet& bound);

  // ---- payments and allocations (data_module_payments.cpp)
  // Every change of PartialPayments here leaves each charge it touches with PartialPayment equal
  // to the sum of its live allocations. Amounts are money with four decimals.
  // Nothing without a dialog for an amount not above 0; date 0 is today; a category code below 1
  // records code 6. Without a dialog the payment is posted and allocated in one transaction: the
  // charge takes what is open on it, the rest goes to the tenant's charges oldest first. With the
  // dialog, ShowPaymentDialog stores it.
  void PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog, double amount,
                 int32_t chargeId, TDateTime period, const std::string& category, int categoryId);
  // The payment view's handlers. BeforePost raises ENonLoggedException "Amount Paid must be
  // entered" for a row without an amount; AfterPost sets EditedPaymentIncomeId to the posted id.
  void sqlIncomePayment_NewRecord(tvds::TDataSet& dataSet);
  void sqlIncomePayment_BeforePost(tvds::TDataSet& dataSet);
  void sqlIncomePayment_AfterPost(tvds::TDataSet& dataSet);
  // Only an amount above 0.005 is allocated.
  void AddAllocation(int32_t chargeId, int32_t paymentId, double amount);
  // The amount over the tenant's open charges, oldest first (by IncomeDate, IncomeId).
  void AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount);
  void ClearPaymentAllocations(int32_t paymentId);
  // The allocations of an income row as charge or payment; the number of rows deleted.
  int DeleteAllocations(int32_t incomeId);
  void RefreshAllocationViews();
  // Sets the cached PartialPayment of every charge from its live allocations (after rent
  // calculation and as the database's recovery of partial payments).
  void RecalculatePartialPayments();
  // The payment dialog (data_module_payments.cpp). "Mark as paid" on the row (tblIncome_ or
  // sqlTenantIncome_ positioned on a charge): its arrears (or amount due) through the dialog.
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
  // A new payment without a named charge proposes the tenant's outstanding balance and period.
  void sqlIncomePayment_TenantIdChange(tvds::TField& field);
  void sqlIncomePayments_CalcFields(tvds::TDataSet& dataSet);
  void ActionPayIncomeDueExecute();
  void ActionPayIncomeDueUpdate();
  void ActionPayIncomeDue_TenantItemExecute();
  void ActionPayIncomeDue_TenantItemUpdate();
  void ActionPayIncomeDue_TenantExecute();
  void ActionPayIncomeDue_TenantUpdate();
  // While the payment dialog is up: its combo comboCalculateLatefees ("Don't calculate late
  // fees" 0, "Calculate late fees" 1) with its enabling, and the split last chosen.
  bool PaymentDialogOpen = false;
  bool CalculateLateFeesEnabled = false;
  int CalculateLateFeesItem = 0;
  TAmountDue SelectedAmountDue;

  // ---- late fees, bounced cheques and custom fees (data_module_fees.cpp)
  // A fee type code: kind = code mod 10000 (0 none, 1 once only, 2 daily; others read as 0),
  // percent = code div 10000 (1: the amount is a percentage of the base; others read as 0).
  struct TFeeType {
    int Kind = 0;
    bool Percent = false;
  };
  static TFeeType DecodeFeeType(int code);
  // The fee of one tier for the days late, rounded to four decimals.
  static double LateFeeAmount(int code, int daysLate, int firstDay, double amount, double base);
  // On the late-fee row tblIncome_ edits or inserts (with LateFeeFor and both dates): AmountDue :=
  // the property's (else the default) tiers for IncomeDate - ForPeriod days, less the earlier fees
  // for the same item, never below 0. Raises ENonLoggedException "Late fees have not been set up.
  // See options" (the amount unchanged) without settings.
  void CalculateLateFee();
  void AddLateFee();
  // A late fee for the row (a payment: its days late are those between its date and its period),
  // computed and shown in rvLateFee; nothing is inserted without late-fee settings.
  bool AddLateFeeForItem(tvds::TDataSet& row);
  bool ShowLateFeeDialog();
  void rvLateFeeInitDialog();
  // A date of the fee dialog changed: a late fee is recalculated.
  void dtpIncomeDateChange();
  // A date of the payment changed while the payment dialog is up: "Calculate late fees" is
  // offered exactly when the payment is late (ForPeriod before IncomeDate).
  void tblIncome_ForPeriodChange(tvds::TField& field);
  // Marks the payment bounced (Status 1), adds its reversal (Status 4, "NSF Adjustment") and the
  // bank's fee entered in rvCancelPayment ("NSF Fee", Status 2), in one transaction; false
  // without changes when the payment is not found, is no payment above 0, has bounced already or
  // is a reversal, or when the dialog is cancelled.
  bool CancelPayment(int32_t paymentId);
  // REQUIRES: the dataset is on the reversal row. Nothing for a fee not above 0.
  void AddNsfFee(tvds::TDataSet& reversal, double fee);
  // One item of the custom-fee menu: its caption, the fee exactly (ten-thousandths).
  struct TFeeMenuItem {
    std::string Caption;
    int64_t Fee = 0;
  };
  // Removes the items after the anchor (index; -1 all), then appends the property's fees, a
  // property's own fee hiding the default of the same name.
  void FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId);
  // A charge of the fee for CurrentTenantId through rvIncome; answers whether it was confirmed.
  bool CustomFeeClick(const TFeeMenuItem& item);
  void ActionAddLateFeeExecute();
  void ActionLateFeeForTblIncomeExecute();
  void ActionLateFeeForTblIncomeUpdate();
  void ActionBadChequeIncomeExecute();
  void ActionBadChequeIncomeUpdate();
  void ActionBadChequeBankAccountExecute();

  // ---- invoices, receipts and photo printing (data_module_invoices.cpp)
  // The "Invoice", "Receipt" and "Photos" reports, run to the preview through the reports module;
  // invoices and receipts ask no prompts. An empty layout title first sends the user to its
  // options page, and the report runs afterwards all the same.
  // The invoice of tblIncome_'s focused charge.
  void PrintInvoice();
  // The receipt of the focused payment allocation (PaymentDetailFocused), else of tblIncome_'s row.
  void OnPrintReceipt();
  // The receipt of a payment.
  void PrintReceipt(int32_t incomeId);
  void EnsureInvoiceLayout();
  void EnsureReceiptLayout();
  void ActionInvoiceUpdate();
  void ActionReceiptUpdate();
  void ActionPhotoPrintUpdate();
  void ActionPhotoPrintAllExecute();
  void ActionPhotoPrintSelectedExecute();
  // The "Invoice" button that the income dialogs add beside their own buttons.
  static constexpr const char* InvoiceButtonName = "InvoiceButton";

  // ---- currency display and custom fields
  void ApplyCurrencySettings(bool reapply);
  std::string CurrencyDisplayFormat() const { return tvdata::CurrencyDisplayFormat(CurrencySettings()); }
  const TCurrencySettings& SystemCurrency() const { return FSystemCurrency; }
  void ApplyCustomFieldSettings() { FCatalogue->ApplyCustomFieldSettings(); }
  static void CustomStringGetText(tvds::TField& field, std::string& text, bool displayText) {
    TDataCatalogue::CustomStringGetText(field, text, displayText);
  }
  static void CustomStringSetText(tvds::TField& field, const std::string& text) {
    TDataCatalogue::CustomStringSetText(field, text);
  }

  // ---- state of the screens and dialogs
  int32_t CurrentPropertyId = 0;
  int32_t CurrentTenantId = 0;
  int32_t CurrentParentId = 0;
  uint8_t CurrentRecordType = 0;
  uint8_t RecurringKind = 0;
  bool PaymentDetailFocused = false;
  bool PropertyBankAccountChanged = false;
  int32_t PropertyBankAccountId = 0;
  bool PrintReceiptAfterPayment = false;
  bool ExpenseChargePending = false;
  int64_t ExpenseChargeAmount = 0;  // ten-thousandths
  std::string ExpenseChargeDescription;
  std::string ExpenseChargeReference;
  // State of later operations, cleared when the module is made.
  int RememberedDataSetCount = 0;
  int32_t EditedPaymentIncomeId = -1;
  bool IncomeTotalsCached = false;

  // ---- rent calculation (data_module_rents.cpp)
  // Rent period codes: n < 0 every |n| months, n > 0 every n weeks, 0 read as monthly. Money is
  // currency as double, rounded to four decimals; it reaches SQL only as currency parameters.
  // The whole pass: rent charges up to today + RentcCalcDaysInAdvance, then the follow-ups. The
  // cursor, the progress bar and the trace line are restored also when it fails.
  void CalculateRents();
  // "Calculate Rents": tip 1 (unforced), then the pass.
  void ActionCalculateRentsExecute();
  // True when at least one income row was added.
  bool GenerateRentsDue(TDateTime dueDate);
  // The number of tenants whose next due date was moved. Each tenant moved gets the pro-rata
  // charge of the due date it leaves, unless addProRataCharges is false (the repair sets the dates
  // again over charges that were made long ago, with their pro-rata charges).
  int AdvanceRentDueDates(bool addProRataCharges = true);
  // The first of start, start + 1 period, ... that lies after the limit (start when it already does).
  static TDateTime AddRentPeriod(int period, TDateTime limit, TDateTime start);
  // The property's share of its pro-rata group's yearly expected expenses per rent period (0
  // without a group, an area or expenses).
  double ProRataCharge(int32_t propertyId, int rentPeriod);
  std::string ProRataInvoiceText(int32_t propertyId);
  void AddProRataCharge(int32_t tenantId, int32_t propertyId, const std::string& reference, double amount,
                        TDateTime date);
  // Closes the pro-rata queries, so that the next pass reads fresh values.
  void CloseProRata();
  // The rent for the days from start to end of the period that ends at end; 0 (text unchanged)
  // when start is not before end.
  double ProRatedRent(int period, std::string& text, double rent, TDateTime endDate, TDateTime startDate);
  void AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog, double rent,
                             TDateTime endDate, TDateTime startDate, int period);
  // Deletes the tenant's generated charges from the date on and restarts its rent there at the
  // rate in force on that date.
  void ResetRentFrom(int32_t tenantId, TDateTime date);
  void UpdateRentEndDates();
  // The rent-rates dialog for the focused tenant of sqlTenantList_ (nothing without one), or for
  // the tenant given (the tenant dialog's, which the list need not focus).
  void EditTenantRentRates();
  void EditTenantRentRates(int32_t tenantId);
  int32_t RentRateCount(int32_t tenantId);
  // The text of the "RENTP" row of the code, empty when there is none.
  std::string RentPeriodDescription(int code);
  void ActionExpenseProRataExecute();
  void ActionViewRentRatesExecute();

  // ---- bank accounts and the bank register (data_module_bank.cpp; data/services/bank_register.h)
  TBankRegister& BankRegister() { return *FBankRegister; }
  void OpenAccountRegister(bool force);
  double BankOpeningBalance() const;
  double BankClosingBalance() const;
  void RefreshBankRegister();
  void OpenBankAccounts(int lowestCode);
  bool EditBankItem(int32_t itemId);
  bool DeleteBankItem(int32_t itemId, bool ask);
  bool EditRegisterItem();
  void ActionBankAccountItemAddExecute();
  void ActionBankAccountItemEditExecute();
  void ActionBankAccountItemDeleteExecute();
  void ActionBankAccountOptionsExecute();
  void ActionList1Update();
  void sqlBankItem_NewRecord(tvds::TDataSet& dataSet);
  bool BankItemDialogClosing() const;
  bool BankItemSavePayee() const;
  void FillMissingBankAccounts();
  void ChangePropertyBankAccount(int32_t propertyId, int32_t code);
  void ChangeTenantBankAccount(int32_t tenantId, int32_t code);
  // While a property is edited a change of its account offers "UpdateAccounts": sets
  // PropertyBankAccountChanged and PropertyBankAccountId.
  void sqlProperty_BankAccountIdChange(tvds::TField& field);

  // ---- planner events and planner items (data_module_planner.cpp; data/services/planner_events.h)
  TPlannerEvents& Planner() { return *FPlanner; }
  void AddEventsFromQuery(const std::string& message, int eventType, int altDays, int span, int startDays,
                          bool withAlarms, dezivadb::TDEZIVAQuery& source);
  void DeleteEventsOfType(int eventType);
  void AddRentDueEvents();
  void AddUnpaidRentEvents();
  void AddRentReviewEvents();
  void AddInspectionEvents();
  void AddTenancyEndEvents();
  void RegeneratePlannerEvents();
  void FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item);
  void ItemToFields(TPlannerItem& item, tvds::TDataSet& fields);
  void SavePlannerItem(TPlannerItem& item);
  void DeletePlannerItem(const TPlannerItem& item);
  void tblEvent_NewRecord(tvds::TDataSet& dataSet);

  // ---- alarms (data_module_alarms.cpp; data/services/alarm_monitor.h, data/flows/alert_window_flow.h)
  static constexpr int32_t SnoozedTag = -99999;
  static const std::vector<int>& SnoozeChoices();
  TTimer& TimerCheckAlert();
  void TimerCheckAlertTimer() { CheckAlerts(); }
  void CheckAlerts();
  void SetAlertTimer(int seconds);
  void DismissAlarm(int32_t eventId);
  void DismissAllAlarms();
  void SnoozeAlarm(int32_t eventId, int minutes);
  void SnoozeAllAlarms(int minutes);
  static std::string AlertMessageText(tvds::TDataSet& row);
  bool AlertShowing() const;
  bool AlertChecking() const;
  // The alert window's events and menu items.
  void AdvAlertWindow2Close() { DismissAllAlarms(); }
  void AdvAlertWindow2DeleteMessage(int32_t tag) { DismissAlarm(tag); }
  bool AdvAlertWindow2CanClose() const { return true; }
  void MenuItemDismissClick();
  void DismissAll1Click();
  void N1Day1Click(int minutes);
  void N1Day2Click(int minutes);
  // An operation of the data layer in progress, for its length (data/services/operation_gauge.h).
  class TOperationScope {
   public:
    explicit TOperationScope(TDataModuleData& module) : FScope(module.FOperations) {}

   private:
    TOperationGauge::TScope FScope;
  };
  bool OperationRunning() const;

  // ---- recurring income and expenses (data_module_recurring.cpp; data/services/recurring_generator.h)
  TRecurringGenerator& Recurring() { return *FRecurring; }
  static std::string RecurrenceText(const std::string& rule);
  TDateTime RecurrenceLastDate(const std::string& rule, TDateTime start) const;
  static TDateTime NextOccurrence(const std::string& rule, int lead, TDateTime after, TDateTime start);
  static constexpr int32_t AllRecurringItems = -99999;
  bool AddRecurringIncome(int32_t recurId, TDateTime until);
  bool AddRecurringExpenses(int32_t recurId, TDateTime until);
  void OpenDueRecurringItems(int type, int32_t recurId, TDateTime until);
  void AdvanceRecurringItems();
  bool EditRecurringItem(int32_t recurId, int type);
  int32_t LastRecurId() const;
  const std::string& RecurringDialogCaption() const;
  void SetRecurringDialogCaption(const std::string& caption);
  bool AskEditRecurring(const std::string& verb, const std::string& noun);
  bool DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags);
  static std::string RecurringTableName(int type);
  void sqlRecur_NewRecord(tvds::TDataSet& dataSet);
  void sqlRecur_BeforePost(tvds::TDataSet& dataSet);
  void sqlRecur_CalcFields(tvds::TDataSet& dataSet);
  void ComboRecurCustomDlg();
  void ActionAddRecurringIncomeExecute();
  void ActionExpenseAddRecurringExecute();
  void ActionEditRecurringIncomeExecute();
  void ActionEditRecurringIncomeUpdate();
  void ActionEditRecurringExpenseExecute();
  void ActionEditRecurringExpenseUpdate();
  void ActionViewRecurringIncomeExecute();
  void ActionViewRecurringExpenseExecute();

  // ---- record-view dialogs and notes (data_module_record_views.cpp; the dialogs: record_views.h)
  // The builder of a dialog (the shell) asks these, in this order: BeforeCreateControl per field,
  // AfterCreateControl per control made (from MakeRecordViewControl), Init, Close at each attempt
  // to close (false: the form stays open), EditorClick after a click on one of the form's own
  // boxes, Closed when the form goes. Each runs the handler the dialog's description names; a
  // handler name nobody registered accepts every field, changes nothing and lets the form close.
  // Close then checks the required fields on OK (CheckRequiredFields) for every dialog.
  // Work that builds a dialog's handlers registers them under the description's names.
  using TRecordViewInit = std::function<void(TRecordViewForm&)>;
  using TRecordViewClose = std::function<bool(TRecordViewForm&, bool ok)>;
  using TRecordViewBeforeCreate = std::function<bool(TRecordViewForm&, const tvds::TField&)>;
  using TRecordViewAfterCreate =
      std::function<void(TRecordViewForm&, const tvds::TField&, TRecordViewControl&)>;
  void SetRecordViewInit(const std::string& handler, TRecordViewInit body);
  void SetRecordViewClose(const std::string& handler, TRecordViewClose body);
  void SetRecordViewBeforeCreate(const std::string& handler, TRecordViewBeforeCreate body);
  void SetRecordViewAfterCreate(const std::string& handler, TRecordViewAfterCreate body);
  // The module whose dialogs run on the source (its owner); nullptr for any other source.
  static TDataModuleData* RecordViewHost(const tvds::TDataSource& source);
  bool RecordViewBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field);
  // The control before its handler: the listed label (else the display label), the custom
  // editor, and whether it is an edit box (not a check box).
  static TRecordViewControl MakeRecordViewControl(const TRecordViewForm& form, const tvds::TField& field);
  void RecordViewAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                    TRecordViewControl& control);
  // REQUIRES: the form outlives its RecordViewClosed call.
  void RecordViewInit(TRecordViewForm& form);
  bool RecordViewClose(TRecordViewForm& form, bool ok);
  void RecordViewEditorClick(TRecordViewForm& form, const std::string& editor);
  void RecordViewClosed(TRecordViewForm& form);
  // Enables (or disables) an editor of the dialog while that dialog is up.
  void EnableRecordViewEditor(const std::string& dialog, const std::string& editor, bool enabled = true);
  // The shared handlers. A field's tag: its own (custom fields 101..157), else its kind in the
  // recurring dialog's list (2 income, 3 expense).
  static int RecordViewFieldTag(const TRecordViewForm& form, const tvds::TField& field);
  void CustomFieldVisible(int tag, bool& visible);
  bool rvPropertyBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field);
  bool rvExpenseBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field);
  void rvExpenseAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                   TRecordViewControl& control);
  void rvLogsAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                TRecordViewControl& control);
  // Required and editable edit boxes yellow; read-only (the field's or the list's), calculated or
  // disabled controls disabled, edit boxes in the read-only colour.
  static void StyleFieldEdit(const tvds::TField& field, bool listedReadOnly, TRecordViewControl& control);
  // Custom fields take their names from the options; with UseLeaseName the tenancy dates the lease's.
  void SetFieldLabel(const tvds::TField& field, TRecordViewControl& control);
  // On OK: false, with the warning "<label> is required." and its control focused, for the first
  // required, editable, visible data field that is null and that the form shows (its control or a
  // lookup box over it); true otherwise.
  bool CheckRequiredFields(TRecordViewForm& form, bool ok);
  static void StyleRecordViewForm(TRecordViewForm& form);
  // 0 OK, 1 Cancel.
  static TDialogButtonStyle StyleDialogButton(int kind);
  static TButtonPlaces AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth);
  static TButtonPlaces AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth);
  void rvPropertyInitDialog(TRecordViewForm& form);
  bool rvPropertyCloseDialog(TRecordViewForm& form, bool ok);
  void rvExpenseInitDialog(TRecordViewForm& form);
  bool rvExpenseCloseDialog(TRecordViewForm& form, bool ok);
  void rvContactInitDialog(TRecordViewForm& form);
  // On OK the contact's IndexName from its names, then the required fields.
  bool rvContactCloseDialog(TRecordViewForm& form, bool ok);
  // "L, F", then ": C" (just "C" without names).
  static std::string ContactIndexName(const std::string& lastName, const std::string& firstName,
                                      const std::string& company);
  void rvLogsInitDialog(TRecordViewForm& form);
  void rvBankItemInitDialog(TRecordViewForm& form);
  bool rvBankItemCloseDialog(TRecordViewForm& form, bool ok);
  // The income dialogs (with the data steps of rvIncomeInitDialog and the payment's init before
  // the dialog opens): styled, the invoice button on rvIncome and rvLateFee, the tenants' names
  // in rvIncomeMultiple; the payment's "Print Receipt" box and its late-fee combo, which starts at
  // "Don't calculate late fees" and is offered while the payment is late.
  void rvIncomeFormInit(TRecordViewForm& form);
  void rvLateFeeFormInit(TRecordViewForm& form);
  void rvIncomeMultipleFormInit(TRecordViewForm& form);
  void rvIncomePaymentFormInit(TRecordViewForm& form);
  void rvIncomePaymentAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                         TRecordViewControl& control);
  void rvRecurFormInit(TRecordViewForm& form);
  void CheckBoxBankItem_SavePayeeClick(bool checked);
  void CheckBoxPaymentReceiptClick(bool checked);
  // The memo dialog on the field of the source's current row, put into edit; on OK the typed text
  // stays in the field for the caller to post. False without a row.
  bool EditNotes(const std::string& caption, const std::string& field, const std::string& dataSource);
  // EditNotes on Notes, then the row posted on OK and cancelled otherwise.
  bool EditNotesAndPost(const std::string& caption, const std::string& dataSource);
  void ActionPropertyNotesExecute();
  void ActionTenantNotesExecute();

  // ---- soft delete and the recycle bin (data_module_recycle.cpp; data/services/recycle_bin.h)
  using TRecycleCascade = tvdata::TRecycleCascade;
  // Asks first with confirm; false when declined.
  bool SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm,
                        TRecycleCascade cascade = TRecycleCascade::None);
  void CascadePropertyDelete(int32_t propertyId);
  void CascadeTenantDelete(int32_t tenantId);
  void RecycleApply(const std::string& format);
  void ActionRecycleRestoreExecute();
  void ActionRecycleDeleteExecute();
  void ActionRecycleSelectAllExecute(bool tagged);
  void ActionRecycleDeleteUpdate();
  static std::pair<std::string, std::string> RecycleSource(int tableId);

  // ---- e-mail (data_module_mail.cpp)
  // Mail goes to the user's mail client: its compose window (xdg-email, with attachments) or a
  // mailto link (xdg-open). Texts are 1252; every address is checked before a program starts.
  // The tenants of the current screen, by its selection filter: on sqlTemp (Email, Head: whether
  // the tenant pays rent) for a filter of the screens' own form ("TenantId in (1,2)",
  // "TenantId=5", the same with "PropertyId": then only live, active tenants); none otherwise,
  // and none without a screen. Valid until the next scratch query.
  dezivadb::TDEZIVAQuery* TenantEmailQuery();
  // The address (when not empty) and, with includeTenants, the screen's tenants (To when paying
  // rent, Cc otherwise) to the compose window; when that route fails, to a mailto link without
  // the attachments (the user is told which were left out). When both fail, or the message is
  // refused (an address, a missing attachment), the user is told why and the answer is false.
  bool SendMail(const std::string& address, const std::string& subject, const std::string& body,
                const std::vector<std::string>& attachments, bool includeTenants);
  // The first route alone: the compose window. False (with the reason in `error`) on failure.
  bool SendMailMapi(const std::string& address, const std::string& subject, const std::string& body,
                    const std::vector<std::string>& attachments, bool includeTenants, std::string& error);
  // A mailto link with the subject and body each between double quotes (the body only when
  // given). The address may list several joined by ";". A failure is told to the user.
  void MailTo(const std::string& address, const std::string& subject, const std::string& body);
  // What starts the mail programs; none: the system's. The runner must outlive its use.
  void SetMailRunner(tvmail::TProgramRunner* runner) { FMailRunner = runner; }
  // ---- contacts, inspections, photos and logs (data_module_contacts.cpp)
  // The child lists of a list screen: contacts by property (tblProperty_), by tenant
  // (sqlTenantList_) or all of them (nullptr, the contacts screen, filtered); photos and logs of
  // the master's ParentId under the record type given. Each reopens its query when the master or
  // what it lists changed, and leaves it open.
  void LinkChildContacts(tvds::TDataSet* master);
  void LinkChildQuery(dezivadb::TDEZIVAQuery& query, tvds::TDataSource* source, int parentType);
  void LinkPhotos(tvds::TDataSource* source, int parentType);
  void LinkLogs(tvds::TDataSource* source, int parentType);
  // A new contact row under the current property and tenant with the category list's current
  // category, then EditContact. Each answers whether the dialog was confirmed.
  bool AddContact();
  // rvContact on sqlChildContact_'s row (false when the query is closed): posted on OK.
  bool EditContact();
  // Marks the current contact IsDeleted (the recycle bin lists it), without a question; false
  // without a row.
  bool DeleteContact();
  // The inspection dialog on the inspection, or a new one for -1; when confirmed tblInspection_
  // is read again and, with ShowInspectionDueInPlanner, the inspection-due events made again.
  bool EditInspectionRecord(int32_t inspectionId);
  void sqlChildContact_NewRecord(tvds::TDataSet& dataSet);
  // IndexName from the names (ContactIndexName).
  void sqlChildContact_BeforePost(tvds::TDataSet& dataSet);
  void sqlChildContact_CalcFields(tvds::TDataSet& dataSet);
  // New photos and logs hang under the current record (CurrentRecordType, CurrentParentId).
  void sqlPhotos_NewRecord(tvds::TDataSet& dataSet);
  void sqlLogs_NewRecord(tvds::TDataSet& dataSet);
  // A photo's dialog posts what it left in edit on OK and cancels it otherwise. Photos and logs
  // are deleted at once (logs after "Do you want to delete this item?"), never to the bin.
  void ActionPhotoAddExecute();
  void ActionPhotoEditExecute();
  void ActionPhotoDeleteExecute();
  void ActionLogsAddInPlaceExecute();
  // rvLogs on a new log row, its parent combo listing the current record type's parents; posted
  // on OK. Answers whether it was confirmed.
  bool ActionLogsAddDialogExecute();
  void ActionLogsDeleteExecute();
  // The dataset ComboLogParent lists ("sqlPropertyList_", "sqlTenantList_", "sqlContactList_"):
  // set by the log dialog for the property, tenant and contact screens, kept for other screens;
  // empty before the first log dialog.
  std::string LogParentList;
  // ---- properties, units, owners and tenants (data_module_property.cpp)
  // The property dialog rvProperty on the property (-1: a new one) in one transaction over every
  // table: on Cancel everything done in it rolls back; on OK the row is posted, a new property
  // takes the units this dialog entered (none of another session's), a property without units
  // gets the unit "-", and the commit follows. Any failure up to the commit rolls back, leaves no
  // row in edit and passes on. Then, for "Update existing" with a changed account, the property's
  // expenses and income move to it. False when cancelled or when the property is not there.
  bool EditProperty(int32_t propertyId);
  // The id of the property EditProperty stored last (the posted row's, never the table's newest).
  int32_t LastPropertyId() const { return FLastPropertyId; }
  void OpenProperty(int32_t propertyId);
  void RefreshPropertyDetail();
  void sqlProperty_NewRecord(tvds::TDataSet& dataSet);
  // The money edits' amounts into Mortgage and Value; whether "Update existing" moves accounts.
  void sqlProperty_BeforePost(tvds::TDataSet& dataSet);
  void tblPropertyUnits_NewRecord(tvds::TDataSet& dataSet);
  // The units dialog over tblPropertyUnits_; NoUnits follows the number of unit rows.
  void ComboPropertyUnitsCustomDlg();
  void ShowOwners();
  // The tenant dialog on the tenant (-1: a new one under the property, -1 none), then the lists
  // read again with the saved tenant focused. False when cancelled.
  bool EditTenantRecord(int32_t propertyId, int32_t tenantId);
  bool EditCurrentTenant() { return EditTenantRecord(CurrentParentId, CurrentTenantId); }
  // The property's CurrentTenantId := its highest tenant id.
  void UpdateCurrentTenant(int32_t propertyId);
  void sqlTenantList_NewRecord(tvds::TDataSet& dataSet);
  // Days from today to the tenancy's end (TenancyEnd, else the default length from its start);
  // null when the start is that end, or without start and end.
  void sqlTenantList_CalcFields(tvds::TDataSet& dataSet);
  // The tenant to the recycle bin with its income (asking first), then the property's
  // summaries; the same from the tenant list and from the property's tenants. False when declined
  // or without a tenant.
  bool DeleteTenant(int32_t tenantId);
  void ActionTenantDeleteExecute();
  void ActionPropertyTenantDeleteExecute();
  void ActionTenantActiveExecute();
  void ActionTenantActiveUpdate();
  void ActionPropertyEditUpdate(TDataAction& action);
  void ActionPropertyTenantEditUpdate();
  void ActionTenantEditUpdate();
  void ActionTenantAddUpdate();

  TDataModuleServices& Services() { return FServices; }

  // ---- repair and password protection (data_module_repair.cpp; data/services/database_maintenance.h)
  // "Repair", then "Database successfully repaired".
  void ActionRepairDatabaseExecute();
  void SetDatabasePassword(const std::string& markerPath, const std::string& password);
  // "Password protect": the new password asked twice; "Remove password": after its question.
  void ActionPasswordProtectExecute();
  void ActionRemovePasswordExecute();

  // ---- the database lifecycle (data_module_lifecycle.cpp)
  // The lifecycle of DbPrimary, made on first use with the module as its host: from then on it
  // decides, at every connect, which database DbPrimary opens (the program calls
  // Lifecycle().ConnectDatabase() at start). Its rent calculation is CalculateRents, its summaries
  // UpdateSummaries(-1, -1, 15), its recovery of partial payments RecalculatePartialPayments,
  // its database passwords SetDatabasePassword; backup and restore are BackupDatabase and
  // RestoreBackupAsNewDatabase.
  // Valid while the module lives.
  TDatabaseLifecycle& Lifecycle();

  // ---- backup and restore (data_module_backup.cpp; data/services/database_maintenance.h)
  static std::string DefaultBackupName(const std::string& markerPath, TDateTime today);
  // The save dialog preset with the default name, then ZipDatabase of the marker ("": the current
  // database); false when the dialog is cancelled, true after the backup.
  bool BackupDatabase(const std::string& markerPath = "");
  void ZipDatabase(const std::string& markerPath, const std::string& archivePath);
  // The open dialog and the restore variant of the new-database dialog, then RestoreDatabase;
  // false when cancelled. A failure opens the database of before again and is raised.
  bool RestoreBackupAsNewDatabase();
  void RestoreDatabase(const std::string& archivePath, const std::string& targetMarker);
  void ZipKitArchiveProgress(double percent);

  // ---- summaries and totals (data_module_summaries.cpp)
  // Rebuilds the Summary rows of property p and tenant t (-1 all, -2 none) for the kinds of the
  // flag bits (1 expenses this financial year, 2 expenses all time, 4 income this year, 8 income
  // all time) in one transaction over Summary: a failure leaves the rows of before. Flags 0 do
  // nothing; otherwise the trace line "Action,UpdateSummaries <flags> T=t,P=p,<seconds>".
  void UpdateSummaries(int propertyId, int tenantId, int flags);
  // "EY ", "ET ", "IY ", "IT" of the set bits, in that order.
  static std::string SummaryFlagText(int flags);
  // Income due minus paid of all time, rounded to four decimals; 0 without a summary row.
  double TenantOutstanding(int tenantId);
  // The latest period of the tenant's income; today without one.
  TDateTime TenantLastPeriod(int tenantId);
  // What the tenant's payments (not deleted) hold that no allocation gives to a charge, in
  // ten-thousandths: payments of a database that allocates none (the sample) or entered before.
  int64_t TenantUnallocatedPaid(int tenantId);
  // Each refresh re-reads the open views and leaves closed ones closed.
  void RefreshIncomeViews(int propertyId, int tenantId, bool withTable);
  // The end of whatever booked or changed a tenant's charges or payments (Mark as paid, a new
  // tenant's first charge, the rent rates' recalculation): the balances read again, the tenant
  // list (opened first when asked) and the property screen's tenants refreshed, the focus on it.
  void TenantBalanceChanged(int32_t tenantId, bool openList = false);
  void RefreshExpenseViews(bool withTable);
  void RefreshAllTotals();
  void RefreshPropertyTotals();
  // The footer totals of the income screen. kind 0: due minus paid before the date; 1: due minus
  // the allocated payments before it.
  double TenantBalanceBefore(int tenantId, int kind, TDateTime date);
  // Kind 0 due, 1 paid, 2 closing balance, 3 balance by allocations, as money text over the
  // income from `from` until before `until` under the filter; "-" for another kind and for a
  // filter on recurring items. The sums are kept until the filter or the period changes.
  void IncomeSummaryText(const std::string& filter, int kind, std::string& text, TDateTime until,
                         TDateTime from);
  int32_t TenantCount();
  // The money text of an amount in the currency settings (symbol, decimals, placement).
  static std::string MoneyText(double amount);
  // Calculated fields: the property totals (also on tblOwners_) and the rent situation of the
  // property's tenants.
  void tblProperty_CalcFields(tvds::TDataSet& dataSet);
  void sqlPropertyTenant_CalcFields(tvds::TDataSet& dataSet);

 private:
  std::unique_ptr<dezivadb::TDEZIVAQuery> ValueQuery(const std::string& sql) { return FSql->ValueQuery(sql); }
  tvds::TVariant FirstValue(const std::string& sql) { return FSql->FirstValue(sql); }
  // Rent calculation (data_module_rents.cpp): the actions' handlers, the statements a pass
  // prepares once, and the follow-ups of a pass that later work fills.
  struct TRentPassStatements;
  void WireRentActions();
  bool OpenProRataFor(int32_t propertyId);
  void MarkRentDueDates(TRentPassStatements& statements, const std::map<int32_t, TDateTime>& nextDue);
  void RentsFollowUpPartialPayments();
  void RentsFollowUpBankAccounts();
  void RentsFollowUpRecurringIncome(TDateTime dueDate);
  void RentsFollowUpRecurringExpenses(TDateTime dueDate);
  void RentsFollowUpPlannerEvents();
  TRentPassStatements* FRentPass = nullptr;  // the running pass's statements, none outside one
  // Expense entry and the income row actions (data_module_expense_entry.cpp).
  void WireExpenseEntry();
  // The focused income row of the list (tblIncome_ or sqlTenantIncome_) as "Delete income"
  // deletes it: its series after the recurring question, else the row itself.
  void DeleteIncomeRow(tvds::TDataSet& list);
  // Recurring items (data_module_recurring.cpp).
  // Bank accounts (data_module_bank.cpp).
  void WireBankHandlers();

  TOperationGauge FOperations;

  TDataModuleServices FServices;
  TCurrencySettings FSystemCurrency;
  // The catalogue's (FCatalogue, in a base so that every member goes before the components).
  dezivadb::TDEZIVADatabase* FDbPrimary = nullptr;
  dezivadb::TDEZIVAQuery* FSqlTemp = nullptr;
  std::unique_ptr<TSqlRunner> FSql;  // made with the catalogue
  std::unique_ptr<TServiceContext> FServiceContext;
  // The services, made in this order over the context.
  std::unique_ptr<TBankRegister> FBankRegister;
  std::unique_ptr<TRecurringGenerator> FRecurring;
  std::unique_ptr<TPlannerEvents> FPlanner;
  std::unique_ptr<TAlarmMonitor> FAlarms;
  std::unique_ptr<TRecycleBin> FRecycle;
  std::unique_ptr<TDatabaseMaintenance> FMaintenance;
  // The flows, made after the services.
  std::unique_ptr<TAlertWindowFlow> FAlertWindow;
  std::unique_ptr<TBankItemFlow> FBankItem;
  std::unique_ptr<TRecurringItemFlow> FRecurringItem;
  TChangeNotices FNotices;
  std::string FCurrentDatabaseFileName;
  TNotify FOnDatabaseChange;
  TNotify FRefreshCallback;
  TNotify FOnIncomeScreenRefresh;
  TNotify FOnPropertyScreenRefresh;

  // Income and expense rows (data_module_income.cpp, data_module_expense.cpp).
  void WireIncomeAndExpense();
  // The record-view dialog over DataSourceIncome or DataSourceExpense: its init, the dialog, then
  // the row posted on OK or cancelled otherwise when the dialog left it in edit.
  bool ShowRowDialog(const std::string& name, const std::string& dataSource);
  std::map<std::string, double> FEditorAmounts;
  // A row without a category text takes the description of the category list's current row
  // when that row is the row's CategoryId (data_module_codes.cpp).
  void TakeCategoryText(tvds::TDataSet& row);
  // The close-up of a category combo: "<New Category>" opens the options page given.
  bool NewCategoryCloseUp(int chosenCode, const std::string& optionsPage,
                          std::function<void()> dropDownAgain);
  // Before an income row is stored: its property from the tenant, the category text and the
  // bank account, with the parents remembered for the summaries after the post.
  void TakeIncomeParents(tvds::TDataSet& dataSet);
  // The parents of the row just posted, for its summaries.
  int32_t FPostedIncomePropertyId = 0;
  int32_t FPostedIncomeTenantId = 0;
  int32_t FPostedExpensePropertyId = 0;
  // The database lifecycle (data_module_lifecycle.cpp).
  // The host and the lifecycle over it, made together on first use.
  std::unique_ptr<TDatabaseLifecycleHost> FLifecycleHost;
  std::unique_ptr<TDatabaseLifecycle> FLifecycle;

  // Backup and restore (data_module_backup.cpp).
  void WireBackupActions();

  // Payments (data_module_payments.cpp).
  void WirePayments();
  // Inserts the payment row of PayIncome into sqlIncomePayment_ (left inserting).
  void InsertPayment(int32_t propertyId, int32_t tenantId, TDateTime date, double amount, int32_t chargeId,
                     TDateTime period, int categoryId);
  // After the payment dialog's OK: the post and the allocation of the payment, one transaction.
  void StorePayment(bool isNew, int64_t oldAmount, int32_t oldTenant);
  // Whether the split chosen in "Select Amount Paid" can be written for the amount as it is now.
  bool SelectedSplitFits(int64_t amount);
  // Late fees (data_module_fees.cpp).
  void WireFees();
  // The distinct charges of the PartialPayments rows under the condition.
  std::vector<int32_t> AllocatedCharges(const std::string& where);
  void RecountPartialPayments(const std::vector<int32_t>& charges);
  // AmountDue less the cached paid amount of a live charge; 0 for another id.
  int64_t ChargeOpenAmount(int32_t chargeId);

  // Summaries and totals (data_module_summaries.cpp).
  void WireSummaryHandlers();
  // The rebuild statement of the catalogue's `name` with the summary type written in, made once
  // and kept (variant: the text with a part of ours).
  dezivadb::TDEZIVAQuery& SummaryStatement(const std::string& name, int type,
                                           const std::string& variant = "");
  void RunSummaryStatement(dezivadb::TDEZIVAQuery& statement,
                           const std::vector<std::pair<std::string, tvds::TVariant>>& values);
  void RebuildTenantIncome(int parentId, int type, TDateTime from);
  struct TIncomeTotals {
    double Due = 0;
    double Paid = 0;
    double Before = 0;
    double Allocated = 0;
  };
  std::map<std::string, std::unique_ptr<dezivadb::TDEZIVAQuery>> FSummaryStatements;
  TIncomeTotals FIncomeTotals;

  // Record-view dialogs (data_module_record_views.cpp).
  void WireRecordViews();
  std::map<std::string, TRecordViewInit> FRecordViewInits;
  std::map<std::string, TRecordViewClose> FRecordViewCloses;
  std::map<std::string, TRecordViewBeforeCreate> FRecordViewBeforeCreates;
  std::map<std::string, TRecordViewAfterCreate> FRecordViewAfterCreates;
  TRecordViewForm* FOpenRecordView = nullptr;  // the dialog up now
  // Invoices, receipts and photo printing (data_module_invoices.cpp).
  void WireInvoiceActions();
  void EnsureLayout(const std::string& title, const char* caption, const char* what, const char* page);
  // The recycle bin (data_module_recycle.cpp).
  void WireRecycle();
  // Contacts, inspections, photos and logs (data_module_contacts.cpp).
  void WireContacts();

  // E-mail (data_module_mail.cpp).
  void WireMail();
  tvmail::TProgramRunner& MailRunner();
  // The message to the address and, with includeTenants, the screen's tenants.
  tvmail::TMailMessage MailMessage(const std::string& address, const std::string& subject,
                                   const std::string& body, const std::vector<std::string>& attachments,
                                   bool includeTenants);
  tvmail::TProgramRunner* FMailRunner = nullptr;
  // Properties, units, owners and tenants (data_module_property.cpp).
  void WirePropertyAndTenant();
  // The PropertyId of the row focused in tblProperty_; CurrentPropertyId while it is closed.
  int32_t FocusedPropertyId();
  int32_t FLastPropertyId = 0;
  // The units the open property dialog inserted (their UnitIds), and whether a unit row being
  // posted is new.
  std::vector<int32_t> FDialogUnitIds;
  bool FUnitInserting = false;
  // Repair and password protection (data_module_repair.cpp).
  void WireRepairAndPassword();
  void WithConnectionClosed(const std::function<void()>& body);
};

// The program's instance: the installed one, else one made on first use from the program's
// services (user settings, system clock, shared timer, shell services, the default session).
TDataModuleData& DataModuleData();
// Installs the instance DataModuleData answers (nullptr: back to the program's own).
void SetDataModuleData(TDataModuleData* instance);
// The installed instance, or nullptr: never makes one.
TDataModuleData* InstalledDataModuleData();

}  // namespace tvdata
