#pragma once
// TMemoDialog ("MemoDialog"): one memo filling the dialog, with OK and Cancel under it.
//
// Bound (caption, data source, field name): the source's dataset is put into edit when the
// dialog is made and the memo edits the field; on OK what was typed is in the field (the caller
// or the dataset's next step posts it); on Cancel the field keeps its value. Unbound it edits a
// text of its own (the shell's memo service).
//
// The buttons are placed by AlignMemoButtons on every resize: Cancel's left is its parent's width
// less its width less 16, OK's left Cancel's left less OK's width less 8.
//
// Object names: "MemoDialog", the memo "Memo", the buttons "ButtonOK" and "ButtonCancel".
// Shown through the application's dialog runner (Execute). GUI thread only.

#include <QDialog>
#include <string>

namespace tvds {
class TDataSource;
}

class QPushButton;

namespace tvwidgets {

class TDBMemo;

class TMemoDialog : public QDialog {
 public:
  // Unbound, editing `text`.
  TMemoDialog(const std::string& caption, const std::string& text, QWidget* parent = nullptr);
  // Bound to the field; raises the dataset's error when it cannot be edited, and
  // EDatabaseError "Field '<name>' not found" for a field it lacks.
  TMemoDialog(const std::string& caption, tvds::TDataSource& source, const std::string& fieldName,
              QWidget* parent = nullptr);

  TDBMemo& Memo() { return *FMemo; }
  QPushButton& ButtonOK() { return *FOK; }
  QPushButton& ButtonCancel() { return *FCancel; }
  // The text typed, CR LF breaks (unbound use).
  std::string Text() const;
  // Shows the dialog through the dialog runner; true for OK.
  bool Execute();
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Build(const std::string& caption);

  TDBMemo* FMemo = nullptr;
  QPushButton* FOK = nullptr;
  QPushButton* FCancel = nullptr;
};

// Places OK and Cancel along the bottom of their parent (the memo dialog's rule above).
void AlignMemoButtons(QPushButton& ok, QPushButton& cancel);

// The shell's memo service: the dialog over a text; true with the text on OK.
bool EditMemoText(const std::string& caption, std::string& text);
// The notes of a record: the dialog over the field; true on OK.
bool EditMemoField(const std::string& caption, tvds::TDataSource& source, const std::string& fieldName);

}  // namespace tvwidgets
