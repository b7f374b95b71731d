// The second process of the two-process payment test: records payments for one tenant on the
// database folder it is given, as the test process does at the same time.
//
//   payment_writer <database folder> <property> <tenant> <payments> <amount>
//
// It opens the database, writes "ready\n" to its standard output and waits for one byte on its
// standard input, so both processes start paying together. Then it records the payments (no
// dialog, allocated oldest first) and writes the id of each, one per line. Exit status 0 when
// every payment was recorded; 1 with the error on standard error otherwise.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/user_settings.h"
#include "dbaccess/engine_component.h"
#include "platform/ini/ini_file.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/data/temp_settings_folder.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: payment_writer <database folder> <property> <tenant> <payments> <amount>\n");
    return 2;
  }
  try {
    const std::string folder = argv[1];
    const int32_t property = std::stoi(argv[2]);
    const int32_t tenant = std::stoi(argv[3]);
    const int payments = std::stoi(argv[4]);
    const double amount = std::stod(argv[5]);

    dezivadb::TComponentLayer layer;
    tvtest::TTempSettingsFolder settings;
    tvini::TIniFile ini{settings.Root() + "/tenvora.ini"};
    tvtest::TFakeClock clock;
    clock.SetToday(2026, 12, 17);
    tvdata::TUserSettings user{ini, clock};
    tvtest::TManualScheduler scheduler;
    tvdata::TqrwSharedTimer timer{scheduler};
    tvtest::TScriptedShell shell;
    tvdata::TDataModuleData module(
        tvdata::TDataModuleServices{user, clock, timer, shell, *dezivadb::DefaultSession()}, {});
    module.DbPrimary().SetDirectory(folder);
    module.DbPrimary().Open();

    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1) throw std::runtime_error("no start signal");

    std::string ids;
    for (int i = 0; i < payments; ++i) {
      module.PayIncome(property, tenant, 0, false, amount, -1, tvds::EncodeDate(2026, 12, 1), "", 6);
      ids += std::to_string(module.EditedPaymentIncomeId) + "\n";
    }
    std::fputs(ids.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "payment_writer: %s\n", error.what());
    return 1;
  }
}
