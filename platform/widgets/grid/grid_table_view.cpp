#include "platform/widgets/grid/grid_table_view.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/dataset/data_link.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

// An exact decimal ("-12.5", "3") in ten-thousandths; nothing when it is not one.
std::optional<int64_t> TenThousandths(const QString& text) {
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
std::optional<int64_t> AmountOf(const QVariant& value) {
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

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (tvds::UpperChar1252(text[i]) != tvds::UpperChar1252(prefix[i])) return false;
  return true;
}

}  // namespace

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
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  }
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

// Paints each cell with the colours of the view model: the model already gives a selected row its
// selection colours where the custom drawing left them, so the style must not paint over them.
class TGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, opt, index);
  }
};

class TGridTableView::TTable : public QTableView {
 public:
  explicit TTable(TGridTableView& view) : QTableView(&view), FView(view) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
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
    bool handled = false;
    if (index.isValid() && FView.OnCellDblClick) {
      TGridColumn& column = FView.Column(FView.ColumnOfSection(index.column()));
      FView.Guard([&] { FView.OnCellDblClick(FView, index.row(), column, handled); });
    }
    if (!handled) QTableView::mouseDoubleClickEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A right click focuses its row first, as the pop-up menus expect.
    if (event->button() == Qt::RightButton) {
      const QModelIndex index = indexAt(event->position().toPoint());
      if (index.isValid() && !FView.RowSelected(index.row()))
        selectionModel()->setCurrentIndex(index,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      return;
    }
    QTableView::mousePressEvent(event);
  }
  void scrollContentsBy(int dx, int dy) override {
    QTableView::scrollContentsBy(dx, dy);
    if (dx != 0) FView.SyncParts();
  }

 private:
  TGridTableView& FView;
};

// The band captions over the header, each spanning its visible columns.
class TGridTableView::TBandHeader : public QWidget {
 public:
  explicit TBandHeader(TGridTableView& view) : QWidget(&view), FView(view) {
    setObjectName(view.objectName() + "Bands");
    setFixedHeight(fontMetrics().height() + 8);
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
  void mousePressEvent(QMouseEvent* event) override { FDragged = BandAt(event->position().toPoint().x()); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    TGridBand* target = BandAt(event->position().toPoint().x());
    if (FView.BandMoving() && FDragged && target && target != FDragged)
      FView.MoveBand(*FDragged, target->Position());
    FDragged = nullptr;
  }

 private:
  TGridBand* BandAt(int x) const {
    for (const TSpan& span : Spans())
      if (x >= span.Left && x < span.Right) return span.Band;
    return nullptr;
  }
  TGridTableView& FView;
  TGridBand* FDragged = nullptr;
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
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    QHeaderView& header = *FView.FTable->horizontalHeader();
    const int offset = FView.FTable->frameWidth() + header.pos().x();
    for (int i = 0; i < FView.FooterItemCount(); ++i) {
      TGridColumn* column = FView.FooterItem(i).Column;
      if (!column) continue;
      const int section = FView.ColumnPosition(*column);
      if (section < 0 || header.isSectionHidden(section)) continue;
      const QRect cell(header.sectionViewportPosition(section) + offset, 1, header.sectionSize(section),
                       height() - 2);
      const TGridCellStyle style = FView.FooterStyle(i);
      if (style.Color) painter.fillRect(cell, *style.Color);
      QFont font = this->font();
      if (style.Bold) font.setBold(*style.Bold);
      if (style.FontFamily) font.setFamily(*style.FontFamily);
      if (style.FontPixelSize) font.setPixelSize(*style.FontPixelSize);
      painter.setFont(font);
      painter.setPen(style.TextColor ? *style.TextColor : palette().color(QPalette::WindowText));
      painter.drawText(cell.adjusted(2, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, FView.FooterText(i));
      painter.setPen(palette().color(QPalette::Mid));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }

 private:
  TGridTableView& FView;
};

// ---- the view

TGridTableView::TGridTableView(const QString& name, bool banded, QWidget* parent)
    : QWidget(parent), FName(name), FBanded(banded), FSource(std::make_unique<TDataSetModel>()) {
  setObjectName(name);
  FModel = new TRowModel(*this);
  FTable = new TTable(*this);
  FTable->setObjectName(name + "Table");
  FTable->setModel(FModel);
  FTable->setItemDelegate(new TGridDelegate(FTable));
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setWordWrap(false);
  FTable->verticalHeader()->hide();
  FTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView& header = *FTable->horizontalHeader();
  header.setSectionsClickable(true);
  header.setHighlightSections(false);
  header.setContextMenuPolicy(Qt::CustomContextMenu);
  header.viewport()->installEventFilter(this);
  FBandHeader = new TBandHeader(*this);
  FBandHeader->setVisible(banded);
  FFooterWidget = new TFooter(*this);
  FFooterWidget->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FBandHeader);
  layout->addWidget(FTable, 1);
  layout->addWidget(FFooterWidget);

  connect(&header, &QHeaderView::sectionClicked, this, [this](int section) {
    const int column = ColumnOfSection(section);
    if (column >= 0) HeaderClicked(Column(column), FHeaderModifiers & Qt::ShiftModifier);
  });
  connect(&header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (FSyncing || section < 0 || section >= static_cast<int>(FOrder.size())) return;
    FOrder[static_cast<size_t>(section)]->FWidth = size;
    SyncParts();
  });
  connect(&header, &QHeaderView::sectionMoved, this, [this](int section, int from, int to) {
    if (FSyncing) return;
    // The view keeps the model's column order equal to the order shown (group rows span it):
    // the header's move is undone and made in the view's own order.
    FSyncing = true;
    FTable->horizontalHeader()->moveSection(to, from);
    FSyncing = false;
    MoveColumn(*FOrder[static_cast<size_t>(section)], to);
  });
  connect(&header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
    const int column = ColumnOfSection(FTable->horizontalHeader()->logicalIndexAt(at));
    if (column >= 0) HeaderMenu(Column(column)).popup(FTable->horizontalHeader()->mapToGlobal(at));
  });
  connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now, const QModelIndex& before) {
            FocusMoved(before.isValid() ? before.row() : -1, now.isValid() ? now.row() : -1);
          });
  connect(FTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (FRebuilding) return;
    if (FModel->rowCount() > 0 && FModel->columnCount() > 0) FModel->AllChanged();
    if (OnSelectionChanged) Guard([&] { OnSelectionChanged(*this); });
  });
  connect(FTable, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (!OnCellClick || !index.isValid() || !IsDataRow(index.row())) return;
    TGridColumn& column = Column(ColumnOfSection(index.column()));
    Guard([&] { OnCellClick(*this, index.row(), column); });
  });

  TDataSetModel& source = *FSource;
  connect(&source, &QAbstractItemModel::modelReset, this, [this] { RebuildRows(); });
  connect(&source, &QAbstractItemModel::layoutChanged, this, [this] { RebuildRows(); });
  connect(&source, &QAbstractItemModel::rowsInserted, this, [this] { RebuildRows(); });
  connect(&source, &QAbstractItemModel::rowsRemoved, this, [this] { RebuildRows(); });
  connect(&source, &QAbstractItemModel::dataChanged, this, [this] {
    Invalidate();
    FModel->AllChanged();
  });
  source.OnCurrentRowChanged = [this](int sourceRow) { SyncFocusFromSource(sourceRow); };
}

TGridTableView::~TGridTableView() {
  FSource->OnCurrentRowChanged = nullptr;
  FSource->disconnect(this);
  FSource->SetDataSource(nullptr);
}

void TGridTableView::Guard(const std::function<void()>& body) const {
  TApplication::Instance().Guard(body);
}

tvds::TDataSource* TGridTableView::DataSource() const {
  return FSource->DataSource();
}

void TGridTableView::SetDataSource(tvds::TDataSource* source) {
  FSource->SetDataSource(source);
  ResolveColumns();
}

QAbstractItemModel& TGridTableView::Model() const {
  return *FModel;
}

QTableView& TGridTableView::Table() const {
  return *FTable;
}

tvds::TField* TGridTableView::ColumnField(const TGridColumn& column) const {
  const int source = SourceColumn(column);
  return source >= 0 ? FSource->ColumnField(source) : nullptr;
}

// ---- columns and bands

TGridColumn& TGridTableView::AddColumn(const QString& name, const std::string& fieldName) {
  FColumns.push_back(std::make_unique<TGridColumn>(*this, name, fieldName));
  TGridColumn& column = *FColumns.back();
  FModel->Reset([&] { FOrder.push_back(&column); });
  if (FBanded && !FBands.empty()) column.FBand = FBands.back().get();
  if (column.Bound() && DataSource()) ResolveColumns();
  ItemChanged();
  return column;
}

TGridBand& TGridTableView::AddBand(const QString& name, const QString& caption) {
  FBands.push_back(std::make_unique<TGridBand>(*this, name, caption));
  return *FBands.back();
}

TGridColumn* TGridTableView::ColumnByName(const QString& name) const {
  for (const auto& column : FColumns)
    if (column->objectName() == name) return column.get();
  return nullptr;
}

TGridColumn* TGridTableView::ColumnByField(const std::string& fieldName) const {
  for (const auto& column : FColumns)
    if (column->Bound() && tvds::SameText(column->FieldName(), fieldName)) return column.get();
  return nullptr;
}

TGridBand* TGridTableView::BandByName(const QString& name) const {
  for (const auto& band : FBands)
    if (band->objectName() == name) return band.get();
  return nullptr;
}

std::vector<TGridColumn*> TGridTableView::ColumnsInOrder() const {
  return FOrder;
}

std::vector<TGridColumn*> TGridTableView::BandColumns(const TGridBand& band) const {
  std::vector<TGridColumn*> result;
  for (TGridColumn* column : FOrder)
    if (column->Band() == &band) result.push_back(column);
  return result;
}

int TGridTableView::ColumnPosition(const TGridColumn& column) const {
  const auto it = std::find(FOrder.begin(), FOrder.end(), &column);
  return it == FOrder.end() ? -1 : static_cast<int>(it - FOrder.begin());
}

int TGridTableView::ColumnOfSection(int section) const {
  return section >= 0 && section < static_cast<int>(FOrder.size())
             ? FOrder[static_cast<size_t>(section)]->Index()
             : -1;
}

void TGridTableView::MoveColumn(TGridColumn& column, int position) {
  const int from = ColumnPosition(column);
  if (from < 0) return;
  std::vector<TGridColumn*> order = FOrder;
  order.erase(order.begin() + from);
  position = std::clamp(position, 0, static_cast<int>(order.size()));
  order.insert(order.begin() + position, &column);
  if (FBanded && order.size() > 1) {
    // A column dropped among another band's columns joins that band.
    TGridColumn* neighbour = position > 0 ? order[static_cast<size_t>(position) - 1] : order[1];
    if (position > 0 && position + 1 < static_cast<int>(order.size()) &&
        order[static_cast<size_t>(position) + 1]->Band() == order[static_cast<size_t>(position) - 1]->Band())
      neighbour = order[static_cast<size_t>(position) + 1];
    column.FBand = neighbour->Band();
  }
  FOrder = std::move(order);
  ItemChanged();
}

void TGridTableView::MoveBand(TGridBand& band, int position) {
  const auto it = std::find_if(FBands.begin(), FBands.end(), [&](const auto& b) { return b.get() == &band; });
  if (it == FBands.end()) return;
  std::unique_ptr<TGridBand> moved = std::move(*it);
  FBands.erase(it);
  position = std::clamp(position, 0, static_cast<int>(FBands.size()));
  FBands.insert(FBands.begin() + position, std::move(moved));
  ItemChanged();
}

void TGridTableView::ItemChanged() {
  if (FBanded) {
    // Each band's columns stay together, the bands in their order; columns without one go last.
    std::stable_sort(FOrder.begin(), FOrder.end(), [](const TGridColumn* a, const TGridColumn* b) {
      const int x = a->Band() ? a->Band()->Position() : INT32_MAX;
      const int y = b->Band() ? b->Band()->Position() : INT32_MAX;
      return x < y;
    });
  }
  FModel->AllChanged();
  SyncSections();
}

void TGridTableView::ColumnWidthChanged(TGridColumn& column) {
  const int section = ColumnPosition(column);
  if (section < 0) return;
  FSyncing = true;
  FTable->horizontalHeader()->resizeSection(section, column.Width());
  FSyncing = false;
  SyncParts();
}

void TGridTableView::SyncSections() {
  QHeaderView& header = *FTable->horizontalHeader();
  FSyncing = true;
  for (size_t i = 0; i < FOrder.size(); ++i) {
    const TGridColumn& column = *FOrder[i];
    const bool shown = column.Visible() && (!column.Band() || column.Band()->Visible());
    header.setSectionHidden(static_cast<int>(i), !shown);
    if (header.sectionSize(static_cast<int>(i)) != column.Width() && shown)
      header.resizeSection(static_cast<int>(i), column.Width());
  }
  header.setSectionsMovable(FColumnMoving);
  header.setSectionResizeMode(FColumnSizing ? QHeaderView::Interactive : QHeaderView::Fixed);
  if (!FSortItems.empty() && ColumnPosition(*FSortItems.front().Column) >= 0) {
    header.setSortIndicatorShown(true);
    header.setSortIndicator(ColumnPosition(*FSortItems.front().Column),
                            FSortItems.front().Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  } else {
    header.setSortIndicatorShown(false);
  }
  FSyncing = false;
  UpdateSpans();
  SyncParts();
}

void TGridTableView::SyncParts() {
  FBandHeader->update();
  FFooterWidget->update();
}

void TGridTableView::ResolveColumns() {
  std::vector<std::string> fields;
  for (const auto& column : FColumns)
    if (column->Bound() && std::none_of(fields.begin(), fields.end(), [&](const std::string& f) {
          return tvds::SameText(f, column->FieldName());
        }))
      fields.push_back(column->FieldName());
  // An empty list would mean every visible field: a view of unbound columns reads none.
  if (fields.empty()) fields.push_back("\x01");
  FSource->SetColumns(std::move(fields));
  ApplyOrder();
}

int TGridTableView::SourceColumn(const TGridColumn& column) const {
  if (!column.Bound()) return -1;
  for (int c = 0; c < FSource->columnCount(); ++c)
    if (tvds::SameText(FSource->ColumnField(c)->FieldName(), column.FieldName())) return c;
  return -1;
}

// ---- options

void TGridTableView::SetEditable(bool value) {
  FEditable = value;
}

void TGridTableView::SetColumnMoving(bool value) {
  FColumnMoving = value;
  SyncSections();
}

void TGridTableView::SetColumnSizing(bool value) {
  FColumnSizing = value;
  SyncSections();
}

void TGridTableView::SetMultiSelect(bool value) {
  FMultiSelect = value;
  FTable->setSelectionMode(value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TGridTableView::SetStyles(const TGridStyle* content, const TGridStyle* odd, const TGridStyle* footer) {
  FContentStyle = content;
  FOddStyle = odd;
  FFooterStyle = footer;
  FModel->AllChanged();
  SyncParts();
}

void TGridTableView::SetRowHeight(int pixels, bool userSizing) {
  QHeaderView& rows = *FTable->verticalHeader();
  if (pixels > 0) rows.setDefaultSectionSize(pixels);
  rows.setSectionResizeMode(userSizing ? QHeaderView::Interactive : QHeaderView::Fixed);
  // The user resizes rows at the row header's edges.
  rows.setVisible(userSizing);
}

// ---- the row list

TGridTableView::TRowKind TGridTableView::RowKind(int row) const {
  return row >= 0 && row < RowCount() ? FRows[static_cast<size_t>(row)].Kind : TRowKind::Group;
}

int TGridTableView::SourceRow(int row) const {
  return IsDataRow(row) ? FRows[static_cast<size_t>(row)].SourceRow : -1;
}

int TGridTableView::RowOfSourceRow(int sourceRow) const {
  return sourceRow >= 0 && sourceRow < static_cast<int>(FRowOfSource.size())
             ? FRowOfSource[static_cast<size_t>(sourceRow)]
             : -1;
}

QString TGridTableView::SourceText(int row, const TGridColumn& column) const {
  const int c = SourceColumn(column);
  return c < 0 ? QString() : FSource->data(FSource->index(row, c), Qt::DisplayRole).toString();
}

QString TGridTableView::DisplayText(int row, const TGridColumn& column) const {
  if (!IsDataRow(row)) return {};
  if (column.Bound()) return SourceText(SourceRow(row), column);
  QString text;
  if (column.OnGetDisplayText)
    Guard([&] { text = column.OnGetDisplayText(const_cast<TGridTableView&>(*this), row); });
  return text;
}

QVariant TGridTableView::Value(int row, const std::string& fieldName) const {
  const TGridColumn* column = ColumnByField(fieldName);
  const int c = column ? SourceColumn(*column) : -1;
  if (c < 0 || !IsDataRow(row)) return {};
  return FSource->data(FSource->index(SourceRow(row), c), Qt::EditRole);
}

int64_t TGridTableView::CurrencyValue(int row, const std::string& fieldName) const {
  return AmountOf(Value(row, fieldName)).value_or(0);
}

TGridColumn* TGridTableView::GroupColumn(int row) const {
  if (row < 0 || row >= RowCount() || IsDataRow(row)) return nullptr;
  const int level = FRows[static_cast<size_t>(row)].Level;
  return level < static_cast<int>(FGroupColumns.size()) ? FGroupColumns[static_cast<size_t>(level)] : nullptr;
}

QString TGridTableView::GroupValue(int row) const {
  return GroupColumn(row) ? FRows[static_cast<size_t>(row)].Value : QString();
}

int TGridTableView::GroupRowCount(int row) const {
  return GroupColumn(row) ? FRows[static_cast<size_t>(row)].Count : 0;
}

int TGridTableView::GroupLevel(int row) const {
  return GroupColumn(row) ? FRows[static_cast<size_t>(row)].Level : -1;
}

bool TGridTableView::Expanded(int row) const {
  return GroupColumn(row) && FRows[static_cast<size_t>(row)].Expanded;
}

void TGridTableView::SetExpanded(int row, bool expanded) {
  if (!GroupColumn(row) || Expanded(row) == expanded) return;
  // A group is known by the values of its own and its outer groups.
  QString path;
  for (int r = row, level = GroupLevel(row); r >= 0 && level >= 0; --r)
    if (!IsDataRow(r) && FRows[static_cast<size_t>(r)].Level == level) {
      path = FRows[static_cast<size_t>(r)].Value + QChar(0x1f) + path;
      --level;
    }
  if (expanded)
    std::erase(FCollapsed, path);
  else
    FCollapsed.push_back(path);
  RebuildRows();
}

void TGridTableView::RebuildRows() {
  FRebuilding = true;
  const int focusedSource = SourceRow(FocusedRow());
  FModel->Reset([&] {
    FRows.clear();
    FDataRows.clear();
    const int count = FSource->rowCount();
    FRowOfSource.assign(static_cast<size_t>(count), -1);
    const size_t levels = FGroupColumns.size();
    std::vector<QString> current(levels);
    // The group row open at each level (-1: hidden in a collapsed outer group).
    std::vector<int> open(levels, -1);
    std::vector<bool> shown(levels + 1, true);
    QString path;
    for (int r = 0; r < count; ++r) {
      std::vector<QString> values(levels);
      for (size_t l = 0; l < levels; ++l) values[l] = SourceText(r, *FGroupColumns[l]);
      size_t first = levels;
      for (size_t l = 0; l < levels; ++l)
        if (r == 0 || values[l] != current[l]) {
          first = l;
          break;
        }
      for (size_t l = first; l < levels; ++l) {
        current[l] = values[l];
        QString groupPath;
        for (size_t k = 0; k <= l; ++k) groupPath += values[k] + QChar(0x1f);
        const bool expanded = std::find(FCollapsed.begin(), FCollapsed.end(), groupPath) == FCollapsed.end();
        if (shown[l]) {
          TRowEntry entry;
          entry.Kind = TRowKind::Group;
          entry.Level = static_cast<int>(l);
          entry.Value = values[l];
          entry.Expanded = expanded;
          open[l] = static_cast<int>(FRows.size());
          FRows.push_back(entry);
        } else {
          open[l] = -1;
        }
        shown[l + 1] = shown[l] && expanded;
      }
      for (size_t l = 0; l < levels; ++l)
        if (open[l] >= 0) ++FRows[static_cast<size_t>(open[l])].Count;
      FDataRows.push_back(r);
      if (shown[levels]) {
        FRowOfSource[static_cast<size_t>(r)] = static_cast<int>(FRows.size());
        TRowEntry entry;
        entry.SourceRow = r;
        FRows.push_back(entry);
      }
    }
  });
  Invalidate();
  UpdateSpans();
  FRebuilding = false;
  const int current = FSource->CurrentRow();
  SyncFocusFromSource(current >= 0 ? current : focusedSource);
}

void TGridTableView::UpdateSpans() {
  FTable->clearSpans();
  int first = 0;
  while (first < static_cast<int>(FOrder.size()) && FTable->isColumnHidden(first)) ++first;
  const int span = static_cast<int>(FOrder.size()) - first;
  if (span < 2) return;
  for (int r = 0; r < RowCount(); ++r)
    if (!IsDataRow(r)) FTable->setSpan(r, first, 1, span);
}

void TGridTableView::Invalidate() {
  FSummaryValid = false;
  for (TRunningEntry& entry : FRunning) entry.Values.clear();
  SyncParts();
}

// ---- cells

TGridCellStyle TGridTableView::CellStyle(int row, TGridColumn& column) const {
  TGridCellStyle style;
  style.Apply(FContentStyle);
  if (row % 2 == 1) style.Apply(FOddStyle);
  style.Apply(column.ContentStyle());
  const bool selected = RowSelected(row);
  const TGridCellStyle before = style;
  if (OnCustomDrawCell && IsDataRow(row))
    Guard([&] { OnCustomDrawCell(const_cast<TGridTableView&>(*this), row, column, selected, style); });
  if (selected) {
    const QPalette palette = FTable->palette();
    if (style.Color == before.Color) style.Color = palette.color(QPalette::Active, QPalette::Highlight);
    if (style.TextColor == before.TextColor)
      style.TextColor = palette.color(QPalette::Active, QPalette::HighlightedText);
  }
  return style;
}

QVariant TGridTableView::CellData(int row, int section, int role) const {
  if (row < 0 || row >= RowCount() || section < 0 || section >= static_cast<int>(FOrder.size())) return {};
  TGridColumn& column = *FOrder[static_cast<size_t>(section)];
  const TRowEntry& entry = FRows[static_cast<size_t>(row)];
  if (role == GridGroupRowRole) return entry.Kind == TRowKind::Group;
  if (entry.Kind == TRowKind::Group) {
    if (role == Qt::DisplayRole) {
      const TGridColumn* group = GroupColumn(row);
      return QString(entry.Level * 4, u' ') + (entry.Expanded ? "- " : "+ ") +
             (group ? group->Caption() : QString()) + " : " + entry.Value + " (" +
             QString::number(entry.Count) + ")";
    }
    if (role == Qt::FontRole) {
      QFont font = FTable->font();
      font.setBold(true);
      return font;
    }
    return {};
  }
  switch (role) {
    case Qt::DisplayRole:
      return DisplayText(row, column);
    case Qt::EditRole:
      return column.Bound() ? Value(row, column.FieldName()) : QVariant(DisplayText(row, column));
    case Qt::TextAlignmentRole: {
      if (column.Alignment()) return QVariant::fromValue(*column.Alignment() | Qt::AlignVCenter);
      const int c = SourceColumn(column);
      return c >= 0 ? FSource->data(FSource->index(entry.SourceRow, c), role) : QVariant();
    }
    case Qt::FontRole:
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
      const TGridCellStyle style = CellStyle(row, column);
      if (role == Qt::ForegroundRole)
        return style.TextColor ? QVariant(QBrush(*style.TextColor)) : QVariant();
      if (role == Qt::BackgroundRole) return style.Color ? QVariant(QBrush(*style.Color)) : QVariant();
      if (!style.Bold && !style.FontFamily && !style.FontPixelSize) return {};
      QFont font = FTable->font();
      if (style.Bold) font.setBold(*style.Bold);
      if (style.FontFamily) font.setFamily(*style.FontFamily);
      if (style.FontPixelSize) font.setPixelSize(*style.FontPixelSize);
      return font;
    }
    default:
      return {};
  }
}

// ---- sorting and grouping

void TGridTableView::SortBy(std::vector<TSortItem> items) {
  std::erase_if(items, [](const TSortItem& item) { return !item.Column; });
  FSortItems = std::move(items);
  ApplyOrder();
  SyncSections();
}

void TGridTableView::HeaderClicked(TGridColumn& column, bool shift) {
  if (!FAllowSorting || FSource->GridMode() || SourceColumn(column) < 0) return;
  std::vector<TSortItem> items = FSortItems;
  const auto it =
      std::find_if(items.begin(), items.end(), [&](const TSortItem& i) { return i.Column == &column; });
  if (shift) {
    if (it != items.end())
      it->Descending = !it->Descending;
    else
      items.push_back({&column, false});
  } else {
    const bool descending = it != items.end() && items.size() == 1 && !it->Descending;
    items = {{&column, descending}};
  }
  SortBy(std::move(items));
}

void TGridTableView::GroupBy(TGridColumn& column) {
  if (!FAllowGrouping || FSource->GridMode() || SourceColumn(column) < 0) return;
  if (std::find(FGroupColumns.begin(), FGroupColumns.end(), &column) != FGroupColumns.end()) return;
  FGroupColumns.push_back(&column);
  FCollapsed.clear();
  ApplyOrder();
}

void TGridTableView::Ungroup(TGridColumn& column) {
  if (std::erase(FGroupColumns, &column) == 0) return;
  FCollapsed.clear();
  ApplyOrder();
}

void TGridTableView::ApplyOrder() {
  std::vector<TDataSetModel::TSortKey> keys;
  auto add = [&](TGridColumn* column, bool descending) {
    const int c = SourceColumn(*column);
    if (c < 0) return;
    for (const auto& key : keys)
      if (key.Column == c) return;
    keys.push_back({c, descending});
  };
  // Groups are runs of equal values: their columns sort first, in their own direction if sorted.
  for (TGridColumn* column : FGroupColumns) {
    const auto it = std::find_if(FSortItems.begin(), FSortItems.end(),
                                 [&](const TSortItem& i) { return i.Column == column; });
    add(column, it != FSortItems.end() && it->Descending);
  }
  for (const TSortItem& item : FSortItems) add(item.Column, item.Descending);
  // SortBy ends with a layout change, after which the row list is built again.
  FSource->SortBy(keys);
}

QMenu& TGridTableView::HeaderMenu(TGridColumn& column) {
  if (!FHeaderMenu) {
    FHeaderMenu = new QMenu(this);
    FHeaderMenu->setObjectName(FName + "HeaderMenu");
  }
  FHeaderMenu->clear();
  TGridColumn* target = &column;
  auto add = [&](const char* name, const QString& caption, bool enabled, std::function<void()> body) {
    QAction* action = FHeaderMenu->addAction(caption);
    action->setObjectName(name);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, body = std::move(body)] { Guard(body); });
  };
  const bool sortable = FAllowSorting && !FSource->GridMode() && SourceColumn(column) >= 0;
  add("SortAscending", "Sort Ascending", sortable, [this, target] { SortBy({{target, false}}); });
  add("SortDescending", "Sort Descending", sortable, [this, target] { SortBy({{target, true}}); });
  add("ClearSorting", "Clear Sorting", !FSortItems.empty(), [this] { SortBy({}); });
  FHeaderMenu->addSeparator();
  const bool grouped = std::find(FGroupColumns.begin(), FGroupColumns.end(), &column) != FGroupColumns.end();
  if (grouped)
    add("Ungroup", "Remove from Grouping", true, [this, target] { Ungroup(*target); });
  else
    add("GroupBy", "Group By This Column",
        FAllowGrouping && !FSource->GridMode() && SourceColumn(column) >= 0,
        [this, target] { GroupBy(*target); });
  return *FHeaderMenu;
}

bool TGridTableView::eventFilter(QObject* watched, QEvent* event) {
  // The header's click signal carries no modifiers: they are taken from the press.
  if (watched == FTable->horizontalHeader()->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
    FHeaderModifiers = static_cast<QMouseEvent*>(event)->modifiers();
  return QWidget::eventFilter(watched, event);
}

// ---- focus and selection

int TGridTableView::FocusedRow() const {
  const QModelIndex current = FTable->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

TGridColumn* TGridTableView::FocusedColumn() const {
  const QModelIndex current = FTable->selectionModel()->currentIndex();
  if (current.isValid() && !FTable->isColumnHidden(current.column()))
    return FOrder[static_cast<size_t>(current.column())];
  for (size_t i = 0; i < FOrder.size(); ++i)
    if (!FTable->isColumnHidden(static_cast<int>(i))) return FOrder[i];
  return nullptr;
}

void TGridTableView::SetFocusedColumn(TGridColumn& column) {
  const int row = std::max(FocusedRow(), 0);
  if (RowCount() > 0 && ColumnPosition(column) >= 0)
    FTable->selectionModel()->setCurrentIndex(FModel->index(row, ColumnPosition(column)),
                                              QItemSelectionModel::NoUpdate);
}

void TGridTableView::SetFocusedRow(int row) {
  if (row < 0 || row >= RowCount()) return;
  TGridColumn* column = FocusedColumn();
  const int section = column ? ColumnPosition(*column) : 0;
  // One row at a time follows the focus; several stay as they are.
  const auto flags = FMultiSelect ? QItemSelectionModel::NoUpdate
                                  : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  FTable->selectionModel()->setCurrentIndex(FModel->index(row, section), flags);
  FTable->scrollTo(FModel->index(row, section));
}

void TGridTableView::SyncFocusFromSource(int sourceRow) {
  const int row = RowOfSourceRow(sourceRow);
  if (row < 0 || row == FocusedRow()) return;
  TGridColumn* column = FocusedColumn();
  const QModelIndex index = FModel->index(row, column ? ColumnPosition(*column) : 0);
  FSyncing = true;
  FTable->selectionModel()->setCurrentIndex(index,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FSyncing = false;
  FTable->scrollTo(index);
}

void TGridTableView::FocusMoved(int previous, int row) {
  if (!FSearching) {
    FSearch.clear();
    FSearchStart = -1;
  }
  if (FRebuilding) return;
  if (!FSyncing && IsDataRow(row)) FSource->SetCurrentRow(SourceRow(row));
  if (OnFocusedRecordChanged) Guard([&] { OnFocusedRecordChanged(*this, previous, row); });
}

std::vector<int> TGridTableView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : FTable->selectionModel()->selectedRows(0))
    if (IsDataRow(index.row())) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

bool TGridTableView::RowSelected(int row) const {
  return row >= 0 && row < RowCount() && FTable->selectionModel()->isRowSelected(row, {});
}

void TGridTableView::SelectRow(int row, bool selected) {
  if (row < 0 || row >= RowCount()) return;
  if (!FMultiSelect && selected) FTable->selectionModel()->clearSelection();
  FTable->selectionModel()->select(
      FModel->index(row, 0),
      (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

void TGridTableView::SelectAll() {
  if (!FMultiSelect || RowCount() == 0) return;
  QItemSelection all;
  all.select(FModel->index(0, 0), FModel->index(RowCount() - 1, FModel->columnCount() - 1));
  FTable->selectionModel()->select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TGridTableView::ClearSelection() {
  FTable->selectionModel()->clearSelection();
}

// ---- keys and the incremental search

void TGridTableView::KeyPressed(QKeyEvent& event, bool& handled) {
  if (OnKeyPress) Guard([&] { OnKeyPress(*this, event, handled); });
  if (handled) return;
  const int key = event.key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    handled = true;
    return;
  }
  if (IsDataRow(FocusedRow()) == false && (key == Qt::Key_Left || key == Qt::Key_Right) &&
      GroupColumn(FocusedRow())) {
    SetExpanded(FocusedRow(), key == Qt::Key_Right);
    handled = true;
    return;
  }
  if (!FIncSearch) return;
  if (key == Qt::Key_Escape && !FSearch.isEmpty()) {
    FSearch.clear();
    handled = true;
    return;
  }
  if (key == Qt::Key_Backspace && !FSearch.isEmpty()) {
    FSearch.chop(1);
    if (!FSearch.isEmpty()) Search(FSearch, FSearchStart);
    handled = true;
    return;
  }
  const QString text = event.text();
  if (!text.isEmpty() && text[0].isPrint() &&
      !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    if (FSearch.isEmpty()) FSearchStart = std::max(FocusedRow(), 0);
    if (Search(FSearch + text, FSearch.isEmpty() ? FSearchStart : std::max(FocusedRow(), 0))) FSearch += text;
    handled = true;
  }
}

bool TGridTableView::Search(const QString& text, int from) {
  TGridColumn* column = FocusedColumn();
  if (!column || RowCount() == 0) return false;
  std::string prefix;
  try {
    prefix = QStringToText(text);
  } catch (const ETextNotRepresentable&) {
    return false;  // no row can begin with it
  }
  for (int i = 0; i < RowCount(); ++i) {
    const int row = (from + i) % RowCount();
    if (!IsDataRow(row)) continue;
    std::string shown;
    try {
      shown = QStringToText(DisplayText(row, *column));
    } catch (const ETextNotRepresentable&) {
      continue;
    }
    if (!StartsWithIgnoringCase(shown, prefix)) continue;
    FSearching = true;
    const QModelIndex index = FModel->index(row, ColumnPosition(*column));
    FTable->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FTable->scrollTo(index);
    FSearching = false;
    return true;
  }
  return false;
}

// ---- the footer and running totals

void TGridTableView::SetFooterVisible(bool visible) {
  FFooterVisible = visible;
  FFooterWidget->setVisible(visible && !FSource->GridMode());
}

int TGridTableView::AddFooterItem(TGridFooterItem item) {
  FFooter.push_back({std::move(item), {}});
  FSummaryValid = false;
  SyncParts();
  return FooterItemCount() - 1;
}

void TGridTableView::ComputeSummaries() {
  if (FSummaryValid || FInSummary) return;
  FInSummary = true;
  for (TFooterEntry& entry : FFooter) {
    entry.Value = QVariant();
    const int c = entry.Item.Column ? SourceColumn(*entry.Item.Column) : -1;
    if (entry.Item.Kind == TGridSummaryKind::Count) {
      entry.Value = static_cast<int>(FDataRows.size());
    } else if (entry.Item.Kind == TGridSummaryKind::Sum && c >= 0) {
      int64_t sum = 0;
      bool any = false;
      for (int row : FDataRows)
        if (const auto amount = AmountOf(FSource->data(FSource->index(row, c), Qt::EditRole))) {
          sum += *amount;
          any = true;
        }
      if (any) entry.Value = static_cast<double>(sum) / 10000.0;
    }
  }
  FSummaryValid = true;
  if (OnAfterSummary) Guard([&] { OnAfterSummary(*this); });
  FInSummary = false;
}

QVariant TGridTableView::FooterValue(int index) {
  ComputeSummaries();
  return index >= 0 && index < FooterItemCount() ? FFooter[static_cast<size_t>(index)].Value : QVariant();
}

void TGridTableView::SetFooterValue(int index, const QVariant& value) {
  if (index < 0 || index >= FooterItemCount()) return;
  FFooter[static_cast<size_t>(index)].Value = value;
  FFooterWidget->update();
}

QString TGridTableView::FooterText(int index) {
  const QVariant value = FooterValue(index);
  if (index < 0 || index >= FooterItemCount()) return {};
  TFooterEntry& entry = FFooter[static_cast<size_t>(index)];
  QString text;
  if (value.isValid()) {
    if (value.typeId() == QMetaType::Int)
      text = QString::number(value.toInt());
    else
      text = TextToQString(tvds::FormatFloat(entry.Item.Format, value.toDouble()));
  }
  if (entry.Item.OnGetText) Guard([&] { entry.Item.OnGetText(*this, index, text); });
  return text;
}

TGridCellStyle TGridTableView::FooterStyle(int index) {
  TGridCellStyle style;
  style.Apply(FFooterStyle);
  if (index >= 0 && index < FooterItemCount() && FFooter[static_cast<size_t>(index)].Item.OnCustomDraw)
    Guard([&] { FFooter[static_cast<size_t>(index)].Item.OnCustomDraw(*this, index, style); });
  return style;
}

int64_t FooterSummaryCurrency(TGridTableView& view, int item) {
  const QVariant value = view.FooterValue(item);
  bool ok = false;
  const double number = value.toDouble(&ok);
  return value.isValid() && ok && std::isfinite(number) ? std::llround(number * 10000.0) : 0;
}

int TGridTableView::AddRunningTotal(TRunningTotal total) {
  FRunning.push_back({std::move(total), {}});
  return static_cast<int>(FRunning.size()) - 1;
}

int64_t TGridTableView::RunningTotal(int id, int row) {
  if (id < 0 || id >= static_cast<int>(FRunning.size()) || row < 0 || row >= RowCount()) return 0;
  TRunningEntry& entry = FRunning[static_cast<size_t>(id)];
  if (entry.Values.size() != FRows.size()) {
    // One pass down the row list, each run starting after a group row or where the owner says.
    entry.Values.assign(FRows.size(), 0);
    Guard([&] {
      int previous = -1;
      int64_t sum = 0;
      for (int r = 0; r < RowCount(); ++r) {
        if (!IsDataRow(r)) {
          previous = -1;
          continue;
        }
        if (previous < 0 || (entry.Total.Restart && entry.Total.Restart(*this, previous, r)))
          sum = entry.Total.Start ? entry.Total.Start(*this, r) : 0;
        sum += entry.Total.Amount ? entry.Total.Amount(*this, r) : 0;
        entry.Values[static_cast<size_t>(r)] = sum;
        previous = r;
      }
    });
  }
  return entry.Values[static_cast<size_t>(row)];
}

}  // namespace tvwidgets
