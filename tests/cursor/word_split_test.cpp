/*
 * Checks how text is broken into index words, using the default separator and include sets. Each
 * case passes a string through one helper, which fills the options, runs the extraction and
 * returns the word list as a map, so that a single comparison covers both the words and their
 * numbers. Those numbers are zero-based character offsets, or occurrence totals when counting is
 * asked for.
 */
#include "engine/storage/word_split.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "engine/cursor/text_params.h"
#include "engine/storage/engine_hooks.h"

using namespace deziva;

namespace {

std::map<std::string, int32_t> Split(std::string_view text, bool count = false, bool wildcard = false,
                                     const TEngineHooks* hooks = nullptr) {
  const TTextIndexParams& params = DefaultTextIndexParams();
  TWordSplitOptions options;
  options.SpaceChars = &params.SpaceChars;
  options.IncludeChars = &params.IncludeChars;
  options.CountOccurrences = count;
  options.AllowWildcard = wildcard;
  options.Hooks = hooks;
  options.TableName = "T";
  options.FieldName = "Note";
  TLocaleStringList words;
  ExtractTextIndexWords(text, options, words);
  std::map<std::string, int32_t> result;
  // A word listed twice would keep its later number here, so "a b a" giving 0 for "a" also shows
  // that the repeat added no entry.
  for (int32_t i = 0; i < words.Count(); ++i) result[words.Strings(i)] = words.GetObject(i);
  return result;
}

using TWords = std::map<std::string, int32_t>;

TEST(WordSplitTest, SeparatorsEndWordsAndOtherCharactersAreDropped) {
  // Positions of the first taken character; the pound sign (163) is a letter of the include set.
  const std::string text = std::string("alpha-beta, 12/34: ") + char(163) + "56";
  EXPECT_EQ(
      Split(text),
      (TWords{{"alpha", 0}, {"beta", 6}, {"12", 12}, {"34", 15}, {std::string(1, char(163)) + "56", 19}}));
  EXPECT_EQ(Split("O'Brien said"), (TWords{{"OBrien", 0}, {"said", 8}}));
  // A word whose first characters are dropped takes the offset of its first taken one.
  EXPECT_EQ(Split("x 'abc"), (TWords{{"x", 0}, {"abc", 3}}));
  EXPECT_EQ(Split(" ,.-;: "), TWords{});
  EXPECT_EQ(Split(""), TWords{});
  // One list entry per word whatever its case: the first occurrence's position.
  EXPECT_EQ(Split("a b a"), (TWords{{"a", 0}, {"b", 2}}));
}

TEST(WordSplitTest, CountsCapWordsAreCutAndWildcardsJoinTheWord) {
  std::string many;
  // 70000 occurrences go past the cap, so the total stops at 65535 instead of wrapping.
  for (int i = 0; i < 70000; ++i) many += "x ";
  EXPECT_EQ(Split(many, true), (TWords{{"x", 65535}}));
  EXPECT_EQ(Split("foo Foo foo", true), (TWords{{"foo", 3}}));
  const std::string run(75, 'a');
  EXPECT_EQ(Split(run), (TWords{{std::string(61, 'a'), 0}}));
  // The 14 characters beyond the cut are still consumed: the run covers offsets 3 to 77, so "out"
  // starts at 79 and no second word comes from the tail.
  EXPECT_EQ(Split("in " + run + " out"), (TWords{{"in", 0}, {std::string(61, 'a'), 3}, {"out", 79}}));
  EXPECT_EQ(Split("tena*", false, true), (TWords{{"tena*", 0}}));
  EXPECT_EQ(Split("tena*", false, false), (TWords{{"tena", 0}}));
}

TEST(WordSplitTest, TheTokenHookVetoesWordsAndOneThatThrowsKeepsThem) {
  TEngineHooks hooks;
  hooks.SetTextIndexTokenFilterHandler(
      nullptr, [](void*, const std::string&, const std::string&, const std::string& word, bool& include) {
        // Other words leave the flag untouched, so "here" is kept only because it arrives true.
        if (word == "the") include = false;
        if (word == "boom") throw std::runtime_error("hook failed");
      });
  EXPECT_EQ(Split("the boom here", false, false, &hooks), (TWords{{"boom", 4}, {"here", 9}}));
}

}  // namespace
