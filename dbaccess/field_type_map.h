#pragma once
// The framework's field types and the engine's types and subtypes, both ways, in one place: the
// datasets' field definitions read one way, the table's definitions, the parameters and the custom
// functions write the other.
//
// Engine to framework:
//   1 string: ftString (31 ftFixedChar, 32 ftWideString, 50 ftGuid); 2 ftDate; 3 BLOB: ftBlob
//   (22, 24, 33 ftMemo; 26 ftGraphic); 4 ftBoolean; 5 ftSmallint; 6 ftInteger (29 ftAutoInc);
//   7 ftFloat (21 ftCurrency); 8 ftBCD; 9 ftBytes, 15 ftVarBytes; 10 ftTime; 11 ftDateTime;
//   12 ftWord; 13 ftInteger; 18, 19 ftLargeint; 20-23 ftADT, ftArray, ftReference, ftDataSet;
//   every other type ftUnknown.
// Framework to engine: the reverse, with ftFmtMemo as a memo, the other BLOB kinds as plain BLOBs,
// ftCursor 17, and type 0 for a type the engine has no code for.
//
// Stateless and thread-safe.

#include <cstdint>

#include "platform/dataset/field_defs.h"

namespace dezivadb {

// The framework type of an engine type and subtype (ftUnknown for none).
tvds::TFieldType EngineTypeToFieldType(uint8_t type, uint8_t subType);
// The engine type and subtype of a framework field type (type 0 for none).
void FieldTypeToEngineType(tvds::TFieldType type, uint8_t& engineType, uint8_t& subType);

}  // namespace dezivadb
