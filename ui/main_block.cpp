#include "ui/main_block.h"

#include <exception>
#include <memory>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/database_lifecycle.h"
#include "data/settings_folders.h"
#include "dbaccess/engine_component.h"
#include "platform/widgets/application.h"
#include "ui/dialogs/alert_window.h"
#include "ui/screens/bank_accounts_screen.h"
#include "ui/screens/contact_screen.h"
#include "ui/screens/expense_screen.h"
#include "ui/screens/inspection_screen.h"
#include "ui/screens/planner_screen.h"
#include "ui/screens/property_screen.h"
#include "ui/screens/recycle_screen.h"
#include "ui/screens/tenant_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/main_window_links.h"
#include "ui/shell/qt_shell_services.h"
#include "ui/shell/screens.h"
#include "ui/shell/tips_dialog.h"

namespace tvui {

namespace {

// Installs an object as the program's instance while it lives.
template <typename T, void (*Install)(T*)>
struct TInstalled {
  explicit TInstalled(T& instance) { Install(&instance); }
  ~TInstalled() { Install(nullptr); }
  TInstalled(const TInstalled&) = delete;
  TInstalled& operator=(const TInstalled&) = delete;
};

}  // namespace

int RunMainBlock(tvwidgets::TApplication& application, const TMainBlockServices& services) {
  MainWindowLinks().InstallHelpFilter();
  auto data = std::make_unique<tvdata::TDataModuleData>(tvdata::TDataModuleServices{
      services.Settings, services.Clock, services.Timer, services.Shell, *dezivadb::DefaultSession()});
  TInstalled<tvdata::TDataModuleData, tvdata::SetDataModuleData> installedData(*data);
  // The alarms' window over this module, unless a window was given before (a test's).
  std::unique_ptr<TAdvAlertWindow> alerts;
  if (!services.Shell.Slots().AlertWindow) {
    alerts = std::make_unique<TAdvAlertWindow>(*data);
    services.Shell.Slots().AlertWindow = [window = alerts.get()]() -> tvdata::TAlertWindow* {
      return window;
    };
  }
  struct TAlertsGone {
    std::unique_ptr<TAdvAlertWindow>& Window;
    TDialogSlots& Slots;
    ~TAlertsGone() {
      if (!Window) return;
      Slots.AlertWindow = {};
      Window.reset();
    }
  } alertsGone{alerts, services.Shell.Slots()};

  // A cancelled start-up dialog asks the application to end and aborts silently: the program
  // ends with no window and no message. Any other failure is shown, and no window opens over a
  // database that did not open.
  std::exception_ptr failure;
  try {
    data->Lifecycle().ConnectDatabase();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    application.ClearTerminateRequest();
    if (application.ErrorKind(failure) == tvwidgets::TErrorKind::Silent) return 0;
    application.ShowError(failure);
    return 1;
  }

  std::unique_ptr<QObject> shared = MainWindowLinks().MakeSharedModule();
  auto window = std::make_unique<TFormMain>(*data, services.Shell);
  auto reports = std::make_unique<tvdata::TDataModuleReports>(
      *data, services.Reports, tvdata::DefaultReportFolders(), tvdata::AppIniFile());
  TInstalled<tvdata::TDataModuleReports, tvdata::SetReportsModule> installedReports(*reports);
  window->LinkReportsModule(*reports);
  // The screens are made when the window first shows; the makers go before the modules do. A
  // maker given before (a test's) stays.
  const bool tenantMaker = !HasScreenMaker(TScreenId::Tenant);
  if (tenantMaker)
    SetScreenMaker(TScreenId::Tenant, [&] { return MakeTenantScreen(*data, reports.get(), *window); });
  const bool plannerMaker = !HasScreenMaker(TScreenId::Planner);
  if (plannerMaker)
    SetScreenMaker(TScreenId::Planner, [&] { return MakePlannerScreen(*data, reports.get(), *window); });
  LinkPlannerActions(*data, *window);
  const bool propertyMaker = !HasScreenMaker(TScreenId::Property);
  if (propertyMaker)
    SetScreenMaker(TScreenId::Property, [&] { return MakePropertyScreen(*data, reports.get(), *window); });
  const bool expenseMaker = !HasScreenMaker(TScreenId::Expense);
  if (expenseMaker)
    SetScreenMaker(TScreenId::Expense, [&] { return MakeExpenseScreen(*data, reports.get(), *window); });
  const bool contactMaker = !HasScreenMaker(TScreenId::Contacts);
  if (contactMaker)
    SetScreenMaker(TScreenId::Contacts, [&] { return MakeContactScreen(*data, reports.get(), *window); });
  const bool inspectionMaker = !HasScreenMaker(TScreenId::Inspection);
  if (inspectionMaker)
    SetScreenMaker(TScreenId::Inspection,
                   [&] { return MakeInspectionScreen(*data, reports.get(), *window); });
  const bool recycleMaker = !HasScreenMaker(TScreenId::Recycle);
  if (recycleMaker) SetScreenMaker(TScreenId::Recycle, [&] { return MakeRecycleScreen(*data, *window); });
  const bool accountsMaker = !HasScreenMaker(TScreenId::Accounts);
  if (accountsMaker)
    SetScreenMaker(TScreenId::Accounts, [&] {
      return MakeBankAccountsScreen(*data, reports.get(), *window, services.Shell.Slots());
    });

  // The loop runs until the main window has closed, whatever other windows are still open.
  // (An exit asked for outside a running loop would end the next modal loop at once.)
  window->SetOnClosed([&application] { application.RequestTerminate(); });
  int status = 0;
  window->show();
  if (services.OnShown) application.Guard([&] { services.OnShown(*window); });
  if (window->isVisible()) status = application.Run();
  application.ClearTerminateRequest();
  UnlinkPlannerActions(*data);
  window.reset();
  if (tenantMaker) SetScreenMaker(TScreenId::Tenant, {});
  if (plannerMaker) SetScreenMaker(TScreenId::Planner, {});
  if (propertyMaker) SetScreenMaker(TScreenId::Property, {});
  if (expenseMaker) SetScreenMaker(TScreenId::Expense, {});
  if (contactMaker) SetScreenMaker(TScreenId::Contacts, {});
  if (inspectionMaker) SetScreenMaker(TScreenId::Inspection, {});
  if (recycleMaker) SetScreenMaker(TScreenId::Recycle, {});
  if (accountsMaker) SetScreenMaker(TScreenId::Accounts, {});
  // The tips dialog is kept hidden between uses; it goes before the application does.
  if (TdlgTips::HasInstance()) TdlgTips::FreeInstance();
  reports.reset();
  shared.reset();
  if (alerts) {
    services.Shell.Slots().AlertWindow = {};
    alerts.reset();
  }
  data.reset();
  return status;
}

}  // namespace tvui
