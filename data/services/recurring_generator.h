#pragma once
// TRecurringGenerator: recurring items (table Recurring, ParentType 2 income, 3 expenses) and the
// rows they generate: income charges (with a payment each when MarkPaid) or expenses tagged with
// their RecurID; the rule texts shared with the planner; the series' delete.
//
// Rule texts as stored with recurring items and planner events (platform/recurrence/); a rule
// that does not parse, or that cannot be expanded, counts as no rule. What follows generation in
// other concerns (the summaries, the recount of partial payments, the amount typed in the dialog,
// a tenant's property) comes through the hooks; account codes come from the bank register. Every
// write reports its tables through the change notices, together when the work ends.
// GUI thread only; made once over the catalogue, which outlives it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "data/services/bank_register.h"
#include "data/services/service_context.h"

namespace tvdata {

struct TRecurringHooks {
  // As TDataModuleData::UpdateSummaries takes them.
  std::function<void(int propertyId, int tenantId, int flags)> UpdateSummaries;
  std::function<void()> RecalculatePartialPayments;
  // The amount typed in a dialog's money edit that may not have reached its field; none.
  std::function<std::optional<double>(const std::string& editor)> EditorAmount;
  // The tenant's PropertyId (see TDataModuleData::PropertyOfTenant).
  std::function<int32_t(int32_t tenantId)> PropertyOfTenant;
};

class TRecurringGenerator {
 public:
  // Wires sqlRecur_'s new rows, posts and calculated fields.
  TRecurringGenerator(TServiceContext& context, TBankRegister& bank, TRecurringHooks hooks);
  TRecurringGenerator(const TRecurringGenerator&) = delete;
  TRecurringGenerator& operator=(const TRecurringGenerator&) = delete;

  // "Every n day(s)" / "weeks(s)" / "months(s)" / "years(s)", then " until " and the date
  // (dd/mm/yyyy, with hh:nn:ss when it has a time) when the rule has one; "" for no rule.
  static std::string RecurrenceText(const std::string& rule);
  // The rule's until date, else the last occurrence from start up to today + 366 days (today +
  // 366 when there is none).
  TDateTime RecurrenceLastDate(const std::string& rule, TDateTime start) const;
  // The first occurrence later than `after` of the series beginning at start, minus lead minutes;
  // the last occurrence itself when none is later; start minus the lead when the rule is empty or
  // cannot be expanded, or gives no occurrence.
  static TDateTime NextOccurrence(const std::string& rule, int lead, TDateTime after, TDateTime start);
  // "Income" for 2, "Expense" for 3; std::runtime_error "Unknown table type %d in
  // TDataModuleData.DeleteRecurring" for any other type.
  static std::string RecurringTableName(int type);

  // Item id AllRecurringItems: every due item of the type; another id adds that item's next
  // occurrence even when it is not due yet. At most 100 rounds per call; true when rows were added
  // (then the summaries, categories and account codes follow).
  static constexpr int32_t AllRecurringItems = -99999;
  bool AddRecurringItems(int type, int32_t recurId, TDateTime until);
  // sqlRecurringItems_ on the active items of the type due up to `until` (or the one named), after
  // the items of deleted or inactive tenants are made inactive.
  void OpenDueRecurringItems(int type, int32_t recurId, TDateTime until);
  // Moves each item of sqlRecurringItems_ to its next occurrence, or makes it inactive when its
  // series has ended.
  void AdvanceRecurringItems();
  // After the item was saved (existing: re-saved): an active item generates its due occurrences
  // up to today; a re-saved one keeps what it generated that is dated up to today or has an
  // allocation, replaces only its later rows, and goes on after the newest row kept.
  void ItemSaved(int32_t recurId, int type, bool existing);
  // Marks every row of the series deleted and the item inactive; `summaryFlags` as
  // UpdateSummaries takes them.
  void DeleteSeries(int32_t recurId, int type, int summaryFlags);

  void sqlRecur_NewRecord(tvds::TDataSet& dataSet);
  // The typed amount, the series restarted from its start, an income item's property.
  void sqlRecur_BeforePost(tvds::TDataSet& dataSet);
  void sqlRecur_CalcFields(tvds::TDataSet& dataSet);

 private:
  // Before a re-saved item regenerates: its rows that are not kept go; the newest kept date.
  std::optional<TDateTime> KeepGeneratedRows(int type, int32_t recurId);

  TServiceContext& FContext;
  TBankRegister& FBank;
  TRecurringHooks FHooks;
};

}  // namespace tvdata
