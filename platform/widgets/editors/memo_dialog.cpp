/*
 * Edits a text of several lines in a dialog, either a string of its own or a dataset field. Both
 * constructors call Build first, since it creates the memo they then fill or bind. OK commits the
 * memo's link before it accepts, and reject resets the link before it closes. The two free
 * functions at the end wrap making, showing and answering into one call.
 */
#include "platform/widgets/editors/memo_dialog.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "platform/dataset/data_link.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {
constexpr int ButtonRowHeight = 40;
constexpr int Margin = 8;
}  // namespace

TMemoDialog::TMemoDialog(const std::string& caption, const std::string& text, QWidget* parent)
    : QDialog(parent ? parent : DialogParent()) {
  Build(caption);
  FMemo->SetText(text);
}

TMemoDialog::TMemoDialog(const std::string& caption, tvds::TDataSource& source, const std::string& fieldName,
                         QWidget* parent)
    : QDialog(parent ? parent : DialogParent()) {
  Build(caption);
  tvds::TDataSet* dataSet = source.DataSet();
  if (dataSet) {
    // Called for its exception alone: a missing field is reported before Edit changes the
    // dataset's state.
    dataSet->FieldByName(fieldName);
    dataSet->Edit();
  }
  FMemo->Bind(&source, fieldName);
}

void TMemoDialog::Build(const std::string& caption) {
  setObjectName("MemoDialog");
  setWindowTitle(TextToQString(caption));
  FMemo = new TDBMemo(this);
  FMemo->setObjectName("Memo");
  FOK = new QPushButton(QStringLiteral("OK"), this);
  FOK->setObjectName("ButtonOK");
  // Push buttons in a QDialog are auto-default, which would let Enter press one of them; this is
  // switched off for both.
  FOK->setDefault(false);
  FOK->setAutoDefault(false);
  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FCancel->setObjectName("ButtonCancel");
  FCancel->setAutoDefault(false);
  // When Commit returns false the dialog stays open with the text still in the memo.
  connect(FOK, &QPushButton::clicked, this, [this] {
    // What was typed reaches the field before the dialog answers.
    if (FMemo->Link().Commit()) accept();
  });
  connect(FCancel, &QPushButton::clicked, this, &TMemoDialog::reject);
  // Comes last because resizeEvent uses the memo and both buttons.
  resize(400, 300);
}

void TMemoDialog::reject() {
  // Cancel, Escape and the window's close leave the field as it was: what was typed is dropped
  // before the memo loses the focus (which would write it).
  FMemo->Link().Reset();
  QDialog::reject();
}

std::string TMemoDialog::Text() const {
  return FMemo->Text();
}

bool TMemoDialog::Execute() {
  return TApplication::Instance().DialogRunner().RunModal(*this) == QDialog::Accepted;
}

void TMemoDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The memo fills the dialog above the button row.
  FMemo->setGeometry(Margin, Margin, width() - 2 * Margin, height() - ButtonRowHeight - Margin);
  // Centres the buttons in their row: in a dialog 300 high, a button 24 high gets 260 + (40 - 24)
  // / 2 = 268.
  const int top = height() - ButtonRowHeight + (ButtonRowHeight - FOK->sizeHint().height()) / 2;
  // The widths must be final before AlignMemoButtons, which computes the left edges from them.
  FOK->resize(FOK->sizeHint().expandedTo(QSize(75, 0)));
  FCancel->resize(FCancel->sizeHint().expandedTo(QSize(75, 0)));
  FOK->move(FOK->x(), top);
  FCancel->move(FCancel->x(), top);
  AlignMemoButtons(*FOK, *FCancel);
}

void AlignMemoButtons(QPushButton& ok, QPushButton& cancel) {
  const QWidget* parent = cancel.parentWidget();
  if (!parent) return;
  // Cancel moves first because OK's place is derived from it. With a parent 400 wide and buttons
  // 75 wide, Cancel goes to 309 and OK to 226. The vertical positions are kept.
  cancel.move(parent->width() - cancel.width() - 16, cancel.y());
  ok.move(cancel.x() - ok.width() - 8, ok.y());
}

bool EditMemoText(const std::string& caption, std::string& text) {
  TMemoDialog dialog(caption, text);
  if (!dialog.Execute()) return false;
  // The caller's string changes on OK alone, and its line breaks come back as CR LF whatever they
  // were before.
  text = dialog.Text();
  return true;
}

bool EditMemoField(const std::string& caption, tvds::TDataSource& source, const std::string& fieldName) {
  TMemoDialog dialog(caption, source, fieldName);
  // There is nothing to copy back: by the time OK is answered, the memo's link has committed to
  // the field.
  return dialog.Execute();
}

}  // namespace tvwidgets
