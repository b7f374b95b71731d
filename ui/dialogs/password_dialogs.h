#pragma once
// The database password dialogs.
//
// TdlgGetPassword ("Database password required"): the one prompt of the process for the password
// of a protected database. GetDatabasePassword serves every caller (the sessions' password
// events, the remote login): the first request makes the prompt and shows it through the dialog
// runner's modeless entry, application-modal, so no other window takes input while an engine
// call waits in its password event. Each request waits in an event loop of its own that the
// prompt's closing ends; a request made while the prompt is open brings it to the front and
// waits on it too, and all of them return its one answer. The prompt lives from the first
// request until the last one returns (FUseCount), so a new prompt starts empty. Meanwhile it holds
// the installed data module's operation scope and suspends its delayed-call timer, so that no
// alarm check or delayed call runs the data layer inside that engine call; both are let go when
// the prompt goes. OK answers true with the text; Cancel, Esc and the close box answer false and
// leave the variable as it was.
//
// TdlgSetPassword ("Set database password"): a new password typed twice, modal, made per call.
// OK is enabled only for a non-empty password equal to the confirmation character for
// character; "Caps lock is on" shows while Caps Lock is on (UpdatePasswordState on showing, on
// every key press in either edit and every key release in the dialog).
//
// Neither dialog keeps, logs or writes the password; their edits are cleared when they go.
// GUI thread only.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tvui {

class TdlgGetPassword : public QDialog {
 public:
  static bool GetDatabasePassword(std::string& password);
  // The prompt while it lives, else nullptr.
  static TdlgGetPassword* Instance();

  ~TdlgGetPassword() override;

  QLineEdit* EditPassword = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 private:
  struct THold;
  TdlgGetPassword();

  int FUseCount = 0;
  std::unique_ptr<THold> FHold;
};

// Whether Caps Lock is on, asked by the set-password dialog: on X11 the keyboard's indicator
// state; elsewhere (Wayland, offscreen) the letters typed tell (an upper-case letter without
// Shift or a lower-case one with it). nullptr puts the program's own back; tests set theirs.
using TCapsLockProbe = std::function<bool()>;
void SetCapsLockProbe(TCapsLockProbe probe);

class TdlgSetPassword : public QDialog {
 public:
  static bool AskNewDatabasePassword(std::string& password);

  TdlgSetPassword();
  ~TdlgSetPassword() override;

  void UpdatePasswordState();

  QLineEdit* EditPassword = nullptr;
  QLineEdit* EditConfirm = nullptr;
  QLabel* LabelCapsLock = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool CapsLockOn() const;
  bool FTypedCaps = false;  // the letters' guess where the keyboard's state is not at hand
};

}  // namespace tvui
