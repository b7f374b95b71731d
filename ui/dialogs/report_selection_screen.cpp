/*
 * Keeps a modal report list and a rules object in step. A click on an action is passed to the
 * rules, and where the list may have changed Refill copies their names, selection and hidden flag
 * back into the widgets. The current row goes to the rules as ItemIndex, and UpdateActions then
 * asks them whether a report can be run. The constructor makes the actions first, because the
 * toolbar, the menu and the first Refill all use them.
 */
#include "ui/dialogs/report_selection_screen.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include "data/report_prompts.h"
#include "data/settings_folders.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/form_size.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/pictograms.h"

namespace tvui {

namespace {

// The hidden look: while hidden reports are shown, a hidden item not selected is on silver.
class THiddenItemDelegate : public QStyledItemDelegate {
 public:
  THiddenItemDelegate(tvdata::TReportSelection& rules, QObject* parent)
      : QStyledItemDelegate(parent), FRules(rules) {}
  // The row number serves as the rules' item number, which holds because Refill adds the names in
  // the order of Items().
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Filled before the base class paints, so that the text lands on top of the silver.
    if (FRules.ItemShownHidden(index.row())) painter->fillRect(option.rect, QColor(0xC0, 0xC0, 0xC0));
    QStyledItemDelegate::paint(painter, option, index);
  }

 private:
  tvdata::TReportSelection& FRules;
};

}  // namespace

TFormReportSelection::TFormReportSelection(tvdata::TReportSelection& rules)
    : QDialog(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      FRules(rules) {
  setObjectName("FormReportSelection");
  setWindowTitle("Report Selection");
  SetHelpContext(this, 20);
  const auto action = [this](const char* name, const char* caption, const char* hint) {
    auto* made = new QAction(caption, this);
    made->setObjectName(name);
    made->setToolTip(hint);
    made->setStatusTip(hint);
    return made;
  };
  ActionPreview = action("ActionPreview", "Preview", "Preview the selected report");
  ActionPrint = action("ActionPrint", "Print", "Print the selected report");
  ActionEdit = action("ActionEdit", "Edit", "Edit the report layout");
  ActionTime = action("ActionTime", "Time", "Time");
  // Being invisible it takes no room in the toolbar, though it is added there, connected and
  // enabled along with the other run actions.
  ActionTime->setVisible(false);
  ActionEmail = action("ActionEmail", "Email", "Email the selected report");
  ActionExit = action("ActionExit", "Exit", "Close the current screen");
  ActionShowHidden = action("ActionShowHidden", "Show hidden reports", "");
  ActionShowHidden->setCheckable(true);
  ActionShowReport = action("ActionShowReport", "Show report", "");
  ActionHideReport = action("ActionHideReport", "Hide report", "");
  {
    using P = TPicture;
    const struct {
      QAction* Action;
      TPicture Picture;
      TBadge Badge;
    } icons[] = {{ActionPreview, P::Report, TBadge::None},
                 {ActionPrint, P::Print, TBadge::None},
                 {ActionEdit, P::Report, TBadge::Edit},
                 {ActionEmail, P::Email, TBadge::None},
                 {ActionExit, P::Exit, TBadge::None}};
    for (const auto& icon : icons) icon.Action->setIcon(QIcon(DrawPicture(icon.Picture, icon.Badge, 24)));
  }

  // The body is captured by value, because the slot is called after this constructor's locals are
  // gone.
  const auto guarded = [](std::function<void()> body) {
    return [body] { tvwidgets::TApplication::Instance().Guard(body); };
  };
  const struct {
    QAction* Action;
    int Destination;
  } runs[] = {{ActionPreview, 0}, {ActionPrint, 1}, {ActionEdit, 2}, {ActionTime, 4}, {ActionEmail, 5}};
  for (const auto& run : runs) {
    const int destination = run.Destination;
    connect(run.Action, &QAction::triggered, this, guarded([this, destination] {
              FRules.Run(destination);
              // Editing is the one destination after which the list is read again; the others
              // leave the rows and the selection as they stand.
              if (destination == 2) Refill();
            }));
  }
  connect(ActionExit, &QAction::triggered, this, &QDialog::accept);
  // Qt has already flipped the check mark when this runs. Refill sets it again from ShowHidden(),
  // so the rules' state wins if the two differ.
  connect(ActionShowHidden, &QAction::triggered, this, guarded([this] {
            FRules.ToggleShowHidden();
            Refill();
          }));
  // No row is passed here or to HideReport: the form tells the rules the row through ItemIndex
  // alone.
  connect(ActionShowReport, &QAction::triggered, this, guarded([this] {
            FRules.ShowReport();
            Refill();
          }));
  connect(ActionHideReport, &QAction::triggered, this, guarded([this] {
            FRules.HideReport();
            Refill();
          }));

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar1->setIconSize(QSize(24, 24));
  for (QAction* item : {ActionPreview, ActionPrint, ActionEdit, ActionExit, ActionTime, ActionEmail})
    ToolBar1->addAction(item);

  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setToolTip("Available reports");
  // A Qt view does not own its delegate, so the list is made its parent and frees it.
  ListBox1->setItemDelegate(new THiddenItemDelegate(rules, ListBox1));
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  PopupMenuHidden = new QMenu(this);
  PopupMenuHidden->setObjectName("PopupMenuHidden");
  PopupMenuHidden->addAction(ActionShowHidden);
  PopupMenuHidden->addAction(ActionShowReport);
  PopupMenuHidden->addAction(ActionHideReport);
  // aboutToShow comes before the menu is seen, so each opening shows the rules' state of that
  // moment.
  connect(PopupMenuHidden, &QMenu::aboutToShow, this, [this] { PopupMenuHiddenPopup(); });
  // The position arrives in viewport coordinates, so the viewport and not the list must map it to
  // the screen.
  connect(ListBox1, &QListWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuHidden->popup(ListBox1->viewport()->mapToGlobal(at)); });
  // The index is stored before UpdateActions asks CanRun(). Qt sends -1 as the row when no item is
  // current.
  connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
    FRules.ItemIndex = row;
    UpdateActions();
  });
  connect(ListBox1, &QListWidget::itemDoubleClicked, ActionPreview, &QAction::trigger);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(ToolBar1);
  layout->addWidget(ListBox1, 1);
  resize(420, 520);

  qrwFormSize1 = new TqrwFormSize(this);
  qrwFormSize1->setObjectName("qrwFormSize1");
  qrwFormSize1->SaveKey = "FormReportSelection";
  qrwFormSize1->CenterScreenIfNotSaved = true;
  qrwFormSize1->MaximiseScreenIfNotSaved = false;
  qrwFormSize1->SetUseApplicationNameForSaveName(false);
  qrwFormSize1->OnBeforeGetFilename = [](TqrwFormSize& sender) {
    sender.SetSaveName(tvdata::AppIniFileName());
  };
  // FormCreate: the list from the rules, the UI font rule.
  Refill();
  // The font and the size set above come before Loaded(), so that they do not override the
  // geometry it deals with; SaveKey, the flags and the file name callback must be in place by then
  // too.
  tvwidgets::ApplyFormUiFont(*this);
  qrwFormSize1->Loaded();
}

// Signals stay blocked to the end of the method. Otherwise clear() would report row -1, the slot
// would write that into FRules.ItemIndex, and the selection would be lost before it could be
// restored.
void TFormReportSelection::Refill() {
  const QSignalBlocker quiet(ListBox1);
  ListBox1->clear();
  for (const std::string& name : FRules.Items()) ListBox1->addItem(tvwidgets::TextToQString(name));
  // An index past the end becomes no selection: with index 4 and a list that now has 4 rows (0 to
  // 3), it turns into -1.
  if (FRules.ItemIndex >= ListBox1->count()) FRules.ItemIndex = -1;
  ListBox1->setCurrentRow(FRules.ItemIndex);
  ActionShowHidden->setChecked(FRules.ShowHidden());
  // Called by hand, since the blocked currentRowChanged cannot do it.
  UpdateActions();
  // The silver depends on the rules and not on the item data, so a repaint is asked for
  // explicitly.
  ListBox1->viewport()->update();
}

void TFormReportSelection::UpdateActions() {
  const bool can = FRules.CanRun();
  for (QAction* run : {ActionPreview, ActionPrint, ActionEdit, ActionTime, ActionEmail}) run->setEnabled(can);
}

void TFormReportSelection::PopupMenuHiddenPopup() {
  const tvdata::TReportSelection::TPopupState state = FRules.PopupState();
  ActionHideReport->setEnabled(state.HideEnabled);
  ActionHideReport->setVisible(state.HideVisible);
  ActionShowReport->setVisible(state.ShowVisible);
}

// The form lives for this one call and its result is dropped, so Exit and the close button end
// alike; what the user did is already in the rules.
void TFormReportSelection::Execute(tvdata::TReportSelection& rules) {
  TFormReportSelection form(rules);
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(form);
}

}  // namespace tvui
