// The grammars of SELECT (with its IN sub-select and INSERT source forms), INSERT, UPDATE and
// DELETE.

#include "engine/expr/expression_parser.h"
#include "engine/sql/current_query_switch.h"
#include "engine/sql/data_query.h"

namespace deziva {

// Reads the data statements from the parser's tokens into the query's own lists and flags, clause
// by clause in the order the grammar fixes; a token that does not fit raises an error. One SELECT
// routine serves a statement of its own, an INSERT's source and a set partner, so SetOperation,
// SubQueryKind and Parenthesized decide which of them reads ORDER BY, a set operation, the closing
// bracket and the end of the statement. An INSERT's source becomes a sub-query that is the
// parser's current query while it is parsed.
void TDataQuery::ParseSelect() {
  TExpressionParser& p = Parser();
  const bool partner = SetOperation != 0;
  if (p.IsTokenType('@')) {
    p.NextToken();
    if (!p.IsTokenType('@')) p.RaiseExpectedChar('@');
    p.NextToken();
    p.ExpectKeyword("IDENTITY");
    p.NextToken();
    SelectIdentity = true;
    if (!partner && SubQueryKind == sqOwn) ParseEndOfStatement();
    return;
  }
  if (p.IsKeyword("ALL")) p.NextToken();
  if (p.IsKeyword("DISTINCT")) {
    Distinct = true;
    p.NextToken();
  }
  do {
    ParseSelectColumn();
  } while (p.SkipOptional(','));
  // With two result fields the flag stays false, even if one of them is a star.
  SelectStar = ResultFields.size() == 1 && ResultFields.front()->ColumnName == "*";
  ParseInto();
  p.ExpectKeyword("FROM");
  p.NextToken();
  // The partners of an INSERT's source SELECT end their tables at COMMIT too, so that the INSERT's
  // COMMIT clause is not read as a correlation name.
  const bool insertSource = SubQueryKind == sqInsertSource ||
                            (partner && ParentQuery && ParentQuery->SubQueryKind == sqInsertSource);
  ParseFromList(insertSource ? ETableListPlace::InsertSourceFrom : ETableListPlace::SelectFrom);
  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  if (!partner) ParseOrderBy();
  ParseSelectOptions();
  // The bracket is closed before a set operation is looked for, so an operator that follows a
  // bracketed SELECT is still found.
  if (Parenthesized) p.Skip(')');
  // A partner reads neither a further set operation nor the end of the statement; both stay with
  // the query that is parsing it.
  if (partner) return;
  if (!HasOrderBy || ImplicitOrderBy) ParseSetOperation();
  if (SubQueryKind == sqOwn) ParseEndOfStatement();
}

void TDataQuery::ParseInsert() {
  TExpressionParser& p = Parser();
  RequestLive = true;
  p.ExpectKeyword("INTO");
  p.NextToken();
  ReadSourceTable(ETableListPlace::InsertTarget, false);
  auto allColumns = [&] {
    auto field = std::make_unique<TUpdateField>(*this);
    field->ColumnName = "*";
    field->SourceText = "*";
    field->Expression = std::make_unique<TExpToken>();
    field->Expression->Kind = nkColumn;
    field->Expression->ColumnName = "*";
    field->Expression->Text = "*";
    field->Expression->Line = p.GetLine();
    field->Expression->Column = p.GetColumn();
    field->Expression->Query = this;
    UpdateFields.push_back(std::move(field));
  };
  auto sourceSelect = [&] {
    auto source = std::make_unique<TDataQuery>(Statement);
    source->RequestLive = true;
    source->SubQueryKind = sqInsertSource;
    TDataQuery& added = AddSubQuery(std::move(source));
    TCurrentQuerySwitch current(p, &added);
    added.ParseStatement(this);
  };
  // The bracket after the table name opens either a column list or the whole source SELECT. In the
  // second case the source is complete at its closing bracket, and neither VALUES nor another
  // SELECT may follow.
  bool sourceRead = false;
  if (p.IsTokenType('(')) {
    p.NextToken();
    if (p.IsKeyword("SELECT")) {
      allColumns();
      sourceSelect();
      p.Skip(')');
      sourceRead = true;
    } else {
      do {
        UpdateFields.push_back(ParseUpdateColumn());
      } while (p.SkipOptional(','));
      p.Skip(')');
    }
  } else {
    allColumns();
  }
  if (!sourceRead) {
    if (p.IsKeyword("VALUES")) {
      p.NextToken();
      p.Skip('(');
      do {
        UpdateValues.push_back(ParseValue(efPredicates | efParameters));
      } while (p.SkipOptional(','));
      p.Skip(')');
    } else if (p.IsKeyword("SELECT") || p.IsTokenType('(')) {
      // An opening bracket is only looked at, not consumed, so the source's own parse meets it.
      sourceSelect();
    } else {
      p.RaiseExpected("VALUES or SELECT");
    }
  }
  ParseCommitClause();
  ParseEndOfStatement();
}

void TDataQuery::ParseUpdate() {
  TExpressionParser& p = Parser();
  RequestLive = true;
  if (!p.IsNameToken()) p.RaiseExpected("table name");
  ReadSourceTable(ETableListPlace::UpdateTarget, false);
  p.ExpectKeyword("SET");
  p.NextToken();
  do {
    auto field = ParseUpdateColumn();
    if (!p.IsTokenType('=')) p.RaiseExpectedChar('=');
    p.NextToken();
    auto value = ParseValue(efPredicates | efParameters | efQualified);
    // Column and value are added in pairs: SET A = 1, B = 2 gives fields A, B and values 1, 2.
    // Execution matches the two lists by index.
    UpdateFields.push_back(std::move(field));
    UpdateValues.push_back(std::move(value));
  } while (p.SkipOptional(','));
  if (p.IsKeyword("FROM")) {
    p.NextToken();
    ParseFromList(ETableListPlace::UpdateFrom);
  }
  ParseWhere();
  ParseCommitClause();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
  ParseEndOfStatement();
}

void TDataQuery::ParseDelete() {
  TExpressionParser& p = Parser();
  RequestLive = true;
  p.ExpectKeyword("FROM");
  p.NextToken();
  // The target has no place of its own in the grammar: the first table read is the one whose rows
  // are deleted, and the others only join to it.
  ParseFromList(ETableListPlace::DeleteFrom);
  ParseWhere();
  ParseCommitClause();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
  ParseEndOfStatement();
}

}  // namespace deziva
