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
#include "data/flows/contacts_and_logs.h"
#include "data/flows/expense_entry.h"
#include "data/flows/invoice_printing.h"
#include "data/flows/mail_sender.h"
#include "data/flows/property_editor.h"
#include "data/flows/record_view_host.h"
#include "data/record_views.h"
#include "data/scheduler.h"
#include "data/services/code_lists.h"
#include "data/services/service_context.h"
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
}  // namespace tvmail

namespace tvdata {

class TUserSettings;
class TShellServices;
class TAlertWindow;
class TqrwSharedTimer;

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
  // their rows, then the income screen hears of income, payment, summary and expense tables and
  // the property screen of property, tenant, unit and owner tables.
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

  // ---- expense rows and entry, copies and income row actions (data/flows/expense_entry.h)
  TExpenseEntry& ExpenseEntry() { return *FExpenseEntry; }
  void tblExpense_NewRecord(tvds::TDataSet& dataSet) { FExpenseEntry->NewRecord(dataSet); }
  void tblExpense_BeforePost(tvds::TDataSet& dataSet) { FExpenseEntry->BeforePost(dataSet); }
  void tblExpense_AfterPost(tvds::TDataSet& dataSet) { FExpenseEntry->AfterPost(dataSet); }
  bool EditExpense(int32_t expenseId, int32_t propertyId) {
    return FExpenseEntry->EditExpense(expenseId, propertyId);
  }
  static constexpr const char* ExpenseGoneMessage = TExpenseEntry::GoneMessage;
  static bool CopyCurrentRecord(tvds::TDataSet& dataSet) { return TExpenseEntry::CopyCurrentRecord(dataSet); }
  bool CopyExpense() { return FExpenseEntry->CopyExpense(); }
  bool CopyIncome() { return FExpenseEntry->CopyIncome(); }
  void ActionExpenseEditExecute() { FExpenseEntry->EditFocusedExpense(); }
  void ActionExpenseDeleteExecute() { FExpenseEntry->DeleteFocusedExpense(); }
  void ActionIncomeDeleteExecute() { FExpenseEntry->DeleteIncomeRow(Catalogue().tblIncome_()); }
  void ActionDeleteIncome_TenantExecute() { FExpenseEntry->DeleteIncomeRow(Catalogue().sqlTenantIncome_()); }
  void ActionExpenseEditUpdate() { FExpenseEntry->UpdateExpenseActions(); }
  void ActionIncomeCopyUpdate() { FExpenseEntry->UpdateIncomeActions(); }

  // ---- categories, code lists (data/services/code_lists.h), the category combos (record_view_host.h)
  TCodeLists& CodeLists() { return *FCodeLists; }
  void OpenCategories(int listNumber) { FCodeLists->OpenCategories(listNumber); }
  std::string CategoryDescription(int listNumber, int code) {
    return FCodeLists->CategoryDescription(listNumber, code);
  }
  int CategoryCode(int listNumber, const std::string& description) {
    return FCodeLists->CategoryCode(listNumber, description);
  }
  void ResetCategoryLookup() { FCodeLists->ResetCategoryLookup(); }
  void OpenCodeList(const std::string& type) { FCodeLists->OpenCodeList(type); }
  void ListCodeDescriptions(const std::string& type, tvds::TStringList& list) {
    FCodeLists->ListCodeDescriptions(type, list);
  }
  bool AddCodeDescription(const std::string& type, const std::string& description) {
    return FCodeLists->AddCodeDescription(type, description);
  }
  void SetCodeDescription(const std::string& type, int code, const std::string& description) {
    FCodeLists->SetCodeDescription(type, code, description);
  }
  void luComboIncomeCategoryBeforeDropDown() { FRecordViews->CategoryBeforeDropDown(); }
  void luComboContactCategoryBeforeDropDown() { FRecordViews->CategoryBeforeDropDown(); }
  bool luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
    return FRecordViews->CategoryCloseUp(chosenCode, "IncomeExpense", std::move(dropDownAgain));
  }
  bool luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
    return FRecordViews->CategoryCloseUp(chosenCode, "OtherCategories", std::move(dropDownAgain));
  }
  void luComboIncomeCategoryExit(tvds::TDataSet& bound, const std::string& comboText) {
    TRecordViewHost::CategoryExit(bound, comboText);
  }
  void luComboExpenseCategoryExit(tvds::TDataSet& bound, const std::string& text) {
    TRecordViewHost::CategoryExit(bound, text);
  }
  void luComboContactCategoryExit(tvds::TDataSet& bound, const std::string& text) {
    TRecordViewHost::CategoryExit(bound, text);
  }
  void luComboIncomeTenantCloseUp(tvds::TDataSet& bound) { FRecordViews->TenantCloseUp(bound); }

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

  // ---- invoices, receipts and photo printing (data/flows/invoice_printing.h)
  TInvoicePrinting& Invoices() { return *FInvoices; }
  void PrintInvoice() { FInvoices->PrintInvoice(); }
  void OnPrintReceipt() { FInvoices->PrintFocusedReceipt(); }
  void PrintReceipt(int32_t incomeId) { FInvoices->PrintReceipt(incomeId); }
  void EnsureInvoiceLayout() { FInvoices->EnsureInvoiceLayout(); }
  void EnsureReceiptLayout() { FInvoices->EnsureReceiptLayout(); }
  void ActionInvoiceUpdate() { FInvoices->UpdateInvoiceAction(); }
  void ActionReceiptUpdate() { FInvoices->UpdateReceiptAction(); }
  void ActionPhotoPrintUpdate() { FInvoices->UpdatePhotoPrintActions(); }
  void ActionPhotoPrintAllExecute() { FInvoices->PrintAllPhotos(); }
  void ActionPhotoPrintSelectedExecute() { FInvoices->PrintSelectedPhoto(); }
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
  bool BankItemDialogClosing = false;
  bool BankItemSavePayee = false;
  // State of later operations, cleared when the module is made.
  bool AlertShowing = false;
  bool AlertChecking = false;
  int RememberedDataSetCount = 0;
  double BankRunningBalance = 0;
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

  // ---- bank accounts and the bank register (data_module_bank.cpp)
  // Account codes: 0 and above real accounts, -1 "(None)", -2 "(From Property)", -3 (income only)
  // the tenant's; GetBankAccountId resolves them. The register lists expenses, income payments and
  // bank items of real accounts only.
  // Builds sqlAccounts_ and the balances for the chooser's account (-1: all) and the period the
  // Bank Accounts screen reports; without force nothing while the register is open. Without that
  // screen's period the register stays closed and the balances are 0.
  void OpenAccountRegister(bool force);
  // Everything before the period's start and before its end: -expenses + payments + (deposits -
  // payments of bank items).
  double BankOpeningBalance = 0;
  double BankClosingBalance = 0;
  void RefreshBankRegister();
  // sqlBankAccounts_ from the lowest code (-3 payments, -1 expenses, 0 bank items).
  void OpenBankAccounts(int lowestCode);
  // rvBankItem on the item, or a new one for -1; false for an item that does not exist.
  bool EditBankItem(int32_t itemId);
  // Sends the item to the recycle bin (asking first when `ask`); false when it is not there or
  // the user declines.
  bool DeleteBankItem(int32_t itemId, bool ask);
  // The register's focused row to its editor by ParentType; raises std::runtime_error "Parent
  // Type \"X\" not found" for an unknown type. True when the editor reports a change.
  bool EditRegisterItem();
  void ActionBankAccountItemAddExecute();
  void ActionBankAccountItemEditExecute();
  void ActionBankAccountItemDeleteExecute();
  void ActionBankAccountOptionsExecute();
  void ActionList1Update();
  void sqlBankItem_NewRecord(tvds::TDataSet& dataSet);
  // Payments and expenses without an account take their tenant's or property's.
  void FillMissingBankAccounts();
  // Moves the property's expenses, and the income of its tenants on "(From Property)", to the code.
  void ChangePropertyBankAccount(int32_t propertyId, int32_t code);
  // Moves every income row of the tenant to the code.
  void ChangeTenantBankAccount(int32_t tenantId, int32_t code);
  // While a property is edited a change of its account offers "UpdateAccounts": sets
  // PropertyBankAccountChanged and PropertyBankAccountId.
  void sqlProperty_BankAccountIdChange(tvds::TField& field);

  // ---- planner events and planner items (data_module_planner.cpp)
  // Event rows of EventType 1 rent due, 2 unpaid rent, 3 rent review, 4 inspection due and 5
  // tenancy end are generated from the tenancies with PlannerKey "<type>-<tenant id>"; type 0 is
  // the user's own, keyed by a GUID text in braces. Generation drops its errors into the trace
  // log: the planner then lacks those events, nothing else changes.
  // One type's events from the source's rows (KeyValue, PropertyId, TenantId, StartTime,
  // AltStartTime, Subject, Recurrency): on the day StartTime + startDays (AltStartTime + altDays
  // when StartTime is null) from 12:00 to 13:00, shown for `span` days when recurring; with
  // alarms, AlarmDue is the first occurrence after now. A row that cannot be stored is skipped.
  void AddEventsFromQuery(const std::string& message, int eventType, int altDays, int span, int startDays,
                          bool withAlarms, dezivadb::TDEZIVAQuery& source);
  void DeleteEventsOfType(int eventType);
  // Each deletes its type's events and, when the planner shows that type, makes them again.
  void AddRentDueEvents();
  void AddUnpaidRentEvents();
  void AddRentReviewEvents();
  void AddInspectionEvents();
  void AddTenancyEndEvents();
  void RegeneratePlannerEvents();
  // The planner's item source: rows to items and items to rows. `fields` is the Event row.
  void FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item);
  // REQUIRES: fields is editing or inserting when the item's details are marked changed.
  void ItemToFields(TPlannerItem& item, tvds::TDataSet& fields);
  // Stores the item's times, texts and details in its row, found by its key as a parameter; an
  // item without a key (or whose key names no row) gets a new row of type 0 and a new GUID key.
  void SavePlannerItem(TPlannerItem& item);
  // Sends the item's row to the recycle bin; nothing for an item without a key.
  void DeletePlannerItem(const TPlannerItem& item);
  void tblEvent_NewRecord(tvds::TDataSet& dataSet);

  // ---- alarms (data_module_alarms.cpp)
  // TimerCheckAlert runs CheckAlerts: due alarms of the next day become messages of the shell's
  // alert window (tag EventId, image EventType), and the timer is re-armed for the next alarm
  // (3600 s with none pending, else its whole minutes, at least 30 s). A check that comes due
  // while another operation of the data layer runs waits 30 s.
  static constexpr int32_t SnoozedTag = -99999;  // a snoozed message: not dismissed on closing
  // The snooze choices in minutes: 5, 10, 15, 30 minutes, 1, 2, 4, 6, 12 hours, 1 day.
  static const std::vector<int>& SnoozeChoices();
  TTimer& TimerCheckAlert() { return *FTimerCheckAlert; }
  void TimerCheckAlertTimer() { CheckAlerts(); }
  void CheckAlerts();
  // Restarts the timer at the interval, re-reading the alarms at its next check.
  void SetAlertTimer(int seconds);
  // A recurring event's alarm moves to AlarmDelta minutes before its next occurrence after now
  // (none when there is no later one); a single event's is cleared. Nothing for SnoozedTag.
  void DismissAlarm(int32_t eventId);
  // Dismisses the event of every message in the alert window.
  void DismissAllAlarms();
  void SnoozeAlarm(int32_t eventId, int minutes);
  void SnoozeAllAlarms(int minutes);
  // The message of an alarm row of sqlAlertsDue_.
  static std::string AlertMessageText(tvds::TDataSet& row);
  // The alert window's events and menu items.
  void AdvAlertWindow2Close() { DismissAllAlarms(); }
  void AdvAlertWindow2DeleteMessage(int32_t tag) { DismissAlarm(tag); }
  bool AdvAlertWindow2CanClose() const { return true; }
  void MenuItemDismissClick();
  void DismissAll1Click();
  void N1Day1Click(int minutes);
  void N1Day2Click(int minutes);
  // An operation of the data layer in progress, for its length: alarm checks wait meanwhile (a
  // dialog or the progress bar lets timers run inside it).
  class TOperationScope {
   public:
    explicit TOperationScope(TDataModuleData& module) : FModule(module) { ++FModule.FOperationDepth; }
    ~TOperationScope() { --FModule.FOperationDepth; }
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

   private:
    TDataModuleData& FModule;
  };
  // An operation scope is held, a transaction runs on DbPrimary, or a dataset is being edited.
  bool OperationRunning() const;

  // ---- recurring income and expenses (data_module_recurring.cpp)
  // Rule texts as stored with recurring items and planner events (platform/recurrence/); a rule
  // that does not parse, or that cannot be expanded, counts as no rule.
  // "Every n day(s)" / "weeks(s)" / "months(s)" / "years(s)", then " until " and the date
  // (dd/mm/yyyy, with hh:nn:ss when it has a time) when the rule has one; "" for no rule.
  static std::string RecurrenceText(const std::string& rule);
  // The rule's until date, else the last occurrence from start up to today + 366 days (today +
  // 366 when there is none).
  TDateTime RecurrenceLastDate(const std::string& rule, TDateTime start) const;
  // The first occurrence later than `after` of the series beginning at start, minus lead minutes;
  // the last occurrence itself when none is later; start minus the lead when the rule is empty or
  // cannot be expanded, or gives no occurrence.
  static TDateTime NextOccurrence(const std::string& rule, int lead, TDateTime after, TDateTime start);
  // Recurring items (table Recurring, ParentType 2 income, 3 expenses) generate their occurrences
  // as income charges (with a payment each when MarkPaid) or expenses tagged with their RecurID.
  // Item id AllRecurringItems: every due item; another id adds that item's next occurrence even
  // when it is not due yet. At most 100 rounds per call; true when rows were added.
  static constexpr int32_t AllRecurringItems = -99999;
  bool AddRecurringIncome(int32_t recurId, TDateTime until);
  bool AddRecurringExpenses(int32_t recurId, TDateTime until);
  // sqlRecurringItems_ on the active items of the type due up to `until` (or the one named), after
  // the items of deleted or inactive tenants are made inactive.
  void OpenDueRecurringItems(int type, int32_t recurId, TDateTime until);
  // Moves each item of sqlRecurringItems_ to its next occurrence, or makes it inactive when its
  // series has ended.
  void AdvanceRecurringItems();
  // rvRecur on the item, or a new one of the type for -1; false when cancelled. Saving an active
  // item generates its due occurrences up to today; re-saving one keeps what it generated that is
  // dated up to today or has an allocation, replaces only its later rows, and goes on after the
  // newest row kept. The new item's id is then LastRecurId().
  bool EditRecurringItem(int32_t recurId, int type);
  int32_t LastRecurId() const { return FLastRecurId; }
  // The caption rvRecur shows while it is up ("Income Details", "Expense Details").
  std::string RecurringDialogCaption;
  // The task dialog "this one or the series": true for the series, false for this one; closing
  // it raises tvds::EAbort, which ends the operation silently.
  bool AskEditRecurring(const std::string& verb, const std::string& noun);
  // Sends every row of the series to the recycle bin and makes the item inactive (asking first
  // when `ask`); false when the user declines. `summaryFlags` as UpdateSummaries takes them.
  bool DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags);
  // "Income" for 2, "Expense" for 3; std::runtime_error "Unknown table type %d in
  // TDataModuleData.DeleteRecurring" for any other type.
  static std::string RecurringTableName(int type);
  void sqlRecur_NewRecord(tvds::TDataSet& dataSet);
  void sqlRecur_BeforePost(tvds::TDataSet& dataSet);
  void sqlRecur_CalcFields(tvds::TDataSet& dataSet);
  // The "Repeats" button: the recurrence editor on the item's rule; a confirmed rule is stored in
  // the row (put in edit when it browses).
  void ComboRecurCustomDlg();
  void ActionAddRecurringIncomeExecute();
  void ActionExpenseAddRecurringExecute();
  // Enabled while the focused row of the income (expense) list belongs to a recurring item.
  void ActionEditRecurringIncomeExecute();
  void ActionEditRecurringIncomeUpdate();
  void ActionEditRecurringExpenseExecute();
  void ActionEditRecurringExpenseUpdate();
  void ActionViewRecurringIncomeExecute();
  void ActionViewRecurringExpenseExecute();

  // ---- record-view dialogs and notes (data/flows/record_view_host.h; the dialogs: record_views.h)
  TRecordViewHost& RecordViews() { return *FRecordViews; }
  void SetRecordViewInit(const std::string& handler, TRecordViewHost::TInit body) {
    FRecordViews->SetInit(handler, std::move(body));
  }
  void SetRecordViewClose(const std::string& handler, TRecordViewHost::TClose body) {
    FRecordViews->SetClose(handler, std::move(body));
  }
  void SetRecordViewBeforeCreate(const std::string& handler, TRecordViewHost::TBeforeCreate body) {
    FRecordViews->SetBeforeCreate(handler, std::move(body));
  }
  void SetRecordViewAfterCreate(const std::string& handler, TRecordViewHost::TAfterCreate body) {
    FRecordViews->SetAfterCreate(handler, std::move(body));
  }
  // The module whose dialogs run on the source (its owner); nullptr for any other source.
  static TDataModuleData* RecordViewHost(const tvds::TDataSource& source);
  bool RecordViewBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
    return FRecordViews->BeforeCreateControl(form, field);
  }
  static TRecordViewControl MakeRecordViewControl(const TRecordViewForm& form, const tvds::TField& field) {
    return TRecordViewHost::MakeControl(form, field);
  }
  void RecordViewAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                    TRecordViewControl& control) {
    FRecordViews->AfterCreateControl(form, field, control);
  }
  void RecordViewInit(TRecordViewForm& form) { FRecordViews->Init(form); }
  bool RecordViewClose(TRecordViewForm& form, bool ok) { return FRecordViews->Close(form, ok); }
  void RecordViewEditorClick(TRecordViewForm& form, const std::string& editor) {
    FRecordViews->EditorClick(form, editor);
  }
  void RecordViewClosed(TRecordViewForm& form) { FRecordViews->Closed(form); }
  void EnableRecordViewEditor(const std::string& dialog, const std::string& editor, bool enabled = true) {
    FRecordViews->EnableEditor(dialog, editor, enabled);
  }
  void CustomFieldVisible(int tag, bool& visible) { FRecordViews->CustomFieldVisible(tag, visible); }
  static void StyleFieldEdit(const tvds::TField& field, bool listedReadOnly, TRecordViewControl& control) {
    TRecordViewHost::StyleFieldEdit(field, listedReadOnly, control);
  }
  void SetFieldLabel(const tvds::TField& field, TRecordViewControl& control) {
    FRecordViews->SetFieldLabel(field, control);
  }
  bool CheckRequiredFields(TRecordViewForm& form, bool ok) {
    return FRecordViews->CheckRequiredFields(form, ok);
  }
  static void StyleRecordViewForm(TRecordViewForm& form) { TRecordViewHost::StyleForm(form); }
  static TButtonPlaces AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth) {
    return TRecordViewHost::AlignRecordViewButtons(parentWidth, okWidth, cancelWidth);
  }
  static TButtonPlaces AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth) {
    return TRecordViewHost::AlignMemoButtons(parentWidth, okWidth, cancelWidth);
  }
  static std::string ContactIndexName(const std::string& lastName, const std::string& firstName,
                                      const std::string& company) {
    return TContactsAndLogs::ContactIndexName(lastName, firstName, company);
  }

  // ---- soft delete and the recycle bin (data_module_recycle.cpp)
  // The parents whose children follow them into the bin.
  enum class TRecycleCascade { None, Property, Tenant };
  // Marks the current row IsDeleted (asking first with confirm); with a cascade the mark and the
  // children's marks run in one transaction, so a failure leaves all of them as they were and
  // passes on. False when declined, without a row, or when a table's row is gone under its
  // bookmark.
  bool SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm,
                        TRecycleCascade cascade = TRecycleCascade::None);
  // The live expenses and tenants of the deleted property, and the live income of those tenants,
  // to the bin; -1: of every deleted property (the repair of a database). Then the totals.
  void CascadePropertyDelete(int32_t propertyId);
  // The live income of the deleted tenant (-1: of every deleted tenant) to the bin.
  void CascadeTenantDelete(int32_t tenantId, bool refresh);
  // The statement format ("%s" table, "%s" key column, "%d" key) on every tagged bin row, each row
  // in a transaction of its own; "delete" formats also remove an income row's allocations.
  void RecycleApply(const std::string& format);
  void ActionRecycleRestoreExecute();
  void ActionRecycleDeleteExecute();
  void ActionRecycleSelectAllExecute(bool tagged);
  void ActionRecycleDeleteUpdate();
  // The table and key column of a bin row's TableId; REQUIRES 0 <= tableId <= 9 (else
  // std::out_of_range).
  static std::pair<std::string, std::string> RecycleSource(int tableId);

  // ---- e-mail (data/flows/mail_sender.h)
  TMailSender& Mail() { return *FMail; }
  dezivadb::TDEZIVAQuery* TenantEmailQuery() { return FMail->TenantEmailQuery(); }
  bool SendMail(const std::string& address, const std::string& subject, const std::string& body,
                const std::vector<std::string>& attachments, bool includeTenants) {
    return FMail->SendMail(address, subject, body, attachments, includeTenants);
  }
  bool SendMailMapi(const std::string& address, const std::string& subject, const std::string& body,
                    const std::vector<std::string>& attachments, bool includeTenants, std::string& error) {
    return FMail->SendMailMapi(address, subject, body, attachments, includeTenants, error);
  }
  void MailTo(const std::string& address, const std::string& subject, const std::string& body) {
    FMail->MailTo(address, subject, body);
  }
  void SetMailRunner(tvmail::TProgramRunner* runner) { FMail->SetMailRunner(runner); }
  // ---- contacts, inspections, photos and logs (data/flows/contacts_and_logs.h)
  TContactsAndLogs& ContactsAndLogs() { return *FContacts; }
  void LinkChildContacts(tvds::TDataSet* master) { FContacts->LinkChildContacts(master); }
  void LinkPhotos(tvds::TDataSource* source, int parentType) {
    TContactsAndLogs::LinkChildQuery(Catalogue().sqlPhotos_(), source, parentType);
  }
  void LinkLogs(tvds::TDataSource* source, int parentType) {
    TContactsAndLogs::LinkChildQuery(Catalogue().sqlLogs_(), source, parentType);
  }
  bool AddContact() { return FContacts->AddContact(); }
  bool EditContact() { return FContacts->EditContact(); }
  bool DeleteContact() { return FContacts->DeleteContact(); }
  bool EditInspectionRecord(int32_t inspectionId) { return FContacts->EditInspectionRecord(inspectionId); }
  void sqlChildContact_NewRecord(tvds::TDataSet& dataSet) { FContacts->NewContact(dataSet); }
  void sqlChildContact_BeforePost(tvds::TDataSet& dataSet) { TContactsAndLogs::BeforePostContact(dataSet); }
  void sqlChildContact_CalcFields(tvds::TDataSet& dataSet) { TContactsAndLogs::ContactCalcFields(dataSet); }
  void sqlPhotos_NewRecord(tvds::TDataSet& dataSet) { FContacts->NewPhoto(dataSet); }
  void sqlLogs_NewRecord(tvds::TDataSet& dataSet) { FContacts->NewLog(dataSet); }
  void ActionPhotoAddExecute() { FContacts->AddPhoto(); }
  void ActionPhotoEditExecute() { FContacts->EditPhoto(); }
  void ActionPhotoDeleteExecute() { FContacts->DeletePhoto(); }
  void ActionLogsAddInPlaceExecute() { FContacts->AddLogInPlace(); }
  bool ActionLogsAddDialogExecute() { return FContacts->AddLogInDialog(); }
  void ActionLogsDeleteExecute() { FContacts->DeleteLog(); }
  // ---- properties, units, owners and tenants (data/flows/property_editor.h)
  TPropertyEditor& PropertyEditor() { return *FPropertyEditor; }
  bool EditProperty(int32_t propertyId) { return FPropertyEditor->EditProperty(propertyId); }
  int32_t LastPropertyId() const { return FPropertyEditor->LastPropertyId(); }
  void OpenProperty(int32_t propertyId) { FPropertyEditor->OpenProperty(propertyId); }
  void RefreshPropertyDetail() { FPropertyEditor->RefreshPropertyDetail(); }
  void sqlProperty_NewRecord(tvds::TDataSet& dataSet) { FPropertyEditor->NewProperty(dataSet); }
  void sqlProperty_BeforePost(tvds::TDataSet& dataSet) { FPropertyEditor->BeforePostProperty(dataSet); }
  void tblPropertyUnits_NewRecord(tvds::TDataSet& dataSet) { FPropertyEditor->NewUnit(dataSet); }
  void ComboPropertyUnitsCustomDlg() { FPropertyEditor->EditUnits(); }
  void ShowOwners() { FPropertyEditor->ShowOwners(); }
  bool EditTenantRecord(int32_t propertyId, int32_t tenantId) {
    return FPropertyEditor->EditTenantRecord(propertyId, tenantId);
  }
  bool EditCurrentTenant() { return EditTenantRecord(CurrentParentId, CurrentTenantId); }
  void UpdateCurrentTenant(int32_t propertyId) { FPropertyEditor->UpdateCurrentTenant(propertyId); }
  void sqlTenantList_NewRecord(tvds::TDataSet& dataSet) { TPropertyEditor::NewTenant(dataSet); }
  void sqlTenantList_CalcFields(tvds::TDataSet& dataSet) { FPropertyEditor->TenantCalcFields(dataSet); }
  bool DeleteTenant(int32_t tenantId) { return FPropertyEditor->DeleteTenant(tenantId); }
  void ActionTenantDeleteExecute() { FPropertyEditor->DeleteFocusedTenant(Catalogue().sqlTenantList_()); }
  void ActionPropertyTenantDeleteExecute() {
    FPropertyEditor->DeleteFocusedTenant(Catalogue().sqlPropertyTenant_());
  }
  void ActionTenantActiveExecute() { FPropertyEditor->ToggleTenantActive(); }
  void ActionTenantActiveUpdate() { FPropertyEditor->UpdateTenantActiveAction(); }
  void ActionPropertyEditUpdate(TDataAction& action) { FPropertyEditor->UpdatePropertyAction(action); }
  void ActionPropertyTenantEditUpdate() { FPropertyEditor->UpdatePropertyTenantActions(); }
  void ActionTenantEditUpdate() { FPropertyEditor->UpdateTenantEditActions(); }
  void ActionTenantAddUpdate() { FPropertyEditor->UpdateTenantAddActions(); }

  TDataModuleServices& Services() { return FServices; }

  // ---- repair and password protection (data_module_repair.cpp)
  // "Repair": with the connection closed, every table of the current folder repaired (its indexes
  // rebuilt) and aligned; reconnected with the open datasets, then the allocations and summaries
  // recounted, the income rows dated before 1980 sent to the recycle bin, the tenants' next rent
  // due dates set again, the children of deleted properties sent to the bin and the events'
  // hourly recurrences cleared. Raises ENonLoggedException "Database \"%s\" does not exist"
  // when the current database is no local marker.
  void ActionRepairDatabaseExecute();
  // Rewrites every table of the marker's folder encrypted with the password (empty: unencrypted)
  // with the connection closed and reconnected afterwards, also on failure. The marker's
  // "Encryption" and the passwords kept (the session's list and the last password) change only
  // when every table was rewritten; a failure leaves every table under its previous password.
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

  // ---- backup and restore (data_module_backup.cpp)
  // The archive a backup of the marker proposes on the day: the marker's name without its
  // extension and without a trailing date (more than 8 characters ending in 8 that start with
  // "20"), the day as yyyymmdd and ".TvxBackup", in the parent of the database folder.
  static std::string DefaultBackupName(const std::string& markerPath, TDateTime today);
  // The save dialog preset with the default name, then ZipDatabase of the marker ("": the current
  // database); false when the dialog is cancelled, true after the backup.
  bool BackupDatabase(const std::string& markerPath = "");
  // Archives the marker's folder (ENonLoggedException "Database \"%s\" does not exist" without a
  // marker): the connection closed around it and the open datasets reopened after it, also on a
  // failure; the archive written beside its target and renamed over it when complete; every table
  // held in a transaction of its own session while it is read (the engine's lock error when
  // another process holds one, and no archive).
  void ZipDatabase(const std::string& markerPath, const std::string& archivePath);
  // The open dialog and the restore variant of the new-database dialog, then RestoreDatabase;
  // false when cancelled. A failure opens the database of before again and is raised.
  bool RestoreBackupAsNewDatabase();
  // Restores the archive as the database of the marker and opens it (upgraded when old). Every
  // entry is checked first; the files are extracted into a temporary folder beside the target,
  // renamed into place when complete; any failure leaves no folder behind.
  void RestoreDatabase(const std::string& archivePath, const std::string& targetMarker);
  // Progress of an archive in percent: "Restoring database" or "Backing up database" at p / 110.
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
  // Recurring items (data_module_recurring.cpp).
  void WireRecurringHandlers();
  bool AddRecurringItems(int type, int32_t recurId, TDateTime until);
  // Before a re-saved item regenerates: its rows that are not kept go; the newest kept date.
  std::optional<TDateTime> KeepGeneratedRows(int type, int32_t recurId);
  int32_t FLastRecurId = 0;
  // Bank accounts (data_module_bank.cpp).
  void WireBankHandlers();
  double AccountBalanceBefore(int32_t account, TDateTime date);
  std::string FPostedBankPayee;  // the payee of the bank item posted last
  void MoveToAccount(dezivadb::TDEZIVAQuery& update, const std::string& ownerParam, int32_t owner,
                     int32_t code);

  // Planner and alarms (data_module_planner.cpp, data_module_alarms.cpp).
  void WirePlannerAndAlarms();
  // Deletes the events of a generated type (1 to 5) and makes them again when the planner shows it.
  void AddEventsOfType(int eventType);
  // Snoozes the message's event (a failure is only logged) and tags the message snoozed.
  void SnoozeMessage(TAlertWindow& window, int index, int minutes);
  // The alarm timer, made with the module; stopped until SetAlertTimer.
  std::unique_ptr<TTimer> FTimerCheckAlert;
  bool FRequeryAlerts = false;
  int FOperationDepth = 0;

  TDataModuleServices FServices;
  TCurrencySettings FSystemCurrency;
  // The catalogue's (FCatalogue, in a base so that every member goes before the components).
  dezivadb::TDEZIVADatabase* FDbPrimary = nullptr;
  dezivadb::TDEZIVAQuery* FSqlTemp = nullptr;
  std::unique_ptr<TSqlRunner> FSql;  // made with the catalogue
  std::unique_ptr<TServiceContext> FServiceContext;  // made with the catalogue
  // The records' services and flows, made in this order.
  std::unique_ptr<TCodeLists> FCodeLists;
  std::unique_ptr<TRecordViewHost> FRecordViews;
  std::unique_ptr<TExpenseEntry> FExpenseEntry;
  std::unique_ptr<TPropertyEditor> FPropertyEditor;
  std::unique_ptr<TContactsAndLogs> FContacts;
  std::unique_ptr<TMailSender> FMail;
  // Made by WireInvoiceActions (data_module_invoices.cpp), over the reports module.
  void WireInvoiceActions();
  std::unique_ptr<TInvoicePrinting> FInvoices;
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
  void TakeCategoryText(tvds::TDataSet& row) { FCodeLists->TakeCategoryText(row); }
  // Before an income row is stored: its property from the tenant, the category text and the
  // bank account, with the parents remembered for the summaries after the post.
  void TakeIncomeParents(tvds::TDataSet& dataSet);
  // The parents of the row just posted, for its summaries.
  int32_t FPostedIncomePropertyId = 0;
  int32_t FPostedIncomeTenantId = 0;
  // The database lifecycle (data_module_lifecycle.cpp).
  // The host and the lifecycle over it, made together on first use.
  std::unique_ptr<TDatabaseLifecycleHost> FLifecycleHost;
  std::unique_ptr<TDatabaseLifecycle> FLifecycle;

  // Backup and restore (data_module_backup.cpp).
  void WireBackupActions();
  std::string FZipMarkerPath;  // the marker a backup stores as "backup.tvxdb"
  std::string FRestoreTarget;  // the marker a restore makes
  bool FRestoring = false;     // chooses the progress text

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

  // The handlers of the dialogs whose flows register none of their own (data_module_record_views.cpp).
  void WireRecordViews();
  // The recycle bin (data_module_recycle.cpp).
  void WireRecycle();

  // The recycle bin's children of a parent and its tagged rows (data_module_recycle.cpp).
  void MarkPropertyChildren(int32_t propertyId);
  void MarkTenantChildren(int32_t tenantId);
  void ApplyToTagged(const std::string& format);

  // Repair and password protection (data_module_repair.cpp).
  void WireRepairAndPassword();
  // The body with the connection closed and the open datasets remembered; reconnected and
  // reopened afterwards, also when the body raises.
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
