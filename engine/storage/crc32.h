#pragma once
// The CRC-32 of the journals (the polynomial 0xEDB88320, reflected, initial and final value
// inverted: the checksum zlib's crc32 gives, bit for bit). A commit checksums every before-image
// it saves, so the routine folds 64 bytes at a time with carry-less multiplication where the
// processor has it, and falls back on zlib elsewhere and for short tails.
//
// Thread-safe (no state beyond a processor check made once).

#include <cstdint>
#include <span>

namespace deziva {

// The checksum of `bytes` continued from `crc` (0 to start): Crc32(Crc32(0, a), b) equals the
// checksum of a followed by b.
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> bytes);

// The same by zlib alone, for comparison.
uint32_t Crc32Plain(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace deziva
