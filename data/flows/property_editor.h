#pragma once
// TPropertyEditor: the property, unit, owner and tenant records: their new
// rows, the property dialog rvProperty in its transaction, the units and owners
// dialogs, the tenant dialog, the tenant deletes with their summaries, the
// Active toggle, the calculated expiry, and the actions of the property and
// tenant screens with their enabling (wired when the editor is made).
//
// A write is reported to the change notices (Property and Units after the
// property dialog, Tenant after the tenant dialog, a delete or the Active
// toggle, with Income after a delete and the tenant dialog), so the open lists
// show it on their focused rows.
//
// What other flows own (the recycle bin, the summaries, the bank accounts, the
// row dialogs, the filter lists) comes as hooks the facade wires; so does the
// property's account change that the account box of the dialog notes (its state
// is the facade's while the bank-account flow writes it). The context, the
// shell, the host and the hooks outlive the editor. GUI thread only; not
// copyable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/flows/record_view_host.h"
#include "data/services/service_context.h"
#include "data/shell_services.h"

namespace tvdata {

class TPropertyEditor {
 public:
  struct THooks {
    // The row to the recycle bin after the question, with its children (the
    // property's, the tenant's); whether it went.
    std::function<bool(tvds::TDataSet& property)> RecycleProperty;
    std::function<bool(tvds::TDataSet& tenant)> RecycleTenant;
    std::function<void(int propertyId, int tenantId, int flags)> UpdateSummaries;
    std::function<std::optional<double>(const std::string& editor)> EditorAmount;
    std::function<void()> CloseProRata;
    std::function<void(int lowestCode)> OpenBankAccounts;
    std::function<void(int32_t propertyId, int32_t code)> ChangePropertyBankAccount;
    std::function<bool(const std::string& dialog, const std::string& dataSource)> ShowRowDialog;
    std::function<void(int32_t tenantId, bool openList)> TenantBalanceChanged;
    std::function<void()> RefreshFilterLists;
    std::function<void()> RefreshFilterListsLater;
    std::function<void()> RefreshScreen;
    std::function<int32_t()> CurrentPropertyId;
    // The property's account change while the dialog is up: whether "Update
    // existing" moves the rows booked, and to which account.
    bool& BankAccountChanged;
    int32_t& BankAccountId;
  };

  TPropertyEditor(TServiceContext& context, TShellServices& shell, TRecordViewHost& views, THooks hooks);
  TPropertyEditor(const TPropertyEditor&) = delete;
  TPropertyEditor& operator=(const TPropertyEditor&) = delete;

  // rvProperty on the property (-1: a new one) in one transaction over every
  // table: on Cancel everything done in it rolls back; on OK the row is posted,
  // a new property takes the units this dialog entered (none of another
  // session's), a property without units gets the unit "-", and the commit
  // follows. Any failure up to the commit rolls back, leaves no row in edit and
  // passes on. Then, for "Update existing" with a changed account, the
  // property's expenses and income move to it. False when cancelled or when the
  // property is not there.
  bool EditProperty(int32_t propertyId);
  // The id of the property EditProperty stored last (the posted row's, never
  // the table's newest).
  int32_t LastPropertyId() const { return FLastPropertyId; }
  // The PropertyId of the row focused in tblProperty_; the screens' current one
  // while it is closed.
  int32_t FocusedPropertyId();
  void OpenProperty(int32_t propertyId);
  void RefreshPropertyDetail();
  void NewProperty(tvds::TDataSet& dataSet);
  // The money edits' amounts into Mortgage and Value; whether "Update existing"
  // moves accounts.
  void BeforePostProperty(tvds::TDataSet& dataSet);
  void NewUnit(tvds::TDataSet& dataSet);
  // The units dialog over tblPropertyUnits_; NoUnits follows the number of unit
  // rows.
  void EditUnits();
  void ShowOwners();

  // The tenant dialog on the tenant (-1: a new one under the property, -1
  // none), then the lists read again with the saved tenant focused. False when
  // cancelled.
  bool EditTenantRecord(int32_t propertyId, int32_t tenantId);
  // The property's CurrentTenantId := its highest tenant id.
  void UpdateCurrentTenant(int32_t propertyId);
  static void NewTenant(tvds::TDataSet& dataSet);
  // Days from today to the tenancy's end (TenancyEnd, else the default length
  // from its start); null when the start is that end, or without start and end.
  void TenantCalcFields(tvds::TDataSet& dataSet);
  // The tenant to the recycle bin with its income (asking first), then the
  // property's summaries. False when declined or without such a tenant.
  bool DeleteTenant(int32_t tenantId);
  // The focused tenant of the list (sqlTenantList_, sqlPropertyTenant_), as
  // DeleteTenant.
  void DeleteFocusedTenant(tvds::TDataSet& list);
  void ToggleTenantActive();

  void UpdatePropertyAction(TDataAction& action);
  void UpdatePropertyTenantActions();
  void UpdateTenantEditActions();
  void UpdateTenantAddActions();
  void UpdateTenantActiveAction();

 private:
  void WireRows();
  void WireActions();

  TServiceContext& FContext;
  TShellServices& FShell;
  THooks FHooks;
  int32_t FLastPropertyId = 0;
  // The units the open property dialog inserted (their UnitIds), and whether a
  // unit row being posted is new.
  std::vector<int32_t> FDialogUnitIds;
  bool FUnitInserting = false;
};

}  // namespace tvdata
