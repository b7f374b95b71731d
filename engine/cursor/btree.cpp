/*
 * Compares index keys and finds, steps through and verifies entries in a tree of index pages. A
 * walk goes from the root through branch pages to a leaf, which is copied out, so the position and
 * later steps work on a private copy and not on a pinned page. When a page does not fit what is
 * expected, RestartOrRaise either lets the walk begin again, because the table changed, or raises
 * index corruption. Pins are released before that call. Entry numbers on a page start at 1.
 */
#include "engine/cursor/btree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cursor/btree_internal.h"
#include "engine/cursor/definitions.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "engine/storage/records_bitmap.h"
#include "platform/os/collation.h"

namespace deziva {

using namespace btree_detail;

namespace {

// A full-text key compares bytes 0 to 2 as they are, bytes 3 to 63 as a word under the locale, and
// the rest as bytes again.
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
  // The first field number 0 ends the list. The two special key numbers are mapped to the numbers
  // under which FindFieldByNumber knows the record ID and the record hash.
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
    // The flag is read at the index's own field position i, not at the count of fields added so
    // far, as the two differ once a field has been skipped.
    key.Descending = index.GetFlag(index_desc_offset::FieldDescending + size_t(i)) != 0;
    layout.Fields.push_back(key);
  }
  layout.Prepare();
  return layout;
}

// Picks the cheapest comparison that still gives the right order. Neighbouring fields of one
// direction merge into a run, each taking its KeySize plus one leading byte. Sizes 4 and 10
// ascending, then 8 descending, give runs at 0 (16 bytes), 16 (9 bytes) and 25 (open end). A
// single run means a plain byte comparison. Full-text keys and keys with a locale string stay with
// the general way.
void TKeyLayout::Prepare() {
  Compare = TKeyCompare::General;
  Runs.clear();
  if (FullText) return;
  size_t offset = 0;
  for (const TKeyField& field : Fields) {
    if (field.LocaleString) {
      Runs.clear();
      return;
    }
    const size_t length = size_t(field.KeySize) + 1u;
    if (!Runs.empty() && Runs.back().Descending == field.Descending) {
      Runs.back().Length = uint16_t(Runs.back().Length + length);
    } else {
      Runs.push_back({uint16_t(offset), uint16_t(length), field.Descending});
    }
    offset += length;
  }
  // The bytes after the fields (a non-unique index's RecordID) compare ascending.
  if (Runs.empty() || Runs.back().Descending) Runs.push_back({uint16_t(offset), 0, false});
  // Length 0 marks the last run as reaching to the end of whatever length is compared.
  Runs.back().Length = 0;
  Compare = Runs.size() == 1 ? TKeyCompare::Bytes : TKeyCompare::Runs;
}

// Compares only the first n bytes, so a shorter n turns this into a prefix search in which longer
// keys with the same start count as equal. Every order-based search in the tree relies on this one
// function, so it must agree with the order in which the keys are stored.
int CompareKeys(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, size_t n) {
  if (layout.Compare == TKeyCompare::Bytes) return CompareKeyBytes(a, b, n);
  if (layout.Compare == TKeyCompare::Runs) {
    for (const TKeyRun& run : layout.Runs) {
      if (run.Offset >= n) return 0;
      // With the runs 16, 9 and open from offset 25, and n = 20, the first run compares 16 bytes,
      // the second 4, and the third is not reached.
      const size_t count = run.Length == 0 ? n - run.Offset : std::min<size_t>(run.Length, n - run.Offset);
      if (int r = CompareKeyBytes(a + run.Offset, b + run.Offset, count); r != 0)
        return run.Descending ? -r : r;
    }
    return 0;
  }
  if (layout.FullText) {
    const size_t head = std::min(n, FullTextPrefix);
    if (int r = CompareBuffers(a, b, head); r != 0 || n <= FullTextPrefix) return Sign(r);
    // For n = 70 the word is 61 bytes long, from 3 up to 64, and 6 bytes are left for the byte
    // comparison at the end.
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
      // The leading byte is compared on its own, since it is not part of the text the locale
      // orders.
      if (int r = CompareBuffers(a + offset, b + offset, 1, field.Descending); r != 0) return Sign(r);
      // Cannot go below zero, because offset is less than n here. It is 0 when the compared prefix
      // ends just after the leading byte.
      const size_t count = std::min<size_t>(field.KeySize, n - offset - 1);
      const auto textOf = [offset, count](const uint8_t* key) {
        return std::string_view(reinterpret_cast<const char*>(key + offset + 1), count);
      };
      if (count > 0) {
        int r = tvos::LocaleStrCompare(layout.LocaleID, textOf(a), textOf(b), count, false);
        // The locale comparison knows no direction, so a descending field turns its result round.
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
    : FContext(context), FLayout(std::move(layout)) {
  // Prepare clears its earlier result, so running it again on a layout from FromIndex is harmless;
  // for another layout it makes sure Compare and Runs fit the fields.
  FLayout.Prepare();
}

void TIndexTree::RaiseCorrupt() {
  RaiseEngineError(DEZIVA_INDEXCORRUPT, FContext.ErrorNames());
}

// Returns only when the caller may start its walk again; otherwise it raises. The caller must hold
// no page at this point, because the recheck can drop cached pages. Without allowRestart no
// recheck is made.
void TIndexTree::RestartOrRaise(bool allowRestart) {
  // Fresh headers may come with other files: the walk that starts again asks for the cache anew.
  FCache = nullptr;
  if (!allowRestart || !FContext.ChangedOnRecheck()) RaiseCorrupt();
}

bool TIndexTree::OwnsPage(const TPage& page) const {
  // A page keeps the index values it was prepared with while it stays cached: a page of another
  // index reached from this tree would be read with the wrong key size.
  return page.GetPageType() != page_layout::KindFullText && page.GetKeySize() == FLayout.KeySize &&
         page.GetUnique() == FLayout.Unique && page.GetNoCounts() == FLayout.NoCounts;
}

// Returns a pinned page that the caller must release. A null result occurs only with allowRestart
// and means that the walk must start again; without it every failure raises.
TPage* TIndexTree::ReadPage(uint32_t number, bool allowRestart) {
  // A cached page of this index is all a hit needs: no change check, no lock.
  if (FCache != nullptr && number != 0 && number <= uint32_t(std::max(FCache->BufferCount(), 0))) {
    if (TBuffer* cached = FCache->PinCached(int32_t(number))) {
      TPage* page = static_cast<TPage*>(cached);
      if (OwnsPage(*page)) return page;
      // The cached page is prepared for another index. Its pin is given back and the page is asked
      // for again through the context.
      FCache->ReleaseBuffer(page);
    }
  }
  if (number == 0 || number > FContext.IndexPageCount()) {
    RestartOrRaise(allowRestart);
    return nullptr;
  }
  TPage* page = nullptr;
  try {
    page = FContext.GetIndexPage(number, allowRestart);
  } catch (const EDEZIVAEngineError& e) {
    // A page that cannot be decoded may only be a sign of a changed table, so this one error is
    // checked again. Other errors go on to the caller.
    if (!allowRestart || e.ErrorCode() != DEZIVA_INDEXCORRUPT) throw;
    RestartOrRaise(true);
    return nullptr;
  }
  if (page == nullptr) {
    if (!allowRestart) RaiseCorrupt();
    return nullptr;
  }
  if (!OwnsPage(*page)) {
    FContext.ReleasePage(page);
    RestartOrRaise(allowRestart);
    return nullptr;
  }
  return page;
}

// Returns the entry to use, or to descend into, and sets found when that leaf entry equals the key
// in n bytes. On a leaf with 10, 20, 30 the key 25 gives entry 2 for an exact or nearest-before
// search and entry 3 for nearest-after and range start. Where raw is filled in, it takes the
// position before clamping, so a key below all entries gives 0 there while the result is 1.
int TIndexTree::SearchPage(const TPage& page, TSearch search, const uint8_t* key, size_t n, bool& found,
                           int* raw) const {
  found = false;
  const int k = page.GetKeyCount();
  // The last entry below (strict) or not above the key; 0 when there is none.
  const auto lastAtOrBelow = [&](bool strict) {
    // Binary search that remembers the last entry that qualified. For 10, 20, 20, 30 and key 20 it
    // gives 1 when strict and 3 when not, so duplicates can be entered from either side.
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
  // Decided before the key is looked at, since callers pass a null key for these two.
  if (search == TSearch::First) return 1;
  if (search == TSearch::Last) return k;
  if (!page.IsLeaf()) {
    // The start of a range must not pass equal keys at the end of the child before.
    const int i = lastAtOrBelow(search == TSearch::RangeStart);
    if (raw != nullptr) *raw = i;
    // A key below the first branch entry still belongs to the leftmost child.
    return std::max(i, 1);
  }
  switch (search) {
    case TSearch::NearestAfter: {
      const int i = lastAtOrBelow(false);
      found = i >= 1 && CompareKeys(page.GetKey(i), key, n) == 0;
      // Past the last key the result stays on that key with found false, so the caller has to
      // compare if it needs to know the side.
      return found ? i : std::min(i + 1, k);
    }
    case TSearch::RangeStart: {
      const int i = lastAtOrBelow(true) + 1;
      found = i <= k && CompareKeys(page.GetKey(i), key, n) == 0;
      return std::min(i, k + 1);  // k + 1: every key below; the walk moves on to the next leaf
    }
    case TSearch::RangeEnd:
      // Leaves found false even when the entry equals the key.
      return std::max(lastAtOrBelow(false), 1);
    default: {  // exact, nearest-before
      const int i = lastAtOrBelow(false);
      if (raw != nullptr) *raw = i;
      found = i >= 1 && CompareKeys(page.GetKey(i), key, n) == 0;
      return std::max(i, 1);
    }
  }
}

// Replaces the pinned page with its child. On false the page is empty and the walk must start
// again.
bool TIndexTree::Descend(TPin& page, uint32_t child, int& depth) {
  // The parent goes before the child is read: a read that finds the table changed may drop every
  // cached page.
  page.Reset(nullptr);
  // Links that run in a circle would never reach a leaf; the level limit ends such a descent.
  if (++depth > MaxTreeLevels) {
    RestartOrRaise(true);
    return false;
  }
  page.Reset(ReadPage(child, true));
  if (!page) return false;
  if (!IsChildKind(page->GetPageType()) || page->GetKeyCount() == 0) {
    page.Reset(nullptr);
    RestartOrRaise(true);
    return false;
  }
  return true;
}

// Goes from root to leaf and copies the leaf out when one is asked for. Reached is false only for
// an index without a root page, which is how callers recognise an empty index. Each restart reads
// the root number afresh, since a changed table may have a new one. After the last attempt the
// index counts as corrupt.
TIndexTree::TWalkResult TIndexTree::Walk(TSearch search, const uint8_t* key, size_t n, TPage* leaf,
                                         const TWalkExtras& extras) {
  const bool checkBranchKeys = extras.CheckBranchKeys;
  TProbe* const probe = extras.Probe;
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    const uint32_t root = FContext.GetRootPage();
    if (root == 0) return {};
    if (FContext.IsRootOfLowerIndex(root)) {
      RestartOrRaise(true);
      continue;
    }
    TCacheScope cache(*this);
    TPin page(*this, ReadPage(root, true));
    if (!page) continue;
    if (!IsRootKind(page->GetPageType()) || page->GetKeyCount() == 0) {
      page.Reset(nullptr);
      RestartOrRaise(true);
      continue;
    }
    // Starts at 1 and gathers the keys in all subtrees left of the path. With 40 and 35 keys to
    // the left and entry 5 on the leaf, the result is 1 + 75 + 5 - 1 = 80.
    int32_t ordinal = 1;
    int depth = 1;
    bool restart = false;
    bool branchKeysMatch = true;
    std::vector<uint8_t> branchKey;
    int level = 1;
    while (!page->IsLeaf()) {
      bool found = false;
      int raw = 0;
      const int entry = SearchPage(*page, search, key, n, found, &raw);
      // The probe stores the unclamped slot for each level, so 0 can say that the key goes before
      // the first entry.
      if (probe != nullptr && level <= MaxTreeLevels) {
        probe->Pages[size_t(level)] = uint32_t(page->GetNumber());
        probe->Slots[size_t(level++)] = raw;
      }
      if (extras.Ordinal) ordinal += int32_t(page->CountKeysBefore(entry));
      // Copied, because Descend releases this page before it reads the child.
      if (checkBranchKeys) branchKey = KeyCopy(*page, entry);
      if (!Descend(page, page->GetKeyLink(entry), depth)) {
        restart = true;
        break;
      }
      // A branch key has to equal its child's first key byte for byte. A mismatch does not stop
      // the walk, but Found becomes false at the end.
      if (checkBranchKeys && std::memcmp(branchKey.data(), page->GetKey(1), FLayout.KeySize) != 0)
        branchKeysMatch = false;
    }
    if (restart) continue;
    TWalkResult result;
    result.Reached = true;
    int raw = 0;
    result.Entry = SearchPage(*page, search, key, n, result.Found, &raw);
    if (probe != nullptr && level <= MaxTreeLevels) {
      probe->Pages[size_t(level)] = uint32_t(page->GetNumber());
      probe->Slots[size_t(level)] = raw;
      probe->Levels = level;
      probe->Root = root;
      // Armed only after the leaf is recorded, so a walk that was broken off leaves no usable
      // path.
      probe->Armed = true;
    }
    // Happens when the key falls between the last key of this leaf and the first key of the next.
    // Without a next leaf the walk stays on the last key, with Found false.
    if (result.Entry > page->GetKeyCount()) {
      // Range start above every key of this leaf: the first key of the next leaf, if any.
      const uint32_t next = page->GetNextPage();
      if (next == 0) {
        result.Entry = page->GetKeyCount();
      } else {
        // All keys of the leaf being left now lie before the position.
        ordinal += page->GetKeyCount();
        page.Reset(nullptr);
        page.Reset(ReadPage(next, true));
        if (!page) continue;
        if (!page->IsLeaf() || page->GetKeyCount() == 0) {
          page.Reset(nullptr);
          RestartOrRaise(true);
          continue;
        }
        result.Entry = 1;
        result.Found = CompareKeys(page->GetKey(1), key, n) == 0;
      }
    }
    result.Ordinal = extras.Ordinal ? ordinal + result.Entry - 1 : 0;
    if (!branchKeysMatch) result.Found = false;
    if (leaf != nullptr) leaf->Assign(*page);
    return result;
  }
  RaiseCorrupt();
}

// Finds the key at a given place by subtracting child counts on the way down. With children of 40,
// 35 and 50 keys, ordinal 80 passes the first two (before = 75) and takes entry 5 under the third.
// The last child is taken without a test, and the clamp on the leaf turns an ordinal outside the
// index into the nearest key on that leaf. The returned Ordinal is the place actually reached.
TIndexTree::TWalkResult TIndexTree::SearchOrdinal(int32_t ordinal, TPage& leaf) {
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    const uint32_t root = FContext.GetRootPage();
    if (root == 0) return {};
    if (FContext.IsRootOfLowerIndex(root)) {
      RestartOrRaise(true);
      continue;
    }
    TPin page(*this, ReadPage(root, true));
    if (!page) continue;
    if (!IsRootKind(page->GetPageType()) || page->GetKeyCount() == 0) {
      page.Reset(nullptr);
      RestartOrRaise(true);
      continue;
    }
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
      if (!Descend(page, page->GetKeyLink(entry), depth)) {
        restart = true;
        break;
      }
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

// When the leaf is the scratch page, the two page objects change places and no page is copied; the
// old position's page becomes the next scratch. A null ordinal leaves the stored one as it was.
void TIndexTree::SetPosition(const TPage& leaf, int entry, const int32_t* ordinal) {
  if (FScratch && &leaf == FScratch.get()) {
    std::swap(FPosition.CurrentPage, FScratch);
  } else {
    if (!FPosition.CurrentPage) FPosition.CurrentPage = FContext.NewPage();
    FPosition.CurrentPage->Assign(leaf);
  }
  FPosition.KeySlot = entry;
  if (ordinal != nullptr) FPosition.Position = *ordinal;
  FPosition.AtBeginning = false;
  FPosition.AtEnd = false;
}

// In a non-unique index the last 4 bytes hold the record number and are left out of the search: a
// key size of 20 compares 16 bytes. Among duplicates this lands on the last one.
bool TIndexTree::FindExactKey(const uint8_t* key) {
  const size_t n = FLayout.Unique ? FLayout.KeySize : size_t(FLayout.KeySize) - 4;
  TPage* leaf = &ScratchLeaf();
  // The position keeps its ordinal, so none is counted.
  const TWalkResult result = Walk(TSearch::Exact, key, n, leaf, {.Ordinal = false});
  if (!result.Found) return false;
  SetPosition(*leaf, result.Entry, nullptr);
  return true;
}

// Compares the whole key and also sets the ordinal. When the key is missing, only the scratch page
// has changed and the position stays.
bool TIndexTree::PositionOnKey(const uint8_t* key) {
  TPage* leaf = &ScratchLeaf();
  const TWalkResult result = Walk(TSearch::NearestBefore, key, FLayout.KeySize, leaf);
  if (!result.Found) return false;
  SetPosition(*leaf, result.Entry, &result.Ordinal);
  return true;
}

// Copies no leaf and leaves the position alone.
bool TIndexTree::HasKey(const uint8_t* key) {
  return Walk(TSearch::Exact, key, FLayout.KeySize, nullptr, {.Ordinal = false}).Found;
}

// Answers like HasKey and also records the path taken, so that a change of the same key can reuse
// the slots instead of searching each page again. The probe is disarmed first and stamped with the
// change count, so it cannot outlast another key change.
bool TIndexTree::ProbeKey(const uint8_t* key) {
  FProbe.Armed = false;
  FProbe.Key.assign(key, key + FLayout.KeySize);
  FProbe.Stamp = FContext.KeyChangeCount();
  return Walk(TSearch::Exact, key, FLayout.KeySize, nullptr, {.Ordinal = false, .Probe = &FProbe}).Found;
}

// A probe can be used once, and only for the same key, the same root and an unchanged count. The
// Armed test comes first, because the stored key is filled only by ProbeKey. The count goes up
// even when the probe does not hold, as a key change follows either way.
bool TIndexTree::TakeProbe(const uint8_t* key, uint32_t root) {
  uint64_t& changes = FContext.KeyChangeCount();
  const bool holds = FProbe.Armed && FProbe.Stamp == changes && FProbe.Root == root &&
                     std::memcmp(FProbe.Key.data(), key, FLayout.KeySize) == 0;
  FProbe.Armed = false;
  ++changes;
  return holds;
}

// A result of -1 tells the caller to search the page itself: the level is not on the path, the
// page is another one, or the slot no longer fits. Slot 0 is valid and means before the first
// entry.
int TIndexTree::ProbedSlot(int level, const TPage& page) const {
  if (level < 1 || level > FProbe.Levels || FProbe.Pages[size_t(level)] != uint32_t(page.GetNumber()))
    return -1;
  const int slot = FProbe.Slots[size_t(level)];
  return slot >= 0 && slot <= page.GetKeyCount() ? slot : -1;
}

// Stricter than HasKey: every branch key on the path must match its child, and the entry must link
// to this very record.
bool TIndexTree::KeyEntryExists(const uint8_t* key, uint32_t recordNumber) {
  TPage* leaf = &ScratchLeaf();
  const TWalkResult result =
      Walk(TSearch::Exact, key, FLayout.KeySize, leaf, {.Ordinal = false, .CheckBranchKeys = true});
  return result.Found && leaf->GetKeyLink(result.Entry) == recordNumber;
}

// Fails only for an index without a root; the position is then left as it was.
bool TIndexTree::PositionOnFirst() {
  TPage* leaf = &ScratchLeaf();
  const TWalkResult result = Walk(TSearch::First, nullptr, 0, leaf);
  if (!result.Reached) return false;
  SetPosition(*leaf, result.Entry, &result.Ordinal);
  return true;
}

bool TIndexTree::PositionOnLast() {
  TPage* leaf = &ScratchLeaf();
  const TWalkResult result = Walk(TSearch::Last, nullptr, 0, leaf);
  if (!result.Reached) return false;
  SetPosition(*leaf, result.Entry, &result.Ordinal);
  return true;
}

// The visit counter is shared by the whole recursion, so it limits the pages read over all
// branches together.
bool TIndexTree::VerifyIndexPage(uint32_t page, const uint8_t* parentKey, uint64_t expectedCount) {
  uint32_t visits = 0;
  return VerifyPage(page, parentKey, expectedCount, 1, visits);
}

// Answers false for damage instead of raising, and never restarts. Checks the page's kind for its
// depth, its first key against the parent's entry, the record links on leaves, and the key counts
// from the bottom up.
bool TIndexTree::VerifyPage(uint32_t number, const uint8_t* parentKey, uint64_t expectedCount, int depth,
                            uint32_t& visits) {
  // More visits than the index has pages means that some page is reached twice.
  if (depth > MaxTreeLevels || ++visits > FContext.IndexPageCount()) return false;
  if (number == 0 || number > FContext.IndexPageCount()) return false;
  if (depth == 1 && FContext.IsRootOfLowerIndex(number)) return false;
  std::vector<TEntry> children;
  {
    TPage* read = nullptr;
    try {
      read = FContext.GetIndexPage(number, false);
    } catch (const EDEZIVAEngineError&) {
      return false;  // an image that cannot be decoded is damage, which is the answer here
    }
    TPin page(*this, read);
    if (!page || !OwnsPage(*page) || page->GetKeyCount() == 0) return false;
    if (depth == 1 ? !IsRootKind(page->GetPageType()) : !IsChildKind(page->GetPageType())) return false;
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
  // The children's counts must add up to what the parent states for this page: 40, 35 and 50 have
  // to match an entry of 125. Indexes without counts skip this last test.
  uint64_t total = 0;
  for (const TEntry& child : children) {
    if (!VerifyPage(child.Link, child.Key.data(), child.Count, depth + 1, visits)) return false;
    total += child.Count;
  }
  return FLayout.NoCounts || total == expectedCount;
}

// Sets a bit for each record from startEntry up to endKey, following the leaf list on the caller's
// page copy. False means the scan is complete; true means the caller has to start again, with the
// bits set so far still in the bitmap.
bool TIndexTree::ScanRangeToBitmap(TPage& page, TRecordsBitmap& bitmap, int startEntry, const uint8_t* endKey,
                                   size_t n) {
  int entry = startEntry;
  uint32_t hops = 0;
  for (;;) {
    const int k = page.GetKeyCount();
    if (entry < 1 || entry > k || CompareKeys(page.GetKey(entry), endKey, n) > 0) return false;
    int last = k;
    // The binary search is needed only for the leaf where the range ends. With keys 10, 20, 30, 40
    // and end key 25, last becomes 2.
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
      if (link == 0 || link > uint32_t(bitmap.Size())) {
        // A bitmap sized before the table grew, or a damaged link.
        RestartOrRaise(true);
        return true;
      }
      bitmap.SetBit(int32_t(link));
    }
    const uint32_t next = page.GetNextPage();
    if (last < k || next == 0) return false;
    // A leaf list that runs in a circle would otherwise never end the scan.
    if (++hops > FContext.IndexPageCount()) {
      RestartOrRaise(true);
      return true;
    }
    TPin nextPage(*this, ReadPage(next, true));
    if (!nextPage) return true;
    if (!nextPage->IsLeaf() || nextPage->GetKeyCount() == 0 ||
        CompareKeys(nextPage->GetKey(1), page.GetKey(k), FLayout.KeySize) < 0) {
      nextPage.Reset(nullptr);
      RestartOrRaise(true);
      return true;
    }
    page.Assign(*nextPage);
    entry = 1;
  }
}

// Counts neighbouring entries whose record numbers rise by one, or fall by one when direction is
// not 1. Links 7, 8, 9, 12 from entry 1 upwards give 3, and a limit of 2 cuts that to 2. The start
// entry counts as 1.
int TIndexTree::CountConsecutiveEntries(const TPage& page, int limit, int startEntry, int direction) const {
  const int k = page.GetKeyCount();
  if (startEntry < 1 || startEntry > k || limit < 1) return 0;
  const int64_t step = direction == 1 ? 1 : -1;
  int count = 1;
  // Signed 64-bit, so that stepping down from a small record number cannot wrap round.
  int64_t prior = page.GetKeyLink(startEntry);
  for (int i = startEntry + 1; i <= k && count < limit; ++i, ++count) {
    const int64_t link = page.GetKeyLink(i);
    if (link != prior + step) break;
    prior = link;
  }
  return count;
}

// ---- stepping -----------------------------------------------------------------------------------

bool TIndexTree::StepOnce(bool forward, TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                          int& entry) {
  // Within the copied leaf a step needs no page read and cannot fail.
  if (forward ? entry < page.GetKeyCount() : entry > 1) {
    entry += forward ? 1 : -1;
    ordinal += forward ? 1 : -1;
    moved = true;
    return true;
  }
  const uint32_t neighbour = forward ? page.GetNextPage() : page.GetPriorPage();
  // False with restart still clear means the end of the index in this direction.
  if (neighbour == 0) return false;
  TPin next(*this, ReadPage(neighbour, true));
  if (!next) {
    restart = true;
    return false;
  }
  // The neighbour must be a leaf that links back and whose keys go on from this page's (keys a
  // locale holds equal may meet at the boundary): anything else is a leaf list changed under the
  // copy, or damage.
  const bool follows =
      next->IsLeaf() && next->GetKeyCount() > 0 &&
      (forward ? next->GetPriorPage() : next->GetNextPage()) == uint32_t(page.GetNumber()) &&
      (forward ? CompareKeys(next->GetKey(1), page.GetKey(page.GetKeyCount()), FLayout.KeySize) >= 0
               : CompareKeys(next->GetKey(next->GetKeyCount()), page.GetKey(1), FLayout.KeySize) <= 0);
  if (!follows) {
    next.Reset(nullptr);
    RestartOrRaise(true);
    restart = true;
    return false;
  }
  page.Assign(*next);
  // Reads the count of the page just copied in, so it must come after the Assign.
  entry = forward ? 1 : page.GetKeyCount();
  ordinal += forward ? 1 : -1;
  moved = true;
  return true;
}

// Tests only the bound that lies in the direction of the step; a null bound leaves that side open.
// The entry must therefore have been inside the range before the step.
bool TIndexTree::InsideRange(bool forward, const TPage& page, int entry, const TStepLimits& limits) const {
  const uint8_t* bound = forward ? limits.RangeEndKey : limits.RangeStartKey;
  if (bound == nullptr) return true;
  const int r = CompareKeys(page.GetKey(entry), bound, limits.RangeKeyLength);
  return forward ? r <= 0 : r >= 0;
}

// Steps until an entry passes the filter, the range ends or the walk must restart. A false result
// can come with moved set: page, entry and ordinal have then already gone on to an entry outside
// the view.
bool TIndexTree::StepFiltered(bool forward, bool inRange, TPage& page, int32_t& ordinal, bool& moved,
                              bool& restart, int& entry, const TStepLimits& limits) {
  moved = false;
  restart = false;
  const uint32_t hopLimit = FContext.IndexPageCount();
  uint32_t hops = 0;
  for (;;) {
    const int32_t pageBefore = page.GetNumber();
    if (!StepOnce(forward, page, ordinal, moved, restart, entry)) return false;
    // Counts page changes only. More changes than there are pages means a circular list, which is
    // raised at once.
    if (page.GetNumber() != pageBefore && ++hops > hopLimit) RaiseCorrupt();
    if (inRange && !InsideRange(forward, page, entry, limits)) return false;
    if (limits.Filter == nullptr) return true;
    const uint32_t link = page.GetKeyLink(entry);
    if (!LinkInTable(link)) {
      RestartOrRaise(true);
      restart = true;
      return false;
    }
    // A record beyond the bitmap came after the filter was evaluated: not in the view yet.
    if (link <= uint32_t(limits.Filter->Size()) && limits.Filter->GetBit(int32_t(link))) return true;
  }
}

bool TIndexTree::StepNext(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry) {
  // StepOnce only ever sets these flags, so they are cleared here first.
  moved = restart = false;
  return StepOnce(true, page, ordinal, moved, restart, entry);
}

bool TIndexTree::StepPrior(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry) {
  moved = restart = false;
  return StepOnce(false, page, ordinal, moved, restart, entry);
}

bool TIndexTree::StepNextInRange(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                 const TStepLimits& limits) {
  // Works on a copy of the limits without the filter, so the caller's filter neither applies nor
  // changes.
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
  // With a null filter in the limits this is the same as the plain range step.
  return StepFiltered(true, true, page, ordinal, moved, restart, entry, limits);
}

bool TIndexTree::StepPriorInRangeAndFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                                           int& entry, const TStepLimits& limits) {
  return StepFiltered(false, true, page, ordinal, moved, restart, entry, limits);
}

bool TIndexTree::StepNextInFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                  const TStepLimits& limits) {
  // The range test is off here, so range keys in the limits have no effect.
  return StepFiltered(true, false, page, ordinal, moved, restart, entry, limits);
}

bool TIndexTree::StepPriorInFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                   const TStepLimits& limits) {
  return StepFiltered(false, false, page, ordinal, moved, restart, entry, limits);
}

// Needs a position already set. The pointer leads into the position's page and is no longer good
// once the position moves.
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

// Steps the stored position directly and, if the table has changed, finds the current key again
// before going on.
bool TIndexTree::StepAlong(bool forward) {
  bool& atEdge = forward ? FPosition.AtEnd : FPosition.AtBeginning;
  if (!FPosition.CurrentPage || atEdge) return false;
  for (int attempt = 0; attempt <= MaxWalkRestarts; ++attempt) {
    bool moved = false, restart = false;
    if (StepOnce(forward, *FPosition.CurrentPage, FPosition.Position, moved, restart, FPosition.KeySlot))
      return true;
    // No neighbour and no restart: the edge is marked, and the position stays on its last entry.
    if (!restart) {
      atEdge = true;
      return false;
    }
    // The table changed under the leaf copy: find the current key afresh and step from there.
    // When it is gone, the key before it stands in; forwards the step then passes the gap, and
    // backwards that key is already the step.
    const std::vector<uint8_t> key = KeyCopy(*FPosition.CurrentPage, FPosition.KeySlot);
    TPage* leaf = &ScratchLeaf();
    const TWalkResult result = Walk(TSearch::NearestBefore, key.data(), FLayout.KeySize, leaf);
    if (!result.Reached) {
      // The index has become empty, so neither direction has anything left.
      FPosition.AtBeginning = FPosition.AtEnd = true;
      return false;
    }
    SetPosition(*leaf, result.Entry, &result.Ordinal);
    if (result.Found) continue;
    // If key 25 is gone between 20 and 30, the walk lands on 20: backwards that is the step,
    // forwards the loop goes on to 30. If the lost key was 5 and the first is now 10, forwards 10
    // is the step, and backwards the next round finds the beginning.
    const bool below = CompareKeys(CurrentKey(), key.data(), FLayout.KeySize) < 0;
    if (below != forward) return true;
  }
  RaiseCorrupt();
}

// Copies one leaf by its page number. False means the caller has to start again from the root.
bool TIndexTree::ReadLeaf(uint32_t number, TPage& leaf) {
  TPin page(*this, ReadPage(number, true));
  if (!page) return false;
  if (!page->IsLeaf() || page->GetKeyCount() == 0) {
    page.Reset(nullptr);
    RestartOrRaise(true);
    return false;
  }
  leaf.Assign(*page);
  return true;
}

// Tries to renew a leaf copy without a walk from the root. False means the key is no longer on
// that page, or the page is no longer a usable leaf; leaf and entry are then unchanged.
bool TIndexTree::RefreshLeaf(uint32_t number, const uint8_t* key, int& entry, TPage& leaf) {
  TPin page(*this, ReadPage(number, true));
  if (!page || !page->IsLeaf() || page->GetKeyCount() == 0) return false;
  const int k = page->GetKeyCount();
  int found = 0;
  // The remembered slot is tried first, as it still fits when nothing moved on the page. If two
  // keys before entry 5 were removed, the search below finds the key at 3.
  if (entry >= 1 && entry <= k && std::memcmp(page->GetKey(entry), key, FLayout.KeySize) == 0) {
    found = entry;
  } else {
    // Keys added or removed on the page moved the key along it.
    int low = 1, high = k;
    while (low <= high && found == 0) {
      const int middle = (low + high) / 2;
      const int r = CompareKeys(page->GetKey(middle), key, FLayout.KeySize);
      if (r == 0) {
        found = middle;
      } else if (r < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
  }
  if (found == 0) return false;
  leaf.Assign(*page);
  entry = found;
  return true;
}

}  // namespace deziva
