#pragma once
// TParsedStatement: the parse side of a local statement. It owns the parser and the verifier that
// serve every query of the statement, the statement's TDataQuery, and the list of "?" placeholder
// nodes (in text order, sub-selects included; the nodes belong to the query's trees). It answers
// the parser's requests for parameters and IN sub-selects. The statement object holds one and
// prepares and executes the query it leaves.
//
// The directory and session, when given, must outlive it. Used by one thread at a time.
//
// Errors: Parse raises DEZIVA_SQLPARSE (11949) with the message, line and column; the query then
// holds what was read so far and is freed with the statement or the next Parse.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"

namespace deziva {

class TParsedStatement : public IQueryStatement, public IExpressionParserOwner {
 public:
  explicit TParsedStatement(std::string databaseName = {}, TDataDirectory* directory = nullptr,
                            TDataSession* session = nullptr);
  ~TParsedStatement() override;
  TParsedStatement(const TParsedStatement&) = delete;
  TParsedStatement& operator=(const TParsedStatement&) = delete;

  // Parses one statement of `text` (up to its first ";") into a new query; the old query goes.
  void Parse(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
  // REQUIRES: Parse was called. Valid until the next Parse or the statement's end.
  TDataQuery& Query() { return *FQuery; }
  bool HasQuery() const { return FQuery != nullptr; }
  const std::vector<TExpToken*>& Params() const { return FParams; }

  // IQueryStatement
  TExpressionParser& Parser() override { return FParser; }
  TExpressionVerifier& Verifier() override { return FVerifier; }
  TDataSession* Session() override { return FSession; }
  TDataDirectory* Directory() override { return FDirectory; }
  std::string DatabaseName() const override { return FDatabaseName; }

  // IExpressionParserOwner
  void AddParameter(TExpToken& placeholder) override { FParams.push_back(&placeholder); }
  void* CreateSubQuery(void* parentQuery) override;
  std::string ParseSubSelect(TExpressionParser& parser, void* subQuery) override;

 private:
  std::string FDatabaseName;
  TDataDirectory* FDirectory;
  TDataSession* FSession;
  TExpressionParser FParser{this};
  TExpressionVerifier FVerifier{DEZIVA_SQLPARSE, "SQL statement"};
  std::vector<TExpToken*> FParams;
  std::unique_ptr<TDataQuery> FQuery;
};

}  // namespace deziva
