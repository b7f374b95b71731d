#pragma once
// TApplication: the program's QApplication, the one place where our code meets Qt's event loop.
//
// - The guard: every call from Qt into our code that this layer makes runs in Guard, which
//   catches everything and hands it to the error display; notify catches what a widget's own
//   event handler lets escape, as the last net. No exception crosses the event loop and the
//   program goes on. The framework's application exception handler is the same display.
// - The error display: an exception is classified (TErrorKind) by the classifiers added (the
//   program adds its own kinds), then by the built-in rules: the silent abort shows nothing, a
//   database or engine error shows its text, anything else is unexpected: its text under a line
//   saying so, and the error hook gets a line with its type. Each box is titled with the
//   application title and shown through the dialog runner; a message that is being shown is not
//   shown again while its box is open, so a failure that repeats (a paint) shows one box.
// - The dialog runner: every modal dialog and the modeless windows tests must see are shown
//   through it (dialog_runner.h). The program's runs the dialog's own loop; tests script it.
// - Update on idle: after the loop has handled events (input, a timer, a queued call) and has
//   nothing pending, one pass runs every idle handler; no pass runs until another such event
//   arrives, inside modal loops too. RunIdlePass runs one at once.
// - Pending messages: ProcessPendingMessages repaints and handles the events already queued,
//   except user input; callbacks that ask CallbacksHeld wait until it returns (see the release
//   handlers), and input that reaches the application meanwhile is handed on after it.
// - Ending: RequestTerminate before the loop runs makes Run return at once; while it runs, the
//   loop ends after the current event.
//
// One instance per process, made by the main block or the test harness; widgets go before it.
// GUI thread only.

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvwidgets {

class TDialogRunner;

enum class TErrorKind {
  Silent,     // shows nothing
  Shown,      // its text in an error box
  Unexpected  // its text under the unexpected-error line, and a trace line with its type
};

// Answers the kind of an exception it knows, nothing for others.
using TErrorClassifier = std::function<std::optional<TErrorKind>(const std::exception_ptr&)>;

class TApplication : public QApplication {
 public:
  static constexpr const char* Title = "Tenvora";
  // The line above the text of an unexpected error.
  static constexpr const char* UnexpectedLine = "An unexpected error occurred.";

  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // REQUIRES: the application has been made.
  static TApplication& Instance();

  bool notify(QObject* receiver, QEvent* event) override;

  // ---- the guard and the error display
  // Runs body; what it raises goes to the error display. True when it returned normally.
  bool Guard(const std::function<void()>& body) noexcept;
  void ShowError(const std::exception_ptr& error) noexcept;
  void AddErrorClassifier(TErrorClassifier classifier);
  // Called with "Unexpected error <type>: <text>" for every unexpected error.
  void SetUnexpectedErrorHook(std::function<void(const std::string& line)> hook);
  TErrorKind ErrorKind(const std::exception_ptr& error) const;

  // ---- the dialog runner (nullptr: the program's own)
  TDialogRunner& DialogRunner();
  void SetDialogRunner(TDialogRunner* runner);

  // ---- update on idle
  int AddIdleHandler(std::function<void()> handler);
  void RemoveIdleHandler(int id);
  void RunIdlePass();
  int IdlePasses() const { return FIdlePasses; }

  // ---- pending messages
  void ProcessPendingMessages();
  bool CallbacksHeld() const { return FHoldDepth > 0; }
  // A modal dialog opened meanwhile (an error box from a repaint) takes input and runs timers as
  // any modal loop does: the runners hold this while its loop runs.
  class TModalScope {
   public:
    explicit TModalScope(TApplication& application)
        : FApplication(application), FDepth(application.FHoldDepth) {
      application.FHoldDepth = 0;
    }
    ~TModalScope() { FApplication.FHoldDepth = FDepth; }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

   private:
    TApplication& FApplication;
    int FDepth;
  };
  // Called (from the loop, after ProcessPendingMessages returned) for what waited meanwhile.
  int AddReleaseHandler(std::function<void()> handler);
  void RemoveReleaseHandler(int id);

  // ---- ending
  void RequestTerminate();
  bool TerminateRequested() const { return FTerminateRequested; }
  // Forgets a request made before the loop ran, for another start of the main block (tests).
  void ClearTerminateRequest() { FTerminateRequested = false; }
  // The main loop, unless the end was asked for before it.
  int Run();

 private:
  struct THandler {
    int Id;
    std::function<void()> Body;
  };
  struct TDeferredInput {
    QPointer<QObject> Receiver;
    std::unique_ptr<QEvent> Event;
  };
  void OnAboutToBlock();
  void ShowErrorText(const std::string& text) noexcept;

  std::vector<TErrorClassifier> FClassifiers;
  std::function<void(const std::string&)> FUnexpectedHook;
  TDialogRunner* FRunner = nullptr;
  std::unique_ptr<TDialogRunner> FProgramRunner;
  std::vector<std::string> FShowingErrors;
  std::vector<THandler> FIdleHandlers;
  std::vector<THandler> FReleaseHandlers;
  int FNextId = 1;
  bool FIdleDirty = true;
  bool FInIdlePass = false;
  int FIdlePasses = 0;
  int FHoldDepth = 0;
  std::vector<TDeferredInput> FDeferredInput;
  bool FTerminateRequested = false;
  bool FRunning = false;
};

// The UI font rule: the font takes the family of the application's default font (the desktop's
// general font), its size, style and colour staying.
void ApplyUiFont(QFont& font);
// The same for a form and every child that has a font of its own.
void ApplyFormUiFont(QWidget& form);

// The parent for a dialog: the active modal dialog, else the active window (may be none).
QWidget* DialogParent();

}  // namespace tvwidgets
