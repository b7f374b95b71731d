#pragma once
// What the index and BLOB file headers share: the 512-byte header read and written whole (and
// encrypted whole for an encrypted table), the version byte and the signature digest that mark a
// table file of this engine, and the counters of the file's pages or blocks.
//
// Shared header bytes (little-endian); each kind's own fields follow from 33:
//   0    u32   change counter (0 after emptying)
//   4    4     reserved, written back as read
//   8    u8    table version: 6
//   9    16    MD5 digest of the engine signature
//   25   u32   head of the free chain of pages or blocks (0 = empty)
//   29   u32   next page or block number = their count + 1
//
// Raises 12035 (older table version), 12036 (not a table file of this engine) and the file's
// errors (9217, 9218). Stateless.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/buffered_file.h"

namespace deziva {

inline constexpr size_t TableFileHeaderSize = 512;
// The table version byte this engine writes.
inline constexpr uint8_t TableVersion = 6;

namespace table_header_offset {
inline constexpr size_t Counter = 0;
inline constexpr size_t Version = 8;
inline constexpr size_t Digest = 9;
inline constexpr size_t FreeHead = 25;
inline constexpr size_t NextNumber = 29;
inline constexpr size_t KindFields = 33;
static_assert(FreeHead == Digest + 16 && KindFields == NextNumber + 4);
}  // namespace table_header_offset

// Version other than 6: 12035 when it is an older version (below 7), else 12036. A digest that is
// neither the engine's nor that of the default signature: 12036.
void CheckTableFileSignature(const TEngineFile& file, const std::array<uint8_t, 16>& engineDigest,
                             uint8_t version, std::span<const uint8_t> digest);

// Reads the header at offset 0 and decrypts it for an encrypted table.
void ReadTableFileHeader(TBufferedFile& file, std::span<uint8_t, TableFileHeaderSize> header);
// The header from bytes as the file stores them, decrypted as ReadTableFileHeader decrypts them.
void LoadTableFileHeader(TBufferedFile& file, std::span<const uint8_t> stored,
                         std::span<uint8_t, TableFileHeaderSize> header);
// Writes the header at offset 0 (an encrypted copy for an encrypted table) and notes the write.
void WriteTableFileHeader(TBufferedFile& file, std::span<const uint8_t, TableFileHeaderSize> header);
// The header as WriteTableFileHeader stores it (encrypted for an encrypted table), for a caller
// that writes it together with what follows it.
std::array<uint8_t, TableFileHeaderSize> StoredTableFileHeader(
    TBufferedFile& file, std::span<const uint8_t, TableFileHeaderSize> header);

// Positioned transfers of a whole area under the file's operation section.
void ReadFileArea(TEngineFile& file, uint64_t offset, std::span<uint8_t> target);
void WriteFileArea(TEngineFile& file, uint64_t offset, std::span<const uint8_t> source);
// The file ends at `size` afterwards.
void TruncateFile(TEngineFile& file, uint64_t size);

// The cache limit of a table file: sizeLimit div (dataSize + objectSize), at most countLimit and
// at least 1; countLimit when the buffers hold no data.
int32_t CacheBufferCount(uint32_t sizeLimit, uint32_t countLimit, uint32_t dataSize, uint32_t objectSize);

}  // namespace deziva
