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
#include "data/services/service_context.h"
#include "data/services/allocation_ledger.h"
#include "data/services/summaries.h"
#include "data/services/rent_calculator.h"
#include "data/services/fee_rules.h"
#include "data/flows/payment_entry.h"
#include "data/flows/fee_entry.h"
#include "data/flows/income_entry.h"
#include "data/flows/rent_entry.h"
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

  // ---- income rows (data/flows/income_entry.h)
  static constexpr int32_t NoTenantId = TIncomeEntry::NoTenantId;
  TIncomeEntry& Income() { return *FIncome; }
  void tblIncome_NewRecord(tvds::TDataSet& dataSet) { FIncome->tblIncome_NewRecord(dataSet); }
  void OpenIncomeTable(bool dropFilterOnError) { FIncome->OpenIncomeTable(dropFilterOnError); }
  int32_t GetBankAccountId(int32_t accountId, int32_t tenantId, int32_t propertyId) {
    return FIncome->GetBankAccountId(accountId, tenantId, propertyId);
  }
  void SetEditorAmount(const std::string& editor, std::optional<double> amount) {
    FIncome->SetEditorAmount(editor, amount);
  }
  std::optional<double> EditorAmount(const std::string& editor) const { return FIncome->EditorAmount(editor); }
  bool EditIncome(int32_t who, int32_t incomeId) { return FIncome->EditIncome(who, incomeId); }
  bool ShowIncomeDialog() { return FIncome->ShowIncomeDialog(); }
  bool EditCurrentIncome() { return FIncome->EditCurrentIncome(); }
  bool EditSelectedIncome() { return FIncome->EditSelectedIncome(); }
  bool AddMoniesDue() { return FIncome->AddMoniesDue(); }
  bool AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids, int highIndex) {
    return FIncome->AddChargeForTenants(tenantText, ids, highIndex);
  }
  void AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                 double amount, const std::string& reference, const std::string& category, TDateTime date) {
    FIncome->AddCharge(propertyId, tenantId, showDialog, notes, amount, reference, category, date);
  }
  void rvIncomeInitDialog() { FIncome->rvIncomeInitDialog(); }
  void rvIncomeMultipleInitDialog() {}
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

  // ---- payments and allocations (data/services/allocation_ledger.h, data/flows/payment_entry.h)
  TPaymentEntry& Payments() { return *FPayments; }
  void PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog, double amount,
                 int32_t chargeId, TDateTime period, const std::string&, int categoryId) {
    FPayments->PayIncome(propertyId, tenantId, date, showDialog, amount, chargeId, period, categoryId);
  }
  TAllocationLedger& Ledger() { return *FLedger; }
  void AddAllocation(int32_t chargeId, int32_t paymentId, double amount) {
    FLedger->AddAllocation(chargeId, paymentId, amount);
  }
  void AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount) {
    FLedger->AllocatePayment(tenantId, paymentId, refresh, amount);
  }
  void ClearPaymentAllocations(int32_t paymentId) { FLedger->ClearPaymentAllocations(paymentId); }
  int DeleteAllocations(int32_t incomeId) { return FLedger->DeleteAllocations(incomeId); }
  void RecalculatePartialPayments() { FLedger->RecalculatePartialPayments(); }
  void MarkAsPaid(tvds::TDataSet& row) { FPayments->MarkAsPaid(row); }
  void PayTenantOutstanding(bool showDialog, TDateTime date) {
    FPayments->PayTenantOutstanding(showDialog, date);
  }
  bool OpenPaymentRow(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
    return FPayments->OpenPaymentRow(paymentId, tenantId, amount, chargeId);
  }
  bool EditPayment(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
    return FPayments->EditPayment(paymentId, tenantId, amount, chargeId);
  }
  void rvIncomePaymentInitDialog() { FPayments->rvIncomePaymentInitDialog(); }
  void ComboDlgAmountPaidCustomDlg() { FPayments->ComboDlgAmountPaidCustomDlg(); }
  // The payment dialog's controls set these while it is up (read by the payment flow).
  bool CalculateLateFeesEnabled = false;
  int CalculateLateFeesItem = 0;

  // ---- late fees, bounced cheques and custom fees (data/services/fee_rules.h, data/flows/fee_entry.h)
  using TFeeType = TFeeRules::TFeeType;
  using TFeeMenuItem = TFeeRules::TFeeMenuItem;
  TFeeRules& Fees() { return *FFees; }
  static TFeeType DecodeFeeType(int code) { return TFeeRules::DecodeFeeType(code); }
  static double LateFeeAmount(int code, int daysLate, int firstDay, double amount, double base) {
    return TFeeRules::LateFeeAmount(code, daysLate, firstDay, amount, base);
  }
  void CalculateLateFee() { FFeeEntry->CalculateLateFee(); }
  bool AddLateFeeForItem(tvds::TDataSet& row) { return FFeeEntry->AddLateFeeForItem(row); }
  void rvLateFeeInitDialog() { FFeeEntry->rvLateFeeInitDialog(); }
  void dtpIncomeDateChange() { FFeeEntry->dtpIncomeDateChange(); }
  bool CancelPayment(int32_t paymentId) { return FFeeEntry->CancelPayment(paymentId); }
  void FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId) {
    FFees->FillCustomFeesMenu(menu, anchor, propertyId);
  }
  bool CustomFeeClick(const TFeeMenuItem& item) { return FFeeEntry->CustomFeeClick(item); }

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
  bool BankItemDialogClosing = false;
  bool BankItemSavePayee = false;
  bool ExpenseChargePending = false;
  int64_t ExpenseChargeAmount = 0;  // ten-thousandths
  std::string ExpenseChargeDescription;
  std::string ExpenseChargeReference;
  // State of later operations, cleared when the module is made.
  bool AlertShowing = false;
  bool AlertChecking = false;
  int RememberedDataSetCount = 0;
  double BankRunningBalance = 0;

  // ---- rent calculation (data/services/rent_calculator.h, data/flows/rent_entry.h)
  TRentCalculator& Rents() { return *FRents; }
  void CalculateRents() { FRentEntry->CalculateRents(); }
  bool GenerateRentsDue(TDateTime dueDate) { return FRents->GenerateRentsDue(dueDate, FRentEntry->Progress()); }
  int AdvanceRentDueDates(bool addProRataCharges = true) { return FRents->AdvanceRentDueDates(addProRataCharges); }
  static TDateTime AddRentPeriod(int period, TDateTime limit, TDateTime start) {
    return TRentCalculator::AddRentPeriod(period, limit, start);
  }
  double ProRataCharge(int32_t propertyId, int rentPeriod) { return FRents->ProRataCharge(propertyId, rentPeriod); }
  std::string ProRataInvoiceText(int32_t propertyId) { return FRents->ProRataInvoiceText(propertyId); }
  void AddProRataCharge(int32_t tenantId, int32_t propertyId, const std::string& reference, double amount,
                        TDateTime date) {
    FRents->AddProRataCharge(tenantId, propertyId, reference, amount, date);
  }
  void CloseProRata() { FRents->CloseProRata(); }
  double ProRatedRent(int period, std::string& text, double rent, TDateTime endDate, TDateTime startDate) {
    return TRentCalculator::ProRatedRent(period, text, rent, endDate, startDate);
  }
  void AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog, double rent,
                             TDateTime endDate, TDateTime startDate, int period) {
    FRentEntry->AddProRatedRentCharge(propertyId, tenantId, showDialog, rent, endDate, startDate, period);
  }
  void ResetRentFrom(int32_t tenantId, TDateTime date) { FRents->ResetRentFrom(tenantId, date); }
  void UpdateRentEndDates() { FRents->UpdateRentEndDates(); }
  void EditTenantRentRates() { FRentEntry->EditTenantRentRates(); }
  void EditTenantRentRates(int32_t tenantId) { FRentEntry->EditTenantRentRates(tenantId); }
  int32_t RentRateCount(int32_t tenantId) { return FRents->RentRateCount(tenantId); }
  std::string RentPeriodDescription(int code) { return FRents->RentPeriodDescription(code); }
  void ActionExpenseProRataExecute() { FRentEntry->ActionExpenseProRataExecute(); }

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

  // ---- summaries and totals (data/services/summaries.h)
  TSummaryService& Summaries() { return *FSummaries; }
  void UpdateSummaries(int propertyId, int tenantId, int flags) {
    FSummaries->UpdateSummaries(propertyId, tenantId, flags);
  }
  static std::string SummaryFlagText(int flags) { return TSummaryService::SummaryFlagText(flags); }
  double TenantOutstanding(int tenantId) { return FSummaries->TenantOutstanding(tenantId); }
  TDateTime TenantLastPeriod(int tenantId) { return FSummaries->TenantLastPeriod(tenantId); }
  int64_t TenantUnallocatedPaid(int tenantId) { return FSummaries->TenantUnallocatedPaid(tenantId); }
  void RefreshIncomeViews(int propertyId, int tenantId, bool withTable) {
    FSummaries->RefreshIncomeViews(propertyId, tenantId, withTable);
  }
  void TenantBalanceChanged(int32_t tenantId, bool openList = false) {
    FSummaries->TenantBalanceChanged(tenantId, openList);
  }
  void RefreshExpenseViews(bool withTable) { FSummaries->RefreshExpenseViews(withTable); }
  void RefreshAllTotals() { FSummaries->RefreshAllTotals(); }
  void RefreshPropertyTotals() { FSummaries->RefreshPropertyTotals(); }
  double TenantBalanceBefore(int tenantId, int kind, TDateTime date) {
    return FSummaries->TenantBalanceBefore(tenantId, kind, date);
  }
  void IncomeSummaryText(const std::string& filter, int kind, std::string& text, TDateTime until,
                         TDateTime from) {
    FSummaries->IncomeSummaryText(filter, kind, text, until, from);
  }
  int32_t TenantCount() { return FSummaries->TenantCount(); }
  static std::string MoneyText(double amount) { return TSummaryService::MoneyText(amount); }
  void tblProperty_CalcFields(tvds::TDataSet& dataSet) { FSummaries->tblProperty_CalcFields(dataSet); }

 private:
  std::unique_ptr<dezivadb::TDEZIVAQuery> ValueQuery(const std::string& sql) { return FSql->ValueQuery(sql); }
  tvds::TVariant FirstValue(const std::string& sql) { return FSql->FirstValue(sql); }
  // Expense entry and the income row actions (data_module_expense_entry.cpp).
  void WireExpenseEntry();
  // The focused income row of the list (tblIncome_ or sqlTenantIncome_) as "Delete income"
  // deletes it: its series after the recurring question, else the row itself.
  void DeleteIncomeRow(tvds::TDataSet& list);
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
  TChangeNotices FNotices;
  std::string FCurrentDatabaseFileName;
  TNotify FOnDatabaseChange;
  TNotify FRefreshCallback;
  TNotify FOnIncomeScreenRefresh;
  TNotify FOnPropertyScreenRefresh;

  // Income and expense rows (data_module_income.cpp, data_module_expense.cpp).
  void WireIncomeAndExpense();
  bool ShowRowDialog(const std::string& name, const std::string& dataSource) {
    return FIncome->ShowRowDialog(name, dataSource);
  }
  // A row without a category text takes the description of the category list's current row
  // when that row is the row's CategoryId (data_module_codes.cpp).
  void TakeCategoryText(tvds::TDataSet& row);
  // The close-up of a category combo: "<New Category>" opens the options page given.
  bool NewCategoryCloseUp(int chosenCode, const std::string& optionsPage,
                          std::function<void()> dropDownAgain);
  void TakeIncomeParents(tvds::TDataSet& dataSet) { FIncome->TakeIncomeParents(dataSet); }
  int32_t FPostedExpensePropertyId = 0;
  // The database lifecycle (data_module_lifecycle.cpp).
  // The host and the lifecycle over it, made together on first use.
  std::unique_ptr<TDatabaseLifecycleHost> FLifecycleHost;
  std::unique_ptr<TDatabaseLifecycle> FLifecycle;

  // Backup and restore (data_module_backup.cpp).
  void WireBackupActions();
  std::string FZipMarkerPath;  // the marker a backup stores as "backup.tvxdb"
  std::string FRestoreTarget;  // the marker a restore makes
  bool FRestoring = false;     // chooses the progress text


  // The money services and flows, made in this order with the module (data_module_income.cpp).
  void MakeMoneyServices();
  std::unique_ptr<TServiceContext> FContext;
  std::unique_ptr<TSummaryService> FSummaries;
  std::unique_ptr<TAllocationLedger> FLedger;
  std::unique_ptr<TPaymentEntry> FPayments;
  std::unique_ptr<TRentCalculator> FRents;
  std::unique_ptr<TRentEntry> FRentEntry;
  std::unique_ptr<TFeeRules> FFees;
  std::unique_ptr<TFeeEntry> FFeeEntry;
  std::unique_ptr<TIncomeEntry> FIncome;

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
  void MarkPropertyChildren(int32_t propertyId);
  void MarkTenantChildren(int32_t tenantId);
  void ApplyToTagged(const std::string& format);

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
