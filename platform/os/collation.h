#pragma once
// Locale-aware comparison and case mapping of 1252 text.
//
// Texts are std::string_view / std::span over 1252 bytes; a text ends at its first zero byte or at
// the end of the view, whichever comes first, so zero-terminated key buffers and std::string both
// work and nothing is read past the view.
//
// Locale 0 is byte order, with the fixed 1252 case tables for case-insensitive work (no
// allocation). An installed locale compares through its ICU collator: case-sensitive is primary
// strength with the case level (accents ignored, case counted, lower case first), case-insensitive
// primary strength alone. Collators are built on first use and cached per locale and thread.
// A locale id that is not installed compares as locale 0: these functions never fail, and callers
// that must refuse such a locale ask IsInstalledLocale (locale_ids.h) first.
//
// Results are -1, 0 or 1. Thread-safety: every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tvos {

// Compares one character each (case-sensitive under a locale, byte value under locale 0).
int LocaleCharCompare(uint32_t localeId, char a, char b);

// Compares s1 with s2. count 0 compares the whole texts, the end of each taking part (so "ab" is
// below "abc"); otherwise the first `count` characters of each (fewer when a text is shorter).
int LocaleStrCompare(uint32_t localeId, std::string_view s1, std::string_view s2, size_t count,
                     bool caseInsensitive);

// Upper- or lower-cases the text in place, up to its first zero byte. Under a locale a character
// changes only when its mapped form is one 1252 character (sharp s stays, as the length must).
void LocaleStrUpper(uint32_t localeId, std::span<char> text);
void LocaleStrLower(uint32_t localeId, std::span<char> text);

// Case-insensitive comparison of names (tables, files, locales): a linguistic order that ignores the
// process locale, in which two names are equal exactly when they are equal after the locale-0
// upper-case mapping.
int CompareShortText(std::string_view a, std::string_view b);

}  // namespace tvos
