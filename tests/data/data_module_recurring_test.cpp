// Recurring income and expenses on the fake clock (today 2026-12-17): the rule utilities the
// items and the planner share.

#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/dates.h"
#include "platform/dataset/formats.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TDataModuleData;
using tvds::TDateTime;

// "yyyy-mm-dd" or "yyyy-mm-dd hh:nn".
TDateTime At(const std::string& text) {
  TDateTime value = tvds::EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                     std::stoi(text.substr(8, 2)));
  if (text.size() > 10)
    value += tvds::EncodeTime(std::stoi(text.substr(11, 2)), std::stoi(text.substr(14, 2)), 0, 0);
  return value;
}

std::string Text(TDateTime value) {
  return tvds::FormatDateTime("yyyy-mm-dd hh:nn", value);
}

TEST(RecurrenceUtilities, RecurrenceTextWordsEachFrequency) {
  const std::pair<const char*, const char*> cases[] = {
      {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270301", "Every 2 weeks(s) until 01/03/2027"},
      {"RRULE:FREQ=DAILY;INTERVAL=1", "Every 1 day(s)"},
      {"RRULE:FREQ=MONTHLY", "Every 1 months(s)"},
      {"RRULE:FREQ=YEARLY;INTERVAL=3", "Every 3 years(s)"},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T093000", "Every 1 months(s) until 16/02/2014 09:30:00"},
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", "Every 1 months(s) until 16/02/2014"},
      {"", ""},
      {"RRULE:FREQ=HOURLY;UNTIL=20270301", ""},
      {"RRULE:FREQ=MONTHLY;UNTIL=2027", ""},
  };
  for (const auto& [rule, text] : cases) EXPECT_EQ(TDataModuleData::RecurrenceText(rule), text) << rule;
}

TEST(RecurrenceUtilities, NextOccurrenceFollowsTheSeries) {
  struct TCase {
    const char* Rule;
    int Lead;
    const char* After;
    const char* Start;
    const char* Expected;
  };
  const TCase cases[] = {
      // The sample's mortgage item: the occurrence after the last generated one.
      {"RRULE:FREQ=MONTHLY", 0, "2015-01-25", "2011-01-25", "2015-02-25 00:00"},
      {"RRULE:FREQ=WEEKLY;INTERVAL=1", 15, "2026-06-03 12:00", "2026-06-03 12:00", "2026-06-10 11:45"},
      {"RRULE:FREQ=WEEKLY;INTERVAL=1", 15, "2026-06-03 11:00", "2026-06-03 12:00", "2026-06-03 11:45"},
      // An ended series gives its last occurrence, without the lead.
      {"RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", 15, "2015-01-01", "2012-01-24 12:00", "2014-01-24 12:00"},
      {"", 15, "2026-01-01", "2026-06-03 12:00", "2026-06-03 11:45"},
      {"RRULE:FREQ=FORTNIGHTLY", 15, "2026-01-01", "2026-06-03 12:00", "2026-06-03 11:45"},
      {"RRULE:FREQ=DAILY;UNTIL=20200101", 0, "2020-06-01", "2021-01-01", "2021-01-01 00:00"},
      {"RRULE:FREQ=MONTHLY", 0, "2024-02-29", "2024-01-31", "2024-03-29 00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + " after " + c.After);
    EXPECT_EQ(Text(TDataModuleData::NextOccurrence(c.Rule, c.Lead, At(c.After), At(c.Start))), c.Expected);
  }
}

// Monthly and weekly rules fall on the days the rent charges fall on.
TEST(RecurrenceUtilities, RulesFallOnTheRentChargeDays) {
  const std::pair<const char*, int> rules[] = {{"RRULE:FREQ=MONTHLY", -1},
                                               {"RRULE:FREQ=MONTHLY;INTERVAL=3", -3},
                                               {"RRULE:FREQ=YEARLY", -12},
                                               {"RRULE:FREQ=WEEKLY;INTERVAL=2", 2}};
  for (const char* start : {"2023-01-31", "2024-01-31", "2024-02-29", "2024-03-30"}) {
    for (const auto& [rule, period] : rules) {
      for (TDateTime limit = At(start); limit < At(start) + 800; limit += 1) {
        ASSERT_EQ(Text(TDataModuleData::NextOccurrence(rule, 0, limit, At(start))),
                  Text(TDataModuleData::AddRentPeriod(period, limit, At(start))))
            << rule << " from " << start << " after " << Text(limit);
      }
    }
  }
}

class RecurrenceLastDateTest : public tvtest::TDataModuleTest {};

TEST_F(RecurrenceLastDateTest, IsTheUntilDateOrTheLastOccurrenceWithinAYearAndADay) {
  TDataModuleData& module = OpenModule();
  struct TCase {
    const char* Rule;
    const char* Start;
    const char* Expected;
  };
  const TCase cases[] = {
      {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270301", "2026-01-01", "2027-03-01 00:00"},
      {"RRULE:FREQ=MONTHLY", "2011-01-25", "2027-11-25 00:00"},
      {"RRULE:FREQ=WEEKLY;COUNT=3", "2026-01-01", "2026-01-15 00:00"},
      {"RRULE:FREQ=DAILY", "2027-12-18", "2027-12-18 00:00"},
      // No occurrence up to today + 366, and no rule: today + 366.
      {"RRULE:FREQ=DAILY", "2030-01-01", "2027-12-18 00:00"},
      {"", "2026-01-01", "2027-12-18 00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + " from " + c.Start);
    EXPECT_EQ(Text(module.RecurrenceLastDate(c.Rule, At(c.Start))), c.Expected);
  }
}

}  // namespace
