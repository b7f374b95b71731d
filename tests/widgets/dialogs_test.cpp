// The standard dialogs through the scripted runner, each saved as a screenshot.

#include "platform/widgets/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <filesystem>

#include "data/database_lifecycle.h"
#include "data/new_database.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "tests/support/data/lifecycle_host.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvtest::Click;
using tvtest::Dialogs;
using tvtest::Find;
using tvtest::SaveScreenshot;

// Checks the application's dialogs by queueing a handler under the dialog's object name and then
// making the call that opens it. The handler inspects the dialog and answers it with clicks or
// keys, after which the test compares the call's result. The handler has to be queued first,
// because the call returns only once the dialog has been answered.
class DialogsTest : public tvtest::TScreenTest {};

TEST_F(DialogsTest, MessageBoxesShowTheirTextTitleAndIcon) {
  struct TCase {
    tvwidgets::TMessageIcon Icon;
    const char* Name;
    QMessageBox::Icon Shown;
  };
  for (const TCase& c :
       {TCase{tvwidgets::TMessageIcon::Information, "MessageInformation", QMessageBox::Information},
        TCase{tvwidgets::TMessageIcon::Warning, "MessageWarning", QMessageBox::Warning},
        TCase{tvwidgets::TMessageIcon::Error, "MessageError", QMessageBox::Critical}}) {
    // The handler may capture the loop's variables by reference because it runs within the
    // ShowMessageBox call below.
    Dialogs().Expect(c.Name, [&](QWidget& dialog) {
      auto& box = static_cast<QMessageBox&>(dialog);
      EXPECT_EQ(box.windowTitle(), "Tenvora");
      EXPECT_EQ(box.text(), "The rent is due.");
      EXPECT_EQ(box.icon(), c.Shown);
      SaveScreenshot(box, c.Name);
      Click(box, "ButtonOK");
    });
    tvwidgets::ShowMessageBox(c.Icon, "The rent is due.");
    // An empty queue proves that the box really appeared; otherwise the expectations inside the
    // handler could be skipped unnoticed.
    EXPECT_EQ(Dialogs().Pending(), 0u) << c.Name;
  }
}

TEST_F(DialogsTest, ConfirmationAnswersYesOnlyForYes) {
  struct TCase {
    const char* How;
    std::function<void(QMessageBox&)> Answer;
    bool Expected;
  };
  // Escape and the close button must count as No, so that dismissing the question never confirms
  // it, while Enter takes the default button, Yes.
  const TCase cases[] = {
      {"Yes", [](QMessageBox& box) { Click(box, "ButtonYes"); }, true},
      {"No", [](QMessageBox& box) { Click(box, "ButtonNo"); }, false},
      {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
      {"close button", [](QMessageBox& box) { box.close(); }, false},
      {"Enter (Yes is the default)", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
  };
  for (const TCase& c : cases) {
    Dialogs().Expect("MessageConfirm", [&](QWidget& dialog) {
      auto& box = static_cast<QMessageBox&>(dialog);
      EXPECT_EQ(box.icon(), QMessageBox::Question);
      // Both accepting cases save under this same name.
      if (c.Expected) SaveScreenshot(box, "MessageConfirm");
      c.Answer(box);
    });
    EXPECT_EQ(tvwidgets::Confirm("Delete the tenant?"), c.Expected) << c.How;
  }
}

TEST_F(DialogsTest, TaskDialogAnswersTheNumberOfTheLinkChosen) {
  tvwidgets::TTaskDialogSpec spec{.ObjectName = "TaskThree",
                                  .Instruction = "Choose one",
                                  .Content = "Three ways on.",
                                  .CommandLinks = {"First", "Second", "Third"}};
  // Links are numbered from 100 in the order of CommandLinks, so "First" answers 100 and "Third"
  // 102; the same number ends the button's object name.
  for (int link : {100, 101, 102}) {
    Dialogs().Expect("TaskThree", [&](QWidget& dialog) {
      // The spec sets no Title, so the dialog falls back to this one.
      EXPECT_EQ(dialog.windowTitle(), "Tenvora");
      EXPECT_TRUE(Find<QWidget>(dialog, "LabelInstruction").font().bold());
      if (link == 100) SaveScreenshot(dialog, "TaskThree");
      Click(dialog, QString("CommandLink%1").arg(link));
    });
    EXPECT_EQ(tvwidgets::TaskDialog(spec), link);
  }
  // Dismissing the dialog by key or by closing it gives TaskCancelled rather than a link's number.
  for (bool escape : {true, false}) {
    Dialogs().Expect("TaskThree", [&](QWidget& dialog) {
      if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else
        dialog.close();
    });
    EXPECT_EQ(tvwidgets::TaskDialog(spec), tvwidgets::TaskCancelled);
  }
}

// Without command links the box has an OK button, in its one place, and Escape still cancels it.
TEST_F(DialogsTest, ATaskDialogWithoutLinksEndsWithItsOkButton) {
  const tvwidgets::TTaskDialogSpec spec{.ObjectName = "InvoiceSettings", .Title = "Invoice Settings",
                                        .Content = "Please enter the header text."};
  for (bool ok : {true, false}) {
    Dialogs().Expect("InvoiceSettings", [&](QWidget& dialog) {
      if (ok) SaveScreenshot(dialog, "TaskWithoutLinks");
      if (ok)
        Click(dialog, "ButtonOK");
      else
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(tvwidgets::TaskDialog(spec), ok ? tvwidgets::TaskOk : tvwidgets::TaskCancelled);
  }
}

// The value is both input and output: it fills the edit at the start and is replaced only on OK.
TEST_F(DialogsTest, InputBoxAnswersTheTextOnOkOnly) {
  for (bool ok : {true, false}) {
    Dialogs().Expect("InputBox", [&](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Server Address");
      auto& edit = Find<QLineEdit>(dialog, "EditInput");
      EXPECT_EQ(edit.text(), "old/db");
      // The old text is cleared because keyClicks types into what is already there.
      edit.clear();
      QTest::keyClicks(&edit, "myserver/tvx");
      if (ok) SaveScreenshot(dialog, "InputBox");
      // The new text has been typed in both rounds, so the Cancel round shows that an edit is
      // discarded, not merely that nothing changed.
      Click(dialog, ok ? "ButtonOK" : "ButtonCancel");
    });
    QString value = "old/db";
    EXPECT_EQ(tvwidgets::InputBox("Server Address", "Enter server address and database.", value), ok);
    EXPECT_EQ(value, ok ? "myserver/tvx" : "old/db");
  }
}

// The filter string alternates labels and patterns separated by bars. Semicolons between patterns
// become spaces, "*.*" becomes "*" so that names without an extension match too, a last label with
// no pattern is dropped, and an empty string gives an empty list.
TEST_F(DialogsTest, FileFiltersBecomeQtFilters) {
  EXPECT_EQ(tvwidgets::FileDialogFilters("Tvx Backup|*.TvxBackup|Zip backup|*.zip|All|*.*"),
            QStringList({"Tvx Backup (*.TvxBackup)", "Zip backup (*.zip)", "All (*)"}));
  EXPECT_EQ(tvwidgets::FileDialogFilters("Pictures|*.jpg;*.png|Dangling"),
            QStringList({"Pictures (*.jpg *.png)"}));
  EXPECT_EQ(tvwidgets::FileDialogFilters(""), QStringList());
}

// The default extension is added only to a name that has none: "Monday" becomes
// "Monday.TvxBackup", while "Monday.zip" is kept although it differs from the default.
TEST_F(DialogsTest, SaveDialogAddsTheDefaultExtension) {
  struct TCase {
    const char* Typed;
    const char* Chosen;
  };
  for (const TCase& c : {TCase{"Monday", "Monday.TvxBackup"}, TCase{"Monday.zip", "Monday.zip"}}) {
    Dialogs().Expect("SaveDialog", [&](QWidget& dialog) {
      auto& files = static_cast<QFileDialog&>(dialog);
      EXPECT_EQ(files.nameFilters(),
                QStringList({"Tvx Backup (*.TvxBackup)", "Zip backup (*.zip)", "All (*)"}));
      // The test depends on Qt's own dialog: a native one would not offer the child line edit
      // looked up next.
      EXPECT_TRUE(files.testOption(QFileDialog::DontUseNativeDialog));
      auto& name = Find<QLineEdit>(files, "fileNameEdit");
      name.clear();
      QTest::keyClicks(&name, c.Typed);
      SaveScreenshot(files, "SaveDialog");
      // QFileDialog declares accept() protected, so it is called through QDialog, where it is
      // public; being virtual, it still runs the file dialog's version.
      static_cast<QDialog&>(files).accept();
    });
    std::string fileName;
    tvwidgets::TFileDialogSpec spec{.Title = "Backup",
                                    .Filter = "Tvx Backup|*.TvxBackup|Zip backup|*.zip|All|*.*",
                                    .DefaultExt = "TvxBackup",
                                    .InitialDir = Dir.Path()};
    ASSERT_TRUE(tvwidgets::SaveFileDialog(spec, fileName));
    // Only a bare name was typed, so the full path also shows that InitialDir was used.
    EXPECT_EQ(fileName, Dir.File(c.Chosen));
  }
}

TEST_F(DialogsTest, FolderDialogAnswersTheFolderChosenAsBytes) {
  // A folder name that is not 1252 text crosses unchanged: paths are the file system's bytes.
  const std::string folder = Dir.File(
      "B\xC3\xBC"
      "ro");
  // The folder must exist before the dialog opens, since Directory mode accepts only existing
  // folders.
  std::filesystem::create_directories(folder);
  Dialogs().Expect("FolderDialog", [&](QWidget& dialog) {
    auto& files = static_cast<QFileDialog&>(dialog);
    EXPECT_EQ(files.fileMode(), QFileDialog::Directory);
    // Qt takes names as QString, so the bytes are decoded with the file system's encoding here,
    // and the final comparison checks that they come back the same.
    files.selectFile(QFile::decodeName(folder.c_str()));
    SaveScreenshot(files, "FolderDialog");
    static_cast<QDialog&>(files).accept();
  });
  // Starts at the parent folder, so the result can equal the expected folder only if the selection
  // was written back.
  std::string chosen = Dir.Path();
  ASSERT_TRUE(tvwidgets::SelectFolder("Backup folder", chosen));
  EXPECT_EQ(chosen, folder);
}

}  // namespace
