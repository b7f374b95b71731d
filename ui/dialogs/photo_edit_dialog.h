#pragma once
// TdlgEditPhotos ("Edit Photos"): photographs added from image files to a caller's photo dataset
// (the data module's Photos of the current record, the inspection dialog's photographs), their
// notes edited, the rows stepped through.
//
// - "Open Images" asks for image files (only what the image layer decodes is offered); each file
//   becomes one row: the image as JPEG in Photo and, when the dataset has Thumbnail, a copy 300
//   pixels wide as JPEG in it. The row stays pending until OK, the next image or navigation.
// - An image file is outside input: a file above KMaxPhotoFileBytes is refused by its size before
//   it is read; one the image layer refuses (no known format, damage, a size past its limits) is
//   refused after; each refusal warns "The file "<name>" could not be added as a photo: <cause>",
//   inserts no row and leaves the pending row as it was.
// - A new row holding no Photo is never posted: OK, "Open Images" and navigation drop it; an
//   existing row is posted as it is. Cancel drops the pending row only.
// - "Show In Report" is there only when the dataset has ShowInReport.
// The dataset belongs to the caller and must outlive the dialog; its rows lie in the caller's
// transaction where there is one. Geometry under "dlgEditPhotos". GUI thread only.

#include <QDialog>
#include <cstdint>
#include <string>

#include "platform/dataset/data_link.h"

class QAction;
class QFrame;

namespace tvwidgets {
class TDBCheckBox;
class TDBImageView;
class TDBMemo;
class TDBNavigator;
class TToolBar;
class TToolBarButton;
}  // namespace tvwidgets

namespace tvui {

class TqrwBitBtn;
class TqrwFormSize;

inline constexpr int64_t KMaxPhotoFileBytes = int64_t{100} * 1024 * 1024;

class TdlgEditPhotos : public QDialog {
 public:
  explicit TdlgEditPhotos(tvds::TDataSet& photos);
  ~TdlgEditPhotos() override;

  // The shell service's answer. With openFileFirst the file dialog comes first: cancelled, or
  // its file refused, answers false and shows nothing. Otherwise true once the dialog was shown.
  static bool EditPhotos(tvds::TDataSet& photos, bool openFileFirst);

  // The file dialog's filter ("Name|patterns|..."), made from the image layer's list.
  static std::string OpenFilter();
  // Asks for a file; false when cancelled.
  bool AskImageFile(std::string& fileName);
  // Adds the file as a new row; false (after the warning) when it is refused.
  bool AddImageFile(const std::string& fileName);

  void BitBtnOKClick();
  void BitBtnCancelClick();
  void TBItemaddImagesClick();
  void TBItemShowNotesClick();
  void reject() override;

  tvds::TDataSource DataSource;
  tvwidgets::TToolBar* ToolBar = nullptr;
  QAction* TBItemaddImages = nullptr;
  QAction* TBItemShowNotes = nullptr;
  tvwidgets::TToolBarButton* AdvToolBarButton1 = nullptr;
  tvwidgets::TToolBarButton* TBButtonShowNotes = nullptr;
  tvwidgets::TDBNavigator* wwDBNavigator1 = nullptr;
  tvwidgets::TDBImageView* ImageEnDBView1 = nullptr;
  QFrame* PanelNotes = nullptr;
  tvwidgets::TDBMemo* DBMemo2 = nullptr;
  tvwidgets::TDBCheckBox* dbCheckShow = nullptr;
  TqrwBitBtn* BitBtnOK = nullptr;
  TqrwBitBtn* BitBtnCancel = nullptr;
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  // Posts the pending row, or drops it when it is a new row without a picture.
  void SettlePendingRow();

  tvds::TDataSet& FPhotos;
};

}  // namespace tvui
