#pragma once
// String helpers of the engine: short texts (at most 255 characters, as names and messages are
// kept) and the general text routines of the SQL functions. Text is single-byte Windows-1252.
//
// Results are returned as new strings, so no routine writes into a caller's buffer. Positions are
// 1-based, 0 meaning "not found"; an empty searched text is never found.
//
// Stateless and thread-safe; nothing here raises.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deziva {

inline constexpr size_t ShortTextMax = 255;

// A set of character codes: bit c of byte c / 8 (least significant bit first) for code c.
using TCharSet = std::array<uint8_t, 32>;

// --- short texts ---
std::string LeftString(std::string_view s, int32_t n);
std::string RightString(std::string_view s, int32_t n);
std::string MidString(std::string_view s, int32_t start, int32_t n);  // start is 1-based
int32_t TextPos(std::string_view sub, std::string_view s);            // case-sensitive
int32_t LastTextPos(std::string_view sub, std::string_view s);
std::string PadLeft(std::string_view s, int32_t length, char ch);  // length capped at 255
std::string RepeatString(std::string_view s, int32_t n);           // empty for n <= 0; cut at 255
// The text before the first delimiter; s becomes the text after it. Without a delimiter the
// whole s, and s becomes empty.
std::string CutFirstItem(std::string& s, char delimiter);
// The CutFirstItem pieces of s; a trailing delimiter adds no empty piece.
std::vector<std::string> SplitToList(std::string_view s, char delimiter);
std::string RemoveLineBreaks(std::string_view s);
// Each doubled quote collapsed into one, scanning from the end. quote is ' or "; any other value
// collapses doubled characters of both kinds.
std::string UndoubleQuotes(char quote, std::string_view s);
TCharSet TextToCharSet(std::string_view s);
std::string CharSetToText(const TCharSet& set);  // codes 1..255 ascending; code 0 never

// --- general texts ---
void StrTrimCharLeft(std::string& s, char ch);
void StrTrimCharRight(std::string& s, char ch);
void StrTrimChar(std::string& s, char ch);
std::string StrLeftChars(std::string_view s, int32_t n);
std::string StrRightChars(std::string_view s, int32_t n);
// s written n times; nothing for n <= 0 (so a count of 0 gives an empty text).
std::string StrRepeat(std::string_view s, int32_t n);
int32_t StrTextPos(std::string_view sub, std::string_view s);
// Non-overlapping occurrences, searching on after each match; 0 for an empty sub or s.
int32_t StrOccurrences(std::string_view sub, std::string_view s);
// length(s) + StrOccurrences(oldText, s) x (length(newText) - length(oldText)).
int64_t StrReplacedLength(std::string_view oldText, std::string_view newText, std::string_view s);
// Every occurrence of oldText replaced left to right, not overlapping; a plain copy when oldText
// is empty or equals newText.
std::string StrReplaceAll(std::string_view oldText, std::string_view newText, std::string_view s);

}  // namespace deziva
