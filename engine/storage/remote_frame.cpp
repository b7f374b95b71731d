/*
 * Builds request frames and takes received ones apart. On the sending side Begin reserves a zeroed
 * header, the Add methods append length-prefixed parameters, and Finish compresses the payload,
 * fills the header, pads and encrypts. On the receiving side CheckFrameStart judges the
 * unencrypted prefix, Unpack undoes Finish's steps in reverse, and the Read methods take the
 * parameters in the order they were written. Parameters carry no type, so both ends must agree on
 * order and sizes.
 */
#include "engine/storage/remote_frame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"

namespace deziva {

uint64_t GetLE(const uint8_t* bytes, size_t size) {
  uint64_t value = 0;
  // Runs from the last byte down, so bytes 34 12 (hex) give 0x1234; size 0 gives 0.
  for (size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

void PutLE(uint8_t* bytes, uint64_t value, size_t size) {
  // size must not exceed 8, as a shift by 64 or more is undefined. Higher bytes of value that do
  // not fit are dropped.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5String("HGODMU_VJN");
  return digest;
}

uint8_t FrameCompressionLevel(size_t payloadLength, uint8_t sessionLevel, int64_t serverVersion) {
  // Older servers get the session level whatever the size. For the others, 16 bytes go
  // uncompressed, 17 to 1024 use level 1 and larger payloads the session level.
  if (serverVersion < VersionSmallPayloadCompression || sessionLevel == 0) return sessionLevel;
  if (payloadLength <= 16) return 0;
  if (payloadLength <= 1024) return 1;
  return sessionLevel;
}

uint8_t FrameCompressionByte(uint8_t level, uint8_t sessionLevel) {
  // The tens digit keeps the session level when the frame's own level differs: session level 6
  // gives 6 for a large payload, 61 for level 1 and 60 for an uncompressed one. FrameIsCompressed
  // therefore looks at the units digit only.
  return level == sessionLevel ? level : static_cast<uint8_t>(level + 10 * sessionLevel);
}

bool FrameIsCompressed(uint8_t compressionByte) {
  return (compressionByte < 10 ? compressionByte : compressionByte % 10) != 0;
}

// ---- TFrameBuilder

void TFrameBuilder::Begin(uint16_t code) {
  FCode = code;
  FBuffer.assign(FrameHeaderSize, 0);
}

void TFrameBuilder::AddParam(std::span<const uint8_t> bytes) {
  // An index rather than a pointer, because the resize may move the buffer. The text "AB" becomes
  // 02 00 00 00 41 42.
  const size_t at = FBuffer.size();
  FBuffer.resize(at + 4 + bytes.size());
  PutLE(&FBuffer[at], bytes.size(), 4);
  if (!bytes.empty()) std::memcpy(&FBuffer[at + 4], bytes.data(), bytes.size());
}

void TFrameBuilder::AddText(std::string_view text) {
  AddParam({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void TFrameBuilder::AddInt(uint64_t value, size_t size) {
  uint8_t bytes[8];
  PutLE(bytes, value, size);
  AddParam({bytes, size});
}

// Call once per Begin: afterwards the buffer holds the finished, possibly encrypted frame, and a
// second call would treat that as payload.
void TFrameBuilder::Finish(const TFrameCoding& coding) {
  const uint8_t level = FrameCompressionLevel(PayloadLength(), coding.SessionLevel, coding.ServerVersion);
  if (level != 0) {
    std::vector<uint8_t> packed =
        coding.Hooks->CompressBuffer(std::span<const uint8_t>(FBuffer).subspan(FrameHeaderSize), level);
    FBuffer.resize(FrameHeaderSize);
    FBuffer.insert(FBuffer.end(), packed.begin(), packed.end());
  }
  // Measured again because compression has changed the length. The header stores this exact size
  // as well as the padded frame length, so that the receiver can cut the padding off.
  const size_t payload = PayloadLength();
  if (payload > MaxFrameLength - FrameHeaderSize - 8) RaiseEngineError(DEZIVA_COMPRESS);
  const uint32_t frameLength = RoundUpToBlock(FrameHeaderSize + payload);
  std::copy(coding.Signature.begin(), coding.Signature.end(), FBuffer.begin());
  PutLE(&FBuffer[frame_offset::FrameLength], frameLength, 4);
  FBuffer[frame_offset::Compression] = FrameCompressionByte(level, coding.SessionLevel);
  PutLE(&FBuffer[frame_offset::Code], FCode, 2);
  PutLE(&FBuffer[frame_offset::PayloadLength], payload, 4);
  FBuffer.resize(frameLength, 0);
  // The header is kept here in plain form, since encryption, which must come last, overwrites all
  // of the frame after the clear prefix.
  std::copy_n(FBuffer.begin(), FrameHeaderSize, FLastHeader.begin());
  if (coding.Key != nullptr)
    coding.Hooks->EncryptBuffer(*coding.Key, std::span<uint8_t>(FBuffer).subspan(FrameClearPrefix));
}

void TFrameBuilder::Wipe() {
  // Volatile keeps the compiler from dropping these writes as dead stores.
  volatile uint8_t* bytes = FBuffer.data();
  for (size_t i = 0; i < FBuffer.size(); ++i) bytes[i] = 0;
  FBuffer.assign(FrameHeaderSize, 0);
}

void TFrameBuilder::Shrink() {
  if (FBuffer.capacity() <= FrameKeepSize) return;
  // Swapping in a new small vector is what releases the memory; resizing alone would keep the
  // capacity. The old contents are lost, so call it between frames.
  std::vector<uint8_t> kept;
  kept.reserve(FrameKeepSize);
  kept.assign(FrameHeaderSize, 0);
  FBuffer.swap(kept);
}

void AddFieldValuesParam(TFrameBuilder& frame, std::span<const TFieldDesc> fields,
                         std::span<const uint8_t> record, const TBlobBytesProc& blobBytes) {
  // Writes the field count, then all descriptors, then the values, so the reader knows every field
  // before the first value.
  frame.AddU16(static_cast<uint16_t>(fields.size()));
  std::array<uint8_t, FieldDescSize> descriptor;
  for (const TFieldDesc& field : fields) {
    EncodeFieldDesc(field, descriptor);
    frame.AddParam(descriptor);
  }
  for (const TFieldDesc& field : fields) {
    const size_t size = field.PhysicalSize + 1u;
    if (field.RecordOffset + size > record.size()) throw std::out_of_range("field slot outside the record");
    frame.AddParam(record.subspan(field.RecordOffset, size));
    // A blob always adds a second parameter, empty when there is no blobBytes, so the number of
    // parameters depends on the field types alone.
    if (field.FieldType == ftBlob) frame.AddParam(blobBytes ? blobBytes(field) : std::vector<uint8_t>());
  }
}

// ---- receiving

uint32_t CheckFrameStart(std::span<const uint8_t> start, const TMD5Digest& ownSignature) {
  // Returns the whole frame's length, header included, or 0 when the start is not acceptable.
  // Either the caller's signature or the default one will do.
  if (start.size() < FrameClearPrefix) return 0;
  const bool own = std::equal(ownSignature.begin(), ownSignature.end(), start.begin());
  const TMD5Digest& standard = DefaultSignatureDigest();
  if (!own && !std::equal(standard.begin(), standard.end(), start.begin())) return 0;
  const uint32_t length = static_cast<uint32_t>(GetLE(&start[frame_offset::FrameLength], 4));
  if (length < FrameHeaderSize || length % 8 != 0 || length > MaxFrameLength) return 0;
  return length;
}

// Takes the frame by value so it can be decrypted in place and its buffer reused. The old payload
// is dropped first, so a false result leaves nothing to read.
bool TFrameReader::Unpack(std::vector<uint8_t> frame, const TFrameCoding& coding) {
  FPayload.clear();
  FPosition = 0;
  FCode = 0;
  if (frame.size() < FrameHeaderSize || frame.size() % 8 != 0) return false;
  if (coding.Key != nullptr)
    coding.Hooks->DecryptBuffer(*coding.Key, std::span<uint8_t>(frame).subspan(FrameClearPrefix));
  FCompressionByte = frame[frame_offset::Compression];
  FCode = static_cast<uint16_t>(GetLE(&frame[frame_offset::Code], 2));
  const uint64_t payload = GetLE(&frame[frame_offset::PayloadLength], 4);
  // The size check above keeps this subtraction from wrapping.
  if (payload > frame.size() - FrameHeaderSize) return false;
  const auto body = std::span<const uint8_t>(frame).subspan(FrameHeaderSize, static_cast<size_t>(payload));
  if (FrameIsCompressed(FCompressionByte)) {
    FPayload = coding.Hooks->DecompressBuffer(body, coding.MaxPayload);
  } else {
    // The frame's own buffer becomes the payload: no second copy of a large response.
    frame.erase(frame.begin(), frame.begin() + FrameHeaderSize);
    frame.resize(static_cast<size_t>(payload));
    FPayload = std::move(frame);
  }
  return true;
}

std::span<const uint8_t> TFrameReader::ReadParam() {
  if (Remaining() < 4) RaiseEngineError(DEZIVA_UNCOMPRESS);
  // Both checks come before the position moves, and the first keeps Remaining() - 4 from wrapping.
  // The returned view points into the payload and ends with the next Unpack or a Shrink that frees
  // it.
  const uint64_t length = GetLE(&FPayload[FPosition], 4);
  if (length > Remaining() - 4) RaiseEngineError(DEZIVA_UNCOMPRESS);
  const auto view = std::span<const uint8_t>(FPayload).subspan(FPosition + 4, static_cast<size_t>(length));
  FPosition += 4 + static_cast<size_t>(length);
  return view;
}

size_t TFrameReader::ReadParam(std::span<uint8_t> destination) {
  const size_t saved = FPosition;
  const std::span<const uint8_t> view = ReadParam();
  if (view.size() > destination.size()) {
    // Stepping back lets the caller read the same parameter again with a larger buffer.
    FPosition = saved;
    RaiseEngineError(DEZIVA_UNCOMPRESS);
  }
  std::copy(view.begin(), view.end(), destination.begin());
  return view.size();
}

uint64_t TFrameReader::ReadInt(size_t size) {
  const std::span<const uint8_t> view = ReadParam();
  // The length must match exactly; a shorter integer is not widened.
  if (view.size() != size) RaiseEngineError(DEZIVA_UNCOMPRESS);
  return GetLE(view.data(), size);
}

std::string TFrameReader::ReadText(size_t maxLength) {
  const std::span<const uint8_t> view = ReadParam();
  if (view.size() > maxLength) RaiseEngineError(DEZIVA_UNCOMPRESS);
  // A copy, so the text outlives the payload.
  return std::string(view.begin(), view.end());
}

void TFrameReader::Shrink() {
  if (FPayload.capacity() <= FrameKeepSize) return;
  FPayload.clear();
  FPayload.shrink_to_fit();
  // The position must return to 0 along with the emptied payload.
  FPosition = 0;
}

}  // namespace deziva
