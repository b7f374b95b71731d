/*
 * Builds the frameless box at fixed pixel positions: the constructor makes the widgets, then hands
 * the chosen picture path to FormCreate, which fills them and settles their stacking. Execute
 * makes one dialog for the length of a modal run, and ShowAbout just forwards to it.
 */
#include "ui/shell/about_dialog.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <filesystem>

#include "data/new_database.h"
#include "data/utilities.h"
#include "platform/image/image.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/grid/grid_image.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/pictograms.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

constexpr int KWidth = 420;
constexpr int KHeight = 300;
// 400 by 200 pixels, ten in from the left, right and top edges; the built-in picture and the
// file's are both sized to it.
const QRect KPictureRect(10, 10, KWidth - 20, 200);

}  // namespace

TdlgAbout::TdlgAbout(QWidget* parent, const std::string& pictureFile)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("dlgAbout");
  setWindowTitle("About");
  setFixedSize(KWidth, KHeight);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  // Without a window frame the box draws its own edge.
  auto* bevel = new QFrame(this);
  bevel->setObjectName("Bevel1");
  bevel->setFrameStyle(QFrame::Box | QFrame::Plain);
  bevel->setStyleSheet("color: #8090a0;");
  bevel->setGeometry(0, 0, KWidth, KHeight);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(KPictureRect);
  Image1->setAlignment(Qt::AlignCenter);

  QFont font = this->font();
  font.setPixelSize(13);
  font.setBold(true);
  lblVersionShadow = new QLabel(this);
  lblVersionShadow->setObjectName("lblVersionShadow");
  lblVersionShadow->setFont(font);
  lblVersionShadow->setStyleSheet("color: #c0c8d0;");
  // Two pixels right of and below lblVersion, so the same text shows as a shadow behind it.
  lblVersionShadow->setGeometry(22, 227, KWidth - 40, 22);
  lblVersion = new QLabel(this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setFont(font);
  lblVersion->setStyleSheet("color: #203040;");
  lblVersion->setGeometry(20, 225, KWidth - 40, 22);

  BitBtn1 = new TqrwBitBtn(this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setText("Close");
  BitBtn1->SetModalResult(mrOk);
  BitBtn1->setDefault(true);
  BitBtn1->SetCancel(true);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance()) {
    BitBtn1->SetImages(&shared->imgXILButtons);
    BitBtn1->SetImageIndex(static_cast<int>(TBitBtnKind::bkClose) - 1);
  }
  BitBtn1->setGeometry(KWidth - 110, KHeight - 42, 96, 30);

  // Last, because FormCreate writes to Image1, both labels and BitBtn1.
  FormCreate(pictureFile.empty() ? tvdata::ProgramShareFolder() + "/" + AboutPictureFileName : pictureFile);
}

void TdlgAbout::FormCreate(const std::string& pictureFile) {
  // Drawn before the file is looked at, so the label has a picture whatever happens below.
  Image1->setPixmap(DrawAboutPicture(KPictureRect.width(), KPictureRect.height()));
  // With an error code, exists does not throw: a path that cannot be examined counts as absent.
  std::error_code error;
  if (std::filesystem::exists(pictureFile, error)) {
    // A picture that does not decode leaves the built-in one.
    try {
      const QImage image = tvwidgets::gridparts::ToQImage(tvimage::DecodeImageFile(pictureFile));
      // Scaled to fit without distortion: an 800 by 200 picture becomes 400 by 100, and the
      // label's alignment centres it.
      Image1->setPixmap(QPixmap::fromImage(
          image.scaled(KPictureRect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      FPictureLoaded = true;
    } catch (const tvimage::EImageError&) {
    }
  }
  const QString version = "Version: " + tvwidgets::TextToQString(tvdata::VersionText());
  lblVersion->setText(version);
  lblVersion->raise();
  lblVersionShadow->setText(lblVersion->text());
  BitBtn1->raise();
}

void TdlgAbout::Execute(QWidget* parent) {
  TdlgAbout dialog(parent);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    dialog.move(screen->availableGeometry().center() - dialog.rect().center());
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog);
}

void ShowAbout(QWidget* parent) {
  TdlgAbout::Execute(parent);
}

}  // namespace tvui
