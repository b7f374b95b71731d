#pragma once
// The text editors: TDBEdit (one line) and TDBMemo (several lines), each bound to a field
// through its TEditorLink (editor_link.h) or holding its own text unbound.
//
// - TDBEdit shows the field's edit text and writes what is typed through the field's SetText
//   (so the field's conversion and OnSetText apply); a text field limits the length to its size.
// - TDBMemo shows and stores its lines with CR LF breaks, the form the program's texts use; the
//   editor itself shows them as lines. Its height shows Lines() lines (0: as laid out).
// - Both refuse, where it is typed or pasted, a character that has no 1252 form, with a message
//   naming it; nothing of the typing is taken.
//
// Texts on this side are the program's (1252); GUI thread only.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <memory>
#include <string>

#include "platform/widgets/editors/editor_link.h"

namespace tvwidgets {

class TDBEdit : public QLineEdit, public TDataAware {
 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  // The text shown, as program text; setting it (unbound) replaces the value held.
  std::string Text() const;
  void SetText(const std::string& text);

 private:
  std::unique_ptr<TEditorLink> FLink;
};

class TDBMemo : public QPlainTextEdit, public TDataAware {
 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  int Lines() const { return FLines; }
  void SetLines(int lines);
  // The text with CR LF line breaks, as program text.
  std::string Text() const;
  void SetText(const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  std::unique_ptr<TEditorLink> FLink;
  int FLines = 0;
};

// CR LF, lone CR and LF breaks as the editor's "\n", and back to CR LF.
QString MemoTextToLines(const std::string& text);
std::string LinesToMemoText(const QString& lines);

}  // namespace tvwidgets
