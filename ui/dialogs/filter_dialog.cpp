/*
 * Turns one condition per field into a filter text and tries it on the query before closing. The
 * constructor lists the fields that can be filtered and loads the remembered conditions; at each
 * change of row SaveCurrent stores the editors under the field shown so far and ShowCurrent loads
 * the newly chosen one. OK runs SaveCurrent and BuildFilter, then sets the filter on the query,
 * and only one that is accepted reaches the parameters and State(), the static memory that
 * outlives the dialog. State() holds one query at a time, so showing another discards what was
 * kept.
 */
#include "ui/dialogs/filter_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <map>
#include <optional>

#include "data/data_module_reports.h"
#include "data/shell_services.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/variant.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/text_bridge.h"

namespace tvui {

namespace {

using tvds::TFieldType;

// Decides both the editor page and the form of the condition; a field of kind None is left out of
// the list.
enum class TKind { Text, Number, Date, DateTime, Time, Boolean, None };

// The number types are settled by IsNumberType before the switch, so a numeric type needs no case
// below. A type without a case becomes None and cannot be filtered on.
TKind KindOf(TFieldType type) {
  if (tvds::IsNumberType(type)) return TKind::Number;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      return TKind::Text;
    case TFieldType::ftDate:
      return TKind::Date;
    case TFieldType::ftDateTime:
      return TKind::DateTime;
    case TFieldType::ftTime:
      return TKind::Time;
    case TFieldType::ftBoolean:
      return TKind::Boolean;
    default:
      return TKind::None;
  }
}

// One field's condition. SaveCurrent fills only the members belonging to the field's kind, the
// others keep their defaults.
struct TCondition {
  std::string Value;  // text
  int Match = 0;
  std::string From, To;  // numbers
  std::optional<tvds::TDateTime> FromDate, ToDate;
  int Boolean = 0;  // 0 none, 1 true, 2 false
  // Match is left out on purpose of the test: a way of matching without a value restricts nothing,
  // so such a condition is not kept.
  bool Empty() const {
    return Value.empty() && From.empty() && To.empty() && !FromDate && !ToDate && Boolean == 0;
  }
};

// What the dialog remembers of the query it showed last.
struct TFilterState {
  // Compared by address to recognise the query and not read through.
  const tvds::TDataSet* Query = nullptr;
  // The filter before any condition of this dialog. Conditions are joined to it afresh each time;
  // joining them to the query's current filter would pile up those of earlier rounds.
  std::string Base;
  std::map<std::string, TCondition> Conditions;
};
TFilterState& State() {
  static TFilterState state;
  return state;
}

// Doubling the inner quotes keeps the text one literal: O'Brien becomes 'O''Brien'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

std::string Bracketed(const std::string& field) {
  return "[" + field + "]";
}

// REQUIRES: text is a number; raises the message naming it otherwise.
std::string NumberText(const std::string& text) {
  // The text is parsed and written anew, so what reaches the filter is the number and not the
  // characters typed. The error leaves BuildFilter before OkClick has touched the query.
  double value = 0;
  if (!tvds::TextToFloat(text, value)) tvds::DatabaseError("'" + text + "' is not a valid number");
  return tvds::FloatToText(value);
}

class TwwFilterDialog : public QDialog {
 public:
  TwwFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params);

  QListWidget* FieldList = nullptr;
  QStackedWidget* Editors = nullptr;
  QLineEdit* EditValue = nullptr;
  QComboBox* ComboMatch = nullptr;
  QLineEdit* EditFrom = nullptr;
  QLineEdit* EditTo = nullptr;
  tvwidgets::TDBDateEdit* DateFrom = nullptr;
  tvwidgets::TDBDateEdit* DateTo = nullptr;
  QComboBox* ComboBoolean = nullptr;

 private:
  tvds::TField* Current() const;
  void SaveCurrent();
  void ShowCurrent();
  std::string BuildFilter();
  void OkClick();

  tvds::TDataSet& FQuery;
  tvdata::TFilterDialogParams& FParams;
  // Runs parallel to the rows of FieldList: row n shows the label of FFields[n].
  std::vector<tvds::TField*> FFields;
  // Working copy keyed by field name. It goes back to State() only after an accepted OK, so Cancel
  // drops the changes.
  std::map<std::string, TCondition> FConditions;
  // The field whose condition the editors hold now. It is kept apart from the list's current row
  // because that row has already moved on when SaveCurrent is called.
  tvds::TField* FShown = nullptr;
};

TwwFilterDialog::TwwFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params)
    : QDialog(tvwidgets::DialogParent(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FQuery(query),
      FParams(params) {
  setObjectName("wwFilterDialog1");
  setWindowTitle("Filter");
  TFilterState& state = State();
  // Starts over with the caller's filter as the base when the query is another one or its fields
  // changed. Otherwise the old base and conditions stay, and params.Filter is not read.
  if (params.FieldsChanged || state.Query != &query) state = {&query, params.Filter, {}};
  FConditions = state.Conditions;

  FieldList = new QListWidget(this);
  FieldList->setObjectName("FieldList");
  for (tvds::TField* field : query.Fields().List()) {
    // Skipped before both additions, so list rows and FFields keep the same numbering.
    if (KindOf(field->DataType()) == TKind::None) continue;
    FFields.push_back(field);
    FieldList->addItem(tvwidgets::TextToQString(field->DisplayLabel()));
  }
  FieldList->setMinimumWidth(180);

  Editors = new QStackedWidget(this);
  auto* text = new QWidget;
  auto* textForm = new QFormLayout(text);
  EditValue = new QLineEdit(text);
  EditValue->setObjectName("EditValue");
  ComboMatch = new QComboBox(text);
  ComboMatch->setObjectName("ComboMatch");
  // The order is that of the match argument of TextCondition: 0, 1, 2.
  ComboMatch->addItems({"Whole value", "Start of value", "Anywhere in value"});
  textForm->addRow("Value", EditValue);
  textForm->addRow("Match", ComboMatch);
  auto* number = new QWidget;
  auto* numberForm = new QFormLayout(number);
  EditFrom = new QLineEdit(number);
  EditFrom->setObjectName("EditFrom");
  EditTo = new QLineEdit(number);
  EditTo->setObjectName("EditTo");
  numberForm->addRow("From", EditFrom);
  numberForm->addRow("To", EditTo);
  auto* date = new QWidget;
  auto* dateForm = new QFormLayout(date);
  DateFrom = new tvwidgets::TDBDateEdit(tvwidgets::TDateEditKind::Date, date);
  DateFrom->setObjectName("DateFrom");
  DateTo = new tvwidgets::TDBDateEdit(tvwidgets::TDateEditKind::Date, date);
  DateTo->setObjectName("DateTo");
  dateForm->addRow("From", DateFrom);
  dateForm->addRow("To", DateTo);
  auto* boolean = new QWidget;
  auto* booleanForm = new QFormLayout(boolean);
  ComboBoolean = new QComboBox(boolean);
  ComboBoolean->setObjectName("ComboBoolean");
  // The index is stored as TCondition::Boolean, so the blank entry must stay first to mean no
  // condition.
  ComboBoolean->addItems({"", "True", "False"});
  booleanForm->addRow("Value", ComboBoolean);
  // ShowCurrent picks pages by number: 0 text, 1 number, 2 date, 3 boolean, 4 blank. The order
  // here and the numbers there must change together.
  for (QWidget* page : {text, number, date, boolean, new QWidget}) Editors->addWidget(page);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("BtnOK");
  ok->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("BtnCancel");
  QPushButton* clear = buttons->addButton("Clear", QDialogButtonBox::ResetRole);
  clear->setObjectName("BtnClear");
  // A bad number or a refused filter leaves OkClick as an exception. Guard stands between it and
  // Qt's event loop, through which exceptions must not pass.
  connect(buttons, &QDialogButtonBox::accepted, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { OkClick(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Goes to ShowCurrent without SaveCurrent, which would store the contents of the editors again.
  // The query itself is not touched until OK.
  connect(clear, &QPushButton::clicked, this, [this] {
    FConditions.clear();
    FShown = nullptr;
    ShowCurrent();
  });
  // Saving comes first, since ShowCurrent overwrites both the editors and FShown.
  connect(FieldList, &QListWidget::currentRowChanged, this, [this] {
    SaveCurrent();
    ShowCurrent();
  });

  auto* body = new QHBoxLayout;
  body->addWidget(FieldList);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Condition for the chosen field", this));
  right->addWidget(Editors);
  right->addStretch(1);
  body->addLayout(right, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(buttons);
  setMinimumSize(520, 320);
  tvwidgets::ApplyFormUiFont(*this);
  // Selecting the row already runs the handler above, where SaveCurrent does nothing as FShown is
  // still null. The call after it covers a list without fields, which gets the blank page.
  if (!FFields.empty()) FieldList->setCurrentRow(0);
  ShowCurrent();
}

// Null when no row is selected, as in an empty list.
tvds::TField* TwwFilterDialog::Current() const {
  const int row = FieldList->currentRow();
  return row >= 0 && row < static_cast<int>(FFields.size()) ? FFields[static_cast<size_t>(row)] : nullptr;
}

void TwwFilterDialog::SaveCurrent() {
  if (!FShown) return;
  TCondition condition;
  switch (KindOf(FShown->DataType())) {
    case TKind::Text:
      condition.Value = tvwidgets::QStringToText(EditValue->text());
      condition.Match = ComboMatch->currentIndex();
      break;
    case TKind::Number:
      // Trimmed, so a field of blanks counts as an open end. A text value above is kept as typed,
      // since its blanks may matter.
      condition.From = tvwidgets::QStringToText(EditFrom->text().trimmed());
      condition.To = tvwidgets::QStringToText(EditTo->text().trimmed());
      break;
    case TKind::Date:
    case TKind::DateTime:
    case TKind::Time:
      condition.FromDate = DateFrom->Value();
      condition.ToDate = DateTo->Value();
      break;
    case TKind::Boolean:
      condition.Boolean = ComboBoolean->currentIndex();
      break;
    case TKind::None:
      break;
  }
  // An emptied condition is removed, so FConditions holds only fields that restrict something.
  if (condition.Empty())
    FConditions.erase(FShown->FieldName());
  else
    FConditions[FShown->FieldName()] = condition;
}

// Writes every editor, not just those of the visible page. A default condition therefore also
// clears what the previous field left behind.
void TwwFilterDialog::ShowCurrent() {
  FShown = Current();
  const TKind kind = FShown ? KindOf(FShown->DataType()) : TKind::None;
  const TCondition condition =
      FShown && FConditions.count(FShown->FieldName()) ? FConditions[FShown->FieldName()] : TCondition{};
  EditValue->setText(tvwidgets::TextToQString(condition.Value));
  ComboMatch->setCurrentIndex(condition.Match);
  EditFrom->setText(tvwidgets::TextToQString(condition.From));
  EditTo->setText(tvwidgets::TextToQString(condition.To));
  DateFrom->SetValue(condition.FromDate);
  DateTo->SetValue(condition.ToDate);
  ComboBoolean->setCurrentIndex(condition.Boolean);
  int page = 4;
  if (kind == TKind::Text) page = 0;
  if (kind == TKind::Number) page = 1;
  if (kind == TKind::Date || kind == TKind::DateTime || kind == TKind::Time) page = 2;
  if (kind == TKind::Boolean) page = 3;
  Editors->setCurrentIndex(page);
}

// Reads FConditions and not the editors, so SaveCurrent has to run first. With no conditions the
// joined result rests on the base alone.
std::string TwwFilterDialog::BuildFilter() {
  std::string conditions;
  // The separator is written only before a second or later condition.
  const auto add = [&](const std::string& condition) {
    conditions += (conditions.empty() ? "" : " and ") + condition;
  };
  // The caller's encoder takes precedence; the plain year-month-day form serves when none is
  // given.
  const auto dateText = [this](tvds::TDateTime value) {
    return Quoted(FParams.EncodeDateTime ? FParams.EncodeDateTime(value)
                                         : tvds::FormatDateTime("yyyy-m-d", value));
  };
  // Walks the listed fields rather than the map, so conditions appear in field order, and a
  // remembered name that is not in the list is passed over.
  for (tvds::TField* field : FFields) {
    auto found = FConditions.find(field->FieldName());
    if (found == FConditions.end()) continue;
    const TCondition& c = found->second;
    const std::string name = Bracketed(field->FieldName());
    switch (KindOf(field->DataType())) {
      case TKind::Text:
        if (!c.Value.empty()) add(TextCondition(field->FieldName(), c.Value, c.Match));
        break;
      case TKind::Number:
        if (!c.From.empty()) add(name + " >= " + NumberText(c.From));
        if (!c.To.empty()) add(name + " <= " + NumberText(c.To));
        break;
      case TKind::Date:
      case TKind::DateTime:
      case TKind::Time:
        // Each end is added by itself, so a range may be open on either side. For a date-time, a
        // To of 5 March becomes a bound below 6 March, which lets in 5 March at 18:00.
        if (c.FromDate) add(name + " >= " + dateText(*c.FromDate));
        // A date-time is within its To day until that day's end.
        if (c.ToDate)
          add(KindOf(field->DataType()) == TKind::DateTime ? name + " < " + dateText(*c.ToDate + 1)
                                                           : name + " <= " + dateText(*c.ToDate));
        break;
      case TKind::Boolean:
        if (c.Boolean) add(name + (c.Boolean == 1 ? " = TRUE" : " = FALSE"));
        break;
      case TKind::None:
        break;
    }
  }
  return tvdata::TDataModuleReports::AndFilters(State().Base, conditions);
}

// The filter is built before the query's state is read or changed, so a bad number ends here
// without anything to restore.
void TwwFilterDialog::OkClick() {
  SaveCurrent();
  const std::string filter = BuildFilter();
  // The engine's word on the filter before the dialog closes; a refusal leaves the query as it was.
  const std::string oldText = FQuery.Filter();
  const bool oldFiltered = FQuery.Filtered();
  try {
    FQuery.SetFilterText(filter);
    // An empty filter text switches filtering off altogether.
    FQuery.SetFiltered(!filter.empty());
  } catch (...) {
    FQuery.SetFilterText(oldText);
    FQuery.SetFiltered(oldFiltered);
    // Passed on after the old filter is back. The lines below are skipped, so neither the
    // parameters nor State() learn of the refused filter and the dialog stays open.
    throw;
  }
  FParams.Filter = filter;
  State().Conditions = FConditions;
  accept();
}

}  // namespace

// Upper-casing both sides makes the comparison ignore case. With match 1, the value 50% for field
// Rate gives UPPER([Rate]) LIKE UPPER('50\%%') ESCAPE '\': the first percent sign is literal, the
// last is the wildcard.
std::string TextCondition(const std::string& field, const std::string& value, int match) {
  const std::string name = "UPPER(" + Bracketed(field) + ")";
  if (match == 0) return name + " = UPPER(" + Quoted(value) + ")";
  // LIKE's own characters in the value are the value's.
  std::string pattern;
  // The backslash is escaped too, being the escape character itself. This must precede adding the
  // wildcards, which would otherwise be escaped with the rest.
  for (char c : value) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  // A leading wildcard is added only for 2; other non-zero values match the start.
  pattern = (match == 2 ? "%" : "") + pattern + "%";
  return name + " LIKE UPPER(" + Quoted(pattern) + ") ESCAPE '\\'";
}

// The dialog lives on the stack for the length of the call; what survives is in params, the query
// and State().
bool ExecuteFilterDialog(tvds::TDataSet& query, tvdata::TFilterDialogParams& params) {
  TwwFilterDialog dialog(query, params);
  return tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog) == QDialog::Accepted;
}

}  // namespace tvui
