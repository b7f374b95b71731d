#pragma once
// The toolbars of the screens: a row of buttons bound to actions, separators, menu buttons and
// other controls (labels, lookup combos, date edits, check boxes), with a grip by which the user
// moves it inside its dock (toolbar_dock.h).
//
// - TToolBarButton: a tool button, bound to an action (text, icon, hint, enabled and visible
//   follow it, a click triggers it) or with a caption of its own. SetTextMode(true) shows the
//   caption with the glyph above it, 49 pixels high; SetTextMode(false) hides the caption and
//   leaves the glyph at the left, 32 pixels high. A menu button adds a drop-down: beside an
//   action (the arrow opens the menu, the button runs the action), or a menu only (a click opens
//   the menu and runs nothing).
// - TToolBarSeparator: a vertical line, 49 or 32 pixels high by the same text mode.
// - TToolBar: its items left to right; a locked toolbar has no grip, its dock does not move it
//   and does not store it. Its window title is the name the dock's context menu shows.
// - Overflow: FitWidth folds the items that do not fit into a width, from the last one back,
//   into the menu of the overflow button ("ButtonOverflow", menu "MenuOverflow") at the end of
//   the toolbar: an action button gives its action, a menu button a submenu (a drop-down's with
//   its action first), a button without an action an entry that clicks it, a separator a
//   separator, any other control itself, moved into the menu until it is unfolded. A separator
//   left last in the toolbar folds too. Items hidden by their owner are neither counted nor
//   folded, and stay hidden when the toolbar unfolds.
//
// Every item carries its component name as object name. The toolbar owns its items; the actions
// and menus it shows must outlive it. GUI thread only.

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <vector>

namespace tvwidgets {

class TToolBar;

// Heights of buttons and separators with their captions shown and hidden.
inline constexpr int ToolBarTextHeight = 49;
inline constexpr int ToolBarGlyphHeight = 32;

class TToolBarButton : public QToolButton {
 public:
  enum class TGlyphPosition { Top, Left };
  enum class TMenuKind { None, DropDown, MenuOnly };

  // Bound to `action` when given; the name defaults to the action's.
  TToolBarButton(const QString& name, QAction* action, QWidget* parent = nullptr);

  void SetTextMode(bool showCaption);
  bool CaptionShown() const { return FCaptionShown; }
  TGlyphPosition GlyphPosition() const { return FCaptionShown ? TGlyphPosition::Top : TGlyphPosition::Left; }

  // DropDown: the arrow opens the menu, the button itself runs the action. MenuOnly: a click
  // opens the menu. The menu must outlive the button.
  void SetDropDownMenu(QMenu* menu, TMenuKind kind);
  TMenuKind MenuKind() const { return FMenuKind; }

 private:
  bool FCaptionShown = true;
  TMenuKind FMenuKind = TMenuKind::None;
};

class TToolBarSeparator : public QWidget {
 public:
  explicit TToolBarSeparator(const QString& name, QWidget* parent = nullptr);
  void SetTextMode(bool showCaption);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The handle at the left of a toolbar that is not locked; the dock takes its drags.
class TToolBarGrip : public QWidget {
 public:
  explicit TToolBarGrip(TToolBar& toolBar);
  QSize sizeHint() const override { return {8, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TToolBar& FToolBar;
  QPoint FGrab;  // where the press was, in the toolbar's coordinates
  bool FPressed = false;
};

class TToolBar : public QWidget {
 public:
  // `caption` is the name the dock's context menu shows.
  TToolBar(const QString& name, const QString& caption, QWidget* parent = nullptr);
  ~TToolBar() override;

  TToolBarButton& AddButton(QAction& action, const QString& name = {});
  // A button with no action of its own (a menu-only button, "Add monies due").
  TToolBarButton& AddButton(const QString& name, const QString& caption, const QString& hint = {});
  TToolBarSeparator& AddSeparator(const QString& name = {});
  // Any control; the toolbar takes ownership.
  void AddWidget(QWidget* control);
  // REQUIRES: item is one of the toolbar's items. It becomes the last one.
  void MoveToEnd(QWidget& item);

  void SetLocked(bool locked);
  bool Locked() const { return FLocked; }
  TToolBarGrip* Grip() const { return FGrip; }

  // The text mode of every button and separator on it.
  void SetTextMode(bool showCaption);

  // ---- overflow
  // The width with nothing folded.
  int FullWidth() const;
  // The width with everything folded: the grip and the overflow button.
  int FoldedWidth() const;
  // Folds what does not fit into `width` (at least the folded width); a width the whole toolbar
  // fits in unfolds it. Does nothing when the fold stays as it is.
  void FitWidth(int width);
  // The items folded, in toolbar order.
  const std::vector<QWidget*>& Folded() const { return FFolded; }
  TToolBarButton* OverflowButton() const { return FOverflow; }
  QMenu* OverflowMenu() const { return FOverflowMenu; }

 private:
  // The items that take part: shown, or hidden by the fold.
  std::vector<QWidget*> Candidates() const;
  // The width of the grip and these items, one spacing between each two.
  int WidthOf(const std::vector<QWidget*>& items, size_t count, bool overflow) const;
  void Fold(std::vector<QWidget*> folded);
  void BuildOverflowMenu();
  void ClearOverflowMenu();
  // Puts a control that was moved into the menu back in its place.
  void ReturnControl(QWidget& control);
  friend class TFoldedControl;

  QHBoxLayout* FLayout;
  TToolBarGrip* FGrip;
  // Kept apart: our widget classes carry no meta-object, so findChildren cannot tell them.
  std::vector<TToolBarButton*> FButtons;
  std::vector<TToolBarSeparator*> FSeparators;
  // Every item but the grip and the overflow button, in order.
  std::vector<QWidget*> FItems;
  std::vector<QWidget*> FFolded;
  TToolBarButton* FOverflow;
  QMenu* FOverflowMenu;
  bool FLocked = false;
  bool FDestroying = false;
};

}  // namespace tvwidgets
