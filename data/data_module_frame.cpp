// TDataModuleData: creation, the notices, and the scratch-query helpers.

#include <memory>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "data/utilities.h"

namespace tvdata {

namespace {

TDataModuleData* GInstalled = nullptr;

std::string FormatArgs(const char* format, va_list args) {
  return FormatV(format, args);
}

}  // namespace

TDataModuleData::TDataModuleData(TDataModuleServices services, TCurrencySettings systemCurrency)
    : tvds::TComponent(nullptr), FServices(services), FSystemCurrency(std::move(systemCurrency)) {
  FDbPrimary = tvds::OwnedBy<dezivadb::TDEZIVADatabase>(this);
  FDbPrimary->SetName("DbPrimary");
  FDbPrimary->SetSessionName(FServices.Session.SessionName());
  FDbPrimary->SetDatabaseName("DbPrimary");
  BuildCatalogue();
  WireIncomeAndExpense();
  WireSummaryHandlers();
  WireRentActions();
  WirePayments();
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

  // The private state of later operations starts cleared; the payment being edited is none.
  AlertShowing = false;
  AlertChecking = false;
  RememberedDataSetCount = 0;
  BankRunningBalance = 0;
  EditedPaymentIncomeId = -1;
  ApplyCustomFieldSettings();
  // The recycle bin shows amounts behind the system's currency symbol. It enters the text as a
  // literal with its quotes doubled, so any symbol leaves the statement sound.
  if (FSystemCurrency.CurrencyString != "$") {
    dezivadb::TDEZIVAQuery& recycle = QueryByName("sqlRecycle_");
    std::string sql = recycle.SQL();
    const std::string from = "'$'";
    const std::string to = SqlQuoted(FSystemCurrency.CurrencyString);
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
    recycle.SetSQL(sql);
  }
  IncomeTotalsCached = false;
  CurrencySettings() = FSystemCurrency;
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

// ---- components by name

dezivadb::TDEZIVADBDataSet* TDataModuleData::DataSet(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVADBDataSet*>(FindComponent(name));
}

dezivadb::TDEZIVAQuery* TDataModuleData::Query(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVAQuery*>(FindComponent(name));
}

dezivadb::TDEZIVATable* TDataModuleData::Table(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVATable*>(FindComponent(name));
}

dezivadb::TDEZIVAQuery& TDataModuleData::QueryByName(const std::string& name) const {
  dezivadb::TDEZIVAQuery* query = Query(name);
  if (!query) throw std::out_of_range("No query " + name + " in the data module");
  return *query;
}

dezivadb::TDEZIVATable& TDataModuleData::TableByName(const std::string& name) const {
  dezivadb::TDEZIVATable* table = Table(name);
  if (!table) throw std::out_of_range("No table " + name + " in the data module");
  return *table;
}

tvds::TDataSource* TDataModuleData::DataSource(const std::string& name) const {
  return dynamic_cast<tvds::TDataSource*>(FindComponent(name));
}

TDataAction* TDataModuleData::Action(const std::string& name) const {
  for (const auto& action : FActions)
    if (action->Name() == name) return action.get();
  return nullptr;
}

// ---- scratch queries

dezivadb::TDEZIVAQuery& TDataModuleData::OpenTempQuery(const std::string& sql, bool requestLive) {
  FSqlTemp->Close();
  FSqlTemp->SetSQL(sql);
  FSqlTemp->SetRequestLive(requestLive);
  try {
    FSqlTemp->Open();
  } catch (const std::exception& error) {
    LogFmt("Error \"%s\" opening query \"%s\".", error.what(), sql.c_str());
    throw;
  }
  return *FSqlTemp;
}

dezivadb::TDEZIVAQuery& TDataModuleData::OpenTempQueryFmt(bool requestLive, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return OpenTempQuery(sql, requestLive);
}

std::unique_ptr<dezivadb::TDEZIVAQuery> TDataModuleData::ValueQuery(const std::string& sql) {
  auto query = std::make_unique<dezivadb::TDEZIVAQuery>();
  query->SetSessionName(FServices.Session.SessionName());
  query->SetDatabaseName(FDbPrimary->DatabaseName());
  query->SetSQL(sql);
  return query;
}

bool TDataModuleData::ExecSql(const std::string& sql) {
  auto query = ValueQuery(sql);
  query->ExecSQL();
  return query->RowsAffected() > 0;
}

bool TDataModuleData::ExecSqlFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return ExecSql(sql);
}

bool TDataModuleData::QueryHasRowsFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  auto query = ValueQuery(sql);
  query->Open();
  return !query->IsEmpty();
}

tvds::TVariant TDataModuleData::FirstValue(const std::string& sql) {
  auto query = ValueQuery(sql);
  query->Open();
  if (query->IsEmpty() || query->Fields().Count() == 0 || query->Fields()[0]->IsNull()) return {};
  return query->Fields()[0]->Value();
}

int32_t TDataModuleData::QueryInteger(const std::string& sql) {
  const tvds::TVariant value = FirstValue(sql);
  return value.IsNullOrEmpty() ? 0 : value.AsInteger();
}

double TDataModuleData::QueryFloat(const std::string& sql) {
  const tvds::TVariant value = FirstValue(sql);
  return value.IsNullOrEmpty() ? 0 : value.AsFloat();
}

double TDataModuleData::QueryFloatFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return QueryFloat(sql);
}

TDateTime TDataModuleData::QueryDateTime(const std::string& sql) {
  const tvds::TVariant value = FirstValue(sql);
  return value.IsNullOrEmpty() ? 0 : value.AsDateTime();
}

TDateTime TDataModuleData::QueryDateTimeFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return QueryDateTime(sql);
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
