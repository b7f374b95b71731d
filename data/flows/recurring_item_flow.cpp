// TRecurringItemFlow: the recurring item's dialog, the question "this one or the series", the
// series' delete after its question, and the recurring items' actions.

#include "data/flows/recurring_item_flow.h"

#include <cctype>
#include <optional>
#include <utility>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "platform/dataset/db_error.h"

namespace tvdata {

namespace {

// Lower-cases byte by byte in a copy, for the nouns and verbs inside the sentences of
// AskEditRecurring; the links keep the capitals they were given.
std::string Lower(std::string text) {
  // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
  // char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TRecurringItemFlow::TRecurringItemFlow(TShellServices& shell, TDataCatalogue& catalogue, const TClock& clock,
                                       TRecurringGenerator& generator, TRecurringItemHooks hooks)
    : FShell(shell), FCatalogue(catalogue), FClock(clock), FGenerator(generator), FHooks(std::move(hooks)) {
  const std::pair<const char*, void (TRecurringItemFlow::*)()> executes[] = {
      {"ActionAddRecurringIncome", &TRecurringItemFlow::ActionAddRecurringIncomeExecute},
      {"ActionExpenseAddRecurring", &TRecurringItemFlow::ActionExpenseAddRecurringExecute},
      {"ActionEditRecurringIncome", &TRecurringItemFlow::ActionEditRecurringIncomeExecute},
      {"ActionEditRecurringExpense", &TRecurringItemFlow::ActionEditRecurringExpenseExecute},
      {"ActionViewRecurringIncome", &TRecurringItemFlow::ActionViewRecurringIncomeExecute},
      {"ActionViewRecurringExpense", &TRecurringItemFlow::ActionViewRecurringExpenseExecute},
  };
  // The init capture copies the method pointer into the lambda, so the action does not depend on
  // the local table, which is gone once the constructor returns.
  for (const auto& [name, handler] : executes)
    FCatalogue.Action(name)->SetOnExecute([this, handler = handler](TDataAction&) { (this->*handler)(); });
  // Only the two edit actions need an update handler, because they depend on the focused row;
  // adding and viewing do not.
  FCatalogue.Action("ActionEditRecurringIncome")->SetOnUpdate([this](TDataAction&) {
    ActionEditRecurringIncomeUpdate();
  });
  FCatalogue.Action("ActionEditRecurringExpense")->SetOnUpdate([this](TDataAction&) {
    ActionEditRecurringExpenseUpdate();
  });
}

// EditRecurrence works on the local copy of the rule, so a cancelled editor leaves the row
// untouched. The new rule is set in the field but not posted here; that is left to the dialog the
// row belongs to.
void TRecurringItemFlow::ComboRecurCustomDlg() {
  dezivadb::TDEZIVAQuery& recur = FCatalogue.sqlRecur_();
  if (!recur.Active()) return;
  std::string rule = recur.FieldByName("Recurrency").AsString();
  if (!FShell.EditRecurrence(rule)) return;
  // A row already in edit or insert keeps its state and its pending values; a browsing row must
  // enter edit before the field can be set.
  if (!Editing(recur)) recur.Edit();
  recur.FieldByName("Recurrency").SetAsString(rule);
}

// Whether the item is new is decided by the query, not by the id: -1 finds no row and so leads to
// Insert, and so does any other id without a row. The parent type, property and tenant are filled
// in only on that path.
bool TRecurringItemFlow::EditRecurringItem(int32_t recurId, int type) {
  // Taken first so that an unknown type raises before the query is reopened or a row is put into
  // edit.
  const std::string tableName = TRecurringGenerator::RecurringTableName(type);
  dezivadb::TDEZIVAQuery& recur = FCatalogue.sqlRecur_();
  OpenWithParam(recur, tvds::TVariant(recurId), true);
  // Incomes and expenses share this query, so the flags are set both ways at each call. With type
  // 2 the tenant is required and the payee is not; without the reset, an expense edited earlier
  // would leave Payee required for an income.
  recur.FieldByName("Description").SetRequired(type == 3);
  recur.FieldByName("Payee").SetRequired(type == 3);
  recur.FieldByName("TenantId").SetRequired(type == 2);
  const bool existing = !recur.IsEmpty();
  if (existing) {
    recur.Edit();
  } else {
    recur.Insert();
    recur.FieldByName("ParentType").SetAsInteger(type);
    const auto [property, tenant] = FHooks.CurrentParents();
    recur.FieldByName("PropertyId").SetAsInteger(property);
    recur.FieldByName("TenantId").SetAsInteger(tenant);
  }
  if (type == 3)
    RefreshDataSet(FCatalogue.sqlPropertyList_(), true);
  else
    OpenFresh(FCatalogue.sqlIncomeTenantList_());
  FHooks.SetRecurringKind(type);
  FHooks.OpenCategories(type);
  // Must be set before the dialog is shown, since the dialog displays it while it is up.
  FDialogCaption = tableName + " Details";
  // On cancel FLastRecurId keeps the id of the item saved before, so callers must check the result
  // before they use it.
  if (!FHooks.ShowRowDialog("rvRecur", "dscRecur")) return false;

  // A new item has its id only after the confirmed dialog has posted the row, so the id is read
  // here and not after Insert.
  const int32_t id = existing ? recurId : recur.LastInsertedId();
  FLastRecurId = id;
  FGenerator.ItemSaved(id, type, existing);
  return true;
}

// With "Delete" and "Expense" the heading reads "Delete recurring expense" and the links "Delete
// this Expense", "Delete the series" and "Cancel". The order of the links matters, as the answer
// is told by its position.
bool TRecurringItemFlow::AskEditRecurring(const std::string& verb, const std::string& noun) {
  TTaskDialogParams params;
  params.Name = "TaskEditRecurring";
  params.Instruction = verb + " recurring " + Lower(noun);
  params.Content = "This is a recurring " + Lower(noun) + ".  Do you want to " + Lower(verb) + " just this " +
                   Lower(noun) + " or the series";
  params.CommandLinks = {verb + " this " + noun, verb + " the series", "Cancel"};
  params.Icon = TMessageKind::Confirmation;
  switch (FShell.TaskDialog(params)) {
    case TaskDialogFirstLink:
      return false;
    case TaskDialogFirstLink + 1:
      return true;
    // The Cancel link and a closed dialog both end here. Raising keeps them apart from false,
    // which callers take as "only this one".
    default:
      throw tvds::EAbort();
  }
}

// False means only that the user declined; true means the delete was run, not that it found rows.
bool TRecurringItemFlow::DeleteRecurringSeries(int32_t recurId, int type, bool ask, int summaryFlags) {
  TRecurringGenerator::RecurringTableName(type);  // an unknown type raises before the question
  if (ask && !FShell.Confirm("Are you sure you want to send these records to the recycle bin?")) return false;
  FGenerator.DeleteSeries(recurId, type, summaryFlags);
  return true;
}

// ---- actions

void TRecurringItemFlow::ActionAddRecurringIncomeExecute() {
  // EditRecurringItem sets FLastRecurId, so the occurrences can be added only after it returns
  // true. Its ItemSaved call has already run by then.
  if (EditRecurringItem(-1, 2)) FGenerator.AddRecurringItems(2, FLastRecurId, FClock.Today());
}

void TRecurringItemFlow::ActionExpenseAddRecurringExecute() {
  if (EditRecurringItem(-1, 3)) FGenerator.AddRecurringItems(3, FLastRecurId, FClock.Today());
}

namespace {

// The RecurID of the list's focused row, none without a row or an item.
std::optional<int32_t> FocusedRecurId(dezivadb::TDEZIVATable& list) {
  if (!HasRecords(list)) return std::nullopt;
  tvds::TField& recur = list.FieldByName("RecurID");
  if (recur.IsNull()) return std::nullopt;
  return recur.AsInteger();
}

}  // namespace

void TRecurringItemFlow::ActionEditRecurringIncomeExecute() {
  // The row is checked again here, so running the action without a recurring row does nothing. No
  // occurrences are added afterwards, unlike for a new item: what an edit generates is decided in
  // ItemSaved.
  if (const std::optional<int32_t> id = FocusedRecurId(FCatalogue.tblIncome_())) EditRecurringItem(*id, 2);
}

void TRecurringItemFlow::ActionEditRecurringIncomeUpdate() {
  // Uses the same test as the execute handler, so the action is enabled exactly when it would open
  // an item.
  FCatalogue.Action("ActionEditRecurringIncome")
      ->SetEnabled(FocusedRecurId(FCatalogue.tblIncome_()).has_value());
}

void TRecurringItemFlow::ActionEditRecurringExpenseExecute() {
  if (const std::optional<int32_t> id = FocusedRecurId(FCatalogue.tblExpense_())) EditRecurringItem(*id, 3);
}

void TRecurringItemFlow::ActionEditRecurringExpenseUpdate() {
  FCatalogue.Action("ActionEditRecurringExpense")
      ->SetEnabled(FocusedRecurId(FCatalogue.tblExpense_()).has_value());
}

void TRecurringItemFlow::ActionViewRecurringIncomeExecute() {
  FShell.ShowRecurringItems(2);
}

void TRecurringItemFlow::ActionViewRecurringExpenseExecute() {
  FShell.ShowRecurringItems(3);
}

}  // namespace tvdata
