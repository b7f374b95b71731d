#pragma once
// TInvoicePrinting: invoices, receipts and photo printing through the reports
// module.
//
// The "Invoice", "Receipt" and "Photos" reports run to the preview; invoices
// and receipts ask no prompts. An empty layout title first sends the user to
// its options page, and the report runs afterwards all the same. The actions
// (ActionInvoice, ActionReceipt, ActionPhotoPrintAll, ActionPhotoPrintSelected)
// are wired when the flow is made. The reports and whether a payment's
// allocation row is focused come as hooks. Everything given outlives the flow.
// GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <string>

#include "data/services/service_context.h"
#include "data/shell_services.h"

namespace tvdata {

class TInvoicePrinting {
 public:
  struct THooks {
    // The report of the name (also its title) under the filter, to the preview.
    std::function<void(const std::string& name, const std::string& filter, bool prompts)> RunReport;
    std::function<bool()> PaymentDetailFocused;
  };

  TInvoicePrinting(TServiceContext& context, TShellServices& shell, THooks hooks);
  TInvoicePrinting(const TInvoicePrinting&) = delete;
  TInvoicePrinting& operator=(const TInvoicePrinting&) = delete;

  // The button of the income dialogs that prints the invoice.
  static constexpr const char* InvoiceButtonName = "InvoiceButton";
  // The invoice of tblIncome_'s focused charge.
  void PrintInvoice();
  // The receipt of the focused payment allocation (when focused), else of
  // tblIncome_'s row.
  void PrintFocusedReceipt();
  // The receipt of a payment.
  void PrintReceipt(int32_t incomeId);
  void EnsureInvoiceLayout();
  void EnsureReceiptLayout();
  void UpdateInvoiceAction();
  void UpdateReceiptAction();
  void UpdatePhotoPrintActions();
  void PrintAllPhotos();
  void PrintSelectedPhoto();

 private:
  void EnsureLayout(const std::string& title, const char* caption, const char* what, const char* page);

  TServiceContext& FContext;
  TShellServices& FShell;
  THooks FHooks;
};

}  // namespace tvdata
