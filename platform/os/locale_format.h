#pragma once
// The date, time and number format settings of a locale, as the engine's conversions under a
// table's locale need them. A plain value: callers pass it to the conversions explicitly; nothing
// here reads or changes the process locale.
//
// Locale 0 has fixed settings. An installed locale takes its values from ICU's data for it; a value
// ICU lacks, or one with no 1252 form, falls back to the defaults below (English names, "$", "/",
// "M/d/yyyy", ...). Formats use the engine's pattern letters (d, dd, ddd, dddd, M.., yy, yyyy, h, hh,
// mm, ss, AMPM); the year is always written with four digits. An id that is not installed has no
// data and gets every default: "h:mm AMPM" and "h:mm:ss AMPM" for the times.
//
// Thread-safety: LocaleFormatSettings may be called from any thread.

#include <array>
#include <cstdint>
#include <string>

namespace tvos {

struct TLocaleFormatSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;   // 0 "($1)" ... 15 "(1 $)", the classic numbering
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;   // Sunday first
};

// The settings of locale 0: "", 0, 0, ",", ".", 2, "-", "yyyy-mm-dd", "dddd, mmmm dd, yyyy", ":",
// "AM", "PM", "hh:mm", "hh:mm:ss" and the English names.
const TLocaleFormatSettings& DefaultFormatSettings();

// The settings of `localeId` (see above).
TLocaleFormatSettings LocaleFormatSettings(uint32_t localeId);

}  // namespace tvos
