/*
 * Writes the arrangement of a grid view to sections of an INI file and puts it back. Storing is
 * one pass over the view in its shown order. Restoring a table view takes two stages: a pass over
 * the stored sections sets visibility, width and band at once and collects positions and filters
 * in lists, then bands are moved, columns are moved, and sort, grouping and filters follow. That
 * order matters, because a move can change a column's band, and a stored sort or filter may name a
 * column the first pass has just created.
 */
#include "platform/widgets/grid/grid_layout.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/ini/ini_file.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

std::string Text(const QString& text) {
  return QStringToText(text);
}

// A whole decimal number, or nothing when the text is not one.
std::optional<int> Number(const std::string& text) {
  // from_chars takes neither leading blanks nor a plus sign, and the end check refuses a partly
  // read text: "120" gives 120, "-3" gives -3, while "12px" and a number too large for int give
  // nothing.
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

const char* KindName(TGridSummaryKind kind) {
  switch (kind) {
    case TGridSummaryKind::Sum:
      return "sum";
    case TGridSummaryKind::Count:
      return "count";
    default:
      return "none";
  }
}

}  // namespace

void StoreGridLayout(tvini::TIniFile& ini, TGridTableView& view, const std::string& name) {
  QStringList sort, group;
  // Two sort columns give a text such as "City:asc,Amount:desc", the leading sort key first.
  // Restoring splits at commas and at the first colon, so the object names must hold neither.
  for (const TGridTableView::TSortItem& item : view.SortedColumns())
    sort << item.Column->objectName() + (item.Descending ? ":desc" : ":asc");
  for (TGridColumn* column : view.GroupedColumns()) group << column->objectName();
  ini.WriteString(name, "Sort", Text(sort.join(',')));
  ini.WriteString(name, "Group", Text(group.join(',')));
  ini.WriteInteger(name, "Summaries", view.FooterItemCount());
  for (int i = 0; i < view.FooterItemCount(); ++i) {
    // The format goes last because it may hold commas of its own, as in "Amount,sum,$,0.00".
    const TGridFooterItem& item = view.FooterItem(i);
    ini.WriteString(name, "Summary" + std::to_string(i),
                    (item.Column ? Text(item.Column->objectName()) : std::string()) + "," +
                        KindName(item.Kind) + "," + item.Format);
  }
  const std::vector<TGridColumn*> order = view.ColumnsInOrder();
  for (size_t position = 0; position < order.size(); ++position) {
    const TGridColumn& column = *order[position];
    const std::string section = name + "/" + Text(column.objectName());
    ini.WriteString(section, "Field", column.FieldName());
    // Hidden columns are counted too, so a column shown again later has its place.
    ini.WriteInteger(section, "Position", static_cast<int64_t>(position));
    ini.WriteInteger(section, "Width", column.Width());
    ini.WriteBool(section, "Visible", column.Visible());
    ini.WriteString(section, "Band", column.Band() ? Text(column.Band()->objectName()) : std::string());
    const TGridTableView::TColumnFilter* filter = view.ColumnFilter(column);
    // The Filter keys of an earlier, longer list are not erased, so this count bounds what
    // restoring reads: after storing 5 values and then 2, Filter2 to Filter4 stay in the file
    // unread.
    ini.WriteInteger(section, "FilterCount", filter ? static_cast<int64_t>(filter->Values.size()) : 0);
    ini.WriteBool(section, "FilterBlanks", filter && filter->Blanks);
    if (filter)
      for (size_t i = 0; i < filter->Values.size(); ++i)
        ini.WriteString(section, "Filter" + std::to_string(i), Text(filter->Values[i]));
  }
  for (int b = 0; b < view.BandCount(); ++b) {
    const TGridBand& band = view.Band(b);
    const std::string section = name + "/" + Text(band.objectName());
    // Columns and bands name their sections the same way, and this key is how restoring tells them
    // apart; a band and a column must therefore not share an object name.
    ini.WriteString(section, "Kind", "Band");
    ini.WriteInteger(section, "Position", b);
    ini.WriteBool(section, "Visible", band.Visible());
  }
}

void RestoreGridLayout(tvini::TIniFile& ini, TGridTableView& view, const std::string& name) noexcept {
  // Every piece on its own: what cannot be read keeps the view's value.
  auto piece = [](const auto& body) {
    // The function is noexcept, so an exception leaving it would end the program; catching here
    // also limits a failure to the step that raised it.
    try {
      body();
    } catch (...) {
    }
  };
  std::vector<std::string> sections;
  piece([&] { sections = ini.ReadSections(); });
  const std::string prefix = name + "/";
  struct TPlaced {
    int Position;
    QObject* Item;
  };
  std::vector<TPlaced> columns, bands;
  std::vector<std::pair<TGridColumn*, TGridTableView::TColumnFilter>> filters;
  std::vector<std::pair<TGridColumn*, TGridBand*>> columnBands;
  for (const std::string& section : sections) {
    // With the name "Orders" this takes "Orders/City" and passes over "Orders", "Orders/" and
    // "Orders2/City".
    if (section.size() <= prefix.size() || section.compare(0, prefix.size(), prefix) != 0) continue;
    // A return in this body ends the work on one section, and the loop goes on with the next.
    // After an exception, what the section had already set stays set.
    piece([&] {
      const QString item = TextToQString(section.substr(prefix.size()));
      const std::optional<int> position = Number(ini.ReadString(section, "Position", ""));
      if (ini.ReadString(section, "Kind", "") == "Band") {
        TGridBand* band = view.BandByName(item);
        if (!band) return;
        if (ini.ValueExists(section, "Visible"))
          band->SetVisible(ini.ReadBool(section, "Visible", band->Visible()));
        if (position) bands.push_back({*position, band});
        return;
      }
      TGridColumn* column = view.ColumnByName(item);
      if (!column) {
        // A stored column the view lacks is made again when its field is there.
        const std::string field = ini.ReadString(section, "Field", "");
        tvds::TDataSource* source = view.DataSource();
        // The dataset must be attached to the view before restoring for a column to be made again.
        if (field.empty() || !source || !source->DataSet() || !source->DataSet()->FindField(field)) return;
        column = &view.AddColumn(item, field);
      }
      if (const std::optional<int> width = Number(ini.ReadString(section, "Width", "")); width && *width > 0)
        column->SetWidth(*width);
      if (ini.ValueExists(section, "Visible"))
        column->SetVisible(ini.ReadBool(section, "Visible", column->Visible()));
      if (ini.ValueExists(section, "Band")) {
        const std::string band = ini.ReadString(section, "Band", "");
        // An unknown band name leaves the column where it is. An empty name takes the band away on
        // an unbanded view; on a banded one the column keeps its band.
        if (TGridBand* target = view.BandByName(TextToQString(band)))
          column->SetBand(target);
        else if (band.empty() && !view.Banded())
          column->SetBand(nullptr);
      }
      if (position) columns.push_back({*position, column});
      const std::optional<int> count = Number(ini.ReadString(section, "FilterCount", ""));
      // A count of 0 still makes an entry, so an empty filter is handed to the view; with the key
      // missing or unreadable the view's own filter is left alone.
      if (count && *count >= 0) {
        TGridTableView::TColumnFilter filter;
        filter.Blanks = ini.ReadBool(section, "FilterBlanks", false);
        for (int i = 0; i < *count; ++i)
          if (ini.ValueExists(section, "Filter" + std::to_string(i)))
            filter.Values.push_back(TextToQString(ini.ReadString(section, "Filter" + std::to_string(i), "")));
        filters.emplace_back(column, std::move(filter));
      }
    });
  }
  auto byPosition = [](const TPlaced& a, const TPlaced& b) { return a.Position < b.Position; };
  // Moving in ascending order leaves the places already filled undisturbed: to get C, A, B from A,
  // B, C, C goes to 0, then A to 1 and B to 2. Equal positions keep the order of their sections.
  std::stable_sort(bands.begin(), bands.end(), byPosition);
  for (const TPlaced& placed : bands)
    piece([&] { view.MoveBand(*static_cast<TGridBand*>(placed.Item), std::max(placed.Position, 0)); });
  // Taken after the stored bands are set and before a column moves. It covers columns the file
  // does not mention as well, so those keep their bands too.
  for (TGridColumn* column : view.ColumnsInOrder()) columnBands.emplace_back(column, column->Band());
  std::stable_sort(columns.begin(), columns.end(), byPosition);
  for (const TPlaced& placed : columns)
    piece([&] { view.MoveColumn(*static_cast<TGridColumn*>(placed.Item), std::max(placed.Position, 0)); });
  // A move lets a column join the band it lands in: the stored bands are given back after them.
  for (auto& [column, band] : columnBands) piece([&] { column->SetBand(band); });
  piece([&] {
    // A missing key keeps the view's sort, while a key stored empty passes an empty list to
    // SortBy.
    if (!ini.ValueExists(name, "Sort")) return;
    std::vector<TGridTableView::TSortItem> sort;
    for (const QString& entry :
         TextToQString(ini.ReadString(name, "Sort", "")).split(',', Qt::SkipEmptyParts)) {
      TGridColumn* column = view.ColumnByName(entry.section(':', 0, 0));
      // Whatever follows the colon, or its absence, means ascending unless it is exactly "desc".
      if (column) sort.push_back({column, entry.section(':', 1) == "desc"});
    }
    view.SortBy(std::move(sort));
  });
  piece([&] {
    if (!ini.ValueExists(name, "Group")) return;
    // The loop walks a copy because Ungroup changes the list of grouped columns.
    for (TGridColumn* column : std::vector<TGridColumn*>(view.GroupedColumns())) view.Ungroup(*column);
    for (const QString& entry :
         TextToQString(ini.ReadString(name, "Group", "")).split(',', Qt::SkipEmptyParts))
      if (TGridColumn* column = view.ColumnByName(entry)) view.GroupBy(*column);
  });
  for (auto& [column, filter] : filters) piece([&] { view.SetColumnFilter(*column, std::move(filter)); });
}

void StoreGridLayout(tvini::TIniFile& ini, TGridCardView& view, const std::string& name) {
  ini.WriteInteger(name, "CardWidth", view.CardWidth());
  for (int position = 0; position < view.RowCount(); ++position) {
    const TGridCardRow& row = view.Row(position);
    const std::string section = name + "/" + Text(row.objectName());
    ini.WriteString(section, "Field", row.FieldName());
    ini.WriteInteger(section, "Position", position);
    ini.WriteBool(section, "Visible", row.Visible());
  }
}

void RestoreGridLayout(tvini::TIniFile& ini, TGridCardView& view, const std::string& name) noexcept {
  // As for the table view, a step that fails is dropped and the others still run.
  auto piece = [](const auto& body) {
    try {
      body();
    } catch (...) {
    }
  };
  piece([&] {
    if (const std::optional<int> width = Number(ini.ReadString(name, "CardWidth", "")); width && *width > 0)
      view.SetCardWidth(*width);
  });
  std::vector<std::pair<int, TGridCardRow*>> placed;
  // The loop goes over the view's rows, not the stored sections. Positions are only collected
  // here, since moving a row at once would shift the indexes the loop is still using.
  for (int i = 0; i < view.RowCount(); ++i) {
    TGridCardRow& row = view.Row(i);
    const std::string section = name + "/" + Text(row.objectName());
    piece([&] {
      if (ini.ValueExists(section, "Visible"))
        row.SetVisible(ini.ReadBool(section, "Visible", row.Visible()));
      if (const std::optional<int> position = Number(ini.ReadString(section, "Position", "")))
        placed.emplace_back(*position, &row);
    });
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Lowest position first, so that a later move does not push aside a row already placed; a
  // negative position counts as 0.
  for (const auto& [position, row] : placed) piece([&] { view.MoveRow(*row, std::max(position, 0)); });
}

}  // namespace tvwidgets
