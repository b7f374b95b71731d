// UPDATE and DELETE over one table: the rows are found with the WHERE as a SELECT finds them
// (filters, per-row conditions, IN sub-selects), then changed inside the database's transaction
// or one of the statement's own that commits every so many rows.
//
// The rows to change are taken before the first change, by physical record number (and their key
// in the index walked, to find them again quickly), so that an UPDATE of an index key the cursor
// walks never meets a row again and a DELETE never skips one.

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

// The transaction of INSERT ... SELECT, UPDATE and DELETE, in the target table's database: that
// database's own when it has one (committed every interval rows only with COMMIT INTERVAL), else
// one of the statement's that commits every interval rows and at the end, and rolls back on an
// abort or a failure (the rows of committed intervals stay).
class TChangeTransaction {
 public:
  TChangeTransaction(TDataDirectory& database, const TDataQuery& query, TDataCursor& cursor,
                     const std::string& tableName)
      : FDatabase(database), FQuery(query), FCursor(cursor), FOwn(!database.InTransaction()) {
    if (query.CommitIntervalGiven) {
      FInterval = query.CommitInterval;
    } else if (FOwn) {
      const TDataEngine* engine = EngineInstance();
      const int64_t bufferSize = engine ? engine->Settings().MaxTableDataBufferSize : 32768;
      const int64_t bufferCount = engine ? engine->Settings().MaxTableDataBufferCount : 8192;
      FInterval = std::min<int64_t>(2 * bufferSize / std::max<int64_t>(cursor.RecordSize(), 1), bufferCount);
    }
    FInterval = std::max<int64_t>(FInterval, 1);
    if (FOwn) FDatabase.StartTransaction({tableName});
  }
  ~TChangeTransaction() {
    if (!FOwn || FEnded || !FDatabase.InTransaction()) return;
    try {
      FDatabase.Rollback();
    } catch (...) {
    }
  }
  TChangeTransaction(const TChangeTransaction&) = delete;
  TChangeTransaction& operator=(const TChangeTransaction&) = delete;

  // After each row written; rows affected as the caller may report them.
  void RowDone(int32_t count, int32_t& rowsAffected) {
    if (!FOwn) rowsAffected = count;
    if ((FOwn || FQuery.CommitIntervalGiven) && count % FInterval == 0) {
      FDatabase.Commit(FQuery.CommitFlush, false);
      FCursor.SaveChangeCounters();
      rowsAffected = count;
    }
  }
  void Finish(bool aborted, int32_t count, int32_t& rowsAffected) {
    FEnded = true;
    if (FOwn) {
      if (aborted) {
        FDatabase.Rollback();
      } else {
        FDatabase.Commit(FQuery.CommitFlush, true);
        // As after an interval's commit: the counters moved on by this cursor's own rows, which the
        // next execution's refresh need not take for another writer's.
        FCursor.SaveChangeCounters();
      }
    }
    if (!aborted || !FOwn) rowsAffected = count;
  }

 private:
  TDataDirectory& FDatabase;
  const TDataQuery& FQuery;
  TDataCursor& FCursor;
  const bool FOwn;
  int64_t FInterval = 0;
  bool FEnded = false;
};

// The records a change walk took, in walk order, found again one by one for their change. Each is
// known by its physical record number and, when the walk read an index, by its key there: a seek
// in that index finds it without making the whole table the cursor's physical view, whose making
// reads every record number of the table. A key that does not lead to its record (changed since,
// by another user or by an earlier row of a joined change) sends that record and the ones after
// it to physical order, as every change went before. A change of many of the table's records
// takes physical order at once. The cursor ends on the index it walked.
class TChangeRows {
 public:
  explicit TChangeRows(TDataCursor& cursor)
      : FCursor(cursor),
        FIndex(cursor.IndexNumber()),
        FByKey(!cursor.IsPhysicalOrder()),
        FKeySize(FByKey ? cursor.BookmarkSize() : 0) {}
  ~TChangeRows() {
    if (!FSwitched) return;
    try {
      FCursor.SetIndexNumber(FIndex);
    } catch (...) {
    }
  }
  TChangeRows(const TChangeRows&) = delete;
  TChangeRows& operator=(const TChangeRows&) = delete;

  // The walk's current record.
  void Add() {
    FNumbers.push_back(FCursor.GetPhysicalRecordNumber());
    if (!FByKey) return;
    const size_t at = FKeys.size();
    FKeys.resize(at + FKeySize);
    FCursor.GetBookmark(std::span<uint8_t>(FKeys).subspan(at, FKeySize));
  }
  size_t Count() const { return FNumbers.size(); }
  // Once the walk's filters are gone, before the changes.
  void Begin() {
    const int64_t table = std::max<int64_t>(FCursor.GetTableRecordCount(), 0);
    if (FByKey && int64_t(FNumbers.size()) > std::max<int64_t>(table / 8, 64)) FByKey = false;
    if (!FByKey) ToPhysicalOrder();
  }
  // Makes record i current; false when it is gone.
  bool Find(size_t i) {
    if (FByKey) {
      const std::span<const uint8_t> key(FKeys.data() + i * FKeySize, FKeySize);
      if (FCursor.SetToBookmark(key, false, true) && FCursor.GetPhysicalRecordNumber() == FNumbers[i])
        return true;
      FByKey = false;
      ToPhysicalOrder();
    }
    uint8_t bookmark[4];
    std::memcpy(bookmark, &FNumbers[i], 4);
    return FCursor.SetToBookmark(bookmark, false, true);
  }

 private:
  void ToPhysicalOrder() {
    if (FCursor.IsPhysicalOrder()) return;
    FSwitched = true;
    FCursor.SetIndexNumber(PhysicalOrderIndex);
  }

  TDataCursor& FCursor;
  const uint8_t FIndex;
  bool FByKey;
  const size_t FKeySize;
  bool FSwitched = false;
  std::vector<int32_t> FNumbers;
  std::vector<uint8_t> FKeys;  // FKeySize bytes per record
};

// Stores an UPDATE's values into the record and writes it; a value or a write that fails
// cancels the edit and lets its BLOB values go.
template <class TStore>
void ModifyWithValues(TDataCursor& cursor, std::vector<uint8_t>& record, TStore store) {
  try {
    store();
    cursor.ModifyRecord(record);
  } catch (...) {
    cursor.FreeAllBlobs(true);
    cursor.CancelRecord();
    throw;
  }
}

}  // namespace

void TQueryStatement::PrepareChange() {
  TDataQuery& query = Query();
  const bool joined = query.SourceTables.size() > 1 || !query.JoinExpressions.empty();
  TSourceTable& target = *query.FirstSourceTable();
  OpenSourceTable(target, true);
  TDataCursor& cursor = *target.Cursor;
  if (joined) {
    // The walk of a SELECT over the same tables, the target first; its rows go to the change.
    PrepareCanned(query);
  } else {
    PrepareSubQueries(query);
  }

  const TBindingScope binding(*this, query);
  if (FKind == TStatementKind::Update) {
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
    CheckAssignmentValues(target);
  }
  if (joined) return;
  if (query.Where) Verifier().VerifyCondition(*query.Where);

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
  if (query.SourceTables.size() > 1 || !query.JoinExpressions.empty()) return ExecuteJoinedChange();
  if (!RunSubQueries(query)) return false;
  // Without sub-selects or a plan the refresh may wait for a key lookup (ApplyConditions).
  run.RefreshAtKey = !FPlanWanted && query.SubQueries.empty();
  if (!run.RefreshAtKey) cursor.Refresh();
  PlanTables(query);
  ApplyConditions(run);

  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  TChangeRows rows(cursor);
  bool constantsHold = true;
  for (TExpToken* condition : run.ConstantConditions)
    constantsHold = constantsHold && Holds(*condition, context);
  const std::vector<TExpToken*>& conditions = run.Levels.front().Conditions;
  target.Record.assign(cursor.RecordSize(), 0);
  if (constantsHold) {
    WalkLevel(run.Levels.front(), [&] {
      bool accepted = true;
      for (TExpToken* condition : conditions) accepted = accepted && Holds(*condition, context);
      for (TExpToken* condition : run.RowConditions) accepted = accepted && Holds(*condition, context);
      if (accepted) rows.Add();
      cursor.FreeAllBlobs(false);
      return true;
    });
  }
  // The rows are known: the walk's filters go, and each row is found again.
  DropFilters();
  rows.Begin();

  TChangeTransaction transaction(cursor.Directory(), query, cursor, target.TableName);
  const int64_t total = int64_t(rows.Count());
  int32_t lastPercent = 0;
  int32_t count = 0;
  bool aborted = false;
  {
    for (size_t i = 0; i < rows.Count(); ++i) {
      if (!rows.Find(i)) continue;
      // The record as it stands now, then (for UPDATE) its edit with the record lock.
      const int32_t current = cursor.GetCurrentRecord(target.Record, false);
      if (current != 0) cursor.CheckError(uint16_t(current));
      if (FKind == TStatementKind::Update) {
        const int32_t read = cursor.GetCurrentRecord(target.Record, true);
        if (read != 0) cursor.CheckError(uint16_t(read));
        ModifyWithValues(cursor, target.Record, [&] {
          for (size_t f = 0; f < FInsertFields.size(); ++f) {
            TUpdateValue& value = *query.UpdateValues[f];
            if (!value.Expression) continue;
            EvaluateExpression(*value.Expression, context);
            StoreValue(cursor, target.Record, FInsertFields[f], *value.Expression, value.SourceText,
                       "UPDATE");
          }
        });
      } else {
        cursor.DeleteRecord(target.Record);
      }
      transaction.RowDone(++count, FRowsAffected);
      if (ReportProgress(int64_t(i) + 1, total, lastPercent)) {
        aborted = true;
        break;
      }
    }
    transaction.Finish(aborted, count, FRowsAffected);
  }
  ReportFinalProgress(aborted, lastPercent);
  return !aborted;
}

}  // namespace deziva

namespace deziva {

namespace {

// A value computed on a joined row, kept until the row's target record is changed.
struct TStoredValue {
  bool IsNull = true;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Scale = 0;
  std::vector<uint8_t> Bytes;
};

TStoredValue StoredValueOf(const TExpToken& node) {
  TStoredValue value;
  value.IsNull = node.IsNull;
  value.DataType = node.DataType;
  value.SubType = node.SubType;
  value.Scale = node.Scale;
  if (!node.IsNull && node.Size > 0) value.Bytes.assign(node.Value(), node.Value() + node.Size);
  return value;
}

void LoadStoredValue(const TStoredValue& value, TExpToken& node) {
  node.DataType = value.DataType;
  node.SubType = value.SubType;
  node.Scale = value.Scale;
  node.IsNull = value.IsNull;
  node.SetValueSize(int32_t(value.Bytes.size()));
  if (!value.Bytes.empty()) std::memcpy(node.Value(), value.Bytes.data(), value.Bytes.size());
}

}  // namespace

// UPDATE and DELETE over joins: the target drives the walk; each joined row names its target
// record (and, for UPDATE, the values it gives, computed over the record as the joined rows before
// it left it). The changes are made once the walk is over, so no changed record is met again. A
// record that several joined rows name is deleted once and updated once for each of them, in walk
// order.
bool TQueryStatement::ExecuteJoinedChange() {
  TDataQuery& query = Query();
  TQueryRun& run = *RunOf(&query);
  TSourceTable& target = *query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  if (!RunSubQueries(query)) return false;
  for (const auto& table : query.SourceTables) table->Cursor->Refresh();
  PlanTables(query);
  ApplyConditions(run);

  struct TChange {
    int32_t Number = 0;
    size_t Row = 0;  // in rows
    std::vector<TStoredValue> Values;
  };
  std::vector<TChange> changes;
  TChangeRows rows(cursor);
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();
  run.OnRow = [&] {
    TChange change;
    change.Number = cursor.GetPhysicalRecordNumber();
    change.Row = rows.Count();
    rows.Add();
    if (FKind == TStatementKind::Update) {
      for (const auto& value : query.UpdateValues) {
        if (!value->Expression) {
          change.Values.emplace_back();
          continue;
        }
        EvaluateExpression(*value->Expression, context);
        change.Values.push_back(StoredValueOf(*value->Expression));
      }
      // The target's row takes the new values at once, so that the joined rows after this one
      // see the record as updated (as a rewrite and read would leave it). BLOBs are written at
      // the end only.
      TExpToken node;
      for (size_t f = 0; f < FInsertFields.size() && f < change.Values.size(); ++f) {
        if (!query.UpdateValues[f]->Expression || cursor.FieldDef(FInsertFields[f]).FieldType == ftBlob)
          continue;
        LoadStoredValue(change.Values[f], node);
        StoreValue(cursor, target.Record, FInsertFields[f], node, query.UpdateValues[f]->SourceText,
                   "UPDATE");
      }
    }
    changes.push_back(std::move(change));
  };
  const bool walked = GenerateRows(run);
  run.OnRow = nullptr;
  FRowsAffected = 0;
  if (!walked) return false;
  if (FKind == TStatementKind::Delete) {
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TChange& a, const TChange& b) { return a.Number < b.Number; });
    changes.erase(std::unique(changes.begin(), changes.end(),
                              [](const TChange& a, const TChange& b) { return a.Number == b.Number; }),
                  changes.end());
  }
  DropFilters();
  rows.Begin();

  TChangeTransaction transaction(cursor.Directory(), query, cursor, target.TableName);
  int32_t count = 0;
  TExpToken node;
  for (const TChange& change : changes) {
    if (!rows.Find(change.Row)) continue;
    const int32_t current = cursor.GetCurrentRecord(target.Record, false);
    if (current != 0) cursor.CheckError(uint16_t(current));
    if (FKind == TStatementKind::Update) {
      const int32_t read = cursor.GetCurrentRecord(target.Record, true);
      if (read != 0) cursor.CheckError(uint16_t(read));
      ModifyWithValues(cursor, target.Record, [&] {
        for (size_t f = 0; f < FInsertFields.size() && f < change.Values.size(); ++f) {
          LoadStoredValue(change.Values[f], node);
          StoreValue(cursor, target.Record, FInsertFields[f], node, query.UpdateValues[f]->SourceText,
                     "UPDATE");
        }
      });
    } else {
      cursor.DeleteRecord(target.Record);
    }
    transaction.RowDone(++count, FRowsAffected);
  }
  transaction.Finish(false, count, FRowsAffected);
  return true;
}

// INSERT ... SELECT: the source SELECT fills its result table, whose rows are then appended to
// the target in the result's order.
bool TQueryStatement::ExecuteInsertSelect() {
  TDataQuery& query = Query();
  TSourceTable& target = *query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  TQueryRun& source = *RunOf(query.SubQueries.front().get());
  if (FPlanWanted) {
    Plan(std::string(80, '-'));
    Plan("Sub-query");
    Plan(std::string(80, '-'));
    Plan("");
    Plan(source.Query.StatementText);
    Plan("");
  }
  if (!ExecuteCanned(source)) return false;
  if (FPlanWanted) {
    Plan(std::string(80, '-'));
    Plan("");
  }
  FRowsAffected = 0;
  cursor.Refresh();
  PlanTables(query);

  // The source rows are read through column nodes of its result table.
  TSourceTable& rows = *source.Result;
  TDataCursor& result = *rows.Cursor;
  std::vector<std::unique_ptr<TExpToken>> columns;
  std::vector<std::string> names;
  for (size_t c = 0; c < source.Columns.size(); ++c) {
    if (source.Columns[c].Hidden) continue;
    const TFieldDesc& field = result.FieldDef(int32_t(c + 1));
    auto column = NewResultColumn(field, int32_t(c + 1), rows);
    columns.push_back(std::move(column));
    names.push_back(source.Columns[c].Name);
  }
  TEvalContext context;
  context.Columns = this;
  context.LocaleId = cursor.LocaleID();
  context.Hooks = &FDatabase.Session().Hooks();

  TChangeTransaction transaction(cursor.Directory(), query, cursor, target.TableName);
  std::vector<uint8_t> sourceRecord(result.RecordSize(), 0);
  target.Record.assign(cursor.RecordSize(), 0);
  const int64_t total = result.GetRecordCount();
  int32_t lastPercent = 0;
  int32_t count = 0;
  bool aborted = false;
  result.SetToBegin();
  while (result.GetNextRecord(sourceRecord) == 0) {
    context.Record = sourceRecord;
    std::fill(target.Record.begin(), target.Record.end(), uint8_t(0));
    cursor.InitRecord(target.Record);
    try {
      for (size_t c = 0; c < columns.size() && c < FInsertFields.size(); ++c) {
        EvaluateExpression(*columns[c], context);
        StoreValue(cursor, target.Record, FInsertFields[c], *columns[c], names[c], "INSERT");
      }
      cursor.AppendRecord(target.Record);
    } catch (...) {
      cursor.FreeAllBlobs(true);
      throw;
    }
    result.FreeAllBlobs(false);
    transaction.RowDone(++count, FRowsAffected);
    if (ReportProgress(count, total, lastPercent)) {
      aborted = true;
      break;
    }
  }
  transaction.Finish(aborted, count, FRowsAffected);
  ReportFinalProgress(aborted, lastPercent);
  return !aborted;
}

}  // namespace deziva
