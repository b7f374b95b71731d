#pragma once
// Trigger records: what the engine component's trigger and trigger-error events see of the record
// the engine is inserting, updating or deleting.
//
// TDEZIVARecordDataSet is a one-record dataset over two buffers the engine owns (the record being
// written and the record as it was); its fields read the first, and the second in the old-value
// state. A before-trigger puts it into edit state, so what the handler writes into its fields goes
// into the record the engine writes. Calculated fields are not offered: the engine's buffers hold
// the record alone. TDEZIVARecord owns one and binds it to a record.
//
// TTriggerDispatcher is installed in the engine core by the engine component: it finds (or wraps)
// the session and database components of the engine session and database, keeps one TDEZIVARecord
// per cursor from a before-trigger to its after-trigger, and turns a handler's exception that is no
// engine error into engine error 11314 ("An error occurred during a trigger on the table '%s' -
// %s"). Trigger kinds: 0 before insert, 1 after insert, 2 before update, 3 after update, 4 before
// delete, 5 after delete; error kinds 0 insert, 1 update, 3 delete.
//
// Not thread-safe beyond the record map (guarded): a record operation runs its triggers on its own
// thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dbaccess/base_dataset.h"
namespace deziva {
class TDataCursor;
struct TTriggerRecord;
enum class TTriggerKind : uint8_t;
enum class TTriggerErrorKind : uint8_t;
enum TDataAction : uint8_t;
}  // namespace deziva

namespace dezivadb {

class TDEZIVAEngine;

class TDEZIVARecordDataSet : public TDEZIVABaseDataSet {
 public:
  TDEZIVARecordDataSet();
  ~TDEZIVARecordDataSet() override;

  // Binds the buffers (RecordSize bytes each, owned by the engine) and the record number.
  void Bind(deziva::TDataCursor& cursor, int32_t recordNumber, bool tableFields, uint8_t* oldValues,
            uint8_t* current);
  int RecordCount() override { return 1; }
  int RecNo() override { return FRecordNumber; }

  bool GetActiveRecordBuffer(tvds::TRecordBuffer& buffer) override;
  bool GetFieldData(tvds::TField& field, void* buffer) override;
  void SetFieldData(tvds::TField& field, const void* buffer) override;
  bool GetIsIndexField(tvds::TField& field) override;
  void SetStateFieldValue(tvds::TDataSetState state, tvds::TField& field,
                          const tvds::TVariant& value) override;
  std::unique_ptr<tvds::TStream> CreateBlobStream(tvds::TField& field, tvds::TBlobStreamMode mode) override;
  void CloseBlob(tvds::TField& field) override;
  bool TableFieldNumbering() const override { return FTableFields; }
  bool BlobWritesNeedEditMode() const override { return false; }
  std::string ClassName() const override { return "TDEZIVARecordDataSet"; }

 protected:
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  tvds::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(tvds::TRecordBuffer& buffer) override;
  uint16_t GetRecordSize() override { return 1; }
  int CalcFieldsOffset() override { return 0; }
  void InternalInitRecord(tvds::TRecordBuffer) override {}
  tvds::TGetResult GetRecord(tvds::TRecordBuffer buffer, tvds::TGetMode mode, bool doCheck) override;
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalPost() override {}
  void InternalAddRecord(tvds::TRecordBuffer, bool) override {}
  void InternalDelete() override {}
  tvds::TBookmarkFlag GetBookmarkFlag(tvds::TRecordBuffer) override { return tvds::TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(tvds::TRecordBuffer, tvds::TBookmarkFlag) override {}
  void GetBookmarkData(tvds::TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(tvds::TRecordBuffer, const uint8_t*) override {}
  void InternalGotoBookmark(const uint8_t*) override {}
  void InternalSetToRecord(tvds::TRecordBuffer) override {}

 private:
  std::span<uint8_t> Span(uint8_t* buffer) const;
  void ReadField(int fieldNo, uint8_t* record, bool& isNull, std::span<uint8_t> value) const;

  bool FTableFields = false;
  int32_t FRecordNumber = 0;
  uint8_t* FCurrent = nullptr;
  uint8_t* FOldValues = nullptr;
  int FPosition = 0;
  std::vector<int16_t> FIndexFields;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;
};

class TDEZIVARecord {
 public:
  TDEZIVARecord() = default;
  TDEZIVARecord(const TDEZIVARecord&) = delete;
  TDEZIVARecord& operator=(const TDEZIVARecord&) = delete;

  TDEZIVARecordDataSet& DataSet() { return FDataSet; }
  // Stores the binding, then refreshes the open dataset or opens it.
  void Bind(deziva::TDataCursor& cursor, int32_t recordNumber, bool tableFields, uint8_t* oldValues,
            uint8_t* current);
  void Edit() { FDataSet.Edit(); }
  bool IsEditing() const { return FDataSet.State() == tvds::TDataSetState::dsEdit; }
  // Posts when modified, else cancels; what was written into the buffer stays written.
  void EndEdit();

 private:
  TDEZIVARecordDataSet FDataSet;
  deziva::TDataCursor* FBoundCursor = nullptr;
};

class TTriggerDispatcher {
 public:
  explicit TTriggerDispatcher(TDEZIVAEngine& engine) : FEngine(engine) {}
  // Takes both hooks out of the core again.
  ~TTriggerDispatcher();
  TTriggerDispatcher(const TTriggerDispatcher&) = delete;
  TTriggerDispatcher& operator=(const TTriggerDispatcher&) = delete;
  // Installs both hooks in the engine's core.
  void Install();
  void Dispatch(deziva::TTriggerKind kind, const deziva::TTriggerRecord& record);
  deziva::TDataAction DispatchError(deziva::TTriggerErrorKind kind, const deziva::TTriggerRecord& record,
                                    const std::exception& error);

 private:
  TDEZIVARecord& RecordOf(deziva::TDataCursor* cursor);
  void Forget(deziva::TDataCursor* cursor);

  TDEZIVAEngine& FEngine;
  std::mutex FLock;
  std::map<deziva::TDataCursor*, std::unique_ptr<TDEZIVARecord>> FRecords;
};

}  // namespace dezivadb
