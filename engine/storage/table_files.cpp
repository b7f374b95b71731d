#include "engine/storage/table_files.h"

#include <algorithm>
#include <ctime>

#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"

namespace deziva {

TTableFilesFactory EngineTableFiles(const TDataEngine& engine, ISharedFileRegistry& registry) {
  return [&engine, &registry](TDataTable& table) -> std::unique_ptr<ITableFiles> {
    return std::make_unique<TTableFiles>(table, registry, TableFileSettingsOf(engine),
                                         engine.EngineSignatureDigest(),
                                         [&engine](uint32_t id) { return engine.IsValidLocaleId(id); });
  };
}

TTableFiles::TTableFiles(TDataTable& table, ISharedFileRegistry& registry, const TTableFileSettings& settings,
                         const TMD5Digest& engineSignatureDigest,
                         std::function<bool(uint32_t)> isInstalledLocale)
    : FTable(table),
      FSettings(settings),
      FSignature(engineSignatureDigest),
      FIsInstalledLocale(std::move(isInstalledLocale)),
      FData(registry, *this),
      FIndex(registry, *this),
      FBlob(registry, *this),
      FRegistry(registry) {}

TTableFiles::~TTableFiles() {
  Close();
}

void TTableFiles::Prepare(bool exclusive, bool readOnly, bool temporary) {
  const bool inMemory = FTable.Database().IsMemory();
  const std::pair<TEngineFile*, std::string> files[] = {
      {&FData, FTable.DataFileName()}, {&FIndex, FTable.IndexFileName()}, {&FBlob, std::string()}};
  for (const auto& [file, name] : files) {
    // Most tables have no BLOB file: its name is looked up (a folder listing when it is missing)
    // only once the layout says the table needs one.
    if (file != &FBlob) file->SetName(name);
    file->SetInMemory(inMemory);
    file->SetExclusive(exclusive);
    file->SetReadOnly(readOnly);
    file->SetTemporary(temporary);
    // A private table is a query result: its files live in memory while they fit.
    file->SetSpill(FTable.Private() && !inMemory);
  }
}

void TTableFiles::TakeLayout() {
  FFields.clear();
  for (int32_t position = 1; position <= FData.GetFieldCount(); ++position)
    if (const TFieldDesc* desc = FData.GetFieldDesc(position)) FFields.push_back(*desc);
  FIndex.SetTableLayout(static_cast<uint32_t>(FData.GetIndexPageSize()), FFields);
  FBlob.SetBlockSize(static_cast<uint32_t>(FData.GetBlobBlockSize()));
}

bool TTableFiles::OpenIndexFile() {
  try {
    if (FTable.RepairOpen())
      FIndex.OpenForRepair();
    else
      FIndex.Open();
    return false;
  } catch (const EDEZIVAEngineError& e) {
    if (FIndex.IsOpen()) FIndex.Close();
    // A file that exists but fails to read keeps its index definitions for repair.
    if (!MayRecreateIndexFile(e.ErrorCode())) throw;
  }
  FIndex.CreateFile();
  FIndex.WriteHeader(true);
  FIndex.WriteDescriptors(true);
  FIndex.Close();
  FIndex.Open();
  return true;
}

bool TTableFiles::Open(bool exclusive, bool readOnly) {
  Close();
  Prepare(exclusive, readOnly, FTable.Temporary());
  try {
    if (FTable.RepairOpen())
      FData.OpenForRepair();
    else
      FData.Open();
    TakeLayout();
    FIndexRecreated = OpenIndexFile();
    if (HasBlobFields()) {
      FBlob.SetName(FTable.BlobFileName());
      FBlob.Open();
    }
    FJournalName = FTable.JournalFileName();
    if (!FJournalName.empty() && !IsReadOnly()) {
      FJournal = std::make_unique<TTableJournal>(FRegistry, FJournalName, this);
      FJournal->Attach(JournalFiles());
      // A shared table commits every operation: its journal takes the before-images from what
      // the files remember. An exclusive one commits rarely and keeps its memory for the caches.
      if (!exclusive)
        for (TBufferedFile* file : {static_cast<TBufferedFile*>(&FData), static_cast<TBufferedFile*>(&FIndex),
                                    static_cast<TBufferedFile*>(&FBlob)})
          file->SetKeepStoredImages(file->IsOpen());
    }
  } catch (...) {
    Close();
    throw;
  }
  return FIndexRecreated;
}

std::array<TEngineFile*, JournalFileCount> TTableFiles::JournalFiles() {
  return {FData.IsOpen() ? &FData : nullptr, FIndex.IsOpen() ? &FIndex : nullptr,
          FBlob.IsOpen() ? &FBlob : nullptr};
}

void TTableFiles::Close() {
  // Writes not committed stay undoable: the journal is left for the next opener.
  if (FJournal) FJournal->Abandon();
  FJournal.reset();
  FJournalName.clear();
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&FData), static_cast<TBufferedFile*>(&FIndex),
                              static_cast<TBufferedFile*>(&FBlob)})
    file->SetKeepStoredImages(false);
  if (FIndex.IsOpen()) FIndex.Close();
  if (FBlob.IsOpen()) FBlob.Close();
  if (FData.IsOpen()) FData.Close();
  FIndexRecreated = false;
  FWritten = false;
  FSpilled = false;
}

bool TTableFiles::IsReadOnly() const {
  return FData.GetReadOnly() || FIndex.GetReadOnly() || (FBlob.IsOpen() && FBlob.GetReadOnly()) ||
         IsMediaReadOnly();
}

bool TTableFiles::IsMediaReadOnly() const {
  return FData.GetReadOnlyByAttribute() || FIndex.GetReadOnlyByAttribute() ||
         (FBlob.IsOpen() && FBlob.GetReadOnlyByAttribute());
}

void TTableFiles::Create(const TTableCreateOptions& options) {
  Close();
  Prepare(true, false, false);
  try {
    FData.CreateFile();
    TDataFile::THeaderInfo info;
    info.LocaleID = options.LocaleID;
    info.UserMajorVersion = options.UserMajorVersion;
    info.UserMinorVersion = options.UserMinorVersion;
    info.Encrypted = options.Encrypted;
    info.PasswordCheck = options.PasswordCheck;
    info.Description = options.Description;
    info.IndexPageSize = options.IndexPageSize;
    info.BlobBlockSize = options.BlobBlockSize;
    FData.SetHeaderInfo(info);
    FData.DefineFields(options.Fields);
    FData.WriteHeader(true);
    FData.WriteDescriptors();
    TakeLayout();

    FIndex.CreateFile();
    FIndex.AddPrimaryIndexDesc(options.PrimaryIndex);
    for (const TIndexDescriptor& secondary : options.SecondaryIndexes)
      FIndex.AddSecondaryIndexDesc(secondary);
    FIndex.SetIndexDesc(FullTextIndexSlot, options.FullTextIndex);
    FIndex.WriteHeader(true);
    FIndex.WriteDescriptors(true);

    if (HasBlobFields()) {
      FBlob.SetName(FTable.BlobFileName());
      FBlob.CreateFile();
      FBlob.WriteHeader(true);
    }
    FlushFiles({.OSFlush = true});
  } catch (...) {
    DeleteCreatedFiles();
    Close();
    throw;
  }
}

void TTableFiles::DeleteCreatedFiles() {
  // Every file open here was made by this creation: a table whose creation failed part way (its
  // data header perhaps never written) is no table, and none could delete it by its header later.
  // The creation's error is the one to report; a file that will not go stays, as after a crash.
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&FIndex), static_cast<TBufferedFile*>(&FBlob),
                              static_cast<TBufferedFile*>(&FData)}) {
    if (!file->IsOpen()) continue;
    file->FreeAllBuffers();
    try {
      file->DeleteOpen();
    } catch (const EDEZIVAEngineError&) {
    }
  }
}

void TTableFiles::ReadHeaders(bool verify) {
  FData.ReadHeader();
  if (FIndex.IsOpen()) FIndex.ReadHeader();
  if (FBlob.IsOpen()) FBlob.ReadHeader();
  if (verify) CheckFileHeaders();
}

void TTableFiles::CheckFileHeaders() {
  FData.VerifyHeader();
  // A recreated index file has no definitions yet to check.
  if (FIndex.IsOpen() && !FIndexRecreated) FIndex.VerifyHeader();
  if (FBlob.IsOpen()) FBlob.VerifyHeader();
}

bool TTableFiles::CheckHeadersChanged() {
  if (!FData.IsOpen() || !FData.HeaderChanged()) return false;
  FData.FreeAllBuffers();
  if (FIndex.IsOpen()) {
    FIndex.ReadHeader();
    FIndex.FreeAllBuffers();
  }
  if (FBlob.IsOpen()) {
    FBlob.ReadHeader();
    FBlob.FreeAllBuffers();
  }
  return true;
}

namespace {

// Writes one file's dirty buffers, its header (when forced or buffers went out) and its
// descriptors, syncing the file after when syncEach; whether the header was written.
bool FlushFile(TBufferedFile& file, bool forceHeader, const TFlushRequest& request, bool syncEach,
               const std::function<bool()>& writeDescriptors = nullptr) {
  if (!file.IsOpen()) return false;
  const bool buffers = file.FlushBuffers(false);
  const bool header = file.WriteHeader(forceHeader || buffers);
  const bool descriptors = writeDescriptors && writeDescriptors();
  if ((buffers || header || descriptors) && syncEach) file.Flush();
  if (request.Trim) file.TrimCache();
  return header;
}

// Holds the journal's commit-durable mode for the length of one flush.
class TCommitDurability {
 public:
  TCommitDurability(TTableJournal& journal, bool durable) : FJournal(journal) {
    FJournal.SetCommitDurable(durable);
  }
  ~TCommitDurability() { FJournal.SetCommitDurable(false); }
  TCommitDurability(const TCommitDurability&) = delete;
  TCommitDurability& operator=(const TCommitDurability&) = delete;

 private:
  TTableJournal& FJournal;
};

}  // namespace

void TTableFiles::WriteFiles(const TFlushRequest& request, bool syncEach) {
  const bool dataHeader = FlushFile(FData, request.ForceDataHeader, request, syncEach,
                                    [this] { return FData.WriteDescriptors(); });
  const bool indexHeader = FlushFile(FIndex, request.ForceIndexHeader, request, syncEach,
                                     [this] { return FIndex.WriteDescriptors(false); });
  const bool blobHeader = FlushFile(FBlob, request.ForceBlobHeader, request, syncEach);
  // The data header's counter is the only change other processes compare.
  if (!dataHeader && (indexHeader || blobHeader)) {
    FData.WriteHeader(true);
    if (syncEach) FData.Flush();
  }
}

bool TTableFiles::SaveDirtyRegions(size_t kind, TBufferedFile& file) {
  std::vector<int32_t>& dirty = FDirtyNumbers;
  file.DirtyNumbers(dirty);
  const int64_t size = file.BufferSize();
  for (size_t start = 0; start < dirty.size();) {
    size_t end = start + 1;
    while (end < dirty.size() && dirty[end] == dirty[end - 1] + 1) ++end;
    FJournal->Save(uint8_t(kind), file.FirstBufferOffset() + int64_t(dirty[start] - 1) * size,
                   int64_t(end - start) * size);
    start = end;
  }
  return !dirty.empty();
}

void TTableFiles::SaveRegionsToWrite(const TFlushRequest& request) {
  bool any = request.ForceDataHeader || request.ForceIndexHeader || request.ForceBlobHeader ||
             FData.Header().ChangeMark;
  const std::array<TEngineFile*, JournalFileCount> files = JournalFiles();
  const std::array<TBufferedFile*, JournalFileCount> buffered = {&FData, &FIndex, &FBlob};
  for (size_t kind = 0; kind < JournalFileCount; ++kind)
    if (files[kind] != nullptr && SaveDirtyRegions(kind, *buffered[kind])) any = true;
  if (!any) return;
  // A flush that writes anything writes the data header, and mostly the other two as well.
  const size_t headers[] = {DataHeaderSize, IndexHeaderSize, BlobHeaderSize};
  for (size_t kind = 0; kind < JournalFileCount; ++kind)
    if (files[kind] != nullptr) FJournal->Save(uint8_t(kind), 0, int64_t(headers[kind]));
}

void TTableFiles::FlushFiles(const TFlushRequest& request) {
  if (!FData.IsOpen() || IsReadOnly()) return;
  // Inside a transaction nothing reaches the disk: the caches keep the dirty buffers.
  if (request.InTransaction) {
    MarkHeadersChanged(request.ForceDataHeader, request.ForceIndexHeader, request.ForceBlobHeader);
    return;
  }
  if (!FJournal) {
    WriteFiles(request, request.OSFlush);
    return;
  }
  const TCommitDurability durability(*FJournal, request.OSFlush);
  // Changes written before this flush (a transaction's, past its caches) are in the files already:
  // the data header still goes, since its counter is what tells other processes of them.
  TFlushRequest flush = request;
  if (FSpilled && FJournal->Active()) flush.ForceDataHeader = true;
  if (!flush.CommitJournal.empty()) FJournal->SetCommitJournal(flush.CommitJournal);
  // Before-images first, in one batch: the journal is written out before the first table write
  // (a large batch in steps) and synced once, at that write.
  SaveRegionsToWrite(flush);
  FJournal->WriteSaved();
  WriteFiles(flush, false);
  if (request.OSFlush) FJournal->SyncWrittenFiles();
  FSpilled = false;
  if (!request.KeepJournal) FJournal->Commit(request.OSFlush);
}

bool TTableFiles::SpillBuffers(TBufferedFile& file) {
  if (!FJournal || FJournal->Stranded() || IsReadOnly() || !FTable.InTransaction()) return false;
  const std::array<TBufferedFile*, JournalFileCount> buffered = {&FData, &FIndex, &FBlob};
  const auto kind = size_t(std::find(buffered.begin(), buffered.end(), &file) - buffered.begin());
  if (kind >= JournalFileCount || !file.IsOpen() || !file.HasDirtyBuffers()) return false;
  // From the first write on, no one may read the files until the transaction ends.
  if (!FTable.KeepReadersOut()) return false;
  // Before-images in one batch, synced once before the first write: the transaction may end in a
  // commit that flushes to the device.
  SaveDirtyRegions(kind, file);
  FJournal->WriteSaved();
  FJournal->SyncSaved();
  FSpilled = true;
  return file.FlushBuffers(true);
}

bool TTableFiles::HasPendingWrites() const {
  if (!FData.IsOpen()) return false;
  // Changes written before the commit are committed or undone with the journal that holds them.
  if (JournalActive()) return true;
  if (FData.Header().ChangeMark || FData.HasDirtyBuffers() || FIndex.HasDirtyBuffers()) return true;
  return FBlob.IsOpen() && FBlob.HasDirtyBuffers();
}

bool TTableFiles::JournalPending() {
  if (FJournalName.empty()) return false;
  if (FJournal && FJournal->Active()) return false;
  return (FJournal && FJournal->Stranded()) || FRegistry.FileExists(FJournalName, false);
}

void TTableFiles::RecoverJournal() {
  if (FJournalName.empty()) return;
  FSpilled = false;
  if (FJournal) {
    // The table's own handles write the images; they must not journal them again.
    FJournal->Abandon();
    FJournal->Detach();
    try {
      PlayBackJournal(FRegistry, FJournalName, JournalFiles());
    } catch (...) {
      FJournal->Attach(JournalFiles());
      throw;
    }
    FJournal->Attach(JournalFiles());
    FJournal->ClearStranded();
  } else {
    // Read-only handles cannot write: the play back opens handles of its own.
    std::array<std::unique_ptr<TEngineFile>, JournalFileCount> own;
    std::array<TEngineFile*, JournalFileCount> files{};
    const std::array<TEngineFile*, JournalFileCount> open = JournalFiles();
    for (size_t kind = 0; kind < JournalFileCount; ++kind) {
      if (open[kind] == nullptr) continue;
      own[kind] = std::make_unique<TEngineFile>(FRegistry);
      own[kind]->SetName(open[kind]->GetName());
      own[kind]->Open();
      files[kind] = own[kind].get();
    }
    PlayBackJournal(FRegistry, FJournalName, files);
  }
  DiscardFiles(false, true, true);
}

void TTableFiles::RollbackJournal() {
  FSpilled = false;
  if (!FJournal || !FJournal->Active()) return;
  try {
    FJournal->Rollback();
  } catch (...) {
    DiscardFiles(false, false, false);
    throw;
  }
  DiscardFiles(false, true, true);
}

void TTableFiles::EndJournal() {
  if (!FJournal) return;
  try {
    FJournal->Commit(false);
  } catch (const EDEZIVAEngineError&) {
    // Committed all the same: its commit journal is gone, so the next opener only removes it.
    FJournal->Abandon();
  }
}

void TTableFiles::DiscardFiles(bool trim, bool rereadHeaders, bool rereadIndexDescriptors) {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&FData), static_cast<TBufferedFile*>(&FIndex),
                              static_cast<TBufferedFile*>(&FBlob)}) {
    if (!file->IsOpen()) continue;
    file->FreeAllBuffers();
    if (trim) file->TrimCache();
    if (rereadHeaders) file->ReadHeader();
  }
  if (rereadIndexDescriptors && FIndex.IsOpen()) FIndex.ReadDescriptors();
}

void TTableFiles::MarkHeadersChanged(bool data, bool index, bool blob) {
  if (data && FData.IsOpen()) FData.MarkHeaderChanged();
  if (index && FIndex.IsOpen()) FIndex.MarkHeaderChanged();
  if (blob && FBlob.IsOpen()) FBlob.MarkHeaderChanged();
}

TVerifyResult TTableFiles::VerifyHeaders(ILogSink& log, bool verifyOnly) {
  TVerifyResult result;
  if (FData.IsOpen()) result.DataOk = FData.VerifyAndRepair(log, verifyOnly);
  if (FIndex.IsOpen()) result.IndexOk = FIndex.VerifyAndRepair(log, verifyOnly);
  if (FBlob.IsOpen()) result.BlobOk = FBlob.VerifyAndRepair(log, verifyOnly);
  return result;
}

void TTableFiles::FlushOSBuffers() {
  for (TEngineFile* file : {static_cast<TEngineFile*>(&FData), static_cast<TEngineFile*>(&FIndex),
                            static_cast<TEngineFile*>(&FBlob)})
    if (file->IsOpen()) file->Flush();
}

TErrorNames TTableFiles::ErrorNames() const {
  return {.DatabaseName = FTable.GetDatabaseName(), .TableName = FTable.DisplayName()};
}

bool TTableFiles::ForceBufferFlush() const {
  return FTable.Database().Session().GetForceBufferFlush();
}

bool TTableFiles::StrictChangeDetection() const {
  return FTable.Database().Session().GetStrictChangeDetection();
}

void TTableFiles::EncryptBuffer(std::span<uint8_t> buffer) {
  FTable.EncryptBuffer(buffer);
}

void TTableFiles::DecryptBuffer(std::span<uint8_t> buffer) {
  FTable.DecryptBuffer(buffer);
}

void TTableFiles::CheckPassword(const std::array<uint8_t, DigestSize>& checkValue) {
  FTable.CheckPassword(std::span<const uint8_t, 16>(checkValue));
}

bool TTableFiles::IsInstalledLocale(uint32_t localeId) const {
  return FIsInstalledLocale ? FIsInstalledLocale(localeId) : localeId == 0;
}

double TTableFiles::Now() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days since 30 December 1899 (the Unix epoch is day 25,569), in local time.
  return 25569.0 + static_cast<double>(now + local.tm_gmtoff) / 86400.0;
}

}  // namespace deziva
