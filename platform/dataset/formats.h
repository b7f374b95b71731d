#pragma once
// Display formats of numbers and dates.
//
// FormatFloat(format, value): up to three sections separated by ";" (positive; negative; zero);
// in a section "0" is a digit always shown, "#" a digit shown when significant, "." the place of
// the decimal separator, "," anywhere before it switches on thousands separators, text between
// quotes is copied as it is, any other character too. The negative section is written without a
// minus sign. An empty format gives the shortest text of the value.
//
// FormatDateTime(format, value): y/yy/yyyy, m/mm/mmm/mmmm, d/dd/ddd/dddd, h/hh, n/nn, s/ss, z/zzz,
// am/pm (12-hour clock), quoted text copied; "m" after an hour means minutes. English month and
// day names. The separators are the process-wide settings below (defaults "." and ",").
//
// ShortDateText(value): the one form every date the program shows takes, the process-wide
// ShortDateFormat (the system's, set by the data layer at start; year-month-day until then).
// ShortDateTimeText adds the time as hours and minutes when the value has one.

#include <string>

#include "platform/dataset/dates.h"

namespace tvds {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  // Tokens as FormatDateTime takes them: d, dd, m, mm, mmm, mmmm, yy, yyyy and separators.
  std::string ShortDateFormat = "yyyy-mm-dd";
};

TFormatSettings& FormatSettings();

std::string FormatFloat(const std::string& format, double value);
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string ShortDateText(TDateTime value);
std::string ShortDateTimeText(TDateTime value);

}  // namespace tvds
