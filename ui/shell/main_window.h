#pragma once
// TFormMain: the main window. At the left the navigation bar mxOutlookBarPro2 (one group "Main",
// nine buttons the user can reorder, each linked to its view action); at the right Panel1 with
// the page title LabelPageTitle over ExtPageControl2, a stack of nine pages (tab sheets), one per
// list screen; the main menu AdvMainMenu1; the status bar StatusBar1 (panels 300, 300 and 50
// pixels: nothing, the hints and progress texts, the progress bar).
//
// - Creation (FormCreate): the progress bar, the UI font rule, the data module's OnRefreshScreen,
//   the navigation order from "OutlookBar", the geometry from "FormMain" (qrwFormSize1); the
//   window registers with the Qt shell services for progress, cursor and current screen.
// - The first show (FormShow): the caption, the start-up dialog queued for 1000 ms, the screens
//   embedded and the start page shown, the start-up calculations queued for 5000 ms, the unpaid
//   rent events, the alarm timer at 30 seconds.
// - Close (FormCloseQuery, then FormClose): the geometry, the database disconnected, the screens'
//   layouts, the navigation order.
//
// Its actions (its own, the data module's and the reports module's) are bound through one
// TActionBinder that the window owns; Actions() finds them by name. The process-wide reference
// FormMain() is set while the window lives.
//
// The data module, the shell services and the reports module must outlive the window. GUI thread
// only.

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/utilities.h"
#include "platform/widgets/bars/nav_bar.h"
#include "platform/widgets/bars/popup_menu.h"
#include "ui/action_binding.h"
#include "ui/shell/form_base_embedded.h"
#include "ui/shell/qt_shell_services.h"

namespace tvdata {
class TDataModuleData;
class TDataModuleReports;
}  // namespace tvdata

namespace tvui {

class TqrwFormSize;

// A page of ExtPageControl2; it knows the screen placed in it.
class TTabSheet : public QWidget {
 public:
  TTabSheet(const QString& name, QWidget* parent);
  TFormBaseEmbedded* Screen() const { return FScreen; }
  void SetScreen(TFormBaseEmbedded* screen) { FScreen = screen; }

 private:
  QPointer<TFormBaseEmbedded> FScreen;
};

class TFormMain : public QMainWindow, public TMainWindowServices {
 public:
  TFormMain(tvdata::TDataModuleData& data, TQtShellServices& shell);
  ~TFormMain() override;
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // The menu items of the reports module's actions take them from now on.
  void LinkReportsModule(tvdata::TDataModuleReports& reports);
  // The reports module linked last, or nullptr before any (the screens run their reports there).
  tvdata::TDataModuleReports* LinkedReports() const { return FReports; }

  // ---- the main-window services
  void SetProgress(const std::string& text, double fraction) override;
  void SetBusyCursor(bool busy) override;
  std::optional<tvdata::TScreenInfo> CurrentScreen() override;
  TFormBaseEmbedded* CurrentScreenForm() const { return FCurrentScreen; }
  bool HasCurrentScreen() const { return FCurrentScreen != nullptr; }
  void RefreshCurrentScreen();
  void DatabaseChanged();
  void ApplyToolbarOptionsToScreens();

  // ---- pages
  void ShowPage(TTabSheet& sheet, bool syncOutlookBar);
  TFormBaseEmbedded* ScreenOfSheet(const TTabSheet& sheet) const { return sheet.Screen(); }
  TTabSheet& Sheet(const QString& name) const;
  void EmbedListForms();
  void EmbedScreen(TFormBaseEmbedded& screen, TTabSheet& sheet);
  void PlaceScreen(TFormBaseEmbedded& screen, TTabSheet& sheet);

  // ---- caption, recent items, navigation order
  void UpdateCaption();
  // "%s - %s: %s" of the title, the short version text and the database string.
  static QString CaptionText(const std::string& title, const tvdata::TFileVersion& version,
                             const std::string& database);
  void RebuildRecentItems();
  void RecentItemClick(tvwidgets::TMenuItem& item);
  // A recent entry's caption: a local database's file name, a server's text after the colon of
  // its port (the whole entry without one).
  static QString RecentItemCaption(const std::string& entry);
  void LoadOutlookOrder();
  void SaveOutlookOrder();

  // ---- start-up steps
  void ShowStartupDialog();
  void StartupCalculations();

  void Logging1Click();
  void ShowAbout();

  // Called each time the window has closed (the main block ends its loop there).
  void SetOnClosed(std::function<void()> handler) { FOnClosed = std::move(handler); }

  TActionBinder& Actions() { return FBinder; }
  tvwidgets::TNavBar& OutlookBar() const { return *FOutlookBar; }
  QStackedWidget& PageControl() const { return *FPages; }
  QLabel& PageTitle() const { return *FPageTitle; }
  QLabel& HintPanel() const { return *FPanels[1]; }
  QProgressBar& ProgressBar() const { return *FProgressBar; }
  TqrwFormSize& FormSize() const { return *FFormSize; }
  tvwidgets::TPopupMenu& RecentItems() const { return *FRecentItems; }
  tvdata::TDataModuleData& Data() const { return FData; }

  // The delays of the two start-up steps.
  static constexpr int StartupDialogDelayMs = 1000;
  static constexpr int StartupCalculationsDelayMs = 5000;
  static constexpr int AlertSeconds = 30;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildActions();
  void BuildLayout();
  void BuildMenu();
  void BuildStatusBar();
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  tvdata::TDataAction& AddAction(const tvdata::TActionSpec& spec, tvdata::TDataAction::THandler execute);
  QAction* FindAction(const std::string& name) const;
  tvwidgets::TPopupMenu& AddMenu(const QString& name, const QString& title);
  void AddMenuItems(tvwidgets::TPopupMenu& menu, const std::vector<std::string>& items);

  tvdata::TDataModuleData& FData;
  TQtShellServices& FShell;
  std::vector<std::unique_ptr<tvdata::TDataAction>> FOwnActions;
  TActionBinder FBinder;
  tvwidgets::TNavBar* FOutlookBar = nullptr;
  QLabel* FPageTitle = nullptr;
  QStackedWidget* FPages = nullptr;
  std::vector<TTabSheet*> FSheets;
  QLabel* FPanels[2] = {nullptr, nullptr};
  QWidget* FProgressPanel = nullptr;
  QProgressBar* FProgressBar = nullptr;
  TqrwFormSize* FFormSize = nullptr;
  tvwidgets::TPopupMenu* FRecentItems = nullptr;
  tvwidgets::TMenuItem* FLogging = nullptr;
  std::vector<tvwidgets::TMenuItem*> FReportItems;
  tvdata::TDataModuleReports* FReports = nullptr;
  QPointer<TFormBaseEmbedded> FCurrentScreen;
  std::function<void()> FOnClosed;
  bool FShown = false;
  bool FClosed = false;
};

// The main window while it lives; nullptr before and after.
TFormMain* FormMain();

// The progress report: the main window's SetProgress, nothing without a main window.
void ShowProgress(const std::string& text, double fraction);

}  // namespace tvui
