#pragma once
// A clock that shows the time a test sets ("now" 2026-01-01 12:00 until then).

#include "data/clock.h"

namespace tvtest {

class TFakeClock : public tvdata::TClock {
 public:
  TFakeClock();
  tvds::TDateTime Now() const override { return FNow; }
  void SetNow(tvds::TDateTime now) { FNow = now; }
  // The date at noon.
  void SetToday(int year, int month, int day);

 private:
  tvds::TDateTime FNow;
};

}  // namespace tvtest
