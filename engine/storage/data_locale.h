#pragma once
// TDataLocale: one entry of the engine's locale list with its character sort table, the 256
// characters in the locale's sort order, built on first use.
//
// Not thread-safe on its own: the engine's locale list guards its entries.
// Raises 15878 when the sort table of a locale that is not installed is asked for.

#include <array>
#include <cstdint>
#include <string>

namespace deziva {

class TDataLocale {
 public:
  TDataLocale(uint32_t localeId, std::string name, std::string abbreviation)
      : FLocaleID(localeId), FName(std::move(name)), FAbbreviation(std::move(abbreviation)) {}

  uint32_t GetLocaleID() const { return FLocaleID; }
  const std::string& GetName() const { return FName; }
  const std::string& GetAbbreviation() const { return FAbbreviation; }

  // Positions 0..30 hold the characters 0..30; positions 31..255 the characters 31..255 sorted by
  // the locale's character order (the identity for locale 0).
  const std::array<uint8_t, 256>& SortTable();

 private:
  uint32_t FLocaleID;
  std::string FName;
  std::string FAbbreviation;
  std::array<uint8_t, 256> FSortTable{};
  bool FSortTableBuilt = false;
};

// Orders (locale, character) entries by the first entry's locale: -1, 0 or 1.
int LocaleSortCompare(uint32_t localeId, uint8_t a, uint8_t b);

}  // namespace deziva
