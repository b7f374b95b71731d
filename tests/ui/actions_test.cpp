// The data layer's actions as Qt actions on the sample database.

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeySequence>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/action_binding.h"

namespace {

using tvwidgets::TApplication;

class ActionsTest : public tvtest::TScreenTest {};

// Posts itself an event that is neither input nor a timer nor a call, until it has had Count.
class TTicker : public QObject {
 public:
  static constexpr QEvent::Type Tick = static_cast<QEvent::Type>(QEvent::User + 11);
  static constexpr int Count = 5;
  int Handled = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != Tick) return QObject::event(event);
    // One post from outside gives five ticks: the first four post the next one, and the fifth
    // posts nothing, so the events run out by themselves.
    if (++Handled < Count) QCoreApplication::postEvent(this, new QEvent(Tick));
    return true;
  }
};

TEST_F(ActionsTest, EveryActionOfTheRegistryShowsAsItsActionObjectSays) {
  tvdata::TDataModuleData& module = OpenModule();
  tvui::TActionBinder binder;
  binder.BindAll(module.Actions());
  // The counts come first because the loop below walks only the module's actions: an entry of the
  // catalogue with no action would otherwise go unnoticed.
  ASSERT_EQ(binder.Actions().size(), module.Actions().size());
  ASSERT_EQ(module.Actions().size(), tvdata::ActionCatalogue().size());
  for (const auto& action : module.Actions()) {
    SCOPED_TRACE(action->Name());
    QAction* bound = binder.Find(action->Name());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->objectName().toStdString(), action->Name());
    EXPECT_EQ(tvwidgets::QStringToText(bound->text()), action->Caption());
    const auto [shortHint, longHint] = tvui::SplitHint(action->Hint());
    // Qt shows the text as the tool tip of an action that has none.
    if (!shortHint.empty()) {
      EXPECT_EQ(tvwidgets::QStringToText(bound->toolTip()), shortHint);
    }
    EXPECT_EQ(tvwidgets::QStringToText(bound->statusTip()), longHint);
    EXPECT_EQ(bound->shortcut(), QKeySequence::fromString(QString::fromStdString(action->ShortCut())));
    // An action with no execute handler shows disabled even when its own Enabled is true.
    EXPECT_EQ(bound->isEnabled(), action->Enabled() && action->HasExecute());
    EXPECT_EQ(bound->isChecked(), action->Checked());
    EXPECT_EQ(bound->isVisible(), action->Visible());
  }
  // A few as the user sees them.
  struct TRow {
    const char* Name;
    const char* Text;
    QKeySequence ShortCut;
  };
  // The loop above only compares the binder with the data layer. These rows spell the captions and
  // keys out, so a change in the catalogue itself shows up too.
  for (const TRow& row :
       {TRow{"ActionIncomeAdd", "Add income", QKeySequence(Qt::ALT | Qt::Key_I)},
        TRow{"ActionExpenseCopy", "Copy expense", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        TRow{"ActionExpenseDelete", "Delete expense", QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_E)},
        TRow{"ActionCalculateRents", "Calculate Rents", QKeySequence(Qt::ALT | Qt::Key_R)},
        TRow{"ActionIncomeNotes", "Notes", QKeySequence()}}) {
    QAction& bound = *binder.Find(row.Name);
    EXPECT_EQ(bound.text(), row.Text);
    EXPECT_EQ(bound.shortcut(), row.ShortCut) << row.Name;
  }
  EXPECT_EQ(binder.Find("ActionMenuAddTenant")->toolTip(), "Add a new tenant");
  EXPECT_EQ(binder.Find("ActionMenuAddTenant")->statusTip(), "Add a new tenant");
}

TEST_F(ActionsTest, HintsSplitAtTheBar) {
  struct TCase {
    const char* Hint;
    const char* Short;
    const char* Long;
  };
  for (const TCase& c :
       {TCase{"Add|Add a new tenant to the property", "Add", "Add a new tenant to the property"},
        TCase{"Add a new tenant", "Add a new tenant", "Add a new tenant"},
        TCase{"|Only long", "", "Only long"}, TCase{"", "", ""}}) {
    tvdata::TDataAction action({.Name = "ActionScreen", .Caption = "Save && close", .Hint = c.Hint});
    // Declared after the action, so it is destroyed first, while the action it is bound to still
    // exists.
    tvui::TActionBinder binder;
    QAction& bound = binder.Bind(action);
    // For "|Only long" the short part is empty and Qt answers a tool tip made from the caption, so
    // comparing it with an empty string would fail.
    if (*c.Short) {
      EXPECT_EQ(bound.toolTip().toStdString(), c.Short) << c.Hint;
    }
    EXPECT_EQ(bound.statusTip().toStdString(), c.Long) << c.Hint;
    EXPECT_EQ(bound.text(), "Save && close");
    // In an action's text "&&" stands for a plain ampersand; Qt derives the icon text from it and
    // reduces the pair to one.
    EXPECT_EQ(bound.iconText(), "Save & close");
  }
}

TEST_F(ActionsTest, TheIconComesFromTheHookByActionName) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  tvui::TActionBinder::SetIconHook(
      [&](const std::string& name) { return name == "ActionWithIcon" ? QIcon(pixmap) : QIcon(); });
  tvdata::TDataAction with({.Name = "ActionWithIcon", .Caption = "With"});
  tvdata::TDataAction without({.Name = "ActionWithout", .Caption = "Without"});
  tvui::TActionBinder binder;
  EXPECT_FALSE(binder.Bind(with).icon().isNull());
  EXPECT_TRUE(binder.Bind(without).icon().isNull());
  // The hook is static and refers to the local pixmap. Left in place, it would serve the binders
  // of later tests after the pixmap is gone.
  tvui::TActionBinder::SetIconHook({});
}

TEST_F(ActionsTest, AShortCutThatIsNotAKeyIsAnErrorNamingTheAction) {
  // An unknown key name, a modifier with no key, and a sequence of two keys. QKeySequence can read
  // the last one, so refusing it is the binder's own rule: one shortcut, one key.
  for (const char* text : {"Ctrl+Nope", "Alt+", "Ctrl+A, Ctrl+B"}) {
    tvdata::TDataAction action({.Name = "ActionBroken", .Caption = "Broken", .ShortCut = text});
    tvui::TActionBinder binder;
    try {
      binder.Bind(action);
      ADD_FAILURE() << text << " was bound";
    } catch (const tvui::EBadShortCut& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Action ActionBroken has a shortcut that is not a key: \"") + text + "\"");
    }
    // A failed Bind must leave no half-bound action behind to be found by name.
    EXPECT_EQ(binder.Find("ActionBroken"), nullptr);
  }
}

TEST_F(ActionsTest, StateFollowsBothWaysAndTriggerRunsTheHandler) {
  tvdata::TDataModuleData& module = OpenModule();
  tvui::TActionBinder binder;
  binder.BindAll(module.Actions());
  tvdata::TDataAction& action = *module.Action("ActionTenantActive");
  QAction& bound = *binder.Find("ActionTenantActive");
  int runs = 0;
  action.SetOnExecute([&](tvdata::TDataAction&) { ++runs; });
  // What the data layer sets shows at once, with no idle pass between.
  EXPECT_TRUE(bound.isEnabled());
  action.SetChecked(true);
  EXPECT_TRUE(bound.isChecked());
  action.SetVisible(false);
  EXPECT_FALSE(bound.isVisible());
  action.SetVisible(true);
  // A tick the user takes away is written back.
  bound.setChecked(false);
  EXPECT_FALSE(action.Checked());
  bound.trigger();
  EXPECT_EQ(runs, 1);
  action.SetEnabled(false);
  EXPECT_FALSE(bound.isEnabled());
  // Qt ignores a trigger on a disabled action, so the count stays at 1.
  bound.trigger();
  EXPECT_EQ(runs, 1);
  action.SetOnExecute({});
  EXPECT_FALSE(bound.isEnabled());
}

TEST_F(ActionsTest, AnUpdateHandlerTakesEffectAfterOneIdlePassAndAnIdleLoopRunsNone) {
  tvdata::TDataModuleData& module = OpenModule();
  tvui::TActionBinder binder;
  binder.BindAll(module.Actions());
  tvdata::TDataAction& action = *module.Action("ActionIncomeEdit");
  // Without an execute handler the bound action would be disabled whatever the update handler
  // sets, and the checks below would show nothing.
  action.SetOnExecute([](tvdata::TDataAction&) {});
  auto& income = module.TableByName("tblIncome_");
  income.Open();
  ASSERT_FALSE(income.IsEmpty());
  int updates = 0;
  // Enabled while the income list has rows.
  action.SetOnUpdate([&](tvdata::TDataAction& self) {
    ++updates;
    self.SetEnabled(!income.IsEmpty());
  });
  // A pass now: what ran before this test is done with.
  TApplication::Instance().RunIdlePass();
  ASSERT_EQ(updates, 1);
  const std::string designFilter = income.Filter();
  // Meant to match no row, so the update handler will disable the action. No pass has run since
  // the filter changed, so the bound action still shows the old state.
  income.SetFilterText("IncomeId < 0");
  QAction& bound = *binder.Find("ActionIncomeEdit");
  EXPECT_TRUE(bound.isEnabled());

  // An event (a queued call, as a dataset notice is) makes the loop run one pass once it is idle.
  const int passes = TApplication::Instance().IdlePasses();
  // The call does nothing; its arrival alone makes a pass due. The pass count is read before it is
  // posted, so the wait cannot miss that pass. Updates go from 1 to 2, which shows that a single
  // pass ran.
  QMetaObject::invokeMethod(
      &TApplication::Instance(), [] {}, Qt::QueuedConnection);
  ASSERT_TRUE(tvtest::WaitFor([&] { return TApplication::Instance().IdlePasses() > passes; }));
  EXPECT_FALSE(bound.isEnabled());
  EXPECT_EQ(updates, 2);

  // Nothing to do: the loop wakes only for events that change nothing (no input, timer or call),
  // handles them, blocks again each time, and runs no pass.
  const int before = TApplication::Instance().IdlePasses();
  TTicker ticker;
  int blocks = 0;
  QEventLoop loop;
  // The dispatcher signals this just before it sleeps, when the loop has no work left. Quitting
  // only here, after the last tick, gives the loop its chance to run an idle pass, so an unchanged
  // pass count means something.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
    ++blocks;
    if (ticker.Handled == TTicker::Count) loop.quit();
  });
  QCoreApplication::postEvent(&ticker, new QEvent(TTicker::Tick));
  // A bound against a hang, not a measure.
  QTimer limit;
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(10000);
  loop.exec();
  // Tells the two ways out of the loop apart: had the time limit ended it, fewer than five ticks
  // could have been handled and the counts below would prove nothing.
  ASSERT_EQ(ticker.Handled, TTicker::Count);
  EXPECT_GT(blocks, 0);
  EXPECT_EQ(TApplication::Instance().IdlePasses(), before);
  EXPECT_EQ(updates, 2);

  // A test may run a pass itself.
  income.SetFilterText(designFilter);
  // With the first filter back the list has rows again, and this pass lets the update handler
  // enable the action.
  TApplication::Instance().RunIdlePass();
  EXPECT_TRUE(bound.isEnabled());
  income.Close();
}

TEST_F(ActionsTest, UpdatePassesRunWhileAModalDialogIsOpen) {
  tvdata::TDataAction action({.Name = "ActionIncomeEdit", .Caption = "Edit income"});
  action.SetOnExecute([](tvdata::TDataAction&) {});
  bool allowed = true;
  QString modalAtUpdate;
  action.SetOnUpdate([&](tvdata::TDataAction& self) {
    self.SetEnabled(allowed);
    // Records which modal window was up during the pass; the name found at the end shows that an
    // update ran inside the box's loop and not only before it.
    if (QWidget* modal = QApplication::activeModalWidget()) modalAtUpdate = modal->objectName();
  });
  tvui::TActionBinder binder;
  QAction& bound = binder.Bind(action);
  // A pass before the box opens fixes the starting point: enabled, with no modal window recorded
  // yet.
  TApplication::Instance().RunIdlePass();
  ASSERT_TRUE(bound.isEnabled());
  bool disabledInside = false;
  tvtest::Dialogs().Expect("MessageInformation", [&](QWidget& box) {
    // A notice while the box is open: the next pass, inside the box's loop, shows it.
    allowed = false;
    QMetaObject::invokeMethod(
        &TApplication::Instance(), [] {}, Qt::QueuedConnection);
    // Runs an event loop inside the handler, while the box is still open. The result is kept and
    // checked after the box has closed.
    disabledInside = tvtest::WaitFor([&] { return !bound.isEnabled(); });
    tvtest::Click(box, "ButtonOK");
  });
  // Blocks until the handler clicks OK, so both results are set when it returns.
  tvwidgets::ShowInfo("Working");
  EXPECT_TRUE(disabledInside);
  EXPECT_EQ(modalAtUpdate, "MessageInformation");
}

}  // namespace
