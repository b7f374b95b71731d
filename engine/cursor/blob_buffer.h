#pragma once
// TOpenBlob: one BLOB value a cursor has opened, the value buffer (TBlobBuffer, blob_file.h) with
// the field it was opened on. It is an engine object, so a record buffer can refer to it by a
// 32-bit handle that the cursor checks against its open-BLOB list before use (no addresses in
// record bytes).
//
// BLOB field slot in a record buffer (at the field's record offset, 9 bytes):
//   0   u8    has-value flag (0 = null)
//   1   i32   0 empty; > 0 first block of the stored value; < 0 the negated handle of an open BLOB
//   5   u32   BLOB identifier of the stored value (every block of its chain carries it)
//
// Owned by the cursor's open-BLOB list; used by the cursor's thread only. The slot accessors raise
// 10753 for a field that is not a BLOB field or whose slot lies outside the buffer.

#include <cstdint>
#include <span>

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/safe_object.h"

namespace deziva {

namespace blob_slot_offset {
inline constexpr size_t HasValue = 0;
inline constexpr size_t Value = 1;
inline constexpr size_t BlobID = 5;
inline constexpr size_t Size = 9;
}  // namespace blob_slot_offset

// Open modes.
inline constexpr uint8_t BlobModeRead = 1;
inline constexpr uint8_t BlobModeReadWrite = 2;
inline constexpr uint8_t BlobModeCopy = 3;  // read for copying: never written back

inline constexpr size_t MaxOpenBlobs = 128;
// A value's size is a signed 32-bit number.
inline constexpr uint64_t MaxBlobSize = 0x7FFFFFFF;

struct TBlobSlot {
  bool HasValue = false;
  int32_t Value = 0;
  uint32_t BlobID = 0;
};

// REQUIRES nothing: a non-BLOB field or a slot outside the record raises 10753 with `names`.
TBlobSlot ReadBlobSlot(const TFieldDesc& field, std::span<const uint8_t> record, const TErrorNames& names);
void WriteBlobSlot(const TFieldDesc& field, std::span<uint8_t> record, const TBlobSlot& slot,
                   const TErrorNames& names);

class TOpenBlob : public TSafeObject, public TBlobBuffer {
 public:
  TOpenBlob(const TFieldDesc& field, bool tableNumbering);

  // The field descriptor it was opened on (cursor's or table's copy).
  const TFieldDesc Field;
  const bool TableNumbering;

  // The negated handle that record buffers hold while the BLOB is open: a remote cursor's record
  // images carry the server's handle.
  int32_t SlotValue() const { return -int32_t(ServerHandle != 0 ? ServerHandle : Handle()); }
  // Whether the handle fits a record slot (handles above 2^31 - 1 cannot be negated into one).
  bool HasSlotHandle() const { return Handle() <= MaxBlobSize; }
};

}  // namespace deziva
