#pragma once
// The choosing editors, each bound to a field through its TEditorLink or holding its own value,
// each writing a choice into the field at once:
//
// - TDBRadioGroup: buttons with captions, each storing a value (the field's text form: "1",
//   "5", "10"); a value that no button stores, and null, tick none. Buttons are named
//   "Radio<index>".
// - TDBCheckBox: a Boolean field, or a text field storing ValueChecked and ValueUnchecked
//   ("True" and "False"); null and any other text show unticked.
// - TDBComboBox: a list of items (sorted or not) storing the text; editable (typed text is
//   stored as typed, refusing a character without a 1252 form) or a drop-down list (choosing
//   only). An empty text is null.
//
// Texts are the program's (1252). GUI thread only.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/widgets/editors/editor_link.h"

class QButtonGroup;

namespace tvwidgets {

class TDBRadioGroup : public QGroupBox, public TDataAware {
 public:
  explicit TDBRadioGroup(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  // REQUIRES: as many values as captions (the captions themselves when values is empty).
  void SetItems(const std::vector<std::string>& captions, const std::vector<std::string>& values = {});
  // The index ticked (-1 none) and its value (nullopt none).
  int ItemIndex() const;
  void SetItemIndex(int index);
  std::optional<std::string> Value() const;
  void SetValue(const std::optional<std::string>& value);

 private:
  void Show(const std::optional<std::string>& value);
  std::unique_ptr<TEditorLink> FLink;
  QButtonGroup* FButtons;
  std::vector<std::string> FValues;
};

class TDBCheckBox : public QCheckBox, public TDataAware {
 public:
  explicit TDBCheckBox(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  // The texts a text field stores ("True" and "False" unless set).
  void SetValues(const std::string& checked, const std::string& unchecked);
  const std::string& ValueChecked() const { return FChecked; }
  const std::string& ValueUnchecked() const { return FUnchecked; }

 protected:
  void nextCheckState() override;

 private:
  std::unique_ptr<TEditorLink> FLink;
  std::string FChecked = "True";
  std::string FUnchecked = "False";
};

class TDBComboBox : public QComboBox, public TDataAware {
 public:
  explicit TDBComboBox(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  bool DropDownList() const { return !isEditable(); }
  void SetDropDownList(bool dropDownList);
  void SetItems(const std::vector<std::string>& items, bool sorted = false);
  // The text shown ("" when none), as program text.
  std::string Text() const;
  // Unbound: replaces the value held (a drop-down list takes only one of its items).
  void SetText(const std::string& text);
  void showPopup() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void Show(const QString& text);
  void UserText(const QString& text);
  std::unique_ptr<TEditorLink> FLink;
};

}  // namespace tvwidgets
