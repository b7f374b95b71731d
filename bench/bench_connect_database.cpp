// The start-up's connect: ConnectDatabase on the sample database with the program's engine
// settings, from a stopped engine as at the program's start (engine start, the marker's version
// check, the connection's open). The sample database is built once before the runs and not
// timed. A part of the start-up budget to the main window (under 1 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "data/database_lifecycle.h"
#include "data/delayed_calls.h"
#include "data/shell_services.h"
#include "dbaccess/engine_component.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/lifecycle_host.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/data/temp_home.h"
#include "tests/support/data/temp_settings_folder.h"

namespace {

void BM_ConnectDatabaseOnTheSampleDatabase(benchmark::State& state) {
  dezivadb::TComponentLayer layer;
  tvtest::TTempSettingsFolder settings;
  tvtest::TTempHome home(settings);
  tvtest::TScriptedShell shell;
  tvdata::SetShellServices(&shell);
  tvtest::TFakeClock clock;
  tvtest::TManualScheduler scheduler;
  tvdata::TqrwSharedTimer timer(scheduler);
  tvtest::TTestLifecycleHost host(shell, clock, timer, home.Documents());
  auto life = std::make_unique<tvdata::TDatabaseLifecycle>(host);
  life->ConnectDatabase();  // the first start builds the sample database

  for (auto _ : state) {
    host.Db.SetConnected(false);
    layer.Engine().SetActive(false);
    life = std::make_unique<tvdata::TDatabaseLifecycle>(host);
    const auto start = std::chrono::steady_clock::now();
    life->ConnectDatabase();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!host.Db.Connected()) state.SkipWithError("not connected");
  }
  life.reset();
  host.Db.SetConnected(false);
  tvdata::SetShellServices(nullptr);
}
BENCHMARK(BM_ConnectDatabaseOnTheSampleDatabase)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
