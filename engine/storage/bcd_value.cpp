/*
 * Converts between 64-bit currency values and BCD records in byte spans, copying through a local
 * record so that the span needs no alignment.
 */
#include "engine/storage/bcd_value.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/storage/numeric.h"

namespace deziva {

void WriteBcdValue(std::span<uint8_t> bcd, int64_t currency, uint8_t decimals) {
  if (bcd.size() < BcdRecordSize) return;
  const TBcd record = CurrencyToBcd(currency, std::min<int32_t>(decimals, 4));
  std::memcpy(bcd.data(), &record, BcdRecordSize);
}

bool ReadBcdValue(std::span<const uint8_t> bcd, int64_t& currency) {
  // Cleared first so that every failure below leaves 0, not the caller's old value.
  currency = 0;
  if (bcd.size() < BcdRecordSize) return false;
  TBcd record;
  std::memcpy(&record, bcd.data(), BcdRecordSize);
  try {
    currency = BcdToCurrency(record);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace deziva
