/*
 * Builds request frames in memory and reads them back or compares them with fixed bytes, without a
 * socket. Parameters go into a TFrameBuilder after Begin; Finish fills in the lengths and applies
 * compression, padding and encryption; TFrameReader undoes this, after which parameters are read
 * in the order they were added. The layout pinned here is a 27-byte header, the payload, then
 * zeros up to a multiple of eight. Each parameter is a four-byte little-endian length followed by
 * its bytes. Builder and reader need matching codings, which the fixture supplies.
 */
#include "engine/storage/remote_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "tests/support/error_of.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    // On a space, --i and the loop's += 2 add up to one step forward, so the next pair starts
    // right after it. Spaces may therefore stand between pairs, but not inside one.
    if (text[i] == ' ') {
      --i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Copies the half-open range [from, to). `to` must not pass the end of the span, as iterator
// arithmetic checks nothing.
std::vector<uint8_t> Bytes(std::span<const uint8_t> span, size_t from, size_t to) {
  return {span.begin() + static_cast<std::ptrdiff_t>(from), span.begin() + static_cast<std::ptrdiff_t>(to)};
}

class RemoteFrameTest : public ::testing::Test {
 protected:
  // By default nothing is compressed, and a null key leaves the frame in clear. The result points
  // at FHooks, so it must not outlive the fixture.
  TFrameCoding Coding(uint8_t level = 0, int64_t version = 42600, TCryptoKey* key = nullptr) {
    return {.Hooks = &FHooks,
            .Signature = DefaultSignatureDigest(),
            .SessionLevel = level,
            .ServerVersion = version,
            .Key = key};
  }
  // A frame whose payload is exactly `payload` bytes: one parameter of payload - 4 bytes.
  TFrameBuilder FrameWithPayload(size_t payload, uint16_t code = REQUEST_TABLEEXISTS) {
    // The parameter's length field takes four bytes, so a 17-byte payload has a 13-byte body.
    // `payload` must be at least 4, or the unsigned subtraction wraps.
    TFrameBuilder frame;
    frame.Begin(code);
    std::vector<uint8_t> body(payload - 4);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>('a' + i % 7);
    frame.AddParam(body);
    return frame;
  }
  TEngineHooks FHooks;
};

TEST_F(RemoteFrameTest, SessionParamsWithDefaultsIsSixtyFourBytes) {
  TFrameBuilder frame;
  frame.Begin(REQUEST_SESSIONPARAMS);
  frame.AddBool(false);
  frame.AddBool(false);
  frame.AddU8(15);
  frame.AddU16(100);
  frame.AddU8(0);
  frame.AddU16(20);
  frame.Finish(Coding());
  // The header holds 16 signature bytes, frame length 0x40 = 64, compression byte 0, request code
  // 0x28 and payload length 0x20 = 32. The parameters take 5 + 5 + 5 + 6 + 5 + 6 = 32 bytes, and
  // 27 + 32 = 59 is padded with five zeros to 64.
  const std::vector<uint8_t> expected =
      Hex("6ae89872df442e7aea3b694e6c610ef1 40000000 00 2800 20000000"
          "0100000000 0100000000 010000000f 020000006400 0100000000 020000001400 0000000000");
  EXPECT_EQ(std::vector<uint8_t>(frame.Frame().begin(), frame.Frame().end()), expected);
  EXPECT_EQ(Bytes(frame.LastHeader(), 0, 27), Bytes(expected, 0, 27));
}

TEST_F(RemoteFrameTest, CompressionByteFollowsPayloadSizeAndServerVersion) {
  struct TCase {
    size_t Payload;
    int64_t Version;
    uint8_t Byte;
    bool Compressed;
  };
  // At version 42600 a payload of up to 16 bytes goes in clear under byte 60, the sizes from 17 to
  // 1024 are compressed under 61, and 5000 bytes go at the session's own level 6. For an older or
  // unknown (0) version even 10 bytes go at level 6.
  for (const TCase& c : {TCase{10, 42600, 60, false}, TCase{16, 42600, 60, false}, TCase{17, 42600, 61, true},
                         TCase{500, 42600, 61, true}, TCase{1024, 42600, 61, true},
                         TCase{5000, 42600, 6, true}, TCase{10, 41000, 6, true}, TCase{10, 0, 6, true}}) {
    SCOPED_TRACE(testing::Message() << c.Payload << " bytes, server " << c.Version);
    TFrameBuilder frame = FrameWithPayload(c.Payload);
    // Taken before Finish, which replaces the payload with its compressed form and adds padding.
    const std::vector<uint8_t> plain(frame.Frame().begin() + 27, frame.Frame().end());
    frame.Finish(Coding(6, c.Version));
    EXPECT_EQ(frame.Frame()[frame_offset::Compression], c.Byte);
    EXPECT_EQ(FrameIsCompressed(c.Byte), c.Compressed);
    const uint32_t payload = static_cast<uint32_t>(GetLE(&frame.Frame()[frame_offset::PayloadLength], 4));
    // The header stores the length on the wire, which differs from the plain size once the payload
    // is compressed.
    EXPECT_EQ(payload == c.Payload, !c.Compressed);
    EXPECT_EQ(frame.Frame().size(), RoundUpToBlock(27 + payload));
    TFrameReader reader;
    ASSERT_TRUE(reader.Unpack({frame.Frame().begin(), frame.Frame().end()}, Coding(6, c.Version)));
    EXPECT_EQ(std::vector<uint8_t>(reader.Payload().begin(), reader.Payload().end()), plain);
    // ResponseSize counts the inflated payload and leaves out the padding.
    EXPECT_EQ(reader.ResponseSize(), 27 + c.Payload);
  }
}

TEST_F(RemoteFrameTest, EncryptionLeavesTheFirstTwentyAndTheLastFourBytes) {
  TCryptoKey key = FHooks.InitCryptoKey(MD5String("brightanvil"));
  TFrameBuilder clear = FrameWithPayload(13);
  // Copied before Finish so that both frames start from the same bytes. 27 + 13 = 40 needs no
  // padding.
  TFrameBuilder encrypted = clear;
  clear.Finish(Coding());
  encrypted.Finish(Coding(0, 42600, &key));
  ASSERT_EQ(clear.Frame().size(), 40u);
  ASSERT_EQ(encrypted.Frame().size(), 40u);
  // The cipher starts at offset 20, so a receiver can read the signature and frame length without
  // the key. The other 20 bytes are two whole 8-byte blocks, 20 to 35, and a rest of four that
  // stays in clear.
  EXPECT_EQ(Bytes(encrypted.Frame(), 0, 20), Bytes(clear.Frame(), 0, 20));
  EXPECT_EQ(Bytes(encrypted.Frame(), 36, 40), Bytes(clear.Frame(), 36, 40));
  for (size_t block = 20; block < 36; block += 8)
    EXPECT_NE(Bytes(encrypted.Frame(), block, block + 8), Bytes(clear.Frame(), block, block + 8)) << block;
  std::vector<uint8_t> back(encrypted.Frame().begin(), encrypted.Frame().end());
  FHooks.DecryptBuffer(key, std::span<uint8_t>(back).subspan(20));
  EXPECT_EQ(back, Bytes(clear.Frame(), 0, 40));
}

TEST_F(RemoteFrameTest, FrameStartIsCheckedBeforeAnythingIsSized) {
  const TMD5Digest own = MD5String("OWN_SIGNATURE");
  auto start = [&](const TMD5Digest& signature, uint32_t length) {
    std::vector<uint8_t> bytes(signature.begin(), signature.end());
    bytes.resize(20);
    PutLE(&bytes[16], length, 4);
    return bytes;
  };
  struct TCase {
    TMD5Digest Signature;
    uint32_t Length;
    uint32_t Expected;
  };
  const TMD5Digest other = MD5String("SOMEONE_ELSE");
  // Zero means refused. 24 is whole blocks but shorter than the 27-byte header, 33 is not a
  // multiple of eight, and 0xFFFFFFF8 is one but lies far above the cap. The default signature is
  // accepted beside the session's own.
  for (const TCase& c : {TCase{own, 64, 64}, TCase{DefaultSignatureDigest(), 32, 32}, TCase{other, 64, 0},
                         TCase{own, 0, 0}, TCase{own, 24, 0}, TCase{own, 33, 0}, TCase{own, 0xFFFFFFF8u, 0},
                         TCase{own, MaxFrameLength, MaxFrameLength}, TCase{own, MaxFrameLength + 8, 0}}) {
    EXPECT_EQ(CheckFrameStart(start(c.Signature, c.Length), own), c.Expected) << c.Length;
  }
  // The length field ends at offset 20, so 19 bytes do not hold all of it.
  EXPECT_EQ(CheckFrameStart(Bytes(start(own, 64), 0, 19), own), 0u);
}

TEST_F(RemoteFrameTest, MalformedFramesAreRefused) {
  TFrameBuilder frame = FrameWithPayload(13);
  frame.Finish(Coding());
  std::vector<uint8_t> lying(frame.Frame().begin(), frame.Frame().end());
  PutLE(&lying[frame_offset::PayloadLength], 14, 4);  // 27 + 14 > 40
  TFrameReader reader;
  // Unpack returns false when the frame's sizes do not fit together; it throws when they do but
  // the payload cannot be inflated.
  EXPECT_FALSE(reader.Unpack(lying, Coding()));
  EXPECT_FALSE(reader.Unpack(std::vector<uint8_t>(16), Coding()));
  EXPECT_FALSE(reader.Unpack(std::vector<uint8_t>(33), Coding()));

  // A compressed payload that is not zlib, and one that inflates beyond the cap.
  std::vector<uint8_t> garbage(lying);
  // The true length is put back so that the size check passes and the failure comes from
  // inflating.
  PutLE(&garbage[frame_offset::PayloadLength], 13, 4);
  garbage[frame_offset::Compression] = 6;
  EXPECT_EQ(ErrorOf([&] { reader.Unpack(garbage, Coding()); }), DEZIVA_UNCOMPRESS);
  TFrameBuilder big = FrameWithPayload(100000);
  big.Finish(Coding(9));
  TFrameCoding capped = Coding(9);
  // The limit is held against the inflated size, 100000 here, not the size on the wire.
  capped.MaxPayload = 1000;
  EXPECT_EQ(ErrorOf([&] {
              reader.Unpack({big.Frame().begin(), big.Frame().end()}, capped);
            }),
            DEZIVA_UNCOMPRESS);
}

TEST_F(RemoteFrameTest, ParametersAreReadWithinTheirBounds) {
  TFrameBuilder frame;
  frame.Begin(0);
  frame.AddU32(7);
  frame.AddText("Tenant");
  frame.AddU16(3);
  frame.Finish(Coding());
  TFrameReader reader;
  ASSERT_TRUE(reader.Unpack({frame.Frame().begin(), frame.Frame().end()}, Coding()));
  EXPECT_EQ(ErrorOf([&] { reader.ReadU16(); }), DEZIVA_UNCOMPRESS);  // a 4-byte parameter
  TFrameReader again;
  ASSERT_TRUE(again.Unpack({frame.Frame().begin(), frame.Frame().end()}, Coding()));
  EXPECT_EQ(again.ReadU32(), 7u);
  std::array<uint8_t, 4> small{};
  EXPECT_EQ(ErrorOf([&] { again.ReadParam(small); }), DEZIVA_UNCOMPRESS);  // longer than its place
  std::array<uint8_t, 6> exact{};
  // The refused read did not move the reader on, so the same parameter can still be read into a
  // place that fits.
  EXPECT_EQ(again.ReadParam(exact), 6u);
  EXPECT_EQ(again.ReadU16(), 3u);
  EXPECT_EQ(ErrorOf([&] { again.ReadParam(); }), DEZIVA_UNCOMPRESS);  // past the end

  // A parameter length that points past the payload.
  TFrameBuilder lying;
  lying.Begin(0);
  lying.AddU32(7);
  lying.Finish(Coding());
  std::vector<uint8_t> bytes(lying.Frame().begin(), lying.Frame().end());
  // Offset 27 is the first parameter's length field. Unpack does not look inside the payload, so
  // the lie shows when the parameter is read. In 32-bit arithmetic this length plus 4 wraps to 3,
  // so a bounds check done that way would miss it.
  PutLE(&bytes[27], 0xFFFFFFFFu, 4);
  ASSERT_TRUE(reader.Unpack(bytes, Coding()));
  EXPECT_EQ(ErrorOf([&] { reader.ReadParam(); }), DEZIVA_UNCOMPRESS);
}

TEST_F(RemoteFrameTest, RecordValuesGoWithTheirDescriptorsAndBlobBytes) {
  // A slot is one flag byte plus PhysicalSize: the name takes 25 to 30 and the photo 31 to 39,
  // ending exactly with the 40-byte record.
  TFieldDesc name{.FieldNumber = 1,
                  .Name = "Name",
                  .FieldType = ftString,
                  .Size = 4,
                  .PhysicalSize = 5,
                  .RecordOffset = 25};
  TFieldDesc photo{
      .FieldNumber = 2, .Name = "Photo", .FieldType = ftBlob, .PhysicalSize = 8, .RecordOffset = 31};
  std::vector<uint8_t> record(40, 0);
  record[25] = 1;
  std::copy_n("Ann", 3, record.begin() + 26);
  record[31] = 1;
  TFrameBuilder frame;
  frame.Begin(REQUEST_APPENDRECORD);
  const std::vector<TFieldDesc> fields{name, photo};
  AddFieldValuesParam(frame, fields, record, [](const TFieldDesc& field) {
    EXPECT_EQ(field.Name, "Photo");
    return std::vector<uint8_t>{0xff, 0xd8};
  });
  frame.Finish(Coding());
  TFrameReader reader;
  ASSERT_TRUE(reader.Unpack({frame.Frame().begin(), frame.Frame().end()}, Coding()));
  // The order on the wire is the field count, the descriptors of both fields, then the values,
  // with a blob's content as a separate parameter after its slot.
  EXPECT_EQ(reader.ReadU16(), 2u);
  std::array<uint8_t, FieldDescSize> expected;
  for (const TFieldDesc& field : fields) {
    EncodeFieldDesc(field, expected);
    const std::span<const uint8_t> got = reader.ReadParam();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()));
  }
  const std::span<const uint8_t> value = reader.ReadParam();
  EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.end()), (std::vector<uint8_t>{1, 'A', 'n', 'n', 0, 0}));
  EXPECT_EQ(reader.ReadParam().size(), 9u);
  const std::span<const uint8_t> blob = reader.ReadParam();
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), (std::vector<uint8_t>{0xff, 0xd8}));
  EXPECT_EQ(reader.Remaining(), 0u);

  photo.RecordOffset = 32;  // its slot would end past the record
  // 32 + 9 = 41 passes the 40 bytes. The blob callback is empty, so the slot has to be checked
  // before content is asked for.
  EXPECT_THROW(AddFieldValuesParam(frame, std::vector<TFieldDesc>{photo}, record, {}), std::out_of_range);
}

}  // namespace
}  // namespace deziva
