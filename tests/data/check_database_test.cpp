#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/exceptions.h"
#include "data/schema/schema.h"
#include "data/table_header.h"
#include "tests/data/database_fixture.h"
#include "tests/support/fault_files.h"

namespace {

using tvdata::TdmodCheckDatabase;

class CheckDatabaseTest : public tvtest::TDatabaseFolderTest {
 protected:
  void ExpectUpgradedLayout() {
    for (const tvschema::TSchemaTable& schema : tvschema::Tables()) {
      if (schema.Name == "Logs") continue;  // encrypted: read in its own test
      ExpectLayout(schema, schema.Name == "ProRataGroups" ? std::map<std::string, int>{{"Name", 30}}
                                                          : std::map<std::string, int>{});
    }
  }

  void ExpectRowsKept() {
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM ProRataGroups WHERE Name = '" + std::string(LongGroupName) + "'"), 1);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Income"), 3);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant WHERE TenantId > 0"), 2);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Property WHERE PropertyId > 0"), 2);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Expense"), 1);
  }
};

TEST_F(CheckDatabaseTest, FromVersion26EveryLaterStepRunsAndTheRowsStay) {
  MakeOldFolder();
  AnswerPassword();
  TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 26, 49, Clock);

  ExpectUpgradedLayout();
  ExpectRowsKept();
  // Every step adds the owner -1 only once and gives the properties without one to it.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Owner"), 1);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Owner WHERE OwnerId = -1 AND OwnerName = '-'"), 1);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Property WHERE OwnerId = -1"), 2);
  // Step 27: the bank-account codes of properties and tenants.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Property WHERE BankAccountId = -1"), 2);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant WHERE BankAccountId = -2"), 2);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM TypeCodeDescription WHERE Type = 'BANKA'"), 4);
  // Step 11 did not run: the income codes stay unset.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Income WHERE CategoryId IS NULL"), 3);
  // Units came new: one unit per tenant's unit text and property, and the tenants point at them.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Units"), 2);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant INNER JOIN Units ON Tenant.UnitId = Units.UnitId "
                     "WHERE Tenant.TenantId = 1 AND Units.Name = 'A'"),
            1);
  // Progress: each table at its position among the tables plus two.
  const std::vector<tvtest::TShellCall> progress = Shell.CallsOf("ShowProgress");
  ASSERT_EQ(progress.size(), 33u);
  const auto expect = [&](size_t i, const std::string& text, double fraction) {
    EXPECT_EQ(progress[i].Args, (std::vector<std::string>{text, std::to_string(fraction)})) << i;
  };
  expect(0, "Upgrading database", 0.05);
  expect(1, "Upgrading table MasterAsset", 1.0 / 32);
  expect(14, "Upgrading table Property", 14.0 / 32);
  expect(30, "Upgrading table Units", 30.0 / 32);
  expect(31, "Upgrading database", 1);
  expect(32, "Upgraded database", 0);
}

TEST_F(CheckDatabaseTest, FromVersion10TheCategoryTextsGetTheirCodes) {
  MakeOldFolder();
  AnswerPassword();
  Clock.SetToday(2025, 7, 1);
  TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 10, 49, Clock);

  ExpectUpgradedLayout();
  ExpectRowsKept();
  const std::pair<int, int> codes[] = {{1, 6}, {2, 2}, {3, 0}};  // Rent, Interest, an unknown text
  for (const auto& [income, code] : codes)
    EXPECT_EQ(QueryInt("SELECT CategoryId FROM Income WHERE IncomeId = " + std::to_string(income)), code) << income;
  EXPECT_EQ(QueryInt("SELECT CategoryId FROM Expense WHERE ExpenseId = 1"), 21);
  // Step 11 marks tenancies active unless they ended before today (Ann's ended on 30 June).
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant WHERE Active = TRUE AND TenantId = 2"), 1);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant WHERE Active = FALSE AND TenantId = 1"), 1);
  // Forty steps, one owner.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Owner"), 1);
}

TEST_F(CheckDatabaseTest, OnlyFoldersOfVersion10OrOlderHaveTheirTableFormatConverted) {
  MakeNewDatabase();
  for (const auto& [version, conversions] : {std::pair{11, 0}, std::pair{10, 30}}) {
    TdmodCheckDatabase module(Clock);
    module.OpenOn(Dir.Path());
    int converted = 0;
    for (const auto& table : module.TableComponents())
      table->OnUpgradeLog = [&](const std::string& line) {
        if (line.find("already at the highest table version") != std::string::npos) ++converted;
      };
    module.Upgrade(version, version);
    EXPECT_TRUE(module.Failures().empty());
    EXPECT_EQ(converted, conversions) << version;
  }
}

TEST_F(CheckDatabaseTest, AlignmentKeepsATablesEncryptionAndItsRows) {
  MakeOldFolder();
  AnswerPassword();
  TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 49, 49, Clock);
  EXPECT_EQ(Shell.CallsOf("GetDatabasePassword").size(), 1u);

  // A fresh session still needs the password for the table.
  Shell.Answer({.Call = "GetDatabasePassword", .Ok = false});
  auto logs = TableOf("logs");
  dezivadb::DefaultSession()->OnPassword = [](dezivadb::TDEZIVASession& session, bool& continueOn) {
    std::string password;
    continueOn = tvdata::ShellServices().GetDatabasePassword(password);
    if (continueOn) session.AddPassword(password);
  };
  EXPECT_ANY_THROW(logs->Open());
  dezivadb::DefaultSession()->AddPassword("s3cret");
  EXPECT_TRUE(tvdata::ReadTableHeader(*logs).Encrypted);
  // Aligned all the same: Category widened from 10 to 30, the row kept.
  ExpectLayout(tvschema::Table("Logs"), {}, true);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Logs WHERE Category = 'Roof'"), 1);
}

TEST_F(CheckDatabaseTest, AFailedTableOrStepIsReportedNotPassedOver) {
  MakeOldFolder();
  AnswerPassword();
  // Another connection holds Owner: its alignment and every step's owner row fail.
  auto owner = TableOf("owner");
  owner->SetExclusive(true);
  owner->Open();
  try {
    TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 47, 49, Clock);
    ADD_FAILURE() << "the upgrade reported success";
  } catch (const tvdata::ENonLoggedException& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("table Owner"), std::string::npos) << message;
    EXPECT_NE(message.find("step 48 sqlAddOwner"), std::string::npos) << message;
    EXPECT_NE(message.find("step 49 sqlAddOwner"), std::string::npos) << message;
    EXPECT_EQ(message.find("table Property"), std::string::npos) << message;
  }
  owner->Close();
  // The other tables were still aligned.
  ExpectLayout(tvschema::Table("Property"));
}

// A Tenant table made before it had its id index gains it from the upgrade and from the repair,
// even when two of its rows share an id; its rows and other indexes stay as they were.
TEST_F(CheckDatabaseTest, TheUpgradeAndTheRepairAddTheTenantIdIndex) {
  const auto tenantRows = [this] {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL("SELECT * FROM Tenant ORDER BY TenantId, TenantName");
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (tvds::TField* field : query.Fields().List())
        row += (field->IsNull() ? "NULL" : field->AsString()) + "|";
      rows.push_back(row);
    }
    return rows;
  };
  const std::pair<const char*, std::function<void()>> passes[] = {
      {"upgrade from 48", [this] { TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 48, 49, Clock); }},
      {"repair", [this] { TdmodCheckDatabase::RepairTables(Dir.Path(), Clock); }},
  };
  for (const auto& [name, pass] : passes) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(Dir.Path());
    MakeNewDatabase();
    Exec("DROP INDEX Tenant.TenantId");
    for (const char* tenant :
         {"(7, 1, FALSE, 'Ann', '2024-01-01', 900, -1)", "(7, 1, FALSE, 'Ann too', '2024-02-01', 950, -1)",
          "(8, 1, TRUE, 'Bob', '2024-01-01', 700, 1)"})
      Exec(std::string(
               "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, "
               "RentPeriod) VALUES ") +
           tenant);
    auto table = TableOf("tenant");
    table->IndexDefs().Update();
    ASSERT_EQ(table->IndexDefs().GetIndexForFields("TenantId", false), nullptr);
    const std::vector<std::string> before = tenantRows();

    pass();
    ExpectLayout(tvschema::Table("Tenant"));
    EXPECT_EQ(tenantRows(), before);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Tenant WHERE TenantId = 7"), 2);
  }
}

}  // namespace

namespace {

TEST_F(CheckDatabaseTest, AStepThatCannotWriteIsNamedAndLeavesTheTablesAsTheyWere) {
  MakeNewDatabase();
  const auto before = tvtest::TableFiles(Dir.Path());
  {
    // Step 27 sets the bank account of property 0, and adds the owner: every write fails.
    tvtest::TFaultFiles faults;
    faults.FailCall(tvtest::TFileCall::Write, 1, true);
    try {
      TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 26, 27, Clock);
      ADD_FAILURE() << "the upgrade reported success";
    } catch (const tvdata::ENonLoggedException& error) {
      EXPECT_NE(std::string(error.what()).find("step 27 sqlVersion27b"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("step 27 sqlAddOwner"), std::string::npos) << error.what();
    }
    EXPECT_GT(faults.Failed(), 0);
  }
  EXPECT_EQ(tvtest::TableFiles(Dir.Path()), before);
}

}  // namespace
