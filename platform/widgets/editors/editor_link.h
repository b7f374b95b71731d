#pragma once
// TEditorLink: what every data-aware editor shares: the data link to one field of a data source,
// the value an unbound editor holds in its place, the read-only state, and the events.
//
// - Bound (a data source and a field name): the editor shows the field of the current record and
//   shows it again when the dataset scrolls, changes state or the field changes from elsewhere.
//   A change the user makes first puts the dataset into edit where the source allows it
//   (AutoEdit); when that is refused the editor shows the field again and the change is lost.
//   Typed text is written into the field when the editor loses the focus and when the dataset
//   asks for the controls' values before a post (a value that does not convert stops the post
//   with its message); choices (check boxes, lists) are written at once.
// - Read-only when the editor is set so, or bound and the link is inactive, the field is missing,
//   read-only or calculated, or the dataset cannot be modified.
// - Unbound: the editor holds its own value; nothing is written anywhere.
// - Events: OnEnter and OnExit when the focus enters and leaves the editor, OnChange after a
//   change of its value by the user or by a record shown. Each runs in the application's guard.
// - FocusControl: the dataset's focus request for the field (the required-field check) focuses
//   the editor.
// - A link that edits lookup keys (the lookup combo's), bound to a lookup field, shows and writes
//   the dataset's key field of that lookup and is read-only as that field is.
//
// Owned by its editor as a member, so that it goes (its event filter and callbacks with it)
// before the editor's Qt part; the data source must outlive the binding or be unset first. GUI
// thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QValidator>
#include <functional>
#include <string>

#include "platform/dataset/data_link.h"

class QLineEdit;
class QWidget;

namespace tvwidgets {

using TEditorEvent = std::function<void(QWidget& editor)>;

class TEditorLink : public QObject, public tvds::TDataLink {
 public:
  // `editor` is the widget the events name; `focus` the one whose focus is watched.
  TEditorLink(QWidget& editor, QWidget& focus);
  ~TEditorLink() override;

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  void Bind(tvds::TDataSource* source, const std::string& fieldName);
  // The field while the link is active and the dataset has it (else nullptr).
  tvds::TField* Field() const;
  // The field shown and written: the key field of a lookup field when the link edits lookup keys,
  // else Field().
  tvds::TField* EditedField() const;
  void SetEditsLookupKey(bool edits) { FEditsLookupKey = edits; }
  bool Bound() const { return DataSource() != nullptr; }
  // The editor's own read-only flag.
  bool OwnReadOnly() const { return FOwnReadOnly; }
  void SetOwnReadOnly(bool readOnly);
  // What the user may do: false when any of the rules above makes the editor read-only.
  bool CanModify() const;

  // The user is about to change the value. Bound: puts the dataset into edit where allowed;
  // false when the value may not change (the editor then shows its value again).
  bool BeginChange();
  // The user changed the control's value. Bound: puts the dataset into edit, which shows the
  // field again, so `keep` puts the user's value back; then the value is modified and OnChange
  // runs. False (the field shown again) when the value may not change.
  bool UserChanged(const std::function<void()>& keep);
  // The user changed the value (to be written at Commit).
  void Modify();
  bool Modified() const { return FModified; }
  // Writes a modified value into the field; a refusal is shown and answers false, the editor
  // staying modified.
  bool Commit();
  // Shows the field's value (or the unbound value) again, dropping what was typed.
  void Reset();
  // Runs OnChange.
  void Changed();
  // True while ShowField runs (a control's change signals then are not the user's).
  bool Showing() const { return FShowing; }

  // ---- set by the editor
  // Shows the field (bound; nullptr when there is none) in the control.
  std::function<void(tvds::TField* field)> ShowField;
  // Writes the control's value into the field; raises to refuse it.
  std::function<void(tvds::TField& field)> WriteField;
  // The read-only state changed (CanModify).
  std::function<void()> StateChanged;

  TEditorEvent OnEnter;
  TEditorEvent OnExit;
  TEditorEvent OnChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(tvds::TField* field) override;
  void UpdateData() override;
  void FocusControl(tvds::TField* field) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fire(const TEditorEvent& event);
  void Refresh();

  QWidget& FEditor;
  QWidget& FFocus;
  std::string FFieldName;
  bool FOwnReadOnly = false;
  bool FModified = false;
  bool FWriting = false;
  bool FShowing = false;
  bool FBeginning = false;
  bool FEditsLookupKey = false;
};

// Typing into `edit` is the user's change of the link's value (UserChanged, keeping what was
// typed and the cursor).
void FollowTyping(QLineEdit& edit, TEditorLink& link);

// What every data-aware editor offers: its link, the binding and the read-only flag.
class TDataAware {
 public:
  virtual ~TDataAware() = default;
  virtual TEditorLink& Link() = 0;
  void Bind(tvds::TDataSource* source, const std::string& fieldName) { Link().Bind(source, fieldName); }
  void SetReadOnly(bool readOnly) { Link().SetOwnReadOnly(readOnly); }
};

// The first character of `text` without a 1252 form, or 0.
char32_t FirstUnrepresentable(const QString& text);
// Refuses the text with its message (shown after the current event, so that the typing that
// brought it is over) when it holds a character without a 1252 form; true when it is refused.
bool RefuseUnrepresentable(const QString& text);

// A validator that refuses text holding a character without a 1252 form, with the message.
class TTextValidator : public QValidator {
 public:
  explicit TTextValidator(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int& position) const override;
};

}  // namespace tvwidgets
