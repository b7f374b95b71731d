/*
 * Coordinates openers of one database through byte-range locks on a lock file that also stores the
 * list of table names. A table's place in that list is its slot number, and the slot number gives
 * the offsets of its locks, so everyone must keep the same order. Open creates or reads the list;
 * GetSlot then finds or adds a table under the exclusive directory lock, and the slot it returns
 * takes its read, write and transaction locks through the owner. While FNoLocking is set, lock and
 * unlock calls succeed without touching the file, yet the state bits still change.
 */
#include "engine/storage/directory_locks.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_utils.h"
#include "engine/storage/error_codes.h"
#include "platform/os/collation.h"
#include "platform/os/os_file.h"

namespace deziva {

namespace {

// Random bytes of the read locks; seeded per process so that processes draw different bytes.
uint16_t RandomLockByte() {
  // The generator is shared by all threads of the process, so each draw happens under the mutex.
  static std::mutex section;
  static std::mt19937 generator(std::random_device{}() ^ static_cast<uint32_t>(getpid()) ^
                                static_cast<uint32_t>(std::time(nullptr)));
  std::lock_guard<std::mutex> guard(section);
  // The result lies in 1..65534. Callers lock offset + b - 1, so a 0 would hit the byte just below
  // the region; it is turned into 1.
  const uint16_t b = static_cast<uint16_t>(generator() % 65535u);
  return b == 0 ? 1 : b;
}

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Names come out in slot order, which is what lets a reader of the list derive the same slot
// numbers.
std::vector<std::string> SlotNames(const std::vector<std::unique_ptr<TDataTableLocks>>& slots) {
  std::vector<std::string> names;
  names.reserve(slots.size());
  for (const auto& slot : slots) names.push_back(slot->TableName());
  return names;
}

}  // namespace

// Lays the lock areas out downwards from the top: the directory lock starts at top - 65535, the
// transaction bytes lie directly below it, and the table regions below those. A top of 1000000
// puts DirectoryLockBase at 934465. TableReadLockBase is computed from TransLockSize as it stands
// here, so changing that size afterwards requires recomputing the base.
TLockFileSettings TLockFileSettings::ForTop(int64_t directoryLockTop) {
  TLockFileSettings s;
  s.DirectoryLockBase = directoryLockTop - 65535;
  s.TableReadLockBase = s.DirectoryLockBase - s.TransLockSize;
  return s;
}

// Builds the header (change counter, then length) followed by each name behind a one-byte length,
// which is why a name is cut at 255 bytes. The length field counts everything after the counter,
// itself included: names "AB" and "XYZ" add 3 + 4 = 7 bytes to the header, and the field holds the
// total less 4.
std::vector<uint8_t> EncodeLockFileList(uint32_t changeCount, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes(LockFileHeaderSize);
  for (const std::string& name : names) {
    const size_t length = std::min<size_t>(name.size(), 255);
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.insert(bytes.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
  }
  PutLE<uint32_t>(bytes, 0, changeCount);
  PutLE<uint32_t>(bytes, 4, static_cast<uint32_t>(bytes.size() - 4));
  return bytes;
}

std::vector<std::string> DecodeLockFileList(std::span<const uint8_t> bytes, uint32_t& changeCount,
                                            const std::string& fileName) {
  auto corrupt = [&]() { RaiseEngineError(DEZIVA_HEADERCORRUPT, {.TableName = fileName}); };
  if (bytes.size() < LockFileHeaderSize) corrupt();
  const uint32_t length = GetLE<uint32_t>(bytes, 4);
  // The length field includes its own 4 bytes, so less than 4 is impossible, and it may not reach
  // past the bytes given. Bytes beyond the stated length are ignored.
  if (length < 4 || length > bytes.size() - 4) corrupt();
  std::vector<std::string> names;
  size_t pos = LockFileHeaderSize;
  const size_t end = 4 + static_cast<size_t>(length);
  while (pos < end) {
    const size_t nameLength = bytes[pos];
    // pos < end holds here, so end - pos - 1 cannot wrap; it is the room left after the length
    // byte. With pos at end - 1 only an empty name still fits.
    if (nameLength > end - pos - 1 || names.size() >= static_cast<size_t>(MaxTableSlots)) corrupt();
    names.emplace_back(reinterpret_cast<const char*>(bytes.data()) + pos + 1, nameLength);
    pos += 1 + nameLength;
  }
  // Set only once the whole list has decoded, so a corrupt list leaves the caller's counter alone.
  changeCount = GetLE<uint32_t>(bytes, 0);
  return names;
}

// ---- TDataTableLocks

void TDataTableLocks::Raise(uint16_t code) const {
  RaiseEngineError(code, {.DatabaseName = FOwner.GetDatabaseName(), .TableName = FTableName});
}

// Slot numbers start at 1, so slot 1 has the region ending just below TableReadLockBase and each
// further slot lies one TableReadLockSize lower.
int64_t TDataTableLocks::RegionOffset() const {
  return FOwner.FSettings.TableReadLockBase -
         static_cast<int64_t>(FSlotNumber) * FOwner.FSettings.TableReadLockSize;
}

// One byte per slot, counted down from DirectoryLockBase: slot 1 uses base - 1, slot 3 uses base -
// 3. LockAllTransactions locks this same area as one range.
int64_t TDataTableLocks::TransByteOffset() const {
  return FOwner.FSettings.DirectoryLockBase - FSlotNumber;
}

// Locks one random byte of the table's region, so several readers can hold the table together
// while a writer, needing the whole region, has to wait for them. Returns true only when this call
// took the lock; if any lock of this slot is already held, even just the transaction byte, it
// takes nothing and returns false.
bool TDataTableLocks::ReadLock() {
  if (FState != 0) return false;
  const TLockFileSettings& s = FOwner.FSettings;
  if (!FOwner.LockRandomByte(FReadByte, s.TableReadLockRetryCount, s.TableReadLockWaitTime, RegionOffset()))
    Raise(DEZIVA_READLOCK);
  FState |= StateRead;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if ((FState & StateRead) == 0) return;
  if (!FOwner.UnlockByte(FReadByte, RegionOffset())) Raise(DEZIVA_READUNLOCK);
  // The bit is cleared only after the unlock succeeded, so a failed release still counts as held.
  // The other unlock methods follow the same rule.
  FState &= static_cast<uint8_t>(~StateRead);
}

// Takes the transaction byte first when asked, then the whole table region. The result tells only
// whether this call took the transaction byte, not whether the write lock was taken: it is also
// false when the write lock was already held or the byte belonged to an earlier TransLock.
bool TDataTableLocks::WriteLock(bool withTrans) {
  if ((FState & StateWrite) != 0) return false;
  const TLockFileSettings& s = FOwner.FSettings;
  bool tookTrans = false;
  if (withTrans && (FState & StateTrans) == 0) {
    if (!FOwner.LockRegion(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, 1, TransByteOffset()))
      Raise(DEZIVA_WRITELOCK);
    FState |= StateTrans;
    tookTrans = true;
  }
  if (!FOwner.LockRegion(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, s.TableReadLockSize,
                         RegionOffset())) {
    // Gives back only a byte taken by this call; one held from before belongs to a running
    // transaction and must survive the failure.
    if (tookTrans) {
      FOwner.UnlockRegion(1, TransByteOffset());
      FState &= static_cast<uint8_t>(~StateTrans);
    }
    Raise(DEZIVA_WRITELOCK);
  }
  FState |= StateWrite;
  return tookTrans;
}

void TDataTableLocks::WriteUnlock(bool withTrans) {
  if ((FState & StateWrite) == 0) return;
  if (withTrans && (FState & StateTrans) != 0 && !FOwner.FNoLocking) {
    // The write lock of one operation: the region and the byte go together, in one system call
    // when the handle holds nothing between them.
    const int released = FOwner.FLockFile.UnlockRanges(RegionOffset(), FOwner.FSettings.TableReadLockSize,
                                                       TransByteOffset(), 1);
    // The count tells how far the release got: 1 means the region is free but the transaction byte
    // is still held, so only the write bit goes before the error is raised.
    if (released >= 1) FState &= static_cast<uint8_t>(~StateWrite);
    if (released >= 2) FState &= static_cast<uint8_t>(~StateTrans);
    if (released < 2) Raise(DEZIVA_WRITEUNLOCK);
    return;
  }
  if (!FOwner.UnlockRegion(FOwner.FSettings.TableReadLockSize, RegionOffset())) Raise(DEZIVA_WRITEUNLOCK);
  FState &= static_cast<uint8_t>(~StateWrite);
  if (withTrans && (FState & StateTrans) != 0) {
    if (!FOwner.UnlockRegion(1, TransByteOffset())) Raise(DEZIVA_WRITEUNLOCK);
    FState &= static_cast<uint8_t>(~StateTrans);
  }
}

bool TDataTableLocks::TransLock() {
  if ((FState & StateTrans) != 0) return false;
  const TLockFileSettings& s = FOwner.FSettings;
  if (!FOwner.LockRegion(s.TableTransLockRetryCount, s.TableTransLockWaitTime, 1, TransByteOffset()))
    Raise(DEZIVA_TRANSLOCK);
  FState |= StateTrans;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if ((FState & StateTrans) == 0) return;
  if (!FOwner.UnlockRegion(1, TransByteOffset())) Raise(DEZIVA_TRANSUNLOCK);
  FState &= static_cast<uint8_t>(~StateTrans);
}

// ---- TDataDirectoryLocks

TDataDirectoryLocks::TDataDirectoryLocks(ISharedFileRegistry& files, TDirectoryLocksContext context,
                                         TLockFileSettings settings)
    : FContext(std::move(context)), FSettings(std::move(settings)), FLockFile(files) {
  FLockFile.SetName(FContext.DirectoryPath + FSettings.LockFileName);
  FLockFile.SetInMemory(FContext.InMemory);
}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  Close();
}

// Destroys the slots, so references handed out by GetSlot are invalid from here on.
void TDataDirectoryLocks::Close() {
  FSlots.clear();
  FLockFile.Close();
}

void TDataDirectoryLocks::RaiseDatabase(uint16_t code) const {
  RaiseEngineError(code, {.DatabaseName = FContext.DisplayName});
}

// The new slot's number is its place in FSlots plus one, so slots may only be added at the end, in
// the order of the file's list. The name is cut to the 255 bytes the list can store.
void TDataDirectoryLocks::AppendSlot(const std::string& name) {
  auto slot = std::make_unique<TDataTableLocks>(*this, SlotCount() + 1, name.substr(0, 255));
  // A slot that appears while a database-wide lock is held is covered by it.
  if (FAllTransLocked) slot->FState |= TDataTableLocks::StateTrans;
  if (FAllWriteLocked) slot->FState |= TDataTableLocks::StateWrite;
  FSlots.push_back(std::move(slot));
}

// Numbers the existing tables and writes the first list. Empty names, names that already have a
// slot and names beyond MaxTableSlots are skipped. Engine errors become a false result, and every
// failure empties FSlots, because Open reads the list from the file only when there are no slots.
bool TDataDirectoryLocks::CreateLockFile() {
  try {
    FChangeCount = 0;
    FSlots.clear();
    std::vector<std::string> names;
    if (FContext.ListTableNames) names = FContext.ListTableNames();
    for (const std::string& name : names)
      if (SlotCount() < MaxTableSlots && !name.empty() && FindSlot(name) < 0) AppendSlot(name);
    FChangeCount = static_cast<uint32_t>(NextCounterValue(static_cast<int32_t>(FChangeCount)));
    const std::vector<uint8_t> bytes = EncodeLockFileList(FChangeCount, SlotNames(FSlots));
    if (FContext.InMemory) {
      // Exclusive just for creation; the flag is reset afterwards because Open then opens the file
      // shared.
      FLockFile.SetExclusive(true);
      FLockFile.CreateFile();
      FLockFile.SeekTo(0, DEZIVA_WRITEERR);
      FLockFile.Write(bytes);
      FLockFile.Close();
      FLockFile.SetExclusive(false);
      return true;
    }
    // Exclusive creation: a process that loses the race goes on to open and read the other's list.
    const tvos::TOSFile file = tvos::CreateNewOSFile(FLockFile.GetName());
    if (file == tvos::kNoOSFile) {
      FSlots.clear();
      FChangeCount = 0;
      return false;
    }
    const bool written = tvos::WriteOSFileAt(file, 0, bytes.data(), static_cast<int64_t>(bytes.size())) ==
                         static_cast<int64_t>(bytes.size());
    const bool flushed = written && tvos::FlushOSFile(file);
    tvos::CloseOSFile(file);
    if (!flushed) {
      FSlots.clear();
      FChangeCount = 0;
    }
    return flushed;
  } catch (const EDEZIVAEngineError&) {
    FLockFile.Close();
    FLockFile.SetExclusive(false);
    FSlots.clear();
    FChangeCount = 0;
    return false;
  }
}

bool TDataDirectoryLocks::TryOpenShared() {
  // An earlier Open may have ended read-only, so each attempt starts again from shared and
  // writable.
  FLockFile.SetExclusive(false);
  FLockFile.SetReadOnly(false);
  try {
    FLockFile.Open();
  } catch (const EDEZIVAEngineError& e) {
    // Only a file this process may not write opens read-only (a read-only database); a share
    // conflict is retried as it is.
    if (e.ErrorCode() != DEZIVA_OSEACCES || FContext.InMemory ||
        tvos::FileReadOnlyState(FLockFile.GetName()) != tvos::kFileReadOnly)
      return false;
    FLockFile.SetReadOnly(true);
    try {
      FLockFile.Open();
    } catch (const EDEZIVAEngineError&) {
      FLockFile.SetReadOnly(false);
      return false;
    }
  }
  return true;
}

// Creates the list if there is none, then opens it, with up to LockFileOpenAttempts tries and a
// pause between them. If the file cannot be created or opened, the database runs with FNoLocking
// set instead of raising; only a corrupt list is reported.
void TDataDirectoryLocks::Open() {
  FNoLocking = false;
  if (!FLockFile.Exists() && !CreateLockFile()) FNoLocking = true;
  // A failed creation is not final: if another process created the file meanwhile, it exists now
  // and is opened below, where FNoLocking is decided afresh.
  if (!FLockFile.Exists()) {
    FNoLocking = true;
    return;
  }
  for (int32_t attempt = 0; attempt < LockFileOpenAttempts; ++attempt) {
    if (TryOpenShared()) {
      // A file opened read-only gives no locking. This must be set before ReadLockDirectory, which
      // then succeeds without locking a byte.
      FNoLocking = FLockFile.GetReadOnly();
      // Slots are present when CreateLockFile has just written them, so the list need not be read
      // back.
      if (!FSlots.empty()) return;
      try {
        ReadLockDirectory();
        try {
          ReadList();
        } catch (...) {
          ReadUnlockDirectory();
          throw;
        }
        ReadUnlockDirectory();
        return;
      } catch (const EDEZIVAEngineError& e) {
        FLockFile.Close();
        // A damaged list stays damaged: report it instead of retrying.
        if (e.ErrorCode() == DEZIVA_HEADERCORRUPT) throw;
      }
    }
    if (attempt + 1 < LockFileOpenAttempts) SleepMs(LockFileOpenWait);
  }
  FNoLocking = true;
}

// Brings FSlots up to date with the file. Callers hold the directory lock, so that no other
// process rewrites the list during the read.
void TDataDirectoryLocks::ReadList() {
  if (!FLockFile.IsOpen()) return;
  TAccessGuard access(FLockFile);
  const int64_t size = FLockFile.GetSize();
  if (size == 0) return;
  uint8_t head[LockFileHeaderSize] = {};
  if (size < LockFileHeaderSize) RaiseEngineError(DEZIVA_HEADERCORRUPT, {.TableName = FLockFile.GetName()});
  FLockFile.SeekTo(0, DEZIVA_READERR);
  FLockFile.Read(std::span<uint8_t>(head, sizeof head));
  // An equal counter means the list has not changed since it was last read or written here, which
  // spares reading the names.
  if (GetLE<uint32_t>(std::span<const uint8_t>(head, sizeof head), 0) == FChangeCount) return;
  const uint32_t length = GetLE<uint32_t>(std::span<const uint8_t>(head, sizeof head), 4);
  if (length < 4 || static_cast<int64_t>(length) > size - 4)
    RaiseEngineError(DEZIVA_HEADERCORRUPT, {.TableName = FLockFile.GetName()});
  std::vector<uint8_t> bytes(4 + static_cast<size_t>(length));
  std::copy(head, head + LockFileHeaderSize, bytes.begin());
  FLockFile.Read(std::span<uint8_t>(bytes).subspan(LockFileHeaderSize));
  uint32_t counter = 0;
  const std::vector<std::string> names = DecodeLockFileList(bytes, counter, FLockFile.GetName());
  // Only names past the known slots are added: with 3 slots here and 5 names in the file, slots 4
  // and 5 are new. Existing slot objects stay, with their lock state and the references callers
  // hold.
  for (size_t k = FSlots.size(); k < names.size(); ++k) AppendSlot(names[k]);
  FChangeCount = counter;
}

// Advances the change counter so that other processes notice the new list at their next ReadList.
// GetSlot calls it under the exclusive directory lock. Without locking nothing is written and a
// new slot exists in memory only.
void TDataDirectoryLocks::Rewrite() {
  if (FNoLocking) return;
  TAccessGuard access(FLockFile);
  FChangeCount = static_cast<uint32_t>(NextCounterValue(static_cast<int32_t>(FChangeCount)));
  const std::vector<uint8_t> bytes = EncodeLockFileList(FChangeCount, SlotNames(FSlots));
  FLockFile.SeekTo(0, DEZIVA_WRITEERR);
  FLockFile.Write(std::span<const uint8_t>(bytes).first(4));
  FLockFile.Write(std::span<const uint8_t>(bytes).subspan(4));
  FLockFile.Flush();
}

int32_t TDataDirectoryLocks::FindSlot(const std::string& tableName) const {
  for (size_t i = 0; i < FSlots.size(); ++i)
    if (tvos::CompareShortText(FSlots[i]->TableName(), tableName) == 0) return static_cast<int32_t>(i);
  return -1;
}

TDataTableLocks& TDataDirectoryLocks::GetSlot(const std::string& tableName) {
  // Taken outside the try block: if this lock fails there is nothing to release. It is held from
  // reading the list to writing it, so two processes cannot give the same number to different
  // tables.
  WriteLockDirectory();
  try {
    ReadList();
    int32_t index = FindSlot(tableName);
    if (index < 0) {
      if (SlotCount() >= MaxTableSlots) RaiseDatabase(DEZIVA_DATABASEFULL);
      AppendSlot(tableName);
      index = SlotCount() - 1;
      try {
        Rewrite();
      } catch (...) {
        // The file may not hold the name, so the slot goes again; otherwise this process would
        // lock by a number that others could assign to another table.
        FSlots.pop_back();
        throw;
      }
    }
    WriteUnlockDirectory();
    // Slots are held by pointer, so this reference stays valid when FSlots grows.
    return *FSlots[static_cast<size_t>(index)];
  } catch (...) {
    try {
      WriteUnlockDirectory();
    } catch (const EDEZIVAEngineError&) {
      // the first failure is the one to report
    }
    throw;
  }
}

bool TDataDirectoryLocks::LockRandomByte(uint16_t& byte, uint16_t retries, uint16_t waitMs,
                                         int64_t regionOffset) {
  if (FNoLocking) return true;
  // Every try draws a new byte, so a clash with another reader usually ends at the next try, while
  // a writer holding the region blocks them all. retries counts the repeats: 2 means up to three
  // tries with two waits.
  for (uint32_t failures = 0;; ++failures) {
    const uint16_t b = RandomLockByte();
    if (FLockFile.LockRange(true, regionOffset + b - 1, 1)) {
      byte = b;
      return true;
    }
    if (failures >= retries) return false;
    SleepMs(waitMs);
  }
}

bool TDataDirectoryLocks::UnlockByte(uint16_t byte, int64_t regionOffset) {
  if (FNoLocking) return true;
  return FLockFile.LockRange(false, regionOffset + byte - 1, 1);
}

// Locks a fixed range with the same retry count as LockRandomByte, but every try asks for the same
// bytes and so succeeds only once all conflicting holders are gone.
bool TDataDirectoryLocks::LockRegion(uint16_t retries, uint16_t waitMs, int64_t length, int64_t offset) {
  if (FNoLocking) return true;
  for (uint32_t failures = 0;; ++failures) {
    if (FLockFile.LockRange(true, offset, length)) return true;
    if (failures >= retries) return false;
    SleepMs(waitMs);
  }
}

bool TDataDirectoryLocks::UnlockRegion(int64_t length, int64_t offset) {
  if (FNoLocking) return true;
  return FLockFile.LockRange(false, offset, length);
}

// Shared use of the directory lock: one random byte of its region, remembered in
// FDirectoryReadByte for the release. WriteLockDirectory takes the region as a whole and so
// excludes these readers.
void TDataDirectoryLocks::ReadLockDirectory() {
  if (!LockRandomByte(FDirectoryReadByte, DirectoryLockRetryCount, DirectoryLockWaitTime,
                      FSettings.DirectoryLockBase))
    RaiseDatabase(DEZIVA_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlockDirectory() {
  if (!UnlockByte(FDirectoryReadByte, FSettings.DirectoryLockBase)) RaiseDatabase(DEZIVA_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLockDirectory() {
  if (!LockRegion(DirectoryLockRetryCount, DirectoryLockWaitTime, DirectoryLockSize,
                  FSettings.DirectoryLockBase))
    RaiseDatabase(DEZIVA_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlockDirectory() {
  if (!UnlockRegion(DirectoryLockSize, FSettings.DirectoryLockBase)) RaiseDatabase(DEZIVA_LOCKWRITEUNLOCK);
}

// Locks the transaction bytes of all tables as one range, which fails while another process holds
// any of them. The bit is set on every slot, so a later TransLock on a slot sees the byte as held
// and takes nothing; AppendSlot does the same for slots added meanwhile.
void TDataDirectoryLocks::LockAllTransactions() {
  if (!LockRegion(FSettings.TableTransLockRetryCount, FSettings.TableTransLockWaitTime,
                  FSettings.TransLockSize, FSettings.DirectoryLockBase - FSettings.TransLockSize))
    RaiseDatabase(DEZIVA_TRANSLOCK);
  FAllTransLocked = true;
  for (auto& slot : FSlots) slot->FState |= TDataTableLocks::StateTrans;
}

void TDataDirectoryLocks::UnlockAllTransactions() {
  if (!UnlockRegion(FSettings.TransLockSize, FSettings.DirectoryLockBase - FSettings.TransLockSize))
    RaiseDatabase(DEZIVA_TRANSUNLOCK);
  FAllTransLocked = false;
  // The range covered every slot's byte, so the bit goes from all slots, including those that had
  // it before LockAllTransactions.
  for (auto& slot : FSlots) slot->FState &= static_cast<uint8_t>(~TDataTableLocks::StateTrans);
}

// The table-region counterpart of LockAllTransactions: one range ending just below
// TableReadLockBase, where slot 1's region ends too. Any reader or writer within that range holds
// it up until the retries run out.
void TDataDirectoryLocks::WriteLockAll() {
  if (!LockRegion(FSettings.TableWriteLockRetryCount, FSettings.TableWriteLockWaitTime,
                  FSettings.AllTablesLockSize, FSettings.TableReadLockBase - FSettings.AllTablesLockSize))
    RaiseDatabase(DEZIVA_TRANSLOCK);
  FAllWriteLocked = true;
  for (auto& slot : FSlots) slot->FState |= TDataTableLocks::StateWrite;
}

void TDataDirectoryLocks::WriteUnlockAll() {
  if (!UnlockRegion(FSettings.AllTablesLockSize, FSettings.TableReadLockBase - FSettings.AllTablesLockSize))
    RaiseDatabase(DEZIVA_TRANSUNLOCK);
  FAllWriteLocked = false;
  for (auto& slot : FSlots) slot->FState &= static_cast<uint8_t>(~TDataTableLocks::StateWrite);
}

}  // namespace deziva
