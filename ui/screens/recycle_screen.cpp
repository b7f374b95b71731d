/*
 * Shows the recycle bin as a flat grid in which rows are ticked for the restore and delete
 * actions. The constructor creates the columns and menus before connecting the data source.
 * Activation rereads sqlRecycle_ and leaving closes it, so ticks last for one visit. A click in
 * the first column item goes through EditMasterRecord, which inverts Tagged on the query's current
 * record. The filter and report controls are hidden again after each base step that could show
 * them.
 */
#include "ui/screens/recycle_screen.h"

#include <QFontMetrics>
#include <QPointer>
#include <algorithm>

#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "ui/shell/main_window.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridTableView;

// The base reads the services before the member takes them by move; the body must use FServices.
TFormRecycle::TFormRecycle(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(services, "TFormRecycle", "FormRecycle", "Recycle Bin", parent),
      FServices(std::move(services)) {
  MakeColumns();
  MakeToolbarAndMenu();
  tvMaster->SetDataSource(Data().DataSource("DataSourceRecycle"));
  FormCreate();
}

// Run here because this class's overrides can no longer be reached from a base destructor.
TFormRecycle::~TFormRecycle() {
  DestroyQuietly();
}

QAction* TFormRecycle::Find(const std::string& name) const {
  return FServices.FindAction ? FServices.FindAction(name) : nullptr;
}

void TFormRecycle::MakeColumns() {
  tvMaster->SetFooterVisible(false);
  struct TColumnDef {
    const char* Field;
    const char* Caption;
    int Width;  // the design width; a caption never gets less than it takes
  };
  const TColumnDef columns[] = {
      {"Tagged", "Selected", 75},
      {"TableName", "Category", 100},
      {"Description", "Description", 220},
      {"FurtherInfo", "Further Info", 140},
      {"Date", "Date", 100},
      {"Amount", "Amount", 100},
      {"Notes", "Notes", 300},
  };
  // Room for the caption and the header's filter button.
  const QFontMetrics metrics(tvMaster->font());
  for (const TColumnDef& def : columns) {
    TGridColumn& column = tvMaster->AddColumn(QString("tvMaster") + def.Field, def.Field);
    column.SetCaption(def.Caption);
    // The caption's width plus 40 wins when it exceeds the design width: a caption 50 wide needs
    // 90, so a design width of 75 becomes 90, while 300 stays 300.
    column.SetWidth(std::max(def.Width, metrics.horizontalAdvance(def.Caption) + 40));
  }
  tvMasterTagged = tvMaster->ColumnByField("Tagged");
  tvwidgets::TGridColumnProperties check;
  check.Kind = tvwidgets::TGridEditorKind::CheckBox;
  tvMasterTagged->SetProperties(check);
  // This screen's click in place of the base's (which it calls).
  tvMaster->OnCellClick = [this](TGridTableView& view, int row, TGridColumn& column) {
    tvMasterCellClick(view, row, column);
  };
}

void TFormRecycle::MakeToolbarAndMenu() {
  auto button = [this](const char* name) {
    // An action that is not found leaves no button.
    if (QAction* action = Find(name)) ToolBarMain->AddButton(*action, name);
  };
  button("ActionRecycleDelete");
  button("ActionRecycleRestore");
  ToolBarMain->AddSeparator("ToolBarMainSeparator1");
  button("ActionRecycleSelectAll");
  button("ActionRecycleSelectNone");

  AddMenuActions(*PopupMenuGrid, {"ActionRecycleDelete", "ActionRecycleRestore", "-"});
  MenuSelect = &PopupMenuGrid->AddSubmenu("MenuSelect", "Select");
  AddMenuActions(*MenuSelect, {"ActionRecycleSelectAll", "ActionRecycleSelectNone"});
}

// ---------------------------------------------------------------- activation and layouts

void TFormRecycle::ActivateScreen() {
  TFormBaseGrid::ActivateScreen();
  // The reread follows the base's activation and drops the ticks held in the old result.
  tvdata::TDataModuleData::RefreshDataSet(Data().QueryByName("sqlRecycle_"), true);
  MenuButtonReports->setVisible(false);
}

void TFormRecycle::DeactivateScreen() {
  TFormBaseGrid::DeactivateScreen();
  // Closed last, so the base still has an open query while it deactivates.
  Data().QueryByName("sqlRecycle_").Close();
}

void TFormRecycle::ApplyToolbarOptions() {
  // The base applies the user's options first; hiding before it could be undone.
  TFormBaseGrid::ApplyToolbarOptions();
  LabelFilter->setVisible(false);
  DBLookupFilter->setVisible(false);
}

void TFormRecycle::RestoreLayouts() {
  // A stored layout can show these bars, so they are hidden after it is restored.
  TFormBaseGrid::RestoreLayouts();
  for (QWidget* hidden : {static_cast<QWidget*>(DBLookupFilter), static_cast<QWidget*>(LabelFilter),
                          static_cast<QWidget*>(ToolBarFilter), static_cast<QWidget*>(ToolBarSecondary)})
    hidden->setVisible(false);
}

// ---------------------------------------------------------------- selecting

void TFormRecycle::EditMasterRecord() {
  TFormBaseGrid::EditMasterRecord();
  dezivadb::TDEZIVAQuery& bin = Data().QueryByName("sqlRecycle_");
  // A closed or empty bin has no record to edit.
  if (!bin.Active() || bin.IsEmpty()) return;
  bin.Edit();
  try {
    tvds::TField& tagged = bin.FieldByName("Tagged");
    tagged.SetAsBoolean(!tagged.AsBoolean());
    bin.Post();
  } catch (...) {
    // Leaves edit mode when the change or the Post fails, so the next click does not start on a
    // half-edited record; the error still reaches the caller.
    bin.Cancel();
    throw;
  }
}

void TFormRecycle::tvMasterCellClick(TGridTableView& view, int row, TGridColumn& column) {
  // The first column item is "Selected" wherever the user has moved it.
  if (view.ColumnCount() > 0 && &column == &view.Column(0)) EditMasterRecord();
  TFormBaseGrid::tvMasterCellClick(view, row, column);
}

// ---------------------------------------------------------------- the program's screen

TFormBaseEmbedded* MakeRecycleScreen(tvdata::TDataModuleData& data, TFormMain& window) {
  QPointer<TFormMain> main(&window);
  return new TFormRecycle({data, nullptr, [main](const std::string& name) -> QAction* {
                             return main ? main->Actions().Find(name) : nullptr;
                           }});
}

}  // namespace tvui
