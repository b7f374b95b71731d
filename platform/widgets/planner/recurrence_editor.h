#pragma once
// The recurrence editor: a dialog over one recurrence rule text and the component that runs it.
//
// TRecurrenceEditorDialog (object name "RecurrenceEditor", caption "Recurrence"): the frequency
// (none, daily, weekly, monthly, yearly), the interval, the days of the week (weekly), the months
// (yearly), the end (never, by a date, after a number of occurrences), the exception dates (add,
// remove), and the rule's words as it is edited. Rule() is the text the controls give: the parts
// the dialog does not offer, and the offered ones left as they were, come back as they were read.
//
// TRecurrenceEditor: the rule text; Execute shows the dialog through the dialog runner and, on
// OK, takes its rule (empty for none) and answers true; on Cancel the rule stays as it was.
//
// Object names of the controls: FrequencyBox, IntervalSpin, IntervalUnit, ByDayMO ... ByDaySU,
// ByMonth1 ... ByMonth12, EndNever, EndUntil, UntilDate, EndCount, CountSpin, ExDateList,
// ExDateEdit, ExDateAdd, ExDateRemove, RuleWords, ButtonBox. GUI thread only.

#include <QDialog>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/dates.h"
#include "platform/recurrence/recurrence_parts.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace tvwidgets {

class TDBDateEdit;
class TDialogRunner;

// The words of a rule text ("Every 2 weeks(s)" ...); none: the words line stays empty.
using TRuleWords = std::function<std::string(const std::string& rule)>;

class TRecurrenceEditorDialog : public QDialog {
 public:
  explicit TRecurrenceEditorDialog(QWidget* parent = nullptr);

  void SetRuleWords(TRuleWords words) { FWords = std::move(words); }
  // The day new end and exception dates start from (the system date until set); before Load.
  void SetToday(tvds::TDateTime today) { FToday = std::floor(today); }
  // Shows the rule in the controls.
  void Load(const std::string& rule);
  // The rule the controls give.
  std::string Rule() const;

 private:
  void MakeControls();
  void Changed();
  tvrec::TRecurrenceFrequency ChosenFrequency() const;
  void AddExDate();
  void RemoveExDate();

  TRuleWords FWords;
  tvds::TDateTime FToday = 0;
  tvrec::TRecurrenceParts FRead;
  bool FLoading = false;
  QComboBox* FFrequency = nullptr;
  QSpinBox* FInterval = nullptr;
  QLabel* FUnit = nullptr;
  QWidget* FWeekdays = nullptr;
  std::vector<QCheckBox*> FDays;
  QWidget* FMonthsBox = nullptr;
  std::vector<QCheckBox*> FMonths;
  QRadioButton* FEndNever = nullptr;
  QRadioButton* FEndUntil = nullptr;
  QRadioButton* FEndCount = nullptr;
  TDBDateEdit* FUntil = nullptr;
  QSpinBox* FCount = nullptr;
  QListWidget* FExDates = nullptr;
  TDBDateEdit* FExDate = nullptr;
  QPushButton* FAdd = nullptr;
  QPushButton* FRemove = nullptr;
  QLabel* FRuleWords = nullptr;
  QDialogButtonBox* FButtons = nullptr;
};

class TRecurrenceEditor {
 public:
  const std::string& Recurrency() const { return FRule; }
  void SetRecurrency(const std::string& rule) { FRule = rule; }
  void SetRuleWords(TRuleWords words) { FWords = std::move(words); }
  // 0: the system date.
  void SetToday(tvds::TDateTime today) { FToday = today; }
  // True when the user confirmed (the rule then is the dialog's).
  bool Execute(TDialogRunner& runner, QWidget* parent = nullptr);

 private:
  std::string FRule;
  TRuleWords FWords;
  tvds::TDateTime FToday = 0;
};

}  // namespace tvwidgets
