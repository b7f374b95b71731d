/*
 * Slices, searches, splits and rewrites texts byte by byte. Count clamps a caller's signed length
 * to what the text holds, so the slicing routines stay within it. PadLeft and RepeatString stop
 * growing a text at ShortTextMax, whereas StrRepeat and StrReplaceAll have no such limit.
 * StrReplacedLength foretells the size of what StrReplaceAll returns, as both step through the
 * matches in the same way.
 */
#include "engine/storage/strings.h"

#include <algorithm>

namespace deziva {

namespace {

// The sign is tested before the cast, which would turn -1 into a huge size.
size_t Count(int32_t n, size_t most) {
  return n <= 0 ? 0 : std::min<size_t>(size_t(n), most);
}

bool IsQuoteToCollapse(char quote, char c) {
  if (quote == '\'' || quote == '"') return c == quote;
  return c == '\'' || c == '"';
}

}  // namespace

std::string LeftString(std::string_view s, int32_t n) {
  return std::string(s.substr(0, Count(n, s.size())));
}

std::string RightString(std::string_view s, int32_t n) {
  const size_t k = Count(n, s.size());
  return std::string(s.substr(s.size() - k));
}

std::string MidString(std::string_view s, int32_t start, int32_t n) {
  const size_t from = start <= 1 ? 0 : size_t(start) - 1;
  // Also keeps s.size() - from from wrapping below. For "abcdef", 3 and 2, from is 2 and the
  // result "cd".
  if (from >= s.size()) return {};
  return std::string(s.substr(from, Count(n, s.size() - from)));
}

int32_t TextPos(std::string_view sub, std::string_view s) {
  // find reports an empty text at 0, which would come out as position 1.
  if (sub.empty()) return 0;
  const size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : int32_t(p + 1);
}

int32_t LastTextPos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  const size_t p = s.rfind(sub);
  return p == std::string_view::npos ? 0 : int32_t(p + 1);
}

std::string PadLeft(std::string_view s, int32_t length, char ch) {
  const size_t target = Count(length, ShortTextMax);
  std::string r(s);
  if (r.size() < target) r.insert(0, target - r.size(), ch);
  return r;
}

std::string RepeatString(std::string_view s, int32_t n) {
  std::string r;
  // Ends once the length reaches 255 or more: 100 characters repeated 5 times grow to 300 and are
  // then cut.
  for (int32_t i = 0; i < n && r.size() < ShortTextMax && !s.empty(); ++i) r += s;
  if (r.size() > ShortTextMax) r.resize(ShortTextMax);
  return r;
}

std::string CutFirstItem(std::string& s, char delimiter) {
  const size_t p = s.find(delimiter);
  std::string item;
  if (p == std::string::npos) {
    item.swap(s);
  } else {
    item = s.substr(0, p);
    s.erase(0, p + 1);
  }
  return item;
}

// An empty piece between delimiters is kept: "a,,b," gives "a", "" and "b".
std::vector<std::string> SplitToList(std::string_view s, char delimiter) {
  std::vector<std::string> list;
  std::string rest(s);
  while (!rest.empty()) list.push_back(CutFirstItem(rest, delimiter));
  return list;
}

std::string RemoveLineBreaks(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') r += c;
  return r;
}

std::string UndoubleQuotes(char quote, std::string_view s) {
  std::string r(s);
  size_t i = r.size();
  while (i >= 2) {
    if (IsQuoteToCollapse(quote, r[i - 1]) && r[i - 2] == r[i - 1]) {
      r.erase(i - 1, 1);
      // Steps over the kept quote too, so that it cannot pair again: three in a row become two,
      // not one.
      i -= 2;
    } else {
      --i;
    }
  }
  return r;
}

TCharSet TextToCharSet(std::string_view s) {
  TCharSet set{};
  for (char ch : s) {
    // Where char is signed, codes above 127 would give a negative index. 'A' is 65, so byte 8, bit
    // 1.
    const auto c = static_cast<unsigned char>(ch);
    set[c / 8] = uint8_t(set[c / 8] | (1u << (c % 8)));
  }
  return set;
}

std::string CharSetToText(const TCharSet& set) {
  std::string r;
  for (int c = 1; c < 256; ++c)
    if (set[c / 8] & (1u << (c % 8))) r += char(c);
  return r;
}

void StrTrimCharLeft(std::string& s, char ch) {
  s.erase(0, std::min(s.find_first_not_of(ch), s.size()));
}

void StrTrimCharRight(std::string& s, char ch) {
  const size_t last = s.find_last_not_of(ch);
  // If s holds nothing but ch, last is npos and the whole text goes.
  s.erase(last == std::string::npos ? 0 : last + 1);
}

void StrTrimChar(std::string& s, char ch) {
  StrTrimCharRight(s, ch);
  StrTrimCharLeft(s, ch);
}

std::string StrLeftChars(std::string_view s, int32_t n) {
  return LeftString(s, n);
}

std::string StrRightChars(std::string_view s, int32_t n) {
  return RightString(s, n);
}

std::string StrRepeat(std::string_view s, int32_t n) {
  std::string r;
  if (n <= 0) return r;
  r.reserve(s.size() * size_t(n));
  for (int32_t i = 0; i < n; ++i) r += s;
  return r;
}

int32_t StrTextPos(std::string_view sub, std::string_view s) {
  return TextPos(sub, s);
}

int32_t StrOccurrences(std::string_view sub, std::string_view s) {
  if (sub.empty() || s.empty()) return 0;
  int32_t count = 0;
  for (size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + sub.size())) ++count;
  return count;
}

int64_t StrReplacedLength(std::string_view oldText, std::string_view newText, std::string_view s) {
  // Signed, since a shorter newText takes away: dropping each X from "aXbXc" gives 5 + 2 x (0 - 1)
  // = 3.
  return int64_t(s.size()) +
         int64_t(StrOccurrences(oldText, s)) * (int64_t(newText.size()) - int64_t(oldText.size()));
}

std::string StrReplaceAll(std::string_view oldText, std::string_view newText, std::string_view s) {
  if (oldText.empty() || oldText == newText) return std::string(s);
  std::string r;
  size_t from = 0;
  for (size_t p = s.find(oldText); p != std::string_view::npos; p = s.find(oldText, from)) {
    r.append(s.substr(from, p - from)).append(newText);
    // Moves on in s, not in r, so inserted text is never searched: "a" to "aa" turns "aba" into
    // "aabaa".
    from = p + oldText.size();
  }
  r.append(s.substr(from));
  return r;
}

}  // namespace deziva
