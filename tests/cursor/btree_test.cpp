/*
 * Tests the B-tree index code on small trees whose shape can be predicted. A TTreeSpec is turned
 * into a field, an index descriptor, a page fixture and a TIndexTree over them, and keys built
 * from numbers go in and out through that tree. Results are checked in three ways: by walking the
 * leaves in both directions, by the tree's own page verification with an expected key count, and
 * by reading single pages. The damage tests change pages in place or make the fixture report
 * changes, then expect an error code or a restart. Many tests end by checking that no page is
 * still pinned.
 */
#include "engine/cursor/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "engine/storage/records_bitmap.h"
#include "tests/cursor/tree_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/loop_form.h"

using namespace deziva;

namespace {

using TKey = std::vector<uint8_t>;

using tvtest::ErrorOf;

// One index over field 1 of the given type (string fields of `stringSize` characters).
struct TTreeSpec {
  // The defaults give a unique, ascending, uncompressed integer index, so a test names only what
  // it changes. Page size and string size together decide how many keys fit a page, and with that
  // how soon a tree splits.
  uint32_t PageSize = 4096;
  uint8_t FieldType = ftInteger;
  uint16_t StringSize = 0;
  bool Unique = true;
  TIndexCompression Compression = icNone;
  bool Descending = false;
  uint32_t Locale = 0;
  bool SmallCache = false;
};

// The type and the character count are set before SetFieldPhysicalSize is called on the field.
TFieldDesc FieldOf(const TTreeSpec& spec) {
  TFieldDesc field;
  field.FieldNumber = 1;
  field.Name = "F";
  field.FieldType = spec.FieldType;
  field.Size = spec.StringSize;
  SetFieldPhysicalSize(field);
  return field;
}

// The single indexed field is number 1, which has to stay the FieldNumber that FieldOf gives.
// TTree calls this twice, for the fixture and for the key layout, and both must describe the same
// index.
TIndexDescriptor IndexOf(const TTreeSpec& spec) {
  TIndexDescriptor index;
  index.SetName("ByF");
  index.SetFlag(index_desc_offset::Unique, spec.Unique);
  index.SetFlag(index_desc_offset::Compression, spec.Compression);
  index.SetFlag(index_desc_offset::FieldCount, 1);
  index.SetFlag(index_desc_offset::FieldDescending, spec.Descending);
  index.SetFieldNumber(0, 1);
  // The key is the field's key bytes, one leading byte that tells a value from null, and four
  // bytes of RecordID when equal values are allowed. A unique string index of 158 characters comes
  // to 160 bytes.
  index.SetKeySize(uint16_t(FieldKeySize(FieldOf(spec)) + 1 + (spec.Unique ? 0 : 4)));
  return index;
}

// Owns one index and everything it stands on. Tests insert and delete through Tree directly; the
// methods here only build keys and inspect the result.
class TTree {
 public:
  explicit TTree(const TTreeSpec& spec)
      : Spec(spec),
        Fields{FieldOf(spec)},
        Fixture(spec.PageSize, Fields, IndexOf(spec), spec.SmallCache),
        Tree(Fixture, TKeyLayout::FromIndex(1, IndexOf(spec), Fields, spec.Locale)) {}

  // The key of a value (nullopt: null) with the RecordID suffix of a non-unique index.
  TKey Key(std::optional<int32_t> value, int32_t recordID = 0) const {
    // The buffer starts as zeros, and a null key keeps them: its leading byte stays 0 where a
    // value has 1. This makes nulls sort before every value in an ascending index.
    TKey key(Tree.Layout().KeySize, 0);
    if (value) {
      key[0] = 1;
      if (Spec.FieldType == ftInteger) {
        IntegerToKey(*value, key.data() + 1);
      } else {
        // The large offset gives values from 0 up the same number of digits, so text order equals
        // number order: 5 becomes "K100000005" and 70 becomes "K100000070". The text takes ten
        // characters; a shorter field would cut off the last digits and make different values
        // equal.
        const std::string text = "K" + std::to_string(100000000 + *value);
        std::memcpy(key.data() + 1, text.data(), std::min<size_t>(text.size(), Spec.StringSize));
      }
    }
    // The suffix fills the last four bytes. A unique index has none, so recordID is ignored there.
    if (!Spec.Unique) IntegerToKey(recordID, key.data() + key.size() - 4);
    return key;
  }
  // Copies the text without a length check, so it must fit into the key after the leading byte.
  TKey TextKey(const std::string& text) const {
    TKey key(Tree.Layout().KeySize, 0);
    key[0] = 1;
    std::memcpy(key.data() + 1, text.data(), text.size());
    return key;
  }

  // Keys and record numbers in index order, walked forwards (and checked backwards).
  std::vector<std::pair<TKey, uint32_t>> Walk() {
    // The position is already on an entry when PositionOnFirst or PositionOnLast succeeds, hence
    // the do loops: a while loop would miss that entry. Keys are copied out because the current
    // key changes with each step. An empty index gives an empty list.
    std::vector<std::pair<TKey, uint32_t>> forward, backward;
    if (Tree.PositionOnFirst()) {
      int32_t ordinal = 1;
      do {
        // Ordinals count from 1 over the whole index and not per leaf, so a wrong child count in a
        // branch can show up here.
        EXPECT_EQ(Tree.Position().Position, ordinal++);
        forward.emplace_back(TKey(Tree.CurrentKey(), Tree.CurrentKey() + Tree.Layout().KeySize),
                             Tree.CurrentRecordNumber());
      } while (Tree.Next());
    }
    if (Tree.PositionOnLast()) {
      do
        backward.emplace_back(TKey(Tree.CurrentKey(), Tree.CurrentKey() + Tree.Layout().KeySize),
                              Tree.CurrentRecordNumber());
      while (Tree.Prior());
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    return forward;
  }

  // Root page 0 means that the index has no pages, which is right only when no keys are expected.
  // Otherwise the whole tree is verified from its root against the expected count.
  bool Verify(uint64_t count) {
    const uint32_t root = Fixture.GetRootPage();
    if (root == 0) return count == 0;
    return Tree.VerifyIndexPage(root, nullptr, count);
  }

  // Prints a page and then its children, indented by level, for use in failure messages. The depth
  // limit makes the output end even when damaged links form a cycle.
  std::string Dump(uint32_t number, int depth = 0) {
    TPage& page = Page(number);
    std::string out = std::string(size_t(depth) * 2, ' ') + "#" + std::to_string(number) + " kind " +
                      std::to_string(page.GetPageType()) + " prior " + std::to_string(page.GetPriorPage()) +
                      " next " + std::to_string(page.GetNextPage()) + ":";
    for (int i = 1; i <= page.GetKeyCount(); ++i)
      out += " [" + std::string(reinterpret_cast<const char*>(page.GetKey(i)) + 6, 4) + " " +
             std::to_string(page.GetKeyLink(i)) + " " + std::to_string(page.GetKeyChildCount(i)) + "]";
    out += "\n";
    if (!page.IsLeaf() && depth < 10)
      for (int i = 1; i <= page.GetKeyCount(); ++i) out += Dump(page.GetKeyLink(i), depth + 1);
    return out;
  }

  // The page is released before the reference is returned, so inspecting pages does not disturb
  // the PinnedPages checks. The reference holds no pin of its own and is meant for use while the
  // page stays cached.
  TPage& Root() {
    TPage* page = Fixture.GetIndexPage(Fixture.GetRootPage(), false);
    Fixture.ReleasePage(page);
    return *page;
  }
  TPage& Page(uint32_t number) {
    TPage* page = Fixture.GetIndexPage(number, false);
    Fixture.ReleasePage(page);
    return *page;
  }

  // Members are initialised in this order: Fixture needs Fields, and Tree needs both Fixture and
  // Fields. Moving Tree up would build it on objects that do not exist yet.
  TTreeSpec Spec;
  std::vector<TFieldDesc> Fields;
  tvtest::TTreeFixture Fixture;
  TIndexTree Tree;
};

}  // namespace

// Follows an index from no pages to one leaf and back. Removing a key from the empty index must
// raise an error and not pass silently, and the error path too must leave nothing pinned.
TEST(IndexTreeTest, FirstKeyMakesARootLeafAndTheLastDeleteEmptiesTheIndex) {
  TTree t({});
  const TKey key = t.Key(42);
  t.Tree.InsertKey(key.data(), 7);
  EXPECT_EQ(t.Root().GetPageType(), page_layout::KindRootLeaf);
  EXPECT_TRUE(t.Tree.FindExactKey(key.data()));
  EXPECT_EQ(t.Tree.CurrentRecordNumber(), 7u);
  EXPECT_FALSE(t.Tree.Position().AtBeginning || t.Tree.Position().AtEnd);
  t.Tree.DeleteKey(key.data());
  EXPECT_EQ(t.Fixture.GetRootPage(), 0u);
  EXPECT_FALSE(t.Tree.HasKey(key.data()));
  EXPECT_FALSE(t.Tree.PositionOnFirst());
  EXPECT_EQ(ErrorOf([&] { t.Tree.RemoveKey(key.data()); }), DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(t.Fixture.PinnedPages(), 0);
}

TEST(IndexTreeTest, SevenKeysSplitFourThreeUnderANewRoot) {
  // 160-byte keys: six fit a 1024-byte leaf.
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  // Six keys of 160 bytes take 960 of the 1024 bytes. A seventh would need 1120, so the next
  // insert has to split the page.
  for (int i = 1; i <= 6; ++i) t.Tree.InsertKey(t.Key(i * 10).data(), uint32_t(i));
  EXPECT_EQ(t.Root().GetKeyCount(), 6);
  t.Tree.InsertKey(t.Key(70).data(), 7);
  TPage& root = t.Root();
  ASSERT_EQ(root.GetPageType(), page_layout::KindRootBranch);
  ASSERT_EQ(root.GetKeyCount(), 2);
  TPage& left = t.Page(root.GetKeyLink(1));
  TPage& right = t.Page(root.GetKeyLink(2));
  EXPECT_EQ(left.GetPageType(), page_layout::KindLeaf);
  EXPECT_EQ(right.GetPageType(), page_layout::KindLeaf);
  EXPECT_EQ(left.GetKeyCount(), 4);
  EXPECT_EQ(right.GetKeyCount(), 3);
  EXPECT_EQ(root.GetKeyChildCount(1) + root.GetKeyChildCount(2), 7u);
  // The second branch entry must carry the first key of the right leaf, as searches choose their
  // child by these keys. The leaf links are checked in both directions because steps forwards and
  // backwards use different ones.
  EXPECT_EQ(std::memcmp(root.GetKey(2), right.GetKey(1), t.Tree.Layout().KeySize), 0);
  EXPECT_EQ(left.GetNextPage(), uint32_t(right.GetNumber()));
  EXPECT_EQ(right.GetPriorPage(), uint32_t(left.GetNumber()));
  EXPECT_TRUE(t.Verify(7));
}

TEST(IndexTreeTest, AKeyBelowAllRewritesTheLeftmostBranchKeys) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  // At no more than six keys a leaf, a hundred keys need at least 17 leaves, which forces branch
  // levels between the root and the leaves.
  for (int i = 100; i < 200; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  ASSERT_GE(t.Fixture.IndexPageCount(), 20u);
  const TKey low = t.Key(5);
  t.Tree.InsertKey(low.data(), 5);
  // Down the leftmost path every entry 1 holds the new key.
  uint32_t number = t.Fixture.GetRootPage();
  int levels = 0;
  // Follows the first entry of each page from the root down to a leaf. A level that kept its old
  // first key would claim that nothing below it is smaller than 100, although 5 is now stored
  // there.
  for (;;) {
    TPage& page = t.Page(number);
    EXPECT_EQ(std::memcmp(page.GetKey(1), low.data(), low.size()), 0) << "level " << levels;
    if (page.IsLeaf()) break;
    number = page.GetKeyLink(1);
    ++levels;
  }
  EXPECT_GE(levels, 2);
  EXPECT_TRUE(t.Verify(101));
}

TEST(IndexTreeTest, AnEmptiedLeafIsFreedAndItsPageReused) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  // The split leaves keys 1 to 4 in the left leaf and 5 to 7 in the right one, so deleting 5 to 7
  // empties exactly the right leaf.
  for (int i = 1; i <= 7; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  const uint32_t pages = t.Fixture.IndexPageCount();
  const uint32_t rightLeaf = t.Root().GetKeyLink(2);
  for (int i = 5; i <= 7; ++i) t.Tree.DeleteKey(t.Key(i).data());
  // The root kept one entry and collapsed into the remaining leaf.
  EXPECT_EQ(t.Root().GetPageType(), page_layout::KindRootLeaf);
  EXPECT_EQ(t.Root().GetNextPage(), 0u);
  EXPECT_TRUE(t.Verify(4));
  for (int i = 5; i <= 7; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  // The same three keys cause the same split again. An unchanged page count shows that the pages
  // given up by the delete were taken again and the file did not grow.
  EXPECT_EQ(t.Fixture.IndexPageCount(), pages);
  EXPECT_TRUE(t.Verify(7));
  EXPECT_NE(rightLeaf, 0u);
}

TEST(IndexTreeTest, NonUniqueKeysOrderEqualValuesByRecordID) {
  TTree t({.Unique = false});
  // The ids go in out of order and each record number is ten times the id, so the walk must give
  // 30, 50, 90. Value 76 comes first despite its larger id 100, because the value is compared
  // before the RecordID.
  for (int32_t id : {5, 3, 9}) t.Tree.InsertKey(t.Key(77, id).data(), uint32_t(id * 10));
  t.Tree.InsertKey(t.Key(76, 100).data(), 1);
  std::vector<uint32_t> records;
  for (const auto& [key, record] : t.Walk()) records.push_back(record);
  EXPECT_EQ(records, (std::vector<uint32_t>{1, 30, 50, 90}));
  // The RecordID is ignored when looking for the value.
  ASSERT_TRUE(t.Tree.FindExactKey(t.Key(77, 0).data()));
  EXPECT_EQ(std::memcmp(t.Tree.CurrentKey(), t.Key(77).data(), 5), 0);
  // HasKey compares the whole key, suffix included, so id 4 is missing although value 77 exists.
  // Id 9 is the last of the four entries, hence ordinal 4.
  EXPECT_FALSE(t.Tree.HasKey(t.Key(77, 4).data()));
  EXPECT_TRUE(t.Tree.PositionOnKey(t.Key(77, 9).data()));
  EXPECT_EQ(t.Tree.Position().Position, 4);
}

TEST(IndexTreeTest, PreparedComparisonsOrderAsFieldByFieldOnes) {
  // Field key sizes and directions; the byte after the fields stands for a RecordID suffix.
  const std::vector<std::vector<TKeyField>> layouts = {
      {{.KeySize = 4}},
      {{.KeySize = 4, .Descending = true}},
      {{.KeySize = 4}, {.KeySize = 8}},
      {{.KeySize = 3},
       {.KeySize = 2, .Descending = true},
       {.KeySize = 9, .Descending = true},
       {.KeySize = 1}},
      {{.KeySize = 2, .Descending = true}, {.KeySize = 5}},
  };
  std::mt19937 random(7);
  for (const std::vector<TKeyField>& fields : layouts) {
    TKeyLayout prepared;
    prepared.Fields = fields;
    // Each field adds its own size and one leading byte, and four bytes of suffix follow. Fields
    // of 4 and 8 bytes give 5 + 9 + 4 = 18.
    for (const TKeyField& field : fields) prepared.KeySize = uint16_t(prepared.KeySize + field.KeySize + 1);
    prepared.KeySize = uint16_t(prepared.KeySize + 4);
    // The copy is taken before Prepare, so it keeps the general comparison and serves as the
    // reference. The assertion below makes sure that Prepare chose another one; otherwise the test
    // would compare a method with itself.
    TKeyLayout general = prepared;
    prepared.Prepare();
    ASSERT_NE(prepared.Compare, TKeyCompare::General);
    SCOPED_TRACE(testing::Message() << fields.size() << " fields, first descending " << fields[0].Descending);
    for (int i = 0; i < 3000; ++i) {
      // Few distinct byte values, so that keys often share long prefixes.
      TKey a(prepared.KeySize), b(prepared.KeySize);
      for (size_t k = 0; k < a.size(); ++k) {
        // Gives 0, 127 or 254. The last is negative as a signed byte, so a comparison that treats
        // bytes as signed would give itself away.
        a[k] = uint8_t(random() % 3 * 127);
        b[k] = random() % 4 == 0 ? uint8_t(random() % 3 * 127) : a[k];
      }
      // Half of the rounds use the full key, the others a random length from 0 up to the full
      // size, which can end in the middle of a field.
      const size_t n = random() % 2 == 0 ? a.size() : random() % (a.size() + 1);
      ASSERT_EQ(CompareKeys(prepared, a.data(), b.data(), n), CompareKeys(general, a.data(), b.data(), n))
          << "length " << n;
    }
  }
}

TEST(IndexTreeTest, KeyBytesCompareAsMemcmpAtEveryLengthAndPlace) {
  // The word-wise comparison reads words that overlap near the end: every length up to a few words,
  // with the first difference at every place and in both directions, must agree with memcmp.
  const auto sign = [](int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); };
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before it is
  // compared.
  for (size_t n = 0; n <= 27; ++n) {
    TKey a(n), b(n);
    // The bytes rise from 0x7F, so longer keys cross from 0x7F to 0x80, where signed and unsigned
    // order part. No byte is 0x00 or 0xFF, so each replacement value tried below really differs.
    for (size_t k = 0; k < n; ++k) a[k] = b[k] = uint8_t(0x7F + k);
    ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), n), 0) << "length " << n;
    for (size_t at = 0; at < n; ++at) {
      for (uint8_t other : {uint8_t(0x00), uint8_t(0xFF), uint8_t(a[at] + 1), uint8_t(a[at] - 1)}) {
        b = a;
        b[at] = other;
        // A later byte that differs the other way must not decide.
        if (at + 1 < n) b[n - 1] = uint8_t(other > a[at] ? 0x00 : 0xFF);
        ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), n), sign(std::memcmp(a.data(), b.data(), n)))
            << "length " << n << ", difference at " << at;
        ASSERT_EQ(CompareKeyBytes(b.data(), a.data(), n), sign(std::memcmp(b.data(), a.data(), n)))
            << "length " << n << ", difference at " << at;
      }
    }
  }
}

TEST(IndexTreeTest, NullsSortFirstAscendingAndLastDescending) {
  for (bool descending : {false, true}) {
    TTree t({.Descending = descending});
    // Record numbers are the values plus 100 and the null gets 1, so the expected lists read
    // directly as -8, 3, 12 with the null at one end. The negative value checks that the key form
    // keeps signed order.
    for (int v : {3, -8, 12}) t.Tree.InsertKey(t.Key(v).data(), uint32_t(v + 100));
    t.Tree.InsertKey(t.Key(std::nullopt).data(), 1);
    std::vector<uint32_t> records;
    for (const auto& [key, record] : t.Walk()) records.push_back(record);
    const std::vector<uint32_t> ascending = {1, 92, 103, 112}, reversed = {112, 103, 92, 1};
    EXPECT_EQ(records, descending ? reversed : ascending);
  }
}

// Without a locale the accented text differs from the bare one. With the locale the accent no
// longer counts, but upper and lower case still do.
TEST(IndexTreeTest, StringsCompareUnderTheTableLocale) {
  TTree plain({.FieldType = ftString, .StringSize = 10});
  TTree local({.FieldType = ftString, .StringSize = 10, .Locale = 1033});
  const TKey accented = plain.TextKey("caf\xe9"), bare = plain.TextKey("cafe"), upper = plain.TextKey("CAFE");
  const size_t n = plain.Tree.Layout().KeySize;
  EXPECT_NE(plain.Tree.CompareKeys(accented.data(), bare.data(), n), 0);
  EXPECT_EQ(local.Tree.CompareKeys(accented.data(), bare.data(), n), 0);
  EXPECT_NE(local.Tree.CompareKeys(upper.data(), bare.data(), n), 0);
  // A prefix length compares the first characters only.
  const TKey longer = plain.TextKey("cafeteria");
  // Five bytes are the leading byte and four characters, so "cafeteria" and "cafe" agree. At the
  // full length the shorter text sorts first.
  EXPECT_EQ(local.Tree.CompareKeys(longer.data(), bare.data(), 5), 0);
  EXPECT_LT(local.Tree.CompareKeys(bare.data(), longer.data(), n), 0);
}

TEST(IndexTreeTest, UniqueIndexRefusesADuplicateWith9729) {
  TTree t({});
  const TKey key = t.Key(1);
  t.Tree.InsertKey(key.data(), 1);
  try {
    // Looking for a duplicate and raising the error are separate calls, and the caller joins them
    // as is done here. The message takes its index name from IndexOf and its table name from the
    // fixture.
    if (t.Tree.HasKey(key.data())) t.Tree.RaiseDuplicateKey();
    FAIL() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_KEYVIOL);
    EXPECT_EQ(EngineErrorText(e.ErrorCode(), e.Names()),
              "Duplicate key found in the index 'ByF' of the table 'T'");
  }
  // The same descriptor under index number 0 is reported as "Primary", whatever name the
  // descriptor holds.
  TIndexTree primary(t.Fixture, TKeyLayout::FromIndex(0, IndexOf({}), t.Fields, 0));
  try {
    primary.RaiseDuplicateKey();
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.IndexName(), "Primary");
  }
}

TEST(IndexTreeTest, AProbedInsertOrDeleteLandsRightAlsoWhenTheIndexChangedSinceTheProbe) {
  // One leaf under the root, and fan-out 2, where each insert of the other tree splits pages on
  // the probed way down.
  const std::vector<TTreeSpec> specs = {
      {.PageSize = 4096, .FieldType = ftInteger},
      {.PageSize = 1024, .FieldType = ftString, .StringSize = 335, .SmallCache = true},
  };
  for (const TTreeSpec& spec : specs) {
    SCOPED_TRACE(testing::Message() << "page " << spec.PageSize);
    TTree t(spec);
    // A second tree over the same pages. Its inserts and deletes change the index behind the back
    // of t.Tree, so a way down that t.Tree remembers from a probe may no longer be right.
    TIndexTree other(t.Fixture, TKeyLayout::FromIndex(1, IndexOf(spec), t.Fields, 0));
    std::vector<std::pair<TKey, uint32_t>> expected;
    const auto add = [&](TIndexTree& tree, int32_t value) {
      const TKey key = t.Key(value);
      tree.InsertKey(key.data(), uint32_t(value + 100));
      expected.emplace_back(key, uint32_t(value + 100));
    };
    // Ten keys from 0 to 36 in steps of 4 leave gaps that the cases below fill.
    for (int32_t value = 0; value < 40; value += 4) add(t.Tree, value);
    struct TCase {
      int32_t Probed, Inserted;
      std::vector<int32_t> OthersBetween;
    };
    const std::vector<TCase> cases = {
        {1, 1, {}},          // the probed key, nothing in between: the walk is reused
        {-1, -1, {}},        // below every key (entry 0 on each level)
        {90, 90, {}},        // above every key
        {5, 6, {}},          // another key than the probed one
        {9, 9, {5, 7, 10}},  // other keys inserted since the probe, below and above it
        {14, 14, {13, 11}},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "probed " << c.Probed << " inserted " << c.Inserted);
      const TKey probed = t.Key(c.Probed);
      // The probe finds nothing, but the tree may keep the way it walked for the insert that
      // follows. The insert after the other tree's changes must not trust that way.
      EXPECT_FALSE(t.Tree.ProbeKey(probed.data()));
      for (int32_t value : c.OthersBetween) add(other, value);
      add(t.Tree, c.Inserted);
      EXPECT_TRUE(t.Tree.ProbeKey(t.Key(c.Inserted).data()));
      ASSERT_TRUE(t.Verify(expected.size())) << t.Dump(t.Fixture.GetRootPage());
    }
    // The expected list is in order of insertion, so it is sorted with the tree's own comparison
    // before it is held against the walk.
    std::sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
      return t.Tree.CompareKeys(x.first.data(), y.first.data(), x.first.size()) < 0;
    });
    EXPECT_EQ(t.Walk(), expected);
    // A probed delete whose index changed since walks again too.
    const TKey gone = t.Key(12);
    // Here the probe finds its key, then the other tree deletes key 0. The delete must still
    // remove 12 and nothing else, which the neighbour 11 and a count lowered by two confirm.
    ASSERT_TRUE(t.Tree.ProbeKey(gone.data()));
    const TKey before = t.Key(0);
    other.DeleteKey(before.data());
    t.Tree.DeleteKey(gone.data());
    EXPECT_FALSE(t.Tree.HasKey(gone.data()));
    EXPECT_FALSE(t.Tree.HasKey(before.data()));
    EXPECT_TRUE(t.Tree.HasKey(t.Key(11).data()));
    EXPECT_TRUE(t.Verify(expected.size() - 2));
  }
}

TEST(IndexTreeTest, RemovingOrReplacingAMissingKeyRaises8965AndLeavesTheTreeAsItWas) {
  // Fan-out 2: the walk down lowers the counts of several branch levels before the leaf shows
  // that the key is not there.
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 335, .SmallCache = true});
  // Thirty even values from 0 to 58, so odd numbers in that range are missing keys with neighbours
  // on both sides.
  for (int32_t value = 0; value < 60; value += 2) t.Tree.InsertKey(t.Key(value).data(), uint32_t(value + 1));
  ASSERT_FALSE(t.Page(t.Root().GetKeyLink(1)).IsLeaf());  // three levels or more
  const auto before = t.Walk();
  for (int32_t missing : {-1, 7, 31, 99}) {
    SCOPED_TRACE(testing::Message() << "missing " << missing);
    const TKey key = t.Key(missing);
    EXPECT_EQ(ErrorOf([&] { t.Tree.RemoveKey(key.data()); }), DEZIVA_INDEXCORRUPT);
    // The replacement must fail as a whole: if the old key is missing, the new key 1 must not stay
    // behind. The count check and the full walk show that lowered branch counts were put back.
    EXPECT_EQ(ErrorOf([&] { t.Tree.ReplaceKey(key.data(), t.Key(1).data(), 2); }), DEZIVA_INDEXCORRUPT);
    EXPECT_FALSE(t.Tree.HasKey(t.Key(1).data()));
    ASSERT_TRUE(t.Verify(before.size())) << t.Dump(t.Fixture.GetRootPage());
    EXPECT_EQ(t.Walk(), before);
  }
  // Keys that are there go, also at either end and in the middle of a leaf.
  for (int32_t present : {0, 58, 30}) t.Tree.RemoveKey(t.Key(present).data());
  t.Tree.ReplaceKey(t.Key(2).data(), t.Key(1).data(), 9);
  EXPECT_TRUE(t.Verify(before.size() - 3));
  EXPECT_TRUE(t.Tree.HasKey(t.Key(1).data()));
  EXPECT_FALSE(t.Tree.HasKey(t.Key(2).data()));
}

TEST(IndexTreeTest, PropertyRandomInsertsAndDeletesKeepTheTreeSound) {
  // Small caches, so that pages are evicted, written back and read again as the tree changes.
  const std::vector<TTreeSpec> specs = {
      {.PageSize = 1024, .FieldType = ftString, .StringSize = 335, .SmallCache = true},  // fan-out 2
      {.PageSize = 1024, .FieldType = ftString, .StringSize = 120, .Unique = false, .SmallCache = true},
      {.PageSize = 1024,
       .FieldType = ftString,
       .StringSize = 60,
       .Unique = false,
       .Compression = icFull,
       .SmallCache = true},
      {.PageSize = 1024,
       .FieldType = ftString,
       .StringSize = 40,
       .Compression = icDuplicateByte,
       .SmallCache = true},
      {.PageSize = 4096,
       .FieldType = ftInteger,
       .Unique = false,
       .Compression = icTrailingByte,
       .SmallCache = true},
      {.PageSize = 16384, .FieldType = ftInteger, .SmallCache = true},
  };
  for (const TTreeSpec& spec : specs) {
    SCOPED_TRACE(testing::Message() << "page " << spec.PageSize << " string " << spec.StringSize
                                    << " compression " << int(spec.Compression));
    TTree t(spec);
    std::mt19937 random(tvtest::LoopSeed(0) + spec.PageSize + spec.StringSize);
    // The model map is ordered by the tree's own comparison, so going through it gives the
    // expected index order and a key's rank is its expected ordinal.
    const auto less = [&](const TKey& a, const TKey& b) {
      return t.Tree.CompareKeys(a.data(), b.data(), a.size()) < 0;
    };
    std::map<TKey, uint32_t, decltype(less)> model(less);
    int32_t nextID = 1;
    // The short form still grows every tree past its first splits and empties it again.
    const int steps = tvtest::ByForm(3000, 6000, 20000);
    for (int step = 1; step <= steps && !testing::Test::HasFailure(); ++step) {
      // The first half inserts in about 70 of 100 steps and the second half in about 35, so the
      // tree first grows and then shrinks. An empty model always inserts, since there is nothing
      // to delete.
      const bool insert = model.empty() || random() % 100 < (step < steps / 2 ? 70 : 35);
      if (insert) {
        const int32_t value = int32_t(random() % 5000);
        const TKey key = t.Key(value, nextID++);
        // Happens in unique indexes, when a value between 0 and 4999 is drawn again. Non-unique
        // keys carry a fresh id at each insert and cannot repeat.
        if (model.count(key) != 0) {
          EXPECT_TRUE(t.Tree.HasKey(key.data()));
          continue;
        }
        const uint32_t record = random() % 100000 + 1;
        t.Tree.InsertKey(key.data(), record);
        model.emplace(key, record);
      } else {
        auto victim = model.begin();
        std::advance(victim, random() % model.size());
        t.Tree.RemoveKey(victim->first.data());
        model.erase(victim);
      }
      // Checked after each insert or delete, because a page left pinned would otherwise come to
      // light only much later, far from its cause.
      ASSERT_EQ(t.Fixture.PinnedPages(), 0) << "step " << step;
      // Every step while the tree is small, then every 8th (a full check reads every page).
      if (step <= 400 || step % 8 == 0 || model.size() < 64) {
        ASSERT_TRUE(t.Verify(model.size()))
            << "step " << step << " " << (insert ? "insert" : "delete") << "\n"
            << t.Dump(t.Fixture.GetRootPage());
      }
      if (step % 500 == 0) t.Fixture.Reload();
      if (step % 250 == 0 || step == steps) {
        // Runs after the reload above, so at every 500th step the walk also tests what was read
        // back in. Every 37th key is then looked up to check its ordinal and record number.
        const auto walked = t.Walk();
        const std::vector<std::pair<TKey, uint32_t>> expected(model.begin(), model.end());
        ASSERT_EQ(walked, expected) << "step " << step;
        int32_t rank = 1;
        for (auto it = model.begin(); it != model.end(); ++it, ++rank) {
          if (rank % 37 != 0) continue;
          ASSERT_TRUE(t.Tree.PositionOnKey(it->first.data()));
          EXPECT_EQ(t.Tree.Position().Position, rank);
          EXPECT_TRUE(t.Tree.KeyEntryExists(it->first.data(), it->second));
        }
      }
    }
    // Emptying returns every page: refilling does not grow the file.
    while (!model.empty()) {
      t.Tree.DeleteKey(model.begin()->first.data());
      model.erase(model.begin());
    }
    EXPECT_EQ(t.Fixture.GetRootPage(), 0u);
    // Taken after the index was emptied. The freed pages remain in the file, and the fifty new
    // keys must fit into them.
    const uint32_t pages = t.Fixture.IndexPageCount();
    for (int32_t i = 0; i < 50; ++i) t.Tree.InsertKey(t.Key(i, i + 1).data(), uint32_t(i + 1));
    EXPECT_EQ(t.Fixture.IndexPageCount(), pages);
    EXPECT_TRUE(t.Verify(50));
  }
}

TEST(IndexTreeTest, VerifyFindsDamageAndEndsOnCycles) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  for (int i = 1; i <= 60; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  ASSERT_TRUE(t.Verify(60));
  TPage& root = t.Root();
  ASSERT_FALSE(root.IsLeaf());
  for (int delta : {1, -1}) {
    // For -1 the unsigned cast wraps round, so the addition lowers the count by one. The line
    // after the check takes the same amount off again and restores the page.
    root.SetKeyChildCount(1, root.GetKeyChildCount(1) + uint32_t(delta));
    EXPECT_FALSE(t.Verify(60));
    root.SetKeyChildCount(1, root.GetKeyChildCount(1) - uint32_t(delta));
  }
  ASSERT_TRUE(t.Verify(60));
  // Key 60 links to record 60, which lies beyond a data file of 59 records.
  t.Fixture.Records = 59;  // a leaf link past the data file
  EXPECT_FALSE(t.Verify(60));
  t.Fixture.Records = 1000;

  // A branch entry that leads back to the root: the tree is a cycle.
  TPage& child = t.Page(root.GetKeyLink(1));
  ASSERT_FALSE(child.IsLeaf());
  const uint32_t saved = child.GetKeyLink(1);
  // Reading and inserting must also notice the cycle. Key 0 sorts below all the others, so its way
  // down leads through the first entries and meets the damaged link.
  child.SetKeyLink(1, uint32_t(root.GetNumber()));
  EXPECT_FALSE(t.Verify(60));
  EXPECT_EQ(ErrorOf([&] { t.Tree.PositionOnFirst(); }), DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { t.Tree.InsertKey(t.Key(0).data(), 1); }), DEZIVA_INDEXCORRUPT);
  // ... or back to itself, a child of the root kind check does not catch.
  child.SetKeyLink(1, uint32_t(child.GetNumber()));
  EXPECT_FALSE(t.Verify(60));
  EXPECT_EQ(ErrorOf([&] { t.Tree.HasKey(t.Key(0).data()); }), DEZIVA_INDEXCORRUPT);
  // The good link is put back before the pins are counted; the errors above must have released
  // every page they had reached.
  child.SetKeyLink(1, saved);
  EXPECT_EQ(t.Fixture.PinnedPages(), 0);
}

// A read-ahead run counts the entries from the start whose records follow on one by one in the
// step's direction: it ends at a gap, at the limit or at the leaf's end.
TEST(IndexTreeTest, ConsecutiveRunsEndAtAGapTheLimitOrTheLeafsEnd) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  for (int i = 1; i <= 5; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  TPage& leaf = *t.Tree.Position().CurrentPage;
  ASSERT_EQ(leaf.GetKeyCount(), 5);
  // The links are written straight into the single leaf, so the run lengths do not depend on
  // insertion: 10, 11, 12, then a gap, then 20 and 19.
  const uint32_t links[] = {10, 11, 12, 20, 19};
  for (int i = 1; i <= 5; ++i) leaf.SetKeyLink(i, links[i - 1]);
  struct TCase {
    int Limit, Start, Direction, Expected;
  };
  // The entries are read upwards in both directions; the direction says whether the record numbers
  // must rise or fall. Start 4 with -1 sees 20 and 19 and gives 2, while start 1 with -1 sees 10
  // and 11 and gives 1. Starts 0 and 6 lie outside the leaf's five entries, and a limit of 0
  // allows none.
  for (const TCase& c :
       {TCase{5, 1, 1, 3}, TCase{2, 1, 1, 2}, TCase{1, 1, 1, 1}, TCase{5, 3, 1, 1}, TCase{5, 4, -1, 2},
        TCase{5, 1, -1, 1}, TCase{5, 5, 1, 1}, TCase{5, 0, 1, 0}, TCase{5, 6, 1, 0}, TCase{0, 1, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "limit " << c.Limit << ", start " << c.Start << ", direction "
                                    << c.Direction);
    EXPECT_EQ(t.Tree.CountConsecutiveEntries(leaf, c.Limit, c.Start, c.Direction), c.Expected);
  }
}

TEST(IndexTreeTest, LeafChainsAreBoundedAndScannedAcrossLeaves) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  for (int i = 1; i <= 40; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  TPage& start = *t.Tree.Position().CurrentPage;
  const TKey end = t.Key(23);
  TRecordsBitmap bitmap;
  bitmap.SetSize(100);
  // The scan starts at entry 2 of the first leaf and includes the end key, so bits 2 to 23 are
  // set, 22 in all.
  EXPECT_FALSE(t.Tree.ScanRangeToBitmap(start, bitmap, 2, end.data(), end.size()));
  EXPECT_EQ(bitmap.CountBits(), 22);
  EXPECT_FALSE(bitmap.GetBit(1));
  EXPECT_TRUE(bitmap.GetBit(23));
  EXPECT_FALSE(bitmap.GetBit(24));

  // Runs of record numbers for read-ahead stop at a gap.
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  EXPECT_EQ(t.Tree.CountConsecutiveEntries(*t.Tree.Position().CurrentPage, 3, 1, 1), 3);

  // A leaf list that turns back on itself ends in 8965, not in an endless loop.
  ASSERT_TRUE(t.Tree.PositionOnLast());
  const uint32_t lastLeaf = uint32_t(t.Tree.Position().CurrentPage->GetNumber());
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  const uint32_t firstLeaf = uint32_t(t.Tree.Position().CurrentPage->GetNumber());
  // Joins the last leaf to the first. The end key 1000 lies above every stored key, so nothing but
  // the guard against cycles can end the scan.
  t.Page(lastLeaf).SetNextPage(firstLeaf);
  TRecordsBitmap all;
  all.SetSize(100);
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  const TKey top = t.Key(1000);
  EXPECT_EQ(ErrorOf([&] {
              t.Tree.ScanRangeToBitmap(*t.Tree.Position().CurrentPage, all, 1, top.data(), top.size());
            }),
            DEZIVA_INDEXCORRUPT);
  TRecordsBitmap none;
  // A filter without any bits accepts no record, so the step keeps going through the leaves and
  // meets the same cycle.
  none.SetSize(100);
  TStepLimits filter{.Filter = &none};
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  TTreePosition& p = t.Tree.Position();
  bool moved = false, restart = false;
  EXPECT_EQ(ErrorOf([&] {
              t.Tree.StepNextInFilter(*p.CurrentPage, p.Position, moved, restart, p.KeySlot, filter);
            }),
            DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(t.Fixture.PinnedPages(), 0);
}

TEST(IndexTreeTest, StepsHonourRangeAndFilter) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  for (int i = 1; i <= 30; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  TRecordsBitmap even;
  even.SetSize(30);
  for (int i = 2; i <= 30; i += 2) even.SetBit(i);
  // Both range ends count as inside. The limits hold only pointers to these keys, which must
  // therefore outlive them.
  const TKey low = t.Key(5), high = t.Key(20);
  const TStepLimits limits{
      .RangeStartKey = low.data(), .RangeEndKey = high.data(), .RangeKeyLength = low.size(), .Filter = &even};
  ASSERT_TRUE(t.Tree.PositionOnKey(t.Key(5).data()));
  TTreePosition& p = t.Tree.Position();
  std::vector<uint32_t> seen;
  bool moved = false, restart = false;
  // Each call moves on before it reports, so the start key 5 is never among the results. The odd
  // records are passed over by the filter, and the step beyond 20 ends the loop.
  while (t.Tree.StepNextInRangeAndFilter(*p.CurrentPage, p.Position, moved, restart, p.KeySlot, limits))
    seen.push_back(t.Tree.CurrentRecordNumber());
  EXPECT_EQ(seen, (std::vector<uint32_t>{6, 8, 10, 12, 14, 16, 18, 20}));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(restart);
  seen.clear();
  ASSERT_TRUE(t.Tree.PositionOnKey(t.Key(8).data()));
  // This step looks at the range but not at the filter, so the odd records 7 and 5 appear too.
  while (t.Tree.StepPriorInRange(*p.CurrentPage, p.Position, moved, restart, p.KeySlot, limits))
    seen.push_back(t.Tree.CurrentRecordNumber());
  EXPECT_EQ(seen, (std::vector<uint32_t>{7, 6, 5}));
  EXPECT_EQ(p.Position, 4);  // the step onto 4 was made and refused
}

TEST(IndexTreeTest, WalksRestartWhenTheTableChangedAndGiveUpOnlyAfterTheCap) {
  TTree t({});
  for (int i = 1; i <= 2000; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  // The fixture reports a changed table for the next three reads. The walk must start again each
  // time and still arrive at ordinal 1500.
  t.Fixture.ChangedReads = 3;
  EXPECT_TRUE(t.Tree.PositionOnKey(t.Key(1500).data()));
  EXPECT_EQ(t.Tree.Position().Position, 1500);
  // More changes than the tree is willing to restart for, so the walk must end with an error and
  // not go on for ever.
  t.Fixture.ChangedReads = 1000000;
  EXPECT_EQ(ErrorOf([&] { t.Tree.HasKey(t.Key(1).data()); }), DEZIVA_INDEXCORRUPT);
  t.Fixture.ChangedReads = 0;
  EXPECT_EQ(t.Fixture.PinnedPages(), 0);
}

TEST(IndexTreeTest, DamageThatFreshHeadersExplainRestartsTheStepInsteadOfRaising) {
  TTree t({.PageSize = 1024, .FieldType = ftString, .StringSize = 158});
  for (int i = 1; i <= 40; ++i) t.Tree.InsertKey(t.Key(i).data(), uint32_t(i));
  ASSERT_TRUE(t.Tree.PositionOnFirst());
  // Leaf copies on their last key whose next link another process's writes would explain: past
  // the known page count (a new leaf), or a leaf that does not link back (the list changed since).
  const auto copyWithNext = [&](uint32_t next) {
    std::unique_ptr<TPage> leaf = t.Fixture.NewPage();
    leaf->Assign(*t.Tree.Position().CurrentPage);
    leaf->SetNextPage(next);
    return leaf;
  };
  TPage& second = t.Page(t.Tree.Position().CurrentPage->GetNextPage());
  // The first number lies one past the last known page. The second is the third leaf, which links
  // back to the second leaf and not to the one copied here.
  for (const uint32_t next : {t.Fixture.IndexPageCount() + 1, second.GetNextPage()}) {
    SCOPED_TRACE(next);
    ASSERT_NE(next, 0u);
    std::unique_ptr<TPage> leaf = copyWithNext(next);
    // Starting on the last entry forces the step to follow the next link; from any earlier entry
    // it would stay within the leaf.
    int entry = leaf->GetKeyCount();
    int32_t ordinal = entry;
    bool moved = false, restart = false;
    // Allows one recheck to report a change. The first step uses it up, asks for a restart and
    // leaves the entry where it was; the second finds no change to explain the link and raises the
    // error.
    t.Fixture.ChangedRechecks = 1;
    EXPECT_FALSE(t.Tree.StepNext(*leaf, ordinal, moved, restart, entry));
    EXPECT_TRUE(restart);
    EXPECT_EQ(t.Fixture.ChangedRechecks, 0);
    EXPECT_EQ(entry, leaf->GetKeyCount());
    // Fresh headers that show no change: the damage stands.
    EXPECT_EQ(ErrorOf([&] { t.Tree.StepNext(*leaf, ordinal, moved, restart, entry); }), DEZIVA_INDEXCORRUPT);
  }
  EXPECT_EQ(t.Fixture.PinnedPages(), 0);
}
