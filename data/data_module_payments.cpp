// TDataModuleData: payments and their allocation to charges. A payment is an income row with
// Payment true, entered through the one-row live view sqlIncomePayment_; the rows of
// PartialPayments tie it to the charges it pays.
//
// Every change of the allocations brings the cached "Paid to date" (Income.PartialPayment) of
// each charge it touches to the sum of that charge's live allocations, so that arrears, the
// amount "Mark as paid" proposes and the next oldest-first allocation read what was really paid.
// A payment posted here and its allocations are one transaction over Income, PartialPayments and
// Summary: no payment without its allocations, no allocations without their payment, and two
// processes paying the same tenant never give a charge more than its amount.

#include <algorithm>
#include <set>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "data/shell_services.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// Allocations below half a cent are rounding remainders, not money paid.
constexpr int64_t MinimumAllocation = 50;  // ten-thousandths

const std::vector<std::string>& PaymentTables() {
  static const std::vector<std::string> tables = {"Income", "PartialPayments", "Summary"};
  return tables;
}

}  // namespace

void TDataModuleData::WirePayments() {
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  payment.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_NewRecord(dataSet); };
  payment.BeforePost = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_BeforePost(dataSet); };
  payment.AfterPost = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_AfterPost(dataSet); };
  // The fields are made again at each open: their handlers are set on each.
  payment.AfterOpen = [this](tvds::TDataSet& dataSet) {
    dataSet.FieldByName("TenantId").OnChange = [this](tvds::TField& field) {
      sqlIncomePayment_TenantIdChange(field);
    };
    for (const char* date : {"ForPeriod", "IncomeDate"})
      dataSet.FieldByName(date).OnChange = [this](tvds::TField& field) { tblIncome_ForPeriodChange(field); };
  };
  Catalogue().sqlIncomePayments_().OnCalcFields = [this](tvds::TDataSet& dataSet) {
    sqlIncomePayments_CalcFields(dataSet);
  };
  Action("ActionPayIncomeDue")->SetOnExecute([this](TDataAction&) { ActionPayIncomeDueExecute(); });
  Action("ActionPayIncomeDue")->SetOnUpdate([this](TDataAction&) { ActionPayIncomeDueUpdate(); });
  Action("ActionPayIncomeDue_TenantItem")->SetOnExecute([this](TDataAction&) {
    ActionPayIncomeDue_TenantItemExecute();
  });
  Action("ActionPayIncomeDue_TenantItem")->SetOnUpdate([this](TDataAction&) {
    ActionPayIncomeDue_TenantItemUpdate();
  });
  Action("ActionPayIncomeDue_Tenant")->SetOnExecute([this](TDataAction&) {
    ActionPayIncomeDue_TenantExecute();
  });
  Action("ActionPayIncomeDue_Tenant")->SetOnUpdate([this](TDataAction&) {
    ActionPayIncomeDue_TenantUpdate();
  });
  WireFees();
}

// ---- the payment row

void TDataModuleData::sqlIncomePayment_NewRecord(tvds::TDataSet& dataSet) {
  tblIncome_NewRecord(dataSet);
  dataSet.FieldByName("Payment").SetAsBoolean(true);
  dataSet.FieldByName("IsDeleted").SetAsBoolean(false);
}

void TDataModuleData::sqlIncomePayment_BeforePost(tvds::TDataSet& dataSet) {
  EditedPaymentIncomeId =
      dataSet.State() == tvds::TDataSetState::dsInsert ? -1 : dataSet.FieldByName("IncomeId").AsInteger();
  tvds::TField& paid = dataSet.FieldByName("AmountPaid");
  if (paid.IsNull()) {
    const double typed = EditorAmount("DBMoneyEditAmountPaid").value_or(0);
    if (typed != 0) paid.SetAsCurrency(ToCurrency(typed));
  }
  if (paid.IsNull()) throw ENonLoggedException("Amount Paid must be entered");
  dataSet.FieldByName("Payment").SetAsBoolean(true);
  TakeIncomeParents(dataSet);
}

// The new row's id is the one this dataset just wrote: the table's counter may already have
// moved on in another process.
void TDataModuleData::sqlIncomePayment_AfterPost(tvds::TDataSet&) {
  if (EditedPaymentIncomeId == -1) EditedPaymentIncomeId = Catalogue().sqlIncomePayment_().LastInsertedId();
  UpdateSummaries(FPostedIncomePropertyId, FPostedIncomeTenantId, 12);
  RefreshIncomeViews(FPostedIncomePropertyId, FPostedIncomeTenantId, false);
}

// ---- posting a payment

void TDataModuleData::InsertPayment(int32_t propertyId, int32_t tenantId, TDateTime date, double amount,
                                    int32_t chargeId, TDateTime period, int categoryId) {
  OpenCategories(2);
  const int code = categoryId >= 1 ? categoryId : 6;
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  payment.Close();
  payment.ParamByName("IncomeId")->SetAsInteger(NoTenantId);
  payment.Open();
  payment.Insert();
  CancelOnFailure(payment, [&] {
    payment.FieldByName("Payment").SetAsBoolean(true);
    // The charge comes before the tenant: a payment for a named charge keeps its amount and period.
    if (chargeId != -1) payment.FieldByName("RelatedIncomeId").SetAsInteger(chargeId);
    payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(amount));
    payment.FieldByName("CategoryId").SetAsInteger(code);
    payment.FieldByName("Category").SetAsString(CategoryDescription(2, code));
    payment.FieldByName("TenantId").SetAsInteger(tenantId);
    payment.FieldByName("PropertyId").SetAsInteger(propertyId);
    payment.FieldByName("ForPeriod").SetAsDateTime(period);
    payment.FieldByName("IncomeDate").SetAsDateTime(date);
  });
}

void TDataModuleData::PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog,
                                double amount, int32_t chargeId, TDateTime period,
                                const std::string& category, int categoryId) {
  (void)category;  // the stored text is the description of the stored code
  if (!(amount > 0) && !showDialog) return;
  if (date == 0) date = FServices.Clock.Today();
  if (showDialog) {
    InsertPayment(propertyId, tenantId, date, amount, chargeId, period, categoryId);
    ShowPaymentDialog();
    return;
  }
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  TTransactionGuard guard(DbPrimary(), PaymentTables());
  InsertPayment(propertyId, tenantId, date, amount, chargeId, period, categoryId);
  CancelOnFailure(payment, [&] { payment.Post(); });
  const int32_t id = EditedPaymentIncomeId;
  if (QueryHasRowsFmt("select * from PartialPayments where IncomeDueId = %d", id))
    FLedger->ClearChargeAllocations(id);
  // The named charge takes what is still open on it and the rest goes to the tenant's other
  // charges, oldest first: a balance paid on the latest charge must not overpay that one.
  const int64_t open = FLedger->ChargeOpenAmount(chargeId);
  const int64_t first = std::clamp<int64_t>(open, 0, ToCurrency(amount));
  FLedger->AddAllocation(chargeId, id, static_cast<double>(first) / 10000.0);
  FLedger->AllocatePayment(tenantId, id, false, static_cast<double>(ToCurrency(amount) - first) / 10000.0);
  guard.Commit();
  RefreshIfActive(Catalogue().tblIncome_());
}

void TDataModuleData::MarkAsPaid(tvds::TDataSet& row) {
  tvds::TField* arrears = row.FindField("Arrears");
  const double amount =
      static_cast<double>((arrears ? *arrears : row.FieldByName("AmountDue")).AsCurrency()) / 10000.0;
  std::string category = row.FieldByName("Category").AsString();
  int code = row.FieldByName("CategoryId").AsInteger();
  if (FServices.Settings.GetDefaultPaymentToRent()) {
    category = "Rent";
    code = 6;
  }
  const int32_t tenant = row.FieldByName("TenantId").AsInteger();
  PayIncome(row.FieldByName("PropertyId").AsInteger(), tenant, 0, true, amount,
            row.FieldByName("IncomeId").AsInteger(), row.FieldByName("IncomeDate").AsDateTime(), category,
            code);
  TenantBalanceChanged(tenant);
}

void TDataModuleData::PayTenantOutstanding(bool showDialog, TDateTime date) {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  if (!HasRecords(tenants)) return;
  const int32_t tenant = tenants.FieldByName("TenantId").AsInteger();
  const int32_t property = tenants.FieldByName("PropertyId").AsInteger();
  const double outstanding = TenantOutstanding(tenant);
  const TDateTime period = TenantLastPeriod(tenant);
  dezivadb::TDEZIVAQuery& last = Catalogue().sqlLastIncomeDue_();
  OpenWithParam(last, tvds::TVariant(tenant), true);
  const bool hasCharge = !last.IsEmpty();
  const int32_t charge = hasCharge ? last.FieldByName("IncomeId").AsInteger() : -1;
  std::string category = hasCharge ? last.FieldByName("Category").AsString() : "Rent";
  int code = hasCharge ? last.FieldByName("CategoryId").AsInteger() : 6;
  last.Close();
  if (FServices.Settings.GetDefaultPaymentToRent()) {
    category = "Rent";
    code = 6;
  }
  if (!showDialog && !(outstanding > 0)) return;
  PayIncome(property, tenant, date, showDialog, outstanding, charge, period, category, code);
  TenantBalanceChanged(tenant);
}

// ---- the payment dialog

bool TDataModuleData::OpenPaymentRow(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  payment.Close();
  payment.ParamByName("IncomeId")->SetAsInteger(paymentId == -1 ? NoTenantId : paymentId);
  payment.Open();
  if (paymentId != -1) return !payment.IsEmpty();
  payment.Insert();
  CancelOnFailure(payment, [&] {
    if (chargeId != -1) payment.FieldByName("RelatedIncomeId").SetAsInteger(chargeId);
    if (tenantId != -1) payment.FieldByName("TenantId").SetAsInteger(tenantId);
    if (amount > 0) payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(amount));
  });
  return true;
}

bool TDataModuleData::EditPayment(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
  if (!OpenPaymentRow(paymentId, tenantId, amount, chargeId)) return false;
  return ShowPaymentDialog();
}

void TDataModuleData::rvIncomePaymentInitDialog() {
  OpenCategories(2);
  OpenBankAccounts(-3);
  OpenFresh(Catalogue().sqlIncomeTenantList_());
  CalculateLateFeesItem = 0;
}

bool TDataModuleData::ShowPaymentDialog() {
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  rvIncomePaymentInitDialog();
  PaymentDialogOpen = true;
  SelectedAmountDue = {};
  const bool isNew = payment.State() == tvds::TDataSetState::dsInsert;
  tvds::TField& tenant = payment.FieldByName("TenantId");
  if (isNew && !tenant.IsNull() && payment.FieldByName("RelatedIncomeId").IsNull()) {
    const double outstanding = TenantOutstanding(tenant.AsInteger());
    if (outstanding > 0) {
      payment.FieldByName("ForPeriod").SetAsDateTime(TenantLastPeriod(tenant.AsInteger()));
      payment.FieldByName("RentOutstanding").SetAsCurrency(ToCurrency(outstanding));
    }
  }
  const int64_t oldAmount = isNew ? 0 : payment.FieldByName("AmountPaid").AsCurrency();
  const int32_t oldTenant = isNew ? 0 : tenant.AsInteger();
  PrintReceiptAfterPayment = false;
  tblIncome_ForPeriodChange(payment.FieldByName("ForPeriod"));
  tvds::TDataSource& source = *DataSource("dscIncomePayment");
  bool ok = false;
  // A failure other than a refused post leaves no pending payment row behind.
  CancelOnFailure(payment, [&] {
    ThenFinish(
        [&] {
          for (;;) {
            ok = FServices.Shell.ShowRecordView("rvIncomePayment", source);
            if (!ok) {
              if (Editing(payment)) payment.Cancel();
              return true;
            }
            try {
              StorePayment(isNew, oldAmount, oldTenant);
              return true;
            } catch (const EUserCanceledException&) {
              throw;
            } catch (const ENonLoggedException& error) {
              // Only a post the row refused keeps the dialog: the row is still being edited.
              if (!Editing(payment)) throw;
              FServices.Shell.ShowMessage(TMessageKind::Error, error.what());
            }
          }
        },
        [&] {
          PaymentDialogOpen = false;
          FEditorAmounts.clear();
        });
  });
  if (ok && PrintReceiptAfterPayment) PrintReceipt(EditedPaymentIncomeId);
  if (ok && CalculateLateFeesEnabled && CalculateLateFeesItem == 1 && HasRecords(payment))
    AddLateFeeForItem(payment);
  RefreshScreen();
  return ok;
}

void TDataModuleData::StorePayment(bool isNew, int64_t oldAmount, int32_t oldTenant) {
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  // The register is read again when it is next shown.
  Catalogue().sqlAccounts_().Close();
  TTransactionGuard guard(DbPrimary(), PaymentTables());
  if (Editing(payment)) payment.Post();
  const int32_t id = isNew ? EditedPaymentIncomeId : payment.FieldByName("IncomeId").AsInteger();
  EditedPaymentIncomeId = id;
  if (isNew) {
    payment.Close();
    payment.ParamByName("IncomeId")->SetAsInteger(id);
    payment.Open();
  }
  const int64_t amount = payment.FieldByName("AmountPaid").AsCurrency();
  const int32_t tenant = payment.FieldByName("TenantId").AsInteger();
  bool allocate = isNew;
  if (!isNew && (amount != oldAmount || tenant != oldTenant || SelectedAmountDue.Chosen)) {
    FLedger->ClearPaymentAllocations(id);
    Catalogue().sqlIncomePayments_().Close();
    allocate = true;
  }
  if (allocate) {
    if (SelectedSplitFits(amount)) {
      for (const TAmountAllocation& part : SelectedAmountDue.Allocations)
        FLedger->AddAllocation(part.IncomeId, id, static_cast<double>(part.Amount) / 10000.0);
      FLedger->RefreshAllocationViews();
    } else {
      FLedger->AllocatePayment(tenant, id, true, static_cast<double>(amount) / 10000.0);
    }
  }
  guard.Commit();
}

// The split was chosen against the charges as they were when the dialog read them: when the
// amount was changed since, or another payment has taken part of a charge, the oldest-first
// allocation is written instead, so no charge is given more than is open on it.
bool TDataModuleData::SelectedSplitFits(int64_t amount) {
  const TAmountDue& split = SelectedAmountDue;
  if (!split.Chosen || split.Total != amount) return false;
  int64_t sum = 0;
  for (const TAmountAllocation& part : split.Allocations) {
    if (part.Amount < 0 || part.Amount > FLedger->ChargeOpenAmount(part.IncomeId)) return false;
    sum += part.Amount;
  }
  return sum == amount;
}

void TDataModuleData::ComboDlgAmountPaidCustomDlg() {
  dezivadb::TDEZIVAQuery& payment = Catalogue().sqlIncomePayment_();
  if (!payment.Active()) return;
  const bool inserting = payment.State() == tvds::TDataSetState::dsInsert;
  TAmountDue chosen;
  FServices.Shell.SelectAmountPaid(payment.FieldByName("TenantId").AsInteger(),
                                   inserting ? -1 : payment.FieldByName("IncomeId").AsInteger(), chosen,
                                   payment.FieldByName("AmountPaid").AsCurrency());
  SelectedAmountDue = chosen;
  if (!chosen.Chosen) return;
  if (!Editing(payment)) payment.Edit();
  payment.FieldByName("AmountPaid").SetAsCurrency(chosen.Total);
  if (chosen.Period > 0) payment.FieldByName("ForPeriod").SetAsDateTime(chosen.Period);
}

void TDataModuleData::sqlIncomePayment_TenantIdChange(tvds::TField& field) {
  tvds::TDataSet& payment = *field.DataSet();
  if (payment.State() != tvds::TDataSetState::dsInsert) return;
  SelectedAmountDue = {};
  if (field.IsNull() || !payment.FieldByName("RelatedIncomeId").IsNull()) return;
  const int32_t tenant = field.AsInteger();
  const double outstanding = TenantOutstanding(tenant);
  if (!(outstanding > 0)) return;
  payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(outstanding));
  payment.FieldByName("ForPeriod").SetAsDateTime(TenantLastPeriod(tenant));
  payment.FieldByName("RentOutstanding").SetAsCurrency(ToCurrency(outstanding));
}

void TDataModuleData::sqlIncomePayments_CalcFields(tvds::TDataSet& dataSet) {
  const bool same = dataSet.FieldByName("ForPeriod").Value() == dataSet.FieldByName("PaidForPeriod").Value();
  dataSet.FieldByName("Description").SetAsString(same ? "Payment Applied" : "Credit Applied");
}

// ---- "Mark as paid"

void TDataModuleData::ActionPayIncomeDueExecute() {
  MarkAsPaid(Catalogue().tblIncome_());
}

void TDataModuleData::ActionPayIncomeDueUpdate() {
  dezivadb::TDEZIVATable& income = Catalogue().tblIncome_();
  Action("ActionPayIncomeDue")
      ->SetEnabled(HasRecords(income) && !income.FieldByName("Payment").AsBoolean() && !PaymentDetailFocused);
}

void TDataModuleData::ActionPayIncomeDue_TenantItemExecute() {
  dezivadb::TDEZIVAQuery& income = Catalogue().sqlTenantIncome_();
  MarkAsPaid(income);
  RefreshDataSet(income);
}

void TDataModuleData::ActionPayIncomeDue_TenantItemUpdate() {
  dezivadb::TDEZIVAQuery& income = Catalogue().sqlTenantIncome_();
  Action("ActionPayIncomeDue_TenantItem")
      ->SetEnabled(HasRecords(income) && income.FieldByName("AmountDue").AsCurrency() != 0);
}

void TDataModuleData::ActionPayIncomeDue_TenantExecute() {
  PayTenantOutstanding(true, 0);
}

void TDataModuleData::ActionPayIncomeDue_TenantUpdate() {
  dezivadb::TDEZIVAQuery& tenants = Catalogue().sqlTenantList_();
  Action("ActionPayIncomeDue_Tenant")
      ->SetEnabled(HasRecords(tenants) && tenants.FieldByName("Outstanding").AsCurrency() != 0);
}

}  // namespace tvdata
