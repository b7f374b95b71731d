// Soft delete and the recycle bin on the sample database, checked by SQL: the cascades, the bin's
// rows, restore and permanent delete of each source, allocations, and a failure inside a cascade.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/data_action.h"
#include "data/services/allocation_ledger.h"
#include "data/services/recycle_bin.h"
#include "tests/data/sample_copy_fixture.h"
#include "tests/support/fault_files.h"

namespace {

using tvdata::TDataModuleData;
using TCascade = TDataModuleData::TRecycleCascade;

// The sample: property 1 (tenant 7, 2 expenses), 3 (tenant 5, 2 expenses), 9 (tenant 6).
class RecycleBinTest : public tvtest::TSampleCopyTest {
 protected:
  void SetUp() override { OpenSampleCopy(); }

  // The keys of the table's rows in the bin, in key order.
  std::string Binned(const std::string& table, const std::string& where = "true") {
    // The id is looked up first because RecycleSource is asked by id; it gives back the table's
    // name and its key column, so one helper serves every source.
    const auto [name, key] = tvdata::TRecycleBin::RecycleSource(TableIdOf(table));
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    // The caller's condition stands in parentheses, so an "or" inside it cannot let live rows past
    // the IsDeleted test.
    query.SetSQL("select " + key + " from " + name + " where IsDeleted = true and (" + where + ") order by " +
                 key);
    query.Open();
    std::string keys;
    // Keys are joined with commas, as in "1,3", and an empty bin gives an empty string. The list
    // can also be pasted into an SQL "in (...)".
    for (; !query.Eof(); query.Next()) keys += (keys.empty() ? "" : ",") + query.Fields()[0]->AsString();
    return keys;
  }
  // The reverse of RecycleSource: tries the ids 0 to 9 until the name matches exactly, and gives
  // -1 for a name that no source has.
  static int TableIdOf(const std::string& table) {
    for (int id = 0; id <= 9; ++id)
      if (tvdata::TRecycleBin::RecycleSource(id).first == table) return id;
    return -1;
  }
  // What the bin holds of the four ledger tables.
  std::vector<std::string> Ledger() {
    // The order is fixed: Property, Expense, Tenant, Income. The cascade failure test reads the
    // income keys by their index, 3.
    return {Binned("Property"), Binned("Expense"), Binned("Tenant"), Binned("Income")};
  }

  // Leaves the table on the row of the property, since SendToRecycleBin works on the current row.
  // A function that returns a value cannot use ASSERT_TRUE, so a missing property is reported and
  // the table is returned all the same.
  dezivadb::TDEZIVATable& PropertyTable(int id) {
    dezivadb::TDEZIVATable& table = Module->TableByName("tblProperty_");
    if (!table.Active()) table.Open();
    EXPECT_TRUE(table.Locate("PropertyId", tvds::TVariant(id), 0));
    return table;
  }
  // Passes false for the confirmation, so no answer has to be prepared in Shell. A failed
  // ASSERT_TRUE here leaves only this helper, not the test that called it.
  void DeleteProperty(int id) {
    ASSERT_TRUE(Module->SendToRecycleBin(PropertyTable(id), false, TCascade::Property));
  }

  // Refreshes the bin's query so that it shows rows marked since it was last read. Call it before
  // Tag, which walks the rows as they are.
  dezivadb::TDEZIVAQuery& Bin() {
    dezivadb::TDEZIVAQuery& bin = Module->QueryByName("sqlRecycle_");
    TDataModuleData::RefreshDataSet(bin, true);
    return bin;
  }
  // Matches on table id and key together, since rows of different tables may have the same key.
  // The tag is posted to the bin's own row and decides what the restore and delete actions work
  // on.
  void Tag(int tableId, int key) {
    dezivadb::TDEZIVAQuery& bin = Module->QueryByName("sqlRecycle_");
    for (bin.First(); !bin.Eof(); bin.Next())
      if (bin.FieldByName("TableId").AsInteger() == tableId &&
          bin.FieldByName("KeyValue").AsInteger() == key) {
        bin.Edit();
        bin.FieldByName("Tagged").SetAsBoolean(true);
        bin.Post();
        return;
      }
    ADD_FAILURE() << "No bin row " << tableId << "/" << key;
  }
  // Runs the action itself rather than a service, so the tests cover the path from the tagged rows
  // to the tables.
  void Restore() { EXPECT_TRUE(Module->Action("ActionRecycleRestore")->Execute()); }
};

TEST_F(RecycleBinTest, APropertysDeletionBinsItsExpensesTenantsAndTheirIncomeAndTheBinListsThem) {
  const std::vector<std::string> before = Ledger();
  // Income of other tenants may already be in the bin, so the later check compares with this list
  // instead of expecting none.
  const std::string otherIncome = Binned("Income", "TenantId <> 7");
  Shell.AnswerConfirm(false);  // No changes nothing
  EXPECT_FALSE(Module->SendToRecycleBin(PropertyTable(1), true, TCascade::Property));
  EXPECT_EQ(Ledger(), before);

  Shell.AnswerConfirm(true);
  EXPECT_TRUE(Module->SendToRecycleBin(PropertyTable(1), true, TCascade::Property));
  // Index 0 is the question that was answered with No; the accepted one comes after it.
  EXPECT_EQ(Shell.CallsOf("Confirm")[0].Args[0],
            "Are you sure you want to send this record to the recycle bin?");
  EXPECT_EQ(Binned("Property"), "1");
  EXPECT_EQ(QueryInt("select count(*) from Expense where PropertyId = 1 and IsDeleted = false"), 0);
  EXPECT_EQ(Binned("Tenant"), "7");
  EXPECT_EQ(QueryInt("select count(*) from Income where TenantId = 7 and IsDeleted = false"), 0);
  // Nothing of the other properties moved.
  EXPECT_EQ(Binned("Expense", "PropertyId <> 1"), Binned("Expense", "ExpenseId < 0"));
  EXPECT_EQ(Binned("Income", "TenantId <> 7"), otherIncome);
  EXPECT_FALSE(
      Module->TableByName("tblProperty_").Locate("PropertyId", tvds::TVariant(1), 0));  // off the list

  // The bin: the sources in their order, each row with the columns of its source.
  dezivadb::TDEZIVAQuery& bin = Bin();
  // An id is added only when it differs from the last one, so a source whose rows were not
  // together would appear twice and fail the comparison below.
  std::vector<int> order;
  std::map<std::string, std::vector<std::string>> rows;
  for (bin.First(); !bin.Eof(); bin.Next()) {
    const int id = bin.FieldByName("TableId").AsInteger();
    if (order.empty() || order.back() != id) order.push_back(id);
    EXPECT_EQ(bin.FieldByName("TableName").AsString(), tvdata::TRecycleBin::RecycleSource(id).first);
    EXPECT_FALSE(bin.FieldByName("Tagged").AsBoolean());
    // Keyed by table and key, as "Tenant 7"; the values are Description at 0, FurtherInfo at 1 and
    // Amount at 2.
    rows[bin.FieldByName("TableName").AsString() + " " + bin.FieldByName("KeyValue").AsString()] = {
        bin.FieldByName("Description").AsString(), bin.FieldByName("FurtherInfo").AsString(),
        bin.FieldByName("Amount").AsString()};
  }
  // Tenants (3) come before income (2), so the bin's order is not simply that of the ids.
  EXPECT_THAT(order, testing::ElementsAre(0, 1, 3, 2));
  EXPECT_EQ(rows["Property 1"][0], QueryText("select PropertyName from Property where PropertyId = 1"));
  // A tenant's further information is the name of its property, which must still be found although
  // that property is in the bin too.
  EXPECT_EQ(rows["Tenant 7"][1], QueryText("select PropertyName from Property where PropertyId = 1"));
  const int expense = QueryInt("select min(ExpenseId) from Expense where PropertyId = 1");
  // The amount is compared as text: a dollar sign and then the figure as the database itself casts
  // it, so the test does no formatting of its own.
  EXPECT_EQ(rows["Expense " + std::to_string(expense)][2],
            "$" + QueryText("select Cast(ExpenseAmount as char(20)) from Expense where ExpenseId = " +
                            std::to_string(expense)));
  // One row of each kind is needed, because the Payment flag decides which wording FurtherInfo
  // shows.
  const int payment = QueryInt("select min(IncomeId) from Income where TenantId = 7 and Payment = true");
  const int charge = QueryInt("select min(IncomeId) from Income where TenantId = 7 and Payment = false");
  EXPECT_EQ(rows["Income " + std::to_string(payment)][1], "Payment");
  EXPECT_EQ(rows["Income " + std::to_string(charge)][1], "Income due");
  EXPECT_EQ(rows["Income " + std::to_string(charge)][0], "Brennan, Luke Mr");

  // Restore and delete are offered on a bin row.
  Module->Action("ActionRecycleRestore")->Update();
  EXPECT_TRUE(Module->Action("ActionRecycleRestore")->Enabled());
  EXPECT_TRUE(Module->Action("ActionRecycleDelete")->Enabled());
}

TEST_F(RecycleBinTest, RestoringTheParentAloneLeavesItsChildrenInTheBin) {
  DeleteProperty(1);
  // Taken after the deletion, so the lists hold the children just binned as well as anything that
  // was there before.
  const std::vector<std::string> children = {Binned("Expense"), Binned("Tenant"), Binned("Income")};
  Bin();
  Tag(0, 1);
  Restore();
  EXPECT_EQ(Binned("Property"), "");
  EXPECT_EQ((std::vector<std::string>{Binned("Expense"), Binned("Tenant"), Binned("Income")}), children);
  // PropertyTable also expects to find key 1, so this shows that the restored property is among
  // the table's rows again.
  EXPECT_TRUE(PropertyTable(1).Active());
}

TEST_F(RecycleBinTest, ARestoreWithNothingTaggedChangesNoRowButRebuildsTheSummaries) {
  // Builds the summaries once to learn how many rows a rebuild gives. They are then emptied, so
  // that the same count after the restore can only come from a new build.
  Module->UpdateSummaries(-1, -1, 15);
  const int summaries = RowCount("Summary");
  ASSERT_GT(summaries, 0);
  Exec("delete from Summary");
  const std::vector<std::string> before = Ledger();
  Bin();
  Restore();
  EXPECT_EQ(Ledger(), before);
  EXPECT_EQ(RowCount("Summary"), summaries);
}

TEST_F(RecycleBinTest, ATenantRestoredUnderADeletedPropertyStaysLiveWhenAnotherPropertyIsDeleted) {
  DeleteProperty(1);
  Bin();
  const int charge = QueryInt("select min(IncomeId) from Income where TenantId = 7 and Payment = false");
  // Only the tenant and one of its charges are tagged; property 1, its expenses and the rest of
  // the tenant's income stay in the bin.
  Tag(3, 7);
  Tag(2, charge);
  Restore();
  ASSERT_EQ(Binned("Tenant"), "");
  // Property 1 is still marked as deleted at this point. A cascade that went by all deleted
  // properties, not just the one being deleted, would put tenant 7 back in the bin.
  DeleteProperty(3);
  EXPECT_EQ(Binned("Property"), "1,3");
  EXPECT_EQ(Binned("Tenant"), "5");
  // The one live row is the charge restored above: more would mean that untagged income came back,
  // none that the second cascade took it.
  EXPECT_EQ(QueryInt("select count(*) from Income where IsDeleted = false and TenantId = 7"), 1);
  EXPECT_EQ(QueryInt("select count(*) from Expense where IsDeleted = false and PropertyId = 1"), 0);
  // A tenant's own deletion takes its income only.
  Exec("update Income set IsDeleted = false where TenantId = 6");
  // The tenant is deleted from a query's row here, whereas the properties are deleted from a
  // table's.
  dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
  tenants.Open();
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(6), 0));
  EXPECT_TRUE(Module->SendToRecycleBin(tenants, false, TCascade::Tenant));
  EXPECT_EQ(Binned("Tenant"), "5,6");
  EXPECT_EQ(QueryInt("select count(*) from Income where IsDeleted = false and TenantId = 6"), 0);
  EXPECT_EQ(QueryInt("select count(*) from Income where IsDeleted = false and TenantId = 7"), 1);
}

// A charge paid by a payment, both binned with their tenant: restored they keep the allocation and
// the charge's arrears; permanently deleted (after Yes only) the allocation goes with them.
TEST_F(RecycleBinTest, IncomeKeepsItsAllocationsUntilItIsPermanentlyDeleted) {
  const int charge = QueryInt("select min(IncomeId) from Income where TenantId = 5 and Payment = false");
  const int payment = QueryInt("select min(IncomeId) from Income where TenantId = 5 and Payment = true");
  // Starts the charge from a known partial payment of zero before 40 of the payment is allocated
  // to it.
  Exec("update Income set PartialPayment = 0 where IncomeId = " + std::to_string(charge));
  Module->Ledger().AddAllocation(charge, payment, 40);
  const std::string arrears =
      "select Cast(AmountDue - PartialPayment as char(20)) from Income where IncomeId = " +
      std::to_string(charge);
  // Read after the allocation and before the deletion, so it is the figure that the round trip
  // through the bin must keep.
  const std::string before = QueryText(arrears);
  const std::string allocations =
      "select count(*) from PartialPayments where IncomeDueId = " + std::to_string(charge);
  ASSERT_EQ(QueryInt(allocations), 1);

  dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
  tenants.Open();
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(5), 0));
  ASSERT_TRUE(Module->SendToRecycleBin(tenants, false, TCascade::Tenant));
  Bin();
  Tag(2, charge);
  Tag(2, payment);
  Restore();
  EXPECT_EQ(QueryInt(allocations), 1);
  EXPECT_EQ(QueryText(arrears), before);

  const std::string rows = "select count(*) from Income where IncomeId in (" + std::to_string(charge) + ", " +
                           std::to_string(payment) + ")";
  // Puts only the charge back by SQL. The payment stays live, so the effect of the delete on it
  // can be seen separately.
  Exec("update Income set IsDeleted = true where IncomeId = " + std::to_string(charge));
  // No has to come first, as Yes removes the row. With No both income rows and the allocation
  // remain (2 and 1); with Yes only the payment is left (1 and 0).
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    Bin();
    Tag(2, charge);
    Shell.AnswerConfirm(yes);
    EXPECT_TRUE(Module->Action("ActionRecycleDelete")->Execute());
    EXPECT_EQ(Shell.CallsOf("Confirm").back().Args[0], "Do you want to permanently delete the item(s).");
    EXPECT_EQ(QueryInt(rows), yes ? 1 : 2);
    EXPECT_EQ(QueryInt(allocations), yes ? 0 : 1);
  }
  // Looks from the payment's side too: the payment outlives the charge, and no allocation may
  // still refer to it.
  EXPECT_EQ(QueryInt("select count(*) from PartialPayments where IncomePaidId = " + std::to_string(payment)),
            0);
}

// Every source of the bin restores and deletes the row of its own table by its key.
TEST_F(RecycleBinTest, EachSourceIsRestoredAndDeletedByItsKey) {
  // Gives source 8 a row to work with. It goes in already marked as deleted, which is why the
  // search for a live row below makes an exception for id 8.
  Exec(
      "insert into BankItems (BankAccountId, ItemDate, Payee, IsDeleted) values (1, '2026-12-01', 'Bin', "
      "true)");
  std::vector<std::pair<std::string, int>> binned;  // table, key
  for (int id = 0; id <= 9; ++id) {
    const auto [table, key] = tvdata::TRecycleBin::RecycleSource(id);
    const int row =
        QueryInt("select max(" + key + ") from " + table + (id == 8 ? "" : " where IsDeleted = false"));
    ASSERT_GT(row, 0) << table;
    // Marks one row in each source directly by SQL, so that no cascade adds further rows.
    Exec("update " + table + " set IsDeleted = true where " + key + " = " + std::to_string(row));
    binned.emplace_back(table, row);
  }
  EXPECT_EQ(tvdata::TRecycleBin::RecycleSource(8),
            (std::pair<std::string, std::string>{"BankItems", "ItemId"}));
  // With an empty condition it counts the row whether marked or not, which is how the delete step
  // shows that the row is really gone.
  const auto count = [&](const std::string& table, int key, const std::string& condition) {
    const auto [name, column] = tvdata::TRecycleBin::RecycleSource(TableIdOf(table));
    return QueryInt("select count(*) from " + name + " where " + column + " = " + std::to_string(key) +
                    condition);
  };
  // The steps share the same rows, so restore must run before delete.
  for (const char* step : {"restore", "delete"}) {
    SCOPED_TRACE(step);
    Bin();
    // The restore step made the rows live, so they are marked again; the refresh that follows
    // brings them into the list, where Tag can find them.
    if (std::string(step) == "delete")
      for (const auto& [table, key] : binned)
        Exec("update " + table + " set IsDeleted = true where " +
             tvdata::TRecycleBin::RecycleSource(TableIdOf(table)).second + " = " + std::to_string(key));
    Bin();
    for (const auto& [table, key] : binned) Tag(TableIdOf(table), key);
    if (std::string(step) == "restore") {
      Restore();
    } else {
      Shell.AnswerConfirm(true);
      Module->Action("ActionRecycleDelete")->Execute();
    }
    for (const auto& [table, key] : binned) {
      SCOPED_TRACE(table);
      // After restore exactly one live row has the key; after delete there is no row with it in
      // any state.
      EXPECT_EQ(count(table, key, std::string(step) == "restore" ? " and IsDeleted = false" : ""),
                std::string(step) == "restore" ? 1 : 0);
    }
  }
}

// A table's row removed by someone else after the list showed it: nothing is marked, least of all
// the row the table moves to.
TEST_F(RecycleBinTest, ARowGoneUnderTheTablesBookmarkMarksNothing) {
  // Two neighbouring keys: 50 will vanish under the table, and 51 is a row it could land on. If 51
  // were marked by mistake, it would show up in the property list of Ledger.
  Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (50, 'Gone', false)");
  Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (51, 'Next', false)");
  dezivadb::TDEZIVATable& table = PropertyTable(1);
  // The rows were inserted by SQL, so the table is refreshed before it looks for key 50.
  TDataModuleData::RefreshDataSet(table);
  ASSERT_TRUE(table.Locate("PropertyId", tvds::TVariant(50), 0));
  Exec("delete from Property where PropertyId = 50");
  const std::vector<std::string> before = Ledger();
  EXPECT_FALSE(Module->SendToRecycleBin(table, false, TCascade::Property));
  EXPECT_EQ(Ledger(), before);
}

TEST_F(RecycleBinTest, SelectAllAndNoneTagEveryBinRow) {
  dezivadb::TDEZIVAQuery& bin = Bin();
  // With an empty bin the loops below would check nothing and pass.
  ASSERT_FALSE(bin.IsEmpty());
  // Selects all first, so that selecting none has tags to clear.
  for (const bool all : {true, false}) {
    EXPECT_TRUE(Module->Action(all ? "ActionRecycleSelectAll" : "ActionRecycleSelectNone")->Execute());
    for (bin.First(); !bin.Eof(); bin.Next()) EXPECT_EQ(bin.FieldByName("Tagged").AsBoolean(), all);
  }
}

// A write failing anywhere inside the mark of a property and its cascade leaves the property and
// every child as they were, and the failure reaches the caller.
TEST_F(RecycleBinTest, AFailureInsideACascadeLeavesTheParentAndEveryChildAsTheyWere) {
  const std::vector<std::string> before = Ledger();
  int64_t writes = 0;
  {
    // No failure is set here: this object only counts the writes of one complete deletion, which
    // gives the loop below its range.
    tvtest::TFaultFiles counting;
    DeleteProperty(1);
    writes = counting.Calls(tvtest::TFileCall::Write);
  }
  // Guards against a count that missed the cascade, which would leave the loop with little or
  // nothing to try.
  ASSERT_GE(writes, 4);
  // The state after a complete cascade, the only accepted result for a run that reports no
  // failure.
  const std::vector<std::string> after = Ledger();
  // Undoes the cascade by SQL between runs. Income that was in the bin at the start must stay
  // there, so its keys are excluded; with no such keys the list is "-1", as an empty "in ()" is
  // not valid SQL.
  const auto reset = [&] {
    Exec("update Property set IsDeleted = false where PropertyId = 1");
    Exec("update Expense set IsDeleted = false where PropertyId = 1");
    Exec("update Tenant set IsDeleted = false where TenantId = 7");
    Exec("update Income set IsDeleted = false where TenantId = 7 and not (IncomeId in (" +
         (before[3].empty() ? std::string("-1") : before[3]) + "))");
    // The rows were changed behind the open table, so it is refreshed for the next run to find
    // property 1.
    TDataModuleData::RefreshDataSet(Module->TableByName("tblProperty_"));
  };
  reset();
  // Proves that the reset gives exactly the starting state; otherwise the comparisons in the loop
  // would mean nothing.
  ASSERT_EQ(Ledger(), before);
  int64_t failures = 0;
  // Each run fails one write, from the first to the last of those counted, so every point of the
  // cascade is interrupted once.
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    bool failed = false;
    {
      // The block ends the faults before the checks and the reset, which need working files.
      tvtest::TFaultFiles faults;
      faults.FailCall(tvtest::TFileCall::Write, n);
      try {
        Module->SendToRecycleBin(PropertyTable(1), false, TCascade::Property);
      } catch (const std::exception&) {
        failed = true;
      }
    }
    // Holds for both outcomes: a transaction left open would also swallow the reset's statements.
    EXPECT_FALSE(Module->DbPrimary().InTransaction());
    failures += failed;
    // All or nothing: the four lists match the start if the call threw and the complete cascade if
    // it did not, never a mixture.
    EXPECT_EQ(Ledger(), failed ? before : after);
    if (failed) {
      EXPECT_TRUE(PropertyTable(1).Active());
    }
    reset();
  }
  // At least one failed write has to reach the caller, or the rollback was never tested.
  EXPECT_GT(failures, 0);
}

}  // namespace

// An inspection deleted for good takes its check items, categories and photographs with it, and
// leaves those of the other inspections alone.
TEST_F(RecycleBinTest, AnInspectionDeletedForGoodTakesItsCategoriesCheckItemsAndPhotographs) {
  // Chosen from the categories, so that the inspection is sure to have one; the check items are
  // asserted below.
  const int inspection = QueryInt("select min(InspectionId) from InspectionCategory");
  ASSERT_GT(inspection, 0);
  const std::string of = std::to_string(inspection);
  Exec("insert into InspectionPhotograph (InspectionId) values (" + of + ")");
  // Left open on purpose: the caller adds the comparison and the closing parenthesis. Check items
  // are reached through their category, as they are selected by InspectionCategoryId.
  const std::string items =
      "select count(*) from InspectionCheckItem where InspectionCategoryId in (select InspectionCategoryId "
      "from "
      "InspectionCategory where InspectionId ";
  // Takes a comparison such as "= 4" or "<> 4" and counts check items, categories and photographs
  // in that order, for one inspection or for all the others.
  const auto parts = [&](const std::string& which) {
    return std::vector<int>{
        QueryInt(items + which + ")"),
        QueryInt("select count(*) from InspectionCategory where InspectionId " + which),
        QueryInt("select count(*) from InspectionPhotograph where InspectionId " + which)};
  };
  const std::vector<int> others = parts("<> " + of);
  const std::vector<int> own = parts("= " + of);
  ASSERT_GT(own[0], 0);
  ASSERT_GT(own[1], 0);
  // Only the inspection itself is marked, not its parts, so their removal must come from the
  // permanent delete.
  Exec("update Inspection set IsDeleted = true where InspectionId = " + of);
  Bin();
  Tag(9, inspection);
  Shell.AnswerConfirm(true);
  Module->Action("ActionRecycleDelete")->Execute();
  EXPECT_EQ(QueryInt("select count(*) from Inspection where InspectionId = " + of), 0);
  EXPECT_EQ(parts("= " + of), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(parts("<> " + of), others);
}
