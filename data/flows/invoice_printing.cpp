// TInvoicePrinting: invoices, receipts and photo printing through the reports
// module.

#include "data/flows/invoice_printing.h"

#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// The record test comes first, so the field is not read when HasRecords answers false. Only null
// counts as no value: an amount of 0 still enables the action that asks.
bool FocusedHasValue(tvds::TDataSet& dataSet, const char* field) {
  return HasRecords(dataSet) && !dataSet.FieldByName(field).IsNull();
}

}  // namespace

// The handlers capture this, so the flow must stay alive for as long as the catalogue's actions
// can fire.
TInvoicePrinting::TInvoicePrinting(TServiceContext& context, TShellServices& shell, THooks hooks)
    : FContext(context), FShell(shell), FHooks(std::move(hooks)) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  catalogue.Action("ActionInvoice")->SetOnExecute([this](TDataAction&) { PrintInvoice(); });
  catalogue.Action("ActionInvoice")->SetOnUpdate([this](TDataAction&) { UpdateInvoiceAction(); });
  catalogue.Action("ActionReceipt")->SetOnExecute([this](TDataAction&) { PrintFocusedReceipt(); });
  catalogue.Action("ActionReceipt")->SetOnUpdate([this](TDataAction&) { UpdateReceiptAction(); });
  catalogue.Action("ActionPhotoPrintAll")->SetOnExecute([this](TDataAction&) { PrintAllPhotos(); });
  catalogue.Action("ActionPhotoPrintSelected")->SetOnExecute([this](TDataAction&) { PrintSelectedPhoto(); });
  // Both photo actions share one update handler that sets the two of them together, so an update
  // of either keeps them alike.
  for (const char* name : {"ActionPhotoPrintAll", "ActionPhotoPrintSelected"})
    catalogue.Action(name)->SetOnUpdate([this](TDataAction&) { UpdatePhotoPrintActions(); });
}

void TInvoicePrinting::UpdateInvoiceAction() {
  FContext.Catalogue.Action("ActionInvoice")
      ->SetEnabled(FocusedHasValue(FContext.Catalogue.tblIncome_(), "AmountDue"));
}

// Receipts are offered for a payment row, or for a focused allocation even when the income row is
// a charge. With AmountDue 500 and an allocation whose IncomePaidId is 12 focused, the invoice and
// the receipt action are both enabled.
void TInvoicePrinting::UpdateReceiptAction() {
  tvds::TDataSet& income = FContext.Catalogue.tblIncome_();
  // A row counts as a payment when its AmountDue is null, the opposite of the test for the invoice
  // action.
  const bool payment = HasRecords(income) && income.FieldByName("AmountDue").IsNull();
  const bool allocation = FHooks.PaymentDetailFocused() &&
                          FocusedHasValue(FContext.Catalogue.sqlIncomePayments_(), "IncomePaidId");
  FContext.Catalogue.Action("ActionReceipt")->SetEnabled(payment || allocation);
}

void TInvoicePrinting::UpdatePhotoPrintActions() {
  const bool photos = HasRecords(FContext.Catalogue.sqlPhotos_());
  FContext.Catalogue.Action("ActionPhotoPrintAll")->SetEnabled(photos);
  FContext.Catalogue.Action("ActionPhotoPrintSelected")->SetEnabled(photos);
}

// Only an empty title leads to the options page; otherwise the tip is shown. No outcome is
// returned, so the callers go on to their report even if the user left the page without entering a
// text.
void TInvoicePrinting::EnsureLayout(const std::string& title, const char* caption, const char* what,
                                    const char* page) {
  if (!title.empty()) {
    FShell.ShowTip(113, false);
    return;
  }
  // A message box with its own caption: a task dialog without command links.
  TTaskDialogParams box;
  box.Title = caption;
  box.Content = std::string("Please enter the header text necessary for the ") + what + ". \r\n" +
                "You can alter this text at any time by going to the Tools "
                "menu and choosing Options.";
  box.Icon = TMessageKind::Information;
  // The box is named after its page, so "Invoice" gives "InvoiceSettings".
  box.Name = std::string(page) + "Settings";
  FShell.TaskDialog(box);
  FShell.ExecuteOptions(page);
}

void TInvoicePrinting::EnsureInvoiceLayout() {
  EnsureLayout(FContext.Settings.GetInvoiceText(3), "Invoice Settings", "invoice", "Invoice");
}

void TInvoicePrinting::EnsureReceiptLayout() {
  EnsureLayout(FContext.Settings.GetReceiptText(3), "Receipt Settings", "receipt", "Receipt");
}

void TInvoicePrinting::PrintInvoice() {
  tvds::TDataSet& income = FContext.Catalogue.tblIncome_();
  CheckBrowseModeIfActive(income);
  EnsureInvoiceLayout();
  FHooks.RunReport("Invoice", "IncomeId = " + income.FieldByName("IncomeId").AsString(), false);
}

// An allocation's IncomePaidId is used as the IncomeId of the payment, so both branches end in the
// same receipt.
void TInvoicePrinting::PrintFocusedReceipt() {
  if (FHooks.PaymentDetailFocused()) {
    tvds::TDataSet& allocations = FContext.Catalogue.sqlIncomePayments_();
    CheckBrowseModeIfActive(allocations);
    PrintReceipt(allocations.FieldByName("IncomePaidId").AsInteger());
    return;
  }
  tvds::TDataSet& income = FContext.Catalogue.tblIncome_();
  CheckBrowseModeIfActive(income);
  PrintReceipt(income.FieldByName("IncomeId").AsInteger());
}

void TInvoicePrinting::PrintReceipt(int32_t incomeId) {
  // The caller may have checked only the allocations query, or nothing at all when the receipt is
  // asked for by id, so the income table is checked here too.
  CheckBrowseModeIfActive(FContext.Catalogue.tblIncome_());
  EnsureReceiptLayout();
  FHooks.RunReport("Receipt", "IncomeId = " + std::to_string(incomeId), false);
}

void TInvoicePrinting::PrintAllPhotos() {
  tvds::TDataSet& photos = FContext.Catalogue.sqlPhotos_();
  // Both columns are needed, because ParentId alone would also match photos of another parent type
  // with the same number. Parent 7 of type 2 gives "(ParentId = 7) AND (ParentType = 2)".
  FHooks.RunReport("Photos",
                   "(ParentId = " + photos.FieldByName("ParentId").AsString() +
                       ") AND (ParentType = " + photos.FieldByName("ParentType").AsString() + ")",
                   true);
}

void TInvoicePrinting::PrintSelectedPhoto() {
  FHooks.RunReport("Photos", "PhotoId = " + FContext.Catalogue.sqlPhotos_().FieldByName("PhotoId").AsString(),
                   true);
}

}  // namespace tvdata
