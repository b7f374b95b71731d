#pragma once
// TDataSetModel: a Qt table model over a TDataSource, joined to it as a data link so that it
// follows the dataset as the framework's controls do. It knows datasets only through the framework.
//
// - Columns: the dataset's visible fields in order, or the fields the owner lists; the header is
//   the field's DisplayLabel, the display text its DisplayText, the edit value typed (text,
//   integer, float, currency as a decimal, Boolean, date, date-time, binary BLOB bytes; null an invalid
//   value); numbers are right-aligned. Lookup and calculated fields are computed by the dataset.
// - Rows: a row list of bookmarks in the dataset's order (read by a walk that decodes no field);
//   a row's values are decoded only when the view asks for them, a block at a time, into a
//   bounded cache. Reads go through the dataset's temporary buffer, so the active record, the
//   other links and the scroll events stay untouched. In grid mode the row list itself is read a
//   block at a time as the view scrolls (fetchMore), and the model does not sort.
// - Notices: a post re-reads the posted row, a delete or an insert removes or adds its row, a
//   scroll moves the current row; a refresh, a reopen or a changed row list drops the decoded
//   rows, and only those the view shows are decoded again. A change notice while the dataset's
//   records stamp stands (it only moved to a record) reads no row list. A closed dataset shows no
//   rows.
// - The current record both ways: SetCurrentRow moves the dataset (its scroll events run once);
//   a dataset that moves by itself calls OnCurrentRowChanged, with no move back.
// - Edits: setData moves the dataset to the row, puts it into edit and sets the field (a text
//   through SetText, a value through SetValue); a refused value (conversion, OnValidate, range,
//   a character without a 1252 form) shows its message and answers false. Leaving the row or
//   CommitRow posts; CancelRow cancels; a failed post shows its message and keeps the row in edit.
// - The view order: SortBy sorts stably by one or more columns, by the fields' values (numbers
//   and dates by value, text ignoring case by the fixed 1252 case table, nulls first), the
//   dataset's order breaking ties; DataSetRow and ViewRow map between the two orders.
// - A failure while a cell is read leaves the cell empty and is shown once through the error
//   display, not again until the model is reset.
//
// Every call from Qt into the dataset runs in the application's guard. GUI thread only.

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"

namespace tvwidgets {

class TDataSetModel : public QAbstractTableModel {
 public:
  // Rows decoded per read, and rows of the row list read per block in grid mode.
  static constexpr int BlockSize = 64;
  // Decoded rows kept at most (the oldest go first).
  static constexpr int DefaultCacheLimit = 2048;

  explicit TDataSetModel(QObject* parent = nullptr);
  ~TDataSetModel() override;

  tvds::TDataSource* DataSource() const;
  void SetDataSource(tvds::TDataSource* source);
  // The columns by field name (empty: the visible fields). A name the dataset lacks is skipped.
  void SetColumns(std::vector<std::string> fieldNames);
  tvds::TField* ColumnField(int column) const;
  bool GridMode() const { return FGridMode; }
  void SetGridMode(bool on);
  void SetCacheLimit(int rows);
  int CachedRowCount() const { return static_cast<int>(FCache.size()); }

  // ---- QAbstractTableModel
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  void sort(int column, Qt::SortOrder order) override;

  // ---- the view order
  struct TSortKey {
    int Column;
    bool Descending = false;
    bool operator==(const TSortKey&) const = default;
  };
  // An empty list gives the dataset's order back. Ignored in grid mode.
  void SortBy(const std::vector<TSortKey>& keys);
  // The dataset-order row shown at viewRow, and the other way (-1 when out of range).
  int DataSetRow(int viewRow) const;
  int ViewRow(int dataSetRow) const;

  // ---- the current record
  // The view row of the dataset's active record (-1: none).
  int CurrentRow() const { return FCurrentRow; }
  // Moves the dataset to the record of viewRow, posting an edit of another row first; false when
  // that post failed (the row stays in edit) or the row is out of range.
  bool SetCurrentRow(int viewRow);
  // Called when the dataset moved by itself (not for SetCurrentRow's own move).
  std::function<void(int viewRow)> OnCurrentRowChanged;

  // ---- editing
  // Posts a pending edit (Enter); false when the post failed (shown, the row stays in edit).
  bool CommitRow();
  // Cancels a pending edit or insert (Escape).
  void CancelRow();
  // The dataset's Insert and Append; the new row shows where the dataset puts it.
  void InsertRow();
  void AppendRow();

  // The edit values (data() with Qt::EditRole) of `columns` in each of `viewRows`, one vector per
  // row. Decoded rows and the row in edit give what they show; the others are read without being
  // decoded, so that a stored column costs only its own value (a calculated or lookup column still
  // computes the record's). For sums over every row.
  std::vector<std::vector<QVariant>> ColumnValues(const std::vector<int>& columns,
                                                  const std::vector<int>& viewRows) const;

  // Called for every row decoded from the dataset (a test counts reads through it).
  std::function<void(int dataSetRow)> OnDecodeRow;
  // Forgets the rows and the shown errors and reads the row list again.
  void Reset();

 private:
  class TLink;
  friend class TLink;
  struct TCell {
    QString Display;
    QVariant Edit;
  };
  struct TRow {
    std::vector<TCell> Cells;
    std::list<tvds::TBookmark>::iterator Age;
  };
  // A sort column's value in the form it compares in: null, text folded by the 1252 case table,
  // or a number (dates and Booleans too), whose variant stays for a comparison with a text.
  struct TSortValue {
    enum TKind : uint8_t { Null, Text, Number } Kind = Null;
    double Amount = 0;
    std::string Folded;
    tvds::TVariant Value;
    explicit TSortValue(const tvds::TVariant& value);
    bool operator==(const TSortValue& other) const;
    static int Compare(const TSortValue& a, const TSortValue& b);
  };
  using TSortRow = std::vector<TSortValue>;
  struct TBookmarkHash {
    size_t operator()(const tvds::TBookmark& bookmark) const;
  };
  // What the last sort was given and what it gave: the same rows with the same values sort the same.
  struct TLastSort {
    std::vector<TSortKey> Keys;
    std::vector<tvds::TBookmark> Bookmarks;
    std::vector<TSortRow> Values;
    std::vector<int> Order;
  };

  tvds::TDataSet* ActiveDataSet() const;
  void ResolveColumns();
  // The fields the columns show in that dataset (none without one).
  std::vector<tvds::TField*> ColumnsOf(tvds::TDataSet* ds) const;
  // The row list; with a view order, the sort columns' values are read on the same walk.
  void ReadRowList(bool keepCache);
  bool ReadMoreBookmarks(int count);
  // Walks the row list again after a notice and tells the view what changed.
  void DataSetChanged();
  void EditingChanged(bool editing);
  void RecordChanged();
  void Scrolled();
  void UpdateCurrentRow(bool notify);
  // The decoded cells of dataset row `row` (decoding its block when missing).
  const TRow* RowValues(int row) const;
  void DecodeBlock(int row) const;
  void DecodeInto(int row, TRow& values) const;
  TCell ReadCell(tvds::TField& field) const;
  QVariant ReadEditValue(tvds::TField& field) const;
  void Drop(const tvds::TBookmark& bookmark) const;
  void ClearCache() const;
  void ApplySort();
  int FindBookmark(const tvds::TBookmark& bookmark) const;
  // The view row being inserted (-1 none): shown from the active buffer.
  bool IsLiveRow(int viewRow) const;
  bool Post();
  void ReportOnce(const std::exception_ptr& error) const;
  void InsertEntry(int dataSetRow, int viewRow, tvds::TBookmark bookmark);
  void RemoveEntry(int dataSetRow);
  // Fills FSortValues for the rows that have none yet, stored fields read without the others.
  void ReadSortValues();
  std::vector<tvds::TField*> SortFields() const;
  // The values of `fields` as the record they read now holds them.
  static TSortRow SortRowOf(const std::vector<tvds::TField*>& fields);

  std::unique_ptr<TLink> FLink;
  std::vector<std::string> FColumnNames;
  std::vector<tvds::TField*> FColumns;
  bool FGridMode = false;
  bool FComplete = true;
  int FCacheLimit = DefaultCacheLimit;
  std::vector<tvds::TBookmark> FBookmarks;
  // View row -> dataset row; empty means the dataset's order.
  std::vector<int> FOrder;
  std::vector<TSortKey> FSortKeys;
  // The row of a record being inserted (a view row; -1 none).
  int FInsertRow = -1;
  // The bookmark of the record being edited.
  tvds::TBookmark FEditBookmark;
  bool FAppending = false;
  int FCurrentRow = -1;
  bool FMoving = false;
  int FRefreshCount = 0;
  // The dataset's records stamp when the row list was read.
  tvds::TRecordsStamp FRecordsStamp;
  mutable std::map<tvds::TBookmark, TRow> FCache;
  mutable std::list<tvds::TBookmark> FAges;
  // The values of the sort columns by bookmark (read once per sort order).
  std::unordered_map<tvds::TBookmark, TSortRow, TBookmarkHash> FSortValues;
  TLastSort FLastSort;
  // A read failure has been shown since the last reset.
  mutable bool FErrorShown = false;
};

}  // namespace tvwidgets
