/*
 * Builds pop-up menus whose items either mirror another QAction or carry a state and click handler
 * of their own. A mirrored item is refreshed by the action's changed signal through Follow, and a
 * click goes back as a trigger of that action. Handlers for clicks and for the menu's opening are
 * copied, then run through the application's Guard. Ownership hangs on the Qt parent, which
 * RemoveAfter reads to tell what to free.
 */
#include "platform/widgets/bars/popup_menu.h"

#include <QProxyStyle>

#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

// A menu draws its icons at the style's small icon size: this answers the menu's own.
class TMenuImageStyle : public QProxyStyle {
 public:
  explicit TMenuImageStyle(int pixels) : FPixels(pixels) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_SmallIconSize) return FPixels;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

 private:
  int FPixels;
};

}  // namespace

TMenuItem::TMenuItem(const QString& name, QObject* parent) : QAction(parent) {
  setObjectName(name);
  connect(this, &QAction::triggered, this, [this] { Clicked(); });
}

void TMenuItem::Link(QAction* action) {
  // The old action's signal is dropped first, or it would go on refreshing an item that now
  // follows another.
  disconnect(FLinkChanged);
  FLinked = action;
  if (!action) return;
  FLinkChanged = connect(action, &QAction::changed, this, [this] { Follow(); });
  Follow();
}

void TMenuItem::Follow() {
  if (!FLinked) return;
  // The menu shows the action's key as text, and only the action takes it: an item taking it too
  // would make the key ambiguous, and Qt would run neither.
  QString text = FCaption.isEmpty() ? FLinked->text() : FCaption;
  // QMenu draws what follows a tab in its shortcut column: "Zoom" with the key Ctrl+Z becomes
  // "Zoom", a tab, "Ctrl+Z".
  if (const QKeySequence key = FLinked->shortcut(); !key.isEmpty())
    text += u'\t' + key.toString(QKeySequence::NativeText);
  setText(text);
  setIcon(FLinked->icon());
  setToolTip(FLinked->toolTip());
  setStatusTip(FLinked->statusTip());
  setEnabled(FLinked->isEnabled());
  setVisible(FLinked->isVisible());
  setCheckable(FLinked->isCheckable());
  setChecked(FLinked->isChecked());
}

void TMenuItem::SetCaption(const QString& caption) {
  FCaption = caption;
  if (FLinked)
    Follow();
  else
    setText(caption);
}

void TMenuItem::SetHint(const QString& hint) {
  setToolTip(hint);
  setStatusTip(hint);
}

void TMenuItem::Clicked() {
  // A linked item leaves its own handler aside. When both are checkable, Qt has already toggled
  // the item; the trigger toggles the action, whose changed signal makes Follow bring the two into
  // line.
  if (FLinked) {
    FLinked->trigger();
    return;
  }
  if (FOnClick) {
    // A copy, because the handler may call SetOnClick on this item, which would destroy the
    // function while it runs.
    std::function<void(TMenuItem&)> handler = FOnClick;
    TApplication::Instance().Guard([&] { handler(*this); });
  }
}

TPopupMenu::TPopupMenu(const QString& name, QWidget* parent) : QMenu(parent) {
  setObjectName(name);
  connect(this, &QMenu::aboutToShow, this, [this] {
    if (!FOnPopup) return;
    std::function<void(TPopupMenu&)> handler = FOnPopup;
    TApplication::Instance().Guard([&] { handler(*this); });
  });
}

TMenuItem& TPopupMenu::AddItem(const QString& name, const QString& caption) {
  auto* item = new TMenuItem(name, this);
  item->setText(caption);
  addAction(item);
  return *item;
}

TMenuItem& TPopupMenu::AddAction(QAction& action, const QString& name) {
  auto* item = new TMenuItem(name.isEmpty() ? action.objectName() : name, this);
  item->Link(&action);
  addAction(item);
  return *item;
}

TMenuItem& TPopupMenu::AddSeparator(const QString& name) {
  auto* item = new TMenuItem(name, this);
  item->setSeparator(true);
  addAction(item);
  return *item;
}

TPopupMenu& TPopupMenu::AddSubmenu(const QString& name, const QString& caption) {
  auto* submenu = new TPopupMenu(name, this);
  submenu->setTitle(caption);
  // Passed down once, at creation: a later SetImageSize on this menu does not reach its existing
  // submenus.
  submenu->SetImageSize(FImageSize);
  // The entry is the submenu's own menuAction, a plain QAction, so ItemNames lists it but Item
  // passes over it.
  QAction* entry = addMenu(submenu);
  entry->setObjectName(name);
  return *submenu;
}

void TPopupMenu::InsertBefore(QAction* anchor, QAction& item) {
  removeAction(&item);
  if (anchor && actions().contains(anchor))
    insertAction(anchor, &item);
  else
    addAction(&item);
}

void TPopupMenu::InsertAfter(QAction* anchor, QAction& item) {
  removeAction(&item);
  const QList<QAction*> items = actions();
  // With items A, B, C and anchor B, `at` is 1 and the item goes before C. A null or unknown
  // anchor gives -1, so it goes before A; anchor C leaves nothing behind it, so the item is
  // appended.
  const qsizetype at = anchor ? items.indexOf(anchor) : -1;
  if (at + 1 < items.size())
    insertAction(items[at + 1], &item);
  else
    addAction(&item);
}

void TPopupMenu::RemoveAfter(QAction* anchor) {
  const QList<QAction*> items = actions();
  const qsizetype at = anchor ? items.indexOf(anchor) : -1;
  // From the last one down to the anchor.
  for (qsizetype i = items.size() - 1; i > at; --i) {
    QAction* item = items[i];
    removeAction(item);
    // Freed once the loop is back: the item may be the one whose click is running now.
    if (QMenu* submenu = item->menu(); submenu && submenu->parent() == this) {
      // Freeing the submenu frees its entry too, since the entry's parent is the submenu; the
      // parent test below therefore skips it.
      submenu->setParent(nullptr);
      submenu->deleteLater();
    }
    if (item->parent() == this) {
      item->setParent(nullptr);
      item->deleteLater();
    }
  }
}

TMenuItem* TPopupMenu::Item(const QString& name) const {
  for (QAction* action : actions())
    if (action->objectName() == name)
      if (auto* item = dynamic_cast<TMenuItem*>(action)) return item;
  return nullptr;
}

std::vector<QString> TPopupMenu::ItemNames() const {
  std::vector<QString> names;
  for (QAction* action : actions())
    names.push_back(action->isSeparator() && action->objectName().isEmpty() ? QString("-")
                                                                            : action->objectName());
  return names;
}

void TPopupMenu::SetImageSize(int pixels) {
  FImageSize = pixels;
  auto* style = new TMenuImageStyle(pixels);
  style->setParent(this);
  // setStyle takes no ownership, hence the parent set above. The old style is deleted after the
  // new one is in place, so the menu does not point to a freed style.
  setStyle(style);
  delete FImageStyle;
  FImageStyle = style;
}

void BuildActionMenu(TPopupMenu& menu, const std::vector<std::string>& items,
                     const std::function<QAction*(const std::string& name)>& find) {
  // Names are resolved in a first pass, with nullptr standing for a separator, so a missing action
  // throws while the menu is still untouched.
  std::vector<QAction*> actions;
  for (const std::string& name : items) {
    if (name == "-") {
      actions.push_back(nullptr);
      continue;
    }
    QAction* action = find(name);
    if (!action)
      throw EMenuActionMissing("The menu " + QStringToText(menu.objectName()) + " names the action " + name +
                               ", which does not exist");
    actions.push_back(action);
  }
  for (QAction* action : actions) {
    if (action)
      menu.AddAction(*action);
    else
      menu.AddSeparator();
  }
}

}  // namespace tvwidgets
