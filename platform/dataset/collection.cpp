/*
 * Holds owned items and funnels each change, from an item or from the list itself, through
 * Changed, which calls Update or remembers the change while updates are locked. Definition lists
 * override Update to clear their Updated flag and tell the dataset.
 */
#include "platform/dataset/collection.h"

#include <algorithm>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace tvds {

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  // Searched by identity on each call, so the index stays right after deletions; an item not yet
  // added gives -1.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TCollectionItem::Changed() {
  if (FCollection) FCollection->Changed(this);
}

TCollection::~TCollection() = default;

TCollectionItem* TCollection::Item(int index) const {
  if (index < 0 || index >= Count())
    throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::AddItem() {
  FItems.push_back(CreateItem());
  Changed(nullptr);
  return FItems.back().get();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed(nullptr);
}

void TCollection::Delete(int index) {
  // Called only for its range check, since erasing at a bad index would be undefined.
  Item(index);
  FItems.erase(FItems.begin() + index);
  Changed(nullptr);
}

void TCollection::EndUpdate() {
  // After two BeginUpdate calls the first EndUpdate only lowers the count to 1; the second
  // reports. A surplus call is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FPending) {
    FPending = false;
    Update(nullptr);
  }
}

void TCollection::Changed(TCollectionItem* item) {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  Update(item);
}

void TCollection::Update(TCollectionItem*) {}

void TNamedItem::SetName(const std::string& name) {
  if (name == FName) return;
  FName = name;
  Changed();
}

TNamedItem* TDefCollection::FindItem(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    auto* item = static_cast<TNamedItem*>(Item(i));
    if (SameText(item->Name(), name)) return item;
  }
  return nullptr;
}

int TDefCollection::IndexOf(const std::string& name) const {
  TNamedItem* item = FindItem(name);
  return item ? item->Index() : -1;
}

std::vector<std::string> TDefCollection::ItemNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < Count(); ++i) names.push_back(static_cast<TNamedItem*>(Item(i))->Name());
  return names;
}

void TDefCollection::Update(TCollectionItem*) {
  // An Update postponed by BeginUpdate is judged when EndUpdate runs, so a locked fill must unlock
  // before InternalFill lowers this counter.
  if (FInternalUpdate > 0) return;
  FUpdated = false;
  if (FDataSet) FDataSet->DefChanged(this);
}

}  // namespace tvds
