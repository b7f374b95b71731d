/*
 * Builds the OK / Cancel row and places a dialog; nothing here puts the returned box into a
 * layout, so the caller does that.
 */
#include "ui/dialogs/dialog_parts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include "ui/shell/main_window.h"

namespace tvui {

QDialogButtonBox* AddOkCancel(QDialog& dialog, QPushButton*& ok, QPushButton*& cancel, const char* okHint,
                              const char* cancelHint) {
  auto* buttons = new QDialogButtonBox(&dialog);
  ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("BtnOK");
  ok->setDefault(true);
  cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("BtnCancel");
  if (okHint) ok->setToolTip(okHint);
  if (cancelHint) cancel->setToolTip(cancelHint);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return buttons;
}

// The size is settled first because half of it is subtracted: with the main window's centre at
// (500, 400), a 200 x 100 dialog has its centre at (99, 49) and moves to (401, 351).
void CentreOnMainWindow(QDialog& dialog) {
  dialog.adjustSize();
  if (TFormMain* main = FormMain(); main && main->isVisible())
    dialog.move(main->frameGeometry().center() - dialog.rect().center());
}

}  // namespace tvui
