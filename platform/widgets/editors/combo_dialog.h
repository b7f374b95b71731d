#pragma once
// TDBComboDialog: the field's text with a button that runs the owner's custom-dialog event
// (the units of a property, the amount paid chosen from the monies due), bound to a field
// through its TEditorLink or holding its own text.
//
// The text is typed like a TDBEdit's unless the editor is read-only to typing (SetTextReadOnly),
// as most are: then only the event changes the value, through SetText, which (bound) puts the
// dataset into edit and writes the field at once. The button runs while the editor may change
// the value, or, read-only to typing, while its record may change (the field may be one computed
// from what the event edits). Given a money format, an amount (currency) field shows in the
// program's currency form and typed text is read as the money edit reads it. Object names: the
// text "Edit", the button "Button". GUI thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dataset/money_text.h"
#include "platform/widgets/editors/editor_link.h"

class QLineEdit;
class QToolButton;

namespace tvwidgets {

class TDBComboDialog : public QWidget, public TDataAware {
 public:
  explicit TDBComboDialog(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  bool TextReadOnly() const { return FTextReadOnly; }
  void SetTextReadOnly(bool readOnly);
  void SetMoneyFormat(const tvds::TMoneyFormat& format);
  QLineEdit& Edit() { return *FEdit; }
  QToolButton& Button() { return *FButton; }
  std::string Text() const;
  // The value chosen (by the event): shown, and written into a bound field at once; false when
  // the field refused it (its message shown).
  bool SetText(const std::string& text);

  std::function<void(TDBComboDialog& editor)> OnCustomDlg;

 private:
  void UpdateState();
  bool Money(const tvds::TField& field) const;
  QLineEdit* FEdit;
  QToolButton* FButton;
  std::unique_ptr<TEditorLink> FLink;
  bool FTextReadOnly = false;
  std::optional<tvds::TMoneyFormat> FMoney;
};

}  // namespace tvwidgets
