// TFeeEntry: the late-fee, bounced-cheque and custom-fee dialogs.

#include "data/flows/fee_entry.h"

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"

namespace tvdata {

// Takes each fee from its menu action to storage. Late and custom fees are inserted by the fee
// rules first and then completed in a dialog on that row. A bounced cheque goes the other way: the
// dialog edits a scratch query row, its fee and notes are copied out, and the fee rules store the
// result after the query is closed. The current tenant is read through a hook pointer at the
// moment of each call. The wired handlers capture this object, so the actions must not fire after
// it is gone.
TFeeEntry::TFeeEntry(TServiceContext& context, TShellServices& shell, TFeeRules& fees,
                     TPaymentEntry& payments, THooks hooks)
    : FContext(context), FShell(shell), FFees(fees), FPayments(payments), FHooks(std::move(hooks)) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  catalogue.Action("ActionAddLateFee")->SetOnExecute([this](TDataAction&) { ActionAddLateFeeExecute(); });
  catalogue.Action("ActionLateFeeForTblIncome")->SetOnExecute([this](TDataAction&) {
    ActionLateFeeForTblIncomeExecute();
  });
  catalogue.Action("ActionLateFeeForTblIncome")->SetOnUpdate([this](TDataAction&) {
    ActionLateFeeForTblIncomeUpdate();
  });
  catalogue.Action("ActionBadChequeIncome")->SetOnExecute([this](TDataAction&) {
    ActionBadChequeIncomeExecute();
  });
  catalogue.Action("ActionBadChequeIncome")->SetOnUpdate([this](TDataAction&) {
    ActionBadChequeIncomeUpdate();
  });
  // No update handler is set for this action here, so its execute handler tests the current
  // register row itself.
  catalogue.Action("ActionBadChequeBankAccount")->SetOnExecute([this](TDataAction&) {
    ActionBadChequeBankAccountExecute();
  });
}

// ---- late fees

void TFeeEntry::CalculateLateFee() {
  if (FFees.CalculateLateFee()) FShell.ProcessMessages();
}

void TFeeEntry::AddLateFee() {
  const int32_t tenant = *FHooks.CurrentTenantId;
  // The answer decides just whether the shell's events are let through; the dialog opens in both
  // cases.
  if (FFees.InsertLateFee(tenant, FHooks.PropertyOfTenant(tenant))) FShell.ProcessMessages();
  ShowLateFeeDialog();
}

bool TFeeEntry::AddLateFeeForItem(tvds::TDataSet& row) {
  if (FFees.InsertLateFeeFor(row)) FShell.ProcessMessages();
  return ShowLateFeeDialog();
}

void TFeeEntry::rvLateFeeInitDialog() {
  FHooks.OpenCategories(2);
}

bool TFeeEntry::ShowLateFeeDialog() {
  rvLateFeeInitDialog();
  // The closing step follows a cancelled dialog as well as a confirmed one, and the dialog's
  // answer is what the caller gets.
  return ThenFinish([&] { return FHooks.ShowRowDialog("rvLateFee", "DataSourceIncome"); },
                    [&] {
                      FFees.CloseLateFees();
                      FHooks.RefreshScreen();
                    });
}

void TFeeEntry::tblIncome_ForPeriodChange(tvds::TField& field) {
  if (!FPayments.PaymentDialogOpen() || !field.DataSet()) return;
  // Either date may be the one that changed, so both are read from the row; the field passed in
  // just leads to its dataset.
  tvds::TField& period = field.DataSet()->FieldByName("ForPeriod");
  tvds::TField& date = field.DataSet()->FieldByName("IncomeDate");
  bool& offered = *FHooks.CalculateLateFeesEnabled;
  // A period of 1 March paid on 5 March is offered late fees; the same day, an earlier payment or
  // a missing date is not. The assignment goes through the reference into the shared flag.
  offered = !period.IsNull() && !date.IsNull() && period.AsDateTime() < date.AsDateTime();
  FHooks.EnableEditor("rvIncomePayment", "comboCalculateLatefees", offered);
}

// ---- bounced cheques

bool TFeeEntry::CancelPayment(int32_t paymentId) {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (!income.Active()) income.Open();
  // -1 names no payment. Locate also makes the payment the current row, which the bounce test
  // below reads.
  if (paymentId == -1 || !income.Locate("IncomeId", tvds::TVariant(paymentId), 0)) return false;
  if (!TFeeRules::PaymentCanBounce(income)) return false;

  dezivadb::TDEZIVAQuery& cancel = FContext.Catalogue.sqlCancelPayment_();
  OpenWithParam(cancel, tvds::TVariant(paymentId), true);
  // The fee and the notes are read from the dialog's row as the user left it; the row itself is
  // scratch and never stored.
  double fee = 0;
  tvds::TVariant notes;
  const bool ok = ThenFinish(
      [&] {
        // A query without a row counts as a cancelled dialog.
        if (cancel.IsEmpty() || !FShell.ShowRecordView("rvCancelPayment", *FContext.Catalogue.DataSource(
                                                                              "DataSourceCancelPayment")))
          return false;
        tvds::TField& amount = cancel.FieldByName("AmountDue");
        // AsCurrency counts ten-thousandths: 255000 becomes 25.50.
        fee = RoundMoney(static_cast<double>(amount.AsCurrency()) / 10000.0);
        notes = cancel.FieldByName("Notes").Value();
        return true;
      },
      [&] {
        if (Editing(cancel)) cancel.Cancel();
        cancel.Close();
      });
  // Nothing is stored until here, after the scratch row is dropped and its query closed.
  return ok && FFees.StoreBouncedPayment(paymentId, fee, notes);
}

// ---- custom fees

bool TFeeEntry::CustomFeeClick(const TFeeRules::TFeeMenuItem& item) {
  const int32_t tenant = *FHooks.CurrentTenantId;
  FFees.InsertCustomFee(item, tenant, FHooks.PropertyOfTenant(tenant));
  FHooks.OpenCategories(2);
  return FHooks.ShowIncomeDialog();
}

// ---- actions

void TFeeEntry::ActionLateFeeForTblIncomeExecute() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  // A null AmountDue marks a payment row. With a charge or no row current, the fee is one for the
  // current tenant.
  if (HasRecords(income) && income.FieldByName("AmountDue").IsNull())
    AddLateFeeForItem(income);
  else
    AddLateFee();
}

void TFeeEntry::ActionLateFeeForTblIncomeUpdate() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  FContext.Catalogue.Action("ActionLateFeeForTblIncome")
      ->SetEnabled(HasRecords(income) && income.FieldByName("AmountDue").IsNull());
}

void TFeeEntry::ActionBadChequeIncomeExecute() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (!HasRecords(income)) return;
  // The accounts query is closed after a stored bounce, so rows read before it are not kept.
  if (CancelPayment(income.FieldByName("IncomeId").AsInteger())) FContext.Catalogue.sqlAccounts_().Close();
}

void TFeeEntry::ActionBadChequeIncomeUpdate() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  FContext.Catalogue.Action("ActionBadChequeIncome")
      ->SetEnabled(HasRecords(income) && TFeeRules::PaymentCanBounce(income) &&
                   !*FHooks.PaymentDetailFocused);
}

void TFeeEntry::ActionBadChequeBankAccountExecute() {
  dezivadb::TDEZIVAQuery& accounts = FContext.Catalogue.sqlAccounts_();
  // For a ParentType of "I" the ParentId is an IncomeId, which is what CancelPayment looks up.
  if (!HasRecords(accounts) || accounts.FieldByName("ParentType").AsString() != "I") return;
  if (CancelPayment(accounts.FieldByName("ParentId").AsInteger())) FHooks.RefreshBankRegister();
}

}  // namespace tvdata
