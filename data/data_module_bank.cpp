// TDataModuleData: bank accounts and the register (data/services/bank_register.h), the bank
// items' dialog and the register's actions (data/flows/bank_item_flow.h).

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/flows/bank_item_flow.h"
#include "data/services/bank_register.h"

namespace tvdata {

void TDataModuleData::WireBankHandlers() {
  Catalogue().sqlProperty_().AfterOpen = [this](tvds::TDataSet& dataSet) {
    if (tvds::TField* account = dataSet.FindField("BankAccountId"))
      account->OnChange = [this](tvds::TField& field) { sqlProperty_BankAccountIdChange(field); };
  };
}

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

bool TDataModuleData::EditBankItem(int32_t itemId) {
  return FBankItem->EditBankItem(itemId);
}

bool TDataModuleData::DeleteBankItem(int32_t itemId, bool ask) {
  return FBankItem->DeleteBankItem(itemId, ask);
}

bool TDataModuleData::EditRegisterItem() {
  return FBankItem->EditRegisterItem();
}

void TDataModuleData::ActionBankAccountItemAddExecute() {
  FBankItem->ActionBankAccountItemAddExecute();
}

void TDataModuleData::ActionBankAccountItemEditExecute() {
  FBankItem->ActionBankAccountItemEditExecute();
}

void TDataModuleData::ActionBankAccountItemDeleteExecute() {
  FBankItem->ActionBankAccountItemDeleteExecute();
}

void TDataModuleData::ActionBankAccountOptionsExecute() {
  FBankItem->ActionBankAccountOptionsExecute();
}

void TDataModuleData::ActionList1Update() {
  FBankItem->ActionList1Update();
}

bool TDataModuleData::BankItemDialogClosing() const {
  return FBankItem->BankItemDialogClosing();
}

bool TDataModuleData::BankItemSavePayee() const {
  return FBankItem->BankItemSavePayee();
}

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
  SetPropertyBankAccountChanged(true);
  SetPropertyBankAccountId(field.AsInteger());
  EnableRecordViewEditor("rvProperty", "CheckBoxUpdatePropertyBA");
}

}  // namespace tvdata
