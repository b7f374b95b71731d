#pragma once
// SQL LIKE and the wildcard match of file and table names.
//
// Neither matcher backtracks exponentially: SqlLikeMatch keeps a single restart point (the last
// "%"), so it takes at most length(text) x length(pattern) steps; WildcardMatch evaluates its
// rules over pairs of text and pattern positions, each pair once.
//
// Stateless and thread-safe; nothing here raises.

#include <cstdint>
#include <string_view>

namespace deziva {

// The SQL LIKE test: "%" matches any run of characters (also none), "_" exactly one; escape (0 =
// none) makes the next pattern character literal. Characters match when CompareLocaleChar finds
// them equal under the locale; no case is folded here.
bool SqlLikeMatch(uint32_t locale, std::string_view text, std::string_view pattern, char escape);

// Equality of two characters as the wildcard match compares them: bytes when case-sensitive,
// else without regard to case (Windows-1252 case table).
bool WildcardCharsCompare(char a, char b, bool caseSensitive);

// Wildcard match of names. The any-run character is "%" in SQL mode and "*" otherwise; "_" matches
// one character in SQL mode only. A one-character escape text makes the next pattern character
// literal. Rules, first that applies wins, for the rest of text and pattern:
//   1. the pattern is exactly the any-run character: match;
//   2. the text is empty: match only when the pattern is empty too (so "**" does not match "");
//   3. escape followed by a character: that character must equal the text's first;
//   4. any-run character: it matches nothing, or one more character of the text;
//   5. SQL mode "_": any one character;
//   6. otherwise the first characters must be equal.
bool WildcardMatch(std::string_view text, std::string_view pattern, bool sqlMode, bool caseSensitive,
                   std::string_view escape);

}  // namespace deziva
