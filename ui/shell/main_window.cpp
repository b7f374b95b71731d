/*
 * Assembles the main window and steers which embedded screen is current. The constructor builds
 * pages, actions, menus and status bar in that order, as each step looks up what an earlier one
 * made; the screens themselves are embedded at the first show. Navigation goes through ShowPage,
 * which moves FCurrentScreen, and the refresh callback, the ticks and the page title all follow
 * that pointer. Closing saves the geometry, the list layouts and the button order, and the
 * destructor withdraws the callbacks and timers that refer to the window.
 */
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/database_lifecycle.h"
#include "data/database_string.h"
#include "data/delayed_calls.h"
#include "data/ini_helpers.h"
#include "data/settings_folders.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/form_size.h"
#include "ui/shell/main_window_links.h"
#include "ui/shell/screens.h"

namespace tvui {

namespace {

// The window that FormMain and ShowProgress reach; null before the constructor has passed
// FormCreate and after destruction.
TFormMain* GFormMain = nullptr;

constexpr const char* OutlookSection = "OutlookBar";
constexpr const char* MruSection = "MRU ITEMS";
// The shared timer knows the two start-up calls by these names: FormShow schedules under them and
// the destructor cancels by them, so both places must use the same text.
constexpr const char* StartupDialogCall = "TFormMain.ShowStartupDialog";
constexpr const char* StartupCalculationsCall = "TFormMain.StartupCalculations";

// The navigation buttons in their design order, with the view action each is linked to.
struct TButtonDesign {
  const char* Name;
  const char* Caption;
  const char* Action;
};
// The order here is the bar's order until LoadOutlookOrder applies a saved one. Name is what the
// settings file stores for a position, so a renamed button no longer matches its saved entry.
// ShowPage finds a button by comparing its text with the screen's caption, so Caption has to agree
// with that too.
constexpr TButtonDesign OutlookButtons[] = {
    {"mxButtonTenant", "Tenants", "ActionViewTenants"},
    {"mxButtonProperties", "Properties", "ActionViewProperties"},
    {"mxButtonIncome", "Income", "ActionViewIncome"},
    {"mxButtonExpenditure", "Expenses", "ActionViewExpenditure"},
    {"mxButtonContacts", "Contacts", "ActionViewContacts"},
    {"mxButtonPlanner", "Planner", "ActionViewPlanner"},
    {"mxButtonInspections", "Inspections", "ActionViewInspections"},
    {"mxButtonAccounts", "Accounts", "ActionViewAccounts"},
    {"mxButtonRecycle", "Recycle Bin", "ActionViewRecycle"},
};

// The view actions: the page each shows, and whether it is ticked while its screen is current.
struct TViewAction {
  tvdata::TActionSpec Spec;
  const char* Sheet;
  // False leaves the action without an update handler in BuildActions, so it gets no tick from
  // there.
  bool Ticked;
};
// Made at the first call and kept for the life of the program, so the reference stays valid.
const std::vector<TViewAction>& ViewActions() {
  static const std::vector<TViewAction> actions = {
      {{"ActionViewProperties", "Properties", "View Properties page", "View"}, "TabSheetProperty", true},
      {{"ActionViewTenants", "Tenants", "View Tenants page", "View"}, "TabSheetTenant", true},
      {{"ActionViewInspections", "Inspections", "View property Inspections page", "View"},
       "TabSheetInspection",
       true},
      {{"ActionViewIncome", "Income", "View Income page", "View"}, "TabSheetIncome", true},
      {{"ActionViewExpenditure", "Expenses", "View Expenses page", "View"}, "TabSheetExpense", true},
      {{"ActionViewRecycle", "Recycle Bin", "View Recycle bin containing deleted items", "View"},
       "TabSheetRecycle",
       true},
      {{"ActionViewPlanner", "Planner", "View Planner", "View"}, "TabSheetPlanner", true},
      {{"ActionViewContacts", "Contacts", "View contacts", "View"}, "TabSheetContacts", false},
      {{"ActionViewAccounts", "Accounts", "", "View"}, "TabSheetAccounts", false},
  };
  return actions;
}

// The clipboard command on the focused editor; editors without it ignore it.
void EditCommand(const char* command) {
  QWidget* focused = QApplication::focusWidget();
  // Looks for an invokable method by its signature, "cut" becoming "cut()", before calling it by
  // name. With no focused widget, or one without the method, nothing happens.
  if (focused && focused->metaObject()->indexOfMethod(QByteArray(command).append("()").constData()) >= 0)
    QMetaObject::invokeMethod(focused, command);
}

// Doubles each ampersand, so that a file named "a&b" shows as it is instead of underlining the b
// as a menu shortcut.
QString MenuCaption(const QString& text) {
  QString caption = text;
  return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Runs a start-up step as the program's timers run their callbacks: a failure reaches the error
// display and the rest of the program goes on.
void Guarded(const std::function<void()>& body) {
  tvwidgets::TApplication::Instance().Guard(body);
}

}  // namespace

TTabSheet::TTabSheet(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  // PlaceScreen adds the screen to this layout; without margins or spacing the screen fills the
  // page to its edges.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

TFormMain* FormMain() {
  return GFormMain;
}

// Does nothing while there is no main window, so callers need not check for one.
void ShowProgress(const std::string& text, double fraction) {
  if (GFormMain) GFormMain->SetProgress(text, fraction);
}

TFormMain::TFormMain(tvdata::TDataModuleData& data, TQtShellServices& shell)
    : QMainWindow(nullptr), FData(data), FShell(shell) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QString::fromLatin1(tvwidgets::TApplication::Title));
  setMinimumSize(600, 460);
  resize(760, 540);
  // The order matters: BuildActions needs the pages and the navigation bar from BuildLayout, and
  // BuildMenu looks up the actions that BuildActions has bound.
  BuildLayout();
  BuildActions();
  BuildMenu();
  BuildStatusBar();

  FFormSize = new TqrwFormSize(this);
  FFormSize->setObjectName(QStringLiteral("qrwFormSize1"));
  FFormSize->SaveKey = "FormMain";
  FFormSize->MagnetDistance = 32;
  FFormSize->SaveUser = false;
  FFormSize->SaveMachine = false;
  FFormSize->CenterScreenIfNotSaved = true;
  FFormSize->MaximiseScreenIfNotSaved = true;
  FFormSize->SetUseApplicationNameForSaveName(false);
  // qrwFormSize1BeforeGetFilename: the geometry lives in the settings file.
  FFormSize->OnBeforeGetFilename = [](TqrwFormSize& sender) { sender.SetSaveName(tvdata::AppIniFileName()); };

  FormCreate();
  // Set after FormCreate, so a ShowProgress call made during the building above finds no window
  // and leaves the unfinished one alone.
  GFormMain = this;
  FShell.SetMainWindow(this);
  // Called once the properties and the file name handler above are in place.
  FFormSize->Loaded();
}

TFormMain::~TFormMain() {
  tvdata::TqrwSharedTimer& timer = FData.Services().Timer;
  // Both callbacks capture this window, so one still pending must not run after it is gone.
  timer.Cancel(StartupDialogCall, 2);
  timer.Cancel(StartupCalculationsCall, 2);
  // Cleared only where they still point to this window, so that another one registered meanwhile
  // keeps its place.
  if (FShell.MainWindow() == this) FShell.SetMainWindow(nullptr);
  if (GFormMain == this) GFormMain = nullptr;
  // These callbacks capture the window as well, while the data module is only referred to here and
  // may outlive it.
  FData.SetRefreshCallback({});
  FData.SetOnDatabaseChange({});
  FData.Lifecycle().OnMRUChange = {};
  // The screens go with their pages; the current one must not be reached on the way.
  FCurrentScreen = nullptr;
}

// ---- building

tvdata::TDataAction& TFormMain::AddAction(const tvdata::TActionSpec& spec,
                                          tvdata::TDataAction::THandler execute) {
  // Held by unique_ptr so that the returned reference, and those the binder receives later, stay
  // valid when the vector grows. An empty handler is not installed.
  FOwnActions.push_back(std::make_unique<tvdata::TDataAction>(spec));
  tvdata::TDataAction& action = *FOwnActions.back();
  if (execute) action.SetOnExecute(std::move(execute));
  return action;
}

// Creates the window's own actions, binds them together with the data module's, and only then
// fills the navigation bar, whose buttons take their icons from the bound actions.
void TFormMain::BuildActions() {
  AddAction({"EditCut1", "Cu&t", "Cut|Move the selection to the clipboard", "Edit", "Ctrl+X"},
            [](tvdata::TDataAction&) { EditCommand("cut"); });
  AddAction({"EditCopy1", "&Copy", "Copy|Copy the selection to the clipboard", "Edit", "Ctrl+C"},
            [](tvdata::TDataAction&) { EditCommand("copy"); });
  AddAction({"EditPaste1", "&Paste", "Paste|Insert the clipboard's contents", "Edit", "Ctrl+V"},
            [](tvdata::TDataAction&) { EditCommand("paste"); });
  AddAction({"FileExit1", "E&xit", "Exit|Close the program", "File"},
            [this](tvdata::TDataAction&) { close(); });
  tvdata::TDataAction& contents =
      AddAction({"HelpContents1", "&Contents", "Help Contents", "Help"},
                [](tvdata::TDataAction&) { MainWindowLinks().ShowHelpContents(); });
  // Sets the action enabled at each update, so Contents does not depend on any other state.
  contents.SetOnUpdate([](tvdata::TDataAction& action) { action.SetEnabled(true); });
  AddAction({"ActionHelpAbout", "About", "Show the About dialog", "Help"},
            [this](tvdata::TDataAction&) { ShowAbout(); });
  AddAction({"ActionShowWelcomeScreen", "Show Welcome Screen", "", "Help"},
            [](tvdata::TDataAction&) { MainWindowLinks().ShowWelcome(); });
  AddAction({"ActionOptions", "Options", "Show program options", "File"},
            [this](tvdata::TDataAction&) { FShell.ExecuteOptions(""); });
  for (const TViewAction& view : ViewActions()) {
    // Looked up once and captured by the handlers below. Sheet throws for an unknown name, so a
    // wrong page name in the table fails while the window is being built, not at the first click.
    TTabSheet* sheet = &Sheet(QString::fromLatin1(view.Sheet));
    tvdata::TDataAction& action =
        AddAction(view.Spec, [this, sheet](tvdata::TDataAction&) { ShowPage(*sheet, true); });
    if (view.Ticked)
      action.SetOnUpdate([this, sheet](tvdata::TDataAction& a) {
        // Worked out anew at each update from the page's screen, because no screen is placed yet
        // when the handler is installed. Without a current screen the result is false.
        a.SetChecked(FCurrentScreen && ScreenOfSheet(*sheet) == FCurrentScreen);
      });
  }
  // EditOwners.
  AddAction({"ActionViewOwners", "Owners", "View Owners", "View"},
            [this](tvdata::TDataAction&) { FData.ShowOwners(); });

  // FindAction searches the binder, so both sets must be bound before the buttons below and
  // BuildMenu ask for them.
  FBinder.BindAll(FOwnActions);
  FBinder.BindAll(FData.Actions());

  tvwidgets::TNavGroup& group = *FOutlookBar->Group(0);
  // Each button shows its action's image.
  for (const TButtonDesign& button : OutlookButtons) {
    QAction* action = FindAction(button.Action);
    // A name the binder does not know gives a button without icon or action instead of a crash.
    group.AddButton(QString::fromLatin1(button.Name), QString::fromLatin1(button.Caption),
                    action ? action->icon() : QIcon(), action);
  }
}

void TFormMain::BuildLayout() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("MainClient"));
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  FOutlookBar = new tvwidgets::TNavBar(QStringLiteral("mxOutlookBarPro2"), central);
  FOutlookBar->setFixedWidth(105);
  FOutlookBar->AddGroup(QStringLiteral("mxHeader1"), QStringLiteral("Main"));
  // Group 0 is the one that BuildActions fills and that the order is loaded into and saved from.
  FOutlookBar->SetActiveGroup(0);
  row->addWidget(FOutlookBar);

  auto* panel = new QWidget(central);
  panel->setObjectName(QStringLiteral("Panel1"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  FPageTitle = new QLabel(panel);
  FPageTitle->setObjectName(QStringLiteral("LabelPageTitle"));
  FPageTitle->setFixedHeight(30);
  QFont titleFont = FPageTitle->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(21);
  FPageTitle->setFont(titleFont);
  // The highlighted text on the highlight, as a title bar shows its caption.
  QPalette titlePalette = FPageTitle->palette();
  // Both colours are read from the active group, so the title is given the same pair whether or
  // not the window is active.
  titlePalette.setColor(QPalette::Window, titlePalette.color(QPalette::Active, QPalette::Highlight));
  titlePalette.setColor(QPalette::WindowText,
                        titlePalette.color(QPalette::Active, QPalette::HighlightedText));
  FPageTitle->setPalette(titlePalette);
  FPageTitle->setAutoFillBackground(true);
  column->addWidget(FPageTitle);

  FPages = new QStackedWidget(panel);
  FPages->setObjectName(QStringLiteral("ExtPageControl2"));
  // One empty page for each screen id, in id order. FormClose saves the layouts in this order, and
  // EmbedListForms finds the pages again by the same sheet names.
  for (int i = 0; i < ScreenCount; ++i) {
    auto* sheet =
        new TTabSheet(QString::fromLatin1(ScreenDesign(static_cast<TScreenId>(i)).SheetName), FPages);
    FPages->addWidget(sheet);
    FSheets.push_back(sheet);
  }
  column->addWidget(FPages, 1);
  row->addWidget(panel, 1);
  setCentralWidget(central);
}

tvwidgets::TPopupMenu& TFormMain::AddMenu(const QString& name, const QString& title) {
  auto* menu = new tvwidgets::TPopupMenu(name, this);
  menu->setTitle(title);
  menu->SetImageSize(24);
  menuBar()->addMenu(menu);
  return *menu;
}

// Gives null for a name that is not bound, which covers the reports actions until
// LinkReportsModule has run.
QAction* TFormMain::FindAction(const std::string& name) const {
  return FBinder.Find(name);
}

void TFormMain::AddMenuItems(tvwidgets::TPopupMenu& menu, const std::vector<std::string>& items) {
  tvwidgets::BuildActionMenu(menu, items, [this](const std::string& name) { return FindAction(name); });
}

void TFormMain::BuildMenu() {
  menuBar()->setObjectName(QStringLiteral("AdvMainMenu1"));
  tvwidgets::TPopupMenu& file = AddMenu(QStringLiteral("MenuFile"), QStringLiteral("File  "));
  AddMenuItems(file, {"ActionCreateDatabase", "ActionOpenDatabase", "ActionOpenServerDatabase", "-",
                      "ActionBackupDatabase", "ActionRestoreDatabase", "ActionRepairDatabase", "-",
                      "ActionPasswordProtect", "ActionRemovePassword", "-"});
  FRecentItems = &file.AddSubmenu(QStringLiteral("MenuRecentItems"), QStringLiteral("Recent items"));
  FRecentItems->SetImageSize(16);
  // Stays disabled until RebuildRecentItems finds at least one entry.
  FRecentItems->menuAction()->setEnabled(false);
  AddMenuItems(file, {"-", "FileExit1"});

  tvwidgets::TPopupMenu& add = AddMenu(QStringLiteral("MenuAdd"), QStringLiteral("Add  "));
  AddMenuItems(add, {"ActionMenuAddProperty", "ActionMenuAddTenant", "ActionMenuAddInspection",
                     "ActionMenuAddIncome", "ActionMenuAddExpense", "ActionMenuAddPlannerItem"});

  tvwidgets::TPopupMenu& view = AddMenu(QStringLiteral("MenuView"), QStringLiteral("View  "));
  AddMenuItems(view,
               {"ActionViewContacts", "ActionViewExpenditure", "ActionViewIncome", "ActionViewInspections",
                "ActionViewPlanner", "ActionViewProperties", "ActionViewRecycle", "ActionViewTenants", "-",
                "ActionViewOwners", "-", "ActionViewRecurringExpense", "ActionViewRecurringIncome", "-"});
  // The reports module's items follow its actions once it is made (LinkReportsModule).
  tvwidgets::TMenuItem& reports =
      view.AddItem(QStringLiteral("ActionShowAllReports"), QStringLiteral("Reports"));
  // The item's object name is the name of its action. LinkReportsModule uses it to find the
  // action, so the two must stay the same; until then the item is disabled.
  reports.setEnabled(false);
  FReportItems.push_back(&reports);

  tvwidgets::TPopupMenu& tools = AddMenu(QStringLiteral("MenuTools"), QStringLiteral("Tools  "));
  tvwidgets::TMenuItem& editReport =
      tools.AddItem(QStringLiteral("ActionEditReport"), QStringLiteral("Edit Report"));
  editReport.setEnabled(false);
  FReportItems.push_back(&editReport);
  AddMenuItems(tools, {"-", "ActionCalculateRents", "-", "ActionOptions", "-"});
  // A plain item without an action: its tick is the state that Logging1Click reads.
  FLogging = &tools.AddItem(QStringLiteral("Logging1"), QStringLiteral("Logging"));
  FLogging->setCheckable(true);
  FLogging->setChecked(false);
  FLogging->SetOnClick([this](tvwidgets::TMenuItem&) { Logging1Click(); });

  tvwidgets::TPopupMenu& help = AddMenu(QStringLiteral("MenuHelp"), QStringLiteral("Help  "));
  AddMenuItems(help, {"HelpContents1", "-", "ActionShowWelcomeScreen", "ActionHelpAbout"});
}

void TFormMain::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setSizeGripEnabled(false);
  // Panels 0 and 1 are text labels. Panel 1 is shared: both the status tips and SetProgress write
  // to it, and the later text replaces the earlier.
  for (int i = 0; i < 2; ++i) {
    FPanels[i] = new QLabel(bar);
    FPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    FPanels[i]->setFixedWidth(300);
    bar->addWidget(FPanels[i]);
  }
  // The third panel has a layout of its own, which FormCreate needs when it adds the progress bar.
  FProgressPanel = new QWidget(bar);
  FProgressPanel->setObjectName(QStringLiteral("StatusBar1Panel2"));
  FProgressPanel->setFixedWidth(50);
  auto* layout = new QHBoxLayout(FProgressPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(FProgressPanel);
}

void TFormMain::LinkReportsModule(tvdata::TDataModuleReports& reports) {
  FReports = &reports;
  // Bound before the loop, since the items are linked to what FindAction then returns for their
  // names.
  FBinder.BindAll(reports.Actions());
  for (tvwidgets::TMenuItem* item : FReportItems) item->Link(FindAction(item->objectName().toStdString()));
}

// ---- creation, show and close

void TFormMain::FormCreate() {
  MainWindowLinks().SetHelpContext(this, 1);
  // Over the whole third panel, which it follows through the panel's layout.
  FProgressBar = new QProgressBar(FProgressPanel);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // SetProgress multiplies its fraction by this maximum, so the bar's value is a whole percentage.
  FProgressBar->setRange(0, 100);
  FProgressBar->setTextVisible(false);
  FProgressBar->hide();
  FProgressPanel->layout()->addWidget(FProgressBar);

  QFont font = this->font();
  // ApplyUiFont changes the font object it is given, here a copy, so every font below is read,
  // adjusted and set again.
  tvwidgets::ApplyUiFont(font);
  setFont(font);
  QFont title = FPageTitle->font();
  tvwidgets::ApplyUiFont(title);
  FPageTitle->setFont(title);
  QFont buttons = FOutlookBar->ButtonFont();
  tvwidgets::ApplyUiFont(buttons);
  FOutlookBar->SetButtonFont(buttons);
  QFont selected = FOutlookBar->SelectedButtonFont();
  tvwidgets::ApplyUiFont(selected);
  FOutlookBar->SetSelectedButtonFont(selected);
  QFont group = FOutlookBar->GroupFont();
  tvwidgets::ApplyUiFont(group);
  FOutlookBar->SetGroupFont(group);
  QFont activeGroup = FOutlookBar->ActiveGroupFont();
  tvwidgets::ApplyUiFont(activeGroup);
  FOutlookBar->SetActiveGroupFont(activeGroup);

  // Whatever screen is current when the data layer asks gets the refresh; before the first
  // ShowPage there is none and the call does nothing.
  FData.SetRefreshCallback([this](tvdata::TDataModuleData&) { RefreshCurrentScreen(); });
  // Needs the buttons that BuildActions added, as it only moves existing ones.
  LoadOutlookOrder();
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events come again whenever the window is hidden and shown. The flag is set before
  // FormShow runs, so a failed start is not repeated by a later show.
  if (FShown) return;
  FShown = true;
  Guarded([this] { FormShow(); });
}

void TFormMain::FormShow() {
  UpdateCaption();
  tvdata::TqrwSharedTimer& timer = FData.Services().Timer;
  // Scheduled ahead of EmbedListForms, which can throw: Guarded then ends FormShow at that point,
  // with this dialog already scheduled but the calculations, rent alarms and alert timer not. The
  // callback has its own Guarded because it runs later, outside the one in showEvent.
  timer.DelayedNotifyEx(StartupDialogDelayMs, this, 0, StartupDialogCall,
                        [this](void*) { Guarded([this] { ShowStartupDialog(); }); });
  EmbedListForms();
  timer.DelayedNotifyEx(StartupCalculationsDelayMs, this, 0, StartupCalculationsCall,
                        [this](void*) { Guarded([this] { StartupCalculations(); }); });
  if (FData.Services().Settings.GetShowUnpaidRentAlarms()) FData.AddUnpaidRentEvents();
  FData.SetAlertTimer(AlertSeconds);
}

void TFormMain::ShowStartupDialog() {
  // One of the two is asked for at each start: the welcome screen if the setting is on, otherwise
  // the start-up tip.
  if (FData.Services().Settings.GetShowWelcomeForm())
    MainWindowLinks().ShowWelcome();
  else
    MainWindowLinks().ShowStartupTip();
}

void TFormMain::StartupCalculations() {
  // Only the rents depend on the setting; the recurring expenses and income are added either way.
  if (FData.Services().Settings.GetAutoCalcRent()) FData.CalculateRents();
  // Read once, so that expenses and income are brought up to the same day even if midnight passes
  // between the two calls.
  const tvdata::TDateTime today = FData.Services().Clock.Today();
  FData.AddRecurringExpenses(tvdata::TDataModuleData::AllRecurringItems, today);
  FData.AddRecurringIncome(tvdata::TDataModuleData::AllRecurringItems, today);
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // Guarded, so a failure to save the geometry is reported and the window still closes.
  Guarded([this] { FormCloseQuery(); });
  if (!FClosed) {
    // FormClose runs for the first close event only, and the flag is set beforehand so that an
    // event arriving meanwhile does not start it again. FOnClosed, in contrast, is called for
    // every close event.
    FClosed = true;
    FormClose();
  }
  event->accept();
  if (FOnClosed) FOnClosed();
}

bool TFormMain::FormCloseQuery() {
  FFormSize->Save();
  return true;
}

// Disconnects the database, then saves the screens' layouts, then the button order. Each step, and
// each screen, is guarded separately, so an error in one is shown and the rest still run. Pages
// without a screen, or with one that is not a TListScreenOperations, are passed over by the cast.
void TFormMain::FormClose() {
  // The help pages are the desktop browser's: there is no help window of the program to close.
  Guarded([this] { FData.DbPrimary().SetConnected(false); });
  // Each screen's layouts, in the order of the pages; one that fails does not keep the others.
  for (TTabSheet* sheet : FSheets)
    if (auto* list = dynamic_cast<TListScreenOperations*>(sheet->Screen()))
      Guarded([list] { list->SaveLayouts(); });
  Guarded([this] { SaveOutlookOrder(); });
}

// ---- status bar

bool TFormMain::event(QEvent* event) {
  // Handled here and reported as done, so QMainWindow does not get to show the tip in its own way.
  if (event->type() == QEvent::StatusTip) {
    // ApplicationEvents1Hint: the long part of the hint into the second panel, never Qt's
    // temporary message over the panels.
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    // "Cut|Move the selection to the clipboard" shows the part after the bar. A tip without a bar
    // is shown whole, and an empty tip clears the panel.
    const qsizetype bar = tip.indexOf(QLatin1Char('|'));
    FPanels[1]->setText(bar < 0 ? tip : tip.mid(bar + 1));
    return true;
  }
  return QMainWindow::event(event);
}

void TFormMain::SetProgress(const std::string& text, double fraction) {
  // Set whatever the fraction is, so an empty text with 0 clears the panel and hides the bar.
  FPanels[1]->setText(tvwidgets::TextToQString(text));
  // The fraction is single precision, as the callers hand it over.
  float f = static_cast<float>(fraction);
  // Zero and negative values end the display, and so does a value that is not a number, since it
  // fails this comparison.
  if (f > 0) {
    if (f > 1) f = 1;
    // Rounded down: 0.256 of 100 gives 25, so the bar reaches 100 only at a full fraction.
    // Anything above 1 was cut to 1 before, so 1.5 gives 100 as well.
    FProgressBar->setValue(static_cast<int>(std::trunc(static_cast<float>(FProgressBar->maximum()) * f)));
    FProgressBar->show();
  } else {
    FProgressBar->hide();
  }
}

void TFormMain::SetBusyCursor(bool busy) {
  if (busy)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

// ---- screens

std::optional<tvdata::TScreenInfo> TFormMain::CurrentScreen() {
  // There is no current screen before the first ShowPage, and none on a page without a screen. The
  // filter is asked for at each call, so it describes the selection of that moment.
  if (!FCurrentScreen) return std::nullopt;
  return tvdata::TScreenInfo{FCurrentScreen->objectName().toStdString(), FCurrentScreen->SelectionFilter()};
}

void TFormMain::RefreshCurrentScreen() {
  if (FCurrentScreen) FCurrentScreen->SyncCurrentRecord();
}

void TFormMain::DatabaseChanged() {
  UpdateCaption();
}

// Pages are fetched by name and their screens cast, so a page that has no screen yet is skipped,
// while a misspelt page name throws from Sheet.
void TFormMain::ApplyToolbarOptionsToScreens() {
  // The bank accounts screen takes changed options up at its next start.
  for (const char* name : {"TabSheetProperty", "TabSheetContacts", "TabSheetTenant", "TabSheetExpense",
                           "TabSheetIncome", "TabSheetRecycle", "TabSheetInspection", "TabSheetPlanner"})
    if (auto* list = dynamic_cast<TListScreenOperations*>(Sheet(QString::fromLatin1(name)).Screen()))
      list->ApplyToolbarOptions();
}

// The comparison is exact, including case. An unknown name is a programming error and throws, so
// callers can use the reference unchecked.
TTabSheet& TFormMain::Sheet(const QString& name) const {
  for (TTabSheet* sheet : FSheets)
    if (sheet->objectName() == name) return *sheet;
  throw std::logic_error("The main window has no page " + name.toStdString());
}

void TFormMain::PlaceScreen(TFormBaseEmbedded& screen, TTabSheet& sheet) {
  // The page becomes the screen's owner and deletes it with itself. Changing the parent also hides
  // a widget in Qt, which is why setVisible follows.
  screen.setParent(&sheet);
  sheet.layout()->addWidget(&screen);
  screen.setVisible(true);
  sheet.SetScreen(&screen);
}

// SetupScreen runs after placement, so a screen can count on its parent and page being there.
void TFormMain::EmbedScreen(TFormBaseEmbedded& screen, TTabSheet& sheet) {
  PlaceScreen(screen, sheet);
  screen.SetupScreen();
}

void TFormMain::EmbedListForms() {
  // A negative amount already shows with the minus sign before the symbol (the currency display
  // formats), which is all the negative-currency step asks for.
  for (int i = 0; i < ScreenCount; ++i) {
    const auto id = static_cast<TScreenId>(i);
    // Every screen is embedded before ShowPage picks one, so that the start page already has its
    // screen to activate.
    EmbedScreen(Screen(id), Sheet(QString::fromLatin1(ScreenDesign(id).SheetName)));
  }
  // "Property" and "Income" open their own pages; any other value, including an empty one, opens
  // the tenants.
  const std::string start = FData.Services().Settings.GetGeneralStartPage();
  const char* sheet = start == "Property" ? "TabSheetProperty"
                      : start == "Income" ? "TabSheetIncome"
                                          : "TabSheetTenant";
  ShowPage(Sheet(QString::fromLatin1(sheet)), true);
  // Each callback is followed by a direct call, because a change made before it was installed was
  // not announced to the window.
  FData.SetOnDatabaseChange([this](tvdata::TDataModuleData&) { DatabaseChanged(); });
  DatabaseChanged();
  FData.Lifecycle().OnMRUChange = [this] { RebuildRecentItems(); };
  RebuildRecentItems();
}

// The one place that changes the current screen. With syncOutlookBar false the navigation bar is
// left as it is.
void TFormMain::ShowPage(TTabSheet& sheet, bool syncOutlookBar) {
  // The old screen is told before the pointer moves. Choosing the current page again also goes
  // through here, so its screen is deactivated and activated once more.
  if (FCurrentScreen) FCurrentScreen->DeactivateScreen();
  FPages->setCurrentWidget(&sheet);
  // Null for a page without a screen; the title then shows only a space and the steps below are
  // skipped.
  FCurrentScreen = ScreenOfSheet(sheet);
  FPageTitle->setText(QStringLiteral(" ") + (FCurrentScreen ? FCurrentScreen->Caption() : QString()));
  FPageTitle->setAutoFillBackground(true);
  if (FCurrentScreen) {
    FCurrentScreen->ActivateScreen();
    // After activation, so the screen takes up the current record in its active state.
    FCurrentScreen->SyncCurrentRecord();
  }
  if (!syncOutlookBar || !FCurrentScreen) return;
  const QString caption = FCurrentScreen->Caption();
  for (int g = 0; g < FOutlookBar->GroupCount(); ++g) {
    tvwidgets::TNavGroup& group = *FOutlookBar->Group(g);
    for (int b = 0; b < group.ButtonCount(); ++b) {
      // The caption decides, ignoring case, and the first match in a group is selected. If no
      // button has the caption, the bar keeps its selection.
      if (group.Button(b)->text().compare(caption, Qt::CaseInsensitive) != 0) continue;
      FOutlookBar->SetActiveGroup(g);
      group.SetSelectedIndex(b);
      break;
    }
  }
}

// ---- caption and recent items

QString TFormMain::CaptionText(const std::string& title, const tvdata::TFileVersion& version,
                               const std::string& database) {
  // One pass over the pattern: a "%" in the path stays as it is.
  return QStringLiteral("%1 - %2: %3")
      .arg(tvwidgets::TextToQString(title), tvwidgets::TextToQString(tvdata::ShortVersionText(version)),
           QFile::decodeName(QByteArray::fromStdString(database)));
}

// Reads the database file afresh, so calling it after a change is enough to bring the title up to
// date.
void TFormMain::UpdateCaption() {
  setWindowTitle(CaptionText(tvwidgets::TApplication::Title, tvdata::GetExeVersion(),
                             FData.Lifecycle().CurrentDatabaseFile()));
}

QString TFormMain::RecentItemCaption(const std::string& entry) {
  std::string caption = entry;
  // A local entry is cut to its file name: "C:\data\rents.db" becomes "rents.db". The backslashes
  // are turned first so that one search serves both separators. Without a separator, rfind gives
  // npos, and adding 1 wraps it to 0, which keeps the whole text.
  if (tvdata::IsLocalDatabaseString(entry)) {
    std::replace(caption.begin(), caption.end(), '\\', '/');
    caption = caption.substr(caption.rfind('/') + 1);
  } else if (const size_t colon = caption.find(':'); colon != std::string::npos) {
    // Other entries lose everything up to the first colon: "server:/data/rents.db" becomes
    // "/data/rents.db". Without a colon the entry is shown unchanged.
    caption = caption.substr(colon + 1);
  }
  return QFile::decodeName(QByteArray::fromStdString(caption));
}

void TFormMain::RebuildRecentItems() {
  FRecentItems->RemoveAfter(nullptr);
  // Read from the settings file at each rebuild, so the menu keeps no list of its own that could
  // go out of step.
  const std::vector<std::string> entries = tvdata::LoadMruList(tvdata::AppIniFile(), MruSection);
  int n = 0;
  for (const std::string& entry : entries) {
    tvwidgets::TMenuItem& item =
        FRecentItems->AddItem(QStringLiteral("RecentItem%1").arg(n++), MenuCaption(RecentItemCaption(entry)));
    // The hint carries the full entry, since the caption has been shortened and cannot be opened.
    // Two databases with the same file name in different folders stay apart this way.
    item.SetHint(QFile::decodeName(QByteArray::fromStdString(entry)));
    item.SetOnClick([this](tvwidgets::TMenuItem& clicked) { RecentItemClick(clicked); });
  }
  FRecentItems->menuAction()->setEnabled(!entries.empty());
}

void TFormMain::RecentItemClick(tvwidgets::TMenuItem& item) {
  const QString hint = item.Hint();
  if (hint.isEmpty()) return;
  // encodeName reverses the decodeName used for the hint, so the lifecycle gets the path in the
  // file system's encoding again.
  FData.Lifecycle().OpenDatabase(QFile::encodeName(hint).toStdString());
}

// ---- navigation order

void TFormMain::LoadOutlookOrder() {
  tvwidgets::TNavGroup& group = *FOutlookBar->Group(0);
  // Key "0" names the first button, "1" the second, and so on. Going upwards, each step settles
  // position p before the next one is filled.
  for (int p = 0; p < group.ButtonCount(); ++p) {
    const std::string name =
        tvdata::IniReadStringDef(tvdata::AppIniFile(), OutlookSection, std::to_string(p), "");
    // The first missing position ends the loading: with only "0" stored, one button is placed and
    // no others are looked up. A stored name that fits no button is passed over and the next
    // position is still read.
    if (name.empty()) break;
    const QString wanted = QString::fromLatin1(name.c_str());
    for (int b = 0; b < group.ButtonCount(); ++b) {
      tvwidgets::TNavButton& button = *group.Button(b);
      if (button.objectName().compare(wanted, Qt::CaseInsensitive) == 0) {
        group.SetButtonIndex(button, p);
        // Leaves the search at once, as the move may have changed the order being walked.
        break;
      }
    }
  }
}

void TFormMain::SaveOutlookOrder() {
  // Writes the object names in their present order under the keys that LoadOutlookOrder reads, "0"
  // to "8" for the nine buttons of the design.
  tvwidgets::TNavGroup& group = *FOutlookBar->Group(0);
  for (int p = 0; p < group.ButtonCount(); ++p)
    tvdata::IniWriteString(tvdata::AppIniFile(), OutlookSection, std::to_string(p),
                           group.Button(p)->objectName().toStdString());
}

// ---- menu handlers

void TFormMain::Logging1Click() {
  // The item ticks itself as it is clicked.
  tvdata::SetLogging(FLogging->isChecked());
}

// Passes this window on as the parent of the box.
void TFormMain::ShowAbout() {
  MainWindowLinks().ShowAbout(this);
}

}  // namespace tvui
