// TDataModuleData: bank accounts, the bank register and its balances, bank items, and the
// propagation of account codes to income and expense rows.

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "data/shell_services.h"
#include "data/utilities.h"

namespace tvdata {

namespace {

// The account (-1: all) of the three parts E, I and B of a register or totals statement.
void SetAccountParams(dezivadb::TDEZIVAQuery& query, int32_t account) {
  for (const char* source : {"E", "I", "B"}) {
    Param(query, std::string("AccountId") + source).SetAsInteger(account);
    Param(query, std::string("ShowAll") + source).SetAsBoolean(account == -1);
  }
}

void SetDateParams(dezivadb::TDEZIVAQuery& query, const std::string& prefix, TDateTime date) {
  for (const char* source : {"E", "I", "B"}) Param(query, prefix + source).SetAsDate(date);
}

}  // namespace

void TDataModuleData::WireBankHandlers() {
  Catalogue().sqlBankItem_().OnNewRecord = [this](tvds::TDataSet& dataSet) {
    sqlBankItem_NewRecord(dataSet);
  };
  // A new item's row leaves the item query's result when posted: its payee is kept for "Save Payee".
  Catalogue().sqlBankItem_().BeforePost = [this](tvds::TDataSet& dataSet) {
    FPostedBankPayee = Trim(dataSet.FieldByName("Payee").AsString());
  };
  Catalogue().sqlProperty_().AfterOpen = [this](tvds::TDataSet& dataSet) {
    if (tvds::TField* account = dataSet.FindField("BankAccountId"))
      account->OnChange = [this](tvds::TField& field) { sqlProperty_BankAccountIdChange(field); };
  };
  Action("ActionBankAccountItemAdd")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountItemAddExecute();
  });
  Action("ActionBankAccountItemEdit")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountItemEditExecute();
  });
  Action("ActionBankAccountItemDelete")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountItemDeleteExecute();
  });
  Action("ActionBankAccountOptions")->SetOnExecute([this](TDataAction&) {
    ActionBankAccountOptionsExecute();
  });
  for (const char* name : {"ActionBankAccountItemEdit", "ActionBadChequeBankAccount"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionList1Update(); });
}

// ---- the register and its balances

double TDataModuleData::AccountBalanceBefore(int32_t account, TDateTime date) {
  dezivadb::TDEZIVAQuery& totals = Catalogue().sqlAccountTotals_();
  totals.Close();
  SetAccountParams(totals, account);
  SetDateParams(totals, "End", date);
  totals.Open();
  // One row per source; each is added, also when two are equal.
  double balance = 0;
  for (totals.First(); !totals.Eof(); totals.Next()) {
    tvds::TField& total = *totals.Fields()[0];
    if (!total.IsNull()) balance += static_cast<double>(total.AsCurrency()) / 10000.0;
  }
  totals.Close();
  return RoundMoney(balance);
}

void TDataModuleData::OpenAccountRegister(bool force) {
  dezivadb::TDEZIVAQuery& accounts = Catalogue().sqlAccounts_();
  if (!force && accounts.Active()) return;
  accounts.Close();
  BankOpeningBalance = 0;
  BankClosingBalance = 0;
  dezivadb::TDEZIVAQuery& chooser = Catalogue().sqlFilterBankAccounts();
  if (!chooser.Active()) chooser.Open();
  const int32_t account = chooser.IsEmpty() ? -1 : chooser.FieldByName("BankAccountId").AsInteger();
  const std::optional<TDatePeriod> period = FServices.Shell.BankAccountsPeriod();
  if (!period) return;
  BankOpeningBalance = AccountBalanceBefore(account, period->Start);
  BankClosingBalance = AccountBalanceBefore(account, period->End);
  SetAccountParams(accounts, account);
  SetDateParams(accounts, "Start", period->Start);
  SetDateParams(accounts, "End", period->End);
  accounts.Open();
}

void TDataModuleData::RefreshBankRegister() {
  RefreshIfActive(Catalogue().sqlFilterBankAccounts());
  if (Catalogue().sqlAccounts_().Active()) OpenAccountRegister(true);
}

void TDataModuleData::OpenBankAccounts(int lowestCode) {
  OpenWithParam(Catalogue().sqlBankAccounts_(), tvds::TVariant(static_cast<int32_t>(lowestCode)), false);
}

// ---- bank items

void TDataModuleData::sqlBankItem_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("ItemDate").SetAsDateTime(FServices.Clock.Today());
}

bool TDataModuleData::EditBankItem(int32_t itemId) {
  RefreshDataSet(Catalogue().sqlPayees_(), true);
  OpenBankAccounts(0);
  dezivadb::TDEZIVAQuery& item = Catalogue().sqlBankItem_();
  OpenWithParam(item, tvds::TVariant(itemId), true);
  if (itemId == -1) {
    item.Insert();
  } else {
    if (item.IsEmpty()) return false;
    item.Edit();
  }
  FPostedBankPayee.clear();
  // The dialog's "Save Payee" box sets BankItemSavePayee while it is up.
  const bool ok = ShowRowDialog("rvBankItem", "DataSourceBankItem");
  if (ok && BankItemSavePayee && !FPostedBankPayee.empty()) AddCodeDescription("PAYEE", FPostedBankPayee);
  BankItemSavePayee = false;
  OpenAccountRegister(true);
  return ok;
}

bool TDataModuleData::DeleteBankItem(int32_t itemId, bool ask) {
  if (ask && !FServices.Shell.Confirm("Are you sure you want to send this record to the recycle bin?"))
    return false;
  if (!ExecSqlFmt("update BankItems set IsDeleted = true where ItemId = %d", itemId)) return false;
  OpenAccountRegister(true);
  return true;
}

// ---- the register's actions

bool TDataModuleData::EditRegisterItem() {
  dezivadb::TDEZIVAQuery& accounts = Catalogue().sqlAccounts_();
  if (!HasRecords(accounts)) return false;
  tvds::TField& type = accounts.FieldByName("ParentType");
  if (type.IsNull()) return false;
  const std::string parentType = type.AsString();
  const int32_t id = accounts.FieldByName("ParentId").AsInteger();
  bool changed = false;
  if (parentType == "I") {
    changed = EditIncome(accounts.FieldByName("TenantId").AsInteger(), id);
  } else if (parentType == "E") {
    changed = EditExpense(id, accounts.FieldByName("PropertyId").AsInteger());
  } else if (parentType == "B") {
    changed = EditBankItem(id);
  } else {
    throw std::runtime_error("Parent Type \"" + parentType + "\" not found");
  }
  if (changed) OpenAccountRegister(true);
  return changed;
}

void TDataModuleData::ActionBankAccountItemAddExecute() {
  EditBankItem(-1);
}

void TDataModuleData::ActionBankAccountItemEditExecute() {
  EditRegisterItem();
}

void TDataModuleData::ActionBankAccountItemDeleteExecute() {
  dezivadb::TDEZIVAQuery& accounts = Catalogue().sqlAccounts_();
  if (!HasRecords(accounts) || accounts.FieldByName("ParentType").AsString() != "B") return;
  DeleteBankItem(accounts.FieldByName("ParentId").AsInteger(), true);
}

void TDataModuleData::ActionBankAccountOptionsExecute() {
  FServices.Shell.ExecuteOptions("BankAccounts");
  dezivadb::TDEZIVAQuery& chooser = Catalogue().sqlFilterBankAccounts();
  chooser.Close();
  chooser.Open();
  OpenAccountRegister(false);
}

void TDataModuleData::ActionList1Update() {
  dezivadb::TDEZIVAQuery& accounts = Catalogue().sqlAccounts_();
  const bool current = HasRecords(accounts);
  Action("ActionBankAccountItemEdit")->SetEnabled(current);
  Action("ActionBadChequeBankAccount")
      ->SetEnabled(current && accounts.FieldByName("ParentType").AsString() == "I");
}

// ---- account codes of income and expense rows

void TDataModuleData::FillMissingBankAccounts() {
  std::vector<std::pair<int32_t, int32_t>> tenants;  // tenant, code
  dezivadb::TDEZIVAQuery& income = Catalogue().sqlIncomeToUpdateBA_();
  income.Close();
  income.Open();
  for (income.First(); !income.Eof(); income.Next()) {
    const int32_t tenantCode = income.FieldByName("TenantAccountId").AsInteger();
    tenants.emplace_back(
        income.FieldByName("TenantId").AsInteger(),
        tenantCode == -2 ? income.FieldByName("PropertyBankAccountId").AsInteger() : tenantCode);
  }
  income.Close();
  dezivadb::TDEZIVAQuery& updateIncome = Catalogue().sqlUpdateIncomeBA();
  for (const auto& [tenant, code] : tenants) {
    Param(updateIncome, "BankAccountId").SetAsInteger(code);
    Param(updateIncome, "TenantId").SetAsInteger(tenant);
    updateIncome.ExecSQL();
  }
  std::vector<std::pair<int32_t, int32_t>> properties;  // property, code
  dezivadb::TDEZIVAQuery& expense = Catalogue().sqlExpenseToUpdateBA_();
  expense.Close();
  expense.Open();
  for (expense.First(); !expense.Eof(); expense.Next())
    properties.emplace_back(expense.FieldByName("PropertyId").AsInteger(),
                            expense.FieldByName("BankAccountId").AsInteger());
  expense.Close();
  dezivadb::TDEZIVAQuery& updateExpense = Catalogue().sqlUpdateExpenseBA();
  for (const auto& [property, code] : properties) {
    Param(updateExpense, "BankAccountId").SetAsInteger(code);
    Param(updateExpense, "PropertyId").SetAsInteger(property);
    updateExpense.ExecSQL();
  }
}

void TDataModuleData::ChangePropertyBankAccount(int32_t propertyId, int32_t code) {
  for (const char* name : {"sqlChangePropertyExpenseBA", "sqlChangePropertyIncomeBA"})
    MoveToAccount(QueryByName(name), "PropertyId", propertyId, code);
  RefreshIfActive(Catalogue().tblExpense_());
}

void TDataModuleData::ChangeTenantBankAccount(int32_t tenantId, int32_t code) {
  MoveToAccount(Catalogue().sqlChangeTenantIncomeBA(), "TenantId", tenantId, code);
  MarkStale(Catalogue().sqlIncomeTenantList_());
}

// The rows of the owner (a property or tenant) not yet on the code move to it; the income views and
// the register, whose rows moved, are read again.
void TDataModuleData::MoveToAccount(dezivadb::TDEZIVAQuery& update, const std::string& ownerParam,
                                    int32_t owner, int32_t code) {
  Param(update, "BankAccountId").SetAsInteger(code);
  Param(update, ownerParam).SetAsInteger(owner);
  Param(update, "BankAccountId1").SetAsInteger(code);
  update.ExecSQL();
  RefreshIfActive(Catalogue().tblIncome_());
  Catalogue().sqlAccounts_().Close();
  Catalogue().sqlAccountTotals_().Close();
}

void TDataModuleData::sqlProperty_BankAccountIdChange(tvds::TField& field) {
  if (!field.DataSet() || !Editing(*field.DataSet())) return;
  PropertyBankAccountChanged = true;
  PropertyBankAccountId = field.AsInteger();
  EnableRecordViewEditor("rvProperty", "CheckBoxUpdatePropertyBA");
}

}  // namespace tvdata
