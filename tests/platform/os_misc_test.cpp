/*
 * Exercises the small OS helpers: tick arithmetic, rounding, buffer resizing, GUID text, directory
 * names and the mapping from errno to engine codes. They are called directly and mostly compared
 * with literal cases. Two pieces of state outlive a call: the process environment, which the
 * directory test changes and puts back, and the last OS error, which is kept per thread.
 */
#include "platform/os/os_misc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>

#include "platform/os/os_error.h"

namespace tvos {
namespace {

TEST(OSMisc, TickDifferenceAcrossTheWrap) {
  // Unsigned subtraction carries over the wrap: 0x10 ticks up to 2^32 and 0x10 after it make 0x20.
  EXPECT_EQ(TickDifference(0xFFFFFFF0u, 0x00000010u), 0x20u);
  EXPECT_EQ(TickDifference(1000, 1500), 500u);
  const uint32_t start = CurrentTickCount();
  EXPECT_LT(TickDifference(start, CurrentTickCount()), 60000u);
}

TEST(OSMisc, RoundUpToMultiple) {
  struct TCase {
    int64_t Value, Unit, Result;
  };
  // Negative values round to 0, a zero unit returns the value unchanged, and a result past
  // INT64_MAX gives -1. INT64_MAX - 7 is itself a multiple of 8, so it still fits.
  const TCase cases[] = {{27, 8, 32}, {32, 8, 32},        {33, 8, 40},
                         {0, 8, 0},   {1, 1, 1},          {-5, 8, 0},
                         {5, 0, 5},   {INT64_MAX, 8, -1}, {INT64_MAX - 7, 8, INT64_MAX - 7}};
  for (const TCase& c : cases)
    EXPECT_EQ(RoundUpToMultiple(c.Value, c.Unit), c.Result) << c.Value << "," << c.Unit;
}

TEST(OSMisc, ResizeBufferGrowsZeroedShrinksOnlyWhenAskedAndFrees) {
  std::vector<uint8_t> buffer;
  struct TStep {
    int64_t NewSize;
    bool Shrink;
    std::vector<uint8_t> Expected;
  };
  // The steps share one buffer, so their order matters. Size 0 empties it even without the shrink
  // flag, and a negative size counts as empty.
  const TStep steps[] = {
      {4, false, {0, 0, 0, 0}},
      {6, false, {1, 2, 3, 4, 0, 0}},  // after the bytes were set to 1..4
      {2, false, {1, 2, 3, 4, 0, 0}},
      {2, true, {1, 2}},
      {0, false, {}},
      {3, false, {0, 0, 0}},
      {-1, true, {}},
  };
  for (const TStep& step : steps) {
    EXPECT_TRUE(ResizeBuffer(step.NewSize, buffer, step.Shrink));
    EXPECT_EQ(buffer, step.Expected) << step.NewSize;
    // Non-zero bytes let the next step prove that growth keeps old content.
    if (buffer.size() == 4) buffer = {1, 2, 3, 4};
  }
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(OSMisc, GuidTextIsUpperCaseVersion4AndUnique) {
  const std::regex form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = NewGuidText();
    ASSERT_EQ(guid.size(), 38u);
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(OSMisc, DirectoryNamesAreRefusedRatherThanCut) {
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("TMPDIR", ("/" + std::string(300, 'd')).c_str(), 1);
  EXPECT_FALSE(TempDirectoryName().has_value());
  EXPECT_EQ(LastOSError(), ENAMETOOLONG);
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(TempDirectoryName(), "/var/tmp/");
  setenv("TMPDIR", "relative", 1);
  // A relative TMPDIR is ignored in favour of /tmp/.
  EXPECT_EQ(TempDirectoryName(), "/tmp/");
  if (saved != nullptr) {
    setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  const auto current = CurrentDirectoryName();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->front(), '/');
}

TEST(OSError, ErrnoMapsToEngineCodes) {
  struct TCase {
    int Errno, Code;
  };
  const TCase cases[] = {{ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012},  {ENFILE, 11012},
                         {EACCES, 11013}, {EPERM, 11013},   {EROFS, 11013},   {EAGAIN, 11013},
                         {EEXIST, 11013}, {EBUSY, 11013},   {ETXTBSY, 11013}, {EBADF, 11014},
                         {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},   {EXDEV, 11025},
                         {EIO, 11047},    {ENOSPC, 11047},  {0, 11047}};
  for (const TCase& c : cases) EXPECT_EQ(OSErrorToEngineError(c.Errno), c.Code) << c.Errno;
}

TEST(OSError, LastErrorIsPerThread) {
  SetLastOSError(EBADF);
  std::thread([] {
    // A new thread starts at 0, whatever its creator had set.
    EXPECT_EQ(LastOSError(), 0);
    SetLastOSError(ENOENT);
  }).join();
  EXPECT_EQ(LastOSError(), EBADF);
  EXPECT_EQ(OSErrorToEngineError(), kEngineOSEBADF);
}

}  // namespace
}  // namespace tvos
