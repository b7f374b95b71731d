/*
 * Parses a recurrence rule text and steps through the dates it describes. Parse separates the
 * exception dates, and ParseBody has libical read the rest, refuses what cannot be expanded and
 * builds a TParsed. Occurrences and NextAfter hand that to Walk, which draws candidates from a
 * TCandidates and applies UNTIL, COUNT and the excluded days. The candidates come from a libical
 * iterator or from the month arithmetic here, as TParsed says. Copies of a rule share one TParsed,
 * which stays constant after parsing; the state of a walk lives in its own TCandidates.
 */
#include "platform/recurrence/recurrence_rule.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/dataset/dates.h"
#include "platform/recurrence/recurrence_parts.h"

namespace tvrec {

namespace {

constexpr int64_t MSecsPerDay = tvds::MSecsPerDay;

// A wall-clock time as whole calendar fields, which both expansions step on.
struct TCivil {
  int Year = 0, Month = 0, Day = 0, Seconds = 0;
};

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// The month must be 1 to 12, as it indexes the table; callers check or compute it so.
int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool ToCivil(TDateTime value, TCivil& civil) {
  // Rejects NaN, infinities and far-off values before they are decoded. The bound lies a little
  // beyond the end of year 9999, and the year test below makes the exact cut.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return false;
  int h = 0, n = 0, s = 0, ms = 0;
  tvds::DecodeDate(value, civil.Year, civil.Month, civil.Day);
  tvds::DecodeTime(value, h, n, s, ms);
  // Milliseconds are dropped here, so expanded occurrences fall on whole seconds.
  civil.Seconds = (h * 60 + n) * 60 + s;
  return civil.Year >= 1 && civil.Year <= 9999;
}

bool FromCivil(const TCivil& civil, TDateTime& value) {
  TDateTime date = 0;
  if (!tvds::TryEncodeDate(civil.Year, civil.Month, civil.Day, date)) return false;
  TDateTime time = civil.Seconds / 86400.0;
  // Before 30 December 1899 the day number is negative and the time of day still counts away from
  // zero: day -1 at 06:00 is -1.25, not -0.75.
  value = date >= 0 ? date + time : date - time;
  return true;
}

// Times are compared in whole milliseconds: a value read back from a table may differ from the
// one computed in its last bits.
int64_t Key(TDateTime value) {
  return std::llround(value * MSecsPerDay);
}
int64_t DayKey(TDateTime value) {
  // Truncates instead of rounding down, so that a negative value keeps its day: -1.25 belongs to
  // day -1, where floor would give -2.
  return static_cast<int64_t>(std::trunc(value));
}

bool ToIcal(const TCivil& c, icaltimetype& t) {
  // The null time leaves is_date and the zone unset, so libical gets a plain date-time without a
  // zone. Seconds of the day are split up: 45296 becomes 12:34:56.
  t = icaltime_null_time();
  t.year = c.Year;
  t.month = c.Month;
  t.day = c.Day;
  t.hour = c.Seconds / 3600;
  t.minute = c.Seconds / 60 % 60;
  t.second = c.Seconds % 60;
  return true;
}

bool FromIcal(const icaltimetype& t, TCivil& c) {
  // libical returns the null time when an iterator has run out, so false here also means the end
  // of a series. Second 60 is let through and then held to 59, so Seconds stays below 86400.
  if (icaltime_is_null_time(t) || t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 60)
    return false;
  c.Year = t.year;
  c.Month = t.month;
  c.Day = t.day;
  c.Seconds = t.is_date ? 0 : (t.hour * 60 + t.minute) * 60 + std::min(t.second, 59);
  return true;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Only the text is upper-cased, so the prefix must be passed in capitals.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// yyyymmdd, or yyyymmddThhmmss with an optional "Z".
bool ParseDateValue(std::string_view text, TDateTime& value) {
  // Reads n digits from `at`, and fails when the text is too short, so the date can be read before
  // the length is checked.
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  TCivil c;
  if (!digits(0, 4, c.Year) || !digits(4, 2, c.Month) || !digits(6, 2, c.Day)) return false;
  // Any length other than 8 needs a full time: 15 characters, or 16 with the "Z". The "Z" is
  // accepted but shifts nothing.
  if (text.size() != 8) {
    int h = 0, n = 0, s = 0;
    if (text.size() < 15 || (text[8] != 'T' && text[8] != 't') || !digits(9, 2, h) || !digits(11, 2, n) ||
        !digits(13, 2, s))
      return false;
    if (text.size() > 16 || (text.size() == 16 && text[15] != 'Z' && text[15] != 'z')) return false;
    if (h > 23 || n > 59 || s > 59) return false;
    c.Seconds = (h * 60 + n) * 60 + s;
  }
  // The month is tested before DaysInMonth uses it as an index; keep this order.
  if (c.Month < 1 || c.Month > 12 || c.Day < 1 || c.Year < 1 || c.Day > DaysInMonth(c.Year, c.Month))
    return false;
  return FromCivil(c, value);
}

void SetUpLibical() {
  static std::once_flag once;
  // A malformed rule must come back as an error, never abort the program.
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

// libical ends its BY lists with this marker, so finding it in the first place means the part is
// absent.
bool HasValues(const short* values) {
  return values[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

}  // namespace

struct TRecurrenceRule::TParsed {
  icalrecurrencetype Rule{};   // UNTIL and COUNT taken out: ours to apply
  bool OwnMonthSteps = false;  // plain or BYMONTH monthly and yearly rules
  // Months from one step to the next, 12 per year for a yearly rule; stays 0 when libical does the
  // stepping.
  int StepMonths = 0;
  std::vector<int> Months;  // BYMONTH, ascending
  bool HasUntil = false;
  // Set for an UNTIL without a time, which Walk compares by day instead of by millisecond.
  bool UntilIsDate = false;
  TDateTime UntilValue = 0;
  int Count = 0;
  // Day numbers from DayKey; the time of an exception date is not kept.
  std::set<int64_t> ExcludedDays;
};

namespace {

using TParsed = TRecurrenceRule::TParsed;

// The candidates of a series in order, the start first; false when none is left or the step
// budget is spent.
class TCandidates {
 public:
  TCandidates(const TParsed& rule, const TCivil& start) : FRule(rule), FStart(start), FLast(start) {
    if (!FRule.OwnMonthSteps) {
      icaltimetype dtstart;
      ToIcal(start, dtstart);
      // Owned by this object and freed in the destructor, which is why copying is deleted. It may
      // be null, and NextCivil then ends the series after the start.
      FIterator = icalrecur_iterator_new(FRule.Rule, dtstart);
    }
  }
  ~TCandidates() {
    if (FIterator) icalrecur_iterator_free(FIterator);
  }
  TCandidates(const TCandidates&) = delete;
  TCandidates& operator=(const TCandidates&) = delete;

  bool Next(TDateTime& value) {
    // The budget is shared with the loops below, which also spend steps on candidates they
    // discard. A rule that matches hardly anything therefore still comes to an end.
    if (FSteps >= TRecurrenceRule::MaxSteps) return false;
    ++FSteps;
    TCivil c;
    return NextCivil(c) && FromCivil(c, value);
  }

 private:
  bool NextCivil(TCivil& c) {
    // The start is given as it stands, even when it does not fit the rule, such as a Tuesday start
    // with BYDAY=MO.
    if (!FStarted) {
      FStarted = true;
      c = FStart;
      return true;
    }
    if (FRule.OwnMonthSteps) return NextOwn(c);
    if (!FIterator) return false;
    TDateTime start = 0;
    FromCivil(FStart, start);
    while (FSteps < TRecurrenceRule::MaxSteps) {
      icaltimetype t = icalrecur_iterator_next(FIterator);
      if (!FromIcal(t, c)) return false;
      TDateTime value = 0;
      // The start has already been handed out, so whatever libical gives at or before it is passed
      // over; otherwise it would appear twice.
      if (FromCivil(c, value) && Key(value) > Key(start)) return true;
      ++FSteps;
    }
    return false;
  }

  // Month steps from the start: the plain rule steps on from the previous (possibly clipped)
  // result; BYMONTH takes each chosen month of the stepped months or years.
  bool NextOwn(TCivil& c) {
    if (FRule.Months.empty()) {
      // FLast keeps the clipped day, so a series from the 31st that has passed through a 30-day
      // month stays on the 30th or earlier.
      if (!AddMonths(FLast, FRule.StepMonths)) return false;
      c = FLast;
      return true;
    }
    const bool yearly = FRule.Rule.freq == ICAL_YEARLY_RECURRENCE;
    while (FSteps < TRecurrenceRule::MaxSteps) {
      ++FSteps;
      int year = 0, month = 0;
      if (yearly) {
        // Runs through the chosen months of one year, then moves on by the interval. The first
        // round is the start's own year: from 15 June 2014 with months 3 and 9 it tries March
        // 2014, which the last test drops, then gives 15 September 2014 and 15 March 2015.
        if (FMonthAt >= FRule.Months.size()) {
          FMonthAt = 0;
          ++FPeriod;
        }
        year = FStart.Year + FPeriod * FRule.Rule.interval;
        month = FRule.Months[FMonthAt++];
      } else {
        ++FPeriod;
        // Counts months from zero, so that division gives the year and the remainder the month.
        // November 2014 plus 3 is 2014 * 12 + 10 + 3 = 24181, which gives year 2015, remainder 1,
        // February.
        int64_t total = static_cast<int64_t>(FStart.Year) * 12 + (FStart.Month - 1) +
                        static_cast<int64_t>(FPeriod) * FRule.StepMonths;
        if (total / 12 > 9999) return false;
        year = static_cast<int>(total / 12);
        month = static_cast<int>(total % 12) + 1;
        // The search needs the ascending order that ParseBody gives Months.
        if (!std::binary_search(FRule.Months.begin(), FRule.Months.end(), month)) continue;
      }
      if (year > 9999) return false;
      // Clips the start's day, not that of the previous result, so a short month has no lasting
      // effect: 31 January with months 2 and 3 gives 28 February, then 31 March.
      c = TCivil{year, month, std::min(FStart.Day, DaysInMonth(year, month)), FStart.Seconds};
      if (std::tie(c.Year, c.Month, c.Day) > std::tie(FStart.Year, FStart.Month, FStart.Day)) return true;
    }
    return false;
  }

  static bool AddMonths(TCivil& c, int months) {
    int64_t total = static_cast<int64_t>(c.Year) * 12 + (c.Month - 1) + months;
    if (total / 12 > 9999) return false;
    c.Year = static_cast<int>(total / 12);
    c.Month = static_cast<int>(total % 12) + 1;
    c.Day = std::min(c.Day, DaysInMonth(c.Year, c.Month));
    return true;
  }

  // A reference: the parsed rule must outlive this object, as it does within Walk.
  const TParsed& FRule;
  TCivil FStart, FLast;
  icalrecur_iterator* FIterator = nullptr;
  bool FStarted = false;
  int FSteps = 0;
  // Intervals stepped from the start: years for a yearly BYMONTH rule, months for a monthly one.
  int FPeriod = 0;
  size_t FMonthAt = 0;
};

// Visits the occurrences of the series in order until `visit` returns false.
template <class Visit>
void Walk(const TParsed& rule, TDateTime start, Visit visit) {
  TCivil civil;
  if (!ToCivil(start, civil)) return;
  TDateTime first = 0;
  // Proves that the start can be encoded, which NextCivil relies on when it converts it again
  // without a check.
  if (!FromCivil(civil, first)) return;
  TCandidates candidates(rule, civil);
  int seen = 0;
  TDateTime value = 0;
  while (candidates.Next(value)) {
    if (rule.HasUntil) {
      // With UNTIL 20140216 an occurrence at 18:00 on that day is kept; with 20140216T000000 it
      // ends the series. Candidates come in order, so the first one past UNTIL stops the walk.
      if (rule.UntilIsDate ? DayKey(value) > DayKey(rule.UntilValue) : Key(value) > Key(rule.UntilValue))
        return;
    }
    // Must stay ahead of the exclusion test: COUNT=3 with the second date excluded gives two
    // visits, not three.
    if (rule.Count > 0 && ++seen > rule.Count) return;
    if (rule.ExcludedDays.count(DayKey(value))) continue;
    if (!visit(value)) return;
  }
}

// Gives null for a rule that fails to parse or has parts the expansion does not handle.
std::shared_ptr<TParsed> ParseBody(const std::string& body) {
  SetUpLibical();
  // libical keeps its last error until it is cleared, so an older one would make a good rule look
  // bad.
  icalerror_clear_errno();
  icalrecurrencetype rule = icalrecurrencetype_from_string(body.c_str());
  bool failed = icalerrno != ICAL_NO_ERROR || rule.freq == ICAL_NO_RECURRENCE;
  if (rule.rscale) {
    // Not a part of this program's rules.
    free(rule.rscale);
    rule.rscale = nullptr;
    failed = true;
  }
  icalerror_clear_errno();
  // An interval of at least 1 is what lets the month steps advance and keeps the period in
  // Occurrences from being 0.
  if (failed || rule.interval < 1 || rule.count < 0) return nullptr;

  auto parsed = std::make_shared<TParsed>();
  parsed->Count = rule.count;
  if (!icaltime_is_null_time(rule.until)) {
    TCivil until;
    if (!FromIcal(rule.until, until) || !FromCivil(until, parsed->UntilValue)) return nullptr;
    parsed->HasUntil = true;
    parsed->UntilIsDate = rule.until.is_date != 0;
  }
  // Walk applies both limits. It counts the start as the first occurrence even when the rule does
  // not produce it, which libical's own COUNT would not do.
  rule.until = icaltime_null_time();
  rule.count = 0;

  // The program's rules step by days, weeks, months or years and pick by weekday and month; the
  // other parts are not its rules (and some run libical's own loops without end).
  if (HasValues(rule.by_second) || HasValues(rule.by_minute) || HasValues(rule.by_hour) ||
      HasValues(rule.by_month_day) || HasValues(rule.by_year_day) || HasValues(rule.by_week_no) ||
      HasValues(rule.by_set_pos))
    return nullptr;
  // A weekday position no month or year has would send libical searching to the end of time.
  const int maxPosition = rule.freq == ICAL_MONTHLY_RECURRENCE                               ? 5
                          : rule.freq == ICAL_YEARLY_RECURRENCE && !HasValues(rule.by_month) ? 53
                          : rule.freq == ICAL_YEARLY_RECURRENCE                              ? 5
                                                                                             : 0;
  // Positions may count from the end ("-1FR" is the last Friday), hence the absolute value.
  // Monthly rules allow up to 5; daily and weekly ones allow 0, so "MO" passes there and "1MO" is
  // refused.
  for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
    if (std::abs(icalrecurrencetype_day_position(rule.by_day[i])) > maxPosition) return nullptr;
  for (int i = 0; i < ICAL_BY_MONTH_SIZE && rule.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    int month = rule.by_month[i];
    if (month < 1 || month > 12) return nullptr;
    parsed->Months.push_back(month);
  }
  std::sort(parsed->Months.begin(), parsed->Months.end());
  // "9,3,9" becomes 3, 9. A month left in twice would make the yearly steps give the same date
  // twice.
  parsed->Months.erase(std::unique(parsed->Months.begin(), parsed->Months.end()), parsed->Months.end());
  // BYDAY stays with libical, even in monthly and yearly rules.
  if (!HasValues(rule.by_day) &&
      (rule.freq == ICAL_MONTHLY_RECURRENCE || rule.freq == ICAL_YEARLY_RECURRENCE)) {
    parsed->OwnMonthSteps = true;
    parsed->StepMonths = rule.freq == ICAL_YEARLY_RECURRENCE ? 12 * rule.interval : rule.interval;
  }
  parsed->Rule = rule;
  return parsed;
}

}  // namespace

TRecurrenceRule TRecurrenceRule::Parse(std::string_view text) {
  TRecurrenceRule result;
  std::string rule = Trim(text);
  if (rule.empty()) return result;
  // From here on an early return gives a rule that is neither empty nor expandable: FEmpty is
  // false and FRule is null.
  result.FEmpty = false;

  std::string exdates;
  size_t hash = rule.find('#');
  if (hash != std::string::npos) {
    std::string tail = rule.substr(hash);
    rule = Trim(rule.substr(0, hash));
    // An unknown tail makes the rule unusable here, although TRecurrenceParts keeps such a tail as
    // text.
    if (!StartsWithNoCase(tail, "#EXDATES:")) return result;
    exdates = tail.substr(9);
  }
  if (StartsWithNoCase(rule, "RRULE:")) rule = Trim(rule.substr(6));
  // libical reads no NUL, and a rule is short.
  if (rule.empty() || rule.size() > 4096 || rule.find('\0') != std::string::npos) return result;

  std::string upper = rule;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Searched in an upper-case copy so that the spelling does not matter; the rule is refused
  // before libical sees it.
  if (upper.find("SKIP=") != std::string::npos) return result;
  std::shared_ptr<TParsed> parsed = ParseBody(rule);
  if (!parsed) return result;

  size_t at = 0;
  while (at <= exdates.size()) {
    size_t comma = exdates.find(',', at);
    if (comma == std::string::npos) comma = exdates.size();
    std::string item = Trim(std::string_view(exdates).substr(at, comma - at));
    at = comma + 1;
    if (item.empty()) continue;
    TDateTime value = 0;
    // One unreadable date refuses the whole rule, so that no occurrence appears that was meant to
    // be left out. Empty items between commas are skipped.
    if (!ParseDateValue(item, value)) return result;
    parsed->ExcludedDays.insert(DayKey(value));
  }

  switch (parsed->Rule.freq) {
    case ICAL_DAILY_RECURRENCE:
      result.FFrequency = TRecurrenceFrequency::Daily;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      result.FFrequency = TRecurrenceFrequency::Weekly;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      result.FFrequency = TRecurrenceFrequency::Monthly;
      break;
    case ICAL_YEARLY_RECURRENCE:
      result.FFrequency = TRecurrenceFrequency::Yearly;
      break;
    default:
      // Hours, minutes and seconds: reported, never expanded.
      result.FFrequency = TRecurrenceFrequency::Other;
      result.FInterval = parsed->Rule.interval;
      return result;
  }
  result.FInterval = parsed->Rule.interval;
  result.FUntil = parsed->HasUntil ? parsed->UntilValue : 0;
  result.FCount = parsed->Count;
  // Reads the text again for the weekdays and months as written and in their order; the months in
  // TParsed are sorted and free of duplicates.
  const TRecurrenceParts parts = TRecurrenceParts::Read(text);
  result.FByDay = parts.ByDay;
  result.FByMonth = parts.ByMonth;
  for (const std::string& item : parts.ExDates) {
    TDateTime value = 0;
    if (ParseDateValue(item, value)) result.FExDates.push_back(value);
  }
  // Set last, since a non-null FRule is what makes the rule expandable.
  result.FRule = std::move(parsed);
  return result;
}

std::vector<TDateTime> TRecurrenceRule::Occurrences(TDateTime start, TDateTime from, TDateTime to) const {
  std::vector<TDateTime> result;
  if (!FRule) return result;
  // A daily or weekly series without COUNT repeats whole periods of days: the walk may begin a
  // period or more before `from` instead of at a start years earlier (a month of the planner
  // would step through every week since). The candidate the walk always gives first lies before
  // `from` and is not kept.
  TDateTime first = start;
  // COUNT has to be counted from the real start, so a rule that has one is walked in full.
  if (FCount == 0 &&
      (FFrequency == TRecurrenceFrequency::Daily || FFrequency == TRecurrenceFrequency::Weekly)) {
    const double period = (FFrequency == TRecurrenceFrequency::Daily ? 1.0 : 7.0) * FInterval;
    // Whole periods keep the weekday and the interval in step, and one is taken off as a margin.
    // With INTERVAL=2 weekly and `from` 100 days after the start, floor(100 / 14) - 1 = 6, so the
    // walk begins at day 84. A `from` before the start gives a negative number and leaves the
    // start as it is.
    const double periods = std::floor((from - start) / period) - 1;
    if (periods > 0 && periods < 1e7) first = start + periods * period;
  }
  Walk(*FRule, first, [&](TDateTime value) {
    // Candidates ascend, so the first one past `to` ends the walk. Both ends of the range are
    // included, to the millisecond.
    if (Key(value) > Key(to)) return false;
    if (Key(value) >= Key(from)) result.push_back(value);
    return true;
  });
  return result;
}

// Walks from the start itself and overwrites Last until an occurrence passes `after`. One that
// equals `after` counts as Last. When the series ends first, After stays empty and Last holds the
// final occurrence reached.
TRecurrenceRule::TNext TRecurrenceRule::NextAfter(TDateTime start, TDateTime after) const {
  TNext result;
  if (!FRule) return result;
  Walk(*FRule, start, [&](TDateTime value) {
    if (Key(value) > Key(after)) {
      result.After = value;
      return false;
    }
    result.Last = value;
    return true;
  });
  return result;
}

}  // namespace tvrec
