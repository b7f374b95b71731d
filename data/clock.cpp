/*
 * Supplies the current local time through a replaceable clock and does calendar arithmetic on date
 * values whose whole part is the day and whose fraction is the time.
 */
#include "data/clock.h"

#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace tvdata {

TDateTime TClock::Today() const {
  return DateOf(Now());
}

namespace {
class TSystemClock : public TClock {
 public:
  TDateTime Now() const override {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    tm local{};
    ::localtime_r(&seconds, &local);
    // A leap second, reported as 60, is held at 59 to stay within the range of a minute.
    return tvds::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           tvds::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                            static_cast<int>(tv.tv_usec / 1000));
  }
};
}  // namespace

const TClock& SystemClock() {
  static const TSystemClock clock;
  return clock;
}

TDateTime DateOf(TDateTime value) {
  return std::trunc(value);
}

TDateTime IncMonth(TDateTime value, int months) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(value, year, month, day);
  // In 64 bits with a floored division: no count of months overflows or indexes outside the
  // table; a year outside the calendar is refused by EncodeDate.
  const int64_t total = int64_t(year) * 12 + (month - 1) + months;
  const int64_t floorYear = total >= 0 ? total / 12 : -((-total + 11) / 12);
  if (floorYear < 1 || floorYear > 9999) return tvds::EncodeDate(floorYear < 1 ? 0 : 10000, 1, 1);
  year = int(floorYear);
  // January 31, 2023 plus one month gives total 24277, so year 2023 and month 2, and the day drops
  // to 28.
  month = int(total - floorYear * 12) + 1;
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > last) day = last;
  TDateTime time = value - std::trunc(value);
  TDateTime date = tvds::EncodeDate(year, month, day);
  // Before day zero the fraction still counts forward in time but is stored away from zero: -1.25
  // is day -1 at 06:00.
  return date >= 0 ? date + std::fabs(time) : date - std::fabs(time);
}

TDateTime IncYear(TDateTime value, int years) {
  const int64_t months = int64_t(years) * 12;
  // 200,000,000 years make 2.4 billion months, too many for the int that IncMonth takes.
  if (months > INT32_MAX || months < INT32_MIN) return tvds::EncodeDate(years > 0 ? 10000 : 0, 1, 1);
  return IncMonth(value, int(months));
}

}  // namespace tvdata
