// Bounded fuzzing of recurrence rule texts: random and damaged rules must parse or be refused, and
// expand in order within their range, without crash or hang. Short under the sanitizers, full with
// TV_STRESS=1 (tests/support/loop_form.h).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/dataset/dates.h"
#include "platform/recurrence/recurrence_rule.h"
#include "tests/support/loop_form.h"

namespace tvtest {
namespace {

using tvds::TDateTime;
using tvrec::TRecurrenceRule;

// Fragments that RandomRule appends to a rule. They mix usable parts with zero, negative and
// out-of-range numbers, cut-off or impossible dates, an unknown name and bare separators, so that
// both accepted and refused texts arise.
const char* const Parts[] = {
    "FREQ=DAILY",
    "FREQ=WEEKLY",
    "FREQ=MONTHLY",
    "FREQ=YEARLY",
    "FREQ=HOURLY",
    "FREQ=SECONDLY",
    "FREQ=",
    "INTERVAL=2",
    "INTERVAL=0",
    "INTERVAL=32767",
    "INTERVAL=99999",
    "COUNT=5",
    "COUNT=0",
    "COUNT=-1",
    "UNTIL=20140216T000000",
    "UNTIL=20240229",
    "UNTIL=20240301T1",
    "UNTIL=99991231T235959Z",
    "UNTIL=00000101",
    "BYDAY=MO,WE,FR",
    "BYDAY=-1FR",
    "BYDAY=5MO",
    "BYDAY=,",
    "BYMONTH=2",
    "BYMONTH=1,3,12",
    "BYMONTH=0",
    "BYMONTHDAY=31",
    "BYMONTHDAY=-1",
    "BYSETPOS=-1",
    "BYWEEKNO=53",
    "BYYEARDAY=366",
    "BYHOUR=25",
    "WKST=SU",
    "RSCALE=GREGORIAN",
    "SKIP=FORWARD",
    "X-NAME=1",
    "=",
    ";",
    "",
};

// Builds a rule from a valid frequency and up to three random parts, sometimes followed by
// exception dates. Parts may repeat or contradict one another, such as a second FREQ.
std::string RandomRule(std::mt19937& random) {
  static const char* const Frequencies[] = {"FREQ=DAILY", "FREQ=WEEKLY", "FREQ=MONTHLY", "FREQ=YEARLY"};
  // One text in eight lacks the prefix.
  std::string text = random() % 8 ? "RRULE:" : "";
  text += Frequencies[random() % std::size(Frequencies)];
  for (int i = static_cast<int>(random() % 4); i > 0; --i) {
    text += ';';
    text += Parts[random() % std::size(Parts)];
  }
  if (random() % 4 == 0) {
    text += "#EXDATES:";
    // Two rounds give "20240312T120000Z,20240305,", with a trailing comma; no rounds leave an
    // empty list after the marker.
    for (int i = static_cast<int>(random() % 3); i > 0; --i)
      text += (i % 2 ? "20240305," : "20240312T120000Z,");
  }
  return text;
}

// Applies one to three random edits to a copy of the text, stopping early if an erase empties it,
// since the modulo by its size needs at least one character.
std::string Damage(std::string text, std::mt19937& random) {
  for (int i = static_cast<int>(random() % 3); i >= 0 && !text.empty(); --i) {
    const size_t at = random() % text.size();
    switch (random() % 4) {
      case 0:
        // May be any byte, including zero or one outside ASCII.
        text[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        // erase stops at the end of the text, so a count that runs past it is harmless.
        text.erase(at, 1 + random() % 4);
        break;
      case 2:
        text.insert(at, text.substr(random() % text.size(), 1 + random() % 6));
        break;
      default:
        // The literal holds 18 characters, which must match the modulo.
        text.insert(at, 1, "=;,#:TZ-0123456789"[random() % 18]);
        break;
    }
  }
  return text;
}

TEST(RecurrenceFuzz, RandomAndDamagedRulesExpandInOrderWithinTheirRange) {
  const uint32_t seed = LoopSeed(61);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int rounds = ByForm(400, 3000, 100000);
  int expandable = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string text = RandomRule(random);
    if (random() % 3 == 0) text = Damage(text, random);
    const TRecurrenceRule rule = TRecurrenceRule::Parse(text);
    // For a refused text, surviving the parse is the whole test.
    if (!rule.CanExpand()) continue;
    ++expandable;
    // Days stop at 28 so that the date exists in every month; the added quarter days give times of
    // 00:00, 06:00, 12:00 or 18:00.
    const TDateTime start =
        tvds::EncodeDate(2000 + static_cast<int>(random() % 40), 1 + static_cast<int>(random() % 12),
                         1 + static_cast<int>(random() % 28)) +
        (random() % 4) / 4.0;
    // The range begins between 30 days before the start and 369 after it, so it may open before
    // the series or well inside it.
    const TDateTime from = start - 30 + static_cast<int>(random() % 400);
    const TDateTime to = from + static_cast<int>(random() % 60);
    const std::vector<TDateTime> values = rule.Occurrences(start, from, to);
    ASSERT_LE(values.size(), static_cast<size_t>(TRecurrenceRule::MaxSteps)) << text;
    for (size_t i = 0; i < values.size(); ++i) {
      // The tolerance, in days, is under a tenth of a second and absorbs rounding in the date
      // arithmetic.
      ASSERT_GE(values[i], from - 1e-6) << text;
      ASSERT_LE(values[i], to + 1e-6) << text;
      if (i) {
        ASSERT_LT(values[i - 1], values[i]) << text;
      }
    }
    const TRecurrenceRule::TNext next = rule.NextAfter(start, to);
    if (next.After) {
      ASSERT_GT(*next.After, to) << text;
    }
    if (next.Last) {
      ASSERT_LE(*next.Last, to + 1e-6) << text;
    }
  }
  // The generator reaches rules that expand, not only refused texts.
  EXPECT_GT(expandable, rounds / 10);
}

}  // namespace
}  // namespace tvtest
