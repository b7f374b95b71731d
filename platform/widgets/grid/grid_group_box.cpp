/*
 * Lets a table view be grouped by dragging a column header onto a strip above it.
 * DragColumnToGroupByBox starts the drag with a payload naming the view and the column; the strip
 * decodes it on enter, move and drop, and a drop calls the view's GroupBy. The strip keeps no
 * grouping of its own: Sync rebuilds its buttons from the view's grouped columns, so it has to run
 * after they change. The view creates the strip when it is first shown.
 */
#include "platform/widgets/grid/grid_group_box.h"

#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/grid/grid_view_parts.h"

namespace tvwidgets {

namespace {

// The view's address as hexadecimal text, so 4096 becomes "1000". ColumnOf compares it as text and
// does not turn it back into a pointer.
QByteArray ViewIdentity(const TGridTableView& view) {
  return QByteArray::number(reinterpret_cast<quintptr>(&view), 16);
}

}  // namespace

TGridGroupByBox::TGridGroupByBox(TGridTableView& view, const QString& name) : QFrame(&view), FView(view) {
  setObjectName(name);
  setAcceptDrops(true);
  setFrameShape(QFrame::StyledPanel);
  setBackgroundRole(QPalette::Mid);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(4);
  FHint = new QLabel(HintText(), this);
  FHint->setObjectName(name + "Hint");
  FHint->setForegroundRole(QPalette::Light);
  layout->addWidget(FHint);
  layout->addStretch(1);
  // As tall with the hint as with the buttons: the rows below do not jump when grouping starts.
  QToolButton probe;
  probe.setText(HintText());
  setMinimumHeight(probe.sizeHint().height() + layout->contentsMargins().top() +
                   layout->contentsMargins().bottom() + 2 * frameWidth());
  // Picks up columns grouped before the strip existed, which is why SyncGroupByBox can do nothing
  // while there is none.
  Sync();
}

QMimeData* TGridGroupByBox::ColumnMimeData(const TGridTableView& view, const TGridColumn& column) {
  auto* data = new QMimeData;
  data->setData(MimeType, ViewIdentity(view) + '\n' + column.objectName().toUtf8());
  return data;
}

TGridColumn* TGridGroupByBox::ColumnOf(const QMimeData* data) const {
  if (!data || !data->hasFormat(MimeType)) return nullptr;
  const QList<QByteArray> parts = data->data(MimeType).split('\n');
  // Exactly two parts are required, so a column whose object name holds a newline would not be
  // found.
  if (parts.size() != 2 || parts[0] != ViewIdentity(FView)) return nullptr;
  return FView.ColumnByName(QString::fromUtf8(parts[1]));
}

void TGridGroupByBox::Sync() {
  for (QToolButton* button : FButtons) delete button;
  FButtons.clear();
  auto* row = static_cast<QHBoxLayout*>(layout());
  // Counting from 0 keeps the buttons in grouping order ahead of the hint and the stretch: two
  // columns take places 0 and 1, and the hint moves to 2.
  int at = 0;
  for (TGridColumn* column : FView.GroupedColumns()) {
    auto* button = new QToolButton(this);
    button->setObjectName(column->objectName());
    button->setText(column->Caption());
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The handler keeps a plain pointer to the column, so the column must not be destroyed while
    // its button can still be clicked.
    connect(button, &QToolButton::clicked, this, [this, button, column] {
      // popup returns at once, so the click is over before a menu choice can lead to Sync deleting
      // this button.
      FView.HeaderMenu(*column).popup(button->mapToGlobal(button->rect().bottomLeft()));
    });
    row->insertWidget(at++, button);
    // Shown now, not at the layout's queued show, so that what the box holds is seen at once.
    button->show();
    FButtons.push_back(button);
  }
  FHint->setVisible(FButtons.empty());
}

// Enter, move and drop make the same check, so a foreign payload is left unaccepted at each stage.
void TGridGroupByBox::dragEnterEvent(QDragEnterEvent* event) {
  if (ColumnOf(event->mimeData())) event->acceptProposedAction();
}

void TGridGroupByBox::dragMoveEvent(QDragMoveEvent* event) {
  if (ColumnOf(event->mimeData())) event->acceptProposedAction();
}

void TGridGroupByBox::dropEvent(QDropEvent* event) {
  TGridColumn* column = ColumnOf(event->mimeData());
  if (!column) return;
  event->acceptProposedAction();
  TApplication::Instance().Guard([&] { FView.GroupBy(*column); });
}

// ---- the view's side

bool TGridTableView::GroupByBoxVisible() const {
  // isHidden reads the strip's own setting, so a strip turned on in a window not yet shown counts
  // as visible; isVisible would say no.
  return FGroupByBox && !FGroupByBox->isHidden();
}

void TGridTableView::SetGroupByBoxVisible(bool visible) {
  if (!FGroupByBox) {
    if (!visible) return;
    FGroupByBox = new TGridGroupByBox(*this, FName + "GroupByBox");
    // The cast relies on the view's layout being a box layout; place 0 puts the strip above the
    // rest.
    static_cast<QBoxLayout*>(layout())->insertWidget(0, FGroupByBox);
  }
  FGroupByBox->setVisible(visible);
}

void TGridTableView::SyncGroupByBox() {
  if (FGroupByBox) FGroupByBox->Sync();
}

bool TGridTableView::DragColumnToGroupByBox(int section) {
  const int index = ColumnOfSection(section);
  // False means that no drag was started and the header's press was left untouched.
  if (!GroupByBoxVisible() || index < 0 || !FAllowGrouping || GridMode()) return false;
  TGridColumn& column = Column(index);
  // What GroupBy would refuse is not dragged: an unbound column, or one grouped already.
  if (SourceColumn(column) < 0 ||
      std::find(FGroupColumns.begin(), FGroupColumns.end(), &column) != FGroupColumns.end())
    return false;
  QHeaderView& header = *FTable->horizontalHeader();
  // The header's own press ends where it neither clicks (sorts) nor moves a section.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-10000, -10000), QPointF(-10000, -10000),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // Sent by hand because the drag takes over the mouse, and the header would otherwise stay in its
  // pressed state.
  QCoreApplication::sendEvent(header.viewport(), &release);
  auto* drag = new QDrag(&header);
  drag->setMimeData(TGridGroupByBox::ColumnMimeData(*this, column));
  const QRect cell(header.sectionViewportPosition(section), 0, header.sectionSize(section), header.height());
  drag->setPixmap(header.viewport()->grab(cell));
  // Qt deletes the drag when it ends.
  drag->exec(Qt::MoveAction);
  // Tells that a drag took place, not that it ended on the strip: the result of exec is not looked
  // at.
  return true;
}

}  // namespace tvwidgets
