#include "platform/os/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/os/code_page.h"
#include "platform/os/locale_ids.h"

namespace tvos {
namespace {

std::string_view Terminated(std::string_view text) {
  const size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

// Byte order over the first `count` bytes (0 = all), each byte mapped through `map` when given.
// A text's end reads as a zero byte and ends the comparison, so nothing past either text is read.
int ByteCompare(std::string_view a, std::string_view b, size_t count, const std::array<uint8_t, 256>* map) {
  const size_t limit = count == 0 ? std::numeric_limits<size_t>::max() : count;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t ca = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
    uint8_t cb = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
    if (map) ca = (*map)[ca], cb = (*map)[cb];
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// 1252 text as UTF-16 (one unit per byte: 1252 lies in the BMP); allocates only for long texts.
class TUtf16Text {
 public:
  explicit TUtf16Text(std::string_view text) : FLength(static_cast<int32_t>(text.size())) {
    UChar* out = FLocal.data();
    if (text.size() > FLocal.size()) {
      FHeap.resize(text.size());
      out = FHeap.data();
    }
    for (size_t i = 0; i < text.size(); ++i)
      out[i] = static_cast<UChar>(CP1252ToUnicode(static_cast<uint8_t>(text[i])));
    FData = out;
  }
  TUtf16Text(const TUtf16Text&) = delete;
  TUtf16Text& operator=(const TUtf16Text&) = delete;
  const UChar* Data() const { return FData; }
  int32_t Length() const { return FLength; }

 private:
  std::array<UChar, 256> FLocal;
  std::vector<UChar> FHeap;
  const UChar* FData = nullptr;
  int32_t FLength;
};

// Collators and case tables of one installed locale, owned by one thread.
struct TLocaleState {
  std::unique_ptr<icu::Collator> CaseSensitive;  // null when ICU could not build it
  std::unique_ptr<icu::Collator> CaseInsensitive;
  std::array<uint8_t, 256> Upper;
  std::array<uint8_t, 256> Lower;
};

std::unique_ptr<icu::Collator> NewCollator(const icu::Locale& locale, bool caseLevel) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setStrength(icu::Collator::PRIMARY);
  collator->setAttribute(UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, status);
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  return U_SUCCESS(status) ? std::move(collator) : nullptr;
}

// Each byte's mapping under the locale; a byte whose mapped form is not one 1252 character stays.
std::array<uint8_t, 256> CaseTable(const icu::Locale& locale, bool upper) {
  std::array<uint8_t, 256> table;
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<uint8_t>(b);
    icu::UnicodeString mapped(static_cast<UChar32>(CP1252ToUnicode(static_cast<uint8_t>(b))));
    if (upper)
      mapped.toUpper(locale);
    else
      mapped.toLower(locale);
    if (mapped.length() != 1) continue;
    if (const std::optional<uint8_t> byte = UnicodeToCP1252(mapped.charAt(0))) table[b] = *byte;
  }
  return table;
}

// The state of an installed locale for this thread, or nullptr for locale 0 and unknown ids.
const TLocaleState* StateOf(uint32_t localeId) {
  if (localeId == 0) return nullptr;
  thread_local std::unordered_map<uint32_t, std::unique_ptr<TLocaleState>> cache;
  const auto found = cache.find(localeId);
  if (found != cache.end()) return found->second.get();
  const TLocaleEntry* entry = FindLocale(localeId);
  if (!entry) return nullptr;
  const icu::Locale locale(entry->IcuName);
  auto state = std::make_unique<TLocaleState>();
  state->CaseSensitive = NewCollator(locale, true);
  state->CaseInsensitive = NewCollator(locale, false);
  state->Upper = CaseTable(locale, true);
  state->Lower = CaseTable(locale, false);
  return cache.emplace(localeId, std::move(state)).first->second.get();
}

// Collator result as -1/0/1; nullopt when ICU fails, so the caller can fall back.
std::optional<int> CollatorCompare(const icu::Collator* collator, std::string_view a, std::string_view b) {
  if (!collator) return std::nullopt;
  const TUtf16Text ua(a), ub(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator->compare(ua.Data(), ua.Length(), ub.Data(), ub.Length(), status);
  if (U_FAILURE(status)) return std::nullopt;
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void MapInPlace(std::span<char> text, const std::array<uint8_t, 256>& map) {
  for (char& ch : text) {
    if (ch == '\0') break;
    ch = static_cast<char>(map[static_cast<uint8_t>(ch)]);
  }
}

}  // namespace

int LocaleCharCompare(uint32_t localeId, char a, char b) {
  if (const TLocaleState* state = StateOf(localeId))
    if (const std::optional<int> r =
            CollatorCompare(state->CaseSensitive.get(), std::string_view(&a, 1), std::string_view(&b, 1)))
      return *r;
  return Sign(static_cast<uint8_t>(a) - static_cast<uint8_t>(b));
}

int LocaleStrCompare(uint32_t localeId, std::string_view s1, std::string_view s2, size_t count,
                     bool caseInsensitive) {
  s1 = Terminated(s1);
  s2 = Terminated(s2);
  if (const TLocaleState* state = StateOf(localeId)) {
    const icu::Collator* collator =
        caseInsensitive ? state->CaseInsensitive.get() : state->CaseSensitive.get();
    const std::string_view a = count == 0 ? s1 : s1.substr(0, count);
    const std::string_view b = count == 0 ? s2 : s2.substr(0, count);
    if (const std::optional<int> r = CollatorCompare(collator, a, b)) return *r;
  }
  return ByteCompare(s1, s2, count, caseInsensitive ? &CP1252UpperTable() : nullptr);
}

void LocaleStrUpper(uint32_t localeId, std::span<char> text) {
  const TLocaleState* state = StateOf(localeId);
  MapInPlace(text, state ? state->Upper : CP1252UpperTable());
}

void LocaleStrLower(uint32_t localeId, std::span<char> text) {
  const TLocaleState* state = StateOf(localeId);
  MapInPlace(text, state ? state->Lower : CP1252LowerTable());
}

int CompareShortText(std::string_view a, std::string_view b) {
  a = Terminated(a);
  b = Terminated(b);
  thread_local const std::unique_ptr<icu::Collator> names = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !collator) return std::unique_ptr<icu::Collator>();
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
  }();
  // Names the collator holds equal but that differ beyond case get the byte order of their
  // upper-cased forms, so equality means "equal ignoring case" and nothing else.
  if (const std::optional<int> r = CollatorCompare(names.get(), a, b); r && *r != 0) return *r;
  return ByteCompare(a, b, 0, &CP1252UpperTable());
}

}  // namespace tvos
