/*
 * Runs a modal dialog's own loop within a modal scope and the application's guard, with Rejected
 * as the answer when exec() yields none.
 */
#include "platform/widgets/dialog_runner.h"

#include "platform/widgets/application.h"

namespace tvwidgets {

int TProgramDialogRunner::RunModal(QDialog& dialog) {
  int result = QDialog::Rejected;
  TApplication::TModalScope modal(TApplication::Instance());
  TApplication::Instance().Guard([&] { result = dialog.exec(); });
  return result;
}

void TProgramDialogRunner::ShowModeless(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace tvwidgets
