/*
 * Stores full-text index parameters as a sequence of items in a linked chain of pages, reads them
 * back and builds the defaults. A shared cursor holds the pinned page and the byte position in it;
 * the reader and the writer each add their own rule for moving to the next page. Those two rules
 * must mirror each other, or the reader would look for an item on the wrong page. Loading and
 * storing go through the same sequence: word count, words, space set, include set.
 */
#include "engine/cursor/text_params.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/keys.h"

namespace deziva {

namespace {

constexpr size_t LengthSize = 4;

// One position in the chain, holding at most one page pinned. Every page step is counted against
// the file's page count, so a chain that loops ends in 8965.
class TChainCursor {
 public:
  explicit TChainCursor(TTextParamPages& pages) : FPages(pages) {}
  TChainCursor(const TChainCursor&) = delete;
  TChainCursor& operator=(const TChainCursor&) = delete;
  ~TChainCursor() {
    if (FPage != nullptr) FPages.ReleasePage(FPage);
  }

  [[noreturn]] void RaiseCorrupt() { RaiseEngineError(DEZIVA_INDEXCORRUPT, FPages.ErrorNames()); }

  // Page numbers start at 1, so the 0 that ends a chain is refused here along with numbers past
  // the file. The tests run before the page is requested because GetTextParamPage requires a
  // number in range.
  void Load(uint32_t number) {
    if (number == 0 || number > FPages.IndexPageCount() || ++FVisited > FPages.IndexPageCount())
      RaiseCorrupt();
    // The cursor takes the pin before the page kind is checked, so its destructor still releases
    // the page when the check raises.
    Take(FPages.GetTextParamPage(number));
    if (FPage->GetPageType() != page_layout::KindFullText) RaiseCorrupt();
    FPage->SetFullSize();
  }
  // Takes over the pin on `page` and gives up the one held so far. Spans into the old page must
  // not be used after this.
  void Take(TPage* page) {
    if (FPage != nullptr) FPages.ReleasePage(FPage);
    FPage = page;
    FPosition = 0;
  }
  TPage& Page() { return *FPage; }
  size_t Payload() const { return FPage->Data().size(); }
  size_t Left() const { return Payload() - FPosition; }
  size_t& Position() { return FPosition; }

 private:
  TTextParamPages& FPages;
  TPage* FPage = nullptr;
  size_t FPosition = 0;
  uint32_t FVisited = 0;
};

class TChainReader : public TChainCursor {
 public:
  using TChainCursor::TChainCursor;

  uint32_t ReadCount() {
    if (Left() < LengthSize) NextPage();
    return ReadU32();
  }
  // The bytes of the next item (u32 length, then that many bytes).
  std::span<const uint8_t> ReadItem() {
    if (Left() < LengthSize) NextPage();
    uint32_t length = PeekU32();
    // With a payload of 1000 bytes the longest item has 996. An item that passes is sure to fit
    // once it starts at offset 0 of a page.
    if (length > Payload() - LengthSize) RaiseCorrupt();
    // At position 990 of 1000, a 20-byte word needs 24 bytes but has 10, so it is read from the
    // next page, where its length stands again.
    if (Left() < LengthSize + length) {
      NextPage();
      length = PeekU32();
      if (length > Payload() - LengthSize) RaiseCorrupt();
    }
    Position() += LengthSize;
    // The span points into the pinned page, so the caller must copy the bytes before the next
    // read, which may release that page.
    const std::span<const uint8_t> bytes = Page().Data().subspan(Position(), length);
    Position() += length;
    return bytes;
  }

 private:
  void NextPage() { Load(Page().GetNextPage()); }
  uint32_t PeekU32() { return GetLE<uint32_t>(std::span<const uint8_t>(Page().Data()), Position()); }
  uint32_t ReadU32() {
    const uint32_t value = PeekU32();
    Position() += LengthSize;
    return value;
  }
};

class TChainWriter : public TChainCursor {
 public:
  explicit TChainWriter(TTextParamPages& pages) : TChainCursor(pages), FPages(pages) {}

  void Start() {
    const uint32_t root = FPages.GetTextParamRoot();
    if (root != 0) {
      Load(root);
      return;
    }
    Take(NewPage());
    FPages.SetTextParamRoot(uint32_t(Page().GetNumber()));
  }
  // Writes an item of `bytes`, with its u32 length before them unless bare.
  void WriteItem(std::span<const uint8_t> bytes, bool bare) {
    const size_t size = bytes.size() + (bare ? 0 : LengthSize);
    if (Left() < size) {
      // Without this length, stale bytes here could pass for an item that fits, and the reader
      // would stay on this page.
      if (!bare && Left() >= LengthSize) PutU32(uint32_t(bytes.size()));
      NextPage();
    }
    if (!bare) {
      PutU32(uint32_t(bytes.size()));
      Position() += LengthSize;
    }
    std::memcpy(Page().Data().data() + Position(), bytes.data(), bytes.size());
    Position() += bytes.size();
    Page().SetDirty(true);
  }

 private:
  TPage* NewPage() {
    TPage* page = FPages.AllocTextParamPage();
    page->SetPageType(page_layout::KindFullText);
    page->SetFullSize();
    page->SetDirty(true);
    return page;
  }
  // Follows an existing link before adding a page. A shorter store therefore leaves surplus pages
  // linked, which does no harm to loading because the reader stops by the word count and the two
  // sets.
  void NextPage() {
    const uint32_t next = Page().GetNextPage();
    if (next != 0) {
      Load(next);
      return;
    }
    TPage* page = NewPage();
    // The link must be set before Take, which releases the old page and makes Page() the new one.
    Page().SetNextPage(uint32_t(page->GetNumber()));
    Page().SetDirty(true);
    Take(page);
  }
  void PutU32(uint32_t value) {
    const size_t at = Position();
    PutLE<uint32_t>(Page().Data(), at, value);
  }

  TTextParamPages& FPages;
};

std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Code c is bit c % 8 of byte c / 8: code 65 sets bit 1 of byte 8.
void AddToSet(TCharSet& set, unsigned c) {
  set[c / 8] = uint8_t(set[c / 8] | (1u << (c % 8)));
}

}  // namespace

const TTextIndexParams& DefaultTextIndexParams() {
  // Built once, on the first call; later calls return the same object.
  static const TTextIndexParams defaults = [] {
    TTextIndexParams params;
    params.StopWords = {"A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
                        "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    for (unsigned c = 1; c <= 255; ++c) {
      if (c <= 32 || IsOperatorChar(static_cast<unsigned char>(c))) AddToSet(params.SpaceChars, c);
      if (c >= 33 && IsIdentChar(static_cast<unsigned char>(c))) AddToSet(params.IncludeChars, c);
    }
    return params;
  }();
  return defaults;
}

bool IsEmptyCharSet(const TCharSet& set) {
  return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; });
}

bool LoadTextIndexParams(TTextParamPages& pages, TTextIndexParams& params) {
  const uint32_t root = pages.GetTextParamRoot();
  if (root == 0) return false;
  TChainReader reader(pages);
  reader.Load(root);
  const int32_t count = int32_t(reader.ReadCount());
  if (count < 0) reader.RaiseCorrupt();
  // Filled apart from `params`, so that a raise halfway leaves the caller's values as they were.
  TTextIndexParams loaded;
  // No room is reserved from the stored count: a damaged count ends at the chain's end instead.
  for (int32_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> word = reader.ReadItem();
    loaded.StopWords.emplace_back(word.begin(), word.end());
  }
  for (TCharSet* set : {&loaded.SpaceChars, &loaded.IncludeChars}) {
    const std::span<const uint8_t> bytes = reader.ReadItem();
    // A stored set may be shorter than TCharSet; its missing bytes then stay zero from the
    // initializer.
    if (bytes.size() > set->size()) reader.RaiseCorrupt();
    std::copy(bytes.begin(), bytes.end(), set->begin());
  }
  params = std::move(loaded);
  return true;
}

void StoreTextIndexParams(TTextParamPages& pages, const TTextIndexParams& params) {
  TChainWriter writer(pages);
  writer.Start();
  // The reader refuses longer items, so longer words are cut to this length.
  const size_t longest = writer.Payload() - LengthSize;
  uint8_t count[LengthSize];
  PutLE<uint32_t>(std::span<uint8_t>(count), 0, uint32_t(params.StopWords.size()));
  // Written bare because ReadCount expects the number itself, with no length before it.
  writer.WriteItem(count, true);
  for (const std::string& word : params.StopWords) {
    const std::span<const uint8_t> bytes = BytesOf(word);
    writer.WriteItem(bytes.first(std::min(bytes.size(), longest)), false);
  }
  const size_t setSize = std::min(sizeof(TCharSet), writer.Payload());
  writer.WriteItem(std::span<const uint8_t>(params.SpaceChars).first(setSize), false);
  writer.WriteItem(std::span<const uint8_t>(params.IncludeChars).first(setSize), false);
}

}  // namespace deziva
