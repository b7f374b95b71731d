// UNION, INTERSECT and EXCEPT [ALL] of the canned path. Each partner runs into a result table of
// its own; its rows are then merged into the first query's result, left to right, through the
// "Merge" index over the row digest (the digest counts hidden columns as empty, so the INTERSECT
// mark does not change it). The forms without ALL first reduce the rows so far to one per digest,
// so that UNION, INTERSECT and EXCEPT give every distinct row once whatever the first query
// repeats.

#include <array>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/value_convert.h"
#include "engine/sql/query_run.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"

namespace deziva {

namespace {

bool WithoutAll(uint8_t operation) {
  return operation == soUnion || operation == soIntersect || operation == soExcept;
}

bool IsIntersect(uint8_t operation) {
  return operation == soIntersect || operation == soIntersectAll;
}

std::vector<size_t> VisibleColumns(const TQueryRun& run) {
  std::vector<size_t> visible;
  for (size_t c = 0; c < run.Columns.size(); ++c)
    if (!run.Columns[c].Hidden) visible.push_back(c);
  return visible;
}

constexpr const char* TypeMismatchMessage =
    "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation";

}  // namespace

// The partners' runs (each with its own result table), the column checks, and the INTERSECT mark.
void TQueryStatement::PrepareSetOperations(TQueryRun& run) {
  TDataQuery& query = run.Query;
  if (query.SetPartners.empty()) return;
  TExpressionVerifier& verifier = Verifier();
  const std::vector<size_t> visible = VisibleColumns(run);
  bool blobs = false;
  for (size_t c : visible) blobs = blobs || run.Columns[c].Expression->DataType == ftBlob;
  bool intersect = false;
  for (const auto& partner : query.SetPartners) {
    PrepareCanned(*partner);
    TQueryRun& partnerRun = *RunOf(partner.get());
    run.Partners.push_back(&partnerRun);
    intersect = intersect || IsIntersect(partner->SetOperation);
    const std::vector<size_t> theirs = VisibleColumns(partnerRun);
    if (theirs.size() != visible.size()) {
      const std::string message =
          "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match";
      const size_t at = std::min(theirs.size(), visible.size() + 1) - (theirs.empty() ? 0 : 1);
      if (!theirs.empty() && partnerRun.Columns[theirs[at]].Expression)
        verifier.RaiseErrorAtToken(*partnerRun.Columns[theirs[at]].Expression, message);
      RaiseExecutionError(message);
    }
    for (size_t i = 0; i < visible.size(); ++i) {
      const TExpToken& ours = *run.Columns[visible[i]].Expression;
      const TExpToken& other = *partnerRun.Columns[theirs[i]].Expression;
      if (WithoutAll(partner->SetOperation) && (blobs || other.DataType == ftBlob))
        verifier.RaiseErrorAtToken(
            ours.DataType == ftBlob ? ours : other,
            "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
            "clause on queries containing BLOB columns");
      if ((ours.DataType == ftBlob) != (other.DataType == ftBlob))
        verifier.RaiseErrorAtToken(other, TypeMismatchMessage);
    }
  }
  if (intersect) {
    auto mark = std::make_unique<TExpToken>();
    mark->Kind = nkConstant;
    mark->SetBooleanValue(false);
    TResultColumn column;
    column.Name = "Sys__Intersect__Mark" + std::to_string(run.Columns.size() + 1);
    column.Expression = mark.get();
    column.Hidden = true;
    column.Helper = true;
    run.OwnedExpressions.push_back(std::move(mark));
    run.IntersectMark = int32_t(run.Columns.size());
    run.Columns.push_back(std::move(column));
  }
}

void TQueryStatement::AddMergeIndex(TQueryRun& run, TTableDefinition& definition) {
  if (run.Query.SetPartners.empty()) return;
  TIndexDescriptor& index = definition.Indexes[size_t(definition.SecondaryCount + 1)];
  index.SetName("Merge");
  index.SetFieldNumber(0, RecordHashKeyField);
  index.SetFlag(index_desc_offset::Compression, icDuplicateByte);
  ++definition.SecondaryCount;
}

bool TQueryStatement::ApplySetOperations(TQueryRun& run) {
  if (run.Partners.empty() || !run.Result) return true;
  TDataCursor& cursor = *run.Result->Cursor;
  const std::vector<size_t> visible = VisibleColumns(run);
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  std::vector<uint8_t> found(cursor.RecordSize(), 0);
  const int32_t markPosition = run.IntersectMark + 1;
  auto marked = [&](std::span<const uint8_t> buffer) {
    bool isNull = true;
    cursor.GetField(markPosition, buffer, isNull);
    return !isNull;
  };
  // Leaves one record per digest (the first in the Merge index).
  auto reduce = [&] {
    cursor.SetIndexName("Merge");
    cursor.SetToBegin();
    TMD5Digest last{};
    bool first = true;
    while (cursor.GetNextRecord(record) == 0) {
      const auto digest = TDataCursor::GetRecordHash(record);
      if (!first && std::equal(digest.begin(), digest.end(), last.begin())) {
        cursor.DeleteRecord(record);
        continue;
      }
      std::copy(digest.begin(), digest.end(), last.begin());
      first = false;
    }
  };
  // Positions on the first record with the digest of `record`.
  auto seek = [&] { return cursor.FindKey(false, record, found, 0, false, 0); };
  auto sameDigest = [&](std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const auto x = TDataCursor::GetRecordHash(a);
    const auto y = TDataCursor::GetRecordHash(b);
    return std::equal(x.begin(), x.end(), y.begin());
  };

  for (TQueryRun* partnerRun : run.Partners) {
    const uint8_t operation = partnerRun->Query.SetOperation;
    if (FPlanWanted) {
      static constexpr const char* names[] = {
          "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
      Plan(std::string(80, '-'));
      Plan(std::string(operation <= soExceptAll ? names[operation] : "") + " query");
      Plan(std::string(80, '-'));
      Plan("");
      if (!partnerRun->Query.StatementText.empty()) {
        Plan(partnerRun->Query.StatementText);
        Plan("");
      }
    }
    if (!ExecuteCanned(*partnerRun)) return false;
    if (FPlanWanted) {
      Plan(std::string(80, '-'));
      Plan("");
    }
    cursor.Refresh();
    if (WithoutAll(operation)) reduce();
    cursor.SetIndexName("Merge");
    if (IsIntersect(operation)) {
      // Marks of an earlier INTERSECT must not count for this one.
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record) == 0)
        if (marked(record)) {
          cursor.PutField(markPosition, record, {});
          cursor.ModifyRecord(record);
        }
    }

    TDataCursor& source = *partnerRun->Result->Cursor;
    const std::vector<size_t> theirs = VisibleColumns(*partnerRun);
    std::vector<uint8_t> row(source.RecordSize(), 0);
    std::vector<TExpToken> values(theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i) {
      const TFieldDesc& field = source.FieldDef(int32_t(theirs[i] + 1));
      TExpToken& value = values[i];
      value.Kind = nkColumn;
      value.FieldNumber = int16_t(theirs[i] + 1);
      value.DataType = field.FieldType;
      value.SubType = field.SubType;
      value.Scale = field.Decimals;
      value.SetValueSize(field.FieldType == ftBlob ? FieldTypeValueSize(ftBlob, field.SubType)
                                                   : int32_t(field.PhysicalSize));
    }
    source.SetIndexNumber(0);
    source.SetToBegin();
    while (source.GetNextRecord(row) == 0) {
      std::fill(record.begin(), record.end(), uint8_t(0));
      cursor.InitRecord(record);
      try {
        for (size_t i = 0; i < theirs.size(); ++i) {
          TExpToken& value = values[i];
          source.ExpressionFieldValue(row, value);
          const int32_t position = int32_t(visible[i] + 1);
          const TFieldDesc& target = cursor.FieldDef(position);
          if (value.IsNull || target.FieldType == ftBlob) {
            StoreValue(cursor, record, position, value, run.Columns[visible[i]].Name, "SELECT");
            continue;
          }
          const int32_t targetSize =
              std::max<int32_t>(target.PhysicalSize, FieldTypeValueSize(target.FieldType, target.SubType));
          std::vector<uint8_t> buffer(size_t(std::max<int32_t>(std::max(value.Size, targetSize), 1)), 0);
          std::memcpy(buffer.data(), value.Value(), size_t(std::max<int32_t>(value.Size, 0)));
          if (!ConvertFieldValue(buffer, {value.DataType, value.Size, value.Scale},
                                 {target.FieldType, int32_t(target.PhysicalSize), target.Decimals}))
            RaiseExecutionError(TypeMismatchMessage);
          cursor.PutField(position, record, std::span<const uint8_t>(buffer.data(), target.PhysicalSize));
        }
      } catch (...) {
        cursor.FreeAllBlobs(true);
        throw;
      }
      const TMD5Digest digest = cursor.RecordHash(record);
      TDataCursor::SetRecordHash(record, digest);
      switch (operation) {
        case soUnionAll:
          cursor.AppendRecord(record);
          break;
        case soUnion:
          if (!seek()) cursor.AppendRecord(record);
          break;
        case soIntersect:
        case soIntersectAll:
          if (!seek()) break;
          // The first unmarked record of the digest (without ALL there is only one).
          while (true) {
            if (!marked(found)) {
              cursor.PutField(markPosition, found,
                              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\1\0"), 2));
              cursor.ModifyRecord(found);
              break;
            }
            if (cursor.GetNextRecord(found) != 0 || !sameDigest(found, record)) break;
          }
          break;
        case soExcept:
          // Every record of the digest goes.
          while (seek()) cursor.DeleteRecord(found);
          break;
        case soExceptAll:
          if (seek()) cursor.DeleteRecord(found);
          break;
        default:
          break;
      }
      cursor.FreeAllBlobs(true);
    }
    if (IsIntersect(operation)) {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record) == 0)
        if (!marked(record)) cursor.DeleteRecord(record);
    }
  }
  cursor.SetIndexNumber(0);
  return true;
}

}  // namespace deziva
