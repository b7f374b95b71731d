#pragma once
// Field and index definitions as a create or alter request gives them, for the cursor tests.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"

namespace tvtest {

inline deziva::TFieldDesc Field(int number, const std::string& name, uint8_t type, uint16_t size = 0,
                                uint8_t subType = 0) {
  deziva::TFieldDesc field;
  field.FieldNumber = number;
  field.Name = name;
  field.FieldType = type;
  field.SubType = subType;
  field.Size = size;
  return field;
}

// A field as a table stores it: with its physical size.
inline deziva::TFieldDesc StoredField(int number, const std::string& name, uint8_t type, uint16_t size = 0,
                                      uint8_t subType = 0) {
  deziva::TFieldDesc field = Field(number, name, type, size, subType);
  deziva::SetFieldPhysicalSize(field);
  return field;
}

inline deziva::TIndexDescriptor Index(const std::string& name, std::vector<uint16_t> fields,
                                      bool unique = false) {
  deziva::TIndexDescriptor index;
  index.SetName(name);
  index.SetFlag(deziva::index_desc_offset::Unique, unique ? 1 : 0);
  for (size_t i = 0; i < fields.size(); ++i) index.SetFieldNumber(int(i), fields[i]);
  return index;
}

}  // namespace tvtest
