// TDataModuleData: the property, unit, owner and tenant records: their new rows, the property
// dialog in its transaction, the tenant dialog, the tenant deletes with their summaries, the
// Active toggle, the calculated expiry, and the actions of the property and tenant screens with
// their enabling.

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// An integer field's value, 0 when it is null.
int32_t FieldInteger(tvds::TDataSet& dataSet, const char* name) {
  tvds::TField& field = dataSet.FieldByName(name);
  return field.IsNull() ? 0 : field.AsInteger();
}

}  // namespace

// Binds dataset events and actions to this object by name. The handlers capture this, so the
// module has to live as long as they can still be called. Several actions share one body, so a
// menu entry and its screen button behave alike.
void TDataModuleData::WirePropertyAndTenant() {
  SetNewRecordHandler("sqlProperty_NewRecord",
                      [this](tvds::TDataSet& dataSet) { sqlProperty_NewRecord(dataSet); });
  SetNewRecordHandler("sqlTenantList_NewRecord",
                      [this](tvds::TDataSet& dataSet) { sqlTenantList_NewRecord(dataSet); });
  Catalogue().sqlProperty_().BeforePost = [this](tvds::TDataSet& dataSet) {
    sqlProperty_BeforePost(dataSet);
  };

  // The property dialog moves only the units it inserted itself to a new property.
  dezivadb::TDEZIVATable& units = Catalogue().tblPropertyUnits_();
  units.OnNewRecord = [this](tvds::TDataSet& dataSet) { tblPropertyUnits_NewRecord(dataSet); };
  // The insert state is over once the row is stored, so it is noted here for AfterPost, where the
  // new id can be read.
  units.BeforePost = [this](tvds::TDataSet& dataSet) {
    FUnitInserting = dataSet.State() == tvds::TDataSetState::dsInsert;
  };
  units.AfterPost = [this, &units](tvds::TDataSet&) {
    // An edited unit does not join the list, so EditProperty moves just the rows that were
    // inserted and received an id above 0.
    if (FUnitInserting && units.LastInsertedId() > 0) FDialogUnitIds.push_back(units.LastInsertedId());
    FUnitInserting = false;
  };

  for (const char* name : {"tblProperty_", "tblOwners_"})
    DataSet(name)->AfterPost = [this](tvds::TDataSet&) { RefreshPropertyDetail(); };
  dezivadb::TDEZIVAQuery& propertyTenants = Catalogue().sqlPropertyTenant_();
  // The filter is set again before every open, so the property's tenant list leaves out deleted
  // and inactive tenants even if something changed the filter meanwhile.
  propertyTenants.BeforeOpen = [this](tvds::TDataSet& dataSet) {
    EnsurePersistentFields(static_cast<dezivadb::TDEZIVADBDataSet&>(dataSet));
    dataSet.SetFilterText("IsDeleted = false and (Active)");
    dataSet.SetFiltered(true);
  };
  const auto staleTenantChooser = [this](tvds::TDataSet&) { MarkStale(Catalogue().sqlIncomeTenantList_()); };
  propertyTenants.AfterPost = staleTenantChooser;
  propertyTenants.AfterDelete = staleTenantChooser;
  Catalogue().sqlTenantList_().OnCalcFields = [this](tvds::TDataSet& dataSet) {
    sqlTenantList_CalcFields(dataSet);
  };

  // ---- executes
  const auto execute = [this](const char* name, std::function<void()> body) {
    // The body is moved into the handler, which then owns it; the local variables of this method
    // are gone when the action runs.
    Action(name)->SetOnExecute([body = std::move(body)](TDataAction&) { body(); });
  };
  // An id of -1 asks EditProperty for a new row instead of an existing one.
  for (const char* name : {"ActionPropertyAdd", "ActionMenuAddProperty"})
    execute(name, [this] { EditProperty(-1); });
  execute("ActionPropertyEdit", [this] { EditProperty(FocusedPropertyId()); });
  execute("ActionPropertyDelete", [this] {
    // SendToRecycleBin returns false when the user declines, and the list is then left as it is.
    if (SendToRecycleBin(Catalogue().tblProperty_(), true, TRecycleCascade::Property))
      RefreshDataSet(Catalogue().sqlPropertyList_());
  });
  for (const char* name : {"ActionPropertyAssets", "ActionMenuAddAssets"})
    execute(name, [this] { FServices.Shell.EditPropertyItems(TPropertyItems::Assets, FocusedPropertyId()); });
  for (const char* name : {"ActionPropertyDimensions", "ActionMenuAddDimensions"})
    execute(name,
            [this] { FServices.Shell.EditPropertyItems(TPropertyItems::Dimensions, FocusedPropertyId()); });
  execute("ActionOwners", [this] { ShowOwners(); });
  for (const char* name : {"ActionTenantAdd", "ActionMenuAddTenant"})
    execute(name, [this] {
      // Both ids are -1: no property is preset and the tenant is new.
      EditTenantRecord(-1, -1);
      Catalogue().sqlTenantList_().Open();
    });
  execute("ActionTenantEdit", [this] {
    dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
    if (HasRecords(tenants)) EditTenantRecord(-1, FieldInteger(tenants, "TenantId"));
  });
  execute("ActionTenantDelete", [this] { ActionTenantDeleteExecute(); });
  execute("ActionPropertyTenantAdd", [this] { EditTenantRecord(FocusedPropertyId(), -1); });
  execute("ActionPropertyTenantEdit", [this] {
    dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlPropertyTenant_();
    if (HasRecords(tenants)) EditTenantRecord(FocusedPropertyId(), FieldInteger(tenants, "TenantId"));
  });
  execute("ActionPropertyTenantDelete", [this] { ActionPropertyTenantDeleteExecute(); });
  // From the property screen's tenant list: the tenant list and that list are read again.
  const auto underProperty = [this](bool edit) {
    dezivadb::TDEZIVAQuery& propertyTenant = Catalogue().sqlPropertyTenant_();
    // Editing needs a current row, while adding must also work from an empty list.
    if (edit && !HasRecords(propertyTenant)) return;
    // The property goes in as -1 even though the call comes from the property screen, so
    // EditTenantRecord does not call UpdateCurrentTenant on this path. ActionPropertyTenantAdd
    // passes the focused property and can reach it.
    EditTenantRecord(-1, edit ? FieldInteger(propertyTenant, "TenantId") : -1);
    Catalogue().sqlTenantList_().Open();
    RefreshDataSet(propertyTenant);
  };
  execute("ActionTenantAdd_Property", [underProperty] { underProperty(false); });
  execute("ActionTenantEdit_Property", [underProperty] { underProperty(true); });
  execute("ActionTenantActive", [this] { ActionTenantActiveExecute(); });

  // ---- enabling
  for (const char* name :
       {"ActionIncomeAdd", "ActionPropertyEdit", "ActionPropertyDelete", "ActionPropertyNotes",
        "ActionPropertyTenantAdd", "ActionExpenseAdd24", "ActionExpenseAdd16", "ActionTblPropertyNotes",
        "ActionPropertyAssets", "ActionPropertyDimensions", "ActionExpenseAddRecurring"})
    Action(name)->SetOnUpdate([this](TDataAction& action) { ActionPropertyEditUpdate(action); });
  for (const char* name : {"ActionPropertyTenantEdit", "ActionPropertyTenantDelete"}) {
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionPropertyTenantEditUpdate(); });
    // Both start disabled, so they cannot be used before the first update has looked at the tenant
    // list.
    Action(name)->SetEnabled(false);
  }
  for (const char* name : {"ActionTenantEdit", "ActionTenantEdit_Property"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionTenantEditUpdate(); });
  for (const char* name : {"ActionTenantAdd", "ActionTenantAdd_Property"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionTenantAddUpdate(); });
  Action("ActionTenantActive")->SetOnUpdate([this](TDataAction&) { ActionTenantActiveUpdate(); });
  // The executes of the e-mail actions are the mail's; they are always offered.
  for (const char* name : {"ActionTenantEmail", "ActionTenantEmail_Property"})
    Action(name)->SetOnUpdate([](TDataAction& action) { action.SetEnabled(true); });
}

// Prefers the row under the cursor of the property table. When that table has no records to offer,
// the remembered CurrentPropertyId stands in, so the property actions still have an id to work
// with.
int32_t TDataModuleData::FocusedPropertyId() {
  dezivadb::TDEZIVATable& properties = Catalogue().tblProperty_();
  return HasRecords(properties) ? FieldInteger(properties, "PropertyId") : CurrentPropertyId;
}

// ---- new rows

void TDataModuleData::sqlProperty_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  // A new property counts one unit from the start, which agrees with the unit that EditProperty
  // adds when none was entered. The -1 in the two id fields below stands for no bank account and
  // no owner.
  dataSet.FieldByName("NoUnits").SetAsInteger(1);
  dataSet.FieldByName("BankAccountId").SetAsInteger(-1);
  dataSet.FieldByName("OwnerId").SetAsInteger(-1);
}

void TDataModuleData::sqlTenantList_NewRecord(tvds::TDataSet& dataSet) {
  // The shared handler's datasets do not all select the column.
  if (tvds::TField* deleted = dataSet.FindField("IsDeleted")) deleted->SetAsBoolean(false);
}

void TDataModuleData::tblPropertyUnits_NewRecord(tvds::TDataSet& dataSet) {
  dezivadb::TDEZIVAQuery& property = Catalogue().sqlProperty_();
  // With no property open there is nothing to attach the unit to, and PropertyId is left unset
  // here.
  if (!property.Active()) return;
  // A property being inserted has no id yet: its units wait under -1 until it is posted.
  const bool inserting = property.State() == tvds::TDataSetState::dsInsert;
  dataSet.FieldByName("PropertyId").SetAsInteger(inserting ? -1 : FieldInteger(property, "PropertyId"));
}

// ---- the property dialog

void TDataModuleData::OpenProperty(int32_t propertyId) {
  dezivadb::TDEZIVAQuery& property = Catalogue().sqlProperty_();
  // The query is closed first because a new parameter value takes effect only when it is opened
  // again.
  property.Close();
  Param(property, "PropertyId").SetAsInteger(propertyId);
  property.Open();
}

void TDataModuleData::RefreshPropertyDetail() {
  RefreshDataSet(Catalogue().sqlProperty_(), false);
}

void TDataModuleData::sqlProperty_BeforePost(tvds::TDataSet& dataSet) {
  // An editor that yields no amount leaves its field untouched, so a missing figure does not
  // overwrite the stored one with zero.
  for (const auto& [editor, field] :
       {std::pair{"DBEditMortgage", "Mortgage"}, std::pair{"DBEditValue", "Value"}})
    if (const std::optional<double> amount = EditorAmount(editor))
      dataSet.FieldByName(field).SetAsCurrency(ToCurrency(*amount));
  // The step below can clear PropertyBankAccountChanged but not raise it; it must already have
  // been set while the dialog was open. With the flag set in an edit, going from account 3 to 5
  // keeps it, while 3 to 3 clears it, as does a post from an insert.
  tvds::TField& account = dataSet.FieldByName("BankAccountId");
  // Only an edit moves the rows already booked, and only to an account other than the one before.
  PropertyBankAccountChanged = PropertyBankAccountChanged && dataSet.State() == tvds::TDataSetState::dsEdit &&
                               account.Value() != account.OldValue();
  // Stored on every post, but EditProperty reads it only while the flag is still set.
  PropertyBankAccountId = account.IsNull() ? -1 : account.AsInteger();
}

// Runs the property dialog in one transaction and returns true only if it was accepted and
// committed. An id of -1 adds a property. The lookups and units are opened before the transaction
// starts; the lists and the bank account change follow after the commit, so they work on stored
// data.
bool TDataModuleData::EditProperty(int32_t propertyId) {
  const bool adding = propertyId == -1;
  dezivadb::TDEZIVAQuery& property = Catalogue().sqlProperty_();
  dezivadb::TDEZIVATable& units = Catalogue().tblPropertyUnits_();
  OpenProperty(propertyId);
  if (!adding && property.IsEmpty()) return false;  // gone since the list showed it
  // Cleared before the dialog, so a flag left from earlier cannot move this property's booked
  // rows.
  PropertyBankAccountChanged = false;
  if (adding) property.Insert();
  // When adding, the property is already in insert state here, so a failed open must not leave
  // that row behind.
  CancelOnFailure(property, [&] {
    OpenWithParam(Catalogue().sqlOwners_(), tvds::TVariant(adding ? -1 : FieldInteger(property, "OwnerId")),
                  true);
    CloseProRata();
    OpenBankAccounts(-1);
    // For a new property the filter reads PropertyId = -1, the same value
    // tblPropertyUnits_NewRecord writes, so units entered in the dialog show up before the
    // property has an id.
    units.SetFilterText("PropertyId = " + std::to_string(propertyId));
    units.SetFiltered(true);
    units.Open();
  });

  // Ids from an earlier dialog would otherwise be moved to this property.
  FDialogUnitIds.clear();
  int32_t id = propertyId;
  bool ok = false;
  {
    // Declared outside the try so that the handler can still reach it, and started inside so that
    // a failed start is cleaned up too; the guard is then empty.
    std::optional<TTransactionGuard> guard;
    try {
      guard.emplace(DbPrimary());
      ok = ShowRowDialog("rvProperty", "DataSourceProperty");
      if (ok) {
        if (adding) {
          // The posted row's own id: another session may have added a property since.
          id = property.LastInsertedId();
          if (id <= 0) throw std::logic_error("The new property was stored without an id");
          // Both conditions count: other units may also be waiting under -1, and only the ids
          // collected by this dialog may move. With ids 41 and 42 and new property 7, those two
          // rows go from -1 to 7 and the rest stay.
          for (const int32_t unit : FDialogUnitIds)
            ExecSqlFmt("update Units set PropertyId = %d where PropertyId = -1 and UnitId = %d", id, unit);
          RefreshDataSet(units);
        }
        // Keeps the rule that a stored property has at least one unit. It runs for edits as well,
        // so removing the last unit in the dialog brings in a '-' unit before the commit.
        if (QueryInteger("select count(*) from Units where PropertyId = " + std::to_string(id)) == 0)
          ExecSqlFmt("insert into Units (PropertyId, Name, Description) values (%d, '-', '-')", id);
        guard->Commit();
      } else {
        guard->Rollback();
      }
    } catch (...) {
      // Nothing of the dialog stays: no row in edit, no transaction holding its locks.
      if (Editing(property)) property.Cancel();
      if (Editing(units)) units.Cancel();
      try {
        if (guard) guard->Rollback();
        RefreshDataSet(units);
      } catch (...) {
        // The failure that ended the dialog is the one to report.
      }
      // The account change was not stored, so its flag must not survive to a later dialog.
      PropertyBankAccountChanged = false;
      throw;
    }
  }
  if (!ok) {
    PropertyBankAccountChanged = false;
    RefreshDataSet(units);  // the units it entered went with the rollback
    return false;
  }
  // Remembered only after the commit, so it does not point at a property that was rolled back.
  FLastPropertyId = id;
  // A new property also has to appear in the choosers and filter lists; an edit skips these
  // refreshes.
  if (adding) {
    RefreshDataSet(Catalogue().sqlPropertyList_());
    Catalogue().sqlIncomeTenantList_().Close();
    RefreshFilterLists();
    RefreshDataSet(Catalogue().sqlFilterProperty_());
    Catalogue().tblExpense_().Close();
    RefreshScreen();
  }
  if (PropertyBankAccountChanged) {
    // Cleared before the call, so a failure inside it does not leave the flag set. The call comes
    // after the guard's commit, and a failure there does not undo the property's own changes.
    PropertyBankAccountChanged = false;
    ChangePropertyBankAccount(id, PropertyBankAccountId);
  }
  dezivadb::TDEZIVATable& properties = Catalogue().tblProperty_();
  RefreshDataSet(properties, true);
  // Puts the cursor on the new row, so FocusedPropertyId returns the property just added.
  if (adding) properties.Locate("PropertyId", tvds::TVariant(id), 0);
  return true;
}

// Brings NoUnits in line with the units present once the units dialog is closed. With NoUnits at 1
// and three units in the table it becomes 3; the property stays in edit and is not posted here.
void TDataModuleData::ComboPropertyUnitsCustomDlg() {
  FServices.Shell.EditUnits();
  dezivadb::TDEZIVATable& units = Catalogue().tblPropertyUnits_();
  dezivadb::TDEZIVAQuery& property = Catalogue().sqlProperty_();
  // A new property on an otherwise empty query still has a row to write to, hence the extra test
  // for editing.
  if (!property.Active() || (property.IsEmpty() && !Editing(property))) return;
  const int count = units.Active() ? units.GetExactRecordCount() : 0;
  tvds::TField& noUnits = property.FieldByName("NoUnits");
  // An equal count returns early, so the property is not put into edit for nothing; a null count
  // is always written.
  if (!noUnits.IsNull() && noUnits.AsInteger() == count) return;
  if (!Editing(property)) property.Edit();
  noUnits.SetAsInteger(count);
}

void TDataModuleData::ShowOwners() {
  FServices.Shell.ShowOwners();
  RefreshDataSet(Catalogue().tblOwners_());
  // The property table is read again as well as the owners, since the owners may have changed in
  // the dialog.
  RefreshDataSet(Catalogue().tblProperty_(), true);
}

// ---- tenants

bool TDataModuleData::EditTenantRecord(int32_t propertyId, int32_t tenantId) {
  // Goes in as the given id and may be replaced by the shell. If it is still -1 after a successful
  // dialog and a property was given, the property's current tenant is updated through the query
  // instead.
  int32_t saved = tenantId;
  if (!FServices.Shell.EditTenant(propertyId, saved)) return false;
  if (saved == -1 && propertyId != -1) UpdateCurrentTenant(propertyId);
  // Everything from here on runs only after a successful dialog. The tenant chooser is just marked
  // stale, and the filter lists are left for later.
  RefreshDataSet(Catalogue().tblProperty_());
  RefreshDataSet(Catalogue().tblIncome_());
  TenantBalanceChanged(saved, true);
  MarkStale(Catalogue().sqlIncomeTenantList_());
  RefreshScreen();
  RefreshFilterListsLater();
  return true;
}

void TDataModuleData::UpdateCurrentTenant(int32_t propertyId) {
  dezivadb::TDEZIVAQuery& update = Catalogue().sqlUpdatePropertyTenant();
  Param(update, "propertyid").SetAsInteger(propertyId);
  update.ExecSQL();
}

void TDataModuleData::sqlTenantList_CalcFields(tvds::TDataSet& dataSet) {
  tvds::TField* expiry = dataSet.FindField("Expiry");
  // Not every dataset using this handler need have the calculated column.
  if (!expiry) return;
  // Cleared first, so each early return below leaves the expiry empty instead of showing an old
  // number.
  expiry->Clear();
  tvds::TField& start = dataSet.FieldByName("TenancyStart");
  tvds::TField& end = dataSet.FieldByName("TenancyEnd");
  // Without either date there is no tenancy to run out.
  if (start.IsNull() && end.IsNull()) return;
  const TDateTime today = FServices.Clock.Today();
  // A missing end date is worked out from the start by the settings. The start cannot be null in
  // that branch, because the case of both being null has already returned.
  const TDateTime ends =
      end.IsNull() ? FServices.Settings.CalcTenancyEndDate(start.AsDateTime()) : end.AsDateTime();
  // An end equal to the start leaves no term to count down.
  if (!start.IsNull() && start.AsDateTime() == ends) return;
  // Without an end date of its own the default length only describes the first term: once that
  // has passed the tenancy runs on with no end, and nothing is counted down.
  if (end.IsNull() && ends < today) return;
  // Whole days left, with any part of a day cut off toward zero. With today at 45000, an end of
  // 45030 gives 30, and a stored end of 44995 gives -5; a computed end of 44995 has already
  // returned above.
  expiry->SetAsInteger(static_cast<int32_t>(std::trunc(ends - today)));
}

bool TDataModuleData::DeleteTenant(int32_t tenantId) {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  // Read again first, so that the search runs on current rows and a tenant already gone ends the
  // call with false.
  RefreshDataSet(tenants, true);
  if (!tenants.Locate("TenantId", tvds::TVariant(tenantId), 0)) return false;
  // Must be read before the delete, since afterwards the cursor no longer stands on this tenant's
  // row.
  const int32_t propertyId = FieldInteger(tenants, "PropertyId");
  // The tenant and its income go in one transaction; the property's totals then leave its income
  // out, the income kinds as well as the expense kinds.
  if (!SendToRecycleBin(tenants, true, TRecycleCascade::Tenant)) return false;
  UpdateSummaries(propertyId, -2, 15);
  RefreshDataSet(Catalogue().sqlPropertyTenant_());
  MarkStale(Catalogue().sqlIncomeTenantList_());
  return true;
}

void TDataModuleData::ActionTenantDeleteExecute() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  if (HasRecords(tenants)) DeleteTenant(FieldInteger(tenants, "TenantId"));
}

void TDataModuleData::ActionPropertyTenantDeleteExecute() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlPropertyTenant_();
  // Only the id comes from the property's own list; DeleteTenant finds the row again in the full
  // tenant list and deletes it there.
  if (HasRecords(tenants)) DeleteTenant(FieldInteger(tenants, "TenantId"));
}

void TDataModuleData::ActionTenantActiveExecute() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  if (!HasRecords(tenants)) return;
  // Paired with EnableControls in the finishing step below; without that pairing the bound
  // controls would stay frozen.
  tenants.DisableControls();
  const bool active = ThenFinish(
      [&] {
        tvds::TField& field = tenants.FieldByName("Active");
        // A null counts as inactive, so the first toggle turns it to true; true becomes false and
        // false becomes true.
        const bool value = !(!field.IsNull() && field.AsBoolean());
        tenants.Edit();
        CancelOnFailure(tenants, [&] {
          field.SetAsBoolean(value);
          tenants.Post();
        });
        return value;
      },
      [&] { tenants.EnableControls(); });
  // The check mark follows the value just written, without waiting for the next update of the
  // action.
  Action("ActionTenantActive")->SetChecked(active);
}

// ---- enabling

void TDataModuleData::ActionPropertyEditUpdate(TDataAction& action) {
  dezivadb::TDEZIVATable& properties = Catalogue().tblProperty_();
  // A closed table leaves the action enabled, because FocusedPropertyId can then still fall back
  // on CurrentPropertyId. Only an open table without records disables it.
  action.SetEnabled(!properties.Active() || HasRecords(properties));
}

void TDataModuleData::ActionPropertyTenantEditUpdate() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlPropertyTenant_();
  const bool enabled = HasRecords(tenants) && !tenants.FieldByName("TenantId").IsNull();
  // Whichever of the two actions is updated sets both, so they stay in step.
  for (const char* name : {"ActionPropertyTenantEdit", "ActionPropertyTenantDelete"})
    Action(name)->SetEnabled(enabled);
}

void TDataModuleData::ActionTenantEditUpdate() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  const bool enabled = HasRecords(tenants) && !tenants.FieldByName("TenantId").IsNull();
  // One update sets the whole group. ActionIncomeAdd also has its own handler, which looks at the
  // property table, so a change to its rule has to take in both places.
  for (const char* name :
       {"ActionTenantEdit", "ActionTenantEdit_Property", "ActionTenantDelete", "ActionTenantNotes",
        "ActionViewRentRates", "ActionIncomeAdd", "ActionCalculateRents"})
    Action(name)->SetEnabled(enabled);
}

void TDataModuleData::ActionTenantAddUpdate() {
  // A tenant, expense or inspection needs a property to belong to, so here a closed or empty table
  // disables the group, unlike in ActionPropertyEditUpdate.
  const bool enabled = HasRecords(Catalogue().tblProperty_());
  for (const char* name : {"ActionTenantAdd", "ActionTenantAdd_Property", "ActionExpenseAdd24",
                           "ActionExpenseAdd16", "ActionInspectionAdd", "ActionPropertyEdit"})
    Action(name)->SetEnabled(enabled);
}

void TDataModuleData::ActionTenantActiveUpdate() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  TDataAction& action = *Action("ActionTenantActive");
  const bool enabled = HasRecords(tenants);
  action.SetEnabled(enabled);
  // The field is looked up only when there is a row. A missing column, a null or an empty list all
  // show as unchecked.
  tvds::TField* active = enabled ? tenants.FindField("Active") : nullptr;
  action.SetChecked(active && !active->IsNull() && active->AsBoolean());
}

}  // namespace tvdata
