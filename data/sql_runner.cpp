// TSqlRunner: the scratch query and the value helpers.

#include "data/sql_runner.h"

#include <cstdarg>

#include "data/trace_log.h"
#include "data/utilities.h"

namespace tvdata {

namespace {

std::string FormatArgs(const char* format, va_list args) {
  return FormatV(format, args);
}

}  // namespace

// O'Brien becomes 'O''Brien', and an empty text becomes ''. Other characters pass through
// unchanged.
std::string SqlQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

dezivadb::TDEZIVAQuery& TSqlRunner::OpenTempQuery(const std::string& sql, bool requestLive) {
  // The earlier result is closed before the statement and the live flag change. Each call returns
  // this same object, so a reference kept from before now sees the new result.
  FScratch.Close();
  FScratch.SetSQL(sql);
  FScratch.SetRequestLive(requestLive);
  try {
    FScratch.Open();
  } catch (const std::exception& error) {
    LogFmt("Error \"%s\" opening query \"%s\".", error.what(), sql.c_str());
    // Rethrows the original exception with its type intact; the log line only adds the statement
    // text.
    throw;
  }
  return FScratch;
}

dezivadb::TDEZIVAQuery& TSqlRunner::OpenTempQueryFmt(bool requestLive, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return OpenTempQuery(sql, requestLive);
}

// Takes session and database names from FDatabase, so the statement runs where the scratch query's
// owner works without touching FScratch. The caller owns the query and must open or execute it.
std::unique_ptr<dezivadb::TDEZIVAQuery> TSqlRunner::ValueQuery(const std::string& sql) {
  auto query = std::make_unique<dezivadb::TDEZIVAQuery>();
  query->SetSessionName(FDatabase.SessionName());
  query->SetDatabaseName(FDatabase.DatabaseName());
  query->SetSQL(sql);
  return query;
}

bool TSqlRunner::ExecSql(const std::string& sql) {
  auto query = ValueQuery(sql);
  query->ExecSQL();
  // False means that no row matched, not that the statement failed: failures arrive as exceptions.
  return query->RowsAffected() > 0;
}

bool TSqlRunner::ExecSqlFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return ExecSql(sql);
}

bool TSqlRunner::QueryHasRowsFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  auto query = ValueQuery(sql);
  query->Open();
  // Counts rows, not values: a single row holding null answers true here, while FirstValue would
  // return empty for it.
  return !query->IsEmpty();
}

tvds::TVariant TSqlRunner::FirstValue(const std::string& sql) {
  auto query = ValueQuery(sql);
  query->Open();
  // The order matters: the row and the column must exist before field 0 is asked for null.
  if (query->IsEmpty() || query->Fields().Count() == 0 || query->Fields()[0]->IsNull()) return {};
  return query->Fields()[0]->Value();
}

int32_t TSqlRunner::QueryInteger(const std::string& sql) {
  const tvds::TVariant value = FirstValue(sql);
  // A stored 0 and a missing value look the same to the caller; use FirstValue where the
  // difference matters. QueryFloat and QueryDateTime fold them together likewise.
  return value.IsNullOrEmpty() ? 0 : value.AsInteger();
}

double TSqlRunner::QueryFloat(const std::string& sql) {
  const tvds::TVariant value = FirstValue(sql);
  return value.IsNullOrEmpty() ? 0 : value.AsFloat();
}

double TSqlRunner::QueryFloatFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return QueryFloat(sql);
}

TDateTime TSqlRunner::QueryDateTime(const std::string& sql) {
  const tvds::TVariant value = FirstValue(sql);
  return value.IsNullOrEmpty() ? 0 : value.AsDateTime();
}

TDateTime TSqlRunner::QueryDateTimeFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return QueryDateTime(sql);
}

}  // namespace tvdata
