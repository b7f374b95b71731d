// The event dialog over the planner screen's items on the sample database (the clock at
// 2015-02-20 10:00): the end kept after the start, the past notice, system events, the reminder,
// the property, the empty subject, and the repeat rule through the recurrence editor.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "data/user_settings.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "tests/ui/planner_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/dialogs/event_edit_dialog.h"

namespace {

using tvds::EncodeDate;
using tvds::EncodeTime;
using tvtest::Find;
using tvui::TdlgEditEvent;

// Tests add rows first and then call Edit, which shows the screen, finds the item by its key and
// runs the handler inside the open dialog. The handler has to close the dialog itself, and what
// was stored is read back after Edit returns.
class EventDialogTest : public tvtest::TPlannerScreenTest {
 protected:
  // An event of the user's own on the day, from `start` to `end` hours.
  void AddRow(const char* key, const char* day, int start, int end, int alarmDelta = 15) {
    // Gives a quoted SQL literal with a two-digit hour: day 2015-02-21 and hour 9 become
    // '2015-02-21 09:00:00'. Hours past 23 do not roll over to the next day.
    auto at = [&](int hour) {
      return std::string("'") + day + " " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00'";
    };
    ExecSql(std::string(
                "insert into Event (PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, MinTime, "
                "MaxTime, IsDeleted, EventType, AlarmDelta) values ('") +
            key + "', 3, 5, 'Visit', " + at(start) + ", " + at(end) + ", " + at(start) + ", " + at(end) +
            ", false, 0, " + std::to_string(alarmDelta) + ")");
  }
  // Shows the screen and edits the event of that key, the handler driving the dialog.
  void Edit(const char* key, std::function<void(TdlgEditEvent&)> handler) {
    tvui::TFormPlanner& screen = Show();
    tvwidgets::TPlannerItem* item = Planner().FindItemByKey(key);
    // A failed assertion leaves Edit but not the calling test, which goes on without its handler
    // having run.
    ASSERT_NE(item, nullptr) << key;
    // The expectation has to be in place before EditItem opens the dialog. A dialog of another
    // class makes the reference cast throw std::bad_cast.
    tvtest::Dialogs().Expect("dlgEditEvent",
                             [&](QWidget& dialog) { handler(dynamic_cast<TdlgEditEvent&>(dialog)); });
    screen.EditItem(*item);
  }
  // The focus event is sent straight to the control, so the test does not depend on the window
  // system making the window active.
  static void Enter(QWidget& control) {
    QFocusEvent event(QEvent::FocusIn);
    QApplication::sendEvent(&control, &event);
  }
  static void Leave(QWidget& control) {
    QFocusEvent event(QEvent::FocusOut);
    QApplication::sendEvent(&control, &event);
  }
  // The base class is named in full because a plain Number(sql) would call this method again
  // without end.
  double Number(const std::string& sql) { return TPlannerScreenTest::Number(sql); }
};

TEST_F(EventDialogTest, TheEventKeepsItsLengthWhenOneEndPassesTheOther) {
  AddRow("{EV}", "2015-02-21", 12, 14);
  // Times are fractions of a day added to a whole-day date: noon is 0.5 and two o'clock is 14/24,
  // about 0.583.
  const double noon = EncodeTime(12, 0, 0, 0), two = EncodeTime(14, 0, 0, 0);
  struct TCase {
    const char* Control;
    double Value;  // the new date of the control
    double Start;
    double End;
  };
  // In the first row the start moves from the 21st to the 23rd at 12:00, past the end on the 21st
  // at 14:00, so the end follows to the 23rd at 14:00 and the two hours are kept. The second row
  // is the mirror image, with the start pulled back to the 19th.
  const TCase cases[] = {
      {"StartDate", EncodeDate(2015, 2, 23), EncodeDate(2015, 2, 23) + noon, EncodeDate(2015, 2, 23) + two},
      {"EndDate", EncodeDate(2015, 2, 19), EncodeDate(2015, 2, 19) + noon, EncodeDate(2015, 2, 19) + two},
      // Not passing the other end: nothing else moves.
      {"EndDate", EncodeDate(2015, 2, 22), EncodeDate(2015, 2, 21) + noon, EncodeDate(2015, 2, 22) + two},
  };
  Edit("{EV}", [&](TdlgEditEvent& dialog) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Control);
      // All cases share one dialog, so each starts again from the 21st, 12:00 to 14:00.
      dialog.SetStartDateTime(EncodeDate(2015, 2, 21) + noon);
      dialog.SetEndDateTime(EncodeDate(2015, 2, 21) + two);
      auto& control = Find<tvwidgets::TDBDateEdit>(dialog, c.Control);
      Enter(control.Edit());
      control.SetValue(c.Value);
      Leave(control.Edit());
      // The tolerance is in days; 1e-6 is about 0.09 seconds and absorbs floating-point rounding.
      EXPECT_NEAR(dialog.StartDateTime(), c.Start, 1e-6);
      EXPECT_NEAR(dialog.EndDateTime(), c.End, 1e-6);
    }
    tvtest::Click(dialog, "BitBtnCancel");
  });
}

TEST_F(EventDialogTest, ThePastNoticeShowsForAStartBeforeNow) {
  AddRow("{EV}", "2015-02-21", 12, 14);
  struct TCase {
    double Start;
    bool Past;
  };
  // Day and time count together against the clock at 10:00 on the 20th: 23:00 on the 19th is past
  // despite its later hour, and 8:00 on the 21st is not past despite its earlier one.
  const TCase cases[] = {
      {EncodeDate(2015, 2, 20) + EncodeTime(9, 0, 0, 0), true},
      {EncodeDate(2015, 2, 20) + EncodeTime(11, 0, 0, 0), false},
      {EncodeDate(2015, 2, 19) + EncodeTime(23, 0, 0, 0), true},
      {EncodeDate(2015, 2, 21) + EncodeTime(8, 0, 0, 0), false},
  };
  Edit("{EV}", [&](TdlgEditEvent& dialog) {
    for (const TCase& c : cases) {
      // Hidden first, so that a notice left over from the case before cannot pass for a new one.
      dialog.LabelWarning->hide();
      dialog.SetStartDateTime(c.Start);
      // One hour after the start, which keeps the two ends in order so that no correction of the
      // end mixes into this test.
      dialog.SetEndDateTime(c.Start + 1.0 / 24);
      Leave(dialog.StartTime->Edit());
      EXPECT_EQ(dialog.LabelWarning->isVisible(), c.Past) << c.Start;
      if (c.Past) {
        EXPECT_EQ(dialog.LabelWarning->text(), "Event occurs in the past.");
      }
    }
    tvtest::Click(dialog, "BitBtnCancel");
  });
}

TEST_F(EventDialogTest, ASystemEventIsReadOnlyUnlessTheSettingAllowsIt) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    // Set before Edit, since the dialog's state is checked as soon as it opens.
    User->SetEditSystemEvents(allowed);
    Edit("1-5", [&](TdlgEditEvent& dialog) {
      EXPECT_EQ(dialog.BitBtnOK->isEnabled(), allowed);
      EXPECT_EQ(dialog.GroupBoxEventDetails->isEnabled(), allowed);
      EXPECT_EQ(dialog.GroupBoxPropertyDetails->isEnabled(), allowed);
      if (!allowed) {
        EXPECT_TRUE(dialog.LabelWarning->isVisible());
        EXPECT_EQ(dialog.LabelWarning->text(), "System events (rent etc) cannot be edited.");
        dialog.resize(1280, 800);
        tvtest::SaveScreenshot(dialog, "event_dialog_system_event");
      }
      tvtest::Click(dialog, "BitBtnCancel");
    });
    // Drops the window and its screen maker so that the next round's Show starts afresh under the
    // other setting.
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Planner, {});
  }
}

TEST_F(EventDialogTest, TheReminderIsStoredAsTheBoxShowsIt) {
  AddRow("{TOMORROW}", "2015-02-21", 12, 13, 0);
  AddRow("{SOON}", "2015-02-20", 10, 11, 0);
  const double tomorrow = EncodeDate(2015, 2, 21);
  struct TCase {
    const char* Key;
    bool Ticked;
    const char* Text;
    bool ByEnter;  // OK pressed without leaving the box
    int Delta;
    double Due;  // 0: no reminder
  };
  // Due is the start less the delta: 12:00 less 60 minutes gives 11:00. Unticked, the 60 is still
  // stored but Due is 0. The rows run in order on the same events, so the last one also shows
  // unreadable text replacing a stored 60 with 0, due at the start itself.
  const TCase cases[] = {
      {"{TOMORROW}", true, "1   hour", false, 60, tomorrow + EncodeTime(11, 0, 0, 0)},
      {"{TOMORROW}", false, "1   hour", false, 60, 0},
      // Due an hour before 10:00 today: already past.
      {"{SOON}", true, "1   hour", false, 60, 0},
      {"{TOMORROW}", true, "xyz", true, 0, tomorrow + EncodeTime(12, 0, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + c.Text);
    Edit(c.Key, [&](TdlgEditEvent& dialog) {
      dialog.CheckBoxShowReminder->setChecked(c.Ticked);
      // setChecked does not emit clicked, so the click handler is called by hand after the tick is
      // set.
      dialog.CheckBoxShowReminderClick();
      dialog.ComboBoxReminder->setCurrentText(c.Text);
      // Calling the handler directly sends the box no focus-out first, so OK meets the text just
      // as it was typed.
      if (c.ByEnter)
        dialog.BitBtnOKClick();
      else
        tvtest::Click(dialog, "BitBtnOK");
    });
    EXPECT_EQ(Count(std::string("select AlarmDelta from Event where PlannerKey = '") + c.Key + "'"), c.Delta);
    EXPECT_NEAR(Number(std::string("select AlarmDue from Event where PlannerKey = '") + c.Key + "'"), c.Due,
                1e-6);
    // A reminder that is still due must leave a timer with interval 30000 active in the scheduler;
    // for the other cases the timers are not looked at.
    if (c.Due != 0) {
      const std::vector<int64_t> timers = Scheduler.ActiveIntervals();
      EXPECT_NE(std::find(timers.begin(), timers.end(), 30000), timers.end());
    }
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Planner, {});
  }
}

TEST_F(EventDialogTest, TypedRemindersAreReformattedWhenTheBoxIsLeft) {
  AddRow("{EV}", "2015-02-21", 12, 14);
  Edit("{EV}", [](TdlgEditEvent& dialog) {
    EXPECT_EQ(dialog.ComboBoxReminder->count(), 17);
    EXPECT_EQ(dialog.ComboBoxReminder->itemText(0), "0   minutes");
    EXPECT_EQ(dialog.ComboBoxReminder->itemText(16), "2   weeks");
    // Units may be shortened, a bare number counts as minutes, 1 takes the singular, and text
    // without a readable number becomes 0 minutes. The list's three spaces shrink to one.
    const std::pair<const char*, const char*> cases[] = {{"2 h", "2 Hours"},
                                                         {"3d", "3 Days"},
                                                         {"xyz", "0 minutes"},
                                                         {"90", "90 Minutes"},
                                                         {"1   day", "1 Day"}};
    for (const auto& [typed, shown] : cases) {
      dialog.ComboBoxReminder->setCurrentText(typed);
      // The focus-out goes to the combo's inner line edit, the widget that holds the typed text.
      Leave(*dialog.ComboBoxReminder->lineEdit());
      EXPECT_EQ(dialog.ComboBoxReminder->currentText().toStdString(), shown) << typed;
    }
    tvtest::Click(dialog, "BitBtnCancel");
  });
}

TEST_F(EventDialogTest, AClearedPropertyIsStoredAsNoneAndAnEmptySubjectKeepsTheDialogOpen) {
  AddRow("{EV}", "2015-02-21", 12, 14);
  Edit("{EV}", [](TdlgEditEvent& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Event Details");
    // The row was added with property 3, so clearing the box further down is a real change.
    EXPECT_FALSE(dialog.lucomboProperty->Text().empty());
    int beeps = 0;
    // Replaced by a counter so that the refusal of the empty subject can be checked.
    dialog.Beep = [&] { ++beeps; };
    dialog.EdSubject->clear();
    tvtest::Click(dialog, "BitBtnOK");
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), dialog.EdSubject);
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "event_dialog");
    QTest::keyClicks(dialog.EdSubject, "Visit again");
    dialog.lucomboProperty->SetText("");
    tvtest::Click(dialog, "BitBtnOK");
  });
  // -1 stands for no property here; the row held 3 before the dialog was confirmed.
  EXPECT_EQ(Count("select PropertyId from Event where PlannerKey = '{EV}'"), -1);
  EXPECT_EQ(Text("select Subject from Event where PlannerKey = '{EV}'"), "Visit again");
}

TEST_F(EventDialogTest, RepeatsAreEditedInTheRecurrenceEditorAndShownInWords) {
  AddRow("{EV}", "2015-02-21", 12, 14);
  Edit("{EV}", [](TdlgEditEvent& dialog) {
    // Registered before the button is clicked, because the editor opens and closes within that
    // click, while the event dialog stays open beneath it.
    tvtest::Dialogs().Expect("RecurrenceEditor", [](QWidget& editor) {
      Find<QComboBox>(editor, "FrequencyBox").setCurrentIndex(2);
      Find<QSpinBox>(editor, "IntervalSpin").setValue(2);
      Find<QCheckBox>(editor, "ByDaySA").setChecked(true);
      editor.resize(1280, 800);
      tvtest::SaveScreenshot(editor, "recurrence_editor");
      Find<QDialogButtonBox>(editor, "ButtonBox").button(QDialogButtonBox::Ok)->click();
    });
    tvtest::Click(dialog, "qrwBitBtn1");
    // The words give frequency and interval but leave out the chosen Saturday, which appears in
    // the stored rule as BYDAY=SA.
    EXPECT_EQ(dialog.EditRecurrency->text(), "Every 2 weeks(s)");
    tvtest::Click(dialog, "BitBtnOK");
  });
  EXPECT_EQ(Text("select Recurrency from Event where PlannerKey = '{EV}'"),
            "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=SA");

  // The same editor answers the recurring items' "Repeats" button; Cancel keeps the rule.
  std::string rule = "RRULE:FREQ=MONTHLY";
  tvtest::Dialogs().Expect("RecurrenceEditor", [](QWidget& editor) {
    Find<QSpinBox>(editor, "IntervalSpin").setValue(3);
    tvtest::Done(editor, QDialog::Rejected);
  });
  // The interval was set to 3 before the rejection, so the unchanged rule shows that the editor's
  // state is not copied back on Cancel.
  EXPECT_FALSE(Shell.EditRecurrence(rule));
  EXPECT_EQ(rule, "RRULE:FREQ=MONTHLY");
  tvtest::Dialogs().Expect("RecurrenceEditor", [](QWidget& editor) {
    Find<QSpinBox>(editor, "IntervalSpin").setValue(3);
    tvtest::Done(editor, QDialog::Accepted);
  });
  EXPECT_TRUE(Shell.EditRecurrence(rule));
  // The starting rule had no INTERVAL, which in a recurrence rule means 1; accepting with 3
  // appends the part and keeps FREQ.
  EXPECT_EQ(rule, "RRULE:FREQ=MONTHLY;INTERVAL=3");
}

}  // namespace
