/*
 * Wraps the dezivadb components as report data objects and decides which session and database each
 * one works on. Adapters register themselves in a process-wide chain, and the youngest one alive
 * supplies the defaults for objects without a database of their own. A query opens in a fixed
 * order: its SQL is checked as read-only, the report's parameter expressions are evaluated into
 * the inner query, then that query is opened. A second piece of shared state, the first-query
 * slot, remembers one query for callers of FirstQuery. The chain and the slot are plain statics
 * with no locking.
 */
#include "platform/report/report_data.h"

#include <algorithm>

#include "dbaccess/engine_component.h"
#include "platform/dataset/text.h"
#include "platform/report/read_only_sql.h"

namespace tvreport {

namespace {

// Oldest first; the back is the current adapter.
std::vector<TReportDEZIVAComponents*>& Chain() {
  // A function-local static exists from its first use, so an adapter that is itself a global
  // object can register whatever the initialisation order.
  static std::vector<TReportDEZIVAComponents*> chain;
  return chain;
}

TReportDEZIVAQuery*& FirstQuerySlot() {
  static TReportDEZIVAQuery* slot = nullptr;
  return slot;
}

// The slot is filled by the first query created after it was cleared.
bool& SlotOpen() {
  static bool open = true;
  return open;
}

// With "  ab " the first kept index is 2 and the last 3, so the length is 3 - 2 + 1 = 2; blank
// text returns before that arithmetic.
std::string Trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  return start == std::string::npos ? "" : text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

TReportDEZIVAComponents::TReportDEZIVAComponents() { Chain().push_back(this); }

TReportDEZIVAComponents::~TReportDEZIVAComponents() {
  auto& chain = Chain();
  // Removal is by value because adapters may be destroyed in any order; if the back one goes, the
  // next older becomes current again.
  chain.erase(std::remove(chain.begin(), chain.end(), this), chain.end());
}

TReportDEZIVAComponents* TReportDEZIVAComponents::Current() { return Chain().empty() ? nullptr : Chain().back(); }

void TReportDEZIVAComponents::SetDefaultDatabase(dezivadb::TDEZIVADatabase* database) {
  FDefaultDatabase = database;
  // A null database clears only the default database; the default session stays as it was.
  if (database) FDefaultSession = database->Session();
}

void TReportDEZIVAComponents::SetDefaultSession(dezivadb::TDEZIVASession* session) {
  FDefaultSession = session;
  // A default database survives only if its session name matches the new session's, so the two
  // defaults do not disagree. A null session leaves the database in place.
  if (session && FDefaultDatabase && !tvds::SameText(FDefaultDatabase->SessionName(), session->SessionName()))
    FDefaultDatabase = nullptr;
}

TReportDEZIVADatabase::TReportDEZIVADatabase() : FDatabase(std::make_unique<dezivadb::TDEZIVADatabase>()) {
  TReportDEZIVAComponents* current = TReportDEZIVAComponents::Current();
  // Only the session name is inherited here, not the default database's name.
  if (current && current->DefaultDatabase()) FDatabase->SetSessionName(current->DefaultDatabase()->SessionName());
}

void TReportDEZIVADatabase::SetConnected(bool value) {
  if (FDatabase->Connected() != value) FDatabase->SetConnected(value);
}

// A different value disconnects the database first, as its settings change only while closed.
template <typename T, typename Getter, typename Setter>
void SetWhileClosed(dezivadb::TDEZIVADatabase& database, const T& value, Getter get, Setter set) {
  // An equal value returns before the disconnect, so repeating a setting leaves an open connection
  // alone. After a real change nothing here reconnects.
  if ((database.*get)() == value) return;
  database.SetConnected(false);
  (database.*set)(value);
}

void TReportDEZIVADatabase::SetDatabaseName(const std::string& value) {
  SetWhileClosed(*FDatabase, value, &dezivadb::TDEZIVADatabase::DatabaseName, &dezivadb::TDEZIVADatabase::SetDatabaseName);
}

void TReportDEZIVADatabase::SetDirectory(const std::string& value) {
  SetWhileClosed(*FDatabase, value, &dezivadb::TDEZIVADatabase::Directory, &dezivadb::TDEZIVADatabase::SetDirectory);
}

void TReportDEZIVADatabase::SetKeepConnection(bool value) {
  SetWhileClosed(*FDatabase, value, &dezivadb::TDEZIVADatabase::KeepConnection,
                 &dezivadb::TDEZIVADatabase::SetKeepConnection);
}

void TReportDEZIVADatabase::SetKeepTablesOpen(bool value) {
  SetWhileClosed(*FDatabase, value, &dezivadb::TDEZIVADatabase::KeepTablesOpen,
                 &dezivadb::TDEZIVADatabase::SetKeepTablesOpen);
}

dezivadb::TSessionType TReportDEZIVADatabase::SessionType() const {
  // Binding must come first, as the session pointer is dereferenced without a check.
  FDatabase->BindSession(true);
  return FDatabase->Session()->SessionType();
}

void TReportDEZIVADatabase::SetSessionType(dezivadb::TSessionType value) {
  FDatabase->BindSession(true);
  dezivadb::TDEZIVASession& session = *FDatabase->Session();
  if (session.SessionType() == value) return;
  // This deactivates the whole session, not just this database, and nothing here activates it
  // again.
  session.SetActive(false);
  session.SetSessionType(value);
}

// The names come from the given database, else from the current adapter's default database, else
// from session "Default" with an empty database name. They are copied, so a later rename needs
// another call.
void ApplyDatabaseNames(dezivadb::TDEZIVADBDataSet& dataSet, TReportDEZIVADatabase* database) {
  if (database) {
    dataSet.SetSessionName(database->Database().SessionName());
    dataSet.SetDatabaseName(database->Database().DatabaseName());
    return;
  }
  TReportDEZIVAComponents* current = TReportDEZIVAComponents::Current();
  if (current && current->DefaultDatabase()) {
    dataSet.SetSessionName(current->DefaultDatabase()->SessionName());
    dataSet.SetDatabaseName(current->DefaultDatabase()->DatabaseName());
    return;
  }
  dataSet.SetSessionName("Default");
  dataSet.SetDatabaseName("");
}

TReportDEZIVATable::TReportDEZIVATable() : FTable(std::make_unique<dezivadb::TDEZIVATable>()) {
  FSource.SetDataSet(FTable.get());
  ApplyDatabase();
}

void TReportDEZIVATable::SetDatabase(TReportDEZIVADatabase* database) {
  FDatabase = database;
  ApplyDatabase();
}

TReportDEZIVAQuery::TReportDEZIVAQuery() : FQuery(std::make_unique<dezivadb::TDEZIVAQuery>()) {
  FSource.SetDataSet(FQuery.get());
  // Creating A and then B leaves A in the slot, because A shuts it behind itself.
  if (SlotOpen()) {
    FirstQuerySlot() = this;
    SlotOpen() = false;
  }
  ApplyDatabase();
}

TReportDEZIVAQuery::~TReportDEZIVAQuery() {
  // Any query going empties the slot, so it never points at a freed query.
  FirstQuerySlot() = nullptr;
}

void TReportDEZIVAQuery::SetName(const std::string& name) {
  FName = name;
  // The slot must already be held when the name is set: the holder "Income" names its inner query
  // "_Internal_Income", while for other queries only FName changes.
  if (FirstQuerySlot() == this) FQuery->SetName("_Internal_" + name);
}

void TReportDEZIVAQuery::SetDatabase(TReportDEZIVADatabase* database) {
  FDatabase = database;
  ApplyDatabase();
}

void TReportDEZIVAQuery::CopyParams() {
  // A query without a host counts as loading, which also keeps FHost from being dereferenced
  // below.
  const bool loading = !FHost || FHost->Loading();
  // FParsed runs parallel to FReportParams by index, and resizing keeps the expressions parsed
  // earlier.
  FParsed.resize(FReportParams.size());
  dezivadb::TDEZIVAParams& params = FQuery->Params();
  for (size_t i = 0; i < FReportParams.size(); ++i) {
    const TReportParamDef& report = FReportParams[i];
    dezivadb::TDEZIVAParam* param = params.FindParam(report.Name);
    // A report parameter that the SQL does not mention is skipped.
    if (!param) continue;
    param->Clear();
    // While loading, parameters end up bound but without a value; otherwise each starts unbound
    // and is bound only once it has a non-empty value.
    param->SetBound(loading);
    param->SetDataType(report.DataType);
    TReportValue value;
    const std::string expression = Trimmed(report.Expression);
    if (!expression.empty() && !loading) {
      // The expression is parsed again only when its trimmed text differs from the cached one.
      if (FParsed[i].Text != expression) FParsed[i] = ParseExpression(expression);
      value = FHost->EvaluateForQuery(*this, FParsed[i]);
    }
    const std::string text = value.AsText();
    if (value.IsNull() || text.empty()) continue;
    param->SetBound(true);
    using F = tvds::TFieldType;
    // A number for a date type goes in as a day count, so 2 as ftDate means 1900-01-01; text
    // values and all other types go through SetText.
    const bool dateType = report.DataType == F::ftDate || report.DataType == F::ftTime || report.DataType == F::ftDateTime;
    if (dateType && value.Kind != TReportValue::TKind::Text) {
      switch (report.DataType) {
        case F::ftDate:
          param->SetAsDate(value.Number);
          break;
        case F::ftTime:
          param->SetAsTime(value.Number);
          break;
        default:
          param->SetAsDateTime(value.Number);
          break;
      }
    } else {
      param->SetText(text);
    }
  }
}

void TReportDEZIVAQuery::Open() {
  // The check precedes everything else, so a refused statement neither evaluates expressions nor
  // reaches the database.
  CheckReadOnlySQL(*FQuery, FName);
  CopyParams();
  FQuery->Open();
}

// The caller does not own the result, which is null while the slot is empty and dies with its
// report query.
dezivadb::TDEZIVAQuery* FirstQuery() { return FirstQuerySlot() ? &FirstQuerySlot()->Query() : nullptr; }

// Call this before creating a new set of queries. Destroying a query empties the slot but leaves
// it shut, and only this call opens it again.
void ClearFirstQuery() {
  FirstQuerySlot() = nullptr;
  SlotOpen() = true;
}

TReportDEZIVAQueryBuilder::TReportDEZIVAQueryBuilder(TReportDEZIVAQuery& query)
    : FQuery(std::make_unique<dezivadb::TDEZIVAQuery>()) {
  // The builder works on its own query, with names copied once, so later changes to the report
  // query's database do not reach it.
  FQuery->SetSessionName(query.Query().SessionName());
  FQuery->SetDatabaseName(query.Query().DatabaseName());
}

void TReportDEZIVAQueryBuilder::FieldList(const std::string& tableName, tvds::TStringList& list) {
  list.Clear();
  dezivadb::TDEZIVATable table;
  table.SetSessionName(FQuery->SessionName());
  table.SetDatabaseName(FQuery->DatabaseName());
  table.SetTableName(tableName);
  try {
    // Added before the table is read, so a table that fails to open still yields "*".
    list.Add("*");
    table.FieldDefs().Update();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const tvds::TFieldDef& def = *table.FieldDefs().Items(i);
      list.Add(def.Name() + ": " + tvds::FieldTypeName(def.DataType()));
    }
  } catch (const std::exception&) {
    // The builder shows what it could read; an unreadable table gives a short list, not an error.
  }
}

void TReportDEZIVAQueryBuilder::TableList(tvds::TStringList& list) {
  list.Clear();
  dezivadb::TDEZIVASession* session = FQuery->GetDBSession();
  // Without a session the list stays empty.
  if (session) session->GetTableNames(FQuery->DatabaseName(), list);
}

}  // namespace tvreport
