#pragma once
// The help bridge: the program's help is HTML pages in the share folder's "help" folder, opened with
// the desktop's opener (QDesktopServices::openUrl of a file URL: no shell, no command line).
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
// - A contents page that does not exist, or a page the desktop cannot open, raises
//   ENonLoggedException naming it.
// - The opener is a seam: SetHelpOpener replaces it (tests capture the requests), nullptr puts
//   the desktop's back.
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

inline constexpr const char* HelpContentsPage = "contents.html";
inline constexpr const char* HelpMapFile = "helpmap.ini";

// The share folder's "help" folder, without a trailing "/"; SetHelpFolder("") puts it back.
std::string HelpFolder();
void SetHelpFolder(const std::string& folder);

void SetHelpOpener(THelpOpener opener);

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
