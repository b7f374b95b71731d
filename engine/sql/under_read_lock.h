#pragma once
// UnderReadLock: runs `read` under the table's read lock, the cursor brought up to date as it takes
// it; the lock goes when `read` ends, also when it fails (the failure is then the one reported).
// Under a TReadRun of the cursor, `read` runs under the run's lock, which stays.

#include "engine/cursor/cursor.h"

namespace deziva {

template <typename TRead>
void UnderReadLock(TDataCursor& cursor, TRead&& read) {
  if (cursor.InReadRun()) {
    read();
    return;
  }
  cursor.ReadLockAndRefresh();
  try {
    read();
  } catch (...) {
    try {
      cursor.ReadUnlock();
    } catch (...) {
    }
    throw;
  }
  cursor.ReadUnlock();
}

}  // namespace deziva
