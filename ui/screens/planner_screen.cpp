/*
 * Shows one event dataset in two ways: as a grid of rows and as a month planner whose items a
 * month source loads from that dataset. Building starts with the actions, which the toolbar and
 * menu then look up by name. Changes of month or of property columns are made while the source is
 * inactive, and making it active again loads the month. During a load the source swaps its own
 * filter onto the dataset the grid also reads, then puts the screen's filter back. Edits on the
 * month page pass from the planner item through the data module to the rows, after which the
 * dataset is refreshed.
 */
#include "ui/screens/planner_screen.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPrintDialog>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/planner/month_item_source.h"
#include "platform/widgets/planner/month_planner.h"
#include "platform/widgets/text_bridge.h"
#include "ui/dialogs/event_edit_dialog.h"
#include "ui/planner_items.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// MakeActions attaches the handlers by comparing Name with literals, so a renamed entry must be
// renamed there, in the toolbar and in the popup menu as well.
const tvdata::TActionSpec ScreenActionSpecs[] = {
    {"ActionPlannerAdd", "Add event", "Add planner event", "Planner", "", 1},
    {"ActionPlannerEdit", "Edit event", "Edit planner item", "Planner", "", 1},
    {"ActionPlannerDelete", "Delete event", "Delete selected planner item", "Planner", "", 1},
    {"ActionPrintPlanner", "Print", "", "Planner", "", 1},
};
// Paired with ScreenActionSpecs by position: the fourth entry, 23, goes to ActionPrintPlanner. The
// icon loop counts the specs, so the two arrays must keep the same length and order.
const int ScreenActionImages[] = {55, 54, 56, 23};

// Date-times count in days, so an hour is 1/24 and half a day, noon, is 0.5.
constexpr double OneHour = 1.0 / 24.0;

// Runs the body with the month source inactive and makes it active again, also when the body
// fails (the reactivation loads the month).
template <typename TBody>
void WithSourceInactive(tvwidgets::TMonthItemSource& source, TBody body) {
  source.SetActive(false);
  try {
    body();
  } catch (...) {
    // The source must not stay inactive after a failure, or the month would remain unloaded; the
    // error still goes on to the caller.
    source.SetActive(true);
    throw;
  }
  source.SetActive(true);
}

// The tolerance is one millisecond as a fraction of a day, since a day has 86,400,000 of them.
// 45000.0 is a midnight, 45000.5 lies half a day from the nearest whole number and is not.
// Rounding to the nearest day also accepts a value a hair below midnight.
bool IsMidnight(double value) {
  return std::fabs(value - std::round(value)) < 1.0 / 86400000.0;
}

}  // namespace

// ---------------------------------------------------------------- creation

TFormPlanner::TFormPlanner(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(services, "TFormPlanner", "FormPlanner", "Planner", parent),
      FServices(std::move(services)) {
  SetHelpContext(this, HelpContext);
  // Called from the constructor, so virtual calls made in here reach this class's versions, not
  // those of a class derived from it.
  FormCreate();
}

TFormPlanner::~TFormPlanner() {
  // The source goes before the planner it feeds; the grid lets go of the events first.
  DBMonthSource1.reset();
  DestroyQuietly();
}

// The order matters: the toolbar and menu find their buttons through the bound actions, and the
// filter's close-up handler and GoToMonth use the month source that MakePages creates.
void TFormPlanner::FormCreate() {
  MakeActions();
  MakeMasterView();
  MakePages();
  MakeToolbarsAndMenus();
  tvMaster->SetDataSource(Data().DataSource("DataSourceEvent"));
  DBLookupFilter->SetLookup(Data().Query("sqlFilterProperty_"), "DisplayName", "DisplayName");
  // BuildResources reads the row just chosen, so it follows the close-up handling. It sets the
  // final column count only after its own reactivation has loaded the month; the closing Reload
  // loads the month with that count in place.
  DBLookupFilter->OnCloseUp = [this](tvwidgets::TDBLookupCombo&, bool) {
    DBLookupFilterCloseUp();
    BuildResources();
    DBMonthSource1->Reload();
  };
  TFormBaseGrid::FormCreate();
  DBPlanner1->SetToday(Today());
  GoToMonth(Today());
  // Must agree with the combo box, which starts at index 1, Month; setting that index does not
  // switch the page by itself.
  ExtPageControl1->setCurrentWidget(TabSheetPlanner);
  QFont font = LabelView->font();
  tvwidgets::ApplyUiFont(font);
  LabelView->setFont(font);
  // The toolbars' style sheet sets their fonts; the label's weight goes the same way.
  LabelView->setStyleSheet("font-weight: bold;");
}

void TFormPlanner::MakeActions() {
  // The handlers hold a guarded pointer, so one that runs after the screen is gone does nothing.
  QPointer<TFormPlanner> self(this);
  // Turns a member function without parameters into an execute handler for an action.
  auto run = [self](void (TFormPlanner::*body)()) {
    return [self, body](tvdata::TDataAction&) {
      if (self) (self->*body)();
    };
  };
  auto canEditOrDelete = [self](tvdata::TDataAction& action) {
    if (self) action.SetEnabled(self->CanEditOrDelete());
  };
  for (const tvdata::TActionSpec& spec : ScreenActionSpecs) {
    // Each action lives behind its own pointer, so references to it stay valid while the vector
    // grows.
    FActions.push_back(std::make_unique<tvdata::TDataAction>(spec));
    tvdata::TDataAction& action = *FActions.back();
    if (spec.Name == "ActionPlannerAdd") action.SetOnExecute(run(&TFormPlanner::AddEvent));
    if (spec.Name == "ActionPlannerEdit") {
      action.SetOnExecute(run(&TFormPlanner::ActionPlannerEditExecute));
      action.SetOnUpdate(canEditOrDelete);
    }
    if (spec.Name == "ActionPlannerDelete") {
      action.SetOnExecute(run(&TFormPlanner::ActionPlannerDeleteExecute));
      action.SetOnUpdate(canEditOrDelete);
    }
    if (spec.Name == "ActionPrintPlanner") action.SetOnExecute(run(&TFormPlanner::ActionPrintPlannerExecute));
  }
  FBinder.BindAll(FActions);
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  // Without the shared module the actions simply keep no icon from here.
  for (size_t i = 0; i < std::size(ScreenActionSpecs); ++i) {
    QAction* action = FBinder.Find(ScreenActionSpecs[i].Name);
    if (shared && action) action->setIcon(shared->ImageList24Actions.Icon(ScreenActionImages[i]));
  }
  for (const auto& action : FBinder.Actions()) addAction(action.get());
}

// The screen's own actions come first, so one of them hides a main window action of the same name.
// The result is nullptr when neither side has the name, or when no lookup function was supplied;
// callers test for it.
QAction* TFormPlanner::Find(const std::string& name) const {
  if (QAction* own = FBinder.Find(name)) return own;
  return FServices.FindAction ? FServices.FindAction(name) : nullptr;
}

void TFormPlanner::MakeMasterView() {
  tvMaster->SetFooterVisible(false);
  struct TColumn {
    const char* Field;
    const char* Caption;
    int Width;
    bool Visible;
  };
  const TColumn columns[] = {
      {"Property", "Property", 150, true},   {"Tenant", "Tenant", 180, true},
      {"Subject", "Subject", 290, true},     {"Notes", "Notes", 220, true},
      {"StartTime", "Start", 150, true},     {"EndTime", "End", 150, true},
      {"AlarmDue", "Alarm Due", 150, false},
  };
  for (const TColumn& c : columns) {
    // The column's name is the field name behind a fixed prefix, for example tvMasterStartTime.
    tvwidgets::TGridColumn& column = tvMaster->AddColumn(QString("tvMaster") + c.Field, c.Field);
    column.SetCaption(c.Caption);
    column.SetWidth(c.Width);
    column.SetVisible(c.Visible);
  }
}

void TFormPlanner::MakePages() {
  ExtPageControl1 = new QStackedWidget;
  ExtPageControl1->setObjectName("ExtPageControl1");
  auto page = [this](const char* name) {
    auto* sheet = new QWidget(ExtPageControl1);
    sheet->setObjectName(name);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    ExtPageControl1->addWidget(sheet);
    return sheet;
  };
  TabSheetGrid = page("TabSheetGrid");
  TabSheetPlanner = page("TabSheetPlanner");
  TabSheetInvisible = page("TabSheetInvisible");
  // The Events page holds the master grid, in the splitter's place over the child grid.
  SplitterGrids1->insertWidget(SplitterGrids1->indexOf(GridMain), ExtPageControl1);
  // Adding the grid to this layout takes it out of the splitter. Its position there therefore had
  // to be read first, while indexOf could still find it.
  TabSheetGrid->layout()->addWidget(GridMain);
  SplitterGrids1->setStretchFactor(0, 1);

  DBPlanner1 = new tvwidgets::TMonthPlanner(TabSheetPlanner);
  DBPlanner1->setObjectName("DBPlanner1");
  TabSheetPlanner->layout()->addWidget(DBPlanner1);
  DBPlanner1->SetCaptionTitle("Event Planner");
  DBPlanner1->SetDirectMove(true);
  DBPlanner1->SetShowHints(true);
  DBPlanner1->SetPrintJobName("TVX Planner");
  DBPlanner1->SetItemPopupMenu(PopupMenuGrid);
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    DBPlanner1->SetImages([shared](int index) { return shared->ImageList16Alarms.Icon(index); });
  auto guarded = [](std::function<void()> body) { tvwidgets::TApplication::Instance().Guard(body); };
  DBPlanner1->OnPlannerDblClick = [this, guarded] { guarded([this] { AddEvent(); }); };
  DBPlanner1->OnItemDblClick = [this, guarded](tvwidgets::TPlannerItem& item) {
    guarded([this, &item] { EditItem(item); });
  };
  DBPlanner1->OnItemDelete = [this, guarded](tvwidgets::TPlannerItem& item) {
    guarded([this, &item] { DeleteItem(item); });
  };
  DBPlanner1->OnItemDeleted = [this](tvwidgets::TPlannerItem&) { Data().SetAlertTimer(30); };
  DBPlanner1->OnPlannerNext = [this, guarded] { guarded([this] { NextMonth(); }); };
  DBPlanner1->OnPlannerPrev = [this, guarded] { guarded([this] { PrevMonth(); }); };

  DBMonthSource1 = std::make_unique<tvwidgets::TMonthItemSource>(*DBPlanner1);
  DBMonthSource1->SetDataSource(Data().DataSource("DataSourceEvent"));
  // The names are matched by position, so their order must not change. MinTime and MaxTime are
  // also the fields that MonthFilterText compares.
  DBMonthSource1->Fields() = {"StartTime", "EndTime",    "PlannerKey", "PropertyId", "Subject",
                              "Notes",     "Recurrency", "MinTime",    "MaxTime"};
  // The data module fills the data item attached to the planner item. The image index is copied
  // across because EditItem later reads it from the planner item.
  DBMonthSource1->OnFieldsToItem = [this](tvds::TDataSet& fields, tvwidgets::TPlannerItem& item) {
    tvdata::TPlannerItem& data = DataItem(item);
    Data().FieldsToItem(fields, data);
    item.ImageIndex = data.ImageIndex;
  };
  DBMonthSource1->OnWriteItem = [this](tvwidgets::TPlannerItem& item) { DBMonthSource1WriteItem(item); };
  DBMonthSource1->OnDeleteItem = [this](tvwidgets::TPlannerItem&) { Data().SetAlertTimer(30); };
  DBMonthSource1->OnSetFilter = [this] { DBMonthSource1SetFilter(); };
  DBMonthSource1->OnResetFilter = [this] { DBMonthSource1ResetFilter(); };
}

void TFormPlanner::MakeToolbarsAndMenus() {
  auto addButton = [this](const char* name) {
    if (QAction* action = Find(name)) ToolBarMain->AddButton(*action);
  };
  addButton("ActionPlannerAdd");
  addButton("ActionPlannerEdit");
  addButton("ActionPlannerDelete");
  ToolBarMain->AddSeparator();
  addButton("ActionPrintPlanner");
  LabelView = new QLabel("  View  ");
  LabelView->setObjectName("LabelView");
  LabelView->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  ToolBarMain->AddWidget(LabelView);
  ComboBoxView = new QComboBox;
  ComboBoxView->setObjectName("ComboBoxView");
  ComboBoxView->setToolTip("Display type");
  ComboBoxView->addItems({"Events", "Month"});
  ComboBoxView->setCurrentIndex(1);
  // The activated signal comes only from a choice by the user, not from setCurrentIndex, so code
  // that changes the index must switch the page itself.
  connect(ComboBoxView, &QComboBox::activated, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { ComboBoxViewCloseUp(); }); });
  ToolBarMain->AddWidget(ComboBoxView);
  PlaceReportsButtonLast();

  for (const char* name : {"ActionPlannerAdd", "ActionPlannerEdit", "ActionPlannerDelete"})
    if (QAction* action = Find(name)) PopupMenuGrid->AddAction(*action);
  PopupMenuGrid->AddSeparator();
  if (QAction* print = Find("ActionPrintPlanner")) PopupMenuGrid->AddAction(*print);
  ToolBarSecondary->setVisible(false);
}

TFormBaseEmbedded* MakePlannerScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                     TFormMain& window) {
  // The lookup may outlive the window; it then returns nullptr instead of reaching a deleted
  // object.
  QPointer<TFormMain> main(&window);
  return new TFormPlanner({data, reports, [main](const std::string& name) -> QAction* {
                             return main ? main->Actions().Find(name) : nullptr;
                           }});
}

void LinkPlannerActions(tvdata::TDataModuleData& data, TFormMain& window) {
  // The planner form is looked up at each run and not captured, so the handler holds no pointer to
  // a screen that might be replaced. If the form is of another type, the page is shown and no
  // event is added.
  QPointer<TFormMain> main(&window);
  auto add = [main](tvdata::TDataAction&) {
    if (!main) return;
    main->ShowPage(main->Sheet(ScreenDesign(TScreenId::Planner).SheetName), true);
    if (auto* planner = dynamic_cast<TFormPlanner*>(&PlannerForm())) planner->AddEvent();
  };
  for (const char* name : {"ActionMenuAddPlannerItem", "ActionPlannerAddAndSave"})
    if (tvdata::TDataAction* action = data.Action(name)) action->SetOnExecute(add);
}

// Clears the handlers set by LinkPlannerActions; the two name lists must stay the same.
void UnlinkPlannerActions(tvdata::TDataModuleData& data) {
  for (const char* name : {"ActionMenuAddPlannerItem", "ActionPlannerAddAndSave"})
    if (tvdata::TDataAction* action = data.Action(name)) action->SetOnExecute({});
}

// ---------------------------------------------------------------- activation and layouts

void TFormPlanner::ActivateScreen() {
  TFormBaseGrid::ActivateScreen();
  // The events are open before the columns are built, whose reactivation of the source loads the
  // month.
  Events().Open();
  // The program's date form with the time of day.
  for (const char* name : {"StartTime", "EndTime", "AlarmDue"})
    if (tvds::TField* field = Events().FindField(name)) field->SetDisplayFormat("dd/mm/yyyy hh:nn");
  // BuildResources takes the chosen property from this list's current row. While the list is
  // closed, it treats every property as wanted.
  Data().QueryByName("sqlFilterProperty_").Open();
  BuildResources();
  MenuButtonReports->setVisible(false);
}

void TFormPlanner::RestoreLayouts() {
  TFormBaseGrid::RestoreLayouts();
  // Hidden after the base's restore, so that whatever the restore does to their visibility does
  // not last.
  MenuButtonReports->setVisible(false);
  ToolBarSecondary->setVisible(false);
}

tvds::TDataSet& TFormPlanner::Events() const {
  return Data().TableByName("tblEvent_");
}

bool TFormPlanner::EventsPageShown() const {
  return ExtPageControl1->currentWidget() == TabSheetGrid;
}

// On the Events page this is true even for an empty list; the edit and delete handlers check for
// rows themselves.
bool TFormPlanner::CanEditOrDelete() const {
  return EventsPageShown() || DBPlanner1->SelectedItem() != nullptr;
}

void TFormPlanner::ComboBoxViewCloseUp() {
  ExtPageControl1->setCurrentWidget(ComboBoxView->currentIndex() == 0 ? TabSheetGrid : TabSheetPlanner);
}

// ---------------------------------------------------------------- columns and months

void TFormPlanner::BuildResources() {
  // A single column is the starting state and stays so when there are no properties. Otherwise the
  // count is replaced at the end: three properties without a filter get positions 0, 1 and 2 and a
  // count of 3, while one chosen property gets position 0 and a count of 1.
  DBMonthSource1->SetNumberOfResources(1);
  DBMonthSource1->ClearResources();
  tvds::TDataSet& properties = Data().QueryByName("sqlPropertyList_");
  properties.Open();
  if (properties.IsEmpty()) {
    // One column without a resource; the month is loaded all the same.
    DBMonthSource1->Reload();
    return;
  }
  // Stays unset when the filter row's second field, its filter text, is empty: such a row narrows
  // nothing, so each property gets a column.
  std::optional<int32_t> wanted;
  tvds::TDataSet* lookup = DBLookupFilter->LookupDataSet();
  if (lookup && lookup->Active() && !lookup->IsEmpty() && lookup->Fields().Count() >= 3 &&
      !lookup->Fields()[1]->AsString().empty())
    // DisplayName, Filter, RecordId: the union names its third column after its first select.
    wanted = lookup->Fields()[2]->AsInteger();
  int counter = 0;
  WithSourceInactive(*DBMonthSource1, [&] {
    // The walk must not move the property list's row, which the lookups follow.
    properties.DisableControls();
    const tvds::TBookmark row = properties.GetBookmark();
    try {
      for (properties.First(); !properties.Eof(); properties.Next()) {
        const int32_t id = properties.FieldByName("PropertyId").AsInteger();
        if (wanted && *wanted != id) continue;
        // The counter advances only for properties that are added, which keeps the positions free
        // of gaps when others are skipped.
        DBMonthSource1->AddResource({id, counter++, properties.FieldByName("PropertyName").AsString()});
      }
    } catch (...) {
      // Each DisableControls needs its EnableControls, on failure too, or the controls on this
      // list would stop following it.
      properties.EnableControls();
      throw;
    }
    // With no usable bookmark the list stays where the walk ended, at its last row.
    if (!row.empty() && properties.BookmarkValid(row)) properties.GotoBookmark(row);
    properties.EnableControls();
  });
  DBMonthSource1->SetNumberOfResources(counter);
}

// Year and month change together while the source is inactive, so no load sees the new year with
// the old month. The day is not used.
void TFormPlanner::GoToMonth(tvdata::TDateTime date) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(date, year, month, day);
  WithSourceInactive(*DBMonthSource1, [&] {
    DBMonthSource1->SetYear(year);
    DBMonthSource1->SetMonth(month);
  });
}

// Made for steps of one, because a wrap lands on January or December whatever the overshoot. From
// December 2024, +1 gives 13 and so January 2025; from January 2025, -1 gives 0 and so December
// 2024.
void TFormPlanner::ShiftMonth(int delta) {
  WithSourceInactive(*DBMonthSource1, [&] {
    int month = DBMonthSource1->Month() + delta;
    if (month > 12) {
      DBMonthSource1->SetYear(DBMonthSource1->Year() + 1);
      month = 1;
    } else if (month <= 0) {
      DBMonthSource1->SetYear(DBMonthSource1->Year() - 1);
      month = 12;
    }
    DBMonthSource1->SetMonth(month);
  });
}

void TFormPlanner::NextMonth() {
  ShiftMonth(1);
}

void TFormPlanner::PrevMonth() {
  ShiftMonth(-1);
}

// Called when the source resets its filter, so the title follows the month just loaded. The
// month's name comes from the default locale.
void TFormPlanner::UpdateCaption() {
  DBPlanner1->SetCaptionTitle(QString("Event Planner: %1 %2")
                                  .arg(QLocale().monthName(DBMonthSource1->Month(), QLocale::LongFormat))
                                  .arg(DBMonthSource1->Year()));
}

// Selects by overlap, so an event that only reaches into the month is loaded too. For December
// 2024 the bounds are 1 December 2024 and 1 January 2025: an event from 28 November to 3 December
// passes both tests, one that ended on 20 November fails the second.
std::string TFormPlanner::MonthFilterText() {
  const tvdata::TDateTime first = tvds::EncodeDate(DBMonthSource1->Year(), DBMonthSource1->Month(), 1);
  const int nextYear = DBMonthSource1->Month() == 12 ? DBMonthSource1->Year() + 1 : DBMonthSource1->Year();
  const int nextMonth = DBMonthSource1->Month() == 12 ? 1 : DBMonthSource1->Month() + 1;
  const tvdata::TDateTime next = tvds::EncodeDate(nextYear, nextMonth, 1);
  return BuildFilterText() + " AND MinTime <= " + tvdata::TDataModuleData::SqlDateText(true, next) +
         " and Maxtime >= " + tvdata::TDataModuleData::SqlDateText(true, first);
}

void TFormPlanner::DBMonthSource1SetFilter() {
  tvds::TDataSet* master = MasterDataSet();
  if (!master) return;
  master->SetFilterText(MonthFilterText());
  master->SetFiltered(true);
}

// The screen's own filter returns here, and filtering is switched off when its text is empty. The
// caption is updated even without a dataset.
void TFormPlanner::DBMonthSource1ResetFilter() {
  if (tvds::TDataSet* master = MasterDataSet()) {
    const std::string text = BuildFilterText();
    master->SetFilterText(text);
    master->SetFiltered(!text.empty());
  }
  UpdateCaption();
}

void TFormPlanner::DBMonthSource1WriteItem(tvwidgets::TPlannerItem& item) {
  tvdata::TPlannerItem& data = ToDataItem(item);
  Data().SavePlannerItem(data);
  // The key held after saving goes back to the planner item, because ActionPlannerEditExecute
  // matches items to rows by PlannerKey.
  item.Key = data.Key;
  // The Events page shows the row as written; its focused row stays.
  tvdata::TDataModuleData::RefreshDataSet(Events());
}

// The dataset is refreshed first, since the month source reads its items from those same rows.
void TFormPlanner::ReloadEvents() {
  tvdata::TDataModuleData::RefreshDataSet(Events());
  DBMonthSource1->Reload();
}

// ---------------------------------------------------------------- events

void TFormPlanner::AddEvent() {
  tvwidgets::TPlannerItem& item = DBPlanner1->CreateItemAtSelection();
  double start = item.ExactStart;
  double end = item.ExactEnd;
  // For a selection starting at 45000.0 the start becomes 45000.5. An end of 45000.0 is then no
  // longer after it and moves to 13:00, while an end of 45001.0 is kept.
  if (IsMidnight(start)) start += 0.5;
  if (start >= end) end = start + OneHour;
  item.SetTimes(start, end);
  if (!TdlgEditEvent::EditEvent(Data(), item, false)) item.Free();
}

bool TFormPlanner::EditItem(tvwidgets::TPlannerItem& item) {
  return TdlgEditEvent::EditEvent(Data(), item, item.ImageIndex > 0);
}

void TFormPlanner::DeleteItem(tvwidgets::TPlannerItem& item) {
  Data().DeletePlannerItem(ToDataItem(item));
  // Freeing a bound item deletes its row, as AddEvent relies on when the dialog is cancelled. Here
  // the data module has already dealt with the rows, so the item is unbound first. The item must
  // not be touched after Free.
  item.Unbound = true;
  item.Free();
  Data().SetAlertTimer(30);
  ReloadEvents();
}

void TFormPlanner::ActionPlannerEditExecute() {
  if (!EventsPageShown()) {
    if (tvwidgets::TPlannerItem* item = DBPlanner1->SelectedItem()) EditItem(*item);
    return;
  }
  tvds::TDataSet& events = Events();
  // An empty list has no event to edit.
  if (!events.Active() || events.IsEmpty()) return;
  // Copied out before GoToMonth, whose load filters this same dataset and may move its current
  // row.
  const std::string key = events.FieldByName("PlannerKey").AsString();
  tvwidgets::TPlannerItem* item = DBPlanner1->FindItemByKey(key);
  // The dialog works on a planner item, which exists only for the loaded month. For an event
  // elsewhere the planner moves to the month of its start and stays there; if the key is still not
  // found, nothing opens.
  if (!item) {
    GoToMonth(events.FieldByName("StartTime").AsDateTime());
    item = DBPlanner1->FindItemByKey(key);
  }
  if (item) EditItem(*item);
}

void TFormPlanner::ActionPlannerDeleteExecute() {
  if (!EventsPageShown()) {
    if (tvwidgets::TPlannerItem* item = DBPlanner1->SelectedItem()) DeleteItem(*item);
    return;
  }
  tvds::TDataSet& events = Events();
  if (!events.Active() || events.IsEmpty()) return;
  // The month is loaded again only when the call reports success.
  if (Data().SendToRecycleBin(events, true)) DBMonthSource1->Reload();
}

void TFormPlanner::ActionPrintPlannerExecute() {
  // Created at first use and kept; it works on the same Printer, so the settings chosen carry over
  // to the next print.
  if (!PrintDialog1) {
    PrintDialog1 = new QPrintDialog(&Printer, this);
    PrintDialog1->setObjectName("PrintDialog1");
  }
  if (tvwidgets::TApplication::Instance().DialogRunner().RunModal(*PrintDialog1) != QDialog::Accepted) return;
  const int copies = Printer.copyCount();
  if (copies < 1) return;
  // Each copy is a job of its own.
  Printer.setCopyCount(1);
  for (int copy = 0; copy < copies; ++copy) {
    DBPlanner1->Print(Printer);
    if (OnPrinted) OnPrinted(Printer);
  }
  // Restored so that the next dialog starts from the number the user chose.
  Printer.setCopyCount(copies);
}

}  // namespace tvui
