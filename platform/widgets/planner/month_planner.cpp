/*
 * Shows one month as a grid with a row per day and a column per resource, and lets the user select
 * days and select, move, resize and delete items. The planner owns the items, columns and
 * selection; the grid inside it paints them and turns mouse and key events into calls on the
 * planner. Geometry and lanes are worked out afresh from the items for each paint and hit test, so
 * a change needs only a repaint. Changes and deletions go through the item store, if one is set.
 * An item must be dropped from the selection and from a running drag before it is destroyed.
 */
#include "platform/widgets/planner/month_planner.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

using TDateTime = tvds::TDateTime;

// The whole days of a date-time (times before 1899-12-30 count down, as the stored form does).
int32_t DayOf(TDateTime value) {
  // The small tolerance, under a tenth of a millisecond, lifts a value that rounding left just
  // below midnight: 44999.9999999999 counts as day 45000, not 44999.
  return static_cast<int32_t>(std::floor(value + 1e-9));
}

bool IsMidnight(TDateTime value) {
  // Within one millisecond of a whole day, there being 86400000 in a day.
  return std::fabs(value - std::round(value)) < 1.0 / 86400000.0;
}

// The first and last whole day an item covers.
void Span(const TPlannerItem& item, int32_t& first, int32_t& last) {
  // An end at midnight does not take in the day it begins: 45000 to 45002 covers days 45000 and
  // 45001. An item whose start and end are the same midnight still covers that one day, and an end
  // before the start is raised to the first day.
  first = DayOf(item.Start);
  last = DayOf(item.End);
  if (item.End > item.Start && IsMidnight(item.End)) last = static_cast<int32_t>(std::round(item.End)) - 1;
  if (last < first) last = first;
}

QDate ToQDate(TDateTime value) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(value, year, month, day);
  return QDate(year, month, day);
}

QString TimeText(TDateTime value) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  tvds::DecodeTime(value, hour, minute, second, msec);
  return ToQDate(value).toString("dd/MM/yyyy") +
         QString(" %1:%2").arg(hour, 2, 10, QChar('0')).arg(minute, 2, 10, QChar('0'));
}

const QColor ItemFill{214, 230, 255};
const QColor ItemBorder{70, 110, 170};
const QColor WeekendFill{244, 244, 240};
const QColor TodayFill{255, 248, 200};
const QColor LineColour{200, 200, 200};
// Height in pixels of the strip above an item's bottom edge where a press resizes the item instead
// of moving it.
constexpr int EdgeGrip = 4;

}  // namespace

// ---- TMonthPlanner

TMonthPlanner::TMonthPlanner(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName("CaptionBar");
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Window, QColor(90, 120, 170));
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::ButtonText, Qt::white);
  bar->setPalette(palette);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(4, 2, 4, 2);
  FPrev = new QToolButton(bar);
  FPrev->setObjectName("PrevButton");
  FPrev->setArrowType(Qt::LeftArrow);
  FPrev->setAutoRaise(true);
  FPrev->setToolTip("Previous month");
  FNext = new QToolButton(bar);
  FNext->setObjectName("NextButton");
  FNext->setArrowType(Qt::RightArrow);
  FNext->setAutoRaise(true);
  FNext->setToolTip("Next month");
  FTitle = new QLabel("Event Planner", bar);
  FTitle->setObjectName("CaptionTitle");
  FTitle->setAlignment(Qt::AlignCenter);
  QFont bold = FTitle->font();
  bold.setBold(true);
  FTitle->setFont(bold);
  barLayout->addWidget(FPrev);
  barLayout->addWidget(FTitle, 1);
  barLayout->addWidget(FNext);
  layout->addWidget(bar);
  FGrid = new TMonthGrid(*this);
  layout->addWidget(FGrid, 1);
  // The buttons do not change the month themselves. The handlers decide, and without a handler a
  // click has no effect.
  connect(FPrev, &QToolButton::clicked, this, [this] {
    if (OnPlannerPrev) OnPlannerPrev();
  });
  connect(FNext, &QToolButton::clicked, this, [this] {
    if (OnPlannerNext) OnPlannerNext();
  });
  const QDate today = QDate::currentDate();
  // Set before SetMonth, which picks the selected day by comparing FToday with the month.
  FToday = tvds::EncodeDate(today.year(), today.month(), today.day());
  SetMonth(today.year(), today.month());
}

TMonthPlanner::~TMonthPlanner() = default;

void TMonthPlanner::SetMonth(int year, int month) {
  // The items are left alone: those outside the new month stay in the list but are not shown,
  // until the owner of the items replaces them.
  FYear = year;
  FMonth = month;
  SelectToday();
  FGrid->update();
}

int TMonthPlanner::DayCount() const {
  return QDate(FYear, FMonth, 1).daysInMonth();
}

TDateTime TMonthPlanner::DayDate(int day) const {
  // The day is not checked: 0 gives the last day of the previous month, and DayCount() + 1 the
  // first of the next.
  return tvds::EncodeDate(FYear, FMonth, 1) + (day - 1);
}

void TMonthPlanner::SetToday(TDateTime today) {
  // The time of day is dropped, so a value such as the current date and time may be passed.
  FToday = std::floor(today);
  SelectToday();
  FGrid->update();
}

void TMonthPlanner::SelectToday() {
  const int32_t first = DayOf(DayDate(1));
  const int32_t today = DayOf(FToday);
  // In a 30-day month that starts on day number 45000, a today of 45014 selects day 15. When today
  // lies in another month, day 1 is selected.
  const int day = today >= first && today < first + DayCount() ? today - first + 1 : 1;
  FSelColumn = 0;
  FSelFirst = FSelLast = day;
  FSelected = nullptr;
}

void TMonthPlanner::SetColumns(std::vector<TPlannerColumn> columns) {
  FColumns = std::move(columns);
  // Pulls the selection back when columns disappear: with column 3 selected and two columns left,
  // column 1 becomes the selected one. ColumnCount is at least 1, so the result does not turn
  // negative.
  FSelColumn = std::min(FSelColumn, ColumnCount() - 1);
  FGrid->updateGeometry();
  FGrid->update();
}

int TMonthPlanner::ColumnCount() const {
  // With no columns set there is still one to draw in, which also keeps the width division in
  // Geometry away from zero.
  return FColumns.empty() ? 1 : static_cast<int>(FColumns.size());
}

int TMonthPlanner::ColumnResource(int column) const {
  // An unnamed single column has no resource, reported as -1.
  if (column < 0 || column >= static_cast<int>(FColumns.size())) return -1;
  return FColumns[static_cast<size_t>(column)].Resource;
}

QString TMonthPlanner::ColumnName(int column) const {
  if (column < 0 || column >= static_cast<int>(FColumns.size())) return {};
  return FColumns[static_cast<size_t>(column)].Name;
}

int TMonthPlanner::ColumnOfResource(int resource) const {
  // The first column with the resource wins. An unknown resource falls back to column 0, so its
  // items stay visible there.
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i].Resource == resource) return static_cast<int>(i);
  return 0;
}

QString TMonthPlanner::CaptionTitle() const {
  return FTitle->text();
}

void TMonthPlanner::SetCaptionTitle(const QString& title) {
  FTitle->setText(title);
}

void TMonthPlanner::SetImages(std::function<QIcon(int)> images) {
  FImages = std::move(images);
  FGrid->update();
}

QIcon TMonthPlanner::Image(int index) const {
  // Without an image function the icon is null, which PaintGrid takes as no icon and leaves no
  // room for.
  return FImages ? FImages(index) : QIcon();
}

TPlannerItem& TMonthPlanner::AddItem() {
  FItems.push_back(std::make_unique<TPlannerItem>());
  TPlannerItem& item = *FItems.back();
  // Items are held by pointer, so the returned reference stays valid as the list grows. The
  // operations tie the item back to this planner; the store is not told of the new item here,
  // which is up to the caller.
  item.SetOwnerOps({[this](TPlannerItem& i) { UpdateItem(i); }, [this](TPlannerItem& i) { FreeItem(i); }});
  FGrid->update();
  return item;
}

void TMonthPlanner::RemoveItem(TPlannerItem& item) {
  // Both pointers to the item, the selection and the grid's drag, are cleared while it still
  // exists. After the erase the caller's reference is dead.
  if (FSelected == &item) FSelected = nullptr;
  FGrid->Forget(item);
  std::erase_if(FItems, [&](const std::unique_ptr<TPlannerItem>& i) { return i.get() == &item; });
  FGrid->update();
}

void TMonthPlanner::RemoveItems(const std::function<bool(const TPlannerItem&)>& gone) {
  // The selected item is tested here and again in the loop, so the predicate must give the same
  // answer both times and must not change anything.
  if (FSelected && gone(*FSelected)) FSelected = nullptr;
  std::erase_if(FItems, [&](const std::unique_ptr<TPlannerItem>& item) {
    if (!gone(*item)) return false;
    FGrid->Forget(*item);
    return true;
  });
  FGrid->update();
}

TPlannerItem* TMonthPlanner::FindItemByKey(const std::string& key) const {
  // The first match is returned. Occurrences of one series carry the same key, so for a series
  // this is just one of them.
  for (const auto& item : FItems)
    if (item->Key == key) return item.get();
  return nullptr;
}

TPlannerItem& TMonthPlanner::CreateItemAtSelection() {
  TPlannerItem& item = AddItem();
  item.SetTimes(DayDate(SelectionFirstDay()), DayDate(SelectionLastDay()));
  item.Resource = ColumnResource(FSelColumn);
  // The store sees the item with its times and resource set. If it throws, the item is taken out
  // again, so the planner shows nothing that was not stored, and the error goes on to the caller.
  if (FStore) {
    try {
      FStore->NewItem(item);
    } catch (...) {
      RemoveItem(item);
      throw;
    }
  }
  FSelected = &item;
  FGrid->update();
  return item;
}

void TMonthPlanner::UpdateItem(TPlannerItem& item) {
  if (FStore) FStore->UpdateItem(item);
  FGrid->update();
}

void TMonthPlanner::FreeItem(TPlannerItem& item) {
  // The store and OnItemDeleted both get the item while it is still alive, and it is destroyed
  // last. Neither may remove it itself. If the store throws, the item stays in the planner.
  if (FStore) FStore->FreeItem(item);
  if (OnItemDeleted) OnItemDeleted(item);
  RemoveItem(item);
}

void TMonthPlanner::ItemsChanged() {
  // Only the pointer values are compared, so this is correct even if the selected item has already
  // been destroyed.
  if (FSelected && std::none_of(FItems.begin(), FItems.end(),
                                [&](const std::unique_ptr<TPlannerItem>& i) { return i.get() == FSelected; }))
    FSelected = nullptr;
  FGrid->update();
}

void TMonthPlanner::SetSelection(int column, int firstDay, int lastDay) {
  // The days are clamped but not put in order. Dragging up from day 10 to day 7 stores 10 and 7,
  // which keeps the pressed day as the anchor for the rest of the drag.
  FSelColumn = std::clamp(column, 0, ColumnCount() - 1);
  FSelFirst = std::clamp(firstDay, 1, DayCount());
  FSelLast = std::clamp(lastDay, 1, DayCount());
  FGrid->update();
}

void TMonthPlanner::SetSelectedItem(TPlannerItem* item) {
  FSelected = item;
  FGrid->update();
}

void TMonthPlanner::DeleteKey() {
  if (!FSelected) return;
  // A handler replaces the deletion, for instance to ask first; it then has to free the item
  // itself.
  if (OnItemDelete)
    OnItemDelete(*FSelected);
  else
    FreeItem(*FSelected);
}

bool TMonthPlanner::ItemDays(const TPlannerItem& item, int& firstDay, int& lastDay) const {
  int32_t first = 0, last = 0;
  // Clips the item's days to the month and returns them as day numbers from 1. An item from the
  // 30th of the previous month to the 2nd gives 1 and 2. When the item misses the month the two
  // results are left unchanged.
  Span(item, first, last);
  const int32_t monthFirst = DayOf(DayDate(1));
  const int32_t monthLast = monthFirst + DayCount() - 1;
  if (last < monthFirst || first > monthLast) return false;
  firstDay = std::max(first, monthFirst) - monthFirst + 1;
  lastDay = std::min(last, monthLast) - monthFirst + 1;
  return true;
}

int TMonthPlanner::ItemColumn(const TPlannerItem& item) const {
  return ColumnOfResource(item.Resource);
}

std::vector<TMonthPlanner::TShownItem> TMonthPlanner::ShownItems() const {
  std::vector<TShownItem> shown;
  for (const auto& item : FItems) {
    int first = 0, last = 0;
    if (!ItemDays(*item, first, last)) continue;
    shown.push_back({ItemColumn(*item), first, last, item->Caption, item->ImageIndex, item.get()});
  }
  // Layout relies on this order: items of one column must be adjacent and sorted by first day for
  // its lanes to come out right.
  std::sort(shown.begin(), shown.end(), [](const TShownItem& a, const TShownItem& b) {
    return std::tie(a.Column, a.FirstDay, a.Caption) < std::tie(b.Column, b.FirstDay, b.Caption);
  });
  return shown;
}

void TMonthPlanner::PaintAll(QPainter& painter, const QRect& area) {
  // The caption is drawn by hand because on screen it is a separate widget; the month buttons are
  // left out.
  const int captionHeight = FTitle->sizeHint().height() + 6;
  const QRect caption(area.left(), area.top(), area.width(), captionHeight);
  painter.fillRect(caption, QColor(90, 120, 170));
  painter.setPen(Qt::white);
  QFont bold = painter.font();
  bold.setBold(true);
  painter.save();
  painter.setFont(bold);
  painter.drawText(caption, Qt::AlignCenter, CaptionTitle());
  painter.restore();
  FGrid->PaintGrid(
      painter, QRect(area.left(), area.top() + captionHeight, area.width(), area.height() - captionHeight));
}

void TMonthPlanner::Print(QPrinter& printer) {
  printer.setDocName(FJobName);
  QPainter painter(&printer);
  // Drawn at a size where every column and day is legible, then scaled onto the page.
  const QSize hint = FGrid->sizeHint();
  const QSize natural(std::max(hint.width(), 900), hint.height() + FTitle->sizeHint().height() + 6);
  const QRect page = painter.viewport();
  // The smaller ratio fits both directions without distortion: 900 by 700 on a page of 4500 by
  // 7000 gives 5 and 10, so 5 is used.
  const double scale = std::min(static_cast<double>(page.width()) / natural.width(),
                                static_cast<double>(page.height()) / natural.height());
  painter.scale(scale, scale);
  PaintAll(painter, QRect(QPoint(0, 0), natural));
}

// ---- TMonthGrid

TMonthGrid::TMonthGrid(TMonthPlanner& planner) : QWidget(&planner), FPlanner(planner) {
  setObjectName("MonthGrid");
  setFocusPolicy(Qt::StrongFocus);
  // Makes Qt send move events with no button held, which the resize cursor depends on.
  setMouseTracking(true);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

QSize TMonthGrid::sizeHint() const {
  // Allows for 31 days whatever the month, so the hint does not jump from month to month. With a
  // text height of 14 a row takes 20, and the grid 640 including one row for the header.
  const int row = fontMetrics().height() + 6;
  return {90 + FPlanner.ColumnCount() * 180, row + 31 * row};
}

QSize TMonthGrid::minimumSizeHint() const {
  const int row = fontMetrics().height() + 2;
  return {90 + FPlanner.ColumnCount() * 60, row + 28 * row};
}

TMonthGrid::TGeometry TMonthGrid::Geometry(const QRect& area) const {
  TGeometry g;
  g.Area = area;
  g.HeaderHeight = FPlanner.HasResources() ? fontMetrics().height() + 8 : 0;
  g.SideWidth = fontMetrics().horizontalAdvance("31 Wed") + 16;
  // Row height and column width stay fractional, so the days fill the whole area and no strip is
  // left over at the bottom or right.
  g.RowHeight = static_cast<double>(area.height() - g.HeaderHeight) / FPlanner.DayCount();
  g.ColumnWidth = static_cast<double>(area.width() - g.SideWidth) / FPlanner.ColumnCount();
  return g;
}

QRect TMonthGrid::CellRectIn(const TGeometry& g, int column, int day) const {
  // Each edge is rounded from the same formula as its neighbour's, so cells meet without gaps or
  // overlaps. With rows of 3.33 pixels, day 1 takes pixels 0 to 2, day 2 takes 3 to 6 and day 3
  // takes 7 to 9. The corners given to QRect are inclusive, hence the minus one.
  const int left = g.Area.left() + g.SideWidth + static_cast<int>(std::lround(column * g.ColumnWidth));
  const int right = g.Area.left() + g.SideWidth + static_cast<int>(std::lround((column + 1) * g.ColumnWidth));
  const int top = g.Area.top() + g.HeaderHeight + static_cast<int>(std::lround((day - 1) * g.RowHeight));
  const int bottom = g.Area.top() + g.HeaderHeight + static_cast<int>(std::lround(day * g.RowHeight));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRect TMonthGrid::CellRect(int column, int day) const {
  return CellRectIn(Geometry(rect()), column, day);
}

TMonthGrid::TLayout TMonthGrid::Layout() const {
  // Greedy lanes over each column's items in start order: an item takes the first lane free on
  // all of its days.
  TLayout layout;
  const std::vector<TMonthPlanner::TShownItem> shown = FPlanner.ShownItems();
  size_t begin = 0;
  while (begin < shown.size()) {
    size_t end = begin;
    // Holds the last day taken in each lane. Items on days 1-3, 2-4 and 4-5 get lanes 0, 1 and 0:
    // the third finds lane 0 free again because it ended on day 3.
    std::vector<int> laneEnd;
    for (; end < shown.size() && shown[end].Column == shown[begin].Column; ++end) {
      const auto& entry = shown[end];
      size_t free = 0;
      while (free < laneEnd.size() && laneEnd[free] >= entry.FirstDay) ++free;
      if (free == laneEnd.size())
        laneEnd.push_back(entry.LastDay);
      else
        laneEnd[free] = entry.LastDay;
      layout[entry.Item].Lane = static_cast<int>(free);
    }
    // The lane count is known only after the whole column is placed. It applies to each item in
    // the column, also on days without overlap, so all have equal widths.
    for (size_t k = begin; k < end; ++k) layout[shown[k].Item].Lanes = static_cast<int>(laneEnd.size());
    begin = end;
  }
  return layout;
}

QRect TMonthGrid::ItemRectIn(const TGeometry& g, const TLayout& layout, const TPlannerItem& item) const {
  const auto found = layout.find(&item);
  // Items outside the month have no layout entry and get an empty rectangle, which contains no
  // point and is skipped in painting. For the others ItemDays is sure to succeed, so its result is
  // not checked.
  if (found == layout.end()) return {};
  int first = 0, last = 0;
  FPlanner.ItemDays(item, first, last);
  const int column = FPlanner.ItemColumn(item);
  const QRect top = CellRectIn(g, column, first);
  const QRect bottom = CellRectIn(g, column, last);
  // In a cell 100 pixels wide with 3 lanes, lane 1 runs from 33 to 67 and the box, drawn in a
  // little, covers 34 to 65.
  const double width = static_cast<double>(top.width()) / found->second.Lanes;
  const int left = top.left() + static_cast<int>(std::lround(found->second.Lane * width));
  const int right = top.left() + static_cast<int>(std::lround((found->second.Lane + 1) * width));
  return QRect(QPoint(left + 1, top.top() + 1), QPoint(right - 2, bottom.bottom() - 1));
}

QRect TMonthGrid::ItemRect(const TPlannerItem& item) const {
  return ItemRectIn(Geometry(rect()), Layout(), item);
}

TPlannerItem* TMonthGrid::ItemAt(const QPoint& point) const {
  // Geometry and layout are computed once for the loop; calling ItemRect per item would rebuild
  // the layout each time.
  const TGeometry g = Geometry(rect());
  const TLayout layout = Layout();
  for (const auto& item : FPlanner.Items())
    if (ItemRectIn(g, layout, *item).contains(point)) return item.get();
  return nullptr;
}

bool TMonthGrid::CellAt(const QPoint& point, int& column, int& day) const {
  const TGeometry g = Geometry(rect());
  // The day names and the header belong to no cell. Beyond the last column or day the results are
  // still written, but out of range, so they count only when true is returned.
  if (point.x() < g.SideWidth || point.y() < g.HeaderHeight) return false;
  column = static_cast<int>((point.x() - g.SideWidth) / g.ColumnWidth);
  day = static_cast<int>((point.y() - g.HeaderHeight) / g.RowHeight) + 1;
  return column >= 0 && column < FPlanner.ColumnCount() && day >= 1 && day <= FPlanner.DayCount();
}

void TMonthGrid::PaintGrid(QPainter& painter, const QRect& area) const {
  // Everything is placed relative to the given area, not the widget, so the same code serves the
  // screen and the printer.
  const TGeometry g = Geometry(area);
  const QLocale locale;
  painter.save();
  painter.fillRect(area, Qt::white);
  const QColor headerFill = palette().color(QPalette::Button);
  if (g.HeaderHeight > 0) {
    const QRect header(area.left(), area.top(), area.width(), g.HeaderHeight);
    painter.fillRect(header, headerFill);
    painter.setPen(palette().color(QPalette::ButtonText));
    for (int column = 0; column < FPlanner.ColumnCount(); ++column) {
      const QRect cell = CellRectIn(g, column, 1);
      const QRect head(cell.left(), area.top(), cell.width(), g.HeaderHeight);
      painter.drawText(
          head.adjusted(4, 0, -4, 0), Qt::AlignCenter,
          painter.fontMetrics().elidedText(FPlanner.ColumnName(column), Qt::ElideRight, head.width() - 8));
    }
  }
  const int32_t today = DayOf(FPlanner.FToday);
  for (int day = 1; day <= FPlanner.DayCount(); ++day) {
    const TDateTime date = FPlanner.DayDate(day);
    const QDate qdate = ToQDate(date);
    const QRect first = CellRectIn(g, 0, day);
    const QRect side(area.left(), first.top(), g.SideWidth, first.height() + 1);
    const bool weekend = qdate.dayOfWeek() >= 6;
    painter.fillRect(side, headerFill);
    for (int column = 0; column < FPlanner.ColumnCount(); ++column) {
      const QRect cell = CellRectIn(g, column, day);
      // Later choices override earlier ones: the selection wins over today, and today over the
      // weekend.
      QColor fill = Qt::white;
      if (weekend) fill = WeekendFill;
      if (DayOf(date) == today) fill = TodayFill;
      if (column == FPlanner.FSelColumn && day >= FPlanner.SelectionFirstDay() &&
          day <= FPlanner.SelectionLastDay())
        fill = palette().color(QPalette::Highlight).lighter(170);
      painter.fillRect(cell, fill);
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(side.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     QString("%1 %2").arg(day).arg(locale.dayName(qdate.dayOfWeek(), QLocale::ShortFormat)));
    painter.setPen(LineColour);
    painter.drawLine(area.left(), first.bottom() + 1, area.right(), first.bottom() + 1);
  }
  // Drawn after the day rows, whose fills would otherwise cover them. The loop runs one past the
  // last column for the right-hand border.
  painter.setPen(LineColour);
  for (int column = 0; column <= FPlanner.ColumnCount(); ++column) {
    const int x = area.left() + g.SideWidth + static_cast<int>(std::lround(column * g.ColumnWidth));
    painter.drawLine(x, area.top(), x, area.bottom());
  }
  if (g.HeaderHeight > 0)
    painter.drawLine(area.left(), area.top() + g.HeaderHeight, area.right(), area.top() + g.HeaderHeight);
  const TLayout layout = Layout();
  for (const auto& item : FPlanner.Items()) {
    const QRect box = ItemRectIn(g, layout, *item);
    if (box.isEmpty()) continue;
    const bool selected = item.get() == FPlanner.FSelected;
    painter.setPen(QPen(selected ? palette().color(QPalette::Highlight) : ItemBorder, selected ? 2 : 1));
    painter.setBrush(ItemFill);
    painter.drawRoundedRect(box, 3, 3);
    int textLeft = box.left() + 3;
    const QIcon icon = FPlanner.Image(item->ImageIndex);
    // The icon shrinks with low rows and is left out altogether at 4 pixels or less.
    const int iconSize = std::min(16, box.height() - 2);
    if (!icon.isNull() && iconSize > 4) {
      icon.paint(&painter, QRect(textLeft, box.top() + 1, iconSize, iconSize));
      textLeft += iconSize + 3;
    }
    painter.setPen(Qt::black);
    // The text keeps to the top line of the box, so the caption of an item over several days
    // stands at its first day.
    const QRect text(textLeft, box.top(), box.right() - textLeft - 2,
                     std::min(box.height(), painter.fontMetrics().height() + 4));
    painter.drawText(
        text, Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(TextToQString(item->Caption), Qt::ElideRight, text.width()));
  }
  painter.restore();
}

void TMonthGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintGrid(painter, rect());
}

void TMonthGrid::mousePressEvent(QMouseEvent* event) {
  setFocus();
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  FDrag = TDrag::None;
  FDragItem = nullptr;
  if (TPlannerItem* item = ItemAt(point)) {
    FPlanner.SetSelectedItem(item);
    // A series changes through its editor, never by dragging one of its occurrences.
    if (FPlanner.FDirectMove && !item->Series()) {
      FDragItem = item;
      FDrag = point.y() >= ItemRect(*item).bottom() - EdgeGrip ? TDrag::Resize : TDrag::Move;
      // Remembers the cell under the mouse, not the item's first day, so that FinishDrag can shift
      // by the distance moved.
      CellAt(point, FDragColumn, FDragDay);
    }
    return;
  }
  int column = 0, day = 0;
  if (!CellAt(point, column, day)) return;
  FPlanner.FSelected = nullptr;
  FPlanner.SetSelection(column, day, day);
  FDrag = TDrag::Select;
}

void TMonthGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (FDrag == TDrag::None) {
    TPlannerItem* item = FPlanner.FDirectMove ? ItemAt(point) : nullptr;
    setCursor(item && !item->Series() && point.y() >= ItemRect(*item).bottom() - EdgeGrip ? Qt::SizeVerCursor
                                                                                          : Qt::ArrowCursor);
    return;
  }
  int column = 0, day = 0;
  // The column under the mouse is ignored: a selection stays in the column where it began. Moving
  // and resizing show nothing here; they take effect on release.
  if (FDrag == TDrag::Select && CellAt(point, column, day))
    FPlanner.SetSelection(FPlanner.FSelColumn, FPlanner.FSelFirst, day);
}

void TMonthGrid::mouseReleaseEvent(QMouseEvent* event) {
  // Must come before the reset below, since it reads the drag state. Releasing another button just
  // cancels the drag.
  if (event->button() == Qt::LeftButton) FinishDrag(event->position().toPoint());
  FDrag = TDrag::None;
  FDragItem = nullptr;
}

void TMonthGrid::FinishDrag(const QPoint& point) {
  if ((FDrag != TDrag::Move && FDrag != TDrag::Resize) || !FDragItem) return;
  int column = 0, day = 0;
  if (!CellAt(point, column, day)) return;
  TPlannerItem& item = *FDragItem;
  // Pressed on day 5 and released on day 8, an item on days 3 to 6 moves to days 6 to 9. Whole
  // days are added, so the times of day are kept.
  const int shift = day - FDragDay;
  if (FDrag == TDrag::Move) {
    const int resource = FPlanner.ColumnResource(column);
    // Released in the cell where it was pressed: a plain click, which must not cause an update.
    if (shift == 0 && column == FDragColumn) return;
    item.SetTimes(item.Start + shift, item.End + shift);
    // Also an item drawn in the first column for want of its own takes the column's resource.
    item.Resource = resource;
  } else {
    // Span gives days not clipped to the month, so an item that runs past its end is resized from
    // its true last day. The new last day cannot come before the first: days 3 to 6 shifted by -5
    // end on day 3, and the end moves back by 3.
    int32_t first = 0, last = 0;
    Span(item, first, last);
    const int32_t wanted = std::max<int32_t>(first, last + shift);
    if (wanted == last) return;
    item.SetTimes(item.Start, item.End + (wanted - last));
  }
  // The drag is over before Update runs, so nothing that happens within it can find a
  // half-finished drag.
  FDrag = TDrag::None;
  FDragItem = nullptr;
  item.Update();
}

void TMonthGrid::Forget(const TPlannerItem& item) {
  // Called before an item is destroyed, for example by a reload during a drag; the release then
  // finds nothing to move.
  if (FDragItem != &item) return;
  FDragItem = nullptr;
  FDrag = TDrag::None;
}

void TMonthGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // Qt sends a double click in place of the second press, so a drag must not start from it or
  // survive into its handlers.
  FDrag = TDrag::None;
  FDragItem = nullptr;
  if (TPlannerItem* item = ItemAt(point)) {
    FPlanner.SetSelectedItem(item);
    if (FPlanner.OnItemDblClick) FPlanner.OnItemDblClick(*item);
    return;
  }
  int column = 0, day = 0;
  if (!CellAt(point, column, day)) return;
  // A double click inside the selected days leaves the selection as it is, for the handler to use.
  if (column != FPlanner.FSelColumn || day < FPlanner.SelectionFirstDay() ||
      day > FPlanner.SelectionLastDay())
    FPlanner.SetSelection(column, day, day);
  if (FPlanner.OnPlannerDblClick) FPlanner.OnPlannerDblClick();
}

void TMonthGrid::contextMenuEvent(QContextMenuEvent* event) {
  TPlannerItem* item = ItemAt(event->pos());
  if (!item || !FPlanner.FItemMenu) return;
  // Selected first, so that the menu's actions can find their item in the planner's selection.
  FPlanner.SetSelectedItem(item);
  FPlanner.FItemMenu->popup(event->globalPos());
}

void TMonthGrid::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && FPlanner.FSelected) {
    FPlanner.DeleteKey();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TMonthGrid::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    TPlannerItem* item = FPlanner.FShowHints ? ItemAt(help->pos()) : nullptr;
    // With hints switched off or no item under the mouse, an earlier hint is hidden so that it
    // does not linger over an empty cell.
    if (!item) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    QString text = TextToQString(item->Caption) + "\n" + TimeText(item->Start) + " - " + TimeText(item->End);
    if (!item->Notes.empty()) text += "\n" + TextToQString(item->Notes);
    QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(event);
}

}  // namespace tvwidgets
