/*
 * Checks the arithmetic on locale ids, the table of installed locales and the format settings
 * looked up by id. The table tests compare its rows with ICU's own list, so a row ICU has no data
 * for shows up here. The format tests cover three kinds of id: zero with fixed settings, installed
 * ids with settings from their locale, and an unknown id with defaults.
 */
#include "platform/os/locale_ids.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <set>
#include <string>

#include "platform/os/collation.h"
#include "platform/os/locale_format.h"

namespace tvos {
namespace {

TEST(LocaleIds, Arithmetic) {
  // The sublanguage sits above the low ten bits: 1 << 10 is 0x400, plus 7 gives 0x0407. Likewise 3
  // << 10 plus 0x0A gives 0x0C0A.
  EXPECT_EQ(MakeLanguageId(7, 1), 0x0407);
  EXPECT_EQ(MakeLanguageId(0x0A, 3), 0x0C0A);
  EXPECT_EQ(PrimaryLanguageOf(0x0C0A), 0x0A);
  EXPECT_EQ(SubLanguageOf(0x0C0A), 3);
  // The first argument is the low word and the second the high word. In a locale id these are the
  // language id and the sort id, which the next two calls take apart again.
  EXPECT_EQ(CombineWords(0x0407, 1), 0x10407u);
  EXPECT_EQ(LanguageIdOf(0x10407), 0x0407);
  EXPECT_EQ(SortIdOf(0x10407), 1);
}

TEST(LocaleIds, InstalledAnswersFromTheTable) {
  EXPECT_TRUE(IsInstalledLocale(0x0407));
  EXPECT_TRUE(IsInstalledLocale(0x0409));
  // The same language with sort id 1 is an entry of its own; the lookup does not drop the sort id
  // to find a match.
  EXPECT_TRUE(IsInstalledLocale(0x10407));
  EXPECT_FALSE(IsInstalledLocale(0));
  EXPECT_FALSE(IsInstalledLocale(0x9999));
  EXPECT_FALSE(IsInstalledLocale(0x20407));  // a sort id the table lacks
  EXPECT_EQ(FindLocale(0x9999), nullptr);
}

TEST(LocaleIds, PhoneBookEntryFollowsGerman) {
  const auto locales = InstalledLocales();
  for (size_t i = 0; i < locales.size(); ++i) {
    if (locales[i].LocaleId != 0x0407) continue;
    // Checked with ASSERT because the next lines read entry i + 1.
    ASSERT_LT(i + 1, locales.size());
    EXPECT_EQ(locales[i + 1].LocaleId, 0x10407u);
    EXPECT_EQ(locales[i + 1].Name, "German (German Phone Book)");
    EXPECT_EQ(locales[i + 1].Abbreviation, "DEP");
    return;
  }
  FAIL() << "German (Germany) missing";
}

// Each entry must be usable: a unique id, a 3-letter abbreviation, and an ICU locale whose
// language and country ICU has data for.
TEST(LocaleIds, TableEntriesAreWellFormed) {
  std::set<std::string> available;
  int32_t count = 0;
  // ICU owns this array, so it is not freed here.
  const icu::Locale* all = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i)
    available.insert(std::string(all[i].getLanguage()) + "_" + all[i].getCountry());
  std::set<uint32_t> ids;
  for (const TLocaleEntry& e : InstalledLocales()) {
    // insert answers false in second when the id was already there, which exposes a duplicate row.
    EXPECT_TRUE(ids.insert(e.LocaleId).second) << std::hex << e.LocaleId;
    EXPECT_EQ(e.Abbreviation.size(), 3u) << e.Name;
    EXPECT_FALSE(e.Name.empty());
    // Parsed by ICU so that just language and country are compared, as in "de_DE"; keywords in an
    // entry's ICU name do not get in the way.
    const icu::Locale locale(e.IcuName);
    EXPECT_TRUE(available.count(std::string(locale.getLanguage()) + "_" + locale.getCountry())) << e.IcuName;
  }
}

TEST(LocaleIds, SortedListStartsWithAnsiStandard) {
  const std::vector<TLocaleEntry> list = SortedLocaleList();
  ASSERT_EQ(list.size(), InstalledLocales().size() + 1);
  EXPECT_EQ(list[0].LocaleId, 0u);
  EXPECT_EQ(list[0].Name, "ANSI Standard");
  EXPECT_EQ(list[0].Abbreviation, "ANSI");
  // Starts at 2, so the first pair compared is rows 1 and 2. Row 0 is the added ANSI entry, which
  // stands first whatever its name sorts as.
  for (size_t i = 2; i < list.size(); ++i)
    EXPECT_LE(CompareShortText(list[i - 1].Name, list[i].Name), 0) << i;
}

TEST(LocaleFormat, LocaleZeroIsFixed) {
  const TLocaleFormatSettings s = LocaleFormatSettings(0);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  // Month and day names count from 0: January is 0, December 11, Sunday 0 and Saturday 6.
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LocaleFormat, InstalledLocalesFromTheirData) {
  const TLocaleFormatSettings de = LocaleFormatSettings(0x0407);
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  // 0x80 is the euro sign in code page 1252; the strings are held in that code page, as "M\xE4rz"
  // below shows.
  EXPECT_EQ(de.CurrencyString, "\x80");
  EXPECT_EQ(de.CurrencyFormat, 3);  // "1 $"
  EXPECT_EQ(de.NegCurrFormat, 8);   // "-1 $"
  EXPECT_EQ(de.DateSeparator, '.');
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
  // Sunday stays at index 0 even for a locale whose week begins on Monday.
  EXPECT_EQ(de.LongDayNames[0], "Sonntag");
  EXPECT_EQ(de.LongDayNames[1], "Montag");

  const TLocaleFormatSettings us = LocaleFormatSettings(0x0409);
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.NegCurrFormat, 1);  // "-$1"

  // Names with no 1252 form fall back to English rather than being stored mangled.
  const TLocaleFormatSettings ru = LocaleFormatSettings(0x0419);
  // The fallback covers the names alone: the decimal separator below is still the Russian comma.
  EXPECT_EQ(ru.LongMonthNames[0], "January");
  EXPECT_EQ(ru.DecimalSeparator, ',');
}

TEST(LocaleFormat, UnknownLocaleGetsTheDefaults) {
  // Not the same as locale zero: an unknown id gives "$" and no currency decimals, where zero
  // gives no symbol and two decimals.
  const TLocaleFormatSettings s = LocaleFormatSettings(0x9999);
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.CurrencyDecimals, 0);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.LongMonthNames[0], "January");
}

}  // namespace
}  // namespace tvos
