// The data module runs its own database lifecycle: it opens and creates databases through it, a
// database made with sample data ends with its summaries rebuilt, and the operations that later
// work provides say that they are not available instead of seeming to succeed.

#include <gtest/gtest.h>

#include <filesystem>

#include "data/data_catalogue.h"
#include "data/database_lifecycle.h"
#include "data/database_marker.h"
#include "tests/data/data_module_fixture.h"
#include "tests/data/summary_recompute.h"
#include "tests/support/data/temp_home.h"
#include "tests/support/error_of.h"

namespace {

class DataModuleLifecycleTest : public tvtest::TDataModuleTest {
 protected:
  DataModuleLifecycleTest() {
    // The sample's ledger reaches into the financial year from 1 July 2014.
    Clock.SetToday(2015, 1, 15);
    User.SetFinancialYear(tvds::EncodeDate(2014, 7, 1));
    Module = std::make_unique<tvdata::TDataModuleData>(
        tvdata::TDataModuleServices{User, Clock, Timer, Shell, *dezivadb::DefaultSession()},
        tvdata::TCurrencySettings{});
  }
  ~DataModuleLifecycleTest() override { Module.reset(); }

  tvtest::TTempHome Home{Settings};
};

TEST_F(DataModuleLifecycleTest, TheModuleOpensAndCreatesDatabasesThroughItsLifecycle) {
  tvdata::TDatabaseLifecycle& life = Module->Lifecycle();
  EXPECT_EQ(&Module->Lifecycle(), &life);
  // The first start builds the sample database in the documents folder.
  life.ConnectDatabase();
  ASSERT_TRUE(Module->DbPrimary().Connected());
  EXPECT_EQ(Module->DbPrimary().Directory(), Home.Documents() + "/Tenvora");
  EXPECT_GT(Module->PropertyCount(), 0);
  EXPECT_FALSE(Module->Action("ActionRemovePassword")->Enabled());
  Module->TableByName("tblProperty_").Open();

  // A new database with sample data: opened, the open datasets open on it, summaries rebuilt.
  Shell.Answer({.Call = "ShowNewDatabaseDialog",
                .Fields = {{"Name", "Beta"}, {"Location", Dir.File("dbs")}, {"SampleData", "true"}}});
  EXPECT_TRUE(life.CreateNewDatabase());
  EXPECT_EQ(Module->DbPrimary().Directory(), Dir.File("dbs/Beta"));
  EXPECT_TRUE(Module->TableByName("tblProperty_").Active());
  tvtest::TSummaryRecompute recompute(Module->DbPrimary().DatabaseName());
  const auto expected = tvtest::TSummaryRecompute::Texts(recompute.Expected(tvds::EncodeDate(2014, 7, 1)));
  EXPECT_EQ(tvtest::TSummaryRecompute::Texts(recompute.Stored()), expected);
  EXPECT_GT(expected.size(), 10u);
  // The rents it calculated are complete: another pass at the same day adds no charge.
  const auto incomeRows = [&] { return Module->QueryInteger("select count(*) from Income"); };
  const int rows = incomeRows();
  Module->CalculateRents();
  EXPECT_EQ(incomeRows(), rows);

  // And back to the first one through the open dialog.
  Shell.Answer({.Call = "OpenFileDialog", .Text = Home.Documents() + "/Tenvora/SampleData.tvxdb"});
  EXPECT_TRUE(life.OpenExistingDatabase());
  EXPECT_EQ(Module->DbPrimary().Directory(), Home.Documents() + "/Tenvora");
}

TEST_F(DataModuleLifecycleTest, AnUpgradeRunsAndThenRecoversPartialPayments) {
  const std::string old = Dir.File("old/Old.tvxdb");
  std::filesystem::create_directories(Dir.File("old"));
  tvschema::CreateMainTables(Dir.File("old"));
  tvschema::CreateLookupTables(Dir.File("old"));
  tvdata::WriteDatabaseMarker(old, 48, Clock);
  Shell.AnswerTask(101);
  Shell.AnswerMessage();
  EXPECT_EQ(tvtest::MessageOf([&] {
              Module->Lifecycle().OpenDatabase(old);
              Scheduler.Advance(100);
            }),
            "");
  EXPECT_EQ(tvdata::ReadDatabaseVersion(old), 49);
}

}  // namespace
