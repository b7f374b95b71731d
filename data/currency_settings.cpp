// The currency settings: the user's monetary locale and the process-wide settings.

#include "data/currency_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/os/code_page.h"

namespace tvdata {

namespace {

// A locale text in 1252, or nullopt when it is empty or has no 1252 form.
std::optional<std::string> LocaleText(const char* utf8) {
  if (!utf8 || !*utf8) return std::nullopt;
  tvos::TCP1252Conversion converted = tvos::Utf8ToCP1252(utf8);
  if (!converted.Ok || converted.Text.empty()) return std::nullopt;
  return converted.Text;
}

// A one-character separator; thin and narrow spaces, which 1252 lacks, read as a blank.
std::optional<char> LocaleSeparator(const char* utf8) {
  if (!utf8 || !*utf8) return std::nullopt;
  const std::string_view text(utf8);
  // These two are tested before the conversion, because LocaleText would refuse them and the
  // caller would keep its default separator instead of a blank.
  if (text == "\u202f" || text == "\u2009") return ' ';
  std::optional<std::string> converted = LocaleText(utf8);
  // The settings hold a single char, so a text of two or more 1252 characters is refused as well.
  if (!converted || converted->size() != 1) return std::nullopt;
  return (*converted)[0];
}

}  // namespace

// Starts from the struct's defaults and overwrites only what the locale answers in usable form.
// The symbol decides first: without one that 1252 can hold, decimals, placement and separators
// stay at the defaults too.
TCurrencySettings SystemCurrencySettings() {
  TCurrencySettings settings;
  locale_t locale = newlocale(LC_MONETARY_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return settings;
  const std::optional<std::string> symbol = LocaleText(nl_langinfo_l(CURRENCY_SYMBOL, locale));
  if (symbol) {
    settings.CurrencyString = *symbol;
    // The numeric items come as a pointer to one byte holding the number itself, not a digit text;
    // CHAR_MAX means unspecified and leaves the default of 2.
    const char digits = *nl_langinfo_l(FRAC_DIGITS, locale);
    if (digits >= 0 && digits < CHAR_MAX) settings.CurrencyDecimals = digits;
    const char precedes = *nl_langinfo_l(P_CS_PRECEDES, locale);
    const char separated = *nl_langinfo_l(P_SEP_BY_SPACE, locale);
    const bool before = precedes != 0;
    const bool blank = separated == 1 || separated == 2;
    // Any nonzero precedes value puts the symbol in front. Precedes 0 with separated 1 gives 3, as
    // in "1 $"; precedes 1 with separated 0 gives 0, as in "$1".
    settings.CurrencyFormat = before ? (blank ? 2 : 0) : (blank ? 3 : 1);
    if (auto decimal = LocaleSeparator(nl_langinfo_l(MON_DECIMAL_POINT, locale)))
      settings.DecimalSeparator = *decimal;
    if (auto thousands = LocaleSeparator(nl_langinfo_l(MON_THOUSANDS_SEP, locale)))
      settings.ThousandSeparator = *thousands;
  }
  // Freed only now, because the texts nl_langinfo_l answers belong to the locale object; settings
  // holds copies.
  freelocale(locale);
  return settings;
}

// Translates the locale's strftime pattern piece by piece, so "%d/%m/%y" becomes "dd/mm/yyyy". One
// piece without a counterpart gives up the whole pattern for the ISO form, never a half-translated
// one.
std::string SystemShortDateFormat() {
  const std::string iso = "yyyy-mm-dd";
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return iso;
  const std::string pattern = nl_langinfo_l(D_FMT, locale);
  freelocale(locale);
  // The C locale's form is no one's national one: the engine's own then.
  const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
  std::string name;
  // The order is the C library's own precedence. The first variable with a non-empty value wins,
  // and name.empty() keeps later ones from replacing it.
  for (const char* variable : names)
    if (const char* value = std::getenv(variable); value && *value && name.empty()) name = value;
  // The "C." prefix covers names such as "C.UTF-8".
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return iso;
  std::string format;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      // Letters outside a conversion would read as date tokens.
      if (std::isalpha(static_cast<unsigned char>(pattern[i]))) return iso;
      format += pattern[i];
      continue;
    }
    if (++i >= pattern.size()) return iso;
    switch (pattern[i]) {
      case 'd':
        format += "dd";
        break;
      case 'e':
        format += "d";
        break;
      case 'm':
        format += "mm";
        break;
      case 'y':
      case 'Y':
        format += "yyyy";
        break;
      case 'b':
      case 'h':
        format += "mmm";
        break;
      case 'B':
        format += "mmmm";
        break;
      case 'D':
        format += "mm/dd/yyyy";
        break;
      case 'F':
        format += "yyyy-mm-dd";
        break;
      // Flags and modifiers end here too: in "%-d" the character after the percent sign is '-'.
      default:
        return iso;
    }
  }
  return format.empty() ? iso : format;
}

// The value begins with the struct's defaults, not the system's; a caller changes it through the
// returned reference.
TCurrencySettings& CurrencySettings() {
  static TCurrencySettings settings;
  return settings;
}

tvds::TMoneyFormat MoneyFormatOf(const TCurrencySettings& settings) {
  return {.Symbol = settings.CurrencyString,
          .Decimals = settings.CurrencyDecimals,
          .Placement = settings.CurrencyFormat,
          .ThousandSeparator = settings.ThousandSeparator,
          .DecimalSeparator = settings.DecimalSeparator};
}

std::string CurrencyDisplayFormat(const TCurrencySettings& settings) {
  std::string prefix, suffix;
  switch (settings.CurrencyFormat) {
    case 0:
      prefix = settings.CurrencyString;
      break;
    case 1:
      suffix = settings.CurrencyString;
      break;
    case 2:
      prefix = settings.CurrencyString + " ";
      break;
    case 3:
      suffix = " " + settings.CurrencyString;
      break;
    default:
      break;
  }
  std::string number = std::string("#") + settings.ThousandSeparator + "##0";
  // With no decimals the separator is left out too: the defaults give "$#,##0.00", and 0 decimals
  // give "$#,##0".
  if (settings.CurrencyDecimals > 0)
    number += settings.DecimalSeparator + std::string(static_cast<size_t>(settings.CurrencyDecimals), '0');
  return prefix + number + suffix;
}

}  // namespace tvdata
