#pragma once
// TdlgEditEvent ("Event Details"): edits one planner item: subject, start and end, repeat rule
// (through the recurrence editor, shown in words), notes, reminder, property and tenant.
//
// - EditEvent makes a dialog for one call. A system event (isSystemEvent) is shown grey and
//   read-only, OK disabled, with the notice "System events (rent etc) cannot be edited.", unless
//   the user setting EditSystemEvents is on.
// - The end stays after the start: a date or time control left with the end before the start
//   moves the other end by the length the event had when the control was entered.
// - The reminder box is re-formatted when it is left and on OK, so the lead stored is the one the
//   box shows (a text without digits becomes "0 minutes", a lead of 0).
// - OK with an empty subject beeps (Beep, a seam for the tests) and keeps the dialog open with the
//   focus in EdSubject. On OK the item takes what the dialog shows (SaveToItem) and is updated; an
//   error of that update is ignored.
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "data/data_module.h"
#include "data/planner_item.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/planner/planner_item.h"
#include "platform/widgets/planner/recurrence_editor.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tvwidgets {
class TDBDateEdit;
class TDBLookupCombo;
}  // namespace tvwidgets

namespace tvui {

class TqrwBitBtn;

// The reminder entries of the dialog, in order, with their spacing.
extern const char* const ReminderEntries[17];

class TdlgEditEvent : public QDialog {
 public:
  using TDateTime = tvdata::TDateTime;
  static constexpr int HelpContext = 15;

  explicit TdlgEditEvent(tvdata::TDataModuleData& module, QWidget* parent = nullptr);
  ~TdlgEditEvent() override;

  // True when the user confirmed with OK.
  static bool EditEvent(tvdata::TDataModuleData& module, tvwidgets::TPlannerItem& item, bool isSystemEvent);
  bool EditItem(tvwidgets::TPlannerItem& item, bool isSystemEvent);
  void LoadFromItem(tvwidgets::TPlannerItem& item);
  void SaveToItem(tvwidgets::TPlannerItem& item);
  void CheckPastWarning();
  void ShowNotice(const QString& text);
  TDateTime StartDateTime() const;
  TDateTime EndDateTime() const;
  TDateTime Duration() const { return EndDateTime() - StartDateTime(); }
  void SetStartDateTime(TDateTime value);
  void SetEndDateTime(TDateTime value);
  void ShowRecurrenceText();

  // ---- handlers
  void StartDateEnter();
  void StartDateExit(QWidget* left);
  void ComboBoxReminderExit();
  void CheckBoxShowReminderClick();
  void BitBtnOKClick();
  void qrwBitBtn1Click();

  // The standard message beep; tests record it.
  std::function<void()> Beep;

  // ---- components
  QGroupBox* GroupBoxEventDetails = nullptr;
  QLabel* LabelWarning = nullptr;
  QLineEdit* EdSubject = nullptr;
  tvwidgets::TDBDateEdit* StartDate = nullptr;
  tvwidgets::TDBDateEdit* StartTime = nullptr;
  tvwidgets::TDBDateEdit* EndDate = nullptr;
  tvwidgets::TDBDateEdit* EndTime = nullptr;
  QLineEdit* EditRecurrency = nullptr;
  TqrwBitBtn* qrwBitBtn1 = nullptr;
  QPlainTextEdit* Notes = nullptr;
  QCheckBox* CheckBoxShowReminder = nullptr;
  QComboBox* ComboBoxReminder = nullptr;
  QGroupBox* GroupBoxPropertyDetails = nullptr;
  tvwidgets::TDBLookupCombo* lucomboProperty = nullptr;
  tvwidgets::TDBLookupCombo* lucomboTenant = nullptr;
  TqrwBitBtn* BitBtnOK = nullptr;
  TqrwBitBtn* BitBtnCancel = nullptr;
  TqrwBitBtn* qrwBitBtn3 = nullptr;
  dezivadb::TDEZIVATable tblPropertyTenant_;
  tvwidgets::TRecurrenceEditor PlannerRecurrencyEditor1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void MakeControls();
  void FormShow();
  void MakeReadOnly();
  tvds::TDataSet& PropertyList() const;
  TDateTime Now() const;

  tvdata::TDataModuleData& FModule;
  tvdata::TRentalPlannerItemDetails* FDetails = nullptr;
  TDateTime FSavedLength = 0;
  bool FShown = false;
};

}  // namespace tvui
