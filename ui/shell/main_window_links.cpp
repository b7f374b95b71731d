// The program's links of the main window: the help bridge, the About box, the tips dialog and the
// shared images and styles module, each reached through one entry of TMainWindowLinks.

#include "ui/shell/main_window_links.h"

#include "ui/shell/about_dialog.h"
#include "ui/shell/data_module_shared.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/tips_dialog.h"
#include "ui/shell/welcome_dialog.h"

namespace tvui {

namespace {

TMainWindowLinks ProgramLinks() {
  TMainWindowLinks links;
  links.ShowHelpContents = [] { tvui::ShowHelpContents(); };
  links.SetHelpContext = [](QWidget* widget, int context) { tvui::SetHelpContext(widget, context); };
  links.InstallHelpFilter = [] { InstallHelpKeyFilter(); };
  links.ShowAbout = [](QWidget* parent) { tvui::ShowAbout(parent); };
  links.ShowWelcome = [] { tvui::ShowWelcome(); };
  links.ShowStartupTip = [] { tvui::ShowStartupTip(); };
  links.MakeSharedModule = [] { return std::unique_ptr<QObject>(std::make_unique<TDataModuleShared>()); };
  return links;
}

}  // namespace

TMainWindowLinks& MainWindowLinks() {
  static TMainWindowLinks links = ProgramLinks();
  return links;
}

}  // namespace tvui
