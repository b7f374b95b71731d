#pragma once
// A database folder for the data layer's tests: the component layer, a temporary folder, the
// scripted shell installed, and readers of what a table holds through the components.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/check_database.h"
#include "data/schema/create_tables.h"
#include "data/shell_services.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/prepared_folder.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

// Every file of the folder but the engine's lock file, with its bytes.
inline std::map<std::string, std::vector<uint8_t>> TableFiles(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() != ".lck")
      files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

class TDatabaseFolderTest : public testing::Test {
 protected:
  TDatabaseFolderTest() {
    tvdata::SetShellServices(&Shell);
    // Restructured tables and canned results go to the test's folder, not the current one.
    dezivadb::DefaultSession()->SetPrivateDir(Dir.Path());
  }
  ~TDatabaseFolderTest() override { tvdata::SetShellServices(nullptr); }

  // What a new empty database is made of, made once for the test program and the clock.
  void MakeNewDatabase() {
    CopyPreparedFolder(
        "new", ClockKey(), [this](const std::string& folder) { MakeNewDatabaseIn(folder); }, Dir.Path());
  }
  void MakeNewDatabaseIn(const std::string& folder) {
    tvschema::CreateMainTables(folder);
    tvschema::CreateLookupTables(folder);
    tvdata::TdmodCheckDatabase::UpgradeStructure(folder, 49, 49, Clock);
    tvdata::TdmodCheckDatabase::AddInitialRows(folder, Clock);
  }

  // The clock's value as a key of prepared folders: what the rows made from it depend on.
  std::string ClockKey() const {
    return std::to_string(std::bit_cast<uint64_t>(static_cast<double>(Clock.Now())));
  }

  static constexpr const char* LongGroupName = "Shared costs of the east block";  // 30 characters

  // The folder as older versions left it, built through the components: every table at the
  // layout it was made with (the fields alignment adds missing, Logs.Category of 10),
  // ProRataGroups.Name of 30 characters holding a 30-character name, Logs encrypted, properties
  // without an owner, income and expense rows with category texts and no codes.
  void MakeOldFolder() {
    tvschema::CreateMainTables(Dir.Path());
    tvschema::CreateLookupTables(Dir.Path());

    auto groups = TableOf("proratagroups");
    groups->DeleteTable();
    tvschema::DefineTable(*groups, tvschema::Table("ProRataGroups"), true);
    groups->TableFieldDefs().Find("Name")->SetSize(30);
    groups->CreateTable();
    Exec(std::string("INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (1, '") + LongGroupName +
         "', 'Pro Rata')");

    Exec(
        "INSERT INTO Logs (LogId, ParentType, ParentId, LogTime, Category) "
        "VALUES (1, 0, 1, '2024-01-01 10:00', 'Roof')");
    auto logs = TableOf("logs");
    logs->TableFieldDefs().Update();
    logs->IndexDefs().Update();
    dezivadb::TTableOptions encrypted;
    encrypted.Encrypted = true;
    encrypted.Password = "s3cret";
    logs->AlterTable(encrypted);
    dezivadb::DefaultSession()->RemoveAllPasswords();

    Exec("INSERT INTO Property (PropertyId, PropertyName, IsDeleted) VALUES (1, 'Harbour View', FALSE)");
    Exec("INSERT INTO Property (PropertyId, PropertyName, IsDeleted) VALUES (2, 'Elm Court', FALSE)");
    Exec(
        "INSERT INTO Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, TenancyStart, TenancyEnd, "
        "CurrentRent, RentPeriod) VALUES (1, 1, 'A', FALSE, 'Ann', '2024-01-01', '2025-06-30', 900, -1)");
    Exec(
        "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, "
        "RentPeriod) VALUES (2, 2, FALSE, 'Bob', '2024-01-01', 700, -1)");
    const char* income[][2] = {{"1", "Rent"}, {"2", "Interest"}, {"3", "Parking"}};
    for (const auto& [id, category] : income)
      Exec(std::string("INSERT INTO Income (IncomeId, IsDeleted, Payment, PropertyId, TenantId, IncomeDate, "
                       "ForPeriod, Category) VALUES (") +
           id + ", FALSE, FALSE, 1, 1, '2024-02-01', '2024-02-01', '" + category + "')");
    Exec(
        "INSERT INTO Expense (ExpenseId, PropertyId, Category, IsDeleted, Description, Payee, ExpenseAmount) "
        "VALUES (1, 1, 'Repairs', FALSE, 'Tap', 'Plumbco', 120)");
  }

  // The password dialog answers for the encrypted table of MakeOldFolder, as often as the check
  // module opens it.
  void AnswerPassword() { Shell.Answer({.Call = "GetDatabasePassword", .Text = "s3cret"}); }

  // A closed table component on the folder (default session).
  std::unique_ptr<dezivadb::TDEZIVATable> TableOf(const std::string& name) {
    auto table = std::make_unique<dezivadb::TDEZIVATable>();
    table->SetDatabaseName(Dir.Path());
    table->SetTableName(name);
    return table;
  }

  // Compares the physical table with the description: fields, indexes and header options. A
  // String field may be expected wider than described (widenedTo, by name).
  void ExpectLayout(const tvschema::TSchemaTable& schema, const std::map<std::string, int>& widenedTo = {},
                    bool encrypted = false) {
    SCOPED_TRACE(schema.Name);
    auto table = TableOf(schema.FileName());
    ASSERT_TRUE(table->Exists());
    dezivadb::TDEZIVAFieldDefs& fields = table->TableFieldDefs();
    fields.Update();
    ASSERT_EQ(fields.Count(), static_cast<int>(schema.Fields.size()));
    for (int i = 0; i < fields.Count(); ++i) {
      const dezivadb::TDEZIVAFieldDef& actual = *fields.Items(i);
      const tvschema::TSchemaField& wanted = schema.Fields[static_cast<size_t>(i)];
      SCOPED_TRACE(wanted.Name);
      EXPECT_EQ(actual.Name(), wanted.Name);
      EXPECT_EQ(actual.DataType(), tvschema::FrameworkType(wanted.Type));
      if (wanted.Type == tvschema::TSchemaType::String) {
        const auto widened = widenedTo.find(wanted.Name);
        EXPECT_EQ(actual.Size(), widened != widenedTo.end() ? widened->second : wanted.Size);
      }
      // The components show AutoInc fields as never required.
      if (wanted.Type != tvschema::TSchemaType::AutoInc) {
        EXPECT_EQ(actual.Required(), wanted.Required);
      }
      EXPECT_EQ(actual.DefaultValue(), wanted.Default);
    }
    dezivadb::TDEZIVAIndexDefs& indexes = table->IndexDefs();
    indexes.Update();
    ASSERT_EQ(indexes.Count(), static_cast<int>(schema.Indexes.size()));
    for (const tvschema::TSchemaIndex& wanted : schema.Indexes) {
      SCOPED_TRACE(wanted.Name);
      const dezivadb::TDEZIVAIndexDef* actual = nullptr;
      for (int i = 0; i < indexes.Count(); ++i) {
        const bool primary = (indexes.Items(i)->Options() & tvds::ixPrimary) != 0;
        if (wanted.Primary ? primary : indexes.Items(i)->Name() == wanted.Name) actual = indexes.Items(i);
      }
      ASSERT_NE(actual, nullptr);
      EXPECT_EQ(actual->Fields(), wanted.Fields);
      EXPECT_EQ((actual->Options() & tvds::ixUnique) != 0, wanted.Unique);
      EXPECT_EQ((actual->Options() & tvds::ixCaseInsensitive) != 0, wanted.NoCase);
      EXPECT_EQ(actual->DescFields(), wanted.DescFields);
      EXPECT_EQ(actual->Compression() == dezivadb::TIndexCompression::icFull, wanted.CompressFull);
    }
    // Every table option through the component: closed (from the header) and open.
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open ? "open" : "closed");
      if (open) table->Open();
      EXPECT_EQ(table->GetTableEncrypted(), encrypted);
      EXPECT_EQ(table->GetTableDescription(), schema.Description);
      EXPECT_EQ(table->GetUserMajorVersion(), 1);
      EXPECT_EQ(table->GetUserMinorVersion(), schema.UserMinorVersion);
      EXPECT_EQ(table->GetTableLocale(), 0u);
      EXPECT_EQ(table->GetIndexPageSize(), 4096);
      EXPECT_EQ(table->GetBlobBlockSize(), 512);
    }
    table->Close();
  }

  int RowCount(const std::string& table) { return QueryInt("SELECT COUNT(*) FROM " + table); }

  int QueryInt(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    const int value = query.Fields()[0]->IsNull() ? -999999 : query.Fields()[0]->AsInteger();
    query.Close();
    return value;
  }

  void Exec(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.ExecSQL();
  }

  dezivadb::TComponentLayer Layer;
  TTempDir Dir;
  TScriptedShell Shell;
  TFakeClock Clock;
};

}  // namespace tvtest
