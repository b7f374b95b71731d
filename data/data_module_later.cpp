// TDataModuleData: operations that the payments and the income editing reach but that are built
// with invoices and receipts. Until then each one refuses with a message naming
// itself, so that no branch reaching it reports a success it did not have.

#include "data/data_module.h"
#include "data/exceptions.h"

namespace tvdata {

namespace {

[[noreturn]] void NotAvailableYet(const std::string& operation) {
  throw ENonLoggedException(operation + " is not available yet");
}

}  // namespace

void TDataModuleData::PrintInvoice() {
  NotAvailableYet("PrintInvoice");
}

void TDataModuleData::PrintReceipt(int32_t) {
  NotAvailableYet("PrintReceipt");
}

}  // namespace tvdata
