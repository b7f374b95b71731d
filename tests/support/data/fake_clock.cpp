/*
 * Keeps a settable time; SetToday adds half a day for noon.
 */
#include "tests/support/data/fake_clock.h"

namespace tvtest {

TFakeClock::TFakeClock() {
  SetToday(2026, 1, 1);
}

void TFakeClock::SetToday(int year, int month, int day) {
  FNow = tvds::EncodeDate(year, month, day) + 0.5;
}

}  // namespace tvtest
