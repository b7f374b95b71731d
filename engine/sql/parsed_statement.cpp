#include "engine/sql/parsed_statement.h"

#include "engine/storage/engine.h"

namespace deziva {

TParsedStatement::TParsedStatement(std::string databaseName, TDataDirectory* directory, TDataSession* session)
    : FDatabaseName(std::move(databaseName)), FDirectory(directory), FSession(session) {}

TParsedStatement::~TParsedStatement() {
  // The placeholders point into the query's trees.
  FParams.clear();
  FQuery.reset();
}

void TParsedStatement::Parse(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  FParams.clear();
  FQuery = std::make_unique<TDataQuery>(*this);
  FParser.ErrorCode = DEZIVA_SQLPARSE;
  FParser.DatabaseName = FDatabaseName;
  FParser.TableName.clear();
  FParser.ContextName = "SQL statement";
  FParser.CurrentQuery = FQuery.get();
  if (TDataEngine* engine = EngineInstance()) FParser.CustomFunctions = &engine->Hooks();
  FVerifier.ErrorCode = DEZIVA_SQLPARSE;
  FVerifier.DatabaseName = FDatabaseName;
  FVerifier.TableName.clear();
  FVerifier.ContextText = "SQL statement";
  FParser.SetExpression(text, firstLine, firstColumn);
  FParser.NextToken();
  FQuery->ParseStatement(nullptr);
}

void* TParsedStatement::CreateSubQuery(void* parentQuery) {
  if (!parentQuery) return nullptr;
  return &static_cast<TDataQuery*>(parentQuery)->CreateInSubQuery();
}

std::string TParsedStatement::ParseSubSelect(TExpressionParser&, void* subQuery) {
  auto* query = static_cast<TDataQuery*>(subQuery);
  query->ParseStatement(query->ParentQuery);
  return query->StatementText;
}

}  // namespace deziva
