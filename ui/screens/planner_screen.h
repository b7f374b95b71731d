#pragma once
// TFormPlanner ("Planner"): the events of table Event in two pages chosen by ComboBoxView: the
// Events grid (every event that passes the property filter) and the Month page (shown first), a
// month planner with one column per property fed by the month item source over DataSourceEvent.
//
// - The month filter (MinTime before the next month's first day, MaxTime from the month's first
//   day) is added to the screen's filter only while the month loads; the Events page keeps the
//   screen's filter.
// - Adding makes the item at the planner's selection (its row is written at once), moves a
//   midnight start to noon and an end not after the start to an hour later, and opens the event
//   dialog; Cancel frees the item, which deletes its row.
// - Deleting on the Events page asks the recycle-bin question; on the Month page it marks every
//   row of the item's key deleted without a question. Both reload the month; the month page also
//   re-arms the alarm timer (30 s).
// - Printing: the print dialog through the dialog runner; the month once per copy, each copy its
//   own job; nothing when cancelled or for fewer than one copy.
//
// The data module must outlive the screen. GUI thread only.

#include <QPrinter>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/action_binding.h"
#include "ui/screens/form_base_grid.h"

class QComboBox;
class QLabel;
class QPrintDialog;
class QStackedWidget;

namespace tvwidgets {
class TMonthItemSource;
class TMonthPlanner;
class TPlannerItem;
}  // namespace tvwidgets

namespace tvui {

class TFormMain;

class TFormPlanner : public TFormBaseGrid {
 public:
  static constexpr int HelpContext = 14;

  explicit TFormPlanner(TGridScreenServices services, QWidget* parent = nullptr);
  ~TFormPlanner() override;

  // ---- the base's operations
  void ActivateScreen() override;
  void RestoreLayouts() override;
  void SaveLayouts() override { TFormBaseGrid::SaveLayouts(); }
  void EditMasterRecord() override {}
  int RecordType() override { return 7; }

  void AddEvent();
  bool EditItem(tvwidgets::TPlannerItem& item);
  void DeleteItem(tvwidgets::TPlannerItem& item);
  void GoToMonth(tvdata::TDateTime date);
  void ShiftMonth(int delta);
  void NextMonth();
  void PrevMonth();
  void UpdateCaption();
  void BuildResources();
  bool CanEditOrDelete() const;
  // The month filter's text for the shown month.
  std::string MonthFilterText();

  // ---- handlers
  void ComboBoxViewCloseUp();
  void ActionPlannerEditExecute();
  void ActionPlannerDeleteExecute();
  void ActionPrintPlannerExecute();
  void DBMonthSource1SetFilter();
  void DBMonthSource1ResetFilter();
  void DBMonthSource1WriteItem(tvwidgets::TPlannerItem& item);

  QAction* ScreenQAction(const std::string& name) const { return FBinder.Find(name); }
  bool EventsPageShown() const;
  // After each printed copy (tests read the job).
  std::function<void(QPrinter& printer)> OnPrinted;

  // ---- components
  QStackedWidget* ExtPageControl1 = nullptr;
  QWidget* TabSheetGrid = nullptr;
  QWidget* TabSheetPlanner = nullptr;
  QWidget* TabSheetInvisible = nullptr;
  tvwidgets::TMonthPlanner* DBPlanner1 = nullptr;
  std::unique_ptr<tvwidgets::TMonthItemSource> DBMonthSource1;
  QLabel* LabelView = nullptr;
  QComboBox* ComboBoxView = nullptr;
  QPrinter Printer;
  QPrintDialog* PrintDialog1 = nullptr;

 private:
  void FormCreate();
  void MakeActions();
  void MakeMasterView();
  void MakePages();
  void MakeToolbarsAndMenus();
  QAction* Find(const std::string& name) const;
  tvds::TDataSet& Events() const;
  void ReloadEvents();

  TGridScreenServices FServices;
  std::vector<std::unique_ptr<tvdata::TDataAction>> FActions;
  TActionBinder FBinder;
};

// The planner screen over the program's modules, its actions found in the main window.
TFormBaseEmbedded* MakePlannerScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                     TFormMain& window);
// Add > Planner Item and the data module's "Add" (Alt+L): the planner screen shown and AddEvent.
void LinkPlannerActions(tvdata::TDataModuleData& data, TFormMain& window);
void UnlinkPlannerActions(tvdata::TDataModuleData& data);

}  // namespace tvui
