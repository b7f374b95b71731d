/*
 * Connects a one-line and a multi-line Qt editor to fields through their links, converting between
 * program text and QString on the way. The widget itself holds the text, and the link's callbacks
 * copy it from and to the field. The one-line editor leaves the check of characters to a
 * validator; the memo has none, so it checks typed, composed and pasted text in three overrides.
 */
#include "platform/widgets/editors/text_editors.h"

#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TField;
using tvds::TFieldType;

// ---- TDBEdit

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), FLink(std::make_unique<TEditorLink>(*this, *this)) {
  setValidator(new TTextValidator(this));
  FLink->ShowField = [this](TField* field) {
    // The limit is set before the text, because setText cuts to the limit in force: after a field
    // of size 10, a longer value would lose its end.
    const bool text =
        field && (field->DataType() == TFieldType::ftString || field->DataType() == TFieldType::ftFixedChar);
    setMaxLength(text && field->Size() > 0 ? field->Size() : 32767);
    setText(field ? TextToQString(field->Text()) : QString());
  };
  FLink->WriteField = [this](TField& field) { field.SetText(QStringToText(text())); };
  FLink->StateChanged = [this] { setReadOnly(!FLink->CanModify()); };
  FollowTyping(*this, *FLink);
}

std::string TDBEdit::Text() const {
  return QStringToText(text());
}

void TDBEdit::SetText(const std::string& text) {
  setText(TextToQString(text));
}

// ---- TDBMemo

QString MemoTextToLines(const std::string& text) {
  QString lines = TextToQString(text);
  // Pairs go first; replacing lone CRs first would turn each CR LF into two breaks.
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lines.replace(u'\r', u'\n');
  return lines;
}

std::string LinesToMemoText(const QString& lines) {
  QString text = lines;
  // Everything is brought to "\n" first, so a CR LF already present does not end up as CR CR LF.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return QStringToText(text);
}

TDBMemo::TDBMemo(QWidget* parent)
    : QPlainTextEdit(parent), FLink(std::make_unique<TEditorLink>(*this, *this)) {
  // Tab moves on to the next control, so it cannot be typed into the memo.
  setTabChangesFocus(true);
  FLink->ShowField = [this](TField* field) {
    setPlainText(field ? MemoTextToLines(field->AsString()) : QString());
  };
  FLink->WriteField = [this](TField& field) { field.SetAsString(LinesToMemoText(toPlainText())); };
  FLink->StateChanged = [this] { setReadOnly(!FLink->CanModify()); };
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // textChanged fires for setPlainText as well, so texts the link is showing are filtered out
    // here.
    if (FLink->Showing()) return;
    const QString typed = toPlainText();
    const int cursor = textCursor().position();
    FLink->UserChanged([&] {
      // When the typed text still stands it is left alone, since setPlainText would clear the undo
      // history and move the cursor to the start. Otherwise the text is put back and the cursor
      // with it.
      if (toPlainText() == typed) return;
      setPlainText(typed);
      QTextCursor at = textCursor();
      at.setPosition(cursor);
      setTextCursor(at);
    });
  });
}

void TDBMemo::SetLines(int lines) {
  FLines = lines;
  if (lines <= 0) {
    // setFixedHeight sets both limits, so both are released to return to the layout's height.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  const QFontMetrics metrics(font());
  // Adds what surrounds the lines: 3 lines of 16 pixels with 10 of margins give 58. The font is
  // measured now, so a later font change needs another call.
  const int margins = static_cast<int>(2 * document()->documentMargin()) + 2 * frameWidth() +
                      contentsMargins().top() + contentsMargins().bottom();
  setFixedHeight(lines * metrics.lineSpacing() + margins);
}

std::string TDBMemo::Text() const {
  return LinesToMemoText(toPlainText());
}

void TDBMemo::SetText(const std::string& text) {
  setPlainText(MemoTextToLines(text));
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  if (!isReadOnly() && RefuseUnrepresentable(event->text())) {
    // Accepting the refused key keeps it from going on to the parent widget.
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::inputMethodEvent(QInputMethodEvent* event) {
  // Text from an input method arrives here and not as key presses. The commit string is checked,
  // not the preedit text still being composed.
  if (!isReadOnly() && RefuseUnrepresentable(event->commitString())) {
    event->accept();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

void TDBMemo::insertFromMimeData(const QMimeData* source) {
  // Pasting and dropping both come through here, and one refused character rejects the whole text.
  if (source && source->hasText() && RefuseUnrepresentable(source->text())) return;
  QPlainTextEdit::insertFromMimeData(source);
}

}  // namespace tvwidgets
