#pragma once
// Collections of owned items (definitions, parameters).
//
// A TCollection owns its items; Add makes one through the virtual CreateItem. Every change calls
// Update (nullptr: the whole list changed) unless an update is in progress, in which case the
// outermost EndUpdate calls it once. TDefCollection is the base of the field and index definition
// lists of a dataset: items with names (TNamedItem), a name lookup without case, and an Updated
// flag telling whether the list reflects the dataset's source. Not thread-safe.

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/component.h"

namespace tvds {

class TCollection;
class TDataSet;

class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection) : FCollection(collection) {}
  TCollection* Collection() const { return FCollection; }
  int Index() const;
  virtual std::string DisplayName() const { return ClassName(); }
  std::string ClassName() const override { return "TCollectionItem"; }

 protected:
  // Tells the collection that this item changed.
  void Changed();

 private:
  friend class TCollection;
  TCollection* FCollection;
};

class TCollection : public TPersistent {
 public:
  TCollection() = default;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  ~TCollection() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Item(int index) const;  // raises "List index out of bounds (%d)"
  TCollectionItem* AddItem();
  void Clear();
  void Delete(int index);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool UpdateLocked() const { return FUpdateCount > 0; }
  std::string ClassName() const override { return "TCollection"; }

 protected:
  virtual std::unique_ptr<TCollectionItem> CreateItem() = 0;
  // A change of the item (or of the whole list when nullptr).
  virtual void Update(TCollectionItem* item);
  void Changed(TCollectionItem* item);

 private:
  friend class TCollectionItem;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FUpdateCount = 0;
  bool FPending = false;
};

class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name);
  std::string DisplayName() const override { return FName; }
  std::string ClassName() const override { return "TNamedItem"; }

 private:
  std::string FName;
};

class TDefCollection : public TCollection {
 public:
  explicit TDefCollection(TDataSet* dataSet) : FDataSet(dataSet) {}
  TDataSet* DataSet() const { return FDataSet; }
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool updated) { FUpdated = updated; }
  // The first item of that name, compared without case, or nullptr.
  TNamedItem* FindItem(const std::string& name) const;
  int IndexOf(const std::string& name) const;
  std::vector<std::string> ItemNames() const;

 protected:
  // A change made from outside (not while the dataset fills the list) marks the list as not
  // reflecting the source any more and tells the dataset.
  void Update(TCollectionItem* item) override;
  // Runs fill while changes do not count as outside changes.
  template <class F>
  void InternalFill(F&& fill) {
    ++FInternalUpdate;
    try {
      fill();
    } catch (...) {
      --FInternalUpdate;
      throw;
    }
    --FInternalUpdate;
  }

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
  int FInternalUpdate = 0;
};

}  // namespace tvds
