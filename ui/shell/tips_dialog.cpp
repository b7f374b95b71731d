/*
 * Shows numbered tips in one shared dialog and remembers which of them the user has switched off.
 * The texts come from the tips INI file, while the switches and the place in the rotation live in
 * the settings. Outside edit mode a tip is shown only if ShouldShowTip agrees; it is then loaded
 * into the widgets, shown and marked, which keeps it from coming up twice while the dialog object
 * lives. FAllOff is the dialog's copy of the global switch, so code that changes the setting has
 * to update both.
 */
#include "ui/shell/tips_dialog.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "data/exceptions.h"
#include "data/new_database.h"
#include "data/settings_folders.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/pictograms.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

constexpr const char* KTipsSection = "Tips";
// The spelling is part of the stored key; with another one, choices already saved would no longer
// be found.
constexpr const char* KSurpressAll = "Surpress All";
constexpr const char* KCurrentTip = "CurrentTip";

TdlgTips* GInstance = nullptr;
// Not owned: whoever passes it to SetFiles must keep it alive while tips are in use.
tvini::TIniFile* GSettingsOverride = nullptr;
std::string GTipsFileOverride;

// Looks at the override on each call, so a settings file given to SetFiles counts at once, also
// for a dialog already made.
tvini::TIniFile& Settings() {
  return GSettingsOverride ? *GSettingsOverride : tvdata::AppIniFile();
}

// The INI class's failure as a message the user reads as it is (it names the file).
template <typename Body>
void Writing(Body body) {
  try {
    body();
  } catch (const tvini::EIniFileError& error) {
    throw tvdata::ENonLoggedException(error.what());
  }
}

}  // namespace

bool ShowTip(int tip, int flags) {
  TdlgTips& dialog = TdlgTips::Instance();
  // The test for a visible dialog keeps a tip on the screen from being overwritten by another.
  if (dialog.isVisible() || dialog.AllOff()) return false;
  // Edit mode passes over the tip's own switch and the list of shown tips, so a tip can be opened
  // for editing repeatedly. The global switch above still stops it.
  if (!(flags & TipEditMode) && !dialog.ShouldShowTip(tip)) return false;
  dialog.SetEditMode(flags & TipEditMode);
  dialog.LoadTip(tip);
  // Puts the box back to "Always show this tip" for the new tip. An index set in code does not
  // emit activated, so cbxShowTipsClick does not run.
  dialog.cbxShowTips->setCurrentIndex(0);
  dialog.ShowTipWindow(flags);
  dialog.MarkTipShown(tip);
  return true;
}

bool ShowNextTip(int flags) {
  TdlgTips& dialog = TdlgTips::Instance();
  if (dialog.AllOff()) return false;
  const int64_t start = dialog.TipsFile().ReadInteger("RandomTip", "StartTip", 0);
  const int64_t end = dialog.TipsFile().ReadInteger("RandomTip", "EndTip", 0);
  // A StartTip that is missing or 0 means there is no rotation.
  if (start == 0 || end < start) return false;
  // With StartTip 1, EndTip 20 and no stored place, tip 1 comes first and 2 is stored; after tip
  // 20 the place returns to 1. Each call moves one step, so a call that meets a tip switched off
  // shows nothing and answers false.
  const int current = static_cast<int>(Settings().ReadInteger(KTipsSection, KCurrentTip, start));
  bool shown = false;
  if (dialog.ShouldShowTip(current)) {
    dialog.SetEditMode(false);
    dialog.LoadTip(current);
    dialog.cbxShowTips->setCurrentIndex(0);
    dialog.ShowTipWindow(flags);
    dialog.MarkTipShown(current);
    shown = true;
  }
  // The rotation moves on also past a tip switched off.
  Settings().WriteInteger(KTipsSection, KCurrentTip, current + 1 > end ? start : current + 1);
  return shown;
}

void ShowStartupTip() {
  ShowNextTip(TipModeless);
}

TdlgTips& TdlgTips::Instance() {
  if (!GInstance) GInstance = new TdlgTips();  // freed by FreeInstance
  return *GInstance;
}

bool TdlgTips::HasInstance() {
  return GInstance != nullptr;
}

// The dialog has no parent that would delete it, so it lives until this call. A later Instance
// makes a new one with an empty list of shown tips.
void TdlgTips::FreeInstance() {
  delete GInstance;
  GInstance = nullptr;
}

// The tips path is read only when the dialog is made, so set it before the first Instance or after
// FreeInstance. A null pointer and an empty path select the defaults.
void TdlgTips::SetFiles(tvini::TIniFile* settings, const std::string& tipsFile) {
  GSettingsOverride = settings;
  GTipsFileOverride = tipsFile;
}

std::string TdlgTips::DefaultTipsFile() {
  return tvdata::ProgramShareFolder() + "/" + TipsFileName;
}

bool TdlgTips::GetShowTips() {
  return !Settings().ReadBool(KTipsSection, KSurpressAll, false);
}

void TdlgTips::SetShowTips(bool show) {
  // Written first: if this throws, the dialog's copy stays as it was and still agrees with the
  // settings.
  Writing([&] { Settings().WriteBool(KTipsSection, KSurpressAll, !show); });
  if (GInstance) GInstance->FAllOff = !show;
}

void TdlgTips::ResetTips() {
  // Erasing the section also removes CurrentTip, so the rotation begins again at StartTip.
  Writing([] { Settings().EraseSection(KTipsSection); });
  if (GInstance) {
    GInstance->FShownTips.clear();
    // The reset switches the tips on again in this run too, as the settings now say.
    GInstance->FAllOff = false;
  }
}

std::string TdlgTips::TipSection(int tip) {
  return "Tip-#" + std::to_string(tip);
}

// Tip 7 has the section "Tip-#7" in the tips file and the key "Tip-#7 Show" in the settings.
std::string TdlgTips::ShowKey(int tip) {
  return TipSection(tip) + " Show";
}

TdlgTips::TdlgTips() : QDialog(nullptr) {
  setObjectName("dlgTips");
  setWindowTitle("Tip");
  // Null when no shared module exists; the buttons then go without pictures.
  const TDataModuleShared* shared = TDataModuleShared::Instance();

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(DrawPicture(TPicture::Tip, TBadge::None, 48));
  Image1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Image1->setFixedWidth(64);

  edtHeader = new QLineEdit(this);
  edtHeader->setObjectName("edtHeader");
  edtHeader->setFrame(false);
  QFont bold = edtHeader->font();
  bold.setBold(true);
  bold.setPixelSize(15);
  edtHeader->setFont(bold);

  mmoBlurb = new QPlainTextEdit(this);
  mmoBlurb->setObjectName("mmoBlurb");
  mmoBlurb->setFrameShape(QFrame::NoFrame);

  edtContext = new QLineEdit(this);
  edtContext->setObjectName("edtContext");
  edtContext->setFrame(false);

  BitBtn1 = new TqrwBitBtn(this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setText("Close");
  BitBtn1->setToolTip("Close this screen");
  BitBtn1->setDefault(true);
  BitBtn1->SetCancel(true);
  BitBtn1->SetModalResult(mrOk);
  btnMoreInfo = new TqrwBitBtn(this);
  btnMoreInfo->setObjectName("btnMoreInfo");
  btnMoreInfo->setText("Help");
  btnMoreInfo->setToolTip("Show help for the selected tip");
  if (shared) {
    BitBtn1->SetImages(&shared->imgXILButtons);
    BitBtn1->SetImageIndex(static_cast<int>(TBitBtnKind::bkClose) - 1);
    btnMoreInfo->SetImages(&shared->imgXILButtons);
    btnMoreInfo->SetImageIndex(static_cast<int>(TBitBtnKind::bkHelp) - 1);
  }
  btnSave = new QPushButton("Save", this);
  btnSave->setObjectName("btnSave");
  // Keeps Save from becoming the button that Enter presses when it has the focus.
  btnSave->setAutoDefault(false);

  cbxShowTips = new QComboBox(this);
  cbxShowTips->setObjectName("cbxShowTips");
  // cbxShowTipsClick tests these by position: 0 changes nothing, 1 is this tip and 2 is all tips.
  cbxShowTips->addItems({"Always show this tip", "Disable this tip", "Disable ALL tips"});

  auto* text = new QVBoxLayout;
  text->addWidget(edtHeader);
  text->addWidget(mmoBlurb, 1);
  text->addWidget(edtContext);
  auto* top = new QHBoxLayout;
  top->addWidget(Image1);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cbxShowTips);
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnMoreInfo);
  buttons->addWidget(BitBtn1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(460, 250);

  // The page behind the text is white, as a note on paper.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  connect(btnSave, &QPushButton::clicked, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { btnSaveClick(); }); });
  btnMoreInfo->OnClick = [this] { btnMoreInfoClick(); };
  BitBtn1->OnClick = [this] { BitBtn1Click(); };
  connect(cbxShowTips, &QComboBox::activated, this,
          [this](int index) { tvwidgets::TApplication::Instance().Guard([&] { cbxShowTipsClick(index); }); });
  // Comes last because it calls SetEditMode, which needs the widgets made above.
  FormCreate();
}

// Covers a dialog deleted in another way than through FreeInstance, so that GInstance is not left
// dangling.
TdlgTips::~TdlgTips() {
  if (GInstance == this) GInstance = nullptr;
}

void TdlgTips::FormCreate() {
  FTips =
      std::make_unique<tvini::TIniFile>(GTipsFileOverride.empty() ? DefaultTipsFile() : GTipsFileOverride);
  FAllOff = Settings().ReadBool(KTipsSection, KSurpressAll, false);
  FShownTips.clear();
  FShownTips.reserve(2);
  SetEditMode(false);
}

// A tip found switched off joins the list of shown ones, so its setting is not read again.
// Switching it back on in the settings takes effect after ResetTips or with a new dialog.
bool TdlgTips::ShouldShowTip(int tip) {
  if (FAllOff) return false;
  // Numbers are kept in 16 bits, so tips must stay within 0 to 65535; 65537 would count as tip 1.
  const auto number = static_cast<uint16_t>(tip);
  if (std::find(FShownTips.begin(), FShownTips.end(), number) != FShownTips.end()) return false;
  const bool show = Settings().ReadBool(KTipsSection, ShowKey(tip), true);
  if (!show) FShownTips.push_back(number);
  return show;
}

void TdlgTips::MarkTipShown(int tip) {
  FShownTips.push_back(static_cast<uint16_t>(tip));
}

void TdlgTips::LoadTip(int tip) {
  FCurrentTip = tip;
  const std::string section = TipSection(tip);
  FHeader = FTips->ReadString(section, "Header", "No header");
  QString text = tvwidgets::TextToQString(FTips->ReadString(section, "Tip", ""));
  // The file holds a line break as the two characters /n, so "One/nTwo" becomes two lines.
  text.replace(QRegularExpression("/n", QRegularExpression::CaseInsensitiveOption), "\r\n");
  FText = tvwidgets::QStringToText(text);
  FKeyword = FTips->ReadString(section, "Keyword", "");
  FContext = static_cast<int>(FTips->ReadInteger(section, "Context Id", 0));

  setWindowTitle(QString("Tip #%1: %2").arg(tip).arg(tvwidgets::TextToQString(FHeader)));
  edtHeader->setText(tvwidgets::TextToQString(FHeader));
  edtHeader->deselect();
  edtHeader->setCursorPosition(0);
  // The memo shows each CR LF as one line break.
  mmoBlurb->setPlainText(QString(text).replace("\r\n", "\n"));
  edtContext->setText(QString::number(FContext));
  edtContext->deselect();
  btnMoreInfo->setEnabled(!FKeyword.empty() || FContext != 0);
}

void TdlgTips::SaveTip() {
  const std::string section = TipSection(FCurrentTip);
  const std::string header = tvwidgets::QStringToText(edtHeader->text());
  QString blurb = mmoBlurb->toPlainText();
  // CR LF goes first so that the pair becomes one /n; replacing the single characters first would
  // give two.
  blurb.replace("\r\n", "/n").replace("\n", "/n").replace("\r", "/n");
  const std::string text = tvwidgets::QStringToText(blurb);
  bool isNumber = false;
  // Text that is not a whole number, an empty field included, is saved as context 0.
  const int context = edtContext->text().trimmed().toInt(&isNumber);
  FContext = isNumber ? context : 0;
  Writing([&] {
    FTips->WriteString(section, "Header", header);
    FTips->WriteString(section, "Tip", text);
    FTips->WriteInteger(section, "Context Id", FContext);
  });
  // Reached only when the three writes went through.
  FHeader = header;
}

void TdlgTips::SetEditMode(bool on) {
  mmoBlurb->setReadOnly(!on);
  edtHeader->setReadOnly(!on);
  btnSave->setVisible(on);
  edtContext->setVisible(on);
}

void TdlgTips::ShowTipWindow(int flags) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // On an area of 1920 by 1040 at the origin, a dialog of 460 by 250 has its centre at (229,
    // 124) and the area at (959, 519), so it moves to (730, 395).
    move(area.center() - rect().center());
  }
  if (flags & TipModeless) {
    // Set before the window is shown, since Qt hides a window whose flags change. The modal branch
    // clears it again because the same dialog serves both ways.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setModal(false);
    tvwidgets::TApplication::Instance().DialogRunner().ShowModeless(*this);
  } else {
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  }
}

void TdlgTips::DisableThisTip() {
  // A failed write throws before close, so the window stays open.
  Writing([&] { Settings().WriteBool(KTipsSection, ShowKey(FCurrentTip), false); });
  close();
}

void TdlgTips::DisableAllTips() {
  SetShowTips(false);
  FAllOff = true;
  close();
}

void TdlgTips::showEvent(QShowEvent* event) {
  // FormShow: no text selected in the header and the context.
  edtHeader->deselect();
  edtContext->deselect();
  QDialog::showEvent(event);
}

void TdlgTips::btnSaveClick() {
  SaveTip();
}

void TdlgTips::btnMoreInfoClick() {
  // The context number wins when a tip has both a context and a keyword.
  if (FContext > 0)
    ShowHelpContext(FContext);
  else if (!FKeyword.empty())
    ShowHelpKeyword(FKeyword);
}

void TdlgTips::cbxShowTipsClick(int index) {
  if (index == 1)
    DisableThisTip();
  else if (index == 2)
    DisableAllTips();
}

void TdlgTips::BitBtn1Click() {
  close();
}

}  // namespace tvui
