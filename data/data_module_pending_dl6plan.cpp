// Operations that the planner and the alarms use and that are built with the recurring items.
// Until then each refuses with a message naming itself.

#include <string>

#include "data/clock.h"
#include "data/exceptions.h"

namespace tvdata {

TDateTime NextOccurrence(const std::string&, int, TDateTime, TDateTime) {
  throw ENonLoggedException("NextOccurrence is not available yet");
}

}  // namespace tvdata
