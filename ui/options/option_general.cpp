/*
 * Builds the General page of the options dialog and carries its values between the controls and
 * the user settings. The constructor creates three groups of controls, LoadOptions fills them,
 * SaveOptions writes them back, and ApplyFollowUps does the work that a saved change calls for.
 * Change handlers raise flags for the year and the currency; SaveOptions copies these into a
 * second set, which ApplyFollowUps reads. Filling the controls fires the same handlers as typing
 * does, so LoadOptions clears the flags after it has set the values.
 */
#include "ui/options/option_general.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "data/user_settings.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/pages/caption_label.h"
#include "ui/screens/form_base_grid.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tips_dialog.h"

namespace tvui {

namespace {

// The label has no parent until a grid takes it through addWidget; a caller that does not place it
// owns it.
QLabel* Label(const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text);
  if (name) label->setObjectName(name);
  return label;
}

// The order of `items` matters to callers that store the index instead of the text, as the tenancy
// unit and the currency format do.
QComboBox* List(const char* name, const QStringList& items) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->setEditable(false);
  combo->addItems(items);
  return combo;
}

}  // namespace

// BuildGeneral must run before BuildFinancialYear, which measures CheckBoxAutoCalcRent to line up
// its own column.
TOptionGeneral::TOptionGeneral(TOptionContext context) : TfrmBaseOption(context, "General") {
  setObjectName("OptionGeneral");
  BuildGeneral();
  BuildCurrency();
  BuildFinancialYear();
  EndGroups();
}

void TOptionGeneral::BuildGeneral() {
  GroupBox1->setTitle("  General  ");
  auto* grid = new QGridLayout(GroupBox1);
  // Column 4 holds no control. It takes the spare width, so columns 0 to 3 stay packed at the
  // left.
  grid->setColumnStretch(4, 1);
  CheckBoxAutoCalcRent = CaptionedBox(*grid, 0, 0, "CheckBoxAutoCalcRent", "Calculate rent on startup", 3);
  grid->addWidget(Label("Calculate rent in advance", "LabelCalculateDays"), 1, 1);
  SpinEditCalculateDays = Spin(GroupBox1, "SpinEditCalculateDays", 1, 52);
  grid->addWidget(SpinEditCalculateDays, 1, 2);
  grid->addWidget(Label("days"), 1, 3);
  cbxFlagOverdue = CaptionedBox(*grid, 2, 0, "cbxFlagOverdue", "Flag tenant when overdue", 3);
  cbxShowTips = CaptionedBox(*grid, 3, 0, "cbxShowTips", "Display usage tips");
  BitBtn1 = new QPushButton("Reset tips");
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setToolTip("Reset Tips.  All Tips will become visible.");
  // The click only records the wish. The tips are reset in SaveOptions, so leaving the page
  // unsaved keeps them as they are.
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    ResetTips = true;
    MarkChanged();
  });
  grid->addWidget(BitBtn1, 3, 2, 1, 2, Qt::AlignLeft);
  cbxShowText = CaptionedBox(*grid, 4, 0, "cbxShowText", "Show text on toolbar buttons", 3);
  grid->addWidget(Label("Start page"), 5, 1);
  ComboBoxStartPage = List("ComboBoxStartPage", {"Income", "Property", "Tenant"});
  grid->addWidget(ComboBoxStartPage, 5, 2, 1, 2);
  grid->addWidget(Label("Default tenancy length"), 6, 1);
  EditTenancyLengthUnits = Spin(GroupBox1, "EditTenancyLengthUnits", 0, 10000);
  grid->addWidget(EditTenancyLengthUnits, 6, 2);
  // SaveOptions stores the index, not the word: "Months" is 2. Reordering the list would change
  // the meaning of settings already stored.
  ComboTenancyLength = List("ComboTenancyLength", {"Days", "Weeks", "Months", "Years"});
  grid->addWidget(ComboTenancyLength, 6, 3);
  CheckBox_LeaseName = CaptionedBox(*grid, 7, 0, "CheckBox_LeaseName", "Use 'Lease'  not 'Tenancy'");
  auto* restart = new tvwidgets::TCaptionLabel("Restart to see", CheckBox_LeaseName);
  restart->setObjectName("LabelRestartToSee");
  restart->setToolTip("Restart to see changes");
  CheckBox_LeaseName->setToolTip("Restart to see changes");
  grid->addWidget(restart, 7, 2, 1, 2);
  CheckBox_LockGrid = CaptionedBox(*grid, 8, 0, "CheckBox_LockGrid", "Lock grid layout", 3);
  // Connected after the lists are filled, so adding the items does not mark the page as changed.
  for (QComboBox* combo : {ComboBoxStartPage, ComboTenancyLength})
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { MarkChanged(); });
}

void TOptionGeneral::BuildCurrency() {
  QGroupBox* group = AddGroup("GroupBoxCurrency", "  Currency  ");
  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(4, 1);
  CheckBox_UseWindowsCurrency =
      CaptionedBox(*grid, 0, 0, "CheckBox_UseWindowsCurrency", "Use Windows Settings", 3);
  grid->addWidget(Label("Symbol and Decimal Places"), 1, 1);
  Edit_CurrencySymbol = new QLineEdit;
  Edit_CurrencySymbol->setObjectName("Edit_CurrencySymbol");
  Edit_CurrencySymbol->setMaximumWidth(80);
  grid->addWidget(Edit_CurrencySymbol, 1, 2);
  SpinEdit_CurrencyDecimals = Spin(group, "SpinEdit_CurrencyDecimals", 0, 4);
  grid->addWidget(SpinEdit_CurrencyDecimals, 1, 3);
  grid->addWidget(Label("Symbol Position"), 2, 1);
  // The position in this list is the stored format, 0 for "Before amount" up to 3 for "After with
  // space", so new entries belong at the end.
  ComboBox_CurrencyFormat = List("ComboBox_CurrencyFormat",
                                 {"Before amount", "After amount", "Before with space", "After with space"});
  grid->addWidget(ComboBox_CurrencyFormat, 2, 2, 1, 2);
  // Shared by the four currency controls. It notes that something was touched, not that the result
  // differs: typing a symbol and putting the old one back still leaves CurrencyChanged set.
  const auto changed = [this] {
    CurrencyChanged = true;
    MarkChanged();
  };
  connect(CheckBox_UseWindowsCurrency, &QCheckBox::toggled, this, changed);
  connect(Edit_CurrencySymbol, &QLineEdit::textChanged, this, changed);
  connect(SpinEdit_CurrencyDecimals, &QSpinBox::valueChanged, this, changed);
  connect(ComboBox_CurrencyFormat, &QComboBox::currentIndexChanged, this, changed);
}

void TOptionGeneral::BuildFinancialYear() {
  QGroupBox* group = AddGroup("GroupBoxFinancialYear", "  Financial Year  ");
  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(3, 1);
  // Column 0 is empty here but as wide as a check box of the General group, so that the label
  // starts beyond the check box column.
  grid->setColumnMinimumWidth(0, CheckBoxAutoCalcRent->sizeHint().width());
  grid->addWidget(Label("First day of financial year"), 0, 1);
  DateTimePickerFinancialYear = new tvwidgets::TDBDateEdit(tvwidgets::TDateEditKind::Date);
  DateTimePickerFinancialYear->setObjectName("DateTimePickerFinancialYear");
  DateTimePickerFinancialYear->SetAllowNull(false);
  grid->addWidget(DateTimePickerFinancialYear, 0, 2);
  // Listens to the inner date editor, which also signals when LoadOptions sets a different date;
  // that is why FinancialYearChanged is cleared after the load.
  connect(&DateTimePickerFinancialYear->Edit(), &QDateTimeEdit::dateTimeChanged, this, [this] {
    FinancialYearChanged = true;
    MarkChanged();
  });
}

// Setting a control to a new value emits its change signal, so each flag is cleared only after the
// controls that raise it have been filled.
void TOptionGeneral::LoadOptions() {
  tvdata::TUserSettings& settings = Settings();
  CheckBoxAutoCalcRent->setChecked(settings.GetAutoCalcRent());
  CheckBox_LeaseName->setChecked(settings.GetUseLeaseName());
  cbxFlagOverdue->setChecked(settings.GetFlagWhenOverdue());
  SetSpinValue(*SpinEditCalculateDays, settings.GetRentcCalcDaysInAdvance());
  cbxShowTips->setChecked(TdlgTips::GetShowTips());
  DateTimePickerFinancialYear->SetValue(settings.GetFinancialYear());
  cbxShowText->setChecked(TFormBaseGrid::GetShowTextOnButtons());
  ResetTips = false;
  // Must stay below the SetValue of the financial year; cleared earlier, the flag could be set
  // again by the load itself and cause a needless rebuild after saving.
  FinancialYearChanged = false;
  SetSpinValue(*EditTenancyLengthUnits, settings.GetTenancy_LengthUnits());
  const int unit = settings.GetTenancy_LengthType();
  // A stored 2 selects "Months"; a stored 4 or more lies beyond the four entries and becomes -1,
  // no selection.
  ComboTenancyLength->setCurrentIndex(unit < ComboTenancyLength->count() ? unit : -1);
  // findText answers -1 for a page name that is not in the list, which leaves the box without a
  // selection.
  ComboBoxStartPage->setCurrentIndex(
      ComboBoxStartPage->findText(QString::fromStdString(settings.GetGeneralStartPage())));
  CheckBox_LockGrid->setChecked(settings.GetLockGrid());
  CheckBox_UseWindowsCurrency->setChecked(settings.GetCurrency_UseWindowsSettings());
  SetSpinValue(*SpinEdit_CurrencyDecimals, settings.GetCurrency_Decimals());
  Edit_CurrencySymbol->setText(QString::fromStdString(settings.GetCurrency_String()));
  // Same guard as for the tenancy unit: 3 is the last valid format, and 4 or more shows no
  // selection.
  const int format = settings.GetCurrency_Format();
  ComboBox_CurrencyFormat->setCurrentIndex(format < ComboBox_CurrencyFormat->count() ? format : -1);
  // Comes after all four currency controls are filled, because each of them can raise the flag.
  CurrencyChanged = false;
  // Last of all, since the handlers run during the load have called MarkChanged.
  ClearChanged();
}

// Writes the values and notes what has to follow, but does not start the follow-up work itself;
// ApplyFollowUps does that from the three flags set here.
void TOptionGeneral::SaveOptions() {
  tvdata::TUserSettings& settings = Settings();
  settings.SetAutoCalcRent(CheckBoxAutoCalcRent->isChecked());
  settings.SetUseLeaseName(CheckBox_LeaseName->isChecked());
  settings.SetFlagWhenOverdue(cbxFlagOverdue->isChecked());
  settings.SetRentcCalcDaysInAdvance(SpinEditCalculateDays->value());
  // A date control without a value leaves the stored financial year alone.
  if (const auto year = DateTimePickerFinancialYear->Value()) settings.SetFinancialYear(*year);
  settings.SetTenancy_LengthUnits(EditTenancyLengthUnits->value());
  if (ComboTenancyLength->currentIndex() >= 0)
    settings.SetTenancy_LengthType(ComboTenancyLength->currentIndex());
  settings.SetGeneralStartPage(ComboBoxStartPage->currentText().toStdString());
  settings.SetCurrency_UseWindowsSettings(CheckBox_UseWindowsCurrency->isChecked());
  settings.SetCurrency_Decimals(SpinEdit_CurrencyDecimals->value());
  settings.SetCurrency_String(Edit_CurrencySymbol->text().toStdString());
  // Without a selection the index is -1, which is no format, so the stored one is kept.
  if (ComboBox_CurrencyFormat->currentIndex() >= 0)
    settings.SetCurrency_Format(ComboBox_CurrencyFormat->currentIndex());
  TdlgTips::SetShowTips(cbxShowTips->isChecked());
  if (ResetTips) TdlgTips::ResetTips();
  // Copied at each save, so ApplyFollowUps acts on the state at that save even if the live flags
  // change afterwards.
  FYearSaved = FinancialYearChanged;
  FCurrencySaved = CurrencyChanged;
  // Cleared first, so a toolbar option written by an earlier save does not trigger another
  // refresh.
  FToolbarWritten = false;
  if (cbxShowText->isChecked() != TFormBaseGrid::GetShowTextOnButtons()) {
    TFormBaseGrid::SetShowTextOnButtons(cbxShowText->isChecked());
    FToolbarWritten = true;
  }
  // Compared before writing, because the comparison also decides whether the toolbars must be
  // refreshed. Either this option or the button text is enough to set the flag.
  if (CheckBox_LockGrid->isChecked() != settings.GetLockGrid()) {
    settings.SetLockGrid(CheckBox_LockGrid->isChecked());
    FToolbarWritten = true;
  }
}

// Relies on the flags left by the last SaveOptions. The three parts are independent, so one save
// can run none, some or all of them.
void TOptionGeneral::ApplyFollowUps() {
  if (FYearSaved) {
    Module().UpdateSummaries(-1, -1, 5);
    Module().RefreshPropertyTotals();
  }
  if (FCurrencySaved) Module().ApplyCurrencySettings(true);
  if (FToolbarWritten) {
    // Without a main window there are no screens to refresh through it, and the step is skipped.
    if (TFormMain* main = FormMain()) main->ApplyToolbarOptionsToScreens();
  }
}

}  // namespace tvui
