// The help bridge: pages by context and keyword through the map, the contents page for everything
// else, help contexts up the widget chain, F1, and the pages the program ships.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "data/exceptions.h"
#include "data/new_database.h"
#include "platform/ini/ini_file.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/help_bridge.h"

namespace {

using tvui::THelpRequest;

class HelpTest : public tvtest::TScreenTest {
 protected:
  HelpTest() {
    Folder = Dir.File("help");
    std::filesystem::create_directories(Folder);
    for (const char* page : {"contents.html", "rents.html", "tenant.html"})
      std::ofstream(Folder + "/" + page) << "<html/>";
    std::ofstream(Folder + "/helpmap.ini") << "[Contexts]\n1=contents.html\n4=tenant.html\n5=missing.html\n"
                                              "6=../outside.html\n8=/etc/passwd\n"
                                              "[Keywords]\nCalculate Rents=rents.html\n";
    tvui::SetHelpFolder(Folder);
    tvui::SetHelpOpener([this](const THelpRequest& request) { Requests.push_back(request); });
  }
  ~HelpTest() override {
    tvui::SetHelpOpener(nullptr);
    tvui::SetHelpLauncher(nullptr);
    tvui::SetHelpFolder("");
  }
  std::string Page(const std::string& name) const { return Folder + "/" + name; }
  std::string LastPage() const { return Requests.back().Page.toLocalFile().toStdString(); }

  std::string Folder;
  std::vector<THelpRequest> Requests;
};

TEST_F(HelpTest, AContextOrKeywordOpensItsPageAndAnythingElseTheContentsPage) {
  struct TCase {
    const char* Name;
    std::function<void()> Request;
    std::string Page;
  };
  const TCase cases[] = {
      {"context with a page", [] { tvui::ShowHelpContext(4); }, "tenant.html"},
      {"context without an entry", [] { tvui::ShowHelpContext(77); }, "contents.html"},
      {"context whose page is missing", [] { tvui::ShowHelpContext(5); }, "contents.html"},
      {"page outside the folder", [] { tvui::ShowHelpContext(6); }, "contents.html"},
      {"absolute page", [] { tvui::ShowHelpContext(8); }, "contents.html"},
      {"context 0", [] { tvui::ShowHelpContext(0); }, "contents.html"},
      {"keyword ignoring case", [] { tvui::ShowHelpKeyword("calculate RENTS"); }, "rents.html"},
      {"unknown keyword", [] { tvui::ShowHelpKeyword("Nothing"); }, "contents.html"},
      {"keyword the map cannot hold", [] { tvui::ShowHelpKeyword("a=b"); }, "contents.html"},
      {"contents", [] { tvui::ShowHelpContents(); }, "contents.html"},
  };
  for (const TCase& c : cases) {
    c.Request();
    ASSERT_FALSE(Requests.empty()) << c.Name;
    EXPECT_EQ(LastPage(), Page(c.Page)) << c.Name;
    EXPECT_TRUE(Requests.back().Page.isLocalFile()) << c.Name;
  }
  EXPECT_EQ(Requests[0].Kind, THelpRequest::TKind::Context);
  EXPECT_EQ(Requests[0].Context, 4);
  EXPECT_EQ(Requests[6].Kind, THelpRequest::TKind::Keyword);
  EXPECT_EQ(Requests[6].Keyword, "calculate RENTS");
  EXPECT_EQ(Requests.back().Kind, THelpRequest::TKind::Contents);

  // Without a map every request lands on the contents page.
  std::filesystem::remove(Folder + "/helpmap.ini");
  tvui::ShowHelpContext(4);
  EXPECT_EQ(LastPage(), Page("contents.html"));
  // Without the contents page the user is told so.
  std::filesystem::remove(Folder + "/contents.html");
  const size_t requests = Requests.size();
  try {
    tvui::ShowHelpContents();
    ADD_FAILURE() << "no error";
  } catch (const tvdata::ENonLoggedException& error) {
    EXPECT_EQ(std::string(error.what()), "The help page " + Page("contents.html") + " was not found.");
  }
  EXPECT_EQ(Requests.size(), requests);
}

TEST_F(HelpTest, F1AsksForTheNearestContextUpFromTheWidgetItReaches) {
  tvui::InstallHelpKeyFilter();
  tvui::InstallHelpKeyFilter();  // once is enough; a second call adds nothing
  QWidget window;
  window.setObjectName("FormMain");
  tvui::SetHelpContext(&window, 1);
  auto* panel = new QWidget(&window);
  auto* edit = new QLineEdit(panel);
  auto* own = new QLineEdit(panel);
  tvui::SetHelpContext(own, 4);
  window.show();

  QTest::keyClick(edit, Qt::Key_F1);
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Context, 1);
  EXPECT_EQ(LastPage(), Page("contents.html"));
  QTest::keyClick(own, Qt::Key_F1);
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[1].Context, 4);
  EXPECT_EQ(LastPage(), Page("tenant.html"));
  // Other keys and F1 with a modifier go on as before.
  QTest::keyClick(edit, Qt::Key_F2);
  QTest::keyClick(edit, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_EQ(Requests.size(), 2u);

  // No context up the chain: nothing opens and the key reaches the widget.
  QWidget bare;
  auto* plain = new QLineEdit(&bare);
  bare.show();
  QTest::keyClick(plain, Qt::Key_F1);
  EXPECT_EQ(Requests.size(), 2u);
  EXPECT_EQ(tvui::NearestHelpContext(plain), 0);
  EXPECT_EQ(tvui::HelpContextOf(panel), 0);
  EXPECT_EQ(tvui::NearestHelpContext(panel), 1);
}

// The desktop's opener answers only when it ends: a failure then shows the bridge's message.
TEST_F(HelpTest, AnOpenerThatEndsWithAFailureSaysThePageCouldNotBeOpened) {
  tvui::SetHelpOpener(nullptr);
  const std::string message = "The help page " + Page("tenant.html") + " could not be opened.";
  std::function<void(bool)> ended;
  QUrl launched;
  tvui::SetHelpLauncher([&](const QUrl& page, std::function<void(bool)> end) {
    launched = page;
    ended = std::move(end);
  });
  tvui::ShowHelpContext(4);
  EXPECT_EQ(launched.toLocalFile().toStdString(), Page("tenant.html"));
  ASSERT_TRUE(ended);
  ended(true);  // opened: nothing to say
  EXPECT_TRUE(tvtest::Dialogs().Shown().isEmpty());
  tvtest::Dialogs().ExpectError(QString::fromStdString(message));
  ended(false);
  tvtest::Dialogs().VerifyAndClear();

  // The program's own start of the opener, over one that ends as xdg-open does without a browser.
  tvui::SetHelpLauncher(nullptr);
  const std::string bin = Dir.File("bin");
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  tvtest::Dialogs().ExpectError(QString::fromStdString(message));
  tvui::ShowHelpContext(4);
  tvtest::WaitFor([] { return tvtest::Dialogs().Pending() == 0; });
  ::setenv("PATH", path.c_str(), 1);
}

TEST(HelpPages, TheShippedMapAndContentsPageAreInTheShareFolder) {
  // The build copies the share folder beside the test programs' parent folder.
  const std::string folder = tvdata::ProgramShareFolder() + "/help";
  ASSERT_TRUE(std::filesystem::is_regular_file(folder + "/contents.html")) << folder;
  tvini::TIniFile map(folder + "/helpmap.ini");
  EXPECT_EQ(map.ReadString("Contexts", "1", ""), "contents.html");
  EXPECT_EQ(tvui::HelpFolder(), folder);
  EXPECT_EQ(tvui::HelpPageFor(1), folder + "/contents.html");
}

}  // namespace
