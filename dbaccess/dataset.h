#pragma once
// TDEZIVADataSet: one engine cursor (deziva::TDataCursor) shown through the framework's dataset
// protocol; TDEZIVADBDataSet binds it to a named database and session. The table and the query
// derive from TDEZIVADBDataSet and differ only in how they make their cursor (CreateHandle).
//
// Record buffer (one per buffered row, zero-filled):
//   offset                      size                content
//   0                           RecordSize          the engine record as the cursor reads it
//   RecordSize                  CalcFieldsSize      calculated fields: has-value byte, value
//   RecordInfoOffset            5                   int32 record number, bookmark flag
//                                                    (0 current, 1 before first, 2 after last,
//                                                    3 inserted)
//   BookmarkOffset              the cursor's        the cursor's bookmark of the record
//                               bookmark size
// The three offsets are 16-bit: a layout that would pass 65,535 bytes is refused at open
// ("Record buffer too large").
//
// A key buffer (six of them: 0 lookup, 1 range start and 2 range end being edited, 3 and 4 the
// range applied to the cursor, 5 the copy taken when key editing begins) is a header (modified
// flag, int32 key field count) and a record.
//
// Reading: GetRecord maps the cursor's codes: 0 a record (record number, bookmark and calculated
// fields stored), 8705 before first and 8706 after last (the cursor's record number stored), any
// other code an error, raised only when the caller asks for a check (8709 stores the record
// number too). Editing takes a record lock (GetCurrentRecord with lock) and keeps the record as it
// was in the old-values buffer; Post modifies or appends with reposition and record hash; Cancel
// releases the lock and the BLOBs of the edit; Delete cancels, then deletes the record as read.
//
// Counts: with the engine component's FilterRecordCounts on, RecordCount is the cursor's exact
// count through range and filters, and record numbers position only without a filter; with it off
// a filtered or physical-order cursor reports the table's count.
//
// Filters, find, locate, lookup and ranges: dataset_filters.cpp (see the methods below).
//
// Not thread-safe; the cursor is owned (freed by DestroyHandle) unless borrowed from an SQL statement.
// Raises EDatabaseError for misuse ("Table is not in edit or insert mode", "Field '%s' is not in
// the current index", "Field '%s' cannot be modified", "Error creating table handle", "Cannot
// perform this operation on an open database") and EDEZIVAEngineError from the cursor.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbaccess/base_dataset.h"
#include "dbaccess/cursor_handle.h"
#include "dbaccess/messages.h"
#include "platform/dataset/update_object.h"

namespace deziva {
class TDataCursor;
class TFilter;
enum TDataLossCause : int;
}  // namespace deziva
namespace tvds {
class TParams;
}

namespace dezivadb {

class TDEZIVADatabase;
class TDEZIVAQuery;
class TDEZIVASession;

// Provider support: what an update asks for and what the handler answers.
using TUpdateKind = tvds::TUpdateKind;
using TUpdateAction = tvds::TUpdateAction;

// The update object a dataset of this engine takes. Abstract: the program has no descendant; a
// resolving provider that posts through statements of its own would bring one.
class TDEZIVADataSetUpdateObject : public tvds::TDataSetUpdateObject {
 public:
  using tvds::TDataSetUpdateObject::TDataSetUpdateObject;
  std::string ClassName() const override { return "TDEZIVADataSetUpdateObject"; }
};

// How ImportTable and ExportTable read and write delimited text.
struct TTextTransferOptions {
  char Delimiter = ',';
  // Import: the first line names the fields (the field list is then ignored); export: write the
  // field names as the first line.
  bool FieldNamesFirst = false;
  // The fields in file column order (empty: every field). An import skips the column of a name the
  // table does not have; an export raises the engine's error for it.
  std::vector<std::string> Fields;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss";
  char DecimalSeparator = '.';
};

class TDEZIVADataSet : public TDEZIVABaseDataSet {
 public:
  explicit TDEZIVADataSet(tvds::TComponent* owner = nullptr);
  ~TDEZIVADataSet() override;

  // ---- properties
  // The engine's version text (read-only).
  std::string EngineVersion() const { return msg::EngineVersionText; }
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
  int ReadAhead() const { return FReadAhead; }
  void SetBlockReadSize(int count) override;

  // ---- records
  int RecordCount() override;
  // The records visible through the cursor, whatever FilterRecordCounts says.
  int GetExactRecordCount();
  int RecNo() override;
  void SetRecNo(int number) override;
  bool BookmarkValid(const tvds::TBookmark& bookmark) override;
  int CompareBookmarks(const tvds::TBookmark& a, const tvds::TBookmark& b) override;
  void Post() override;
  void Cancel() override;
  // The auto-increment value of the row this dataset last appended (0 before any, or when its table
  // has no auto-increment field): taken from the post itself, so it holds whatever the dataset shows
  // afterwards (a row outside its filter, range or WHERE) and whatever other writers append later.
  int32_t LastInsertedId() const { return FLastInsertedId; }

  // ---- fields
  bool GetActiveRecordBuffer(tvds::TRecordBuffer& buffer) override;
  bool GetFieldData(tvds::TField& field, void* buffer) override;
  void SetFieldData(tvds::TField& field, const void* buffer) override;
  bool GetIsIndexField(tvds::TField& field) override;
  void SetStateFieldValue(tvds::TDataSetState state, tvds::TField& field,
                          const tvds::TVariant& value) override;
  // Reads the whole BLOB of the field in the active buffer into `data` (grown when smaller);
  // returns its size.
  int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data);
  std::unique_ptr<tvds::TStream> CreateBlobStream(tvds::TField& field, tvds::TBlobStreamMode mode) override;
  void CloseBlob(tvds::TField& field) override;
  // The current index's field numbers (-1 RecordID, -2 RecordHash); empty without index information.
  const std::vector<int16_t>& IndexFieldNumbers() const { return FIndexFields; }

  // ---- filters (dataset_filters.cpp)
  // On an open filtered dataset a new text replaces the cursor's filter at once (the old filter and
  // text stay when the engine refuses it, with 10051) and the dataset goes to its first record.
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(tvds::TFilterOptions options) override;
  // On an open dataset the filters go on or off, then the first record (also when unchanged).
  void SetFiltered(bool filtered) override;
  void SetOnFilterRecord(tvds::TFilterRecordEvent handler) override;
  // Seconds the cursor spent building this dataset's filters when they were last made.
  double FilterActivationTime() const { return FFilterTime; }
  // The find operations: Filter and OnFilterRecord apply to the search only while Filtered is off.
  bool FindRecord(bool restart, bool goForward) override;
  // Key fields separated by ";", values one value or an array. Raises "No fields specified for
  // locate", "Too many fields for locate" (above 128), "Blob field '%s' not allowed in locate or
  // lookup" and "Field '%s' not found" (a field without a table column).
  bool Locate(const std::string& keyFields, const tvds::TVariant& keyValues,
              tvds::TLocateOptions options) override;
  // The values of resultFields in the first matching record (exact, case-sensitive), calculated
  // fields included; null when none. No scroll events; the buffers stay.
  tvds::TVariant Lookup(const std::string& keyFields, const tvds::TVariant& keyValues,
                        const std::string& resultFields) override;
  // Whether Locate and Lookup on the one field find its record through an index of the local
  // cursor (one the field leads; while a range is on, the current one), not record by record.
  bool LocatesByIndex(const std::string& fieldName);
  // The values of resultFields in row `number` (1-based, counted as RecNo counts), calculated
  // fields included; null when there is no such row. For grid models that read rows lazily: the
  // current record, the buffers and the controls stay, and no scroll or data event fires.
  tvds::TVariant ReadRow(int number, const std::string& resultFields);
  // The framework's row reads for table models: ReadRow's cursor walk by bookmark. While a record
  // is edited the cursor is put back on it afterwards, so that the post writes the edited record.
  std::vector<tvds::TBookmark> ReadBookmarks(const tvds::TBookmark& after, int max) override;
  bool ReadRecord(const tvds::TBookmark& bookmark, const std::function<void()>& read) override;
  // The framework's stamp with the writes of the cursor's table as its source (what this process
  // knows of them). Unknown while closed, remote, or while an OnFilterRecord handler filters, whose
  // answers may change with the table standing.
  tvds::TRecordsStamp RecordsStamp() const override;
  // One cursor walk for the bookmarks and the fields, the records of a batch of steps read under one
  // read lock and decoded after it; calculated and lookup fields only when asked for.
  std::vector<tvds::TBookmark> ReadRows(const tvds::TBookmark& after, int max,
                                        const std::vector<tvds::TField*>& fields,
                                        const std::function<void(size_t)>& read) override;
  // One cursor walk for all the bookmarks; calculated and lookup fields only when asked for.
  void ReadFields(const std::vector<tvds::TBookmark>& bookmarks, const std::vector<tvds::TField*>& fields,
                  const std::function<void(size_t)>& read) override;
  // Every row the dataset shows, in its order, read in turn into the temporary buffer (calculated
  // and lookup fields computed only when `calculated`), `read` running while the fields read that
  // buffer. No scroll or data event fires; the dataset finds its own row again at its next move.
  void ReadEachRecord(bool calculated, const std::function<void()>& read);
  virtual void SaveFilterState();
  virtual void ClearFilters();
  virtual void RestoreFilterState();

  // ---- key editing and ranges (dataset_filters.cpp; the table builds on them)
  // Enters the set-key state on key buffer 1 or 2 (cleared first); field writes then go into it.
  void SetRangeStart() { SetKeyBuffer(1, true); }
  void SetRangeEnd() { SetKeyBuffer(2, true); }
  void EditRangeStart() { SetKeyBuffer(1, false); }
  void EditRangeEnd() { SetKeyBuffer(2, false); }
  // Key searches on the current index. SetKey/EditKey enter the set-key state on the search key
  // (cleared first by SetKey); GotoKey goes to the record whose leading index fields equal the key
  // (false, not moving, when none does); GotoNearest to the first record at or after it (the last
  // record when the key is past every key). FindKey and FindNearest assign the values to the first
  // index fields first.
  void SetKey() { SetKeyBuffer(0, true); }
  void EditKey() { SetKeyBuffer(0, false); }
  bool GotoKey() { return SearchKey(false); }
  void GotoNearest() { SearchKey(true); }
  bool FindKey(const std::vector<tvds::TVariant>& values);
  void FindNearest(const std::vector<tvds::TVariant>& values);
  // Applies the edited range to the cursor; false when it equals the applied one (no cursor call).
  bool ApplyRange();
  // Drops the cursor's range; false when there was none.
  bool CancelRange();
  // Start and end of the range: the values for the first index fields.
  void SetLinkRanges(const std::vector<tvds::TVariant>& values);
  // The field of the i-th index field (0-based). Raises "Field index out of range" and "Cannot
  // access index field '%s'".
  tvds::TField& IndexField(int index);
  int IndexFieldCount() const { return static_cast<int>(FIndexFields.size()); }
  // Calls of the cursor's SetRange so far.
  int RangeApplyCount() const { return FRangeApplyCount; }

  // ---- import, export and streams (dataset_transfer.cpp). Browse mode when open; afterwards the
  // dataset shows the table as it is now.
  // The records imported or exported.
  // The number of records read or written; 0 on a server's database, whose server does the work
  // on its own files and tells no count.
  int32_t ImportTable(const std::string& fileName, const TTextTransferOptions& options = {});
  int32_t ExportTable(const std::string& fileName, const TTextTransferOptions& options = {});
  // Appends every record of the stream (fields matched by name).
  void LoadFromStream(tvds::TStream& stream);
  // Replaces the stream's content with the definitions and the records visible through the cursor.
  void SaveToStream(tvds::TStream& stream);

  // ---- events of the engine's long operations: the transfers above, the table's operations and
  // the table statements a query runs. Each is called only while assigned, and the engine hears
  // which are, so that it builds no report nobody receives. Which operation reports to which:
  //   OnImportProgress, OnExportProgress      ImportTable, ExportTable; IMPORT, EXPORT TABLE
  //   OnLoadFromStreamProgress, ...SaveTo...  LoadFromStream, SaveToStream
  //   OnVerifyProgress, OnVerifyLog           the table's VerifyTable; VERIFY TABLE
  //   OnRepairProgress, OnRepairLog           RepairTable; REPAIR TABLE
  //   OnUpgradeProgress, OnUpgradeLog         UpgradeTable; UPGRADE TABLE
  //   OnIndexProgress                         the table's AddIndex; CREATE INDEX
  //   OnOptimizeProgress                      OPTIMIZE TABLE
  //   OnAlterProgress                         AlterTable; ALTER TABLE
  //   OnCopyProgress                          no operation of the components yet
  //   OnDataLost                              AlterTable, AddIndex; ALTER TABLE, CREATE INDEX
  // OnDataLost answers through its flags: continueWork false stops the operation (the table stays
  // as it was), stopAsking true gives the same answer to every later loss of that operation.
  using TProgressEvent = std::function<void(int32_t percent)>;
  using TSteppedProgressEvent = std::function<void(const std::string& step, int32_t percent)>;
  using TLogEvent = std::function<void(const std::string& line)>;
  using TDataLostEvent = std::function<void(deziva::TDataLossCause cause, const std::string& context,
                                            bool& stopAsking, bool& continueWork)>;
  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress,
      OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  // ---- provider support (provider.cpp): what the components answer a resolving provider
  bool PSIsSQLSupported() const { return true; }
  // An engine error becomes an update error with its message and code; any other failure as the
  // framework has it. The previous update error's code (0 without one) goes along.
  tvds::EUpdateError PSGetUpdateException(const std::exception& error,
                                          const tvds::EUpdateError* previous) const;
  // With OnUpdateRecord: its action starts as uaFail; true when it answers uaApplied. Without it:
  // false, the update is left to the provider.
  bool PSUpdateRecord(TUpdateKind kind, tvds::TDataSet& delta);
  // Rereads the open dataset.
  void PSReset();
  std::function<void(tvds::TDataSet& delta, TUpdateKind kind, TUpdateAction& action)> OnUpdateRecord;
  // The link is kept on both sides: the object serves this dataset alone (a dataset it served
  // before loses it), and the old object is let go. Either side's destruction drops the link.
  // The update object takes no part in PSUpdateRecord.
  TDEZIVADataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TDEZIVADataSetUpdateObject* value);

  std::string ClassName() const override { return "TDEZIVADataSet"; }

 protected:
  // Runs a transfer on the open cursor; a closed table opens one for it.
  virtual void WithTransferCursor(const std::function<void(deziva::TDataCursor&)>& work, bool resync);
  // ---- the component's operations
  // A new open cursor, owned or borrowed from a statement; empty here.
  virtual TCursorHandle CreateHandle() { return {}; }
  // Lets the cursor go: closed and freed when the handle owns it.
  virtual void DestroyHandle();
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }
  virtual void SetupCursor() {}
  virtual void SetDisplayLabels();
  virtual void SetFieldOrigins();
  // The cursor is an SQL statement's live result (counts and sequencing differ).
  virtual bool IsLiveResult() const { return false; }
  // The engine component's FilterRecordCounts.
  bool FilterRecordCounts() const;

  // ---- the framework's protocol
  void OpenCursor() override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  void DoBeforeClose() override;
  tvds::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(tvds::TRecordBuffer& buffer) override;
  uint16_t GetRecordSize() override { return FRecordSize; }
  int CalcFieldsOffset() override { return FRecordSize; }
  void InternalInitRecord(tvds::TRecordBuffer buffer) override;
  void InitRecord(tvds::TRecordBuffer buffer) override;
  tvds::TGetResult GetRecord(tvds::TRecordBuffer buffer, tvds::TGetMode mode, bool doCheck) override;
  bool GetCurrentRecord(tvds::TRecordBuffer buffer) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalRefresh() override;
  bool IsSequenced() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(tvds::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalCancel() override;
  bool GetCanModify() override { return FCanModify; }
  tvds::TBookmarkFlag GetBookmarkFlag(tvds::TRecordBuffer buffer) override;
  void SetBookmarkFlag(tvds::TRecordBuffer buffer, tvds::TBookmarkFlag flag) override;
  void GetBookmarkData(tvds::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(tvds::TRecordBuffer buffer, const uint8_t* data) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(tvds::TRecordBuffer buffer) override;
  void DoOnNewRecord() override;
  void Notification(tvds::TComponent* component, tvds::TOperation operation) override;

  std::span<uint8_t> RecordOf(tvds::TRecordBuffer buffer) const { return {buffer, FRecordSize}; }
  deziva::TDataCursor& Cursor() const { return *FHandle; }

 private:
  struct TKeyBuffer {
    bool Modified = false;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Record;
    bool operator==(const TKeyBuffer&) const = default;
  };
  // Appends the record and notes its auto-increment value in FLastInsertedId.
  void AppendAndNoteId(tvds::TRecordBuffer buffer);
  int32_t RecordNumberOf(tvds::TRecordBuffer buffer) const;
  void SetRecordNumber(tvds::TRecordBuffer buffer, int32_t number) const;
  void ResetBlobFlags();
  void ClearKeyBuffer(TKeyBuffer& key) const;

  // Filters (dataset_filters.cpp).
  deziva::TFilter* MakeExpressionFilter(const std::string& text, tvds::TFilterOptions options);
  deziva::TFilter* MakeCallbackFilter();
  void ReplaceFilter(deziva::TFilter*& slot, deziva::TFilter* filter);
  void ActivateFilters();
  void DeactivateFilters();
  void SetFindFilters(bool on);
  // Fills the temporary buffer with the key values and returns the cursor's answer; the record
  // found is in the temporary buffer.
  bool LocateRecord(const std::string& keyFields, const tvds::TVariant& keyValues,
                    tvds::TLocateOptions options);
  // The values of the record in the temporary buffer, read in the calculated-fields state.
  tvds::TVariant TempBufferValues(const std::string& resultFields);
  // Runs a read that moves the cursor away from the active record, then puts it back on the
  // edited record (browse mode finds it again by itself).
  void WithCursorAway(const std::function<void()>& work);
  void SetKeyBuffer(int index, bool clear);
  bool SearchKey(bool nearest);
  void SetKeyValues(const std::vector<tvds::TVariant>& values);
  void EndKeyEditing(bool keep);

  // Holds the cursor FHandle points at while open.
  TCursorHandle FOpenHandle;
  uint16_t FRecordSize = 0;
  uint16_t FRecordInfoOffset = 0;
  uint16_t FBookmarkOffset = 0;
  uint16_t FBufferSize = 0;
  bool FCanModify = false;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int FReadAhead = 1;
  std::vector<int16_t> FIndexFields;
  std::vector<uint8_t> FOldValues;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;

  bool FFindFilters = false;
  deziva::TFilter* FExprFilter = nullptr;
  deziva::TFilter* FFuncFilter = nullptr;
  tvds::TRecordBuffer FFilterBuffer = nullptr;
  // Lookup computes the calculated fields of the temporary buffer in the calculated-fields state.
  tvds::TRecordBuffer FCalcOverride = nullptr;
  double FFilterTime = 0;
  struct TSavedFilterState {
    bool Saved = false;
    bool Filtered = false;
    bool FindFilters = false;
    std::string Filter;
    tvds::TFilterOptions Options = 0;
    deziva::TFilter* ExprFilter = nullptr;
    deziva::TFilter* FuncFilter = nullptr;
    double Time = 0;
    std::array<TKeyBuffer, 6> Keys;
  } FSaved;

  std::array<TKeyBuffer, 6> FKeys;
  TKeyBuffer* FKeyBuffer = nullptr;
  int FRangeApplyCount = 0;
  int32_t FLastInsertedId = 0;

  TDEZIVADataSetUpdateObject* FUpdateObject = nullptr;
  // The same object as a component, for the notice of its removal (which comes when only its
  // component part is left).
  tvds::TComponent* FUpdateObjectComponent = nullptr;
};

// Why a dataset holds its database open; each is one of the dataset's use flags (the number).
enum class TDatabaseUse : uint8_t {
  Open = 0,            // the dataset is open, or ExecSQL runs
  Prepared = 1,        // a query keeps prepared statements
  TableOperation = 3,  // a table operation on a closed table
  FieldDefs = 4,       // reading the field definitions of a closed dataset
  IndexDefs = 5,       // reading the index definitions of a closed table
  Transaction = 6,     // a provider's transaction or statement
};

class TDEZIVADBDataSet : public TDEZIVADataSet {
 public:
  explicit TDEZIVADBDataSet(tvds::TComponent* owner = nullptr);
  ~TDEZIVADBDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // "/" is read as "\" (stored as given while loading). REQUIRES: closed; raises "Cannot perform
  // this operation on an open database" while a database is held.
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  // The database held while a use flag is set, or nullptr.
  TDEZIVADatabase* Database() const { return FDatabase; }
  // The held database's session, else the one SessionName names, else the default session.
  TDEZIVASession* GetDBSession() const;
  // Adds (on) or removes one reason (0..15) to keep the database open; whether it was set before.
  // The first flag opens the database through the session and registers the dataset as a client;
  // clearing the last releases it.
  bool SetDBFlag(int flag, bool on);
  bool SetDBFlag(TDatabaseUse use, bool on) { return SetDBFlag(static_cast<int>(use), on); }
  bool Holds(TDatabaseUse use) const { return (FDBFlags & (1u << static_cast<int>(use))) != 0; }
  uint16_t DBFlags() const { return FDBFlags; }
  virtual void Disconnect() { Close(); }
  // While closed, the definitions come from DefinitionHandle's cursor (use flag 4).
  void InitFieldDefs() override;

  // ---- provider support (provider.cpp)
  bool PSIsSQLBased() const { return false; }
  std::string PSGetQuoteChar() const { return "\""; }
  // The database named DatabaseName in the session named SessionName is open and in a transaction.
  bool PSInTransaction() const;
  // A transaction over every table of the database, held through use flag 6.
  void PSStartTransaction();
  // Commits (flushing) or rolls back, then releases use flag 6 (also on failure); "Database '%s'
  // has no active transaction" without one.
  void PSEndTransaction(bool commit);
  // Runs the statement through the database's Execute; the rows affected.
  int32_t PSExecuteStatement(const std::string& sql, const tvds::TParams* params = nullptr);
  // The same, handing the caller a new query on the same database that holds the statement's
  // result (open when the text ends in a SELECT).
  int32_t PSExecuteStatement(const std::string& sql, const tvds::TParams* params,
                             std::unique_ptr<TDEZIVAQuery>& result);

  std::string ClassName() const override { return "TDEZIVADBDataSet"; }

 protected:
  void OpenCursor() override;
  void CloseCursor() override;
  // The cursor the definitions of the closed dataset are read from; a new one here.
  virtual TCursorHandle DefinitionHandle() { return CreateHandle(); }

 private:
  std::string FDatabaseName;
  std::string FSessionName;
  uint16_t FDBFlags = 0;
  TDEZIVADatabase* FDatabase = nullptr;
};

// Holds the database for one use while it lives: it sets the use, and gives it back on every path
// unless the use was set before (then its earlier holder gives it back) or Keep was called.
// Release gives it back at once and raises what closing the database raises; the destructor,
// reached also while an error passes, gives it back quietly so that error is the one reported.
class TDatabaseHold {
 public:
  TDatabaseHold(TDEZIVADBDataSet& dataset, TDatabaseUse use)
      : FDataSet(dataset), FUse(use), FOwned(!dataset.SetDBFlag(use, true)) {}
  TDatabaseHold(const TDatabaseHold&) = delete;
  TDatabaseHold& operator=(const TDatabaseHold&) = delete;
  ~TDatabaseHold() {
    try {
      Release();
    } catch (...) {
      // An error already on its way matters more than a failed close.
    }
  }
  // The use stays set past the guard: the dataset gives it back later (a close, an unprepare).
  void Keep() { FOwned = false; }
  void Release() {
    if (std::exchange(FOwned, false)) FDataSet.SetDBFlag(FUse, false);
  }

 private:
  TDEZIVADBDataSet& FDataSet;
  TDatabaseUse FUse;
  bool FOwned;
};

}  // namespace dezivadb
