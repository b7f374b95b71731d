#pragma once
// An index tree on a real index file and its buffer cache, held in memory: the tree's context as
// the cursor will give it, so that pages go through eviction, write-back and re-reads.

#include <memory>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/index_file.h"
#include "tests/support/fake_shared_files.h"

namespace tvtest {

class TTreeFixture : public deziva::TIndexTreeContext,
                     public deziva::TTextParamPages,
                     public deziva::ICacheCursor {
 public:
  TFakeFileSystem Files;
  TFakeCacheOwner Owner;
  std::vector<deziva::TFieldDesc> Fields;
  std::unique_ptr<deziva::TIndexFile> Index;
  uint8_t Slot = 1;
  uint32_t Records = 1u << 30;
  // Reads that may restart report a changed table this many times.
  int ChangedReads = 0;
  // Rechecks of what looks like damage find the table changed this many times (then it is damage).
  int ChangedRechecks = 0;

  // A small cache evicts and writes back pages while the tree works; a large one keeps every page,
  // so that tests may hold and damage cached pages.
  TTreeFixture(uint32_t pageSize, std::vector<deziva::TFieldDesc> fields,
               const deziva::TIndexDescriptor& index, bool smallCache)
      : Fields(std::move(fields)) {
    if (!smallCache) Owner.FileSettings.MaxTableIndexBufferSize = 1u << 30;
    Index = std::make_unique<deziva::TIndexFile>(Files, Owner);
    Index->SetName("t.idx");
    Index->SetTableLayout(pageSize, Fields);
    Index->CreateFile();
    Index->SetIndexDesc(0, deziva::BuiltInPrimaryIndexDesc());
    Index->SetIndexDesc(Slot, index);
    Index->SetIndexCount(1);
    Flush();
  }

  // ---- TIndexTreeContext ----
  deziva::TPage* GetIndexPage(uint32_t number, bool allowRestart) override {
    if (allowRestart && ChangedReads > 0) {
      --ChangedReads;
      return nullptr;
    }
    deziva::TPage* page = nullptr;
    return Index->GetPage(this, Slot, number, page) ? page : nullptr;
  }
  void ReleasePage(deziva::TPage* page) override { Index->ReleaseBuffer(page); }
  deziva::TPage* AllocIndexPage() override { return AllocPage(Slot); }
  void ReleaseIndexPage(deziva::TPage* page) override {
    const uint32_t head = Index->GetNextFreePage();
    page->SetKeyCount(0);
    page->SetNextPage(head == Index->GetNextPageNumber() ? 0 : head);
    page->SetDirty(true);
    Index->SetFreePageHead(uint32_t(page->GetNumber()));
    Index->ReleaseBuffer(page);
  }
  std::unique_ptr<deziva::TPage> NewPage() override {
    auto page = std::make_unique<deziva::TPage>(*Index, *Index);
    page->Clear(Slot);
    return page;
  }
  uint32_t GetRootPage() override { return Index->GetRootPage(Slot); }
  void SetRootPage(uint32_t page) override { Index->SetRootPage(Slot, page); }
  uint32_t PhysicalRecordCount() override { return Records; }
  uint32_t IndexPageCount() override { return Index->GetNextPageNumber() - 1; }
  deziva::TErrorNames ErrorNames() override { return Owner.ErrorNames(); }
  bool IsRootOfLowerIndex(uint32_t page) override {
    for (int slot = 0; slot < Slot && slot <= Index->GetIndexCount(); ++slot)
      if (Index->GetRootPage(slot) == page) return true;
    return false;
  }
  bool ChangedOnRecheck() override {
    if (ChangedRechecks == 0) return false;
    --ChangedRechecks;
    return true;
  }

  // ---- TTextParamPages (index 31) ----
  deziva::TPage* GetTextParamPage(uint32_t number) override {
    deziva::TPage* page = nullptr;
    Index->GetPage(this, deziva::FullTextIndexSlot, number, page);
    return page;
  }
  deziva::TPage* AllocTextParamPage() override { return AllocPage(deziva::FullTextIndexSlot); }
  uint32_t GetTextParamRoot() override { return Index->GetDataRootPage(deziva::FullTextIndexSlot); }
  void SetTextParamRoot(uint32_t page) override { Index->SetDataRootPage(deziva::FullTextIndexSlot, page); }

  // ---- ICacheCursor ----
  bool TableChanged() override { return false; }
  int32_t ReadAheadCount(int32_t, int32_t) override { return 1; }
  int32_t BlobReadAheadCount(int32_t, int32_t) override { return 1; }

  deziva::TPage* AllocPage(uint8_t slot) {
    const uint32_t number = Index->GetNextFreePage();
    const bool reused = number != Index->GetNextPageNumber();
    deziva::TPage* page = nullptr;
    Index->GetPage(this, slot, number, page);
    if (reused) Index->SetFreePageHead(page->GetNextPage());
    page->Clear(slot);
    page->SetDirty(true);
    return page;
  }

  // ---- test helpers ----
  int PinnedPages() const {
    int pinned = 0;
    for (int32_t number : Index->CachedNumbers()) pinned += Index->Cached(number)->IsPinned();
    return pinned;
  }
  void Flush() {
    Index->FlushBuffers(false);
    Index->WriteHeader(true);
    Index->WriteDescriptors(true);
  }
  // Writes everything and drops the cache: every page is read back from its stored form.
  void Reload() {
    Flush();
    Index->Close();
    Index->Open();
  }
};

}  // namespace tvtest
