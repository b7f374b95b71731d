/*
 * Turns mouse input on the buttons into either a selection that triggers an action or a new order
 * within the group. A group's button list is the truth about order: the layout is rebuilt from it,
 * and the selected index points into it and is adjusted when a button moves. During a drag the
 * button asks its group for the drop position and the mark, all in the coordinates of the group's
 * column. Fonts are kept in the bar, and the groups read them back whenever the selection, the
 * active group or a font changes.
 */
#include "platform/widgets/bars/nav_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

namespace tvwidgets {

TNavButton::TNavButton(const QString& name, const QString& caption, const QIcon& icon, QAction* action,
                       TNavGroup& group)
    : QToolButton(&group.Column()), FGroup(group), FAction(action) {
  setObjectName(name);
  setText(caption);
  setIcon(icon);
  setIconSize(QSize(32, 32));
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setCheckable(true);
  setAutoRaise(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(56);
  connect(this, &QToolButton::clicked, this, [this] {
    // A click on a checkable button toggles it, so clicking the selected one would uncheck it;
    // selecting its index again checks it. This comes before the trigger, so the action's code
    // already sees the new selection.
    FGroup.SetSelectedIndex(FGroup.IndexOf(*this));
    // Null when no action was given or it has been destroyed; the button then only gets selected.
    if (FAction) FAction->trigger();
  });
}

void TNavButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    FPressed = true;
    FDragging = false;
    // Kept in column coordinates, the same system as the button geometries that DropIndex compares
    // with.
    FPress = mapTo(&FGroup.Column(), event->position().toPoint());
  }
  QToolButton::mousePressEvent(event);
}

void TNavButton::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = mapTo(&FGroup.Column(), event->position().toPoint());
  // Once begun, a drag stays one even if the pointer returns to its start. With a start distance
  // of 10, a move by (4, 5) measures 9 and is still a click, while (4, 6) measures 10 and begins
  // the drag.
  if (FPressed && (event->buttons() & Qt::LeftButton) &&
      (FDragging || (point - FPress).manhattanLength() >= QApplication::startDragDistance())) {
    if (!FDragging) {
      FDragging = true;
      // The base class clicks on release only if the button is down. For the same reason drag
      // moves are not passed to it: it would press the button again when the pointer is over it.
      setDown(false);
    }
    FGroup.ShowDrop(this, FGroup.DropIndex(*this, point));
    return;
  }
  QToolButton::mouseMoveEvent(event);
}

void TNavButton::mouseReleaseEvent(QMouseEvent* event) {
  if (FDragging && event->button() == Qt::LeftButton) {
    // A drop, not a click: the button takes its new place and nothing runs.
    const int index = FGroup.DropIndex(*this, mapTo(&FGroup.Column(), event->position().toPoint()));
    FPressed = FDragging = false;
    FGroup.ShowDrop(this, -1);
    FGroup.SetButtonIndex(*this, index);
    // The button is no longer down, so the base ends the press without a click.
    QToolButton::mouseReleaseEvent(event);
    return;
  }
  FPressed = FDragging = false;
  QToolButton::mouseReleaseEvent(event);
}

// The members are initialised in declaration order, and the layout and the mark need the column to
// exist. The mark is a child of the column but not in its layout, so it can lie over the gaps
// without moving the buttons.
TNavGroup::TNavGroup(const QString& name, const QString& caption, TNavBar& bar)
    : QWidget(nullptr),
      FBar(bar),
      FHeader(new QToolButton(this)),
      FColumn(new QWidget(this)),
      FColumnLayout(new QVBoxLayout(FColumn)),
      FMark(new QWidget(FColumn)) {
  setObjectName(name);
  FHeader->setObjectName(name + "Header");
  FHeader->setText(caption);
  FHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FColumn->setObjectName(name + "Buttons");
  FColumnLayout->setContentsMargins(2, 2, 2, 2);
  FColumnLayout->setSpacing(2);
  FMark->setObjectName("DropMark");
  FMark->setAutoFillBackground(true);
  FMark->setBackgroundRole(QPalette::Highlight);
  FMark->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FHeader);
  layout->addWidget(FColumn);
}

TNavButton& TNavGroup::AddButton(const QString& name, const QString& caption, const QIcon& icon,
                                 QAction* action) {
  auto* button = new TNavButton(name, caption, icon, action, *this);
  // The column, as Qt parent, owns the button; this list holds plain pointers that set the order.
  FButtons.push_back(button);
  Relayout();
  ApplyFonts();
  return *button;
}

TNavButton* TNavGroup::Button(int index) const {
  // Out of range gives null, which SetButtonIndex relies on when the selected index is -1.
  if (index < 0 || index >= ButtonCount()) return nullptr;
  return FButtons[static_cast<size_t>(index)];
}

TNavButton* TNavGroup::Button(const QString& name) const {
  for (TNavButton* button : FButtons)
    if (button->objectName() == name) return button;
  return nullptr;
}

int TNavGroup::IndexOf(const TNavButton& button) const {
  auto it = std::find(FButtons.begin(), FButtons.end(), &button);
  return it == FButtons.end() ? -1 : static_cast<int>(it - FButtons.begin());
}

std::vector<QString> TNavGroup::ButtonNames() const {
  std::vector<QString> names;
  for (const TNavButton* button : FButtons) names.push_back(button->objectName());
  return names;
}

// The index counts positions after the button has been taken out, just as DropIndex returns them.
// Moving A to 2 in A B C D leaves B C D and then gives B C A D; if B was selected, the selected
// index goes from 1 to 0.
void TNavGroup::SetButtonIndex(TNavButton& button, int index) {
  const int from = IndexOf(button);
  if (from < 0) return;
  // The button was found, so the group has at least one and the upper bound is not below 0.
  index = std::clamp(index, 0, ButtonCount() - 1);
  if (index == from) return;
  // The selection stays on its button.
  TNavButton* selected = Button(FSelected);
  FButtons.erase(FButtons.begin() + from);
  FButtons.insert(FButtons.begin() + index, &button);
  FSelected = selected ? IndexOf(*selected) : -1;
  Relayout();
}

// Empties the layout and fills it again in list order. Deleting a layout item does not delete its
// widget, so the buttons survive.
void TNavGroup::Relayout() {
  while (FColumnLayout->count() > 0) delete FColumnLayout->takeAt(0);
  for (TNavButton* button : FButtons) FColumnLayout->addWidget(button);
  // The stretch takes the spare height and keeps the buttons together at the top.
  FColumnLayout->addStretch(1);
  // Places the buttons now, not at a later event, because DropIndex and ShowDrop read their
  // geometry.
  FColumnLayout->activate();
}

void TNavGroup::SetSelectedIndex(int index) {
  // An index out of range clears the selection.
  FSelected = index >= 0 && index < ButtonCount() ? index : -1;
  // setChecked does not emit clicked, so selecting from code does not trigger the linked action.
  for (int i = 0; i < ButtonCount(); ++i) FButtons[static_cast<size_t>(i)]->setChecked(i == FSelected);
  ApplyFonts();
}

// Counts the other buttons whose centre lies above the point. With centres at 30, 90 and 150,
// dragging the first to y = 100 passes only the second and gives 1; a point exactly on a centre
// does not pass that button.
int TNavGroup::DropIndex(const TNavButton& dragged, QPoint point) const {
  int index = 0;
  for (const TNavButton* button : FButtons)
    if (button != &dragged && button->geometry().center().y() < point.y()) ++index;
  return index;
}

void TNavGroup::ShowDrop(const TNavButton* dragged, int index) {
  FDropMark = index;
  if (index < 0) {
    FMark->hide();
    return;
  }
  // A line where the button would go, between the buttons it falls between.
  int y = FColumnLayout->contentsMargins().top();
  int seen = 0;
  for (const TNavButton* button : FButtons) {
    // Skipped as in DropIndex, so both count the same positions. With buttons 56 high, A, B and C
    // start at 2, 60 and 118; dragging A to index 1 passes B, y becomes 116 and the mark covers
    // 115 and 116, just below B.
    if (button == dragged) continue;
    if (seen == index) break;
    y = button->geometry().bottom() + 1;
    ++seen;
  }
  FMark->setGeometry(2, std::max(0, y - 1), FColumn->width() - 4, 2);
  FMark->show();
  // Buttons added after the mark was made are stacked above it.
  FMark->raise();
}

void TNavGroup::ApplyFonts() {
  const bool active = FBar.ActiveGroup() >= 0 && FBar.Group(FBar.ActiveGroup()) == this;
  FHeader->setFont(active ? FBar.ActiveGroupFont() : FBar.GroupFont());
  for (int i = 0; i < ButtonCount(); ++i)
    FButtons[static_cast<size_t>(i)]->setFont(i == FSelected ? FBar.SelectedButtonFont() : FBar.ButtonFont());
}

TNavBar::TNavBar(const QString& name, QWidget* parent)
    : QScrollArea(parent), FContent(new QWidget), FContentLayout(new QVBoxLayout(FContent)) {
  setObjectName(name);
  FContent->setObjectName(name + "Content");
  FContentLayout->setContentsMargins(0, 0, 0, 0);
  FContentLayout->setSpacing(0);
  FContentLayout->addStretch(1);
  // The scroll area takes ownership of the content here. The layout has to be on the content
  // before this call.
  setWidget(FContent);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // All four start from the bar's own font; only the selected button's and the active header's are
  // made bold.
  FButtonFont = FSelectedButtonFont = FGroupFont = FActiveGroupFont = font();
  FSelectedButtonFont.setBold(true);
  FActiveGroupFont.setBold(true);
}

TNavGroup& TNavBar::AddGroup(const QString& name, const QString& caption) {
  auto* group = new TNavGroup(name, caption, *this);
  group->setParent(FContent);
  // The last item is the stretch, so the group goes in just before it: with one group present the
  // count is 2 and the new one gets position 1.
  FContentLayout->insertWidget(FContentLayout->count() - 1, group);
  FGroups.push_back(group);
  const int index = GroupCount() - 1;
  // The captured index stays right because groups are only appended to the list.
  connect(&group->Header(), &QToolButton::clicked, this, [this, index] { SetActiveGroup(index); });
  // The first group added becomes the active one; later ones start with their column hidden and
  // only the header showing.
  if (FActive < 0) {
    SetActiveGroup(index);
  } else {
    group->Column().hide();
    group->ApplyFonts();
  }
  return *group;
}

TNavGroup* TNavBar::Group(int index) const {
  if (index < 0 || index >= GroupCount()) return nullptr;
  return FGroups[static_cast<size_t>(index)];
}

void TNavBar::SetActiveGroup(int index) {
  // A bad index changes nothing, so once a group is active one remains so. Clicking the active
  // header leaves its column open.
  if (index < 0 || index >= GroupCount()) return;
  FActive = index;
  for (int i = 0; i < GroupCount(); ++i) FGroups[static_cast<size_t>(i)]->Column().setVisible(i == index);
  ApplyFonts();
}

void TNavBar::ApplyFonts() {
  for (TNavGroup* group : FGroups) group->ApplyFonts();
}

// As with the other three setters, the new font is stored first, since the groups fetch it back
// from the bar in ApplyFonts.
void TNavBar::SetButtonFont(const QFont& font) {
  FButtonFont = font;
  ApplyFonts();
}

void TNavBar::SetSelectedButtonFont(const QFont& font) {
  FSelectedButtonFont = font;
  ApplyFonts();
}

void TNavBar::SetGroupFont(const QFont& font) {
  FGroupFont = font;
  ApplyFonts();
}

void TNavBar::SetActiveGroupFont(const QFont& font) {
  FActiveGroupFont = font;
  ApplyFonts();
}

}  // namespace tvwidgets
