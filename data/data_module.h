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
// The implementation is spread by concern: data_module_frame.cpp (creation, state, notices,
// scratch queries), data_module_datasets.cpp (dataset helpers, texts, filter lists),
// data_module_display.cpp (currency and custom fields), data_module_catalogue.cpp (building the
// catalogue's components), data_module_rents.cpp (rent calculation); the catalogue's tables are
// catalogue_datasets.cpp and catalogue_ui.cpp.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "data/clock.h"
#include "data/data_action.h"
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/component.h"
#include "platform/dataset/data_link.h"

namespace tvdata {

class TUserSettings;
class TShellServices;
class TqrwSharedTimer;

// What the module is made from.
struct TDataModuleServices {
  TUserSettings& Settings;
  const TClock& Clock;
  TqrwSharedTimer& Timer;
  TShellServices& Shell;
  dezivadb::TDEZIVASession& Session;
};

// The system's currency settings as the display formats use them (never SQL or stored text).
struct TCurrencySettings {
  std::string CurrencyString = "$";
  int CurrencyDecimals = 2;
  int CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  bool operator==(const TCurrencySettings&) const = default;
};

// The user's monetary locale (LC_MONETARY through newlocale; the process locale is left alone).
// A locale without a currency symbol ("C", "POSIX") gives the defaults above.
TCurrencySettings SystemCurrencySettings();
// The process-wide currency settings the display formats read.
TCurrencySettings& CurrencySettings();

// The text between single quotes with each single quote doubled: an SQL string literal.
std::string SqlQuoted(const std::string& text);

// The module's hold on the engine component: a base that goes after the module's components.
struct TDataModuleEngineHold {
  dezivadb::TEngineReference FEngine;
};

class TDataModuleData : private TDataModuleEngineHold, public tvds::TComponent {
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
  const std::vector<dezivadb::TDEZIVADBDataSet*>& DataSets() const { return FDataSetList; }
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

  // ---- the catalogue's components by name (nullptr when there is none)
  dezivadb::TDEZIVADBDataSet* DataSet(const std::string& name) const;
  dezivadb::TDEZIVAQuery* Query(const std::string& name) const;
  dezivadb::TDEZIVATable* Table(const std::string& name) const;
  // REQUIRES: the name is in the catalogue (std::out_of_range otherwise).
  dezivadb::TDEZIVAQuery& QueryByName(const std::string& name) const;
  dezivadb::TDEZIVATable& TableByName(const std::string& name) const;
  tvds::TDataSource* DataSource(const std::string& name) const;
  TDataAction* Action(const std::string& name) const;
  const std::vector<std::unique_ptr<TDataAction>>& Actions() const { return FActions; }
  dezivadb::TDEZIVAQuery& sqlTemp() { return *FSqlTemp; }
  // A dataset with calculated, lookup or custom fields gets its persistent fields (the columns of
  // its result, then the declared ones) before its first open; its BeforeOpen does this, and a
  // handler that later replaces that event calls it first.
  void EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet);
  // The body of a new-record handler of the wiring (NewRecordWiring); none does nothing.
  void SetNewRecordHandler(const std::string& handler, std::function<void(tvds::TDataSet&)> body);

  // ---- scratch queries
  // REQUIRES: DbPrimary can be connected. The returned query stays valid until the next call.
  dezivadb::TDEZIVAQuery& OpenTempQuery(const std::string& sql, bool requestLive = false);
  dezivadb::TDEZIVAQuery& OpenTempQueryFmt(bool requestLive, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // True when at least one row was affected.
  bool ExecSql(const std::string& sql);
  bool ExecSqlFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool QueryHasRowsFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The first column of the first row; 0 for no row or a null value.
  int32_t QueryInteger(const std::string& sql);
  double QueryFloat(const std::string& sql);
  double QueryFloatFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  TDateTime QueryDateTime(const std::string& sql);
  TDateTime QueryDateTimeFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t PropertyCount();
  // The tenant's PropertyId; without such a tenant -id for a negative id (a property listed as a
  // pseudo-tenant), else -1.
  int32_t PropertyOfTenant(int32_t tenantId);

  // ---- dataset helpers
  static void RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed = false);
  static bool HasRecords(const tvds::TDataSet& dataSet);
  static void RefreshIfActive(tvds::TDataSet& dataSet);
  static void MarkStale(tvds::TDataSet& dataSet) { dataSet.SetTag(1); }
  static void OpenFresh(tvds::TDataSet& dataSet);
  static void OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force);
  static void CheckBrowseModeIfActive(tvds::TDataSet& dataSet);
  static void RecalcAllRecords(tvds::TDataSet& dataSet);
  static void RecalcCurrentRecord(tvds::TDataSet& dataSet);
  void OpenIncomePayments();
  void CloseIncomePayments();
  void CopyConnection(dezivadb::TDEZIVADatabase& other);
  void SetCurrentRecord(tvds::TDataSet& dataSet);

  // ---- texts
  static std::string SqlDateText(bool quoted, TDateTime date);
  static std::string DateRangeFilter(const std::string& field, TDateTime start, TDateTime end);
  static std::string YearFilter(const std::string& field, TDateTime start);
  static std::string RecordTypeName(int recordType);
  static std::string ReportCategory(int recordType);
  TDateTime PreviousMonthStart() const;

  // ---- filter lists
  void RefreshFilterLists();
  void RefreshFilterListsLater();
  void RefreshBankAccountLists();
  // Before the income filter list opens: the start of the financial year (code 0) and of the
  // previous month (code 1) as quoted date texts in the "UDATA" rows.
  void sqlFilter_ForIncome_BeforeOpen(tvds::TDataSet& dataSet);

  // ---- currency display and custom fields
  void ApplyCurrencySettings(bool reapply);
  std::string CurrencyDisplayFormat() const;
  const TCurrencySettings& SystemCurrency() const { return FSystemCurrency; }
  void ApplyCustomFieldSettings();
  static void CustomStringGetText(tvds::TField& field, std::string& text, bool displayText);
  static void CustomStringSetText(tvds::TField& field, const std::string& text);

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
  // The number of tenants whose next due date was moved.
  int AdvanceRentDueDates();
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
  // The rent-rates dialog for the focused tenant of sqlTenantList_ (nothing without one).
  void EditTenantRentRates();
  int32_t RentRateCount(int32_t tenantId);
  // The text of the "RENTP" row of the code, empty when there is none.
  std::string RentPeriodDescription(int code);
  void ActionExpenseProRataExecute();
  void ActionViewRentRatesExecute();

  // ---- summaries and views (data_module_summaries.cpp)
  void UpdateSummaries(int propertyId, int tenantId, int flags);
  void RefreshIncomeViews(int propertyId, int tenantId, bool withTable);

  // ---- income rows (data_module_income.cpp)
  void AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                 double amount, const std::string& reference, const std::string& category, TDateTime date);

  TDataModuleServices& Services() { return FServices; }

 private:
  // Catalogue building (data_module_catalogue.cpp).
  void BuildCatalogue();
  void BuildDataSet(const TDataSetSpec& spec);
  void AddDeclaredFields(dezivadb::TDEZIVADBDataSet& dataSet, const TDataSetSpec& spec);
  void WireNewRecords();
  void PrepareField(tvds::TField& field);
  // A query of its own on DbPrimary for one value helper.
  std::unique_ptr<dezivadb::TDEZIVAQuery> ValueQuery(const std::string& sql);
  tvds::TVariant FirstValue(const std::string& sql);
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

  TDataModuleServices FServices;
  TCurrencySettings FSystemCurrency;
  dezivadb::TDEZIVADatabase* FDbPrimary = nullptr;  // owned as a component
  dezivadb::TDEZIVAQuery* FSqlTemp = nullptr;
  std::vector<dezivadb::TDEZIVADBDataSet*> FDataSetList;
  std::vector<tvds::TDataSource*> FDataSources;
  std::vector<std::unique_ptr<TDataAction>> FActions;
  std::string FCurrentDatabaseFileName;
  TNotify FOnDatabaseChange;
  TNotify FRefreshCallback;
  TNotify FOnIncomeScreenRefresh;
  TNotify FOnPropertyScreenRefresh;
  std::map<std::string, std::function<void(tvds::TDataSet&)>> FNewRecordHandlers;
  // ApplyCurrencySettings set the currency fields' format: fields made later take it too.
  bool FCurrencyFormatsApplied = false;
};

// The program's instance: the installed one, else one made on first use from the program's
// services (user settings, system clock, shared timer, shell services, the default session).
TDataModuleData& DataModuleData();
// Installs the instance DataModuleData answers (nullptr: back to the program's own).
void SetDataModuleData(TDataModuleData* instance);

}  // namespace tvdata
