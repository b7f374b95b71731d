#pragma once
// TFormReportSelection ("Report Selection", help context 20): the form of the report selection
// rules (data/report_prompts.h), made per call around the object given and shown modally.
//
// - ListBox1 lists the object's Items() in their order (sorted); the run actions (Preview, Print,
//   Edit, Time (not visible) and Email) are enabled only while an item is selected; Exit closes.
// - PopupMenuHidden: "Show hidden reports" (checked while they are shown), "Show report" and
//   "Hide report", enabled and shown as the rules' PopupState says. While hidden reports are
//   shown a hidden item that is not selected is painted on silver.
// - qrwFormSize1 keeps the geometry in the section "FormReportSelection" of the program's
//   settings file, centred when nothing is saved, not maximised; nothing else is kept.
//
// The rules object must outlive the form. GUI thread only.

#include <QDialog>

class QAction;
class QListWidget;
class QMenu;
class QToolBar;

namespace tvdata {
class TReportSelection;
}  // namespace tvdata

namespace tvui {

class TqrwFormSize;

class TFormReportSelection : public QDialog {
 public:
  explicit TFormReportSelection(tvdata::TReportSelection& rules);
  static void Execute(tvdata::TReportSelection& rules);

  // Shows the rules' list again, keeping the selected name where it still is.
  void Refill();
  void PopupMenuHiddenPopup();

  QListWidget* ListBox1 = nullptr;
  QToolBar* ToolBar1 = nullptr;
  QMenu* PopupMenuHidden = nullptr;
  QAction* ActionPreview = nullptr;
  QAction* ActionPrint = nullptr;
  QAction* ActionEdit = nullptr;
  QAction* ActionTime = nullptr;
  QAction* ActionEmail = nullptr;
  QAction* ActionExit = nullptr;
  QAction* ActionShowHidden = nullptr;
  QAction* ActionShowReport = nullptr;
  QAction* ActionHideReport = nullptr;
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  void UpdateActions();

  tvdata::TReportSelection& FRules;
};

}  // namespace tvui
