/*
 * Checks and completes a table's field and index definitions, tells whether changed ones differ
 * from existing ones, and renumbers them. ValidateTableDefinition tests the table-wide settings,
 * then the fields, then the indexes, whose key entries are looked up in the field list. The checks
 * also write: trimmed names, physical sizes, record offsets, field counts and key sizes go into
 * the caller's structures, and a check that raises leaves the earlier changes in place. Key
 * entries refer to fields by FieldNumber, which need not equal the position in the list until
 * RenumberDefinitions has run.
 */
#include "engine/cursor/definitions.h"

#include <string_view>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "engine/storage/names.h"
#include "engine/storage/strings.h"
#include "platform/os/collation.h"
#include "platform/os/locale_ids.h"

namespace deziva {

namespace {

// The primary index has an empty name, so errors about it carry this word instead.
constexpr const char* PrimaryIndexErrorName = "Primary";

bool SameName(std::string_view a, std::string_view b) {
  return tvos::CompareShortText(a, b) == 0;
}

// Names are cut to FieldNameLength before they are compared, so two names that differ only past
// that length count as the same.
std::string TrimmedName(std::string_view name) {
  return LeftString(TrimText(name), int32_t(FieldNameLength));
}

[[noreturn]] void RaiseFor(uint16_t code, const TErrorNames& names, std::string field,
                           std::string index = {}) {
  // Working on a copy leaves the caller's names unchanged. The field and index passed in replace
  // what was there, even when they are empty.
  TErrorNames context = names;
  context.FieldName = std::move(field);
  context.IndexName = std::move(index);
  RaiseEngineError(code, context);
}

TFieldDesc MakeSystemField(int32_t number, const char* name, uint8_t type, uint8_t subType, uint16_t size,
                           uint16_t offset) {
  TFieldDesc desc;
  desc.FieldNumber = number;
  desc.Name = name;
  desc.FieldType = type;
  desc.SubType = subType;
  // Only ftBytes carries a declared size: RecordHash gets Size 16, while RecordID gets Size 0 and
  // a PhysicalSize of 4.
  desc.Size = type == ftBytes ? size : 0;
  desc.PhysicalSize = size;
  desc.RecordOffset = offset;
  return desc;
}

bool IsKnownFieldType(uint8_t type) {
  switch (type) {
    case ftString:
    case ftDate:
    case ftBlob:
    case ftBoolean:
    case ftSmallInt:
    case ftInteger:
    case ftFloat:
    case ftBcd:
    case ftBytes:
    case ftTime:
    case ftTimeStamp:
    case ftWord:
    case ftVarBytes:
    case ftLargeInt:
      return true;
    default:
      return false;
  }
}

// Key field number as a descriptor stores it (0xFFFF, 0xFFFE) to a field number (-1, -2).
int32_t FieldNumberOf(uint16_t keyField) {
  if (keyField == RecordIDKeyField) return RecordIDFieldNumber;
  if (keyField == RecordHashKeyField) return RecordHashFieldNumber;
  return keyField;
}

// Messages show a system field as -1 or -2 instead of the stored 65535 or 65534.
std::string KeyFieldText(uint16_t keyField) {
  return std::to_string(FieldNumberOf(keyField));
}

// Makes RecordID the only key field, for a table defined without a primary key. All key entries
// and their flags are cleared first, so that nothing of an earlier definition stays behind the new
// first entry.
void MakeRecordIDIndex(TIndexDescriptor& primary) {
  namespace off = index_desc_offset;
  primary.SetFlag(off::Descending, 0);
  primary.SetFlag(off::CaseInsensitive, 0);
  for (int i = 0; i < MaxIndexFields; ++i) {
    primary.SetFieldNumber(i, 0);
    primary.SetFlag(off::FieldDescending + size_t(i), 0);
  }
  primary.SetFieldNumber(0, RecordIDKeyField);
  primary.SetFlag(off::FieldCount, 1);
  primary.SetFlag(off::NoCounts, 0);
  primary.SetFlag(off::Compression, icNone);
  // Four bytes for the RecordID integer plus the one extra byte counted for each key field. There
  // is no suffix to add, because the primary index is unique.
  primary.SetKeySize(5);
}

// Unique is forced whatever the caller set, so the primary key never gets the four-byte RecordID
// suffix. A first key entry of 0 means that no key was given. A second run changes nothing more,
// since the entry is then RecordIDKeyField.
void CompletePrimaryIndex(TIndexDescriptor& primary) {
  primary.SetName("");
  primary.SetFlag(index_desc_offset::Unique, 1);
  if (primary.GetFieldNumber(0) == 0) MakeRecordIDIndex(primary);
}

// Checks the key fields of one index and returns its key size before the RecordID suffix and
// the number of key fields.
uint32_t CheckKeyFields(const TIndexDescriptor& index, const std::string& errorName,
                        std::span<const TFieldDesc> fields, bool fullText, int& fieldCount,
                        const TErrorNames& names) {
  uint32_t keySize = 0;
  fieldCount = 0;
  bool ended = false;
  for (int i = 0; i < MaxIndexFields; ++i) {
    const uint16_t number = index.GetFieldNumber(i);
    if (number == 0) {
      ended = true;
      continue;
    }
    // Key entries must be packed from the front: 3, 5, 0 counts as two fields, while 3, 0, 5
    // raises when the 5 is reached.
    if (ended) RaiseFor(DEZIVA_INVALIDIDXDESC, names, "0", errorName);
    const TFieldDesc* field = FindFieldByNumber(FieldNumberOf(number), fields);
    if (field == nullptr) RaiseFor(DEZIVA_INVALIDIDXDESC, names, KeyFieldText(number), errorName);
    // A full-text index takes only strings and memo blobs and adds nothing to the key size, so 0
    // is returned for it. Other indexes take every field type except blobs.
    if (fullText) {
      const bool text =
          field->FieldType == ftString || (field->FieldType == ftBlob && field->SubType == fstMemo);
      if (!text) RaiseFor(DEZIVA_SEARCHCOLREQD, names, field->Name, errorName);
    } else {
      if (field->FieldType == ftBlob) RaiseFor(DEZIVA_SEARCHCOLREQD, names, field->Name, errorName);
      // KeyFieldSize counts the same extra byte; the two must stay in step, or
      // IndexPageSizeForKeys would choose a page for a different key size than the one checked
      // here.
      keySize += FieldKeySize(*field) + 1u;
    }
    ++fieldCount;
  }
  return keySize;
}

}  // namespace

const TFieldDesc& RecordIDFieldDesc() {
  static const TFieldDesc desc =
      MakeSystemField(RecordIDFieldNumber, "RecordID", ftInteger, fstNone, 4, record_offset::RecordID);
  return desc;
}

const TFieldDesc& RecordHashFieldDesc() {
  static const TFieldDesc desc = MakeSystemField(RecordHashFieldNumber, "RecordHash", ftBytes, fstRecordHash,
                                                 16, record_offset::RecordHash);
  return desc;
}

// Number 0 marks an unused key entry and finds nothing. The descriptors of the system fields live
// as long as the program, but a pointer to another field is valid only while the caller's list is
// unchanged.
const TFieldDesc* FindFieldByNumber(int32_t number, std::span<const TFieldDesc> fields) {
  if (number == RecordIDFieldNumber) return &RecordIDFieldDesc();
  if (number == RecordHashFieldNumber) return &RecordHashFieldDesc();
  if (number == 0) return nullptr;
  for (const TFieldDesc& field : fields)
    if (field.FieldNumber == number) return &field;
  return nullptr;
}

// Takes the number in its stored form. An unknown field adds 0 instead of raising; CheckKeyFields
// is where it becomes an error.
uint32_t KeyFieldSize(uint16_t number, std::span<const TFieldDesc> fields) {
  const TFieldDesc* field = FindFieldByNumber(FieldNumberOf(number), fields);
  return field == nullptr ? 0 : FieldKeySize(*field) + 1u;
}

void ValidateTableDefinition(TTableDefinition& definition, bool allowComputed, const TErrorNames& names) {
  if (definition.Encrypted) {
    // The trimmed copy serves the check only; the definition keeps its password as given.
    const std::string password = TrimText(definition.Password);
    if (password.empty() || password.size() > MaxTablePasswordLength)
      RaiseEngineError(DEZIVA_INVALIDPASSWORD, names);
  }
  // Locale 0 is accepted without asking whether it is installed.
  if (definition.LocaleID != 0 && !tvos::IsInstalledLocale(definition.LocaleID))
    RaiseEngineError(DEZIVA_CANNOTLOADLDDRV, names);
  if (definition.Fields.empty() || definition.Fields.size() > size_t(MaxFieldCount))
    RaiseEngineError(DEZIVA_FLDLIMIT, names);
  // ValidateIndexDefinitions subtracts the page header from this size in unsigned arithmetic, so
  // the range has to be checked before it is called.
  if (definition.IndexPageSize < MinIndexPageSize || definition.IndexPageSize > MaxIndexPageSize ||
      definition.SecondaryCount < 0 || definition.SecondaryCount > MaxSecondaryIndexes)
    RaiseEngineError(DEZIVA_INDEXLIMIT, names);
  if (definition.BlobBlockSize < MinBlobBlockSize || definition.BlobBlockSize > MaxBlobBlockSize)
    RaiseEngineError(DEZIVA_BLOBLIMIT, names);
  // Fields come before indexes: this call trims names, rejects duplicate numbers and sets physical
  // sizes in the list that the index check then reads.
  ValidateFieldDefinitions(true, allowComputed, definition.Fields, names);
  ValidateIndexDefinitions(definition.IndexPageSize, definition.Indexes, definition.SecondaryCount,
                           definition.Fields, names);
}

// With assignOffsets false the offsets already in the descriptors stay, but the record length is
// still added up and checked.
void ValidateFieldDefinitions(bool assignOffsets, bool allowComputed, std::span<TFieldDesc> fields,
                              const TErrorNames& names) {
  uint32_t offset = FirstFieldOffset;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc& field = fields[i];
    // Trimmed in place before the comparison below, so the names of all earlier fields are already
    // in their final form.
    field.Name = TrimmedName(field.Name);
    const std::string& name = field.Name;
    bool valid = !name.empty() && !SameName(name, "RecordID") && !SameName(name, "RecordHash") &&
                 IsIdentStartChar(static_cast<unsigned char>(name[0]));
    // Against the names before it, so that the message names the second of two twins.
    for (size_t j = 0; valid && j < i; ++j)
      if (SameName(name, fields[j].Name)) valid = false;
    if (!valid) RaiseFor(DEZIVA_INVALIDFIELDNAME, names, name);

    // Key entries find a field by its number, so a number used twice would make the lookup
    // ambiguous. The two system numbers are exempt.
    for (size_t j = 0; j < fields.size(); ++j)
      if (j != i && fields[j].FieldNumber == field.FieldNumber && field.FieldNumber != RecordIDFieldNumber &&
          field.FieldNumber != RecordHashFieldNumber)
        RaiseFor(DEZIVA_INVALIDFLDTYPE, names, name);

    // A type the engine does not know would be stored with no room and no key form.
    if (!IsKnownFieldType(field.FieldType)) RaiseFor(DEZIVA_INVALIDFLDTYPE, names, name);
    if (IsSizedFieldType(field.FieldType)) {
      const uint16_t limit = field.FieldType == ftString && field.SubType == fstWideChar
                                 ? MaxWideStringFieldSize
                                 : MaxStringFieldSize;
      if (field.Size < 1 || field.Size > limit) RaiseFor(DEZIVA_INVALIDFLDTYPE, names, name);
    } else {
      // A size given for a type that has none is dropped, not rejected.
      field.Size = 0;
    }

    if (!IsValidFieldValueText(field.DefaultValue, field.FieldType) ||
        !IsValidFieldValueText(field.MinValue, field.FieldType) ||
        !IsValidFieldValueText(field.MaxValue, field.FieldType))
      RaiseFor(DEZIVA_INVALIDVCHKSTRUCT, names, name);

    // Only blobs may be compressed, with levels 1 to 9; every other type must have 0.
    const bool compressionValid =
        field.Compression == 0 || (field.FieldType == ftBlob && field.Compression <= 9);
    if (!compressionValid || (field.Computed && !allowComputed)) RaiseFor(DEZIVA_INVALIDFLDTYPE, names, name);

    if (field.FieldType != ftBcd) field.Decimals = 0;
    // Must precede the layout below, which adds up PhysicalSize.
    SetFieldPhysicalSize(field);
    SetFieldPhysicalDecimals(field);

    // A computed field takes no room in the record and keeps the RecordOffset it came with.
    if (!field.Computed) {
      // Offsets are 16-bit in the descriptor: a record past that size cannot be laid out.
      if (offset + field.PhysicalSize + 1u > MaxRecordSize) RaiseEngineError(DEZIVA_RECTOOBIG, names);
      if (assignOffsets) field.RecordOffset = uint16_t(offset);
      // Each stored field takes one byte more than its physical size: after a field of 4 bytes the
      // next one starts 5 further on.
      offset += field.PhysicalSize + 1u;
    }
  }
}

// Slot 0 is the primary index, slots 1 to secondaryCount are the secondary ones, and the full-text
// index has its own fixed slot. Names are settled for all secondary slots before the first key is
// checked.
void ValidateIndexDefinitions(uint32_t indexPageSize, TIndexSlots& indexes, int secondaryCount,
                              std::span<const TFieldDesc> fields, const TErrorNames& names) {
  namespace off = index_desc_offset;
  if (secondaryCount < 0 || secondaryCount > MaxSecondaryIndexes) RaiseEngineError(DEZIVA_INDEXLIMIT, names);
  CompletePrimaryIndex(indexes[0]);

  for (int slot = 1; slot <= secondaryCount; ++slot) {
    TIndexDescriptor& index = indexes[size_t(slot)];
    index.SetName(TrimmedName(index.GetName()));
    const std::string name = index.GetName();
    if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0])))
      RaiseFor(DEZIVA_INVALIDINDEXNAME, names, {}, name);
    for (int other = 1; other < slot; ++other)
      if (SameName(name, indexes[size_t(other)].GetName())) RaiseFor(DEZIVA_INDEXEXISTS, names, {}, name);
  }

  // The key fields alone are held to a third of the page body; the RecordID suffix counts only
  // towards MaxIndexKeySize.
  const uint32_t keyLimit = (indexPageSize - page_layout::HeaderSize) / 3;
  for (int slot = 0; slot <= secondaryCount; ++slot) {
    TIndexDescriptor& index = indexes[size_t(slot)];
    const std::string errorName = slot == 0 ? std::string(PrimaryIndexErrorName) : index.GetName();
    int fieldCount = 0;
    const uint32_t fieldsSize = CheckKeyFields(index, errorName, fields, false, fieldCount, names);
    // A key that may repeat gets the four-byte RecordID added: 5 bytes of fields make a key of 9,
    // or of 5 when the index is unique.
    const uint32_t keySize = fieldsSize + (index.GetUnique() ? 0 : 4);
    // The whole key, RecordID suffix included, must fit the cursor's key buffers.
    if (fieldsSize < 1 || fieldsSize > keyLimit || keySize > MaxIndexKeySize)
      RaiseFor(DEZIVA_INVALIDKEY, names, {}, errorName);
    index.SetFlag(off::FieldCount, uint8_t(fieldCount));
    index.SetKeySize(uint16_t(keySize));
  }

  TIndexDescriptor& text = indexes[FullTextIndexSlot];
  // Only the field numbers are taken from the caller; all other settings come from
  // FullTextIndexDesc. The slot is overwritten after the check has passed, and an index without
  // fields is accepted with a count of 0.
  TIndexDescriptor rebuilt = FullTextIndexDesc();
  for (int i = 0; i < MaxIndexFields; ++i) rebuilt.SetFieldNumber(i, text.GetFieldNumber(i));
  int fieldCount = 0;
  CheckKeyFields(rebuilt, FullTextIndexName, fields, true, fieldCount, names);
  rebuilt.SetFlag(off::FieldCount, uint8_t(fieldCount));
  text = rebuilt;
}

// Picks the page size from the largest key, suffix included: 252 bytes of fields in a non-unique
// index make 256 and fit 4096, while 253 make 257 and need 8192. It sets the physical sizes and
// completes the primary index itself, so it can run before validation. Keys too long for the
// largest page are not reported here.
uint32_t IndexPageSizeForKeys(std::span<TFieldDesc> fields, TIndexSlots& indexes, int secondaryCount) {
  for (TFieldDesc& field : fields) SetFieldPhysicalSize(field);
  CompletePrimaryIndex(indexes[0]);
  uint32_t largest = 0;
  for (int slot = 0; slot <= secondaryCount && slot <= MaxSecondaryIndexes; ++slot) {
    const TIndexDescriptor& index = indexes[size_t(slot)];
    uint32_t keySize = 0;
    for (int i = 0; i < MaxIndexFields && index.GetFieldNumber(i) != 0; ++i)
      keySize += KeyFieldSize(index.GetFieldNumber(i), fields);
    if (!index.GetUnique()) keySize += 4;
    if (keySize > largest) largest = keySize;
  }
  if (largest <= 256) return 4096;
  if (largest <= 512) return 8192;
  return 16384;
}

// The order of the arguments matters: a subtype change counts only when a plain field becomes
// fstAutoInc, not the other way round. A new name or record offset alone is no difference.
bool FieldDefsDiffer(const TFieldDesc& existing, const TFieldDesc& changed) {
  const auto textDiffers = [](const std::string& a, const std::string& b) { return !SameName(a, b); };
  return existing.FieldNumber != changed.FieldNumber || existing.FieldType != changed.FieldType ||
         (changed.SubType == fstAutoInc && existing.SubType == fstNone) ||
         existing.PhysicalSize != changed.PhysicalSize ||
         existing.PhysicalDecimals != changed.PhysicalDecimals || existing.Required != changed.Required ||
         existing.CharCase != changed.CharCase || existing.Compression != changed.Compression ||
         textDiffers(existing.DefaultValue, changed.DefaultValue) ||
         textDiffers(existing.MinValue, changed.MinValue) || textDiffers(existing.MaxValue, changed.MaxValue);
}

// Key entries are compared as numbers, so both sides must still use the same numbering; call it
// before RenumberDefinitions changes one of them. A new index name alone is no difference.
bool IndexDefsDiffer(const TIndexDescriptor& existing, const TIndexDescriptor& changed,
                     std::span<const TFieldDesc> existingFields, std::span<const TFieldDesc> newFields,
                     const TErrorNames& names) {
  namespace off = index_desc_offset;
  if (existing.GetKeySize() != changed.GetKeySize() || existing.GetFieldCount() != changed.GetFieldCount() ||
      existing.GetFlag(off::CaseInsensitive) != changed.GetFlag(off::CaseInsensitive) ||
      existing.GetUnique() != changed.GetUnique() || existing.GetCompression() != changed.GetCompression())
    return true;
  for (int i = 0; i < MaxIndexFields && changed.GetFieldNumber(i) != 0; ++i) {
    const uint16_t oldEntry = existing.GetFieldNumber(i);
    const uint16_t newEntry = changed.GetFieldNumber(i);
    if (oldEntry != newEntry) return true;
    if (existing.GetFlag(off::FieldDescending + size_t(i)) !=
        changed.GetFlag(off::FieldDescending + size_t(i)))
      return true;
    const TFieldDesc* oldField = FindFieldByNumber(FieldNumberOf(oldEntry), existingFields);
    // System fields are not in either list. The entries are known to be equal here, so the old
    // descriptor stands for both, and only an ordinary field absent from newFields raises.
    const TFieldDesc* newField =
        FieldNumberOf(newEntry) < 0 ? oldField : FindFieldByNumber(FieldNumberOf(newEntry), newFields);
    if (newField == nullptr) RaiseFor(DEZIVA_OUTOFRANGE, names, KeyFieldText(newEntry));
    if (oldField == nullptr || FieldDefsDiffer(*oldField, *newField)) return true;
  }
  return false;
}

// Gives each field its position, counted from 1, as its number. Fields numbered 3, 1, 4 become 1,
// 2, 3, and a key on 4, 3 becomes a key on 3, 1.
void RenumberDefinitions(std::span<TFieldDesc> fields, TIndexSlots& indexes, int secondaryCount) {
  const auto renumber = [&](TIndexDescriptor& index) {
    for (int i = 0; i < MaxIndexFields; ++i) {
      const int32_t number = FieldNumberOf(index.GetFieldNumber(i));
      // Unused entries and system fields keep their value.
      if (number <= 0) continue;
      for (size_t position = 0; position < fields.size(); ++position)
        if (fields[position].FieldNumber == number) {
          // Each entry is translated once, from the number read before the search. Without the
          // break, a 3 turned into 1 would still be safe, but the search would go on for nothing;
          // an entry that matches no field stays as it is.
          index.SetFieldNumber(i, uint16_t(position + 1));
          break;
        }
    }
  };
  for (int slot = 0; slot <= secondaryCount && slot <= MaxSecondaryIndexes; ++slot)
    renumber(indexes[size_t(slot)]);
  renumber(indexes[FullTextIndexSlot]);
  // The fields change last, because the index entries above are matched against their old numbers.
  for (size_t position = 0; position < fields.size(); ++position)
    fields[position].FieldNumber = int32_t(position + 1);
}

}  // namespace deziva
