#pragma once
// The engine's text forms of values, independent of the process locale.
//
// Two families live here:
//  - the engine's fixed literal forms (dates "yyyy-mm-dd", 24- or 12-hour times, timestamps as
//    date, blank, time, booleans, numbers with "." as decimal separator) used by SQL literals,
//    filter constants and every value the engine turns into text;
//  - text with caller-given date and time formats and decimal separators, used by delimited
//    import and export, and the in-place conversions between stored values and text.
//
// Nothing here reads the C or C++ locale: number text goes through std::to_chars/from_chars and
// our own scanners, and the few process-wide settings the formatted routines need (decimal
// separator, two-digit-year window, today's date) come in an explicit TFormatSettings.
//
// Stored forms: a date is a signed 32-bit day number (1 January 0001 is day 1); a time an unsigned
// 32-bit count of milliseconds since midnight; a timestamp a double of day x 86,400,000 + ms.
// A "date-time" in this module is such a timestamp value.
//
// Parsers raise EConvertError with the messages "'%s' is not a valid date", "... time",
// "... date and time", "... boolean" (the whole input quoted). The in-place routines catch every
// failure and answer false. All functions are thread-safe (no shared state).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace deziva {

inline constexpr int64_t MSecsPerDay = 86400000;
// Day number of 30 December 1899, the platform's zero date.
inline constexpr int32_t ZeroDateDay = 693594;

// The process-wide format settings the formatted conversions read. Immutable once made; pass
// DefaultFormatSettings() unless a caller has its own.
struct TFormatSettings {
  char DecimalSeparator = '.';
  // Two-digit years are placed in the hundred years that begin CenturyWindow years before now.
  int CenturyWindow = 50;
  // Today's day number; nullptr reads the local clock.
  int32_t (*Today)() = nullptr;
};

const TFormatSettings& DefaultFormatSettings();

// The platform's conversion error: a failed text-to-value conversion.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Raises EConvertError with `format` ("%s" replaced by `text`). Never returns.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view text);

// Calendar (proleptic Gregorian, years 1..9999).
bool TryEncodeEngineDate(int year, int month, int day, int32_t& dayNumber);
void DecodeEngineDate(int32_t dayNumber, int& year, int& month, int& day);
bool TryEncodeEngineTime(int hour, int minute, int second, int msec, uint32_t& msecs);
// Today's day number under `settings` (the local clock unless settings.Today is set).
int32_t TodayDayNumber(const TFormatSettings& settings = DefaultFormatSettings());
// The current year under `settings`.
int CurrentYear(const TFormatSettings& settings = DefaultFormatSettings());

// Number text. The integer readers take optional leading blanks, a sign, and decimal digits or
// "$"/"0x" and hex digits; the whole text must be used. The float and currency readers take
// blanks around, a sign, digits with `decimalSeparator`, and an optional exponent.
bool TryTextToInt32(std::string_view text, int32_t& value);
bool TryTextToInt64(std::string_view text, int64_t& value);
bool TryTextToFloat(std::string_view text, char decimalSeparator, double& value);
// Currency: 64-bit integer of ten-thousandths, rounded half away from zero to 4 decimals.
bool TryTextToCurrency(std::string_view text, char decimalSeparator, int64_t& value);
// General float text with 15 significant digits ("12.5", "1E20", "1.5E-7").
std::string FloatToText(double value, char decimalSeparator);
// Currency text with up to 4 decimals, trailing zeros dropped ("12.5", "-3").
std::string CurrencyToText(int64_t value, char decimalSeparator);

// The engine's fixed literal forms.
std::string EngineDateToStr(int32_t dayNumber);
// "hh:mm", then ":ss" when the seconds or milliseconds are not 0, then ".zzz" (always three
// digits) when the milliseconds are not 0; without use24Hour the hour on the 12-hour clock
// (0 shown as 12) followed by " AM" or " PM".
std::string EngineTimeToStr(bool use24Hour, uint32_t msecs);
std::string EngineDateTimeToStr(bool use24Hour, double timestamp);
int32_t EngineStrToDate(std::string_view text);
uint32_t EngineStrToTime(std::string_view text);
double EngineStrToDateTime(std::string_view text);
std::string EngineBoolToStr(bool value);
bool EngineStrToBool(std::string_view text);
std::string EngineFloatToStr(double value);
double EngineStrToFloat(std::string_view text);
std::string EngineCurrToStr(int64_t value);
int64_t EngineStrToCurr(std::string_view text);

// Caller-given formats (delimited import and export). Date formats use the letters D, M, Y,
// time formats H, M, S, Z and AM/PM (formatting also takes N for minutes).
int32_t ParseDateWithFormat(std::string_view text, std::string_view format,
                            const TFormatSettings& settings = DefaultFormatSettings());
uint32_t ParseTimeWithFormat(std::string_view text, std::string_view format);
double ParseDateTimeWithFormats(std::string_view text, std::string_view dateFormat,
                                std::string_view timeFormat,
                                const TFormatSettings& settings = DefaultFormatSettings());
// Formats a day number and milliseconds of the day with a date/time format.
std::string FormatDateTimeWithFormat(std::string_view format, int32_t dayNumber, uint32_t msecs);

// Numbers with a caller-given separator: the given separator stands for the process's
// (settings.DecimalSeparator) on the way in, and replaces it on the way out.
double StrToFloatWithSeparator(std::string_view text, char separator,
                               const TFormatSettings& settings = DefaultFormatSettings());
int64_t StrToCurrWithSeparator(std::string_view text, char separator,
                               const TFormatSettings& settings = DefaultFormatSettings());
std::string FloatToStrWithSeparator(char separator, double value,
                                    const TFormatSettings& settings = DefaultFormatSettings());
std::string CurrToStrWithSeparator(char separator, int64_t value,
                                   const TFormatSettings& settings = DefaultFormatSettings());

// In-place conversions of a value buffer. The text forms are null-terminated; at most 255
// characters of an input text are used. A buffer turned into text must hold at least 256 bytes
// (a shorter one answers false); the text is cut to fit.
//
// Text in the engine's literal forms to a stored date (2), time (10) or timestamp (11); other
// types untouched (true). An invalid text answers false and stores the value of date-time 0.
bool TextToDateTimeValue(std::span<uint8_t> buffer, uint8_t fieldType);
bool FormattedTextToDateTimeValue(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                                  std::string_view timeFormat,
                                  const TFormatSettings& settings = DefaultFormatSettings());
bool DateTimeValueToText(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                         std::string_view timeFormat);
// Text to float (7) or BCD (8, with `decimals`); other types untouched (true). A failure stores 0.
bool TextToNumberValue(std::span<uint8_t> buffer, uint8_t fieldType, uint8_t decimals, char separator,
                       const TFormatSettings& settings = DefaultFormatSettings());
bool NumberValueToText(std::span<uint8_t> buffer, uint8_t fieldType, char separator,
                       const TFormatSettings& settings = DefaultFormatSettings());

}  // namespace deziva
