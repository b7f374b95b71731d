// The cursor's locks, semaphores, flushing, file sizes and its change check against other writers.
// The locking itself is the table's; the cursor skips it when Exclusive or NoLocking and refreshes
// itself when taking a lock shows that the table changed.

#include <array>
#include <exception>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/table_file_header.h"

namespace deziva {

namespace {

// Keeps a cursor in step with its table while others may write to it. Taking a lock reports a
// change, and CheckCounters finds one by comparing the cursor's copies of three change counts with
// the table's; either leads to RefreshAfterChange, at once or later through FRefreshPending.
// CheckTableOnMiss instead peeks at the count in the file under a read lock noted in FMissLock,
// which EndMissRead releases before other locks are taken. TSyncGuard covers one operation and
// TReadRun a run of reads, and each gives back only a lock it took itself.
bool ReadLockHeld(const TDataTable& table) {
  const TDataTableLocks* slot = table.Slot();
  return slot != nullptr && (slot->State() & TDataTableLocks::StateRead) != 0;
}

// Whether the session holds none of the table's locks: only then can another process be writing.
bool HoldsNoLock(const TDataTable& table) {
  return table.Slot() != nullptr && table.Slot()->State() == 0 && !table.IsTableLocked();
}

}  // namespace

// The pending flag is cleared first, not last: repositioning can call RereadHeaders through
// MoveBy, and a change noticed there must stay pending. Bounds and filters are rebuilt before
// Reposition, which looks for the current record in the new view.
void TDataCursor::RefreshAfterChange() {
  FRefreshPending = false;
  SaveChangeCounters();
  RefreshRangeAndFilters();
  Reposition();
}

void TDataCursor::Resynchronize() {
  RefreshAfterChange();
}

// ---- locks ----

void TDataCursor::LockRecord(int32_t recordNumber) {
  if (FRemote) return FRemote->LockRecord(recordNumber);
  if (Exclusive || NoLocking || FTable == nullptr) return;
  EndMissRead();
  // 0 means the current record. Its number is taken from the buffer before the refresh below,
  // which may move the cursor.
  if (recordNumber == 0) recordNumber = int32_t(GetRecordResult(FCurrentRecord));
  // The lock comes first, so the counts are compared while no one else can change the record.
  // CheckCounters adds the case where the table object already knows of a change this cursor has
  // not taken in.
  if (FTable->LockRecord(recordNumber) || CheckCounters()) RefreshAfterChange();
}

// noRequest matters only to a remote cursor; the local table is not told of it.
void TDataCursor::UnlockRecord(int32_t recordNumber, bool noRequest) {
  if (FRemote) return FRemote->UnlockRecord(recordNumber, noRequest);
  if (Exclusive || NoLocking || FTable == nullptr) return;
  FTable->UnlockRecord(recordNumber);
}

void TDataCursor::LockTable() {
  if (FRemote) return FRemote->LockTable();
  if (Exclusive || NoLocking || FTable == nullptr) return;
  EndMissRead();
  if (FTable->LockTable() || CheckCounters()) RefreshAfterChange();
}

void TDataCursor::UnlockTable() {
  if (FRemote) return FRemote->UnlockTable();
  if (Exclusive || NoLocking || FTable == nullptr) return;
  FTable->UnlockTable();
}

// An Exclusive or NoLocking cursor answers false, matching LockRecord, which takes no lock for it.
bool TDataCursor::IsRecordLocked(int32_t recordNumber) const {
  if (FRemote) return FRemote->IsRecordLocked(recordNumber);
  return !Exclusive && !NoLocking && FTable != nullptr && FTable->IsRecordLocked(recordNumber);
}

bool TDataCursor::IsTableLocked() const {
  if (FRemote) return FRemote->IsTableLocked();
  return !Exclusive && !NoLocking && FTable != nullptr && FTable->IsTableLocked();
}

// More than a question: the read lock it takes stays held, and the caller has to end it with
// ReadUnlock.
bool TDataCursor::TableChanged() {
  if (Exclusive || NoLocking || FTable == nullptr) return false;
  return FTable->ReadLock();
}

void TDataCursor::ReadUnlock() {
  if (Exclusive || NoLocking || FTable == nullptr) return;
  FTable->ReadUnlock();
}

void TDataCursor::ReadLockAndRefresh() {
  if (Exclusive || NoLocking || FTable == nullptr) return;
  EndMissRead();
  // A callback filter's answers may change without the table changing.
  if (FTable->ReadLock() || CheckCounters() || FRefreshPending || HasActiveCallbackFilter())
    RefreshAfterChange();
}

void TDataCursor::Refresh() {
  if (FRemote) return FRemote->Refresh();
  ReadLockAndRefresh();
  ReadUnlock();
}

// Unlike ReadLockAndRefresh, an active callback filter alone causes no refresh here.
void TDataCursor::WriteLock() {
  if (Exclusive || NoLocking || FTable == nullptr) return;
  EndMissRead();
  if (FTable->WriteLock() || CheckCounters() || FRefreshPending) RefreshAfterChange();
}

void TDataCursor::WriteUnlock() {
  if (Exclusive || NoLocking || FTable == nullptr) return;
  FTable->WriteUnlock();
}

// Semaphores work for Exclusive and NoLocking cursors too, unlike the record and table locks.
bool TDataCursor::LockSemaphore(int32_t number) {
  if (FRemote) return FRemote->LockSemaphore(number);
  return FTable != nullptr && FTable->LockSemaphore(number);
}

bool TDataCursor::UnlockSemaphore(int32_t number) {
  if (FRemote) return FRemote->UnlockSemaphore(number);
  return FTable != nullptr && FTable->UnlockSemaphore(number);
}

// ---- flushing and sizes ----

void TDataCursor::FlushBuffers(const TCursorFlushOptions& options) {
  if (FRemote) return FRemote->FlushBuffers(options);
  if (FTable == nullptr) return;
  if (options.Force || !Exclusive) {
    FTable->FlushBuffers({.Trim = options.Trim,
                          .ForceDataHeader = options.DataHeader,
                          .ForceIndexHeader = options.IndexHeader,
                          .ForceBlobHeader = options.BlobHeader});
  } else {
    // An exclusive cursor defers its header writes to the table's last close.
    FTable->MarkHeadersChanged(options.DataHeader, options.IndexHeader, options.BlobHeader);
  }
  // Taken after the flush, so that counts moved by this cursor's own writes do not look like
  // another's change.
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (FTable != nullptr) FTable->FlushOSBuffers();
}

void TDataCursor::DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDescriptors) {
  if (FTable != nullptr) FTable->DiscardBuffers(trim, rereadHeaders, rereadIndexDescriptors);
}

int64_t TDataCursor::GetTableSize() const {
  if (Active && FRemote) return FRemote->GetTableSize();
  if (!Active || FTable == nullptr) return 0;
  return GetDataFileSize() + GetIndexFileSize() + GetBlobFileSize();
}

int64_t TDataCursor::GetDataFileSize() const {
  return FTable != nullptr ? FTable->GetDataFileSize() : 0;
}

int64_t TDataCursor::GetIndexFileSize() const {
  return FTable != nullptr ? FTable->GetIndexFileSize() : 0;
}

int64_t TDataCursor::GetBlobFileSize() const {
  return FTable != nullptr ? FTable->GetBlobFileSize() : 0;
}

// ---- change check ----

void TDataCursor::SaveChangeCounters() {
  if (FTable == nullptr) return;
  FDataChangeCount = FTable->GetDataChangeCount();
  FIndexChangeCount = FTable->GetIndexChangeCount();
  FBlobChangeCount = FTable->GetBlobChangeCount();
}

// Compares with the counts the table object holds, without reading the file; any difference
// counts, not only a higher number.
bool TDataCursor::CheckCounters() const {
  if (Exclusive || NoLocking || FTable == nullptr) return false;
  return FDataChangeCount != FTable->GetDataChangeCount() ||
         FIndexChangeCount != FTable->GetIndexChangeCount() ||
         FBlobChangeCount != FTable->GetBlobChangeCount();
}

// True means the headers in memory are out of date and must be reread before going on. False may
// leave the read lock held, so that the data read next still belongs to the count just checked;
// while FMissLock is set, further misses skip the check.
bool TDataCursor::CheckTableOnMiss() {
  if (Exclusive || NoLocking || FTable == nullptr || FMissLock) return false;
  if (!HoldsNoLock(*FTable)) {
    // A lock of this session was taken with a change check: the headers are current.
    FHeadersStale = false;
    return false;
  }
  if (FHeadersStale) return true;
  // Locks the slot directly, since the table's own ReadLock would also reread changed headers. The
  // flag follows at once so that EndMissRead can release the lock if the read fails.
  FTable->Slot()->ReadLock();
  FMissLock = true;
  std::array<uint8_t, 4> counter{};
  try {
    ReadFileArea(FTable->DataFile(), data_header_offset::ChangeCount, counter);
  } catch (...) {
    EndMissRead();
    throw;
  }
  // Every write of another process ends with the data header, whose counter then moves on.
  if (GetLE<uint32_t>(counter, 0) == FTable->GetDataChangeCount()) return false;
  // With 8 in the file and 7 in the table, the lock is given up and the rereading left to
  // CatchUpWithTable.
  EndMissRead();
  FHeadersStale = true;
  return true;
}

// Can be called at any time: without a miss lock it does nothing. The flag is cleared before the
// unlock, so a failing unlock is not tried twice.
void TDataCursor::EndMissRead() {
  if (!std::exchange(FMissLock, false)) return;
  if (FTable != nullptr && FTable->Slot() != nullptr) FTable->Slot()->ReadUnlock();
}

void TDataCursor::CatchUpWithTable() {
  if (FHeadersStale) RereadHeaders();
}

bool TDataCursor::RereadHeaders() {
  EndMissRead();
  const bool stale = std::exchange(FHeadersStale, false);
  if (Exclusive || NoLocking || FTable == nullptr || !HoldsNoLock(*FTable)) return false;
  // Locking is what rereads the headers, so the lock can go again at once. The earlier stale mark
  // still counts if this call reports no change.
  const bool changed = FTable->ReadLock();
  FTable->ReadUnlock();
  if (!changed && !stale && !CheckCounters()) return false;
  // Once the counts are saved, CheckCounters sees no difference any more, so FRefreshPending has
  // to carry the need for a refresh.
  SaveChangeCounters();
  FRefreshPending = true;
  return true;
}

// Returns true only if it took a read lock, which the caller must then release. That happens only
// under strict change detection; otherwise no lock is kept, and NoResync can hold the refresh
// back.
bool TDataCursor::SyncWithTableLocked() {
  if (!Active || FTable == nullptr || Exclusive || NoLocking) return false;
  EndMissRead();
  CatchUpWithTable();
  if (Session().GetStrictChangeDetection()) {
    const bool held = ReadLockHeld(*FTable);
    const bool changed = FTable->ReadLock();
    // A lock held before this call belongs to someone else, so it is neither reported nor released
    // on an error.
    const bool took = !held && ReadLockHeld(*FTable);
    try {
      if (changed || CheckCounters() || FRefreshPending) RefreshAfterChange();
    } catch (...) {
      if (took) FTable->ReadUnlock();
      throw;
    }
    return took;
  }
  if (!NoResync && (CheckCounters() || FRefreshPending)) RefreshAfterChange();
  return false;
}

void TDataCursor::SyncWithTable() {
  SyncWithTableLocked();
}

TDataCursor::TSyncGuard::TSyncGuard(TDataCursor& cursor)
    : FCursor(cursor), FExceptions(std::uncaught_exceptions()) {
  ++FCursor.FOperations;
  FLocked = FCursor.SyncWithTableLocked();
}

// Both releases are tried even if the first fails, and the first error is kept. It is thrown only
// if no exception has started since construction: with FExceptions 0 and a count of 1 the stack is
// already unwinding, and a second throw would end the program.
TDataCursor::TSyncGuard::~TSyncGuard() noexcept(false) {
  std::exception_ptr error;
  try {
    FCursor.EndMissRead();
  } catch (const EDEZIVAEngineError&) {
    error = std::current_exception();
  }
  try {
    if (FLocked && FCursor.FTable != nullptr) FCursor.FTable->ReadUnlock();
  } catch (const EDEZIVAEngineError&) {
    if (!error) error = std::current_exception();
  }
  // Already failing: the first error is the one to report.
  if (error && std::uncaught_exceptions() <= FExceptions) std::rethrow_exception(error);
}

// Holds one read lock over a run of reads, so that a miss in between finds a lock held and need
// not check the file. A run inside another, or under a lock already held, takes nothing and leaves
// FLocked unset.
TDataCursor::TReadRun::TReadRun(TDataCursor& cursor)
    : FCursor(cursor), FExceptions(std::uncaught_exceptions()) {
  TDataCursor& c = FCursor;
  if (c.FRemote || !c.Active || c.Exclusive || c.NoLocking || c.FTable == nullptr || c.FRunLock ||
      !HoldsNoLock(*c.FTable) || c.HasActiveCallbackFilter())
    return;
  c.EndMissRead();
  // As a miss's check: taking the lock re-reads changed headers, and the refresh is left pending
  // for the run's next read.
  if (c.FTable->ReadLock() || c.CheckCounters() || c.FHeadersStale) {
    c.SaveChangeCounters();
    c.FRefreshPending = true;
  }
  c.FHeadersStale = false;
  FLocked = true;
  c.FRunLock = true;
}

TDataCursor::TReadRun::~TReadRun() noexcept(false) {
  if (!FLocked) return;
  // Cleared before the unlock, so that a failed release does not keep later runs from locking.
  FCursor.FRunLock = false;
  try {
    FCursor.EndMissRead();
    if (FCursor.FTable != nullptr) FCursor.FTable->ReadUnlock();
  } catch (const EDEZIVAEngineError&) {
    // Already failing: the first error is the one to report.
    if (std::uncaught_exceptions() <= FExceptions) throw;
  }
}

}  // namespace deziva
