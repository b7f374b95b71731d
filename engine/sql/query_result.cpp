// The rows of a SELECT over one table: the table's cursor walked in its current index, the WHERE
// evaluated for each record, and the columns evaluated from the current record. A result writes
// its edits through the same cursor: a live one to the table, a canned one to its result table.

#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"

namespace deziva {

void AssignParamToNode(const TParamValue& value, TExpToken& node);

TQueryResult::TQueryResult(TQueryStatement& statement, TDataCursor& cursor, TExpToken* where, bool live,
                           int32_t rowLimit)
    : FStatement(statement),
      FCursor(cursor),
      FWhere(where),
      FLive(live),
      FRowLimit(rowLimit),
      FRecord(cursor.RecordSize(), 0) {}

TQueryResult::~TQueryResult() {
  EndEdit();
}

void TQueryResult::EndEdit() noexcept {
  if (FEditState == TEditState::None) return;
  try {
    Cancel();
  } catch (...) {
  }
  FEditState = TEditState::None;
}

uint8_t TQueryResult::ColumnType(size_t i) const {
  return FColumns.at(i).Expression->DataType;
}

uint8_t TQueryResult::ColumnSubType(size_t i) const {
  return FColumns.at(i).Expression->SubType;
}

bool TQueryResult::Accepts() {
  if (FWhere == nullptr) return true;
  TEvalContext context;
  context.Record = FRecord;
  context.Columns = &FStatement;
  context.LocaleId = FCursor.LocaleID();
  context.Hooks = &FStatement.FDatabase.Session().Hooks();
  EvaluateExpression(*FWhere, context);
  if (FWhere->IsNull || FWhere->Size <= 0) return false;
  uint16_t truth = 0;
  std::memcpy(&truth, FWhere->Value(), std::min<size_t>(sizeof truth, size_t(FWhere->Size)));
  return truth != 0;
}

// Steps forward from the cursor's position to the next record the WHERE accepts.
bool TQueryResult::Settle(bool found) {
  while (found) {
    if (FRowLimit >= 0 && FRowNumber >= FRowLimit) break;
    if (Accepts()) {
      ++FRowNumber;
      FEof = false;
      return true;
    }
    found = Step();
  }
  FEof = true;
  std::fill(FRecord.begin(), FRecord.end(), uint8_t(0));
  return false;
}

bool TQueryResult::Step() {
  return (FBackward ? FCursor.GetPriorRecord(FRecord) : FCursor.GetNextRecord(FRecord)) == 0;
}

bool TQueryResult::First() {
  FRowNumber = 0;
  if (FBackward)
    FCursor.SetToEnd();
  else
    FCursor.SetToBegin();
  return Settle(Step());
}

bool TQueryResult::Next() {
  if (FEof) return false;
  return Settle(Step());
}

int32_t TQueryResult::RowCount() {
  int32_t count = 0;
  for (bool found = First(); found; found = Next()) ++count;
  First();
  return count;
}

const TExpToken& TQueryResult::Value(size_t column) {
  TExpToken& node = *FColumns.at(column).Expression;
  if (FEof) {
    node.IsNull = true;
    return node;
  }
  // A computed field was evaluated into the record when the cursor read it.
  if (FReadsCursorFields) {
    FCursor.ExpressionFieldValue(FRecord, node);
    return node;
  }
  TEvalContext context;
  context.Record = FRecord;
  context.Columns = &FStatement;
  context.LocaleId = FCursor.LocaleID();
  context.Hooks = &FStatement.FDatabase.Session().Hooks();
  EvaluateExpression(node, context);
  return node;
}

std::string TQueryResult::Text(size_t column) {
  const TExpToken& node = Value(column);
  if (node.IsNull || node.Size <= 0) return {};
  if (node.DataType == ftBlob) {
    size_t size = size_t(node.Size);
    if (size > 0 && node.Value()[size - 1] == 0) --size;
    return std::string(reinterpret_cast<const char*>(node.Value()), size);
  }
  return node.StringValue();
}

// A live result writes to its table; a canned one to its own result table only, never to the
// source tables. Either refuses edits when its cursor was opened read-only.
void TQueryResult::CheckWritable() const {
  if (!FCursor.ReadOnly) return;
  TErrorNames names = FCursor.ErrorNames();
  RaiseEngineError(DEZIVA_OSEACCES, names);
}

void TQueryResult::Edit() {
  CheckWritable();
  if (FEof) FCursor.CheckError(DEZIVA_NOCURRREC);
  FEditRecord = FRecord;
  const int32_t result = FCursor.GetCurrentRecord(FEditRecord, true);
  if (result != 0) FCursor.CheckError(uint16_t(result));
  FEditState = TEditState::Edit;
}

void TQueryResult::Append() {
  CheckWritable();
  FEditRecord.assign(FCursor.RecordSize(), 0);
  FCursor.InitRecord(FEditRecord);
  FEditState = TEditState::Append;
}

void TQueryResult::SetValue(size_t column, const TParamValue& value) {
  const TColumn& target = FColumns.at(column);
  if (FEditState == TEditState::None) FCursor.CheckError(DEZIVA_NOCURRREC);
  TExpToken node;
  AssignParamToNode(value, node);
  FStatement.StoreValue(FCursor, FEditRecord, target.FieldPosition, node, target.Name, "UPDATE");
}

void TQueryResult::Post() {
  switch (FEditState) {
    case TEditState::None:
      return;
    case TEditState::Edit:
      FCursor.ModifyRecord(FEditRecord);
      break;
    case TEditState::Append:
      FCursor.AppendRecord(FEditRecord);
      break;
  }
  FEditState = TEditState::None;
  FRecord = FEditRecord;
  FEof = false;
}

void TQueryResult::Cancel() {
  if (FEditState == TEditState::None) return;
  FCursor.FreeAllBlobs(true);
  if (FEditState == TEditState::Edit) FCursor.CancelRecord();
  FEditState = TEditState::None;
}

void TQueryResult::Delete() {
  CheckWritable();
  if (FEof) FCursor.CheckError(DEZIVA_NOCURRREC);
  Cancel();
  FCursor.DeleteRecord(FRecord);
  // The cursor moves on to the record after the deleted one, if any; else it stands at the end.
  --FRowNumber;
  Settle(FCursor.GetCurrentRecord(FRecord, false) == 0 || Step());
}

}  // namespace deziva
