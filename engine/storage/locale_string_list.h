#pragma once
// TLocaleStringList: a sorted list of names or words, each with a 32-bit value, ordered and searched
// case-insensitively under a locale id (LocaleStrCompare; locale 0 = byte order of the upper-cased
// texts). Duplicates are ignored: adding a text equal to an item returns that item's index and
// leaves its value alone. The values carry a word's first position or its occurrence count.
//
// A value type: copies are independent. Not thread-safe; one owner uses it at a time.
// An index outside 0..Count()-1 throws std::out_of_range.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deziva {

class TLocaleStringList {
 public:
  TLocaleStringList() = default;
  explicit TLocaleStringList(uint32_t localeId) : FLocaleID(localeId) {}

  uint32_t GetLocaleID() const { return FLocaleID; }
  // A changed locale re-sorts the items so that the searches stay valid.
  void SetLocaleID(uint32_t localeId);

  void Clear() { FItems.clear(); }
  void SetCapacity(int32_t capacity);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::string& Strings(int32_t index) const;
  int32_t GetObject(int32_t index) const;
  void SetObject(int32_t index, int32_t value);

  // Index of the new item, or of the equal item already present (its value unchanged).
  int32_t Add(std::string_view text) { return AddObject(text, 0); }
  int32_t AddObject(std::string_view text, int32_t value);
  // Replaces the items with those of `source` (texts and values), added under this list's locale.
  void Assign(const TLocaleStringList& source);

  // Re-sorts the items under the list's locale (LocaleListCompare).
  void Sort();

  // Binary search over whole texts. True when present; `index` is its position, else the
  // position where it would be inserted.
  bool Find(std::string_view text, int32_t& index) const;
  // True when an item equals `name` or is a pattern "xyz*" whose text before the "*" begins
  // `name`; `index` is the first such item, else the insertion position of `name`.
  bool FindPattern(std::string_view name, int32_t& index) const;
  // From `index` on, the first item whose first n characters equal those of `text` (every item
  // when n <= 0). `index` becomes its position, else the position where such an item would be.
  bool FindPrefix(std::string_view text, int32_t& index, int32_t n) const;

 private:
  struct TItem {
    std::string Text;
    int32_t Value = 0;
  };
  int Compare(std::string_view a, std::string_view b, size_t count) const;
  // First position at or after `low` whose item compares >= text over `count` characters.
  int32_t LowerBound(std::string_view text, int32_t low, size_t count) const;
  const TItem& Item(int32_t index) const;
  TItem& Item(int32_t index);

  uint32_t FLocaleID = 0;
  std::vector<TItem> FItems;

  friend int LocaleListCompare(const TLocaleStringList& list, int32_t i, int32_t j);
};

// The sort comparison of a locale string list: items i and j under the list's locale, ignoring case.
int LocaleListCompare(const TLocaleStringList& list, int32_t i, int32_t j);

}  // namespace deziva
