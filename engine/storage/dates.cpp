#include "engine/storage/dates.h"

#include <cmath>

namespace deziva {

namespace {

// Days since 1 January 1970 of a proleptic Gregorian date (eras of 400 years from 1 March).
constexpr int64_t DaysFromCivilEpoch(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

constexpr int64_t Serial1970 = 25569;  // 1 January 1970 as a day count from 30 December 1899

// A value beyond a billion days (or not a number) is no date; it is read as day 0 rather than
// converted with undefined behaviour.
int64_t DatePart(TDateTime d) { return std::fabs(d) < 1e9 ? int64_t(std::trunc(d)) : 0; }

int32_t YearOf(TDateTime d) {
  int32_t y, m, day;
  DecodeDateSerial(DatePart(d), y, m, day);
  return y;
}

}  // namespace

int64_t DateSerial(int32_t year, int32_t month, int32_t day) {
  return DaysFromCivilEpoch(year, month, day) + Serial1970;
}

void DecodeDateSerial(int64_t serial, int32_t& year, int32_t& month, int32_t& day) {
  const int64_t z = serial - Serial1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = int32_t(doy - (153 * mp + 2) / 5 + 1);
  month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  year = int32_t(yoe + era * 400 + (month <= 2));
}

int32_t IsoDayOfWeek(TDateTime d) {
  // Day 0 was a Saturday.
  return int32_t(((DatePart(d) + 5) % 7 + 7) % 7) + 1;
}

int64_t DayOfYearNumber(TDateTime d) { return DatePart(d) - DateSerial(YearOf(d), 1, 1) + 1; }

TDateTime IsoWeekOneStart(int32_t year) {
  const int64_t jan4 = DateSerial(year, 1, 4);
  return TDateTime(jan4 - (IsoDayOfWeek(TDateTime(jan4)) - 1));
}

int32_t IsoWeekNumber(TDateTime d) {
  const int32_t y = YearOf(d);
  const int64_t day = DatePart(d);
  const int64_t s = int64_t(IsoWeekOneStart(y));
  const int64_t s1 = int64_t(IsoWeekOneStart(y + 1));
  const int64_t s0 = int64_t(IsoWeekOneStart(y - 1));
  const int64_t f = day >= s1 ? day - s1 + 1 : day >= s ? day - s + 1 : day - s0 + 1;
  return int32_t(f % 7 == 0 ? f / 7 : f / 7 + 1);
}

int64_t YearsPartOfMSecs(int64_t ms) { return ms / MSecsPerYear; }
int64_t DaysPartOfMSecs(int64_t ms) { return ms % MSecsPerYear / MSecsPerDay; }
int64_t HoursPartOfMSecs(int64_t ms) { return ms % MSecsPerYear % MSecsPerDay / MSecsPerHour; }
int64_t MinutesPartOfMSecs(int64_t ms) { return ms % MSecsPerYear % MSecsPerDay % MSecsPerHour / MSecsPerMinute; }
int64_t SecondsPartOfMSecs(int64_t ms) {
  return ms % MSecsPerYear % MSecsPerDay % MSecsPerHour % MSecsPerMinute / MSecsPerSecond;
}
int32_t MSecsPartOfMSecs(int64_t ms) {
  return int32_t(ms % MSecsPerYear % MSecsPerDay % MSecsPerHour % MSecsPerMinute % MSecsPerSecond);
}

}  // namespace deziva
