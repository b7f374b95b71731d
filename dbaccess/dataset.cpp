/*
 * Turns an engine cursor into a dataset: it lays out record buffers, moves rows and field values
 * between them and the cursor, and carries out edits, inserts and deletes. OpenCursor takes a
 * cursor from CreateHandle, and InternalOpen derives the buffer layout and index fields from it;
 * after that FHandle being null means closed. GetRecord fills buffers from the cursor, and
 * GetActiveRecordBuffer picks the buffer that field access works on from the dataset's state. The
 * database-bound class adds a set of use flags: the first flag set opens and registers with a
 * database, and the last one cleared gives it back, so the cursor must be closed before its flag
 * is cleared.
 */
#include "dbaccess/dataset.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbaccess/blob_stream.h"
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/messages.h"
#include "dbaccess/session_component.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

using tvds::TDataSetState;
using tvds::TRecordBuffer;

namespace {

// The key fields as the dataset's field numbers. A live result numbers its columns afresh over the
// table's record: a key field is the stored column over the same record bytes, 0 when the result
// leaves it out. RecordID and RecordHash keys keep their own numbers.
std::vector<int16_t> ResultKeyFields(const deziva::TDataCursor& cursor) {
  // Matching goes by record offset, not by name. For example, a key on stored column 3 at offset
  // 20 becomes 1 when the result's first column lies at offset 20. Computed columns are passed
  // over, since an equal offset there does not mean the same stored value.
  std::vector<int16_t> fields = cursor.KeyFields();
  for (size_t k = 0; k < fields.size(); ++k) {
    if (fields[k] <= 0) continue;
    const uint16_t offset = cursor.KeyFieldDefs()[k].RecordOffset;
    fields[k] = 0;
    for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
      const deziva::TFieldDesc& field = cursor.FieldDefByNumber(i);
      if (!field.Computed && field.RecordOffset == offset) {
        fields[k] = static_cast<int16_t>(i);
        break;
      }
    }
  }
  return fields;
}
constexpr const char* kNotEditing = "Table is not in edit or insert mode";
constexpr uint16_t kRecordInfoSize = 5;  // int32 record number, bookmark flag
}  // namespace

TDEZIVADataSet::TDEZIVADataSet(tvds::TComponent* owner) : TDEZIVABaseDataSet(owner) {}

TDEZIVADataSet::~TDEZIVADataSet() {
  SetUpdateObject(nullptr);
  DestroyDataSet();
}

// Turning the option off leaves the labels already set, because SetDisplayLabels returns at once
// when it is off.
void TDEZIVADataSet::SetAutoDisplayLabels(bool value) {
  if (value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = value;
  if (Active()) SetDisplayLabels();
}

// Zero and negative counts are ignored and the previous value stays.
void TDEZIVADataSet::SetBlockReadSize(int count) {
  if (count > 0) FReadAhead = count;
}

bool TDEZIVADataSet::FilterRecordCounts() const {
  TDEZIVAEngine* engine = EngineComponent();
  // Without an engine component the answer is true.
  return engine == nullptr || engine->FilterRecordCounts();
}

// ---- opening and closing

void TDEZIVADataSet::OpenCursor() {
  TCursorHandle handle = CreateHandle();
  if (!handle) tvds::DatabaseError("Error creating table handle", this);
  // FOpenHandle holds the cursor and FHandle is a plain pointer to it. Both are set before the
  // base class opens, because InternalOpen reads the cursor; if opening fails, DestroyHandle
  // clears them again.
  FOpenHandle = std::move(handle);
  FHandle = FOpenHandle.Get();
  try {
    TDEZIVABaseDataSet::OpenCursor();
  } catch (...) {
    DestroyHandle();
    throw;
  }
}

void TDEZIVADataSet::CloseCursor() {
  // The base class closes first: InternalClose still needs the handle to drop filters from a
  // borrowed cursor.
  TDEZIVABaseDataSet::CloseCursor();
  DestroyHandle();
}

void TDEZIVADataSet::DestroyHandle() {
  // Cleared before the handle is reset, so code that runs during the reset, or after it has
  // thrown, sees a closed dataset instead of a dying cursor.
  FHandle = nullptr;
  TCursorHandle handle = std::move(FOpenHandle);
  handle.Reset();
}

void TDEZIVADataSet::InternalOpen() {
  deziva::TDataCursor& cursor = Cursor();
  FRecordSize = cursor.RecordSize();
  SetBookmarkSize(cursor.BookmarkSize());
  FCanModify = !cursor.ReadOnly;

  // Marks the definitions as out of date, so that Update reads them from this cursor and does not
  // keep those of an earlier opening.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();

  FIndexFields.clear();
  // Left empty for a query result and for physical order. SetFieldData then accepts any stored
  // field in a key, since there is no index to hold it to.
  if (!cursor.QueryResult && !cursor.IsPhysicalOrder()) FIndexFields = ResultKeyFields(cursor);

  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();

  // A buffer holds the engine record, the calculated fields, the 5 info bytes and the bookmark, in
  // that order. With a record of 100 bytes, 20 calculated bytes and a bookmark of 16, the info
  // starts at 120, the bookmark at 125, and the buffer is 141 bytes long. The sums are made in
  // size_t, so a total above 65535 is caught before it is cut down to 16 bits.
  const size_t info = size_t{FRecordSize} + static_cast<size_t>(CalcFieldsSize());
  const size_t total = info + kRecordInfoSize + static_cast<size_t>(BookmarkSize());
  if (total > UINT16_MAX) tvds::DatabaseError("Record buffer too large", this);
  FRecordInfoOffset = static_cast<uint16_t>(info);
  FBookmarkOffset = static_cast<uint16_t>(info + kRecordInfoSize);
  FBufferSize = static_cast<uint16_t>(total);

  // Has to follow the layout above, as the old values and the key buffers are sized from it.
  FOldValues.assign(FBufferSize, 0);
  for (TKeyBuffer& key : FKeys) ClearKeyBuffer(key);
  for (TKeyBuffer& key : FSaved.Keys) ClearKeyBuffer(key);
  FKeyBuffer = nullptr;

  SetupCursor();
  if (Filtered()) ActivateFilters();
  // Comes last, so that reading starts at the beginning with the filters already in place.
  cursor.SetToBegin();
}

void TDEZIVADataSet::InternalClose() {
  // An owned cursor's filters die with it; a borrowed one (a query's live result) outlives the
  // dataset, where a filter left behind would go on filtering, and another be added at each open.
  if (FOpenHandle && !FOpenHandle.Owns()) {
    for (deziva::TFilter* filter : {FFuncFilter, FExprFilter}) {
      if (filter == nullptr) continue;
      try {
        FOpenHandle.Get()->DropFilter(filter);
      } catch (const deziva::EDEZIVAEngineError&) {
        // Already gone with the statement's own filters: nothing is left to drop.
      }
    }
  }
  // Cleared for owned cursors too: their filters go when CloseCursor destroys the handle, and
  // these pointers must not outlive them.
  FExprFilter = nullptr;
  FFuncFilter = nullptr;
  FFindFilters = false;
  FSaved = TSavedFilterState{};
  FOldValues.clear();
  for (TKeyBuffer& key : FKeys) key = TKeyBuffer{};
  FKeyBuffer = nullptr;
  // Fields are unbound before the default ones are destroyed.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFields.clear();
}

void TDEZIVADataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (!FHandle) return;
  const uint16_t count = FHandle->FieldCount();
  // The counter is wider than the count, so it can pass 65535 and end the loop. Hidden fields are
  // skipped without renumbering: if field 2 of 3 is hidden, the definitions carry the numbers 1
  // and 3.
  for (int32_t i = 1; i <= count; ++i) {
    const deziva::TFieldDesc& desc = FHandle->FieldDefByNumber(i);
    if (desc.Hidden) continue;
    TFieldDefAttributes attributes = DescriptorToFieldDef(desc);
    attributes.FieldNo = i;  // the cursor's field list is read by position
    AddFieldDef(attributes);
  }
}

void TDEZIVADataSet::SetDisplayLabels() {
  if (!FAutoDisplayLabels || !FHandle) return;
  for (tvds::TField* field : Fields().List()) {
    // Fields numbered 0 or below are not in the cursor, so it has no description for them. A
    // stored field without a description keeps its present label.
    if (field->FieldNo() <= 0) continue;
    const deziva::TFieldDesc& desc = FHandle->FieldDefByNumber(field->FieldNo());
    if (!desc.Description.empty()) field->SetDisplayLabel(desc.Description);
  }
}

void TDEZIVADataSet::SetFieldOrigins() {
  if (!FHandle) return;
  for (tvds::TField* field : Fields().List())
    if (field->FieldNo() > 0) field->SetOrigin(FHandle->FieldDefByNumber(field->FieldNo()).OriginName);
}

void TDEZIVADataSet::DoBeforeClose() {
  const TDataSetState state = State();
  // An unfinished edit, insert or key entry is dropped, not posted, when the dataset closes. For
  // key entry, Cancel goes to EndKeyEditing.
  if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey)
    Cancel();
  TDEZIVABaseDataSet::DoBeforeClose();
}

// ---- record buffers

TRecordBuffer TDEZIVADataSet::AllocRecordBuffer() {
  // FBuffers owns the memory and callers hold plain pointers. Each block is allocated separately,
  // so the pointers stay good when the vector grows.
  FBuffers.push_back(std::make_unique<uint8_t[]>(FBufferSize));
  std::memset(FBuffers.back().get(), 0, FBufferSize);
  return FBuffers.back().get();
}

void TDEZIVADataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // Found by address. A pointer that is not in the list frees nothing, but the caller's variable
  // is nulled either way.
  auto it = std::find_if(FBuffers.begin(), FBuffers.end(), [&](const auto& b) { return b.get() == buffer; });
  if (it != FBuffers.end()) FBuffers.erase(it);
  buffer = nullptr;
}

void TDEZIVADataSet::InternalInitRecord(TRecordBuffer buffer) {
  Cursor().InitRecord(RecordOf(buffer));
}

void TDEZIVADataSet::InitRecord(TRecordBuffer buffer) {
  TDEZIVABaseDataSet::InitRecord(buffer);
  // A new record has no place in the table yet, so its number is 0 until it is read back.
  SetRecordNumber(buffer, 0);
}

int32_t TDEZIVADataSet::RecordNumberOf(TRecordBuffer buffer) const {
  int32_t number;
  // Copied bytewise because the offset depends on the record size and need not be a multiple of 4.
  std::memcpy(&number, buffer + FRecordInfoOffset, 4);
  return number;
}

void TDEZIVADataSet::SetRecordNumber(TRecordBuffer buffer, int32_t number) const {
  std::memcpy(buffer + FRecordInfoOffset, &number, 4);
}

tvds::TBookmarkFlag TDEZIVADataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The flag is the fifth info byte, right after the four of the record number.
  return static_cast<tvds::TBookmarkFlag>(buffer[FRecordInfoOffset + 4]);
}

void TDEZIVADataSet::SetBookmarkFlag(TRecordBuffer buffer, tvds::TBookmarkFlag flag) {
  buffer[FRecordInfoOffset + 4] = static_cast<uint8_t>(flag);
}

void TDEZIVADataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + FBookmarkOffset, static_cast<size_t>(BookmarkSize()));
}

void TDEZIVADataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + FBookmarkOffset, data, static_cast<size_t>(BookmarkSize()));
}

// ---- reading

tvds::TGetResult TDEZIVADataSet::GetRecord(TRecordBuffer buffer, tvds::TGetMode mode, bool doCheck) {
  // Reads one row in the given direction and turns the outcome into a TGetResult. The cursor may
  // report trouble by a returned code or by an exception; both are brought to one code, so an end
  // of table is treated alike whichever way it arrives. With doCheck false, errors are answered as
  // grError without raising.
  if (!FHandle) return tvds::TGetResult::grError;
  deziva::TDataCursor& cursor = Cursor();
  int32_t code = 0;
  std::exception_ptr failure;
  try {
    switch (mode) {
      case tvds::TGetMode::gmCurrent:
        code = cursor.GetCurrentRecord(RecordOf(buffer), false);
        break;
      case tvds::TGetMode::gmNext:
        code = cursor.GetNextRecord(RecordOf(buffer));
        break;
      case tvds::TGetMode::gmPrior:
        code = cursor.GetPriorRecord(RecordOf(buffer));
        break;
    }
  } catch (const std::exception& e) {
    code = deziva::TDataEngine::ErrorCodeOf(e);
    failure = std::current_exception();
  }
  switch (code) {
    case 0:
      // A good read also fills the parts behind the record: flag, record number, calculated fields
      // and bookmark. InternalSetToRecord later depends on that bookmark to find the row again.
      SetBookmarkFlag(buffer, tvds::TBookmarkFlag::bfCurrent);
      SetRecordNumber(buffer, cursor.GetRecordNumber());
      GetCalcFields(buffer);
      cursor.GetBookmark({buffer + FBookmarkOffset, static_cast<size_t>(BookmarkSize())});
      return tvds::TGetResult::grOK;
    case deziva::DEZIVA_BOF:
      SetRecordNumber(buffer, cursor.GetRecordNumber());
      return tvds::TGetResult::grBOF;
    case deziva::DEZIVA_EOF:
      SetRecordNumber(buffer, cursor.GetRecordNumber());
      return tvds::TGetResult::grEOF;
    default:
      // The number is updated for this one error, as the cursor merely stands on no row; for other
      // errors the buffer keeps the number it had.
      if (code == deziva::DEZIVA_NOCURRREC) SetRecordNumber(buffer, cursor.GetRecordNumber());
      if (doCheck) {
        // The kept exception carries the engine's full context; a bare code is raised by the cursor.
        if (failure) std::rethrow_exception(failure);
        cursor.CheckError(static_cast<uint16_t>(code));
      }
      return tvds::TGetResult::grError;
  }
}

bool TDEZIVADataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != tvds::TBookmarkFlag::bfCurrent)
    return false;
  // The cursor may stand on another row than the active one, for instance after reading ahead, so
  // it is moved back before the read. An inserted or empty row was turned away above, as the table
  // has no such row to read.
  UpdateCursorPos();
  return Cursor().GetCurrentRecord(RecordOf(buffer), false) == 0;
}

int TDEZIVADataSet::GetNextRecords() {
  return TDEZIVABaseDataSet::GetNextRecords();
}

int TDEZIVADataSet::GetPriorRecords() {
  return TDEZIVABaseDataSet::GetPriorRecords();
}

void TDEZIVADataSet::InternalFirst() {
  Cursor().SetToBegin();
}

void TDEZIVADataSet::InternalLast() {
  Cursor().SetToEnd();
}

void TDEZIVADataSet::InternalRefresh() {
  Cursor().Refresh();
}

int TDEZIVADataSet::RecNo() {
  CheckActive();
  if (!FHandle) return 0;
  // While calculated fields are being worked out, the row in question is in the calculation buffer
  // and may not be the active one. A missing buffer gives 0, the same as a new record.
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer ? RecordNumberOf(buffer) : 0;
}

void TDEZIVADataSet::SetRecNo(int number) {
  CheckBrowseMode();
  if (!FHandle || number == RecNo()) return;
  DoBeforeScroll();
  Cursor().SetToRecordNumber(number);
  {
    // The guard covers the Resync alone; its block ends before DoAfterScroll, so handlers called
    // there run without it.
    const TMovingOnly moving(*this);
    Resync(tvds::rmCenter);
  }
  DoAfterScroll();
}

int TDEZIVADataSet::RecordCount() {
  CheckActive();
  if (!FHandle) return 0;
  deziva::TDataCursor& cursor = Cursor();
  // With FilterRecordCounts on, the cursor's own count is given. With it off, a filtered,
  // physically ordered or live result gives the count of the whole table: where 10 of 1000 rows
  // pass a filter, the answer is 1000, while GetExactRecordCount still asks the cursor.
  if (FilterRecordCounts()) return cursor.GetRecordCount();
  if (cursor.HasActiveFilter() || cursor.IsPhysicalOrder() || IsLiveResult())
    return cursor.GetTableRecordCount();
  return cursor.GetRecordCount();
}

int TDEZIVADataSet::GetExactRecordCount() {
  CheckActive();
  return FHandle ? Cursor().GetRecordCount() : 0;
}

bool TDEZIVADataSet::IsSequenced() {
  if (!FHandle) return false;
  // With FilterRecordCounts off, any open dataset is reported as sequenced. With it on, an active
  // filter, physical order or a live result makes the answer false.
  if (!FilterRecordCounts()) return true;
  return !(Cursor().HasActiveFilter() || Cursor().IsPhysicalOrder() || IsLiveResult());
}

// ---- field values

bool TDEZIVADataSet::GetActiveRecordBuffer(TRecordBuffer& buffer) {
  // Each state has its own record: the key being entered, the row being calculated, the row under
  // test in a filter, the values before an edit, or the active row. GetFieldData treats a missing
  // buffer as a null value, whereas SetFieldData raises, so a state added here must be thought
  // through for both.
  switch (State()) {
    case TDataSetState::dsSetKey:
      buffer = FKeyBuffer ? FKeyBuffer->Record.data() : nullptr;
      break;
    case TDataSetState::dsCalcFields:
      // An override, when set, wins over the normal calculation buffer.
      buffer = FCalcOverride ? FCalcOverride : CalcBuffer();
      break;
    case TDataSetState::dsFilter:
      buffer = FFilterBuffer;
      break;
    case TDataSetState::dsOldValue:
      buffer = FOldValues.empty() ? nullptr : FOldValues.data();
      break;
    // These states have no record to offer, so fields read as null in them.
    case TDataSetState::dsCurValue:
    case TDataSetState::dsInternalCalc:
    case TDataSetState::dsOpening:
    case TDataSetState::dsInactive:
      buffer = nullptr;
      break;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      buffer = ActiveBuffer();
      break;
    default:
      // An empty dataset still has an active buffer, but no row in it.
      buffer = IsEmpty() ? nullptr : ActiveBuffer();
      break;
  }
  return buffer != nullptr;
}

bool TDEZIVADataSet::GetFieldData(tvds::TField& field, void* buffer) {
  TRecordBuffer record;
  // The result is false for null as well as for no record. The caller may pass a null buffer to
  // ask only whether there is a value.
  if (!FHandle || !GetActiveRecordBuffer(record)) return false;
  if (field.FieldNo() > 0) {
    bool isNull = true;
    if (buffer && field.DataType() == tvds::TFieldType::ftVarBytes) {
      // The engine keeps the bytes alone; the field's form puts their 16-bit length first.
      const uint16_t size = Cursor().FieldDefByNumber(field.FieldNo()).PhysicalSize;
      std::vector<uint8_t> stored(size);
      Cursor().GetField(field.FieldNo(), RecordOf(record), isNull, stored);
      auto* native = static_cast<uint8_t*>(buffer);
      // The length written is the field's stored size, limited to the room behind the prefix. With
      // PhysicalSize 10 and DataSize 12 it is 10, and the bytes go to positions 2 to 11.
      const auto length = static_cast<uint16_t>(std::min<int>(size, field.DataSize() - 2));
      std::memcpy(native, &length, 2);
      std::memcpy(native + 2, stored.data(), length);
      return !isNull;
    }
    std::span<uint8_t> value;
    if (buffer) value = {static_cast<uint8_t*>(buffer), static_cast<size_t>(field.DataSize())};
    Cursor().GetField(field.FieldNo(), RecordOf(record), isNull, value);
    return !isNull;
  }
  // The calculated part exists in the dataset's own buffers only (not in a filter record or a
  // key buffer).
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsBlockRead: {
      // A calculated value is stored as one byte telling whether it is set, followed by the data.
      // It lies behind the engine record, at the field's own offset.
      const uint8_t* p = record + FRecordSize + field.Offset();
      if (!p[0]) return false;
      if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(field.DataSize()));
      return true;
    }
    default:
      return false;
  }
}

void TDEZIVADataSet::SetFieldData(tvds::TField& field, const void* buffer) {
  const TDataSetState state = State();
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      tvds::DatabaseError(kNotEditing, this);
  }
  // Key entry takes stored fields only and, when the index fields are known, only those. The check
  // comes before any value is written, so a refused field leaves the key as it was.
  if (state == TDataSetState::dsSetKey) {
    const bool inIndex = field.FieldNo() > 0 && std::find(FIndexFields.begin(), FIndexFields.end(),
                                                          field.FieldNo()) != FIndexFields.end();
    if (field.FieldNo() <= 0 || (!FIndexFields.empty() && !inIndex))
      tvds::DatabaseErrorFmt("Field '%s' is not in the current index", field.DisplayName(), this);
    // The key covers the index fields up to the last one given.
    if (FKeyBuffer && inIndex) {
      const auto position =
          std::find(FIndexFields.begin(), FIndexFields.end(), field.FieldNo()) - FIndexFields.begin();
      // For an index on A, B and C, setting B gives position 1 and a count of 2; setting A
      // afterwards keeps 2, because the larger count wins.
      FKeyBuffer->FieldCount = std::max<int32_t>(FKeyBuffer->FieldCount, static_cast<int32_t>(position + 1));
    }
  }
  TRecordBuffer record;
  if (!FHandle || !GetActiveRecordBuffer(record)) tvds::DatabaseError(kNotEditing, this);
  if (field.FieldNo() <= 0) {
    // Filter records and key buffers have no calculated part, so writing there would go past the
    // engine record.
    if (state == TDataSetState::dsFilter || state == TDataSetState::dsSetKey)
      tvds::DatabaseError(kNotEditing, this);
    uint8_t* p = record + FRecordSize + field.Offset();
    // A null buffer clears the flag and zeroes the data, which GetFieldData then reads as null.
    p[0] = buffer ? 1 : 0;
    if (buffer)
      std::memcpy(p + 1, buffer, static_cast<size_t>(field.DataSize()));
    else
      std::memset(p + 1, 0, static_cast<size_t>(field.DataSize()));
  } else {
    // While calculated fields are being worked out, stored fields may be read but not changed.
    if (state == TDataSetState::dsCalcFields) tvds::DatabaseError(kNotEditing, this);
    // Read-only fields may still be given a value in a key or a filter record, since that changes
    // no table row.
    if (field.ReadOnly() && state != TDataSetState::dsSetKey && state != TDataSetState::dsFilter)
      tvds::DatabaseErrorFmt("Field '%s' cannot be modified", field.DisplayName(), this);
    // Validation runs before the value is converted and stored, so a handler that raises leaves
    // the record untouched. Internally calculated fields are validated but not written.
    field.Validate(buffer);
    if (field.FieldKind() != tvds::TFieldKind::fkInternalCalc) {
      std::span<const uint8_t> value;
      std::vector<uint8_t> stored;
      if (buffer) {
        value = {static_cast<const uint8_t*>(buffer), static_cast<size_t>(field.DataSize())};
        const deziva::TFieldDesc& desc = Cursor().FieldDefByNumber(field.FieldNo());
        if (field.DataType() == tvds::TFieldType::ftBCD) {
          // The value takes the field's own number of places, as the engine stores it.
          int64_t currency = 0;
          if (!tvds::BcdToCurrency(value.data(), currency))
            tvds::DatabaseErrorFmt("Invalid value for field '%s'", field.DisplayName(), this);
          stored.assign(deziva::BcdRecordSize, 0);
          deziva::WriteBcdValue(stored, currency, desc.Decimals);
          value = stored;
        } else if (field.DataType() == tvds::TFieldType::ftVarBytes) {
          uint16_t length = 0;
          std::memcpy(&length, value.data(), 2);
          // The reverse of GetFieldData: the length prefix is taken off and the rest of the stored
          // field is zero. The copy is bounded by the given length, the stored size and the bytes
          // in the field's buffer; length 4 with PhysicalSize 10 copies 4 bytes and leaves 6
          // zeros.
          stored.assign(desc.PhysicalSize, 0);
          std::memcpy(stored.data(), value.data() + 2,
                      std::min<size_t>({length, stored.size(), value.size() - 2}));
          value = stored;
        }
      }
      // For a null buffer the span is empty, unlike the span of a zero or blank value.
      Cursor().PutField(field.FieldNo(), RecordOf(record), value);
    }
  }
  // These states work on passing records, so no field change is announced to controls.
  if (state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
      state == TDataSetState::dsNewValue)
    return;
  DataEvent(tvds::TDataEvent::deFieldChange, &field);
  if (field.FieldKind() == tvds::TFieldKind::fkData && Cursor().HasComputed()) {
    // A live result's computed columns follow the stored ones: their controls must show it.
    for (tvds::TField* other : Fields().List())
      if (other != &field && other->FieldNo() > 0 && Cursor().FieldDefByNumber(other->FieldNo()).Computed)
        DataEvent(tvds::TDataEvent::deFieldChange, other);
  }
}

bool TDEZIVADataSet::GetIsIndexField(tvds::TField& field) {
  // The test for a number above 0 is needed because FIndexFields holds 0 for key columns the
  // result leaves out; without it a calculated field numbered 0 would match them.
  return field.FieldNo() > 0 &&
         std::find(FIndexFields.begin(), FIndexFields.end(), field.FieldNo()) != FIndexFields.end();
}

void TDEZIVADataSet::SetStateFieldValue(TDataSetState state, tvds::TField& field,
                                        const tvds::TVariant& value) {
  // Old values are a record of the row before the edit, so writing to them is refused.
  if (state == TDataSetState::dsOldValue)
    tvds::DatabaseErrorFmt("Field '%s' cannot be modified", field.DisplayName(), this);
  TDEZIVABaseDataSet::SetStateFieldValue(state, field, value);
}

int TDEZIVADataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
  TRecordBuffer record;
  if (!FHandle || !GetActiveRecordBuffer(record)) return 0;
  deziva::TDataCursor& cursor = Cursor();
  const uint32_t size = cursor.OpenBlob(fieldNo, RecordOf(record));
  try {
    if (size > 0) {
      // The vector grows but is never cut down, so callers must go by the returned size: a vector
      // of 100 bytes stays at 100 for a BLOB of 30.
      if (data.size() < size) data.resize(size);
      cursor.GetBlob(fieldNo, RecordOf(record), false, {data.data(), size}, 0);
    }
  } catch (...) {
    // The BLOB opened above is freed on failure as on success, else it would stay open in the
    // record.
    cursor.FreeBlob(fieldNo, RecordOf(record));
    throw;
  }
  cursor.FreeBlob(fieldNo, RecordOf(record));
  return static_cast<int>(size);
}

std::unique_ptr<tvds::TStream> TDEZIVADataSet::CreateBlobStream(tvds::TField& field,
                                                                tvds::TBlobStreamMode mode) {
  if (!field.IsBlob()) tvds::DatabaseErrorFmt("Field '%s' is not a BLOB field", field.DisplayName(), this);
  return std::make_unique<TDEZIVABlobStream>(field, mode);
}

void TDEZIVADataSet::CloseBlob(tvds::TField& field) {
  TRecordBuffer record;
  // With no open cursor, no stored field or no record there is nothing to free, and the call does
  // nothing.
  if (!FHandle || field.FieldNo() <= 0 || !GetActiveRecordBuffer(record)) return;
  Cursor().FreeBlob(field.FieldNo(), RecordOf(record));
}

// ---- editing

void TDEZIVADataSet::InternalEdit() {
  TRecordBuffer record = ActiveBuffer();
  // Reads the row again, so that the edit starts from what the table holds now and not from what
  // was read when the row was fetched. The old values are copied from this fresh record, without
  // the calculated part.
  const int32_t code = Cursor().GetCurrentRecord(RecordOf(record), true);
  std::memcpy(FOldValues.data(), record, FRecordSize);
  Cursor().CheckError(static_cast<uint16_t>(code));
}

void TDEZIVADataSet::InternalPost() {
  // If the write below raises, the release of the BLOBs is not reached, so the edited BLOBs are
  // still in the record for another Post or a Cancel.
  TDEZIVABaseDataSet::InternalPost();
  TRecordBuffer record = ActiveBuffer();
  if (State() == TDataSetState::dsEdit)
    Cursor().ModifyRecord(RecordOf(record));
  else
    AppendAndNoteId(record);
  // The write-back stored the changed BLOBs; the buffers this edit kept open go with it.
  Cursor().ReleaseRecordBlobs(RecordOf(record));
  ResetBlobFlags();
}

void TDEZIVADataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  // The record goes where its keys put it.
  AppendAndNoteId(buffer);
}

void TDEZIVADataSet::AppendAndNoteId(TRecordBuffer buffer) {
  deziva::TDataCursor& cursor = Cursor();
  // A value given by the caller is kept by the append; an empty one is numbered by the counter.
  std::optional<int32_t> given;
  // Looks for the first stored autoincrement field and notes its value before the append. If the
  // caller set 500, FLastInsertedId becomes 500; if the field is null, it is the counter's last
  // known value; a table without such a field gives 0, and the loop does not run.
  for (int32_t i = 1; i <= cursor.FieldCount() && cursor.HasAutoInc(); ++i) {
    const deziva::TFieldDesc& desc = cursor.FieldDefByNumber(i);
    if (desc.Computed || desc.FieldType != deziva::ftInteger || desc.SubType != deziva::fstAutoInc) continue;
    bool isNull = true;
    uint8_t value[4] = {};
    cursor.GetField(i, RecordOf(buffer), isNull, value);
    if (!isNull) std::memcpy(&given.emplace(), value, 4);
    break;
  }
  cursor.AppendRecord(RecordOf(buffer));
  // Read before the dataset reads its rows again, which may show another row.
  FLastInsertedId = !cursor.HasAutoInc() ? 0 : given ? *given : cursor.KnownLastAutoIncValue();
}

void TDEZIVADataSet::InternalDelete() {
  // Clears BLOBs held open for the active row first. CancelRecord is left out unless the state is
  // dsEdit.
  InternalCancel();
  Cursor().DeleteRecord(RecordOf(ActiveBuffer()), true);
}

void TDEZIVADataSet::InternalCancel() {
  deziva::TDataCursor& cursor = Cursor();
  // An insert has no table row under edit, so just the BLOB clean-up below applies to it.
  if (State() == TDataSetState::dsEdit) cursor.CancelRecord();
  if (TRecordBuffer record = ActiveBuffer()) {
    cursor.FreeUnchangedBlobs(RecordOf(record));
    // The BLOBs this edit changed are dropped with it, so that no open BLOB outlives the edit.
    cursor.ReleaseRecordBlobs(RecordOf(record));
  }
  ResetBlobFlags();
}

void TDEZIVADataSet::ResetBlobFlags() {
  // The modified marks speak of the edit just ended; left set, they would carry over into the next
  // one.
  for (tvds::TField* field : Fields().List())
    if (field->IsBlob()) field->SetModified(false);
}

void TDEZIVADataSet::Post() {
  // Key entry has no table record to write, so it must not reach the base class's posting; the
  // keys are accepted instead.
  if (State() == TDataSetState::dsSetKey) {
    EndKeyEditing(true);
    return;
  }
  TDEZIVABaseDataSet::Post();
}

void TDEZIVADataSet::Cancel() {
  // Leaves key entry without accepting the new values, and no table row is involved.
  if (State() == TDataSetState::dsSetKey) {
    EndKeyEditing(false);
    return;
  }
  TDEZIVABaseDataSet::Cancel();
}

void TDEZIVADataSet::DoOnNewRecord() {
  if (FCopyOnAppend && FHandle) {
    TRecordBuffer record = ActiveBuffer();
    // The row to copy is the one that was current when the insert began (its bookmark sits in
    // the new buffer for Insert); Append reaches it through the record before the new one.
    TRecordBuffer source = nullptr;
    // An Append to an empty dataset has no record before the new one, so source stays null and
    // nothing is copied.
    if (GetBookmarkFlag(record) == tvds::TBookmarkFlag::bfInserted)
      source = record;
    else if (ActiveRecord() > 0)
      source = Buffer(ActiveRecord() - 1);
    if (source) {
      Cursor().SetToBookmark({source + FBookmarkOffset, static_cast<size_t>(BookmarkSize())}, false);
      Cursor().CloneCurrentRecord(RecordOf(record));
      // Finding the row to copy has moved the cursor away from where the base class believes it to
      // be.
      CursorPosChanged();
    }
    // The copied values count as the old values too, so the new row starts out with no difference
    // between the two.
    std::memcpy(FOldValues.data(), record, FRecordSize);
  } else if (!FOldValues.empty()) {
    Cursor().ClearRecord(RecordOf(FOldValues.data()));
  }
  // Called last, so whatever the base class runs for a new record sees the copied values and can
  // override them.
  TDEZIVABaseDataSet::DoOnNewRecord();
}

// ---- bookmarks

void TDEZIVADataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  Cursor().SetToBookmark({bookmark, static_cast<size_t>(BookmarkSize())}, false);
}

void TDEZIVADataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // Works only for a buffer whose bookmark has been filled, as GetRecord does after a good read.
  InternalGotoBookmark(buffer + FBookmarkOffset);
}

int TDEZIVADataSet::CompareBookmarks(const tvds::TBookmark& a, const tvds::TBookmark& b) {
  // Two empty bookmarks are equal, and an empty one sorts after one that is set. The cursor's
  // answer is brought down to -1, 0 or 1, so -7 becomes -1. With the dataset closed, two set
  // bookmarks compare as equal.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (!FHandle) return 0;
  const int result = Cursor().CompareBookmarks(a, b);
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

bool TDEZIVADataSet::BookmarkValid(const tvds::TBookmark& bookmark) {
  // The size is checked first, since a bookmark of another length cannot belong to this cursor.
  if (!FHandle || bookmark.size() != static_cast<size_t>(BookmarkSize())) return false;
  // The test really moves the cursor, so the base class is told that its idea of the position no
  // longer holds.
  CursorPosChanged();
  return Cursor().SetToBookmark(bookmark, false);
}

// ---- key buffers

void TDEZIVADataSet::ClearKeyBuffer(TKeyBuffer& key) const {
  key.Modified = false;
  key.FieldCount = 0;
  // A key buffer is an engine record and no more: no calculated fields, info bytes or bookmark.
  // ClearRecord then puts it into the engine's own empty form, which need not be all zeros.
  key.Record.assign(FRecordSize, 0);
  if (FHandle) FHandle->ClearRecord(key.Record);
}

// ---- the dataset bound to a database

TDEZIVADBDataSet::TDEZIVADBDataSet(tvds::TComponent* owner) : TDEZIVADataSet(owner) {}

// DestroyDataSet is called here as well as in the base destructor because, once that one runs,
// virtual calls no longer reach this class's CloseCursor, which gives the database back.
TDEZIVADBDataSet::~TDEZIVADBDataSet() {
  DestroyDataSet();
  // Closing released the database; a flag still set (a failed close) lets it go here.
  if (FDatabase) {
    FDBFlags = 1;
    try {
      SetDBFlag(TDatabaseUse::Open, false);
    } catch (...) {
    }
  }
}

void TDEZIVADBDataSet::SetDatabaseName(const std::string& value) {
  if (Loading()) {
    FDatabaseName = value;
    return;
  }
  // The engine's separator is "/"; a "\" given by a caller means the same.
  std::string name = value;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name == FDatabaseName) return;
  CheckInactive();
  // An inactive dataset can still hold a database, for example while InitFieldDefs reads the
  // definitions.
  if (FDatabase) tvds::DatabaseError(msg::DatabaseOpen, this);
  FDatabaseName = name;
  DataEvent(tvds::TDataEvent::dePropertyChange);
}

void TDEZIVADBDataSet::SetSessionName(const std::string& value) {
  if (value == FSessionName) return;
  CheckInactive();
  FSessionName = value;
  DataEvent(tvds::TDataEvent::dePropertyChange);
}

TDEZIVASession* TDEZIVADBDataSet::GetDBSession() const {
  // The session of the database in use comes first, then the one named by FSessionName, and last
  // the default session, so an unknown name raises nothing here.
  if (FDatabase && FDatabase->Session()) return FDatabase->Session();
  TDEZIVAEngine* engine = EngineComponent();
  if (engine)
    if (TDEZIVASession* session = engine->FindSession(FSessionName)) return session;
  return DefaultSession();
}

// Each use of the database is one bit, and the database is held as long as any bit is set. If one
// use sets its flag and a second follows, only the first opens the database; clearing one of them
// keeps it, and clearing the other releases it. Setting a flag twice changes nothing, as these are
// not counts. The result is the flag's earlier state, and numbers outside 0 to 15 are refused with
// false.
bool TDEZIVADBDataSet::SetDBFlag(int flag, bool on) {
  if (flag < 0 || flag > 15) return false;
  const auto bit = static_cast<uint16_t>(1u << flag);
  const bool was = (FDBFlags & bit) != 0;
  if (was == on) return was;
  if (on) {
    if (FDBFlags == 0) {
      TDEZIVAEngine& engine = RequireEngine();
      // A database component that names this session but was bound to the default one (its session
      // did not exist yet) moves to its own session first.
      TDEZIVASession* named = FSessionName.empty() ? nullptr : engine.FindSession(FSessionName);
      TDEZIVASession* fallback = DefaultSession();
      if (named && fallback && named != fallback && !FDatabaseName.empty() &&
          !named->FindDatabase(FDatabaseName))
        if (TDEZIVADatabase* database = fallback->FindDatabase(FDatabaseName))
          if (!database->Connected()) database->BindSession(true);
      TDEZIVASession& session = engine.GetSession(FSessionName);
      TDEZIVADatabase& database = session.OpenDatabase(FDatabaseName);
      FDatabase = &database;
      database.RegisterClient(this);
    }
    // Set after the database has been opened, so a failed open leaves the flags at 0 and the next
    // call tries again.
    FDBFlags |= bit;
  } else {
    FDBFlags &= static_cast<uint16_t>(~bit);
    if (FDBFlags == 0 && FDatabase) {
      // FDatabase is emptied before the database hears of it, so a call coming back to this
      // dataset during the release does not release it twice.
      TDEZIVADatabase* database = std::exchange(FDatabase, nullptr);
      database->UnregisterClient(this);
      if (TDEZIVASession* session = database->Session()) session->CloseDatabase(database);
    }
  }
  return was;
}

void TDEZIVADBDataSet::InitFieldDefs() {
  // An open dataset already has a cursor to read the definitions from.
  if (FHandle) {
    TDEZIVADataSet::InitFieldDefs();
    return;
  }
  // Declared before the cursor so that, if anything raises, the cursor is destroyed first and the
  // database is let go after it.
  TDatabaseHold hold(*this, TDatabaseUse::FieldDefs);
  TCursorHandle cursor = DefinitionHandle();
  // Lent to the base class for this one call. It must be null again on every way out, or the
  // dataset would pass for open with a cursor that is gone.
  FHandle = cursor.Get();
  try {
    TDEZIVADataSet::InitFieldDefs();
  } catch (...) {
    FHandle = nullptr;
    throw;
  }
  FHandle = nullptr;
  cursor.Reset();
  hold.Release();
}

void TDEZIVADBDataSet::OpenCursor() {
  // Until Keep is called, a failed open gives the database back as the hold goes out of scope.
  TDatabaseHold hold(*this, TDatabaseUse::Open);
  TDEZIVADataSet::OpenCursor();
  // Closing gives it back.
  hold.Keep();
}

void TDEZIVADBDataSet::CloseCursor() {
  // The cursor goes before the database it reads from. If closing it raises, the flag stays set
  // and the destructor releases the database.
  TDEZIVADataSet::CloseCursor();
  SetDBFlag(TDatabaseUse::Open, false);
}

}  // namespace dezivadb
