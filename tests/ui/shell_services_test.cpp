// The data layer's shell services through the Qt implementation.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <functional>

#include "data/database_lifecycle.h"
#include "data/exceptions.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "tests/support/data/lifecycle_host.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvtest::Click;
using tvtest::Dialogs;
using tvwidgets::TApplication;

// Fixture for tests that may ask the application to end. The request is kept on the shared
// TApplication object and not on the test, so it has to be cleared when a test is over.
class ShellServicesTest : public tvtest::TScreenTest {
 protected:
  // A request left behind would make Run in a later test return 0 at once, before its queued calls
  // are delivered.
  ~ShellServicesTest() override { TApplication::Instance().ClearTerminateRequest(); }
};

// Table test. A row queues the dialog it expects together with an answer, then makes the service
// call, which blocks in the dialog until the answer closes it. Results are turned into strings so
// that one comparison serves all rows.
TEST_F(ShellServicesTest, TheGenericServicesShowTheKernelsDialogs) {
  struct TCase {
    const char* Service;
    const char* Dialog;
    // Runs on the open dialog and has to close it, or the service call would not come back.
    std::function<void(QWidget&)> Answer;
    std::function<std::string(tvdata::TShellServices&)> Call;
    std::string Expected;
  };
  const TCase cases[] = {
      {"ShowMessage Information", "MessageInformation", [](QWidget& d) { Click(d, "ButtonOK"); },
       [](tvdata::TShellServices& s) {
         s.ShowMessage(tvdata::TMessageKind::Information, "Rent calculated.");
         return std::string("shown");
       },
       "shown"},
      {"ShowMessage Warning", "MessageWarning",
       [](QWidget& d) {
         // The call below passes the single byte 0xE9, which has to arrive in the dialog as
         // U+00E9. Read as UTF-8 that byte would be malformed and the texts would differ.
         EXPECT_EQ(tvtest::MessageText(d), "No caf\u00e9 here");
         Click(d, "ButtonOK");
       },
       [](tvdata::TShellServices& s) {
         // 1252 text: "é" is the byte 0xE9.
         s.ShowMessage(tvdata::TMessageKind::Warning, "No caf\xE9 here");
         return std::string("shown");
       },
       "shown"},
      {"ShowMessage Error", "MessageError", [](QWidget& d) { Click(d, "ButtonOK"); },
       [](tvdata::TShellServices& s) {
         s.ShowMessage(tvdata::TMessageKind::Error, "Failed.");
         return std::string("shown");
       },
       "shown"},
      {"Confirm", "MessageConfirm", [](QWidget& d) { Click(d, "ButtonNo"); },
       [](tvdata::TShellServices& s) { return std::string(s.Confirm("Delete?") ? "yes" : "no"); }, "no"},
      {"TaskDialog", "TaskEditRecurring", [](QWidget& d) { Click(d, "CommandLink101"); },
       [](tvdata::TShellServices& s) {
         tvdata::TTaskDialogParams params{"Recurring", "Edit", "Which?", {"This one", "The series"}};
         // The name given here is the one the Dialog column waits for. The result is the number in
         // the clicked link's name: CommandLink101 gives 101.
         params.Name = "TaskEditRecurring";
         return std::to_string(s.TaskDialog(params));
       },
       "101"},
      {"InputBox", "InputBox",
       [](QWidget& d) {
         auto& edit = tvtest::Find<QLineEdit>(d, "EditInput");
         // Typed as Unicode, handed back as 1252: U+00E9 returns as the byte 0xE9.
         edit.setText("Caf\u00e9");
         Click(d, "ButtonOK");
       },
       [](tvdata::TShellServices& s) {
         std::string value = "x";
         return s.InputBox("Name", "Enter a name", value) ? value : std::string("cancelled");
       },
       "Caf\xE9"},
      {"InputBox refusing a character without a 1252 form", "InputBox",
       [](QWidget& d) {
         // U+0101 has no place in 1252, so the service has to raise an error and not store a
         // substitute character.
         tvtest::Find<QLineEdit>(d, "EditInput").setText("\u0101");
         Click(d, "ButtonOK");
       },
       [](tvdata::TShellServices& s) {
         // The value is put in front of the error text below, so the expected string also proves
         // that a refused input leaves the caller's variable unchanged.
         std::string value = "kept";
         try {
           s.InputBox("Name", "Enter a name", value);
         } catch (const std::exception& error) {
           return value + ": " + error.what();
         }
         return value;
       },
       "kept: The character U+0101 cannot be stored in this program's text"},
      {"OpenFileDialog cancelled", "OpenDialog", [](QWidget& d) { static_cast<QDialog&>(d).reject(); },
       [](tvdata::TShellServices& s) {
         // On cancel the name is appended to the result, so one string checks both the false
         // return and that the name passed in was not touched.
         std::string name = "Rent.tvxdb";
         return s.OpenFileDialog({.Title = "Open", .Filter = "Tenvora data|*.tvxdb|All files|*.*"}, name)
                    ? name
                    : "cancelled " + name;
       },
       "cancelled Rent.tvxdb"},
      {"SelectFolder cancelled", "FolderDialog", [](QWidget& d) { static_cast<QDialog&>(d).reject(); },
       [](tvdata::TShellServices& s) {
         std::string folder = "/tmp";
         return s.SelectFolder("Folder", folder) ? folder : "cancelled " + folder;
       },
       "cancelled /tmp"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Service);
    // Queued before the call, because the call does not return until its dialog has been answered.
    Dialogs().Expect(c.Dialog, c.Answer);
    std::string result;
    try {
      result = c.Call(Shell);
    } catch (const std::exception& error) {
      // An unexpected error becomes the result, so it shows up in the comparison and the remaining
      // rows still run.
      result = error.what();
    }
    EXPECT_EQ(result, c.Expected);
    // An expectation still pending means that the service returned without showing its dialog.
    // Left in place, it could also disturb the next row.
    EXPECT_EQ(Dialogs().Pending(), 0u);
  }
}

// Each row empties one slot and then calls the shell method that relies on it. The error has to
// carry the dialog's name, both as a value and in its text.
TEST_F(ShellServicesTest, ADialogSlotNotFilledRaisesAnErrorNamingTheDialog) {
  std::string text;
  int32_t id = -1;
  struct TCase {
    const char* Dialog;
    std::function<void()> Call;
  };
  const TCase cases[] = {
      {"TdlgEditTenant",
       [&] {
         Shell.Slots().EditTenant = nullptr;  // the program fills it
         Shell.EditTenant(1, id);
       }},
      {"TfrmUnits",
       [&] {
         Shell.Slots().EditUnits = nullptr;
         Shell.EditUnits();
       }},
      {"TdlgOwners",
       [&] {
         Shell.Slots().ShowOwners = nullptr;
         Shell.ShowOwners();
       }},
      {"TFormRentRates",
       [&] {
         Shell.Slots().EditRentRates = nullptr;
         Shell.EditRentRates(1);
       }},
      {"TdlgEditInspection",
       [&] {
         Shell.Slots().EditInspection = nullptr;
         Shell.EditInspection(1, 1, 1);
       }},
      {"TdlgEditAssetList",
       [&] {
         Shell.Slots().EditAssets = nullptr;
         // EditPropertyItems picks its slot by the kind of item: Assets leads to EditAssets, and
         // Dimensions in the next row to EditDimensions. Both need a row.
         Shell.EditPropertyItems(tvdata::TPropertyItems::Assets, 1);
       }},
      {"TdlgEditDimensions",
       [&] {
         Shell.Slots().EditDimensions = nullptr;
         Shell.EditPropertyItems(tvdata::TPropertyItems::Dimensions, 1);
       }},
      {"TdlgOptions",
       [&] {
         Shell.Slots().ExecuteOptions = nullptr;
         Shell.ExecuteOptions("Invoice");
       }},
      {"TFormProRataExpense",
       [&] {
         Shell.Slots().EditProRataExpenses = nullptr;
         Shell.EditProRataExpenses();
       }},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      // Reached when the call returned without an error. ADD_FAILURE records this and lets the
      // loop go on, where FAIL would leave the test.
      ADD_FAILURE() << c.Dialog << " answered without a dialog";
    } catch (const tvui::EDialogNotAvailable& error) {
      EXPECT_EQ(error.Dialog(), c.Dialog);
      EXPECT_EQ(std::string(error.what()),
                std::string("The dialog ") + c.Dialog + " is not available in this version");
    }
  }
  // The failed EditTenant call must not have written to its output argument.
  EXPECT_EQ(id, -1);
}

TEST_F(ShellServicesTest, AFilledSlotGetsItsArgumentsAndReturnsItsResult) {
  std::vector<std::string> calls;
  // A reference to the shell's own slots, so the assignments below take effect there. The
  // functions capture local variables by reference and may run only while this test body does.
  auto& filled = Shell.Slots();
  filled.EditTenant = [&](int32_t property, int32_t& tenant) {
    // Recorded before the id is overwritten, so the -1 in the expected list shows that the
    // caller's value reaches the dialog too.
    calls.push_back("EditTenant " + std::to_string(property) + " " + std::to_string(tenant));
    tenant = 77;  // the id of the row the dialog posted
    return true;
  };
  filled.ShowTip = [&](int tip, bool forced) {
    calls.push_back("ShowTip " + std::to_string(tip) + (forced ? " forced" : ""));
  };
  filled.ExecuteOptions = [&](const std::string& page) {
    calls.push_back("Options " + page);
    // False here and true in EditTenant, so a shell that returned a constant would fail one of the
    // two checks.
    return false;
  };
  filled.GetDatabasePassword = [&](std::string& password) {
    password = "s3cret";
    return true;
  };
  int32_t tenant = -1;
  EXPECT_TRUE(Shell.EditTenant(4, tenant));
  EXPECT_EQ(tenant, 77);
  Shell.ShowTip(2, true);
  EXPECT_FALSE(Shell.ExecuteOptions("invoice"));
  std::string password;
  EXPECT_TRUE(Shell.GetDatabasePassword(password));
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(calls, (std::vector<std::string>{"EditTenant 4 -1", "ShowTip 2 forced", "Options invoice"}));
}

// Stands in for the main window and notes the calls it receives in order. CurrentScreen returns a
// fixed answer and notes nothing, so reading it does not change the count.
class TTestMainWindow : public tvui::TMainWindowServices {
 public:
  std::vector<std::string> Calls;
  void SetProgress(const std::string& text, double fraction) override {
    // std::to_string writes six decimals, so 0.95 is noted as 0.950000.
    Calls.push_back("SetProgress " + text + " " + std::to_string(fraction));
  }
  void SetBusyCursor(bool busy) override { Calls.push_back(busy ? "busy" : "not busy"); }
  std::optional<tvdata::TScreenInfo> CurrentScreen() override {
    return tvdata::TScreenInfo{"TFormIncome", "PropertyId = 3"};
  }
};

TEST_F(ShellServicesTest, MainWindowServicesAreInertUntilAWindowRegisters) {
  // With no window registered these calls have nowhere to go. They must pass quietly, and
  // CurrentScreen must be empty.
  Shell.ShowProgress("Calculating rent:", 0.1);
  Shell.SetNormalCursor(false);
  EXPECT_FALSE(Shell.CurrentScreen().has_value());
  TTestMainWindow window;
  Shell.SetMainWindow(&window);
  Shell.ShowProgress("Refreshing:", 0.95);
  // The sense is reversed on the way: SetNormalCursor(false) reaches the window as
  // SetBusyCursor(true) and is noted as "busy".
  Shell.SetNormalCursor(false);
  Shell.SetNormalCursor(true);
  ASSERT_TRUE(Shell.CurrentScreen().has_value());
  EXPECT_EQ(Shell.CurrentScreen()->SelectionFilter, "PropertyId = 3");
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"SetProgress Refreshing: 0.950000", "busy", "not busy"}));
  // The window is a local object and the shell belongs to the fixture, so the pointer has to be
  // withdrawn before the window goes. The progress sent afterwards must leave the count at 3.
  Shell.SetMainWindow(nullptr);
  Shell.ShowProgress("after", 1);
  EXPECT_EQ(window.Calls.size(), 3u);
}

TEST_F(ShellServicesTest, TerminateBeforeTheLoopRunsMakesTheMainBlockReturn) {
  Shell.Terminate();
  EXPECT_TRUE(TApplication::Instance().TerminateRequested());
  // Run returns at once, with no window made.
  EXPECT_EQ(TApplication::Instance().Run(), 0);
}

TEST_F(ShellServicesTest, TerminateWhileTheLoopRunsEndsItAfterTheCurrentEvent) {
  bool ran = false;
  // Queued before Run, since Run blocks. The loop delivers the call once it is running.
  QMetaObject::invokeMethod(
      &TApplication::Instance(),
      [&] {
        ran = true;
        Shell.Terminate();
      },
      Qt::QueuedConnection);
  // The loop returns (this test would hang otherwise).
  EXPECT_EQ(TApplication::Instance().Run(), 0);
  // Shows that the loop really delivered the call, and that Run did not simply return early as in
  // the test above.
  EXPECT_TRUE(ran);
  EXPECT_TRUE(TApplication::Instance().TerminateRequested());
}

// The loops nest: Run delivers ShowInfo, whose answer opens Confirm, whose answer waits for the
// queued Terminate. They have to unwind from the inside out, as the recorded steps show.
TEST_F(ShellServicesTest, TerminateInsideNestedModalDialogsEndsEveryLoop) {
  std::vector<std::string> steps;
  // Starts as true, so the false checked at the end must come from the No button.
  bool answer = true;
  Dialogs().Expect("MessageInformation", [&](QWidget& outer) {
    // The inner dialog is announced from within the outer one's answer, before Confirm opens it
    // and blocks.
    Dialogs().Expect("MessageConfirm", [&](QWidget& inner) {
      // The end asked for by a call that runs in the inner dialog's loop.
      QMetaObject::invokeMethod(
          &TApplication::Instance(),
          [&] {
            steps.push_back("terminate");
            Shell.Terminate();
          },
          Qt::QueuedConnection);
      // Waiting lets events be processed, and so lets the queued Terminate run while both dialogs
      // are still open.
      tvtest::WaitFor([&] { return TApplication::Instance().TerminateRequested(); });
      steps.push_back("inner closes");
      tvtest::Click(inner, "ButtonNo");
    });
    answer = tvwidgets::Confirm("Stop here?");
    steps.push_back("outer closes");
    tvtest::Click(outer, "ButtonOK");
  });
  QMetaObject::invokeMethod(
      &TApplication::Instance(), [] { tvwidgets::ShowInfo("Working"); }, Qt::QueuedConnection);
  // Both dialogs and the main loop return (this test would hang otherwise).
  EXPECT_EQ(TApplication::Instance().Run(), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"terminate", "inner closes", "outer closes"}));
  EXPECT_FALSE(answer);
  EXPECT_EQ(Dialogs().Pending(), 0u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The start-up dialog of the data layer answered with each of its links.
TEST_F(ShellServicesTest, OpenOrCreateADatabaseReceivesEachLink) {
  tvtest::TTestLifecycleHost host(Shell, Clock, Timer, Dir.Path());
  host.RestoreResult = true;
  tvdata::TDatabaseLifecycle lifecycle(host);
  int newDatabaseDialogs = 0;
  // Counts the call and declines, so no database is made and the start-up dialog is shown again.
  Shell.Slots().NewDatabase = [&](tvdata::TNewDatabaseDialog&) {
    ++newDatabaseDialogs;
    return false;
  };
  // Builds the answer for a link. "close" is not a button name but stands for closing the dialog
  // window itself.
  auto answer = [](const char* link) {
    return [link](QWidget& dialog) {
      if (std::string(link) == "close")
        dialog.close();
      else
        Click(dialog, link);
    };
  };
  struct TCase {
    const char* Link;
    // What the step the link leads to needs, and the answer that ends the loop after it.
    std::function<void()> Follow;
    const char* Outcome;
    int NewDatabaseDialogs;
    // The call the host should have noted, or an empty string when it should have noted none.
    const char* Seam;
  };
  const TCase cases[] = {
      {"CommandLink100", [&] { Dialogs().Expect("TaskDOpenOrCreate", answer("CommandLink103")); }, "abort", 1,
       ""},
      {"CommandLink101",
       [&] {
         Dialogs().Expect("OpenDialog", [](QWidget& d) { static_cast<QDialog&>(d).reject(); });
         Dialogs().Expect("TaskDOpenOrCreate", answer("close"));
       },
       "abort", 0, ""},
      {"CommandLink102", [] {}, "returned", 0, "RestoreBackupAsNewDatabase"},
      {"CommandLink103", [] {}, "abort", 0, ""},
      {"close", [] {}, "abort", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Link);
    // The rows share the counter, the host and the application, so what the previous row left is
    // reset first.
    newDatabaseDialogs = 0;
    host.Seams.clear();
    TApplication::Instance().ClearTerminateRequest();
    Dialogs().Expect("TaskDOpenOrCreate", [&](QWidget& dialog) {
      if (std::string(c.Link) == "CommandLink100") tvtest::SaveScreenshot(dialog, "TaskDOpenOrCreate");
      answer(c.Link)(dialog);
    });
    // Comes after the first Expect because both may name the same dialog. For CommandLink100 the
    // first showing gets that link and the second gets CommandLink103. The other way round the
    // loop would abort with no new-database dialog counted.
    c.Follow();
    std::string outcome = "returned";
    try {
      lifecycle.OpenOrCreateADatabase();
    } catch (const tvds::EAbort&) {
      outcome = "abort";
    }
    EXPECT_EQ(outcome, c.Outcome);
    // The end of the application goes with the silent abort, and only with it.
    EXPECT_EQ(TApplication::Instance().TerminateRequested(), outcome == "abort");
    EXPECT_EQ(newDatabaseDialogs, c.NewDatabaseDialogs);
    // An empty Seam starts with the terminating zero, so the test on its first character selects
    // the empty list.
    EXPECT_EQ(host.Seams, *c.Seam ? std::vector<std::string>{c.Seam} : std::vector<std::string>{});
    EXPECT_EQ(Dialogs().Pending(), 0u);
  }
}

}  // namespace
