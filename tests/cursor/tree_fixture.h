#pragma once
// An index tree on a real index file held in memory: the tree's context with a page cache that
// writes back to the file image, so that tests can reload every page from its stored form.

#include <map>
#include <memory>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/storage/index_file.h"
#include "tests/storage/table_file_fakes.h"

namespace tvtest {

class TTreeFixture : public deziva::TIndexTreeContext {
 public:
  TFakeTableContext Table;
  TMemoryTableFile File;
  std::unique_ptr<deziva::TIndexFile> Index;
  uint32_t PageSize;
  int Slot = 1;
  uint32_t Records = 1u << 30;
  // Reads that may restart report a changed table this many times.
  int ChangedReads = 0;

  TTreeFixture(uint32_t pageSize, const deziva::TIndexDescriptor& index) : PageSize(pageSize) {
    Index = std::make_unique<deziva::TIndexFile>(Table, File, PageSize);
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
    auto found = Cache.find(number);
    if (found == Cache.end()) {
      auto page = std::make_unique<deziva::TPage>(*Index);
      page->Clear(uint8_t(Slot));
      std::vector<uint8_t> image(PageSize);
      File.Read(Offset(number), image);
      page->ReadFrom(image);
      page->SetNumber(int32_t(number));
      found = Cache.emplace(number, std::move(page)).first;
    }
    ++Pins[number];
    return found->second.get();
  }
  void ReleasePage(deziva::TPage* page) override { --Pins[uint32_t(page->GetNumber())]; }
  deziva::TPage* AllocIndexPage() override {
    const uint32_t number = Index->GetNextFreePage();
    deziva::TPage* page;
    if (number == Index->GetNextPageNumber()) {
      Index->AddBufferNumber();
      auto fresh = std::make_unique<deziva::TPage>(*Index);
      page = fresh.get();
      Cache[number] = std::move(fresh);
      ++Pins[number];
    } else {
      page = GetIndexPage(number, false);
      Index->SetFreePageHead(page->GetNextPage());
    }
    page->Clear(uint8_t(Slot));
    page->SetNumber(int32_t(number));
    return page;
  }
  void ReleaseIndexPage(deziva::TPage* page) override {
    const uint32_t head = Index->GetNextFreePage();
    page->SetKeyCount(0);
    page->SetNextPage(head == Index->GetNextPageNumber() ? 0 : head);
    Index->SetFreePageHead(uint32_t(page->GetNumber()));
    ReleasePage(page);
  }
  std::unique_ptr<deziva::TPage> NewPage() override {
    auto page = std::make_unique<deziva::TPage>(*Index);
    page->Clear(uint8_t(Slot));
    return page;
  }
  uint32_t GetRootPage() override { return Index->GetRootPage(Slot); }
  void SetRootPage(uint32_t page) override { Index->SetRootPage(Slot, page); }
  uint32_t PhysicalRecordCount() override { return Records; }
  uint32_t IndexPageCount() override { return Index->GetNextPageNumber() - 1; }
  deziva::TErrorNames ErrorNames() override { return Table.ErrorNames(); }

  // ---- test helpers ----
  int PinnedPages() const {
    int pinned = 0;
    for (const auto& [number, count] : Pins) pinned += count != 0;
    return pinned;
  }
  // Writes every cached page and the header to the file image.
  void Flush() {
    std::vector<uint8_t> image(PageSize);
    for (auto& [number, page] : Cache) {
      page->WriteTo(image);
      File.Write(Offset(number), image);
    }
    Index->WriteHeader(true);
    Index->WriteDescriptors(true);
  }
  // Drops the cache and the in-memory header: everything is read back from the file.
  void Reload() {
    Flush();
    Cache.clear();
    Index = std::make_unique<deziva::TIndexFile>(Table, File, PageSize);
    Index->Open();
  }
  // A cached page, for tests that inspect or damage one. REQUIRES: the page was read.
  deziva::TPage& CachedPage(uint32_t number) { return *Cache.at(number); }
  uint64_t Offset(uint32_t number) const {
    return deziva::FirstIndexPageOffset + uint64_t(number - 1) * PageSize;
  }

 private:
  std::map<uint32_t, std::unique_ptr<deziva::TPage>> Cache;
  std::map<uint32_t, int> Pins;
};

}  // namespace tvtest
