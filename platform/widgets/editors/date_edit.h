#pragma once
// TDBDateEdit: a date, time or date-time edit with a calendar drop-down (dates), bound to a field
// through its TEditorLink or holding its own value.
//
// - Shown and read in the program's date format: the short date format of the default locale,
//   with four-digit years (the harness fixes the locale in tests).
// - Null is an empty box. Delete empties it, unless the field is required (then there is always
//   a value). With the check box on (SetShowCheckBox), its tick enables the edit and an unticked
//   box is null; ticking it again brings back the last value shown (or today).
// - A change is written into the field at once.
// - A typed text that is not a date of the format (31/02/2020, a month name) is kept as typed and
//   refused when the box is left or Enter is pressed: "'<text>' is not a valid date" (time), the
//   focus back in the box and the field as it was (null stays null), never dropped or changed
//   into another date.
//
// Object names: the edit "Edit", the check box "CheckBox". GUI thread only.

#include <QDateTime>
#include <QDateTimeEdit>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "platform/dataset/dates.h"
#include "platform/widgets/editors/editor_link.h"

class QCheckBox;

namespace tvwidgets {

enum class TDateEditKind { Date, Time, DateTime };

class TDBDateEdit : public QWidget, public TDataAware {
 public:
  explicit TDBDateEdit(TDateEditKind kind = TDateEditKind::Date, QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  TDateEditKind Kind() const { return FKind; }
  QDateTimeEdit& Edit() { return *FEdit; }
  QCheckBox& CheckBox() { return *FCheck; }
  bool ShowCheckBox() const { return FShowCheckBox; }
  void SetShowCheckBox(bool show);
  // Null is allowed (unbound; bound, the field's Required says).
  void SetAllowNull(bool allow) { FAllowNull = allow; }
  std::optional<tvds::TDateTime> Value() const;
  // Unbound: replaces the value held.
  void SetValue(std::optional<tvds::TDateTime> value);
  // The text shown ("" for null).
  QString Text() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool NullAllowed() const;
  bool TypedTextRefused();
  void Show(std::optional<tvds::TDateTime> value);
  void UserSet(std::optional<tvds::TDateTime> value);
  void UpdateEnabled();

  TDateEditKind FKind;
  QDateTimeEdit* FEdit;
  QCheckBox* FCheck;
  std::unique_ptr<TEditorLink> FLink;
  bool FShowCheckBox = false;
  bool FAllowNull = true;
  bool FNull = true;
  bool FUpdating = false;
  QDateTime FLast;
};

}  // namespace tvwidgets
