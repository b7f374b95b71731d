/*
 * Shows one planner item in a modal dialog and writes the edited values back only after OK.
 * EditItem opens the lookup data, fills the controls, runs the dialog and saves. The tenant table
 * is a detail of the property list, so the list's current record decides which tenants are
 * offered, and the property must be located before the tenant. Saving reads both ids from the
 * current records of the two datasets, not from the boxes' texts. While the dialog is open,
 * eventFilter turns focus changes of the date and time controls into the calls that keep the start
 * and end in order.
 */
#include "ui/dialogs/event_edit_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "data/data_catalogue.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/planner_items.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace tvui {

// These are suggestions only: the box is editable, and its text is turned into minutes the same
// way whether it was picked or typed.
const char* const ReminderEntries[17] = {
    "0   minutes", "5   minutes", "10 minutes", "15 minutes", "30 minutes", "1   hour",
    "2   hours",   "3   hours",   "4   hours",  "5   hours",  "6   hours",  "12 hours",
    "1   day",     "2   days",    "4   days",   "1   week",   "2   weeks"};

namespace {

using tvwidgets::QStringToText;
using tvwidgets::TDateEditKind;
using tvwidgets::TDBDateEdit;
using tvwidgets::TextToQString;

// The required entries' colour, the notice line's and the read-only grey.
const QColor RequiredColour{255, 255, 0};
const QColor NoticeColour{255, 255, 0};
const QColor ReadOnlyGrey{212, 208, 200};

// Both roles are set because some widgets fill their face with Base and others with Button. The
// colour goes to all palette groups, so it also holds while the widget is disabled.
void SetBase(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Base, colour);
  palette.setColor(QPalette::Button, colour);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

// A date-time counts days in its whole part and the time of day in its fraction: 45000.75 is day
// 45000 at 18:00, and this gives 45000.
double DatePart(double value) {
  return std::floor(value);
}
// Taking the floor keeps the result from 0 to below 1 for negative values as well: -1.25 splits
// into -2 and 0.75, which still add up to the value.
double TimePart(double value) {
  return value - std::floor(value);
}

}  // namespace

// Sets the tenant table up without opening it; EditItem opens it before the item is loaded. The
// rule words set here come from the same function as those in ShowRecurrenceText, so both places
// word a rule alike.
TdlgEditEvent::TdlgEditEvent(tvdata::TDataModuleData& module, QWidget* parent)
    : QDialog(parent), FModule(module) {
  setObjectName("dlgEditEvent");
  setWindowTitle("Event Details");
  SetHelpContext(this, HelpContext);
  Beep = [] { QApplication::beep(); };
  tblPropertyTenant_.SetName("tblPropertyTenant_");
  tblPropertyTenant_.SetDatabaseName(module.DbPrimary().DatabaseName());
  tblPropertyTenant_.SetTableName("Tenant");
  tblPropertyTenant_.SetFilterText("IsDeleted = false");
  tblPropertyTenant_.SetFiltered(true);
  tblPropertyTenant_.SetIndexName("PropertyId");
  // With the property list as master, the table holds just the tenants of the list's current
  // property.
  tblPropertyTenant_.SetMasterFields("PropertyId");
  tblPropertyTenant_.SetMasterSource(module.DataSource("DataSourcePropertyList"));
  PlannerRecurrencyEditor1.SetRuleWords(
      [](const std::string& rule) { return tvdata::TDataModuleData::RecurrenceText(rule); });
  MakeControls();
  tvwidgets::ApplyFormUiFont(*this);
}

// The combos are child widgets, deleted by the base class after this class's members are gone.
// They must let go of the tenant table here, or they would still point at a destroyed member.
TdlgEditEvent::~TdlgEditEvent() {
  lucomboTenant->SetLookup(nullptr, "", "");
  lucomboProperty->SetLookup(nullptr, "", "");
  tblPropertyTenant_.Close();
  tblPropertyTenant_.SetMasterSource(nullptr);
}

// The edit controls get the two group boxes as parents, which lets MakeReadOnly disable them by
// their group. The OK, Cancel and Help buttons stay outside the groups.
void TdlgEditEvent::MakeControls() {
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  GroupBoxEventDetails = new QGroupBox("  Event Details  ", this);
  GroupBoxEventDetails->setObjectName("GroupBoxEventDetails");
  LabelWarning = new QLabel("Event occurs in the past.", GroupBoxEventDetails);
  LabelWarning->setObjectName("LabelWarning");
  LabelWarning->setAlignment(Qt::AlignCenter);
  // A plain label paints no background, so the notice colour would not show without this.
  LabelWarning->setAutoFillBackground(true);
  QPalette warning = LabelWarning->palette();
  warning.setColor(QPalette::Window, NoticeColour);
  // The notice stays legible in the disabled group of a system event.
  warning.setColor(QPalette::Disabled, QPalette::WindowText,
                   warning.color(QPalette::Active, QPalette::WindowText));
  warning.setColor(QPalette::Disabled, QPalette::Window, NoticeColour);
  LabelWarning->setPalette(warning);
  LabelWarning->setMargin(3);
  // The explicit hide keeps the label hidden when the dialog shows its children, and ShowNotice
  // reads this state as "no notice yet".
  LabelWarning->hide();
  QFont noticeFont = LabelWarning->font();
  tvwidgets::ApplyUiFont(noticeFont);
  LabelWarning->setFont(noticeFont);

  EdSubject = new QLineEdit(GroupBoxEventDetails);
  EdSubject->setObjectName("EdSubject");
  EdSubject->setToolTip("Heading shown in the planner");
  EdSubject->setMaxLength(50);
  SetBase(*EdSubject, RequiredColour);
  auto dateTime = [&](const char* name, TDateEditKind kind, const char* hint) {
    auto* edit = new TDBDateEdit(kind, GroupBoxEventDetails);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->SetAllowNull(false);
    // The filter sits on the inner edit, and eventFilter compares the watched object with that
    // same edit to find the control concerned.
    edit->Edit().installEventFilter(this);
    return edit;
  };
  StartDate = dateTime("StartDate", TDateEditKind::Date, "Start date");
  StartTime = dateTime("StartTime", TDateEditKind::Time, "Start time");
  EndDate = dateTime("EndDate", TDateEditKind::Date, "End date");
  EndTime = dateTime("EndTime", TDateEditKind::Time, "End time");
  EditRecurrency = new QLineEdit(GroupBoxEventDetails);
  EditRecurrency->setObjectName("EditRecurrency");
  EditRecurrency->setReadOnly(true);
  SetBase(*EditRecurrency, ReadOnlyGrey);
  qrwBitBtn1 = new TqrwBitBtn(GroupBoxEventDetails);
  qrwBitBtn1->setObjectName("qrwBitBtn1");
  qrwBitBtn1->setText("Edit");
  qrwBitBtn1->setToolTip("Edit the repeat frequency ");
  qrwBitBtn1->OnClick = [this] { qrwBitBtn1Click(); };
  Notes = new QPlainTextEdit(GroupBoxEventDetails);
  Notes->setObjectName("Notes");
  Notes->setToolTip("Additional notes on the event");
  // Tab moves on to the next control instead of typing a tab character into the notes.
  Notes->setTabChangesFocus(true);
  CheckBoxShowReminder = new QCheckBox(GroupBoxEventDetails);
  CheckBoxShowReminder->setObjectName("CheckBoxShowReminder");
  CheckBoxShowReminder->setToolTip("Show reminder window");
  // The clicked signal comes from the user's act and not from setChecked, so LoadFromItem has to
  // set the enabled state of the reminder box itself.
  connect(CheckBoxShowReminder, &QCheckBox::clicked, this, [this] { CheckBoxShowReminderClick(); });
  ComboBoxReminder = new QComboBox(GroupBoxEventDetails);
  ComboBoxReminder->setObjectName("ComboBoxReminder");
  ComboBoxReminder->setToolTip("Reminder will be shown the period before the start time");
  ComboBoxReminder->setEditable(true);
  // A typed lead confirmed with Enter is not added to the list of entries.
  ComboBoxReminder->setInsertPolicy(QComboBox::NoInsert);
  for (const char* entry : ReminderEntries) ComboBoxReminder->addItem(entry);
  ComboBoxReminder->setCurrentText("15 minutes");
  ComboBoxReminder->installEventFilter(this);
  ComboBoxReminder->lineEdit()->installEventFilter(this);

  auto* eventForm = new QGridLayout(GroupBoxEventDetails);
  eventForm->addWidget(LabelWarning, 0, 0, 1, 4);
  // The caption joins its buddy's parent, so the buddy must have one already. The letter after &
  // in a caption moves the focus to the buddy.
  auto label = [&](const char* text, QWidget* buddy) {
    auto* caption = new QLabel(text, buddy->parentWidget());
    caption->setBuddy(buddy);
    return caption;
  };
  eventForm->addWidget(label("&Subject", EdSubject), 1, 0);
  eventForm->addWidget(EdSubject, 1, 1, 1, 3);
  eventForm->addWidget(label("&Start time", StartDate), 2, 0);
  eventForm->addWidget(StartDate, 2, 1);
  eventForm->addWidget(StartTime, 2, 2);
  eventForm->addWidget(label("En&d time", EndDate), 3, 0);
  eventForm->addWidget(EndDate, 3, 1);
  eventForm->addWidget(EndTime, 3, 2);
  eventForm->addWidget(new QLabel("Repeats", GroupBoxEventDetails), 4, 0);
  eventForm->addWidget(EditRecurrency, 4, 1, 1, 2);
  eventForm->addWidget(qrwBitBtn1, 4, 3);
  eventForm->addWidget(label("&Notes", Notes), 5, 0, Qt::AlignTop);
  eventForm->addWidget(Notes, 5, 1, 1, 3);
  auto* reminder = new QHBoxLayout;
  reminder->addWidget(CheckBoxShowReminder);
  reminder->addWidget(ComboBoxReminder, 1);
  eventForm->addWidget(label("Reminder", ComboBoxReminder), 6, 0);
  eventForm->addLayout(reminder, 6, 1, 1, 2);
  eventForm->setColumnStretch(1, 1);
  eventForm->setColumnStretch(2, 1);
  // The notes take the height gained when the dialog grows.
  eventForm->setRowStretch(5, 1);

  GroupBoxPropertyDetails = new QGroupBox("  Property Details  ", this);
  GroupBoxPropertyDetails->setObjectName("GroupBoxPropertyDetails");
  lucomboProperty = new tvwidgets::TDBLookupCombo(GroupBoxPropertyDetails);
  lucomboProperty->setObjectName("lucomboProperty");
  lucomboProperty->setToolTip("Relevant property");
  lucomboProperty->SetLookup(&PropertyList(), "PropertyId", "PropertyName");
  lucomboTenant = new tvwidgets::TDBLookupCombo(GroupBoxPropertyDetails);
  lucomboTenant->setObjectName("lucomboTenant");
  lucomboTenant->setToolTip("Relevant tenant");
  lucomboTenant->SetLookup(&tblPropertyTenant_, "TenantId", "TenantName");
  auto* propertyForm = new QFormLayout(GroupBoxPropertyDetails);
  propertyForm->addRow(label("Property", lucomboProperty), lucomboProperty);
  propertyForm->addRow(label("Tenant", lucomboTenant), lucomboTenant);

  BitBtnOK = new TqrwBitBtn(this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->SetKind(TBitBtnKind::bkOK);
  // OK closes only through its handler, which refuses an empty subject.
  BitBtnOK->SetModalResult(0);
  BitBtnOK->setDefault(true);
  BitBtnOK->setToolTip("Close and accept changes");
  BitBtnOK->OnClick = [this] { BitBtnOKClick(); };
  BitBtnCancel = new TqrwBitBtn(this);
  BitBtnCancel->setObjectName("BitBtnCancel");
  BitBtnCancel->SetKind(TBitBtnKind::bkCancel);
  BitBtnCancel->setToolTip("Close and discard changes");
  qrwBitBtn3 = new TqrwBitBtn(this);
  qrwBitBtn3->setObjectName("qrwBitBtn3");
  qrwBitBtn3->SetKind(TBitBtnKind::bkHelp);
  qrwBitBtn3->setToolTip("Show help for this screen");
  if (shared)
    for (TqrwBitBtn* button : {BitBtnOK, BitBtnCancel, qrwBitBtn3}) button->SetImages(&shared->imgXILButtons);
  // The box only arranges the buttons by their roles. Its accepted and rejected signals are not
  // connected here, so that OK cannot bypass the check in BitBtnOKClick.
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("ButtonBox");
  buttons->addButton(BitBtnOK, QDialogButtonBox::AcceptRole);
  buttons->addButton(BitBtnCancel, QDialogButtonBox::RejectRole);
  buttons->addButton(qrwBitBtn3, QDialogButtonBox::HelpRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBoxEventDetails, 1);
  layout->addWidget(GroupBoxPropertyDetails);
  layout->addWidget(buttons);
  setMinimumWidth(440);
  EdSubject->setFocus();
}

// This is the data module's own query and not a copy: its open state and current record are shared
// with whatever else uses it.
tvds::TDataSet& TdlgEditEvent::PropertyList() const {
  return FModule.QueryByName("sqlPropertyList_");
}

// The time comes from the module's clock service, so the past check, the reminder and the
// recurrence editor all go by the same clock.
tvdata::TDateTime TdlgEditEvent::Now() const {
  return FModule.Services().Clock.Now();
}

bool TdlgEditEvent::EditEvent(tvdata::TDataModuleData& module, tvwidgets::TPlannerItem& item,
                              bool isSystemEvent) {
  TdlgEditEvent dialog(module, tvwidgets::DialogParent());
  return dialog.EditItem(item, isSystemEvent);
}

// Returns true only after OK, with the item already written. The property list is opened if needed
// and left open, while the tenant table is closed by the destructor.
bool TdlgEditEvent::EditItem(tvwidgets::TPlannerItem& item, bool isSystemEvent) {
  if (!PropertyList().Active()) PropertyList().Open();
  if (!tblPropertyTenant_.Active()) tblPropertyTenant_.Open();
  LoadFromItem(item);
  // This follows the load because CheckPastWarning returns at once when the group is disabled, and
  // so can no longer hide the notice set here.
  if (isSystemEvent && !FModule.Services().Settings.GetEditSystemEvents()) MakeReadOnly();
  if (tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this) != QDialog::Accepted) return false;
  SaveToItem(item);
  return true;
}

// OK lies outside the two groups and is disabled on its own, which leaves Cancel and Help usable.
// The grey also replaces the yellow of the subject.
void TdlgEditEvent::MakeReadOnly() {
  GroupBoxEventDetails->setEnabled(false);
  GroupBoxPropertyDetails->setEnabled(false);
  BitBtnOK->setEnabled(false);
  for (QWidget* edit : std::initializer_list<QWidget*>{EdSubject, StartDate, StartTime, EndDate, EndTime,
                                                       EditRecurrency, Notes, CheckBoxShowReminder,
                                                       ComboBoxReminder, lucomboProperty, lucomboTenant})
    SetBase(*edit, ReadOnlyGrey);
  ShowNotice("System events (rent etc) cannot be edited.");
}

void TdlgEditEvent::LoadFromItem(tvwidgets::TPlannerItem& item) {
  EdSubject->setText(TextToQString(item.Caption));
  SetStartDateTime(item.ExactStart);
  SetEndDateTime(item.ExactEnd);
  PlannerRecurrencyEditor1.SetRecurrency(item.Rule);
  ShowRecurrenceText();
  Notes->setPlainText(TextToQString(item.Notes));
  // Kept for FormShow, which selects the tenant once the dialog shows, so the item must live at
  // least until then.
  FDetails = &ItemDetails(item);
  // A negative id means that the event has no property; SaveToItem writes -1 for it.
  if (FDetails->PropertyId < 0) {
    lucomboProperty->SetText("");
  } else if (PropertyList().Locate("PropertyId", tvds::TVariant(FDetails->PropertyId), 0)) {
    // The rows read first, so that the box shows the property as one of them.
    lucomboProperty->RefreshRows();
    lucomboProperty->SetText(PropertyList().FieldByName("PropertyName").AsString());
  } else {
    lucomboProperty->SetText("");
  }
  // Only a reminder still to come is ticked. One already due, or the 0 that SaveToItem stores for
  // no reminder, is not later than now and loads unticked.
  CheckBoxShowReminder->setChecked(Now() < FDetails->AlarmDue);
  ComboBoxReminder->setEnabled(CheckBoxShowReminder->isChecked());
  ComboBoxReminder->setCurrentText(TextToQString(tvdata::MinutesToDurationText(FDetails->AlarmDelta)));
  QApplication::processEvents();
  CheckPastWarning();
}

// A dialog can get more than one show event. The flag lets FormShow run for the first only, so a
// later one cannot overwrite a tenant the user has chosen.
void TdlgEditEvent::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

// The tenant is looked up among those of the property located by LoadFromItem. No loaded item, a
// negative id or a tenant not found there leaves the box empty.
void TdlgEditEvent::FormShow() {
  if (!FDetails || FDetails->TenantId < 0) {
    lucomboTenant->SetText("");
  } else if (tblPropertyTenant_.Active() &&
             tblPropertyTenant_.Locate("TenantId", tvds::TVariant(FDetails->TenantId), 0)) {
    lucomboTenant->RefreshRows();
    lucomboTenant->SetText(tblPropertyTenant_.FieldByName("TenantName").AsString());
  } else {
    lucomboTenant->SetText("");
  }
  EdSubject->setFocus();
}

// Compares the days first and the times only on the same day. With now at 45000.50, a start at
// 45000.25 is past, while one at exactly 45000.50 is not. In the disabled group of a read-only
// event nothing changes, so its notice stays.
void TdlgEditEvent::CheckPastWarning() {
  if (!GroupBoxEventDetails->isEnabled()) return;
  const TDateTime now = Now();
  const TDateTime start = StartDateTime();
  const bool past = DatePart(now) > DatePart(start) ||
                    (DatePart(now) == DatePart(start) && TimePart(now) > TimePart(start));
  if (past)
    ShowNotice("Event occurs in the past.");
  else
    LabelWarning->hide();
}

// The first notice wins: while the label is up a new text is ignored, until CheckPastWarning hides
// it again.
void TdlgEditEvent::ShowNotice(const QString& text) {
  if (!LabelWarning->isHidden()) return;
  LabelWarning->setText(text);
  LabelWarning->show();
}

tvdata::TDateTime TdlgEditEvent::StartDateTime() const {
  return DatePart(StartDate->Value().value_or(0)) + TimePart(StartTime->Value().value_or(0));
}

tvdata::TDateTime TdlgEditEvent::EndDateTime() const {
  return DatePart(EndDate->Value().value_or(0)) + TimePart(EndTime->Value().value_or(0));
}

// The reverse of StartDateTime: each control gets just its own part of the value.
void TdlgEditEvent::SetStartDateTime(TDateTime value) {
  StartDate->SetValue(DatePart(value));
  StartTime->SetValue(TimePart(value));
}

void TdlgEditEvent::SetEndDateTime(TDateTime value) {
  EndDate->SetValue(DatePart(value));
  EndTime->SetValue(TimePart(value));
}

void TdlgEditEvent::ShowRecurrenceText() {
  const QString words =
      TextToQString(tvdata::TDataModuleData::RecurrenceText(PlannerRecurrencyEditor1.Recurrency()));
  EditRecurrency->setText(words);
  // The tooltip gives the whole wording when the field is too narrow for it.
  EditRecurrency->setToolTip(words);
}

// Runs on entering any of the four date and time controls, not just the start date. A negative
// length is saved as 0, so that the shift in StartDateExit cannot put the end before the start.
void TdlgEditEvent::StartDateEnter() {
  FSavedLength = std::max(0.0, Duration());
}

// The control just left keeps its value and the other end moves. For an event from 9:00 to 10:00,
// a start changed to 11:00 moves the end to 12:00, and an end changed to 8:00 moves the start to
// 7:00. A start changed to 9:30 only shortens the event, as the length is still positive; a length
// of 0 is accepted too.
void TdlgEditEvent::StartDateExit(QWidget* left) {
  if (Duration() < 0) {
    if (left == StartDate || left == StartTime)
      SetEndDateTime(StartDateTime() + FSavedLength);
    else
      SetStartDateTime(EndDateTime() - FSavedLength);
  }
  CheckPastWarning();
}

// Turns the text into minutes and back with the functions that saving and loading use, so the user
// sees how a typed lead was understood.
void TdlgEditEvent::ComboBoxReminderExit() {
  const std::string text = QStringToText(ComboBoxReminder->currentText());
  ComboBoxReminder->setCurrentText(
      TextToQString(tvdata::MinutesToDurationText(tvdata::DurationTextToMinutes(text))));
}

void TdlgEditEvent::CheckBoxShowReminderClick() {
  ComboBoxReminder->setEnabled(CheckBoxShowReminder->isChecked());
}

void TdlgEditEvent::BitBtnOKClick() {
  if (EdSubject->text().isEmpty()) {
    // Calling an empty std::function throws, so a cleared Beep is skipped.
    if (Beep) Beep();
    EdSubject->setFocus();
    return;
  }
  // The lead stored is the one the box shows, also when Enter confirmed a typed text.
  ComboBoxReminderExit();
  accept();
}

// The new rule stays in the editor component until SaveToItem copies it to the item. The words are
// refreshed whatever way the editor was closed.
void TdlgEditEvent::qrwBitBtn1Click() {
  PlannerRecurrencyEditor1.SetToday(Now());
  PlannerRecurrencyEditor1.Execute(tvwidgets::TApplication::Instance().DialogRunner(), this);
  ShowRecurrenceText();
}

// The item may be one occurrence of a repeating event. Times and notes go to its series item,
// subject and rule to both, and the ids and reminder to the item's details.
void TdlgEditEvent::SaveToItem(tvwidgets::TPlannerItem& item) {
  const std::string subject = QStringToText(EdSubject->text());
  item.Caption = subject;
  tvwidgets::TPlannerItem& series = item.SeriesItem();
  series.SetTimes(StartDateTime(), EndDateTime());
  series.Notes = QStringToText(Notes->toPlainText());
  item.Rule = PlannerRecurrencyEditor1.Recurrency();
  // The row belongs to the series: its subject and rule go there too.
  series.Caption = subject;
  series.Rule = item.Rule;
  tvdata::TRentalPlannerItemDetails& details = ItemDetails(item);
  tvds::TDataSet& properties = PropertyList();
  // An empty box means no property and gives -1. Otherwise the id is that of the list's current
  // record, so nothing may move the list between the user's choice and this line.
  details.PropertyId = !lucomboProperty->Text().empty() && properties.Active() && !properties.IsEmpty()
                           ? properties.FieldByName("PropertyId").AsInteger()
                           : -1;
  details.TenantId =
      !lucomboTenant->Text().empty() && tblPropertyTenant_.Active() && !tblPropertyTenant_.IsEmpty()
          ? tblPropertyTenant_.FieldByName("TenantId").AsInteger()
          : -1;
  // The due time is worked out from the new rule and the new series start, so this must come after
  // both are set above.
  if (CheckBoxShowReminder->isChecked()) {
    details.AlarmDelta = tvdata::DurationTextToMinutes(QStringToText(ComboBoxReminder->currentText()));
    details.AlarmDue =
        tvdata::TDataModuleData::NextOccurrence(item.Rule, details.AlarmDelta, Now(), series.Start);
  } else {
    // Only the due time is cleared. The lead in AlarmDelta stays, and LoadFromItem shows it again
    // in the disabled box the next time.
    details.AlarmDue = 0;
  }
  // Set before the update, so that whatever the update calls already finds the details marked.
  details.Changed = true;
  // A failed update is not reported: EditItem still returns true and the item keeps its new
  // values. Exceptions not derived from std::exception pass through.
  try {
    series.Update();
  } catch (const std::exception&) {
    // The row keeps what the month source wrote before.
  }
}

// Sees a focus change before the control does and passes it on to the base class, so the control
// still handles it. The handlers run inside the application's Guard because Qt does not support
// exceptions thrown through its event delivery.
bool TdlgEditEvent::eventFilter(QObject* watched, QEvent* event) {
  const bool enter = event->type() == QEvent::FocusIn;
  const bool leave = event->type() == QEvent::FocusOut;
  if (enter || leave) {
    for (TDBDateEdit* edit : {StartDate, StartTime, EndDate, EndTime}) {
      if (watched != &edit->Edit()) continue;
      tvwidgets::TApplication::Instance().Guard([&] {
        if (enter)
          StartDateEnter();
        else
          StartDateExit(edit);
      });
    }
    if (leave && watched == ComboBoxReminder->lineEdit())
      tvwidgets::TApplication::Instance().Guard([this] { ComboBoxReminderExit(); });
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tvui
