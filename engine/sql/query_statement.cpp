// The statement object: preparation, parameter binding, execution by kind, the plan text and the
// progress rule of the row loops.

#include "engine/sql/query_statement.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_prepare.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/name_compare.h"
#include "engine/expr/value_convert.h"
#include "engine/sql/query_run.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/names.h"
#include "engine/storage/session.h"

namespace deziva {

// ---- parameter values

namespace {

template <typename T>
TParamValue Numeric(uint8_t type, T value) {
  TParamValue p;
  p.IsNull = false;
  p.DataType = type;
  p.Bytes.resize(sizeof(T));
  std::memcpy(p.Bytes.data(), &value, sizeof(T));
  return p;
}

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string ShortestText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

}  // namespace

TParamValue TParamValue::Integer(int32_t value) {
  return Numeric(ftInteger, value);
}
TParamValue TParamValue::LargeInt(int64_t value) {
  return Numeric(ftLargeInt, value);
}
TParamValue TParamValue::Float(double value) {
  return Numeric(ftFloat, value);
}
TParamValue TParamValue::Boolean(bool value) {
  return Numeric(ftBoolean, uint16_t(value ? 1 : 0));
}

TParamValue TParamValue::String(std::string_view text) {
  TParamValue p;
  p.IsNull = false;
  p.DataType = ftString;
  p.Bytes.assign(text.begin(), text.end());
  return p;
}

TParamValue TParamValue::Memo(std::string_view text) {
  TParamValue p = String(text);
  p.DataType = ftBlob;
  p.SubType = fstMemo;
  return p;
}

TParamValue TParamValue::Blob(std::span<const uint8_t> bytes) {
  TParamValue p;
  p.IsNull = false;
  p.DataType = ftBlob;
  p.Bytes.assign(bytes.begin(), bytes.end());
  return p;
}

// Puts the value into an expression node as the evaluator reads values: strings and memos with a
// zero byte behind their text, other BLOBs their bytes.
void AssignParamToNode(const TParamValue& value, TExpToken& node) {
  node.DataType = value.DataType;
  node.SubType = value.SubType;
  node.Scale = value.Scale;
  node.IsNull = value.IsNull;
  node.Precomputed = false;
  if (value.IsNull) {
    node.SetValueSize(0);
    return;
  }
  const bool textual = value.DataType == ftString || (value.DataType == ftBlob && value.SubType == fstMemo);
  const size_t size = value.Bytes.size() + (textual ? 1 : 0);
  node.SetValueSize(int32_t(std::min<size_t>(size, size_t(INT32_MAX))));
  if (node.ValueCapacity() < int32_t(size)) node.SetBufferCapacity(int32_t(size));
  if (!value.Bytes.empty()) std::memcpy(node.Value(), value.Bytes.data(), value.Bytes.size());
  if (textual) node.Value()[value.Bytes.size()] = 0;
}

// ---- the statement

namespace {

// The query, its sub-queries and its set partners, each before those it holds.
void ForEachQuery(TDataQuery& query, const std::function<void(TDataQuery&)>& visit) {
  visit(query);
  for (const auto& sub : query.SubQueries) ForEachQuery(*sub, visit);
  for (const auto& partner : query.SetPartners) ForEachQuery(*partner, visit);
}

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory& database)
    : TDirectoryStatement(database),
      TParsedStatement(database.DatabaseName(), &database, &database.Session()),
      FDatabase(database),
      FRemoteDatabase(database.IsRemote()) {
  Verifier().SetColumnResolver(this);
  if (IsRemote()) RemoteCreate();
}

TQueryStatement::~TQueryStatement() {
  if (DatabaseClosed()) return;
  if (IsRemote()) RemoteFree();
  try {
    ReleaseTables();
  } catch (...) {
  }
}

void TQueryStatement::DatabaseClosing() noexcept {
  if (DatabaseClosed()) return;
  if (IsRemote()) RemoteFree();
  try {
    ReleaseTables();
  } catch (...) {
    // the database frees what is left of its tables itself
  }
  FPrepared = false;
  TDirectoryStatement::DatabaseClosing();
}

TQueryStatement& TQueryStatement::Create(TDataDirectory& database) {
  return static_cast<TQueryStatement&>(database.AddStatement(std::make_unique<TQueryStatement>(database)));
}

void TQueryStatement::Free() {
  FDatabase.RemoveStatement(this);
}

// The result, the canned runs with their result tables, the source cursors and the databases
// they were opened in, in that order.
void TQueryStatement::ReleaseTables() {
  FResult.reset();
  FFilters.clear();
  FKeyIndexes.clear();
  for (auto& run : FRuns) {
    if (run->Result && run->Result->Cursor && run->DeleteResult) {
      try {
        run->Result->Cursor->Close();
        run->Result->Cursor->DeleteTable();
      } catch (const EDEZIVAEngineError&) {
        // Left behind in the private folder, it holds nothing of the database.
      }
    }
    run->Result.reset();
    if (run->ResultDirectory != nullptr) FDatabase.Session().CloseDirectory(run->ResultDirectory);
    run->ResultDirectory = nullptr;
    run->Into.reset();
    if (run->IntoDirectory != nullptr) FDatabase.Session().CloseDirectory(run->IntoDirectory);
    run->IntoDirectory = nullptr;
  }
  FRuns.clear();
  std::function<void(TDataQuery&)> close = [&](TDataQuery& query) {
    for (const auto& sub : query.SubQueries) close(*sub);
    for (const auto& table : query.SourceTables) table->Cursor.reset();
  };
  if (HasQuery()) {
    close(Query());
    ForEachQuery(Query(), [](TDataQuery& query) {
      for (const auto& table : query.LastAutoIncTables) table->Cursor.reset();
    });
  }
  for (TDataDirectory* database : FDirectories) FDatabase.Session().CloseDirectory(database);
  FDirectories.clear();
  FTableDatabase = nullptr;
}

int32_t TQueryStatement::ProgressStepPercent() const {
  return std::max<int32_t>(1, FDatabase.ProgressStepPercent());
}

std::string TQueryStatement::DatabaseDisplayName() const {
  std::string name = FDatabase.DirectoryPath();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::string TQueryStatement::PlanText() const {
  if (IsRemote()) return FRemotePlan;
  std::string text;
  for (const std::string& line : FPlan) text += line + "\r\n";
  return text;
}

void TQueryStatement::Reset() {
  ReleaseTables();
  FPrepared = false;
  FKind = TStatementKind::None;
  FLiveResult = false;
  FSharedResultCursor = false;
  FSelectStar = false;
  FLiveFields = false;
  FTargetTableName.clear();
  FRowsAffected = 0;
  FExecutionTime = 0;
  FBound.clear();
  FInsertFields.clear();
  FWhereFilter = nullptr;
  FWherePrepared.reset();
  FResultReferences.clear();
}

void TQueryStatement::Prepare(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  if (DatabaseClosed()) RaiseExecutionError("The database of the statement has been closed");
  if (IsRemote()) return RemotePrepare(text, firstLine, firstColumn);
  Reset();
  Parser().DatabaseName = FDatabase.GetDisplayName();
  Verifier().DatabaseName = FDatabase.GetDisplayName();
  Parse(text, firstLine, firstColumn);
  TDataQuery& query = Query();
  FKind = query.Kind;
  if (FKind == TStatementKind::Select) {
    query.RequestLive = RequestLive;
    query.MaxRowCount = MaxRowCount;
  } else {
    query.RequestLive = true;
    query.MaxRowCount = -1;
  }
  switch (FKind) {
    case TStatementKind::Select:
      PrepareSelect();
      if (!FLiveResult) FSelectStar = query.SelectStar;
      break;
    case TStatementKind::Insert:
      PrepareInsert();
      break;
    case TStatementKind::Update:
    case TStatementKind::Delete:
      PrepareChange();
      break;
    case TStatementKind::StartTransaction:
    case TStatementKind::Rollback:
    case TStatementKind::Commit:
      break;
    default: {
      // The parser makes no other kind.
      TSourceTable target(query);
      target.SetTableName(query.TargetTable);
      FTableDatabase = &ReferencedDatabase(target.DatabaseName);
      PrepareTableStatement(query, *FTableDatabase, Verifier());
      FTargetTableName = target.TableName;
    }
  }
  if (FKind == TStatementKind::Insert || FKind == TStatementKind::Update || FKind == TStatementKind::Delete) {
    if (const TSourceTable* first = query.FirstSourceTable()) FTargetTableName = first->TableName;
  }
  OpenLastAutoIncTables();
  FBound.assign(Params().size(), TParamValue{});
  FPrepared = true;
  // Readers of the cursor (the dataset) skip what the rows do not show.
  if (FKind == TStatementKind::Select && ResultCursor() != nullptr)
    MarkHiddenFields(*ResultCursor(), ResultHiddenFields());
}

TDataDirectory& TQueryStatement::OpenReferencedDatabase(const std::string& databaseName) {
  TDataSession& session = FDatabase.Session();
  if (IsMemoryDatabaseName(databaseName))
    return session.OpenDirectory(std::string(MemoryDatabaseName), "", false, false, false);
  return session.OpenDirectory("", databaseName, false, false, false);
}

TDataDirectory& TQueryStatement::ReferencedDatabase(const std::string& databaseName) {
  if (databaseName.empty()) return FDatabase;
  TDataDirectory& database = OpenReferencedDatabase(databaseName);
  FDirectories.push_back(&database);
  return database;
}

void TQueryStatement::OpenSourceTable(TSourceTable& table, bool writable) {
  TDataDirectory* database = &ReferencedDatabase(table.DatabaseName);
  auto cursor = std::make_unique<TDataCursor>(*database);
  cursor->SetTableName(table.TableName);
  cursor->Exclusive = table.Exclusive;
  cursor->ReadOnly = !writable;
  cursor->Open();
  table.Record.assign(cursor->RecordSize(), 0);
  table.Cursor = std::move(cursor);
}

bool TQueryStatement::ResolveColumn(TExpToken& column) {
  TDataQuery& query = FBindingQuery != nullptr ? *FBindingQuery : Query();
  for (const auto& table : query.SourceTables) {
    if (!table->Cursor) continue;
    if (!column.TableName.empty() && !SameNameNoCase(column.TableName, table->CorrelationName)) continue;
    TDataCursor& cursor = *table->Cursor;
    // A live result's cursor shows the select list; its conditions still name the table's fields.
    const bool replaced = cursor.FieldListReplaced();
    const int32_t count = replaced ? cursor.TableFieldCount() : cursor.FieldCount();
    for (int32_t i = 1; i <= count; ++i) {
      const TFieldDesc& field = replaced ? cursor.TableFieldDef(i) : cursor.FieldDef(i);
      if (!SameNameNoCase(field.Name, column.ColumnName)) continue;
      column.Source = table.get();
      column.FieldNumber = int16_t(i);
      column.DataType = field.FieldType;
      column.SubType = field.SubType;
      column.Scale = field.Decimals;
      column.SetValueSize(field.FieldType == ftBlob ? FieldTypeValueSize(ftBlob, field.SubType)
                                                    : int32_t(field.PhysicalSize));
      return true;
    }
    // A qualified name names exactly one table.
    if (!column.TableName.empty()) return false;
  }
  return false;
}

void TQueryStatement::AttachAutoIncSource(TExpToken& node, const std::string& tableName) {
  TDataQuery& query = FBindingQuery != nullptr ? *FBindingQuery : Query();
  TSourceTable probe(query);
  probe.SetTableName(tableName);
  TSourceTable* table = nullptr;
  for (const auto& known : query.LastAutoIncTables)
    if (SameNameNoCase(known->Reference, probe.Reference)) table = known.get();
  if (table == nullptr) {
    query.LastAutoIncTables.push_back(std::make_unique<TSourceTable>(query));
    table = query.LastAutoIncTables.back().get();
    table->SetTableName(tableName);
  }
  node.Source = static_cast<IAutoIncSource*>(table);
}

void TQueryStatement::OpenLastAutoIncTables() {
  ForEachQuery(Query(), [&](TDataQuery& query) {
    for (const auto& table : query.LastAutoIncTables)
      if (!table->Cursor) OpenSourceTable(*table, false);
  });
}

void TQueryStatement::RefreshLastAutoIncTables() {
  ForEachQuery(Query(), [](TDataQuery& query) {
    for (const auto& table : query.LastAutoIncTables) {
      if (!table->Cursor) RaiseIllegalAutoIncUse(query);
      table->Cursor->Refresh();
    }
  });
}

void TQueryStatement::FetchColumn(std::span<const uint8_t> record, TExpToken& column) {
  auto* table = static_cast<TSourceTable*>(column.Source);
  if (table == nullptr || !table->Cursor) {
    column.IsNull = true;
    return;
  }
  // The statement's names were bound to the table's fields, also where a live result's cursor
  // has the select list for its fields now.
  TDataCursor& cursor = *table->Cursor;
  cursor.ExpressionFieldValue(record.empty() ? std::span<const uint8_t>(table->Record) : record, column,
                              cursor.FieldListReplaced());
}

bool TQueryStatement::TextSearch(const TExpToken& column, std::string_view words, int32_t& occurs) {
  occurs = 0;
  auto* table = static_cast<TSourceTable*>(column.Source);
  if (table == nullptr || !table->Cursor) return false;
  // The evaluator fetched the column before the call.
  const std::string text = column.IsNull ? std::string() : column.StringValue();
  return table->Cursor->TextSearch(column.FieldNumber, column.ColumnName, text, words, occurs);
}

void TQueryStatement::PrepareInsert() {
  TDataQuery& query = Query();
  TDataQuery* source = nullptr;
  for (const auto& sub : query.SubQueries)
    if (sub->SubQueryKind == sqInsertSource) source = sub.get();
  if (source != nullptr) {
    // The source is read into a result table first, so it may read the target itself; grouping,
    // DISTINCT and set operations finish there before a row is inserted.
    PrepareCanned(*source);
  }
  TSourceTable& target = *query.FirstSourceTable();
  OpenSourceTable(target, true);
  TDataCursor& cursor = *target.Cursor;
  // "*" stands for every column of the table, in order.
  for (const auto& field : query.UpdateFields) {
    if (field->ColumnName == "*") {
      for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
        if (!cursor.FieldDef(i).Computed) FInsertFields.push_back(i);
      continue;
    }
    TExpToken& node = *field->Expression;
    if (!node.TableName.empty() && !SameNameNoCase(node.TableName, target.CorrelationName))
      Verifier().RaiseErrorAtToken(node, "Only columns from the table being updated can be assigned a value");
    int32_t position = 0;
    for (int32_t i = 1; i <= cursor.FieldCount() && position == 0; ++i)
      if (SameNameNoCase(cursor.FieldDef(i).Name, field->ColumnName)) position = i;
    if (position == 0) Verifier().RaiseExpectedKind(node, kfColumn);
    FInsertFields.push_back(position);
  }
  if (source != nullptr) {
    size_t shown = 0;
    for (const TResultColumn& column : RunOf(source)->Columns) shown += column.Hidden ? 0 : 1;
    if (FInsertFields.size() != shown) {
      const std::string message = "The number of columns must match match the number of values";
      Verifier().RaiseError(target.Line, target.Column, message);
    }
    return;
  }
  if (FInsertFields.size() != query.UpdateValues.size()) {
    const TExpToken* at = query.UpdateValues.empty() ? nullptr : query.UpdateValues.back()->Expression.get();
    const std::string message = "The number of columns must match match the number of values";
    if (at) Verifier().RaiseErrorAtToken(*at, message);
    Verifier().RaiseError(target.Line, target.Column, message);
  }
  CheckAssignmentValues(target);
}

void TQueryStatement::CheckAssignmentValues(TSourceTable& target) {
  TDataQuery& query = Query();
  for (size_t i = 0; i < query.UpdateValues.size() && i < FInsertFields.size(); ++i) {
    TExpToken* value = query.UpdateValues[i]->Expression.get();
    if (value == nullptr) continue;
    Verifier().Verify(*value, true, false);
    const int32_t position = FInsertFields[i];
    const auto column = NewResultColumn(target.Cursor->FieldDef(position), position, target);
    Verifier().CheckAssignment(*column, *value);
  }
}

void TQueryStatement::PrepareSelect() {
  TDataQuery& query = Query();
  bool aggregates = query.HasPostAggregates;
  for (const auto& field : query.ResultFields) aggregates = aggregates || field->AggregateKind != akNone;
  // Live only for one table without joins, sub-selects, INTO, TOP, grouping or DISTINCT; the
  // checks that need the names bound (plain columns, an ORDER BY an index serves) follow below.
  const bool mayBeLive = RequestLive && query.SourceTables.size() == 1 && query.JoinExpressions.empty() &&
                         query.SubQueries.empty() && query.TargetTable.empty() && !query.SelectIdentity &&
                         query.TopCount < 0 && !aggregates && query.GroupByFields.empty() &&
                         !query.HavingGiven && !query.Distinct && query.SetPartners.empty();
  if (!mayBeLive) {
    PrepareCanned(query);
    return;
  }
  if (!PrepareLiveSelect()) {
    FLiveResult = false;
    FSharedResultCursor = false;
    query.LiveResult = false;
    FBackward = false;
    // The table stays open: the canned path reads it as it is.
    PrepareCanned(query);
  }
}

bool TQueryStatement::PrepareLiveSelect() {
  TDataQuery& query = Query();
  TSourceTable& table = *query.FirstSourceTable();
  OpenSourceTable(table, RequestLive);
  TDataCursor& cursor = *table.Cursor;

  // Expressions become computed fields of the cursor, which holds no BLOB of its own.
  bool computable = true;
  size_t fieldCount = 0;
  FSelectStar = false;
  for (const auto& field : query.ResultFields) {
    TExpToken& node = *field->Expression;
    if (node.Kind == nkColumn && node.ColumnName == "*") {
      if (!node.TableName.empty() && !SameNameNoCase(node.TableName, table.CorrelationName))
        Verifier().RaiseExpectedKind(node, kfColumn);
      fieldCount += cursor.FieldCount();
      continue;
    }
    Verifier().Verify(node, true, false);
    ++fieldCount;
    if (node.Kind != nkColumn && node.DataType == ftBlob) computable = false;
  }
  CheckSelectList(query);
  if (fieldCount > MaxLiveFieldCount) computable = false;
  if (query.Where) Verifier().VerifyCondition(*query.Where);

  // ORDER BY is served by an index whose leading fields are the ordered columns, walked backwards
  // when every column is descending and the index is not. A calculated column, or a name the
  // result does not show, goes to the canned path, which orders its result table or refuses it.
  FBackward = false;
  if (!query.OrderByFields.empty()) {
    std::vector<TResultColumn> shown;
    TDataQuery::TUniqueNames names;
    for (const auto& field : query.ResultFields) {
      TExpToken& node = *field->Expression;
      if (node.Kind == nkColumn && node.ColumnName == "*") {
        for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
          TResultColumn column;
          column.Name = names.Unique(cursor.FieldDef(i).Name);
          column.PlainSource = &table;
          column.PlainField = i;
          shown.push_back(std::move(column));
        }
        continue;
      }
      TResultColumn column;
      column.Name = names.Unique(ResultColumnName(*field));
      column.Expression = &node;
      if (node.Kind == nkColumn && node.Source == &table) {
        column.PlainSource = &table;
        column.PlainField = node.FieldNumber;
      }
      shown.push_back(std::move(column));
    }
    std::vector<int16_t> fields;
    std::vector<uint8_t> descending;
    bool allDescending = true;
    for (const auto& item : query.OrderByFields) {
      const TExpToken* node = item->Expression.get();
      size_t found = shown.size();
      if (item->ColumnNumber > 0)
        found = item->ColumnNumber - 1;  // past the last column: shown.size() or more
      else if (node != nullptr && node->Kind == nkColumn)
        found = FindResultColumn(shown, true, *node);
      if (found >= shown.size() || shown[found].PlainSource == nullptr) return false;
      fields.push_back(int16_t(shown[found].PlainField));
      descending.push_back(item->Descending ? 1 : 0);
      allDescending = allDescending && item->Descending;
    }
    int index = cursor.FindIndexForFields(fields, true, query.OrderByNoCase, descending);
    if (index < 0 && allDescending) {
      index = cursor.FindIndexForFields(fields, true, query.OrderByNoCase, {});
      FBackward = index >= 0;
    }
    if (index < 0) return false;
    cursor.SetIndexNumber(uint8_t(index));
  }
  if (!computable) return false;
  FLiveResult = true;
  FSharedResultCursor = true;
  query.LiveResult = true;
  FSelectStar = query.SelectStar;
  DefineLiveFields(table);
  return true;
}

// The WHERE of a single-table SELECT, with the parameters bound now: a cursor filter when the
// result is live or the table's indexes help (the optimizer's level 1 or 2), so that the cursor's
// view is the result; else it is evaluated for each record read (the returned condition).
std::unique_ptr<TExpToken> TQueryStatement::PrepareTableFilter(TSourceTable& table, TExpToken& condition) {
  TDataCursor& cursor = *table.Cursor;
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  TPrepareOptions options;
  options.NoPartialCompare = true;
  std::unique_ptr<TExpToken> prepared = PrepareExpression(condition, context, options);
  if (!prepared) return nullptr;
  // With the parameters' values known, a part that stands for "any value" drops out of the filter.
  FoldConstantLogic(prepared);
  // The filter reads its columns through the cursor, by the table's field numbers.
  std::vector<TExpToken*> pending{prepared.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Kind == nkColumn && node->Source == &table) {
      // Resolved against the table's list, which a live result's cursor no longer shows.
      node->FieldNumber = int16_t(cursor.TableFieldDef(node->FieldNumber).FieldNumber);
      node->Source = &cursor;
    }
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    for (const auto& argument : node->Arguments)
      if (argument) pending.push_back(argument.get());
  }
  // "constant op column" reads as "column op' constant", so that the optimizer finds the column.
  if (prepared->Kind == nkBinary && prepared->Code >= opEqual && prepared->Code <= opLessOrEqual &&
      prepared->Left && prepared->Right && prepared->Left->Kind == nkConstant &&
      prepared->Right->Kind == nkColumn)
    MirrorComparison(*prepared);
  return prepared;
}

TExpToken* TQueryStatement::ApplyWhere(TSourceTable& table, std::unique_ptr<TExpToken> prepared) {
  TDataCursor& cursor = *table.Cursor;
  DropWhereFilter(cursor);
  TDataQuery& query = Query();
  if (!query.Where) return nullptr;
  if (!prepared) return query.Where.get();
  const uint8_t level = cursor.FilterOptimizeLevel(*prepared, false);
  if (FPlanWanted) {
    PlanWhereHeader(query.Where.get());
    Plan("The expression:");
    Plan("");
    Plan(ExpressionToText(query.Where.get()));
    Plan("");
  }
  if (!FLiveResult && level == FilterUnoptimized) {
    if (FPlanWanted) PlanFilterDeferred(table, level);
    return query.Where.get();
  }
  std::unique_ptr<TExpToken> placed = CopyExpression(prepared.get());
  TFilter* filter = cursor.AddFilter(std::nullopt, prepared.release(), true, nullptr);
  FWhereFilter = filter;
  FWherePrepared = std::move(placed);
  if (FPlanWanted) PlanFilterApplied(table, filter->Reordered, level, *filter->Expression());
  cursor.ActivateFilter(filter);
  return nullptr;
}

void TQueryStatement::DropWhereFilter(TDataCursor& cursor) {
  FWherePrepared.reset();
  if (FWhereFilter == nullptr) return;
  TFilter* old = FWhereFilter;
  FWhereFilter = nullptr;
  cursor.DropFilter(old);
}

bool TQueryStatement::WhereFilterStands(const TDataCursor& cursor, const TExpToken* prepared) const {
  // Only the cursor's one filter, still on, testing the same condition with the same values: the
  // cursor keeps its view up to date with the table, so the view is this execution's result.
  return FWhereFilter != nullptr && prepared != nullptr && !FPlanWanted && !cursor.IsRemote() &&
         cursor.FilterCount() == 1 && cursor.GetFilter(0) == FWhereFilter && FWhereFilter->Active &&
         SameExpression(FWherePrepared.get(), prepared);
}

void TQueryStatement::BindParams(std::span<const TParamValue> params) {
  const size_t count = std::min(params.size(), Params().size());
  for (size_t i = 0; i < count; ++i) {
    FBound[i] = params[i];
    AssignParamToNode(FBound[i], *Params()[i]);
  }
}

bool TQueryStatement::Execute(std::span<const TParamValue> params, bool planWanted) {
  if (DatabaseClosed()) RaiseExecutionError("The database of the statement has been closed");
  if (!FPrepared) RaiseExecutionError("The statement is not prepared");
  if (IsRemote()) return RemoteExecute(params, planWanted);
  FPlanWanted = planWanted;
  BindParams(params);
  FRowsAffected = 0;
  // The conditions and the assigned values are checked again with the values bound: a value that
  // does not fit its comparison or its column is an error, not a silent empty result or a
  // conversion at the store.
  if (!Params().empty()) {
    if (!FRuns.empty() || FLiveResult) RecheckConditions();
    RecheckAssignments();
  }
  const int64_t start = NowMilliseconds();
  if (FPlanWanted) {
    Plan(std::string(80, '='));
    Plan("SQL statement (Executed with 4.26 Build 1)");
    Plan(std::string(80, '='));
    Plan("");
    Plan(TrimTrailingBlanks(MaskStatementPasswords(Query().StatementText)));
    Plan("");
  }
  bool completed = true;
  if (FKind == TStatementKind::Select || FKind == TStatementKind::Insert || FKind == TStatementKind::Update ||
      FKind == TStatementKind::Delete) {
    // The last run's filters test its parameter values: every run, whatever its kind, places its own.
    DropFilters();
    RefreshLastAutoIncTables();
  }
  switch (FKind) {
    case TStatementKind::Select:
      completed = ExecuteSelect();
      break;
    case TStatementKind::Insert:
      if (RunOf(Query().SubQueries.empty() ? nullptr : Query().SubQueries.front().get()) != nullptr)
        completed = ExecuteInsertSelect();
      else
        ExecuteInsert();
      break;
    case TStatementKind::Update:
    case TStatementKind::Delete:
      completed = ExecuteChange();
      break;
    case TStatementKind::StartTransaction:
    case TStatementKind::Rollback:
    case TStatementKind::Commit:
      ExecuteTransaction();
      break;
    default:
      FRowsAffected = ExecuteTableStatement(Query(), *FTableDatabase, TableCallbacks);
  }
  const int64_t end = NowMilliseconds();
  FExecutionTime = end > start ? double(end - start) / 1000.0 : 0;
  if (FPlanWanted && completed) {
    Plan(std::string(80, '='));
    Plan(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " + ShortestText(FExecutionTime) +
         " seconds");
    Plan(std::string(80, '='));
  }
  return completed;
}

void TQueryStatement::ExecuteTransaction() {
  const std::string name = DatabaseDisplayName();
  TDataQuery& query = Query();
  switch (FKind) {
    case TStatementKind::StartTransaction: {
      if (FDatabase.InTransaction())
        RaiseExecutionError("Transaction already in progress for " + name + " database");
      std::vector<std::string> tables;
      if (query.TransactionTables) tables = *query.TransactionTables;
      FDatabase.StartTransaction(tables);
      break;
    }
    case TStatementKind::Commit:
      if (!FDatabase.InTransaction())
        RaiseExecutionError("No transaction in progress for " + name + " database");
      FDatabase.Commit(query.CommitFlush, true);
      break;
    default:  // TStatementKind::Rollback
      if (!FDatabase.InTransaction())
        RaiseExecutionError("No transaction in progress for " + name + " database");
      FDatabase.Rollback();
  }
}

void TQueryStatement::StoreValue(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t position,
                                 TExpToken& value, const std::string& sourceText, const char* statementName) {
  const TFieldDesc& field = cursor.FieldDef(position);
  if (value.IsNull || value.DataType == ftNull) {
    if (field.FieldType == ftBlob && record[field.RecordOffset] != 0) {
      // A NULL into a BLOB leaves it empty.
      cursor.OpenBlob(position, record, true, true, false, BlobModeReadWrite);
      cursor.TruncateBlob(position, record, false, 0);
      return;
    }
    cursor.PutField(position, record, {});
    return;
  }
  auto mismatch = [&] {
    TErrorNames names;
    names.DatabaseName = FDatabase.GetDisplayName();
    names.Message = "Internal error: type mismatch between column " + field.Name + " and constant value " +
                    sourceText + " in " + statementName + " statement";
    names.Line = value.Line;
    names.Column = value.Column;
    RaiseEngineError(DEZIVA_SQLPARSE, names);
  };
  if (field.FieldType == ftBlob) {
    std::span<const uint8_t> bytes;
    if (value.DataType == ftString) {
      bytes = {value.Value(), std::strlen(reinterpret_cast<const char*>(value.Value()))};
    } else if (value.DataType == ftBlob) {
      size_t size = size_t(std::max<int32_t>(value.Size, 0));
      if (value.SubType == fstMemo && size > 0) --size;  // the zero byte behind the text
      bytes = {value.Value(), size};
    } else if (value.DataType == ftBytes || value.DataType == ftVarBytes) {
      bytes = {value.Value(), size_t(value.Size)};
    } else {
      mismatch();
    }
    cursor.OpenBlob(position, record, true, true, false, BlobModeReadWrite);
    cursor.TruncateBlob(position, record, false, 0);
    if (!bytes.empty()) cursor.PutBlob(position, record, false, bytes, 0);
    return;
  }
  if (value.IsLargeValue()) mismatch();
  // A value of the field's own type goes in as it is: the conversion would leave its bytes alone
  // (a longer string is cut by the field).
  const uint8_t* bytes = std::as_const(value).Value();
  const int32_t own = std::min(value.Size, value.ValueCapacity());
  if (value.DataType == field.FieldType && own > 0 && field.PhysicalSize > 0 &&
      (value.DataType == ftString || own >= FieldTypeValueSize(field.FieldType, field.SubType))) {
    cursor.PutField(position, record,
                    std::span<const uint8_t>(bytes, std::min<size_t>(own, field.PhysicalSize)));
    return;
  }
  const int32_t targetSize =
      std::max<int32_t>(field.PhysicalSize, FieldTypeValueSize(field.FieldType, field.SubType));
  // The statement's scratch buffer: a value per column of every row is converted here.
  std::vector<uint8_t>& buffer = FValueBuffer;
  buffer.assign(size_t(std::max<int32_t>(std::max(value.Size, targetSize), 1)), 0);
  std::memcpy(buffer.data(), bytes, size_t(std::max<int32_t>(value.Size, 0)));
  const TValueShape source{value.DataType, value.Size, value.Scale};
  const TValueShape target{field.FieldType, int32_t(field.PhysicalSize), field.Decimals};
  if (!ConvertFieldValue(buffer, source, target)) mismatch();
  cursor.PutField(position, record, std::span<const uint8_t>(buffer.data(), field.PhysicalSize));
}

void TQueryStatement::ExecuteInsert() {
  TDataQuery& query = Query();
  TSourceTable& target = *query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  std::vector<uint8_t>& record = target.Record;
  record.assign(cursor.RecordSize(), 0);
  cursor.InitRecord(record);
  TEvalContext context;
  context.Record = record;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  try {
    for (size_t i = 0; i < FInsertFields.size(); ++i) {
      TUpdateValue& value = *query.UpdateValues[i];
      if (!value.Expression) continue;
      EvaluateExpression(*value.Expression, context);
      StoreValue(cursor, record, FInsertFields[i], *value.Expression, value.SourceText, "INSERT");
    }
    cursor.AppendRecord(record);
  } catch (...) {
    cursor.FreeAllBlobs(true);
    throw;
  }
  FRowsAffected = 1;
}

bool TQueryStatement::ReportProgress(int64_t position, int64_t total, int32_t& lastPercent) {
  if (!OnProgress) return false;
  total = std::max<int64_t>(total, 1);
  const int32_t percent = int32_t(std::clamp<int64_t>(position * 100 / total, 0, 100));
  if (percent < lastPercent + ProgressStepPercent()) return false;
  lastPercent = percent;
  bool abort = false;
  OnProgress(percent, abort);
  return abort;
}

void TQueryStatement::ReportFinalProgress(bool aborted, int32_t lastPercent) {
  if (!OnProgress || aborted || lastPercent >= 100) return;
  bool ignored = false;
  OnProgress(100, ignored);
}

void TQueryStatement::RecheckConditions() {
  // A live result has no run: its WHERE, which becomes the cursor's filter, takes the values'
  // types here as a canned one does (a text beside a date parameter is read as a date).
  if (FLiveResult && Query().Where) {
    const TBindingScope binding(*this, Query());
    Verifier().VerifyCondition(*Query().Where);
  }
  for (const auto& run : FRuns) {
    TDataQuery& query = run->Query;
    const TBindingScope binding(*this, query);
    for (const auto& join : query.JoinExpressions)
      if (join->Condition) Verifier().VerifyCondition(*join->Condition);
    if (query.Where) Verifier().VerifyCondition(*query.Where);
  }
}

void TQueryStatement::RecheckAssignments() {
  TDataQuery& query = Query();
  if ((FKind != TStatementKind::Insert && FKind != TStatementKind::Update) || query.UpdateValues.empty())
    return;
  for (const auto& sub : query.SubQueries)
    if (sub->SubQueryKind == sqInsertSource) return;  // its values come from its rows
  const TBindingScope binding(*this, query);
  CheckAssignmentValues(*query.FirstSourceTable());
}

bool TQueryStatement::ExecuteSelect() {
  TDataQuery& query = Query();
  if (!FLiveResult) {
    // The last execution's rows end here, an edit of them with them. Their object, whose columns
    // read the same result table, shows this execution's rows.
    std::unique_ptr<TQueryResult> last = std::move(FResult);
    if (last) last->EndEdit();
    TQueryRun& run = *RunOf(&query);
    if (!ExecuteCanned(run)) return false;
    // A SELECT ... INTO made through a private result table shows its INTO table.
    TSourceTable& shown = run.Into ? *run.Into : *run.Result;
    if (last && &last->FCursor == shown.Cursor.get()) {
      FResult = std::move(last);
      FResult->First();
      return true;
    }
    last.reset();
    FResult.reset(new TQueryResult(*this, *shown.Cursor, nullptr, false, -1));
    TQueryResult& result = *FResult;
    TDataCursor& cursor = *shown.Cursor;
    int32_t number = 0;
    for (size_t c = 0; c < run.Columns.size(); ++c) {
      if (run.Columns[c].Hidden) continue;
      const int32_t fieldNumber = run.Into ? ++number : int32_t(c + 1);
      auto column = NewResultColumn(cursor.FieldDef(fieldNumber), fieldNumber, shown);
      result.FColumns.push_back({run.Columns[c].Name, column.get(), fieldNumber});
      result.FOwnedColumns.push_back(std::move(column));
    }
    result.First();
    return true;
  }
  TSourceTable& table = *query.FirstSourceTable();
  TDataCursor& cursor = *table.Cursor;
  // The last execution's filter stays where it tests what this one would: the refresh brings its
  // view up to date (nothing to do when the table did not change). Else it goes before the refresh,
  // which would rebuild its bitmap only for it to be dropped.
  std::unique_ptr<TExpToken> prepared = query.Where ? PrepareTableFilter(table, *query.Where) : nullptr;
  const bool kept = WhereFilterStands(cursor, prepared.get());
  if (!kept) DropWhereFilter(cursor);
  cursor.Refresh();
  PlanTables(query);
  if (FPlanWanted) PlanLiveResultSet(table);
  TExpToken* perRow = nullptr;
  if (!kept) perRow = ApplyWhere(table, std::move(prepared));
  int32_t limit = -1;
  if (query.TopCount >= 0) limit = query.TopCount;
  if (query.MaxRowCount >= 0) limit = limit < 0 ? query.MaxRowCount : std::min(limit, query.MaxRowCount);
  FResult.reset(new TQueryResult(*this, cursor, perRow, FLiveResult, limit));
  FResult->FBackward = FBackward;
  TQueryResult& result = *FResult;
  // The cursor's fields are the columns, named and computed as the select list says.
  result.FReadsCursorFields = FLiveFields;
  for (int32_t i = 1; FLiveFields && i <= cursor.FieldCount(); ++i) {
    const TFieldDesc& def = cursor.FieldDefByNumber(i);
    auto column = NewResultColumn(def, i, table);
    result.FColumns.push_back({def.Name, column.get(), i});
    result.FOwnedColumns.push_back(std::move(column));
  }
  for (const auto& field : query.ResultFields) {
    if (FLiveFields) break;
    TExpToken& node = *field->Expression;
    if (node.Kind == nkColumn && node.ColumnName == "*") {
      for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
        const TFieldDesc& def = cursor.FieldDef(i);
        auto column = std::make_unique<TExpToken>();
        column->Kind = nkColumn;
        column->ColumnName = def.Name;
        column->Text = def.Name;
        if (!ResolveColumn(*column)) continue;
        result.FColumns.push_back({def.Name, column.get(), i});
        result.FOwnedColumns.push_back(std::move(column));
      }
      continue;
    }
    std::string name = field->ResultName.empty() ? "Expression" : field->ResultName;
    result.FColumns.push_back({name, &node, node.Kind == nkColumn ? int32_t(node.FieldNumber) : 0});
  }
  // Names repeated in the result get a number.
  TDataQuery::TUniqueNames names;
  for (auto& column : result.FColumns) column.Name = names.Unique(std::move(column.Name));

  // Rows affected: the rows the result shows, counted in one pass that reports progress.
  const int64_t total = cursor.GetRecordCount();
  int32_t lastPercent = 0;
  int64_t position = 0;
  int32_t rows = 0;
  bool aborted = false;
  for (bool found = result.First(); found; found = result.Next()) {
    ++rows;
    if (ReportProgress(++position, total, lastPercent)) {
      aborted = true;
      break;
    }
  }
  ReportFinalProgress(aborted, lastPercent);
  FRowsAffected = rows;
  result.First();
  return !aborted;
}

}  // namespace deziva
