#include "engine/storage/dates.h"

#include <cmath>

#include "engine/storage/text_format.h"

namespace deziva {

namespace {

constexpr int64_t MSecsPerSecond = 1000;
constexpr int64_t MSecsPerMinute = 60 * MSecsPerSecond;
constexpr int64_t MSecsPerHour = 60 * MSecsPerMinute;
constexpr int64_t MSecsPerYear = 365 * MSecsPerDay;  // the 365-day year of the millisecond parts
constexpr int64_t DaysPer400Years = 146097;

// A value beyond a billion days (or not a number) is no date; it is read as day 0 rather than
// converted with undefined behaviour.
int64_t DatePart(TDateTime d) {
  return std::fabs(d) < 1e9 ? int64_t(std::trunc(d)) : 0;
}

int32_t YearOf(TDateTime d) {
  int y, m, day;
  DecodeEngineDate(int32_t(DatePart(d) + ZeroDateDay), y, m, day);
  return y;
}

// 1 January of any year as a TDateTime day; years outside 1..9999 are moved by whole 400-year
// cycles, which repeat the calendar exactly.
int64_t NewYearDay(int32_t year) {
  const int64_t within = ((int64_t(year) - 1600) % 400 + 400) % 400 + 1600;
  int32_t dayNumber = 0;
  TryEncodeEngineDate(int(within), 1, 1, dayNumber);
  return int64_t(dayNumber) - ZeroDateDay + (int64_t(year) - within) / 400 * DaysPer400Years;
}

}  // namespace

int32_t IsoDayOfWeek(TDateTime d) {
  // Day 0 was a Saturday.
  return int32_t(((DatePart(d) + 5) % 7 + 7) % 7) + 1;
}

int64_t DayOfYearNumber(TDateTime d) {
  return DatePart(d) - NewYearDay(YearOf(d)) + 1;
}

TDateTime IsoWeekOneStart(int32_t year) {
  const int64_t jan4 = NewYearDay(year) + 3;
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

int64_t YearsPartOfMSecs(int64_t ms) {
  return ms / MSecsPerYear;
}
int64_t DaysPartOfMSecs(int64_t ms) {
  return ms % MSecsPerYear / MSecsPerDay;
}
int64_t HoursPartOfMSecs(int64_t ms) {
  return ms % MSecsPerYear % MSecsPerDay / MSecsPerHour;
}
int64_t MinutesPartOfMSecs(int64_t ms) {
  return ms % MSecsPerYear % MSecsPerDay % MSecsPerHour / MSecsPerMinute;
}
int64_t SecondsPartOfMSecs(int64_t ms) {
  return ms % MSecsPerYear % MSecsPerDay % MSecsPerHour % MSecsPerMinute / MSecsPerSecond;
}
int32_t MSecsPartOfMSecs(int64_t ms) {
  return int32_t(ms % MSecsPerYear % MSecsPerDay % MSecsPerHour % MSecsPerMinute % MSecsPerSecond);
}

}  // namespace deziva
