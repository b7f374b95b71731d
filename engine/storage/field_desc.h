#pragma once
// The field descriptor: one 768-byte block per field in a data file (after the 512-byte header),
// and the in-memory form every layer above uses for a field.
//
// Descriptor layout (all integers little-endian; a short string of n characters takes n + 1 bytes:
// a length byte, then the characters):
//
//   offset size  meaning
//     0     2    field number = position 1..F (0xFFFF / 0xFFFE are the built-ins RecordID / RecordHash)
//     2    61    name, short string of up to 60 characters
//    63   101    description, up to 100 characters
//   164     1    field type (field_types.h)
//   165     1    subtype
//   166     2    declared size (characters or bytes for types 1, 9, 15; else 0)
//   168     1    decimals (BCD only)
//   169     2    stored size of the value in the record
//   171     1    stored decimals (a copy of the decimals)
//   172     2    record offset of the field's null flag; the value follows it
//   174     1    required
//   175     1    character case: 0 unchanged, 1 lower, 2 upper
//   176   101    minimum value as text
//   277   101    maximum value as text
//   378   101    default value as text
//   479     1    compression level 0..9 (BLOB fields)
//   480     1    computed: no place in the record
//   481   211    in-memory only (expression handle, hidden mark, origin name, source field number,
//                last looked-up position, origin database); written as zero in table files
//   692    76    reserved, kept as read
//
// Thread-safety: plain value type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace deziva {

inline constexpr size_t FieldDescSize = 768;

namespace field_desc_offset {
inline constexpr size_t FieldNumber = 0;
inline constexpr size_t Name = 2;
inline constexpr size_t Description = 63;
inline constexpr size_t FieldType = 164;
inline constexpr size_t SubType = 165;
inline constexpr size_t Size = 166;
inline constexpr size_t Decimals = 168;
inline constexpr size_t PhysicalSize = 169;
inline constexpr size_t PhysicalDecimals = 171;
inline constexpr size_t RecordOffset = 172;
inline constexpr size_t Required = 174;
inline constexpr size_t CharCase = 175;
inline constexpr size_t MinValue = 176;
inline constexpr size_t MaxValue = 277;
inline constexpr size_t DefaultValue = 378;
inline constexpr size_t Compression = 479;
inline constexpr size_t Computed = 480;
inline constexpr size_t MemoryOnly = 481;
inline constexpr size_t Reserved = 692;
}  // namespace field_desc_offset

inline constexpr size_t FieldNameLength = 60;
inline constexpr size_t FieldDescriptionLength = 100;
inline constexpr size_t FieldValueTextLength = 100;
inline constexpr size_t FieldDescReservedSize = FieldDescSize - field_desc_offset::Reserved;

static_assert(field_desc_offset::Description == field_desc_offset::Name + 1 + FieldNameLength);
static_assert(field_desc_offset::FieldType == field_desc_offset::Description + 1 + FieldDescriptionLength);
static_assert(field_desc_offset::MaxValue == field_desc_offset::MinValue + 1 + FieldValueTextLength);
static_assert(field_desc_offset::DefaultValue == field_desc_offset::MaxValue + 1 + FieldValueTextLength);
static_assert(field_desc_offset::Compression == field_desc_offset::DefaultValue + 1 + FieldValueTextLength);
static_assert(FieldDescReservedSize == 76);

// Field numbers of the built-in descriptors.
inline constexpr int32_t RecordIDFieldNumber = -1;
inline constexpr int32_t RecordHashFieldNumber = -2;

// Character case of string values (byte 175).
inline constexpr uint8_t CharCaseUnchanged = 0;
inline constexpr uint8_t CharCaseLower = 1;
inline constexpr uint8_t CharCaseUpper = 2;

struct TFieldDesc {
  int32_t FieldNumber = 0;
  std::string Name;
  std::string Description;
  uint8_t FieldType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Decimals = 0;
  uint16_t PhysicalSize = 0;
  uint8_t PhysicalDecimals = 0;
  uint16_t RecordOffset = 0;
  bool Required = false;
  uint8_t CharCase = CharCaseUnchanged;
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  uint8_t Compression = 0;
  bool Computed = false;

  // In memory only: never written to a table file.
  uint32_t ExpressionHandle = 0;  // registry handle of a computed field's compiled expression
  bool Hidden = false;
  std::string OriginName;
  uint16_t SourceFieldNumber = 0;
  uint16_t LookupPosition = 0;
  std::string OriginDatabase;

  std::array<uint8_t, FieldDescReservedSize> Reserved{};

  bool operator==(const TFieldDesc&) const = default;
};

// Writes the file form of a descriptor: texts cut to their fields, bytes after a text and the
// in-memory-only area zero.
void EncodeFieldDesc(const TFieldDesc& desc, std::span<uint8_t, FieldDescSize> bytes);

// Reads a descriptor from its file form. A text length byte beyond its field is read as the field's
// length. REQUIRES: bytes.size() >= FieldDescSize (callers check the block they read).
TFieldDesc DecodeFieldDesc(std::span<const uint8_t, FieldDescSize> bytes);

// A number that no earlier call returned in this process. The table files stamp their field and
// index definitions with one whenever those change, so that what a cursor derived from them (key
// layouts, index trees) can tell that it is stale. Thread-safe.
uint64_t NewDefinitionsVersion();

}  // namespace deziva
