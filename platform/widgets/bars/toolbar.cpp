#include "platform/widgets/bars/toolbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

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
  return size();
}

void TToolBarSeparator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  const int x = width() / 2;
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
  FGrab = mapTo(&FToolBar, event->position().toPoint());
}

void TToolBarGrip::mouseMoveEvent(QMouseEvent* event) {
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

TToolBar::TToolBar(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent), FLayout(new QHBoxLayout(this)), FGrip(new TToolBarGrip(*this)) {
  setObjectName(name);
  setWindowTitle(caption);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  FLayout->setContentsMargins(1, 1, 1, 1);
  FLayout->setSpacing(1);
  FLayout->setSizeConstraint(QLayout::SetFixedSize);
  FLayout->addWidget(FGrip);
}

TToolBarButton& TToolBar::AddButton(QAction& action, const QString& name) {
  auto* button = new TToolBarButton(name, &action, this);
  FLayout->addWidget(button);
  FButtons.push_back(button);
  return *button;
}

TToolBarButton& TToolBar::AddButton(const QString& name, const QString& caption, const QString& hint) {
  auto* button = new TToolBarButton(name, nullptr, this);
  button->setText(caption);
  button->setToolTip(hint);
  FLayout->addWidget(button);
  FButtons.push_back(button);
  return *button;
}

TToolBarSeparator& TToolBar::AddSeparator(const QString& name) {
  auto* separator = new TToolBarSeparator(name, this);
  FLayout->addWidget(separator);
  FSeparators.push_back(separator);
  return *separator;
}

void TToolBar::AddWidget(QWidget* control) {
  control->setParent(this);
  FLayout->addWidget(control, 0, Qt::AlignVCenter);
}

void TToolBar::SetLocked(bool locked) {
  FLocked = locked;
  FGrip->setVisible(!locked);
}

void TToolBar::SetTextMode(bool showCaption) {
  for (TToolBarButton* button : FButtons) button->SetTextMode(showCaption);
  for (TToolBarSeparator* separator : FSeparators) separator->SetTextMode(showCaption);
  // The new size at once, not at the next layout pass: the dock places the toolbars by it.
  FLayout->invalidate();
  FLayout->activate();
}

}  // namespace tvwidgets
