/*
 * Asks for database passwords, either an existing one through a single shared prompt or a new one
 * typed twice. Requests for the existing password meet in GetDatabasePassword, which finds the
 * prompt through one static pointer, counts its users and waits in a nested event loop until the
 * prompt closes. The new-password dialog runs modally for each call and recomputes its OK button
 * and Caps Lock label from key, text and show events. Both copy the text out before their
 * destructors clear the edits.
 */
#include "ui/dialogs/password_dialogs.h"

#include <dlfcn.h>

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/text_bridge.h"
#include "ui/dialogs/dialog_parts.h"

namespace tvui {

namespace {

// The prompt's constructor sets this pointer and its destructor clears it, so null means the next
// request must build a prompt. It is returned by reference so that both can write it.
TdlgGetPassword*& PromptReference() {
  static TdlgGetPassword* prompt = nullptr;
  return prompt;
}

TCapsLockProbe& Probe() {
  static TCapsLockProbe probe;
  return probe;
}

// A password edit and its caption, the edit shown as "*".
QLineEdit* AddPasswordEdit(QDialog& dialog, QVBoxLayout& layout, const char* caption, const char* name) {
  auto* label = new QLabel(caption, &dialog);
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet("lineedit-password-character: 42;");  // "*", not the style's own mark
  label->setBuddy(edit);
  layout.addWidget(label);
  layout.addWidget(edit);
  return edit;
}

// Overwrites what an edit held before it goes.
void ClearEdit(QLineEdit* edit) {
  if (!edit) return;
  edit->setText(QString(edit->text().size(), QChar(' ')));
  edit->clear();
}

// The keyboard's Caps Lock indicator on X11 (bit 0 of the core keyboard's indicators), read
// through the X library that Qt's X11 platform has loaded; nothing elsewhere.
std::optional<bool> X11CapsLock() {
#if QT_CONFIG(xcb)
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->display()) return std::nullopt;
  using TGetIndicatorState = int (*)(void* display, unsigned device, unsigned* state);
  // Looked up once and kept, a failed lookup included. The library is not closed again, so the
  // pointer stays valid.
  static TGetIndicatorState get = [] {
    void* library = dlopen("libX11.so.6", RTLD_LAZY);
    return library ? reinterpret_cast<TGetIndicatorState>(dlsym(library, "XkbGetIndicatorState")) : nullptr;
  }();
  constexpr unsigned KUseCoreKeyboard = 0x0100;
  unsigned state = 0;
  // Zero is the success code here; another result gives no answer. On success, state 3 has bit 0
  // set and means on, while state 2 means off.
  if (get && get(x11->display(), KUseCoreKeyboard, &state) == 0) return (state & 1u) != 0;
#endif
  return std::nullopt;
}

}  // namespace

// What the prompt holds while it lives: the data module's operation scope and the suspension of
// its delayed-call timer (unless someone else had suspended it already).
struct TdlgGetPassword::THold {
  THold() {
    if (tvdata::TDataModuleData* module = tvdata::InstalledDataModuleData()) {
      Scope.emplace(*module);
      tvdata::TqrwSharedTimer& timer = module->Services().Timer;
      if (!timer.Suspended()) {
        Timer = &timer;
        timer.Suspend();
      }
    }
  }
  // The scope ends before the timer resumes, so no delayed call can start while the operation
  // scope is still held.
  ~THold() {
    Scope.reset();
    if (Timer) Timer->Resume();
  }
  std::optional<tvdata::TDataModuleData::TOperationScope> Scope;
  tvdata::TqrwSharedTimer* Timer = nullptr;
};

TdlgGetPassword::TdlgGetPassword()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("dlgGetPassword");
  setWindowTitle("Database password required");
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  EditPassword = AddPasswordEdit(*this, *layout, "Enter the password", "EditPassword");
  EditPassword->setMinimumWidth(260);
  layout->addWidget(
      AddOkCancel(*this, BtnOK, BtnCancel, "Close and accept changes", "Close and discard changes"));
  tvwidgets::ApplyFormUiFont(*this);
  PromptReference() = this;
  FHold = std::make_unique<THold>();
}

// The edit is a child widget and still exists in this body, so it can be cleared here. FHold is a
// member and is released after the body, once the static pointer no longer leads here.
TdlgGetPassword::~TdlgGetPassword() {
  ClearEdit(EditPassword);
  if (PromptReference() == this) PromptReference() = nullptr;
}

TdlgGetPassword* TdlgGetPassword::Instance() {
  return PromptReference();
}

// Requests can nest: if B arrives while A waits, the count is 2. Closing the prompt quits both
// loops; B returns first and lowers the count to 1, then A lowers it to 0 and deletes the prompt.
bool TdlgGetPassword::GetDatabasePassword(std::string& password) {
  QPointer<TdlgGetPassword> prompt = PromptReference();
  if (!prompt) prompt = new TdlgGetPassword;
  ++prompt->FUseCount;
  // The last request to return frees the prompt, whatever way it returns.
  struct TUse {
    QPointer<TdlgGetPassword>& Prompt;
    ~TUse() {
      if (Prompt && --Prompt->FUseCount == 0) delete Prompt.data();
    }
  } use{prompt};

  if (prompt->isVisible()) {
    prompt->raise();
    prompt->activateWindow();
  } else {
    // A closed prompt can still be alive while an earlier request has yet to return, so its old
    // result is reset before it is shown again.
    prompt->setResult(QDialog::Rejected);
    CentreOnMainWindow(*prompt);
    tvwidgets::TApplication::Instance().DialogRunner().ShowModeless(*prompt);
  }
  // Waits only on a visible prompt: one that has already closed would not send finished again, and
  // the loop would have nothing to end it.
  if (prompt && prompt->isVisible()) {
    QEventLoop wait;
    QObject::connect(prompt.data(), &QDialog::finished, &wait, &QEventLoop::quit);
    QObject::connect(prompt.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
    tvwidgets::TApplication::TModalScope modal(tvwidgets::TApplication::Instance());
    wait.exec();
  }
  if (!prompt || prompt->result() != QDialog::Accepted) return false;
  password = tvwidgets::QStringToText(prompt->EditPassword->text());
  return true;
}

void SetCapsLockProbe(TCapsLockProbe probe) {
  Probe() = std::move(probe);
}

TdlgSetPassword::TdlgSetPassword()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("dlgSetPassword");
  setWindowTitle("Set database password");
  auto* layout = new QVBoxLayout(this);
  EditPassword = AddPasswordEdit(*this, *layout, "Enter a password", "EditPassword");
  EditConfirm = AddPasswordEdit(*this, *layout, "Type the password again to confirm", "EditConfirm");
  EditPassword->setMinimumWidth(260);
  layout->addWidget(new QLabel("Note: passwords are case sensitive", this));
  LabelCapsLock = new QLabel("Caps lock is on", this);
  LabelCapsLock->setObjectName("LabelCapsLock");
  QFont bold = LabelCapsLock->font();
  bold.setBold(true);
  LabelCapsLock->setFont(bold);
  LabelCapsLock->setStyleSheet("color: red;");
  // Hidden without giving its room back, so the dialog does not jump when it shows.
  QSizePolicy keep = LabelCapsLock->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  LabelCapsLock->setSizePolicy(keep);
  LabelCapsLock->hide();
  layout->addWidget(LabelCapsLock);
  layout->addWidget(
      AddOkCancel(*this, BtnOK, BtnCancel, "Close and accept changes", "Close and discard changes"));
  for (QLineEdit* edit : {EditPassword, EditConfirm}) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdatePasswordState(); });
  }
  tvwidgets::ApplyFormUiFont(*this);
  // Both edits are empty, so OK starts disabled. The call needs the label and the buttons made
  // above.
  UpdatePasswordState();
}

TdlgSetPassword::~TdlgSetPassword() {
  ClearEdit(EditPassword);
  ClearEdit(EditConfirm);
}

bool TdlgSetPassword::AskNewDatabasePassword(std::string& password) {
  // The dialog goes when it closes, whatever way the call returns.
  auto dialog = std::make_unique<TdlgSetPassword>();
  dialog->UpdatePasswordState();
  CentreOnMainWindow(*dialog);
  if (tvwidgets::TApplication::Instance().DialogRunner().RunModal(*dialog) != QDialog::Accepted) return false;
  password = tvwidgets::QStringToText(dialog->EditPassword->text());
  return true;
}

bool TdlgSetPassword::CapsLockOn() const {
  if (Probe()) return Probe()();
  if (std::optional<bool> x11 = X11CapsLock()) return *x11;
  return FTypedCaps;
}

void TdlgSetPassword::UpdatePasswordState() {
  LabelCapsLock->setVisible(CapsLockOn());
  const QString typed = EditPassword->text();
  BtnOK->setEnabled(!typed.isEmpty() && typed == EditConfirm->text());
}

bool TdlgSetPassword::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == EditPassword || watched == EditConfirm)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Only a single letter that has case says anything about Caps Lock; a digit or a letter from a
    // script without case leaves the last guess standing.
    if (text.size() == 1 && text[0].isLetter() && text[0].isUpper() != text[0].isLower()) {
      const bool shift = key->modifiers() & Qt::ShiftModifier;
      // Case and Shift disagree when Caps Lock is on: "A" without Shift gives true != false, so
      // on; "A" with Shift gives true != true, so off; "a" with Shift gives false != true, so on.
      FTypedCaps = text[0].isUpper() != shift;
    }
    // The filter runs before the edit takes the key, so this refreshes the Caps Lock label; OK
    // follows the new text through textChanged.
    UpdatePasswordState();
  } else if (event->type() == QEvent::KeyRelease && (watched == EditPassword || watched == EditConfirm)) {
    UpdatePasswordState();
  }
  return QDialog::eventFilter(watched, event);
}

void TdlgSetPassword::keyReleaseEvent(QKeyEvent* event) {
  QDialog::keyReleaseEvent(event);
  UpdatePasswordState();
}

void TdlgSetPassword::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdatePasswordState();
}

}  // namespace tvui
