/*
 * Supplies the common frame of the list screens: toolbars, filter combo, date range, master grid,
 * child grid with photos and logs, reports menu and saved layouts. The constructor makes the
 * widgets, a subclass then adds columns and actions and calls FormCreate, and the later setup and
 * activation connect the data. A filter or date change is stored in the settings file, turned into
 * a filter text and set on the master dataset, after which the data module is told the current
 * record. Focus changes in the grid report the record too, so actions work on the row the user
 * sees. Work that should wait is queued with a guard against the screen's deletion.
 */
#include "ui/screens/form_base_grid.h"

#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <cstdio>
#include <optional>

#include "data/catalogue.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/delayed_calls.h"
#include "data/ini_helpers.h"
#include "data/settings_folders.h"
#include "data/user_settings.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/string_list.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/grid/grid_layout.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridTableView;

namespace {

constexpr const char* LayoutsSection = "Layouts";
constexpr const char* ResetKey = "Reset_010";
constexpr const char* ChildHeightKey = "Child_GridHeight";
constexpr const char* OptionsSection = "Options";

QLabel* MakeLabel(const QString& name, const QString& caption) {
  auto* label = new QLabel(caption);
  label->setObjectName(name);
  return label;
}

// Every occurrence of `token`, ignoring ASCII case, replaced by `value`.
void ReplaceAllNoCase(std::string& text, const std::string& token, const std::string& value) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // Lowering changes only A to Z, byte for byte, so a position found in the lowered copy is also
  // right in the original. The token must not be empty, or the search position would never move
  // on.
  const std::string needle = lower(token);
  std::string result;
  std::string haystack = lower(text);
  size_t from = 0;
  // The search goes on behind the token, and inserted values aren't searched again. With ":today"
  // as token, "A < :Today or B = :TODAY" has both places replaced while the rest keeps its case.
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, from)) {
    result.append(text, from, at - from);
    result += value;
    from = at + needle.size();
  }
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

tvdata::TDateTime FirstOfMonth(tvdata::TDateTime date) {
  int year, month, day;
  tvds::DecodeDate(date, year, month, day);
  return tvds::EncodeDate(year, month, 1);
}

bool ReadOption(const char* key, bool def) {
  try {
    // Any number other than zero counts as on. A missing key gives the default, and so does a read
    // that throws.
    return tvdata::AppIniFile().ReadInteger(OptionsSection, key, def ? 1 : 0) != 0;
  } catch (const std::exception&) {
    return def;
  }
}

}  // namespace

// The services are stored before MakeComponents, which already looks up actions and data sources.
// It runs while the subclass isn't constructed yet, so nothing in it may count on an override;
// such work belongs in FormCreate, which the subclass calls at the end of its own constructor.
TFormBaseGrid::TFormBaseGrid(TGridScreenServices services, const QString& className, const QString& formName,
                             const QString& caption, QWidget* parent)
    : TFormBaseEmbedded(formName, caption, parent), FServices(std::move(services)), FClassName(className) {
  MakeComponents();
}

TFormBaseGrid::~TFormBaseGrid() {
  DestroyQuietly();
}

void TFormBaseGrid::MakeComponents() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // ---- menus
  MenuReports = new tvwidgets::TPopupMenu("MenuReports", this);
  // The menu keeps this order: the subclass's report items, the first separator, the named
  // reports, the hidden-later dummy, the second separator, "Show All Reports". The separator and
  // the dummy serve as the insertion marks for AddReportItems and MenuReportsPopup.
  MenuSeparator1 = &MenuReports->AddSeparator("MenuSeparator1");
  MenuSeparator1->setVisible(false);
  MenuReportDummy = &MenuReports->AddItem("MenuReportDummy", "Dummy");
  MenuSeparator2 = &MenuReports->AddSeparator("MenuSeparator2");
  MenuShowAllReports = &MenuReports->AddItem("MenuShowAllReports", "Show All Reports");
  if (QAction* all = FServices.FindAction ? FServices.FindAction("ActionAllReports") : nullptr)
    MenuShowAllReports->Link(all);
  MenuReports->SetOnPopup([this](tvwidgets::TPopupMenu&) { MenuReportsPopup(); });
  PopupMenuGrid = new tvwidgets::TPopupMenu("PopupMenuGrid", this);
  PopupMenuGrid->SetImageSize(24);
  MenuPhotos = new tvwidgets::TPopupMenu("MenuPhotos", this);
  MenuLogs = new tvwidgets::TPopupMenu("MenuLogs", this);
  if (FServices.FindAction) {
    for (const tvdata::TMenuSpec& spec : tvdata::MenuCatalogue()) {
      // Of the catalogue's menus only these two are filled here; the others are passed over.
      tvwidgets::TPopupMenu* menu = spec.Name == "MenuPhotos" ? MenuPhotos
                                    : spec.Name == "MenuLogs" ? MenuLogs
                                                              : nullptr;
      if (!menu) continue;
      try {
        tvwidgets::BuildActionMenu(*menu, spec.Items, FServices.FindAction);
      } catch (const tvwidgets::EMenuActionMissing&) {
        // Left empty where the actions are not bound (a screen made without the main window).
      }
    }
  }

  // ---- the toolbars
  AdvDockPanel = new tvwidgets::TToolBarDock("AdvDockPanel");
  layout->addWidget(AdvDockPanel);
  ToolBarMain = &AdvDockPanel->AddToolBar(new tvwidgets::TToolBar("ToolBarMain", "Main"), 0);
  // With the action the button can be clicked itself and has a menu beside it. Without it there is
  // nothing to run, so the button only opens the menu.
  if (QAction* reports = FServices.FindAction ? FServices.FindAction("ActionReportDummy") : nullptr) {
    MenuButtonReports = &ToolBarMain->AddButton(*reports, "MenuButtonReports");
    MenuButtonReports->SetDropDownMenu(MenuReports, tvwidgets::TToolBarButton::TMenuKind::DropDown);
  } else {
    MenuButtonReports = &ToolBarMain->AddButton("MenuButtonReports", "Reports", "Show Report");
    MenuButtonReports->SetDropDownMenu(MenuReports, tvwidgets::TToolBarButton::TMenuKind::MenuOnly);
  }
  // Stays hidden until FormCreate, by which time the subclass has placed it among its own buttons.
  MenuButtonReports->setVisible(false);

  ToolBarFilter = &AdvDockPanel->AddToolBar(new tvwidgets::TToolBar("ToolBarFilter", "Filter"), 0);
  LabelFilter = MakeLabel("LabelFilter", "  Filter   ");
  QFont bold = LabelFilter->font();
  bold.setBold(true);
  LabelFilter->setFont(bold);
  ToolBarFilter->AddWidget(LabelFilter);
  DBLookupFilter = new tvwidgets::TDBLookupCombo;
  DBLookupFilter->setObjectName("DBLookupFilter");
  DBLookupFilter->SetDropDownList(true);
  DBLookupFilter->SetDropDownRows(12);
  DBLookupFilter->SetDropDownWidth(200);
  DBLookupFilter->SetHint("Filter to restrict the data that is shown");
  DBLookupFilter->setMinimumWidth(200);
  DBLookupFilter->OnCloseUp = [this](tvwidgets::TDBLookupCombo&, bool) { DBLookupFilterCloseUp(); };
  ToolBarFilter->AddWidget(DBLookupFilter);

  ToolBarSecondary = &AdvDockPanel->AddToolBar(new tvwidgets::TToolBar("ToolBarSecondary", "Secondary"), 0);

  ToolbarDateFilter =
      &AdvDockPanel->AddToolBar(new tvwidgets::TToolBar("ToolbarDateFilter", "Date Filter"), 0);
  LabelFrom = MakeLabel("LabelFrom", "  From   ");
  LabelUntil = MakeLabel("LabelUntil", "  Until   ");
  dtpFrom = new tvwidgets::TDBDateEdit;
  dtpFrom->setObjectName("dtpFrom");
  dtpFrom->SetAllowNull(false);
  dtpUntil = new tvwidgets::TDBDateEdit;
  dtpUntil->setObjectName("dtpUntil");
  dtpUntil->SetAllowNull(false);
  ToolbarDateFilter->AddWidget(LabelFrom);
  ToolbarDateFilter->AddWidget(dtpFrom);
  ToolbarDateFilter->AddWidget(LabelUntil);
  ToolbarDateFilter->AddWidget(dtpUntil);
  // Both pickers lead to the same handler, since it compares the whole range anyway. The flag
  // filters out changes made by SetDateFrom and SetDateUntil.
  for (tvwidgets::TDBDateEdit* picker : {dtpFrom, dtpUntil})
    QObject::connect(&picker->Edit(), &QDateTimeEdit::dateTimeChanged, this, [this] {
      if (!FSettingDate) tvwidgets::TApplication::Instance().Guard([this] { dtpFromChange(); });
    });

  // ---- the grids
  SplitterGrids1 = new QSplitter(Qt::Vertical);
  SplitterGrids1->setObjectName("SplitterGrids1");
  SplitterGrids1->setChildrenCollapsible(false);
  layout->addWidget(SplitterGrids1, 1);

  // May be null; the grids then go without the shared styles.
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  GridMain = new tvwidgets::TGrid("GridMain");
  GridMain->setMinimumHeight(150);
  tvMaster = new TGridTableView("tvMaster", true);
  tvMaster->SetEditable(false);
  tvMaster->SetIncSearch(true);
  tvMaster->SetFooterVisible(true);
  tvMaster->SetFilterMode(TGridTableView::TFilterMode::DataSet);
  if (shared) tvMaster->SetStyles(nullptr, &shared->cxStyleAlternateRow, &shared->cxStyleTotalColumn);
  tvMaster->SetPopupMenu(PopupMenuGrid);
  lvMaster = &GridMain->AddLevel("lvMaster", "", *tvMaster);
  // One level: no tab to choose it by.
  GridMain->Tabs().setVisible(false);
  tvMaster->OnCellClick = [this](TGridTableView& v, int row, tvwidgets::TGridColumn& c) {
    tvMasterCellClick(v, row, c);
  };
  tvMaster->OnCellDblClick = [this](TGridTableView& v, int row, tvwidgets::TGridColumn& c, bool& handled) {
    tvMasterCellDblClick(v, row, c, handled);
  };
  tvMaster->OnKeyPress = [this](TGridTableView& v, QKeyEvent& e, bool& handled) {
    tvMasterKeyPress(v, e, handled);
  };
  tvMaster->OnMouseWheel = [this](TGridTableView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  tvMaster->OnFocusedRecordChanged = [this](TGridTableView& v, int previous, int row) {
    tvMasterFocusedRecordChanged(v, previous, row);
  };
  tvMaster->OnFilterBeforeChange = [this](TGridTableView& v) { tvMasterDataControllerFilterBeforeChange(v); };
  SplitterGrids1->addWidget(GridMain);

  GridChild = new tvwidgets::TGrid("GridChild");
  cvPhotos = new tvwidgets::TGridCardView("cvPhotos");
  // Photos and logs are bound once to fixed data sources. Which record they belong to is decided
  // later by LinkChildQueries.
  cvPhotos->SetDataSource(Data().DataSource("dscPhotos"));
  cvPhotos->SetCardWidth(300);
  cvPhotos->SetCardAutoHeight(true);
  // These rows stay in the view without being shown, so their values remain part of each card.
  for (const char* hidden : {"PhotoId", "ParentType", "ParentId"})
    cvPhotos->AddRow(hidden, hidden).SetVisible(false);
  tvwidgets::TGridCardRow& thumbnail = cvPhotos->AddRow("cvPhotosThumbnail", "Thumbnail");
  thumbnail.SetKind(tvwidgets::TGridCardRow::TKind::Image);
  thumbnail.SetCaptionVisible(false);
  cvPhotos->AddRow("cvPhotosCaption", "Caption");
  cvPhotos->SetPopupMenu(MenuPhotos);
  cvPhotos->OnCellDblClick = [this](tvwidgets::TGridCardView&, int, tvwidgets::TGridCardRow&, bool& handled) {
    handled = true;
    cvPhotosDblClick();
  };
  cvPhotos->OnImageClick = [this](tvwidgets::TGridCardView&, int, tvwidgets::TGridCardRow&) {
    cvPhotosDblClick();
  };
  cvPhotos->OnMouseWheel = [this](tvwidgets::TGridCardView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  lvPhotos = &GridChild->AddLevel("lvPhotos", "Photos", *cvPhotos);

  tvLogs = new TGridTableView("tvLogs", false);
  tvLogs->SetDataSource(Data().DataSource("dscLogs"));
  tvLogs->SetEditable(true);
  tvLogs->SetNewItemRow(true);
  tvLogs->SetIncSearch(true);
  tvLogs->SetShowEditButtons(true);
  tvLogs->AddColumn("tvLogsLogTime", "LogTime").SetCaption("Date");
  // The combo starts without entries. ChildLevelChanged fills them whenever the logs tab comes up.
  tvwidgets::TGridColumn& category = tvLogs->AddColumn("tvLogsCategory", "Category");
  tvwidgets::TGridColumnProperties combo;
  combo.Kind = tvwidgets::TGridEditorKind::ComboBox;
  combo.Sorted = true;
  category.SetProperties(combo);
  category.SetWidth(100);
  tvwidgets::TGridColumn& log = tvLogs->AddColumn("tvLogsLog", "Log");
  log.SetCaption("Comment");
  log.SetWidth(300);
  tvwidgets::TGridColumnProperties memo;
  memo.Kind = tvwidgets::TGridEditorKind::Memo;
  log.SetProperties(memo);
  tvLogs->SetPopupMenu(MenuLogs);
  tvLogs->OnMouseWheel = [this](TGridTableView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  lvLogs = &GridChild->AddLevel("lvLogs", "Logs", *tvLogs);
  // Logs are off by default; a screen that wants them shows this level before it calls FormCreate.
  lvLogs->SetVisible(false);
  GridChild->OnActiveTabChanged = [this](tvwidgets::TGrid& grid, tvwidgets::TGridLevel* level) {
    GridChildActiveTabChanged(grid, level);
  };
  SplitterGrids1->addWidget(GridChild);
  // When the window grows or shrinks, the master grid takes the difference and the child grid
  // keeps its height.
  SplitterGrids1->setStretchFactor(0, 1);
  SplitterGrids1->setStretchFactor(1, 0);
  // The child grid's visibility is also the switch for child linking and for storing its height.
  // Subclasses with child data turn it on.
  GridChild->setVisible(false);

  // These lists decide which views get their layout restored and saved, and the table views here
  // also follow the grid lock. A view made later has to join through AddGridView or AddCardView.
  FViews = {tvMaster, tvLogs};
  FCardViews = {cvPhotos};
}

void TFormBaseGrid::AddBands(const std::vector<TBandSpec>& bands) {
  for (const TBandSpec& spec : bands) {
    tvwidgets::TGridBand& band = tvMaster->AddBand(spec.Name, spec.Caption);
    band.SetVisible(spec.Visible);
    for (const TColumnSpec& c : spec.Columns) {
      // The name is derived from the field, such as "tvMasterPayee". Calling this twice for one
      // field would give two columns of the same name.
      tvwidgets::TGridColumn& column = tvMaster->AddColumn(QString("tvMaster") + c.Field, c.Field);
      column.SetBand(&band);
      // A null caption leaves the column with the caption it got when it was added.
      if (c.Caption) column.SetCaption(c.Caption);
      column.SetVisible(c.Visible);
    }
  }
}

// The custom fields come without captions and hidden. Screens put them into a band that is hidden
// as well.
std::vector<TFormBaseGrid::TColumnSpec> TFormBaseGrid::CustomColumns() {
  std::vector<TColumnSpec> columns;
  for (const char* field : {"CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                            "CustomNumber2", "CustomNumber3", "CustomDate1"})
    columns.push_back({field, nullptr, false});
  return columns;
}

std::function<QAction*(const std::string& name)> MainWindowActions(TFormMain& window) {
  // The returned function can be kept longer than the window lives. The guarded pointer makes it
  // answer null then.
  QPointer<TFormMain> main(&window);
  return [main](const std::string& name) -> QAction* { return main ? main->Actions().Find(name) : nullptr; };
}

QAction* TFormBaseGrid::FindAction(const std::string& name) const {
  return FServices.FindAction ? FServices.FindAction(name) : nullptr;
}

void TFormBaseGrid::AddMenuActions(tvwidgets::TPopupMenu& menu, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Names that can't be found are skipped without leaving a gap, while a "-" always gives a
    // separator.
    if (name == "-")
      menu.AddSeparator();
    else if (QAction* action = FindAction(name)) {
      menu.AddAction(*action, QString::fromStdString(name));
      // Adding the action to the screen widget as well makes its shortcut work while the focus is
      // in the screen, not only from the open menu.
      addAction(action);
    }
  }
}

void TFormBaseGrid::AddReportItems(const std::vector<std::pair<const char*, const char*>>& items) {
  // Each item goes directly before the separator, so the list order is kept: A and then B end up
  // as A, B, separator.
  for (const auto& [name, caption] : items) {
    QAction* action = FindAction(name);
    if (!action) continue;
    auto* item = new tvwidgets::TMenuItem(QString::fromLatin1(name), MenuReports);
    item->Link(action);
    if (caption) item->SetCaption(caption);
    MenuReports->InsertBefore(MenuSeparator1, *item);
  }
}

void TFormBaseGrid::PlaceReportsButtonLast() {
  // The button is made in the constructor and would stand first, so a subclass calls this after
  // adding its last button.
  ToolBarMain->MoveToEnd(*MenuButtonReports);
}

void TFormBaseGrid::AddGridView(TGridTableView& view) {
  // To have its saved layout restored on creation, a view must be added before FormCreate runs.
  FViews.push_back(&view);
}

void TFormBaseGrid::AddCardView(tvwidgets::TGridCardView& view) {
  FCardViews.push_back(&view);
}

std::vector<TGridTableView*> TFormBaseGrid::GridViews() const {
  return FViews;
}

tvdata::TDateTime TFormBaseGrid::Today() const {
  // The date comes from the data module's clock service rather than the system, so filters and
  // default ranges follow one source of time.
  return Data().Services().Clock.Today();
}

// ---------------------------------------------------------------- creation and lifecycle

void TFormBaseGrid::FormCreate() {
  // The inherited creation (the UI font) ran in the embedded base's constructor.
  AdvDockPanel->SetPersistence(&tvdata::AppIniFile(), "Toolbar-" + Section());
  // The persistence target has to be set first, because the toolbar state is read at the end of
  // this call. The date toolbar's visibility is set afterwards, so that a restored state can't
  // show it on a screen without dates or hide it on one that has them.
  RestoreLayouts();
  ToolbarDateFilter->setVisible(HasDateFilter());
  QFont font = LabelFilter->font();
  tvwidgets::ApplyUiFont(font);
  LabelFilter->setFont(font);
  MenuButtonReports->setVisible(true);
}

void TFormBaseGrid::FormDestroy() {
  // From here on changes to the toolbars while the screen comes down no longer reach the settings
  // file.
  if (AdvDockPanel) AdvDockPanel->SetPersistenceEnabled(false);
  // The data module's dataset outlives the screen: the handlers that call into it go with it.
  if (FHookedDataSet) {
    // Only handlers this screen installed are removed; one set by someone else before stays.
    // Clearing the pointer makes a second call do nothing.
    if (FHookedAfterOpen) FHookedDataSet->AfterOpen = nullptr;
    if (FHookedAfterClose) FHookedDataSet->AfterClose = nullptr;
    FHookedDataSet = nullptr;
  }
}

void TFormBaseGrid::Queue(int delayMs, unsigned options, const std::string& identifier,
                          std::function<void(TFormBaseGrid&)> call) {
  // The delayed call captures a guarded pointer instead of the bare this, so a call that comes due
  // after the screen is deleted is dropped.
  QPointer<TFormBaseGrid> self(this);
  Data().Services().Timer.DelayedNotifyEx(delayMs, this, options, identifier, [self, call](void*) {
    if (self) call(*self);
  });
}

void TFormBaseGrid::FormShow() {
  // Delayed so that showing the screen is finished before listeners hear of the filter.
  Queue(200, 0, "", [](TFormBaseGrid& form) { form.NotifyFilterChanged(); });
}

void TFormBaseGrid::FormResize() {
  // Two passes follow a resize: an early one for a quick result and a late one for when the layout
  // has settled. They carry different identifiers, so queuing the second doesn't replace the
  // first.
  Queue(200, tvdata::doReplaceQueued, "HandleResized", [](TFormBaseGrid& form) { form.RealignGrid(); });
  Queue(1000, tvdata::doReplaceQueued, "HandleResized2", [](TFormBaseGrid& form) { form.RealignGrid(); });
}

void TFormBaseGrid::showEvent(QShowEvent* event) {
  TFormBaseEmbedded::showEvent(event);
  tvwidgets::TApplication::Instance().Guard([this] { FormShow(); });
}

void TFormBaseGrid::resizeEvent(QResizeEvent* event) {
  TFormBaseEmbedded::resizeEvent(event);
  tvwidgets::TApplication::Instance().Guard([this] { FormResize(); });
}

void TFormBaseGrid::SetupScreen() {
  TFormBaseEmbedded::SetupScreen();
  ApplyToolbarOptions();
  if (tvds::TDataSet* dataSet = MasterDataSet()) {
    FHookedDataSet = dataSet;
    // A handler that is already there belongs to someone else and is left in place. The flags
    // record which of the two were taken, so that FormDestroy gives back just those.
    if (!dataSet->AfterOpen) {
      dataSet->AfterOpen = [this](tvds::TDataSet& d) { DataSetAfterOpen(d); };
      FHookedAfterOpen = true;
    }
    if (!dataSet->AfterClose) {
      dataSet->AfterClose = [this](tvds::TDataSet& d) { DataSetAfterClose(d); };
      FHookedAfterClose = true;
      // Called once by hand, so the screen starts in the state it would have after the dataset
      // closes.
      DataSetAfterClose(*dataSet);
    }
  }
  // Tells the developer of a screen that its filter combo is shown without a list behind it.
  if (DBLookupFilter->isVisibleTo(this) && !DBLookupFilter->LookupDataSet())
    tvwidgets::ShowInfo(QString("Filter lookup not assigned in ") + objectName());
}

void TFormBaseGrid::ActivateScreen() {
  TFormBaseEmbedded::ActivateScreen();
  // The dates must be loaded before any ApplyFilter below, because the filter text includes them.
  LoadDateRange();
  tvds::TDataSet* lookup = DBLookupFilter->LookupDataSet();
  if (DBLookupFilter->isVisibleTo(this) && lookup) {
    const bool wasOpen = lookup->Active();
    lookup->Open();
    const std::string stored = tvdata::AppIniFile().ReadString(Section(), "Filter", "");
    tvds::TDataSet* master = MasterDataSet();
    // The located row is compared once more with the stored text, so an entry that doesn't match
    // it exactly isn't taken for the user's choice.
    if (!stored.empty() && lookup->Locate("DisplayName", tvds::TVariant(stored), 0) &&
        lookup->Fields()[0]->AsString() == stored) {
      // The filter is left alone only if the master is open, the combo already shows the entry and
      // the list was open before. This is the case of simply returning to the screen.
      if (!(master && master->Active() && DBLookupFilter->Text() == stored && wasOpen)) {
        DBLookupFilter->SetText(stored);
        ApplyFilter();
      }
    } else if (lookup->Fields().Count() > 0) {
      // With nothing stored, or an entry that is gone, the combo takes the row the list stands on.
      // If it already shows that text, no filter is applied.
      const std::string current = lookup->Fields()[0]->AsString();
      if (DBLookupFilter->Text() != current) {
        DBLookupFilter->SetText(current);
        ApplyFilter();
      }
    }
  }
  if (GridChild->isVisibleTo(this)) ChildLevelChanged(GridChild->ActiveLevel());
  // Set before the child queries are linked, so the data module already knows what kind of record
  // the screen works on.
  Data().SetCurrentRecordType(static_cast<uint8_t>(RecordType()));
  LinkChildQueries();
}

void TFormBaseGrid::SyncCurrentRecord() {
  TFormBaseEmbedded::SyncCurrentRecord();
  // A screen without a bound dataset has no record to report.
  if (tvds::TDataSet* dataSet = MasterDataSet()) Data().SetCurrentRecord(*dataSet);
}

// ---------------------------------------------------------------- filtering

std::string TFormBaseGrid::LookupFilterText() {
  // The list's first field is what the user reads, the second the condition that goes with it. Its
  // current row therefore decides the filter. No list, fewer than two fields or no rows all mean
  // "no condition".
  tvds::TDataSet* lookup = DBLookupFilter->LookupDataSet();
  if (!lookup) return "";
  lookup->Open();
  if (lookup->Fields().Count() < 2 || lookup->IsEmpty()) return "";
  return lookup->Fields()[1]->AsString();
}

std::string TFormBaseGrid::BuildFilterText() {
  std::string text = LookupFilterText();
  if (!text.empty()) {
    const tvdata::TDateTime today = Today();
    // With today at 15 March, :Today is 15 March, :StartCurr 1 March, :StartPrev 1 February and
    // :StartNext 1 April. The previous month is found by stepping one day back from 1 March and
    // taking the first of that month, which also carries over a change of year.
    const tvdata::TDateTime startCurr = FirstOfMonth(today);
    text += " and (IsDeleted = false)";
    ReplaceAllNoCase(text, ":Today", tvdata::TDataModuleData::SqlDateText(true, today));
    ReplaceAllNoCase(text, ":StartCurr", tvdata::TDataModuleData::SqlDateText(true, startCurr));
    ReplaceAllNoCase(text, ":StartPrev",
                     tvdata::TDataModuleData::SqlDateText(true, FirstOfMonth(startCurr - 1)));
    ReplaceAllNoCase(text, ":StartNext",
                     tvdata::TDataModuleData::SqlDateText(true, tvdata::IncMonth(startCurr, 1)));
  } else {
    // Without a chosen condition, deleted rows are still kept out, so the text is not empty in
    // either branch.
    text = "(IsDeleted = false)";
  }
  if (HasDateFilter()) {
    const std::string field = DateFilterField();
    // A screen can have date pickers without naming a field, as when the dates are query
    // parameters. It then gets no date condition here.
    if (!field.empty()) {
      const std::string from = tvdata::TDataModuleData::SqlDateText(true, DateFrom());
      const std::string until = tvdata::TDataModuleData::SqlDateText(true, DateUntil());
      // Both ends belong to the range: a row dated exactly on the from or the until date passes.
      text += " and (" + field + " >= " + from + ") and (" + field + " <= " + until + ")";
    }
  }
  return text;
}

void TFormBaseGrid::ApplyFilter() {
  tvds::TDataSet* dataSet = MasterDataSet();
  if (!dataSet) return;
  const std::string text = BuildFilterText();
  const std::string previous = dataSet->Filter();
  const bool previousFiltered = dataSet->Filtered();
  // Returns when the same text is already in force, which spares the dataset a new filter run and
  // the listeners a pointless notice.
  if (text == previous && previousFiltered == !text.empty()) return;
  FilterChanging();
  try {
    dataSet->SetFilterText(text);
    // The text is set before filtering is switched on, so the dataset isn't filtered by the old
    // one in between.
    dataSet->SetFiltered(!text.empty());
  } catch (const std::exception&) {
    // A text the engine rejects: the previous filter comes back, silently.
    try {
      dataSet->SetFilterText(previous);
      dataSet->SetFiltered(previousFiltered && !previous.empty());
    } catch (const std::exception&) {
    }
  }
  // Runs after a failed change too, so that each FilterChanging above is followed by its
  // counterpart.
  FilterChanged();
}

// Tells whether the chosen entry really narrows the rows. Unlike LookupFilterText it doesn't open
// the list: a closed one counts as no filter.
bool TFormBaseGrid::HasLookupFilter() const {
  tvds::TDataSet* lookup = DBLookupFilter->LookupDataSet();
  return lookup && lookup->Active() && lookup->Fields().Count() >= 2 && !lookup->IsEmpty() &&
         !lookup->Fields()[1]->AsString().empty();
}

void TFormBaseGrid::DBLookupFilterCloseUp() {
  // Stored under the key that ActivateScreen reads, so the choice is back the next time.
  tvdata::IniWriteString(tvdata::AppIniFile(), Section(), "Filter", DBLookupFilter->Text());
  ApplyFilter();
  // A new filter can leave the dataset on another row, so the data module is told the record
  // again.
  if (tvds::TDataSet* dataSet = MasterDataSet()) Data().SetCurrentRecord(*dataSet);
}

// The delayed end of a date change. It does the same as closing the combo, except that there is no
// filter entry to store.
void TFormBaseGrid::DoChangeFilter() {
  ApplyFilter();
  if (tvds::TDataSet* dataSet = MasterDataSet()) Data().SetCurrentRecord(*dataSet);
}

// ---------------------------------------------------------------- date range

tvdata::TDateTime TFormBaseGrid::DateFrom() const {
  // A picker without a value falls back to the last loaded or stored date, so callers always get a
  // usable one.
  return dtpFrom->Value().value_or(FFrom);
}
tvdata::TDateTime TFormBaseGrid::DateUntil() const {
  return dtpUntil->Value().value_or(FUntil);
}
// Setting a picker from code is no change of the user's (as in StoreDateRange's view).
void TFormBaseGrid::SetDateFrom(tvdata::TDateTime value) {
  // The picker signals its change while SetValue is still running, so the flag has to be up around
  // the call. Without it, loading dates would count as an edit by the user.
  FSettingDate = true;
  dtpFrom->SetValue(tvdata::DateOf(value));
  FSettingDate = false;
}
void TFormBaseGrid::SetDateUntil(tvdata::TDateTime value) {
  FSettingDate = true;
  dtpUntil->SetValue(tvdata::DateOf(value));
  FSettingDate = false;
}

std::optional<tvdata::TDateTime> TFormBaseGrid::ParseStoredDate(const std::string& text) {
  int year = 0, month = 0, day = 0;
  char end = 0;
  // The extra %c detects trailing text. "2024-3-5" fills three fields and passes, "2024-3-5x"
  // fills four and is refused, "2024-3" only two and is refused as well.
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &year, &month, &day, &end) != 3) return std::nullopt;
  tvdata::TDateTime value = 0;
  // Numbers that form no date, such as month 13, are refused here.
  if (!tvds::TryEncodeDate(year, month, day, value)) return std::nullopt;
  return value;
}

void TFormBaseGrid::LoadDateRange() {
  if (!HasDateFilter()) return;
  int year, month, day;
  tvds::DecodeDate(Today(), year, month, day);
  auto read = [this](const char* key, tvdata::TDateTime def) {
    std::string text;
    // A failed read leaves the text empty, which doesn't parse and so leads to the default, just
    // like a missing or damaged entry.
    try {
      text = tvdata::AppIniFile().ReadString(Section(), key, "");
    } catch (const std::exception&) {
    }
    return ParseStoredDate(text).value_or(def);
  };
  // Without stored dates the range runs from 1 January of last year to 1 January of next year: at
  // any time in 2024 that is 1 January 2023 to 1 January 2025.
  FFrom = read("DateFrom", tvds::EncodeDate(year - 1, 1, 1));
  FUntil = read("DateUntil", tvds::EncodeDate(year + 1, 1, 1));
  SetDateFrom(FFrom);
  SetDateUntil(FUntil);
}

bool TFormBaseGrid::StoreDateRange() {
  const tvdata::TDateTime from = tvdata::DateOf(DateFrom());
  const tvdata::TDateTime until = tvdata::DateOf(DateUntil());
  // Compared as whole days against the last stored range. The result tells the caller whether
  // there is anything to re-filter, so an unchanged range causes neither a write nor a query.
  if (from == FFrom && until == FUntil) return false;
  tvini::TIniFile& ini = tvdata::AppIniFile();
  // Written in the unquoted form, which ParseStoredDate can read back. The filter text uses the
  // other form.
  tvdata::IniWriteString(ini, Section(), "DateFrom", tvdata::TDataModuleData::SqlDateText(false, from));
  tvdata::IniWriteString(ini, Section(), "DateUntil", tvdata::TDataModuleData::SqlDateText(false, until));
  FFrom = from;
  FUntil = until;
  return true;
}

void TFormBaseGrid::dtpFromChange() {
  if (!HasDateFilter()) return;
  // Typing a date raises several changes in a row. Each is stored at once, but the filter waits
  // half a second under one identifier, so that a burst ends in a single run.
  if (StoreDateRange())
    Queue(500, tvdata::doReplaceQueued, "ChangeFilter", [](TFormBaseGrid& form) { form.DoChangeFilter(); });
}

// ---------------------------------------------------------------- the master view

tvds::TDataSource* TFormBaseGrid::MasterDataSource() const {
  return tvMaster->DataSource();
}

tvds::TDataSet* TFormBaseGrid::MasterDataSet() const {
  tvds::TDataSource* source = MasterDataSource();
  // Null until the grid is bound, which is why callers check it before use.
  return source ? source->DataSet() : nullptr;
}

int TFormBaseGrid::SelectedRowCount() const {
  return tvMaster->SelectedRowCount();
}

int64_t TFormBaseGrid::FooterSummaryCurrency(TGridTableView& view, int item) {
  // The namespace must be spelled out: the bare name would find this member first and call itself.
  return tvwidgets::FooterSummaryCurrency(view, item);
}

void TFormBaseGrid::ScrollByWheel(TGridTableView& view, int delta, bool& handled) {
  // The wheel moves the focus by one row per event, whatever the size of the delta. It is held at
  // the ends: on row 9 of 10 rows, counted from 0, scrolling down gives 10 and is set back to 9.
  // An empty view ends at -1 and nothing is focused.
  const int focused = view.FocusedRow();
  int row = delta < 0 ? focused + 1 : focused - 1;
  if (row >= view.RowCount()) row = view.RowCount() - 1;
  if (row < 0) row = view.RowCount() > 0 ? 0 : -1;
  if (row >= 0) {
    view.SetFocusedRow(row);
    // The old selection is dropped, so the focused row is the only one selected and actions on
    // selected rows match what the user sees.
    view.ClearSelection();
    view.SelectRow(row);
  }
  // Set even when nothing moved, so the view doesn't scroll on its own as well.
  handled = true;
}

void TFormBaseGrid::ScrollByWheel(tvwidgets::TGridCardView& view, int delta, bool& handled) {
  // The same stepping and limits as for rows, but cards have no selection to carry along.
  const int focused = view.FocusedCard();
  int card = delta < 0 ? focused + 1 : focused - 1;
  if (card >= view.CardCount()) card = view.CardCount() - 1;
  if (card < 0) card = view.CardCount() > 0 ? 0 : -1;
  if (card >= 0) view.SetFocusedCard(card);
  handled = true;
}

void TFormBaseGrid::tvMasterCellDblClick(TGridTableView&, int, tvwidgets::TGridColumn&, bool& handled) {
  handled = true;
  EditMasterRecord();
}

void TFormBaseGrid::tvMasterKeyPress(TGridTableView&, QKeyEvent& event, bool&) {
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) EditMasterRecord();
}

void TFormBaseGrid::tvMasterCellClick(TGridTableView&, int, tvwidgets::TGridColumn& column) {
  // Only a hyperlink column with a handler reacts to a single click; a click elsewhere just moves
  // the focus.
  const tvwidgets::TGridColumnProperties& properties = column.Properties();
  if (properties.Kind == tvwidgets::TGridEditorKind::Hyperlink && properties.OnStartClick)
    properties.OnStartClick(*this);
}

void TFormBaseGrid::tvMasterFocusedRecordChanged(TGridTableView&, int, int) {
  // Keeps the data module on the focused row, because its actions work on the current record and
  // aren't told a row themselves.
  if (tvds::TDataSet* dataSet = MasterDataSet()) Data().SetCurrentRecord(*dataSet);
}

void TFormBaseGrid::tvMasterDataControllerFilterBeforeChange(TGridTableView&) {
  // The grid writes the dates of its column filters as 'yyyy-mm-dd' already.
}

void TFormBaseGrid::tvDetailCellDblClick(TGridTableView& view, int, tvwidgets::TGridColumn&, bool& handled) {
  // The detail row must become the current record before the edit starts; otherwise the master's
  // record would still be the current one.
  if (tvds::TDataSource* source = view.DataSource())
    if (tvds::TDataSet* dataSet = source->DataSet()) Data().SetCurrentRecord(*dataSet);
  handled = true;
  EditDetailRecord();
}

// ---------------------------------------------------------------- child grid and reports menu

void TFormBaseGrid::GridChildActiveTabChanged(tvwidgets::TGrid&, tvwidgets::TGridLevel* level) {
  ChildLevelChanged(level);
}

void TFormBaseGrid::LinkChildQueries() {
  // The child queries follow the screen's record from its activation on, whichever tab shows:
  // "Add contacts", "Add photo" and "Add log" may come before their tab was ever shown.
  // Screens without the child grid (the income screen) offer none of them.
  if (!HasMasterDataSource() || !GridChild->isVisibleTo(this)) return;
  Data().LinkPhotos(MasterDataSource(), RecordType());
  Data().LinkLogs(MasterDataSource(), RecordType());
  // Contacts are linked only on screens that made the tab, so other screens leave the shared
  // contact query as it is.
  if (lvContacts) Data().LinkChildContacts(MasterDataSet());
}

std::vector<int32_t> TFormBaseGrid::SelectedIds(const char* idField) const {
  std::vector<int32_t> ids;
  for (int row : tvMaster->SelectedRows()) {
    // Rows without an id, such as a null value, are left out, so the result can be shorter than
    // the selection.
    const QVariant id = tvMaster->Value(row, idField);
    if (id.isValid() && !id.isNull()) ids.push_back(id.toInt());
  }
  return ids;
}

std::string TFormBaseGrid::JoinSelected(tvds::TDataSet& dataSet, const char* idField,
                                        const std::function<std::string(tvds::TDataSet&)>& value) const {
  std::string joined;
  for (int32_t id : SelectedIds(idField)) {
    // Locate moves the dataset's cursor and it isn't put back. Ids that aren't found add nothing,
    // not even a comma: with 3, 7 and 9 selected and 7 missing, the result is the values of 3 and
    // 9 with one comma between them.
    if (!dataSet.Locate(idField, tvds::TVariant(id), 0)) continue;
    if (!joined.empty()) joined += ",";
    joined += value(dataSet);
  }
  return joined;
}

// Call it before FormCreate, so that the new view's saved layout is restored with the others, and
// before AddChildAddButtons, which looks for the tab.
void TFormBaseGrid::MakeContactsTab(int position) {
  tvContacts = new TGridTableView("tvContacts", true);
  tvContacts->SetDataSource(Data().DataSource("dscChildContact"));
  tvContacts->SetEditable(false);
  tvwidgets::TGridBand& contactBand = tvContacts->AddBand("tvContactsBand", "");
  for (const char* field : {"Category", "LastName", "FirstName", "Title", "DOB", "Company", "Email",
                            "MobilePhone", "HomePhone", "WorkPhone", "ContactAddress", "Notes"})
    tvContacts->AddColumn(QString("tvContacts") + field, field).SetBand(&contactBand);
  for (const char* field :
       {"ContactId", "TenantId", "PropertyId", "IsDeleted", "Active", "CustomString1", "CustomString2",
        "CustomString3", "CustomNumber1", "CustomNumber2", "CustomNumber3", "CustomDate1", "IndexName"}) {
    TGridColumn& column = tvContacts->AddColumn(QString("tvContacts") + field, field);
    column.SetBand(&contactBand);
    column.SetVisible(false);
  }
  // The sort column is one of the hidden ones, so the order holds without showing the text it is
  // based on.
  tvContacts->ColumnByField("IndexName")->SetDesignSortOrder(tvwidgets::TGridSortOrder::Ascending);
  tvContacts->OnCellDblClick = [this](TGridTableView&, int, TGridColumn&, bool& handled) {
    handled = true;
    Data().EditContact();
  };
  tvContacts->OnMouseWheel = [this](TGridTableView& v, int delta, bool& handled) {
    ScrollByWheel(v, delta, handled);
  };
  lvContacts = &GridChild->InsertLevel(position, "lvContacts", "Contacts", *tvContacts);
  AddGridView(*tvContacts);
  MenuContactsAdv = new tvwidgets::TPopupMenu("MenuContactsAdv", this);
  // Without actions the menu stays empty and isn't attached, so a right click offers no blank
  // popup.
  if (!FServices.FindAction) return;
  for (const tvdata::TMenuSpec& spec : tvdata::MenuCatalogue()) {
    if (spec.Name != "MenuContactsAdv") continue;
    try {
      tvwidgets::BuildActionMenu(*MenuContactsAdv, spec.Items, FServices.FindAction);
    } catch (const tvwidgets::EMenuActionMissing&) {
      // Left empty where the actions are not bound (a screen made without the main window).
    }
  }
  tvContacts->SetPopupMenu(MenuContactsAdv);
}

void TFormBaseGrid::AddChildAddButtons() {
  const auto add = [this](const char* name, tvwidgets::TPopupMenu* menu) {
    QAction* action = FServices.FindAction ? FServices.FindAction(name) : nullptr;
    if (!action) return;
    tvwidgets::TToolBarButton& button = ToolBarMain->AddButton(*action);
    if (menu) button.SetDropDownMenu(menu, tvwidgets::TToolBarButton::TMenuKind::DropDown);
  };
  // The contact button appears only if MakeContactsTab ran before, which also made the menu used
  // here.
  if (lvContacts) add("ActionContactAdd", MenuContactsAdv);
  add("ActionPhotoAdd", MenuPhotos);
  add("ActionLogsAddDialog", nullptr);
}

void TFormBaseGrid::ChildLevelChanged(tvwidgets::TGridLevel* level) {
  if (!level) return;
  // The null check above matters for this comparison: on a screen without a contacts tab
  // lvContacts is null, and a null level would match it.
  if (level == lvPhotos || level == lvLogs || level == lvContacts) LinkChildQueries();
  if (level == lvLogs) {
    tvds::TStringList codes;
    // Read again each time the logs tab comes up, so codes edited in the meantime show in the
    // combo.
    Data().ListCodeDescriptions("CTGY8", codes);
    if (tvwidgets::TGridColumn* category = tvLogs->ColumnByName("tvLogsCategory")) {
      // A copy is changed and set back, which keeps the combo kind and the sorting and replaces
      // only the entries.
      tvwidgets::TGridColumnProperties properties = category->Properties();
      properties.Items.clear();
      for (int i = 0; i < codes.Count(); ++i) properties.Items.push_back(codes[i]);
      category->SetProperties(properties);
    }
  }
}

void TFormBaseGrid::cvPhotosDblClick() {
  if (tvdata::TDataAction* edit = Data().Action("ActionPhotoEdit")) edit->Execute();
}

void TFormBaseGrid::MenuReportsPopup() {
  // The dummy's visibility doubles as the "not filled yet" mark. The first popup adds the reports
  // and hides it; later ones return here, so items aren't added twice.
  if (!MenuReportDummy->isVisible()) return;
  std::vector<std::string> names;
  const std::string category = tvdata::TDataModuleData::ReportCategory(RecordType());
  // No category for the record type, or no reports module, leaves the list empty and the first
  // separator hidden.
  if (!category.empty() && FServices.Reports) names = FServices.Reports->GetReportNames(category, false);
  if (!names.empty()) {
    MenuSeparator1->setVisible(true);
    for (const std::string& name : names) {
      auto* item = new tvwidgets::TMenuItem(QString(), MenuReports);
      item->setText(tvwidgets::TextToQString(name));
      item->SetHint(tvwidgets::TextToQString("Print report: " + name));
      // The items borrow the dummy's click handler and are enabled only if it has one, so a screen
      // has to set that handler before the menu first opens.
      item->SetOnClick(MenuReportDummy->OnClick());
      item->setEnabled(MenuReportDummy->HasOnClick());
      MenuReports->InsertBefore(MenuReportDummy, *item);
    }
  }
  MenuReportDummy->setVisible(false);
}

// ---------------------------------------------------------------- layouts and toolbar options

int TFormBaseGrid::ChildGridHeight() const {
  const QList<int> sizes = SplitterGrids1->sizes();
  // The splitter's sizes count only once the grid is really on screen. Before that the remembered
  // height is returned, so an unfinished layout is never stored as the user's choice.
  if (sizes.size() == 2 && sizes[0] > 0 && GridChild->isVisible()) return sizes[1];
  return FChildHeight;
}

void TFormBaseGrid::SetChildGridHeight(int pixels) {
  FChildHeight = pixels;
  const QList<int> sizes = SplitterGrids1->sizes();
  const int total = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
  // With 700 pixels in total and 300 wanted, the master gets 400. Before the first layout, or when
  // the request exceeds the space, the value is only remembered.
  if (total > pixels) SplitterGrids1->setSizes({total - pixels, pixels});
}

std::string TFormBaseGrid::LayoutName(const QWidget& view) {
  // Gives names such as "TFormContact_tvMaster". Stored layouts are found by this name, so
  // renaming a class or a view loses what users have saved.
  return FClassName.toStdString() + "_" + view.objectName().toStdString() + LayoutNameSuffix();
}

void TFormBaseGrid::RestoreViewLayout(TGridTableView& view) {
  tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), view, LayoutName(view));
}

void TFormBaseGrid::StoreViewLayout(TGridTableView& view) {
  tvwidgets::StoreGridLayout(tvdata::AppIniFile(), view, LayoutName(view));
}

void TFormBaseGrid::RestoreLayouts() {
  tvini::TIniFile& ini = tvdata::AppIniFile();
  try {
    if (GridChild->isVisibleTo(this)) {
      // The marker counts as 1 until SaveLayouts writes 0. Until then a screen with a child grid
      // leaves here and keeps its whole design, grids and toolbars included.
      if (ini.ReadInteger(LayoutsSection, ResetKey, 1) != 0) return;
      // The first time, the designed height is written down; afterwards the stored one is applied
      // if it differs.
      if (!ini.ValueExists(Section(), ChildHeightKey)) {
        ini.WriteInteger(Section(), ChildHeightKey, ChildGridHeight());
      } else {
        const int height = static_cast<int>(ini.ReadInteger(Section(), ChildHeightKey, ChildGridHeight()));
        if (height != ChildGridHeight()) SetChildGridHeight(height);
      }
    }
  } catch (const std::exception&) {
    // A damaged marker or height: the layout stays as designed.
  }
  for (TGridTableView* view : GridViews()) RestoreViewLayout(*view);
  for (tvwidgets::TGridCardView* view : CardViews())
    tvwidgets::RestoreGridLayout(tvdata::AppIniFile(), *view, LayoutName(*view));
  AdvDockPanel->RestoreState();
}

void TFormBaseGrid::SaveLayouts() {
  try {
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // Clears the marker that RestoreLayouts checks, so the layouts written below are read the next
    // time.
    ini.WriteInteger(LayoutsSection, ResetKey, 0);
    if (GridChild->isVisibleTo(this)) ini.WriteInteger(Section(), ChildHeightKey, ChildGridHeight());
    for (TGridTableView* view : GridViews()) StoreViewLayout(*view);
    for (tvwidgets::TGridCardView* view : CardViews())
      tvwidgets::StoreGridLayout(ini, *view, LayoutName(*view));
    // Saving needs persistence switched on, so this comes before SaveState; FormDestroy switches
    // it off.
    AdvDockPanel->SetPersistenceEnabled(true);
    AdvDockPanel->SaveState();
  } catch (const std::exception&) {
    // The close goes on whatever the settings file does.
  }
}

bool TFormBaseGrid::GetShowTextOnButtons() {
  return ReadOption("ShowTextOnButtons", true);
}
bool TFormBaseGrid::GetShowFilterToolbar() {
  return ReadOption("ShowFilterToolbar", false);
}
void TFormBaseGrid::SetShowTextOnButtons(bool value) {
  tvdata::AppIniFile().WriteInteger(OptionsSection, "ShowTextOnButtons", value ? 1 : 0);
}
void TFormBaseGrid::SetShowFilterToolbar(bool value) {
  tvdata::AppIniFile().WriteInteger(OptionsSection, "ShowFilterToolbar", value ? 1 : 0);
}

void TFormBaseGrid::SetButtonTextMode(tvwidgets::TToolBarButton& button, bool showCaption) {
  button.SetTextMode(showCaption);
}

void TFormBaseGrid::SetSeparatorTextMode(tvwidgets::TToolBarSeparator& separator, bool showCaption) {
  separator.SetTextMode(showCaption);
}

void TFormBaseGrid::ApplyToolbarOptions() {
  const bool showText = GetShowTextOnButtons();
  // The toolbars carry the text mode to each of their buttons and separators.
  for (tvwidgets::TToolBar* bar : {ToolBarMain, ToolBarFilter, ToolBarSecondary, ToolbarDateFilter})
    bar->SetTextMode(showText);
  // The setting says "locked" while the views ask what is allowed, hence the negation. Unlocking
  // works through the same calls, as both states are written each time.
  const bool lock = Data().Services().Settings.GetLockGrid();
  for (TGridTableView* view : GridViews()) {
    // A view not bound to data is passed over, and the band settings apply only to views that have
    // bands.
    if (!view->DataSource()) continue;
    view->SetColumnSizing(!lock);
    view->SetColumnMoving(!lock);
    if (view->Banded()) {
      view->SetBandMoving(!lock);
      view->SetBandSizing(!lock);
    }
  }
}

}  // namespace tvui
