#pragma once
// Parts the program's small dialogs share: the OK / Cancel row and the placing over the main
// window. GUI thread only.

class QDialog;
class QDialogButtonBox;
class QPushButton;

namespace tvui {

// OK (default; "BtnOK") and Cancel ("BtnCancel") in a button box that accepts and rejects the
// dialog; a hint given goes on its button.
QDialogButtonBox* AddOkCancel(QDialog& dialog, QPushButton*& ok, QPushButton*& cancel,
                              const char* okHint = nullptr, const char* cancelHint = nullptr);
// Sizes the dialog to its contents and centres it on the main window while that shows.
void CentreOnMainWindow(QDialog& dialog);

}  // namespace tvui
