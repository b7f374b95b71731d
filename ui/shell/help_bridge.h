#pragma once
// The help bridge: the program's help is HTML pages in the share folder's "help" folder, opened with
// the desktop's opener ("xdg-open" started with the file URL as its one argument: no shell). The
// request returns as soon as the opener has started; an opener that ends with a failure (or does
// not start) shows "The help page %s could not be opened." through the application's error display.
//
// - The map "help/helpmap.ini" names the pages: section "Contexts" with "<context number>=<page>",
//   section "Keywords" with "<keyword>=<page>" (keywords compare ignoring case). A page is a file
//   name inside the help folder; a name with a separator or "..", an entry that is missing, and a
//   page that does not exist all open the contents page "contents.html" instead.
// - Help contexts are a property any widget carries (SetHelpContext); a request for a widget takes
//   the context of the widget or of its nearest parent that has one (NearestHelpContext).
// - F1 in any window asks for the focused widget's nearest context: InstallHelpKeyFilter puts an
//   application-wide event filter in place (the main block calls it once, after the application is
//   made). Where no widget up the chain has a context, F1 goes on as any other key.
// - A contents page that does not exist raises ENonLoggedException naming it.
// - Two seams: SetHelpOpener replaces the whole opening (tests capture the requests);
//   SetHelpLauncher replaces only the start of the desktop's opener, which calls `ended` with
//   whether it succeeded when it ends (tests end it). nullptr puts the desktop's back.
//
// GUI thread only.

#include <QString>
#include <QUrl>
#include <functional>
#include <string>

class QWidget;

namespace tvui {

// What a request asked for and the page it resolved to.
struct THelpRequest {
  enum class TKind { Contents, Context, Keyword } Kind = TKind::Contents;
  int Context = 0;
  std::string Keyword;
  QUrl Page;  // a file URL
};
using THelpOpener = std::function<void(const THelpRequest& request)>;
using THelpLauncher = std::function<void(const QUrl& page, std::function<void(bool opened)> ended)>;

inline constexpr const char* HelpContentsPage = "contents.html";
inline constexpr const char* HelpMapFile = "helpmap.ini";

// The share folder's "help" folder, without a trailing "/"; SetHelpFolder("") puts it back.
std::string HelpFolder();
void SetHelpFolder(const std::string& folder);

void SetHelpOpener(THelpOpener opener);
void SetHelpLauncher(THelpLauncher launcher);

// "&Contents": the contents page.
void ShowHelpContents();
// The page of a context number (0 or below: the contents page).
void ShowHelpContext(int context);
// The page of a keyword.
void ShowHelpKeyword(const std::string& keyword);

// The page a request resolves to, as a file path (the contents page when nothing better).
std::string HelpPageFor(int context);
std::string HelpPageForKeyword(const std::string& keyword);

// The widget's own help context; 0 when it has none.
void SetHelpContext(QWidget* widget, int context);
int HelpContextOf(const QWidget* widget);
// The context of the widget or its nearest parent that has one; 0 when none has.
int NearestHelpContext(const QWidget* widget);
// Shows the nearest context of the widget; false (nothing shown) when none has one.
bool ShowHelpFor(const QWidget* widget);

// F1 asks for the help of the focused widget (or of the widget the key went to). Installed once.
void InstallHelpKeyFilter();

}  // namespace tvui
