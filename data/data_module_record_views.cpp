// TDataModuleData: the host of the record-view dialogs, and the handlers of the dialogs whose
// flows register none of their own yet.

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/data_module_rows.h"
#include "data/flows/bank_item_flow.h"
#include "data/flows/fee_entry.h"
#include "data/flows/invoice_printing.h"
#include "data/flows/payment_entry.h"
#include "data/flows/record_view_host.h"
#include "data/flows/recurring_item_flow.h"
#include "data/record_views.h"

namespace tvdata {

// Finds the data module behind a dialog's data source by way of the catalogue that owns it. The
// result is null when no catalogue owns the source or its host is not a TDataModuleData, so
// callers must test it.
TDataModuleData* TDataModuleData::RecordViewHost(const tvds::TDataSource& source) {
  TDataCatalogue* catalogue = TDataCatalogue::OwnerOf(source);
  return catalogue ? dynamic_cast<TDataModuleData*>(catalogue->Host()) : nullptr;
}

// Registers the dialog handlers under names that the dialogs refer to, so a renamed handler has to
// be renamed on both sides. The handlers hold this and a reference to the host in FParts, and both
// must outlive them.
void TDataModuleData::WireRecordViews() {
  TRecordViewHost& views = *FParts->FRecordViews;
  const auto acceptCustom = [&views](TRecordViewForm& form, const tvds::TField& field) {
    return views.AcceptCustomField(form, field);
  };
  const auto styled = [&views](TRecordViewForm& form, const tvds::TField& field,
                               TRecordViewControl& control) {
    views.StyleListedControl(form, field, control);
  };
  const auto checked = [&views](TRecordViewForm& form, bool ok) {
    return views.CheckRequiredFields(form, ok);
  };
  views.SetBeforeCreate("rvIncomePaymentBeforeCreateControl", acceptCustom);
  views.SetAfterCreate("rvRecurAfterCreateControl", styled);
  views.SetAfterCreate(
      "rvIncomePaymentAfterCreateControl",
      [this, styled](TRecordViewForm& form, const tvds::TField& field, TRecordViewControl& control) {
        // The common styling runs for every control; the rest applies to the late fee combo alone.
        styled(form, field, control);
        if (control.Editor != "comboCalculateLatefees") return;
        // Bound to no field: it only says what to do after the payment is stored.
        SetCalculateLateFeesItem(0);
        // Comes after the common styling, so that no colour set there remains on this combo.
        control.Colour.reset();
        control.Enabled = CalculateLateFeesEnabled();
      });

  views.SetInit("rvBankItemInitDialog", [this](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    // Without a dataset the payee text is left alone, but the flow is still told that the dialog
    // opened.
    if (tvds::TDataSet* item = form.Source().DataSet())
      form.Editor("luComboItemBankPayee").Text = item->FieldByName("Payee").AsString();
    FParts->FBankItem->DialogOpened();
  });
  // Tells the flow that the dialog is closing, whether accepted or cancelled, and returns true in
  // both cases.
  views.SetClose("rvBankItemCloseDialog", [this](TRecordViewForm&, bool) {
    FParts->FBankItem->DialogClosing();
    return true;
  });
  // Income and late fee dialogs share this setup, so a change to the invoice button reaches both.
  const auto incomeInit = [this](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    form.Buttons.push_back(
        {TInvoicePrinting::InvoiceButtonName, "Invoice", [this] { FParts->FInvoices->PrintInvoice(); }});
  };
  views.SetInit("rvIncomeInitDialog", incomeInit);
  views.SetInit("rvLateFeeInitDialog", incomeInit);
  views.SetInit("rvIncomeMultipleInitDialog", [this](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    // The box only names the tenants; each charge takes its tenant from the caller's list.
    TRecordViewEditorState& tenants = form.Editor("luComboIncomeTenantMultiple");
    tenants.Enabled = false;
    tenants.Text = MultipleTenantText();
  });
  views.SetInit("rvIncomePaymentInitDialog", [this](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    form.Buttons.push_back(
        {.Name = "CheckBoxPaymentReceipt", .Caption = "Print Receipt", .CheckBox = true, .Width = 100});
    TRecordViewEditorState& lateFees = form.Editor("comboCalculateLatefees");
    lateFees.Enabled = CalculateLateFeesEnabled();
    // This text matches item 0, which was set when the control was created. The click handler
    // below compares texts, so the wording has to stay in step with it.
    lateFees.Text = "Don't calculate late fees";
  });
  views.SetInit("rvRecurInitDialog", [this](TRecordViewForm& form) {
    TRecordViewHost::StyleForm(form);
    // The dialog names its kind ("Income Details", "Expense Details").
    if (!FParts->FRecurringItem->DialogCaption().empty())
      form.Caption = FParts->FRecurringItem->DialogCaption();
  });
  for (const char* name : {"rvIncomePaymentCloseDialog", "rvIncomeCloseDialog", "rvRecurCloseDialog"})
    views.SetClose(name, checked);

  views.SetEditorClick("CheckBoxBankItem_SavePayee",
                       [this](TRecordViewForm&, const TRecordViewEditorState& box) {
                         FParts->FBankItem->SavePayeeClicked(box.Checked);
                       });
  views.SetEditorClick("CheckBoxPaymentReceipt", [this](TRecordViewForm&, const TRecordViewEditorState& box) {
    // The click only records the choice; printing is not started here.
    SetPrintReceiptAfterPayment(box.Checked);
  });
  views.SetEditorClick("comboCalculateLatefees",
                       [this](TRecordViewForm&, const TRecordViewEditorState& combo) {
                         // Only this exact text selects item 1; every other text, an empty one
                         // included, selects 0.
                         SetCalculateLateFeesItem(combo.Text == "Calculate late fees" ? 1 : 0);
                       });
  // The late fee's date pickers: a changed date computes the fee again.
  for (const char* name : {"dtpIncomeDate", "dtpForPeriod"})
    views.SetEditorClick(name, [this](TRecordViewForm& form, const TRecordViewEditorState&) {
      // Handlers are found by editor name, and other dialogs may use the same date pickers, so the
      // form's name is checked before the fee is computed again.
      if (form.Spec().Name == "rvLateFee") FParts->FFeeEntry->dtpIncomeDateChange();
    });
  // The buttons of the combo dialogs.
  views.SetEditorClick("ComboDlgAmountPaid", [this](TRecordViewForm&, const TRecordViewEditorState&) {
    FParts->FPayments->ComboDlgAmountPaidCustomDlg();
  });
  views.SetEditorClick("ComboRecur", [this](TRecordViewForm&, const TRecordViewEditorState&) {
    FParts->FRecurringItem->ComboRecurCustomDlg();
  });
}

}  // namespace tvdata
