// TDataModuleData: bank accounts and the register (data/services/bank_register.h), the bank
// items' dialog and the register's actions (data/flows/bank_item_flow.h).

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/data_module_rows.h"
#include "data/flows/bank_item_flow.h"
#include "data/flows/record_view_host.h"
#include "data/services/bank_register.h"

namespace tvdata {

// Notes a change of bank account on a property under edit, and passes the register and bank item
// calls to their own parts. The change handler is attached each time the property dataset opens,
// to the field object that exists then. It stores a changed flag and the account id in the module
// and enables a check box in the property view. The remaining methods hold no logic and forward
// their arguments and results unchanged.
void TDataModuleData::WireBankHandlers() {
  Catalogue().sqlProperty_().AfterOpen = [this](tvds::TDataSet& dataSet) {
    if (tvds::TField* account = dataSet.FindField("BankAccountId"))
      // While a property is edited a change of its account offers "UpdateAccounts".
      account->OnChange = [this](tvds::TField& field) {
        // A field without a dataset, or one whose dataset is not being edited, leaves the flag,
        // the id and the check box alone.
        if (!field.DataSet() || !Editing(*field.DataSet())) return;
        SetPropertyBankAccountChanged(true);
        // Read at every change, so after several changes in one edit the id is that of the last
        // account chosen.
        SetPropertyBankAccountId(field.AsInteger());
        FParts->FRecordViews->EnableEditor("rvProperty", "CheckBoxUpdatePropertyBA", true);
      };
  };
}

void TDataModuleData::OpenAccountRegister(bool force) {
  FParts->FBankRegister->OpenAccountRegister(force);
}

double TDataModuleData::BankOpeningBalance() const {
  return FParts->FBankRegister->OpeningBalance();
}

double TDataModuleData::BankClosingBalance() const {
  return FParts->FBankRegister->ClosingBalance();
}

void TDataModuleData::RefreshBankRegister() {
  FParts->FBankRegister->RefreshBankRegister();
}

void TDataModuleData::ActionBankAccountItemEditExecute() {
  FParts->FBankItem->ActionBankAccountItemEditExecute();
}

void TDataModuleData::ActionList1Update() {
  FParts->FBankItem->ActionList1Update();
}

void TDataModuleData::ChangeTenantBankAccount(int32_t tenantId, int32_t code) {
  FParts->FBankRegister->ChangeTenantBankAccount(tenantId, code);
}

}  // namespace tvdata
