#pragma once
// TActionBinder: the data layer's actions (and the screens' own, which are TDataAction objects
// too) as Qt actions. Each bound QAction has the action's name as its object name; its text is
// the caption ("&&" shows "&", as in Qt), its tool tip the short part of the hint (before "|",
// else the whole hint), its status tip the long part (after "|", else the whole), its shortcut
// the action's shortcut text ("Alt+R", "Ctrl+Shift+E"). Enabled, checked and visible follow the
// action object both ways: a state the data layer sets shows at once, a tick the user gives is
// written back. Triggering runs the execute handler in the application's guard. Every bound
// action's update handler runs in the application's idle passes.
//
// The icon comes from the icon hook, by action name (the data layer's actions carry none).
//
// The binder owns its QActions and must not outlive the action objects or the application; it
// unhooks itself from both when it goes. GUI thread only.

#include <QAction>
#include <QIcon>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/data_action.h"

namespace tvui {

// An action whose shortcut text is not a key ("Action ActionX has a shortcut that is not a key:
// \"Ctrl+Nope\"").
class EBadShortCut : public std::runtime_error {
 public:
  explicit EBadShortCut(const std::string& message) : std::runtime_error(message) {}
};

// The hint split at "|": the short part and the long part (each the whole hint without "|").
std::pair<std::string, std::string> SplitHint(const std::string& hint);

class TActionBinder {
 public:
  using TIconHook = std::function<QIcon(const std::string& actionName)>;

  TActionBinder();
  ~TActionBinder();
  TActionBinder(const TActionBinder&) = delete;
  TActionBinder& operator=(const TActionBinder&) = delete;

  // REQUIRES: the action is not bound yet. Raises EBadShortCut (nothing bound then).
  QAction& Bind(tvdata::TDataAction& action);
  void BindAll(const std::vector<std::unique_ptr<tvdata::TDataAction>>& actions);
  // The bound action of that name; nullptr when there is none.
  QAction* Find(const std::string& name) const;
  const std::vector<std::unique_ptr<QAction>>& Actions() const { return FQActions; }

  // Shows each bound action's state as its action object holds it now.
  void Refresh();
  // The update handlers of every bound action, as an idle pass runs them.
  void UpdateAll();

  static void SetIconHook(TIconHook hook);

 private:
  void Show(tvdata::TDataAction& action, QAction& qaction);

  std::vector<tvdata::TDataAction*> FActions;
  std::vector<std::unique_ptr<QAction>> FQActions;
  int FIdleHandler = 0;
  bool FShowing = false;
};

}  // namespace tvui
