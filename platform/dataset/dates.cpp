/*
 * Converts between calendar parts, TDateTime values and the integer forms kept in record buffers.
 * The functions that read a value first pass it through Split, which parts it into whole days and
 * milliseconds; adding DateDelta then gives the day number that DaysFromCivil counts. The encoders
 * go the other way, and the raising pair wraps the Try pair. No state is kept.
 */
#include "platform/dataset/dates.h"

#include <cmath>

#include "platform/dataset/db_error.h"

namespace tvds {

namespace {
bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}
// Days from 1 January of year 1 to the date, 1 for that first day.
int64_t DaysFromCivil(int y, int m, int d) {
  int64_t total = 0;
  int64_t py = y - 1;
  // py counts the complete years before y. For 30 December 1899, py is 1898: 692770 + 474 - 18 + 4
  // = 693230, plus 334 for the months and 30 days gives 693594, which is DateDelta.
  total = py * 365 + py / 4 - py / 100 + py / 400;
  for (int i = 1; i < m; ++i) total += DaysInMonth(y, i);
  return total + d;
}
// Split of the value into whole days and milliseconds of the day, the way the value counts them:
// the date part is the whole part toward zero, the time the absolute fraction.
void Split(TDateTime value, int64_t& days, int64_t& msecs) {
  double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  msecs = static_cast<int64_t>(std::llround(std::fabs(value - whole) * MSecsPerDay));
  // Rounding can reach a full day, as for 1.9999999999; the day then moves on away from zero, so
  // msecs stays in 0..86399999.
  if (msecs >= MSecsPerDay) {
    msecs -= MSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
}
}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  value = 0;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  value = static_cast<double>(DaysFromCivil(year, month, day) - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
  value = 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime v;
  if (!TryEncodeTime(hour, minute, second, msec, v)) throw EConvertError("Invalid argument to time encode");
  return v;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t days, ms;
  Split(value, days, ms);
  int64_t n = days + DateDelta;  // 1 = 1 January of year 1
  if (n < 1) {
    year = month = day = 0;
    return;
  }
  int64_t d = n - 1;
  int64_t y400 = d / 146097;
  d %= 146097;
  int64_t y100 = d / 36524;
  // The last day of a 400-year cycle divides to 4 centuries and is held in the fourth. 31 December
  // 2000 gives d = 146096, so y100 is 4 and becomes 3; the same happens to y1 below, and the year
  // comes out as 1600 + 300 + 96 + 3 + 1.
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  int64_t y4 = d / 1461;
  d %= 1461;
  int64_t y1 = d / 365;
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  month = 1;
  while (d >= DaysInMonth(year, month)) d -= DaysInMonth(year, month++);
  day = static_cast<int>(d + 1);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int64_t days, ms;
  Split(value, days, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  int64_t days, ms;
  Split(value, days, ms);
  int64_t n = days + DateDelta;  // day 1 (1 January of year 1) was a Monday
  // The second modulo keeps the result in 1..7 for day numbers below 1. Day 1 gives 2, Monday.
  return static_cast<int>(((n % 7) + 7) % 7) + 1;
}

int32_t DateToDayNumber(TDateTime value) {
  int64_t days, ms;
  Split(value, days, ms);
  return static_cast<int32_t>(days + DateDelta);
}

TDateTime DayNumberToDate(int32_t dayNumber) {
  return static_cast<double>(dayNumber - DateDelta);
}

int32_t TimeToMSecs(TDateTime value) {
  int64_t days, ms;
  Split(value, days, ms);
  return static_cast<int32_t>(ms);
}

TDateTime MSecsToTime(int32_t msecs) {
  return static_cast<double>(msecs) / MSecsPerDay;
}

double DateTimeToMSecs(TDateTime value) {
  int64_t days, ms;
  Split(value, days, ms);
  return static_cast<double>(days + DateDelta) * MSecsPerDay + static_cast<double>(ms);
}

TDateTime MSecsToDateTime(double msecs) {
  double days = std::floor(msecs / MSecsPerDay);
  double ms = msecs - days * MSecsPerDay;
  double date = days - DateDelta;
  double frac = ms / MSecsPerDay;
  // Before the base date the fraction is subtracted, since Split takes it as absolute: 6 hours on
  // day -1 is -1.25, not -0.75.
  return date >= 0 ? date + frac : date - frac;
}

}  // namespace tvds
