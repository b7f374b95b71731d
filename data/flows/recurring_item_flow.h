#pragma once
// TRecurringItemFlow: the recurring item's dialog (rvRecur), the question "this one or the
// series", the series' delete after its question, and the recurring items' actions.
//
// It owns the dialog's state: the caption rvRecur shows while it is up ("Income Details",
// "Expense Details") and the id of the item saved last. The dialog itself, the category list,
// the screens' current property and tenant, and the kind the record views show come through the
// hooks; the rows an item generates through the generator. GUI thread only; what it is made from
// outlives it.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "data/clock.h"
#include "data/services/recurring_generator.h"
#include "data/shell_services.h"

namespace tvdata {

class TDataCatalogue;

struct TRecurringItemHooks {
  // The record-view dialog on the data source; true when confirmed (the row posted).
  std::function<bool(const std::string& dialog, const std::string& dataSource)> ShowRowDialog;
  // The category list of the type (2 income, 3 expense).
  std::function<void(int listNumber)> OpenCategories;
  // The screens' current property and tenant, which a new item takes.
  std::function<std::pair<int32_t, int32_t>()> CurrentParents;
  // The kind of item the record views show (2 income, 3 expense).
  std::function<void(int type)> SetRecurringKind;
};

class TRecurringItemFlow {
 public:
  // Wires the recurring items' actions.
  TRecurringItemFlow(TShellServices& shell, TDataCatalogue& catalogue, const TClock& clock,
                     TRecurringGenerator& generator, TRecurringItemHooks hooks);
  TRecurringItemFlow(const TRecurringItemFlow&) = delete;
  TRecurringItemFlow& operator=(const TRecurringItemFlow&) = delete;

  // rvRecur on the item, or a new one of the type for -1; false when cancelled. A saved item
  // generates as TRecurringGenerator::ItemSaved says. The new item's id is then LastRecurId().
  bool EditRecurringItem(int32_t recurId, int type);
  int32_t LastRecurId() const { return FLastRecurId; }
  const std::string& DialogCaption() const { return FDialogCaption; }
  void SetDialogCaption(std::string caption) { FDialogCaption = std::move(caption); }
  // The task dialog "this one or the series": true for the series, false for this one; closing
  // it raises tvds::EAbort, which ends the operation silently.
  bool AskEditRecurring(const std::string& verb, const std::string& noun);
  // Sends every row of the series to the recycle bin and makes the item inactive (asking first
  // when `ask`); false when the user declines. `summaryFlags` as UpdateSummaries takes them.
  bool DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags);
  // The "Repeats" button: the recurrence editor on the item's rule; a confirmed rule is stored in
  // the row (put in edit when it browses).
  void ComboRecurCustomDlg();
  // A new item through the dialog, then its occurrences due up to today.
  void ActionAddRecurringIncomeExecute();
  void ActionExpenseAddRecurringExecute();
  // Enabled while the focused row of the income (expense) list belongs to a recurring item.
  void ActionEditRecurringIncomeExecute();
  void ActionEditRecurringIncomeUpdate();
  void ActionEditRecurringExpenseExecute();
  void ActionEditRecurringExpenseUpdate();
  void ActionViewRecurringIncomeExecute();
  void ActionViewRecurringExpenseExecute();

 private:
  TShellServices& FShell;
  TDataCatalogue& FCatalogue;
  const TClock& FClock;
  TRecurringGenerator& FGenerator;
  TRecurringItemHooks FHooks;
  std::string FDialogCaption;
  int32_t FLastRecurId = 0;
};

}  // namespace tvdata
