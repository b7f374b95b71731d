// The navigation bar of the main window: its buttons reordered by a drag and from code, the
// selection, the linked actions, scrolling and fonts.

#include "platform/widgets/bars/nav_bar.h"

#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "data/data_action.h"
#include "platform/widgets/application.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/action_binding.h"

namespace {

using tvwidgets::TNavBar;
using tvwidgets::TNavButton;
using tvwidgets::TNavGroup;

// The main window's group "Main" in its design order, each button linked to its view action.
class NavBarTest : public tvtest::TScreenTest {
 protected:
  struct TButton {
    const char* Name;
    const char* Caption;
    const char* Action;
  };
  static constexpr TButton Design[] = {
      {"mxButtonTenant", "Tenants", "ActionViewTenants"},
      {"mxButtonProperties", "Properties", "ActionViewProperties"},
      {"mxButtonIncome", "Income", "ActionViewIncome"},
      {"mxButtonExpenditure", "Expenses", "ActionViewExpenses"},
      {"mxButtonContacts", "Contacts", "ActionViewContacts"},
      {"mxButtonPlanner", "Planner", "ActionViewPlanner"},
      {"mxButtonInspections", "Inspections", "ActionViewInspections"},
      {"mxButtonAccounts", "Accounts", "ActionViewAccounts"},
      {"mxButtonRecycle", "Recycle Bin", "ActionViewRecycle"},
  };

  NavBarTest() {
    QPixmap icon(32, 32);
    icon.fill(QColor(60, 140, 80));
    for (const TButton& button : Design) {
      auto& action = Actions.emplace_back(std::make_unique<tvdata::TDataAction>(
          tvdata::TActionSpec{.Name = button.Action, .Caption = button.Caption}));
      action->SetOnExecute([this, name = button.Action](tvdata::TDataAction&) { Executed.push_back(name); });
      QAction& bound = Binder.Bind(*action);
      Main.AddButton(button.Name, button.Caption, QIcon(icon), &bound);
    }
    Bar.resize(105, 700);
    Bar.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }

  std::vector<QString> Order() const { return Main.ButtonNames(); }

  // Drags a button with the mouse onto the button now at `target`: past its middle, in the
  // direction of the drag.
  void Drag(const QString& name, int target) {
    TNavButton& button = *Main.Button(name);
    TNavButton& onto = *Main.Button(target);
    const int past = target > Main.IndexOf(button) ? onto.height() / 4 : -onto.height() / 4;
    const QPoint start(button.width() / 2, button.height() / 2);
    QTest::mousePress(&button, Qt::LeftButton, {}, start);
    // The pressed button keeps the mouse wherever it goes; moves are sent to it.
    const QPoint middle = button.mapFrom(&Main.Column(), onto.geometry().center() + QPoint(0, past));
    QTest::mouseMove(&button, start + QPoint(0, 3));
    QTest::mouseMove(&button, middle);
    EXPECT_GE(Main.DropMark(), 0);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, middle);
    EXPECT_EQ(Main.DropMark(), -1);
  }

  std::vector<std::unique_ptr<tvdata::TDataAction>> Actions;
  tvui::TActionBinder Binder;
  std::vector<std::string> Executed;
  TNavBar Bar{"mxOutlookBarPro2"};
  TNavGroup& Main = Bar.AddGroup("mxHeader1", "Main");
};

TEST_F(NavBarTest, AButtonDraggedOrMovedFromCodeGivesTheOrderReadBack) {
  std::vector<QString> order;
  for (const TButton& button : Design) order.push_back(button.Name);
  ASSERT_EQ(Order(), order);
  // Down: Tenants onto Income (positions 0 -> 2); the ones between close up. Nothing runs.
  Drag("mxButtonTenant", 2);
  EXPECT_EQ(Order()[0], "mxButtonProperties");
  EXPECT_EQ(Order()[1], "mxButtonIncome");
  EXPECT_EQ(Order()[2], "mxButtonTenant");
  EXPECT_TRUE(Executed.empty());
  // Up: Recycle Bin onto Properties (8 -> 0).
  Drag("mxButtonRecycle", 0);
  EXPECT_EQ(Order()[0], "mxButtonRecycle");
  EXPECT_EQ(Order()[1], "mxButtonProperties");
  EXPECT_EQ(Order().size(), 9u);
  // The buttons are drawn in that order.
  for (int i = 1; i < Main.ButtonCount(); ++i)
    EXPECT_LT(Main.Button(i - 1)->geometry().top(), Main.Button(i)->geometry().top());

  // From code, as the stored order is loaded: each name to its position.
  const std::vector<QString> stored = {"mxButtonAccounts", "mxButtonIncome", "mxButtonTenant"};
  for (int position = 0; position < static_cast<int>(stored.size()); ++position)
    Main.SetButtonIndex(*Main.Button(stored[static_cast<size_t>(position)]), position);
  EXPECT_EQ(Order(), (std::vector<QString>{"mxButtonAccounts", "mxButtonIncome", "mxButtonTenant",
                                           "mxButtonRecycle", "mxButtonProperties", "mxButtonExpenditure",
                                           "mxButtonContacts", "mxButtonPlanner", "mxButtonInspections"}));
  // An index beyond the group puts it last.
  Main.SetButtonIndex(*Main.Button("mxButtonAccounts"), 99);
  EXPECT_EQ(Order().back(), "mxButtonAccounts");
  // A press without a drag is a click.
  QTest::mouseClick(Main.Button("mxButtonPlanner"), Qt::LeftButton);
  EXPECT_EQ(Executed, std::vector<std::string>{"ActionViewPlanner"});
  tvtest::SaveScreenshot(Bar, "nav-bar");
}

TEST_F(NavBarTest, TheSelectionSetFromCodeShowsAndAClickRunsTheLinkedAction) {
  Bar.SetActiveGroup(0);
  Main.SetSelectedIndex(2);
  EXPECT_EQ(Bar.ActiveGroup(), 0);
  EXPECT_EQ(Main.SelectedIndex(), 2);
  for (int i = 0; i < Main.ButtonCount(); ++i) {
    EXPECT_EQ(Main.Button(i)->isChecked(), i == 2) << i;
    EXPECT_EQ(Main.Button(i)->font().bold(), i == 2) << i;
  }
  // The selection stays on its button when the buttons move.
  Main.SetButtonIndex(*Main.Button(2), 5);
  EXPECT_EQ(Main.SelectedIndex(), 5);
  EXPECT_EQ(Main.Button(5)->objectName(), "mxButtonIncome");

  QTest::mouseClick(Main.Button("mxButtonContacts"), Qt::LeftButton);
  EXPECT_EQ(Executed, std::vector<std::string>{"ActionViewContacts"});
  EXPECT_EQ(Main.SelectedIndex(), Main.IndexOf(*Main.Button("mxButtonContacts")));
  EXPECT_FALSE(Main.Button("mxButtonIncome")->isChecked());
  // A disabled action runs nothing.
  Actions[0]->SetEnabled(false);
  QTest::mouseClick(Main.Button("mxButtonTenant"), Qt::LeftButton);
  EXPECT_EQ(Executed.size(), 1u);
  Main.SetSelectedIndex(-1);
  for (int i = 0; i < Main.ButtonCount(); ++i) EXPECT_FALSE(Main.Button(i)->isChecked());
  Main.SetSelectedIndex(4);
  tvtest::SaveScreenshot(Bar, "nav-bar-selected");
}

TEST_F(NavBarTest, ItScrollsWhenItsButtonsDoNotFitAndTakesItsFonts) {
  EXPECT_EQ(Bar.verticalScrollBar()->maximum(), 0);
  Bar.resize(105, 200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_GT(Bar.verticalScrollBar()->maximum(), 0);
  Bar.ensureWidgetVisible(Main.Button(8));
  EXPECT_GT(Bar.verticalScrollBar()->value(), 0);

  // The UI font rule over the four fonts, as the main window applies it.
  QFont button("Verdana", 9);
  tvwidgets::ApplyUiFont(button);
  QFont group = button;
  group.setPointSize(11);
  Bar.SetButtonFont(button);
  Bar.SetGroupFont(group);
  QFont selected = button;
  selected.setItalic(true);
  Bar.SetSelectedButtonFont(selected);
  Main.SetSelectedIndex(1);
  EXPECT_EQ(Main.Button(0)->font(), button);
  EXPECT_EQ(Main.Button(1)->font(), selected);
  EXPECT_EQ(Main.Button(0)->font().family(), QApplication::font().family());
  // The active group's header has its own font.
  EXPECT_EQ(Main.Header().font(), Bar.ActiveGroupFont());
  TNavGroup& other = Bar.AddGroup("mxHeader2", "Other");
  EXPECT_EQ(other.Header().font(), group);
  EXPECT_TRUE(other.Column().isHidden());
  Bar.SetActiveGroup(1);
  EXPECT_TRUE(Main.Column().isHidden());
  EXPECT_EQ(other.Header().font(), Bar.ActiveGroupFont());
}

}  // namespace
