/*
 * Shows two modal prompts, one for a period and one for ticking rows, as thin views over rules
 * objects that the caller owns. User changes go into the rules object at once and not on OK, so
 * the caller has to look at Execute's answer before using the values. The dialogs hold references,
 * so the rules must live as long as they do.
 */
#include "ui/dialogs/report_prompt_dialogs.h"

#include <QAction>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/report_prompts.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/shell/data_module_shared.h"

namespace tvui {

namespace {

// Carries over the date parts alone; a time of day in value is dropped.
QDate ToQDate(tvds::TDateTime value) {
  int year = 0, month = 0, day = 0;
  tvds::DecodeDate(value, year, month, day);
  return QDate(year, month, day);
}

tvds::TDateTime FromQDate(const QDate& date) {
  return tvds::EncodeDate(date.year(), date.month(), date.day());
}

// Answers true for OK alone; Cancel and closing the window both give false.
bool RunCentred(QDialog& dialog) {
  CentreOnMainWindow(dialog);
  return tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog) == QDialog::Accepted;
}

QDateEdit* Picker(QWidget& parent, const char* name) {
  auto* picker = new QDateEdit(&parent);
  picker->setObjectName(name);
  picker->setCalendarPopup(true);
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  // A short format such as dd/MM/yy becomes dd/MM/yyyy, so the century is visible. The test is
  // needed because the replacement would double a year that already has four letters.
  if (!format.contains("yyyy")) format.replace("yy", "yyyy");
  picker->setDisplayFormat(format);
  picker->setMinimumWidth(140);
  return picker;
}

}  // namespace

// ---- TdlgSelectYear

TdlgSelectYear::TdlgSelectYear(tvdata::TSelectYearDialog& rules)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), FRules(rules) {
  setObjectName("dlgSelectYear");
  setWindowTitle(tvwidgets::TextToQString(rules.Caption));
  StartDateTimePicker = Picker(*this, "StartDateTimePicker");
  EndDateTimePicker = Picker(*this, "EndDateTimePicker");
  auto* form = new QFormLayout;
  form->addRow("Start", StartDateTimePicker);
  form->addRow("End", EndDateTimePicker);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(AddOkCancel(*this, BtnOK, BtnCancel));
  setMinimumWidth(280);
  // The first values are set before the signals are connected, so filling the dialog does not
  // count as a change by the user.
  StartDateTimePicker->setDate(ToQDate(rules.Start));
  ShowEnd();
  // The rules may fix the end date; it is then shown but cannot be edited.
  EndDateTimePicker->setEnabled(rules.EndEnabled);
  // Every change of the start, typed or chosen in the calendar.
  connect(StartDateTimePicker, &QDateEdit::dateChanged, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { StartDateTimePickerChange(); }); });
  // Receives changes by the user alone, since ShowEnd blocks the picker's signals.
  connect(EndDateTimePicker, &QDateEdit::dateChanged, this,
          [this](const QDate& date) { FRules.End = FromQDate(date); });
  tvwidgets::ApplyFormUiFont(*this);
}

// The start goes to the rules first and the end is then read back, so the picker shows whatever
// end the rules hold after the change.
void TdlgSelectYear::StartDateTimePickerChange() {
  FRules.ChangeStart(FromQDate(StartDateTimePicker->date()));
  ShowEnd();
}

void TdlgSelectYear::ShowEnd() {
  // Without the blocker, setDate would emit dateChanged and write the shown date back into the
  // rules as if the user had chosen it.
  const QSignalBlocker quiet(EndDateTimePicker);
  EndDateTimePicker->setDate(ToQDate(FRules.End));
}

bool TdlgSelectYear::Execute(tvdata::TSelectYearDialog& rules) {
  TdlgSelectYear dialog(rules);
  return RunCentred(dialog);
}

// ---- TdlgSelectRows

TdlgSelectRows::TdlgSelectRows(tvdata::TSelectRowsDialog& rules)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), FRules(rules) {
  dezivadb::TDEZIVAQuery& rows = rules.Rows();
  // A Description column marks a category list, its absence a unit list; the choice settles the
  // object names and columns below. Fields that the other kind of list has are simply not found.
  const bool categories = rows.FindField("Description") != nullptr;
  setObjectName(categories ? "dlgSelectCategory" : "dlgSelectUnits");
  setWindowTitle(tvwidgets::TextToQString(rules.Caption()));
  // Only the check column is the user's.
  for (const char* field :
       {"Type", "Code", "Description", "PropertyName", "Unit", "PropertyId", "UnitFilter"})
    if (tvds::TField* f = rows.FindField(field)) f->SetReadOnly(true);

  const TDataModuleShared* shared = TDataModuleShared::Instance();
  ActionClearSelection = new QAction("Clear", this);
  ActionClearSelection->setObjectName("ActionClearSelection");
  ActionClearSelection->setToolTip("Clear the selected items");
  ActionSelectAll = new QAction("Select all", this);
  ActionSelectAll->setObjectName("ActionSelectAll");
  ActionSelectAll->setToolTip("Select all categories");
  if (shared) {
    ActionClearSelection->setIcon(shared->ImageList24Actions.Icon(43));
    ActionSelectAll->setIcon(shared->ImageList24Actions.Icon(44));
  }
  // Both actions share this helper. Going to the first row afterwards puts the cursor back at the
  // top of the list.
  const auto all = [this](bool selected) {
    tvwidgets::TApplication::Instance().Guard([this, selected] {
      selected ? FRules.SelectAll() : FRules.ClearSelection();
      FRules.Rows().First();
    });
  };
  // The helper is captured by value because the local variable is gone once the constructor
  // returns.
  connect(ActionClearSelection, &QAction::triggered, this, [all] { all(false); });
  connect(ActionSelectAll, &QAction::triggered, this, [all] { all(true); });
  auto* tools = new QHBoxLayout;
  for (QAction* action : {ActionClearSelection, ActionSelectAll}) {
    auto* button = new QToolButton(this);
    button->setObjectName(action == ActionClearSelection ? "SpeedButtonClear" : "SpeedButtonSelectAll");
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    tools->addWidget(button);
  }
  tools->addStretch(1);

  tvSelect = new tvwidgets::TGridTableView(categories ? "tvCategory" : "tvUnits", false, this);
  tvSelect->SetEditable(true);
  // The rows are the choices offered, so the user can tick them but not add to them.
  tvSelect->SetAllowAppend(false);
  tvSelect->SetAllowFiltering(false);
  tvSelect->SetColumnAutoWidth(true);
  if (shared) tvSelect->SetStyles(nullptr, &shared->cxStyleAlternateRow, nullptr);
  tvwidgets::TGridColumn& selected =
      tvSelect->AddColumn(categories ? "tvCategorySelected" : "tvUnitsSelected", "Selected");
  selected.SetCaption("Selected");
  selected.SetWidth(60);
  // ToggleCurrent gets no row number: it works on the rules' current row, so the ticked line has
  // to be the dataset's current record.
  selected.SetProperties({.Kind = tvwidgets::TGridEditorKind::CheckBox,
                          .OnChange = [this](tvwidgets::TGridTableView&, int, tvwidgets::TGridColumn&) {
                            FRules.ToggleCurrent();
                          }});
  if (categories) {
    tvSelect->AddColumn("tvCategoryCode", "Code").SetVisible(false);
    // The stored type, hidden: the visible column names it.
    tvSelect->AddColumn("tvCategoryTypeCode", "Type").SetVisible(false);
    // Added without a field name; its text is worked out for display from the hidden Type column.
    tvwidgets::TGridColumn& type = tvSelect->AddColumn("tvCategoryType");
    type.SetCaption("Type");
    type.SetWidth(90);
    // Reads Type by the row being drawn and not from the current record, so each line gets its own
    // name.
    type.OnGetDisplayText = [](tvwidgets::TGridTableView& view, int row) {
      return tvwidgets::TextToQString(tvdata::TSelectRowsDialog::CategoryTypeName(
          tvwidgets::QStringToText(view.Value(row, "Type").toString())));
    };
    tvSelect->AddColumn("tvCategoryDescription", "Description").SetCaption("Category");
  } else {
    tvSelect->AddColumn("tvUnitsPropertyId", "PropertyId").SetVisible(false);
    tvSelect->AddColumn("tvUnitsPropertyName", "PropertyName").SetCaption("Property");
    tvSelect->AddColumn("tvUnitsUnit", "Unit").SetCaption("Unit");
  }
  // The source is filled and attached once the columns exist, so the grid meets its data with the
  // layout complete.
  FSource.SetDataSet(&rows);
  tvSelect->SetDataSource(&FSource);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(tools);
  layout->addWidget(tvSelect, 1);
  layout->addWidget(AddOkCancel(*this, BtnOK, BtnCancel));
  setMinimumSize(480, 440);
  tvwidgets::ApplyFormUiFont(*this);
}

// The grid is a child widget and is deleted by the base class after FSource is gone, so it is
// detached here first. The rows belong to the rules and stay with the caller.
TdlgSelectRows::~TdlgSelectRows() {
  tvSelect->SetDataSource(nullptr);
  FSource.SetDataSet(nullptr);
}

bool TdlgSelectRows::Execute(tvdata::TSelectRowsDialog& rules) {
  TdlgSelectRows dialog(rules);
  return RunCentred(dialog);
}

}  // namespace tvui
