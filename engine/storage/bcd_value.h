#pragma once
// BCD values in value buffers: the 34-byte record (TBcd, engine/storage/numeric.h) read from and
// written to a byte span through 64-bit currency values. Thread-safe (pure functions).

#include <cstdint>
#include <span>

namespace deziva {

inline constexpr size_t BcdRecordSize = 34;

// Writes the currency value as a BCD record of precision 32 with `decimals` places (0..4), rounded
// half away from zero. REQUIRES: bcd holds BcdRecordSize bytes (a shorter span is left alone).
void WriteBcdValue(std::span<uint8_t> bcd, int64_t currency, uint8_t decimals);
// The value of the BCD record as currency; false for a short span, a malformed record or a value
// beyond the currency range (currency is then 0).
bool ReadBcdValue(std::span<const uint8_t> bcd, int64_t& currency);

}  // namespace deziva
