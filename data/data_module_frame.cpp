// TDataModuleData: creation, the notices, and the scratch-query helpers.

#include <algorithm>
#include <memory>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/flows/alert_window_flow.h"
#include "data/flows/bank_item_flow.h"
#include "data/flows/recurring_item_flow.h"
#include "data/services/alarm_monitor.h"
#include "data/services/bank_register.h"
#include "data/services/database_maintenance.h"
#include "data/services/planner_events.h"
#include "data/services/recurring_generator.h"
#include "data/services/recycle_bin.h"
#include "data/services/service_context.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/dataset/formats.h"

namespace tvdata {

namespace {

TDataModuleData* GInstalled = nullptr;

std::string FormatArgs(const char* format, va_list args) {
  return FormatV(format, args);
}

}  // namespace

TDataModuleData::TDataModuleData(TDataModuleServices services, TCurrencySettings systemCurrency)
    : tvds::TComponent(nullptr), FServices(services), FSystemCurrency(std::move(systemCurrency)) {
  FCatalogue = std::make_unique<TDataCatalogue>(FServices.Session, FServices.Settings, this);
  FDbPrimary = &FCatalogue->Database();
  FSqlTemp = &FCatalogue->sqlTemp();
  FSql = std::make_unique<TSqlRunner>(*FDbPrimary, *FSqlTemp);
  FServiceContext = std::make_unique<TServiceContext>(
      TServiceContext{*FCatalogue, *FSql, FServices.Clock, FServices.Settings, FNotices});
  FBankRegister = std::make_unique<TBankRegister>(
      *FServiceContext, TBankRegisterHooks{[this]() -> std::optional<TRegisterPeriod> {
        const std::optional<TDatePeriod> period = FServices.Shell.BankAccountsPeriod();
        if (!period) return std::nullopt;
        return TRegisterPeriod{period->Start, period->End};
      }});
  FRecurring = std::make_unique<TRecurringGenerator>(
      *FServiceContext, *FBankRegister,
      TRecurringHooks{
          [this](int property, int tenant, int flags) { UpdateSummaries(property, tenant, flags); },
          [this] { RecalculatePartialPayments(); },
          [this](const std::string& editor) { return EditorAmount(editor); },
          [this](int32_t tenant) { return PropertyOfTenant(tenant); }});
  FPlanner = std::make_unique<TPlannerEvents>(
      *FServiceContext, FOperations,
      TPlannerEventsHooks{
          [this](const std::string& text, double fraction) { FServices.Shell.ShowProgress(text, fraction); },
          [this](int seconds) { SetAlertTimer(seconds); }});
  FAlarms = std::make_unique<TAlarmMonitor>(*FServiceContext, FOperations, FServices.Timer.Scheduler());
  FRecycle = std::make_unique<TRecycleBin>(
      *FServiceContext, TRecycleBinHooks{[this](int32_t incomeId) { DeleteAllocations(incomeId); },
                                         [this](int property, int tenant, int flags) {
                                           UpdateSummaries(property, tenant, flags);
                                         }});
  FMaintenance = std::make_unique<TDatabaseMaintenance>(
      *FServiceContext, FServices.Session, *FRecycle,
      TMaintenanceUi{
          [this](const std::string& text, double fraction) { FServices.Shell.ShowProgress(text, fraction); },
          [this] { FServices.Shell.ProcessMessages(); },
          [this](std::string& password) { return FServices.Shell.GetDatabasePassword(password); }},
      TMaintenanceHooks{
          [this]() -> TDatabaseLifecycle& { return Lifecycle(); }, [this] { RecalculatePartialPayments(); },
          [this](bool addProRata) { return AdvanceRentDueDates(addProRata); },
          [this](int property, int tenant, int flags) { UpdateSummaries(property, tenant, flags); }});
  FAlertWindow = std::make_unique<TAlertWindowFlow>(FServices.Shell, *FAlarms, FNotices);
  FBankItem = std::make_unique<TBankItemFlow>(
      FServices.Shell, *FCatalogue, *FBankRegister,
      TBankItemHooks{
          [this](const std::string& dialog, const std::string& source) {
            return ShowRowDialog(dialog, source);
          },
          [this](const std::string& type, const std::string& text) { AddCodeDescription(type, text); },
          [this](int32_t tenant, int32_t income) { return EditIncome(tenant, income); },
          [this](int32_t expense, int32_t property) { return EditExpense(expense, property); }});
  FRecurringItem = std::make_unique<TRecurringItemFlow>(
      FServices.Shell, *FCatalogue, FServices.Clock, *FRecurring,
      TRecurringItemHooks{
          [this](const std::string& dialog, const std::string& source) {
            return ShowRowDialog(dialog, source);
          },
          [this](int listNumber) { OpenCategories(listNumber); },
          [this] { return std::pair<int32_t, int32_t>(CurrentPropertyId(), CurrentTenantId()); },
          [this](int type) { SetRecurringKind(static_cast<uint8_t>(type)); }});
  FCodeLists = std::make_unique<TCodeLists>(*FServiceContext);
  FRecordViews = std::make_unique<TRecordViewHost>(
      *FServiceContext, FServices.Shell,
      TRecordViewHost::THooks{
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .CurrentTenantId = [this] { return CurrentTenantId(); },
          .CallLater =
              [this](std::function<void()> body) {
                FServices.Timer.DelayedNotifyEx(200, this, doReplaceQueued, "CategoryDropDown",
                                                [body](void*) { body(); });
              },
          .PropertyOfTenant = [this](int32_t tenantId) { return PropertyOfTenant(tenantId); },
          .CalculateLateFee = [this] { CalculateLateFee(); }});
  FExpenseEntry = std::make_unique<TExpenseEntry>(
      *FServiceContext, FServices.Shell, *FCodeLists, *FRecordViews,
      TExpenseEntry::THooks{
          .OpenBankAccounts = [this](int lowestCode) { OpenBankAccounts(lowestCode); },
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .ShowIncomeDialog = [this] { return ShowIncomeDialog(); },
          .ChargeTenant =
              [this](int32_t propertyId, int32_t tenantId, double amount, const std::string& reference,
                     const std::string& category) {
                AddCharge(propertyId, tenantId, true, "", amount, reference, category,
                          FServices.Clock.Today());
              },
          .AskEditRecurring = [this](const std::string& verb,
                                     const std::string& noun) { return AskEditRecurring(verb, noun); },
          .EditRecurringItem = [this](int32_t recurId, int type) { EditRecurringItem(recurId, type); },
          .DeleteRecurringSeries =
              [this](int32_t recurId, int type, bool ask, int flags) {
                return DeleteRecurringSeries(recurId, type, ask, flags);
              },
          .SendToRecycleBin = [this](tvds::TDataSet& dataSet) { return SendToRecycleBin(dataSet, true); },
          .UpdateSummaries = [this](int propertyId, int tenantId,
                                    int flags) { UpdateSummaries(propertyId, tenantId, flags); },
          .RecalculatePartialPayments = [this] { RecalculatePartialPayments(); },
          .RefreshIncomeViews = [this] { RefreshIncomeViews(-1, -1, true); },
          .GetBankAccountId =
              [this](int32_t accountId, int32_t tenantId, int32_t propertyId) {
                return GetBankAccountId(accountId, tenantId, propertyId);
              },
          .EditorAmount = [this](const std::string& editor) { return EditorAmount(editor); },
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .RecurringKind = [this] { return RecurringKind(); },
          .PaymentDetailFocused = [this] { return PaymentDetailFocused(); }});
  FPropertyEditor = std::make_unique<TPropertyEditor>(
      *FServiceContext, FServices.Shell, *FRecordViews,
      TPropertyEditor::THooks{
          .RecycleProperty =
              [this](tvds::TDataSet& row) { return SendToRecycleBin(row, true, TRecycleCascade::Property); },
          .RecycleTenant =
              [this](tvds::TDataSet& row) { return SendToRecycleBin(row, true, TRecycleCascade::Tenant); },
          .UpdateSummaries = [this](int propertyId, int tenantId,
                                    int flags) { UpdateSummaries(propertyId, tenantId, flags); },
          .EditorAmount = [this](const std::string& editor) { return EditorAmount(editor); },
          .CloseProRata = [this] { CloseProRata(); },
          .OpenBankAccounts = [this](int lowestCode) { OpenBankAccounts(lowestCode); },
          .ChangePropertyBankAccount = [this](int32_t propertyId,
                                              int32_t code) { ChangePropertyBankAccount(propertyId, code); },
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .TenantBalanceChanged = [this](int32_t tenantId,
                                         bool openList) { TenantBalanceChanged(tenantId, openList); },
          .RefreshFilterLists = [this] { RefreshFilterLists(); },
          .RefreshFilterListsLater = [this] { RefreshFilterListsLater(); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .BankAccountChanged = FPropertyBankAccountChanged,
          .BankAccountId = FPropertyBankAccountId});
  FContacts = std::make_unique<TContactsAndLogs>(
      *FServiceContext, FServices.Shell, *FCodeLists, *FRecordViews,
      TContactsAndLogs::THooks{
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .SendToRecycleBin = [this](tvds::TDataSet& row) { return SendToRecycleBin(row, true); },
          .AddInspectionEvents = [this] { AddInspectionEvents(); },
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .CurrentTenantId = [this] { return CurrentTenantId(); },
          .CurrentParentId = [this] { return CurrentParentId(); },
          .CurrentRecordType = [this] { return CurrentRecordType(); }});
  FMail = std::make_unique<TMailSender>(*FServiceContext, FServices.Shell);
  Catalogue().sqlFilter_ForIncome_().BeforeOpen = [this](tvds::TDataSet& dataSet) {
    sqlFilter_ForIncome_BeforeOpen(dataSet);
  };
  // The income tenant chooser is read afresh after it closes.
  Catalogue().sqlIncomeTenantList_().AfterClose = [](tvds::TDataSet& dataSet) { dataSet.SetTag(0); };
  FNotices.SetSink([this](const TChangeNotices::TTables& tables) { ShowChanges(tables); });
  MakeMoneyServices();
  WireIncomeAndExpense();
  WireBankHandlers();
  WireRecordViews();
  WireRecycle();
  WireRepairAndPassword();
  WireBackupActions();
  WireInvoiceActions();

  // The private state of later operations starts cleared; the payment being edited is none.
  SetRememberedDataSetCount(0);
  ApplyCustomFieldSettings();
  // The recycle bin shows amounts behind the system's currency symbol. It enters the text as a
  // literal with its quotes doubled, so any symbol leaves the statement sound.
  if (FSystemCurrency.CurrencyString != "$") {
    dezivadb::TDEZIVAQuery& recycle = Catalogue().sqlRecycle_();
    std::string sql = recycle.SQL();
    const std::string from = "'$'";
    const std::string to = SqlQuoted(FSystemCurrency.CurrencyString);
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
    recycle.SetSQL(sql);
  }
  CurrencySettings() = FSystemCurrency;
  tvds::FormatSettings().ShortDateFormat = SystemShortDateFormat();
  ApplyCurrencySettings(false);
}

TDataModuleData::~TDataModuleData() {
  MarkDestroying();
  try {
    FDbPrimary->SetConnected(false);
  } catch (...) {
    // Going away regardless; a failed close must not escape a destructor.
  }
  if (GInstalled == this) GInstalled = nullptr;
}

// ---- notices

void TDataModuleData::ShowChanges(const TChangeNotices::TTables& tables) {
  std::vector<dezivadb::TDEZIVADBDataSet*> stale;
  bool income = false, property = false, totals = false;
  for (const std::string& table : tables) {
    for (dezivadb::TDEZIVADBDataSet* dataSet : FCatalogue->DataSetsReading(table))
      if (std::find(stale.begin(), stale.end(), dataSet) == stale.end()) stale.push_back(dataSet);
    const std::string name = AsciiLower(table);
    income |= name == "income" || name == "partialpayments" || name == "summary" || name == "expense";
    property |=
        name == "property" || name == "tenant" || name == "unit" || name == "units" || name == "owner";
    totals |= name == "summary" || name == "expense";
  }
  // Only what shows rows now: a dataset being edited keeps its edit, the scratch query its result;
  // one its writer read again holds the new rows already.
  std::vector<tvds::TDataSet*> refreshed;
  for (dezivadb::TDEZIVADBDataSet* dataSet : stale)
    if (dataSet != FSqlTemp && !FNotices.ShowsChanges(dataSet) && dataSet->Active() &&
        dataSet->State() == tvds::TDataSetState::dsBrowse) {
      if (!FNotices.ReadAgain(dataSet)) RefreshDataSet(*dataSet, false);
      refreshed.push_back(dataSet);
    }
  // The property's totals are calculated from the summaries on its focused row.
  if (totals && FCatalogue->tblProperty_().State() == tvds::TDataSetState::dsBrowse)
    RecalcCurrentRecord(FCatalogue->tblProperty_());
  // A list whose lookups read a list read again shows the new values (a tenant's Outstanding).
  for (dezivadb::TDEZIVADBDataSet* dataSet : FCatalogue->DataSets()) {
    if (!dataSet->Active() || dataSet->State() != tvds::TDataSetState::dsBrowse) continue;
    // One read again has its lookups already.
    if (FNotices.ReadAgain(dataSet) ||
        std::find(refreshed.begin(), refreshed.end(), dataSet) != refreshed.end())
      continue;
    tvds::TFields& fields = dataSet->Fields();
    for (int i = 0; i < fields.Count(); ++i)
      if (fields[i]->LookupDataSet() &&
          std::find(refreshed.begin(), refreshed.end(), fields[i]->LookupDataSet()) != refreshed.end()) {
        RecalcAllRecords(*dataSet);
        break;
      }
  }
  // The income screen's period totals are summed again after a change of income.
  if (income) FSummaries->SetIncomeTotalsCached(false);
  // An operation in progress (a rent pass) tells the screens itself, once, when it ends.
  if (FOperations.Running()) return;
  if (income) NotifyIncomeScreen();
  if (property) NotifyPropertyScreen();
}

void TDataModuleData::DoDatabaseChange() {
  if (FOnDatabaseChange) FOnDatabaseChange(*this);
}

void TDataModuleData::RefreshScreen() {
  if (FRefreshCallback) FRefreshCallback(*this);
}

void TDataModuleData::NotifyIncomeScreen() {
  if (FOnIncomeScreenRefresh) FOnIncomeScreenRefresh(*this);
}

void TDataModuleData::NotifyPropertyScreen() {
  if (FOnPropertyScreenRefresh) FOnPropertyScreenRefresh(*this);
}

// ---- scratch queries

dezivadb::TDEZIVAQuery& TDataModuleData::OpenTempQueryFmt(bool requestLive, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return FSql->OpenTempQuery(sql, requestLive);
}

bool TDataModuleData::ExecSqlFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return FSql->ExecSql(sql);
}

bool TDataModuleData::QueryHasRowsFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return FSql->QueryHasRowsFmt("%s", sql.c_str());
}

double TDataModuleData::QueryFloatFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return FSql->QueryFloat(sql);
}

TDateTime TDataModuleData::QueryDateTimeFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return FSql->QueryDateTime(sql);
}

int32_t TDataModuleData::PropertyCount() {
  return QueryInteger("select count(*) from property where IsDeleted = false");
}

int32_t TDataModuleData::PropertyOfTenant(int32_t tenantId) {
  auto query = ValueQuery("Select PropertyId from Tenant where TenantId = " + std::to_string(tenantId));
  query->Open();
  if (query->IsEmpty()) return tenantId < 0 ? -tenantId : -1;
  return query->Fields()[0]->AsInteger();
}

// ---- the program's instance

TDataModuleData& DataModuleData() {
  if (GInstalled) return *GInstalled;
  // Never freed before the process ends: screens may reach it until the very last moment.
  static TDataModuleData* program =
      std::make_unique<TDataModuleData>(TDataModuleServices{UserSettings(), SystemClock(), SharedTimer(),
                                                            ShellServices(), *dezivadb::DefaultSession()})
          .release();
  return *program;
}

void SetDataModuleData(TDataModuleData* instance) {
  GInstalled = instance;
}

TDataModuleData* InstalledDataModuleData() {
  return GInstalled;
}

}  // namespace tvdata
