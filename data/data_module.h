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
#include "data/clock.h"
#include "data/currency_settings.h"
#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/database_lifecycle.h"
#include "data/dataset_helpers.h"
#include "data/flows/contacts_and_logs.h"
#include "data/flows/expense_entry.h"
#include "data/flows/fee_entry.h"
#include "data/flows/income_entry.h"
#include "data/flows/invoice_printing.h"
#include "data/flows/mail_sender.h"
#include "data/flows/payment_entry.h"
#include "data/flows/property_editor.h"
#include "data/flows/record_view_host.h"
#include "data/flows/rent_entry.h"
#include "data/planner_item.h"
#include "data/record_views.h"
#include "data/scheduler.h"
#include "data/services/allocation_ledger.h"
#include "data/services/code_lists.h"
#include "data/services/fee_rules.h"
#include "data/services/operation_gauge.h"
#include "data/services/recycle_bin.h"
#include "data/services/rent_calculator.h"
#include "data/services/service_context.h"
#include "data/services/summaries.h"
#include "data/shell_services.h"
#include "data/sql_runner.h"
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

class TDataModuleData : private TDataModuleEngineHold,
                        private TDataModuleCatalogueHold,
                        public tvds::TComponent {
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
  void EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet);
  void SetNewRecordHandler(const std::string& handler, std::function<void(tvds::TDataSet&)> body);

  // ---- scratch queries (data/sql_runner.h)
  TSqlRunner& Sql() { return *FSql; }
  dezivadb::TDEZIVAQuery& OpenTempQuery(const std::string& sql, bool requestLive = false);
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
  static void RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed = false);
  static bool HasRecords(const tvds::TDataSet& dataSet) { return tvdata::HasRecords(dataSet); }
  static void RefreshIfActive(tvds::TDataSet& dataSet) { tvdata::RefreshIfActive(dataSet); }
  static void MarkStale(tvds::TDataSet& dataSet) { tvdata::MarkStale(dataSet); }
  static void OpenFresh(tvds::TDataSet& dataSet) { tvdata::OpenFresh(dataSet); }
  static void OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force);
  static void CheckBrowseModeIfActive(tvds::TDataSet& dataSet) { tvdata::CheckBrowseModeIfActive(dataSet); }
  static void RecalcAllRecords(tvds::TDataSet& dataSet) { tvdata::RecalcAllRecords(dataSet); }
  static void RecalcCurrentRecord(tvds::TDataSet& dataSet) { tvdata::RecalcCurrentRecord(dataSet); }
  void OpenIncomePayments();
  void CloseIncomePayments();
  void CopyConnection(dezivadb::TDEZIVADatabase& other);
  void SetCurrentRecord(tvds::TDataSet& dataSet);

  // ---- texts (data/dataset_helpers.h)
  static std::string SqlDateText(bool quoted, TDateTime date) { return tvdata::SqlDateText(quoted, date); }
  static std::string DateRangeFilter(const std::string& field, TDateTime start, TDateTime end);
  static std::string YearFilter(const std::string& field, TDateTime start);
  static std::string RecordTypeName(int recordType) { return tvdata::RecordTypeName(recordType); }
  static std::string ReportCategory(int recordType) { return tvdata::ReportCategory(recordType); }
  TDateTime PreviousMonthStart() const;

  // ---- filter lists
  void RefreshFilterLists();
  void RefreshFilterListsLater();
  // Before the income filter list opens: the start of the financial year (code 0) and of the
  // previous month (code 1) as quoted date texts in the "UDATA" rows.
  void sqlFilter_ForIncome_BeforeOpen(tvds::TDataSet& dataSet);

  // ---- income rows (data/flows/income_entry.h)
  static constexpr int32_t NoTenantId = TIncomeEntry::NoTenantId;
  TIncomeEntry& Income() { return *FIncome; }
  void tblIncome_NewRecord(tvds::TDataSet& dataSet) { FIncome->tblIncome_NewRecord(dataSet); }
  void OpenIncomeTable(bool dropFilterOnError) { FIncome->OpenIncomeTable(dropFilterOnError); }
  int32_t GetBankAccountId(int32_t accountId, int32_t tenantId, int32_t propertyId);
  void SetEditorAmount(const std::string& editor, std::optional<double> amount);
  std::optional<double> EditorAmount(const std::string& editor) const;
  bool EditIncome(int32_t who, int32_t incomeId) { return FIncome->EditIncome(who, incomeId); }
  bool ShowIncomeDialog() { return FIncome->ShowIncomeDialog(); }
  bool EditCurrentIncome() { return FIncome->EditCurrentIncome(); }
  bool EditSelectedIncome() { return FIncome->EditSelectedIncome(); }
  bool AddMoniesDue() { return FIncome->AddMoniesDue(); }
  bool AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids, int highIndex);
  void AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                 double amount, const std::string& reference, const std::string& category, TDateTime date);
  void rvIncomeInitDialog() { FIncome->rvIncomeInitDialog(); }

  // ---- expense rows and entry, copies and income row actions (data/flows/expense_entry.h)
  TExpenseEntry& ExpenseEntry() { return *FExpenseEntry; }
  void tblExpense_NewRecord(tvds::TDataSet& dataSet) { FExpenseEntry->NewRecord(dataSet); }
  void tblExpense_BeforePost(tvds::TDataSet& dataSet) { FExpenseEntry->BeforePost(dataSet); }
  void tblExpense_AfterPost(tvds::TDataSet& dataSet) { FExpenseEntry->AfterPost(dataSet); }
  bool EditExpense(int32_t expenseId, int32_t propertyId);
  static constexpr const char* ExpenseGoneMessage = TExpenseEntry::GoneMessage;
  static bool CopyCurrentRecord(tvds::TDataSet& dataSet) { return TExpenseEntry::CopyCurrentRecord(dataSet); }
  bool CopyExpense() { return FExpenseEntry->CopyExpense(); }
  bool CopyIncome() { return FExpenseEntry->CopyIncome(); }
  void ActionExpenseEditExecute() { FExpenseEntry->EditFocusedExpense(); }

  // ---- categories, code lists (data/services/code_lists.h), the category combos (record_view_host.h)
  void OpenCategories(int listNumber) { FCodeLists->OpenCategories(listNumber); }
  std::string CategoryDescription(int listNumber, int code);
  int CategoryCode(int listNumber, const std::string& description);
  void ResetCategoryLookup() { FCodeLists->ResetCategoryLookup(); }
  void OpenCodeList(const std::string& type) { FCodeLists->OpenCodeList(type); }
  void ListCodeDescriptions(const std::string& type, tvds::TStringList& list);
  bool AddCodeDescription(const std::string& type, const std::string& description);
  void SetCodeDescription(const std::string& type, int code, const std::string& description);
  bool luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain);
  bool luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain);
  void luComboIncomeCategoryExit(tvds::TDataSet& bound, const std::string& comboText);
  void luComboExpenseCategoryExit(tvds::TDataSet& bound, const std::string& text);
  void luComboIncomeTenantCloseUp(tvds::TDataSet& bound) { FRecordViews->TenantCloseUp(bound); }

  // ---- payments and allocations (data/services/allocation_ledger.h, data/flows/payment_entry.h)
  TPaymentEntry& Payments() { return *FPayments; }
  void PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog, double amount,
                 int32_t chargeId, TDateTime period, const std::string&, int categoryId);
  TAllocationLedger& Ledger() { return *FLedger; }
  void AddAllocation(int32_t chargeId, int32_t paymentId, double amount);
  void AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount);
  void ClearPaymentAllocations(int32_t paymentId) { FLedger->ClearPaymentAllocations(paymentId); }
  int DeleteAllocations(int32_t incomeId) { return FLedger->DeleteAllocations(incomeId); }
  void RecalculatePartialPayments() { FLedger->RecalculatePartialPayments(); }
  void MarkAsPaid(tvds::TDataSet& row) { FPayments->MarkAsPaid(row); }
  void PayTenantOutstanding(bool showDialog, TDateTime date);
  bool OpenPaymentRow(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId);
  bool EditPayment(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId);
  void rvIncomePaymentInitDialog() { FPayments->rvIncomePaymentInitDialog(); }
  void ComboDlgAmountPaidCustomDlg() { FPayments->ComboDlgAmountPaidCustomDlg(); }

  // ---- late fees, bounced cheques and custom fees (data/services/fee_rules.h, data/flows/fee_entry.h)
  using TFeeType = TFeeRules::TFeeType;
  using TFeeMenuItem = TFeeRules::TFeeMenuItem;
  TFeeRules& Fees() { return *FFees; }
  static TFeeType DecodeFeeType(int code) { return TFeeRules::DecodeFeeType(code); }
  static double LateFeeAmount(int code, int daysLate, int firstDay, double amount, double base);
  void CalculateLateFee() { FFeeEntry->CalculateLateFee(); }
  bool AddLateFeeForItem(tvds::TDataSet& row) { return FFeeEntry->AddLateFeeForItem(row); }
  void rvLateFeeInitDialog() { FFeeEntry->rvLateFeeInitDialog(); }
  void dtpIncomeDateChange() { FFeeEntry->dtpIncomeDateChange(); }
  bool CancelPayment(int32_t paymentId) { return FFeeEntry->CancelPayment(paymentId); }
  void FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId);
  bool CustomFeeClick(const TFeeMenuItem& item) { return FFeeEntry->CustomFeeClick(item); }

  // ---- invoices, receipts and photo printing (data/flows/invoice_printing.h)
  TInvoicePrinting& Invoices() { return *FInvoices; }
  void PrintInvoice() { FInvoices->PrintInvoice(); }
  void OnPrintReceipt() { FInvoices->PrintFocusedReceipt(); }
  void PrintReceipt(int32_t incomeId) { FInvoices->PrintReceipt(incomeId); }
  void EnsureInvoiceLayout() { FInvoices->EnsureInvoiceLayout(); }
  void EnsureReceiptLayout() { FInvoices->EnsureReceiptLayout(); }
  static constexpr const char* InvoiceButtonName = "InvoiceButton";

  // ---- currency display and custom fields
  void ApplyCurrencySettings(bool reapply);
  std::string CurrencyDisplayFormat() const { return tvdata::CurrencyDisplayFormat(CurrencySettings()); }
  void ApplyCustomFieldSettings() { FCatalogue->ApplyCustomFieldSettings(); }
  static void CustomStringGetText(tvds::TField& field, std::string& text, bool displayText);
  static void CustomStringSetText(tvds::TField& field, const std::string& text);

  // ---- state of the screens and dialogs: the focused records, the dialogs' choices while one is
  // up (the late-fee combo of the payment dialog, the multiple-tenant text of rvIncomeMultiple)
#define TV_STATE(type, name)   \
  type name() const {          \
    return F##name;            \
  }                            \
  void Set##name(type value) { \
    F##name = value;           \
  }
  TV_STATE(int32_t, CurrentPropertyId)
  TV_STATE(int32_t, CurrentTenantId)
  TV_STATE(int32_t, CurrentParentId)
  TV_STATE(uint8_t, CurrentRecordType)
  TV_STATE(uint8_t, RecurringKind)
  TV_STATE(bool, PaymentDetailFocused)
  TV_STATE(bool, PropertyBankAccountChanged)
  TV_STATE(int32_t, PropertyBankAccountId)
  TV_STATE(bool, PrintReceiptAfterPayment)
  TV_STATE(int, RememberedDataSetCount)
  TV_STATE(bool, CalculateLateFeesEnabled)
  TV_STATE(int, CalculateLateFeesItem)
#undef TV_STATE
  const std::string& MultipleTenantText() const;
  void SetMultipleTenantText(const std::string& value);

  // ---- rent calculation (data/services/rent_calculator.h, data/flows/rent_entry.h)
  TRentCalculator& Rents();
  void CalculateRents();
  bool GenerateRentsDue(TDateTime dueDate);
  int AdvanceRentDueDates(bool addProRataCharges = true);
  static TDateTime AddRentPeriod(int period, TDateTime limit, TDateTime start);
  double ProRataCharge(int32_t propertyId, int rentPeriod);
  std::string ProRataInvoiceText(int32_t propertyId);
  void AddProRataCharge(int32_t tenantId, int32_t propertyId, const std::string& reference, double amount,
                        TDateTime date);
  void CloseProRata();
  double ProRatedRent(int period, std::string& text, double rent, TDateTime endDate, TDateTime startDate);
  void AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog, double rent,
                             TDateTime endDate, TDateTime startDate, int period);
  void ResetRentFrom(int32_t tenantId, TDateTime date);
  void UpdateRentEndDates();
  void EditTenantRentRates();
  void EditTenantRentRates(int32_t tenantId);
  int32_t RentRateCount(int32_t tenantId);
  std::string RentPeriodDescription(int code);
  void ActionExpenseProRataExecute();

  // ---- bank accounts and the bank register (data_module_bank.cpp; data/services/bank_register.h)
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
  TPlannerEvents& Planner();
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
  void AdvAlertWindow2Close();
  void AdvAlertWindow2DeleteMessage(int32_t tag);
  bool AdvAlertWindow2CanClose() const;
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
  TRecurringGenerator& Recurring();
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

  // ---- record-view dialogs and notes (data/flows/record_view_host.h; the dialogs: record_views.h)
  TRecordViewHost& RecordViews();
  void SetRecordViewInit(const std::string& handler, TRecordViewHost::TInit body);
  void SetRecordViewAfterCreate(const std::string& handler, TRecordViewHost::TAfterCreate body);
  // The module whose dialogs run on the source (its owner); nullptr for any other source.
  static TDataModuleData* RecordViewHost(const tvds::TDataSource& source);
  bool RecordViewBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field);
  static TRecordViewControl MakeRecordViewControl(const TRecordViewForm& form, const tvds::TField& field);
  void RecordViewAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                    TRecordViewControl& control);
  void RecordViewInit(TRecordViewForm& form);
  bool RecordViewClose(TRecordViewForm& form, bool ok);
  void RecordViewEditorClick(TRecordViewForm& form, const std::string& editor);
  void RecordViewClosed(TRecordViewForm& form);
  void EnableRecordViewEditor(const std::string& dialog, const std::string& editor, bool enabled = true);
  void CustomFieldVisible(int tag, bool& visible);
  static void StyleFieldEdit(const tvds::TField& field, bool listedReadOnly, TRecordViewControl& control);
  void SetFieldLabel(const tvds::TField& field, TRecordViewControl& control);
  bool CheckRequiredFields(TRecordViewForm& form, bool ok);
  static void StyleRecordViewForm(TRecordViewForm& form);
  static TButtonPlaces AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth);
  static TButtonPlaces AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth);
  static std::string ContactIndexName(const std::string& lastName, const std::string& firstName,
                                      const std::string& company);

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

  // ---- e-mail (data/flows/mail_sender.h)
  TMailSender& Mail();
  dezivadb::TDEZIVAQuery* TenantEmailQuery();
  bool SendMail(const std::string& address, const std::string& subject, const std::string& body,
                const std::vector<std::string>& attachments, bool includeTenants);
  bool SendMailMapi(const std::string& address, const std::string& subject, const std::string& body,
                    const std::vector<std::string>& attachments, bool includeTenants, std::string& error);
  void MailTo(const std::string& address, const std::string& subject, const std::string& body);
  void SetMailRunner(tvmail::TProgramRunner* runner);
  // ---- contacts, inspections, photos and logs (data/flows/contacts_and_logs.h)
  TContactsAndLogs& ContactsAndLogs();
  void LinkChildContacts(tvds::TDataSet* master);
  void LinkPhotos(tvds::TDataSource* source, int parentType);
  void LinkLogs(tvds::TDataSource* source, int parentType);
  bool AddContact();
  bool EditContact();
  bool DeleteContact();
  bool EditInspectionRecord(int32_t inspectionId);
  // ---- properties, units, owners and tenants (data/flows/property_editor.h)
  bool EditProperty(int32_t propertyId);
  int32_t LastPropertyId() const;
  void OpenProperty(int32_t propertyId);
  void RefreshPropertyDetail();
  void ComboPropertyUnitsCustomDlg();
  void ShowOwners();
  bool EditTenantRecord(int32_t propertyId, int32_t tenantId);
  bool EditCurrentTenant();
  void UpdateCurrentTenant(int32_t propertyId);
  bool DeleteTenant(int32_t tenantId);
  void ActionTenantActiveUpdate();

  TDataModuleServices& Services();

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

  // ---- summaries and totals (data/services/summaries.h)
  TSummaryService& Summaries();
  void UpdateSummaries(int propertyId, int tenantId, int flags);
  static std::string SummaryFlagText(int flags);
  double TenantOutstanding(int tenantId);
  TDateTime TenantLastPeriod(int tenantId);
  int64_t TenantUnallocatedPaid(int tenantId);
  void RefreshIncomeViews(int propertyId, int tenantId, bool withTable);
  void TenantBalanceChanged(int32_t tenantId, bool openList = false);
  void RefreshExpenseViews(bool withTable);
  void RefreshAllTotals();
  void RefreshPropertyTotals();
  double TenantBalanceBefore(int tenantId, int kind, TDateTime date);
  void IncomeSummaryText(const std::string& filter, int kind, std::string& text, TDateTime until,
                         TDateTime from);
  int32_t TenantCount();
  static std::string MoneyText(double amount);
  void tblProperty_CalcFields(tvds::TDataSet& dataSet);

 private:
  void MakeMoneyServices();     // data_module_income.cpp
  void WireIncomeAndExpense();  // the expense table's events (data_module_income.cpp)
  void WireBankHandlers();      // data_module_bank.cpp
  void WireBackupActions();     // data_module_backup.cpp
  void WireRecordViews();       // the dialogs whose flows register no handlers (data_module_record_views.cpp)
  void WireRecycle();           // data_module_recycle.cpp
  void WireRepairAndPassword();  // data_module_repair.cpp
  void WireInvoiceActions();     // the invoice flow over the reports module (data_module_invoices.cpp)
  void WithConnectionClosed(const std::function<void()>& body);
  std::unique_ptr<dezivadb::TDEZIVAQuery> ValueQuery(const std::string& sql);
  tvds::TVariant FirstValue(const std::string& sql);
  bool ShowRowDialog(const std::string& name, const std::string& dataSource);
  void TakeCategoryText(tvds::TDataSet& row);
  void TakeIncomeParents(tvds::TDataSet& dataSet);

  // The screens' and dialogs' state (see its accessors).
  int32_t FCurrentPropertyId = 0;
  int32_t FCurrentTenantId = 0;
  int32_t FCurrentParentId = 0;
  uint8_t FCurrentRecordType = 0;
  uint8_t FRecurringKind = 0;
  bool FPaymentDetailFocused = false;
  bool FPropertyBankAccountChanged = false;
  int32_t FPropertyBankAccountId = 0;
  bool FPrintReceiptAfterPayment = false;
  int FRememberedDataSetCount = 0;
  bool FCalculateLateFeesEnabled = false;
  int FCalculateLateFeesItem = 0;
  std::string FMultipleTenantText;

  TOperationGauge FOperations;
  TDataModuleServices FServices;
  TCurrencySettings FSystemCurrency;
  // The catalogue's own (FCatalogue is in a base, so that every member goes before the components).
  dezivadb::TDEZIVADatabase* FDbPrimary = nullptr;
  dezivadb::TDEZIVAQuery* FSqlTemp = nullptr;
  std::unique_ptr<TSqlRunner> FSql;
  std::unique_ptr<TServiceContext> FServiceContext;
  // The services, then the flows over them, made in the constructor in this order (the money ones
  // by MakeMoneyServices): each is declared after what it holds, so that it goes first.
  std::unique_ptr<TBankRegister> FBankRegister;
  std::unique_ptr<TRecurringGenerator> FRecurring;
  std::unique_ptr<TPlannerEvents> FPlanner;
  std::unique_ptr<TAlarmMonitor> FAlarms;
  std::unique_ptr<TRecycleBin> FRecycle;
  std::unique_ptr<TCodeLists> FCodeLists;
  std::unique_ptr<TDatabaseMaintenance> FMaintenance;
  std::unique_ptr<TAlertWindowFlow> FAlertWindow;
  std::unique_ptr<TBankItemFlow> FBankItem;
  std::unique_ptr<TRecurringItemFlow> FRecurringItem;
  std::unique_ptr<TRecordViewHost> FRecordViews;
  std::unique_ptr<TExpenseEntry> FExpenseEntry;
  std::unique_ptr<TPropertyEditor> FPropertyEditor;
  std::unique_ptr<TContactsAndLogs> FContacts;
  std::unique_ptr<TMailSender> FMail;
  std::unique_ptr<TInvoicePrinting> FInvoices;
  TChangeNotices FNotices;
  std::string FCurrentDatabaseFileName;
  TNotify FOnDatabaseChange;
  TNotify FRefreshCallback;
  TNotify FOnIncomeScreenRefresh;
  TNotify FOnPropertyScreenRefresh;
  // The lifecycle host and the lifecycle over it, made together on first use (data_module_lifecycle.cpp).
  std::unique_ptr<TDatabaseLifecycleHost> FLifecycleHost;
  std::unique_ptr<TDatabaseLifecycle> FLifecycle;
  std::unique_ptr<TSummaryService> FSummaries;
  std::unique_ptr<TAllocationLedger> FLedger;
  std::unique_ptr<TPaymentEntry> FPayments;
  std::unique_ptr<TRentCalculator> FRents;
  std::unique_ptr<TRentEntry> FRentEntry;
  std::unique_ptr<TFeeRules> FFees;
  std::unique_ptr<TFeeEntry> FFeeEntry;
  std::unique_ptr<TIncomeEntry> FIncome;
};

// The program's instance: the installed one, else one made on first use from the program's
// services (user settings, system clock, shared timer, shell services, the default session).
TDataModuleData& DataModuleData();
// Installs the instance DataModuleData answers (nullptr: back to the program's own).
void SetDataModuleData(TDataModuleData* instance);
// The installed instance, or nullptr: never makes one.
TDataModuleData* InstalledDataModuleData();

}  // namespace tvdata
