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
#include "data/flows/recurring_item_flow.h"
#include "data/services/recurring_generator.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/formats.h"
#include "platform/recurrence/recurrence_rule.h"

namespace tvdata {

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
  FRecurringItem->ComboRecurCustomDlg();
}

bool TDataModuleData::EditRecurringItem(int32_t recurId, int type) {
  return FRecurringItem->EditRecurringItem(recurId, type);
}

int32_t TDataModuleData::LastRecurId() const {
  return FRecurringItem->LastRecurId();
}

const std::string& TDataModuleData::RecurringDialogCaption() const {
  return FRecurringItem->DialogCaption();
}

void TDataModuleData::SetRecurringDialogCaption(const std::string& caption) {
  FRecurringItem->SetDialogCaption(caption);
}

bool TDataModuleData::AskEditRecurring(const std::string& verb, const std::string& noun) {
  return FRecurringItem->AskEditRecurring(verb, noun);
}

bool TDataModuleData::DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags) {
  return FRecurringItem->DeleteRecurringSeries(recurId, type, ask, summaryFlags);
}

std::string TDataModuleData::RecurringTableName(int type) {
  return TRecurringGenerator::RecurringTableName(type);
}

void TDataModuleData::ActionAddRecurringIncomeExecute() {
  FRecurringItem->ActionAddRecurringIncomeExecute();
}

void TDataModuleData::ActionExpenseAddRecurringExecute() {
  FRecurringItem->ActionExpenseAddRecurringExecute();
}

void TDataModuleData::ActionEditRecurringIncomeExecute() {
  FRecurringItem->ActionEditRecurringIncomeExecute();
}

void TDataModuleData::ActionEditRecurringIncomeUpdate() {
  FRecurringItem->ActionEditRecurringIncomeUpdate();
}

void TDataModuleData::ActionEditRecurringExpenseExecute() {
  FRecurringItem->ActionEditRecurringExpenseExecute();
}

void TDataModuleData::ActionEditRecurringExpenseUpdate() {
  FRecurringItem->ActionEditRecurringExpenseUpdate();
}

void TDataModuleData::ActionViewRecurringIncomeExecute() {
  FRecurringItem->ActionViewRecurringIncomeExecute();
}

void TDataModuleData::ActionViewRecurringExpenseExecute() {
  FRecurringItem->ActionViewRecurringExpenseExecute();
}

}  // namespace tvdata
