#pragma once
// Template SQL runs read-only: a template file is outside input and must not change data. A text
// is accepted only when it holds one statement and that statement is a SELECT that writes no table
// (no INTO). Raises EReportSQLRefused with the reason before anything runs.
//
// The answer is the query component's, so the text is read as the engine reads it: a SELECT ...
// INTO is found by parsing alone (preparing it would create its table), then the text is prepared
// and its statement count and kind are asked. A refused query is left unprepared.

#include <stdexcept>
#include <string>

namespace dezivadb {
class TDEZIVAQuery;
}

namespace tvreport {

class EReportSQLRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void CheckReadOnlySQL(dezivadb::TDEZIVAQuery& query, const std::string& queryName);

}  // namespace tvreport
