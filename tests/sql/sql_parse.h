#pragma once
// Parsing helpers of the SQL tests: a statement parsed from text, and the parse error of a text as
// "message at line L, column C" (the engine's prefix removed).

#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/parsed_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace tvtest {

inline std::unique_ptr<deziva::TParsedStatement> ParseSql(std::string_view text) {
  auto statement = std::make_unique<deziva::TParsedStatement>("TestDb");
  statement->Parse(text);
  return statement;
}

// "" when the text parses; "code N: <what>" for an error other than the parse error.
inline std::string ParseErrorOf(std::string_view text) {
  try {
    ParseSql(text);
  } catch (const deziva::EDEZIVAEngineError& e) {
    const std::string what = e.what();
    const std::string prefix = "DEZIVA Engine Error # 11949 SQL parsing error - ";
    if (e.ErrorCode() != deziva::DEZIVA_SQLPARSE || what.rfind(prefix, 0) != 0)
      return "code " + std::to_string(e.ErrorCode()) + ": " + what;
    return what.substr(prefix.size());
  }
  return "";
}

}  // namespace tvtest
