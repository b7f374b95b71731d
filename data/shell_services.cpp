/*
 * Keeps one pointer to the installed services and sends every message and question through it. The
 * Fmt forms build their text first and then call the plain forms, so both meet the same check for
 * missing services.
 */
#include "data/shell_services.h"

#include <cstdarg>
#include <stdexcept>

#include "data/trace_log.h"

namespace tvdata {

namespace {
TShellServices*& Installed() {
  static TShellServices* services = nullptr;
  return services;
}
}  // namespace

void SetShellServices(TShellServices* services) {
  Installed() = services;
}

TShellServices& ShellServices() {
  if (!Installed()) throw std::logic_error("No shell services are installed");
  return *Installed();
}

void ShowInfo(const std::string& text) {
  ShellServices().ShowMessage(TMessageKind::Information, text);
}

void ShowWarning(const std::string& text) {
  ShellServices().ShowMessage(TMessageKind::Warning, text);
}

bool Confirm(const std::string& text) {
  return ShellServices().Confirm(text);
}

// Needs the last named parameter to be called format. The finished text goes on as a plain string,
// so a % in it is not read again; returning call(text) also fits the void helpers.
#define TV_FORMATTED(call)                  \
  va_list args;                             \
  va_start(args, format);                   \
  std::string text = FormatV(format, args); \
  va_end(args);                             \
  return call(text)

void ShowInfoFmt(const char* format, ...) {
  TV_FORMATTED(ShowInfo);
}

void ShowWarningFmt(const char* format, ...) {
  TV_FORMATTED(ShowWarning);
}

bool ConfirmFmt(const char* format, ...) {
  TV_FORMATTED(Confirm);
}

#undef TV_FORMATTED

}  // namespace tvdata
