#include "engine/storage/table.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/names.h"
#include "engine/storage/table_file_header.h"
#include "engine/storage/table_journal.h"
#include "platform/os/collation.h"
#include "platform/os/os_file.h"

namespace deziva {

namespace {

// The on-disk spelling each name was last found under, so that a table whose files differ from its
// name only in case is not looked for by listing its folder at every open. Every answer taken from
// here is checked against the disk first, so a file renamed or deleted since is looked for anew.
class TFoundCaseMemory {
 public:
  std::string Recall(const std::string& wanted) {
    std::lock_guard lock(FMutex);
    const auto found = FFound.find(wanted);
    return found == FFound.end() ? std::string() : found->second;
  }
  void Remember(const std::string& wanted, const std::string& found) {
    std::lock_guard lock(FMutex);
    if (found.empty())
      FFound.erase(wanted);
    else
      FFound[wanted] = found;
  }

 private:
  std::mutex FMutex;
  std::unordered_map<std::string, std::string> FFound;
};

TFoundCaseMemory& FoundCase() {
  static TFoundCaseMemory memory;
  return memory;
}

// Table files are found ignoring case: the name as given when it exists, else the first file of
// the folder whose name matches it case-insensitively, else the name as given (new files take it).
std::string ResolveFileCase(const std::string& path, const std::string& fileName, bool asGiven) {
  const std::string full = path + fileName;
  if (asGiven || path.empty() || tvos::FileIsPresent(full)) return full;
  const std::string recalled = FoundCase().Recall(full);
  if (!recalled.empty() && tvos::FileIsPresent(recalled)) return recalled;
  std::string found;
  std::vector<std::string> names;
  if (tvos::ListFiles(path + "*", true, names))
    for (const std::string& name : names)
      if (tvos::CompareShortText(name, fileName) == 0) {
        found = path + name;
        break;
      }
  FoundCase().Remember(full, found);
  return found.empty() ? full : found;
}

void RaiseRegistryCode(int32_t result, const TErrorNames& names) {
  RaiseEngineError(static_cast<uint16_t>(result < 0 ? -result : DEZIVA_OSEACCES), names);
}

// Copies the whole of `from` byte for byte into a new file (replacing one of that name).
void CopyToNewFile(TEngineFile& from, ISharedFileRegistry& registry, const std::string& name, bool inMemory) {
  TEngineFile target(registry);
  target.SetName(name);
  target.SetInMemory(inMemory);
  target.ReplaceWithNewFile();
  from.CopyToEngineFile(target, 0);
  target.Close();
}

// Opens an existing file for reading, as the source of a copy.
void OpenCopySource(TEngineFile& file, const std::string& name, bool inMemory) {
  file.SetName(name);
  file.SetInMemory(inMemory);
  file.SetReadOnly(true);
  file.Open();
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& database, std::string tableName, std::string messageName,
                       bool exclusive, bool temporary, bool readOnly)
    : FDatabase(database),
      FTableName(std::move(tableName)),
      FMessageName(std::move(messageName)),
      FExclusive(exclusive),
      FTemporary(temporary),
      FReadOnly(readOnly) {}

TDataTable::~TDataTable() {
  try {
    if (FInTransaction) Rollback();
    // As the last close: an exclusive table's changes are still only in its buffers.
    if (FOpened && FExclusive && !FReadOnly) {
      if (FTemporary)
        FFiles->DiscardFiles(true, false, false);
      else
        FlushBuffers({.Trim = true});
    }
    ReleaseAllLocks();
  } catch (const EDEZIVAEngineError&) {
    // a destructor cannot report; the handles below release every lock anyway
  }
  CloseFiles();
}

void TDataTable::Raise(uint16_t code) const {
  RaiseEngineError(code, {.DatabaseName = GetDatabaseName(), .TableName = DisplayName()});
}

TDataSession& TDataTable::Session() const {
  return FDatabase.Session();
}

bool TDataTable::IsRemote() const {
  return FDatabase.IsRemote();
}

std::string TDataTable::GetDatabaseName() const {
  return FDatabase.GetDisplayName();
}

const TTableLockGeometry& TDataTable::Geometry() const {
  return Session().Environment().TableLocks;
}

std::string TDataTable::FileName(const std::string& extension, const std::string& tempExtension) const {
  const TSessionEnvironment& env = Session().Environment();
  const std::string name =
      ReplaceFileExt(FTableName, env.TableDataExtension, FTemporary ? tempExtension : extension);
  // A private table's files are named by the engine itself (and may live only in memory), and so
  // are those of a name the engine claimed.
  return ResolveFileCase(FDatabase.DirectoryPath(), name,
                         FDatabase.IsMemory() || FPrivate || FDatabase.IsClaimedTempName(FTableName));
}

std::string TDataTable::DataFileName() const {
  const TSessionEnvironment& env = Session().Environment();
  return FileName(env.TableDataExtension, env.TableDataTempExtension);
}

std::string TDataTable::IndexFileName() const {
  const TSessionEnvironment& env = Session().Environment();
  return FileName(env.TableIndexExtension, env.TableIndexTempExtension);
}

std::string TDataTable::BlobFileName() const {
  const TSessionEnvironment& env = Session().Environment();
  return FileName(env.TableBlobExtension, env.TableBlobTempExtension);
}

std::string TDataTable::JournalFileName() const {
  const TSessionEnvironment& env = Session().Environment();
  // In-memory and temporary tables die with the process, private ones with their cursor: nothing
  // to recover.
  if (FTemporary || FPrivate || FDatabase.IsMemory() || !env.JournalCommits ||
      env.TableJournalExtension.empty())
    return {};
  return ReplaceFileExt(DataFileName(), env.TableDataExtension, env.TableJournalExtension);
}

void TDataTable::RecoverBeforeOpen() {
  const std::string journal = JournalFileName();
  ISharedFileRegistry& registry = Session().Files();
  if (journal.empty() || !registry.FileExists(journal, false)) return;
  // Handles of our own first: an exclusive holder elsewhere refuses them (11013), so a live
  // exclusive writer's journal is never touched.
  const std::string names[] = {DataFileName(), IndexFileName(), BlobFileName()};
  std::array<std::unique_ptr<TEngineFile>, JournalFileCount> own;
  std::array<TEngineFile*, JournalFileCount> files{};
  for (size_t kind = 0; kind < JournalFileCount; ++kind) {
    if (kind > 0 && !registry.FileExists(names[kind], false)) continue;
    own[kind] = std::make_unique<TEngineFile>(registry);
    own[kind]->SetName(names[kind]);
    own[kind]->SetExclusive(FExclusive);
    own[kind]->Open();
    files[kind] = own[kind].get();
  }
  // A writer that is still running holds the write lock; once it is ours, look again.
  TDataTableLocks* slot = FDatabase.Locks() != nullptr ? &FDatabase.Locks()->GetSlot(FTableName) : nullptr;
  const bool lock = slot != nullptr && (slot->State() & TDataTableLocks::StateWrite) == 0;
  if (lock) slot->WriteLock(false);
  try {
    PlayBackJournal(registry, journal, files);
  } catch (...) {
    if (lock) slot->WriteUnlock(false);
    throw;
  }
  if (lock) slot->WriteUnlock(false);
}

bool TDataTable::RecoverUnderReadLock() {
  if (FInTransaction || !FFiles || !FFiles->JournalPending()) return false;
  // Recovery writes: it needs the write lock, which our own read byte would block.
  FSlot->ReadUnlock();
  FSlot->WriteLock(false);
  try {
    if (FFiles->JournalPending()) FFiles->RecoverJournal();
  } catch (...) {
    FSlot->WriteUnlock(false);
    throw;
  }
  FSlot->WriteUnlock(false);
  FSlot->ReadLock();
  return true;
}

// ---- life cycle

void TDataTable::Open(bool noCursor, bool verify) {
  if (!noCursor) ++FOpenCount;
  if (FOpened) return;
  try {
    const TTableFilesFactory& factory = Session().Environment().TableFiles;
    if (!factory) RaiseEngineError(DEZIVA_OSENOENT, {.TableName = DataFileName()});
    RecoverBeforeOpen();
    FFiles = factory(*this);
    FIndexFileRecreated = FFiles->Open(FExclusive, FReadOnly);
    FReadOnly = FReadOnly || FFiles->IsReadOnly();
    FMediaReadOnly = FFiles->IsMediaReadOnly();
    if (!FExclusive && !FMediaReadOnly && FDatabase.Locks() != nullptr)
      FSlot = &FDatabase.Locks()->GetSlot(FTableName);
    const bool tookRead = FSlot != nullptr && FSlot->ReadLock();
    try {
      // A writer may have died between the recovery above and the read lock.
      if (tookRead)
        RecoverUnderReadLock();
      else if (FSlot == nullptr && FFiles->JournalPending())
        FFiles->RecoverJournal();
      FFiles->ReadHeaders(verify);
    } catch (...) {
      if (tookRead) FSlot->ReadUnlock();
      throw;
    }
    if (tookRead) FSlot->ReadUnlock();
    FOpened = true;
  } catch (...) {
    if (!noCursor) --FOpenCount;
    FSlot = nullptr;
    CloseFiles();
    throw;
  }
}

void TDataTable::Close(bool discardTemporary, bool noCursor) {
  if (!noCursor && FOpenCount > 0) --FOpenCount;
  if (!FOpened || FInTransaction || FOpenCount > 0) return;
  if (!noCursor && FDatabase.GetKeepTablesOpen() && !FExclusive) return;
  if (FExclusive && !FReadOnly) {
    if (FTemporary && discardTemporary)
      FFiles->DiscardFiles(true, false, false);
    else
      FlushClosing();
  }
  ReleaseAllLocks();
  CloseFiles();
}

void TDataTable::FlushClosing() {
  try {
    FlushBuffers({.Trim = true});
  } catch (...) {
    // Without a journal the buffers are all there is of the changes: the table stays open so that
    // a later close can write them again.
    if (!FFiles || !FFiles->JournalActive()) throw;
    // Undone on disk, the table is closed whole; a journal the rollback could not play stays for
    // the next opener. Either way nothing of ours holds the files, so they can be deleted.
    try {
      FFiles->RollbackJournal();
    } catch (const EDEZIVAEngineError&) {
    }
    ReleaseAllLocks();
    CloseFiles();
    throw;
  }
}

void TDataTable::CloseFiles() {
  if (FFiles) FFiles->Close();
  FFiles.reset();
  FSlot = nullptr;
  FOpened = false;
}

void TDataTable::CreateFiles(TTableCreateOptions options) {
  if (FOpened) {
    ReleaseAllLocks();
    CloseFiles();
  }
  options.PasswordCheck.fill(0);
  if (options.Encrypted) {
    Session().AddPassword(options.Password);
    options.PasswordCheck = SetPassword(options.Password);
  }
  options.Password.clear();
  const TTableFilesFactory& factory = Session().Environment().TableFiles;
  if (!factory) RaiseEngineError(DEZIVA_OSENOENT, {.TableName = DataFileName()});
  std::unique_ptr<ITableFiles> files = factory(*this);
  files->Create(options);
  files->Close();
}

void TDataTable::DeleteFiles() {
  if (FOpened) {
    ReleaseAllLocks();
    CloseFiles();
  }
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = FDatabase.IsMemory();
  for (const std::string& name : {DataFileName(), IndexFileName(), BlobFileName()}) {
    if (!registry.FileExists(name, memory)) continue;
    const int32_t result = registry.DeleteFile(name, memory);
    if (result < 0)
      RaiseRegistryCode(result, {.DatabaseName = FDatabase.GetDisplayName(), .TableName = DisplayName()});
  }
}

void TDataTable::RenameFiles(TDataDirectory& target, const std::string& newName, bool toBackup) {
  CheckObjectName(newName);
  if (FOpened) {
    ReleaseAllLocks();
    CloseFiles();
  }
  const TSessionEnvironment& env = Session().Environment();
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = FDatabase.IsMemory();
  const std::string bare = RemoveFileExt(newName, env.TableDataExtension);
  const std::pair<std::string, std::string> moves[] = {
      {DataFileName(), toBackup ? env.TableDataBackupExtension : env.TableDataExtension},
      {IndexFileName(), toBackup ? env.TableIndexBackupExtension : env.TableIndexExtension},
      {BlobFileName(), toBackup ? env.TableBlobBackupExtension : env.TableBlobExtension}};
  const TErrorNames names{.DatabaseName = FDatabase.GetDisplayName(), .TableName = DisplayName()};
  for (const auto& [from, extension] : moves) {
    if (!registry.FileExists(from, memory)) continue;
    const std::string to = target.DirectoryPath() + bare + extension;
    if (toBackup && registry.FileExists(to, memory)) {
      const int32_t deleted = registry.DeleteFile(to, memory);
      if (deleted < 0) RaiseRegistryCode(deleted, names);
    }
    const int32_t result = registry.RenameFile(from, to, memory);
    if (result < 0) RaiseRegistryCode(result, names);
  }
  if (!toBackup) FTableName = bare;
}

// ---- maintenance

std::vector<TBufferedFile*> TDataTable::OpenFiles() const {
  std::vector<TBufferedFile*> files;
  if (!FFiles) return files;
  if (TDataFile* data = FFiles->GetDataFile()) files.push_back(data);
  if (TIndexFile* index = FFiles->GetIndexFile()) files.push_back(index);
  if (TBlobFile* blob = FFiles->GetBlobFile()) files.push_back(blob);
  return files;
}

void TDataTable::ResetFiles() {
  for (TBufferedFile* file : OpenFiles()) file->EmptyFile();
}

void TDataTable::EmptyFiles() {
  ResetFiles();
  DiscardBuffers(true, false, false);
}

bool TDataTable::EmptyFilesAgain() {
  if (!FPrivate || FEmptiedFiles.empty() || !FFiles || FReadOnly || FInTransaction ||
      !FFiles->JournalFileName().empty() || Session().GetForceBufferFlush())
    return false;
  const std::vector<TBufferedFile*> files = OpenFiles();
  if (files.size() != FEmptiedFiles.size()) return false;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i] != FEmptiedFiles[i].first || !files[i]->GetExclusive() ||
        files[i]->LastWrite() != FEmptiedFiles[i].second)
      return false;
  // Nothing was written to the files since: their headers are still the bytes kept then.
  for (size_t i = 0; i < files.size(); ++i) {
    TBufferedFile& file = *files[i];
    file.FreeAllBuffers();
    file.TrimCache();
    if (FEmptiedHeaders[i].empty())
      file.ReadHeader();
    else
      file.LoadHeader(FEmptiedHeaders[i]);
  }
  return true;
}

void TDataTable::NoteFilesEmptied() {
  FEmptiedFiles.clear();
  FEmptiedHeaders.clear();
  if (FInTransaction) return;
  for (TBufferedFile* file : OpenFiles()) {
    FEmptiedFiles.emplace_back(file, file->LastWrite());
    std::vector<uint8_t> stored(file->StoredHeaderSize());
    if (!stored.empty()) ReadFileArea(*file, 0, stored);
    FEmptiedHeaders.push_back(std::move(stored));
  }
}

void TDataTable::ResetIndexFile() {
  TIndexFile& index = IndexFile();
  index.EmptyFile();
  index.FreeAllBuffers();
}

std::string TDataTable::IndexBackupFileName(const TDataDirectory& database) const {
  const TSessionEnvironment& env = Session().Environment();
  return ResolveFileCase(database.DirectoryPath(),
                         ReplaceFileExt(FTableName, env.TableDataExtension, env.TableIndexBackupExtension),
                         database.IsMemory());
}

void TDataTable::BackupIndexFile(TDataDirectory& database) {
  TIndexFile& index = IndexFile();
  FlushBuffers();
  CopyToNewFile(index, Session().Files(), IndexBackupFileName(database), database.IsMemory());
}

void TDataTable::RestoreIndexFile(TDataDirectory& database, bool keepCurrent, bool deleteBackup) {
  ISharedFileRegistry& registry = Session().Files();
  const std::string backupName = IndexBackupFileName(database);
  if (!keepCurrent) {
    TIndexFile& index = IndexFile();
    TEngineFile backup(registry);
    OpenCopySource(backup, backupName, database.IsMemory());
    index.CopyFromEngineFile(backup, backup.GetSize());
    // The cache still holds pages of the file that was replaced; a later flush would write them
    // over the restored copy.
    index.FreeAllBuffers();
    index.ReadHeader();
    index.ReadDescriptors();
  }
  const TErrorNames names{.DatabaseName = GetDatabaseName(), .TableName = DisplayName()};
  if (deleteBackup) {
    if (!registry.FileExists(backupName, database.IsMemory())) return;
    const int32_t result = registry.DeleteFile(backupName, database.IsMemory());
    if (result < 0) RaiseRegistryCode(result, names);
    return;
  }
  if (&database == &FDatabase) return;
  {
    TEngineFile backup(registry);
    OpenCopySource(backup, backupName, database.IsMemory());
    CopyToNewFile(backup, registry, IndexBackupFileName(FDatabase), FDatabase.IsMemory());
  }
  const int32_t result = registry.DeleteFile(backupName, database.IsMemory());
  if (result < 0) RaiseRegistryCode(result, names);
}

// ---- change detection and table locks

bool TDataTable::CheckHeadersChanged() {
  return FFiles != nullptr && FFiles->CheckHeadersChanged();
}

bool TDataTable::ReadLock() {
  if (FSlot == nullptr || FTableLocked) return false;
  if (!FSlot->ReadLock()) return false;
  // No writer is active while the read lock is held: a journal now is a dead writer's.
  const bool recovered = RecoverUnderReadLock();
  return CheckHeadersChanged() || recovered;
}

void TDataTable::ReadUnlock() {
  if (FSlot != nullptr && !FTableLocked) FSlot->ReadUnlock();
}

// Taken under the table lock as well: a writer's journal must never look like a dead writer's to
// a reader that takes its read lock meanwhile.
bool TDataTable::WriteLock() {
  if (FSlot == nullptr) return false;
  const bool held = (FSlot->State() & TDataTableLocks::StateWrite) != 0;
  FSlot->WriteLock(!FInTransaction);
  if (held) return false;
  bool recovered = false;
  if (!FInTransaction && FFiles && FFiles->JournalPending()) {
    try {
      FFiles->RecoverJournal();
    } catch (...) {
      FSlot->WriteUnlock(true);
      throw;
    }
    recovered = true;
  }
  return CheckHeadersChanged() || recovered;
}

void TDataTable::WriteUnlock() {
  if (FSlot == nullptr) return;
  // A transaction whose changes reached the files keeps the lock to its end.
  if (FInTransaction && SpillLockHeld()) return;
  if (!FInTransaction && (FSlot->State() & TDataTableLocks::StateWrite) != 0 && FFiles &&
      FFiles->JournalActive()) {
    // An operation that failed half-way and could not undo itself: its writes go before anyone
    // else may look. A failed play back leaves the journal for the next one who locks.
    try {
      FFiles->RollbackJournal();
    } catch (const EDEZIVAEngineError&) {
      // the operation's own error is on its way
    }
  }
  FSlot->WriteUnlock(!FInTransaction);
}

bool TDataTable::TryLockWithRetries(int64_t offset, int64_t length) {
  const int32_t retries = Session().GetLockRetryCount();
  const auto wait = std::chrono::milliseconds(std::max<int16_t>(Session().GetLockWaitTime(), 0));
  for (int32_t failures = 0; !FFiles->LockDataRange(true, offset, length);) {
    if (++failures > retries) return false;
    std::this_thread::sleep_for(wait);
  }
  return true;
}

bool TRecordLockSet::Insert(int32_t n) {
  if (n < 1 || Contains(n)) return false;
  if (n > FBits.Size()) {
    // Doubled, so that records appended one by one grow the bits a few times only.
    constexpr int64_t Initial = 8192;
    const int64_t grown = std::max<int64_t>({int64_t(n), Initial, 2 * int64_t(FBits.Size())});
    FBits.SetSize(int32_t(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max())));
  }
  FBits.SetBit(n);
  ++FCount;
  return true;
}

bool TRecordLockSet::Erase(int32_t n) {
  if (!Contains(n)) return false;
  FBits.ClearBit(n);
  --FCount;
  return true;
}

int32_t TRecordLockSet::Below(int32_t n) const {
  if (FCount == 0) return 0;
  int32_t at = n <= 0 || n > FBits.Size() ? FBits.Size() + 1 : n;
  return FBits.FindPrior(at, 1) ? at : 0;
}

void TRecordLockSet::Clear() {
  if (FCount == 0) return;
  FBits.ClearAll();
  FCount = 0;
}

bool TDataTable::LockRecord(int32_t recordNumber) {
  if (FTableLocked || FTableLockRetained) return false;
  if (recordNumber <= 0 || FLockedRecords.Contains(recordNumber)) Raise(DEZIVA_RECLOCKFAILED);
  bool changed = false;
  if (!FRetainedRecords.Contains(recordNumber)) {
    // Tried under the read lock, which a failed attempt gives up while it waits so that writers
    // can go on. With strict change detection the cursor holds the read lock already.
    const bool useReadLock = !Session().GetStrictChangeDetection();
    const int32_t retries = Session().GetLockRetryCount();
    const auto wait = std::chrono::milliseconds(std::max<int16_t>(Session().GetLockWaitTime(), 0));
    if (useReadLock) changed = ReadLock();
    for (int32_t failures = 0; !FFiles->LockDataRange(true, Geometry().TableLockTop - recordNumber, 1);) {
      if (useReadLock) ReadUnlock();
      if (++failures > retries) Raise(DEZIVA_RECLOCKFAILED);
      std::this_thread::sleep_for(wait);
      if (useReadLock && ReadLock()) changed = true;
    }
  }
  FRetainedRecords.Erase(recordNumber);
  FLockedRecords.Insert(recordNumber);
  return changed;
}

void TDataTable::UnlockRecord(int32_t recordNumber) {
  if (FTableLocked || FTableLockRetained) return;
  if (recordNumber == 0 ||
      (!FLockedRecords.Contains(recordNumber) && !FRetainedRecords.Contains(recordNumber)))
    Raise(DEZIVA_UNLOCKFAILED);
  if (!FInTransaction && !FFiles->LockDataRange(false, Geometry().TableLockTop - recordNumber, 1))
    Raise(DEZIVA_UNLOCKFAILED);
  FLockedRecords.Erase(recordNumber);
  if (FInTransaction) {
    FRetainedRecords.Insert(recordNumber);
  } else {
    FRetainedRecords.Erase(recordNumber);
  }
}

void TDataTable::UnlockAllRecords(bool retainedOnly) {
  TRecordLockSet& which = retainedOnly ? FRetainedRecords : FLockedRecords;
  if (FInTransaction || FTableLocked || FTableLockRetained) {
    // Highest first, each below the one before: an unlock inside a transaction moves a locked
    // record to the retained ones.
    for (int32_t n = which.Below(0); n != 0; n = which.Below(n)) UnlockRecord(n);
  } else {
    // Record n's byte lies at TableLockTop - n, so a run of consecutive numbers (the records a
    // transaction appended) holds consecutive bytes, released in one call. Highest number first:
    // the system keeps a handle's byte locks sorted by offset, so each release finds its locks at
    // the head of that list instead of walking every lock still held.
    const int64_t top = Geometry().TableLockTop;
    for (int32_t high = which.Below(0); high != 0; high = which.Below(high)) {
      int32_t low = high;
      while (low > 1 && which.Contains(low - 1)) --low;
      const int64_t count = int64_t(high) - low + 1;
      const int64_t released = FFiles->UnlockDataRun(top - high, count);
      // The lowest offsets went first: the highest numbers of the run.
      for (int32_t n = high; n > high - released; --n) {
        FLockedRecords.Erase(n);
        FRetainedRecords.Erase(n);
      }
      if (released < count) Raise(DEZIVA_UNLOCKFAILED);
    }
  }
  if (retainedOnly ? FTableLockRetained : FTableLocked) UnlockTable();
}

bool TDataTable::LockTable() {
  if (FTableLocked || !FLockedRecords.Empty() || !FRetainedRecords.Empty()) Raise(DEZIVA_LOCKED);
  const bool slotIdle = FSlot == nullptr || FSlot->State() == 0;
  if (FTableLockRetained) {
    FTableLockRetained = false;
  } else {
    const TTableLockGeometry& g = Geometry();
    if (!TryLockWithRetries(g.TableLockTop - g.RecordLockSize, g.RecordLockSize)) Raise(DEZIVA_LOCKED);
  }
  FTableLocked = true;
  return slotIdle && CheckHeadersChanged();
}

void TDataTable::UnlockTable() {
  if (!FTableLocked && !FTableLockRetained) Raise(DEZIVA_UNLOCKFAILED);
  if (FInTransaction) {
    FTableLockRetained = true;
    FTableLocked = false;
    return;
  }
  const TTableLockGeometry& g = Geometry();
  if (!FFiles->LockDataRange(false, g.TableLockTop - g.RecordLockSize, g.RecordLockSize))
    Raise(DEZIVA_UNLOCKFAILED);
  FTableLocked = false;
  FTableLockRetained = false;
}

bool TDataTable::LockSemaphore(int32_t n) {
  if (n < 1 || n > Geometry().MaxSemaphore || FFiles == nullptr) return false;
  const size_t bit = static_cast<size_t>(n - 1);
  // A semaphore this table object holds fails like one held elsewhere.
  if (FSemaphores.test(bit)) return false;
  if (!TryLockWithRetries(Geometry().SemaphoreLockBase() - n, 1)) return false;
  FSemaphores.set(bit);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t n) {
  if (n < 1 || n > Geometry().MaxSemaphore || FFiles == nullptr) return false;
  const size_t bit = static_cast<size_t>(n - 1);
  if (!FSemaphores.test(bit) || !FFiles->LockDataRange(false, Geometry().SemaphoreLockBase() - n, 1))
    return false;
  FSemaphores.reset(bit);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t n = 1; n <= Geometry().MaxSemaphore; ++n)
    if (FSemaphores.test(static_cast<size_t>(n - 1))) UnlockSemaphore(n);
}

void TDataTable::ReleaseAllLocks() {
  if (!FFiles) return;
  const bool inTransaction = FInTransaction;
  FInTransaction = false;
  UnlockAllRecords(true);
  UnlockAllRecords(false);
  UnlockAllSemaphores();
  FInTransaction = inTransaction;
  if (FSlot != nullptr) {
    FSlot->ReadUnlock();
    FSlot->WriteUnlock(true);
  }
  FSpillLocked = false;
}

bool TDataTable::KeepReadersOut() {
  if (!FInTransaction || FReadOnly) return false;
  // An exclusive table has no readers but its own.
  if (FSlot == nullptr) return FExclusive;
  if (SpillLockHeld()) return true;
  // Held by this session for something else, which gives it back when done; and a read byte of
  // this session's own would stand in the way of the write lock until every try had failed.
  if ((FSlot->State() & (TDataTableLocks::StateWrite | TDataTableLocks::StateRead)) != 0) return false;
  try {
    if (FRestricted) {
      FSlot->WriteLock(false);
      FSpillLocked = true;
    } else {
      TDataDirectoryLocks* locks = FDatabase.Locks();
      if (locks == nullptr) return false;
      for (int32_t i = 0; i < locks->SlotCount(); ++i)
        if ((locks->Slot(i).State() & TDataTableLocks::StateRead) != 0) return false;
      locks->WriteLockAll();
    }
  } catch (const EDEZIVAEngineError&) {
    // Readers that do not let go: the changes stay in memory instead.
    return false;
  }
  return true;
}

bool TDataTable::SpillLockHeld() const {
  if (FSpillLocked) return true;
  const TDataDirectoryLocks* locks = FDatabase.Locks();
  return !FRestricted && locks != nullptr && locks->AllWriteLocked();
}

void TDataTable::ReleaseSpillLock() {
  if (!std::exchange(FSpillLocked, false) || FSlot == nullptr) return;
  try {
    FSlot->WriteUnlock(false);
  } catch (const EDEZIVAEngineError&) {
    // the lock goes with the lock file's handle at the latest
  }
}

// ---- transactions

void TDataTable::FlushBuffers(const TTableFlushOptions& options) {
  if (!FFiles || FReadOnly) return;
  FFiles->FlushFiles({.Trim = options.Trim,
                      .ForceDataHeader = options.ForceDataHeader,
                      .ForceIndexHeader = options.ForceIndexHeader,
                      .ForceBlobHeader = options.ForceBlobHeader,
                      .OSFlush = options.OSFlush || Session().GetForceBufferFlush(),
                      .InTransaction = FInTransaction});
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
  if (FFiles) FFiles->MarkHeadersChanged(data, index, blob);
}

void TDataTable::DiscardBuffers(bool trimCache, bool rereadHeaders, bool rereadIndexDescriptors) {
  if (FFiles) FFiles->DiscardFiles(trimCache, rereadHeaders, rereadIndexDescriptors);
}

void TDataTable::FlushOSBuffers() {
  if (FFiles && !FReadOnly && !Session().GetForceBufferFlush()) FFiles->FlushOSBuffers();
}

void TDataTable::ReadHeaders() {
  if (FFiles) FFiles->ReadHeaders(false);
}

void TDataTable::CheckFileHeaders() {
  if (FFiles) FFiles->CheckFileHeaders();
}

TVerifyResult TDataTable::VerifyHeaders(ILogSink& log, bool verifyOnly) {
  return FFiles ? FFiles->VerifyHeaders(log, verifyOnly) : TVerifyResult{};
}

void TDataTable::StartTransaction(bool restricted) {
  if (FReadOnly || FInTransaction) return;
  if (FExclusive) FlushBuffers();
  if (restricted && FSlot != nullptr) FSlot->TransLock();
  // The transaction byte keeps writers out: a journal now is a dead writer's, and the
  // transaction reads without read locks.
  if (FFiles && FFiles->JournalPending()) {
    const bool lock = FSlot != nullptr && (FSlot->State() & TDataTableLocks::StateWrite) == 0;
    if (lock) FSlot->WriteLock(false);
    try {
      FFiles->RecoverJournal();
    } catch (...) {
      if (lock) FSlot->WriteUnlock(false);
      if (restricted && FSlot != nullptr) FSlot->TransUnlock();
      throw;
    }
    if (lock) FSlot->WriteUnlock(false);
  }
  CheckHeadersChanged();
  FRestricted = restricted;
  FInTransaction = true;
}

void TDataTable::Commit(bool osFlush, bool endTransaction) {
  if (FReadOnly || !FInTransaction) return;
  const bool ownWriteLock =
      FRestricted && FSlot != nullptr && (FSlot->State() & TDataTableLocks::StateWrite) == 0;
  if (ownWriteLock) FSlot->WriteLock(false);
  try {
    WriteCommit(osFlush, endTransaction, {});
  } catch (...) {
    if (ownWriteLock) FSlot->WriteUnlock(false);
    throw;
  }
  if (ownWriteLock) FSlot->WriteUnlock(false);
  EndCommit(endTransaction);
}

void TDataTable::WriteCommit(bool osFlush, bool endTransaction, const std::string& commitJournal) {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  try {
    if (FFiles)
      FFiles->FlushFiles({.Trim = endTransaction,
                          .OSFlush = osFlush || Session().GetForceBufferFlush(),
                          .KeepJournal = !commitJournal.empty(),
                          .CommitJournal = commitJournal});
  } catch (...) {
    // Undone on disk while the caller still keeps others out; the rollback that follows drops the
    // buffers.
    FInTransaction = true;
    try {
      if (FFiles) FFiles->RollbackJournal();
    } catch (const EDEZIVAEngineError&) {
      // the journal stays for the next one who locks the table
    }
    throw;
  }
  FInTransaction = true;
}

void TDataTable::EndCommit(bool endTransaction) {
  if (FReadOnly || !FInTransaction) return;
  if (FFiles) FFiles->EndJournal();
  // Committed: nothing on disk is hidden any more.
  ReleaseSpillLock();
  FInTransaction = false;
  if (endTransaction && FRestricted && FSlot != nullptr) FSlot->TransUnlock();
  UnlockAllRecords(true);
  if (!endTransaction) FInTransaction = true;
}

void TDataTable::UndoCommitWrites() {
  try {
    if (FFiles) FFiles->RollbackJournal();
  } catch (const EDEZIVAEngineError&) {
    // the journal stays for the next one who locks the table
  }
}

bool TDataTable::RollbackOperation() {
  // An exclusive table's cache also holds earlier operations that are not written yet, and a
  // transaction's holds the transaction: only a shared table's cache is this operation alone.
  // An operation whose error came after its commit point is complete in the files.
  if (FFiles && FFiles->TakeCommittedBeforeError()) return true;
  if (FInTransaction || FExclusive || FReadOnly || !FFiles || !FFiles->JournalActive()) return false;
  try {
    FFiles->RollbackJournal();
  } catch (const EDEZIVAEngineError&) {
    // the journal stays for the next one who locks the table; the cache is dropped all the same
  }
  FFiles->DiscardFiles(true, true, true);
  return true;
}

bool TDataTable::HasPendingWrites() const {
  return FFiles != nullptr && !FReadOnly && FFiles->HasPendingWrites();
}

void TDataTable::Rollback() {
  if (FReadOnly || !FInTransaction) return;
  if (FFiles) {
    try {
      FFiles->RollbackJournal();
    } catch (const EDEZIVAEngineError&) {
      // the journal stays for the next one who locks the table
    }
    FFiles->DiscardFiles(true, true, false);
  }
  // Undone on disk (or left for the next one who locks, which the journal makes wait for it).
  ReleaseSpillLock();
  FInTransaction = false;
  UnlockAllRecords(true);
  if (FRestricted && FSlot != nullptr) FSlot->TransUnlock();
}

// ---- the open files and their forwarders

void TDataTable::RaiseFileNotOpen() const {
  RaiseEngineError(DEZIVA_OSENOENT, {.DatabaseName = GetDatabaseName(), .TableName = DisplayName()});
}

std::unique_ptr<TRecord> TDataTable::NewRecord() {
  std::unique_ptr<TBuffer> buffer = DataFile().NewBuffer();
  buffer->Clear(0);
  return std::unique_ptr<TRecord>(static_cast<TRecord*>(buffer.release()));
}

std::unique_ptr<TPage> TDataTable::NewPage(uint8_t indexNumber) {
  std::unique_ptr<TBuffer> buffer = IndexFile().NewBuffer();
  buffer->Clear(indexNumber);
  return std::unique_ptr<TPage>(static_cast<TPage*>(buffer.release()));
}

int TDataTable::CheckedSlot(int slot) const {
  // Slots index fixed arrays of the index file.
  if (slot < 0 || slot >= IndexSlotCount) Raise(DEZIVA_INDEXCORRUPT);
  return slot;
}

const TIndexDescriptor& TDataTable::GetIndexDesc(int slot) const {
  return IndexFile().GetIndexDesc(CheckedSlot(slot));
}
void TDataTable::SetIndexDesc(int slot, const TIndexDescriptor& definition) {
  IndexFile().SetIndexDesc(CheckedSlot(slot), definition);
}
void TDataTable::UpdateIndexDesc(int slot, const TIndexDescriptor& definition) {
  IndexFile().UpdateIndexDesc(CheckedSlot(slot), definition);
}
void TDataTable::DeleteIndexDesc(int slot, bool remove) {
  IndexFile().DeleteIndexDesc(CheckedSlot(slot), remove);
}
uint32_t TDataTable::GetRootPage(int slot) const {
  return IndexFile().GetRootPage(CheckedSlot(slot));
}
void TDataTable::SetRootPage(int slot, uint32_t page) {
  IndexFile().SetRootPage(CheckedSlot(slot), page);
}
uint32_t TDataTable::GetDataRootPage(int slot) const {
  return IndexFile().GetDataRootPage(CheckedSlot(slot));
}
void TDataTable::SetDataRootPage(int slot, uint32_t page) {
  IndexFile().SetDataRootPage(CheckedSlot(slot), page);
}

// ---- password

void TDataTable::AskForPassword() const {
  TDataSession& session = Session();
  const uint32_t generation = session.PasswordGeneration();
  // A handler that asks to try again without adding a password would ask forever.
  if (!session.RequestPassword() || session.PasswordGeneration() == generation)
    Raise(DEZIVA_NOTSUFFTABLERIGHTS);
}

void TDataTable::AdoptPassword(const TDataPassword& password) {
  // Shares the session password's key: the table never frees it.
  FPassword = std::make_unique<TDataPassword>(password.Hooks());
  FPassword->Assign(password);
}

void TDataTable::CheckPassword(std::span<const uint8_t, 16> stored) {
  for (;;) {
    if (const TDataPassword* password = FindPasswordByDigest(stored)) {
      AdoptPassword(*password);
      return;
    }
    AskForPassword();
  }
}

std::array<uint8_t, 16> TDataTable::SetPassword(const std::string& text) {
  for (;;) {
    if (const TDataPassword* password = FindPassword(text)) {
      AdoptPassword(*password);
      return password->EncryptedDigest();
    }
    AskForPassword();
  }
}

void TDataTable::EncryptBuffer(std::span<uint8_t> buffer) const {
  if (FPassword != nullptr && FPassword->Key()) FPassword->Hooks().EncryptBuffer(*FPassword->Key(), buffer);
}

void TDataTable::DecryptBuffer(std::span<uint8_t> buffer) const {
  if (FPassword != nullptr && FPassword->Key()) FPassword->Hooks().DecryptBuffer(*FPassword->Key(), buffer);
}

bool TDataTable::RequestPassword() const {
  return Session().RequestPassword();
}

const TDataPassword* TDataTable::FindPassword(const std::string& text) const {
  return Session().FindPassword(text);
}

const TDataPassword* TDataTable::FindPasswordByDigest(std::span<const uint8_t, 16> stored) const {
  return Session().FindPasswordByDigest(stored);
}

std::string TDataTable::CheckInvariants() const {
  if ((FTableLocked || FTableLockRetained) && !(FLockedRecords.Empty() && FRetainedRecords.Empty()))
    return "table lock and record locks at once";
  for (int32_t n = FLockedRecords.Below(0); n != 0; n = FLockedRecords.Below(n))
    if (FRetainedRecords.Contains(n)) return "record " + std::to_string(n) + " locked and retained";
  if (!FInTransaction && (!FRetainedRecords.Empty() || FTableLockRetained))
    return "retained locks outside a transaction";
  if (FTableLocked && FTableLockRetained) return "table lock held and retained";
  return {};
}

}  // namespace deziva
