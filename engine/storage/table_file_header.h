#pragma once
// What the index and BLOB file headers share: the 512-byte header read and written whole (and
// encrypted whole), the version byte at 8 and the signature digest at 9 that mark a table file of
// this engine.
//
// Raises 12035 (older table version), 12036 (not a table file of this engine) and the file's
// errors (9217, 9218). Stateless.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/table_file_context.h"

namespace deziva {

inline constexpr size_t TableFileHeaderSize = 512;
// The table version byte this engine writes.
inline constexpr uint8_t TableVersion = 6;

// MD5 of the default engine signature; files stamped with it open under any signature.
inline constexpr std::array<uint8_t, 16> DefaultSignatureDigest = {
    0x6a, 0xe8, 0x98, 0x72, 0xdf, 0x44, 0x2e, 0x7e, 0xa5, 0x1b, 0x7f, 0xa4, 0xf2, 0xda, 0x7e, 0xf1};

// Version other than 6: 12035 when it is an older version (below 7), else 12036. A digest that is
// neither the engine's nor the default one: 12036.
void CheckTableFileSignature(const TTableFileContext& table, uint8_t version, std::span<const uint8_t> digest);

// Reads the header at offset 0 and decrypts it for an encrypted table.
void ReadTableFileHeader(TTableFileContext& table, TTableFileIO& file, std::span<uint8_t, TableFileHeaderSize> header);
// Writes the header at offset 0 (an encrypted copy for an encrypted table) and notes the write.
void WriteTableFileHeader(TTableFileContext& table, TTableFileIO& file,
                          std::span<const uint8_t, TableFileHeaderSize> header);

// The cache limit of a table file: sizeLimit div (dataSize + objectSize), at most countLimit and
// at least 1; countLimit when the buffers hold no data.
uint32_t CacheBufferCount(uint32_t sizeLimit, uint32_t countLimit, uint32_t dataSize, uint32_t objectSize);

// The name without leading and trailing blanks and control characters.
std::string TrimName(const std::string& name);

}  // namespace deziva
