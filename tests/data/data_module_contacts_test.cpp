// Contacts, inspections, photos and logs on the sample database through the scripted shell, every
// change read back by SQL: the child lists following their masters, the new rows, the immediate
// and the soft deletes, the log dialog's parents, and the inspection dialog with the planner.
//
// The sample: properties 1, 3 and 9 with tenants 7, 5 and 6; contacts 13 and 15 (no property) and
// 14 (property 1); photos 6 (property 1), 7 (property 9) and 10 (contact 15); logs 1 and 2
// (property 1); inspection 2 (property 1, tenant 7).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/flows/contacts_and_logs.h"
#include "data/services/planner_events.h"
#include "tests/data/planner_fixture.h"

namespace {

using tvdata::TDataModuleData;
using Strings = std::vector<std::string>;

class ChildRecordsTest : public tvtest::TPlannerTest {
 protected:
  // The dataset opened and on the row of the key.
  tvds::TDataSet& RowOf(const std::string& dataSet, const std::string& key, int value) {
    tvds::TDataSet& rows = *Module->DataSet(dataSet);
    if (!rows.Active()) rows.Open();
    EXPECT_TRUE(rows.Locate(key, tvds::TVariant(value), 0)) << dataSet << " " << key << " " << value;
    return rows;
  }
  // The property (or tenant) screen focused on the row.
  tvds::TDataSet& FocusProperty(int id) {
    tvds::TDataSet& properties = RowOf("tblProperty_", "PropertyId", id);
    Module->SetCurrentRecord(properties);
    Module->SetCurrentRecordType(0);
    return properties;
  }
  tvds::TDataSet& FocusTenant(int id) {
    tvds::TDataSet& tenants = RowOf("sqlTenantList_", "TenantId", id);
    Module->SetCurrentRecord(tenants);
    Module->SetCurrentRecordType(1);
    return tenants;
  }
  // The key column's values of the open dataset, in its order.
  static Strings Keys(tvds::TDataSet& rows, const std::string& key) {
    Strings keys;
    if (!rows.Active()) return keys;
    for (rows.First(); !rows.Eof(); rows.Next()) keys.push_back(rows.FieldByName(key).AsString());
    return keys;
  }
  Strings Contacts() { return Keys(Module->QueryByName("sqlChildContact_"), "ContactId"); }
  bool Enabled(const std::string& action) {
    Module->Action(action)->Update();
    return Module->Action(action)->Enabled();
  }
  tvds::TDataSource* Source(const std::string& name) { return Module->DataSource(name); }
};

// The index name is made from the names whenever a contact is posted, also outside the dialog.
TEST_F(ChildRecordsTest, APostedContactIsIndexedByItsNames) {
  const struct {
    const char* Last;
    const char* First;
    const char* Company;
    const char* IndexName;
  } cases[] = {{"Quill", "Ada", "Acme", "Quill, Ada: Acme"},
               {"", "", "Acme", "Acme"},
               {"Quill", "", "", "Quill,"},  // stored without its trailing blank
               {"Quill", "", "Acme", "Quill, : Acme"},
               {"", "Ada", "Acme", "Ada: Acme"}};
  Module->LinkChildContacts(nullptr);
  dezivadb::TDEZIVAQuery& contacts = Module->QueryByName("sqlChildContact_");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.IndexName);
    contacts.Insert();
    contacts.FieldByName("LastName").SetAsString(c.Last);
    contacts.FieldByName("FirstName").SetAsString(c.First);
    contacts.FieldByName("Company").SetAsString(c.Company);
    contacts.Post();
    EXPECT_EQ(QueryText("select IndexName from Contact where ContactId = " +
                        contacts.FieldByName("ContactId").AsString()),
              c.IndexName);
  }
  // An edit names the contact again.
  RowOf("sqlChildContact_", "ContactId", 13);
  contacts.Edit();
  contacts.FieldByName("Company").SetAsString("");
  contacts.Post();
  EXPECT_EQ(QueryText("select IndexName from Contact where ContactId = 13"), "Moreau, Daniel");
}

// The contacts follow the property, the tenant or nobody; a second link to the same master with
// another focused row lists that row's contacts.
TEST_F(ChildRecordsTest, TheContactListFollowsItsMaster) {
  Exec("update Contact set TenantId = 6 where ContactId = 15");
  dezivadb::TDEZIVAQuery& contacts = Module->QueryByName("sqlChildContact_");
  const struct {
    const char* Name;
    std::function<tvds::TDataSet*()> Master;
    Strings Listed;
    const char* Source;  // the query's master data source, "" for none
  } cases[] = {
      {"property 1", [&] { return &FocusProperty(1); }, {"14"}, "DataSourceDisplayProperty"},
      {"property 3", [&] { return &FocusProperty(3); }, {}, "DataSourceDisplayProperty"},
      {"tenant 6", [&] { return &FocusTenant(6); }, {"15"}, "DataSourceTenantList"},
      {"tenant 5", [&] { return &FocusTenant(5); }, {}, "DataSourceTenantList"},
      {"everybody", [] { return nullptr; }, {"13", "14", "15"}, ""},
      {"property 1 again", [&] { return &FocusProperty(1); }, {"14"}, "DataSourceDisplayProperty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Module->LinkChildContacts(c.Master());
    EXPECT_TRUE(contacts.Active());
    EXPECT_THAT(Contacts(), testing::UnorderedElementsAreArray(c.Listed));
    EXPECT_EQ(contacts.DataSource(), *c.Source ? Source(c.Source) : nullptr);
    EXPECT_EQ(contacts.Filtered(), !*c.Source);
  }
  EXPECT_TRUE(Module->QueryByName("sqlIncomeTenantList_").Active());
  EXPECT_TRUE(Module->QueryByName("sqlPropertyList_").Active());
}

// "Add contacts" on the property and the tenant screen: the row takes the screen's property and
// tenant, the category list's category (none for its "<New Category>" row), and is written only
// on OK; the screen's list shows it.
TEST_F(ChildRecordsTest, ANewContactTakesTheCurrentPropertyAndTenant) {
  const struct {
    const char* Name;
    std::function<tvds::TDataSet&()> Focus;
    int CategoryFocused;  // -1: the list as it opens
    bool Ok;
    const char* Stored;  // PropertyId|TenantId|IsDeleted|CategoryId|Category|IndexName
  } cases[] = {
      {"property 3", [&]() -> tvds::TDataSet& { return FocusProperty(3); }, -1, true,
       "3|0|False|0|NULL|Nash, Ivy"},
      {"tenant 5 of property 3", [&]() -> tvds::TDataSet& { return FocusTenant(5); }, 10, true,
       "3|5|False|10|Family|Nash, Ivy"},
      {"cancelled", [&]() -> tvds::TDataSet& { return FocusProperty(9); }, -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = QueryInt("select max(ContactId) from Contact");
    Module->LinkChildContacts(&c.Focus());
    Module->ResetCategoryLookup();
    if (c.CategoryFocused >= 0) {
      Module->OpenCategories(4);
      RowOf("sqlCategory_", "Code", c.CategoryFocused);
    }
    Shell.AnswerRecordView(c.Ok, {{"LastName", "Nash"}, {"FirstName", "Ivy"}});
    EXPECT_TRUE(Module->Action("ActionContactAdd")->Execute());
    EXPECT_EQ(Shell.CallsOf("ShowRecordView").back().Args[0], "rvContact");
    if (!c.Ok) {
      EXPECT_EQ(QueryInt("select max(ContactId) from Contact"), before);
      continue;
    }
    const int id = QueryInt("select max(ContactId) from Contact");
    ASSERT_GT(id, before);
    EXPECT_THAT(Rows("select PropertyId, TenantId, IsDeleted, CategoryId, Category, IndexName from Contact "
                     "where ContactId = " +
                     std::to_string(id)),
                testing::ElementsAre(c.Stored));
    EXPECT_THAT(Contacts(), testing::Contains(std::to_string(id)));
  }
}

// An edited and a deleted contact tell Contact: the open list of every contact shows the new name,
// then goes without the deleted one, on its focused row throughout.
TEST_F(ChildRecordsTest, AContactWriteShowsInTheOpenListsWithTheirFocusKept) {
  std::vector<tvdata::TChangeNotices::TTables> notices;
  Module->Notices().SetSink([&](const tvdata::TChangeNotices::TTables& tables) {
    notices.push_back(tables);
    Module->ShowChanges(tables);
  });
  tvds::TDataSet& everyContact = RowOf("sqlContactList_", "ContactId", 13);
  Module->LinkChildContacts(nullptr);
  const struct {
    const char* Name;
    const char* Action;
    const char* IndexName;  // of contact 14 in the list after; empty: gone
  } cases[] = {{"edited", "ActionContactEdit", "Zed, Ann"}, {"deleted", "ActionContactDelete", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    notices.clear();
    RowOf("sqlChildContact_", "ContactId", 14);
    if (std::string(c.Action) == "ActionContactEdit")
      Shell.AnswerRecordView(true, {{"LastName", "Zed"}, {"FirstName", "Ann"}, {"Company", ""}});
    EXPECT_TRUE(Module->Action(c.Action)->Execute());
    EXPECT_EQ(notices, (std::vector<tvdata::TChangeNotices::TTables>{{"Contact"}}));
    EXPECT_EQ(everyContact.FieldByName("ContactId").AsInteger(), 13) << "the focus stays";
    const bool listed = everyContact.Locate("ContactId", tvds::TVariant(14), 0);
    EXPECT_EQ(listed, *c.IndexName != 0);
    if (listed) {
      EXPECT_EQ(everyContact.FieldByName("IndexName").AsString(), c.IndexName);
    }
    ASSERT_TRUE(everyContact.Locate("ContactId", tvds::TVariant(13), 0));
  }
}

// Photos and logs list the rows of the master's ParentId under the type of the last link, also
// when only the type changed.
TEST_F(ChildRecordsTest, PhotosAndLogsFollowEachLinkAndItsType) {
  Exec("insert into Photos (ParentType, ParentId, Caption) values (4, 9, 'Under type 4')");
  Exec(
      "insert into Logs (ParentType, ParentId, LogTime, \"Log\") values (4, 1, '2026-12-01 10:00', 'Under "
      "4')");
  const std::string photo4 = std::to_string(QueryInt("select max(PhotoId) from Photos"));
  const std::string log4 = std::to_string(QueryInt("select max(LogId) from Logs"));
  const struct {
    const char* Name;
    std::function<void()> Focus;
    const char* Source;
    int Type;
    Strings Photos;
    Strings Logs;
  } cases[] = {
      {"property 1", [&] { FocusProperty(1); }, "DataSourceDisplayProperty", 0, {"6"}, {"1", "2"}},
      {"property 9", [&] { FocusProperty(9); }, "DataSourceDisplayProperty", 0, {"7"}, {}},
      {"property 9 as type 4", [] {}, "DataSourceDisplayProperty", 4, {photo4}, {}},
      {"property 1 as type 4", [&] { FocusProperty(1); }, "DataSourceDisplayProperty", 4, {}, {log4}},
      {"tenant 6", [&] { FocusTenant(6); }, "DataSourceTenantList", 1, {}, {}},
      {"property 1 again", [&] { FocusProperty(1); }, "DataSourceDisplayProperty", 0, {"6"}, {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Focus();
    Module->LinkPhotos(Source(c.Source), c.Type);
    Module->LinkLogs(Source(c.Source), c.Type);
    for (const char* name : {"sqlPhotos_", "sqlLogs_"}) {
      dezivadb::TDEZIVAQuery& query = Module->QueryByName(name);
      EXPECT_EQ(query.DataSource(), Source(c.Source)) << name;
      EXPECT_EQ(query.ParamByName("ParentType")->AsInteger(), c.Type) << name;
    }
    EXPECT_THAT(Keys(Module->QueryByName("sqlPhotos_"), "PhotoId"), testing::ElementsAreArray(c.Photos));
    EXPECT_THAT(Keys(Module->QueryByName("sqlLogs_"), "LogId"), testing::UnorderedElementsAreArray(c.Logs));
  }
}

// New photos and logs hang under the current record; a log is stamped now. A photo is written
// only when its dialog is confirmed.
TEST_F(ChildRecordsTest, NewPhotosAndLogsHangUnderTheCurrentRecord) {
  FocusTenant(5);
  Module->LinkPhotos(Source("DataSourceTenantList"), 1);
  Module->LinkLogs(Source("DataSourceTenantList"), 1);
  dezivadb::TDEZIVAQuery& photos = Module->QueryByName("sqlPhotos_");
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    Shell.Answer({.Call = "EditPhotos", .Ok = ok, .During = [&] {
                    photos.FieldByName("Caption").SetAsString("Front door");
                  }});
    EXPECT_TRUE(Module->Action("ActionPhotoAdd")->Execute());
    EXPECT_EQ(Shell.CallsOf("EditPhotos").back().Args, (Strings{"sqlPhotos_", "false"}));
    EXPECT_EQ(photos.State(), tvds::TDataSetState::dsBrowse);
    EXPECT_THAT(Rows("select ParentType, ParentId, Caption from Photos where Caption = 'Front door'"),
                testing::ElementsAreArray(ok ? Strings{"1|5|Front door"} : Strings{}));
  }
  EXPECT_EQ(Keys(photos, "Caption"), (Strings{"Front door"}));

  Clock.SetNow(At(2026, 12, 17, 14, 30));
  EXPECT_TRUE(Module->Action("ActionLogsAddInPlace")->Execute());
  dezivadb::TDEZIVAQuery& logs = Module->QueryByName("sqlLogs_");
  ASSERT_EQ(logs.State(), tvds::TDataSetState::dsInsert);
  logs.FieldByName("Log").SetAsString("Called about the gate");
  logs.Post();
  EXPECT_THAT(Rows("select ParentType, ParentId, LogTime from Logs where \"Log\" = 'Called about the gate'"),
              testing::ElementsAre("1|5|2026-12-17 14:30:00"));
}

// The log dialog offers the parents of the screen's record type and names them in its label;
// another screen keeps the list of before; the contact list is closed afterwards.
TEST_F(ChildRecordsTest, TheLogDialogOffersTheParentsOfTheRecordType) {
  const struct {
    int Type;
    int Parent;
    const char* List;
    const char* Label;
  } cases[] = {{0, 3, "sqlPropertyList_", "Property"},
               {1, 5, "sqlTenantList_", "Tenant"},
               {4, 14, "sqlContactList_", "Contact"},
               {3, 2, "sqlContactList_", "Expense"}};
  Module->LinkLogs(nullptr, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Module->SetCurrentRecordType(static_cast<uint8_t>(c.Type));
    Module->SetCurrentParentId(c.Parent);
    Module->LinkLogs(nullptr, c.Type);
    std::string listed;
    bool listOpen = false;
    Shell.Answer({.Call = "ShowRecordView", .Ok = true, .Fields = {{"Log", c.Label}}, .During = [&] {
                    listed = Module->ContactsAndLogs().LogParentList();
                    listOpen = Module->DataSet(listed)->Active();
                  }});
    EXPECT_TRUE(Module->Action("ActionLogsAddDialog")->Execute());
    EXPECT_EQ(listed, c.List);
    EXPECT_TRUE(listOpen);
    EXPECT_EQ(Shell.RecordViews.back().Name, "rvLogs");
    EXPECT_EQ(Shell.RecordViews.back().Control("ParentId").Label, c.Label);
    EXPECT_FALSE(Module->QueryByName("sqlContactList_").Active());
    EXPECT_THAT(Rows(std::string("select ParentType, ParentId from Logs where \"Log\" = '") + c.Label + "'"),
                testing::ElementsAre(std::to_string(c.Type) + "|" + std::to_string(c.Parent)));
  }
}

// Photos and logs leave the database at once (logs after the question); a contact is only marked,
// without a question, and leaves its list.
TEST_F(ChildRecordsTest, PhotosAndLogsAreDeletedAtOnceAndContactsMarked) {
  const struct {
    const char* Name;
    const char* Action;
    std::function<void()> Focus;
    std::optional<bool> Confirm;
    const char* Count;  // by SQL, after the action
    int Expected;
  } cases[] = {
      {"photo", "ActionPhotoDelete",
       [&] {
         FocusProperty(1);
         Module->LinkPhotos(Source("DataSourceDisplayProperty"), 0);
       },
       std::nullopt, "select count(*) from Photos where PhotoId = 6", 0},
      {"log declined", "ActionLogsDelete",
       [&] {
         FocusProperty(1);
         Module->LinkLogs(Source("DataSourceDisplayProperty"), 0);
         RowOf("sqlLogs_", "LogId", 1);
       },
       false, "select count(*) from Logs where LogId = 1", 1},
      {"log", "ActionLogsDelete", [] {}, true, "select count(*) from Logs where LogId = 1", 0},
      {"contact", "ActionContactDelete",
       [&] {
         Module->LinkChildContacts(nullptr);
         RowOf("sqlChildContact_", "ContactId", 14);
       },
       std::nullopt, "select count(*) from Contact where ContactId = 14 and IsDeleted = true", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Focus();
    if (c.Confirm) Shell.AnswerConfirm(*c.Confirm);
    ASSERT_TRUE(Enabled(c.Action));
    EXPECT_TRUE(Module->Action(c.Action)->Execute());
    if (c.Confirm) {
      EXPECT_EQ(Shell.CallsOf("Confirm").back().Args[0], "Do you want to delete this item?");
    }
    EXPECT_EQ(QueryInt(c.Count), c.Expected);
  }
  EXPECT_THAT(Contacts(), testing::Not(testing::Contains("14")));
  EXPECT_EQ(Keys(Module->QueryByName("sqlLogs_"), "LogId"), (Strings{"2"}));
  EXPECT_EQ(Shell.CallsOf("Confirm").size(), 2u);
}

// The record actions are enabled by what their lists hold.
TEST_F(ChildRecordsTest, TheActionsAreEnabledByTheirLists) {
  const struct {
    const char* Name;
    std::function<void()> Setup;
    Strings Enabled;
    Strings Disabled;
  } cases[] = {
      {"nothing open",
       [] {},
       {"ActionContactAdd", "ActionLogsAddDialog", "ActionLogsAddInPlace"},
       {"ActionContactEdit", "ActionContactDelete", "ActionContactEmail", "ActionInspectionEdit",
        "ActionInspectionDelete", "ActionPhotoAdd", "ActionPhotoEdit", "ActionPhotoDelete",
        "ActionLogsDelete"}},
      {"property 1 with its lists",
       [&] {
         FocusProperty(1);
         Module->LinkChildContacts(Module->DataSet("tblProperty_"));
         Module->LinkPhotos(Source("DataSourceDisplayProperty"), 0);
         Module->LinkLogs(Source("DataSourceDisplayProperty"), 0);
         Module->TableByName("tblInspection_").Open();
       },
       {"ActionContactEdit", "ActionContactDelete", "ActionContactEmail", "ActionInspectionEdit",
        "ActionInspectionDelete", "ActionPhotoAdd", "ActionPhotoEdit", "ActionPhotoDelete",
        "ActionLogsDelete"},
       {}},
      {"a contact without e-mail",
       [&] {
         Exec("update Contact set Email = null where ContactId = 14");
         TDataModuleData::RefreshDataSet(Module->QueryByName("sqlChildContact_"));
       },
       {"ActionContactEdit"},
       {"ActionContactEmail"}},
      {"property 3: no contacts, photos or logs",
       [&] {
         FocusProperty(3);
         Module->LinkChildContacts(Module->DataSet("tblProperty_"));
       },
       {"ActionPhotoAdd"},
       {"ActionContactEdit", "ActionContactEmail", "ActionPhotoEdit", "ActionLogsDelete"}},
      {"a row without ParentId",
       [&] { Module->SetCurrentRecord(Module->TableByName("tblInspection_")); },
       {},
       {"ActionPhotoAdd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Setup();
    for (const std::string& action : c.Enabled) EXPECT_TRUE(Enabled(action)) << action;
    for (const std::string& action : c.Disabled) EXPECT_FALSE(Enabled(action)) << action;
  }
}

// The inspection dialog runs on its own connection; when confirmed the inspection list is read
// again and, while the planner shows inspections, their due events are made again from it.
TEST_F(ChildRecordsTest, AConfirmedInspectionRemakesTheInspectionEvents) {
  Module->Planner().AddEventsOfType(4);
  const Strings initial = Rows("select StartTime from Event where PlannerKey = '4-5'");
  ASSERT_EQ(initial.size(), 1u);
  const std::string due = Stamp(At(2026, 6, 1) + User.GetInspectionAlarmDays() + 0.5);
  ASSERT_NE(initial[0], due);
  const struct {
    const char* Name;
    const char* Action;
    bool Ok;
    bool Planner;
    Strings Args;
    std::string StartTime;
  } cases[] = {
      {"cancelled", "ActionInspectionAdd", false, true, {"-1", "-1", "-1"}, initial[0]},
      {"without the planner's inspections",
       "ActionMenuAddInspection",
       true,
       false,
       {"-1", "-1", "-1"},
       initial[0]},
      {"confirmed", "ActionInspectionEdit", true, true, {"2", "-1", "-1"}, due},
  };
  dezivadb::TDEZIVATable& inspections = Module->TableByName("tblInspection_");
  inspections.Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("delete from Inspection where InspectionId <> 2");
    inspections.Refresh();
    User.SetShowInspectionDueInPlanner(c.Planner);
    ASSERT_TRUE(Enabled(c.Action));
    const int listed = inspections.RecordCount();
    Shell.Answer(
        {.Call = "EditInspection", .Ok = c.Ok, .During = [&] {
           if (c.Ok)
             Exec(
                 "insert into Inspection (PropertyId, TenantId, InspectionDate, IsDeleted) values (3, 5, "
                 "'2026-06-01', false)");
         }});
    EXPECT_TRUE(Module->Action(c.Action)->Execute());
    EXPECT_EQ(Shell.CallsOf("EditInspection").back().Args, c.Args);
    EXPECT_EQ(inspections.RecordCount(), listed + (c.Ok ? 1 : 0));
    EXPECT_THAT(Rows("select StartTime from Event where PlannerKey = '4-5'"),
                testing::ElementsAre(c.StartTime));
  }
}

// A deleted inspection goes to the recycle bin, is listed there with its property and inspector,
// and comes back from it.
TEST_F(ChildRecordsTest, ADeletedInspectionIsListedInTheBinAndRestored) {
  tvds::TDataSet& inspections = RowOf("tblInspection_", "InspectionId", 2);
  Shell.AnswerConfirm(false);
  EXPECT_TRUE(Module->Action("ActionInspectionDelete")->Execute());
  EXPECT_EQ(QueryInt("select count(*) from Inspection where IsDeleted = true"), 0);
  Shell.AnswerConfirm(true);
  EXPECT_TRUE(Module->Action("ActionInspectionDelete")->Execute());
  EXPECT_EQ(QueryInt("select count(*) from Inspection where InspectionId = 2 and IsDeleted = true"), 1);
  EXPECT_TRUE(inspections.IsEmpty());

  dezivadb::TDEZIVAQuery& bin = Module->QueryByName("sqlRecycle_");
  bin.Open();
  ASSERT_TRUE(bin.Locate("TableId", tvds::TVariant(9), 0));
  EXPECT_EQ(bin.FieldByName("TableName").AsString(), "Inspection");
  EXPECT_EQ(bin.FieldByName("KeyValue").AsInteger(), 2);
  EXPECT_EQ(bin.FieldByName("Description").AsString(),
            QueryText("select PropertyName from Property where PropertyId = 1"));
  EXPECT_EQ(bin.FieldByName("FurtherInfo").AsString(), "JRK");
  bin.Edit();
  bin.FieldByName("Tagged").SetAsBoolean(true);
  bin.Post();
  EXPECT_TRUE(Module->Action("ActionRecycleRestore")->Execute());
  EXPECT_EQ(QueryInt("select count(*) from Inspection where IsDeleted = true"), 0);
  EXPECT_EQ(Keys(inspections, "InspectionId"), (Strings{"2"}));
}

}  // namespace
