// The screens' toolbars and their dock: button modes, menu buttons, moving, hiding, and the
// arrangement stored in the settings file.

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>

#include "data/data_action.h"
#include "platform/ini/ini_file.h"
#include "platform/widgets/bars/popup_menu.h"
#include "platform/widgets/bars/toolbar_dock.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/action_binding.h"

namespace {

using tvwidgets::TToolBar;
using tvwidgets::TToolBarButton;
using tvwidgets::TToolBarDock;

// Checks toolbars alone and in a dock, from button modes and menus to an arrangement that is
// moved, stored and taken back. The fixture makes three actions and binds them to Qt actions, from
// which the buttons are built; running an action only adds its name to a list. MakeDock gives each
// test the same two-row start, so a changed or restored arrangement can be compared with it by
// toolbar names. For storing, a dock is first given the settings file and a section, then has
// persistence switched on; restoring works without that switch. A dock may save while it is
// destroyed, so the settings file has to outlive it.
class ToolbarsTest : public tvtest::TScreenTest {
 protected:
  ToolbarsTest() {
    for (const char* name : {"ActionIncomeAdd", "ActionIncomeEdit", "ActionReportDummy"}) {
      // Each action is held by pointer, so its address stays the same when the vector grows. The
      // reference to the vector's element is used only within this pass, as the next emplace_back
      // may invalidate it.
      auto& action = Actions.emplace_back(std::make_unique<tvdata::TDataAction>(
          tvdata::TActionSpec{.Name = name,
                              .Caption = name == std::string("ActionReportDummy") ? "Reports" : name,
                              .Hint = "Show Report"}));
      // The captured name points to a string literal, which lives as long as the program, so
      // copying the pointer into the handler is enough.
      action->SetOnExecute([this, name](tvdata::TDataAction&) { Executed.push_back(name); });
    }
    // Binding comes after the loop, when the list is complete; the Find calls below and in the
    // tests look the Qt actions up by these names.
    Binder.BindAll(Actions);
    // The shared images come with the main window; a plain glyph stands in for them.
    QPixmap glyph(24, 24);
    glyph.fill(QColor(40, 110, 190));
    for (const auto& action : Actions) Binder.Find(action->Name())->setIcon(QIcon(glyph));
  }

  // The list screens' dock as they design it: main and filter toolbars in the first row, the
  // secondary and date toolbars in the second.
  std::unique_ptr<TToolBarDock> MakeDock() {
    auto dock = std::make_unique<TToolBarDock>("AdvDockPanel");
    auto* main = new TToolBar("ToolBarMain", "Main");
    main->AddButton(*Binder.Find("ActionIncomeAdd"));
    main->AddSeparator();
    main->AddButton(*Binder.Find("ActionIncomeEdit"));
    auto* filter = new TToolBar("ToolBarFilter", "Filter");
    auto* label = new QLabel("  Filter   ");
    label->setObjectName("LabelFilter");
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    filter->AddWidget(label);
    auto* secondary = new TToolBar("ToolBarSecondary", "Secondary");
    auto* hide = new QCheckBox("Hide Payments");
    hide->setObjectName("CheckHidePayments");
    secondary->AddWidget(hide);
    auto* dates = new TToolBar("ToolbarDateFilter", "Dates");
    dates->AddWidget(new QLabel("  From   "));
    // The second argument is the row, counted from 0, and the order of the calls gives the order
    // from left to right within a row.
    dock->AddToolBar(main, 0);
    dock->AddToolBar(filter, 0);
    dock->AddToolBar(secondary, 1);
    dock->AddToolBar(dates, 1);
    // The width of 800 leaves room for the positions 300, 400 and 500 that the tests use; the
    // height is what the rows ask for.
    dock->resize(800, dock->sizeHint().height());
    dock->show();
    return dock;
  }

  // Names instead of pointers let a test compare the arrangements of two docks, whose toolbars are
  // different objects.
  static std::vector<QString> Names(const std::vector<TToolBar*>& row) {
    std::vector<QString> names;
    for (const TToolBar* toolBar : row) names.push_back(toolBar->objectName());
    return names;
  }

  // The rows of the dock by toolbar names, and the visible ones.
  static std::vector<std::vector<QString>> Arrangement(const TToolBarDock& dock) {
    std::vector<std::vector<QString>> rows;
    for (int row = 0; row < dock.RowCount(); ++row) rows.push_back(Names(dock.Row(row)));
    return rows;
  }

  // Drags the toolbar by its grip to `target` in the dock.
  static void Drag(TToolBarDock& dock, TToolBar& toolBar, QPoint target) {
    QWidget& grip = *toolBar.Grip();
    // The press is at the middle of the grip, so callers add half the grip's width to the left
    // edge they want.
    const QPoint start(grip.width() / 2, grip.height() / 2);
    QTest::mousePress(&grip, Qt::LeftButton, {}, start);
    // The grip keeps the mouse while it is pressed, wherever it goes.
    const QPoint there = grip.mapFrom(&dock, target);
    QTest::mouseMove(&grip, there);
    // The point is mapped anew because the move may already have shifted the toolbar and its grip.
    // If the grip went 100 to the right, the old point would now lie 100 too far.
    QTest::mouseRelease(&grip, Qt::LeftButton, {}, grip.mapFrom(&dock, target));
  }

  // Declared before Binder and so destroyed after it: the actions exist for as long as the binder
  // does.
  std::vector<std::unique_ptr<tvdata::TDataAction>> Actions;
  tvui::TActionBinder Binder;
  std::vector<std::string> Executed;
  tvtest::TTempDir SettingsDir;
  // Declared after SettingsDir, whose path its initializer needs. Tests hold their docks in local
  // variables, which are gone before this member is.
  tvini::TIniFile Settings{SettingsDir.File("tenvora.ini")};
};

TEST_F(ToolbarsTest, TheTwoTextModesGiveTheirHeightsAndGlyphPlaces) {
  TToolBar toolBar("ToolBarMain", "Main");
  TToolBarButton& add = toolBar.AddButton(*Binder.Find("ActionIncomeAdd"));
  tvwidgets::TToolBarSeparator& separator = toolBar.AddSeparator("Separator1");
  TToolBarButton& reports = toolBar.AddButton(*Binder.Find("ActionReportDummy"), "MenuButtonReports");
  tvwidgets::TPopupMenu menu("MenuReports");
  // With a menu button next to a plain one, the loop below checks that both kinds get the same
  // height and style.
  reports.SetDropDownMenu(&menu, TToolBarButton::TMenuKind::MenuOnly);
  toolBar.show();
  struct TCase {
    bool ShowCaption;
    int Height;
    TToolBarButton::TGlyphPosition Glyph;
    Qt::ToolButtonStyle Style;
  };
  // Without captions a button is 32 high and shows only its glyph, placed left; with captions it
  // is 49 high with the glyph on top.
  for (const TCase& c : {TCase{false, 32, TToolBarButton::TGlyphPosition::Left, Qt::ToolButtonIconOnly},
                         TCase{true, 49, TToolBarButton::TGlyphPosition::Top, Qt::ToolButtonTextUnderIcon}}) {
    SCOPED_TRACE(c.ShowCaption);
    toolBar.SetTextMode(c.ShowCaption);
    for (TToolBarButton* button : {&add, &reports}) {
      EXPECT_EQ(button->height(), c.Height);
      EXPECT_EQ(button->GlyphPosition(), c.Glyph);
      EXPECT_EQ(button->toolButtonStyle(), c.Style);
    }
    EXPECT_EQ(separator.height(), c.Height);
    tvtest::SaveScreenshot(toolBar, c.ShowCaption ? "toolbar-captions" : "toolbar-glyphs");
  }
  // In a dock the rows follow the new heights.
  std::unique_ptr<TToolBarDock> dock = MakeDock();
  TToolBar& main = *dock->ToolBar("ToolBarMain");
  for (bool showCaption : {false, true}) {
    dock->SetTextMode(showCaption);
    // The toolbar is 2 higher than its buttons: 34 without captions and 51 with them.
    EXPECT_EQ(main.height(), (showCaption ? 49 : 32) + 2);
    // The second row starts directly below the first, so its top is 34 or 51 and moves with the
    // text mode.
    EXPECT_EQ(dock->ToolBar("ToolBarSecondary")->y(), main.height());
    EXPECT_EQ(dock->sizeHint().height(), main.height() + dock->ToolBar("ToolBarSecondary")->height());
  }
  // A button takes its action's name unless AddButton is given another one, as for the reports
  // button.
  EXPECT_EQ(add.objectName(), "ActionIncomeAdd");
  EXPECT_EQ(reports.objectName(), "MenuButtonReports");
  EXPECT_EQ(add.text(), "ActionIncomeAdd");
  EXPECT_EQ(reports.text(), "Reports");
  // Caption and hint of the action arrive as the button's text and tool tip.
  EXPECT_EQ(reports.toolTip(), "Show Report");
}

TEST_F(ToolbarsTest, AnActionButtonRunsItsActionAndAMenuButtonOnlyOpensItsMenu) {
  TToolBar toolBar("ToolBarMain", "Main");
  tvwidgets::TPopupMenu addMenu("MenuAddIncome");
  addMenu.AddItem("MenuAddOther", "Other");
  tvwidgets::TPopupMenu reportsMenu("MenuReports");
  reportsMenu.AddItem("MenuReportDummy", "Dummy");
  TToolBarButton& add = toolBar.AddButton(*Binder.Find("ActionIncomeAdd"));
  add.SetDropDownMenu(&addMenu, TToolBarButton::TMenuKind::DropDown);
  TToolBarButton& reports = toolBar.AddButton(*Binder.Find("ActionReportDummy"), "MenuButtonReports");
  reports.SetDropDownMenu(&reportsMenu, TToolBarButton::TMenuKind::MenuOnly);
  // This button has no action behind it; name, caption and tool tip are given directly.
  TToolBarButton& monies = toolBar.AddButton("ButtonMoniesDue", "Add monies due", "Add fees and monies due");
  // The menu has no items and is expected to open all the same.
  tvwidgets::TPopupMenu moniesMenu("MenuMoniesDue");
  monies.SetDropDownMenu(&moniesMenu, TToolBarButton::TMenuKind::MenuOnly);
  toolBar.show();

  // A menu that opens closes again once its loop runs, so the click returns.
  std::vector<QString> opened;
  for (QMenu* menu :
       {static_cast<QMenu*>(&addMenu), static_cast<QMenu*>(&reportsMenu), static_cast<QMenu*>(&moniesMenu)})
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &opened] {
      opened.push_back(menu->objectName());
      // The signal comes before the menu is on screen, so closing it at once would be too early.
      // The zero timer fires only when the menu's own event loop runs.
      QTimer::singleShot(0, menu, &QMenu::close);
    });

  // The click is at x 5, near the left edge and away from the arrow on the right, so it runs the
  // action and opens no menu.
  QTest::mouseClick(&add, Qt::LeftButton, {}, QPoint(5, add.height() / 2));
  EXPECT_EQ(Executed, std::vector<std::string>{"ActionIncomeAdd"});
  EXPECT_TRUE(opened.empty());
  QTest::mouseClick(&reports, Qt::LeftButton);
  QTest::mouseClick(&monies, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<QString>{"MenuReports", "MenuMoniesDue"}));
  // Still the one entry from the first button: the reports button has an action too, but in
  // MenuOnly mode a click does not run it.
  EXPECT_EQ(Executed, std::vector<std::string>{"ActionIncomeAdd"});
  EXPECT_EQ(add.popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(monies.toolTip(), "Add fees and monies due");
}

TEST_F(ToolbarsTest, AnArrangementMovedAndHiddenIsStoredAndRestored) {
  std::unique_ptr<TToolBarDock> dock = MakeDock();
  // This only names the file and the section. Saving stays off until SetPersistenceEnabled, as the
  // refused SaveState below shows.
  dock->SetPersistence(&Settings, "Toolbar-FormIncome");
  const std::vector<std::vector<QString>> design = Arrangement(*dock);
  ASSERT_EQ(design, (std::vector<std::vector<QString>>{{"ToolBarMain", "ToolBarFilter"},
                                                       {"ToolBarSecondary", "ToolbarDateFilter"}}));
  TToolBar& main = *dock->ToolBar("ToolBarMain");
  TToolBar& filter = *dock->ToolBar("ToolBarFilter");
  TToolBar& secondary = *dock->ToolBar("ToolBarSecondary");
  TToolBar& dates = *dock->ToolBar("ToolbarDateFilter");
  // The toolbars of a row sit side by side.
  EXPECT_EQ(filter.x(), main.geometry().right() + 1);
  EXPECT_EQ(secondary.y(), main.height());

  // Along its row: the filter toolbar to 400.
  Drag(*dock, filter, QPoint(400 + filter.Grip()->width() / 2 + 1, filter.y() + 5));
  // The toolbar's left edge lands at the pointer minus half the grip's width minus 1. With a grip
  // 8 wide the pointer goes to 405, which gives 400.
  EXPECT_EQ(filter.x(), 400);
  // Into the other row, before the date toolbar: the secondary row then has three.
  Drag(*dock, main, QPoint(main.Grip()->width() / 2 + 1, secondary.y() + 5));
  // Dropped at the left end, the main toolbar comes first in the second row, and the filter
  // toolbar stays behind alone in the first.
  EXPECT_EQ(Arrangement(*dock),
            (std::vector<std::vector<QString>>{{"ToolBarFilter"},
                                               {"ToolBarMain", "ToolBarSecondary", "ToolbarDateFilter"}}));
  // Dropped where another is, it takes the place and the other follows: none overlaps.
  EXPECT_GE(secondary.x(), main.geometry().right() + 1);
  // Below the last row: a row of its own.
  Drag(*dock, dates, QPoint(150, dock->height() + 10));
  // The stored row numbers checked below rest on this third row, so the test stops if it is not
  // there.
  ASSERT_EQ(dock->RowCount(), 3);
  EXPECT_EQ(dock->RowOf(dates), 2);
  // Hidden from the context menu.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(790, 5), dock->mapToGlobal(QPoint(790, 5)));
  // sendEvent returns after the event has been handled, so the menu can be looked up straight
  // away.
  QCoreApplication::sendEvent(dock.get(), &event);
  auto& menu = tvtest::Find<QMenu>(*dock, "MenuToolBars");
  EXPECT_TRUE(menu.isVisible());
  // The entry carries the name of its toolbar, and triggering it switches that toolbar between
  // shown and hidden.
  tvtest::Find<QAction>(menu, "ToolBarSecondary").trigger();
  menu.close();
  EXPECT_TRUE(secondary.isHidden());
  tvtest::SaveScreenshot(*dock, "dock-moved");

  const std::vector<std::vector<QString>> moved = Arrangement(*dock);
  // Geometries are copied by value, since the toolbars are gone once the dock is reset.
  const QRect filterGeometry = filter.geometry();
  const QRect datesGeometry = dates.geometry();
  // Saved only while persistence is on.
  EXPECT_FALSE(dock->SaveState());
  EXPECT_FALSE(Settings.SectionExists("Toolbar-FormIncome"));
  dock->SetPersistenceEnabled(true);
  ASSERT_TRUE(dock->SaveState());
  // Names are numbered row by row and from left to right: filter is 0, main and secondary are 1
  // and 2, dates is 3. A hidden toolbar keeps its number and row and differs only in Visible.
  const std::map<std::string, std::string> expected = {
      {"ToolBarCount", "4"},
      {"RowCount", "3"},
      {"Name0", "ToolBarFilter"},
      {"Name1", "ToolBarMain"},
      {"Name2", "ToolBarSecondary"},
      {"Name3", "ToolbarDateFilter"},
      {"ToolBarFilter.Row", "0"},
      {"ToolBarFilter.Left", "400"},
      {"ToolBarFilter.Top", "0"},
      {"ToolBarFilter.Width", std::to_string(filterGeometry.width())},
      {"ToolBarFilter.Height", std::to_string(filterGeometry.height())},
      {"ToolBarFilter.Visible", "1"},
      {"ToolBarSecondary.Row", "1"},
      {"ToolBarSecondary.Visible", "0"},
      {"ToolbarDateFilter.Row", "2"},
      {"ToolbarDateFilter.Left", std::to_string(datesGeometry.left())},
      {"ToolbarDateFilter.Top", std::to_string(datesGeometry.top())},
      {"ToolbarDateFilter.Visible", "1"},
      {"ToolBarMain.Row", "1"},
      {"ToolBarMain.Left", "0"},
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(Settings.ReadString("Toolbar-FormIncome", key, "?"), value) << key;
  // Switched off before the reset, so that the dock does not save once more on destruction and the
  // restore below reads what SaveState wrote.
  dock->SetPersistenceEnabled(false);
  dock.reset();

  // A new dock in the design arrangement takes the stored one back.
  dock = MakeDock();
  dock->SetPersistence(&Settings, "Toolbar-FormIncome");
  // Persistence has not been switched on for this dock: reading the arrangement back does not
  // depend on it.
  ASSERT_TRUE(dock->RestoreState());
  EXPECT_EQ(Arrangement(*dock), moved);
  EXPECT_EQ(dock->ToolBar("ToolBarFilter")->geometry(), filterGeometry);
  EXPECT_EQ(dock->ToolBar("ToolbarDateFilter")->geometry(), datesGeometry);
  EXPECT_TRUE(dock->ToolBar("ToolBarSecondary")->isHidden());
  EXPECT_FALSE(dock->ToolBar("ToolBarMain")->isHidden());
  tvtest::SaveScreenshot(*dock, "dock-restored");

  // Shown again from the menu.
  QAction& entry = tvtest::Find<QAction>(dock->ContextMenu(), "ToolBarSecondary");
  EXPECT_FALSE(entry.isChecked());
  // The entry is unchecked for a hidden toolbar, so triggering it checks it and brings the toolbar
  // back.
  entry.trigger();
  EXPECT_FALSE(dock->ToolBar("ToolBarSecondary")->isHidden());
}

TEST_F(ToolbarsTest, TheDockSavesItselfOnDestructionOnlyWhilePersistenceIsOn) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // The section has to be gone before each pass, or one left by an earlier save would hide that
    // nothing was written.
    Settings.EraseSection("Toolbar-FormExpense");
    std::unique_ptr<TToolBarDock> dock = MakeDock();
    dock->SetPersistence(&Settings, "Toolbar-FormExpense");
    dock->SetPersistenceEnabled(enabled);
    dock->MoveToolBar(*dock->ToolBar("ToolBarMain"), 1, 500);
    dock.reset();
    // The section exists after the dock's end exactly when persistence was on, although the
    // toolbar was moved in both passes.
    EXPECT_EQ(Settings.SectionExists("Toolbar-FormExpense"), enabled);
  }
}

TEST_F(ToolbarsTest, AMissingOrDamagedSectionLeavesTheDesignArrangement) {
  // A complete section for two of the four toolbars. The cases below each change one thing in it,
  // so a refusal can be traced to that change.
  const std::string good =
      "[Toolbar-FormTenant]\nToolBarCount=2\nRowCount=2\nName0=ToolBarMain\nName1=ToolBarFilter\n"
      "ToolBarMain.Row=1\nToolBarMain.Left=300\nToolBarMain.Top=40\nToolBarMain.Width=120\nToolBarMain."
      "Height=51\n"
      "ToolBarMain.Visible=1\nToolBarFilter.Row=0\nToolBarFilter.Left=0\nToolBarFilter.Top=0\n"
      "ToolBarFilter.Width=90\nToolBarFilter.Height=30\nToolBarFilter.Visible=0\n";
  // Only the first match is replaced. If from does not occur, find gives npos and replace throws,
  // so a mistyped case cannot pass as the unchanged text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct TCase {
    const char* Name;
    std::string Text;
    // Whether RestoreState is expected to accept the section and return true.
    bool Applied;
  };
  // One bad value refuses the whole section. Rows count from 0, so with RowCount=2 the rows are 0
  // and 1, and both 2 and -1 are out of range. An unknown toolbar or a key in other letter case is
  // no damage.
  const std::vector<TCase> cases = {
      {"missing section", "[Toolbar-Other]\nToolBarCount=0\n", false},
      {"count not a number", replaced("ToolBarCount=2", "ToolBarCount=two"), false},
      {"count missing", replaced("ToolBarCount=2\n", ""), false},
      {"rows missing", replaced("RowCount=2\n", ""), false},
      {"row beyond the rows", replaced("ToolBarMain.Row=1", "ToolBarMain.Row=2"), false},
      {"negative row", replaced("ToolBarMain.Row=1", "ToolBarMain.Row=-1"), false},
      {"left with letters", replaced("ToolBarMain.Left=300", "ToolBarMain.Left=30x"), false},
      {"visible missing", replaced("ToolBarFilter.Visible=0\n", ""), false},
      {"width not a number", replaced("ToolBarMain.Width=120", "ToolBarMain.Width="), false},
      {"name missing", replaced("Name1=ToolBarFilter\n", ""), false},
      {"name twice", replaced("Name1=ToolBarFilter", "Name1=ToolBarMain"), false},
      {"a toolbar this version lacks is skipped",
       replaced("Name1=ToolBarFilter", "Name1=ToolBarGone") +
           "ToolBarGone.Row=0\nToolBarGone.Left=0\n"
           "ToolBarGone.Top=0\nToolBarGone.Width=9\nToolBarGone.Height=9\nToolBarGone.Visible=1\n",
       true},
      {"a key in another case", replaced("ToolBarMain.Left=300", "toolbarmain.LEFT=300"), true},
      {"sound", good, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The text goes straight into the file behind Settings and replaces that of the case before,
    // so the check relies on Settings reading the file again.
    tvtest::WriteFileText(Settings.FileName(), c.Text);
    // A new dock for each case, so that no arrangement is carried over from the one before.
    std::unique_ptr<TToolBarDock> dock = MakeDock();
    const std::vector<std::vector<QString>> design = Arrangement(*dock);
    const QRect mainDesign = dock->ToolBar("ToolBarMain")->geometry();
    // Persistence is not switched on, so the dock does not write its own arrangement into the
    // section when the pass ends.
    dock->SetPersistence(&Settings, "Toolbar-FormTenant");
    EXPECT_EQ(dock->RestoreState(), c.Applied);
    // Nothing may be half applied: values that were sound, such as a hidden filter toolbar or the
    // new row for main, must have no effect either.
    if (!c.Applied) {
      EXPECT_EQ(Arrangement(*dock), design);
      EXPECT_EQ(dock->ToolBar("ToolBarMain")->geometry(), mainDesign);
      EXPECT_FALSE(dock->ToolBar("ToolBarFilter")->isHidden());
    } else {
      // Main moved to the second row at 300; what the section does not name keeps its row.
      EXPECT_EQ(dock->RowOf(*dock->ToolBar("ToolBarMain")), 1);
      // 300 is the stored Left, also in the case that writes the key as toolbarmain.LEFT.
      EXPECT_EQ(dock->ToolBar("ToolBarMain")->x(), 300);
      EXPECT_EQ(dock->RowOf(*dock->ToolBar("ToolBarSecondary")), 1);
    }
  }
}

TEST_F(ToolbarsTest, ALockedToolbarIsNeitherMovedNorStored) {
  std::unique_ptr<TToolBarDock> dock = MakeDock();
  TToolBar& main = *dock->ToolBar("ToolBarMain");
  main.SetLocked(true);
  // Without a visible grip the user has nothing to drag the toolbar by.
  EXPECT_TRUE(main.Grip()->isHidden());
  const QRect before = main.geometry();
  EXPECT_FALSE(dock->MoveToolBar(main, 1, 300));
  // Called directly, as the hidden grip cannot be pressed. The target is in the last row, so a
  // drag that worked would change both row and geometry.
  dock->DragToolBar(main, QPoint(300, dock->height() - 2), QPoint(2, 2));
  EXPECT_EQ(main.geometry(), before);
  EXPECT_EQ(dock->RowOf(main), 0);
  // Not offered for hiding either: a state that is not stored is not the user's to change.
  EXPECT_EQ(dock->ContextMenu().findChild<QAction*>("ToolBarMain"), nullptr);

  dock->SetPersistence(&Settings, "Toolbar-dlgOwners");
  dock->SetPersistenceEnabled(true);
  ASSERT_TRUE(dock->SaveState());
  // Four toolbars less the locked one. The names are numbered 0 to 2 without a gap.
  EXPECT_EQ(Settings.ReadString("Toolbar-dlgOwners", "ToolBarCount", ""), "3");
  for (const std::string& key : Settings.ReadSection("Toolbar-dlgOwners"))
    EXPECT_EQ(key.find("ToolBarMain"), std::string::npos) << key;
  // The loop above looks at keys only; the toolbar's name could still stand as the value of a
  // NameN key.
  for (int n = 0; n < 3; ++n)
    EXPECT_NE(Settings.ReadString("Toolbar-dlgOwners", "Name" + std::to_string(n), ""), "ToolBarMain");
  // Switched off so that the dock does not save over the section when it is destroyed at the end
  // of the test.
  dock->SetPersistenceEnabled(false);

  // A section that names it (written before it was locked) leaves it where it is.
  Settings.WriteInteger("Toolbar-dlgOwners", "ToolBarCount", 4);
  Settings.WriteString("Toolbar-dlgOwners", "Name3", "ToolBarMain");
  // The locked toolbar gets a full set of valid values, so the section is not refused for a
  // missing key and only the lock can keep them from being applied.
  for (const char* key : {".Row", ".Top", ".Width", ".Height"})
    Settings.WriteInteger("Toolbar-dlgOwners", std::string("ToolBarMain") + key,
                          key == std::string(".Row") ? 1 : 10);
  Settings.WriteInteger("Toolbar-dlgOwners", "ToolBarMain.Left", 300);
  Settings.WriteBool("Toolbar-dlgOwners", "ToolBarMain.Visible", false);
  // The section as a whole is accepted, yet row 1, left 300 and the hidden state have no effect on
  // the locked toolbar.
  ASSERT_TRUE(dock->RestoreState());
  EXPECT_EQ(dock->RowOf(main), 0);
  EXPECT_EQ(main.geometry(), before);
  EXPECT_FALSE(main.isHidden());
}

}  // namespace
