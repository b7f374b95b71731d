#pragma once
// TDataCursor: the engine's handle on one table of an open database. This part holds what the
// cursor is without an open physical table: its names and open flags, the maintenance guards,
// its own copy of the field descriptors (computed fields placed behind the stored record) with
// the lookups by name and number, the record-buffer accessors, the sorted key list, the four
// callbacks, the header values of a closed table (read from its data file), and deleting and
// renaming a table through its database.
//
// Record buffer: byte 0 status; 1-4 u32 (free-chain link on disk, own record number after a
// read, per-record result in record blocks); 5-8 RecordID; 9-24 RecordHash; from 25 per field a
// has-value byte and the value; computed fields after the stored record.
//
// State: created (closed) --Open--> active --Close--> closed. The table name changes only while
// closed.
//
// Owns its field descriptors, key list and callbacks; borrows its database, which must outlive it.
// Used by one thread at a time. Raises 10031 (in use), 10253 (not exclusive), 11013 (read-only),
// 9985 (unknown field), the definition errors of definitions.h, and the data header's and the
// database's errors for delete and rename. Password texts are never put into messages or logs.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/data_header.h"
#include "engine/cursor/definitions.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/safe_object.h"

namespace deziva {

class TDataDirectory;
class TDataFile;
class TDataSession;
class TDataTable;

inline constexpr uint8_t PhysicalOrderIndex = 255;
inline constexpr uint8_t NoIndexChosen = 128;

// The options and definitions a table is created with.
struct TTableCreateRequest {
  TTableDefinition Definition;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  std::string Description;
  int32_t LastAutoIncValue = -1;  // -1: none, the counter starts at 0
  bool HasTextParams = false;     // false: the engine's default full-text parameters
  TTextIndexParams TextParams;
  bool Overwrite = false;
};

inline constexpr size_t MaxCursorTableNameLength = 60;
inline constexpr size_t MaxFieldOriginLength = 100;
// Days from 1 January 0001 to 30 December 1899: the stored last-update value to a date-time.
inline constexpr double LastUpdateDayOffset = 693594.0;

enum TDataLossCause { dlUnknown, dlKeyViolation, dlValidityCheckFail, dlFieldDeletion, dlFieldConversion };

// The cursor's callbacks; the caller's object travels inside the function.
using TStepProgressCallback = std::function<void(const std::string& step, int32_t percent)>;
using TLogCallback = std::function<void(const std::string& line)>;
using TProgressCallback = std::function<void(int32_t percent)>;
using TDataLostCallback = std::function<void(TDataLossCause cause, const std::string& message,
                                             bool& stopAsking, bool& continueWork)>;

class TDataCursor : public TSafeObject {
 public:
  explicit TDataCursor(TDataDirectory& directory);
  ~TDataCursor() override;

  TDataDirectory& Directory() const { return FDirectory; }
  TDataSession& Session() const;
  std::string GetDisplayName() const;

  // ---- names ----
  // 10031 while active. Keeps the file-name part without the data-file extension, cut to 60.
  void SetTableName(const std::string& name);
  const std::string& GetTableName() const { return FTableName; }
  void SetOriginalTableName(const std::string& name);
  // The name used in messages: the original name when set, else the table name.
  const std::string& GetOriginalTableName() const {
    return FOriginalTableName.empty() ? FTableName : FOriginalTableName;
  }
  TErrorNames ErrorNames() const;

  // ---- open flags (read at Open) ----
  bool Active = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool NoLocking = false;
  bool QueryResult = false;
  bool QuerySource = false;
  bool Temporary = false;
  bool InternalOpen = false;
  bool RepairOpen = false;
  bool AlterOpen = false;
  bool KeepRecordIDs = false;
  bool NoTriggers = false;
  bool NoResync = false;

  // ---- open and close (local) ----
  // Opens the table through the database with the open flags, takes over its read-only state,
  // locale, record size and change counter, builds the field list and allocates the record
  // buffers; starts in physical order for a query source, else in the primary index. Any failure
  // after the table was opened closes the cursor again. Nothing when already active.
  void Open();
  // Releases the table through the database and frees the cursor's state. Nothing when closed.
  void Close(bool deleteTemporaryFiles = true);
  TDataTable* Table() const { return FTable; }
  uint8_t IndexNumber() const { return FIndexNumber; }
  bool IsPhysicalOrder() const { return FIndexNumber == PhysicalOrderIndex; }
  uint32_t LocaleID() const { return FLocaleID; }
  uint32_t DataChangeCount() const { return FDataChangeCount; }
  std::vector<uint8_t>& CurrentRecord() { return FCurrentRecord; }
  std::vector<uint8_t>& CurrentRecordData() { return FCurrentRecord; }

  // ---- guards ----
  void CheckClosed() const;
  void CheckExclusive() const;
  void CheckWritable() const;
  // Commits the database's open transaction, unless the cursor is a query result only.
  void CommitBeforeMaintenance();

  // ---- field list ----
  // Replaces the field list: checked as field definitions (no offsets, computed allowed); computed
  // fields get record offsets behind the stored record.
  void SetFieldDefinitions(std::span<const TFieldDesc> fields);
  // The field list of an opened table: copies with the Has* flags and, unless a query result,
  // their origins. `recordSize` is the table's record size.
  void BuildFieldList(std::span<const TFieldDesc> tableFields, uint16_t recordSize);
  // Origins: "Table.Field" cut to 100, the source field number, the database (cut to 100).
  void FillFieldOrigins();
  uint16_t FieldCount() const { return uint16_t(FFieldDefs.size()); }
  uint16_t RecordSize() const { return FRecordSize; }
  bool HasChecks() const { return FHasChecks; }
  bool HasDefaults() const { return FHasDefaults; }
  bool HasComputed() const { return FHasComputed; }
  bool HasAutoInc() const { return FHasAutoInc; }
  bool FieldExists(const std::string& name) const;
  // 9985 naming the field when there is none; names compare ignoring case.
  const TFieldDesc& FieldDefByName(const std::string& name) const;
  // Position 1..FieldCount, else 9985 with the number.
  const TFieldDesc& FieldDefByNumber(int32_t position) const;
  // By field number for an alter cursor, else by position.
  const TFieldDesc& FieldDef(int32_t number) const;

  // ---- record buffers ----
  static uint8_t GetRecordStatus(std::span<const uint8_t> record);
  static void SetRecordStatus(std::span<uint8_t> record, uint8_t status);
  static uint32_t GetRecordResult(std::span<const uint8_t> record);
  static void SetRecordResult(std::span<uint8_t> record, uint32_t value);
  static int32_t GetRecordID(std::span<const uint8_t> record);
  static void SetRecordID(std::span<uint8_t> record, int32_t id);
  static std::span<const uint8_t, 16> GetRecordHash(std::span<const uint8_t> record);
  static void SetRecordHash(std::span<uint8_t> record, std::span<const uint8_t, 16> hash);

  // ---- key list (keys of filtered records in index order) ----
  // REQUIRES: a key layout (SetKeyLayout) when the list holds keys.
  void SetKeyLayout(TKeyLayout layout) { FKeyLayout = std::move(layout); }
  std::vector<std::vector<uint8_t>>& KeyList() { return FKeyList; }
  // Binary search with CompareKeys over the key size: true when found; `index` is the position
  // found or the insertion position (0 for an empty list).
  bool FindInKeyList(const uint8_t* key, int32_t& index) const;

  // ---- callbacks ----
  void SetSteppedProgressCallback(TStepProgressCallback callback) { FStepProgress = std::move(callback); }
  void SetLogCallback(TLogCallback callback) { FLog = std::move(callback); }
  void SetProgressCallback(TProgressCallback callback) { FProgress = std::move(callback); }
  void SetDataLostCallback(TDataLostCallback callback) { FDataLost = std::move(callback); }
  const TStepProgressCallback& StepProgressCallback() const { return FStepProgress; }
  const TLogCallback& LogCallback() const { return FLog; }
  const TProgressCallback& ProgressCallback() const { return FProgress; }
  const TDataLostCallback& DataLostCallback() const { return FDataLost; }
  void ClearCallbacks();

  // ---- header values: an open cursor's from its table, a closed one's from the data file ----
  TClosedDataHeader GetDataHeader(size_t maxPasswordLength = 255) const;
  std::string GetTableDescription() const;
  double GetTableLastUpdated() const;
  bool GetTableEncrypted() const;
  std::string GetTablePassword() const;
  uint32_t GetTableLocale() const;
  int32_t GetIndexPageSize() const;
  int32_t GetBlobBlockSize() const;
  int32_t IndexPageDataSize() const { return GetIndexPageSize() - int32_t(page_layout::HeaderSize); }
  int32_t BlobBlockDataSize() const { return GetBlobBlockSize() - 18; }
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  int32_t GetLastAutoIncValue() const;

  // ---- whole-table maintenance ----
  // Guards (commit, exclusive, writable); page and block sizes rounded up to multiples of 8 and the
  // definitions validated and completed in place (computed fields refused); 13060 when the table
  // exists and Overwrite is not set; then the database creates the files. The full-text
  // parameters are kept for the index file (TextIndexParams).
  void CreateTable(TTableCreateRequest& request);
  const TTextIndexParams& TextIndexParams() const { return FTextParams; }
  bool TextParamsChanged() const { return FTextParamsChanged; }

  // Guards (commit, closed), then the data header is read, so that an encrypted table needs its
  // password (10498), then the database removes or renames the files (11013 when open there).
  void DeleteTable();
  void RenameTable(const std::string& newName);

  // ---- BLOBs ----
  // A BLOB field's slot holds its first block, or the negated handle of a TOpenBlob in this
  // cursor's open-BLOB list (at most 128). The value is loaded whole at open; reads, writes and
  // truncation work on that copy; AssignBlobIDs, WriteBackBlobs, WriteOpenBlobs and
  // FreeAllBlobs(false), in this order, write the changes back when a record is appended or
  // modified. `field` is a position (or, for an alter cursor, a field number) in the cursor's
  // fields, or with `tableNumbering` a position in the table's. Local cursors only; the remote
  // request flags are taken and ignored.
  // Raises 9494 (128 open), 9998 (open: a negative value not of this cursor), 10030 (other
  // operations: no open BLOB of this cursor in the field), 10753 (not a BLOB field), 8711 (chain
  // shorter than its value), 8963 (damaged chain, still changed after a re-read, write-back of
  // BLOBs of different records), 8708 (the record was deleted or replaced), 10029 (a value above
  // 2^31 - 1 bytes), 15001/15002 (compression), and the files' errors.

  // Opens (or re-opens: the open count goes up) the field's BLOB in mode 1 read, 2 read-write or
  // 3 read for copying; the record's field receives the handle, null exactly when the value is
  // empty. A value changed by another writer (its blocks carry another BLOB id) is noticed, the
  // record is read again from the table and the new value loaded. Returns the value's size.
  // REQUIRES: active; `record` is a buffer of this cursor (bytes 1-4 its physical record number).
  uint32_t OpenBlob(int32_t field, std::span<uint8_t> record, bool noRequest = true, bool temporary = false,
                    bool tableNumbering = false, uint8_t mode = BlobModeRead);
  // One open less; at zero the buffer is freed and the field gets its stored first block back.
  void FreeBlob(int32_t field, std::span<uint8_t> record, bool serverFlag = false, bool tableNumbering = false);
  // Copies up to destination.size() bytes from offset; returns the count copied (0 at or past the end).
  uint32_t GetBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering,
                   std::span<uint8_t> destination, uint32_t offset);
  // Writes the bytes at offset, growing the value (zero-filled up to offset). Mode 2 only: in other
  // modes nothing happens and nothing is raised.
  void PutBlob(int32_t field, std::span<uint8_t> record, bool tableNumbering, std::span<const uint8_t> source,
               uint32_t offset);
  // Sets the size (growing zero-fills). Mode 2 only, as PutBlob.
  void TruncateBlob(int32_t field, std::span<uint8_t> record, bool tableNumbering, uint32_t newSize);
  uint32_t GetBlobSize(int32_t field, std::span<const uint8_t> record, bool tableNumbering = false);
  // Frees every open BLOB (all) or only the temporary ones, newest first. Record buffers that still
  // hold their handles are not touched: their handles become invalid.
  void FreeAllBlobs(bool all, bool noRequest = true);
  // Frees the record's open BLOBs (cursor numbering) that are not null and unchanged or temporary.
  void FreeUnchangedBlobs(std::span<uint8_t> record);
  // Opens every BLOB field of the record in mode 3 (record copies handed to trigger code).
  void OpenAllBlobs(std::span<uint8_t> record, bool tableNumbering = false);
  // For each field of the record holding a handle of this cursor: one open less, freed at zero
  // (the field gets its first block back).
  void ReleaseRecordBlobs(std::span<uint8_t> record, bool tableNumbering = false);
  // Opens every BLOB field of the table temporarily in mode 2 and truncates it to 0, so that the
  // write-back frees the chains (deleting a record).
  void TruncateAllBlobs(std::span<uint8_t> record);
  // Every changed open BLOB of the record (mode 1 or 2) gets a new BLOB id, in the buffer and in
  // the record's field.
  void AssignBlobIDs(std::span<uint8_t> record, bool tableNumbering = false);
  // Stores every changed open BLOB (mode 1 or 2) in the BLOB file (an empty one: its chain is
  // freed); true when any was written. REQUIRES: the table write lock.
  bool WriteBackBlobs();
  // The first block of every open BLOB of the record (mode 1 or 2) goes into its field.
  void WriteOpenBlobs(std::span<uint8_t> record, bool tableNumbering = false);
  // The BLOB part of removing a record from the table: TruncateAllBlobs, AssignBlobIDs (table
  // numbering), WriteBackBlobs, WriteOpenBlobs, FreeAllBlobs(false). Nothing without BLOB fields.
  // Returns whether BLOB blocks were written.
  bool RemoveRecordBlobs(std::span<uint8_t> record);
  // Compresses the value and stores it, reusing its old chain block by block (new blocks from the
  // free chain, surplus ones freed); the buffer then holds the first block and is unchanged.
  void StoreBlob(TOpenBlob& blob);
  // Frees the value's chain; the first block becomes 0.
  void DeleteBlob(TOpenBlob& blob);
  // Puts every block of the chain starting at `firstBlock` on the free chain (8963 for a block
  // outside the file or met twice).
  void FreeChain(uint32_t firstBlock);
  size_t OpenBlobCount() const { return FOpenBlobs.size(); }
  // The open BLOB the record's field refers to, or nullptr.
  TOpenBlob* FindOpenBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering = false);

 private:
  const TFieldDesc& BlobFieldDef(int32_t field, bool tableNumbering) const;
  TOpenBlob* FindOpenBlobBySlot(int32_t slotValue) const;
  TOpenBlob& ResolveBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering);
  bool LoadBlobChain(TOpenBlob& blob);
  void LoadBlob(TOpenBlob& blob, std::span<uint8_t> record);
  void RemoveOpenBlob(const TOpenBlob& blob);
  bool IsTextIndexField(const TFieldDesc& field) const;
  // The cursor's BLOB fields (positions, or field numbers for an alter cursor), or the table's.
  std::vector<int32_t> BlobFields(bool tableNumbering) const;

  std::vector<std::unique_ptr<TOpenBlob>> FOpenBlobs;
  uint32_t FBlobReadAhead = 1;
  // ---- end of BLOBs ----

 private:
  TDataHeader HeaderValues() const;
  // The open table's data file. REQUIRES: active.
  TDataFile& OpenDataFile() const;
  std::string DataFileName() const;
  void PlaceComputedFields();

  TDataDirectory& FDirectory;
  TDataTable* FTable = nullptr;
  uint8_t FIndexNumber = NoIndexChosen;
  uint32_t FLocaleID = 0;
  uint32_t FDataChangeCount = 0;
  std::vector<uint8_t> FCurrentRecord, FOldRecord, FNewRecord, FScratchRecord;
  std::string FTableName;
  std::string FOriginalTableName;
  std::vector<TFieldDesc> FFieldDefs;
  uint16_t FRecordSize = 0;
  bool FHasChecks = false;
  bool FHasDefaults = false;
  bool FHasComputed = false;
  bool FHasAutoInc = false;
  TKeyLayout FKeyLayout;
  std::vector<std::vector<uint8_t>> FKeyList;
  TStepProgressCallback FStepProgress;
  TLogCallback FLog;
  TProgressCallback FProgress;
  TDataLostCallback FDataLost;
  TTextIndexParams FTextParams;
  bool FTextParamsChanged = false;
};

}  // namespace deziva
