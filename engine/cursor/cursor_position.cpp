// Where a cursor stands in its view and how it moves: the view is the current index's keys inside
// the range whose records the active filters accept, or in physical order the set records of the
// filter bitmap. Record numbers are ordinals relative to the range start; counts come from the
// range bounds or, with a filter and in physical order, from the filtered count.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_context.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

using TSearch = TIndexTree::TSearch;

// Bound on MoveBy's and the seeks' starts afresh after a changed table.
constexpr int MaxMoveRestarts = 100;
constexpr int MaxResyncDepth = 8;

}  // namespace

// ---- state ----

bool TDataCursor::AtBeginning() const {
  if (FRemote) return FRemote->AtBeginning;
  if (!IsPhysicalOrder() && FIdx->Tree != nullptr) return FIdx->Tree->Position().AtBeginning;
  return FAtBeginning;
}

bool TDataCursor::AtEnd() const {
  if (FRemote) return FRemote->AtEnd;
  if (!IsPhysicalOrder() && FIdx->Tree != nullptr) return FIdx->Tree->Position().AtEnd;
  return FAtEnd;
}

int32_t TDataCursor::Position() const {
  if (FRemote) return FRemote->Position;
  if (!IsPhysicalOrder() && FIdx->Tree != nullptr) return FIdx->Tree->Position().Position;
  return 0;
}

void TDataCursor::SetFlags(bool atBeginning, bool atEnd) {
  if (!IsPhysicalOrder() && FIdx->Tree != nullptr) {
    FIdx->Tree->Position().AtBeginning = atBeginning;
    FIdx->Tree->Position().AtEnd = atEnd;
  }
  FAtBeginning = atBeginning;
  FAtEnd = atEnd;
}

bool TDataCursor::HasCurrentKey() const {
  if (FRemote) return FRemote->RecordNumber != 0 && !(FRemote->AtBeginning && FRemote->AtEnd);
  if (IsPhysicalOrder()) return FRecordNumber != 0 && !(FAtBeginning && FAtEnd);
  if (FIdx->Tree == nullptr) return false;
  const TTreePosition& position = FIdx->Tree->Position();
  return position.CurrentPage && !(position.AtBeginning && position.AtEnd) && position.KeySlot >= 1 &&
         position.KeySlot <= position.CurrentPage->GetKeyCount();
}

bool TDataCursor::NextKeyLeaves(const uint8_t* key, size_t length, const uint8_t* high,
                                size_t highLength) const {
  if (FRemote || IsPhysicalOrder() || UsesKeyList() || !HasCurrentKey()) return false;
  const TTreePosition& position = FIdx->Tree->Position();
  const TPage& page = *position.CurrentPage;
  if (position.KeySlot >= page.GetKeyCount()) return false;
  const uint8_t* next = page.GetKey(position.KeySlot + 1);
  if (std::memcmp(next, key, length) != 0) return true;
  return highLength > 0 && CompareKeys(FIdx->Layout, next, high, highLength) > 0;
}

void TDataCursor::ClearRange() {
  RangeActive = false;
  std::fill(RangeStartKey.begin(), RangeStartKey.end(), uint8_t(0));
  std::fill(RangeEndKey.begin(), RangeEndKey.end(), uint8_t(0));
  RangeKeyLength = 0;
}

void TDataCursor::ClearPosition() {
  if (FIdx->Tree != nullptr) {
    TTreePosition& position = FIdx->Tree->Position();
    position.Position = 0;
    position.KeySlot = 0;
    position.AtBeginning = position.AtEnd = true;
    if (position.CurrentPage) position.CurrentPage->Clear(FIndexNumber);
  }
  FAtBeginning = FAtEnd = true;
  FRecordNumber = 0;
  FLeafNote = {};
  FilterKeyListPosition = 0;
  RangeStart = RangeEnd = 0;
  FilteredCount = 0;
}

int32_t TDataCursor::GetRecordCount() const {
  if (!Active) return 0;
  if (FRemote) return int32_t(FRemote->RemoteRecordCount);
  if (FilterActive || IsPhysicalOrder()) return FilteredCount;
  if (RangeStart == 0 || RangeEnd == 0) return 0;
  return std::max(RangeEnd - RangeStart + 1, 0);
}

int32_t TDataCursor::GetRecordNumber() const {
  if (FRemote) return FRemote->Position;
  if (!HasCurrentKey() || GetRecordCount() == 0) return 0;
  return Position() - RangeStart + 1;
}

bool TDataCursor::InFilter(uint32_t recordNumber) const {
  if (!FilterActive) return true;
  return recordNumber >= 1 && recordNumber <= uint32_t(FilterBitmap.Size()) &&
         FilterBitmap.GetBit(int32_t(recordNumber));
}

size_t TDataCursor::RangeLength() const {
  return RangeKeyLength == 0 ? FIdx->KeySize : std::min<size_t>(RangeKeyLength, FIdx->KeySize);
}

TStepLimits TDataCursor::Limits() {
  TStepLimits limits;
  if (RangeActive) {
    // Range keys shorter than the key compare as zero bytes beyond their end.
    if (RangeStartKey.size() < FIdx->KeySize) RangeStartKey.resize(FIdx->KeySize, 0);
    if (RangeEndKey.size() < FIdx->KeySize) RangeEndKey.resize(FIdx->KeySize, 0);
    limits.RangeStartKey = RangeStartKey.data();
    limits.RangeEndKey = RangeEndKey.data();
    limits.RangeKeyLength = RangeLength();
  }
  if (FilterActive) limits.Filter = &FilterBitmap;
  return limits;
}

bool TDataCursor::StepView(bool forward, TPage& page, int32_t& ordinal, bool& moved, bool& restart,
                           int& entry) {
  TIndexTree& tree = Tree();
  const TStepLimits limits = Limits();
  if (FilterActive) {
    if (RangeActive)
      return forward ? tree.StepNextInRangeAndFilter(page, ordinal, moved, restart, entry, limits)
                     : tree.StepPriorInRangeAndFilter(page, ordinal, moved, restart, entry, limits);
    return forward ? tree.StepNextInFilter(page, ordinal, moved, restart, entry, limits)
                   : tree.StepPriorInFilter(page, ordinal, moved, restart, entry, limits);
  }
  if (RangeActive)
    return forward ? tree.StepNextInRange(page, ordinal, moved, restart, entry, limits)
                   : tree.StepPriorInRange(page, ordinal, moved, restart, entry, limits);
  return forward ? tree.StepNext(page, ordinal, moved, restart, entry)
                 : tree.StepPrior(page, ordinal, moved, restart, entry);
}

// ---- range bounds ----

void TDataCursor::ComputeRangeBounds() {
  if (IsPhysicalOrder() || !RangeActive || FilterActive || FIdx->Tree == nullptr) {
    RangeStart = 1;
    RangeEnd = GetTableRecordCount();
    return;
  }
  Limits();  // sizes the range keys
  RangeStart = RangeEnd = 0;
  TIndexTree& tree = Tree();
  const size_t n = RangeLength();
  const uint8_t* start = RangeStartKey.data();
  const uint8_t* end = RangeEndKey.data();
  if (tree.CompareKeys(start, end, n) > 0) return;
  std::unique_ptr<TPage> leaf = FTreeContext->NewPage();
  std::unique_ptr<TPage> prior = FTreeContext->NewPage();
  for (int attempt = 0; attempt <= MaxMoveRestarts; ++attempt) {
    // The walk to the range start moves on to the next leaf itself when every key of a leaf is below.
    const TIndexTree::TWalkResult first = tree.Search(TSearch::RangeStart, start, n, *leaf);
    if (!first.Reached) return;
    const int32_t firstOrdinal =
        tree.CompareKeys(leaf->GetKey(first.Entry), start, n) >= 0 ? first.Ordinal : 0;
    const TIndexTree::TWalkResult last = tree.Search(TSearch::RangeEnd, end, n, *leaf);
    int32_t lastOrdinal = 0;
    if (last.Reached) {
      if (tree.CompareKeys(leaf->GetKey(last.Entry), end, n) <= 0) {
        lastOrdinal = last.Ordinal;
      } else if (const uint32_t priorPage = leaf->GetPriorPage(); priorPage != 0 && last.Entry == 1) {
        // Every key of the leaf is above the end: the last key of the leaf before.
        if (!tree.ReadLeaf(priorPage, *prior)) continue;
        if (tree.CompareKeys(prior->GetKey(prior->GetKeyCount()), end, n) <= 0)
          lastOrdinal = last.Ordinal - 1;
      }
    }
    if (firstOrdinal == 0 || lastOrdinal == 0) return;
    RangeStart = firstOrdinal;
    RangeEnd = lastOrdinal;
    return;
  }
  RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
}

void TDataCursor::RefreshRangeAndFilters() {
  ComputeRangeBounds();
  if (HasActiveFilter()) {
    BuildAllFilterBitmaps();
    ComputeFilteredCount();
    BuildFilteredKeyList();
    return;
  }
  if (IsPhysicalOrder()) FillFilterBitmapWithLiveRecords();
}

void TDataCursor::FillFilterBitmapWithLiveRecords() {
  // The primary index holds every record in use: its leaves give them without reading records.
  const uint8_t saved = FIndexNumber;
  try {
    SelectIndex(0);
    for (int attempt = 0; attempt <= MaxMoveRestarts; ++attempt) {
      std::unique_ptr<TPage> leaf = FTreeContext->NewPage();
      const TIndexTree::TWalkResult first = Tree().Search(TSearch::First, nullptr, 0, *leaf);
      // Sized after the walk: a walk that took in a change knows the table's records as they are.
      FilterBitmap.SetSize(std::max(GetPhysicalRecordCount(), 0));
      FilterBitmap.ClearAll();
      if (!first.Reached || !Tree().ScanRangeToBitmap(*leaf, FilterBitmap, first.Entry, nullptr, 0)) break;
      if (attempt == MaxMoveRestarts) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
    }
  } catch (...) {
    SelectIndex(saved);
    throw;
  }
  SelectIndex(saved);
  FilteredCount = FilterBitmap.CountBits();
}

void TDataCursor::UpdateFiltersAfterModify(int32_t recordNumber, std::span<const uint8_t> newRecord,
                                           std::span<const uint8_t> oldRecord) {
  ComputeRangeBounds();
  if (HasActiveFilter()) {
    FilterRecordChanged(recordNumber, newRecord);
    ComputeFilteredCount();
    UpdateFilteredKey(recordNumber, newRecord, oldRecord);
    return;
  }
  if (!IsPhysicalOrder()) return;
  if (recordNumber > FilterBitmap.Size())
    FilterBitmap.SetSize(std::max(GetPhysicalRecordCount(), recordNumber));
  // The count follows the one bit: a count of the whole bitmap per row made a change of every
  // record cost the square of the table's size.
  if (recordNumber >= 1 && !FilterBitmap.GetBit(recordNumber)) {
    FilterBitmap.SetBit(recordNumber);
    ++FilteredCount;
  }
}

void TDataCursor::UpdateFiltersAfterDelete(int32_t recordNumber, std::span<const uint8_t> record) {
  ComputeRangeBounds();
  if (HasActiveFilter()) {
    FilterRecordDeleted(recordNumber);
    ComputeFilteredCount();
    RemoveFilteredKey(record);
    return;
  }
  if (!IsPhysicalOrder()) return;
  if (recordNumber >= 1 && recordNumber <= FilterBitmap.Size() && FilterBitmap.GetBit(recordNumber)) {
    FilterBitmap.ClearBit(recordNumber);
    --FilteredCount;
  }
}

// ---- first, last ----

bool TDataCursor::AdjustIntoRange(TPage& leaf, int32_t& ordinal, bool& restart, int& entry) {
  restart = false;
  TIndexTree& tree = Tree();
  const size_t n = RangeLength();
  const uint8_t* start = RangeStartKey.data();
  const uint8_t* end = RangeEndKey.data();
  const auto inside = [&](const uint8_t* key) {
    return tree.CompareKeys(key, start, n) >= 0 && tree.CompareKeys(key, end, n) <= 0;
  };
  if (entry < 1 || entry > leaf.GetKeyCount()) return false;
  const uint8_t* key = leaf.GetKey(entry);
  if (inside(key)) return true;
  const bool below = tree.CompareKeys(key, start, n) < 0;
  const uint32_t neighbour = below ? leaf.GetNextPage() : leaf.GetPriorPage();
  if (neighbour == 0) return false;
  std::unique_ptr<TPage> page = FTreeContext->NewPage();
  if (!tree.ReadLeaf(neighbour, *page)) {
    restart = true;
    return false;
  }
  const int target = below ? 1 : page->GetKeyCount();
  const bool accepted = inside(page->GetKey(target));
  if (accepted) {
    ordinal += below ? leaf.GetKeyCount() - entry + 1 : -entry;
    leaf.Assign(*page);
    entry = target;
  }
  return accepted;
}

// ---- the filtered key list ----

bool TDataCursor::UsesKeyList() const {
  return FilterActive && !IsPhysicalOrder() && FIdx->Tree != nullptr && FilterKeyListIndex == FIndexNumber;
}

bool TDataCursor::PositionOnListEntry(int32_t index) {
  if (index < 0 || size_t(index) >= FKeyList.size() || FKeyList[size_t(index)].size() < FIdx->KeySize) {
    FilterKeyListIndex = NoIndexChosen;
    return false;
  }
  if (!Tree().PositionOnKey(FKeyList[size_t(index)].data())) {
    // The list no longer matches the index: drop it and take the tree's route.
    FilterKeyListIndex = NoIndexChosen;
    return false;
  }
  FilterKeyListPosition = index;
  return true;
}

void TDataCursor::GoEnd(bool first) {
  if (IsPhysicalOrder()) {
    int32_t number = first ? 0 : FilterBitmap.Size() + 1;
    const bool found = first ? FilterBitmap.FindNext(number, 1) : FilterBitmap.FindPrior(number, 1);
    if (!found) {
      ClearPosition();
      return;
    }
    FRecordNumber = number;
    SetFlags(false, false);
    return;
  }
  if (UsesKeyList()) {
    if (FKeyList.empty()) {
      ClearPosition();
      return;
    }
    if (PositionOnListEntry(first ? 0 : int32_t(FKeyList.size()) - 1)) return;
  }
  TIndexTree& tree = Tree();
  Limits();
  for (int attempt = 0; attempt <= MaxMoveRestarts; ++attempt) {
    TPage* leaf = &tree.ScratchLeaf();
    TIndexTree::TWalkResult result;
    if (RangeActive) {
      result = tree.Search(first ? TSearch::RangeStart : TSearch::RangeEnd,
                           first ? RangeStartKey.data() : RangeEndKey.data(), RangeLength(), *leaf);
    } else {
      result = tree.Search(first ? TSearch::First : TSearch::Last, nullptr, 0, *leaf);
    }
    if (!result.Reached) {
      ClearPosition();
      return;
    }
    int entry = result.Entry;
    int32_t ordinal = result.Ordinal;
    bool restart = false;
    if (RangeActive && !AdjustIntoRange(*leaf, ordinal, restart, entry)) {
      if (restart) continue;
      ClearPosition();
      return;
    }
    if (FilterActive && !InFilter(leaf->GetKeyLink(entry))) {
      // A view that holds no record (a filter no key answers, and no key list, which is made only
      // for views with records) is empty: the step would read every key of the index to find so.
      if (int32_t none = 0; !FilterBitmap.FindNext(none, 1)) {
        ClearPosition();
        return;
      }
      bool moved = false;
      if (!StepView(first, *leaf, ordinal, moved, restart, entry)) {
        if (restart) continue;
        ClearPosition();
        return;
      }
    }
    tree.PositionAt(*leaf, entry, ordinal);
    return;
  }
  RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
}

void TDataCursor::GoFirst() {
  GoEnd(true);
}

void TDataCursor::GoLast() {
  GoEnd(false);
}

// ---- moving ----

void TDataCursor::MoveBy(int32_t n) {
  if (n == 0) return;
  const bool forward = n > 0;
  const int64_t steps = n > 0 ? int64_t(n) : -int64_t(n);
  if (IsPhysicalOrder()) {
    int32_t number = FRecordNumber;
    const int32_t count = int32_t(std::min<int64_t>(steps, INT32_MAX));
    if (forward ? FilterBitmap.FindNext(number, count) : FilterBitmap.FindPrior(number, count)) {
      FRecordNumber = number;
      SetFlags(false, false);
    } else {
      SetFlags(!forward, forward);
    }
    return;
  }
  if (!HasCurrentKey()) return;
  if (UsesKeyList() && !FKeyList.empty()) {
    const int64_t last = int64_t(FKeyList.size()) - 1;
    const int64_t target = int64_t(FilterKeyListPosition) + n;
    const int32_t index = int32_t(std::clamp<int64_t>(target, 0, last));
    if (PositionOnListEntry(index)) {
      SetFlags(target<0, target> last);
      return;
    }
  }
  TIndexTree& tree = Tree();
  // The key the move starts from. When the table changed under the leaf copy it is found afresh
  // (never the view restarted from its first key) and the whole move made again from there.
  const uint8_t* const from = tree.CurrentKey();
  FMoveFrom.assign(from, from + FIdx->KeySize);
  if (!FMoveLeaf) FMoveLeaf = FTreeContext->NewPage();
  std::unique_ptr<TPage>& leaf = FMoveLeaf;
  bool relocate = false;
  for (int attempt = 0; attempt <= MaxMoveRestarts; ++attempt) {
    CatchUpWithTable();
    int64_t remaining = steps;
    if (relocate) {
      bool restart = false;
      const bool found = SeekKeyOnce(FMoveFrom.data(), true, restart);
      if (restart) continue;
      if (!HasCurrentKey()) return;
      if (!found) {
        // The key is gone: the seek stands on the nearest key after it, which is the first step
        // forwards, or, when none follows, on the view's last key, the first step back.
        if (AtEnd() && forward) return;
        if (AtEnd() || forward) --remaining;
        if (remaining == 0) {
          SetFlags(false, false);
          return;
        }
      }
    }
    TTreePosition& position = tree.Position();
    int entry = position.KeySlot;
    TIndexFile& index = IndexFile();
    const uint64_t stamp = index.ContentStamp();
    // The copy the last move left is stepped in place while nothing in the cache changed since;
    // otherwise it may be stale: the leaf is read again by its number and the key found on it.
    const bool inPlace = !relocate && LeafCopyCurrent(index);
    FLeafNote = {};
    if (!inPlace &&
        !tree.RefreshLeaf(uint32_t(position.CurrentPage->GetNumber()), tree.CurrentKey(), entry, *leaf)) {
      relocate = true;
      continue;
    }
    TPage& page = inPlace ? *position.CurrentPage : *leaf;
    int32_t ordinal = position.Position + (entry - position.KeySlot);
    bool restart = false;
    bool hitEnd = false;
    for (int64_t i = 0; i < remaining; ++i) {
      bool moved = false;
      if (StepView(forward, page, ordinal, moved, restart, entry)) continue;
      if (restart) break;
      hitEnd = true;
      const bool keep = FilterActive ? !moved && InFilter(page.GetKeyLink(entry)) : !moved;
      if (!keep) {
        bool movedBack = false;
        if (!StepView(!forward, page, ordinal, movedBack, restart, entry)) {
          if (restart) break;
          ClearPosition();
          return;
        }
      }
      break;
    }
    if (restart) {
      relocate = true;
      continue;
    }
    if (!inPlace) std::swap(position.CurrentPage, leaf);
    position.KeySlot = entry;
    position.Position = ordinal;
    SetFlags(hitEnd && !forward, hitEnd && forward);
    // Every page the move took was copied from the cache as it stood at `stamp`.
    if (index.ContentStamp() == stamp)
      FLeafNote = {&tree, position.CurrentPage.get(), &index, position.CurrentPage->GetNumber(), stamp};
    return;
  }
  RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
}

bool TDataCursor::LeafCopyCurrent(TIndexFile& index) {
  const TTreePosition& position = FIdx->Tree->Position();
  const TLeafCopyNote& note = FLeafNote;
  if (note.Page == nullptr || note.Tree != FIdx->Tree.get() || note.Page != position.CurrentPage.get() ||
      note.Number != position.CurrentPage->GetNumber())
    return false;
  return note.File == &index && note.Stamp == index.ContentStamp() && index.TouchBuffer(note.Number);
}

void TDataCursor::PositionByNumber(int32_t n) {
  if (IsPhysicalOrder()) {
    int32_t number = 0;
    if (n >= 1 && FilterBitmap.FindNext(number, n)) {
      FRecordNumber = number;
      SetFlags(false, false);
    } else {
      FRecordNumber = 0;
      SetFlags(false, true);
    }
    return;
  }
  if (GetRecordCount() == 0) {
    ClearPosition();
    return;
  }
  if (UsesKeyList() && PositionByNumberInKeyList(n)) return;
  GoFirst();
  if (!HasCurrentKey()) return;
  if (n < Position() - RangeStart + 1) {
    SetFlags(true, false);
    return;
  }
  GoLast();
  if (!HasCurrentKey()) return;
  if (n > Position() - RangeStart + 1) {
    SetFlags(false, true);
    return;
  }
  TIndexTree& tree = Tree();
  const int32_t target = n + RangeStart - 1;
  if (FIdx->NoCounts) {
    // No counts to walk by: step from the first key.
    GoFirst();
    MoveBy(n - 1);
    return;
  }
  for (int attempt = 0; attempt <= MaxMoveRestarts; ++attempt) {
    std::unique_ptr<TPage> leaf = FTreeContext->NewPage();
    const TIndexTree::TWalkResult result = tree.SearchOrdinal(target, *leaf);
    if (!result.Reached) {
      ClearPosition();
      return;
    }
    int entry = result.Entry;
    int32_t ordinal = result.Ordinal;
    bool atEnd = false;
    if (FilterActive && !InFilter(leaf->GetKeyLink(entry))) {
      bool moved = false, restart = false;
      if (!StepView(true, *leaf, ordinal, moved, restart, entry)) {
        if (restart) continue;
        // None after it: the previous accepted key, standing at the end.
        leaf = FTreeContext->NewPage();
        const TIndexTree::TWalkResult again = tree.SearchOrdinal(target, *leaf);
        entry = again.Entry;
        ordinal = again.Ordinal;
        if (!StepView(false, *leaf, ordinal, moved, restart, entry)) {
          if (restart) continue;
          ClearPosition();
          return;
        }
        atEnd = true;
      }
    }
    tree.PositionAt(*leaf, entry, ordinal);
    if (atEnd) SetFlags(false, true);
    return;
  }
  RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
}

// ---- seeking ----

bool TDataCursor::PositionByNumberInKeyList(int32_t n) {
  // Binary search over the list's entries by their range-relative ordinals.
  int32_t low = 0, high = int32_t(FKeyList.size()) - 1;
  if (high < 0) return false;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    if (!PositionOnListEntry(middle)) return false;
    const int32_t number = Position() - RangeStart + 1;
    if (number == n) return true;
    if (number < n) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return true;
}

bool TDataCursor::SeekInKeyList(const uint8_t* key, bool nearest) {
  int32_t index = 0;
  if (FindInKeyList(key, index)) return PositionOnListEntry(index);
  if (!nearest) return false;
  const bool pastEnd = size_t(index) >= FKeyList.size();
  if (!PositionOnListEntry(pastEnd ? int32_t(FKeyList.size()) - 1 : index)) return false;
  if (pastEnd) SetFlags(false, true);
  return false;
}

bool TDataCursor::SeekKeyOnce(const uint8_t* key, bool nearest, bool& restart) {
  restart = false;
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  if (UsesKeyList() && !FKeyList.empty()) {
    const bool found = SeekInKeyList(key, nearest);
    // A list that no longer matches the index was dropped: the tree answers instead.
    if (UsesKeyList()) return found;
  }
  TIndexTree& tree = Tree();
  const size_t n = FIdx->KeySize;
  if (RangeActive) {
    Limits();
    const size_t rangeLength = RangeLength();
    if (tree.CompareKeys(key, RangeStartKey.data(), rangeLength) < 0) {
      GoFirst();
      return false;
    }
    if (tree.CompareKeys(key, RangeEndKey.data(), rangeLength) > 0) {
      GoLast();
      return false;
    }
  }
  TPage* leaf = &tree.ScratchLeaf();
  const TIndexTree::TWalkResult result =
      tree.Search(nearest ? TSearch::NearestAfter : TSearch::NearestBefore, key, n, *leaf);
  if (!result.Reached) {
    ClearPosition();
    return false;
  }
  int entry = result.Entry;
  int32_t ordinal = result.Ordinal;
  const int compared = tree.CompareKeys(leaf->GetKey(entry), key, n);
  const bool accepted = InFilter(leaf->GetKeyLink(entry));
  if (compared == 0 && accepted) {
    tree.PositionAt(*leaf, entry, ordinal);
    return true;
  }
  if (!nearest) return false;
  bool atEnd = false;
  bool moved = false;
  // Below the key, or (with a filter) not accepted: on to the next key of the view.
  if (compared < 0 || !accepted) {
    if (!StepView(true, *leaf, ordinal, moved, restart, entry)) {
      if (restart) return false;
      const bool keep = FilterActive ? !moved && accepted : !moved;
      if (!keep && !StepView(false, *leaf, ordinal, moved, restart, entry)) {
        if (!restart) ClearPosition();
        return false;
      }
      atEnd = true;
    }
  }
  if (RangeActive && tree.CompareKeys(leaf->GetKey(entry), RangeEndKey.data(), RangeLength()) > 0) {
    // The nearest key lies beyond the range: stand on the range's last key, at its end.
    if (!StepView(false, *leaf, ordinal, moved, restart, entry)) {
      if (!restart) ClearPosition();
      return false;
    }
    atEnd = true;
  }
  tree.PositionAt(*leaf, entry, ordinal);
  if (atEnd) SetFlags(false, true);
  return false;
}

bool TDataCursor::SeekKey(const uint8_t* key, bool nearest, bool keepFlags) {
  if (IsPhysicalOrder() || FIdx->Tree == nullptr) return false;
  const bool wasAtBeginning = AtBeginning();
  const bool wasAtEnd = AtEnd();
  bool found = false;
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    found = SeekKeyOnce(key, nearest, restart);
    if (!restart) break;
    if (attempt == MaxMoveRestarts) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
  }
  if (!keepFlags || !HasCurrentKey()) return found;
  // A resynchronised cursor keeps standing before the first or after the last record.
  if (wasAtBeginning) {
    MoveBy(-1);
    if (!AtBeginning()) MoveBy(1);
  } else {
    SetFlags(false, AtEnd());
  }
  if (wasAtEnd) {
    MoveBy(1);
    if (!AtEnd()) MoveBy(-1);
  } else {
    SetFlags(AtBeginning(), false);
  }
  return found;
}

void TDataCursor::ResyncToCurrentRecord() {
  if (FIdx->Tree == nullptr) return;
  // A resync moves (keeping the flags) and a move may resync: a table that changes under every
  // step must not recurse without end.
  if (FResyncDepth >= MaxResyncDepth) RaiseEngineError(DEZIVA_INDEXCORRUPT, ErrorNames());
  ++FResyncDepth;
  try {
    if (AtBeginning() && AtEnd()) {
      // No record was current (an empty view): stand before the first record there is now, as
      // the keep-flags moves from a key of the empty record buffer would not.
      GoFirst();
      MoveBy(-1);
    } else {
      const std::vector<uint8_t> key = BuildKey(FCurrentRecord);
      SeekKey(key.data(), true, true);
    }
  } catch (...) {
    --FResyncDepth;
    throw;
  }
  --FResyncDepth;
}

// ---- physical order ----

void TDataCursor::SetPhysicalPosition(int32_t number) {
  const int32_t count = FilterBitmap.Size();
  if (count <= 0) {
    ClearPosition();
    return;
  }
  number = std::clamp(number, 1, count);
  int32_t found = number - 1;
  if (FilterBitmap.FindNext(found, 1) || (found = number + 1, FilterBitmap.FindPrior(found, 1))) {
    // The same record keeps the flags it stood with (before the first, after the last).
    if (found != FRecordNumber) SetFlags(false, false);
    FRecordNumber = found;
    return;
  }
  ClearPosition();
}

void TDataCursor::RepositionPhysical() {
  if (FRecordNumber == 0 && FAtBeginning && FAtEnd) return;
  SetPhysicalPosition(FRecordNumber);
}

void TDataCursor::Reposition() {
  if (IsPhysicalOrder()) {
    RepositionPhysical();
  } else {
    ResyncToCurrentRecord();
  }
  ReadCurrentRecord(0);
  SkipRejectedRecords(0);
}

// ---- the public positioning ----

void TDataCursor::SkipRejectedRecords(int32_t direction) {
  const bool forwardFirst = direction != 2;
  // Each pass drops at least one record from the view, so the view's size bounds it.
  const int64_t bound = int64_t(std::max(GetPhysicalRecordCount(), 0)) + 2;
  for (int pass = 0; pass < 2; ++pass) {
    const bool forward = (pass == 0) == forwardFirst;
    for (int64_t i = 0; i < bound && HasCurrentKey() && !(forward ? AtEnd() : AtBeginning()); ++i) {
      if (RecordAccepted(FCurrentRecord)) {
        // Found on the way back: it stands at the end it came from.
        if (pass == 1) SetFlags(forward || AtBeginning(), !forward || AtEnd());
        return;
      }
      MoveBy(forward ? 1 : -1);
      ReadCurrentRecord(forward ? 1 : 2);
    }
  }
  if (!HasCurrentKey()) return;
  if (RecordAccepted(FCurrentRecord)) return;
  SetFlags(true, true);
}

void TDataCursor::SetToBegin() {
  if (FRemote) return FRemote->SetToBegin();
  TSyncGuard guard(*this);
  GoFirst();
  ReadCurrentRecord(1);
  SkipRejectedRecords(1);
  if (!IsPhysicalOrder() && HasCurrentKey() && !AtBeginning() && !AtEnd()) {
    // On the view's first record (the skip only stepped forward from it): a step back would walk
    // every key before it, which the view leaves out, and come back to it.
    SetFlags(true, false);
  } else {
    MoveBy(-1);
  }
  ReadCurrentRecord(2);
  SkipRejectedRecords(2);
}

void TDataCursor::SetToEnd() {
  if (FRemote) return FRemote->SetToEnd();
  TSyncGuard guard(*this);
  GoLast();
  ReadCurrentRecord(2);
  SkipRejectedRecords(2);
  MoveBy(1);
  ReadCurrentRecord(1);
  SkipRejectedRecords(1);
}

bool TDataCursor::SetToRecordNumber(int32_t number) {
  if (FRemote) return FRemote->SetToRecordNumber(number);
  TSyncGuard guard(*this);
  PositionByNumber(number);
  ReadCurrentRecord(1);
  SkipRejectedRecords(1);
  return GetRecordNumber() == number;
}

void TDataCursor::SetToCursor(TDataCursor& other) {
  if (FRemote && other.FRemote) return FRemote->SetToCursor(*other.FRemote);
  TSyncGuard guard(*this);
  bool found = false;
  if (IsPhysicalOrder()) {
    const int32_t number = int32_t(GetRecordResult(other.CurrentRecord()));
    if (number >= 1 && InFilter(uint32_t(number))) {
      FRecordNumber = number;
      SetFlags(false, false);
      found = true;
    }
    ReadCurrentRecord(0);
    SkipRejectedRecords(1);
    found = found && FRecordNumber == number;
  } else {
    const std::vector<uint8_t> key = BuildKey(other.CurrentRecord());
    found = SeekKey(key.data(), false, false);
    ReadCurrentRecord(0);
    SkipRejectedRecords(1);
    found = found && HasCurrentKey() && BuildKey(FCurrentRecord) == key;
  }
  if (!found) RaiseEngineError(DEZIVA_RECNOTFOUND, ErrorNames());
}

// ---- read-ahead ----

int32_t TDataCursor::ReadAheadCount(int32_t limit, int32_t direction) {
  ++ReadAheadCalls;
  int32_t count = 1;
  if (limit > 1) {
    if (IsPhysicalOrder()) {
      count = PhysicalReadAheadCount(limit, direction);
    } else if (HasCurrentKey()) {
      const TTreePosition& position = FIdx->Tree->Position();
      count = FIdx->Tree->CountConsecutiveEntries(*position.CurrentPage, limit, position.KeySlot,
                                                  direction == 1 ? 1 : -1);
    }
  }
  count = std::max(count, 1);
  ReadAheadTotal += count;
  return count;
}

bool TDataCursor::NextReadsElsewhere(int32_t number, int32_t run, int32_t perBlock, int32_t direction) const {
  // The entries looked at: enough to see a walk that comes back to the run's blocks a few steps on.
  constexpr int Looked = 8;
  if (perBlock <= 1 || run < 1 || IsPhysicalOrder() || !HasCurrentKey() || FIdx->Tree == nullptr)
    return false;
  const TTreePosition& position = FIdx->Tree->Position();
  const TPage& leaf = *position.CurrentPage;
  const int step = direction == 1 ? 1 : -1;
  const int64_t low = direction == 1 ? number : int64_t(number) - run + 1;
  const int64_t firstBlock = (low - 1) / perBlock;
  const int64_t lastBlock = (low + run - 2) / perBlock;
  int looked = 0;
  for (int entry = position.KeySlot + step * run;
       entry >= 1 && entry <= leaf.GetKeyCount() && looked < Looked; entry += step, ++looked) {
    const int64_t block = (int64_t(leaf.GetKeyLink(entry)) - 1) / perBlock;
    if (block >= firstBlock && block <= lastBlock) return false;
  }
  return looked == Looked;
}

void TDataCursor::ReadLeafRecordsAhead(int32_t direction) {
  if (IsPhysicalOrder() || !HasCurrentKey() || FIdx->Tree == nullptr) return;
  if (!FStepping || FStepRun < 2) return;
  TDataFile& data = DataFile();
  // 1 block at the second step of a run, twice as many at each step after, up to the limit.
  int32_t blocks = std::min(data.BlockReadAheadLimit(), int32_t(1) << std::min(FStepRun - 2, 16));
  if (blocks <= 0) return;
  TIndexTree& tree = *FIdx->Tree;
  const TTreePosition& position = tree.Position();
  const TPage& leaf = *position.CurrentPage;
  const int step = direction == 1 ? 1 : -1;
  const TStepLimits limits = Limits();
  const uint32_t records = uint32_t(std::max(GetPhysicalRecordCount(), 0));
  try {
    for (int entry = position.KeySlot + step; entry >= 1 && entry <= leaf.GetKeyCount() && blocks > 0;
         entry += step) {
      if (RangeActive) {
        const int order = tree.CompareKeys(
            leaf.GetKey(entry), step > 0 ? limits.RangeEndKey : limits.RangeStartKey, limits.RangeKeyLength);
        if (step > 0 ? order > 0 : order < 0) break;
      }
      const uint32_t link = leaf.GetKeyLink(entry);
      if (link < 1 || link > records || !InFilter(link)) continue;
      bool noRoom = false;
      if (data.ReadBlockAhead(int32_t(link), &noRoom)) {
        --blocks;
      } else if (noRoom) {
        break;
      }
    }
  } catch (const EDEZIVAEngineError&) {
    // Only read ahead: the read of the record itself reports what is wrong.
  }
}

int32_t TDataCursor::PhysicalReadAheadCount(int32_t limit, int32_t direction) const {
  // The records from the current one to the last set record reached, bridging gaps of at most
  // limit div 4: the data file reads that many records in one go.
  const int32_t step = direction == 1 ? 1 : -1;
  const int32_t maxGap = limit / 4;
  const int32_t size = FilterBitmap.Size();
  int32_t span = 1;
  int32_t gap = 0;
  for (int32_t n = FRecordNumber + step, distance = 2; n >= 1 && n <= size && distance <= limit;
       n += step, ++distance) {
    if (FilterBitmap.GetBit(n)) {
      span = distance;
      gap = 0;
    } else if (++gap > maxGap) {
      break;
    }
  }
  return span;
}

}  // namespace deziva
