// Adding, building and deleting indexes of an open exclusive table, and the cursor's callback
// dispatchers that the maintenance operations report through.
//
// Crash safety of a build: before it, the table is flushed and the index file copied to its
// backup; during it, the free-page chain is set aside so that every page of the new tree lies past
// the end of the stored file, and the stored header and descriptors are not written, so the
// stored file still describes the former indexes. At the end the new pages are written, then the
// descriptors with the header (TIndexFile::WriteDescriptorsWithHeader): the write that holds the
// header and the primary descriptor is the step that makes the index exist. Records found to be
// duplicates are removed only after the build completed.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_context.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/strings.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

constexpr size_t MaxDataLostMessage = 255;

// Percent of done out of total, rounded to the nearest integer.
int32_t RoundedPercent(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  return int32_t(std::lround(double(done) * 100.0 / double(total)));
}

}  // namespace

// ---- callbacks ----

void TDataCursor::DoProgress(int32_t percent) {
  if (FProgress) FProgress(percent);
}

void TDataCursor::DoSteppedProgress(const std::string& step, int32_t percent) {
  if (FStepProgress) FStepProgress(step, percent);
}

void TDataCursor::LogMessage(const std::string& line) {
  if (FLog) FLog(line);
}

void TDataCursor::DoDataLost(TDataLossCause cause, const std::string& message, bool& stopAsking,
                             bool& continueWork) {
  if (FDataLost) FDataLost(cause, message, stopAsking, continueWork);
}

int32_t TDataCursor::ProgressStep() const {
  return std::max<int32_t>(1, Directory().ProgressStepPercent());
}

bool TDataCursor::IndexIsUnique(uint8_t number) const {
  return IndexDescAt(number).GetUnique();
}

// ---- adding ----

// A server asked to relay its data-lost questions takes the client's missing answer as the
// question's defaults, which drop the record; without a handler to ask, a local build fails on
// the duplicate instead, and so must the server's.
bool TDataCursor::RemoteDataLostSet(bool dataLostSet) const {
  return dataLostSet && static_cast<bool>(FDataLost);
}

void TDataCursor::AddPrimaryIndex(TIndexDescriptor descriptor, bool dropDuplicates, bool dataLostSet,
                                  bool progressSet) {
  if (FRemote) {
    CheckExclusive();
    CheckWritable();
    return FRemote->AddIndex(descriptor, true, RemoteDataLostSet(dataLostSet), progressSet);
  }
  AddIndex(std::move(descriptor), true, dropDuplicates);
}

void TDataCursor::AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates, bool dataLostSet,
                                    bool progressSet) {
  if (FRemote) {
    CheckExclusive();
    CheckWritable();
    return FRemote->AddIndex(descriptor, false, RemoteDataLostSet(dataLostSet), progressSet);
  }
  AddIndex(std::move(descriptor), false, dropDuplicates);
}

void TDataCursor::AddIndex(TIndexDescriptor descriptor, bool primary, bool dropDuplicates) {
  CommitBeforeMaintenance();
  CheckExclusive();
  CheckWritable();
  std::vector<TFieldDesc> fields;
  for (int32_t i = 1; i <= FTable->GetFieldCount(); ++i) fields.push_back(*FTable->GetFieldDesc(i));
  const TKeySizeResult size = ComputeIndexKeySize(descriptor, fields);
  TErrorNames names = ErrorNames();
  names.IndexName = primary ? std::string("Primary") : descriptor.GetName();
  // A key of no bytes cannot be ordered: refused for the primary index as well.
  if (size.KeySize == 0 || size.KeySize > MaxIndexKeySize ||
      int64_t(size.KeySize) > int64_t(IndexPageDataSize()) / 3)
    RaiseEngineError(DEZIVA_INVALIDKEY, names);
  const bool unique = primary || descriptor.GetUnique();
  descriptor.SetKeySize(uint16_t(size.KeySize + (unique ? 0u : 4u)));
  descriptor.SetFlag(index_desc_offset::FieldCount, uint8_t(size.FieldsFound));

  const uint8_t former = FIndexNumber;
  TIndexFile& index = IndexFile();
  FTable->FlushBuffers({.OSFlush = true});
  FTable->BackupIndexFile(Directory());
  const auto reselect = [&] {
    const uint8_t target = former == PhysicalOrderIndex || former <= SecondaryIndexCount() ? former : 0;
    SelectIndex(NoIndexChosen);
    SelectIndex(target);
  };
  try {
    if (primary) {
      FTable->AddPrimaryIndexDesc(descriptor);
    } else {
      FTable->AddSecondaryIndexDesc(descriptor);
    }
  } catch (...) {
    // The descriptor checks leave the index file as read: only the backup goes.
    FTable->RestoreIndexFile(Directory(), true, true);
    reselect();
    throw;
  }
  const uint8_t number = primary ? 0 : uint8_t(SecondaryIndexCount());
  const uint32_t freeHead = GetLE<uint32_t>(FTable->GetIndexHeader(), index_header_offset::FreePageHead);
  std::vector<int32_t> removals;
  std::exception_ptr stopError;
  bool built = false;
  try {
    index.SetFreePageHead(0);
    built = GetRecordCount() <= 0 || BuildIndex(number, dropDuplicates, removals, stopError);
    if (built) {
      index.SetFreePageHead(freeHead);
      for (int32_t record : removals) RemoveRecordFromTable(record, number);
      // New pages first, then the descriptors with the header; the flush after it writes the
      // data header, whose counter other processes compare, and syncs.
      index.FlushBuffers(false);
      index.WriteDescriptorsWithHeader();
      FTable->FlushBuffers({.ForceIndexHeader = true, .OSFlush = true});
    }
  } catch (...) {
    stopError = std::current_exception();
    built = false;
  }
  if (!built) {
    // The stored index file was not changed within its former size: the copy back restores it
    // exactly, and nothing was removed from the data and BLOB files.
    try {
      FTable->RestoreIndexFile(Directory(), false, true);
      FTable->DiscardBuffers(false, true, true);
    } catch (...) {
      reselect();
      throw;
    }
  } else {
    FTable->RestoreIndexFile(Directory(), true, true);
  }
  ClearRange();
  reselect();
  UpdateFilterActive();
  RefreshRangeAndFilters();
  SetToBegin();
  if (stopError) std::rethrow_exception(stopError);
}

bool TDataCursor::CopyPhysicalRecord(int32_t number, std::vector<uint8_t>& record) {
  bool deleted = false;
  {
    // An exclusive table reports no change; a shared one is asked once more after a refresh.
    const TRecordPin slot = PinRecord(number, false);
    const std::span<const uint8_t> data = slot->Data();
    record.assign(data.begin(), data.end());
    deleted = slot->IsDeleted();
  }
  record.resize(std::max<size_t>(record.size(), RecordSize()), 0);
  SetRecordResult(record, uint32_t(number));
  return !deleted;
}

bool TDataCursor::BuildIndex(uint8_t number, bool dropDuplicates, std::vector<int32_t>& removals,
                             std::exception_ptr& stopError) {
  SelectIndex(PhysicalOrderIndex);
  SelectIndex(number);
  const int32_t count = GetPhysicalRecordCount();
  const int32_t step = ProgressStep();
  int32_t lastReported = 0;
  bool stopAsking = false;
  bool continueWork = true;
  std::vector<uint8_t> record;
  std::vector<uint8_t> key(FIdx->KeySize);
  for (int32_t i = 1; i <= count; ++i) {
    try {
      if (CopyPhysicalRecord(i, record)) {
        BuildKey(record, key);
        if (FIdx->Unique && HasKey(key.data())) {
          if (!dropDuplicates) RaiseDuplicateKey();
          removals.push_back(i);
        } else {
          AddKey(key.data(), uint32_t(i));
        }
      }
    } catch (const EDEZIVAEngineError& e) {
      const bool duplicate = e.ErrorCode() == DEZIVA_KEYVIOL;
      // Without a handler nobody agreed to lose a record or leave it out: the build stops.
      if (!FDataLost) {
        continueWork = false;
      } else if (!stopAsking) {
        const std::string text = duplicate ? EngineErrorText(e.ErrorCode(), e.Names()) : std::string();
        DoDataLost(duplicate ? dlKeyViolation : dlUnknown, LeftString(text, int32_t(MaxDataLostMessage)),
                   stopAsking, continueWork);
      }
      if (!continueWork) {
        stopError = std::current_exception();
        return false;
      }
      if (duplicate) removals.push_back(i);
    }
    const int32_t percent = RoundedPercent(i, count);
    if (percent >= lastReported + step) {
      DoProgress(percent);
      lastReported = percent;
    }
  }
  if (lastReported != 100) DoProgress(100);
  return true;
}

void TDataCursor::RemoveRecordFromTable(int32_t recordNumber, uint8_t skipIndex) {
  std::vector<uint8_t> record;
  if (!CopyPhysicalRecord(recordNumber, record)) return;
  ForEachIndex([&](uint8_t index) {
    if (index != skipIndex) RemoveKey(BuildKey(record).data());
  });
  RemoveRecordBlobs(record);
  {
    const TRecordPin slot = PinRecord(recordNumber, false);
    FreeRecordSlot(*slot);
    ClearStoredBlobSlots(*slot);
  }
  DecTableRecordCount();
}

// ---- deleting ----

void TDataCursor::DeleteIndex(const std::string& name) {
  CheckExclusive();
  CheckWritable();
  const int count = SecondaryIndexCount();
  int found = -1;
  for (int i = 0; i <= count && found < 0; ++i)
    if (SameIndexName(IndexDescAt(i).GetName(), name)) found = i;
  if (found < 0) {
    TErrorNames names = ErrorNames();
    names.IndexName = name;
    RaiseEngineError(DEZIVA_INVALIDINDEXNAME, names);
  }
  if (FRemote) return FRemote->DeleteIndex(uint8_t(found), name);
  ClearRange();
  DropIndex(uint8_t(found), true, true);
  SelectIndex(NoIndexChosen);
  SelectIndex(0);
  UpdateFilterActive();
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::DeleteAllIndexes() {
  CheckExclusive();
  CheckWritable();
  if (FRemote) return FRemote->DeleteAllIndexes();
  ClearRange();
  for (int n = SecondaryIndexCount(); n >= 0; --n) DropIndex(uint8_t(n), true, true);
  SelectIndex(NoIndexChosen);
  SelectIndex(0);
  UpdateFilterActive();
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::DropIndex(uint8_t number, bool rebuildDefaultPrimary, bool removeDescriptor) {
  const uint8_t former = FIndexNumber;
  const bool wasDefault = PrimaryKeyIsRecordID();
  const auto reselect = [&] {
    SelectIndex(NoIndexChosen);
    if (former == PhysicalOrderIndex || former <= SecondaryIndexCount()) SelectIndex(former);
  };
  try {
    if (number != 0 || !wasDefault) {
      SelectIndex(NoIndexChosen);
      SelectIndex(number);
      if (const uint32_t root = FTable->GetRootPage(number); root != 0) FreeIndexPages(root);
    }
    FTable->DeleteIndexDesc(number, removeDescriptor);
    if (number == 0 && !wasDefault && rebuildDefaultPrimary) {
      SelectIndex(NoIndexChosen);
      SelectIndex(0);
      RebuildDefaultPrimaryIndex();
    }
  } catch (...) {
    reselect();
    throw;
  }
  reselect();
}

void TDataCursor::FreeIndexPages(uint32_t page) {
  // Depth first, children before their branch; bounded by the tree depth and the page count so
  // that a damaged tree ends in 8965, never a loop.
  uint32_t visits = 0;
  const std::function<void(uint32_t, int)> free = [&](uint32_t number, int depth) {
    if (depth > MaxTreeLevels || ++visits > FTreeContext->IndexPageCount() || number == 0 ||
        number > FTreeContext->IndexPageCount())
      RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
    std::vector<uint32_t> children;
    {
      TPage* read = FTreeContext->GetIndexPage(number, false);
      if (read == nullptr) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
      if (!read->IsLeaf() && read->GetPageType() != page_layout::KindFullText)
        for (int i = 1; i <= read->GetKeyCount(); ++i) children.push_back(read->GetKeyLink(i));
      FTreeContext->ReleasePage(read);
    }
    for (uint32_t child : children) free(child, depth + 1);
    TPage* own = FTreeContext->GetIndexPage(number, false);
    if (own == nullptr) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
    FTreeContext->ReleaseIndexPage(own);
  };
  free(page, 1);
}

void TDataCursor::RebuildDefaultPrimaryIndex() {
  SelectIndex(NoIndexChosen);
  SelectIndex(0);
  SetTableRecordCount(0);
  const int32_t count = GetPhysicalRecordCount();
  std::vector<uint8_t> record;
  std::vector<uint8_t> key(FIdx->KeySize);
  for (int32_t i = 1; i <= count; ++i) {
    if (!CopyPhysicalRecord(i, record)) continue;
    IncTableRecordCount();
    BuildKey(record, key);
    AddKey(key.data(), uint32_t(i));
  }
}

void TDataCursor::ResetIndexesToDefault() {
  WriteLock();
  std::exception_ptr failure;
  try {
    FTable->SetIndexDesc(0, BuiltInPrimaryIndexDesc());
    FTable->SetRootPage(0, 0);
    RebuildDefaultPrimaryIndex();
    FTable->SetIndexDesc(FullTextIndexSlot, FullTextIndexDesc());
    FTable->MarkHeadersChanged(false, true, false);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  WriteUnlock();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace deziva
