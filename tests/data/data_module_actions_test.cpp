// The data module's actions: every action with its caption, category, list and shortcut, the
// shortcut table, the three pop-up menus, and the state of an action that has no handler yet.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/data_catalogue.h"
#include "tests/data/data_module_fixture.h"

namespace {

using tvdata::TDataAction;

// Compares the data module's action and menu catalogue with expected tables written out by hand,
// so an entry added, dropped or reworded there has to be changed here as well. Each test gets a
// new database and an opened module from SetUp. The first two tests read the actions through
// Module, one looking them up by name and the other walking the whole list. The menu test reads
// the static menu catalogue and resolves its items against the module, which ties the two
// together. The last test leaves the module's actions alone and drives a separate action through
// its handlers.
class DataModuleActionsTest : public tvtest::TDataModuleTest {
 protected:
  // The tests use Module without checking it, so it has to be ready when this returns. The
  // database is made first, then the module is opened.
  void SetUp() override {
    MakeNewDatabase();
    OpenModule();
  }
};

// Works in two directions: the loop goes from the expected table to the module and finds missing
// or changed actions, and the sizes compared at the end find actions the table does not know.
TEST_F(DataModuleActionsTest, EveryActionWithItsCaptionCategoryAndList) {
  // Category -> (action, caption); list 3 holds the "add" menu's items, list 2 the database commands.
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> categories = {
      {"Property",
       {{"ActionPropertyAdd", "Add property"}, {"ActionPropertyEdit", "Edit property"},
        {"ActionPropertyDelete", "Delete property"}, {"ActionPropertyNotes", "Notes"},
        {"ActionPropertyTenantAdd", "Add tenant"}, {"ActionPropertyTenantEdit", "Edit Tenant"},
        {"ActionPropertyTenantDelete", "Delete Tenant"}, {"ActionTblPropertyNotes", "Notes"},
        {"ActionPropertyAssets", "Assets"}, {"ActionPropertyDimensions", "Dimensions"},
        {"ActionTenantAdd_Property", "Add"}, {"ActionTenantEdit_Property", "Edit"},
        {"ActionTenantEmail_Property", "Email Tenant"}, {"ActionOwners", "Owners"},
        {"ActionMenuAddProperty", "Property"}, {"ActionMenuAddAssets", "Assets"},
        {"ActionMenuAddDimensions", "Dimensions"}}},
      {"Tenant",
       {{"ActionTenantNotes", "Notes"}, {"ActionTenantAdd", "Add tenant"}, {"ActionTenantEdit", "Edit tenant"},
        {"ActionTenantDelete", "Delete tenant"}, {"ActionTenantActive", "Active"},
        {"ActionTenantEmail", "Email Tenant(s)"}, {"ActionMenuAddTenant", "Tenant"},
        {"ActionDeleteIncome_Tenant", "Delete income"}, {"ActionPayIncomeDue_Tenant", "Mark as paid"},
        {"ActionPayIncomeDue_TenantItem", "Mark as paid"}}},
      {"Expense",
       {{"ActionExpenseAdd24", "Add expense"}, {"ActionExpenseAdd16", "Add expense"},
        {"ActionAddExpense", "Add expense"}, {"ActionMenuAddExpense", "Expense"},
        {"ActionExpenseEdit", "Edit expense"}, {"ActionExpenseDelete", "Delete expense"},
        {"ActionExpenseCopy", "Copy expense"}, {"ActionExpenseNotes", "Notes"},
        {"ActionExpenseAddRecurring", "Add recurring expense"}, {"ActionEditRecurringExpense", "Edit repeating expense"},
        {"ActionViewRecurringExpense", "View recurring expenses"}, {"ActionExpenseProRata", "Pro Rata"}}},
      {"Income",
       {{"ActionIncomeCopy", "Copy income"}, {"ActionIncomeDelete", "Delete income"}, {"ActionIncomeNotes", "Notes"},
        {"ActionIncomeAdd", "Add income"}, {"ActionIncomeEdit", "Edit income"},
        {"ActionIncomeDueAdd", "Add monies due"}, {"ActionMenuAddIncome", "Income"},
        {"ActionCalculateRents", "Calculate Rents"}, {"ActionMenuAddCalculateRents", "Calculate Rents"},
        {"ActionViewRentRates", "View Rent Rates"}, {"ActionLateFeeForTblIncome", "Add late fee for item"},
        {"ActionAddLateFee", "Add late fee"}, {"ActionBadChequeIncome", "Cancel check"},
        {"ActionPayIncomeDue", "Mark as paid"}, {"ActionAddRecurringIncome", "Add recurring income"},
        {"ActionEditRecurringIncome", "Edit recurring income"},
        {"ActionViewRecurringIncome", "View recurring income"}}},
      {"Inspection",
       {{"ActionInspectionAdd", "Add inspection"}, {"ActionInspectionEdit", "Edit inspection"},
        {"ActionInspectionDelete", "Delete inspection"}, {"ActionMenuAddInspection", "Inspection"}}},
      {"Contact",
       {{"ActionContactAdd", "Add contacts"}, {"ActionContactEdit", "Edit contacts"},
        {"ActionContactDelete", "Delete contacts"}, {"ActionContactNotes", "Notes"},
        {"ActionContactEmail", "Email Contact"}}},
      {"Photo",
       {{"ActionPhotoAdd", "Add photo"}, {"ActionPhotoEdit", "Edit photo"}, {"ActionPhotoDelete", "Delete photo"},
        {"ActionPhotoPrintSelected", "Print selected"}, {"ActionPhotoPrintAll", "Print Photos"}}},
      {"Logs", {{"ActionLogsAddInPlace", "Add"}, {"ActionLogsAddDialog", "Add log"}, {"ActionLogsDelete", "Delete"}}},
      {"Recycle",
       {{"ActionRecycleDelete", "Delete Selected"}, {"ActionRecycleRestore", "Restore Selected"},
        {"ActionRecycleSelectAll", "Select All"}, {"ActionRecycleSelectNone", "Select None"}}},
      {"Reports", {{"ActionInvoice", "Invoice"}, {"ActionReceipt", "Receipt"}}},
      {"Bank Accounts",
       {{"ActionBadChequeBankAccount", "Cancel check"}, {"ActionBankAccountItemAdd", "Add item"},
        {"ActionBankAccountItemEdit", "Edit item"}, {"ActionBankAccountItemDelete", "Delete item"},
        {"ActionBankAccountOptions", "Account Options"}}},
      {"Planner", {{"ActionPlannerAddAndSave", "Add"}}},
      {"Add planner item", {{"ActionMenuAddPlannerItem", "Planner Item"}}},
      {"Database",
       {{"ActionCreateDatabase", "New file"}, {"ActionOpenDatabase", "Open"},
        {"ActionOpenServerDatabase", "Open server database"}, {"ActionBackupDatabase", "Backup"},
        {"ActionRestoreDatabase", "Restore"}, {"ActionRepairDatabase", "Repair"},
        {"ActionPasswordProtect", "Password protect"}, {"ActionRemovePassword", "Remove password"}}},
  };
  size_t count = 0;
  for (const auto& [category, actions] : categories)
    for (const auto& [name, caption] : actions) {
      // Several actions share a caption, "Notes" for instance, so a failed comparison of texts
      // alone would not tell which action it belongs to.
      SCOPED_TRACE(name);
      ++count;
      const TDataAction* action = Module->Action(name);
      // Asserted rather than expected, because the lines below dereference the pointer. A missing
      // action therefore ends the test at the first name not found.
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->Caption(), caption);
      EXPECT_EQ(action->Category(), category);
      // The category is tested first, then the name's prefix; rfind with position 0 matches at the
      // start of the name and nowhere else. So "ActionCreateDatabase" gives 2,
      // "ActionMenuAddExpense" gives 3, and "ActionAddExpense" gives 1 although it has the same
      // category as the one before.
      const int list = category == "Database" ? 2 : name.rfind("ActionMenuAdd", 0) == 0 ? 3 : 1;
      EXPECT_EQ(action->List(), list);
    }
  // Guards the expected table itself: a row lost from it would otherwise just go unchecked. A new
  // action needs a new row and a higher number here.
  EXPECT_EQ(count, 94u);
  // An action the module has but the table lacks is never looked up by the loop; it shows up here
  // as a difference in size.
  EXPECT_EQ(Module->Actions().size(), count);
}

TEST_F(DataModuleActionsTest, ShortcutTable) {
  // A shortcut maps to a set because two actions may share it: Alt+E belongs to both
  // "ActionExpenseAdd24" and "ActionAddExpense". "ActionExpenseAdd16" has the same caption but no
  // shortcut, so it must not appear.
  const std::map<std::string, std::set<std::string>> keys = {
      {"Alt+I", {"ActionIncomeAdd"}},
      {"Ctrl+Alt+I", {"ActionIncomeEdit"}},
      {"Shift+Alt+I", {"ActionIncomeDelete", "ActionDeleteIncome_Tenant"}},
      {"Alt+P", {"ActionPropertyAdd"}},
      {"Ctrl+Alt+P", {"ActionPropertyEdit"}},
      {"Shift+Alt+P", {"ActionPropertyDelete"}},
      {"Alt+T", {"ActionTenantAdd", "ActionTenantAdd_Property"}},
      {"Ctrl+Alt+T", {"ActionTenantEdit", "ActionTenantEdit_Property"}},
      {"Shift+Alt+T", {"ActionTenantDelete"}},
      {"Alt+E", {"ActionExpenseAdd24", "ActionAddExpense"}},
      {"Ctrl+Alt+E", {"ActionExpenseEdit"}},
      {"Shift+Alt+E", {"ActionExpenseDelete"}},
      {"Ctrl+Shift+E", {"ActionExpenseCopy"}},
      {"Ctrl+Shift+I", {"ActionIncomeCopy"}},
      {"Alt+N", {"ActionInspectionAdd"}},
      {"Ctrl+Alt+N", {"ActionInspectionEdit"}},
      {"Shift+Alt+N", {"ActionInspectionDelete"}},
      {"Alt+R", {"ActionCalculateRents"}},
      {"Alt+D", {"ActionIncomeDueAdd"}},
      {"Alt+L", {"ActionPlannerAddAndSave"}},
      {"Ctrl+R", {"ActionRecycleRestore"}},
      {"Ctrl+A", {"ActionRecycleSelectAll"}},
      {"Ctrl+N", {"ActionRecycleSelectNone"}},
  };
  // The module's list is turned round, from action to shortcut into shortcut to actions, so that
  // it has the same shape as the expected table. Sets make the result independent of the order in
  // which the module lists its actions.
  std::map<std::string, std::set<std::string>> actual;
  for (const auto& action : Module->Actions())
    if (!action->ShortCut().empty()) actual[action->ShortCut()].insert(action->Name());
  // Comparing whole maps also catches a shortcut that is new, or one given to a further action,
  // which a lookup of each expected key would miss.
  EXPECT_EQ(actual, keys);
}

TEST_F(DataModuleActionsTest, PopupMenusInOrder) {
  // Items stay in a vector, since their order and the place of the separator are part of what is
  // checked.
  std::map<std::string, std::vector<std::string>> menus;
  for (const auto& menu : tvdata::MenuCatalogue()) {
    menus[menu.Name] = menu.Items;
    // "-" stands between groups of items and names no action, so it is not looked up. Every other
    // item must resolve in the module. The check does not stop the test, so all unresolved names
    // are reported in one run.
    for (const std::string& item : menu.Items)
      if (item != "-") {
        EXPECT_NE(Module->Action(item), nullptr) << item;
      }
  }
  EXPECT_THAT(menus["MenuContactsAdv"], testing::ElementsAre("ActionContactAdd", "ActionContactEdit",
                                                             "ActionContactDelete", "-", "ActionContactEmail"));
  EXPECT_THAT(menus["MenuPhotos"], testing::ElementsAre("ActionPhotoAdd", "ActionPhotoEdit", "ActionPhotoDelete", "-",
                                                        "ActionPhotoPrintSelected", "ActionPhotoPrintAll"));
  EXPECT_THAT(menus["MenuLogs"], testing::ElementsAre("ActionLogsAddInPlace", "ActionLogsDelete"));
  // Indexing the map above adds an empty entry for a name that is absent, but such a menu has
  // already failed its own comparison. What this line adds is that there is no fourth menu.
  EXPECT_EQ(menus.size(), 3u);
}

TEST_F(DataModuleActionsTest, AnActionRunsOnlyWithAHandlerAndWhileEnabled) {
  // An action of its own: the catalogue's actions gain their handlers as the data layer grows.
  TDataAction action(tvdata::TActionSpec{"ActionTest", "Test", "", "Test", "", 1});
  // Without a handler the action reports itself disabled, and Execute returns false instead of
  // failing.
  EXPECT_FALSE(action.Enabled());
  EXPECT_FALSE(action.Execute());
  int runs = 0;
  action.SetOnExecute([&](TDataAction&) { ++runs; });
  // Attaching this handler changes nothing yet: the Execute that follows still succeeds, and the
  // action is switched off when Update runs the handler.
  action.SetOnUpdate([](TDataAction& self) { self.SetEnabled(false); });
  EXPECT_TRUE(action.Execute());
  action.Update();
  EXPECT_FALSE(action.Execute());
  // Of the three Execute calls, the one before the handler was set and the one after disabling
  // must not reach it, which leaves one run.
  EXPECT_EQ(runs, 1);
}

}  // namespace
