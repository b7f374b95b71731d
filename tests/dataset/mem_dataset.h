/*
 * Implements the methods through which TDataSet opens, moves, reads and edits, over a vector of
 * rows in memory. FPos is the cursor: GetRecord moves it and copies a row into a buffer, and
 * editing methods find that row again by the id in the buffer. Field access goes through
 * ActiveRecBuf, which picks a buffer by state; filtering, matching and lookup set dsFilter, point
 * FFilterBuffer at a row and put both back afterwards. The master link fills FRangeValues, which
 * Visible tests for a row. Add all columns first, then rows, then open, since a row is built with
 * the record size of that moment.
 */
#pragma once
// An in-memory dataset for the framework's tests: rows in insertion order, a bookmark per row
// (its id), an optional master link that restricts the rows to those whose DetailFields equal
// the master's MasterFields, and OnFilterRecord filtering.
//
// Record buffer: per stored field a has-value byte and its native value (for a BLOB field the
// number of its value in a side table), then the calculated fields, then the record info (row
// id, bookmark flag). An edit that writes a BLOB gives the buffer a new value of its own, so a
// cancelled edit leaves the row's value as it was.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace tvtest {

// The text of the database error the action raises; empty when it raises none.
inline std::string ErrorText(const std::function<void()>& action) {
  // Other kinds of exception pass through and fail the test. An error with an empty text would
  // look the same as none.
  try {
    action();
  } catch (const tvds::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

using namespace tvds;

// Columns, rows and BLOB values outlive Close; closing drops the default fields and the range, so
// a dataset can be opened again with the same data.
class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* owner = nullptr);
  ~TMemDataSet() override;

  // The structure (while closed): one stored field per call.
  void AddColumn(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Appends rows directly (no events); values in column order.
  void AddRow(const std::vector<TVariant>& values);
  // Counts all stored rows, whatever the range and the filter hide; RecordCount gives the visible
  // ones.
  int RowCount() const { return static_cast<int>(FRows.size()); }
  // Calls of GetRecord so far (the reads the ring asks for).
  int GetRecordCalls() const { return FGetRecordCalls; }
  bool ReadOnly = false;

  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(const std::string& names) { FMasterLink.SetFieldNames(names); }
  // Own fields matched against the master fields, in the same order.
  std::string DetailFields;

  int RecordCount() override;
  int RecNo() override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }
  bool GetFieldData(TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  uint16_t GetRecordSize() override { return static_cast<uint16_t>(FRecordSize); }
  // The calculated part starts right behind the stored one, and the Offset of a calculated field
  // counts from here.
  int CalcFieldsOffset() override { return FRecordSize; }
  void InternalInitRecord(TRecordBuffer buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  // One place before the first row, so that the next gmNext read steps onto row 0. InternalLast
  // does the same behind the last row for gmPrior.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = RowCount(); }
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  bool GetCanModify() override { return !ReadOnly; }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void DoOnNewRecord() override;

 private:
  // Offset is the place of the has-value byte, and the native value follows one byte later.
  // DataSize counts the value alone, so a column takes DataSize + 1 bytes of the record.
  struct TColumn {
    std::string Name;
    TFieldType Type;
    int Size;
    bool Required;
    int Offset;
    int DataSize;
  };
  // The id stays with the row while its index shifts as others are inserted or deleted, which is
  // why bookmarks and buffers hold ids.
  struct TRow {
    int32_t Id;
    std::vector<uint8_t> Data;
  };

  TRecordBuffer ActiveRecBuf();
  // Depends on the size of the calculated fields, so buffers must be allocated after the fields
  // are known. With a record of 20 bytes and 10 of calculated fields, the id is at 30 to 33 and
  // the flag at 34.
  int InfoOffset() const { return FRecordSize + CalcFieldsSize(); }
  int32_t BufferId(TRecordBuffer buffer) const;
  int IndexOfId(int32_t id) const;
  // Whether the row passes the master range and the filter.
  bool Visible(int row);
  bool Matches(int row, const std::vector<TField*>& fields, const std::vector<TVariant>& values,
               TLocateOptions options);
  int FindRow(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  void MasterChanged();

  std::vector<TColumn> FColumns;
  int FRecordSize = 0;
  std::vector<TRow> FRows;
  // Ids count up and are not given out again, so a bookmark of a deleted row cannot lead to
  // another one.
  int32_t FNextId = 1;
  // Runs from -1, before the first row, to RowCount(), behind the last.
  int FPos = -1;
  bool FOpen = false;
  int FGetRecordCalls = 0;
  // Owns the record buffers; a TRecordBuffer is a plain pointer into it.
  std::vector<std::unique_ptr<uint8_t[]>> FPool;
  // Points straight into a row's Data, not to a copy, and is of use only in the dsFilter state.
  TRecordBuffer FFilterBuffer = nullptr;
  std::vector<uint8_t> FOldValues;  // the record as it was when the edit began
  std::vector<std::string> FBlobs;  // BLOB values; a record holds the index + 1 (0: none)
  TMasterDataLink FMasterLink{this};
  std::vector<TVariant> FRangeValues;  // empty: no range
};

inline constexpr int kInfoSize = 5;  // int32 id, uint8 flag

inline TMemDataSet::TMemDataSet(TComponent* owner) : TDataSet(owner) {
  // Both handlers end in First, so the visible rows are read again. The range must be changed
  // before that call, or the old one would still apply.
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] {
    FRangeValues.clear();
    First();
  };
}

inline TMemDataSet::~TMemDataSet() {
  // Called here because in the base destructor virtual calls no longer reach this class and its
  // rows and buffers are already gone.
  DestroyDataSet();
}

inline void TMemDataSet::AddColumn(const std::string& name, TFieldType type, int size, bool required) {
  CheckInactive();
  // A throwaway field works out the size and the native width, so the record has the same widths
  // as the real fields. A string of size 5 has a native width of 6.
  TField probe(nullptr, type, size);
  // A BLOB column takes 4 bytes for the number of its value, since the field itself reports a size
  // of 0. The offset is the record size before this column is added.
  TColumn column{name, type, probe.Size(), required, FRecordSize, IsBlobType(type) ? 4 : probe.DataSize()};
  // One byte more for the has-value flag: a string of size 5 placed first takes bytes 0 to 6, and
  // the next column starts at 7.
  FRecordSize += 1 + column.DataSize;
  FColumns.push_back(column);
}

// Missing values at the end leave their columns null, and values beyond the last column are
// ignored.
inline void TMemDataSet::AddRow(const std::vector<TVariant>& values) {
  TRow row{FNextId++, std::vector<uint8_t>(static_cast<size_t>(FRecordSize), 0)};
  for (size_t i = 0; i < values.size() && i < FColumns.size(); ++i) {
    // The row starts as zeros, so skipping a value leaves its has-value byte at 0, which means
    // null.
    if (values[i].IsNullOrEmpty()) continue;
    const TColumn& c = FColumns[i];
    // Rows added here bypass the fields, so the native form is built by hand.
    std::vector<uint8_t> native(static_cast<size_t>(c.DataSize), 0);
    switch (c.Type) {
      case TFieldType::ftString: {
        // The native form is one byte longer than the size, so the text cut here still ends in a
        // zero.
        std::string s = values[i].AsString().substr(0, static_cast<size_t>(c.Size));
        std::memcpy(native.data(), s.data(), s.size());
        break;
      }
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc: {
        int32_t v = values[i].AsInteger();
        std::memcpy(native.data(), &v, 4);
        break;
      }
      case TFieldType::ftBoolean: {
        int16_t v = values[i].AsBoolean() ? 1 : 0;
        std::memcpy(native.data(), &v, 2);
        break;
      }
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency: {
        double v = values[i].AsFloat();
        std::memcpy(native.data(), &v, 8);
        break;
      }
      case TFieldType::ftDate: {
        int32_t v = DateToDayNumber(values[i].AsDateTime());
        std::memcpy(native.data(), &v, 4);
        break;
      }
      case TFieldType::ftMemo:
      case TFieldType::ftBlob:
      case TFieldType::ftGraphic: {
        FBlobs.push_back(values[i].AsString());
        // The slot is the index plus one, taken after the value was added: the first value gets 1,
        // and 0 is left to mean none.
        int32_t slot = static_cast<int32_t>(FBlobs.size());
        std::memcpy(native.data(), &slot, 4);
        break;
      }
      default:
        // A logic_error is not a database error, so ErrorText does not swallow it and the test
        // fails. The row has not been stored yet.
        throw std::logic_error("AddRow: type not handled by the test dataset");
    }
    row.Data[static_cast<size_t>(c.Offset)] = 1;
    std::memcpy(row.Data.data() + c.Offset + 1, native.data(), native.size());
  }
  FRows.push_back(std::move(row));
}

inline void TMemDataSet::SetMasterSource(TDataSource* source) {
  // Checked before the link is touched, so a refused source leaves the earlier one in place.
  if (IsLinkedTo(source)) DatabaseError("Circular data links are not allowed", this);
  FMasterLink.SetDataSource(source);
}

inline void TMemDataSet::MasterChanged() {
  // Posts a pending edit while its record is still current; changing the range first would take
  // the record out of view with the edit open.
  CheckBrowseMode();
  FRangeValues.clear();
  // Without master fields the range stays empty and all rows show. A null master value is kept in
  // the range and matches details whose key is null.
  for (TField* f : FMasterLink.Fields()) FRangeValues.push_back(f->Value());
  First();
}

inline void TMemDataSet::DoOnNewRecord() {
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    std::vector<TField*> detail = GetFieldList(DetailFields);
    // Fields are paired by position, and the longer of the two lists is cut to the shorter.
    for (size_t i = 0; i < detail.size() && i < FMasterLink.Fields().size(); ++i)
      detail[i]->SetValue(FMasterLink.Fields()[i]->Value());
  }
  // The base method comes last, so that whatever it runs for a new record finds the master's key
  // already filled in.
  TDataSet::DoOnNewRecord();
}

inline void TMemDataSet::InternalInitFieldDefs() {
  // The definitions must keep the order of FColumns, because a stored field finds its column at
  // FieldNo() - 1.
  for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
}

inline void TMemDataSet::InternalOpen() {
  FOpen = true;
  // The steps build on each other: the definitions give the default fields, and binding ties
  // fields to definitions.
  InitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // A bookmark is the four bytes of the row id.
  SetBookmarkSize(4);
  FPos = -1;
  // If the master is already open, the range must be set before the first record is read, or rows
  // of other masters would be read too.
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    FRangeValues.clear();
    for (TField* f : FMasterLink.Fields()) FRangeValues.push_back(f->Value());
  }
}

inline void TMemDataSet::InternalClose() {
  // The reverse of opening: the fields are unbound before the default ones are destroyed.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FOpen = false;
  FRangeValues.clear();
}

inline TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  // One block holds the stored part, the calculated part and the record info, in this order.
  size_t size = static_cast<size_t>(InfoOffset() + kInfoSize);
  FPool.push_back(std::make_unique<uint8_t[]>(size));
  std::memset(FPool.back().get(), 0, size);
  return FPool.back().get();
}

inline void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  for (auto it = FPool.begin(); it != FPool.end(); ++it) {
    // The buffer is found by its address. One that is not in the pool frees nothing, and the
    // caller's pointer becomes null either way.
    if (it->get() == buffer) {
      FPool.erase(it);
      break;
    }
  }
  buffer = nullptr;
}

inline void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Zeroed has-value bytes make all stored fields null. The calculated part and the record info
  // are left alone, so the buffer keeps its id and flag.
  std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
}

inline int32_t TMemDataSet::BufferId(TRecordBuffer buffer) const {
  int32_t id;
  // Copied byte by byte, since the offset need not be aligned for an int32.
  std::memcpy(&id, buffer + InfoOffset(), 4);
  return id;
}

inline int TMemDataSet::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Id == id) return static_cast<int>(i);
  return -1;
}

inline TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
}

inline void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[InfoOffset() + 4] = static_cast<uint8_t>(flag);
}

inline void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + InfoOffset(), 4);
}

inline void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + InfoOffset(), data, 4);
}

inline void TMemDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  int index = IndexOfId(id);
  // Raised before FPos changes, so a failed jump keeps the position. The row found may still be
  // hidden by the range or filter; reading it with gmCurrent then gives grError.
  if (index < 0) DatabaseError("Record not found", this);
  FPos = index;
}

inline void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + InfoOffset());
}

inline bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  // The size is checked first, as the copy below reads four bytes. A row that is merely hidden
  // still counts as valid.
  if (bookmark.size() != 4) return false;
  int32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  return IndexOfId(id) >= 0;
}

inline int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  int32_t ia, ib;
  std::memcpy(&ia, a.data(), 4);
  std::memcpy(&ib, b.data(), 4);
  int pa = IndexOfId(ia), pb = IndexOfId(ib);
  // Compares positions and not ids, since a row inserted in the middle has a higher id than those
  // after it. A deleted row has index -1 and sorts before the rest.
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

inline bool TMemDataSet::Visible(int row) {
  if (!FRangeValues.empty()) {
    std::vector<TField*> fields = GetFieldList(DetailFields);
    // The range is tested first, with exact comparison, so the filter handler is not called for
    // rows of another master.
    if (!Matches(row, fields, FRangeValues, 0)) return false;
  }
  if (Filtered() && OnFilterRecord()) {
    // In this state the handler's field reads come from the row under test, not from the active
    // record.
    TDataSetState old = SetTempState(TDataSetState::dsFilter);
    // Kept because tests can nest, for instance when a handler looks something up in this same
    // dataset.
    TRecordBuffer oldBuffer = FFilterBuffer;
    FFilterBuffer = FRows[static_cast<size_t>(row)].Data.data();
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      // The error is reported and not passed on, so both values below are always put back after
      // it. The row keeps whatever accept held, true unless the handler had changed it.
      InternalHandleException();
    }
    FFilterBuffer = oldBuffer;
    RestoreState(old);
    return accept;
  }
  return true;
}

// On grOK the buffer holds a complete visible row. On grBOF or grEOF the buffer is untouched and
// FPos rests just outside the rows.
inline TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  ++FGetRecordCalls;
  int n = RowCount();
  switch (mode) {
    case TGetMode::gmCurrent:
      if (FPos < 0) return TGetResult::grBOF;
      if (FPos >= n) return TGetResult::grEOF;
      // The cursor stays where it is; the caller learns that the row exists but is hidden.
      if (!Visible(FPos)) return TGetResult::grError;
      break;
    case TGetMode::gmNext:
      do {
        // Steps before testing, so from -1 it reaches row 0 and from a row it leaves that row.
        // Hidden rows are skipped.
        ++FPos;
      } while (FPos < n && !Visible(FPos));
      if (FPos >= n) {
        FPos = n;
        return TGetResult::grEOF;
      }
      break;
    case TGetMode::gmPrior:
      // With 5 rows, position 5 steps back to row 4; the limit makes any position further out
      // start from there too.
      if (FPos > n) FPos = n;
      do {
        --FPos;
      } while (FPos >= 0 && !Visible(FPos));
      if (FPos < 0) {
        FPos = -1;
        return TGetResult::grBOF;
      }
      break;
  }
  const TRow& row = FRows[static_cast<size_t>(FPos)];
  std::memcpy(buffer, row.Data.data(), static_cast<size_t>(FRecordSize));
  std::memcpy(buffer + InfoOffset(), &row.Id, 4);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  // Comes last because calculated fields are worked out from the values just copied into the
  // buffer.
  GetCalcFields(buffer);
  return TGetResult::grOK;
}

// Chooses where field values are read and written for the current state; null means there is no
// record, which GetFieldData reports as a null field.
inline TRecordBuffer TMemDataSet::ActiveRecBuf() {
  switch (State()) {
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return FFilterBuffer;
    case TDataSetState::dsOldValue:
      // While an edit is open the snapshot taken by InternalEdit is used. Otherwise, as during an
      // insert, the active record stands in, if there is one.
      return FOldValues.empty() ? (IsEmpty() ? nullptr : ActiveBuffer()) : FOldValues.data();
    case TDataSetState::dsNewValue:
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return ActiveBuffer();
    case TDataSetState::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    default:
      return nullptr;
  }
}

inline bool TMemDataSet::GetFieldData(TField& field, void* buffer) {
  TRecordBuffer rec = ActiveRecBuf();
  if (!rec) return false;
  const uint8_t* p;
  if (field.FieldNo() > 0) {
    p = rec + FColumns[static_cast<size_t>(field.FieldNo() - 1)].Offset;
  } else {
    if (State() == TDataSetState::dsFilter) return false;  // the filter buffer holds the record part only
    p = rec + CalcFieldsOffset() + field.Offset();
  }
  // Calculated fields have the same layout as stored ones, a has-value byte and then the value, so
  // this test serves both.
  if (!p[0]) return false;
  // Without a buffer the caller learns only whether there is a value. For a BLOB field DataSize is
  // 0, so nothing is copied and its content has to come from a stream.
  if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

inline void TMemDataSet::SetFieldData(TField& field, const void* buffer) {
  TDataSetState state = State();
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert &&
      state != TDataSetState::dsCalcFields)
    DatabaseError("Dataset not in edit or insert mode", this);
  TRecordBuffer rec = ActiveRecBuf();
  uint8_t* p;
  if (field.FieldNo() > 0) {
    // While calculated fields are being worked out, the handler may write those and not the stored
    // ones.
    if (state == TDataSetState::dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
    if (field.ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", field.DisplayName());
    // Runs before the buffer is touched, so a refused value leaves the old one in the record.
    field.Validate(buffer);
    p = rec + FColumns[static_cast<size_t>(field.FieldNo() - 1)].Offset;
  } else {
    p = rec + CalcFieldsOffset() + field.Offset();
  }
  // A null pointer sets the field to null, and the value bytes are then zeroed as well.
  p[0] = buffer ? 1 : 0;
  if (buffer)
    std::memcpy(p + 1, buffer, static_cast<size_t>(field.DataSize()));
  else
    std::memset(p + 1, 0, static_cast<size_t>(field.DataSize()));
  // Values set by a calculation are not changes made by the user, so they are not announced.
  if (state != TDataSetState::dsCalcFields) DataEvent(TDataEvent::deFieldChange, &field);
}

// A stream over one BLOB value of the side table; a stream that wrote tells the dataset of the
// field's change when it is done.
class TMemBlobStream : public TStream {
 public:
  // The stream refers straight to an element of FBlobs, so it must be finished before another BLOB
  // value is added, since the vector may then move its elements.
  TMemBlobStream(std::string& value, TDataSet* dataSet, TField* field)
      : FValue(value), FDataSet(dataSet), FField(field) {}
  // The change is announced once, at the end, rather than for each Write. An exception must not
  // leave a destructor, as that would end the program, so it goes to the application's handler.
  ~TMemBlobStream() override {
    if (FWritten && FDataSet) {
      try {
        FDataSet->DataEvent(TDataEvent::deFieldChange, FField);
      } catch (...) {
        HandleApplicationException(std::current_exception());
      }
    }
  }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || FPosition >= static_cast<int64_t>(FValue.size())) return 0;
    // Gives what is left when less than asked for remains: at position 8 of 10, a request for 5
    // bytes gets 2.
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FValue.size()) - FPosition);
    std::memcpy(buffer, FValue.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!FDataSet || count <= 0) return 0;
    // Writing past the end lengthens the value: at position 3 of "new", nine more bytes make it 12
    // long. A gap left by an earlier Seek is filled with zeros.
    if (FPosition + count > static_cast<int64_t>(FValue.size()))
      FValue.resize(static_cast<size_t>(FPosition + count));
    std::memcpy(FValue.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    FWritten = true;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPosition = origin == TSeekOrigin::soBeginning ? offset
                : origin == TSeekOrigin::soCurrent ? FPosition + offset
                                                   : static_cast<int64_t>(FValue.size()) + offset;
    return FPosition;
  }
  void SetSize(int64_t size) override {
    FValue.resize(static_cast<size_t>(size));
    FWritten = true;
  }

 private:
  std::string& FValue;
  TDataSet* FDataSet;  // null: a read-only stream
  TField* FField;
  int64_t FPosition = 0;
  bool FWritten = false;
};

inline std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  // A stream needs a string that outlives this call, so absent values share this one, emptied
  // before each use.
  static std::string empty;
  TRecordBuffer rec = ActiveRecBuf();
  if (!rec || field.FieldNo() <= 0) {
    empty.clear();
    return std::make_unique<TMemBlobStream>(empty, nullptr, &field);
  }
  uint8_t* p = rec + FColumns[static_cast<size_t>(field.FieldNo() - 1)].Offset;
  int32_t slot = 0;
  if (p[0]) std::memcpy(&slot, p + 1, 4);
  // Reading is settled before the state checks, so it works in browse state too. The null dataset
  // passed to the stream makes its Write return 0.
  if (mode == TBlobStreamMode::bmRead) {
    if (slot == 0) {
      empty.clear();
      return std::make_unique<TMemBlobStream>(empty, nullptr, &field);
    }
    return std::make_unique<TMemBlobStream>(FBlobs[static_cast<size_t>(slot - 1)], nullptr, &field);
  }
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    DatabaseError("Dataset not in edit or insert mode", this);
  if (field.ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", field.DisplayName());
  if (!field.Modified()) {
    // The first write of this edit works on a copy, so that Cancel keeps the row's value.
    FBlobs.push_back(slot ? FBlobs[static_cast<size_t>(slot - 1)] : std::string());
    slot = static_cast<int32_t>(FBlobs.size());
    p[0] = 1;
    std::memcpy(p + 1, &slot, 4);
    // Marks that the buffer now has a value of its own, so later streams of the same edit reuse
    // it. If the row holds slot 1, the first write makes slot 2: Cancel leaves the row at 1, and
    // Post stores 2. Slot 1 then stays in FBlobs unused.
    field.SetModified(true);
  }
  std::string& value = FBlobs[static_cast<size_t>(slot - 1)];
  // Only bmWrite starts from nothing; the other writing mode keeps the content, so text can be
  // added to it.
  if (mode == TBlobStreamMode::bmWrite) value.clear();
  return std::make_unique<TMemBlobStream>(value, this, &field);
}

inline void TMemDataSet::InternalEdit() {
  TRecordBuffer rec = ActiveBuffer();
  // Copies the stored part only; calculated fields have no old value here.
  FOldValues.assign(rec, rec + FRecordSize);
}

inline void TMemDataSet::InternalCancel() {
  FOldValues.clear();
  // The flags must be cleared when an edit ends. A flag left set would make the next edit skip the
  // copy in CreateBlobStream and write into the row's own value, out of Cancel's reach.
  for (int i = 0; i < Fields().Count(); ++i) Fields()[i]->SetModified(false);
}

inline void TMemDataSet::InternalPost() {
  // The base method runs first, so if it raises, the row and the old values are still unchanged.
  TDataSet::InternalPost();
  FOldValues.clear();
  for (int i = 0; i < Fields().Count(); ++i) Fields()[i]->SetModified(false);
  TRecordBuffer rec = ActiveBuffer();
  if (State() == TDataSetState::dsEdit) {
    // Searched by id, because reading other records may have moved FPos away from the edited row.
    int index = IndexOfId(BufferId(rec));
    if (index < 0) DatabaseError("Record not found", this);
    std::memcpy(FRows[static_cast<size_t>(index)].Data.data(), rec, static_cast<size_t>(FRecordSize));
    FPos = index;
    return;
  }
  // No edit, so this is a new record, and the flag tells whether it was appended or inserted.
  InternalAddRecord(rec, GetBookmarkFlag(rec) == TBookmarkFlag::bfEOF);
}

inline void TMemDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  // The row gets a new id, because the one in the buffer is that of the row it is inserted before.
  TRow row{FNextId++, std::vector<uint8_t>(buffer, buffer + FRecordSize)};
  int at = RowCount();
  if (!append && GetBookmarkFlag(buffer) == TBookmarkFlag::bfInserted) {
    // With ids 1, 2, 3 and an insert before 2, the order becomes 1, 4, 2, 3. If that row is gone,
    // the new one goes to the end.
    int before = IndexOfId(BufferId(buffer));
    if (before >= 0) at = before;
  }
  FRows.insert(FRows.begin() + at, std::move(row));
  FPos = at;
}

inline void TMemDataSet::InternalDelete() {
  int index = IndexOfId(BufferId(ActiveBuffer()));
  if (index < 0) DatabaseError("Record not found", this);
  FRows.erase(FRows.begin() + index);
  // The index now belongs to the row that followed, or equals RowCount() if the last one was
  // deleted.
  FPos = index;
}

inline int TMemDataSet::RecordCount() {
  CheckActive();
  int count = 0;
  for (int i = 0; i < RowCount(); ++i)
    if (Visible(i)) ++count;
  return count;
}

inline int TMemDataSet::RecNo() {
  CheckActive();
  if (IsEmpty() || State() == TDataSetState::dsInsert) return -1;
  int index = IndexOfId(BufferId(ActiveBuffer()));
  int number = 0;
  // Counts the visible rows up to and including the active one, so numbers start at 1. If only the
  // rows at index 1 and 3 are visible, the one at 3 has number 2.
  for (int i = 0; i <= index; ++i)
    if (Visible(i)) ++number;
  return number;
}

// Compares one row with a list of values, field by field, and stops at the first difference. An
// empty field list matches any row.
inline bool TMemDataSet::Matches(int row, const std::vector<TField*>& fields,
                                 const std::vector<TVariant>& values, TLocateOptions options) {
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer oldBuffer = FFilterBuffer;
  FFilterBuffer = FRows[static_cast<size_t>(row)].Data.data();
  bool match = true;
  for (size_t i = 0; i < fields.size() && match; ++i) {
    TVariant have = fields[i]->Value();
    // A field without a value of its own in the list is compared with null.
    const TVariant& want = i < values.size() ? values[i] : TVariant::Null();
    if (have.IsNull() || want.IsNullOrEmpty()) {
      // Null matches null or an empty value, and nothing else.
      match = have.IsNull() && want.IsNullOrEmpty();
    } else if (fields[i]->DataType() == TFieldType::ftString) {
      std::string a = have.AsString(), b = want.AsString();
      // Partial matching applies to the last field only: "El" finds "Elm Street", as that is cut
      // to two characters first.
      if ((options & loPartialKey) && i + 1 == fields.size()) a = a.substr(0, b.size());
      match = (options & loCaseInsensitive) ? SameText(a, b) : a == b;
    } else {
      // All types other than strings are compared as numbers, so a key may come from a field of
      // another numeric type.
      match = have.AsFloat() == want.AsFloat();
    }
  }
  FFilterBuffer = oldBuffer;
  RestoreState(old);
  return match;
}

inline int TMemDataSet::FindRow(const std::string& keyFields, const TVariant& keyValues,
                                TLocateOptions options) {
  std::vector<TField*> fields = GetFieldList(keyFields);
  // A single value is wrapped in a list, so a search on one field needs no array.
  std::vector<TVariant> values = keyValues.IsArray() ? keyValues.AsArray() : std::vector<TVariant>{keyValues};
  for (int i = 0; i < RowCount(); ++i)
    if (Visible(i) && Matches(i, fields, values, options)) return i;
  return -1;
}

inline bool TMemDataSet::Locate(const std::string& keyFields, const TVariant& keyValues,
                                TLocateOptions options) {
  // Leaves any open edit before the search, so the cursor does not move away from a record being
  // changed.
  CheckBrowseMode();
  int row = FindRow(keyFields, keyValues, options);
  // When nothing is found, no scroll event is raised and the position stays.
  if (row < 0) return false;
  DoBeforeScroll();
  FPos = row;
  // Reads the records again around FPos, which therefore has to be set before.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

// Reads from a matching row without moving the cursor or raising scroll events. Calculated fields
// give null, because a row's data has no calculated part.
inline TVariant TMemDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                    const std::string& resultFields) {
  CheckActive();
  int row = FindRow(keyFields, keyValues, 0);
  if (row < 0) return TVariant::Null();
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer oldBuffer = FFilterBuffer;
  FFilterBuffer = FRows[static_cast<size_t>(row)].Data.data();
  TVariant result;
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    FFilterBuffer = oldBuffer;
    RestoreState(old);
    throw;
  }
  // The buffer is put back only after the values were read, since the fields take them from it.
  FFilterBuffer = oldBuffer;
  RestoreState(old);
  return result;
}

}  // namespace tvtest
