#pragma once
// TdlgEditTenant ("Tenant Details"): the modal editor of one Tenant row, the person in the group
// "  Tenant  " and the tenancy and rent in "  Property  ", two record-view panels over the live
// one-row query sqlTenant_ on the primary database (every post goes to the database at once).
//
// - EditTenant(propertyId, tenantId): tenantId -1 inserts a tenant under the property (-1: none
//   preset) with the user's defaults; any other id edits that tenant. An existing tenant keeps its
//   property, pro-rata tick and next due date; one with rent rates changes rent, rent start and
//   period only through the rent rates dialog ("View Rent Rates").
// - OK: the editors written, the unit text matched against the property's units (ignoring case),
//   the required fields walked in the order Property (a negative id is empty), Tenancy Start Date,
//   Rent Period, Rent Start Date, Payments in Advance, Last Name, First Name ("<label> is
//   required.", the field focused), then the post. A unit the property lacks is appended inside
//   one transaction with the post (over Tenant and Units): a refused post, Cancel or a closed
//   window leave no Units row. A refused OK keeps the dialog open with everything typed.
// - After OK: "Update existing" moves the tenant's income rows to its new account; a new tenant
//   hands back the TenantId of the row this dialog posted (never the table's newest id, which
//   another session may have moved) and gets its first charge: pro-rated through the income
//   dialog when "Pro rate initial rent" is ticked with a first full period, else a full rent
//   "Rent Due" at the rent start (nothing for a rent of 0).
// - Cancel and the window's close discard the pending edit.
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <cstdint>
#include <string>

#include "data/data_module.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/widgets/editors/editor_factory.h"

class QCheckBox;
class QGroupBox;

namespace tvwidgets {
class TDBCheckBox;
class TDBDateEdit;
class TDBLookupCombo;
class TDBMoneyEdit;
class TRecordViewPanel;
struct TRecordViewRow;
}  // namespace tvwidgets

namespace tvui {

class TqrwBitBtn;

class TdlgEditTenant : public QDialog {
 public:
  explicit TdlgEditTenant(tvdata::TDataModuleData& module);
  ~TdlgEditTenant() override;

  // The shell service's answer: a dialog of its own for the call.
  static bool EditTenant(tvdata::TDataModuleData& module, int32_t propertyId, int32_t& tenantId);
  bool Run(int32_t propertyId, int32_t& tenantId);

  dezivadb::TDEZIVAQuery sqlTenant_;
  tvds::TDataSource DataSourceTenant;
  dezivadb::TDEZIVAQuery sqlRentPeriod_;
  dezivadb::TDEZIVAQuery sqlTitle_;
  dezivadb::TDEZIVAQuery sqlBankAccounts_;
  dezivadb::TDEZIVATable tblPropertyUnits_;

  QGroupBox* GroupTenant = nullptr;
  QGroupBox* GroupProperty = nullptr;
  tvwidgets::TRecordViewPanel* wwRecordViewPanel1 = nullptr;
  tvwidgets::TRecordViewPanel* wwRecordViewPanel2 = nullptr;
  tvwidgets::TDBLookupCombo* lookupTitle = nullptr;
  tvwidgets::TDBLookupCombo* luComboBankAccount = nullptr;
  tvwidgets::TDBCheckBox* CheckUpdateAccounts = nullptr;
  tvwidgets::TDBLookupCombo* luComboTenantProperty = nullptr;
  tvwidgets::TDBLookupCombo* lookupUnit = nullptr;
  tvwidgets::TDBLookupCombo* lookupRentalPeriods = nullptr;
  tvwidgets::TDBMoneyEdit* DBMoneyEditCurrentRent = nullptr;
  tvwidgets::TDBCheckBox* CheckProRata = nullptr;
  tvwidgets::TDBDateEdit* DatePickerFirstFullPeriod = nullptr;
  tvwidgets::TDBMoneyEdit* DBMoneyEditDeposit = nullptr;
  tvwidgets::TDBMoneyEdit* DBMoneyEditDepositReturned = nullptr;
  TqrwBitBtn* BitBtn2 = nullptr;  // OK
  TqrwBitBtn* BitBtn1 = nullptr;  // Cancel
  TqrwBitBtn* btnRentRates = nullptr;

 private:
  void MakeFields();
  void BuildPanels();
  tvwidgets::TRecordViewPanel* MakePanel(const char* name, bool first, int memoLines);
  void wwRecordViewPanel1AfterCreateControl(const tvds::TField& field, tvwidgets::TRecordViewRow& row);
  void WireEditors();
  // The row of the field in either panel (nullptr when neither shows it).
  const tvwidgets::TRecordViewRow* RowOf(const std::string& field) const;

  // OK: throws tvds::EAbort (silently) or the refusal's error when the dialog must stay open.
  void BitBtn2Click();
  // The first required field the user left empty; false (warned, focused) when there is one.
  bool CheckRequired();
  void PostWithUnit();
  void btnRentRatesClick();
  void CheckProRataClick();
  void sqlTenant_NewRecord(tvds::TDataSet& dataSet);
  void sqlTenant_BeforePost(tvds::TDataSet& dataSet);
  void sqlTenant_CalcFields(tvds::TDataSet& dataSet);
  void sqlTenant_TenancyStartChange(tvds::TField& field);
  void sqlTenant_TenancyStartValidate(tvds::TField& field);
  void sqlTenant_BankAccountIdChange(tvds::TField& field);
  // Matches the unit text to the property's units; with fillRent a rent of 0 takes the unit's.
  void SyncUnit(bool fillRent);
  // The located unit row for the text (ignoring case); false when the property lacks it.
  bool LocateUnit(const std::string& text);
  bool Adding() const;

  tvdata::TDataModuleData& FModule;
  tvwidgets::TEditorContext FContext;
  bool FAdding = false;
  bool FProRata = false;
  int FRentPeriod = 0;
  int32_t FPropertyId = -1;
  int32_t FTenantId = -1;
  int64_t FRent = 0;
  tvds::TDateTime FRentStartDate = 0;
  tvds::TDateTime FFirstFullPeriod = 0;
  bool FUpdateAccounts = false;
  int32_t FBankAccountId = -2;
  std::string FLastUnit;
};

}  // namespace tvui
