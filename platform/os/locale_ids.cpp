/*
 * Keeps a constant table of locales and answers lookups from it. FindLocale scans the table and
 * IsInstalledLocale relies on that scan, InstalledLocales hands out the table itself, and
 * SortedLocaleList works on a copy, so the table keeps the order written here. The ICU collator
 * and the conversion to UTF-16 serve only that sorting. The functions share nothing but constant
 * data, so they can be called in any order.
 */
#include "platform/os/locale_ids.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "platform/os/code_page.h"

namespace tvos {
namespace {

// Ordered by id, as the system enumerates them; names and abbreviations are the system's own.
constexpr TLocaleEntry kLocales[] = {
    {0x0401, "Arabic (Saudi Arabia)", "ARA", "ar_SA"},
    {0x0402, "Bulgarian (Bulgaria)", "BGR", "bg_BG"},
    {0x0403, "Catalan (Catalan)", "CAT", "ca_ES"},
    {0x0404, "Chinese (Taiwan)", "CHT", "zh_TW"},
    {0x0405, "Czech (Czech Republic)", "CSY", "cs_CZ"},
    {0x0406, "Danish (Denmark)", "DAN", "da_DK"},
    {0x0407, "German (Germany)", "DEU", "de_DE"},
    {kGermanPhoneBookLocaleId, "German (German Phone Book)", "DEP", "de_DE@collation=phonebook"},
    {0x0408, "Greek (Greece)", "ELL", "el_GR"},
    {0x0409, "English (United States)", "ENU", "en_US"},
    {0x040A, "Spanish (Spain, Traditional Sort)", "ESP", "es_ES@collation=traditional"},
    {0x040B, "Finnish (Finland)", "FIN", "fi_FI"},
    {0x040C, "French (France)", "FRA", "fr_FR"},
    {0x040D, "Hebrew (Israel)", "HEB", "he_IL"},
    {0x040E, "Hungarian (Hungary)", "HUN", "hu_HU"},
    {0x040F, "Icelandic (Iceland)", "ISL", "is_IS"},
    {0x0410, "Italian (Italy)", "ITA", "it_IT"},
    {0x0411, "Japanese (Japan)", "JPN", "ja_JP"},
    {0x0412, "Korean (Korea)", "KOR", "ko_KR"},
    {0x0413, "Dutch (Netherlands)", "NLD", "nl_NL"},
    {0x0414,
     "Norwegian, Bokm\xE5"
     "l (Norway)",
     "NOR", "nb_NO"},
    {0x0415, "Polish (Poland)", "PLK", "pl_PL"},
    {0x0416, "Portuguese (Brazil)", "PTB", "pt_BR"},
    {0x0418, "Romanian (Romania)", "ROM", "ro_RO"},
    {0x0419, "Russian (Russia)", "RUS", "ru_RU"},
    {0x041A, "Croatian (Croatia)", "HRV", "hr_HR"},
    {0x041B, "Slovak (Slovakia)", "SKY", "sk_SK"},
    {0x041C, "Albanian (Albania)", "SQI", "sq_AL"},
    {0x041D, "Swedish (Sweden)", "SVE", "sv_SE"},
    {0x041E, "Thai (Thailand)", "THA", "th_TH"},
    {0x041F, "Turkish (Turkey)", "TRK", "tr_TR"},
    {0x0421, "Indonesian (Indonesia)", "IND", "id_ID"},
    {0x0422, "Ukrainian (Ukraine)", "UKR", "uk_UA"},
    {0x0423, "Belarusian (Belarus)", "BEL", "be_BY"},
    {0x0424, "Slovenian (Slovenia)", "SLV", "sl_SI"},
    {0x0425, "Estonian (Estonia)", "ETI", "et_EE"},
    {0x0426, "Latvian (Latvia)", "LVI", "lv_LV"},
    {0x0427, "Lithuanian (Lithuania)", "LTH", "lt_LT"},
    {0x042A, "Vietnamese (Vietnam)", "VIT", "vi_VN"},
    {0x042D, "Basque (Basque)", "EUQ", "eu_ES"},
    {0x042F, "Macedonian (North Macedonia)", "MKI", "mk_MK"},
    {0x0436, "Afrikaans (South Africa)", "AFK", "af_ZA"},
    {0x0438, "Faroese (Faroe Islands)", "FOS", "fo_FO"},
    {0x0439, "Hindi (India)", "HIN", "hi_IN"},
    {0x043E, "Malay (Malaysia)", "MSL", "ms_MY"},
    {0x0441, "Kiswahili (Kenya)", "SWK", "sw_KE"},
    {0x0452, "Welsh (United Kingdom)", "CYM", "cy_GB"},
    {0x0456, "Galician (Galician)", "GLC", "gl_ES"},
    {0x046E, "Luxembourgish (Luxembourg)", "LBX", "lb_LU"},
    {0x0804, "Chinese (People's Republic of China)", "CHS", "zh_CN"},
    {0x0807, "German (Switzerland)", "DES", "de_CH"},
    {0x0809, "English (United Kingdom)", "ENG", "en_GB"},
    {0x080A, "Spanish (Mexico)", "ESM", "es_MX"},
    {0x080C, "French (Belgium)", "FRB", "fr_BE"},
    {0x0810, "Italian (Switzerland)", "ITS", "it_CH"},
    {0x0813, "Dutch (Belgium)", "NLB", "nl_BE"},
    {0x0814, "Norwegian, Nynorsk (Norway)", "NON", "nn_NO"},
    {0x0816, "Portuguese (Portugal)", "PTG", "pt_PT"},
    {0x081D, "Swedish (Finland)", "SVF", "sv_FI"},
    {0x083C, "Irish (Ireland)", "IRE", "ga_IE"},
    {0x0C04, "Chinese (Hong Kong S.A.R.)", "ZHH", "zh_HK"},
    {0x0C07, "German (Austria)", "DEA", "de_AT"},
    {0x0C09, "English (Australia)", "ENA", "en_AU"},
    {0x0C0A, "Spanish (Spain, International Sort)", "ESN", "es_ES"},
    {0x0C0C, "French (Canada)", "FRC", "fr_CA"},
    {0x1004, "Chinese (Singapore)", "ZHI", "zh_SG"},
    {0x1007, "German (Luxembourg)", "DEL", "de_LU"},
    {0x1009, "English (Canada)", "ENC", "en_CA"},
    {0x100A, "Spanish (Guatemala)", "ESG", "es_GT"},
    {0x100C, "French (Switzerland)", "FRS", "fr_CH"},
    {0x1407, "German (Liechtenstein)", "DEC", "de_LI"},
    {0x1409, "English (New Zealand)", "ENZ", "en_NZ"},
    {0x140A, "Spanish (Costa Rica)", "ESC", "es_CR"},
    {0x140C, "French (Luxembourg)", "FRL", "fr_LU"},
    {0x1809, "English (Ireland)", "ENI", "en_IE"},
    {0x180A, "Spanish (Panama)", "ESA", "es_PA"},
    {0x180C, "French (Monaco)", "FRM", "fr_MC"},
    {0x1C09, "English (South Africa)", "ENS", "en_ZA"},
    {0x1C0A, "Spanish (Dominican Republic)", "ESD", "es_DO"},
    {0x2009, "English (Jamaica)", "ENJ", "en_JM"},
    {0x200A, "Spanish (Venezuela)", "ESV", "es_VE"},
    {0x240A, "Spanish (Colombia)", "ESO", "es_CO"},
    {0x2809, "English (Belize)", "ENL", "en_BZ"},
    {0x280A, "Spanish (Peru)", "ESR", "es_PE"},
    {0x2C09, "English (Trinidad and Tobago)", "ENT", "en_TT"},
    {0x2C0A, "Spanish (Argentina)", "ESS", "es_AR"},
    {0x3009, "English (Zimbabwe)", "ENW", "en_ZW"},
    {0x300A, "Spanish (Ecuador)", "ESF", "es_EC"},
    {0x3409, "English (Republic of the Philippines)", "ENP", "en_PH"},
    {0x340A, "Spanish (Chile)", "ESL", "es_CL"},
    {0x380A, "Spanish (Uruguay)", "ESY", "es_UY"},
    {0x3C0A, "Spanish (Paraguay)", "ESZ", "es_PY"},
    {0x4009, "English (India)", "ENN", "en_IN"},
    {0x400A, "Spanish (Bolivia)", "ESB", "es_BO"},
    {0x440A, "Spanish (El Salvador)", "ESE", "es_SV"},
    {0x480A, "Spanish (Honduras)", "ESH", "es_HN"},
    {0x4C0A, "Spanish (Nicaragua)", "ESI", "es_NI"},
    {0x500A, "Spanish (Puerto Rico)", "ESU", "es_PR"},
    {0x540A, "Spanish (United States)", "EST", "es_US"},
};

// Converts 1252 text to the UTF-16 string the collator compares, one byte to one code point, so an
// empty text gives an empty string.
icu::UnicodeString ToUnicode(std::string_view text) {
  icu::UnicodeString result;
  // The uint8_t cast matters where char is signed: the byte 0xE5 in the Norwegian name is passed
  // on as 229 and not as -27. The UChar32 cast picks the overload of append that takes a whole
  // code point.
  for (char ch : text) result.append(static_cast<UChar32>(CP1252ToUnicode(static_cast<uint8_t>(ch))));
  return result;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run and takes its length from
// the array: a new row needs no count changed.
std::span<const TLocaleEntry> InstalledLocales() {
  return kLocales;
}

// Compares all 32 bits, sort id included: 0x10407 finds the phone-book entry, while 0x20407 finds
// nothing although its language id is the same. The pointer leads into the static table, so the
// caller never frees it.
const TLocaleEntry* FindLocale(uint32_t localeId) {
  // A linear scan, because the table is not in strict numeric order: 0x10407 stands between 0x0407
  // and 0x0408, and a binary search by id would miss entries.
  for (const TLocaleEntry& entry : kLocales)
    if (entry.LocaleId == localeId) return &entry;
  return nullptr;
}

bool IsInstalledLocale(uint32_t localeId) {
  return FindLocale(localeId) != nullptr;
}

// Builds the collator and sorts anew on each call; the caller owns the vector, while the texts in
// it still point to the table's literals.
std::vector<TLocaleEntry> SortedLocaleList() {
  std::vector<TLocaleEntry> list(std::begin(kLocales), std::end(kLocales));
  // ICU calls do nothing when handed a status that already holds a failure, so it has to start as
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  // Linguistic order, case counted; byte order decides between names the collator holds equal,
  // so the list order never depends on the sort algorithm.
  const auto less = [&](const TLocaleEntry& a, const TLocaleEntry& b) {
    if (collator) {
      // A fresh status for each comparison keeps one failure from making the later ones fail too.
      UErrorCode compareStatus = U_ZERO_ERROR;
      const UCollationResult r = collator->compare(ToUnicode(a.Name), ToUnicode(b.Name), compareStatus);
      // A failed comparison and an equal result both go on to the byte comparison below.
      if (U_SUCCESS(compareStatus) && r != UCOL_EQUAL) return r == UCOL_LESS;
    }
    return a.Name < b.Name;
  };
  // Must come before the sort. The lambda holds the collator by reference, so after this reset it
  // sees null and orders by bytes alone. ICU warnings do not count as failures and keep the
  // collator.
  if (U_FAILURE(status)) collator.reset();
  std::sort(list.begin(), list.end(), less);
  // Inserted after sorting, since by name it would land between "Albanian (Albania)" and "Arabic
  // (Saudi Arabia)". The installed locales therefore start at index 1, and FindLocale still
  // answers nullptr for this entry's id 0.
  list.insert(list.begin(), TLocaleEntry{0, "ANSI Standard", "ANSI", "root"});
  return list;
}

}  // namespace tvos
