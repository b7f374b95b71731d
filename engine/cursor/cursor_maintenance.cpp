// Whole-table maintenance of a cursor's table: emptying, copying into another database and
// optimizing (rewriting in index order through a temporary table, then swapping the files).
//
// Optimize swaps without ever deleting the only complete copy: the old files are renamed to the
// backup names (the data file first, so the table's name stops naming a table before its index
// file goes), the new files are moved in (the data file last, so the name names a table only once
// its index and BLOB files are there), and only then, with no backup wanted, the backups are
// deleted.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_file_moves.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/names.h"
#include "engine/storage/session.h"
#include "engine/storage/strings.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

// The target of a copy: the given folder without trailing separators, or the in-memory database.
std::string CopyTargetText(const std::string& text) {
  std::string target = TrimText(text);
  while (!target.empty() && (target.back() == '/' || target.back() == '\\')) target.pop_back();
  return target;
}

}  // namespace

// ---- empty ----

void TDataCursor::EmptyTable() {
  CommitBeforeMaintenance();
  CheckExclusive();
  CheckWritable();
  if (FRemote) return FRemote->EmptyTable();
  // Loaded first, so that they are written back into the emptied index file at close.
  GetStopWords();
  FreeAllBlobs(true);
  if (FTable->EmptyFilesAgain()) {
    // The files hold what emptying them writes (a result table emptied at every execution).
    FTextParamsChanged = true;
    SaveChangeCounters();
  } else {
    FTable->EmptyFiles();
    FTextParamsChanged = true;
    FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    FTable->NoteFilesEmptied();
  }
  ClearRange();
  RefreshRangeAndFilters();
  SetToBegin();
}

// ---- copying records ----

TTableCreateRequest TDataCursor::CopyRequest(bool keepAllFields, bool copyIndexes,
                                             std::vector<int32_t>& fieldMap) {
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  // Source position (1-based) to target position; hidden result columns are left out, and every
  // later field keeps its own value through this map.
  std::vector<uint16_t> targetOf(FFieldDefs.size() + 1, 0);
  fieldMap.clear();
  for (size_t i = 0; i < FFieldDefs.size(); ++i) {
    const TFieldDesc& source = FFieldDefs[i];
    if (source.Hidden && !keepAllFields) continue;
    TFieldDesc field = source;
    field.Computed = false;
    field.ExpressionHandle = 0;
    field.Hidden = false;
    field.RecordOffset = 0;
    field.FieldNumber = int32_t(definition.Fields.size() + 1);
    field.OriginName.clear();
    field.OriginDatabase.clear();
    field.SourceFieldNumber = 0;
    field.LookupPosition = 0;
    definition.Fields.push_back(field);
    fieldMap.push_back(int32_t(i));
    targetOf[i + 1] = uint16_t(definition.Fields.size());
  }
  // An index is kept when each of its fields is still there, renumbered to the target positions.
  const auto renumbered = [&](const TIndexDescriptor& source, TIndexDescriptor& target) {
    target = source;
    for (int k = 0; k < MaxIndexFields; ++k) {
      const uint16_t number = source.GetFieldNumber(k);
      if (number == 0) break;
      if (number == RecordIDKeyField || number == RecordHashKeyField) continue;
      if (number >= targetOf.size() || targetOf[number] == 0) return false;
      target.SetFieldNumber(k, targetOf[number]);
    }
    return true;
  };
  definition.SecondaryCount = 0;
  if (copyIndexes) {
    if (!PrimaryKeyIsRecordID()) {
      TIndexDescriptor primary;
      if (renumbered(FTable->GetIndexDesc(0), primary)) definition.Indexes[0] = primary;
    }
    for (int slot = 1; slot <= SecondaryIndexCount(); ++slot) {
      TIndexDescriptor secondary;
      if (renumbered(FTable->GetIndexDesc(slot), secondary))
        definition.Indexes[size_t(++definition.SecondaryCount)] = secondary;
    }
    TIndexDescriptor fullText;
    if (renumbered(FTable->GetIndexDesc(FullTextIndexSlot), fullText))
      definition.Indexes[FullTextIndexSlot] = fullText;
  }
  const TDataHeader& header = FTable->GetDataHeader();
  definition.LocaleID = header.LocaleID;
  definition.Encrypted = header.Encrypted;
  definition.Password = FTable->GetPassword();
  definition.IndexPageSize = uint32_t(header.IndexPageSize);
  definition.BlobBlockSize = uint32_t(header.BlobBlockSize);
  request.UserMajorVersion = header.UserMajorVersion;
  request.UserMinorVersion = header.UserMinorVersion;
  request.Description = header.Description;
  request.LastAutoIncValue = header.NextAutoInc;
  GetStopWords();
  request.HasTextParams = true;
  request.TextParams = FTextParams;
  request.Overwrite = true;
  return request;
}

void TDataCursor::AppendCopiedRecord(TDataCursor& source, std::vector<uint8_t>& sourceRecord,
                                     const std::vector<int32_t>& fieldMap) {
  std::vector<uint8_t> record(FRecordSize, 0);
  SetRecordID(record, GetRecordID(sourceRecord));
  SetRecordHash(record, GetRecordHash(sourceRecord));
  int32_t number = 0;
  TRecord* slot = AllocRecordSlot(number);
  try {
    SetRecordResult(record, uint32_t(number));
    std::vector<uint8_t> value;
    for (size_t t = 0; t < fieldMap.size() && t < FFieldDefs.size(); ++t) {
      const TFieldDesc& to = FFieldDefs[t];
      const int32_t sourcePosition = fieldMap[t] + 1;
      const TFieldDesc& from = source.FFieldDefs[size_t(fieldMap[t])];
      if (size_t(from.RecordOffset) + 1 + from.PhysicalSize > sourceRecord.size() ||
          size_t(to.RecordOffset) + 1 + to.PhysicalSize > record.size() ||
          from.PhysicalSize != to.PhysicalSize)
        RaiseEngineError(DEZIVA_FILECORRUPT, ErrorNames());
      if (sourceRecord[from.RecordOffset] == 0) continue;  // null stays null
      if (to.FieldType != ftBlob) {
        std::memcpy(record.data() + to.RecordOffset, sourceRecord.data() + from.RecordOffset,
                    size_t(from.PhysicalSize) + 1);
        continue;
      }
      // BLOBs in one piece: read whole from the source, written whole into a new BLOB here.
      const uint32_t size = source.OpenBlob(sourcePosition, sourceRecord, true, true, false, BlobModeCopy);
      value.assign(size, 0);
      try {
        source.GetBlob(sourcePosition, sourceRecord, false, value, 0);
      } catch (...) {
        source.FreeBlob(sourcePosition, sourceRecord);
        throw;
      }
      source.FreeBlob(sourcePosition, sourceRecord);
      OpenBlob(int32_t(t + 1), record, true, true, false, BlobModeReadWrite);
      PutBlob(int32_t(t + 1), record, false, value, 0);
    }
    AssignBlobIDs(record);
    WriteBackBlobs();
    WriteOpenBlobs(record);
    FreeAllBlobs(false);
    SetRecordResult(record, 0);
    slot->LoadFrom(std::span<const uint8_t>(record).first(slot->DataSize()));
  } catch (...) {
    FreeAllBlobs(false);
    FreeRecordSlot(*slot);
    ReleaseRecord(slot);
    throw;
  }
  ReleaseRecord(slot);
  // The source's unique indexes already hold these keys once each.
  ForEachIndex([&](uint8_t) { AddKey(BuildKey(record).data(), uint32_t(number)); });
  IncTableRecordCount();
}

int32_t TDataCursor::CopyRecordsInto(TDataCursor& target, const std::vector<int32_t>& fieldMap) {
  const int32_t total = GetRecordCount();
  const int32_t step = ProgressStep();
  int32_t lastReported = 0;
  int32_t written = 0;
  std::vector<uint8_t> record;
  SetToBegin();
  // Bounded by the physical record count, so that a damaged index cannot make it loop.
  for (int32_t steps = 0; HasCurrentKey() && !AtEnd() && steps <= GetPhysicalRecordCount(); ++steps) {
    const int32_t number = GetPhysicalRecordNumber();
    if (number > 0 && CopyPhysicalRecord(number, record)) {
      target.AppendCopiedRecord(*this, record, fieldMap);
      ++written;
    }
    const int32_t percent = total > 0 ? int32_t(int64_t(written) * 100 / total) : 100;
    if (percent >= lastReported + step) {
      DoProgress(percent);
      lastReported = percent;
    }
    MoveBy(1);
  }
  if (lastReported != 100) DoProgress(100);
  return written;
}

// ---- copy ----

void TDataCursor::CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes,
                            bool progressWanted) {
  CommitBeforeMaintenance();
  if (!Active) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  if (FRemote) return FRemote->CopyTable(targetDatabase, newName, copyIndexes, progressWanted);
  const std::string targetText = CopyTargetText(targetDatabase);
  TDataSession& session = Session();
  TDataDirectory* opened = nullptr;
  if (!targetText.empty()) {
    const bool memory = SameIndexName(targetText, "Memory");
    opened = &session.OpenDirectory(memory ? std::string("Memory") : targetText,
                                    memory ? std::string() : targetText, false, false, false);
  }
  TDataDirectory& target = opened != nullptr ? *opened : Directory();
  ReadLockAndRefresh();
  std::exception_ptr failure;
  try {
    std::vector<int32_t> fieldMap;
    TTableCreateRequest request = CopyRequest(false, copyIndexes, fieldMap);
    TDataCursor copy(target);
    copy.SetTableName(newName);
    copy.Exclusive = true;
    copy.SetOriginalTableName(GetTableName());
    copy.CreateTable(request);
    copy.KeepRecordIDs = true;
    copy.NoTriggers = true;
    copy.Open();
    CopyRecordsInto(copy, fieldMap);
    copy.FTable->SetNextRecordID(FTable->GetNextRecordID());
    copy.FTable->SetNextAutoInc(FTable->GetNextAutoInc());
    copy.FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    copy.Close();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    ReadUnlock();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (opened != nullptr) session.CloseDirectory(opened);
  if (failure) std::rethrow_exception(failure);
}

// ---- optimize ----

int32_t TDataCursor::OptimizeTable(const std::string& indexName, bool noBackup, bool progressWanted) {
  CommitBeforeMaintenance();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  if (FRemote) {
    FRemote->OptimizeTable(indexName, noBackup, progressWanted);
    return 0;
  }
  RecoverInterruptedOptimize();
  int32_t written = 0;
  std::string tempName;
  Open();
  try {
    SetIndexName(indexName);
    tempName = Directory().GetTempTableName();
    TDataCursor temp(Directory());
    temp.SetTableName(tempName);
    temp.SetOriginalTableName(GetTableName());
    temp.Temporary = false;
    temp.Exclusive = true;
    std::vector<int32_t> fieldMap;
    TTableCreateRequest request = CopyRequest(true, true, fieldMap);
    temp.CreateTable(request);
    temp.KeepRecordIDs = true;
    temp.NoTriggers = true;
    temp.Open();
    written = CopyRecordsInto(temp, fieldMap);
    temp.FTable->SetNextRecordID(FTable->GetNextRecordID());
    temp.FTable->SetNextAutoInc(FTable->GetNextAutoInc());
    // The new table is complete on disk before anything of the old one is touched.
    temp.FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    temp.FlushOSBuffers();
    temp.Close();
  } catch (...) {
    Close();
    throw;
  }
  Close();

  SwapInOptimizedTable(tempName, noBackup);
  return written;
}

TDataCursor::TSwapNames TDataCursor::SwapNames(const std::string& tableName) const {
  const TSessionEnvironment& env = Session().Environment();
  const TDataTable files(Directory(), tableName, tableName, false, false, false);
  const std::string bare = Directory().DirectoryPath() + tableName;
  return {{files.DataFileName(), files.IndexFileName(), files.BlobFileName()},
          {bare + env.TableDataBackupExtension, bare + env.TableIndexBackupExtension,
           bare + env.TableBlobBackupExtension}};
}

namespace {

// Holds the table's write lock in the database lock file while its files are moved: an opener
// takes the read lock first, so no process reads a half-swapped table or recovers one that is
// still being swapped.
class TSwapLock {
 public:
  TSwapLock(TDataDirectory& directory, const std::string& tableName)
      : FSlot(directory.Locks() != nullptr ? &directory.Locks()->GetSlot(tableName) : nullptr) {
    // Already held by this process (a transaction): it is not this guard's to release.
    if (FSlot != nullptr && (FSlot->State() & TDataTableLocks::StateWrite) != 0) FSlot = nullptr;
    if (FSlot != nullptr) FSlot->WriteLock(false);
  }
  ~TSwapLock() {
    if (FSlot == nullptr) return;
    try {
      FSlot->WriteUnlock(false);
    } catch (const EDEZIVAEngineError&) {
      // The lock goes with the lock file's handle when the database closes.
    }
  }
  TSwapLock(const TSwapLock&) = delete;
  TSwapLock& operator=(const TSwapLock&) = delete;

 private:
  TDataTableLocks* FSlot;
};

}  // namespace

void TDataCursor::SwapInOptimizedTable(const std::string& tempName, bool noBackup) {
  const TSwapLock lock(Directory(), FTableName);
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = Directory().IsMemory();
  const TErrorNames names = ErrorNames();
  const TSwapNames table = SwapNames(FTableName);
  const TSwapNames fresh = SwapNames(tempName);
  // Older backups go before the swap starts, so that during it a backup is always this swap's
  // (which RecoverInterruptedOptimize relies on).
  for (const std::string& backup : table.Backup) DeleteTableFile(registry, backup, memory, names);
  // Old files out, the data file first; new files in, the data file last.
  for (int kind = 0; kind < 3; ++kind)
    MoveTableFile(registry, table.Live[kind], table.Backup[kind], memory, names);
  for (int kind : {1, 2, 0}) MoveTableFile(registry, fresh.Live[kind], table.Live[kind], memory, names);
  if (noBackup)
    for (const std::string& backup : table.Backup) DeleteTableFile(registry, backup, memory, names);
}

bool TDataCursor::RecoverInterruptedOptimize() {
  CheckClosed();
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = Directory().IsMemory();
  const TErrorNames names = ErrorNames();
  const TSwapNames table = SwapNames(FTableName);
  const auto interrupted = [&] {
    return !registry.FileExists(table.Live[0], memory) && registry.FileExists(table.Backup[0], memory);
  };
  if (!interrupted()) return false;
  // A swap still running in another process holds this lock; once it is ours, look again.
  const TSwapLock lock(Directory(), FTableName);
  if (!interrupted()) return false;
  // The old table is complete in its backups and where its files were not moved yet; a new file
  // already moved in belongs to the temporary table, which keeps its data file.
  for (int kind : {1, 2}) {
    if (!registry.FileExists(table.Backup[kind], memory)) continue;
    DeleteTableFile(registry, table.Live[kind], memory, names);
    MoveTableFile(registry, table.Backup[kind], table.Live[kind], memory, names);
  }
  MoveTableFile(registry, table.Backup[0], table.Live[0], memory, names);
  return true;
}

}  // namespace deziva
