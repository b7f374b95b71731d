/*
 * Holds one index page as an array of fixed-size entries and converts it to and from the packed
 * page image. Clear must come before ReadFrom, because key size, uniqueness and compression come
 * from the owner and not from the image. ReadFrom decrypts and hands the data area to
 * UnpackEntries; WriteTo goes the other way through PackEntries and encrypts last. InsertKey and
 * DeleteKey leave the packed size alone, so on a compressed leaf AdjustCompression has to
 * accompany them. The entry size must always match the page kind, and changes to the entries of a
 * branch cut back the cached child-count sums.
 */
#include "engine/storage/index_page.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/keys.h"

namespace deziva {

using namespace page_layout;

namespace {

uint32_t GetU32(const uint8_t* p) {
  return GetLE<uint32_t>(std::span<const uint8_t>(p, 4), 0);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutLE<uint32_t>(std::span<uint8_t>(p, 4), 0, v);
}

bool HasDupCount(TIndexCompression c) {
  return c == icDuplicateByte || c == icFull;
}
bool HasTrailCount(TIndexCompression c) {
  return c == icTrailingByte || c == icFull;
}

// A damaged image: caught in ReadFrom, which empties the page and raises the table's error.
struct TPageCorrupt {};

// Reads packed bytes front to back; every take is checked against the end of the area.
class TAreaReader {
 public:
  explicit TAreaReader(std::span<const uint8_t> area) : FArea(area) {}
  const uint8_t* Take(size_t count) {
    // Compares against what is left instead of adding count to the position, so a large count
    // cannot overflow the sum. The position moves only after the test and so stays within the
    // area.
    if (FArea.size() - FPos < count) throw TPageCorrupt{};
    const uint8_t* p = FArea.data() + FPos;
    FPos += count;
    return p;
  }
  uint8_t TakeByte() { return *Take(1); }
  size_t Position() const { return FPos; }

 private:
  std::span<const uint8_t> FArea;
  size_t FPos = 0;
};

}  // namespace

TPage::TPage(TBufferedFile& file, const TPageOwner& owner) : TBuffer(file), FOwner(owner) {
  SetSize(0);
}

TPage::TPage(TBufferedFile& file, const TPageOwner& owner, TPrivateCopy) : TBuffer(file, 0), FOwner(owner) {}

void TPage::RaiseCorrupt() const {
  File().Raise(DEZIVA_INDEXCORRUPT);
}

void TPage::Clear(int32_t argument) {
  // The entries are sized and written whole before they are read, so the old bytes need no
  // zeroing: a victim buffer is cleared for every page read into it.
  SetDirty(false);
  SetSize(0);
  // Only the low byte counts, so an argument of -1 becomes 255 and takes the zero index values
  // without asking the owner.
  const uint8_t indexNumber = uint8_t(argument);
  FKind = 0;
  FKeyCount = 0;
  FPriorPage = 0;
  FNextPage = 0;
  FPackedSize = 0;
  FSummed = 0;
  TPageIndexValues values;
  if (indexNumber != 128 && indexNumber != 255) values = FOwner.IndexValues(indexNumber);
  FKeySize = values.KeySize;
  FUnique = values.Unique;
  FNoCounts = values.NoCounts;
  FCompression = values.Compression;
  // Must follow the index values, from which it is computed. The page is a root branch at this
  // point; SetPageType changes the size when the page becomes a leaf.
  FEntrySize = uint32_t(EntrySizeOf(FKind));
}

// With a 20-byte key an entry takes 30 bytes on a compressed leaf, 24 on an uncompressed one, 28
// on a branch with counts and 24 on a branch without.
size_t TPage::EntrySizeOf(uint8_t kind) const {
  const size_t ks = FKeySize;
  if (kind == KindLeaf || kind == KindRootLeaf) return FCompression == icNone ? ks + 4 : ks + EntryExtra;
  return FNoCounts ? ks + 4 : ks + 8;
}

void TPage::ChangeEntrySize(uint8_t kind) {
  const size_t from = EntrySize();
  const size_t to = EntrySizeOf(kind);
  FEntrySize = uint32_t(to);
  FSummed = 0;
  if (from == to || FKeyCount == 0) {
    SetSize(size_t(FKeyCount) * to);
    return;
  }
  // Key and link carry over; counts, d and t start at zero as for a new entry.
  const std::vector<uint8_t> old(Data().begin(), Data().end());
  // The entries are spread from a copy because old and new positions overlap. For a 20-byte key
  // going from 30 to 28 bytes, the first 24 bytes of each entry are kept, and entry 2 moves from
  // offset 30 to 28.
  SetSize(size_t(FKeyCount) * to);
  uint8_t* data = Data().data();
  std::fill(Data().begin(), Data().end(), 0);
  const size_t kept = size_t(FKeySize) + 4;
  for (size_t i = 0; i < size_t(FKeyCount); ++i) std::memcpy(data + i * to, old.data() + i * from, kept);
}

void TPage::Assign(const TBuffer& buffer) {
  const TPage& other = dynamic_cast<const TPage&>(buffer);
  SetNumber(other.GetNumber());
  SetDirty(other.GetDirty());
  CopyData(other.Data());
  FKind = other.FKind;
  FKeyCount = other.FKeyCount;
  FPriorPage = other.FPriorPage;
  FNextPage = other.FNextPage;
  FPackedSize = other.FPackedSize;
  FKeySize = other.FKeySize;
  FUnique = other.FUnique;
  FNoCounts = other.FNoCounts;
  FCompression = other.FCompression;
  FEntrySize = other.FEntrySize;
  // The sums are not copied. Zero marks this page's own sums as void, and CountKeysBefore builds
  // them again when asked.
  FSummed = 0;
}

void TPage::SetPageType(uint8_t kind) {
  if (FKind == kind) return;
  FSummed = 0;
  // Switching between leaf and root leaf, or between the two branch kinds, keeps the entry size,
  // so the entries stay in place. A full-text page is left out because its data is no entry array.
  if (kind != KindFullText && EntrySizeOf(kind) != EntrySize()) ChangeEntrySize(kind);
  FKind = kind;
  MarkChanged();
}

void TPage::SetKeyCount(int count) {
  // The image stores the key count in 16 bits, hence the upper limit.
  count = std::clamp(count, 0, 0xFFFF);
  if (FKeyCount == count) return;
  MarkChanged();
  // Sums over the entries that exist both before and after stay valid. Going from 10 keys to 6, or
  // from 6 to 10, keeps those up to entry 6.
  ForgetSumsFrom(std::min(FKeyCount, count) + 1);
  const size_t oldSize = DataSize();
  FKeyCount = count;
  SetSize(size_t(count) * EntrySize());
  if (DataSize() > oldSize) std::fill(Data().begin() + ptrdiff_t(oldSize), Data().end(), 0);
}

void TPage::SetPriorPage(uint32_t page) {
  if (FPriorPage != page) FPriorPage = page, MarkChanged();
}

void TPage::SetNextPage(uint32_t page) {
  if (FNextPage != page) FNextPage = page, MarkChanged();
}

void TPage::SetKeyLink(int i, uint32_t link) {
  // An empty page has no entry to write to, so the call does nothing; GetKeyLink answers 0 in the
  // same case.
  if (FKeyCount == 0) return;
  PutU32(Entry(i) + FKeySize + EntryLink, link);
  MarkChanged();
}

// Replaces the key bytes only: link, child count, d, t and the packed size stay as they were.
void TPage::ReplaceKey(const uint8_t* key, int i) {
  std::memmove(Entry(i), key, FKeySize);
  MarkChanged();
}

void TPage::InsertKey(const uint8_t* key, int& position) {
  const size_t size = EntrySize();
  const size_t at = size_t(position) * size;
  const size_t oldSize = DataSize();
  // The key may point into this page's own entries, which the resize and the shift move.
  const std::less_equal<const uint8_t*> notAfter;
  const uint8_t* base = Data().data();
  // std::less_equal gives a defined order even for pointers into different blocks, which the plain
  // operators do not. The offset is kept because SetSize may move the block and leave the pointer
  // dangling.
  const bool inside = oldSize > 0 && notAfter(base, key) && !notAfter(base + oldSize, key);
  const size_t keyOffset = inside ? size_t(key - base) : 0;
  SetSize(oldSize + size);
  uint8_t* data = Data().data();
  std::memmove(data + at + size, data + at, oldSize - at);
  // A key at or behind the insertion point has just moved up one entry. With 30-byte entries and
  // an insertion at offset 60, a key from offset 90 is now found at 120.
  const uint8_t* source = inside ? data + keyOffset + (keyOffset >= at ? size : 0) : key;
  std::memmove(data + at, source, FKeySize);
  // Link, counts, d and t start at zero, so the caller still has to set the link.
  std::memset(data + at + FKeySize, 0, size - FKeySize);
  ForgetSumsFrom(position + 1);
  ++FKeyCount;
  ++position;
  MarkChanged();
}

// A number outside the page is ignored. On a compressed leaf AdjustCompression must have run
// before, while the d and t of this entry can still be read.
void TPage::DeleteKey(int& i) {
  if (i < 1 || i > FKeyCount) return;
  ForgetSumsFrom(i);
  const size_t size = EntrySize();
  const size_t at = size_t(i - 1) * size;
  uint8_t* data = Data().data();
  std::memmove(data + at, data + at + size, DataSize() - at - size);
  SetSize(DataSize() - size);
  --FKeyCount;
  // Deleting entry 5 of 5 leaves i at 4, and deleting the only entry leaves it at 0.
  if (i > FKeyCount) i = FKeyCount;
  MarkChanged();
}

uint32_t TPage::GetKeyChildCount(int i) const {
  // A leaf entry stands for one key. A branch without counts cannot tell and answers 0, as an
  // empty branch does.
  if (IsLeaf()) return 1;
  if (FKeyCount == 0 || FNoCounts) return 0;
  return GetU32(Entry(i) + FKeySize + EntryChildCount);
}

void TPage::SetKeyChildCount(int i, uint32_t count) {
  if (IsLeaf() || FNoCounts || FKeyCount == 0) return;
  ForgetSumsFrom(i);
  PutU32(Entry(i) + FKeySize + EntryChildCount, count);
  MarkChanged();
}

void TPage::IncKeyChildCount(int i) {
  if (IsLeaf() || FNoCounts || FKeyCount == 0) return;
  SetKeyChildCount(i, GetKeyChildCount(i) + 1);
}

void TPage::DecKeyChildCount(int i) {
  if (IsLeaf() || FNoCounts || FKeyCount == 0) return;
  SetKeyChildCount(i, GetKeyChildCount(i) - 1);
}

uint64_t TPage::GetTotalKeyCount() const {
  return IsLeaf() ? uint64_t(FKeyCount) : CountKeysBefore(FKeyCount + 1);
}

// For child counts 10, 20 and 30, asking for entry 3 adds up two counts and returns 30. Asking for
// entry 4 afterwards adds only the third and returns 60. The totals are 64 bits wide because a sum
// of 32-bit counts can exceed 32 bits.
uint64_t TPage::CountKeysBefore(int i) const {
  if (IsLeaf()) return i > 0 ? uint64_t(i - 1) : 0;
  if (FNoCounts) return 0;
  // Every walk that counts sums the child counts before its entry on each level: the sums are kept,
  // and only those past the last change or the last sum made are added up.
  const int count = std::min(i - 1, FKeyCount);
  if (count <= 0) return 0;
  if (count > FSummed) {
    // One element more than there are keys, since element 0 holds the empty sum from which the
    // first walk starts.
    if (FSums.size() <= size_t(count)) FSums.resize(size_t(FKeyCount) + 1);
    FSums[0] = 0;
    uint64_t total = FSums[size_t(FSummed)];
    const size_t stride = EntrySize();
    const uint8_t* p = Entry(FSummed + 1) + FKeySize + EntryChildCount;
    for (int k = FSummed + 1; k <= count; ++k, p += stride) FSums[size_t(k)] = total += GetU32(p);
    FSummed = count;
  }
  return FSums[size_t(count)];
}

uint8_t TPage::GetDupCount(int i) const {
  return IsCompressedLeaf() ? DupCount(i) : 0;
}
void TPage::SetDupCount(int i, uint8_t d) {
  if (IsCompressedLeaf()) DupCount(i) = d;
}
uint8_t TPage::GetTrailCount(int i) const {
  return IsCompressedLeaf() ? TrailCount(i) : 0;
}
void TPage::SetTrailCount(int i, uint8_t t) {
  if (IsCompressedLeaf()) TrailCount(i) = t;
}

uint8_t TPage::CalcDupCount(int prior, int i) const {
  // Entry 0 means there is no predecessor; its address would lie before the array.
  if (prior == 0) return 0;
  return EqualPrefixLength(Entry(prior), Entry(i), FKeySize);
}

// Counts zeros backwards and stops at the d shared bytes, so that no byte is left out twice. For a
// non-unique 20-byte key with d = 6, bytes 16 to 19 are the RecordID, and the scan runs from byte
// 15 down to byte 6 at most, a limit of 10.
uint8_t TPage::CalcTrailCount(int i, uint8_t d) const {
  const uint32_t ks = FKeySize;
  if (d > ks) return 0;
  uint32_t limit = ks - d;
  uint32_t last = ks;  // one past the last byte that may be counted
  if (!FUnique) {
    if (ks - d < 5) return 0;
    limit -= 4;
    last -= 4;
  }
  if (limit == 0) return 0;
  return TrailingZeroCount(Entry(i) + last - 1, limit);
}

// The constants are the 4-byte link plus one byte for each count stored. Under icFull a 20-byte
// key with d = 6 and t = 3 packs into 20 - 6 - 3 + 6 = 17 bytes.
int TPage::PackedEntrySize(uint8_t d, uint8_t t) const {
  const int ks = FKeySize;
  switch (FCompression) {
    case icDuplicateByte:
      return ks - d + 5;
    case icTrailingByte:
      return ks - t + 5;
    case icFull:
      return ks - d - t + 6;
    default:
      return ks + 4;
  }
}

// d comes first because it limits how many zeros t may count. A count that the compression does
// not use is stored as 0.
void TPage::RecalcCounts(int prior, int i) {
  const uint8_t d = HasDupCount(FCompression) ? CalcDupCount(prior, i) : 0;
  const uint8_t t = HasTrailCount(FCompression) ? CalcTrailCount(i, d) : 0;
  DupCount(i) = d;
  TrailCount(i) = t;
}

void TPage::AdjustCompression(int i, bool inserting) {
  if (!IsCompressedLeaf()) {
    FPackedSize = 0;
    return;
  }
  if (inserting) {
    RecalcCounts(i - 1, i);
    FPackedSize += StoredPackedSize(i);
  } else {
    FPackedSize -= StoredPackedSize(i);
  }
  // Only d depends on the entry before, so the next entry needs no new counts under icTrailingByte
  // or when there is none.
  if (FCompression == icTrailingByte || i + 1 > FKeyCount) return;
  // The old size has to come off before RecalcCounts overwrites the counts it is computed from.
  // The next entry is then compared with i after an insertion, and with i - 1 before a deletion.
  // When entry 1 goes, that is 0 and its d becomes 0.
  FPackedSize -= StoredPackedSize(i + 1);
  RecalcCounts(inserting ? i : i - 1, i + 1);
  FPackedSize += StoredPackedSize(i + 1);
}

void TPage::MoveLastEntries(int count, TPage& target) {
  count = std::clamp(count, 0, FKeyCount);
  if (count == 0) return;
  // The entries are copied as raw bytes, which works only when both pages lay them out alike.
  if (target.FKeySize != FKeySize || target.EntrySize() != EntrySize()) RaiseCorrupt();
  const int first = FKeyCount - count + 1;
  ForgetSumsFrom(first);
  target.FSummed = 0;
  if (IsCompressedLeaf()) {
    // Taken off while the entries are still here. The entries that stay keep their predecessors,
    // so their counts remain right.
    for (int i = first; i <= FKeyCount; ++i) FPackedSize -= StoredPackedSize(i);
  } else {
    FPackedSize = 0;
  }
  const bool targetPacked = target.IsCompressedLeaf();
  // Target's former first entry gets a predecessor: its d changes (t alone does not depend on it).
  const bool recountFirst = target.FKeyCount > 0 && target.FCompression != icTrailingByte;
  // Its size comes off under the old counts; the loop at the end adds it back under its new
  // number, count + 1.
  if (targetPacked && recountFirst) target.FPackedSize -= target.StoredPackedSize(1);
  const size_t bytes = size_t(count) * EntrySize();
  const size_t targetSize = target.DataSize();
  target.SetSize(targetSize + bytes);
  uint8_t* data = target.Data().data();
  std::memmove(data + bytes, data, targetSize);
  std::memcpy(data, Entry(first), bytes);
  target.FKeyCount += count;
  target.MarkChanged();
  SetSize(DataSize() - bytes);
  FKeyCount -= count;
  MarkChanged();
  if (!targetPacked) {
    target.FPackedSize = 0;
    return;
  }
  // With 4 entries moved in front of others, entries 1 to 5 are counted, the fifth being the
  // target's former first.
  const int last = recountFirst ? count + 1 : count;
  for (int i = 1; i <= last; ++i) {
    target.RecalcCounts(i - 1, i);
    target.FPackedSize += target.StoredPackedSize(i);
  }
}

int TPage::CalcPackedSize() const {
  if (!IsCompressedLeaf()) return 0;
  int total = 0;
  for (int i = 1; i <= FKeyCount; ++i) total += StoredPackedSize(i);
  return total;
}

void TPage::SetFullSize() {
  const size_t oldSize = DataSize();
  SetSize(DataAreaSize());
  if (DataSize() > oldSize) std::fill(Data().begin() + ptrdiff_t(oldSize), Data().end(), 0);
}

int TPage::GetMaxKeyCount() const {
  // Leaves compression out of account. A 4096-byte page with 20-byte keys takes 4083 / 24 = 170
  // entries on a leaf and 4083 / 28 = 145 on a branch with counts.
  const size_t perKey = size_t(FKeySize) + (!IsLeaf() && !FNoCounts ? 8 : 4);
  return int(DataAreaSize() / perKey);
}

bool TPage::IsOverfull() const {
  // Compressed entries vary in length, so bytes decide here and not the number of keys. The answer
  // is only as good as the running packed size.
  if (IsCompressedLeaf()) return size_t(FPackedSize) > DataAreaSize();
  return FKeyCount > GetMaxKeyCount();
}

// --- Unpacking and packing -------------------------------------------------------------------

void TPage::ReadFrom(std::span<uint8_t> image) {
  if (image.size() != PageSize()) RaiseCorrupt();
  ICacheOwner& table = File().Owner();
  // Comes before the header is read, since the whole image is encrypted, header included.
  if (table.IsEncrypted()) table.DecryptBuffer(image);
  const std::span<const uint8_t> bytes = image;
  FKind = bytes[Kind];
  FKeyCount = GetLE<uint16_t>(bytes, KeyCount);
  FPriorPage = GetLE<uint32_t>(bytes, PriorPage);
  FNextPage = GetLE<uint32_t>(bytes, NextPage);
  FPackedSize = GetLE<uint16_t>(bytes, PackedSize);
  FEntrySize = uint32_t(EntrySizeOf(FKind));
  FSummed = 0;
  SetDirty(false);
  try {
    if (FKind > KindFullText) throw TPageCorrupt{};
    UnpackEntries(bytes.subspan(HeaderSize));
  } catch (const TPageCorrupt&) {
    // The page is emptied before the error is raised, so that entries unpacked halfway are not
    // left for a later reader.
    FKeyCount = 0;
    FPackedSize = 0;
    SetSize(0);
    RaiseCorrupt();
  }
}

void TPage::UnpackEntries(std::span<const uint8_t> area) {
  if (FKind == KindFullText) {
    // The data area holds no entries: a stored key count must not lead anyone into it.
    FKeyCount = 0;
    SetSize(area.size());
    std::copy(area.begin(), area.end(), Data().begin());
    return;
  }
  const size_t ks = FKeySize;
  const size_t count = size_t(FKeyCount);
  // The smallest entry the page's layout allows bounds the key count before anything is sized.
  size_t minEntry;
  if (!IsLeaf()) {
    minEntry = ks + (FNoCounts ? 4 : 8);
  } else if (FCompression == icNone) {
    minEntry = ks + 4;
  } else {
    const size_t shared = FCompression == icFull ? 2 * MaxCompressCount : MaxCompressCount;
    // A 300-byte key under icDuplicateByte can leave out at most 254 bytes and needs 51. Under
    // icFull the two counts together could cover the whole key, which leaves the floor of 5.
    minEntry = std::max<size_t>(5, ks + 5 - std::min(ks, shared));
  }
  // Stops a damaged count from sizing a huge array, and dividing avoids multiplying by an
  // unchecked number.
  if (count > area.size() / minEntry) throw TPageCorrupt{};
  SetSize(count * EntrySize());
  if (!IsLeaf() || FCompression == icNone) {
    // Fixed entries are kept as they are stored: the bound above holds them all, in one copy.
    if (count > 0) std::memcpy(Data().data(), area.data(), count * EntrySize());
    return;
  }
  std::fill(Data().begin(), Data().end(), 0);
  TAreaReader reader(area);
  for (size_t i = 1; i <= count; ++i) {
    uint8_t* key = Entry(int(i));
    uint8_t* tail = key + ks;
    size_t d = 0;
    size_t t = 0;
    if (HasDupCount(FCompression)) {
      d = reader.TakeByte();
      // The first entry has no predecessor to copy from, so its stored d is read but not used.
      if (i == 1) d = 0;
      if (d > ks || d > MaxCompressCount) throw TPageCorrupt{};
    }
    // A non-unique key keeps its RecordID whole when at least 5 bytes follow the shared ones.
    const bool split = !FUnique && ks - d >= 5;
    if (HasTrailCount(FCompression)) {
      t = reader.TakeByte();
      // With a non-unique 20-byte key and d = 17, only 3 bytes remain. The RecordID is then partly
      // shared, the rest is read as middle bytes, and t has to be 0.
      const size_t maxT = split ? ks - d - 4 : (FUnique ? ks - d : 0);
      if (t > maxT) throw TPageCorrupt{};
    }
    if (d > 0) std::memcpy(key, key - EntrySize(), d);
    // For a non-unique 20-byte key with d = 6 and t = 3 this is 7: bytes 6 to 12 are read, 13 to
    // 15 stay zero and 16 to 19 take the RecordID.
    const size_t middle = ks - d - t - (split ? 4 : 0);
    std::memcpy(key + d, reader.Take(middle), middle);
    // The t bytes after the middle ones stay zero from the assign above.
    if (split) std::memcpy(key + ks - 4, reader.Take(4), 4);
    std::memcpy(tail + EntryLink, reader.Take(4), 4);
    // Keeping the counts as stored lets the packed size be adjusted later without comparing keys
    // again.
    tail[EntryDupCount] = uint8_t(d);
    tail[EntryTrailCount] = uint8_t(t);
  }
  // The stored packed size drives the overfull test and the running size; it must match.
  if (IsCompressedLeaf() && reader.Position() != size_t(FPackedSize)) throw TPageCorrupt{};
}

void TPage::WriteTo(std::span<uint8_t> image) {
  if (image.size() != PageSize()) RaiseCorrupt();
  const std::span<uint8_t> area = image.subspan(HeaderSize);
  size_t used = 0;
  if (FKind == KindFullText) {
    used = std::min(DataSize(), area.size());
    std::memcpy(area.data(), Data().data(), used);
  } else if (FKeyCount > 0) {
    used = PackEntries(area);
  }
  // Clears the rest of the area, so that bytes left in the buffer from earlier use do not reach
  // the file.
  std::memset(area.data() + used, 0, area.size() - used);
  FPackedSize = IsCompressedLeaf() ? int(used) : 0;
  image[Kind] = FKind;
  PutLE<uint16_t>(image, KeyCount, uint16_t(FKeyCount));
  PutLE<uint32_t>(image, PriorPage, FPriorPage);
  PutLE<uint32_t>(image, NextPage, FNextPage);
  PutLE<uint16_t>(image, PackedSize, uint16_t(FPackedSize));
  ICacheOwner& table = File().Owner();
  // Has to be the last change to the image, since it covers the header fields written just above.
  // The dirty flag is cleared only after it, so a page whose packing raises an error stays dirty.
  if (table.IsEncrypted()) table.EncryptBuffer(image);
  SetDirty(false);
}

size_t TPage::PackEntries(std::span<uint8_t> area) const {
  const size_t ks = FKeySize;
  if (!IsLeaf() || FCompression == icNone) {
    // Fixed entries are kept as they are stored: one copy.
    const size_t bytes = size_t(FKeyCount) * EntrySize();
    if (bytes > area.size()) RaiseCorrupt();
    std::memcpy(area.data(), Data().data(), bytes);
    return bytes;
  }
  size_t pos = 0;
  auto put = [&](const uint8_t* source, size_t count) {
    // Keeps an overfull page from being written past the image: the error is raised before the
    // copy.
    if (area.size() - pos < count) RaiseCorrupt();
    std::memcpy(area.data() + pos, source, count);
    pos += count;
  };
  for (int i = 1; i <= FKeyCount; ++i) {
    const uint8_t* key = Entry(i);
    const uint8_t* tail = key + ks;
    // Stored counts beyond what the key allows would pack bytes from outside it.
    const size_t d = i == 1 ? 0 : std::min<size_t>(tail[EntryDupCount], ks);
    const bool split = !FUnique && ks - d >= 5;
    const size_t maxT = split ? ks - d - 4 : (FUnique ? ks - d : 0);
    const size_t t = HasTrailCount(FCompression) ? std::min<size_t>(tail[EntryTrailCount], maxT) : 0;
    const uint8_t counts[2] = {uint8_t(d), uint8_t(t)};
    // The order d, t, middle bytes, RecordID, link is the one in which UnpackEntries takes them,
    // so both must change together.
    if (HasDupCount(FCompression)) put(&counts[0], 1);
    if (HasTrailCount(FCompression)) put(&counts[1], 1);
    put(key + d, ks - d - t - (split ? 4 : 0));
    if (split) put(key + ks - 4, 4);
    put(tail + EntryLink, 4);
  }
  return pos;
}

}  // namespace deziva
