// The new-database dialog over its rules: what each entry shows, the browse button, the refusals
// and the question on OK, the restore variant; and the File menu's database actions end to end.

#include "ui/dialogs/new_database_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/new_database.h"
#include "platform/ini/ini_file.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/main_window.h"

namespace {

namespace fs = std::filesystem;
using tvui::TdlgNewDatabase;

// Runs the new-database dialog on a rules object built over a settings file and a prefix folder,
// then drives the File menu's database actions through a main window. A dialog test sets the rules
// up, queues a handler for the dialog by its name and then calls Execute, because the handler has
// to be waiting when the modal dialog opens. The handler types, checks and clicks the button that
// closes the dialog; the result and the state left in the rules are checked afterwards. The menu
// test queues its answers before triggering each action in the same way.
class NewDatabaseDialogTest : public tvtest::TScreenTest {
 protected:
  // The rules are created in the body because they need the prefix path worked out here; the
  // settings file, a member, is already constructed by then. The prefix is the single folder in
  // the list passed on, and the entries test expects a location inside it to be refused.
  NewDatabaseDialogTest() {
    Prefix = Dir.File("prefix");
    fs::create_directories(Prefix);
    Rules = std::make_unique<tvdata::TNewDatabaseDialog>(Settings, Shell, std::vector<std::string>{Prefix});
  }
  // Goes through key events so that the dialog reacts as it does to typing. The Backspace matters
  // for an empty `text`: keyClicks then sends nothing, and the selected old text would stay in the
  // field.
  void Type(QWidget& d, const char* edit, const std::string& text) {
    auto& line = tvtest::Find<QLineEdit>(d, edit);
    line.selectAll();
    QTest::keyClick(&line, Qt::Key_Backspace);  // typed away, as the user does
    QTest::keyClicks(&line, QString::fromStdString(text));
  }
  // Reads the label even while it is hidden, so a test has to check its visibility separately.
  QString Error(QWidget& d) { return tvtest::Find<QLabel>(d, "LabelError").text(); }
  bool OkEnabled(QWidget& d) { return tvtest::Find<QPushButton>(d, "btnOk").isEnabled(); }

  // Declared before Rules, which takes it in its constructor: members are built in this order and
  // destroyed in reverse, so the settings outlive the rules.
  tvini::TIniFile Settings{Dir.File("settings.ini")};
  std::string Prefix;
  std::unique_ptr<tvdata::TNewDatabaseDialog> Rules;
};

// One open dialog goes through a valid entry, four refused ones and a browse, and is then
// cancelled.
TEST_F(NewDatabaseDialogTest, EntriesShowTheFileAndTheRulesMessages) {
  const std::string location = Dir.File("data");
  Rules->SetupNew(location);
  tvtest::Dialogs().Expect("dlgNewDatabase", [&](QWidget& d) {
    EXPECT_EQ(d.windowTitle(), "New Database");
    EXPECT_EQ(tvtest::Find<QLabel>(d, "LabelWhere").text(), "Where would you like to create a new database?");
    Type(d, "EditDatabaseName", "Home");
    // The name is used twice, as folder and as file: Home in `location` gives
    // `location`/Home/Home.tvxdb.
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "edtFile").text().toStdString(), location + "/Home/Home.tvxdb");
    EXPECT_TRUE(OkEnabled(d));
    EXPECT_FALSE(tvtest::Find<QLabel>(d, "LabelError").isVisible());
    tvtest::SaveScreenshot(d, "new_database");

    struct TCase {
      const char* Name;
      std::string Location;
      QString Error;  // empty: the engine's text, not checked word for word
    };
    const TCase cases[] = {
        {"", location, "Database name is missing."},
        {"Home", "", "Database location is missing."},
        {"Home", Prefix + "/inside", "Database cannot be located here."},
        {"a/b", location, ""},
    };
    // Both fields are typed anew for each case, so no case depends on what the one before it left.
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name + std::string(" in ") + c.Location);
      Type(d, "EditDatabaseName", c.Name);
      Type(d, "EditDatabaseLocation", c.Location);
      EXPECT_FALSE(OkEnabled(d));
      EXPECT_TRUE(tvtest::Find<QLabel>(d, "LabelError").isVisible());
      // The name with a slash, a/b, takes this branch: some message must show, whatever its words.
      if (c.Error.isEmpty())
        EXPECT_FALSE(Error(d).isEmpty());
      else
        EXPECT_EQ(Error(d), c.Error);
    }

    // The browse button puts the folder chosen into the location.
    const std::string chosen = Dir.File("chosen");
    fs::create_directories(chosen);
    // The last case left a/b in the name, which would keep OK disabled after the browse.
    Type(d, "EditDatabaseName", "Home");
    // Queued from inside the outer handler and before the click, since the folder dialog opens
    // during that click.
    tvtest::Dialogs().Expect("FolderDialog", [&](QWidget& folders) {
      EXPECT_EQ(folders.windowTitle(), "Open Database");
      static_cast<QFileDialog&>(folders).selectFile(QFile::decodeName(chosen.c_str()));
      // QFileDialog makes accept protected while QDialog has it public; the call through the base
      // is virtual and still runs the file dialog's version.
      static_cast<QDialog&>(folders).accept();
    });
    tvtest::Click(d, "btnBrowse");
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "EditDatabaseLocation").text().toStdString(), chosen);
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "edtFile").text().toStdString(), chosen + "/Home/Home.tvxdb");
    EXPECT_TRUE(OkEnabled(d));
    tvtest::Click(d, "btnCancel");
  });
  EXPECT_FALSE(TdlgNewDatabase::Execute(*Rules));
}

// Home holds a PROPERTY.DAT and is refused as an existing database; Empty is a bare folder and
// leads to a question, answered first with No and then with Yes.
TEST_F(NewDatabaseDialogTest, OkRefusesAnExistingDatabaseAndAsksForAnExistingFolder) {
  const std::string location = Dir.File("data");
  fs::create_directories(location + "/Home");
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the dialog looks at the folder.
  std::ofstream(location + "/Home/PROPERTY.DAT") << "x";
  fs::create_directories(location + "/Empty");
  Rules->SetupNew(location);
  tvtest::Dialogs().Expect("dlgNewDatabase", [&](QWidget& d) {
    Type(d, "EditDatabaseName", "Home");
    tvtest::Dialogs().ExpectError(QString::fromStdString("Database already exists in " + location + "/Home"));
    tvtest::Click(d, "btnOk");
    // A refusal keeps the dialog open with the entry intact and the focus in the name, ready to be
    // corrected.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "EditDatabaseName").text(), "Home");
    EXPECT_EQ(d.focusWidget(), &tvtest::Find<QLineEdit>(d, "EditDatabaseName"));

    Type(d, "EditDatabaseName", "Empty");
    // Ticked before the question is asked: both ticks have to survive the No and reach the rules
    // with the later Yes.
    tvtest::Find<QCheckBox>(d, "CheckSampleData").setChecked(true);
    tvtest::Find<QCheckBox>(d, "CheckPasswordProtect").setChecked(true);
    const QString question = QString::fromStdString(
        "The directory " + location + "/Empty already exists.  Do you want to create a database there?");
    tvtest::Dialogs().Expect("MessageConfirm", [&](QWidget& box) {
      EXPECT_EQ(tvtest::MessageText(box), question);
      tvtest::Click(box, "ButtonNo");
    });
    tvtest::Click(d, "btnOk");
    EXPECT_TRUE(d.isVisible());
    tvtest::Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    tvtest::Click(d, "btnOk");
    EXPECT_FALSE(d.isVisible());
  });
  EXPECT_TRUE(TdlgNewDatabase::Execute(*Rules));
  // The rules object carries the outcome out of the dialog, which is gone by now.
  EXPECT_EQ(Rules->DatabaseFileName(), location + "/Empty/Empty.tvxdb");
  EXPECT_TRUE(Rules->SampleData());
  EXPECT_TRUE(Rules->PasswordProtect());
}

// The proposed name is the backup's file name without its extension: Rent20241214.TvxBackup gives
// Rent20241214. The two check boxes still exist and are found, but disabled.
TEST_F(NewDatabaseDialogTest, TheRestoreVariantProposesTheBackupsNameWithoutTheCheckBoxes) {
  Rules->SetupRestore("Rent20241214.TvxBackup", Dir.File("documents"));
  tvtest::Dialogs().Expect("dlgNewDatabase", [&](QWidget& d) {
    EXPECT_EQ(d.windowTitle(), "Restoring database: Rent20241214.TvxBackup");
    EXPECT_EQ(tvtest::Find<QLabel>(d, "LabelWhere").text(),
              "Where would you like to restore this database to?");
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "EditDatabaseName").text(), "Rent20241214");
    EXPECT_FALSE(tvtest::Find<QCheckBox>(d, "CheckSampleData").isEnabled());
    EXPECT_FALSE(tvtest::Find<QCheckBox>(d, "CheckPasswordProtect").isEnabled());
    tvtest::SaveScreenshot(d, "restore_database");
    tvtest::Click(d, "btnCancel");
  });
  EXPECT_FALSE(TdlgNewDatabase::Execute(*Rules));
}

// The File menu's database actions through the main window, their dialogs answered.
class FileMenuTest : public tvtest::TScreenTest {
 protected:
  // Answers the message box of that kind, whatever its text.
  static void AnswerMessage(const char* name) {
    tvtest::Dialogs().Expect(name, [](QWidget& box) { tvtest::Click(box, "ButtonOK"); });
  }
  // The handler copies its arguments because it runs after this function has returned. Selecting
  // the old text is enough to replace it here, as the callers pass texts that are not empty.
  static void AnswerNewDatabase(const std::string& name, const std::string& location, bool sample) {
    tvtest::Dialogs().Expect("dlgNewDatabase", [=](QWidget& d) {
      auto& edit = tvtest::Find<QLineEdit>(d, "EditDatabaseName");
      edit.selectAll();
      QTest::keyClicks(&edit, QString::fromStdString(name));
      auto& where = tvtest::Find<QLineEdit>(d, "EditDatabaseLocation");
      where.selectAll();
      QTest::keyClicks(&where, QString::fromStdString(location));
      // With `sample` false the box is not touched, which suits the restore variant, where it is
      // disabled.
      if (sample) tvtest::Find<QCheckBox>(d, "CheckSampleData").setChecked(true);
      tvtest::Click(d, "btnOk");
    });
  }
  // Serves the open and the save dialog alike, both being QFileDialog.
  static void AnswerFile(const char* dialog, const std::string& file) {
    tvtest::Dialogs().Expect(dialog, [=](QWidget& d) {
      auto& files = static_cast<QFileDialog&>(d);
      files.selectFile(QFile::decodeName(file.c_str()));
      static_cast<QDialog&>(files).accept();
    });
  }
  // Asks the database open in the module at that moment, so the same SQL can be compared before a
  // backup and after its restore.
  int32_t Count(const std::string& sql) { return Module->QueryInteger(sql); }
};

// Four actions run in one window and build on each other: create a database, go back to the
// sample, back it up, restore the backup elsewhere.
TEST_F(FileMenuTest, NewOpenBackupAndRestoreWorkThroughTheirDialogs) {
  OpenModule();
  const std::string first = Dir.File("db") + "/" + tvtest::SampleMarkerName;
  ASSERT_TRUE(fs::exists(first));
  tvui::TFormMain window(*Module, Shell);
  for (const char* name : {"ActionCreateDatabase", "ActionOpenDatabase", "ActionOpenServerDatabase"}) {
    QAction* action = window.Actions().Find(name);
    ASSERT_TRUE(action) << name;
    EXPECT_TRUE(action->isEnabled()) << name;
  }
  const auto run = [&](const char* name) { window.Actions().Find(name)->trigger(); };

  const std::string created = Dir.File("new") + "/Second/Second.tvxdb";
  AnswerNewDatabase("Second", Dir.File("new"), true);
  run("ActionCreateDatabase");
  tvtest::Dialogs().VerifyAndClear();
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), created);
  EXPECT_GT(Count("select count(*) from tenant where TenantId > 0"), 0) << "with the sample data";

  // Returns to the sample database, whose rows are counted and backed up next.
  AnswerFile("OpenDialog", first);
  run("ActionOpenDatabase");
  tvtest::Dialogs().VerifyAndClear();
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(), first);

  const std::string tenants = "select count(*) from tenant";
  const std::string payments = "select count(*) from income where Payment = true";
  const int32_t tenantCount = Count(tenants);
  const int32_t paymentCount = Count(payments);
  const std::string backup = Dir.File("Rent20150220.TvxBackup");
  // Two answers are queued for one action: the file to save to, then the closing message.
  AnswerFile("SaveDialog", backup);
  AnswerMessage("MessageInformation");
  run("ActionBackupDatabase");
  tvtest::Dialogs().VerifyAndClear();
  ASSERT_TRUE(fs::exists(backup));

  // Restoring asks for the backup, then for a name and location in the new-database dialog, and
  // ends with a message.
  AnswerFile("OpenDialog", backup);
  AnswerNewDatabase("Rent20150220", Dir.File("restored"), false);
  AnswerMessage("MessageInformation");
  run("ActionRestoreDatabase");
  tvtest::Dialogs().VerifyAndClear();
  // The restored copy is now the current database, so the two counts below are taken from it and
  // not from the original.
  EXPECT_EQ(Module->Lifecycle().CurrentDatabaseFile(),
            Dir.File("restored") + "/Rent20150220/Rent20150220.tvxdb");
  EXPECT_EQ(Count(tenants), tenantCount);
  EXPECT_EQ(Count(payments), paymentCount);
}

}  // namespace
