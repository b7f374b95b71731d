/*
 * Keeps names in sorted order so that adding and finding are both binary searches. Compare decides
 * order and equality for both; a different order in either would make the searches miss entries.
 */
#include "engine/sql/source_alias_list.h"

#include <algorithm>

#include "engine/sql/short_text.h"
#include "platform/os/collation.h"

namespace deziva {

int TSourceAliasStringList::Compare(std::string_view a, std::string_view b) {
  return tvos::CompareShortText(a.substr(0, MaxShortTextLength), b.substr(0, MaxShortTextLength));
}

void TSourceAliasStringList::Add(std::string_view name) {
  const auto less = [](const std::string& entry, std::string_view key) { return Compare(entry, key) < 0; };
  const auto at = std::lower_bound(FItems.begin(), FItems.end(), name, less);
  if (!FAcceptDuplicates && at != FItems.end() && Compare(*at, name) == 0) return;
  // Stored uncut, though compared on a cut copy. An equal name goes in before those already there,
  // so Find then answers the newest.
  FItems.insert(at, std::string(name));
}

std::optional<size_t> TSourceAliasStringList::Find(std::string_view name) const {
  // lower_bound lands on the first of equal entries, which is the answer in both modes.
  const auto less = [](const std::string& entry, std::string_view key) { return Compare(entry, key) < 0; };
  const auto at = std::lower_bound(FItems.begin(), FItems.end(), name, less);
  if (at == FItems.end() || Compare(*at, name) != 0) return std::nullopt;
  return static_cast<size_t>(at - FItems.begin());
}

}  // namespace deziva
