#pragma once
// The CRC-32 of the journals (the polynomial 0xEDB88320, reflected, initial and final value
// inverted: the checksum zlib's crc32 gives, bit for bit). A commit checksums every before-image
// it saves, so the routine folds with carry-less multiplication where the processor has it: four
// 512-bit lanes at a time (256 bytes a step) where it multiplies whole vector registers with
// AVX-512, four 256-bit lanes with AVX2, four 128-bit lanes otherwise and below the wider steps,
// one 128-bit lane below 64 bytes; zlib elsewhere and for the last bytes that fill no 16. The
// widest the processor has is chosen once, at the first call.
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

// The folding widths, for tests that hold each against zlib.
enum class TCrcFold : uint8_t { None, Lanes128, Lanes256, Lanes512 };
// Whether this processor can fold at that width (None always).
bool CrcFoldAvailable(TCrcFold fold);
// Crc32 by that width (and zlib for what it leaves). REQUIRES: CrcFoldAvailable(fold).
uint32_t Crc32By(TCrcFold fold, uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace deziva
