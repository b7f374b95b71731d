#include "engine/storage/field_types.h"

namespace deziva {

uint16_t FieldPhysicalSize(uint8_t fieldType, uint8_t subType, uint16_t size) {
  switch (fieldType) {
    case FieldTypeString:
      if (subType == FieldSubTypeGuid) return GuidFieldSize + 1;
      if (subType == FieldSubTypeWide) return static_cast<uint16_t>(2 * size + 1);
      return static_cast<uint16_t>(size + 1);
    case FieldTypeDate:
    case FieldTypeInteger:
    case FieldTypeTime:
      return 4;
    case FieldTypeBoolean:
    case FieldTypeSmallInt:
    case FieldTypeWord:
      return 2;
    case FieldTypeBlob:
    case FieldTypeFloat:
    case FieldTypeTimeStamp:
    case FieldTypeLargeInt:
      return 8;
    case FieldTypeBcd:
      return BcdValueSize;
    default:
      return size;
  }
}

void SetFieldPhysicalSize(TFieldDesc& desc) {
  desc.PhysicalSize = FieldPhysicalSize(desc.FieldType, desc.SubType, desc.Size);
}

void SetFieldPhysicalDecimals(TFieldDesc& desc) { desc.PhysicalDecimals = desc.Decimals; }

uint16_t FieldTypeValueSize(uint8_t fieldType, uint8_t subType) {
  switch (fieldType) {
    case FieldTypeString:
      if (subType == FieldSubTypeWide) return 256;
      if (subType == FieldSubTypeGuid) return 39;
      return 513;
    case FieldTypeBlob:
    case FieldTypeBytes:
    case FieldTypeVarBytes:
      return 513;
    case FieldTypeDate:
    case FieldTypeInteger:
    case FieldTypeTime:
      return 4;
    case FieldTypeBoolean:
    case FieldTypeSmallInt:
    case FieldTypeWord:
      return 2;
    case FieldTypeFloat:
    case FieldTypeTimeStamp:
    case FieldTypeLargeInt:
      return 8;
    case FieldTypeBcd:
      return BcdValueSize;
    default:
      return 0;
  }
}

uint16_t FieldKeySize(const TFieldDesc& desc) {
  return desc.FieldType == FieldTypeBcd ? BcdKeySize : desc.PhysicalSize;
}

}  // namespace deziva
