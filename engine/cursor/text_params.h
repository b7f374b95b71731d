#pragma once
// The stored parameters of a table's full-text index: stop words, space characters and include
// characters, kept in a chain of kind-4 index pages whose first page is the data-root slot of
// index 31.
//
// Stored form: each page offers its data area (index page size - 13 bytes) as payload, a sequence
// of items that never span pages (an item that does not fit the rest of a page starts at offset 0
// of the next page of the chain; when at least 4 bytes are left, its u32 length is also written
// there, so that a reader sees from that length that the item continues on the next page):
//   u32            word count
//   per word       u32 length, then that many characters (at most the payload - 4)
//   space set      u32 length = min(32, payload), then the bytes of the 256-bit set
//   include set    likewise
// Integers little-endian. The chain is linked through each page's next-page field.
//
// Reading raises 8965 (index page buffers corrupt) for a missing next page, a page of another
// kind, a negative word count, an item longer than the payload, or a chain longer than the file.
// Not thread-safe (the cursor's thread).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/index_page.h"
#include "engine/storage/strings.h"

namespace deziva {

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool operator==(const TTextIndexParams&) const = default;
};

// What the chain needs of the cursor: pages of index 31 and the chain's root.
class TTextParamPages {
 public:
  virtual ~TTextParamPages() = default;
  // Page n pinned (the caller releases it). REQUIRES: 1 <= n <= IndexPageCount().
  virtual TPage* GetTextParamPage(uint32_t number) = 0;
  virtual void ReleasePage(TPage* page) = 0;
  // A page from the free-page list (or a new one), prepared for index 31, pinned.
  virtual TPage* AllocTextParamPage() = 0;
  virtual uint32_t GetTextParamRoot() = 0;
  virtual void SetTextParamRoot(uint32_t page) = 0;
  virtual uint32_t IndexPageCount() = 0;
  virtual TErrorNames ErrorNames() = 0;
};

// The engine's parameters of a table that stores none: the 22 default stop words, codes 1..32 and
// the operator characters as spaces, the identifier characters 33..255 as include characters.
const TTextIndexParams& DefaultTextIndexParams();
// True when no character belongs to the set.
bool IsEmptyCharSet(const TCharSet& set);

// Reads the chain into `params`; false (params untouched) when the table stores none.
bool LoadTextIndexParams(TTextParamPages& pages, TTextIndexParams& params);
// Writes the parameters from the chain's start, reusing its pages and adding pages as needed.
void StoreTextIndexParams(TTextParamPages& pages, const TTextIndexParams& params);

}  // namespace deziva
