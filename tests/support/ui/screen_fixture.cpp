/*
 * Builds the world a screen test runs in, with helpers that drive screens and measure them. The
 * sample database passes through three folders: a prepared one filled by MakeDatabase, a temporary
 * one for the test program, and the test's own, which OpenModule fills so that a test can change
 * its data freely. OpenModule must come before ExecSql, OpenLive and SqlValues, which reach the
 * database through Module. Main sets the two global pointers before the tests run, and Dialogs and
 * ScreenSettingsFolder work only until it clears them.
 */
#include "tests/support/ui/screen_fixture.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <filesystem>

#include "data/database_lifecycle.h"
#include "data/scheduler.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "platform/dataset/formats.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/editors/date_edit.h"
#include "tests/support/data/lifecycle_host.h"
#include "tests/support/data/prepared_folder.h"
#include "tests/support/data/temp_settings_folder.h"
#include "ui/screens/form_base_grid.h"
#include "ui/shell/tips_dialog.h"

namespace tvtest {

namespace fs = std::filesystem;

namespace {
std::unique_ptr<TTempDir>& SampleDir() {
  static std::unique_ptr<TTempDir> dir;
  return dir;
}
}  // namespace

// Made and freed by the test program's main.
TScriptedDialogRunner* ScreenDialogs = nullptr;
TTempSettingsFolder* ScreenSettings = nullptr;

// Main calls this after the tests; if none used the sample, the owner is null and the reset does
// nothing.
void FreeSampleDatabase() {
  SampleDir().reset();
}

TScriptedDialogRunner& Dialogs() {
  return *ScreenDialogs;
}

const std::string& ScreenSettingsFolder() {
  return ScreenSettings->Root();
}

const std::string& SampleDatabaseFolder() {
  if (!SampleDir()) {
    auto dir = std::make_unique<TTempDir>();
    // What the program does for a new database with sample data, with no dialog on the way; made
    // once for the test program's build and copied.
    CopyPreparedFolder(
        "screen-sample", "20150220T100000",
        [](const std::string& prepared) {
          TFakeClock clock;
          clock.SetNow(tvds::EncodeDate(2015, 2, 20) + tvds::EncodeTime(10, 0, 0, 0));
          TManualScheduler scheduler;
          tvdata::TqrwSharedTimer timer{scheduler};
          tvui::TQtShellServices shell;
          TTempDir work;
          TTestLifecycleHost host(shell, clock, timer, work.Path());
          tvdata::TDatabaseLifecycle lifecycle(host);
          const std::string made = work.File("Sample");
          lifecycle.MakeDatabase(made + "/" + SampleMarkerName, true, "");
          host.Db.SetConnected(false);
          for (const auto& entry : fs::directory_iterator(made))
            fs::copy_file(entry.path(), fs::path(prepared) / entry.path().filename());
        },
        dir->File("Sample"));
    // Kept only once the copy is complete: if making it throws, the owner stays null and the next
    // call starts again.
    SampleDir() = std::move(dir);
  }
  // Static, so that the reference outlives the call; set anew on every call to follow the folder
  // SampleDir holds now.
  static std::string folder;
  folder = SampleDir()->File("Sample");
  return folder;
}

void ShowAtPictureSize(QWidget& window) {
  window.show();
  QApplication::processEvents();
  // The stored geometry may have left the window maximized, so it is made normal before the
  // resize.
  window.showNormal();
  window.resize(1280, 800);
  QApplication::processEvents();
}

void ClearScreenSettings(const std::string& formName, const std::string& className) {
  tvini::TIniFile& ini = tvdata::AppIniFile();
  // The underscore belongs to the prefix: for class TFoo, "TFoo_Grid" is erased and "TFooBar_Grid"
  // stays. "Layouts" goes whichever form is named.
  for (const std::string& section : ini.ReadSections())
    if (section.rfind(className + "_", 0) == 0 || section == formName || section == "Layouts" ||
        section == "Toolbar-" + formName)
      ini.EraseSection(section);
}

// Files ending in .lck stay behind. Files already in the folder under the same names are
// overwritten, and others there are left alone.
void CopySampleDatabase(const std::string& folder) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(SampleDatabaseFolder()))
    if (entry.path().extension() != ".lck")
      fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
}

TScreenTest::TScreenTest() {
  Clock.SetNow(tvds::EncodeDate(2015, 2, 20) + tvds::EncodeTime(10, 0, 0, 0));
  tvdata::SetShellServices(&Shell);
  dezivadb::DefaultSession()->SetPrivateDir(Dir.Path());
  Ini = std::make_unique<tvini::TIniFile>(ScreenSettingsFolder() + "/test-" + std::to_string(::getpid()) +
                                          ".ini");
  User = std::make_unique<tvdata::TUserSettings>(*Ini, Clock);
  // Nothing is added behind a test's back.
  User->SetAutoCalcRent(false);
}

// The module is freed by hand because members go only after this body: left to them, it would shut
// down with the shell services already removed.
TScreenTest::~TScreenTest() {
  Module.reset();
  tvdata::SetShellServices(nullptr);
}

// Runs before the destructor, so the windows close while Module and Shell still exist. The script
// is emptied first, so a dialog raised by a closing window finds no handler waiting.
void TScreenTest::TearDown() {
  Dialogs().VerifyAndClear();
  for (QWidget* window : QApplication::topLevelWidgets()) window->close();
  // The tips dialog's run (the tips shown) ends with the test.
  tvui::TdlgTips::FreeInstance();
}

tvdata::TDataModuleData& TScreenTest::OpenModule() {
  const std::string folder = Dir.File("db");
  CopySampleDatabase(folder);
  Module = std::make_unique<tvdata::TDataModuleData>(
      tvdata::TDataModuleServices{*User, Clock, Timer, Shell, *dezivadb::DefaultSession()});
  Module->DbPrimary().SetDirectory(folder);
  Module->DbPrimary().Open();
  return *Module;
}

void TScreenTest::ExecSql(const std::string& sql) {
  dezivadb::TDEZIVAQuery query;
  query.SetDatabaseName(Module->DbPrimary().DatabaseName());
  query.SetSQL(sql);
  query.ExecSQL();
}

// Live must be requested before Open. The query stays open and belongs to the caller; a local of
// the test body is gone before the fixture frees Module.
void TScreenTest::OpenLive(dezivadb::TDEZIVAQuery& query, const std::string& sql) {
  query.SetDatabaseName(Module->DbPrimary().DatabaseName());
  query.SetSQL(sql);
  query.SetRequestLive(true);
  query.Open();
}

int ExpectToolbarControlsInside(QWidget& window, std::initializer_list<QWidget*> toolBars,
                                bool foldingAllowed) {
  const QRect inside = window.rect();
  int controls = 0;
  for (QWidget* bar : toolBars) {
    EXPECT_TRUE(bar->isVisible()) << bar->objectName().toStdString();
    if (auto* toolBar = dynamic_cast<tvwidgets::TToolBar*>(bar); toolBar && !foldingAllowed) {
      EXPECT_TRUE(toolBar->Folded().empty()) << bar->objectName().toStdString() << " folded";
    }
    for (QWidget* control : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!control->isVisible()) continue;
      // Measured in the window's coordinates, whatever the nesting. In a window 1280 wide, a
      // control 24 wide at x 1260 reaches x 1283, past the last column 1279, and fails.
      const QRect placed(control->mapTo(&window, QPoint(0, 0)), control->size());
      EXPECT_TRUE(inside.contains(placed))
          << bar->objectName().toStdString() << "." << control->objectName().toStdString() << " at "
          << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
      ++controls;
    }
  }
  return controls;
}

std::vector<QString> ToolBarNames(QWidget& bar) {
  std::vector<QString> names;
  QLayout& layout = *bar.layout();
  for (int i = 0; i < layout.count(); ++i)
    // The overflow button belongs to every toolbar, not to the screen's entries.
    if (QWidget* widget = layout.itemAt(i)->widget();
        widget && !widget->objectName().isEmpty() && widget->objectName() != "ButtonOverflow")
      names.push_back(widget->objectName());
  return names;
}

std::vector<QAction*> ListedReportItems(tvui::TFormBaseGrid& screen) {
  // Emitting the signal runs the handlers connected to it without opening a pop-up that would have
  // to be closed again.
  emit screen.MenuReports->aboutToShow();
  std::vector<QAction*> listed;
  bool after = false;
  for (QAction* item : screen.MenuReports->actions()) {
    if (item == screen.MenuReportDummy) break;
    if (after) listed.push_back(item);
    // Set after the push, so the separator itself is left out: first, MenuSeparator1, second,
    // third, MenuReportDummy gives second and third. Without the separator the list is empty.
    after = after || item == screen.MenuSeparator1;
  }
  return listed;
}

TShortDateFormat::TShortDateFormat(const std::string& format)
    : FSaved(tvds::FormatSettings().ShortDateFormat) {
  tvds::FormatSettings().ShortDateFormat = format;
}

TShortDateFormat::~TShortDateFormat() {
  tvds::FormatSettings().ShortDateFormat = FSaved;
}

bool TypeDate(tvwidgets::TDBDateEdit& date, const QString& text) {
  date.Edit().setFocus();
  if (!WaitFor([&] { return date.Edit().hasFocus(); })) return false;
  auto* line = date.Edit().findChild<QLineEdit*>();
  if (!line) {
    ADD_FAILURE() << "the date editor has no line edit";
    return false;
  }
  line->selectAll();
  QTest::keyClick(line, Qt::Key_Backspace);
  // The old text was erased in the inner line edit, but the new keys go to the editor itself. No
  // Enter or Tab follows, so leaving the field is up to the caller.
  QTest::keyClicks(&date.Edit(), text);
  return true;
}

// Moves the dataset's cursor and leaves it at the end; a dataset with no rows gives an empty list.
std::vector<std::string> TScreenTest::Values(tvds::TDataSet& rows, const char* field) {
  std::vector<std::string> values;
  for (rows.First(); !rows.Eof(); rows.Next()) values.push_back(rows.FieldByName(field).AsString());
  return values;
}

std::vector<std::string> TScreenTest::SqlValues(const std::string& sql) {
  dezivadb::TDEZIVAQuery query;
  query.SetDatabaseName(Module->DbPrimary().DatabaseName());
  query.SetSQL(sql);
  query.Open();
  // The first column is taken by position and its name looked up, so a computed column needs no
  // alias in the statement.
  return Values(query, query.Fields()[0]->FieldName().c_str());
}

}  // namespace tvtest
