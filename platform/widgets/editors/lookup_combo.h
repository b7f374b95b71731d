#pragma once
// TDBLookupCombo: a combo over the rows of a lookup dataset.
//
// - The lookup dataset, its key field (the value stored in the data field) and one or more
//   display fields ("Name;Description"), shown as columns of the drop-down; the box shows the
//   first display field of the row whose key the field holds.
// - Drop-down-list style (choosing only) or typed text: a typed text that is some row's display
//   text stores that row's key, any other text is stored as typed (the key field then holds
//   text); an empty text is null.
// - Bound to a lookup field of its dataset (an income row's Tenant), it shows and stores that
//   lookup's key field (TenantId).
// - The drop-down shows DropDownRows rows (12) and is DropDownWidth wide (200) at least.
// - Unbound: choosing a row moves the lookup dataset's current row to it and the box shows its
//   display field; the owner may set the text (SetText).
// - DropDown and CloseUp from code; OnCloseUp after the drop-down has closed, telling whether a
//   row was chosen.
// - The rows are read when the list drops down and when the box must show a key it has not read,
//   through the dataset's own row walk, which leaves its current row and links alone.
//
// The lookup dataset must outlive the combo or be unset first. GUI thread only.

#include <QComboBox>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/widgets/editors/editor_link.h"

class QStandardItemModel;

namespace tvwidgets {

class TDBLookupCombo : public QComboBox, public TDataAware {
 public:
  static constexpr int DefaultDropDownRows = 12;
  static constexpr int DefaultDropDownWidth = 200;

  explicit TDBLookupCombo(QWidget* parent = nullptr);
  ~TDBLookupCombo() override;
  TEditorLink& Link() override { return *FLink; }
  // The lookup: dataset, key field and the display fields separated by ";".
  void SetLookup(tvds::TDataSet* dataSet, const std::string& keyField, const std::string& displayFields);
  tvds::TDataSet* LookupDataSet() const { return FLookup; }
  bool DropDownList() const { return !isEditable(); }
  void SetDropDownList(bool dropDownList);
  int DropDownRows() const { return maxVisibleItems(); }
  void SetDropDownRows(int rows) { setMaxVisibleItems(rows); }
  int DropDownWidth() const { return FDropDownWidth; }
  void SetDropDownWidth(int width) { FDropDownWidth = width; }
  void SetHint(const std::string& hint);

  // The text shown, as program text; unbound, setting it shows it without moving the lookup.
  std::string Text() const;
  void SetText(const std::string& text);
  // The key of the row shown (null when none).
  tvds::TVariant Value() const;
  // Reads the lookup rows again.
  void RefreshRows();
  int RowCount() const { return static_cast<int>(FKeys.size()); }

  void DropDown() { showPopup(); }
  void CloseUp() { hidePopup(); }
  // After the drop-down closed; `chosen` when a row was chosen from it.
  std::function<void(TDBLookupCombo& combo, bool chosen)> OnCloseUp;

  void showPopup() override;
  void hidePopup() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int FindKey(const tvds::TVariant& key);
  int FindDisplay(const QString& text) const;
  void ShowRow(int row, const QString& otherwise);
  void Choose(int row);
  void Typed(const QString& text);

  std::unique_ptr<TEditorLink> FLink;
  QStandardItemModel* FModel;
  tvds::TDataSet* FLookup = nullptr;
  std::string FKeyField;
  std::vector<std::string> FDisplayFields;
  std::vector<tvds::TVariant> FKeys;
  std::vector<tvds::TBookmark> FBookmarks;
  int FDropDownWidth = DefaultDropDownWidth;
  bool FDropped = false;
  bool FChosen = false;
  bool FRead = false;
};

}  // namespace tvwidgets
