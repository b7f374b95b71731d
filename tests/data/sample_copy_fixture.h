#pragma once
// A data module over a copy of one sample database per test suite: the sample is built once,
// when the suite starts, and each test opens its module on a fresh copy of its files.

#include <filesystem>
#include <memory>

#include "tests/data/data_module_fixture.h"

namespace tvtest {

class TSampleCopyTest : public TDataModuleTest {
 protected:
  static void SetUpTestSuite() {
    FSample = std::make_unique<TTempDir>();
    TTempDir scratch;
    dezivadb::TComponentLayer layer;
    TScriptedShell shell;
    tvdata::SetShellServices(&shell);
    // Canned results of the build stay out of the copied folder.
    dezivadb::DefaultSession()->SetPrivateDir(scratch.Path());
    TFakeClock clock;
    clock.SetToday(2026, 12, 17);
    tvsample::CreateSampleTables(FSample->Path());
    tvschema::CreateLookupTables(FSample->Path());
    tvdata::TdmodCheckDatabase::UpgradeStructure(FSample->Path(), 49, 49, clock);
    tvdata::TdmodCheckDatabase::AddInitialRows(FSample->Path(), clock);
    tvdata::SetShellServices(nullptr);
  }
  static void TearDownTestSuite() { FSample.reset(); }

  // The sample's files into the test's folder, then the module over them.
  tvdata::TDataModuleData& OpenSampleCopy() {
    for (const auto& entry : std::filesystem::directory_iterator(FSample->Path()))
      if (entry.is_regular_file() && entry.path().extension() != ".lck")
        std::filesystem::copy_file(entry.path(), Dir.File(entry.path().filename().string()));
    return OpenModule();
  }

  static inline std::unique_ptr<TTempDir> FSample;
};

}  // namespace tvtest
