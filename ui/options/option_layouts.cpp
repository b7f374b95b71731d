/*
 * Edits the rich texts printed around an invoice, a receipt or a letter, with one class serving
 * all three through FKind. Each text has a slot number that ties together its caption, its editor
 * and its stored setting. LoadOptions keeps a copy of the stored texts before filling the editors;
 * a preview stores the current edits, and RevertOptions puts the copy back. A single formatting
 * toolbar floats above the editor in use, following its focus, moves and resizes.
 */
#include "ui/options/option_layouts.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "platform/report/rich_text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/pages/rich_edit_actions.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

const int KFontSizes[] = {8, 10, 12, 14, 16, 18, 20, 24, 28, 32, 36};

struct TSlot {
  const char* Name;
  const char* Caption;
  Qt::Alignment Alignment;
};
// The index in this table is the slot number passed to the settings. Changing the order would show
// each stored text under another caption.
const TSlot KSlots[] = {{"RichEditTopLeft", "Top Left", Qt::AlignLeft},
                        {"RichEditTopRight", "Top Right", Qt::AlignRight},
                        {"RichEditTopCenter", "Top Center", Qt::AlignHCenter},
                        {"RichEditTitle", "Title", Qt::AlignHCenter},
                        {"RichEditFooter", "Footer", Qt::AlignHCenter},
                        {"RichEditReturnAddress", "Return Address", Qt::AlignLeft}};

}  // namespace

// Invoice and receipt pages get five editors and a preview button; the letter page gets a sixth
// editor and no visible preview button.
TOptionBaseInvoiceLayout::TOptionBaseInvoiceLayout(TOptionContext context, TKind kind)
    : TfrmBaseOption(context, kind == TKind::Invoice   ? "Invoice Layout"
                              : kind == TKind::Receipt ? "Receipt Layout"
                                                       : "Notice Layout"),
      FKind(kind) {
  const bool letter = kind == TKind::Letter;
  setObjectName(kind == TKind::Invoice   ? "OptionInvoiceLayout"
                : kind == TKind::Receipt ? "OptionReceiptLayout"
                                         : "OptionLetterLayout");
  // Serves as the report to run, the name of the page and, for invoice and receipt, the title
  // shown when none is stored.
  ReportName = kind == TKind::Invoice ? "Invoice" : kind == TKind::Receipt ? "Receipt" : "Letter";
  GroupBox1->setTitle(kind == TKind::Invoice   ? "Invoice Text"
                      : kind == TKind::Receipt ? "  Receipt Text  "
                                               : "Notice Text");
  auto* grid = new QGridLayout(GroupBox1);
  grid->setVerticalSpacing(4);
  Actions = new tvwidgets::TRichEditActions(this);
  // Each editor uses two grid rows, the caption in `row` and the box in `row + 1`, so callers step
  // by two. Only the box row stretches.
  const auto editor = [&](int slot, int row, int column, int span) {
    const TSlot& spec = KSlots[slot];
    auto* caption = new QLabel(letter && slot == 3 ? "Header" : spec.Caption);
    grid->addWidget(caption, row, column, 1, span, spec.Alignment | Qt::AlignBottom);
    auto* edit = new QTextEdit;
    edit->setObjectName(spec.Name);
    edit->setAcceptRichText(true);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setMinimumHeight(70);
    grid->addWidget(edit, row + 1, column, 1, span);
    grid->setRowStretch(row + 1, 1);
    Actions->AddEditor(edit);
    // Lets eventFilter see the editor being moved or resized, so the toolbar can follow.
    edit->installEventFilter(this);
    Editors[slot] = edit;
  };
  // Slot order is not screen order: slots 0, 2 and 1 fill the columns from left to right as left,
  // center and right.
  editor(0, 0, 0, 1);
  editor(2, 0, 1, 1);
  editor(1, 0, 2, 1);
  editor(3, 2, 0, 3);
  editor(4, 4, 0, 3);
  // For the other kinds Editors[5] stays null, which is why the loops over the slots test the
  // pointer.
  if (letter) editor(5, 6, 0, 1);

  LabelPreviewWarning =
      new QLabel("You will need to enter an income paid or due before you can do a preview.");
  LabelPreviewWarning->setObjectName("LabelPreviewWarning");
  LabelPreviewWarning->setWordWrap(true);
  LabelPreviewWarning->hide();
  btnPreview = new QPushButton("Preview");
  btnPreview->setObjectName("btnPreview");
  btnPreview->setVisible(!letter);
  btnPreview->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(btnPreview, &QPushButton::clicked, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { btnPreviewClick(); }); });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(LabelPreviewWarning, 1);
  bottom->addWidget(btnPreview, 0, Qt::AlignRight);
  // Row 8 lies below the last possible editor, whose box is in row 7, so the same place works for
  // all kinds.
  grid->addLayout(bottom, 8, 0, 1, 3);

  // A child of the group box but not part of its grid, so PlaceToolbar can move it freely over the
  // other controls.
  PanelToolbar = new QWidget(GroupBox1);
  PanelToolbar->setObjectName("PanelToolbar");
  // The panel covers captions and editors; without its own background they would show through.
  PanelToolbar->setAutoFillBackground(true);
  auto* toolbar = new QToolBar(PanelToolbar);
  toolbar->setObjectName("ToolBar1");
  toolbar->setIconSize(QSize(16, 16));
  toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolbar->addAction(Actions->EditCut1);
  toolbar->addAction(Actions->EditCopy1);
  toolbar->addAction(Actions->EditPaste1);
  toolbar->addSeparator();
  ToolButtonFontSize = new QToolButton(toolbar);
  ToolButtonFontSize->setObjectName("ToolButtonFontSize");
  ToolButtonFontSize->setText("Size");
  ToolButtonFontSize->setToolTip("Font size");
  ToolButtonFontSize->setPopupMode(QToolButton::InstantPopup);
  auto* sizes = new QMenu(ToolButtonFontSize);
  sizes->setObjectName("PopupMenuFontSize");
  for (int size : KFontSizes) {
    QAction* item = sizes->addAction(QString::number(size));
    item->setObjectName(QString("N%1").arg(size));
    connect(item, &QAction::triggered, this, [this, size] { Actions->SetFontSize(size); });
  }
  ToolButtonFontSize->setMenu(sizes);
  toolbar->addWidget(ToolButtonFontSize);
  for (QAction* style : {Actions->RichEditBold1, Actions->RichEditItalic1, Actions->RichEditUnderline1})
    toolbar->addAction(style);
  toolbar->addSeparator();
  for (QAction* align :
       {Actions->RichEditAlignLeft1, Actions->RichEditAlignCenter1, Actions->RichEditAlignRight1})
    toolbar->addAction(align);
  auto* panel = new QHBoxLayout(PanelToolbar);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(toolbar);
  PanelToolbar->adjustSize();
  PanelToolbar->hide();
  Actions->OnEditorEntered = [this](QTextEdit& edit) { PlaceToolbar(edit); };
  // With the page as context object, the connection ends when the page is destroyed, although the
  // application lives on.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusMoved(now); });
  // Gives the group box the spare height of the page. The cast relies on pnlLayout having a
  // vertical box layout.
  static_cast<QVBoxLayout*>(pnlLayout->layout())->setStretchFactor(GroupBox1, 1);
}

TOptionBaseInvoiceLayout::~TOptionBaseInvoiceLayout() = default;

// The toolbar follows the current editor when the layout moves or sizes it.
bool TOptionBaseInvoiceLayout::eventFilter(QObject* watched, QEvent* event) {
  // isVisibleTo asks whether the panel would show if the page did, so the position is also kept
  // right while the page itself is hidden. With no current editor the comparison fails and nothing
  // is dereferenced.
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched == CurrentEditor() &&
      PanelToolbar->isVisibleTo(this))
    PlaceToolbar(*CurrentEditor());
  return TfrmBaseOption::eventFilter(watched, event);
}

QTextEdit* TOptionBaseInvoiceLayout::CurrentEditor() const {
  return Actions->CurrentEditor();
}

// Sets the panel's lower edge on the editor's upper edge: an editor at y 120 and a panel 30 high
// give y 90. The size is adjusted first because the height enters the sum, and raise puts the
// panel above its siblings.
void TOptionBaseInvoiceLayout::PlaceToolbar(QTextEdit& editor) {
  const QPoint at = editor.mapTo(GroupBox1, QPoint(0, 0));
  PanelToolbar->adjustSize();
  PanelToolbar->move(at.x(), at.y() - PanelToolbar->height());
  PanelToolbar->show();
  PanelToolbar->raise();
}

// Hides the toolbar only when focus goes to another control of the same window. It stays when the
// application loses focus (`now` is null), when focus is in an editor or the toolbar, or when
// another window such as a popup has it.
void TOptionBaseInvoiceLayout::FocusMoved(QWidget* now) {
  if (!now || !PanelToolbar->isVisible()) return;
  for (QTextEdit* editor : Editors)
    if (editor && editor == now) return;
  if (PanelToolbar->isAncestorOf(now) || now->window() != window()) return;
  PanelToolbar->hide();
}

void TOptionBaseInvoiceLayout::LoadRichText(QTextEdit& editor, const std::string& text) {
  tvreport::LoadStoredRichText(*editor.document(), text);
}

std::string TOptionBaseInvoiceLayout::GetRichText(const QTextEdit& editor) {
  return tvreport::StoredRichText(*editor.document());
}

// Letter leaves the switch and is served by the last line, so the function has a return on every
// path.
std::string TOptionBaseInvoiceLayout::Stored(int slot) {
  switch (FKind) {
    case TKind::Invoice:
      return Settings().GetInvoiceText(slot);
    case TKind::Receipt:
      return Settings().GetReceiptText(slot);
    case TKind::Letter:
      break;
  }
  return Settings().GetLetterText(slot);
}

// The counterpart of Stored: both must pair a kind with the same group of settings, or a page
// would save over another's texts.
void TOptionBaseInvoiceLayout::Store(int slot, const std::string& text) {
  switch (FKind) {
    case TKind::Invoice:
      return Settings().SetInvoiceText(slot, text);
    case TKind::Receipt:
      return Settings().SetReceiptText(slot, text);
    case TKind::Letter:
      break;
  }
  Settings().SetLetterText(slot, text);
}

void TOptionBaseInvoiceLayout::LoadOptions() {
  Module().OpenIncomeTable(true);
  // A null IncomeId means there is no income record to print, so the preview is turned off and the
  // warning explains why.
  if (Module().TableByName("tblIncome_").FieldByName("IncomeId").IsNull()) {
    btnPreview->setEnabled(false);
    LabelPreviewWarning->show();
  }
  // Reads all slots, even one without an editor on this page, because RevertOptions writes all of
  // them back.
  for (int slot = 0; slot < SlotCount; ++slot) LoadedTexts[slot] = Stored(slot);
  for (int slot = 0; slot < SlotCount; ++slot)
    if (Editors[slot]) LoadRichText(*Editors[slot], LoadedTexts[slot]);
  // The default title goes into the editor only. LoadedTexts[3] stays empty, so a revert restores
  // the empty text and not the default.
  if (FKind != TKind::Letter && LoadedTexts[3].empty())
    Editors[3]->setPlainText(QString::fromStdString(ReportName));
  SetPageNames(ReportName);
}

// A slot without an editor is passed over, which leaves its stored text untouched.
void TOptionBaseInvoiceLayout::SaveOptions() {
  for (int slot = 0; slot < SlotCount; ++slot)
    if (Editors[slot]) Store(slot, GetRichText(*Editors[slot]));
}

// Needed because a preview has already stored the edits. LoadOptions must have run before, since
// the texts written here are the ones it kept.
void TOptionBaseInvoiceLayout::RevertOptions() {
  for (int slot = 0; slot < SlotCount; ++slot) Store(slot, LoadedTexts[slot]);
}

// Stores the editors' texts before the report runs, so the settings hold what is on the page. The
// report is limited to the current income record: id 17 gives the filter "IncomeId = 17", and a
// null id gives an empty filter.
void TOptionBaseInvoiceLayout::btnPreviewClick() {
  Module().OpenIncomeTable(true);
  SaveOptions();
  const tvds::TField& id = Module().TableByName("tblIncome_").FieldByName("IncomeId");
  const std::string filter = id.IsNull() ? std::string() : "IncomeId = " + id.AsString();
  tvdata::ReportsModule().RunReport(ReportName, ReportName, filter, tvdata::ReportPreview);
}

}  // namespace tvui
