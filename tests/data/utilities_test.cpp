/*
 * Checks the duration, name, cut and version helpers with direct calls, then the trace log through
 * what it writes to disk. The log tests share a fixture with a temporary settings folder and a
 * clock that can be set, so path and time stamp can be compared exactly. The last test goes
 * through the free functions and a log shared by the program, so it must switch logging off again.
 */
#include "data/utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/trace_log.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/temp_settings_folder.h"
#include "tests/support/data/unprivileged.h"

namespace {

using namespace tvdata;

TEST(UtilitiesTest, DurationsBothWays) {
  // The largest unit that divides the minutes exactly wins: 10080 is 7 * 1440 and reads as a week,
  // while 90 is no whole number of hours and stays in minutes.
  const struct {
    int Minutes;
    const char* Text;
  } toText[] = {{0, "0 minutes"},  {60, "1 Hour"},  {120, "2 Hours"},   {90, "90 Minutes"},
                {1, "1 Minute"},   {1440, "1 Day"}, {30240, "3 Weeks"}, {10080, "1 Week"},
                {-5, "0 minutes"}, {2880, "2 Days"}};
  for (const auto& c : toText) EXPECT_EQ(MinutesToDurationText(c.Minutes), c.Text) << c.Minutes;

  // A bare number counts as minutes. Text without a number gives -1, which keeps it apart from a
  // real 0, and a number too large for an int stops at 2147483647.
  const struct {
    const char* Text;
    int Minutes;
  } toMinutes[] = {{"45", 45},
                   {"2 Hours", 120},
                   {"3 days", 4320},
                   {"1 Week", 10080},
                   {"15 Minutes", 15},
                   {"0 Hours", 0},
                   {"Soon", -1},
                   {"", -1},
                   {" 7 ", 7},
                   {"2 WEEKS", 20160},
                   {"99999999999999", 2147483647}};
  for (const auto& c : toMinutes) EXPECT_EQ(DurationTextToMinutes(c.Text), c.Minutes) << c.Text;
}

TEST(UtilitiesTest, NamesAndCuts) {
  const struct {
    const char* Name;
    const char* FirstLast;
  } names[] = {{"Quill, Ada", "Ada Quill"},
               {"Quill", "Quill"},
               {"Quill, ", "Quill"},
               {"Quill,Ada Mae", "Ada Mae Quill"}};
  for (const auto& c : names) EXPECT_EQ(LastFirstToFirstLast(c.Name), c.FirstLast) << c.Name;
  // A letter's form: title, first and last name in that order, not the stored "Last, First Title".
  const struct {
    const char *Title, *First, *Last, *Stored, *Addressed;
  } addressed[] = {{"Mr", "Luke", "Brennan", "Brennan, Luke Mr", "Mr Luke Brennan"},
                   {"", "Anne", "Baker", "Baker, Anne", "Anne Baker"},
                   {" Dr ", "", "Quill", "Quill Dr", "Dr Quill"},
                   {"", "", "", "Quill, Ada", "Ada Quill"}};
  // With title, first and last all empty, the stored name is turned round instead.
  for (const auto& c : addressed)
    EXPECT_EQ(tvdata::AddressedName(c.Title, c.First, c.Last, c.Stored), c.Addressed) << c.Stored;

  std::string text = "a;b;c";
  // The piece and its separator leave the argument; without a separator the whole text does, so
  // repeated cuts come to an end.
  EXPECT_EQ(CutAtChar(text, ';'), "a");
  EXPECT_EQ(text, "b;c");
  std::string none = "abc";
  EXPECT_EQ(CutAtChar(none, ';'), "abc");
  EXPECT_EQ(none, "");
  EXPECT_EQ(LeadingDigits("  42abc"), "42");
}

TEST(UtilitiesTest, VersionTexts) {
  EXPECT_EQ(VersionText({3, 5, 0, 120}), "3.05.0.120");
  EXPECT_EQ(VersionText({3, 12, 1, 7}), "3.12.1.7");
  EXPECT_EQ(ShortVersionText({3, 5, 0, 120}), "3.05");
  EXPECT_EQ(ShortVersionText({3, 12, 1, 7}), "3.12");
  TFileVersion built = GetExeVersion();
  EXPECT_EQ(VersionText(), VersionText(built));
}

class TraceLogTest : public ::testing::Test {
 protected:
  tvtest::TTempSettingsFolder FSettings;
  tvtest::TFakeClock FClock;
};

TEST_F(TraceLogTest, WritesOneDatedLinePerMessageOnlyWhileOn) {
  FClock.SetNow(tvds::EncodeDate(2026, 12, 14) + tvds::EncodeTime(9, 5, 7, 0));
  TTraceLog log("", FClock);
  log.LogMessage("off, not written");
  log.SetLogging(true);
  log.LogMessage("Start");
  // Elapsed time is passed in days, hence the division by 86400; the log writes seconds with six
  // decimals.
  log.LogElapsed("Action,CalculateRents,", 1.234 / 86400.0);
  EXPECT_EQ(log.Path(), FSettings.StateHome() + "/Quarrow/Tenvora/tenvora.log");
  EXPECT_EQ(tvtest::ReadFileText(log.Path()),
            "2026-12-14 09:05:07: Start\n"
            "2026-12-14 09:05:07: Action,CalculateRents,1.234000\n");
}

TEST_F(TraceLogTest, AFailingWriteTurnsLoggingOffSilently) {
  const std::string folder = FSettings.Root() + "/locked";
  ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
  // The unprivileged user must be able to pass through the root folder to reach the locked one.
  ASSERT_EQ(::chmod(FSettings.Root().c_str(), 0755), 0);
  const tvtest::TFakeClock& clock = FClock;
  // Root ignores the 0555 mode, so the write fails only for an ordinary user.
  int result = tvtest::RunUnprivileged([&] {
    TTraceLog log(folder + "/tenvora.log", clock);
    log.SetLogging(true);
    log.LogMessage("first");
    return log.Logging() ? 1 : 0;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(TraceLogTest, TheFormattedFormsGoToTheProgramsLog) {
  SetLogging(true);
  LogFmt("%s=%d", "rows", 3);
  LogElapsedFmt(0.5 / 86400.0, "Action,%s,", "Backup");
  SetLogging(false);
  LogFmt("%s", "off");
  // This log is not given FClock, so the checks search for the text after the stamp.
  std::string text = tvtest::ReadFileText(TraceLogFileName());
  EXPECT_NE(text.find(": rows=3\n"), std::string::npos);
  EXPECT_NE(text.find(": Action,Backup,0.500000\n"), std::string::npos);
  EXPECT_EQ(text.find("off"), std::string::npos);
}

}  // namespace
