#pragma once
// TRecurrenceParts: a recurrence rule text taken apart into the parts the program edits, and
// written back.
//
// Read takes "RRULE:" and its NAME=VALUE parts separated by ";", then an optional "#EXDATES:" and
// its comma-separated dates. FREQ, INTERVAL, UNTIL, COUNT, BYDAY and BYMONTH are read into their
// fields; any other part is kept as it was, in its order, and written back unchanged. Values keep
// their written form (UNTIL "20140216" or "20140216T000000", the exception dates as listed).
//
// Write gives "RRULE:FREQ=" and then ";INTERVAL=" (above 1 only), ";UNTIL=", ";COUNT=", ";BYDAY=",
// ";BYMONTH=", the other parts, and "#EXDATES:" last; an empty text for no frequency. Reading what
// Write gave yields the same parts. A value type.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/recurrence/recurrence_rule.h"

namespace tvrec {

struct TRecurrenceParts {
  std::string Frequency;  // "DAILY", "WEEKLY", "MONTHLY", "YEARLY" (or as read); empty: no rule
  int Interval = 1;
  std::string Until;                                       // yyyymmdd or yyyymmddThhmmss; empty: none
  int Count = 0;                                           // 0: none
  std::vector<std::string> ByDay;                          // "MO" ... "SU", a position allowed ("1MO")
  std::vector<int> ByMonth;                                // 1..12
  std::vector<std::pair<std::string, std::string>> Other;  // parts not listed above
  std::vector<std::string> ExDates;
  std::string Tail;  // a "#..." tail that is not "#EXDATES:", kept whole (when there are no ExDates)

  static TRecurrenceParts Read(std::string_view text);
  std::string Write() const;

  TRecurrenceFrequency FrequencyKind() const;
  void SetFrequencyKind(TRecurrenceFrequency frequency);
  // UNTIL as a date-time (0: none or unreadable); a date with no time gives its midnight.
  TDateTime UntilValue() const;
  // Written as a date-time (yyyymmddThhmmss) unless dateOnly.
  void SetUntilValue(TDateTime value, bool dateOnly = false);
  static std::string DateText(TDateTime value, bool dateOnly);

  bool operator==(const TRecurrenceParts&) const = default;
};

}  // namespace tvrec
