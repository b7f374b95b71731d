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
      {ftString, 0, 20, 21, 21, 513},
      {ftString, fstWideChar, 20, 41, 41, 256},
      {ftString, fstGuid, 38, 39, 39, 39},
      {ftBcd, 0, 0, 34, 8, 34},
      {ftBytes, 0, 16, 16, 16, 513},
      {ftVarBytes, 0, 300, 300, 300, 513},
      {ftTimeStamp, 0, 0, 8, 8, 8},
      {ftDate, 0, 0, 4, 4, 4},
      {ftBoolean, 0, 0, 2, 2, 2},
      {ftLargeInt, 0, 0, 8, 8, 8},
      {ftBlob, fstMemo, 0, 8, 8, 513},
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
