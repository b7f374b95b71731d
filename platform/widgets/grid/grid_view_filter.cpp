// The column filters of a grid view: in the view's row list, or through the dataset's record
// callback so that the screen's own Filter text is never touched.

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

// Keeps a list of filter entries, one per filtered column, each with its chosen texts and a flag
// for blank cells. SetColumnFilter and ClearFilter change the list and end in FilterChanged, which
// refreshes the panel and header, then either rebuilds the view's rows or hooks a callback into
// the dataset, depending on the mode. Both ways match texts: values within a column are
// alternatives, and a row must satisfy every filtered column. Typed literals are worked out beside
// the texts for the expression FilterText builds. Menu toggles come back through SetColumnFilter.
bool IsNumeric(tvds::TFieldType type) {
  using T = tvds::TFieldType;
  switch (type) {
    case T::ftSmallint:
    case T::ftInteger:
    case T::ftWord:
    case T::ftFloat:
    case T::ftCurrency:
    case T::ftBCD:
    case T::ftAutoInc:
    case T::ftLargeint:
      return true;
    default:
      return false;
  }
}

// A value as the engine's filter syntax writes it: numbers bare, dates 'yyyy-mm-dd', text quoted
// with its quotes doubled.
QString Literal(const tvds::TField* field, const QVariant& value, const QString& text) {
  if (value.typeId() == QMetaType::QDate) return "'" + value.toDate().toString("yyyy-MM-dd") + "'";
  if (value.typeId() == QMetaType::QDateTime)
    return "'" + value.toDateTime().toString("yyyy-MM-dd hh:mm:ss") + "'";
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? "true" : "false";
  // A numeric field goes bare only when a typed value was found; without one the displayed text
  // falls through to the quoting below.
  if (field && IsNumeric(field->DataType()) && value.isValid()) return value.toString();
  QString quoted = value.isValid() ? value.toString() : text;
  // Doubling keeps a quote inside the text from ending the literal: O'Brien becomes 'O''Brien'.
  quoted.replace("'", "''");
  return "'" + quoted + "'";
}

}  // namespace

void TGridTableView::SetFilterMode(TFilterMode mode) {
  if (mode == FFilterMode) return;
  // Copied because ClearFilter empties the list. Clearing happens under the old mode, so that a
  // dataset callback is taken out again before the new mode applies the entries.
  const std::vector<TFilterEntry> filters = FFilters;
  ClearFilter();
  FFilterMode = mode;
  for (const TFilterEntry& entry : filters) SetColumnFilter(*entry.Column, entry.Filter);
}

bool TGridTableView::CanFilter(const TGridColumn& column) const {
  // Images have no texts to choose among.
  return FAllowFiltering && column.AllowFiltering() && column.Properties().Kind != TGridEditorKind::Image &&
         SourceColumn(column) >= 0;
}

// The pointer leads into FFilters, so it holds only until the list next changes; nullptr means the
// column is not filtered.
const TGridTableView::TColumnFilter* TGridTableView::ColumnFilter(const TGridColumn& column) const {
  for (const TFilterEntry& entry : FFilters)
    if (entry.Column == &column) return &entry.Filter;
  return nullptr;
}

void TGridTableView::SetColumnFilter(TGridColumn& column, TColumnFilter filter) {
  if (!CanFilter(column)) return;
  if (OnFilterBeforeChange) Guard([&] { OnFilterBeforeChange(*this); });
  // Any earlier entry goes first, so a column never has two. The new one is appended, which moves
  // a changed column to the end of FilterText. A filter with no values and no blanks adds nothing
  // and so just unfilters the column.
  std::erase_if(FFilters, [&](const TFilterEntry& entry) { return entry.Column == &column; });
  if (!filter.Values.empty() || filter.Blanks) {
    TFilterEntry entry{&column, std::move(filter), {}};
    const int c = SourceColumn(column);
    // The filter holds display texts, but the literal needs the typed value, so the first source
    // row showing the text with a valid edit value supplies it. If no row does, value stays
    // invalid and Literal quotes the text itself.
    for (const QString& text : entry.Filter.Values) {
      QVariant value;
      for (int r = 0; r < FSource->rowCount() && !value.isValid(); ++r)
        if (FSource->data(FSource->index(r, c), Qt::DisplayRole).toString() == text)
          value = FSource->data(FSource->index(r, c), Qt::EditRole);
      entry.Literals.push_back(Literal(ColumnField(column), value, text));
    }
    FFilters.push_back(std::move(entry));
  }
  FilterChanged();
}

void TGridTableView::ClearFilter() {
  // With nothing to clear, neither the event nor a rebuild happens.
  if (FFilters.empty()) return;
  if (OnFilterBeforeChange) Guard([&] { OnFilterBeforeChange(*this); });
  FFilters.clear();
  FilterChanged();
}

QString TGridTableView::FilterText() const {
  QStringList parts;
  for (const TFilterEntry& entry : FFilters) {
    const QString name = TextToQString(entry.Column->FieldName());
    QStringList alternatives;
    for (const QString& literal : entry.Literals) alternatives << name + " = " + literal;
    if (entry.Filter.Blanks) alternatives << name + " is null";
    // Brackets are needed only when "or" alternatives meet the "and" between columns: (City =
    // 'Rome' or City is null) and Age = 5. A single filtered column stays unbracketed.
    parts << (alternatives.size() > 1 && FFilters.size() > 1 ? "(" + alternatives.join(" or ") + ")"
                                                             : alternatives.join(" or "));
  }
  return parts.join(" and ");
}

std::vector<QString> TGridTableView::FilterValues(const TGridColumn& column) const {
  const int c = SourceColumn(column);
  if (c < 0) return {};
  QSet<QString> seen;
  std::vector<QString> values;
  for (int r = 0; r < FSource->rowCount(); ++r) {
    const QString text = FSource->data(FSource->index(r, c), Qt::DisplayRole).toString();
    // Empty texts are left out because the menu offers them as its own (Blanks) item. Duplicates
    // are matched case-sensitively, so "Rome" and "rome" both stay, although the sort below treats
    // them as equal.
    if (!text.isEmpty() && !seen.contains(text)) {
      seen.insert(text);
      values.push_back(text);
    }
  }
  std::sort(values.begin(), values.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  return values;
}

bool TGridTableView::RowPassesFilter(int sourceRow) const {
  // In the dataset mode the record callback does the filtering, so the view must not filter a
  // second time.
  if (FFilterMode != TFilterMode::View) return true;
  for (const TFilterEntry& entry : FFilters) {
    const QString text = SourceText(sourceRow, *entry.Column);
    const bool kept = text.isEmpty() ? entry.Filter.Blanks
                                     : std::find(entry.Filter.Values.begin(), entry.Filter.Values.end(),
                                                 text) != entry.Filter.Values.end();
    if (!kept) return false;
  }
  return true;
}

void TGridTableView::FilterChanged() {
  FFilterPanel->setVisible(!FFilters.empty());
  // The label is looked up by type alone, so the panel should hold just one QLabel, as
  // MakeFilterPanel builds it.
  if (auto* label = FFilterPanel->findChild<QLabel*>()) label->setText(FilterText());
  // The filtered columns' buttons show pressed.
  Table().horizontalHeader()->viewport()->update();
  if (FFilterMode == TFilterMode::DataSet) {
    Guard([&] {
      if (FFilters.empty())
        RemoveDataSetFilter();
      else
        InstallDataSetFilter();
    });
  } else {
    RebuildRows();
  }
}

void TGridTableView::InstallDataSetFilter() {
  tvds::TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!ds) return;
  // The dataset's own handler and Filtered state are saved only on the first hook. Saving them
  // again on a later change would take this view's callback for the original and chain the old
  // conditions under the new ones.
  if (FFilterDataSet != ds) {
    RemoveDataSetFilter();
    FFilterDataSet = ds;
    FPreviousFilterRecord = ds->OnFilterRecord();
    FPreviousFiltered = ds->Filtered();
  }
  struct TCondition {
    std::string Field;
    QSet<QString> Values;
    bool Blanks;
  };
  // The callback gets its own copy of the conditions, not a reference to FFilters, so each change
  // of the filters has to install it anew.
  std::vector<TCondition> conditions;
  for (const TFilterEntry& entry : FFilters)
    conditions.push_back({entry.Column->FieldName(),
                          QSet<QString>(entry.Filter.Values.begin(), entry.Filter.Values.end()),
                          entry.Filter.Blanks});
  auto previous = FPreviousFilterRecord;
  ds->SetOnFilterRecord([conditions, previous](tvds::TDataSet& data, bool& accept) {
    // The earlier handler decides first, and a record it rejects stays rejected.
    if (previous) previous(data, accept);
    for (const TCondition& condition : conditions) {
      if (!accept) return;
      tvds::TField* field = data.FindField(condition.Field);
      const QString text = field ? TextToQString(field->DisplayText()) : QString();
      // A field that is not found reads as empty text, so its records pass only when blanks are
      // chosen.
      accept = text.isEmpty() ? condition.Blanks : condition.Values.contains(text);
    }
  });
  if (!ds->Filtered()) ds->SetFiltered(true);
}

void TGridTableView::RemoveDataSetFilter() {
  // Clearing the member first makes a repeated call do nothing.
  tvds::TDataSet* ds = std::exchange(FFilterDataSet, nullptr);
  if (!ds) return;
  ds->SetOnFilterRecord(std::move(FPreviousFilterRecord));
  FPreviousFilterRecord = nullptr;
  if (ds->Filtered() != FPreviousFiltered) ds->SetFiltered(FPreviousFiltered);
}

QRect TGridTableView::FilterButtonRect(const TGridColumn& column) const {
  const QHeaderView& header = *Table().horizontalHeader();
  const int section = ColumnPosition(column);
  if (!CanFilter(column) || section < 0 || header.isSectionHidden(section)) return {};
  const int left = header.sectionViewportPosition(section);
  const int width = header.sectionSize(section);
  // The button is at most 16 pixels, fits the header's height and takes no more than half the
  // section. In a header 24 high, a section 100 wide at 50 gives side 16, x = 50 + 100 - 16 - 2 =
  // 132 and y = 4. THeader uses the same rectangle for painting and for hit testing.
  const int side = std::min({16, header.height() - 4, width / 2});
  if (side <= 4) return {};
  return QRect(left + width - side - 2, (header.height() - side) / 2, side, side);
}

QMenu& TGridTableView::FilterMenu(TGridColumn& column) {
  if (!FFilterMenu) {
    FFilterMenu = new QMenu(this);
    FFilterMenu->setObjectName(FName + "FilterMenu");
  }
  // One menu serves all columns; clearing it deletes the previous column's actions together with
  // their connections.
  FFilterMenu->clear();
  TGridColumn* target = &column;
  const TColumnFilter* current = ColumnFilter(column);
  QAction* all = FFilterMenu->addAction("(All)");
  all->setObjectName("All");
  connect(all, &QAction::triggered, this, [this, target] { SetColumnFilter(*target, {}); });
  auto toggle = [this, target](const QString& value, bool blanks, bool on) {
    // Reads the filter as it stands when the item is toggled, not when the menu was built, and
    // works on a copy because SetColumnFilter erases the stored entry. Unchecking the last choice
    // leaves an empty filter, which removes the column's entry.
    TColumnFilter filter = ColumnFilter(*target) ? *ColumnFilter(*target) : TColumnFilter{};
    if (blanks)
      filter.Blanks = on;
    else if (on)
      filter.Values.push_back(value);
    else
      std::erase(filter.Values, value);
    SetColumnFilter(*target, std::move(filter));
  };
  QAction* blanks = FFilterMenu->addAction("(Blanks)");
  blanks->setObjectName("Blanks");
  blanks->setCheckable(true);
  // The check mark is set before connecting, here and for the values below; otherwise setChecked
  // would fire toggled and change the filter while the menu is being built.
  blanks->setChecked(current && current->Blanks);
  connect(blanks, &QAction::toggled, this, [toggle](bool on) { toggle({}, true, on); });
  for (const QString& value : FilterValues(column)) {
    QAction* item = FFilterMenu->addAction(value);
    item->setCheckable(true);
    item->setChecked(current && std::find(current->Values.begin(), current->Values.end(), value) !=
                                    current->Values.end());
    connect(item, &QAction::toggled, this, [toggle, value](bool on) { toggle(value, false, on); });
  }
  return *FFilterMenu;
}

// The panel under the rows that shows the active filter and clears it.
QWidget* MakeFilterPanel(TGridTableView& view, const QString& name) {
  auto* panel = new QWidget(&view);
  panel->setObjectName(name + "FilterPanel");
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* clear = new QToolButton(panel);
  clear->setObjectName(name + "FilterClear");
  clear->setText("X");
  clear->setToolTip("Clear the filter");
  auto* text = new QLabel(panel);
  text->setObjectName(name + "FilterText");
  layout->addWidget(clear);
  layout->addWidget(text, 1);
  QObject::connect(clear, &QToolButton::clicked, &view, [&view] { view.ClearFilter(); });
  // Starts hidden, as FilterChanged shows the panel only while some filter is active.
  panel->hide();
  return panel;
}

}  // namespace tvwidgets
