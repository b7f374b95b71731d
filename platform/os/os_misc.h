#pragma once
// Path pieces, process and machine facts, ticks, the UTC clock, GUID text, buffer resizing and rounding.
// Every routine is total and safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvos {

// One-character path and name pieces. The engine's separator is "/" ("\" in a caller's name reads as "/").
inline std::string BackslashString() {
  return "\\";
}
inline std::string SlashString() {
  return "/";
}
inline std::string ColonString() {
  return ":";
}
inline std::string DotString() {
  return ".";
}

// Longest directory name these routines hand out: the engine keeps names as 255-character short strings.
inline constexpr size_t kMaxDirectoryNameLength = 255;

// The current directory (no trailing "/" unless it is "/"). std::nullopt when it cannot be read or is longer
// than kMaxDirectoryNameLength (ENAMETOOLONG): a cut path would name another directory.
std::optional<std::string> CurrentDirectoryName();
// $TMPDIR when it is set to an absolute path, else "/tmp", with a trailing "/". std::nullopt (ENAMETOOLONG)
// when longer than kMaxDirectoryNameLength.
std::optional<std::string> TempDirectoryName();

// The host name, cut to 15 characters; "" when it cannot be read.
std::string LocalComputerName();
uint32_t ProcessIdentifier();
uint32_t ThreadIdentifier();  // the kernel thread id

// Platform id 2 and a fixed version 6.1, so the engine never takes its 9x-family paths.
inline constexpr int kOSPlatformId = 2;
inline constexpr int64_t kOSVersionNumber = 61000;  // 6.1 as a currency value (units of 1/10,000)
inline int OSPlatformId() {
  return kOSPlatformId;
}
inline int64_t OSVersionNumber() {
  return kOSVersionNumber;
}

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t CurrentTickCount();
// Milliseconds from earlier to later, correct across one wrap of the tick count.
inline uint32_t TickDifference(uint32_t earlier, uint32_t later) {
  return later - earlier;
}

// The current UTC time as a date-time value: days since 30 December 1899 plus the fraction of the day.
double UtcNow();

// A new random (version 4) GUID as 38 characters "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}", upper-case hex.
std::string NewGuidText();

// Resizes buffer to newSize bytes: growing keeps the old bytes and zero-fills the new ones; shrinking happens
// only with shrink (otherwise nothing changes); newSize <= 0 frees the buffer. False (ENOMEM) when memory
// runs out, the buffer unchanged.
bool ResizeBuffer(int64_t newSize, std::vector<uint8_t>& buffer, bool shrink);

// value when it is a multiple of unit, else the next multiple above it; value itself for unit <= 0; -1 when
// the result would pass INT64_MAX.
int64_t RoundUpToMultiple(int64_t value, int64_t unit);

}  // namespace tvos
