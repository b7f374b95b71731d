/*
 * Fills a combo box from a lookup dataset and translates between a row's key and its display text.
 * Each row is kept three times under the same index: its texts in FModel, its key in FKeys and its
 * bookmark in FBookmarks. Showing a field goes from key to row to text; writing goes from the box
 * back to a key. A choice or Delete is committed at once, while typing waits for a later commit.
 */
#include "platform/widgets/editors/lookup_combo.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TField;
using tvds::TVariant;

TDBLookupCombo::TDBLookupCombo(QWidget* parent)
    : QComboBox(parent),
      FLink(std::make_unique<TEditorLink>(*this, *this)),
      FModel(new QStandardItemModel(this)) {
  setModel(FModel);
  FLink->SetEditsLookupKey(true);
  auto* view = new QTreeView(this);
  view->setRootIsDecorated(false);
  view->setHeaderHidden(true);
  view->setAllColumnsShowFocus(true);
  view->setObjectName("DropDown");
  setView(view);
  setModelColumn(0);
  setMaxVisibleItems(DefaultDropDownRows);
  setInsertPolicy(QComboBox::NoInsert);
  SetDropDownList(true);

  FLink->ShowField = [this](TField* field) {
    if (!field || field->IsNull()) {
      ShowRow(-1, QString());
      return;
    }
    // FindKey may read the rows again and move the selection, so its result has to be passed on to
    // ShowRow. When no row has the key, the field's own text goes along as the fallback.
    ShowRow(FindKey(field->Value()), TextToQString(field->AsString()));
  };
  FLink->WriteField = [this](TField& field) {
    const QString text = currentText();
    // In an editable box the current index can lag behind what was typed, so the row is found by
    // its text. In list style the index itself is the choice.
    const int row = isEditable() ? FindDisplay(text) : currentIndex();
    if (row >= 0 && row < RowCount())
      field.SetValue(FKeys[static_cast<size_t>(row)]);
    else if (isEditable() && !text.isEmpty())
      field.SetAsString(QStringToText(text));
    else
      field.Clear();
  };
  FLink->StateChanged = [this] {
    const bool modifiable = FLink->CanModify();
    // List style has no line edit; there showPopup, keyPressEvent and wheelEvent each ask
    // CanModify themselves.
    if (lineEdit()) lineEdit()->setReadOnly(!modifiable);
  };
  // activated is emitted for the user's choices and not for setCurrentIndex, so ShowRow does not
  // lead back into Choose.
  connect(this, &QComboBox::activated, this, [this](int row) { Choose(row); });
}

TDBLookupCombo::~TDBLookupCombo() {
  // The owner's handler goes before the members and the base class are torn down, so nothing that
  // runs meanwhile can call it.
  OnCloseUp = nullptr;
}

void TDBLookupCombo::SetLookup(tvds::TDataSet* dataSet, const std::string& keyField,
                               const std::string& displayFields) {
  FLookup = dataSet;
  FKeyField = keyField;
  FDisplayFields = tvds::SplitNames(displayFields);
  // With no display field the key itself is shown. This also gives the model at least one column,
  // which FindDisplay and ShowRow need for item(row, 0).
  if (FDisplayFields.empty()) FDisplayFields.push_back(keyField);
  FRead = false;
  RefreshRows();
  FLink->Reset();
}

void TDBLookupCombo::SetDropDownList(bool dropDownList) {
  // Turning editable on creates the line edit and turning it off deletes it, so the validator and
  // the connection are attached here and not in the constructor.
  setEditable(!dropDownList);
  if (QLineEdit* edit = lineEdit()) {
    edit->setValidator(new TTextValidator(edit));
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { Typed(text); });
  }
}

void TDBLookupCombo::SetHint(const std::string& hint) {
  setToolTip(TextToQString(hint));
}

std::string TDBLookupCombo::Text() const {
  // A drop-down list shows a text that is no row's (the owner's) in place of a row.
  if (!isEditable() && currentIndex() < 0) return QStringToText(placeholderText());
  return QStringToText(currentText());
}

// A text equal to a row's first column selects that row, and Value() then gives its key. Other
// text selects no row and is passed to ShowRow as the fallback.
void TDBLookupCombo::SetText(const std::string& text) {
  const QString shown = TextToQString(text);
  ShowRow(FindDisplay(shown), shown);
}

TVariant TDBLookupCombo::Value() const {
  // A typed text that is no row's gives null here, although WriteField would store that text in
  // the field.
  const int row = isEditable() ? FindDisplay(currentText()) : currentIndex();
  if (row < 0 || row >= RowCount()) return TVariant::Null();
  return FKeys[static_cast<size_t>(row)];
}

void TDBLookupCombo::RefreshRows() {
  // Taken before the model is cleared, because the selection goes with the rows. Afterwards the
  // row is found by this text: if "Smith" moves from row 2 to row 5, row 5 becomes current.
  const QString shown = currentText();
  FKeys.clear();
  FBookmarks.clear();
  FModel->clear();
  // clear() drops the columns too, so their count is set each time.
  FModel->setColumnCount(static_cast<int>(FDisplayFields.size()));
  if (!FLookup || !FLookup->Active()) return;
  FRead = true;
  TApplication::Instance().Guard([&] {
    TField& key = FLookup->FieldByName(FKeyField);
    std::vector<TField*> shownFields;
    for (const std::string& name : FDisplayFields) shownFields.push_back(&FLookup->FieldByName(name));
    for (const tvds::TBookmark& bookmark : FLookup->ReadBookmarks({}, -1)) {
      FLookup->ReadRecord(bookmark, [&] {
        QList<QStandardItem*> items;
        for (TField* field : shownFields) items << new QStandardItem(TextToQString(field->DisplayText()));
        FModel->appendRow(items);
        FKeys.push_back(key.Value());
        FBookmarks.push_back(bookmark);
      });
    }
  });
  ShowRow(FindDisplay(shown), shown);
}

int TDBLookupCombo::FindKey(const TVariant& key) {
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t row = 0; row < FKeys.size(); ++row) {
      const TVariant& candidate = FKeys[row];
      if (candidate.IsNullOrEmpty()) continue;
      // If either side is a string, both are compared as text, so the string "12" finds a key
      // whose text is "12". Otherwise both are compared as numbers, so an integer 12 finds 12.0.
      const bool text =
          candidate.Type() == tvds::TVarType::varString || key.Type() == tvds::TVarType::varString;
      if (text ? candidate.AsString() == key.AsString() : candidate.AsFloat() == key.AsFloat())
        return static_cast<int>(row);
    }
    // A key that came in after the rows were read (a new category) reads them again, once.
    if (pass == 0) RefreshRows();
  }
  return -1;
}

// Compares the first column exactly, case included, and returns the first match. An empty text
// matches no row, even one whose display text is empty.
int TDBLookupCombo::FindDisplay(const QString& text) const {
  if (text.isEmpty()) return -1;
  for (int row = 0; row < FModel->rowCount(); ++row)
    if (FModel->item(row, 0)->text() == text) return row;
  return -1;
}

void TDBLookupCombo::ShowRow(int row, const QString& otherwise) {
  // The index is set first, since changing it rewrites the text of an editable box and would undo
  // setEditText.
  setCurrentIndex(row);
  if (isEditable())
    setEditText(row >= 0 ? FModel->item(row, 0)->text() : otherwise);
  else
    setPlaceholderText(row >= 0 || FLink->Bound() ? QString() : otherwise);
}

void TDBLookupCombo::Choose(int row) {
  FChosen = true;
  if (row < 0 || row >= RowCount()) return;
  if (!FLink->UserChanged([&] { ShowRow(row, QString()); })) return;
  if (!FLink->Bound()) {
    // Unbound the choice moves the lookup dataset to the row.
    TApplication::Instance().Guard([&] { FLookup->GotoBookmark(FBookmarks[static_cast<size_t>(row)]); });
    ShowRow(row, QString());
    return;
  }
  // A refused choice must not stay in the box, so Reset follows a failed Commit.
  if (!FLink->Commit()) FLink->Reset();
}

void TDBLookupCombo::Typed(const QString& text) {
  // setEditText puts the cursor at the end. Without restoring it, a letter typed in the middle of
  // a word would send the next one to the end.
  const int cursor = lineEdit()->cursorPosition();
  FLink->UserChanged([&] {
    setEditText(text);
    lineEdit()->setCursorPosition(cursor);
  });
}

void TDBLookupCombo::showPopup() {
  if (!FLink->CanModify()) return;
  RefreshRows();
  FDropped = true;
  // Arrow keys on the closed box also reach Choose and set FChosen, so it is cleared here to make
  // OnCloseUp report choices from this opening.
  FChosen = false;
  view()->setMinimumWidth(FDropDownWidth);
  QComboBox::showPopup();
}

void TDBLookupCombo::hidePopup() {
  QComboBox::hidePopup();
  // hidePopup can be called while no list is open; FDropped limits OnCloseUp to one call for each
  // opening.
  if (!FDropped) return;
  FDropped = false;
  // The choice that closed the list is reported after this call, so the event waits for it.
  QTimer::singleShot(0, this, [this] {
    const bool chosen = FChosen;
    FChosen = false;
    if (OnCloseUp) TApplication::Instance().Guard([&] { OnCloseUp(*this, chosen); });
  });
}

void TDBLookupCombo::keyPressEvent(QKeyEvent* event) {
  if (!isEditable() && event->key() == Qt::Key_Delete && FLink->CanModify()) {
    // Delete empties the box: the null value.
    if (currentIndex() < 0) return;
    // Bound, the null is written at once, as a choice is. Unbound, the box is emptied and the
    // lookup dataset stays on its row.
    if (FLink->UserChanged([&] { ShowRow(-1, QString()); }) && FLink->Bound() && !FLink->Commit())
      FLink->Reset();
    return;
  }
  // Read-only: the keys that would choose another row do nothing.
  if (!FLink->CanModify() && !isEditable() && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab)
    return;
  QComboBox::keyPressEvent(event);
}

void TDBLookupCombo::wheelEvent(QWheelEvent* event) {
  // The wheel changes the row of a closed combo too, so a read-only box must not pass it on.
  if (FLink->CanModify()) QComboBox::wheelEvent(event);
}

}  // namespace tvwidgets
