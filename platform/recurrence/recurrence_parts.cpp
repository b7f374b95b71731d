/*
 * Takes a recurrence rule text apart into editable fields and joins the fields into a text again.
 * Read cuts off the "#" tail first, splits the rest at ";" and sends each part to its field, or to
 * Other when the name is unknown or the value fails its check. Write puts the fields back in a
 * fixed order, whatever order they were read in. The remaining methods translate the stored texts
 * of FREQ and UNTIL to and from an enum and a date-time.
 */
#include "platform/recurrence/recurrence_parts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/dataset/dates.h"

namespace tvrec {

namespace {

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Items are trimmed and empty ones dropped, so "MO,,TU" gives two. The last round sets `at` to
// size + 1, which ends the loop.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    size_t next = text.find(separator, at);
    if (next == std::string_view::npos) next = text.size();
    std::string part = Trim(text.substr(at, next - at));
    if (!part.empty()) parts.push_back(part);
    at = next + 1;
  }
  return parts;
}

// A whole number, or `fallback` for anything else.
int Number(const std::string& text, int fallback) {
  // Nine digits at most keep the value within an int (999999999), so atoi cannot overflow. A sign
  // is not a digit, so "-1" gives the fallback too.
  if (text.empty() || text.size() > 9) return fallback;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return fallback;
  return std::atoi(text.c_str());
}

std::string Join(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (const std::string& item : items) {
    // An empty text marks the first item, which works because the lists filled by Read hold no
    // empty items.
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

}  // namespace

TRecurrenceParts TRecurrenceParts::Read(std::string_view text) {
  TRecurrenceParts parts;
  std::string rule = Trim(text);
  const size_t hash = rule.find('#');
  // The tail goes first, so that nothing behind "#" is split at ";" as if it were a rule part.
  if (hash != std::string::npos) {
    const std::string tail = rule.substr(hash);
    rule = Trim(rule.substr(0, hash));
    if (Upper(tail.substr(0, 9)) == "#EXDATES:")
      parts.ExDates = Split(std::string_view(tail).substr(9), ',');
    else
      parts.Tail = tail;
  }
  if (Upper(rule.substr(0, 6)) == "RRULE:") rule = rule.substr(6);
  for (const std::string& part : Split(rule, ';')) {
    const size_t equals = part.find('=');
    const std::string name = Upper(Trim(part.substr(0, equals)));
    // Without "=", substr(0, npos) above takes the whole part as the name, and the value stays
    // empty.
    const std::string value = equals == std::string::npos ? std::string() : Trim(part.substr(equals + 1));
    if (name == "FREQ" && equals != std::string::npos) {
      parts.Frequency = Upper(value);
    } else if (name == "INTERVAL" && Number(value, -1) >= 1) {
      // The -1 fallback fails the test for a value that is not a number, so "INTERVAL=0" and
      // "INTERVAL=x" both drop through to Other instead of being lost. COUNT works the same way.
      // When a name occurs twice with good values, the later one wins.
      parts.Interval = Number(value, 1);
    } else if (name == "UNTIL" && !value.empty()) {
      parts.Until = Upper(value);
    } else if (name == "COUNT" && Number(value, -1) >= 1) {
      parts.Count = Number(value, 0);
    } else if (name == "BYDAY" && !value.empty()) {
      parts.ByDay = Split(Upper(value), ',');
    } else if (name == "BYMONTH" && !value.empty()) {
      std::vector<int> months;
      // BYMONTH is taken whole or not at all: in "2,13" the 13 clears `valid`, and the written
      // value goes to Other, 2 included.
      bool valid = true;
      for (const std::string& month : Split(value, ',')) {
        const int number = Number(month, 0);
        valid = valid && number >= 1 && number <= 12;
        months.push_back(number);
      }
      if (valid)
        parts.ByMonth = months;
      else
        parts.Other.emplace_back("BYMONTH", value);
    } else {
      parts.Other.emplace_back(equals == std::string::npos ? part : part.substr(0, equals), value);
    }
  }
  return parts;
}

std::string TRecurrenceParts::Write() const {
  // Without a frequency there is no rule to write, so the other fields are left out even when they
  // are set.
  if (Frequency.empty()) return {};
  std::string text = "RRULE:FREQ=" + Frequency;
  if (Interval > 1) text += ";INTERVAL=" + std::to_string(Interval);
  if (!Until.empty()) text += ";UNTIL=" + Until;
  if (Count > 0) text += ";COUNT=" + std::to_string(Count);
  if (!ByDay.empty()) text += ";BYDAY=" + Join(ByDay, ',');
  if (!ByMonth.empty()) {
    std::vector<std::string> months;
    for (int month : ByMonth) months.push_back(std::to_string(month));
    text += ";BYMONTH=" + Join(months, ',');
  }
  for (const auto& [name, value] : Other) text += ";" + name + "=" + value;
  // Read fills either ExDates or Tail. If a caller adds exception dates to a rule that has a Tail,
  // the dates win and the Tail is not written.
  if (!ExDates.empty())
    text += "#EXDATES:" + Join(ExDates, ',');
  else
    text += Tail;
  return text;
}

// Compares upper-case names, which Read ensures; code that sets Frequency directly must keep to
// that. Another name, such as "HOURLY", gives Other.
TRecurrenceFrequency TRecurrenceParts::FrequencyKind() const {
  if (Frequency.empty()) return TRecurrenceFrequency::None;
  if (Frequency == "DAILY") return TRecurrenceFrequency::Daily;
  if (Frequency == "WEEKLY") return TRecurrenceFrequency::Weekly;
  if (Frequency == "MONTHLY") return TRecurrenceFrequency::Monthly;
  if (Frequency == "YEARLY") return TRecurrenceFrequency::Yearly;
  return TRecurrenceFrequency::Other;
}

void TRecurrenceParts::SetFrequencyKind(TRecurrenceFrequency frequency) {
  switch (frequency) {
    case TRecurrenceFrequency::None:
      // The remaining fields keep their values, so choosing a frequency again brings the rule back
      // with them.
      Frequency.clear();
      break;
    case TRecurrenceFrequency::Daily:
      Frequency = "DAILY";
      break;
    case TRecurrenceFrequency::Weekly:
      Frequency = "WEEKLY";
      break;
    case TRecurrenceFrequency::Monthly:
      Frequency = "MONTHLY";
      break;
    case TRecurrenceFrequency::Yearly:
      Frequency = "YEARLY";
      break;
    case TRecurrenceFrequency::Other:
      break;  // kept as read
  }
}

// Reads fixed positions: "20140216T063000" gives 2014, 02, 16 and then 06, 30, 00 from offsets 9,
// 11 and 13. Number's -1 marks digits that cannot be read. A time that is missing or cannot be
// encoded leaves the date's midnight.
TDateTime TRecurrenceParts::UntilValue() const {
  if (Until.size() < 8) return 0;
  const int year = Number(Until.substr(0, 4), -1), month = Number(Until.substr(4, 2), -1),
            day = Number(Until.substr(6, 2), -1);
  TDateTime date = 0;
  if (!tvds::TryEncodeDate(year, month, day, date)) return 0;
  if (Until.size() >= 15 && Until[8] == 'T') {
    TDateTime time = 0;
    if (tvds::TryEncodeTime(Number(Until.substr(9, 2), -1), Number(Until.substr(11, 2), -1),
                            Number(Until.substr(13, 2), -1), 0, time))
      date += time;
  }
  return date;
}

// Gives 8 characters, or 15 with the time, as in "20140216T063000"; milliseconds are dropped.
std::string TRecurrenceParts::DateText(TDateTime value, bool dateOnly) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  tvds::DecodeDate(value, year, month, day);
  tvds::DecodeTime(value, hour, minute, second, msec);
  char text[32];
  if (dateOnly)
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  else
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", year, month, day, hour, minute, second);
  return text;
}

// A value of 0 removes UNTIL, matching the 0 that UntilValue gives for none.
void TRecurrenceParts::SetUntilValue(TDateTime value, bool dateOnly) {
  Until = value == 0 ? std::string() : DateText(value, dateOnly);
}

}  // namespace tvrec
