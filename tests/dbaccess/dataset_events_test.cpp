// The events through which the engine's progress, log and data-lost reports reach the
// application: the query's progress with its abort, the table operations' events, and the events
// of the table statements a query runs.
#include <gtest/gtest.h>

#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/db_error.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVAQuery;
using dezivadb::TDEZIVATable;

class DataSetEventsTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    CreateCharges(TenCharges());
  }
  std::unique_ptr<TDEZIVAQuery> Query(const std::string& sql) {
    auto query = std::make_unique<TDEZIVAQuery>(nullptr);
    query->SetDatabaseName("DB");
    query->SetSQL(sql);
    return query;
  }
  std::unique_ptr<TDEZIVATable> Table(const std::string& name) {
    auto table = std::make_unique<TDEZIVATable>(nullptr);
    table->SetDatabaseName("DB");
    table->SetTableName(name);
    return table;
  }
  // Percentages as a progress bar needs them: rising by at least the step, then 100 at the end
  // (which may come sooner).
  static void ExpectSteps(const std::vector<int32_t>& seen, int32_t step) {
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i + 1 < seen.size(); ++i)
      EXPECT_GE(seen[i] - seen[i - 1], step) << testing::PrintToString(seen);
    EXPECT_LT(seen[seen.size() - 2], 100);
    EXPECT_EQ(seen.back(), 100);
  }
};

TEST_P(DataSetEventsTest, QueryProgressStepsToTheEndAndItsAbortEndsTheRun) {
  Default().SetProgressSteps(4);
  auto query = Query("SELECT * FROM Charges WHERE Amount > 0");
  std::vector<int32_t> seen;
  query->OnQueryProgress = [&](int32_t percent, bool&) { seen.push_back(percent); };
  query->Open();
  ExpectSteps(seen, 25);
  EXPECT_EQ(query->RecordCount(), 10);
  query->Close();

  // A cancelled SELECT does not open on a partial result.
  query->OnQueryProgress = [&](int32_t, bool& abort) { abort = true; };
  EXPECT_THROW(query->Open(), tvds::EAbort);
  EXPECT_FALSE(query->Active());

  // In a script the statements after the cancelled one do not run, and the transaction the
  // script started is rolled back.
  query->SetSQL(
      "START TRANSACTION;\n"
      "INSERT INTO Charges (Id, Name) VALUES (30, 'x');\n"
      "SELECT * FROM Charges;\n"
      "INSERT INTO Charges (Id, Name) VALUES (31, 'y')");
  query->OnQueryProgress = [&](int32_t percent, bool& abort) { abort = percent >= 50; };
  EXPECT_THROW(query->ExecSQL(), tvds::EAbort);
  EXPECT_FALSE(Database.InTransaction());
  EXPECT_EQ(StoredName(30), "");
  EXPECT_EQ(StoredName(31), "");
  EXPECT_EQ(RowCount(TableDirectory(), "Charges"), 10);
}

INSTANTIATE_TEST_SUITE_P(Places, DataSetEventsTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
