/*
 * Turns numbers and date-times into text from format patterns. FormatFloat splits its pattern into
 * sections, picks one by the sign of the value and has FormatSection round, group and place the
 * digits. FormatDateTime walks its pattern once from left to right, replacing runs of letters with
 * date or time parts. Separators and the short date pattern come from one shared settings object,
 * so a change there shows in later calls.
 */
#include "platform/dataset/formats.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/dataset/variant.h"

namespace tvds {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

// Splits at semicolons outside quotes and keeps the quote marks, because FormatSection needs them
// to tell literals from placeholders. The result has at least one element, so sections[0] exists
// even for an empty format.
std::vector<std::string> Sections(const std::string& format) {
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// Expects a magnitude of zero or more; FormatFloat deals with the sign. The first pass counts
// placeholders, the second writes the literals around the finished number.
std::string FormatSection(const std::string& section, double magnitude) {
  // Scan the placeholders.
  int intDigits = 0, firstZero = -1, fracZeros = 0, fracDigits = 0;
  bool thousands = false, point = false;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '.') {
      point = true;
    } else if (c == ',') {
      if (!point) thousands = true;
    } else if (c == '0' || c == '#') {
      if (point) {
        ++fracDigits;
        // The last 0 after the point sets how many decimals stay: "0.0#" turns 2.50 into 2.5 but
        // keeps 2.0.
        if (c == '0') fracZeros = fracDigits;
      } else {
        ++intDigits;
        if (c == '0' && firstZero < 0) firstZero = intDigits - 1;
      }
    }
  }
  // Zeros are forced from the first 0 up to the point: "#,##0" has four places with the first 0 at
  // index 3, so one digit is the minimum.
  int intZeros = firstZero < 0 ? 0 : intDigits - firstZero;
  // Round to the decimals the format shows.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", fracDigits, magnitude);
  std::string digits = buf;
  std::string whole = digits, frac;
  if (auto dot = digits.find('.'); dot != std::string::npos) {
    whole = digits.substr(0, dot);
    frac = digits.substr(dot + 1);
  }
  // A lone zero is dropped so that "#.##" shows 0.5 without a leading zero; the padding below
  // restores it where the format has a 0.
  if (whole == "0") whole.clear();
  while (static_cast<int>(whole.size()) < intZeros) whole.insert(whole.begin(), '0');
  while (static_cast<int>(frac.size()) > fracZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
  if (thousands) {
    std::string grouped;
    int n = static_cast<int>(whole.size());
    for (int i = 0; i < n; ++i) {
      // Counts from the right: seven digits get a separator before indexes 1 and 4. Padding zeros
      // are grouped too, as they are already in place.
      if (i > 0 && (n - i) % 3 == 0) grouped += FormatSettings().ThousandSeparator;
      grouped += whole[static_cast<size_t>(i)];
    }
    whole = grouped;
  }
  std::string number = whole;
  if (!frac.empty()) number += FormatSettings().DecimalSeparator + frac;
  if (number.empty()) number.push_back('0');
  // Write the section with the number at the place of its first placeholder.
  std::string out;
  bool placed = false;
  quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      // The whole number goes in at the first placeholder and later ones write nothing, so a
      // section without placeholders yields just its literal text.
      if (!placed) {
        out += number;
        placed = true;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatFloat(const std::string& format, double value) {
  if (format.empty()) return FloatToText(value);
  std::vector<std::string> sections = Sections(format);
  // The section is chosen before rounding, so only an exact zero takes the third one. An empty
  // section falls through to the first.
  if (value == 0 && sections.size() >= 3 && !sections[2].empty()) return FormatSection(sections[2], 0);
  // No minus is added here; the section supplies its own mark, as in "0.00;(0.00)".
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) return FormatSection(sections[1], -value);
  std::string text = FormatSection(sections[0], std::fabs(value));
  if (value < 0) {
    // A value that rounds to zero shows no sign.
    bool nonZero = false;
    for (char c : text)
      if (c >= '1' && c <= '9') nonZero = true;
    // The sign goes ahead of leading literals too: -5 with "$0" gives "-$5".
    if (nonZero) text = "-" + text;
  }
  return text;
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  static const char* const months[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
  static const char* const days[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  int y, mo, d, h, mi, s, z;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, z);
  // The marker usually follows the hour in the pattern, so it must be found before the main loop
  // writes any hour.
  bool twelve = false;
  for (size_t i = 0; i + 4 < format.size() + 1; ++i) {
    std::string part = format.substr(i, 5);
    if (part == "am/pm" || part == "AM/PM") twelve = true;
  }
  auto pad = [](int v, int width) {
    std::string t = std::to_string(v);
    while (static_cast<int>(t.size()) < width) t.insert(t.begin(), '0');
    return t;
  };
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = format[i];
    char lower = static_cast<char>(c | 0x20);
    if (c == '"' || c == '\'') {
      size_t end = format.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (end == std::string::npos) end = format.size();
      out += format.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Must come before the letter runs, or the m's of the marker would be read as month or
    // minutes.
    if (format.compare(i, 5, "am/pm") == 0 || format.compare(i, 5, "AM/PM") == 0) {
      out += h < 12 ? (c == 'a' ? "am" : "AM") : (c == 'a' ? "pm" : "PM");
      i += 5;
      continue;
    }
    size_t n = (lower >= 'a' && lower <= 'z') ? run(lower) : 0;
    switch (n ? lower : 0) {
      case 'y':
        out += n <= 2 ? pad(y % 100, 2) : pad(y, 4);
        break;
      case 'm':
        // After an hour, m or mm means minutes, once: in "hh:mm dd/mm" the second mm is the month.
        // The flag stays set until such a run uses it.
        if (afterHour && n <= 2) {
          out += pad(mi, n == 2 ? 2 : 1);
          afterHour = false;
        } else {
          out += n == 1   ? std::to_string(mo)
                 : n == 2 ? pad(mo, 2)
                 : n == 3 ? std::string(months[mo - 1], 3)
                          : std::string(months[mo - 1]);
        }
        break;
      case 'd': {
        // The table starts at Sunday, so this relies on DayOfWeek giving 1 for Sunday.
        int wd = DayOfWeek(value) - 1;
        out += n == 1   ? std::to_string(d)
               : n == 2 ? pad(d, 2)
               : n == 3 ? std::string(days[wd], 3)
                        : std::string(days[wd]);
        break;
      }
      case 'h': {
        // On the 12-hour clock 0 and 12 both show 12, and 13 shows 1.
        int hh = twelve ? (h % 12 == 0 ? 12 : h % 12) : h;
        out += pad(hh, n >= 2 ? 2 : 1);
        afterHour = true;
        break;
      }
      case 'n':
        out += pad(mi, n >= 2 ? 2 : 1);
        break;
      case 's':
        out += pad(s, n >= 2 ? 2 : 1);
        break;
      case 'z':
        out += pad(z, n >= 3 ? 3 : 1);
        break;
      default:
        out += c;
        i += 1;
        // Skips the advance by n below, since just one character was copied.
        continue;
    }
    i += n;
  }
  return out;
}

std::string ShortDateText(TDateTime value) {
  return FormatDateTime(FormatSettings().ShortDateFormat, value);
}

std::string ShortDateTimeText(TDateTime value) {
  // Midnight shows the date alone; 30 seconds past it still adds " 00:00".
  const bool hasTime = TimeToMSecs(value) != 0;
  return hasTime ? ShortDateText(value) + FormatDateTime(" hh:nn", value) : ShortDateText(value);
}

}  // namespace tvds
