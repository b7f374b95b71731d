#include "engine/storage/table_file_header.h"

#include <algorithm>

#include "engine/storage/error_codes.h"

namespace deziva {

void CheckTableFileSignature(const TTableFileContext& table, uint8_t version, std::span<const uint8_t> digest) {
  if (version != TableVersion) table.Raise(version < 7 ? DEZIVA_OLDVERSION : DEZIVA_BADSIGNATURE);
  const std::array<uint8_t, 16> engine = table.EngineSignatureDigest();
  if (!std::equal(digest.begin(), digest.end(), engine.begin(), engine.end()) &&
      !std::equal(digest.begin(), digest.end(), DefaultSignatureDigest.begin(), DefaultSignatureDigest.end()))
    table.Raise(DEZIVA_BADSIGNATURE);
}

void ReadTableFileHeader(TTableFileContext& table, TTableFileIO& file, std::span<uint8_t, TableFileHeaderSize> header) {
  file.Read(0, header);
  if (table.IsEncrypted()) table.DecryptBuffer(header);
}

void WriteTableFileHeader(TTableFileContext& table, TTableFileIO& file,
                          std::span<const uint8_t, TableFileHeaderSize> header) {
  std::array<uint8_t, TableFileHeaderSize> image;
  std::copy(header.begin(), header.end(), image.begin());
  if (table.IsEncrypted()) table.EncryptBuffer(image);
  file.Write(0, image);
  table.NoteHeadersWritten();
}

uint32_t CacheBufferCount(uint32_t sizeLimit, uint32_t countLimit, uint32_t dataSize, uint32_t objectSize) {
  if (dataSize == 0) return countLimit;
  return std::max<uint32_t>(1, std::min(sizeLimit / (dataSize + objectSize), countLimit));
}

std::string TrimName(const std::string& name) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  auto first = std::find_if_not(name.begin(), name.end(), blank);
  auto last = std::find_if_not(name.rbegin(), name.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace deziva
