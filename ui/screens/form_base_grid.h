#pragma once
// TFormBaseGrid: the base of every list screen. On one form: the master grid GridMain (level
// lvMaster, banded view tvMaster) bound to a dataset of the data module; the toolbar dock
// AdvDockPanel with ToolBarMain (the reports button), ToolBarFilter (the named filters of
// DBLookupFilter), ToolBarSecondary and ToolbarDateFilter (dtpFrom, dtpUntil); the child grid
// GridChild under SplitterGrids1 with the photos and logs of the master row; the reports menu
// MenuReports and the grid's context menu PopupMenuGrid.
//
// - Creation: a descendant makes its columns, binds tvMaster and sets the lookup table of
//   DBLookupFilter in its constructor, then calls FormCreate (virtual calls reach it only once its
//   own constructor runs): the dock's persistence, RestoreLayouts, the date toolbar, the reports
//   button.
// - Filtering: BuildFilterText is the lookup row's Filter with the deleted-rows rule and the date
//   tokens, or the deleted-rows rule alone, then the date range on DateFilterField. ApplyFilter
//   sets it on the master dataset; a text the dataset rejects is put back silently.
// - The date range is kept in the form's section ("DateFrom", "DateUntil") in the fixed form
//   year-month-day, so it reads back whatever the locale; an unreadable value gives the default.
// - Layouts: every grid view (table, banded and card views) under "<class name>_<view name><suffix>", the
// child grid's height
//   and the toolbars ("Toolbar-<form name>"); SaveLayouts swallows every error.
// - Delayed calls ("ChangeFilter", "HandleResized", "HandleResized2", the notice after the show)
//   go to the data module's shared timer and do nothing once the screen has gone.
//
// The data module (and the reports module, when given) must outlive the screen. GUI thread only.

#include <QPointer>
#include <QSplitter>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/clock.h"
#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/bars/toolbar_dock.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/grid/grid.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/shell/form_base_embedded.h"
#include "ui/shell/screens.h"

class QLabel;

namespace tvds {
class TDataSet;
class TDataSource;
}  // namespace tvds

namespace tvdata {
class TDataModuleData;
class TDataModuleReports;
}  // namespace tvdata

namespace tvui {

// What a list screen is made with.
struct TGridScreenServices {
  tvdata::TDataModuleData& Data;
  // The reports menu's names; none: no generated report items.
  tvdata::TDataModuleReports* Reports = nullptr;
  // The bound Qt action of a data-layer or reports action by name (nullptr: none).
  std::function<QAction*(const std::string& name)> FindAction;
};

class TFormMain;

// The main window's bound actions by name, for a screen's services; nullptr once the window has
// gone.
std::function<QAction*(const std::string& name)> MainWindowActions(TFormMain& window);

class TFormBaseGrid : public TFormBaseEmbedded, public TListScreenOperations {
 public:
  // `className` names the layouts in the settings file (TFormContact_tvMaster).
  TFormBaseGrid(TGridScreenServices services, const QString& className, const QString& formName,
                const QString& caption, QWidget* parent = nullptr);
  ~TFormBaseGrid() override;

  // ---- the embedded base's operations
  void SetupScreen() override;
  void ActivateScreen() override;
  void SyncCurrentRecord() override;

  // ---- new operations, in their order
  virtual void FilterChanged() {}
  virtual void FilterChanging() {}
  virtual std::string BuildFilterText();
  virtual std::string LookupFilterText();
  virtual void ApplyFilter();
  virtual void DataSetAfterOpen(tvds::TDataSet&) {}
  virtual void DataSetAfterClose(tvds::TDataSet&) {}
  // Qt's layouts re-align the grid by themselves; the hook stays for the screens.
  virtual void RealignGrid() {}
  virtual std::string LayoutNameSuffix() { return ""; }
  virtual void RestoreViewLayout(tvwidgets::TGridTableView& view);
  virtual void StoreViewLayout(tvwidgets::TGridTableView& view);
  virtual bool HasDateFilter() { return !DateFilterField().empty(); }
  virtual std::string DateFilterField() { return ""; }
  void ApplyToolbarOptions() override;
  virtual void RestoreLayouts();
  void SaveLayouts() override;
  virtual void EditMasterRecord() {}
  virtual void EditDetailRecord() {}
  virtual void ChildLevelChanged(tvwidgets::TGridLevel* level);
  // Links the photos, logs and (with a contacts tab) contacts queries to the master's record.
  void LinkChildQueries();
  // The child grid's contacts tab at that position, with the data module's contacts menu.
  void MakeContactsTab(int position);
  // The main toolbar's "Add contacts" (after MakeContactsTab), "Add photo" and "Add log".
  void AddChildAddButtons();
  virtual int RecordType() = 0;

  // ---- helpers
  tvds::TDataSource* MasterDataSource() const;
  bool HasMasterDataSource() const { return MasterDataSource() != nullptr; }
  // The master view's dataset (nullptr: none).
  tvds::TDataSet* MasterDataSet() const;
  int SelectedRowCount() const;
  // The master's `idField` of each selected row, in grid order.
  std::vector<int32_t> SelectedIds(const char* idField) const;
  // `value` of each selected row, located in `dataSet` by `idField`, joined by "," in grid order.
  std::string JoinSelected(tvds::TDataSet& dataSet, const char* idField,
                           const std::function<std::string(tvds::TDataSet&)>& value) const;
  tvdata::TDateTime DateFrom() const;
  tvdata::TDateTime DateUntil() const;
  void SetDateFrom(tvdata::TDateTime value);
  void SetDateUntil(tvdata::TDateTime value);
  void LoadDateRange();
  bool StoreDateRange();
  void DoChangeFilter();
  // The footer item's value in ten-thousandths, 0 when not numeric.
  static int64_t FooterSummaryCurrency(tvwidgets::TGridTableView& view, int item);
  bool HasLookupFilter() const;
  void ScrollByWheel(tvwidgets::TGridTableView& view, int delta, bool& handled);
  void ScrollByWheel(tvwidgets::TGridCardView& view, int delta, bool& handled);
  void NotifyFilterChanged() { FilterChanged(); }

  // ---- the options of all screens
  static bool GetShowTextOnButtons();
  static void SetShowTextOnButtons(bool value);
  static bool GetShowFilterToolbar();
  static void SetShowFilterToolbar(bool value);
  static void SetButtonTextMode(tvwidgets::TToolBarButton& button, bool showCaption);
  static void SetSeparatorTextMode(tvwidgets::TToolBarSeparator& separator, bool showCaption);

  // ---- event handlers
  void FormShow();
  void FormResize();
  void tvMasterCellDblClick(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridColumn& column,
                            bool& handled);
  void tvMasterKeyPress(tvwidgets::TGridTableView& view, QKeyEvent& event, bool& handled);
  void tvMasterCellClick(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridColumn& column);
  void tvMasterFocusedRecordChanged(tvwidgets::TGridTableView& view, int previous, int row);
  void tvMasterDataControllerFilterBeforeChange(tvwidgets::TGridTableView& view);
  void tvDetailCellDblClick(tvwidgets::TGridTableView& view, int row, tvwidgets::TGridColumn& column,
                            bool& handled);
  void GridChildActiveTabChanged(tvwidgets::TGrid& grid, tvwidgets::TGridLevel* level);
  void cvPhotosDblClick();
  void DBLookupFilterCloseUp();
  void dtpFromChange();
  void MenuReportsPopup();

  // ---- components
  tvwidgets::TToolBarDock* AdvDockPanel = nullptr;
  tvwidgets::TToolBar* ToolBarMain = nullptr;
  tvwidgets::TToolBarButton* MenuButtonReports = nullptr;
  tvwidgets::TToolBar* ToolBarFilter = nullptr;
  QLabel* LabelFilter = nullptr;
  tvwidgets::TDBLookupCombo* DBLookupFilter = nullptr;
  tvwidgets::TToolBar* ToolBarSecondary = nullptr;
  tvwidgets::TToolBar* ToolbarDateFilter = nullptr;
  QLabel* LabelFrom = nullptr;
  tvwidgets::TDBDateEdit* dtpFrom = nullptr;
  QLabel* LabelUntil = nullptr;
  tvwidgets::TDBDateEdit* dtpUntil = nullptr;
  QSplitter* SplitterGrids1 = nullptr;
  tvwidgets::TGrid* GridMain = nullptr;
  tvwidgets::TGridLevel* lvMaster = nullptr;
  tvwidgets::TGridTableView* tvMaster = nullptr;
  tvwidgets::TGrid* GridChild = nullptr;
  tvwidgets::TGridLevel* lvPhotos = nullptr;
  tvwidgets::TGridCardView* cvPhotos = nullptr;
  tvwidgets::TGridLevel* lvLogs = nullptr;
  // The contacts tab of the screens that have one (MakeContactsTab; nullptr: none).
  tvwidgets::TGridLevel* lvContacts = nullptr;
  tvwidgets::TGridTableView* tvContacts = nullptr;
  tvwidgets::TPopupMenu* MenuContactsAdv = nullptr;
  tvwidgets::TGridTableView* tvLogs = nullptr;
  tvwidgets::TPopupMenu* MenuReports = nullptr;
  tvwidgets::TMenuItem* MenuSeparator1 = nullptr;
  tvwidgets::TMenuItem* MenuReportDummy = nullptr;
  tvwidgets::TMenuItem* MenuSeparator2 = nullptr;
  tvwidgets::TMenuItem* MenuShowAllReports = nullptr;
  tvwidgets::TPopupMenu* PopupMenuGrid = nullptr;
  tvwidgets::TPopupMenu* MenuPhotos = nullptr;
  tvwidgets::TPopupMenu* MenuLogs = nullptr;

  // The child grid's height (its share of the splitter; the height asked for before it is laid
  // out).
  int ChildGridHeight() const;
  void SetChildGridHeight(int pixels);
  const QString& ClassName() const { return FClassName; }
  tvdata::TDataModuleData& Data() const { return FServices.Data; }

 protected:
  // The creation steps after the descendant's own (see above).
  void FormCreate();
  // Switches the dock's persistence off, so that only SaveLayouts writes the toolbars.
  void FormDestroy();
  void DestroyScreen() override { FormDestroy(); }
  // Every table, banded and card view of the form, in the order they were made (the screens'
  // own views after the base's).
  std::vector<tvwidgets::TGridTableView*> GridViews() const;
  // The bands of tvMaster and their columns ("tvMaster" + the field), in order.
  struct TColumnSpec {
    const char* Field;
    const char* Caption;  // nullptr: the field's display label
    bool Visible = true;
  };
  struct TBandSpec {
    const char* Name;
    const char* Caption;
    bool Visible;
    std::vector<TColumnSpec> Columns;
  };
  void AddBands(const std::vector<TBandSpec>& bands);
  // The seven custom fields, hidden at first, as the screens' "Custom" bands hold them.
  static std::vector<TColumnSpec> CustomColumns();
  // The bound actions by name ("-": a separator) appended to a menu; an action not bound is left out.
  // Each is added to the screen too, so that its key works while the screen shows even when no
  // toolbar holds it (a menu item shows the key but does not take it).
  void AddMenuActions(tvwidgets::TPopupMenu& menu, const std::vector<std::string>& names);
  // The bound action by name (nullptr: none).
  QAction* FindAction(const std::string& name) const;
  // The bound actions by name with their captions (nullptr: the action's own) put in the reports
  // menu before the base's items; an action not bound is left out.
  void AddReportItems(const std::vector<std::pair<const char*, const char*>>& items);
  // Moves the reports button (first on ToolBarMain as made) behind the buttons added so far.
  void PlaceReportsButtonLast();
  // Registers a view a screen adds (its layout is stored and restored with the others).
  void AddGridView(tvwidgets::TGridTableView& view);
  // The card views, whose layouts (card width, rows' order and visibility) go with the table
  // views', under names made the same way.
  std::vector<tvwidgets::TGridCardView*> CardViews() const { return FCardViews; }
  void AddCardView(tvwidgets::TGridCardView& view);
  std::string Section() const { return objectName().toStdString(); }
  tvdata::TDateTime Today() const;

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void MakeComponents();
  void Queue(int delayMs, unsigned options, const std::string& identifier,
             std::function<void(TFormBaseGrid&)> call);
  std::string LayoutName(const QWidget& view);
  static std::optional<tvdata::TDateTime> ParseStoredDate(const std::string& text);

  TGridScreenServices FServices;
  QString FClassName;
  std::vector<tvwidgets::TGridTableView*> FViews;
  std::vector<tvwidgets::TGridCardView*> FCardViews;
  tvdata::TDateTime FFrom = 0;
  tvdata::TDateTime FUntil = 0;
  int FChildHeight = 150;
  bool FSettingDate = false;
  tvds::TDataSet* FHookedDataSet = nullptr;
  bool FHookedAfterOpen = false;
  bool FHookedAfterClose = false;
};

}  // namespace tvui
