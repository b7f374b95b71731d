/*
 * Shows a dataset field as radio buttons, a tick or a combo box, and carries the user's choice
 * back. Each editor gives its link a ShowField that paints the widget and a WriteField that stores
 * what the widget holds. User input goes through the link's UserChanged, which is handed the
 * repaint to make, and a finished choice is then stored with Commit. Setters such as SetValue and
 * SetText only repaint, so they store nothing in the field themselves.
 */
#include "platform/widgets/editors/choice_editors.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "platform/dataset/text.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TField;
using tvds::TFieldType;

// ---- TDBRadioGroup

TDBRadioGroup::TDBRadioGroup(QWidget* parent)
    : QGroupBox(parent),
      FLink(std::make_unique<TEditorLink>(*this, *this)),
      FButtons(new QButtonGroup(this)) {
  setFocusPolicy(Qt::StrongFocus);
  new QVBoxLayout(this);
  FButtons->setExclusive(true);
  FLink->ShowField = [this](TField* field) {
    Show(field && !field->IsNull() ? std::optional<std::string>(field->AsString()) : std::nullopt);
  };
  FLink->WriteField = [this](TField& field) {
    const std::optional<std::string> value = Value();
    if (value)
      field.SetAsString(*value);
    else
      field.Clear();
  };
  FLink->StateChanged = [this] {
    for (QAbstractButton* button : FButtons->buttons()) button->setEnabled(FLink->CanModify());
  };
  // Qt sends idClicked for clicks but not for setChecked, so the repaints made by Show never come
  // back here as user changes.
  connect(FButtons, &QButtonGroup::idClicked, this, [this](int index) {
    if (!FLink->UserChanged([&] { Show(FValues[static_cast<size_t>(index)]); })) return;
    // A refused choice must not stay ticked, so the link shows the field's own value again.
    if (!FLink->Commit()) FLink->Reset();
  });
}

// A button's id is its index in FValues. ItemIndex, Value and Show all depend on that match, so
// buttons and values are replaced together.
void TDBRadioGroup::SetItems(const std::vector<std::string>& captions,
                             const std::vector<std::string>& values) {
  // buttons() returns a copy of the list, so removing and deleting inside the loop is sound.
  for (QAbstractButton* button : FButtons->buttons()) {
    FButtons->removeButton(button);
    delete button;
  }
  FValues = values.empty() ? captions : values;
  // Keeps one value per button: with three captions and two values, the third button stores an
  // empty text.
  FValues.resize(captions.size());
  for (size_t i = 0; i < captions.size(); ++i) {
    auto* button = new QRadioButton(TextToQString(captions[i]), this);
    button->setObjectName(QStringLiteral("Radio%1").arg(i));
    FButtons->addButton(button, static_cast<int>(i));
    layout()->addWidget(button);
  }
  // The new buttons start unticked, so the link has to show its value again.
  FLink->Reset();
}

int TDBRadioGroup::ItemIndex() const {
  return FButtons->checkedId();
}

// An index out of range, such as -1, unticks every button.
void TDBRadioGroup::SetItemIndex(int index) {
  Show(index >= 0 && index < static_cast<int>(FValues.size())
           ? std::optional(FValues[static_cast<size_t>(index)])
           : std::nullopt);
}

std::optional<std::string> TDBRadioGroup::Value() const {
  const int index = ItemIndex();
  if (index < 0) return std::nullopt;
  return FValues[static_cast<size_t>(index)];
}

void TDBRadioGroup::SetValue(const std::optional<std::string>& value) {
  Show(value);
}

void TDBRadioGroup::Show(const std::optional<std::string>& value) {
  // Exclusive groups keep one button ticked: untick with exclusivity off.
  FButtons->setExclusive(false);
  // The match is exact: with values "1", "5" and "10", the value "5" ticks only the second button,
  // and "05" ticks none.
  for (size_t i = 0; i < FValues.size(); ++i)
    FButtons->button(static_cast<int>(i))->setChecked(value && FValues[i] == *value);
  FButtons->setExclusive(true);
}

// ---- TDBCheckBox

TDBCheckBox::TDBCheckBox(QWidget* parent)
    : QCheckBox(parent), FLink(std::make_unique<TEditorLink>(*this, *this)) {
  FLink->ShowField = [this](TField* field) {
    bool ticked = false;
    if (field && !field->IsNull())
      ticked = field->DataType() == TFieldType::ftBoolean ? field->AsBoolean()
                                                          : tvds::SameText(field->AsString(), FChecked);
    setChecked(ticked);
  };
  // Unticking stores false or FUnchecked, not null, so a null field that is ticked and unticked
  // again ends up with a value.
  FLink->WriteField = [this](TField& field) {
    if (field.DataType() == TFieldType::ftBoolean)
      field.SetAsBoolean(isChecked());
    else
      field.SetAsString(isChecked() ? FChecked : FUnchecked);
  };
}

void TDBCheckBox::SetValues(const std::string& checked, const std::string& unchecked) {
  FChecked = checked;
  FUnchecked = unchecked;
  // The tick of a text field depends on FChecked, so it is worked out again.
  FLink->Reset();
}

// Qt calls this when the user toggles the box. Returning early leaves the tick as it was, which
// makes the box read-only without greying it.
void TDBCheckBox::nextCheckState() {
  if (!FLink->CanModify()) return;
  const bool ticked = !isChecked();
  if (!FLink->UserChanged([&] { setChecked(ticked); })) return;
  if (!FLink->Commit()) FLink->Reset();
}

// ---- TDBComboBox

TDBComboBox::TDBComboBox(QWidget* parent)
    : QComboBox(parent), FLink(std::make_unique<TEditorLink>(*this, *this)) {
  // Without this, Enter in the editable box would add the typed text to the list.
  setInsertPolicy(QComboBox::NoInsert);
  SetDropDownList(false);
  FLink->ShowField = [this](TField* field) { Show(field ? TextToQString(field->AsString()) : QString()); };
  FLink->WriteField = [this](TField& field) {
    const std::string text = Text();
    if (text.empty())
      field.Clear();
    else
      field.SetAsString(text);
  };
  // A drop-down list has no line edit. showPopup, keyPressEvent and wheelEvent hold it read-only
  // instead.
  FLink->StateChanged = [this] {
    const bool modifiable = FLink->CanModify();
    if (lineEdit()) lineEdit()->setReadOnly(!modifiable);
  };
  // Choosing an item commits at once, while typing only reports the change through UserText.
  connect(this, &QComboBox::activated, this, [this](int index) {
    UserText(itemText(index));
    FLink->Commit();
  });
}

// Turning editing off destroys the line edit with its validator and connection, so both are set up
// anew when editing is turned on.
void TDBComboBox::SetDropDownList(bool dropDownList) {
  setEditable(!dropDownList);
  if (QLineEdit* edit = lineEdit()) {
    edit->setValidator(new TTextValidator(edit));
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& typed) { UserText(typed); });
  }
}

void TDBComboBox::SetItems(const std::vector<std::string>& items, bool sorted) {
  QStringList list;
  for (const std::string& item : items) list << TextToQString(item);
  if (sorted) {
    std::vector<std::string> ordered = items;
    // Items whose upper-case forms are equal keep the order in which they were given.
    std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
      return tvds::UpperCase1252(a) < tvds::UpperCase1252(b);
    });
    list.clear();
    for (const std::string& item : ordered) list << TextToQString(item);
  }
  // Saved first because clear() drops it and addItems() on an empty box makes the first item
  // current, which would look like a choice.
  const QString shown = currentText();
  clear();
  addItems(list);
  Show(shown);
  FLink->Reset();
}

void TDBComboBox::showPopup() {
  if (FLink->CanModify()) QComboBox::showPopup();
}

void TDBComboBox::keyPressEvent(QKeyEvent* event) {
  // Read-only: the keys that would choose another item do nothing.
  if (!FLink->CanModify() && !isEditable() && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab)
    return;
  QComboBox::keyPressEvent(event);
}

// The wheel would otherwise step to another item without the list being opened.
void TDBComboBox::wheelEvent(QWheelEvent* event) {
  if (FLink->CanModify()) QComboBox::wheelEvent(event);
}

std::string TDBComboBox::Text() const {
  return QStringToText(currentText());
}

void TDBComboBox::SetText(const std::string& text) {
  Show(TextToQString(text));
}

// With items "Cash" and "Cheque", the text "cash" gives index -1: a drop-down list goes blank, an
// editable box still shows "cash". The edit text is set last because setCurrentIndex overwrites
// it.
void TDBComboBox::Show(const QString& text) {
  const int index = findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  setCurrentIndex(index);
  if (isEditable()) setEditText(text);
}

// Show moves the cursor to the end, so it is put back: typing "x" between "a" and "b" leaves it
// after "x", at 2 rather than 3.
void TDBComboBox::UserText(const QString& text) {
  const int cursor = lineEdit() ? lineEdit()->cursorPosition() : 0;
  FLink->UserChanged([&] {
    Show(text);
    if (lineEdit()) lineEdit()->setCursorPosition(cursor);
  });
}

}  // namespace tvwidgets
