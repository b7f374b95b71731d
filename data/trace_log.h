#pragma once
// The optional trace log: one line per message, "yyyy-mm-dd hh:nn:ss: text", appended to
// "$XDG_STATE_HOME/Quarrow/Tenvora/tenvora.log" ("~/.local/state" when unset). The file is opened,
// appended and closed for every line, so other programs can read it between lines. Logging is off
// at start; a line that cannot be written switches it off, silently. Callers never log passwords
// or other secrets.
//
// TTraceLog is the log over a path and a clock; the free functions use the program's log. GUI
// thread only.

#include <cstdint>
#include <string>

#include "data/clock.h"
#include "data/utilities.h"

namespace tvdata {

class TTraceLog {
 public:
  // An empty path is computed from the state folder on the first line, and again after the
  // settings folders were reset (ResetSettingsFiles), so a new state folder gets the lines.
  TTraceLog(std::string path, const TClock& clock);

  void SetLogging(bool on) { FOn = on; }
  bool Logging() const { return FOn; }
  const std::string& Path() const { return FPath; }

  void LogMessage(const std::string& text);
  // The text followed by the elapsed time in seconds with six decimals ("Action,CalculateRents,1.234000").
  void LogElapsed(const std::string& text, TDateTime elapsedDays);

 private:
  std::string FPath;
  const TClock& FClock;
  bool FComputedPath;
  uint64_t FGeneration = 0;
  bool FOn = false;
};

// "$XDG_STATE_HOME/Quarrow/Tenvora/tenvora.log".
std::string TraceLogFileName();
TTraceLog& TraceLog();

void SetLogging(bool on);
void LogMessage(const std::string& text);
void LogFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogElapsed(const std::string& text, TDateTime elapsedDays);
void LogElapsedFmt(TDateTime elapsedDays, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tvdata
