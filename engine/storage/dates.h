#pragma once
// Calendar and millisecond arithmetic of the SQL date functions.
//
// A TDateTime counts days since 30 December 1899 (day 0) with the time of day as the fraction; a
// negative value's date part is its whole part toward zero (-1.25 is 29 December 1899, 06:00).
// Dates before 1899 use the proleptic Gregorian calendar. A value of a billion days or more, or not
// a number, counts as day 0. Record values use other forms (day
// numbers from 1 January 0001, milliseconds); keep the two apart.
//
// Stateless and thread-safe; nothing here raises.

#include <cstdint>

namespace deziva {

using TDateTime = double;

// Calendar work is that of the engine's day numbers (engine/storage/text_format.h): day number =
// TDateTime date part + ZeroDateDay.

int32_t IsoDayOfWeek(TDateTime d);        // 1 Monday .. 7 Sunday
int64_t DayOfYearNumber(TDateTime d);     // 1 for 1 January
TDateTime IsoWeekOneStart(int32_t year);  // the Monday of the week holding 4 January
int32_t IsoWeekNumber(TDateTime d);       // 1 .. 53; late December may be week 1, early January 52 or 53

// Parts of a signed millisecond count; each divides what remains after the larger parts,
// truncating toward zero, so a negative count gives negative parts.
int64_t YearsPartOfMSecs(int64_t ms);
int64_t DaysPartOfMSecs(int64_t ms);
int64_t HoursPartOfMSecs(int64_t ms);
int64_t MinutesPartOfMSecs(int64_t ms);
int64_t SecondsPartOfMSecs(int64_t ms);
int32_t MSecsPartOfMSecs(int64_t ms);

}  // namespace deziva
