#pragma once
// TSourceAliasStringList: a sorted list of correlation names, compared without regard to case on
// at most their first 255 characters (the short-text comparison of names). With duplicates
// accepted, Find answers the first of the equal entries. A value type; not thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deziva {

class TSourceAliasStringList {
 public:
  explicit TSourceAliasStringList(bool acceptDuplicates = true) : FAcceptDuplicates(acceptDuplicates) {}

  // Inserts at its sorted place; without duplicates accepted an equal entry is kept only once.
  void Add(std::string_view name);
  // The index of an entry equal to name (the first of equals when duplicates are accepted).
  std::optional<size_t> Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name).has_value(); }
  size_t Count() const { return FItems.size(); }
  const std::string& operator[](size_t i) const { return FItems[i]; }
  const std::vector<std::string>& Items() const { return FItems; }

  // The comparison of the list: <0, 0, >0.
  static int Compare(std::string_view a, std::string_view b);

 private:
  std::vector<std::string> FItems;
  bool FAcceptDuplicates;
};

}  // namespace deziva
