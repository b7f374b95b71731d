// The main of a screen test program: the fixed world of tests/support/ui/screen_fixture.h around
// the tests, torn down (widgets, then the application, then the folders) before the statics go.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "dbaccess/engine_component.h"
#include "platform/widgets/application.h"
#include "tests/support/data/temp_settings_folder.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/program_kernel.h"

namespace tvtest {
extern TScriptedDialogRunner* ScreenDialogs;
extern TTempSettingsFolder* ScreenSettings;
void FreeSampleDatabase();
}  // namespace tvtest

namespace {

bool RegisterFont() {
  for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}) {
    if (QFontDatabase::addApplicationFont(file) < 0) {
      std::fprintf(stderr, "The font file %s cannot be loaded (package fonts-dejavu-core)\n", file);
      return false;
    }
  }
  QFont font(tvtest::ScreenFontFamily, 9);
  QApplication::setFont(font);
  for (const char* family :
       {"MS Sans Serif", "Tahoma", "Segoe UI", "Verdana", "MS Shell Dlg 2", "Sans Serif"})
    QFont::insertSubstitution(family, tvtest::ScreenFontFamily);
  return true;
}

// The offscreen platform's note that it has no window manager says nothing about the tests.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains("does not support propagateSizeHints")) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  int result = 1;
  qInstallMessageHandler(QuietMessages);
  {
    tvtest::TTempSettingsFolder settings;
    tvtest::ScreenSettings = &settings;
    // The screenshots are taken at 1280x800: the offscreen platform's screen is made that large
    // (its default is smaller, and a window never grows past its screen).
    if (const char* platform = std::getenv("QT_QPA_PLATFORM");
        platform && std::string(platform) == "offscreen") {
      const std::string config = settings.Root() + "/screen.json";
      std::ofstream(config) << R"({"screens": [{"name": "screen0", "x": 0, "y": 0, "width": 1280, )"
                            << R"("height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
      ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    dezivadb::TComponentLayer layer;
    tvwidgets::TApplication application(argc, argv);
    tvui::InstallProgramKernel(application);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!RegisterFont()) return 1;
    auto dialogs = std::make_unique<tvtest::TScriptedDialogRunner>();
    tvtest::ScreenDialogs = dialogs.get();
    application.SetDialogRunner(dialogs.get());
    result = RUN_ALL_TESTS();
    application.closeAllWindows();
    application.SetDialogRunner(nullptr);
    tvtest::ScreenDialogs = nullptr;
    dialogs.reset();
    tvtest::FreeSampleDatabase();
    tvtest::ScreenSettings = nullptr;
  }
  return result;
}
