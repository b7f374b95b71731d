/*
 * Helpers for text, durations, names and version numbers that keep no state between calls.
 * DurationTextToMinutes reads its number with LeadingDigits and converts it with DigitsValue, and
 * AddressedName falls back on LastFirstToFirstLast, which splits with CutAtChar. What
 * MinutesToDurationText writes for a count from 0 up, DurationTextToMinutes reads back as the same
 * count.
 */
#include "data/utilities.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace tvdata {

// Cuts control characters as well as spaces. The cast to unsigned char keeps bytes above 127, as
// in UTF-8 text, from counting as negative and being cut.
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

namespace {
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digits as a number, saturated at the int range so that a huge text cannot overflow.
int DigitsValue(const std::string& digits) {
  long long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return static_cast<int>(value);
}
}  // namespace

std::string MinutesToDurationText(int minutes) {
  if (minutes < 1) return "0 minutes";
  struct TUnit {
    int Minutes;
    const char* Name;
  };
  // Listed from largest to smallest because the first exact divisor wins: 120 gives 2 Hours, 90
  // gives 90 Minutes.
  static const TUnit units[] = {{10080, "Week"}, {1440, "Day"}, {60, "Hour"}, {1, "Minute"}};
  for (const TUnit& unit : units) {
    if (minutes % unit.Minutes != 0) continue;
    int count = minutes / unit.Minutes;
    return std::to_string(count) + " " + unit.Name + (count > 1 ? "s" : "");
  }
  return "0 minutes";  // not reached: every count divides by 1
}

std::string LeadingDigits(const std::string& text) {
  std::string trimmed = Trim(text);
  size_t n = 0;
  while (n < trimmed.size() && IsDigit(trimmed[n])) ++n;
  return trimmed.substr(0, n);
}

int DurationTextToMinutes(const std::string& text) {
  std::string trimmed = Trim(text);
  std::string digits = LeadingDigits(trimmed);
  if (!digits.empty() && digits.size() == trimmed.size()) return DigitsValue(digits);
  std::string upper;
  for (char c : trimmed) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  long long factor = 1;
  // One letter anywhere decides the unit, D before H before W; with none the number is minutes. So
  // 2 weeks is 2 * 10080 = 20160.
  if (upper.find('D') != std::string::npos)
    factor = 1440;
  else if (upper.find('H') != std::string::npos)
    factor = 60;
  else if (upper.find('W') != std::string::npos)
    factor = 10080;
  // No leading number gives -1, which callers can tell from a real 0.
  if (digits.empty()) return -1;
  long long number = DigitsValue(digits);
  if (number <= 0) return static_cast<int>(number);
  long long result = number * factor;
  return result > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(result);
}

std::string CutAtChar(std::string& text, char c) {
  size_t at = text.find(c);
  std::string head;
  // Without the separator the whole text becomes the head and text is left empty.
  if (at == std::string::npos) {
    head.swap(text);
    return head;
  }
  head = text.substr(0, at);
  text.erase(0, at + 1);
  return head;
}

std::string LastFirstToFirstLast(const std::string& name) {
  std::string rest = name;
  std::string last = CutAtChar(rest, ',');
  std::string first = Trim(rest);
  // Smith, Ann becomes Ann Smith; with no comma the name is returned as it came.
  if (first.empty()) return last;
  return first + " " + last;
}

std::string AddressedName(const std::string& title, const std::string& first, const std::string& last,
                          const std::string& stored) {
  if (Trim(last).empty()) return LastFirstToFirstLast(stored);
  std::string name;
  for (const std::string& part : {Trim(title), Trim(first), Trim(last)}) {
    if (part.empty()) continue;
    if (!name.empty()) name += ' ';
    name += part;
  }
  return name;
}

TFileVersion GetExeVersion() {
  return {TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_RELEASE, TV_VERSION_BUILD};
}

std::string VersionText(const TFileVersion& v) {
  char buf[64];
  // The minor number is padded to two digits, so 3, 5, 1, 20 prints as 3.05.1.20.
  std::snprintf(buf, sizeof buf, "%d.%s%d.%d.%d", v.Major, v.Minor <= 9 ? "0" : "", v.Minor, v.Release,
                v.Build);
  return buf;
}

std::string VersionText() {
  return VersionText(GetExeVersion());
}

std::string ShortVersionText(const TFileVersion& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%s%d", v.Major, v.Minor <= 9 ? "0" : "", v.Minor);
  return buf;
}

std::string ShortVersionText() {
  return ShortVersionText(GetExeVersion());
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the second
  // pass. The extra byte of the buffer takes the terminating zero, which resize then removes.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return "";
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(size));
  return text;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Bytes outside A to Z are left alone whatever the locale, so UTF-8 text stays intact.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace tvdata
