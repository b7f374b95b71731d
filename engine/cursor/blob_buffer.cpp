/*
 * Reads and writes the nine-byte slot that stands for a BLOB field inside a record buffer, and
 * sets up the object for an opened BLOB. Both accessors check the slot first, so a wrong field
 * raises an error before a byte is touched.
 */
#include "engine/cursor/blob_buffer.h"

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {
// The whole slot must fit: at offset 20 the record needs at least 29 bytes. The error carries the
// field's name on a copy of the names.
void CheckSlot(const TFieldDesc& field, size_t recordSize, const TErrorNames& names) {
  if (field.FieldType == ftBlob && size_t(field.RecordOffset) + blob_slot_offset::Size <= recordSize) return;
  TErrorNames withField = names;
  withField.FieldName = field.Name;
  RaiseEngineError(DEZIVA_NOTABLOB, withField);
}
}  // namespace

TBlobSlot ReadBlobSlot(const TFieldDesc& field, std::span<const uint8_t> record, const TErrorNames& names) {
  CheckSlot(field, record.size(), names);
  const std::span<const uint8_t> slot = record.subspan(field.RecordOffset, blob_slot_offset::Size);
  return {.HasValue = slot[blob_slot_offset::HasValue] != 0,
          .Value = GetLE<int32_t>(slot, blob_slot_offset::Value),
          .BlobID = GetLE<uint32_t>(slot, blob_slot_offset::BlobID)};
}

void WriteBlobSlot(const TFieldDesc& field, std::span<uint8_t> record, const TBlobSlot& value,
                   const TErrorNames& names) {
  CheckSlot(field, record.size(), names);
  const std::span<uint8_t> slot = record.subspan(field.RecordOffset, blob_slot_offset::Size);
  slot[blob_slot_offset::HasValue] = value.HasValue ? 1 : 0;
  PutLE<int32_t>(slot, blob_slot_offset::Value, value.Value);
  PutLE<uint32_t>(slot, blob_slot_offset::BlobID, value.BlobID);
}

TOpenBlob::TOpenBlob(const TFieldDesc& field, bool tableNumbering) : Field(field), TableNumbering(tableNumbering) {
  CompressionLevel = field.Compression;
}

}  // namespace deziva
