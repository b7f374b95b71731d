#pragma once
// Template SQL runs read-only: a template file is outside input and must not change data. A text
// is accepted only when it holds one statement and that statement is a SELECT that writes no table
// (no INTO). Raises EReportSQLRefused with the reason before anything is prepared or run.
//
// Today the check reads the text itself: the statements are split at ";" and the keywords read
// outside quotes ('', "" and []) and comments (-- and /* */), as the engine's tokenizer reads
// them. Once the query component reports the count and kinds of the statements it prepared, this
// function asks it instead; its callers stay as they are.

#include <stdexcept>
#include <string>

namespace tvreport {

class EReportSQLRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void CheckReadOnlySQL(const std::string& sql, const std::string& queryName);

}  // namespace tvreport
