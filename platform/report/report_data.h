#pragma once
// The data objects of report templates over the access components of the open database.
//
// TReportDEZIVAComponents holds the defaults the data objects use: DefaultDatabase and
// DefaultSession. Instances form a chain; the newest is the current one. An instance leaves the
// chain when it is destroyed, wherever it stands in it, so the chain never holds a freed one.
//
// TReportDEZIVADatabase, TReportDEZIVATable and TReportDEZIVAQuery own their component (created
// with no owner). A table or query takes its session and database names from its database object,
// else from the current adapter's default database, else session "Default" and no database name;
// ApplyDatabase sets them again (after a template is loaded).
//
// The first-query slot: the first query object created while a template loads. It is emptied by
// ClearFirstQuery (before each load) and whenever any query object is destroyed. The query in the
// slot is named "_Internal_" + the object's name; its Filter and Filtered are what the reports
// module sets.
//
// Before a query opens, its report parameters are copied into the component's parameters (by
// name): cleared, bound only while loading, given the report parameter's type; an expression is
// evaluated by the host when not loading; a non-empty value binds the parameter, dates and times
// as such, other types from the value's text. The SQL must pass CheckReadOnlySQL (read_only_sql.h)
// before anything runs: EReportSQLRefused, and nothing runs.
//
// Not thread-safe: report objects live on the thread that prepares reports. The components'
// EDatabaseError and EDEZIVAEngineError pass through.

#include <memory>
#include <string>
#include <vector>

#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/string_list.h"
#include "platform/report/expression.h"
#include "platform/report/report_template.h"

namespace tvreport {

class TReportDEZIVAComponents {
 public:
  TReportDEZIVAComponents();
  ~TReportDEZIVAComponents();
  TReportDEZIVAComponents(const TReportDEZIVAComponents&) = delete;
  TReportDEZIVAComponents& operator=(const TReportDEZIVAComponents&) = delete;

  // The newest live instance, or nullptr.
  static TReportDEZIVAComponents* Current();

  dezivadb::TDEZIVADatabase* DefaultDatabase() const { return FDefaultDatabase; }
  // Also sets DefaultSession to the database's session (when a database is given).
  void SetDefaultDatabase(dezivadb::TDEZIVADatabase* database);
  dezivadb::TDEZIVASession* DefaultSession() const { return FDefaultSession; }
  // Clears DefaultDatabase when it belongs to a session of another name.
  void SetDefaultSession(dezivadb::TDEZIVASession* session);

 private:
  dezivadb::TDEZIVADatabase* FDefaultDatabase = nullptr;
  dezivadb::TDEZIVASession* FDefaultSession = nullptr;
};

class TReportDEZIVADatabase {
 public:
  TReportDEZIVADatabase();
  dezivadb::TDEZIVADatabase& Database() { return *FDatabase; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }

  // Setting a different value disconnects a connected database first.
  bool Connected() { return FDatabase->Connected(); }
  void SetConnected(bool value);
  void SetDatabaseName(const std::string& value);
  void SetDirectory(const std::string& value);
  void SetKeepConnection(bool value);
  void SetKeepTablesOpen(bool value);
  void SetRemoteDatabase(const std::string& value) { FDatabase->SetRemoteDatabase(value); }
  // Of the database's session, deactivated first when the value changes.
  dezivadb::TSessionType SessionType() const;
  void SetSessionType(dezivadb::TSessionType value);

 private:
  std::string FName;
  std::unique_ptr<dezivadb::TDEZIVADatabase> FDatabase;
};

// The session and database names a table or query on `database` (or none) takes.
void ApplyDatabaseNames(dezivadb::TDEZIVADBDataSet& dataSet, TReportDEZIVADatabase* database);

class TReportDEZIVATable {
 public:
  TReportDEZIVATable();
  dezivadb::TDEZIVATable& Table() { return *FTable; }
  tvds::TDataSource& Source() { return FSource; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TReportDEZIVADatabase* Database() const { return FDatabase; }
  void SetDatabase(TReportDEZIVADatabase* database);
  void ApplyDatabase() { ApplyDatabaseNames(*FTable, FDatabase); }

 private:
  std::string FName;
  TReportDEZIVADatabase* FDatabase = nullptr;
  std::unique_ptr<dezivadb::TDEZIVATable> FTable;
  tvds::TDataSource FSource;
};

// What a query asks of the report that owns it while its parameters are copied.
class TReportQueryHost {
 public:
  virtual ~TReportQueryHost() = default;
  // True while the template is being loaded or designed.
  virtual bool Loading() const = 0;
  // The value of a parameter expression with `query` as the report's current object.
  virtual TReportValue EvaluateForQuery(class TReportDEZIVAQuery& query, const TExpression& expression) = 0;
};

class TReportDEZIVAQuery {
 public:
  // The first query created after ClearFirstQuery takes the slot.
  TReportDEZIVAQuery();
  ~TReportDEZIVAQuery();
  TReportDEZIVAQuery(const TReportDEZIVAQuery&) = delete;
  TReportDEZIVAQuery& operator=(const TReportDEZIVAQuery&) = delete;

  dezivadb::TDEZIVAQuery& Query() { return *FQuery; }
  tvds::TDataSource& Source() { return FSource; }
  const std::string& Name() const { return FName; }
  // In the slot, the engine query is renamed "_Internal_" + name.
  void SetName(const std::string& name);
  TReportDEZIVADatabase* Database() const { return FDatabase; }
  void SetDatabase(TReportDEZIVADatabase* database);
  void ApplyDatabase() { ApplyDatabaseNames(*FQuery, FDatabase); }
  const std::string& SQL() const { return FQuery->SQL(); }
  void SetSQL(const std::string& text) { FQuery->SetSQL(text); }
  std::vector<TReportParamDef>& ReportParams() { return FReportParams; }
  void SetHost(TReportQueryHost* host) { FHost = host; }

  // REQUIRES: the SQL passes CheckReadOnlySQL (else EReportSQLRefused, nothing runs).
  void Open();
  void Close() { FQuery->Close(); }
  void CopyParams();

 private:
  std::string FName;
  TReportDEZIVADatabase* FDatabase = nullptr;
  std::unique_ptr<dezivadb::TDEZIVAQuery> FQuery;
  tvds::TDataSource FSource;
  std::vector<TReportParamDef> FReportParams;
  std::vector<TExpression> FParsed;
  TReportQueryHost* FHost = nullptr;
};

// The engine query in the first-query slot, or nullptr.
dezivadb::TDEZIVAQuery* FirstQuery();
void ClearFirstQuery();

// The lists of the query builder, over the database and session of a report query.
class TReportDEZIVAQueryBuilder {
 public:
  explicit TReportDEZIVAQueryBuilder(TReportDEZIVAQuery& query);
  // "*" first, then "name: type" per field of the table; an error leaves the list as far as filled.
  void FieldList(const std::string& tableName, tvds::TStringList& list);
  // The session's table names of the database.
  void TableList(tvds::TStringList& list);
  dezivadb::TDEZIVAQuery& ResultQuery() { return *FQuery; }
  void SetSQL(const std::string& text) { FQuery->SetSQL(text); }

 private:
  std::unique_ptr<dezivadb::TDEZIVAQuery> FQuery;
};

}  // namespace tvreport
