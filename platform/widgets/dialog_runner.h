#pragma once
// TDialogRunner: how the program shows its dialogs. Every modal dialog goes through RunModal,
// and the modeless windows that tests must see through ShowModeless. The program's runner runs
// the dialog's own loop (inside the application's guard); the test harness has a scripted one.
//
// GUI thread only. The dialog must outlive the call.

#include <QDialog>

namespace tvwidgets {

class TDialogRunner {
 public:
  virtual ~TDialogRunner() = default;
  // Shows the dialog modally and answers its result code.
  virtual int RunModal(QDialog& dialog) = 0;
  virtual void ShowModeless(QWidget& window) = 0;
};

// The program's: exec() for modal dialogs, show() and raise for modeless windows.
class TProgramDialogRunner : public TDialogRunner {
 public:
  int RunModal(QDialog& dialog) override;
  void ShowModeless(QWidget& window) override;
};

}  // namespace tvwidgets
