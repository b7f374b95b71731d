// The recurrence editor: a rule read into its controls and confirmed comes back as it was; edits
// change only what they touch; Cancel leaves the rule alone.

#include "platform/widgets/planner/recurrence_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>
#include <string>

#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/date_edit.h"
#include "tests/report/report_fixture.h"

namespace {

using tvwidgets::TRecurrenceEditor;
using tvwidgets::TRecurrenceEditorDialog;

// Takes the place of a user: RunModal hands the dialog to a callback and returns the callback's
// number as the modal result, so a test can work the controls without an event loop.
class TRunner : public tvwidgets::TDialogRunner {
 public:
  explicit TRunner(std::function<int(QDialog&)> answer) : FAnswer(std::move(answer)) {}
  int RunModal(QDialog& dialog) override { return FAnswer(dialog); }
  void ShowModeless(QWidget&) override {}

 private:
  std::function<int(QDialog&)> FAnswer;
};

template <typename T>
T& Child(QWidget& dialog, const char* name) {
  // The lookup goes by object name and type together, at any depth below the dialog. Throwing
  // turns a renamed or retyped control into a failed test that names it, where a null reference
  // would crash the run.
  T* child = dialog.findChild<T*>(name);
  if (!child) throw std::runtime_error(std::string("no control ") + name);
  return *child;
}

class RecurrenceEditorTest : public testing::Test {
 protected:
  // Qt needs its application object before the first widget is built; the test bodies build theirs
  // after SetUp.
  void SetUp() override { tvtest::EnsureGuiApplication(); }
};

TEST_F(RecurrenceEditorTest, ARuleReadShownAndConfirmedComesBackTheSame) {
  const char* const rules[] = {
      "",
      "RRULE:FREQ=DAILY",
      "RRULE:FREQ=WEEKLY",
      "RRULE:FREQ=MONTHLY",
      "RRULE:FREQ=YEARLY",
      "RRULE:FREQ=WEEKLY;INTERVAL=2",
      "RRULE:FREQ=MONTHLY;UNTIL=20140216T000000",
      "RRULE:FREQ=DAILY;UNTIL=20150301",
      "RRULE:FREQ=DAILY;UNTIL=20150301T173000",
      "RRULE:FREQ=WEEKLY;COUNT=5",
      "RRULE:FREQ=WEEKLY;BYDAY=TU,TH",
      "RRULE:FREQ=WEEKLY;BYDAY=FR,MO",
      "RRULE:FREQ=YEARLY;BYMONTH=3,9",
      "RRULE:FREQ=DAILY#EXDATES:20150203,20150210T120000",
      "RRULE:FREQ=MONTHLY;BYDAY=1MO",
      "RRULE:FREQ=HOURLY;INTERVAL=6",
      "RRULE:FREQ=WEEKLY;INTERVAL=3;UNTIL=20151231;BYDAY=MO,WE#EXDATES:20150105",
      "RRULE:FREQ=YEARLY;INTERVAL=2;COUNT=4;BYMONTH=6#EXDATES:20160601",
  };
  TRecurrenceEditorDialog dialog;
  std::string words;
  dialog.SetRuleWords([&](const std::string& rule) { return words = "words of " + rule; });
  // One dialog serves all the rules, so each Load must also clear what the previous rule left:
  // after COUNT=5, the rule with BYDAY=TU,TH must come back without a count.
  for (const char* rule : rules) {
    dialog.Load(rule);
    const std::string shown = dialog.Rule();
    EXPECT_EQ(shown, rule);
    // The second load feeds the dialog its own output, which must read back unchanged.
    dialog.Load(shown);
    EXPECT_EQ(dialog.Rule(), rule);
    EXPECT_EQ(Child<QLabel>(dialog, "RuleWords").text().toStdString(), std::string("words of ") + rule);
  }
}

TEST_F(RecurrenceEditorTest, EditsChangeOnlyWhatTheyTouch) {
  TRecurrenceEditorDialog dialog;
  struct TCase {
    const char* Rule;
    std::function<void(QWidget&)> Edit;
    const char* Result;
  };
  // Each case gives a starting rule, an edit and the full expected text, so parts the edit did not
  // touch are checked too: BYMONTHDAY and WKST stay when only the interval changes.
  const TCase cases[] = {
      {"RRULE:FREQ=MONTHLY;BYMONTHDAY=15;WKST=MO",
       [](QWidget& d) { Child<QSpinBox>(d, "IntervalSpin").setValue(3); },
       "RRULE:FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=15;WKST=MO"},
      {"RRULE:FREQ=WEEKLY;BYDAY=FR",
       [](QWidget& d) {
         // Monday is ticked after Friday yet comes out first: an edited day list is written in
         // week order, while the untouched FR,MO of the round trip keeps its own.
         Child<QCheckBox>(d, "ByDayMO").setChecked(true);
         Child<QRadioButton>(d, "EndCount").setChecked(true);
         Child<QSpinBox>(d, "CountSpin").setValue(6);
       },
       "RRULE:FREQ=WEEKLY;COUNT=6;BYDAY=MO,FR"},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO",
       [](QWidget& d) { Child<QComboBox>(d, "FrequencyBox").setCurrentIndex(2 + 1); }, "RRULE:FREQ=MONTHLY"},
      {"RRULE:FREQ=DAILY;COUNT=3",
       [](QWidget& d) {
         // Choosing an end date drops COUNT=3, and the date set here is written with a midnight
         // time.
         Child<QRadioButton>(d, "EndUntil").setChecked(true);
         Child<tvwidgets::TDBDateEdit>(d, "UntilDate").SetValue(tvds::EncodeDate(2015, 4, 30));
       },
       "RRULE:FREQ=DAILY;UNTIL=20150430T000000"},
      {"RRULE:FREQ=DAILY#EXDATES:20150203",
       [](QWidget& d) {
         Child<tvwidgets::TDBDateEdit>(d, "ExDateEdit").SetValue(tvds::EncodeDate(2015, 2, 9));
         Child<QPushButton>(d, "ExDateAdd").click();
         // Row 0 is the older date, 20150203, so removing it leaves only the date just added.
         Child<QListWidget>(d, "ExDateList").setCurrentRow(0);
         Child<QPushButton>(d, "ExDateRemove").click();
       },
       "RRULE:FREQ=DAILY#EXDATES:20150209"},
      {"RRULE:FREQ=YEARLY;BYMONTH=2",
       [](QWidget& d) {
         Child<QCheckBox>(d, "ByMonth12").setChecked(true);
         Child<QCheckBox>(d, "ByMonth2").setChecked(false);
       },
       "RRULE:FREQ=YEARLY;BYMONTH=12"},
      {"RRULE:FREQ=DAILY;COUNT=3", [](QWidget& d) { Child<QComboBox>(d, "FrequencyBox").setCurrentIndex(0); },
       ""},
  };
  for (const TCase& c : cases) {
    dialog.Load(c.Rule);
    c.Edit(dialog);
    EXPECT_EQ(dialog.Rule(), c.Result) << c.Rule;
  }
}

TEST_F(RecurrenceEditorTest, OkGivesTheDialogsRuleAndCancelKeepsTheOldOne) {
  TRecurrenceEditor editor;
  editor.SetRecurrency("RRULE:FREQ=WEEKLY;INTERVAL=2");
  // Both runs make the same edit and differ only in the result code, so that code alone decides
  // what happens to the rule. It is captured by value because the lambda runs after this call has
  // returned.
  auto edit = [](int result) {
    return [result](QDialog& dialog) {
      Child<QSpinBox>(dialog, "IntervalSpin").setValue(4);
      return result;
    };
  };
  TRunner cancel(edit(QDialog::Rejected));
  EXPECT_FALSE(editor.Execute(cancel));
  // The spin box was already at 4 when the dialog was rejected; the editor must still hold 2.
  EXPECT_EQ(editor.Recurrency(), "RRULE:FREQ=WEEKLY;INTERVAL=2");
  TRunner ok(edit(QDialog::Accepted));
  EXPECT_TRUE(editor.Execute(ok));
  EXPECT_EQ(editor.Recurrency(), "RRULE:FREQ=WEEKLY;INTERVAL=4");
}

}  // namespace
