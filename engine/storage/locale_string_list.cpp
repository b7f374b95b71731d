/*
 * Keeps a vector of text and value pairs sorted under one locale. Compare defines the order for
 * sorting and searching alike, and LowerBound relies on that order, so insertions go to the
 * position Find reports and a new locale forces a re-sort. FindPattern is the exception and scans
 * the items in order.
 */
#include "engine/storage/locale_string_list.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/os/collation.h"

namespace deziva {

void TLocaleStringList::SetLocaleID(uint32_t localeId) {
  if (localeId == FLocaleID) return;
  FLocaleID = localeId;
  Sort();
}

void TLocaleStringList::SetCapacity(int32_t capacity) {
  if (capacity > 0) FItems.reserve(static_cast<size_t>(capacity));
}

const TLocaleStringList::TItem& TLocaleStringList::Item(int32_t index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

TLocaleStringList::TItem& TLocaleStringList::Item(int32_t index) {
  // Shares the range check of the const form; casting const away is valid because this object is
  // not const.
  return const_cast<TItem&>(std::as_const(*this).Item(index));
}

const std::string& TLocaleStringList::Strings(int32_t index) const {
  return Item(index).Text;
}
int32_t TLocaleStringList::GetObject(int32_t index) const {
  return Item(index).Value;
}
void TLocaleStringList::SetObject(int32_t index, int32_t value) {
  Item(index).Value = value;
}

int TLocaleStringList::Compare(std::string_view a, std::string_view b, size_t count) const {
  // A count of 0 compares the whole texts.
  return tvos::LocaleStrCompare(FLocaleID, a, b, count, true);
}

int32_t TLocaleStringList::LowerBound(std::string_view text, int32_t low, size_t count) const {
  int32_t high = Count() - 1;
  // A start equal to Count() skips the loop and is returned as it is.
  low = std::clamp(low, 0, Count());
  // In "a", "c", "e" the text "d" first tries "c" (low becomes 2), then "e" (high becomes 1), and
  // gives 2.
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    if (Compare(FItems[static_cast<size_t>(mid)].Text, text, count) < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return low;
}

int32_t TLocaleStringList::AddObject(std::string_view text, int32_t value) {
  int32_t index = 0;
  // When the text is absent, Find leaves the insertion position in index, which keeps the list
  // sorted.
  if (Find(text, index)) return index;
  FItems.insert(FItems.begin() + index, TItem{std::string(text), value});
  return index;
}

void TLocaleStringList::Assign(const TLocaleStringList& source) {
  if (&source == this) return;
  std::vector<TItem> items = source.FItems;
  FItems.clear();
  FItems.reserve(items.size());
  // Adding one by one rebuilds the order for this list's locale; of texts that are equal here, the
  // first keeps its value.
  for (TItem& item : items) AddObject(item.Text, item.Value);
}

void TLocaleStringList::Sort() {
  // Items that compare equal are not merged; they keep their relative order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& a, const TItem& b) { return Compare(a.Text, b.Text, 0) < 0; });
}

bool TLocaleStringList::Find(std::string_view text, int32_t& index) const {
  index = LowerBound(text, 0, 0);
  // The position can be Count(), so the bound is tested before the item is read.
  return index < Count() && Compare(FItems[static_cast<size_t>(index)].Text, text, 0) == 0;
}

bool TLocaleStringList::FindPattern(std::string_view name, int32_t& index) const {
  // Pattern items sort by their whole text, not by their prefix, so a binary search can step over
  // them: every item is tried in order.
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string& item = FItems[static_cast<size_t>(i)].Text;
    const bool pattern = !item.empty() && item.back() == '*';
    // A lone "*" needs its own test, since a length of 0 would compare whole texts. "ab*" compares
    // two characters and so matches "abacus".
    const bool match = pattern ? (item.size() == 1 || Compare(item, name, item.size() - 1) == 0)
                               : Compare(item, name, 0) == 0;
    if (match) {
      index = i;
      return true;
    }
  }
  Find(name, index);
  return false;
}

bool TLocaleStringList::FindPrefix(std::string_view text, int32_t& index, int32_t n) const {
  const int32_t start = std::clamp(index, 0, Count());
  if (n <= 0) {
    index = start;
    return start < Count();
  }
  // With "car", "cat", "dog" and prefix "ca", a start of 0 finds 0, 1 finds 1, and 2 returns
  // false.
  index = LowerBound(text, start, static_cast<size_t>(n));
  return index < Count() &&
         Compare(FItems[static_cast<size_t>(index)].Text, text, static_cast<size_t>(n)) == 0;
}

int LocaleListCompare(const TLocaleStringList& list, int32_t i, int32_t j) {
  return list.Compare(list.Item(i).Text, list.Item(j).Text, 0);
}

}  // namespace deziva
