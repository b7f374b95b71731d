#pragma once
// TGridGroupByBox: the strip above a table view's headers that shows what the view is grouped by.
// Nothing grouped, it shows a hint; else one button per grouped column, outermost first, whose
// click opens that column's header menu (sorting, "Remove from Grouping"). A column header
// dragged up from the header and dropped on it groups the view by that column; a drop of
// another view's column is refused.
//
// Made, shown and kept in step by its view (TGridTableView::SetGroupByBoxVisible), which must
// outlive it. GUI thread only.

#include <QFrame>
#include <vector>

class QLabel;
class QMimeData;
class QToolButton;

namespace tvwidgets {

class TGridColumn;
class TGridTableView;

class TGridGroupByBox : public QFrame {
 public:
  // The drag's payload type: the view's identity and the column's object name.
  static constexpr const char* MimeType = "application/x-tvwidgets-grid-column";

  TGridGroupByBox(TGridTableView& view, const QString& name);

  // Rebuilds the buttons from the view's grouped columns (after grouping or captions changed).
  void Sync();
  static QString HintText() { return QStringLiteral("Drag a column header here to group by that column"); }
  // What a header drag of `column` carries (the caller owns it).
  static QMimeData* ColumnMimeData(const TGridTableView& view, const TGridColumn& column);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The view's column a payload names (nullptr: none, or another view's).
  TGridColumn* ColumnOf(const QMimeData* data) const;

  TGridTableView& FView;
  QLabel* FHint = nullptr;
  std::vector<QToolButton*> FButtons;
};

}  // namespace tvwidgets
