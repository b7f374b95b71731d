// The alarms' window on the sample at 24 February 2015 12:00: the message of a due alarm, the
// focus left where it was, snooze, dismiss, several messages and the markup drawn as its format.

#include "ui/dialogs/alert_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocument>
#include <QToolButton>

#include "data/data_module.h"
#include "data/flows/alert_window_flow.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TAdvAlertWindow;

// The window is built over the open module and handed to it through a shell slot, so an alarm
// check run inside the module fills the very object the tests inspect. The fixture stays the
// owner; the slot gives out a raw pointer.
class AlertWindowTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override {
    OpenModule();
    // A date-time is a day number plus a fraction of a day, so noon adds 0.5 to the date.
    Clock.SetNow(tvds::EncodeDate(2015, 2, 24) + tvds::EncodeTime(12, 0, 0, 0));
    Window = std::make_unique<TAdvAlertWindow>(*Module);
    // With no fade time, isVisible() can be checked right after a show or a dismissal.
    Window->FadeMs = 0;
    Shell.Slots().AlertWindow = [this]() -> tvdata::TAlertWindow* { return Window.get(); };
  }
  void TearDown() override {
    // The slot is emptied before Window goes, since its lambda reads Window; the window in turn
    // holds a reference to the module and so goes before the base fixture's teardown.
    Shell.Slots().AlertWindow = {};
    Window.reset();
    tvtest::TScreenTest::TearDown();
  }
  // Runs the alarm check, the window expected to show (or to be up already).
  void Check(const std::function<void(TAdvAlertWindow&)>& shown = {}) {
    // A window that is already up takes new messages without being shown again, so an expectation
    // registered then would stay unmet. In that case `shown` is not run either.
    if (!Window->isVisible())
      tvtest::Dialogs().Expect("AlertWindow", [shown](QWidget& w) {
        // Calling an empty std::function throws, and `shown` is empty by default.
        if (shown) shown(static_cast<TAdvAlertWindow&>(w));
      });
    Module->AlertWindow().CheckAlerts();
    tvtest::Dialogs().VerifyAndClear();
  }
  // Renders the label's HTML and gives back what a reader sees: "<b>Second</b><br>two" becomes
  // "Second", a line break and "two".
  static QString Plain(const QLabel& label) {
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
  }
  // Reads the due time back from the database, so a snooze is checked as stored and not as the
  // window remembers it.
  tvds::TDateTime AlarmDue(int32_t eventId) {
    dezivadb::TDEZIVAQuery query;
    OpenLive(query, "select AlarmDue from Event where EventId = " + std::to_string(eventId));
    return query.FieldByName("AlarmDue").AsDateTime();
  }
  // The caption must match exactly, so "Dismiss" does not pick "Dismiss All". Entries of submenus
  // are not searched; pass the submenu itself.
  void Trigger(QMenu& menu, const QString& caption) {
    for (QAction* action : menu.actions())
      if (action->text() == caption) return action->trigger();
    ADD_FAILURE() << "no menu item " << caption.toStdString();
  }

  tvui::TDataModuleShared Shared;
  std::unique_ptr<TAdvAlertWindow> Window;
};

TEST_F(AlertWindowTest, ADueAlarmShowsWithoutTakingTheFocusAndSnoozes) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  form.show();
  QApplication::setActiveWindow(&form);
  edit->setFocus();
  // Focus arrives through the event loop. The later check that the alarm left it alone means
  // nothing unless the edit had it first.
  ASSERT_TRUE(tvtest::WaitFor([&] { return edit->hasFocus(); }));
  Check([](TAdvAlertWindow& w) { tvtest::SaveScreenshot(w, "alert_window"); });
  ASSERT_GE(Window->MessageCount(), 1);
  const QString text = Plain(*Window->Text);
  EXPECT_TRUE(Window->Text->text().contains("<b>")) << "the subject in bold";
  EXPECT_TRUE(text.contains("Due ")) << text.toStdString();
  EXPECT_EQ(Window->Counter->text(), QString("1 of %1").arg(Window->MessageCount()));
  EXPECT_TRUE(edit->hasFocus()) << "the alarm takes no keyboard";

  // Snooze 15 minutes: the alarm is due at 12:15 and its message goes.
  const int32_t event = Window->MessageTag(0);
  // The count and the tag are taken before the snooze, which removes the message they describe.
  // The tag is the EventId that AlarmDue looks up.
  const int before = Window->MessageCount();
  Trigger(*Window->AlertMenu->findChild<QMenu*>("MenuSnooze"), "15 minutes");
  EXPECT_EQ(Window->MessageCount(), before - 1);
  // The tolerance of 1e-6 day is about 0.09 seconds: room for rounding, far below a minute.
  EXPECT_NEAR(AlarmDue(event), tvds::EncodeDate(2015, 2, 24) + tvds::EncodeTime(12, 15, 0, 0), 1e-6);
}

TEST_F(AlertWindowTest, SeveralMessagesStepAndTheShownOneIsTheOneActedOn) {
  Window->AddMessage("<B>First</B><BR>one", 11, 1);
  Window->AddMessage("<b>Second</b><br>two", 22, 2);
  Window->AddMessage("<B>Third</B>", 33, 3);
  tvtest::Dialogs().Expect("AlertWindow", [](QWidget&) {});
  Window->Show();
  EXPECT_EQ(Window->Counter->text(), "1 of 3");
  EXPECT_TRUE(Window->ButtonNext->isVisible());
  Window->ButtonNext->click();
  EXPECT_EQ(Window->DisplayedMessage(), 1);
  EXPECT_EQ(Plain(*Window->Text), "Second\ntwo");
  tvtest::SaveScreenshot(*Window, "alert_window_several");
  // The tags tell which messages are left: 11, 22, 33 with index 1 shown loses 22, and 33 moves up
  // to index 1.
  Window->ButtonDelete->click();  // dismisses the one shown
  EXPECT_EQ(Window->MessageCount(), 2);
  EXPECT_EQ(Window->MessageTag(0), 11);
  EXPECT_EQ(Window->MessageTag(1), 33);
  Window->ButtonPrevious->click();
  EXPECT_EQ(Window->DisplayedMessage(), 0);
  Trigger(*Window->AlertMenu, "Dismiss");  // the shown one, 11
  ASSERT_EQ(Window->MessageCount(), 1);
  EXPECT_EQ(Window->MessageTag(0), 33);
  EXPECT_EQ(Window->Counter->text(), "1 of 1");
  EXPECT_FALSE(Window->ButtonNext->isVisible());
  // A second message beside 33 gives "Dismiss All" more than one to clear.
  Window->AddMessage("<B>Fourth</B>", 44, 1);

  // "Dismiss All" asks, and the window goes.
  tvtest::Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
  // The question runs inside this call, so its answer had to be registered beforehand.
  Trigger(*Window->AlertMenu, "Dismiss All");
  EXPECT_FALSE(Window->isVisible());

  // The close button dismisses every message and hides the window.
  tvtest::Dialogs().Expect("AlertWindow", [](QWidget&) {});
  Window->Show();
  Window->ButtonClose->click();
  EXPECT_FALSE(Window->isVisible());
}

// Bold and line breaks, in either letter case, act as markup; another tag comes out as literal
// text, and entities are decoded once. So "&lt;img src=x&gt;" and a raw "<img src=x>" read the
// same.
TEST_F(AlertWindowTest, OnlyTheFormatsOwnMarkupIsDrawn) {
  struct TCase {
    const char* Markup;
    const char* Shown;
  };
  const TCase cases[] = {
      {"<B>a&lt;b &amp; c</B>", "a<b & c"},
      {"&lt;img src=x&gt; &amp; Co", "<img src=x> & Co"},
      {"<img src=x> & Co", "<img src=x> & Co"},
      {"x<Br>y<bR>z", "x\ny\nz"},
      {"<a href=\"x\">link</a>", "<a href=\"x\">link</a>"},
  };
  for (const TCase& c : cases) {
    QTextDocument document;
    // The result is rendered again, so a tag let through as markup would vanish from the plain
    // text and fail the comparison.
    document.setHtml(TAdvAlertWindow::DisplayHtml(c.Markup));
    EXPECT_EQ(document.toPlainText().toStdString(), c.Shown) << c.Markup;
  }
}

}  // namespace
