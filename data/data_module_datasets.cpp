// TDataModuleData: the dataset helpers, the current record, the SQL texts and the filter lists.

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/dataset_helpers.h"
#include "data/delayed_calls.h"
#include "data/settings_folders.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"

namespace tvdata {

namespace {

// A dataset without the field reads as 0, so SetCurrentRecord can take a list that carries just
// some of the ids.
int32_t FieldAsInteger(tvds::TDataSet& dataSet, const std::string& name) {
  tvds::TField* field = dataSet.FindField(name);
  return field ? field->AsInteger() : 0;
}

// Sets the integer parameter when it differs; answers whether it changed.
bool UpdateParam(dezivadb::TDEZIVAQuery& query, const std::string& name, int32_t value) {
  dezivadb::TDEZIVAParam* param = query.Params().FindParam(name);
  // A missing parameter counts as unchanged. A null one differs from every value, 0 included, so
  // it is set and reported as changed.
  if (!param || (!param->IsNull() && param->AsInteger() == value)) return false;
  param->SetAsInteger(value);
  return true;
}

// A missing or null switch reads as off; a value other than 0 reads as on.
bool ParamIsOn(dezivadb::TDEZIVAQuery& query, const std::string& name) {
  dezivadb::TDEZIVAParam* param = query.Params().FindParam(name);
  return param && !param->IsNull() && param->AsInteger() != 0;
}

}  // namespace

void TDataModuleData::OpenIncomePayments() {
  Catalogue().sqlIncomePayments_().Open();
}

void TDataModuleData::CloseIncomePayments() {
  Catalogue().sqlIncomePayments_().Close();
}

void TDataModuleData::CopyConnection(dezivadb::TDEZIVADatabase& other) {
  other.SetDirectory(FParts->FDbPrimary->Directory());
  other.SetRemoteDatabase(FParts->FDbPrimary->RemoteDatabase());
  dezivadb::TDEZIVASession& primary = FParts->FServices.Session;
  dezivadb::TDEZIVASession* session = Engine().FindSession(other.SessionName());
  // The primary session must not be closed below, since it holds the connection being copied. A
  // database sharing it needs only the directory and remote database set above.
  if (!session || session == &primary) return;
  session->SetActive(false);
  session->SetPrivateDir(TempFolder());
  session->CopyConnection(primary);
}

void TDataModuleData::SetCurrentRecord(tvds::TDataSet& dataSet) {
  // An inactive dataset leaves the three ids as they were, while an active one lacking a field
  // sets that id to 0.
  if (!dataSet.Active()) return;
  SetCurrentPropertyId(FieldAsInteger(dataSet, "PropertyId"));
  SetCurrentTenantId(FieldAsInteger(dataSet, "TenantId"));
  SetCurrentParentId(FieldAsInteger(dataSet, "ParentId"));
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  if (!contacts.Active()) return;
  bool changed = false;
  // Only a parameter whose switch is on follows the focus, so a list of all contacts is not read
  // again on each move.
  if (ParamIsOn(contacts, "UseProperty")) changed |= UpdateParam(contacts, "PropertyId", CurrentPropertyId());
  if (ParamIsOn(contacts, "UseTenant")) changed |= UpdateParam(contacts, "TenantId", CurrentTenantId());
  if (!changed) return;
  // Reopening runs the query with the new values. Moving between rows of the same property or
  // tenant has already returned above.
  contacts.Close();
  contacts.Open();
}

TDateTime TDataModuleData::PreviousMonthStart() const {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(FParts->FServices.Clock.Today(), year, month, day);
  // Stepping from day 1 avoids short months: 31 March becomes 1 March, then 1 February. 15 January
  // gives 1 December of the year before.
  return IncMonth(tvds::EncodeDate(year, month, 1), -1);
}

// ---- filter lists

void TDataModuleData::RefreshFilterLists() {
  for (const char* name : {"sqlFilterProperty_", "sqlFilterTenant_", "sqlFilter_ForIncome_"})
    tvdata::RefreshIfActive(QueryByName(name));
}

void TDataModuleData::RefreshFilterListsLater() {
  // The refresh runs in the timer's callback, which captures this, so the module must still exist
  // then.
  FParts->FServices.Timer.DelayedNotifyEx(100, this, doReplaceQueued, "RefreshFilterLists",
                                          [this](void*) { RefreshFilterLists(); });
}

// Each row is updated, or when none was, deleted and inserted again.
void TDataModuleData::sqlFilter_ForIncome_BeforeOpen(tvds::TDataSet&) {
  const std::pair<int, TDateTime> rows[] = {{0, FParts->FServices.Settings.CurrentFinancialYearStart()},
                                            {1, PreviousMonthStart()}};
  for (const auto& [code, date] : rows) {
    // The date is quoted twice, so the stored Description keeps the date text's own quotes.
    const std::string text = SqlQuoted(SqlDateText(true, date));
    const std::string where = " where Type = 'UDATA' and Code = " + std::to_string(code);
    if (ExecSql("update TypeCodeDescription set Description = " + text + where)) continue;
    // Clearing the code first leaves one row after the insert, even if the update answered false
    // with a row present.
    ExecSql("delete from TypeCodeDescription" + where);
    ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('UDATA', " +
            std::to_string(code) + ", " + text + ")");
  }
}

}  // namespace tvdata
