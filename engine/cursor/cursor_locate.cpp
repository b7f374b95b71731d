// LOCATE: through an index the requested fields lead, or through a temporary filter of equality
// comparisons when no index fits (or a range is set on another index, which must keep limiting
// the search).

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table.h"

namespace deziva {

// Finds a record whose fields equal those in a value buffer, with the buffer read by field number.
// A remote cursor passes the whole call on. Locally, FindIndexForFields decides the route: with a
// range set, LocateByIndex runs only when the index found is the current one, say slot 2 while
// FIndexNumber is 2. Otherwise LocateByFilter builds an expression tree, activates it as a filter,
// goes to the first accepted record and drops the filter again. When nothing matches, that route
// puts the cursor back where it stood.
bool TDataCursor::Locate(std::span<const int16_t> fields, std::span<uint8_t> recordOut, int32_t partialLength,
                         bool caseInsensitive, std::span<const uint8_t> values) {
  if (values.empty() || fields.empty() || !Active) return false;
  if (FRemote) {
    CheckBuffer(values);
    return FRemote->Locate(fields, recordOut, partialLength, caseInsensitive, values);
  }
  const int slot = FindIndexForFields(fields, false, caseInsensitive);
  if (slot >= 0 && (!RangeActive || uint8_t(slot) == FIndexNumber))
    return LocateByIndex(fields, recordOut, partialLength, caseInsensitive, values);
  return LocateByFilter(fields, recordOut, partialLength, caseInsensitive, values);
}

bool TDataCursor::LocateByFilter(std::span<const int16_t> fields, std::span<uint8_t> recordOut,
                                 int32_t partialLength, bool caseInsensitive,
                                 std::span<const uint8_t> values) {
  if (values.empty() || fields.empty() || !Active) return false;
  CheckBuffer(values);
  // "field = value AND field = value ...", left-deep; the last string field over its first
  // partialLength characters.
  std::unique_ptr<TExpToken> tree;
  // fields.size() stands for "no string field": i never reaches it, so partialLength then applies
  // to nothing. For an integer and two strings it ends as 2, and the string at 1 is compared
  // whole.
  size_t lastString = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDesc* field = FTable->FindFieldDesc(fields[i]);
    // Unknown numbers are refused before a token is built, which is why the second loop
    // dereferences FindFieldDesc without a null check.
    if (field == nullptr) {
      TErrorNames names = ErrorNames();
      names.FieldName = std::to_string(fields[i]);
      RaiseEngineError(DEZIVA_OUTOFRANGE, names);
    }
    if (field->FieldType == ftString) lastString = i;
  }
  std::vector<uint8_t> copy(values.begin(), values.end());
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDesc& field = *FTable->FindFieldDesc(fields[i]);
    auto column = std::make_unique<TExpToken>();
    column->Kind = nkColumn;
    column->ColumnName = field.Name;
    column->Text = field.Name;
    column->FieldNumber = int16_t(field.FieldNumber);
    column->DataType = field.FieldType;
    column->SubType = field.SubType;
    column->Scale = uint8_t(field.Decimals);
    column->Source = this;
    column->SetValueSize(field.FieldType == ftBlob ? FieldTypeValueSize(field.FieldType, field.SubType)
                                                   : int32_t(field.PhysicalSize));
    auto constant = std::make_unique<TExpToken>();
    // Set only to tell GetFieldForExpression which field to fetch; it goes back to 0 once the
    // token holds the value as a constant.
    constant->FieldNumber = int16_t(field.FieldNumber);
    GetFieldForExpression(copy, *constant);
    constant->Kind = nkConstant;
    constant->Source = nullptr;
    constant->FieldNumber = 0;
    constant->DataType = field.FieldType;
    constant->SubType = field.SubType;
    constant->Scale = uint8_t(field.Decimals);
    auto comparison = std::make_unique<TExpToken>();
    const bool isString = field.FieldType == ftString;
    // With partialLength 3 and exact case, the last string field becomes nkCompare with
    // PartialLength 3, while an earlier string stays nkBinary.
    comparison->Kind =
        isString && (caseInsensitive || (partialLength > 0 && i == lastString)) ? nkCompare : nkBinary;
    comparison->Code = opEqual;
    comparison->Text = "=";
    comparison->DataType = ftBoolean;
    comparison->CaseInsensitive = caseInsensitive;
    if (isString && partialLength > 0 && i == lastString) comparison->PartialLength = partialLength;
    comparison->SetValueSize(2);
    column->Parent = comparison.get();
    constant->Parent = comparison.get();
    comparison->Left = std::move(column);
    comparison->Right = std::move(constant);
    if (!tree) {
      tree = std::move(comparison);
      continue;
    }
    auto conjunction = std::make_unique<TExpToken>();
    conjunction->Kind = nkBinary;
    conjunction->Code = opAnd;
    conjunction->Text = "AND";
    conjunction->DataType = ftBoolean;
    conjunction->SetValueSize(2);
    // Fields a, b, c give ((a AND b) AND c). Both Parent links must be set before the moves below
    // leave tree and comparison null.
    tree->Parent = conjunction.get();
    comparison->Parent = conjunction.get();
    conjunction->Left = std::move(tree);
    conjunction->Right = std::move(comparison);
    tree = std::move(conjunction);
  }

  // Where the cursor stands, to come back to when nothing is found.
  const std::vector<uint8_t> savedRecord = FCurrentRecord;
  const int32_t savedPhysical = FRecordNumber;
  const bool savedBeginning = AtBeginning(), savedEnd = AtEnd();
  TFilter* filter = AddFilter(std::nullopt, tree.release(), true, nullptr);
  bool found = false;
  try {
    ActivateFilter(filter);
    // Lives until the try block ends, so after an error it is already gone when the handler drops
    // the filter.
    TSyncGuard guard(*this);
    if (GetRecordCount() > 0) {
      GoFirst();
      SetFlags(false, false);
      ReadCurrentRecord(1);
      SkipRejectedRecords(1);
      // Both flags must be clear: SkipRejectedRecords sets AtEnd when it ran off the view and had
      // to come back. An empty view, whose flags were cleared above, still fails HasCurrentKey.
      found = GetRecordCount() > 0 && HasCurrentKey() && !AtEnd() && !AtBeginning();
    }
    DropFilter(filter);
  } catch (...) {
    try {
      DropFilter(filter);
    } catch (...) {
      // The first error is the one reported.
    }
    throw;
  }
  if (!found) {
    // Record and flags go back before ResyncToCurrentRecord, which builds its key from
    // FCurrentRecord and keeps the flags it finds.
    FCurrentRecord = savedRecord;
    FRecordNumber = savedPhysical;
    SetFlags(savedBeginning, savedEnd);
    if (!IsPhysicalOrder()) ResyncToCurrentRecord();
    ReadCurrentRecord(0);
    return false;
  }
  // A shorter buffer gets only the head of the record, an empty one nothing.
  if (!recordOut.empty())
    std::memcpy(recordOut.data(), FCurrentRecord.data(), std::min(recordOut.size(), FCurrentRecord.size()));
  return true;
}

}  // namespace deziva
