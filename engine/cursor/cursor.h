#pragma once
// TDataCursor: the engine's handle on one table of an open database. This part holds what the
// cursor is without an open physical table: its names and open flags, the maintenance guards,
// its own copy of the field descriptors (computed fields placed behind the stored record) with
// the lookups by name and number, the record-buffer accessors, the sorted key list, the four
// callbacks, the header values of a closed table (read from its data file), and deleting and
// renaming a table through its database; on an open table the current index and its tree, the
// page and record-slot access the tree and the record operations use, the position in index or
// physical order with range and filter state, and the cursor's locks, flushing and change check
// (cursor_index.cpp, cursor_position.cpp, cursor_locks.cpp).
//
// Record buffer: byte 0 status; 1-4 u32 (free-chain link on disk, own record number after a
// read, per-record result in record blocks); 5-8 RecordID; 9-24 RecordHash; from 25 per field a
// has-value byte and the value; computed fields after the stored record.
//
// State: created (closed) --Open--> active --Close--> closed. The table name changes only while
// closed.
//
// Owns its field descriptors, key list and callbacks; borrows its database and lists itself there
// while it lives. A database closed first closes the cursor (DatabaseClosing): the cursor then
// stays closed, holds nothing of the database and raises 11010 for whatever needs it (Open first
// of all); it can still be freed by its owner. Used by one thread at a time. Raises 10031 (in use), 10253
// (not exclusive), 11013 (read-only), 9985 (unknown field), the definition errors of definitions.h, and the
// data header's and the database's errors for delete and rename; 10022 (unknown index name), 8710
// (SetToCursor), 8965 and 8962 (damaged pages and records), and the table's lock errors (10258, 10241, 10225,
// 10227). Password texts are never put into messages or logs.

#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_header.h"
#include "engine/cursor/definitions.h"
#include "engine/cursor/record_write_options.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/data_file.h"
#include "engine/storage/database_client.h"
#include "engine/storage/digest.h"
#include "engine/storage/locale_string_list.h"
#include "engine/storage/records_bitmap.h"
#include "engine/storage/safe_object.h"

namespace deziva {

class TBlobFile;
class TRemoteCursor;
class TCursorTreeContext;
class TDataDirectory;
class TDataFile;
class TDataSession;
class TDataTable;
class TExpToken;
class IExpressionClock;
struct TEvalContext;
class TIndexFile;
class TRecord;
struct TDelimitedTextOptions;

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

// Its type is fixed so that the component layer can name it by declaration alone.
enum TDataLossCause : int {
  dlUnknown,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion
};

// The cursor's callbacks; the caller's object travels inside the function.
using TStepProgressCallback = std::function<void(const std::string& step, int32_t percent)>;
using TLogCallback = std::function<void(const std::string& line)>;
using TProgressCallback = std::function<void(int32_t percent)>;
using TDataLostCallback = std::function<void(TDataLossCause cause, const std::string& message,
                                             bool& stopAsking, bool& continueWork)>;

// One full-text key a record operation added or removed, so that a failed write can take it back.
struct TTextKeyChange {
  bool Added = false;
  std::vector<uint8_t> Key;
  uint32_t RecordNumber = 0;
};

class TDataCursor : public TSafeObject, public TDatabaseClient {
 public:
  explicit TDataCursor(TDataDirectory& directory);
  ~TDataCursor() override;

  // 11010 once the database has closed (DatabaseClosed).
  TDataDirectory& Directory() const;
  bool DatabaseClosed() const { return FDirectory == nullptr; }
  // The database goes before the cursor: closes it and lets go of the database for good.
  void DatabaseClosing() noexcept override;
  TDataSession& Session() const;
  // A cursor of a remote session sends its operations to the database server (remote_cursor.h).
  bool IsRemote() const { return FRemote != nullptr; }
  TRemoteCursor* Remote() const { return FRemote.get(); }
  // Records asked for per remote next / prior request (read-ahead); 1 after creation.
  int32_t RemoteReadSize = 1;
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
  // A table only this cursor ever opens (a statement's result in the private folder): it keeps
  // no rollback journal, since nobody would open it to play one back.
  bool PrivateTable = false;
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
  std::vector<uint8_t>& OldRecord() { return FOldRecord; }
  std::vector<uint8_t>& NewRecord() { return FNewRecord; }
  std::vector<uint8_t>& ScratchRecord() { return FScratchRecord; }

  // ---- current index (cursor_index.cpp) ----
  // Copies the current index's description (name, key size and fields, flags, the table's field
  // descriptors of the key fields) and makes a new tree for it; physical order clears it all.
  void LoadIndexInfo();
  // Changes the current index and its description, nothing else. Physical order also sets
  // FilterActive: its view is the filter bitmap.
  void SelectIndex(uint8_t number);
  // Makes index n current: range cleared, range and filters rebuilt, repositioned on the current
  // record. Nothing when n is current; 10022 for a slot the table does not use.
  void SetIndexNumber(uint8_t number);
  // As SetIndexNumber for the index of that name (case-insensitive; "" the primary index). Nothing
  // when it is the current index's name outside physical order. 10022 when there is none.
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const { return FIdx->Name; }
  uint16_t KeySize() const { return FIdx->KeySize; }
  uint8_t KeyFieldCount() const { return uint8_t(FIdx->KeyFields.size()); }
  // Field numbers of the key fields (-1 RecordID, -2 RecordHash) and the table's descriptors.
  const std::vector<int16_t>& KeyFields() const { return FIdx->KeyFields; }
  const std::vector<TFieldDesc>& KeyFieldDefs() const { return FIdx->KeyFieldDefs; }
  const std::vector<uint8_t>& KeyFieldDescending() const { return FIdx->KeyFieldDescending; }
  bool IndexDescending() const { return FIdx->Descending; }
  bool IndexCaseInsensitive() const { return FIdx->CaseInsensitive; }
  bool IndexUnique() const { return FIdx->Unique; }
  uint8_t IndexCompression() const { return FIdx->Compression; }
  bool IndexNoCounts() const { return FIdx->NoCounts; }
  const TKeyLayout& KeyLayout() const { return FIdx->Layout; }
  // The current index's tree. REQUIRES: active, an index (not physical order) chosen.
  TIndexTree& Tree();
  bool HasTree() const { return FIdx->Tree != nullptr; }
  // The key of `record` in the current index (KeySize bytes): per key field the presence byte and
  // the key form, then the RecordID for a non-unique index. REQUIRES: key holds KeySize bytes.
  void BuildKey(std::span<const uint8_t> record, std::span<uint8_t> key) const;
  std::vector<uint8_t> BuildKey(std::span<const uint8_t> record) const;
  // 4 in physical order, else the key size.
  uint16_t BookmarkSize() const { return IsPhysicalOrder() ? 4 : FIdx->KeySize; }
  bool IndexExists(const std::string& name) const;
  int SecondaryIndexCount() const;
  // Descriptor of index slot i (0..SecondaryIndexCount): the table's, or the remote copy's.
  const TIndexDescriptor& IndexDescAt(int i) const;
  void SetSecondaryIndexCount(int count);
  bool PrimaryKeyIsRecordID() const;

  // Keys of the current index, for the record operations. Save the index number, SelectIndex(n)
  // for the primary and each secondary index in turn, then SelectIndex back (or use ForEachIndex).
  // Run under the table's write lock. AddKey does not check duplicates (HasKey first, then
  // RaiseDuplicateKey); RemoveKey raises 8965 for a missing key.
  bool HasKey(const uint8_t* key) { return Tree().HasKey(key); }
  // HasKey for an AddKey of the same key that follows: the insert reuses this walk down.
  bool ProbeKey(const uint8_t* key) { return Tree().ProbeKey(key); }
  void AddKey(const uint8_t* key, uint32_t recordNumber) { Tree().AddKey(key, recordNumber); }
  void RemoveKey(const uint8_t* key) { Tree().RemoveKey(key); }
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber) {
    Tree().ReplaceKey(oldKey, newKey, recordNumber);
  }
  [[noreturn]] void RaiseDuplicateKey() { Tree().RaiseDuplicateKey(); }
  // Runs `action` with each index 0..SecondaryIndexCount current (action gets the number), then
  // makes the index current again that was current before, also when `action` raises. Positions
  // are not kept: the caller repositions. An index `wanted` refuses is skipped without being made
  // current (a switch is the dearer part of a visit).
  void ForEachIndex(const std::function<void(uint8_t index)>& action,
                    const std::function<bool(uint8_t index)>& wanted = nullptr);

  // ---- table facts and counters (cursor_index.cpp) ----
  int32_t GetTableRecordCount() const;
  void SetTableRecordCount(int32_t count);
  void IncTableRecordCount();
  void DecTableRecordCount();
  int32_t GetPhysicalRecordCount() const;
  // Number of BLOB blocks holding n bytes: ceiling of n / (block size - 18).
  int32_t BlobBlockCount(int64_t bytes) const;
  // Raises a non-zero code for the cursor's table with `argument` as the message part.
  void CheckError(uint16_t code, const std::string& argument = {}) const;
  bool TableInTransaction() const;

  // ---- page, record and block access (cursor_index.cpp) ----
  // The table's files. REQUIRES: active.
  TDataFile& DataFile() const;
  TIndexFile& IndexFile() const;
  TBlobFile& BlobFile() const;
  // What the caches ask of this cursor (change detection on a miss, read-ahead); pass it to
  // GetBuffer-style calls made for this cursor.
  ICacheCursor* CacheCursor() const;
  // Record n pinned (pair with ReleaseRecord); false, with no record, when the table changed under
  // lax change detection (the caller repeats; a read refused for a cache older than the table is
  // made again here first, on headers read afresh). setSelfNumber puts n into bytes 1-4 of a
  // record in use (not marked changed). direction 0 none, 1 forward, 2 backward.
  bool GetRecord(int32_t number, bool readAhead, bool setSelfNumber, TRecord*& record, int32_t direction = 0);
  void ReleaseRecord(TRecord* record);
  // Record n pinned for the caller's scope: a read refused for a changed table is made once more
  // (the refusal saved the counters, so the second is served), a second refusal is damage (8961).
  // readAhead when direction is not 0.
  TRecordPin PinRecord(int32_t number, bool setSelfNumber, int32_t direction = 0);
  // The head of the free-record chain, or the next physical record number when it is empty.
  int32_t GetFreeRecordHead() const;
  void SetFreeRecordHead(int32_t number);
  // A slot for a new record, pinned (pair with ReleaseRecord): the head of the free-record chain
  // (the head moves to its link) or a new record at the end; bytes 1-4 hold its own number. The
  // caller writes the record (LoadFrom) and counts it.
  TRecord* AllocRecordSlot(int32_t& number);
  // Marks the pinned record deleted (status 1) and puts it at the head of the free-record chain.
  void FreeRecordSlot(TRecord& record);
  // Records read ahead for the data cache. In index order the consecutive entries of the current
  // leaf copy; in physical order the records set in the filter bitmap, gaps of at most limit div 4
  // bridged. At least 1.
  int32_t ReadAheadCount(int32_t limit, int32_t direction);
  int32_t BlobReadAheadCount(int32_t limit) const;
  // In index order: whether the records of the few entries of the current leaf copy that follow
  // the `run` consecutive ones from the current entry (record `number`) all lie outside the
  // blocks of `perBlock` records that the run touches. False in physical order and where the
  // leaf ends before them.
  bool NextReadsElsewhere(int32_t number, int32_t run, int32_t perBlock, int32_t direction) const;
  void SetBlobReadAhead(uint32_t count) { FBlobReadAhead = count; }
  int32_t ReadAheadCalls = 0;
  int32_t ReadAheadTotal = 0;

  // ---- reading (cursor_index.cpp) ----
  // Physical record number of the current record (index order: the current leaf entry's link);
  // 0 with no current record.
  int32_t GetPhysicalRecordNumber() const;
  // The current record into CurrentRecord (zeroed when there is none); asks once more when the
  // first read reports a changed table. direction 0 none, 1 forward, 2 backward.
  void ReadCurrentRecord(int32_t direction = 0);
  // Record n (1..physical count) current and read, both flags cleared; else the buffer is emptied.
  void ReadPhysicalRecord(int32_t number);
  // Record n (pinned read), copied into `record` (record size), the cursor's position untouched;
  // false for a deleted one.
  bool CopyPhysicalRecord(int32_t number, std::vector<uint8_t>& record);

  // ---- range and filter state ----
  // FilterActive: a filter is active or the cursor is in physical order; the view is then the
  // records of FilterBitmap (in physical order without filters every live record). A range
  // (RangeActive with both keys, compared over RangeKeyLength bytes, 0 = KeySize) limits the view.
  bool RangeActive = false;
  std::vector<uint8_t> RangeStartKey;
  std::vector<uint8_t> RangeEndKey;
  uint16_t RangeKeyLength = 0;
  int32_t RangeStart = 0;
  int32_t RangeEnd = 0;
  int32_t FilteredCount = 0;
  bool FilterActive = false;
  TRecordsBitmap FilterBitmap;
  // The filtered key list (KeyList(): the keys of the accepted records in index order) is for this
  // index while a filter is active; NoIndexChosen when none is built. A list whose key is no
  // longer in the index is dropped and the tree's route taken.
  uint8_t FilterKeyListIndex = NoIndexChosen;
  int32_t FilterKeyListPosition = 0;
  void ClearRange();

  // ---- positioning (cursor_position.cpp) ----
  // The view's position: with an index the tree's, in physical order the cursor's own
  // (ordinal 0, the physical record number in PhysicalPosition).
  bool AtBeginning() const;
  bool AtEnd() const;
  int32_t Position() const;
  int32_t PhysicalPosition() const { return FRecordNumber; }
  // Whether the cursor stands on a key (or physical record): not both flags set.
  bool HasCurrentKey() const;
  // Whether the key after the current one of the current index, as the leaf the position stands
  // on holds it, is known to differ from `key` in its first `length` bytes or to compare above
  // `high` over its first `highLength` bytes (none when highLength is 0), so that a step forward
  // reads no record of that prefix and range. False when it is not known: the current key ends its
  // leaf, a key list, physical order or a remote cursor. REQUIRES: the table unchanged since the
  // position was taken (the caller holds the read lock it was taken under).
  bool NextKeyLeaves(const uint8_t* key, size_t length, const uint8_t* high, size_t highLength) const;
  void SetFlags(bool atBeginning, bool atEnd);
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(int32_t number);
  bool SeekKey(const uint8_t* key, bool nearest, bool keepFlags);
  void GoFirst();
  void GoLast();
  void MoveBy(int32_t n);
  void PositionByNumber(int32_t n);
  void ComputeRangeBounds();
  // From a key outside the range reached by the range start or end search to the neighbouring
  // leaf's first / last key when that is inside; false when the range holds no key there
  // (restart: a read found the table changed).
  bool AdjustIntoRange(TPage& leaf, int32_t& ordinal, bool& restart, int& entry);
  void ClearPosition();
  void ResyncToCurrentRecord();
  void Reposition();
  void RefreshRangeAndFilters();
  void SkipRejectedRecords(int32_t direction);
  void UpdateFiltersAfterModify(int32_t recordNumber, std::span<const uint8_t> newRecord,
                                std::span<const uint8_t> oldRecord);
  void UpdateFiltersAfterDelete(int32_t recordNumber, std::span<const uint8_t> record);
  // Whether the record (bytes 1-4 its physical number) passes the range and the active filters.
  bool RecordAccepted(std::span<const uint8_t> record);
  int32_t GetRecordNumber() const;
  int32_t GetRecordCount() const;
  void SetPhysicalPosition(int32_t number);
  void RepositionPhysical();
  // Positions this cursor on the other cursor's current record; 8710 when this cursor's index,
  // range and filters do not reach it.
  void SetToCursor(TDataCursor& other);

  // ---- filters (cursor_filters.cpp, filter_optimizer.cpp, filter_bitmap.cpp) ----
  // A local cursor's expression and callback filters (TFilter, cursor_filters.h). AddFilter takes
  // the text of a condition (parsed and verified under 10051 "filter expression", a "constant op
  // column" root mirrored, prepared with the table's locale and the options' flags), an already
  // prepared tree (borrowed unless ownsTree), or a callback; it creates the filter inactive,
  // optimizes it (levels, estimates, conjunction order) and puts it in front of the first chained
  // filter, a chained one at the end. 9482 when MaxCursorFilters exist, 10051 for a condition that
  // is not boolean ("filter expression must be a boolean expression"), when nothing is given
  // ("invalid filter specified") or the cursor is closed; a failed add leaves the list as it was. Activate,
  // deactivate and drop take a filter of the list or nullptr for all (10050 for any other), then rebuild the
  // view and reposition.
  //
  // The view: FilterBitmap = the range bitmap (FilterWorkBitmap, with a range) intersected with
  // every active filter's bitmap, and FilteredCount its records (capped at the table's record
  // count with a range). Filter bitmaps never hold deleted records. When few records pass (at most
  // TableFilterIndexThreshhold percent of the physical records, no range, not physical order) the
  // keys of the passing records are kept sorted in the filtered key list.
 public:
  TFilter* AddFilter(std::optional<std::string_view> text, TExpToken* tree, bool ownsTree,
                     TFilterCallback callback, const TFilterOptions& options = {});
  TFilter* AddExpressionFilter(std::string_view text, const TFilterOptions& options = {}) {
    return AddFilter(text, nullptr, false, nullptr, options);
  }
  TFilter* AddCallbackFilter(TFilterCallback callback, const TFilterOptions& options = {}) {
    return AddFilter(std::nullopt, nullptr, false, std::move(callback), options);
  }
  void ActivateFilter(TFilter* filter);
  // Activates the filters of the list together and stands before the first record of the view
  // they make: placing several filters walks to the view's beginning once, not after each.
  void ActivateFiltersAtBeginning(std::span<TFilter* const> filters);
  // The records of the view once these inactive filters are active, counted from the keys of an
  // index led by their column, with no bitmap built: each filter a comparison (=, >, <, >=, <=) of
  // the same number, date or time column with a constant that is not null, on a local cursor with
  // no active filter and no range. -1 when they are not such filters.
  int32_t CountRangeFilterRecords(std::span<TFilter* const> filters);
  void DeactivateFilter(TFilter* filter);
  // serverSideOnly is the remote request's and changes nothing locally.
  void DropFilter(TFilter* filter, bool serverSideOnly = false);
  // Drops the filters of the list (each one of this cursor's), rebuilding the view once.
  void DropFilters(std::span<TFilter* const> filters);
  // Computes the constants taken from column-free sources again (sub-selects), then rebuilds.
  void RefreshFilter(TFilter* filter, const TEvalContext& context);
  // The same refresh for a caller that only asks whether any record passes (a probe repeated for
  // many values): only the filter's own bitmap is rebuilt, and its records are checked against the
  // other active filters and the range. The view (combined bitmap, count, key list, position) is
  // left stale. REQUIRES: an activation, deactivation or drop of a filter before the view is used.
  bool RefreshFilterAny(TFilter* filter, const TEvalContext& context);
  size_t FilterCount() const { return FFilters.size(); }
  TFilter* GetFilter(size_t i) const { return i < FFilters.size() ? FFilters[i].get() : nullptr; }
  // Seconds spent building bitmaps in the last ActivateFilter.
  double FilterStatistics = 0;
  TRecordsBitmap FilterWorkBitmap;
  void UpdateFilterActive();
  bool HasActiveFilter() const;
  bool HasActiveCallbackFilter() const;
  void BuildFilterBitmap(TFilter& filter);
  void BuildAllFilterBitmaps();
  void ComputeFilteredCount();
  void BuildFilteredKeyList();
  // Record-level checks and upkeep after one record changed (n: its physical record number).
  // RecordIsVisible takes an expression filter's answer from its bitmap while the bitmaps are
  // current, and evaluates the record otherwise (a callback filter always).
  bool RecordIsVisible(int32_t recordNumber, std::span<const uint8_t> record);
  // Whether the filter bitmaps answer for the table as it is: a local, locking cursor that takes
  // in changes, with none seen or waiting since they were built or kept up by its own writes.
  bool FilterBitmapsCurrent() const;
  void FilterRecordChanged(int32_t recordNumber, std::span<const uint8_t> record);
  void UpdateFilteredKey(int32_t recordNumber, std::span<const uint8_t> newRecord,
                         std::span<const uint8_t> oldRecord);
  void FilterRecordDeleted(int32_t recordNumber);
  void RemoveFilteredKey(std::span<const uint8_t> oldRecord);

  // The optimizer. Levels: 0 every record read, 1 indexes narrow, 2 indexes answer. With estimate
  // each analysed node also gets a count and a cost in bytes read, and dear index work in an AND
  // is demoted. The current index is the same afterwards.
  uint8_t FilterOptimizeLevel(TExpToken& node, bool estimate);
  static uint8_t CombineAndLevels(uint8_t a, uint8_t b);
  static uint8_t CombineOrLevels(uint8_t a, uint8_t b);
  // Brings the preferred term of every AND chain to its front; true when anything moved.
  bool ReorderConjunction(TExpToken& node, bool estimate);
  TExpToken* ConjunctionBestTerm(TExpToken* parent, TExpToken& node, bool estimate);
  static TExpToken* PreferredTerm(TExpToken* x, TExpToken* y, bool estimate);

  // Bitmaps. RangeKeysToBitmap: exactly the records of the current index's keys from start to
  // end, both included, compared over n bytes (0: the key size). ScanRecordsToBitmap: record by
  // record in physical order (context opAnd: only the set records), a record changed or deleted
  // by another (8708) only rejected. Bitmaps are sized to the physical records.
  void RangeKeysToBitmap(const uint8_t* startKey, const uint8_t* endKey, TRecordsBitmap& bitmap,
                         size_t n = 0);
  void ScanRecordsToBitmap(TRecordsBitmap& bitmap, TExpToken* expression, const TFilterCallback* callback,
                           uint8_t context);
  void DropDeletedRecords(TRecordsBitmap& bitmap);
  bool TestRecordAgainstFilter(std::span<const uint8_t> record, int32_t recordNumber, TExpToken* expression,
                               const TFilterCallback* callback, TRecordsBitmap& bitmap);

  // LOCATE: the first record whose fields (table field numbers, in order) equal those of `values`
  // (a record buffer of this cursor; the last string field compared over partialLength
  // characters when > 0). Through an index the fields lead (LocateByIndex), else, or when a range
  // is set on another index, through a temporary filter. The cursor stands on the record found;
  // when nothing is found it stays where it was. `recordOut` (may be empty) receives the record.
  bool Locate(std::span<const int16_t> fields, std::span<uint8_t> recordOut, int32_t partialLength,
              bool caseInsensitive, std::span<const uint8_t> values);
  bool LocateByFilter(std::span<const int16_t> fields, std::span<uint8_t> recordOut, int32_t partialLength,
                      bool caseInsensitive, std::span<const uint8_t> values);

 private:
  friend class TFilter;
  void EvaluateFilterNode(TRecordsBitmap& bitmap, TExpToken& node, uint8_t context);
  // Whether the candidates of an AND context are few enough to be tested record by record instead
  // of through an index: at most FewCandidatesAtLeast, or one in FewCandidatesShare of the table.
  static constexpr int32_t FewCandidatesAtLeast = 64;
  static constexpr int32_t FewCandidatesShare = 256;
  bool FewCandidates(const TRecordsBitmap& bitmap, uint8_t context) const;
  // Through the current index, which the column leads. True when the result may hold more than
  // the condition accepts (a strict text range under an installed locale): the records decide.
  bool ComparisonBitmap(TRecordsBitmap& bitmap, uint8_t op, int32_t partialLength, const TExpToken* constant,
                        const TFieldDesc& column);
  bool BetweenBitmap(TRecordsBitmap& bitmap, uint8_t op, const TExpToken* low, const TExpToken* high,
                     const TFieldDesc& column);
  void TextSearchBitmap(TRecordsBitmap& bitmap, int32_t fieldNumber, const std::string& searchText,
                        const std::string& columnName);
  // The table's field a column node (table field numbering) stands for, or nullptr.
  const TFieldDesc* FilterField(const TExpToken& column) const;
  // Whether the record's key of the current index lies inside the range.
  bool KeyInRange(std::span<const uint8_t> record) const;
  void SeedFilterBitmap(TFilter& filter, uint8_t& context);
  // The live records, from the primary index's leaves (no record is read).
  void LiveRecordsToBitmap(TRecordsBitmap& bitmap);
  void FillLiveRecords();
  void RebuildFilterView();
  // The filters of the group other than `leaving` get bitmaps of their own records again, and
  // the group ends.
  void SplitRangeGroup(uint32_t group, const TFilter* leaving);
  // For CountRangeFilterRecords: with the index led by the filters' column current, the keys
  // from the highest start of their ranges to the lowest end; false when they are no such filters.
  bool RangeFilterKeys(std::span<TFilter* const> filters, std::vector<uint8_t>& low,
                       std::vector<uint8_t>& high);
  uint32_t FLastRangeGroup = 0;
  std::unique_ptr<TExpToken> ParseFilterExpression(std::string_view text, const TFilterOptions& options);
  std::vector<std::unique_ptr<TFilter>> FFilters;
  TRecordsBitmap FLiveRecords;
  bool FLiveRecordsValid = false;

 public:
  // ---- locks, change check and flushing (cursor_locks.cpp) ----
  // All but the semaphores, flushes and sizes do nothing on an Exclusive or NoLocking cursor.
  // Taking a lock that shows a change of the table refreshes the cursor (SaveChangeCounters,
  // RefreshRangeAndFilters, Reposition). A remote cursor's LockRecord only notes the lock in the
  // client's list (the server locks what it reads for an edit); its UnlockRecord asks the server
  // unless noRequest, then updates the list.
  void LockRecord(int32_t recordNumber = 0);
  void UnlockRecord(int32_t recordNumber, bool noRequest = false);
  void LockTable();
  void UnlockTable();
  // Whether this cursor's session holds the record's lock or the table lock on the table (remote:
  // as the client's list has it).
  bool IsRecordLocked(int32_t recordNumber) const;
  bool IsTableLocked() const;
  // Takes the table read lock: true when the headers changed since last read.
  bool TableChanged();
  void ReadUnlock();
  void ReadLockAndRefresh();
  // ReadLockAndRefresh and ReadUnlock: the cursor takes in what other processes wrote so far.
  void Refresh();
  void WriteLock();
  void WriteUnlock();
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);
  void FlushBuffers(const TCursorFlushOptions& options = {});
  void FlushOSBuffers();
  void DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDescriptors);
  int64_t GetTableSize() const;
  int64_t GetDataFileSize() const;
  int64_t GetIndexFileSize() const;
  int64_t GetBlobFileSize() const;
  void SaveChangeCounters();
  // Whether the table's change counters differ from the saved ones (never for an Exclusive or
  // NoLocking cursor).
  bool CheckCounters() const;
  uint32_t IndexChangeCount() const { return FIndexChangeCount; }
  uint32_t BlobChangeCount() const { return FBlobChangeCount; }
  // The change check every local navigation, read and search runs first: strict detection takes
  // the read lock (re-reading the headers) and refreshes on a change, lax detection compares the
  // counters unless NoResync (and learns of other processes' writes at its cache misses, see
  // CheckTableOnMiss). Pair with ReadUnlock, or use TSyncGuard.
  void SyncWithTable();
  // Saves the counters, rebuilds range and filter state and repositions.
  void Resynchronize();
  // SyncWithTable for a scope; the read lock it took is released at the end, also on failure.
  class TSyncGuard {
   public:
    explicit TSyncGuard(TDataCursor& cursor);
    // Raises an unlock error unless another error is already on its way.
    ~TSyncGuard() noexcept(false);
    TSyncGuard(const TSyncGuard&) = delete;
    TSyncGuard& operator=(const TSyncGuard&) = delete;

   private:
    TDataCursor& FCursor;
    int FExceptions = 0;
    bool FLocked = false;
  };
  // Holds the table's read lock over a run of this cursor's reads, so that a record or page of the
  // run that misses the cache costs its read and no lock or change check of its own. Taken only
  // when the session holds no lock of the table and the cursor is local, locking and without an
  // active callback filter (whose handler must never run under a lock); a change the lock shows is
  // left to the run's next read, as a miss leaves it. No user code may run while it is held: copy
  // what the run reads and work on it after the run.
  // Whether a TReadRun of this cursor holds the read lock now.
  bool InReadRun() const { return FRunLock; }
  class TReadRun {
   public:
    explicit TReadRun(TDataCursor& cursor);
    // Raises an unlock error unless another error is already on its way.
    ~TReadRun() noexcept(false);
    TReadRun(const TReadRun&) = delete;
    TReadRun& operator=(const TReadRun&) = delete;

   private:
    TDataCursor& FCursor;
    int FExceptions = 0;
    bool FLocked = false;
  };

  // ---- key ranges and find ----
  // Keys of the current index for a comparison of its first field with a constant (start and end
  // key of the keys that satisfy it), their counts for the optimizer, the choice of an index for a
  // field, field values for the expression evaluator (cursor_key_ranges.cpp); FIND, LOCATE by
  // index, SETRANGE and RESETRANGE (cursor_find.cpp). Local cursors only.
  // Key buffers hold at least KeySize() bytes (REQUIRES; KeyBufferSize always suffices); byte
  // positions are 0-based offsets into the key. "Lowest" and "highest" are in key order: a
  // non-string byte 0/255, a string byte (presence byte included) the first/last character of the
  // table locale's sort table, exchanged in a descending field; bytes after the key fields 0/255.
  // Wide strings step as bytes. Searches that find nothing answer false and raise nothing.
 public:
  static constexpr size_t KeyBufferSize = 4106;
  void FillKeyLow(std::span<uint8_t> key, size_t position) const;
  void FillKeyHigh(std::span<uint8_t> key, size_t position) const;
  void LowestKey(std::span<uint8_t> key) const;
  void HighestKey(std::span<uint8_t> key) const;
  // The smallest key above / largest key below `reference` over its first m + 1 bytes (m: the last
  // compared byte of the first field). False when there is none (the key is then past every key).
  bool KeyAfter(std::span<uint8_t> key, std::span<const uint8_t> reference, size_t m,
                uint8_t fieldType) const;
  bool KeyBefore(std::span<uint8_t> key, std::span<const uint8_t> reference, size_t m,
                 uint8_t fieldType) const;
  // One step up / down in key order at `position` with carry (position moves to the byte that was
  // stepped). False when no step was possible: the first `limit` bytes are then highest / lowest.
  bool IncrementKeyAt(std::span<uint8_t> key, size_t& position, size_t limit) const;
  bool DecrementKeyAt(std::span<uint8_t> key, size_t& position, size_t limit) const;
  // Type and descending flag of the key field whose segment covers the byte (0 / false beyond).
  uint8_t KeyByteFieldType(size_t position) const;
  bool KeyByteDescending(size_t position) const;
  // Collation over the table locale's 256-character sort table.
  const std::array<uint8_t, 256>& SortTable() const;
  int CollationIndex(uint8_t c) const;
  // The next / prior character of the sort table that compares different from c; c when none.
  uint8_t NextCollationChar(uint8_t c) const;
  uint8_t PriorCollationChar(uint8_t c) const;
  bool IsLowestChar(uint8_t c) const;
  bool IsHighestChar(uint8_t c) const;
  // Operators 3-8 (=, <>, >, <, >=, <=), 33/34 (BETWEEN: start and end hold the two bounds).
  // On entry `startKey` holds the constant's key (presence byte 1 and its key form) or zeros for a
  // null constant; on return both keys bound the inclusive range. prefixLength 0: the whole field.
  // A range that can hold no key comes back with the start above the end.
  void BuildConditionKeys(uint8_t op, uint8_t fieldType, bool keepNulls, bool isNull,
                          std::span<uint8_t> endKey, std::span<uint8_t> startKey, size_t prefixLength,
                          size_t fieldKeySize) const;
  // Keys of the current index from start to end, both included (KeySize bytes each); 0 when none.
  int32_t CountKeysBetween(const uint8_t* startKey, const uint8_t* endKey);
  // Keys of the current index satisfying `field op constant` (operators 3-8) on its first field;
  // the constant (none or null: a null constant) is in the field's type. "<>" counts nulls, as the
  // evaluator does (NULL <> x is true).
  int32_t CountConditionMatches(uint8_t op, const TExpToken& field, int32_t prefixLength,
                                const TExpToken* constant);
  // Makes current (no repositioning) the primary or secondary index led by the field with the
  // smallest key size, the lower number on a tie; the case-insensitive flag must match unless
  // anyCase or the field is no string. False, changing nothing, when none fits.
  bool SelectIndexForField(int32_t fieldNumber, bool caseInsensitive, bool anyCase = false);
  // The column token's value and null flag from the record (the table's field numbering): a
  // string's Size is its length + 1; a BLOB is read whole (a memo with a trailing zero, a null
  // memo one zero byte). `record` is a record buffer of this cursor.
  void GetFieldForExpression(std::span<uint8_t> record, TExpToken& token);
  // The same for a record that must not change: only a BLOB column, whose read puts a handle into
  // the record's field for a moment, is read from a copy (held in `scratch`, reused between calls).
  void GetFieldForExpression(std::span<const uint8_t> record, TExpToken& token,
                             std::vector<uint8_t>& scratch);

  // FIND on the current index with the key (keyGiven) or the key built from the record: fieldCount
  // key fields (0: all) and, with partialLength p > 0, the first p bytes of the next field; an exact
  // or nearest search. The cursor stands on the found or nearest record (past the last key: on the
  // last record); `recordOut`, when not empty, receives it.
  bool FindKey(bool keyGiven, std::span<const uint8_t> keyOrRecord, std::span<uint8_t> recordOut,
               int32_t partialLength, bool nearest, int32_t fieldCount);
  // LOCATE through an index: the fields (numbers, in order) must lead a primary or secondary index
  // whose case flag matches (string fields), and no range may be set on another index; false, the
  // cursor unmoved, when none fits. `values` is a record buffer of this cursor; the last field
  // with partialLength > 0 compares its first p characters. The cursor's index stays current.
  bool LocateByIndex(std::span<const int16_t> fields, std::span<uint8_t> recordOut, int32_t partialLength,
                     bool caseInsensitive, std::span<const uint8_t> values);
  // The first primary or secondary index (in number order) the fields lead; -1 when none.
  int FindIndexForFields(std::span<const int16_t> fields, bool descendingMatters, bool caseInsensitive,
                         std::span<const uint8_t> descending = {}) const;
  // SETRANGE on the current index, both ends inclusive; a missing (empty) key is all zeros, i.e.
  // null in every key field, so a missing end ends at the null keys, not at the last key. A field
  // count below the key's pads the key behind those fields low (start) / high (end).
  void SetRange(bool keysGiven, std::span<const uint8_t> start, int32_t startFieldCount,
                std::span<const uint8_t> end, int32_t endFieldCount);
  void ResetRange();
  bool FindKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> recordOut);
  bool SeekKeyFromRecord(std::span<const uint8_t> record, int32_t fieldCount);
  // Whether the current record's key in the current index equals the key over n bytes.
  bool CurrentRecordMatchesKey(const uint8_t* key, size_t n);
  // Bytes of the current index's first fieldCount key fields plus, with p > 0, the presence byte
  // and p bytes.
  size_t KeyPrefixLength(int32_t fieldCount, int32_t partialLength) const;

 private:
  struct TKeyByteInfo {
    uint8_t Type = 0;
    bool Collated = false;  // a single-byte string stepped through the sort table
    bool Descending = false;
    bool Presence = false;
  };
  TKeyByteInfo KeyByteInfo(size_t position) const;
  uint8_t LowestByte(const TKeyByteInfo& info) const;
  uint8_t HighestByte(const TKeyByteInfo& info) const;
  void FillKey(std::span<uint8_t> key, size_t position, bool high) const;
  bool StepKeyAt(std::span<uint8_t> key, size_t& position, size_t limit, bool up) const;
  bool StepKeyPast(std::span<uint8_t> key, std::span<const uint8_t> reference, size_t m, uint8_t fieldType,
                   bool after) const;
  int32_t ConditionRangeCount(uint8_t op, bool keepNulls, bool isNull, std::span<const uint8_t> constantKey,
                              size_t prefixLength);
  bool SearchKeyPrefix(std::span<uint8_t> key, int32_t fieldCount, int32_t partialLength, bool nearest,
                       size_t& compareLength);
  void SettleAfterSearch();
  std::vector<uint8_t> RangeKey(bool keysGiven, std::span<const uint8_t> source, int32_t fieldCount,
                                bool high);
  // ---- end of key ranges and find ----

 public:
  // ---- guards ----
  void CheckClosed() const;
  void CheckExclusive() const;
  void CheckWritable() const;
  // Commits the database's open transaction, unless the cursor is a query result only.
  void CommitBeforeMaintenance();

  // ---- field list ----
  // Replaces the field list: checked as field definitions (no offsets, computed allowed); computed
  // fields get record offsets behind the stored record. On an open local table cursor (not a query
  // result) the table's own list is kept aside: defaults, checks, auto-increment values and the
  // RecordHash of the records it writes still cover every field of the table.
  void SetFieldDefinitions(std::span<const TFieldDesc> fields);
  // Whether the field list is no longer the table's own (SetFieldDefinitions on a table cursor).
  bool FieldListReplaced() const { return !FTableFieldDefs.empty(); }
  // The field list of an opened table: copies with the Has* flags and, unless a query result,
  // their origins. `recordSize` is the table's record size.
  void BuildFieldList(std::span<const TFieldDesc> tableFields, uint16_t recordSize);
  // Origins: "Table.Field" cut to 100, the source field number, the database (cut to 100).
  void FillFieldOrigins();
  uint16_t FieldCount() const { return uint16_t(FFieldDefs.size()); }
  // The table's own field count, also while the field list is replaced (see TableFieldDef).
  uint16_t TableFieldCount() const { return uint16_t(StoredFieldDefs().size()); }
  uint16_t RecordSize() const { return FRecordSize; }
  bool HasChecks() const { return FHasChecks; }
  bool HasDefaults() const { return FHasDefaults; }
  bool HasComputed() const { return FHasComputed; }
  bool HasAutoInc() const { return FHasAutoInc; }
  // Whether the open table keeps BLOB fields (it has a BLOB file).
  bool HasBlobFields() const;
  bool FieldExists(const std::string& name) const;
  // 9985 naming the field when there is none; names compare ignoring case.
  const TFieldDesc& FieldDefByName(const std::string& name) const;
  // Position 1..FieldCount, else 9985 with the number.
  const TFieldDesc& FieldDefByNumber(int32_t position) const {
    if (position < 1 || size_t(position) > FFieldDefs.size()) FieldDefOutOfRange(position);
    return FFieldDefs[size_t(position - 1)];
  }
  // By field number for an alter cursor, else by position. Inline: stores and reads ask for
  // several fields of every row.
  const TFieldDesc& FieldDef(int32_t number) const {
    return AlterOpen ? AlterFieldDef(number) : FieldDefByNumber(number);
  }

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
  void SetKeyLayout(TKeyLayout layout) {
    FIdx->Layout = std::move(layout);
    FIdx->Layout.Prepare();
  }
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

  // ---- table streams (table_stream.cpp, layout in table_stream.h) ----
  // The records of the cursor's view (index order, range and filters) with its field definitions.
  // REQUIRES: active. progressWanted is the remote request's; progress goes to the callback.
  std::vector<uint8_t> SaveToStream(bool progressWanted = true);
  // Appends the stream's records, fields matched by name (9985 before any record for an unknown
  // one) and converted to the table's types. A malformed stream raises 11312 naming what is wrong;
  // the records appended before stay. An append error passes unchanged. REQUIRES: active.
  void LoadFromStream(std::span<const uint8_t> block, bool progressWanted = true);

  // ---- delimited text (table_import_export.cpp) ----
  // See TDelimitedTextOptions. Both return the number of records imported or exported (0 for a
  // remote cursor: the server reads or writes the file, a name on its machine). REQUIRES: active.
  int32_t ImportTable(TDelimitedTextOptions& options);
  int32_t ExportTable(const TDelimitedTextOptions& options);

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
  // The auto-increment counter as this cursor last saw it, asking no server: right after its own
  // append, the value that append gave.
  int32_t KnownLastAutoIncValue() const { return HeaderValues().NextAutoInc; }

  // ---- whole-table maintenance ----
  // Guards (commit, exclusive, writable); page and block sizes rounded up to multiples of 8 and the
  // definitions validated and completed in place (computed fields refused); 13060 when the table
  // exists and Overwrite is not set; then the database creates the files with the field and index
  // definitions, and the cursor opens the new table and closes it again, which stores the
  // full-text parameters in its index file.
  void CreateTable(TTableCreateRequest& request);
  const TTextIndexParams& TextIndexParams() const { return FTextParams; }
  bool TextParamsChanged() const { return FTextParamsChanged; }
  // After alter table: every index's key fields and every field get the field's position in the
  // table as their number, written back to the table's descriptors. REQUIRES: active.
  void RenumberDefinitions();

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
  void FreeBlob(int32_t field, std::span<uint8_t> record, bool serverFlag = false,
                bool tableNumbering = false);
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
  // hold their handles are not touched: their handles become invalid. A remote cursor tells the
  // server unless noRequest, when any of them is open there too.
  void FreeAllBlobs(bool all, bool noRequest = false);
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
  // A deleted record keeps no reference to the chains freed with it: every BLOB field of the
  // stored record becomes null with no first block (the buffer stays as dirty as it was).
  void ClearStoredBlobSlots(TRecord& record) const;
  size_t OpenBlobCount() const { return FOpenBlobs.size(); }
  // The open BLOB the record's field refers to, or nullptr.
  TOpenBlob* FindOpenBlob(int32_t field, std::span<const uint8_t> record, bool tableNumbering = false);
  // The record's field stops naming the open BLOB: it shows the first block the BLOB was opened
  // with (null for none), as before the open.
  void ShowStoredSlot(const TOpenBlob& blob, std::span<uint8_t> record) const;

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
  // ---- end of BLOBs ----

 private:
  friend class TCursorTreeContext;
  friend class TTableRepair;
  friend class TRemoteCursor;
  // The descriptor part of LoadIndexInfo: name, key size, flags and key fields of the index from its
  // descriptor and the table's fields; 8965 for a descriptor the fields do not back.
  void ApplyIndexDesc(const TIndexDescriptor& desc, const std::vector<TFieldDesc>& tableFields);
  std::unique_ptr<TRemoteCursor> FRemote;
  TDataHeader HeaderValues() const;
  // The open table's data file. REQUIRES: active.
  TDataFile& OpenDataFile() const;
  std::string DataFileName() const;
  void PlaceComputedFields();

  TDataDirectory* FDirectory;
  // The database's display name, kept for messages once it has closed.
  std::string FClosedDatabaseName;
  TDataTable* FTable = nullptr;
  uint8_t FIndexNumber = NoIndexChosen;
  uint32_t FLocaleID = 0;
  uint32_t FDataChangeCount = 0;
  std::vector<uint8_t> FCurrentRecord, FOldRecord, FNewRecord, FScratchRecord;
  std::string FTableName;
  std::string FOriginalTableName;
  std::vector<TFieldDesc> FFieldDefs;
  // The table's own list while FFieldDefs is a replaced one; empty otherwise.
  std::vector<TFieldDesc> FTableFieldDefs;
  // The fields a written record is checked, completed and hashed by.
  const std::vector<TFieldDesc>& StoredFieldDefs() const {
    return FTableFieldDefs.empty() ? FFieldDefs : FTableFieldDefs;
  }
  uint16_t FRecordSize = 0;
  bool FHasChecks = false;
  bool FHasDefaults = false;
  bool FHasComputed = false;
  bool FHasAutoInc = false;
  std::vector<std::vector<uint8_t>> FKeyList;
  TStepProgressCallback FStepProgress;
  TLogCallback FLog;
  TProgressCallback FProgress;
  TDataLostCallback FDataLost;
  TTextIndexParams FTextParams;
  bool FTextParamsChanged = false;

  // ---- full-text index (text_index.cpp) ----
  // Index 31 ("Sys Text") holds one key per word of every indexed string and memo field of every
  // record: presence byte 1, the field number (WordToKey), the word upper-cased under the table's
  // locale and zero-padded to MaxTextWordLength, the RecordID (IntegerToKey); its link is the
  // physical record number. Words come from the field's text through the engine's text hook and
  // the word splitter with the table's sets; stop words never reach the index. The record
  // operations keep the keys (append, modify, delete), leaving the current index and the position
  // as they were; `log`, when given, receives every key added or removed. An old word's key is
  // removed when present, so that a change of the stop words never fails a later modify or
  // delete. Raise the tree's errors and those of BLOB reads.
 public:
  bool IsTextIndexFieldNumber(int32_t fieldNumber) const;
  // Splits the text with the table's full-text parameters (loaded first when needed).
  void ExtractWords(const std::string& fieldName, bool allowWildcard, bool countOccurrences,
                    TLocaleStringList& words, std::string_view text);
  // TEXTSEARCH (true when every search word occurs in the field's text; a word ending in "*" matches
  // a word beginning so; stop words are skipped, so a search of none is true) and TEXTOCCURS in
  // `occurs` (the occurrences of the search words, each word's count capped at 65,535).
  bool TextSearch(int32_t fieldNumber, const std::string& fieldName, std::string_view fieldText,
                  std::string_view searchText, int32_t& occurs);
  void InsertTextIndexKeys(std::span<const uint8_t> record, int32_t recordNumber,
                           std::vector<TTextKeyChange>* log = nullptr);
  // A text-indexed memo field a modify changes, with its text as stored before (read before the
  // write-back, which reuses the value's blocks).
  struct TChangedMemo {
    int32_t Field = 0;
    bool HadText = false;
    std::string OldText;
  };
  // True when a key changed. The old record's keys are those of its own RecordID.
  bool UpdateTextIndexKeys(std::span<const uint8_t> newRecord, std::span<const uint8_t> oldRecord,
                           int32_t recordNumber, std::span<const TChangedMemo> changedMemos,
                           std::vector<TTextKeyChange>* log = nullptr);
  void RemoveTextIndexKeys(std::span<const uint8_t> record, std::vector<TTextKeyChange>* log = nullptr);
  // Repair and alteration: every key of the record added; whether each is present and leads to it.
  void BuildTextIndexKeys(std::span<const uint8_t> record, int32_t recordNumber);
  // `neededKeys`, when given, grows by the number of keys the record needs (when true).
  bool VerifyTextIndexKeys(std::span<const uint8_t> record, int32_t recordNumber,
                           int64_t* neededKeys = nullptr);
  // The text-indexed memo fields whose open BLOB in `newRecord` was changed, with their stored text
  // in `oldRecord`.
  std::vector<TChangedMemo> ChangedTextMemos(std::span<const uint8_t> newRecord,
                                             std::span<const uint8_t> oldRecord);
  // Takes back logged key changes, newest first.
  void UndoTextKeyChanges(std::vector<TTextKeyChange>& log);

 private:
  std::vector<int32_t> TextIndexFields() const;
  // The text of an indexed field (a memo read whole); false when it is null.
  bool IndexedFieldText(std::span<const uint8_t> record, int32_t fieldNumber, std::string& text);
  std::string IndexedFieldName(int32_t fieldNumber) const;
  std::vector<uint8_t> TextWordKey(int32_t fieldNumber, std::string_view word, int32_t recordID) const;
  // The words a field's text contributes: the text hook's text, split without wildcards or counts.
  void FieldWords(const std::string& fieldName, std::string_view text, TLocaleStringList& words);
  bool IsStopWord(std::string_view word);
  bool AddWordKeys(int32_t fieldNumber, const TLocaleStringList& words, int32_t recordID,
                   int32_t recordNumber, std::vector<TTextKeyChange>* log);
  bool RemoveWordKeys(int32_t fieldNumber, const TLocaleStringList& words, int32_t recordID,
                      std::vector<TTextKeyChange>* log);
  bool ReplaceWordKeys(int32_t fieldNumber, const std::string& fieldName, std::string_view newText,
                       std::string_view oldText, int32_t newRecordID, int32_t oldRecordID,
                       int32_t recordNumber, std::vector<TTextKeyChange>* log);

  // ---- text-index parameters ----
 public:
  // Stop words (sorted and searched under the table's locale, ignoring case), space characters
  // and include characters of the full-text index. An open cursor loads them once from the index
  // file's parameter chain, or takes the engine's defaults when the table stores none (8965 for a
  // damaged chain); a closed cursor answers what it holds. Changed ones are stored at Close.
  const TLocaleStringList& GetStopWords();
  const TCharSet& GetSpaceChars();
  const TCharSet& GetIncludeChars();
  // Replaces all three (no words: an empty list) and marks them to be stored at Close. 11013 on a
  // read-only open cursor.
  void SetTextIndexParams(std::span<const std::string> stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  bool TextParamsLoaded() const { return FTextParamsLoaded; }

 private:
  void LoadTextParams();
  void AssignTextParams(const TTextIndexParams& params, uint32_t localeId);
  // The parameters a created table starts with: those given, the default list when none were
  // given, and the default set for an empty set.
  void SetCreateTextParams(const TTableCreateRequest& request);
  // Writes changed parameters into the index file (Close); the table's write lock is taken when
  // the cursor shares the table.
  void StoreTextParams();
  TLocaleStringList FStopWords;
  bool FTextParamsLoaded = false;

 private:
  // Current index and position.
  void ResetPositionState();
  void ReadRecordIntoCurrent(int32_t number, int32_t direction);
  // Record n copied into the current record from the cache or the data file's block store, without
  // a buffer object made for it (a scan then costs a copy a record and a read a run of blocks);
  // false when it must be fetched as PinRecord fetches it.
  bool CopyRecordIntoCurrent(int32_t number, int32_t direction);
  bool InFilter(uint32_t recordNumber) const;
  size_t RangeLength() const;
  TStepLimits Limits();
  // One step of the view (range and filter as they are set).
  bool StepView(bool forward, TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry);
  void FillFilterBitmapWithLiveRecords();
  void GoEnd(bool first);
  bool SeekKeyOnce(const uint8_t* key, bool nearest, bool& restart);
  // The filtered key list route: a list built for the current index while a filter is active.
  bool UsesKeyList() const;
  // Positions on list entry `index` (0-based); false, dropping the list, when its key is gone.
  bool PositionOnListEntry(int32_t index);
  bool PositionByNumberInKeyList(int32_t n);
  bool SeekInKeyList(const uint8_t* key, bool nearest);
  int32_t PhysicalReadAheadCount(int32_t limit, int32_t direction) const;
  // While a miss holds the read lock (its header check done), reads the blocks of the records
  // that the next entries of the current leaf copy lead to in the direction (1 forward), within
  // the range and the filter and the data file's read-ahead limit of blocks, so that the steps
  // after this one find them cached instead of each taking the lock and checking the header
  // again. A failed read here is left to the read that needs the record.
  void ReadLeafRecordsAhead(int32_t direction);
  // Operations begun (each TSyncGuard), and the steps in one direction that followed each other
  // without another operation between them: reading ahead grows with such a run of steps, so that
  // a seek followed by a step or two reads nothing it does not use.
  uint64_t FOperations = 0;
  uint64_t FStepOperation = 0;
  int32_t FStepRun = 0;
  bool FStepForward = true;
  // Set while a step reads its record: only steps read the leaf's records ahead.
  bool FStepping = false;
  // Takes the read lock when the change check needs it; whether this call took it.
  bool SyncWithTableLocked();
  void RefreshAfterChange();
  // Lax change detection, for a session that holds no lock of the table. A cache miss takes the
  // read lock for its read and compares the data header's stored change counter with the one held:
  // equal, the read goes on under the lock (no writer can be half way), so every cached buffer
  // belongs to one state of the table; different, the read is refused (true) and so is every miss
  // after it until the headers are read again, at the start of the next walk or record read.
  bool CheckTableOnMiss();
  // Releases the read lock a miss took, once its read is done.
  void EndMissRead();
  // Reads the headers again when a refused miss asked for it. REQUIRES: no buffer pinned.
  void CatchUpWithTable();
  // Takes the read lock once, which re-reads the headers and drops every cached buffer when
  // another process changed the table: whether it did (counters saved, a refresh left pending).
  // False while the session holds a lock of the table, whose headers are then current.
  // REQUIRES: no buffer pinned.
  bool RereadHeaders();
  bool FMissLock = false;
  // Set while a TReadRun of this cursor holds the read lock: steps read ahead under it as under a
  // miss's lock.
  bool FRunLock = false;
  bool FHeadersStale = false;
  // Set while a lookup walks to its key and reads the record there, and while a step moves to its
  // next key: an index page miss keeps the read lock its check took, so that a record miss after it
  // (and a step's read-ahead) reads under the same lock and check instead of taking its own. The
  // record read or the operation's guard (TSyncGuard) releases it.
  bool FKeepMissLock = false;
  // Sets FKeepMissLock for one lookup or move. REQUIRES: inside that operation's TSyncGuard.
  class TKeepMissLock {
   public:
    explicit TKeepMissLock(TDataCursor& cursor)
        : FFlag(cursor.FKeepMissLock), FWas(std::exchange(cursor.FKeepMissLock, true)) {}
    ~TKeepMissLock() { FFlag = FWas; }
    TKeepMissLock(const TKeepMissLock&) = delete;
    TKeepMissLock& operator=(const TKeepMissLock&) = delete;

   private:
    bool& FFlag;
    bool FWas;
  };
  // MoveBy's working leaf copy and the key it moves from, kept so that a step allocates nothing.
  std::unique_ptr<TPage> FMoveLeaf;
  std::vector<uint8_t> FMoveFrom;
  // The leaf copy a move left in the position and the index file's content stamp it was taken at:
  // while the stamp stands still and the page is cached, the copy equals it and the next move
  // steps in it without copying the page again.
  struct TLeafCopyNote {
    const TIndexTree* Tree = nullptr;
    const TPage* Page = nullptr;
    const TBufferedFile* File = nullptr;
    int32_t Number = 0;
    uint64_t Stamp = 0;
  };
  TLeafCopyNote FLeafNote;
  // Whether the position's leaf copy is the one noted and still equals its cached page (which then
  // counts as used, as a fetch of it would).
  bool LeafCopyCurrent(TIndexFile& index);
  std::unique_ptr<TCursorTreeContext> FTreeContext;
  // What LoadIndexInfo makes of one index: its description, key layout and tree. The current
  // index's is FIdx; the others' are kept per index number while the table's index and field
  // definitions and the locale stay as they were, so that switching between indexes (every record
  // operation visits each of them) rebuilds nothing and moves one pointer.
  struct TIndexInfo {
    bool Kept = false;
    std::string Name;
    uint16_t KeySize = 0;
    std::vector<int16_t> KeyFields;
    std::vector<TFieldDesc> KeyFieldDefs;
    std::vector<uint8_t> KeyFieldDescending;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    uint8_t Compression = 0;
    bool NoCounts = false;
    TKeyLayout Layout;
    std::unique_ptr<TIndexTree> Tree;
  };
  // Never null; after the tree context, whose trees refer to it.
  std::unique_ptr<TIndexInfo> FIdx = std::make_unique<TIndexInfo>();
  std::array<std::unique_ptr<TIndexInfo>, 32> FIndexInfos;
  // The index FIdx describes (NoIndexChosen: none to keep).
  uint8_t FLoadedIndexInfo = NoIndexChosen;
  uint64_t FIndexInfoIndexVersion = 0;
  uint64_t FIndexInfoDataVersion = 0;
  uint32_t FIndexInfoLocale = 0;
  // Keeps FIdx's description for later while the definitions are unchanged; `current`
  // caches IndexInfosCurrent (-1 not asked yet, 0 changed, 1 unchanged).
  void StashIndexInfo(int8_t& current);
  // Makes FIdx describe no index.
  void ClearIndexInfo();
  // Drops what was kept when the definitions changed since; true when they did not.
  bool IndexInfosCurrent();
  void DropIndexInfos();
  // Physical order: the physical record number and the flags (index order keeps its own in the tree).
  int32_t FRecordNumber = 0;
  bool FAtBeginning = true;
  bool FAtEnd = true;
  uint32_t FIndexChangeCount = 0;
  uint32_t FBlobChangeCount = 0;
  // A read refused for a change of the table saved the counters; the next check refreshes.
  bool FRefreshPending = false;
  uint32_t FBlobReadAhead = 1;
  int FResyncDepth = 0;

  // ---- index and table maintenance ----
  // (cursor_indexes.cpp, cursor_maintenance.cpp) Local cursors only. Every operation that changes
  // the table needs an Exclusive (10253), writable (11013) cursor; the current index is restored on
  // every path.
 public:
  // Callback dispatchers: each does nothing when its callback is not set.
  void DoProgress(int32_t percent);
  void DoSteppedProgress(const std::string& step, int32_t percent);
  void LogMessage(const std::string& line);
  void DoDataLost(TDataLossCause cause, const std::string& message, bool& stopAsking, bool& continueWork);
  // The smallest rise in percent between two progress reports (the session's setting).
  int32_t ProgressStep() const;

  // Adds the index and builds it from the live records in physical order. The key size is
  // computed from the fields (10026 for 0, above 4,106 or above a third of the page data area; the
  // primary index is never refused for 0); a non-unique secondary index gets the RecordID suffix.
  // A duplicate in a unique index: with dropDuplicates its record is removed silently; otherwise
  // the data-lost callback (dlKeyViolation) decides: continue removes it (stop-asking: every later
  // one too), stop ends the build. Without a callback the build stops at the first duplicate.
  // Records are removed only once the build completed; a stopped build leaves table and index
  // file as they were and raises 9729. While building, the stored index file keeps its former
  // state (new pages go past its end) until the new header is written, so a crash leaves the
  // table as it was. The two callback flags are the remote request's and are not used locally; a
  // remote cursor without a data-lost callback says none is set.
  void AddPrimaryIndex(TIndexDescriptor descriptor, bool dropDuplicates, bool dataLostSet = true,
                       bool progressSet = true);
  void AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates, bool dataLostSet = true,
                         bool progressSet = true);
  // The index whose trimmed name equals the trimmed name (case-insensitive; blank finds an unnamed
  // primary index), else 10022. Deleting the primary index gives the RecordID primary index,
  // rebuilt from every record (the records are recounted).
  void DeleteIndex(const std::string& name);
  // Every secondary index (from the highest number down) and the primary index.
  void DeleteAllIndexes();
  // Frees index n's pages (not for the RecordID primary) and removes its descriptor (later ones
  // move down) or resets it; for the primary index with rebuild, the RecordID index is rebuilt.
  void DropIndex(uint8_t number, bool rebuildDefaultPrimary, bool removeDescriptor);
  // Puts the page and every page below it on the free-page list (depth first).
  void FreeIndexPages(uint32_t page);
  // The RecordID primary index built from every live record; the record count recounted.
  void RebuildDefaultPrimaryIndex();
  // For a recreated index file: default primary and full-text descriptors, the primary index
  // rebuilt, all under the write lock and flushed.
  void ResetIndexesToDefault();
  bool IndexIsUnique(uint8_t number) const;
  bool RemoteDataLostSet(bool dataLostSet) const;

  // Empties the three files; the full-text parameters are kept. The cursor stays open, before the
  // first record.
  void EmptyTable();
  // Copies the table into `targetDatabase` (a folder path; empty: this database) as `newName`,
  // replacing a table of that name: fields without the hidden mark (computed ones become stored),
  // the indexes whose fields all remain (copyIndexes), every record of the cursor's view in its
  // order with its RecordID, RecordHash and BLOBs, and the counters. Takes the read lock for the
  // copy. REQUIRES: active. progressWanted is the remote request's.
  void CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes,
                 bool progressWanted = true);
  // Rewrites the table in the order of the index (empty: primary; 10022 before anything is
  // created) through a temporary table, then swaps: the old files become the backups ".dbk",
  // ".ibk", ".bbk" and the new ones move in (the data file last, so the name never shows a mixed
  // table); with noBackup the backups are deleted only then. Returns the records written (0 for a
  // remote cursor, whose server tells no count). REQUIRES: closed (10031).
  int32_t OptimizeTable(const std::string& indexName, bool noBackup, bool progressWanted = true);
  // Undoes a swap of optimize that was cut off (a crash): when the table's data file is missing
  // and its data backup exists, the old table comes back from its backups (a new index or BLOB
  // file already moved in is removed; the temporary table keeps the new data). True when it
  // repaired. Opening a table should run it first. REQUIRES: closed (10031).
  bool RecoverInterruptedOptimize();
  // Verifies (verifyOnly) or repairs the closed table: headers, every physical record, the BLOB
  // chains, the index trees (rebuilt when they do not match, or always with forceIndexRebuild;
  // a record that would be a unique duplicate is deleted) and the header counters. Each finding is
  // one line to the log callback, the phases go to the stepped-progress callback. True when
  // nothing was found. With adoptBlobBlocks a block of another BLOB id is taken over. The two
  // wanted flags are the remote request's. Raises 10031 (open), 10253 (not exclusive), 11013
  // (read-only, repair only) and the open's and header routines' errors (table_repair.cpp).
  bool RepairTable(bool verifyOnly, bool adoptBlobBlocks, bool steppedProgressWanted = true,
                   bool logWanted = true, bool forceIndexRebuild = false);
  // Converts a table of an older version (0 to 5) to the current one: the new files are built and
  // repaired under a temporary name, then swapped in together (the old ones kept as ".dup", ".iup",
  // ".bup"); a failure puts the originals back. A current or newer table is logged and left
  // untouched. Raises 10031, 10253, 11013 (guards), 8961 / 12036 for old files that do not hold
  // up, 12035 for an old encrypted table, and the create and file errors (table_upgrade.cpp).
  void UpgradeTable(bool steppedProgressWanted = true, bool logWanted = true);
  // Gives the closed table the request's structure with the least work: a descriptive update in
  // place, an index rebuild in place, or a full rebuild through a temporary table in the session's
  // private folder that then replaces the table (the old files kept as ".dbk", ".ibk", ".bbk"
  // unless noBackup). Fields are matched by field number. Losses go to the data-lost callback;
  // Continue = false leaves the table as it was. The last auto-increment value -1, no text
  // parameters and empty sets keep the table's. The request is validated and completed in place.
  // Raises the guards' 10031, 10253, 11013, the create checks' errors and the files' errors
  // (table_alter.cpp).
  void AlterTable(TTableCreateRequest& request, bool noBackup, bool progressWanted = true,
                  bool dataLostWanted = true);
  // Undoes an upgrade swap cut off by a crash (the originals back from the upgrade names); true
  // when it did. REQUIRES: closed (10031).
  bool RecoverInterruptedUpgrade();

 private:
  // Key size check, backup, descriptor, build and finish of both add operations.
  void AddIndex(TIndexDescriptor descriptor, bool primary, bool dropDuplicates);
  // Builds index `number` from the physical records; the records to remove afterwards are
  // collected in `removals`. False when the build was stopped (the error is in `stopError`).
  bool BuildIndex(uint8_t number, bool dropDuplicates, std::vector<int32_t>& removals,
                  std::exception_ptr& stopError);
  // Removes a live record from every index but `skipIndex`, frees its BLOBs and its slot and
  // uncounts it.
  void RemoveRecordFromTable(int32_t recordNumber, uint8_t skipIndex);
  // Appends a copied record to this (new, exclusive) table keeping its RecordID and RecordHash:
  // its BLOBs read whole from `source`'s record, a slot, a key in every index.
  void AppendCopiedRecord(TDataCursor& source, std::vector<uint8_t>& sourceRecord,
                          const std::vector<int32_t>& fieldMap);
  // The table's options and descriptors as a create request for a copy.
  TTableCreateRequest CopyRequest(bool keepAllFields, bool copyIndexes, std::vector<int32_t>& fieldMap);
  // Walks the view in its order from the first record, appending each into `target`; progress
  // against the view's record count. Returns the records written.
  int32_t CopyRecordsInto(TDataCursor& target, const std::vector<int32_t>& fieldMap);
  // The table's three files and their backups, by kind (data, index, BLOB).
  struct TSwapNames {
    std::string Live[3];
    std::string Backup[3];
  };
  struct TUpgradeNames;
  TUpgradeNames UpgradeNames() const;
  TSwapNames SwapNames(const std::string& tableName) const;
  // Old files to their backups, the temporary table's files in, backups deleted with noBackup.
  void SwapInOptimizedTable(const std::string& tempName, bool noBackup);
  // Alter table's paths (table_alter.cpp).
  void UpdateDescriptions(const TTableCreateRequest& request, int32_t lastAutoInc);
  // False when a report stopped it (the index file is as it was).
  bool RebuildIndexesForAlter(const TTableCreateRequest& request, const TTextIndexParams& textParams,
                              bool noBackup);
  void RemoveDuplicateAfterBuild(int32_t recordNumber, const std::vector<bool>& rebuilt);
  void RebuildTableForAlter(TTableCreateRequest& request, const TTextIndexParams& textParams,
                            int32_t lastAutoInc, bool noBackup);
  void SwapInAlteredTable(const TSwapNames& fresh, bool noBackup);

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
  void GetField(int32_t number, std::span<const uint8_t> buffer, bool& isNull,
                std::span<uint8_t> value = {}) const;
  void GetTableField(int32_t number, std::span<const uint8_t> buffer, bool& isNull,
                     std::span<uint8_t> value = {}) const;
  // An empty `value` makes the field null. Strings are read up to their zero byte. RecordID and
  // RecordHash are never written; a computed field only with `computing`. Writing a stored field
  // evaluates the computed fields again.
  void PutField(int32_t number, std::span<uint8_t> buffer, std::span<const uint8_t> value,
                bool computing = false);
  void PutTableField(int32_t number, std::span<uint8_t> buffer, std::span<const uint8_t> value);
  // The table's descriptor of a field: by number for an alter cursor, else by position (-1, -2
  // the built-ins); 9985 when there is none.
  const TFieldDesc& TableFieldDef(int32_t number) const;
  [[noreturn]] void FieldDefOutOfRange(int32_t position) const;
  const TFieldDesc& AlterFieldDef(int32_t number) const;
  // GetFieldForExpression of a field that is no BLOB (the token's value cleared before).
  void GetStoredFieldForExpression(const TFieldDesc& field, std::span<const uint8_t> record,
                                   TExpToken& token);
  // The expression a computed field (position) is evaluated from; borrowed, must outlive the use.
  void SetComputedExpression(int32_t position, TExpToken* expression);
  // The expression set for a computed field (position); nullptr when none is set.
  TExpToken* ComputedExpression(int32_t position) const {
    return position >= 1 && size_t(position) <= FComputedExpressions.size()
               ? FComputedExpressions[size_t(position - 1)]
               : nullptr;
  }
  void EvaluateComputedFields(std::span<uint8_t> buffer);
  // Fills an expression's column node from the buffer (strings zero-terminated); the node's field
  // number is a position in the cursor's list, or in the table's with tableNumbering.
  void ExpressionFieldValue(std::span<const uint8_t> buffer, TExpToken& column, bool tableNumbering = false);
  // Null auto-increment fields numbered (raise: the table's counter raised to the values).
  void AssignAutoInc(std::span<uint8_t> buffer, bool raise);
  void AssignRecordID(std::span<uint8_t> buffer, bool raise);
  TMD5Digest RecordHash(std::span<const uint8_t> buffer);
  // +1, after 2,147,483,647 comes 1.
  static int32_t NextCounterValue(int32_t value) { return value == INT32_MAX ? 1 : value + 1; }
  // The local clock that CURRENT_DATE/TIME/TIMESTAMP defaults read; null: the system clock.
  void SetClock(const IExpressionClock* clock) { FClock = clock; }

  // With lock an edit begins: OldRecord taken; optimistic locking compares the caller's
  // RecordHash, pessimistic locking takes the record lock first (8708 when the record changed or
  // went). Without lock the current record is read again.
  int32_t GetCurrentRecord(std::span<uint8_t> buffer, bool lock);
  // Reads the current record; `buffer` (may be empty) gets every field with a value but the
  // auto-increment fields, so that an append numbers them afresh.
  int32_t CloneCurrentRecord(std::span<uint8_t> buffer);
  int32_t GetNextRecord(std::span<uint8_t> buffer);
  // The next records of the view into `rows`, as that many GetNextRecord calls give them, with one
  // check of the table for the run: `read` tells how many (fewer than asked when a step saw a
  // change, which the next call takes in). DEZIVA_EOF once the view's end is reached (the row
  // after the last read cleared), else 0. REQUIRES: every row sized as a record buffer; no write
  // of this process to the table while it runs (a change of another process is seen as a step
  // sees it).
  int32_t GetNextRecords(std::span<std::vector<uint8_t>> rows, size_t& read);
  int32_t GetPriorRecord(std::span<uint8_t> buffer);
  // Bytes 1-4 of `buffer` get the new record's physical record number.
  void AppendRecord(std::span<uint8_t> buffer, const TAppendOptions& options = {});
  void ModifyRecord(std::span<uint8_t> buffer, const TModifyOptions& options = {});
  // Ends an edit without a change: the record lock (pessimistic) released, OldRecord cleared.
  void CancelRecord();
  // `buffer`: the record as the caller last read it (8708 when it changed since, unless Exclusive).
  void DeleteRecord(std::span<const uint8_t> buffer, bool reposition = true);
  // The physical record number (physical order, 4 bytes) or the current key (KeySize bytes, zeros
  // without one). REQUIRES: bookmark holds BookmarkSize() bytes.
  void GetBookmark(std::span<uint8_t> bookmark);
  void ClearBookmark(std::span<uint8_t> bookmark) const;
  bool SetToBookmark(std::span<const uint8_t> bookmark, bool allowNearest, bool skipChangeCheck = false);
  int CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) const;

 private:
  void WriteField(const TFieldDesc& field, std::span<uint8_t> buffer, std::span<const uint8_t> value);
  void WriteDefault(const TFieldDesc& field, std::span<uint8_t> buffer);
  void RaiseFieldError(uint16_t code, const TFieldDesc& field) const;
  void CheckBuffer(std::span<const uint8_t> buffer) const;
  struct TChangeUndo;
  enum class TRecordOperation : uint8_t { Append, Modify, Delete };
  // Runs one write with the error events: retry (only when nothing stayed changed) or abort.
  void RunWithErrorEvents(TRecordOperation operation, std::span<uint8_t> record,
                          const std::function<int32_t()>& recordNumber,
                          const std::function<void(TChangeUndo&)>& once);
  void AppendOnce(std::span<uint8_t> buffer, bool reposition, bool keepLink, bool keepAutoInc,
                  bool skipKeyChecks, bool computeHash, TChangeUndo& undo);
  void ModifyOnce(std::span<const uint8_t> buffer, bool releaseLock, bool skipKeyChecks, bool reposition,
                  TChangeUndo& undo);
  void DeleteOnce(std::span<const uint8_t> buffer, bool reposition, TChangeUndo& undo);
  void Undo(TChangeUndo& undo);
  void UndoAfterFailure(TChangeUndo& undo) noexcept;
  bool WriteBackRecordBlobs(int32_t number, TChangeUndo& undo);
  void KeepStoredBlobs(std::span<const uint8_t> stored);
  // ForEachIndex / one index made current, the current index and the position in it kept.
  void ForEachIndexKeepingPosition(const std::function<void(uint8_t index)>& action,
                                   const std::function<bool(uint8_t index)>& wanted = nullptr);
  void WithIndex(uint8_t index, const std::function<void()>& action);
  void RunTrigger(uint8_t kind, std::span<uint8_t> oldRecord, std::span<uint8_t> newRecord,
                  int32_t recordNumber);
  int32_t ReadResult(std::span<uint8_t> buffer);
  int32_t StepRecord(std::span<uint8_t> buffer, bool forward);
  // One step of StepRecord inside its check: the move and the read of the record it reaches.
  void StepOnce(bool forward);
  void StoreRecord(int32_t number, std::span<const uint8_t> bytes);
  // The stored record `number` into `bytes` (sized to the record).
  void ReadStoredRecord(int32_t number, std::vector<uint8_t>& bytes);
  bool OptimisticLocking() const;
  // A write's undo record and copy of the caller's record are lent from these spares and given
  // back after it, so that a write allocates none of them; a write nested in another (from a
  // trigger) finds none spare and makes its own.
  struct TChangeUndoDeleter {
    void operator()(TChangeUndo* undo) const noexcept;
  };
  std::unique_ptr<TChangeUndo, TChangeUndoDeleter> FSpareUndo;
  std::vector<uint8_t> FSpareRecord;

  const IExpressionClock* FClock = nullptr;
  std::vector<TExpToken*> FComputedExpressions;  // by field position - 1
  bool FComputing = false;
  int32_t FEditLock = 0;  // the record this cursor locked for an edit (pessimistic), 0 for none
};

}  // namespace deziva
