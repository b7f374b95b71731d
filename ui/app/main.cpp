// The program's main block: the application and the program's services around RunMainBlock,
// and everything gone again, in order, before the application goes.

#include <unistd.h>

#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "data/clock.h"
#include "data/delayed_calls.h"
#include "data/report_platform.h"
#include "data/scheduler.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "dbaccess/engine_component.h"
#include "platform/widgets/application.h"
#include "ui/main_block.h"
#include "ui/program_kernel.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_scheduler.h"
#include "ui/shell/qt_shell_services.h"

namespace {

// The start-up benchmark names a file descriptor in TENVORA_FIRST_PAINT_FD: when the main window
// has finished its first paint, the program writes a line to it, closes it and closes the window.
class TFirstPaintReport : public QObject {
 public:
  TFirstPaintReport(QWidget& window, int fd) : QObject(&window), FWindow(window), FFd(fd) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FWindow && event->type() == QEvent::Paint && !FReported) {
      FReported = true;
      // Queued: it runs once this paint has been done.
      QTimer::singleShot(0, &FWindow, [this] {
        static const char line[] = "painted\n";
        [[maybe_unused]] const ssize_t written = ::write(FFd, line, sizeof line - 1);
        ::close(FFd);
        FWindow.close();
      });
    }
    return false;
  }

 private:
  QWidget& FWindow;
  int FFd;
  bool FReported = false;
};

std::function<void(tvui::TFormMain&)> FirstPaintReport() {
  const char* text = std::getenv("TENVORA_FIRST_PAINT_FD");
  if (!text || !*text) return {};
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 65535) return {};
  return [fd](tvui::TFormMain& window) { new TFirstPaintReport(window, static_cast<int>(fd)); };
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  {
    dezivadb::TComponentLayer layer;
    tvwidgets::TApplication application(argc, argv);
    tvui::InstallProgramKernel(application);
    tvui::TQtScheduler scheduler;
    tvdata::SetAppScheduler(&scheduler);
    tvui::TQtShellServices shell;
    tvdata::SetShellServices(&shell);
    // The data layer runs its reports through the report engine.
    tvreport::TQtReportPlatform reports;
    tvdata::SetReportPlatform(&reports);
    status = tvui::RunMainBlock(application, {tvdata::UserSettings(), tvdata::SystemClock(),
                                              tvdata::SharedTimer(), shell, reports, FirstPaintReport()});
    tvdata::SetReportPlatform(nullptr);
    tvdata::SetShellServices(nullptr);
    tvdata::SetAppScheduler(nullptr);
  }
  return status;
}
