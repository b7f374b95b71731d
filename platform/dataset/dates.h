#pragma once
// Date-time values of the framework: a TDateTime counts days since 30 December 1899 with the time
// of day as the fraction (the value form stored by the system). Record buffers hold other forms:
// a date as the day number counted from 1 January of year 1 plus one, a time as milliseconds since
// midnight, a date-time as milliseconds of that day count. Pure functions, thread-safe.

#include <cstdint>

namespace tvds {

using TDateTime = double;

inline constexpr int32_t DateDelta = 693594;  // day number of 30 December 1899
inline constexpr int64_t MSecsPerDay = 86400000;

// The value of a calendar date; false (and 0) for a date that does not exist.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError for a bad date
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
int DayOfWeek(TDateTime value);  // 1 Sunday .. 7 Saturday

int32_t DateToDayNumber(TDateTime value);
TDateTime DayNumberToDate(int32_t dayNumber);
int32_t TimeToMSecs(TDateTime value);  // milliseconds since midnight of the time part
TDateTime MSecsToTime(int32_t msecs);
double DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(double msecs);

}  // namespace tvds
