/*
 * Checks how a page of index entries is edited in memory, packed into its stored image and read
 * back. An entry is a key with a link and, on a branch page, the number of leaf keys below it.
 * Tests set the index values in a fake owner, clear a page for index 1 to take them over, choose
 * the page type and then add keys. Writing the image and reading it into a second page must give
 * equal entries for every compression. The rest covers sums of counts, capacity, moves between
 * pages, and damaged images, which must be refused and leave the page empty.
 */
#include "engine/storage/index_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/storage/error_codes.h"
#include "engine/storage/index_file.h"
#include "tests/storage/table_file_fakes.h"
#include "tests/support/error_of.h"

using namespace deziva;

namespace {

// Pages of index slot 1 of an index file whose descriptor carries the values under test.
class TFakePageOwner {
 public:
  // A change to Size or Values has no effect until File() is called and a page is cleared again.
  uint32_t Size = 1024;
  TPageIndexValues Values;
  tvtest::TFakeFileSystem Files;
  // The Encrypted flag in here is looked at when an image is written or read, so a test can switch
  // it without calling File().
  tvtest::TFakeCacheOwner Table;
  TIndexFile Index{Files, Table};

  // Applies Size and Values; pages cleared afterwards take them.
  TIndexFile& File() {
    Index.SetTableLayout(Size, {});
    TIndexDescriptor desc;
    desc.SetKeySize(Values.KeySize);
    desc.SetFlag(index_desc_offset::Unique, Values.Unique);
    desc.SetFlag(index_desc_offset::NoCounts, Values.NoCounts);
    desc.SetFlag(index_desc_offset::Compression, Values.Compression);
    Index.SetIndexDesc(1, desc);
    return Index;
  }
};

using TBytes = std::vector<uint8_t>;

using tvtest::ErrorOf;

// Appends a key as the B-tree does: insert, set the link, keep the packed size.
void AddKey(TPage& page, const TBytes& key, uint32_t link) {
  // Passed in as the number of entries before the new one. InsertKey changes it to the entry's own
  // number, counted from 1, which the next two calls need.
  int position = page.GetKeyCount();
  page.InsertKey(key.data(), position);
  page.SetKeyLink(position, link);
  // Runs while the entry is in the page: after the insert when adding, and before DeleteKey when
  // removing.
  page.AdjustCompression(position, true);
}

// The fill of 0xEE makes a byte that WriteTo leaves alone show up where zeros are expected.
TBytes Image(TPage& page, uint32_t size) {
  TBytes image(size, 0xEE);
  page.WriteTo(image);
  return image;
}

// Skips the 13-byte page header and returns the start of the packed entries.
TBytes Area(const TBytes& image, size_t count) {
  return TBytes(image.begin() + 13, image.begin() + 13 + count);
}

TEST(IndexPage, DuplicateByteLeafPacksSharedPrefix) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 4, .Unique = true, .Compression = icDuplicateByte};
  TPage page(owner.File(), owner.Index);
  page.Clear(1);
  page.SetPageType(page_layout::KindRootLeaf);
  AddKey(page, {1, 2, 3, 4}, 7);
  AddKey(page, {1, 2, 3, 9}, 8);
  // The first entry takes 1 count byte, 4 key bytes and 4 link bytes, 9 in all. The second shares
  // 3 bytes and takes 1 + 1 + 4 = 6, which makes 15.
  EXPECT_EQ(page.GetPackedSize(), 15);
  const TBytes image = Image(page, owner.Size);
  EXPECT_EQ(Area(image, 15), (TBytes{0, 1, 2, 3, 4, 7, 0, 0, 0, 3, 9, 8, 0, 0, 0}));
  // The packed size is stored little-endian at offsets 11 and 12.
  EXPECT_EQ(image[11], 15);
  EXPECT_EQ(image[12], 0);
  EXPECT_EQ(image[13 + 15], 0) << "bytes after the entries are written as zeros";
}

TEST(IndexPage, TrailingByteLeafDropsTrailingZeros) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 8, .Unique = true, .Compression = icTrailingByte};
  TPage page(owner.File(), owner.Index);
  page.Clear(1);
  page.SetPageType(page_layout::KindLeaf);
  AddKey(page, {0x41, 0x42, 0, 0, 0, 0, 0, 0}, 5);
  // One byte for the 6 dropped zeros, two key bytes and four link bytes.
  EXPECT_EQ(page.GetPackedSize(), 7);
  EXPECT_EQ(Area(Image(page, owner.Size), 7), (TBytes{6, 0x41, 0x42, 5, 0, 0, 0}));

  // A zero key longer than 254 bytes keeps its first ks - 254 bytes.
  owner.Values.KeySize = 300;
  // Puts the new key size into the descriptor; without this call Clear would take the old one
  // again.
  owner.File();
  page.Clear(1);
  page.SetPageType(page_layout::KindLeaf);
  AddKey(page, TBytes(300, 0), 9);
  EXPECT_EQ(page.GetTrailCount(1), 254);
  // 46 key bytes remain, plus one count byte and four link bytes: 51.
  EXPECT_EQ(page.GetPackedSize(), 300 - 254 + 5);
}

// A branch entry's count is the number of leaf keys below it; the keys before entry i are the sum
// of the counts of entries 1 .. i - 1, and a leaf counts its own entries. A copy keeps them.
TEST(IndexPage, KeyCountsBeforeAnEntryAndInACopy) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 4, .Unique = true, .Compression = icNone};
  TPage branch(owner.File(), owner.Index);
  branch.Clear(1);
  branch.SetPageType(page_layout::KindBranch);
  // 70000 does not fit in 16 bits, so a count or sum cut to that width would show.
  const uint32_t counts[] = {5, 70000, 1, 12};
  for (uint32_t c = 0; c < 4; ++c) {
    AddKey(branch, {0, 0, 0, uint8_t(c)}, 100 + c);
    branch.SetKeyChildCount(int(c + 1), counts[c]);
  }
  // This copy is never cleared: Assign brings the layout along with the entries.
  TPage copy(owner.Index, owner.Index, TPage::TPrivateCopy{});
  copy.Assign(branch);
  for (const TPage* page : {&branch, &copy}) {
    // Entries 0 and 1 have nothing before them. One past the last gives the total, 5 + 70000 + 1 +
    // 12 = 70018, and numbers further out give the same.
    const std::pair<int, uint64_t> cases[] = {{0, 0},     {1, 0},     {2, 5},    {3, 70005},
                                              {4, 70006}, {5, 70018}, {9, 70018}};
    for (const auto& [entry, before] : cases) EXPECT_EQ(page->CountKeysBefore(entry), before) << entry;
    EXPECT_EQ(page->GetTotalKeyCount(), 70018u);
    EXPECT_EQ(page->GetKeyLink(3), 102u);
  }
  TPage leaf(owner.File(), owner.Index);
  leaf.Clear(1);
  leaf.SetPageType(page_layout::KindLeaf);
  for (uint8_t k = 0; k < 3; ++k) AddKey(leaf, {0, 0, 0, k}, k);
  EXPECT_EQ(leaf.CountKeysBefore(3), 2u);
  EXPECT_EQ(leaf.GetTotalKeyCount(), 3u);
}

// The sums of counts a branch keeps between calls follow every change of its entries.
TEST(IndexPage, KeyCountsBeforeFollowEveryChange) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 4, .Unique = true, .Compression = icNone};
  TPage page(owner.File(), owner.Index), other(owner.File(), owner.Index);
  page.Clear(1);
  page.SetPageType(page_layout::KindBranch);
  other.Clear(1);
  other.SetPageType(page_layout::KindBranch);
  std::mt19937 random(3);
  // Adds up the counts from scratch on each call, as the reference for the sums the page keeps.
  const auto naive = [](const TPage& p, int entry) {
    uint64_t total = 0;
    for (int k = 1; k < entry && k <= p.GetKeyCount(); ++k) total += p.GetKeyChildCount(k);
    return total;
  };
  for (int step = 0; step < 3000; ++step) {
    const int k = page.GetKeyCount();
    // With fewer than four entries the switch always inserts, so the 0 for an empty page never
    // reaches a case that needs an entry.
    const int i = k == 0 ? 0 : 1 + int(random() % uint32_t(k));
    switch (k < 4 ? 0 : random() % 6) {
      case 0: {
        int position = k == 0 ? 0 : int(random() % uint32_t(k + 1));
        page.InsertKey(TBytes(4, uint8_t(step)).data(), position);
        // InsertKey has turned position into the new entry's number by now.
        page.SetKeyChildCount(position, random() % 1000);
        break;
      }
      case 1: {
        int at = i;
        page.DeleteKey(at);
        break;
      }
      case 2:
        page.SetKeyChildCount(i, random() % 1000);
        break;
      case 3:
        page.IncKeyChildCount(i);
        break;
      case 4:
        page.DecKeyChildCount(i);
        break;
      default:
        // Moves 0 to 7 entries, and only from a page of more than 60, so the request never exceeds
        // what is there. They gather in the other page over the whole test.
        if (k > 60) page.MoveLastEntries(int(random() % 8), other);
        break;
    }
    for (int probe = 0; probe < 3; ++probe) {
      // Ranges from 0 to one past the last entry, to cover both ends.
      const int entry = int(random() % uint32_t(page.GetKeyCount() + 2));
      ASSERT_EQ(page.CountKeysBefore(entry), naive(page, entry)) << "step " << step << " entry " << entry;
    }
    ASSERT_EQ(other.GetTotalKeyCount(), naive(other, other.GetKeyCount() + 1));
  }
}

TEST(IndexPage, CapacityAndOverfull) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 20, .Unique = true, .Compression = icNone};
  TPage page(owner.File(), owner.Index);
  page.Clear(1);
  page.SetPageType(page_layout::KindBranch);
  // A branch entry takes 20 key bytes, 4 for the link and 4 for the count; 1011 / 28 gives 36. A
  // leaf entry has no count, and 1011 / 24 gives 42.
  EXPECT_EQ(page.GetMaxKeyCount(), 36);
  page.SetPageType(page_layout::KindLeaf);
  EXPECT_EQ(page.GetMaxKeyCount(), 42);
  for (uint32_t i = 0; i < 42; ++i) AddKey(page, TBytes(20, uint8_t(i)), i);
  EXPECT_FALSE(page.IsOverfull());
  // The page accepts the 43rd entry and reports itself overfull. The caller must then take entries
  // out before the page can be stored.
  AddKey(page, TBytes(20, 99), 99);
  EXPECT_TRUE(page.IsOverfull());
  EXPECT_EQ(page.GetPackedSize(), 0);
}

TEST(IndexPage, EmptyAndFullTextPages) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 68, .NoCounts = true, .Compression = icFull};
  TPage page(owner.File(), owner.Index);
  page.Clear(31);
  page.SetPageType(page_layout::KindLeaf);
  page.SetNextPage(0x01020304);
  TBytes image = Image(page, owner.Size);
  // The header holds the kind at 0, the key count at 1, the next page at 7 and the packed size at
  // 11, with numbers little-endian.
  EXPECT_EQ(TBytes(image.begin(), image.begin() + 13), (TBytes{2, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0, 0}));
  EXPECT_EQ(std::count(image.begin() + 13, image.end(), 0), ptrdiff_t(owner.Size - 13));

  page.SetPageType(page_layout::KindFullText);
  // Makes the data cover the full 1,011 bytes behind the header; needed before they are filled.
  page.SetFullSize();
  ASSERT_EQ(page.Data().size(), owner.Size - 13);
  for (size_t i = 0; i < page.Data().size(); ++i) page.Data()[i] = uint8_t(i * 7);
  image = Image(page, owner.Size);
  TPage back(owner.File(), owner.Index);
  back.Clear(31);
  back.ReadFrom(image);
  EXPECT_EQ(back.GetPageType(), page_layout::KindFullText);
  EXPECT_TRUE(std::equal(page.Data().begin(), page.Data().end(), back.Data().begin(), back.Data().end()));

  // A key count in a damaged parameter page reaches no entries.
  image[1] = image[2] = 0xFF;
  back.ReadFrom(image);
  EXPECT_EQ(back.GetKeyCount(), 0);
  EXPECT_EQ(back.GetTotalKeyCount(), 0u);
}

// --- Round trips -----------------------------------------------------------------------------

struct TRoundTripCase {
  TIndexCompression Compression;
  bool Unique;
  bool Encrypted;
  uint32_t PageSize;
  uint16_t KeySize;
};

// Keys that share long prefixes and end in runs of zeros; non-unique keys end in a RecordID that
// often differs only in its last byte, so d reaches into it.
TBytes RandomKey(std::mt19937& random, const TRoundTripCase& c) {
  TBytes key(c.KeySize, 0);
  const size_t body = c.Unique ? c.KeySize : c.KeySize - 4;
  // Bytes from kept onwards stay zero, apart from the RecordID. Below shared they follow the
  // pattern 1, 2, 3, the same in all keys. With a unique key of 300 bytes and kept at 280, shared
  // is either 280 or 270, and in the second case the last 10 kept bytes are random.
  const size_t kept = random() % (body + 1);
  const size_t shared = std::min<size_t>(kept, random() % 2 ? kept : body * 9 / 10);
  for (size_t i = 0; i < kept; ++i) key[i] = i < shared ? uint8_t(1 + i % 3) : uint8_t(random() % 3);
  // The RecordID is the last 4 bytes; just its final byte varies, from 0 to 3.
  if (!c.Unique) key[c.KeySize - 1] = uint8_t(random() % 4);
  return key;
}

void ExpectSameEntries(const TPage& a, const TPage& b) {
  ASSERT_EQ(a.GetKeyCount(), b.GetKeyCount());
  for (int i = 1; i <= a.GetKeyCount(); ++i) {
    ASSERT_EQ(0, std::memcmp(a.GetKey(i), b.GetKey(i), a.GetKeySize())) << "entry " << i;
    ASSERT_EQ(a.GetKeyLink(i), b.GetKeyLink(i));
    ASSERT_EQ(a.GetKeyChildCount(i), b.GetKeyChildCount(i));
    // The duplicate and trailing counts are compared only where they are used: on leaf pages with
    // compression.
    if (a.IsLeaf() && a.GetCompression() != icNone) {
      ASSERT_EQ(a.GetDupCount(i), b.GetDupCount(i)) << "entry " << i;
      ASSERT_EQ(a.GetTrailCount(i), b.GetTrailCount(i)) << "entry " << i;
    }
  }
}

class IndexPageRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(IndexPageRoundTrip, InsertsDeletesPackAndUnpack) {
  const TRoundTripCase c = GetParam();
  TFakePageOwner owner;
  owner.Size = c.PageSize;
  owner.Table.Encrypted = c.Encrypted;
  owner.Values = {.KeySize = c.KeySize, .Unique = c.Unique, .Compression = c.Compression};
  // Seeded from the case's own numbers, so a failing case can be repeated alone with the same
  // keys.
  std::mt19937 random(c.KeySize * 31 + c.PageSize + c.Compression);

  for (uint8_t kind : {page_layout::KindLeaf, page_layout::KindBranch}) {
    for (bool noCounts : {false, true}) {
      owner.Values.NoCounts = noCounts;
      TPage page(owner.File(), owner.Index);
      page.Clear(1);
      page.SetPageType(kind);
      page.SetPriorPage(11);
      page.SetNextPage(12);
      // Sorted inserts at random places and random deletes, as the B-tree makes them.
      std::vector<TBytes> keys;
      // The sorted vector keys mirrors the page: keys[i - 1] is entry i.
      for (int step = 0; step < 400; ++step) {
        if (page.GetKeyCount() > 0 && random() % 4 == 0) {
          int i = 1 + int(random() % page.GetKeyCount());
          keys.erase(keys.begin() + (i - 1));
          // The entry must still be there, because its share of the packed size is worked out from
          // the page.
          page.AdjustCompression(i, false);
          page.DeleteKey(i);
        } else {
          TBytes key = RandomKey(random, c);
          auto at = std::lower_bound(keys.begin(), keys.end(), key);
          // Taken before the insert below, which makes the iterator invalid.
          int position = int(at - keys.begin());
          keys.insert(at, key);
          page.InsertKey(key.data(), position);
          page.SetKeyLink(position, random());
          page.SetKeyChildCount(position, random() % 1000);
          page.AdjustCompression(position, true);
          // An entry that does not fit is undone: out of the mirror, out of the packed size, then
          // out of the page.
          if (page.IsOverfull()) {
            keys.erase(keys.begin() + (position - 1));
            page.AdjustCompression(position, false);
            page.DeleteKey(position);
          }
        }
        // Compares the size kept up by AdjustCompression with a full recount after every step, so
        // an error shows at the step that made it.
        ASSERT_EQ(page.GetPackedSize(), page.CalcPackedSize()) << "step " << step;
      }
      // Fill up to the page's capacity so that full pages are packed too.
      for (;;) {
        TBytes key = RandomKey(random, c);
        auto at = std::lower_bound(keys.begin(), keys.end(), key);
        int position = int(at - keys.begin());
        page.InsertKey(key.data(), position);
        // The first key that does not fit ends the loop. It is taken off the page again and never
        // enters keys.
        page.AdjustCompression(position, true);
        if (page.IsOverfull()) {
          page.AdjustCompression(position, false);
          page.DeleteKey(position);
          break;
        }
        keys.insert(at, key);
        page.SetKeyLink(position, random());
      }
      // With fewer than three entries a third would be zero, and the moves below would test
      // nothing.
      ASSERT_GE(page.GetKeyCount(), 3);
      // Read before the image is written, to show that packing arrives at the size already kept.
      const int packed = page.GetPackedSize();
      TBytes image = Image(page, c.PageSize);
      if (page.IsLeaf() && c.Compression != icNone) {
        EXPECT_EQ(page.GetPackedSize(), packed);
      }
      TPage back(owner.File(), owner.Index);
      back.Clear(1);
      // The page was cleared for index 1 first: key size and compression come from there, not from
      // the image.
      back.ReadFrom(image);
      EXPECT_EQ(back.GetPageType(), kind);
      EXPECT_EQ(back.GetPriorPage(), 11u);
      EXPECT_EQ(back.GetNextPage(), 12u);
      EXPECT_EQ(back.GetPackedSize(), page.GetPackedSize());
      EXPECT_FALSE(back.IsDirty());
      ExpectSameEntries(page, back);

      // Moving the last entries in one block (into an empty page, then into one holding the
      // entries moved before) gives what moving them one at a time gives.
      TPage moved(owner.File(), owner.Index), single(owner.File(), owner.Index);
      TPage movedTarget(owner.File(), owner.Index), singleTarget(owner.File(), owner.Index);
      moved.Assign(page);
      single.Assign(page);
      for (TPage* target : {&movedTarget, &singleTarget}) {
        target->Clear(1);
        target->SetPageType(kind);
      }
      for (int round = 0; round < 2; ++round) {
        // Both rounds use the count of the untouched page. With 42 entries, 14 move into the empty
        // target and 14 more go in front of them.
        const int count = page.GetKeyCount() / 3;
        moved.MoveLastEntries(count, movedTarget);
        for (int n = 0; n < count; ++n) {
          int last = single.GetKeyCount();
          // Copied out because GetKey points into the page and the entry is deleted before the key
          // is inserted elsewhere.
          const TBytes key(single.GetKey(last), single.GetKey(last) + c.KeySize);
          const uint32_t link = single.GetKeyLink(last);
          const uint32_t childCount = single.GetKeyChildCount(last);
          single.AdjustCompression(last, false);
          single.DeleteKey(last);
          // Taking the last entry and inserting it at the front keeps the ascending order in the
          // target.
          int front = 0;
          singleTarget.InsertKey(key.data(), front);
          singleTarget.SetKeyLink(front, link);
          singleTarget.SetKeyChildCount(front, childCount);
          singleTarget.AdjustCompression(front, true);
        }
        ExpectSameEntries(moved, single);
        ExpectSameEntries(movedTarget, singleTarget);
        EXPECT_EQ(moved.GetPackedSize(), single.GetPackedSize()) << "round " << round;
        EXPECT_EQ(movedTarget.GetPackedSize(), singleTarget.GetPackedSize()) << "round " << round;
        EXPECT_EQ(movedTarget.GetPackedSize(), movedTarget.CalcPackedSize()) << "round " << round;
      }
    }
  }
}

// Four compressions, two kinds of uniqueness, encryption on and off, and four pairs of page and
// key size: 64 cases.
std::vector<TRoundTripCase> RoundTripCases() {
  std::vector<TRoundTripCase> cases;
  for (TIndexCompression compression : {icNone, icDuplicateByte, icTrailingByte, icFull})
    for (bool unique : {true, false})
      for (bool encrypted : {false, true})
        for (auto [pageSize, keySize] :
             {std::pair<uint32_t, uint16_t>{1024, 9}, {1024, 300}, {16384, 46}, {16384, 1361}})
          cases.push_back({compression, unique, encrypted, pageSize, keySize});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, IndexPageRoundTrip, testing::ValuesIn(RoundTripCases()));

TEST(IndexPage, EncryptedImageDiffersAndReadsBack) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 8, .Unique = true, .Compression = icFull};
  TPage page(owner.File(), owner.Index);
  page.Clear(1);
  page.SetPageType(page_layout::KindLeaf);
  for (uint8_t k = 1; k < 20; ++k) AddKey(page, {1, 2, k, 0, 0, 0, 0, 0}, k);
  const TBytes plain = Image(page, owner.Size);
  // The same page is written twice with only this flag changed, so a difference between the images
  // comes from encryption. The comparison covers the header's 13 bytes.
  owner.Table.Encrypted = true;
  TBytes encrypted = Image(page, owner.Size);
  EXPECT_NE(TBytes(plain.begin(), plain.begin() + 13), TBytes(encrypted.begin(), encrypted.begin() + 13));
  TPage back(owner.File(), owner.Index);
  back.Clear(1);
  back.ReadFrom(encrypted);
  ExpectSameEntries(page, back);
}

// --- Damaged pages -----------------------------------------------------------------------------

struct TDamageCase {
  const char* What;
  TIndexCompression Compression;
  bool Unique;
  size_t Offset;
  std::vector<uint8_t> Bytes;
};

// Offsets count from the start of the image and entries begin at 13. With icFull the first entry
// takes 9 bytes, so 13 + 9 is the d of the second. With icDuplicateByte it takes 1 + 8 + 4 = 13,
// which makes that 13 + 13. In a non-unique key of 8 bytes the last 4 are the RecordID, so a t of
// 5 would reach into it.
TEST(IndexPage, DamagedPagesRaiseIndexCorrupt) {
  // Two entries of key size 8 from {1,2,3,0,...} and {1,2,4,0,...}: icFull packs them as
  // d t key link = 0 5 [1 2 3] L, 2 5 [4] L  (packed size 9 + 7 = 16)
  const std::vector<TDamageCase> cases = {
      {"kind 5", icFull, true, 0, {5}},
      {"key count beyond the page", icNone, true, 1, {0xFF, 0xFF}},
      {"key count one too many", icFull, true, 1, {3, 0}},
      {"packed size not the entries'", icFull, true, 11, {15, 0}},
      {"d beyond the key", icFull, true, 13 + 9, {9}},
      {"t beyond the key", icFull, true, 13 + 1, {9}},
      {"t into the RecordID", icFull, false, 13 + 1, {5}},
      {"d of 255", icDuplicateByte, true, 13 + 13, {255}},
      {"entries run past the page", icFull, true, 1, {200, 0}},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakePageOwner owner;
    owner.Values = {.KeySize = 8, .Unique = c.Unique, .Compression = c.Compression};
    TPage page(owner.File(), owner.Index);
    page.Clear(1);
    page.SetPageType(page_layout::KindLeaf);
    AddKey(page, {1, 2, 3, 0, 0, 0, 0, 0}, 1);
    AddKey(page, {1, 2, 4, 0, 0, 0, 0, 0}, 2);
    TBytes image = Image(page, owner.Size);
    std::copy(c.Bytes.begin(), c.Bytes.end(), image.begin() + ptrdiff_t(c.Offset));
    TPage back(owner.File(), owner.Index);
    back.Clear(1);
    EXPECT_EQ(ErrorOf([&] { back.ReadFrom(image); }), DEZIVA_INDEXCORRUPT);
    // A refused read leaves an empty page and not the entries unpacked before the damage was met.
    EXPECT_EQ(back.GetKeyCount(), 0);
    EXPECT_EQ(ErrorOf([&] {
                // An image one byte shorter than the page is refused as well.
                TBytes shortImage(owner.Size - 1);
                back.ReadFrom(shortImage);
              }),
              DEZIVA_INDEXCORRUPT);
  }
}

// Random mutations of valid images: every read either succeeds and packs back to an image that
// reads the same, or raises 8965. The sanitizer build turns any stray access into a failure.
TEST(IndexPage, MutatedImagesNeverReadOutsideThePage) {
  std::mt19937 random(7);
  for (const TRoundTripCase& c : RoundTripCases()) {
    // Leaves the 16 cases with small, unencrypted pages, where a changed byte meets the parser
    // directly.
    if (c.PageSize > 1024 || c.Encrypted) continue;
    TFakePageOwner owner;
    owner.Size = c.PageSize;
    owner.Values = {.KeySize = c.KeySize, .Unique = c.Unique, .Compression = c.Compression};
    TPage page(owner.File(), owner.Index);
    page.Clear(1);
    page.SetPageType(page_layout::KindLeaf);
    std::vector<TBytes> keys;
    for (int k = 0; k < 60; ++k) keys.push_back(RandomKey(random, c));
    // The keys are appended one by one, so they must already be in ascending order.
    std::sort(keys.begin(), keys.end());
    for (const TBytes& key : keys) {
      AddKey(page, key, 1);
      // The page must not be overfull when its image is taken, so the last key comes out again.
      if (page.IsOverfull()) {
        int last = page.GetKeyCount();
        page.AdjustCompression(last, false);
        page.DeleteKey(last);
        break;
      }
    }
    const TBytes valid = Image(page, owner.Size);
    for (int round = 0; round < 300; ++round) {
      TBytes image = valid;
      for (int m = 1 + int(random() % 4); m > 0; --m) {
        // A third of the hits fall in the 13-byte header and the rest in the first 64 bytes of the
        // entries.
        const size_t at = random() % 3 == 0 ? random() % 13 : 13 + random() % 64;
        // Half of the changes set a random byte and half flip a single bit, which gives values
        // close to valid ones.
        image[at] = random() % 2 ? uint8_t(random()) : uint8_t(image[at] ^ (1u << (random() % 8)));
      }
      TPage back(owner.File(), owner.Index);
      back.Clear(1);
      const uint16_t code = ErrorOf([&] { back.ReadFrom(image); });
      if (code != 0) {
        ASSERT_EQ(code, DEZIVA_INDEXCORRUPT);
        continue;
      }
      // A page read without error may still hold more than fits when packed, and such a page
      // cannot be written back.
      if (back.IsOverfull()) continue;
      TBytes again = Image(back, owner.Size);
      TPage third(owner.File(), owner.Index);
      third.Clear(1);
      third.ReadFrom(again);
      ExpectSameEntries(back, third);
    }
  }
}

}  // namespace

namespace {

// The B-tree inserts keys it reads from the same page (splits, moves); the array may move then.
TEST(IndexPage, InsertsAKeyTakenFromThePageItself) {
  TFakePageOwner owner;
  owner.Values = {.KeySize = 6, .Unique = true, .Compression = icNone};
  TPage page(owner.File(), owner.Index);
  page.Clear(1);
  page.SetPageType(page_layout::KindLeaf);
  for (uint8_t k = 1; k <= 3; ++k) AddKey(page, TBytes(6, k), k);
  for (int round = 0; round < 20; ++round) {
    int position = 0;
    // Saved before the insert, which may move the storage that GetKey points to.
    const TBytes expected(page.GetKey(page.GetKeyCount()), page.GetKey(page.GetKeyCount()) + 6);
    page.InsertKey(page.GetKey(page.GetKeyCount()), position);
    ASSERT_EQ(TBytes(page.GetKey(1), page.GetKey(1) + 6), expected);
    // The new entry copies the key but not the link of the entry it was taken from; links start at
    // 0.
    EXPECT_EQ(page.GetKeyLink(1), 0u);
  }
  EXPECT_EQ(page.GetKeyCount(), 23);
}

// A page that turns from leaf to branch or back while it holds entries keeps its keys and links;
// counts start at zero. Entries move in one block only between pages laid out alike.
TEST(IndexPage, KindChangeKeepsKeysAndLinks) {
  for (TIndexCompression compression : {icNone, icFull}) {
    SCOPED_TRACE(int(compression));
    TFakePageOwner owner;
    owner.Values = {.KeySize = 6, .Unique = true, .Compression = compression};
    TPage page(owner.File(), owner.Index);
    page.Clear(1);
    page.SetPageType(page_layout::KindLeaf);
    for (uint8_t k = 1; k <= 5; ++k) AddKey(page, TBytes(6, k), 100u + k);
    // Branch entries have room for a count, so the entries are laid out anew while five of them
    // are in the page.
    page.SetPageType(page_layout::KindBranch);
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(TBytes(page.GetKey(i), page.GetKey(i) + 6), TBytes(6, uint8_t(i)));
      EXPECT_EQ(page.GetKeyLink(i), 100u + uint32_t(i));
      EXPECT_EQ(page.GetKeyChildCount(i), 0u);
      page.SetKeyChildCount(i, 7);
    }
    EXPECT_EQ(page.GetTotalKeyCount(), 35u);
    TPage leaf(owner.File(), owner.Index);
    leaf.Clear(1);
    leaf.SetPageType(page_layout::KindLeaf);
    // The page is a branch and the target a leaf, so the move is refused and the target stays
    // empty; otherwise the link checked after the later move would not be entry 2.
    EXPECT_EQ(ErrorOf([&] { page.MoveLastEntries(2, leaf); }), DEZIVA_INDEXCORRUPT);
    page.SetPageType(page_layout::KindRootLeaf);
    EXPECT_EQ(page.GetKeyLink(5), 105u);
    // A leaf counts its own entries, so the five counts of 7 no longer matter.
    EXPECT_EQ(page.GetTotalKeyCount(), 5u);
    // Entries 4 and 5 become entries 1 and 2 of the target, so link 105 is now found at 2.
    page.MoveLastEntries(2, leaf);
    EXPECT_EQ(leaf.GetKeyLink(2), 105u);
    TPage back(owner.File(), owner.Index);
    back.Clear(1);
    TBytes image = Image(page, owner.Size);
    back.ReadFrom(image);
    ExpectSameEntries(page, back);
  }
}

}  // namespace
