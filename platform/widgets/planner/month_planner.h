#pragma once
// TMonthPlanner: a month shown as one row per day (the day number and weekday in a side column)
// and one column per resource, the resource's display name as the column header; while it has
// no resources it shows a single column without a header. Above it a caption bar with the title
// and the previous and next buttons.
//
// - Items are drawn in their column over the days they cover, from the start's day to the end's
//   day (an end at exactly midnight counts for the day before); the items of one day stand side by
//   side, each with its image (the image function's, by the item's image index), its caption and
//   a hint of caption, times and notes. An item whose resource has no column is drawn in the
//   first column, so no item is out of sight.
// - Selection: days of one column (at first today in the first column, or the first day when the
//   month does not hold today), and at most one selected item.
// - Direct move: dragging an item to another day or column moves it by whole days onto that
//   column's resource, keeping its times of day and its length; dragging its lower edge moves its
//   end day (never before its start day). Both end in the item's update. Occurrences of a series
//   are not dragged.
// - Events: a double click on an empty cell (OnPlannerDblClick), on an item (OnItemDblClick), the
//   Delete key on the selected item (OnItemDelete; without a handler the item is freed), an item
//   freed (OnItemDeleted), the previous and next buttons (OnPlannerPrev, OnPlannerNext).
// - Storage: with an item store (the month item source) items created, updated and freed go
//   through it; without one the planner only keeps them.
//
// The planner owns the items it shows; the item store, the popup menu and the images must outlive
// it or be unset. GUI thread only.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/widgets/planner/planner_item.h"

class QLabel;
class QMenu;
class QPainter;
class QPrinter;
class QToolButton;

namespace tvwidgets {

// What the planner asks of the store of its items.
class TPlannerItemStore {
 public:
  virtual ~TPlannerItemStore() = default;
  virtual void NewItem(TPlannerItem& item) = 0;
  virtual void UpdateItem(TPlannerItem& item) = 0;
  // Before the planner destroys the item.
  virtual void FreeItem(TPlannerItem& item) = 0;
};

struct TPlannerColumn {
  int Resource = -1;
  QString Name;
};

class TMonthGrid;

class TMonthPlanner : public QWidget {
 public:
  using TDateTime = tvds::TDateTime;

  explicit TMonthPlanner(QWidget* parent = nullptr);
  ~TMonthPlanner() override;

  // ---- the month; days are numbered from 1
  int Year() const { return FYear; }
  int Month() const { return FMonth; }
  // Shows the month (the items stay as they are); the selection goes to today or the first day.
  void SetMonth(int year, int month);
  int DayCount() const;
  TDateTime DayDate(int day) const;
  // The planner's today (the selection at a month change); the system date until set.
  void SetToday(TDateTime today);

  // ---- columns; none: one column without a header and resource -1
  void SetColumns(std::vector<TPlannerColumn> columns);
  int ColumnCount() const;
  bool HasResources() const { return !FColumns.empty(); }
  int ColumnResource(int column) const;
  QString ColumnName(int column) const;
  // The column of the resource; 0 when no column has it.
  int ColumnOfResource(int resource) const;

  // ---- look and behaviour
  QString CaptionTitle() const;
  void SetCaptionTitle(const QString& title);
  void SetImages(std::function<QIcon(int index)> images);
  QIcon Image(int index) const;
  void SetItemPopupMenu(QMenu* menu) { FItemMenu = menu; }
  QMenu* ItemPopupMenu() const { return FItemMenu; }
  void SetDirectMove(bool on) { FDirectMove = on; }
  bool DirectMove() const { return FDirectMove; }
  void SetShowHints(bool on) { FShowHints = on; }
  bool ShowHints() const { return FShowHints; }
  void SetPrintJobName(const QString& name) { FJobName = name; }
  QString PrintJobName() const { return FJobName; }
  void SetItemStore(TPlannerItemStore* store) { FStore = store; }
  TPlannerItemStore* ItemStore() const { return FStore; }

  // ---- items
  // A new item owned by the planner, wired for Update and Free; not yet stored.
  TPlannerItem& AddItem();
  // Takes the item out of the planner without the store (the store's own clearing).
  void RemoveItem(TPlannerItem& item);
  // The same for every item the predicate names, in one pass.
  void RemoveItems(const std::function<bool(const TPlannerItem&)>& gone);
  const std::vector<std::unique_ptr<TPlannerItem>>& Items() const { return FItems; }
  TPlannerItem* FindItemByKey(const std::string& key) const;
  // A new item over the selection: start 00:00 of its first day, end 00:00 of its last (start =
  // end for one day), the column's resource; stored through the store. Answers the item.
  TPlannerItem& CreateItemAtSelection();
  // Stores the item through the store and redraws.
  void UpdateItem(TPlannerItem& item);
  // Through the store (which deletes its row unless it is unbound), then OnItemDeleted; the
  // item is destroyed.
  void FreeItem(TPlannerItem& item);
  // Redraws after items changed outside the planner.
  void ItemsChanged();

  // ---- selection
  int SelectedColumn() const { return FSelColumn; }
  int SelectionFirstDay() const { return std::min(FSelFirst, FSelLast); }
  int SelectionLastDay() const { return std::max(FSelFirst, FSelLast); }
  void SetSelection(int column, int firstDay, int lastDay);
  TPlannerItem* SelectedItem() const { return FSelected; }
  void SetSelectedItem(TPlannerItem* item);

  // ---- what the planner shows, for the screen's tests and the print
  struct TShownItem {
    int Column;
    int FirstDay;
    int LastDay;
    std::string Caption;
    int ImageIndex;
    const TPlannerItem* Item;
  };
  // In column, then day, then caption order.
  std::vector<TShownItem> ShownItems() const;
  // The days of the shown month the item covers; false when it covers none.
  bool ItemDays(const TPlannerItem& item, int& firstDay, int& lastDay) const;
  int ItemColumn(const TPlannerItem& item) const;
  TMonthGrid& Grid() const { return *FGrid; }
  QToolButton& PrevButton() const { return *FPrev; }
  QToolButton& NextButton() const { return *FNext; }

  // The whole planner (caption, every day, every column) on one page, scaled to fit, as a job of
  // the print job name.
  void Print(QPrinter& printer);
  // Draws the caption and the grid into the rectangle.
  void PaintAll(QPainter& painter, const QRect& area);

  // ---- events
  std::function<void()> OnPlannerDblClick;
  std::function<void(TPlannerItem&)> OnItemDblClick;
  std::function<void(TPlannerItem&)> OnItemDelete;
  std::function<void(TPlannerItem&)> OnItemDeleted;
  std::function<void()> OnPlannerNext;
  std::function<void()> OnPlannerPrev;

 private:
  friend class TMonthGrid;
  void SelectToday();
  void DeleteKey();

  int FYear = 2000;
  int FMonth = 1;
  TDateTime FToday = 0;
  std::vector<TPlannerColumn> FColumns;
  std::function<QIcon(int)> FImages;
  QMenu* FItemMenu = nullptr;
  bool FDirectMove = false;
  bool FShowHints = true;
  QString FJobName;
  TPlannerItemStore* FStore = nullptr;
  std::vector<std::unique_ptr<TPlannerItem>> FItems;
  int FSelColumn = 0;
  int FSelFirst = 1;
  int FSelLast = 1;
  TPlannerItem* FSelected = nullptr;
  QLabel* FTitle = nullptr;
  QToolButton* FPrev = nullptr;
  QToolButton* FNext = nullptr;
  TMonthGrid* FGrid = nullptr;
};

// The days and columns of the planner, drawn and driven with the mouse and keys. Geometry
// helpers answer in its own coordinates.
class TMonthGrid : public QWidget {
 public:
  explicit TMonthGrid(TMonthPlanner& planner);

  QRect CellRect(int column, int day) const;
  // The item's rectangle in its column over its days; empty when it is not shown.
  QRect ItemRect(const TPlannerItem& item) const;
  TPlannerItem* ItemAt(const QPoint& point) const;
  // False outside the day cells.
  bool CellAt(const QPoint& point, int& column, int& day) const;
  // Draws the grid into `area` (the screen's and the printer's drawing).
  void PaintGrid(QPainter& painter, const QRect& area) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct TGeometry {
    QRect Area;
    int HeaderHeight;
    int SideWidth;
    double RowHeight;
    double ColumnWidth;
  };
  TGeometry Geometry(const QRect& area) const;
  QRect CellRectIn(const TGeometry& g, int column, int day) const;
  // The lane of each shown item in its column and the number of lanes of that column.
  struct TLane {
    int Lane = 0;
    int Lanes = 1;
  };
  using TLayout = std::unordered_map<const TPlannerItem*, TLane>;
  TLayout Layout() const;
  QRect ItemRectIn(const TGeometry& g, const TLayout& layout, const TPlannerItem& item) const;
  void FinishDrag(const QPoint& point);
  // Forgets a drag of the item (it leaves the planner).
  void Forget(const TPlannerItem& item);
  friend class TMonthPlanner;

  TMonthPlanner& FPlanner;
  enum class TDrag { None, Select, Move, Resize } FDrag = TDrag::None;
  TPlannerItem* FDragItem = nullptr;
  int FDragColumn = 0;
  int FDragDay = 0;
};

}  // namespace tvwidgets
