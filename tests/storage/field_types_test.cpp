#include "engine/storage/field_types.h"

#include <gtest/gtest.h>

namespace deziva {
namespace {

TEST(FieldTypes, StoredValueAndKeySizes) {
  struct Case {
    uint8_t Type, SubType;
    uint16_t Size, Stored, Key, Value;
  };
  const Case cases[] = {
      {FieldTypeString, 0, 20, 21, 21, 513},
      {FieldTypeString, FieldSubTypeWide, 20, 41, 41, 256},
      {FieldTypeString, FieldSubTypeGuid, 38, 39, 39, 39},
      {FieldTypeBcd, 0, 0, 34, 8, 34},
      {FieldTypeBytes, 0, 16, 16, 16, 513},
      {FieldTypeVarBytes, 0, 300, 300, 300, 513},
      {FieldTypeTimeStamp, 0, 0, 8, 8, 8},
      {FieldTypeDate, 0, 0, 4, 4, 4},
      {FieldTypeBoolean, 0, 0, 2, 2, 2},
      {FieldTypeLargeInt, 0, 0, 8, 8, 8},
      {FieldTypeBlob, FieldSubTypeMemo, 0, 8, 8, 513},
      {17, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TFieldDesc desc;
    desc.FieldType = c.Type;
    desc.SubType = c.SubType;
    desc.Size = c.Size;
    SetFieldPhysicalSize(desc);
    EXPECT_EQ(desc.PhysicalSize, c.Stored) << int(c.Type) << "/" << int(c.SubType);
    EXPECT_EQ(FieldKeySize(desc), c.Key) << int(c.Type);
    EXPECT_EQ(FieldTypeValueSize(c.Type, c.SubType), c.Value) << int(c.Type);
  }
}

}  // namespace
}  // namespace deziva
