#pragma once
// The screen tests' world, made once per test program by its main (screen_main.cpp):
//
// - the offscreen platform at scale 1, LC_ALL=en_US.UTF-8 and TZ=UTC (CTest sets them too), Qt's
//   default locale en_US;
// - one font, DejaVu Sans, registered from its files, made the application font, and substituted
//   for the families the forms name ("MS Sans Serif", "Tahoma", "Segoe UI", "Verdana");
// - a temporary settings folder (the XDG variables point into it);
// - the application (tvwidgets::TApplication with the program's kernel) and the scripted dialog
//   runner installed in it;
// - the sample database, built on first use by MakeDatabase with sample data into a temporary
//   folder; each test that uses it gets a copy of its own.
//
// TScreenTest is the fixture of a test: the Qt shell services and the manual scheduler
// installed, the fake clock at 2015-02-20 10:00, user settings with AutoCalcRent off, and on
// request a data module over a copy of the sample database. Each test ends with the dialog
// script verified, its windows closed and the tips dialog freed.

#include <gtest/gtest.h>

#include <QString>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/user_settings.h"
#include "platform/ini/ini_file.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/dialog_script.h"
#include "ui/shell/qt_shell_services.h"

class QAction;
class QString;
class QWidget;

namespace tvui {
class TFormBaseGrid;
}  // namespace tvui

namespace tvwidgets {
class TDBDateEdit;
}  // namespace tvwidgets

namespace dezivadb {
class TDEZIVAQuery;
}  // namespace dezivadb

namespace tvtest {

inline constexpr const char* ScreenFontFamily = "DejaVu Sans";

// The program's scripted dialog runner.
TScriptedDialogRunner& Dialogs();
// The sample database's folder (built on first use) and its marker file's name in it.
const std::string& SampleDatabaseFolder();
inline constexpr const char* SampleMarkerName = "Sample.tvxdb";
// Copies the sample database's files into `folder`.
void CopySampleDatabase(const std::string& folder);
// Where the program's settings go.
const std::string& ScreenSettingsFolder();

// Shows a main window at the pictures' size, 1280 x 800: its own stored geometry (fitted to the
// offscreen screen) applies when it shows, the test's size after that.
void ShowAtPictureSize(QWidget& window);

// Erases what earlier tests stored for a list screen: its section, its toolbars, its grid layouts
// ("<class name>_...") and the layouts' reset marker.
void ClearScreenSettings(const std::string& formName, const std::string& className);

// Expects each of the toolbars shown and every control shown on them to lie whole inside
// `window`, and, unless foldingAllowed, none folded into its overflow menu; gives the number of
// controls seen.
int ExpectToolbarControlsInside(QWidget& window, std::initializer_list<QWidget*> toolBars,
                                bool foldingAllowed = false);

// The program's short date form set to `format` for as long as it lives.
class TShortDateFormat {
 public:
  explicit TShortDateFormat(const std::string& format);
  ~TShortDateFormat();
  TShortDateFormat(const TShortDateFormat&) = delete;
  TShortDateFormat& operator=(const TShortDateFormat&) = delete;

 private:
  std::string FSaved;
};

// Types `text` over what the date editor shows, as a user does: focus it, select all, erase,
// type. False (with a failure) when the editor does not take the focus. Its window must be active.
bool TypeDate(tvwidgets::TDBDateEdit& date, const QString& text);

// The object names of a toolbar's named controls, left to right (buttons, separators, menus),
// without the overflow button every toolbar has.
std::vector<QString> ToolBarNames(QWidget& bar);

// Opens the screen's reports menu as a click does and answers the report items it lists for the
// screen's record type (those between MenuSeparator1 and MenuReportDummy).
std::vector<QAction*> ListedReportItems(tvui::TFormBaseGrid& screen);

class TScreenTest : public testing::Test {
 protected:
  TScreenTest();
  ~TScreenTest() override;
  void TearDown() override;

  // A data module over a copy of the sample database, DbPrimary open on it.
  tvdata::TDataModuleData& OpenModule();
  // On the module's primary database (REQUIRES: OpenModule): runs a statement, or opens `query`
  // live with the text given.
  void ExecSql(const std::string& sql);
  void OpenLive(dezivadb::TDEZIVAQuery& query, const std::string& sql);
  // The values of a field over the dataset's rows, in their order; of a query's first column.
  static std::vector<std::string> Values(tvds::TDataSet& rows, const char* field);
  std::vector<std::string> SqlValues(const std::string& sql);

  TFakeClock Clock;
  tvui::TQtShellServices Shell;
  TManualScheduler Scheduler;
  tvdata::TqrwSharedTimer Timer{Scheduler};
  std::unique_ptr<tvini::TIniFile> Ini;
  std::unique_ptr<tvdata::TUserSettings> User;
  TTempDir Dir;
  std::unique_ptr<tvdata::TDataModuleData> Module;
};

}  // namespace tvtest
