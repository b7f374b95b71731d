#pragma once
// TdlgAbout: the About box. Borderless, white, centred on the screen: the picture Image1 (the
// built-in one, or "tenvora.dat" from the program's share folder when that file decodes as an
// image; a file that does not is ignored), the version "Version: " + VersionText in lblVersion
// over its shadow lblVersionShadow, and BitBtn1 "Close" (modal result OK).
//
// GUI thread only.

#include <QDialog>
#include <string>

class QLabel;

namespace tvui {

class TqrwBitBtn;

inline constexpr const char* AboutPictureFileName = "tenvora.dat";

class TdlgAbout : public QDialog {
 public:
  // `pictureFile` "": the share folder's "tenvora.dat".
  explicit TdlgAbout(QWidget* parent = nullptr, const std::string& pictureFile = "");

  // ShowAbout: made, shown modally through the dialog runner and freed.
  static void Execute(QWidget* parent);

  // True when Image1 shows the picture file rather than the built-in one.
  bool PictureLoaded() const { return FPictureLoaded; }

  QLabel* Image1;
  QLabel* lblVersionShadow;
  QLabel* lblVersion;
  TqrwBitBtn* BitBtn1;

 private:
  void FormCreate(const std::string& pictureFile);

  bool FPictureLoaded = false;
};

// The Help menu's "About": TdlgAbout::Execute.
void ShowAbout(QWidget* parent = nullptr);

}  // namespace tvui
