#pragma once
// What the main window and the main block take from the pieces built beside them: the help
// bridge, the About box, the welcome and tips dialogs, and the shared images and styles module.
// Each is one entry of TMainWindowLinks, filled with the program's own at first use
// (main_window_links.cpp); tests put their recorders in place of an entry and restore it.
//
// GUI thread only.

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

namespace tvui {

struct TMainWindowLinks {
  // "&Contents": the help's contents page.
  std::function<void()> ShowHelpContents;
  // The help context a widget answers F1 with (the main window's is 1).
  std::function<void(QWidget* widget, int context)> SetHelpContext;
  // F1 in any window asks for the help context of the focused widget or its nearest parent.
  std::function<void()> InstallHelpFilter;
  // The About box, modal over the parent.
  std::function<void(QWidget* parent)> ShowAbout;
  // The welcome dialog, 1 second after start-up when the user setting asks for it.
  std::function<void()> ShowWelcome;
  // The next tip of the rotation, modeless and on top.
  std::function<void()> ShowStartupTip;
  // The shared images and styles module, made before the main window and kept until after it.
  std::function<std::unique_ptr<QObject>()> MakeSharedModule;
};

TMainWindowLinks& MainWindowLinks();

}  // namespace tvui
