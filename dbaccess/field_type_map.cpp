/*
 * Translates column types between the dataset framework's single enum and the engine's pair of
 * type and subtype, with one switch for each direction. The two functions share no state and
 * neither calls the other, so a new type has to be added to both by hand. They are not exact
 * inverses: several engine codes merge into one framework type and several framework types merge
 * into one engine pair, so a round trip can return a different, broader type. Neither direction
 * raises an error; a type without a counterpart becomes ftUnknown or 0.
 */
#include "dbaccess/field_type_map.h"

#include "engine/storage/field_types.h"

namespace dezivadb {

using tvds::TFieldType;

// The subtype matters only for strings, BLOBs, integers and floats; for the other types it is
// ignored, so an unexpected value there does no harm.
TFieldType EngineTypeToFieldType(uint8_t type, uint8_t subType) {
  switch (type) {
    case deziva::ftString:
      switch (subType) {
        case deziva::fstFixedChar:
          return TFieldType::ftFixedChar;
        case deziva::fstWideChar:
          return TFieldType::ftWideString;
        case deziva::fstGuid:
          return TFieldType::ftGuid;
        // A string subtype not listed above still reads as a plain string, so the column stays
        // usable.
        default:
          return TFieldType::ftString;
      }
    case deziva::ftDate:
      return TFieldType::ftDate;
    case deziva::ftBlob:
      // All three memo subtypes become ftMemo, and the way back writes only fstMemo, so 24 and 33
      // do not survive a round trip.
      if (subType == deziva::fstMemo || subType == 24 || subType == 33) return TFieldType::ftMemo;
      if (subType == deziva::fstGraphic) return TFieldType::ftGraphic;
      return TFieldType::ftBlob;
    case deziva::ftBoolean:
      return TFieldType::ftBoolean;
    case deziva::ftSmallInt:
      return TFieldType::ftSmallint;
    case deziva::ftInteger:
      return subType == deziva::fstAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case deziva::ftFloat:
      return subType == deziva::fstMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case deziva::ftBcd:
      return TFieldType::ftBCD;
    case deziva::ftBytes:
      return TFieldType::ftBytes;
    case deziva::ftTime:
      return TFieldType::ftTime;
    case deziva::ftTimeStamp:
      return TFieldType::ftDateTime;
    case deziva::ftWord:
      return TFieldType::ftWord;
    // Code 13 shares ftInteger with the engine's own integer type, so converting back gives
    // deziva::ftInteger and not 13.
    case 13:
      return TFieldType::ftInteger;
    case deziva::ftVarBytes:
      return TFieldType::ftVarBytes;
    case deziva::ftLargeInt:
    case 19:
      return TFieldType::ftLargeint;
    case 20:
      return TFieldType::ftADT;
    case 21:
      return TFieldType::ftArray;
    case 22:
      return TFieldType::ftReference;
    case 23:
      return TFieldType::ftDataSet;
    default:
      return TFieldType::ftUnknown;
  }
}

// Both outputs are set on every path. The subtype is cleared first, so a case that names none
// returns fstNone and not the caller's old value.
void FieldTypeToEngineType(TFieldType type, uint8_t& engineType, uint8_t& subType) {
  subType = deziva::fstNone;
  switch (type) {
    case TFieldType::ftString:
      engineType = deziva::ftString;
      return;
    case TFieldType::ftFixedChar:
      engineType = deziva::ftString, subType = deziva::fstFixedChar;
      return;
    case TFieldType::ftWideString:
      engineType = deziva::ftString, subType = deziva::fstWideChar;
      return;
    case TFieldType::ftGuid:
      engineType = deziva::ftString, subType = deziva::fstGuid;
      return;
    case TFieldType::ftSmallint:
      engineType = deziva::ftSmallInt;
      return;
    case TFieldType::ftInteger:
      engineType = deziva::ftInteger;
      return;
    case TFieldType::ftAutoInc:
      engineType = deziva::ftInteger, subType = deziva::fstAutoInc;
      return;
    case TFieldType::ftWord:
      engineType = deziva::ftWord;
      return;
    case TFieldType::ftBoolean:
      engineType = deziva::ftBoolean;
      return;
    case TFieldType::ftFloat:
      engineType = deziva::ftFloat;
      return;
    case TFieldType::ftCurrency:
      engineType = deziva::ftFloat, subType = deziva::fstMoney;
      return;
    case TFieldType::ftBCD:
      engineType = deziva::ftBcd;
      return;
    case TFieldType::ftDate:
      engineType = deziva::ftDate;
      return;
    case TFieldType::ftTime:
      engineType = deziva::ftTime;
      return;
    case TFieldType::ftDateTime:
      engineType = deziva::ftTimeStamp;
      return;
    case TFieldType::ftBytes:
      engineType = deziva::ftBytes;
      return;
    case TFieldType::ftVarBytes:
      engineType = deziva::ftVarBytes;
      return;
    case TFieldType::ftLargeint:
      engineType = deziva::ftLargeInt;
      return;
    case TFieldType::ftBlob:
      engineType = deziva::ftBlob;
      return;
    case TFieldType::ftMemo:
      engineType = deziva::ftBlob, subType = deziva::fstMemo;
      return;
    case TFieldType::ftGraphic:
      engineType = deziva::ftBlob, subType = deziva::fstGraphic;
      return;
    // Reads back as ftMemo, since the engine pair is the same as for a plain memo.
    case TFieldType::ftFmtMemo:
      engineType = deziva::ftBlob, subType = deziva::fstMemo;
      return;
    // The particular kind is lost here: with no subtype set, these read back as ftBlob.
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      engineType = deziva::ftBlob;
      return;
    // Types a table cannot store: their codes, so that the engine names what it refuses.
    case TFieldType::ftCursor:
      engineType = 17;
      return;
    case TFieldType::ftADT:
      engineType = 20;
      return;
    case TFieldType::ftArray:
      engineType = 21;
      return;
    case TFieldType::ftReference:
      engineType = 22;
      return;
    case TFieldType::ftDataSet:
      engineType = 23;
      return;
    // The caller must test for 0 itself, as nothing is raised here.
    default:
      engineType = 0;
      return;
  }
}

}  // namespace dezivadb
