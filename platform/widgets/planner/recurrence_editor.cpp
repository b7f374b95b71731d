/*
 * Shows a recurrence rule text as dialog controls and turns the controls back into rule text. Load
 * parses the text into FRead and fills the controls, Changed adapts them and the rule words after
 * an edit, and Rule builds the new text. Rule starts from a copy of FRead and replaces what the
 * controls decide, so FRead must stay as it was read until the next Load.
 * TRecurrenceEditor::Execute runs the dialog around one rule and takes the result over only when
 * it is accepted.
 */
#include "platform/widgets/planner/recurrence_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

using tvrec::TRecurrenceFrequency;
using tvrec::TRecurrenceParts;

// Monday first. The index is shared with DayNames and with the check boxes in FDays, so the three
// must keep the same order.
const char* const DayCodes[7] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
const char* const DayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by the integer value of TRecurrenceFrequency, with None at 0; the frequency box lists
// its entries in the same order.
const char* const Units[5] = {"", "day(s)", "week(s)", "month(s)", "year(s)"};

// True for a bare weekday such as MO. A positioned one such as 2MO is not in the table, so it
// ticks no box and Rule treats it separately.
bool IsPlainDay(const std::string& code) {
  return std::find(std::begin(DayCodes), std::end(DayCodes), code) != std::end(DayCodes);
}

// An exception date as the list shows it.
QString DateShown(const std::string& text) {
  // Borrows the reader of the rule's end date, since it takes the same kind of text. A value of 0
  // means the text gave no date, and it is then shown as written; 5 March 2024 is shown as
  // 05/03/2024.
  TRecurrenceParts probe;
  probe.Until = text;
  const tvds::TDateTime value = probe.UntilValue();
  if (value == 0) return TextToQString(text);
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(value, year, month, day);
  return QString("%1/%2/%3")
      .arg(day, 2, 10, QChar('0'))
      .arg(month, 2, 10, QChar('0'))
      .arg(year, 4, 10, QChar('0'));
}

}  // namespace

TRecurrenceEditorDialog::TRecurrenceEditorDialog(QWidget* parent) : QDialog(parent) {
  const QDate today = QDate::currentDate();
  // Must be set before Load, which takes the default end date from its year.
  FToday = tvds::EncodeDate(today.year(), today.month(), today.day());
  setObjectName("RecurrenceEditor");
  setWindowTitle("Recurrence");
  MakeControls();
  Load("");
}

void TRecurrenceEditorDialog::MakeControls() {
  auto* layout = new QVBoxLayout(this);

  auto* pattern = new QGroupBox("Recurrence pattern", this);
  auto* patternLayout = new QVBoxLayout(pattern);
  auto* form = new QFormLayout;
  FFrequency = new QComboBox(pattern);
  FFrequency->setObjectName("FrequencyBox");
  FFrequency->addItems({"None", "Daily", "Weekly", "Monthly", "Yearly"});
  form->addRow("&Repeats:", FFrequency);
  auto* every = new QHBoxLayout;
  FInterval = new QSpinBox(pattern);
  FInterval->setObjectName("IntervalSpin");
  FInterval->setRange(1, 999);
  FUnit = new QLabel(pattern);
  FUnit->setObjectName("IntervalUnit");
  every->addWidget(FInterval);
  every->addWidget(FUnit, 1);
  auto* everyLabel = new QLabel("&Every:", pattern);
  everyLabel->setBuddy(FInterval);
  form->addRow(everyLabel, every);
  patternLayout->addLayout(form);
  FWeekdays = new QWidget(pattern);
  auto* days = new QHBoxLayout(FWeekdays);
  days->setContentsMargins(0, 0, 0, 0);
  days->addWidget(new QLabel("On:", FWeekdays));
  for (int i = 0; i < 7; ++i) {
    auto* box = new QCheckBox(DayNames[i], FWeekdays);
    box->setObjectName(QString("ByDay") + DayCodes[i]);
    days->addWidget(box);
    FDays.push_back(box);
  }
  days->addStretch(1);
  patternLayout->addWidget(FWeekdays);
  FMonthsBox = new QWidget(pattern);
  auto* months = new QGridLayout(FMonthsBox);
  months->setContentsMargins(0, 0, 0, 0);
  months->addWidget(new QLabel("In:", FMonthsBox), 0, 0);
  for (int i = 0; i < 12; ++i) {
    auto* box = new QCheckBox(MonthNames[i], FMonthsBox);
    box->setObjectName(QString("ByMonth%1").arg(i + 1));
    // Six months a row, with column 0 left to the label: January (0) lands in row 0, column 1, and
    // July (6) in row 1, column 1.
    months->addWidget(box, i / 6, 1 + i % 6);
    FMonths.push_back(box);
  }
  patternLayout->addWidget(FMonthsBox);
  layout->addWidget(pattern);

  auto* range = new QGroupBox("Range of recurrence", this);
  auto* rangeLayout = new QGridLayout(range);
  FEndNever = new QRadioButton("&No end date", range);
  FEndNever->setObjectName("EndNever");
  FEndUntil = new QRadioButton("End &by:", range);
  FEndUntil->setObjectName("EndUntil");
  FUntil = new TDBDateEdit(TDateEditKind::Date, range);
  FUntil->setObjectName("UntilDate");
  FUntil->SetAllowNull(false);
  FEndCount = new QRadioButton("End &after:", range);
  FEndCount->setObjectName("EndCount");
  FCount = new QSpinBox(range);
  FCount->setObjectName("CountSpin");
  FCount->setRange(1, 9999);
  rangeLayout->addWidget(FEndNever, 0, 0, 1, 3);
  rangeLayout->addWidget(FEndUntil, 1, 0);
  rangeLayout->addWidget(FUntil, 1, 1);
  rangeLayout->addWidget(FEndCount, 2, 0);
  rangeLayout->addWidget(FCount, 2, 1);
  rangeLayout->addWidget(new QLabel("occurrences", range), 2, 2);
  rangeLayout->setColumnStretch(3, 1);
  layout->addWidget(range);

  auto* exceptions = new QGroupBox("Exceptions", this);
  auto* exceptionsLayout = new QGridLayout(exceptions);
  FExDates = new QListWidget(exceptions);
  FExDates->setObjectName("ExDateList");
  FExDates->setMinimumHeight(72);
  FExDate = new TDBDateEdit(TDateEditKind::Date, exceptions);
  FExDate->setObjectName("ExDateEdit");
  FAdd = new QPushButton("A&dd", exceptions);
  FAdd->setObjectName("ExDateAdd");
  FAdd->setToolTip("Leave this date out of the series");
  FRemove = new QPushButton("Re&move", exceptions);
  FRemove->setObjectName("ExDateRemove");
  FRemove->setToolTip("Put the selected date back into the series");
  exceptionsLayout->addWidget(FExDates, 0, 0, 3, 1);
  exceptionsLayout->addWidget(FExDate, 0, 1);
  exceptionsLayout->addWidget(FAdd, 1, 1);
  exceptionsLayout->addWidget(FRemove, 2, 1);
  exceptionsLayout->setColumnStretch(0, 1);
  layout->addWidget(exceptions);

  FRuleWords = new QLabel(this);
  FRuleWords->setObjectName("RuleWords");
  FRuleWords->setWordWrap(true);
  // Room for two lines is kept from the start, so words that wrap once need no more height.
  FRuleWords->setMinimumHeight(fontMetrics().height() * 2);
  layout->addWidget(FRuleWords);
  FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  FButtons->setObjectName("ButtonBox");
  layout->addWidget(FButtons);
  connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Wired only after every control exists, because Changed touches nearly all of them. Earlier
  // wiring would let a setup call such as setRange(1, 999), which lifts the value from 0 to 1, run
  // Changed on null pointers.
  auto changed = [this] { Changed(); };
  connect(FFrequency, &QComboBox::currentIndexChanged, this, changed);
  connect(FInterval, &QSpinBox::valueChanged, this, changed);
  connect(FCount, &QSpinBox::valueChanged, this, changed);
  for (QRadioButton* end : {FEndNever, FEndUntil, FEndCount})
    connect(end, &QRadioButton::toggled, this, changed);
  for (QCheckBox* box : FDays) connect(box, &QCheckBox::toggled, this, changed);
  for (QCheckBox* box : FMonths) connect(box, &QCheckBox::toggled, this, changed);
  connect(&FUntil->Edit(), &QDateTimeEdit::dateTimeChanged, this, changed);
  connect(FAdd, &QPushButton::clicked, this, [this] { AddExDate(); });
  connect(FRemove, &QPushButton::clicked, this, [this] { RemoveExDate(); });
  connect(FExDates, &QListWidget::currentRowChanged, this, changed);
}

void TRecurrenceEditorDialog::Load(const std::string& rule) {
  // Each setter below can fire a signal wired to Changed, which would build a rule from
  // half-filled controls; the flag holds that back until the end.
  FLoading = true;
  FRead = TRecurrenceParts::Read(rule);
  const TRecurrenceFrequency frequency = FRead.FrequencyKind();
  if (frequency == TRecurrenceFrequency::Other) {
    // A frequency the editor does not offer stays the rule's until another is chosen.
    if (FFrequency->count() == 5) FFrequency->addItem(TextToQString(FRead.Frequency));
    FFrequency->setCurrentIndex(5);
  } else {
    // Entry 5 can be left over from an earlier Load of a rule with an unlisted frequency.
    if (FFrequency->count() > 5) FFrequency->removeItem(5);
    FFrequency->setCurrentIndex(static_cast<int>(frequency));
  }
  FInterval->setValue(FRead.Interval);
  // Only bare weekdays match a box; positioned days stay in FRead alone.
  const std::set<std::string> days(FRead.ByDay.begin(), FRead.ByDay.end());
  for (int i = 0; i < 7; ++i) FDays[static_cast<size_t>(i)]->setChecked(days.count(DayCodes[i]) > 0);
  const std::set<int> months(FRead.ByMonth.begin(), FRead.ByMonth.end());
  for (int i = 0; i < 12; ++i) FMonths[static_cast<size_t>(i)]->setChecked(months.count(i + 1) > 0);
  const tvds::TDateTime until = FRead.UntilValue();
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(FToday, year, month, day);
  // The control holds whole days, so an end of 45000.75 is loaded as 45000. Without an end date it
  // offers 31 December of the current year, which enters the rule only if that choice is selected.
  FUntil->SetValue(until != 0 ? std::floor(until) : tvds::EncodeDate(year, 12, 31));
  FCount->setValue(FRead.Count > 0 ? FRead.Count : 10);
  // A count takes precedence when the rule has both a count and an end date.
  if (FRead.Count > 0)
    FEndCount->setChecked(true);
  else if (!FRead.Until.empty())
    FEndUntil->setChecked(true);
  else
    FEndNever->setChecked(true);
  FExDates->clear();
  for (const std::string& date : FRead.ExDates) {
    auto* item = new QListWidgetItem(DateShown(date), FExDates);
    // The row keeps the text as it was read, so Rule can write an untouched exception back
    // unchanged.
    item->setData(Qt::UserRole, TextToQString(date));
  }
  FExDate->SetValue(until != 0 ? std::floor(until)
                               : tvds::EncodeDate(QDate::currentDate().year(), QDate::currentDate().month(),
                                                  QDate::currentDate().day()));
  // Cleared before the call, since Changed returns at once while it is set.
  FLoading = false;
  Changed();
}

TRecurrenceFrequency TRecurrenceEditorDialog::ChosenFrequency() const {
  const int index = FFrequency->currentIndex();
  // Entries 0 to 4 match the enum's values. The extra entry 5, and -1 for no entry, both become
  // Other.
  return index >= 0 && index <= 4 ? static_cast<TRecurrenceFrequency>(index) : TRecurrenceFrequency::Other;
}

std::string TRecurrenceEditorDialog::Rule() const {
  TRecurrenceParts parts = FRead;
  const TRecurrenceFrequency frequency = ChosenFrequency();
  // None gives an empty rule, dropping the end and the exceptions too.
  if (frequency == TRecurrenceFrequency::None) return {};
  const bool sameFrequency = frequency == FRead.FrequencyKind();
  parts.SetFrequencyKind(frequency);
  parts.Interval = FInterval->value();

  // The weekdays of a weekly rule; a rule of another frequency keeps what it had while its
  // frequency stays. A list that names the same days keeps its order and its positioned days.
  std::set<std::string> readPlain;
  for (const std::string& day : FRead.ByDay)
    if (IsPlainDay(day)) readPlain.insert(day);
  if (frequency == TRecurrenceFrequency::Weekly) {
    std::set<std::string> chosen;
    for (int i = 0; i < 7; ++i)
      if (FDays[static_cast<size_t>(i)]->isChecked()) chosen.insert(DayCodes[i]);
    // Compared as sets, so order does not count. A read list WE, MO with both boxes still ticked
    // stays WE, MO; ticking Friday rewrites it as MO, WE, FR, after any positioned days.
    if (chosen != readPlain) {
      parts.ByDay.clear();
      for (const std::string& day : FRead.ByDay)
        if (!IsPlainDay(day)) parts.ByDay.push_back(day);
      for (int i = 0; i < 7; ++i)
        if (chosen.count(DayCodes[i])) parts.ByDay.push_back(DayCodes[i]);
    }
  } else if (!sameFrequency) {
    // The days belonged to the old frequency: a monthly rule on 2MO that is switched to daily
    // loses them.
    parts.ByDay.clear();
  }
  if (frequency == TRecurrenceFrequency::Yearly) {
    std::set<int> chosen;
    for (int i = 0; i < 12; ++i)
      if (FMonths[static_cast<size_t>(i)]->isChecked()) chosen.insert(i + 1);
    // As with the weekdays, an unchanged choice keeps its order: 9, 3 stays so, while adding June
    // writes 3, 6, 9.
    if (chosen != std::set<int>(FRead.ByMonth.begin(), FRead.ByMonth.end()))
      parts.ByMonth.assign(chosen.begin(), chosen.end());
  } else if (!sameFrequency) {
    parts.ByMonth.clear();
  }

  // Both ends are cleared first and at most one is set again, so a written rule never carries a
  // count together with an end date.
  parts.Count = 0;
  parts.Until.clear();
  if (FEndCount->isChecked()) {
    parts.Count = FCount->value();
  } else if (FEndUntil->isChecked()) {
    const tvds::TDateTime day = FUntil->Value().value_or(0);
    // An end left on its day keeps the form it was written in.
    if (!FRead.Until.empty() && std::floor(FRead.UntilValue()) == day)
      parts.Until = FRead.Until;
    else
      parts.SetUntilValue(day);
  }
  parts.ExDates.clear();
  for (int row = 0; row < FExDates->count(); ++row)
    parts.ExDates.push_back(QStringToText(FExDates->item(row)->data(Qt::UserRole).toString()));
  return parts.Write();
}

void TRecurrenceEditorDialog::Changed() {
  if (FLoading) return;
  const TRecurrenceFrequency frequency = ChosenFrequency();
  const bool repeats = frequency != TRecurrenceFrequency::None;
  // Other has no unit text; the range check keeps it from indexing outside Units.
  const int unit = static_cast<int>(frequency);
  FUnit->setText(unit >= 1 && unit <= 4 ? Units[unit] : "");
  FInterval->setEnabled(repeats);
  FWeekdays->setVisible(frequency == TRecurrenceFrequency::Weekly);
  FMonthsBox->setVisible(frequency == TRecurrenceFrequency::Yearly);
  for (QRadioButton* end : {FEndNever, FEndUntil, FEndCount}) end->setEnabled(repeats);
  FUntil->setEnabled(repeats && FEndUntil->isChecked());
  FCount->setEnabled(repeats && FEndCount->isChecked());
  FExDates->setEnabled(repeats);
  FExDate->setEnabled(repeats);
  FAdd->setEnabled(repeats);
  // The current row is -1 when no exception is selected.
  FRemove->setEnabled(repeats && FExDates->currentRow() >= 0);
  // The words come from the same Rule that Execute stores, so they describe what accepting would
  // give. Without a words function the label stays empty.
  FRuleWords->setText(FWords ? TextToQString(FWords(Rule())) : QString());
}

void TRecurrenceEditorDialog::AddExDate() {
  const std::optional<tvds::TDateTime> value = FExDate->Value();
  if (!value) return;
  const std::string text = TRecurrenceParts::DateText(*value, true);
  // Compared as shown, so the same day written in another form counts as a duplicate and is not
  // added again.
  for (int row = 0; row < FExDates->count(); ++row)
    if (DateShown(QStringToText(FExDates->item(row)->data(Qt::UserRole).toString())) == DateShown(text))
      return;
  auto* item = new QListWidgetItem(DateShown(text), FExDates);
  item->setData(Qt::UserRole, TextToQString(text));
  // Adding a row is not itself wired to Changed, so the words are refreshed here.
  Changed();
}

void TRecurrenceEditorDialog::RemoveExDate() {
  // takeItem hands ownership to the caller, hence the delete. With no current row it returns null
  // and nothing is deleted.
  delete FExDates->takeItem(FExDates->currentRow());
  Changed();
}

// Answers false on cancel and leaves FRule untouched. The words function and today's date go in
// before Load, which uses both; an FToday of 0 keeps the system date set by the dialog's
// constructor.
bool TRecurrenceEditor::Execute(TDialogRunner& runner, QWidget* parent) {
  TRecurrenceEditorDialog dialog(parent);
  dialog.SetRuleWords(FWords);
  if (FToday != 0) dialog.SetToday(FToday);
  dialog.Load(FRule);
  if (runner.RunModal(dialog) != QDialog::Accepted) return false;
  FRule = dialog.Rule();
  return true;
}

}  // namespace tvwidgets
