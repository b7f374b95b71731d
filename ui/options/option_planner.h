#pragma once
// TOptionPlanner ("Planner"): which system events the planner and the alarms show, with their day
// and week counts; each dependent control enabled by the check box it is indented under.
//
// - The two week counts show the stored days divided by 7, rounded down, and are written (weeks
//   x 7) only when their value was changed, so a page only looked at keeps 180 days as 180.
// - SaveOptions writes every setting (a setter writes only a changed value), disabled ones too;
//   ApplyFollowUps regenerates the planner's system events after the dialog's commit.
//
// GUI thread only.

#include "ui/options/base_option.h"

class QCheckBox;
class QSpinBox;

namespace tvui {

class TOptionPlanner : public TfrmBaseOption {
 public:
  explicit TOptionPlanner(TOptionContext context);

  void LoadOptions() override;
  void SaveOptions() override;
  void ApplyFollowUps() override;

  QCheckBox* CheckBoxShowRentInPlanner = nullptr;
  QCheckBox* CheckBoxShowRentInAlarms = nullptr;
  QCheckBox* CheckBoxShowUnpaidRentAlarm = nullptr;
  QSpinBox* SpinEditUnpaidRentAlarm = nullptr;
  QCheckBox* CheckBoxShowRentReviews = nullptr;
  QCheckBox* CheckBoxShowRentReviewAlarms = nullptr;
  QSpinBox* SpinEditRentReviewAlarmWeeks = nullptr;
  QCheckBox* CheckBoxShowInspectionsDue = nullptr;
  QCheckBox* CheckBoxShowInspectionsDueAlarms = nullptr;
  QSpinBox* SpinEditInspectionAlarmWeeks = nullptr;
  QCheckBox* CheckBoxShowTenancyEnd = nullptr;
  QCheckBox* CheckBoxShowTenancyEndAlarms = nullptr;
  QSpinBox* SpinEditTenancyEndWarning = nullptr;
  QSpinBox* SpinEditTenancyEndAlarm = nullptr;
  QCheckBox* CheckBoxEditSystemEvents = nullptr;

 private:
  void UpdateEnabled();

  int FReviewWeeks = 0;
  int FInspectionWeeks = 0;
};

}  // namespace tvui
