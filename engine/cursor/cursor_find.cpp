// FIND, LOCATE through an index, SETRANGE and RESETRANGE on the cursor's current index, and the
// record-based searches of the SQL engine. Every search is a seek of the positioning layer; a
// prefix search pads the key low behind the prefix, seeks the nearest key and compares the prefix.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"

namespace deziva {

// ---- helpers ----

size_t TDataCursor::KeyPrefixLength(int32_t fieldCount, int32_t partialLength) const {
  size_t length = 0;
  const size_t count = std::min(size_t(std::max(fieldCount, 0)), FIdx->KeyFieldDefs.size());
  for (size_t i = 0; i < count; ++i) length += FieldKeySize(FIdx->KeyFieldDefs[i]) + 1u;
  if (partialLength > 0) length += size_t(partialLength) + 1u;
  return std::min<size_t>(length, FIdx->KeySize);
}

bool TDataCursor::CurrentRecordMatchesKey(const uint8_t* key, size_t n) {
  if (!HasTree() || !HasCurrentKey()) return false;
  // On the stack: a search compares its record's key without allocating it.
  std::array<uint8_t, KeyBufferSize> current;
  BuildKey(FCurrentRecord, current);
  return Tree().CompareKeys(current.data(), key, std::min<size_t>(n, FIdx->KeySize)) == 0;
}

bool TDataCursor::SearchKeyPrefix(std::span<uint8_t> key, int32_t fieldCount, int32_t partialLength,
                                  bool nearest, size_t& compareLength) {
  const int32_t keyFields = KeyFieldCount();
  const bool prefix =
      (fieldCount > 0 && fieldCount < keyFields) || !FIdx->Unique || (fieldCount == 0 && partialLength > 0);
  if (!prefix) {
    compareLength = FIdx->KeySize;
    return SeekKey(key.data(), nearest, false);
  }
  // A field count of 0 without a partial length means every key field (a non-unique index).
  const int32_t count = fieldCount == 0 && partialLength <= 0 ? keyFields : std::min(fieldCount, keyFields);
  compareLength = KeyPrefixLength(count, partialLength);
  FillKeyLow(key, compareLength);
  // Always the nearest key, confirmed over the prefix.
  SeekKey(key.data(), true, false);
  return GetRecordCount() > 0 && HasCurrentKey() &&
         Tree().CompareKeys(Tree().CurrentKey(), key.data(), compareLength) == 0;
}

void TDataCursor::SettleAfterSearch() {
  ReadCurrentRecord(1);
  SkipRejectedRecords(1);
  if (AtEnd()) {
    // Past the last key: on the last record.
    GoLast();
    ReadCurrentRecord(2);
    SkipRejectedRecords(2);
  }
}

namespace {

void CopyRecordOut(std::span<uint8_t> out, const std::vector<uint8_t>& record) {
  if (!out.empty()) std::memcpy(out.data(), record.data(), std::min(out.size(), record.size()));
}

}  // namespace

// ---- FIND ----

bool TDataCursor::FindKey(bool keyGiven, std::span<const uint8_t> keyOrRecord, std::span<uint8_t> recordOut,
                          int32_t partialLength, bool nearest, int32_t fieldCount) {
  if (FRemote && !keyOrRecord.empty() && FIdx->KeySize != 0) {
    if (!keyGiven) CheckBuffer(keyOrRecord);
    const std::vector<uint8_t> key =
        keyGiven ? std::vector<uint8_t>(keyOrRecord.begin(), keyOrRecord.end()) : BuildKey(keyOrRecord);
    return FRemote->FindKey(key, recordOut, partialLength, nearest, fieldCount);
  }
  if (keyOrRecord.empty() || !HasTree()) return false;
  TSyncGuard guard(*this);
  TKeepMissLock missLock(*this);
  std::array<uint8_t, KeyBufferSize> key{};
  if (keyGiven) {
    std::memcpy(key.data(), keyOrRecord.data(), std::min<size_t>(keyOrRecord.size(), FIdx->KeySize));
  } else {
    CheckBuffer(keyOrRecord);
    BuildKey(keyOrRecord, key);
  }
  size_t compareLength = FIdx->KeySize;
  bool found = SearchKeyPrefix(key, fieldCount, partialLength, nearest, compareLength);
  SettleAfterSearch();
  // Skipping rejected records may have moved the cursor off the key.
  if (!nearest && found) found = CurrentRecordMatchesKey(key.data(), compareLength);
  CopyRecordOut(recordOut, FCurrentRecord);
  return found;
}

bool TDataCursor::FindKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> recordOut) {
  if (!HasTree()) return false;
  TSyncGuard guard(*this);
  TKeepMissLock missLock(*this);
  CheckBuffer(record);
  const std::vector<uint8_t> key = BuildKey(record);
  if (!Tree().FindExactKey(key.data())) return false;
  // The exact search keeps the old ordinal: position on the key reached to count it.
  const std::vector<uint8_t> reached(Tree().CurrentKey(), Tree().CurrentKey() + FIdx->KeySize);
  Tree().PositionOnKey(reached.data());
  ReadCurrentRecord(0);
  CopyRecordOut(recordOut, FCurrentRecord);
  return true;
}

bool TDataCursor::SeekKeyFromRecord(std::span<const uint8_t> record, int32_t fieldCount) {
  if (!HasTree()) return false;
  TSyncGuard guard(*this);
  TKeepMissLock missLock(*this);
  CheckBuffer(record);
  std::vector<uint8_t> key = BuildKey(record);
  bool matched = false;
  if (fieldCount > 0 && fieldCount < KeyFieldCount()) {
    const size_t length = KeyPrefixLength(fieldCount, 0);
    FillKeyLow(key, length);
    SeekKey(key.data(), true, false);
    matched = GetRecordCount() > 0 && HasCurrentKey() &&
              Tree().CompareKeys(Tree().CurrentKey(), key.data(), length) <= 0;
  } else {
    matched = SeekKey(key.data(), true, false);
  }
  if (AtEnd()) GoLast();
  ReadCurrentRecord(0);
  return matched;
}

// ---- LOCATE through an index ----

int TDataCursor::FindIndexForFields(std::span<const int16_t> fields, bool descendingMatters,
                                    bool caseInsensitive, std::span<const uint8_t> descending) const {
  if (!Active || FTable == nullptr || fields.empty() || fields.size() > size_t(MaxIndexFields)) return -1;
  bool anyString = false;
  for (const int16_t number : fields) {
    const TFieldDesc* field = FTable->FindFieldDesc(number);
    if (field == nullptr) return -1;
    anyString = anyString || field->FieldType == ftString;
  }
  const int count = SecondaryIndexCount();
  for (int slot = 0; slot <= count && slot < FullTextIndexSlot; ++slot) {
    const TIndexDescriptor& desc = FTable->GetIndexDesc(slot);
    // LOCATE allows prefixes: the fields lead the index, in order.
    bool fits = !anyString || (desc.GetFlag(index_desc_offset::CaseInsensitive) != 0) == caseInsensitive;
    for (size_t i = 0; fits && i < fields.size(); ++i) {
      fits = desc.GetFieldNumber(int(i)) == uint16_t(fields[i]);
      if (fits && descendingMatters) {
        const bool wanted = i < descending.size() && descending[i] != 0;
        fits = (desc.GetFlag(index_desc_offset::FieldDescending + i) != 0) == wanted;
      }
    }
    if (fits) return slot;
  }
  return -1;
}

bool TDataCursor::LocateByIndex(std::span<const int16_t> fields, std::span<uint8_t> recordOut,
                                int32_t partialLength, bool caseInsensitive,
                                std::span<const uint8_t> values) {
  if (values.empty() || !Active) return false;
  CheckBuffer(values);
  const int slot = FindIndexForFields(fields, false, caseInsensitive);
  // A range on another index must keep limiting the search: that is the filter's work.
  if (slot < 0 || (RangeActive && uint8_t(slot) != FIndexNumber)) return false;
  TSyncGuard guard(*this);
  TKeepMissLock missLock(*this);
  const uint8_t own = FIndexNumber;
  const bool sameIndex = uint8_t(slot) == own;
  // Where the cursor stands, to come back to when nothing is found on another index.
  const std::vector<uint8_t> savedRecord = FCurrentRecord;
  const int32_t savedPhysical = FRecordNumber;
  const bool savedBeginning = AtBeginning(), savedEnd = AtEnd();
  bool found = false;
  int32_t foundRecord = 0;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  size_t compareLength = 0;
  try {
    SelectIndex(uint8_t(slot));
    BuildKey(values, key);
    const int32_t fieldCount = int32_t(fields.size());
    found = partialLength > 0 ? SearchKeyPrefix(key, fieldCount - 1, partialLength, false, compareLength)
                              : SearchKeyPrefix(key, fieldCount, 0, false, compareLength);
    SettleAfterSearch();
    if (found) found = CurrentRecordMatchesKey(key.data(), compareLength);
    foundRecord = GetPhysicalRecordNumber();
    if (!sameIndex) SelectIndex(own);
  } catch (...) {
    SelectIndex(own);
    throw;
  }
  if (!sameIndex && found) {
    if (IsPhysicalOrder()) {
      found = InFilter(uint32_t(foundRecord));
      if (found) {
        FRecordNumber = foundRecord;
        SetFlags(false, false);
      }
    } else {
      // The found record in the cursor's own order.
      const std::vector<uint8_t> ownKey = BuildKey(FCurrentRecord);
      SeekKey(ownKey.data(), true, false);
      ReadCurrentRecord(0);
      found = CurrentRecordMatchesKey(ownKey.data(), FIdx->KeySize);
    }
    ReadCurrentRecord(0);
  }
  if (!found) {
    // Nothing found: back where the cursor stood.
    FCurrentRecord = savedRecord;
    FRecordNumber = savedPhysical;
    SetFlags(savedBeginning, savedEnd);
    if (!IsPhysicalOrder()) ResyncToCurrentRecord();
    ReadCurrentRecord(0);
    return false;
  }
  if (found) CopyRecordOut(recordOut, FCurrentRecord);
  return found;
}

// ---- SETRANGE, RESETRANGE ----

std::vector<uint8_t> TDataCursor::RangeKey(bool keysGiven, std::span<const uint8_t> source,
                                           int32_t fieldCount, bool high) {
  std::vector<uint8_t> key(KeyBufferSize, 0);
  if (source.empty()) return key;  // no key: null in every key field
  if (keysGiven) {
    std::memcpy(key.data(), source.data(), std::min<size_t>(source.size(), FIdx->KeySize));
  } else {
    CheckBuffer(source);
    BuildKey(source, key);
  }
  const int32_t keyFields = KeyFieldCount();
  if ((fieldCount > 0 && fieldCount < keyFields) || !FIdx->Unique) {
    const size_t length = KeyPrefixLength(fieldCount == 0 ? keyFields : std::min(fieldCount, keyFields), 0);
    if (high) {
      FillKeyHigh(key, length);
    } else {
      FillKeyLow(key, length);
    }
  }
  return key;
}

void TDataCursor::SetRange(bool keysGiven, std::span<const uint8_t> start, int32_t startFieldCount,
                           std::span<const uint8_t> end, int32_t endFieldCount) {
  if (FRemote) {
    if (FIdx->KeySize == 0) return;
    // A missing key stays empty: the server reads it as null in every key field, unpadded.
    auto key = [&](std::span<const uint8_t> source) {
      if (source.empty() || keysGiven) return std::vector<uint8_t>(source.begin(), source.end());
      CheckBuffer(source);
      return BuildKey(source);
    };
    return FRemote->SetRange(key(start), startFieldCount, key(end), endFieldCount);
  }
  if (!HasTree()) return;
  TSyncGuard guard(*this);
  RangeStartKey = RangeKey(keysGiven, start, startFieldCount, false);
  RangeEndKey = RangeKey(keysGiven, end, endFieldCount, true);
  RangeKeyLength = 0;
  RangeActive = true;
  RefreshRangeAndFilters();
  Reposition();
}

void TDataCursor::ResetRange() {
  if (!Active) return;
  if (FRemote) return FRemote->ResetRange();
  TSyncGuard guard(*this);
  ClearRange();
  RefreshRangeAndFilters();
  Reposition();
}

}  // namespace deziva
