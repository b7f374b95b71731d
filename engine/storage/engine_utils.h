#pragma once
// Texts that query plans print, the SQL type name of a field type, and the change-counter step.
// Stateless and thread-safe; nothing here raises.

#include <cstdint>
#include <string>

namespace deziva {

// 0 "UN-OPTIMIZED", 1 "PARTIALLY-OPTIMIZED", 2 "OPTIMIZED"; other levels give "".
std::string OptimizationLevelName(int32_t level);
// 0 "CARTESIAN JOIN", 1 "INNER JOIN", 2 "LEFT OUTER JOIN"; other kinds give "".
std::string JoinTypeName(int32_t kind);
// 0 "", 1 "UNION", 2 "UNION ALL", 3 "INTERSECT", 4 "INTERSECT ALL", 5 "EXCEPT", 6 "EXCEPT ALL".
std::string SetOperationName(int32_t kind);

// The SQL type text of an engine field type (type and subtype codes of the field descriptor),
// for example "CHAR(20)" for type 1 subtype 31 of size 21; "" for a type without one.
std::string SqlTypeName(int32_t type, int32_t subtype, int32_t size, int32_t scale);

// v + 1, with 2,147,483,647 (and any value below 1) followed by 1: counters are never 0 or negative.
int32_t NextCounterValue(int32_t v);

}  // namespace deziva
