#pragma once
// TToolBarDock: the panel at the top of a screen that holds its toolbars in rows. The user drags
// a toolbar by its grip along its row, into another row, above the first or below the last (a
// new row); a row left empty goes. The dock's context menu ("MenuToolBars") lists the toolbars
// that are not locked, each ticked while shown: unticking hides it, ticking shows it.
//
// Each toolbar keeps a left position in its row; a toolbar that would overlap the one before it
// is placed after it, so the positions stay the user's wishes and the toolbars never overlap. A
// row wider than the dock wraps: the toolbar that does not fit starts a further line below, at
// the left; a toolbar wider than the dock on a line of its own folds what does not fit into its
// overflow menu (TToolBar::FitWidth), so every control stays inside the dock or in that menu.
//
// The arrangement is stored in one section of the settings file, through our INI class:
//   "ToolBarCount"     the number of toolbars stored
//   "RowCount"         the number of rows
//   "Name<n>"          the name of the n-th stored toolbar, n from 0
//   "<name>.Row"       its row, from 0 at the top
//   "<name>.Left", "<name>.Top", "<name>.Width", "<name>.Height"   its geometry in the dock
//   "<name>.Visible"   1 shown, 0 hidden
// Locked toolbars are neither stored nor restored. Restore applies a section only when the whole
// of it reads: a missing section, or one with a value that does not parse or is out of range
// (a row beyond RowCount, a name stored twice), leaves the arrangement as it is. An entry for a
// toolbar the dock does not have (one that a later version dropped) is skipped. Top, Width and
// Height are checked but not applied: a toolbar's size follows its items, its top its row.
//
// Persistence: SetPersistence names the file and the section; SaveState writes only while
// persistence is switched on (SetPersistenceEnabled), and the dock saves itself when it is
// destroyed while it is on (a screen switches it off before it goes, so that only an explicit
// save writes). Errors of that last save are swallowed. The INI object must outlive the dock.
//
// The dock owns its toolbars (they are its children). GUI thread only.

#include <QMenu>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/widgets/bars/toolbar.h"

namespace tvini {
class TIniFile;
}

namespace tvwidgets {

class TToolBarDock : public QWidget {
 public:
  explicit TToolBarDock(const QString& name, QWidget* parent = nullptr);
  ~TToolBarDock() override;

  // Adds the toolbar (the dock takes it) at the end of `row` (a row past the last makes a new
  // one), at `left` or, when negative, after the row's last toolbar.
  TToolBar& AddToolBar(TToolBar* toolBar, int row, int left = -1);
  TToolBar* ToolBar(const QString& name) const;

  int RowCount() const { return static_cast<int>(FRows.size()); }
  // The row of the toolbar; -1 when it is not in this dock.
  int RowOf(const TToolBar& toolBar) const;
  // The toolbars of a row by their positions, left to right.
  std::vector<TToolBar*> Row(int row) const;

  // Moves a toolbar that is not locked into `row` at `left`: -1 makes a new row above the first,
  // RowCount() one below the last. False (nothing moved) for a locked toolbar or a row out of
  // that range.
  bool MoveToolBar(TToolBar& toolBar, int row, int left);
  void SetToolBarVisible(TToolBar& toolBar, bool visible);

  // A drag of the toolbar's grip: `point` is the mouse in the dock, `grab` where the toolbar
  // was taken, in its own coordinates. Above the dock makes a new first row, below it a new last.
  void DragToolBar(TToolBar& toolBar, QPoint point, QPoint grab);

  void SetTextMode(bool showCaption);

  // ---- persistence
  void SetPersistence(tvini::TIniFile* ini, const std::string& section);
  void SetPersistenceEnabled(bool enabled) { FPersistenceEnabled = enabled; }
  bool PersistenceEnabled() const { return FPersistenceEnabled; }
  // Writes the arrangement when persistence is on and has a file; true when it wrote. A failing
  // write raises the INI class's error.
  bool SaveState();
  // Reads the arrangement; true when the section was applied, false when it was missing or
  // damaged (the arrangement unchanged).
  bool RestoreState();

  // The context menu as it is built for a right click (its entries follow the toolbars now).
  QMenu& ContextMenu();

  // Rows wider than the dock wrap onto further lines (see Relayout); the height is that of the
  // lines as last laid out, the minimum width that of the widest toolbar folded.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TPlace {
    TToolBar* ToolBar;
    int Left;
  };
  struct TRowTop {
    int Top;
    int Height;
  };
  void Relayout();
  void Take(TToolBar& toolBar);
  void DropEmptyRows();
  std::vector<TRowTop> RowTops() const;
  TPlace* Find(const TToolBar& toolBar);

  std::vector<std::vector<TPlace>> FRows;
  QMenu* FContextMenu;
  tvini::TIniFile* FIni = nullptr;
  std::string FSection;
  bool FPersistenceEnabled = false;
  bool FLayingOut = false;
  int FLaidHeight = -1;  // -1 until the first layout
};

}  // namespace tvwidgets
