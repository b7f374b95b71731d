/*
 * Checks the date arithmetic on day counts, that is ISO weeks, days of the year and the splitting
 * of milliseconds into parts, at the edges of the calendar and around value 0.
 */
#include "engine/storage/dates.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/storage/text_format.h"

namespace deziva {
namespace {

// Value 0 is 30 December 1899 and earlier dates are negative. A refused date fails the test but
// still yields a value, since EXPECT_TRUE does not stop.
TDateTime Date(int y, int m, int d) {
  int32_t dayNumber = 0;
  EXPECT_TRUE(TryEncodeEngineDate(y, m, d, dayNumber));
  return TDateTime(dayNumber - ZeroDateDay);
}

TEST(Dates, YearsAtAndBeyondTheCalendarEnds) {
  EXPECT_EQ(DayOfYearNumber(Date(1, 12, 31)), 365);
  EXPECT_EQ(IsoWeekNumber(Date(1, 1, 1)), 1);  // a Monday
  EXPECT_EQ(IsoWeekOneStart(1) - IsoWeekOneStart(0), 364);
  // 400 years have 400 * 365 + 97 = 146097 days, exactly 20871 weeks, so the ISO calendar repeats.
  EXPECT_EQ(IsoWeekOneStart(2400) - IsoWeekOneStart(2000), 146097);
  EXPECT_EQ(IsoWeekNumber(Date(9999, 12, 31)), 52);
}

TEST(Dates, IsoWeeksAroundTheTurnOfTheYear) {
  struct Case {
    int32_t y, m, d, week, dayOfWeek;
  } cases[] = {
      {2021, 1, 1, 53, 5},  {2021, 1, 4, 1, 1},    {2024, 12, 31, 1, 2}, {2020, 12, 31, 53, 4},
      {2025, 12, 29, 1, 1}, {2023, 1, 1, 52, 7},   {2026, 6, 15, 25, 1}, {1800, 1, 1, 1, 3},
      {1800, 12, 31, 1, 3}, {1899, 12, 29, 52, 5},
  };
  for (const Case& c : cases) {
    // The time of day must not change the week. Rows before value 0 need a next day in the same
    // week, because -1 + 0.75 = -0.25 is a time on the following day.
    EXPECT_EQ(IsoWeekNumber(Date(c.y, c.m, c.d) + 0.75), c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(IsoDayOfWeek(Date(c.y, c.m, c.d)), c.dayOfWeek) << c.y << "-" << c.m << "-" << c.d;
  }
  EXPECT_EQ(IsoWeekOneStart(2021), Date(2021, 1, 4));
  EXPECT_EQ(IsoWeekOneStart(2020), Date(2019, 12, 30));
}

TEST(Dates, DayOfYearIncludingDatesBefore1899) {
  EXPECT_EQ(DayOfYearNumber(Date(2024, 12, 31)), 366);
  EXPECT_EQ(DayOfYearNumber(Date(1800, 12, 31)), 365);  // 1800 is no leap year
  EXPECT_EQ(DayOfYearNumber(Date(1800, 3, 1)), 60);
  EXPECT_EQ(DayOfYearNumber(-1.25), 363);  // 29 December 1899, 06:00
  EXPECT_EQ(IsoDayOfWeek(-1.25), 5);
  // NaN counts as value 0.
  EXPECT_EQ(DayOfYearNumber(NAN), DayOfYearNumber(0.0));
}

TEST(Dates, MillisecondParts) {
  // 365 days, one day and 1:02:03.004.
  const int64_t ms = 31536000000 + 86400000 + 3723004;
  EXPECT_EQ(YearsPartOfMSecs(ms), 1);
  EXPECT_EQ(DaysPartOfMSecs(ms), 1);
  EXPECT_EQ(HoursPartOfMSecs(ms), 1);
  EXPECT_EQ(MinutesPartOfMSecs(ms), 2);
  EXPECT_EQ(SecondsPartOfMSecs(ms), 3);
  EXPECT_EQ(MSecsPartOfMSecs(ms), 4);
  // Minus one day and 1:01:01.001; parts truncate toward zero, so each keeps the sign.
  const int64_t neg = -90061001;
  EXPECT_EQ(YearsPartOfMSecs(neg), 0);
  EXPECT_EQ(DaysPartOfMSecs(neg), -1);
  EXPECT_EQ(HoursPartOfMSecs(neg), -1);
  EXPECT_EQ(MinutesPartOfMSecs(neg), -1);
  EXPECT_EQ(SecondsPartOfMSecs(neg), -1);
  EXPECT_EQ(MSecsPartOfMSecs(neg), -1);
  EXPECT_EQ(DaysPartOfMSecs(366 * int64_t(86400000)), 1);  // no leap years in this arithmetic
}

}  // namespace
}  // namespace deziva
