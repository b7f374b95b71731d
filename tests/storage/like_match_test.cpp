/*
 * Tests two pattern matchers: SqlLikeMatch, with "%", "_" and an optional escape character, and
 * WildcardMatch, which switches between "*" masks and SQL wildcards. Tables of cases fix the edge
 * behaviour of both. SqlLikeMatch is also compared with ReferenceLike, a simple recursive matcher,
 * on random short inputs. Long texts with many wildcards check that matching still finishes, and a
 * locale test covers accented characters.
 */
#include "engine/storage/like_match.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/os/locale_ids.h"

namespace deziva {
namespace {

// An escape of 0 means none. "abcbc" against "%bc" needs a retry: the first "bc" leaves text over,
// so "%" must stretch to the second. An escape at the end of the pattern matches nothing, which is
// why "a%" fails against itself when "%" is the escape character.
TEST(SqlLikeMatch, CasesWithAndWithoutEscape) {
  struct Case {
    const char* text;
    const char* pattern;
    char escape;
    bool expected;
  } cases[] = {
      {"abc", "a%", 0, true},
      {"abc", "%c", 0, true},
      {"abc", "a_c", 0, true},
      {"ac", "a_c", 0, false},
      {"", "%", 0, true},
      {"", "_", 0, false},
      {"", "", 0, true},
      {"a", "", 0, false},
      {"y", "%x", 0, false},
      {"aa", "%a", 0, true},
      {"abc", "ABC", 0, false},
      {"abc", "abc", 0, true},
      {"abcbc", "%bc", 0, true},
      {"abcbd", "a%bc", 0, false},
      {"mississippi", "%iss%ppi", 0, true},
      {"a%", "a\\%", '\\', true},
      {"ab", "a\\%", '\\', false},
      {"a_", "a\\_", '\\', true},
      {"ab", "a\\_", '\\', false},
      {"a\\", "a\\\\", '\\', true},
      {"a", "a\\", '\\', false},
      {"x%y", "%\\%%", '\\', true},
      {"xy", "%\\%%", '\\', false},
      {"a%b", "a!%b", '!', true},
      // runs of "%" match like one "%", also where the text is used up
      {"", "%%", 0, true},
      {"a", "a%%", 0, true},
      {"a", "%%%a%%", 0, true},
      {"ab", "a%%_", 0, true},
      {"a", "a%%_", 0, false},
      {"abc", "%%b%%", 0, true},
      {"abc", "__%", 0, true},
      {"a", "__%", 0, false},
      {"a%", "a%", '%', false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SqlLikeMatch(0, c.text, c.pattern, c.escape), c.expected) << c.text << " LIKE " << c.pattern;
}

// Reference: the LIKE meaning written as plain recursion, fine for short texts.
bool ReferenceLike(std::string_view t, std::string_view p) {
  if (p.empty()) return t.empty();
  // "%" either matches nothing and is dropped, or takes one character and stays. For "ab" and
  // "%b", dropping it fails on 'a', taking 'a' leaves "b" and "%b", and dropping it then matches.
  // This must come before the empty-text check, because "%" also matches an empty text.
  if (p[0] == '%') return ReferenceLike(t, p.substr(1)) || (!t.empty() && ReferenceLike(t.substr(1), p));
  if (t.empty()) return false;
  return (p[0] == '_' || p[0] == t[0]) && ReferenceLike(t.substr(1), p.substr(1));
}

TEST(SqlLikeMatch, AgreesWithTheMeaningOfLikeOnRandomPatterns) {
  std::mt19937 rng(5);
  const char alphabet[] = "ab%_";
  for (int i = 0; i < 20000; ++i) {
    // Up to 6 text and 5 pattern characters keep the branching recursion cheap. Half of the
    // pattern alphabet is wildcards, and escape 0 is passed because ReferenceLike knows no
    // escapes.
    std::string text(rng() % 7, 'a'), pattern(rng() % 6, 'a');
    for (char& c : text) c = "ab"[rng() % 2];
    for (char& c : pattern) c = alphabet[rng() % 4];
    ASSERT_EQ(SqlLikeMatch(0, text, pattern, 0), ReferenceLike(text, pattern)) << text << " LIKE " << pattern;
  }
}

TEST(SqlLikeMatch, PathologicalPatternOverLongTextCompletes) {
  const std::string text(20000, 'a');
  // The text has no 'b', so a matcher that tried every placement of the earlier "a" parts would
  // practically never return. Nothing here measures time; such a regression shows up as a hanging
  // test.
  EXPECT_FALSE(SqlLikeMatch(0, text, "%a%a%a%a%a%a%a%a%a%a%a%a%b", 0));
  EXPECT_TRUE(SqlLikeMatch(0, text + "b", "%a%a%a%a%a%a%a%a%a%a%a%a%b", 0));
}

TEST(SqlLikeMatch, ComparesCharactersUnderTheLocale) {
  constexpr uint32_t usEnglish = 1033;
  // A fatal check, so the expectations below do not run without the locale's character order.
  ASSERT_TRUE(tvos::IsInstalledLocale(usEnglish));
  // The locale's character order ignores accents; locale 0 compares bytes. Neither folds case.
  EXPECT_TRUE(SqlLikeMatch(usEnglish, "caf\xE9", "cafe", 0));
  EXPECT_FALSE(SqlLikeMatch(0, "caf\xE9", "cafe", 0));
  EXPECT_FALSE(SqlLikeMatch(usEnglish, "CAFE", "cafe", 0));
  EXPECT_TRUE(SqlLikeMatch(usEnglish, "r\xE9sum\xE9s", "resum_s", 0));
}

// Runs of stars differ from SqlLikeMatch, where "%%" matches an empty text: here "**" needs at
// least one character left, so the two matchers are not interchangeable. In SQL mode "*" is an
// ordinary character, so "a*" covers only the start of "a*c" and fails.
TEST(WildcardMatch, NameMasks) {
  struct Case {
    const char* text;
    const char* pattern;
    bool sqlMode, caseSensitive;
    const char* escape;
    bool expected;
  } cases[] = {
      {"Table1.dat", "*.DAT", false, false, "", true},
      {"Table1.dat", "*.DAT", false, true, "", false},
      {"", "*", false, false, "", true},
      {"", "**", false, false, "", false},
      {"abc", "a*c", false, false, "", true},
      {"abc", "a**", false, false, "", true},
      {"ab", "ab**", false, false, "", false},  // "**" never matches the empty rest
      {"ab", "ab*", false, false, "", true},
      {"a_c", "a_c", false, false, "", true},
      {"abc", "a_c", false, false, "", false},  // "_" is a wildcard in SQL mode only
      {"abc", "a_c", true, false, "", true},
      {"abc", "a%", true, false, "", true},
      {"a*c", "a*", true, false, "", false},
      {"a%", "a\\%", true, false, "\\", true},
      {"ab", "a\\%", true, false, "\\", false},
      {"\xC9T\xC9", "\xE9t\xE9", false, false, "", true},
      {"x", "", false, false, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.text, c.pattern, c.sqlMode, c.caseSensitive, c.escape), c.expected)
        << c.text << " ~ " << c.pattern;
}

TEST(WildcardMatch, ManyStarsOverALongNameCompletes) {
  // Here too the final 'b' is absent from the text, so each star could be retried at many
  // positions before the match fails.
  const std::string text(3000, 'a');
  EXPECT_FALSE(WildcardMatch(text, "*a*a*a*a*a*a*a*a*a*a*b", false, false, ""));
}

}  // namespace
}  // namespace deziva
