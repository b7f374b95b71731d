/*
 * Tells whether a text converts to a type by running the conversion and dropping the value. The
 * integer checks use readers that report failure in their result; the others call converters that
 * raise, and Converts turns the exception into false.
 */
#include "engine/storage/value_checks.h"

#include <cstdint>
#include <exception>

#include "engine/storage/text_format.h"
#include "platform/os/locale_format.h"

namespace deziva {

namespace {

// Catching std::exception covers EConvertError, which derives from it through std::runtime_error;
// anything thrown outside that hierarchy would still escape.
template <typename F>
bool Converts(F convert) {
  try {
    convert();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Both bounds are inclusive and apply after the 32-bit read, so "$FFFF" is read as 65535: a valid
// word, but too large for IsSmallIntText.
bool IntegerIn(std::string_view text, int32_t lowest, int32_t highest) {
  int32_t v = 0;
  return TryTextToInt32(text, v) && v >= lowest && v <= highest;
}

// The tvos qualifier matters: unqualified, the name would find this namespace's own settings,
// which have no date or time formats.
const tvos::TLocaleFormatSettings& LocalFormats() {
  return tvos::DefaultFormatSettings();
}

}  // namespace

bool IsWordText(std::string_view text) {
  return IntegerIn(text, 0, 65535);
}

bool IsIntegerText(std::string_view text) {
  int32_t v = 0;
  return TryTextToInt32(text, v);
}

bool IsSmallIntText(std::string_view text) {
  return IntegerIn(text, -32768, 32767);
}

bool IsLargeIntText(std::string_view text) {
  int64_t v = 0;
  return TryTextToInt64(text, v);
}

bool IsBooleanText(std::string_view text) {
  return Converts([&] { EngineStrToBool(text); });
}

bool IsFloatText(std::string_view text) {
  return Converts([&] { EngineStrToFloat(text); });
}

bool IsBcdText(std::string_view text) {
  return Converts([&] { EngineStrToCurr(text); });
}

bool IsDateText(std::string_view text) {
  return Converts([&] { EngineStrToDate(text); });
}

bool IsDateTimeText(std::string_view text) {
  return Converts([&] { EngineStrToDateTime(text); });
}

bool IsTimeText(std::string_view text) {
  return Converts([&] { EngineStrToTime(text); });
}

bool IsLocalDateText(std::string_view text) {
  return Converts([&] { ParseDateWithFormat(text, LocalFormats().ShortDateFormat); });
}

bool IsLocalDateTimeText(std::string_view text) {
  return Converts(
      [&] { ParseDateTimeWithFormats(text, LocalFormats().ShortDateFormat, LocalFormats().LongTimeFormat); });
}

bool IsLocalTimeText(std::string_view text) {
  return Converts([&] { ParseTimeWithFormat(text, LocalFormats().LongTimeFormat); });
}

}  // namespace deziva
