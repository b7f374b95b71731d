// Insertion and deletion of keys: the update path, splits and new roots, merges, sharing and the
// collapse of the root, and the upkeep of first keys and subtree counts.

#include <algorithm>
#include <utility>

#include "engine/cursor/btree.h"
#include "engine/cursor/btree_internal.h"
#include "engine/storage/error_codes.h"

namespace deziva {

using namespace btree_detail;

namespace {

// Inserts as entry `position` + 1, keeping the packed size of a compressed leaf exact; returns the
// new entry's number.
int PutEntry(TPage& page, int position, const uint8_t* key, uint32_t link, uint32_t count) {
  page.InsertKey(key, position);
  page.SetKeyLink(position, link);
  page.SetKeyChildCount(position, count);
  page.AdjustCompression(position, true);
  return position;
}

int PutEntry(TPage& page, int position, const TEntry& entry) {
  return PutEntry(page, position, entry.Key.data(), entry.Link, entry.Count);
}

void DropEntry(TPage& page, int& i) {
  page.AdjustCompression(i, false);
  page.DeleteKey(i);
}

void MoveLastToFront(TPage& from, TPage& to) {
  int last = from.GetKeyCount();
  const TEntry entry = TakeEntry(from, last);
  DropEntry(from, last);
  PutEntry(to, 0, entry);
}

void MoveFirstToEnd(TPage& from, TPage& to) {
  int first = 1;
  const TEntry entry = TakeEntry(from, first);
  DropEntry(from, first);
  PutEntry(to, to.GetKeyCount(), entry);
}

uint32_t Total(const TPage& page) {
  return uint32_t(page.GetTotalKeyCount());
}

// Restores the path level when a step that went up ends, on every path.
class TLevelGuard {
 public:
  explicit TLevelGuard(int& level) : FLevel(level), FSaved(level) {}
  ~TLevelGuard() { FLevel = FSaved; }
  TLevelGuard(const TLevelGuard&) = delete;
  TLevelGuard& operator=(const TLevelGuard&) = delete;

 private:
  int& FLevel;
  int FSaved;
};

}  // namespace

void TIndexTree::ClearPath() {
  FPathLevel = 1;
  FPathPages.fill(0);
  FPathSlots.fill(0);
}

void TIndexTree::RaiseTableFull() {
  RaiseEngineError(DEZIVA_TABLEFULL, FContext.ErrorNames());
}

void TIndexTree::RaiseDuplicateKey() {
  TErrorNames names = FContext.ErrorNames();
  names.IndexName = FLayout.IndexName.empty() ? std::string("Primary") : FLayout.IndexName;
  RaiseEngineError(DEZIVA_KEYVIOL, names);
}

int TIndexTree::InsertPosition(const TPage& page, const uint8_t* key) const {
  int low = 1, high = page.GetKeyCount(), result = 0;
  while (low <= high) {
    const int middle = (low + high) / 2;
    if (CompareKeys(page.GetKey(middle), key, FLayout.KeySize) <= 0) {
      result = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return result;
}

int TIndexTree::DeletePosition(const TPage& page, const uint8_t* key) const {
  return std::max(InsertPosition(page, key), 1);
}

// ---- insertion ----------------------------------------------------------------------------------

void TIndexTree::InsertKey(const uint8_t* key, uint32_t recordNumber) {
  const uint32_t root = FContext.GetRootPage();
  const bool probed = TakeProbe(key, root);
  TCacheScope cache(*this);
  if (root == 0) {
    TPin page(*this, FContext.AllocIndexPage());
    page->SetPageType(page_layout::KindRootLeaf);
    PutEntry(*page, 0, key, recordNumber, 0);
    FContext.SetRootPage(uint32_t(page->GetNumber()));
    return;
  }
  ClearPath();
  TPin page(*this, ReadPage(root, false));
  if (!IsRootKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
  // A probed way down gives each level's entry; a level it does not match is searched.
  const auto position = [&] {
    const int slot = probed ? ProbedSlot(FPathLevel, *page) : -1;
    return slot >= 0 ? slot : InsertPosition(*page, key);
  };
  while (!page->IsLeaf()) {
    const int chosenSlot = position();
    PathSlot(FPathLevel) = uint32_t(chosenSlot);
    const int chosen = std::max(chosenSlot, 1);
    // Counts go up on the way down, before the leaf changes.
    page->IncKeyChildCount(chosen);
    const uint32_t child = page->GetKeyLink(chosen);
    if (++FPathLevel > MaxTreeLevels) RaiseCorrupt();
    PathPage(FPathLevel) = uint32_t(page->GetNumber());
    page.Reset(ReadPage(child, false));
    if (!IsChildKind(page->GetPageType())) RaiseCorrupt();
  }
  PathSlot(FPathLevel) = uint32_t(position());
  InsertIntoPage(page, key, 0, recordNumber);
}

void TIndexTree::InsertIntoPage(TPin& page, const uint8_t* key, uint32_t count, uint32_t link) {
  int position = std::min<int>(int(PathSlot(FPathLevel)), page->GetKeyCount());
  position = PutEntry(*page, position, key, link, count);
  PathSlot(FPathLevel) = uint32_t(position);
  PropagateFirstKey(key);
  if (!page->IsOverfull()) return;

  const bool wasRoot = IsRootKind(page->GetPageType());
  TPin right(*this, FContext.AllocIndexPage());
  SplitPage(*page, *right);
  if (wasRoot) {
    if (FPathLevel != 1) RaiseTableFull();
    TPin root(*this, FContext.AllocIndexPage());
    root->SetPageType(page_layout::KindRootBranch);
    PutEntry(*root, 0, {KeyCopy(*page, 1), uint32_t(page->GetNumber()), Total(*page)});
    PutEntry(*root, 1, {KeyCopy(*right, 1), uint32_t(right->GetNumber()), Total(*right)});
    FContext.SetRootPage(uint32_t(root->GetNumber()));
    return;
  }
  const uint32_t parentNumber = PathPage(FPathLevel);
  if (parentNumber == 0) RaiseCorrupt();
  const uint32_t leftTotal = Total(*page);
  const std::vector<uint8_t> upKey = KeyCopy(*right, 1);
  const uint32_t rightTotal = Total(*right);
  const uint32_t rightNumber = uint32_t(right->GetNumber());
  page.Reset(nullptr);
  right.Reset(nullptr);

  TLevelGuard guard(FPathLevel);
  --FPathLevel;
  TPin parent(*this, ReadPage(parentNumber, false));
  // A key below every key went down entry 1: the new page goes in right after it.
  if (PathSlot(FPathLevel) == 0) PathSlot(FPathLevel) = 1;
  const int entry = int(PathSlot(FPathLevel));
  if (entry > parent->GetKeyCount()) RaiseCorrupt();
  parent->SetKeyChildCount(entry, leftTotal);
  InsertIntoPage(parent, upKey.data(), rightTotal, rightNumber);
}

void TIndexTree::SplitPage(TPage& oldPage, TPage& newPage) {
  const bool branch = !oldPage.IsLeaf();
  const uint8_t kind = branch ? page_layout::KindBranch : page_layout::KindLeaf;
  oldPage.SetPageType(kind);
  newPage.SetPageType(kind);
  const int moving = oldPage.GetKeyCount() / 2;
  oldPage.MoveLastEntries(moving, newPage);

  newPage.SetPriorPage(uint32_t(oldPage.GetNumber()));
  newPage.SetNextPage(oldPage.GetNextPage());
  if (oldPage.GetNextPage() != 0) {
    TPin following(*this, ReadPage(oldPage.GetNextPage(), false));
    following->SetPriorPage(uint32_t(newPage.GetNumber()));
  }
  oldPage.SetNextPage(uint32_t(newPage.GetNumber()));

  if (!branch && oldPage.GetCompression() != icNone) {
    // Halves by count need not fit by bytes: move single entries until both do.
    while (oldPage.IsOverfull() && oldPage.GetKeyCount() > 1) MoveLastToFront(oldPage, newPage);
    while (newPage.IsOverfull() && newPage.GetKeyCount() > 1) MoveFirstToEnd(newPage, oldPage);
    if (oldPage.IsOverfull() || newPage.IsOverfull()) RaiseCorrupt();
  }
}

void TIndexTree::PropagateFirstKey(const uint8_t* key) {
  int level = FPathLevel;
  if (PathSlot(level) != 1) return;
  while (level > 1) {
    const uint32_t parentNumber = PathPage(level);
    if (parentNumber == 0) return;
    --level;
    TPin parent(*this, ReadPage(parentNumber, false));
    const int entry = std::max<int>(int(PathSlot(level)), 1);
    if (entry > parent->GetKeyCount()) RaiseCorrupt();
    parent->ReplaceKey(key, entry);
    if (entry != 1) return;
  }
}

void TIndexTree::SetParentKey(TPage& parent, int entry, const uint8_t* key) {
  parent.ReplaceKey(key, entry);
  if (entry == 1) {
    PathSlot(FPathLevel) = 1;
    PropagateFirstKey(key);
  }
}

// ---- deletion -----------------------------------------------------------------------------------

void TIndexTree::DeleteKey(const uint8_t* key) {
  DeleteWalk(key, false);
}

bool TIndexTree::DeleteWalk(const uint8_t* key, bool checked) {
  for (int attempt = 0;; ++attempt) {
    const uint32_t root = FContext.GetRootPage();
    const bool probed = TakeProbe(key, root);
    if (root == 0) {
      if (checked) return false;
      RaiseCorrupt();
    }
    // Two trees never share a root: the lower index keeps it (the search walks check the same).
    if (checked && FContext.IsRootOfLowerIndex(root)) {
      if (attempt >= MaxWalkRestarts) RaiseCorrupt();
      RestartOrRaise(true);
      continue;
    }
    ClearPath();
    TCacheScope cache(*this);
    // Counts lowered on the way down that a checked walk gives back when it fails.
    bool lowered = false;
    try {
      TPin page(*this, ReadPage(root, false));
      if (!IsRootKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
      const auto deletePosition = [&] {
        const int slot = probed ? ProbedSlot(FPathLevel, *page) : -1;
        return slot >= 0 ? std::max(slot, 1) : DeletePosition(*page, key);
      };
      while (!page->IsLeaf()) {
        const int position = deletePosition();
        PathSlot(FPathLevel) = uint32_t(position);
        if (checked && FPathLevel >= MaxTreeLevels) RaiseCorrupt();
        page->DecKeyChildCount(position);
        lowered = true;
        const uint32_t child = page->GetKeyLink(position);
        if (++FPathLevel > MaxTreeLevels) RaiseCorrupt();
        PathPage(FPathLevel) = uint32_t(page->GetNumber());
        page.Reset(ReadPage(child, false));
        if (!IsChildKind(page->GetPageType()) || page->GetKeyCount() == 0) RaiseCorrupt();
      }
      const int position = deletePosition();
      if (checked && (position > page->GetKeyCount() ||
                      CompareKeys(page->GetKey(position), key, FLayout.KeySize) != 0)) {
        page.Reset(nullptr);
        lowered = false;
        RaiseCountsOnPath();
        return false;
      }
      lowered = false;
      PathSlot(FPathLevel) = uint32_t(position);
      RemoveFromPage(page);
      return true;
    } catch (...) {
      // A key that must first be found changes nothing when the walk down meets damage.
      if (checked && lowered) RaiseCountsOnPath();
      throw;
    }
  }
}

void TIndexTree::RaiseCountsOnPath() {
  // The branch of level d is the parent recorded for level d + 1; its entry is that level's slot.
  for (int level = 1; level < FPathLevel; ++level) {
    TPin branch(*this, ReadPage(PathPage(level + 1), false));
    branch->IncKeyChildCount(int(PathSlot(level)));
  }
}

void TIndexTree::RemoveFromPage(TPin& page) {
  int position = int(PathSlot(FPathLevel));
  if (position < 1 || position > page->GetKeyCount()) RaiseCorrupt();
  DropEntry(*page, position);
  PathSlot(FPathLevel) = uint32_t(position);
  // Only a new first entry goes up to the parents.
  if (page->GetKeyCount() > 0 && position == 1) {
    const std::vector<uint8_t> first = KeyCopy(*page, position);
    PropagateFirstKey(first.data());
  }
  const bool isRoot = PathPage(FPathLevel) == 0;
  if (!page->IsLeaf()) {
    if (isRoot) {
      // A root branch with one entry is replaced by its child, whatever the fan-out: with two or
      // three keys a page, half the maximum is 1 and the root would otherwise empty out.
      if (page->GetKeyCount() == 1) CollapseRoot(page);
      return;  // a root branch never empties: it collapses at one entry
    }
    if (page->GetKeyCount() < page->GetMaxKeyCount() / 2) HandleBranchUnderflow(page);
    return;
  }
  if (page->GetKeyCount() > 0) return;  // leaves are never merged
  if (isRoot) {
    page->SetPriorPage(0);
    page->SetNextPage(0);
    page.Free();
    FContext.SetRootPage(0);
    return;
  }
  const uint32_t parentNumber = PathPage(FPathLevel);
  UnlinkFromLevel(*page);
  page.Free();
  TLevelGuard guard(FPathLevel);
  --FPathLevel;
  TPin parent(*this, ReadPage(parentNumber, false));
  RemoveFromPage(parent);
}

void TIndexTree::HandleBranchUnderflow(TPin& page) {
  const uint32_t parentNumber = PathPage(FPathLevel);
  TLevelGuard guard(FPathLevel);
  --FPathLevel;
  TPin parent(*this, ReadPage(parentNumber, false));
  const int entry = int(PathSlot(FPathLevel));
  const int count = parent->GetKeyCount();
  if (entry < 1 || entry > count) RaiseCorrupt();
  const int maximum = page->GetMaxKeyCount();
  if (count == 1) {
    // No sibling under this parent (small fan-out): an empty branch goes, one with keys stays.
    if (page->GetKeyCount() > 0) return;
    UnlinkFromLevel(*page);
    page.Free();
    RemoveFromPage(parent);
    return;
  }
  if (entry > 1) {
    const uint32_t priorNumber = parent->GetKeyLink(entry - 1);
    if (priorNumber != page->GetPriorPage()) RaiseCorrupt();
    TPin prior(*this, ReadPage(priorNumber, false));
    if (page->GetKeyCount() + prior->GetKeyCount() < maximum) {
      MergeIntoPrior(*page, *prior);
      page.Free();
      parent->SetKeyChildCount(entry - 1, Total(*prior));
      prior.Reset(nullptr);
      RemoveFromPage(parent);
    } else {
      RedistributeWithPrior(*page, *prior);
      const std::vector<uint8_t> first = KeyCopy(*page, 1);
      SetParentKey(*parent, entry, first.data());
      parent->SetKeyChildCount(entry, Total(*page));
      parent->SetKeyChildCount(entry - 1, Total(*prior));
    }
    return;
  }
  const uint32_t nextNumber = parent->GetKeyLink(entry + 1);
  if (nextNumber != page->GetNextPage()) RaiseCorrupt();
  TPin next(*this, ReadPage(nextNumber, false));
  if (page->GetKeyCount() + next->GetKeyCount() < maximum) {
    MergeIntoNext(*page, *next);
    page.Free();
    const std::vector<uint8_t> first = KeyCopy(*next, 1);
    parent->ReplaceKey(first.data(), entry + 1);
    parent->SetKeyChildCount(entry + 1, Total(*next));
    next.Reset(nullptr);
    RemoveFromPage(parent);
  } else {
    RedistributeWithNext(*page, *next);
    // An emptied page took its first key from the next one.
    const std::vector<uint8_t> first = KeyCopy(*page, 1);
    const std::vector<uint8_t> nextFirst = KeyCopy(*next, 1);
    parent->SetKeyChildCount(entry, Total(*page));
    parent->ReplaceKey(nextFirst.data(), entry + 1);
    parent->SetKeyChildCount(entry + 1, Total(*next));
    SetParentKey(*parent, entry, first.data());
  }
}

void TIndexTree::MergeIntoPrior(TPage& page, TPage& prior) {
  while (page.GetKeyCount() > 0) MoveFirstToEnd(page, prior);
  prior.SetNextPage(page.GetNextPage());
  if (page.GetNextPage() != 0) {
    TPin following(*this, ReadPage(page.GetNextPage(), false));
    following->SetPriorPage(uint32_t(prior.GetNumber()));
  }
  page.SetPriorPage(0);
  page.SetNextPage(0);
}

void TIndexTree::MergeIntoNext(TPage& page, TPage& next) {
  page.MoveLastEntries(page.GetKeyCount(), next);
  next.SetPriorPage(page.GetPriorPage());
  if (page.GetPriorPage() != 0) {
    TPin preceding(*this, ReadPage(page.GetPriorPage(), false));
    preceding->SetNextPage(uint32_t(next.GetNumber()));
  }
  page.SetPriorPage(0);
  page.SetNextPage(0);
}

void TIndexTree::RedistributeWithPrior(TPage& page, TPage& prior) {
  const int total = page.GetKeyCount() + prior.GetKeyCount();
  const int priorKeeps = total - total / 2;
  prior.MoveLastEntries(prior.GetKeyCount() - priorKeeps, page);
  while (prior.GetKeyCount() < priorKeeps) MoveFirstToEnd(page, prior);
}

void TIndexTree::RedistributeWithNext(TPage& page, TPage& next) {
  const int total = page.GetKeyCount() + next.GetKeyCount();
  const int pageKeeps = total / 2;
  page.MoveLastEntries(page.GetKeyCount() - pageKeeps, next);
  while (page.GetKeyCount() < pageKeeps) MoveFirstToEnd(next, page);
}

void TIndexTree::UnlinkFromLevel(TPage& page) {
  const uint32_t prior = page.GetPriorPage();
  const uint32_t next = page.GetNextPage();
  if (next != 0) {
    TPin following(*this, ReadPage(next, false));
    following->SetPriorPage(prior);
  }
  if (prior != 0) {
    TPin preceding(*this, ReadPage(prior, false));
    preceding->SetNextPage(next);
  }
  page.SetPriorPage(0);
  page.SetNextPage(0);
}

void TIndexTree::CollapseRoot(TPin& root) {
  // A merge can leave a branch of one entry that then becomes the root: collapse until the root
  // holds more than one entry or is a leaf.
  for (int level = 0; !root->IsLeaf() && root->GetKeyCount() == 1; ++level) {
    if (level > MaxTreeLevels) RaiseCorrupt();
    const uint32_t childNumber = root->GetKeyLink(1);
    TPage* child = ReadPage(childNumber, false);
    child->SetPageType(child->IsLeaf() ? page_layout::KindRootLeaf : page_layout::KindRootBranch);
    child->SetPriorPage(0);
    child->SetNextPage(0);
    FContext.SetRootPage(childNumber);
    root->SetPriorPage(0);
    root->SetNextPage(0);
    root.Free();
    root.Reset(child);
  }
}

// ---- key changes of record operations ------------------------------------------------------------

// The delete walk itself finds whether the key is there: when it is not, the counts it lowered on
// the way down are raised again, and the tree is as before.
void TIndexTree::RemoveKey(const uint8_t* key) {
  if (!DeleteWalk(key, true)) RaiseCorrupt();
}

void TIndexTree::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber) {
  if (!DeleteWalk(oldKey, true)) RaiseCorrupt();
  InsertKey(newKey, recordNumber);
}

}  // namespace deziva
