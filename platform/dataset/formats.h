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

#include <string>

#include "platform/dataset/dates.h"

namespace tvds {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};

TFormatSettings& FormatSettings();

std::string FormatFloat(const std::string& format, double value);
std::string FormatDateTime(const std::string& format, TDateTime value);

}  // namespace tvds
