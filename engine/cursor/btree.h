#pragma once
// TIndexTree: the B+-tree of one index of a table, as the cursor reads and changes it. Keys are
// fixed-length byte strings compared by CompareKeys; pages (TPage) come from the cursor through
// TIndexTreeContext, so the tree runs on the table's cache and index file.
//
// Tree shape:
//   page kind 0 root branch, 1 branch: entries (first key of the child, child page, leaf keys below)
//   page kind 2 leaf, 3 root leaf:     entries (key, physical record number)
//   entries numbered from 1 in ascending key order; each level a doubly linked list; the root page
//   number in the index header (0 = empty index); at most 64 levels. A no-counts index (full text)
//   keeps no counts, so ordinals mean nothing on it.
//
// Key (all indexes but the full-text one): per key field a presence byte (0 null, 1 value) and the
// value in key form (FieldKeySize bytes); a non-unique index appends the RecordID, 4 bytes big-endian
// with the sign bit inverted. Full-text key, 68 bytes: 0-2 raw, 3-63 the word under the table
// locale, 64-67 raw.
//
// Read operations walk from the root; a page read that reports a changed table restarts the walk
// (at most MaxWalkRestarts times, then 8965), and no position is written before a walk completes.
// A read that meets what would be damage in a settled table (a link past the known page count, a
// page of the wrong kind, of no keys or of another index, a record link outside the table, keys
// that do not follow each other along the leaf list) asks the context to read the headers afresh:
// when another process changed the table the walk restarts, otherwise the damage stands (8965).
// Every walk and chain is bounded: at most 64 levels, at most the index page count of leaf hops,
// so a cyclic or damaged tree ends in 8965 (or false from the verify calls), never a hang.
// Insert and delete run under the table's write lock and read pages without the restart check.
//
// Owns its position (a private copy of the current leaf) and its update path; borrows the context,
// which must outlive it. Not thread-safe (one session thread). Raises 8965 (index page buffers
// corrupt), 9479 (table full: a root split below depth 1), 9729 (RaiseDuplicateKey); the context's
// own errors pass through. Pages are released on every path, also when an error is raised.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace deziva {

class TRecordsBitmap;

inline constexpr int MaxTreeLevels = 64;
inline constexpr int MaxWalkRestarts = 100;

// What the tree asks of the cursor and its table, for the cursor's current index.
class TIndexTreeContext {
 public:
  virtual ~TIndexTreeContext() = default;
  // Page n pinned, or null when the read found the table changed (only when allowRestart; the
  // caller then starts again). REQUIRES: 1 <= n <= IndexPageCount() (the tree checks first).
  virtual TPage* GetIndexPage(uint32_t number, bool allowRestart) = 0;
  virtual void ReleasePage(TPage* page) = 0;
  // A page from the free-page list (or a new one), prepared for the current index and pinned.
  virtual TPage* AllocIndexPage() = 0;
  // Puts a pinned page on the free-page list and unpins it.
  virtual void ReleaseIndexPage(TPage* page) = 0;
  // A private page object for the current index (the cursor's leaf copy).
  virtual std::unique_ptr<TPage> NewPage() = 0;
  virtual uint32_t GetRootPage() = 0;
  virtual void SetRootPage(uint32_t page) = 0;
  virtual uint32_t PhysicalRecordCount() = 0;
  virtual uint32_t IndexPageCount() = 0;
  virtual TErrorNames ErrorNames() = 0;
  // Whether `page` is also the root of an index in a lower slot than the current one (the
  // full-text index counts as the highest). Two trees never share a root; the lower index, which
  // every open walks first, keeps it.
  virtual bool IsRootOfLowerIndex(uint32_t page) = 0;
  // Asked when a read that may restart met what looks like damage: whether the table turns out to
  // have changed once its headers are read afresh (the caller then starts again). False: the
  // damage stands. REQUIRES: the caller holds no page.
  virtual bool ChangedOnRecheck() = 0;
  // Changes of the current index's keys made through any tree of this process: a remembered walk
  // down holds only while this stays the same.
  virtual uint64_t& KeyChangeCount() { return FKeyChanges; }
  // The cache that holds the current index's pages, when the tree may take a page it holds straight
  // from it (and give it back by its ReleaseBuffer): a cached page needs no change check and no
  // lock, so only misses then go through GetIndexPage. Its BufferCount must be IndexPageCount, and
  // its ReleaseBuffer what ReleasePage does. Null: every page through GetIndexPage. Asked at the
  // start of each walk and each change; what it answers holds until the walk or change ends.
  virtual TBufferedFile* PageCache() { return nullptr; }

 private:
  uint64_t FKeyChanges = 0;
};

// How keys of one index compare.
struct TKeyField {
  uint16_t KeySize = 0;       // FieldKeySize: the bytes after the presence byte
  bool LocaleString = false;  // a text field compared under the table's locale
  bool Descending = false;
};

// How CompareKeys goes about a layout (Prepare chooses): Bytes, every field compared as bytes
// ascending, is one byte comparison over the whole length; Runs, bytes in both directions, one
// comparison per stretch of fields of one direction; General, field by field (text under a
// locale, the full-text key, or a layout never prepared).
enum class TKeyCompare : uint8_t { General, Bytes, Runs };

// A stretch of key bytes compared in one direction.
struct TKeyRun {
  uint16_t Offset = 0;
  uint16_t Length = 0;  // the last run reaches to the end of any length
  bool Descending = false;
};

struct TKeyLayout {
  uint16_t KeySize = 0;
  bool Unique = true;
  bool NoCounts = false;
  bool FullText = false;
  uint32_t LocaleID = 0;
  std::string IndexName;  // for messages: "Primary" for the primary index
  std::vector<TKeyField> Fields;
  // Set by Prepare from the fields above; a layout changed afterwards is prepared again.
  TKeyCompare Compare = TKeyCompare::General;
  std::vector<TKeyRun> Runs;

  // Chooses how CompareKeys goes about this layout (from Fields, FullText).
  void Prepare();
  // The layout of index `slot` of a table with these fields (numbered as in the descriptor) and
  // locale. Unknown key field numbers are skipped (validation refuses them before).
  static TKeyLayout FromIndex(int slot, const TIndexDescriptor& index, std::span<const TFieldDesc> fields,
                              uint32_t localeID);
};

// -1, 0, 1 comparing the first n bytes of two keys of the layout (n below the key size compares a
// prefix: partial keys). Nulls sort first ascending, last descending.
int CompareKeys(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, size_t n);

// -1, 0, 1 comparing n bytes as unsigned, as memcmp does.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  // Big-endian words, the last one overlapping the one before (the bytes both hold are equal by
  // then): keys of one or two integers end in a step or two.
  if (n >= 8) {
    const auto step = [&](size_t at) {
      uint64_t x, y;
      std::memcpy(&x, a + at, 8);
      std::memcpy(&y, b + at, 8);
      return x == y ? 0 : (__builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1);
    };
    size_t at = 0;
    for (; at + 8 < n; at += 8)
      if (int r = step(at); r != 0) return r;
    return step(n - 8);
  }
  if (n >= 4) {
    const auto step = [&](size_t at) {
      uint32_t x, y;
      std::memcpy(&x, a + at, 4);
      std::memcpy(&y, b + at, 4);
      return x == y ? 0 : (__builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1);
    };
    if (int r = step(0); r != 0) return r;
    return step(n - 4);
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// The cursor's place in the tree: a private copy of the current leaf, the entry on it and the
// 1-based ordinal; both flags set: no current key.
struct TTreePosition {
  std::unique_ptr<TPage> CurrentPage;
  int KeySlot = 0;
  int32_t Position = 0;
  bool AtBeginning = true;
  bool AtEnd = true;
};

// Extra conditions of the stepping primitives.
struct TStepLimits {
  const uint8_t* RangeStartKey = nullptr;  // with InRange: key >= start (backwards)
  const uint8_t* RangeEndKey = nullptr;    // with InRange: key <= end (forwards)
  size_t RangeKeyLength = 0;
  const TRecordsBitmap* Filter = nullptr;  // with InFilter: the record must be in it
};

class TIndexTree {
 public:
  TIndexTree(TIndexTreeContext& context, TKeyLayout layout);
  TIndexTree(const TIndexTree&) = delete;
  TIndexTree& operator=(const TIndexTree&) = delete;

  const TKeyLayout& Layout() const { return FLayout; }
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t n) const {
    if (FLayout.Compare == TKeyCompare::Bytes) return CompareKeyBytes(a, b, n);
    return deziva::CompareKeys(FLayout, a, b, n);
  }

  // ---- walks (the cursor's positioning builds on them) ----
  // Page searches: Exact / NearestBefore the last key <= the search key, NearestAfter the key
  // itself or the first above it (the last key of its leaf when every key there is below),
  // RangeStart the first key >= (moving on to the next leaf), RangeEnd the last key <= (entry 1
  // when every key of the leaf is above), First / Last the ends of the index.
  enum class TSearch { Exact, NearestBefore, NearestAfter, RangeStart, RangeEnd, First, Last };
  struct TWalkResult {
    bool Reached = false;  // a leaf entry was chosen (false: the index is empty)
    bool Found = false;    // that entry equals the search key over n bytes
    int Entry = 0;
    int32_t Ordinal = 0;  // 1-based over the whole index
  };
  // Walks root to leaf comparing n bytes; the leaf reached is copied into `leaf`. Restarts on a
  // changed table are handled inside (bounded).
  TWalkResult Search(TSearch search, const uint8_t* key, size_t n, TPage& leaf) {
    return Walk(search, key, n, &leaf);
  }
  // Walks by the branch entries' key counts to the key of that ordinal (clamped to the index).
  // REQUIRES: an index with counts.
  TWalkResult SearchOrdinal(int32_t ordinal, TPage& leaf);
  // Makes entry `entry` of the leaf copy the current key with that ordinal, both flags cleared.
  // The scratch leaf is taken over as the position's page (no copy): after this it is that page.
  void PositionAt(const TPage& leaf, int entry, int32_t ordinal) { SetPosition(leaf, entry, &ordinal); }
  // A private leaf page kept between walks, for a walk to copy its leaf into (no page made per
  // call). What it holds is gone with the next walk of this tree that uses it.
  TPage& ScratchLeaf() {
    if (!FScratch) FScratch = FContext.NewPage();
    return *FScratch;
  }
  // Leaf `number` of this index copied into `leaf`. False when the table changed (the caller
  // starts again); a page that is no leaf holding keys is damage unless fresh headers explain it.
  bool ReadLeaf(uint32_t number, TPage& leaf);
  // Copies leaf page `number` as it is now into `leaf` and finds `key` there (at `entry` when it is
  // still there): true with `entry` on it. False when the page is no longer a leaf of this index
  // holding the key, or the read found the table changed: the caller then finds the key by a walk.
  bool RefreshLeaf(uint32_t number, const uint8_t* key, int& entry, TPage& leaf);

  // ---- search ----
  // Positions (page, entry, flags; the ordinal is kept) on an entry equal to the key; a non-unique
  // index ignores the RecordID suffix.
  bool FindExactKey(const uint8_t* key);
  // Positions on the key with its ordinal; false when absent.
  bool PositionOnKey(const uint8_t* key);
  // Whether the key exists (full length); the position stays.
  bool HasKey(const uint8_t* key);
  // HasKey that also remembers the way down: an InsertKey or DeleteKey of the same key that comes
  // next, with no key of this index changed in between, follows it without comparing keys again.
  bool ProbeKey(const uint8_t* key);
  // Whether the key leads to the record and every branch key on the way equals its child's first key.
  bool KeyEntryExists(const uint8_t* key, uint32_t recordNumber);
  // Whether the subtree below `page` is consistent and holds `expectedCount` keys (not compared on a
  // no-counts index). False on any damage, a depth above 64 or more pages than the file holds.
  bool VerifyIndexPage(uint32_t page, const uint8_t* parentKey, uint64_t expectedCount);
  // Positions on the first / last key of the index; false when it is empty.
  bool PositionOnFirst();
  bool PositionOnLast();

  // Sets the record numbers of the keys from `startEntry` of `page` (a leaf copy, moved along the
  // leaf list) up to `endKey` (its first n bytes; n = 0 runs to the end). Returns true when the
  // table changed (the caller sizes its bitmap again and restarts). 8965 for a leaf list longer
  // than the file or a record number outside the bitmap that fresh headers do not explain.
  bool ScanRangeToBitmap(TPage& page, TRecordsBitmap& bitmap, int startEntry, const uint8_t* endKey,
                         size_t n);
  // Consecutive entries from startEntry on this page whose record numbers step by 1 (direction 1)
  // or -1 (otherwise), at most `limit`.
  int CountConsecutiveEntries(const TPage& page, int limit, int startEntry, int direction) const;

  // ---- stepping over the leaf copy `page` (moved to the neighbour leaf when needed) ----
  // Each returns whether an acceptable key was reached; `moved` says whether a step was made,
  // `restart` that a read found the table changed or the leaf list met an empty page.
  bool StepNext(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry);
  bool StepPrior(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry);
  bool StepNextInRange(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                       const TStepLimits& limits);
  bool StepPriorInRange(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                        const TStepLimits& limits);
  bool StepNextInRangeAndFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                const TStepLimits& limits);
  bool StepPriorInRangeAndFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                                 const TStepLimits& limits);
  bool StepNextInFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                        const TStepLimits& limits);
  bool StepPriorInFilter(TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry,
                         const TStepLimits& limits);

  // ---- the cursor's position ----
  TTreePosition& Position() { return FPosition; }
  // The current key in the leaf copy. REQUIRES: a current key.
  const uint8_t* CurrentKey() const;
  uint32_t CurrentRecordNumber() const;
  // One step along the index from the current key; false at either end (the flag of that end set).
  bool Next();
  bool Prior();

  // ---- change ----
  // Adds the key; duplicates are the callers' concern (HasKey, then RaiseDuplicateKey).
  void InsertKey(const uint8_t* key, uint32_t recordNumber);
  void AddKey(const uint8_t* key, uint32_t recordNumber) { InsertKey(key, recordNumber); }
  // Removes a key known to exist.
  void DeleteKey(const uint8_t* key);
  // 8965 when the key does not exist.
  void RemoveKey(const uint8_t* key);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber);
  [[noreturn]] void RaiseDuplicateKey();

 private:
  class TPin;
  class TCacheScope;

  [[noreturn]] void RaiseCorrupt();
  // Damage met: returns when the table changed (allowRestart only; the caller starts again),
  // else raises 8965. REQUIRES: no page held.
  void RestartOrRaise(bool allowRestart);
  // Page `number` of this index, pinned; null when the table changed (allowRestart only). A page
  // number past the known end, an image that does not decode and a page prepared for another
  // index's key layout are damage (RestartOrRaise).
  TPage* ReadPage(uint32_t number, bool allowRestart);
  // Gives back a page that ReadPage or the context's page calls pinned.
  void ReleasePinned(TPage* page) {
    if (FCache != nullptr && &page->File() == FCache)
      FCache->ReleaseBuffer(page);
    else
      FContext.ReleasePage(page);
  }
  bool OwnsPage(const TPage& page) const;
  // One level down a walk: the parent released, the child read and checked (depth counted).
  // False when the walk must start again (the table changed); damage that holds up raises 8965.
  bool Descend(TPin& page, uint32_t child, int& depth);
  // Whether a record link of a leaf lies in the table's records.
  bool LinkInTable(uint32_t link) { return link >= 1 && link <= FContext.PhysicalRecordCount(); }
  // The way down of a ProbeKey walk: per level (1 = root) the page and the last entry not above
  // the key (0 when every entry is above).
  struct TProbe {
    bool Armed = false;
    uint64_t Stamp = 0;
    uint32_t Root = 0;
    int Levels = 0;
    std::vector<uint8_t> Key;
    std::array<uint32_t, MaxTreeLevels + 1> Pages{};
    std::array<int, MaxTreeLevels + 1> Slots{};
  };
  // `raw`, when given, receives the last entry not above the key (Exact searches).
  int SearchPage(const TPage& page, TSearch search, const uint8_t* key, size_t n, bool& found,
                 int* raw = nullptr) const;
  // What a walk does besides finding its leaf entry.
  struct TWalkExtras {
    // Sums the branch entries' key counts for the ordinal (0 in the result without): only walks
    // that position the cursor need it, and the sum reads every entry before the chosen one.
    bool Ordinal = true;
    // Checks that every branch key on the way equals its child's first key.
    bool CheckBranchKeys = false;
    // Remembers the way down there (Exact searches over the whole key).
    TProbe* Probe = nullptr;
  };
  // Walks root to leaf; the leaf is copied into `leaf` when reached. Restarts are handled inside.
  TWalkResult Walk(TSearch search, const uint8_t* key, size_t n, TPage* leaf, const TWalkExtras& extras);
  TWalkResult Walk(TSearch search, const uint8_t* key, size_t n, TPage* leaf) {
    return Walk(search, key, n, leaf, TWalkExtras{});
  }
  // Whether the remembered way down is for `key` and still holds; it is used up either way, and the
  // key change about to be made is counted.
  bool TakeProbe(const uint8_t* key, uint32_t root);
  // The remembered entry of `level` when it is one of `page` (on the remembered page); else -1.
  int ProbedSlot(int level, const TPage& page) const;
  bool StepOnce(bool forward, TPage& page, int32_t& ordinal, bool& moved, bool& restart, int& entry);
  // Next / Prior: one step from the current key, re-finding it when the table changed.
  bool StepAlong(bool forward);
  bool StepFiltered(bool forward, bool inRange, TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                    int& entry, const TStepLimits& limits);
  bool InsideRange(bool forward, const TPage& page, int entry, const TStepLimits& limits) const;
  bool VerifyPage(uint32_t page, const uint8_t* parentKey, uint64_t expectedCount, int depth,
                  uint32_t& visits);
  void SetPosition(const TPage& leaf, int entry, const int32_t* ordinal);

  // Update path, level 1 = root.
  uint32_t& PathPage(int level) { return FPathPages[size_t(level - 1)]; }
  uint32_t& PathSlot(int level) { return FPathSlots[size_t(level - 1)]; }
  void ClearPath();
  int InsertPosition(const TPage& page, const uint8_t* key) const;
  int DeletePosition(const TPage& page, const uint8_t* key) const;
  void InsertIntoPage(TPin& page, const uint8_t* key, uint32_t count, uint32_t link);
  void SplitPage(TPage& oldPage, TPage& newPage);
  void PropagateFirstKey(const uint8_t* key);
  void SetParentKey(TPage& parent, int entry, const uint8_t* key);
  [[noreturn]] void RaiseTableFull();
  // The delete walk; with `checked`, false (and nothing changed) when the key is not there.
  bool DeleteWalk(const uint8_t* key, bool checked);
  // Adds back the key count that a delete walk took from each branch entry on its recorded path.
  void RaiseCountsOnPath();
  void RemoveFromPage(TPin& page);
  void HandleBranchUnderflow(TPin& page);
  void MergeIntoPrior(TPage& page, TPage& prior);
  void MergeIntoNext(TPage& page, TPage& next);
  void RedistributeWithPrior(TPage& page, TPage& prior);
  void RedistributeWithNext(TPage& page, TPage& next);
  void UnlinkFromLevel(TPage& page);
  void CollapseRoot(TPin& root);

  TIndexTreeContext& FContext;
  TKeyLayout FLayout;
  TTreePosition FPosition;
  int FPathLevel = 1;
  std::array<uint32_t, MaxTreeLevels + 1> FPathPages{};
  std::array<uint32_t, MaxTreeLevels + 1> FPathSlots{};
  TProbe FProbe;
  std::unique_ptr<TPage> FScratch;
  // The context's PageCache while a walk or change runs (TCacheScope), else null.
  TBufferedFile* FCache = nullptr;
};

}  // namespace deziva
