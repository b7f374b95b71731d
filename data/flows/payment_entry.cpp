// TPaymentEntry: the payment row, posting a payment with its allocations, the payment dialog
// and "Mark as paid".

#include "data/flows/payment_entry.h"

#include <algorithm>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/exceptions.h"
#include "data/sql_runner.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// An id no row has: the payment view opens empty for a new payment.
constexpr int32_t NoPaymentId = 2147483647;

// The tables a payment's transaction covers. PayIncome and StorePayment both pass this list to
// their guard, so a table that either of them starts to write belongs in it.
const std::vector<std::string>& PaymentTables() {
  static const std::vector<std::string> tables = {"Income", "PartialPayments", "Summary"};
  return tables;
}

}  // namespace

// Every handler set here captures this, so the object must stay at its address for as long as the
// catalogue's datasets and actions can call it.
TPaymentEntry::TPaymentEntry(TServiceContext& context, TShellServices& shell, TSummaryService& summaries,
                             TAllocationLedger& ledger, THooks hooks)
    : FContext(context), FShell(shell), FSummaries(summaries), FLedger(ledger), FHooks(std::move(hooks)) {
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  payment.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_NewRecord(dataSet); };
  payment.BeforePost = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_BeforePost(dataSet); };
  payment.AfterPost = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_AfterPost(dataSet); };
  // The fields are made again at each open: their handlers are set on each.
  payment.AfterOpen = [this](tvds::TDataSet& dataSet) {
    dataSet.FieldByName("TenantId").OnChange = [this](tvds::TField& field) {
      sqlIncomePayment_TenantIdChange(field);
    };
    // Both dates share one handler; the field passed to the hook tells which of them changed.
    for (const char* date : {"ForPeriod", "IncomeDate"})
      dataSet.FieldByName(date).OnChange = [this](tvds::TField& field) { FHooks.ForPeriodChange(field); };
  };
  FContext.Catalogue.sqlIncomePayments_().OnCalcFields = [this](tvds::TDataSet& dataSet) {
    sqlIncomePayments_CalcFields(dataSet);
  };
  // One row per action: its name in the catalogue and the two member functions to run, so all
  // three are wired by the same loop.
  struct TActionWiring {
    const char* Name;
    void (TPaymentEntry::*Execute)();
    void (TPaymentEntry::*Update)();
  };
  for (const TActionWiring& wiring :
       {TActionWiring{"ActionPayIncomeDue", &TPaymentEntry::ActionPayIncomeDueExecute,
                      &TPaymentEntry::ActionPayIncomeDueUpdate},
        TActionWiring{"ActionPayIncomeDue_TenantItem", &TPaymentEntry::ActionPayIncomeDue_TenantItemExecute,
                      &TPaymentEntry::ActionPayIncomeDue_TenantItemUpdate},
        TActionWiring{"ActionPayIncomeDue_Tenant", &TPaymentEntry::ActionPayIncomeDue_TenantExecute,
                      &TPaymentEntry::ActionPayIncomeDue_TenantUpdate}}) {
    // The result is dereferenced at once, so each name above must be one the catalogue knows.
    TDataAction& action = *FContext.Catalogue.Action(wiring.Name);
    // The member pointer is copied into the lambda because wiring lives only for the loop, while
    // the action keeps its handler.
    action.SetOnExecute([this, execute = wiring.Execute](TDataAction&) { (this->*execute)(); });
    action.SetOnUpdate([this, update = wiring.Update](TDataAction&) { (this->*update)(); });
  }
}

// ---- the payment row

void TPaymentEntry::sqlIncomePayment_NewRecord(tvds::TDataSet& dataSet) {
  // The general income defaults go in first, so that the two values below win over whatever the
  // hook has set.
  FHooks.NewIncomeRow(dataSet);
  dataSet.FieldByName("Payment").SetAsBoolean(true);
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
}

void TPaymentEntry::sqlIncomePayment_BeforePost(tvds::TDataSet& dataSet) {
  // Whether the row is new must be noted before the post, since the dataset has left dsInsert by
  // the time AfterPost runs. A new row gets -1 here and AfterPost puts its real id in; an edited
  // row keeps its own.
  FEditedPaymentIncomeId =
      dataSet.State() == tvds::TDataSetState::dsInsert ? -1 : dataSet.FieldByName("IncomeId").AsInteger();
  tvds::TField& paid = dataSet.FieldByName("AmountPaid");
  // An amount still held in the money edit has not reached the field, so it is fetched here. A
  // typed 0 counts as nothing entered and is refused below, whereas a 0 already stored in the
  // field is not null and passes.
  if (paid.IsNull()) {
    const double typed = FHooks.EditorAmount("DBMoneyEditAmountPaid").value_or(0);
    if (typed != 0) paid.SetAsCurrency(ToCurrency(typed));
  }
  // ShowPaymentDialog catches this exception type and shows the dialog again with the row still
  // being edited.
  if (paid.IsNull()) throw ENonLoggedException("Amount Paid must be entered");
  dataSet.FieldByName("Payment").SetAsBoolean(true);
  // Property and tenant are kept for AfterPost, which updates the summaries with them.
  FPostedParents = FHooks.TakeIncomeParents(dataSet);
}

// The new row's id is the one this dataset just wrote: the table's counter may already have
// moved on in another process.
void TPaymentEntry::sqlIncomePayment_AfterPost(tvds::TDataSet&) {
  // An edited payment already has its id from BeforePost; only the -1 of an inserted row is
  // replaced.
  if (FEditedPaymentIncomeId == -1)
    FEditedPaymentIncomeId = FContext.Catalogue.sqlIncomePayment_().LastInsertedId();
  const auto [property, tenant] = FPostedParents;
  FSummaries.UpdateSummaries(property, tenant, 12);
  FSummaries.RefreshIncomeViews(property, tenant, false);
  FViewsReadAgain = FSummaries.SummaryViewsReadAgain(tenant);
}

// ---- posting a payment

void TPaymentEntry::InsertPayment(int32_t propertyId, int32_t tenantId, TDateTime date, double amount,
                                  int32_t chargeId, TDateTime period, int categoryId) {
  FHooks.OpenCategories(2);
  // A missing category falls back to 6: -1 and 0 both give 6, while 4 stays 4.
  const int code = categoryId >= 1 ? categoryId : 6;
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  payment.Close();
  payment.ParamByName("IncomeId")->SetAsInteger(NoPaymentId);
  payment.Open();
  payment.Insert();
  CancelOnFailure(payment, [&] {
    payment.FieldByName("Payment").SetAsBoolean(true);
    // The charge comes before the tenant: a payment for a named charge keeps its amount and period.
    if (chargeId != -1) payment.FieldByName("RelatedIncomeId").SetAsInteger(chargeId);
    payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(amount));
    payment.FieldByName("CategoryId").SetAsInteger(code);
    payment.FieldByName("Category").SetAsString(FHooks.CategoryDescription(2, code));
    payment.FieldByName("TenantId").SetAsInteger(tenantId);
    payment.FieldByName("PropertyId").SetAsInteger(propertyId);
    // Setting the tenant can run sqlIncomePayment_TenantIdChange, which proposes a period of its
    // own. ForPeriod is written after it so that the caller's period stands.
    payment.FieldByName("ForPeriod").SetAsDateTime(period);
    payment.FieldByName("IncomeDate").SetAsDateTime(date);
  });
}

// With the dialog the row is only inserted here, and ShowPaymentDialog posts and allocates it
// after OK. Without it, post and allocations happen below in one transaction.
void TPaymentEntry::PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog,
                              double amount, int32_t chargeId, TDateTime period, int categoryId) {
  // Written as a negated comparison so that a NaN amount is turned away too. With the dialog an
  // amount of 0 goes on, because the user can still type one.
  if (!(amount > 0) && !showDialog) return;
  if (date == 0) date = FContext.Clock.Today();
  if (showDialog) {
    InsertPayment(propertyId, tenantId, date, amount, chargeId, period, categoryId);
    ShowPaymentDialog();
    return;
  }
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  FViewsReadAgain.clear();
  {
    // Declared before the guard and therefore destroyed after it: the batch ends only when the
    // transaction is already settled, whether it was committed or left by an exception.
    TNoticeBatch notices(FContext.Notices);
    TTransactionGuard guard(FContext.Catalogue.Database(), PaymentTables());
    InsertPayment(propertyId, tenantId, date, amount, chargeId, period, categoryId);
    CancelOnFailure(payment, [&] { payment.Post(); });
    // The post above ran BeforePost and AfterPost, which have left the new payment's id in this
    // field.
    const int32_t id = FEditedPaymentIncomeId;
    if (FContext.Sql.QueryHasRowsFmt("select * from PartialPayments where IncomeDueId = %d", id))
      FLedger.ClearChargeAllocations(id);
    // The named charge takes what is still open on it and the rest goes to the tenant's other
    // charges, oldest first: a balance paid on the latest charge must not overpay that one.
    const int64_t open = FLedger.ChargeOpenAmount(chargeId);
    // Amounts are counted in ten-thousandths. With 500.00 open and 800.00 paid, open is 5000000
    // and the amount 8000000, so first is 5000000 and 300.00 remains for the other charges. An
    // open amount below zero gives the charge nothing. The upper bound cannot be negative, as the
    // check at the top let only amounts above 0 through.
    const int64_t first = std::clamp<int64_t>(open, 0, ToCurrency(amount));
    FLedger.AddAllocation(chargeId, id, static_cast<double>(first) / 10000.0);
    // The remainder is subtracted in whole units before the conversion to double, so the two parts
    // add up exactly to the amount.
    FLedger.AllocatePayment(tenantId, id, false, static_cast<double>(ToCurrency(amount) - first) / 10000.0);
    guard.Commit();
  }
  PaymentsWrote();
}

// Told once the payment's batch has ended, so that outside any other batch the summary views the
// post read again (FViewsReadAgain) are left as they are: the allocations written after that read
// change charges and PartialPayments, never Summary. The income rows are read again here. Inside a
// caller's batch, whose later writes may change any row, every view is read again.
void TPaymentEntry::PaymentsWrote() {
  // The swap leaves the member empty, so a list from this payment cannot keep views from being
  // read again after a later one.
  std::vector<const void*> readAgain;
  readAgain.swap(FViewsReadAgain);
  FContext.Notices.Wrote({"Income", "PartialPayments", "Summary"}, nullptr, readAgain);
}

// The charge's own id is passed on as the named charge, so setting the tenant proposes no balance
// and the amount worked out here stays. The charge's IncomeDate becomes the payment's period.
void TPaymentEntry::MarkAsPaid(tvds::TDataSet& row) {
  // A row without an Arrears field falls back to AmountDue. A currency value of 1250000 becomes
  // 125.00.
  tvds::TField* arrears = row.FindField("Arrears");
  const double amount =
      static_cast<double>((arrears ? *arrears : row.FieldByName("AmountDue")).AsCurrency()) / 10000.0;
  // The stored category text is the description of the stored code.
  const int code =
      FContext.Settings.GetDefaultPaymentToRent() ? 6 : row.FieldByName("CategoryId").AsInteger();
  // Kept in a local because the balance is updated after the dialog, when the row's dataset may
  // have been read again or moved. That update also runs after a cancelled dialog, since PayIncome
  // reports no outcome.
  const int32_t tenant = row.FieldByName("TenantId").AsInteger();
  PayIncome(row.FieldByName("PropertyId").AsInteger(), tenant, 0, true, amount,
            row.FieldByName("IncomeId").AsInteger(), row.FieldByName("IncomeDate").AsDateTime(), code);
  FSummaries.TenantBalanceChanged(tenant, false);
}

// Gathers what PayIncome needs from the focused tenant: the balance as amount, the last period,
// and the latest charge as the named charge with its category. An empty tenant list does nothing.
void TPaymentEntry::PayTenantOutstanding(bool showDialog, TDateTime date) {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  if (!HasRecords(tenants)) return;
  const int32_t tenant = tenants.FieldByName("TenantId").AsInteger();
  const int32_t property = tenants.FieldByName("PropertyId").AsInteger();
  const double outstanding = FSummaries.TenantOutstanding(tenant);
  const TDateTime period = FSummaries.TenantLastPeriod(tenant);
  dezivadb::TDEZIVAQuery& last = FContext.Catalogue.sqlLastIncomeDue_();
  OpenWithParam(last, tvds::TVariant(tenant), true);
  const bool hasCharge = !last.IsEmpty();
  // A tenant without a charge passes -1 and category 6. Both values are copied out before the
  // query is closed.
  const int32_t charge = hasCharge ? last.FieldByName("IncomeId").AsInteger() : -1;
  int code = hasCharge ? last.FieldByName("CategoryId").AsInteger() : 6;
  last.Close();
  if (FContext.Settings.GetDefaultPaymentToRent()) code = 6;
  // Only the silent path needs a balance above 0; with the dialog a tenant who owes nothing can
  // still pay.
  if (!showDialog && !(outstanding > 0)) return;
  PayIncome(property, tenant, date, showDialog, outstanding, charge, period, code);
  FSummaries.TenantBalanceChanged(tenant, false);
}

// ---- the payment dialog

bool TPaymentEntry::OpenPaymentRow(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  payment.Close();
  // A new payment opens the view on an id that matches no row, then inserts into the empty view.
  payment.ParamByName("IncomeId")->SetAsInteger(paymentId == -1 ? NoPaymentId : paymentId);
  payment.Open();
  // For an existing payment the tenant, amount and charge arguments are ignored, and the row is
  // left unedited.
  if (paymentId != -1) return !payment.IsEmpty();
  payment.Insert();
  CancelOnFailure(payment, [&] {
    // The order matters. The charge goes first so that the tenant's change handler sees it and
    // proposes nothing. The amount goes last so that it replaces a proposed balance: with 300.00
    // outstanding and 120.00 passed, the row holds 120.00.
    if (chargeId != -1) payment.FieldByName("RelatedIncomeId").SetAsInteger(chargeId);
    if (tenantId != -1) payment.FieldByName("TenantId").SetAsInteger(tenantId);
    if (amount > 0) payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(amount));
  });
  return true;
}

bool TPaymentEntry::EditPayment(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
  if (!OpenPaymentRow(paymentId, tenantId, amount, chargeId)) return false;
  return ShowPaymentDialog();
}

// Reads the dialog's lookup lists afresh and resets the late fee choice, so that the one made for
// an earlier payment does not apply to this one.
void TPaymentEntry::rvIncomePaymentInitDialog() {
  FHooks.OpenCategories(2);
  FHooks.OpenBankAccounts(-3);
  OpenFresh(FContext.Catalogue.sqlIncomeTenantList_());
  *FHooks.CalculateLateFeesItem = 0;
}

bool TPaymentEntry::ShowPaymentDialog() {
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  rvIncomePaymentInitDialog();
  FDialogOpen = true;
  // A split left from an earlier payment could have the same total as this one and would then be
  // written to the wrong charges.
  FSelectedAmountDue = {};
  // Taken once, before the loop: after the post the dataset's state no longer tells a new payment
  // from an edited one.
  const bool isNew = payment.State() == tvds::TDataSetState::dsInsert;
  tvds::TField& tenant = payment.FieldByName("TenantId");
  // Only the period and the outstanding figure are filled in here. AmountPaid is left alone, so an
  // amount given by the caller survives.
  if (isNew && !tenant.IsNull() && payment.FieldByName("RelatedIncomeId").IsNull()) {
    const double outstanding = FSummaries.TenantOutstanding(tenant.AsInteger());
    if (outstanding > 0) {
      payment.FieldByName("ForPeriod").SetAsDateTime(FSummaries.TenantLastPeriod(tenant.AsInteger()));
      payment.FieldByName("RentOutstanding").SetAsCurrency(ToCurrency(outstanding));
    }
  }
  // The values before editing, which StorePayment compares with the stored ones to decide whether
  // the allocations must be written again.
  const int64_t oldAmount = isNew ? 0 : payment.FieldByName("AmountPaid").AsCurrency();
  const int32_t oldTenant = isNew ? 0 : tenant.AsInteger();
  *FHooks.PrintReceiptAfterPayment = false;
  FHooks.ForPeriodChange(payment.FieldByName("ForPeriod"));
  tvds::TDataSource& source = *FContext.Catalogue.DataSource("dscIncomePayment");
  bool ok = false;
  // A failure other than a refused post leaves no pending payment row behind.
  CancelOnFailure(payment, [&] {
    ThenFinish(
        [&] {
          // The loop ends on cancel, on a stored payment or on an exception; only a refused row
          // comes round again, with what the user entered still in it.
          for (;;) {
            ok = FShell.ShowRecordView("rvIncomePayment", source);
            if (!ok) {
              if (Editing(payment)) payment.Cancel();
              return true;
            }
            try {
              StorePayment(isNew, oldAmount, oldTenant);
              return true;
            } catch (const EUserCanceledException&) {
              // Caught ahead of ENonLoggedException so that a cancellation leaves the loop instead
              // of being shown as an error message.
              throw;
            } catch (const ENonLoggedException& error) {
              // Only a post the row refused keeps the dialog: the row is still being edited.
              if (!Editing(payment)) throw;
              FShell.ShowMessage(TMessageKind::Error, error.what());
            }
          }
        },
        [&] {
          FDialogOpen = false;
          FHooks.DialogClosed();
        });
  });
  if (ok && *FHooks.PrintReceiptAfterPayment) FHooks.PrintReceipt(FEditedPaymentIncomeId);
  if (ok && *FHooks.CalculateLateFeesEnabled && *FHooks.CalculateLateFeesItem == 1 && HasRecords(payment))
    FHooks.AddLateFeeForItem(payment);
  FHooks.RefreshScreen();
  return ok;
}

void TPaymentEntry::StorePayment(bool isNew, int64_t oldAmount, int32_t oldTenant) {
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  // The register is read again when it is next shown.
  FContext.Catalogue.sqlAccounts_().Close();
  // Without a post (nothing edited) no view was read again.
  FViewsReadAgain.clear();
  {
    TNoticeBatch notices(FContext.Notices);
    TTransactionGuard guard(FContext.Catalogue.Database(), PaymentTables());
    if (Editing(payment)) payment.Post();
    // AfterPost supplies a new payment's id. An edited one is read from its row, because without a
    // post the member may still hold another payment's id; the receipt printed afterwards relies
    // on it.
    const int32_t id = isNew ? FEditedPaymentIncomeId : payment.FieldByName("IncomeId").AsInteger();
    FEditedPaymentIncomeId = id;
    if (isNew) {
      // The view was opened on an id without a row, so it is opened again on the new one. Amount
      // and tenant below are then the stored values, and the late fee step finds the payment's
      // row.
      payment.Close();
      payment.ParamByName("IncomeId")->SetAsInteger(id);
      payment.Open();
    }
    const int64_t amount = payment.FieldByName("AmountPaid").AsCurrency();
    const int32_t tenant = payment.FieldByName("TenantId").AsInteger();
    bool allocate = isNew;
    // Changing 100.00 to 150.00, moving the payment to another tenant or choosing a split rewrites
    // the allocations. An edit of other fields alone leaves them as they are.
    if (!isNew && (amount != oldAmount || tenant != oldTenant || FSelectedAmountDue.Chosen)) {
      // The old allocations must go before SelectedSplitFits asks for the open amounts, or this
      // payment's own earlier share would count against it.
      FLedger.ClearPaymentAllocations(id);
      FContext.Catalogue.sqlIncomePayments_().Close();
      allocate = true;
    }
    if (allocate) {
      if (SelectedSplitFits(amount)) {
        for (const TAmountAllocation& part : FSelectedAmountDue.Allocations)
          FLedger.AddAllocation(part.IncomeId, id, static_cast<double>(part.Amount) / 10000.0);
        FLedger.RefreshAllocationViews();
      } else {
        FLedger.AllocatePayment(tenant, id, true, static_cast<double>(amount) / 10000.0);
      }
    }
    guard.Commit();
  }
  PaymentsWrote();
}

// The split was chosen against the charges as they were when the dialog read them: when the
// amount was changed since, or another payment has taken part of a charge, the oldest-first
// allocation is written instead, so no charge is given more than is open on it.
bool TPaymentEntry::SelectedSplitFits(int64_t amount) {
  const TAmountDue& split = FSelectedAmountDue;
  // A split of 300.00 and 200.00 has the total 500.00; if the amount was then typed over with
  // 450.00, the split no longer fits.
  if (!split.Chosen || split.Total != amount) return false;
  int64_t sum = 0;
  for (const TAmountAllocation& part : split.Allocations) {
    // Runs inside StorePayment's transaction, so the open amounts are read just before the
    // allocations are written.
    if (part.Amount < 0 || part.Amount > FLedger.ChargeOpenAmount(part.IncomeId)) return false;
    sum += part.Amount;
  }
  return sum == amount;
}

// Puts the total of the chosen charges into the payment and remembers the split for StorePayment,
// which checks it again before using it.
void TPaymentEntry::ComboDlgAmountPaidCustomDlg() {
  dezivadb::TDEZIVAQuery& payment = FContext.Catalogue.sqlIncomePayment_();
  if (!payment.Active()) return;
  const bool inserting = payment.State() == tvds::TDataSetState::dsInsert;
  TAmountDue chosen;
  FShell.SelectAmountPaid(payment.FieldByName("TenantId").AsInteger(),
                          inserting ? -1 : payment.FieldByName("IncomeId").AsInteger(), chosen,
                          payment.FieldByName("AmountPaid").AsCurrency());
  // Taken over even when nothing was chosen, which drops an earlier split.
  FSelectedAmountDue = chosen;
  if (!chosen.Chosen) return;
  // An existing payment may only be shown, not yet edited; its fields can be set once it is in
  // edit state.
  if (!Editing(payment)) payment.Edit();
  payment.FieldByName("AmountPaid").SetAsCurrency(chosen.Total);
  if (chosen.Period > 0) payment.FieldByName("ForPeriod").SetAsDateTime(chosen.Period);
}

void TPaymentEntry::sqlIncomePayment_TenantIdChange(tvds::TField& field) {
  tvds::TDataSet& payment = *field.DataSet();
  // An existing payment keeps its amount and period when its tenant changes; StorePayment notices
  // the new tenant and allocates again.
  if (payment.State() != tvds::TDataSetState::dsInsert) return;
  // The split names charges of the previous tenant, so it goes even when nothing is proposed
  // below.
  FSelectedAmountDue = {};
  if (field.IsNull() || !payment.FieldByName("RelatedIncomeId").IsNull()) return;
  const int32_t tenant = field.AsInteger();
  const double outstanding = FSummaries.TenantOutstanding(tenant);
  if (!(outstanding > 0)) return;
  payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(outstanding));
  payment.FieldByName("ForPeriod").SetAsDateTime(FSummaries.TenantLastPeriod(tenant));
  payment.FieldByName("RentOutstanding").SetAsCurrency(ToCurrency(outstanding));
}

void TPaymentEntry::sqlIncomePayments_CalcFields(tvds::TDataSet& dataSet) {
  // An allocation whose two periods are equal is a payment for that period; one paid for March and
  // applied to April reads as credit.
  const bool same = dataSet.FieldByName("ForPeriod").Value() == dataSet.FieldByName("PaidForPeriod").Value();
  dataSet.FieldByName("Description").SetAsString(same ? "Payment Applied" : "Credit Applied");
}

// ---- "Mark as paid"

void TPaymentEntry::ActionPayIncomeDueExecute() {
  MarkAsPaid(FContext.Catalogue.tblIncome_());
}

void TPaymentEntry::ActionPayIncomeDueUpdate() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  // Enabled on a charge only: a row that is itself a payment cannot be marked as paid.
  FContext.Catalogue.Action("ActionPayIncomeDue")
      ->SetEnabled(HasRecords(income) && !income.FieldByName("Payment").AsBoolean() &&
                   !*FHooks.PaymentDetailFocused);
}

void TPaymentEntry::ActionPayIncomeDue_TenantItemExecute() {
  dezivadb::TDEZIVAQuery& income = FContext.Catalogue.sqlTenantIncome_();
  MarkAsPaid(income);
  RefreshDataSet(income);
}

void TPaymentEntry::ActionPayIncomeDue_TenantItemUpdate() {
  dezivadb::TDEZIVAQuery& income = FContext.Catalogue.sqlTenantIncome_();
  // Any amount other than 0 enables the action, one below zero included.
  FContext.Catalogue.Action("ActionPayIncomeDue_TenantItem")
      ->SetEnabled(HasRecords(income) && income.FieldByName("AmountDue").AsCurrency() != 0);
}

void TPaymentEntry::ActionPayIncomeDue_TenantExecute() {
  PayTenantOutstanding(true, 0);
}

void TPaymentEntry::ActionPayIncomeDue_TenantUpdate() {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  FContext.Catalogue.Action("ActionPayIncomeDue_Tenant")
      ->SetEnabled(HasRecords(tenants) && tenants.FieldByName("Outstanding").AsCurrency() != 0);
}

}  // namespace tvdata
