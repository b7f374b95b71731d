#pragma once
// TTableFiles: the three files of one TDataTable over the engine's file layers: the data file
// (TDataFile), the index file (TIndexFile) and, when the data header counts BLOB fields, the BLOB
// file (TBlobFile). It answers the files' questions about their table (owner interface): error
// names, transaction state, session settings, the password check and the table's cipher.
//
// The data file opens first: its header gives the index page size, the BLOB block size, the
// encryption flag and (through the password check) the key for the other two headers. An index
// file that is missing is created anew, empty; one that exists but cannot be read is never
// replaced (its error passes on).
//
// Other processes see a change of any file only through the data header's change counter, so
// every flush that writes the index or BLOB header writes the data header as well.
//
// Close drops unwritten buffers (a rollback or a discarded temporary table relies on that): a
// caller that keeps changes flushes first.
//
// Commits: a table on disk that is not temporary keeps a rollback journal (table_journal.h)
// attached to its three files while they are open for writing, so that every write, cache
// evictions included, saves its before-image first. A flush outside a transaction is a commit
// point: it saves the before-images of everything it will write in one batch, writes the files,
// syncs them when it flushes to the device, and removes the journal. A flush that fails leaves the
// journal active: the caller undoes its changes and flushes again, or rolls the journal back.
// Inside a transaction a cache past its transaction limit writes its dirty buffers through the
// journal too (SpillBuffers, under the table's write lock to the end of the transaction): the
// commit then writes the rest under the same journal, and a rollback plays it back.
// Close with an active journal leaves it on disk, for the next opener to play back.
//
// Thread-safety: used by its table's session thread only. Raises what the three files raise.

#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"
#include "engine/storage/table_journal.h"

namespace deziva {

class TTableFiles : public ITableFiles, public IDataFileOwner {
 public:
  // REQUIRES: table and registry outlive this object.
  TTableFiles(TDataTable& table, ISharedFileRegistry& registry, const TTableFileSettings& settings,
              const TMD5Digest& engineSignatureDigest,
              std::function<bool(uint32_t)> isInstalledLocale = nullptr);
  ~TTableFiles() override;

  // ---- ITableFiles
  bool Open(bool exclusive, bool readOnly) override;
  void Close() override;
  void Create(const TTableCreateOptions& options) override;
  bool IsReadOnly() const override;
  bool IsMediaReadOnly() const override;
  void ReadHeaders(bool verify) override;
  void CheckFileHeaders() override;
  bool CheckHeadersChanged() override;
  void DiscardBuffers() override { DiscardFiles(true, true, false); }
  bool LockDataRange(bool lock, int64_t offset, int64_t length) override {
    return FData.LockRange(lock, offset, length);
  }
  int64_t UnlockDataRun(int64_t offset, int64_t count) override { return FData.UnlockRun(offset, count); }
  TDataFile* GetDataFile() override { return FData.IsOpen() ? &FData : nullptr; }
  TIndexFile* GetIndexFile() override { return FIndex.IsOpen() ? &FIndex : nullptr; }
  TBlobFile* GetBlobFile() override { return FBlob.IsOpen() ? &FBlob : nullptr; }
  void FlushFiles(const TFlushRequest& request) override;
  void DiscardFiles(bool trim, bool rereadHeaders, bool rereadIndexDescriptors) override;
  void MarkHeadersChanged(bool data, bool index, bool blob) override;
  TVerifyResult VerifyHeaders(ILogSink& log, bool verifyOnly) override;
  void FlushOSBuffers() override;
  std::string JournalFileName() const override { return FJournalName; }
  bool JournalPending() override;
  void RecoverJournal() override;
  bool JournalActive() const override { return FJournal != nullptr && FJournal->Active(); }
  void RollbackJournal() override;
  bool TakeCommittedBeforeError() override {
    return FJournal != nullptr && FJournal->TakeCommittedBeforeError();
  }
  void EndJournal() override;
  bool HasPendingWrites() const override;

  // ---- IDataFileOwner
  TErrorNames ErrorNames() const override;
  bool InTransaction() const override { return FTable.InTransaction(); }
  bool HasWritten() const override { return FWritten; }
  void SetWritten() override { FWritten = true; }
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;
  TTableFileSettings Settings() const override { return FSettings; }
  bool SpillBuffers(TBufferedFile& file) override;
  bool IsEncrypted() const override { return FData.IsEncrypted(); }
  void EncryptBuffer(std::span<uint8_t> buffer) override;
  void DecryptBuffer(std::span<uint8_t> buffer) override;
  std::array<uint8_t, DigestSize> EngineSignatureDigest() const override { return FSignature; }
  void CheckPassword(const std::array<uint8_t, DigestSize>& checkValue) override;
  bool IsInstalledLocale(uint32_t localeId) const override;
  double Now() const override;

  TDataFile& DataFile() { return FData; }
  TIndexFile& IndexFile() { return FIndex; }
  TBlobFile& BlobFile() { return FBlob; }

 private:
  // Names and flags of the three files; the temporary attribute only for opening.
  void Prepare(bool exclusive, bool readOnly, bool temporary);
  // Hands the data header's page and block sizes and the fields to the index and BLOB files.
  void TakeLayout();
  bool HasBlobFields() const { return FData.GetBlobFieldCount() > 0; }
  // Opens the index file; a missing one is created empty first. True when it was created.
  bool OpenIndexFile();
  // The open files by journal kind (data, index, BLOB; nullptr when not open).
  std::array<TEngineFile*, JournalFileCount> JournalFiles();
  // Saves the before-images of what a flush will write: the dirty buffers in runs and the headers.
  void SaveRegionsToWrite(const TFlushRequest& request);
  // Saves the before-images of one file's dirty buffers (kind: its journal kind); whether it has any.
  bool SaveDirtyRegions(size_t kind, TBufferedFile& file);
  void WriteFiles(const TFlushRequest& request, bool syncEach);
  // After a failed creation: deletes the files it made (the open ones), unwritten buffers dropped.
  void DeleteCreatedFiles();

  TDataTable& FTable;
  TTableFileSettings FSettings;
  TMD5Digest FSignature;
  std::function<bool(uint32_t)> FIsInstalledLocale;
  TDataFile FData;
  std::vector<TFieldDesc> FFields;  // the data file's fields 1..F, as the index file reads them
  TIndexFile FIndex;
  TBlobFile FBlob;
  bool FIndexRecreated = false;
  bool FWritten = false;
  // A transaction's changes went to the files before its commit, which writes the data header
  // (whose counter tells other processes of them) whatever else it writes.
  bool FSpilled = false;
  ISharedFileRegistry& FRegistry;
  std::string FJournalName;
  std::unique_ptr<TTableJournal> FJournal;  // while open for writing with a journal
  // The dirty numbers of one file at a commit, the room kept for the next commit.
  std::vector<int32_t> FDirtyNumbers;
};

class TDataEngine;

// The table files of the engine's tables: its buffer settings and geometry, its signature and
// its locales. REQUIRES: the engine has started and outlives the tables.
TTableFilesFactory EngineTableFiles(const TDataEngine& engine, ISharedFileRegistry& registry);

}  // namespace deziva
