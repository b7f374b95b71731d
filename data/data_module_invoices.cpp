// TDataModuleData: invoices, receipts and photo printing through the reports module.

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/shell_services.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

bool FocusedHasValue(tvds::TDataSet& dataSet, const char* field) {
  return TDataModuleData::HasRecords(dataSet) && !dataSet.FieldByName(field).IsNull();
}

}  // namespace

void TDataModuleData::WireInvoiceActions() {
  Action("ActionInvoice")->SetOnExecute([this](TDataAction&) { PrintInvoice(); });
  Action("ActionInvoice")->SetOnUpdate([this](TDataAction&) { ActionInvoiceUpdate(); });
  Action("ActionReceipt")->SetOnExecute([this](TDataAction&) { OnPrintReceipt(); });
  Action("ActionReceipt")->SetOnUpdate([this](TDataAction&) { ActionReceiptUpdate(); });
  Action("ActionPhotoPrintAll")->SetOnExecute([this](TDataAction&) { ActionPhotoPrintAllExecute(); });
  Action("ActionPhotoPrintSelected")->SetOnExecute([this](TDataAction&) {
    ActionPhotoPrintSelectedExecute();
  });
  for (const char* name : {"ActionPhotoPrintAll", "ActionPhotoPrintSelected"})
    Action(name)->SetOnUpdate([this](TDataAction&) { ActionPhotoPrintUpdate(); });
}

void TDataModuleData::ActionInvoiceUpdate() {
  Action("ActionInvoice")->SetEnabled(FocusedHasValue(Catalogue().tblIncome_(), "AmountDue"));
}

void TDataModuleData::ActionReceiptUpdate() {
  tvds::TDataSet& income = Catalogue().tblIncome_();
  const bool payment = HasRecords(income) && income.FieldByName("AmountDue").IsNull();
  const bool allocation =
      PaymentDetailFocused && FocusedHasValue(Catalogue().sqlIncomePayments_(), "IncomePaidId");
  Action("ActionReceipt")->SetEnabled(payment || allocation);
}

void TDataModuleData::ActionPhotoPrintUpdate() {
  const bool photos = HasRecords(Catalogue().sqlPhotos_());
  Action("ActionPhotoPrintAll")->SetEnabled(photos);
  Action("ActionPhotoPrintSelected")->SetEnabled(photos);
}

void TDataModuleData::EnsureLayout(const std::string& title, const char* caption, const char* what,
                                   const char* page) {
  if (!title.empty()) {
    FServices.Shell.ShowTip(113, false);
    return;
  }
  // A message box with its own caption: a task dialog without command links.
  TTaskDialogParams box;
  box.Title = caption;
  box.Content = std::string("Please enter the header text necessary for the ") + what + ". \r\n" +
                "You can alter this text at any time by going to the Tools menu and choosing Options.";
  box.Icon = TMessageKind::Information;
  box.Name = std::string(page) + "Settings";
  FServices.Shell.TaskDialog(box);
  FServices.Shell.ExecuteOptions(page);
}

void TDataModuleData::EnsureInvoiceLayout() {
  EnsureLayout(FServices.Settings.GetInvoiceText(3), "Invoice Settings", "invoice", "Invoice");
}

void TDataModuleData::EnsureReceiptLayout() {
  EnsureLayout(FServices.Settings.GetReceiptText(3), "Receipt Settings", "receipt", "Receipt");
}

void TDataModuleData::PrintInvoice() {
  tvds::TDataSet& income = Catalogue().tblIncome_();
  CheckBrowseModeIfActive(income);
  EnsureInvoiceLayout();
  ReportsModule().RunReport("Invoice", "Invoice", "IncomeId = " + income.FieldByName("IncomeId").AsString(),
                            ReportPreview, ReportNoPrompts, 0, "");
}

void TDataModuleData::OnPrintReceipt() {
  if (PaymentDetailFocused) {
    tvds::TDataSet& allocations = Catalogue().sqlIncomePayments_();
    CheckBrowseModeIfActive(allocations);
    PrintReceipt(allocations.FieldByName("IncomePaidId").AsInteger());
    return;
  }
  tvds::TDataSet& income = Catalogue().tblIncome_();
  CheckBrowseModeIfActive(income);
  PrintReceipt(income.FieldByName("IncomeId").AsInteger());
}

void TDataModuleData::PrintReceipt(int32_t incomeId) {
  CheckBrowseModeIfActive(Catalogue().tblIncome_());
  EnsureReceiptLayout();
  ReportsModule().RunReport("Receipt", "Receipt", "IncomeId = " + std::to_string(incomeId), ReportPreview,
                            ReportNoPrompts, 0, "");
}

void TDataModuleData::ActionPhotoPrintAllExecute() {
  tvds::TDataSet& photos = Catalogue().sqlPhotos_();
  ReportsModule().RunReport("Photos", "Photos",
                            "(ParentId = " + photos.FieldByName("ParentId").AsString() +
                                ") AND (ParentType = " + photos.FieldByName("ParentType").AsString() + ")",
                            ReportPreview, 0, 0, "");
}

void TDataModuleData::ActionPhotoPrintSelectedExecute() {
  tvds::TDataSet& photos = Catalogue().sqlPhotos_();
  ReportsModule().RunReport("Photos", "Photos", "PhotoId = " + photos.FieldByName("PhotoId").AsString(),
                            ReportPreview, 0, 0, "");
}

}  // namespace tvdata
