/*
 * Shows the records of a dataset as a Qt table. FBookmarks lists the rows in dataset order, and
 * FOrder, when not empty, maps view rows onto them for sorting. Cells are decoded in blocks into a
 * cache keyed by bookmark, while the record being edited is read straight from the dataset's
 * fields. Dataset notifications arrive through TLink and change the list, the cache and the
 * current row, and calls that may raise mostly run through Guarded. A row list change has to be
 * framed by the matching Qt begin and end calls or layout signals.
 */
#include "platform/widgets/dataset_model.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <optional>
#include <string_view>

#include "platform/dataset/dates.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TBookmark;
using tvds::TDataSet;
using tvds::TDataSetState;
using tvds::TField;
using tvds::TFieldType;
using tvds::TVariant;

namespace {

using tvds::IsNumberType;

bool Editing(const TDataSet& ds) {
  return ds.State() == TDataSetState::dsEdit || ds.State() == TDataSetState::dsInsert;
}

QDate DateOf(tvds::TDateTime value) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(value, year, month, day);
  return QDate(year, month, day);
}

QTime TimeOf(tvds::TDateTime value) {
  return QTime::fromMSecsSinceStartOfDay(tvds::TimeToMSecs(value));
}

// A null field gives an invalid QVariant, which ValueOf turns back into a null.
QVariant EditValueOf(const TField& field) {
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return field.AsInteger();
    case TFieldType::ftLargeint:
      return static_cast<qlonglong>(field.AsLargeInt());
    case TFieldType::ftBoolean:
      return field.AsBoolean();
    case TFieldType::ftFloat:
      return field.AsFloat();
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      // The shortest exact decimal with at least two places ("12.50", "-0.0125"), as a money
      // edit shows it while it is edited.
      return TextToQString(MoneyEditText(field.AsCurrency(), TMoneyFormat{}));
    case TFieldType::ftDate:
      return DateOf(field.AsDateTime());
    case TFieldType::ftTime:
      return TimeOf(field.AsDateTime());
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: {
      const tvds::TDateTime value = field.AsDateTime();
      return QDateTime(DateOf(value), TimeOf(value));
    }
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: {
      // Bytes stay bytes (a JPEG), never read as 1252 text.
      const std::string bytes = field.AsString();
      // The length is passed explicitly, so zero bytes inside the data do not cut it short.
      return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    default:
      return TextToQString(field.AsString());
  }
}

// Turns an editor's value into one for a field. Money arrives as text, as EditValueOf hands it
// out, and takes the default branch.
TVariant ValueOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return TVariant::Null();
  switch (value.typeId()) {
    case QMetaType::Bool:
      return TVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
      return TVariant(static_cast<int32_t>(value.toInt()));
    // An unsigned int can reach 4294967295, which does not fit 32 signed bits, so it goes the
    // 64-bit way.
    case QMetaType::LongLong:
    case QMetaType::UInt:
      return TVariant(static_cast<int64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
      return TVariant(value.toDouble());
    case QMetaType::QDate: {
      const QDate date = value.toDate();
      return TVariant::FromDate(tvds::EncodeDate(date.year(), date.month(), date.day()));
    }
    case QMetaType::QDateTime: {
      const QDateTime at = value.toDateTime();
      const QDate date = at.date();
      // The date is the whole part and the time of day is added to it as a fraction.
      return TVariant::FromDate(tvds::EncodeDate(date.year(), date.month(), date.day()) +
                                tvds::MSecsToTime(at.time().msecsSinceStartOfDay()));
    }
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return TVariant(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    default:
      return TVariant(QStringToText(value.toString()));
  }
}

std::string Folded1252(const std::string& text) {
  std::string folded(text);
  for (char& c : folded) c = tvds::UpperChar1252(c);
  return folded;
}

int Sign(int c) {
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Runs a call from Qt into the datasets inside the application's guard; false when it raised.
bool Guarded(const std::function<void()>& body) {
  return TApplication::Instance().Guard(body);
}

}  // namespace

// Passes the dataset's notifications on to the model. Active and layout changes rebuild
// everything, since the columns may be different field objects afterwards. The others keep as much
// of the rows and the cache as they can.
class TDataSetModel::TLink : public tvds::TDataLink {
 public:
  // The model owns the link, so this reference stays valid for as long as the link exists.
  explicit TLink(TDataSetModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel.Reset(); }
  void LayoutChanged() override { FModel.Reset(); }
  void DataSetChanged() override { FModel.DataSetChanged(); }
  void DataSetScrolled(int) override { FModel.Scrolled(); }
  void RecordChanged(TField*) override { FModel.RecordChanged(); }
  void EditingChanged() override { FModel.EditingChanged(Editing()); }

 private:
  TDataSetModel& FModel;
};

TDataSetModel::TDataSetModel(QObject* parent)
    : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(*this)) {}

TDataSetModel::~TDataSetModel() {
  // The owner's handlers may already be gone.
  OnCurrentRowChanged = nullptr;
  OnDecodeRow = nullptr;
  // Detaching can notify the link and so run the model's methods, which still need the members
  // that are destroyed after this body.
  FLink->SetDataSource(nullptr);
}

tvds::TDataSource* TDataSetModel::DataSource() const {
  return FLink->DataSource();
}

void TDataSetModel::SetDataSource(tvds::TDataSource* source) {
  FLink->SetDataSource(source);
  Reset();
}

void TDataSetModel::SetColumns(std::vector<std::string> fieldNames) {
  FColumnNames = std::move(fieldNames);
  Reset();
}

TField* TDataSetModel::ColumnField(int column) const {
  return column >= 0 && column < static_cast<int>(FColumns.size()) ? FColumns[static_cast<size_t>(column)]
                                                                   : nullptr;
}

void TDataSetModel::SetGridMode(bool on) {
  if (on == FGridMode) return;
  FGridMode = on;
  // Grid mode reads the table piece by piece, and a sort needs all rows.
  if (on) FSortKeys.clear();
  Reset();
}

void TDataSetModel::SetCacheLimit(int rows) {
  // DecodeBlock adds up to BlockSize rows and then drops the oldest. With a smaller limit it could
  // drop the very row that was asked for, which is decoded first.
  FCacheLimit = std::max(rows, BlockSize);
  ClearCache();
}

// Null unless both the link and its dataset are active, so callers test the pointer before they
// use it.
TDataSet* TDataSetModel::ActiveDataSet() const {
  TDataSet* ds = FLink->DataSet();
  return FLink->Active() && ds && ds->Active() ? ds : nullptr;
}

// ---- the row list

void TDataSetModel::Reset() {
  beginResetModel();
  ClearCache();
  FSortValues.clear();
  FErrorShown = false;
  FInsertRow = -1;
  FEditBookmark.clear();
  FCurrentRow = -1;
  FColumns.clear();
  FBookmarks.clear();
  FOrder.clear();
  FComplete = true;
  Guarded([&] {
    ResolveColumns();
    // Remembered so that DataSetChanged can tell a refresh from a mere move to another record.
    if (TDataSet* ds = ActiveDataSet()) FRefreshCount = ds->RefreshCount();
    ReadRowList(false);
    ApplySort();
  });
  endResetModel();
  // Must follow endResetModel, because in grid mode it may insert further rows, which Qt does not
  // allow during a reset.
  UpdateCurrentRow(true);
}

void TDataSetModel::ResolveColumns() {
  FColumns = ColumnsOf(ActiveDataSet());
}

// Returns the list without storing it, so that DataSetChanged can compare it with the columns in
// use.
std::vector<TField*> TDataSetModel::ColumnsOf(TDataSet* ds) const {
  std::vector<TField*> columns;
  if (!ds) return columns;
  // Without names, the visible fields are the columns. With names, their order counts, hidden
  // fields are included and unknown names are left out.
  if (FColumnNames.empty()) {
    for (TField* field : ds->Fields().List())
      if (field->Visible()) columns.push_back(field);
  } else {
    for (const std::string& name : FColumnNames)
      if (TField* field = ds->FindField(name)) columns.push_back(field);
  }
  return columns;
}

// Reads the bookmarks of the rows: one block in grid mode, otherwise the whole table. When
// sorting, the sort values are collected on the same walk, which saves ApplySort a second one.
void TDataSetModel::ReadRowList(bool keepCache) {
  if (!keepCache) ClearCache();
  TDataSet* ds = ActiveDataSet();
  FBookmarks.clear();
  FComplete = true;
  FRecordsStamp = {};
  if (!ds) return;
  const std::vector<TField*> sortFields = SortFields();
  if (FGridMode) {
    FBookmarks = ds->ReadBookmarks({}, BlockSize);
    // Fewer rows than asked for means the end was reached. A table of exactly BlockSize rows stays
    // incomplete until a further read returns nothing.
    FComplete = static_cast<int>(FBookmarks.size()) < BlockSize;
  } else if (sortFields.empty() ||
             std::find(sortFields.begin(), sortFields.end(), nullptr) != sortFields.end()) {
    FBookmarks = ds->ReadBookmarks({}, -1);
  } else {
    // The sort columns' values on the same walk. A value that fails to read leaves them all to
    // the sort, which shows the failure.
    std::vector<std::optional<TSortRow>> values;
    // The exception is held back here so that the walk still delivers all bookmarks. The values
    // are then dropped and ReadSortValues reads them again.
    bool failed = false;
    FBookmarks = ds->ReadRows({}, -1, sortFields, [&](size_t i) {
      if (failed) return;
      try {
        // Rows the callback was not called for stay empty optionals and are skipped when the
        // values are stored.
        if (values.size() <= i) values.resize(i + 1);
        values[i] = SortRowOf(sortFields);
      } catch (...) {
        failed = true;
      }
    });
    for (size_t i = 0; !failed && i < values.size() && i < FBookmarks.size(); ++i)
      if (values[i]) FSortValues.insert_or_assign(FBookmarks[i], std::move(*values[i]));
  }
  FRecordsStamp = ds->RecordsStamp();
}

bool TDataSetModel::ReadMoreBookmarks(int count) {
  TDataSet* ds = ActiveDataSet();
  if (!ds || FComplete) return false;
  TBookmark after;
  // The row of a record being inserted has an empty bookmark, so the search goes back to the last
  // row that has one to continue from.
  for (auto it = FBookmarks.rbegin(); it != FBookmarks.rend() && after.empty(); ++it) after = *it;
  std::vector<TBookmark> more = ds->ReadBookmarks(after, count);
  FComplete = static_cast<int>(more.size()) < count;
  if (more.empty()) return false;
  // A row being appended stays last.
  const int at = FInsertRow >= 0 && FInsertRow == static_cast<int>(FBookmarks.size()) - 1
                     ? FInsertRow
                     : static_cast<int>(FBookmarks.size());
  // Dataset rows can serve as view rows here, because FComplete is false only in grid mode, which
  // has no sort order.
  beginInsertRows({}, at, at + static_cast<int>(more.size()) - 1);
  FBookmarks.insert(FBookmarks.begin() + at, std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
  if (FInsertRow >= at) FInsertRow += static_cast<int>(more.size());
  endInsertRows();
  return true;
}

// Takes the cheapest update that fits: nothing but the current row, one row removed or added, or a
// new list. Small changes go to Qt as such, so a view can keep its selection and scroll position.
void TDataSetModel::DataSetChanged() {
  TDataSet* ds = ActiveDataSet();
  if (!ds) {
    if (!FBookmarks.empty() || !FColumns.empty()) Reset();
    return;
  }
  // Reopened with its controls disabled (a detail following its master), the dataset made its
  // fields again without an active change: the columns are those new fields.
  if (ColumnsOf(ds) != FColumns) {
    Reset();
    return;
  }
  // The new record of an insert is not in the table yet: only the current row moves.
  if (ds->State() == TDataSetState::dsInsert && FInsertRow >= 0) {
    UpdateCurrentRow(true);
    return;
  }
  const bool refreshed = ds->RefreshCount() != FRefreshCount;
  FRefreshCount = ds->RefreshCount();
  // The dataset only moved to another record (a bookmark, a search): the row list stands.
  if (!refreshed && ds->RecordsStamp().Same(FRecordsStamp)) {
    UpdateCurrentRow(true);
    return;
  }
  // After a refresh the same bookmark may stand for other values, so neither decoded cells nor
  // sort values can be kept.
  if (refreshed) {
    ClearCache();
    FSortValues.clear();
  }
  std::vector<TBookmark> fresh;
  tvds::TRecordsStamp stamp;
  bool ok = Guarded([&] {
    // Grid mode reads again as many rows as it had, so that the view does not shrink under the
    // user.
    const int wanted = FGridMode ? std::max(static_cast<int>(FBookmarks.size()), BlockSize) : -1;
    fresh = ds->ReadBookmarks({}, wanted);
    stamp = ds->RecordsStamp();
    if (FGridMode) FComplete = static_cast<int>(fresh.size()) < wanted;
  });
  // After a failed read the stamp is emptied, so that it does not vouch for a list that was not
  // read.
  FRecordsStamp = ok ? stamp : tvds::TRecordsStamp{};
  if (!ok) return;
  const std::vector<TBookmark>& old = FBookmarks;
  // `old` refers to FBookmarks itself, so this must run before the list is changed.
  auto firstDifference = [&] {
    size_t i = 0;
    while (i < old.size() && i < fresh.size() && old[i] == fresh[i]) ++i;
    return i;
  };
  // The rows are the same, but after a refresh their contents may not be, so the whole table is
  // repainted.
  if (fresh == old) {
    if (refreshed && !old.empty())
      emit dataChanged(index(0, 0), index(rowCount() - 1, std::max(columnCount() - 1, 0)));
  } else if (fresh.size() + 1 == old.size() &&
             std::equal(fresh.begin() + static_cast<std::ptrdiff_t>(firstDifference()), fresh.end(),
                        old.begin() + static_cast<std::ptrdiff_t>(firstDifference()) + 1)) {
    // From A B C D to A C D the first difference is 1, and the rest matches once shifted by one,
    // so B was removed. Drop comes first because RemoveEntry erases the bookmark it needs.
    const size_t gone = firstDifference();
    Drop(old[gone]);
    RemoveEntry(static_cast<int>(gone));
  } else if (fresh.size() == old.size() + 1 &&
             std::equal(old.begin() + static_cast<std::ptrdiff_t>(firstDifference()), old.end(),
                        fresh.begin() + static_cast<std::ptrdiff_t>(firstDifference()) + 1)) {
    const size_t added = firstDifference();
    // The view row -1 lets InsertEntry choose: the same row when unsorted, otherwise the end until
    // the sort places it.
    InsertEntry(static_cast<int>(added), -1, fresh[added]);
  } else {
    // Another row list (a filter, a range, a master's new row, a moved record): decoded rows
    // stay valid, only the list is new.
    beginResetModel();
    FBookmarks = std::move(fresh);
    Guarded([&] { ApplySort(); });
    // Forgotten so that UpdateCurrentRow reports the current row again, even if its number is the
    // same in the new list.
    FCurrentRow = -1;
    endResetModel();
  }
  UpdateCurrentRow(true);
}

// Adds one row to FBookmarks and, when sorted, to FOrder. An empty bookmark marks the placeholder
// of a record not yet posted, and it stays where it was put.
void TDataSetModel::InsertEntry(int dataSetRow, int viewRow, TBookmark bookmark) {
  const bool sorted = !FOrder.empty() || !FSortKeys.empty();
  if (!sorted)
    viewRow = dataSetRow;
  else if (viewRow < 0)
    viewRow = static_cast<int>(FBookmarks.size());
  beginInsertRows({}, viewRow, viewRow);
  FBookmarks.insert(FBookmarks.begin() + dataSetRow, std::move(bookmark));
  if (sorted) {
    // Rows from the new one on move up by one. With FOrder {2, 0, 1}, inserting dataset row 1 at
    // view row 3 first gives {3, 0, 2} and then {3, 0, 2, 1}.
    for (int& row : FOrder)
      if (row >= dataSetRow) ++row;
    FOrder.insert(FOrder.begin() + viewRow, dataSetRow);
  }
  endInsertRows();
  // A posted row takes its place in the view order.
  if (sorted && !FBookmarks[static_cast<size_t>(dataSetRow)].empty()) {
    emit layoutAboutToBeChanged();
    Guarded([&] { ApplySort(); });
    emit layoutChanged();
  }
}

// The reverse of InsertEntry: removing dataset row 1 from {3, 0, 2, 1} gives {2, 0, 1}. The view
// row is looked up before either list changes.
void TDataSetModel::RemoveEntry(int dataSetRow) {
  const int viewRow = ViewRow(dataSetRow);
  beginRemoveRows({}, viewRow, viewRow);
  FBookmarks.erase(FBookmarks.begin() + dataSetRow);
  if (!FOrder.empty()) {
    FOrder.erase(FOrder.begin() + viewRow);
    for (int& row : FOrder)
      if (row > dataSetRow) --row;
  }
  endRemoveRows();
}

bool TDataSetModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && FGridMode && !FComplete;
}

void TDataSetModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  Guarded([&] { ReadMoreBookmarks(BlockSize); });
}

// ---- the current record

int TDataSetModel::FindBookmark(const TBookmark& bookmark) const {
  const auto it = std::find(FBookmarks.begin(), FBookmarks.end(), bookmark);
  return it == FBookmarks.end() ? -1 : static_cast<int>(it - FBookmarks.begin());
}

// Finds the view row of the dataset's record and reports a change. The row is -1 when there is no
// record, when it is not in the list, or when reading it failed.
void TDataSetModel::UpdateCurrentRow(bool notify) {
  TDataSet* ds = ActiveDataSet();
  int row = -1;
  if (ds && !ds->IsEmpty()) {
    Guarded([&] {
      if (ds->State() == TDataSetState::dsInsert && FInsertRow >= 0) {
        row = FInsertRow;
        return;
      }
      const TBookmark current = ds->GetBookmark();
      if (current.empty()) return;
      int found = FindBookmark(current);
      // In grid mode the dataset may stand past the rows read so far (Last, Locate).
      while (found < 0 && FGridMode && !FComplete && ReadMoreBookmarks(std::max(BlockSize, rowCount())))
        found = FindBookmark(current);
      row = ViewRow(found);
    });
  }
  if (row == FCurrentRow) return;
  // Stored before the handler is called, so a nested call that finds the same row stops at the
  // comparison above.
  FCurrentRow = row;
  if (notify && !FMoving && OnCurrentRowChanged) Guarded([&] { OnCurrentRowChanged(row); });
}

void TDataSetModel::Scrolled() {
  UpdateCurrentRow(true);
}

// Moves the dataset to a view row, posting a pending edit first. A post that fails keeps the
// current row.
bool TDataSetModel::SetCurrentRow(int viewRow) {
  TDataSet* ds = ActiveDataSet();
  if (!ds || viewRow < 0 || viewRow >= rowCount()) return false;
  if (viewRow == FCurrentRow) return true;
  if (Editing(*ds) && !Post()) return false;
  // Posting can remove or reorder rows, so the row is checked again and its bookmark is taken only
  // now.
  if (viewRow >= rowCount()) return false;
  const TBookmark target = FBookmarks[static_cast<size_t>(DataSetRow(viewRow))];
  // While this is set, the dataset's own scroll notification updates FCurrentRow without calling
  // OnCurrentRowChanged, as the move was asked for here.
  FMoving = true;
  const bool moved = Guarded([&] { ds->GotoBookmark(target); });
  FMoving = false;
  UpdateCurrentRow(false);
  return moved;
}

// ---- editing

void TDataSetModel::EditingChanged(bool editing) {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  if (editing) {
    if (ds->State() == TDataSetState::dsInsert) {
      // An append goes to the end, as does an insert without a current row. Any other insert takes
      // the current row's place and pushes that row down.
      const bool appending = FAppending || ds->Eof() || FCurrentRow < 0;
      const int dataSetRow = appending ? static_cast<int>(FBookmarks.size()) : DataSetRow(FCurrentRow);
      const int viewRow = appending ? rowCount() : FCurrentRow;
      InsertEntry(dataSetRow, viewRow, {});
      FInsertRow = viewRow;
    } else {
      Guarded([&] { FEditBookmark = ds->GetBookmark(); });
    }
    return;
  }
  if (FInsertRow >= 0) {
    // The placeholder is searched for by its empty bookmark, since FInsertRow is a view row and
    // RemoveEntry takes a dataset row.
    const int placeholder = FindBookmark({});
    FInsertRow = -1;
    if (placeholder >= 0) RemoveEntry(placeholder);
  }
  if (!FEditBookmark.empty()) {
    // Cleared before the repaint signal, so that IsLiveRow no longer counts the row as being
    // edited and its cells come from a new decode.
    const TBookmark edited = std::exchange(FEditBookmark, {});
    Drop(edited);
    // Only this row's sort values are forgotten, so the sort below reads one row again and not the
    // whole table.
    FSortValues.erase(edited);
    const int row = ViewRow(FindBookmark(edited));
    if (row >= 0) emit dataChanged(index(row, 0), index(row, std::max(columnCount() - 1, 0)));
    if (!FSortKeys.empty()) {
      emit layoutAboutToBeChanged();
      Guarded([&] { ApplySort(); });
      emit layoutChanged();
    }
  }
}

// The whole row is repainted, whichever field changed.
void TDataSetModel::RecordChanged() {
  if (FCurrentRow >= 0 && columnCount() > 0)
    emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, columnCount() - 1));
}

// True also when there is nothing to post, so callers can read it as leave to go on.
bool TDataSetModel::Post() {
  TDataSet* ds = ActiveDataSet();
  if (!ds || !Editing(*ds)) return true;
  return Guarded([&] { ds->Post(); });
}

bool TDataSetModel::CommitRow() {
  return Post();
}

void TDataSetModel::CancelRow() {
  TDataSet* ds = ActiveDataSet();
  if (ds && Editing(*ds)) Guarded([&] { ds->Cancel(); });
}

void TDataSetModel::InsertRow() {
  TDataSet* ds = ActiveDataSet();
  if (ds && (!Editing(*ds) || Post())) Guarded([&] { ds->Insert(); });
}

void TDataSetModel::AppendRow() {
  TDataSet* ds = ActiveDataSet();
  if (!ds || (Editing(*ds) && !Post())) return;
  // EditingChanged reads this flag when the dataset reports the insert, and puts the placeholder
  // at the end.
  FAppending = true;
  Guarded([&] { ds->Append(); });
  FAppending = false;
}

// Tells whether a row must be read from the fields, which hold values not yet posted. An edit
// counts once EditingChanged has stored its bookmark.
bool TDataSetModel::IsLiveRow(int viewRow) const {
  TDataSet* ds = ActiveDataSet();
  if (!ds || viewRow < 0 || viewRow != FCurrentRow) return false;
  return ds->State() == TDataSetState::dsInsert ||
         (ds->State() == TDataSetState::dsEdit && !FEditBookmark.empty());
}

// Writes a cell into the field, moving to its row and starting an edit when needed. The value
// stays in the dataset's edit buffer until Post.
bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TField* field = ColumnField(index.column());
  TDataSet* ds = ActiveDataSet();
  if (!index.isValid() || role != Qt::EditRole || !field || !ds) return false;
  if (!(flags(index) & Qt::ItemIsEditable)) return false;
  if (index.row() != FCurrentRow && !SetCurrentRow(index.row())) return false;
  const bool ok = Guarded([&] {
    if (!Editing(*ds)) ds->Edit();
    try {
      // Text goes through the field's own text conversion, while typed values from an editor are
      // set as they are.
      if (value.typeId() == QMetaType::QString)
        field->SetText(QStringToText(value.toString()));
      else
        field->SetValue(ValueOf(value));
    } catch (const ETextNotRepresentable& e) {
      // A refusal, not a fault: its message alone.
      tvds::DatabaseError(e.what());
    } catch (const tvds::EConvertError& e) {
      tvds::DatabaseError(e.what());
    }
  });
  // FCurrentRow is used and not the index's row, because posting the previous row may have
  // reordered the table.
  if (ok && FCurrentRow >= 0)
    emit dataChanged(this->index(FCurrentRow, 0), this->index(FCurrentRow, columnCount() - 1));
  return ok;
}

// ---- reading

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FBookmarks.size());
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  TField* field = ColumnField(section);
  if (orientation != Qt::Horizontal || !field)
    return QAbstractTableModel::headerData(section, orientation, role);
  if (role == Qt::DisplayRole) return TextToQString(field->DisplayLabel());
  if (role == Qt::TextAlignmentRole && IsNumberType(field->DataType()))
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return {};
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
  TField* field = ColumnField(index.column());
  if (!index.isValid() || !field) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  TDataSet* ds = ActiveDataSet();
  if (ds && !FLink->ReadOnly() && !field->ReadOnly() && field->FieldKind() == tvds::TFieldKind::fkData &&
      ds->CanModify())
    result |= Qt::ItemIsEditable;
  return result;
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  TField* field = ColumnField(index.column());
  if (!index.isValid() || !field || index.row() >= rowCount()) return {};
  // Answered before any cell is looked up, so that asking for the alignment does not read records.
  if (role == Qt::TextAlignmentRole)
    return IsNumberType(field->DataType())
               ? QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter))
               : QVariant();
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  TCell cell;
  if (IsLiveRow(index.row())) {
    cell = ReadCell(*field);
  } else if (const TRow* row = RowValues(DataSetRow(index.row()))) {
    cell = row->Cells.at(static_cast<size_t>(index.column()));
  }
  return role == Qt::DisplayRole ? QVariant(cell.Display) : cell.Edit;
}

// A field that fails to read gives an empty cell. The exception is caught here because it must not
// pass through Qt's painting code.
TDataSetModel::TCell TDataSetModel::ReadCell(TField& field) const {
  TCell cell;
  try {
    cell.Display = TextToQString(field.DisplayText());
    cell.Edit = EditValueOf(field);
  } catch (...) {
    ReportOnce(std::current_exception());
    cell = {};
  }
  return cell;
}

// Returns edit values for the given rows and columns, in the order asked for. Live rows come from
// the fields, decoded rows from the cache, and the rest from one shared read that does not fill
// the cache. Rows out of range and unknown columns stay invalid values.
std::vector<std::vector<QVariant>> TDataSetModel::ColumnValues(const std::vector<int>& columns,
                                                               const std::vector<int>& viewRows) const {
  std::vector<std::vector<QVariant>> result(viewRows.size(), std::vector<QVariant>(columns.size()));
  TDataSet* ds = ActiveDataSet();
  if (!ds) return result;
  std::vector<TField*> fields;
  for (int column : columns) fields.push_back(ColumnField(column));
  std::vector<TBookmark> wanted;
  // Remembers where each wanted row belongs in the result. For view rows 7, 3 and 9 with row 3
  // cached it holds 0 and 2, so the second record read fills result[2].
  std::vector<size_t> wantedAt;
  for (size_t i = 0; i < viewRows.size(); ++i) {
    const int view = viewRows[i];
    if (view < 0 || view >= rowCount()) continue;
    if (IsLiveRow(view)) {
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k]) result[i][k] = ReadEditValue(*fields[k]);
      continue;
    }
    const TBookmark& bookmark = FBookmarks[static_cast<size_t>(DataSetRow(view))];
    if (bookmark.empty()) continue;
    if (const auto it = FCache.find(bookmark); it != FCache.end()) {
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k]) result[i][k] = it->second.Cells.at(static_cast<size_t>(columns[k])).Edit;
      continue;
    }
    wanted.push_back(bookmark);
    wantedAt.push_back(i);
  }
  std::vector<TField*> read;
  // The dataset gets just the existing fields, while `fields` keeps its nulls so that its
  // positions match `columns`.
  std::copy_if(fields.begin(), fields.end(), std::back_inserter(read), [](TField* field) { return field; });
  try {
    ds->ReadFields(wanted, read, [&](size_t j) {
      std::vector<QVariant>& values = result[wantedAt[j]];
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k]) values[k] = ReadEditValue(*fields[k]);
    });
  } catch (...) {
    ReportOnce(std::current_exception());
  }
  return result;
}

QVariant TDataSetModel::ReadEditValue(TField& field) const {
  try {
    return EditValueOf(field);
  } catch (...) {
    ReportOnce(std::current_exception());
    return {};
  }
}

void TDataSetModel::ReportOnce(const std::exception_ptr& error) const {
  // One bad column would otherwise raise an error for each cell painted. The flag is set before
  // the error is shown, so a repaint meanwhile adds no second one, and Reset clears it.
  if (std::exchange(FErrorShown, true)) return;
  TApplication::Instance().ShowError(error);
}

// Returns the decoded row, decoding a block when it is missing, or null for a row that cannot be
// cached. The pointer holds until the row leaves the cache.
const TDataSetModel::TRow* TDataSetModel::RowValues(int row) const {
  if (row < 0 || row >= static_cast<int>(FBookmarks.size())) return nullptr;
  const TBookmark& bookmark = FBookmarks[static_cast<size_t>(row)];
  auto it = FCache.find(bookmark);
  if (it == FCache.end()) {
    DecodeBlock(row);
    it = FCache.find(bookmark);
    if (it == FCache.end()) return nullptr;
  }
  // Moves the row to the young end of the age list. splice keeps list iterators valid, so the
  // stored Age still points to it.
  FAges.splice(FAges.end(), FAges, it->second.Age);
  return &it->second;
}

void TDataSetModel::DecodeBlock(int row) const {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  const int first = ViewRow(row);
  // The rows the view shows next, in its order, up to the first one already decoded.
  for (int view = first; view < rowCount() && view < first + BlockSize; ++view) {
    const int at = DataSetRow(view);
    const TBookmark& bookmark = FBookmarks[static_cast<size_t>(at)];
    // A row being edited is not cached, since its values can change with the next keystroke.
    if (bookmark.empty() || IsLiveRow(view)) continue;
    if (FCache.count(bookmark)) break;
    TRow values;
    try {
      // ReadRecord gives false when it did not read the row. Empty cells are cached then, one per
      // column, so the row is not asked for again at each repaint and column lookups stay in
      // range.
      if (!ds->ReadRecord(bookmark, [&] { DecodeInto(at, values); }))
        values.Cells.assign(FColumns.size(), {});
    } catch (...) {
      ReportOnce(std::current_exception());
      values.Cells.assign(FColumns.size(), {});
    }
    FAges.push_back(bookmark);
    values.Age = std::prev(FAges.end());
    FCache.emplace(bookmark, std::move(values));
  }
  while (static_cast<int>(FCache.size()) > FCacheLimit) {
    // The entry goes before the age node, because front() is the key used to find it.
    FCache.erase(FAges.front());
    FAges.pop_front();
  }
}

// OnDecodeRow gets the row in dataset order, not the view row, and is called before the fields are
// read.
void TDataSetModel::DecodeInto(int row, TRow& values) const {
  if (OnDecodeRow) OnDecodeRow(row);
  values.Cells.clear();
  values.Cells.reserve(FColumns.size());
  for (TField* field : FColumns) values.Cells.push_back(ReadCell(*field));
}

void TDataSetModel::Drop(const TBookmark& bookmark) const {
  const auto it = FCache.find(bookmark);
  if (it == FCache.end()) return;
  // The iterator is stored in the cache entry, so it has to be used before that entry is erased.
  // Both containers must keep the same bookmarks.
  FAges.erase(it->second.Age);
  FCache.erase(it);
}

void TDataSetModel::ClearCache() const {
  FCache.clear();
  FAges.clear();
}

// ---- the view order

void TDataSetModel::sort(int column, Qt::SortOrder order) {
  // Qt passes -1 to ask for no sorting, which returns the rows to dataset order.
  if (column < 0)
    SortBy({});
  else
    SortBy({{column, order == Qt::DescendingOrder}});
}

void TDataSetModel::SortBy(const std::vector<TSortKey>& keys) {
  if (FGridMode) return;
  emit layoutAboutToBeChanged();
  FSortKeys.clear();
  for (const TSortKey& key : keys)
    if (ColumnField(key.Column)) FSortKeys.push_back(key);
  // Stored sort rows hold one value per key, so other keys make them useless.
  FSortValues.clear();
  Guarded([&] { ApplySort(); });
  emit layoutChanged();
  // The record is the same and only its view row has moved, so the handler is not called.
  UpdateCurrentRow(false);
}

TDataSetModel::TSortValue::TSortValue(const TVariant& value) {
  if (value.IsNullOrEmpty()) return;
  if (value.Type() == tvds::TVarType::varString) {
    Kind = Text;
    Folded = Folded1252(value.AsString());
    return;
  }
  Amount = value.AsFloat();
  Kind = Number;
  // Kept beside the amount, because Compare needs it as text when the other value is a text.
  Value = value;
}

bool TDataSetModel::TSortValue::operator==(const TSortValue& other) const {
  if (Kind != other.Kind) return false;
  if (Kind == Text) return Folded == other.Folded;
  // Equal amounts of different types are not equal here, since 1 and true may read differently as
  // text when compared with one.
  return Kind == Null || (Amount == other.Amount && Value.Type() == other.Value.Type());
}

// Nulls first; numbers, dates and Booleans by value; text ignoring case by the 1252 case table (a
// text against a number compares as texts).
int TDataSetModel::TSortValue::Compare(const TSortValue& a, const TSortValue& b) {
  if (a.Kind == Null || b.Kind == Null) return a.Kind == b.Kind ? 0 : a.Kind == Null ? -1 : 1;
  if (a.Kind == Number && b.Kind == Number) return a.Amount == b.Amount ? 0 : a.Amount < b.Amount ? -1 : 1;
  if (a.Kind == Text && b.Kind == Text) return Sign(a.Folded.compare(b.Folded));
  // The number 10 against the text "9" is compared as "10" and "9", so 10 comes first.
  const std::string x = a.Kind == Text ? a.Folded : Folded1252(a.Value.AsString());
  const std::string y = b.Kind == Text ? b.Folded : Folded1252(b.Value.AsString());
  return Sign(x.compare(y));
}

size_t TDataSetModel::TBookmarkHash::operator()(const TBookmark& bookmark) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bookmark.data()), bookmark.size()));
}

// One field per sort key and in the same order, so that value k of a sort row belongs to key k.
std::vector<TField*> TDataSetModel::SortFields() const {
  std::vector<TField*> fields;
  for (const TSortKey& key : FSortKeys) fields.push_back(ColumnField(key.Column));
  return fields;
}

// Reads the fields as they stand now, so the dataset must be on the wanted record, as it is within
// a read callback.
TDataSetModel::TSortRow TDataSetModel::SortRowOf(const std::vector<TField*>& fields) {
  TSortRow values;
  values.reserve(fields.size());
  for (TField* field : fields) values.emplace_back(field->Value());
  return values;
}

void TDataSetModel::ReadSortValues() {
  const std::vector<TField*> fields = SortFields();
  const auto read = [&] { return SortRowOf(fields); };
  TDataSet* ds = ActiveDataSet();
  std::vector<TBookmark> wanted;
  for (size_t row = 0; row < FBookmarks.size(); ++row) {
    const TBookmark& bookmark = FBookmarks[row];
    // Values from ReadRowList or an earlier sort are reused, which keeps a sort after a single
    // edit cheap.
    if (FSortValues.count(bookmark)) continue;
    // A row gone or not yet posted sorts as nulls.
    TSortRow& values =
        FSortValues.emplace(bookmark, TSortRow(fields.size(), TSortValue(TVariant::Null()))).first->second;
    if (!ds || bookmark.empty()) continue;
    if (IsLiveRow(ViewRow(static_cast<int>(row))))
      values = read();
    else
      wanted.push_back(bookmark);
  }
  // The entries were made above, so at() finds each bookmark.
  if (ds) ds->ReadFields(wanted, fields, [&](size_t i) { FSortValues.at(wanted[i]) = read(); });
}

void TDataSetModel::ApplySort() {
  // Cleared first, because an empty order means dataset order. If reading the values fails below,
  // the table shows unsorted and does not follow an order made for another list.
  FOrder.clear();
  if (FSortKeys.empty() || FGridMode || FBookmarks.empty()) return;
  ReadSortValues();
  std::vector<const TSortRow*> values(FBookmarks.size());
  // The pointers lead into FSortValues, which must not change until the sort is finished.
  for (size_t i = 0; i < FBookmarks.size(); ++i) values[i] = &FSortValues.at(FBookmarks[i]);
  // The same rows with the same values in the same order sort as they did (a list read again
  // after a change of another column).
  const TLastSort& last = FLastSort;
  // The keys and bookmarks are compared before the values, which are only worth checking when the
  // same rows are sorted by the same keys.
  if (last.Keys == FSortKeys && last.Bookmarks == FBookmarks &&
      std::equal(values.begin(), values.end(), last.Values.begin(), last.Values.end(),
                 [](const TSortRow* now, const TSortRow& then) { return *now == then; })) {
    FOrder = last.Order;
    return;
  }
  std::vector<int> order(FBookmarks.size());
  std::iota(order.begin(), order.end(), 0);
  // Row numbers are sorted, not rows. Values b, a, b give {1, 0, 2}, and descending {0, 2, 1}:
  // equal rows keep their dataset order both ways.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const TSortRow& x = *values[static_cast<size_t>(a)];
    const TSortRow& y = *values[static_cast<size_t>(b)];
    for (size_t k = 0; k < FSortKeys.size(); ++k) {
      const int c = TSortValue::Compare(x[k], y[k]);
      // The first key that differs decides, and later keys break ties.
      if (c != 0) return FSortKeys[k].Descending ? c > 0 : c < 0;
    }
    return false;
  });
  FLastSort.Keys = FSortKeys;
  FLastSort.Bookmarks = FBookmarks;
  FLastSort.Values.clear();
  FLastSort.Values.reserve(values.size());
  for (const TSortRow* row : values) FLastSort.Values.push_back(*row);
  FLastSort.Order = order;
  FOrder = std::move(order);
}

// With FOrder {1, 0, 2}, view row 0 is dataset row 1. Out of range gives -1, which the caller must
// check before using it as an index.
int TDataSetModel::DataSetRow(int viewRow) const {
  if (viewRow < 0 || viewRow >= rowCount()) return -1;
  return FOrder.empty() ? viewRow : FOrder[static_cast<size_t>(viewRow)];
}

// The opposite direction of DataSetRow, found by searching FOrder, so it takes longer on a large
// sorted table.
int TDataSetModel::ViewRow(int dataSetRow) const {
  if (dataSetRow < 0 || dataSetRow >= rowCount()) return -1;
  if (FOrder.empty()) return dataSetRow;
  const auto it = std::find(FOrder.begin(), FOrder.end(), dataSetRow);
  return it == FOrder.end() ? -1 : static_cast<int>(it - FOrder.begin());
}

}  // namespace tvwidgets
