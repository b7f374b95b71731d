#pragma once
// The engine's field types as the storage layer sees them: type and subtype codes of a field
// descriptor, the bytes a value takes in a record, in a key and in a value buffer.
//
//   type            subtypes                        declared size      stored size
//   1  string       0; 31 fixed; 32 wide; 50 GUID   1..512 (wide 256)  size + 1 (wide 2 x size + 1; GUID 39)
//   2  date                                          0                  4
//   3  BLOB         0; 22 memo; 26 graphic           0                  8
//   4  boolean                                       0                  2
//   5  smallint                                      0                  2
//   6  integer      0; 29 auto-increment             0                  4
//   7  float        0; 21 currency                   0                  8
//   8  BCD                                           0 (decimals)       34 (key: 8, via currency)
//   9  bytes        0; 100 RecordHash                1..512             size
//   10 time                                          0                  4
//   11 timestamp                                     0                  8
//   12 word                                          0                  2
//   15 varbytes                                      1..512             size
//   18 largeint                                      0                  8
//
// Thread-safety: pure functions.

#include <cstdint>

#include "engine/storage/field_desc.h"

namespace deziva {

inline constexpr uint8_t FieldTypeNone = 0;
inline constexpr uint8_t FieldTypeString = 1;
inline constexpr uint8_t FieldTypeDate = 2;
inline constexpr uint8_t FieldTypeBlob = 3;
inline constexpr uint8_t FieldTypeBoolean = 4;
inline constexpr uint8_t FieldTypeSmallInt = 5;
inline constexpr uint8_t FieldTypeInteger = 6;
inline constexpr uint8_t FieldTypeFloat = 7;
inline constexpr uint8_t FieldTypeBcd = 8;
inline constexpr uint8_t FieldTypeBytes = 9;
inline constexpr uint8_t FieldTypeTime = 10;
inline constexpr uint8_t FieldTypeTimeStamp = 11;
inline constexpr uint8_t FieldTypeWord = 12;
inline constexpr uint8_t FieldTypeVarBytes = 15;
inline constexpr uint8_t FieldTypeLargeInt = 18;

inline constexpr uint8_t FieldSubTypeNone = 0;
inline constexpr uint8_t FieldSubTypeCurrency = 21;
inline constexpr uint8_t FieldSubTypeMemo = 22;
inline constexpr uint8_t FieldSubTypeGraphic = 26;
inline constexpr uint8_t FieldSubTypeAutoInc = 29;
inline constexpr uint8_t FieldSubTypeFixedChar = 31;
inline constexpr uint8_t FieldSubTypeWide = 32;
inline constexpr uint8_t FieldSubTypeGuid = 50;
inline constexpr uint8_t FieldSubTypeRecordHash = 100;

inline constexpr uint16_t MaxStringFieldSize = 512;
inline constexpr uint16_t MaxWideStringFieldSize = 256;
inline constexpr uint16_t GuidFieldSize = 38;
inline constexpr uint16_t BcdValueSize = 34;
inline constexpr uint16_t BcdKeySize = 8;

// The stored size of a value of this type in a record; types without a fixed size keep the
// declared size.
uint16_t FieldPhysicalSize(uint8_t fieldType, uint8_t subType, uint16_t size);

// desc.PhysicalSize from its type, subtype and declared size.
void SetFieldPhysicalSize(TFieldDesc& desc);
// desc.PhysicalDecimals = desc.Decimals.
void SetFieldPhysicalDecimals(TFieldDesc& desc);

// The room one value of the type needs in a value buffer; 0 for a type this layer does not handle.
uint16_t FieldTypeValueSize(uint8_t fieldType, uint8_t subType);

// Bytes of the field's value in a key (after its null flag): 8 for BCD, else the stored size.
uint16_t FieldKeySize(const TFieldDesc& desc);

// Types whose declared size counts characters or bytes (string, bytes, varbytes).
inline bool IsSizedFieldType(uint8_t fieldType) {
  return fieldType == FieldTypeString || fieldType == FieldTypeBytes || fieldType == FieldTypeVarBytes;
}

}  // namespace deziva
