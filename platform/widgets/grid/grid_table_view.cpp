/*
 * Shows the records of a dataset as a table with bands, group rows, a filter panel and a footer.
 * FSource reads the records, and its signals rebuild the row list, which FModel offers to the Qt
 * table; a section number there is a place in FOrder, while Index() counts in FColumns. Focus runs
 * both ways: a row chosen in the table moves the dataset through FocusMoved, and a record moved in
 * code comes back through SyncFocusFromSource. FSyncing, FRebuilding, FPosting and FPostRefused
 * stop these paths from setting each other off again.
 */
#include "platform/widgets/grid/grid_table_view.h"

#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/dataset/data_link.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_view_parts.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using gridparts::AmountOf;
using gridparts::StartsWithIgnoringCase;

QWidget* MakeFilterPanel(TGridTableView& view, const QString& name);

// ---- the view

TGridTableView::TGridTableView(const QString& name, bool banded, QWidget* parent)
    : QWidget(parent), FName(name), FBanded(banded), FSource(std::make_unique<TDataSetModel>()) {
  setObjectName(name);
  // The model comes before the table that shows it, and both before the connections below, which
  // need the header and the selection model that setModel creates.
  FModel = new TRowModel(*this);
  FTable = new TTable(*this);
  FTable->setObjectName(name + "Table");
  auto* columnHeader = new THeader(*this);
  columnHeader->setObjectName(name + "Header");
  FTable->setHorizontalHeader(columnHeader);
  FTable->setModel(FModel);
  FTable->setItemDelegate(new TGridCellDelegate(*this, FTable));
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setWordWrap(false);
  FTable->verticalHeader()->hide();
  FTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Read before a row height is ever set, so that UpdateRowHeights can return to it when
  // FRowHeight is 0.
  FDefaultRowHeight = FTable->verticalHeader()->defaultSectionSize();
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
  // The stretch of 1 gives the table the height that the headers, filter panel and footer leave
  // over.
  layout->addWidget(FTable, 1);
  FFilterPanel = MakeFilterPanel(*this, name);
  layout->addWidget(FFilterPanel);
  layout->addWidget(FFooterWidget);

  // The signal carries no keyboard state, so the Shift test uses the modifiers kept in
  // FHeaderModifiers.
  connect(&header, &QHeaderView::sectionClicked, this, [this](int section) {
    const int column = ColumnOfSection(section);
    if (column >= 0) HeaderClicked(Column(column), FHeaderModifiers & Qt::ShiftModifier);
  });
  connect(&header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    // Resizes made by the view itself run under FSyncing and are passed over. Another resize
    // counts as a given width, and from then on FitColumnToFooter leaves the column alone.
    if (FSyncing || section < 0 || section >= static_cast<int>(FOrder.size())) return;
    FOrder[static_cast<size_t>(section)]->FWidth = size;
    FOrder[static_cast<size_t>(section)]->FWidthSet = true;
    SyncParts();
  });
  connect(&header, &QHeaderView::sectionMoved, this, [this](int section, int from, int to) {
    if (FSyncing) return;
    // The view keeps the model's column order equal to the order shown (group rows span it):
    // the header's move is undone and made in the view's own order.
    FSyncing = true;
    FTable->horizontalHeader()->moveSection(to, from);
    FSyncing = false;
    // The undone move has put the header back in model order, so section is again the column's
    // place in FOrder.
    MoveColumn(*FOrder[static_cast<size_t>(section)], to);
  });
  connect(&header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
    const int column = ColumnOfSection(FTable->horizontalHeader()->logicalIndexAt(at));
    if (column >= 0) HeaderMenu(Column(column)).popup(FTable->horizontalHeader()->mapToGlobal(at));
  });
  connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now, const QModelIndex& before) {
            // An invalid index, as when nothing had the focus before, is passed on as row -1.
            FocusMoved(before.isValid() ? before.row() : -1, now.isValid() ? now.row() : -1);
          });
  connect(FTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (FRebuilding) return;
    // CellStyle depends on whether the row is selected, so the cells have to be read again.
    if (FModel->rowCount() > 0 && FModel->columnCount() > 0) FModel->AllChanged();
    if (OnSelectionChanged) Guard([&] { OnSelectionChanged(*this); });
  });
  connect(FTable, &QTableView::clicked, this, [this](const QModelIndex& index) {
    // Clicks on group rows and on the new-item row do not reach the handler.
    if (!OnCellClick || !index.isValid() || !IsDataRow(index.row())) return;
    TGridColumn& column = Column(ColumnOfSection(index.column()));
    Guard([&] { OnCellClick(*this, index.row(), column); });
  });

  TDataSetModel& source = *FSource;
  // Signals that change which records there are, or their order, rebuild the row list. A change of
  // values alone keeps the list and has the cells read again.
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
  // The callback and the connections are cut first, so that taking off the filter and detaching
  // the source cannot call back into a view that is being destroyed. The filter goes while the
  // data source is still attached, because afterwards the dataset can no longer be reached through
  // it.
  FSource->OnCurrentRowChanged = nullptr;
  FSource->disconnect(this);
  Guard([&] { RemoveDataSetFilter(); });
  FSource->SetDataSource(nullptr);
  // The parts read the columns while Qt takes them down: they go before the columns do.
  delete FTable;
  delete FBandHeader;
  delete FFooterWidget;
  delete FFilterPanel;
  delete FModel;
}

void TGridTableView::Guard(const std::function<void()>& body) const {
  TApplication::Instance().Guard(body);
}

tvds::TDataSource* TGridTableView::DataSource() const {
  return FSource->DataSource();
}

void TGridTableView::SetDataSource(tvds::TDataSource* source) {
  // The filter is taken off while the old source is still attached; the columns are resolved once
  // the new one is in place, as their fields are looked up there.
  Guard([&] { RemoveDataSetFilter(); });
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
  // Null for an unbound column and for a field the source does not have.
  const int source = SourceColumn(column);
  return source >= 0 ? FSource->ColumnField(source) : nullptr;
}

// ---- columns and bands

TGridColumn& TGridTableView::AddColumn(const QString& name, const std::string& fieldName) {
  // FColumns owns the column through a pointer, so the reference returned and the entry in FOrder
  // stay valid when the vector grows.
  FColumns.push_back(std::make_unique<TGridColumn>(*this, name, fieldName));
  TGridColumn& column = *FColumns.back();
  // The number of model columns changes here, which Qt must be told of with a reset rather than a
  // data change.
  FModel->Reset([&] { FOrder.push_back(&column); });
  // On a banded view a new column joins the band added last, so bands are added before their
  // columns, or SetBand is called later.
  if (FBanded && !FBands.empty()) column.FBand = FBands.back().get();
  // Without a data source nothing is resolved yet; SetDataSource does it for the columns added
  // until then.
  if (column.Bound() && DataSource()) ResolveColumns();
  ItemChanged();
  return column;
}

TGridBand& TGridTableView::AddBand(const QString& name, const QString& caption) {
  // The band becomes the rightmost one. It has no columns yet, so there is nothing to sort or lay
  // out.
  FBands.push_back(std::make_unique<TGridBand>(*this, name, caption));
  return *FBands.back();
}

TGridColumn* TGridTableView::ColumnByName(const QString& name) const {
  for (const auto& column : FColumns)
    if (column->objectName() == name) return column.get();
  return nullptr;
}

TGridColumn* TGridTableView::ColumnByField(const std::string& fieldName) const {
  // When several columns show the same field, the one added first is found.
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
  // The list is returned as a copy, so a caller may move columns while walking it.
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
  // Hidden columns count too, which makes the result the section number in the model and header;
  // -1 means the column is not in the order.
  return it == FOrder.end() ? -1 : static_cast<int>(it - FOrder.begin());
}

int TGridTableView::ColumnOfSection(int section) const {
  // Turns a place in the shown order into an index among the view's columns. A section outside the
  // order, such as the -1 Qt gives for a point beside the header sections, gives -1.
  return section >= 0 && section < static_cast<int>(FOrder.size())
             ? FOrder[static_cast<size_t>(section)]->Index()
             : -1;
}

void TGridTableView::MoveColumn(TGridColumn& column, int position) {
  const int from = ColumnPosition(column);
  if (from < 0) return;
  std::vector<TGridColumn*> order = FOrder;
  order.erase(order.begin() + from);
  // The position counts among the columns left after the removal: moving A to 2 in A, B, C, D
  // gives B, C, A, D. Positions out of range go to the nearest end.
  position = std::clamp(position, 0, static_cast<int>(order.size()));
  order.insert(order.begin() + position, &column);
  if (FBanded && order.size() > 1) {
    // A column dropped among another band's columns joins that band; beside its own it stays.
    TGridColumn* before = position > 0 ? order[static_cast<size_t>(position) - 1] : nullptr;
    TGridColumn* after =
        position + 1 < static_cast<int>(order.size()) ? order[static_cast<size_t>(position) + 1] : nullptr;
    // With A and B in one band and C and D in the next, moving A to 1 gives B, A, C, D and A stays
    // with B; moving it to 2 puts it between C and D, and it joins their band.
    const bool besideOwn =
        (before && before->Band() == column.Band()) || (after && after->Band() == column.Band());
    // The left neighbour decides where there is one. With more than one column at least one
    // neighbour exists, so the pointer used is not null. FBand is written directly because the new
    // order is not in place yet.
    if (!besideOwn) column.FBand = (before ? before : after)->Band();
  }
  FOrder = std::move(order);
  ItemChanged();
}

void TGridTableView::MoveBand(TGridBand& band, int position) {
  const auto it = std::find_if(FBands.begin(), FBands.end(), [&](const auto& b) { return b.get() == &band; });
  if (it == FBands.end()) return;
  // The pointer is moved, not the band, so the columns' references to it hold. The order of FBands
  // is the order of the bands, and ItemChanged then sorts the columns after it.
  std::unique_ptr<TGridBand> moved = std::move(*it);
  FBands.erase(it);
  position = std::clamp(position, 0, static_cast<int>(FBands.size()));
  FBands.insert(FBands.begin() + position, std::move(moved));
  ItemChanged();
}

void TGridTableView::ItemChanged() {
  // The sort is stable, so columns keep their order within a band.
  if (FBanded) {
    // Each band's columns stay together, the bands in their order; columns without one go last.
    std::stable_sort(FOrder.begin(), FOrder.end(), [](const TGridColumn* a, const TGridColumn* b) {
      const int x = a->Band() ? a->Band()->Position() : INT32_MAX;
      const int y = b->Band() ? b->Band()->Position() : INT32_MAX;
      return x < y;
    });
  }
  // Widths and hidden states belong to section numbers, not to columns, so after a reordering
  // SyncSections has to lay them out anew for the columns now at those places.
  FModel->AllChanged();
  SyncSections();
  SyncGroupByBox();
}

bool TGridTableView::BandHeaderVisible() const {
  // isHidden tells the option set even while the view is not on screen, where isVisible would give
  // false.
  return FBanded && !FBandHeader->isHidden();
}

void TGridTableView::SetBandHeaderVisible(bool visible) {
  FBandHeader->setVisible(FBanded && visible);
}

void TGridTableView::ColumnWidthChanged(TGridColumn& column) {
  const int section = ColumnPosition(column);
  if (section < 0) return;
  // Without the flag the sectionResized handler would record this width as one the user gave.
  FSyncing = true;
  FTable->horizontalHeader()->resizeSection(section, column.Width());
  FSyncing = false;
  SyncParts();
}

bool TGridTableView::FitColumnToFooter(TGridColumn& column, int pixels) {
  // The width only grows, and a given width wins: at 100 pixels a footer text needing 130 sets 130
  // and returns true, one needing 90 returns false. Resizing the section is left to the caller.
  if (column.FWidthSet || pixels <= column.Width()) return false;
  column.FFooterWidth = pixels;
  return true;
}

void TGridTableView::SyncSections() {
  QHeaderView& header = *FTable->horizontalHeader();
  FSyncing = true;
  for (size_t i = 0; i < FOrder.size(); ++i) {
    const TGridColumn& column = *FOrder[i];
    // A column is shown when neither it nor its band is hidden, so a hidden band takes its columns
    // with it without changing their own setting.
    const bool shown = column.Visible() && (!column.Band() || column.Band()->Visible());
    header.setSectionHidden(static_cast<int>(i), !shown);
    // With automatic widths the header stretches the sections itself, so no stored width is
    // applied.
    if (header.sectionSize(static_cast<int>(i)) != column.Width() && shown && !FColumnAutoWidth)
      header.resizeSection(static_cast<int>(i), column.Width());
  }
  header.setSectionsMovable(FColumnMoving);
  header.setSectionResizeMode(FColumnAutoWidth ? QHeaderView::Stretch
                              : FColumnSizing  ? QHeaderView::Interactive
                                               : QHeaderView::Fixed);
  // The header has a single sort indicator, so with several sort columns the leading one gets it.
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
  // Source columns are found by field name because their numbers follow the list made in
  // ResolveColumns, not the order shown.
  for (int c = 0; c < FSource->columnCount(); ++c)
    if (tvds::SameText(FSource->ColumnField(c)->FieldName(), column.FieldName())) return c;
  return -1;
}

// ---- options

void TGridTableView::SetEditable(bool value) {
  FEditable = value;
  // The triggers say how editing starts; whether a particular cell can be edited is decided in
  // CellFlags.
  FTable->setEditTriggers(value ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked
                                : QAbstractItemView::NoEditTriggers);
  RebuildRows();
}

void TGridTableView::SetNewItemRow(bool value) {
  FNewItemRow = value;
  RebuildRows();
}

void TGridTableView::AppendRow() {
  FSource->AppendRow();
}

void TGridTableView::ShowPopupMenu(const QPoint& at) {
  bool handled = false;
  // The handler goes first and keeps the view's own menu from opening by setting handled.
  if (OnPopupMenu) Guard([&] { OnPopupMenu(*this, handled); });
  if (!handled && FPopupMenu) FPopupMenu->popup(at);
}

bool TGridTableView::PostRow() {
  // True also means there was nothing to post. A call arriving while a post is under way gets true
  // as well, so posting does not start a second time from inside itself.
  if (!FEditable || !DataSetEditing() || FPosting) return true;
  if (FPostRefused) return false;
  FPosting = true;
  const bool posted = FSource->CommitRow();
  FPosting = false;
  if (!posted) MarkPostRefused();
  return posted;
}

void TGridTableView::MarkPostRefused() {
  // One gesture (a click, Enter in an editor) asks Qt and the view to post several times: after
  // a refusal it is not asked again, and its message is not shown twice, until the loop has run.
  if (std::exchange(FPostRefused, true)) return;
  // Queued on the view, the reset runs once the current event is done and is dropped if the view
  // is destroyed before.
  QMetaObject::invokeMethod(
      this, [this] { FPostRefused = false; }, Qt::QueuedConnection);
}

bool TGridTableView::DataSetEditing() const {
  const tvds::TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  // A record being inserted counts as in edit, since it too has to be posted or cancelled.
  return ds && (ds->State() == tvds::TDataSetState::dsEdit || ds->State() == tvds::TDataSetState::dsInsert);
}

Qt::ItemFlags TGridTableView::CellFlags(int row, int section) const {
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (!FEditable || row < 0 || row >= RowCount() || section < 0 || section >= static_cast<int>(FOrder.size()))
    return flags;
  const int c = SourceColumn(*FOrder[static_cast<size_t>(section)]);
  // An unbound column, or one whose field is missing, has nowhere to write to.
  if (c < 0) return flags;
  // The new-item row takes what the first data row of the column would.
  const int sourceRow = IsDataRow(row) ? SourceRow(row) : 0;
  if (RowKind(row) == TRowKind::Group) return flags;
  // An empty source has no row whose flags could be asked for, so the cell is taken as editable;
  // this is what lets the first record be typed into the new-item row.
  if (FSource->rowCount() == 0 || (FSource->flags(FSource->index(sourceRow, c)) & Qt::ItemIsEditable))
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool TGridTableView::SetCellData(int row, int section, const QVariant& value) {
  if (!(CellFlags(row, section) & Qt::ItemIsEditable)) return false;
  const int c = SourceColumn(*FOrder[static_cast<size_t>(section)]);
  int sourceRow = SourceRow(row);
  if (RowKind(row) == TRowKind::NewItem) {
    // Typing into the new-item row starts an insert; the typed value goes into the new record.
    FSource->InsertRow();
    // If the insert did not bring the dataset into edit, the typed value is dropped rather than
    // written over another record.
    if (!DataSetEditing()) return false;
    sourceRow = FSource->CurrentRow();
    // The insert rebuilt the rows and took the editor down, so its Enter will not submit: the
    // new row is posted as Enter posts it, once the editor's commit has returned.
    const bool set = FSource->setData(FSource->index(sourceRow, c), value, Qt::EditRole);
    if (set)
      QMetaObject::invokeMethod(
          this, [this] { PostRow(); }, Qt::QueuedConnection);
    return set;
  }
  // The value goes into the record only; the row stays in edit until PostRow or a move to another
  // row posts it.
  return FSource->setData(FSource->index(sourceRow, c), value, Qt::EditRole);
}

bool TGridTableView::IsToggleCell(const QModelIndex& index) const {
  if (!index.isValid() || !IsDataRow(index.row())) return false;
  const int c = ColumnOfSection(index.column());
  if (c < 0) return false;
  const TGridColumn& column = Column(c);
  return column.Properties().Kind == TGridEditorKind::CheckBox && ColumnField(column) &&
         (CellFlags(index.row(), index.column()) & Qt::ItemIsEditable);
}

bool TGridTableView::ToggleCheckCell(const QModelIndex& index) {
  // True tells the caller that the cell is a toggle cell and the click or key is used up, even
  // when nothing was toggled.
  if (!IsToggleCell(index)) return false;
  TGridColumn& column = Column(ColumnOfSection(index.column()));
  tvds::TField* field = ColumnField(column);
  // Moving the current cell runs FocusMoved, which moves the dataset to this row and so posts
  // another row still in edit.
  FTable->selectionModel()->setCurrentIndex(
      FModel->index(index.row(), index.column()),
      FMultiSelect ? QItemSelectionModel::NoUpdate
                   : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Another row in edit that could not be posted keeps the focus: nothing is toggled.
  if (FSource->CurrentRow() != SourceRow(index.row())) return true;
  const int row = index.row();
  Guard([&] {
    tvds::TDataSet& dataSet = *DataSource()->DataSet();
    // The record is put in edit before OnChange runs, because the handler writes the field itself.
    if (!DataSetEditing()) dataSet.Edit();
    const TGridColumnProperties& p = column.Properties();
    if (p.OnChange) {
      p.OnChange(*this, row, column);
    } else if (field->DataType() == tvds::TFieldType::ftBoolean) {
      // A null field becomes True, the same as False does.
      field->SetAsBoolean(field->IsNull() || !field->AsBoolean());
    } else {
      // Text other than ValueChecked, empty text included, counts as unchecked: with "Y" and "N",
      // "Y" becomes "N", and "N" or "" becomes "Y".
      field->SetAsString(field->AsString() == p.ValueChecked ? p.ValueUnchecked : p.ValueChecked);
    }
  });
  return true;
}

void TGridTableView::SetColumnAutoWidth(bool value) {
  FColumnAutoWidth = value;
  SyncSections();
}

void TGridTableView::SetColumnMoving(bool value) {
  FColumnMoving = value;
  SyncSections();
}

void TGridTableView::SetColumnSizing(bool value) {
  FColumnSizing = value;
  SyncSections();
}

bool TGridTableView::GridMode() const {
  return FSource->GridMode();
}

void TGridTableView::SetGridMode(bool on) {
  if (on == GridMode()) return;
  // Sort, groups and collapsed groups are cleared before the source switches, so a rebuild set off
  // by the switch finds none of them. Turning the mode off does not bring them back.
  if (on) {
    FSortItems.clear();
    FGroupColumns.clear();
    FCollapsed.clear();
  }
  FSource->SetGridMode(on);
  SetFooterVisible(FFooterVisible);
  SyncSections();
  SyncGroupByBox();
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
  // 0 stands for the default height, and negative values are taken as 0.
  FRowHeight = std::max(0, pixels);
  FUserRowSizing = userSizing;
  // The user resizes rows at the row header's edges.
  FTable->verticalHeader()->setVisible(userSizing);
  UpdateRowHeights();
}

void TGridTableView::UpdateRowHeights() {
  QHeaderView& rows = *FTable->verticalHeader();
  bool automatic = false;
  int lines = 0;
  for (const TGridColumn* column : FOrder) {
    if (!column->Visible() || column->Properties().Kind != TGridEditorKind::Memo) continue;
    // One visible memo column without a line count is enough to size the rows by their text;
    // otherwise the largest line count among the memo columns decides.
    if (column->Properties().MemoLines <= 0) automatic = true;
    lines = std::max(lines, column->Properties().MemoLines);
  }
  if (automatic) {
    // Each row as tall as its memo text (the delegate's size hint); the lazy model makes this
    // cost the rows read, so it suits the short lists that show memos.
    rows.setSectionResizeMode(QHeaderView::ResizeToContents);
    return;
  }
  const int lineHeight = FTable->fontMetrics().lineSpacing();
  int height = FRowHeight > 0 ? FRowHeight : FDefaultRowHeight;
  // With a line spacing of 16 and 3 memo lines a row needs 3 * 16 + 6 = 54 pixels, which wins over
  // a set height of 30 but not over one of 60.
  if (lines > 0) height = std::max(height, lines * lineHeight + 6);
  // The header has to leave ResizeToContents, which sizes rows itself, before heights are set by
  // hand.
  rows.setSectionResizeMode(QHeaderView::Interactive);
  // The header does not go below its minimum section size, so that is lowered when the wanted
  // height is smaller.
  rows.setMinimumSectionSize(std::min(rows.minimumSectionSize(), height));
  rows.setDefaultSectionSize(height);
  // The default reaches only rows not resized yet: every row takes it anew.
  for (int r = 0; r < rows.count(); ++r) rows.resizeSection(r, height);
  rows.setSectionResizeMode(FUserRowSizing ? QHeaderView::Interactive : QHeaderView::Fixed);
}

int TGridTableView::RowHeight(int row) const {
  return FTable->rowHeight(row);
}

void TGridTableView::SetShowEditButtons(bool value) {
  FShowEditButtons = value;
  FTable->viewport()->update();
}

QRect TGridTableView::EditButtonRect(int row, const TGridColumn& column) const {
  // The kinds listed can have a button; an empty rectangle means there is none to draw or to hit.
  switch (column.Properties().Kind) {
    case TGridEditorKind::Memo:
    case TGridEditorKind::ComboBox:
    case TGridEditorKind::Lookup:
    case TGridEditorKind::Date:
    case TGridEditorKind::DateTime:
      break;
    default:
      return {};
  }
  const int section = ColumnPosition(column);
  if (!FShowEditButtons || !FEditable || row < 0 || row != FocusedRow() || section < 0 ||
      !(CellFlags(row, section) & Qt::ItemIsEditable))
    return {};
  const QRect cell = FTable->visualRect(FModel->index(row, section));
  if (cell.isEmpty()) return {};
  // At most 18 pixels wide and 20 high, flush with the right edge. right() is the last pixel
  // inside, hence the + 1: a cell at x 100, 80 wide and 24 high, ends at 179, and its button
  // covers 162 to 179.
  const int width = std::min(cell.width(), cell.height() > 0 ? std::min(cell.height(), 18) : 18);
  return QRect(cell.right() - width + 1, cell.top(), width, std::min(cell.height(), 20));
}

// ---- cells

TGridCellStyle TGridTableView::CellStyle(int row, TGridColumn& column) const {
  TGridCellStyle style;
  // Later layers win: the view's content style, the style for odd rows, the column's style, the
  // custom drawing and, for what that leaves, the selection colours.
  style.Apply(FContentStyle);
  // Rows count from 0 and group rows are included, so the second row shown is the first odd one.
  if (row % 2 == 1) style.Apply(FOddStyle);
  style.Apply(column.ContentStyle());
  const bool selected = RowSelected(row);
  const TGridCellStyle before = style;
  if (OnCustomDrawCell && IsDataRow(row))
    Guard([&] { OnCustomDrawCell(const_cast<TGridTableView&>(*this), row, column, selected, style); });
  if (selected) {
    const QPalette palette = FTable->palette();
    // Whether the callback chose a colour is judged by comparison with the style before it, so
    // setting the colour the cell already had counts as leaving it.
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
      // A collapsed group one level down, with caption City, value Rome and 3 records, reads "+
      // City : Rome (3)" after four blanks.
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
      // The editor gets the field's value, not its formatted text; an unbound column has just its
      // text to give.
      return column.Bound() ? Value(row, column.FieldName()) : QVariant(DisplayText(row, column));
    case Qt::TextAlignmentRole: {
      Qt::Alignment alignment = Qt::AlignLeft;
      if (column.Alignment()) {
        alignment = *column.Alignment();
      } else {
        const int c = SourceColumn(column);
        // Without an alignment of its own the column takes the one the source model gives for the
        // field, or left if it gives none.
        const QVariant given = c >= 0 ? FSource->data(FSource->index(entry.SourceRow, c), role) : QVariant();
        if (given.isValid()) alignment = Qt::Alignment(given.toInt());
      }
      // A row with its detail open under it keeps its text at the top.
      const Qt::Alignment vertical = row == FTopAlignedRow ? Qt::AlignTop : Qt::AlignVCenter;
      return QVariant::fromValue((alignment & Qt::AlignHorizontal_Mask) | vertical);
    }
    case Qt::FontRole:
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
      // The style is built anew for each of these roles, so the custom-draw callback runs more
      // than once for a painted cell and should be quick and free of side effects.
      const TGridCellStyle style = CellStyle(row, column);
      if (role == Qt::ForegroundRole)
        return style.TextColor ? QVariant(QBrush(*style.TextColor)) : QVariant();
      if (role == Qt::BackgroundRole) return style.Color ? QVariant(QBrush(*style.Color)) : QVariant();
      // An empty result leaves the table's own font in use.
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

// ---- focus and selection

int TGridTableView::FocusedRow() const {
  const QModelIndex current = FTable->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

TGridColumn* TGridTableView::FocusedColumn() const {
  const QModelIndex current = FTable->selectionModel()->currentIndex();
  // A hidden column is not accepted as the focused one; the first visible column stands in, and
  // null means none is visible.
  if (current.isValid() && !FTable->isColumnHidden(current.column()))
    return FOrder[static_cast<size_t>(current.column())];
  for (size_t i = 0; i < FOrder.size(); ++i)
    if (!FTable->isColumnHidden(static_cast<int>(i))) return FOrder[i];
  return nullptr;
}

void TGridTableView::SetFocusedColumn(TGridColumn& column) {
  // The focused row is kept, or row 0 used when there is none, and the selection does not change.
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
  // This runs FocusMoved, so the dataset follows; if the row in edit cannot be posted, the focus
  // goes back to it.
  FTable->selectionModel()->setCurrentIndex(FModel->index(row, section), flags);
  FTable->scrollTo(FModel->index(row, section));
}

void TGridTableView::SyncFocusFromSource(int sourceRow) {
  const int row = RowOfSourceRow(sourceRow);
  // A record without a row in the list leaves the focus where it is, and so does one already
  // focused.
  if (row < 0 || row == FocusedRow()) return;
  TGridColumn* column = FocusedColumn();
  const QModelIndex index = FModel->index(row, column ? ColumnPosition(*column) : 0);
  // A record moved from code keeps a selection of several rows (a screen locating each of them).
  const auto flags = FMultiSelect && SelectedRowCount() > 1
                         ? QItemSelectionModel::NoUpdate
                         : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  // Under this flag FocusMoved does not send the row back to the source it has just come from.
  FSyncing = true;
  FTable->selectionModel()->setCurrentIndex(index, flags);
  FSyncing = false;
  FTable->scrollTo(index);
}

void TGridTableView::FocusMoved(int previous, int row) {
  // Moving the focus ends the incremental search, except when Search itself makes the move.
  if (!FSearching) {
    FSearch.clear();
    FSearchStart = -1;
  }
  if (FRebuilding) return;
  // Until the focus is back on a row that could not be posted, the rest of the gesture (the
  // release of the click) moves nothing and posts nothing again.
  if (FRefocusPending) return;
  // Group rows and the new-item row do not move the dataset. After a refusal SetCurrentRow is not
  // asked again, and a failed move matters only while a record is in edit.
  if (!FSyncing && IsDataRow(row) && (FPostRefused || !FSource->SetCurrentRow(SourceRow(row))) &&
      DataSetEditing()) {
    MarkPostRefused();
    // The row in edit could not be posted: the focus stays on it.
    const int edited = RowOfSourceRow(FSource->CurrentRow());
    if (edited >= 0 && edited != row) {
      FRefocusPending = true;
      // This runs inside the selection model's own signal, so setting the focus back waits until
      // that signal is done.
      QMetaObject::invokeMethod(
          this,
          [this, edited] {
            // Cleared first, as otherwise FocusMoved would return early on the way back and not
            // report the focus change.
            FRefocusPending = false;
            SyncFocusFromSource(SourceRow(edited));
          },
          Qt::QueuedConnection);
      return;
    }
  }
  if (OnFocusedRecordChanged) Guard([&] { OnFocusedRecordChanged(*this, previous, row); });
}

std::vector<int> TGridTableView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : FTable->selectionModel()->selectedRows(0))
    if (IsDataRow(index.row())) rows.push_back(index.row());
  // The selection model lists rows by how they were selected, not from top to bottom, so they are
  // sorted.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

bool TGridTableView::RowSelected(int row) const {
  return row >= 0 && row < RowCount() && FTable->selectionModel()->isRowSelected(row, {});
}

void TGridTableView::SelectRow(int row, bool selected) {
  if (row < 0 || row >= RowCount()) return;
  // The selection mode limits what the user does in the table, not calls from code, so a single
  // selection is kept single here.
  if (!FMultiSelect && selected) FTable->selectionModel()->clearSelection();
  FTable->selectionModel()->select(
      FModel->index(row, 0),
      (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

void TGridTableView::SelectAll() {
  // Does nothing while one row at a time can be selected.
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
    // Enter counts as handled whether a row was posted, refused or not in edit at all.
    PostRow();
    handled = true;
    return;
  }
  // While search text is pending this branch is passed over, so the first Escape clears the search
  // and the next cancels the edit.
  if (FEditable && key == Qt::Key_Escape && DataSetEditing() && FSearch.isEmpty()) {
    FSource->CancelRow();
    handled = true;
    return;
  }
  // On an empty view the focused row is -1 and so is RowCount() - 1, so Down appends there too.
  if (FEditable && FAllowAppend && key == Qt::Key_Down && event.modifiers() == Qt::NoModifier &&
      FocusedRow() == RowCount() - 1) {
    FSource->AppendRow();
    handled = true;
    return;
  }
  if (IsDataRow(FocusedRow()) == false && (key == Qt::Key_Left || key == Qt::Key_Right) &&
      GroupColumn(FocusedRow())) {
    // On a group row Right opens the group and Left closes it.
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
    // The shorter text is searched from where the search began, so the focus can go back to an
    // earlier match. Once the text is empty the focus stays where it is.
    if (!FSearch.isEmpty()) Search(FSearch, FSearchStart);
    handled = true;
    return;
  }
  const QString text = event.text();
  if (!text.isEmpty() && text[0].isPrint() &&
      !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    if (FSearch.isEmpty()) FSearchStart = std::max(FocusedRow(), 0);
    // The first character searches from the remembered start, later ones from the focused row
    // itself, so the present match is kept while it still fits. A character that finds nothing is
    // not added to the search text.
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
    // Starts at from itself and wraps round: with 5 rows and from 3 the order is 3, 4, 0, 1, 2.
    const int row = (from + i) % RowCount();
    if (!IsDataRow(row)) continue;
    std::string shown;
    try {
      shown = QStringToText(DisplayText(row, *column));
    } catch (const ETextNotRepresentable&) {
      // A text that cannot be converted cannot be compared, so its row is passed over and the
      // search goes on.
      continue;
    }
    if (!StartsWithIgnoringCase(shown, prefix)) continue;
    // Keeps FocusMoved from clearing the search text when the match takes the focus.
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

}  // namespace tvwidgets
