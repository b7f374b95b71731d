/*
 * Runs every Qt event through one net for exceptions and works out when the screens need
 * refreshing. notify is the gate: while messages are being pumped it sets user input aside,
 * otherwise it marks the idle state dirty and delivers the event. When the loop is about to wait,
 * a dirty state leads to one pass over the idle handlers. Whatever is thrown on these paths ends
 * in ShowError, which classifies it, reports it and shows it. The hold depth ties the parts
 * together: above zero it defers input and stops automatic idle passes.
 */
#include "platform/widgets/application.h"

#include <cxxabi.h>

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/dataset/db_error.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

// Set by the constructor and cleared by the destructor, so Instance may be used only between the
// two.
TApplication* TheApplication = nullptr;

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

// The events after which the screens' states may have changed: input, timers, queued calls,
// windows opened or closed. Paints and layout do not count, or a pass that changes an action's
// look would start the next one.
bool IsActivity(QEvent::Type type) {
  switch (type) {
    case QEvent::Timer:
    case QEvent::MetaCall:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
      return true;
    default:
      return IsUserInput(type);
  }
}

// Turns a mangled type name into a readable one, "St13runtime_error" into "std::runtime_error"; a
// name that cannot be demangled comes back as it is. The demangler allocates its result with
// malloc, hence the free, which does nothing for null.
std::string Demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && text ? text : name;
  std::free(text);
  return result;
}

// The error's text and type name.
std::pair<std::string, std::string> Describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return {e.what(), Demangled(typeid(e).name())};
  } catch (...) {
    // Gives the thrown type even without a std::exception base, so throw 5 is reported as "int".
    // It works only while a handler is active.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {"An exception that is not a standard one", type ? Demangled(type->name()) : "unknown"};
  }
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), FProgramRunner(std::make_unique<TProgramDialogRunner>()) {
  TheApplication = this;
  setApplicationName(Title);
  setApplicationDisplayName(Title);
  // The handler captures this, so the destructor has to take it out again.
  tvds::SetApplicationExceptionHandler([this](std::exception_ptr error) { ShowError(error); });
  // aboutToBlock comes when the dispatcher has run out of events and is going to wait, in nested
  // loops as well.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          [this] { OnAboutToBlock(); });
}

TApplication::~TApplication() {
  tvds::SetApplicationExceptionHandler({});
  TheApplication = nullptr;
}

TApplication& TApplication::Instance() {
  return *TheApplication;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  if (FHoldDepth > 0 && IsUserInput(event->type())) {
    // The caller keeps ownership of the event and may destroy it once notify returns, so a clone
    // is stored. The receiver is held weakly because it may be deleted before the input is handed
    // on.
    FDeferredInput.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
    return true;
  }
  // Events delivered during an idle pass do not count; a handler that shows or hides a widget
  // would otherwise cause the next pass.
  if (!FInIdlePass && IsActivity(event->type())) FIdleDirty = true;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowError(std::current_exception());
    return true;
  }
}

bool TApplication::Guard(const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    ShowError(std::current_exception());
    return false;
  }
}

void TApplication::AddErrorClassifier(TErrorClassifier classifier) {
  FClassifiers.push_back(std::move(classifier));
}

void TApplication::SetUnexpectedErrorHook(std::function<void(const std::string&)> hook) {
  FUnexpectedHook = std::move(hook);
}

TErrorKind TApplication::ErrorKind(const std::exception_ptr& error) const {
  // Classifiers are asked in the order they were added and the first answer wins, even over the
  // built-in rules below.
  for (const auto& classifier : FClassifiers)
    if (std::optional<TErrorKind> kind = classifier(error)) return *kind;
  try {
    std::rethrow_exception(error);
  } catch (const tvds::EAbort&) {
    return TErrorKind::Silent;
  } catch (const tvds::EDatabaseError&) {
    return TErrorKind::Shown;
  } catch (...) {
    return TErrorKind::Unexpected;
  }
}

void TApplication::ShowError(const std::exception_ptr& error) noexcept {
  // Rethrowing a null exception pointer is undefined, so it stops here.
  if (!error) return;
  try {
    const TErrorKind kind = ErrorKind(error);
    if (kind == TErrorKind::Silent) return;
    auto [text, type] = Describe(error);
    if (kind == TErrorKind::Unexpected) {
      // The hook runs before the box opens and gets the bare text. For std::runtime_error("disk
      // full") it receives "Unexpected error std::runtime_error: disk full", while the box shows
      // the unexpected-error line, a blank line and "disk full".
      if (FUnexpectedHook) FUnexpectedHook("Unexpected error " + type + ": " + text);
      text = std::string(UnexpectedLine) + "\n\n" + text;
    }
    ShowErrorText(text);
  } catch (...) {
    // The display itself failed (no memory, a hook that raised): nothing more can be shown.
  }
}

void TApplication::ShowErrorText(const std::string& text) noexcept {
  // The box's own loop can deliver the event that fails again and come back here with the same
  // text. Different texts may be open at once, so this is a list and not a flag.
  if (std::find(FShowingErrors.begin(), FShowingErrors.end(), text) != FShowingErrors.end()) return;
  FShowingErrors.push_back(text);
  try {
    ShowErrorBox(TextToQString(text));
  } catch (...) {
  }
  FShowingErrors.erase(std::find(FShowingErrors.begin(), FShowingErrors.end(), text));
}

TDialogRunner& TApplication::DialogRunner() {
  return FRunner ? *FRunner : *FProgramRunner;
}

void TApplication::SetDialogRunner(TDialogRunner* runner) {
  FRunner = runner;
}

int TApplication::AddIdleHandler(std::function<void()> handler) {
  // Idle and release handlers draw their ids from the same counter, so an id names one handler
  // across both lists, and passing it to the other list's remove function does nothing.
  FIdleHandlers.push_back({FNextId, std::move(handler)});
  return FNextId++;
}

void TApplication::RemoveIdleHandler(int id) {
  std::erase_if(FIdleHandlers, [id](const THandler& h) { return h.Id == id; });
}

void TApplication::RunIdlePass() {
  if (FInIdlePass) return;
  FInIdlePass = true;
  FIdleDirty = false;
  ++FIdlePasses;
  // A handler may add or remove handlers: walk a copy of the ids.
  std::vector<int> ids;
  for (const THandler& handler : FIdleHandlers) ids.push_back(handler.Id);
  // Each id is looked up again just before its turn: a handler removed by an earlier one is
  // skipped, and one added during the pass waits for the next.
  for (int id : ids) {
    auto it = std::find_if(FIdleHandlers.begin(), FIdleHandlers.end(),
                           [id](const THandler& h) { return h.Id == id; });
    if (it == FIdleHandlers.end()) continue;
    // Runs a copy, since a handler that removes itself would destroy the function being executed.
    std::function<void()> body = it->Body;
    Guard(body);
  }
  FInIdlePass = false;
}

void TApplication::OnAboutToBlock() {
  // While messages are held the dirty flag stays set, so the pass is postponed, not lost. The flag
  // starts out true, which gives the first wait a pass.
  if (FIdleDirty && !FInIdlePass && FHoldDepth == 0) RunIdlePass();
}

void TApplication::ProcessPendingMessages() {
  ++FHoldDepth;
  // Guard makes sure the depth is lowered again even when something throws.
  Guard([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  // Calls can nest: an inner one takes the depth from 2 to 1 and leaves here, and the outermost
  // hands on the input and queues the release handlers.
  if (--FHoldDepth > 0) return;
  // Input that arrived meanwhile goes back to the queue in its order, behind what is there now.
  for (TDeferredInput& input : FDeferredInput)
    if (input.Receiver) QCoreApplication::postEvent(input.Receiver, input.Event.release());
  // Posted events already belong to Qt; this frees those whose receiver is gone.
  FDeferredInput.clear();
  for (const THandler& handler : FReleaseHandlers) {
    std::function<void()> body = handler.Body;
    // Each queued call carries its own copy of the body, so removing the handler later does not
    // cancel a call already queued.
    QMetaObject::invokeMethod(
        this, [this, body] { Guard(body); }, Qt::QueuedConnection);
  }
}

int TApplication::AddReleaseHandler(std::function<void()> handler) {
  FReleaseHandlers.push_back({FNextId, std::move(handler)});
  return FNextId++;
}

void TApplication::RemoveReleaseHandler(int id) {
  std::erase_if(FReleaseHandlers, [id](const THandler& h) { return h.Id == id; });
}

void TApplication::RequestTerminate() {
  FTerminateRequested = true;
  // exit has no effect on a loop that has not started; for that case Run checks the flag. The flag
  // stays set afterwards, so another Run returns 0 at once until ClearTerminateRequest.
  if (FRunning) QCoreApplication::exit(0);
}

int TApplication::Run() {
  if (FTerminateRequested) return 0;
  FRunning = true;
  const int result = exec();
  FRunning = false;
  return result;
}

void ApplyUiFont(QFont& font) {
  font.setFamily(QApplication::font().family());
}

void ApplyFormUiFont(QWidget& form) {
  QFont font = form.font();
  ApplyUiFont(font);
  form.setFont(font);
  for (QWidget* child : form.findChildren<QWidget*>()) {
    // Children without a font of their own inherit the form's. Setting one on them would cut them
    // off from later changes to it.
    if (!child->testAttribute(Qt::WA_SetFont)) continue;
    QFont own = child->font();
    ApplyUiFont(own);
    child->setFont(own);
  }
}

QWidget* DialogParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

}  // namespace tvwidgets
