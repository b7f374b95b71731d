#pragma once
// TRecurrenceRule: a stored recurrence rule text, parsed once and expanded into occurrence starts.
//
// The text is "RRULE:" and the iCalendar rule parts (FREQ DAILY, WEEKLY, MONTHLY or YEARLY, with
// INTERVAL, UNTIL, COUNT, BYDAY, BYMONTH), optionally followed by "#EXDATES:" and a comma-separated
// list of dates (yyyymmdd) or date-times (yyyymmddThhmmss, "Z" allowed) to leave out.
//
// Rules of the expansion, the same everywhere in the program:
// - The start is the first occurrence; every later one is found from the rule.
// - A plain monthly or yearly step onto a day the target month lacks falls on that month's last day,
//   and the next step goes on from there (31 January, 28 February, 28 March ...), as the rent
//   charges do. With BYMONTH each chosen month takes the start's day, or its last day when shorter.
// - The program has no time zones: UNTIL and the dates of "#EXDATES:" are wall-clock times, "Z" or
//   not. A date UNTIL takes in the whole of that day; an excluded date removes that day's occurrence.
// - COUNT counts the occurrences before the exclusions are taken out.
// - Every expansion ends at COUNT, UNTIL, the caller's range or MaxSteps candidates, whichever
//   comes first, so that no rule runs forever.
// TRecurrenceParts (recurrence_parts.h) writes rules and keeps the parts this class does not read.
// libical reads the grammar and expands the BYDAY rules and the daily and weekly ones; our own month
// arithmetic expands the plain and BYMONTH monthly and yearly rules (libical skips the short
// months). The other BY parts are not this program's rules: such a rule cannot be expanded.
//
// A value type; parsing and expanding are thread-safe (libical is set up once, non-fatal).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvrec {

using TDateTime = double;  // days since 30 December 1899, the time of day as the fraction

enum class TRecurrenceFrequency { None, Daily, Weekly, Monthly, Yearly, Other };

class TRecurrenceRule {
 public:
  // Candidates looked at by one expansion at most.
  static constexpr int MaxSteps = 100000;

  // Never raises: an empty text gives an empty rule, a text that does not parse a rule that
  // cannot be expanded.
  static TRecurrenceRule Parse(std::string_view text);

  bool IsEmpty() const { return FEmpty; }
  bool CanExpand() const { return FRule != nullptr; }
  // None for an empty rule and for one that does not parse; Other for the hourly, minutely and
  // secondly rules, which parse but cannot be expanded (they are not this program's rules).
  TRecurrenceFrequency Frequency() const { return FFrequency; }
  int Interval() const { return FInterval; }  // 1 when the rule gives none
  // The UNTIL value, 0 when the rule has none.
  TDateTime Until() const { return FUntil; }
  int Count() const { return FCount; }  // 0 when the rule has none
  // BYDAY's weekdays as written ("MO", "1FR" ...), BYMONTH's months and the days of "#EXDATES:",
  // each in the rule's order; empty when the rule has none or does not parse.
  const std::vector<std::string>& ByDay() const { return FByDay; }
  const std::vector<int>& ByMonth() const { return FByMonth; }
  const std::vector<TDateTime>& ExDates() const { return FExDates; }

  // The occurrence starts of the series beginning at `start` that lie within [from, to], in
  // order. Empty when the rule cannot be expanded.
  std::vector<TDateTime> Occurrences(TDateTime start, TDateTime from, TDateTime to) const;

  struct TNext {
    std::optional<TDateTime> After;  // the first occurrence later than the given time
    std::optional<TDateTime> Last;   // the last occurrence looked at before it (or at all)
  };
  // The first occurrence of the series beginning at `start` later than `after`.
  TNext NextAfter(TDateTime start, TDateTime after) const;

  struct TParsed;  // libical's form of the rule with our own parts

 private:
  bool FEmpty = true;
  TRecurrenceFrequency FFrequency = TRecurrenceFrequency::None;
  int FInterval = 1;
  TDateTime FUntil = 0;
  int FCount = 0;
  std::vector<std::string> FByDay;
  std::vector<int> FByMonth;
  std::vector<TDateTime> FExDates;
  std::shared_ptr<const TParsed> FRule;
};

}  // namespace tvrec
