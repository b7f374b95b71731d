#include "engine/cursor/btree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cursor/btree_internal.h"
#include "engine/cursor/definitions.h"
#include "engine/expr/records_bitmap.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "platform/os/collation.h"

namespace deziva {

using namespace btree_detail;

namespace {

constexpr size_t FullTextPrefix = 3;
constexpr size_t FullTextWordEnd = 64;

int Sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

// ---- keys ---------------------------------------------------------------------------------------

TKeyLayout TKeyLayout::FromIndex(int slot, const TIndexDescriptor& index, std::span<const TFieldDesc> fields,
                                 uint32_t localeID) {
  TKeyLayout layout;
  layout.KeySize = index.GetKeySize();
  layout.Unique = index.GetUnique();
  layout.NoCounts = index.GetNoCounts();
  layout.FullText = slot == FullTextIndexSlot;
  layout.LocaleID = localeID;
  layout.IndexName = slot == 0 ? std::string("Primary") : index.GetName();
  for (int i = 0; i < MaxIndexFields && index.GetFieldNumber(i) != 0; ++i) {
    const uint16_t number = index.GetFieldNumber(i);
    const int32_t fieldNumber = number == RecordIDKeyField
                                    ? RecordIDFieldNumber
                                    : (number == RecordHashKeyField ? RecordHashFieldNumber : number);
    const TFieldDesc* field = FindFieldByNumber(fieldNumber, fields);
    if (field == nullptr) continue;
    TKeyField key;
    key.KeySize = FieldKeySize(*field);
    // Wide strings are no single-byte text; they keep the byte order of their key form.
    key.LocaleString = localeID != 0 && field->FieldType == ftString && field->SubType != fstWideChar;
    key.Descending = index.GetFlag(index_desc_offset::FieldDescending + size_t(i)) != 0;
    layout.Fields.push_back(key);
  }
  return layout;
}

int CompareKeys(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, size_t n) {
  if (layout.FullText) {
    const size_t head = std::min(n, FullTextPrefix);
    if (int r = CompareBuffers(a, b, head); r != 0 || n <= FullTextPrefix) return Sign(r);
    const size_t word = std::min(n, FullTextWordEnd) - FullTextPrefix;
    const auto wordOf = [word](const uint8_t* key) {
      return std::string_view(reinterpret_cast<const char*>(key + FullTextPrefix), word);
    };
    if (int r = tvos::LocaleStrCompare(layout.LocaleID, wordOf(a), wordOf(b), word, false); r != 0)
      return Sign(r);
    if (n <= FullTextWordEnd) return 0;
    return Sign(CompareBuffers(a + FullTextWordEnd, b + FullTextWordEnd, n - FullTextWordEnd));
  }
  size_t offset = 0;
  for (const TKeyField& field : layout.Fields) {
    if (offset >= n) return 0;
    if (field.LocaleString) {
      if (int r = CompareBuffers(a + offset, b + offset, 1, field.Descending); r != 0) return Sign(r);
      const size_t count = std::min<size_t>(field.KeySize, n - offset - 1);
      const auto textOf = [offset, count](const uint8_t* key) {
        return std::string_view(reinterpret_cast<const char*>(key + offset + 1), count);
      };
      if (count > 0) {
        int r = tvos::LocaleStrCompare(layout.LocaleID, textOf(a), textOf(b), count, false);
        if (field.Descending) r = -r;
        if (r != 0) return Sign(r);
      }
      offset += count + 1;
    } else {
      const size_t count = std::min<size_t>(field.KeySize + 1u, n - offset);
      if (int r = CompareBuffers(a + offset, b + offset, count, field.Descending); r != 0) return Sign(r);
      offset += count;
    }
  }
  if (offset >= n) return 0;
  return Sign(CompareBuffers(a + offset, b + offset, n - offset));
}

// ---- reading ------------------------------------------------------------------------------------

TIndexTree::TIndexTree(TIndexTreeContext& context, TKeyLayout layout)
    : FContext(context), FLayout(std::move(layout)) {}

void TIndexTree::RaiseCorrupt() {
  RaiseEngineError(DEZIVA_INDEXCORRUPT, FContext.ErrorNames());
}

TPage* TIndexTree::ReadPage(uint32_t number, bool allowRestart) {
  if (number == 0 || number > FContext.IndexPageCount()) RaiseCorrupt();
  TPage* page = FContext.GetIndexPage(number, allowRestart);
  if (page == nullptr && !allowRestart) RaiseCorrupt();
  if (page != nullptr && page->GetPageType() == page_layout::KindFullText) {
    // A parameter page holds no entries: reading it as a tree page would run off its data.
    FContext.ReleasePage(page);
    RaiseCorrupt();
  }
  return page;
}

int TIndexTree::SearchPage(const TPage& page, TSearch search, const uint8_t* key, size_t n,
                           bool& found) const {
  found = false;
  const int k = page.GetKeyCount();
  // The last entry below (strict) or not above the key; 0 when there is none.
  const auto lastAtOrBelow = [&](bool strict) {
    int low = 1, high = k, result = 0;
    while (low <= high) {
      const int middle = (low + high) / 2;
      const int r = CompareKeys(page.GetKey(middle), key, n);
      if (r < 0 || (r == 0 && !strict)) {
        result = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    return result;
  };
  if (search == TSearch::First) return 1;
  if (search == TSearch::Last) return k;
  if (!page.IsLeaf()) {
    // The start of a range must not pass equal keys at the end of the child before.
    return std::max(lastAtOrBelow(search == TSearch::RangeStart), 1);
  }
  switch (search) {
    case TSearch::NearestAfter: {
      const int i = lastAtOrBelow(false);
      found = i >= 1 && CompareKeys(page.GetKey(i), key, n) == 0;
      return found ? i : std::min(i + 1, k);
    }
    case TSearch::RangeStart: {
      const int i = lastAtOrBelow(true) + 1;
      found = i <= k && CompareKeys(page.GetKey(i), key, n) == 0;
      return std::min(i, k + 1);  // k + 1: every key below; the walk moves on to the next leaf
    }
    case TSearch::RangeEnd:
      return std::max(lastAtOrBelow(false), 1);
    default: {  // exact, nearest-before
      const int i = lastAtOrBelow(false);
      found = i >= 1 && CompareKeys(page.GetKey(i), key, n) == 0;
      return std::max(i, 1);
    }
  }
}

TIndexTree::TWalkResult TIndexTree::Walk(TSearch search, const uint8_t* key, size_t n, TPage* leaf,
                                         bool checkBranchKeys) {
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    const uint32_t root = FContext.GetRootPage();
    if (root == 0) return {};
    TPin page(FContext, ReadPage(root, true));
    if (!page) continue;
    if (!IsRootKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
    int32_t ordinal = 1;
    int depth = 1;
    bool restart = false;
    bool branchKeysMatch = true;
    while (!page->IsLeaf()) {
      bool found = false;
      const int entry = SearchPage(*page, search, key, n, found);
      ordinal += int32_t(page->CountKeysBefore(entry));
      const std::vector<uint8_t> branchKey = KeyCopy(*page, entry);
      if (++depth > MaxTreeLevels) RaiseCorrupt();
      TPage* child = ReadPage(page->GetKeyLink(entry), true);
      page.Reset(child);
      if (!page) {
        restart = true;
        break;
      }
      if (!IsChildKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
      if (checkBranchKeys && std::memcmp(branchKey.data(), page->GetKey(1), FLayout.KeySize) != 0)
        branchKeysMatch = false;
    }
    if (restart) continue;
    TWalkResult result;
    result.Reached = true;
    result.Entry = SearchPage(*page, search, key, n, result.Found);
    if (result.Entry > page->GetKeyCount()) {
      // Range start above every key of this leaf: the first key of the next leaf, if any.
      const uint32_t next = page->GetNextPage();
      if (next == 0) {
        result.Entry = page->GetKeyCount();
      } else {
        ordinal += page->GetKeyCount();
        page.Reset(ReadPage(next, true));
        if (!page) continue;
        if (!page->IsLeaf() || page->GetKeyCount() == 0) continue;
        result.Entry = 1;
        result.Found = CompareKeys(page->GetKey(1), key, n) == 0;
      }
    }
    result.Ordinal = ordinal + result.Entry - 1;
    if (!branchKeysMatch) result.Found = false;
    if (leaf != nullptr) leaf->Assign(*page);
    return result;
  }
  RaiseCorrupt();
}

TIndexTree::TWalkResult TIndexTree::SearchOrdinal(int32_t ordinal, TPage& leaf) {
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    const uint32_t root = FContext.GetRootPage();
    if (root == 0) return {};
    TPin page(FContext, ReadPage(root, true));
    if (!page) continue;
    if (!IsRootKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
    int64_t before = 0;  // keys left of the current subtree
    int depth = 1;
    bool restart = false;
    while (!page->IsLeaf()) {
      const int k = page->GetKeyCount();
      int entry = 1;
      for (; entry < k; ++entry) {
        const int64_t count = page->GetKeyChildCount(entry);
        if (before + count >= ordinal) break;
        before += count;
      }
      if (++depth > MaxTreeLevels) RaiseCorrupt();
      page.Reset(ReadPage(page->GetKeyLink(entry), true));
      if (!page) {
        restart = true;
        break;
      }
      if (!IsChildKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
    }
    if (restart) continue;
    TWalkResult result;
    result.Reached = true;
    result.Entry = int(std::clamp<int64_t>(ordinal - before, 1, page->GetKeyCount()));
    result.Ordinal = int32_t(before + result.Entry);
    leaf.Assign(*page);
    return result;
  }
  RaiseCorrupt();
}

void TIndexTree::SetPosition(const TPage& leaf, int entry, const int32_t* ordinal) {
  if (!FPosition.CurrentPage) FPosition.CurrentPage = FContext.NewPage();
  FPosition.CurrentPage->Assign(leaf);
  FPosition.KeySlot = entry;
  if (ordinal != nullptr) FPosition.Position = *ordinal;
  FPosition.AtBeginning = false;
  FPosition.AtEnd = false;
}

bool TIndexTree::FindExactKey(const uint8_t* key) {
  const size_t n = FLayout.Unique ? FLayout.KeySize : size_t(FLayout.KeySize) - 4;
  std::unique_ptr<TPage> leaf = FContext.NewPage();
  const TWalkResult result = Walk(TSearch::Exact, key, n, leaf.get());
  if (!result.Found) return false;
  SetPosition(*leaf, result.Entry, nullptr);
  return true;
}

bool TIndexTree::PositionOnKey(const uint8_t* key) {
  std::unique_ptr<TPage> leaf = FContext.NewPage();
  const TWalkResult result = Walk(TSearch::NearestBefore, key, FLayout.KeySize, leaf.get());
  if (!result.Found) return false;
  SetPosition(*leaf, result.Entry, &result.Ordinal);
  return true;
}

bool TIndexTree::HasKey(const uint8_t* key) {
  return Walk(TSearch::Exact, key, FLayout.KeySize, nullptr).Found;
}

bool TIndexTree::KeyEntryExists(const uint8_t* key, uint32_t recordNumber) {
  std::unique_ptr<TPage> leaf = FContext.NewPage();
  const TWalkResult result = Walk(TSearch::Exact, key, FLayout.KeySize, leaf.get(), true);
  return result.Found && leaf->GetKeyLink(result.Entry) == recordNumber;
}

bool TIndexTree::PositionOnFirst() {
  std::unique_ptr<TPage> leaf = FContext.NewPage();
  const TWalkResult result = Walk(TSearch::First, nullptr, 0, leaf.get());
  if (!result.Reached) return false;
  SetPosition(*leaf, result.Entry, &result.Ordinal);
  return true;
}

bool TIndexTree::PositionOnLast() {
  std::unique_ptr<TPage> leaf = FContext.NewPage();
  const TWalkResult result = Walk(TSearch::Last, nullptr, 0, leaf.get());
  if (!result.Reached) return false;
  SetPosition(*leaf, result.Entry, &result.Ordinal);
  return true;
}

bool TIndexTree::VerifyIndexPage(uint32_t page, const uint8_t* parentKey, uint64_t expectedCount) {
  uint32_t visits = 0;
  return VerifyPage(page, parentKey, expectedCount, 1, visits);
}

bool TIndexTree::VerifyPage(uint32_t number, const uint8_t* parentKey, uint64_t expectedCount, int depth,
                            uint32_t& visits) {
  if (depth > MaxTreeLevels || ++visits > FContext.IndexPageCount()) return false;
  if (number == 0 || number > FContext.IndexPageCount()) return false;
  std::vector<TEntry> children;
  {
    TPage* read = nullptr;
    try {
      read = FContext.GetIndexPage(number, false);
    } catch (const EDEZIVAEngineError&) {
      return false;  // an image that cannot be decoded is damage, which is the answer here
    }
    TPin page(FContext, read);
    if (!page || page->GetPageType() == page_layout::KindFullText || page->GetKeyCount() == 0) return false;
    if (depth > 1 && !IsChildKind(page->GetPageType())) return false;
    if (parentKey != nullptr && std::memcmp(parentKey, page->GetKey(1), FLayout.KeySize) != 0) return false;
    if (page->IsLeaf()) {
      const uint32_t records = FContext.PhysicalRecordCount();
      for (int i = 1; i <= page->GetKeyCount(); ++i)
        if (page->GetKeyLink(i) == 0 || page->GetKeyLink(i) > records) return false;
      return FLayout.NoCounts || uint64_t(page->GetKeyCount()) == expectedCount;
    }
    // Entries are copied so that no page stays pinned down the recursion.
    for (int i = 1; i <= page->GetKeyCount(); ++i) children.push_back(TakeEntry(*page, i));
  }
  uint64_t total = 0;
  for (const TEntry& child : children) {
    if (!VerifyPage(child.Link, child.Key.data(), child.Count, depth + 1, visits)) return false;
    total += child.Count;
  }
  return FLayout.NoCounts || total == expectedCount;
}

bool TIndexTree::ScanRangeToBitmap(TPage& page, TRecordsBitmap& bitmap, int startEntry, const uint8_t* endKey,
                                   size_t n) {
  int entry = startEntry;
  uint32_t hops = 0;
  for (;;) {
    const int k = page.GetKeyCount();
    if (entry < 1 || entry > k || CompareKeys(page.GetKey(entry), endKey, n) > 0) return false;
    int last = k;
    if (CompareKeys(page.GetKey(k), endKey, n) > 0) {
      int low = entry, high = k - 1;
      last = entry;
      while (low <= high) {
        const int middle = (low + high) / 2;
        if (CompareKeys(page.GetKey(middle), endKey, n) <= 0) {
          last = middle;
          low = middle + 1;
        } else {
          high = middle - 1;
        }
      }
    }
    for (int i = entry; i <= last; ++i) {
      const uint32_t link = page.GetKeyLink(i);
      if (link == 0 || link > uint32_t(bitmap.Size())) RaiseCorrupt();
      bitmap.SetBit(int32_t(link));
    }
    const uint32_t next = page.GetNextPage();
    if (last < k || next == 0) return false;
    if (++hops > FContext.IndexPageCount()) RaiseCorrupt();
    TPin nextPage(FContext, ReadPage(next, true));
    if (!nextPage || !nextPage->IsLeaf() || nextPage->GetKeyCount() == 0) return true;
    page.Assign(*nextPage);
    entry = 1;
  }
}

int TIndexTree::CountConsecutiveEntries(const TPage& page, int limit, int startEntry, int direction) const {
  const int k = page.GetKeyCount();
  if (startEntry < 1 || startEntry > k || limit < 1) return 0;
  const int64_t step = direction == 1 ? 1 : -1;
  int count = 1;
  for (int i = startEntry + 1; i <= k && count < limit; ++i, ++count)
    if (int64_t(page.GetKeyLink(i)) != int64_t(page.GetKeyLink(i - 1)) + step) break;
  return count;
}

// ---- stepping -----------------------------------------------------------------------------------

bool TIndexTree::StepOnce(bool forward, TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                          int& entry) {
  if (forward ? entry < page.GetKeyCount() : entry > 1) {
    entry += forward ? 1 : -1;
    ordinal += forward ? 1 : -1;
    moved = true;
    return true;
  }
  const uint32_t neighbour = forward ? page.GetNextPage() : page.GetPriorPage();
  if (neighbour == 0) return false;
  TPin next(FContext, ReadPage(neighbour, true));
  if (!next || !next->IsLeaf() || next->GetKeyCount() == 0) {
    restart = true;
    return false;
  }
  page.Assign(*next);
  entry = forward ? 1 : page.GetKeyCount();
  ordinal += forward ? 1 : -1;
  moved = true;
  return true;
}

bool TIndexTree::InsideRange(bool forward, const TPage& page, int entry, const TStepLimits& limits) const {
  const uint8_t* bound = forward ? limits.RangeEndKey : limits.RangeStartKey;
  if (bound == nullptr) return true;
  const int r = CompareKeys(page.GetKey(entry), bound, limits.RangeKeyLength);
  return forward ? r <= 0 : r >= 0;
}

bool TIndexTree::StepFiltered(bool forward, bool inRange, TPage& page, int32_t& ordinal, bool& moved,
                              bool& restart, int& entry, const TStepLimits& limits) {
  moved = false;
  restart = false;
  const uint32_t hopLimit = FContext.IndexPageCount();
  uint32_t hops = 0;
  for (;;) {
    const int32_t pageBefore = page.GetNumber();
    if (!StepOnce(forward, page, ordinal, moved, restart, entry)) return false;
    if (page.GetNumber() != pageBefore && ++hops > hopLimit) RaiseCorrupt();
    if (inRange && !InsideRange(forward, page, entry, limits)) return false;
    if (limits.Filter == nullptr || limits.Filter->GetBit(int32_t(page.GetKeyLink(entry)))) return true;
  }
}

bool TIndexTree::StepNext(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry) {
  moved = restart = false;
  return StepOnce(true, page, ordinal, moved, restart, entry);
}

bool TIndexTree::StepPrior(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry) {
  moved = restart = false;
  return StepOnce(false, page, ordinal, moved, restart, entry);
}

bool TIndexTree::StepNextInRange(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                 const TStepLimits& limits) {
  TStepLimits range = limits;
  range.Filter = nullptr;
  return StepFiltered(true, true, page, ordinal, moved, restart, entry, range);
}

bool TIndexTree::StepPriorInRange(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                  const TStepLimits& limits) {
  TStepLimits range = limits;
  range.Filter = nullptr;
  return StepFiltered(false, true, page, ordinal, moved, restart, entry, range);
}

bool TIndexTree::StepNextInRangeAndFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                                          int& entry, const TStepLimits& limits) {
  return StepFiltered(true, true, page, ordinal, moved, restart, entry, limits);
}

bool TIndexTree::StepPriorInRangeAndFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                                           int& entry, const TStepLimits& limits) {
  return StepFiltered(false, true, page, ordinal, moved, restart, entry, limits);
}

bool TIndexTree::StepNextInFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                  const TStepLimits& limits) {
  return StepFiltered(true, false, page, ordinal, moved, restart, entry, limits);
}

bool TIndexTree::StepPriorInFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                   const TStepLimits& limits) {
  return StepFiltered(false, false, page, ordinal, moved, restart, entry, limits);
}

const uint8_t* TIndexTree::CurrentKey() const {
  return FPosition.CurrentPage->GetKey(FPosition.KeySlot);
}

uint32_t TIndexTree::CurrentRecordNumber() const {
  return FPosition.CurrentPage->GetKeyLink(FPosition.KeySlot);
}

bool TIndexTree::Next() {
  return StepAlong(true);
}

bool TIndexTree::Prior() {
  return StepAlong(false);
}

bool TIndexTree::StepAlong(bool forward) {
  bool& atEdge = forward ? FPosition.AtEnd : FPosition.AtBeginning;
  if (!FPosition.CurrentPage || atEdge) return false;
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    bool moved = false, restart = false;
    if (StepOnce(forward, *FPosition.CurrentPage, FPosition.Position, moved, restart, FPosition.KeySlot))
      return true;
    if (!restart) {
      atEdge = true;
      return false;
    }
    // The table changed under the leaf copy: find the current key afresh and step from there.
    const std::vector<uint8_t> key = KeyCopy(*FPosition.CurrentPage, FPosition.KeySlot);
    if (!PositionOnKey(key.data())) RaiseCorrupt();
  }
  RaiseCorrupt();
}

}  // namespace deziva
