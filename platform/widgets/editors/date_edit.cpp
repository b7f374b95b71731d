#include "platform/widgets/editors/date_edit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "platform/widgets/dialogs.h"

namespace tvwidgets {

using tvds::TDateTime;
using tvds::TField;

namespace {

// The edit's minimum stands for null (shown as a blank); no value the program keeps is that old.
const QDateTime NullMark(QDate(1752, 9, 14), QTime(0, 0), Qt::UTC);
// The day a time-only value is shown on.
const QDate TimeDay(2000, 1, 1);

QString DateFormat() {
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return format;
}

QDateTime ToQt(TDateTime value, TDateEditKind kind) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(value, year, month, day);
  const QTime time = QTime::fromMSecsSinceStartOfDay(tvds::TimeToMSecs(value));
  switch (kind) {
    case TDateEditKind::Date:
      return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC);
    case TDateEditKind::Time:
      return QDateTime(TimeDay, time, Qt::UTC);
    case TDateEditKind::DateTime:
      break;
  }
  return QDateTime(QDate(year, month, day), time, Qt::UTC);
}

TDateTime FromQt(const QDateTime& at, TDateEditKind kind) {
  const QDateTime utc = at.toUTC();
  const QDate date = utc.date();
  const TDateTime day = tvds::EncodeDate(date.year(), date.month(), date.day());
  const TDateTime time = tvds::MSecsToTime(utc.time().msecsSinceStartOfDay());
  switch (kind) {
    case TDateEditKind::Date:
      return day;
    case TDateEditKind::Time:
      return time;
    case TDateEditKind::DateTime:
      break;
  }
  return day + time;
}

// Keeps what is typed as typed: a text the format cannot take (a day that does not exist, a month
// name) stays in the box instead of being dropped or changed key by key, so that leaving the box
// can refuse it by name.
class TTypedDateBox : public QDateTimeEdit {
 public:
  using QDateTimeEdit::QDateTimeEdit;
  // Only a complete value of the format (or the blank of null) is the box's own; anything else
  // is left as it stands.
  QValidator::State validate(QString& input, int& pos) const override {
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty() || QDateTime::fromString(trimmed, displayFormat()).isValid()) {
      QString copy = input;
      int at = pos;
      if (QDateTimeEdit::validate(copy, at) == QValidator::Acceptable) {
        input = copy;
        pos = at;
        return QValidator::Acceptable;
      }
    }
    return QValidator::Intermediate;
  }

 protected:
  // Characters and Backspace edit the text as text, not section by section.
  void keyPressEvent(QKeyEvent* event) override {
    const QString text = event->text();
    const bool typing = !text.isEmpty() && text[0].isPrint() &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typing || event->key() == Qt::Key_Backspace) {
      lineEdit()->event(event);
      return;
    }
    QDateTimeEdit::keyPressEvent(event);
  }
};

}  // namespace

TDBDateEdit::TDBDateEdit(TDateEditKind kind, QWidget* parent)
    : QWidget(parent),
      FKind(kind),
      FEdit(new TTypedDateBox(this)),
      FCheck(new QCheckBox(this)),
      FLink(std::make_unique<TEditorLink>(*this, *FEdit)) {
  FEdit->setObjectName("Edit");
  FCheck->setObjectName("CheckBox");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(FCheck);
  layout->addWidget(FEdit, 1);
  FCheck->hide();
  setFocusProxy(FEdit);
  FEdit->setTimeSpec(Qt::UTC);
  // A typed value counts once it is complete: leaving the box or Enter.
  FEdit->setKeyboardTracking(false);
  FEdit->setMinimumDateTime(NullMark);
  FEdit->setSpecialValueText(QStringLiteral(" "));
  switch (kind) {
    case TDateEditKind::Date:
      FEdit->setDisplayFormat(DateFormat());
      FEdit->setCalendarPopup(true);
      break;
    case TDateEditKind::Time:
      FEdit->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
      break;
    case TDateEditKind::DateTime:
      FEdit->setDisplayFormat(DateFormat() + u' ' + QLocale().timeFormat(QLocale::ShortFormat));
      FEdit->setCalendarPopup(true);
      break;
  }
  FEdit->installEventFilter(this);
  Show(std::nullopt);

  FLink->ShowField = [this](TField* field) {
    Show(field && !field->IsNull() ? std::optional<TDateTime>(field->AsDateTime()) : std::nullopt);
  };
  FLink->WriteField = [this](TField& field) {
    const std::optional<TDateTime> value = Value();
    if (value)
      field.SetAsDateTime(*value);
    else
      field.Clear();
  };
  FLink->StateChanged = [this] { UpdateEnabled(); };
  connect(FEdit, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& at) {
    if (FUpdating || FLink->Showing()) return;
    UserSet(at == NullMark ? std::nullopt : std::optional<TDateTime>(FromQt(at, FKind)));
  });
  connect(FCheck, &QCheckBox::clicked, this, [this](bool ticked) {
    if (!ticked) {
      UserSet(std::nullopt);
      return;
    }
    const QDateTime last = FLast.isValid() ? FLast : QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC);
    UserSet(FromQt(last, FKind));
  });
}

void TDBDateEdit::SetShowCheckBox(bool show) {
  FShowCheckBox = show;
  FCheck->setVisible(show);
  UpdateEnabled();
}

bool TDBDateEdit::NullAllowed() const {
  if (FLink->Bound()) {
    TField* field = FLink->Field();
    return !field || !field->Required();
  }
  return FAllowNull;
}

std::optional<TDateTime> TDBDateEdit::Value() const {
  if (FNull) return std::nullopt;
  return FromQt(FEdit->dateTime(), FKind);
}

void TDBDateEdit::SetValue(std::optional<TDateTime> value) {
  Show(value);
}

QString TDBDateEdit::Text() const {
  return FNull ? QString() : FEdit->text();
}

void TDBDateEdit::Show(std::optional<TDateTime> value) {
  FUpdating = true;
  FNull = !value;
  if (value) {
    FLast = ToQt(*value, FKind);
    FEdit->setDateTime(FLast);
  } else {
    FEdit->setDateTime(NullMark);
  }
  FCheck->setChecked(!FNull);
  FUpdating = false;
  UpdateEnabled();
}

void TDBDateEdit::UserSet(std::optional<TDateTime> value) {
  if (!value && !NullAllowed()) {
    Show(Value());
    return;
  }
  if (!FLink->UserChanged([&] { Show(value); })) return;
  if (!FLink->Bound()) {
    Show(value);
    return;
  }
  // A refused value (its message shown) leaves the field's value on show.
  if (!FLink->Commit()) FLink->Reset();
}

void TDBDateEdit::UpdateEnabled() {
  const bool modifiable = FLink->CanModify();
  FCheck->setEnabled(modifiable);
  FEdit->setReadOnly(!modifiable);
  // An unticked box leaves the date disabled (null).
  FEdit->setEnabled(!FShowCheckBox || !FNull);
}

bool TDBDateEdit::TypedTextRefused() {
  const QString typed = FEdit->text().trimmed();
  if (FEdit->isReadOnly() || typed.isEmpty()) return false;
  const QDateTime parsed = QDateTime::fromString(typed, FEdit->displayFormat());
  if (parsed.isValid()) return false;
  // The field keeps its value (null stays null), the box shows it again, and the focus stays here.
  if (FLink->Bound())
    FLink->Reset();
  else
    Show(Value());
  const QString message =
      "'" + typed + "' is not a valid " + (FKind == TDateEditKind::Time ? "time" : "date");
  QPointer<QDateTimeEdit> edit = FEdit;
  QTimer::singleShot(0, this, [message, edit] {
    ShowWarning(message);
    if (edit) edit->setFocus();
  });
  return true;
}

bool TDBDateEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::KeyPress && !FEdit->isReadOnly()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      UserSet(std::nullopt);
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && TypedTextRefused()) return true;
  }
  if (watched == FEdit && event->type() == QEvent::FocusOut && TypedTextRefused()) return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace tvwidgets
