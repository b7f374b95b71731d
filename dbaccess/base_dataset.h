#pragma once
// TDEZIVABaseDataSet: the base of every dataset that shows engine records through the framework's
// dataset protocol. It holds the engine cursor (nullptr while closed) and declares the record
// buffer that field reads and writes use in the current state, and how one field definition is
// added from the attributes of an engine field descriptor.
//
// DescriptorToFieldDef maps an engine field descriptor to a framework type (field_type_map.h) and
// size: the declared size of strings, bytes and varbytes, the decimals of BCD. ftUnknown never
// becomes a field definition. Hidden descriptors (an SQL result's helper columns) are skipped by
// the datasets.
//
// Not thread-safe. Owned by its owner component; the cursor it holds belongs to the descendant.

#include <cstdint>
#include <string>

#include "dbaccess/definitions.h"
#include "dbaccess/field_type_map.h"
#include "engine/storage/field_desc.h"
#include "platform/dataset/dataset.h"

namespace deziva {
class TDataCursor;
}

namespace dezivadb {

// What DescriptorToFieldDef reads from a descriptor.
struct TFieldDefAttributes {
  int FieldNo = 0;
  std::string Name;
  tvds::TFieldType DataType = tvds::TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue, MinValue, MaxValue, Description;
  TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
  uint8_t Compression = 0;
};
TFieldDefAttributes DescriptorToFieldDef(const deziva::TFieldDesc& desc);

class TDEZIVABaseDataSet : public tvds::TDataSet {
 public:
  using tvds::TDataSet::TDataSet;

  // The open cursor, or nullptr.
  deziva::TDataCursor* Handle() const { return FHandle; }
  // The buffer field reads and writes use in the current state; false when there is none.
  virtual bool GetActiveRecordBuffer(tvds::TRecordBuffer& buffer) = 0;
  // Adds a framework field definition unless the type is ftUnknown; ftAutoInc is never required.
  virtual void AddFieldDef(const TFieldDefAttributes& attributes);
  // Whether field numbers of BLOB operations are the table's own (the trigger record's).
  virtual bool TableFieldNumbering() const { return false; }
  // Whether a BLOB write stream outside edit, insert and set-key is an error (true) or silently
  // becomes a read stream (false).
  virtual bool BlobWritesNeedEditMode() const { return true; }
  // Raises a field-change event for a BLOB field a stream changed (exceptions go to the
  // application's handler).
  void BlobChanged(tvds::TField& field);

  std::string ClassName() const override { return "TDEZIVABaseDataSet"; }

 protected:
  deziva::TDataCursor* FHandle = nullptr;
};

}  // namespace dezivadb
