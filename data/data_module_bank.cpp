// TDataModuleData: bank accounts, the bank register and its balances, bank items, and the
// propagation of account codes to income and expense rows.

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "data/services/bank_register.h"
#include "data/shell_services.h"
#include "data/utilities.h"

namespace tvdata {

void TDataModuleData::WireBankHandlers() {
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

void TDataModuleData::OpenAccountRegister(bool force) {
  FBankRegister->OpenAccountRegister(force);
}

double TDataModuleData::BankOpeningBalance() const {
  return FBankRegister->OpeningBalance();
}

double TDataModuleData::BankClosingBalance() const {
  return FBankRegister->ClosingBalance();
}

void TDataModuleData::RefreshBankRegister() {
  FBankRegister->RefreshBankRegister();
}

void TDataModuleData::OpenBankAccounts(int lowestCode) {
  FBankRegister->OpenBankAccounts(lowestCode);
}

void TDataModuleData::sqlBankItem_NewRecord(tvds::TDataSet& dataSet) {
  FBankRegister->sqlBankItem_NewRecord(dataSet);
}

// ---- bank items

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
  return FBankRegister->DeleteBankItem(itemId);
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
  FBankRegister->FillMissingBankAccounts();
}

void TDataModuleData::ChangePropertyBankAccount(int32_t propertyId, int32_t code) {
  FBankRegister->ChangePropertyBankAccount(propertyId, code);
}

void TDataModuleData::ChangeTenantBankAccount(int32_t tenantId, int32_t code) {
  FBankRegister->ChangeTenantBankAccount(tenantId, code);
}

void TDataModuleData::sqlProperty_BankAccountIdChange(tvds::TField& field) {
  if (!field.DataSet() || !Editing(*field.DataSet())) return;
  PropertyBankAccountChanged = true;
  PropertyBankAccountId = field.AsInteger();
  EnableRecordViewEditor("rvProperty", "CheckBoxUpdatePropertyBA");
}

}  // namespace tvdata
