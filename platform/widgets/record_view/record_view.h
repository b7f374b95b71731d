#pragma once
// The record-view panel and dialog: a form generated from a data source and a list of fields,
// one labelled editor per accepted field.
//
// TRecordViewPanel (a widget; a dialog may place more than one):
// - The fields are the definition's items in their order (an item the dataset lacks is passed
//   over), or every visible field of the dataset when the list is empty.
// - For each field BeforeCreateControl may refuse it; otherwise an editor is made: the custom
//   editor of the catalogue by CreateEditor when the item names one, else by the field's type
//   (check box for a Boolean field or an item's plain check box storing "True" / "False", memo for
//   a memo field, date or date-time edit for a date field, a money edit in the context's currency
//   form for a currency field, a one-line edit otherwise). The label
//   is the item's, else the field's display label. AfterCreateControl then sees the row (label
//   and editor) and may restyle it.
// - Labels sit in a column at the left; an edit is as wide as its edit width in characters of the
//   panel's font; memos take the full width and the definition's number of lines.
// - Object names: the panel "<dialog name>Panel"; a default editor "Edit<field>", its label
//   "Label<field>"; a custom editor its catalogue name (its label "Label<field>" too).
//
// TRecordViewDialog ("<dialog name>"): one panel over a button panel ("ButtonPanel") with
// "ButtonOK" and "ButtonCancel". The hooks run in this order: the controls' BeforeCreateControl
// and AfterCreateControl while the panel is built, OnInit once the form is complete, OnResize on
// every resize (without one the buttons sit centred), OnClose at every attempt to close with the
// result (false keeps the dialog open).
// - OK writes what the editors hold into the record (an editor refusing its text keeps the dialog
//   open with its message), then asks OnClose; the record stays in edit for its caller to post:
//   the callers store it, and some rows are scratch that is never stored.
// - Cancel, Escape and the window's close are one Cancel: when the record was changed the user is
//   asked first (ConfirmCancel); then OnClose; then the dataset's edit or insert is cancelled.
//
// The data source must outlive the panel; the hooks are called on the GUI thread and may not
// delete the dialog. GUI thread only.

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/editor_spec.h"
#include "platform/widgets/editors/editor_factory.h"

class QLabel;
class QPushButton;

namespace tvds {
class TDataSource;
class TField;
}  // namespace tvds

namespace tvwidgets {

struct TRecordViewItem {
  std::string Field;
  int EditWidth = 10;  // in characters
  std::string Label;   // empty: the field's display label
  bool ReadOnly = false;
  // The catalogue's editor for the field; nullptr: the editor of the field's type.
  const tvds::TEditorSpec* Editor = nullptr;
  bool PlainCheckBox = false;  // a check box storing "True" / "False" in a text field
};

struct TRecordViewDefinition {
  std::string Name;  // the dialog's object name
  std::string Caption;
  std::vector<TRecordViewItem> Items;  // empty: every visible field of the dataset
  int MemoLines = 3;
  bool ConfirmCancel = true;
  int FontSize = 0;  // 0: the application's
};

// One field's row of the panel.
struct TRecordViewRow {
  tvds::TField* Field = nullptr;
  QLabel* Label = nullptr;
  QWidget* Editor = nullptr;
  bool IsMemo = false;
};

class TRecordViewPanel;
class TRecordViewDialog;

struct TRecordViewHooks {
  std::function<void(const tvds::TField& field, bool& accept)> BeforeCreateControl;
  std::function<void(const tvds::TField& field, TRecordViewRow& row)> AfterCreateControl;
  std::function<void(TRecordViewDialog& dialog)> OnInit;
  std::function<void(TRecordViewDialog& dialog)> OnResize;
  std::function<void(TRecordViewDialog& dialog, int result, bool& allowClose)> OnClose;
};

class TRecordViewPanel : public QWidget {
 public:
  // REQUIRES: the source has a dataset.
  TRecordViewPanel(const TRecordViewDefinition& definition, tvds::TDataSource& source,
                   const TEditorContext& context, const TRecordViewHooks& hooks, QWidget* parent = nullptr);

  tvds::TDataSource& Source() const { return FSource; }
  const std::vector<TRecordViewRow>& Rows() const { return FRows; }
  // The row of the field, nullptr when none was made.
  const TRecordViewRow* Row(const std::string& field) const;
  // Writes what each editor holds into its field; false (the message shown) when one refuses.
  bool CommitEditors();
  // Drops what was typed, showing the fields again.
  void ResetEditors();

 private:
  QWidget* MakeEditor(const TRecordViewItem& item, tvds::TField& field, const TEditorContext& context,
                      int memoLines, bool& isMemo);

  tvds::TDataSource& FSource;
  std::vector<TRecordViewRow> FRows;
};

// The colour of an edit box's background (all colour groups, so that it holds while disabled).
void SetEditColour(QWidget& editor, const QColor& colour);

class TRecordViewDialog : public QDialog {
 public:
  TRecordViewDialog(const TRecordViewDefinition& definition, tvds::TDataSource& source,
                    const TEditorContext& context, TRecordViewHooks hooks, QWidget* parent = nullptr);

  TRecordViewPanel& Panel() { return *FPanel; }
  QWidget& ButtonPanel() { return *FButtonPanel; }
  QPushButton& ButtonOK() { return *FOK; }
  QPushButton& ButtonCancel() { return *FCancel; }
  // Shows the dialog through the dialog runner; true for OK.
  bool Execute();

  void accept() override;
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool AllowClose(int result);

  TRecordViewDefinition FDefinition;
  TRecordViewHooks FHooks;
  TRecordViewPanel* FPanel = nullptr;
  QWidget* FButtonPanel = nullptr;
  QPushButton* FOK = nullptr;
  QPushButton* FCancel = nullptr;
  bool FInitDone = false;
};

}  // namespace tvwidgets
