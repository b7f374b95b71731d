#pragma once
// The parts of a grid view, shared by the view's own source files only: the view model, the
// table, the band header, the footer and the cell delegate, and the value helpers they use.

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "platform/dataset/text.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_table_view.h"

namespace tvwidgets::gridparts {

// An exact decimal ("-12.5", "3") in ten-thousandths; nothing when it is not one.
inline std::optional<int64_t> TenThousandths(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  int i = 0;
  const bool negative = t[0] == u'-';
  if (negative || t[0] == u'+') ++i;
  int64_t whole = 0, fraction = 0;
  int places = 0;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    const QChar c = t[i];
    if (c == u'.' && !point) {
      point = true;
    } else if (c.isDigit()) {
      digits = true;
      if (!point) {
        if (whole > (INT64_MAX / 10000 - 9) / 10) return std::nullopt;
        whole = whole * 10 + c.digitValue();
      } else if (places < 4) {
        fraction = fraction * 10 + c.digitValue();
        ++places;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  while (places < 4) fraction *= 10, ++places;
  const int64_t value = whole * 10000 + fraction;
  return negative ? -value : value;
}

// A typed cell value in ten-thousandths (currency comes as an exact decimal text).
inline std::optional<int64_t> AmountOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  switch (value.typeId()) {
    case QMetaType::QString:
      return TenThousandths(value.toString());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
      return value.toLongLong() * 10000;
    case QMetaType::Double:
    case QMetaType::Float:
      return std::llround(value.toDouble() * 10000.0);
    default:
      return std::nullopt;
  }
}

inline bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (tvds::UpperChar1252(text[i]) != tvds::UpperChar1252(prefix[i])) return false;
  return true;
}

}  // namespace tvwidgets::gridparts

namespace tvwidgets {

// ---- the view model: the row list by the view's columns in their order

class TGridTableView::TRowModel : public QAbstractTableModel {
 public:
  explicit TRowModel(TGridTableView& view) : QAbstractTableModel(&view), FView(view) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : FView.RowCount();
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(FView.FOrder.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    return index.isValid() ? FView.CellData(index.row(), index.column(), role) : QVariant();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    TGridColumn& column = *FView.FOrder[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return column.Caption();
    if (role == Qt::TextAlignmentRole && column.Alignment())
      return QVariant::fromValue(*column.Alignment() | Qt::AlignVCenter);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? FView.CellFlags(index.row(), index.column()) : Qt::NoItemFlags;
  }
  // Enter in a cell editor submits (the row is posted), Escape reverts (the row is cancelled).
  // Qt submits on every move of the current row too; a move made for the dataset (to the row it
  // inserted) posts nothing.
  bool submit() override { return FView.FSyncing || FView.FRebuilding || FView.PostRow(); }
  void revert() override {
    if (FView.FEditable && FView.DataSetEditing()) FView.FSource->CancelRow();
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    return index.isValid() && role == Qt::EditRole && FView.SetCellData(index.row(), index.column(), value);
  }
  // Grid mode: the rows come a block at a time from the model bridge.
  bool canFetchMore(const QModelIndex& parent) const override { return FView.FSource->canFetchMore(parent); }
  void fetchMore(const QModelIndex& parent) override { FView.FSource->fetchMore(parent); }
  void Reset(const std::function<void()>& body) {
    beginResetModel();
    body();
    endResetModel();
  }
  void AllChanged() {
    if (columnCount() == 0) return;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }

 private:
  TGridTableView& FView;
};

// Paints each cell with the colours of the view model (the model already gives a selected row its
// selection colours where the custom drawing left them, so the style must not paint over them)
// and by its column's editor kind, and edits it in place with the data-aware editor of the kind
// bound to the focused record (grid_cell_editors.cpp).
class TGridCellDelegate : public QStyledItemDelegate {
 public:
  TGridCellDelegate(TGridTableView& view, QObject* parent) : QStyledItemDelegate(parent), FView(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 private:
  TGridColumn* ColumnAt(const QModelIndex& index) const;
  QImage Image(const QModelIndex& index) const;
  TGridTableView& FView;
  // Decoded images by their bytes: a cell painted again decodes nothing.
  mutable std::map<QByteArray, QImage> FImages;
};

// The column header: a drop-down button at the right of each column that may be filtered, which
// opens the column's filter menu instead of sorting (shown pressed while the column is filtered).
class TGridTableView::THeader : public QHeaderView {
 public:
  explicit THeader(TGridTableView& view) : QHeaderView(Qt::Horizontal), FView(view) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int section) const override {
    painter->save();
    QHeaderView::paintSection(painter, rect, section);
    painter->restore();
    const int column = FView.ColumnOfSection(section);
    if (column < 0) return;
    const QRect button = FView.FilterButtonRect(FView.Column(column));
    if (button.isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = button;
    option.state = QStyle::State_Enabled | QStyle::State_AutoRaise |
                   (FView.ColumnFilter(FView.Column(column)) ? QStyle::State_On | QStyle::State_Sunken
                                                             : QStyle::State_Raised);
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, painter, this);
    option.rect = button.adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, painter, this);
  }
  void mousePressEvent(QMouseEvent* event) override {
    FFilterPress = false;
    FPressed = -1;
    if (event->button() == Qt::LeftButton) {
      const QPoint at = event->position().toPoint();
      FPressed = logicalIndexAt(at);
      const int column = FView.ColumnOfSection(logicalIndexAt(at));
      if (column >= 0 && FView.FilterButtonRect(FView.Column(column)).contains(at)) {
        // The button's press is not the section's: no sort, no drag.
        FFilterPress = true;
        const QRect button = FView.FilterButtonRect(FView.Column(column));
        FView.FilterMenu(FView.Column(column)).popup(viewport()->mapToGlobal(button.bottomLeft()));
        return;
      }
    }
    QHeaderView::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    FPressed = -1;
    if (!std::exchange(FFilterPress, false)) QHeaderView::mouseReleaseEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (FFilterPress) return;
    // A section dragged up out of the header goes to the group-by box.
    if (FPressed >= 0 && (event->buttons() & Qt::LeftButton) && event->position().y() < 0 &&
        FView.DragColumnToGroupByBox(std::exchange(FPressed, -1)))
      return;
    QHeaderView::mouseMoveEvent(event);
  }

 private:
  TGridTableView& FView;
  bool FFilterPress = false;
  int FPressed = -1;  // the section pressed, while the button is down
};

class TGridTableView::TTable : public QTableView {
 public:
  explicit TTable(TGridTableView& view) : QTableView(&view), FView(view) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Enter and Escape of an open cell editor come here after the editor has taken them: its
    // commit (and the post) or its revert follows from the delegate.
    if (state() == QAbstractItemView::EditingState &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape))
      return;
    // A new gesture may post again.
    FView.FPostRefused = false;
    // Space toggles a check box cell as a click does.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        state() != QAbstractItemView::EditingState && FView.ToggleCheckCell(currentIndex()))
      return;
    bool handled = false;
    FView.KeyPressed(*event, handled);
    if (!handled) QTableView::keyPressEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override {
    bool handled = false;
    if (FView.OnMouseWheel) FView.Guard([&] { FView.OnMouseWheel(FView, event->angleDelta().y(), handled); });
    if (!handled) QTableView::wheelEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && !FView.IsDataRow(index.row())) {
      FView.SetExpanded(index.row(), !FView.Expanded(index.row()));
      return;
    }
    // The second press of a double click has toggled a check box already; no editor opens.
    if (event->button() == Qt::LeftButton && FView.IsToggleCell(index)) return;
    bool handled = false;
    if (index.isValid() && FView.OnCellDblClick) {
      TGridColumn& column = FView.Column(FView.ColumnOfSection(index.column()));
      FView.Guard([&] { FView.OnCellDblClick(FView, index.row(), column, handled); });
    }
    if (!handled) QTableView::mouseDoubleClickEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    FView.FPostRefused = false;
    // A right click focuses its row first, as the pop-up menus expect.
    if (event->button() == Qt::RightButton) {
      const QModelIndex index = indexAt(event->position().toPoint());
      if (index.isValid() && !FView.RowSelected(index.row()))
        selectionModel()->setCurrentIndex(index,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      FView.ShowPopupMenu(event->globalPosition().toPoint());
      return;
    }
    FCheckPress =
        event->button() == Qt::LeftButton && FView.ToggleCheckCell(indexAt(event->position().toPoint()));
    if (!FCheckPress) QTableView::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release of a toggling click opens no editor.
    if (!std::exchange(FCheckPress, false)) QTableView::mouseReleaseEvent(event);
  }
  void scrollContentsBy(int dx, int dy) override {
    QTableView::scrollContentsBy(dx, dy);
    if (dx != 0) FView.SyncParts();
  }

 private:
  TGridTableView& FView;
  bool FCheckPress = false;
};

// The band captions over the header, each spanning its visible columns.
class TGridTableView::TBandHeader : public QWidget {
 public:
  explicit TBandHeader(TGridTableView& view) : QWidget(&view), FView(view) {
    setObjectName(view.objectName() + "Bands");
    setFixedHeight(fontMetrics().height() + 8);
    setMouseTracking(true);
  }
  // The band under x, and its span.
  struct TSpan {
    TGridBand* Band;
    int Left, Right;
  };
  std::vector<TSpan> Spans() const {
    std::vector<TSpan> spans;
    QHeaderView& header = *FView.FTable->horizontalHeader();
    const int offset = FView.FTable->frameWidth() + header.pos().x();
    for (int b = 0; b < FView.BandCount(); ++b) {
      TGridBand& band = FView.Band(b);
      if (!band.Visible()) continue;
      int left = INT32_MAX, right = INT32_MIN;
      for (TGridColumn* column : FView.BandColumns(band)) {
        const int section = FView.ColumnPosition(*column);
        if (header.isSectionHidden(section)) continue;
        const int x = header.sectionViewportPosition(section) + offset;
        left = std::min(left, x);
        right = std::max(right, x + header.sectionSize(section));
      }
      if (left < right) spans.push_back({&band, left, right});
    }
    return spans;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (const TSpan& span : Spans()) {
      QStyleOptionHeader option;
      option.initFrom(this);
      option.rect = QRect(span.Left, 0, span.Right - span.Left, height());
      option.text = span.Band->Caption();
      option.textAlignment = Qt::AlignCenter;
      style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    FView.FPostRefused = false;
    const int x = event->position().toPoint().x();
    FSized = FView.BandSizing() ? EdgeAt(x) : nullptr;
    if (FSized) {
      // A band is resized by its last visible column, as the header resizes a column.
      FSizedColumn = LastShown(*FSized);
      FStartX = x;
      FStartWidth = FSizedColumn ? FSizedColumn->Width() : 0;
      return;
    }
    FDragged = BandAt(x);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const int x = event->position().toPoint().x();
    if (FSized && FSizedColumn) {
      FSizedColumn->SetWidth(std::max(KMinimumWidth, FStartWidth + x - FStartX));
      return;
    }
    setCursor(FView.BandSizing() && EdgeAt(x) ? Qt::SplitHCursor : Qt::ArrowCursor);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (std::exchange(FSized, nullptr)) {
      FSizedColumn = nullptr;
      return;
    }
    TGridBand* target = BandAt(event->position().toPoint().x());
    if (FView.BandMoving() && FDragged && target && target != FDragged)
      FView.MoveBand(*FDragged, target->Position());
    FDragged = nullptr;
  }

 private:
  static constexpr int KMinimumWidth = 10;
  static constexpr int KEdge = 3;
  TGridBand* BandAt(int x) const {
    for (const TSpan& span : Spans())
      if (x >= span.Left && x < span.Right) return span.Band;
    return nullptr;
  }
  // The band whose right edge is under x (its last pixels: the next band's first are its own).
  TGridBand* EdgeAt(int x) const {
    for (const TSpan& span : Spans())
      if (x >= span.Right - KEdge && x <= span.Right) return span.Band;
    return nullptr;
  }
  TGridColumn* LastShown(const TGridBand& band) const {
    TGridColumn* last = nullptr;
    for (TGridColumn* column : FView.BandColumns(band))
      if (column->Visible()) last = column;
    return last;
  }
  TGridTableView& FView;
  TGridBand* FDragged = nullptr;
  TGridBand* FSized = nullptr;
  TGridColumn* FSizedColumn = nullptr;
  int FStartX = 0;
  int FStartWidth = 0;
};

// The footer row: each summary item right-aligned under its column.
class TGridTableView::TFooter : public QWidget {
 public:
  explicit TFooter(TGridTableView& view) : QWidget(&view), FView(view) {
    setObjectName(view.objectName() + "Footer");
    setFixedHeight(fontMetrics().height() + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // First the texts and their fonts: a column whose width nobody set widens to show its text
    // whole before anything is drawn.
    struct TItem {
      TGridColumn* Column;
      TGridCellStyle Style;
      QFont Font;
      QString Text;
    };
    std::vector<TItem> items;
    bool widened = false;
    for (int i = 0; i < FView.FooterItemCount(); ++i) {
      TGridColumn* column = FView.FooterItem(i).Column;
      if (!column) continue;
      TItem item{column, FView.FooterStyle(i), this->font(), FView.FooterText(i)};
      if (item.Style.Bold) item.Font.setBold(*item.Style.Bold);
      if (item.Style.FontFamily) item.Font.setFamily(*item.Style.FontFamily);
      if (item.Style.FontPixelSize) item.Font.setPixelSize(*item.Style.FontPixelSize);
      widened |= FView.FitColumnToFooter(*column, QFontMetrics(item.Font).horizontalAdvance(item.Text) + 8);
      items.push_back(std::move(item));
    }
    if (widened) FView.SyncSections();
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    QHeaderView& header = *FView.FTable->horizontalHeader();
    const int offset = FView.FTable->frameWidth() + header.pos().x();
    for (const TItem& item : items) {
      const int section = FView.ColumnPosition(*item.Column);
      if (section < 0 || header.isSectionHidden(section)) continue;
      const QRect cell(header.sectionViewportPosition(section) + offset, 1, header.sectionSize(section),
                       height() - 2);
      if (item.Style.Color) painter.fillRect(cell, *item.Style.Color);
      painter.setFont(item.Font);
      painter.setPen(item.Style.TextColor ? *item.Style.TextColor : palette().color(QPalette::WindowText));
      painter.drawText(cell.adjusted(2, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, item.Text);
      painter.setPen(palette().color(QPalette::Mid));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }

 private:
  TGridTableView& FView;
};

}  // namespace tvwidgets
