// The rule writer: every rule it reads it writes back part for part, in the program's order, and
// the accessors of the parsed rule see the weekday, month and exception-date parts.

#include "platform/recurrence/recurrence_parts.h"

#include <gtest/gtest.h>

#include "platform/dataset/dates.h"
#include "platform/recurrence/recurrence_rule.h"

namespace {

using tvrec::TRecurrenceParts;
using tvrec::TRecurrenceRule;

TEST(RecurrenceParts, EveryRuleReadIsWrittenBackPartForPart) {
  struct TCase {
    const char* Read;
    const char* Written;  // nullptr: the text read
  };
  const TCase cases[] = {
      {"", nullptr},
      {"RRULE:FREQ=DAILY", nullptr},
      {"RRULE:FREQ=WEEKLY;INTERVAL=2", nullptr},
      {"RRULE:FREQ=MONTHLY", nullptr},
      {"RRULE:FREQ=YEARLY;INTERVAL=3", nullptr},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", nullptr},
      {"RRULE:FREQ=DAILY;UNTIL=20150301", nullptr},
      {"RRULE:FREQ=WEEKLY;COUNT=5", nullptr},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR", nullptr},
      {"RRULE:FREQ=YEARLY;BYMONTH=3,9", nullptr},
      {"RRULE:FREQ=DAILY#EXDATES:20150203,20150210T120000", nullptr},
      {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20151231;BYDAY=TU,TH;BYMONTH=1,2#EXDATES:20150106", nullptr},
      // The program's order, whatever order the text had; INTERVAL=1 is the default.
      {"RRULE:BYDAY=SA;COUNT=3;FREQ=WEEKLY;INTERVAL=1", "RRULE:FREQ=WEEKLY;COUNT=3;BYDAY=SA"},
      // Parts not edited here are carried after the edited ones.
      {"RRULE:FREQ=MONTHLY;BYMONTHDAY=15;WKST=MO", nullptr},
      {"rrule:freq=daily;interval=4", "RRULE:FREQ=DAILY;INTERVAL=4"},
  };
  for (const TCase& c : cases) {
    const TRecurrenceParts parts = TRecurrenceParts::Read(c.Read);
    const std::string written = parts.Write();
    EXPECT_EQ(written, c.Written ? c.Written : c.Read) << c.Read;
    EXPECT_EQ(TRecurrenceParts::Read(written), parts) << c.Read;
    // What the writer gives, the expansion reads the same way.
    const TRecurrenceRule before = TRecurrenceRule::Parse(c.Read), after = TRecurrenceRule::Parse(written);
    EXPECT_EQ(after.Frequency(), before.Frequency()) << c.Read;
    EXPECT_EQ(after.Interval(), before.Interval()) << c.Read;
    EXPECT_EQ(after.Until(), before.Until()) << c.Read;
    EXPECT_EQ(after.Count(), before.Count()) << c.Read;
    EXPECT_EQ(after.ByDay(), before.ByDay()) << c.Read;
    EXPECT_EQ(after.ByMonth(), before.ByMonth()) << c.Read;
    EXPECT_EQ(after.ExDates(), before.ExDates()) << c.Read;
  }
}

TEST(RecurrenceParts, TheParsedRuleAnswersItsWeekdaysMonthsAndExceptions) {
  const TRecurrenceRule rule =
      TRecurrenceRule::Parse("RRULE:FREQ=WEEKLY;BYDAY=MO,FR;BYMONTH=4#EXDATES:20150406,20150410T090000");
  EXPECT_EQ(rule.ByDay(), (std::vector<std::string>{"MO", "FR"}));
  EXPECT_EQ(rule.ByMonth(), std::vector<int>{4});
  EXPECT_EQ(rule.ExDates(),
            (std::vector<double>{tvds::EncodeDate(2015, 4, 6),
                                 tvds::EncodeDate(2015, 4, 10) + tvds::EncodeTime(9, 0, 0, 0)}));
  const TRecurrenceRule none = TRecurrenceRule::Parse("RRULE:FREQ=DAILY");
  EXPECT_TRUE(none.ByDay().empty() && none.ByMonth().empty() && none.ExDates().empty());
}

TEST(RecurrenceParts, UntilIsSetAsADateOrADateTime) {
  TRecurrenceParts parts = TRecurrenceParts::Read("RRULE:FREQ=MONTHLY");
  const double until = tvds::EncodeDate(2014, 2, 16);
  parts.SetUntilValue(until);
  EXPECT_EQ(parts.Write(), "RRULE:FREQ=MONTHLY;UNTIL=20140216T000000");
  parts.SetUntilValue(until + tvds::EncodeTime(18, 30, 0, 0), true);
  EXPECT_EQ(parts.Until, "20140216");
  EXPECT_EQ(parts.UntilValue(), until);
  parts.SetUntilValue(0);
  EXPECT_EQ(parts.Write(), "RRULE:FREQ=MONTHLY");
}

}  // namespace
