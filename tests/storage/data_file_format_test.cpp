/*
 * Pins the byte layout of the data file's header and field descriptors by encoding and decoding
 * single blocks in memory, without a file. The expected offsets are written out as numbers, so a
 * field that moves fails here even if encoder and decoder still agree with each other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/data_file.h"

namespace deziva {
namespace {

TEST(DataFileFormat, HeaderFieldsLandAtTheirOffsets) {
  TDataHeader h;
  h.ChangeCount = 0x01020304;
  h.Version = 6;
  h.Signature.fill(0xAB);
  h.FreeRecordHead = 7;
  // In two's complement -2 is FE FF FF FF in little-endian order, which bytes 29 and 32 check
  // below.
  h.NextPhysicalRecord = -2;
  h.RecordSize = 40;
  h.FieldCount = 0x0102;
  h.LastUpdate = 1.5;
  h.Description = std::string(150, 'd');  // cut to 100 on write
  h.LocaleID = 1033;
  h.ChangeMark = true;
  std::vector<uint8_t> bytes(DataHeaderSize);
  EncodeDataHeader(h, std::span<uint8_t, DataHeaderSize>(bytes.data(), DataHeaderSize));
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(bytes[8], 6);
  EXPECT_EQ(bytes[9], 0xAB);
  EXPECT_EQ(bytes[24], 0xAB);
  EXPECT_EQ(bytes[25], 7);
  EXPECT_EQ(bytes[29], 0xFE);
  EXPECT_EQ(bytes[32], 0xFF);
  EXPECT_EQ(bytes[45], 40);
  EXPECT_EQ(bytes[47], 0x02);
  EXPECT_EQ(bytes[48], 0x01);
  EXPECT_EQ(bytes[70], 0x3F);  // 1.5 = 0x3FF8000000000000
  EXPECT_EQ(bytes[71], 100);
  EXPECT_EQ(bytes[189], 1033 & 0xFF);
  EXPECT_EQ(bytes[197], 1);
  TDataHeader back = DecodeDataHeader(std::span<const uint8_t, DataHeaderSize>(bytes.data(), DataHeaderSize));
  EXPECT_EQ(back.Description, std::string(100, 'd'));
  // Only the cut description may differ, so it is put back before all the other fields are
  // compared at once.
  back.Description = h.Description;
  EXPECT_EQ(back, h);
}

TEST(DataFileFormat, DescriptorRoundTripKeepsReservedAndClampsTexts) {
  std::vector<uint8_t> bytes(FieldDescSize, 0);
  // The two bytes FF FF must be read as a signed number, giving -1 and not 65535.
  bytes[0] = 0xFF;
  bytes[1] = 0xFF;         // built-in RecordID number
  bytes[2] = 255;          // name length beyond its 60 characters
  for (int i = 3; i < 63; ++i) bytes[i] = 'N';
  bytes[164] = 6;
  bytes[172] = 5;
  bytes[700] = 0x5A;       // reserved byte kept
  bytes[490] = 0x77;       // in-memory-only area: not carried into the file form
  TFieldDesc d = DecodeFieldDesc(std::span<const uint8_t, FieldDescSize>(bytes.data(), FieldDescSize));
  EXPECT_EQ(d.FieldNumber, -1);
  EXPECT_EQ(d.Name, std::string(60, 'N'));
  EXPECT_EQ(d.FieldType, 6);
  EXPECT_EQ(d.RecordOffset, 5);
  // The filler shows that the encoder writes zeros itself: bytes 63 and 490 would stay 0xCC if it
  // skipped them.
  std::vector<uint8_t> out(FieldDescSize, 0xCC);
  EncodeFieldDesc(d, std::span<uint8_t, FieldDescSize>(out.data(), FieldDescSize));
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[2], 60);
  EXPECT_EQ(out[700], 0x5A);
  EXPECT_EQ(out[490], 0);
  EXPECT_EQ(out[63], 0);
}

}  // namespace
}  // namespace deziva
