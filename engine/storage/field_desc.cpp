/*
 * Converts a field descriptor between its in-memory form and its 768-byte file block, and hands
 * out version numbers for definitions. Both directions use the same offsets and text lengths, so a
 * change to one must be mirrored in the other.
 */
#include "engine/storage/field_desc.h"

#include <algorithm>
#include <atomic>

#include "engine/storage/byte_order.h"

namespace deziva {

namespace o = field_desc_offset;

void EncodeFieldDesc(const TFieldDesc& desc, std::span<uint8_t, FieldDescSize> bytes) {
  // Clearing first gives the in-memory-only area its zeros, since no later step writes there.
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  // The cast keeps the low 16 bits, so the built-in numbers -1 and -2 become 0xFFFF and 0xFFFE.
  PutLE<uint16_t>(bytes, o::FieldNumber, static_cast<uint16_t>(desc.FieldNumber));
  PutShortString(bytes, o::Name, FieldNameLength, desc.Name);
  PutShortString(bytes, o::Description, FieldDescriptionLength, desc.Description);
  bytes[o::FieldType] = desc.FieldType;
  bytes[o::SubType] = desc.SubType;
  PutLE<uint16_t>(bytes, o::Size, desc.Size);
  bytes[o::Decimals] = desc.Decimals;
  PutLE<uint16_t>(bytes, o::PhysicalSize, desc.PhysicalSize);
  bytes[o::PhysicalDecimals] = desc.PhysicalDecimals;
  PutLE<uint16_t>(bytes, o::RecordOffset, desc.RecordOffset);
  bytes[o::Required] = desc.Required ? 1 : 0;
  bytes[o::CharCase] = desc.CharCase;
  PutShortString(bytes, o::MinValue, FieldValueTextLength, desc.MinValue);
  PutShortString(bytes, o::MaxValue, FieldValueTextLength, desc.MaxValue);
  PutShortString(bytes, o::DefaultValue, FieldValueTextLength, desc.DefaultValue);
  bytes[o::Compression] = desc.Compression;
  bytes[o::Computed] = desc.Computed ? 1 : 0;
  std::copy(desc.Reserved.begin(), desc.Reserved.end(), bytes.begin() + o::Reserved);
}

TFieldDesc DecodeFieldDesc(std::span<const uint8_t, FieldDescSize> bytes) {
  // Expression handle, origin names and the other in-memory members keep their defaults, so a
  // round trip through the block loses them.
  TFieldDesc desc;
  uint16_t number = GetLE<uint16_t>(bytes, o::FieldNumber);
  // Undoes the cast made when encoding: 0xFFFF is 65535 - 65536 = -1, while 0xFFFD stays 65533.
  desc.FieldNumber = number >= 0xFFFE ? static_cast<int32_t>(number) - 0x10000 : number;
  desc.Name = GetShortString(bytes, o::Name, FieldNameLength);
  desc.Description = GetShortString(bytes, o::Description, FieldDescriptionLength);
  desc.FieldType = bytes[o::FieldType];
  desc.SubType = bytes[o::SubType];
  desc.Size = GetLE<uint16_t>(bytes, o::Size);
  desc.Decimals = bytes[o::Decimals];
  desc.PhysicalSize = GetLE<uint16_t>(bytes, o::PhysicalSize);
  desc.PhysicalDecimals = bytes[o::PhysicalDecimals];
  desc.RecordOffset = GetLE<uint16_t>(bytes, o::RecordOffset);
  // Any nonzero byte reads as true and is written back as 1.
  desc.Required = bytes[o::Required] != 0;
  desc.CharCase = bytes[o::CharCase];
  desc.MinValue = GetShortString(bytes, o::MinValue, FieldValueTextLength);
  desc.MaxValue = GetShortString(bytes, o::MaxValue, FieldValueTextLength);
  desc.DefaultValue = GetShortString(bytes, o::DefaultValue, FieldValueTextLength);
  desc.Compression = bytes[o::Compression];
  desc.Computed = bytes[o::Computed] != 0;
  std::copy(bytes.begin() + o::Reserved, bytes.end(), desc.Reserved.begin());
  return desc;
}

uint64_t NewDefinitionsVersion() {
  static std::atomic<uint64_t> last{0};
  // The first call returns 1, leaving 0 free. Relaxed order is enough because the atomic addition
  // alone makes the numbers unique; it does not publish other data between threads.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace deziva
