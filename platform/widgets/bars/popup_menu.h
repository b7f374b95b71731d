#pragma once
// TPopupMenu: the pop-up menus of the screens and the data layer.
//
// - Items (TMenuItem) are linked to an action (caption, hint, icon, enabled, visible, checked
//   follow it; its shortcut shows after the caption, the action alone taking the key; a click
//   triggers it) or carry a caption, hint, tag and click handler of
//   their own; the handler runs in the application's guard. Separators are items too, and any
//   item can be hidden. A submenu ("Add") is an item that opens another TPopupMenu.
// - Images come from the 16- or 24-pixel shared lists: SetImageSize picks the size the menu
//   draws its icons at.
// - SetOnPopup: an event before the menu shows, in which the owner may rebuild its items (the
//   reports items, the custom fees).
// - Items can be inserted before an anchor item, after one, and every item after an anchor can
//   be removed (all items when there is no anchor).
// - BuildActionMenu fills a menu from an ordered list of action names, "-" for a separator.
//
// Each item carries its component name as object name. The menu owns its items and submenus;
// linked actions must outlive the items. GUI thread only.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvwidgets {

class TPopupMenu;

class TMenuItem : public QAction {
 public:
  TMenuItem(const QString& name, QObject* parent);

  // Follows the action from now on (nullptr: the item's own state again).
  void Link(QAction* action);
  QAction* Linked() const { return FLinked; }
  // A caption of the item's own in place of the linked action's (the action's key still shown).
  void SetCaption(const QString& caption);

  // The hint shows as tool tip and status tip.
  void SetHint(const QString& hint);
  QString Hint() const { return statusTip(); }
  void SetTag(int64_t tag) { FTag = tag; }
  int64_t Tag() const { return FTag; }
  void SetOnClick(std::function<void(TMenuItem&)> handler) { FOnClick = std::move(handler); }
  bool HasOnClick() const { return static_cast<bool>(FOnClick); }
  const std::function<void(TMenuItem&)>& OnClick() const { return FOnClick; }

 private:
  void Follow();
  void Clicked();

  QPointer<QAction> FLinked;
  QMetaObject::Connection FLinkChanged;
  QString FCaption;
  int64_t FTag = 0;
  std::function<void(TMenuItem&)> FOnClick;
};

// A list of action names names an action that does not exist ("The menu MenuPhotos names the
// action ActionPhotoZoom, which does not exist").
class EMenuActionMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPopupMenu : public QMenu {
 public:
  explicit TPopupMenu(const QString& name, QWidget* parent = nullptr);

  TMenuItem& AddItem(const QString& name, const QString& caption);
  TMenuItem& AddAction(QAction& action, const QString& name = {});
  TMenuItem& AddSeparator(const QString& name = {});
  TPopupMenu& AddSubmenu(const QString& name, const QString& caption);

  // Moves a new item (made by one of the Add calls or by the owner with this menu as parent)
  // just before `anchor`, or to the end when the anchor is not in this menu.
  void InsertBefore(QAction* anchor, QAction& item);
  // Just after `anchor`; at the start when the anchor is null.
  void InsertAfter(QAction* anchor, QAction& item);
  // Removes and frees every item after `anchor` (every item when it is null or not in the menu).
  void RemoveAfter(QAction* anchor);

  TMenuItem* Item(const QString& name) const;
  // The object names of the items in order (a separator without a name shows as "-").
  std::vector<QString> ItemNames() const;

  // 16 or 24.
  void SetImageSize(int pixels);
  int ImageSize() const { return FImageSize; }

  // Runs in the guard before the menu shows.
  void SetOnPopup(std::function<void(TPopupMenu&)> handler) { FOnPopup = std::move(handler); }

 private:
  std::function<void(TPopupMenu&)> FOnPopup;
  int FImageSize = 16;
  QStyle* FImageStyle = nullptr;
};

// Appends an item linked to each named action, a separator for "-". Raises EMenuActionMissing
// naming the menu and the action, before anything is added, when `find` answers none.
void BuildActionMenu(TPopupMenu& menu, const std::vector<std::string>& items,
                     const std::function<QAction*(const std::string& name)>& find);

}  // namespace tvwidgets
