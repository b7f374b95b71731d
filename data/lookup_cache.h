#pragma once
// TLookupCached<TBase>: a dataset that answers Lookup for one key field from a table of its rows,
// read once after it opens (each key's first row wins, as Lookup's first match does; a null key
// finds a row whose key is null, as the engine's comparison has it). Lookup fields read their
// list on every row of every buffer refresh, and a search through the cursor for each one costs a
// scan of the list, which grids of thousands of rows cannot wait for.
//
// The table is dropped whenever the dataset's rows may have changed through it: open, close,
// refresh, post and delete. Rows other writers add reach it when the list is refreshed, as the
// lists of the data layer are after every change. Several key fields, and a dataset that is not
// browsing, go to the base Lookup; so do the first lookups of a whole-number key that an index of
// the dataset leads (a list ordered by its key), whose row the base Lookup finds through that
// index: a list read again after every change is not read through once more for the few rows
// that look into it, and one looked into for many rows still reads its table. Not thread-safe,
// like the dataset.

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "dbaccess/dataset.h"
#include "platform/dataset/dataset.h"

namespace tvdata {

template <class TBase>
class TLookupCached : public TBase {
 public:
  using TBase::TBase;

  tvds::TVariant Lookup(const std::string& keyFields, const tvds::TVariant& keyValues,
                        const std::string& resultFields) override {
    if (keyFields.find(';') != std::string::npos || keyValues.IsArray() || !this->Active() ||
        this->State() != tvds::TDataSetState::dsBrowse)
      return TBase::Lookup(keyFields, keyValues, resultFields);
    const std::string listKey = keyFields + "|" + resultFields;
    auto list = FLists.find(listKey);
    if (list == FLists.end()) {
      if (IndexLookupsLeft() && IndexLeadsWith(keyFields)) {
        ++FIndexLookups;
        return TBase::Lookup(keyFields, keyValues, resultFields);
      }
      list = FLists.emplace(listKey, ReadList(keyFields, resultFields)).first;
    }
    const auto found = list->second.find(KeyText(keyValues));
    return found == list->second.end() ? tvds::TVariant::Null() : found->second;
  }

 protected:
  void InternalOpen() override {
    Drop();
    TBase::InternalOpen();
  }
  void InternalClose() override {
    Drop();
    TBase::InternalClose();
  }
  void InternalRefresh() override {
    Drop();
    TBase::InternalRefresh();
  }
  void InternalPost() override {
    Drop();
    TBase::InternalPost();
  }
  void InternalDelete() override {
    Drop();
    TBase::InternalDelete();
  }

 private:
  using TList = std::unordered_map<std::string, tvds::TVariant>;

  void Drop() {
    FLists.clear();
    FIndexLookups = 0;
    FIndexBudget = -1;
  }

  // A seek through the index costs more than a pass over the rows does a row: a list looked into
  // for more than a few of its rows (as a grid reading every row is) reads its table.
  bool IndexLookupsLeft() {
    if (FIndexBudget < 0) FIndexBudget = std::max(64, this->RecordCount() / 32);
    return FIndexLookups < FIndexBudget;
  }

  // A key of whole numbers whose record the cursor finds through an index.
  bool IndexLeadsWith(const std::string& keyField) {
    const tvds::TField* field = this->FindField(keyField);
    if (field == nullptr || field->FieldKind() != tvds::TFieldKind::fkData) return false;
    switch (field->DataType()) {
      case tvds::TFieldType::ftSmallint:
      case tvds::TFieldType::ftInteger:
      case tvds::TFieldType::ftWord:
      case tvds::TFieldType::ftAutoInc:
      case tvds::TFieldType::ftLargeint:
        return this->LocatesByIndex(keyField);
      default:
        return false;
    }
  }

  static std::string KeyText(const tvds::TVariant& value) {
    return value.IsNullOrEmpty() ? std::string("\x01") : "=" + value.AsString();
  }

  // One pass over the rows the dataset shows (its WHERE and filters applied, which record numbers
  // would not respect), with calculated fields only when the key or the result is one.
  TList ReadList(const std::string& keyFields, const std::string& resultFields) {
    TList list;
    this->CheckBrowseMode();
    bool calculated = false;
    for (const tvds::TField* field : this->GetFieldList(keyFields + ";" + resultFields))
      calculated |= field->FieldKind() != tvds::TFieldKind::fkData;
    this->ReadEachRecord(calculated, [&] {
      const tvds::TVariant key = this->FieldValues(keyFields);
      list.emplace(KeyText(key), this->FieldValues(resultFields));
    });
    return list;
  }

  std::map<std::string, TList> FLists;
  int FIndexLookups = 0;
  int FIndexBudget = -1;  // unknown until the first lookup after a drop
};

}  // namespace tvdata
