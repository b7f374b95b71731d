#pragma once
// Engine field types and subtypes: the type byte of a field descriptor and of every typed value
// the expression layer computes, with the room a value of each type needs in a value buffer.
//
// Pure constants and functions; thread-safe.

#include <cstdint>

namespace deziva {

// Type codes (descriptor byte 164, `DataType` of an expression node).
inline constexpr uint8_t ftNull = 0;  // a bare NULL constant
inline constexpr uint8_t ftString = 1;
inline constexpr uint8_t ftDate = 2;
inline constexpr uint8_t ftBlob = 3;
inline constexpr uint8_t ftBoolean = 4;
inline constexpr uint8_t ftSmallInt = 5;
inline constexpr uint8_t ftInteger = 6;
inline constexpr uint8_t ftFloat = 7;
inline constexpr uint8_t ftBcd = 8;
inline constexpr uint8_t ftBytes = 9;
inline constexpr uint8_t ftTime = 10;
inline constexpr uint8_t ftTimeStamp = 11;
inline constexpr uint8_t ftWord = 12;
inline constexpr uint8_t ftVarBytes = 15;
inline constexpr uint8_t ftLargeInt = 18;

// Subtype codes (descriptor byte 165).
inline constexpr uint8_t fstNone = 0;
inline constexpr uint8_t fstMoney = 21;     // with ftFloat
inline constexpr uint8_t fstMemo = 22;      // with ftBlob
inline constexpr uint8_t fstGraphic = 26;   // with ftBlob
inline constexpr uint8_t fstAutoInc = 29;   // with ftInteger
inline constexpr uint8_t fstFixedChar = 31; // with ftString
inline constexpr uint8_t fstWideChar = 32;  // with ftString
inline constexpr uint8_t fstGuid = 50;      // with ftString
inline constexpr uint8_t fstRecordHash = 100;  // with ftBytes

// Largest value an expression node holds in its own buffer (a string of 512 characters + zero).
inline constexpr int32_t MaxValueBufferSize = 513;
// Largest scale of a BCD value.
inline constexpr uint8_t MaxBcdScale = 4;

constexpr bool IsIntegerType(uint8_t type) {
  return type == ftSmallInt || type == ftInteger || type == ftWord || type == ftLargeInt;
}

constexpr bool IsNumericType(uint8_t type) {
  return IsIntegerType(type) || type == ftFloat || type == ftBcd;
}

// The value-buffer size of a value of a type: string 513 (wide 256, GUID 39); BLOB, bytes and
// varbytes 513; date, integer and time 4; boolean, smallint and word 2; float, timestamp and
// largeint 8; BCD 34; other types 0.
constexpr int32_t FieldTypeValueSize(uint8_t type, uint8_t subType) {
  switch (type) {
    case ftString:
      return subType == fstWideChar ? 256 : subType == fstGuid ? 39 : 513;
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
      return 513;
    case ftDate:
    case ftInteger:
    case ftTime:
      return 4;
    case ftBoolean:
    case ftSmallInt:
    case ftWord:
      return 2;
    case ftFloat:
    case ftTimeStamp:
    case ftLargeInt:
      return 8;
    case ftBcd:
      return 34;
    default:
      return 0;
  }
}

}  // namespace deziva
