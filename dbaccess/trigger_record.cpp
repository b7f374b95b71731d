/*
 * Lets trigger and trigger-error handlers see the engine's record buffers as a dataset holding one
 * record. The engine's hooks lead to Dispatch and DispatchError, which resolve the session and
 * database components, take the cursor's trigger record from a locked map, bind it to the buffers
 * and run the handler. After a before handler the record stays in edit state, and that edit is
 * ended later, in the after phase or in error dispatch. Field access goes straight through the
 * cursor to the bound buffers, so they must outlive the handler's call.
 */
#include "dbaccess/trigger_record.h"

#include <algorithm>
#include <cstring>

#include "dbaccess/blob_stream.h"
#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/session_component.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

using tvds::TDataSetState;

// ---- the record dataset

TDEZIVARecordDataSet::TDEZIVARecordDataSet() : TDEZIVABaseDataSet(nullptr) {}

// Done here because virtual calls made from the base destructor no longer reach this class's
// overrides.
TDEZIVARecordDataSet::~TDEZIVARecordDataSet() {
  DestroyDataSet();
}

// Keeps pointers only. Position 1 means "on the record", so refreshing an open dataset finds it
// current; opening starts again at 0.
void TDEZIVARecordDataSet::Bind(deziva::TDataCursor& cursor, int32_t recordNumber, bool tableFields,
                                uint8_t* oldValues, uint8_t* current) {
  FHandle = &cursor;
  FRecordNumber = recordNumber;
  FTableFields = tableFields;
  FOldValues = oldValues;
  FCurrent = current;
  FPosition = 1;
}

std::span<uint8_t> TDEZIVARecordDataSet::Span(uint8_t* buffer) const {
  return {buffer, FHandle->RecordSize()};
}

void TDEZIVARecordDataSet::InternalOpen() {
  // Clearing the flag makes Update rebuild the definitions, which may still describe another
  // cursor's fields from an earlier open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  FIndexFields.clear();
  if (!FHandle->IsPhysicalOrder()) FIndexFields = FHandle->KeyFields();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Position 0 lies before the record, so the first gmNext moves to 1 and returns it.
  FPosition = 0;
}

void TDEZIVARecordDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFields.clear();
}

void TDEZIVARecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (!FHandle) return;
  for (int32_t i = 1; i <= FHandle->FieldCount(); ++i) {
    const deziva::TFieldDesc& desc = FTableFields ? FHandle->TableFieldDef(i) : FHandle->FieldDefByNumber(i);
    // Skipped fields leave gaps, since FieldNo stays the cursor's own number: with field 2 of 3
    // hidden, the definitions carry 1 and 3. Reads and writes pass that number back to the cursor.
    if (desc.Hidden || (FTableFields && desc.Computed)) continue;
    TFieldDefAttributes attributes = DescriptorToFieldDef(desc);
    attributes.FieldNo = i;
    AddFieldDef(attributes);
  }
}

// Each buffer is a separate allocation, so its address stays valid while FBuffers grows.
tvds::TRecordBuffer TDEZIVARecordDataSet::AllocRecordBuffer() {
  // The record lives in the engine's buffers; the framework's buffers only stand for it.
  FBuffers.push_back(std::make_unique<uint8_t[]>(1));
  FBuffers.back()[0] = 0;
  return FBuffers.back().get();
}

void TDEZIVARecordDataSet::FreeRecordBuffer(tvds::TRecordBuffer& buffer) {
  auto it = std::find_if(FBuffers.begin(), FBuffers.end(), [&](const auto& b) { return b.get() == buffer; });
  if (it != FBuffers.end()) FBuffers.erase(it);
  buffer = nullptr;
}

// FPosition is 0 before the record, 1 on it and 2 after it. From 1, gmNext goes to 2 and reports
// the end, and a gmPrior from there comes back to 1 and succeeds. The min and max stop repeated
// calls from leaving 0 to 2.
tvds::TGetResult TDEZIVARecordDataSet::GetRecord(tvds::TRecordBuffer, tvds::TGetMode mode, bool) {
  if (!FHandle || !FCurrent) return tvds::TGetResult::grError;
  switch (mode) {
    case tvds::TGetMode::gmCurrent:
      return FPosition == 1  ? tvds::TGetResult::grOK
             : FPosition > 1 ? tvds::TGetResult::grEOF
                             : tvds::TGetResult::grBOF;
    case tvds::TGetMode::gmNext:
      FPosition = std::min(FPosition + 1, 2);
      return FPosition <= 1 ? tvds::TGetResult::grOK : tvds::TGetResult::grEOF;
    case tvds::TGetMode::gmPrior:
      FPosition = std::max(FPosition - 1, 0);
      return FPosition < 1 ? tvds::TGetResult::grBOF : tvds::TGetResult::grOK;
  }
  return tvds::TGetResult::grError;
}

// The old-value state alone selects FOldValues. A null buffer gives false, which GetFieldData
// reports as a null field.
bool TDEZIVARecordDataSet::GetActiveRecordBuffer(tvds::TRecordBuffer& buffer) {
  buffer = State() == TDataSetState::dsOldValue ? FOldValues : FCurrent;
  return buffer != nullptr;
}

void TDEZIVARecordDataSet::ReadField(int fieldNo, uint8_t* record, bool& isNull,
                                     std::span<uint8_t> value) const {
  if (FTableFields)
    FHandle->GetTableField(fieldNo, Span(record), isNull, value);
  else
    FHandle->GetField(fieldNo, Span(record), isNull, value);
}

bool TDEZIVARecordDataSet::GetFieldData(tvds::TField& field, void* buffer) {
  tvds::TRecordBuffer record;
  if (!FHandle || field.FieldNo() <= 0 || !GetActiveRecordBuffer(record)) return false;
  bool isNull = true;
  std::span<uint8_t> value;
  // Without a buffer the span stays empty, and the call only answers whether the field has a
  // value.
  if (buffer) value = {static_cast<uint8_t*>(buffer), static_cast<size_t>(field.DataSize())};
  ReadField(field.FieldNo(), record, isNull, value);
  return !isNull;
}

void TDEZIVARecordDataSet::SetFieldData(tvds::TField& field, const void* buffer) {
  // The states let through do not include the old-value state, so the write below can only reach
  // FCurrent.
  const TDataSetState state = State();
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert && state != TDataSetState::dsSetKey)
    tvds::DatabaseError("Table is not in edit or insert mode", this);
  tvds::TRecordBuffer record;
  if (FHandle && field.FieldNo() > 0 && GetActiveRecordBuffer(record)) {
    std::span<const uint8_t> value;
    if (buffer) value = {static_cast<const uint8_t*>(buffer), static_cast<size_t>(field.DataSize())};
    if (FTableFields)
      FHandle->PutTableField(field.FieldNo(), Span(record), value);
    else
      FHandle->PutField(field.FieldNo(), Span(record), value);
  }
  DataEvent(tvds::TDataEvent::deFieldChange, &field);
}

bool TDEZIVARecordDataSet::GetIsIndexField(tvds::TField& field) {
  return field.FieldNo() > 0 &&
         std::find(FIndexFields.begin(), FIndexFields.end(), field.FieldNo()) != FIndexFields.end();
}

void TDEZIVARecordDataSet::SetStateFieldValue(TDataSetState state, tvds::TField& field,
                                              const tvds::TVariant& value) {
  if (state == TDataSetState::dsOldValue) return;
  TDEZIVABaseDataSet::SetStateFieldValue(state, field, value);
}

std::unique_ptr<tvds::TStream> TDEZIVARecordDataSet::CreateBlobStream(tvds::TField& field,
                                                                      tvds::TBlobStreamMode mode) {
  return std::make_unique<TDEZIVABlobStream>(field, mode);
}

void TDEZIVARecordDataSet::CloseBlob(tvds::TField& field) {
  tvds::TRecordBuffer record;
  if (!FHandle || field.FieldNo() <= 0 || !GetActiveRecordBuffer(record)) return;
  FHandle->FreeBlob(field.FieldNo(), Span(record), false, FTableFields);
}

// ---- the trigger record

void TDEZIVARecord::Bind(deziva::TDataCursor& cursor, int32_t recordNumber, bool tableFields,
                         uint8_t* oldValues, uint8_t* current) {
  // The fields were built for the previous cursor, so the dataset closes while FHandle still
  // points to that one. With the same cursor the fields are kept and only refreshed.
  if (FDataSet.Active() && FBoundCursor != &cursor) FDataSet.Close();
  FDataSet.Bind(cursor, recordNumber, tableFields, oldValues, current);
  FBoundCursor = &cursor;
  if (FDataSet.Active())
    FDataSet.Refresh();
  else
    FDataSet.Open();
}

// Does nothing outside edit state, so it can be called whether or not a before handler ran.
// InternalPost is empty, so posting writes nothing further.
void TDEZIVARecord::EndEdit() {
  if (!IsEditing()) return;
  if (FDataSet.Modified())
    FDataSet.Post();
  else
    FDataSet.Cancel();
}

// ---- the dispatchers

namespace {

// The session and database components of an engine session and database: the components that
// own them, or wrappers made for the call.
struct TTriggerContext {
  // Point to existing components or to the wrappers below, so they must not be used after the
  // context is gone.
  TDEZIVASession* Session = nullptr;
  TDEZIVADatabase* Database = nullptr;
  std::unique_ptr<TDEZIVASession> OwnSession;
  std::unique_ptr<TDEZIVADatabase> OwnDatabase;
  ~TTriggerContext() {
    OwnDatabase.reset();
    OwnSession.reset();
  }
};

// Looks for the component already attached to the engine's session, then for that session's
// component on the cursor's directory, and wraps whichever is not found. An inactive session is
// passed over before its handle is read. Needs both Session and Cursor set in the record.
void Resolve(TDEZIVAEngine& engine, const deziva::TTriggerRecord& record, TTriggerContext& context) {
  for (int i = 0; i < engine.SessionCount() && !context.Session; ++i) {
    TDEZIVASession* session = engine.Sessions(i);
    if (session && session->Active() && &session->Handle() == record.Session) context.Session = session;
  }
  if (!context.Session) {
    context.OwnSession = std::make_unique<TDEZIVASession>(nullptr);
    context.OwnSession->AttachEngineSession(*record.Session);
    context.Session = context.OwnSession.get();
  }
  deziva::TDataDirectory* directory = &record.Cursor->Directory();
  for (int i = 0; i < context.Session->DatabaseCount() && !context.Database; ++i) {
    TDEZIVADatabase* database = context.Session->Databases(i);
    if (database->Handle() == directory) context.Database = database;
  }
  if (!context.Database) {
    context.OwnDatabase = std::make_unique<TDEZIVADatabase>(nullptr);
    context.OwnDatabase->AttachEngineDatabase(*directory);
    context.Database = context.OwnDatabase.get();
  }
}

}  // namespace

void TTriggerDispatcher::Install() {
  deziva::TEngineHooks& hooks = FEngine.Core().Hooks();
  // Lambdas without captures convert to plain function pointers, so the dispatcher travels as the
  // self argument. The core holds this address until the destructor clears both hooks.
  hooks.SetTriggerHandler(this,
                          [](void* self, deziva::TTriggerKind kind, const deziva::TTriggerRecord& record) {
                            static_cast<TTriggerDispatcher*>(self)->Dispatch(kind, record);
                          });
  hooks.SetTriggerErrorHandler(
      this, [](void* self, deziva::TTriggerErrorKind kind, const deziva::TTriggerRecord& record,
               const std::exception& error, deziva::TDataAction& action) {
        action = static_cast<TTriggerDispatcher*>(self)->DispatchError(kind, record, error);
      });
}

TTriggerDispatcher::~TTriggerDispatcher() {
  deziva::TEngineHooks& hooks = FEngine.Core().Hooks();
  hooks.SetTriggerHandler(nullptr, nullptr);
  hooks.SetTriggerErrorHandler(nullptr, nullptr);
}

// The lock covers only the map. The returned reference stays valid without it, because the record
// is a heap object that other insertions do not move; Forget ends its life.
TDEZIVARecord& TTriggerDispatcher::RecordOf(deziva::TDataCursor* cursor) {
  std::lock_guard guard(FLock);
  std::unique_ptr<TDEZIVARecord>& record = FRecords[cursor];
  if (!record) record = std::make_unique<TDEZIVARecord>();
  return *record;
}

void TTriggerDispatcher::Forget(deziva::TDataCursor* cursor) {
  // Declared outside the locked block so that the record, whose destructor tears down a dataset,
  // is destroyed after the lock is released.
  std::unique_ptr<TDEZIVARecord> gone;
  {
    std::lock_guard guard(FLock);
    auto it = FRecords.find(cursor);
    if (it == FRecords.end()) return;
    gone = std::move(it->second);
    FRecords.erase(it);
  }
}

void TTriggerDispatcher::Dispatch(deziva::TTriggerKind kind, const deziva::TTriggerRecord& record) {
  TDEZIVAEngine& e = FEngine;
  // With no handler assigned, an operation costs only these tests: nothing is resolved and no
  // trigger record is made.
  if (!e.BeforeInsertTrigger && !e.AfterInsertTrigger && !e.BeforeUpdateTrigger && !e.AfterUpdateTrigger &&
      !e.BeforeDeleteTrigger && !e.AfterDeleteTrigger)
    return;
  if (!record.Cursor || !record.Session) return;
  deziva::TDataCursor& cursor = *record.Cursor;
  const std::string tableName = cursor.GetOriginalTableName();
  TTriggerContext context;
  Resolve(e, record, context);
  TDEZIVARecord& trigger = RecordOf(&cursor);

  // Points at the engine component's own member, so testing *event tells whether a handler is
  // assigned for this kind.
  const TDEZIVAEngine::TTriggerEvent* event = nullptr;
  bool before = false;
  switch (kind) {
    case deziva::TTriggerKind::BeforeInsert:
      event = &e.BeforeInsertTrigger, before = true;
      break;
    case deziva::TTriggerKind::AfterInsert:
      event = &e.AfterInsertTrigger;
      break;
    case deziva::TTriggerKind::BeforeUpdate:
      event = &e.BeforeUpdateTrigger, before = true;
      break;
    case deziva::TTriggerKind::AfterUpdate:
      event = &e.AfterUpdateTrigger;
      break;
    case deziva::TTriggerKind::BeforeDelete:
      event = &e.BeforeDeleteTrigger, before = true;
      break;
    case deziva::TTriggerKind::AfterDelete:
      event = &e.AfterDeleteTrigger;
      break;
  }
  try {
    if (before) {
      // An after handler alone is reason enough to open the BLOBs here, since the after phase does
      // not open them.
      const bool updating =
          kind == deziva::TTriggerKind::BeforeUpdate && (e.BeforeUpdateTrigger || e.AfterUpdateTrigger);
      const bool deleting =
          kind == deziva::TTriggerKind::BeforeDelete && (e.BeforeDeleteTrigger || e.AfterDeleteTrigger);
      // The record's BLOBs as the handlers see them; the operation releases them at its end.
      if ((updating || deleting) && record.RecordBuffer && cursor.HasBlobFields())
        cursor.OpenAllBlobs({record.RecordBuffer, cursor.RecordSize()});
      if (!*event) return;
      // In the first branch only the dataset is rebound: the trigger record's Bind would also
      // refresh it in the middle of the edit.
      if (trigger.IsEditing()) {
        // An edit left by a retried operation goes on, on this attempt's buffers.
        trigger.DataSet().Bind(cursor, record.RecordNumber, true, record.RecordBuffer,
                               record.SecondRecordBuffer);
      } else {
        trigger.Bind(cursor, record.RecordNumber, true, record.RecordBuffer, record.SecondRecordBuffer);
        trigger.Edit();
      }
      try {
        (*event)(e, *context.Session, *context.Database, tableName, trigger);
      } catch (...) {
        // Ends the edit before the outer clauses drop the record and pass on or convert the
        // exception.
        trigger.EndEdit();
        throw;
      }
      return;  // still editing: the changes go into the record the engine writes
    }
    // The edit left by the before handler ends first, because Bind refreshes the dataset.
    trigger.EndEdit();
    if (*event) {
      trigger.Bind(cursor, record.RecordNumber, true, record.RecordBuffer, record.SecondRecordBuffer);
      (*event)(e, *context.Session, *context.Database, tableName, trigger);
    }
    // Destroys the object behind trigger, so that reference must not be used from here on.
    Forget(&cursor);
  } catch (const deziva::EDEZIVAEngineError&) {
    Forget(&cursor);
    throw;
  } catch (const std::exception& error) {
    Forget(&cursor);
    // The cursor's names are completed with the original table name and the handler's message for
    // the error text.
    deziva::TErrorNames names = cursor.ErrorNames();
    names.TableName = tableName;
    names.Message = error.what();
    deziva::RaiseEngineError(deziva::DEZIVA_TRIGGERERROR, names);
  }
}

deziva::TDataAction TTriggerDispatcher::DispatchError(deziva::TTriggerErrorKind kind,
                                                      const deziva::TTriggerRecord& record,
                                                      const std::exception& error) {
  // The answer when no handler is assigned or the handler leaves action unchanged.
  deziva::TDataAction action = deziva::daFail;
  TDEZIVAEngine& e = FEngine;
  if ((!e.OnInsertError && !e.OnUpdateError && !e.OnDeleteError) || !record.Cursor || !record.Session)
    return action;
  deziva::TDataCursor& cursor = *record.Cursor;
  TTriggerContext context;
  Resolve(e, record, context);
  TDEZIVARecord& trigger = RecordOf(&cursor);
  const TDEZIVAEngine::TTriggerErrorEvent& event = kind == deziva::TTriggerErrorKind::Insert ? e.OnInsertError
                                                   : kind == deziva::TTriggerErrorKind::Update
                                                       ? e.OnUpdateError
                                                       : e.OnDeleteError;
  if (event) {
    // An edit still open from the before handler is shown as it stands. Otherwise the one record
    // buffer serves as both old and current values.
    if (!trigger.IsEditing()) {
      trigger.Bind(cursor, record.RecordNumber, true, record.RecordBuffer, record.RecordBuffer);
      trigger.Edit();
    }
    event(e, *context.Session, *context.Database, cursor.GetOriginalTableName(), trigger, error, action);
  }
  // On a retry the record stays in the map and in edit state, and the next before trigger for this
  // cursor carries on with it. With another action the edit ends and the record goes.
  if (action != deziva::daRetry) {
    trigger.EndEdit();
    Forget(&cursor);
  }
  return action;
}

}  // namespace dezivadb
