#pragma once
// A data module over a database folder of the test: the module made from test services (user
// settings in a temporary settings folder, the fake clock, a shared timer on a manual scheduler,
// the scripted shell, the default session) with DbPrimary connected to the folder.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/user_settings.h"
#include "platform/ini/ini_file.h"
#include "sampledata/sample_builder.h"
#include "tests/data/database_fixture.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/data/temp_settings_folder.h"

namespace tvtest {

// An amount as the currency fields hold it: ten-thousandths, rounded half away from zero.
constexpr int64_t Money(double amount) {
  return static_cast<int64_t>(amount * 10000 + (amount >= 0 ? 0.5 : -0.5));
}

class TDataModuleTest : public TDatabaseFolderTest {
 protected:
  TDataModuleTest() { Clock.SetToday(2026, 12, 17); }

  // What MakeDatabase builds with sample data, made once for the test program and the clock.
  void MakeSampleDatabase() {
    CopyPreparedFolder(
        "sample", ClockKey(), [this](const std::string& folder) { MakeSampleDatabaseIn(folder); },
        Dir.Path());
  }
  void MakeSampleDatabaseIn(const std::string& folder) {
    tvsample::CreateSampleTables(folder);
    tvschema::CreateLookupTables(folder);
    tvdata::TdmodCheckDatabase::UpgradeStructure(folder, 49, 49, Clock);
    tvdata::TdmodCheckDatabase::AddInitialRows(folder, Clock);
  }

  tvdata::TDataModuleData& OpenModule(tvdata::TCurrencySettings currency = {}) {
    Module = std::make_unique<tvdata::TDataModuleData>(
        tvdata::TDataModuleServices{User, Clock, Timer, Shell, *dezivadb::DefaultSession()}, currency);
    Module->DbPrimary().SetDirectory(Dir.Path());
    Module->DbPrimary().Open();
    return *Module;
  }

  // Counts each opening of the views by their names in `opens`, after what their AfterOpen did.
  static void CountOpens(std::map<std::string, int>& opens,
                         std::initializer_list<dezivadb::TDEZIVAQuery*> views) {
    for (dezivadb::TDEZIVAQuery* view : views)
      view->AfterOpen = [&opens, wired = view->AfterOpen](tvds::TDataSet& dataSet) {
        if (wired) wired(dataSet);
        ++opens[dataSet.Name()];
      };
  }

  // The first column of the first row as text, "<none>" without a row.
  std::string QueryText(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    return query.IsEmpty() ? "<none>" : query.Fields()[0]->AsString();
  }

  TTempSettingsFolder Settings;
  tvini::TIniFile Ini{Settings.Root() + "/tenvora.ini"};
  tvdata::TUserSettings User{Ini, Clock};
  TManualScheduler Scheduler;
  tvdata::TqrwSharedTimer Timer{Scheduler};
  std::unique_ptr<tvdata::TDataModuleData> Module;
};

}  // namespace tvtest
