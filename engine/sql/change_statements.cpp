// UPDATE and DELETE over one table: the rows are found with the WHERE as a SELECT finds them
// (filters, per-row conditions, IN sub-selects), then changed inside the database's transaction
// or one of the statement's own that commits every so many rows.
//
// The rows to change are taken before the first change, by physical record number, so that an
// UPDATE of an index key the cursor walks never meets a row again and a DELETE never skips one.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/name_compare.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {

bool Holds(TExpToken& condition, const TEvalContext& context) {
  EvaluateExpression(condition, context);
  if (condition.IsNull || condition.Size <= 0) return false;
  uint16_t truth = 0;
  std::memcpy(&truth, condition.Value(), std::min<size_t>(sizeof truth, size_t(condition.Size)));
  return truth != 0;
}

}  // namespace

void TQueryStatement::PrepareChange() {
  TDataQuery& query = Query();
  const char* what = FKind == skUpdate ? "An UPDATE" : "A DELETE";
  if (query.SourceTables.size() != 1 || !query.JoinExpressions.empty())
    RaiseUnsupported(std::string(what) + " over several tables");
  for (const auto& sub : query.SubQueries) {
    if (sub->Kind != skSelect || sub->SubQueryKind != sqInSelect) RaiseUnsupported("This sub-query");
    if (!sub->SetPartners.empty() || sub->Grouped || !sub->GroupByFields.empty() || sub->HavingGiven ||
        sub->HasAggregateColumns || sub->HasPostAggregates || sub->Distinct)
      RaiseUnsupported("This sub-query");
    PrepareCanned(*sub);
  }
  TSourceTable& target = *query.FirstSourceTable();
  OpenSourceTable(target, true);
  TDataCursor& cursor = *target.Cursor;

  FBindingQuery = &query;
  struct TRestore {
    TDataQuery*& Slot;
    ~TRestore() { Slot = nullptr; }
  } restore{FBindingQuery};
  if (FKind == skUpdate) {
    for (const auto& field : query.UpdateFields) {
      TExpToken& node = *field->Expression;
      if (field->ColumnName == "*") Verifier().RaiseExpectedKind(node, kfColumn);
      if (!node.TableName.empty() && !SameNameNoCase(node.TableName, target.CorrelationName))
        Verifier().RaiseErrorAtToken(node,
                                     "Only columns from the table being updated can be assigned a value");
      int32_t position = 0;
      for (int32_t i = 1; i <= cursor.FieldCount() && position == 0; ++i)
        if (SameNameNoCase(cursor.FieldDef(i).Name, field->ColumnName)) position = i;
      if (position == 0) Verifier().RaiseExpectedKind(node, kfColumn);
      FInsertFields.push_back(position);
    }
    if (FInsertFields.size() != query.UpdateValues.size()) {
      const TExpToken* at =
          query.UpdateValues.empty() ? nullptr : query.UpdateValues.back()->Expression.get();
      const std::string message = "The number of columns must match match the number of values";
      if (at) Verifier().RaiseErrorAtToken(*at, message);
      Verifier().RaiseError(target.Line, target.Column, message);
    }
    for (const auto& value : query.UpdateValues)
      if (value->Expression) Verifier().Verify(*value->Expression, true, false);
  }
  if (query.Where) Verifier().Verify(*query.Where, true, true);

  FRuns.push_back(std::make_unique<TQueryRun>(query));
  TQueryRun& run = *FRuns.back();
  TQueryLevel level;
  level.Table = &target;
  run.Levels.push_back(level);
  run.DeclaredLevels = run.Levels;
  std::vector<TExpToken*> parts;
  std::vector<TExpToken*> pending{query.Where.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == nkBinary && node->Code == opAnd && node->Left && node->Right) {
      pending.push_back(node->Right.get());
      pending.push_back(node->Left.get());
      continue;
    }
    run.Conjuncts.push_back({node, -1});
  }
}

bool TQueryStatement::ExecuteChange() {
  TDataQuery& query = Query();
  TQueryRun& run = *RunOf(&query);
  TSourceTable& target = *query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  DropFilters();
  if (!RunSubQueries(query)) return false;
  cursor.Refresh();
  PlanTables(query);
  ApplyConditions(run);

  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  std::vector<int32_t> numbers;
  bool constantsHold = true;
  for (TExpToken* condition : run.ConstantConditions)
    constantsHold = constantsHold && Holds(*condition, context);
  const std::vector<TExpToken*>& conditions = run.Levels.front().Conditions;
  target.Record.assign(cursor.RecordSize(), 0);
  if (constantsHold) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(target.Record) == 0) {
      bool accepted = true;
      for (TExpToken* condition : conditions) accepted = accepted && Holds(*condition, context);
      for (TExpToken* condition : run.RowConditions) accepted = accepted && Holds(*condition, context);
      if (accepted) numbers.push_back(cursor.GetPhysicalRecordNumber());
      cursor.FreeAllBlobs(false);
    }
  }
  // The rows are known: the walk's filters go, and each row is found by its record number.
  DropFilters();
  cursor.SetIndexNumber(PhysicalOrderIndex);

  // The statement's own transaction when the database has none, committed every interval rows.
  const bool own = !FDatabase.InTransaction();
  int64_t interval = 0;
  if (query.CommitIntervalGiven) {
    interval = query.CommitInterval;
  } else if (own) {
    const TDataEngine* engine = EngineInstance();
    const int64_t bufferSize = engine ? engine->Settings().MaxTableDataBufferSize : 32768;
    const int64_t bufferCount = engine ? engine->Settings().MaxTableDataBufferCount : 8192;
    interval = std::min<int64_t>(2 * bufferSize / std::max<int64_t>(cursor.RecordSize(), 1), bufferCount);
  }
  interval = std::max<int64_t>(interval, 1);
  if (own) FDatabase.StartTransaction({target.TableName});

  const int64_t total = int64_t(numbers.size());
  int32_t lastPercent = 0;
  int32_t count = 0;
  bool aborted = false;
  std::vector<uint8_t> bookmark(4, 0);
  try {
    for (size_t i = 0; i < numbers.size(); ++i) {
      std::memcpy(bookmark.data(), &numbers[i], 4);
      if (!cursor.SetToBookmark(bookmark, false, true)) continue;
      // The record as it stands now, then (for UPDATE) its edit with the record lock.
      const int32_t current = cursor.GetCurrentRecord(target.Record, false);
      if (current != 0) cursor.CheckError(uint16_t(current));
      if (FKind == skUpdate) {
        const int32_t read = cursor.GetCurrentRecord(target.Record, true);
        if (read != 0) cursor.CheckError(uint16_t(read));
        try {
          for (size_t f = 0; f < FInsertFields.size(); ++f) {
            TUpdateValue& value = *query.UpdateValues[f];
            if (!value.Expression) continue;
            EvaluateExpression(*value.Expression, context);
            StoreValue(cursor, target.Record, FInsertFields[f], *value.Expression, value.SourceText,
                       "UPDATE");
          }
          cursor.ModifyRecord(target.Record);
        } catch (...) {
          cursor.FreeAllBlobs(true);
          cursor.CancelRecord();
          throw;
        }
      } else {
        cursor.DeleteRecord(target.Record);
      }
      ++count;
      if (!own) FRowsAffected = count;
      if ((own || query.CommitIntervalGiven) && count % interval == 0) {
        FDatabase.Commit(query.CommitFlush, false);
        cursor.SaveChangeCounters();
        FRowsAffected = count;
      }
      if (ReportProgress(int64_t(i) + 1, total, lastPercent)) {
        aborted = true;
        break;
      }
    }
    if (own) {
      if (aborted)
        FDatabase.Rollback();
      else
        FDatabase.Commit(query.CommitFlush, true);
    }
  } catch (...) {
    if (own && FDatabase.InTransaction()) {
      try {
        FDatabase.Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  ReportFinalProgress(aborted, lastPercent);
  // An abort keeps the rows of the intervals already committed.
  if (!aborted || !own) FRowsAffected = count;
  return !aborted;
}

}  // namespace deziva
