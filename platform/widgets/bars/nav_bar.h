#pragma once
// TNavBar: the navigation bar at the left of the main window. It holds groups (TNavGroup), each
// a header with the group's caption over a column of large buttons (TNavButton: icon above
// caption), of which the active group's are shown. A button has a name (its object name), a
// caption, an icon and a linked action: a click selects it and triggers the action.
//
// - The user drags a button to another position in its group (an internal drop: only the
//   group's own buttons, nothing from other programs); a drag shorter than the platform's drag
//   distance is a click.
// - SetButtonIndex moves a button to a position from code; ButtonNames reads the order back.
// - The active group and its selected index are set from code and shown (the selected button
//   drawn checked, with the highlighted font).
// - The bar scrolls when its buttons do not fit.
// - Four fonts: the buttons', the selected button's, the group headers' and the active header's.
//
// The bar owns its groups and buttons; linked actions must outlive it. GUI thread only.

#include <QAction>
#include <QFont>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

namespace tvwidgets {

class TNavBar;
class TNavGroup;

class TNavButton : public QToolButton {
 public:
  TNavButton(const QString& name, const QString& caption, const QIcon& icon, QAction* action,
             TNavGroup& group);
  QAction* LinkedAction() const { return FAction; }
  TNavGroup& Group() const { return FGroup; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TNavGroup& FGroup;
  QPointer<QAction> FAction;
  QPoint FPress;  // in the group's button column
  bool FPressed = false;
  bool FDragging = false;
};

class TNavGroup : public QWidget {
 public:
  TNavGroup(const QString& name, const QString& caption, TNavBar& bar);

  TNavButton& AddButton(const QString& name, const QString& caption, const QIcon& icon, QAction* action);
  int ButtonCount() const { return static_cast<int>(FButtons.size()); }
  TNavButton* Button(int index) const;
  TNavButton* Button(const QString& name) const;
  int IndexOf(const TNavButton& button) const;
  std::vector<QString> ButtonNames() const;

  // Moves the button to `index` (clamped to the group); the others close up.
  void SetButtonIndex(TNavButton& button, int index);

  // -1: none selected.
  void SetSelectedIndex(int index);
  int SelectedIndex() const { return FSelected; }

  QToolButton& Header() const { return *FHeader; }
  QWidget& Column() const { return *FColumn; }
  TNavBar& Bar() const { return FBar; }

  // The position a button dropped at `point` (in the column) takes, the dragged one left out.
  int DropIndex(const TNavButton& dragged, QPoint point) const;
  // A mark where the dragged button would go; -1 hides it.
  void ShowDrop(const TNavButton* dragged, int index);
  int DropMark() const { return FDropMark; }

  void ApplyFonts();

 private:
  void Relayout();

  TNavBar& FBar;
  QToolButton* FHeader;
  QWidget* FColumn;
  QVBoxLayout* FColumnLayout;
  QWidget* FMark;
  std::vector<TNavButton*> FButtons;
  int FSelected = -1;
  int FDropMark = -1;
};

class TNavBar : public QScrollArea {
 public:
  explicit TNavBar(const QString& name, QWidget* parent = nullptr);

  TNavGroup& AddGroup(const QString& name, const QString& caption);
  int GroupCount() const { return static_cast<int>(FGroups.size()); }
  TNavGroup* Group(int index) const;

  void SetActiveGroup(int index);
  int ActiveGroup() const { return FActive; }

  // The fonts; setting one shows it at once.
  QFont ButtonFont() const { return FButtonFont; }
  QFont SelectedButtonFont() const { return FSelectedButtonFont; }
  QFont GroupFont() const { return FGroupFont; }
  QFont ActiveGroupFont() const { return FActiveGroupFont; }
  void SetButtonFont(const QFont& font);
  void SetSelectedButtonFont(const QFont& font);
  void SetGroupFont(const QFont& font);
  void SetActiveGroupFont(const QFont& font);

 private:
  void ApplyFonts();

  QWidget* FContent;
  QVBoxLayout* FContentLayout;
  std::vector<TNavGroup*> FGroups;
  int FActive = -1;
  QFont FButtonFont;
  QFont FSelectedButtonFont;
  QFont FGroupFont;
  QFont FActiveGroupFont;
};

}  // namespace tvwidgets
