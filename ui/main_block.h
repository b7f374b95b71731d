#pragma once
// The program's main block as a function, so that tests run it in-process with their own clock,
// scheduler and settings.
//
// In order: the help filter; the data module made from the services given and installed as the
// program's; the database connected (its before-connect handler may upgrade, build the sample
// database, ask with the task dialog TaskDOpenOrCreate or select a server; no window exists, so
// progress reports are dropped); the shared images and styles module; the main window; the
// reports module; the main window shown; the loop until the main window closes. Then the main
// window with its screens, the reports module, the shared module and the data module
// (disconnected) go, in that order.
//
// Answers the program's exit status: 0 after the loop, and also when the user cancelled the
// start-up task dialog (no window, no message); 1 when connecting failed otherwise (its message
// shown through the error display, no window).
//
// REQUIRES: the application exists with the program's kernel, the shell services are installed
// and the engine's component layer is up. GUI thread only.

#include <functional>

namespace tvdata {
class TUserSettings;
class TClock;
class TqrwSharedTimer;
class TReportPlatform;
}  // namespace tvdata
namespace tvwidgets {
class TApplication;
}

namespace tvui {

class TQtShellServices;
class TFormMain;

struct TMainBlockServices {
  tvdata::TUserSettings& Settings;
  const tvdata::TClock& Clock;
  tvdata::TqrwSharedTimer& Timer;
  TQtShellServices& Shell;
  tvdata::TReportPlatform& Reports;
  // Called once the main window has been shown, before the loop runs (tests, the benchmark).
  std::function<void(TFormMain&)> OnShown;
};

int RunMainBlock(tvwidgets::TApplication& application, const TMainBlockServices& services);

}  // namespace tvui
