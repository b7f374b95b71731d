/*
 * Serves the user's options from the settings files through slots that stay empty until an option
 * is first read or written. Getters fill a slot on demand, and setters skip the write when the
 * slot already holds the value. The plain options get their methods from macros run over the
 * option lists of the header, while custom fields and layout texts use arrays of slots picked by
 * number. The date calculations build on these getters, and ClearCache sends later reads back to
 * the files.
 */
#include "data/user_settings.h"

#include <cmath>
#include <memory>

#include "data/ini_helpers.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/variant.h"

namespace tvdata {

TUserSettings::TUserSettings(tvini::TIniFile& ini, const TClock& clock) : FIni(ini), FClock(clock) {}

TUserSettings& TUserSettings::Instance() {
  static std::unique_ptr<TUserSettings> instance;
  static uint64_t generation = 0;
  // A changed generation means the settings files were reset, so the object tied to the former INI
  // object is dropped and built anew. A reference kept from an earlier call dangles after that, so
  // callers should fetch it afresh.
  if (!instance || generation != SettingsFilesGeneration()) {
    instance.reset();
    generation = SettingsFilesGeneration();
    instance = std::make_unique<TUserSettings>(AppIniFile(), SystemClock());
  }
  return *instance;
}

TUserSettings& UserSettings() {
  return TUserSettings::Instance();
}

bool TUserSettings::ReadBool(TSlot<int64_t>& slot, const char* key, bool def) {
  // The slot keeps the stored number, not the truth value. With 5 in the file the option reads
  // false, and setting false still writes 1 because 5 and 1 differ.
  if (!slot.Value) slot.Value = FIni.ReadInteger(Section, key, def ? 2 : 1);
  return *slot.Value == 2;
}

void TUserSettings::WriteBool(TSlot<int64_t>& slot, const char* key, bool value) {
  int64_t encoded = value ? 2 : 1;
  if (slot.Value == encoded) return;
  FIni.WriteInteger(Section, key, encoded);
  // Stored only after the write, so if writing throws, the slot keeps its former state and the
  // same call can be tried again.
  slot.Value = encoded;
}

int TUserSettings::ReadInt(TSlot<int64_t>& slot, const char* key, int def, int64_t least, int64_t most) {
  if (!slot.Value) {
    int64_t value = FIni.ReadInteger(Section, key, def);
    // The check runs on the 64-bit number before it is narrowed to int. InspectionAlarmDays=400
    // lies outside 7..364, so 182 is cached and returned; with the slot filled, the message is not
    // logged again until ClearCache.
    if (value < least || value > most) {
      LogFmt("Setting %s=%lld of the settings file is outside %lld..%lld: %d is used", key,
             static_cast<long long>(value), static_cast<long long>(least), static_cast<long long>(most), def);
      value = def;
    }
    slot.Value = value;
  }
  return static_cast<int>(*slot.Value);
}

void TUserSettings::WriteInt(TSlot<int64_t>& slot, const char* key, int value, bool negatives) {
  // Negatives are dropped silently unless the option stores them, as RentPaymentPeriod does with
  // its default of -1.
  if (value < 0 && !negatives) return;
  if (slot.Value == value) return;
  FIni.WriteInteger(Section, key, value);
  slot.Value = value;
}

std::string TUserSettings::ReadString(TSlot<std::string>& slot, const std::string& key,
                                      const std::string& def) {
  if (!slot.Value) slot.Value = FIni.ReadString(Section, key, def);
  return *slot.Value;
}

void TUserSettings::WriteString(TSlot<std::string>& slot, const std::string& key, const std::string& value) {
  if (slot.Value == value) return;
  FIni.WriteString(Section, key, value);
  slot.Value = value;
}

// Each option in the list becomes a getter and a setter. The stringized name is also the key in
// the file, so renaming an option makes its stored value unreachable.
#define TV_DEFINE_BOOL(name, def)             \
  bool TUserSettings::Get##name() {           \
    return ReadBool(F##name, #name, def);     \
  }                                           \
  void TUserSettings::Set##name(bool value) { \
    WriteBool(F##name, #name, value);         \
  }
TV_USER_BOOL_OPTIONS(TV_DEFINE_BOOL)
#undef TV_DEFINE_BOOL

#define TV_DEFINE_INT(name, def, negatives, least, most) \
  int TUserSettings::Get##name() {                       \
    return ReadInt(F##name, #name, def, least, most);    \
  }                                                      \
  void TUserSettings::Set##name(int value) {             \
    WriteInt(F##name, #name, value, negatives);          \
  }
TV_USER_INT_OPTIONS(TV_DEFINE_INT)
#undef TV_DEFINE_INT

#define TV_DEFINE_STRING(name, def)                         \
  std::string TUserSettings::Get##name() {                  \
    return ReadString(F##name, #name, def);                 \
  }                                                         \
  void TUserSettings::Set##name(const std::string& value) { \
    WriteString(F##name, #name, value);                     \
  }
TV_USER_STRING_OPTIONS(TV_DEFINE_STRING)
#undef TV_DEFINE_STRING

double TUserSettings::GetRentRate() {
  if (!FRentRate.Value) {
    double value = 0;
    FRentRate.Value = tvds::TextToFloat(FIni.ReadString(Section, "RentRate", ""), value) ? value : 0.0;
  }
  return *FRentRate.Value;
}

void TUserSettings::SetRentRate(double value) {
  if (value < 0 || FRentRate.Value == value) return;
  FIni.WriteString(Section, "RentRate", tvds::FloatToText(value));
  FRentRate.Value = value;
}

TDateTime TUserSettings::GetFinancialYear() {
  if (!FFinancialYear.Value) {
    int year = 0, month = 0, day = 0;
    tvds::DecodeDate(FClock.Today(), year, month, day);
    TDateTime value = 0;
    if (!tvds::TextToDateTime(FIni.ReadString(Section, "FinancialYear", ""), value))
      value = tvds::EncodeDate(year, 1, 1);
    // The fallback, 1 January of the clock's year, is cached as well, so it does not move with a
    // new year until ClearCache or a set value.
    FFinancialYear.Value = value;
  }
  return *FFinancialYear.Value;
}

void TUserSettings::SetFinancialYear(TDateTime value) {
  if (FFinancialYear.Value == value) return;
  FIni.WriteString(Section, "FinancialYear", tvds::DateTimeToText(value));
  FFinancialYear.Value = value;
}

namespace {
bool IsCustomField(int n) {
  return n >= TUserSettings::FirstCustomField && n <= TUserSettings::LastCustomField;
}
}  // namespace

bool TUserSettings::GetShowCustomField(int n) {
  // The range test must precede the subtraction: 100 would give -1, a huge index after the cast.
  // Field 101 uses slot 0 and field 158 slot 57.
  if (!IsCustomField(n)) return false;
  std::string key = "ShowCustomField" + std::to_string(n);
  return ReadBool(FShowCustomField[static_cast<size_t>(n - FirstCustomField)], key.c_str(), false);
}

void TUserSettings::SetShowCustomField(int n, bool value) {
  if (!IsCustomField(n)) return;
  std::string key = "ShowCustomField" + std::to_string(n);
  WriteBool(FShowCustomField[static_cast<size_t>(n - FirstCustomField)], key.c_str(), value);
}

std::string TUserSettings::GetCustomFieldName(int n) {
  if (!IsCustomField(n)) return std::to_string(n);
  return ReadString(FCustomFieldName[static_cast<size_t>(n - FirstCustomField)],
                    "CustomFieldName" + std::to_string(n), "Custom field " + std::to_string(n));
}

void TUserSettings::SetCustomFieldName(int n, const std::string& value) {
  if (!IsCustomField(n)) return;
  WriteString(FCustomFieldName[static_cast<size_t>(n - FirstCustomField)],
              "CustomFieldName" + std::to_string(n), value);
}

std::string TUserSettings::ReadLayout(TLayoutTexts& texts, int k) {
  if (k < 0 || k >= LayoutTextCount) return "";
  TSlot<std::string>& slot = texts.Slots[static_cast<size_t>(k)];
  if (!slot.Value) {
    // The address tells which group was passed. Text 2 of the letters is loaded with a hint where
    // the others pass an empty text.
    bool letterCentre = &texts == &FLetterText && k == 2;
    slot.Value = LoadDataText(texts.FileName + std::to_string(k),
                              letterCentre ? "Set in Options -> Letter Layout" : "");
  }
  return *slot.Value;
}

void TUserSettings::WriteLayout(TLayoutTexts& texts, int k, const std::string& value) {
  if (k < 0 || k >= LayoutTextCount) return;
  TSlot<std::string>& slot = texts.Slots[static_cast<size_t>(k)];
  if (slot.Value == value) return;
  SaveDataText(texts.FileName + std::to_string(k), value);
  slot.Value = value;
}

std::string TUserSettings::GetInvoiceText(int k) {
  return ReadLayout(FInvoiceText, k);
}
void TUserSettings::SetInvoiceText(int k, const std::string& value) {
  WriteLayout(FInvoiceText, k, value);
}
std::string TUserSettings::GetLetterText(int k) {
  return ReadLayout(FLetterText, k);
}
void TUserSettings::SetLetterText(int k, const std::string& value) {
  WriteLayout(FLetterText, k, value);
}
std::string TUserSettings::GetReceiptText(int k) {
  return ReadLayout(FReceiptText, k);
}
void TUserSettings::SetReceiptText(int k, const std::string& value) {
  WriteLayout(FReceiptText, k, value);
}

TDateTime TUserSettings::CalcTenancyEndDate(TDateTime start) {
  const int units = GetTenancy_LengthUnits();
  // TDateTime counts days, so days and weeks are plain addition: 180 units of type 0 end 180 days
  // after the start. Other types leave the switch and are worked out in months.
  switch (GetTenancy_LengthType()) {
    case 0:
      return start + units;
    case 1:
      return start + 7.0 * units;
    default:
      break;
  }
  // Months or years: an end past the calendar's last day is that day, so that a long default
  // length still gives every tenant an end date.
  const int64_t months = int64_t(units) * (GetTenancy_LengthType() == 3 ? 12 : 1);
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(start, year, month, day);
  // Counts months from year 0 to find the year of the end. From March 2024, 10 years give (24288 +
  // 2 + 120) / 12 = 2034, while 8000 years give 10024 and so the last day. Past this test months
  // is below 120000, so the cast to int loses nothing.
  if ((int64_t(year) * 12 + month - 1 + months) / 12 > 9999) return tvds::EncodeDate(9999, 12, 31);
  return IncMonth(start, int(months));
}

std::string TUserSettings::TenancyEndCaption() {
  return GetUseLeaseName() ? "Lease End" : "Tenancy End";
}

std::string TUserSettings::TenancyStartCaption() {
  return GetUseLeaseName() ? "Lease Start" : "Tenancy Start";
}

TDateTime TUserSettings::CurrentFinancialYearStart() {
  // With 6 April 2020 stored and 1 June 2024 as today, the limit is 1 June 2023, so the loop
  // passes 6 April 2023 and stops at 6 April 2024. The result is not written back to the option.
  TDateTime start = DateOf(GetFinancialYear());
  TDateTime yearAgo = IncYear(FClock.Today(), -1);
  while (start < yearAgo) start = IncYear(start, 1);
  return start;
}

void TUserSettings::ClearCache() {
// The variadic tail lets one macro accept lists with two and with five arguments per option. Slots
// outside the lists are reset by hand below, and a new one must be added there.
#define TV_CLEAR(name, ...) F##name.Value.reset();
  TV_USER_BOOL_OPTIONS(TV_CLEAR)
  TV_USER_INT_OPTIONS(TV_CLEAR)
  TV_USER_STRING_OPTIONS(TV_CLEAR)
#undef TV_CLEAR
  FRentRate.Value.reset();
  FFinancialYear.Value.reset();
  for (auto& slot : FShowCustomField) slot.Value.reset();
  for (auto& slot : FCustomFieldName) slot.Value.reset();
  for (TLayoutTexts* texts : {&FInvoiceText, &FLetterText, &FReceiptText})
    for (auto& slot : texts->Slots) slot.Value.reset();
}

}  // namespace tvdata
