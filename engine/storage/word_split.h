#pragma once
// Splitting a text into the words of a full-text index. Two 256-character sets decide: a space
// character ends a word; an include character is taken into it (at most MaxTextWordLength, later
// ones dropped); any other character is skipped without ending the word, so "O'Brien" is one word
// "OBrien". With wildcards allowed "*" is taken like an include character (a search word "tena*").
// No case folding happens here. Every word passes the engine's token hook first.
//
// The word list is a TLocaleStringList (sorted, case-insensitive under its locale, duplicates
// kept once). Count mode stores each word's number of occurrences (at most MaxTextWordCount);
// position mode its 0-based offset of the first taken character, the first occurrence winning.
//
// Stateless and thread-safe; raises nothing (the hooks' exceptions are swallowed by the hooks).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/locale_string_list.h"
#include "engine/storage/strings.h"

namespace deziva {

class TEngineHooks;

inline constexpr size_t MaxTextWordLength = 61;
inline constexpr int32_t MaxTextWordCount = 65535;

inline bool CharSetHas(const TCharSet& set, uint8_t c) {
  return (set[c / 8u] >> (c % 8u) & 1u) != 0;
}

struct TWordSplitOptions {
  const TCharSet* SpaceChars = nullptr;
  const TCharSet* IncludeChars = nullptr;
  bool CountOccurrences = false;
  bool AllowWildcard = false;
  // The token hook and the names it is told; nullptr: every word is kept.
  const TEngineHooks* Hooks = nullptr;
  std::string TableName;
  std::string FieldName;
};

// Clears `words` and fills it with the words of `text`.
void ExtractTextIndexWords(std::string_view text, const TWordSplitOptions& options, TLocaleStringList& words);

}  // namespace deziva
