#include "engine/storage/field_types.h"

namespace deziva {

uint16_t FieldPhysicalSize(uint8_t fieldType, uint8_t subType, uint16_t size) {
  switch (fieldType) {
    case ftString:
      if (subType == fstGuid) return GuidFieldSize + 1;
      if (subType == fstWideChar) return static_cast<uint16_t>(2 * size + 1);
      return static_cast<uint16_t>(size + 1);
    case ftDate:
    case ftInteger:
    case ftTime:
      return 4;
    case ftBoolean:
    case ftSmallInt:
    case ftWord:
      return 2;
    case ftBlob:
    case ftFloat:
    case ftTimeStamp:
    case ftLargeInt:
      return 8;
    case ftBcd:
      return BcdValueSize;
    default:
      return size;
  }
}

void SetFieldPhysicalSize(TFieldDesc& desc) {
  desc.PhysicalSize = FieldPhysicalSize(desc.FieldType, desc.SubType, desc.Size);
}

void SetFieldPhysicalDecimals(TFieldDesc& desc) { desc.PhysicalDecimals = desc.Decimals; }

uint16_t FieldKeySize(const TFieldDesc& desc) {
  return desc.FieldType == ftBcd ? BcdKeySize : desc.PhysicalSize;
}

}  // namespace deziva
