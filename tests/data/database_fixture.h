#pragma once
// A database folder for the data layer's tests: the component layer, a temporary folder, the
// scripted shell installed, and readers of what a table holds through the components.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/check_database.h"
#include "data/schema/create_tables.h"
#include "data/shell_services.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

class TDatabaseFolderTest : public testing::Test {
 protected:
  TDatabaseFolderTest() { tvdata::SetShellServices(&Shell); }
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
