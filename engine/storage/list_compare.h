#pragma once
// Comparison of two locale string lists (the stop-word lists of full-text indexes).
// Stateless and thread-safe for lists that no one changes meanwhile; nothing here raises.

#include <cstdint>

namespace deziva {

class TLocaleStringList;

// False when exactly one list is missing (null) or the counts differ; otherwise true when every
// item equals the item at the same position, compared whole and without regard to case under the
// locale.
bool SameLocaleStringLists(uint32_t locale, const TLocaleStringList* first, const TLocaleStringList* second);

}  // namespace deziva
