// TDataModuleData: operations that the income editing reaches but that are built with payments,
// late fees and invoices. Until then each one refuses with a message naming
// itself, so that no branch reaching it reports a success it did not have.

#include "data/data_module.h"
#include "data/exceptions.h"

namespace tvdata {

namespace {

[[noreturn]] void NotAvailableYet(const std::string& operation) {
  throw ENonLoggedException(operation + " is not available yet");
}

}  // namespace

bool TDataModuleData::EditPayment(int32_t, int32_t, double, int32_t) {
  NotAvailableYet("EditPayment");
}

bool TDataModuleData::ShowLateFeeDialog() {
  NotAvailableYet("ShowLateFeeDialog");
}

void TDataModuleData::CalculateLateFee() {
  NotAvailableYet("CalculateLateFee");
}

void TDataModuleData::PrintInvoice() {
  NotAvailableYet("PrintInvoice");
}

}  // namespace tvdata
