// Recurrence rules: what a rule text reports, and the occurrence starts it expands to.

#include "platform/recurrence/recurrence_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "tests/support/date_texts.h"

namespace tvtest {
namespace {

using tvds::TDateTime;
using tvrec::TRecurrenceFrequency;
using tvrec::TRecurrenceRule;

// Turns a text such as "2024-03-05 12:00" into a day count whose fraction is the time of day, noon
// being 0.5.
TDateTime At(const std::string& text) {
  return tvtest::DateTimeAt(text);
}

// Prints the time only when the value has a fraction. A midnight value gives the bare date, so a
// stray time in a result shows up as a mismatch with the expected text.
std::string Text(TDateTime value) {
  return tvds::FormatDateTime(value - static_cast<long>(value) == 0 ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn",
                              value);
}

// Lets a test compare lists as text: a failure is readable, and a difference too small to alter
// the printed minute does not matter.
std::vector<std::string> Texts(const std::vector<TDateTime>& values) {
  std::vector<std::string> texts;
  for (TDateTime value : values) texts.push_back(Text(value));
  return texts;
}

// The series is reckoned from Start, while From and To only select what is returned. Both ends are
// inclusive: the first case returns 2024-02-08 with To on that day.
struct TExpansionCase {
  const char* Rule;
  const char* Start;
  const char* From;
  const char* To;
  std::vector<std::string> Expected;
};

TEST(RecurrenceRule, ExpandsEachKindOfRuleOverARange) {
  // Without BYMONTH a step starts from the previous occurrence, so January 31 gives February 29
  // and then March 29, and a yearly series from February 29 stays on the 28th even in 2028. With
  // BYMONTH the start's day is kept: months 1 and 4 from the 31st give April 30 and then January
  // 31 again. A date-only exception removes a timed occurrence of that day, as 20240312 does with
  // March 12 at 12:00, while a date-time one names the occurrence exactly.
  const TExpansionCase cases[] = {
      {"RRULE:FREQ=DAILY;INTERVAL=3",
       "2024-01-30",
       "2024-01-01",
       "2024-02-08",
       {"2024-01-30", "2024-02-02", "2024-02-05", "2024-02-08"}},
      {"RRULE:FREQ=WEEKLY;INTERVAL=1",
       "2024-03-05 12:00",
       "2024-03-05",
       "2024-03-20",
       {"2024-03-05 12:00", "2024-03-12 12:00", "2024-03-19 12:00"}},
      // The sample's fortnightly rent.
      {"RRULE:FREQ=WEEKLY;INTERVAL=2",
       "2015-02-28",
       "2015-01-01",
       "2015-04-01",
       {"2015-02-28", "2015-03-14", "2015-03-28"}},
      // Month ends fall on the last day and the series goes on from there, leap year or not.
      {"RRULE:FREQ=MONTHLY",
       "2024-01-31",
       "2024-01-01",
       "2024-05-31",
       {"2024-01-31", "2024-02-29", "2024-03-29", "2024-04-29", "2024-05-29"}},
      {"RRULE:FREQ=MONTHLY;INTERVAL=1",
       "2023-01-31",
       "2023-01-01",
       "2023-04-30",
       {"2023-01-31", "2023-02-28", "2023-03-28", "2023-04-28"}},
      {"RRULE:FREQ=MONTHLY;INTERVAL=2",
       "2024-01-15",
       "2024-01-01",
       "2024-06-30",
       {"2024-01-15", "2024-03-15", "2024-05-15"}},
      {"RRULE:FREQ=YEARLY",
       "2024-02-29",
       "2024-01-01",
       "2028-12-31",
       {"2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-28"}},
      {"RRULE:FREQ=YEARLY;INTERVAL=2",
       "2020-06-01",
       "2021-01-01",
       "2025-01-01",
       {"2022-06-01", "2024-06-01"}},
      // Only the part of the series inside the range, however long ago it started.
      {"RRULE:FREQ=MONTHLY",
       "2011-01-25",
       "2015-01-01",
       "2015-03-31",
       {"2015-01-25", "2015-02-25", "2015-03-25"}},
      {"RRULE:FREQ=MONTHLY;COUNT=3",
       "2024-01-10",
       "2024-01-01",
       "2025-01-01",
       {"2024-01-10", "2024-02-10", "2024-03-10"}},
      // A date UNTIL takes in its whole day; a date-time one ends at that time, "Z" or not.
      {"RRULE:FREQ=MONTHLY;UNTIL=20240315",
       "2024-01-15 12:00",
       "2024-01-01",
       "2025-01-01",
       {"2024-01-15 12:00", "2024-02-15 12:00", "2024-03-15 12:00"}},
      {"RRULE:FREQ=WEEKLY;UNTIL=20240312T000000",
       "2024-02-27 12:00",
       "2024-01-01",
       "2025-01-01",
       {"2024-02-27 12:00", "2024-03-05 12:00"}},
      {"RRULE:FREQ=WEEKLY;UNTIL=20240312T120000Z",
       "2024-02-27 12:00",
       "2024-01-01",
       "2025-01-01",
       {"2024-02-27 12:00", "2024-03-05 12:00", "2024-03-12 12:00"}},
      // The sample's mortgage event.
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000",
       "2012-01-24 12:00",
       "2013-12-01",
       "2014-12-31",
       {"2013-12-24 12:00", "2014-01-24 12:00"}},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE",
       "2024-03-04",
       "2024-03-01",
       "2024-03-14",
       {"2024-03-04", "2024-03-06", "2024-03-11", "2024-03-13"}},
      {"RRULE:FREQ=MONTHLY;BYDAY=2TU",
       "2024-01-09",
       "2024-01-01",
       "2024-03-31",
       {"2024-01-09", "2024-02-13", "2024-03-12"}},
      {"RRULE:FREQ=YEARLY;BYMONTH=3,9",
       "2024-03-31",
       "2024-01-01",
       "2025-12-31",
       {"2024-03-31", "2024-09-30", "2025-03-31", "2025-09-30"}},
      {"RRULE:FREQ=MONTHLY;BYMONTH=1,4",
       "2024-01-31",
       "2024-01-01",
       "2025-02-01",
       {"2024-01-31", "2024-04-30", "2025-01-31"}},
      {"RRULE:FREQ=WEEKLY#EXDATES:20240312,20240319T120000",
       "2024-03-05 12:00",
       "2024-03-01",
       "2024-03-31",
       {"2024-03-05 12:00", "2024-03-26 12:00"}},
      // COUNT counts the excluded occurrence too.
      {"RRULE:FREQ=DAILY;COUNT=3#EXDATES:20240102",
       "2024-01-01",
       "2024-01-01",
       "2024-12-31",
       {"2024-01-01", "2024-01-03"}},
      {"RRULE:FREQ=DAILY", "2024-01-10", "2023-01-01", "2024-01-09", {}},
  };
  for (const TExpansionCase& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + " from " + c.Start);
    const TRecurrenceRule rule = TRecurrenceRule::Parse(c.Rule);
    // Stops here if the rule is refused, because an empty expansion would otherwise pass the last
    // case, which expects nothing.
    ASSERT_TRUE(rule.CanExpand());
    EXPECT_EQ(Texts(rule.Occurrences(At(c.Start), At(c.From), At(c.To))), c.Expected);
  }
}

// Guards the choice of starting point inside the expansion. Beginning near the range must keep the
// phase of INTERVAL and the running COUNT, or results would shift or end at the wrong place.
TEST(RecurrenceRule, ALateRangeGivesWhatTheWholeSeriesGivesInIt) {
  // Years after the start, where the expansion may begin near the range (daily and weekly rules).
  const char* const rules[] = {
      "RRULE:FREQ=DAILY;INTERVAL=3",
      "RRULE:FREQ=WEEKLY",
      "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH",
      "RRULE:FREQ=WEEKLY;BYDAY=SU;UNTIL=20200312",
      "RRULE:FREQ=DAILY#EXDATES:20200305,20200306",
      "RRULE:FREQ=WEEKLY;COUNT=330",
      "RRULE:FREQ=MONTHLY;INTERVAL=2",
  };
  // The range opens about six years into the series. With COUNT=330 the last weekly occurrence
  // falls on 2020-05-21, so the count runs out only after the range; a wrong tally of the skipped
  // weeks could end it too early.
  const TDateTime start = At("2014-01-30 09:30"), from = At("2020-03-01"), to = At("2020-04-01");
  for (const char* text : rules) {
    const TRecurrenceRule rule = TRecurrenceRule::Parse(text);
    std::vector<TDateTime> whole;
    // The reference expands from the very start and then filters, so it does not rely on beginning
    // near the range.
    for (TDateTime value : rule.Occurrences(start, start, to))
      if (value >= from) whole.push_back(value);
    // Two empty lists would compare equal and prove nothing.
    EXPECT_FALSE(whole.empty()) << text;
    EXPECT_EQ(Texts(rule.Occurrences(start, from, to)), Texts(whole)) << text;
  }
}

TEST(RecurrenceRule, ReportsFrequencyIntervalAndUntil) {
  struct TCase {
    const char* Rule;
    TRecurrenceFrequency Frequency;
    int Interval;
    // Zero means that the rule has no UNTIL.
    TDateTime Until;
    // Zero means that the rule has no COUNT.
    int Count;
  };
  // The cases also fix the default interval of 1, the acceptance of lower case, the trimming of
  // outer blanks, and a trailing Z that does not shift the time: 12:30 stays 12:30.
  const TCase cases[] = {
      {"RRULE:FREQ=DAILY;INTERVAL=1", TRecurrenceFrequency::Daily, 1, 0, 0},
      {"RRULE:FREQ=WEEKLY;INTERVAL=2", TRecurrenceFrequency::Weekly, 2, 0, 0},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", TRecurrenceFrequency::Monthly, 1, At("2014-02-16"), 0},
      {"rrule:freq=yearly;interval=3;until=20300101T123000Z", TRecurrenceFrequency::Yearly, 3,
       At("2030-01-01 12:30"), 0},
      {"RRULE:FREQ=MONTHLY;COUNT=12", TRecurrenceFrequency::Monthly, 1, 0, 12},
      {"  RRULE:FREQ=WEEKLY  ", TRecurrenceFrequency::Weekly, 1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rule);
    const TRecurrenceRule rule = TRecurrenceRule::Parse(c.Rule);
    EXPECT_TRUE(rule.CanExpand());
    EXPECT_FALSE(rule.IsEmpty());
    EXPECT_EQ(rule.Frequency(), c.Frequency);
    EXPECT_EQ(rule.Interval(), c.Interval);
    EXPECT_EQ(rule.Until(), c.Until);
    EXPECT_EQ(rule.Count(), c.Count);
  }
  // Sub-daily rules are reported but not expanded.
  const TRecurrenceRule hourly = TRecurrenceRule::Parse("RRULE:FREQ=HOURLY;INTERVAL=4");
  // Other marks a readable rule of an unsupported frequency, so its interval is still reported;
  // None is kept for empty and refused texts.
  EXPECT_EQ(hourly.Frequency(), TRecurrenceFrequency::Other);
  EXPECT_EQ(hourly.Interval(), 4);
  EXPECT_FALSE(hourly.CanExpand());
  const TRecurrenceRule empty = TRecurrenceRule::Parse("   ");
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.CanExpand());
  EXPECT_EQ(empty.Frequency(), TRecurrenceFrequency::None);
}

// A refused text differs from an empty one: neither can expand and both have frequency None, but
// IsEmpty is false here. Callers can therefore tell a bad rule from no rule.
TEST(RecurrenceRule, MalformedTextsCannotBeExpanded) {
  // One bad part refuses the whole rule, even beside a valid frequency. Some texts are impossible,
  // such as February 31 or a sixth Monday in a month. Others, such as BYMONTHDAY, BYHOUR and
  // RSCALE, are ordinary iCalendar parts that the expansion does not handle, and refusing them
  // avoids showing wrong dates.
  const char* const texts[] = {
      "garbage",
      "RRULE:",
      "RRULE:FREQ=",
      "RRULE:FREQ=FORTNIGHTLY",
      "RRULE:INTERVAL=2",
      "RRULE:FREQ=WEEKLY;INTERVAL=0",
      "RRULE:FREQ=WEEKLY;INTERVAL=-2",
      "RRULE:FREQ=WEEKLY;INTERVAL=two",
      "RRULE:FREQ=MONTHLY;UNTIL=2024",
      "RRULE:FREQ=MONTHLY;UNTIL=20240231",
      "RRULE:FREQ=MONTHLY;BYMONTH=13",
      "RRULE:FREQ=WEEKLY;BYDAY=XX",
      "RRULE:FREQ=WEEKLY;COLOUR=RED",
      "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1",
      "RRULE:FREQ=DAILY;BYHOUR=9",
      "RRULE:FREQ=MONTHLY;BYDAY=6MO",
      "RRULE:FREQ=YEARLY;BYDAY=53MO;BYMONTH=2",
      "RRULE:FREQ=WEEKLY;BYDAY=1MO",
      "RRULE:FREQ=YEARLY;RSCALE=GREGORIAN;SKIP=FORWARD",
      "RRULE:FREQ=WEEKLY#EXDATES:2024",
      "RRULE:FREQ=WEEKLY#EXDATES:20240301,junk",
      "RRULE:FREQ=WEEKLY#NOTES:20240301",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const TRecurrenceRule rule = TRecurrenceRule::Parse(text);
    EXPECT_FALSE(rule.IsEmpty());
    EXPECT_FALSE(rule.CanExpand());
    EXPECT_EQ(rule.Frequency(), TRecurrenceFrequency::None);
    // Expanding a refused rule is allowed and gives an empty list, so a caller need not ask
    // CanExpand first.
    EXPECT_TRUE(rule.Occurrences(At("2024-01-01"), At("2024-01-01"), At("2025-01-01")).empty());
    EXPECT_FALSE(rule.NextAfter(At("2024-01-01"), At("2024-01-01")).Last.has_value());
  }
}

TEST(RecurrenceRule, NextAfterGivesTheFirstLaterOccurrenceOrTheLastOne) {
  const TRecurrenceRule monthly = TRecurrenceRule::Parse("RRULE:FREQ=MONTHLY");
  // The moment asked about is itself an occurrence. After must be strictly later, so it gives
  // February 25, while Last takes in January 25.
  TRecurrenceRule::TNext next = monthly.NextAfter(At("2011-01-25"), At("2015-01-25"));
  ASSERT_TRUE(next.After.has_value());
  EXPECT_EQ(Text(*next.After), "2015-02-25");
  EXPECT_EQ(Text(*next.Last), "2015-01-25");
  // A time read back a little off the occurrence is still that occurrence.
  next = monthly.NextAfter(At("2011-01-25"), At("2015-01-25") + 1e-9);
  EXPECT_EQ(Text(*next.After), "2015-02-25");

  const TRecurrenceRule ended = TRecurrenceRule::Parse("RRULE:FREQ=MONTHLY;UNTIL=20140216T000000");
  // The series runs on the 24th, so January 24 is the last occurrence before the end on February
  // 16, and a moment long past it finds no next one.
  next = ended.NextAfter(At("2012-01-24 12:00"), At("2015-01-01"));
  EXPECT_FALSE(next.After.has_value());
  EXPECT_EQ(Text(*next.Last), "2014-01-24 12:00");

  // Starting after the UNTIL leaves no occurrence at all.
  next = ended.NextAfter(At("2014-03-01"), At("2014-01-01"));
  EXPECT_FALSE(next.After.has_value());
  EXPECT_FALSE(next.Last.has_value());
}

// The rules strain the bound in different ways. A fifth Friday in February needs a leap year whose
// February begins on a Friday, first met in 2036 here. Twelve-month steps from January never reach
// May, so that rule yields nothing at all. An interval of 32000 years passes the year 9999 at the
// first step.
TEST(RecurrenceRule, EveryExpansionIsBounded) {
  struct TCase {
    const char* Rule;
    const char* From;
    const char* To;
  };
  // Series that would run for ever or meet no day, over ranges that never end in practice.
  const TCase cases[] = {
      {"RRULE:FREQ=DAILY", "1900-01-01", "9999-12-31"},
      {"RRULE:FREQ=MONTHLY;BYDAY=5FR;BYMONTH=2", "2024-01-01", "9999-12-31"},
      {"RRULE:FREQ=WEEKLY;BYMONTH=2;BYDAY=SA", "2024-01-01", "9999-12-31"},
      {"RRULE:FREQ=MONTHLY;INTERVAL=12;BYMONTH=5", "2024-01-01", "9999-12-31"},
      {"RRULE:FREQ=YEARLY;INTERVAL=32000", "2024-01-01", "9999-12-31"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rule);
    const TRecurrenceRule rule = TRecurrenceRule::Parse(c.Rule);
    ASSERT_TRUE(rule.CanExpand());
    // The start is fixed, so the range from 1900 also covers a long stretch before the series
    // begins.
    const std::vector<TDateTime> values = rule.Occurrences(At("2024-01-01"), At(c.From), At(c.To));
    EXPECT_LE(values.size(), static_cast<size_t>(TRecurrenceRule::MaxSteps));
    // Strict order also rules out duplicates.
    for (size_t i = 1; i < values.size(); ++i) ASSERT_LT(values[i - 1], values[i]);
    // The search for a next occurrence must end as well, not only the expansion of a range, and
    // nothing follows the last day of 9999.
    EXPECT_FALSE(rule.NextAfter(At("2024-01-01"), At("9999-12-31")).After.has_value());
  }
}

}  // namespace
}  // namespace tvtest
