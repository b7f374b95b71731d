// The events through which the engine's progress, log and data-lost reports reach the
// application: the query's progress with its abort, the table operations' events, and the events
// of the table statements a query runs.
#include <gtest/gtest.h>

#include <map>
#include <set>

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
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i + 1 < seen.size(); ++i)
      EXPECT_GE(seen[i] - seen[i - 1], step) << testing::PrintToString(seen);
    if (seen.size() > 1) {
      EXPECT_LT(seen[seen.size() - 2], 100) << testing::PrintToString(seen);
    }
    EXPECT_EQ(seen.back(), 100);
  }
  std::string File(const std::string& name) { return TableFolder() + "/" + name; }

  // Every event of the dataset, recorded by name: the percentages of the progress events (of a
  // stepped one, per step), the lines of the logs, the causes of the losses.
  struct TRecorder {
    std::set<std::string> Heard;
    std::map<std::string, std::vector<int32_t>> Percents;
    std::map<std::string, std::vector<std::string>> Lines;
    std::vector<deziva::TDataLossCause> Losses;
    bool ContinueOnLoss = true;

    void Listen(dezivadb::TDEZIVADataSet& ds) {
      const auto progress = [this](const char* name) {
        return [this, name](int32_t percent) {
          Heard.insert(name);
          Percents[name].push_back(percent);
        };
      };
      // A stepped report starts again at each step.
      const auto stepped = [this](const char* name) {
        return [this, name](const std::string& step, int32_t percent) {
          Heard.insert(name);
          Percents[std::string(name) + ": " + step].push_back(percent);
        };
      };
      const auto log = [this](const char* name) {
        return [this, name](const std::string& line) {
          Heard.insert(name);
          Lines[name].push_back(line);
        };
      };
      ds.OnImportProgress = progress("Import");
      ds.OnExportProgress = progress("Export");
      ds.OnLoadFromStreamProgress = progress("Load");
      ds.OnSaveToStreamProgress = progress("Save");
      ds.OnIndexProgress = progress("Index");
      ds.OnCopyProgress = progress("Copy");
      ds.OnOptimizeProgress = progress("Optimize");
      ds.OnAlterProgress = progress("Alter");
      ds.OnVerifyProgress = stepped("Verify");
      ds.OnRepairProgress = stepped("Repair");
      ds.OnUpgradeProgress = stepped("Upgrade");
      ds.OnVerifyLog = log("VerifyLog");
      ds.OnRepairLog = log("RepairLog");
      ds.OnUpgradeLog = log("UpgradeLog");
      ds.OnDataLost = [this](deziva::TDataLossCause cause, const std::string&, bool&, bool& continueWork) {
        Heard.insert("DataLost");
        Losses.push_back(cause);
        continueWork = ContinueOnLoss;
      };
    }
  };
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

TEST_P(DataSetEventsTest, EachTableOperationReportsToTheEventsOfItsKind) {
  CreateCharges({}, "Copy");
  const bool remote = GetParam() == TDatabasePlace::kRemote;
  const struct {
    const char* Operation;
    bool Remote;  // runs on a server's database (the others have no remote request yet)
    std::function<void(TDEZIVATable& charges, TDEZIVATable& copy)> Run;
    std::set<std::string> Heard;
  } cases[] = {
      {"verify",
       false,
       [](TDEZIVATable& t, TDEZIVATable&) { EXPECT_TRUE(t.VerifyTable()); },
       {"Verify", "VerifyLog"}},
      {"repair",
       false,
       [](TDEZIVATable& t, TDEZIVATable&) { EXPECT_TRUE(t.RepairTable(true)); },
       {"Repair", "RepairLog"}},
      {"upgrade", false, [](TDEZIVATable& t, TDEZIVATable&) { t.UpgradeTable(); }, {"UpgradeLog"}},
      {"alter",
       false,
       [](TDEZIVATable& t, TDEZIVATable&) {
         t.InitFieldDefs();
         t.TableFieldDefs().Find("Category")->SetSize(20);
         t.AlterTable();
       },
       {"Alter"}},
      {"index", true, [](TDEZIVATable& t, TDEZIVATable&) { t.AddIndex("ByAmount", "Amount", 0); }, {"Index"}},
      {"export and import",
       false,
       [this](TDEZIVATable& t, TDEZIVATable& copy) {
         EXPECT_EQ(t.ExportTable(File("charges.txt")), 10);
         EXPECT_EQ(copy.ImportTable(File("charges.txt")), 10);
       },
       {"Export", "Import"}},
      {"save and load",
       false,
       [](TDEZIVATable& t, TDEZIVATable& copy) {
         tvds::TMemoryStream stream;
         t.SaveToStream(stream);
         copy.LoadFromStream(stream);
       },
       {"Load", "Save"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Operation);
    if (remote && !c.Remote) continue;
    auto charges = Table("Charges");
    auto copy = Table("Copy");
    if (!remote) copy->EmptyTable();
    TRecorder heard;
    heard.Listen(*charges);
    heard.Listen(*copy);
    c.Run(*charges, *copy);
    EXPECT_EQ(heard.Heard, c.Heard);
    for (const auto& [name, percents] : heard.Percents) {
      SCOPED_TRACE(name);
      ExpectSteps(percents, 5);
    }
  }
}

TEST_P(DataSetEventsTest, EachTableStatementOfAQueryReportsToTheEventsOfItsOperation) {
  CreateCharges({}, "Copy");
  const struct {
    const char* Sql;
    std::set<std::string> Heard;
  } cases[] = {
      {"VERIFY TABLE Charges", {"Verify", "VerifyLog"}},
      {"REPAIR TABLE Charges", {"Repair", "RepairLog"}},
      {"UPGRADE TABLE Charges", {"UpgradeLog"}},
      {"OPTIMIZE TABLE Charges", {"Optimize"}},
      {"ALTER TABLE Charges REDEFINE Category VARCHAR(20)", {"Alter"}},
      {"CREATE INDEX ByAmount ON Charges (Amount)", {"Index"}},
      {"EXPORT TABLE Charges TO \"charges.txt\"", {"Export"}},
      {"IMPORT TABLE Copy FROM \"charges.txt\"", {"Import"}},
      // The events of one statement do not hear the others.
      {"SELECT * FROM Charges", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto query = Query(c.Sql);
    TRecorder heard;
    heard.Listen(*query);
    query->ExecSQL();
    EXPECT_EQ(heard.Heard, c.Heard);
    for (const auto& [name, percents] : heard.Percents) {
      SCOPED_TRACE(name);
      ExpectSteps(percents, 5);
    }
  }
  EXPECT_EQ(RowCount(TableDirectory(), "Copy"), 10);
}

// A unique index over duplicate keys: the handler's answer decides, through the table and
// through SQL alike.
TEST_P(DataSetEventsTest, ADataLostAnswerDecidesWhetherAUniqueIndexIsBuilt) {
  const bool remote = GetParam() == TDatabasePlace::kRemote;
  const struct {
    bool ThroughSql;
    bool Continue;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  int round = 0;
  for (const auto& c : cases) {
    const std::string name = "Dup" + std::to_string(++round);
    SCOPED_TRACE(name);
    if (remote && c.ThroughSql) continue;  // the table statements do not run on a server yet
    CreateCharges(TenCharges(), name);
    TRecorder heard;
    heard.ContinueOnLoss = c.Continue;
    std::string error;
    if (c.ThroughSql) {
      auto query = Query("CREATE UNIQUE INDEX ByCategoryOnly ON " + name + " (Category)");
      heard.Listen(*query);
      error = DbErrorOf([&] { query->ExecSQL(); });
    } else {
      auto table = Table(name);
      heard.Listen(*table);
      error = DbErrorOf([&] { table->AddIndex("ByCategoryOnly", "Category", tvds::ixUnique); });
    }
    ASSERT_FALSE(heard.Losses.empty());
    EXPECT_EQ(heard.Losses.front(), deziva::dlKeyViolation);
    // Stopped, the table keeps its rows and gets no index; going on keeps one row per key.
    EXPECT_EQ(error.empty(), c.Continue) << error;
    EXPECT_EQ(RowCount(TableDirectory(), name), c.Continue ? 2 : 10);
    auto table = Table(name);
    table->UpdateIndexDefs();
    EXPECT_EQ(table->IndexDefs().IndexOf("ByCategoryOnly") >= 0, c.Continue);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, DataSetEventsTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
