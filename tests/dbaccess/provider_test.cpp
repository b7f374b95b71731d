// What the table and the query answer a resolving provider.
#include <gtest/gtest.h>

#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/update_object.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVAQuery;
using dezivadb::TDEZIVATable;
using dezivadb::TUpdateAction;
using dezivadb::TUpdateKind;

// Each test starts from its own ten Charges rows and runs once per database place, so an
// expectation added here has to hold for the local and the remote database alike.
class ProviderTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    CreateCharges(TenCharges());
  }
  // The table is handed over closed, and its name is set through the provider's command text
  // instead of a table name setter. PSGetTableName is then checked to give that text back.
  std::unique_ptr<TDEZIVATable> Table() {
    auto table = std::make_unique<TDEZIVATable>(nullptr);
    table->SetDatabaseName("DB");
    table->PSSetCommandText("Charges");
    return table;
  }
};

TEST_P(ProviderTest, TheTableAnswersItsNameKeysAndRanges) {
  auto table = Table();
  EXPECT_EQ(table->PSGetTableName(), "Charges");
  EXPECT_EQ(table->PSGetKeyFields(), "Id");
  EXPECT_EQ(table->PSGetQuoteChar(), "\"");
  EXPECT_FALSE(table->PSIsSQLBased());

  // Parameters give a range on the current index.
  table->SetIndexName("ByCategory");
  tvds::TParams params;
  params.CreateParam(tvds::TFieldType::ftString, "Category", tvds::TParamType::ptInput)->SetAsString("Rent");
  // The value becomes a range on the leading field of the selected index: only the Rent rows 3, 6
  // and 9 remain visible.
  table->PSSetParams(params);
  EXPECT_EQ(Walk(*table, true), (std::vector<int32_t>{3, 6, 9}));
  // An empty list takes the range away again, so all ten rows count.
  table->PSSetParams(tvds::TParams());
  EXPECT_EQ(table->RecordCount(), 10);

  // Updates go to OnUpdateRecord; without it they are left to the provider.
  EXPECT_FALSE(table->PSUpdateRecord(TUpdateKind::ukModify, *table));
  std::vector<TUpdateKind> kinds;
  // The action arrives preset to uaFail, and PSUpdateRecord returns true only where the handler
  // changes it to uaApplied. The insert therefore gives true. The delete leaves uaFail, which
  // gives false and raises nothing.
  table->OnUpdateRecord = [&](tvds::TDataSet&, TUpdateKind kind, TUpdateAction& action) {
    EXPECT_EQ(action, TUpdateAction::uaFail);
    kinds.push_back(kind);
    if (kind == TUpdateKind::ukInsert) action = TUpdateAction::uaApplied;
  };
  EXPECT_TRUE(table->PSUpdateRecord(TUpdateKind::ukInsert, *table));
  EXPECT_FALSE(table->PSUpdateRecord(TUpdateKind::ukDelete, *table));
  // The earlier ukModify call came before the handler was set, so it is not among the two.
  EXPECT_EQ(kinds.size(), 2u);
}

TEST_P(ProviderTest, TransactionsAndStatementsGoThroughTheDatabase) {
  auto table = Table();
  table->Open();
  EXPECT_FALSE(table->PSInTransaction());
  table->PSStartTransaction();
  EXPECT_TRUE(table->PSInTransaction());
  tvds::TParams params;
  params.CreateParam(tvds::TFieldType::ftInteger, "Id", tvds::TParamType::ptInput)->SetAsInteger(50);
  // The marker :Id takes its value by name from params, and the result is the number of rows
  // affected.
  EXPECT_EQ(table->PSExecuteStatement("INSERT INTO Charges (Id, Name) VALUES (:Id, 'p')", &params), 1);
  // False rolls back. With no transaction left, the next attempt to end one raises a database
  // error.
  table->PSEndTransaction(false);
  EXPECT_FALSE(table->PSInTransaction());
  EXPECT_EQ(StoredName(50), "") << "rolled back";
  EXPECT_NE(DbErrorOf([&] { table->PSEndTransaction(true); }), "");

  auto query = std::make_unique<TDEZIVAQuery>(nullptr);
  query->SetDatabaseName("DB");
  query->PSSetCommandText("INSERT INTO Charges (Id, Name) VALUES (:Id, 'q')");
  query->PSSetParams(params);
  EXPECT_EQ(query->PSGetParams().ParamByName("Id")->AsInteger(), 50);
  // Id 50 is free only because the insert above was rolled back; otherwise this one would meet a
  // duplicate key.
  query->PSExecute();
  EXPECT_EQ(StoredName(50), "q");
}

TEST_P(ProviderTest, TheQueryAnswersItsTableAndOrderFromItsText) {
  auto query = std::make_unique<TDEZIVAQuery>(nullptr);
  query->SetDatabaseName("DB");
  query->PSSetCommandText(
      "SELECT c.Id, c.Name, c.Amount FROM Charges c WHERE Amount > 100 ORDER BY c.name DESC, 1");
  EXPECT_EQ(query->PSGetTableName(), "Charges");
  query->Open();
  // Both ORDER BY items are resolved to result fields: c.name matches Name despite its case and
  // alias, and 1 is the first selected column, Id. Only Name carries DESC, so it alone is in
  // DescFields.
  std::unique_ptr<tvds::TIndexDef> order = query->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name;Id") << "named as the result's fields";
  EXPECT_EQ(order->DescFields(), "Name");

  // With two sources there is no single table to name, and without an ORDER BY there is no order
  // to report.
  query->PSSetCommandText("SELECT * FROM Charges a INNER JOIN Charges b ON b.Id = a.Id");
  EXPECT_EQ(query->PSGetTableName(), "");
  EXPECT_EQ(query->PSGetDefaultOrder(), nullptr);
}

class TTestUpdateObject : public dezivadb::TDEZIVADataSetUpdateObject {
 public:
  using dezivadb::TDEZIVADataSetUpdateObject::TDEZIVADataSetUpdateObject;
  // Empty on purpose: the test looks only at the link between object and dataset.
  void Apply(TUpdateKind) override {}
};

TEST_P(ProviderTest, AnUpdateObjectServesOneDataSetAtATime) {
  auto first = Table();
  auto second = Table();
  // Declared after both tables, so it is destroyed before them while still linked to the second
  // one. That is the same order the inner block below checks.
  TTestUpdateObject object;
  first->SetUpdateObject(&object);
  EXPECT_EQ(object.DataSet(), first.get());

  // Taken by another dataset, the object leaves the first one.
  second->SetUpdateObject(&object);
  EXPECT_EQ(object.DataSet(), second.get());
  EXPECT_EQ(first->UpdateObject(), nullptr);

  // A dataset that lets it go, or goes itself, leaves the object free.
  second->SetUpdateObject(nullptr);
  EXPECT_EQ(object.DataSet(), nullptr);
  first->SetUpdateObject(&object);
  first.reset();
  EXPECT_EQ(object.DataSet(), nullptr);

  // An object that goes leaves its dataset without one.
  {
    TTestUpdateObject passing;
    second->SetUpdateObject(&passing);
  }
  EXPECT_EQ(second->UpdateObject(), nullptr);
  // The update object takes no part in an update.
  second->SetUpdateObject(&object);
  // No OnUpdateRecord is set, so the answer stays false even with an update object attached.
  EXPECT_FALSE(second->PSUpdateRecord(TUpdateKind::ukModify, *second));
}

TEST_P(ProviderTest, TheTableAnswersItsIndexesAndDefaultOrder) {
  auto table = Table();
  tvds::TIndexDefs all(nullptr), primary(nullptr);
  // Without an option every index is listed; ixPrimary below narrows the list to the one on Id.
  table->PSGetIndexDefs(all);
  ASSERT_EQ(all.Count(), 3);
  EXPECT_EQ(all.Items(2)->Fields(), "Category;Amount");
  table->PSGetIndexDefs(primary, tvds::ixPrimary);
  ASSERT_EQ(primary.Count(), 1);
  EXPECT_EQ(primary.Items(0)->Fields(), "Id");

  // Each row uses one of the two selections. Category alone picks the index that begins with it,
  // and the order then names all of that index's fields, Category;Amount.
  const struct {
    const char* IndexName;
    const char* IndexFieldNames;
    const char* Order;
  } cases[] = {
      {"ByName", "", "Name"},
      {"", "Category", "Category;Amount"},
      {"", "", "Id"},
      {"", "Nope", "Id"},  // a selection that does not resolve: the primary index
  };
  table->Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.IndexName) + c.IndexFieldNames);
    table->Close();
    // Only one setter runs per pass, so each must replace what the other left. In the third pass
    // an empty index name has to clear the field names Category, or the order would not return to
    // Id.
    if (*c.IndexFieldNames)
      table->SetIndexFieldNames(c.IndexFieldNames);
    else
      table->SetIndexName(c.IndexName);
    std::unique_ptr<tvds::TIndexDef> order = table->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Fields(), c.Order);
  }
}

TEST_P(ProviderTest, UpdateErrorsCarryTheEngineCodeAndStatementsTheirResult) {
  auto table = Table();
  try {
    table->PSExecuteStatement("INSERT INTO Charges (Id, Name) VALUES (1, 'dup')");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The engine's code and text are carried over from the caught duplicate-key error. Without an
    // earlier update error, PreviousError is 0.
    const tvds::EUpdateError first = table->PSGetUpdateException(e, nullptr);
    EXPECT_EQ(first.ErrorCode(), 9729);
    EXPECT_EQ(first.PreviousError(), 0);
    EXPECT_STREQ(first.what(), e.what());
    // A plain runtime_error has no engine code, so its own code is 0, while the code of the error
    // passed as previous is kept beside it.
    const tvds::EUpdateError second = table->PSGetUpdateException(std::runtime_error("other"), &first);
    EXPECT_EQ(second.ErrorCode(), 0);
    EXPECT_EQ(second.PreviousError(), 9729);
  }

  std::unique_ptr<TDEZIVAQuery> result;
  tvds::TParams params;
  params.CreateParam(tvds::TFieldType::ftString, "Category", tvds::TParamType::ptInput)->SetAsString("Rent");
  // This overload hands the caller an open query that it then owns, and returns the number of rows
  // selected, here the three Rent rows.
  EXPECT_EQ(table->PSExecuteStatement("SELECT Id FROM Charges WHERE Category = :Category", &params, result),
            3);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->Active());
  EXPECT_EQ(Walk(*result, true), (std::vector<int32_t>{3, 6, 9}));
  // The flag is clear although the result is still open: the result does not depend on the table's
  // hold.
  EXPECT_EQ(table->DBFlags() & (1u << 6), 0u) << "the statement held the database only for the call";
}

INSTANTIATE_TEST_SUITE_P(Places, ProviderTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
