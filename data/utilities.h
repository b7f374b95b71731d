#pragma once
// Small text helpers of the data layer: durations as text, name reordering, version texts.
// Pure functions, thread-safe.

#include <cstdarg>
#include <string>

namespace tvdata {

// The text without the blanks and control characters at its ends.
std::string Trim(const std::string& text);

// The minutes in the largest unit that divides them exactly (week, day, hour, minute), e.g.
// "1 Hour", "3 Weeks", "90 Minutes"; "0 minutes" below 1.
std::string MinutesToDurationText(int minutes);
// The reverse: a whole number is minutes; otherwise the unit letter D, H or W (in that order of
// precedence, any case) picks the factor for the leading digits; -1 when there are no digits.
int DurationTextToMinutes(const std::string& text);
// The decimal digits at the start of the trimmed text.
std::string LeadingDigits(const std::string& text);
// Returns the part before the first `c` and leaves the part after it in `text`; without one,
// returns the whole text and leaves `text` empty.
std::string CutAtChar(std::string& text, char c);
// "Last, First" -> "First Last"; a name without a comma, or with nothing after it, gives the part
// before the comma.
std::string LastFirstToFirstLast(const std::string& name);
// A person as a letter addresses them: title, first and last name, each when set and trimmed
// ("Mr Luke Brennan"). Without a last name, the stored name ("Last, First Title") turned by
// LastFirstToFirstLast.
std::string AddressedName(const std::string& title, const std::string& first, const std::string& last,
                          const std::string& stored);

struct TFileVersion {
  int Major = 0;
  int Minor = 0;
  int Release = 0;
  int Build = 0;
};

// The program's version, from the build's version numbers.
TFileVersion GetExeVersion();
// "3.05.0.120": a minor of 9 or less gets a leading "0".
std::string VersionText(const TFileVersion& version);
std::string VersionText();
// "3.05".
std::string ShortVersionText(const TFileVersion& version);
std::string ShortVersionText();

// The text with its ASCII letters in lower case (SQL names compare so).
std::string AsciiLower(std::string text);

// The text in double quotes, as the program's messages name files and folders.
std::string Quoted(const std::string& text);

// printf-style formatting into a string.
std::string FormatV(const char* format, va_list args);

}  // namespace tvdata
