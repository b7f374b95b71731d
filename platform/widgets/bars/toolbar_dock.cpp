/*
 * Holds toolbars in rows and works out where they stand. FRows records which toolbars share a row
 * and the left position wished for each of them, and Relayout turns that into geometry without
 * changing the wishes. Adding, moving, hiding and restoring first edit FRows or a toolbar's
 * visibility and then run Relayout, which also runs on resize and layout events. Saving writes the
 * unlocked toolbars to an INI section, and restoring builds a complete new row list before it
 * replaces FRows.
 */
#include "platform/widgets/bars/toolbar_dock.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>

#include "platform/ini/ini_file.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

// A stored position beyond this is damage, not a screen.
constexpr int64_t MaxCoordinate = 100000;

// The whole text has to be one number. from_chars takes no leading blank or plus sign and stops at
// the first character that does not fit, so "12x" fails because last stops before end, and a
// number too large for 64 bits fails through error.
std::optional<int64_t> ParseInteger(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end) return std::nullopt;
  return value;
}

}  // namespace

TToolBarDock::TToolBarDock(const QString& name, QWidget* parent)
    : QWidget(parent), FContextMenu(new QMenu(this)) {
  // ContextMenu and RestoreState find toolbars by object name, and the dock follows the same habit
  // for itself and its menu.
  setObjectName(name);
  FContextMenu->setObjectName("MenuToolBars");
  // The fixed vertical policy makes a parent layout take sizeHint's height as it is, so Relayout
  // can change the dock's height by calling updateGeometry.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The toolbars are children, which QWidget's destructor deletes after this body, so SaveState can
// still read them here. An exception leaving a destructor would end the program.
TToolBarDock::~TToolBarDock() {
  try {
    SaveState();
  } catch (...) {
    // The dock is going with its screen; a settings file that cannot be written loses the
    // arrangement only.
  }
}

// Unlike MoveToolBar, a negative row is clamped to the first row and does not make a new one above
// it. The dock also watches the toolbar from here on, so that its later size changes reach
// eventFilter.
TToolBar& TToolBarDock::AddToolBar(TToolBar* toolBar, int row, int left) {
  toolBar->setParent(this);
  toolBar->installEventFilter(this);
  row = std::clamp(row, 0, RowCount());
  if (row == RowCount()) FRows.emplace_back();
  std::vector<TPlace>& places = FRows[static_cast<size_t>(row)];
  // The free position is the furthest right end by wished position and hinted width, hidden
  // toolbars included. Places at 0 (100 wide) and 120 (50 wide) give 170.
  if (left < 0) {
    left = 0;
    for (const TPlace& place : places) left = std::max(left, place.Left + place.ToolBar->sizeHint().width());
  }
  places.push_back({toolBar, left});
  // The sort is stable, so a toolbar added at a position already taken comes after the one that
  // was there.
  std::stable_sort(places.begin(), places.end(),
                   [](const TPlace& a, const TPlace& b) { return a.Left < b.Left; });
  // setParent hides a widget, so it has to be shown again once it has its place.
  toolBar->show();
  Relayout();
  return *toolBar;
}

TToolBar* TToolBarDock::ToolBar(const QString& name) const {
  for (const auto& row : FRows)
    for (const TPlace& place : row)
      if (place.ToolBar->objectName() == name) return place.ToolBar;
  return nullptr;
}

int TToolBarDock::RowOf(const TToolBar& toolBar) const {
  for (size_t row = 0; row < FRows.size(); ++row)
    for (const TPlace& place : FRows[row])
      if (place.ToolBar == &toolBar) return static_cast<int>(row);
  return -1;
}

std::vector<TToolBar*> TToolBarDock::Row(int row) const {
  std::vector<TToolBar*> result;
  if (row < 0 || row >= RowCount()) return result;
  for (const TPlace& place : FRows[static_cast<size_t>(row)]) result.push_back(place.ToolBar);
  return result;
}

TToolBarDock::TPlace* TToolBarDock::Find(const TToolBar& toolBar) {
  for (auto& row : FRows)
    for (TPlace& place : row)
      if (place.ToolBar == &toolBar) return &place;
  return nullptr;
}

// The row stays in FRows even when this empties it, so row numbers worked out earlier remain valid
// until DropEmptyRows runs.
void TToolBarDock::Take(TToolBar& toolBar) {
  for (auto& row : FRows) std::erase_if(row, [&](const TPlace& place) { return place.ToolBar == &toolBar; });
}

void TToolBarDock::DropEmptyRows() {
  std::erase_if(FRows, [](const std::vector<TPlace>& row) { return row.empty(); });
}

bool TToolBarDock::MoveToolBar(TToolBar& toolBar, int row, int left) {
  const int from = RowOf(toolBar);
  // Both -1 and RowCount() are valid here and stand for a new row at the top or the bottom.
  if (from < 0 || toolBar.Locked() || row < -1 || row > RowCount()) return false;
  // Leaving a row of its own for the new row beside it changes nothing.
  const bool alone = FRows[static_cast<size_t>(from)].size() == 1;
  if (alone && (row == -1 ? from == 0 : row == RowCount() && from == RowCount() - 1)) row = from;
  // Empty rows are dropped only after the insertion below. Dropping them here would shift the
  // later rows and make `row` point one too far.
  Take(toolBar);
  if (row == -1) {
    FRows.insert(FRows.begin(), std::vector<TPlace>{});
    row = 0;
  } else if (row == RowCount()) {
    FRows.emplace_back();
  }
  // It goes before the first toolbar at or after its position: dropped onto another toolbar, it
  // takes that place and the other follows it.
  std::vector<TPlace>& places = FRows[static_cast<size_t>(row)];
  // A drag can give a negative left when the grip is pulled past the dock's edge.
  left = std::max(0, left);
  // A shown toolbar is compared by where it stands, since a neighbour may have pushed it right of
  // its wish. If one wished at 50 stands at 100, a drop at 80 goes before it. A hidden toolbar has
  // no current place, so its wish counts.
  auto at = std::find_if(places.begin(), places.end(), [&](const TPlace& place) {
    return !place.ToolBar->isHidden() ? place.ToolBar->x() >= left : place.Left >= left;
  });
  places.insert(at, {&toolBar, left});
  DropEmptyRows();
  Relayout();
  return true;
}

// A hidden toolbar keeps its entry in FRows, so showing it again brings it back to its row and
// wished position.
void TToolBarDock::SetToolBarVisible(TToolBar& toolBar, bool visible) {
  toolBar.setVisible(visible);
  Relayout();
}

// A row's height is that of its tallest shown toolbar, and a row with all toolbars hidden has
// height 0.
std::vector<TToolBarDock::TRowTop> TToolBarDock::RowTops() const {
  std::vector<TRowTop> tops;
  int top = 0;
  for (const auto& row : FRows) {
    int height = 0;
    for (const TPlace& place : row)
      if (!place.ToolBar->isHidden()) height = std::max(height, place.ToolBar->sizeHint().height());
    tops.push_back({top, height});
    top += height;
  }
  return tops;
}

// Finds the first row whose bottom edge lies below the mouse. With heights 26, 0 and 30 the tops
// are 0, 26 and 26, so y = 26 skips the hidden row and gives row 2. Past the last row, the
// starting value RowCount() stands and asks for a new row.
void TToolBarDock::DragToolBar(TToolBar& toolBar, QPoint point, QPoint grab) {
  const std::vector<TRowTop> tops = RowTops();
  int row = RowCount();
  if (point.y() < 0) {
    row = -1;
  } else {
    for (size_t i = 0; i < tops.size(); ++i)
      if (point.y() < tops[i].Top + tops[i].Height) {
        row = static_cast<int>(i);
        break;
      }
  }
  // Taking off the grab offset turns the mouse position into the toolbar's left edge. MoveToolBar
  // refuses a locked toolbar, so dragging one does nothing.
  MoveToolBar(toolBar, row, point.x() - grab.x());
}

void TToolBarDock::Relayout() {
  // Resizing a toolbar can send layout events back through eventFilter, which calls this method
  // again. The flag ends such a nested call at once.
  if (FLayingOut) return;
  FLayingOut = true;
  // A row wider than the dock wraps: its next toolbar starts a line of its own below, so that
  // every control stays on the screen whatever the window's width.
  const int available = width() > 0 ? width() : std::numeric_limits<int>::max();
  int top = 0;
  for (const auto& row : FRows) {
    int x = 0;
    int lineHeight = 0;
    for (const TPlace& place : row) {
      if (place.ToolBar->isHidden()) continue;
      // Placed by its whole width; one wider than the dock folds what does not fit on its line.
      const int full = place.ToolBar->FullWidth();
      // The wish holds unless the toolbar before it reaches further right.
      int left = std::max(place.Left, x);
      // In a dock 400 wide with x at 250, a toolbar 200 wide wraps and ends at left 200 on the
      // next line. With x at 100, one 100 wide wished at 350 needs no wrap and slides left to 300.
      // One wider than the dock gets left 0 on its own line.
      if (left + full > available) {
        if (x > 0 && x + full > available) {
          top += lineHeight;
          lineHeight = 0;
          x = 0;
        }
        left = std::max(x, std::min(left, available - full));
      }
      // Folded only once shown: a dock still being built has no width of its own yet.
      place.ToolBar->FitWidth(isVisible() ? available - left : std::numeric_limits<int>::max());
      // Read after FitWidth, because folding can make the toolbar narrower than `full`.
      const QSize size = place.ToolBar->sizeHint();
      place.ToolBar->setGeometry(left, top, size.width(), size.height());
      x = left + size.width();
      lineHeight = std::max(lineHeight, size.height());
    }
    top += lineHeight;
  }
  // Set before updateGeometry, since sizeHint answers with this height.
  FLaidHeight = top;
  updateGeometry();
  FLayingOut = false;
}

void TToolBarDock::SetTextMode(bool showCaption) {
  for (const auto& row : FRows)
    for (const TPlace& place : row) place.ToolBar->SetTextMode(showCaption);
  Relayout();
}

QSize TToolBarDock::sizeHint() const {
  int width = 0;
  int height = FLaidHeight;
  // Before the first layout there are no laid lines, so the height is estimated from the rows.
  if (height < 0)
    for (const TRowTop& top : RowTops()) height = std::max(height, top.Top + top.Height);
  for (const auto& row : FRows)
    for (const TPlace& place : row)
      if (!place.ToolBar->isHidden()) width = std::max(width, place.ToolBar->geometry().right() + 1);
  return {width, height};
}

QSize TToolBarDock::minimumSizeHint() const {
  // The widest toolbar folded: the others wrap below it, and what does not fit folds.
  int width = 0;
  for (const auto& row : FRows)
    for (const TPlace& place : row)
      if (!place.ToolBar->isHidden()) width = std::max(width, place.ToolBar->FoldedWidth());
  return {width, sizeHint().height()};
}

bool TToolBarDock::event(QEvent* event) {
  // Toolbars fold only while the dock is visible, so becoming visible needs a pass of its own even
  // when the width is unchanged.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) Relayout();
  return QWidget::event(event);
}

bool TToolBarDock::eventFilter(QObject* watched, QEvent* event) {
  // A toolbar that grew (a caption mode, an item shown) moves the ones after it.
  switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      // ShowToParent and HideToParent arrive even while the dock itself is hidden. The filter
      // stays installed when a toolbar gets another parent, hence the check.
      if (watched->parent() == this) Relayout();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TToolBarDock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

QMenu& TToolBarDock::ContextMenu() {
  // Clearing deletes the entries of the previous call, so pointers to them must not be kept.
  FContextMenu->clear();
  for (const auto& row : FRows)
    for (const TPlace& place : row) {
      TToolBar* toolBar = place.ToolBar;
      if (toolBar->Locked()) continue;
      const QString caption =
          toolBar->windowTitle().isEmpty() ? toolBar->objectName() : toolBar->windowTitle();
      QAction* entry = FContextMenu->addAction(caption);
      entry->setObjectName(toolBar->objectName());
      entry->setCheckable(true);
      // Ticked before the connection is made, so that setting the tick does not call
      // SetToolBarVisible. isHidden also gives the right answer while the dock is not on screen
      // yet.
      entry->setChecked(!toolBar->isHidden());
      // The entry can outlive its toolbar while the menu exists. The guarded pointer is then null
      // and the tick has no effect.
      QPointer<TToolBar> guarded(toolBar);
      connect(entry, &QAction::toggled, this, [this, guarded](bool shown) {
        if (guarded) SetToolBarVisible(*guarded, shown);
      });
    }
  return *FContextMenu;
}

void TToolBarDock::contextMenuEvent(QContextMenuEvent* event) {
  // popup, not exec: the menu runs in the loop that is running, as every pop-up does.
  ContextMenu().popup(event->globalPos());
  event->accept();
}

void TToolBarDock::SetPersistence(tvini::TIniFile* ini, const std::string& section) {
  FIni = ini;
  FSection = section;
}

bool TToolBarDock::SaveState() {
  if (!FPersistenceEnabled || !FIni || FSection.empty()) return false;
  // The pointers go into FRows, which does not change while the section is written.
  std::vector<std::pair<const TPlace*, int>> stored;
  for (size_t row = 0; row < FRows.size(); ++row)
    for (const TPlace& place : FRows[row])
      if (!place.ToolBar->Locked()) stored.push_back({&place, static_cast<int>(row)});
  // The section is the dock's alone: what an earlier arrangement stored goes first.
  FIni->EraseSection(FSection);
  FIni->WriteInteger(FSection, "ToolBarCount", static_cast<int64_t>(stored.size()));
  // All rows count, also those holding only locked toolbars, so that a stored row number stays
  // below RowCount as RestoreState demands.
  FIni->WriteInteger(FSection, "RowCount", RowCount());
  for (size_t n = 0; n < stored.size(); ++n) {
    const TToolBar& toolBar = *stored[n].first->ToolBar;
    const std::string name = QStringToText(toolBar.objectName());
    const QRect geometry = toolBar.geometry();
    FIni->WriteString(FSection, "Name" + std::to_string(n), name);
    FIni->WriteInteger(FSection, name + ".Row", stored[n].second);
    // Relayout skips hidden toolbars, so their geometry may be out of date and the wished position
    // is written.
    FIni->WriteInteger(FSection, name + ".Left",
                       toolBar.isHidden() ? stored[n].first->Left : geometry.left());
    FIni->WriteInteger(FSection, name + ".Top", geometry.top());
    FIni->WriteInteger(FSection, name + ".Width", geometry.width());
    FIni->WriteInteger(FSection, name + ".Height", geometry.height());
    FIni->WriteBool(FSection, name + ".Visible", !toolBar.isHidden());
  }
  return true;
}

bool TToolBarDock::RestoreState() {
  if (!FIni || FSection.empty() || !FIni->SectionExists(FSection)) return false;
  // Everything is read and checked before anything moves. Keys are found as the INI class finds
  // them (ignoring case).
  auto text = [&](const std::string& key) -> std::optional<std::string> {
    if (!FIni->ValueExists(FSection, key)) return std::nullopt;
    return FIni->ReadString(FSection, key, "");
  };
  auto number = [&](const std::string& key, int64_t low, int64_t high) -> std::optional<int64_t> {
    const std::optional<std::string> value = text(key);
    const std::optional<int64_t> parsed = value ? ParseInteger(*value) : std::nullopt;
    if (!parsed || *parsed < low || *parsed > high) return std::nullopt;
    return parsed;
  };
  const std::optional<int64_t> count = number("ToolBarCount", 0, 1000);
  const std::optional<int64_t> rows = number("RowCount", 0, 1000);
  // Without rows, no row number could be in range for a stored toolbar.
  if (!count || !rows || (*count > 0 && *rows == 0)) return false;
  struct TStored {
    TToolBar* ToolBar;
    int Row;
    int Left;
    bool Visible;
  };
  std::vector<TStored> stored;
  std::set<std::string> names;
  for (int64_t n = 0; n < *count; ++n) {
    const std::optional<std::string> storedName = text("Name" + std::to_string(n));
    // insert reports false for a name already in the set, which refuses a section that stores a
    // toolbar twice.
    if (!storedName || storedName->empty() || !names.insert(*storedName).second) return false;
    const std::string& name = *storedName;
    const std::optional<int64_t> row = number(name + ".Row", 0, *rows - 1);
    const std::optional<int64_t> left = number(name + ".Left", 0, MaxCoordinate);
    // Any integer is accepted here, and anything but 0 means shown.
    const std::optional<int64_t> visible = number(name + ".Visible", INT64_MIN, INT64_MAX);
    if (!row || !left || !visible || !number(name + ".Top", -MaxCoordinate, MaxCoordinate) ||
        !number(name + ".Width", 0, MaxCoordinate) || !number(name + ".Height", 0, MaxCoordinate))
      return false;
    // Looked up after the checks, so a damaged entry refuses the section even when its toolbar is
    // not in the dock.
    TToolBar* toolBar = ToolBar(TextToQString(name));
    if (!toolBar || toolBar->Locked()) continue;
    stored.push_back({toolBar, static_cast<int>(*row), static_cast<int>(*left), *visible != 0});
  }

  // Toolbars not stored keep their row (as far as the stored rows reach) and position.
  std::vector<std::vector<TPlace>> arranged(static_cast<size_t>(*rows));
  for (size_t row = 0; row < FRows.size(); ++row)
    for (const TPlace& place : FRows[row]) {
      const bool isStored = std::any_of(stored.begin(), stored.end(),
                                        [&](const TStored& s) { return s.ToolBar == place.ToolBar; });
      if (isStored) continue;
      // A toolbar that is not stored but stands in row 3 extends a list of two stored rows to
      // four. Rows left empty between them go in DropEmptyRows.
      if (row >= arranged.size()) arranged.resize(row + 1);
      arranged[row].push_back(place);
    }
  for (const TStored& s : stored) {
    arranged[static_cast<size_t>(s.Row)].push_back({s.ToolBar, s.Left});
    // This can run Relayout through eventFilter while FRows still holds the old rows. The call
    // after the swap settles the final positions.
    s.ToolBar->setVisible(s.Visible);
  }
  // At equal positions the toolbars not stored come first, because they were added to the row
  // first.
  for (auto& row : arranged)
    std::stable_sort(row.begin(), row.end(),
                     [](const TPlace& a, const TPlace& b) { return a.Left < b.Left; });
  FRows = std::move(arranged);
  DropEmptyRows();
  Relayout();
  return true;
}

}  // namespace tvwidgets
