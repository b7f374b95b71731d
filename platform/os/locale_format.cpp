/*
 * Turns the ICU data of a locale into the engine's format settings: currency layout, separators,
 * date and time patterns, and month and day names, with ICU text stored as 1252 bytes. Locale 0
 * gets one constant set built on first use. An installed locale starts from a complete set of
 * fallback values, and separate steps for numbers, dates, times and names then overwrite what ICU
 * can supply in a usable form. ICU patterns are translated into the engine's own letters and index
 * codes, not copied. Nothing is cached for these locales, so each call queries ICU again.
 */
#include "platform/os/locale_format.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/ucurr.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/os/code_page.h"
#include "platform/os/locale_ids.h"

namespace tvos {
namespace {

constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kLongMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// The arrays run from January and from Sunday, the same order in which TakeNames fills them, so a
// locale's name replaces the English name of the same month or day.
void SetEnglishNames(TLocaleFormatSettings& s) {
  for (size_t i = 0; i < 12; ++i)
    s.ShortMonthNames[i] = kShortMonths[i], s.LongMonthNames[i] = kLongMonths[i];
  for (size_t i = 0; i < 7; ++i) s.ShortDayNames[i] = kShortDays[i], s.LongDayNames[i] = kLongDays[i];
}

TLocaleFormatSettings BuildDefault() {
  TLocaleFormatSettings s;
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, mmmm dd, yyyy";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  SetEnglishNames(s);
  return s;
}

// ICU text as 1252, or nullopt when a character has no 1252 form (the value is then missing).
std::optional<std::string> ToCP1252(const icu::UnicodeString& text) {
  std::string out;
  for (int32_t i = 0; i < text.length(); ++i) {
    // charAt yields one UTF-16 unit, so a character outside the BMP arrives as surrogates, which
    // have no 1252 byte, and the whole text is refused rather than shortened.
    const std::optional<uint8_t> byte = UnicodeToCP1252(text.charAt(i));
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
  }
  return out;
}

// An empty or unconvertible value leaves the target as it was. This is how the fallback values
// survive, field by field, where ICU has nothing usable.
void Take(std::string& target, const icu::UnicodeString& value) {
  if (value.isEmpty()) return;
  if (std::optional<std::string> text = ToCP1252(value)) target = std::move(*text);
}

// A one-character separator; the narrow and thin no-break spaces count as the no-break space.
void TakeSeparator(char& target, const icu::UnicodeString& value) {
  if (value.length() != 1) return;
  UChar c = value.charAt(0);
  // Neither space has a 1252 byte, while 0x00A0 does. Without this step a locale that groups
  // digits with U+202F would keep the earlier separator.
  if (c == 0x202F || c == 0x2009) c = 0x00A0;
  if (const std::optional<uint8_t> byte = UnicodeToCP1252(c)) target = static_cast<char>(*byte);
}

bool IsPatternLetter(UChar c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An ICU date pattern in the engine's pattern letters: years always four digits, weekdays as
// ddd/dddd, months and days as given; quoted text kept; other fields dropped.
icu::UnicodeString EnginePattern(const icu::UnicodeString& pattern) {
  // For example "EEEE, d. MMMM y" becomes "dddd, d. MMMM yyyy", and "dd.MM.yy" becomes
  // "dd.MM.yyyy".
  icu::UnicodeString out;
  int32_t i = 0;
  while (i < pattern.length()) {
    const UChar c = pattern.charAt(i);
    if (c == '\'') {
      const int32_t close = pattern.indexOf(static_cast<UChar>('\''), i + 1);
      // The quotes are copied along with the text. An unclosed quote runs to the end of the
      // pattern, and a doubled quote is copied as an empty quoted pair.
      const int32_t end = close < 0 ? pattern.length() : close + 1;
      out.append(pattern, i, end - i);
      i = end;
      continue;
    }
    if (!IsPatternLetter(c)) {
      if (c != 0x200E && c != 0x200F) out.append(c);  // direction marks carry no format
      ++i;
      continue;
    }
    // A run of one letter is one field and its length selects the form, so the run is consumed as
    // a whole.
    int32_t run = 1;
    while (i + run < pattern.length() && pattern.charAt(i + run) == c) ++run;
    switch (c) {
      case 'y':
      case 'Y':
      case 'u':
        out.append(icu::UnicodeString(u"yyyy"));
        break;
      case 'M':
      case 'L':
        // The arguments are capacity, character and count. The cap turns ICU's five-letter narrow
        // month into the full name "MMMM".
        out.append(icu::UnicodeString(std::min(run, 4), u'M', std::min(run, 4)));
        break;
      case 'd':
        out.append(icu::UnicodeString(std::min(run, 2), u'd', std::min(run, 2)));
        break;
      case 'E':
      case 'c':
      case 'e':
        out.append(icu::UnicodeString(run >= 4 ? u"dddd" : u"ddd"));
        break;
      // A dropped field leaves its neighbouring literals behind: "G y" gives " yyyy", and the
      // final trim removes the blank at the edge.
      default:
        break;
    }
    i += run;
  }
  return out.trim();
}

// A null format, or one that is not a SimpleDateFormat, gives an empty pattern, which Take ignores
// and TakeTimes reads as a 12-hour clock without leading zeros.
icu::UnicodeString PatternOf(icu::DateFormat* format) {
  icu::UnicodeString pattern;
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format)) simple->toPattern(pattern);
  return pattern;
}

// The currency pattern reduced to '$' (symbol), '1' (number), ' ', '-', '(' and ')'.
std::string CurrencySkeleton(const icu::UnicodeString& pattern) {
  // For example "#,##0.00" followed by a no-break space and the currency sign becomes "1 $",
  // because the run of digit characters collapses into a single '1'.
  std::string out;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const UChar c = pattern.charAt(i);
    char k = 0;
    if (c == '\'')
      quoted = !quoted;
    else if (quoted)
      continue;
    else if (c == 0x00A4)
      k = '$';
    else if (c == '#' || c == '0' || c == ',' || c == '.' || (c >= '1' && c <= '9'))
      k = '1';
    else if (c == ' ' || c == 0x00A0 || c == 0x202F)
      k = ' ';
    else if (c == '-' || c == '(' || c == ')')
      k = static_cast<char>(c);
    // Repeats collapse against the last character kept, so skipped characters do not split a
    // number. A minus is exempt and is kept each time.
    if (k && (out.empty() || out.back() != k || k == '-')) out += k;
  }
  return out;
}

template <size_t N>
std::optional<uint8_t> IndexOf(const std::array<std::string_view, N>& forms, const std::string& skeleton) {
  for (size_t i = 0; i < N; ++i)
    if (forms[i] == skeleton) return static_cast<uint8_t>(i);
  return std::nullopt;
}

void TakeCurrencyFormats(TLocaleFormatSettings& s, const icu::Locale& locale) {
  // The position in each table is the value stored in the settings, so entries must not be
  // reordered.
  static constexpr std::array<std::string_view, 4> kPositive = {"$1", "1$", "$ 1", "1 $"};
  static constexpr std::array<std::string_view, 16> kNegative = {
      "($1)", "-$1",  "$-1",  "$1-",  "(1$)", "-1$",  "1-$",   "1$-",
      "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(locale, status));
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (U_FAILURE(status) || !decimal) return;
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  const int32_t split = pattern.indexOf(static_cast<UChar>(';'));
  const icu::UnicodeString positive = split < 0 ? pattern : icu::UnicodeString(pattern, 0, split);
  // Without a part after ';', ICU's rule is a minus before the positive pattern: "1 $" gives "-1
  // $", which is index 8.
  const icu::UnicodeString negative =
      split < 0 ? icu::UnicodeString(u"-") + positive : icu::UnicodeString(pattern, split + 1);
  // A skeleton found in neither table leaves its field unchanged.
  if (auto i = IndexOf(kPositive, CurrencySkeleton(positive))) s.CurrencyFormat = *i;
  if (auto i = IndexOf(kNegative, CurrencySkeleton(negative))) s.NegCurrFormat = *i;
}

void TakeNumbers(TLocaleFormatSettings& s, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    Take(s.CurrencyString, symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
    TakeSeparator(s.ThousandSeparator,
                  symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
    TakeSeparator(s.DecimalSeparator, symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  }
  UChar currency[4] = {};
  // ICU calls do nothing when handed a failed status, so without this reset a failure to load the
  // symbols would also suppress the currency lookup.
  status = U_ZERO_ERROR;
  ucurr_forLocale(locale.getName(), currency, 4, &status);
  if (U_SUCCESS(status)) {
    const int32_t digits = ucurr_getDefaultFractionDigits(currency, &status);
    // An error or a count outside 0 to 9 gives 2. When no currency is known for the locale, this
    // line is not reached and the earlier value stays.
    s.CurrencyDecimals = U_SUCCESS(status) && digits >= 0 && digits <= 9 ? static_cast<uint8_t>(digits) : 2;
  }
  TakeCurrencyFormats(s, locale);
}

void TakeDates(TLocaleFormatSettings& s, const icu::Locale& locale) {
  std::unique_ptr<icu::DateFormat> shortDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> longDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  const icu::UnicodeString shortPattern = EnginePattern(PatternOf(shortDate.get()));
  Take(s.ShortDateFormat, shortPattern);
  Take(s.LongDateFormat, EnginePattern(PatternOf(longDate.get())));
  // Only the first character that is not a pattern letter is considered: "d.M.yyyy" gives '.'. If
  // it opens quoted text, the earlier separator stays.
  for (int32_t i = 0; i < shortPattern.length(); ++i) {
    const UChar c = shortPattern.charAt(i);
    if (!IsPatternLetter(c)) {
      if (c != '\'') TakeSeparator(s.DateSeparator, icu::UnicodeString(c));
      break;
    }
  }
}

// Hour part "hh" when hours have a leading zero, else "h"; " AMPM" for the 12-hour clock.
void TakeTimes(TLocaleFormatSettings& s, const icu::Locale& locale) {
  std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  const icu::UnicodeString pattern = PatternOf(time.get());
  bool leadingZero = false, twelveHour = true;
  int32_t hour = -1;
  // The 24-hour letters H and k are tried before h and K, so in "HH 'h' mm" the quoted h is not
  // mistaken for the hour field.
  for (const UChar letter : {u'H', u'k', u'h', u'K'})
    if (hour < 0) hour = pattern.indexOf(letter);
  if (hour >= 0) {
    const UChar letter = pattern.charAt(hour);
    twelveHour = letter == 'h' || letter == 'K';
    leadingZero = hour + 1 < pattern.length() && pattern.charAt(hour + 1) == letter;
    int32_t after = hour;
    while (after < pattern.length() && pattern.charAt(after) == letter) ++after;
    // A blank or quoted text after the hour ("HH 'h' mm") is no separator; ":" stays then.
    if (after < pattern.length() && !IsPatternLetter(pattern.charAt(after)) &&
        pattern.charAt(after) != '\'' && !u_isUWhiteSpace(pattern.charAt(after)))
      TakeSeparator(s.TimeSeparator, icu::UnicodeString(pattern.charAt(after)));
  }
  const std::string hourPart = leadingZero ? "hh" : "h";
  const std::string suffix = twelveHour ? " AMPM" : "";
  // The ':' here is fixed, whatever TimeSeparator was taken: "HH.mm" gives the separator '.' and
  // the formats "hh:mm" and "hh:mm:ss". Only the suffix tells the two clocks apart.
  s.ShortTimeFormat = hourPart + ":mm" + suffix;
  s.LongTimeFormat = hourPart + ":mm:ss" + suffix;
}

void TakeNames(TLocaleFormatSettings& s, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  int32_t count = 0;
  const icu::UnicodeString* ampm = symbols.getAmPmStrings(count);
  if (count == 2) Take(s.TimeAMString, ampm[0]), Take(s.TimePMString, ampm[1]);
  using Symbols = icu::DateFormatSymbols;
  // Both bounds matter: ICU may return more names than the target holds, or fewer. Each name is
  // taken on its own, so one without a 1252 form keeps its English name. With first = 1, the seven
  // days read indexes 1 to 7.
  const auto takeAll = [&](auto& target, const icu::UnicodeString* names, int32_t n, int32_t first) {
    for (size_t i = 0; i < target.size() && first + static_cast<int32_t>(i) < n; ++i)
      Take(target[i], names[first + i]);
  };
  const icu::UnicodeString* names = symbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  takeAll(s.ShortMonthNames, names, count, 0);
  names = symbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
  takeAll(s.LongMonthNames, names, count, 0);
  // ICU's weekday arrays start at index 1 with Sunday.
  names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  takeAll(s.ShortDayNames, names, count, 1);
  names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
  takeAll(s.LongDayNames, names, count, 1);
}

// The values a locale without data gets; its time formats are built as for a 12-hour clock
// without leading zeros.
TLocaleFormatSettings Fallback() {
  // These are also the starting values of every installed locale, so each field needs a value that
  // is usable if ICU supplies none.
  TLocaleFormatSettings s;
  s.CurrencyString = "$";
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  SetEnglishNames(s);
  return s;
}

}  // namespace

const TLocaleFormatSettings& DefaultFormatSettings() {
  // Initialised once, even when several threads arrive together, and the reference stays valid
  // until static objects are destroyed at exit.
  static const TLocaleFormatSettings settings = BuildDefault();
  return settings;
}

TLocaleFormatSettings LocaleFormatSettings(uint32_t localeId) {
  if (localeId == 0) return DefaultFormatSettings();
  TLocaleFormatSettings s = Fallback();
  const TLocaleEntry* entry = FindLocale(localeId);
  // An id that is not installed gets the fallback, not the locale 0 set: its short date is
  // "M/d/yyyy", not "yyyy-mm-dd".
  if (!entry) return s;
  const icu::Locale locale(entry->IcuName);
  // The four steps write separate fields and do not read each other's results, so a failure in one
  // leaves the others intact.
  TakeNumbers(s, locale);
  TakeDates(s, locale);
  TakeTimes(s, locale);
  TakeNames(s, locale);
  return s;
}

}  // namespace tvos
