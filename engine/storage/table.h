#pragma once
// TDataTable: the one in-process object for one table of one open database, shared by that
// database's cursors. It takes the table's lock slot, its read and write locks (lock file), its
// record, table and semaphore locks (byte locks on the data file), runs the table's part of
// transactions and decides when headers are re-read and buffers written. The three files
// themselves sit behind ITableFiles, which the data, index and BLOB file layers implement.
//
// Byte locks on the data file (T = TableLockTop, R = RecordLockSize):
//   record n         T - n      1
//   table lock       T - R      R   (conflicts with every record lock)
//   semaphore n      T - R - n  1   (n in 1..MaxSemaphore)
//
// Invariants: never table-locked while holding record locks; a record is never both locked and
// retained; retained records and the retained table lock exist only inside a transaction.
//
// Transactions: inside one, flushing writes nothing to disk (the files keep dirty buffers, up to
// their transaction limit: past it they write them through the journal, and the table keeps
// readers out from then to the end of the transaction); an unlock keeps the OS lock (retained)
// until the transaction ends; Rollback plays back what reached the files, drops the buffers and
// re-reads the headers; Commit writes, then releases what was retained.
//
// Commits and dead writers: the files keep a rollback journal (table_journal.h); a flush outside a
// transaction, a transaction's commit and an exclusive table's flush at close are the commit
// points. A journal found on disk when the table opens, when a read or write lock is newly taken
// or when a transaction starts is a dead writer's (no writer is active then) and is played back
// under the write lock before anything is read. Writes take the write lock under the table lock
// too, so that a live writer's journal never looks like a dead one's.
//
// State:
//   closed --Open--> open (open count counts cursor opens) --Close (last, not kept)--> closed
//   open --StartTransaction--> in transaction --Commit(end)/Rollback--> open
//
// Thread-safety: used by its session's thread only. Raises: 10258 record lock, 10242 unlock of
// what is not locked, 10241 table lock, 10498 password, 11013 delete/rename of a file in use, the
// lock file's 10225-10229, and what the files raise.

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_file.h"
#include "engine/storage/records_bitmap.h"
#include "engine/storage/session.h"

namespace deziva {

class TDataDirectory;
class TDataTable;

// What a table creates its files with.
struct TTableCreateOptions {
  std::vector<TFieldDesc> Fields;
  std::string Description;
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  bool Encrypted = false;
  std::string Password;                     // added to the session when Encrypted
  std::array<uint8_t, 16> PasswordCheck{};  // filled by the table: the check value to store
  // The index file's definitions: slot 0, slots 1.. in order, and slot 31.
  TIndexDescriptor PrimaryIndex = BuiltInPrimaryIndexDesc();
  std::vector<TIndexDescriptor> SecondaryIndexes;
  TIndexDescriptor FullTextIndex = FullTextIndexDesc();
  // The table belongs to one cursor alone (TDataTable::SetPrivate), from its creation on.
  bool Private = false;
};

// What a table's flush forces beyond the dirty buffers (a sync of the files also when the session
// forces buffer flushes).
struct TTableFlushOptions {
  bool Trim = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  bool OSFlush = false;
};

// What a flush writes (FlushFiles). Inside a transaction only the forced headers are marked changed.
// Outside one a flush is a commit point: the table's journal goes once the files are written,
// unless KeepJournal (a transaction over several tables, whose commit journal, named in the table
// journal's header, is the one commit point; EndJournal follows).
struct TFlushRequest {
  bool Trim = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  bool OSFlush = false;
  bool InTransaction = false;
  bool KeepJournal = false;
  std::string CommitJournal;  // bare file name in the database folder, or empty
};

// Each file's verify-and-repair outcome; BlobOk is true for a table without BLOB fields.
struct TVerifyResult {
  bool DataOk = true;
  bool IndexOk = true;
  bool BlobOk = true;
};

// The three files of a table, as the data, index and BLOB layers provide them.
class ITableFiles {
 public:
  virtual ~ITableFiles() = default;
  // Opens the data file (which checks version and signature and, for an encrypted table, calls
  // TDataTable::CheckPassword with the stored check value), then the index file, recreating it when
  // it is missing (true then), then the BLOB file when the data header counts BLOB fields.
  virtual bool Open(bool exclusive, bool readOnly) = 0;
  virtual void Close() = 0;
  virtual void Create(const TTableCreateOptions& options) = 0;
  virtual bool IsReadOnly() const = 0;
  virtual bool IsMediaReadOnly() const = 0;
  // Reads the three headers; with verify checks them (8961).
  virtual void ReadHeaders(bool verify) = 0;
  // Checks the headers as read (8961; the data file also 15878): the index header only when the
  // index file was not just recreated.
  virtual void CheckFileHeaders() {}
  // Re-reads the data header's counter; when it changed drops the data buffers, re-reads the index
  // and BLOB headers and drops their pages and blocks, and answers true.
  virtual bool CheckHeadersChanged() = 0;
  // Drops every buffer unwritten and re-reads the headers.
  virtual void DiscardBuffers() = 0;
  // A byte lock on the data file.
  virtual bool LockDataRange(bool lock, int64_t offset, int64_t length) = 0;
  // Releases the one-byte data file locks offset .. offset + count - 1, lowest first, up to the
  // first that fails: how many went.
  virtual int64_t UnlockDataRun(int64_t offset, int64_t count) {
    int64_t released = 0;
    while (released < count && LockDataRange(false, offset + released, 1)) ++released;
    return released;
  }

  // The files themselves while open (none for files without them, such as test stand-ins).
  virtual TDataFile* GetDataFile() { return nullptr; }
  virtual TIndexFile* GetIndexFile() { return nullptr; }
  virtual TBlobFile* GetBlobFile() { return nullptr; }
  // Writes dirty buffers and headers (in a transaction: only bumps the header counters and marks
  // them changed). A written index or BLOB header forces a data header write.
  virtual void FlushFiles(const TFlushRequest& request) = 0;
  // Drops every cached buffer unwritten; optionally trims, re-reads the headers and the index
  // descriptors.
  virtual void DiscardFiles(bool /*trim*/, bool /*rereadHeaders*/, bool /*rereadIndexDescriptors*/) {
    DiscardBuffers();
  }
  // Bumps the change counter and marks the header changed of each named open file.
  virtual void MarkHeadersChanged(bool /*data*/, bool /*index*/, bool /*blob*/) {}
  // Runs each open file's verify-and-repair (without verifyOnly also mends).
  virtual TVerifyResult VerifyHeaders(ILogSink& /*log*/, bool /*verifyOnly*/) { return {}; }
  // Asks the operating system to write each open file's data.
  virtual void FlushOSBuffers() {}

  // ---- the rollback journal (none for in-memory and temporary tables, nor for stand-ins)
  // The journal's file name; empty when the table keeps none.
  virtual std::string JournalFileName() const { return {}; }
  // A journal on disk that no live writer of this object owns: a dead writer's, or one whose play
  // back failed. REQUIRES (for a sound answer): the table's read or write lock, or exclusive use.
  virtual bool JournalPending() { return false; }
  // Plays a pending journal back, then drops every cached buffer and re-reads the headers and
  // index descriptors. REQUIRES: no writer of the table is active (its write lock).
  virtual void RecoverJournal() {}
  // Whether this object's journal holds writes not yet committed.
  virtual bool JournalActive() const { return false; }
  // Undoes those writes on disk (the journal played back) and drops every cached buffer, re-reading
  // the headers; a failed play back leaves the journal for the next opener and raises.
  virtual void RollbackJournal() {}
  // True (once) when the last commit failed after its commit point: nothing is to be undone.
  virtual bool TakeCommittedBeforeError() { return false; }
  // After the commit journal of a transaction went: removes this table's journal. The transaction
  // is committed already, so a failure only leaves a journal that the next opener removes.
  virtual void EndJournal() {}
  // Whether a flush would write anything (dirty buffers or a changed header).
  virtual bool HasPendingWrites() const { return false; }
};

// The records a table holds locked, or keeps locked to a transaction's end: one bit per record
// number, so that a transaction that locks every record of a large table takes an eighth of a
// byte per record of the table instead of a tree node per record locked. The bits grow to the
// highest record held (room for 8,192 to start) and are kept for the table's life.
class TRecordLockSet {
 public:
  bool Contains(int32_t n) const { return n >= 1 && n <= FBits.Size() && FBits.GetBit(n); }
  // False when n was there already.
  bool Insert(int32_t n);
  // False when n was not there.
  bool Erase(int32_t n);
  bool Empty() const { return FCount == 0; }
  int32_t Count() const { return FCount; }
  // The highest record held below n (n = 0: the highest of all); 0 when none.
  int32_t Below(int32_t n) const;
  void Clear();

 private:
  TRecordsBitmap FBits;
  int32_t FCount = 0;
};

class TDataTable {
 public:
  TDataTable(TDataDirectory& database, std::string tableName, std::string messageName, bool exclusive,
             bool temporary, bool readOnly);
  ~TDataTable();
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // Counts the open unless noCursor; opens the files the first time, gets the slot (not for an
  // exclusive table or read-only media) and reads the headers under the slot's read lock.
  void Open(bool noCursor, bool verify);
  // Uncounts the open; the table stays open while counted, in a transaction or kept. The last close
  // of an exclusive writable table flushes (or, temporary with discardTemporary, drops its buffers),
  // then every lock is released and the files close.
  void Close(bool discardTemporary, bool noCursor);
  void CreateFiles(TTableCreateOptions options);
  void DeleteFiles();
  // toBackup: to the backup extensions, replacing older backups. Missing files are skipped.
  void RenameFiles(TDataDirectory& target, const std::string& newName, bool toBackup);

  // ---- maintenance (of an exclusive table; the emptied headers are written at the next flush)
  // Empties each open file (ResetFiles), then drops every cached buffer and trims the caches.
  void EmptyFiles();
  // Each open file empties itself: cut after its header area, header counters reset (the index
  // file keeps its descriptors). The caches are left as they are.
  void ResetFiles();
  // Emptying again the files of a private table (a statement's result) that hold on disk what the
  // last emptying left (NoteFilesEmptied), with nothing written to them since: their cut and header
  // writes would write what is there, so the caches are dropped and the headers read back instead.
  // False (nothing done) otherwise, and always inside a transaction, with a journal or where every
  // write is flushed to the device.
  bool EmptyFilesAgain();
  // After EmptyFiles and the flush of the emptied headers: the files as they stand now.
  void NoteFilesEmptied();
  // The index file empties itself (every tree gone, descriptors kept) and drops its cached pages.
  void ResetIndexFile();
  // Writes all buffers and headers, then copies the index file byte for byte to database's folder
  // under the table name with the index backup extension, replacing an older copy.
  void BackupIndexFile(TDataDirectory& database);
  // The backup in database's folder: unless keepCurrent it is copied over the index file, whose
  // cached pages are then dropped and whose header and descriptors are read again; with
  // deleteBackup it is deleted when it exists, else, when database is not the table's own, moved
  // into the table's own folder. 11010 when a backup to copy back is missing.
  void RestoreIndexFile(TDataDirectory& database, bool keepCurrent, bool deleteBackup);
  // Database folder + table name with the index backup extension (found ignoring case).
  std::string IndexBackupFileName(const TDataDirectory& database) const;

  // File names: database path + name with the kind's extension.
  std::string DataFileName() const;
  std::string IndexFileName() const;
  std::string BlobFileName() const;
  // The rollback journal beside the data file; empty for in-memory, temporary and private tables
  // (and while the engine's journal is turned off).
  std::string JournalFileName() const;

  // ---- locks
  bool CheckHeadersChanged();
  // Only with a slot and while not table-locked; true when newly taken and the headers changed.
  bool ReadLock();
  void ReadUnlock();
  bool WriteLock();
  void WriteUnlock();
  // True when the read lock taken for it found the headers changed; false, doing nothing, while the
  // table is locked.
  bool LockRecord(int32_t recordNumber);
  void UnlockRecord(int32_t recordNumber);
  void UnlockAllRecords(bool retainedOnly);
  bool IsRecordLocked(int32_t recordNumber) const { return FLockedRecords.Contains(recordNumber); }
  bool IsRecordRetained(int32_t recordNumber) const { return FRetainedRecords.Contains(recordNumber); }
  bool LockTable();
  void UnlockTable();
  bool IsTableLocked() const { return FTableLocked; }
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);
  void UnlockAllSemaphores();

  // ---- transactions
  void StartTransaction(bool restricted);
  // Commits alone: the table's journal is the commit point (in a restricted transaction taken
  // under the slot's write lock).
  void Commit(bool osFlush, bool endTransaction);
  // The two halves of a commit over several tables, whose commit journal (bare name) is the one
  // commit point. WriteCommit writes everything under the table journal that names it and keeps
  // that journal; a failure undoes the writes on disk first. EndCommit, after the commit journal
  // went, removes the table journal and ends or continues the transaction.
  // REQUIRES: the caller holds the table's write lock across both and the commit point between.
  void WriteCommit(bool osFlush, bool endTransaction, const std::string& commitJournal);
  void EndCommit(bool endTransaction);
  // Undoes on disk what WriteCommit wrote (its journal played back); a failure leaves the journal
  // for the next one who locks the table.
  void UndoCommitWrites();
  // Whether a commit would write anything.
  bool HasPendingWrites() const;
  // Undoes a failed operation of a shared table outside a transaction once it reached the files:
  // what it wrote is played back from the journal and every cached buffer is dropped (the headers
  // read again). False, doing nothing, where nothing was written (the journal is not active) or
  // the cache holds more than the one operation (exclusive table, transaction). True, doing
  // nothing, when the error came after the commit point (the operation is complete in the files).
  // REQUIRES: the write lock of the operation.
  bool RollbackOperation();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }
  // Inside a transaction whose changes are about to reach the files before its commit: keeps
  // every other session and process from reading the table until the transaction ends (the
  // table's write lock, or in a transaction over the whole database the database-wide one).
  // False when it cannot (then the changes stay in memory).
  bool KeepReadersOut();

  // ---- flushing
  // Writes each file's dirty buffers, its header (when forced or buffers were written) and its
  // descriptors; a written index or BLOB header also writes the data header, whose counter is what
  // other processes compare. Read-only: nothing; in a transaction: only marks the forced headers.
  void FlushBuffers(const TTableFlushOptions& options = {});
  void MarkHeadersChanged(bool data, bool index, bool blob);
  void DiscardBuffers(bool trimCache, bool rereadHeaders, bool rereadIndexDescriptors);
  void FlushOSBuffers();
  // Re-reads the data, index and (with BLOB fields) BLOB headers.
  void ReadHeaders();
  // Checks the headers as read: 8961 when one is not sound, 15878 for a locale not installed.
  void CheckFileHeaders();
  // Each file's verify-and-repair; without verifyOnly the findings are mended.
  TVerifyResult VerifyHeaders(ILogSink& log, bool verifyOnly);

  // ---- the open files (11010 while the table's files are not open)
  // Inline: every record and key operation asks for them several times.
  TDataFile& DataFile() const {
    if (TDataFile* file = FFiles ? FFiles->GetDataFile() : nullptr) return *file;
    RaiseFileNotOpen();
  }
  TIndexFile& IndexFile() const {
    if (TIndexFile* file = FFiles ? FFiles->GetIndexFile() : nullptr) return *file;
    RaiseFileNotOpen();
  }
  // 11010 also for a table without BLOB fields, which has no BLOB file open.
  TBlobFile& BlobFile() const {
    if (TBlobFile* file = FFiles ? FFiles->GetBlobFile() : nullptr) return *file;
    RaiseFileNotOpen();
  }
  [[noreturn]] void RaiseFileNotOpen() const;
  bool HasBlobFields() const { return FFiles != nullptr && FFiles->GetBlobFile() != nullptr; }

  // ---- data header values (data file)
  int32_t GetRecordCount() const { return DataFile().GetRecordCount(); }
  void SetRecordCount(int32_t value) { DataFile().SetRecordCount(value); }
  void IncRecordCount() { DataFile().IncRecordCount(); }
  void DecRecordCount() { DataFile().DecRecordCount(); }
  int32_t GetFieldCount() const { return DataFile().GetFieldCount(); }
  int32_t GetBlobFieldCount() const { return DataFile().GetBlobFieldCount(); }
  int32_t GetRecordSize() const { return DataFile().Header().RecordSize; }
  int32_t GetBlobBlockSize() const { return DataFile().GetBlobBlockSize(); }
  int32_t GetIndexPageSize() const { return DataFile().GetIndexPageSize(); }
  uint32_t GetLocaleID() const { return DataFile().GetLocaleID(); }
  uint16_t GetUserMajorVersion() const { return DataFile().GetUserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return DataFile().GetUserMinorVersion(); }
  const std::string& GetDescription() const { return DataFile().GetDescription(); }
  double GetLastUpdated() const { return DataFile().GetLastUpdated(); }
  bool IsEncrypted() const { return DataFile().IsEncrypted(); }
  int32_t GetNextRecordID() const { return DataFile().GetNextRecordID(); }
  void SetNextRecordID(int32_t value) { DataFile().SetNextRecordID(value); }
  int32_t IncNextRecordID() { return DataFile().IncNextRecordID(); }
  int32_t GetNextAutoInc() const { return DataFile().GetNextAutoInc(); }
  void SetNextAutoInc(int32_t value) { DataFile().SetNextAutoInc(value); }
  int32_t IncNextBlobID() { return DataFile().IncNextBlobID(); }
  // The head of the free-record chain, else the next physical record number.
  int32_t GetNextFreeRecord() const { return DataFile().GetNextFreeRecord(); }
  void SetFreeRecordHead(int32_t record) { DataFile().SetFreeRecordHead(record); }
  void SetHeaderInfo(const TDataFile::THeaderInfo& info) { DataFile().SetHeaderInfo(info); }
  // Valid while the files stay open; a re-read header changes it in place.
  const TDataHeader& GetDataHeader() const { return DataFile().Header(); }

  // ---- cached buffers
  // Fetched pinned through the file's cache; pair each with its Release. Number = count + 1
  // appends a new zeroed buffer. False (no buffer) on a miss while another process changed the
  // table under lax change detection: the cursor refreshes and asks again. A page is fetched for an
  // index number, which a new page is prepared for.
  bool GetRecord(ICacheCursor* cursor, int32_t number, bool readAhead, int32_t direction, TRecord*& record) {
    return DataFile().GetRecord(cursor, number, readAhead, direction, record);
  }
  bool GetPage(ICacheCursor* cursor, uint8_t indexNumber, uint32_t number, TPage*& page) {
    return IndexFile().GetPage(cursor, indexNumber, number, page);
  }
  bool GetBlock(ICacheCursor* cursor, uint32_t number, bool readAhead, TBlock*& block) {
    return BlobFile().GetBlock(cursor, number, readAhead, block);
  }
  // Unpin (nothing for none); they never raise, so cleanup paths may call them.
  void ReleaseRecord(TRecord* record) const { ReleaseBuffer(record); }
  void ReleasePage(TPage* page) const { ReleaseBuffer(page); }
  void ReleaseBlock(TBlock* block) const { ReleaseBuffer(block); }
  // Detached buffers of the file's size, cleared, in no cache.
  // REQUIRES: freed before the table closes its files (a buffer refers to its file).
  std::unique_ptr<TRecord> NewRecord();
  void FreeRecord(std::unique_ptr<TRecord> record) { record.reset(); }
  std::unique_ptr<TPage> NewPage(uint8_t indexNumber);
  void FreePage(std::unique_ptr<TPage> page) { page.reset(); }

  // ---- field descriptors (data file)
  TFieldDesc* GetFieldDesc(int32_t position) { return DataFile().GetFieldDesc(position); }
  void UpdateFieldDesc(int32_t position, const TFieldDesc& desc) {
    DataFile().UpdateFieldDesc(position, desc);
  }
  TFieldDesc* FindFieldDesc(int32_t fieldNumber) { return DataFile().FindFieldDesc(fieldNumber); }
  TFieldDesc* FindFieldDescByName(const std::string& name) { return DataFile().FindFieldDescByName(name); }
  int32_t GetFieldNumber(const std::string& name) { return DataFile().GetFieldNumber(name); }

  // ---- index header and descriptors (index file; a slot outside 0..31 raises 8965)
  int GetIndexCount() const { return IndexFile().GetIndexCount(); }
  void SetIndexCount(int count) { IndexFile().SetIndexCount(count); }
  bool IsDefaultPrimaryIndex() const { return IndexFile().IsDefaultPrimaryIndex(); }
  const TIndexDescriptor& GetIndexDesc(int slot) const;
  void SetIndexDesc(int slot, const TIndexDescriptor& definition);
  void UpdateIndexDesc(int slot, const TIndexDescriptor& definition);
  bool IndexNameExists(const std::string& name) const { return IndexFile().IndexNameExists(name); }
  void AddPrimaryIndexDesc(const TIndexDescriptor& definition) {
    IndexFile().AddPrimaryIndexDesc(definition);
  }
  void AddSecondaryIndexDesc(const TIndexDescriptor& definition) {
    IndexFile().AddSecondaryIndexDesc(definition);
  }
  void DeleteIndexDesc(int slot, bool remove);
  uint32_t GetRootPage(int slot) const;
  void SetRootPage(int slot, uint32_t page);
  uint32_t GetDataRootPage(int slot) const;
  void SetDataRootPage(int slot, uint32_t page);
  uint32_t GetNextFreePage() const { return IndexFile().GetNextFreePage(); }
  void SetFreePageHead(uint32_t page) { IndexFile().SetFreePageHead(page); }
  const std::array<uint8_t, IndexHeaderSize>& GetIndexHeader() const { return IndexFile().GetHeader(); }

  // ---- BLOB header (BLOB file, only with BLOB fields)
  uint32_t GetNextFreeBlock() const { return BlobFile().GetNextFreeBlock(); }
  void SetFreeBlockHead(uint32_t block) { BlobFile().SetFreeBlockHead(block); }
  const std::array<uint8_t, BlobHeaderSize>& GetBlobHeader() const { return BlobFile().GetHeader(); }

  // ---- change counters, buffer counts and file sizes (BLOB: 0 without BLOB fields)
  uint32_t GetDataChangeCount() const { return DataFile().ChangeCount(); }
  uint32_t GetIndexChangeCount() const { return IndexFile().ChangeCount(); }
  uint32_t GetBlobChangeCount() const { return HasBlobFields() ? BlobFile().ChangeCount() : 0; }
  int32_t GetPhysicalRecordCount() const { return DataFile().BufferCount(); }
  int32_t GetIndexPageCount() const { return IndexFile().BufferCount(); }
  int32_t GetBlobBlockCount() const { return HasBlobFields() ? BlobFile().BufferCount() : 0; }
  int64_t GetDataFileSize() const { return DataFile().EndOffset(); }
  int64_t GetIndexFileSize() const { return IndexFile().EndOffset(); }
  int64_t GetBlobFileSize() const { return HasBlobFields() ? BlobFile().EndOffset() : 0; }

  // ---- password and encryption
  // Finds a session password whose key opens the stored check value; otherwise asks the handler
  // while it answers true and adds a password; 10498 when none fits.
  void CheckPassword(std::span<const uint8_t, 16> stored);
  // Takes the session password of that text (asking the handler as CheckPassword does; 10498) as
  // the table's and answers the check value to store: its digest encrypted under its own key.
  std::array<uint8_t, 16> SetPassword(const std::string& text);
  const TDataPassword* Password() const { return FPassword.get(); }
  // The password text; empty for a table that is not encrypted.
  std::string GetPassword() const { return FPassword ? FPassword->Text() : std::string(); }
  // The engine's buffer cipher under the table password's key (whole 8-byte blocks); nothing
  // without a password.
  void EncryptBuffer(std::span<uint8_t> buffer) const;
  void DecryptBuffer(std::span<uint8_t> buffer) const;
  // The session's password handler (true: it may have added a password), and its lookups.
  bool RequestPassword() const;
  const TDataPassword* FindPassword(const std::string& text) const;
  const TDataPassword* FindPasswordByDigest(std::span<const uint8_t, 16> stored) const;

  // ---- state
  const std::string& TableName() const { return FTableName; }
  const std::string& DisplayName() const { return FMessageName.empty() ? FTableName : FMessageName; }
  const std::string& GetDisplayName() const { return DisplayName(); }
  TDataDirectory& Database() const { return FDatabase; }
  TDataSession& Session() const;
  // Whether the table is one of a database on a server (its cursors then keep the server's header
  // copies themselves, TRemoteCursor::ReadTableInfo).
  bool IsRemote() const;
  std::string GetDatabaseName() const;
  TDataTableLocks* Slot() const { return FSlot; }
  int32_t OpenCount() const { return FOpenCount; }
  int32_t ShareCount() const { return FShareCount; }
  void IncShareCount() { ++FShareCount; }
  void DecShareCount() {
    if (FShareCount > 0) --FShareCount;
  }
  bool Opened() const { return FOpened; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  // Set before the files open: a table that no other session or process opens (a statement's own
  // result) keeps no rollback journal, as a temporary one.
  bool Private() const { return FPrivate; }
  void SetPrivate(bool value) { FPrivate = value; }
  // Set before the files open: they skip their structure checks, for the header repair routines.
  bool RepairOpen() const { return FRepairOpen; }
  void SetRepairOpen(bool value) { FRepairOpen = value; }
  bool IndexFileRecreated() const { return FIndexFileRecreated; }
  bool IsReadOnly() const { return FReadOnly; }
  ITableFiles* Files() const { return FFiles.get(); }
  // Checks the invariants (for tests); empty when they hold.
  std::string CheckInvariants() const;

 private:
  [[noreturn]] void Raise(uint16_t code) const;
  // Asks the session's handler for a password; 10498 when it gives up or adds none.
  void AskForPassword() const;
  void AdoptPassword(const TDataPassword& password);
  // The open ones of the three files.
  std::vector<TBufferedFile*> OpenFiles() const;
  static void ReleaseBuffer(TBuffer* buffer) {
    if (buffer != nullptr) buffer->Unpin();
  }
  const TTableLockGeometry& Geometry() const;
  bool TryLockWithRetries(int64_t offset, int64_t length);
  void ReleaseAllLocks();
  void CloseFiles();
  // Gives back the write lock KeepReadersOut took (once the changes are committed or undone).
  void ReleaseSpillLock();
  // Whether a transaction's changes on disk keep the write lock (this table's or the database's).
  bool SpillLockHeld() const;
  // The flush of an exclusive table's close. When it fails and a journal can undo what reached the
  // disk, the table is rolled back and closed before the error passes on.
  void FlushClosing();
  // Plays back a dead writer's journal before the files open, under the table's write lock.
  void RecoverBeforeOpen();
  // With the read lock just taken: plays back a pending journal under the write lock and takes
  // the read lock again; whether it did.
  bool RecoverUnderReadLock();
  std::string FileName(const std::string& extension, const std::string& tempExtension) const;
  int CheckedSlot(int slot) const;

  TDataDirectory& FDatabase;
  std::string FTableName;
  std::string FMessageName;
  bool FExclusive;
  bool FTemporary;
  bool FReadOnly;
  bool FMediaReadOnly = false;
  bool FOpened = false;
  bool FIndexFileRecreated = false;
  bool FRepairOpen = false;
  bool FPrivate = false;
  int32_t FOpenCount = 0;
  int32_t FShareCount = 0;
  std::unique_ptr<ITableFiles> FFiles;
  std::unique_ptr<TDataPassword> FPassword;
  TDataTableLocks* FSlot = nullptr;
  bool FInTransaction = false;
  bool FRestricted = false;
  // The slot's write lock was taken by KeepReadersOut: held to the end of the transaction.
  bool FSpillLocked = false;
  bool FTableLocked = false;
  bool FTableLockRetained = false;
  TRecordLockSet FLockedRecords;
  TRecordLockSet FRetainedRecords;
  std::bitset<1024> FSemaphores;
  // The open files and their last writes as the last emptying left them (NoteFilesEmptied), and
  // their headers as that emptying stored them (empty for a kind that keeps no copy).
  std::vector<std::pair<const TEngineFile*, uint64_t>> FEmptiedFiles;
  std::vector<std::vector<uint8_t>> FEmptiedHeaders;
};

}  // namespace deziva
