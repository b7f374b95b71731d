/*
 * Exercises a sorted list of strings, each carrying an integer, that compares without regard to
 * case and keeps one entry per text. The adds build the order, and the searches then return their
 * result through an index argument, which receives the match or, after a miss, the position where
 * the text would be inserted. The locale decides both the order and which spellings count as the
 * same. Later tests cover stored patterns, prefix searches from a given start, and copying.
 */
#include "engine/storage/locale_string_list.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace deziva {
namespace {

TEST(LocaleStringList, AddIgnoresDuplicatesAndKeepsTheirValue) {
  TLocaleStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  // "A" sorts before "b" and takes index 0, which moves "b" to 1. Adding "a" afterwards returns
  // the index of the stored "A" and leaves both its spelling and its value 3 alone.
  EXPECT_EQ(list.AddObject("A", 3), 0);
  EXPECT_EQ(list.AddObject("a", 7), 0);  // the existing "A"
  EXPECT_EQ(list.AddObject("Zeta", 1), 2);
  EXPECT_EQ(list.AddObject("zeta", 9), 2);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), "A");
  EXPECT_EQ(list.GetObject(0), 3);
  EXPECT_EQ(list.GetObject(2), 1);
  list.SetObject(2, 5);
  EXPECT_EQ(list.GetObject(2), 5);
  EXPECT_THROW(list.Strings(3), std::out_of_range);
  EXPECT_THROW(list.SetObject(-1, 0), std::out_of_range);

  int32_t index = -1;
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 1);
  // A miss still writes the index: "c" would go between "b" at 1 and "Zeta" at 2, so it becomes 2.
  EXPECT_FALSE(list.Find("c", index));
  EXPECT_EQ(index, 2);
  index = 0;
  // Just the first character of "bx" is compared, so "b" matches.
  EXPECT_TRUE(list.FindPrefix("bx", index, 1));
  EXPECT_EQ(index, 1);
}

TEST(LocaleStringList, OrderFollowsTheLocale) {
  // Locale 0: byte order of the upper-cased texts, so "_" (0x5F) sorts after "Z" and the accented
  // word after both.
  TLocaleStringList bytes;
  // The literal is split because a hexadecimal escape takes in as many hex digits as follow, and
  // the "c" of "clair" is one.
  for (const char* word : {"\xE9"
                           "clair",
                           "eclair", "_x", "zeta"})
    bytes.Add(word);
  EXPECT_EQ(bytes.Strings(0), "eclair");
  EXPECT_EQ(bytes.Strings(1), "zeta");
  EXPECT_EQ(bytes.Strings(2), "_x");
  EXPECT_EQ(bytes.Strings(3),
            "\xE9"
            "clair");

  // German: accents are ignored, so the two spellings are one word; changing the locale re-sorts.
  TLocaleStringList german(0x0407);
  for (const char* word : {"zeta",
                           "\xE9"
                           "clair",
                           "eclair", "dorf"})
    german.Add(word);
  ASSERT_EQ(german.Count(), 3);
  // The accented spelling was added first, so it is the one kept when "eclair" arrives as a
  // duplicate.
  EXPECT_EQ(german.Strings(1),
            "\xE9"
            "clair");
  bytes.SetLocaleID(0x0407);
  EXPECT_EQ(bytes.Strings(0), "_x");
  EXPECT_EQ(bytes.Strings(3), "zeta");
  // Re-sorting keeps both spellings although they now compare equal, hence "less or equal" and no
  // check on which of the two comes first.
  for (int32_t i = 1; i < bytes.Count(); ++i) EXPECT_LE(LocaleListCompare(bytes, i - 1, i), 0);
  int32_t index = -1;
  EXPECT_TRUE(bytes.Find("ECLAIR", index));
}

TEST(LocaleStringList, FindPatternFindsPatternItemsBinarySearchWouldSkip) {
  TLocaleStringList list;
  list.Add("ab*");
  list.Add("zeta");
  int32_t index = -1;
  EXPECT_TRUE(list.FindPattern("Abacus", index));
  EXPECT_EQ(index, 0);
  // Find takes "ab*" literally, so there is no match, and 1 is the insertion position after it.
  EXPECT_FALSE(list.Find("Abacus", index));
  EXPECT_EQ(index, 1);

  // "ab*" sorts before "abc" and "abd"; a search for "abe" that probes only those would miss it.
  list.Add("abc");
  list.Add("abd");
  EXPECT_TRUE(list.FindPattern("abe", index));
  EXPECT_EQ(list.Strings(index), "ab*");
  EXPECT_TRUE(list.FindPattern("ZETA", index));
  EXPECT_EQ(list.Strings(index), "zeta");
  EXPECT_FALSE(list.FindPattern("b", index));
  EXPECT_EQ(index, 3);
}

TEST(LocaleStringList, FindPrefixGivesTheFirstMatchFromTheStart) {
  TLocaleStringList list;
  for (const char* word : {"aa", "aba", "abb", "abc", "b"}) list.Add(word);
  // Index goes in as the start and comes out as the result. "abz" with 3 characters would follow
  // "abc", giving 4; a length of 0 matches whatever item is at the start; a start of 9 is past the
  // end and comes back as the count, 5.
  struct Case {
    const char* Text;
    int32_t Start, N;
    bool Found;
    int32_t Index;
  } cases[] = {
      {"ab", 0, 2, true, 1},  {"AB", 2, 2, true, 2}, {"abz", 0, 3, false, 4}, {"ab", 4, 2, false, 4},
      {"zz", 0, 1, false, 5}, {"x", 3, 0, true, 3},  {"x", 9, 0, false, 5},
  };
  for (const Case& c : cases) {
    int32_t index = c.Start;
    EXPECT_EQ(list.FindPrefix(c.Text, index, c.N), c.Found) << c.Text << " " << c.Start;
    EXPECT_EQ(index, c.Index) << c.Text << " " << c.Start;
  }
}

TEST(LocaleStringList, AssignAndCopyAreIndependent) {
  TLocaleStringList source(0x0407);
  source.AddObject("Miete", 4);
  source.AddObject("Kaution", 2);
  TLocaleStringList target;
  target.Add("old");
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  // Assign replaces the strings and their values but leaves the target's own locale in place.
  EXPECT_EQ(target.GetLocaleID(), 0u);
  EXPECT_EQ(target.Strings(0), "Kaution");
  EXPECT_EQ(target.GetObject(1), 4);
  TLocaleStringList copy = target;
  copy.SetObject(0, 99);
  EXPECT_EQ(target.GetObject(0), 2);
  // Assigning a list to itself must not empty it before it is read.
  target.Assign(target);
  EXPECT_EQ(target.Count(), 2);
  target.Clear();
  EXPECT_EQ(target.Count(), 0);
}

}  // namespace
}  // namespace deziva
