// Record operations of a cursor: reading the current, next and prior record, appending, changing
// and deleting with every index kept, the record locks of an edit, triggers and error events, and
// bookmarks.
//
// A write runs every check (read-only, value checks, change detection, duplicate keys) before its
// first write. When it fails after that, the writes made so far are undone (keys, slot, count,
// stored bytes) and flushed, so the table holds the old record and no half record; only then may
// an error event's retry run the operation again. When the undo itself fails the first error is
// raised and no retry is offered.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

class TSessionDirectAccess final : public TDirectAccessSwitch {
 public:
  explicit TSessionDirectAccess(TDataSession& session) : FSession(session) {}
  bool GetDirectAccess() const override { return FSession.GetDirectAccess(); }
  void SetDirectAccess(bool on) override { FSession.SetDirectAccess(on); }

 private:
  TDataSession& FSession;
};

bool SameStoredHash(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::memcmp(a.data() + record_offset::RecordHash, b.data() + record_offset::RecordHash,
                     DigestSize) == 0;
}

bool IsDeletedRecord(std::span<const uint8_t> record) {
  return record[record_offset::Status] == RecordStatusDeleted;
}

}  // namespace

// What a write changed so far, in order, so that a failure can take it back.
struct TDataCursor::TChangeUndo {
  int32_t Number = 0;
  std::vector<uint8_t> OldBytes;  // the stored record before the change (modify, delete)
  std::vector<uint8_t> NewBytes;  // the record as written (append, modify)
  bool SlotTaken = false;         // append: the slot holds the new record
  bool Counted = false;           // the table's record count was changed
  bool Overwritten = false;       // modify: the stored record was overwritten
  bool SlotFreed = false;         // delete: the slot went onto the free chain
  // Indexes whose key was added (append), replaced (modify) or removed (delete), with the keys:
  // offsets in KeyBytes, which holds every key of the write one after the other.
  struct TKeyChange {
    uint8_t Index;
    size_t OldKey, NewKey;
  };
  std::vector<TKeyChange> Keys;
  std::vector<uint8_t> KeyBytes;
  // Keys built by the checks, in index order, for the writes that follow them.
  std::vector<TKeyChange> Planned;
  // Full-text keys added or removed, in order.
  std::vector<TTextKeyChange> TextKeys;
  TRecordOperation Operation = TRecordOperation::Append;
  // Set once the change is complete (flushed): from then on it stays, whatever follows.
  bool Done = false;
  // BLOB chains were written or freed: they cannot be taken back (their blocks are reused in place).
  bool BlobsTouched = false;
  bool UndoFailed = false;
  bool Changed() const {
    return Done || SlotTaken || Counted || Overwritten || SlotFreed || !Keys.empty() || !TextKeys.empty();
  }
  // Room for a key of `size` bytes at the end of KeyBytes; its offset.
  size_t AddKeyRoom(size_t size) {
    const size_t offset = KeyBytes.size();
    KeyBytes.resize(offset + size);
    return offset;
  }
  uint8_t* Key(size_t offset) { return KeyBytes.data() + offset; }
  // As new, the room its lists took kept.
  void Reset(TRecordOperation operation) {
    Number = 0;
    OldBytes.clear();
    NewBytes.clear();
    SlotTaken = Counted = Overwritten = SlotFreed = false;
    Keys.clear();
    KeyBytes.clear();
    Planned.clear();
    TextKeys.clear();
    Operation = operation;
    Done = BlobsTouched = UndoFailed = false;
  }
};

void TDataCursor::TChangeUndoDeleter::operator()(TChangeUndo* undo) const noexcept {
  delete undo;
}

namespace {

// A spare object of the cursor lent for one write and handed back after it, unless a nested
// write handed back its own meanwhile.
template <typename T>
class TLent {
 public:
  TLent(T& spare) : FSpare(spare), FValue(std::exchange(spare, T{})) {}
  ~TLent() {
    if (!FSpare) FSpare = std::move(FValue);
  }
  T& operator*() { return FValue; }
  TLent(const TLent&) = delete;
  TLent& operator=(const TLent&) = delete;

 private:
  T& FSpare;
  T FValue;
};

// The cursor's spare record copy: lent empty of bytes, handed back when none is spare.
class TLentRecord {
 public:
  TLentRecord(std::vector<uint8_t>& spare, std::span<const uint8_t> from)
      : FSpare(spare), FBytes(std::exchange(spare, {})) {
    FBytes.assign(from.begin(), from.end());
  }
  ~TLentRecord() {
    if (FSpare.capacity() == 0) FSpare = std::move(FBytes);
  }
  std::vector<uint8_t>& operator*() { return FBytes; }
  TLentRecord(const TLentRecord&) = delete;
  TLentRecord& operator=(const TLentRecord&) = delete;

 private:
  std::vector<uint8_t>& FSpare;
  std::vector<uint8_t> FBytes;
};

}  // namespace

bool TDataCursor::OptimisticLocking() const {
  return Session().GetLockProtocol() == lpOptimistic;
}

void TDataCursor::ForEachIndexKeepingPosition(const std::function<void(uint8_t index)>& action,
                                              const std::function<bool(uint8_t index)>& wanted) {
  // Selecting an index starts a new tree; the position of the current one is carried over.
  std::optional<TTreePosition> saved;
  if (HasTree()) saved = std::move(Tree().Position());
  const auto restore = [&] {
    if (saved && HasTree()) Tree().Position() = std::move(*saved);
  };
  try {
    ForEachIndex(action, wanted);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TDataCursor::WithIndex(uint8_t index, const std::function<void()>& action) {
  ForEachIndexKeepingPosition([&](uint8_t) { action(); }, [&](uint8_t i) { return i == index; });
}

void TDataCursor::RunTrigger(uint8_t kind, std::span<uint8_t> oldRecord, std::span<uint8_t> newRecord,
                             int32_t recordNumber) {
  if (NoTriggers || !Session().Hooks().HasTrigger()) return;
  TSessionDirectAccess access(Session());
  const std::string database = GetDisplayName();
  TTriggerRecord record;
  record.Session = &Session();
  record.RecordBuffer = oldRecord.data();
  record.SecondRecordBuffer = newRecord.data();
  record.RecordNumber = recordNumber;
  record.Cursor = this;
  record.Directory = database;
  Session().Hooks().RunTrigger(TTriggerKind(kind), access, record);
}

void TDataCursor::RunWithErrorEvents(TRecordOperation operation, std::span<uint8_t> buffer,
                                     const std::function<int32_t()>& recordNumber,
                                     const std::function<void(TChangeUndo&)>& once) {
  TLent<std::unique_ptr<TChangeUndo, TChangeUndoDeleter>> lent(FSpareUndo);
  if (!*lent) (*lent).reset(new TChangeUndo);
  TChangeUndo& undo = **lent;
  for (;;) {
    undo.Reset(operation);
    try {
      once(undo);
      return;
    } catch (const std::exception& error) {
      // What a failed write could not take back (the undo ran under its locks).
      const bool stillChanged = undo.Changed() || undo.UndoFailed || undo.BlobsTouched;
      if (NoTriggers) throw;
      const TTriggerErrorKind kind = operation == TRecordOperation::Append   ? TTriggerErrorKind::Insert
                                     : operation == TRecordOperation::Modify ? TTriggerErrorKind::Update
                                                                             : TTriggerErrorKind::Delete;
      TSessionDirectAccess access(Session());
      const std::string database = GetDisplayName();
      TTriggerRecord record;
      record.Session = &Session();
      record.RecordBuffer = buffer.data();
      record.RecordNumber = recordNumber();
      record.Cursor = this;
      record.Directory = database;
      const TDataAction action = Session().Hooks().RunTriggerError(kind, access, record, error);
      if (action == daAbort) throw ESilentAbort();
      // A retry on top of a change that stayed would do it twice.
      if (action == daRetry && !stillChanged) continue;
      throw;
    }
  }
}

// ---- write brackets ----

namespace {

// The table write lock for one write, or inside a transaction (which holds it) the counter
// comparison. Released at the end; on failure also, without hiding the error on its way.
class TWriteBracket {
 public:
  TWriteBracket(TDataCursor& cursor, bool inTransaction) : FCursor(cursor) {
    if (inTransaction) {
      if (FCursor.CheckCounters()) FCursor.Resynchronize();
      return;
    }
    FCursor.WriteLock();
    FLocked = true;
  }
  ~TWriteBracket() {
    if (!FLocked) return;
    try {
      FCursor.WriteUnlock();
    } catch (const std::exception&) {
      // Only reached while another error is on its way, which is the one reported.
    }
  }
  void Release() {
    if (!FLocked) return;
    FLocked = false;
    FCursor.WriteUnlock();
  }
  TWriteBracket(const TWriteBracket&) = delete;
  TWriteBracket& operator=(const TWriteBracket&) = delete;

 private:
  TDataCursor& FCursor;
  bool FLocked = false;
};

// Runs its action when the scope is left by an exception (the undo of a write, while the locks
// taken before it are still held). The action is kept as it is given (no std::function).
template <typename TAction>
class TOnFailure {
 public:
  explicit TOnFailure(TAction action) : FAction(std::move(action)) {}
  ~TOnFailure() {
    if (std::uncaught_exceptions() > FExceptions) FAction();
  }
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;

 private:
  TAction FAction;
  int FExceptions = std::uncaught_exceptions();
};

// A record lock held for one write.
class TRecordLockScope {
 public:
  TRecordLockScope(TDataCursor& cursor, int32_t number) : FCursor(cursor), FNumber(number) {
    FCursor.LockRecord(number);
    FLocked = true;
  }
  ~TRecordLockScope() {
    if (!FLocked) return;
    try {
      FCursor.UnlockRecord(FNumber);
    } catch (const std::exception&) {
      // As TWriteBracket: an error is already on its way.
    }
  }
  void Release() {
    if (!FLocked) return;
    FLocked = false;
    FCursor.UnlockRecord(FNumber);
  }
  TRecordLockScope(const TRecordLockScope&) = delete;
  TRecordLockScope& operator=(const TRecordLockScope&) = delete;

 private:
  TDataCursor& FCursor;
  int32_t FNumber;
  bool FLocked = false;
};

}  // namespace

// ---- stored records ----

void TDataCursor::ReadStoredRecord(int32_t number, std::vector<uint8_t>& bytes) {
  const TRecordPin record = PinRecord(number, true);
  bytes.assign(FRecordSize, 0);
  const std::span<const uint8_t> data = record->Data();
  std::copy_n(data.begin(), std::min(data.size(), bytes.size()), bytes.begin());
}

void TDataCursor::StoreRecord(int32_t number, std::span<const uint8_t> bytes) {
  const TRecordPin record = PinRecord(number, false);
  record->LoadFrom(bytes.first(std::min(bytes.size(), record->DataSize())));
}

void TDataCursor::UndoAfterFailure(TChangeUndo& undo) noexcept {
  if (undo.Done) return;
  try {
    // Once the operation reached the files its journal holds it: undoing it on disk and dropping
    // the cache is exact, BLOB chains included.
    if ((undo.Changed() || undo.BlobsTouched) && FTable->RollbackOperation()) {
      FRefreshPending = true;
      return;
    }
    if (!undo.Changed()) return;
    Undo(undo);
  } catch (...) {
    // The first error is the one reported; the table then needs a verify.
    undo.UndoFailed = true;
  }
}

void TDataCursor::Undo(TChangeUndo& undo) {
  // In reverse order of the writes.
  UndoTextKeyChanges(undo.TextKeys);
  for (auto it = undo.Keys.rbegin(); it != undo.Keys.rend(); ++it) {
    const TChangeUndo::TKeyChange& change = *it;
    WithIndex(change.Index, [&] {
      switch (undo.Operation) {
        case TRecordOperation::Append:
          RemoveKey(undo.Key(change.NewKey));
          break;
        case TRecordOperation::Modify:
          ReplaceKey(undo.Key(change.NewKey), undo.Key(change.OldKey), uint32_t(undo.Number));
          break;
        case TRecordOperation::Delete:
          AddKey(undo.Key(change.OldKey), uint32_t(undo.Number));
          break;
      }
    });
  }
  undo.Keys.clear();
  if (undo.Counted) {
    if (undo.Operation == TRecordOperation::Append) {
      DecTableRecordCount();
    } else {
      IncTableRecordCount();
    }
    undo.Counted = false;
  }
  if (undo.SlotTaken) {
    FreeRecordSlot(*PinRecord(undo.Number, false));
    undo.SlotTaken = false;
  }
  if (undo.SlotFreed) {
    // The freed slot is the head of the free chain: taking it again restores the chain.
    int32_t number = 0;
    TRecord* record = AllocRecordSlot(number);
    const bool same = number == undo.Number;
    if (same) record->LoadFrom(std::span<const uint8_t>(undo.OldBytes).first(record->DataSize()));
    ReleaseRecord(record);
    if (!same) RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
    undo.SlotFreed = false;
  }
  if (undo.Overwritten) {
    StoreRecord(undo.Number, undo.OldBytes);
    undo.Overwritten = false;
  }
  FlushBuffers({.DataHeader = true, .IndexHeader = true});
}

// The changed open BLOBs of NewRecord written back and their first blocks stored with the
// record; whether BLOB blocks were written.
bool TDataCursor::WriteBackRecordBlobs(int32_t number, TChangeUndo& undo) {
  if (!FTable->HasBlobFields()) return false;
  undo.BlobsTouched = true;
  AssignBlobIDs(FNewRecord);
  const bool written = WriteBackBlobs();
  WriteOpenBlobs(FNewRecord);
  FreeAllBlobs(false);
  StoreRecord(number, FNewRecord);
  undo.NewBytes = FNewRecord;
  return written;
}

// A BLOB the caller did not change keeps the stored reference: another writer may have replaced
// the value since the caller read the record (BLOBs take no part in the RecordHash, so its edit
// is not refused), and the caller's copy of the reference would point at the old chain.
void TDataCursor::KeepStoredBlobs(std::span<const uint8_t> stored) {
  if (!FTable->HasBlobFields()) return;
  for (size_t i = 0; i < FFieldDefs.size(); ++i) {
    const TFieldDesc& field = FFieldDefs[i];
    if (field.FieldType != ftBlob || field.Computed) continue;
    const TOpenBlob* blob = FindOpenBlob(AlterOpen ? field.FieldNumber : int32_t(i + 1), FNewRecord);
    if (blob != nullptr && blob->Changed && blob->Mode != BlobModeCopy) continue;
    std::copy_n(stored.begin() + field.RecordOffset, field.PhysicalSize + 1u,
                FNewRecord.begin() + field.RecordOffset);
  }
}

// ---- append ----

void TDataCursor::AppendRecord(std::span<uint8_t> buffer, const TAppendOptions& options) {
  CheckBuffer(buffer);
  CheckWritable();
  if (FRemote) return FRemote->AppendRecord(buffer, options);
  const auto once = [&](TChangeUndo& undo) {
    try {
      AppendOnce(buffer, options.Reposition, options.KeepLink, options.KeepAutoInc, options.SkipKeyChecks,
                 options.ComputeHash, undo);
    } catch (...) {
      ClearRecord(FOldRecord);
      throw;
    }
  };
  // Passed by reference: the function object then needs no room of its own.
  RunWithErrorEvents(
      TRecordOperation::Append, buffer, [] { return -1; }, std::cref(once));
}

void TDataCursor::AppendOnce(std::span<uint8_t> buffer, bool reposition, bool keepLink, bool keepAutoInc,
                             bool skipKeyChecks, bool computeHash, TChangeUndo& undo) {
  ClearRecord(FOldRecord);
  RunTrigger(uint8_t(TTriggerKind::BeforeInsert), FOldRecord, buffer, -1);

  const bool inTransaction = TableInTransaction();
  TWriteBracket bracket(*this, inTransaction);
  const int32_t number = GetFreeRecordHead();
  SetRecordResult(FOldRecord, uint32_t(number));
  // A record made past the end inside a transaction is nobody else's to reach until the commit
  // (the transaction keeps every other writer out, and its changes stay in this table's caches):
  // a lock of it would only be kept until then, one byte lock per row of a load.
  std::optional<TRecordLockScope> recordLock;
  if (!inTransaction || number != DataFile().Header().NextPhysicalRecord) recordLock.emplace(*this, number);
  undo.Number = number;
  const TOnFailure undoOnFailure([&] { UndoAfterFailure(undo); });

  // Checks: nothing is written before they all passed.
  std::copy_n(buffer.begin(), FRecordSize, FNewRecord.begin());
  FNewRecord[record_offset::Status] = 0;
  if (!keepLink) SetRecordResult(FNewRecord, 0);
  if (!keepAutoInc) AssignAutoInc(FNewRecord, false);
  if (FHasChecks) ValidateRecord(FNewRecord);
  AssignRecordID(FNewRecord, false);
  if (computeHash) SetRecordHash(FNewRecord, RecordHash(FNewRecord));
  // The steps go to ForEachIndexKeepingPosition by reference: a std::function made from a lambda
  // with several captures would take a heap block for every row.
  // A unique index's key is built once: the check keeps it for the insert below.
  if (!skipKeyChecks) {
    const auto check = [&](uint8_t index) {
      if (!IndexUnique()) return;
      const size_t offset = undo.AddKeyRoom(KeySize());
      BuildKey(FNewRecord, std::span<uint8_t>(undo.Key(offset), KeySize()));
      undo.Planned.push_back({index, 0, offset});
      if (ProbeKey(undo.Key(offset))) RaiseDuplicateKey();
    };
    ForEachIndexKeepingPosition(std::cref(check),
                                [this](uint8_t index) { return FTable->GetIndexDesc(index).GetUnique(); });
  }

  // Writes.
  int32_t slotNumber = 0;
  TRecord* slot = AllocRecordSlot(slotNumber);
  if (slotNumber != number) {
    ReleaseRecord(slot);
    RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
  }
  undo.SlotTaken = true;
  slot->LoadFrom(std::span<const uint8_t>(FNewRecord).first(slot->DataSize()));
  ReleaseRecord(slot);
  IncTableRecordCount();
  undo.Counted = true;
  AssignAutoInc(FNewRecord, true);
  AssignRecordID(FNewRecord, true);
  // One entry per index, so the list is sized once.
  undo.Keys.reserve(size_t(SecondaryIndexCount()) + 1);
  size_t planned = 0;
  const auto insert = [&](uint8_t index) {
    size_t offset = 0;
    if (planned < undo.Planned.size() && undo.Planned[planned].Index == index) {
      offset = undo.Planned[planned++].NewKey;
    } else {
      offset = undo.AddKeyRoom(KeySize());
      BuildKey(FNewRecord, std::span<uint8_t>(undo.Key(offset), KeySize()));
    }
    AddKey(undo.Key(offset), uint32_t(number));
    undo.Keys.push_back({index, 0, offset});
  };
  ForEachIndexKeepingPosition(std::cref(insert));
  const bool blobsWritten = WriteBackRecordBlobs(number, undo);
  InsertTextIndexKeys(FNewRecord, number, &undo.TextKeys);

  FCurrentRecord = FNewRecord;
  SetRecordResult(FCurrentRecord, uint32_t(number));
  if (IsPhysicalOrder()) FRecordNumber = number;
  SetRecordResult(buffer, uint32_t(number));
  FlushBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = blobsWritten});
  undo.Done = true;

  if (recordLock) recordLock->Release();
  if (reposition) {
    UpdateFiltersAfterModify(number, FCurrentRecord, FOldRecord);
    Reposition();
  }
  bracket.Release();
  RunTrigger(uint8_t(TTriggerKind::AfterInsert), FOldRecord, FCurrentRecord, number);
  ClearRecord(FOldRecord);
}

// ---- modify ----

void TDataCursor::ModifyRecord(std::span<uint8_t> buffer, const TModifyOptions& options) {
  CheckBuffer(buffer);
  CheckWritable();
  if (FRemote) return FRemote->ModifyRecord(buffer, options);
  const auto once = [&](TChangeUndo& undo) {
    ModifyOnce(buffer, options.ReleaseLock, options.SkipKeyChecks, options.Reposition, undo);
  };
  RunWithErrorEvents(
      TRecordOperation::Modify, buffer, [this] { return int32_t(GetRecordResult(FOldRecord)); },
      std::cref(once));
}

void TDataCursor::ModifyOnce(std::span<const uint8_t> buffer, bool releaseLock, bool skipKeyChecks,
                             bool reposition, TChangeUndo& undo) {
  TLentRecord lentGiven(FSpareRecord, buffer.first(FRecordSize));
  std::vector<uint8_t>& given = *lentGiven;
  RunTrigger(uint8_t(TTriggerKind::BeforeUpdate), FOldRecord, given,
             int32_t(GetRecordResult(FCurrentRecord)));

  TWriteBracket bracket(*this, TableInTransaction());
  const int32_t number = int32_t(GetRecordResult(FCurrentRecord));
  if (number == 0 || !HasCurrentKey()) RaiseEngineError(DEZIVA_NOCURRREC, ErrorNames());
  std::optional<TRecordLockScope> optimisticLock;
  if (OptimisticLocking() && !Exclusive) {
    if (!SameStoredHash(FOldRecord, FCurrentRecord) || IsDeletedRecord(FCurrentRecord))
      RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
    optimisticLock.emplace(*this, number);
  }
  undo.Number = number;
  const TOnFailure undoOnFailure([&] { UndoAfterFailure(undo); });

  // Checks. The old keys come from the stored record, which is what the indexes hold.
  ReadStoredRecord(number, undo.OldBytes);
  if (IsDeletedRecord(undo.OldBytes)) RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
  std::copy(given.begin(), given.end(), FNewRecord.begin());
  FNewRecord[record_offset::Status] = 0;
  SetRecordResult(FNewRecord, uint32_t(number));
  KeepStoredBlobs(undo.OldBytes);
  if (FHasChecks) ValidateRecord(FNewRecord);
  if (!KeepRecordIDs) SetRecordID(FNewRecord, GetRecordID(undo.OldBytes));
  SetRecordHash(FNewRecord, RecordHash(FNewRecord));
  // The changed keys, old and new, in index order.
  std::vector<TChangeUndo::TKeyChange>& changes = undo.Planned;
  const auto check = [&](uint8_t index) {
    const size_t size = KeySize();
    const size_t oldKey = undo.AddKeyRoom(size);
    const size_t newKey = undo.AddKeyRoom(size);
    BuildKey(undo.OldBytes, std::span<uint8_t>(undo.Key(oldKey), size));
    BuildKey(FNewRecord, std::span<uint8_t>(undo.Key(newKey), size));
    if (CompareKeys(KeyLayout(), undo.Key(oldKey), undo.Key(newKey), size) == 0) {
      undo.KeyBytes.resize(oldKey);
      return;
    }
    if (!skipKeyChecks && IndexUnique() && HasKey(undo.Key(newKey))) RaiseDuplicateKey();
    changes.push_back({index, oldKey, newKey});
  };
  ForEachIndexKeepingPosition(std::cref(check));

  // Writes.
  undo.NewBytes = FNewRecord;
  undo.Overwritten = true;
  StoreRecord(number, FNewRecord);
  AssignRecordID(FNewRecord, true);
  // Each changed key in index order; a key counts as changed once its replacement is done.
  size_t next = 0;
  const auto replace = [&](uint8_t index) {
    if (next >= changes.size() || changes[next].Index != index) return;
    ReplaceKey(undo.Key(changes[next].OldKey), undo.Key(changes[next].NewKey), uint32_t(number));
    undo.Keys.push_back(changes[next++]);
  };
  const auto changed = [&](uint8_t index) { return next < changes.size() && changes[next].Index == index; };
  ForEachIndexKeepingPosition(std::cref(replace), std::cref(changed));
  const std::vector<TChangedMemo> changedMemos = ChangedTextMemos(FNewRecord, undo.OldBytes);
  const bool blobsWritten = WriteBackRecordBlobs(number, undo);
  UpdateTextIndexKeys(FNewRecord, undo.OldBytes, number, changedMemos, &undo.TextKeys);
  FCurrentRecord = FNewRecord;
  FlushBuffers({.DataHeader = true,
                .IndexHeader = !undo.Keys.empty() || !undo.TextKeys.empty(),
                .BlobHeader = blobsWritten});
  undo.Done = true;

  if (releaseLock && !OptimisticLocking() && FEditLock != 0) {
    const int32_t locked = std::exchange(FEditLock, 0);
    if (FTable->IsRecordLocked(locked)) UnlockRecord(locked);
  }
  if (optimisticLock) optimisticLock->Release();
  if (reposition) {
    UpdateFiltersAfterModify(number, FNewRecord, FOldRecord);
    Reposition();
  }
  bracket.Release();
  if (!NoTriggers) ReleaseRecordBlobs(FOldRecord);
  RunTrigger(uint8_t(TTriggerKind::AfterUpdate), FOldRecord, FNewRecord, number);
  ClearRecord(FOldRecord);
}

void TDataCursor::CancelRecord() {
  if (FRemote) return FRemote->CancelRecord();
  if (!OptimisticLocking() && FEditLock != 0) {
    const int32_t locked = std::exchange(FEditLock, 0);
    if (FTable != nullptr && FTable->IsRecordLocked(locked)) UnlockRecord(locked);
  }
  ClearRecord(FOldRecord);
}

// ---- delete ----

void TDataCursor::DeleteRecord(std::span<const uint8_t> buffer, bool reposition) {
  CheckBuffer(buffer);
  CheckWritable();
  if (FRemote) return FRemote->DeleteRecord(buffer, reposition);
  TLentRecord lentGiven(FSpareRecord, buffer.first(FRecordSize));
  std::vector<uint8_t>& given = *lentGiven;
  const auto once = [&](TChangeUndo& undo) {
    try {
      DeleteOnce(given, reposition, undo);
    } catch (...) {
      if (!NoTriggers) ReleaseRecordBlobs(FOldRecord);
      ClearRecord(FOldRecord);
      throw;
    }
  };
  // Passed by reference: the function object then needs no room of its own.
  RunWithErrorEvents(
      TRecordOperation::Delete, given, [this] { return int32_t(GetRecordResult(FOldRecord)); },
      std::cref(once));
}

void TDataCursor::DeleteOnce(std::span<const uint8_t> buffer, bool reposition, TChangeUndo& undo) {
  FOldRecord = FCurrentRecord;
  const int32_t number = int32_t(GetRecordResult(FOldRecord));
  RunTrigger(uint8_t(TTriggerKind::BeforeDelete), FOldRecord, FCurrentRecord, number);

  TWriteBracket bracket(*this, TableInTransaction());
  const int32_t current = int32_t(GetRecordResult(FCurrentRecord));
  if (current == 0 || !HasCurrentKey()) RaiseEngineError(DEZIVA_NOCURRREC, ErrorNames());
  if (!Exclusive && (!SameStoredHash(buffer, FCurrentRecord) || IsDeletedRecord(FCurrentRecord)))
    RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
  // A record this cursor holds for its own edit is locked already.
  std::optional<TRecordLockScope> recordLock;
  if (FEditLock != current) recordLock.emplace(*this, current);
  undo.Number = current;
  const TOnFailure undoOnFailure([&] { UndoAfterFailure(undo); });

  ReadStoredRecord(current, undo.OldBytes);
  if (IsDeletedRecord(undo.OldBytes)) RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
  undo.Keys.reserve(size_t(SecondaryIndexCount()) + 1);
  const auto remove = [&](uint8_t index) {
    const size_t offset = undo.AddKeyRoom(KeySize());
    BuildKey(undo.OldBytes, std::span<uint8_t>(undo.Key(offset), KeySize()));
    RemoveKey(undo.Key(offset));
    undo.Keys.push_back({index, offset, 0});
  };
  ForEachIndexKeepingPosition(std::cref(remove));
  RemoveTextIndexKeys(undo.OldBytes, &undo.TextKeys);
  DecTableRecordCount();
  undo.Counted = true;
  bool blobsWritten = false;
  if (FTable->HasBlobFields()) {
    undo.BlobsTouched = true;
    blobsWritten = RemoveRecordBlobs(undo.OldBytes);
  }
  {
    const TRecordPin record = PinRecord(current, false);
    FreeRecordSlot(*record);
    ClearStoredBlobSlots(*record);
    undo.SlotFreed = true;
    std::copy_n(record->Data().begin(), std::min(record->DataSize(), FCurrentRecord.size()),
                FCurrentRecord.begin());
  }
  FlushBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = blobsWritten});
  undo.Done = true;

  if (recordLock) recordLock->Release();
  if (FEditLock == current) {
    FEditLock = 0;
    if (FTable->IsRecordLocked(current)) UnlockRecord(current);
  }
  if (reposition) {
    UpdateFiltersAfterDelete(current, FOldRecord);
    Reposition();
  }
  bracket.Release();
  ClearRecord(FNewRecord);
  SetRecordResult(FNewRecord, uint32_t(current));
  RunTrigger(uint8_t(TTriggerKind::AfterDelete), FOldRecord, FNewRecord, current);
  if (!NoTriggers) ReleaseRecordBlobs(FOldRecord);
  ClearRecord(FOldRecord);
}

// ---- reads ----

int32_t TDataCursor::ReadResult(std::span<uint8_t> buffer) {
  const bool atBeginning = AtBeginning(), atEnd = AtEnd();
  const int32_t result = atBeginning && atEnd ? DEZIVA_NOCURRREC
                         : atBeginning        ? DEZIVA_BOF
                         : atEnd              ? DEZIVA_EOF
                                              : 0;
  if (buffer.empty()) return result;
  if (result != 0) {
    ClearRecord(buffer);
  } else {
    std::copy_n(FCurrentRecord.begin(), std::min(buffer.size(), FCurrentRecord.size()), buffer.begin());
  }
  return result;
}

int32_t TDataCursor::GetCurrentRecord(std::span<uint8_t> buffer, bool lock) {
  if (!buffer.empty()) CheckBuffer(buffer);
  if (FRemote) return FRemote->GetCurrentRecord(buffer, lock);
  TSyncGuard sync(*this);
  const bool onRecord = !AtBeginning() && !AtEnd();
  if (lock && onRecord) {
    FOldRecord = FCurrentRecord;
    if (OptimisticLocking()) {
      if ((!buffer.empty() && !SameStoredHash(buffer, FOldRecord)) || IsDeletedRecord(FOldRecord))
        RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
    } else {
      const int32_t number = int32_t(GetRecordResult(FOldRecord));
      // A second lock of the record this cursor already holds for its edit keeps that lock. The
      // read lock the record lock was tried under ends with this read.
      if (FEditLock != number) {
        try {
          LockRecord(number);
        } catch (...) {
          ReadUnlock();
          throw;
        }
        ReadUnlock();
        if (!Exclusive && !NoLocking) FEditLock = number;
      }
      if (!Exclusive &&
          ((!buffer.empty() && !SameStoredHash(buffer, FCurrentRecord)) || IsDeletedRecord(FCurrentRecord) ||
           int32_t(GetRecordResult(FCurrentRecord)) != number)) {
        if (FEditLock == number) {
          FEditLock = 0;
          UnlockRecord(number);
        }
        RaiseEngineError(DEZIVA_KEYORRECDELETED, ErrorNames());
      }
    }
  } else if (!lock) {
    ReadCurrentRecord(0);
    SkipRejectedRecords(0);
  }
  return ReadResult(buffer);
}

int32_t TDataCursor::StepRecord(std::span<uint8_t> buffer, bool forward) {
  if (!buffer.empty()) CheckBuffer(buffer);
  TSyncGuard sync(*this);
  FStepRun = FStepOperation + 1 == FOperations && FStepForward == forward ? FStepRun + 1 : 1;
  FStepOperation = FOperations;
  FStepForward = forward;
  StepOnce(forward);
  const bool atEnd = forward ? AtEnd() : AtBeginning();
  if (atEnd) {
    if (!buffer.empty()) ClearRecord(buffer);
    return forward ? DEZIVA_EOF : DEZIVA_BOF;
  }
  if (!buffer.empty())
    std::copy_n(FCurrentRecord.begin(), std::min(buffer.size(), FCurrentRecord.size()), buffer.begin());
  return 0;
}

int32_t TDataCursor::GetNextRecords(std::span<std::vector<uint8_t>> rows, size_t& read) {
  read = 0;
  if (FRemote) {
    for (; read < rows.size(); ++read)
      if (const int32_t result = FRemote->GetNextRecord(rows[read])) return result;
    return 0;
  }
  for (const std::vector<uint8_t>& row : rows) CheckBuffer(row);
  TSyncGuard sync(*this);
  for (; read < rows.size(); ++read) {
    // Each step counts in the run of steps as a call of its own would.
    FStepRun = read > 0 || (FStepOperation + 1 == FOperations && FStepForward) ? FStepRun + 1 : 1;
    FStepOperation = FOperations;
    FStepForward = true;
    StepOnce(true);
    std::vector<uint8_t>& row = rows[read];
    if (AtEnd()) {
      ClearRecord(row);
      return DEZIVA_EOF;
    }
    std::copy_n(FCurrentRecord.begin(), std::min(row.size(), FCurrentRecord.size()), row.begin());
    // A change that a step saw is taken in by the next call's check, as by the next step's; nothing
    // else runs between the steps to change the table.
    if (FRefreshPending || FHeadersStale) {
      ++read;
      return 0;
    }
  }
  return 0;
}

void TDataCursor::StepOnce(bool forward) {
  {
    // A missed leaf's read lock stays for the record read below (released by it, or at the end of
    // the operation).
    TKeepMissLock moving(*this);
    if (forward) {
      if (AtBeginning()) {
        GoFirst();
      } else {
        MoveBy(1);
      }
    } else if (AtEnd()) {
      GoLast();
    } else {
      MoveBy(-1);
    }
  }
  {
    struct TFlagScope {
      bool& Flag;
      explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
      ~TFlagScope() { Flag = false; }
    } stepping(FStepping);
    ReadCurrentRecord(forward ? 1 : 2);
    SkipRejectedRecords(forward ? 1 : 2);
  }
}

int32_t TDataCursor::GetNextRecord(std::span<uint8_t> buffer) {
  if (FRemote) return FRemote->GetNextRecord(buffer);
  return StepRecord(buffer, true);
}

int32_t TDataCursor::GetPriorRecord(std::span<uint8_t> buffer) {
  if (FRemote) return FRemote->GetPriorRecord(buffer);
  return StepRecord(buffer, false);
}

int32_t TDataCursor::CloneCurrentRecord(std::span<uint8_t> buffer) {
  if (!buffer.empty()) CheckBuffer(buffer);
  // The current record's values into the buffer; a BLOB gets a new value of its own: read whole,
  // written into a new open BLOB of the copy.
  const auto copyCurrent = [&] {
    ClearRecord(buffer);
    for (size_t i = 0; i < FFieldDefs.size(); ++i) {
      const TFieldDesc& field = FFieldDefs[i];
      if (FCurrentRecord[field.RecordOffset] == 0) continue;
      if (field.FieldType == ftInteger && field.SubType == fstAutoInc) continue;
      if (field.FieldType != ftBlob) {
        std::copy_n(FCurrentRecord.begin() + field.RecordOffset, field.PhysicalSize + 1u,
                    buffer.begin() + field.RecordOffset);
        continue;
      }
      const int32_t id = AlterOpen ? field.FieldNumber : int32_t(i + 1);
      std::vector<uint8_t> value(OpenBlob(id, FCurrentRecord, true, false, false, BlobModeRead));
      try {
        GetBlob(id, FCurrentRecord, false, value, 0);
      } catch (...) {
        FreeBlob(id, FCurrentRecord);
        throw;
      }
      FreeBlob(id, FCurrentRecord);
      OpenBlob(id, buffer, true, false, false, BlobModeReadWrite);
      PutBlob(id, buffer, false, value, 0);
    }
  };
  if (FRemote) {
    // A server's copy would leave the copy's BLOBs under server handles this side never opened
    // (and the server may free): with BLOB fields the copy is made here, through the BLOB
    // requests, as a local cursor makes it.
    const bool blobs = std::any_of(FFieldDefs.begin(), FFieldDefs.end(),
                                   [](const TFieldDesc& f) { return f.FieldType == ftBlob; });
    if (!blobs || buffer.empty()) return FRemote->CloneCurrentRecord(buffer);
    const int32_t result = FRemote->GetCurrentRecord(FCurrentRecord, false);
    if (result != 0) {
      ClearRecord(buffer);
      return AtBeginning() || AtEnd() ? DEZIVA_NOCURRREC : result;
    }
    copyCurrent();
    return 0;
  }
  TSyncGuard sync(*this);
  ReadCurrentRecord(0);
  SkipRejectedRecords(0);
  if (AtBeginning() || AtEnd()) {
    if (!buffer.empty()) ClearRecord(buffer);
    return DEZIVA_NOCURRREC;
  }
  if (buffer.empty()) return 0;
  copyCurrent();
  return 0;
}

// ---- bookmarks ----

void TDataCursor::GetBookmark(std::span<uint8_t> bookmark) {
  ClearBookmark(bookmark);
  if (FRemote) {
    std::copy_n(FRemote->ServerKey.begin(), std::min<size_t>(BookmarkSize(), FRemote->ServerKey.size()),
                bookmark.begin());
    return;
  }
  if (IsPhysicalOrder()) {
    PutLE<int32_t>(bookmark, 0, PhysicalPosition());
    return;
  }
  if (HasTree() && HasCurrentKey()) std::memcpy(bookmark.data(), Tree().CurrentKey(), KeySize());
}

void TDataCursor::ClearBookmark(std::span<uint8_t> bookmark) const {
  std::fill_n(bookmark.begin(), std::min<size_t>(bookmark.size(), BookmarkSize()), uint8_t(0));
}

bool TDataCursor::SetToBookmark(std::span<const uint8_t> bookmark, bool allowNearest, bool skipChangeCheck) {
  if (bookmark.size() < BookmarkSize()) RaiseEngineError(DEZIVA_RECNOTFOUND, ErrorNames());
  if (FRemote) return FRemote->SetToBookmark(bookmark, allowNearest, skipChangeCheck);
  std::optional<TSyncGuard> sync;
  std::optional<TKeepMissLock> missLock;
  if (!skipChangeCheck) {
    sync.emplace(*this);
    missLock.emplace(*this);
  }
  if (IsPhysicalOrder()) {
    // A bookmark stands on its record, even when a walk that ran past the end left that record
    // current with the cursor after the last one (a repositioning keeps those flags; this does not).
    SetFlags(false, false);
    SetPhysicalPosition(GetLE<int32_t>(bookmark, 0));
  } else {
    SeekKey(bookmark.data(), true, false);
  }
  ReadCurrentRecord(1);
  SkipRejectedRecords(1);
  if (allowNearest) return true;
  // Whether the bookmark of the new position equals the given one, compared where it stands.
  if (!HasCurrentKey()) return false;
  if (IsPhysicalOrder()) return PhysicalPosition() == GetLE<int32_t>(bookmark, 0);
  if (bookmark.size() < KeySize()) RaiseEngineError(DEZIVA_RECNOTFOUND, ErrorNames());
  return CompareKeys(KeyLayout(), Tree().CurrentKey(), bookmark.data(), KeySize()) == 0;
}

int TDataCursor::CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) const {
  if (IsPhysicalOrder()) {
    const int64_t d = int64_t(GetLE<int32_t>(a, 0)) - int64_t(GetLE<int32_t>(b, 0));
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
  if (a.size() < KeySize() || b.size() < KeySize()) RaiseEngineError(DEZIVA_RECNOTFOUND, ErrorNames());
  return CompareKeys(KeyLayout(), a.data(), b.data(), KeySize());
}

}  // namespace deziva
