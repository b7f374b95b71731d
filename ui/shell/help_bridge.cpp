#include "ui/shell/help_bridge.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QVariant>
#include <QWidget>
#include <filesystem>
#include <utility>

#include "data/exceptions.h"
#include "data/new_database.h"
#include "platform/ini/ini_file.h"
#include "platform/widgets/application.h"

namespace tvui {

namespace {

namespace fs = std::filesystem;

constexpr const char* KHelpContextProperty = "tvHelpContext";

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

THelpOpener& Opener() {
  static THelpOpener opener;
  return opener;
}

// The desktop's opener, started without waiting for it: it answers only when it ends, and a
// failure (no browser, no handler for HTML) then reaches the user instead of standard error.
void LaunchDesktopOpener(const QUrl& page, std::function<void(bool opened)> ended) {
  auto* process = new QProcess(qApp);
  QObject::connect(process, &QProcess::finished, process,
                   [process, ended](int exitCode, QProcess::ExitStatus status) {
                     ended(status == QProcess::NormalExit && exitCode == 0);
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, ended](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;  // the others end in finished
                     ended(false);
                     process->deleteLater();
                   });
  process->start("xdg-open", {page.toString(QUrl::FullyEncoded)});
}

THelpLauncher& Launcher() {
  static THelpLauncher launcher;
  return launcher;
}

void ReportEnd(const std::string& path, bool opened) {
  if (opened || !qApp) return;
  tvwidgets::TApplication::Instance().ShowError(std::make_exception_ptr(
      tvdata::ENonLoggedException("The help page " + path + " could not be opened.")));
}

// A page name from the map: a plain file name in the help folder that exists.
bool UsablePage(const std::string& page) {
  if (page.empty() || page.find('/') != std::string::npos || page.find('\\') != std::string::npos ||
      page.find("..") != std::string::npos)
    return false;
  std::error_code error;
  return fs::is_regular_file(fs::path(HelpFolder()) / page, error);
}

std::string PagePath(const std::string& page) {
  return (fs::path(HelpFolder()) / page).string();
}

std::string ContentsPath() {
  return PagePath(HelpContentsPage);
}

std::string MappedPage(const std::string& section, const std::string& key) {
  // A map that cannot be read leaves every request on the contents page.
  try {
    tvini::TIniFile map(PagePath(HelpMapFile));
    std::string page = map.ReadString(section, key, "");
    if (UsablePage(page)) return PagePath(page);
  } catch (const std::exception&) {
  }
  return ContentsPath();
}

void Open(THelpRequest request, const std::string& path) {
  // Only the contents page can be missing here (mapped pages are checked): the help is not
  // installed, which the user is told rather than shown nothing.
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    throw tvdata::ENonLoggedException("The help page " + path + " was not found.");
  request.Page = QUrl::fromLocalFile(QString::fromStdString(path));
  if (Opener()) {
    Opener()(request);
    return;
  }
  auto ended = [path](bool opened) { ReportEnd(path, opened); };
  if (Launcher())
    Launcher()(request.Page, ended);
  else
    LaunchDesktopOpener(request.Page, ended);
}

class THelpKeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
    // A key goes to the focused widget (its window's stage passes by here first and is let
    // through). Consumed where it opened a page, so that the parents it would reach next do not
    // open one again.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget && ShowHelpFor(widget);
  }
};

}  // namespace

std::string HelpFolder() {
  if (!FolderOverride().empty()) return FolderOverride();
  return tvdata::ProgramShareFolder() + "/help";
}

void SetHelpFolder(const std::string& folder) {
  FolderOverride() = folder;
}

void SetHelpOpener(THelpOpener opener) {
  Opener() = std::move(opener);
}

void SetHelpLauncher(THelpLauncher launcher) {
  Launcher() = std::move(launcher);
}

std::string HelpPageFor(int context) {
  if (context <= 0) return ContentsPath();
  return MappedPage("Contexts", std::to_string(context));
}

std::string HelpPageForKeyword(const std::string& keyword) {
  if (keyword.empty() || keyword.find_first_of("=[]\r\n") != std::string::npos) return ContentsPath();
  return MappedPage("Keywords", keyword);
}

void ShowHelpContents() {
  Open({.Kind = THelpRequest::TKind::Contents}, ContentsPath());
}

void ShowHelpContext(int context) {
  Open({.Kind = THelpRequest::TKind::Context, .Context = context}, HelpPageFor(context));
}

void ShowHelpKeyword(const std::string& keyword) {
  Open({.Kind = THelpRequest::TKind::Keyword, .Keyword = keyword}, HelpPageForKeyword(keyword));
}

void SetHelpContext(QWidget* widget, int context) {
  if (widget) widget->setProperty(KHelpContextProperty, context);
}

int HelpContextOf(const QWidget* widget) {
  if (!widget) return 0;
  const QVariant value = widget->property(KHelpContextProperty);
  return value.isValid() ? value.toInt() : 0;
}

int NearestHelpContext(const QWidget* widget) {
  for (; widget; widget = widget->parentWidget())
    if (int context = HelpContextOf(widget)) return context;
  return 0;
}

bool ShowHelpFor(const QWidget* widget) {
  const int context = NearestHelpContext(widget);
  if (context == 0) return false;
  ShowHelpContext(context);
  return true;
}

void InstallHelpKeyFilter() {
  static QPointer<THelpKeyFilter> filter;
  if (filter || !qApp) return;
  filter = new THelpKeyFilter(qApp);  // owned by the application
  qApp->installEventFilter(filter);
}

}  // namespace tvui
