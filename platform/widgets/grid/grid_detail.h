#pragma once
// TGridDetailLevel: a detail level under the rows of a master table view (the payments under
// each charge). A master data row for which OnHasDetail answers true (every data row when unset)
// carries an expand button in the master's row header (shown for it); rows without detail carry none.
// Expanding a row runs OnExpanding (which may refuse it, and where the owner opens the detail's dataset),
// then shows the detail view under the row, keeping only the detail rows whose key field equals
// the master row's key field; OnExpanded follows. One master row is expanded at a time:
// expanding another collapses the first. An empty detail shows no tab and no rows.
//
// The detail view becomes a child of the master's table while a row is expanded; the level gives
// it back to its parent when collapsed or destroyed. The level is owned by its maker and both
// views must outlive it. The detail view must have a column bound to the detail key field (it
// may be hidden). A rebuild of the master's rows (sorting, grouping, new data) collapses
// the row. Every event runs in the application's guard. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>
#include <string>

class QAbstractButton;
class QTabBar;
class QWidget;

namespace tvwidgets {

class TGridTableView;

class TGridDetailLevel : public QObject {
 public:
  TGridDetailLevel(const QString& name, const QString& caption, TGridTableView& master,
                   TGridTableView& detail, std::string masterKeyField, std::string detailKeyField);
  ~TGridDetailLevel() override;

  TGridTableView& Master() const { return FMaster; }
  TGridTableView& Detail() const { return FDetail; }
  bool HasDetail(int row) const;
  // The expand button of a master row (nullptr: the row has none or is not on screen).
  QAbstractButton* ExpandButton(int row) const;
  // The master row expanded (-1: none).
  int ExpandedRow() const { return FExpanded; }
  // False when the row has no detail or OnExpanding refused.
  bool Expand(int row);
  void Collapse();
  // The tab over the detail (hidden while the detail has no rows).
  QTabBar& Tab() const { return *FTab; }

  std::function<bool(TGridTableView& master, int row)> OnHasDetail;
  std::function<void(TGridTableView& master, int row, bool& allow)> OnExpanding;
  std::function<void(TGridTableView& master, int row)> OnExpanded;
  std::function<void(TGridTableView& master, int row, bool& allow)> OnCollapsing;
  std::function<void(TGridTableView& master, int row)> OnCollapsed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Guard(const std::function<void()>& body) const;
  // Places the buttons of the rows on screen and the detail under its row.
  void Place();
  // Collapses without events (a rebuild of the master's rows, the end of the level).
  void Drop();
  bool DetailRowMatches(int sourceRow) const;

  TGridTableView& FMaster;
  TGridTableView& FDetail;
  std::string FMasterKey;
  std::string FDetailKey;
  QPointer<QWidget> FDetailParent;
  QWidget* FPanel = nullptr;
  QTabBar* FTab = nullptr;
  QVariant FKey;
  int FExpanded = -1;
  int FBaseHeight = 0;
  bool FPlacing = false;
};

}  // namespace tvwidgets
