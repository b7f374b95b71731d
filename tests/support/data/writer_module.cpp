/*
 * Wires the data module to its test doubles and opens the database, so a later WaitForStart
 * announces a module that is already open.
 */
#include "tests/support/data/writer_module.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "data/data_catalogue.h"

namespace tvtest {

namespace {

// Called in the initializer list, so the day is set before User is built from the clock.
const TFakeClock& OnTheTestsDay(TFakeClock& clock) {
  clock.SetToday(2026, 12, 17);
  return clock;
}

}  // namespace

TWriterModule::TWriterModule(const std::string& folder)
    : User(FIni, OnTheTestsDay(Clock)),
      Module(tvdata::TDataModuleServices{User, Clock, FTimer, Shell, *dezivadb::DefaultSession()}, {}) {
  Module.DbPrimary().SetDirectory(folder);
  Module.DbPrimary().Open();
}

void TWriterModule::WaitForStart() {
  std::printf("ready\n");
  // Output to a pipe is buffered; unflushed, "ready" could stay here while both processes wait.
  std::fflush(stdout);
  char go = 0;
  if (read(STDIN_FILENO, &go, 1) != 1) throw std::runtime_error("no start signal");
}

}  // namespace tvtest
