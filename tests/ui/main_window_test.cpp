// The main window and the program's main block, on the offscreen screen: start-up, pages, the
// navigation order, recent items, progress, the delayed start-up steps and the close.

#include "ui/shell/main_window.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "data/data_module.h"
#include "data/database_string.h"
#include "data/flows/mail_sender.h"
#include "data/ini_helpers.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "platform/dataset/formats.h"
#include "platform/mail/mail_message.h"
#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/data/temp_settings_folder.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/main_block.h"
#include "ui/report_platform_qt.h"
#include "ui/screens/form_base_grid.h"
#include "ui/screens/tenant_screen.h"
#include "ui/shell/main_window_links.h"
#include "ui/shell/screens.h"

namespace {

namespace fs = std::filesystem;
using tvui::TFormMain;

// The navigation buttons as a window with no saved order shows them. The tests use positions in
// this list: Tenant is index 0, Income index 2, and Recycle must stay last because the first test
// drops it with end() - 1.
const std::vector<QString> DesignOrder = {"mxButtonTenant",      "mxButtonProperties", "mxButtonIncome",
                                          "mxButtonExpenditure", "mxButtonContacts",   "mxButtonPlanner",
                                          "mxButtonInspections", "mxButtonAccounts",   "mxButtonRecycle"};

// A fresh settings folder and home (so a fresh documents folder) for each test.
class MainWindowTest : public tvtest::TScreenTest {
 protected:
  // Home already exists here, since members are built before the constructor body. The old value
  // is copied into a string because the pointer from getenv may not outlive the setenv call below.
  MainWindowTest() {
    if (const char* home = std::getenv("HOME")) FOldHome = home;
    ::setenv("HOME", Home.Path().c_str(), 1);
  }
  // An unset HOME and an empty one are different states, so the optional decides between unsetenv
  // and setenv. The body runs before the members are destroyed, so HOME no longer points at the
  // temporary folder when that goes.
  ~MainWindowTest() override {
    if (FOldHome)
      ::setenv("HOME", FOldHome->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  void TearDown() override {
    // The window goes first because it was built over the module and the shell, and the base
    // class's TearDown must not find it still using them.
    Window.reset();
    // A start-up on a server leaves the default session pointing at it.
    dezivadb::TDEZIVASession& session = *dezivadb::DefaultSession();
    session.SetActive(false);
    session.SetSessionType(dezivadb::TSessionType::stLocal);
    session.SetRemoteHost("");
    // Makers are set through a free function and outlive a test. Some capture a test's locals by
    // reference, such as the log of the close test, so every one is emptied before another test
    // can call it.
    for (int i = 0; i < tvui::ScreenCount; ++i) tvui::SetScreenMaker(static_cast<tvui::TScreenId>(i), {});
    tvtest::TScreenTest::TearDown();
  }

  tvini::TIniFile& Ini() { return tvdata::AppIniFile(); }
  std::string Read(const std::string& section, const std::string& key) {
    return Ini().ReadString(section, key, "<none>");
  }

  // A main window over a copy of the sample database, not shown yet.
  TFormMain& MakeWindow() {
    // A module the test opened earlier is kept, so a test can set the clock and read counts first,
    // and several windows in one test work on the same data.
    if (!Module) OpenModule();
    // The new window is built before the assignment deletes an old one. Tests that need one window
    // at a time therefore call Window.reset() before making the next.
    Window = std::make_unique<TFormMain>(*Module, Shell);
    return *Window;
  }
  TFormMain& ShowWindow() {
    MakeWindow().show();
    return *Window;
  }

  // The program's main block on this test's clock, scheduler and settings file; `shown` runs on
  // the shown window, which is closed after it.
  int RunProgram(const std::function<void(TFormMain&)>& shown = {}) {
    // These settings live only for this call. ProgramSettings points at them while the block runs
    // and is cleared before they go out of scope.
    tvdata::TUserSettings user(tvdata::AppIniFile(), Clock);
    ProgramSettings = &user;
    const int status = tvui::RunMainBlock(tvwidgets::TApplication::Instance(),
                                          {user, Clock, Timer, Shell, Reports, [&](TFormMain& window) {
                                             // Counts the runs that got as far as a window; it
                                             // adds up over all runs of one test and stays 0 when
                                             // the start-up ends earlier.
                                             ++Shown;
                                             if (shown) shown(window);
                                             // The close comes after the callback, so whatever the
                                             // test changed on the window is in place when the
                                             // close saves it. A failed ASSERT inside the callback
                                             // returns only from the callback, and the window is
                                             // still closed.
                                             window.close();
                                           }});
    ProgramSettings = nullptr;
    return status;
  }

  std::vector<QString> ButtonOrder(TFormMain& window) { return window.OutlookBar().Group(0)->ButtonNames(); }
  QString CurrentSheet(TFormMain& window) { return window.PageControl().currentWidget()->objectName(); }
  // A misspelt action name raises an error that carries the name, so a caller never gets a null
  // reference.
  QAction& Action(TFormMain& window, const char* name) {
    QAction* action = window.Actions().Find(name);
    if (!action) throw tvtest::EMissingWidget(name);
    return *action;
  }

  tvtest::TTempSettingsFolder Settings;
  tvtest::TTempDir Home;
  tvreport::TQtReportPlatform Reports;
  std::unique_ptr<TFormMain> Window;
  tvdata::TUserSettings* ProgramSettings = nullptr;
  int Shown = 0;

 private:
  std::optional<std::string> FOldHome;
};

// Puts a recorder in place of a link for the test's length.
class TLinkSwap {
 public:
  // The whole set of links is copied, so a test may overwrite any of them afterwards. They are put
  // back when the test body ends, which is before TearDown, so no recorder that captured a local
  // of the test is still linked by then.
  TLinkSwap() : FSaved(tvui::MainWindowLinks()) {}
  ~TLinkSwap() { tvui::MainWindowLinks() = FSaved; }

 private:
  tvui::TMainWindowLinks FSaved;
};

// Tells whether a file was touched between two moments: a file replaced by another normally has a
// new inode, and one rewritten in place has a new write time. Equal values stand for neither
// having happened.
struct TFileId {
  ino_t Inode;
  fs::file_time_type Written;
  bool operator==(const TFileId&) const = default;
};
// A missing file is reported by the EXPECT with its path, and last_write_time then throws, so no
// made-up identity is returned. ASSERT cannot be used here because the function returns a value.
TFileId IdOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, fs::last_write_time(path)};
}

// Runs the whole program twice over one settings file and home folder. What the first run leaves
// behind, the database and the saved geometry and order, is the input of the second.
TEST_F(MainWindowTest, FirstStartBuildsTheSampleAndTheSecondReopensItWithItsGeometryAndOrder) {
  const std::string marker = Home.Path() + "/Documents/Tenvora/SampleData.tvxdb";
  ASSERT_EQ(RunProgram([&](TFormMain& window) {
              EXPECT_TRUE(fs::exists(marker));
              EXPECT_EQ(window.windowTitle().toStdString(),
                        "Tenvora - " + tvdata::ShortVersionText() + ": " + marker);
              EXPECT_EQ(window.PageTitle().text(), " Tenants");
              EXPECT_EQ(CurrentSheet(window), "TabSheetTenant");
              EXPECT_NE(dynamic_cast<tvui::TFormTenant*>(window.CurrentScreenForm()), nullptr)
                  << "the tenant screen itself";
              EXPECT_TRUE(window.isMaximized()) << "nothing saved: maximized";
              EXPECT_EQ(Read("MRU ITEMS", "0"), marker);
              EXPECT_EQ(Read("OutlookBar", "0"), "") << "the first start writes the empty first key";
              std::vector<QString> captions;
              for (const QString& name : ButtonOrder(window))
                captions.push_back(window.OutlookBar().Group(0)->Button(name)->text());
              EXPECT_EQ(captions,
                        (std::vector<QString>{"Tenants", "Properties", "Income", "Expenses", "Contacts",
                                              "Planner", "Inspections", "Accounts", "Recycle Bin"}));
              // At a size where the whole bar shows.
              window.showNormal();
              window.resize(800, 640);
              tvtest::SaveScreenshot(window, "main_window_first_start");
              // What the user changes before closing.
              window.setGeometry(30, 40, 700, 500);
              tvwidgets::TNavGroup& group = *window.OutlookBar().Group(0);
              // Moves the last button to the front and shifts the other eight back by one, which
              // gives an order that differs from the design at every position.
              group.SetButtonIndex(*group.Button("mxButtonRecycle"), 0);
            }),
            0);
  // The saved edges are position plus size: 30 + 700 = 730 and 40 + 500 = 540. QRect::right() and
  // bottom() would give 729 and 539, so they are not what is stored.
  EXPECT_EQ(Read("FormMain", "Left"), "30");
  EXPECT_EQ(Read("FormMain", "Top"), "40");
  EXPECT_EQ(Read("FormMain", "Right"), "730");
  EXPECT_EQ(Read("FormMain", "Bottom"), "540");
  // The window started maximized; the showNormal call in the callback is what makes this 0 and
  // lets the second run come up with the saved rectangle.
  EXPECT_EQ(Read("FormMain", "Maximized"), "0");
  std::vector<QString> saved = {"mxButtonRecycle"};
  // The expected order is Recycle followed by the design order without its last entry, which is
  // Recycle itself, so there are nine names again for keys 0 to 8.
  saved.insert(saved.end(), DesignOrder.begin(), DesignOrder.end() - 1);
  for (int p = 0; p < 9; ++p) EXPECT_EQ(Read("OutlookBar", std::to_string(p)), saved[p].toStdString()) << p;

  // Taken between the two runs, so a second run that replaced or rewrote the marker file would
  // show as a different inode or time.
  const TFileId before = IdOf(marker);
  ASSERT_EQ(RunProgram([&](TFormMain& window) {
              EXPECT_EQ(window.windowTitle().toStdString(),
                        "Tenvora - " + tvdata::ShortVersionText() + ": " + marker);
              EXPECT_FALSE(window.isMaximized());
              EXPECT_EQ(window.geometry(), QRect(30, 40, 700, 500));
              EXPECT_EQ(ButtonOrder(window), saved);
              tvtest::SaveScreenshot(window, "main_window_second_start");
            }),
            0);
  EXPECT_EQ(IdOf(marker), before) << "the second start builds nothing";
  EXPECT_EQ(Shown, 2);
}

TEST_F(MainWindowTest, CancelInTheStartupDialogEndsQuietlyAndAnOpenFailureShowsItsMessage) {
  // Not the default database, and not there: the start-up asks.
  Ini().WriteString("Database Section", "Current Database File", Home.Path() + "/Elsewhere/Gone.tvxdb");
  // The answer is queued before the program runs, because RunProgram does not return until the
  // dialog has been dealt with.
  tvtest::Dialogs().Expect("TaskDOpenOrCreate",
                           [](QWidget& dialog) { tvtest::Click(dialog, "CommandLink103"); });
  // The list of shown dialogs is longer-lived than one run, so its length is noted here and only
  // what comes after it is compared.
  const qsizetype before = tvtest::Dialogs().Shown().size();
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(Shown, 0);
  EXPECT_EQ(tvtest::Dialogs().Shown().mid(before), QStringList{"TaskDOpenOrCreate"})
      << "no message after the cancel";
  EXPECT_EQ(tvui::FormMain(), nullptr);

  // The other way out of the same dialog: it ends with a result code and no button is clicked. The
  // exit status must again be 0.
  tvtest::Dialogs().Expect("TaskDOpenOrCreate", [](QWidget& dialog) { tvtest::Done(dialog, 2); });
  EXPECT_EQ(RunProgram(), 0) << "closing the dialog is a cancel too";

  // A server that does not answer.
  Ini().WriteString("Database Section", "Current Database File", "127.0.0.1:1/tvx");
  QString shown;
  // The text is copied before the click, since the box may be gone once OK closes it. The check
  // follows after the run.
  tvtest::Dialogs().Expect("MessageError", [&](QWidget& box) {
    shown = tvtest::MessageText(box);
    tvtest::Click(box, "ButtonOK");
  });
  // A failed open ends with status 1, where a cancel by the user ends with 0.
  EXPECT_EQ(RunProgram(), 1);
  EXPECT_TRUE(shown.contains("cannot be established")) << shown.toStdString();
  // Shown has been counting since the start of the test, so 0 here covers both cancelled runs and
  // the failed one.
  EXPECT_EQ(Shown, 0) << "no window over a database that did not open";
}

// Pins the order of the steps at the close. Recording screens look at the database and the
// settings file at the moment they are asked to save, so a step moved earlier or later changes
// their log lines.
TEST_F(MainWindowTest, CloseSavesGeometryDisconnectsSavesLayoutsThenTheOrder) {
  // Screens that record their layouts' saving, and what had been done by then.
  struct TRecordingScreen : tvui::TFormBaseEmbedded, tvui::TListScreenOperations {
    TRecordingScreen(tvui::TScreenId id, std::vector<std::string>& log)
        : TFormBaseEmbedded(tvui::ScreenDesign(id).FormName, tvui::ScreenDesign(id).Caption), Log(log) {}
    // A line is the bare form name only if the database is already disconnected, the geometry
    // already written and the button order not yet written. With the database still open, for
    // example, it would read "FormTenant connected". Key "1" is tested and not "0", because a
    // first start already writes an empty "0".
    void SaveLayouts() override {
      tvini::TIniFile& ini = tvdata::AppIniFile();
      Log.push_back(objectName().toStdString() +
                    (tvdata::DataModuleData().DbPrimary().Connected() ? " connected" : "") +
                    (ini.ValueExists("FormMain", "Left") ? "" : " no geometry") +
                    (ini.ValueExists("OutlookBar", "1") ? " order saved" : ""));
    }
    void ApplyToolbarOptions() override { Log.push_back("toolbar " + objectName().toStdString()); }
    std::vector<std::string>& Log;
  };
  std::vector<std::string> log;
  for (int i = 0; i < tvui::ScreenCount; ++i) {
    const auto id = static_cast<tvui::TScreenId>(i);
    // Set before the run for every screen, so all pages are recorders. The test counts on the main
    // block leaving a maker that is already set in place.
    tvui::SetScreenMaker(id, [id, &log] { return new TRecordingScreen(id, log); });
  }
  ASSERT_EQ(RunProgram([&](TFormMain& window) {
              window.ApplyToolbarOptionsToScreens();
              // Eight of the nine screens are told, in this fixed order, which is neither that of
              // the buttons nor that of the saving at the close.
              EXPECT_EQ(log, (std::vector<std::string>{"toolbar FormProperty", "toolbar FormContact",
                                                       "toolbar FormTenant", "toolbar FormExpense",
                                                       "toolbar FormIncome", "toolbar FormRecycle",
                                                       "toolbar FormInspection", "toolbar FormPlanner"}))
                  << "the bank accounts screen is not among them";
              // Drops the toolbar lines, so the comparison after the run sees only what the close
              // adds.
              log.clear();
            }),
            0);
  // All nine screens save, the bank accounts included. The names carry no suffix, which proves
  // geometry and disconnect came before the layouts and the button order after them.
  EXPECT_EQ(log, (std::vector<std::string>{"FormProperty", "FormTenant", "FormInspection", "FormExpense",
                                           "FormIncome", "FormPlanner", "FormRecycle", "FormContact",
                                           "FormAccount"}));
  // The order was absent while the layouts were saved and is complete now, so it was written last.
  // No button was moved, so it equals the design order.
  for (int p = 0; p < 9; ++p) EXPECT_EQ(Read("OutlookBar", std::to_string(p)), DesignOrder[p].toStdString());
}

// The program's own makers give each list screen its class, not the empty page of a screen
// nobody makes.
TEST_F(MainWindowTest, TheMainBlockMakesTheListScreensOfTheViewActions) {
  const std::pair<tvui::TScreenId, const char*> screens[] = {
      {tvui::TScreenId::Expense, "ActionViewExpenditure"},
      {tvui::TScreenId::Contacts, "ActionViewContacts"},
      {tvui::TScreenId::Inspection, "ActionViewInspections"},
      {tvui::TScreenId::Recycle, "ActionViewRecycle"},
      {tvui::TScreenId::Accounts, "ActionViewAccounts"}};
  // Emptied first, so the main block has to supply its own makers. The loop at the end checks that
  // it also takes them away again.
  for (const auto& [id, action] : screens) tvui::SetScreenMaker(id, {});
  ASSERT_EQ(RunProgram([&](TFormMain& window) {
              for (const auto& [id, action] : screens) {
                Action(window, action).trigger();
                tvwidgets::TApplication::Instance().RunIdlePass();
                // The cast tells a real list screen from an empty page, which is no TFormBaseGrid;
                // the name check then tells the list screens from each other.
                auto* screen = dynamic_cast<tvui::TFormBaseGrid*>(window.CurrentScreenForm());
                ASSERT_NE(screen, nullptr) << action;
                EXPECT_EQ(screen->objectName().toStdString(), tvui::ScreenDesign(id).FormName) << action;
              }
            }),
            0);
  for (const auto& [id, action] : screens) EXPECT_FALSE(tvui::HasScreenMaker(id)) << action;
}

// The setting must match in spelling and case: "Property" opens the properties, but "property", an
// empty value and an unknown word all fall back to the tenants.
TEST_F(MainWindowTest, StartPageFollowsGeneralStartPageExactly) {
  const struct {
    const char* Setting;
    const char* Sheet;
    const char* Title;
  } cases[] = {{"Property", "TabSheetProperty", " Properties"},
               {"Income", "TabSheetIncome", " Income"},
               {"Tenant", "TabSheetTenant", " Tenants"},
               {"property", "TabSheetTenant", " Tenants"},
               {"", "TabSheetTenant", " Tenants"},
               {"xyz", "TabSheetTenant", " Tenants"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    // Set before the window is made, since the start page is chosen while the window comes up.
    // Each case therefore needs a new window.
    User->SetGeneralStartPage(c.Setting);
    TFormMain& window = ShowWindow();
    EXPECT_EQ(CurrentSheet(window), c.Sheet);
    EXPECT_EQ(window.PageTitle().text(), c.Title);
    EXPECT_EQ(window.CurrentScreenForm(), window.Sheet(c.Sheet).Screen());
    Window.reset();
  }
  // Negative amounts lead with the minus sign, never in parentheses.
  EXPECT_EQ(tvds::FormatFloat(Module->CurrencyDisplayFormat(), -12.5), "-$12.50");
}

TEST_F(MainWindowTest, ViewActionsTickTheirCurrentScreenAndBankAccountsLeavesTheBar) {
  TFormMain& window = ShowWindow();
  tvwidgets::TNavGroup& group = *window.OutlookBar().Group(0);
  EXPECT_EQ(group.SelectedIndex(), 0) << "Tenants";
  Action(window, "ActionViewIncome").trigger();
  // No event loop runs in this test, so it makes the idle pass itself before it reads the page,
  // the ticks and the selected button.
  tvwidgets::TApplication::Instance().RunIdlePass();
  EXPECT_EQ(CurrentSheet(window), "TabSheetIncome");
  EXPECT_EQ(window.PageTitle().text(), " Income");
  EXPECT_EQ(group.SelectedIndex(), 2);
  // Checks all nine view actions, so a tick left on the previous page's action fails as well as a
  // missing one.
  for (const char* name : {"ActionViewProperties", "ActionViewTenants", "ActionViewInspections",
                           "ActionViewIncome", "ActionViewExpenditure", "ActionViewRecycle",
                           "ActionViewPlanner", "ActionViewContacts", "ActionViewAccounts"})
    EXPECT_EQ(Action(window, name).isChecked(), std::string(name) == "ActionViewIncome") << name;

  // The selected button follows the page title. " Bank Accounts" matches no caption on the bar, so
  // the selection stays on Income at index 2 while neither action is ticked.
  Action(window, "ActionViewAccounts").trigger();
  tvwidgets::TApplication::Instance().RunIdlePass();
  EXPECT_EQ(CurrentSheet(window), "TabSheetAccounts");
  EXPECT_EQ(window.PageTitle().text(), " Bank Accounts");
  EXPECT_EQ(group.SelectedIndex(), 2) << "\"Bank Accounts\" is not the button \"Accounts\"";
  EXPECT_FALSE(Action(window, "ActionViewAccounts").isChecked());
  EXPECT_FALSE(Action(window, "ActionViewIncome").isChecked());
  tvtest::SaveScreenshot(window, "main_window_bank_accounts");

  Action(window, "ActionViewContacts").trigger();
  tvwidgets::TApplication::Instance().RunIdlePass();
  EXPECT_EQ(window.PageTitle().text(), " Contacts");
  // Contacts stays unticked on its own page, although its title does match a button. This pins the
  // present behaviour, and it differs from Income above and Planner below.
  EXPECT_FALSE(Action(window, "ActionViewContacts").isChecked());

  // Through the navigation bar: the same action.
  QTest::mouseClick(group.Button("mxButtonPlanner"), Qt::LeftButton);
  tvwidgets::TApplication::Instance().RunIdlePass();
  EXPECT_EQ(CurrentSheet(window), "TabSheetPlanner");
  EXPECT_TRUE(Action(window, "ActionViewPlanner").isChecked());
}

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndTheirActions) {
  TFormMain& window = ShowWindow();
  QStringList titles;
  // The two spaces after each title are part of the caption and are compared as they stand.
  for (QAction* menu : window.menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{"File  ", "Add  ", "View  ", "Tools  ", "Help  "}));
  // Separators become "-", so the comparison covers the grouping of the items as well as their
  // order.
  auto names = [&](const char* menu) {
    std::vector<QString> found;
    for (QAction* item : tvtest::Find<QMenu>(window, menu).actions())
      found.push_back(item->isSeparator() ? "-" : item->text());
    return found;
  };
  EXPECT_EQ(names("MenuFile"), (std::vector<QString>{"New file", "Open", "Open server database", "-",
                                                     "Backup", "Restore", "Repair", "-", "Password protect",
                                                     "Remove password", "-", "Recent items", "-", "E&xit"}));
  EXPECT_EQ(names("MenuView"),
            (std::vector<QString>{"Contacts", "Expenses", "Income", "Inspections", "Planner", "Properties",
                                  "Recycle Bin", "Tenants", "-", "Owners", "-", "View recurring expenses",
                                  "View recurring income", "-", "Reports"}));
  // Qt shows what follows a tab in a menu text in the shortcut column. The item only displays
  // Alt+R; the action checked further down owns the key.
  EXPECT_EQ(names("MenuTools"), (std::vector<QString>{"Edit Report", "-", "Calculate Rents\tAlt+R", "-",
                                                      "Options", "-", "Logging"}));
  EXPECT_EQ(names("MenuHelp"), (std::vector<QString>{"&Contents", "-", "Show Welcome Screen", "About"}));
  EXPECT_EQ(Action(window, "ActionCalculateRents").shortcut(), QKeySequence("Alt+R"));
  EXPECT_EQ(Action(window, "EditCopy1").shortcut(), QKeySequence("Ctrl+C"));

  // A hovered item's long hint goes into the second panel.
  QStatusTipEvent tip(Action(window, "ActionViewRecycle").statusTip());
  // Qt hands a status tip on from a widget to its parents until one accepts it, so a tip sent to
  // the menu bar reaches the window, where it fills the panel.
  QApplication::sendEvent(window.menuBar(), &tip);
  EXPECT_EQ(window.HintPanel().text(), "View Recycle bin containing deleted items");
  // A hint may hold two parts split by a bar; the panel takes the part after it.
  QStatusTipEvent split(QStringLiteral("Short|The long part"));
  QApplication::sendEvent(&window, &split);
  EXPECT_EQ(window.HintPanel().text(), "The long part");

  // The clipboard actions work on the focused editor.
  QLineEdit editor(&window);
  editor.setText("abc");
  editor.show();
  editor.setFocus();
  editor.selectAll();
  QApplication::setActiveWindow(&window);
  // Cut and paste act on whichever editor has the focus, so the test stops here if the focus never
  // arrives. Going on would only produce misleading failures.
  ASSERT_TRUE(tvtest::WaitFor([&] { return QApplication::focusWidget() == &editor; }));
  Action(window, "EditCut1").trigger();
  EXPECT_EQ(editor.text(), "");
  // The text can only come back from the clipboard, so this also proves that the cut had put it
  // there and not just deleted it.
  Action(window, "EditPaste1").trigger();
  EXPECT_EQ(editor.text(), "abc");

  // Logging1 switches the trace log.
  QAction& logging = tvtest::Find<QAction>(window, "Logging1");
  EXPECT_FALSE(logging.isChecked());
  logging.trigger();
  EXPECT_TRUE(logging.isChecked());
  EXPECT_TRUE(tvdata::TraceLog().Logging());
  // Switched off again as part of the check, which also leaves the shared trace log off for later
  // tests.
  logging.trigger();
  EXPECT_FALSE(tvdata::TraceLog().Logging());
}

TEST_F(MainWindowTest, OutlookOrderRestoresUntilAnEmptyKeyAndSkipsUnknownNames) {
  const struct {
    const char* Case;
    std::map<std::string, std::string> Saved;
    // Each key moves its button to the index the key names, in turn. In the third case Planner
    // goes to 0 and Accounts to 1, and Tenant is then already at 2. The unknown name uses up index
    // 3, so Properties stays there, and Income belongs at 4. If unknown names gave up their index,
    // Income would land before Properties.
    std::vector<QString> Order;
  } cases[] = {
      {"missing", {}, DesignOrder},
      {"recycle first",
       {{"0", "mxButtonRecycle"}},
       {"mxButtonRecycle", "mxButtonTenant", "mxButtonProperties", "mxButtonIncome", "mxButtonExpenditure",
        "mxButtonContacts", "mxButtonPlanner", "mxButtonInspections", "mxButtonAccounts"}},
      {"names ignore case; an unknown name is skipped",
       {{"0", "MXBUTTONPLANNER"},
        {"1", "mxButtonAccounts"},
        {"2", "mxButtonTenant"},
        {"3", "mxButtonNothing"},
        {"4", "mxButtonIncome"}},
       {"mxButtonPlanner", "mxButtonAccounts", "mxButtonTenant", "mxButtonProperties", "mxButtonIncome",
        "mxButtonExpenditure", "mxButtonContacts", "mxButtonInspections", "mxButtonRecycle"}},
      {"an empty key stops",
       {{"0", "mxButtonRecycle"}, {"1", ""}, {"2", "mxButtonPlanner"}},
       {"mxButtonRecycle", "mxButtonTenant", "mxButtonProperties", "mxButtonIncome", "mxButtonExpenditure",
        "mxButtonContacts", "mxButtonPlanner", "mxButtonInspections", "mxButtonAccounts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // Making a window writes to this section, so without the erase a case would start with keys
    // left by the one before.
    Ini().EraseSection("OutlookBar");
    for (const auto& [key, value] : c.Saved) Ini().WriteString("OutlookBar", key, value);
    // The window is never shown here: the saved order is already applied when the constructor
    // returns.
    EXPECT_EQ(ButtonOrder(MakeWindow()), c.Order);
    if (c.Saved.empty()) {
      EXPECT_EQ(Read("OutlookBar", "0"), "") << "written back empty";
    }
    Window.reset();
  }
}

TEST_F(MainWindowTest, RecentItemsShowFileNamesNewestFirst) {
  const struct {
    const char* Entry;
    const char* Caption;
  } captions[] = {{"/d/Foo.tvxdb", "Foo.tvxdb"},
                  {"C:\\data\\Bar.tvxdb", "Bar.tvxdb"},
                  {"~/x/Rent & Co.tvxdb", "Rent & Co.tvxdb"},
                  {"srv:12005/tvx", "12005/tvx"},
                  {"srv/tvx", "srv/tvx"},
                  {"./Local.tvxdb", "Local.tvxdb"}};
  // A local path, with either kind of slash, is cut to its file name. A server entry keeps its
  // slash and loses only what stands before a colon, so "srv:12005/tvx" becomes "12005/tvx" while
  // "srv/tvx" is unchanged.
  for (const auto& c : captions) EXPECT_EQ(TFormMain::RecentItemCaption(c.Entry), c.Caption) << c.Entry;

  // Nothing listed: disabled and empty.
  TFormMain& empty = ShowWindow();
  EXPECT_FALSE(empty.RecentItems().menuAction()->isEnabled());
  EXPECT_TRUE(empty.RecentItems().actions().isEmpty());
  Window.reset();

  Ini().WriteInteger("MRU ITEMS", "Count", 3);
  Ini().WriteString("MRU ITEMS", "0", "/d/Foo.tvxdb");
  // An empty entry in the middle is skipped and the reading goes on, so three listed entries give
  // two items. In the button order an empty key ends the reading instead.
  Ini().WriteString("MRU ITEMS", "1", "");
  Ini().WriteString("MRU ITEMS", "2", "srv:12005/tvx");
  TFormMain& three = ShowWindow();
  ASSERT_EQ(three.RecentItems().actions().size(), 2);
  EXPECT_TRUE(three.RecentItems().menuAction()->isEnabled());
  // The caption is only the file name, so the hint has to carry the full entry; two databases with
  // the same file name differ only there.
  auto* first = static_cast<tvwidgets::TMenuItem*>(three.RecentItems().actions()[0]);
  EXPECT_EQ(first->text(), "Foo.tvxdb");
  EXPECT_EQ(first->Hint(), "/d/Foo.tvxdb");
  EXPECT_EQ(three.RecentItems().actions()[1]->text(), "12005/tvx");
  Window.reset();

  Ini().EraseSection("MRU ITEMS");
  for (int i = 0; i < 10; ++i)
    Ini().WriteString("MRU ITEMS", std::to_string(i), "/d/Db" + std::to_string(i) + ".tvxdb");
  Ini().WriteInteger("MRU ITEMS", "Count", 10);
  TFormMain& ten = ShowWindow();
  ASSERT_EQ(ten.RecentItems().actions().size(), 10);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(ten.RecentItems().actions()[i]->text(), QString("Db%1.tvxdb").arg(i));
}

TEST_F(MainWindowTest, RecentItemSwitchesTheDatabaseOrSaysItIsNoDatabase) {
  const std::string second = Dir.File("second");
  tvtest::CopySampleDatabase(second);
  // A recent item names the marker file inside the database folder, while the opened database
  // reports the folder itself, as the last check shows.
  const std::string marker = second + "/" + tvtest::SampleMarkerName;
  const std::string missing = Dir.File("nowhere") + "/Missing.tvxdb";
  Ini().WriteInteger("MRU ITEMS", "Count", 2);
  Ini().WriteString("MRU ITEMS", "0", missing);
  Ini().WriteString("MRU ITEMS", "1", marker);
  TFormMain& window = ShowWindow();
  const QString caption = window.windowTitle();

  tvtest::Dialogs().ExpectError(
      QString::fromStdString(missing + " is not a valid database or does not exist."));
  window.RecentItems().actions()[0]->trigger();
  // The failed choice must leave everything as it was: same caption, and the old database still
  // connected.
  EXPECT_EQ(window.windowTitle(), caption);
  EXPECT_TRUE(Module->DbPrimary().Connected());

  window.RecentItems().actions()[1]->trigger();
  EXPECT_TRUE(window.windowTitle().endsWith(QString::fromStdString(": " + marker)))
      << window.windowTitle().toStdString();
  // The entry was at index 1 when it was clicked and is at index 0 afterwards, so opening it moved
  // it to the front.
  EXPECT_EQ(window.RecentItems().actions()[0]->toolTip().toStdString(), marker)
      << "the list rebuilt, newest first";
  EXPECT_EQ(Module->DbPrimary().Directory(), second);
}

TEST_F(MainWindowTest, ShowProgressFillsLimitsAndHidesTheBar) {
  tvui::ShowProgress("before", 0.5);  // no window: nothing
  Shell.ShowProgress("before", 0.5);
  TFormMain& window = ShowWindow();
  // The fraction becomes a percentage cut to a whole number and limited to 100: 1.5 gives 100, and
  // 0.009 gives 0.9 and so 0. That last bar is still visible, since only a fraction of zero or
  // less hides it. The text is set in every case; -1 marks a value that is not compared.
  const struct {
    const char* Text;
    double Fraction;
    bool Visible;
    int Value;
  } cases[] = {{"x", 1.5, true, 100},
               {"half", 0.5, true, 50},
               {"y", 0, false, -1},
               {"z", -0.5, false, -1},
               {"tiny", 0.009, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Shell.ShowProgress(c.Text, c.Fraction);
    EXPECT_EQ(window.HintPanel().text(), c.Text);
    EXPECT_EQ(window.ProgressBar().isVisible(), c.Visible);
    if (c.Visible) {
      EXPECT_EQ(window.ProgressBar().value(), c.Value);
    }
  }
  // The free function finds the window by itself and must end in the same result as the call
  // through the shell.
  tvui::ShowProgress("x", 1.5);
  EXPECT_EQ(window.ProgressBar().value(), 100);
  tvtest::SaveScreenshot(window, "main_window_progress");
  // The bar lies over the third panel.
  const QWidget& panel = tvtest::Find<QWidget>(window, "StatusBar1Panel2");
  // The panel's rect starts at 0, 0, so the match means the bar covers the panel exactly, in the
  // coordinates of its own parent.
  EXPECT_EQ(window.ProgressBar().geometry(), panel.rect());
  EXPECT_EQ(panel.width(), 50);
  EXPECT_EQ(window.HintPanel().width(), 300);

  // The data layer's busy cursor is the main window's own.
  Shell.SetNormalCursor(false);
  EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
  Shell.SetNormalCursor(true);
  EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainWindowTest, CaptionShowsTheShortVersion) {
  // The second number is padded to two digits, so 3 and 5 give 3.05 while 3 and 12 give 3.12; the
  // last two numbers are not shown. A "%s" in a path must come through unchanged, so the path may
  // not be used as a format.
  EXPECT_EQ(TFormMain::CaptionText("Tenvora", {3, 5, 0, 0}, "/tmp/t/SampleData.tvxdb"),
            "Tenvora - 3.05: /tmp/t/SampleData.tvxdb");
  EXPECT_EQ(TFormMain::CaptionText("Tenvora", {3, 12, 1, 2}, "srv:12005/tvx"),
            "Tenvora - 3.12: srv:12005/tvx");
  EXPECT_EQ(TFormMain::CaptionText("Tenvora", {1, 0, 0, 0}, "/a/100%s.tvxdb"),
            "Tenvora - 1.00: /a/100%s.tvxdb");
}

TEST_F(MainWindowTest, StartupStepsRunAtOneAndFiveSeconds) {
  TLinkSwap swap;
  std::vector<std::string> asked;
  tvui::MainWindowLinks().ShowWelcome = [&] { asked.push_back("welcome"); };
  tvui::MainWindowLinks().ShowStartupTip = [&] { asked.push_back("tip"); };
  // The day is set before the module opens. It lies one day after the 25th, the date of the
  // recurring expense counted below, so that expense is due but not yet entered.
  Clock.SetNow(tvds::EncodeDate(2015, 2, 26) + tvds::EncodeTime(9, 0, 0, 0));
  OpenModule();
  // Counts the rows that recurring item 5 has produced for 25 February 2015: 0 before the step at
  // five seconds and 1 after it.
  const auto mortgage = [&] {
    return Module->QueryInteger("select count(*) from expense where RecurID = 5 and ExpenseDate = " +
                                tvdata::TDataModuleData::SqlDateText(true, tvds::EncodeDate(2015, 2, 25)));
  };
  // Counts the unpaid income rows, which grow when rents are charged.
  const auto charges = [&] {
    return Module->QueryInteger("select count(*) from income where Payment = false");
  };

  for (const bool welcome : {true, false}) {
    SCOPED_TRACE(welcome);
    asked.clear();
    User->SetShowWelcomeForm(welcome);
    ShowWindow();
    Scheduler.Advance(999);
    EXPECT_TRUE(asked.empty());
    Scheduler.Advance(1);
    EXPECT_EQ(asked, std::vector<std::string>{welcome ? "welcome" : "tip"});
    // The window goes after one second, before its step at five seconds. That step must go with
    // it: the next window's check at 4999 ms comes later than the moments at which both earlier
    // windows would have run theirs, and still finds no expense.
    Window.reset();
  }

  // Without the rent calculation the recurring items are still added.
  User->SetAutoCalcRent(false);
  const int32_t chargesBefore = charges();
  ASSERT_EQ(mortgage(), 0);
  TFormMain& window = ShowWindow();
  Scheduler.Advance(4999);
  EXPECT_EQ(mortgage(), 0);
  Scheduler.Advance(1);
  // The last millisecond brings the step. The expense is added although the rent calculation is
  // off, and the number of unpaid rents does not change.
  EXPECT_EQ(mortgage(), 1);
  EXPECT_EQ(charges(), chargesBefore);
  (void)window;
  Window.reset();

  // With it, the rents are calculated, their progress shown and the bar hidden at the end.
  User->SetAutoCalcRent(true);
  TFormMain& calculating = ShowWindow();
  std::vector<QString> texts;
  tvui::TMainWindowServices* window2 = &calculating;
  // Stands between the shell and the real window and notes each progress text. Afterwards only the
  // last text is left on the panel, so the ones in between must be caught as they pass.
  struct TRecorder : tvui::TMainWindowServices {
    tvui::TMainWindowServices& Window;
    std::vector<QString>& Texts;
    TRecorder(tvui::TMainWindowServices& window, std::vector<QString>& texts)
        : Window(window), Texts(texts) {}
    void SetProgress(const std::string& text, double fraction) override {
      // The real window is served first, so its panel and bar behave as without the recorder.
      Window.SetProgress(text, fraction);
      Texts.push_back(QString::fromStdString(text));
    }
    void SetBusyCursor(bool busy) override { Window.SetBusyCursor(busy); }
    std::optional<tvdata::TScreenInfo> CurrentScreen() override { return Window.CurrentScreen(); }
  } recorder(*window2, texts);
  // Put in only once the window is up, and replaced by the window again right after the step,
  // because the recorder is a local that the shell must not keep.
  Shell.SetMainWindow(&recorder);
  Scheduler.Advance(5000);
  Shell.SetMainWindow(&calculating);
  EXPECT_GT(charges(), chargesBefore) << "the rents due by the 26th are charged";
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Calculating rent:"), texts.end());
  EXPECT_FALSE(calculating.ProgressBar().isVisible());
  // The bar is hidden at the end, but the last text stays on the panel.
  EXPECT_EQ(calculating.HintPanel().text(), texts.back());
}

TEST_F(MainWindowTest, TheAlarmCheckRunsQuietlyWhenNoAlarmIsDue) {
  TLinkSwap swap;
  tvui::MainWindowLinks().ShowWelcome = [] {};
  // 31 seconds on the test's scheduler take the program well past the steps at one and five
  // seconds. The welcome link does nothing here, so no box is expected in the whole run.
  EXPECT_EQ(RunProgram([&](TFormMain&) { Scheduler.Advance(31000); }), 0);
  EXPECT_EQ(Shown, 1);
}

// The welcome box opened at 1 s holds back none of the start-up work due at 5 s.
TEST_F(MainWindowTest, TheStartupCalculationsRunWhileTheWelcomeBoxIsOpen) {
  Clock.SetNow(tvds::EncodeDate(2015, 2, 26) + tvds::EncodeTime(9, 0, 0, 0));
  OpenModule();
  User->SetShowWelcomeForm(true);
  User->SetAutoCalcRent(true);
  const auto charges = [&] {
    return Module->QueryInteger("select count(*) from income where Payment = false");
  };
  const int32_t before = charges();
  ShowWindow();
  const int64_t start = Scheduler.Elapsed();
  // The handler runs inside the Advance(1000) below, while the box is open. It moves the same
  // scheduler on in steps of 100 ms until six seconds have passed since the window was shown, so
  // the step at five seconds falls due before the click closes the box.
  tvtest::Dialogs().Expect("FormWelcome", [&](QWidget& d) {
    EXPECT_EQ(charges(), before);
    while (Scheduler.Elapsed() - start < 6000) Scheduler.Advance(100);
    EXPECT_GT(charges(), before) << "the rents due by the 26th are charged while the box is open";
    tvtest::Click(d, "BitBtn2");
  });
  Scheduler.Advance(1000);
  // Without this a box that never opened would go unnoticed, since the checks inside its handler
  // would simply not run.
  tvtest::Dialogs().VerifyAndClear();
  EXPECT_GT(charges(), before);
}

TEST_F(MainWindowTest, AFirstStartShowsTheWelcomeDialogAndNoErrorBox) {
  tvtest::Dialogs().Expect("FormWelcome", [](QWidget& d) { tvtest::Click(d, "BitBtn2"); });
  // One second is just enough for the welcome step. The links are not replaced here, so the real
  // dialog opens and has to be answered.
  EXPECT_EQ(RunProgram([&](TFormMain&) { Scheduler.Advance(1000); }), 0);
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);  // any other box (an error) fails the test
}

TEST_F(MainWindowTest, AnEmptyScreenDoesNothingAndSelectsNoRecipients) {
  TFormMain& window = ShowWindow();
  tvui::TFormBaseEmbedded& screen = *window.CurrentScreenForm();
  EXPECT_EQ(screen.objectName(), "FormTenant");
  EXPECT_EQ(screen.font().pixelSize(), 12);
  EXPECT_EQ(screen.font().family(), QApplication::font().family());
  // The four calls have no visible result to compare; the test is that a screen without behaviour
  // of its own accepts them in the usual order without an error.
  screen.SetupScreen();
  screen.ActivateScreen();
  screen.SyncCurrentRecord();
  screen.DeactivateScreen();
  EXPECT_EQ(screen.SelectionFilter(), "");
  EXPECT_EQ(screen.SelectionCaption(), "");
  // Must hold before the optional is read in the next line, so it is an ASSERT.
  ASSERT_TRUE(Shell.CurrentScreen());
  EXPECT_EQ(Shell.CurrentScreen()->Name, "FormTenant");
  EXPECT_EQ(Module->Mail().TenantEmailQuery(), nullptr) << "an empty selection names no tenants";
  // The data layer's refresh reaches the current screen.
  Module->RefreshScreen();
}

TEST_F(MainWindowTest, AFailureWhileAScreenGoesIsDropped) {
  struct TFailingScreen : tvui::TFormBaseEmbedded {
    TFailingScreen() : TFormBaseEmbedded("FormFailing", "Failing") {}
    // The call belongs in the most derived destructor: once the base class's destructor runs, a
    // virtual call no longer reaches this class's DestroyScreen.
    ~TFailingScreen() override { DestroyQuietly(); }
    void DestroyScreen() override { throw std::runtime_error("the layout file is gone"); }
  };
  auto screen = std::make_unique<TFailingScreen>();
  // Destructors are noexcept by default, so an exception leaving this one would end the whole test
  // program. Reaching the next line is the proof that it was caught.
  screen.reset();
  SUCCEED() << "the test goes on";
}

}  // namespace
