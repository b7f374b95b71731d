#pragma once
// TCursorTreeContext: what the index tree and the table's caches ask of one cursor. For the tree
// it fetches, allocates and frees pages of the cursor's current index in the table's index file
// and reads and writes that index's root page; for the caches it answers the change check on a
// miss and the read-ahead counts.
//
// Change check on a miss (lax change detection only; the cache asks nothing under strict): while
// the session holds no lock of the table, the miss is read under the read lock and refused when
// the data header's stored counter shows that another process changed the table
// (TDataCursor::CheckTableOnMiss); it is also refused when the table's counters differ from the
// cursor's saved ones. A refused read leaves a refresh pending for the cursor's next change check.
//
// Owned by its cursor, which it borrows. Not thread-safe (the cursor's thread). Raises what the
// table's files raise (8965, 9479, read and write errors).

#include <memory>

#include "engine/cursor/btree.h"
#include "engine/storage/cache_owner.h"

namespace deziva {

class TDataCursor;

class TCursorTreeContext : public TIndexTreeContext, public ICacheCursor {
 public:
  explicit TCursorTreeContext(TDataCursor& cursor) : FCursor(cursor) {}
  TCursorTreeContext(const TCursorTreeContext&) = delete;
  TCursorTreeContext& operator=(const TCursorTreeContext&) = delete;

  // ---- TIndexTreeContext (the cursor's current index) ----
  TPage* GetIndexPage(uint32_t number, bool allowRestart) override;
  void ReleasePage(TPage* page) override;
  TPage* AllocIndexPage() override;
  void ReleaseIndexPage(TPage* page) override;
  std::unique_ptr<TPage> NewPage() override;
  uint64_t& KeyChangeCount() override;
  TBufferedFile* PageCache() override;
  uint32_t GetRootPage() override;
  void SetRootPage(uint32_t page) override;
  uint32_t PhysicalRecordCount() override;
  uint32_t IndexPageCount() override;
  TErrorNames ErrorNames() override;
  bool IsRootOfLowerIndex(uint32_t page) override;
  bool ChangedOnRecheck() override;

  // ---- ICacheCursor ----
  bool TableChanged() override;
  int32_t ReadAheadCount(int32_t limit, int32_t direction) override;
  int32_t BlobReadAheadCount(int32_t limit, int32_t direction) override;
  bool NextReadsElsewhere(int32_t number, int32_t run, int32_t perBlock, int32_t direction) override;

 private:
  TDataCursor& FCursor;
};

}  // namespace deziva
