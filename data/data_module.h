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
// Scratch queries (Sql(), data/sql_runner.h): OpenTempQuery and OpenTempQueryFmt hand out the one
// shared query sqlTemp (a later call closes the earlier result). The value helpers (QueryInteger
// ... ExecSqlFmt) each run on a query of their own, so that calling one while a caller still
// reads sqlTemp leaves that result open on its row. Formatted statements take only integers, dates
// from SqlDateText and texts passed through SqlQuoted; money and other values go as parameters.
//
// Errors: the engine's (EDEZIVAEngineError) and the framework's (EDatabaseError) pass to the
// caller; only the bookmark restore of RefreshDataSet and the recalculation of
// RecalcCurrentRecord (data/dataset_helpers.h) are quiet. GUI thread only; not copyable.
//
// The routines forward to the services (data/services/) and flows (data/flows/) of their concern,
// whose accessors below reach the rest of them. The implementation is spread by concern over
// data_module_*.cpp; data/README.md maps the files.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/change_notices.h"
#include "data/clock.h"
#include "data/currency_settings.h"
#include "data/data_layer_fwd.h"
#include "data/services/operation_gauge.h"
#include "data/shared_types.h"
#include "dbaccess/engine_component.h"
#include "platform/dataset/component.h"

namespace tvds {
class TDataSet;
class TDataSource;
class TField;
class TStringList;
}  // namespace tvds

namespace dezivadb {
class TDEZIVADatabase;
class TDEZIVADBDataSet;
class TDEZIVAQuery;
class TDEZIVASession;
class TDEZIVATable;
}  // namespace dezivadb

namespace tvdata {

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
  dezivadb::TDEZIVADatabase& DbPrimary();
  dezivadb::TDEZIVASession& SessionPrimary();
  dezivadb::TDEZIVAEngine& Engine() { return FEngine.Engine(); }
  // Every dataset the module owns, in catalogue order (sqlTemp first).
  const std::vector<dezivadb::TDEZIVADBDataSet*>& DataSets() const;
  TDataModuleServices& Services();

  // ---- notices to the main window and the screens
  void SetOnDatabaseChange(TNotify handler);
  void SetRefreshCallback(TNotify handler);
  void DoDatabaseChange();
  void RefreshScreen();
  void SetOnIncomeScreenRefresh(TNotify handler);
  void SetOnPropertyScreenRefresh(TNotify handler);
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
  TChangeNotices& Notices();
  dezivadb::TDEZIVADBDataSet* DataSet(const std::string& name) const;
  dezivadb::TDEZIVAQuery* Query(const std::string& name) const;
  dezivadb::TDEZIVATable* Table(const std::string& name) const;
  // REQUIRES: the name is in the catalogue (std::out_of_range otherwise).
  dezivadb::TDEZIVAQuery& QueryByName(const std::string& name) const;
  dezivadb::TDEZIVATable& TableByName(const std::string& name) const;
  tvds::TDataSource* DataSource(const std::string& name) const;
  TDataAction* Action(const std::string& name) const;
  const std::vector<std::unique_ptr<TDataAction>>& Actions() const;
  dezivadb::TDEZIVAQuery& sqlTemp();
  void SetNewRecordHandler(const std::string& handler, std::function<void(tvds::TDataSet&)> body);

  // ---- scratch queries (data/sql_runner.h)
  TSqlRunner& Sql();
  dezivadb::TDEZIVAQuery& OpenTempQuery(const std::string& sql, bool requestLive = false);
  bool ExecSql(const std::string& sql);
  int32_t QueryInteger(const std::string& sql);
  double QueryFloat(const std::string& sql);
  TDateTime QueryDateTimeFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t PropertyCount();
  // The tenant's PropertyId; without such a tenant -id for a negative id (a property listed as a
  // pseudo-tenant), else -1.
  int32_t PropertyOfTenant(int32_t tenantId);

  // ---- datasets and texts (data/dataset_helpers.h)
  static void RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed = false);
  static bool HasRecords(const tvds::TDataSet& dataSet);
  void OpenIncomePayments();
  void CloseIncomePayments();
  void CopyConnection(dezivadb::TDEZIVADatabase& other);
  void SetCurrentRecord(tvds::TDataSet& dataSet);
  static std::string SqlDateText(bool quoted, TDateTime date);
  static std::string ReportCategory(int recordType);
  TDateTime PreviousMonthStart() const;

  // ---- filter lists
  void RefreshFilterLists();
  void RefreshFilterListsLater();

  // ---- income, expenses and categories (data/flows/income_entry.h, expense_entry.h,
  // data/services/code_lists.h; the category combos: data/flows/record_view_host.h)
  static constexpr int32_t NoTenantId = 2147483647;
  TIncomeEntry& Income();
  TExpenseEntry& ExpenseEntry();
  TCodeLists& CodeLists();
  void OpenIncomeTable(bool dropFilterOnError);
  bool EditIncome(int32_t who, int32_t incomeId);
  bool EditCurrentIncome();
  bool EditSelectedIncome();
  bool AddMoniesDue();
  bool AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids, int highIndex);
  void AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                 double amount, const std::string& reference, const std::string& category, TDateTime date);
  void ActionExpenseEditExecute();
  void OpenCategories(int listNumber);
  void ResetCategoryLookup();
  void ListCodeDescriptions(const std::string& type, tvds::TStringList& list);
  bool luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain);
  bool luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain);
  void luComboIncomeTenantCloseUp(tvds::TDataSet& bound);

  // ---- payments, allocations and fees (data/services/allocation_ledger.h, fee_rules.h,
  // data/flows/payment_entry.h, fee_entry.h)
  using TFeeMenuItem = tvdata::TFeeMenuItem;
  TPaymentEntry& Payments();
  TAllocationLedger& Ledger();
  TFeeRules& Fees();
  TFeeEntry& FeeEntry();
  void PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog, double amount,
                 int32_t chargeId, TDateTime period, const std::string&, int categoryId);
  void RecalculatePartialPayments();
  void PayTenantOutstanding(bool showDialog, TDateTime date);
  void FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId);
  bool CustomFeeClick(const TFeeMenuItem& item);

  // ---- invoices, receipts and photo printing (data/flows/invoice_printing.h)
  TInvoicePrinting& Invoices();

  // ---- currency display and custom fields
  void ApplyCurrencySettings(bool reapply);
  std::string CurrencyDisplayFormat() const;
  void ApplyCustomFieldSettings();

  // ---- state of the screens and dialogs: the focused records, the dialogs' choices while one is
  // up (the late-fee combo of the payment dialog, the multiple-tenant text of rvIncomeMultiple)
#define TV_STATE(type, name) \
  type name() const;         \
  void Set##name(type value);
  TV_STATE(int32_t, CurrentPropertyId)
  TV_STATE(int32_t, CurrentTenantId)
  TV_STATE(int32_t, CurrentParentId)
  TV_STATE(uint8_t, CurrentRecordType)
  TV_STATE(uint8_t, RecurringKind)
  TV_STATE(bool, PaymentDetailFocused)
  TV_STATE(bool, PropertyBankAccountChanged)
  TV_STATE(int32_t, PropertyBankAccountId)
  TV_STATE(bool, PrintReceiptAfterPayment)
  TV_STATE(bool, CalculateLateFeesEnabled)
  TV_STATE(int, CalculateLateFeesItem)
#undef TV_STATE
  const std::string& MultipleTenantText() const;
  void SetMultipleTenantText(const std::string& value);

  // ---- rent calculation (data/services/rent_calculator.h, data/flows/rent_entry.h)
  TRentCalculator& Rents();
  TRentEntry& RentEntry();
  void CalculateRents();
  bool GenerateRentsDue(TDateTime dueDate);
  double ProRataCharge(int32_t propertyId, int rentPeriod);
  std::string ProRataInvoiceText(int32_t propertyId);
  void AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog, double rent,
                             TDateTime endDate, TDateTime startDate, int period);
  void ResetRentFrom(int32_t tenantId, TDateTime date);
  void EditTenantRentRates();
  void EditTenantRentRates(int32_t tenantId);
  int32_t RentRateCount(int32_t tenantId);
  std::string RentPeriodDescription(int code);

  // ---- bank accounts and the register (data/services/bank_register.h, data/flows/bank_item_flow.h)
  TBankRegister& BankRegister();
  TBankItemFlow& BankItem();
  void OpenAccountRegister(bool force);
  double BankOpeningBalance() const;
  double BankClosingBalance() const;
  void RefreshBankRegister();
  void ActionBankAccountItemEditExecute();
  void ActionList1Update();
  void ChangeTenantBankAccount(int32_t tenantId, int32_t code);

  // ---- planner events and planner items (data/services/planner_events.h)
  TPlannerEvents& Planner();
  void AddUnpaidRentEvents();
  void RegeneratePlannerEvents();
  void FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item);
  void SavePlannerItem(TPlannerItem& item);
  void DeletePlannerItem(const TPlannerItem& item);

  // ---- alarms (data/services/alarm_monitor.h, data/flows/alert_window_flow.h)
  TAlarmMonitor& Alarms();
  TAlertWindowFlow& AlertWindow();
  static const std::vector<int>& SnoozeChoices();
  void SetAlertTimer(int seconds);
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
    explicit TOperationScope(TDataModuleData& module);

   private:
    TOperationGauge::TScope FScope;
  };

  // ---- recurring income and expenses (data/services/recurring_generator.h,
  // data/flows/recurring_item_flow.h)
  TRecurringGenerator& Recurring();
  TRecurringItemFlow& RecurringItem();
  static std::string RecurrenceText(const std::string& rule);
  static TDateTime NextOccurrence(const std::string& rule, int lead, TDateTime after, TDateTime start);
  static constexpr int32_t AllRecurringItems = -99999;
  bool AddRecurringIncome(int32_t recurId, TDateTime until);
  bool AddRecurringExpenses(int32_t recurId, TDateTime until);
  bool EditRecurringItem(int32_t recurId, int type);
  bool AskEditRecurring(const std::string& verb, const std::string& noun);
  bool DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags);

  // ---- record-view dialogs and notes (data/flows/record_view_host.h; the dialogs: record_views.h)
  TRecordViewHost& RecordViews();
  void SetRecordViewInit(const std::string& handler, std::function<void(TRecordViewForm&)> body);
  void SetRecordViewAfterCreate(
      const std::string& handler,
      std::function<void(TRecordViewForm&, const tvds::TField&, TRecordViewControl&)> body);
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
  void CustomFieldVisible(int tag, bool& visible);
  static void StyleFieldEdit(const tvds::TField& field, bool listedReadOnly, TRecordViewControl& control);
  void SetFieldLabel(const tvds::TField& field, TRecordViewControl& control);
  static void StyleRecordViewForm(TRecordViewForm& form);
  static TButtonPlaces AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth);

  // ---- soft delete and the recycle bin (data/services/recycle_bin.h, data/flows/recycle_flow.h)
  using TRecycleCascade = tvdata::TRecycleCascade;
  TRecycleBin& RecycleBin();
  // Asks first with confirm; false when declined.
  bool SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm,
                        TRecycleCascade cascade = TRecycleCascade::None);

  // ---- e-mail, contacts, inspections, photos and logs (data/flows/mail_sender.h, contacts_and_logs.h)
  TMailSender& Mail();
  TContactsAndLogs& ContactsAndLogs();
  bool SendMail(const std::string& address, const std::string& subject, const std::string& body,
                const std::vector<std::string>& attachments, bool includeTenants);
  void MailTo(const std::string& address, const std::string& subject, const std::string& body);
  void LinkChildContacts(tvds::TDataSet* master);
  void LinkPhotos(tvds::TDataSource* source, int parentType);
  void LinkLogs(tvds::TDataSource* source, int parentType);
  bool EditContact();

  // ---- properties, units, owners and tenants (data/flows/property_editor.h)
  TPropertyEditor& PropertyEditor();
  void ShowOwners();
  bool EditCurrentTenant();
  void ActionTenantActiveUpdate();

  // ---- the database lifecycle (data_module_lifecycle.cpp)
  // The lifecycle of DbPrimary, made on first use with the module as its host (its answers:
  // data_module_lifecycle.cpp): from then on it decides, at every connect, which database DbPrimary
  // opens (the program calls Lifecycle().ConnectDatabase() at start). Valid while the module lives.
  TDatabaseLifecycle& Lifecycle();

  // ---- backup, restore, repair and passwords (data/flows/maintenance_flow.h over
  // data/services/database_maintenance.h)
  TMaintenanceFlow& MaintenanceFlow();
  TDatabaseMaintenance& Maintenance();
  bool BackupDatabase(const std::string& markerPath = "");
  bool RestoreBackupAsNewDatabase();

  // ---- summaries and totals (data/services/summaries.h)
  TSummaryService& Summaries();
  void UpdateSummaries(int propertyId, int tenantId, int flags);
  int64_t TenantUnallocatedPaid(int tenantId);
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
  void WireRecordViews();       // the dialogs whose flows register no handlers (data_module_record_views.cpp)
  void WireInvoiceActions();    // the invoice flow over the reports module (data_module_invoices.cpp)
  void sqlFilter_ForIncome_BeforeOpen(tvds::TDataSet& dataSet);
  std::unique_ptr<dezivadb::TDEZIVAQuery> ValueQuery(const std::string& sql);
  bool ShowRowDialog(const std::string& name, const std::string& dataSource);

  // The module's state, the scratch statements, the services, the flows over them and the
  // lifecycle, in the order they are made (data_module_parts.h).
  struct TParts;
  std::unique_ptr<TParts> FParts;
};

// The program's instance: the installed one, else one made on first use from the program's
// services (user settings, system clock, shared timer, shell services, the default session).
TDataModuleData& DataModuleData();
// Installs the instance DataModuleData answers (nullptr: back to the program's own).
void SetDataModuleData(TDataModuleData* instance);
// The installed instance, or nullptr: never makes one.
TDataModuleData* InstalledDataModuleData();

}  // namespace tvdata
