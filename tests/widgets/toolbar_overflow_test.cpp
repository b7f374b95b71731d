// A toolbar wider than its dock: what does not fit folds, from the end, into the toolbar's
// overflow menu, each kind of item in its menu form, and comes back when the dock widens.

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/bars/toolbar.h"
#include "platform/widgets/bars/toolbar_dock.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvwidgets::TToolBar;
using tvwidgets::TToolBarButton;
using tvwidgets::TToolBarDock;

class ToolbarOverflowTest : public tvtest::TScreenTest {
 protected:
  // An action that records its runs, named and captioned `name`.
  QAction& Action(const char* name) {
    for (const auto& made : FActions)
      if (made->objectName() == name) return *made;
    QAction& made = *FActions.emplace_back(std::make_unique<QAction>(name));
    made.setObjectName(name);
    QObject::connect(&made, &QAction::triggered, [this, name] { Executed.push_back(name); });
    return made;
  }

  std::vector<std::string> Executed;

 private:
  std::vector<std::unique_ptr<QAction>> FActions;
};

// One toolbar in a dock narrower than it: what does not fit folds, from the end, into the
// overflow menu, each kind of item in its menu form; widening the dock puts everything back.
TEST_F(ToolbarOverflowTest, AToolbarWiderThanItsDockFoldsWhatDoesNotFitIntoItsOverflowMenu) {
  TToolBarDock dock("AdvDockPanel");
  auto* bar = new TToolBar("ToolBarWide", "Wide");
  tvwidgets::TPopupMenu addMenu("MenuAddIncome");
  addMenu.AddAction(Action("ActionAddRecurringIncome"));
  bar->AddButton(Action("ActionIncomeAdd")).SetDropDownMenu(&addMenu, TToolBarButton::TMenuKind::DropDown);
  bar->AddButton(Action("ActionIncomeEdit"));
  bar->AddSeparator("Separator1");
  bar->AddButton(Action("ActionIncomeCopy")).hide();  // hidden by its owner: never folded
  bar->AddButton(Action("ActionIncomeDelete"));
  bar->AddSeparator("Separator2");
  TToolBarButton& monies = bar->AddButton("ButtonMoniesDue", "Add monies due", "Add fees and monies due");
  int moniesClicks = 0;
  QObject::connect(&monies, &QToolButton::clicked, [&] { ++moniesClicks; });
  tvwidgets::TPopupMenu reportsMenu("MenuReports");
  reportsMenu.AddAction(Action("ActionReportTenantList"));
  reportsMenu.AddAction(Action("ActionReportPropertyList"));
  bar->AddButton(Action("ActionReportDummy"), "MenuButtonReports")
      .SetDropDownMenu(&reportsMenu, TToolBarButton::TMenuKind::MenuOnly);
  auto* hide = new QCheckBox("Hide Payments");
  hide->setObjectName("HidePayments");
  bar->AddWidget(hide);
  dock.AddToolBar(bar, 0);
  dock.show();
  const int full = bar->FullWidth();
  EXPECT_EQ(full, bar->sizeHint().width());

  // What the toolbar shows beside the overflow button, and the overflow menu's entries.
  const auto shown = [&] {
    std::vector<QString> names;
    for (int i = 0; i < bar->layout()->count(); ++i)
      if (QWidget* item = bar->layout()->itemAt(i)->widget();
          item && !item->isHidden() && item != bar->Grip())
        names.push_back(item->objectName());
    return names;
  };
  const auto entries = [&] {
    std::vector<QString> names;
    for (QAction* entry : bar->OverflowMenu()->actions())
      names.push_back(entry->isSeparator()            ? QString("-")
                      : entry->menu()                 ? entry->menu()->objectName()
                      : entry->objectName().isEmpty() ? entry->text()
                                                      : entry->objectName());
    return names;
  };
  const auto widthUpTo = [&](const char* name) {
    QWidget& item = *bar->findChild<QWidget*>(name);
    return item.geometry().right() + 2 + bar->OverflowButton()->sizeHint().width() + 1;
  };
  const int upToSeparator = widthUpTo("Separator1");
  const int upToDelete = widthUpTo("ActionIncomeDelete");
  using Names = std::vector<QString>;
  const struct {
    const char* Name;
    int Width;
    Names Shown;
    Names Menu;
  } cases[] = {
      {"wide enough", full + 40,
       Names{"ActionIncomeAdd", "ActionIncomeEdit", "Separator1", "ActionIncomeDelete", "Separator2",
             "ButtonMoniesDue", "MenuButtonReports", "HidePayments"},
       Names{}},
      {"the last controls", upToDelete + 3,
       Names{"ActionIncomeAdd", "ActionIncomeEdit", "Separator1", "ActionIncomeDelete", "ButtonOverflow"},
       Names{"ButtonMoniesDue", "OverflowMenuButtonReports", ""}},
      {"all but two, no separator left last", upToSeparator + 3,
       Names{"ActionIncomeAdd", "ActionIncomeEdit", "ButtonOverflow"},
       Names{"ActionIncomeDelete", "-", "ButtonMoniesDue", "OverflowMenuButtonReports", ""}},
      {"narrower than the first button", 20, Names{"ButtonOverflow"},
       Names{"OverflowActionIncomeAdd", "ActionIncomeEdit", "-", "ActionIncomeDelete", "-", "ButtonMoniesDue",
             "OverflowMenuButtonReports", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    dock.resize(c.Width, dock.sizeHint().height());
    QApplication::processEvents();
    EXPECT_EQ(shown(), c.Shown);
    EXPECT_EQ(entries(), c.Menu);
    if (c.Width >= bar->FoldedWidth())
      for (const QString& name : c.Shown) {
        QWidget& item = *bar->findChild<QWidget*>(name);
        EXPECT_TRUE(dock.rect().contains(QRect(item.mapTo(&dock, QPoint(0, 0)), item.size())))
            << name.toStdString();
      }
  }
  EXPECT_EQ(hide->window(), bar->OverflowMenu()) << "the check box is in the menu while folded";

  // Each entry does what its item does.
  QMenu& menu = *bar->OverflowMenu();
  for (QAction* entry : menu.actions())
    if (entry->objectName() == "ActionIncomeEdit" || entry->objectName() == "ButtonMoniesDue")
      entry->trigger();
  EXPECT_EQ(Executed, std::vector<std::string>{"ActionIncomeEdit"});
  EXPECT_EQ(moniesClicks, 1);
  auto* reports = menu.findChild<QMenu*>("OverflowMenuButtonReports");
  ASSERT_NE(reports, nullptr);
  emit reports->aboutToShow();
  EXPECT_EQ(reports->actions(), reportsMenu.actions());
  // A drop-down's submenu starts with the button's own action.
  auto* add = menu.findChild<QMenu*>("OverflowActionIncomeAdd");
  ASSERT_NE(add, nullptr);
  emit add->aboutToShow();
  ASSERT_EQ(add->actions().size(), 3);
  EXPECT_EQ(add->actions()[0], &Action("ActionIncomeAdd"));
  EXPECT_TRUE(add->actions()[1]->isSeparator());
  EXPECT_EQ(add->actions()[2], addMenu.actions()[0]);

  // Wide again: everything back in its place, the hidden button still hidden, the menu empty.
  dock.resize(full + 40, dock.sizeHint().height());
  QApplication::processEvents();
  EXPECT_EQ(shown(), cases[0].Shown);
  EXPECT_TRUE(menu.isEmpty());
  EXPECT_EQ(hide->parentWidget(), bar);
  EXPECT_TRUE(bar->findChild<QWidget*>("ActionIncomeCopy")->isHidden());
  EXPECT_EQ(dock.minimumSizeHint().width(), bar->FoldedWidth());
}

}  // namespace
