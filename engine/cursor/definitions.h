#pragma once
// Checking and completing the field and index definitions of a table before it is created or
// restructured, the comparisons alter table uses, and the page size a set of keys needs.
//
// The cursor forwards its definition operations here; each function takes the names that fill the
// error texts (table and database) so that it works without an open table.
//
// Stateless and thread-safe. Raises, at the first fault and with the descriptors normalised so far
// left as they are:
//   10015 password, 15878 locale not installed, 9492 field count, 9487 page size or index count,
//   9498 BLOB block size, 9477 record too large;
//   10038 field name, 10000 field definition, 10006 default/min/max text;
//   10022 / 10027 secondary index name invalid / duplicate, 10023 unknown key field or gap,
//   12292 key field of a wrong type, 10026 key size; 9985 missing field in IndexDefsDiffer.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_file.h"

namespace deziva {

inline constexpr uint32_t MinIndexPageSize = 1024;
inline constexpr uint32_t MaxIndexPageSize = 16384;
inline constexpr uint32_t MinBlobBlockSize = 64;
inline constexpr uint32_t MaxBlobBlockSize = 65536;
inline constexpr size_t MaxTablePasswordLength = 128;

// Index descriptor slots as a table keeps them: 0 primary, 1..30 secondary, 31 full text.
using TIndexSlots = std::array<TIndexDescriptor, IndexSlotCount>;

// Everything create and alter validate together.
struct TTableDefinition {
  uint32_t LocaleID = 0;
  bool Encrypted = false;
  std::string Password;
  std::vector<TFieldDesc> Fields;
  int SecondaryCount = 0;
  TIndexSlots Indexes{};
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
};

// Table options, then fields (offsets assigned), then indexes.
void ValidateTableDefinition(TTableDefinition& definition, bool allowComputed, const TErrorNames& names);

// Names trimmed and cut to 60, sizes and decimals settled, physical sizes set; with assignOffsets
// each stored field gets its record offset from 25 on. Computed fields take no room.
void ValidateFieldDefinitions(bool assignOffsets, bool allowComputed, std::span<TFieldDesc> fields,
                              const TErrorNames& names);

// The primary index (made unique; the RecordID index when it has no fields), each secondary index
// and the full-text index of slot 31, with their key field counts and key sizes.
void ValidateIndexDefinitions(uint32_t indexPageSize, TIndexSlots& indexes, int secondaryCount,
                              std::span<const TFieldDesc> fields, const TErrorNames& names);

// 4096 when the largest key is at most 256 bytes, 8192 up to 512, else 16384. Completes the primary
// index as validation does and sets the physical sizes of the fields first. Unknown key field
// numbers count nothing.
uint32_t IndexPageSizeForKeys(std::span<TFieldDesc> fields, TIndexSlots& indexes, int secondaryCount);

// Whether a field changed in a way that needs its stored values or keys rebuilt.
bool FieldDefsDiffer(const TFieldDesc& existing, const TFieldDesc& changed);

// Whether an index must be rebuilt after alter: `existingFields` are the table's current fields
// (the existing index's entries), `newFields` the new definitions. 9985 when a new key field is
// not among them.
bool IndexDefsDiffer(const TIndexDescriptor& existing, const TIndexDescriptor& changed,
                     std::span<const TFieldDesc> existingFields, std::span<const TFieldDesc> newFields,
                     const TErrorNames& names);

// After alter table: each key field number of the primary, the secondary and the full-text index
// becomes the position of that field in `fields` (numbers naming no field, such as RecordID and
// RecordHash, stay); then each field's number becomes its position.
void RenumberDefinitions(std::span<TFieldDesc> fields, TIndexSlots& indexes, int secondaryCount);

// The key size of one key field number (RecordID 5, RecordHash 17), or 0 when the number is not
// among the fields.
uint32_t KeyFieldSize(uint16_t number, std::span<const TFieldDesc> fields);

// The field with that field number (RecordID and RecordHash included as their built-ins), or null.
const TFieldDesc* FindFieldByNumber(int32_t number, std::span<const TFieldDesc> fields);

// The built-in descriptors of the system fields.
const TFieldDesc& RecordIDFieldDesc();
const TFieldDesc& RecordHashFieldDesc();

}  // namespace deziva
