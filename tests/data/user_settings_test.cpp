/*
 * Checks how user options travel between typed getters and setters, an in-memory cache and the
 * settings file, and how the dates and captions derived from them come out. The fixture points
 * everything at a temporary folder and a fake clock. Most tests set a value through FUser, read
 * the raw text with Stored, and then read it again through Reopen, whose new instance has an empty
 * cache and so proves what really reached the disk. Snapshot serves the opposite case, where a
 * call must leave the file untouched.
 */
#include "data/user_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <vector>

#include "data/clock.h"
#include "data/settings_folders.h"
#include "platform/dataset/db_error.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/temp_settings_folder.h"

namespace {

using tvdata::TUserSettings;
using tvds::EncodeDate;
using tvtest::ReadFileText;
using tvtest::WriteFileText;

class UserSettingsTest : public ::testing::Test {
 protected:
  // Members are initialised before this body, so FUser already exists when the date is set; that
  // works because the settings ask the clock when a date is needed, as the financial year test
  // shows by moving it later.
  UserSettingsTest() { FClock.SetToday(2026, 12, 14); }

  // A fresh instance over the same file: what the next start of the program reads.
  std::unique_ptr<TUserSettings> Reopen() {
    FInis.push_back(std::make_unique<tvini::TIniFile>(FPath));
    return std::make_unique<TUserSettings>(*FInis.back(), FClock);
  }
  // Reads through a separate ini object, so the answer doesn't come from FUser's cache. The marker
  // text tells an absent key from one stored as empty.
  std::string Stored(const std::string& key) {
    return tvini::TIniFile(FPath).ReadString("User Settings", key, "<missing>");
  }
  // The file's identity and bytes, to see that nothing touched it.
  std::string Snapshot() {
    // Writing identical bytes again would leave the text equal, so the inode and the modification
    // time's nanoseconds are compared too. The "<no file>" result also lets a comparison notice a
    // file being created.
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0) return "<no file>";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" + ReadFileText(FPath);
  }

  // Must stay the first member: FPath asks for the application folder while it is being
  // initialised, and the temporary folder has to be in place by then.
  tvtest::TTempSettingsFolder FSettings;
  tvtest::TFakeClock FClock;
  std::string FPath = tvdata::AppDataFolder() + "tenvora.ini";
  // Keeps each ini object alive for the settings built on it. Holding pointers means their
  // addresses stay the same when the vector grows, and since FUser is declared after it, FUser is
  // destroyed first.
  std::vector<std::unique_ptr<tvini::TIniFile>> FInis;
  // Reopen uses FPath, FClock and FInis, so this member has to come after all three.
  std::unique_ptr<TUserSettings> FUser = Reopen();
};

// One row per boolean option, holding member pointers so that a single loop can exercise each
// getter and setter in the table.
struct TBoolOption {
  const char* Key;
  bool (TUserSettings::*Get)();
  void (TUserSettings::*Set)(bool);
  bool Default;
};
// One name yields the ini key and both accessors: TV_BOOL(LockGrid, false) gives "LockGrid",
// GetLockGrid and SetLockGrid. The spelling must therefore match the stored key exactly, odd names
// included.
#define TV_BOOL(key, def) \
  { #key, &TUserSettings::Get##key, &TUserSettings::Set##key, def }
const TBoolOption kBoolOptions[] = {
    TV_BOOL(AutoCalcRent, true),
    TV_BOOL(FlagWhenOverdue, true),
    TV_BOOL(UseLeaseName, false),
    TV_BOOL(RentRates_Recalculate, true),
    TV_BOOL(RentRates_howReview, true),
    TV_BOOL(ShowInspectionDueInPlanner, true),
    TV_BOOL(ShowInspectionDueAlarms, true),
    TV_BOOL(ShowRentInPlanner, true),
    TV_BOOL(ShowRentAlarms, true),
    TV_BOOL(ShowRentReviewAlarms, true),
    TV_BOOL(ShowRentReviewsInPlanner, true),
    TV_BOOL(ShowUnpaidRentAlarms, true),
    TV_BOOL(ShowTenancyEndAlarms, true),
    TV_BOOL(ShowTenancyEndsInPlanner, true),
    TV_BOOL(ShowWelcomeForm, true),
    TV_BOOL(ShowTenantIncome, true),
    TV_BOOL(ShowPaymentsInIncome, false),
    TV_BOOL(LockGrid, false),
    TV_BOOL(DefaultPaymentToRent, false),
    TV_BOOL(EditSystemEvents, false),
    TV_BOOL(PartialPayments, false),
    TV_BOOL(Currency_UseWindowsSettings, true),
};
#undef TV_BOOL

struct TIntOption {
  const char* Key;
  int (TUserSettings::*Get)();
  void (TUserSettings::*Set)(int);
  int Default;
  // False means the setter ignores a negative value and the earlier one stays. RentPaymentPeriod
  // is the one row marked true, and its default is itself negative.
  bool StoresNegatives;
};
#define TV_INT(key, def, negatives) \
  { #key, &TUserSettings::Get##key, &TUserSettings::Set##key, def, negatives }
const TIntOption kIntOptions[] = {
    TV_INT(RentPaymentsInAdvance, 1, false),  TV_INT(RentcCalcDaysInAdvance, 6, false),
    TV_INT(RentPaymentPeriod, -1, true),      TV_INT(InspectionAlarmDays, 182, false),
    TV_INT(RentReviewAlarmDays, 182, false),  TV_INT(TenancyEndAlarmDays, 0, false),
    TV_INT(TenancyEndWarningDays, 28, false), TV_INT(UnpaidRentAlarmDays, 21, false),
    TV_INT(Tenancy_LengthType, 0, false),     TV_INT(Tenancy_LengthUnits, 180, false),
    TV_INT(Currency_Decimals, 2, false),      TV_INT(Currency_Format, 2, false),
};
#undef TV_INT

TEST_F(UserSettingsTest, WithoutTheSectionEveryOptionReadsItsDefaultAndNothingIsWritten) {
  // The decoy key sits in another section. Were it picked up, AutoCalcRent would read false, since
  // 1 is not 2, instead of its default true.
  WriteFileText(FPath, "[Other]\nAutoCalcRent=1\n");
  FUser = Reopen();
  const std::string before = Snapshot();
  for (const auto& o : kBoolOptions) EXPECT_EQ((*FUser.*o.Get)(), o.Default) << o.Key;
  for (const auto& o : kIntOptions) EXPECT_EQ((*FUser.*o.Get)(), o.Default) << o.Key;
  EXPECT_EQ(FUser->GetGeneralStartPage(), "Tenant");
  EXPECT_EQ(FUser->GetCurrency_String(), "");
  EXPECT_EQ(FUser->GetRentRate(), 0.0);
  EXPECT_EQ(FUser->GetFinancialYear(), EncodeDate(2026, 1, 1));
  EXPECT_FALSE(FUser->GetShowCustomField(101));
  EXPECT_EQ(FUser->GetCustomFieldName(101), "Custom field 101");
  EXPECT_EQ(FUser->GetCustomFieldName(158), "Custom field 158");
  // Falling back to a default must not write that default into the file.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UserSettingsTest, BooleansAreStoredAsTwoAndOneUnderTheirKeys) {
  for (const auto& o : kBoolOptions) {
    SCOPED_TRACE(o.Key);
    (*FUser.*o.Set)(!o.Default);
    // The value set is the opposite of the default, so a default of true leads to a stored false,
    // "1", and a default of false to a stored true, "2".
    EXPECT_EQ(Stored(o.Key), o.Default ? "1" : "2");
    const std::string written = Snapshot();
    (*FUser.*o.Set)(!o.Default);  // equal to the cached value
    EXPECT_EQ(Snapshot(), written);
    EXPECT_EQ((*Reopen().*o.Get)(), !o.Default);
  }
  // Any stored number but 2 reads false.
  WriteFileText(FPath, "[User Settings]\nAutoCalcRent=-1\nLockGrid=2\n");
  auto user = Reopen();
  // Each expected value is the opposite of the option's default, so neither check could pass by
  // falling back.
  EXPECT_FALSE(user->GetAutoCalcRent());
  EXPECT_TRUE(user->GetLockGrid());
}

TEST_F(UserSettingsTest, IntegersStoreDecimalTextAndRefuseNegativesWhereMarked) {
  for (const auto& o : kIntOptions) {
    SCOPED_TRACE(o.Key);
    (*FUser.*o.Set)(37);
    EXPECT_EQ(Stored(o.Key), "37");
    (*FUser.*o.Set)(-3);
    // After 37, a refused -3 must leave both the file and the cached value at 37; an accepted one
    // replaces both.
    EXPECT_EQ(Stored(o.Key), o.StoresNegatives ? "-3" : "37");
    EXPECT_EQ((*FUser.*o.Get)(), o.StoresNegatives ? -3 : 37);
    EXPECT_EQ((*Reopen().*o.Get)(), o.StoresNegatives ? -3 : 37);
  }
}

TEST_F(UserSettingsTest, OtherTypesAndTheirRules) {
  FUser->SetGeneralStartPage("Income");
  EXPECT_EQ(Stored("GeneralStartPage"), "Income");
  FUser->SetRentRate(-1.5);
  // The refused rate doesn't even create the key.
  EXPECT_EQ(Stored("RentRate"), "<missing>");
  FUser->SetRentRate(2.5);
  EXPECT_EQ(Stored("RentRate"), "2.5");
  FUser->SetFinancialYear(EncodeDate(2010, 4, 1));
  EXPECT_EQ(Stored("FinancialYear"), "2010-04-01");
  auto user = Reopen();
  EXPECT_EQ(user->GetRentRate(), 2.5);
  EXPECT_EQ(user->GetFinancialYear(), EncodeDate(2010, 4, 1));
  EXPECT_EQ(user->GetGeneralStartPage(), "Income");
}

// A value equal to the "unset" marker (0, "") written before any read still reaches the file.
TEST_F(UserSettingsTest, AFirstWriteOfZeroOrEmptyReachesTheFile) {
  WriteFileText(FPath,
                "[User Settings]\nTenancyEndAlarmDays=14\nCurrency_String=EUR\nShowCustomField120=2\n");
  // The new instance has read nothing yet, so its cache still holds the unset markers. A setter
  // that only compared with the cache would take 0 and "" for unchanged and leave 14 and EUR in
  // the file.
  FUser = Reopen();
  FUser->SetTenancyEndAlarmDays(0);
  FUser->SetCurrency_String("");
  FUser->SetCustomFieldName(101, "");
  // Existing keys keep their places, the key nobody set keeps its value, and the new one is added
  // at the end of the section, even with an empty value.
  EXPECT_EQ(
      ReadFileText(FPath),
      "[User "
      "Settings]\nTenancyEndAlarmDays=0\nCurrency_String=\nShowCustomField120=2\nCustomFieldName101=\n");
  auto user = Reopen();
  EXPECT_EQ(user->GetTenancyEndAlarmDays(), 0);
  EXPECT_EQ(user->GetCurrency_String(), "");
  EXPECT_TRUE(user->GetShowCustomField(120));
}

TEST_F(UserSettingsTest, TheProgramsInstanceUsesTheSettingsFile) {
  tvdata::UserSettings().SetLockGrid(true);
  // This instance is not FUser, so the check goes through the program's own ini path rather than
  // the fixture's.
  EXPECT_EQ(tvini::TIniFile(tvdata::AppIniFileName()).ReadString("User Settings", "LockGrid", ""), "2");
}

TEST_F(UserSettingsTest, PartialPaymentsReadsItsStoredValue) {
  FUser->SetPartialPayments(true);
  EXPECT_TRUE(FUser->GetPartialPayments());
  // The line above may be answered from the cache; this one has to come from the file.
  EXPECT_TRUE(Reopen()->GetPartialPayments());
}

// Numbers 101 to 158 are custom fields. Outside them a name reads as the bare number, the flag
// reads false, and setters do nothing; 100 and 159 test just beyond each end, 158 the last valid
// number.
TEST_F(UserSettingsTest, CustomFieldsOutsideTheirRange) {
  EXPECT_EQ(FUser->GetCustomFieldName(99), "99");
  EXPECT_EQ(FUser->GetCustomFieldName(159), "159");
  const std::string before = Snapshot();
  FUser->SetShowCustomField(100, true);
  FUser->SetCustomFieldName(159, "x");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(FUser->GetShowCustomField(100));
  FUser->SetShowCustomField(158, true);
  FUser->SetCustomFieldName(158, "Pets");
  EXPECT_EQ(Stored("ShowCustomField158"), "2");
  EXPECT_EQ(Stored("CustomFieldName158"), "Pets");
}

TEST_F(UserSettingsTest, LayoutTextsLiveInDataFiles) {
  EXPECT_EQ(FUser->GetLetterText(2), "Set in Options -> Letter Layout");
  // Layout numbers 0 and 6 lie outside the accepted range: reading gives an empty text and writing
  // creates no file, while 5 is still accepted.
  EXPECT_EQ(FUser->GetLetterText(0), "");
  EXPECT_EQ(FUser->GetInvoiceText(6), "");
  FUser->SetInvoiceText(3, "{\\rtf1 Invoice}");
  FUser->SetReceiptText(5, "Return");
  FUser->SetReceiptText(6, "ignored");
  const std::string folder = FSettings.AppFolder();
  // Saving adds a line end that loading takes off again, so the text returned below equals the one
  // that was set.
  EXPECT_EQ(ReadFileText(folder + "Invoice_Text3.dat"), "{\\rtf1 Invoice}\r\n");
  EXPECT_EQ(ReadFileText(folder + "Receipt_Text5.dat"), "Return\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder + "Receipt_Text6.dat"));
  auto user = Reopen();
  EXPECT_EQ(user->GetInvoiceText(3), "{\\rtf1 Invoice}");
  // Cached: a change on disk is not seen until the cache is cleared.
  WriteFileText(folder + "Invoice_Text3.dat", "changed\r\n");
  EXPECT_EQ(user->GetInvoiceText(3), "{\\rtf1 Invoice}");
  user->ClearCache();
  EXPECT_EQ(user->GetInvoiceText(3), "changed");
}

TEST_F(UserSettingsTest, TenancyEndDates) {
  // The types count days, weeks, months and years for 0 to 3, and 7 ends one month later for one
  // unit. For example, 180 days from 1 January 2024 is 29 June, because February has 29 days that
  // year.
  const struct {
    int Type;
    int Units;
    tvds::TDateTime End;
  } cases[] = {
      {0, 180, EncodeDate(2024, 6, 29)}, {1, 2, EncodeDate(2024, 1, 15)}, {2, 6, EncodeDate(2024, 7, 1)},
      {3, 2, EncodeDate(2026, 1, 1)},    {7, 1, EncodeDate(2024, 2, 1)},
  };
  EXPECT_EQ(FUser->CalcTenancyEndDate(EncodeDate(2024, 1, 1)), EncodeDate(2024, 6, 29));  // the defaults
  for (const auto& c : cases) {
    FUser->SetTenancy_LengthType(c.Type);
    FUser->SetTenancy_LengthUnits(c.Units);
    EXPECT_EQ(FUser->CalcTenancyEndDate(EncodeDate(2024, 1, 1)), c.End) << c.Type;
  }
  FUser->SetTenancy_LengthType(2);
  FUser->SetTenancy_LengthUnits(1);
  // February has no 31st, so the result is pulled back to the month's last day instead of running
  // into March.
  EXPECT_EQ(FUser->CalcTenancyEndDate(EncodeDate(2024, 1, 31)), EncodeDate(2024, 2, 29));
}

// Hand-edited lengths outside what the options page allows read as their defaults and never reach
// the month arithmetic; a long length that is allowed ends on the calendar's last day.
TEST_F(UserSettingsTest, TenancyLengthsFromTheFileAreCheckedBeforeTheyReachTheDates) {
  // Type and units are checked separately, so one bad value doesn't discard the other. With type 2
  // and units 2147483647 the type stays months and the units become 180, which is 15 years: 1
  // January 2039. 10000 is still an accepted length: as months it is 833 years and 4 months,
  // giving May 2857, while as years it passes the calendar's end and stops at 31 December 9999.
  const struct {
    const char* Type;
    const char* Units;
    tvds::TDateTime End;
  } cases[] = {
      {"2", "2147483647", EncodeDate(2039, 1, 1)},  // units fall back to 180
      {"3", "-5", EncodeDate(2204, 1, 1)},         {"3", "99999999", EncodeDate(2204, 1, 1)},
      {"-8", "3", EncodeDate(2024, 1, 4)},  // type falls back to days
      {"2147483647", "3", EncodeDate(2024, 1, 4)}, {"x", "y", EncodeDate(2024, 6, 29)},
      {"3", "10000", EncodeDate(9999, 12, 31)},    {"2", "10000", EncodeDate(2857, 5, 1)},
      {"127", "1", EncodeDate(2024, 2, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Units);
    // The values are written as file text because the setters would refuse a negative length and
    // could not take "x" at all.
    WriteFileText(FPath, std::string("[User Settings]\nTenancy_LengthType=") + c.Type +
                             "\nTenancy_LengthUnits=" + c.Units + "\n");
    EXPECT_EQ(Reopen()->CalcTenancyEndDate(EncodeDate(2024, 1, 1)), c.End);
  }
  // The month arithmetic itself: far counts either way give the calendar's error, never a wrap.
  EXPECT_THROW(tvdata::IncMonth(EncodeDate(2024, 1, 1), INT32_MAX), tvds::EConvertError);
  EXPECT_THROW(tvdata::IncMonth(EncodeDate(2024, 1, 1), INT32_MIN), tvds::EConvertError);
  EXPECT_THROW(tvdata::IncYear(EncodeDate(2024, 1, 1), INT32_MAX), tvds::EConvertError);
  // Thirteen months back from March 2024 is February 2023, where day 31 becomes 28.
  EXPECT_EQ(tvdata::IncMonth(EncodeDate(2024, 3, 31), -13), EncodeDate(2023, 2, 28));
}

TEST_F(UserSettingsTest, CurrentFinancialYearStartAndCaptions) {
  // The added 0.75 is a time of day, 18:00; the expected starts below are nevertheless whole
  // dates.
  FUser->SetFinancialYear(EncodeDate(2010, 4, 1) + 0.75);
  // Only the month and day of the stored date matter, and the year comes from the clock: in
  // December 2026 the year began that April, in March 2026 it began in April 2025. On 1 April
  // itself the previous year's start is still expected.
  const struct {
    int Year, Month, Day;
    tvds::TDateTime Start;
  } cases[] = {{2026, 12, 14, EncodeDate(2026, 4, 1)},
               {2026, 3, 15, EncodeDate(2025, 4, 1)},
               {2026, 4, 1, EncodeDate(2025, 4, 1)}};
  for (const auto& c : cases) {
    FClock.SetToday(c.Year, c.Month, c.Day);
    EXPECT_EQ(FUser->CurrentFinancialYearStart(), c.Start) << c.Year << "-" << c.Month << "-" << c.Day;
  }
  EXPECT_EQ(FUser->TenancyEndCaption(), "Tenancy End");
  EXPECT_EQ(FUser->TenancyStartCaption(), "Tenancy Start");
  // The captions follow the option at once, without a new instance.
  FUser->SetUseLeaseName(true);
  EXPECT_EQ(FUser->TenancyEndCaption(), "Lease End");
  EXPECT_EQ(FUser->TenancyStartCaption(), "Lease Start");
}

}  // namespace
