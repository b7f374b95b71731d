/*
 * Appends timestamped lines to a log file and gives up quietly at the first failure. The free
 * functions all end in one shared TTraceLog, whose LogMessage does the writing: it settles the
 * path, creates the folder, then opens, writes and closes. Nothing is written until
 * SetLogging(true), which also turns the log back on after a failure.
 */
#include "data/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "data/settings_folders.h"
#include "platform/dataset/formats.h"

namespace tvdata {

// FComputedPath tests the member FPath, not the moved-from parameter, and so relies on FPath being
// declared first. The clock is held by reference and must outlive the log.
TTraceLog::TTraceLog(std::string path, const TClock& clock)
    : FPath(std::move(path)), FClock(clock), FComputedPath(FPath.empty()) {}

void TTraceLog::LogMessage(const std::string& text) {
  if (!FOn) return;
  try {
    // A computed path follows the settings folders when they are reset (a new state folder).
    if (FComputedPath && (FPath.empty() || FGeneration != SettingsFilesGeneration())) {
      // Remembered so that the path is worked out again only after another reset; a path given to
      // the constructor never changes.
      FGeneration = SettingsFilesGeneration();
      FPath = TraceLogFileName();
    }
    std::error_code ignored;
    // An error here needs no handling of its own: without the folder the open below fails and
    // switches the log off.
    std::filesystem::create_directories(std::filesystem::path(FPath).parent_path(), ignored);
    std::string line = tvds::FormatDateTime("yyyy-mm-dd hh:nn:ss", FClock.Now()) + ": " + text + "\n";
    int fd = ::open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A short write counts as a failure too, so a partly written line also ends logging.
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) FOn = false;
  } catch (const std::exception&) {
    FOn = false;  // no state folder: the log is off, the caller goes on
  }
}

void TTraceLog::LogElapsed(const std::string& text, TDateTime elapsedDays) {
  // Converts days to seconds: 0.5 days gives 43200.000000.
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%f", elapsedDays * 86400.0);
  LogMessage(text + seconds);
}

std::string TraceLogFileName() {
  return XdgBaseFolder("XDG_STATE_HOME", ".local/state") + "/Quarrow/" + ApplicationTitle + "/tenvora.log";
}

TTraceLog& TraceLog() {
  static TTraceLog log("", SystemClock());
  return log;
}

void SetLogging(bool on) {
  TraceLog().SetLogging(on);
}

void LogMessage(const std::string& text) {
  TraceLog().LogMessage(text);
}

void LogFmt(const char* format, ...) {
  // Checked before formatting, so a switched-off log costs no text building.
  if (!TraceLog().Logging()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  LogMessage(text);
}

void LogElapsed(const std::string& text, TDateTime elapsedDays) {
  TraceLog().LogElapsed(text, elapsedDays);
}

void LogElapsedFmt(TDateTime elapsedDays, const char* format, ...) {
  if (!TraceLog().Logging()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  LogElapsed(text, elapsedDays);
}

}  // namespace tvdata
