// TDataModuleData: the dataset helpers, the current record, the SQL texts and the filter lists.

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/settings_folders.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"

namespace tvdata {

namespace {

int32_t FieldAsInteger(tvds::TDataSet& dataSet, const std::string& name) {
  tvds::TField* field = dataSet.FindField(name);
  return field ? field->AsInteger() : 0;
}

// Sets the integer parameter when it differs; answers whether it changed.
bool UpdateParam(dezivadb::TDEZIVAQuery& query, const std::string& name, int32_t value) {
  dezivadb::TDEZIVAParam* param = query.Params().FindParam(name);
  if (!param || (!param->IsNull() && param->AsInteger() == value)) return false;
  param->SetAsInteger(value);
  return true;
}

bool ParamIsOn(dezivadb::TDEZIVAQuery& query, const std::string& name) {
  dezivadb::TDEZIVAParam* param = query.Params().FindParam(name);
  return param && !param->IsNull() && param->AsInteger() != 0;
}

}  // namespace

std::string SqlQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// ---- dataset helpers

void TDataModuleData::RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed) {
  if (dataSet.Active() && dynamic_cast<dezivadb::TDEZIVATable*>(&dataSet)) {
    dataSet.Refresh();
    return;
  }
  const bool wasOpen = dataSet.Active();
  tvds::TBookmark bookmark;
  if (wasOpen) {
    bookmark = dataSet.GetBookmark();
    dataSet.Close();
  }
  if (!wasOpen && !openIfClosed) return;
  dataSet.Open();
  if (!wasOpen || bookmark.empty()) return;
  try {
    dataSet.GotoBookmark(bookmark);
  } catch (...) {
    // The row went away meanwhile: the dataset stays on its first row.
  }
}

bool TDataModuleData::HasRecords(const tvds::TDataSet& dataSet) {
  return dataSet.Active() && !(dataSet.Bof() && dataSet.Eof());
}

void TDataModuleData::RefreshIfActive(tvds::TDataSet& dataSet) {
  if (dataSet.Active()) RefreshDataSet(dataSet, false);
}

void TDataModuleData::OpenFresh(tvds::TDataSet& dataSet) {
  if (dataSet.Tag() == 1) {
    dataSet.SetTag(0);
    dataSet.Close();
  }
  dataSet.Open();
}

void TDataModuleData::OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force) {
  dezivadb::TDEZIVAParam* first = query.Params().Count() > 0 ? query.Params().Items(0) : nullptr;
  if (!first) throw std::invalid_argument("Query " + query.Name() + " has no parameter");
  if (force || first->IsNull() || !(first->Value() == value)) {
    query.Close();
    first->SetValue(value);
  }
  query.Open();
}

void TDataModuleData::CheckBrowseModeIfActive(tvds::TDataSet& dataSet) {
  if (dataSet.Active()) dataSet.CheckBrowseMode();
}

// A buffered row's calculated fields are computed when the row is read; reading the rows again
// recomputes them.
void TDataModuleData::RecalcAllRecords(tvds::TDataSet& dataSet) {
  if (dataSet.State() != tvds::TDataSetState::dsBrowse) return;
  dataSet.DisableControls();
  try {
    dataSet.Refresh();
  } catch (...) {
    dataSet.EnableControls();
    throw;
  }
  dataSet.EnableControls();
}

void TDataModuleData::RecalcCurrentRecord(tvds::TDataSet& dataSet) {
  if (dataSet.State() != tvds::TDataSetState::dsBrowse) return;
  try {
    dataSet.Resync(0);
  } catch (...) {
    // A row that cannot be read again keeps the values it shows.
  }
}

void TDataModuleData::OpenIncomePayments() {
  QueryByName("sqlIncomePayments_").Open();
}

void TDataModuleData::CloseIncomePayments() {
  QueryByName("sqlIncomePayments_").Close();
}

void TDataModuleData::CopyConnection(dezivadb::TDEZIVADatabase& other) {
  other.SetDirectory(FDbPrimary->Directory());
  other.SetRemoteDatabase(FDbPrimary->RemoteDatabase());
  dezivadb::TDEZIVASession& primary = FServices.Session;
  dezivadb::TDEZIVASession* session = Engine().FindSession(other.SessionName());
  if (!session || session == &primary) return;
  session->SetActive(false);
  session->SetPrivateDir(TempFolder());
  session->CopyConnection(primary);
}

void TDataModuleData::SetCurrentRecord(tvds::TDataSet& dataSet) {
  if (!dataSet.Active()) return;
  CurrentPropertyId = FieldAsInteger(dataSet, "PropertyId");
  CurrentTenantId = FieldAsInteger(dataSet, "TenantId");
  CurrentParentId = FieldAsInteger(dataSet, "ParentId");
  dezivadb::TDEZIVAQuery& contacts = QueryByName("sqlChildContact_");
  if (!contacts.Active()) return;
  bool changed = false;
  if (ParamIsOn(contacts, "UseProperty")) changed |= UpdateParam(contacts, "PropertyId", CurrentPropertyId);
  if (ParamIsOn(contacts, "UseTenant")) changed |= UpdateParam(contacts, "TenantId", CurrentTenantId);
  if (!changed) return;
  contacts.Close();
  contacts.Open();
}

// ---- texts

std::string TDataModuleData::SqlDateText(bool quoted, TDateTime date) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(date, year, month, day);
  std::string text = std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
  return quoted ? "'" + text + "'" : text;
}

std::string TDataModuleData::DateRangeFilter(const std::string& field, TDateTime start, TDateTime end) {
  const char* upper = start == end ? "<=" : "<";
  return "(([" + field + "] >= " + SqlDateText(true, start) + ") and ([" + field + "] " + upper + " " +
         SqlDateText(true, end) + "))";
}

std::string TDataModuleData::YearFilter(const std::string& field, TDateTime start) {
  return "((" + field + " >= " + SqlDateText(true, start) + ") and (" + field + " < " +
         SqlDateText(true, IncYear(start, 1)) + "))";
}

std::string TDataModuleData::RecordTypeName(int recordType) {
  switch (recordType) {
    case 0: return "Property";
    case 1: return "Tenant";
    case 2: return "Income";
    case 3: return "Expense";
    case 4: return "Contact";
    case 5: return "Inspection";
    case 8: return "Note";
    case 9: return "Account";
    default: return "?";
  }
}

std::string TDataModuleData::ReportCategory(int recordType) {
  switch (recordType) {
    case 0: return "FilterProperty";
    case 1: return "FilterTenant";
    case 2: return "FilterIncome";
    case 3: return "FilterExpense";
    case 10: return "FilterOwner";
    default: return "";
  }
}

TDateTime TDataModuleData::PreviousMonthStart() const {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(FServices.Clock.Today(), year, month, day);
  return IncMonth(tvds::EncodeDate(year, month, 1), -1);
}

// ---- filter lists

void TDataModuleData::RefreshFilterLists() {
  for (const char* name : {"sqlFilterProperty_", "sqlFilterTenant_", "sqlFilter_ForIncome_"})
    RefreshIfActive(QueryByName(name));
}

void TDataModuleData::RefreshFilterListsLater() {
  FServices.Timer.DelayedNotifyEx(100, this, doReplaceQueued, "RefreshFilterLists",
                                  [this](void*) { RefreshFilterLists(); });
}

void TDataModuleData::RefreshBankAccountLists() {
  RefreshDataSet(QueryByName("sqlFilterBankAccounts"), false);
  RefreshDataSet(QueryByName("sqlAccounts_"), false);
}

// Each row is updated, or when none was, deleted and inserted again.
void TDataModuleData::sqlFilter_ForIncome_BeforeOpen(tvds::TDataSet&) {
  const std::pair<int, TDateTime> rows[] = {{0, FServices.Settings.CurrentFinancialYearStart()},
                                            {1, PreviousMonthStart()}};
  for (const auto& [code, date] : rows) {
    const std::string text = SqlQuoted(SqlDateText(true, date));
    const std::string where = " where Type = 'UDATA' and Code = " + std::to_string(code);
    if (ExecSql("update TypeCodeDescription set Description = " + text + where)) continue;
    ExecSql("delete from TypeCodeDescription" + where);
    ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('UDATA', " + std::to_string(code) +
            ", " + text + ")");
  }
}

}  // namespace tvdata
