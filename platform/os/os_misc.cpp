/*
 * Answers questions about the process and machine from system calls, and adds GUID text, buffer
 * resizing and rounding. Both directory lookups end in one shared length check, and both time
 * functions read their clock through one millisecond helper. Lookups and resizing that fail store
 * an errno value for the thread and report it through their result.
 */
#include "platform/os/os_misc.h"

#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>

#include "platform/os/os_error.h"

namespace tvos {

namespace {

constexpr double kUnixEpochDateTime = 25569.0;  // 1 January 1970 as days since 30 December 1899
constexpr double kMillisecondsPerDay = 86400000.0;

int64_t ClockMilliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Refuses an overlong name instead of cutting it: 255 characters pass, 256 fail.
std::optional<std::string> Fits(std::string name) {
  if (name.size() > kMaxDirectoryNameLength) {
    SetLastOSError(ENAMETOOLONG);
    return std::nullopt;
  }
  return name;
}

// Fills bytes from the kernel's random source; std::random_device when that is unavailable.
void RandomBytes(uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // A call may return fewer bytes than asked or be interrupted, so the loop continues from done;
    // other errors leave the rest to the fallback below.
    const ssize_t got = getrandom(bytes + done, count - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done < count) {
    std::random_device device;
    for (; done < count; ++done) bytes[done] = static_cast<uint8_t>(device());
  }
}

}  // namespace

std::optional<std::string> CurrentDirectoryName() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    SetLastOSError(errno);
    return std::nullopt;
  }
  return Fits(buffer);
}

std::optional<std::string> TempDirectoryName() {
  const char* variable = std::getenv("TMPDIR");
  std::string name = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
  if (name.back() != '/') name += '/';
  return Fits(std::move(name));
}

std::string LocalComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte is kept out of the call, so the text is always terminated.
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    SetLastOSError(errno);
    return "";
  }
  std::string name = buffer;
  if (name.size() > 15) name.resize(15);
  return name;
}

uint32_t ProcessIdentifier() {
  return static_cast<uint32_t>(getpid());
}

uint32_t ThreadIdentifier() {
  return static_cast<uint32_t>(gettid());
}

uint32_t CurrentTickCount() {
  // The cast keeps the low 32 bits, which makes the count wrap.
  return static_cast<uint32_t>(ClockMilliseconds(CLOCK_MONOTONIC));
}

double UtcNow() {
  // For example, 43200000 ms after the epoch gives 25569.5, noon on 1 January 1970.
  return kUnixEpochDateTime + ClockMilliseconds(CLOCK_REALTIME) / kMillisecondsPerDay;
}

std::string NewGuidText() {
  uint8_t bytes[16];
  RandomBytes(bytes, sizeof bytes);
  // Keeps the low four bits: 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

bool ResizeBuffer(int64_t newSize, std::vector<uint8_t>& buffer, bool shrink) {
  try {
    if (newSize <= 0) {
      // Swapping with an empty temporary releases the capacity, which clear() would keep.
      std::vector<uint8_t>().swap(buffer);
    } else if (static_cast<uint64_t>(newSize) > buffer.size()) {
      // Beyond max_size, resize would throw length_error, which the handler below does not catch.
      if (static_cast<uint64_t>(newSize) > buffer.max_size()) throw std::bad_alloc();
      buffer.resize(static_cast<size_t>(newSize), 0);
    } else if (static_cast<uint64_t>(newSize) < buffer.size() && shrink) {
      buffer.resize(static_cast<size_t>(newSize));
      buffer.shrink_to_fit();
    }
    return true;
  } catch (const std::bad_alloc&) {
    SetLastOSError(ENOMEM);
    return false;
  }
}

int64_t RoundUpToMultiple(int64_t value, int64_t unit) {
  if (unit <= 0) return value;
  const int64_t remainder = value % unit;
  if (remainder == 0) return value;
  // With value -7 and unit 4 the remainder is -3, giving -4.
  if (remainder < 0) return value - remainder;  // the next multiple above a negative value lies towards 0
  // Compares before adding, because signed overflow is undefined.
  if (value > INT64_MAX - (unit - remainder)) return -1;
  return value + (unit - remainder);
}

}  // namespace tvos
