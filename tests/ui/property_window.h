#pragma once
// The main window on the Properties page over a screen test's data module, one property focused:
// for the dialogs the property screen opens. Forgets the screen maker when it goes.

#include <QAction>
#include <QApplication>
#include <memory>

#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/dialog_script.h"
#include "ui/screens/property_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace tvtest {

class TPropertyWindow {
 public:
  TPropertyWindow(tvdata::TDataModuleData& module, tvui::TQtShellServices& shell, int32_t propertyId) {
    Window = std::make_unique<tvui::TFormMain>(module, shell);
    tvui::SetScreenMaker(tvui::TScreenId::Property,
                         [this, &module] { return tvui::MakePropertyScreen(module, nullptr, *Window); });
    Window->resize(1280, 800);
    Window->show();
    QApplication::processEvents();
    Window->Actions().Find("ActionViewProperties")->trigger();
    QApplication::processEvents();
    Screen = dynamic_cast<tvui::TFormProperty*>(Window->CurrentScreenForm());
    if (!Screen) throw EMissingWidget("the property screen");
    tvwidgets::TGridTableView& master = *Screen->tvMaster;
    for (int row = 0; row < master.RowCount(); ++row)
      if (master.Value(row, "PropertyId").toInt() == propertyId) master.SetFocusedRow(row);
    QApplication::processEvents();
  }
  ~TPropertyWindow() {
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Property, {});
  }
  void Trigger(const char* action) { Window->Actions().Find(action)->trigger(); }

  std::unique_ptr<tvui::TFormMain> Window;
  tvui::TFormProperty* Screen = nullptr;
};

}  // namespace tvtest
