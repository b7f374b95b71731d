/*
 * Shows one table view under a chosen row of another by making that row taller and laying a panel
 * over the added space. Expand and Collapse consult the callbacks and change the state, Drop
 * undoes it without asking, and Place turns the state into row heights, panel geometry and
 * buttons. Scrolling, resizing and changed data only need Place again; a model reset needs Drop
 * first, because the expanded row is remembered by number. The detail view is borrowed: it moves
 * into the panel on expanding, and Drop hands it back.
 */
#include "platform/widgets/grid/grid_detail.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/dataset/fields.h"
#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_table_view.h"

namespace tvwidgets {

namespace {

constexpr int KButtonWidth = 16;
constexpr int KMaxDetailHeight = 240;
// Buttons are reused for different rows, so the row a button currently stands for is kept on the
// button itself.
const char* const KRowProperty = "masterRow";

}  // namespace

TGridDetailLevel::TGridDetailLevel(const QString& name, const QString& caption, TGridTableView& master,
                                   TGridTableView& detail, std::string masterKeyField,
                                   std::string detailKeyField)
    : FMaster(master),
      FDetail(detail),
      FMasterKey(std::move(masterKeyField)),
      FDetailKey(std::move(detailKeyField)) {
  setObjectName(name);
  // As a child of the viewport the panel shares the coordinates that sectionViewportPosition
  // returns in Place.
  FPanel = new QWidget(master.Table().viewport());
  FPanel->setObjectName(name);
  FPanel->hide();
  FTab = new QTabBar(FPanel);
  FTab->setObjectName(name + "Tabs");
  FTab->addTab(caption);
  FTab->setExpanding(false);
  auto* layout = new QVBoxLayout(FPanel);
  layout->setContentsMargins(4, 0, 0, 2);
  layout->setSpacing(0);
  layout->addWidget(FTab);
  QTableView& table = master.Table();
  connect(table.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { Place(); });
  connect(table.horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { Place(); });
  connect(table.model(), &QAbstractItemModel::modelReset, this, [this] {
    Drop();
    Place();
  });
  connect(table.model(), &QAbstractItemModel::dataChanged, this, [this] { Place(); });
  table.viewport()->installEventFilter(this);
  // The row header becomes the column of expand buttons.
  table.verticalHeader()->setFixedWidth(KButtonWidth);
  table.verticalHeader()->show();
  Place();
}

TGridDetailLevel::~TGridDetailLevel() {
  QTableView& table = FMaster.Table();
  table.viewport()->removeEventFilter(this);
  // Must come before the panel's deletion: while a row is expanded the detail view is the panel's
  // child and would be deleted with it.
  Drop();
  // The master goes back to a plain view.
  for (QToolButton* button : table.verticalHeader()->viewport()->findChildren<QToolButton*>("ExpandButton"))
    button->deleteLater();
  table.verticalHeader()->hide();
  FPanel->deleteLater();
}

void TGridDetailLevel::Guard(const std::function<void()>& body) const {
  TApplication::Instance().Guard(body);
}

bool TGridDetailLevel::HasDetail(int row) const {
  if (!FMaster.IsDataRow(row)) return false;
  bool has = true;
  if (OnHasDetail) Guard([&] { has = OnHasDetail(FMaster, row); });
  return has;
}

QAbstractButton* TGridDetailLevel::ExpandButton(int row) const {
  // Place hides spare buttons but leaves their last row number on them, so a match counts only
  // while the button is visible.
  for (QToolButton* button :
       FMaster.Table().verticalHeader()->viewport()->findChildren<QToolButton*>("ExpandButton"))
    if (button->property(KRowProperty).toInt() == row && button->isVisible()) return button;
  return nullptr;
}

// Keys are compared as text, so a number 7 matches the string "7". An invalid value on either side
// matches nothing, and without a column for the key field the detail stays empty.
bool TGridDetailLevel::DetailRowMatches(int sourceRow) const {
  TDataSetModel& model = FDetail.SourceModel();
  for (int c = 0; c < model.columnCount(); ++c)
    if (tvds::SameText(model.ColumnField(c)->FieldName(), FDetailKey)) {
      const QVariant value = model.data(model.index(sourceRow, c), Qt::EditRole);
      return value.isValid() && FKey.isValid() && value.toString() == FKey.toString();
    }
  return false;
}

bool TGridDetailLevel::Expand(int row) {
  if (row == FExpanded) return true;
  if (!HasDetail(row)) return false;
  if (FExpanded >= 0) {
    Collapse();
    // OnCollapsing may have kept the old row open, which shows only in FExpanded still being set.
    if (FExpanded >= 0) return false;  // the collapse was refused
  }
  // A refusal here comes after the former row was collapsed, so it leaves no row expanded.
  bool allow = true;
  if (OnExpanding) Guard([&] { OnExpanding(FMaster, row, allow); });
  if (!allow) return false;
  FExpanded = row;
  // The key and the old parent are stored before the steps that depend on them: the filter
  // compares against FKey, and addWidget changes the parent.
  FKey = FMaster.Value(row, FMasterKey);
  FDetailParent = FDetail.parentWidget();
  FPanel->layout()->addWidget(&FDetail);
  FDetail.SetMasterRowFilter([this](int sourceRow) { return DetailRowMatches(sourceRow); });
  FDetail.show();
  FMaster.SetTopAlignedRow(row);
  // Runs after the filter is set, since the height is summed over the rows the filter lets
  // through.
  Place();
  if (OnExpanded) Guard([&] { OnExpanded(FMaster, row); });
  return true;
}

void TGridDetailLevel::Collapse() {
  if (FExpanded < 0) return;
  // Copied because Drop resets FExpanded before OnCollapsed needs the row.
  const int row = FExpanded;
  bool allow = true;
  if (OnCollapsing) Guard([&] { OnCollapsing(FMaster, row, allow); });
  if (!allow) return;
  Drop();
  Place();
  if (OnCollapsed) Guard([&] { OnCollapsed(FMaster, row); });
}

void TGridDetailLevel::Drop() {
  if (FExpanded < 0) return;
  QHeaderView& rows = *FMaster.Table().verticalHeader();
  // After a reset the table may have fewer rows than the remembered number.
  if (FExpanded < rows.count()) rows.resizeSection(FExpanded, rows.defaultSectionSize());
  FExpanded = -1;
  FKey = {};
  FMaster.SetTopAlignedRow(-1);
  FPanel->hide();
  FPanel->layout()->removeWidget(&FDetail);
  // Changing the parent also hides the widget, so the detail view does not reappear in its old
  // place by itself.
  FDetail.setParent(FDetailParent);
  FDetail.SetMasterRowFilter(nullptr);
}

bool TGridDetailLevel::eventFilter(QObject* watched, QEvent* event) {
  // The type first: the master's table is not asked for its viewport while it is being destroyed.
  if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) &&
      watched == FMaster.Table().viewport())
    Place();
  return QObject::eventFilter(watched, event);
}

void TGridDetailLevel::Place() {
  // Resizing a section can move the scroll bars, whose signals lead back here.
  if (FPlacing) return;
  FPlacing = true;
  QTableView& table = FMaster.Table();
  QWidget& viewport = *table.viewport();
  QHeaderView& rows = *table.verticalHeader();
  const int base = rows.defaultSectionSize();
  // The detail first: its height moves the rows under it.
  if (FExpanded >= 0) {
    // With no rows the height stays 0, so the master row shrinks to its base height and the panel
    // is hidden.
    const bool empty = FDetail.RowCount() == 0;
    FTab->setVisible(!empty);
    FDetail.setVisible(!empty);
    int height = 0;
    if (!empty) {
      QTableView& detail = FDetail.Table();
      height = FTab->sizeHint().height() + detail.horizontalHeader()->height() + 2 * detail.frameWidth() + 4;
      for (int r = 0; r < FDetail.RowCount(); ++r) height += detail.rowHeight(r);
      // With a tab of 24, a header of 22 and a frame of 1, five rows of 20 give 24 + 22 + 2 + 4 +
      // 100 = 152; twenty rows would give 452 and are cut to 240.
      height = std::min(height, KMaxDetailHeight);
    }
    if (rows.sectionSize(FExpanded) != base + height) rows.resizeSection(FExpanded, base + height);
    FPanel->setVisible(!empty);
    // Starts one base height below the row's top, leaving the master's own cells uncovered: a row
    // at 60 with base 20 puts the panel at 80.
    FPanel->setGeometry(0, rows.sectionViewportPosition(FExpanded) + base, viewport.width(), height);
    FPanel->raise();
  }
  QWidget& header = *rows.viewport();
  // Existing buttons are handed out again from the start of the list, and new ones are made only
  // when more rows need one than before.
  auto buttons = header.findChildren<QToolButton*>("ExpandButton", Qt::FindDirectChildrenOnly);
  for (QToolButton* button : buttons) button->hide();
  qsizetype used = 0;
  const int first = std::max(0, rows.visualIndexAt(0));
  // Gives -1 when the rows end above the viewport's bottom: five rows of 20 in a height of 200
  // have nothing at 199, so the loop runs to the last row, 4.
  const int last = rows.visualIndexAt(viewport.height() - 1);
  for (int row = first; row <= (last < 0 ? FMaster.RowCount() - 1 : last) && row < FMaster.RowCount();
       ++row) {
    if (!HasDetail(row)) continue;
    QToolButton* button = nullptr;
    if (used < buttons.size()) {
      button = buttons[used];
    } else {
      button = new QToolButton(&header);
      button->setObjectName("ExpandButton");
      button->setAutoRaise(true);
      connect(button, &QToolButton::clicked, this, [this, button] {
        // Read at the click rather than captured, because Place may have given this button to
        // another row since.
        const int r = button->property(KRowProperty).toInt();
        if (r == FExpanded)
          Collapse();
        else
          Expand(r);
      });
    }
    ++used;
    button->setProperty(KRowProperty, row);
    button->setText(row == FExpanded ? "-" : "+");
    // Uses the base height, not the section's, so the button of an expanded row stays beside the
    // master's cells.
    button->setGeometry(0, rows.sectionViewportPosition(row), KButtonWidth, base);
    button->show();
    button->raise();
  }
  FPlacing = false;
}

}  // namespace tvwidgets
