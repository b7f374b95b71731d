// The About box: the version on both labels, the picture file when it decodes, the built-in picture
// when it does not.

#include "ui/shell/about_dialog.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <fstream>

#include "data/utilities.h"
#include "platform/widgets/application.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/shared_images.h"

namespace {

class AboutDialogTest : public tvtest::TScreenTest {
 protected:
  // A member, so that it exists before the dialogs a test makes and outlives them, the one inside
  // ShowAbout included.
  tvui::TDataModuleShared Shared;
};

TEST_F(AboutDialogTest, APictureFileThatDoesNotDecodeLeavesTheBuiltInPicture) {
  const std::string damaged = Dir.File("damaged.dat");
  // PNG's signature and then nothing that decodes.
  std::ofstream(damaged, std::ios::binary) << "\x89PNG\r\n\x1a\nnot a picture";
  // This file is not created, so the dialog has nothing to load; its picture is the reference the
  // damaged file's dialog is compared with.
  tvui::TdlgAbout builtIn(nullptr, Dir.File("missing.dat"));
  tvui::TdlgAbout notDecoded(nullptr, damaged);
  EXPECT_FALSE(builtIn.PictureLoaded());
  EXPECT_FALSE(notDecoded.PictureLoaded());
  EXPECT_EQ(notDecoded.Image1->pixmap().toImage(), builtIn.Image1->pixmap().toImage());

  const QString version = QString::fromStdString("Version: " + tvdata::VersionText());
  EXPECT_EQ(notDecoded.lblVersion->text(), version);
  EXPECT_EQ(notDecoded.lblVersionShadow->text(), version);
  EXPECT_TRUE(notDecoded.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(notDecoded.BitBtn1->text(), "Close");
  EXPECT_EQ(notDecoded.BitBtn1->ModalResult(), tvui::mrOk);

  // Queued before RunModal, which does not return until the dialog ends. The click on BitBtn1 ends
  // it with that button's modal result, mrOk, checked below.
  tvtest::Dialogs().Expect("dlgAbout", [](QWidget& d) {
    tvtest::SaveScreenshot(d, "about_built_in");
    tvtest::Click(d, "BitBtn1");
  });
  EXPECT_EQ(tvwidgets::TApplication::Instance().DialogRunner().RunModal(notDecoded), tvui::mrOk);
}

TEST_F(AboutDialogTest, APictureFileThatDecodesReplacesIt) {
  const std::string file = Dir.File("tenvora.dat");
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(QColor(10, 120, 30));
  // The format is named because QImage would otherwise choose it by the suffix, and .dat tells it
  // nothing. PNG is lossless, so the exact color can be expected back.
  ASSERT_TRUE(picture.save(QString::fromStdString(file), "PNG"));
  tvui::TdlgAbout dialog(nullptr, file);
  EXPECT_TRUE(dialog.PictureLoaded());
  const QImage shown = dialog.Image1->pixmap().toImage();
  EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(10, 120, 30));
}

TEST_F(AboutDialogTest, ShowAboutShowsTheBoxModallyUntilCloseAndFreesIt) {
  tvtest::Dialogs().Expect("dlgAbout", [](QWidget& d) {
    EXPECT_TRUE(tvtest::Find<QLabel>(d, "lblVersion").text().startsWith("Version: "));
    tvtest::Click(d, "BitBtn1");
  });
  tvui::ShowAbout();
  // Hidden windows are in this list too, so a box that was only closed and not freed would still
  // be found.
  for (QWidget* window : QApplication::topLevelWidgets()) EXPECT_NE(window->objectName(), "dlgAbout");
}

}  // namespace
