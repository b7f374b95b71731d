// TqrwFormSize on the offscreen screen: restore, save, section names, the owner checks and the
// magnet rules.

#include "ui/components/form_size.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "platform/ini/ini_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvui::EFormSizeError;
using tvui::TqrwFormSize;

// Runs the component that restores and saves a dialog's geometry against a real ini file in a
// temporary folder. Make builds a dialog with its component but restores nothing, so a test can
// seed the file or change the public switches before it calls Loaded. Geometry goes back to the
// file on Save, on closing the dialog or on destroying it, and Read then looks at the keys. SetUp
// takes the screen's rectangle, so expected positions are worked out from the size in use. The
// magnet rule is a static function and needs no dialog.
class FormSizeTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override { Screen = QGuiApplication::primaryScreen()->geometry(); }

  // A dialog of the designed size with its component on the test's file, not restored yet.
  TqrwFormSize& Make(int width = 400, int height = 300) {
    // A dialog left from an earlier call is destroyed by this assignment and may save to the same
    // file on its way out, so the looping tests reset Form themselves first.
    Form = std::make_unique<QDialog>();
    Form->setObjectName("dlgSample");
    Form->resize(width, height);
    auto* size = new TqrwFormSize(Form.get());
    // Must be off for the explicit name to count: with it on, StoredSaveName is empty.
    size->SetUseApplicationNameForSaveName(false);
    size->SetSaveName(File);
    return *size;
  }
  std::string Read(const std::string& key, const std::string& section = "dlgSample") {
    return Ini.ReadString(section, key, "<none>");
  }

  QRect Screen;
  // The order of these members matters. File needs Folder and Ini needs File when they are
  // initialised, and Form, declared last, is destroyed first, while the folder its final save
  // writes to still exists.
  tvtest::TTempDir Folder;
  std::string File = Folder.File("forms.ini");
  tvini::TIniFile Ini{File};
  std::unique_ptr<QDialog> Form;
};

TEST_F(FormSizeTest, NothingSavedCentresByIntegerDivisionAndMaximizes) {
  const struct {
    int Width, Height;
    bool Maximise;
  } cases[] = {{400, 300, true}, {401, 301, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Width);
    TqrwFormSize& size = Make(c.Width, c.Height);
    size.MaximiseScreenIfNotSaved = c.Maximise;
    size.Loaded();
    // The odd size checks the rounding: on a screen 1000 wide, a width of 401 gives (1000 - 401) /
    // 2 = 299, with the half pixel dropped.
    EXPECT_EQ(Form->geometry().topLeft(),
              QPoint((Screen.width() - c.Width) / 2, (Screen.height() - c.Height) / 2));
    EXPECT_EQ(Form->isMaximized(), c.Maximise);
    // Going, the window saves where it is: the next case starts from nothing again.
    Form.reset();
    // remove returns true only if there was a file, so this also proves that destroying the dialog
    // saved it.
    EXPECT_TRUE(std::filesystem::remove(File));
  }
}

TEST_F(FormSizeTest, ALeftEdgeBeforeTheDesktopIsClampedAndTheSizeNoLongerKept) {
  Ini.WriteInteger("dlgSample", "Left", -50);
  Ini.WriteInteger("dlgSample", "Top", 10);
  Ini.WriteInteger("dlgSample", "Right", 650);
  Ini.WriteInteger("dlgSample", "Bottom", 510);
  Ini.WriteString("dlgSample", "Maximized", "0");
  TqrwFormSize& size = Make();
  size.Loaded();
  // The saved rectangle is 700 by 500 (650 + 50 and 510 - 10), but once the left edge is clamped
  // its size is dropped and only the top of 10 is kept.
  EXPECT_EQ(Form->geometry(), QRect(Screen.left(), 10, 400, 300)) << "the designed size";
  EXPECT_FALSE(size.SaveSize);
  // Emptied so that the keys found after closing come from that save alone; otherwise the seeded
  // Right and Bottom would still be there.
  Ini.EraseSection("dlgSample");
  Form->show();
  Form->close();
  EXPECT_EQ(Read("Left"), "0");
  EXPECT_EQ(Read("Right"), "<none>");
  EXPECT_EQ(Read("Bottom"), "<none>");
}

TEST_F(FormSizeTest, ARectangleBeyondTheScreenMovesBackKeepingItsSize) {
  Ini.WriteInteger("dlgSample", "Left", Screen.width() - 300);
  Ini.WriteInteger("dlgSample", "Top", Screen.height() - 100);
  Ini.WriteInteger("dlgSample", "Right", Screen.width() + 200);
  Ini.WriteInteger("dlgSample", "Bottom", Screen.height() + 150);
  Ini.WriteString("dlgSample", "Maximized", "0");
  Make().Loaded();
  // Right and Bottom are left plus width and top plus height, so the saved size is 500 by 250. It
  // sticks out by 200 and 150, and the origin moves back by just that: width - 300 - 200 and
  // height - 100 - 150.
  EXPECT_EQ(Form->geometry(), QRect(Screen.width() - 500, Screen.height() - 250, 500, 250));
  EXPECT_FALSE(Form->isMaximized());
}

TEST_F(FormSizeTest, ClosedMaximizedKeepsTheNormalRectangleAndReopensMaximized) {
  Make().Loaded();
  // Back to the normal state first, so that setGeometry sets the normal rectangle that maximizing
  // must not overwrite in the file.
  Form->showNormal();
  Form->setGeometry(40, 50, 420, 310);
  Form->showMaximized();
  ASSERT_TRUE(Form->isMaximized());
  Form->close();
  EXPECT_EQ(Read("Maximized"), "1");
  EXPECT_EQ(Read("Left"), "40");
  EXPECT_EQ(Read("Top"), "50");
  // 40 + 420, the normal rectangle's edge and not the maximized window's.
  EXPECT_EQ(Read("Right"), "460");
  EXPECT_EQ(Read("Bottom"), "360");
  Form.reset();

  Make().Loaded();
  Form->show();
  EXPECT_TRUE(Form->isMaximized());
  Form->showNormal();
  EXPECT_EQ(Form->geometry(), QRect(40, 50, 420, 310));
}

TEST_F(FormSizeTest, SaveWritesAtOnceAndDestructionSavesOnceMore) {
  TqrwFormSize& size = Make();
  // Save is expected to write even with SavePosition off; Right becomes 10 + 300 = 310.
  size.SavePosition = false;
  Form->setGeometry(10, 20, 300, 200);
  size.Save();
  EXPECT_EQ(Read("Right"), "310");
  EXPECT_EQ(Read("Maximized"), "0");
  size.SavePosition = true;
  Form->setGeometry(11, 21, 300, 200);
  // The window has moved by one pixel since Save, so a Left of 11 can only come from the save on
  // destruction.
  Form.reset();
  EXPECT_EQ(Read("Left"), "11");
}

TEST_F(FormSizeTest, SectionNamesFileNamesAndOwners) {
  TqrwFormSize& size = Make();
  EXPECT_EQ(size.SaveKey, "dlgSample") << "the owner's name";
  size.SaveKey = "FormMain";
  EXPECT_EQ(size.SectionName(), "FormMain");
  size.SaveUser = true;
  EXPECT_EQ(size.SectionName(), "FormMain-" + TqrwFormSize::LoginName());
  size.SaveMachine = true;
  // The user comes before the machine, each after a hyphen, whichever switch was set first.
  EXPECT_EQ(size.SectionName(), "FormMain-" + TqrwFormSize::LoginName() + "-" + TqrwFormSize::HostName());
  EXPECT_FALSE(TqrwFormSize::LoginName().empty());
  EXPECT_FALSE(TqrwFormSize::HostName().empty());

  int asked = 0;
  size.OnBeforeGetFilename = [&](TqrwFormSize& sender) {
    ++asked;
    sender.SetSaveName(Folder.File("other.ini"));
  };
  EXPECT_EQ(size.GetSaveName(), Folder.File("other.ini"));
  EXPECT_EQ(asked, 1);
  // The form saves its geometry again when it closes after this body: `asked` is gone by then.
  size.OnBeforeGetFilename = nullptr;
  size.SetUseApplicationNameForSaveName(true);
  EXPECT_EQ(size.StoredSaveName(), "");

  const struct {
    const char* Case;
    // A function, so that each owner is made only when its case runs. The child widget belongs to
    // Form and goes with it.
    std::function<QWidget*()> Owner;
    const char* Message;
  } owners[] = {
      {"none", [] { return nullptr; }, "Control parent must be a form!"},
      {"a child widget", [this] { return new QWidget(Form.get()); }, "Control parent must be a form!"},
      {"a second one", [this] { return Form.get(); }, "The form already contains a TqrwFormSize component"},
  };
  for (const auto& o : owners) {
    SCOPED_TRACE(o.Case);
    try {
      TqrwFormSize second(o.Owner());
      ADD_FAILURE() << "no error";
    } catch (const EFormSizeError& error) {
      EXPECT_STREQ(error.what(), o.Message);
    }
  }
}

TEST_F(FormSizeTest, AnEmptyKeyOrFileNameLeavesTheFileAlone) {
  for (const bool emptyKey : {true, false}) {
    SCOPED_TRACE(emptyKey);
    TqrwFormSize& size = Make();
    if (emptyKey)
      size.SaveKey.clear();
    else
      size.SetSaveName("");
    size.Loaded();
    EXPECT_FALSE(Form->isMaximized()) << "nothing restored";
    Form->show();
    size.Save();
    Form.reset();
    // Neither Save nor the destruction may create the file, and the fixture's open Ini object must
    // not have done so either.
    EXPECT_FALSE(std::filesystem::exists(File));
  }
}

TEST_F(FormSizeTest, MagnetSnapsToTheWorkAreaInItsOrder) {
  // The area spans x 0 to 1000 and y 30 to 730, so a 200 by 100 window touches the right edge at x
  // 800 and the bottom at y 630. At distance 32, x 31 snaps and x 32 does not. The 800 high window
  // first snaps to y 30, then the bottom rule moves it to 730 - 800 = -70.
  const QRect area(0, 30, 1000, 700);  // a panel along the top
  const QSize size(200, 100);
  const struct {
    QPoint Proposed, Snapped;
  } cases[] = {
      {{100, 300}, {100, 300}},  // far from every edge
      {{31, 300}, {0, 300}},     // near the left
      {{32, 300}, {32, 300}},    // just outside the distance
      {{100, 61}, {100, 30}},    // near the top: below the panel
      {{100, 610}, {100, 630}},  // near the bottom
      {{770, 300}, {800, 300}},  // near the right
      {{-40, 700}, {0, 630}},    // off to the bottom left
  };
  for (const auto& c : cases)
    EXPECT_EQ(TqrwFormSize::MagnetPosition(c.Proposed, size, area, 32), c.Snapped)
        << c.Proposed.x() << "," << c.Proposed.y();
  // A window higher than the area: the bottom rule comes after the top one.
  EXPECT_EQ(TqrwFormSize::MagnetPosition({100, 40}, QSize(200, 800), area, 32), QPoint(100, -70));
}

}  // namespace
