/*
 * Carries a value both ways between an editor's control and one dataset field. Data link notices
 * lead to Refresh, which hands the field to ShowField; a user's change goes through UserChanged,
 * which starts the edit and marks the value modified until UpdateData passes it to WriteField.
 * Three flags keep these paths from feeding each other: FShowing while the control is being
 * filled, FWriting while the field is written, and FBeginning while an edit starts.
 */
#include "platform/widgets/editors/editor_link.h"

#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "platform/os/code_page.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TDataSetState;
using tvds::TField;

TEditorLink::TEditorLink(QWidget& editor, QWidget& focus) : FEditor(editor), FFocus(focus) {
  FFocus.installEventFilter(this);
}

// The callbacks are cleared before the source is unset, so that a notice raised by the unsetting
// cannot reach into an editor that is being destroyed.
TEditorLink::~TEditorLink() {
  FFocus.removeEventFilter(this);
  ShowField = nullptr;
  WriteField = nullptr;
  StateChanged = nullptr;
  SetDataSource(nullptr);
}

void TEditorLink::SetFieldName(const std::string& name) {
  if (name == FFieldName) return;
  FFieldName = name;
  Refresh();
}

// The name is set before the source so that notices from SetDataSource find the new field; the
// Refresh covers a call that changes only the name.
void TEditorLink::Bind(tvds::TDataSource* source, const std::string& fieldName) {
  FFieldName = fieldName;
  SetDataSource(source);
  Refresh();
}

TField* TEditorLink::Field() const {
  if (!Active() || FFieldName.empty()) return nullptr;
  return DataSet()->FindField(FFieldName);
}

// KeyFields() is looked up as a single field name; when nothing is found the lookup field itself
// is used.
TField* TEditorLink::EditedField() const {
  TField* field = Field();
  if (!field || !FEditsLookupKey || !field->IsLookup()) return field;
  TField* key = DataSet()->FindField(field->KeyFields());
  return key ? key : field;
}

void TEditorLink::SetOwnReadOnly(bool readOnly) {
  FOwnReadOnly = readOnly;
  if (StateChanged) StateChanged();
}

bool TEditorLink::CanModify() const {
  if (FOwnReadOnly) return false;
  if (!Bound()) return true;
  TField* field = EditedField();
  if (!field || field->ReadOnly() || field->Calculated() || ReadOnly()) return false;
  return DataSet()->CanModify();
}

bool TEditorLink::BeginChange() {
  if (!CanModify()) return false;
  if (!Bound()) return true;
  // Stays false if Edit raises, so an error counts as a refusal.
  bool editing = false;
  TApplication::Instance().Guard([&] { editing = Edit(); });
  return editing;
}

bool TEditorLink::UserChanged(const std::function<void()>& keep) {
  if (FShowing) return false;
  // The record shown again by the edit this starts is not a change of its own.
  FBeginning = true;
  const bool allowed = BeginChange();
  FBeginning = false;
  if (!allowed) {
    Reset();
    return false;
  }
  // Starting the edit may have put the old value back: with 12 in the field and 123 typed, the
  // control shows 12 again until keep restores 123. FShowing makes the control's signals from that
  // count as no new change.
  FShowing = true;
  if (keep) keep();
  FShowing = false;
  // Set only now, because RecordChanged clears the mark during BeginChange.
  FModified = true;
  Changed();
  return true;
}

// Starts no edit by itself; call BeginChange first, since a record shown in between clears the
// mark.
void TEditorLink::Modify() {
  FModified = true;
}

// Answers true when there is nothing to write. When bound, UpdateData clears the mark after a
// successful write, so a refused value stays pending.
bool TEditorLink::Commit() {
  if (!FModified) return true;
  if (!Bound()) {
    FModified = false;
    return true;
  }
  return TApplication::Instance().Guard([&] { UpdateRecord(); });
}

void TEditorLink::Reset() {
  FModified = false;
  Refresh();
}

void TEditorLink::Changed() {
  Fire(OnChange);
}

// Unbound, the control itself holds the value and nothing is shown. ShowField must accept nullptr,
// which it gets when the field is missing or the link inactive.
void TEditorLink::Refresh() {
  if (!Bound() || !ShowField) return;
  FShowing = true;
  TApplication::Instance().Guard([&] { ShowField(EditedField()); });
  FShowing = false;
}

void TEditorLink::ActiveChanged() {
  FModified = false;
  Refresh();
  if (StateChanged) StateChanged();
}

void TEditorLink::EditingChanged() {
  if (StateChanged) StateChanged();
}

// A null field stands for the whole record. A notice for the lookup field or for its key counts as
// this editor's; one for another field leaves typed text alone.
void TEditorLink::RecordChanged(TField* field) {
  if (FWriting) return;
  if (field && field != Field() && field != EditedField()) return;
  FModified = false;
  Refresh();
  if (StateChanged) StateChanged();
  // UserChanged runs OnChange itself once the typed value is back, so firing here too would report
  // one change twice, first with the old value.
  if (!FBeginning) Changed();
}

// An unmodified control writes nothing, so a post does not push merely displayed text back into
// the field.
void TEditorLink::UpdateData() {
  if (!FModified || !WriteField) return;
  TField* field = EditedField();
  if (!field) return;
  // A refused value raises through the post that asked for it: the record is not posted
  // without what the user typed.
  FWriting = true;
  try {
    WriteField(*field);
  } catch (...) {
    // Left set, this flag would make RecordChanged ignore every later notice. FModified stays
    // true, so the value can be tried again.
    FWriting = false;
    throw;
  }
  FWriting = false;
  FModified = false;
}

void TEditorLink::FocusControl(TField* field) {
  if (field && (field == Field() || field == EditedField()) && FFocus.isEnabled())
    FFocus.setFocus(Qt::OtherFocusReason);
}

// Commits before OnExit runs, so the handler finds an accepted value already in the field. The
// event is passed on, so the control still handles its own focus change.
bool TEditorLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &FFocus) {
    if (event->type() == QEvent::FocusIn) {
      Fire(OnEnter);
    } else if (event->type() == QEvent::FocusOut) {
      // A value that is refused stays typed, and the message says why.
      if (FModified && Bound() && DataSet() &&
          (DataSet()->State() == TDataSetState::dsEdit || DataSet()->State() == TDataSetState::dsInsert))
        Commit();
      Fire(OnExit);
    }
  }
  return QObject::eventFilter(watched, event);
}

void TEditorLink::Fire(const TEditorEvent& event) {
  if (!event) return;
  TApplication::Instance().Guard([&] { event(FEditor); });
}

void FollowTyping(QLineEdit& edit, TEditorLink& link) {
  QObject::connect(&edit, &QLineEdit::textEdited, &link, [&edit, &link](const QString& typed) {
    // Read before the edit starts, since showing the field again moves the cursor. The setText
    // below does not emit textEdited, so it does not come back here.
    const int cursor = edit.cursorPosition();
    link.UserChanged([&] {
      edit.setText(typed);
      edit.setCursorPosition(cursor);
    });
  });
}

// ---- the 1252 refusal

char32_t FirstUnrepresentable(const QString& text) {
  // Works on whole code points, so a character held as a surrogate pair is tested and reported as
  // one.
  for (uint code : text.toUcs4())
    if (!tvos::UnicodeToCP1252(static_cast<char32_t>(code))) return static_cast<char32_t>(code);
  return 0;
}

bool RefuseUnrepresentable(const QString& text) {
  const char32_t character = FirstUnrepresentable(text);
  if (!character) return false;
  // A validator asks more than once for the same input: one message per refused character.
  static bool pending = false;
  // Still refused, but without queuing a second message. The flag is shared by all editors and
  // cleared just before the warning opens.
  if (pending) return true;
  pending = true;
  const QString message = TextToQString(UnrepresentableMessage(character));
  QTimer::singleShot(0, &TApplication::Instance(), [message] {
    pending = false;
    ShowWarning(message);
  });
  return true;
}

// Never answers Intermediate: a line edit rejects Invalid input outright, so the character does
// not enter the text.
QValidator::State TTextValidator::validate(QString& input, int&) const {
  return RefuseUnrepresentable(input) ? Invalid : Acceptable;
}

}  // namespace tvwidgets
