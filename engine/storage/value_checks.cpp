#include "engine/storage/value_checks.h"

#include <limits>

namespace deziva {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool InRange(std::string_view text, int64_t lowest, int64_t highest) {
  const auto v = ParseIntegerText(text);
  return v && *v >= lowest && *v <= highest;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<int64_t> ParseIntegerText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude; 2^63 is allowed for the negative end of the range.
  constexpr uint64_t Limit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (char c : text) {
    const int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    if (magnitude > (Limit - uint64_t(d)) / uint64_t(base)) return std::nullopt;
    magnitude = magnitude * uint64_t(base) + uint64_t(d);
  }
  if (negative) return magnitude == Limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  if (magnitude == Limit) return std::nullopt;
  return int64_t(magnitude);
}

bool IsWordText(std::string_view text) { return InRange(text, 0, 65535); }

bool IsIntegerText(std::string_view text) {
  return InRange(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

bool IsSmallIntText(std::string_view text) { return InRange(text, -32768, 32767); }

bool IsLargeIntText(std::string_view text) { return ParseIntegerText(text).has_value(); }

bool IsBooleanText(std::string_view text) {
  return EqualsIgnoringCase(text, "TRUE") || EqualsIgnoringCase(text, "FALSE");
}

}  // namespace deziva
