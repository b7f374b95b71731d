/*
 * Adds image files as rows of a caller's photo dataset and lets the user step through the rows and
 * edit their notes. AddImageFile checks and decodes a file first, then settles the row still
 * pending and inserts a new one, which is left pending. SettlePendingRow is the common step before
 * OK, another image or navigation, and decides whether that row is posted or dropped. The controls
 * are bound through DataSource by EditPhotos, not by the constructor, and unbound in the
 * destructor.
 */
#include "ui/dialogs/photo_edit_dialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "data/data_module_rows.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/image/image.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/db_image_view.h"
#include "platform/widgets/editors/db_navigator.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/components/form_size.h"
#include "ui/dialogs/dialog_buttons.h"
#include "ui/dialogs/list_dialog_parts.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// A dataset without the field, a null value and an empty string all count as no picture.
bool HasPicture(tvds::TDataSet& photos) {
  const tvds::TField* photo = photos.FindField("Photo");
  return photo && !photo->IsNull() && !photo->AsString().empty();
}

// Thrown for a file refused before the image layer reads it.
class ERefusedFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

TdlgEditPhotos::TdlgEditPhotos(tvds::TDataSet& photos) : QDialog(tvwidgets::DialogParent()), FPhotos(photos) {
  setObjectName("dlgEditPhotos");
  setWindowTitle("Edit Photos");
  DataSource.SetName("DataSource");
  const TDataModuleShared* shared = TDataModuleShared::Instance();

  TBItemaddImages = new QAction("Open Images", this);
  TBItemaddImages->setObjectName("TBItemaddImages");
  TBItemaddImages->setToolTip("Add images from file");
  connect(TBItemaddImages, &QAction::triggered, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { TBItemaddImagesClick(); }); });
  TBItemShowNotes = new QAction("Show Notes", this);
  TBItemShowNotes->setObjectName("TBItemShowNotes");
  TBItemShowNotes->setToolTip("Show Notes");
  TBItemShowNotes->setCheckable(true);
  // Checked before toggled is connected: the handler uses PanelNotes, which is still null at this
  // point.
  TBItemShowNotes->setChecked(true);
  connect(TBItemShowNotes, &QAction::toggled, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { TBItemShowNotesClick(); }); });
  if (shared) {
    TBItemaddImages->setIcon(shared->ImageList24Actions.Icon(0));
  }
  ToolBar = new tvwidgets::TToolBar("AdvToolBar1", "Photos", this);
  ToolBar->SetLocked(true);
  AdvToolBarButton1 = &ToolBar->AddButton(*TBItemaddImages, "AdvToolBarButton1");
  TBButtonShowNotes = &ToolBar->AddButton(*TBItemShowNotes, "TBButtonShowNotes");
  ToolBar->AddSeparator("AdvToolBarSeparator1");
  wwDBNavigator1 = new tvwidgets::TDBNavigator(this);
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->setToolTip("Navigate between entered photos");
  // Delete is left out because settling could drop a new row without a picture, and the delete
  // would then act on whatever row is current afterwards.
  wwDBNavigator1->BeforeAction = [this](tvwidgets::TNavigateButton button) {
    if (button != tvwidgets::TNavigateButton::Delete) SettlePendingRow();
  };
  ToolBar->AddWidget(wwDBNavigator1);

  ImageEnDBView1 = new tvwidgets::TDBImageView(this);
  ImageEnDBView1->setObjectName("ImageEnDBView1");
  ImageEnDBView1->setMinimumSize(240, 180);

  PanelNotes = new QFrame(this);
  PanelNotes->setObjectName("PanelNotes");
  DBMemo2 = new tvwidgets::TDBMemo(PanelNotes);
  DBMemo2->setObjectName("DBMemo2");
  DBMemo2->setToolTip("Notes on the selected photo");
  DBMemo2->setMinimumWidth(200);
  auto* notes = new QVBoxLayout(PanelNotes);
  notes->setContentsMargins(0, 0, 0, 0);
  notes->addWidget(DBMemo2);

  BitBtnOK = MakeDialogButton(this, "BitBtnOK", TBitBtnKind::bkOK, "OK");
  BitBtnOK->setDefault(true);
  BitBtnOK->OnClick = [this] { BitBtnOKClick(); };
  BitBtnCancel = MakeDialogButton(this, "BitBtnCancel", TBitBtnKind::bkCancel, "Cancel");
  BitBtnCancel->OnClick = [this] { BitBtnCancelClick(); };
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("PanelButtons");
  buttons->addButton(BitBtnOK, QDialogButtonBox::AcceptRole);
  buttons->addButton(BitBtnCancel, QDialogButtonBox::RejectRole);
  auto* bottom = new QHBoxLayout;
  if (photos.FindField("ShowInReport")) {
    dbCheckShow = new tvwidgets::TDBCheckBox(this);
    dbCheckShow->setObjectName("dbCheckShow");
    dbCheckShow->setText("Show In Report");
    bottom->addWidget(dbCheckShow);
  }
  bottom->addStretch(1);
  bottom->addWidget(buttons);

  auto* middle = new QHBoxLayout;
  middle->addWidget(ImageEnDBView1, 3);
  middle->addWidget(PanelNotes, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ToolBar);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);
  resize(700, 480);

  qrwFormSize1 = MakeFormSize(*this, "dlgEditPhotos");
}

// DataSource is a member and is destroyed before the base class deletes the child widgets.
// Unbinding them here keeps them from holding a pointer to a data source that is gone.
TdlgEditPhotos::~TdlgEditPhotos() {
  ImageEnDBView1->Bind(nullptr, {});
  DBMemo2->Bind(nullptr, {});
  if (dbCheckShow) dbCheckShow->Bind(nullptr, {});
  wwDBNavigator1->SetDataSource(nullptr);
  DataSource.SetDataSet(nullptr);
}

// The first file is added before the controls are bound, so a cancelled or refused file ends the
// call with nothing shown. The dialog's own result is not used: closing it with Cancel also
// answers true.
bool TdlgEditPhotos::EditPhotos(tvds::TDataSet& photos, bool openFileFirst) {
  TdlgEditPhotos dialog(photos);
  if (openFileFirst) {
    std::string fileName;
    if (!dialog.AskImageFile(fileName) || !dialog.AddImageFile(fileName)) return false;
  }
  dialog.DataSource.SetDataSet(&photos);
  dialog.ImageEnDBView1->Bind(&dialog.DataSource, "Photo");
  dialog.DBMemo2->Bind(&dialog.DataSource, "Caption");
  if (dialog.dbCheckShow) dialog.dbCheckShow->Bind(&dialog.DataSource, "ShowInReport");
  dialog.wwDBNavigator1->SetDataSource(&dialog.DataSource);
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog);
  return true;
}

// For example, "PNG (*.png);;JPEG (*.jpg *.jpeg)" becomes "PNG|*.png|JPEG|*.jpg;*.jpeg". An entry
// without a pattern list in parentheses is skipped.
std::string TdlgEditPhotos::OpenFilter() {
  // "Name (*.a *.b);;..." into "Name|*.a;*.b|...": the names without their patterns.
  std::string result;
  const std::string filter = tvimage::ImageFileFilter();
  size_t at = 0;
  while (at < filter.size()) {
    size_t end = filter.find(";;", at);
    if (end == std::string::npos) end = filter.size();
    const std::string entry = filter.substr(at, end - at);
    at = end + 2;
    const size_t open = entry.rfind(" (");
    if (open == std::string::npos || entry.back() != ')') continue;
    // Drops the " (" and the closing bracket: "PNG (*.png)" has 11 characters and open is 3, so 5
    // characters are taken from position 5, giving "*.png".
    std::string patterns = entry.substr(open + 2, entry.size() - open - 3);
    for (char& c : patterns)
      if (c == ' ') c = ';';
    if (!result.empty()) result += '|';
    result += entry.substr(0, open) + '|' + patterns;
  }
  return result;
}

bool TdlgEditPhotos::AskImageFile(std::string& fileName) {
  return tvdata::ShellServices().OpenFileDialog({.Title = "Open Images", .Filter = OpenFilter()}, fileName);
}

bool TdlgEditPhotos::AddImageFile(const std::string& fileName) {
  tvimage::TPhotoJpegs jpegs;
  try {
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    // A file of exactly 104857600 bytes passes and one byte more is refused. When the size cannot
    // be read, the decoder is left to accept or refuse the file.
    if (!error && static_cast<int64_t>(size) > KMaxPhotoFileBytes)
      throw ERefusedFile("the file is larger than 100 MB");
    const tvimage::TImage image = tvimage::DecodeImageFile(fileName);
    jpegs = tvimage::PhotoJpegs(image, FPhotos.FindField("Thumbnail") != nullptr);
  } catch (const std::exception& error) {
    tvwidgets::ShowWarning(
        QString("The file \"%1\" could not be added as a photo: %2")
            .arg(QFile::decodeName(fileName.c_str()), tvwidgets::TextToQString(error.what())));
    return false;
  }
  if (!FPhotos.Active()) FPhotos.Open();
  // Reached only once the JPEGs are ready, so a refused file cannot disturb the pending row. If
  // posting that row throws, the error leaves this method before a new row is inserted.
  SettlePendingRow();
  FPhotos.Insert();
  FPhotos.FieldByName("Photo").SetAsString(jpegs.Photo);
  if (tvds::TField* thumbnail = FPhotos.FindField("Thumbnail")) thumbnail->SetAsString(jpegs.Thumbnail);
  return true;
}

// Does nothing unless a row is being edited or inserted. UpdateRecord comes before the picture
// test, so the test sees the row as it will be posted. Only an insert can be dropped; an edited
// row without a picture is still posted.
void TdlgEditPhotos::SettlePendingRow() {
  if (!FPhotos.Active() || !tvdata::Editing(FPhotos)) return;
  FPhotos.UpdateRecord();
  if (FPhotos.State() == tvds::TDataSetState::dsInsert && !HasPicture(FPhotos))
    FPhotos.Cancel();
  else
    FPhotos.Post();
}

void TdlgEditPhotos::BitBtnOKClick() {
  SettlePendingRow();
}

// Rows posted earlier stay. After three images added in a row, the first two were posted when the
// next one came in, so only the third is dropped.
void TdlgEditPhotos::BitBtnCancelClick() {
  if (FPhotos.Active() && tvdata::Editing(FPhotos)) FPhotos.Cancel();
}

void TdlgEditPhotos::TBItemaddImagesClick() {
  std::string fileName;
  if (AskImageFile(fileName)) AddImageFile(fileName);
}

void TdlgEditPhotos::TBItemShowNotesClick() {
  PanelNotes->setVisible(TBItemShowNotes->isChecked());
}

// Escape and the window's close box arrive here through QDialog, so they drop the pending row as
// the Cancel button does. Running the cancel a second time is harmless, since no row is in edit by
// then.
void TdlgEditPhotos::reject() {
  tvwidgets::TApplication::Instance().Guard([this] { BitBtnCancelClick(); });
  QDialog::reject();
}

}  // namespace tvui
