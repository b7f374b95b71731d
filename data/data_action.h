#pragma once
// TDataAction: an action of the data module as the data layer holds it (no Qt): what the user
// sees (caption with "&&" kept as given, hint, shortcut text), where it lives (list 1, 2 or 3 and
// its category), its state (enabled, checked, visible) and its two handlers. The user interface
// binds each one to a Qt action. An action whose handler has not been given is disabled and
// Execute does nothing.
//
// Update runs the update handler, which sets the state; Execute runs the execute handler when the
// action is enabled and answers whether it ran. Handler errors pass to the caller. The change
// handler hears every change of enabled, checked or visible, so that what shows the action follows
// at once. GUI thread only.

#include <functional>
#include <string>

#include "data/catalogue.h"

namespace tvdata {

class TDataAction {
 public:
  using THandler = std::function<void(TDataAction&)>;
  using TChangeHandler = std::function<void(TDataAction&)>;

  explicit TDataAction(const TActionSpec& spec) : FSpec(spec) {}
  TDataAction(const TDataAction&) = delete;
  TDataAction& operator=(const TDataAction&) = delete;

  const std::string& Name() const { return FSpec.Name; }
  const std::string& Caption() const { return FSpec.Caption; }
  const std::string& Hint() const { return FSpec.Hint; }
  const std::string& Category() const { return FSpec.Category; }
  const std::string& ShortCut() const { return FSpec.ShortCut; }
  int List() const { return FSpec.List; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { Change(FEnabled, value); }
  bool Checked() const { return FChecked; }
  void SetChecked(bool value) { Change(FChecked, value); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { Change(FVisible, value); }
  void SetOnChange(TChangeHandler handler) { FOnChange = std::move(handler); }

  // Giving an execute handler enables the action; taking it away disables it.
  void SetOnExecute(THandler handler) {
    FOnExecute = std::move(handler);
    Change(FEnabled, static_cast<bool>(FOnExecute));
  }
  void SetOnUpdate(THandler handler) { FOnUpdate = std::move(handler); }
  bool HasExecute() const { return static_cast<bool>(FOnExecute); }

  void Update() {
    if (FOnUpdate) FOnUpdate(*this);
  }
  bool Execute() {
    if (!FEnabled || !FOnExecute) return false;
    FOnExecute(*this);
    return true;
  }

 private:
  void Change(bool& member, bool value) {
    if (member == value) return;
    member = value;
    if (FOnChange) FOnChange(*this);
  }

  TActionSpec FSpec;
  bool FEnabled = false;
  bool FChecked = false;
  bool FVisible = true;
  THandler FOnExecute;
  THandler FOnUpdate;
  TChangeHandler FOnChange;
};

}  // namespace tvdata
