/*
 * Joins a line edit and a "..." button into one field editor. The link fills the edit from the
 * field and reads it back on writing, and typing reaches the link through FollowTyping. A click
 * hands the editor to OnCustomDlg, whose owner answers by calling SetText. The money format and
 * the read-only flag both alter this path, so each setter refreshes the display or the state.
 */
#include "platform/widgets/editors/combo_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "platform/widgets/application.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TField;

// The link is given *FEdit, so FEdit has to stay declared before FLink in the class.
TDBComboDialog::TDBComboDialog(QWidget* parent)
    : QWidget(parent),
      FEdit(new QLineEdit(this)),
      FButton(new QToolButton(this)),
      FLink(std::make_unique<TEditorLink>(*this, *FEdit)) {
  FEdit->setObjectName("Edit");
  FButton->setObjectName("Button");
  FButton->setText(QStringLiteral("..."));
  // Clicking the button leaves the keyboard focus where it was.
  FButton->setFocusPolicy(Qt::NoFocus);
  FEdit->setValidator(new TTextValidator(FEdit));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FEdit, 1);
  layout->addWidget(FButton);
  setFocusProxy(FEdit);

  // A null amount takes the second branch and shows the field's own text.
  FLink->ShowField = [this](TField* field) {
    if (field && Money(*field) && !field->IsNull())
      FEdit->setText(TextToQString(FormatMoney(field->AsCurrency(), *FMoney)));
    else
      FEdit->setText(field ? TextToQString(field->Text()) : QString());
  };
  FLink->WriteField = [this](TField& field) {
    if (!Money(field)) {
      field.SetText(QStringToText(FEdit->text()));
    } else if (const std::optional<int64_t> amount = ParseMoney(QStringToText(FEdit->text()), *FMoney)) {
      field.SetAsCurrency(*amount);
    } else {
      // Text from which ParseMoney gets no amount, like an empty box, makes the field null.
      field.Clear();
    }
  };
  FLink->StateChanged = [this] { UpdateState(); };
  FollowTyping(*FEdit, *FLink);
  connect(FButton, &QToolButton::clicked, this, [this] {
    if (OnCustomDlg) TApplication::Instance().Guard([&] { OnCustomDlg(*this); });
  });
}

void TDBComboDialog::SetTextReadOnly(bool readOnly) {
  FTextReadOnly = readOnly;
  UpdateState();
}

// True only when FMoney is set, which is what lets the link's functions dereference it.
bool TDBComboDialog::Money(const TField& field) const {
  return FMoney && field.DataType() == tvds::TFieldType::ftCurrency;
}

void TDBComboDialog::SetMoneyFormat(const tvds::TMoneyFormat& format) {
  FMoney = format;
  FLink->Reset();
}

void TDBComboDialog::UpdateState() {
  const bool modifiable = FLink->CanModify();
  FEdit->setReadOnly(FTextReadOnly || !modifiable);
  // Read-only to typing, the box may show a text computed from what its event edits (the rule
  // behind a recurring item's "Repeats"): the button runs while the record may change.
  tvds::TDataSet* dataSet = FLink->Bound() && FLink->Active() ? FLink->DataSet() : nullptr;
  // For a computed field in a changeable record, modifiable is false but the dataset can change,
  // so the text is locked and the button works. Unbound, dataSet is null and modifiable alone
  // decides.
  FButton->setEnabled(modifiable || (FTextReadOnly && dataSet && dataSet->CanModify()));
}

std::string TDBComboDialog::Text() const {
  return QStringToText(FEdit->text());
}

// An unbound editor takes any text and reports the change. A bound one returns true only after
// Commit succeeds.
bool TDBComboDialog::SetText(const std::string& text) {
  const QString shown = TextToQString(text);
  if (!FLink->Bound()) {
    FEdit->setText(shown);
    FLink->Changed();
    return true;
  }
  if (!FLink->UserChanged([&] { FEdit->setText(shown); })) return false;
  if (FLink->Commit()) return true;
  // Replaces the refused text with the field's value, so the box does not show something that was
  // not stored.
  FLink->Reset();
  return false;
}

}  // namespace tvwidgets
