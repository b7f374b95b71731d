#pragma once
// The parts a grid view is made of: style objects, columns, bands and footer summary items.
//
// - TGridStyle: a shared style object (the alternate rows, total columns and footers, normal
//   rows). Each attribute is optional; an unset one leaves what is below it. Styles are owned by
//   whoever makes them (a shared module) and must outlive the views that use them.
// - TGridCellStyle: what a cell is drawn with, given to the custom-draw callbacks. A callback sets
//   what it changes; a selected row keeps the selection colours for what the callback leaves.
// - TGridColumn: bound to a field by name, or unbound with a display-text callback that gets the
//   row's position in the view's row list. Caption (the field's display label when empty),
//   visible, shown in the column chooser or not, width, alignment, band, a design sort and
//   whether it may be filtered, and the editor kind its cells are shown and edited with
//   (TGridColumnProperties). The view owns its columns; setters tell the view.
// - TGridBand: a caption over a run of columns on a banded view; visible, in the chooser or not.
// - TGridFooterItem: a summary under a column (sum, count or none) with a display format, a text
//   callback and a colour callback. The value is kept by the view until its rows change.
//
// Every item carries its component name as object name. GUI thread only.

#include <QColor>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/money_text.h"

namespace tvds {
class TDataSet;
}

namespace tvwidgets {

class TGridColumn;
class TGridTableView;

struct TGridStyle {
  std::optional<QColor> Color;      // background
  std::optional<QColor> TextColor;  // foreground
  std::optional<bool> Bold;
  std::optional<QString> FontFamily;
  std::optional<int> FontPixelSize;
};

struct TGridCellStyle {
  std::optional<QColor> Color;
  std::optional<QColor> TextColor;
  std::optional<bool> Bold;
  std::optional<QString> FontFamily;
  std::optional<int> FontPixelSize;
  // Lays `style` over this one: what `style` sets wins.
  void Apply(const TGridStyle* style);
};

enum class TGridSortOrder { None, Ascending, Descending };

// How a column's cells are shown and edited in place (on an editable view), each through the
// data-aware editor of its kind bound to the focused record's field.
enum class TGridEditorKind {
  Text,      // a line edit
  Memo,      // the text over MemoLines lines, or the row grown to it (MemoLines 0)
  CheckBox,  // a Boolean field, or a text field storing ValueChecked / ValueUnchecked
  ComboBox,  // Items, sorted or not, typed or chosen only (DropDownList)
  Lookup,    // LookupDataSet's KeyField stored, DisplayFields ("Name;Description") shown
  Money,     // the Money format
  Date,
  DateTime,
  RadioGroup,  // Captions, each storing the value of the same place in Values
  Hyperlink,   // drawn as a link; the view's OnCellClick runs on a click
  Image,       // JPEG (or PNG) bytes drawn to fit the cell; not edited in place
};

struct TGridColumnProperties {
  TGridEditorKind Kind = TGridEditorKind::Text;
  int MemoLines = 0;
  std::vector<std::string> Items;
  bool Sorted = false;
  bool DropDownList = false;
  std::string ValueChecked = "True";
  std::string ValueUnchecked = "False";
  tvds::TDataSet* LookupDataSet = nullptr;
  std::string KeyField;
  std::string DisplayFields;
  tvds::TMoneyFormat Money;
  std::vector<std::string> Captions;
  std::vector<std::string> Values;
  // Hyperlink: the link's start handler, which the view's owner fires on a click with itself as
  // sender (the grid only draws the link).
  std::function<void(QObject& sender)> OnStartClick;
  // CheckBox: a click on the cell of an editable view (or Space on it) toggles it at once. The row is focused
  // and put in edit, then OnChange runs before the field holds the new value (it writes the field and posts
  // the row itself); without it the view writes the toggled value and the row stays in edit.
  std::function<void(TGridTableView& view, int row, TGridColumn& column)> OnChange;
};

class TGridBand : public QObject {
 public:
  TGridBand(TGridTableView& view, const QString& name, const QString& caption);

  TGridTableView& View() const { return FView; }
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  // False: the column chooser does not list it.
  bool VisibleForCustomization() const { return FVisibleForCustomization; }
  void SetVisibleForCustomization(bool value) { FVisibleForCustomization = value; }
  // The band's place among the view's bands (0 leftmost).
  int Position() const;

 private:
  TGridTableView& FView;
  QString FCaption;
  bool FVisible = true;
  bool FVisibleForCustomization = true;
};

class TGridColumn : public QObject {
 public:
  // The text of an unbound column's cell at `row` of the view's row list.
  using TGetDisplayText = std::function<QString(TGridTableView& view, int row)>;

  TGridColumn(TGridTableView& view, const QString& name, std::string fieldName);

  TGridTableView& View() const { return FView; }
  // Empty for an unbound column.
  const std::string& FieldName() const { return FFieldName; }
  bool Bound() const { return !FFieldName.empty(); }
  // The caption given, else the field's display label, else the object name.
  QString Caption() const;
  void SetCaption(const QString& caption);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  bool VisibleForCustomization() const { return FVisibleForCustomization; }
  void SetVisibleForCustomization(bool value) { FVisibleForCustomization = value; }
  // The width given, else the largest of 100 pixels and what the caption and footer need.
  int Width() const;
  void SetWidth(int width);
  // Unset: numbers right, the rest left.
  std::optional<Qt::Alignment> Alignment() const { return FAlignment; }
  void SetAlignment(Qt::Alignment alignment);
  TGridBand* Band() const { return FBand; }
  void SetBand(TGridBand* band);
  // The sort the view applies when it is bound (the screen's design sort).
  TGridSortOrder DesignSortOrder() const { return FDesignSort; }
  void SetDesignSortOrder(TGridSortOrder order);
  bool AllowFiltering() const { return FAllowFiltering; }
  void SetAllowFiltering(bool value) { FAllowFiltering = value; }
  // The style of the column's cells (a total column), under the row's custom drawing.
  const TGridStyle* ContentStyle() const { return FContentStyle; }
  void SetContentStyle(const TGridStyle* style);
  // The column's index among the view's columns (the view model's column).
  int Index() const;
  const TGridColumnProperties& Properties() const { return FProperties; }
  void SetProperties(TGridColumnProperties properties);

  TGetDisplayText OnGetDisplayText;

 private:
  TGridTableView& FView;
  std::string FFieldName;
  QString FCaption;
  bool FVisible = true;
  bool FVisibleForCustomization = true;
  int FWidth = 100;
  bool FWidthSet = false;
  int FFooterWidth = 0;  // what its footer text needs, while no width is set
  std::optional<Qt::Alignment> FAlignment;
  TGridBand* FBand = nullptr;
  TGridSortOrder FDesignSort = TGridSortOrder::None;
  bool FAllowFiltering = true;
  const TGridStyle* FContentStyle = nullptr;
  TGridColumnProperties FProperties;
  // A lookup column's display texts by key text, as read at the lookup dataset's refresh count.
  std::map<std::string, QString> FLookupTexts;
  int FLookupRefresh = -1;

  friend class TGridTableView;
};

enum class TGridSummaryKind { None, Sum, Count };

struct TGridFooterItem {
  // The column the item stands under (it must be the view's).
  TGridColumn* Column = nullptr;
  TGridSummaryKind Kind = TGridSummaryKind::None;
  // A number format ("0.00", "$,0.00;($,0.00)"); empty: the shortest text of the value.
  std::string Format;
  // May replace the text shown for the item.
  std::function<void(TGridTableView& view, int item, QString& text)> OnGetText;
  // May set the colours of the item's cell (a red total).
  std::function<void(TGridTableView& view, int item, TGridCellStyle& style)> OnCustomDraw;
};

}  // namespace tvwidgets
