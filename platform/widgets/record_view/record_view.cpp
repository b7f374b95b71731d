/*
 * Builds a data-entry form from a list of fields and runs it as a modal dialog. The panel's
 * constructor walks the items, makes and binds an editor for each accepted field and keeps the
 * rows in FRows; committing, resetting and the search for unsaved text walk that same list and
 * reach each binding through EditorLinkOf. Closing goes through two paths: accept commits the
 * editors before it asks the close hook, while reject asks the user and the hook first, then
 * resets the editors and only then cancels the dataset.
 */
#include "platform/widgets/record_view/record_view.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

constexpr int Margin = 8;
constexpr int ButtonPanelHeight = 41;
constexpr int ButtonWidth = 75;

bool IsDateType(tvds::TFieldType type) {
  return type == tvds::TFieldType::ftDate || type == tvds::TFieldType::ftDateTime ||
         type == tvds::TFieldType::ftTimeStamp || type == tvds::TFieldType::ftTime;
}

bool IsMemoType(tvds::TFieldType type) {
  return type == tvds::TFieldType::ftMemo || type == tvds::TFieldType::ftFmtMemo;
}

// MakeEditor asks this only after IsDateType, so the last line covers ftDateTime and ftTimeStamp.
TDateEditKind DateKindOf(tvds::TFieldType type) {
  if (type == tvds::TFieldType::ftTime) return TDateEditKind::Time;
  if (type == tvds::TFieldType::ftDate) return TDateEditKind::Date;
  return TDateEditKind::DateTime;
}

bool Editing(const tvds::TDataSet& dataSet) {
  return dataSet.State() == tvds::TDataSetState::dsEdit || dataSet.State() == tvds::TDataSetState::dsInsert;
}

}  // namespace

// Starts from the editor's own palette, so text and selection colours stay. Base is the background
// of text fields and Button that of button-like parts, so both are set for composite editors to
// come out in one colour.
void SetEditColour(QWidget& editor, const QColor& colour) {
  QPalette palette = editor.palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, colour);
    palette.setColor(group, QPalette::Button, colour);
  }
  editor.setPalette(palette);
  editor.setAutoFillBackground(true);
}

// ---- the panel

TRecordViewPanel::TRecordViewPanel(const TRecordViewDefinition& definition, tvds::TDataSource& source,
                                   const TEditorContext& context, const TRecordViewHooks& hooks,
                                   QWidget* parent)
    : QWidget(parent), FSource(source) {
  setObjectName(QString::fromStdString(definition.Name + "Panel"));
  // Set before any editor is made: the children inherit this font, and the edit widths below are
  // measured with it.
  if (definition.FontSize > 0) {
    QFont panelFont = font();
    panelFont.setPointSize(definition.FontSize);
    setFont(panelFont);
  }
  tvds::TDataSet& dataSet = *source.DataSet();
  // A copy, because an empty list is filled here from the dataset. Items made this way keep the
  // defaults of TRecordViewItem, such as an edit width of 10.
  std::vector<TRecordViewItem> items = definition.Items;
  if (items.empty())
    for (tvds::TField* field : dataSet.Fields().List())
      if (field->Visible()) items.push_back({.Field = field->FieldName()});

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(Margin, Margin, Margin, Margin);
  grid->setHorizontalSpacing(Margin);
  grid->setColumnStretch(1, 1);
  const QFontMetrics metrics(font());
  for (const TRecordViewItem& item : items) {
    tvds::TField* field = dataSet.FindField(item.Field);
    if (!field) continue;
    bool accept = true;
    if (hooks.BeforeCreateControl) hooks.BeforeCreateControl(*field, accept);
    if (!accept) continue;
    TRecordViewRow row{.Field = field};
    row.Editor = MakeEditor(item, *field, context, definition.MemoLines, row.IsMemo);
    // Only an item marked read-only touches the link; otherwise the editor keeps whatever its own
    // creation gave it. An editor without a link is left alone.
    if (TEditorLink* link = EditorLinkOf(*row.Editor); link && item.ReadOnly) link->SetOwnReadOnly(true);
    row.Label = new QLabel(TextToQString(item.Label.empty() ? field->DisplayLabel() : item.Label), this);
    row.Label->setObjectName(QString::fromStdString("Label" + item.Field));
    row.Label->setBuddy(row.Editor);
    // Counted from the rows made, not from the items, so a refused or unknown field leaves no gap
    // in the grid.
    const int line = static_cast<int>(FRows.size());
    grid->addWidget(row.Label, line, 0,
                    row.IsMemo ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignLeft);
    if (row.IsMemo) {
      grid->addWidget(row.Editor, line, 1);
    } else {
      // An edit as wide as its characters (digits, the widest of the usual ones); the composite
      // editors (dates, combos) never narrower than they need; check boxes keep their own size.
      const int width =
          std::max(item.EditWidth, 1) * metrics.horizontalAdvance(QLatin1Char('0')) + 2 * Margin;
      // With a width of 10 and digits 7 pixels wide this gives 10 * 7 + 16 = 86 pixels. A width of
      // zero or less counts as one character.
      if (dynamic_cast<QLineEdit*>(row.Editor))
        row.Editor->setFixedWidth(width);
      else if (!dynamic_cast<QCheckBox*>(row.Editor))
        row.Editor->setFixedWidth(std::max(width, row.Editor->sizeHint().width()));
      grid->addWidget(row.Editor, line, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The hook gets the row before it is copied into FRows, so what it changes in the row is what
    // the later walks see.
    if (hooks.AfterCreateControl) hooks.AfterCreateControl(*field, row);
    FRows.push_back(row);
  }
  // The empty line below the last row takes the spare height, which keeps the rows together at the
  // top of a taller dialog.
  grid->setRowStretch(static_cast<int>(FRows.size()), 1);
}

// The order of the tests matters. A catalogue editor wins over everything and returns before the
// naming at the end; PlainCheckBox comes before the type tests, so that a text field can get a
// check box.
QWidget* TRecordViewPanel::MakeEditor(const TRecordViewItem& item, tvds::TField& field,
                                      const TEditorContext& context, int memoLines, bool& isMemo) {
  isMemo = false;
  if (item.Editor) return CreateEditor(*item.Editor, context, this);
  const tvds::TFieldType type = field.DataType();
  const QString name = QString::fromStdString("Edit" + item.Field);
  QWidget* editor = nullptr;
  if (type == tvds::TFieldType::ftBoolean || item.PlainCheckBox) {
    auto* box = new TDBCheckBox(this);
    box->Bind(&FSource, item.Field);
    editor = box;
  } else if (IsMemoType(type)) {
    auto* memo = new TDBMemo(this);
    memo->SetLines(memoLines > 0 ? memoLines : 3);
    memo->Bind(&FSource, item.Field);
    isMemo = true;
    editor = memo;
  } else if (IsDateType(type)) {
    auto* date = new TDBDateEdit(DateKindOf(type), this);
    date->Bind(&FSource, item.Field);
    editor = date;
  } else if (type == tvds::TFieldType::ftCurrency) {
    // Amounts in the program's currency form, as the catalogue's money edits show them.
    auto* money = new TDBMoneyEdit(this);
    money->SetFormat(context.Money);
    money->Bind(&FSource, item.Field);
    editor = money;
  } else {
    auto* edit = new TDBEdit(this);
    edit->Bind(&FSource, item.Field);
    editor = edit;
  }
  editor->setObjectName(name);
  return editor;
}

// The pointer leads into FRows, which grows only while the constructor runs, so it stays valid for
// the panel's life once construction is over.
const TRecordViewRow* TRecordViewPanel::Row(const std::string& field) const {
  for (const TRecordViewRow& row : FRows)
    if (row.Field->FieldName() == field) return &row;
  return nullptr;
}

// Untouched editors are passed over, so their fields are not written. The walk stops at the first
// refusal and moves the focus there; rows committed before it keep their new values in the record.
bool TRecordViewPanel::CommitEditors() {
  for (const TRecordViewRow& row : FRows)
    if (TEditorLink* link = EditorLinkOf(*row.Editor); link && link->Modified() && !link->Commit()) {
      row.Editor->setFocus();
      return false;
    }
  return true;
}

void TRecordViewPanel::ResetEditors() {
  for (const TRecordViewRow& row : FRows)
    if (TEditorLink* link = EditorLinkOf(*row.Editor); link && link->Modified()) link->Reset();
}

// ---- the dialog

TRecordViewDialog::TRecordViewDialog(const TRecordViewDefinition& definition, tvds::TDataSource& source,
                                     const TEditorContext& context, TRecordViewHooks hooks, QWidget* parent)
    : QDialog(parent ? parent : DialogParent()), FDefinition(definition), FHooks(std::move(hooks)) {
  setObjectName(QString::fromStdString(definition.Name));
  setWindowTitle(TextToQString(definition.Caption));
  if (definition.FontSize > 0) {
    QFont dialogFont = font();
    dialogFont.setPointSize(definition.FontSize);
    setFont(dialogFont);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The member FHooks is passed because the parameter was moved from in the initialiser list. The
  // hooks for the controls run inside this call, when the buttons do not exist yet.
  FPanel = new TRecordViewPanel(definition, source, context, FHooks, this);
  layout->addWidget(FPanel, 1);
  FButtonPanel = new QWidget(this);
  FButtonPanel->setObjectName("ButtonPanel");
  FButtonPanel->setFixedHeight(ButtonPanelHeight);
  layout->addWidget(FButtonPanel);
  FOK = new QPushButton(QStringLiteral("OK"), FButtonPanel);
  FOK->setObjectName("ButtonOK");
  FCancel = new QPushButton(QStringLiteral("Cancel"), FButtonPanel);
  FCancel->setObjectName("ButtonCancel");
  for (QPushButton* button : {FOK, FCancel}) {
    // An auto-default button in a QDialog answers Enter pressed in an editor; without it Enter
    // does not close the form half filled.
    button->setAutoDefault(false);
    button->resize(std::max(ButtonWidth, button->sizeHint().width()), button->sizeHint().height());
    // Only the height is settled here: a button 25 pixels high sits at (41 - 25) / 2 = 8.
    // resizeEvent sets the horizontal place and keeps this one.
    button->move(0, (ButtonPanelHeight - button->height()) / 2);
  }
  connect(FOK, &QPushButton::clicked, this, &TRecordViewDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &TRecordViewDialog::reject);
  resize(sizeHint().expandedTo(QSize(360, 0)));
}

bool TRecordViewDialog::Execute() {
  // The flag is shared with showEvent, so OnInit runs once whichever comes first. It is set before
  // the call, so a hook that shows the dialog does not start itself again.
  if (!FInitDone) {
    FInitDone = true;
    if (FHooks.OnInit) FHooks.OnInit(*this);
  }
  return TApplication::Instance().DialogRunner().RunModal(*this) == QDialog::Accepted;
}

void TRecordViewDialog::showEvent(QShowEvent* event) {
  if (!FInitDone) {
    FInitDone = true;
    if (FHooks.OnInit) FHooks.OnInit(*this);
  }
  QDialog::showEvent(event);
}

void TRecordViewDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The button panel has its size once the layout has run.
  FButtonPanel->setGeometry(0, height() - ButtonPanelHeight, width(), ButtonPanelHeight);
  if (FHooks.OnResize) {
    FHooks.OnResize(*this);
    return;
  }
  // At a width of 360 with two buttons of 75, both is 158, OK starts at 101 and Cancel at 184. An
  // OnResize hook returns before this and places the buttons alone.
  const int both = FOK->width() + Margin + FCancel->width();
  FOK->move((width() - both) / 2, FOK->y());
  FCancel->move(FOK->x() + FOK->width() + Margin, FCancel->y());
}

bool TRecordViewDialog::AllowClose(int result) {
  bool allow = true;
  if (FHooks.OnClose) FHooks.OnClose(*this, result, allow);
  return allow;
}

// Committing comes first so that OnClose finds the entered values in the record. If the hook then
// refuses, the dialog stays open and those values remain there.
void TRecordViewDialog::accept() {
  if (!FPanel->CommitEditors()) return;
  if (!AllowClose(QDialog::Accepted)) return;
  QDialog::accept();
}

void TRecordViewDialog::reject() {
  tvds::TDataSet* dataSet = FPanel->Source().DataSet();
  // The dataset knows only of values that reached the record; text still waiting in an editor is
  // found through the links below. Either one is enough for the question to be asked.
  bool changed = dataSet && Editing(*dataSet) && dataSet->Modified();
  for (const TRecordViewRow& row : FPanel->Rows())
    if (const TEditorLink* link = EditorLinkOf(*row.Editor); link && link->Modified()) changed = true;
  if (FDefinition.ConfirmCancel && changed && !Confirm(QStringLiteral("Cancel changes?"))) return;
  if (!AllowClose(QDialog::Rejected)) return;
  // Dropped before the editors lose the focus, which would write them.
  FPanel->ResetEditors();
  // The state is tested because the record may not have been put into edit at all, and then there
  // is nothing to cancel.
  if (dataSet && Editing(*dataSet)) dataSet->Cancel();
  QDialog::reject();
}

}  // namespace tvwidgets
