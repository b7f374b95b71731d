// TDataModuleData: recurring income and expenses (items of table Recurring that generate their
// occurrences as income charges or expenses), their dialog, the question "this one or the
// series", the series delete, and the rule utilities shared with the planner.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "data/data_module_parts.h"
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

TDateTime TDataModuleData::NextOccurrence(const std::string& rule, int lead, TDateTime after,
                                          TDateTime start) {
  return TRecurringGenerator::NextOccurrence(rule, lead, after, start);
}

// ---- generation

bool TDataModuleData::AddRecurringIncome(int32_t recurId, TDateTime until) {
  return FParts->FRecurring->AddRecurringItems(2, recurId, until);
}

bool TDataModuleData::AddRecurringExpenses(int32_t recurId, TDateTime until) {
  return FParts->FRecurring->AddRecurringItems(3, recurId, until);
}

// ---- the item and its dialog

bool TDataModuleData::EditRecurringItem(int32_t recurId, int type) {
  return FParts->FRecurringItem->EditRecurringItem(recurId, type);
}

bool TDataModuleData::AskEditRecurring(const std::string& verb, const std::string& noun) {
  return FParts->FRecurringItem->AskEditRecurring(verb, noun);
}

bool TDataModuleData::DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags) {
  return FParts->FRecurringItem->DeleteRecurringSeries(recurId, type, ask, summaryFlags);
}

}  // namespace tvdata
