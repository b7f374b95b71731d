// The program's main block. The main window comes with a later version; until then the program
// starts its kernel and services and says so.

#include "data/report_platform.h"
#include "data/scheduler.h"
#include "data/shell_services.h"
#include "platform/report/report_platform_qt.h"
#include "platform/widgets/application.h"
#include "ui/program_kernel.h"
#include "ui/shell/qt_scheduler.h"
#include "ui/shell/qt_shell_services.h"

int main(int argc, char** argv) {
  tvwidgets::TApplication application(argc, argv);
  tvui::InstallProgramKernel(application);
  tvui::TQtScheduler scheduler;
  tvdata::SetAppScheduler(&scheduler);
  tvui::TQtShellServices shell;
  tvdata::SetShellServices(&shell);
  // The data layer runs its reports through the report engine.
  tvreport::TQtReportPlatform reports;
  tvdata::SetReportPlatform(&reports);
  application.Guard([] {
    tvdata::ShowInfo(
        "Tenvora has no main window in this version yet: its kernel, dialogs and timers are in place.");
  });
  tvdata::SetReportPlatform(nullptr);
  tvdata::SetShellServices(nullptr);
  tvdata::SetAppScheduler(nullptr);
  return 0;
}
