// TDataModuleData: creation, the notices, and the scratch-query helpers.

#include <algorithm>
#include <memory>

#include "data/data_module.h"
#include "data/delayed_calls.h"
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
  Catalogue().sqlFilter_ForIncome_().BeforeOpen = [this](tvds::TDataSet& dataSet) {
    sqlFilter_ForIncome_BeforeOpen(dataSet);
  };
  // The income tenant chooser is read afresh after it closes.
  Catalogue().sqlIncomeTenantList_().AfterClose = [](tvds::TDataSet& dataSet) { dataSet.SetTag(0); };
  FNotices.SetSink([this](const TChangeNotices::TTables& tables) { ShowChanges(tables); });
  MakeMoneyServices();
  WireIncomeAndExpense();
  WireBankHandlers();
  WireRecurringHandlers();
  WireExpenseEntry();
  WirePlannerAndAlarms();
  WireRecordViews();
  WireRecycle();
  WireMail();
  WireContacts();
  WirePropertyAndTenant();
  WireRepairAndPassword();
  WireBackupActions();
  WireInvoiceActions();

  // The private state of later operations starts cleared.
  AlertShowing = false;
  AlertChecking = false;
  RememberedDataSetCount = 0;
  BankRunningBalance = 0;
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
  bool income = false, property = false;
  for (const std::string& table : tables) {
    for (dezivadb::TDEZIVADBDataSet* dataSet : FCatalogue->DataSetsReading(table))
      if (std::find(stale.begin(), stale.end(), dataSet) == stale.end()) stale.push_back(dataSet);
    const std::string name = AsciiLower(table);
    income |= name == "income" || name == "partialpayments" || name == "summary" || name == "expense";
    property |= name == "property" || name == "tenant" || name == "unit" || name == "owner";
  }
  // Only what shows rows now: a dataset being edited keeps its edit, the scratch query its result.
  for (dezivadb::TDEZIVADBDataSet* dataSet : stale)
    if (dataSet != FSqlTemp && dataSet->State() == tvds::TDataSetState::dsBrowse)
      RefreshDataSet(*dataSet, false);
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
