// UNION, INTERSECT and EXCEPT [ALL] of the canned path. Each partner runs into a result table of
// its own; its rows are then merged into the first query's result, left to right, through the
// "Merge" index over the row digest, which compares the shown columns (hidden ones are emptied).
// The forms without ALL first reduce the rows so far to one per digest, so that UNION, INTERSECT
// and EXCEPT give every distinct row once whatever the first query repeats. INTERSECT keeps the
// records a partner matched by physical number, apart from the records, for each partner anew.

#include <array>
#include <cstring>
#include <unordered_set>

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

// Deletes records by physical number: a delete moves a walking cursor on to the next record.
void DeleteByNumbers(TDataCursor& cursor, const std::vector<int32_t>& numbers, std::vector<uint8_t>& record) {
  if (numbers.empty()) return;
  for (int32_t number : numbers)
    if (VisitRecordNumber(cursor, number, record)) cursor.DeleteRecord(record);
}

int32_t NumberOf(std::span<const uint8_t> record) {
  return int32_t(TDataCursor::GetRecordResult(record));
}

constexpr const char* TypeMismatchMessage =
    "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation";

}  // namespace

// The partners' runs (each with its own result table) and the column checks.
void TQueryStatement::PrepareSetOperations(TQueryRun& run) {
  TDataQuery& query = run.Query;
  if (query.SetPartners.empty()) return;
  TExpressionVerifier& verifier = Verifier();
  const std::vector<size_t> visible = VisibleColumns(run);
  bool blobs = false;
  for (size_t c : visible) blobs = blobs || run.Columns[c].Expression->DataType == ftBlob;
  for (const auto& partner : query.SetPartners) {
    PrepareCanned(*partner);
    TQueryRun& partnerRun = *RunOf(partner.get());
    run.Partners.push_back(&partnerRun);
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

  // Rows are equal by their shown columns: hidden ones (ORDER BY values, aggregate helpers) are
  // emptied in the first query's rows and stay empty in the partners', so that the digests the
  // cursor stores compare the shown columns only.
  std::vector<const TFieldDesc*> hidden;
  for (size_t c = 0; c < run.Columns.size(); ++c)
    if (run.Columns[c].Hidden) hidden.push_back(&cursor.FieldDef(int32_t(c + 1)));
  auto emptyHidden = [&](std::vector<uint8_t>& buffer) {
    for (const TFieldDesc* field : hidden)
      std::fill_n(buffer.begin() + field->RecordOffset, size_t(field->PhysicalSize) + 1, uint8_t(0));
  };
  if (!hidden.empty()) {
    std::vector<int32_t> numbers;
    cursor.SetIndexNumber(PhysicalOrderIndex);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) numbers.push_back(NumberOf(record));
    for (int32_t number : numbers) {
      if (!VisitRecordNumber(cursor, number, record)) continue;
      emptyHidden(record);
      cursor.ModifyRecord(record);
    }
  }

  // Leaves one record per digest (the first in the Merge index).
  auto reduce = [&] {
    cursor.SetIndexName("Merge");
    cursor.SetToBegin();
    TMD5Digest last{};
    bool first = true;
    std::vector<int32_t> repeats;
    while (cursor.GetNextRecord(record) == 0) {
      const auto digest = TDataCursor::GetRecordHash(record);
      if (!first && std::equal(digest.begin(), digest.end(), last.begin())) {
        repeats.push_back(NumberOf(record));
        continue;
      }
      std::copy(digest.begin(), digest.end(), last.begin());
      first = false;
    }
    DeleteByNumbers(cursor, repeats, record);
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
    // The records an INTERSECT partner matched, by physical number; each INTERSECT starts afresh.
    std::unordered_set<int32_t> matched;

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
      emptyHidden(record);
      const TMD5Digest digest = cursor.RecordHash(record);
      TDataCursor::SetRecordHash(record, digest);
      switch (operation) {
        case soUnionAll:
          cursor.AppendRecord(record, {.KeepAutoInc = true});
          break;
        case soUnion:
          if (!seek()) cursor.AppendRecord(record, {.KeepAutoInc = true});
          break;
        case soIntersect:
        case soIntersectAll:
          if (!seek()) break;
          // The first record of the digest not matched yet (without ALL there is only one).
          do {
            if (matched.insert(NumberOf(found)).second) break;
          } while (cursor.GetNextRecord(found) == 0 && sameDigest(found, record));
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
      std::vector<int32_t> unmatched;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record) == 0)
        if (matched.count(NumberOf(record)) == 0) unmatched.push_back(NumberOf(record));
      DeleteByNumbers(cursor, unmatched, record);
    }
  }
  cursor.SetIndexNumber(0);
  return true;
}

}  // namespace deziva
