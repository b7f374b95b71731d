#pragma once
// TScriptedDialogRunner: the dialog runner of the screen tests. A test queues the dialogs it
// expects, each with its object name and a handler; when the dialog is shown, the handler runs
// inside the dialog's own loop (so there is no race with a timer), drives it through its widgets'
// object names (QTest clicks and keys), may save a screenshot, and ends it (a button, or Done).
//
// A dialog nobody expects fails the test naming its object name and title, and is closed at once,
// so a test never hangs; so is a dialog its handler leaves open. Expectations left over fail the
// test at VerifyAndClear (the screen fixture calls it after every test).
//
// The find helpers fail the test naming what is missing and the names that exist, and raise
// EMissingWidget so that the handler or test stops there. GUI thread only.

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/widgets/dialog_runner.h"

namespace tvtest {

class EMissingWidget : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TDialogHandler = std::function<void(QWidget& dialog)>;

class TScriptedDialogRunner : public tvwidgets::TDialogRunner {
 public:
  TScriptedDialogRunner& Expect(const QString& objectName, TDialogHandler handler);
  // Expects the error box with exactly this text, and closes it with OK.
  TScriptedDialogRunner& ExpectError(const QString& text);
  // Expects a message box (of that object name) with exactly this text, and closes it with OK.
  TScriptedDialogRunner& ExpectMessage(const QString& objectName, const QString& text);

  int RunModal(QDialog& dialog) override;
  void ShowModeless(QWidget& window) override;

  // Fails the test for each expectation left, then forgets them.
  void VerifyAndClear();
  size_t Pending() const { return FExpected.size(); }
  // The object names of the dialogs shown so far, expected or not.
  const QStringList& Shown() const { return FShown; }

 private:
  struct TExpected {
    QString ObjectName;
    TDialogHandler Handler;
  };
  // The handler for this window, or none (the test failed) when it is not the one expected.
  bool TakeHandler(QWidget& window, TDialogHandler& handler);
  static void RunHandler(QWidget& window, const TDialogHandler& handler);

  std::deque<TExpected> FExpected;
  QStringList FShown;
};

// Ends a dialog with the result code.
void Done(QWidget& dialog, int result);
// The names of the descendants of root that have one, sorted.
QStringList ChildNames(const QObject& root);
// REQUIRES: root has a descendant of type T named `name` (else the test fails, EMissingWidget).
template <typename T>
T& Find(const QObject& root, const QString& name) {
  if (T* found = root.findChild<T*>(name)) return *found;
  ADD_FAILURE() << "No " << T::staticMetaObject.className() << " named \"" << name.toStdString() << "\" in \""
                << root.objectName().toStdString()
                << "\"; there are: " << ChildNames(root).join(", ").toStdString();
  throw EMissingWidget(name.toStdString());
}
// Clicks the button of that name with the mouse.
void Click(const QObject& root, const QString& name);
// The text of a message box or label.
QString MessageText(QWidget& dialog);

// Runs the event loop (blocking while it has nothing to do, as the program's does) until the
// condition holds after an idle pass; false, with a failure, when it has not held after
// `limitMs` (a bound against a hang, not a measure).
bool WaitFor(const std::function<bool()>& condition, int limitMs = 10000);

// Saves grab() as PNG into <build>/test-screenshots/<test program>/<name>.png, after giving the
// widget a size where it has none and letting pending paints run. Answers the path.
std::string SaveScreenshot(QWidget& widget, const std::string& name);
// Saves a picture made by the test (a window with its open pop-up drawn in) the same way.
std::string SavePicture(const QPixmap& picture, const std::string& name);
std::string ScreenshotFolder();

}  // namespace tvtest
