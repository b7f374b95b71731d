/*
 * Turns one SQL text into a TDataQuery tree, using a parser and a verifier that are set up afresh
 * for each Parse. The query reads its tokens from that shared parser, so nested selects continue
 * in the same text: CreateSubQuery makes the child query and ParseSubSelect then runs the
 * statement grammar on it.
 */
#include "engine/sql/parsed_statement.h"

#include "engine/storage/engine.h"
#include "engine/storage/session.h"

namespace deziva {

TParsedStatement::TParsedStatement(std::string databaseName, TDataDirectory* directory, TDataSession* session)
    : FDatabaseName(std::move(databaseName)), FDirectory(directory), FSession(session) {}

TParsedStatement::~TParsedStatement() {
  // The placeholders point into the query's trees.
  FParams.clear();
  FQuery.reset();
}

void TParsedStatement::Parse(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  // Parameters go before the old query is replaced, as in the destructor, because they point into
  // its trees.
  FParams.clear();
  FQuery = std::make_unique<TDataQuery>(*this);
  FParser.ErrorCode = DEZIVA_SQLPARSE;
  FParser.DatabaseName = FDatabaseName;
  FParser.TableName.clear();
  FParser.ContextName = "SQL statement";
  FParser.CurrentQuery = FQuery.get();
  // The session's hooks win over the engine's; with neither, hooks stays null and the lookup below
  // finds no function.
  const TEngineHooks* hooks = FSession ? &FSession->Hooks() : nullptr;
  if (!hooks)
    if (TDataEngine* engine = EngineInstance()) hooks = &engine->Hooks();
  FParser.CustomFunctions = hooks;
  FVerifier.ErrorCode = DEZIVA_SQLPARSE;
  FVerifier.DatabaseName = FDatabaseName;
  FVerifier.TableName.clear();
  FVerifier.ContextText = "SQL statement";
  // The verifier checks a custom function's arguments against the same table the parser read it from.
  FVerifier.FindCustomFunction = [hooks](std::string_view name) -> const TCustomFunction* {
    return hooks ? hooks->FindCustomFunction(name) : nullptr;
  };
  FParser.SetExpression(text, firstLine, firstColumn);
  // The grammar methods test the current token, so the first one must be loaded before
  // ParseStatement.
  FParser.NextToken();
  FQuery->ParseStatement(nullptr);
}

void* TParsedStatement::CreateSubQuery(void* parentQuery) {
  if (!parentQuery) return nullptr;
  return &static_cast<TDataQuery*>(parentQuery)->CreateInSubQuery();
}

std::string TParsedStatement::ParseSubSelect(TExpressionParser&, void* subQuery) {
  auto* query = static_cast<TDataQuery*>(subQuery);
  // The child gets its own parent here, where the outermost statement gets null.
  query->ParseStatement(query->ParentQuery);
  return query->StatementText;
}

}  // namespace deziva
