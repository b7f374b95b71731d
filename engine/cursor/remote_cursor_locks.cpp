// The remote cursor's locks: the requests, and the client's list of what the session holds.
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"

namespace deziva {

TRemoteTableLocks* TRemoteCursor::Locks() const {
  if (FCursor.Exclusive || FCursor.NoLocking) return nullptr;
  return FLocks;
}

void TRemoteCursor::AttachLocks() {
  if (FLocks != nullptr) return;
  FLocks = &FCursor.Directory().RemoteTableLocks(FCursor.GetTableName());
  FLocks->AddOpen();
  FEditLock = 0;
}

void TRemoteCursor::DetachLocks() noexcept {
  if (FLocks != nullptr) FLocks->RemoveOpen();
  FLocks = nullptr;
  FEditLock = 0;
}

void TRemoteCursor::NoteEditLock(std::span<const uint8_t> record) {
  TRemoteTableLocks* locks = Locks();
  if (locks == nullptr || FCursor.OptimisticLocking()) return;
  const int32_t number =
      record.size() >= 5 ? static_cast<int32_t>(TDataCursor::GetRecordResult(record)) : RecordNumber;
  // A second read with lock of the record this cursor edits keeps the one lock, as on the server.
  if (number == 0 || number == FEditLock) return;
  locks->LockRecord(number, FCursor.ErrorNames());
  FEditLock = number;
}

void TRemoteCursor::ReleaseEditLock(int32_t recordNumber) {
  if (FEditLock == 0 || (recordNumber != 0 && recordNumber != FEditLock)) return;
  const int32_t locked = std::exchange(FEditLock, 0);
  TRemoteTableLocks* locks = Locks();
  if (locks == nullptr || FCursor.OptimisticLocking()) return;
  // Released already by an unlock of its own, or covered by the table lock.
  if (locks->IsRecordLocked(locked)) locks->UnlockRecord(locked, FCursor.ErrorNames());
}

void TRemoteCursor::LockRecord(int32_t recordNumber) {
  TRemoteTableLocks* locks = Locks();
  if (locks == nullptr) return;
  locks->LockRecord(recordNumber == 0 ? RecordNumber : recordNumber, FCursor.ErrorNames());
}

void TRemoteCursor::UnlockRecord(int32_t recordNumber, bool noRequest) {
  if (!noRequest) {
    TRemoteExchange exchange(Session());
    Call(REQUEST_UNLOCKRECORD, true,
         [&](TFrameBuilder& frame) { frame.AddU32(static_cast<uint32_t>(recordNumber)); });
  }
  if (TRemoteTableLocks* locks = Locks()) locks->UnlockRecord(recordNumber, FCursor.ErrorNames());
}

void TRemoteCursor::LockTable() {
  TRemoteTableLocks* locks = Locks();
  // Refused here when the server would refuse for the same reason: granted there and refused
  // here, the server would hold a lock this client never releases.
  if (locks != nullptr) locks->CheckCanLockTable(FCursor.ErrorNames());
  {
    TRemoteExchange exchange(Session());
    ReadCursorState(Call(REQUEST_LOCKTABLE, false));
  }
  if (locks != nullptr) locks->LockTable(FCursor.ErrorNames());
}

void TRemoteCursor::UnlockTable() {
  TRemoteTableLocks* locks = Locks();
  if (locks != nullptr && !locks->IsTableLocked()) locks->UnlockTable(FCursor.ErrorNames());
  {
    TRemoteExchange exchange(Session());
    Call(REQUEST_UNLOCKTABLE, false);
  }
  if (locks != nullptr) locks->UnlockTable(FCursor.ErrorNames());
}

bool TRemoteCursor::IsRecordLocked(int32_t recordNumber) const {
  const TRemoteTableLocks* locks = Locks();
  return locks != nullptr && locks->IsRecordLocked(recordNumber);
}

bool TRemoteCursor::IsTableLocked() const {
  const TRemoteTableLocks* locks = Locks();
  return locks != nullptr && locks->IsTableLocked();
}

}  // namespace deziva
