/*
 * Shares one set of clipboard, font and alignment actions among several text editors. A registered
 * editor becomes the current one when it takes the focus, and the actions work on that editor.
 * Changes go to it through Merge or Align, after which UpdateChecks reads its format back into the
 * checkable actions. This does not loop, because the actions respond to triggered, which
 * setChecked does not emit.
 */
#include "platform/widgets/pages/rich_edit_actions.h"

#include <QAction>
#include <QEvent>
#include <QTextEdit>
#include <QWidget>

namespace tvwidgets {

namespace {

QAction* MakeAction(QWidget* owner, const char* name, const char* caption, const QKeySequence& keys,
                    bool checkable) {
  auto* action = new QAction(caption, owner);
  action->setObjectName(name);
  // The ampersand marks the mnemonic in menus and would show up in a tool tip: "Cu&t" becomes
  // "Cut".
  action->setToolTip(QString(caption).remove('&'));
  if (!keys.isEmpty()) {
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
  }
  action->setCheckable(checkable);
  // A shortcut works only while its action belongs to a widget; adding it to the owner makes it
  // work without a menu or tool bar.
  owner->addAction(action);
  return action;
}

}  // namespace

TRichEditActions::TRichEditActions(QWidget* owner) : QObject(owner) {
  EditCut1 = MakeAction(owner, "EditCut1", "Cu&t", QKeySequence::Cut, false);
  EditCopy1 = MakeAction(owner, "EditCopy1", "&Copy", QKeySequence::Copy, false);
  EditPaste1 = MakeAction(owner, "EditPaste1", "&Paste", QKeySequence::Paste, false);
  RichEditBold1 = MakeAction(owner, "RichEditBold1", "&Bold", QKeySequence::Bold, true);
  RichEditItalic1 = MakeAction(owner, "RichEditItalic1", "&Italic", QKeySequence::Italic, true);
  RichEditUnderline1 = MakeAction(owner, "RichEditUnderline1", "&Underline", QKeySequence::Underline, true);
  RichEditAlignLeft1 = MakeAction(owner, "RichEditAlignLeft1", "Align &Left", {}, true);
  RichEditAlignCenter1 = MakeAction(owner, "RichEditAlignCenter1", "&Center", {}, true);
  RichEditAlignRight1 = MakeAction(owner, "RichEditAlignRight1", "Align &Right", {}, true);
  connect(EditCut1, &QAction::triggered, this, [this] {
    if (FCurrent) FCurrent->cut();
  });
  connect(EditCopy1, &QAction::triggered, this, [this] {
    if (FCurrent) FCurrent->copy();
  });
  connect(EditPaste1, &QAction::triggered, this, [this] {
    if (FCurrent) FCurrent->paste();
  });
  // The flag is the state after the click. The format carries the weight alone, so merging it
  // leaves size, slant and the rest as they are.
  connect(RichEditBold1, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat format;
    format.setFontWeight(on ? QFont::Bold : QFont::Normal);
    Merge(format);
  });
  connect(RichEditItalic1, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat format;
    format.setFontItalic(on);
    Merge(format);
  });
  connect(RichEditUnderline1, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat format;
    format.setFontUnderline(on);
    Merge(format);
  });
  connect(RichEditAlignLeft1, &QAction::triggered, this, [this] { Align(Qt::AlignLeft); });
  connect(RichEditAlignCenter1, &QAction::triggered, this, [this] { Align(Qt::AlignHCenter); });
  connect(RichEditAlignRight1, &QAction::triggered, this, [this] { Align(Qt::AlignRight); });
}

void TRichEditActions::AddEditor(QTextEdit* editor) {
  editor->installEventFilter(this);
  connect(editor, &QTextEdit::currentCharFormatChanged, this, [this, editor] {
    if (editor == FCurrent) UpdateChecks();
  });
  // Needed beside the format signal: moving to a paragraph with another alignment may leave the
  // character format unchanged.
  connect(editor, &QTextEdit::cursorPositionChanged, this, [this, editor] {
    if (editor == FCurrent) UpdateChecks();
  });
}

bool TRichEditActions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn)
    if (auto* editor = qobject_cast<QTextEdit*>(watched)) SetCurrentEditor(editor);
  return QObject::eventFilter(watched, event);
}

// The current editor is kept when the focus leaves it, so a tool bar click still reaches it. With
// nullptr the actions do nothing and their checks stay as they were.
void TRichEditActions::SetCurrentEditor(QTextEdit* editor) {
  FCurrent = editor;
  UpdateChecks();
  if (editor && OnEditorEntered) OnEditorEntered(*editor);
}

void TRichEditActions::SetFontSize(int points) {
  QTextCharFormat format;
  format.setFontPointSize(points);
  Merge(format);
}

void TRichEditActions::Merge(const QTextCharFormat& format) {
  if (!FCurrent) return;
  // Merges into the selection, or into the format typed next when there is none.
  FCurrent->mergeCurrentCharFormat(format);
  UpdateChecks();
}

void TRichEditActions::Align(Qt::Alignment alignment) {
  if (!FCurrent) return;
  FCurrent->setAlignment(alignment);
  // Clicking the alignment already in force unchecks its action; reading the editor back checks it
  // again and clears the other two.
  UpdateChecks();
}

void TRichEditActions::UpdateChecks() {
  if (!FCurrent) return;
  const QTextCharFormat format = FCurrent->currentCharFormat();
  // Semi-bold text counts as bold too, although the action itself sets only Bold or Normal.
  RichEditBold1->setChecked(format.fontWeight() >= QFont::DemiBold);
  RichEditItalic1->setChecked(format.fontItalic());
  RichEditUnderline1->setChecked(format.fontUnderline());
  const Qt::Alignment alignment = FCurrent->alignment();
  RichEditAlignCenter1->setChecked(alignment & Qt::AlignHCenter);
  RichEditAlignRight1->setChecked(alignment & Qt::AlignRight);
  // Left is what remains when the text is neither centred nor right-aligned, so justified text
  // shows as left.
  RichEditAlignLeft1->setChecked(!(alignment & (Qt::AlignHCenter | Qt::AlignRight)));
}

}  // namespace tvwidgets
