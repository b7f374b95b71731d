// TExpenseEntry: expense rows, the expense dialog with its payee list and its charge to the
// tenant, copies of expense and income rows, and their edit and delete actions.

#include "data/flows/expense_entry.h"

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/utilities.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace {

bool ReadsTrue(const tvds::TField& field) {
  return tvds::SameText(Trim(field.AsString()), "true");
}

// The RecurID of the list's focused row; none for a row of no series.
std::optional<int32_t> RecurIdOf(tvds::TDataSet& list) {
  tvds::TField& recur = list.FieldByName("RecurID");
  if (recur.IsNull()) return std::nullopt;
  return recur.AsInteger();
}

}  // namespace

TExpenseEntry::TExpenseEntry(TServiceContext& context, TShellServices& shell, TCodeLists& codes,
                             TRecordViewHost& views, THooks hooks)
    : FContext(context), FShell(shell), FCodes(codes), FViews(views), FHooks(std::move(hooks)) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  catalogue.SetNewRecordHandler("tblExpense_NewRecord",
                                [this](tvds::TDataSet& dataSet) { NewRecord(dataSet); });
  dezivadb::TDEZIVATable& expense = catalogue.tblExpense_();
  expense.BeforePost = [this](tvds::TDataSet& dataSet) { BeforePost(dataSet); };
  expense.AfterPost = [this](tvds::TDataSet& dataSet) { AfterPost(dataSet); };
  WireDialog();
  WireActions();
}

void TExpenseEntry::WireDialog() {
  FViews.SetBeforeCreate("rvExpenseBeforeCreateControl",
                         [this](TRecordViewForm& form, const tvds::TField& field) {
                           const int tag = TRecordViewHost::FieldTag(form, field);
                           bool accept = true;
                           FViews.CustomFieldVisible(tag, accept);
                           accept = accept || tag == 0 || tag == FHooks.RecurringKind();
                           // "Charge to Tenant" makes a charge from a new expense only.
                           if (accept && field.FieldName() == "TempSort" && field.DataSet() &&
                               field.DataSet() == &FContext.Catalogue.tblExpense_())
                             accept = field.DataSet()->State() == tvds::TDataSetState::dsInsert;
                           return accept;
                         });
  FViews.SetAfterCreate(
      "rvExpenseAfterCreateControl",
      [this](TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control) {
        FViews.StyleListedControl(form, field, control);
      });
  FViews.SetInit("rvExpenseInitDialog", [](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    if (tvds::TDataSet* expense = form.Source().DataSet())
      form.Editor("luComboItemExpensePayee").Text = expense->FieldByName("Payee").AsString();
  });
  FViews.SetClose("rvExpenseCloseDialog", [this](TRecordViewForm& form, bool ok) {
    if (!FViews.CheckRequiredFields(form, ok)) return false;
    // The payee to list is read before the post: a stored row outside the screen's dates or filter
    // leaves the table's cursor on another row.
    tvds::TDataSet* expense = form.Source().DataSet();
    if (ok && expense && ReadsTrue(expense->FieldByName("TempString")))
      FPayeeToSave = Trim(expense->FieldByName("Payee").AsString());
    return true;
  });
}

void TExpenseEntry::WireActions() {
  TDataCatalogue& catalogue = FContext.Catalogue;
  for (const char* name :
       {"ActionExpenseAdd24", "ActionExpenseAdd16", "ActionMenuAddExpense", "ActionAddExpense"})
    catalogue.Action(name)->SetOnExecute(
        [this](TDataAction&) { EditExpense(-1, FHooks.CurrentPropertyId()); });
  catalogue.Action("ActionExpenseEdit")->SetOnExecute([this](TDataAction&) { EditFocusedExpense(); });
  catalogue.Action("ActionExpenseDelete")->SetOnExecute([this](TDataAction&) { DeleteFocusedExpense(); });
  catalogue.Action("ActionIncomeDelete")->SetOnExecute([this](TDataAction&) {
    DeleteIncomeRow(FContext.Catalogue.tblIncome_());
  });
  catalogue.Action("ActionDeleteIncome_Tenant")->SetOnExecute([this](TDataAction&) {
    DeleteIncomeRow(FContext.Catalogue.sqlTenantIncome_());
  });
  catalogue.Action("ActionExpenseCopy")->SetOnExecute([this](TDataAction&) { CopyExpense(); });
  catalogue.Action("ActionIncomeCopy")->SetOnExecute([this](TDataAction&) { CopyIncome(); });
  for (const char* name : {"ActionExpenseEdit", "ActionExpenseDelete", "ActionExpenseCopy"})
    catalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdateExpenseActions(); });
  for (const char* name : {"ActionIncomeCopy", "ActionIncomeDelete"})
    catalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdateIncomeActions(); });
}

// ---- the rows

void TExpenseEntry::NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("ExpenseDate").SetAsDateTime(FContext.Clock.Today());
  dataSet.FieldByName("CategoryId").SetAsInteger(0);
  dataSet.FieldByName("TempSort").SetAsString("False");
  dataSet.FieldByName("BankAccountId").SetAsInteger(-2);
}

void TExpenseEntry::BeforePost(tvds::TDataSet& dataSet) {
  tvds::TField& amount = dataSet.FieldByName("ExpenseAmount");
  // Without a dialog the amount editor would show the field's own value.
  if (const std::optional<double> typed = FHooks.EditorAmount("DBMoneyEditExpenseAmount"))
    amount.SetAsCurrency(ToCurrency(*typed));
  FCodes.TakeCategoryText(dataSet);
  const int32_t property = dataSet.FieldByName("PropertyId").AsInteger();
  FPostedPropertyId = property;
  FChargePending =
      dataSet.State() == tvds::TDataSetState::dsInsert && ReadsTrue(dataSet.FieldByName("TempSort"));
  if (FChargePending) {
    FChargePropertyId = property;
    FChargeAmount = amount.AsCurrency();
    FChargeCategory = dataSet.FieldByName("Category").AsString();
    FChargeDescription = dataSet.FieldByName("Description").AsString();
  }
  tvds::TField& account = dataSet.FieldByName("BankAccountId");
  account.SetAsInteger(FHooks.GetBankAccountId(account.AsInteger(), NoTenantId, property));
}

void TExpenseEntry::AfterPost(tvds::TDataSet& dataSet) {
  TNoticeBatch batch(FContext.Notices);
  FHooks.UpdateSummaries(FPostedPropertyId, -2, 3);
  FContext.Notices.Wrote({"Expense", "Summary"}, &dataSet);
}

// ---- the expense dialog

bool TExpenseEntry::EditExpense(int32_t expenseId, int32_t propertyId) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  FHooks.OpenBankAccounts(-1);
  RefreshDataSet(catalogue.sqlPayees_(), true);
  FCodes.OpenCategories(3);
  dezivadb::TDEZIVATable& expense = catalogue.tblExpense_();
  if (!expense.Active()) expense.Open();
  FChargePending = false;

  const bool isNew = expenseId == -1;
  if (isNew) {
    expense.Insert();
    expense.FieldByName("PropertyId").SetAsInteger(propertyId);
    expense.FieldByName("TempSort").SetAsString("False");
  } else {
    // A row deleted meanwhile (another user, the recycle bin) is not silently replaced by a new
    // expense of no property.
    if (!expense.Locate("ExpenseId", tvds::TVariant(expenseId), 0) ||
        expense.FieldByName("IsDeleted").AsBoolean()) {
      FShell.ShowMessage(TMessageKind::Warning, GoneMessage);
      return false;
    }
    expense.Edit();
  }
  // "Save Payee" starts unticked. An existing row is left untouched when it reads so already, so
  // that Cancel on an unchanged expense asks nothing.
  tvds::TField& savePayee = expense.FieldByName("TempString");
  if (isNew || ReadsTrue(savePayee)) CancelOnFailure(expense, [&] { savePayee.SetAsString("False"); });
  FPayeeToSave.clear();
  if (!FHooks.ShowRowDialog("rvExpense", "DataSourceExpense")) return false;

  if (!FPayeeToSave.empty()) FCodes.AddCodeDescription("PAYEE", FPayeeToSave);
  FPayeeToSave.clear();
  if (isNew && FChargePending) {
    FChargePending = false;
    // The charge goes to a tenant of the property the expense was booked to, whichever property
    // the property list shows.
    auto tenants = FContext.Sql.ValueQuery(catalogue.sqlPropertyTenant_().SQL());
    Param(*tenants, "PropertyId").SetAsInteger(FChargePropertyId);
    tenants->Open();
    const int32_t tenant = tenants->IsEmpty() ? 0 : tenants->FieldByName("TenantId").AsInteger();
    tenants->Close();
    FHooks.ChargeTenant(FChargePropertyId, tenant, static_cast<double>(FChargeAmount) / 10000.0,
                        FChargeDescription, FChargeCategory);
  }
  return true;
}

// ---- copies

bool TExpenseEntry::CopyCurrentRecord(tvds::TDataSet& dataSet) {
  if (!dataSet.Active()) dataSet.Open();
  if (!HasRecords(dataSet)) return false;
  // The key is the auto-increment column, wherever the table has it (Income's is not its first).
  // The values themselves are copied, not their texts: a null or a float stays as it is.
  std::vector<std::pair<std::string, tvds::TVariant>> values;
  for (tvds::TField* field : dataSet.Fields().List())
    if (field->FieldKind() == tvds::TFieldKind::fkData && field->DataType() != tvds::TFieldType::ftAutoInc)
      values.emplace_back(field->FieldName(), field->Value());
  dataSet.Next();
  dataSet.Insert();
  CancelOnFailure(dataSet, [&] {
    for (const auto& [name, value] : values) dataSet.FieldByName(name).SetValue(value);
  });
  return true;
}

bool TExpenseEntry::CopyExpense() {
  FCodes.OpenCategories(3);
  dezivadb::TDEZIVATable& expense = FContext.Catalogue.tblExpense_();
  if (!CopyCurrentRecord(expense)) return false;
  FHooks.OpenBankAccounts(-1);
  RefreshDataSet(FContext.Catalogue.sqlPayees_(), true);
  return FHooks.ShowRowDialog("rvExpense", "DataSourceExpense");
}

bool TExpenseEntry::CopyIncome() {
  FCodes.OpenCategories(2);
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (!CopyCurrentRecord(income)) return false;
  // The source's paid-to-date counts the source's allocations, none of which is the copy's.
  CancelOnFailure(income, [&] { income.FieldByName("PartialPayment").SetAsCurrency(0); });
  return FHooks.ShowIncomeDialog();
}

// ---- edit and delete

void TExpenseEntry::EditFocusedExpense() {
  dezivadb::TDEZIVATable& expense = FContext.Catalogue.tblExpense_();
  if (!HasRecords(expense)) return;
  const std::optional<int32_t> recur = RecurIdOf(expense);
  if (recur && FHooks.AskEditRecurring("Edit", "Expense")) {
    FHooks.EditRecurringItem(*recur, 3);
    return;
  }
  EditExpense(expense.FieldByName("ExpenseId").AsInteger(), -1);
}

void TExpenseEntry::DeleteFocusedExpense() {
  dezivadb::TDEZIVATable& expense = FContext.Catalogue.tblExpense_();
  if (!HasRecords(expense)) return;
  const std::optional<int32_t> recur = RecurIdOf(expense);
  if (recur && FHooks.AskEditRecurring("Delete", "Expense")) {
    FHooks.DeleteRecurringSeries(*recur, 3, true, 3);
    return;
  }
  FHooks.SendToRecycleBin(expense);
}

void TExpenseEntry::DeleteIncomeRow(tvds::TDataSet& list) {
  if (!HasRecords(list)) return;
  const std::optional<int32_t> recur = RecurIdOf(list);
  bool deleted = false;
  if (recur && FHooks.AskEditRecurring("Delete", "Income")) {
    deleted = FHooks.DeleteRecurringSeries(*recur, 2, true, 12);
  } else {
    dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
    if (&list == &income) {
      deleted = FHooks.SendToRecycleBin(income);
    } else {
      // A list of its own (read only, under its own filter): the row by its key.
      dezivadb::TDEZIVAQuery& row = FContext.Sql.OpenTempQueryFmt(
          true, "select * from Income where IncomeId = %d and IsDeleted = false",
          list.FieldByName("IncomeId").AsInteger());
      deleted = ThenFinish([&] { return FHooks.SendToRecycleBin(row); }, [&] { row.Close(); });
      if (deleted) FHooks.RefreshIncomeViews();
    }
    if (deleted) FHooks.UpdateSummaries(-1, -1, 12);
  }
  // The cached paid amounts follow the live allocations again.
  if (deleted) FHooks.RecalculatePartialPayments();
}

void TExpenseEntry::UpdateExpenseActions() {
  const bool enabled = HasRecords(FContext.Catalogue.tblExpense_());
  for (const char* name : {"ActionExpenseEdit", "ActionExpenseDelete", "ActionExpenseCopy"})
    FContext.Catalogue.Action(name)->SetEnabled(enabled);
}

void TExpenseEntry::UpdateIncomeActions() {
  const bool enabled = HasRecords(FContext.Catalogue.tblIncome_()) && !FHooks.PaymentDetailFocused();
  for (const char* name : {"ActionIncomeCopy", "ActionIncomeDelete"})
    FContext.Catalogue.Action(name)->SetEnabled(enabled);
}

}  // namespace tvdata
