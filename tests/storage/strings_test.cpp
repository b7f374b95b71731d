/*
 * Checks the text helpers of the storage engine against exact results, mostly at the edges: empty
 * text, zero or negative counts, positions past the end and length limits. Positions count from 1,
 * and 0 means not found. The later tests cover the wording of query plans and column types, the
 * step to the next counter value, and the comparison of string lists under a locale.
 */
#include "engine/storage/strings.h"

#include <gtest/gtest.h>

#include "engine/storage/engine_utils.h"
#include "engine/storage/list_compare.h"
#include "engine/storage/locale_string_list.h"

namespace deziva {
namespace {

using List = std::vector<std::string>;

TEST(ShortTexts, PiecesAndPositions) {
  EXPECT_EQ(LeftString("abcdef", 2), "ab");
  EXPECT_EQ(LeftString("ab", 9), "ab");
  EXPECT_EQ(RightString("abcdef", 2), "ef");
  EXPECT_EQ(RightString("abc", -1), "");
  EXPECT_EQ(MidString("abcdef", 2, 3), "bcd");
  // The count may reach past the end and is cut to what is there; a start past the end gives an
  // empty text.
  EXPECT_EQ(MidString("abcdef", 6, 9), "f");
  EXPECT_EQ(MidString("abcdef", 7, 1), "");
  EXPECT_EQ(TextPos("cd", "abcdcd"), 3);
  EXPECT_EQ(LastTextPos("cd", "abcdcd"), 5);
  EXPECT_EQ(TextPos("CD", "abcd"), 0);
  EXPECT_EQ(TextPos("", "abc"), 0);
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  // These short texts stop at 255 bytes, for padding as well as for repeating: 200 times "ab"
  // would be 400 bytes and is cut to 255.
  EXPECT_EQ(PadLeft("", 300, ' ').size(), 255u);
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  EXPECT_EQ(RepeatString("ab", -2), "");
  EXPECT_EQ(RepeatString("ab", 200).size(), 255u);
}

TEST(ShortTexts, ItemsQuotesAndCharSets) {
  std::string s = "a,b,";
  // The item is returned and also removed from the variable together with its separator. Without a
  // separator the whole text is the item and the variable ends up empty.
  EXPECT_EQ(CutFirstItem(s, ','), "a");
  EXPECT_EQ(s, "b,");
  s = "rest";
  EXPECT_EQ(CutFirstItem(s, ','), "rest");
  EXPECT_EQ(s, "");
  // A separator at the end adds no empty item, but two in a row do.
  EXPECT_EQ(SplitToList("a,b,", ','), (List{"a", "b"}));
  EXPECT_EQ(SplitToList("a,,b", ','), (List{"a", "", "b"}));
  EXPECT_EQ(SplitToList("", ','), List{});
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc"), "abc");
  EXPECT_EQ(UndoubleQuotes('\'', "a''b"), "a'b");
  // Just the given quote character is reduced, so the doubled double quotes stay and four single
  // quotes become two.
  EXPECT_EQ(UndoubleQuotes('\'', "a\"\"b''''"), "a\"\"b''");
  EXPECT_EQ(UndoubleQuotes('"', "a\"\"b''"), "a\"b''");
  // With 0 as the quote character, doubled quotes of both kinds are reduced, while a lone quote
  // stays.
  EXPECT_EQ(UndoubleQuotes(0, "a\"\"b''c'\""), "a\"b'c'\"");
  // Pairs are taken from the left: the first two quotes become one and the third is left over,
  // which makes two.
  EXPECT_EQ(UndoubleQuotes('\'', "'''"), "''");
  // The length is given because the text contains a zero byte, where a plain C string would end.
  const TCharSet set = TextToCharSet(std::string("cab\0\xFF", 5));
  EXPECT_EQ(set[0], 0x01);  // code 0 is in the set
  // The text comes back in code order, whatever the input order was, and leaves out code 0.
  EXPECT_EQ(CharSetToText(set), "abc\xFF");
}

TEST(Texts, TrimRepeatSearchReplace) {
  std::string s = "xxabxx";
  StrTrimCharLeft(s, 'x');
  EXPECT_EQ(s, "abxx");
  StrTrimCharRight(s, 'x');
  EXPECT_EQ(s, "ab");
  s = "xxxx";
  StrTrimChar(s, 'x');
  EXPECT_EQ(s, "");
  EXPECT_EQ(StrLeftChars("abc", 2), "ab");
  EXPECT_EQ(StrRightChars("abc", 2), "bc");
  EXPECT_EQ(StrRepeat("ab", 0), "");  // a count of 0 writes nothing
  EXPECT_EQ(StrRepeat("ab", -1), "");
  EXPECT_EQ(StrRepeat("ab", 1), "ab");
  EXPECT_EQ(StrRepeat("ab", 3), "ababab");
  EXPECT_EQ(StrTextPos("b", "abc"), 2);
  // Matches do not overlap: in "aaaaa" they start at 1 and 3. Replacing both by one character
  // gives 5 - 2 = 3.
  EXPECT_EQ(StrOccurrences("aa", "aaaaa"), 2);
  EXPECT_EQ(StrOccurrences("", "aaa"), 0);
  EXPECT_EQ(StrOccurrences("a", ""), 0);
  EXPECT_EQ(StrReplacedLength("aa", "b", "aaaaa"), 3);
  EXPECT_EQ(StrReplaceAll("aa", "b", "aaaaa"), "bba");
  // Inserted text is not searched again; otherwise replacing "a" by "aa" would not end.
  EXPECT_EQ(StrReplaceAll("a", "aa", "aba"), "aabaa");
  EXPECT_EQ(StrReplaceAll("", "x", "abc"), "abc");
  EXPECT_EQ(int64_t(StrReplaceAll("ab", "xyz", "abcab").size()), StrReplacedLength("ab", "xyz", "abcab"));
}

TEST(PlanTexts, NamesTypesAndCounters) {
  EXPECT_EQ(OptimizationLevelName(1), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelName(3), "");
  EXPECT_EQ(JoinTypeName(2), "LEFT OUTER JOIN");
  EXPECT_EQ(SetOperationName(0), "");
  EXPECT_EQ(SetOperationName(6), "EXCEPT ALL");
  EXPECT_EQ(SetOperationName(-1), "");
  struct Case {
    int32_t type, subtype, size, scale;
    const char* text;
  } cases[] = {
      {1, 31, 21, 0, "CHAR(20)"},
      {1, 32, 11, 0, "WIDECHAR(10)"},
      {1, 50, 39, 0, "GUID"},
      {1, 0, 41, 0, "VARCHAR(40)"},
      {2, 0, 4, 0, "DATE"},
      {3, 22, 8, 0, "MEMO"},
      {3, 26, 8, 0, "GRAPHIC"},
      {3, 0, 8, 0, "BLOB"},
      {4, 0, 2, 0, "BOOLEAN"},
      {5, 0, 2, 0, "SMALLINT"},
      {6, 29, 4, 0, "AUTOINC"},
      {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 0, "MONEY"},
      {7, 0, 8, 0, "FLOAT"},
      {8, 0, 34, 4, "DECIMAL(0,4)"},
      {9, 0, 16, 0, "BYTES(16)"},
      {10, 0, 4, 0, "TIME"},
      {11, 0, 8, 0, "TIMESTAMP"},
      {12, 0, 2, 0, "WORD"},
      {15, 0, 9, 0, "VARBYTES(9)"},
      {18, 0, 8, 0, "LARGEINT"},
      {99, 0, 0, 0, ""},
      {0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlTypeName(c.type, c.subtype, c.size, c.scale), c.text) << c.text;
  // After the largest 32-bit value the counter starts again at 1 and does not overflow; a negative
  // value also leads to 1.
  EXPECT_EQ(NextCounterValue(2147483647), 1);
  EXPECT_EQ(NextCounterValue(41), 42);
  EXPECT_EQ(NextCounterValue(-5), 1);
}

TEST(StringLists, SameItemsIgnoringCaseInOrder) {
  TLocaleStringList a, b, c;
  // The bytes E9 and C9 are the small and the capital e with acute accent in Latin-1, so ignoring
  // case has to work beyond ASCII.
  for (const char* w : {"the", "and", "\xE9t\xE9"}) a.Add(w);
  for (const char* w : {"THE", "And", "\xC9T\xC9"}) b.Add(w);
  for (const char* w : {"the", "and"}) c.Add(w);
  EXPECT_TRUE(SameLocaleStringLists(0, &a, &b));
  EXPECT_FALSE(SameLocaleStringLists(0, &a, &c));
  // A missing list equals another missing list, but not an existing one, on either side.
  EXPECT_FALSE(SameLocaleStringLists(0, &a, nullptr));
  EXPECT_FALSE(SameLocaleStringLists(0, nullptr, &a));
  EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
  TLocaleStringList accented, plain;
  accented.Add("\xE9t\xE9");
  plain.Add("ete");
  EXPECT_FALSE(SameLocaleStringLists(0, &accented, &plain));
  EXPECT_TRUE(SameLocaleStringLists(1033, &accented, &plain));  // the locale ignores accents
}

}  // namespace
}  // namespace deziva
