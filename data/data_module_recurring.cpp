// TDataModuleData: recurring income and expenses (items of table Recurring that generate their
// occurrences as income charges or expenses), their dialog, the question "this one or the
// series", the series delete, and the rule utilities shared with the planner.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/services/recurring_generator.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/formats.h"
#include "platform/recurrence/recurrence_rule.h"

namespace tvdata {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

static_assert(TDataModuleData::AllRecurringItems == TRecurringGenerator::AllRecurringItems);

std::string TDataModuleData::RecurrenceText(const std::string& rule) {
  return TRecurringGenerator::RecurrenceText(rule);
}

TDateTime TDataModuleData::RecurrenceLastDate(const std::string& rule, TDateTime start) const {
  return FRecurring->RecurrenceLastDate(rule, start);
}

TDateTime TDataModuleData::NextOccurrence(const std::string& rule, int lead, TDateTime after,
                                          TDateTime start) {
  return TRecurringGenerator::NextOccurrence(rule, lead, after, start);
}

// ---- generation

void TDataModuleData::WireRecurringHandlers() {
  const std::pair<const char*, void (TDataModuleData::*)()> executes[] = {
      {"ActionAddRecurringIncome", &TDataModuleData::ActionAddRecurringIncomeExecute},
      {"ActionExpenseAddRecurring", &TDataModuleData::ActionExpenseAddRecurringExecute},
      {"ActionEditRecurringIncome", &TDataModuleData::ActionEditRecurringIncomeExecute},
      {"ActionEditRecurringExpense", &TDataModuleData::ActionEditRecurringExpenseExecute},
      {"ActionViewRecurringIncome", &TDataModuleData::ActionViewRecurringIncomeExecute},
      {"ActionViewRecurringExpense", &TDataModuleData::ActionViewRecurringExpenseExecute},
  };
  for (const auto& [name, handler] : executes)
    Action(name)->SetOnExecute([this, handler = handler](TDataAction&) { (this->*handler)(); });
  Action("ActionEditRecurringIncome")->SetOnUpdate([this](TDataAction&) {
    ActionEditRecurringIncomeUpdate();
  });
  Action("ActionEditRecurringExpense")->SetOnUpdate([this](TDataAction&) {
    ActionEditRecurringExpenseUpdate();
  });
}

void TDataModuleData::OpenDueRecurringItems(int type, int32_t recurId, TDateTime until) {
  FRecurring->OpenDueRecurringItems(type, recurId, until);
}

void TDataModuleData::AdvanceRecurringItems() {
  FRecurring->AdvanceRecurringItems();
}

bool TDataModuleData::AddRecurringIncome(int32_t recurId, TDateTime until) {
  return FRecurring->AddRecurringItems(2, recurId, until);
}

bool TDataModuleData::AddRecurringExpenses(int32_t recurId, TDateTime until) {
  return FRecurring->AddRecurringItems(3, recurId, until);
}

// ---- the item and its dialog

void TDataModuleData::sqlRecur_NewRecord(tvds::TDataSet& dataSet) {
  FRecurring->sqlRecur_NewRecord(dataSet);
}

void TDataModuleData::sqlRecur_BeforePost(tvds::TDataSet& dataSet) {
  FRecurring->sqlRecur_BeforePost(dataSet);
}

void TDataModuleData::sqlRecur_CalcFields(tvds::TDataSet& dataSet) {
  FRecurring->sqlRecur_CalcFields(dataSet);
}

void TDataModuleData::ComboRecurCustomDlg() {
  dezivadb::TDEZIVAQuery& recur = Catalogue().sqlRecur_();
  if (!recur.Active()) return;
  std::string rule = recur.FieldByName("Recurrency").AsString();
  if (!FServices.Shell.EditRecurrence(rule)) return;
  if (!Editing(recur)) recur.Edit();
  recur.FieldByName("Recurrency").SetAsString(rule);
}

bool TDataModuleData::EditRecurringItem(int32_t recurId, int type) {
  const std::string tableName = RecurringTableName(type);
  dezivadb::TDEZIVAQuery& recur = Catalogue().sqlRecur_();
  OpenWithParam(recur, tvds::TVariant(recurId), true);
  recur.FieldByName("Description").SetRequired(type == 3);
  recur.FieldByName("Payee").SetRequired(type == 3);
  recur.FieldByName("TenantId").SetRequired(type == 2);
  const bool existing = !recur.IsEmpty();
  if (existing) {
    recur.Edit();
  } else {
    recur.Insert();
    recur.FieldByName("ParentType").SetAsInteger(type);
    recur.FieldByName("PropertyId").SetAsInteger(CurrentPropertyId);
    recur.FieldByName("TenantId").SetAsInteger(CurrentTenantId);
  }
  if (type == 3)
    RefreshDataSet(Catalogue().sqlPropertyList_(), true);
  else
    OpenFresh(Catalogue().sqlIncomeTenantList_());
  RecurringKind = static_cast<uint8_t>(type);
  OpenCategories(type);
  RecurringDialogCaption = tableName + " Details";
  if (!ShowRowDialog("rvRecur", "dscRecur")) return false;

  const int32_t id = existing ? recurId : recur.LastInsertedId();
  FLastRecurId = id;
  FRecurring->ItemSaved(id, type, existing);
  return true;
}

bool TDataModuleData::AskEditRecurring(const std::string& verb, const std::string& noun) {
  TTaskDialogParams params;
  params.Name = "TaskEditRecurring";
  params.Instruction = verb + " recurring " + Lower(noun);
  params.Content = "This is a recurring " + Lower(noun) + ".  Do you want to " + Lower(verb) + " just this " +
                   Lower(noun) + " or the series";
  params.CommandLinks = {verb + " this " + noun, verb + " the series", "Cancel"};
  params.Icon = TMessageKind::Confirmation;
  switch (FServices.Shell.TaskDialog(params)) {
    case TaskDialogFirstLink:
      return false;
    case TaskDialogFirstLink + 1:
      return true;
    default:
      throw tvds::EAbort();
  }
}

bool TDataModuleData::DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags) {
  const std::string table = RecurringTableName(type);
  if (ask && !FServices.Shell.Confirm("Are you sure you want to send these records to the recycle bin?"))
    return false;
  FRecurring->DeleteSeries(recurId, type, summaryFlags);
  return true;
}

std::string TDataModuleData::RecurringTableName(int type) {
  return TRecurringGenerator::RecurringTableName(type);
}

// ---- actions

void TDataModuleData::ActionAddRecurringIncomeExecute() {
  if (EditRecurringItem(-1, 2)) AddRecurringIncome(FLastRecurId, FServices.Clock.Today());
}

void TDataModuleData::ActionExpenseAddRecurringExecute() {
  if (EditRecurringItem(-1, 3)) AddRecurringExpenses(FLastRecurId, FServices.Clock.Today());
}

namespace {

// The RecurID of the list's focused row, none without a row or an item.
std::optional<int32_t> FocusedRecurId(dezivadb::TDEZIVATable& list) {
  if (!TDataModuleData::HasRecords(list)) return std::nullopt;
  tvds::TField& recur = list.FieldByName("RecurID");
  if (recur.IsNull()) return std::nullopt;
  return recur.AsInteger();
}

}  // namespace

void TDataModuleData::ActionEditRecurringIncomeExecute() {
  if (const std::optional<int32_t> id = FocusedRecurId(Catalogue().tblIncome_())) EditRecurringItem(*id, 2);
}

void TDataModuleData::ActionEditRecurringIncomeUpdate() {
  Action("ActionEditRecurringIncome")->SetEnabled(FocusedRecurId(Catalogue().tblIncome_()).has_value());
}

void TDataModuleData::ActionEditRecurringExpenseExecute() {
  if (const std::optional<int32_t> id = FocusedRecurId(Catalogue().tblExpense_())) EditRecurringItem(*id, 3);
}

void TDataModuleData::ActionEditRecurringExpenseUpdate() {
  Action("ActionEditRecurringExpense")->SetEnabled(FocusedRecurId(Catalogue().tblExpense_()).has_value());
}

void TDataModuleData::ActionViewRecurringIncomeExecute() {
  FServices.Shell.ShowRecurringItems(2);
}

void TDataModuleData::ActionViewRecurringExpenseExecute() {
  FServices.Shell.ShowRecurringItems(3);
}

}  // namespace tvdata
