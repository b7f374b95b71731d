// TDataModuleData: contacts, inspections, photos and logs: the child queries that follow the
// focused record of a list screen, the contact rules, and the actions of the four categories.
//
// Photos and logs hang under a record by (ParentType, ParentId): ParentType is a parameter of
// their query, ParentId comes from the master data source's ParentId field. Contacts are kept by
// PropertyId and TenantId parameters, switched on by UseProperty and UseTenant.

#include <stdexcept>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/shell_services.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// Sets the integer parameter; true when its value changed.
bool SetIntegerParam(dezivadb::TDEZIVAQuery& query, const std::string& name, int32_t value) {
  dezivadb::TDEZIVAParam& param = Param(query, name);
  if (!param.IsNull() && param.AsInteger() == value) return false;
  param.SetAsInteger(value);
  return true;
}

int32_t FocusedInteger(tvds::TDataSet& dataSet, const std::string& field) {
  return TDataModuleData::HasRecords(dataSet) ? dataSet.FieldByName(field).AsInteger() : 0;
}

// After a dialog on the row: what it left in edit is posted on OK and cancelled otherwise.
void FinishRow(tvds::TDataSet& dataSet, bool ok) {
  if (!Editing(dataSet)) return;
  if (ok)
    CancelOnFailure(dataSet, [&] { dataSet.Post(); });
  else
    dataSet.Cancel();
}

}  // namespace

void TDataModuleData::WireContacts() {
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  contacts.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlChildContact_NewRecord(dataSet); };
  contacts.BeforePost = [this](tvds::TDataSet& dataSet) { sqlChildContact_BeforePost(dataSet); };
  contacts.OnCalcFields = [this](tvds::TDataSet& dataSet) { sqlChildContact_CalcFields(dataSet); };
  Catalogue().sqlPhotos_().OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlPhotos_NewRecord(dataSet); };
  Catalogue().sqlLogs_().OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlLogs_NewRecord(dataSet); };

  const auto execute = [this](const char* name, std::function<void()> body) {
    Action(name)->SetOnExecute([body = std::move(body)](TDataAction&) { body(); });
  };
  const auto enableWhen = [this](std::initializer_list<const char*> names, std::function<bool()> rule) {
    for (const char* name : names)
      Action(name)->SetOnUpdate([rule](TDataAction& action) { action.SetEnabled(rule()); });
  };
  const auto hasRows = [this](const char* dataSet) {
    return [this, dataSet] { return HasRecords(*DataSet(dataSet)); };
  };

  execute("ActionContactAdd", [this] { AddContact(); });
  execute("ActionContactEdit", [this] { EditContact(); });
  execute("ActionContactDelete", [this] { DeleteContact(); });
  enableWhen({"ActionContactEdit", "ActionContactDelete"}, hasRows("sqlChildContact_"));
  // The mail itself is the reports' (MailTo); only its enabling is the contacts'.
  enableWhen({"ActionContactEmail"}, [this] {
    dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
    return HasRecords(contacts) && !contacts.FieldByName("Email").IsNull();
  });

  // The enabling of "Add inspection" is the tenants' (it needs a property).
  execute("ActionInspectionAdd", [this] { EditInspectionRecord(-1); });
  execute("ActionMenuAddInspection", [this] { EditInspectionRecord(-1); });
  execute("ActionInspectionEdit", [this] {
    EditInspectionRecord(Catalogue().tblInspection_().FieldByName("InspectionId").AsInteger());
  });
  execute("ActionInspectionDelete", [this] { SendToRecycleBin(Catalogue().tblInspection_(), true); });
  enableWhen({"ActionInspectionEdit", "ActionInspectionDelete"}, hasRows("tblInspection_"));

  execute("ActionPhotoAdd", [this] { ActionPhotoAddExecute(); });
  execute("ActionPhotoEdit", [this] { ActionPhotoEditExecute(); });
  execute("ActionPhotoDelete", [this] { ActionPhotoDeleteExecute(); });
  enableWhen({"ActionPhotoAdd"}, [this] { return CurrentParentId > 0; });
  enableWhen({"ActionPhotoEdit", "ActionPhotoDelete"}, hasRows("sqlPhotos_"));

  execute("ActionLogsAddInPlace", [this] { ActionLogsAddInPlaceExecute(); });
  execute("ActionLogsAddDialog", [this] { ActionLogsAddDialogExecute(); });
  execute("ActionLogsDelete", [this] { ActionLogsDeleteExecute(); });
  enableWhen({"ActionLogsDelete"}, hasRows("sqlLogs_"));
}

// ---- new rows and the contact's name

void TDataModuleData::sqlChildContact_NewRecord(tvds::TDataSet& dataSet) {
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  const auto paramValue = [&](const char* name) {
    dezivadb::TDEZIVAParam& param = Param(contacts, name);
    return param.IsNull() ? 0 : param.AsInteger();
  };
  dataSet.FieldByName("TenantId").SetAsInteger(paramValue("TenantId"));
  dataSet.FieldByName("PropertyId").SetAsInteger(paramValue("PropertyId"));
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
  dataSet.FieldByName("CategoryId").SetAsInteger(0);
}

void TDataModuleData::sqlChildContact_BeforePost(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("IndexName")
      .SetAsString(ContactIndexName(dataSet.FieldByName("LastName").AsString(),
                                    dataSet.FieldByName("FirstName").AsString(),
                                    dataSet.FieldByName("Company").AsString()));
}

void TDataModuleData::sqlChildContact_CalcFields(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("ParentId").SetAsInteger(dataSet.FieldByName("ContactId").AsInteger());
}

void TDataModuleData::sqlPhotos_NewRecord(tvds::TDataSet& dataSet) {
  dataSet.FieldByName("ParentType").SetAsInteger(CurrentRecordType);
  dataSet.FieldByName("ParentId").SetAsInteger(CurrentParentId);
}

void TDataModuleData::sqlLogs_NewRecord(tvds::TDataSet& dataSet) {
  sqlPhotos_NewRecord(dataSet);
  dataSet.FieldByName("LogTime").SetAsDateTime(FServices.Clock.Now());
}

// ---- linking the child queries

void TDataModuleData::LinkChildContacts(tvds::TDataSet* master) {
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  tvds::TDataSource* source = nullptr;
  bool changed = false;
  const auto set = [&](const char* name, int32_t value) {
    changed |= SetIntegerParam(contacts, name, value);
  };
  if (master && master == DataSet("tblProperty_")) {
    set("UseProperty", 1);
    set("UseTenant", 0);
    set("TenantId", 0);
    set("PropertyId", FocusedInteger(*master, "PropertyId"));
    source = DataSource("DataSourceDisplayProperty");
  } else if (master && master == DataSet("sqlTenantList_")) {
    set("UseProperty", 0);
    set("PropertyId", 0);
    set("UseTenant", 1);
    set("TenantId", FocusedInteger(*master, "TenantId"));
    source = DataSource("DataSourceTenantList");
  } else {
    // The contacts screen lists every contact with its property and tenant names.
    set("UseProperty", 0);
    set("UseTenant", 0);
    Catalogue().sqlPropertyList_().Open();
    OpenFresh(Catalogue().sqlIncomeTenantList_());
  }
  // The list is read again whenever what it lists changed, not only when its master did.
  if (contacts.DataSource() != source || changed) {
    contacts.Close();
    contacts.SetDataSource(source);
  }
  contacts.SetFiltered(source == nullptr);
  contacts.Open();
}

void TDataModuleData::LinkChildQuery(dezivadb::TDEZIVAQuery& query, tvds::TDataSource* source,
                                     int parentType) {
  // The type is set on every call: the same master under another screen's type lists that
  // type's rows, not those of the type it was first linked with.
  dezivadb::TDEZIVAParam& type = Param(query, "ParentType");
  const bool typeChanged = type.IsNull() || type.AsInteger() != parentType;
  if (query.DataSource() != source || typeChanged) {
    query.Close();
    Param(query, "ParentType").SetAsInteger(parentType);
    query.SetDataSource(source);
  }
  query.Open();
}

void TDataModuleData::LinkPhotos(tvds::TDataSource* source, int parentType) {
  LinkChildQuery(Catalogue().sqlPhotos_(), source, parentType);
}

void TDataModuleData::LinkLogs(tvds::TDataSource* source, int parentType) {
  LinkChildQuery(Catalogue().sqlLogs_(), source, parentType);
}

// ---- contacts

bool TDataModuleData::AddContact() {
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  contacts.Open();
  contacts.Insert();
  CancelOnFailure(contacts, [&] {
    contacts.FieldByName("TenantId").SetAsInteger(CurrentTenantId);
    contacts.FieldByName("PropertyId").SetAsInteger(CurrentPropertyId);
    OpenCategories(4);
    // The list's "<New Category>" row (code -1) is no category: the new row then keeps code 0.
    dezivadb::TDEZIVAQuery& categories = Catalogue().sqlCategory_();
    if (HasRecords(categories) && categories.FieldByName("Code").AsInteger() >= 0) {
      contacts.FieldByName("CategoryId").SetAsInteger(categories.FieldByName("Code").AsInteger());
      contacts.FieldByName("Category").SetAsString(categories.FieldByName("Description").AsString());
    }
  });
  return EditContact();
}

bool TDataModuleData::EditContact() {
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  if (!contacts.Active()) return false;
  CancelOnFailure(contacts, [&] {
    Catalogue().sqlPropertyList_().Open();
    OpenFresh(Catalogue().sqlIncomeTenantList_());
    OpenCategories(4);
  });
  return ShowRowDialog("rvContact", "dscChildContact");
}

bool TDataModuleData::DeleteContact() {
  dezivadb::TDEZIVAQuery& contacts = Catalogue().sqlChildContact_();
  if (!HasRecords(contacts)) return false;
  contacts.Edit();
  CancelOnFailure(contacts, [&] {
    contacts.FieldByName("IsDeleted").SetAsBoolean(true);
    contacts.Post();
  });
  // The marked row leaves the list.
  RefreshDataSet(contacts);
  return true;
}

// ---- inspections

bool TDataModuleData::EditInspectionRecord(int32_t inspectionId) {
  // The dialog keeps its own transaction on its own connection and rolls it back on Cancel.
  if (!FServices.Shell.EditInspection(inspectionId, -1, -1)) return false;
  RefreshDataSet(Catalogue().tblInspection_());
  if (FServices.Settings.GetShowInspectionDueInPlanner()) AddInspectionEvents();
  return true;
}

// ---- photos

void TDataModuleData::ActionPhotoAddExecute() {
  dezivadb::TDEZIVAQuery& photos = Catalogue().sqlPhotos_();
  photos.Open();
  photos.Insert();
  bool ok = false;
  CancelOnFailure(photos, [&] { ok = FServices.Shell.EditPhotos(photos, false); });
  FinishRow(photos, ok);
}

void TDataModuleData::ActionPhotoEditExecute() {
  dezivadb::TDEZIVAQuery& photos = Catalogue().sqlPhotos_();
  if (!HasRecords(photos)) return;
  bool ok = false;
  CancelOnFailure(photos, [&] { ok = FServices.Shell.EditPhotos(photos, false); });
  FinishRow(photos, ok);
}

void TDataModuleData::ActionPhotoDeleteExecute() {
  dezivadb::TDEZIVAQuery& photos = Catalogue().sqlPhotos_();
  // Photos are removed at once: they have no place in the recycle bin.
  if (HasRecords(photos)) photos.Delete();
}

// ---- logs

void TDataModuleData::ActionLogsAddInPlaceExecute() {
  dezivadb::TDEZIVAQuery& logs = Catalogue().sqlLogs_();
  logs.Open();
  logs.Insert();
}

bool TDataModuleData::ActionLogsAddDialogExecute() {
  dezivadb::TDEZIVAQuery& logs = Catalogue().sqlLogs_();
  dezivadb::TDEZIVAQuery& contactList = Catalogue().sqlContactList_();
  logs.Open();
  logs.Insert();
  return ThenFinish(
      [&] {
        CancelOnFailure(logs, [&] {
          switch (CurrentRecordType) {
            case 0:
              LogParentList = "sqlPropertyList_";
              break;
            case 1:
              LogParentList = "sqlTenantList_";
              break;
            case 4:
              LogParentList = "sqlContactList_";
              break;
            default:
              break;  // another screen keeps the list of before
          }
          if (!LogParentList.empty()) DataSet(LogParentList)->Open();
        });
        return ShowRowDialog("rvLogs", "dscLogs");
      },
      [&] { contactList.Close(); });
}

void TDataModuleData::ActionLogsDeleteExecute() {
  dezivadb::TDEZIVAQuery& logs = Catalogue().sqlLogs_();
  if (!HasRecords(logs) || !FServices.Shell.Confirm("Do you want to delete this item?")) return;
  // Logs are removed at once: they have no place in the recycle bin.
  logs.Delete();
}

}  // namespace tvdata
