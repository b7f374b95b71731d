// TDataModuleData: the invoice, receipt and photo printing flow over the reports module.

#include "data/data_module_parts.h"
#include "data/data_module_reports.h"
#include "data/flows/invoice_printing.h"
#include "data/services/service_context.h"

namespace tvdata {

// Makes the printing flow, which the payment flow's PrintReceipt hook dereferences, so this must
// run before a receipt is printed; its reports go to the reports module.
void TDataModuleData::WireInvoiceActions() {
  FParts->FInvoices = std::make_unique<TInvoicePrinting>(
      *FParts->FServiceContext, FParts->FServices.Shell,
      TInvoicePrinting::THooks{.RunReport =
                                   [](const std::string& name, const std::string& filter, bool prompts) {
                                     // The name fills both leading arguments. With prompts true
                                     // the options are 0; with false they are ReportNoPrompts.
                                     ReportsModule().RunReport(name, name, filter, ReportPreview,
                                                               prompts ? 0 : ReportNoPrompts, 0, "");
                                   },
                               .PaymentDetailFocused = [this] { return PaymentDetailFocused(); }});
}

}  // namespace tvdata
