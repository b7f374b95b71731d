// The second process of the two-process payment test: records payments for one tenant on the
// database folder it is given, as the test process does at the same time.
//
//   payment_writer <database folder> <property> <tenant> <payments> <amount>
//
// It opens the database, writes "ready\n" to its standard output and waits for one byte on its
// standard input, so both processes start paying together. Then it records the payments (no
// dialog, allocated oldest first) and writes the id of each, one per line. Exit status 0 when
// every payment was recorded; 1 with the error on standard error otherwise.

#include <cstdio>
#include <exception>
#include <string>

#include "data/flows/payment_entry.h"
#include "tests/support/data/writer_module.h"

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

    tvtest::TWriterModule writer(folder);
    tvdata::TDataModuleData& module = writer.Module;
    writer.WaitForStart();

    std::string ids;
    for (int i = 0; i < payments; ++i) {
      module.PayIncome(property, tenant, 0, false, amount, -1, tvds::EncodeDate(2026, 12, 1), "", 6);
      ids += std::to_string(module.Payments().EditedPaymentIncomeId()) + "\n";
    }
    std::fputs(ids.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "payment_writer: %s\n", error.what());
    return 1;
  }
}
