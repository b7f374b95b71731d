// The property, unit, owner and tenant records on the sample database, every change read back by
// SQL: the property dialog in its transaction (units, the unit "-", "Update existing"), a failure
// after its OK, two processes adding properties at once, the tenant expiry, the enabling, the
// tenant deletes from both screens with their totals, the Active toggle and the tenant dialog.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/data_module_rows.h"
#include "data/flows/income_entry.h"
#include "data/flows/property_editor.h"
#include "tests/data/sample_copy_fixture.h"
#include "tests/data/summary_recompute.h"
#include "tests/support/data/child_process.h"
#include "tests/support/fault_files.h"
#include "tests/support/loop_form.h"

namespace {

using tvdata::TDataModuleData;

// Property 3 of the sample has tenant 5 and two expenses; property 9 has tenant 6.
constexpr int32_t Property = 3;
constexpr int32_t Tenant = 5;

class PropertyTest : public tvtest::TSampleCopyTest {
 protected:
  void SetUp() override { OpenSampleCopy(); }

  // The property dialog confirmed (or cancelled) with the name typed; with units, the units dialog
  // is opened from it and they are entered there. `atOk` runs as the user closes the dialog.
  void ScriptPropertyDialog(
      bool ok, const std::string& name, const std::vector<std::string>& units = {},
      std::function<void()> atOk = [] {}) {
    tvtest::TShellAnswer dialog{.Call = "ShowRecordView", .Ok = ok, .Fields = {{"PropertyName", name}}};
    dialog.During = [this, entered = !units.empty(), atOk] {
      if (entered) Module->PropertyEditor().EditUnits();
      atOk();
    };
    Shell.Answer(dialog);
    if (units.empty()) return;
    Shell.Answer({.Call = "EditUnits", .During = [this, units] {
                    dezivadb::TDEZIVATable& table = Module->TableByName("tblPropertyUnits_");
                    for (const std::string& unit : units) {
                      table.Append();
                      table.FieldByName("Name").SetAsString(unit);
                      table.Post();
                    }
                  }});
  }

  // "Name/Description" of each unit of the property, by name.
  std::string UnitsOf(int32_t propertyId) {
    return Rows("select Name + '/' + COALESCE(Description, '') as Unit from Units where PropertyId = " +
                std::to_string(propertyId) + " order by Unit");
  }
  // The first column of every row, joined by ",".
  std::string Rows(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    std::string rows;
    for (; !query.Eof(); query.Next()) rows += (rows.empty() ? "" : ",") + query.Fields()[0]->AsString();
    return rows;
  }
  int PropertyNamed(const std::string& name) {
    return QueryInt("select count(*) from Property where PropertyName = '" + name + "'");
  }

  dezivadb::TDEZIVATable& FocusProperty(int32_t id) {
    dezivadb::TDEZIVATable& table = Module->TableByName("tblProperty_");
    TDataModuleData::RefreshDataSet(table, true);
    EXPECT_TRUE(table.Locate("PropertyId", tvds::TVariant(id), 0));
    return table;
  }
  dezivadb::TDEZIVAQuery& FocusTenant(int32_t id) {
    dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
    TDataModuleData::RefreshDataSet(tenants, true);
    EXPECT_TRUE(tenants.Locate("TenantId", tvds::TVariant(id), 0));
    return tenants;
  }
  bool Enabled(const char* action) { return Module->Action(action)->Enabled(); }
};

TEST_F(PropertyTest, ThePropertyDialogStoresTheRowItsUnitsAndTheUnitDashOrNothing) {
  const std::string existingName = QueryText("select PropertyName from Property where PropertyId = 3");
  const std::string existingUnits = UnitsOf(Property);
  struct TCase {
    const char* Name;
    int32_t PropertyId;  // -1: a new property
    bool Ok;
    std::vector<std::string> Entered;
    bool Waiting;       // another session's unit waits under -1 meanwhile
    std::string Units;  // of the property afterwards
    int NoUnits;
  } cases[] = {
      {"new, units never opened", -1, true, {}, false, "-/-", 1},
      {"new, two units entered", -1, true, {"Flat 1", "Flat 2"}, false, "Flat 1/,Flat 2/", 2},
      {"new, a unit of another session under -1", -1, true, {}, true, "-/-", 1},
      {"new, cancelled after entering units", -1, false, {"Flat 1"}, false, "", 0},
      {"existing, unit entered, cancelled", Property, false, {"Flat 9"}, false, existingUnits, 0},
      {"existing, renamed", Property, true, {}, false, existingUnits.empty() ? "-/-" : existingUnits, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Waiting) Exec("insert into Units (PropertyId, Name) values (-1, 'Waiting')");
    const int unitsBefore = RowCount("Units");
    const std::string name = c.PropertyId == -1 ? std::string("Added ") + c.Name : "Renamed";
    ScriptPropertyDialog(c.Ok, name, c.Entered);
    EXPECT_EQ(Module->PropertyEditor().EditProperty(c.PropertyId), c.Ok);
    EXPECT_FALSE(Module->DbPrimary().InTransaction());
    EXPECT_EQ(QueryInt("select count(*) from Units where PropertyId = -1"), c.Waiting ? 1 : 0);
    if (c.PropertyId != -1) {
      EXPECT_EQ(QueryText("select PropertyName from Property where PropertyId = 3"),
                c.Ok ? "Renamed" : existingName);
      EXPECT_EQ(UnitsOf(Property), c.Units);
      continue;
    }
    if (!c.Ok) {
      EXPECT_EQ(PropertyNamed(name), 0);
      EXPECT_EQ(RowCount("Units"), unitsBefore);
      continue;
    }
    // The new row with its defaults, under the id the module reports, listed and focused.
    const int32_t id = Module->PropertyEditor().LastPropertyId();
    EXPECT_EQ(QueryInt("select PropertyId from Property where PropertyName = '" + name + "'"), id);
    EXPECT_EQ(QueryText("select Cast(IsDeleted as char(5)) + '|' + Cast(NoUnits as char(3)) + '|' + "
                        "Cast(BankAccountId as char(3)) + '|' + Cast(OwnerId as char(3)) from Property where "
                        "PropertyId = " +
                        std::to_string(id)),
              "False|" + std::to_string(c.NoUnits) + "|-1|-1");
    EXPECT_EQ(UnitsOf(id), c.Units);
    EXPECT_EQ(Module->TableByName("tblProperty_").FieldByName("PropertyId").AsInteger(), id);
    Exec("delete from Units where PropertyId = -1");
  }
}

// Value and Mortgage take what their money edits hold when the row is posted, rounded as money;
// an edit nothing was typed into leaves its field.
TEST_F(PropertyTest, ThePostTakesTheAmountsOfTheMoneyEdits) {
  Exec("update Property set Value = 100, Mortgage = 50 where PropertyId = 3");
  tvtest::TShellAnswer dialog{.Call = "ShowRecordView", .Fields = {{"PropertyName", "Renamed"}}};
  dialog.During = [this] { Module->Income().SetEditorAmount("DBEditValue", 250000.12345); };
  Shell.Answer(dialog);
  ASSERT_TRUE(Module->PropertyEditor().EditProperty(Property));
  EXPECT_EQ(QueryText("select Cast(Value as char(20)) + '|' + Cast(Mortgage as char(20)) from Property where "
                      "PropertyId = 3"),
            QueryText("select Cast(Cast(250000.1235 as money) as char(20)) + '|' + Cast(Cast(50 as money) as "
                      "char(20)) from Property where PropertyId = 3"));
}

// "Update existing" moves the property's expenses to its new account after the commit, and only
// when the account really changed.
TEST_F(PropertyTest, UpdateExistingMovesTheExpensesOnlyWhenTheAccountChanged) {
  struct TCase {
    const char* Name;
    bool Ticked;
    bool ChangedBack;  // the account set to another one and back while the dialog is up
    std::string Expenses;
  } cases[] = {
      {"account changed, box ticked", true, false, "9,9"},
      {"account changed, box left", false, false, "5,5"},
      {"account changed back, box ticked", true, true, "5,5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("update Property set BankAccountId = 5 where PropertyId = 3");
    Exec("update Expense set BankAccountId = 5 where PropertyId = 3");
    tvtest::TShellAnswer dialog{.Call = "ShowRecordView", .Fields = {{"BankAccountId", "9"}}};
    if (c.Ticked) dialog.Editors = {{"CheckBoxUpdatePropertyBA", "True"}};
    if (c.ChangedBack)
      dialog.During = [this] {
        Module->QueryByName("sqlProperty_").FieldByName("BankAccountId").SetAsInteger(5);
      };
    Shell.Answer(dialog);
    ASSERT_TRUE(Module->PropertyEditor().EditProperty(Property));
    EXPECT_EQ(QueryInt("select BankAccountId from Property where PropertyId = 3"), c.ChangedBack ? 5 : 9);
    EXPECT_EQ(Rows("select BankAccountId, ExpenseId from Expense where PropertyId = 3 order by ExpenseId"),
              c.Expenses);
    EXPECT_FALSE(Module->PropertyBankAccountChanged());
  }
}

// A failure anywhere from the dialog's OK to the end of the commit (a write or a sync refused by
// the files) reaches the caller and leaves no transaction, no row in edit and no row of the
// dialog; a failure after the commit leaves the whole property.
TEST_F(PropertyTest, AnEngineErrorAfterTheDialogsOkLeavesNoTransactionAndNoRow) {
  const int units = RowCount("Units");
  const auto clear = [&] {
    const int id = QueryInt("select max(PropertyId) from Property where PropertyName = 'Faulty'");
    Exec("delete from Units where PropertyId = -1 or PropertyId = " + std::to_string(id));
    Exec("delete from Property where PropertyName = 'Faulty'");
    TDataModuleData::RefreshDataSet(Module->TableByName("tblProperty_"), true);
  };
  const auto script = [&](std::function<void()> atOk) {
    ScriptPropertyDialog(true, "Faulty", {"Flat 1"}, atOk);
  };
  script([] {});  // the tables opened once, as in every run below
  ASSERT_TRUE(Module->PropertyEditor().EditProperty(-1));
  clear();
  for (const tvtest::TFileCall kind : {tvtest::TFileCall::Write, tvtest::TFileCall::Sync}) {
    SCOPED_TRACE(tvtest::FileCallName(kind));
    int64_t atOk = 0;
    int64_t total = 0;
    {
      tvtest::TFaultFiles counting;
      script([&] { atOk = counting.Calls(kind); });
      ASSERT_TRUE(Module->PropertyEditor().EditProperty(-1));
      total = counting.Calls(kind);
    }
    clear();
    ASSERT_GT(total, atOk);
    int64_t rolledBack = 0;
    for (int64_t n = atOk + 1; n <= total; ++n) {
      SCOPED_TRACE(n);
      bool failed = false;
      {
        tvtest::TFaultFiles faults;
        script([] {});
        faults.FailCall(kind, n);
        try {
          Module->PropertyEditor().EditProperty(-1);
        } catch (const std::exception&) {
          failed = true;
        }
      }
      EXPECT_EQ(Shell.PendingAnswers(), 0u);
      EXPECT_FALSE(Module->DbPrimary().InTransaction());
      EXPECT_FALSE(tvdata::Editing(Module->QueryByName("sqlProperty_")));
      EXPECT_EQ(QueryInt("select count(*) from Units where PropertyId = -1"), 0);
      if (PropertyNamed("Faulty") == 0) {
        EXPECT_TRUE(failed);
        EXPECT_EQ(RowCount("Units"), units);
        ++rolledBack;
      } else {
        EXPECT_EQ(UnitsOf(QueryInt("select PropertyId from Property where PropertyName = 'Faulty'")),
                  "Flat 1/");
      }
      clear();
    }
    EXPECT_GT(rolledBack, 0);
  }
}

// Two processes add properties with two units each at the same time: every property ends with
// exactly its own two units, and no unit is left waiting under -1.
TEST_F(PropertyTest, TwoProcessesAddingPropertiesEachKeepExactlyTheirOwnUnits) {
  const int Properties = tvtest::ByForm(3, 10, 20);
  Module.reset();
  std::vector<std::unique_ptr<tvtest::TChildProcess>> writers;
  for (const char* tag : {"A", "B"})
    writers.push_back(std::make_unique<tvtest::TChildProcess>(
        TV_PROPERTY_WRITER, std::vector<std::string>{Dir.Path(), tag, std::to_string(Properties)}));
  std::string line;
  for (auto& writer : writers) {
    ASSERT_TRUE(writer->Started());
    ASSERT_TRUE(writer->ReadLine(line));
    ASSERT_EQ(line, "ready");
  }
  for (auto& writer : writers) writer->Go();
  std::map<std::string, std::vector<int32_t>> ids;
  const char* tags[] = {"A", "B"};
  for (size_t k = 0; k < writers.size(); ++k) {
    while (writers[k]->ReadLine(line)) ids[tags[k]].push_back(std::stoi(line));
    ASSERT_EQ(writers[k]->Wait(), 0);
  }
  std::set<int32_t> distinct;
  for (const auto& [tag, list] : ids) {
    ASSERT_EQ(list.size(), static_cast<size_t>(Properties)) << tag;
    for (int i = 0; i < Properties; ++i) {
      const std::string id = std::to_string(list[i]);
      const std::string name = tag + std::to_string(i);
      distinct.insert(list[i]);
      EXPECT_EQ(QueryText("select PropertyName from Property where PropertyId = " + id),
                tag + (" " + std::to_string(i)));
      EXPECT_EQ(UnitsOf(list[i]), name + "a/," + name + "b/") << id;
    }
  }
  EXPECT_EQ(distinct.size(), 2u * Properties);
  EXPECT_EQ(QueryInt("select count(*) from Units where PropertyId = -1"), 0);
}

TEST_F(PropertyTest, TheExpiryCountsTheDaysToTheTenancysEnd) {
  struct TCase {
    const char* Name;
    int LengthType;  // 0 days, 1 weeks, 2 months
    int LengthUnits;
    const char* Start;
    const char* End;
    std::optional<int> Expiry;
  } cases[] = {
      {"no end, the default length ahead", 0, 30, "'2026-12-17'", "NULL", 30},
      // The first term is over and the tenancy runs on: no count of days long gone.
      {"no end, the default length past", 0, 30, "'2026-11-07'", "NULL", std::nullopt},
      {"no end, weeks", 1, 2, "'2026-12-10'", "NULL", 7},
      {"an end of its own", 2, 6, "'2026-01-01'", "'2026-12-22'", 5},
      {"an end of its own, past", 2, 6, "'2026-01-01'", "'2026-12-01'", -16},
      {"start equals the computed end", 0, 0, "'2026-12-01'", "NULL", std::nullopt},
      {"start equals its end", 2, 6, "'2026-12-01'", "'2026-12-01'", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    User.SetTenancy_LengthType(c.LengthType);
    User.SetTenancy_LengthUnits(c.LengthUnits);
    Exec(std::string("update Tenant set TenancyStart = ") + c.Start + ", TenancyEnd = " + c.End +
         " where TenantId = 5");
    Module->QueryByName("sqlTenantList_").Close();
    tvds::TField& expiry = FocusTenant(Tenant).FieldByName("Expiry");
    if (c.Expiry)
      EXPECT_EQ(expiry.AsInteger(), *c.Expiry);
    else
      EXPECT_TRUE(expiry.IsNull()) << expiry.AsString();
  }
}

TEST_F(PropertyTest, NewTenantRowsStartLive) {
  for (const char* name : {"sqlTenantList_", "sqlIncomeTenantList_"}) {
    SCOPED_TRACE(name);
    dezivadb::TDEZIVAQuery& query = Module->QueryByName(name);
    query.Open();
    query.Append();
    // The tenant chooser selects no such column: its new row simply starts.
    if (tvds::TField* deleted = query.FindField("IsDeleted")) {
      EXPECT_FALSE(deleted->IsNull());
      EXPECT_FALSE(deleted->AsBoolean());
    }
    query.Cancel();
  }
}

// Adding tenants, expenses and inspections needs a property row; editing needs the row it edits.
TEST_F(PropertyTest, TheActionsAreEnabledByTheRowsTheyWorkOn) {
  const char* needProperty[] = {"ActionTenantAdd",    "ActionTenantAdd_Property", "ActionExpenseAdd24",
                                "ActionExpenseAdd16", "ActionInspectionAdd",      "ActionPropertyEdit"};
  const char* needTenant[] = {"ActionTenantEdit",    "ActionTenantEdit_Property", "ActionTenantDelete",
                              "ActionTenantNotes",   "ActionViewRentRates",       "ActionIncomeAdd",
                              "ActionCalculateRents"};
  EXPECT_FALSE(Enabled("ActionPropertyTenantEdit"));
  EXPECT_FALSE(Enabled("ActionPropertyTenantDelete"));
  const struct {
    const char* Name;
    bool Listed;  // tblProperty_ and sqlTenantList_ open
    bool Rows;    // with rows
  } cases[] = {{"rows listed", true, true}, {"no rows", true, false}, {"lists closed", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec(std::string("update Property set IsDeleted = ") + (c.Rows ? "false" : "true"));
    Exec(std::string("update Tenant set IsDeleted = ") + (c.Rows ? "false" : "true"));
    dezivadb::TDEZIVATable& properties = Module->TableByName("tblProperty_");
    dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
    properties.Close();
    tenants.Close();
    if (c.Listed) {
      properties.Open();
      tenants.Open();
    }
    const bool withRows = c.Listed && c.Rows;
    Module->Action("ActionTenantAdd")->Update();
    for (const char* name : needProperty) EXPECT_EQ(Enabled(name), withRows) << name;
    Module->Action("ActionTenantEdit")->Update();
    for (const char* name : needTenant) EXPECT_EQ(Enabled(name), withRows) << name;
    // Property actions are offered while the list is closed: the screen opens it.
    Module->Action("ActionPropertyDelete")->Update();
    EXPECT_EQ(Enabled("ActionPropertyDelete"), withRows || !c.Listed);
    Module->Action("ActionTenantActive")->Update();
    EXPECT_EQ(Enabled("ActionTenantActive"), withRows);
    Module->Action("ActionTenantEmail")->Update();
    EXPECT_TRUE(Enabled("ActionTenantEmail"));
  }
  // The tenants under the focused property: active, live ones only.
  Exec("update Property set IsDeleted = false");
  Exec("update Tenant set IsDeleted = false");
  const struct {
    const char* Name;
    const char* Change;
    bool Offered;
  } tenantCases[] = {
      {"an active tenant", "update Tenant set Active = true where TenantId = 5", true},
      {"an inactive tenant", "update Tenant set Active = false where TenantId = 5", false},
      {"a deleted tenant", "update Tenant set Active = true, IsDeleted = true where TenantId = 5", false}};
  for (const auto& c : tenantCases) {
    SCOPED_TRACE(c.Name);
    Exec(c.Change);
    FocusProperty(Property);
    TDataModuleData::RefreshDataSet(Module->QueryByName("sqlPropertyTenant_"), true);
    Module->Action("ActionPropertyTenantEdit")->Update();
    EXPECT_EQ(Enabled("ActionPropertyTenantEdit"), c.Offered);
    EXPECT_EQ(Enabled("ActionPropertyTenantDelete"), c.Offered);
  }
}

// The same delete from the tenant list and from the property screen: the tenant and its income
// go to the bin, and the property's stored totals leave that income out.
TEST_F(PropertyTest, DeletingATenantFromEitherScreenBinsItsIncomeAndRebuildsThePropertysTotals) {
  Exec("update Tenant set Active = true where TenantId = 5");
  const std::string liveIncome = Rows("select IncomeId from Income where IsDeleted = false and TenantId = 5");
  ASSERT_FALSE(liveIncome.empty());
  tvtest::TSummaryRecompute recompute(Module->DbPrimary().DatabaseName());
  const auto propertyRows =
      [&](const std::map<tvtest::TSummaryRecompute::TKey, tvtest::TSummaryRecompute::TSums>& all) {
        std::map<tvtest::TSummaryRecompute::TKey, tvtest::TSummaryRecompute::TSums> rows;
        for (const auto& [key, sums] : all)
          if (std::get<0>(key) == 0 && std::get<1>(key) == Property) rows[key] = sums;
        return tvtest::TSummaryRecompute::Texts(rows);
      };
  const tvds::TDateTime yearStart = User.CurrentFinancialYearStart();
  const struct {
    const char* Name;
    const char* Action;
    bool Yes;
  } cases[] = {{"tenant list", "ActionTenantDelete", true},
               {"property screen", "ActionPropertyTenantDelete", true},
               {"declined", "ActionTenantDelete", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Module->UpdateSummaries(-1, -1, 15);
    const std::vector<std::string> before = propertyRows(recompute.Stored());
    if (std::string(c.Action) == "ActionTenantDelete") {
      FocusTenant(Tenant);
    } else {
      FocusProperty(Property);
      dezivadb::TDEZIVAQuery& underProperty = Module->QueryByName("sqlPropertyTenant_");
      TDataModuleData::RefreshDataSet(underProperty, true);
      ASSERT_TRUE(underProperty.Locate("TenantId", tvds::TVariant(Tenant), 0));
      Module->Action("ActionPropertyTenantEdit")->Update();
    }
    Shell.AnswerConfirm(c.Yes);
    EXPECT_TRUE(Module->Action(c.Action)->Execute());
    EXPECT_EQ(Shell.CallsOf("Confirm").back().Args[0],
              "Are you sure you want to send this record to the recycle bin?");
    EXPECT_EQ(QueryText("select Cast(IsDeleted as char(5)) from Tenant where TenantId = 5"),
              c.Yes ? "True" : "False");
    EXPECT_EQ(Rows("select IncomeId from Income where IsDeleted = false and TenantId = 5"),
              c.Yes ? "" : liveIncome);
    const std::vector<std::string> after = propertyRows(recompute.Stored());
    EXPECT_EQ(after, propertyRows(recompute.Expected(yearStart)));
    if (c.Yes) {
      EXPECT_NE(after, before);
      EXPECT_FALSE(Module->QueryByName("sqlTenantList_").Locate("TenantId", tvds::TVariant(Tenant), 0));
    }
    Exec("update Tenant set IsDeleted = false where TenantId = 5");
    Exec("update Income set IsDeleted = false where IncomeId in (" + liveIncome + ")");
  }
}

TEST_F(PropertyTest, TheActiveToggleFlipsTheFocusedTenantAndTheCheck) {
  Exec("update Tenant set Active = true where TenantId = 5");
  for (const bool expected : {false, true}) {
    SCOPED_TRACE(expected);
    FocusTenant(Tenant);
    Module->Action("ActionTenantActive")->Update();
    EXPECT_EQ(Module->Action("ActionTenantActive")->Checked(), !expected);
    EXPECT_TRUE(Module->Action("ActionTenantActive")->Execute());
    EXPECT_EQ(QueryText("select Cast(Active as char(5)) from Tenant where TenantId = 5"),
              expected ? "True" : "False");
    EXPECT_EQ(Module->Action("ActionTenantActive")->Checked(), expected);
  }
}

// The tenant dialog hands back the saved tenant; the lists are read again and focus it. Cancel
// leaves them as they were.
TEST_F(PropertyTest, TheTenantDialogFocusesTheSavedTenant) {
  const struct {
    const char* Name;
    const char* Action;
    std::vector<std::string> Args;  // of the dialog
  } cases[] = {{"add", "ActionTenantAdd", {"-1", "-1"}},
               {"edit", "ActionTenantEdit", {"-1", "5"}},
               {"add under the property", "ActionPropertyTenantAdd", {"3", "-1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FocusTenant(Tenant);
    FocusProperty(Property);
    Shell.Answer({.Call = "EditTenant", .Id = 6});
    EXPECT_TRUE(Module->Action(c.Action)->Execute());
    EXPECT_EQ(Shell.CallsOf("EditTenant").back().Args, c.Args);
    EXPECT_EQ(Module->QueryByName("sqlTenantList_").FieldByName("TenantId").AsInteger(), 6);
  }
  FocusTenant(Tenant);
  Shell.Answer({.Call = "EditTenant", .Ok = false});
  EXPECT_FALSE(Module->PropertyEditor().EditTenantRecord(-1, Tenant));
  EXPECT_EQ(Module->QueryByName("sqlTenantList_").FieldByName("TenantId").AsInteger(), Tenant);

  // The property screen's own tenant grid edits through the current record.
  Module->SetCurrentParentId(9);
  Module->SetCurrentTenantId(6);
  Shell.Answer({.Call = "EditTenant", .Id = 6});
  EXPECT_TRUE(Module->EditCurrentTenant());
  EXPECT_EQ(Shell.CallsOf("EditTenant").back().Args, (std::vector<std::string>{"9", "6"}));
}

// The property's CurrentTenantId becomes its highest tenant id, also when it runs again.
TEST_F(PropertyTest, UpdateCurrentTenantTakesThePropertysHighestTenant) {
  const int highest = QueryInt("select max(TenantId) from Tenant where PropertyId = 3");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Exec("update Property set CurrentTenantId = 0");
    Module->PropertyEditor().UpdateCurrentTenant(Property);
    EXPECT_EQ(QueryInt("select CurrentTenantId from Property where PropertyId = 3"), highest);
    EXPECT_EQ(QueryInt("select count(*) from Property where CurrentTenantId <> 0"), 1);
  }
}

// The units dialog keeps NoUnits equal to the number of unit rows; the owners dialog rereads the
// owner and property lists.
TEST_F(PropertyTest, TheUnitsAndOwnersDialogsKeepThePropertyCurrent) {
  Exec("insert into Units (PropertyId, Name) values (3, 'Flat 1')");
  Exec("insert into Units (PropertyId, Name) values (3, 'Flat 2')");
  const int count = QueryInt("select count(*) from Units where PropertyId = 3");
  const std::string units = UnitsOf(Property);
  Exec("update Property set NoUnits = 1 where PropertyId = 3");
  tvtest::TShellAnswer dialog{.Call = "ShowRecordView"};
  dialog.During = [this, count] {
    Module->PropertyEditor().EditUnits();
    EXPECT_EQ(Module->QueryByName("sqlProperty_").FieldByName("NoUnits").AsInteger(), count);
  };
  Shell.Answer(dialog);
  Shell.Answer({.Call = "EditUnits"});
  ASSERT_TRUE(Module->PropertyEditor().EditProperty(Property));
  EXPECT_EQ(QueryInt("select NoUnits from Property where PropertyId = 3"), count);
  EXPECT_EQ(UnitsOf(Property), units);

  Module->TableByName("tblProperty_").Close();
  Shell.Answer({.Call = "ShowOwners"});
  EXPECT_TRUE(Module->Action("ActionOwners")->Execute());
  EXPECT_TRUE(Module->TableByName("tblProperty_").Active());
}

// The property actions hand the focused property to their dialogs, and the delete bins it with
// its tenants.
TEST_F(PropertyTest, ThePropertyActionsWorkOnTheFocusedProperty) {
  const struct {
    const char* Action;
    const char* Call;
    std::vector<std::string> Args;
  } cases[] = {{"ActionPropertyAssets", "EditPropertyItems", {"Assets", "3"}},
               {"ActionMenuAddAssets", "EditPropertyItems", {"Assets", "3"}},
               {"ActionPropertyDimensions", "EditPropertyItems", {"Dimensions", "3"}},
               {"ActionMenuAddDimensions", "EditPropertyItems", {"Dimensions", "3"}},
               {"ActionPropertyTenantAdd", "EditTenant", {"3", "-1"}},
               {"ActionOwners", "ShowOwners", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    FocusProperty(Property);
    Shell.Answer({.Call = c.Call, .Ok = false});
    EXPECT_TRUE(Module->Action(c.Action)->Execute());
    EXPECT_EQ(Shell.CallsOf(c.Call).back().Args, c.Args);
  }
  Module->QueryByName("sqlPropertyList_").Open();
  FocusProperty(9);
  Shell.AnswerConfirm(true);
  EXPECT_TRUE(Module->Action("ActionPropertyDelete")->Execute());
  EXPECT_EQ(QueryText("select Cast(IsDeleted as char(5)) from Property where PropertyId = 9"), "True");
  EXPECT_EQ(QueryInt("select count(*) from Tenant where PropertyId = 9 and IsDeleted = false"), 0);
  EXPECT_FALSE(Module->QueryByName("sqlPropertyList_").Locate("PropertyId", tvds::TVariant(9), 0));
}

// A property edit and the Active toggle tell the tables they wrote, and the open lists show the
// change on their focused rows: the property list its new name, the property's tenants without
// the tenant made inactive.
TEST_F(PropertyTest, EachWriteShowsInTheOpenListsWithTheirFocusKept) {
  std::vector<tvdata::TChangeNotices::TTables> notices;
  Module->Notices().SetSink([&](const tvdata::TChangeNotices::TTables& tables) {
    notices.push_back(tables);
    Module->ShowChanges(tables);
  });
  dezivadb::TDEZIVAQuery& properties = Module->QueryByName("sqlPropertyList_");
  properties.Open();
  ASSERT_TRUE(properties.Locate("PropertyId", tvds::TVariant(9), 0));
  ScriptPropertyDialog(true, "Renamed House");
  ASSERT_TRUE(Module->PropertyEditor().EditProperty(Property));
  EXPECT_EQ(notices, (std::vector<tvdata::TChangeNotices::TTables>{{"Property", "Units"}}));
  EXPECT_EQ(properties.FieldByName("PropertyId").AsInteger(), 9) << "the focus stays";
  ASSERT_TRUE(properties.Locate("PropertyId", tvds::TVariant(Property), 0));
  EXPECT_EQ(properties.FieldByName("PropertyName").AsString(), "Renamed House");

  Exec("update Tenant set Active = true where TenantId = 5");
  FocusProperty(Property);
  dezivadb::TDEZIVAQuery& propertyTenants = Module->QueryByName("sqlPropertyTenant_");
  TDataModuleData::RefreshDataSet(propertyTenants, true);
  ASSERT_TRUE(propertyTenants.Locate("TenantId", tvds::TVariant(Tenant), 0));
  FocusTenant(Tenant);
  notices.clear();
  EXPECT_TRUE(Module->Action("ActionTenantActive")->Execute());
  EXPECT_EQ(notices, (std::vector<tvdata::TChangeNotices::TTables>{{"Tenant"}}));
  EXPECT_EQ(Module->QueryByName("sqlTenantList_").FieldByName("TenantId").AsInteger(), Tenant);
  EXPECT_FALSE(propertyTenants.Locate("TenantId", tvds::TVariant(Tenant), 0)) << "inactive tenants leave it";
}

}  // namespace
