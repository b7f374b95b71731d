/*
 * Puts a modal form over a rules object that holds the values and makes the decisions. Typed text
 * goes into the rules on each edit, and ShowRules then copies the resulting file path, error and
 * OK state back into the controls. The two check boxes are handed over only when OK is clicked,
 * just before the rules run their own checks. The form keeps a reference to the rules, so the
 * caller can read the final values from them after Execute returns.
 */
#include "ui/dialogs/new_database_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/exceptions.h"
#include "data/new_database.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/help_bridge.h"

namespace tvui {

namespace {

// The colour of the entries that must be filled in.
constexpr const char* KRequiredStyle = "QLineEdit { background-color: #ffff80; }";

// Fills columns 0 and 1 of the grid only; column 2 stays free, which is where the browse button of
// the location row goes. The buddy link lets a mnemonic in the caption move the focus to the edit.
QLineEdit* AddRow(QGridLayout& grid, int row, const char* caption, const char* name, QWidget& parent) {
  auto* edit = new QLineEdit(&parent);
  edit->setObjectName(name);
  auto* label = new QLabel(caption, &parent);
  label->setBuddy(edit);
  grid.addWidget(label, row, 0);
  grid.addWidget(edit, row, 1);
  return edit;
}

}  // namespace

// Builds the controls from the current values of the rules, connects them, and ends with one
// validation, so the dialog opens with its OK button and error text already matching the initial
// name and location.
TdlgNewDatabase::TdlgNewDatabase(tvdata::TNewDatabaseDialog& rules)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), FRules(rules) {
  setObjectName("dlgNewDatabase");
  setWindowTitle(QString::fromStdString(rules.Caption()));
  auto* layout = new QVBoxLayout(this);
  LabelWhere = new QLabel(QString::fromStdString(rules.LabelWhere()), this);
  LabelWhere->setObjectName("LabelWhere");
  QFont bold = LabelWhere->font();
  bold.setBold(true);
  LabelWhere->setFont(bold);
  layout->addWidget(LabelWhere);

  auto* grid = new QGridLayout;
  EditDatabaseName = AddRow(*grid, 0, "Database Name", "EditDatabaseName", *this);
  EditDatabaseLocation = AddRow(*grid, 1, "Database Location", "EditDatabaseLocation", *this);
  for (QLineEdit* edit : {EditDatabaseName, EditDatabaseLocation}) edit->setStyleSheet(KRequiredStyle);
  EditDatabaseLocation->setMinimumWidth(480);
  btnBrowse = new QToolButton(this);
  btnBrowse->setObjectName("btnBrowse");
  btnBrowse->setText("...");
  btnBrowse->setToolTip("Browse for the database location");
  grid->addWidget(btnBrowse, 1, 2);
  edtFile = AddRow(*grid, 2, "Database File", "edtFile", *this);
  edtFile->setReadOnly(true);
  layout->addLayout(grid);

  CheckSampleData = new QCheckBox("Include Sample Data", this);
  CheckSampleData->setObjectName("CheckSampleData");
  CheckPasswordProtect = new QCheckBox("Password protect", this);
  CheckPasswordProtect->setObjectName("CheckPasswordProtect");
  for (QCheckBox* box : {CheckSampleData, CheckPasswordProtect}) {
    box->setEnabled(rules.CheckBoxesEnabled());
    layout->addWidget(box);
  }
  CheckSampleData->setChecked(rules.SampleData());
  CheckPasswordProtect->setChecked(rules.PasswordProtect());

  LabelError = new QLabel(this);
  LabelError->setObjectName("LabelError");
  LabelError->setFont(bold);
  LabelError->setStyleSheet("color: red;");
  LabelError->setWordWrap(true);
  // The label keeps its place in the layout while hidden, so the controls below it do not jump as
  // the error comes and goes during typing.
  QSizePolicy keep = LabelError->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  LabelError->setSizePolicy(keep);
  layout->addWidget(LabelError);

  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setToolTip("Close and create database");
  btnOk->setDefault(true);
  btnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setToolTip("Close without creating database");
  btnHelp = buttons->addButton("Help", QDialogButtonBox::HelpRole);
  btnHelp->setObjectName("btnHelp");
  btnHelp->setToolTip("Show help for this screen");
  layout->addWidget(buttons);

  EditDatabaseName->setText(QString::fromStdString(rules.DatabaseName()));
  EditDatabaseLocation->setText(QString::fromStdString(rules.DatabaseLocation()));
  // textEdited fires for the user's typing only, not for setText, so filling the edits from code
  // does not send the values back to the rules.
  connect(EditDatabaseName, &QLineEdit::textEdited, this, [this] { EditDatabaseLocationChange(); });
  connect(EditDatabaseLocation, &QLineEdit::textEdited, this, [this] { EditDatabaseLocationChange(); });
  connect(btnBrowse, &QToolButton::clicked, this, [this] {
    tvwidgets::TApplication::Instance().Guard([this] {
      // Browsing changes the location inside the rules first and the edit is refreshed from there.
      // As setText does not raise textEdited, ShowRules has to be called here explicitly.
      FRules.BrowseLocation();
      EditDatabaseLocation->setText(QString::fromStdString(FRules.DatabaseLocation()));
      ShowRules();
    });
  });
  // The accept role is routed to btnOkClick instead of accept(), because the rules may still
  // refuse or ask and the dialog must then stay open. Cancel has nothing to check and goes
  // straight to reject.
  connect(buttons, &QDialogButtonBox::accepted, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { btnOkClick(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [] { tvwidgets::TApplication::Instance().Guard([] { ShowHelpContents(); }); });
  tvwidgets::ApplyFormUiFont(*this);
  // The rules must validate before ShowRules reads them; in the other order the form would open
  // with the results from before this validation.
  FRules.EditDatabaseLocationChange();
  ShowRules();
}

// Serves both edits and passes both values each time, so the rules judge the name and the location
// as a pair whichever of them was typed in.
void TdlgNewDatabase::EditDatabaseLocationChange() {
  FRules.SetDatabaseName(EditDatabaseName->text().toStdString());
  FRules.SetDatabaseLocation(EditDatabaseLocation->text().toStdString());
  ShowRules();
}

// Only reads from the rules and is therefore free to be called after any change. The path is
// repeated as tooltip because a long one does not fit into the edit.
void TdlgNewDatabase::ShowRules() {
  edtFile->setText(QString::fromStdString(FRules.FileText()));
  edtFile->setToolTip(edtFile->text());
  btnOk->setEnabled(FRules.OkEnabled());
  LabelError->setText(tvwidgets::TextToQString(FRules.LabelError()));
  LabelError->setVisible(FRules.LabelErrorVisible());
}

// Three outcomes: the rules return true and the dialog closes, they return false and it stays open
// without a message from here, or they throw ENonLoggedException, which is shown here. Other
// exceptions pass on to the guard around the click.
void TdlgNewDatabase::btnOkClick() {
  FRules.SetSampleData(CheckSampleData->isChecked());
  FRules.SetPasswordProtect(CheckPasswordProtect->isChecked());
  bool close = false;
  try {
    close = FRules.btnOkClick();
  } catch (const tvdata::ENonLoggedException&) {
    // Refused: the message, then the field it names, with everything typed kept.
    tvwidgets::TApplication::Instance().ShowError(std::current_exception());
    using TControl = tvdata::TNewDatabaseDialog::TControl;
    // Focused() is read after the message has been shown, so the focus set here is not taken away
    // by the message box. When it names neither field, the focus is left alone.
    if (FRules.Focused() == TControl::DatabaseName) EditDatabaseName->setFocus();
    if (FRules.Focused() == TControl::DatabaseLocation) EditDatabaseLocation->setFocus();
    return;
  }
  if (close) accept();
}

bool TdlgNewDatabase::Execute(tvdata::TNewDatabaseDialog& rules) {
  TdlgNewDatabase dialog(rules);
  dialog.adjustSize();
  // Aligns the two centres within the area the desktop leaves free. With 1920 x 1040 available
  // from 0,0 and a dialog of 600 x 300, the centres are 959,519 and 299,149, so the dialog moves
  // to 660,370. The size must be settled first, hence adjustSize before it.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    dialog.move(screen->availableGeometry().center() - dialog.rect().center());
  return tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog) == QDialog::Accepted;
}

}  // namespace tvui
