#pragma once
// TdlgTips: the tips dialog, one instance for the process (TdlgTips::Instance), hidden, not freed,
// when closed.
//
// Files:
// - The tips file "tenvora.tip" in the program's share folder, an INI file: section "RandomTip"
//   with "StartTip" and "EndTip" (the start-up rotation; 0: none), one section "Tip-#<n>" a tip
//   with "Header" ("No header"), "Tip" (line breaks written "/n"), "Keyword" and "Context Id" (the
//   help topic). Missing, it reads as empty. Edit mode writes a tip back; a file that cannot be
//   written (the installed share folder is read-only) shows the INI class's error naming it.
// - The settings file (AppIniFile), section "Tips": "Surpress All" (spelled so), "CurrentTip" (the
//   tip of the next start-up) and "<tip section> Show" (0: that tip is switched off).
// SetFiles points both elsewhere (tests); it takes effect for the next instance made.
//
// ShowTip flags: 1 edit mode, which also shows a tip switched off or shown already in this run;
// 2 modeless and on top (the call returns at once), else modal through the dialog runner.
// While the dialog is visible no other tip is shown.
//
// GUI thread only. The application must outlive the instance: the main block (and the tests) free
// it with FreeInstance before the application goes.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini/ini_file.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tvui {

class TqrwBitBtn;

enum TTipFlags : int { TipEditMode = 1, TipModeless = 2 };

inline constexpr const char* TipsFileName = "tenvora.tip";

bool ShowTip(int tip, int flags);
bool ShowNextTip(int flags);
// The start-up tip: ShowNextTip modeless.
void ShowStartupTip();

class TdlgTips : public QDialog {
 public:
  static TdlgTips& Instance();
  static bool HasInstance();
  static void FreeInstance();
  // nullptr / "": AppIniFile and the share folder's tips file.
  static void SetFiles(tvini::TIniFile* settings, const std::string& tipsFile);
  // The share folder's "tenvora.tip".
  static std::string DefaultTipsFile();

  static bool GetShowTips();
  static void SetShowTips(bool show);
  // Erases the settings' "Tips" section: every switch, the rotation's place and "Surpress All".
  static void ResetTips();

  static std::string TipSection(int tip);
  static std::string ShowKey(int tip);

  bool ShouldShowTip(int tip);
  void MarkTipShown(int tip);
  void LoadTip(int tip);
  void SaveTip();
  void SetEditMode(bool on);
  void ShowTipWindow(int flags);
  void DisableThisTip();
  void DisableAllTips();

  bool AllOff() const { return FAllOff; }
  void SetAllOff(bool allOff) { FAllOff = allOff; }
  int CurrentTip() const { return FCurrentTip; }
  int Context() const { return FContext; }
  const std::string& Keyword() const { return FKeyword; }
  tvini::TIniFile& TipsFile() { return *FTips; }
  const std::vector<uint16_t>& ShownTips() const { return FShownTips; }
  void ClearShownTips() { FShownTips.clear(); }

  QLabel* Image1;
  QLineEdit* edtHeader;
  QPlainTextEdit* mmoBlurb;
  QLineEdit* edtContext;
  TqrwBitBtn* BitBtn1;
  TqrwBitBtn* btnMoreInfo;
  QPushButton* btnSave;
  QComboBox* cbxShowTips;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TdlgTips();
  ~TdlgTips() override;
  void FormCreate();
  void btnSaveClick();
  void btnMoreInfoClick();
  void cbxShowTipsClick(int index);
  void BitBtn1Click();

  std::unique_ptr<tvini::TIniFile> FTips;
  int FCurrentTip = 0;
  std::string FHeader;
  std::string FText;
  std::string FKeyword;
  int FContext = 0;
  bool FAllOff = false;
  std::vector<uint16_t> FShownTips;
};

}  // namespace tvui
