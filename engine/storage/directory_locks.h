#pragma once
// TDataDirectoryLocks: the lock file of one open local database, as one session sees it. It owns
// the lock file handle, the list of table-name slots read from the file, and takes the directory
// read/write locks and the database-wide transaction and write locks. TDataTableLocks is one slot:
// it takes one table's read, write and transaction locks.
//
// The locks are non-waiting byte-range locks on offsets far above the file's contents, retried
// with a sleep between tries (n retries = n + 1 tries); unlocks are single tries. Two sessions of
// one process exclude each other like two processes: each has its own handle, and the file layer
// refuses a byte that any handle of the process holds.
//
// Lock file format (little-endian). The file is never truncated; the list only grows, so a
// rewrite covers the previous contents.
//   offset  size   meaning
//   0       4      change counter, NextCounterValue at every rewrite (the first rewrite writes 1)
//   4       4      L = 4 + byte length of the names
//   8       L - 4  the names in slot order, each a length byte and the name bytes
// A rewrite writes the counter, then L and the names in one write from offset 4, then flushes.
// A reader takes nothing on trust: L must fit the file, every name must be complete and there may
// be at most MaxTableSlots names; otherwise 8961 naming the lock file. An empty file (a creator
// that stopped before its first write) reads as an empty list.
//
// Lock regions (T = DirectoryLockTop of the geometry, D = T - 65,535, B = D - 4,096):
//   directory region       D             65,535       read: byte D + b - 1 (b random 1..65,534);
//                                                      write: the whole region
//   transaction byte of s  D - s         1            TransLock; taken with a write lock outside a
//                                                      transaction
//   all transaction bytes  D - 4,096     4,096        LockAllTransactions
//   table region of s      B - s*65,535  65,535       read: one random byte; write: the whole region
//   all table regions      B - 268,431,360 268,431,360 WriteLockAll
//
// No locking: when the lock file cannot be created or opened, or opens only read-only, every lock
// and unlock succeeds at once without touching the system and the database counts as read-only.
//
// Slot state bits: bit 0 read lock, bit 1 write lock, bit 2 transaction byte. A failed lock leaves
// the bits as they were.
//
// Thread-safety: one object is used by its session's thread only. Reading and rewriting the list
// run under the lock file's access section.
//
// Raises: 9480 database full; 10221-10224 directory locks; 10225-10228 table read/write locks
// (table name, database name as context); 10229/10230 transaction and database-wide locks; 8961 a
// damaged lock file; the file layer's codes (9217, 9218, 11013) on reads and writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/engine_file.h"
#include "engine/storage/file_access.h"

namespace deziva {

inline constexpr int32_t MaxTableSlots = 4096;
inline constexpr int32_t LockFileHeaderSize = 8;
inline constexpr int64_t DirectoryLockSize = 65535;
inline constexpr uint16_t DirectoryLockRetryCount = 32768;
inline constexpr uint16_t DirectoryLockWaitTime = 3;
inline constexpr int32_t LockFileOpenAttempts = 11;
inline constexpr int32_t LockFileOpenWait = 100;  // ms between attempts to open

// The lock geometry and retry settings the lock file works with (from the engine's settings).
struct TLockFileSettings {
  std::string LockFileName = "deziva.lck";
  int64_t DirectoryLockBase = 0;
  int64_t TransLockSize = 4096;
  int64_t TableReadLockBase = 0;
  int64_t TableReadLockSize = 65535;
  int64_t AllTablesLockSize = 268431360;
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableReadLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;

  // The geometry below the given top (4,294,967,295, or 2^63 - 1 with large-file support).
  static TLockFileSettings ForTop(int64_t directoryLockTop);
};

// What the lock file needs of its database; the lister cuts the cycle with the database object.
struct TDirectoryLocksContext {
  std::string DirectoryPath;  // ends in "/", or empty for the in-memory database
  bool InMemory = false;
  std::string DisplayName;                                   // the database's name in messages
  std::function<std::vector<std::string>()> ListTableNames;  // bare names in listing order
};

// The lock file bytes of a list of names (the layout above), counter first.
std::vector<uint8_t> EncodeLockFileList(uint32_t changeCount, const std::vector<std::string>& names);
// The names of a complete lock file image. Raises 8961 naming fileName when it is damaged.
std::vector<std::string> DecodeLockFileList(std::span<const uint8_t> bytes, uint32_t& changeCount,
                                            const std::string& fileName);

class TDataDirectoryLocks;

class TDataTableLocks {
 public:
  static constexpr uint8_t StateRead = 1;
  static constexpr uint8_t StateWrite = 2;
  static constexpr uint8_t StateTrans = 4;

  TDataTableLocks(TDataDirectoryLocks& owner, int32_t slotNumber, std::string tableName)
      : FOwner(owner), FSlotNumber(slotNumber), FTableName(std::move(tableName)) {}
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // False, doing nothing, when any state bit is set; else takes the read lock (10225).
  bool ReadLock();
  void ReadUnlock();  // 10226
  // False at once when the write lock is held. Takes the transaction byte first when withTrans and
  // bit 2 is clear, then the region (10227, giving back the byte it took). True only when this call
  // took the transaction byte.
  bool WriteLock(bool withTrans);
  void WriteUnlock(bool withTrans);  // 10228
  bool TransLock();                  // false when bit 2 is set; 10229
  void TransUnlock();                // 10230

  int32_t SlotNumber() const { return FSlotNumber; }
  const std::string& TableName() const { return FTableName; }
  uint8_t State() const { return FState; }
  uint16_t ReadByte() const { return FReadByte; }

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(uint16_t code) const;
  int64_t RegionOffset() const;
  int64_t TransByteOffset() const;

  TDataDirectoryLocks& FOwner;
  int32_t FSlotNumber;
  std::string FTableName;
  uint8_t FState = 0;
  uint16_t FReadByte = 0;
};

class TDataDirectoryLocks {
 public:
  // REQUIRES: files outlives this object. Nothing is opened yet.
  TDataDirectoryLocks(ISharedFileRegistry& files, TDirectoryLocksContext context, TLockFileSettings settings);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates (exclusively, O_EXCL on disk) or opens the lock file; sets no locking when that fails.
  void Open();
  void Close();

  // The slot of a table, added to the file when the name is new (under the directory write lock).
  // The reference lives as long as this object.
  TDataTableLocks& GetSlot(const std::string& tableName);
  // The 0-based index of the name in the slot list (case-insensitive), or -1.
  int32_t FindSlot(const std::string& tableName) const;
  // Re-reads the list when the file's counter changed (appending new names only).
  void ReadList();

  void ReadLockDirectory();      // 10221
  void ReadUnlockDirectory();    // 10222
  void WriteLockDirectory();     // 10223
  void WriteUnlockDirectory();   // 10224
  void LockAllTransactions();    // 10229
  void UnlockAllTransactions();  // 10230
  void WriteLockAll();           // 10229
  void WriteUnlockAll();         // 10230

  // Primitive locks; all succeed at once under no locking.
  bool LockRandomByte(uint16_t& byte, uint16_t retries, uint16_t waitMs, int64_t regionOffset);
  bool UnlockByte(uint16_t byte, int64_t regionOffset);
  bool LockRegion(uint16_t retries, uint16_t waitMs, int64_t length, int64_t offset);
  bool UnlockRegion(int64_t length, int64_t offset);

  bool NoLocking() const { return FNoLocking; }
  bool AllWriteLocked() const { return FAllWriteLocked; }
  const std::string& GetDatabaseName() const { return FContext.DisplayName; }
  const std::string& LockFileName() const { return FLockFile.GetName(); }
  uint32_t ChangeCount() const { return FChangeCount; }
  int32_t SlotCount() const { return static_cast<int32_t>(FSlots.size()); }
  TDataTableLocks& Slot(int32_t index) { return *FSlots[static_cast<size_t>(index)]; }
  const TLockFileSettings& Settings() const { return FSettings; }

 private:
  friend class TDataTableLocks;
  [[noreturn]] void RaiseDatabase(uint16_t code) const;
  void AppendSlot(const std::string& name);
  void Rewrite();
  bool CreateLockFile();
  bool TryOpenShared();

  TDirectoryLocksContext FContext;
  TLockFileSettings FSettings;
  TEngineFile FLockFile;
  uint32_t FChangeCount = 0;
  uint16_t FDirectoryReadByte = 0;
  bool FNoLocking = false;
  bool FAllTransLocked = false;
  bool FAllWriteLocked = false;
  std::vector<std::unique_ptr<TDataTableLocks>> FSlots;
};

}  // namespace deziva
