/*
 * Builds a QAction for each bound action object and keeps the two in step. Show carries state from
 * the object to the QAction, called at binding, on a change notice, after a trigger and from
 * Refresh; the toggled signal carries a user's tick back. FActions and FQActions run in parallel,
 * so one index means the same pair in both.
 */
#include "ui/action_binding.h"

#include <QKeySequence>

#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"

namespace tvui {

namespace {
// One hook shared by all binders, created on first use. Bind reads it once per action, so a hook
// set later does not change icons already given.
TActionBinder::TIconHook& IconHook() {
  static TActionBinder::TIconHook hook;
  return hook;
}

QKeySequence ParseShortCut(const tvdata::TDataAction& action) {
  const std::string& text = action.ShortCut();
  if (text.empty()) return {};
  const QKeySequence sequence =
      QKeySequence::fromString(QString::fromLatin1(text.c_str()), QKeySequence::PortableText);
  // The count is tested first, since the first key may be read only when there is one. A chord
  // such as "Ctrl+K, Ctrl+C" parses to two keys and is refused as well.
  if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
    throw EBadShortCut("Action " + action.Name() + " has a shortcut that is not a key: \"" + text + "\"");
  return sequence;
}
}  // namespace

std::pair<std::string, std::string> SplitHint(const std::string& hint) {
  // Only the first bar splits: "a|b|c" gives "a" and "b|c".
  const size_t bar = hint.find('|');
  if (bar == std::string::npos) return {hint, hint};
  return {hint.substr(0, bar), hint.substr(bar + 1)};
}

TActionBinder::TActionBinder() {
  FIdleHandler = tvwidgets::TApplication::Instance().AddIdleHandler([this] { UpdateAll(); });
}

// The idle handler and the change callbacks capture this binder, so they must go before it does.
TActionBinder::~TActionBinder() {
  tvwidgets::TApplication::Instance().RemoveIdleHandler(FIdleHandler);
  for (tvdata::TDataAction* action : FActions) action->SetOnChange({});
}

QAction& TActionBinder::Bind(tvdata::TDataAction& action) {
  // Parsed before anything is created or stored, so a throw leaves the action and both lists
  // untouched.
  const QKeySequence shortcut = ParseShortCut(action);
  auto qaction = std::make_unique<QAction>();
  QAction& bound = *qaction;
  bound.setObjectName(QString::fromStdString(action.Name()));
  bound.setText(tvwidgets::TextToQString(action.Caption()));
  const auto [shortHint, longHint] = SplitHint(action.Hint());
  bound.setToolTip(tvwidgets::TextToQString(shortHint));
  bound.setStatusTip(tvwidgets::TextToQString(longHint));
  bound.setShortcut(shortcut);
  if (IconHook()) bound.setIcon(IconHook()(action.Name()));
  // Shown before the signals are connected, so the first state triggers no handler.
  Show(action, bound);
  QObject::connect(&bound, &QAction::triggered, [this, &action, &bound] {
    tvwidgets::TApplication::Instance().Guard([&] { action.Execute(); });
    Show(action, bound);
  });
  // A tick the user gives; the ticks this binder shows itself are not written back.
  QObject::connect(&bound, &QAction::toggled, [this, &action](bool checked) {
    if (!FShowing) action.SetChecked(checked);
  });
  action.SetOnChange([this, &bound](tvdata::TDataAction& changed) { Show(changed, bound); });
  FActions.push_back(&action);
  // Moving the pointer leaves the QAction where it is, so the references held by the lambdas stay
  // valid as the vector grows.
  FQActions.push_back(std::move(qaction));
  return bound;
}

void TActionBinder::BindAll(const std::vector<std::unique_ptr<tvdata::TDataAction>>& actions) {
  for (const auto& action : actions) Bind(*action);
}

QAction* TActionBinder::Find(const std::string& name) const {
  const QString wanted = QString::fromStdString(name);
  for (const auto& qaction : FQActions)
    if (qaction->objectName() == wanted) return qaction.get();
  return nullptr;
}

void TActionBinder::Show(tvdata::TDataAction& action, QAction& qaction) {
  FShowing = true;
  // An action whose handler is still empty stays disabled.
  qaction.setEnabled(action.Enabled() && action.HasExecute());
  // Once checkable, an action stays so, or it could not be ticked again after being cleared. This
  // must come before setChecked, which Qt ignores on an action that is not checkable.
  qaction.setCheckable(action.Checked() || qaction.isCheckable());
  qaction.setChecked(action.Checked());
  qaction.setVisible(action.Visible());
  FShowing = false;
}

void TActionBinder::Refresh() {
  for (size_t i = 0; i < FActions.size(); ++i) Show(*FActions[i], *FQActions[i]);
}

void TActionBinder::UpdateAll() {
  for (tvdata::TDataAction* action : FActions)
    tvwidgets::TApplication::Instance().Guard([&] { action->Update(); });
}

void TActionBinder::SetIconHook(TIconHook hook) {
  IconHook() = std::move(hook);
}

}  // namespace tvui
