// The grammars of the statements on one whole table (EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY,
// REPAIR, UPGRADE, DROP and RENAME TABLE, DROP INDEX) with the text options of EXPORT and IMPORT,
// and of the transaction statements.

#include "engine/expr/expression_parser.h"
#include "engine/sql/data_query.h"
#include "engine/sql/short_text.h"

namespace deziva {

std::string TDataQuery::ParseFileName() {
  // A single-quoted string is not a file name: paths with blanks go in brackets or double quotes.
  return ParseNameToken("file name");
}

// Clauses are each optional but tested once, in a fixed order: DELIMITER, WITH HEADERS, COLUMNS,
// DATE, TIME, DECIMAL. With TIME written before DATE, the DATE test fails, TIME is read, and DATE
// is left as the current token for the caller's ParseEndOfStatement.
void TDataQuery::ParseTextOptions() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("DELIMITER")) {
    p.NextToken();
    Delimiter = ParseCharConstant();
  }
  if (p.IsKeyword("WITH")) {
    p.NextToken();
    p.ExpectKeyword("HEADERS");
    p.NextToken();
    WithHeaders = true;
  }
  if (p.IsKeyword("COLUMNS")) {
    p.NextToken();
    p.Skip('(');
    // The list exists only once a COLUMNS clause is read, so a null pointer tells "no clause" from
    // a list of names. The loop reads a name before it looks for a comma, so empty parentheses
    // still ask for one.
    if (!ColumnNames) ColumnNames = std::make_unique<std::vector<std::string>>();
    do {
      ColumnNames->push_back(ParseNameToken("column name"));
    } while (p.SkipOptional(','));
    p.Skip(')');
  }
  auto format = [&](const char* keyword, const char* what, std::string& target) {
    if (!p.IsKeyword(keyword)) return;
    p.NextToken();
    if (!p.IsStringToken()) p.RaiseExpected(what);
    const std::string text = p.GetTokenString();
    // The length is checked while the string is still the current token, and before target is set,
    // so an overlong text never reaches the field. A text of exactly MaxShortTextLength passes.
    if (text.size() > MaxShortTextLength) RaiseTooLong(what, text.size(), p.GetLine(), p.GetColumn());
    target = text;
    p.NextToken();
  };
  format("DATE", "date format string", DateFormat);
  format("TIME", "time format string", TimeFormat);
  if (p.IsKeyword("DECIMAL")) {
    p.NextToken();
    DecimalSeparator = ParseCharConstant();
  }
}

// Kind must be set before the call, since it alone picks the clauses that may follow the table
// name. Kinds without a case take the name and nothing more.
void TDataQuery::ParseTableStatement() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  TargetTable = ParseTableName();
  switch (Kind) {
    case TStatementKind::OptimizeTable:
      // ON comes before NOBACKUP; in the other order, ON stays unread when the switch ends.
      if (p.IsKeyword("ON")) {
        p.NextToken();
        IndexName = ParseNameToken("index name");
      }
      if (p.IsKeyword("NOBACKUP")) {
        NoBackup = true;
        p.NextToken();
      }
      break;
    case TStatementKind::ExportTable:
    case TStatementKind::ImportTable:
      if (p.IsKeyword("EXCLUSIVE")) {
        Exclusive = true;
        p.NextToken();
      }
      p.ExpectKeyword(Kind == TStatementKind::ExportTable ? "TO" : "FROM");
      p.NextToken();
      FileName = ParseFileName();
      ParseTextOptions();
      break;
    case TStatementKind::RepairTable:
      if (p.IsKeyword("FORCEINDEXREBUILD")) {
        ForceIndexRebuild = true;
        p.NextToken();
      }
      break;
    case TStatementKind::RenameTable:
      p.ExpectKeyword("TO");
      p.NextToken();
      NewTableName = ParseTableName();
      break;
    case TStatementKind::DropIndex:
      // The index is optional: without a dot after the table name, IndexName is left as it was.
      if (p.IsTokenType('.')) {
        p.NextToken();
        IndexName = ParseNameToken("index name");
      }
      break;
    default:
      break;
  }
  ParseEndOfStatement();
}

void TDataQuery::ParseStartTransaction() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("WITH")) {
    p.NextToken();
    // Without WITH the pointer isn't touched, which keeps a plain start apart from one that lists
    // tables. Names are kept in written order, repeats included.
    TransactionTables = std::make_unique<std::vector<std::string>>();
    do {
      TransactionTables->push_back(ParseTableName());
    } while (p.SkipOptional(','));
  }
  ParseEndOfStatement();
}

void TDataQuery::ParseRollback() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("WORK")) p.NextToken();
  ParseEndOfStatement();
}

void TDataQuery::ParseCommit() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("WORK")) p.NextToken();
  // FLUSH is looked for after the optional WORK, so COMMIT WORK FLUSH sets CommitFlush, while
  // COMMIT FLUSH WORK leaves WORK to ParseEndOfStatement.
  if (p.IsKeyword("FLUSH")) {
    CommitFlush = true;
    p.NextToken();
  }
  ParseEndOfStatement();
}

}  // namespace deziva
