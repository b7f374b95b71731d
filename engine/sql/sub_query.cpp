// IN and NOT IN sub-selects: how the outer statement's predicate probes the sub-select's result
// for the tested value of each outer row. The sub-select runs once per execution, before the
// outer rows; a probe then costs one index search, never a walk of the result.
//
// A sub-select over one table whose conditions all became filters of its cursor, and whose column
// an index of that table answers, keeps its result as that cursor's view: its rows are never
// walked. The first probe adds the equality of the column with the tested value as one more filter
// (its constant taken from the outer row at every probe, costs estimated), later probes refresh it.
// UPPER(x) or LOWER(x) tested against the same function of another column is such a column too:
// the probe's equality is marked case-folding, so that a case-insensitive index on x answers it.
// Every other sub-select yields its values, sorted, and a probe is a binary search of them.
//
// The comparison is the engine's "=": NULL finds NULL, so NOT IN is exactly the complement of IN.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/operators.h"
#include "engine/sql/join_key_map.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"

namespace deziva {

namespace {

// `result` takes the comparison's value: a sort or search passes one token for all its
// comparisons, which then allocate nothing.
bool Holds(uint8_t op, const TExpToken& left, const TExpToken& right, uint32_t localeId, TExpToken& result) {
  result.DataType = ftBoolean;
  result.IsNull = false;
  result.SetValueSize(2);
  result.ClearValue();
  ApplyBinaryOperator(op, left, right, localeId, result);
  if (result.IsNull || result.Size <= 0) return false;
  uint16_t truth = 0;
  std::memcpy(&truth, result.Value(), std::min<size_t>(sizeof truth, size_t(result.Size)));
  return truth != 0;
}

bool Holds(uint8_t op, const TExpToken& left, const TExpToken& right, uint32_t localeId) {
  TExpToken result;
  return Holds(op, left, right, localeId, result);
}

bool IsText(uint8_t type) {
  return type == ftString;
}

// Whether values of type `tested` order against values of type `values` as those order among
// themselves, so that a binary search of the sorted values finds every equal one.
bool OrdersAlike(uint8_t values, uint8_t tested) {
  if (values == tested) return true;
  if (IsNumericType(values) && IsNumericType(tested)) return true;
  return IsText(values) && IsText(tested);
}

// Whether a filter's "column = constant" with the tested value converted to the column's type
// holds exactly where the expression's "=" does: numbers that convert without loss, dates and
// times of their own type.
bool FilterComparesExactly(const TExpToken& column, const TExpToken& tested) {
  const uint8_t c = column.DataType, t = tested.DataType;
  if (c == ftBcd) return t == ftBcd && tested.Scale == column.Scale;
  if (c == t) return IsNumericType(c) || c == ftDate || c == ftTime || c == ftTimeStamp;
  if (c == ftLargeInt) return IsIntegerType(t);
  if (c == ftInteger) return t == ftSmallInt || t == ftWord;
  if (c == ftFloat) return t == ftSmallInt || t == ftWord || t == ftInteger;
  return false;
}

bool IsInSelect(const TExpToken& node) {
  const uint8_t op = OperatorOf(node.Code);
  return node.Kind == nkExtended && (op == opInSelect || op == opNotInSelect);
}

// The IN node of `tree` whose sub-select is `sub`.
const TExpToken* FindInNode(const TExpToken* tree, const TDataQuery& sub) {
  if (tree == nullptr) return nullptr;
  if (IsInSelect(*tree)) {
    const TExpToken* select = tree->GetArgument(1);
    if (select != nullptr && select->Query == &sub) return tree;
  }
  for (const TExpToken* child : {tree->Left.get(), tree->Right.get()})
    if (const TExpToken* found = FindInNode(child, sub)) return found;
  for (const auto& argument : tree->Arguments)
    if (const TExpToken* found = FindInNode(argument.get(), sub)) return found;
  return nullptr;
}

const TExpToken* FindInPredicate(const TDataQuery& sub) {
  const TDataQuery* parent = sub.ParentQuery;
  if (parent == nullptr) return nullptr;
  if (const TExpToken* found = FindInNode(parent->Where.get(), sub)) return found;
  for (const auto& join : parent->JoinExpressions)
    if (const TExpToken* found = FindInNode(join->Condition.get(), sub)) return found;
  if (const TExpToken* found = FindInNode(parent->Having.get(), sub)) return found;
  for (const auto& field : parent->ResultFields)
    if (const TExpToken* found = FindInNode(field->Expression.get(), sub)) return found;
  return nullptr;
}

const TResultColumn* FirstShownColumn(const TQueryRun& run) {
  for (const TResultColumn& column : run.Columns)
    if (!column.Hidden) return &column;
  return nullptr;
}

// UPPER or LOWER of a column of `table` in the sub-select, and the same function of a column as
// the tested value: the pair compares the two columns without regard to case.
bool IsCaseFoldingPair(const TExpToken& column, const TExpToken& tested, const TSourceTable* table) {
  return IsCaseFunctionOfColumn(&column) && IsCaseFunctionOfColumn(&tested) && column.Code == tested.Code &&
         column.Arguments[0]->Source == table;
}

// The probe's column side: a copy of the sub-select's column whose column nodes read the cursor's
// records in the table's field numbering.
std::unique_ptr<TExpToken> ProbeColumn(const TExpToken& column, TDataCursor& cursor) {
  std::unique_ptr<TExpToken> copy = CopyExpression(&column);
  TExpToken* node = copy->Kind == nkColumn ? copy.get() : copy->GetArgument(0);
  node->FieldNumber = int16_t(cursor.TableFieldDef(node->FieldNumber).FieldNumber);
  node->Source = &cursor;
  return copy;
}

}  // namespace

bool TQueryStatement::ChooseLiveSubResult(TQueryRun& run) {
  run.Sub = {};
  run.Sub.Predicate = FindInPredicate(run.Query);
  TDataQuery& query = run.Query;
  // A statement that writes could change what its sub-select reads while it runs: its
  // sub-selects are made whole first.
  if (!run.IsSubQuery || FKind != TStatementKind::Select || !Query().TargetTable.empty() ||
      run.Sub.Predicate == nullptr)
    return false;
  if (run.Levels.size() != 1 || query.TopCount >= 0 || query.MaxRowCount >= 0) return false;
  const TQueryLevel& level = run.Levels.front();
  if (level.KeyLookup || !level.Conditions.empty() || !level.JoinFilters.empty() ||
      !run.RowConditions.empty() || !run.ConstantConditions.empty())
    return false;
  const TResultColumn* column = FirstShownColumn(run);
  const TExpToken* tested = run.Sub.Predicate->GetArgument(0);
  if (column == nullptr || tested == nullptr) return false;
  const bool caseFolding = IsCaseFoldingPair(*column->Expression, *tested, level.Table);
  if (!caseFolding &&
      (column->PlainSource != level.Table || !FilterComparesExactly(*column->Expression, *tested)))
    return false;
  TDataCursor& cursor = *level.Table->Cursor;
  if (cursor.IsRemote() || cursor.FilterCount() + 1 >= MaxCursorFilters) return false;
  // The probe must be an index's answer: anything else would read the table at every outer row.
  TExpToken probe;
  probe.Kind = nkBinary;
  probe.Code = opEqual;
  probe.DataType = ftBoolean;
  probe.CaseInsensitive = caseFolding;
  probe.Left = ProbeColumn(*column->Expression, cursor);
  probe.Right = std::make_unique<TExpToken>();
  probe.Right->Kind = nkConstant;
  probe.Right->DataType = column->Expression->DataType;
  probe.Right->SubType = column->Expression->SubType;
  probe.Right->Scale = column->Expression->Scale;
  probe.Right->SetValueSize(column->Expression->Size);
  probe.Right->ClearValue();
  if (cursor.FilterOptimizeLevel(probe, false) != FilterOptimized) return false;
  run.Sub.Live = true;
  run.Sub.CaseFolding = caseFolding;
  run.Sub.Cursor = &cursor;
  return true;
}

// The index a sub-select's driver walks when no key or range lookup reads it: its values are
// sorted once read, so a scan of its one table reads in physical record order, in runs of blocks,
// unless a row count stops the walk (which rows it keeps then depends on the order). -1: the
// cursor's own index.
int TQueryStatement::SubQueryWalkIndex(const TQueryRun& run) const {
  if (!run.IsSubQuery || run.DeclaredLevels.size() != 1 || run.Query.MaxRowCount >= 0) return -1;
  if (run.Levels.front().Table->Cursor->IsRemote()) return -1;
  return PhysicalOrderIndex;
}

void TQueryStatement::SortSubValues(TQueryRun& run) {
  const uint32_t localeId = run.Levels.empty() ? 0 : run.Levels.front().Table->Cursor->LocaleID();
  std::vector<std::unique_ptr<TExpToken>>& values = run.Values;
  const auto nulls =
      std::stable_partition(values.begin(), values.end(), [](const auto& v) { return !v->IsNull; });
  run.Sub.HoldsNull = nulls != values.end() ? 1 : 0;
  values.erase(nulls, values.end());
  run.ValueRows = values.size() + run.IntegerValues.size();
  // The integers once each, as nodes of their type.
  std::vector<int64_t>& numbers = run.IntegerValues;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  const int32_t size = run.IntegerType == ftLargeInt ? 8 : run.IntegerType == ftInteger ? 4 : 2;
  for (const int64_t number : numbers) {
    auto value = std::make_unique<TExpToken>();
    value->DataType = run.IntegerType;
    value->SetValueSize(size);
    value->ClearValue();
    std::memcpy(value->Value(), &number, size_t(size));  // the low bytes: little-endian
    values.push_back(std::move(value));
  }
  numbers = {};
  TExpToken result;
  std::sort(values.begin(), values.end(),
            [&](const auto& a, const auto& b) { return Holds(opLess, *a, *b, localeId, result); });
  // A value that repeats answers as once.
  values.erase(std::unique(values.begin(), values.end(),
                           [&](const auto& a, const auto& b) {
                             return !Holds(opLess, *a, *b, localeId, result) &&
                                    !Holds(opLess, *b, *a, localeId, result);
                           }),
               values.end());
}

bool TQueryStatement::SubQueryHasRecords(TExpToken& inNode) {
  TExpToken* tested = inNode.GetArgument(0);
  TExpToken* select = inNode.GetArgument(1);
  if (tested == nullptr || select == nullptr) return false;
  TQueryRun* run = RunOf(static_cast<TDataQuery*>(select->Query));
  if (run == nullptr) return false;
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = run->Levels.empty() ? 0 : run->Levels.front().Table->Cursor->LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  EvaluateExpression(*tested, context);
  return ExecuteSubQuery(*run, inNode, *tested, context);
}

bool TQueryStatement::ExecuteSubQuery(TQueryRun& run, const TExpToken& inNode, const TExpToken& tested,
                                      const TEvalContext& context) {
  if (tested.IsNull) return SubResultHoldsNull(run);
  if (run.Sub.Live) {
    TDataCursor& cursor = *run.Sub.Cursor;
    // A text longer than the column holds equals none of its values; as a key it would be cut.
    if (run.Sub.CaseFolding &&
        int64_t(tested.StringValue().size()) >= int64_t(FirstShownColumn(run)->Expression->Size))
      return false;
    if (run.Sub.Filter == nullptr) {
      PrepareSubQueryFilter(run, inNode, context);
    } else if (run.Sub.Filter->Active) {
      // Only the count is asked: nothing walks this view before it is rebuilt.
      return cursor.RefreshFilterAny(run.Sub.Filter, context);
    } else {
      run.Sub.Filter->RefreshSubselects(context);
      cursor.ActivateFilter(run.Sub.Filter);
    }
    return cursor.GetRecordCount() > 0;
  }
  const std::vector<std::unique_ptr<TExpToken>>& values = run.Values;
  if (!run.Sub.Planned) {
    // A binary search reads about log2(n) values for a row.
    int64_t reads = 1;
    for (size_t n = std::max(run.ValueRows, values.size()); n > 1; n /= 2) ++reads;
    const int64_t size = values.empty() ? 0 : std::max(values.front()->Size, 1);
    PlanSubQuery(run, inNode, false, FilterOptimized, reads * size);
  }
  if (values.empty()) return false;
  if (!OrdersAlike(values.front()->DataType, tested.DataType)) {
    // Types that order apart (a boolean against numbers, a text against a date) are compared one by one.
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& v) { return Holds(opEqual, tested, *v, context.LocaleId); });
  }
  TExpToken result;
  const auto at = std::partition_point(values.begin(), values.end(), [&](const auto& v) {
    return Holds(opLess, *v, tested, context.LocaleId, result);
  });
  return at != values.end() && Holds(opEqual, tested, **at, context.LocaleId, result);
}

void TQueryStatement::PrepareSubQueryFilter(TQueryRun& run, const TExpToken& inNode,
                                            const TEvalContext& context) {
  TDataCursor& cursor = *run.Sub.Cursor;
  const TResultColumn& column = *FirstShownColumn(run);
  const TExpToken& tested = *inNode.GetArgument(0);
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkBinary;
  node->Code = opEqual;
  node->DataType = ftBoolean;
  node->CaseInsensitive = run.Sub.CaseFolding;
  node->Left = ProbeColumn(*column.Expression, cursor);
  auto constant = std::make_unique<TExpToken>();
  constant->Kind = nkConstant;
  constant->DataType = column.Expression->DataType;
  constant->SubType = column.Expression->SubType;
  constant->Scale = column.Expression->Scale;
  constant->SetValueSize(column.Expression->Size);
  constant->Origin = &tested;
  // The first value is in place before the costs are estimated.
  constant->AssignValue(*ConstantForOperand(*constant, tested, context));
  node->Right = std::move(constant);
  TFilterOptions options;
  options.EstimateCosts = true;
  TFilter* filter = cursor.AddFilter(std::nullopt, node.release(), true, nullptr, options);
  FFilters.emplace_back(&cursor, filter);
  run.Sub.Filter = filter;
  PlanSubQuery(run, inNode, filter->Reordered, filter->OptimizationLevel,
               filter->Expression()->EstimatedCost);
  cursor.ActivateFilter(filter);
}

bool TQueryStatement::SubResultHoldsNull(TQueryRun& run) {
  if (run.Sub.HoldsNull >= 0) return run.Sub.HoldsNull != 0;
  // Known for the sorted values; a live result's view is read once, without the probe's filter.
  TDataCursor& cursor = *run.Sub.Cursor;
  if (run.Sub.Filter != nullptr && run.Sub.Filter->Active) cursor.DeactivateFilter(run.Sub.Filter);
  TSourceTable& table = *run.Levels.front().Table;
  TExpToken& column = *FirstShownColumn(run)->Expression;
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  table.Record.assign(cursor.RecordSize(), 0);
  run.Sub.HoldsNull = 0;
  cursor.SetToBegin();
  while (run.Sub.HoldsNull == 0 && cursor.GetNextRecord(table.Record) == 0) {
    EvaluateExpression(column, context);
    if (column.IsNull) run.Sub.HoldsNull = 1;
    cursor.FreeAllBlobs(false);
  }
  return run.Sub.HoldsNull != 0;
}

void TQueryStatement::PlanSubQuery(TQueryRun& run, const TExpToken& inNode, bool rewritten, uint8_t level,
                                   int64_t cost) {
  run.Sub.Planned = true;
  if (!FPlanWanted) return;
  Plan("Sub-Query Execution");
  Plan("-------------------");
  Plan("");
  Plan("The expression:");
  Plan("");
  Plan(ExpressionToText(&inNode));
  Plan("");
  Plan(std::string(rewritten ? "has been rewritten and is " : "is ") + OptimizationLevelName(level) +
       " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row");
  Plan("");
}

}  // namespace deziva
