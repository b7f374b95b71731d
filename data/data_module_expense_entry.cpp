// TDataModuleData: the expense dialog (the payee list and the charge of a new expense to its
// property's tenant), copies of expense and income rows, and the edit and delete actions of
// those rows with the question "this one or the series".

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/shell_services.h"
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

void TDataModuleData::WireExpenseEntry() {
  for (const char* name :
       {"ActionExpenseAdd24", "ActionExpenseAdd16", "ActionMenuAddExpense", "ActionAddExpense"})
    Action(name)->SetOnExecute([this](TDataAction&) { EditExpense(-1, CurrentPropertyId); });
  const std::pair<const char*, void (TDataModuleData::*)()> executes[] = {
      {"ActionExpenseEdit", &TDataModuleData::ActionExpenseEditExecute},
      {"ActionExpenseDelete", &TDataModuleData::ActionExpenseDeleteExecute},
      {"ActionIncomeDelete", &TDataModuleData::ActionIncomeDeleteExecute},
      {"ActionDeleteIncome_Tenant", &TDataModuleData::ActionDeleteIncome_TenantExecute},
  };
  for (const auto& [name, handler] : executes)
    Action(name)->SetOnExecute([this, handler = handler](TDataAction&) { (this->*handler)(); });
  Action("ActionExpenseCopy")->SetOnExecute([this](TDataAction&) { CopyExpense(); });
  Action("ActionIncomeCopy")->SetOnExecute([this](TDataAction&) { CopyIncome(); });
  for (const char* name : {"ActionExpenseEdit", "ActionExpenseDelete", "ActionExpenseCopy"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionExpenseEditUpdate(); });
  for (const char* name : {"ActionIncomeCopy", "ActionIncomeDelete"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionIncomeCopyUpdate(); });
}

// ---- the expense dialog

bool TDataModuleData::EditExpense(int32_t expenseId, int32_t propertyId) {
  OpenBankAccounts(-1);
  RefreshDataSet(Catalogue().sqlPayees_(), true);
  OpenCategories(3);
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  if (!expense.Active()) expense.Open();
  ExpenseChargePending = false;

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
      FServices.Shell.ShowMessage(TMessageKind::Warning, ExpenseGoneMessage);
      return false;
    }
    expense.Edit();
  }
  CancelOnFailure(expense, [&] { expense.FieldByName("TempString").SetAsString("False"); });
  if (!ShowRowDialog("rvExpense", "DataSourceExpense")) return false;

  if (ReadsTrue(expense.FieldByName("TempString"))) {
    const std::string payee = Trim(expense.FieldByName("Payee").AsString());
    if (!payee.empty()) AddCodeDescription("PAYEE", payee);
  }
  if (isNew && ExpenseChargePending) {
    ExpenseChargePending = false;
    // The charge goes to a tenant of the property the expense was booked to, whichever property
    // the property list shows.
    auto tenants = ValueQuery(Catalogue().sqlPropertyTenant_().SQL());
    Param(*tenants, "PropertyId").SetAsInteger(ExpenseChargePropertyId);
    tenants->Open();
    const int32_t tenant = tenants->IsEmpty() ? 0 : tenants->FieldByName("TenantId").AsInteger();
    tenants->Close();
    AddCharge(ExpenseChargePropertyId, tenant, true, "", static_cast<double>(ExpenseChargeAmount) / 10000.0,
              ExpenseChargeDescription, ExpenseChargeCategory, FServices.Clock.Today());
  }
  return true;
}

// ---- copies

bool TDataModuleData::CopyCurrentRecord(tvds::TDataSet& dataSet) {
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

bool TDataModuleData::CopyExpense() {
  OpenCategories(3);
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  if (!CopyCurrentRecord(expense)) return false;
  OpenBankAccounts(-1);
  RefreshDataSet(Catalogue().sqlPayees_(), true);
  return ShowRowDialog("rvExpense", "DataSourceExpense");
}

bool TDataModuleData::CopyIncome() {
  OpenCategories(2);
  dezivadb::TDEZIVATable& income = Catalogue().tblIncome_();
  if (!CopyCurrentRecord(income)) return false;
  // The source's paid-to-date counts the source's allocations, none of which is the copy's.
  CancelOnFailure(income, [&] { income.FieldByName("PartialPayment").SetAsCurrency(0); });
  return ShowIncomeDialog();
}

// ---- edit and delete

void TDataModuleData::ActionExpenseEditExecute() {
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  if (!HasRecords(expense)) return;
  const std::optional<int32_t> recur = RecurIdOf(expense);
  if (recur && AskEditRecurring("Edit", "Expense")) {
    EditRecurringItem(*recur, 3);
    return;
  }
  EditExpense(expense.FieldByName("ExpenseId").AsInteger(), -1);
}

void TDataModuleData::ActionExpenseDeleteExecute() {
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  if (!HasRecords(expense)) return;
  const std::optional<int32_t> recur = RecurIdOf(expense);
  if (recur && AskEditRecurring("Delete", "Expense")) {
    DeleteRecurringSeries(*recur, 3, true, 3);
    return;
  }
  SendToRecycleBin(expense, true);
}

void TDataModuleData::DeleteIncomeRow(tvds::TDataSet& list) {
  if (!HasRecords(list)) return;
  const std::optional<int32_t> recur = RecurIdOf(list);
  bool deleted = false;
  if (recur && AskEditRecurring("Delete", "Income")) {
    deleted = DeleteRecurringSeries(*recur, 2, true, 12);
  } else {
    dezivadb::TDEZIVATable& income = Catalogue().tblIncome_();
    if (&list == &income) {
      deleted = SendToRecycleBin(income, true);
    } else {
      // A list of its own (read only, under its own filter): the row by its key.
      OpenTempQueryFmt(true, "select * from Income where IncomeId = %d and IsDeleted = false",
                       list.FieldByName("IncomeId").AsInteger());
      deleted = ThenFinish([&] { return SendToRecycleBin(sqlTemp(), true); }, [&] { sqlTemp().Close(); });
      if (deleted) RefreshIncomeViews(-1, -1, true);
    }
    if (deleted) UpdateSummaries(-1, -1, 12);
  }
  // The cached paid amounts follow the live allocations again.
  if (deleted) RecalculatePartialPayments();
}

void TDataModuleData::ActionIncomeDeleteExecute() {
  DeleteIncomeRow(Catalogue().tblIncome_());
}

void TDataModuleData::ActionDeleteIncome_TenantExecute() {
  DeleteIncomeRow(Catalogue().sqlTenantIncome_());
}

void TDataModuleData::ActionExpenseEditUpdate() {
  const bool enabled = HasRecords(Catalogue().tblExpense_());
  for (const char* name : {"ActionExpenseEdit", "ActionExpenseDelete", "ActionExpenseCopy"})
    Action(name)->SetEnabled(enabled);
}

void TDataModuleData::ActionIncomeCopyUpdate() {
  const bool enabled = HasRecords(Catalogue().tblIncome_()) && !PaymentDetailFocused;
  for (const char* name : {"ActionIncomeCopy", "ActionIncomeDelete"}) Action(name)->SetEnabled(enabled);
}

}  // namespace tvdata
