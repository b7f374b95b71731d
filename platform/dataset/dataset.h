#pragma once
// TDataSet: the base of every dataset: a state machine over a ring of record buffers that a
// descendant fills from its source through GetRecord.
//
// States and their transitions (the temporary states dsCalcFields, dsFilter, dsNewValue,
// dsOldValue, dsCurValue, dsInternalCalc are entered through SetTempState and left through
// RestoreState, without events):
//
//   dsInactive --Open--> dsBrowse --Edit--> dsEdit   --Post/Cancel--> dsBrowse
//                           |  ^ \--Insert/Append--> dsInsert --Post/Cancel--/
//                           |  +---- Post/Cancel ---- dsSetKey (a descendant's key editing)
//   any state --Close--> dsInactive
//
// Buffers: BufferCount() buffers hold the window of records the data links show (the largest
// BufferCount a link asks for), plus one spare used to read ahead (TempBuffer) and a calculation
// buffer. Each buffer is laid out by the descendant (AllocRecordBuffer, GetRecordSize); the
// framework keeps the calculated-fields part (CalcFieldsSize bytes, at the descendant's offset
// CalcFieldsOffset) and asks the descendant for each buffer's bookmark flag and bookmark.
// ActiveRecord() indexes the active record in the window; the cursor of the descendant sits on
// the record of buffer CurrentRecord (-1: unknown, see CursorPosChanged).
//
// Events fire in this order: Open: BeforeOpen, AfterOpen, AfterScroll. Close: BeforeClose,
// AfterClose. Scrolling: BeforeScroll, AfterScroll. Edit: BeforeEdit, AfterEdit. Insert/Append:
// BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll. Post: BeforePost, AfterPost.
// Cancel: BeforeCancel, AfterCancel. Delete: BeforeDelete, BeforeScroll, AfterDelete,
// AfterScroll. An exception from a Before event stops the operation and leaves the state as it was.
//
// Data links hear of changes through DataEvent, unless controls are disabled
// (DisableControls/EnableControls nest; the last EnableControls sends one dataset-change).
//
// Errors are EDatabaseError with the dataset as component: "Cannot perform this operation on a
// closed dataset", "Cannot perform this operation on an open dataset", "Dataset not in edit or
// insert mode", "Cannot modify a read-only dataset", "Cannot perform this operation on an empty
// dataset", "Field '%s' must have a value", "Field '%s' not found", "Record not found".
//
// A descendant calls DestroyDataSet() first in its destructor (closing needs its overrides).
// Not thread-safe: a dataset lives on the thread that uses it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/variant.h"

namespace tvds {

class TDataSource;
class TDataLink;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TResyncOption : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

// What a view that keeps the dataset's row list needs to know to keep it: two equal stamps of one
// dataset that are Known say that its records and their order are those of the earlier one.
struct TRecordsStamp {
  bool Known = false;
  // The dataset's changes that may give other records (not those that only move to a record).
  uint64_t Generation = 0;
  // Where the records come from, as the descendant counts its changes (a table's writes).
  uint64_t Source = 0;
  bool Same(const TRecordsStamp& other) const {
    return Known && other.Known && Generation == other.Generation && Source == other.Source;
  }
};
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // --- opening ---
  bool Active() const { return FState != TDataSetState::dsInactive; }
  // While the component is loading, the wish is kept and Loaded() applies it.
  void SetActive(bool active);
  void Loaded() override;
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  void CheckActive() const;    // "Cannot perform this operation on a closed dataset"
  void CheckInactive() const;  // "Cannot perform this operation on an open dataset"

  // --- navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return Active() && FRecordCount == 0 && FState != TDataSetState::dsInsert; }
  // Re-reads the records from the source around the active one.
  void Refresh();
  // How many times Refresh has re-read the records (a view keeping decoded rows drops them).
  int RefreshCount() const { return FRefreshCount; }
  // Refills the buffers from the cursor's record: rmExact raises "Record not found" when it is
  // gone; rmCenter puts it in the middle of the window (else where the active record was).
  void Resync(TResyncMode mode);
  virtual int RecordCount() { return 0; }
  virtual int RecNo() { return -1; }
  virtual void SetRecNo(int) {}

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts or cancels a pending edit (posting when modified) and ends key editing.
  void CheckBrowseMode();
  // Lets the data links write what their controls hold (before a post).
  void UpdateRecord();
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  bool CanModify() { return GetCanModify(); }
  // Appends (Insert for InsertRecord) a record with the values given in field order: a null value
  // clears the field, an unassigned one leaves it as initialised; then posts.
  void AppendRecord(const std::vector<TVariant>& values);
  void InsertRecord(const std::vector<TVariant>& values);

  // --- bookmarks ---
  bool BookmarkAvailable();
  TBookmark GetBookmark();  // empty when none is available
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark&) { return false; }
  // -1, 0 or 1; an empty bookmark sorts after every other.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- data-aware controls ---
  // Links hear nothing while controls are disabled. When the last EnableControls comes, they hear
  // that the data changed, or that the layout changed when the dataset's own fields were destroyed
  // and made again meanwhile (a close and open), so that no link keeps a field that is gone.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // --- fields ---
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TFields& Fields() { return FFields; }
  TField* FindField(const std::string& name) const { return FFields.FindField(name); }
  TField& FieldByName(const std::string& name) const;
  // The ";"-separated fields (each must exist).
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // One value, or an array of values for several names.
  TVariant FieldValues(const std::string& names) const;
  // Made fields from FieldDefs at open (no persistent fields were set).
  bool DefaultFields() const { return FDefaultFields; }
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  // Brings FieldDefs up to date from the source (also while closed).
  virtual void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  // A definition list changed from outside.
  virtual void DefChanged(TDefCollection*) {}

  // --- searching and filters ---
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  // The values of resultFields in the record whose keyFields hold keyValues (null when none);
  // the position does not move.
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);
  // Rows for views that page through the records themselves (a table model), without disturbing
  // the dataset: the active record, the buffers, the links and the scroll events stay.
  // ReadBookmarks: the bookmarks of up to `max` records (all when max < 0) after `after` (from the
  // first record when empty), in the dataset's order; no field is decoded.
  // ReadRecord: fills the temporary buffer with the record at `bookmark`, its calculated and
  // lookup fields computed for that buffer, and runs `read` while the fields read that buffer;
  // false (and `read` not run) when the record is gone. Both work while a record is edited.
  // This base raises "Operation not supported".
  virtual std::vector<TBookmark> ReadBookmarks(const TBookmark& after, int max);
  virtual bool ReadRecord(const TBookmark& bookmark, const std::function<void()>& read);
  // The stamp of the records as they are now. It moves with every event that may bring other
  // records or another order (an open, a refresh, a filter or range, a post or delete), and
  // stands over the moves to a record (GotoBookmark, Locate, a filter search, RecNo; not First or
  // Last, which follow every change of a filter or range, nor the key searches): a view
  // that has read the row list reads it again only when the stamp moved. This base knows nothing of
  // changes made where the records come from and answers an unknown stamp; a descendant that counts
  // them adds them as Source.
  virtual TRecordsStamp RecordsStamp() const { return {}; }
  // ReadFields: ReadRecord for many records at once when only `fields` are wanted: `read(i)` runs
  // for each bookmarks[i] still there, in turn, while the fields read that record. Calculated and
  // lookup fields are computed only when one of `fields` is one, so sums and sort keys over stored
  // fields skip that work; the other fields are not meant to be read in `read`. This base goes
  // through ReadRecord.
  virtual void ReadFields(const std::vector<TBookmark>& bookmarks, const std::vector<TField*>& fields,
                          const std::function<void(size_t)>& read);
  // ReadBookmarks that reads `fields` of each record on the way, as ReadFields would: `read(i)`
  // runs for the i-th bookmark of the result while the fields read its record. Where a descendant
  // walks its records once for both, a view's sort keys cost no second walk; this base reads the
  // bookmarks, then the fields.
  virtual std::vector<TBookmark> ReadRows(const TBookmark& after, int max, const std::vector<TField*>& fields,
                                          const std::function<void(size_t)>& read);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  virtual bool FindRecord(bool restart, bool goForward);
  const std::string& Filter() const { return FFilterText; }
  virtual void SetFilterText(const std::string& text);
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool filtered);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- BLOBs ---
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  virtual void CloseBlob(TField&) {}

  // --- links ---
  // The master data source this dataset follows (nullptr when none).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when source's dataset is this one or follows it through master links.
  bool IsLinkedTo(TDataSource* source) const;
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // Tells the data links (and reacts itself): field changes set Modified and recompute calculated
  // fields.
  virtual void DataEvent(TDataEvent event, TField* field = nullptr, int distance = 0);

  // --- field access by the fields (the native forms of fields.h) ---
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual bool GetIsIndexField(TField&) { return false; }
  // The field's value as the given state sees it (dsOldValue: before the edit began), read or
  // written with the dataset in that state for the duration of the call.
  virtual TVariant GetStateFieldValue(TDataSetState state, TField& field);
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value);
  // The class of field made for a definition (the default: by type).
  virtual TField* CreateFieldForDef(TFieldDef& def, TComponent* owner);

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;

  std::string ClassName() const override { return "TDataSet"; }

 protected:
  // --- the protocol a descendant implements ---
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException();
  // OpenCursor calls InternalOpen; CloseCursor calls InternalClose. Overrides add their own work.
  virtual void OpenCursor();
  virtual void CloseCursor();

  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual uint16_t GetRecordSize() = 0;
  // Where the calculated-fields part of a buffer starts.
  virtual int CalcFieldsOffset() = 0;
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InitRecord(TRecordBuffer buffer);
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalRefresh() {}
  virtual bool IsSequenced() { return true; }
  virtual void SetBlockReadSize(int) {}

  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // The checks of a post (required fields); descendants call it first.
  virtual void InternalPost();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual bool GetCanModify() { return true; }

  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;

  // --- the event hooks (each calls its event) ---
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  // --- services for descendants ---
  int BufferCount() const { return FBufferCount; }
  // Buffer i of the window (0 .. BufferCount-1; BufferCount is the spare).
  TRecordBuffer Buffer(int index) const { return FBuffers.at(static_cast<size_t>(index)); }
  int ActiveRecord() const { return FActiveRecord; }
  int BufferedRecordCount() const { return FRecordCount; }
  int CurrentRecord() const { return FCurrentRecord; }
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers.back(); }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // Resizes the window (the links' largest BufferCount asks for it through UpdateBufferCount).
  void SetBufListSize(int count);
  int BookmarkSize() const { return FBookmarkSize; }
  void SetBookmarkSize(int size) { FBookmarkSize = size; }
  // The cursor may have moved: the next positioning brings it back to the buffers' records.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Brings the cursor to the active record.
  void UpdateCursorPos();
  void SetState(TDataSetState state);
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  // Fills the calculated-fields part of buffer (lookup fields, then OnCalcFields).
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  void CheckRequiredFields();
  void CheckCanModify();  // "Cannot modify a read-only dataset"
  void ClearBuffers();
  // Creates a field for each definition; binds the fields to the definitions.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  // Store the filter properties without the reactions of their setters (overrides that drive a
  // cursor's filters store through these).
  void SetFilteredFlag(bool filtered) { FFiltered = filtered; }
  void SetFilterTextValue(const std::string& text) { FFilterText = text; }
  void SetFilterOptionsValue(TFilterOptions options) { FFilterOptions = options; }
  void SetOnFilterRecordValue(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }
  // The window asked for by the links changed.
  void UpdateBufferCount();
  // The records stamp's count of changes. A move to a record holds a TMovingOnly while it sends its
  // data-set change: that one change leaves the count alone (any other, a link's handler's among
  // them, counts).
  uint64_t RecordsGeneration() const { return FRecordsGeneration; }
  class TMovingOnly {
   public:
    explicit TMovingOnly(TDataSet& dataSet) : FDataSet(dataSet), FOuter(dataSet.FMovingOnly) {
      FDataSet.FMovingOnly = true;
    }
    ~TMovingOnly() { FDataSet.FMovingOnly = FOuter; }
    TMovingOnly(const TMovingOnly&) = delete;
    TMovingOnly& operator=(const TMovingOnly&) = delete;

   private:
    TDataSet& FDataSet;
    bool FOuter;
  };
  // Calls the event when it is assigned.
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void Notification(TComponent* component, TOperation operation) override;
  // Closes the dataset and detaches fields and sources; descendants' destructors call it first.
  void DestroyDataSet();

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int index);
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void BeginInsertAppend();
  void EndInsertAppend();
  void OpenDataSet();
  void CloseDataSet();
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void AddField(TField* field);
  void RemoveField(TField* field);
  void ComputeCalcFieldLayout();
  void NotifyLinks(TDataEvent event, TField* field, int distance);

  TDataSetState FState = TDataSetState::dsInactive;
  TFieldDefs FFieldDefs{this};
  TFields FFields;
  std::vector<TDataSource*> FDataSources;
  std::vector<TRecordBuffer> FBuffers;  // FBufferCount window buffers, then the spare
  TRecordBuffer FCalcBuffer = nullptr;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FBookmarkSize = 0;
  int FCalcFieldsSize = 0;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FDefaultFields = false;
  bool FHasCalcFields = false;
  int FDisableCount = 0;
  TDataSetState FDisableState = TDataSetState::dsInactive;
  // Counts DestroyFields calls; EnableControls compares it with its value at DisableControls.
  int FFieldsGeneration = 0;
  int FDisableFieldsGeneration = 0;
  bool FEnableEvent = false;
  std::string FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
  bool FStreamedActive = false;
  int FRefreshCount = 0;
  uint64_t FRecordsGeneration = 0;
  bool FMovingOnly = false;
};

}  // namespace tvds
