// The tips dialog on a fixture tips file and settings file: the start-up rotation, the switches,
// edit mode, the Help button and the modeless start-up window.

#include "ui/shell/tips_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <filesystem>
#include <fstream>

#include "platform/ini/ini_file.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TdlgTips;

// Runs the tips dialog over a small tips file and a settings file and checks what it shows,
// returns and stores. Each expected showing is queued before the call that opens the dialog, since
// the queued handler inspects it, and closes it when modal, while that call is still running. The
// dialog is one static instance with static file settings, so the fixture frees and sets them
// afresh for each test and each simulated program start. Switches and the rotation's position
// outlive such a start in the settings file; the record of tips already shown does not.
constexpr const char* KTips =
    "[RandomTip]\nStartTip=3\nEndTip=5\n"
    "[Tip-#3]\nHeader=Three\nTip=The third\n"
    "[Tip-#4]\nHeader=Four\nTip=The fourth\n"
    "[Tip-#5]\nHeader=Five\nTip=The fifth\nKeyword=Rents\n"
    "[Tip-#7]\nHeader=Seven\nTip=a/nb/Nc\nKeyword=Topic\nContext Id=0\n"
    "[Tip-#9]\nHeader=Nine\nTip=Plain\nContext Id=9\n";

class TipsDialogTest : public tvtest::TScreenTest {
 protected:
  TipsDialogTest() {
    TipsFolder = Dir.File("share");
    // The folder has to exist before WriteTips, because an ofstream creates a file but no
    // directories and would fail without a word.
    std::filesystem::create_directories(TipsFolder);
    WriteTips(KTips);
    NewRun();
    // Help requests are collected instead of opening a help window. The lambda holds this, so the
    // destructor has to take it out again.
    tvui::SetHelpOpener([this](const tvui::THelpRequest& request) { Requests.push_back(request); });
  }
  // This body runs before the members are destroyed, so the dialog goes while Settings, to which
  // it was given a pointer, still exists.
  ~TipsDialogTest() override {
    TdlgTips::FreeInstance();
    TdlgTips::SetFiles(nullptr, "");
    tvui::SetHelpOpener(nullptr);
  }

  std::string TipsFile() const { return TipsFolder + "/tenvora.tip"; }
  // The temporary stream truncates the file and closes it at the end of the statement, so the new
  // text is complete on disk before the next read.
  void WriteTips(const std::string& text) { std::ofstream(TipsFile()) << text; }
  // A new start of the program: a new dialog over the same files.
  void NewRun() {
    TdlgTips::FreeInstance();
    TdlgTips::SetFiles(&Settings, TipsFile());
  }
  // Expects the tips dialog, modal, and closes it with Close; records its title.
  void ExpectTip(std::function<void(TdlgTips&)> check = nullptr) {
    // The title is recorded before the check runs, so a showing counts in Titles even when the
    // check closes the dialog itself.
    tvtest::Dialogs().Expect("dlgTips", [this, check](QWidget& d) {
      Titles.push_back(d.windowTitle().toStdString());
      if (check) check(static_cast<TdlgTips&>(d));
      // A check that picks a combo entry has already closed the dialog; Close is clicked only if
      // it is still open.
      if (d.isVisible()) tvtest::Click(d, "BitBtn1");
    });
  }
  std::string Setting(const std::string& key) { return Settings.ReadString("Tips", key, "<none>"); }

  tvui::TDataModuleShared Shared;
  std::string TipsFolder;
  tvini::TIniFile Settings{Dir.File("settings.ini")};
  std::vector<std::string> Titles;
  std::vector<tvui::THelpRequest> Requests;
};

TEST_F(TipsDialogTest, TheRotationShowsOneTipAStartAndWrapsToItsStart) {
  for (int run = 0; run < 3; ++run) {
    NewRun();
    ExpectTip();
    EXPECT_TRUE(tvui::ShowNextTip(0)) << run;
    // CurrentTip holds the tip for the next start, not the one just shown: 4 after tip 3, 5 after
    // tip 4, and 3 again after tip 5, because EndTip is 5.
    EXPECT_EQ(Setting("CurrentTip"), std::to_string(run == 2 ? 3 : 4 + run)) << run;
  }
  EXPECT_EQ(Titles, (std::vector<std::string>{"Tip #3: Three", "Tip #4: Four", "Tip #5: Five"}));

  // A tip switched off: that start shows nothing and the rotation still moves on.
  Settings.WriteString("Tips", "CurrentTip", "4");
  Settings.WriteString("Tips", "Tip-#4 Show", "0");
  NewRun();
  EXPECT_FALSE(tvui::ShowNextTip(0));
  // The position went from 4 to 5 although nothing was shown, so a switched-off tip uses up one
  // start instead of handing it to the next tip.
  EXPECT_EQ(Setting("CurrentTip"), "5");
  // Only edit mode shows it.
  EXPECT_FALSE(tvui::ShowTip(4, 0));
  ExpectTip();
  EXPECT_TRUE(tvui::ShowTip(4, tvui::TipEditMode));
  EXPECT_EQ(Titles.back(), "Tip #4: Four");
}

TEST_F(TipsDialogTest, NoRotationLeavesTheCurrentTipAlone) {
  // Three ways to have no rotation: a start of 0, an end below the start, and no RandomTip section
  // at all.
  for (const char* rotation :
       {"[RandomTip]\nStartTip=0\nEndTip=5\n", "[RandomTip]\nStartTip=5\nEndTip=4\n", ""}) {
    WriteTips(rotation);
    Settings.WriteString("Tips", "CurrentTip", "2");
    NewRun();
    EXPECT_FALSE(tvui::ShowNextTip(0)) << rotation;
    EXPECT_EQ(Setting("CurrentTip"), "2") << rotation;
  }
  // A tip without a section: "No header", no text, no help.
  ExpectTip([](TdlgTips& d) {
    EXPECT_EQ(d.edtHeader->text(), "No header");
    EXPECT_EQ(d.mmoBlurb->toPlainText(), "");
    EXPECT_FALSE(d.btnMoreInfo->isEnabled());
  });
  // The last pass left the tips file empty, so tip 40 has no section. Asked for by number it still
  // shows, with the fallback header in its title.
  EXPECT_TRUE(tvui::ShowTip(40, 0));
  EXPECT_EQ(Titles.back(), "Tip #40: No header");
}

TEST_F(TipsDialogTest, ATipShowsOnceARunExceptInEditMode) {
  ExpectTip();
  EXPECT_TRUE(tvui::ShowTip(3, 0));
  // No dialog is queued here: the second plain request in the same run returns false and opens
  // nothing.
  EXPECT_FALSE(tvui::ShowTip(3, 0));
  ExpectTip();
  EXPECT_TRUE(tvui::ShowTip(3, tvui::TipEditMode));
  ExpectTip();
  EXPECT_TRUE(tvui::ShowTip(3, tvui::TipEditMode));
  // The shell services' slot: forced is edit mode.
  ExpectTip([](TdlgTips& d) { EXPECT_TRUE(d.btnSave->isVisible()); });
  Shell.ShowTip(3, true);
  // Not forced, and tip 3 has been shown in this run, so nothing opens and no expectation is
  // queued.
  Shell.ShowTip(3, false);
  // The next run shows it again.
  NewRun();
  ExpectTip([](TdlgTips& d) { EXPECT_FALSE(d.btnSave->isVisible()); });
  Shell.ShowTip(3, false);
  // One plain showing, two in edit mode, one forced through the shell and one after NewRun make
  // five; the refused calls add no title.
  EXPECT_EQ(Titles.size(), 5u);
}

TEST_F(TipsDialogTest, DisablingTipsFromTheComboStopsThemUntilSwitchedOnOrReset) {
  ExpectTip([](TdlgTips& d) {
    EXPECT_EQ(d.cbxShowTips->currentIndex(), 0);
    d.cbxShowTips->setCurrentIndex(1);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test sends it
    // by hand. Index 1 switches off this tip, index 2 all tips.
    emit d.cbxShowTips->activated(1);
    EXPECT_FALSE(d.isVisible());
  });
  EXPECT_TRUE(tvui::ShowTip(4, 0));
  EXPECT_EQ(Setting("Tip-#4 Show"), "0");

  ExpectTip([](TdlgTips& d) {
    // Shown again, the combo starts at its first item.
    EXPECT_EQ(d.cbxShowTips->currentIndex(), 0);
    d.cbxShowTips->setCurrentIndex(2);
    emit d.cbxShowTips->activated(2);
  });
  EXPECT_TRUE(tvui::ShowTip(3, 0));
  EXPECT_EQ(Setting("Surpress All"), "1");
  EXPECT_FALSE(TdlgTips::GetShowTips());
  EXPECT_FALSE(tvui::ShowTip(5, 0));
  // The switch for all tips also stops edit mode, whereas the switch of a single tip does not.
  EXPECT_FALSE(tvui::ShowTip(5, tvui::TipEditMode));
  EXPECT_FALSE(tvui::ShowNextTip(0));
  NewRun();
  // The switch is read back from the settings file, so a new start does not lift it.
  EXPECT_FALSE(tvui::ShowTip(5, 0));

  TdlgTips::SetShowTips(true);
  EXPECT_EQ(Setting("Surpress All"), "0");
  ExpectTip();
  EXPECT_TRUE(tvui::ShowTip(5, 0));
  // Tip 4 stays switched off until the reset.
  EXPECT_FALSE(tvui::ShowTip(4, 0));

  TdlgTips::SetShowTips(false);
  Settings.WriteString("Tips", "CurrentTip", "5");
  // The reset removes the whole section, and with it the general switch, the switch of tip 4 and
  // the stored position 5.
  TdlgTips::ResetTips();
  EXPECT_FALSE(Settings.SectionExists("Tips"));
  EXPECT_TRUE(TdlgTips::GetShowTips());
  ExpectTip();
  EXPECT_TRUE(tvui::ShowTip(4, 0));
  // The rotation starts again at its first tip.
  ExpectTip();
  EXPECT_TRUE(tvui::ShowNextTip(0));
  EXPECT_EQ(Titles.back(), "Tip #3: Three");
  EXPECT_EQ(Setting("CurrentTip"), "4");
}

TEST_F(TipsDialogTest, EditModeShowsLineBreaksAndWritesThemBackWithTheContext) {
  ExpectTip([](TdlgTips& d) {
    // "/n" in any case is a line break.
    EXPECT_EQ(d.mmoBlurb->document()->blockCount(), 3);
    EXPECT_EQ(d.mmoBlurb->toPlainText(), "a\nb\nc");
    EXPECT_TRUE(d.mmoBlurb->isReadOnly());
    EXPECT_TRUE(d.edtHeader->isReadOnly());
    EXPECT_FALSE(d.btnSave->isVisible());
    EXPECT_FALSE(d.edtContext->isVisible());
  });
  EXPECT_TRUE(tvui::ShowTip(7, 0));

  ExpectTip([](TdlgTips& d) {
    EXPECT_FALSE(d.mmoBlurb->isReadOnly());
    EXPECT_TRUE(d.btnSave->isVisible());
    EXPECT_TRUE(d.edtContext->isVisible());
    EXPECT_EQ(d.edtContext->text(), "0");
    tvtest::SaveScreenshot(d, "tips_edit_mode");
    d.edtHeader->setText("Seven, again");
    d.mmoBlurb->setPlainText("first\nsecond");
    d.edtContext->setText("12");
    tvtest::Click(d, "btnSave");
    // Save also updates the dialog's own context number, not just the file.
    EXPECT_EQ(d.Context(), 12);
  });
  EXPECT_TRUE(tvui::ShowTip(7, tvui::TipEditMode));
  // A separate reader on the same path shows that the values reached the disk. Keyword has no part
  // in the edit and must come through the save unchanged.
  tvini::TIniFile tips(TipsFile());
  EXPECT_EQ(tips.ReadString("Tip-#7", "Tip", ""), "first/nsecond");
  EXPECT_EQ(tips.ReadString("Tip-#7", "Header", ""), "Seven, again");
  EXPECT_EQ(tips.ReadString("Tip-#7", "Context Id", ""), "12");
  EXPECT_EQ(tips.ReadString("Tip-#7", "Keyword", ""), "Topic");

  // A context that is not a number is saved as 0.
  ExpectTip([](TdlgTips& d) {
    d.edtContext->setText("twelve");
    tvtest::Click(d, "btnSave");
  });
  EXPECT_TRUE(tvui::ShowTip(7, tvui::TipEditMode));
  // The 0 replaces the 12 saved before, so bad input overwrites the old context and does not keep
  // it.
  EXPECT_EQ(tvini::TIniFile(TipsFile()).ReadString("Tip-#7", "Context Id", ""), "0");
}

TEST_F(TipsDialogTest, ATipsFileThatCannotBeWrittenMakesSaveShowTheError) {
  ExpectTip([this](TdlgTips& d) {
    // The folder goes away under the dialog: nothing can be written there any more.
    std::filesystem::rename(TipsFolder, TipsFolder + "-gone");
    d.mmoBlurb->setPlainText("changed");
    tvtest::Click(d, "btnSave");
    // A failed save leaves the dialog open with the edited text; ExpectTip then closes it.
    EXPECT_TRUE(d.isVisible());
  });
  // The error box opens during the Save click, inside the first handler, so both expectations have
  // to be queued before ShowTip.
  tvtest::Dialogs().Expect("MessageError", [this](QWidget& box) {
    EXPECT_TRUE(tvtest::MessageText(box).contains(QString::fromStdString(TipsFile())))
        << tvtest::MessageText(box).toStdString();
    tvtest::Click(box, "ButtonOK");
  });
  EXPECT_TRUE(tvui::ShowTip(3, tvui::TipEditMode));
  // The moved file still holds the old text, so the failed save changed nothing in it.
  EXPECT_EQ(tvini::TIniFile(TipsFolder + "-gone/tenvora.tip").ReadString("Tip-#3", "Tip", ""), "The third");
}

TEST_F(TipsDialogTest, HelpOpensTheTipsContextElseItsKeywordAndIsOffWithoutEither) {
  ExpectTip([](TdlgTips& d) { EXPECT_FALSE(d.btnMoreInfo->isEnabled()); });
  EXPECT_TRUE(tvui::ShowTip(3, 0));
  ExpectTip([](TdlgTips& d) {
    EXPECT_TRUE(d.btnMoreInfo->isEnabled());
    tvtest::Click(d, "btnMoreInfo");
  });
  EXPECT_TRUE(tvui::ShowTip(5, 0));
  ExpectTip([](TdlgTips& d) { tvtest::Click(d, "btnMoreInfo"); });
  EXPECT_TRUE(tvui::ShowTip(9, 0));
  // The tests below index the list, so a wrong count must stop here. Tip 3 adds no request, tip 5
  // a keyword and tip 9 a context.
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Kind, tvui::THelpRequest::TKind::Keyword);
  EXPECT_EQ(Requests[0].Keyword, "Rents");
  EXPECT_EQ(Requests[1].Kind, tvui::THelpRequest::TKind::Context);
  EXPECT_EQ(Requests[1].Context, 9);
}

TEST_F(TipsDialogTest, TheStartupTipIsModelessAndOnTopAndBlocksOtherTips) {
  // Queued directly, not through ExpectTip, which would click Close: the window has to stay open
  // for the checks after the call.
  tvtest::Dialogs().Expect("dlgTips", [](QWidget& d) {
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
  });
  Settings.WriteString("Tips", "CurrentTip", "5");
  tvui::ShowStartupTip();
  TdlgTips& dialog = TdlgTips::Instance();
  ASSERT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_EQ(dialog.windowTitle(), "Tip #5: Five");
  tvtest::SaveScreenshot(dialog, "tips_startup");
  // While it is open no other tip shows.
  EXPECT_FALSE(tvui::ShowTip(3, 0));
  // An open window refuses even edit mode, which otherwise passes the once-a-run rule.
  EXPECT_FALSE(tvui::ShowTip(3, tvui::TipEditMode));
  tvtest::Click(dialog, "BitBtn1");
  EXPECT_FALSE(dialog.isVisible());
  // ShowTip(5, 2) in the next run: the same window, shown at once.
  NewRun();
  tvtest::Dialogs().Expect("dlgTips", [](QWidget&) {});
  EXPECT_TRUE(tvui::ShowTip(5, tvui::TipModeless));
  EXPECT_TRUE(TdlgTips::Instance().isVisible());
  EXPECT_EQ(TdlgTips::Instance().windowTitle(), "Tip #5: Five");
}

TEST(TipsFile, TheShippedTipsCoverTheNumbersTheProgramAsksFor) {
  tvini::TIniFile tips(TdlgTips::DefaultTipsFile());
  for (int tip : {1, 2, 113}) EXPECT_TRUE(tips.SectionExists(TdlgTips::TipSection(tip))) << tip;
  const int64_t start = tips.ReadInteger("RandomTip", "StartTip", 0);
  const int64_t end = tips.ReadInteger("RandomTip", "EndTip", 0);
  // A missing StartTip reads as 0 and fails here, before the loop could pass over an empty range.
  ASSERT_GT(start, 0);
  ASSERT_GE(end, start);
  // Each number in the range needs a section and a text, since the rotation reaches them one after
  // the other.
  for (int64_t tip = start; tip <= end; ++tip) {
    EXPECT_TRUE(tips.SectionExists(TdlgTips::TipSection(static_cast<int>(tip)))) << tip;
    EXPECT_NE(tips.ReadString(TdlgTips::TipSection(static_cast<int>(tip)), "Tip", ""), "") << tip;
  }
}

}  // namespace
