/*
 * Lays out a row of buttons, separators and other controls and folds those that do not fit into
 * the menu of an overflow button. FItems holds the order that folding and unfolding go by, and
 * FFolded the tail of it that is folded now. FitWidth measures the candidates and, when the tail
 * changes, Fold empties the menu, shows the old tail, hides the new one and fills the menu again.
 * Buttons and separators stay in the layout while hidden, but other controls really move into the
 * menu and come back through ReturnControl. The grip turns mouse drags into calls on the dock that
 * holds the toolbar.
 */
#include "platform/widgets/bars/toolbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidgetAction>
#include <algorithm>

#include "platform/widgets/bars/toolbar_dock.h"

namespace tvwidgets {

TToolBarButton::TToolBarButton(const QString& name, QAction* action, QWidget* parent) : QToolButton(parent) {
  if (action) setDefaultAction(action);
  setObjectName(name.isEmpty() && action ? action->objectName() : name);
  setAutoRaise(true);
  setIconSize(QSize(24, 24));
  SetTextMode(true);
}

void TToolBarButton::SetTextMode(bool showCaption) {
  FCaptionShown = showCaption;
  setToolButtonStyle(showCaption ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  setFixedHeight(showCaption ? ToolBarTextHeight : ToolBarGlyphHeight);
}

void TToolBarButton::SetDropDownMenu(QMenu* menu, TMenuKind kind) {
  // Without a menu the kind falls back to None whatever was asked, so BuildOverflowMenu can rely
  // on MenuKind matching the menu.
  FMenuKind = menu ? kind : TMenuKind::None;
  setMenu(menu);
  switch (FMenuKind) {
    case TMenuKind::None:
      setPopupMode(QToolButton::DelayedPopup);
      break;
    case TMenuKind::DropDown:
      setPopupMode(QToolButton::MenuButtonPopup);
      break;
    case TMenuKind::MenuOnly:
      setPopupMode(QToolButton::InstantPopup);
      break;
  }
}

TToolBarSeparator::TToolBarSeparator(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  SetTextMode(true);
}

void TToolBarSeparator::SetTextMode(bool showCaption) {
  setFixedSize(8, showCaption ? ToolBarTextHeight : ToolBarGlyphHeight);
}

QSize TToolBarSeparator::sizeHint() const {
  // A plain QWidget gives no valid hint; the fixed size stands in for it, so the layout and
  // WidthOf both count 8 pixels.
  return size();
}

void TToolBarSeparator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  const int x = width() / 2;
  // Four pixels stay free at each end: at height 49 the line runs from y 4 to 44, at height 32
  // from 4 to 27.
  painter.drawLine(x, 4, x, height() - 5);
}

TToolBarGrip::TToolBarGrip(TToolBar& toolBar) : QWidget(&toolBar), FToolBar(toolBar) {
  setObjectName("Grip");
  setCursor(Qt::SizeAllCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void TToolBarGrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  for (int y = 4; y < height() - 4; y += 3) painter.drawPoint(width() / 2, y);
}

void TToolBarGrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  FPressed = true;
  // Taken once per drag and passed unchanged with each move, while the pointer position is mapped
  // afresh into the dock.
  FGrab = mapTo(&FToolBar, event->position().toPoint());
}

void TToolBarGrip::mouseMoveEvent(QMouseEvent* event) {
  // Looked up on each event; the cast gives null when the toolbar's parent is not a dock, and then
  // nothing is dragged.
  auto* dock = dynamic_cast<TToolBarDock*>(FToolBar.parentWidget());
  if (!FPressed || !dock || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  dock->DragToolBar(FToolBar, mapTo(dock, event->position().toPoint()), FGrab);
}

void TToolBarGrip::mouseReleaseEvent(QMouseEvent* event) {
  auto* dock = dynamic_cast<TToolBarDock*>(FToolBar.parentWidget());
  if (FPressed && dock && event->button() == Qt::LeftButton)
    dock->DragToolBar(FToolBar, mapTo(dock, event->position().toPoint()), FGrab);
  FPressed = false;
}

// A control folded into the overflow menu: it lives in the menu while folded and goes back to its
// place in the toolbar when the menu lets it go.
class TFoldedControl : public QWidgetAction {
 public:
  TFoldedControl(TToolBar& toolBar, QWidget& control)
      : QWidgetAction(toolBar.FOverflowMenu), FToolBar(&toolBar), FControl(&control) {}

 protected:
  QWidget* createWidget(QWidget* parent) override {
    // QMenu asks for this widget when the action is added. Adding the control to the holder's
    // layout takes it out of the toolbar's, which is how ReturnControl can tell that it is away.
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(6, 2, 6, 2);
    if (FControl) {
      layout->addWidget(FControl);
      FControl->show();
    }
    return holder;
  }
  void deleteWidget(QWidget* widget) override {
    // The control is a child of the holder and would be deleted with it, so it is handed back
    // first. It is left alone when it has already gone, has moved to another parent, or the
    // toolbar is being destroyed.
    if (FControl && FToolBar && !FToolBar->FDestroying && FControl->parentWidget() == widget)
      FToolBar->ReturnControl(*FControl);
    delete widget;
  }

 private:
  QPointer<TToolBar> FToolBar;
  QPointer<QWidget> FControl;
};

TToolBar::TToolBar(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent), FLayout(new QHBoxLayout(this)), FGrip(new TToolBarGrip(*this)) {
  setObjectName(name);
  setWindowTitle(caption);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  FLayout->setContentsMargins(1, 1, 1, 1);
  FLayout->setSpacing(1);
  // The toolbar takes exactly the size its layout asks for, so activating the layout is enough to
  // resize it.
  FLayout->setSizeConstraint(QLayout::SetFixedSize);
  FLayout->addWidget(FGrip);
  FOverflowMenu = new QMenu(this);
  FOverflowMenu->setObjectName("MenuOverflow");
  FOverflowMenu->setToolTipsVisible(true);
  FOverflow = new TToolBarButton("ButtonOverflow", nullptr, this);
  FOverflow->setIcon(style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton));
  FOverflow->setToolTip("More buttons");
  FOverflow->SetDropDownMenu(FOverflowMenu, TToolBarButton::TMenuKind::MenuOnly);
  FOverflow->hide();
  FLayout->addWidget(FOverflow);
}

TToolBar::~TToolBar() {
  // The controls folded into the menu go with it: nothing is put back into a toolbar that goes.
  FDestroying = true;
  // Done here while the members still exist: QWidget's destructor would delete the menu only after
  // they are gone.
  ClearOverflowMenu();
}

TToolBarButton& TToolBar::AddButton(QAction& action, const QString& name) {
  auto* button = new TToolBarButton(name, &action, this);
  // Inserted at the overflow button's index, which keeps that button last in the layout.
  FLayout->insertWidget(FLayout->indexOf(FOverflow), button);
  FButtons.push_back(button);
  FItems.push_back(button);
  return *button;
}

TToolBarButton& TToolBar::AddButton(const QString& name, const QString& caption, const QString& hint) {
  auto* button = new TToolBarButton(name, nullptr, this);
  button->setText(caption);
  button->setToolTip(hint);
  FLayout->insertWidget(FLayout->indexOf(FOverflow), button);
  FButtons.push_back(button);
  FItems.push_back(button);
  return *button;
}

TToolBarSeparator& TToolBar::AddSeparator(const QString& name) {
  auto* separator = new TToolBarSeparator(name, this);
  FLayout->insertWidget(FLayout->indexOf(FOverflow), separator);
  FSeparators.push_back(separator);
  FItems.push_back(separator);
  return *separator;
}

void TToolBar::AddWidget(QWidget* control) {
  control->setParent(this);
  FLayout->insertWidget(FLayout->indexOf(FOverflow), control, 0, Qt::AlignVCenter);
  FItems.push_back(control);
}

void TToolBar::MoveToEnd(QWidget& item) {
  // Unfolded first, because a folded control is not in the layout and FFolded would keep the old
  // order. The next FitWidth folds again if needed.
  if (!FFolded.empty()) Fold({});
  std::erase(FItems, &item);
  FItems.push_back(&item);
  FLayout->removeWidget(&item);
  FLayout->insertWidget(FLayout->indexOf(FOverflow), &item, 0,
                        dynamic_cast<QAbstractButton*>(&item) ? Qt::Alignment() : Qt::AlignVCenter);
}

void TToolBar::SetLocked(bool locked) {
  FLocked = locked;
  FGrip->setVisible(!locked);
}

void TToolBar::SetTextMode(bool showCaption) {
  for (TToolBarButton* button : FButtons) button->SetTextMode(showCaption);
  for (TToolBarSeparator* separator : FSeparators) separator->SetTextMode(showCaption);
  FOverflow->SetTextMode(showCaption);
  // The new size at once, not at the next layout pass: the dock places the toolbars by it.
  FLayout->invalidate();
  FLayout->activate();
}

// ---------------------------------------------------------------- overflow

std::vector<QWidget*> TToolBar::Candidates() const {
  std::vector<QWidget*> items;
  // Items hidden by Fold count as well, or they could not come back when there is room. isHidden
  // is asked rather than isVisible, which is also false while the toolbar itself is not on screen.
  for (QWidget* item : FItems)
    if (!item->isHidden() || std::find(FFolded.begin(), FFolded.end(), item) != FFolded.end())
      items.push_back(item);
  return items;
}

int TToolBar::WidthOf(const std::vector<QWidget*>& items, size_t count, bool overflow) const {
  const QMargins margins = FLayout->contentsMargins();
  int width = margins.left() + margins.right();
  int placed = 0;
  const auto add = [&](const QWidget& item) {
    // As the layout takes it: the hint within the item's own limits.
    const QSize hint = item.sizeHint().isValid() ? item.sizeHint() : item.minimumSizeHint();
    // Spacing goes before each item but the first. With margins of 1, spacing 1, the grip at 8 and
    // a button at 40, the width is 2 + 8 + 1 + 40 = 51. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires.
    width +=
        (placed++ > 0 ? FLayout->spacing() : 0) +
        std::clamp(hint.width(), item.minimumWidth(), std::max(item.minimumWidth(), item.maximumWidth()));
  };
  if (!FGrip->isHidden()) add(*FGrip);
  for (size_t i = 0; i < count && i < items.size(); ++i) add(*items[i]);
  // Counted on request even while the button is hidden, since FitWidth asks before it is shown.
  if (overflow) add(*FOverflow);
  return width;
}

int TToolBar::FullWidth() const {
  const std::vector<QWidget*> items = Candidates();
  return WidthOf(items, items.size(), false);
}

int TToolBar::FoldedWidth() const {
  return WidthOf(Candidates(), 0, true);
}

void TToolBar::FitWidth(int width) {
  const std::vector<QWidget*> items = Candidates();
  size_t shown = items.size();
  if (WidthOf(items, shown, false) > width) {
    // The overflow button needs room too, so the count starts again with it included. Say the grip
    // takes 8, two buttons 40 each and the overflow button 20: all of it needs 92. At width 80,
    // one button with the overflow button needs 72 and fits, two need 113, so the second folds.
    shown = 0;
    while (shown < items.size() && WidthOf(items, shown + 1, true) <= width) ++shown;
    // No separator is left standing before the overflow button.
    while (shown > 0 && dynamic_cast<TToolBarSeparator*>(items[shown - 1])) --shown;
  }
  std::vector<QWidget*> folded(items.begin() + static_cast<std::ptrdiff_t>(shown), items.end());
  // An unchanged fold is left alone; rebuilding would move the controls out of the menu and back.
  if (folded != FFolded) Fold(std::move(folded));
}

void TToolBar::Fold(std::vector<QWidget*> folded) {
  // The menu is emptied first so that its controls are back in the layout before the new tail is
  // folded.
  ClearOverflowMenu();
  for (QWidget* item : FFolded) item->show();
  FFolded = std::move(folded);
  for (QWidget* item : FFolded)
    if (dynamic_cast<QAbstractButton*>(item) || dynamic_cast<TToolBarSeparator*>(item)) item->hide();
  BuildOverflowMenu();
  FOverflow->setVisible(!FFolded.empty());
  FLayout->invalidate();
  FLayout->activate();
}

void TToolBar::BuildOverflowMenu() {
  QMenu& menu = *FOverflowMenu;
  // An empty menu counts as ending with a separator, which prevents a leading line as well as a
  // double one: separator, button, separator gives the button and one line, and the last step
  // below removes that line.
  const auto endsWithSeparator = [&menu] { return menu.isEmpty() || menu.actions().back()->isSeparator(); };
  for (QWidget* item : FFolded) {
    if (dynamic_cast<TToolBarSeparator*>(item)) {
      if (!endsWithSeparator()) menu.addSeparator();
      continue;
    }
    auto* button = dynamic_cast<TToolBarButton*>(item);
    if (!button) {
      menu.addAction(new TFoldedControl(*this, *item));
      continue;
    }
    QAction* action = button->defaultAction();
    if (QMenu* dropDown = button->menu()) {
      // The drop-down as it stands when the submenu opens: its own pop-up handlers run first.
      auto* submenu = new QMenu(button->text(), &menu);
      submenu->setObjectName("Overflow" + button->objectName());
      submenu->setIcon(button->icon());
      submenu->setToolTipsVisible(true);
      // The button's own action goes on top unless the drop-down lists it already, which would
      // show it twice.
      const bool withAction = button->MenuKind() == TToolBarButton::TMenuKind::DropDown && action &&
                              !dropDown->actions().contains(action);
      // Guarded pointers, as the drop-down or the action may be gone by the time the submenu
      // opens.
      QPointer<QMenu> source(dropDown);
      QPointer<QAction> own(action);
      connect(submenu, &QMenu::aboutToShow, submenu, [submenu, source, own, withAction] {
        submenu->clear();
        if (!source) return;
        // Emitted by hand because the drop-down itself is not shown; a TPopupMenu runs its popup
        // handler on this signal, and the items are read after that.
        emit source->aboutToShow();
        if (withAction && own) {
          submenu->addAction(own);
          submenu->addSeparator();
        }
        submenu->addActions(source->actions());
      });
      menu.addMenu(submenu)->setToolTip(button->toolTip());
    } else if (action) {
      menu.addAction(action);
    } else {
      QAction* entry = menu.addAction(button->icon(), button->text());
      entry->setObjectName(button->objectName());
      entry->setToolTip(button->toolTip());
      connect(entry, &QAction::triggered, button, [button] { button->click(); });
    }
  }
  if (!menu.isEmpty() && menu.actions().back()->isSeparator()) menu.removeAction(menu.actions().back());
}

void TToolBar::ClearOverflowMenu() {
  // Removed before they go, so that a folded control is handed back to its place first.
  for (QAction* action : FOverflowMenu->actions()) {
    FOverflowMenu->removeAction(action);
    // Frees the separators, entries and folded controls made for this menu. A button's action
    // belongs elsewhere, and a submenu's entry belongs to the submenu, deleted below.
    if (action->parent() == FOverflowMenu) delete action;
  }
  for (QMenu* submenu : FOverflowMenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete submenu;
}

void TToolBar::ReturnControl(QWidget& control) {
  int index = 1;  // after the grip
  for (QWidget* item : FItems) {
    if (item == &control) break;
    // Items that are away in the menu have index -1 and are not counted. With a button A and
    // labels L and M both folded, L returns at 2 after the grip and A, then M at 3; in the reverse
    // order M takes 2 and L is then put before it.
    if (FLayout->indexOf(item) >= 0) ++index;
  }
  control.setParent(this);
  FLayout->insertWidget(index, &control, 0, Qt::AlignVCenter);
  control.show();
}

}  // namespace tvwidgets
