#pragma once
// TSqlRunner: the data layer's scratch statements on the primary database.
//
// OpenTempQuery and OpenTempQueryFmt hand out the one shared scratch query (a later call closes
// the earlier result). The value helpers (ExecSql ... QueryDateTimeFmt) each run on a query of
// their own, so that calling one while a caller still reads the scratch query leaves that result
// open on its row. Formatted statements take only integers, dates from SqlDateText and texts
// passed through SqlQuoted; money and other values go as parameters.
//
// The database and the scratch query belong to the caller and outlive the runner. Errors of the
// engine and of the framework pass to the caller (a failed open of the scratch query is logged
// first). GUI thread only; not copyable.

#include <cstdint>
#include <memory>
#include <string>

#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/variant.h"

namespace tvdata {

using tvds::TDateTime;

class TSqlRunner {
 public:
  TSqlRunner(dezivadb::TDEZIVADatabase& database, dezivadb::TDEZIVAQuery& scratch)
      : FDatabase(database), FScratch(scratch) {}
  TSqlRunner(const TSqlRunner&) = delete;
  TSqlRunner& operator=(const TSqlRunner&) = delete;

  dezivadb::TDEZIVADatabase& Database() const { return FDatabase; }

  // REQUIRES: the database can be connected. The returned query stays valid until the next call.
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
  // The first column of the first row; empty for no row or a null value.
  tvds::TVariant FirstValue(const std::string& sql);
  // A query of its own on the database, not yet open.
  std::unique_ptr<dezivadb::TDEZIVAQuery> ValueQuery(const std::string& sql);

 private:
  dezivadb::TDEZIVADatabase& FDatabase;
  dezivadb::TDEZIVAQuery& FScratch;
};

// The text between single quotes with each single quote doubled: an SQL string literal.
std::string SqlQuoted(const std::string& text);

}  // namespace tvdata
