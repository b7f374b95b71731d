#pragma once
// Pieces shared by the search and the update halves of TIndexTree: the page pin and whole-entry
// moves between pages. Internal to engine/cursor.

#include <utility>
#include <vector>

#include "engine/cursor/btree.h"

namespace deziva {

// A pinned page, released when the pin goes (also on an error).
class TIndexTree::TPin {
 public:
  TPin(TIndexTree& tree, TPage* page) : FTree(tree), FPage(page) {}
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  ~TPin() { Reset(nullptr); }
  void Reset(TPage* page) {
    if (FPage != nullptr) FTree.ReleasePinned(FPage);
    FPage = page;
  }
  // Puts the page on the free-page list.
  void Free() { FTree.FContext.ReleaseIndexPage(std::exchange(FPage, nullptr)); }
  TPage* operator->() const { return FPage; }
  TPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }

 private:
  TIndexTree& FTree;
  TPage* FPage;
};

// Takes the context's page cache for a walk or a change, and gives it up when that ends (also on
// an error); scopes nest.
class TIndexTree::TCacheScope {
 public:
  explicit TCacheScope(TIndexTree& tree) : FTree(tree), FSaved(tree.FCache) {
    tree.FCache = tree.FContext.PageCache();
  }
  TCacheScope(const TCacheScope&) = delete;
  TCacheScope& operator=(const TCacheScope&) = delete;
  ~TCacheScope() { FTree.FCache = FSaved; }

 private:
  TIndexTree& FTree;
  TBufferedFile* FSaved;
};

namespace btree_detail {

inline bool IsRootKind(uint8_t kind) {
  return kind == page_layout::KindRootBranch || kind == page_layout::KindRootLeaf;
}
inline bool IsChildKind(uint8_t kind) {
  return kind == page_layout::KindBranch || kind == page_layout::KindLeaf;
}

// One whole entry, for moving between pages.
struct TEntry {
  std::vector<uint8_t> Key;
  uint32_t Link = 0;
  uint32_t Count = 0;
};

inline std::vector<uint8_t> KeyCopy(const TPage& page, int i) {
  return std::vector<uint8_t>(page.GetKey(i), page.GetKey(i) + page.GetKeySize());
}

inline TEntry TakeEntry(const TPage& page, int i) {
  return {KeyCopy(page, i), page.GetKeyLink(i), page.GetKeyChildCount(i)};
}

}  // namespace btree_detail
}  // namespace deziva
