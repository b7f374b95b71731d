// TDataCursor: the full-text parameters of the cursor's table (loaded once, stored at Close) and
// the renumbering of definitions after alter table.

#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/table.h"

namespace deziva {

namespace {

// The parameter chain's pages in the open table's index file (index 31). The chain is read and
// written whole under one lock, so no read needs the restart check of a tree walk.
class TTablePages final : public TTextParamPages {
 public:
  TTablePages(TDataTable& table, TErrorNames names) : FTable(table), FNames(std::move(names)) {}

  TPage* GetTextParamPage(uint32_t number) override {
    TPage* page = nullptr;
    if (!FTable.IndexFile().GetPage(nullptr, FullTextIndexSlot, number, page) || page == nullptr)
      RaiseEngineError(DEZIVA_INDEXCORRUPT, FNames);
    return page;
  }
  void ReleasePage(TPage* page) override { FTable.IndexFile().ReleaseBuffer(page); }
  // The head of the free-page list (or a new page at the end); the head moves to its link.
  TPage* AllocTextParamPage() override {
    TIndexFile& index = FTable.IndexFile();
    const uint32_t number = index.GetNextFreePage();
    const bool reused = number != index.GetNextPageNumber();
    TPage* page = GetTextParamPage(number);
    if (reused) {
      const uint32_t next = page->GetNextPage();
      if (!index.IsValidPage(next) || next == number) {
        ReleasePage(page);
        RaiseEngineError(DEZIVA_INDEXCORRUPT, FNames);
      }
      index.SetFreePageHead(next);
    }
    page->Clear(FullTextIndexSlot);
    page->SetDirty(true);
    return page;
  }
  uint32_t GetTextParamRoot() override { return FTable.GetDataRootPage(FullTextIndexSlot); }
  void SetTextParamRoot(uint32_t page) override { FTable.SetDataRootPage(FullTextIndexSlot, page); }
  uint32_t IndexPageCount() override { return uint32_t(std::max(FTable.GetIndexPageCount(), 0)); }
  TErrorNames ErrorNames() override { return FNames; }

 private:
  TDataTable& FTable;
  TErrorNames FNames;
};

// Holds the table's write lock unless the caller holds it already (or the table takes no locks).
class TWriteLockScope {
 public:
  explicit TWriteLockScope(TDataTable& table) : FTable(table) {
    const TDataTableLocks* slot = table.Slot();
    if (slot == nullptr || (slot->State() & TDataTableLocks::StateWrite) != 0) return;
    table.WriteLock();
    FLocked = true;
  }
  TWriteLockScope(const TWriteLockScope&) = delete;
  TWriteLockScope& operator=(const TWriteLockScope&) = delete;
  ~TWriteLockScope() {
    if (!FLocked) return;
    try {
      FTable.WriteUnlock();
    } catch (const EDEZIVAEngineError&) {
      // The lock file's region goes with the table's slot at close.
    }
  }

 private:
  TDataTable& FTable;
  bool FLocked = false;
};

}  // namespace

void TDataCursor::AssignTextParams(const TTextIndexParams& params, uint32_t localeId) {
  FStopWords = TLocaleStringList(localeId);
  FStopWords.SetCapacity(int32_t(params.StopWords.size()));
  for (const std::string& word : params.StopWords) FStopWords.Add(word);
  // The stored form follows the list: sorted, each word once.
  FTextParams.StopWords.clear();
  for (int32_t i = 0; i < FStopWords.Count(); ++i) FTextParams.StopWords.push_back(FStopWords.Strings(i));
  FTextParams.SpaceChars = params.SpaceChars;
  FTextParams.IncludeChars = params.IncludeChars;
}

void TDataCursor::LoadTextParams() {
  if (!FTextParamsLoaded && Active && FRemote) {
    AssignTextParams(FRemote->GetTextIndexParams(), FLocaleID);
    FTextParamsLoaded = true;
    FTextParamsChanged = false;
    return;
  }
  if (FTextParamsLoaded || !Active || FTable == nullptr) return;
  TTextIndexParams params = DefaultTextIndexParams();
  TTablePages pages(*FTable, ErrorNames());
  LoadTextIndexParams(pages, params);
  AssignTextParams(params, FLocaleID);
  FTextParamsLoaded = true;
  FTextParamsChanged = false;
}

const TLocaleStringList& TDataCursor::GetStopWords() {
  LoadTextParams();
  return FStopWords;
}

const TCharSet& TDataCursor::GetSpaceChars() {
  LoadTextParams();
  return FTextParams.SpaceChars;
}

const TCharSet& TDataCursor::GetIncludeChars() {
  LoadTextParams();
  return FTextParams.IncludeChars;
}

void TDataCursor::SetTextIndexParams(std::span<const std::string> stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  if (Active) CheckWritable();
  TTextIndexParams params;
  params.StopWords.assign(stopWords.begin(), stopWords.end());
  params.SpaceChars = spaceChars;
  params.IncludeChars = includeChars;
  AssignTextParams(params, FLocaleID);
  // What was set replaces what is stored: a later getter must not load over it.
  FTextParamsLoaded = true;
  FTextParamsChanged = true;
}

void TDataCursor::SetCreateTextParams(const TTableCreateRequest& request) {
  const TTextIndexParams& defaults = DefaultTextIndexParams();
  const TTextIndexParams& given = request.HasTextParams ? request.TextParams : defaults;
  SetTextIndexParams(given.StopWords,
                     IsEmptyCharSet(given.SpaceChars) ? defaults.SpaceChars : given.SpaceChars,
                     IsEmptyCharSet(given.IncludeChars) ? defaults.IncludeChars : given.IncludeChars);
}

void TDataCursor::StoreTextParams() {
  const bool store = FTextParamsChanged && FTable != nullptr && !ReadOnly;
  FTextParamsChanged = false;
  FTextParamsLoaded = false;
  FStopWords.Clear();
  if (!store) return;
  TDataTable& table = *FTable;
  const TWriteLockScope lock(table);
  TTablePages pages(table, ErrorNames());
  StoreTextIndexParams(pages, FTextParams);
  table.FlushBuffers({.ForceIndexHeader = true});
}

void TDataCursor::RenumberDefinitions() {
  if (!Active || FTable == nullptr) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  TDataTable& table = *FTable;
  std::vector<TFieldDesc> fields;
  for (int32_t position = 1; position <= table.DataFile().GetFieldCount(); ++position)
    fields.push_back(*table.GetFieldDesc(position));
  TIndexSlots indexes{};
  const int secondaryCount = table.GetIndexCount();
  for (int slot = 0; slot <= secondaryCount; ++slot) indexes[size_t(slot)] = table.GetIndexDesc(slot);
  indexes[FullTextIndexSlot] = table.GetIndexDesc(FullTextIndexSlot);
  deziva::RenumberDefinitions(fields, indexes, secondaryCount);
  for (int slot = 0; slot <= secondaryCount; ++slot) table.UpdateIndexDesc(slot, indexes[size_t(slot)]);
  table.UpdateIndexDesc(FullTextIndexSlot, indexes[FullTextIndexSlot]);
  for (size_t i = 0; i < fields.size(); ++i) table.UpdateFieldDesc(int32_t(i + 1), fields[i]);
}

}  // namespace deziva
