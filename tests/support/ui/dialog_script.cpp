/*
 * Plays the user for dialogs that a test brings up. The test queues expected dialogs with their
 * handlers; each dialog shown is matched by object name against the front of that queue, and its
 * handler then works on the widgets. Mismatches, handler exceptions and dialogs left open or not
 * shown become test failures instead of hanging the test. The free functions at the end serve
 * handlers and tests: they click, read texts, wait for a condition while events run, and save
 * pictures.
 */
#include "tests/support/ui/dialog_script.h"

#include <errno.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "platform/widgets/application.h"

namespace tvtest {

// Dialogs must appear in the order of the Expect calls. Returning the runner allows the calls to
// be chained.
TScriptedDialogRunner& TScriptedDialogRunner::Expect(const QString& objectName, TDialogHandler handler) {
  FExpected.push_back({objectName, std::move(handler)});
  return *this;
}

TScriptedDialogRunner& TScriptedDialogRunner::ExpectError(const QString& text) {
  return ExpectMessage("MessageError", text);
}

TScriptedDialogRunner& TScriptedDialogRunner::ExpectMessage(const QString& objectName, const QString& text) {
  return Expect(objectName, [text](QWidget& box) {
    EXPECT_EQ(MessageText(box).toStdString(), text.toStdString());
    Click(box, "ButtonOK");
  });
}

// Takes the front expectation only when the name matches. An unexpected dialog leaves the queue as
// it is, so the awaited one can still follow, but its name is recorded in FShown all the same.
bool TScriptedDialogRunner::TakeHandler(QWidget& window, TDialogHandler& handler) {
  FShown << window.objectName();
  if (FExpected.empty() || FExpected.front().ObjectName != window.objectName()) {
    ADD_FAILURE() << "Unexpected dialog \"" << window.objectName().toStdString() << "\" titled \""
                  << window.windowTitle().toStdString() << "\" saying \"" << MessageText(window).toStdString()
                  << "\"; expected "
                  << (FExpected.empty() ? std::string("none")
                                        : "\"" + FExpected.front().ObjectName.toStdString() + "\"");
    return false;
  }
  handler = std::move(FExpected.front().Handler);
  FExpected.pop_front();
  return true;
}

// Catches exceptions here because for a modal dialog the handler is called from Qt's event loop,
// which exceptions must not pass through.
void TScriptedDialogRunner::RunHandler(QWidget& window, const TDialogHandler& handler) {
  try {
    handler(window);
  } catch (const EMissingWidget&) {
    // Already reported.
  } catch (const std::exception& error) {
    ADD_FAILURE() << "The handler of \"" << window.objectName().toStdString()
                  << "\" raised: " << error.what();
  }
}

int TScriptedDialogRunner::RunModal(QDialog& dialog) {
  TDialogHandler handler;
  // An unexpected dialog is answered as rejected without being shown, since exec would wait for a
  // user who is not there.
  if (!TakeHandler(dialog, handler)) return QDialog::Rejected;
  // Runs in the dialog's loop, once exec has shown it.
  QTimer::singleShot(0, &dialog, [&dialog, handler] {
    RunHandler(dialog, handler);
    // Without the reject, exec would not return and the test would hang.
    if (dialog.isVisible()) {
      ADD_FAILURE() << "The handler left \"" << dialog.objectName().toStdString() << "\" open";
      dialog.reject();
    }
  });
  tvwidgets::TApplication::TModalScope modal(tvwidgets::TApplication::Instance());
  return dialog.exec();
}

void TScriptedDialogRunner::ShowModeless(QWidget& window) {
  TDialogHandler handler;
  if (!TakeHandler(window, handler)) return;
  // A modeless window has no loop of its own, so the handler is called directly after show, and
  // the window may stay open afterwards.
  window.show();
  RunHandler(window, handler);
}

void TScriptedDialogRunner::VerifyAndClear() {
  for (const TExpected& expected : FExpected)
    ADD_FAILURE() << "The dialog \"" << expected.ObjectName.toStdString() << "\" was expected but not shown";
  FExpected.clear();
}

void Done(QWidget& dialog, int result) {
  if (auto* modal = qobject_cast<QDialog*>(&dialog))
    modal->done(result);
  else
    dialog.close();
}

QStringList ChildNames(const QObject& root) {
  // Unnamed objects and those whose names start with "qt_" are left out; sorting puts equal names
  // side by side, which removing duplicates does not itself need but gives a stable order to
  // compare.
  QStringList names;
  for (const QObject* child : root.findChildren<QObject*>())
    if (!child->objectName().isEmpty() && !child->objectName().startsWith("qt_"))
      names << child->objectName();
  names.sort();
  names.removeDuplicates();
  return names;
}

void Click(const QObject& root, const QString& name) {
  auto& button = Find<QAbstractButton>(root, name);
  QTest::mouseClick(&button, Qt::LeftButton);
}

QString MessageText(QWidget& dialog) {
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) return box->text();
  if (auto* label = dialog.findChild<QLabel*>("LabelContent")) return label->text();
  return {};
}

bool WaitFor(const std::function<bool()>& condition, int limitMs) {
  if (condition()) return true;
  auto& application = tvwidgets::TApplication::Instance();
  QEventLoop loop;
  bool held = false;
  // The condition is tested again whenever the application calls its idle handlers, while the
  // local loop keeps events running. Either a true condition or the timer ends that loop.
  const int handler = application.AddIdleHandler([&] {
    if (condition()) {
      held = true;
      loop.quit();
    }
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(limitMs);
  loop.exec();
  // The handler refers to locals of this function, so it has to be gone before the return.
  application.RemoveIdleHandler(handler);
  // A last test covers a condition that came true just before the time limit, without an idle call
  // after it.
  held = held || condition();
  EXPECT_TRUE(held) << "The condition waited for did not hold";
  return held;
}

std::string ScreenshotFolder() {
  return std::string(TV_SCREENSHOT_DIR) + "/" + program_invocation_short_name;
}

std::string SaveScreenshot(QWidget& widget, const std::string& name) {
  // A widget without an explicit size gets its size hint, but at least 200 by 100: a hint of 120
  // by 300 becomes 200 by 300.
  if (!widget.testAttribute(Qt::WA_Resized)) widget.resize(widget.sizeHint().expandedTo(QSize(200, 100)));
  // Only layout and polish: a timer or queued call run here would change what the test sees.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  return SavePicture(widget.grab(), name);
}

std::string SavePicture(const QPixmap& picture, const std::string& name) {
  // Creates the folder with any parents that are lacking; QPixmap::save does not do so itself.
  QDir().mkpath(QString::fromStdString(ScreenshotFolder()));
  const std::string path = ScreenshotFolder() + "/" + name + ".png";
  EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

}  // namespace tvtest
