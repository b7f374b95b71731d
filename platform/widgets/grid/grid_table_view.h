#pragma once
// TGridTableView: a table view of a grid, or a banded one (bands over its columns), bound to a
// data source through the lazy model bridge (TDataSetModel). Read-only unless the owner allows
// editing.
//
// - Columns and bands (grid_items.h) belong to the view. The table shows the view model (Model):
//   one row per entry of the view's row list, one column per view column (hidden ones hidden).
//   Its roles carry what a cell shows: display text, alignment, and the styling (font,
//   foreground, background) after the style objects, the selection and the custom-draw callback.
//   So tests read the styling where the painting reads it.
// - The row list: the data rows in the view order (the model bridge's sort, group columns
//   first), with a group row before each run of equal group values (its column, value and
//   count; collapsed groups hide their rows). Callbacks that walk rows get positions in it.
// - Sorting by a header click (Shift adds a column), grouping from the header's menu; each can be
//   forbidden. Selection is of whole rows, one or several (Ctrl, Shift); the focused row is apart
//   from the selection and follows the dataset's current record both ways.
// - Incremental search: typing moves the focus to the next data row whose text in the focused
//   column begins with what was typed, ignoring case by the 1252 case table; Backspace shortens
//   it, Escape or a move of the focus ends it; Enter is never taken: it reaches OnKeyPress.
// - The footer: summary items summed or counted over the data rows the view holds, kept until
//   the rows, their order or their data change; OnAfterSummary runs after each computation.
// - Running totals: sums down the row list, restarting at a group row or where the owner says,
//   kept as long as the footer sums are. A row's total is computed when asked, over its run from
//   the run's start (or the nearest row above already known), so a paint costs the runs of the
//   rows it shows, not the whole list.
// - The group-by box (off at first) shows the grouped columns and takes a header dropped on it.
// - Column lock: moving and resizing of columns, and on banded views of bands, each allowed or not.
//
// Every event runs in the application's guard. The data source must outlive the binding (or be
// unbound first). GUI thread only.

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/grid/grid_items.h"

class QAbstractItemModel;
class QKeyEvent;
class QTableView;

namespace tvds {
class TDataSet;
class TDataSource;
class TField;
}  // namespace tvds

namespace tvwidgets {

class TDataSetModel;
class TGridGroupByBox;

// The roles of the view model beyond Qt's own.
enum TGridRole {
  // True on a group row.
  GridGroupRowRole = Qt::UserRole + 1,
};

class TGridTableView : public QWidget {
 public:
  enum class TRowKind { Data, Group, NewItem };
  struct TSortItem {
    TGridColumn* Column;
    bool Descending = false;
  };
  struct TRunningTotal {
    // The amount of a data row (ten-thousandths).
    std::function<int64_t(TGridTableView& view, int row)> Amount;
    // The value a run starts from, asked at its first row (none: 0).
    std::function<int64_t(TGridTableView& view, int row)> Start;
    // True where a new run begins at `row` although `previous` is a data row (another tenant).
    std::function<bool(TGridTableView& view, int previous, int row)> Restart;
  };

  TGridTableView(const QString& name, bool banded, QWidget* parent = nullptr);
  ~TGridTableView() override;

  bool Banded() const { return FBanded; }
  tvds::TDataSource* DataSource() const;
  // Binds the view; the columns' fields are read from the dataset when it is open.
  void SetDataSource(tvds::TDataSource* source);
  TDataSetModel& SourceModel() const { return *FSource; }
  QAbstractItemModel& Model() const;
  QTableView& Table() const;
  // The dataset's field of a bound column (nullptr: unbound, or the dataset lacks it or is closed).
  tvds::TField* ColumnField(const TGridColumn& column) const;

  // ---- columns and bands
  TGridColumn& AddColumn(const QString& name, const std::string& fieldName = {});
  TGridBand& AddBand(const QString& name, const QString& caption);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  TGridColumn& Column(int index) const { return *FColumns.at(static_cast<size_t>(index)); }
  TGridColumn* ColumnByName(const QString& name) const;
  TGridColumn* ColumnByField(const std::string& fieldName) const;
  int BandCount() const { return static_cast<int>(FBands.size()); }
  TGridBand& Band(int index) const { return *FBands.at(static_cast<size_t>(index)); }
  TGridBand* BandByName(const QString& name) const;
  // The columns in the order shown (a banded view keeps each band's columns together).
  std::vector<TGridColumn*> ColumnsInOrder() const;
  std::vector<TGridColumn*> BandColumns(const TGridBand& band) const;
  // Moves a column to `position` in ColumnsInOrder; on a banded view it joins the band there.
  void MoveColumn(TGridColumn& column, int position);
  int ColumnPosition(const TGridColumn& column) const;
  void MoveBand(TGridBand& band, int position);

  // ---- options
  // In-place editing (off: read-only). Cells of bound, modifiable fields take the typed text; the
  // row is posted when the focus leaves it or on Enter, Escape cancels it, and a refused post
  // keeps the row in edit with its message (through the model bridge).
  bool Editable() const { return FEditable; }
  void SetEditable(bool value);
  // Down on the last row appends a row (the focus goes to it).
  bool AllowAppend() const { return FAllowAppend; }
  void SetAllowAppend(bool value) { FAllowAppend = value; }
  // An empty row at the top of an editable view: typing into it inserts a record.
  bool NewItemRow() const { return FNewItemRow; }
  void SetNewItemRow(bool value);
  // Appends a record from code (an action's insert); the focus moves to it.
  void AppendRow();
  // Posts the row in edit (Enter); false when refused (shown, the row stays in edit). One post
  // at a time: an editor that loses the focus to the refusal's message submits again.
  bool PostRow();
  bool ColumnMoving() const { return FColumnMoving; }
  void SetColumnMoving(bool value);
  bool ColumnSizing() const { return FColumnSizing; }
  void SetColumnSizing(bool value);
  bool BandMoving() const { return FBandMoving; }
  void SetBandMoving(bool value) { FBandMoving = value; }
  // A banded view's band captions above the column headers (shown unless hidden).
  bool BandHeaderVisible() const;
  void SetBandHeaderVisible(bool visible);
  // Bands are resized by dragging their caption's right edge (the band's last visible column
  // takes the change).
  bool BandSizing() const { return FBandSizing; }
  void SetBandSizing(bool value) { FBandSizing = value; }
  bool AllowSorting() const { return FAllowSorting; }
  void SetAllowSorting(bool value) { FAllowSorting = value; }
  bool AllowGrouping() const { return FAllowGrouping; }
  void SetAllowGrouping(bool value) { FAllowGrouping = value; }
  bool AllowFiltering() const { return FAllowFiltering; }
  void SetAllowFiltering(bool value) { FAllowFiltering = value; }
  // The visible columns share the view's width between them (the user resizes none).
  bool ColumnAutoWidth() const { return FColumnAutoWidth; }
  void SetColumnAutoWidth(bool value);
  // Grid mode: the model bridge reads the row list a block at a time as the view scrolls, and the
  // view offers no sorting, grouping or footer of its own (each is dropped while it is on).
  bool GridMode() const;
  void SetGridMode(bool on);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool value);
  bool IncSearch() const { return FIncSearch; }
  void SetIncSearch(bool value) { FIncSearch = value; }
  // The shared styles: every content row, the odd rows (alternate shading) and the footer.
  void SetStyles(const TGridStyle* content, const TGridStyle* odd, const TGridStyle* footer);
  // Fixed row height in pixels (0: the font's), and whether the user may resize rows. A memo
  // column of a number of lines makes rows at least that tall; one of automatic height makes
  // each row as tall as its text.
  void SetRowHeight(int pixels, bool userSizing = false);
  int RowHeight(int row) const;
  // The editor kinds' buttons (a combo's drop-down, a memo's dialog) shown on the focused row
  // of an editable view.
  bool ShowEditButtons() const { return FShowEditButtons; }
  void SetShowEditButtons(bool value);
  // Where the cell's edit button is drawn (empty: it shows none).
  QRect EditButtonRect(int row, const TGridColumn& column) const;

  // As the detail of a master row: only the model bridge's rows this keeps make data rows
  // (nullptr: every row).
  void SetMasterRowFilter(std::function<bool(int sourceRow)> keep);
  // The row whose cells keep their text at the top (a detail shows under it; -1: none).
  void SetTopAlignedRow(int row);

  // ---- the row list
  int RowCount() const { return static_cast<int>(FRows.size()); }
  TRowKind RowKind(int row) const;
  bool IsDataRow(int row) const { return RowKind(row) == TRowKind::Data; }
  // The model bridge's row of a data row (-1 for a group row).
  int SourceRow(int row) const;
  // The row list position of a model bridge row (-1 when hidden in a collapsed group).
  int RowOfSourceRow(int sourceRow) const;
  QString DisplayText(int row, const TGridColumn& column) const;
  // The typed value of a field of a data row (one of the view's bound columns; invalid: null).
  QVariant Value(int row, const std::string& fieldName) const;
  // A money or number field of a data row in ten-thousandths; 0 when empty.
  int64_t CurrencyValue(int row, const std::string& fieldName) const;
  // Group rows: the column, the value shown, the data rows under it, the level (0 outermost).
  TGridColumn* GroupColumn(int row) const;
  QString GroupValue(int row) const;
  int GroupRowCount(int row) const;
  int GroupLevel(int row) const;
  bool Expanded(int row) const;
  void SetExpanded(int row, bool expanded);

  // ---- sorting and grouping
  const std::vector<TSortItem>& SortedColumns() const { return FSortItems; }
  void SortBy(std::vector<TSortItem> items);
  // What a click on the column's header does: sorts by it alone, or with Shift adds it (a
  // second click turns the direction).
  void HeaderClicked(TGridColumn& column, bool shift);
  const std::vector<TGridColumn*>& GroupedColumns() const { return FGroupColumns; }
  void GroupBy(TGridColumn& column);
  void Ungroup(TGridColumn& column);
  // The header's context menu for the column (owned by the view; its actions carry object names
  // "GroupBy", "Ungroup", "SortAscending", "SortDescending", "ClearSorting").
  QMenu& HeaderMenu(TGridColumn& column);
  // The group-by box above the headers (grid_group_box.h; hidden unless shown), named
  // "<view name>GroupByBox". While it is shown, a header dragged up onto it groups by its column.
  bool GroupByBoxVisible() const;
  void SetGroupByBoxVisible(bool visible);

  // ---- column filters
  // View: the rows that do not match leave the row list. DataSet: the dataset filters its records
  // through a record callback (chained after the one it has), so that the text the screen sets
  // in its Filter stays as it is; Filtered is switched on while a column filter is active.
  enum class TFilterMode { View, DataSet };
  struct TColumnFilter {
    std::vector<QString> Values;  // display texts kept
    bool Blanks = false;          // rows with an empty text kept too
  };
  TFilterMode FilterMode() const { return FFilterMode; }
  void SetFilterMode(TFilterMode mode);
  bool CanFilter(const TGridColumn& column) const;
  // nullptr when the column has no filter.
  const TColumnFilter* ColumnFilter(const TGridColumn& column) const;
  // REQUIRES: CanFilter(column), else nothing changes. An empty filter clears the column's.
  void SetColumnFilter(TGridColumn& column, TColumnFilter filter);
  void ClearFilter();
  bool FilterActive() const { return !FFilters.empty(); }
  // The active filter in the engine's filter syntax, dates as 'yyyy-mm-dd' ("" when none).
  QString FilterText() const;
  // The column's distinct display texts over the rows it may show, in order, blanks left out.
  std::vector<QString> FilterValues(const TGridColumn& column) const;
  // The column's filter drop-down: "(All)", "(Blanks)" and one checkable item per value. The
  // header shows a button opening it on each column that CanFilter.
  QMenu& FilterMenu(TGridColumn& column);
  // The column's filter button in the header's viewport (empty: none, or the column is hidden).
  QRect FilterButtonRect(const TGridColumn& column) const;

  // ---- focus and selection
  int FocusedRow() const;
  // Moves the focus from code (the selection stays as it is).
  void SetFocusedRow(int row);
  TGridColumn* FocusedColumn() const;
  void SetFocusedColumn(TGridColumn& column);
  int SelectedRowCount() const { return static_cast<int>(SelectedRows().size()); }
  // The selected data rows in view order, from the top down.
  std::vector<int> SelectedRows() const;
  bool RowSelected(int row) const;
  void SelectRow(int row, bool selected = true);
  void SelectAll();
  void ClearSelection();
  const QString& SearchText() const { return FSearch; }

  // ---- the footer
  bool FooterVisible() const { return FFooterVisible; }
  void SetFooterVisible(bool visible);
  int AddFooterItem(TGridFooterItem item);
  int FooterItemCount() const { return static_cast<int>(FFooter.size()); }
  TGridFooterItem& FooterItem(int index) { return FFooter.at(static_cast<size_t>(index)).Item; }
  // The item's value (sum or count; invalid for none or no rows), computed when asked.
  QVariant FooterValue(int index);
  // Sets an item's value (from OnAfterSummary: an item made from others).
  void SetFooterValue(int index, const QVariant& value);
  QString FooterText(int index);
  TGridCellStyle FooterStyle(int index);

  // ---- running totals
  int AddRunningTotal(TRunningTotal total);
  // The total at a data row (0 at a group row).
  int64_t RunningTotal(int id, int row);

  // ---- the pop-up menu (owned by its maker), shown on a right click after the row is focused;
  // OnPopupMenu runs first and may rebuild it or stop it (handled)
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }
  void ShowPopupMenu(const QPoint& at);

  // ---- events
  std::function<void(TGridTableView&, int row, TGridColumn&, bool selected, TGridCellStyle&)>
      OnCustomDrawCell;
  std::function<void(TGridTableView&, QKeyEvent& event, bool& handled)> OnKeyPress;
  std::function<void(TGridTableView&, int previous, int row)> OnFocusedRecordChanged;
  std::function<void(TGridTableView&)> OnSelectionChanged;
  std::function<void(TGridTableView&)> OnAfterSummary;
  std::function<void(TGridTableView&, int row, TGridColumn&)> OnCellClick;
  std::function<void(TGridTableView&, int row, TGridColumn&, bool& handled)> OnCellDblClick;
  std::function<void(TGridTableView&, int delta, bool& handled)> OnMouseWheel;
  std::function<void(TGridTableView&)> OnFilterBeforeChange;
  std::function<void(TGridTableView&, bool& handled)> OnPopupMenu;

  // ---- for the view's parts (columns, bands, the table and its model)
  void ItemChanged();
  void ColumnWidthChanged(TGridColumn& column);
  QVariant CellData(int row, int column, int role) const;
  Qt::ItemFlags CellFlags(int row, int column) const;
  bool SetCellData(int row, int column, const QVariant& value);
  // A click on a cell (or Space on the focused one): toggles it when it is a modifiable check box
  // cell of an editable view (TGridColumnProperties::OnChange); false when it is none.
  bool ToggleCheckCell(const QModelIndex& index);
  bool IsToggleCell(const QModelIndex& index) const;
  void KeyPressed(QKeyEvent& event, bool& handled);
  void FocusMoved(int previous, int row);
  int ColumnOfSection(int section) const;
  // Repaints the band header and the footer (a scroll, a resize, new sums).
  void SyncParts();
  // Applies the row height rules after a change of the columns' editor kinds.
  void UpdateRowHeights();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TRowModel;
  class TTable;
  class TBandHeader;
  class THeader;
  class TFooter;
  struct TRowEntry {
    TRowKind Kind = TRowKind::Data;
    int SourceRow = -1;  // data rows
    int Level = 0;       // group rows
    int Count = 0;
    QString Value;
    bool Expanded = true;
  };
  struct TFooterEntry {
    TGridFooterItem Item;
    QVariant Value;
  };
  struct TRunningEntry {
    TRunningTotal Total;
    std::vector<int64_t> Values;
    std::vector<bool> Known;  // per row: Values holds its total
  };

  struct TFilterEntry {
    TGridColumn* Column;
    TColumnFilter Filter;
    // The engine literal of each value, taken from a row showing it.
    std::vector<QString> Literals;
  };

  void Guard(const std::function<void()>& body) const;
  bool DataSetEditing() const;
  void MarkPostRefused();
  bool RowPassesFilter(int sourceRow) const;
  void FilterChanged();
  void InstallDataSetFilter();
  void RemoveDataSetFilter();
  void ResolveColumns();
  void ApplyOrder();
  // Builds the row list from the model bridge's order; keeps the focus on its record.
  void RebuildRows();
  // Forgets the sums and running totals (rows, order, grouping or data changed).
  void Invalidate();
  void ComputeSummaries();
  void SyncGroupByBox();
  // Starts the drag of the section's column onto the shown group-by box (false: none started).
  bool DragColumnToGroupByBox(int section);
  void SyncSections();
  // A footer text needs `pixels`: a column whose width nobody set widens to show it whole (true
  // when it must; SyncSections applies it).
  bool FitColumnToFooter(TGridColumn& column, int pixels);
  void SyncFocusFromSource(int sourceRow);
  void UpdateSpans();
  int SourceColumn(const TGridColumn& column) const;
  QString SourceText(int row, const TGridColumn& column) const;
  // The lookup dataset's display text for a lookup column's key text.
  QString LookupText(const TGridColumn& column, const QString& key) const;
  TGridCellStyle CellStyle(int row, TGridColumn& column) const;
  bool Search(const QString& text, int from);

  QString FName;
  bool FBanded;
  std::unique_ptr<TDataSetModel> FSource;
  std::vector<std::unique_ptr<TGridColumn>> FColumns;
  std::vector<std::unique_ptr<TGridBand>> FBands;
  // The columns in the order shown (view columns).
  std::vector<TGridColumn*> FOrder;
  std::vector<TGridColumn*> FGroupColumns;
  std::vector<TSortItem> FSortItems;
  std::vector<TRowEntry> FRows;
  std::vector<int> FRowOfSource;
  std::vector<int> FDataRows;       // source rows of every data row, collapsed ones too
  std::vector<QString> FCollapsed;  // group paths collapsed by the user
  std::vector<TFooterEntry> FFooter;
  std::vector<TRunningEntry> FRunning;
  std::vector<TFilterEntry> FFilters;
  std::function<bool(int sourceRow)> FMasterRowFilter;
  int FTopAlignedRow = -1;
  TFilterMode FFilterMode = TFilterMode::View;
  // The dataset filtering for the view, with what it had before.
  tvds::TDataSet* FFilterDataSet = nullptr;
  std::function<void(tvds::TDataSet&, bool&)> FPreviousFilterRecord;
  bool FPreviousFiltered = false;
  QWidget* FFilterPanel = nullptr;
  QMenu* FFilterMenu = nullptr;
  QPointer<QMenu> FPopupMenu;
  bool FSummaryValid = false;
  bool FInSummary = false;
  TRowModel* FModel = nullptr;
  TTable* FTable = nullptr;
  TBandHeader* FBandHeader = nullptr;
  TGridGroupByBox* FGroupByBox = nullptr;
  TFooter* FFooterWidget = nullptr;
  QMenu* FHeaderMenu = nullptr;
  const TGridStyle* FContentStyle = nullptr;
  const TGridStyle* FOddStyle = nullptr;
  const TGridStyle* FFooterStyle = nullptr;
  bool FEditable = false;
  bool FShowEditButtons = false;
  int FRowHeight = 0;
  int FDefaultRowHeight = 0;  // the style's, for a view that sets none
  bool FUserRowSizing = false;
  bool FAllowAppend = false;
  bool FNewItemRow = false;
  bool FPosting = false;
  bool FRefocusPending = false;
  bool FPostRefused = false;
  bool FColumnMoving = true;
  bool FColumnSizing = true;
  bool FBandMoving = true;
  bool FBandSizing = true;
  bool FAllowSorting = true;
  bool FAllowGrouping = true;
  bool FAllowFiltering = true;
  bool FColumnAutoWidth = false;
  bool FMultiSelect = false;
  bool FIncSearch = false;
  bool FFooterVisible = false;
  bool FSearching = false;
  bool FSyncing = false;
  bool FRebuilding = false;
  QString FSearch;
  int FSearchStart = -1;
  Qt::KeyboardModifiers FHeaderModifiers;
};

// The footer item's value as currency (ten-thousandths); 0 when it is not a number.
int64_t FooterSummaryCurrency(TGridTableView& view, int item);

}  // namespace tvwidgets
