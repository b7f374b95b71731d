/*
 * Holds the settings of a grid's bands, columns and cell styles and passes their changes on to the
 * owning view. Setters store the new value before calling the view, so a view that reads it back
 * during the call finds it. Bands and columns do not store their position; they search the view's
 * lists for themselves.
 */
#include "platform/widgets/grid/grid_items.h"

#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "platform/dataset/fields.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

// Styles are laid over one another in call order, and a field the style leaves unset keeps its
// earlier value. If the first sets Color and Bold and the second only Color, the result has the
// second's Color and the first's Bold.
void TGridCellStyle::Apply(const TGridStyle* style) {
  if (!style) return;
  if (style->Color) Color = style->Color;
  if (style->TextColor) TextColor = style->TextColor;
  if (style->Bold) Bold = style->Bold;
  if (style->FontFamily) FontFamily = style->FontFamily;
  if (style->FontPixelSize) FontPixelSize = style->FontPixelSize;
}

// ---- bands

TGridBand::TGridBand(TGridTableView& view, const QString& name, const QString& caption)
    : FView(view), FCaption(caption) {
  setObjectName(name);
}

void TGridBand::SetCaption(const QString& caption) {
  FCaption = caption;
  FView.ItemChanged();
}

void TGridBand::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  FView.ItemChanged();
}

// Found by address; -1 means the view does not list this band.
int TGridBand::Position() const {
  for (int i = 0; i < FView.BandCount(); ++i)
    if (&FView.Band(i) == this) return i;
  return -1;
}

// ---- columns

TGridColumn::TGridColumn(TGridTableView& view, const QString& name, std::string fieldName)
    : FView(view), FFieldName(std::move(fieldName)) {
  setObjectName(name);
}

// The first name available wins: own caption, the field's label, the field name, the object name.
// Setting an empty caption therefore brings the field's label back.
QString TGridColumn::Caption() const {
  if (!FCaption.isEmpty()) return FCaption;
  if (tvds::TField* field = FView.ColumnField(*this)) return TextToQString(field->DisplayLabel());
  return Bound() ? TextToQString(FFieldName) : objectName();
}

void TGridColumn::SetCaption(const QString& caption) {
  FCaption = caption;
  FView.ItemChanged();
}

void TGridColumn::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  FView.ItemChanged();
}

int TGridColumn::Width() const {
  if (FWidthSet) return FWidth;
  // Until a width is given (by the screen, a stored layout or the user) the caption shows whole,
  // with room for the sort mark and the filter button.
  const QHeaderView& header = *FView.Table().horizontalHeader();
  // With FWidth 64, a caption of 90 pixels gives 134, and a footer of 150 widens that to 150. Once
  // SetWidth has run, none of this applies and the caption may be cut.
  return std::max({FWidth, header.fontMetrics().horizontalAdvance(Caption()) + 44, FFooterWidth});
}

void TGridColumn::SetWidth(int width) {
  FWidthSet = true;
  FWidth = std::max(width, 1);
  FView.ColumnWidthChanged(*this);
}

void TGridColumn::SetAlignment(Qt::Alignment alignment) {
  FAlignment = alignment;
  FView.ItemChanged();
}

void TGridColumn::SetBand(TGridBand* band) {
  FBand = band;
  FView.ItemChanged();
}

void TGridColumn::SetDesignSortOrder(TGridSortOrder order) {
  FDesignSort = order;
  std::vector<TGridTableView::TSortItem> items = FView.SortedColumns();
  // The old entry is removed first, so the column is listed once and moves to the end: with A and
  // B sorted, setting A to descending gives B, then A descending. None only removes it.
  std::erase_if(items, [&](const TGridTableView::TSortItem& item) { return item.Column == this; });
  if (order != TGridSortOrder::None) items.push_back({this, order == TGridSortOrder::Descending});
  FView.SortBy(std::move(items));
}

void TGridColumn::SetContentStyle(const TGridStyle* style) {
  // The pointer is stored, not a copy of the style, so the style must stay alive while the column
  // uses it.
  FContentStyle = style;
  FView.ItemChanged();
}

void TGridColumn::SetProperties(TGridColumnProperties properties) {
  FProperties = std::move(properties);
  FLookupRefresh = -1;
  FView.ItemChanged();
  // Row heights depend on the properties: the cell delegate sizes memo cells by Kind and
  // MemoLines.
  FView.UpdateRowHeights();
}

int TGridColumn::Index() const {
  for (int i = 0; i < FView.ColumnCount(); ++i)
    if (&FView.Column(i) == this) return i;
  return -1;
}

}  // namespace tvwidgets
