#pragma once
// TUserSettings: the user's options, in section "User Settings" of the settings file.
//
// Each option has one getter and one setter named after its key (keys are the file's format, kept
// as they are spelt, "RentcCalcDaysInAdvance" and "RentRates_howReview" included). Encodings:
// booleans 2 (true) and 1 (false), any other stored number reading false; integers decimal; the
// float and the date in the engine's text forms ("." decimals, "yyyy-mm-dd").
//
// Cache: a read goes to the file once per option and keeps the value; reading never writes. A
// write reaches the file at once unless the value equals the one already cached; a write before
// any read always reaches it (each slot knows whether it was loaded, so a value equal to the
// "unset" 0 or "" is not mistaken for the cached one). Integer options marked NonNegative and
// "RentRate" ignore negative values. The layout texts live in "<name><k>.dat" files.
//
// Owns nothing; the INI object and the clock must outlive it. GUI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "data/clock.h"
#include "platform/ini/ini_file.h"

namespace tvdata {

// The options with their keys (the method names too) and defaults: X(key, default) for booleans
// and strings, X(key, default, negatives stored, least, most) for integers. least..most is what
// the option pages allow: a value of the file outside it (or no number) reads as the default and
// is logged, so that no hand-edited file reaches the date arithmetic with it.
// clang-format off
#define TV_USER_BOOL_OPTIONS(X)        \
  X(AutoCalcRent, true)                \
  X(FlagWhenOverdue, true)             \
  X(UseLeaseName, false)               \
  X(RentRates_Recalculate, true)       \
  X(RentRates_howReview, true)         \
  X(ShowInspectionDueInPlanner, true)  \
  X(ShowInspectionDueAlarms, true)     \
  X(ShowRentInPlanner, true)           \
  X(ShowRentAlarms, true)              \
  X(ShowRentReviewAlarms, true)        \
  X(ShowRentReviewsInPlanner, true)    \
  X(ShowUnpaidRentAlarms, true)        \
  X(ShowTenancyEndAlarms, true)        \
  X(ShowTenancyEndsInPlanner, true)    \
  X(ShowWelcomeForm, true)             \
  X(ShowTenantIncome, true)            \
  X(ShowPaymentsInIncome, false)       \
  X(LockGrid, false)                   \
  X(DefaultPaymentToRent, false)       \
  X(EditSystemEvents, false)           \
  X(PartialPayments, false)            \
  X(Currency_UseWindowsSettings, true)

#define TV_USER_INT_OPTIONS(X)                                 \
  X(RentPaymentsInAdvance, 1, false, 0, 10000000)              \
  X(RentcCalcDaysInAdvance, 6, false, 1, 52)                   \
  X(RentPaymentPeriod, -1, true, INT32_MIN, INT32_MAX)         \
  X(InspectionAlarmDays, 182, false, 7, 364)                   \
  X(RentReviewAlarmDays, 182, false, 7, 364)                   \
  X(TenancyEndAlarmDays, 0, false, 0, 365)                     \
  X(TenancyEndWarningDays, 28, false, 0, 365)                  \
  X(UnpaidRentAlarmDays, 21, false, 0, 365)                    \
  X(Tenancy_LengthType, 0, false, 0, 127)                      \
  X(Tenancy_LengthUnits, 180, false, 0, 10000)                 \
  X(Currency_Decimals, 2, false, 0, INT32_MAX)                 \
  X(Currency_Format, 2, false, 0, INT32_MAX)

#define TV_USER_STRING_OPTIONS(X) X(GeneralStartPage, "Tenant") X(Currency_String, "")
// clang-format on

class TUserSettings {
 public:
  static constexpr const char* Section = "User Settings";
  static constexpr int FirstCustomField = 101;
  static constexpr int LastCustomField = 158;
  static constexpr int LayoutTextCount = 6;  // 0 top left .. 5 return address

  TUserSettings(tvini::TIniFile& ini, const TClock& clock);
  TUserSettings(const TUserSettings&) = delete;
  TUserSettings& operator=(const TUserSettings&) = delete;

  // The program's instance over AppIniFile and the system clock, made on first use (and again
  // after ResetSettingsFiles).
  static TUserSettings& Instance();

#define TV_DECLARE_BOOL(name, def) \
  bool Get##name();                \
  void Set##name(bool value);
  TV_USER_BOOL_OPTIONS(TV_DECLARE_BOOL)
#undef TV_DECLARE_BOOL
#define TV_DECLARE_INT(name, def, negatives, least, most) \
  int Get##name();                                        \
  void Set##name(int value);
  TV_USER_INT_OPTIONS(TV_DECLARE_INT)
#undef TV_DECLARE_INT
#define TV_DECLARE_STRING(name, def) \
  std::string Get##name();           \
  void Set##name(const std::string& value);
  TV_USER_STRING_OPTIONS(TV_DECLARE_STRING)
#undef TV_DECLARE_STRING

  double GetRentRate();
  void SetRentRate(double value);
  // Default: 1 January of the current year.
  TDateTime GetFinancialYear();
  void SetFinancialYear(TDateTime value);

  // Custom fields n = 101 .. 158; outside, the getters answer false and n as text and the
  // setters do nothing.
  bool GetShowCustomField(int n);
  void SetShowCustomField(int n, bool value);
  std::string GetCustomFieldName(int n);
  void SetCustomFieldName(int n, const std::string& value);

  // Layout texts k = 0 .. 5; outside, "" and nothing written.
  std::string GetInvoiceText(int k);
  void SetInvoiceText(int k, const std::string& value);
  std::string GetLetterText(int k);
  void SetLetterText(int k, const std::string& value);
  std::string GetReceiptText(int k);
  void SetReceiptText(int k, const std::string& value);

  // The end of a tenancy starting at `start` with the default length (days, weeks, years; months
  // for type 2 and any other type).
  TDateTime CalcTenancyEndDate(TDateTime start);
  std::string TenancyEndCaption();
  std::string TenancyStartCaption();
  // The stored financial year start advanced by whole years until it is not before one year ago.
  TDateTime CurrentFinancialYearStart();

  // Forgets every cached value.
  void ClearCache();

 private:
  template <typename T>
  struct TSlot {
    std::optional<T> Value;
  };
  struct TLayoutTexts {
    const char* FileName;
    std::array<TSlot<std::string>, LayoutTextCount> Slots;
  };

  bool ReadBool(TSlot<int64_t>& slot, const char* key, bool def);
  void WriteBool(TSlot<int64_t>& slot, const char* key, bool value);
  int ReadInt(TSlot<int64_t>& slot, const char* key, int def, int64_t least, int64_t most);
  void WriteInt(TSlot<int64_t>& slot, const char* key, int value, bool negatives);
  std::string ReadString(TSlot<std::string>& slot, const std::string& key, const std::string& def);
  void WriteString(TSlot<std::string>& slot, const std::string& key, const std::string& value);
  std::string ReadLayout(TLayoutTexts& texts, int k);
  void WriteLayout(TLayoutTexts& texts, int k, const std::string& value);

  tvini::TIniFile& FIni;
  const TClock& FClock;

#define TV_BOOL_SLOT(name, def) TSlot<int64_t> F##name;
  TV_USER_BOOL_OPTIONS(TV_BOOL_SLOT)
#undef TV_BOOL_SLOT
#define TV_INT_SLOT(name, def, negatives, least, most) TSlot<int64_t> F##name;
  TV_USER_INT_OPTIONS(TV_INT_SLOT)
#undef TV_INT_SLOT
#define TV_STRING_SLOT(name, def) TSlot<std::string> F##name;
  TV_USER_STRING_OPTIONS(TV_STRING_SLOT)
#undef TV_STRING_SLOT
  TSlot<double> FRentRate;
  TSlot<TDateTime> FFinancialYear;
  std::array<TSlot<int64_t>, LastCustomField - FirstCustomField + 1> FShowCustomField;
  std::array<TSlot<std::string>, LastCustomField - FirstCustomField + 1> FCustomFieldName;
  TLayoutTexts FInvoiceText{"Invoice_Text", {}};
  TLayoutTexts FLetterText{"Letter_Text", {}};
  TLayoutTexts FReceiptText{"Receipt_Text", {}};
};

// TUserSettings::Instance().
TUserSettings& UserSettings();

}  // namespace tvdata
