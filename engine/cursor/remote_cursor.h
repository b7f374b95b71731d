#pragma once
// TRemoteCursor: the remote half of a TDataCursor whose session is remote. The cursor owns one and
// sends every operation it has a remote branch for through it: one request to the database server,
// the server's handle of the cursor first, then (for navigation and record requests) the position
// block, then the operation's own parameters; the answer carries the cursor's new state.
//
// Cursor state block (ends most answers), one parameter each:
//   position 4 | physical record number 4 | record count of the view 4 |
//   table: physical record count, next auto-increment value, last update (8-byte date-time),
//   record count | current key (its length: the bookmark size) | at beginning 1 | at end 1
// Position block (sent): current key (BookmarkSize bytes), at beginning 1, at end 1.
//
// Open answer: table read-only 1, media read-only 1, data header 512, (from 41600 on) the table
// password, one 768-byte descriptor per field, index header 512, index descriptors 0..n (n the
// secondary count in the index header), the full-text descriptor, BLOB header 512; then the cursor
// state and the current index number 1. These are the client's copy of the table's descriptors:
// every answer that changes indexes sends them again and the copy is replaced whole.
//
// Read-ahead: GetNextRecord / GetPriorRecord ask for RemoteReadSize records at once; the answer
// (groups of result 4, state, record) is kept in a private copy and served one group per call. A
// request of this cursor other than the flush, unlock, semaphore, header, BLOB, text-parameter,
// filter-add and call-back answers ends it; so does any failure.
//
// Call-backs during a request (result 11284, then the kind): 1 callback filter (record, record
// number; answered with one byte), 2 progress, 4 stepped progress, 5 log, 6 data lost (answered with
// stop asking and continue), 8 record error (answered 0, fail). Any other kind ends the exchange
// with 11285 and closes the out-of-step connection (TRemoteSession::Call).
//
// Layout choices that differ from a plain reading of the request table, each for a reason:
//   - create, delete and rename table and the closed-table header request carry the table name
//     right after the handle (a server cursor knows no name before it opens);
//   - a missing range key is an empty parameter (all zeros would be padded as a key);
//   - the open answer always carries the table's headers (each cursor keeps its own copy);
//   - the read-ahead copy is kept only once the answer checked good (an error answer served as
//     records would be read as garbage groups);
//   - choosing an index sends its number after its name (physical order has no name).
// The server cursor is created at the first request that needs it, not with the object.
// BLOB values: OPENBLOB loads the whole value; reads, writes and truncation work on the copy
// (GETBLOB, PUTBLOB, TRUNCATEBLOB and GETBLOBSIZE are never sent); changed values travel with
// the append or modify of their record (or inline in a record block), after which the copies are
// freed without a request; copies freed otherwise free the server's BLOBs with FREEALLBLOBS.
// Fields are addressed in the cursor's numbering only (table numbering needs the table's files).
//
// Everything read from the server is checked before use: parameter lengths against their
// destination, counts against the bytes left, descriptors against the record size; a damaged
// answer raises 15002 "Error uncompressing data" and never reaches an assert.
//
// Thread-safety: as the cursor (one thread); each operation holds the session lock for its exchange.
// Raises what the exchange raises (remote_session.h) and the server's codes.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/data_header.h"
#include "engine/cursor/record_write_options.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_file.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_session.h"
#include "engine/storage/remote_table_locks.h"
#include "engine/storage/request_codes.h"

namespace deziva {

class TDataCursor;
class TFilter;
struct TDelimitedTextOptions;
struct TTableCreateRequest;

// From this server version on the open answer carries the table password.
inline constexpr int64_t VersionOpenPassword = 41600;
// From this server version on an index request says whether a data-lost handler is set.
inline constexpr int64_t VersionIndexDataLost = 42500;
// From this server version on a record-error call-back carries a second byte.
inline constexpr int64_t VersionRecordErrorFlag = 41900;
// Up to this server version flat expressions use the old node kinds.
inline constexpr int64_t VersionOldExpressionKinds = 40500;
// Below this server version filter requests carry one more zero byte.
inline constexpr int64_t VersionFilterNoPad = 41100;
// From this server version an activation answers its time.
inline constexpr int64_t VersionActivateTime = 40600;
// From this server version the stream requests carry zero bytes around their flags.
inline constexpr int64_t VersionStreamPad = 41700;
// The longest key the state block may carry (the engine's largest key and its RecordID).
inline constexpr size_t MaxServerKeySize = 4107;

// The client's copy of a remote table's headers and descriptors.
struct TRemoteTableInfo {
  bool ReadOnly = false;
  bool MediaReadOnly = false;
  TDataHeader Header;
  std::string Password;
  std::vector<TFieldDesc> Fields;  // 1..F
  std::array<uint8_t, IndexHeaderSize> IndexHeader{};
  std::vector<TIndexDescriptor> Indexes;  // 0..secondary count
  TIndexDescriptor TextIndex;
  std::array<uint8_t, 512> BlobHeader{};
  int SecondaryCount() const { return int(Indexes.size()) - 1; }
};

// One block of records (record-block requests): count records of RecordSize bytes and their
// bookmarks of BookmarkSize bytes, in the same order.
struct TRecordBlock {
  int32_t Result = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;
};

class TRemoteCursor {
 public:
  explicit TRemoteCursor(TDataCursor& cursor);
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  // ---- state as the server last reported it
  uint32_t ServerHandle = 0;
  int32_t Position = 0;
  int32_t RecordNumber = 0;
  uint32_t RemoteRecordCount = 0;
  std::array<uint8_t, MaxServerKeySize> ServerKey{};
  bool AtBeginning = false;
  bool AtEnd = false;
  const TRemoteTableInfo& Table() const { return FTable; }
  const TIndexDescriptor& IndexDesc(uint8_t number) const;

  // ---- life
  // Asks the server for a cursor of the database (REQUEST_CREATECURSOR), unless one exists.
  void Create();
  // REQUEST_OPENCURSOR; the cursor then holds the server's table copy, fields and index.
  void Open();
  // REQUEST_CLOSECURSOR (not for a query result); failures are ignored.
  void Close() noexcept;
  // REQUEST_FREECURSOR (not for a query result); failures are ignored.
  void Free() noexcept;

  // ---- a result the server built for an SQL statement (remote_cursor_results.cpp)
  // The server cursor's handle, its table name and open flags (Exclusive, Temporary, QueryResult,
  // QuerySource) from the answer; the cursor was made without a server cursor of its own.
  void ReadOpenParams(TFrameReader& reader);
  // Takes a cursor the server has opened already: what an open answer carries, from `reader`.
  void OpenOnServer(TFrameReader& reader) { TakeOpenAnswer(reader); }
  // Count (2), then per field its 768-byte descriptor (a computed one followed by its flat
  // expression's length and bytes); installed as the cursor's field list.
  void ReadFieldDefinitions(TFrameReader& reader);
  // The statement ran again: BLOB copies and filters go without requests, the state is read.
  void RefreshResult(TFrameReader& reader);

  // ---- positioning and records (the cursor's remote branches)
  void SetIndexNumber(uint8_t number, const std::string& name);
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(int32_t number);
  int32_t GetCurrentRecord(std::span<uint8_t> buffer, bool lock);
  int32_t CloneCurrentRecord(std::span<uint8_t> buffer);
  int32_t GetNextRecord(std::span<uint8_t> buffer) { return ReadAhead(REQUEST_GETNEXTRECORD, buffer); }
  int32_t GetPriorRecord(std::span<uint8_t> buffer) { return ReadAhead(REQUEST_GETPRIORRECORD, buffer); }
  // The server is sent the options that travel (Reposition, and ReleaseLock of a modify).
  void AppendRecord(std::span<uint8_t> buffer, const TAppendOptions& options);
  void ModifyRecord(std::span<const uint8_t> buffer, const TModifyOptions& options);
  void CancelRecord();
  void DeleteRecord(std::span<const uint8_t> buffer, bool reposition);
  bool SetToBookmark(std::span<const uint8_t> bookmark, bool allowNearest, bool skipChangeCheck);
  void Refresh();
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);
  void FlushBuffers(const TCursorFlushOptions& options);
  void SetToCursor(TRemoteCursor& other);
  bool FindKey(std::span<const uint8_t> key, std::span<uint8_t> recordOut, int32_t partialLength,
               bool nearest, int32_t fieldCount);
  bool Locate(std::span<const int16_t> fields, std::span<uint8_t> recordOut, int32_t partialLength,
              bool caseInsensitive, std::span<const uint8_t> values);
  void SetRange(std::span<const uint8_t> startKey, int32_t startFieldCount, std::span<const uint8_t> endKey,
                int32_t endFieldCount);
  void ResetRange();

  // ---- the client's lock list (remote_cursor_locks.cpp). Under pessimistic locking a record read
  // for an edit is noted as locked, and the release of that lock by its modify, cancel or delete
  // is noted too; the table lock is noted after the server granted it. A lock the list says cannot
  // be taken or released is refused before the request, with the server's code, so that the two
  // never go out of step. An Exclusive or NoLocking cursor takes no locks and notes none.
  // Notes the lock only (0: the current record); the server locks what it reads for an edit.
  void LockRecord(int32_t recordNumber);
  // REQUEST_UNLOCKRECORD unless noRequest, then the list.
  void UnlockRecord(int32_t recordNumber, bool noRequest);
  bool IsRecordLocked(int32_t recordNumber) const;
  bool IsTableLocked() const;

  // ---- BLOBs: the value is loaded whole at open and read and written in the cursor's copy; the
  // changed ones travel with the append or modify of their record.
  uint32_t OpenBlob(int32_t field, std::span<uint8_t> record, bool temporary, bool tableNumbering,
                    uint8_t mode);
  void FreeBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering, bool serverFlag);
  void FreeAllBlobs(bool all);
  // Whether a copy that FreeAllBlobs (all) would free is open on the server too.
  bool HoldsServerBlobs(bool all) const;

  // ---- whole tables. The table name travels right after the handle: the server's cursor knows
  // no name before it opens.
  // The request's definition is validated and completed by the caller (as for a local create).
  void CreateTable(const TTableCreateRequest& request);
  void DeleteTable();
  void RenameTable(const std::string& newName);
  void EmptyTable();

  // An open cursor answers from its copy of the header; a closed one asks (REQUEST_GETDATAHEADER).
  TClosedDataHeader GetDataHeader(size_t maxPasswordLength);
  // The table's header as the server has it now (REQUEST_GETDATAHEADER, open or not): counters
  // another client moved since this cursor's last answer show here, not in the copy.
  TDataHeader ReadServerHeader();
  int64_t GetTableSize();
  TTextIndexParams GetTextIndexParams();

  // ---- whole-table maintenance (remote_cursor_maintenance.cpp): the server does the work on its
  // files; its progress, stepped progress, log and data-lost events come back as call-backs to the
  // cursor's handlers, relayed only when the matching wanted flag is sent. The caller checks the
  // guards (closed, exclusive, writable) and validates definitions first, as for a local run.
  void AlterTable(const TTableCreateRequest& request, bool noBackup, bool progressWanted,
                  bool dataLostWanted);
  bool RepairTable(bool verifyOnly, bool adoptBlobBlocks, bool steppedProgressWanted, bool logWanted,
                   bool forceIndexRebuild);
  void UpgradeTable(bool steppedProgressWanted, bool logWanted);
  void OptimizeTable(const std::string& indexName, bool noBackup, bool progressWanted);
  // The target database and the files of import and export are names on the server's machine;
  // an import with headers leaves the caller's field list as it was (the server reads the line).
  void CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes,
                 bool progressWanted);
  void ImportTable(const TDelimitedTextOptions& options) { TransferText(REQUEST_IMPORTTABLE, options); }
  void ExportTable(const TDelimitedTextOptions& options) { TransferText(REQUEST_EXPORTTABLE, options); }
  std::vector<uint8_t> SaveToStream(bool progressWanted);
  void LoadFromStream(std::span<const uint8_t> block, bool progressWanted);

  // ---- indexes: the server changes the table, the client its copy of the descriptors the same
  // way (so the copy stays what a fresh open would read), then the current index is chosen again.
  void AddIndex(const TIndexDescriptor& descriptor, bool primary, bool dataLostSet, bool progressSet);
  void DeleteIndex(uint8_t number, const std::string& name);
  void DeleteAllIndexes();

  // ---- filters: the server's handle of each is returned; 0 addresses all of them
  // Sends the new filter (flat expression or callback) and takes its server handle and level.
  void AddFilter(TFilter& filter);
  uint32_t AddExpressionFilter(std::span<const uint8_t> flat, bool ownsTree, bool chained, bool estimate,
                               uint8_t& level);
  uint32_t AddCallbackFilter(bool chained, bool estimate);
  void DropFilter(uint32_t handle);
  double ActivateFilter(uint32_t handle);
  void DeactivateFilter(uint32_t handle);

  // ---- record blocks
  TRecordBlock ReadFirstRecordBlock(uint32_t count);
  TRecordBlock ReadNextRecordBlock(uint32_t count);
  TRecordBlock ReadPriorRecordBlock(uint32_t count);
  TRecordBlock ReadLastRecordBlock(uint32_t count);
  TRecordBlock ReadAbsoluteRecordBlock(int32_t recordNumber, uint32_t count);
  // Bookmark not found: count 0, result 8706.
  TRecordBlock ReadBookmarkRecordBlock(int32_t offset, std::span<const uint8_t> bookmark,
                                       bool returnToBookmark, uint32_t count);
  // Per record its status (0 found, 1 not found) and result in bytes 0-4; `block` is updated.
  void RefreshRecordBlock(TRecordBlock& block);
  // The record is appended (or updated at its bookmark) from its fields' values; the block comes
  // back with the record as stored, its status and result (status 2: failed, the engine code in
  // bytes 1-4) and its new bookmark. A BLOB open in this cursor travels inline, its whole value
  // after its 9 bytes (has a value 1, length 4, server handle 4); one not open goes as 9 zero
  // bytes and no data, and keeps its stored value (a new record's stays empty). The cursor's BLOB
  // copies are freed afterwards, as after an append.
  TRecordBlock AddRecordBlock(std::span<const uint8_t> record);
  TRecordBlock UpdateRecordBlock(std::span<const uint8_t> record, std::span<const uint8_t> bookmark);
  // Answers the number deleted; the records carry their statuses.
  uint32_t DeleteRecordBlock(TRecordBlock& block);

  // ---- the exchange
  // The code of this cursor's last request that ends the read-ahead (0: none yet).
  uint16_t LastRequestCode() const { return FLastRequestCode; }
  size_t BufferedBytesLeft() const { return FBuffered.Remaining(); }
  bool NeedsRequest(uint16_t code) const { return BufferedBytesLeft() == 0 || LastRequestCode() != code; }
  // Whether sending `code` leaves a running read-ahead usable.
  static bool KeepsReadAhead(uint16_t code);

 private:
  TRemoteSession& Session() const;
  // The common pattern (the caller holds the session lock): handle, position block when asked,
  // the operation's parameters, exchange with the cursor's call-backs, response check.
  TFrameReader& Call(uint16_t code, bool position, const std::function<void(TFrameBuilder&)>& params = {});
  bool Callback(uint16_t kind, TFrameReader& response);
  void AddPosition(TFrameBuilder& frame) const;
  void ReadCursorState(TFrameReader& reader);
  void ReadTableInfo(TFrameReader& reader);
  // The open answer after the request: table copy, field list, state, index number.
  void TakeOpenAnswer(TFrameReader& reply);
  // The record of an answer into the buffer (cleared first); a record of another size is damage.
  void ReadRecord(TFrameReader& reader, std::span<uint8_t> buffer);
  int32_t ReadAhead(uint16_t code, std::span<uint8_t> buffer);
  TRecordBlock ReadBlock(uint16_t code, const std::function<void(TFrameBuilder&)>& params, uint32_t count);
  void ReadRecordsAndBookmarks(TFrameReader& reader, TRecordBlock& block);
  TRecordBlock ChangeBlock(uint16_t code, std::span<const uint8_t> record, std::span<const uint8_t> bookmark);
  void AddBlobValue(TFrameBuilder& frame, const TFieldDesc& field, std::span<const uint8_t> record) const;
  uint16_t BookmarkSize() const;
  // The copies go without a request: the server let go of its BLOBs already (after a write of
  // their record, or with the cursor's close).
  void ForgetBlobCopies();
  // The same after a write of `record`: its fields first stop naming the copies, so that the
  // caller's buffer never holds a handle that a later open could reuse.
  void ForgetBlobCopies(std::span<uint8_t> record);
  // Count, then per changed BLOB (mode 1 or 2): server handle, temporary, size and the bytes.
  void AddChangedBlobs(TFrameBuilder& frame);
  // The definition part of a create or alter request, from the full-text parameters on (create
  // puts its overwrite flag, alter its three flags between them and the fields).
  static void AddTextParams(TFrameBuilder& frame, const TTableCreateRequest& request);
  static void AddFieldsAndIndexes(TFrameBuilder& frame, const TTableCreateRequest& request);
  void TransferText(uint16_t code, const TDelimitedTextOptions& options);
  void SetIndexCount(int count) { FTable.IndexHeader[index_header_offset::IndexCount] = uint8_t(count); }
  // The current index again (or the primary one when it is gone) over the changed descriptors.
  void ReselectIndex(uint8_t former);
  // The table's lock list while open; null while closed and for a cursor that takes no locks.
  TRemoteTableLocks* Locks() const;
  void AttachLocks();
  void DetachLocks() noexcept;
  // After a read with lock that succeeded: the record (its number in bytes 1-4, else the
  // current one) is this cursor's edit lock.
  void NoteEditLock(std::span<const uint8_t> record);
  // The edit lock is gone on the server (released by a modify or cancel, or its record deleted).
  void ReleaseEditLock(int32_t recordNumber = 0);

  TDataCursor& FCursor;
  TRemoteTableInfo FTable;
  uint16_t FLastRequestCode = 0;
  TFrameReader FBuffered;
  TRemoteTableLocks* FLocks = nullptr;
  int32_t FEditLock = 0;  // the record locked for this cursor's edit (pessimistic), 0 for none
};

}  // namespace deziva
