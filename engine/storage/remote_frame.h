#pragma once
// The frame of the remote protocol: one request or one response between a remote session and its
// database server. Integers are little-endian.
//
//   offset  size  field
//   0       16    signature digest: MD5 of the engine signature (default "HGODMU_VJN")
//   16      4     frame length: RoundUp(27 + payload length, 8)
//   20      1     compression byte: c when c equals the session's level L, else c + 10 * L
//   21      2     request code (request) or result code (response; 0 success, 11284 call-back)
//   23      4     payload length as sent (the compressed size when compressed)
//   27      ...   payload: parameters, each [uint32 n][n bytes]
//   ...     0-7   zero padding up to the frame length
//
// Encryption (Blowfish CBC from a zero vector, the session's key) covers bytes 20 to the end in
// whole 8-byte blocks, so the last 4 bytes of an encrypted frame stay in clear, and nothing checks
// integrity. This is the format the servers speak; the protocol is for trusted networks only.
//
// Every length read from the peer is checked before it sizes or indexes a buffer: a frame length
// below 27, not a multiple of 8 or above MaxFrameLength, or a payload length beyond the frame, is
// refused; decompression stops at MaxPayloadLength; a parameter that runs past the end, or that is
// longer than the place it is read into, raises 15002.
//
// Thread-safety: the builder and the reader are values owned by one thread at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/cipher.h"
#include "engine/storage/digest.h"

namespace deziva {

class TEngineHooks;

inline constexpr size_t FrameHeaderSize = 27;
namespace frame_offset {
inline constexpr size_t Signature = 0;
inline constexpr size_t FrameLength = 16;
inline constexpr size_t Compression = 20;
inline constexpr size_t Code = 21;
inline constexpr size_t PayloadLength = 23;
}  // namespace frame_offset
// The part of a frame that is never encrypted: signature and frame length.
inline constexpr size_t FrameClearPrefix = 20;
// Bounds on what a peer may make this side allocate.
inline constexpr uint32_t MaxFrameLength = 256u << 20;
inline constexpr size_t MaxPayloadLength = 256u << 20;
// Socket calls move at most this much; the frame buffers shrink back to the keep size between
// exchanges.
inline constexpr size_t FrameChunkSize = 65536;
inline constexpr size_t FrameKeepSize = 65528;

// Server versions at which the layout of a request or reply changes.
inline constexpr int64_t ClientVersion = 42600;
inline constexpr int64_t VersionStartTransNames = 40600;
inline constexpr int64_t VersionErrorPosition = 40900;
inline constexpr int64_t VersionSmallPayloadCompression = 41100;
inline constexpr int64_t VersionOpenKeepTables = 41700;
inline constexpr int64_t VersionConnectExtra = 42300;

// The digest every server also accepts: MD5 of the default engine signature.
const TMD5Digest& DefaultSignatureDigest();

constexpr uint32_t RoundUpToBlock(uint64_t n) {
  return static_cast<uint32_t>((n + 7) / 8 * 8);
}

// The level a payload is compressed at, given the session's level and the server's version (0 while
// it is unknown).
uint8_t FrameCompressionLevel(size_t payloadLength, uint8_t sessionLevel, int64_t serverVersion);
// The compression byte of the header for level `level` under the session's level.
uint8_t FrameCompressionByte(uint8_t level, uint8_t sessionLevel);
bool FrameIsCompressed(uint8_t compressionByte);

// How a frame is finished or unpacked.
struct TFrameCoding {
  const TEngineHooks* Hooks = nullptr;
  TMD5Digest Signature{};
  uint8_t SessionLevel = 0;
  int64_t ServerVersion = 0;
  // Null for frames in clear (no encryption, or the connect exchange).
  TCryptoKey* Key = nullptr;
  // The most a compressed payload may decompress to.
  size_t MaxPayload = MaxPayloadLength;
};

// Builds one frame: Begin, the parameters, Finish. The finished frame stays readable until the
// next Begin.
class TFrameBuilder {
 public:
  void Begin(uint16_t code);
  uint16_t Code() const { return FCode; }
  void AddParam(std::span<const uint8_t> bytes);
  void AddText(std::string_view text);
  void AddU8(uint8_t value) { AddInt(value, 1); }
  void AddBool(bool value) { AddInt(value ? 1 : 0, 1); }
  void AddU16(uint16_t value) { AddInt(value, 2); }
  void AddU32(uint32_t value) { AddInt(value, 4); }
  void AddU64(uint64_t value) { AddInt(value, 8); }
  size_t PayloadLength() const { return FBuffer.size() - FrameHeaderSize; }
  // Compresses, writes the header, keeps a copy of it, pads and encrypts. Raises 15001 when the
  // compression fails.
  void Finish(const TFrameCoding& coding);
  std::span<const uint8_t> Frame() const { return FBuffer; }
  // The header as finished, before encryption.
  const std::array<uint8_t, FrameHeaderSize>& LastHeader() const { return FLastHeader; }
  // Overwrites the frame's bytes (for frames that carry secrets) and empties it.
  void Wipe();
  void Shrink();

 private:
  void AddInt(uint64_t value, size_t size);
  uint16_t FCode = 0;
  std::vector<uint8_t> FBuffer = std::vector<uint8_t>(FrameHeaderSize);
  std::array<uint8_t, FrameHeaderSize> FLastHeader{};
};

struct TFieldDesc;

// The values of a record as parameters: a 2-byte count; the fields' 768-byte descriptors; per
// field its null flag and stored value (stored size + 1 bytes at its record offset); for a BLOB
// field one more parameter with the BLOB's bytes, which `blobBytes` gives for the field (the record
// holds only a handle to them). REQUIRES every field's slot inside `record` (std::out_of_range).
using TBlobBytesProc = std::function<std::vector<uint8_t>(const TFieldDesc& field)>;
void AddFieldValuesParam(TFrameBuilder& frame, std::span<const TFieldDesc> fields,
                         std::span<const uint8_t> record, const TBlobBytesProc& blobBytes);

// Checks the first 20 bytes of a frame from the peer: one of the two signatures and a frame length
// that may be received. Answers the frame length, or 0 when the frame is refused.
uint32_t CheckFrameStart(std::span<const uint8_t> start, const TMD5Digest& ownSignature);

// One received frame, unpacked: the header and the plain payload, with a read position.
class TFrameReader {
 public:
  // Takes the whole received frame (as long as its frame length, already checked): decrypts,
  // checks the payload length and decompresses. False when the frame is malformed; 15002 when
  // the payload does not decompress within MaxPayloadLength.
  bool Unpack(std::vector<uint8_t> frame, const TFrameCoding& coding);
  uint16_t Code() const { return FCode; }
  uint8_t CompressionByte() const { return FCompressionByte; }
  // 27 + the plain payload length.
  size_t ResponseSize() const { return FrameHeaderSize + FPayload.size(); }
  std::span<const uint8_t> Payload() const { return FPayload; }
  size_t Remaining() const { return FPayload.size() - FPosition; }

  // The next parameter as a view into the payload (valid until the next Unpack); 15002 when it
  // runs past the end.
  std::span<const uint8_t> ReadParam();
  // Copies the next parameter; 15002 when it is longer than `destination`. Answers its length.
  size_t ReadParam(std::span<uint8_t> destination);
  // Integers must come in exactly their size; 15002 otherwise.
  uint8_t ReadU8() { return static_cast<uint8_t>(ReadInt(1)); }
  bool ReadBool() { return ReadInt(1) != 0; }
  uint16_t ReadU16() { return static_cast<uint16_t>(ReadInt(2)); }
  uint32_t ReadU32() { return static_cast<uint32_t>(ReadInt(4)); }
  uint64_t ReadU64() { return ReadInt(8); }
  // A text of at most `maxLength` characters (15002 when longer).
  std::string ReadText(size_t maxLength = 255);
  void Shrink();

 private:
  uint64_t ReadInt(size_t size);
  uint16_t FCode = 0;
  uint8_t FCompressionByte = 0;
  std::vector<uint8_t> FPayload;
  size_t FPosition = 0;
};

// Reads / writes a little-endian unsigned value of `size` bytes.
uint64_t GetLE(const uint8_t* bytes, size_t size);
void PutLE(uint8_t* bytes, uint64_t value, size_t size);

}  // namespace deziva
