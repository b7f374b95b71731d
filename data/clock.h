#pragma once
// TClock: where the data layer takes "today" and "now" from. Every data-layer class that needs the
// date takes a clock, so that tests run on a fake one.
//
// Thread-safety: SystemClock() may be used from any thread.

#include "platform/dataset/dates.h"

namespace tvdata {

using tvds::TDateTime;

class TClock {
 public:
  virtual ~TClock() = default;
  // The local date and time as a date-time value.
  virtual TDateTime Now() const = 0;
  // Now() cut to the whole day.
  TDateTime Today() const;
};

// The machine's local time.
const TClock& SystemClock();

// Date arithmetic on date-time values: whole months and years keep the time of day, and a day
// that the target month lacks becomes its last day (31 January + 1 month = 28 or 29 February).
TDateTime IncMonth(TDateTime value, int months);
TDateTime IncYear(TDateTime value, int years);
TDateTime DateOf(TDateTime value);

}  // namespace tvdata
