#pragma once
// Checked reads of a server's answer shared by the remote cursor's files: every length is checked
// before use, and a damaged answer raises 15002.

#include <cstdint>
#include <cstring>
#include <span>

#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "engine/storage/remote_frame.h"

namespace deziva::remote_reads {

[[noreturn]] inline void RaiseDamaged() {
  RaiseEngineError(DEZIVA_UNCOMPRESS);
}

inline double ReadDouble(TFrameReader& reader) {
  const uint64_t bits = reader.ReadU64();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A parameter of exactly `size` bytes.
inline std::span<const uint8_t> ReadExactly(TFrameReader& reader, size_t size) {
  const std::span<const uint8_t> param = reader.ReadParam();
  if (param.size() != size) RaiseDamaged();
  return param;
}

// A percentage of a progress call-back: at most four bytes.
inline int32_t ReadPercent(TFrameReader& reader) {
  const std::span<const uint8_t> bytes = reader.ReadParam();
  if (bytes.size() > 4) RaiseDamaged();
  return static_cast<int32_t>(GetLE(bytes.data(), bytes.size()));
}

inline int32_t ReadI32(TFrameReader& reader) {
  return static_cast<int32_t>(reader.ReadU32());
}

// The checks the data file makes of its descriptors: every stored value lies inside the record
// and is as long as its type says, since the cursor reads values by type.
inline bool FieldSound(const TFieldDesc& d, uint32_t recordSize) {
  if (d.Computed) return false;
  if (d.PhysicalSize != FieldPhysicalSize(d.FieldType, d.SubType, d.Size)) return false;
  return d.RecordOffset >= FirstFieldOffset && uint32_t{d.RecordOffset} + d.PhysicalSize + 1 <= recordSize;
}

}  // namespace deziva::remote_reads
