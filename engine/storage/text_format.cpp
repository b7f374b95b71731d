/*
 * Converts dates, times, timestamps, numbers, currency amounts and booleans between text and their
 * binary values. A date is a day number where 1 is 0001-01-01, a time is milliseconds since
 * midnight, a timestamp is a double of day number times MSecsPerDay plus that time, and currency
 * is an int64 in ten-thousandths. Small scanners at the top feed the Try functions, which report
 * failure as false, and the string parsers, which throw EConvertError through RaiseConvertError.
 * One group of parsers and writers has a fixed layout, another follows letter patterns given by
 * the caller. The conversions at the end overwrite a buffer with the converted value and turn
 * conversion errors into a false result.
 */
#include "engine/storage/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/storage/bcd_value.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {

// Templates for RaiseConvertError, which puts the offending text in place of the %s.
constexpr const char* InvalidDate = "'%s' is not a valid date";
constexpr const char* InvalidTime = "'%s' is not a valid time";
constexpr const char* InvalidDateTime = "'%s' is not a valid date and time";
constexpr const char* InvalidBoolean = "'%s' is not a valid boolean";
constexpr const char* InvalidFloat = "'%s' is not a valid floating point value";

// Narrower than Trim: a line break or other control character is not a blank here, so ReadInteger
// rejects it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Drops every character up to and including the space from both ends. The cast to unsigned char
// matters where char is signed: without it, bytes above 127 would compare as negative and be
// trimmed too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Folds ASCII letters without consulting the locale; all other bytes pass unchanged.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Position of `word` in `text` ignoring ASCII case, or npos.
size_t FindNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < word.size() && match; ++k) match = Upper(text[i + k]) == Upper(word[k]);
    if (match) return i;
  }
  return std::string_view::npos;
}

// With equal lengths a match can start only at position 0, so the search doubles as a comparison.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FindNoCase(a, b) == 0;
}

// Digits-only reader of an unsigned magnitude with overflow check.
bool ReadMagnitude(std::string_view digits, int base, uint64_t limit, uint64_t& value) {
  // Rejects what is left of a lone sign or a bare "$" once the caller has removed the prefix.
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Tests value * base + d <= limit without computing a product that could wrap. With limit
    // 2147483648 and value 214748364 in base 10, the digit 8 passes and 9 fails.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return true;
}

// Integer text: blanks, sign, decimal or hex digits. Hex may fill every bit (a "$FFFFFFFF" is -1).
bool ReadInteger(std::string_view text, int bits, int64_t& value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  // The sign is read before the hex prefix, so "-$10" gives -16. Trailing blanks are not skipped
  // and make the text invalid.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  const uint64_t maxPositive = (uint64_t{1} << (bits - 1)) - 1;
  // A shift by 64 would be undefined for a 64-bit type, hence the separate case for the full mask.
  const uint64_t hexLimit = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint64_t magnitude;
  // The decimal limit is one above the largest positive value so that the smallest negative number
  // can be read; the check after the hex branch refuses that extra value when there is no minus
  // sign.
  if (!ReadMagnitude(text, base, base == 16 ? hexLimit : maxPositive + 1, magnitude)) return false;
  if (base == 16 && magnitude > maxPositive) {
    // Hex fills the two's complement pattern.
    const int64_t wrapped =
        bits == 64 ? static_cast<int64_t>(magnitude)
                   : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(magnitude)));
    value = negative ? -wrapped : wrapped;
    return !(negative && wrapped == INT64_MIN);
  }
  if (!negative && magnitude > maxPositive) return false;
  // Negating as unsigned lets a magnitude of 2^63 become INT64_MIN without signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Decimal number syntax: [sign] digits [sep digits] [(E|e) [sign] digits], at least one digit in
// the mantissa. Splits it into sign, mantissa digits (point removed), the position of the point and
// the exponent.
struct TDecimalText {
  bool Negative = false;
  // Leading zeros are kept; TryTextToCurrency strips them itself.
  std::string Digits;
  int PointExponent = 0;  // value = Digits x 10^PointExponent
};

// Digits are appended to `out` and its sign is set only when one is present, so callers must pass
// a fresh object. "-12.50e3" with separator '.' gives Negative, Digits "1250" and PointExponent 3
// - 2 = 1, that is -12500.
bool ScanDecimal(std::string_view text, char separator, TDecimalText& out) {
  text = Trim(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.Negative = text[i++] == '-';
  int fractionDigits = 0;
  bool seenPoint = false, anyDigit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      out.Digits.push_back(c);
      anyDigit = true;
      if (seenPoint) ++fractionDigits;
    } else if (c == separator && !seenPoint) {
      // A second separator does not enter this branch; it ends the mantissa and then fails the
      // check for leftover characters.
      seenPoint = true;
    } else {
      break;
    }
  }
  // Refuses empty text, a lone separator and an exponent without a mantissa such as "e5".
  if (!anyDigit) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negExp = text[i++] == '-';
    const size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The value stops growing once it reaches 100000, so it stays below a million and fits an
      // int, while the remaining exponent digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    // "1e" and "1e+" are errors, not a 1 with something behind it.
    if (i == start) return false;
    if (negExp) exponent = -exponent;
  }
  if (i != text.size()) return false;
  out.PointExponent = static_cast<int>(exponent) - fractionDigits;
  return true;
}

// Pads with zeros on the left up to `width`; a longer value is written in full, not cut.
void AppendPadded(std::string& out, int64_t value, int width) {
  // The longest int64_t text has 20 characters, so to_chars cannot run out of room and its error
  // code can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  const int length = static_cast<int>(end - buf);
  for (int k = length; k < width; ++k) out.push_back('0');
  out.append(buf, end);
}

// Splits a timestamp value into day number and milliseconds of the day.
void SplitTimestamp(double timestamp, int32_t& day, uint32_t& msecs) {
  // Rounding to whole milliseconds comes before the split, so a fraction just below midnight
  // carries into the next day instead of giving a time of a full day.
  const double rounded = std::round(timestamp);
  // Flooring, unlike truncating, keeps the time part positive for negative timestamps: -1 becomes
  // day -1 at its last millisecond.
  const double dayPart = std::floor(rounded / static_cast<double>(MSecsPerDay));
  // Converting a double outside the int32_t range would be undefined, so extreme timestamps are
  // held at the nearest end of the range.
  day = static_cast<int32_t>(std::clamp(dayPart, -2147483648.0, 2147483647.0));
  const double rest = rounded - dayPart * static_cast<double>(MSecsPerDay);
  msecs = static_cast<uint32_t>(std::clamp(rest, 0.0, static_cast<double>(MSecsPerDay - 1)));
}

// `part` is the piece to read, `whole` the complete input quoted in the error message, so the user
// sees the text as it was entered.
int32_t ParseIntPart(std::string_view part, std::string_view whole, const char* message) {
  int64_t v;
  // ReadInteger can return a value beyond 32 bits: "-$80000000" negates -2147483648 and yields
  // 2147483648, which the range test catches.
  if (!ReadInteger(part, 32, v) || v < INT32_MIN || v > INT32_MAX) RaiseConvertError(message, whole);
  return static_cast<int32_t>(v);
}

// Uses the local time zone, so the date changes at local midnight. tm_year counts from 1900 and
// tm_mon from 0, hence the corrections.
int32_t LocalClockToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int32_t day = 0;
  TryEncodeEngineDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, day);
  return day;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February are counted with the previous year, which makes the year start in March
  // and puts the leap day at its very end.
  y -= m <= 2;
  // Rounds down for negative years as well, so the year within the 400-year era stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since March 1. The expression (153 * k + 2) / 5 gives the days before month k counted
  // from March: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years and 719468 the distance from 0000-03-01 to
  // 1970-01-01. For 1970-01-01 the era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Makes 0001-01-01 day number 1. Encoding subtracts this offset and decoding adds it, so both must
// use the same value; 1970-01-01 becomes day 719163.
const int64_t DayOneOffset = DaysFromCivil(1, 1, 1) - 1;  // day number = civil days - offset

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// The static object is built on the first call and lives until the program ends, so callers may
// keep the reference.
const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

// Replaces the first %s by plain insertion, so a percent sign within the user's text has no
// special meaning. Every path ends in the throw, which is why callers need no return after it.
void RaiseConvertError(std::string_view format, std::string_view text) {
  std::string message;
  const size_t at = format.find("%s");
  if (at == std::string_view::npos) {
    message = format;
  } else {
    message.append(format.substr(0, at)).append(text).append(format.substr(at + 2));
  }
  throw EConvertError(message);
}

bool TryEncodeEngineDate(int year, int month, int day, int32_t& dayNumber) {
  static constexpr int DaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below. On failure dayNumber keeps its
  // previous value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int last = DaysInMonth[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > last) return false;
  dayNumber = static_cast<int32_t>(DaysFromCivil(year, month, day) - DayOneOffset);
  return true;
}

// Accepts every int32_t, including day numbers outside the years 1 to 9999 that
// TryEncodeEngineDate would refuse.
void DecodeEngineDate(int32_t dayNumber, int& year, int& month, int& day) {
  // Inverse of DaysFromCivil.
  int64_t z = static_cast<int64_t>(dayNumber) + DayOneOffset + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days gathered so far in the era before dividing by 365. The last term handles
  // day 146096, the leap day that closes the era, which would otherwise count as year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Month index 0 is March, so 10 and 11 are January and February; these belong to the next civil
  // year, which the line below adds.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Refuses 24:00 and a leap second of 60, so each accepted time lies within one day.
bool TryEncodeEngineTime(int hour, int minute, int second, int msec, uint32_t& msecs) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // 13:05:30.250 becomes ((13 * 60 + 5) * 60 + 30) * 1000 + 250 = 47130250.
  msecs = static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 1000 + msec);
  return true;
}

// A Today function in the settings takes precedence over the system clock. The result decides the
// century of two-digit years in ParseDateWithFormat.
int32_t TodayDayNumber(const TFormatSettings& settings) {
  return settings.Today ? settings.Today() : LocalClockToday();
}

int CurrentYear(const TFormatSettings& settings) {
  int y, m, d;
  DecodeEngineDate(TodayDayNumber(settings), y, m, d);
  return y;
}

// Leaves `value` unchanged on failure. The range test is needed for the same reason as in
// ParseIntPart.
bool TryTextToInt32(std::string_view text, int32_t& value) {
  int64_t v;
  if (!ReadInteger(text, 32, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryTextToInt64(std::string_view text, int64_t& value) {
  return ReadInteger(text, 64, value);
}

bool TryTextToFloat(std::string_view text, char decimalSeparator, double& value) {
  TDecimalText scanned;
  if (!ScanDecimal(text, decimalSeparator, scanned)) return false;
  // Rebuilds the number as digits and exponent, such as "1250e1", because std::from_chars knows
  // '.' alone as a decimal point. The sign is put back after parsing.
  std::string canonical = scanned.Digits + "e" + std::to_string(scanned.PointExponent);
  double parsed = 0;
  auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), parsed);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as 0; overflow fails.
    if (std::isinf(parsed) || scanned.PointExponent > 0) return false;
    parsed = 0;
  } else if (ec != std::errc() || end != canonical.data() + canonical.size()) {
    return false;
  }
  value = scanned.Negative ? -parsed : parsed;
  return std::isfinite(value);
}

// Works on the decimal digits instead of going through a double, so amounts are not disturbed by
// binary fractions. "1.23456" has exponent -5 + 4 = -1: five digits are kept as 12345 and the
// dropped 6 rounds this up to 12346, that is 1.2346.
bool TryTextToCurrency(std::string_view text, char decimalSeparator, int64_t& value) {
  TDecimalText scanned;
  if (!ScanDecimal(text, decimalSeparator, scanned)) return false;
  // Drop leading zeros; a value needs at most 19 digits plus the rounding digit.
  std::string_view digits = scanned.Digits;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  int exponent = scanned.PointExponent + 4;  // currency units = digits x 10^exponent
  // Zero is settled before the length check, since "0e99" would otherwise count as too large.
  if (digits == "0") {
    value = 0;
    return true;
  }
  // The sum is the number of digits of the result, and the largest int64_t has 19. This also keeps
  // the 128-bit arithmetic and the multiplication loop below within bounds.
  if (static_cast<int64_t>(digits.size()) + exponent > 19) return false;
  unsigned __int128 units = 0;
  bool roundUp = false;
  // Number of leading digits that survive. It is 0 for "0.00005", where the 5 itself is the
  // rounding digit and gives one unit, and -1 for "0.000005", where no digit reaches the rounding
  // place and the result is 0.
  const int64_t keep = static_cast<int64_t>(digits.size()) + std::min(exponent, 0);
  for (int64_t k = 0; k < static_cast<int64_t>(digits.size()); ++k) {
    if (k < keep)
      units = units * 10 + static_cast<unsigned>(digits[static_cast<size_t>(k)] - '0');
    else if (k == keep)
      roundUp = digits[static_cast<size_t>(k)] >= '5';
  }
  for (int k = 0; k < exponent; ++k) units *= 10;
  // Rounding acts on the magnitude before the sign is applied, so halves move away from zero for
  // both signs.
  if (roundUp) units += 1;
  // Negative amounts may reach 2^63, one more than positive ones.
  const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (scanned.Negative ? 0 : 1);
  if (units > limit) return false;
  value =
      scanned.Negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(units)) : static_cast<int64_t>(units);
  return true;
}

std::string FloatToText(double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 as well and loses its sign here.
  if (value == 0) return "0";
  char buf[64];
  // One digit before the point and 14 after it give 15 significant digits, which hides binary
  // noise: 0.1 + 0.2 is written as 0.3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  (void)ec;
  // buf: [-]d.ddddddddddddddde[+-]xx
  std::string_view s(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const size_t ePos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, ePos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(s.data() + ePos + (s[ePos + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Plain notation covers exponents -4 to 14: 0.0001 stays as it is, 0.00001 becomes "1E-5" and
  // 1e15 becomes "1E15".
  if (exponent >= 15 || exponent < -4) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(decimalSeparator);
      out.append(digits, 1);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
  } else if (exponent < 0) {
    out.push_back('0');
    out.push_back(decimalSeparator);
    // For 0.0012 the exponent is -3 and the digits are "12", so two zeros follow the separator.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
  } else {
    // 1500 has the digits "15" and exponent 3, so two zeros fill up its four integer places. With
    // more digits than places, the separator goes between them.
    const size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      out.append(digits);
      out.append(integerDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, integerDigits);
      out.push_back(decimalSeparator);
      out.append(digits, integerDigits);
    }
  }
  return out;
}

std::string CurrencyToText(int64_t value, char decimalSeparator) {
  std::string out;
  // Taking the magnitude as unsigned keeps INT64_MIN from overflowing. The sign is written
  // separately because the integer part of -5000 units is 0, and "-0.5" would lose its minus.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) out.push_back('-');
  out.append(std::to_string(magnitude / 10000));
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string decimals;
    // The padding keeps the decimal places: 50 units become "0050", then "005", so the text is
    // 0.005. The loop below ends because the fraction is not zero.
    AppendPadded(decimals, static_cast<int64_t>(fraction), 4);
    while (decimals.back() == '0') decimals.pop_back();
    out.push_back(decimalSeparator);
    out.append(decimals);
  }
  return out;
}

std::string EngineDateToStr(int32_t dayNumber) {
  int y, m, d;
  DecodeEngineDate(dayNumber, y, m, d);
  std::string out;
  AppendPadded(out, y, 4);
  out.push_back('-');
  AppendPadded(out, m, 2);
  out.push_back('-');
  AppendPadded(out, d, 2);
  return out;
}

std::string EngineTimeToStr(bool use24Hour, uint32_t msecs) {
  uint32_t hour = msecs / 3600000;
  const uint32_t minute = msecs / 60000 % 60;
  const uint32_t second = msecs / 1000 % 60;
  const uint32_t msec = msecs % 1000;
  // Must be taken before the hour is reduced to the 12-hour clock, since it picks the AM or PM
  // suffix.
  const bool afternoon = hour >= 12;
  if (!use24Hour) {
    // Midnight is written as 12 AM and noon stays 12 PM. 47130250 gives "13:05:30.250" or
    // "01:05:30.250 PM".
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  std::string out;
  AppendPadded(out, hour, 2);
  out.push_back(':');
  AppendPadded(out, minute, 2);
  // The seconds are written whenever there are milliseconds, so that the text reads back as the
  // same time; the milliseconds always take three digits.
  if (second != 0 || msec != 0) {
    out.push_back(':');
    AppendPadded(out, second, 2);
    if (msec != 0) {
      out.push_back('.');
      AppendPadded(out, msec, 3);
    }
  }
  if (!use24Hour) out.append(afternoon ? " PM" : " AM");
  return out;
}

// The single space is where EngineStrToDateTime splits the text again.
std::string EngineDateTimeToStr(bool use24Hour, double timestamp) {
  int32_t day;
  uint32_t msecs;
  SplitTimestamp(timestamp, day, msecs);
  return EngineDateToStr(day) + " " + EngineTimeToStr(use24Hour, msecs);
}

int32_t EngineStrToDate(std::string_view text) {
  const size_t first = text.find('-');
  // Passes npos on when there is no first dash, so one test covers both missing dashes. A leading
  // dash leaves the year part empty, which fails as an integer.
  const size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) RaiseConvertError(InvalidDate, text);
  const int32_t year = ParseIntPart(text.substr(0, first), text, InvalidDate);
  const int32_t month = ParseIntPart(text.substr(first + 1, second - first - 1), text, InvalidDate);
  const int32_t day = ParseIntPart(text.substr(second + 1), text, InvalidDate);
  int32_t result;
  // Catches well-formed numbers that are no real date, such as 2024-02-30.
  if (!TryEncodeEngineDate(year, month, day, result)) RaiseConvertError(InvalidDate, text);
  return result;
}

// Reads hour and minute with optional seconds and milliseconds. An AM or PM marker is found in
// either case and at any position, and is cut from a copy so that messages can still quote the
// original.
uint32_t EngineStrToTime(std::string_view text) {
  std::string rest(text);
  bool twelveHour = false, afternoon = false;
  size_t at = FindNoCase(rest, "AM");
  if (at == std::string::npos) {
    at = FindNoCase(rest, "PM");
    afternoon = at != std::string::npos;
  }
  if (at != std::string::npos) {
    twelveHour = true;
    rest.erase(at, 2);
  }
  // A view into `rest`, which must therefore stay unmodified from here on.
  const std::string_view body = Trim(rest);
  const size_t colon = body.find(':');
  if (colon == std::string_view::npos) RaiseConvertError(InvalidTime, text);
  int32_t hour = ParseIntPart(body.substr(0, colon), text, InvalidTime);
  std::string_view after = body.substr(colon + 1);
  int32_t minute, second = 0, msec = 0;
  const size_t colon2 = after.find(':');
  if (colon2 == std::string_view::npos) {
    minute = ParseIntPart(after, text, InvalidTime);
  } else {
    minute = ParseIntPart(after.substr(0, colon2), text, InvalidTime);
    std::string_view seconds = after.substr(colon2 + 1);
    const size_t point = seconds.find('.');
    if (point != std::string_view::npos) {
      // Read as a count of milliseconds, not as a decimal fraction: ".5" means 5 ms. This is why
      // EngineTimeToStr writes all three digits.
      msec = ParseIntPart(seconds.substr(point + 1), text, InvalidTime);
      seconds = seconds.substr(0, point);
    }
    second = ParseIntPart(seconds, text, InvalidTime);
  }
  // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. An hour such as 13 PM ends up as 25 and
  // is refused by TryEncodeEngineTime.
  if (twelveHour) {
    if (hour == 12 && !afternoon)
      hour = 0;
    else if (afternoon && hour != 12)
      hour += 12;
  }
  uint32_t result;
  if (!TryEncodeEngineTime(hour, minute, second, msec, result)) RaiseConvertError(InvalidTime, text);
  return result;
}

double EngineStrToDateTime(std::string_view text) {
  try {
    const size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
      const int32_t day = EngineStrToDate(text.substr(0, blank));
      const uint32_t time = EngineStrToTime(text.substr(blank + 1));
      return static_cast<double>(day) * MSecsPerDay + time;
    }
    // A time without a date is placed on the day ZeroDateDay.
    if (text.find(':') != std::string_view::npos) {
      return static_cast<double>(ZeroDateDay) * MSecsPerDay + EngineStrToTime(text);
    }
    return static_cast<double>(EngineStrToDate(text)) * MSecsPerDay;
  } catch (const EConvertError&) {
    RaiseConvertError(InvalidDateTime, text);
  }
}

std::string EngineBoolToStr(bool value) {
  return value ? "True" : "False";
}

// Takes the two words in any letter case but without surrounding blanks; anything else, including
// "1" or "yes", is an error.
bool EngineStrToBool(std::string_view text) {
  if (EqualsNoCase(text, "TRUE")) return true;
  if (EqualsNoCase(text, "FALSE")) return false;
  RaiseConvertError(InvalidBoolean, text);
}

// The engine's own number text uses '.' whatever the format settings say, and so do the three
// functions that follow.
std::string EngineFloatToStr(double value) {
  return FloatToText(value, '.');
}

double EngineStrToFloat(std::string_view text) {
  double value;
  if (!TryTextToFloat(text, '.', value)) RaiseConvertError(InvalidFloat, text);
  return value;
}

std::string EngineCurrToStr(int64_t value) {
  return CurrencyToText(value, '.');
}

int64_t EngineStrToCurr(std::string_view text) {
  int64_t value;
  if (!TryTextToCurrency(text, '.', value)) RaiseConvertError(InvalidFloat, text);
  return value;
}

// ---- Caller-given formats ----

int32_t ParseDateWithFormat(std::string_view text, std::string_view format, const TFormatSettings& settings) {
  // Slots in the order of the format, and the first separator character.
  char slots[3] = {0, 0, 0};
  int slotCount = 0;
  char separator = 0;
  for (char c : format) {
    const char u = Upper(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      // A run of one letter forms a single slot, so "yyyy-mm-dd" yields Y, M, D with '-' as
      // separator.
      if (slotCount > 0 && slots[slotCount - 1] == u) continue;
      if (slotCount < 3) slots[slotCount++] = u;
    } else if (c != ' ' && separator == 0) {
      separator = c;
    }
  }
  // -1 marks a part the format did not supply; the check after the loop rejects such a date.
  int year = -1, month = -1, day = -1;
  size_t yearLength = 0;
  std::string_view rest = text;
  for (int slot = 0; slot < 3; ++slot) {
    std::string_view part;
    const size_t at = separator ? rest.find(separator) : std::string_view::npos;
    if (at != std::string_view::npos) {
      part = rest.substr(0, at);
      rest = rest.substr(at + 1);
    } else {
      part = rest;
      rest = {};
    }
    if (slots[slot] == 0) continue;
    const int32_t value = ParseIntPart(part, text, InvalidDate);
    if (slots[slot] == 'D')
      day = value;
    else if (slots[slot] == 'M')
      month = value;
    else {
      year = value;
      // The length as typed matters, not the value: "05" gets a century added, while "0005" stays
      // year 5.
      yearLength = Trim(part).size();
    }
  }
  if (year < 0 || month < 0 || day < 0) RaiseConvertError(InvalidDate, text);
  if (yearLength <= 2) {
    const int window = settings.CenturyWindow;
    // The century is chosen so that the year falls within the 100 years starting at the pivot. In
    // 2024 with a window of 50 the pivot is 1974: "80" gives 1980, and "30" gives 1930, which is
    // moved to 2030. A window of 0 keeps the current century.
    const int pivot = CurrentYear(settings) - window;
    year = (pivot / 100) * 100 + year;
    if (window != 0 && year < pivot) year += 100;
  }
  int32_t result;
  if (!TryEncodeEngineDate(year, month, day, result)) RaiseConvertError(InvalidDate, text);
  return result;
}

uint32_t ParseTimeWithFormat(std::string_view text, std::string_view format) {
  char slots[4] = {0, 0, 0, 0};
  int slotCount = 0;
  char separator = 0;
  bool twelveHour = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char u = Upper(format[i]);
    if ((u == 'A' || u == 'P') && i + 1 < format.size() && Upper(format[i + 1]) == 'M') {
      twelveHour = true;
      ++i;  // that M is no minute slot
      continue;
    }
    // M stands for minutes here, since a time pattern has no month.
    if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if (slotCount > 0 && slots[slotCount - 1] == u) continue;
      if (slotCount < 4) slots[slotCount++] = u;
    } else if (separator == 0 && format[i] != ' ' && u != 'A' && u != 'P') {
      separator = format[i];
    }
  }
  int hour = 0, minute = 0, second = 0, msec = 0;
  bool afternoon = false;
  std::string_view rest = text;
  for (int slot = 0; slot < 4; ++slot) {
    std::string part;
    // The separator is looked for first and a point only when none is left. "10:20:30.250" with
    // "hh:mm:ss.zzz" thus splits into 10, 20, 30 and 250.
    const size_t at = separator ? rest.find(separator) : std::string_view::npos;
    const size_t point = rest.find('.');
    if (at != std::string_view::npos) {
      part = rest.substr(0, at);
      rest = rest.substr(at + 1);
    } else if (point != std::string_view::npos) {
      part = rest.substr(0, point);
      rest = rest.substr(point + 1);
    } else {
      part = rest;
      rest = {};
    }
    // The marker may be attached to any part, even one without a slot in the format, so it is
    // removed before the slot is examined.
    if (twelveHour) {
      if (size_t am = FindNoCase(part, "AM"); am != std::string::npos) {
        part.erase(am, 2);
        part = std::string(Trim(part));
      } else if (size_t pm = FindNoCase(part, "PM"); pm != std::string::npos) {
        part.erase(pm, 2);
        // Trimming is needed because ReadInteger refuses trailing blanks: "30 PM" leaves "30 "
        // behind.
        part = std::string(Trim(part));
        afternoon = true;
      }
    }
    if (slots[slot] == 0) continue;
    // Every slot of the format needs a number in the text; an empty part fails here.
    const int32_t value = ParseIntPart(part, text, InvalidTime);
    switch (slots[slot]) {
      case 'H':
        hour = value;
        break;
      case 'M':
        minute = value;
        break;
      case 'S':
        second = value;
        break;
      default:
        msec = value;
        break;
    }
  }
  if (twelveHour) {
    if (hour == 12) {
      if (!afternoon) hour = 0;
    } else if (afternoon) {
      hour += 12;
    }
  }
  uint32_t result;
  if (!TryEncodeEngineTime(hour, minute, second, msec, result)) RaiseConvertError(InvalidTime, text);
  return result;
}

double ParseDateTimeWithFormats(std::string_view text, std::string_view dateFormat,
                                std::string_view timeFormat, const TFormatSettings& settings) {
  const size_t blank = text.find(' ');
  const std::string_view datePart = blank == std::string_view::npos ? text : text.substr(0, blank);
  const std::string_view timePart =
      blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
  // Date, time and both patterns are required, unlike in EngineStrToDateTime, which accepts a date
  // or a time alone.
  if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty()) {
    RaiseConvertError(InvalidDateTime, text);
  }
  const int32_t day = ParseDateWithFormat(datePart, dateFormat, settings);
  const uint32_t time = ParseTimeWithFormat(timePart, timeFormat);
  return static_cast<double>(day) * MSecsPerDay + time;
}

// Walks the pattern and replaces runs of letters; the run length selects padding, so "d" gives 5
// and "dd" gives 05. Quoted text and characters without a meaning are copied.
std::string FormatDateTimeWithFormat(std::string_view format, int32_t dayNumber, uint32_t msecs) {
  int year, month, day;
  DecodeEngineDate(dayNumber, year, month, day);
  const int hour = static_cast<int>(msecs / 3600000);
  const int minute = static_cast<int>(msecs / 60000 % 60);
  const int second = static_cast<int>(msecs / 1000 % 60);
  const int msec = static_cast<int>(msecs % 1000);
  // 12-hour clock when the format holds an AM/PM or A/P marker anywhere.
  const bool twelveHour = FindNoCase(format, "AM/PM") != std::string_view::npos ||
                          FindNoCase(format, "A/P") != std::string_view::npos;
  std::string out;
  bool lastWasHour = false;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char u = Upper(c);
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      const size_t end = close == std::string_view::npos ? format.size() : close;
      out.append(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (FindNoCase(format.substr(i, 5), "AM/PM") == 0 && format.size() - i >= 5) {
      // The case of the pattern's first letter decides the case of the marker written.
      const bool lower = format[i] == 'a';
      out.append(hour >= 12 ? (lower ? "pm" : "PM") : (lower ? "am" : "AM"));
      i += 5;
      continue;
    }
    if (format.size() - i >= 3 && FindNoCase(format.substr(i, 3), "A/P") == 0) {
      const bool lower = format[i] == 'a';
      out.push_back(hour >= 12 ? (lower ? 'p' : 'P') : (lower ? 'a' : 'A'));
      i += 3;
      continue;
    }
    size_t run = 1;
    while (i + run < format.size() && Upper(format[i + run]) == u) ++run;
    switch (u) {
      case 'D':
        AppendPadded(out, day, run >= 2 ? 2 : 1);
        break;
      case 'M':
        // M directly after an hour means minutes, otherwise the month: "yyyy-mm-dd hh:mm" uses
        // both meanings. N means minutes in either place.
        if (lastWasHour)
          AppendPadded(out, minute, run >= 2 ? 2 : 1);
        else
          AppendPadded(out, month, run >= 2 ? 2 : 1);
        break;
      case 'Y':
        if (run <= 2)
          AppendPadded(out, year % 100, 2);
        else
          AppendPadded(out, year, 4);
        break;
      case 'H': {
        int h = hour;
        if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
        AppendPadded(out, h, run >= 2 ? 2 : 1);
        break;
      }
      case 'N':
        AppendPadded(out, minute, run >= 2 ? 2 : 1);
        break;
      case 'S':
        AppendPadded(out, second, run >= 2 ? 2 : 1);
        break;
      case 'Z':
        AppendPadded(out, msec, run >= 3 ? 3 : 1);
        break;
      default:
        out.append(format.substr(i, run));
        break;
    }
    // Other characters leave the flag alone, so the ':' between "hh" and "mm" does not break the
    // link.
    if (u == 'H')
      lastWasHour = true;
    else if (u == 'D' || u == 'M' || u == 'Y' || u == 'N' || u == 'S' || u == 'Z')
      lastWasHour = false;
    i += run;
  }
  return out;
}

double StrToFloatWithSeparator(std::string_view text, char separator, const TFormatSettings& settings) {
  std::string local(text);
  // Both the given separator and the one from the settings are accepted as a result: with ',' and
  // '.', "1,5" and "1.5" read alike. The replacement works on a copy so that the error quotes the
  // original text.
  std::replace(local.begin(), local.end(), separator, settings.DecimalSeparator);
  double value;
  if (!TryTextToFloat(local, settings.DecimalSeparator, value)) RaiseConvertError(InvalidFloat, text);
  return value;
}

int64_t StrToCurrWithSeparator(std::string_view text, char separator, const TFormatSettings& settings) {
  std::string local(text);
  std::replace(local.begin(), local.end(), separator, settings.DecimalSeparator);
  int64_t value;
  if (!TryTextToCurrency(local, settings.DecimalSeparator, value)) RaiseConvertError(InvalidFloat, text);
  return value;
}

// Formats with the settings' separator first and then swaps it for the requested one, the reverse
// of StrToFloatWithSeparator.
std::string FloatToStrWithSeparator(char separator, double value, const TFormatSettings& settings) {
  std::string text = FloatToText(value, settings.DecimalSeparator);
  std::replace(text.begin(), text.end(), settings.DecimalSeparator, separator);
  return text;
}

std::string CurrToStrWithSeparator(char separator, int64_t value, const TFormatSettings& settings) {
  std::string text = CurrencyToText(value, settings.DecimalSeparator);
  std::replace(text.begin(), text.end(), settings.DecimalSeparator, separator);
  return text;
}

// ---- In-place conversions ----

namespace {

// The null-terminated text at the start of the buffer, at most 255 characters.
std::string BufferText(std::span<const uint8_t> buffer) {
  // strnlen stops at this limit, so a buffer without a terminator is not read past its end.
  const size_t limit = std::min<size_t>(buffer.size(), 255);
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  return std::string(begin, strnlen(begin, limit));
}

// Requires room for 255 characters and a terminator. Clearing the whole buffer removes leftovers
// of the previous value, and the last byte stays 0 even when the text has to be cut.
bool StoreText(std::span<uint8_t> buffer, const std::string& text) {
  if (buffer.size() < 256) return false;
  std::memset(buffer.data(), 0, buffer.size());
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
  return true;
}

// Copies the bytes in native order with memcpy, so the buffer needs no alignment for T. A buffer
// that is too small is left untouched.
template <typename T>
bool Store(std::span<uint8_t> buffer, T value) {
  if (buffer.size() < sizeof(T)) return false;
  std::memcpy(buffer.data(), &value, sizeof(T));
  return true;
}

// Counterpart of Store; `value` is not set when the result is false, so callers must test it
// first.
template <typename T>
bool Load(std::span<const uint8_t> buffer, T& value) {
  if (buffer.size() < sizeof(T)) return false;
  std::memcpy(&value, buffer.data(), sizeof(T));
  return true;
}

// Stores the parsed date-time of `timestamp` as a value of `fieldType`.
bool StoreDateTime(std::span<uint8_t> buffer, uint8_t fieldType, double timestamp) {
  int32_t day;
  uint32_t msecs;
  SplitTimestamp(timestamp, day, msecs);
  switch (fieldType) {
    case ftDate:
      return Store(buffer, day);
    case ftTime:
      return Store(buffer, msecs);
    default:
      return Store(buffer, timestamp);
  }
}

// Shared frame of the two text-to-date conversions. `parse` turns the text into a timestamp and
// signals bad text with EConvertError. Other field types need no conversion and count as success.
template <typename Parse>
bool TextToDateTimeWith(std::span<uint8_t> buffer, uint8_t fieldType, Parse parse) {
  if (fieldType != ftDate && fieldType != ftTime && fieldType != ftTimeStamp) return true;
  // The text is copied out first because the result overwrites the same bytes.
  const std::string text = BufferText(buffer);
  try {
    return StoreDateTime(buffer, fieldType, parse(text));
  } catch (const EConvertError&) {
    // Bad text leaves a defined value behind: the day ZeroDateDay for a date, 0 for a time, or
    // both combined for a timestamp.
    StoreDateTime(buffer, fieldType, static_cast<double>(ZeroDateDay) * MSecsPerDay);
    return false;
  }
}

}  // namespace

bool TextToDateTimeValue(std::span<uint8_t> buffer, uint8_t fieldType) {
  return TextToDateTimeWith(buffer, fieldType, [fieldType](const std::string& text) -> double {
    switch (fieldType) {
      case ftDate:
        return static_cast<double>(EngineStrToDate(text)) * MSecsPerDay;
      case ftTime:
        // A time is handed over as a timestamp on day 0, from which StoreDateTime takes the
        // milliseconds back unchanged.
        return static_cast<double>(EngineStrToTime(text));
      default:
        return EngineStrToDateTime(text);
    }
  });
}

// Same path as TextToDateTimeValue, but with the caller's patterns. The settings matter for dates,
// where they supply the century of short years.
bool FormattedTextToDateTimeValue(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                                  std::string_view timeFormat, const TFormatSettings& settings) {
  return TextToDateTimeWith(buffer, fieldType, [&](const std::string& text) -> double {
    switch (fieldType) {
      case ftDate:
        return static_cast<double>(ParseDateWithFormat(text, dateFormat, settings)) * MSecsPerDay;
      case ftTime:
        return static_cast<double>(ParseTimeWithFormat(text, timeFormat));
      default:
        return ParseDateTimeWithFormats(text, dateFormat, timeFormat, settings);
    }
  });
}

bool DateTimeValueToText(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                         std::string_view timeFormat) {
  std::string text;
  switch (fieldType) {
    case ftDate: {
      int32_t day;
      if (!Load(std::span<const uint8_t>(buffer), day)) return false;
      text = FormatDateTimeWithFormat(dateFormat, day, 0);
      break;
    }
    case ftTime: {
      uint32_t msecs;
      // A stored time of a full day or more is invalid; the buffer then becomes empty text and the
      // result is false.
      if (!Load(std::span<const uint8_t>(buffer), msecs) || msecs >= MSecsPerDay) {
        StoreText(buffer, "");
        return false;
      }
      // Day 1 merely fills the date argument, as a time field has no date of its own.
      text = FormatDateTimeWithFormat(timeFormat, 1, msecs);
      break;
    }
    case ftTimeStamp: {
      double timestamp;
      // Infinity and NaN have no day number, so they are refused before SplitTimestamp converts to
      // integers.
      if (!Load(std::span<const uint8_t>(buffer), timestamp) || !std::isfinite(timestamp)) {
        StoreText(buffer, "");
        return false;
      }
      int32_t day;
      uint32_t msecs;
      SplitTimestamp(timestamp, day, msecs);
      text = FormatDateTimeWithFormat(std::string(dateFormat) + " " + std::string(timeFormat), day, msecs);
      break;
    }
    default:
      return true;
  }
  return StoreText(buffer, text);
}

bool TextToNumberValue(std::span<uint8_t> buffer, uint8_t fieldType, uint8_t decimals, char separator,
                       const TFormatSettings& settings) {
  if (fieldType != ftFloat && fieldType != ftBcd) return true;
  const std::string text = BufferText(buffer);
  try {
    if (fieldType == ftFloat) return Store(buffer, StrToFloatWithSeparator(text, separator, settings));
    // The size must be known to suffice before WriteBcdValue fills the record.
    if (buffer.size() < BcdRecordSize) return false;
    WriteBcdValue(buffer, StrToCurrWithSeparator(text, separator, settings), decimals);
    return true;
  } catch (const EConvertError&) {
    // Unreadable text leaves zero bytes where the value would be, limited to the buffer's size; 8
    // is the size of a double.
    std::memset(buffer.data(), 0, std::min<size_t>(buffer.size(), fieldType == ftFloat ? 8 : BcdRecordSize));
    return false;
  }
}

// The value is loaded completely before StoreText overwrites it with its text. BCD fields pass
// through the currency format, so at most four decimals are written. Other field types are left as
// they are and report success.
bool NumberValueToText(std::span<uint8_t> buffer, uint8_t fieldType, char separator,
                       const TFormatSettings& settings) {
  std::string text;
  if (fieldType == ftFloat) {
    double value;
    if (!Load(std::span<const uint8_t>(buffer), value)) return false;
    text = FloatToStrWithSeparator(separator, value, settings);
  } else if (fieldType == ftBcd) {
    int64_t currency;
    if (!ReadBcdValue(buffer, currency)) {
      StoreText(buffer, "");
      return false;
    }
    text = CurrToStrWithSeparator(separator, currency, settings);
  } else {
    return true;
  }
  return StoreText(buffer, text);
}

}  // namespace deziva
