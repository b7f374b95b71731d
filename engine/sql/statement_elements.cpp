// The element parsers of the statement grammars: select columns with their aliases and
// classification, assigned columns and values, column definitions and options, index fields,
// GROUP BY and ORDER BY items, and the constant texts and characters of options.

#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/short_text.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {

// Relies on the aggregate codes forming one unbroken run from fnSum to fnStdDev; an aggregate
// numbered outside it would be treated as a plain function.
bool IsAggregateCall(const TExpToken& node) {
  return node.Kind == nkFunction && node.Code >= fnSum && node.Code <= fnStdDev;
}

// Visits every node below `root` (not root itself) without recursion, stopping when visit answers true.
template <typename Visit>
bool AnyBelow(const TExpToken& root, Visit visit) {
  // Holds borrowed pointers into the tree, so visit must not change the nodes. The explicit stack
  // keeps a deeply nested expression from using up the call stack.
  std::vector<const TExpToken*> pending;
  auto children = [&](const TExpToken& node) {
    if (node.Left) pending.push_back(node.Left.get());
    if (node.Right) pending.push_back(node.Right.get());
    for (const auto& argument : node.Arguments)
      if (argument) pending.push_back(argument.get());
  };
  // Starting with the children leaves root out, which lets SetAggregateKind look for an aggregate
  // inside a call without finding the call itself.
  children(root);
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (visit(*node)) return true;
    children(*node);
  }
  return false;
}

bool HoldsAggregate(const TExpToken& root) {
  return IsAggregateCall(root) || AnyBelow(root, [](const TExpToken& n) { return IsAggregateCall(n); });
}

// Needs a case for each code that IsAggregateCall accepts: one without a case would become akNone,
// and its column would no longer count as an aggregate.
uint8_t AggregateKindOf(uint8_t code) {
  switch (code) {
    case fnSum:
      return akSum;
    case fnRunSum:
      return akRunSum;
    case fnCount:
      return akCount;
    case fnMin:
      return akMin;
    case fnMax:
      return akMax;
    case fnAvg:
      return akAvg;
    case fnStdDev:
      return akStdDev;
    default:
      return akNone;
  }
}

bool IsAnyKeyword(const TExpressionParser& parser, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (parser.IsKeyword(w)) return true;
  return false;
}

}  // namespace

// The aggregate kind and, for a column argument, its names; nested aggregates are refused.
static void SetAggregateKind(TDataQuery& query, TResultField& field, const TExpToken& call) {
  // SUM(MAX(x)) is refused here, before the field or the query flags are touched; SUM(x) passes
  // because the outer call is not visited.
  if (AnyBelow(call, [](const TExpToken& n) { return IsAggregateCall(n); }))
    query.Statement.Verifier().RaiseError(call.Line, call.Column, "Invalid nesting of aggregate functions");
  field.AggregateKind = AggregateKindOf(call.Code);
  // These query-wide flags are only raised here, so one such column, visible or hidden, is enough
  // to set them.
  if (field.AggregateKind == akRunSum) query.HasRunSum = true;
  if (field.AggregateKind == akAvg) query.HasAvg = true;
  if (field.AggregateKind == akStdDev) query.HasStdDev = true;
  const TExpToken* argument = call.GetArgument(0);
  // SUM(Price) takes the column's names directly, while SUM(Price * 2) has no single column to
  // name and is marked calculated. COUNT(*) arrives as a column named "*" and sets CountStar.
  if (argument && argument->Kind == nkColumn) {
    field.SetColumnName(argument->ColumnName);
    field.TableName = argument->TableName;
    field.CountStar = field.AggregateKind == akCount && argument->ColumnName == "*";
  } else {
    field.Calculated = true;
    query.HasCalculated = true;
  }
}

// Reads one select column with its optional alias, then classifies it as a plain column, a single
// aggregate, an expression over aggregates, or a calculated value. The order of the tests matters:
// HoldsAggregate is also true for a bare aggregate call, so that case must be taken first.
void TDataQuery::ParseSelectColumn() {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto owned = std::make_unique<TResultField>(*this);
  TResultField& field = *owned;
  // The list takes ownership before parsing starts; the reference field stays valid because moving
  // the unique_ptr does not move the object.
  ResultFields.push_back(std::move(owned));
  field.Expression = p.ParseExpression(efAggregates | efStar | efPredicates | efQualified);
  // Taken before the alias is read, so for "Price * 2 AS Total" the text ends before AS.
  field.SourceText = ShortText(p.GetSourceFrom(start));
  const bool aliased = p.IsKeyword("AS");
  if (aliased) p.NextToken();
  // Without AS, a name after the expression is an alias unless it is INTO or FROM, which begin the
  // next clause: in "SELECT a FROM t" FROM must not become the name of a. After AS that exception
  // does not apply.
  if (aliased || (p.IsNameToken() && !p.IsKeyword("INTO") && !p.IsKeyword("FROM"))) {
    field.Alias = p.ParsePrimary(0);
    if (field.Alias->Kind != nkColumn) Statement.Verifier().RaiseExpectedKind(*field.Alias, kfColumn);
    field.ResultName = field.Alias->ColumnName;
    field.DefaultName = false;
  }
  TExpToken& expression = *field.Expression;
  if (expression.Kind == nkColumn) {
    field.SetColumnName(expression.ColumnName);
    field.TableName = expression.TableName;
  } else if (IsAggregateCall(expression)) {
    SetAggregateKind(*this, field, expression);
  } else if (HoldsAggregate(expression)) {
    // In SUM(a) / COUNT(*) the division can run only once both aggregates have their results,
    // hence PostAggregate; CollectAggregates gives each call a hidden column of its own.
    field.Calculated = true;
    field.PostAggregate = true;
    HasCalculated = true;
    HasPostAggregates = true;
    CollectAggregates(expression);
  } else {
    field.Calculated = true;
    HasCalculated = true;
  }
}

// Walks an expression over aggregates and moves each call's work to a hidden result field. The
// last node pushed is taken first, so for SUM(a) / COUNT(*) the right operand COUNT(*) is added to
// HiddenAggregates before SUM(a).
void TDataQuery::CollectAggregates(TExpToken& root) {
  std::vector<TExpToken*> pending{&root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (IsAggregateCall(*node)) {
      auto hidden = std::make_unique<TResultField>(*this);
      hidden->Hidden = true;
      // The hidden field gets its own copy because the original node stays in the select
      // expression, where it refers to that field through Source.
      hidden->Expression = CopyExpression(node);
      hidden->SourceText = node->Text;
      SetAggregateKind(*this, *hidden, *node);
      // The call stands for its hidden column until the aggregates are replaced by references.
      node->Source = hidden.get();
      // Source must be set before this move empties the local pointer; the object itself stays
      // where it is, so Source remains valid while HiddenAggregates owns it.
      HiddenAggregates.push_back(std::move(hidden));
      // Skipping the call's arguments is what allows columns inside it: in SUM(Price) + Tax, Price
      // is accepted but Tax is refused below.
      continue;
    }
    if (node->Kind == nkColumn && node->ColumnName != "*")
      Statement.Verifier().RaiseError(node->Line, node->Column,
                                      "Invalid use of non-aggregated column in expression");
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    for (auto& argument : node->Arguments)
      if (argument) pending.push_back(argument.get());
  }
}

// Reads a single operand, not a whole expression, so that in "a = 5" the equals sign is left for
// the caller instead of being taken as a comparison.
std::unique_ptr<TUpdateField> TDataQuery::ParseUpdateColumn() {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto field = std::make_unique<TUpdateField>(*this);
  field->Expression = p.ParsePrimary(efQualified);
  if (field->Expression->Kind != nkColumn)
    Statement.Verifier().RaiseExpectedKind(*field->Expression, kfColumn);
  field->ColumnName = field->Expression->ColumnName;
  field->TableName = field->Expression->TableName;
  field->SourceText = ShortText(p.GetSourceFrom(start));
  return field;
}

// The flags decide what the expression may contain and are passed on unchanged, so each caller
// sets its own limits.
std::unique_ptr<TUpdateValue> TDataQuery::ParseValue(uint32_t flags) {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto value = std::make_unique<TUpdateValue>(*this);
  value->Expression = p.ParseExpression(flags);
  value->SourceText = ShortText(p.GetSourceFrom(start));
  return value;
}

std::unique_ptr<TExpToken> TDataQuery::ParseColumnName() {
  TExpressionParser& p = Parser();
  // The column node would cut a longer name, which could then name another column.
  if (p.IsNameToken() && p.GetTokenString().size() > MaxShortTextLength)
    RaiseTooLong("column name", p.GetTokenString().size(), p.GetLine(), p.GetColumn());
  auto node = p.ParsePrimary(0);
  if (node->Kind != nkColumn) Statement.Verifier().RaiseExpectedKind(*node, kfColumn);
  return node;
}

// Answers an integer constant within low and high, both included, and raises an error for anything
// else. The order of the tests matters: the node must exist, and be a non-null integer, before its
// value is read.
int32_t TDataQuery::ConstantInteger(const TExpToken* node, int32_t low, int32_t high) const {
  if (!node || node->Kind != nkConstant || node->DataType != ftInteger || node->IsNull ||
      NodeValueAs<int32_t>(*node) < low || NodeValueAs<int32_t>(*node) > high) {
    // A missing node has no position of its own, so the error points to the parser's current
    // token.
    if (!node)
      RaiseAt("Missing Integer in " + Parser().ContextName, Parser().GetLine(), Parser().GetColumn());
    RaiseExpectedAt("Integer from " + std::to_string(low) + " to " + std::to_string(high), node->Text,
                    node->Line, node->Column);
  }
  return NodeValueAs<int32_t>(*node);
}

// Reads a column name and its type. With newName set, the name goes to the New fields and
// ColumnName keeps the existing name, so a rename holds both.
void TDataQuery::ParseColumnType(TCreateField& field, bool typeRequired, bool newName) {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto name = ParseColumnName();
  if (newName) {
    field.NewColumnName = name->ColumnName;
    field.NewNameToken = std::move(name);
  } else {
    field.ColumnName = name->ColumnName;
    field.NameToken = std::move(name);
  }
  TExpToken type;
  // When the type is optional and absent, the field's type, size and scale stay as they were and
  // TypeGiven is not set.
  if (p.ParseDataType(type, 0, !typeRequired)) {
    field.TypeGiven = true;
    field.DataType = type.DataType;
    field.SubType = type.SubType;
    field.Size = 0;
    field.Scale = 0;
    if (type.DataType == ftString || type.DataType == ftBytes || type.DataType == ftVarBytes) {
      // A written length is limited to 65535 before the cast, since 65536 would become 0 in 16
      // bits. Without a length the size stays 0, except for a GUID string, which gets its fixed
      // size of 38.
      if (type.GetArgument(1))
        field.Size = static_cast<uint16_t>(ConstantInteger(type.GetArgument(1), 0, 65535));
      else if (type.DataType == ftString && type.SubType == fstGuid)
        field.Size = GuidFieldSize;  // braces, 32 hex digits and 4 hyphens
    } else if (type.DataType == ftBcd && type.GetArgument(2)) {
      field.Scale = static_cast<uint8_t>(ConstantInteger(type.GetArgument(2), 0, 255));
    }
  }
  const std::string text = p.GetSourceFrom(start);
  // For a rename, the new name and type are appended to the text already recorded, so "Old"
  // followed by "New" reads "Old New"; the joined text is cut again to the short-text limit.
  field.SourceText = ShortText(newName && !field.SourceText.empty() ? field.SourceText + " " + text : text);
}

// Each option is tested once, in this fixed order. An option written too early, such as NOT NULL
// after DEFAULT, is not consumed and stays as the current token for the caller. The Given flags
// tell an option that was written from a field that merely holds its initial value.
void TDataQuery::ParseColumnOptions(TCreateField& field) {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("DESCRIPTION")) {
    p.NextToken();
    if (!p.IsStringToken()) p.RaiseExpected("String");
    const std::string text = p.GetTokenString();
    // Text from the statement is refused when too long; cutting it would silently store a
    // different description.
    if (text.size() > MaxShortTextLength) RaiseTooLong("String", text.size(), p.GetLine(), p.GetColumn());
    field.Description = text;
    field.DescriptionGiven = true;
    p.NextToken();
  }
  if (p.IsKeyword("NOT")) {
    p.NextToken();
    p.ExpectKeyword("NULL");
    p.NextToken();
    field.Required = true;
    field.RequiredGiven = true;
  } else if (p.IsKeyword("NULLABLE")) {
    p.NextToken();
    field.Required = false;
    // NULLABLE also counts as given, so an explicit false can be told from no option at all.
    field.RequiredGiven = true;
  }
  if (p.IsKeyword("PRIMARY") || p.IsKeyword("UNIQUE")) {
    const bool primary = p.IsKeyword("PRIMARY");
    // A key written on the column becomes an ordinary index entry with this column as its one
    // field; FromColumnOption records where it came from.
    auto index = std::make_unique<TCreateIndex>(*this);
    // The position is taken before NextToken so that it points to PRIMARY or UNIQUE.
    index->Line = p.GetLine();
    index->Column = p.GetColumn();
    index->FromColumnOption = true;
    p.NextToken();
    if (primary) {
      p.ExpectKeyword("KEY");
      p.NextToken();
    } else {
      index->IndexName = field.ColumnName;
      index->Unique = true;
    }
    auto indexField = std::make_unique<TCreateIndexField>(*this);
    indexField->ColumnName = field.ColumnName;
    indexField->SourceText = field.ColumnName;
    // Copied because the column keeps its own name node, and the two are destroyed separately.
    // NameToken must already be set, as ParseColumnType does when newName is false.
    indexField->Expression = CopyExpression(field.NameToken.get());
    index->Fields.push_back(std::move(indexField));
    CreateIndexes.push_back(std::move(index));
  }
  if (p.IsKeyword("DEFAULT")) {
    p.NextToken();
    field.DefaultText = ParseDefaultValue("default expression");
    field.DefaultGiven = true;
  }
  if (p.IsKeyword("MIN") || p.IsKeyword("MINIMUM")) {
    p.NextToken();
    field.MinimumText = ParseDefaultValue("minimum expression");
    field.MinimumGiven = true;
  }
  if (p.IsKeyword("MAX") || p.IsKeyword("MAXIMUM")) {
    p.NextToken();
    field.MaximumText = ParseDefaultValue("maximum expression");
    field.MaximumGiven = true;
  }
  if (p.IsKeyword("CHARCASE")) {
    p.NextToken();
    if (p.IsKeyword("UPPER"))
      field.CharCase = 2;
    else if (p.IsKeyword("LOWER"))
      field.CharCase = 1;
    else if (p.IsKeyword("NOCHANGE"))
      field.CharCase = 0;
    else
      p.RaiseExpected("UPPER, LOWER, or NOCHANGE");
    field.CharCaseGiven = true;
    p.NextToken();
  }
  if (p.IsKeyword("COMPRESS")) {
    p.NextToken();
    // Text and position are saved first because ParseIntegerToken moves past the number, and the
    // error below must still point to it.
    const std::string found = p.GetTokenText();
    const int32_t line = p.GetLine();
    const int32_t column = p.GetColumn();
    const int32_t level = ParseIntegerToken();
    // Tested before the cast to 8 bits, where 256 would become 0.
    if (level > 255) RaiseExpectedAt("Integer from 0 to 255", found, line, column);
    field.Compression = static_cast<uint8_t>(level);
    field.CompressionGiven = true;
  }
}

std::unique_ptr<TCreateIndexField> TDataQuery::ParseIndexField() {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto field = std::make_unique<TCreateIndexField>(*this);
  field->Expression = ParseColumnName();
  field->ColumnName = field->Expression->ColumnName;
  if (IsAnyKeyword(p, {"ASC", "ASCENDING"})) {
    p.NextToken();
  } else if (IsAnyKeyword(p, {"DESC", "DESCENDING"})) {
    field->Descending = true;
    p.NextToken();
  }
  // Taken after the direction, so the text of an index field includes DESC; ParseOrderByItem takes
  // its text before the direction and leaves it out.
  field->SourceText = ShortText(p.GetSourceFrom(start));
  return field;
}

// A column, or a column number; a number out of range is refused here, before it could be cut to
// the 16-bit field that holds it.
template <typename TItem>
static void ReadItemTarget(TDataQuery& query, TItem& item) {
  const TExpToken& node = *item.Expression;
  // Other kinds of expression set neither a name nor a number; the item then carries only its
  // Expression.
  if (node.Kind == nkColumn) {
    item.ColumnName = node.ColumnName;
    item.TableName = node.TableName;
  } else if (node.Kind == nkConstant && (node.DataType == ftInteger || node.DataType == ftLargeInt)) {
    // A large integer is let in so that ConstantInteger refuses it with the message "Integer from
    // 1 to 65535". Numbers start at 1, so 0 is refused as well.
    item.ColumnNumber = static_cast<uint16_t>(query.ConstantInteger(&node, 1, 65535));
  }
}

std::unique_ptr<TGroupByField> TDataQuery::ParseGroupByItem() {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto item = std::make_unique<TGroupByField>(*this);
  item->Expression = p.ParsePrimary(efQualified);
  item->SourceText = ShortText(p.GetSourceFrom(start));
  ReadItemTarget(*this, *item);
  return item;
}

std::unique_ptr<TOrderByField> TDataQuery::ParseOrderByItem() {
  TExpressionParser& p = Parser();
  const size_t start = p.GetTokenPosition();
  auto item = std::make_unique<TOrderByField>(*this);
  item->Expression = p.ParsePrimary(efQualified);
  item->SourceText = ShortText(p.GetSourceFrom(start));
  ReadItemTarget(*this, *item);
  // ASC is read and dropped, because ascending is what an item without a direction means.
  if (IsAnyKeyword(p, {"ASC", "ASCENDING"})) {
    p.NextToken();
  } else if (IsAnyKeyword(p, {"DESC", "DESCENDING"})) {
    item->Descending = true;
    p.NextToken();
  }
  return item;
}

// Evaluates an expression while parsing and answers its text. Columns are refused first, as there
// is no row to read them from; Verify must then run before the type is tested and the value
// computed.
std::string TDataQuery::ParseConstantText() {
  TExpressionParser& p = Parser();
  TExpressionVerifier& verifier = Statement.Verifier();
  auto node = p.ParseSum(0);
  if (const TExpToken* column = FirstColumnToken(node.get())) verifier.RaiseExpectedKind(*column, kfConstant);
  verifier.Verify(*node, true, false);
  if (node->DataType != ftString && node->DataType != ftNull)
    verifier.RaiseExpected(*node, "String expression");
  TEvalContext context;
  // Gives the evaluation the parser's custom functions, so a constant text may call them.
  context.Hooks = p.CustomFunctions;
  EvaluateExpression(*node, context);
  // A NULL result is accepted and becomes an empty text, so callers cannot tell the two apart.
  return node->IsNull ? std::string() : node->StringValue();
}

// Reads one string constant and answers its first character; a longer one such as ';,' gives ';'.
char TDataQuery::ParseCharConstant() {
  TExpressionParser& p = Parser();
  TExpressionVerifier& verifier = Statement.Verifier();
  auto node = p.ParsePrimary(0);
  if (node->Kind != nkConstant) verifier.RaiseExpectedKind(*node, kfConstant);
  if (node->DataType != ftString) verifier.RaiseExpected(*node, "String");
  // NULL is turned into an empty text so that the test below refuses both, and front() is never
  // called on an empty string.
  const std::string value = node->IsNull ? std::string() : node->StringValue();
  // An empty constant (or #0) has no first character: the delimiter would become a NUL byte.
  if (value.empty()) RaiseExpectedAt("character constant", node->Text, node->Line, node->Column);
  return value.front();
}

}  // namespace deziva
