#pragma once
// TGrid: a grid showing one of its levels at a time, with the levels' tabs on top. A level holds
// one view (a table or banded view, later a card view) and a caption; a hidden level has no tab.
// OnActiveTabChanged runs (in the application's guard) when the level shown changes, by a click
// on a tab or from code. The grid owns its levels; the views become its children.
//
// TGridColumnChooser: the quick customization of a view: its bands and columns that are not
// hidden from customization, each ticked while visible; ticking shows it, unticking hides it.
//
// GUI thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QListWidget;
class QStackedWidget;
class QTabBar;

namespace tvwidgets {

class TGrid;
class TGridTableView;

class TGridLevel : public QObject {
 public:
  TGridLevel(TGrid& grid, const QString& name, const QString& caption, QWidget& view);
  TGrid& Grid() const { return FGrid; }
  QWidget& View() const { return FView; }
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);

 private:
  TGrid& FGrid;
  QWidget& FView;
  QString FCaption;
  bool FVisible = true;
};

class TGrid : public QWidget {
 public:
  explicit TGrid(const QString& name, QWidget* parent = nullptr);
  ~TGrid() override;

  // The view becomes the grid's child.
  TGridLevel& AddLevel(const QString& name, const QString& caption, QWidget& view);
  // The same at `position` among the levels (clamped), so that its tab shows there.
  TGridLevel& InsertLevel(int position, const QString& name, const QString& caption, QWidget& view);
  int LevelCount() const { return static_cast<int>(FLevels.size()); }
  TGridLevel& Level(int index) const { return *FLevels.at(static_cast<size_t>(index)); }
  TGridLevel* LevelByName(const QString& name) const;
  // nullptr while no level is visible.
  TGridLevel* ActiveLevel() const { return FActive; }
  // A hidden level is not shown.
  void SetActiveLevel(TGridLevel& level);
  QTabBar& Tabs() const { return *FTabs; }
  // The view holding the keyboard focus, the innermost one (a detail view under its master
  // row); the active level's view while the focus is outside the grid (nullptr: no level).
  QWidget* FocusedView() const;

  std::function<void(TGrid&, TGridLevel* level)> OnActiveTabChanged;

  // For the levels.
  void LevelChanged();

 private:
  void Activate(TGridLevel* level);

  std::vector<std::unique_ptr<TGridLevel>> FLevels;
  TGridLevel* FActive = nullptr;
  QTabBar* FTabs = nullptr;
  QStackedWidget* FStack = nullptr;
  bool FUpdating = false;
};

class TGridColumnChooser : public QWidget {
 public:
  explicit TGridColumnChooser(TGridTableView& view, QWidget* parent = nullptr);
  // Lists the view's items again (after the owner changed them).
  void Refill();
  // The list: one checkable item per band (first) and column, with the item's object name in
  // Qt::UserRole.
  QListWidget& List() const { return *FList; }

 private:
  TGridTableView& FView;
  QListWidget* FList = nullptr;
  bool FFilling = false;
};

}  // namespace tvwidgets
