#pragma once
// TqrwFormSize: the geometry of a top-level window kept in a section of an INI file. Attached to
// its window (a main window or a dialog) as a child object and an event filter:
//
// - RestoreGeometry runs once, when the window has been built (Loaded, which the form calls at
//   the end of its construction, else the window's first polish before it is shown), when
//   SavePosition is on.
// - SaveGeometry runs when the window closes or is hidden, when the component goes while its
//   window still exists, and on Save, when SavePosition is on (Save always).
// - Keys of SectionName(): "Left", "Top", and when SaveSize "Right" and "Bottom", of the window's
//   normal rectangle (which Qt keeps while the window is maximized), and "Maximized" "1" or "0".
// - Restore, in order: the default position centred on the primary screen (integer division
//   toward zero) when CenterScreenIfNotSaved, else the window's own; "Left" and "Top" over it;
//   a Left or Top before the virtual desktop's edge is put on that edge and switches SaveSize off
//   for the rest of the component's life; with SaveSize "Right" and "Bottom" (defaults: the
//   window's size), else the window's size; "Maximized" (default true when
//   MaximiseScreenIfNotSaved, else the window's state); a rectangle beyond the primary screen's
//   right or bottom edge moves left or up keeping its size.
// - Magnet: after each move, the window snaps to the primary screen's available geometry (the
//   work area without the desktop's panels) by MagnetPosition. DragAlways: a left press in the
//   window's own client area starts the window system's move.
// - Nothing is read or written with an empty SaveKey or file name.
//
// Under Wayland a program cannot place its windows: the size and the maximized state come back,
// the position only under X11 and on the offscreen platform.
//
// The window owns the component (one per window). Raises EFormSizeError from the constructor; the
// INI class's EIniFileError from a save or restore. GUI thread only.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>

namespace tvui {

class EFormSizeError : public std::runtime_error {
 public:
  explicit EFormSizeError(const std::string& message) : std::runtime_error(message) {}
};

class TqrwFormSize : public QObject {
 public:
  using TNotify = std::function<void(TqrwFormSize& sender)>;

  // REQUIRES: owner is a top-level window ("Control parent must be a form!") without a
  // TqrwFormSize ("The form already contains a TqrwFormSize component").
  explicit TqrwFormSize(QWidget* owner);
  ~TqrwFormSize() override;
  TqrwFormSize(const TqrwFormSize&) = delete;
  TqrwFormSize& operator=(const TqrwFormSize&) = delete;

  bool DragAlways = false;
  bool Magnet = false;
  int MagnetDistance = 32;
  bool SavePosition = true;
  bool SaveSize = true;
  bool SaveUser = false;
  bool SaveMachine = false;
  std::string SaveKey;  // the owner's object name at creation
  bool CenterScreenIfNotSaved = true;
  bool MaximiseScreenIfNotSaved = true;
  // Fired each time the file name is taken, just before.
  TNotify OnBeforeGetFilename;

  bool UseApplicationNameForSaveName() const { return FUseApplicationName; }
  // true also clears the stored name.
  void SetUseApplicationNameForSaveName(bool value);
  // The stored name (".\FORM.INI" at creation).
  const std::string& StoredSaveName() const { return FSaveName; }
  void SetSaveName(const std::string& name) { FSaveName = name; }
  // The file used: OnBeforeGetFilename first, then AppIniFileName() or the stored name.
  std::string GetSaveName();

  // SaveKey, then "-" and the login name when SaveUser, then "-" and the host name when
  // SaveMachine.
  std::string SectionName() const;

  // The form has been built.
  void Loaded();
  void Save() { SaveGeometry(); }
  void RestoreGeometry();
  void SaveGeometry();

  QWidget* Owner() const { return FOwner; }

  // The position a window at `position` of `size` snaps to within `workArea`, by the four rules
  // in their order (left, top, bottom, right).
  static QPoint MagnetPosition(QPoint position, QSize size, const QRect& workArea, int distance);
  // The name of the account and of the machine.
  static std::string LoginName();
  static std::string HostName();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> FOwner;
  std::string FSaveName = ".\\FORM.INI";
  bool FUseApplicationName = true;
  bool FRestored = false;
  bool FSnapping = false;
};

}  // namespace tvui
