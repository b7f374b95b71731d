#include "engine/storage/like_match.h"

#include <vector>

#include "engine/storage/keys.h"
#include "platform/os/code_page.h"

namespace deziva {

bool SqlLikeMatch(uint32_t locale, std::string_view text, std::string_view pattern, char escape) {
  const size_t n = text.size(), m = pattern.size();
  size_t t = 0, p = 0;
  size_t savedP = 0, savedT = 0;  // the last "%" and the text position it was tried at
  bool haveSaved = false;
  const auto isRun = [&](size_t q) { return escape != '%' && pattern[q] == '%'; };
  for (;;) {
    if (p + 1 == m && isRun(p)) return true;
    bool matched = false;
    if (t == n) {
      // The end of the text matches a pattern rest of "%" characters only; a run like "%%" must
      // match as "%" does.
      size_t q = p;
      while (q < m && isRun(q)) ++q;
      if (q == m) return true;
    } else {
      bool literal = false;
      if (escape != '\0' && p < m && pattern[p] == escape) {
        ++p;
        literal = true;
      }
      if (!literal && p < m && pattern[p] == '%') {
        savedP = p;
        savedT = t;
        haveSaved = true;
        ++p;
        continue;
      }
      if (p < m && ((!literal && pattern[p] == '_') || CompareLocaleChar(locale, text[t], pattern[p]) == 0)) {
        ++t;
        ++p;
        matched = true;
      }
    }
    if (matched) continue;
    if (!haveSaved) return false;
    // Let the last "%" take one more character and try again from there (savedT < n, because a
    // "%" is only saved while text remains).
    p = savedP;
    t = savedT + 1;
    haveSaved = false;
  }
}

bool WildcardCharsCompare(char a, char b, bool caseSensitive) {
  return caseSensitive ? a == b : tvos::CP1252Upper(uint8_t(a)) == tvos::CP1252Upper(uint8_t(b));
}

bool WildcardMatch(std::string_view text, std::string_view pattern, bool sqlMode, bool caseSensitive,
                   std::string_view escape) {
  const char anyRun = sqlMode ? '%' : '*';
  const size_t n = text.size(), m = pattern.size();
  const bool hasEscape = escape.size() == 1;
  // next[j]: does text from i + 1 match pattern from j; cur[j]: text from i.
  std::vector<char> next(m + 2, 0), cur(m + 2, 0);
  for (size_t j = 0; j <= m; ++j) cur[j] = (j + 1 == m && pattern[j] == anyRun) || j == m;
  for (size_t i = n; i-- > 0;) {
    cur.swap(next);
    for (size_t j = m + 1; j-- > 0;) {
      bool r = false;
      if (j == m) {
        r = false;
      } else if (j + 1 == m && pattern[j] == anyRun) {
        r = true;
      } else if (hasEscape && pattern[j] == escape[0] && m - j >= 2) {
        r = WildcardCharsCompare(pattern[j + 1], text[i], caseSensitive) && next[j + 2];
      } else if (pattern[j] == anyRun) {
        r = cur[j + 1] || next[j];
      } else if (sqlMode && pattern[j] == '_') {
        r = next[j + 1];
      } else {
        r = WildcardCharsCompare(text[i], pattern[j], caseSensitive) && next[j + 1];
      }
      cur[j] = r;
    }
  }
  return cur[0];
}

}  // namespace deziva
