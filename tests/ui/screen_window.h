#pragma once
// The main window on the property or the tenant screen over a screen test's data module, one row
// focused: for the dialogs those screens open. Forgets the screen maker when it goes.

#include <QAction>
#include <QApplication>
#include <memory>

#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/dialog_script.h"
#include "ui/screens/form_base_grid.h"
#include "ui/screens/property_screen.h"
#include "ui/screens/tenant_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace tvtest {

class TScreenWindow {
 public:
  // The tenant screen is the start page; the property screen is reached through its view action.
  TScreenWindow(tvdata::TDataModuleData& module, tvui::TQtShellServices& shell, tvui::TScreenId screen,
                int32_t focusedId)
      : FScreenId(screen) {
    Window = std::make_unique<tvui::TFormMain>(module, shell);
    const bool property = screen == tvui::TScreenId::Property;
    tvui::SetScreenMaker(screen, [this, &module, property] {
      return property ? tvui::MakePropertyScreen(module, nullptr, *Window)
                      : tvui::MakeTenantScreen(module, nullptr, *Window);
    });
    Window->resize(1280, 800);
    Window->show();
    QApplication::processEvents();
    if (property) Window->Actions().Find("ActionViewProperties")->trigger();
    QApplication::processEvents();
    Screen = dynamic_cast<tvui::TFormBaseGrid*>(Window->CurrentScreenForm());
    if (!Screen) throw EMissingWidget("the screen");
    tvwidgets::TGridTableView& master = *Screen->tvMaster;
    const char* key = property ? "PropertyId" : "TenantId";
    for (int row = 0; row < master.RowCount(); ++row)
      if (master.Value(row, key).toInt() == focusedId) master.SetFocusedRow(row);
    QApplication::processEvents();
  }
  ~TScreenWindow() {
    Window.reset();
    tvui::SetScreenMaker(FScreenId, {});
  }
  void Trigger(const char* action) { Window->Actions().Find(action)->trigger(); }

  std::unique_ptr<tvui::TFormMain> Window;
  tvui::TFormBaseGrid* Screen = nullptr;

 private:
  tvui::TScreenId FScreenId;
};

}  // namespace tvtest
