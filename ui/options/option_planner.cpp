/*
 * Lays out check boxes and day or week counts in one grid and copies them from and to the user
 * settings. Five master check boxes call UpdateEnabled when toggled, which greys out the controls
 * that depend on them. LoadOptions notes the week counts as shown, and SaveOptions compares
 * against them to decide whether to write those two settings. ApplyFollowUps has the planner's
 * events rebuilt, so it belongs after SaveOptions.
 */
#include "ui/options/option_planner.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include "data/user_settings.h"

namespace tvui {

TOptionPlanner::TOptionPlanner(TOptionContext context) : TfrmBaseOption(context, "Planner") {
  setObjectName("OptionPlanner");
  GroupBox1->setTitle("  Planner  ");
  // Column 0 holds the boxes at the left edge, column 1 is the 20 pixel indent, columns 2 to 4
  // take a count's caption, spin box and unit, and the empty column 5 absorbs spare width.
  auto* grid = new QGridLayout(GroupBox1);
  grid->setColumnMinimumWidth(1, 20);
  grid->setColumnStretch(5, 1);
  // Both lambdas below advance this one counter, so the order of the calls is the order on the
  // page.
  int row = 0;
  // A box at the left edge, or indented under the box above it.
  const auto box = [&](const char* name, const char* caption, bool indented) {
    return CaptionedBox(*grid, row++, indented ? 1 : 0, name, caption, indented ? 3 : 4);
  };
  // The range least to most is enforced by the spin box, also for values loaded from the settings.
  const auto spin = [&](const char* name, const char* caption, const char* unit, int least, int most) {
    auto* made = Spin(GroupBox1, name, least, most);
    grid->addWidget(new QLabel(caption), row, 2);
    grid->addWidget(made, row, 3);
    grid->addWidget(new QLabel(unit), row, 4);
    ++row;
    return made;
  };
  CheckBoxShowRentInPlanner = box("CheckBoxShowRentInPlanner", "Show rent due dates in planner", false);
  CheckBoxShowRentInAlarms = box("CheckBoxShowRentInAlarms", "Show rent due alarms", true);
  CheckBoxShowUnpaidRentAlarm = box("CheckBoxShowUnpaidRentAlarm", "Show unpaid rent alarms", false);
  SpinEditUnpaidRentAlarm = spin("SpinEditUnpaidRentAlarm", "Show alarm after", "days", 0, 365);
  CheckBoxShowRentReviews = box("CheckBoxShowRentReviews", "Show rent reviews in planner", false);
  CheckBoxShowRentReviewAlarms = box("CheckBoxShowRentReviewAlarms", "Show rent review alarms", true);
  // The least value is 1, so a stored count under 7 days, which divides to 0 weeks, shows as 1.
  SpinEditRentReviewAlarmWeeks =
      spin("SpinEditRentReviewAlarmWeeks", "First review due after", "weeks", 1, 52);
  CheckBoxShowInspectionsDue = box("CheckBoxShowInspectionsDue", "Show inspections due in planner", false);
  CheckBoxShowInspectionsDueAlarms = box("CheckBoxShowInspectionsDueAlarms", "Show inspection alarms", true);
  SpinEditInspectionAlarmWeeks = spin("SpinEditInspectionAlarmWeeks", "Inspection due every", "weeks", 1, 52);
  CheckBoxShowTenancyEnd = box("CheckBoxShowTenancyEnd", "Show tenancy end dates in planner", false);
  CheckBoxShowTenancyEndAlarms = box("CheckBoxShowTenancyEndAlarms", "Show tenancy end alarms", true);
  SpinEditTenancyEndWarning =
      spin("SpinEditTenancyEndWarning", "Show front page warning at ", "days", 0, 365);
  SpinEditTenancyEndAlarm = spin("SpinEditTenancyEndAlarm", "Show front page alarm at ", "days", 0, 365);
  CheckBoxEditSystemEvents = box("CheckBoxEditSystemEvents", "Edit system events", false);
  // These are the boxes UpdateEnabled reads as conditions; a new one must be added in both places.
  for (QCheckBox* master : {CheckBoxShowRentInPlanner, CheckBoxShowUnpaidRentAlarm, CheckBoxShowRentReviews,
                            CheckBoxShowInspectionsDue, CheckBoxShowTenancyEnd})
    connect(master, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  EndGroups();
}

// Only enables or disables. A greyed control keeps its value or tick, and SaveOptions still reads
// it, so switching a master off and on loses nothing.
void TOptionPlanner::UpdateEnabled() {
  CheckBoxShowRentInAlarms->setEnabled(CheckBoxShowRentInPlanner->isChecked());
  SpinEditUnpaidRentAlarm->setEnabled(CheckBoxShowUnpaidRentAlarm->isChecked());
  CheckBoxShowRentReviewAlarms->setEnabled(CheckBoxShowRentReviews->isChecked());
  SpinEditRentReviewAlarmWeeks->setEnabled(CheckBoxShowRentReviews->isChecked());
  CheckBoxShowInspectionsDueAlarms->setEnabled(CheckBoxShowInspectionsDue->isChecked());
  SpinEditInspectionAlarmWeeks->setEnabled(CheckBoxShowInspectionsDue->isChecked());
  CheckBoxShowTenancyEndAlarms->setEnabled(CheckBoxShowTenancyEnd->isChecked());
}

void TOptionPlanner::LoadOptions() {
  tvdata::TUserSettings& settings = Settings();
  CheckBoxShowRentInPlanner->setChecked(settings.GetShowRentInPlanner());
  CheckBoxShowRentInAlarms->setChecked(settings.GetShowRentAlarms());
  CheckBoxShowUnpaidRentAlarm->setChecked(settings.GetShowUnpaidRentAlarms());
  SetSpinValue(*SpinEditUnpaidRentAlarm, settings.GetUnpaidRentAlarmDays());
  CheckBoxShowRentReviews->setChecked(settings.GetShowRentReviewsInPlanner());
  CheckBoxShowRentReviewAlarms->setChecked(settings.GetShowRentReviewAlarms());
  // Whole-number division: 180 days show as 25 weeks, though 25 x 7 is only 175.
  SetSpinValue(*SpinEditRentReviewAlarmWeeks, settings.GetRentReviewAlarmDays() / 7);
  // Read back from the control, not taken from the division, because the range may have changed
  // the value. 400 days give 57 weeks, shown as 52; noting 52 lets an untouched page leave the 400
  // alone.
  FReviewWeeks = SpinEditRentReviewAlarmWeeks->value();
  CheckBoxShowInspectionsDue->setChecked(settings.GetShowInspectionDueInPlanner());
  CheckBoxShowInspectionsDueAlarms->setChecked(settings.GetShowInspectionDueAlarms());
  SetSpinValue(*SpinEditInspectionAlarmWeeks, settings.GetInspectionAlarmDays() / 7);
  // Noted after the range has been applied, for the same reason as the review weeks.
  FInspectionWeeks = SpinEditInspectionAlarmWeeks->value();
  CheckBoxShowTenancyEnd->setChecked(settings.GetShowTenancyEndsInPlanner());
  CheckBoxShowTenancyEndAlarms->setChecked(settings.GetShowTenancyEndAlarms());
  SetSpinValue(*SpinEditTenancyEndWarning, settings.GetTenancyEndWarningDays());
  SetSpinValue(*SpinEditTenancyEndAlarm, settings.GetTenancyEndAlarmDays());
  CheckBoxEditSystemEvents->setChecked(settings.GetEditSystemEvents());
  // Needed although the masters are connected: setChecked emits toggled only when the state
  // changes, so a box that already matched its setting would not have updated its dependants.
  UpdateEnabled();
}

void TOptionPlanner::SaveOptions() {
  tvdata::TUserSettings& settings = Settings();
  settings.SetShowRentInPlanner(CheckBoxShowRentInPlanner->isChecked());
  settings.SetShowRentAlarms(CheckBoxShowRentInAlarms->isChecked());
  settings.SetShowUnpaidRentAlarms(CheckBoxShowUnpaidRentAlarm->isChecked());
  settings.SetUnpaidRentAlarmDays(SpinEditUnpaidRentAlarm->value());
  settings.SetShowRentReviewsInPlanner(CheckBoxShowRentReviews->isChecked());
  settings.SetShowRentReviewAlarms(CheckBoxShowRentReviewAlarms->isChecked());
  // With 180 days stored and 25 shown, leaving 25 writes nothing, while 26 writes 182. Going to 26
  // and back to 25 also counts as unchanged.
  if (SpinEditRentReviewAlarmWeeks->value() != FReviewWeeks)
    settings.SetRentReviewAlarmDays(SpinEditRentReviewAlarmWeeks->value() * 7);
  settings.SetShowInspectionDueInPlanner(CheckBoxShowInspectionsDue->isChecked());
  settings.SetShowInspectionDueAlarms(CheckBoxShowInspectionsDueAlarms->isChecked());
  // The same test against the inspection weeks noted on loading, so days that are no multiple of 7
  // survive.
  if (SpinEditInspectionAlarmWeeks->value() != FInspectionWeeks)
    settings.SetInspectionAlarmDays(SpinEditInspectionAlarmWeeks->value() * 7);
  settings.SetShowTenancyEndsInPlanner(CheckBoxShowTenancyEnd->isChecked());
  settings.SetShowTenancyEndAlarms(CheckBoxShowTenancyEndAlarms->isChecked());
  settings.SetEditSystemEvents(CheckBoxEditSystemEvents->isChecked());
  settings.SetTenancyEndWarningDays(SpinEditTenancyEndWarning->value());
  settings.SetTenancyEndAlarmDays(SpinEditTenancyEndAlarm->value());
}

// Runs the rebuild whenever it is called, without checking whether a setting on this page changed.
void TOptionPlanner::ApplyFollowUps() {
  Module().RegeneratePlannerEvents();
}

}  // namespace tvui
