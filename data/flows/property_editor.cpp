// TPropertyEditor: properties, units, owners and tenants: new rows, the
// property dialog in its transaction, the tenant dialog, tenant deletes, the
// Active toggle, the calculated expiry, and the actions of the property and
// tenant screens.

#include "data/flows/property_editor.h"

#include <cmath>
#include <stdexcept>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// An integer field's value, 0 when it is null.
int32_t FieldInteger(tvds::TDataSet& dataSet, const char* name) {
  // Null reads as 0, so a caller that must tell a missing id from a real one has to test IsNull
  // itself, as the enabling methods do for TenantId.
  tvds::TField& field = dataSet.FieldByName(name);
  return field.IsNull() ? 0 : field.AsInteger();
}

}  // namespace

TPropertyEditor::TPropertyEditor(TServiceContext& context, TShellServices& shell, TRecordViewHost& views,
                                 THooks hooks)
    : FContext(context), FShell(shell), FHooks(std::move(hooks)) {
  // The answer decides whether a field gets a control at all: a custom field the user has switched
  // off in the settings is left out of the dialog.
  views.SetBeforeCreate("rvPropertyBeforeCreateControl",
                        [&views](TRecordViewForm& form, const tvds::TField& field) {
                          return views.AcceptCustomField(form, field);
                        });
  // Runs while the form is being set up, so the box starts disabled each time the dialog opens and
  // cannot count as ticked until something enables it.
  views.SetInit("rvPropertyInitDialog", [](TRecordViewForm& form) {
    // Offered only once the property's account changes (the account field's
    // change).
    form.Editor("CheckBoxUpdatePropertyBA").Enabled = false;
    TRecordViewHost::StyleForm(form);
  });
  // Runs on Cancel as well as on OK. EditProperty clears the flag again when the dialog did not
  // end in OK, and BeforePostProperty narrows it further. Returning true never holds the dialog
  // open; the required-field check follows in TRecordViewHost::Close.
  views.SetClose("rvPropertyCloseDialog", [this](TRecordViewForm& form, bool) {
    // The box sits on a column the engine computes from the row, so its state
    // is the form's.
    const TRecordViewEditorState& box = form.Editor("CheckBoxUpdatePropertyBA");
    // Both tests are needed: a box that is ticked but disabled means the account was not changed,
    // and nothing may be moved then.
    FHooks.BankAccountChanged = box.Enabled && box.Checked;
    return true;
  });
  views.SetEditorClick("ComboPropertyUnits",
                       [this](TRecordViewForm&, const TRecordViewEditorState&) { EditUnits(); });
  WireRows();
  WireActions();
}

void TPropertyEditor::WireRows() {
  TDataCatalogue& catalogue = FContext.Catalogue;
  catalogue.SetNewRecordHandler("sqlProperty_NewRecord",
                                [this](tvds::TDataSet& dataSet) { NewProperty(dataSet); });
  catalogue.SetNewRecordHandler("sqlTenantList_NewRecord",
                                [](tvds::TDataSet& dataSet) { NewTenant(dataSet); });
  // This runs on every post of sqlProperty_, so the dialog's amounts and account change are
  // settled while the field's old value can still be read.
  catalogue.sqlProperty_().BeforePost = [this](tvds::TDataSet& dataSet) { BeforePostProperty(dataSet); };

  // The property dialog moves only the units it inserted itself to a new
  // property.
  dezivadb::TDEZIVATable& units = catalogue.tblPropertyUnits_();
  units.OnNewRecord = [this](tvds::TDataSet& dataSet) { NewUnit(dataSet); };
  // The state has to be noted before the post, because the dataset has left dsInsert by the time
  // AfterPost runs.
  units.BeforePost = [this](tvds::TDataSet& dataSet) {
    FUnitInserting = dataSet.State() == tvds::TDataSetState::dsInsert;
  };
  units.AfterPost = [this, &units](tvds::TDataSet&) {
    // Only a new row with a real id is remembered. Edited units already have their property and
    // must not be listed. The list grows on each such post, which is why EditProperty empties it
    // before it shows its dialog.
    if (FUnitInserting && units.LastInsertedId() > 0) FDialogUnitIds.push_back(units.LastInsertedId());
    FUnitInserting = false;
  };

  // A post in either table can change what the property detail shows, its own columns or its
  // owner's, so both lead to the same reread. The casts give the two table references one pointer
  // type for the list.
  for (tvds::TDataSet* table : {static_cast<tvds::TDataSet*>(&catalogue.tblProperty_()),
                                static_cast<tvds::TDataSet*>(&catalogue.tblOwners_())})
    table->AfterPost = [this](tvds::TDataSet&) { RefreshPropertyDetail(); };
  dezivadb::TDEZIVAQuery& propertyTenants = catalogue.sqlPropertyTenant_();
  propertyTenants.BeforeOpen = [this](tvds::TDataSet& dataSet) {
    // The downcast holds because this handler is attached only to sqlPropertyTenant_, which is a
    // TDEZIVAQuery.
    FContext.Catalogue.EnsurePersistentFields(static_cast<dezivadb::TDEZIVADBDataSet&>(dataSet));
    // The filter is set again on every open, so the property's tenant list leaves out deleted and
    // inactive tenants however it was opened.
    dataSet.SetFilterText("IsDeleted = false and (Active)");
    dataSet.SetFiltered(true);
  };
  // The income screen's tenant chooser shows tenants too, so a post or delete in this list makes
  // it out of date. EditTenantRecord and DeleteTenant mark it for the same reason.
  const auto staleTenantChooser = [this](tvds::TDataSet&) {
    MarkStale(FContext.Catalogue.sqlIncomeTenantList_());
  };
  propertyTenants.AfterPost = staleTenantChooser;
  propertyTenants.AfterDelete = staleTenantChooser;
  catalogue.sqlTenantList_().OnCalcFields = [this](tvds::TDataSet& dataSet) { TenantCalcFields(dataSet); };
}

void TPropertyEditor::WireActions() {
  TDataCatalogue& catalogue = FContext.Catalogue;
  // The body is moved into the action's handler, which lives on after this function returns.
  // Bodies may therefore capture this, but not the locals of WireActions by reference.
  const auto execute = [&catalogue](const char* name, std::function<void()> body) {
    catalogue.Action(name)->SetOnExecute([body = std::move(body)](TDataAction&) { body(); });
  };
  for (const char* name : {"ActionPropertyAdd", "ActionMenuAddProperty"})
    execute(name, [this] { EditProperty(-1); });
  execute("ActionPropertyEdit", [this] { EditProperty(FocusedPropertyId()); });
  execute("ActionPropertyDelete", [this] {
    // The notice is given only when the hook says the row went, so a declined question makes no
    // list read again.
    TNoticeBatch batch(FContext.Notices);
    if (FHooks.RecycleProperty(FContext.Catalogue.tblProperty_())) FContext.Notices.Wrote({"Property"});
  });
  for (const char* name : {"ActionPropertyAssets", "ActionMenuAddAssets"})
    execute(name, [this] { FShell.EditPropertyItems(TPropertyItems::Assets, FocusedPropertyId()); });
  for (const char* name : {"ActionPropertyDimensions", "ActionMenuAddDimensions"})
    execute(name, [this] { FShell.EditPropertyItems(TPropertyItems::Dimensions, FocusedPropertyId()); });
  execute("ActionOwners", [this] { ShowOwners(); });
  for (const char* name : {"ActionTenantAdd", "ActionMenuAddTenant"})
    execute(name, [this] {
      // No property and no tenant: the dialog starts a new tenant that is not tied to the focused
      // property. ActionPropertyTenantAdd passes the property instead.
      EditTenantRecord(-1, -1);
      FContext.Catalogue.sqlTenantList_().Open();
    });
  execute("ActionTenantEdit", [this] {
    dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
    if (HasRecords(tenants)) EditTenantRecord(-1, FieldInteger(tenants, "TenantId"));
  });
  execute("ActionTenantDelete", [this] { DeleteFocusedTenant(FContext.Catalogue.sqlTenantList_()); });
  execute("ActionPropertyTenantAdd", [this] { EditTenantRecord(FocusedPropertyId(), -1); });
  execute("ActionPropertyTenantEdit", [this] {
    dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlPropertyTenant_();
    if (HasRecords(tenants)) EditTenantRecord(FocusedPropertyId(), FieldInteger(tenants, "TenantId"));
  });
  execute("ActionPropertyTenantDelete",
          [this] { DeleteFocusedTenant(FContext.Catalogue.sqlPropertyTenant_()); });
  // From the property screen's tenant list: the tenant list and that list are
  // read again.
  const auto underProperty = [this](bool edit) {
    // Adding passes -1 and works on an empty list; editing needs a focused row and does nothing
    // without one. The result of the dialog is not looked at, so both lists are read again after
    // Cancel too.
    dezivadb::TDEZIVAQuery& propertyTenant = FContext.Catalogue.sqlPropertyTenant_();
    if (edit && !HasRecords(propertyTenant)) return;
    EditTenantRecord(-1, edit ? FieldInteger(propertyTenant, "TenantId") : -1);
    FContext.Catalogue.sqlTenantList_().Open();
    RefreshDataSet(propertyTenant);
  };
  // The lambda is captured by value, since the handlers run long after the local underProperty is
  // gone.
  execute("ActionTenantAdd_Property", [underProperty] { underProperty(false); });
  execute("ActionTenantEdit_Property", [underProperty] { underProperty(true); });
  execute("ActionTenantActive", [this] { ToggleTenantActive(); });

  // Only the enabling of these actions is set here. Some get their execute elsewhere: the two
  // property notes actions, for example, get it from TRecordViewHost.
  for (const char* name :
       {"ActionIncomeAdd", "ActionPropertyEdit", "ActionPropertyDelete", "ActionPropertyNotes",
        "ActionPropertyTenantAdd", "ActionExpenseAdd24", "ActionExpenseAdd16", "ActionTblPropertyNotes",
        "ActionPropertyAssets", "ActionPropertyDimensions", "ActionExpenseAddRecurring"})
    catalogue.Action(name)->SetOnUpdate([this](TDataAction& action) { UpdatePropertyAction(action); });
  for (const char* name : {"ActionPropertyTenantEdit", "ActionPropertyTenantDelete"}) {
    catalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdatePropertyTenantActions(); });
    // Both start disabled and stay so until an update finds a tenant in the property's list.
    catalogue.Action(name)->SetEnabled(false);
  }
  for (const char* name : {"ActionTenantEdit", "ActionTenantEdit_Property"})
    catalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdateTenantEditActions(); });
  for (const char* name : {"ActionTenantAdd", "ActionTenantAdd_Property"})
    catalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdateTenantAddActions(); });
  catalogue.Action("ActionTenantActive")->SetOnUpdate([this](TDataAction&) { UpdateTenantActiveAction(); });
  // The executes of the e-mail actions are the mail's; they are always offered.
  for (const char* name : {"ActionTenantEmail", "ActionTenantEmail_Property"})
    catalogue.Action(name)->SetOnUpdate([](TDataAction& action) { action.SetEnabled(true); });
}

int32_t TPropertyEditor::FocusedPropertyId() {
  dezivadb::TDEZIVATable& properties = FContext.Catalogue.tblProperty_();
  // Without a row to read in the table, the screens' own current property is used, so the actions
  // still have a property while the table is closed.
  return HasRecords(properties) ? FieldInteger(properties, "PropertyId") : FHooks.CurrentPropertyId();
}

// ---- new rows

void TPropertyEditor::NewProperty(tvds::TDataSet& dataSet) {
  // A new property counts one unit from the start, in line with the unit "-" that EditProperty
  // adds when none was entered. The -1 in account and owner stands for none chosen; EditProperty
  // opens the owners with the same -1 for a new property.
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("NoUnits").SetAsInteger(1);
  dataSet.FieldByName("BankAccountId").SetAsInteger(-1);
  dataSet.FieldByName("OwnerId").SetAsInteger(-1);
}

void TPropertyEditor::NewTenant(tvds::TDataSet& dataSet) {
  // The shared handler's datasets do not all select the column.
  if (tvds::TField* deleted = dataSet.FindField("IsDeleted")) deleted->SetAsBoolean(false);
}

void TPropertyEditor::NewUnit(tvds::TDataSet& dataSet) {
  dezivadb::TDEZIVAQuery& property = FContext.Catalogue.sqlProperty_();
  // Without an open property there is nothing to hang the unit on, and the field is left as it is.
  if (!property.Active()) return;
  // A property being inserted has no id yet: its units wait under -1 until it
  // is posted.
  const bool inserting = property.State() == tvds::TDataSetState::dsInsert;
  // The -1 must match the filter EditProperty sets on the units and the condition in its update
  // statement. With another value, new units would vanish from the dialog's list and never reach
  // the property.
  dataSet.FieldByName("PropertyId").SetAsInteger(inserting ? -1 : FieldInteger(property, "PropertyId"));
}

// ---- the property dialog

void TPropertyEditor::OpenProperty(int32_t propertyId) {
  dezivadb::TDEZIVAQuery& property = FContext.Catalogue.sqlProperty_();
  // The query is closed first so that the open runs it again with the new parameter; an open on an
  // active dataset would keep the old row.
  property.Close();
  Param(property, "PropertyId").SetAsInteger(propertyId);
  property.Open();
}

void TPropertyEditor::RefreshPropertyDetail() {
  RefreshDataSet(FContext.Catalogue.sqlProperty_(), false);
}

void TPropertyEditor::BeforePostProperty(tvds::TDataSet& dataSet) {
  // An editor without an amount gives no value, and its field then keeps what it holds instead of
  // being set to zero.
  for (const auto& [editor, field] :
       {std::pair{"DBEditMortgage", "Mortgage"}, std::pair{"DBEditValue", "Value"}})
    if (const std::optional<double> amount = FHooks.EditorAmount(editor))
      dataSet.FieldByName(field).SetAsCurrency(ToCurrency(*amount));
  tvds::TField& account = dataSet.FieldByName("BankAccountId");
  // Only an edit moves the rows already booked, and only to an account other
  // than the one before.
  FHooks.BankAccountChanged = FHooks.BankAccountChanged && dataSet.State() == tvds::TDataSetState::dsEdit &&
                              account.Value() != account.OldValue();
  // A null account is passed on as -1, the same value NewProperty gives for no account.
  FHooks.BankAccountId = account.IsNull() ? -1 : account.AsInteger();
}

bool TPropertyEditor::EditProperty(int32_t propertyId) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  const bool adding = propertyId == -1;
  dezivadb::TDEZIVAQuery& property = catalogue.sqlProperty_();
  dezivadb::TDEZIVATable& units = catalogue.tblPropertyUnits_();
  // For -1 the query is opened all the same, because the insert below needs an open dataset.
  OpenProperty(propertyId);
  if (!adding && property.IsEmpty()) return false;  // gone since the list showed it
  // The flag is shared with the facade and may still hold an earlier dialog's answer, so it is
  // cleared before anything here can set it.
  FHooks.BankAccountChanged = false;
  if (adding) property.Insert();
  // The inserted row is already in edit, but the transaction's catch block does not cover this
  // part yet. A failure while the lookups open is therefore handled by CancelOnFailure.
  CancelOnFailure(property, [&] {
    OpenWithParam(catalogue.sqlOwners_(), tvds::TVariant(adding ? -1 : FieldInteger(property, "OwnerId")),
                  true);
    FHooks.CloseProRata();
    FHooks.OpenBankAccounts(-1);
    // For a new property this reads "PropertyId = -1", which shows exactly the waiting units that
    // NewUnit stamps with -1.
    units.SetFilterText("PropertyId = " + std::to_string(propertyId));
    units.SetFiltered(true);
    units.Open();
  });

  // Ids left by an earlier dialog, or by units posted outside one, must not be taken for units of
  // this property.
  FDialogUnitIds.clear();
  int32_t id = propertyId;
  bool ok = false;
  {
    // The dialog's writes are told once they are committed, before the lists
    // that follow read them.
    TNoticeBatch batch(FContext.Notices);
    // The guard is optional so that the transaction is started inside the try: if the start fails,
    // the catch block still takes the row out of edit and finds no guard to roll back. Being
    // declared after the batch, it is also destroyed before it.
    std::optional<TTransactionGuard> guard;
    try {
      guard.emplace(catalogue.Database());
      ok = FHooks.ShowRowDialog("rvProperty", "DataSourceProperty");
      if (ok) {
        if (adding) {
          // The posted row's own id: another session may have added a property
          // since.
          id = property.LastInsertedId();
          if (id <= 0) throw std::logic_error("The new property was stored without an id");
          // With new id 42 and units 7 and 8 this runs two updates. The test on -1 together with
          // the UnitId leaves another session's waiting units alone, and a unit deleted again in
          // the dialog simply matches no row.
          for (const int32_t unit : FDialogUnitIds)
            FContext.Sql.ExecSqlFmt(
                "update Units set PropertyId = %d where "
                "PropertyId = -1 and UnitId = %d",
                id, unit);
        }
        // Counted after the units have been moved, so a new property with units of its own does
        // not get the extra one. An edited property whose units were all deleted gets it as well.
        if (FContext.Sql.QueryInteger("select count(*) from Units where PropertyId = " +
                                      std::to_string(id)) == 0)
          FContext.Sql.ExecSqlFmt(
              "insert into Units (PropertyId, Name, "
              "Description) values (%d, '-', '-')",
              id);
        guard->Commit();
        // Reported only after the commit has succeeded; if it throws, control goes to the catch
        // block and no list is told of rows that were not stored.
        FContext.Notices.Wrote({"Property", "Units"});
      } else {
        guard->Rollback();
      }
    } catch (...) {
      // Nothing of the dialog stays: no row in edit, no transaction holding its
      // locks.
      if (Editing(property)) property.Cancel();
      if (Editing(units)) units.Cancel();
      try {
        if (guard) guard->Rollback();
        RefreshDataSet(units);
      } catch (...) {
        // The failure that ended the dialog is the one to report.
      }
      // Cleared on failure too, or a later step could move booked rows for a change that was never
      // stored.
      FHooks.BankAccountChanged = false;
      throw;
    }
  }
  if (!ok) {
    FHooks.BankAccountChanged = false;
    RefreshDataSet(units);  // the units it entered went with the rollback
    return false;
  }
  // Reached only after a commit, so LastPropertyId keeps the earlier id through a Cancel or a
  // failure.
  FLastPropertyId = id;
  if (adding) {
    // Datasets that may have been read without the new property are closed, so that their next
    // open reads them afresh.
    catalogue.sqlIncomeTenantList_().Close();
    FHooks.RefreshFilterLists();
    catalogue.tblExpense_().Close();
    FHooks.RefreshScreen();
  }
  if (FHooks.BankAccountChanged) {
    // The flag goes down before the hook runs, so it is not left standing if the hook throws. The
    // move comes after the commit, and a failure in it does not take back the stored property.
    FHooks.BankAccountChanged = false;
    FHooks.ChangePropertyBankAccount(id, FHooks.BankAccountId);
  }
  dezivadb::TDEZIVATable& properties = catalogue.tblProperty_();
  RefreshDataSet(properties, true);
  // This has to follow the refresh, because the table can only find the new row once it has been
  // read again.
  if (adding) properties.Locate("PropertyId", tvds::TVariant(id), 0);
  return true;
}

void TPropertyEditor::EditUnits() {
  FShell.EditUnits();
  dezivadb::TDEZIVATable& units = FContext.Catalogue.tblPropertyUnits_();
  dezivadb::TDEZIVAQuery& property = FContext.Catalogue.sqlProperty_();
  // An empty query still counts when its row is being inserted: a new property is not stored yet
  // but can already take a unit count.
  if (!property.Active() || (property.IsEmpty() && !Editing(property))) return;
  const int count = units.Active() ? units.GetExactRecordCount() : 0;
  tvds::TField& noUnits = property.FieldByName("NoUnits");
  // An equal count returns early, so that only looking at the units does not put the property in
  // edit.
  if (!noUnits.IsNull() && noUnits.AsInteger() == count) return;
  if (!Editing(property)) property.Edit();
  // If NoUnits is 1 and the list now has 3 rows, the field becomes 3. The row is not posted here:
  // it stays in edit for the property dialog's OK, or is dropped by its Cancel.
  noUnits.SetAsInteger(count);
}

void TPropertyEditor::ShowOwners() {
  FShell.ShowOwners();
  // Owners are read before the properties that refer to them, and both without asking whether the
  // dialog changed anything.
  RefreshDataSet(FContext.Catalogue.tblOwners_());
  RefreshDataSet(FContext.Catalogue.tblProperty_(), true);
}

// ---- tenants

bool TPropertyEditor::EditTenantRecord(int32_t propertyId, int32_t tenantId) {
  // The dialog works on a copy, and the id found there afterwards is the one handed to the balance
  // hook.
  int32_t saved = tenantId;
  // Cancel returns before any refresh, so the lists keep their rows and focus.
  if (!FShell.EditTenant(propertyId, saved)) return false;
  if (saved == -1 && propertyId != -1) UpdateCurrentTenant(propertyId);
  RefreshDataSet(FContext.Catalogue.tblProperty_());
  RefreshDataSet(FContext.Catalogue.tblIncome_());
  FHooks.TenantBalanceChanged(saved, true);
  MarkStale(FContext.Catalogue.sqlIncomeTenantList_());
  FHooks.RefreshScreen();
  FHooks.RefreshFilterListsLater();
  return true;
}

void TPropertyEditor::UpdateCurrentTenant(int32_t propertyId) {
  dezivadb::TDEZIVAQuery& update = FContext.Catalogue.sqlUpdatePropertyTenant();
  Param(update, "propertyid").SetAsInteger(propertyId);
  update.ExecSQL();
}

void TPropertyEditor::TenantCalcFields(tvds::TDataSet& dataSet) {
  tvds::TField* expiry = dataSet.FindField("Expiry");
  if (!expiry) return;
  // Cleared first, so that each early return below leaves the expiry null.
  expiry->Clear();
  tvds::TField& start = dataSet.FieldByName("TenancyStart");
  tvds::TField& end = dataSet.FieldByName("TenancyEnd");
  // Without either date there is no tenancy to run out.
  if (start.IsNull() && end.IsNull()) return;
  const TDateTime today = FContext.Clock.Today();
  const TDateTime ends =
      end.IsNull() ? FContext.Settings.CalcTenancyEndDate(start.AsDateTime()) : end.AsDateTime();
  // A tenancy that ends on the day it starts has no length to count down, whether the end was
  // entered or worked out.
  if (!start.IsNull() && start.AsDateTime() == ends) return;
  // Without an end date of its own the default length only describes the first
  // term: once that has passed the tenancy runs on with no end, and nothing is
  // counted down.
  if (end.IsNull() && ends < today) return;
  // Whole days, with any part of a day dropped: an end five days ahead gives 5. An entered end
  // date three days ago gives -3, so a negative expiry marks a tenancy that is over; only a
  // default end in the past is left null.
  expiry->SetAsInteger(static_cast<int32_t>(std::trunc(ends - today)));
}

bool TPropertyEditor::DeleteTenant(int32_t tenantId) {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  // Read again before the search, so that a tenant another session has removed is not found and
  // the method returns false.
  RefreshDataSet(tenants, true);
  if (!tenants.Locate("TenantId", tvds::TVariant(tenantId), 0)) return false;
  // Taken before the tenant is recycled, since the cursor no longer stands on that row afterwards.
  const int32_t propertyId = FieldInteger(tenants, "PropertyId");
  TNoticeBatch batch(FContext.Notices);
  // The tenant and its income go in one transaction; the property's totals then
  // leave its income out, the income kinds as well as the expense kinds.
  if (!FHooks.RecycleTenant(tenants)) return false;
  FHooks.UpdateSummaries(propertyId, -2, 15);
  FContext.Notices.Wrote({"Tenant", "Income"});
  MarkStale(FContext.Catalogue.sqlIncomeTenantList_());
  return true;
}

void TPropertyEditor::DeleteFocusedTenant(tvds::TDataSet& list) {
  // Only the id comes from the given list; DeleteTenant looks the tenant up in sqlTenantList_. It
  // is passed by value, so it survives the refresh even when both are the same dataset.
  if (HasRecords(list)) DeleteTenant(FieldInteger(list, "TenantId"));
}

void TPropertyEditor::ToggleTenantActive() {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  if (!HasRecords(tenants)) return;
  // The controls stay off while the row is edited and posted; the closing step turns them on
  // again, after a failure as well.
  tenants.DisableControls();
  const bool active = ThenFinish(
      [&] {
        tvds::TField& field = tenants.FieldByName("Active");
        // Null counts as inactive, so the first toggle on such a tenant makes it active: null and
        // false become true, true becomes false.
        const bool value = !(!field.IsNull() && field.AsBoolean());
        tenants.Edit();
        CancelOnFailure(tenants, [&] {
          field.SetAsBoolean(value);
          tenants.Post();
        });
        return value;
      },
      [&] { tenants.EnableControls(); });
  // The tick follows the value that was stored. A failed post throws before this line, and the
  // action then keeps its old state.
  FContext.Catalogue.Action("ActionTenantActive")->SetChecked(active);
  FContext.Notices.Wrote({"Tenant"});
}

// ---- enabling

void TPropertyEditor::UpdatePropertyAction(TDataAction& action) {
  dezivadb::TDEZIVATable& properties = FContext.Catalogue.tblProperty_();
  // A closed table does not disable the action, because FocusedPropertyId then falls back on the
  // screens' current property. Only an open table without rows does.
  action.SetEnabled(!properties.Active() || HasRecords(properties));
}

void TPropertyEditor::UpdatePropertyTenantActions() {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlPropertyTenant_();
  // The two actions share this handler, and an update of either sets both, so they cannot differ.
  const bool enabled = HasRecords(tenants) && !tenants.FieldByName("TenantId").IsNull();
  for (const char* name : {"ActionPropertyTenantEdit", "ActionPropertyTenantDelete"})
    FContext.Catalogue.Action(name)->SetEnabled(enabled);
}

void TPropertyEditor::UpdateTenantEditActions() {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  // One test on the focused tenant serves more actions than the two that call it; the notes, rent
  // and delete actions have no update handler of their own in this class.
  const bool enabled = HasRecords(tenants) && !tenants.FieldByName("TenantId").IsNull();
  for (const char* name :
       {"ActionTenantEdit", "ActionTenantEdit_Property", "ActionTenantDelete", "ActionTenantNotes",
        "ActionViewRentRates", "ActionIncomeAdd", "ActionCalculateRents"})
    FContext.Catalogue.Action(name)->SetEnabled(enabled);
}

void TPropertyEditor::UpdateTenantAddActions() {
  // A tenant is added to a property, so without a property row there is nothing to offer.
  const bool enabled = HasRecords(FContext.Catalogue.tblProperty_());
  for (const char* name : {"ActionTenantAdd", "ActionTenantAdd_Property", "ActionExpenseAdd24",
                           "ActionExpenseAdd16", "ActionInspectionAdd", "ActionPropertyEdit"})
    FContext.Catalogue.Action(name)->SetEnabled(enabled);
}

void TPropertyEditor::UpdateTenantActiveAction() {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  TDataAction& action = *FContext.Catalogue.Action("ActionTenantActive");
  const bool enabled = HasRecords(tenants);
  action.SetEnabled(enabled);
  // The field is looked up only when there is a row; without one, or with a null value, the action
  // shows no tick.
  tvds::TField* active = enabled ? tenants.FindField("Active") : nullptr;
  action.SetChecked(active && !active->IsNull() && active->AsBoolean());
}

}  // namespace tvdata
