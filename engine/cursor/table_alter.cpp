// Alter table: a new structure for an existing table, reached with the least work. Only the
// descriptive parts change in place; or the indexes are rebuilt in place; or every record is
// copied and converted into a temporary table, which then replaces the table.
//
// Fields are matched by number: each new descriptor carries the number of the existing field
// whose data it takes (none: a new field). The temporary table is created renumbered (fields 1..n
// in their new order, key fields translated), so its index file finds every key field by position.
//
// Data losses go to the data-lost callback; Continue = false stops and leaves the table exactly as
// it was. Without a callback a dropped field or a value that does not convert is carried out (the
// caller asked for the new structure), but a record is never left out: a key violation, a broken
// field rule or another failure to write a record stops the operation.
//
// Crash safety. Index rebuild: the removals of records found to be duplicates are collected and
// made only once every index is built, and the whole change is written in one flush, the table's
// journal making it atomic; a stop copies the index backup back before anything of the data file
// was touched. Full rebuild: the new table is complete on disk first; then the old files become
// the backups ".dbk", ".ibk", ".bbk" (the data file first), the new ones are moved in (renamed, or
// copied under a temporary name and renamed when the temporary table lies on another file system;
// the data file last), and only then are the backups deleted when no backup is wanted. A swap cut
// off by a crash is undone at the next open (RecoverInterruptedOptimize); a failed one is undone
// at once.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_file_moves.h"
#include "engine/cursor/table_repair.h"
#include "engine/cursor/text_params.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/list_compare.h"
#include "engine/storage/session.h"
#include "engine/storage/strings.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

constexpr size_t MaxDataLostText = 255;

// The losses of one run: asks the callback until it says stop asking.
class TDataLossReports {
 public:
  explicit TDataLossReports(TDataCursor& cursor) : FCursor(cursor) {}
  // Whether the operation goes on.
  bool Report(TDataLossCause cause, const std::string& context) {
    if (FStopAsking) return true;
    if (!FCursor.DataLostCallback()) return cause == dlFieldDeletion || cause == dlFieldConversion;
    bool continueWork = true;
    FCursor.DoDataLost(cause, LeftString(context, int32_t(MaxDataLostText)), FStopAsking, continueWork);
    return continueWork || FStopAsking;
  }

 private:
  TDataCursor& FCursor;
  bool FStopAsking = false;
};

// Moves a file of the temporary table into place: a rename, or, when that fails (another file
// system), a copy under a temporary name beside the target, synced, then renamed, so the target
// name never names a half-copied file. The source is deleted after a copy.
void MoveIntoPlace(ISharedFileRegistry& registry, const std::string& from, const std::string& to, bool memory,
                   const TErrorNames& names) {
  if (!registry.FileExists(from, memory)) return;
  if (registry.RenameFile(from, to, memory) >= 0) return;
  const std::string part = to + ".part";
  {
    TEngineFile source(registry);
    source.SetName(from);
    source.SetInMemory(memory);
    source.SetExclusive(true);
    source.SetReadOnly(true);
    source.Open();
    TEngineFile target(registry);
    target.SetName(part);
    target.SetInMemory(memory);
    target.SetExclusive(true);
    try {
      target.ReplaceWithNewFile();
      std::vector<uint8_t> chunk(1 << 16);
      const int64_t size = source.GetSize();
      for (int64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<int64_t>(int64_t(chunk.size()), size - done));
        source.ReadAt(done, std::span<uint8_t>(chunk).first(n));
        target.Write(std::span<const uint8_t>(chunk).first(n));
        done += int64_t(n);
      }
      target.Flush();
    } catch (...) {
      target.Close();
      source.Close();
      registry.DeleteFile(part, memory);
      throw;
    }
    target.Close();
    source.Close();
  }
  if (registry.RenameFile(part, to, memory) < 0) {
    registry.DeleteFile(part, memory);
    RaiseEngineError(DEZIVA_OSEACCES, names);
  }
  registry.DeleteFile(from, memory);
}

TLocaleStringList StopWordList(const std::vector<std::string>& words, uint32_t locale) {
  TLocaleStringList list(locale);
  for (const std::string& word : words) list.Add(word);
  return list;
}

}  // namespace

void TDataCursor::AlterTable(TTableCreateRequest& request, bool noBackup, bool progressWanted,
                             bool dataLostWanted) {
  CommitBeforeMaintenance();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  TTableDefinition& definition = request.Definition;
  const auto roundUp = [](uint32_t size) { return size > 0xFFFFFFF0u ? size : (size + 7u) & ~7u; };
  definition.IndexPageSize = roundUp(definition.IndexPageSize);
  definition.BlobBlockSize = roundUp(definition.BlobBlockSize);
  ValidateTableDefinition(definition, false, ErrorNames());
  if (FRemote) return FRemote->AlterTable(request, noBackup, progressWanted, dataLostWanted);

  // Close drops the callbacks; the caller's stay set.
  const TDataLostCallback dataLost = FDataLost;
  const TProgressCallback progress = FProgress;
  const TStepProgressCallback stepProgress = FStepProgress;
  const TLogCallback log = FLog;
  const auto restoreCallbacks = [&] {
    FDataLost = dataLost;
    FProgress = progress;
    FStepProgress = stepProgress;
    FLog = log;
  };
  Open();
  bool full = false;
  bool indexes = false;
  TTextIndexParams textParams;
  int32_t lastAutoInc = 0;
  try {
    TDataTable& table = *FTable;
    const TDataHeader& header = table.GetDataHeader();
    std::vector<TFieldDesc> existing;
    for (int32_t i = 1; i <= table.GetFieldCount(); ++i) existing.push_back(*table.GetFieldDesc(i));
    lastAutoInc = request.LastAutoIncValue == -1 ? header.NextAutoInc : request.LastAutoIncValue;
    const TTextIndexParams& given = request.HasTextParams ? request.TextParams : TTextIndexParams{};
    GetStopWords();
    textParams.StopWords = request.HasTextParams ? given.StopWords : FTextParams.StopWords;
    textParams.SpaceChars = IsEmptyCharSet(given.SpaceChars) ? FTextParams.SpaceChars : given.SpaceChars;
    textParams.IncludeChars =
        IsEmptyCharSet(given.IncludeChars) ? FTextParams.IncludeChars : given.IncludeChars;

    full = definition.Encrypted != header.Encrypted ||
           (definition.Encrypted && definition.Password != table.GetPassword()) ||
           int32_t(definition.IndexPageSize) != header.IndexPageSize ||
           int32_t(definition.BlobBlockSize) != header.BlobBlockSize ||
           definition.LocaleID != header.LocaleID || definition.Fields.size() != existing.size();
    for (size_t i = 0; !full && i < existing.size(); ++i)
      full = FieldDefsDiffer(existing[i], definition.Fields[i]);
    if (!full) {
      const TLocaleStringList newWords = StopWordList(textParams.StopWords, definition.LocaleID);
      indexes = definition.SecondaryCount != SecondaryIndexCount() ||
                !SameLocaleStringLists(definition.LocaleID, &FStopWords, &newWords) ||
                textParams.SpaceChars != FTextParams.SpaceChars ||
                textParams.IncludeChars != FTextParams.IncludeChars;
      for (int slot = 0; !indexes && slot <= std::min(SecondaryIndexCount(), definition.SecondaryCount);
           ++slot)
        indexes = IndexDefsDiffer(table.GetIndexDesc(slot), definition.Indexes[size_t(slot)], existing,
                                  definition.Fields, ErrorNames());
      if (!indexes)
        indexes =
            IndexDefsDiffer(table.GetIndexDesc(FullTextIndexSlot), definition.Indexes[FullTextIndexSlot],
                            existing, definition.Fields, ErrorNames());
    }
    if (!full) {
      if (indexes) {
        if (!RebuildIndexesForAlter(request, textParams, noBackup)) {
          Close();
          restoreCallbacks();
          return;
        }
      }
      UpdateDescriptions(request, lastAutoInc);
    }
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The first error is the one to report.
    }
    restoreCallbacks();
    throw;
  }
  if (!full) {
    Close();
    restoreCallbacks();
    return;
  }
  try {
    RebuildTableForAlter(request, textParams, lastAutoInc, noBackup);
  } catch (...) {
    if (Active) {
      try {
        Close();
      } catch (...) {
      }
    }
    restoreCallbacks();
    throw;
  }
  restoreCallbacks();
}

void TDataCursor::UpdateDescriptions(const TTableCreateRequest& request, int32_t lastAutoInc) {
  TDataTable& table = *FTable;
  const TTableDefinition& definition = request.Definition;
  for (size_t i = 0; i < definition.Fields.size(); ++i) {
    TFieldDesc field = definition.Fields[i];
    field.FieldNumber = int32_t(i + 1);  // positions: the fields kept their places
    table.UpdateFieldDesc(int32_t(i + 1), field);
  }
  for (int slot = 0; slot <= SecondaryIndexCount(); ++slot)
    table.UpdateIndexDesc(slot, definition.Indexes[size_t(slot)]);
  const TDataHeader& header = table.GetDataHeader();
  TDataFile::THeaderInfo info;
  info.LocaleID = definition.LocaleID;
  info.UserMajorVersion = request.UserMajorVersion;
  info.UserMinorVersion = request.UserMinorVersion;
  info.Encrypted = header.Encrypted;
  info.PasswordCheck = header.PasswordCheck;
  info.Description = request.Description;
  info.IndexPageSize = header.IndexPageSize;
  info.BlobBlockSize = header.BlobBlockSize;
  info.NextAutoInc = lastAutoInc;
  table.SetHeaderInfo(info);
  FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
  DiscardBuffers(false, true, true);
  std::vector<TFieldDesc> fields;
  for (int32_t i = 1; i <= table.GetFieldCount(); ++i) fields.push_back(*table.GetFieldDesc(i));
  BuildFieldList(fields, table.GetDataHeader().RecordSize);
}

bool TDataCursor::RebuildIndexesForAlter(const TTableCreateRequest& request,
                                         const TTextIndexParams& textParams, bool noBackup) {
  TDataTable& table = *FTable;
  const TTableDefinition& definition = request.Definition;
  std::vector<TFieldDesc> existing;
  for (int32_t i = 1; i <= table.GetFieldCount(); ++i) existing.push_back(*table.GetFieldDesc(i));
  table.FlushBuffers({.OSFlush = true});
  table.BackupIndexFile(Directory());
  std::vector<bool> changed(size_t(std::max(definition.SecondaryCount, SecondaryIndexCount())) + 1, false);
  std::vector<int32_t> removals;
  TDataLossReports reports(*this);
  bool completed = true;
  try {
    SelectIndex(NoIndexChosen);
    for (int slot = SecondaryIndexCount(); slot > definition.SecondaryCount; --slot)
      DropIndex(uint8_t(slot), false, true);
    const int kept = SecondaryIndexCount();
    for (int slot = 0; slot <= kept; ++slot) {
      if (!IndexDefsDiffer(table.GetIndexDesc(slot), definition.Indexes[size_t(slot)], existing,
                           definition.Fields, ErrorNames()))
        continue;
      changed[size_t(slot)] = true;
      DropIndex(uint8_t(slot), false, false);
      table.SetIndexDesc(slot, definition.Indexes[size_t(slot)]);
      table.SetRootPage(slot, 0);
    }
    for (int slot = kept + 1; slot <= definition.SecondaryCount; ++slot) {
      changed[size_t(slot)] = true;
      table.SetIndexDesc(slot, definition.Indexes[size_t(slot)]);
      table.SetRootPage(slot, 0);
    }
    SetSecondaryIndexCount(definition.SecondaryCount);
    const bool textChanged =
        IndexDefsDiffer(table.GetIndexDesc(FullTextIndexSlot), definition.Indexes[FullTextIndexSlot],
                        existing, definition.Fields, ErrorNames()) ||
        !(textParams == FTextParams);
    if (textChanged) {
      // The old keys' pages go back to the free list (the parameter chain stays and is rewritten
      // at close); the descriptor takes the new fields and their count.
      DropIndex(uint8_t(FullTextIndexSlot), false, false);
      TIndexDescriptor text = table.GetIndexDesc(FullTextIndexSlot);
      const TIndexDescriptor& wanted = definition.Indexes[FullTextIndexSlot];
      std::copy_n(wanted.Bytes.begin() + index_desc_offset::FieldDescending,
                  index_desc_offset::NoCounts - index_desc_offset::FieldDescending,
                  text.Bytes.begin() + index_desc_offset::FieldDescending);
      text.SetFlag(index_desc_offset::FieldCount, uint8_t(ComputeIndexKeySize(text, existing).FieldsFound));
      table.SetIndexDesc(FullTextIndexSlot, text);
      SetTextIndexParams(textParams.StopWords, textParams.SpaceChars, textParams.IncludeChars);
    }
    table.MarkHeadersChanged(false, true, false);
    DropIndexInfos();
    SelectIndex(PhysicalOrderIndex);

    const bool anyChanged = std::find(changed.begin(), changed.end(), true) != changed.end() || textChanged;
    const int32_t count = GetPhysicalRecordCount();
    const int32_t step = ProgressStep();
    int32_t lastReported = 0;
    std::vector<uint8_t> record;
    for (int32_t n = 1; anyChanged && completed && n <= count; ++n) {
      if (!CopyPhysicalRecord(n, record)) continue;
      try {
        for (int slot = 0; slot <= definition.SecondaryCount; ++slot) {
          if (!changed[size_t(slot)] || (slot != 0 && !IndexIsUnique(uint8_t(slot)))) continue;
          SelectIndex(uint8_t(slot));
          if (HasKey(BuildKey(record).data())) RaiseDuplicateKey();
        }
        for (int slot = 0; slot <= definition.SecondaryCount; ++slot) {
          if (!changed[size_t(slot)]) continue;
          SelectIndex(uint8_t(slot));
          AddKey(BuildKey(record).data(), uint32_t(n));
        }
        if (textChanged) TTableRepair::TextIndexKeys(*this, TTableRepair::TTextKeyStep::Build, record, n);
      } catch (const EDEZIVAEngineError& e) {
        const bool duplicate = e.ErrorCode() == DEZIVA_KEYVIOL;
        completed =
            reports.Report(duplicate ? dlKeyViolation : dlUnknown, duplicate ? e.IndexName() : std::string());
        // Removed only once every index is built, so that a stop leaves the data file untouched.
        if (completed && duplicate) removals.push_back(n);
      }
      SelectIndex(PhysicalOrderIndex);
      const int32_t percent = int32_t(int64_t(n) * 100 / count);
      if (percent >= lastReported + step) {
        DoProgress(percent);
        lastReported = percent;
      }
    }
    if (completed) {
      for (int32_t n : removals) RemoveDuplicateAfterBuild(n, changed);
      if (lastReported != 100) DoProgress(100);
    }
  } catch (...) {
    // An error that is no reported loss: the indexes go back to what they were.
    try {
      table.RestoreIndexFile(Directory(), false, true);
      DiscardBuffers(false, true, true);
    } catch (...) {
    }
    throw;
  }
  if (!completed) {
    table.RestoreIndexFile(Directory(), false, true);
    DiscardBuffers(false, true, true);
    FTextParamsChanged = false;
    return false;
  }
  DropIndexInfos();
  SelectIndex(NoIndexChosen);
  table.RestoreIndexFile(Directory(), true, noBackup);
  return true;
}

void TDataCursor::RemoveDuplicateAfterBuild(int32_t recordNumber, const std::vector<bool>& rebuilt) {
  std::vector<uint8_t> record;
  if (!CopyPhysicalRecord(recordNumber, record)) return;
  // The rebuilt indexes never took its key; the others hold it.
  for (int slot = 0; slot <= SecondaryIndexCount(); ++slot) {
    if (size_t(slot) < rebuilt.size() && rebuilt[size_t(slot)]) continue;
    SelectIndex(uint8_t(slot));
    RemoveKey(BuildKey(record).data());
  }
  SelectIndex(PhysicalOrderIndex);
  TTableRepair::TextIndexKeys(*this, TTableRepair::TTextKeyStep::Remove, record, recordNumber);
  RemoveRecordBlobs(record);
  {
    const TRecordPin slot = PinRecord(recordNumber, false);
    FreeRecordSlot(*slot);
    ClearStoredBlobSlots(*slot);
  }
  DecTableRecordCount();
}

void TDataCursor::RebuildTableForAlter(TTableCreateRequest& request, const TTextIndexParams& textParams,
                                       int32_t lastAutoInc, bool noBackup) {
  TDataSession& session = Session();
  TDataDirectory* tempDatabase = nullptr;
  if (!Directory().IsMemory()) {
    std::string folder = session.GetPrivateDir();
    tempDatabase = &session.OpenDirectory(folder, folder, false, false, false);
  }
  TDataDirectory& target = tempDatabase != nullptr ? *tempDatabase : Directory();
  const auto closeTempDatabase = [&] {
    if (tempDatabase != nullptr) session.CloseDirectory(tempDatabase);
    tempDatabase = nullptr;
  };
  // The new definition, renumbered: the numbers the fields were matched by are kept aside.
  TTableCreateRequest create = request;
  std::vector<int32_t> matchNumbers;
  for (const TFieldDesc& field : create.Definition.Fields) matchNumbers.push_back(field.FieldNumber);
  deziva::RenumberDefinitions(create.Definition.Fields, create.Definition.Indexes,
                              create.Definition.SecondaryCount);
  create.HasTextParams = true;
  create.TextParams = textParams;
  create.Overwrite = true;
  create.LastAutoIncValue = lastAutoInc;

  TDataCursor temp(target);
  const std::string tempName = target.GetTempTableName();
  temp.SetTableName(tempName);
  temp.SetOriginalTableName(GetTableName());
  temp.Temporary = false;
  temp.Exclusive = true;
  const auto dropTemp = [&] {
    try {
      temp.Close();
      temp.DeleteTable();
    } catch (const EDEZIVAEngineError&) {
      // Left behind in the private folder, it holds no file of the table.
    }
  };
  bool completed = true;
  try {
    temp.CreateTable(create);
    temp.KeepRecordIDs = true;
    temp.NoTriggers = true;
    temp.Open();
    TDataLossReports reports(*this);
    const int32_t count = GetPhysicalRecordCount();
    const int32_t step = ProgressStep();
    int32_t lastReported = 0;
    std::vector<uint8_t> record;
    std::vector<uint8_t> value;
    const size_t oldFields = FFieldDefs.size();
    for (int32_t n = 1; completed && n <= count; ++n) {
      if (!CopyPhysicalRecord(n, record)) continue;
      std::vector<uint8_t> fresh(temp.RecordSize(), 0);
      temp.InitRecord(fresh);
      for (size_t i = 0; completed && i < oldFields; ++i) {
        const TFieldDesc& from = FFieldDefs[i];
        const auto match = std::find(matchNumbers.begin(), matchNumbers.end(), from.FieldNumber);
        if (match == matchNumbers.end()) {
          completed = reports.Report(dlFieldDeletion, from.Name);
          continue;
        }
        const size_t position = size_t(match - matchNumbers.begin());
        const TFieldDesc& to = temp.FFieldDefs[position];
        uint8_t* slot = fresh.data() + to.RecordOffset;
        if (record[from.RecordOffset] == 0) {
          std::memset(slot, 0, size_t(to.PhysicalSize) + 1);
          continue;
        }
        if (from.FieldType == ftBlob) {
          if (to.FieldType != ftBlob) {
            completed = reports.Report(dlFieldConversion, from.Name);
            continue;
          }
          const uint32_t size = OpenBlob(int32_t(i + 1), record, true, true, false, BlobModeCopy);
          value.assign(size, 0);
          try {
            GetBlob(int32_t(i + 1), record, false, value, 0);
          } catch (...) {
            FreeBlob(int32_t(i + 1), record);
            throw;
          }
          FreeBlob(int32_t(i + 1), record);
          temp.OpenBlob(int32_t(position + 1), fresh, true, true, false, BlobModeReadWrite);
          temp.PutBlob(int32_t(position + 1), fresh, false, value, 0);
          continue;
        }
        value.assign(std::max<size_t>(from.PhysicalSize, to.PhysicalSize) + 1, 0);
        std::memcpy(value.data(), record.data() + from.RecordOffset + 1, from.PhysicalSize);
        if (to.FieldType == ftBlob ||
            !ConvertFieldValue(value, {from.FieldType, from.PhysicalSize, from.PhysicalDecimals},
                               {to.FieldType, to.PhysicalSize, to.PhysicalDecimals})) {
          completed = reports.Report(dlFieldConversion, from.Name);
          continue;
        }
        slot[0] = 1;
        std::memcpy(slot + 1, value.data(), to.PhysicalSize);
      }
      if (!completed) break;
      SetRecordID(fresh, GetRecordID(record));
      try {
        temp.AppendRecord(fresh, {.Reposition = false});
      } catch (const EDEZIVAEngineError& e) {
        temp.FreeAllBlobs(false);
        const uint16_t code = e.ErrorCode();
        if (code == DEZIVA_KEYVIOL)
          completed = reports.Report(dlKeyViolation, e.IndexName());
        else if (code == DEZIVA_MINVALERR || code == DEZIVA_MAXVALERR || code == DEZIVA_REQDERR)
          completed = reports.Report(dlValidityCheckFail, e.FieldName());
        else
          completed = reports.Report(dlUnknown, std::string());
      }
      const int32_t percent = int32_t(int64_t(n) * 100 / count);
      if (percent >= lastReported + step) {
        DoProgress(percent);
        lastReported = percent;
      }
    }
    if (completed) {
      temp.FTable->SetNextAutoInc(std::max(temp.FTable->GetNextAutoInc(), lastAutoInc));
      temp.FTable->SetNextRecordID(FTable->GetNextRecordID());
      temp.FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
      temp.FlushOSBuffers();
      if (lastReported != 100) DoProgress(100);
    }
    temp.Close();
    Close();
  } catch (...) {
    dropTemp();
    closeTempDatabase();
    throw;
  }
  if (!completed) {
    dropTemp();
    closeTempDatabase();
    return;
  }
  try {
    SwapInAlteredTable(temp.SwapNames(tempName), noBackup);
  } catch (...) {
    dropTemp();
    closeTempDatabase();
    throw;
  }
  closeTempDatabase();
}

void TDataCursor::SwapInAlteredTable(const TSwapNames& fresh, bool noBackup) {
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = Directory().IsMemory();
  const TErrorNames names = ErrorNames();
  const TSwapNames table = SwapNames(FTableName);
  for (const std::string& backup : table.Backup) DeleteTableFile(registry, backup, memory, names);
  // Old files out (data first), new ones in (data last): the order the crash recovery relies on.
  const int outOrder[3] = {0, 1, 2};
  const int inOrder[3] = {1, 2, 0};
  int done = 0;
  try {
    for (; done < 3; ++done)
      MoveTableFile(registry, table.Live[outOrder[done]], table.Backup[outOrder[done]], memory, names);
    for (; done < 6; ++done)
      MoveIntoPlace(registry, fresh.Live[inOrder[done - 3]], table.Live[inOrder[done - 3]], memory, names);
  } catch (...) {
    try {
      for (int step = done - 1; step >= 3; --step) {
        // A new file that came in goes back out of the way.
        DeleteTableFile(registry, table.Live[inOrder[step - 3]], memory, names);
      }
      for (int step = std::min(done, 3) - 1; step >= 0; --step)
        MoveTableFile(registry, table.Backup[outOrder[step]], table.Live[outOrder[step]], memory, names);
    } catch (const EDEZIVAEngineError&) {
      // The next open puts the old table back from its backups (RecoverInterruptedOptimize).
    }
    throw;
  }
  if (noBackup)
    for (const std::string& backup : table.Backup) DeleteTableFile(registry, backup, memory, names);
}

}  // namespace deziva
