/*
 * Moves table file headers between their stored form and plain memory, checks the signature that
 * marks a file as the engine's, and sizes buffer caches. Headers sit at offset 0 and are encrypted
 * only on disk or in stored images, so callers work on plain bytes. Header reads and writes go
 * through the area helpers, which pass offsets on as signed 64-bit values.
 */
#include "engine/storage/table_file_header.h"

#include <algorithm>

#include "engine/storage/data_file.h"
#include "engine/storage/digest.h"
#include "engine/storage/error_codes.h"

namespace deziva {

void CheckTableFileSignature(const TEngineFile& file, const std::array<uint8_t, 16>& engineDigest,
                             uint8_t version, std::span<const uint8_t> digest) {
  if (version != TableVersion) file.Raise(version < 7 ? DEZIVA_OLDVERSION : DEZIVA_BADSIGNATURE);
  const TMD5Digest fallback = MD5String(DefaultEngineSignature);
  // Either digest is accepted; the four-iterator form makes a digest of the wrong length a
  // mismatch instead of an overread.
  if (!std::equal(digest.begin(), digest.end(), engineDigest.begin(), engineDigest.end()) &&
      !std::equal(digest.begin(), digest.end(), fallback.begin(), fallback.end()))
    file.Raise(DEZIVA_BADSIGNATURE);
}

void ReadFileArea(TEngineFile& file, uint64_t offset, std::span<uint8_t> target) {
  file.ReadAt(int64_t(offset), target);
}

void WriteFileArea(TEngineFile& file, uint64_t offset, std::span<const uint8_t> source) {
  file.WriteAt(int64_t(offset), source);
}

void TruncateFile(TEngineFile& file, uint64_t size) {
  // The cut depends on how WriteAt treats an empty source at offset size.
  WriteFileArea(file, size, {});
}

void ReadTableFileHeader(TBufferedFile& file, std::span<uint8_t, TableFileHeaderSize> header) {
  ReadFileArea(file, 0, header);
  if (file.Owner().IsEncrypted()) file.Owner().DecryptBuffer(header);
}

void LoadTableFileHeader(TBufferedFile& file, std::span<const uint8_t> stored,
                         std::span<uint8_t, TableFileHeaderSize> header) {
  // A short stored image leaves a zero tail, which decryption then transforms too if the table is
  // encrypted.
  std::fill(header.begin(), header.end(), uint8_t(0));
  std::copy_n(stored.begin(), std::min(stored.size(), header.size()), header.begin());
  if (file.Owner().IsEncrypted()) file.Owner().DecryptBuffer(header);
}

std::array<uint8_t, TableFileHeaderSize> StoredTableFileHeader(
    TBufferedFile& file, std::span<const uint8_t, TableFileHeaderSize> header) {
  // Encrypting a copy keeps the caller's header plain and usable after a write.
  std::array<uint8_t, TableFileHeaderSize> image;
  std::copy(header.begin(), header.end(), image.begin());
  if (file.Owner().IsEncrypted()) file.Owner().EncryptBuffer(image);
  return image;
}

void WriteTableFileHeader(TBufferedFile& file, std::span<const uint8_t, TableFileHeaderSize> header) {
  WriteFileArea(file, 0, StoredTableFileHeader(file, header));
  file.Owner().SetWritten();
}

int32_t CacheBufferCount(uint32_t sizeLimit, uint32_t countLimit, uint32_t dataSize, uint32_t objectSize) {
  if (dataSize == 0) return int32_t(countLimit);
  // With a sizeLimit of 65536, dataSize 1000 and objectSize 24 give 64 buffers; an entry larger
  // than sizeLimit still gets one.
  return int32_t(std::max<uint32_t>(1, std::min(sizeLimit / (dataSize + objectSize), countLimit)));
}

}  // namespace deziva
