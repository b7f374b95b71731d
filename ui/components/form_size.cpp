/*
 * Keeps a window's position, size and maximized state between runs by watching the events of the
 * window it is attached to. The first of Loaded and the Polish event restores the geometry, and
 * later close and hide events write it back. Reading and writing both go through GetSaveName and
 * SectionName, so the settings behind those two must be the same at both times for a saved place
 * to be found again. The same filter also snaps the window after a move and starts a drag from its
 * client area.
 */
#include "ui/components/form_size.h"

#include <pwd.h>
#include <unistd.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "data/settings_folders.h"
#include "platform/ini/ini_file.h"

namespace tvui {

namespace {

// "\" in a file name given as on the original platform reads as "/".
std::string PosixPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

QRect PrimaryScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}

}  // namespace

TqrwFormSize::TqrwFormSize(QWidget* owner) {
  if (!owner || !owner->isWindow()) throw EFormSizeError("Control parent must be a form!");
  // The search for a sibling comes before setParent, as this object would otherwise find itself
  // among the children.
  for (QObject* child : owner->children())
    if (dynamic_cast<TqrwFormSize*>(child))
      throw EFormSizeError("The form already contains a TqrwFormSize component");
  setParent(owner);
  FOwner = owner;
  // The key is copied once, so renaming the window later does not change its section.
  SaveKey = owner->objectName().toStdString();
  owner->installEventFilter(this);
}

TqrwFormSize::~TqrwFormSize() {
  // FOwner is a QPointer: null means that the window is gone, with no filter to remove and no
  // geometry to read.
  if (!FOwner) return;
  FOwner->removeEventFilter(this);
  if (!SavePosition) return;
  try {
    SaveGeometry();
  } catch (...) {
    // The window is going; a settings file that cannot be written must not stop that.
  }
}

// Going back to false leaves the stored name empty, and nothing is read or written until
// SetSaveName gives one.
void TqrwFormSize::SetUseApplicationNameForSaveName(bool value) {
  FUseApplicationName = value;
  if (value) FSaveName.clear();
}

// The handler runs before the choice, so it may still change the flag or the stored name. It must
// not call GetSaveName itself, which would fire it again.
std::string TqrwFormSize::GetSaveName() {
  if (OnBeforeGetFilename) OnBeforeGetFilename(*this);
  return FUseApplicationName ? tvdata::AppIniFileName() : FSaveName;
}

std::string TqrwFormSize::LoginName() {
  // The entry's strings point into this buffer, so the name is copied into the returned string
  // before the buffer goes. Without an entry the numeric user id stands in, such as "1000".
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(::getuid());
}

std::string TqrwFormSize::HostName() {
  char name[256] = {};
  // One byte less than the zero-filled buffer is offered, so the name stays terminated even when
  // it fills the space.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// With SaveKey "Main", login "user1" and host "pc1", both flags on give "Main-user1-pc1".
std::string TqrwFormSize::SectionName() const {
  std::string section = SaveKey;
  if (SaveUser) section += "-" + LoginName();
  if (SaveMachine) section += "-" + HostName();
  return section;
}

void TqrwFormSize::Loaded() {
  if (FRestored) return;
  // The flag is set before SavePosition is looked at, so a first call with SavePosition off uses
  // up the only automatic restore.
  FRestored = true;
  if (SavePosition) RestoreGeometry();
}

void TqrwFormSize::RestoreGeometry() {
  if (!FOwner) return;
  const std::string fileName = GetSaveName();
  if (fileName.empty() || SaveKey.empty()) return;
  tvini::TIniFile ini(PosixPath(fileName));
  const std::string section = SectionName();
  QWidget& form = *FOwner;
  const QRect bounds = form.geometry();
  const QRect screen = PrimaryScreen();
  const QRect desktop =
      QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry() : screen;

  int defaultLeft = bounds.left();
  int defaultTop = bounds.top();
  // On a screen 1920 wide a window 800 wide gets (1920 - 800) / 2 = 560.
  if (CenterScreenIfNotSaved) {
    // C++ integer division truncates toward zero, as the rule asks.
    defaultLeft = (screen.width() - bounds.width()) / 2;
    defaultTop = (screen.height() - bounds.height()) / 2;
  }
  int left = static_cast<int>(ini.ReadInteger(section, "Left", defaultLeft));
  int top = static_cast<int>(ini.ReadInteger(section, "Top", defaultTop));
  if (left < desktop.left()) {
    left = desktop.left();
    // SaveGeometry looks at the same flag, so from here on it leaves the Right and Bottom keys as
    // they are.
    SaveSize = false;
  }
  if (top < desktop.top()) {
    top = desktop.top();
    SaveSize = false;
  }
  int right = bounds.width() + left;
  int bottom = bounds.height() + top;
  if (SaveSize) {
    right = static_cast<int>(ini.ReadInteger(section, "Right", right));
    bottom = static_cast<int>(ini.ReadInteger(section, "Bottom", bottom));
  }
  const bool maximized =
      ini.ReadBool(section, "Maximized", MaximiseScreenIfNotSaved ? true : form.isMaximized());
  // The shift equals the overhang: with a 1920 wide screen, left 1500 and right 2300, left becomes
  // 1120 and right 1920, still 800 wide.
  if (right > screen.width()) {
    left += screen.width() - right;
    right = screen.width();
  }
  if (bottom > screen.height()) {
    top += screen.height() - bottom;
    bottom = screen.height();
  }
  // Right and Bottom are edges (left + width), not the last pixel as QRect's right() is.
  form.setGeometry(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
  // The normal rectangle is set first, so leaving the maximized state returns to it.
  if (maximized) form.setWindowState(form.windowState() | Qt::WindowMaximized);
}

void TqrwFormSize::SaveGeometry() {
  if (!FOwner) return;
  const std::string fileName = GetSaveName();
  if (fileName.empty() || SaveKey.empty()) return;
  tvini::TIniFile ini(PosixPath(fileName));
  const std::string section = SectionName();
  QWidget& form = *FOwner;
  const bool maximized = form.isMaximized();
  const QRect normal = (maximized || form.isMinimized()) && form.normalGeometry().isValid()
                           ? form.normalGeometry()
                           : form.geometry();
  ini.WriteInteger(section, "Left", normal.left());
  ini.WriteInteger(section, "Top", normal.top());
  if (SaveSize) {
    // Written as an edge to match RestoreGeometry: left 100 and width 800 give 900, where QRect's
    // right() would be 899.
    ini.WriteInteger(section, "Right", normal.left() + normal.width());
    ini.WriteInteger(section, "Bottom", normal.top() + normal.height());
  }
  ini.WriteString(section, "Maximized", maximized ? "1" : "0");
}

// For a work area of 1920 by 1040 at the origin and distance 32, an 800 by 600 window at (20, 420)
// goes to (0, 440). Later rules see the earlier results, so a window wider than the area ends up
// aligned to the right edge.
QPoint TqrwFormSize::MagnetPosition(QPoint position, QSize size, const QRect& workArea, int distance) {
  const int areaLeft = workArea.left();
  const int areaTop = workArea.top();
  const int areaRight = workArea.left() + workArea.width();
  const int areaBottom = workArea.top() + workArea.height();
  int x = position.x();
  int y = position.y();
  if (x < areaLeft + distance) x = areaLeft;
  if (y < areaTop + distance) y = areaTop;
  if (y + size.height() > areaBottom - distance) y = areaBottom - size.height();
  if (x + size.width() > areaRight - distance) x = areaRight - size.width();
  return {x, y};
}

bool TqrwFormSize::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FOwner) return false;
  switch (event->type()) {
    case QEvent::Polish:
      Loaded();
      break;
    case QEvent::Close:
    case QEvent::Hide:
      // Spontaneous events come from the window system, as when the user minimizes the window, and
      // do not save.
      if (SavePosition && !event->spontaneous()) SaveGeometry();
      break;
    case QEvent::Move:
      if (Magnet && !FSnapping && !FOwner->isMaximized()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) break;
        // Both pos() and frameGeometry() include the window frame, so the frame is what meets the
        // edge.
        const QPoint snapped = MagnetPosition(FOwner->pos(), FOwner->frameGeometry().size(),
                                              screen->availableGeometry(), MagnetDistance);
        if (snapped != FOwner->pos()) {
          // Qt hears of a move after it happened: the window goes where the rule puts it.
          FSnapping = true;
          // The move can send another Move event into this filter, which FSnapping makes it
          // ignore.
          FOwner->move(snapped);
          FSnapping = false;
        }
      }
      break;
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (DragAlways && mouse->button() == Qt::LeftButton &&
          FOwner->rect().contains(mouse->position().toPoint())) {
        // True swallows the press once the system has taken over the move; otherwise the window
        // handles it as usual.
        if (QWindow* window = FOwner->windowHandle()) return window->startSystemMove();
      }
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace tvui
