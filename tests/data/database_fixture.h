#pragma once
// A database folder for the data layer's tests: the component layer, a temporary folder, the
// scripted shell installed, and readers of what a table holds through the components.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "data/check_database.h"
#include "data/schema/create_tables.h"
#include "data/shell_services.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

class TDatabaseFolderTest : public testing::Test {
 protected:
  TDatabaseFolderTest() {
    tvdata::SetShellServices(&Shell);
    // Restructured tables and canned results go to the test's folder, not the current one.
    dezivadb::DefaultSession()->SetPrivateDir(Dir.Path());
  }
  ~TDatabaseFolderTest() override { tvdata::SetShellServices(nullptr); }

  // What a new empty database is made of.
  void MakeNewDatabase() {
    tvschema::CreateMainTables(Dir.Path());
    tvschema::CreateLookupTables(Dir.Path());
    tvdata::TdmodCheckDatabase::UpgradeStructure(Dir.Path(), 49, 49, Clock);
    tvdata::TdmodCheckDatabase::AddInitialRows(Dir.Path(), Clock);
  }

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
