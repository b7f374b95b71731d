#pragma once
// TRemoteTableLocks: what a client knows of the locks its session holds on one table of a database
// server. The server takes and keeps the real locks; the client keeps this list in step with the
// answers it had (a record locked for an edit, the table lock) so that it can tell which records
// it holds and refuse, without a request, what the server would refuse for the same reason. All
// cursors of one remote database on the table share one list (as local cursors share the table's
// lock state); it is emptied when the last of them closes, as the server's table lets go of its
// locks then.
//
// The codes are the table's: 10258 for record 0 or a record already held, 10241 for a table lock
// while the table or a record is held, 10242 for an unlock of what is not held. While the table is
// locked, record locks are neither noted nor released (the table lock covers them).
//
// Thread-safety: used by its session's thread only.

#include <cstdint>
#include <set>

#include "engine/storage/engine_error.h"

namespace deziva {

class TRemoteTableLocks {
 public:
  // False, noting nothing, while the table is locked.
  bool LockRecord(int32_t recordNumber, const TErrorNames& names);
  void UnlockRecord(int32_t recordNumber, const TErrorNames& names);
  // Raises unless LockTable may be asked of the server now.
  void CheckCanLockTable(const TErrorNames& names) const;
  void LockTable(const TErrorNames& names);
  void UnlockTable(const TErrorNames& names);
  bool IsRecordLocked(int32_t recordNumber) const { return FRecords.count(recordNumber) > 0; }
  bool IsTableLocked() const { return FTableLocked; }
  bool Empty() const { return FRecords.empty() && !FTableLocked; }

  // Open cursors of the database on the table; the list empties when the last one closes.
  void AddOpen() { ++FOpenCount; }
  void RemoveOpen();

 private:
  std::set<int32_t> FRecords;
  bool FTableLocked = false;
  int32_t FOpenCount = 0;
};

}  // namespace deziva
