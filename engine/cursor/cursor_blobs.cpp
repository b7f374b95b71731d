// The open BLOBs of a cursor: opening (a whole value loaded by a chain walk that notices a change
// through the blocks' BLOB id), reading, writing and truncating the in-memory copy, and the
// write-back that runs when a record is appended, modified or removed.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

// Whether the table holds no lock of this session: then an open runs the cursor's change check,
// and a block of another BLOB id is checked under a read lock of its own. Inside a read or write
// lock (a record operation) the cursor is already in step with the table.
bool TableUnlocked(const TDataTable& table) {
  return table.Slot() == nullptr || (table.Slot()->State() == 0 && !table.IsTableLocked());
}

// The table read lock for one check: re-reads the headers and drops blocks another process
// changed. Only taken when the table holds no lock, so the caller's lock is never released here.
class TBlobReadLock {
 public:
  explicit TBlobReadLock(TDataTable& table) {
    if (table.Slot() != nullptr && TableUnlocked(table)) {
      FTable = &table;
      FChanged = FTable->ReadLock();
    }
  }
  // Whether the headers had changed since they were last read.
  bool Changed() const { return FChanged; }
  ~TBlobReadLock() {
    if (FTable != nullptr) FTable->ReadUnlock();
  }
  TBlobReadLock(const TBlobReadLock&) = delete;
  TBlobReadLock& operator=(const TBlobReadLock&) = delete;

 private:
  TDataTable* FTable = nullptr;
  bool FChanged = false;
};

}  // namespace

// ---- lookups ----

const TFieldDesc& TDataCursor::BlobFieldDef(int32_t field, bool tableNumbering) const {
  if (!tableNumbering) return FieldDef(field);
  const TFieldDesc* desc = FTable != nullptr ? FTable->GetFieldDesc(field) : nullptr;
  if (desc == nullptr || field < 1) {
    TErrorNames names = ErrorNames();
    names.FieldName = std::to_string(field);
    RaiseEngineError(DEZIVA_OUTOFRANGE, names);
  }
  return *desc;
}

TOpenBlob* TDataCursor::FindOpenBlobBySlot(int32_t slotValue) const {
  if (slotValue >= 0 || slotValue == INT32_MIN) return nullptr;
  const uint32_t handle = uint32_t(-slotValue);
  for (const std::unique_ptr<TOpenBlob>& blob : FOpenBlobs)
    if (uint32_t(-blob->SlotValue()) == handle) return blob.get();
  return nullptr;
}

TOpenBlob* TDataCursor::FindOpenBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering) {
  return FindOpenBlobBySlot(ReadBlobSlot(BlobFieldDef(field, tableNumbering), record, ErrorNames()).Value);
}

TOpenBlob& TDataCursor::ResolveBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering) {
  TOpenBlob* blob = FindOpenBlob(field, record, tableNumbering);
  if (blob == nullptr) RaiseEngineError(DEZIVA_INVALIDBLOBHANDLE, ErrorNames());
  return *blob;
}

bool TDataCursor::HasBlobFields() const {
  return FTable != nullptr && FTable->HasBlobFields();
}

std::vector<int32_t> TDataCursor::BlobFields(bool tableNumbering) const {
  std::vector<int32_t> fields;
  if (tableNumbering) {
    const int32_t count = FTable != nullptr ? FTable->DataFile().GetFieldCount() : 0;
    for (int32_t i = 1; i <= count; ++i)
      if (FTable->GetFieldDesc(i)->FieldType == ftBlob) fields.push_back(i);
    return fields;
  }
  for (size_t i = 0; i < FFieldDefs.size(); ++i) {
    const TFieldDesc& desc = FFieldDefs[i];
    if (desc.FieldType == ftBlob) fields.push_back(AlterOpen ? desc.FieldNumber : int32_t(i + 1));
  }
  return fields;
}

bool TDataCursor::IsTextIndexField(const TFieldDesc& field) const {
  const TIndexDescriptor& text = FTable->GetIndexDesc(FullTextIndexSlot);
  for (int i = 0; i < std::min<int>(text.GetFieldCount(), MaxIndexFields); ++i)
    if (text.GetFieldNumber(i) == field.FieldNumber) return true;
  return false;
}

void TDataCursor::RemoveOpenBlob(const TOpenBlob& blob) {
  std::erase_if(FOpenBlobs, [&](const std::unique_ptr<TOpenBlob>& open) { return open.get() == &blob; });
}

// ---- loading ----

// Walks the chain into the buffer. False when the value was changed by another writer: a fetch
// refused because the table changed, or a block that carries another BLOB id. Each block is
// released before any check that takes the read lock: fresh headers drop every cached buffer.
bool TDataCursor::LoadBlobChain(TOpenBlob& blob) {
  std::vector<uint8_t>& data = blob.Data();
  data.clear();
  if (blob.FirstBlock == 0) return true;
  TBlobFile& file = BlobFile();
  const uint32_t dataSize = uint32_t(file.BufferDataSize());
  TBlobChainGuard guard(file);
  // Another process may have grown the file since its header was read: a block or a size beyond
  // it is damage only when fresh headers show no change.
  const auto fileChanged = [&] { return TBlobReadLock(*FTable).Changed(); };
  const auto fetch = [&](uint32_t n, int64_t remaining, TBlock*& block) {
    if (n != 0 && !file.IsValidBlock(n) && fileChanged()) return false;
    guard.Visit(n);
    SetBlobReadAhead(uint32_t(std::max(BlobBlockCount(remaining), 1)));
    bool got = false;
    try {
      got = file.GetBlock(CacheCursor(), n, true, block);
    } catch (...) {
      EndMissRead();
      throw;
    }
    // A miss read under the read lock; the next miss checks the table again.
    EndMissRead();
    return got;
  };
  const auto changed = [&] {
    data.clear();
    return false;
  };
  uint64_t done = 0;
  uint32_t n = blob.FirstBlock;
  for (bool first = true;; first = false) {
    TBlock* raw = nullptr;
    if (!fetch(n, first ? 1 : int64_t(data.size() - done), raw)) return changed();
    bool otherBlob = false, oversized = false;
    {
      const TBlockPin block(raw);
      otherBlob = block->GetBlobID() != blob.BlobID;
      if (!otherBlob && first) {
        // The size comes from the file: no value holds more than the file's blocks can.
        const uint64_t total = block->GetBlobSize();
        oversized = total > uint64_t(file.BufferCount()) * dataSize || total > MaxBlobSize;
        if (!oversized) data.resize(size_t(total));
      }
      if (!otherBlob && !oversized) {
        const uint32_t take = uint32_t(std::min<uint64_t>(dataSize, data.size() - done));
        done += block->ReadData(0, take, data.data() + done);
        n = block->GetNextBlock();
      }
    }
    if (otherBlob) {
      fileChanged();
      return changed();
    }
    if (oversized) {
      if (!fileChanged()) file.RaiseBuffersCorrupt();
      return changed();
    }
    if (done == data.size()) break;
    if (n == 0) file.Raise(DEZIVA_ENDOFBLOB);
  }
  blob.Changed = false;
  if (blob.CompressionLevel != 0 && !data.empty())
    data = Session().Hooks().DecompressBuffer(data, size_t(MaxBlobSize));
  return true;
}

// Loads the value; after a reported change the record is read again from the table and the load
// repeated once.
void TDataCursor::LoadBlob(TOpenBlob& blob, std::span<uint8_t> record) {
  if (LoadBlobChain(blob)) return;
  const int32_t number = int32_t(GetRecordResult(record));
  TRecord* stored = nullptr;
  // A read refused for a change of the table is asked once more.
  if (number < 1 || number > GetPhysicalRecordCount() ||
      (!GetRecord(number, false, false, stored) && !GetRecord(number, false, false, stored)))
    RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
  TBlobSlot now;
  {
    const TRecordPin pin(stored);
    const std::span<const uint8_t> bytes = std::as_const(*stored).Data();
    const bool same = !stored->IsDeleted() && stored->GetRecordID() == GetRecordID(record);
    if (!same) RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
    now = ReadBlobSlot(blob.Field, bytes, ErrorNames());
  }
  if (now.Value < 0) BlobFile().RaiseBuffersCorrupt();
  WriteBlobSlot(blob.Field, record, now, ErrorNames());
  blob.FirstBlock = uint32_t(now.Value);
  blob.BlobID = now.BlobID;
  if (!LoadBlobChain(blob)) BlobFile().RaiseBuffersCorrupt();
}

// ---- open and free ----

uint32_t TDataCursor::OpenBlob(int32_t field, std::span<uint8_t> record, bool /*noRequest*/, bool temporary,
                               bool tableNumbering, uint8_t mode) {
  if (FRemote && Active) return FRemote->OpenBlob(field, record, temporary, tableNumbering, mode);
  // A closed cursor holds no BLOBs.
  if (FTable == nullptr) RaiseEngineError(DEZIVA_INVALIDBLOBHANDLE, ErrorNames());
  // The change check first: a refresh may re-read the record buffer given.
  std::optional<TSyncGuard> sync;
  if (TableUnlocked(*FTable)) sync.emplace(*this);
  const TFieldDesc& desc = BlobFieldDef(field, tableNumbering);
  const TBlobSlot slot = ReadBlobSlot(desc, record, ErrorNames());
  if (TOpenBlob* open = FindOpenBlobBySlot(slot.Value)) {
    if (mode == BlobModeReadWrite && open->Temporary && !temporary) {
      open->Temporary = false;
    } else {
      open->AddRef();
    }
    return uint32_t(open->GetSize());
  }
  if (slot.Value < 0) RaiseEngineError(DEZIVA_INVALIDBLOBOFFSET, ErrorNames());
  if (FOpenBlobs.size() >= MaxOpenBlobs) RaiseEngineError(DEZIVA_OPENBLOBLIMIT, ErrorNames());
  auto blob = std::make_unique<TOpenBlob>(desc, tableNumbering);
  if (!blob->HasSlotHandle()) RaiseEngineError(DEZIVA_OPENBLOBLIMIT, ErrorNames());
  blob->FirstBlock = uint32_t(slot.Value);
  blob->RecordNumber = GetRecordResult(record);
  blob->Mode = mode;
  blob->Temporary = temporary;
  blob->BlobID = slot.BlobID;
  LoadBlob(*blob, record);
  blob->AddRef();
  if (IsTextIndexField(desc)) blob->SaveOriginal();
  const uint32_t size = uint32_t(blob->GetSize());
  WriteBlobSlot(desc, record, {.HasValue = size > 0, .Value = blob->SlotValue(), .BlobID = blob->BlobID},
                ErrorNames());
  FOpenBlobs.push_back(std::move(blob));
  return size;
}

void TDataCursor::FreeBlob(int32_t field, std::span<uint8_t> record, bool serverFlag, bool tableNumbering) {
  TOpenBlob& blob = ResolveBlob(field, record, tableNumbering);
  blob.Release();
  if (blob.GetOpenCount() > 0) return;
  if (FRemote) FRemote->FreeBlob(field, record, tableNumbering, serverFlag);
  const TBlobSlot slot = ReadBlobSlot(blob.Field, record, ErrorNames());
  WriteBlobSlot(blob.Field, record,
                {.HasValue = blob.FirstBlock != 0, .Value = int32_t(blob.FirstBlock), .BlobID = slot.BlobID},
                ErrorNames());
  RemoveOpenBlob(blob);
}

// ---- the value ----

uint32_t TDataCursor::GetBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering,
                              std::span<uint8_t> destination, uint32_t offset) {
  const TOpenBlob& blob = ResolveBlob(field, record, tableNumbering);
  const uint64_t size = blob.GetSize();
  if (offset >= size) return 0;
  const uint64_t n = std::min<uint64_t>(destination.size(), size - offset);
  std::memcpy(destination.data(), blob.Data().data() + offset, size_t(n));
  return uint32_t(n);
}

namespace {
// The field shows the handle, null exactly when the value is empty.
void ShowHandle(const TOpenBlob& blob, std::span<uint8_t> record, const TErrorNames& names) {
  TBlobSlot slot = ReadBlobSlot(blob.Field, record, names);
  slot.HasValue = blob.GetSize() > 0;
  slot.Value = blob.SlotValue();
  WriteBlobSlot(blob.Field, record, slot, names);
}
}  // namespace

void TDataCursor::PutBlob(int32_t field, std::span<uint8_t> record, bool tableNumbering,
                          std::span<const uint8_t> source, uint32_t offset) {
  TOpenBlob& blob = ResolveBlob(field, record, tableNumbering);
  if (blob.Mode != BlobModeReadWrite) return;
  const uint64_t end = uint64_t(offset) + source.size();
  if (end > MaxBlobSize) RaiseEngineError(DEZIVA_INVALIDBLOBLEN, ErrorNames());
  blob.Changed = true;
  if (end > blob.GetSize()) blob.SetSize(size_t(end));
  if (!source.empty()) std::memcpy(blob.Data().data() + offset, source.data(), source.size());
  ShowHandle(blob, record, ErrorNames());
}

void TDataCursor::TruncateBlob(int32_t field, std::span<uint8_t> record, bool tableNumbering,
                               uint32_t newSize) {
  TOpenBlob& blob = ResolveBlob(field, record, tableNumbering);
  if (blob.Mode != BlobModeReadWrite) return;
  if (newSize > MaxBlobSize) RaiseEngineError(DEZIVA_INVALIDBLOBLEN, ErrorNames());
  blob.Changed = true;
  blob.SetSize(newSize);
  ShowHandle(blob, record, ErrorNames());
}

uint32_t TDataCursor::GetBlobSize(int32_t field, std::span<const uint8_t> record, bool tableNumbering) {
  return uint32_t(ResolveBlob(field, record, tableNumbering).GetSize());
}

// ---- whole records ----

void TDataCursor::FreeAllBlobs(bool all, bool noRequest) {
  if (FRemote && !noRequest && Active && FRemote->HoldsServerBlobs(all)) FRemote->FreeAllBlobs(all);
  for (size_t i = FOpenBlobs.size(); i-- > 0;)
    if (all || FOpenBlobs[i]->Temporary) FOpenBlobs.erase(FOpenBlobs.begin() + std::ptrdiff_t(i));
}

void TDataCursor::FreeUnchangedBlobs(std::span<uint8_t> record) {
  for (const int32_t field : BlobFields(false)) {
    const TBlobSlot slot = ReadBlobSlot(BlobFieldDef(field, false), record, ErrorNames());
    const TOpenBlob* blob = slot.HasValue ? FindOpenBlobBySlot(slot.Value) : nullptr;
    if (blob != nullptr && (!blob->Changed || blob->Temporary)) FreeBlob(field, record, false, false);
  }
}

void TDataCursor::OpenAllBlobs(std::span<uint8_t> record, bool tableNumbering) {
  for (const int32_t field : BlobFields(tableNumbering))
    OpenBlob(field, record, true, false, tableNumbering, BlobModeCopy);
}

void TDataCursor::ReleaseRecordBlobs(std::span<uint8_t> record, bool tableNumbering) {
  for (const int32_t field : BlobFields(tableNumbering)) {
    TOpenBlob* blob = FindOpenBlob(field, record, tableNumbering);
    if (blob == nullptr) continue;
    blob->Release();
    if (blob->GetOpenCount() > 0) continue;
    ShowStoredSlot(*blob, record);
    RemoveOpenBlob(*blob);
  }
}

void TDataCursor::ShowStoredSlot(const TOpenBlob& blob, std::span<uint8_t> record) const {
  const TBlobSlot slot = ReadBlobSlot(blob.Field, record, ErrorNames());
  WriteBlobSlot(blob.Field, record,
                {.HasValue = blob.FirstBlock != 0, .Value = int32_t(blob.FirstBlock), .BlobID = slot.BlobID},
                ErrorNames());
}

void TDataCursor::TruncateAllBlobs(std::span<uint8_t> record) {
  for (const int32_t field : BlobFields(true)) {
    OpenBlob(field, record, false, true, true, BlobModeReadWrite);
    TruncateBlob(field, record, true, 0);
  }
}

// ---- write-back ----

void TDataCursor::AssignBlobIDs(std::span<uint8_t> record, bool tableNumbering) {
  for (const int32_t field : BlobFields(tableNumbering)) {
    TOpenBlob* blob = FindOpenBlob(field, record, tableNumbering);
    if (blob == nullptr || !blob->Changed || blob->Mode == BlobModeCopy) continue;
    blob->BlobID = uint32_t(FTable->DataFile().IncNextBlobID());
    TBlobSlot slot = ReadBlobSlot(blob->Field, record, ErrorNames());
    slot.BlobID = blob->BlobID;
    WriteBlobSlot(blob->Field, record, slot, ErrorNames());
  }
}

bool TDataCursor::WriteBackBlobs() {
  bool written = false;
  const TOpenBlob* firstChanged = nullptr;
  for (const std::unique_ptr<TOpenBlob>& blob : FOpenBlobs) {
    if (!blob->Changed || blob->Mode == BlobModeCopy) continue;
    if (firstChanged == nullptr) firstChanged = blob.get();
    // Changed BLOBs of two records would be written into one record's fields.
    if (blob->RecordNumber != firstChanged->RecordNumber) BlobFile().RaiseBuffersCorrupt();
  }
  for (const std::unique_ptr<TOpenBlob>& blob : FOpenBlobs) {
    if (!blob->Changed || blob->Mode == BlobModeCopy) continue;
    if (blob->GetSize() == 0) {
      written = written || blob->FirstBlock != 0;
      DeleteBlob(*blob);
    } else {
      StoreBlob(*blob);
      written = true;
    }
  }
  return written;
}

void TDataCursor::StoreBlob(TOpenBlob& blob) {
  std::vector<uint8_t> compressed;
  std::span<const uint8_t> value = blob.Data();
  if (blob.CompressionLevel != 0 && !value.empty()) {
    compressed = Session().Hooks().CompressBuffer(value, blob.CompressionLevel);
    value = compressed;
  }
  if (value.size() > MaxBlobSize) RaiseEngineError(DEZIVA_INVALIDBLOBLEN, ErrorNames());
  blob.FirstBlock = BlobFile().StoreChain(blob.FirstBlock, blob.BlobID, value);
  blob.Changed = false;
}

void TDataCursor::DeleteBlob(TOpenBlob& blob) {
  if (blob.FirstBlock != 0) FreeChain(blob.FirstBlock);
  blob.FirstBlock = 0;
  blob.Changed = false;
}

void TDataCursor::FreeChain(uint32_t firstBlock) {
  BlobFile().FreeChain(firstBlock);
}

void TDataCursor::ClearStoredBlobSlots(TRecord& record) const {
  if (!FTable->HasBlobFields()) return;
  const std::span<uint8_t> bytes = record.Data();
  for (int32_t i = 1; i <= FTable->GetFieldCount(); ++i) {
    const TFieldDesc& field = *FTable->GetFieldDesc(i);
    if (field.FieldType != ftBlob || size_t(field.RecordOffset) + blob_slot_offset::Size > bytes.size())
      continue;
    TBlobSlot slot = ReadBlobSlot(field, bytes, ErrorNames());
    if (!slot.HasValue && slot.Value == 0) continue;
    WriteBlobSlot(field, bytes, {false, 0, slot.BlobID}, ErrorNames());
    record.SetDirty(true);
  }
}

void TDataCursor::WriteOpenBlobs(std::span<uint8_t> record, bool tableNumbering) {
  for (const int32_t field : BlobFields(tableNumbering)) {
    const TOpenBlob* blob = FindOpenBlob(field, record, tableNumbering);
    if (blob == nullptr || blob->Mode == BlobModeCopy) continue;
    TBlobSlot slot = ReadBlobSlot(blob->Field, record, ErrorNames());
    slot.HasValue = blob->FirstBlock != 0;
    slot.Value = int32_t(blob->FirstBlock);
    WriteBlobSlot(blob->Field, record, slot, ErrorNames());
  }
}

bool TDataCursor::RemoveRecordBlobs(std::span<uint8_t> record) {
  if (BlobFields(true).empty()) return false;
  TruncateAllBlobs(record);
  AssignBlobIDs(record, true);
  const bool written = WriteBackBlobs();
  WriteOpenBlobs(record, true);
  FreeAllBlobs(false);
  return written;
}

}  // namespace deziva
