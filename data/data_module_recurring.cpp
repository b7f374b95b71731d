// Recurring income and expenses: the rule utilities shared with the planner.

#include <cstdio>

#include "data/data_module.h"
#include "platform/dataset/formats.h"
#include "platform/recurrence/recurrence_rule.h"

namespace tvdata {

namespace {

using tvrec::TRecurrenceFrequency;
using tvrec::TRecurrenceRule;

constexpr double MinutesPerDay = 1440.0;

// Until dates are shown the same way wherever the text is read.
std::string UntilText(TDateTime until) {
  bool hasTime = until != static_cast<double>(static_cast<long long>(until));
  return tvds::FormatDateTime(hasTime ? "dd/mm/yyyy hh:nn:ss" : "dd/mm/yyyy", until);
}

}  // namespace

std::string TDataModuleData::RecurrenceText(const std::string& rule) {
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  const char* format = nullptr;
  switch (parsed.CanExpand() ? parsed.Frequency() : TRecurrenceFrequency::None) {
    case TRecurrenceFrequency::Daily:
      format = "Every %d day(s)";
      break;
    case TRecurrenceFrequency::Weekly:
      format = "Every %d weeks(s)";
      break;
    case TRecurrenceFrequency::Monthly:
      format = "Every %d months(s)";
      break;
    case TRecurrenceFrequency::Yearly:
      format = "Every %d years(s)";
      break;
    case TRecurrenceFrequency::None:
    case TRecurrenceFrequency::Other:
      return "";
  }
  char text[64];
  std::snprintf(text, sizeof text, format, parsed.Interval());
  std::string result = text;
  if (parsed.Until() > 1) result += " until " + UntilText(parsed.Until());
  return result;
}

TDateTime TDataModuleData::RecurrenceLastDate(const std::string& rule, TDateTime start) const {
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  if (parsed.CanExpand() && parsed.Until() > 1) return parsed.Until();
  const TDateTime horizon = FServices.Clock.Today() + 366;
  const std::vector<TDateTime> occurrences = parsed.Occurrences(start, start, horizon);
  return occurrences.empty() ? horizon : occurrences.back();
}

TDateTime TDataModuleData::NextOccurrence(const std::string& rule, int lead, TDateTime after,
                                          TDateTime start) {
  const double leadDays = lead / MinutesPerDay;
  const TRecurrenceRule parsed = TRecurrenceRule::Parse(rule);
  if (!parsed.CanExpand()) return start - leadDays;
  const TRecurrenceRule::TNext next = parsed.NextAfter(start, after);
  if (next.After) return *next.After - leadDays;
  if (next.Last) return *next.Last;
  return start - leadDays;
}

}  // namespace tvdata
