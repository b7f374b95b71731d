#pragma once
// Locale ids and the built-in table of the locales the engine knows.
//
// A locale id is 32-bit: the low word the language id, the high word the sort id. A language id is
// the primary language (low 10 bits) and the sub-language (bits 10 to 15). Locale 0 means no locale:
// byte order and the fixed 1252 case tables (code_page.h).
//
// The table stands in for the system's list of installed locales: each entry has the id, the English
// display name and the 3-letter abbreviation (both 1252 text) and the ICU locale that collates,
// case-maps and formats for it. An id that is not in the table is not installed; locale 0 is not an
// entry (the engine adds "ANSI Standard" itself).
//
// Thread-safety: all functions read constant data and may be called from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvos {

constexpr uint32_t CombineWords(uint16_t low, uint16_t high) {
  return (static_cast<uint32_t>(high) << 16) | low;
}
constexpr uint16_t MakeLanguageId(uint16_t primary, uint16_t sub) {
  return static_cast<uint16_t>(((sub & 0x3F) << 10) | (primary & 0x3FF));
}
constexpr uint16_t PrimaryLanguageOf(uint16_t languageId) {
  return languageId & 0x3FF;
}
constexpr uint16_t SubLanguageOf(uint16_t languageId) {
  return (languageId >> 10) & 0x3F;
}
constexpr uint16_t LanguageIdOf(uint32_t localeId) {
  return static_cast<uint16_t>(localeId & 0xFFFF);
}
constexpr uint16_t SortIdOf(uint32_t localeId) {
  return static_cast<uint16_t>(localeId >> 16);
}

// The German phone-book order: German (Germany) with sort id 1.
constexpr uint32_t kGermanPhoneBookLocaleId = CombineWords(MakeLanguageId(7, 1), 1);
static_assert(kGermanPhoneBookLocaleId == 0x10407);

struct TLocaleEntry {
  uint32_t LocaleId;
  std::string_view Name;          // 1252, e.g. "German (Germany)"
  std::string_view Abbreviation;  // e.g. "DEU"
  const char* IcuName;            // e.g. "de_DE", "de_DE@collation=phonebook"
};

// Every installed locale in enumeration order; 0x10407 "German (German Phone Book)" "DEP" comes
// right after German (Germany).
std::span<const TLocaleEntry> InstalledLocales();

// The entry of `localeId`, or nullptr when it is not installed (locale 0 included).
const TLocaleEntry* FindLocale(uint32_t localeId);

// True when `localeId` is in the table. False for 0 and for every id the table lacks.
bool IsInstalledLocale(uint32_t localeId);

// The engine's locale list: the installed locales sorted by name (case-sensitive, linguistic order
// that ignores the process locale), with (0, "ANSI Standard", "ANSI") inserted at index 0.
std::vector<TLocaleEntry> SortedLocaleList();

}  // namespace tvos
