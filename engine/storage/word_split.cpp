/*
 * Walks the text once, byte by byte, gathering taken bytes into a word that a space character or
 * the end of the text hands to the list.
 */
#include "engine/storage/word_split.h"

#include <algorithm>

#include "engine/storage/engine_hooks.h"

namespace deziva {

void ExtractTextIndexWords(std::string_view text, const TWordSplitOptions& options,
                           TLocaleStringList& words) {
  words.Clear();
  std::string word;
  int32_t position = -1;
  const auto endWord = [&] {
    if (word.empty()) return;
    const bool keep = options.Hooks == nullptr ||
                      options.Hooks->TextIndexTokenFilter(options.TableName, options.FieldName, word);
    if (keep) {
      if (options.CountOccurrences) {
        // Adding a word already listed gives its existing index, so a third occurrence raises the
        // stored 2 to 3.
        const int32_t index = words.Add(word);
        words.SetObject(index, std::min(words.GetObject(index) + 1, MaxTextWordCount));
      } else {
        // An item already present keeps its value: the first occurrence's position.
        words.AddObject(word, position);
      }
    }
    word.clear();
    position = -1;
  };
  static const TCharSet none{};
  const TCharSet& spaces = options.SpaceChars != nullptr ? *options.SpaceChars : none;
  const TCharSet& includes = options.IncludeChars != nullptr ? *options.IncludeChars : none;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    const bool star = c == '*' && options.AllowWildcard;
    // The wildcard is tested first, so an allowed "*" joins the word even when the space set
    // contains it.
    if (!star && CharSetHas(spaces, c)) {
      endWord();
      continue;
    }
    if (!star && !CharSetHas(includes, c)) continue;
    if (word.empty()) position = int32_t(i);
    // Bytes past the limit are dropped without ending the word, so a 70-byte run gives one 61-byte
    // word, not two.
    if (word.size() < MaxTextWordLength) word.push_back(char(c));
  }
  endWord();
}

}  // namespace deziva
