#pragma once
// Engine field types and subtypes: the type byte of a field descriptor and of every typed value
// the expression layer computes, with the room a value of each type needs in a value buffer.
//
// The storage sizes (record, key) follow below.
//
// Pure constants and functions; thread-safe.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_desc.h"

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
inline constexpr uint8_t fstMoney = 21;        // with ftFloat
inline constexpr uint8_t fstMemo = 22;         // with ftBlob
inline constexpr uint8_t fstGraphic = 26;      // with ftBlob
inline constexpr uint8_t fstAutoInc = 29;      // with ftInteger
inline constexpr uint8_t fstFixedChar = 31;    // with ftString
inline constexpr uint8_t fstWideChar = 32;     // with ftString
inline constexpr uint8_t fstGuid = 50;         // with ftString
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

// ---- Storage sizes of the field types (records, keys) ----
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

// Bytes of the field's value in a key (after its null flag): 8 for BCD, else the stored size.
uint16_t FieldKeySize(const TFieldDesc& desc);

// Types whose declared size counts characters or bytes (string, bytes, varbytes).
constexpr bool IsSizedFieldType(uint8_t type) { return type == ftString || type == ftBytes || type == ftVarBytes; }

// Writes the key form of one stored value at key[1 ..] (key[0] is the null flag, the caller's):
// strings as the text, its zero and zero padding (upper-cased in the key, never in the value, when
// caseInsensitive); 2/6/10 IntegerToKey; 4/12 WordToKey; 5 SmallIntToKey; 7/11 FloatToKey; 8 the
// BCD as currency, CurrencyToKey; 18 LargeIntToKey; other types the stored bytes unchanged.
// REQUIRES: value.size() >= desc.PhysicalSize, key.size() >= 1 + FieldKeySize(desc) (else 10026).
// Raises for a BCD value as StoredBcdToCurrency (naming the field only); 15878 for a locale that is
// not installed.
void FieldValueToKey(const TFieldDesc& desc, std::span<const uint8_t> value, std::span<uint8_t> key,
                     bool caseInsensitive, uint32_t locale);

// The currency value of a stored BCD value (its 34 bytes). Raises 8962 for a malformed value (a
// damaged record) and 9731/9730 for one beyond the currency range, which no currency holds; both
// with `names` and the field's name.
int64_t StoredBcdToCurrency(const TFieldDesc& desc, std::span<const uint8_t> value, TErrorNames names = {});

// Day numbers of 1 January 0001 and 31 December 9999, the dates a record holds.
inline constexpr int32_t FirstStoredDay = 1;
inline constexpr int32_t LastStoredDay = 3652059;

// Whether the stored bytes of a present value (desc.PhysicalSize of them, after the null flag) are
// a value of the field's type: a string ends in a zero byte, a boolean is 0 or 1, a date lies in
// FirstStoredDay..LastStoredDay, a time within one day, a timestamp (day x 86,400,000 + ms, day 0
// for a time alone) within those dates, a BCD value is well formed. Every bit pattern of the other
// types is a value. Shorter bytes are no value.
bool IsValidStoredValue(const TFieldDesc& desc, std::span<const uint8_t> value);

// Whether text is a valid default, minimum or maximum of the type: the empty text always;
// types 1, 9, 15 and types without a check any text; type 3 only the empty text; keywords
// ("CURRENT_DATE" for 2, "CURRENT_TIME" for 10, both and "CURRENT_TIMESTAMP" for 11) compared
// whole and ignoring case.
bool IsValidFieldValueText(std::string_view text, uint8_t fieldType);

}  // namespace deziva
