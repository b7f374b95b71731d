/*
 * Keeps a local record of one table's record locks and table lock, and raises an engine error for
 * a request that conflicts with it. The table lock takes precedence: while it is set, the record
 * calls return before they look at the record number.
 */
#include "engine/storage/remote_table_locks.h"

#include "engine/storage/error_codes.h"

namespace deziva {

bool TRemoteTableLocks::LockRecord(int32_t recordNumber, const TErrorNames& names) {
  if (FTableLocked) return false;
  if (recordNumber <= 0 || FRecords.count(recordNumber) > 0) RaiseEngineError(DEZIVA_RECLOCKFAILED, names);
  FRecords.insert(recordNumber);
  return true;
}

void TRemoteTableLocks::UnlockRecord(int32_t recordNumber, const TErrorNames& names) {
  if (FTableLocked) return;
  if (FRecords.erase(recordNumber) == 0) RaiseEngineError(DEZIVA_UNLOCKFAILED, names);
}

void TRemoteTableLocks::CheckCanLockTable(const TErrorNames& names) const {
  if (FTableLocked || !FRecords.empty()) RaiseEngineError(DEZIVA_LOCKED, names);
}

void TRemoteTableLocks::LockTable(const TErrorNames& names) {
  CheckCanLockTable(names);
  FTableLocked = true;
}

void TRemoteTableLocks::UnlockTable(const TErrorNames& names) {
  if (!FTableLocked) RaiseEngineError(DEZIVA_UNLOCKFAILED, names);
  FTableLocked = false;
}

void TRemoteTableLocks::RemoveOpen() {
  if (FOpenCount > 0) --FOpenCount;
  // With two cursors open the first call stops here at 1. A surplus call at count 0 goes on and
  // clears the list again.
  if (FOpenCount > 0) return;
  FRecords.clear();
  FTableLocked = false;
}

}  // namespace deziva
