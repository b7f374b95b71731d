/*
 * Refuses a report query unless its text is one SELECT without INTO, checking the raw text first
 * and the statements after it.
 */
#include "platform/report/read_only_sql.h"

#include <algorithm>

#include "dbaccess/query.h"

namespace tvreport {

void CheckReadOnlySQL(dezivadb::TDEZIVAQuery& query, const std::string& queryName) {
  const std::string prefix = "The report query \"" + queryName + "\" ";
  // Unprepares before throwing, so no refusal leaves a prepared statement behind.
  auto refuse = [&](const std::string& reason) {
    query.UnPrepare();
    throw EReportSQLRefused(prefix + reason);
  };
  const std::string& sql = query.SQL();
  if (std::all_of(sql.begin(), sql.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
    refuse("has no SQL statement");
  const std::string into = "writes a table (SELECT ... INTO); a report only reads data";
  if (query.TextSelectsInto()) refuse(into);
  const int count = query.StatementCount();
  if (count > 1) refuse("holds " + std::to_string(count) + " statements; a report runs one SELECT");
  // More than one statement is already refused, so index 0 is the one left to judge.
  if (query.StatementKind(0) != deziva::TStatementKind::Select)
    refuse("is not a SELECT; a report only reads data");
  if (query.StatementSelectsInto(0)) refuse(into);
}

}  // namespace tvreport
