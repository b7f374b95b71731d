// The program's links of the main window. Entries marked PLACEHOLDER stand in for pieces that are
// built beside this window; each becomes a call of that piece here, and nothing else changes.

#include "ui/shell/main_window_links.h"

#include "data/trace_log.h"
#include "data/utilities.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/qt_shell_services.h"

namespace tvui {

namespace {

TMainWindowLinks ProgramLinks() {
  TMainWindowLinks links;
  // PLACEHOLDER: the help bridge's ShowHelpContents().
  links.ShowHelpContents = [] { tvdata::LogMessage("Help: contents"); };
  // PLACEHOLDER: the help bridge's SetHelpContext(widget, context).
  links.SetHelpContext = [](QWidget* widget, int context) {
    if (widget) widget->setProperty("HelpContext", context);
  };
  // PLACEHOLDER: the help bridge's installation of its F1 filter.
  links.InstallHelpFilter = [] {};
  // PLACEHOLDER: TdlgAbout::Execute(parent).
  links.ShowAbout = [](QWidget*) {
    tvwidgets::ShowInfo(tvwidgets::TextToQString("Tenvora\nVersion: " + tvdata::VersionText()));
  };
  // PLACEHOLDER until the welcome dialog is built: asking for it raises naming it.
  links.ShowWelcome = [] { throw EDialogNotAvailable("TdlgWelcome"); };
  // PLACEHOLDER: the tips dialog's ShowStartupTip.
  links.ShowStartupTip = [] { tvdata::LogMessage("Tips: the start-up tip"); };
  // PLACEHOLDER: the shared images and styles module (TDataModuleShared), made here.
  links.MakeSharedModule = [] { return std::unique_ptr<QObject>(); };
  return links;
}

}  // namespace

TMainWindowLinks& MainWindowLinks() {
  static TMainWindowLinks links = ProgramLinks();
  return links;
}

}  // namespace tvui
