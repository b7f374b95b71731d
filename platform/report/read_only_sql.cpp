#include "platform/report/read_only_sql.h"

#include <vector>

#include "platform/dataset/text.h"

namespace tvreport {

namespace {

// The words of each ";"-separated statement, upper-cased; quoted texts and comments are skipped.
std::vector<std::vector<std::string>> StatementWords(const std::string& sql) {
  std::vector<std::vector<std::string>> statements(1);
  size_t i = 0;
  const size_t n = sql.size();
  auto isWordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n' && sql[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // A quoted text counts as a word, so that a statement of only a text is not empty.
      statements.back().push_back(std::string(1, c));
      for (++i; i < n; ++i) {
        if (sql[i] != close) continue;
        if (close != ']' && i + 1 < n && sql[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else if (c == ';') {
      statements.emplace_back();
      ++i;
    } else if (isWordChar(c)) {
      const size_t start = i;
      while (i < n && isWordChar(sql[i])) ++i;
      statements.back().push_back(tvds::UpperCase1252(sql.substr(start, i - start)));
    } else {
      ++i;
    }
  }
  std::vector<std::vector<std::string>> nonEmpty;
  for (auto& words : statements)
    if (!words.empty()) nonEmpty.push_back(std::move(words));
  return nonEmpty;
}

}  // namespace

void CheckReadOnlySQL(const std::string& sql, const std::string& queryName) {
  const std::string prefix = "The report query \"" + queryName + "\" ";
  const std::vector<std::vector<std::string>> statements = StatementWords(sql);
  if (statements.empty()) throw EReportSQLRefused(prefix + "has no SQL statement");
  if (statements.size() > 1)
    throw EReportSQLRefused(prefix + "holds " + std::to_string(statements.size()) +
                            " statements; a report runs one SELECT");
  const std::vector<std::string>& words = statements.front();
  if (words.front() != "SELECT")
    throw EReportSQLRefused(prefix + "is not a SELECT (" + words.front() + "); a report only reads data");
  for (const std::string& word : words)
    if (word == "INTO") throw EReportSQLRefused(prefix + "writes a table (SELECT ... INTO); a report only reads data");
}

}  // namespace tvreport
