// The password dialogs: one shared prompt for every waiting request, the answers of OK, Cancel,
// Esc and the close box, what the prompt holds back while it is open, and the set-password
// dialog's OK and caps-lock rules.

#include "ui/dialogs/password_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/flows/maintenance_flow.h"
#include "data/services/alarm_monitor.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvui::TdlgGetPassword;
using tvui::TdlgSetPassword;

// The destructor clears the caps-lock probe and the global data module pointer, both of which
// outlive a single test. A derived destructor runs before its base members go, so the pointer is
// cleared while Module still exists.
class PasswordDialogsTest : public tvtest::TScreenTest {
 protected:
  ~PasswordDialogsTest() override {
    tvui::SetCapsLockProbe(nullptr);
    tvdata::SetDataModuleData(nullptr);
  }
};

// Both variables start as "old", so finding "Secret" in each shows that every caller's own string
// is filled, not just that of the request that opened the prompt.
TEST_F(PasswordDialogsTest, RequestsWhileThePromptIsOpenShareItAndItsOneAnswer) {
  std::string first = "old";
  std::string second = "old";
  bool secondAnswer = false;
  // The handler is registered before the request because GetDatabasePassword does not return until
  // the prompt is answered.
  tvtest::Dialogs().Expect("dlgGetPassword", [&](QWidget& d) {
    tvtest::SaveScreenshot(d, "password_prompt");
    EXPECT_EQ(d.windowTitle(), "Database password required");
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "EditPassword").echoMode(), QLineEdit::Password);
    EXPECT_EQ(QApplication::activeModalWidget(), &d) << "no other window takes input meanwhile";
    // A second request comes while the first waits; the user answers once.
    QTimer::singleShot(0, &d, [&] { secondAnswer = TdlgGetPassword::GetDatabasePassword(second); });
    // Typing needs a timer of its own. The second request blocks inside the first timer's callback
    // until the prompt closes, so keystrokes placed after that call would come too late to answer
    // it.
    QTimer::singleShot(0, &d, [&d] {
      QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditPassword"), "Secret");
      tvtest::Click(d, "BtnOK");
    });
  });
  EXPECT_TRUE(TdlgGetPassword::GetDatabasePassword(first));
  EXPECT_TRUE(secondAnswer);
  EXPECT_EQ(first, "Secret");
  EXPECT_EQ(second, "Secret");
  EXPECT_EQ(TdlgGetPassword::Instance(), nullptr) << "freed after the last request returned";

  // A new prompt starts empty; Cancel, Esc and the close box answer false, the variable unchanged.
  const std::function<void(QWidget&)> ways[] = {
      [](QWidget& d) { tvtest::Click(d, "BtnCancel"); },
      [](QWidget& d) { QTest::keyClick(&tvtest::Find<QLineEdit>(d, "EditPassword"), Qt::Key_Escape); },
      [](QWidget& d) { d.close(); },
  };
  // Each way out gets a fresh prompt. The empty-edit check shows that neither "Secret" nor the
  // previous round's "typed" is carried over, and typing before leaving shows that a dismissed
  // entry never reaches the caller's "kept".
  for (const auto& way : ways) {
    tvtest::Dialogs().Expect("dlgGetPassword", [&](QWidget& d) {
      EXPECT_TRUE(tvtest::Find<QLineEdit>(d, "EditPassword").text().isEmpty());
      QTimer::singleShot(0, &d, [&d, way] {
        QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditPassword"), "typed");
        way(d);
      });
    });
    std::string kept = "kept";
    EXPECT_FALSE(TdlgGetPassword::GetDatabasePassword(kept));
    EXPECT_EQ(kept, "kept");
  }
}

TEST_F(PasswordDialogsTest, ThePromptHoldsTheDelayedCallsAndTheAlarmCheckUntilItCloses) {
  OpenModule();
  // GetDatabasePassword receives only the string, so the module has to be published globally
  // before the call.
  tvdata::SetDataModuleData(Module.get());
  std::vector<std::string> ran;
  Timer.DelayedNotifyEx(100, nullptr, 0, "", [&](void*) { ran.push_back("delayed"); });
  tvtest::Dialogs().Expect("dlgGetPassword", [&](QWidget& d) {
    EXPECT_TRUE(Module->Alarms().OperationRunning()) << "an alarm check that comes due waits";
    // The call is due after 100 and the clock moves on by 500 while the prompt is open, so an
    // empty list means the call is held back, not that it is not yet due.
    Scheduler.Advance(500);
    EXPECT_TRUE(ran.empty());
    QTimer::singleShot(0, &d, [&d] { tvtest::Click(d, "BtnCancel"); });
  });
  std::string password;
  EXPECT_FALSE(TdlgGetPassword::GetDatabasePassword(password));
  EXPECT_FALSE(Module->Alarms().OperationRunning());
  // The clock is not advanced again after the prompt closes. One "delayed" entry therefore shows
  // that the overdue call was kept and then ran exactly once.
  EXPECT_EQ(ran, std::vector<std::string>{"delayed"});
}

TEST_F(PasswordDialogsTest, SetPasswordNeedsTwoEqualEntriesAndShowsCapsLock) {
  struct TCase {
    const char* Password;
    const char* Confirm;
    bool Enabled;
  };
  // Equality alone is not enough: two empty entries match but leave OK disabled. "Secret" against
  // "secret" shows that the comparison respects case.
  const TCase cases[] = {{"", "", false}, {"a", "b", false}, {"Secret", "secret", false}, {"a", "a", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Password + std::string("/") + c.Confirm);
    tvtest::Dialogs().Expect("dlgSetPassword", [&](QWidget& d) {
      QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditPassword"), c.Password);
      QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditConfirm"), c.Confirm);
      auto& ok = tvtest::Find<QPushButton>(d, "BtnOK");
      EXPECT_EQ(ok.isEnabled(), c.Enabled);
      if (c.Enabled) tvtest::SaveScreenshot(d, "set_password");
      // A disabled button cannot accept the dialog, so the refused pairs leave through Cancel. The
      // answer expected below is thus true for a/a alone, and the other three keep "kept".
      tvtest::Click(d, c.Enabled ? "BtnOK" : "BtnCancel");
    });
    std::string password = "kept";
    EXPECT_EQ(TdlgSetPassword::AskNewDatabasePassword(password), c.Enabled);
    EXPECT_EQ(password, c.Enabled ? c.Password : "kept");
  }

  // The caps-lock warning follows the keyboard at the next key release.
  bool caps = false;
  // The probe reads the local variable by reference, so changing caps plays the part of the key.
  // The label is refreshed only on a key release, hence the keyRelease after each change.
  tvui::SetCapsLockProbe([&] { return caps; });
  TdlgSetPassword dialog;
  dialog.show();
  EXPECT_FALSE(dialog.LabelCapsLock->isVisible());
  caps = true;
  QTest::keyRelease(dialog.EditPassword, Qt::Key_CapsLock);
  EXPECT_TRUE(dialog.LabelCapsLock->isVisible());
  EXPECT_EQ(dialog.LabelCapsLock->text(), "Caps lock is on");
  caps = false;
  // The release goes to the confirm edit this time, since both edits drive the same label.
  QTest::keyRelease(dialog.EditConfirm, Qt::Key_CapsLock);
  EXPECT_FALSE(dialog.LabelCapsLock->isVisible());

  // Without the keyboard's state the letters typed tell.
  tvui::SetCapsLockProbe(nullptr);
  QTest::keyClick(dialog.EditPassword, Qt::Key_A, Qt::NoModifier);
  EXPECT_FALSE(dialog.LabelCapsLock->isVisible());
  // The event is built by hand because QTest::keyClick with Key_B and no modifier would deliver a
  // lower-case "b", which says nothing about caps lock.
  QKeyEvent upper(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "B");  // an upper-case letter without Shift
  QApplication::sendEvent(dialog.EditPassword, &upper);
  EXPECT_TRUE(dialog.LabelCapsLock->isVisible());
}

// The prompt answers the primary session's password event; the trace log never holds the password.
TEST_F(PasswordDialogsTest, ThePromptAnswersTheDatabasesRequestAndNothingLogsThePassword) {
  OpenModule();
  tvdata::SetDataModuleData(Module.get());
  const std::string marker = Dir.File("pw/Rent.tvxdb");
  Module->Lifecycle().MakeDatabase(marker, false, "");
  {
    // The block ends the table object's life before the session's passwords are removed and the
    // database is connected. Encrypting contact gives the later Open something to ask about.
    dezivadb::TDEZIVATable contact;
    contact.SetDatabaseName(Dir.File("pw"));
    contact.SetTableName("contact");
    contact.TableFieldDefs().Update();
    contact.IndexDefs().Update();
    dezivadb::TTableOptions options;
    options.Encrypted = true;
    options.Password = "Secret77";
    contact.AlterTable(options);
  }
  // If the session still held "Secret77" from the encryption above, the table could open without
  // asking and the prompt under test would not appear.
  dezivadb::DefaultSession()->RemoveAllPasswords();
  // ConnectDatabase takes no path, so the database to open is named through the settings.
  tvdata::AppIniFile().WriteString("Database Section", "Current Database File", marker);
  // Logging starts before the connection, so the trace covers connecting, the password request and
  // the opening of the table.
  tvdata::SetLogging(true);
  Module->Lifecycle().ConnectDatabase();
  dezivadb::TDEZIVATable table;
  table.SetDatabaseName(Module->DbPrimary().DatabaseName());
  table.SetTableName("contact");
  tvtest::Dialogs().Expect("dlgGetPassword", [](QWidget& d) {
    QTimer::singleShot(0, &d, [&d] {
      QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditPassword"), "Secret77");
      tvtest::Click(d, "BtnOK");
    });
  });
  table.Open();
  EXPECT_TRUE(table.Active());
  table.Close();
  // Finding this line proves that the log was still being written after the prompt. Without it, a
  // missing "Secret77" could just mean an empty log.
  tvdata::LogMessage("after the prompt");  // the log is on and written
  tvdata::SetLogging(false);
  const std::string log = tvtest::ReadFileText(tvdata::TraceLogFileName());
  EXPECT_NE(log.find("after the prompt"), std::string::npos);
  EXPECT_EQ(log.find("Secret77"), std::string::npos);
  // The default session is shared beyond this test, so the password is taken out again to keep
  // later prompts from being skipped.
  dezivadb::DefaultSession()->RemoveAllPasswords();
}

// PasswordProtect is expected to bring up the same dlgSetPassword dialog as
// AskNewDatabasePassword. It is cancelled at once, so the flow receives no new password.
TEST_F(PasswordDialogsTest, PasswordProtectAsksForTheNewPasswordTwice) {
  OpenModule();
  tvtest::Dialogs().Expect("dlgSetPassword", [](QWidget& d) { tvtest::Click(d, "BtnCancel"); });
  Module->MaintenanceFlow().PasswordProtect();
}

}  // namespace
