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
#include <climits>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/data_header.h"
#include "engine/cursor/definitions.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/digest.h"
#include "engine/storage/safe_object.h"

namespace deziva {

class TDataDirectory;
class TDataFile;
class TDataSession;
class TDataTable;
class TExpToken;
class IExpressionClock;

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

  // ---- record operations ----
  // Reading, preparing, checking and writing records and single fields of record buffers, the
  // computed fields, RecordID/RecordHash/auto-increment numbering, triggers and bookmarks.
  // Buffers are RecordSize() bytes (REQUIRES); a shorter buffer raises 8962.
  // Read operations return 0, 8705 (at the beginning), 8706 (at the end) or 8709 (no current
  // record) and clear the caller's buffer on a non-zero result; they do not raise those codes.
  // Write operations raise 11013 (read-only), 8708 (changed or deleted by another user), 9729
  // (duplicate key), 9730/9731/9732 (minimum, maximum, required), the lock errors 10258/10227 and
  // what the files raise; every check runs before the first write, and a failure after it undoes
  // the change made so far. An error event may answer retry (only while nothing is changed) or
  // abort (ESilentAbort).
 public:
  void ClearRecord(std::span<uint8_t> buffer) const;
  // Zeroes the buffer and writes the default value of every stored field that has one
  // (CURRENT_GUID, CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP are taken now).
  void InitRecord(std::span<uint8_t> buffer);
  // 9732 required, 9730 below minimum, 9731 above maximum, in field order.
  void ValidateRecord(std::span<const uint8_t> buffer) const;
  // Field n of the cursor's list (-1 RecordID, -2 RecordHash, never null): isNull and, when
  // `value` is not empty, the stored bytes (as many as fit).
  void GetField(int32_t number, std::span<const uint8_t> buffer, bool& isNull, std::span<uint8_t> value = {}) const;
  void GetTableField(int32_t number, std::span<const uint8_t> buffer, bool& isNull,
                     std::span<uint8_t> value = {}) const;
  // An empty `value` makes the field null. Strings are read up to their zero byte. RecordID and
  // RecordHash are never written; a computed field only with `computing`. Writing a stored field
  // evaluates the computed fields again.
  void PutField(int32_t number, std::span<uint8_t> buffer, std::span<const uint8_t> value, bool computing = false);
  void PutTableField(int32_t number, std::span<uint8_t> buffer, std::span<const uint8_t> value);
  // The table's descriptor of a field: by number for an alter cursor, else by position (-1, -2
  // the built-ins); 9985 when there is none.
  const TFieldDesc& TableFieldDef(int32_t number) const;
  // The expression a computed field (position) is evaluated from; borrowed, must outlive the use.
  void SetComputedExpression(int32_t position, TExpToken* expression);
  void EvaluateComputedFields(std::span<uint8_t> buffer);
  // Fills an expression's column node from the buffer (strings zero-terminated).
  void ExpressionFieldValue(std::span<const uint8_t> buffer, TExpToken& column);
  // Null auto-increment fields numbered (raise: the table's counter raised to the values).
  void AssignAutoInc(std::span<uint8_t> buffer, bool raise);
  void AssignRecordID(std::span<uint8_t> buffer, bool raise);
  TMD5Digest RecordHash(std::span<const uint8_t> buffer);
  // +1, after 2,147,483,647 comes 1.
  static int32_t NextCounterValue(int32_t value) { return value == INT32_MAX ? 1 : value + 1; }
  // The local clock that CURRENT_DATE/TIME/TIMESTAMP defaults read; null: the system clock.
  void SetClock(const IExpressionClock* clock) { FClock = clock; }

 private:
  void WriteField(const TFieldDesc& field, std::span<uint8_t> buffer, std::span<const uint8_t> value);
  void WriteDefault(const TFieldDesc& field, std::span<uint8_t> buffer);
  void RaiseFieldError(uint16_t code, const TFieldDesc& field) const;
  void CheckBuffer(std::span<const uint8_t> buffer) const;

  const IExpressionClock* FClock = nullptr;
  std::vector<TExpToken*> FComputedExpressions;  // by field position - 1
  bool FComputing = false;
};

}  // namespace deziva
