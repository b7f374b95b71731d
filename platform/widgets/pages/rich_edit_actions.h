#pragma once
// TRichEditActions: the editing actions of a group of rich-text editors (QTextEdit), following the
// editor that last had the focus among those registered:
//
// - EditCut1, EditCopy1, EditPaste1 (Ctrl+X, Ctrl+C, Ctrl+V);
// - RichEditBold1, RichEditItalic1, RichEditUnderline1 (Ctrl+B, Ctrl+I, Ctrl+U), checkable and
//   checked while the selection (or the cursor's format) has the style; triggering sets or clears
//   the style over the selection;
// - RichEditAlignLeft1, RichEditAlignCenter1, RichEditAlignRight1, checked by the paragraph's
//   alignment, set on the selected paragraphs;
// - SetFontSize applies a point size to the selection.
//
// The shortcuts work within the editors' window. Without a current editor the actions do nothing.
// The stored form of the texts is not this class's business (see platform/report/rich_text.h).
//
// The editors must outlive the object or be unregistered by being destroyed (they are watched).
// GUI thread only.

#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <functional>
#include <vector>

class QAction;
class QTextEdit;
class QWidget;

namespace tvwidgets {

class TRichEditActions : public QObject {
 public:
  explicit TRichEditActions(QWidget* owner);

  // The editor takes part: its focus makes it current.
  void AddEditor(QTextEdit* editor);
  QTextEdit* CurrentEditor() const { return FCurrent; }
  void SetCurrentEditor(QTextEdit* editor);
  void SetFontSize(int points);

  QAction* EditCut1 = nullptr;
  QAction* EditCopy1 = nullptr;
  QAction* EditPaste1 = nullptr;
  QAction* RichEditBold1 = nullptr;
  QAction* RichEditItalic1 = nullptr;
  QAction* RichEditUnderline1 = nullptr;
  QAction* RichEditAlignLeft1 = nullptr;
  QAction* RichEditAlignCenter1 = nullptr;
  QAction* RichEditAlignRight1 = nullptr;

  // After an editor became the current one.
  std::function<void(QTextEdit& editor)> OnEditorEntered;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Merge(const QTextCharFormat& format);
  void Align(Qt::Alignment alignment);
  void UpdateChecks();

  QPointer<QTextEdit> FCurrent;
};

}  // namespace tvwidgets
