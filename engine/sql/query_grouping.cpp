// Grouping and duplicate removal of the canned path: aggregate columns with their helper columns,
// GROUP BY through the result table's "GroupBy" index, a select list of aggregates only as one
// group row, HAVING on the finished group rows, expressions over aggregates, and DISTINCT through
// the "Distinct" index over the row digest. Group rows fold in memory while the statement's walk
// budget (TWalkMemory) holds them and are written once; past the budget every row is one index
// seek and one append or rewrite, so a result of any size stays within the budget and its
// record buffers (the finishing passes keep the group rows' record numbers).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/cursor/btree.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/name_compare.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/numeric.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

constexpr size_t MaxGroupingColumns = 1024;

bool IsAggregateNode(const TExpToken& node) {
  return node.Kind == nkFunction && node.Code >= fnSum && node.Code <= fnStdDev;
}

bool IsTrueValue(const TExpToken& node) {
  if (node.IsNull || node.Size <= 0) return false;
  uint16_t truth = 0;
  std::memcpy(&truth, node.Value(), std::min<size_t>(sizeof truth, size_t(node.Size)));
  return truth != 0;
}

template <typename T>
T Load(std::span<const uint8_t> bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
  return value;
}

template <typename T>
void Save(std::vector<uint8_t>& bytes, T value) {
  bytes.assign(sizeof value, 0);
  std::memcpy(bytes.data(), &value, sizeof value);
}

// The same into a value slot of a fixed size (at least that of the value), zeros after it.
template <typename T>
void Save(std::span<uint8_t> bytes, T value) {
  std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  std::memcpy(bytes.data(), &value, sizeof value);
}

// One column value of a record buffer, as stored.
struct TStoredValue {
  bool IsNull = true;
  std::vector<uint8_t> Bytes;
};

TStoredValue ReadValue(const TDataCursor& cursor, std::span<const uint8_t> record, int32_t position) {
  TStoredValue value;
  value.Bytes.assign(std::max<size_t>(cursor.FieldDef(position).PhysicalSize, sizeof(TBcd)), 0);
  cursor.GetField(position, record, value.IsNull, value.Bytes);
  return value;
}

void WriteValue(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t position,
                const TStoredValue& value) {
  if (value.IsNull) {
    cursor.PutField(position, record, {});
    return;
  }
  const size_t size = std::min<size_t>(value.Bytes.size(), cursor.FieldDef(position).PhysicalSize);
  cursor.PutField(position, record, std::span<const uint8_t>(value.Bytes.data(), size));
}

int64_t AsCurrency(std::span<const uint8_t> bytes) {
  try {
    return BcdToCurrency(Load<TBcd>(bytes));
  } catch (const std::overflow_error&) {
    IQueryStatement::RaiseExecutionErrorDefault("", "Numeric overflow in an aggregate");
  }
}

void SaveCurrency(std::vector<uint8_t>& bytes, int64_t value, uint8_t decimals) {
  const TBcd bcd = CurrencyToBcd(value, decimals);
  bytes.assign(sizeof bcd, 0);
  std::memcpy(bytes.data(), &bcd, sizeof bcd);
}

void SaveCurrency(std::span<uint8_t> bytes, int64_t value, uint8_t decimals) {
  Save(bytes, CurrencyToBcd(value, decimals));
}

template <typename T>
T CheckedAdd(T a, T b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum))
    IQueryStatement::RaiseExecutionErrorDefault("", "Numeric overflow in an aggregate");
  return sum;
}

// acc += value in the column's type.
void AddValue(const TFieldDesc& field, std::span<uint8_t> acc, std::span<const uint8_t> value) {
  switch (field.FieldType) {
    case ftSmallInt:
      Save(acc, int16_t(Load<int16_t>(acc) + Load<int16_t>(value)));
      break;
    case ftWord:
      Save(acc, uint16_t(Load<uint16_t>(acc) + Load<uint16_t>(value)));
      break;
    case ftInteger:
    case ftDate:
    case ftTime:
      Save(acc, CheckedAdd(Load<int32_t>(acc), Load<int32_t>(value)));
      break;
    case ftLargeInt:
      Save(acc, CheckedAdd(Load<int64_t>(acc), Load<int64_t>(value)));
      break;
    case ftBcd:
      SaveCurrency(acc, CheckedAdd(AsCurrency(acc), AsCurrency(value)), field.Decimals);
      break;
    default:
      Save(acc, Load<double>(acc) + Load<double>(value));
  }
}

// Negative when a sorts before b.
int CompareValues(const TFieldDesc& field, std::span<const uint8_t> a, std::span<const uint8_t> b,
                  uint32_t localeId) {
  auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (field.FieldType) {
    case ftString: {
      const auto* pa = reinterpret_cast<const char*>(a.data());
      const auto* pb = reinterpret_cast<const char*>(b.data());
      return tvos::LocaleStrCompare(localeId, std::string_view(pa, strnlen(pa, a.size())),
                                    std::string_view(pb, strnlen(pb, b.size())), 0, false);
    }
    case ftSmallInt:
      return order(Load<int16_t>(a), Load<int16_t>(b));
    case ftWord:
      return order(Load<uint16_t>(a), Load<uint16_t>(b));
    case ftInteger:
    case ftDate:
    case ftTime:
      return order(Load<int32_t>(a), Load<int32_t>(b));
    case ftLargeInt:
      return order(Load<int64_t>(a), Load<int64_t>(b));
    case ftBcd:
      return order(AsCurrency(a), AsCurrency(b));
    case ftBoolean:
      return order(Load<uint16_t>(a) != 0, Load<uint16_t>(b) != 0);
    default:
      return order(Load<double>(a), Load<double>(b));
  }
}

// Folds the row's value of one aggregate column into the group row. A null value is not folded;
// a null accumulator takes the value, whatever the kind.
// A number folds in place in the records' value slots: its stored form is its value (text, BLOBs
// and booleans are normalised as they are written).
constexpr size_t InPlaceSlotBytes = 64;
bool FoldsInPlace(const TFieldDesc& field) {
  switch (field.FieldType) {
    case ftSmallInt:
    case ftWord:
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftLargeInt:
    case ftFloat:
    case ftTimeStamp:
    case ftBcd:
      return !field.Computed && field.PhysicalSize <= InPlaceSlotBytes;
    default:
      return false;
  }
}

void FoldColumn(TDataCursor& cursor, uint8_t kind, int32_t position, std::vector<uint8_t>& group,
                std::span<const uint8_t> row, uint32_t localeId) {
  const TFieldDesc& fieldDef = cursor.FieldDef(position);
  const size_t at = fieldDef.RecordOffset, size = fieldDef.PhysicalSize;
  if (FoldsInPlace(fieldDef) && at + 1 + size <= std::min(row.size(), group.size())) {
    // The slot: a presence byte, then the value.
    if (row[at] == 0) return;
    if (group[at] == 0) {
      std::copy_n(row.begin() + ptrdiff_t(at), size + 1, group.begin() + ptrdiff_t(at));
      return;
    }
    alignas(8) std::array<uint8_t, InPlaceSlotBytes> value{}, acc{};
    std::copy_n(row.begin() + ptrdiff_t(at + 1), size, value.begin());
    std::copy_n(group.begin() + ptrdiff_t(at + 1), size, acc.begin());
    const auto keep = [&](const std::array<uint8_t, InPlaceSlotBytes>& bytes) {
      std::copy_n(bytes.begin(), size, group.begin() + ptrdiff_t(at + 1));
    };
    switch (kind) {
      case akMin:
        if (CompareValues(fieldDef, value, acc, localeId) < 0) keep(value);
        return;
      case akMax:
        if (CompareValues(fieldDef, value, acc, localeId) > 0) keep(value);
        return;
      default:
        AddValue(fieldDef, acc, value);
        keep(acc);
    }
    return;
  }
  const TStoredValue value = ReadValue(cursor, row, position);
  if (value.IsNull) return;
  TStoredValue acc = ReadValue(cursor, group, position);
  const TFieldDesc& field = cursor.FieldDef(position);
  if (acc.IsNull) {
    WriteValue(cursor, group, position, value);
    return;
  }
  switch (kind) {
    case akMin:
      if (CompareValues(field, value.Bytes, acc.Bytes, localeId) < 0)
        WriteValue(cursor, group, position, value);
      return;
    case akMax:
      if (CompareValues(field, value.Bytes, acc.Bytes, localeId) > 0)
        WriteValue(cursor, group, position, value);
      return;
    default:
      AddValue(field, acc.Bytes, value.Bytes);
      WriteValue(cursor, group, position, acc);
  }
}

// The finished AVG: the sum divided by the count in the column's type (integers truncate).
TStoredValue Average(const TFieldDesc& field, const TStoredValue& sum, int64_t count) {
  TStoredValue result = sum;
  if (sum.IsNull || count <= 0) return result;
  switch (field.FieldType) {
    case ftSmallInt:
      Save(result.Bytes, int16_t(Load<int16_t>(sum.Bytes) / count));
      break;
    case ftWord:
      Save(result.Bytes, uint16_t(Load<uint16_t>(sum.Bytes) / count));
      break;
    case ftInteger:
    case ftDate:
    case ftTime:
      Save(result.Bytes, int32_t(Load<int32_t>(sum.Bytes) / count));
      break;
    case ftLargeInt:
      Save(result.Bytes, Load<int64_t>(sum.Bytes) / count);
      break;
    case ftBcd: {
      // Rounded half away from zero to the nearest currency unit.
      const int64_t total = AsCurrency(sum.Bytes);
      int64_t quotient = total / count;
      const int64_t remainder = total % count;
      if (2 * (remainder < 0 ? -remainder : remainder) >= count) quotient += total < 0 ? -1 : 1;
      SaveCurrency(result.Bytes, quotient, field.Decimals);
      break;
    }
    default:
      Save(result.Bytes, Load<double>(sum.Bytes) / double(count));
  }
  return result;
}

int64_t CountOf(const TDataCursor& cursor, std::span<const uint8_t> record, int32_t position) {
  const TStoredValue count = ReadValue(cursor, record, position);
  return count.IsNull ? 0 : Load<int32_t>(count.Bytes);
}

TExpToken* NewTypedConstant(TQueryRun& run, uint8_t type) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  if (type == ftFloat)
    node->SetFloatValue(0);
  else
    node->SetIntegerValue(0);
  TExpToken* raw = node.get();
  run.OwnedExpressions.push_back(std::move(node));
  return raw;
}

// Turns a node into a reference to result column `column` (0-based); the source is set once the
// result table exists (BindResultReferences).
void MakeResultReference(TExpToken& node, const TQueryRun& run, size_t column) {
  (void)run;
  node.Kind = nkColumn;
  node.Code = 0;
  node.Arguments.clear();
  node.Left.reset();
  node.Right.reset();
  node.FieldNumber = int16_t(column + 1);
  node.Source = nullptr;
}

}  // namespace

bool VisitRecordNumber(TDataCursor& cursor, int32_t number, std::vector<uint8_t>& record) {
  if (!cursor.IsPhysicalOrder()) cursor.SetIndexNumber(PhysicalOrderIndex);
  std::array<uint8_t, 4> bookmark{};
  std::memcpy(bookmark.data(), &number, sizeof number);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 1) cursor.SetToBegin();
    if (attempt == 2) cursor.SetToEnd();
    if (cursor.SetToBookmark(bookmark, false) && cursor.GetCurrentRecord(record, false) == 0 &&
        int32_t(TDataCursor::GetRecordResult(record)) == number)
      return true;
  }
  return false;
}

std::string TQueryStatement::ResultColumnName(const TResultField& field) {
  if (field.AggregateKind != akNone && field.DefaultName)
    return TDataQuery::AggregateColumnName(field.ColumnName, "", field.AggregateKind);
  return field.ResultName.empty() ? "Expression" : field.ResultName;
}

void TQueryStatement::CheckOrderByCount(TDataQuery& query) {
  if (query.OrderByFields.size() <= MaxGroupingColumns) return;
  const TExpToken* at = query.OrderByFields[MaxGroupingColumns]->Expression.get();
  const std::string message = "Maximum number of ORDER BY columns (1024) exceeded";
  if (at != nullptr) Verifier().RaiseErrorAtToken(*at, message);
  RaiseExecutionError(message);
}

size_t TQueryStatement::ShownColumn(std::span<const TResultColumn> columns, size_t number) {
  size_t shown = 0;
  for (size_t c = 0; c < columns.size(); ++c)
    if (!columns[c].Hidden && ++shown == number) return c;
  return columns.size();
}

// An ORDER BY or GROUP BY name: unqualified, the shown column of that result name, else the first
// plain column that reads a source column of that name (so "ParentId as PropertyId" is also
// ParentId); qualified, the plain column reading that column of that correlation. An aggregate is
// found only through its result name, and only when `includeAggregates`. Not found: Columns.size().
size_t TQueryStatement::FindResultColumn(std::span<const TResultColumn> columns, bool includeAggregates,
                                         const TExpToken& name) {
  const auto matches = [&](const TResultColumn& column, bool bySource) {
    if (column.Hidden) return false;
    if (column.Aggregate != akNone || column.PostAggregate)
      return includeAggregates && !bySource && SameNameNoCase(column.Name, name.ColumnName);
    if (!bySource) return SameNameNoCase(column.Name, name.ColumnName);
    const TSourceTable* source = column.PlainSource;
    return source != nullptr && source->Cursor &&
           SameNameNoCase(source->Cursor->FieldDef(column.PlainField).Name, name.ColumnName) &&
           (name.TableName.empty() || SameNameNoCase(source->CorrelationName, name.TableName));
  };
  for (const bool bySource : {false, true}) {
    if (!bySource && !name.TableName.empty()) continue;
    for (size_t c = 0; c < columns.size(); ++c)
      if (matches(columns[c], bySource)) return c;
  }
  return columns.size();
}

void TQueryStatement::CheckOrderByColumn(TQueryRun& run, size_t column, TOrderByField& item, bool byNumber) {
  const TExpToken* expression = run.Columns[column].Expression;
  if (expression == nullptr || expression->DataType != ftBlob) return;
  const std::string message =
      byNumber ? "Invalid ORDER BY BLOB column number" : "Invalid ORDER BY BLOB column name";
  if (item.Expression) Verifier().RaiseErrorAtToken(*item.Expression, message);
  RaiseExecutionError(message);
}

namespace {

bool ReadsAnyColumn(const TExpToken& node) {
  if (node.Kind == nkColumn) return true;
  if (node.Left && ReadsAnyColumn(*node.Left)) return true;
  if (node.Right && ReadsAnyColumn(*node.Right)) return true;
  for (const auto& argument : node.Arguments)
    if (argument && ReadsAnyColumn(*argument)) return true;
  return false;
}

}  // namespace

// Classifies the result columns, adds the hidden aggregates of expressions and the helper
// columns, binds GROUP BY and HAVING, and checks DISTINCT. Runs before the ORDER BY is bound.
void TQueryStatement::PrepareGrouping(TQueryRun& run) {
  TDataQuery& query = run.Query;
  TExpressionVerifier& verifier = Verifier();
  const TExpToken* firstAggregate = nullptr;
  bool plain = false;
  for (TResultColumn& column : run.Columns) {
    const TResultField* field = column.Field;
    if (field != nullptr && field->AggregateKind != akNone) {
      column.Aggregate = field->AggregateKind;
      column.CountStar = field->CountStar;
      if (firstAggregate == nullptr) firstAggregate = field->Expression.get();
    } else if (field != nullptr && field->PostAggregate) {
      column.PostAggregate = true;
      if (firstAggregate == nullptr) firstAggregate = field->Expression.get();
    } else if (column.Expression != nullptr && ReadsAnyColumn(*column.Expression)) {
      // A constant, or a calculation over constants only, has one value for every row.
      plain = true;
    }
  }
  const bool aggregates = firstAggregate != nullptr;
  run.Grouped = !query.GroupByFields.empty();
  if (!run.Grouped && query.Having)
    verifier.RaiseErrorAtToken(*query.Having,
                               "A GROUP BY clause must exist in order to use the HAVING clause");
  if (!run.Grouped && aggregates && plain)
    verifier.RaiseErrorAtToken(
        *firstAggregate, "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  run.OneGroupRow = !run.Grouped && aggregates;
  run.Grouped = run.Grouped || run.OneGroupRow;
  run.Distinct = query.Distinct && !run.Grouped;
  if (!run.Grouped && !run.Distinct) return;

  // Names bind to this query's tables until the checks end, then to the query bound before.
  struct TRestore {
    TDataQuery*& Slot;
    TDataQuery* Saved;
    ~TRestore() { Slot = Saved; }
  } restore{FBindingQuery, FBindingQuery};
  FBindingQuery = &query;

  // The aggregates of expressions: hidden columns, and the calls become references to them.
  for (const auto& hidden : query.HiddenAggregates) {
    verifier.Verify(*hidden->Expression, true, false);
    TResultColumn column;
    column.Name = "Sys__Aggregate__" + std::to_string(run.Columns.size() + 1);
    column.Expression = hidden->Expression.get();
    column.Hidden = true;
    column.Field = hidden.get();
    column.Aggregate = hidden->AggregateKind;
    column.CountStar = hidden->CountStar;
    run.Columns.push_back(std::move(column));
  }
  for (TResultColumn& column : run.Columns) {
    if (!column.PostAggregate) continue;
    std::vector<TExpToken*> pending{column.Expression};
    while (!pending.empty()) {
      TExpToken* node = pending.back();
      pending.pop_back();
      if (IsAggregateNode(*node)) {
        for (size_t c = 0; c < run.Columns.size(); ++c)
          if (run.Columns[c].Field == node->Source) {
            MakeResultReference(*node, run, c);
            FResultReferences.emplace_back(node, &run);
            break;
          }
        continue;
      }
      if (node->Left) pending.push_back(node->Left.get());
      if (node->Right) pending.push_back(node->Right.get());
      for (const auto& argument : node->Arguments)
        if (argument) pending.push_back(argument.get());
    }
  }

  // Helper columns of AVG and STDDEV.
  const size_t shown = run.Columns.size();
  for (size_t c = 0; c < shown; ++c) {
    const uint8_t kind = run.Columns[c].Aggregate;
    if (kind != akAvg && kind != akStdDev) continue;
    const std::string prefix = kind == akAvg ? "Sys__Avg__Count" : "Sys__StdDev__Count";
    TResultColumn count;
    count.Name = prefix + std::to_string(run.Columns.size() + 1);
    count.Expression = NewTypedConstant(run, ftInteger);
    count.Hidden = true;
    count.Helper = true;
    count.Aggregate = akCount;
    run.Columns[c].CountColumn = int32_t(run.Columns.size());
    run.Columns.push_back(std::move(count));
    if (kind == akStdDev) {
      TResultColumn sum;
      sum.Name = "Sys__StdDev__Sum" + std::to_string(run.Columns.size() + 1);
      sum.Expression = NewTypedConstant(run, ftFloat);
      sum.Hidden = true;
      sum.Helper = true;
      sum.Aggregate = akSum;
      run.Columns[c].SumColumn = int32_t(run.Columns.size());
      run.Columns.push_back(std::move(sum));
    }
  }

  if (run.Distinct) {
    if (run.Columns.size() > MaxGroupingColumns) {
      // A parse error at the first column over the limit, as for GROUP BY and ORDER BY.
      const std::string message = "Maximum number of DISTINCT columns (1024) exceeded";
      if (const TExpToken* at = run.Columns[MaxGroupingColumns].Expression)
        verifier.RaiseErrorAtToken(*at, message);
      RaiseExecutionError(message);
    }
    for (const TResultColumn& column : run.Columns)
      if (column.Expression != nullptr && column.Expression->DataType == ftBlob)
        verifier.RaiseErrorAtToken(*column.Expression, "Invalid DISTINCT BLOB column");
    return;
  }

  // GROUP BY items: a result column by number or by name (FindResultColumn, no aggregates);
  // nothing outside the result.
  size_t itemNumber = 0;
  for (const auto& item : query.GroupByFields) {
    TExpToken* node = item->Expression.get();
    if (++itemNumber > MaxGroupingColumns) {
      if (node) verifier.RaiseErrorAtToken(*node, "Maximum number of GROUP BY columns (1024) exceeded");
      RaiseExecutionError("Maximum number of GROUP BY columns (1024) exceeded");
    }
    size_t found = run.Columns.size();
    if (item->ColumnNumber > 0) {
      found = ShownColumn(run.Columns, item->ColumnNumber);
      if (found == run.Columns.size()) {
        if (node) verifier.RaiseExpected(*node, "column number");
        RaiseExecutionError("Expected column number");
      }
      if (run.Columns[found].Expression->DataType == ftBlob)
        verifier.RaiseErrorAtToken(*node, "Invalid GROUP BY BLOB column number");
    } else {
      // A name; the parser gives every item an expression, which may be no column at all.
      if (node->Kind == nkColumn) found = FindResultColumn(run.Columns, false, *node);
      if (found == run.Columns.size()) verifier.RaiseExpected(*node, "column name");
      if (run.Columns[found].Expression->DataType == ftBlob)
        verifier.RaiseErrorAtToken(*node, "Invalid GROUP BY BLOB column name");
    }
    if (run.Columns[found].Aggregate != akNone || run.Columns[found].PostAggregate)
      verifier.RaiseErrorAtToken(*node, "Invalid GROUP BY column");
    if (std::find(run.GroupColumns.begin(), run.GroupColumns.end(), found) == run.GroupColumns.end())
      run.GroupColumns.push_back(found);
  }

  // HAVING: checked against the source tables, then every aggregate is bound to the result column
  // that carries it and every column to the grouped result column of the same source.
  if (query.Having) {
    TExpToken& having = *query.Having;
    verifier.VerifyCondition(having);
    std::vector<TExpToken*> pending{&having};
    while (!pending.empty()) {
      TExpToken* node = pending.back();
      pending.pop_back();
      if (IsAggregateNode(*node)) {
        const std::string text = ExpressionToText(node);
        size_t found = run.Columns.size();
        for (size_t c = 0; c < run.Columns.size() && found == run.Columns.size(); ++c)
          if (run.Columns[c].Aggregate != akNone && !run.Columns[c].Helper &&
              SameNameNoCase(ExpressionToText(run.Columns[c].Expression), text))
            found = c;
        if (found == run.Columns.size())
          verifier.RaiseErrorAtToken(*node, "Expression in HAVING clause not found in source columns");
        MakeResultReference(*node, run, found);
        FResultReferences.emplace_back(node, &run);
        continue;
      }
      if (node->Kind == nkColumn && node->Source != nullptr) {
        size_t found = run.Columns.size();
        for (size_t c = 0; c < run.Columns.size() && found == run.Columns.size(); ++c)
          if (run.Columns[c].Aggregate == akNone && run.Columns[c].PlainSource == node->Source &&
              run.Columns[c].PlainField == node->FieldNumber)
            found = c;
        if (found == run.Columns.size())
          verifier.RaiseErrorAtToken(*node, "Expression in HAVING clause not found in source columns");
        MakeResultReference(*node, run, found);
        FResultReferences.emplace_back(node, &run);
        continue;
      }
      if (node->Left) pending.push_back(node->Left.get());
      if (node->Right) pending.push_back(node->Right.get());
      for (const auto& argument : node->Arguments)
        if (argument) pending.push_back(argument.get());
    }
    run.Having = &having;
  }
}

// A single COUNT(*), or MIN or MAX of a column that leads an index of the only table, without
// sub-selects: the index gives the value.
void TQueryStatement::ChooseAggregateIndex(TQueryRun& run) {
  run.AggregateByIndex = false;
  TDataQuery& query = run.Query;
  if (!run.OneGroupRow || run.Columns.size() != 1 || query.SourceTables.size() != 1 ||
      !query.JoinExpressions.empty() || !query.SubQueries.empty() || run.Levels.size() != 1)
    return;
  const TResultColumn& column = run.Columns.front();
  if (column.Aggregate == akCount && column.CountStar) {
    run.AggregateByIndex = true;
    return;
  }
  if (column.Aggregate != akMin && column.Aggregate != akMax) return;
  const TExpToken* argument = column.Expression->GetArgument(0);
  if (argument == nullptr || argument->Kind != nkColumn || argument->Source != run.Levels.front().Table)
    return;
  TDataCursor& cursor = *run.Levels.front().Table->Cursor;
  const int16_t field = argument->FieldNumber;
  const int index = cursor.FindIndexForFields(std::span<const int16_t>(&field, 1), false, false);
  if (index < 0) return;
  run.AggregateByIndex = true;
  run.AggregateIndex = uint8_t(index);
}

bool TQueryStatement::GenerateByIndex(TQueryRun& run, const std::function<bool()>& emit,
                                      const std::function<bool(const std::vector<TExpToken*>&)>& holds) {
  // A row limit stops the walk after that many rows; the index would answer for all of them.
  if (!run.AggregateByIndex || !run.Result || run.Query.MaxRowCount >= 0) return false;
  TQueryLevel& level = run.Levels.front();
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  const TResultColumn& column = run.Columns.front();
  if (column.CountStar) {
    // The cursor's view is the answer only when every condition is one of its filters.
    if (!level.Conditions.empty() || !run.RowConditions.empty()) return false;
    TDataCursor& result = *run.Result->Cursor;
    std::vector<uint8_t> record(result.RecordSize(), 0);
    result.InitRecord(record);
    const int32_t count = cursor.GetRecordCount();
    result.PutField(1, record,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&count), sizeof count));
    result.AppendRecord(record, {.KeepAutoInc = true});
    return true;
  }
  const uint8_t saved = cursor.IndexNumber();
  cursor.SetIndexNumber(run.AggregateIndex);
  struct TRestore {
    TDataCursor& Cursor;
    uint8_t Index;
    ~TRestore() {
      try {
        Cursor.SetIndexNumber(Index);
      } catch (...) {
      }
    }
  } restore{cursor, saved};
  const bool descending = !cursor.KeyFieldDescending().empty() && cursor.KeyFieldDescending()[0] != 0;
  // MIN reads from the smallest value on, MAX from the largest; NULLs are skipped.
  const bool backward = (column.Aggregate == akMax) != descending;
  const int32_t field = column.Expression->GetArgument(0)->FieldNumber;
  if (backward)
    cursor.SetToEnd();
  else
    cursor.SetToBegin();
  while ((backward ? cursor.GetPriorRecord(table.Record) : cursor.GetNextRecord(table.Record)) == 0) {
    bool isNull = true;
    cursor.GetField(field, table.Record, isNull);
    if (isNull || !holds(level.Conditions)) continue;
    emit();
    break;
  }
  return true;
}

void TQueryStatement::PlanResultSet(TQueryRun& run) {
  if (!FPlanWanted || !run.Result) return;
  TDataQuery& query = run.Query;
  Plan("Result Set Generation");
  Plan("---------------------");
  Plan("");
  Plan("Result set will be canned");
  Plan("");
  if (run.OneGroupRow) {
    Plan("Result set will consist of one grouped row");
    Plan("");
  } else if (run.Grouped) {
    Plan("Result set will consist of one or more grouped rows");
    Plan("");
    Plan("Result set will be grouped by the following column(s) using a temporary index:");
    Plan("");
    for (size_t column : run.GroupColumns) Plan(run.Columns[column].Name);
    Plan("");
    if (query.Having) {
      Plan("The expression:");
      Plan("");
      Plan(ExpressionToText(query.Having.get()));
      Plan("");
      Plan("will be applied to each grouped row in the result set after the result set is generated");
      Plan("");
    }
  } else if (run.Distinct) {
    Plan("Result set will consist of one or more distinct rows");
    Plan("");
    Plan(
        "Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    Plan("");
  } else {
    Plan("Result set will consist of one or more rows");
    Plan("");
  }
  if (!run.OrderColumns.empty()) {
    Plan(std::string("Result set will be ordered by the following column(s) using a ") +
         (query.OrderByNoCase ? "case-insensitive" : "case-sensitive") + " temporary index:");
    Plan("");
    for (const auto& [column, descending] : run.OrderColumns)
      Plan(run.Columns[column].Name + (descending ? " DESC" : " ASC"));
    Plan("");
  } else if (run.Grouped && !run.OneGroupRow) {
    Plan("Result set will be ordered by the temporary index created for the grouping");
    Plan("");
  }
  if (!run.Partners.empty()) {
    Plan(
        "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
        "and "
        "any distinct merging will use a temporary index");
    Plan("");
  }
}

// Called while the result table is defined: the "GroupBy" or "Distinct" index, and the sources
// of the references to result columns.
void TQueryStatement::AddGroupingIndexes(TQueryRun& run, TTableDefinition& definition) {
  // Only this run's references: a sub-select's result table is made before its statement's.
  for (const auto& [node, owner] : FResultReferences)
    if (owner == &run) node->Source = run.Result.get();
  if (!run.Grouped && !run.Distinct) return;
  if (run.OneGroupRow) return;
  TIndexDescriptor& index = definition.Indexes[size_t(definition.SecondaryCount + 1)];
  index.SetFlag(index_desc_offset::Compression, icFull);
  if (run.Distinct) {
    index.SetName("Distinct");
    index.SetFieldNumber(0, RecordHashKeyField);
    index.SetFlag(index_desc_offset::Compression, icDuplicateByte);
  } else {
    index.SetName("GroupBy");
    for (size_t k = 0; k < run.GroupColumns.size() && k < 128; ++k)
      index.SetFieldNumber(int(k), uint16_t(run.GroupColumns[k] + 1));
  }
  ++definition.SecondaryCount;
}

namespace {

// A held row costs its record, its key and the containers' bookkeeping.
constexpr int64_t HeldRowOverhead = 96;

}  // namespace

bool TQueryRun::THeldGroups::TLess::operator()(const std::string& a, const std::string& b) const {
  return CompareKeys(*Layout, reinterpret_cast<const uint8_t*>(a.data()),
                     reinterpret_cast<const uint8_t*>(b.data()), std::min(a.size(), b.size())) < 0;
}

void TQueryRun::THeldGroups::Start(const TKeyLayout& layout, size_t keyLength,
                                   std::shared_ptr<TWalkMemory> memory) {
  Clear();
  FMemory.SetBudget(std::move(memory));
  FLayout = &layout;
  FKeyLength = keyLength;
  // Text under a locale can compare equal in other bytes: such keys are found by comparison.
  FOrdered = layout.Compare == TKeyCompare::General;
  FByLayout = std::map<std::string, uint32_t, TLess>(TLess{FLayout});
}

namespace {
uint32_t KeyHash(std::string_view key) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : key) hash = (hash ^ uint8_t(c)) * 1099511628211ull;
  return uint32_t(hash ^ (hash >> 32));
}
}  // namespace

// The row number of the key, or UINT32_MAX with `slot` at the free slot where it would go.
uint32_t TQueryRun::THeldGroups::Lookup(std::string_view key, uint32_t hash, size_t& slot) const {
  const size_t mask = FSlots.size() - 1;
  for (slot = hash & mask;; slot = (slot + 1) & mask) {
    const TSlot& entry = FSlots[slot];
    if (entry.Row == 0) return UINT32_MAX;
    const uint32_t row = entry.Row - 1;
    if (entry.Hash == hash &&
        std::memcmp(FKeys.data() + size_t(row) * FKeyLength, key.data(), FKeyLength) == 0)
      return row;
  }
}

void TQueryRun::THeldGroups::Grow() {
  std::vector<TSlot> old = std::move(FSlots);
  FSlots.assign(std::max<size_t>(64, old.size() * 2), TSlot{});
  const size_t mask = FSlots.size() - 1;
  for (const TSlot& entry : old) {
    if (entry.Row == 0) continue;
    size_t slot = entry.Hash & mask;
    while (FSlots[slot].Row != 0) slot = (slot + 1) & mask;
    FSlots[slot] = entry;
  }
}

std::vector<uint8_t>* TQueryRun::THeldGroups::Find(const std::string& key) {
  if (FLastRow != UINT32_MAX && key == FLastKey) return &FRows[FLastRow];
  uint32_t row = UINT32_MAX;
  if (FOrdered) {
    const auto found = FByLayout.find(key);
    if (found != FByLayout.end()) row = found->second;
  } else if (!FSlots.empty() && key.size() == FKeyLength) {
    size_t slot = 0;
    row = Lookup(key, KeyHash(key), slot);
  }
  if (row == UINT32_MAX) return nullptr;
  FLastKey = key;
  FLastRow = row;
  return &FRows[row];
}

bool TQueryRun::THeldGroups::Add(const std::string& key, std::span<const uint8_t> record) {
  if (!FMemory.Reserve(record.size() + 2 * key.size() + size_t(HeldRowOverhead))) return false;
  const auto number = uint32_t(FRows.size());
  FRows.emplace_back(record.begin(), record.end());
  if (FOrdered) {
    FByLayout.emplace(key, number);
  } else {
    if ((FRows.size() + 1) * 2 > FSlots.size()) Grow();
    const uint32_t hash = KeyHash(key);
    size_t slot = 0;
    Lookup(key, hash, slot);
    FSlots[slot] = {number + 1, hash};
    FKeys.append(key.data(), FKeyLength);
  }
  FLastKey = key;
  FLastRow = number;
  return true;
}

void TQueryRun::THeldGroups::Clear() {
  FRows.clear();
  FRows.shrink_to_fit();
  FSlots.clear();
  FSlots.shrink_to_fit();
  FKeys.clear();
  FKeys.shrink_to_fit();
  FByLayout.clear();
  FLastRow = UINT32_MAX;
  FMemory.Release();
}

void TQueryStatement::BeginGrouping(TQueryRun& run) {
  run.HeldGroups.Clear();
  run.HoldGroups = false;
  if (!run.Result) return;
  TDataCursor& cursor = *run.Result->Cursor;
  if (run.Distinct) cursor.SetIndexName("Distinct");
  if (run.Grouped && !run.OneGroupRow) cursor.SetIndexName("GroupBy");
  if (run.Grouped && !run.Distinct) {
    // Rows without BLOBs fold in memory: a group row is written once, not read and rewritten
    // for each of its rows.
    run.HoldGroups = true;
    for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
      run.HoldGroups = run.HoldGroups && cursor.FieldDef(i).FieldType != ftBlob;
    if (!run.HoldGroups) return;
    // The key's fields (a non-unique index's RecordID after them is not the group's).
    size_t keyLength = 0;
    if (!run.OneGroupRow)
      for (const TKeyField& field : cursor.KeyLayout().Fields) keyLength += size_t(field.KeySize) + 1;
    run.HeldGroups.Start(cursor.KeyLayout(), keyLength, FWalkMemory);
  }
}

void TQueryStatement::StoreAggregateInput(TQueryRun& run, size_t column, TExpToken& node,
                                          std::vector<uint8_t>& record) {
  TResultColumn& result = run.Columns[column];
  TDataCursor& cursor = *run.Result->Cursor;
  const TExpToken* argument = node.GetArgument(0);
  if (!result.CountStar && (argument == nullptr || argument->IsNull)) return;
  const int32_t one = 1;
  const std::span<const uint8_t> oneBytes(reinterpret_cast<const uint8_t*>(&one), sizeof one);
  if (result.CountColumn >= 0) cursor.PutField(result.CountColumn + 1, record, oneBytes);
  switch (result.Aggregate) {
    case akCount:
      cursor.PutField(int32_t(column + 1), record, oneBytes);
      return;
    case akStdDev: {
      double value = 0;
      std::memcpy(&value, node.Value(), sizeof value);
      const double square = value * value;
      cursor.PutField(int32_t(column + 1), record,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&square), sizeof square));
      if (result.SumColumn >= 0)
        cursor.PutField(result.SumColumn + 1, record,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), sizeof value));
      return;
    }
    default:
      StoreValue(cursor, record, int32_t(column + 1), node, result.Name, "SELECT");
  }
}

void TQueryStatement::StoreResultRow(TQueryRun& run, std::vector<uint8_t>& record) {
  TDataCursor& cursor = *run.Result->Cursor;
  std::vector<uint8_t>& found = run.Result->Record;
  if (run.Distinct) {
    // Rows are equal by their shown columns: a hidden ORDER BY value does not tell them apart,
    // and the row kept is the first.
    found = record;
    for (size_t c = 0; c < run.Columns.size(); ++c) {
      if (!run.Columns[c].Hidden) continue;
      const TFieldDesc& field = cursor.FieldDef(int32_t(c + 1));
      std::fill_n(found.begin() + field.RecordOffset, size_t(field.PhysicalSize) + 1, uint8_t(0));
    }
    const TMD5Digest digest = cursor.RecordHash(found);
    TDataCursor::SetRecordHash(record, digest);
    if (cursor.FindKey(false, record, found, 0, false, 0)) {
      cursor.FreeAllBlobs(true);
      return;
    }
    cursor.AppendRecord(record, {.KeepAutoInc = true, .ComputeHash = false});
    return;
  }
  auto fold = [&](std::vector<uint8_t>& group) {
    for (size_t c = 0; c < run.Columns.size(); ++c) {
      const TResultColumn& column = run.Columns[c];
      if (column.Aggregate == akNone) continue;
      FoldColumn(cursor, column.Aggregate, int32_t(c + 1), group, record, cursor.LocaleID());
    }
  };
  if (run.HoldGroups) {
    std::string& key = run.HeldKey;
    key.assign(cursor.KeySize(), '\0');
    if (!run.OneGroupRow)
      cursor.BuildKey(record, std::span(reinterpret_cast<uint8_t*>(key.data()), key.size()));
    key.resize(run.HeldGroups.KeyLength());
    if (std::vector<uint8_t>* held = run.HeldGroups.Find(key)) {
      fold(*held);
      return;
    }
    if (run.HeldGroups.Add(key, record)) return;
    // Past the budget: the held rows go in first, in the order they came, and every row from
    // here on folds in the result.
    WriteHeldGroups(run);
    run.HoldGroups = false;
  }
  found.assign(cursor.RecordSize(), 0);
  bool exists = false;
  if (run.OneGroupRow) {
    cursor.SetToBegin();
    exists = cursor.GetNextRecord(found) == 0;
  } else {
    exists = cursor.FindKey(false, record, found, 0, false, 0);
  }
  if (!exists) {
    cursor.AppendRecord(record, {.KeepAutoInc = true});
    return;
  }
  cursor.FreeAllBlobs(true);
  fold(found);
  cursor.ModifyRecord(found);
}

void TQueryStatement::WriteHeldGroups(TQueryRun& run) {
  if (!run.HoldGroups || !run.Result) return;
  TDataCursor& cursor = *run.Result->Cursor;
  // The rows leave the budget to the result's own files as they are appended.
  std::vector<std::vector<uint8_t>> rows = std::move(run.HeldGroups.Rows());
  run.HeldGroups.Clear();
  for (std::vector<uint8_t>& row : rows) cursor.AppendRecord(row, {.KeepAutoInc = true});
}

// After the rows: the one group row of no rows, running sums in the result's order, then for
// each group row its finished aggregates and expressions, and the HAVING test.
void TQueryStatement::FinishGroups(TQueryRun& run) {
  if (!run.Grouped || !run.Result) return;
  TDataCursor& cursor = *run.Result->Cursor;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  if (run.OneGroupRow && cursor.GetRecordCount() == 0) {
    // The aggregates stay NULL (COUNT becomes 0 below); a column over constants has its value.
    cursor.InitRecord(record);
    TEvalContext context;
    context.Columns = this;
    context.LocaleId = cursor.LocaleID();
    context.Hooks = &FDatabase.Session().Hooks();
    for (size_t c = 0; c < run.Columns.size(); ++c) {
      const TResultColumn& column = run.Columns[c];
      if (column.Aggregate != akNone || column.PostAggregate || column.Helper ||
          column.Expression == nullptr || ReadsAnyColumn(*column.Expression))
        continue;
      EvaluateExpression(*column.Expression, context);
      StoreValue(cursor, record, int32_t(c + 1), *column.Expression, column.Name, "SELECT");
    }
    cursor.AppendRecord(record, {.KeepAutoInc = true});
  }
  cursor.SetIndexNumber(0);
  std::vector<int32_t> numbers;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) numbers.push_back(int32_t(TDataCursor::GetRecordResult(record)));
  // The passes rewrite rows, which may move them in the primary index (ORDER BY an aggregate):
  // they visit the rows by physical record number in the order taken above.
  auto visit = [&](int32_t number) { return VisitRecordNumber(cursor, number, record); };

  bool runningSums = false;
  for (const TResultColumn& column : run.Columns) runningSums = runningSums || column.Aggregate == akRunSum;
  if (runningSums) {
    std::vector<uint8_t> running(cursor.RecordSize(), 0);
    cursor.InitRecord(running);
    for (int32_t number : numbers) {
      if (!visit(number)) continue;
      for (size_t c = 0; c < run.Columns.size(); ++c) {
        if (run.Columns[c].Aggregate != akRunSum) continue;
        FoldColumn(cursor, akSum, int32_t(c + 1), running, record, cursor.LocaleID());
        WriteValue(cursor, record, int32_t(c + 1), ReadValue(cursor, running, int32_t(c + 1)));
      }
      cursor.ModifyRecord(record);
    }
  }

  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  for (int32_t number : numbers) {
    if (!visit(number)) continue;
    for (size_t c = 0; c < run.Columns.size(); ++c) {
      const TResultColumn& column = run.Columns[c];
      const int32_t position = int32_t(c + 1);
      if (column.Aggregate == akCount) {
        // COUNT is never NULL: a group without values counts 0.
        if (ReadValue(cursor, record, position).IsNull) {
          const int32_t zero = 0;
          cursor.PutField(position, record,
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&zero), sizeof zero));
        }
      } else if (column.Aggregate == akAvg) {
        const int64_t count = column.CountColumn >= 0 ? CountOf(cursor, record, column.CountColumn + 1) : 0;
        WriteValue(cursor, record, position,
                   Average(cursor.FieldDef(position), ReadValue(cursor, record, position), count));
      } else if (column.Aggregate == akStdDev) {
        const TStoredValue squares = ReadValue(cursor, record, position);
        const int64_t n = column.CountColumn >= 0 ? CountOf(cursor, record, column.CountColumn + 1) : 0;
        if (squares.IsNull || n <= 0) continue;
        double deviation = 0;
        if (n > 1) {
          const TStoredValue sum = ReadValue(cursor, record, column.SumColumn + 1);
          const double s = sum.IsNull ? 0 : Load<double>(sum.Bytes);
          const double q = Load<double>(squares.Bytes);
          // Rounding can take the radicand just below zero for equal values.
          deviation = std::sqrt(std::max(0.0, (q - s * s / double(n)) / double(n - 1)));
        }
        cursor.PutField(
            position, record,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&deviation), sizeof deviation));
      }
    }
    for (size_t c = 0; c < run.Columns.size(); ++c) {
      if (!run.Columns[c].PostAggregate) continue;
      run.Result->Record = record;
      TExpToken& node = *run.Columns[c].Expression;
      EvaluateExpression(node, context);
      StoreValue(cursor, record, int32_t(c + 1), node, run.Columns[c].Name, "SELECT");
    }
    cursor.ModifyRecord(record);
    if (run.Having != nullptr) {
      run.Result->Record = record;
      EvaluateExpression(*run.Having, context);
      if (!IsTrueValue(*run.Having)) {
        cursor.GetCurrentRecord(record, false);
        cursor.DeleteRecord(record);
      }
    }
  }
}

}  // namespace deziva
