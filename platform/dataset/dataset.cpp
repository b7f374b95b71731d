/*
 * Runs the state machine, record window and change events of a dataset on top of hooks such as
 * InternalOpen, GetRecord and InternalPost. FBuffers holds FBufferCount slots and one spare; the
 * first FRecordCount hold neighbouring records, FActiveRecord is the user's place and
 * FCurrentRecord the slot the store's cursor stands on. Navigation first calls CheckBrowseMode,
 * which posts or cancels a pending edit, then moves through the window or refills it and sends a
 * DataEvent to the sources. After a post, cancel or delete, Resync rebuilds the window around the
 * cursor.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dataset/data_link.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace tvds {

namespace {
constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  MarkDestroying();
  // Descendants close in their own destructors (closing needs their overrides); here only the
  // links to fields and sources are cut.
  for (TField* field : FFields.FList) field->FDataSet = nullptr;
  FFields.FList.clear();
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->SetDataSet(nullptr);
}

// Closes from a descendant's destructor, while its overrides can still be called; by the time
// ~TDataSet runs they are gone. No exception leaves it.
void TDataSet::DestroyDataSet() {
  MarkDestroying();
  if (Active()) {
    try {
      CloseDataSet();
    } catch (...) {
      // A destructor cannot report it; the state is closed whatever a handler raised.
      FState = TDataSetState::dsInactive;
      // The failure may have come before CloseCursor ran, for instance from DoBeforeClose, so it
      // is called here; buffers already freed are not freed twice because the list was emptied.
      try {
        CloseCursor();
      } catch (...) {
      }
    }
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  // While opening, the dataset itself still sets up its fields.
  if (Active() && FState != TDataSetState::dsOpening)
    DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

void TDataSet::InternalHandleException() {
  HandleApplicationException(std::current_exception());
}

// --- opening and closing ---

void TDataSet::SetActive(bool active) {
  if (Loading()) {
    FStreamedActive = active;
    return;
  }
  if (active == Active()) return;
  if (active)
    OpenDataSet();
  else
    CloseDataSet();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TDataSet::OpenDataSet() {
  DoBeforeOpen();
  // Taken before OpenCursor, because opening may create fields and the count would then no longer
  // tell whether there were any beforehand.
  FDefaultFields = FFields.Count() == 0;
  // Assigned directly rather than through SetState, so this step sends no event and the links turn
  // active only once the window is filled.
  FState = TDataSetState::dsOpening;
  try {
    OpenCursor();
    UpdateBufferCount();
    ClearBuffers();
    GetNextRecords();
    // Set after the read, since ActivateBuffers clears both flags when the first record arrives.
    FBOF = true;
    FEOF = FRecordCount == 0;
  } catch (...) {
    FState = TDataSetState::dsInactive;
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  FState = TDataSetState::dsInactive;
  SetState(TDataSetState::dsBrowse);
  DoAfterOpen();
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::CloseDataSet() {
  DoBeforeClose();
  // Links turn inactive while the buffers and cursor still exist, so their handlers run before
  // anything is freed.
  SetState(TDataSetState::dsInactive);
  CloseCursor();
  DoAfterClose();
}

void TDataSet::OpenCursor() {
  InternalOpen();
}

void TDataSet::CloseCursor() {
  SetBufListSize(0);
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  FFieldDefs.Fill([&] {
    FFieldDefs.Clear();
    InternalInitFieldDefs();
  });
  FFieldDefs.SetUpdated(true);
}

// --- fields ---

TField* TDataSet::CreateFieldForDef(TFieldDef& def, TComponent* owner) {
  return CreateFieldOfType(owner, def.DataType(), def.Size());
}

void TDataSet::AddField(TField* field) {
  FFields.FList.push_back(field);
}

void TDataSet::RemoveField(TField* field) {
  auto& list = FFields.FList;
  list.erase(std::remove(list.begin(), list.end(), field), list.end());
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    TFieldDef* def = FFieldDefs.Items(i);
    if (def->DataType() != TFieldType::ftUnknown) def->CreateField(this);
  }
}

// Deletes the fields owned by the dataset; those with another owner are left alone. The loop uses
// a copy because a deleted field may leave the list, and the new generation makes EnableControls
// report a layout change.
void TDataSet::DestroyFields() {
  ++FFieldsGeneration;
  for (TField* field : std::vector<TField*>(FFields.FList))
    if (field->Owner() == this) delete field;
}

// Ties each stored field to its definition by name and requires equal types, so a mismatch raises
// here instead of when a value is read. Unbinding only resets the numbers of fkData fields.
void TDataSet::BindFields(bool binding) {
  for (TField* field : FFields.FList) {
    if (!binding) {
      if (field->FieldKind() == TFieldKind::fkData) field->FFieldNo = 0;
      continue;
    }
    if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc) {
      TFieldDef* def = FFieldDefs.FindDef(field->FieldName());
      if (!def) DatabaseErrorFmt("Field '%s' not found", field->DisplayName(), this);
      if (def->DataType() != field->DataType())
        DatabaseError(FormatText("Type mismatch for field '%s', expecting: %s actual: %s",
                                 {field->DisplayName(), FieldTypeName(field->DataType()),
                                  FieldTypeName(def->DataType())}),
                      this);
      field->FFieldNo = def->FieldNo();
    } else {
      field->FFieldNo = 0;
    }
    if (field->IsLookup()) {
      TDataSet* lookup = field->LookupDataSet();
      if (!lookup) DatabaseErrorFmt("Field '%s' has no lookup dataset", field->DisplayName(), this);
      if (lookup == this)
        DatabaseErrorFmt("Field '%s': circular references are not allowed", field->DisplayName(), this);
      // The field lists are thrown away: these calls matter for the exception they raise on a
      // missing name. The lookup dataset is opened first so that its fields can be found.
      GetFieldList(field->KeyFields());
      lookup->Open();
      lookup->GetFieldList(field->LookupKeyFields());
      lookup->FieldByName(field->LookupResultField());
    }
  }
  if (binding) ComputeCalcFieldLayout();
}

// Gives each calculated field one byte more than its data size. Sizes 4 and 8 get offsets 0 and 5,
// 14 bytes in all.
void TDataSet::ComputeCalcFieldLayout() {
  int offset = 0;
  for (TField* field : FFields.FList) {
    if (!field->Calculated()) continue;
    field->FOffset = offset;
    offset += 1 + field->DataSize();
  }
  FCalcFieldsSize = offset;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FFields.FindField(name);
  if (!field) DatabaseErrorFmt("Field '%s' not found", name, this);
  return *field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitNames(names)) list.push_back(&FieldByName(name));
  return list;
}

TVariant TDataSet::FieldValues(const std::string& names) const {
  std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list[0]->Value();
  std::vector<TVariant> values;
  for (TField* field : list) values.push_back(field->Value());
  return TVariant(std::move(values));
}

// --- buffers ---

TRecordBuffer TDataSet::ActiveBuffer() const {
  return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
}

// Sets the window to count slots, with the spare kept behind them. Shrinking from 10 to 4 with the
// active record in slot 6 drops 3 records from the front, so the active one lands in slot 3, the
// last one kept. Zero frees everything, the calculation buffer too.
void TDataSet::SetBufListSize(int count) {
  if (count <= 0) {
    for (TRecordBuffer& b : FBuffers) FreeRecordBuffer(b);
    FBuffers.clear();
    if (FCalcBuffer) FreeRecordBuffer(FCalcBuffer);
    FCalcBuffer = nullptr;
    FBufferCount = 0;
    ClearBuffers();
    return;
  }
  if (FBuffers.empty()) {
    FBuffers.push_back(AllocRecordBuffer());  // the spare
    FCalcBuffer = AllocRecordBuffer();
  }
  while (FBufferCount < count) {
    FBuffers.insert(FBuffers.begin() + FBufferCount, AllocRecordBuffer());
    ++FBufferCount;
  }
  if (FBufferCount > count) {
    // Keep the active record in the window: drop records before it first.
    int drop = std::max(0, FActiveRecord - (count - 1));
    for (int i = 0; i < drop; ++i) MoveBuffer(0, FBufferCount);
    FActiveRecord -= drop;
    FRecordCount = std::min(FRecordCount - drop, count);
    while (FBufferCount > count) {
      TRecordBuffer b = FBuffers[static_cast<size_t>(FBufferCount - 1)];
      FBuffers.erase(FBuffers.begin() + FBufferCount - 1);
      FreeRecordBuffer(b);
      --FBufferCount;
    }
    CursorPosChanged();
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int count = 1;
  for (TDataSource* source : FDataSources) count = std::max(count, source->MaxBufferCount());
  if (count == FBufferCount) return;
  int old = FBufferCount;
  SetBufListSize(count);
  if (FState != TDataSetState::dsOpening && FRecordCount > 0 && count > old &&
      (FState == TDataSetState::dsBrowse || FState == TDataSetState::dsBlockRead)) {
    GetNextRecords();
    // Prior records enter at the front and push the active one along. Growing from 3 to 8 with the
    // active record in slot 2 and only 2 records after the window, 3 prior records move it to slot
    // 5.
    if (FRecordCount < FBufferCount) FActiveRecord += GetPriorRecords();
  }
  if (FState != TDataSetState::dsOpening && FState != TDataSetState::dsInactive) {
    // A larger window holds more of the same records.
    const TMovingOnly moving(*this);
    DataEvent(TDataEvent::deDataSetChange);
  }
}

// Moves pointers, not contents; to is the index after the removal. With a window of 3,
// MoveBuffer(0, 3) turns A B C spare into B C spare A, making A the new spare.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  TRecordBuffer b = FBuffers[static_cast<size_t>(from)];
  FBuffers.erase(FBuffers.begin() + from);
  FBuffers.insert(FBuffers.begin() + to, b);
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Skips the store when the cursor already stands on the slot. A record flagged bfBOF or bfEOF has
// no position of its own, so the cursor goes to the matching end of the data.
void TDataSet::SetCurrentRecord(int index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer b = FBuffers[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
      InternalSetToRecord(b);
      break;
    case TBookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case TBookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the last slot in use into slot FRecordCount, which exists even in a full
// window thanks to the spare. In a full window the oldest record then rotates out and FRecordCount
// stays the same.
bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], TGetMode::gmNext, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    MoveBuffer(0, FBufferCount);  // the oldest record becomes the spare
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], TGetMode::gmPrior, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The record just read moves to the front. In a full window that pushes the last record into
    // the spare slot, where the next read overwrites it.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) ++FRecordCount;
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize > 0) std::memset(buffer + CalcFieldsOffset(), 0, static_cast<size_t>(FCalcFieldsSize));
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// Runs the calculation with buffer in place of FCalcBuffer and the state set to dsCalcFields,
// without telling the links. Both are put back even when a handler raises.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize == 0) return;
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer oldCalc = FCalcBuffer;
  FCalcBuffer = buffer;
  try {
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    FCalcBuffer = oldCalc;
    RestoreState(old);
    throw;
  }
  FCalcBuffer = oldCalc;
  RestoreState(old);
}

void TDataSet::CalculateFields(TRecordBuffer) {
  for (TField* field : FFields.FList) {
    if (!field->IsLookup()) continue;
    TDataSet* lookup = field->LookupDataSet();
    if (!lookup || !lookup->Active()) continue;
    TVariant key = FieldValues(field->KeyFields());
    bool hasNull = key.IsNull();
    if (key.IsArray())
      for (const TVariant& v : key.AsArray()) hasNull = hasNull || v.IsNull();
    // A key with a null part is not looked up; the field keeps the cleared value from
    // ClearCalcFields.
    if (hasNull) continue;
    TVariant value = lookup->Lookup(field->LookupKeyFields(), key, field->LookupResultField());
    if (!value.IsNullOrEmpty()) field->SetValue(value);
  }
  DoOnCalcFields();
}

// --- states ---

void TDataSet::SetState(TDataSetState state) {
  if (FState == state) return;
  FState = state;
  // Cleared on a real change of state, so an edit starts unmodified.
  FModified = false;
  DataEvent(TDataEvent::deUpdateState);
}

// Changes the state silently. The caller has to hand the result to RestoreState on the failure
// path too, or the dataset stays in the temporary state.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState old = FState;
  FState = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) {
  FState = state;
}

// --- navigation ---

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // With no records held, GetNextRecord reads on from where InternalFirst leaves the cursor
  // instead of moving it back to an old slot.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  FBOF = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  FEOF = true;
  // Prior records were put in front one by one, so the last record sits in the highest slot used.
  FActiveRecord = std::max(0, FRecordCount - 1);
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

// Moves slot by slot inside the window and fetches at its edges; returns the signed distance
// covered. With 2 records left, MoveBy(5) returns 2 and sets FEOF.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int shift = 0;  // how far the records moved toward buffer 0
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // Read before GetNextRecord, which may fill the last free slot. Only a window that was
          // already full rotates and shifts its records.
          bool full = FRecordCount == FBufferCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          if (full) ++shift;
          FActiveRecord = FRecordCount - 1;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          --shift;
          FActiveRecord = 0;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      DataEvent(TDataEvent::deDataSetChange);
      throw;
    }
    // Links subtract the shift from their first row, so they stay on the same records before
    // checking the active one.
    DataEvent(TDataEvent::deDataSetScroll, nullptr, shift);
    DoAfterScroll();
  }
  return result;
}

// Rebuilds the window around the store's cursor. Without rmExact, a record that cannot be read is
// replaced by the next or, failing that, the prior one; if none is found the window is emptied.
void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError("Record not found", this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // Number of records wanted ahead of the active one: 2 when centering in 5 slots, otherwise as
  // many as before.
  int before = (mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    int count = 0;
    while (count < before && GetPriorRecord()) ++count;
    FActiveRecord = count;
    GetNextRecords();
    // Near the end of the data the rest is filled from the front. With 5 slots, 2 records before
    // and 1 after, a further prior record moves the active one from slot 2 to 3.
    if (FRecordCount < FBufferCount) FActiveRecord += GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  ++FRefreshCount;
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

// --- editing ---

void TDataSet::UpdateRecord() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert &&
      FState != TDataSetState::dsSetKey)
    DatabaseError(kNotEditing, this);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (FState) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Links write their pending values first; those writes set FModified through deFieldChange,
      // so testing it earlier could cancel typed input.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::Edit() {
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  CheckActive();
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

// Enters dsInsert before DoOnNewRecord so that its handler can set field values. If it raises, the
// new record is cancelled and the window rebuilt.
void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by DoOnNewRecord do not count as changes, so CheckBrowseMode cancels a new record
  // nobody touched rather than posting it.
  FModified = false;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterInsert();
  DoAfterScroll();
}

// Puts an empty record in the active slot and pushes the old one down. In a full window of A B C
// with B active the result is A new B, and C drops into the spare. The new record carries B's
// bookmark as its position, or bfBOF when there is none.
void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark oldCurrent;
  if (FRecordCount > 0 && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
    oldCurrent.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), oldCurrent.data());
  }
  MoveBuffer(FRecordCount, FActiveRecord);  // a free buffer takes the active place
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (oldCurrent.empty())
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  else
    SetBookmarkData(buffer, oldCurrent.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  // The first read meets bfEOF in slot 0, sends the cursor to the end through InternalLast and
  // then goes backwards, so the new record ends up last.
  GetPriorRecords();
  FActiveRecord = FRecordCount - 1;
  InternalLast();
  CursorPosChanged();
  EndInsertAppend();
}

void TDataSet::InternalPost() {
  CheckRequiredFields();
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : FFields.FList) {
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
        field->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", field->DisplayName());
  }
}

void TDataSet::Post() {
  UpdateRecord();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforePost();
  // If this raises, the state is still dsEdit or dsInsert and the window is not rebuilt, so the
  // user can correct the values and post again.
  InternalPost();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforeCancel();
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == TDataSetState::dsInsert || FState == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

namespace {
// An Empty value leaves the field as it is, Null clears it. Values 5, Empty, Null set the first
// field, keep the second and clear the third; surplus values are ignored.
void SetFieldValues(TFields& fields, const std::vector<TVariant>& values) {
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < fields.Count(); ++i) {
    if (values[i].IsEmpty()) continue;
    TField* field = fields[static_cast<int>(i)];
    if (values[i].IsNull())
      field->Clear();
    else
      field->SetValue(values[i]);
  }
}
}  // namespace

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  try {
    SetFieldValues(FFields, values);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  try {
    SetFieldValues(FFields, values);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// --- bookmarks ---

bool TDataSet::BookmarkAvailable() {
  return Active() && FRecordCount > 0 && FState != TDataSetState::dsInsert &&
         GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if (!BookmarkAvailable()) return bookmark;
  bookmark.resize(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  // Runs before the guard is set, because a Post here sends its own deDataSetChange, which has to
  // count as a change of records.
  CheckBrowseMode();
  DoBeforeScroll();
  {
    const TMovingOnly moving(*this);
    InternalGotoBookmark(bookmark.data());
    Resync(rmExact | rmCenter);
  }
  DoAfterScroll();
}

// Orders bookmarks by their bytes, with an empty one after a filled one. When one is the start of
// the other the shorter comes first: 1 2 before 1 2 0.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c == 0) c = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// --- controls and links ---

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one records what the links last saw.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FDisableFieldsGeneration = FFieldsGeneration;
  }
  ++FDisableCount;
}

// Sends the links a summary of what they missed: the state first, if it differs, then a layout
// change when fields were recreated or else a data change. A surplus call is ignored.
void TDataSet::EnableControls() {
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  if (FDisableState != FState) NotifyLinks(TDataEvent::deUpdateState, nullptr, 0);
  if (FDisableState != TDataSetState::dsInactive && FState != TDataSetState::dsInactive) {
    const bool newFields = FFieldsGeneration != FDisableFieldsGeneration;
    NotifyLinks(newFields ? TDataEvent::deLayoutChange : TDataEvent::deDataSetChange, nullptr, 0);
  }
}

void TDataSet::NotifyLinks(TDataEvent event, TField* field, int distance) {
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources))
    source->DataEvent(event, field, distance);
}

// Marks the record modified, recalculates, then tells the links, so controls show calculated
// fields already up to date. While controls are disabled only the links are left out; the
// generation count and field->Change() go on.
void TDataSet::DataEvent(TDataEvent event, TField* field, int distance) {
  bool recalc = false;
  if (event == TDataEvent::deFieldChange && field) {
    if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc)
      FModified = true;
    // A change to a calculated field starts no recalculation, as the calculation itself sets such
    // fields.
    recalc = FState != TDataSetState::dsSetKey && FCalcFieldsSize > 0 && !field->Calculated() &&
             (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert);
  }
  if (recalc) GetCalcFields(ActiveBuffer());
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deUpdateRecord:
    case TDataEvent::deCheckBrowseMode:
    case TDataEvent::deFocusControl:
      break;
    default:
      // FMovingOnly spares a single deDataSetChange from counting as new records; exchange clears
      // it, so the next one counts.
      if (event == TDataEvent::deDataSetChange && std::exchange(FMovingOnly, false)) break;
      ++FRecordsGeneration;
  }
  if (FDisableCount == 0) NotifyLinks(event, field, distance);
  if (event == TDataEvent::deFieldChange && field) field->Change();
}

void TDataSet::AddDataSource(TDataSource* source) {
  FDataSources.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
}

bool TDataSet::IsLinkedTo(TDataSource* source) const {
  while (source) {
    TDataSet* dataSet = source->DataSet();
    if (!dataSet) return false;
    if (dataSet == this) return true;
    source = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
  TDataSetState old = SetTempState(state);
  TVariant value;
  try {
    value = field.Value();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  TDataSetState old = SetTempState(state);
  try {
    field.SetValue(value);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

// --- searching, filters, BLOBs: the defaults a descendant replaces ---

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) {
  return false;
}

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) {
  return TVariant::Null();
}

std::vector<TBookmark> TDataSet::ReadBookmarks(const TBookmark&, int) {
  DatabaseError("Operation not supported", this);
}

std::vector<TBookmark> TDataSet::ReadRows(const TBookmark& after, int max, const std::vector<TField*>& fields,
                                          const std::function<void(size_t)>& read) {
  std::vector<TBookmark> bookmarks = ReadBookmarks(after, max);
  if (!fields.empty()) ReadFields(bookmarks, fields, read);
  return bookmarks;
}

bool TDataSet::ReadRecord(const TBookmark&, const std::function<void()>&) {
  DatabaseError("Operation not supported", this);
}

void TDataSet::ReadFields(const std::vector<TBookmark>& bookmarks, const std::vector<TField*>&,
                          const std::function<void(size_t)>& read) {
  for (size_t i = 0; i < bookmarks.size(); ++i) ReadRecord(bookmarks[i], [&] { read(i); });
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

void TDataSet::SetFilterText(const std::string& text) {
  if (text == FFilterText) return;
  FFilterText = text;
  if (Active() && FFiltered) First();
}

void TDataSet::SetFiltered(bool filtered) {
  if (Active()) {
    // A pending edit is settled under the old filter setting, before First reads with the new one.
    CheckBrowseMode();
    FFiltered = filtered;
    First();
  } else {
    FFiltered = filtered;
  }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (options == FFilterOptions) return;
  FFilterOptions = options;
  if (Active() && FFiltered) First();
}

// Two handlers cannot be compared, so setting one re-reads the filtered records even when it is
// the same.
void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  FOnFilterRecord = std::move(handler);
  if (Active() && FFiltered) First();
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  DatabaseErrorFmt("Field '%s' is not a BLOB field", field.DisplayName(), this);
}

}  // namespace tvds
