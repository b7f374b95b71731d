#pragma once
// TPage: the cached form of one index page. On disk a page is a 13-byte header and packed
// entries; in memory the entries are kept uncompressed in an array of fixed-size slots so that the
// B-tree can address, insert and delete keys by position.
//
// Page image (page size bytes, little-endian):
//   offset  width  field
//   0       1      page kind: 0 root branch, 1 branch, 2 leaf, 3 root leaf, 4 full-text parameters
//   1       2      key count
//   3       4      prior page (left sibling; 0 = none)
//   7       4      next page (right sibling, or the next page of the free chain; 0 = none)
//   11      2      packed size: bytes of the packed entries of a compressed leaf, else 0
//   13      ...    packed entries; bytes after them are written as zeros and never read
//
// Packed entries (ks = key size, d = bytes shared with the previous key, t = trailing zeros left
// out; a non-unique key ends in the record's 4-byte RecordID, which is always stored whole):
//   branch                key, u32 child page, u32 keys below it (absent with no-counts)
//   leaf icNone           key, u32 link                                    ks + 4
//   leaf icDuplicateByte  d, key[d..], link                                ks - d + 5
//   leaf icTrailingByte   t, key without its t zeros, link                 ks - t + 5
//   leaf icFull           d, t, key[d..] without its t zeros, link         ks - d - t + 6
// The first entry of a leaf has d = 0. d and t are at most 254. In a non-unique key the zeros are
// counted just before the RecordID; with fewer than 5 bytes after d there are none (t = 0).
//
// In memory an entry of a branch or of an uncompressed leaf is laid out as on disk (key, u32 link
// and, on a branch with counts, u32 child count), so that such a page is read, written and copied in
// one block; an entry of a compressed leaf is ks + 10 bytes: key, u32 link, 4 unused bytes, u8 d,
// u8 t. Entries are numbered from 1.
//
// A page is owned by its index file's cache and belongs to one session thread at a time; it is not
// thread-safe. ReadFrom raises 8965 (index page buffers corrupt) for any image whose kind, counts or
// sizes do not fit the page; it never reads outside the image or writes outside the entry array.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/byte_order.h"

namespace deziva {

enum TIndexCompression : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

namespace page_layout {
inline constexpr size_t Kind = 0;
inline constexpr size_t KeyCount = 1;
inline constexpr size_t PriorPage = 3;
inline constexpr size_t NextPage = 7;
inline constexpr size_t PackedSize = 11;
inline constexpr size_t HeaderSize = 13;
static_assert(PackedSize + 2 == HeaderSize);

inline constexpr uint8_t KindRootBranch = 0;
inline constexpr uint8_t KindBranch = 1;
inline constexpr uint8_t KindLeaf = 2;
inline constexpr uint8_t KindRootLeaf = 3;
inline constexpr uint8_t KindFullText = 4;

// In-memory entry: key, then these offsets from the key's end (the child count on a branch with
// counts, d and t on a compressed leaf, whose entries are EntryExtra bytes longer than the key).
inline constexpr size_t EntryLink = 0;
inline constexpr size_t EntryChildCount = 4;
inline constexpr size_t EntryDupCount = 8;
inline constexpr size_t EntryTrailCount = 9;
inline constexpr size_t EntryExtra = 10;

// d and t each stop here.
inline constexpr uint32_t MaxCompressCount = 254;
}  // namespace page_layout

// The index values a page takes from its index's descriptor when it is prepared.
struct TPageIndexValues {
  uint16_t KeySize = 0;
  bool Unique = false;
  bool NoCounts = false;
  TIndexCompression Compression = icNone;
};

// What a page needs of its index file besides the cache: the descriptor values of index slot
// `indexNumber` (GetIndexDesc bytes 61, 128, 515, 129). The owner must outlive its pages.
class TPageOwner {
 public:
  virtual ~TPageOwner() = default;
  virtual TPageIndexValues IndexValues(uint8_t indexNumber) const = 0;
};

class TPage : public TBuffer {
 public:
  TPage(TBufferedFile& file, const TPageOwner& owner);
  // A page object of its own (a cursor's leaf copy, never cached): its data block starts empty
  // and grows with the entries it is given, instead of starting zeroed at the page's data size.
  struct TPrivateCopy {};
  TPage(TBufferedFile& file, const TPageOwner& owner, TPrivateCopy);

  // Empties the page and prepares it for index `indexNumber` (as a byte); 128 and 255 take zero
  // index values.
  void Clear(int32_t indexNumber) override;
  // Copies number, dirty flag, entries, header and index values of another page.
  void Assign(const TBuffer& other) override;

  // Unpacks a page image (the file's page size); decrypts it in place first for an encrypted
  // table. Raises 8965 when the image is damaged; the page is then empty.
  void ReadFrom(std::span<uint8_t> image) override;
  // Packs into a page image and encrypts it for an encrypted table.
  // REQUIRES: the page is not overfull (raises 8965 rather than write past the image).
  void WriteTo(std::span<uint8_t> image) override;

  bool IsDirty() const { return GetDirty(); }

  uint8_t GetPageType() const { return FKind; }
  void SetPageType(uint8_t kind);
  bool IsLeaf() const { return FKind == page_layout::KindLeaf || FKind == page_layout::KindRootLeaf; }
  int GetKeyCount() const { return FKeyCount; }
  // Resizes the entry array; new entries are zero.
  void SetKeyCount(int count);
  uint32_t GetPriorPage() const { return FPriorPage; }
  void SetPriorPage(uint32_t page);
  uint32_t GetNextPage() const { return FNextPage; }
  void SetNextPage(uint32_t page);
  int GetPackedSize() const { return FPackedSize; }

  uint16_t GetKeySize() const { return FKeySize; }
  bool GetUnique() const { return FUnique; }
  bool GetNoCounts() const { return FNoCounts; }
  TIndexCompression GetCompression() const { return FCompression; }

  // Entry access. REQUIRES: 1 <= i <= GetKeyCount(); pointers stay valid until the array changes.
  uint8_t* GetKey(int i) { return Entry(i); }
  const uint8_t* GetKey(int i) const { return Entry(i); }
  // Inline: every step and every walk ahead over a leaf asks for links.
  uint32_t GetKeyLink(int i) const {
    if (FKeyCount == 0) return 0;
    return GetLE<uint32_t>(std::span<const uint8_t>(Entry(i) + FKeySize + page_layout::EntryLink, 4), 0);
  }
  void SetKeyLink(int i, uint32_t link);
  void ReplaceKey(const uint8_t* key, int i);
  // Inserts the key bytes at 0-based `position`; afterwards position is the new entry's number.
  // REQUIRES: 0 <= position <= GetKeyCount().
  void InsertKey(const uint8_t* key, int& position);
  // Removes entry i; i is lowered to the new key count when above it.
  void DeleteKey(int& i);

  uint32_t GetKeyChildCount(int i) const;
  void SetKeyChildCount(int i, uint32_t count);
  void IncKeyChildCount(int i);
  void DecKeyChildCount(int i);
  uint64_t GetTotalKeyCount() const;
  uint64_t CountKeysBefore(int i) const;

  // d and t of a compressed leaf's entries (0, and not kept, on any other page).
  uint8_t GetDupCount(int i) const;
  void SetDupCount(int i, uint8_t d);
  uint8_t GetTrailCount(int i) const;
  void SetTrailCount(int i, uint8_t t);
  // d of entry i against entry prior (0 when prior is 0).
  uint8_t CalcDupCount(int prior, int i) const;
  // t of entry i given its d.
  uint8_t CalcTrailCount(int i, uint8_t d) const;
  // Keeps the packed size exact: call right after entry i was inserted, or right before it goes.
  void AdjustCompression(int i, bool inserting);
  // Moves the last `count` entries (at most all) to the front of `target`, a page of the same key
  // size, in one copy; both packed sizes stay exact and the counts d and t of the moved entries and
  // of target's former first entry are computed afresh, as moving them one by one would.
  void MoveLastEntries(int count, TPage& target);
  int CalcPackedSize() const;

  // Sizes the data to the page's data area (full-text parameter pages). Data() then holds it; for
  // other kinds Data() is the entry array.
  void SetFullSize();

  int GetMaxKeyCount() const;
  bool IsOverfull() const;

 private:
  size_t EntrySize() const { return FEntrySize; }
  // The in-memory entry size of a page of this kind with the current index values.
  size_t EntrySizeOf(uint8_t kind) const;
  // Lays the entries out again for the entry size of `kind` (a page that turns from leaf to branch
  // or back while it holds entries).
  void ChangeEntrySize(uint8_t kind);
  uint8_t* Entry(int i) { return Data().data() + size_t(i - 1) * EntrySize(); }
  const uint8_t* Entry(int i) const { return Data().data() + size_t(i - 1) * EntrySize(); }
  uint32_t PageSize() const { return uint32_t(File().BufferSize()); }
  void MarkChanged() { SetDirty(true); }
  bool IsCompressedLeaf() const { return IsLeaf() && FCompression != icNone; }
  size_t DataAreaSize() const { return PageSize() - page_layout::HeaderSize; }
  // Bytes of entry i packed with counts d and t.
  int PackedEntrySize(uint8_t d, uint8_t t) const;
  // d and t of entry i. REQUIRES: a compressed leaf.
  uint8_t& DupCount(int i) { return Entry(i)[FKeySize + page_layout::EntryDupCount]; }
  uint8_t DupCount(int i) const { return Entry(i)[FKeySize + page_layout::EntryDupCount]; }
  uint8_t& TrailCount(int i) { return Entry(i)[FKeySize + page_layout::EntryTrailCount]; }
  uint8_t TrailCount(int i) const { return Entry(i)[FKeySize + page_layout::EntryTrailCount]; }
  int StoredPackedSize(int i) const { return PackedEntrySize(DupCount(i), TrailCount(i)); }
  void RecalcCounts(int prior, int i);
  void UnpackEntries(std::span<const uint8_t> area);
  size_t PackEntries(std::span<uint8_t> area) const;
  [[noreturn]] void RaiseCorrupt() const;

  const TPageOwner& FOwner;
  uint8_t FKind = 0;
  int FKeyCount = 0;
  uint32_t FPriorPage = 0;
  uint32_t FNextPage = 0;
  int FPackedSize = 0;
  uint16_t FKeySize = 0;
  bool FUnique = false;
  bool FNoCounts = false;
  TIndexCompression FCompression = icNone;
  uint32_t FEntrySize = 0;
  // Running sums of the child counts of a branch, kept between walks: FSums[k] is the sum over
  // entries 1 .. k, valid for k <= FSummed. A change at entry i drops the sums from i on.
  mutable std::vector<uint64_t> FSums;
  mutable int FSummed = 0;
  void ForgetSumsFrom(int i) { FSummed = std::min(FSummed, std::max(i - 1, 0)); }
};

}  // namespace deziva
