// TDataModuleData: expense rows (defaults, the step before they are stored with the hand-over of a
// charge to the tenant, and the summaries after).

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/utilities.h"
#include "platform/dataset/text.h"

namespace tvdata {

void TDataModuleData::tblExpense_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("ExpenseDate").SetAsDateTime(FServices.Clock.Today());
  dataSet.FieldByName("CategoryId").SetAsInteger(0);
  dataSet.FieldByName("TempSort").SetAsString("False");
  dataSet.FieldByName("BankAccountId").SetAsInteger(-2);
}

void TDataModuleData::tblExpense_BeforePost(tvds::TDataSet& dataSet) {
  tvds::TField& amount = dataSet.FieldByName("ExpenseAmount");
  // Without a dialog the amount editor would show the field's own value.
  if (const std::optional<double> typed = EditorAmount("DBMoneyEditExpenseAmount"))
    amount.SetAsCurrency(ToCurrency(*typed));
  TakeCategoryText(dataSet);
  const int32_t property = dataSet.FieldByName("PropertyId").AsInteger();
  FPostedExpensePropertyId = property;
  // "Charge to Tenant" is offered only for a new expense; the expense dialog's caller makes the
  // charge from what is kept here.
  ExpenseChargePending = dataSet.State() == tvds::TDataSetState::dsInsert &&
                         tvds::SameText(Trim(dataSet.FieldByName("TempSort").AsString()), "true");
  if (ExpenseChargePending) {
    ExpenseChargePropertyId = property;
    ExpenseChargeAmount = amount.AsCurrency();
    ExpenseChargeCategory = dataSet.FieldByName("Category").AsString();
    ExpenseChargeDescription = dataSet.FieldByName("Description").AsString();
  }
  tvds::TField& account = dataSet.FieldByName("BankAccountId");
  account.SetAsInteger(GetBankAccountId(account.AsInteger(), NoTenantId, property));
}

void TDataModuleData::tblExpense_AfterPost(tvds::TDataSet&) {
  UpdateSummaries(FPostedExpensePropertyId, -2, 3);
  RefreshExpenseViews(false);
}

}  // namespace tvdata
