/*
 * Keeps the grid's row list in step with its source model and derives from it the cell texts,
 * groups, footer values and running totals. A view row indexes FRows, which also holds group rows,
 * while a source row indexes FSource; SourceRow and RowOfSourceRow translate between the two.
 * Sorting and grouping pass through ApplyOrder, which has the source sort itself; RebuildRows then
 * filters the source rows and writes FRows, FDataRows and FRowOfSource together. Invalidate drops
 * the cached totals, and they are computed again when next asked for.
 */
#include <QCursor>
#include <QMenu>
#include <algorithm>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/grid/grid_view_parts.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using gridparts::AmountOf;
using gridparts::StartsWithIgnoringCase;

// ---- the row list

TGridTableView::TRowKind TGridTableView::RowKind(int row) const {
  // A row outside the list also reports Group, so this answer alone does not prove that a group
  // row exists; GroupColumn checks the range itself.
  return row >= 0 && row < RowCount() ? FRows[static_cast<size_t>(row)].Kind : TRowKind::Group;
}

int TGridTableView::SourceRow(int row) const {
  return IsDataRow(row) ? FRows[static_cast<size_t>(row)].SourceRow : -1;
}

int TGridTableView::RowOfSourceRow(int sourceRow) const {
  // Also -1 for a source row that is filtered out or sits in a collapsed group: RebuildRows enters
  // a view row only for the rows it shows.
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
  // A lookup column's source holds the key; the text to show comes from the lookup dataset.
  if (column.Bound() && column.Properties().Kind == TGridEditorKind::Lookup &&
      column.Properties().LookupDataSet)
    return LookupText(column, SourceText(SourceRow(row), column));
  if (column.Bound()) return SourceText(SourceRow(row), column);
  QString text;
  // An unbound column has no source text, so its owner supplies it. The handler gets the view row,
  // not the source row.
  if (column.OnGetDisplayText)
    Guard([&] { text = column.OnGetDisplayText(const_cast<TGridTableView&>(*this), row); });
  return text;
}

QString TGridTableView::LookupText(const TGridColumn& column, const QString& key) const {
  tvds::TDataSet& lookup = *column.Properties().LookupDataSet;
  if (key.isEmpty() || !lookup.Active()) return key;
  auto& cell = const_cast<TGridColumn&>(column);
  // The texts are cached in the column and stay good until the lookup's refresh count moves, so
  // painting many cells costs one read of the lookup.
  if (cell.FLookupRefresh != lookup.RefreshCount()) {
    // Read once through the dataset's own row walk, which leaves its current row and links alone.
    cell.FLookupTexts.clear();
    // Stored before the read, so a read that ends early is not repeated for each cell but waits
    // for the next change of the count.
    cell.FLookupRefresh = lookup.RefreshCount();
    // Only the first listed field is shown: "Name;City" gives "Name". Without a semicolon find
    // returns npos and the whole text is taken.
    const std::string shown =
        column.Properties().DisplayFields.substr(0, column.Properties().DisplayFields.find(';'));
    Guard([&] {
      tvds::TField& keyField = lookup.FieldByName(column.Properties().KeyField);
      tvds::TField& shownField = lookup.FieldByName(shown);
      for (const tvds::TBookmark& bookmark : lookup.ReadBookmarks({}, -1))
        lookup.ReadRecord(bookmark, [&] {
          // emplace leaves an existing entry alone, so among rows with the same key the first one
          // read wins.
          cell.FLookupTexts.emplace(keyField.AsString(), TextToQString(shownField.DisplayText()));
        });
    });
  }
  // A key no row has (a text typed into the field) shows as it is.
  const auto it = cell.FLookupTexts.find(QStringToText(key));
  return it == cell.FLookupTexts.end() ? key : it->second;
}

// Reads the edit role, so a lookup column yields its key here and not the text on show. An unknown
// field or a row without data gives an invalid value.
QVariant TGridTableView::Value(int row, const std::string& fieldName) const {
  const TGridColumn* column = ColumnByField(fieldName);
  const int c = column ? SourceColumn(*column) : -1;
  if (c < 0 || !IsDataRow(row)) return {};
  return FSource->data(FSource->index(SourceRow(row), c), Qt::EditRole);
}

int64_t TGridTableView::CurrencyValue(int row, const std::string& fieldName) const {
  // Amounts count ten-thousandths, so 12.5 is 125000. A value that is no amount also gives 0.
  return AmountOf(Value(row, fieldName)).value_or(0);
}

TGridColumn* TGridTableView::GroupColumn(int row) const {
  if (row < 0 || row >= RowCount() || FRows[static_cast<size_t>(row)].Kind != TRowKind::Group) return nullptr;
  const int level = FRows[static_cast<size_t>(row)].Level;
  // The level is checked because GroupBy and Ungroup change FGroupColumns before the rows are
  // rebuilt: after one of two groupings is removed, an old row of level 1 has no column left.
  return level < static_cast<int>(FGroupColumns.size()) ? FGroupColumns[static_cast<size_t>(level)] : nullptr;
}

QString TGridTableView::GroupValue(int row) const {
  return GroupColumn(row) ? FRows[static_cast<size_t>(row)].Value : QString();
}

int TGridTableView::GroupRowCount(int row) const {
  // Counts the data rows of all nested levels, including those hidden because the group is
  // collapsed.
  return GroupColumn(row) ? FRows[static_cast<size_t>(row)].Count : 0;
}

int TGridTableView::GroupLevel(int row) const {
  return GroupColumn(row) ? FRows[static_cast<size_t>(row)].Level : -1;
}

bool TGridTableView::Expanded(int row) const {
  return GroupColumn(row) && FRows[static_cast<size_t>(row)].Expanded;
}

void TGridTableView::SetExpanded(int row, bool expanded) {
  // Stopping when nothing changes also keeps a path from entering FCollapsed twice.
  if (!GroupColumn(row) || Expanded(row) == expanded) return;
  // A group is known by the values of its own and its outer groups.
  QString path;
  // Walks upwards from the group, taking the nearest row of each outer level. For "Paris" at level
  // 1 below "France", the path becomes France, separator, Paris, separator, exactly as RebuildRows
  // composes it.
  for (int r = row, level = GroupLevel(row); r >= 0 && level >= 0; --r)
    if (!IsDataRow(r) && FRows[static_cast<size_t>(r)].Level == level) {
      // The separator keeps neighbouring values apart: "ab" with "c" must not give the same path
      // as "a" with "bc".
      path = FRows[static_cast<size_t>(r)].Value + QChar(0x1f) + path;
      --level;
    }
  if (expanded)
    std::erase(FCollapsed, path);
  else
    FCollapsed.push_back(path);
  RebuildRows();
}

void TGridTableView::SetMasterRowFilter(std::function<bool(int sourceRow)> keep) {
  FMasterRowFilter = std::move(keep);
  RebuildRows();
}

void TGridTableView::SetTopAlignedRow(int row) {
  FTopAlignedRow = row;
  if (FModel->rowCount() > 0 && FModel->columnCount() > 0) FModel->AllChanged();
}

// Example with one grouping, no new-item row and source values A, A, B, where B is collapsed:
// FRows becomes group A (count 2), source row 0, source row 1, group B (count 1). FRowOfSource is
// then 1, 2, -1, and FDataRows still holds 0, 1, 2.
void TGridTableView::RebuildRows() {
  FRebuilding = true;
  // Must be read before FRows is cleared, while the focused view row can still be translated.
  const int focusedSource = SourceRow(FocusedRow());
  FModel->Reset([&] {
    FRows.clear();
    FDataRows.clear();
    if (FNewItemRow && FEditable) FRows.push_back({.Kind = TRowKind::NewItem});
    const int count = FSource->rowCount();
    FRowOfSource.assign(static_cast<size_t>(count), -1);
    const size_t levels = FGroupColumns.size();
    std::vector<QString> current(levels);
    // The group row open at each level (-1: hidden in a collapsed outer group).
    std::vector<int> open(levels, -1);
    // shown[l] tells whether a group row of level l is visible, and the extra last entry does the
    // same for data rows. With no grouping that entry is shown[0], which stays true.
    std::vector<bool> shown(levels + 1, true);
    QString path;
    bool started = false;
    for (int r = 0; r < count; ++r) {
      // A row dropped here or by the master filter enters none of the lists, so it counts neither
      // in its group nor in the footer.
      if (!FFilters.empty() && !RowPassesFilter(r)) continue;
      if (FMasterRowFilter && !FMasterRowFilter(r)) continue;
      std::vector<QString> values(levels);
      for (size_t l = 0; l < levels; ++l) values[l] = SourceText(r, *FGroupColumns[l]);
      // The outermost level whose value changed; it stays at levels when the row continues the
      // open groups. The started flag makes the first row open its groups even if their values are
      // empty and so equal the initial ones.
      size_t first = levels;
      for (size_t l = 0; l < levels; ++l)
        if (!started || values[l] != current[l]) {
          first = l;
          break;
        }
      // Every level inside the changed one opens anew, even with an equal value: going from (A, X)
      // to (B, X) starts a second X group below B.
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
        // Visibility passes inwards, so one collapsed level hides everything below it, whatever
        // the state of the inner groups.
        shown[l + 1] = shown[l] && expanded;
      }
      started = true;
      // Counted before the visibility check, so a collapsed group still shows its full count.
      for (size_t l = 0; l < levels; ++l)
        if (open[l] >= 0) ++FRows[static_cast<size_t>(open[l])].Count;
      // Holds the rows in collapsed groups too, which keeps footer counts and sums the same when a
      // group is folded.
      FDataRows.push_back(r);
      if (shown[levels]) {
        FRowOfSource[static_cast<size_t>(r)] = static_cast<int>(FRows.size());
        TRowEntry entry;
        entry.SourceRow = r;
        FRows.push_back(entry);
      }
    }
  });
  // Running totals are stored by view row, so they mean nothing once the list has been rebuilt.
  Invalidate();
  UpdateSpans();
  FRebuilding = false;
  const int current = FSource->CurrentRow();
  // The source's own current row takes precedence; the row focused before the rebuild serves only
  // when the source has none.
  SyncFocusFromSource(current >= 0 ? current : focusedSource);
}

void TGridTableView::UpdateSpans() {
  FTable->clearSpans();
  int first = 0;
  while (first < static_cast<int>(FOrder.size()) && FTable->isColumnHidden(first)) ++first;
  // A group row spans from the first visible column to the end: with five columns and the first
  // hidden, the span starts at 1 and covers 4. A span of one cell would change nothing, hence the
  // check for 2.
  const int span = static_cast<int>(FOrder.size()) - first;
  if (span < 2) return;
  for (int r = 0; r < RowCount(); ++r)
    if (GroupColumn(r)) FTable->setSpan(r, first, 1, span);
}

void TGridTableView::Invalidate() {
  FSummaryValid = false;
  // Emptying the vectors is enough: RunningTotal sees that their size differs from FRows and
  // allocates them again.
  for (TRunningEntry& entry : FRunning) {
    entry.Values.clear();
    entry.Known.clear();
  }
  SyncParts();
}

// ---- sorting and grouping

void TGridTableView::SortBy(std::vector<TSortItem> items) {
  // ApplyOrder dereferences each item's column, so items without one must go first.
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
  // With shift the other sort columns stay: a column already sorted flips in place, a new one is
  // added last, ascending.
  if (shift) {
    if (it != items.end())
      it->Descending = !it->Descending;
    else
      items.push_back({&column, false});
  } else {
    // A plain click sorts by this column alone. It turns descending only if the column was already
    // the sole one and ascending; from A and B sorted, clicking A gives A ascending, and a second
    // click A descending.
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
  SyncGroupByBox();
  ApplyOrder();
}

void TGridTableView::Ungroup(TGridColumn& column) {
  if (std::erase(FGroupColumns, &column) == 0) return;
  // A collapsed path holds values by level, not by column. Once an outer grouping is gone, an old
  // path could match a group of another column.
  FCollapsed.clear();
  SyncGroupByBox();
  ApplyOrder();
}

void TGridTableView::ApplyOrder() {
  std::vector<TDataSetModel::TSortKey> keys;
  auto add = [&](TGridColumn* column, bool descending) {
    const int c = SourceColumn(*column);
    if (c < 0) return;
    // The first key for a column wins. Grouped by City and sorted by Name, then City descending,
    // the keys are City descending, Name; the later City item is skipped.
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
  // The menu object is reused; clearing it deletes the actions it owns, along with their
  // connections to the previous column.
  FHeaderMenu->clear();
  // The actions run after this call has returned, so they hold the column's address, and the
  // column must still exist when one is triggered.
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
  FHeaderMenu->addSeparator();
  add("Filter", "Filter...", CanFilter(column),
      [this, target] { FilterMenu(*target).popup(QCursor::pos()); });
  return *FHeaderMenu;
}

bool TGridTableView::eventFilter(QObject* watched, QEvent* event) {
  // The header's click signal carries no modifiers: they are taken from the press. The event's type
  // is looked at first: while the table is being destroyed its viewport still sends events here,
  // and the table may no longer be asked for its header then.
  if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
      watched == FTable->horizontalHeader()->viewport())
    FHeaderModifiers = static_cast<QMouseEvent*>(event)->modifiers();
  // The press is only observed; passing it on lets the header handle the click as usual.
  return QWidget::eventFilter(watched, event);
}

// ---- the footer and running totals

void TGridTableView::SetFooterVisible(bool visible) {
  // The wish is remembered even in grid mode, where the footer stays hidden.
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
  // FInSummary stops a second run from inside OnAfterSummary, where a handler may ask for a footer
  // value after invalidating the summary.
  if (FSummaryValid || FInSummary || GridMode()) return;
  FInSummary = true;
  // The summed columns' values are read in one pass over the rows, without decoding the rest.
  std::vector<int> columns;
  for (const TFooterEntry& entry : FFooter) {
    const int c = entry.Item.Column ? SourceColumn(*entry.Item.Column) : -1;
    // Two sums over the same column share one entry, so the column is read once.
    if (entry.Item.Kind == TGridSummaryKind::Sum && c >= 0 &&
        std::find(columns.begin(), columns.end(), c) == columns.end())
      columns.push_back(c);
  }
  const std::vector<std::vector<QVariant>> values =
      columns.empty() ? std::vector<std::vector<QVariant>>() : FSource->ColumnValues(columns, FDataRows);
  for (TFooterEntry& entry : FFooter) {
    entry.Value = QVariant();
    const int c = entry.Item.Column ? SourceColumn(*entry.Item.Column) : -1;
    if (entry.Item.Kind == TGridSummaryKind::Count) {
      // Stored as an int on purpose: FooterText prints ints plainly and sends other values through
      // the item's format.
      entry.Value = static_cast<int>(FDataRows.size());
    } else if (entry.Item.Kind == TGridSummaryKind::Sum && c >= 0) {
      const size_t k = static_cast<size_t>(std::find(columns.begin(), columns.end(), c) - columns.begin());
      int64_t sum = 0;
      bool any = false;
      for (const std::vector<QVariant>& row : values)
        if (const auto amount = AmountOf(row[k])) {
          sum += *amount;
          any = true;
        }
      // The sum stays in whole ten-thousandths until here, so no rounding builds up over the rows:
      // 125000 becomes 12.5.
      if (any) entry.Value = static_cast<double>(sum) / 10000.0;
    }
  }
  // Marked valid before the handler runs, so the handler reads the fresh values and can replace
  // them through SetFooterValue.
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
  // The replacement lasts until the summary is next computed; to keep it, set it again from
  // OnAfterSummary.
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
  // The handler runs for an item without a value too, and may replace the formatted text.
  if (entry.Item.OnGetText) Guard([&] { entry.Item.OnGetText(*this, index, text); });
  return text;
}

TGridCellStyle TGridTableView::FooterStyle(int index) {
  TGridCellStyle style;
  // The common footer style goes first so that the item's own handler can override it.
  style.Apply(FFooterStyle);
  if (index >= 0 && index < FooterItemCount() && FFooter[static_cast<size_t>(index)].Item.OnCustomDraw)
    Guard([&] { FFooter[static_cast<size_t>(index)].Item.OnCustomDraw(*this, index, style); });
  return style;
}

int64_t FooterSummaryCurrency(TGridTableView& view, int item) {
  const QVariant value = view.FooterValue(item);
  bool ok = false;
  const double number = value.toDouble(&ok);
  // Turns the footer's number back into ten-thousandths: 12.5 gives 125000. Rounding absorbs the
  // small error of the floating-point product; a missing, non-numeric or infinite value gives 0.
  return value.isValid() && ok && std::isfinite(number) ? std::llround(number * 10000.0) : 0;
}

int TGridTableView::AddRunningTotal(TRunningTotal total) {
  FRunning.push_back({std::move(total), {}});
  return static_cast<int>(FRunning.size()) - 1;
}

// Computes totals on demand and keeps each one passed on the way. With a group row at 0 and
// amounts 10, 20, 30 below it, asking for row 3 walks back to row 1 and stores 10, 30, 60. Asking
// for row 4 with amount 5 then starts from row 3 and gives 65.
int64_t TGridTableView::RunningTotal(int id, int row) {
  if (id < 0 || id >= static_cast<int>(FRunning.size()) || row < 0 || row >= RowCount()) return 0;
  TRunningEntry& entry = FRunning[static_cast<size_t>(id)];
  if (entry.Values.size() != FRows.size()) {
    entry.Values.assign(FRows.size(), 0);
    entry.Known.assign(FRows.size(), false);
  }
  const size_t at = static_cast<size_t>(row);
  // Rows without data keep the 0 they were assigned, so a group row has no total.
  if (!IsDataRow(row) || entry.Known[at]) return entry.Values[at];
  Guard([&] {
    // Up to the run's first row (after a group row, or where the owner restarts), or to a row
    // whose total is known; then down again, keeping each total.
    int first = row;
    while (first > 0 && !entry.Known[static_cast<size_t>(first)] && IsDataRow(first - 1) &&
           !(entry.Total.Restart && entry.Total.Restart(*this, first - 1, first)))
      --first;
    int64_t sum = 0;
    if (entry.Known[static_cast<size_t>(first)]) {
      sum = entry.Values[static_cast<size_t>(first)];
    } else {
      // Start adds an opening amount once per run, at its first row; the later rows add only their
      // own amounts.
      sum = (entry.Total.Start ? entry.Total.Start(*this, first) : 0) +
            (entry.Total.Amount ? entry.Total.Amount(*this, first) : 0);
      entry.Values[static_cast<size_t>(first)] = sum;
      entry.Known[static_cast<size_t>(first)] = true;
    }
    for (int r = first + 1; r <= row; ++r) {
      sum += entry.Total.Amount ? entry.Total.Amount(*this, r) : 0;
      entry.Values[static_cast<size_t>(r)] = sum;
      entry.Known[static_cast<size_t>(r)] = true;
    }
  });
  return entry.Values[at];
}

}  // namespace tvwidgets
