// TContactsAndLogs: the child queries of the list screens, contacts,
// inspections, photos and logs with their dialogs and actions.

#include "data/flows/contacts_and_logs.h"

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// Sets the integer parameter; true when its value changed.
bool SetIntegerParam(dezivadb::TDEZIVAQuery& query, const std::string& name, int32_t value) {
  // A parameter that was never set counts as changed even when the new value is 0: null to 0
  // answers true, 0 to 0 answers false. Without the null test a first link with zero ids could
  // pass for unchanged.
  dezivadb::TDEZIVAParam& param = Param(query, name);
  if (!param.IsNull() && param.AsInteger() == value) return false;
  param.SetAsInteger(value);
  return true;
}

int32_t FocusedInteger(tvds::TDataSet& dataSet, const std::string& field) {
  // An empty list gives 0 in place of an id, so no field is read where there is no row.
  return HasRecords(dataSet) ? dataSet.FieldByName(field).AsInteger() : 0;
}

// After a dialog on the row: what it left in edit is posted on OK and cancelled
// otherwise; whether a row was posted.
bool FinishRow(tvds::TDataSet& dataSet, bool ok) {
  // A row that is no longer in insert or edit has nothing left to finish. The answer is then false
  // even when ok is true, and ShowPhotoDialog sends no notice.
  if (!Editing(dataSet)) return false;
  if (!ok) {
    dataSet.Cancel();
    return false;
  }
  CancelOnFailure(dataSet, [&] { dataSet.Post(); });
  return true;
}

}  // namespace

TContactsAndLogs::TContactsAndLogs(TServiceContext& context, TShellServices& shell, TCodeLists& codes,
                                   TRecordViewHost& views, THooks hooks)
    : FContext(context), FShell(shell), FCodes(codes), FHooks(std::move(hooks)) {
  // The handlers set here and in the two Wire methods hold a pointer to this flow, so it must stay
  // alive at the same address for as long as the datasets, dialogs and actions can fire them.
  dezivadb::TDEZIVAQuery& contacts = FContext.Catalogue.sqlChildContact_();
  contacts.OnNewRecord = [this](tvds::TDataSet& dataSet) { NewContact(dataSet); };
  contacts.BeforePost = [](tvds::TDataSet& dataSet) { BeforePostContact(dataSet); };
  contacts.OnCalcFields = [](tvds::TDataSet& dataSet) { ContactCalcFields(dataSet); };
  FContext.Catalogue.sqlPhotos_().OnNewRecord = [this](tvds::TDataSet& dataSet) { NewPhoto(dataSet); };
  FContext.Catalogue.sqlLogs_().OnNewRecord = [this](tvds::TDataSet& dataSet) { NewLog(dataSet); };
  WireDialogs(views);
  WireActions();
}

void TContactsAndLogs::WireDialogs(TRecordViewHost& views) {
  views.SetInit("rvContactInitDialog", [this](TRecordViewForm& form) {
    FCodes.OpenCategories(4);
    TRecordViewHost::StyleForm(form);
  });
  views.SetClose("rvContactCloseDialog", [&views](TRecordViewForm& form, bool ok) {
    // Cancel closes without any check, so a half-filled contact can be abandoned.
    if (!ok) return true;
    tvds::TDataSet* contact = form.Source().DataSet();
    // IndexName is built here as well as before the post, because the required-field check on the
    // next line runs before the post. The Editing test keeps the field from being written on a row
    // that is only being browsed.
    if (contact && Editing(*contact)) BeforePostContact(*contact);
    return views.CheckRequiredFields(form, ok);
  });
  views.SetInit("rvLogsInitDialog", [this](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    tvds::TStringList categories;
    FCodes.ListCodeDescriptions("CTGY8", categories);
    std::vector<std::string>& items = form.Editor("ComboLogCategories").Items;
    // Emptied first, so entries the combo already holds are not listed twice.
    items.clear();
    for (int i = 0; i < categories.Count(); ++i) items.push_back(categories[i]);
  });
  views.SetAfterCreate(
      "rvLogsAfterCreateControl",
      [this, &views](TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control) {
        views.StyleListedControl(form, field, control);
        // The label is set after the general styling, which therefore cannot overwrite it. The
        // record type is asked for each time the control is made, so one dialog serves several
        // screens.
        if (field.FieldName() == "ParentId") control.Label = RecordTypeName(FHooks.CurrentRecordType());
      });
}

void TContactsAndLogs::WireActions() {
  TDataCatalogue& catalogue = FContext.Catalogue;
  const auto execute = [&catalogue](const char* name, std::function<void()> body) {
    // The body is moved into the stored handler, as these helper lambdas are gone when WireActions
    // returns. The pointer from Action is used without a check, so each name must exist in the
    // catalogue.
    catalogue.Action(name)->SetOnExecute([body = std::move(body)](TDataAction&) { body(); });
  };
  // Gives one rule to several actions. Each handler keeps its own copy and evaluates it on every
  // update, so the enabling follows the focused row.
  const auto enableWhen = [&catalogue](std::initializer_list<const char*> names, std::function<bool()> rule) {
    for (const char* name : names)
      catalogue.Action(name)->SetOnUpdate([rule](TDataAction& action) { action.SetEnabled(rule()); });
  };
  // The inner lambda refers to the dataset itself, not to a copy, and is called long after this
  // method ends. Pass only datasets that live as long as the actions do.
  const auto hasRows = [](tvds::TDataSet& dataSet) { return [&dataSet] { return HasRecords(dataSet); }; };

  execute("ActionContactAdd", [this] { AddContact(); });
  execute("ActionContactEdit", [this] { EditContact(); });
  execute("ActionContactDelete", [this] { DeleteContact(); });
  enableWhen({"ActionContactEdit", "ActionContactDelete"}, hasRows(catalogue.sqlChildContact_()));
  // The mail itself is the reports' (MailTo); only its enabling is the
  // contacts'.
  enableWhen({"ActionContactEmail"}, [this] {
    dezivadb::TDEZIVAQuery& contacts = FContext.Catalogue.sqlChildContact_();
    return HasRecords(contacts) && !contacts.FieldByName("Email").IsNull();
  });

  // The enabling of "Add inspection" is the tenants' (it needs a property).
  execute("ActionInspectionAdd", [this] { EditInspectionRecord(-1); });
  execute("ActionMenuAddInspection", [this] { EditInspectionRecord(-1); });
  execute("ActionInspectionEdit", [this] {
    EditInspectionRecord(FContext.Catalogue.tblInspection_().FieldByName("InspectionId").AsInteger());
  });
  execute("ActionInspectionDelete", [this] {
    // The batch lives to the end of the handler, so it spans both the recycle bin's work and the
    // notice sent after it.
    TNoticeBatch batch(FContext.Notices);
    if (FHooks.SendToRecycleBin(FContext.Catalogue.tblInspection_())) FContext.Notices.Wrote({"Inspection"});
  });
  enableWhen({"ActionInspectionEdit", "ActionInspectionDelete"}, hasRows(catalogue.tblInspection_()));

  execute("ActionPhotoAdd", [this] { AddPhoto(); });
  execute("ActionPhotoEdit", [this] { EditPhoto(); });
  execute("ActionPhotoDelete", [this] { DeletePhoto(); });
  // NewPhoto writes this id into the new row, so without a current record the photo would have no
  // parent.
  enableWhen({"ActionPhotoAdd"}, [this] { return FHooks.CurrentParentId() > 0; });
  enableWhen({"ActionPhotoEdit", "ActionPhotoDelete"}, hasRows(catalogue.sqlPhotos_()));

  execute("ActionLogsAddInPlace", [this] { AddLogInPlace(); });
  execute("ActionLogsAddDialog", [this] { AddLogInDialog(); });
  execute("ActionLogsDelete", [this] { DeleteLog(); });
  enableWhen({"ActionLogsDelete"}, hasRows(catalogue.sqlLogs_()));
}

// ---- new rows and the contact's name

void TContactsAndLogs::NewContact(tvds::TDataSet& dataSet) {
  // The ids come from the child query's parameters, so a new row belongs to the list it was
  // inserted in. With the list linked to property 7, LinkChildContacts has set PropertyId 7 and
  // TenantId 0, and the row gets the same pair. Parameters not yet set count as 0.
  dezivadb::TDEZIVAQuery& contacts = FContext.Catalogue.sqlChildContact_();
  const auto paramValue = [&](const char* name) {
    dezivadb::TDEZIVAParam& param = Param(contacts, name);
    return param.IsNull() ? 0 : param.AsInteger();
  };
  dataSet.FieldByName("TenantId").SetAsInteger(paramValue("TenantId"));
  dataSet.FieldByName("PropertyId").SetAsInteger(paramValue("PropertyId"));
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("CategoryId").SetAsInteger(0);
}

void TContactsAndLogs::BeforePostContact(tvds::TDataSet& dataSet) {
  // IndexName is derived and rebuilt at every post, including the one in DeleteContact. A value
  // written to it by other means does not survive.
  dataSet.FieldByName("IndexName")
      .SetAsString(ContactIndexName(dataSet.FieldByName("LastName").AsString(),
                                    dataSet.FieldByName("FirstName").AsString(),
                                    dataSet.FieldByName("Company").AsString()));
}

void TContactsAndLogs::ContactCalcFields(tvds::TDataSet& dataSet) {
  // LinkChildQuery's queries follow a ParentId field of their master. This calculated copy of the
  // key lets a contact row be such a master.
  dataSet.FieldByName("ParentId").SetAsInteger(dataSet.FieldByName("ContactId").AsInteger());
}

std::string TContactsAndLogs::ContactIndexName(const std::string& lastName, const std::string& firstName,
                                               const std::string& company) {
  // "Smith", "Ann" and "Acme" give "Smith, Ann: Acme". Without a last name the result is "Ann:
  // Acme", and with the company alone it is "Acme", with no leading colon.
  std::string name = lastName.empty() ? firstName : lastName + ", " + firstName;
  if (!company.empty()) name += (name.empty() ? "" : ": ") + company;
  return name;
}

void TContactsAndLogs::NewPhoto(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("ParentType").SetAsInteger(FHooks.CurrentRecordType());
  dataSet.FieldByName("ParentId").SetAsInteger(FHooks.CurrentParentId());
}

void TContactsAndLogs::NewLog(tvds::TDataSet& dataSet) {
  // NewPhoto writes just ParentType and ParentId, which log rows carry under the same names. A
  // field added there for photos alone would be written to logs too.
  NewPhoto(dataSet);
  dataSet.FieldByName("LogTime").SetAsDateTime(FContext.Clock.Now());
}

// ---- linking the child queries

void TContactsAndLogs::LinkChildContacts(tvds::TDataSet* master) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  dezivadb::TDEZIVAQuery& contacts = catalogue.sqlChildContact_();
  tvds::TDataSource* source = nullptr;
  bool changed = false;
  const auto set = [&](const char* name, int32_t value) {
    // The |= operator does not short-circuit, so each parameter is written even after one has
    // changed. With || the later ones would keep the values of the previous screen.
    changed |= SetIntegerParam(contacts, name, value);
  };
  // The branch is chosen by the identity of the dataset, and a master that is neither of the two
  // is treated like nullptr. The id that is not in use is set to 0 because NewContact copies both
  // into new rows.
  if (master && master == &catalogue.tblProperty_()) {
    set("UseProperty", 1);
    set("UseTenant", 0);
    set("TenantId", 0);
    set("PropertyId", FocusedInteger(*master, "PropertyId"));
    source = catalogue.DataSource("DataSourceDisplayProperty");
  } else if (master && master == &catalogue.sqlTenantList_()) {
    set("UseProperty", 0);
    set("PropertyId", 0);
    set("UseTenant", 1);
    set("TenantId", FocusedInteger(*master, "TenantId"));
    source = catalogue.DataSource("DataSourceTenantList");
  } else {
    // The contacts screen lists every contact with its property and tenant
    // names.
    set("UseProperty", 0);
    set("UseTenant", 0);
    catalogue.sqlPropertyList_().Open();
    OpenFresh(catalogue.sqlIncomeTenantList_());
  }
  // The list is read again whenever what it lists changed, not only when its
  // master did.
  if (contacts.DataSource() != source || changed) {
    // Closing makes the Open below run the query with the new parameters. When the focus moves
    // from property 7 to 9 the source stays the same, and only the changed PropertyId leads here.
    contacts.Close();
    contacts.SetDataSource(source);
  }
  // The filter is on just for the branch that sets no source.
  contacts.SetFiltered(source == nullptr);
  contacts.Open();
}

void TContactsAndLogs::LinkChildQuery(dezivadb::TDEZIVAQuery& query, tvds::TDataSource* source,
                                      int parentType) {
  // The type is set on every call: the same master under another screen's type
  // lists that type's rows, not those of the type it was first linked with.
  dezivadb::TDEZIVAParam& type = Param(query, "ParentType");
  // A type that was never set counts as changed, which matters for parentType 0, a real record
  // type that could otherwise be mistaken for an unset one.
  const bool typeChanged = type.IsNull() || type.AsInteger() != parentType;
  if (query.DataSource() != source || typeChanged) {
    query.Close();
    Param(query, "ParentType").SetAsInteger(parentType);
    query.SetDataSource(source);
  }
  query.Open();
}

// ---- contacts

bool TContactsAndLogs::AddContact() {
  dezivadb::TDEZIVAQuery& contacts = FContext.Catalogue.sqlChildContact_();
  contacts.Open();
  // Insert runs NewContact first, which takes the ids from the query's parameters. The lines below
  // then replace them with those of the screen's current record.
  contacts.Insert();
  CancelOnFailure(contacts, [&] {
    contacts.FieldByName("TenantId").SetAsInteger(FHooks.CurrentTenantId());
    contacts.FieldByName("PropertyId").SetAsInteger(FHooks.CurrentPropertyId());
    FCodes.OpenCategories(4);
    // The list's "<New Category>" row (code -1) is no category: the new row
    // then keeps code 0.
    dezivadb::TDEZIVAQuery& categories = FContext.Catalogue.sqlCategory_();
    if (HasRecords(categories) && categories.FieldByName("Code").AsInteger() >= 0) {
      // Code and text are written together, so that the row does not carry the code of one
      // category and the text of another.
      contacts.FieldByName("CategoryId").SetAsInteger(categories.FieldByName("Code").AsInteger());
      contacts.FieldByName("Category").SetAsString(categories.FieldByName("Description").AsString());
    }
  });
  // The new row is still unposted here, and the dialog that EditContact shows decides whether it
  // is stored.
  return EditContact();
}

bool TContactsAndLogs::EditContact() {
  dezivadb::TDEZIVAQuery& contacts = FContext.Catalogue.sqlChildContact_();
  // Only an open query is required, since AddContact arrives here with its row still in insert.
  if (!contacts.Active()) return false;
  // Opening the lookup lists can fail too, and the row may then be AddContact's pending insert,
  // hence the wrapper around statements that do not touch the contact itself.
  CancelOnFailure(contacts, [&] {
    FContext.Catalogue.sqlPropertyList_().Open();
    OpenFresh(FContext.Catalogue.sqlIncomeTenantList_());
    FCodes.OpenCategories(4);
  });
  const bool ok = FHooks.ShowRowDialog("rvContact", "dscChildContact");
  if (ok) FContext.Notices.Wrote({"Contact"});
  return ok;
}

bool TContactsAndLogs::DeleteContact() {
  dezivadb::TDEZIVAQuery& contacts = FContext.Catalogue.sqlChildContact_();
  if (!HasRecords(contacts)) return false;
  contacts.Edit();
  CancelOnFailure(contacts, [&] {
    // The row stays in the table and is only marked, which is what lets the recycle bin list it.
    contacts.FieldByName("IsDeleted").SetAsBoolean(true);
    contacts.Post();
  });
  // The marked row leaves the lists.
  FContext.Notices.Wrote({"Contact"});
  return true;
}

// ---- inspections

bool TContactsAndLogs::EditInspectionRecord(int32_t inspectionId) {
  // The dialog keeps its own transaction on its own connection and rolls it
  // back on Cancel.
  if (!FShell.EditInspection(inspectionId, -1, -1)) return false;
  // The inspections are reported before the planner's events are made again, and neither happens
  // when the dialog was cancelled.
  FContext.Notices.Wrote({"Inspection"});
  if (FContext.Settings.GetShowInspectionDueInPlanner()) FHooks.AddInspectionEvents();
  return true;
}

// ---- photos

void TContactsAndLogs::AddPhoto() {
  dezivadb::TDEZIVAQuery& photos = FContext.Catalogue.sqlPhotos_();
  photos.Open();
  // Insert runs NewPhoto, so the row already has its parent when the dialog opens. It stays
  // unposted until ShowPhotoDialog finishes it.
  photos.Insert();
  ShowPhotoDialog(photos);
}

void TContactsAndLogs::EditPhoto() {
  dezivadb::TDEZIVAQuery& photos = FContext.Catalogue.sqlPhotos_();
  if (HasRecords(photos)) ShowPhotoDialog(photos);
}

void TContactsAndLogs::ShowPhotoDialog(dezivadb::TDEZIVAQuery& photos) {
  // Declared outside the lambda to carry the dialog's answer out to FinishRow.
  bool ok = false;
  CancelOnFailure(photos, [&] { ok = FShell.EditPhotos(photos, false); });
  // The notice depends on a row having been posted, not on OK alone: confirming a photo that was
  // never put in edit reports nothing.
  if (FinishRow(photos, ok)) FContext.Notices.Wrote({"Photos"});
}

void TContactsAndLogs::DeletePhoto() {
  dezivadb::TDEZIVAQuery& photos = FContext.Catalogue.sqlPhotos_();
  // Photos are removed at once: they have no place in the recycle bin.
  if (!HasRecords(photos)) return;
  photos.Delete();
  FContext.Notices.Wrote({"Photos"});
}

// ---- logs

void TContactsAndLogs::AddLogInPlace() {
  dezivadb::TDEZIVAQuery& logs = FContext.Catalogue.sqlLogs_();
  logs.Open();
  // The row is left in insert with its parent and time filled by NewLog, to be completed in the
  // list. Nothing is posted or reported here.
  logs.Insert();
}

bool TContactsAndLogs::AddLogInDialog() {
  TDataCatalogue& catalogue = FContext.Catalogue;
  dezivadb::TDEZIVAQuery& logs = catalogue.sqlLogs_();
  dezivadb::TDEZIVAQuery& contactList = catalogue.sqlContactList_();
  logs.Open();
  logs.Insert();
  // The contact list is closed after the dialog whichever list was used, while a property or
  // tenant list opened below stays open.
  const bool ok = ThenFinish(
      [&] {
        CancelOnFailure(logs, [&] {
          switch (FHooks.CurrentRecordType()) {
            case 0:
              FLogParentList = "sqlPropertyList_";
              break;
            case 1:
              FLogParentList = "sqlTenantList_";
              break;
            case 4:
              FLogParentList = "sqlContactList_";
              break;
            default:
              break;  // another screen keeps the list of before
          }
          // The name is empty until a property, tenant or contact screen has opened this dialog,
          // and then no list is opened. After a contact screen, a dialog from another screen opens
          // the contact list again, which the previous call had closed.
          if (!FLogParentList.empty()) catalogue.DataSet(FLogParentList)->Open();
        });
        return FHooks.ShowRowDialog("rvLogs", "dscLogs");
      },
      [&] { contactList.Close(); });
  if (ok) FContext.Notices.Wrote({"Logs"});
  return ok;
}

void TContactsAndLogs::DeleteLog() {
  dezivadb::TDEZIVAQuery& logs = FContext.Catalogue.sqlLogs_();
  // The row is tested first, so the user is not asked about an empty list.
  if (!HasRecords(logs) || !FShell.Confirm("Do you want to delete this item?")) return;
  // Logs are removed at once: they have no place in the recycle bin.
  logs.Delete();
  FContext.Notices.Wrote({"Logs"});
}

}  // namespace tvdata
