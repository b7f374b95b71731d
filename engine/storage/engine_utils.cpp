/*
 * Turns numeric codes for plan steps and field types into display text, through bounds-checked
 * name tables and one switch, and steps change counters without letting them overflow.
 */
#include "engine/storage/engine_utils.h"

#include <array>
#include <limits>

namespace deziva {

namespace {

template <size_t N>
std::string NameAt(const std::array<const char*, N>& names, int32_t i) {
  // The sign is tested before the cast, so a negative code gives an empty text too.
  return (i >= 0 && size_t(i) < N) ? names[size_t(i)] : "";
}

// The head brings its own opening parenthesis: "DECIMAL(0," with 2 gives DECIMAL(0,2).
std::string Sized(const char* head, int32_t n) {
  return head + std::to_string(n) + ")";
}

}  // namespace

std::string OptimizationLevelName(int32_t level) {
  static constexpr std::array<const char*, 3> names = {"UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED"};
  return NameAt(names, level);
}

std::string JoinTypeName(int32_t kind) {
  static constexpr std::array<const char*, 3> names = {"CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"};
  return NameAt(names, kind);
}

std::string SetOperationName(int32_t kind) {
  static constexpr std::array<const char*, 7> names = {
      "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  return NameAt(names, kind);
}

std::string SqlTypeName(int32_t type, int32_t subtype, int32_t size, int32_t scale) {
  switch (type) {
    case 1:
      if (subtype == 31) return Sized("CHAR(", size - 1);
      if (subtype == 32) return Sized("WIDECHAR(", size - 1);
      if (subtype == 50) return "GUID";
      // Every other subtype of type 1 is a VARCHAR. The character types print one less than the
      // field size, so 51 gives VARCHAR(50), while BYTES and VARBYTES print the size unchanged.
      return Sized("VARCHAR(", size - 1);
    case 2:
      return "DATE";
    case 3:
      return subtype == 22 ? "MEMO" : subtype == 26 ? "GRAPHIC" : "BLOB";
    case 4:
      return "BOOLEAN";
    case 5:
      return "SMALLINT";
    case 6:
      return subtype == 29 ? "AUTOINC" : "INTEGER";
    case 7:
      return subtype == 21 ? "MONEY" : "FLOAT";
    case 8:
      return Sized("DECIMAL(0,", scale);
    case 9:
      return Sized("BYTES(", size);
    case 10:
      return "TIME";
    case 11:
      return "TIMESTAMP";
    case 12:
      return "WORD";
    case 15:
      return Sized("VARBYTES(", size);
    case 18:
      return "LARGEINT";
    default:
      return "";
  }
}

int32_t NextCounterValue(int32_t v) {
  // The maximum is tested before adding because signed overflow is undefined in C++.
  return (v < 1 || v == std::numeric_limits<int32_t>::max()) ? 1 : v + 1;
}

}  // namespace deziva
