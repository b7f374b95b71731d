// TDataModuleData: the invoice, receipt and photo printing flow over the reports module.

#include "data/data_module.h"
#include "data/data_module_reports.h"

namespace tvdata {

void TDataModuleData::WireInvoiceActions() {
  FInvoices = std::make_unique<TInvoicePrinting>(
      *FServiceContext, FServices.Shell,
      TInvoicePrinting::THooks{.RunReport =
                                   [](const std::string& name, const std::string& filter, bool prompts) {
                                     ReportsModule().RunReport(name, name, filter, ReportPreview,
                                                               prompts ? 0 : ReportNoPrompts, 0, "");
                                   },
                               .PaymentDetailFocused = [this] { return PaymentDetailFocused(); }});
}

}  // namespace tvdata
