// The screen tests' world: the sample fixture, the fixed font, the clock and the screenshots.

#include <gtest/gtest-spi.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <filesystem>

#include "data/data_catalogue.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/dialogs.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvtest::Dialogs;

// Checks the fixture that the screen tests stand on: its private database copy, fixed date, single
// font, repeatable screenshots and scripted dialogs. Dialogs are scripted ahead: Expect registers
// a handler under a window's object name, and the handler runs when that window is shown.
// VerifyAndClear then reports the expectations that no window met.
class HarnessTest : public tvtest::TScreenTest {};

TEST_F(HarnessTest, TheSampleDatabaseOpensOnACopyAtTheFixedDate) {
  tvdata::TDataModuleData& module = OpenModule();
  EXPECT_GT(module.PropertyCount(), 0);
  EXPECT_GT(module.QueryInteger("select count(*) from Income"), 0);
  EXPECT_EQ(Clock.Today(), tvds::EncodeDate(2015, 2, 20));
  EXPECT_FALSE(User->GetAutoCalcRent());
  // The test writes to its copy only.
  module.ExecSql("delete from Income");
  // Means something only because the count was above 0 before the delete.
  EXPECT_EQ(module.QueryInteger("select count(*) from Income"), 0);
  EXPECT_EQ(module.DbPrimary().Directory(), Dir.File("db"));
  EXPECT_TRUE(std::filesystem::exists(tvtest::SampleDatabaseFolder() + "/" + tvtest::SampleMarkerName));
}

TEST_F(HarnessTest, OneFontStandsForTheFamiliesTheFormsName) {
  EXPECT_EQ(QApplication::font().family(), tvtest::ScreenFontFamily);
  // QFontInfo gives the font really chosen, while QFont::family would just repeat the name asked
  // for.
  for (const char* family : {"MS Sans Serif", "Tahoma", "Segoe UI", "Verdana"})
    EXPECT_EQ(QFontInfo(QFont(family, 10)).family(), tvtest::ScreenFontFamily) << family;
  EXPECT_EQ(qgetenv("TZ"), "UTC");
  EXPECT_EQ(QLocale().name(), "en_US");
  EXPECT_FALSE(QGuiApplication::primaryScreen()->geometry().isEmpty());
  // At a ratio of 1 a screenshot has one pixel for each widget unit.
  EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
}

TEST_F(HarnessTest, TheUiFontRuleTakesTheFamilyAndKeepsTheRest) {
  QFont font("Courier", 14);
  font.setBold(true);
  font.setItalic(true);
  tvwidgets::ApplyUiFont(font);
  EXPECT_EQ(font.family(), tvtest::ScreenFontFamily);
  EXPECT_EQ(font.pointSize(), 14);
  EXPECT_TRUE(font.bold());
  EXPECT_TRUE(font.italic());

  QWidget form;
  form.setFont(QFont("Courier", 11));
  auto* title = new QLabel("Title", &form);
  QFont big("Courier", 16);
  big.setBold(true);
  // A font set on the label itself is not replaced by the form's, so ApplyFormUiFont has to reach
  // this label separately; the plain one inherits.
  title->setFont(big);
  auto* plain = new QLabel("Plain", &form);
  tvwidgets::ApplyFormUiFont(form);
  EXPECT_EQ(form.font().family(), tvtest::ScreenFontFamily);
  EXPECT_EQ(form.font().pointSize(), 11);
  EXPECT_EQ(title->font().family(), tvtest::ScreenFontFamily);
  EXPECT_EQ(title->font().pointSize(), 16);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(plain->font().family(), tvtest::ScreenFontFamily);
}

TEST_F(HarnessTest, ScreenshotsGoWhereTheScriptSaysAndAreTheSameEachTime) {
  QImage first, second;
  for (QImage* image : {&first, &second}) {
    // Registered before ShowWarning, which returns only once the box is closed; the click on
    // ButtonOK at the end of the handler does that.
    Dialogs().Expect("MessageWarning", [image](QWidget& box) {
      const std::string path = tvtest::SaveScreenshot(box, "HarnessWarning");
      EXPECT_EQ(path, tvtest::ScreenshotFolder() + "/HarnessWarning.png");
      EXPECT_NE(path.find("/test-screenshots/tests_ui/"), std::string::npos);
      // Loaded at once, because the second round writes to the same path.
      EXPECT_TRUE(image->load(QString::fromStdString(path)));
      tvtest::Click(box, "ButtonOK");
    });
    tvwidgets::ShowWarning("The same text, the same pixels.");
  }
  // Two null images compare equal, so without this check a failed load would pass as a match.
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first, second);
}

TEST_F(HarnessTest, AModelessWindowIsShownAndItsHandlerRunsOnIt) {
  QWidget alert;
  alert.setObjectName("AlertWindow");
  alert.setWindowTitle("Alerts");
  bool visible = false;
  Dialogs().Expect("AlertWindow", [&](QWidget& window) { visible = window.isVisible(); });
  tvwidgets::TApplication::Instance().DialogRunner().ShowModeless(alert);
  // Already true here, so the handler ran before ShowModeless returned.
  EXPECT_TRUE(visible);
  EXPECT_TRUE(alert.isVisible());
}

TEST_F(HarnessTest, AnUnexpectedDialogFailsTheTestAndDoesNotHang) {
  // The failure it raises is the one this test expects.
  testing::TestPartResultArray failures;
  {
    // Catches failures only within this block; its destructor restores normal reporting, so the
    // checks below count for the test itself.
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    tvwidgets::ShowInfo("Nobody expects this.");
    // No such dialog follows, so this expectation is still open when VerifyAndClear runs.
    Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    Dialogs().VerifyAndClear();
  }
  // Stops here on a wrong count, since asking the array for a result it does not hold aborts the
  // program.
  ASSERT_EQ(failures.size(), 2);
  EXPECT_NE(
      std::string(failures.GetTestPartResult(0).message())
          .find(
              "Unexpected dialog \"MessageInformation\" titled \"Tenvora\" saying \"Nobody expects this.\""),
      std::string::npos);
  EXPECT_NE(std::string(failures.GetTestPartResult(1).message())
                .find("The dialog \"MessageConfirm\" was expected but not shown"),
            std::string::npos);
}

}  // namespace
