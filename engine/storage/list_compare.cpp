/*
 * Checks two word lists for equality by walking them in step, so the same words in a different
 * order count as unequal.
 */
#include "engine/storage/list_compare.h"

#include "engine/storage/locale_string_list.h"
#include "platform/os/collation.h"

namespace deziva {

bool SameLocaleStringLists(uint32_t locale, const TLocaleStringList* first, const TLocaleStringList* second) {
  // Two null lists are equal.
  if (first == nullptr || second == nullptr) return first == second;
  if (first->Count() != second->Count()) return false;
  for (int32_t i = 0; i < first->Count(); ++i)
    if (tvos::LocaleStrCompare(locale, first->Strings(i), second->Strings(i), 0, true) != 0) return false;
  return true;
}

}  // namespace deziva
