// The pop-up menus: items linked to actions or with their own handlers, run-time items around
// anchors, and the data layer's menus built from their lists.

#include <QMenuBar>
#include <QPixmap>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "data/catalogue.h"
#include "data/data_action.h"
#include "platform/widgets/application.h"
#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/action_binding.h"

namespace {

using tvwidgets::TMenuItem;
using tvwidgets::TPopupMenu;

class MenusTest : public tvtest::TScreenTest {};

// The reports menu of a list screen as it is designed, with its own items above the anchor.
struct TReportsMenu {
  TPopupMenu Menu{"MenuReports"};
  TMenuItem& Separator1 = Menu.AddSeparator("MenuSeparator1");
  TMenuItem& Dummy = Menu.AddItem("MenuReportDummy", "Dummy");
  TMenuItem& Separator2 = Menu.AddSeparator("MenuSeparator2");
  TReportsMenu() { Separator1.setVisible(false); }
};

TEST_F(MenusTest, ItemsFollowTheirActionsOrRunTheirOwnHandlers) {
  tvdata::TDataAction action(
      {.Name = "ActionAllReports", .Caption = "Show All Reports", .Hint = "All|Every report"});
  int executed = 0;
  action.SetOnExecute([&](tvdata::TDataAction&) { ++executed; });
  tvui::TActionBinder binder;
  QAction& bound = binder.Bind(action);

  TPopupMenu menu("PopupMenuGrid");
  TMenuItem& linked = menu.AddAction(bound, "MenuShowAllReports");
  TMenuItem& separator = menu.AddSeparator("MenuSeparator1");
  TMenuItem& own = menu.AddItem("MenuFee", "Late &fee");
  own.SetHint("Add the late fee");
  own.SetTag(2500);
  std::vector<int64_t> clicked;
  own.SetOnClick([&](TMenuItem& item) { clicked.push_back(item.Tag()); });
  TPopupMenu& add = menu.AddSubmenu("MenuAdd", "Add");
  TMenuItem& inAdd = add.AddItem("MenuAddNote", "Note");

  EXPECT_EQ(linked.text(), "Show All Reports");
  EXPECT_EQ(linked.toolTip(), "All");
  EXPECT_EQ(linked.statusTip(), "Every report");
  EXPECT_TRUE(separator.isSeparator());
  EXPECT_EQ(menu.ItemNames(),
            (std::vector<QString>{"MenuShowAllReports", "MenuSeparator1", "MenuFee", "MenuAdd"}));
  EXPECT_EQ(add.title(), "Add");
  EXPECT_EQ(inAdd.parent(), &add);

  // The data layer's state shows at once; a hidden or disabled action hides or disables the item.
  action.SetEnabled(false);
  EXPECT_FALSE(linked.isEnabled());
  action.SetEnabled(true);
  action.SetVisible(false);
  EXPECT_FALSE(linked.isVisible());
  action.SetVisible(true);
  linked.trigger();
  EXPECT_EQ(executed, 1);
  own.trigger();
  EXPECT_EQ(clicked, std::vector<int64_t>{2500});
  EXPECT_EQ(own.Hint(), "Add the late fee");

  // A handler that raises reaches the error display; the menu goes on.
  own.SetOnClick([](TMenuItem&) { throw std::runtime_error("no fee"); });
  tvtest::Dialogs().ExpectError(QString(tvwidgets::TApplication::UnexpectedLine) + "\n\nno fee");
  own.trigger();
  EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);

  // Images at the size of the shared list the menu uses.
  for (int pixels : {16, 24}) {
    menu.SetImageSize(pixels);
    EXPECT_EQ(menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu), pixels);
    EXPECT_EQ(add.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &add), 16);
  }
}

TEST_F(MenusTest, TheBeforeShowEventInsertsItemsBeforeTheAnchorOnce) {
  TReportsMenu reports;
  int popups = 0;
  reports.Menu.SetOnPopup([&](TPopupMenu& menu) {
    ++popups;
    TMenuItem* dummy = menu.Item("MenuReportDummy");
    if (!dummy->isVisible()) return;
    menu.Item("MenuSeparator1")->setVisible(true);
    for (const char* name : {"Rent roll", "Arrears"}) {
      auto* item = new TMenuItem({}, &menu);
      item->setText(name);
      item->SetHint(QString("Print report: ") + name);
      menu.InsertBefore(dummy, *item);
    }
    dummy->setVisible(false);
  });
  for (int opening = 0; opening < 2; ++opening) {
    reports.Menu.popup(QPoint(10, 10));
    ASSERT_TRUE(reports.Menu.isVisible());
    tvtest::SaveScreenshot(reports.Menu, "menu-reports");
    reports.Menu.close();
  }
  EXPECT_EQ(popups, 2);
  std::vector<QString> captions;
  for (QAction* item : reports.Menu.actions()) captions.push_back(item->isSeparator() ? "-" : item->text());
  // Built on the first opening only: no item twice.
  EXPECT_EQ(captions, (std::vector<QString>{"-", "Rent roll", "Arrears", "Dummy", "-"}));
  EXPECT_TRUE(reports.Separator1.isVisible());
  EXPECT_FALSE(reports.Dummy.isVisible());
  EXPECT_EQ(reports.Menu.actions()[2]->statusTip(), "Print report: Arrears");
}

TEST_F(MenusTest, ItemsAfterAnAnchorAreRemovedAndRebuilt) {
  TPopupMenu menu("MenuMoniesDue");
  menu.AddItem("MenuIncomeDueAdd", "Add monies due");
  TMenuItem& anchor = menu.AddSeparator("SeparatorMoniesDue");
  // The custom fees of one property, then of another: each rebuild replaces the last.
  for (const std::vector<QString>& fees :
       {std::vector<QString>{"Cleaning", "Key"}, std::vector<QString>{"Pet"}, std::vector<QString>{}}) {
    menu.RemoveAfter(&anchor);
    QAction* previous = &anchor;
    for (const QString& fee : fees) {
      auto* item = new TMenuItem("Fee" + fee, &menu);
      item->setText(fee);
      menu.InsertAfter(previous, *item);
      previous = item;
    }
    std::vector<QString> expected = {"MenuIncomeDueAdd", "SeparatorMoniesDue"};
    for (const QString& fee : fees) expected.push_back("Fee" + fee);
    EXPECT_EQ(menu.ItemNames(), expected);
  }
  // Removed items go once the loop runs (one of them may be the item being clicked).
  QPointer<QAction> removed = new TMenuItem("FeeLast", &menu);
  menu.InsertAfter(&anchor, *removed);
  menu.RemoveAfter(&anchor);
  EXPECT_FALSE(removed.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(removed.isNull());
  // No anchor: every item.
  menu.RemoveAfter(nullptr);
  EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(MenusTest, TheDataLayersMenusAreBuiltInTheirOrder) {
  tvdata::TDataModuleData& module = OpenModule();
  tvui::TActionBinder binder;
  binder.BindAll(module.Actions());
  auto find = [&](const std::string& name) { return binder.Find(name); };
  std::map<std::string, std::vector<QString>> built;
  std::vector<std::unique_ptr<TPopupMenu>> menus;
  for (const tvdata::TMenuSpec& spec : tvdata::MenuCatalogue()) {
    auto& menu = menus.emplace_back(std::make_unique<TPopupMenu>(QString::fromStdString(spec.Name)));
    tvwidgets::BuildActionMenu(*menu, spec.Items, find);
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) {
        built[spec.Name].push_back("-");
        continue;
      }
      built[spec.Name].push_back(item->objectName());
      QAction* action = binder.Find(item->objectName().toStdString());
      EXPECT_EQ(item->text(), action->text());
      EXPECT_EQ(item->isEnabled(), action->isEnabled()) << item->objectName().toStdString();
    }
  }
  EXPECT_EQ(built["MenuContactsAdv"],
            (std::vector<QString>{"ActionContactAdd", "ActionContactEdit", "ActionContactDelete", "-",
                                  "ActionContactEmail"}));
  EXPECT_EQ(built["MenuPhotos"],
            (std::vector<QString>{"ActionPhotoAdd", "ActionPhotoEdit", "ActionPhotoDelete", "-",
                                  "ActionPhotoPrintSelected", "ActionPhotoPrintAll"}));
  EXPECT_EQ(built["MenuLogs"], (std::vector<QString>{"ActionLogsAddInPlace", "ActionLogsDelete"}));
  EXPECT_EQ(built.size(), 3u);
  menus[1]->popup(QPoint(0, 0));
  tvtest::SaveScreenshot(*menus[1], "menu-photos");
  menus[1]->close();

  // A list naming an action that does not exist adds nothing and says which.
  TPopupMenu broken("MenuBroken");
  try {
    tvwidgets::BuildActionMenu(broken, {"ActionPhotoAdd", "ActionPhotoZoom"}, find);
    ADD_FAILURE() << "no error";
  } catch (const tvwidgets::EMenuActionMissing& error) {
    EXPECT_STREQ(error.what(), "The menu MenuBroken names the action ActionPhotoZoom, which does not exist");
  }
  EXPECT_TRUE(broken.actions().isEmpty());
}

}  // namespace

namespace {

QStringList* GMessages = nullptr;

void RecordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (GMessages) GMessages->append(message);
}

}  // namespace

// A menu item linked to an action shows its key, and the key runs the action once: the item does
// not take the key too (which would make it ambiguous, and Qt would run neither).
TEST_F(MenusTest, ALinkedItemShowsItsActionsKeyWithoutTakingIt) {
  tvdata::TDataAction action({.Name = "ActionCalculateRents", .Caption = "Calculate Rents", .ShortCut = "Alt+R"});
  int executed = 0;
  action.SetOnExecute([&](tvdata::TDataAction&) { ++executed; });
  tvui::TActionBinder binder;
  QAction& bound = binder.Bind(action);
  QWidget window;
  window.addAction(&bound);
  // Two menus of the window show it, as the Tools menu and a screen's toolbar menu do.
  TPopupMenu tools("MenuTools", &window);
  TPopupMenu screen("MenuScreen", &window);
  TMenuItem& first = tools.AddAction(bound);
  TMenuItem& second = screen.AddAction(bound);
  auto* layout = new QVBoxLayout(&window);
  auto* bar = new QMenuBar(&window);
  bar->addMenu(&tools);
  auto* button = new QToolButton(&window);
  button->setMenu(&screen);
  layout->addWidget(bar);
  layout->addWidget(button);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(tvtest::WaitFor([&] { return window.isActiveWindow(); }));

  QStringList messages;
  GMessages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(RecordMessage);
  QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
  qInstallMessageHandler(previous);
  GMessages = nullptr;
  EXPECT_EQ(executed, 1);
  for (const QString& message : messages) EXPECT_FALSE(message.contains("Ambiguous")) << message.toStdString();
  for (TMenuItem* item : {&first, &second}) {
    EXPECT_EQ(item->text(), "Calculate Rents\tAlt+R");
    EXPECT_TRUE(item->shortcut().isEmpty());
  }
  // A caption of its own keeps the key shown.
  second.SetCaption("Rents");
  EXPECT_EQ(second.text(), "Rents\tAlt+R");
}
