/*
 * Builds a locale's character table on the first request and returns the stored one afterwards,
 * with LocaleSortCompare supplying the order.
 */
#include "engine/storage/data_locale.h"

#include <algorithm>
#include <vector>

#include "engine/storage/locale_text.h"

namespace deziva {

int LocaleSortCompare(uint32_t localeId, uint8_t a, uint8_t b) {
  return LocaleCharOrder(localeId, static_cast<char>(a), static_cast<char>(b));
}

const std::array<uint8_t, 256>& TDataLocale::SortTable() {
  if (FSortTableBuilt) return FSortTable;
  std::vector<uint8_t> characters;
  // The counter is an int: a uint8_t never exceeds 255, so the loop would not end.
  for (int c = 31; c <= 255; ++c) characters.push_back(static_cast<uint8_t>(c));
  if (FLocaleID != 0) {
    const uint32_t locale = FLocaleID;
    // The order of characters of equal weight is not relied on.
    std::sort(characters.begin(), characters.end(),
              [locale](uint8_t a, uint8_t b) { return LocaleSortCompare(locale, a, b) < 0; });
  }
  for (int c = 0; c < 31; ++c) FSortTable[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
  std::copy(characters.begin(), characters.end(), FSortTable.begin() + 31);
  // Set last, so a comparison that throws leaves the table unbuilt.
  FSortTableBuilt = true;
  return FSortTable;
}

}  // namespace deziva
