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
#include "data/transaction_guard.h"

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
  dezivadb::TDEZIVAQuery& payment = QueryByName("sqlIncomePayment_");
  payment.OnNewRecord = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_NewRecord(dataSet); };
  payment.BeforePost = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_BeforePost(dataSet); };
  payment.AfterPost = [this](tvds::TDataSet& dataSet) { sqlIncomePayment_AfterPost(dataSet); };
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
  if (EditedPaymentIncomeId == -1) EditedPaymentIncomeId = QueryByName("sqlIncomePayment_").LastInsertedId();
  UpdateSummaries(FPostedIncomePropertyId, FPostedIncomeTenantId, 12);
  RefreshIncomeViews(FPostedIncomePropertyId, FPostedIncomeTenantId, false);
}

// ---- posting a payment

void TDataModuleData::PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog,
                                double amount, int32_t chargeId, TDateTime period,
                                const std::string& category, int categoryId) {
  (void)category;  // the stored text is the description of the stored code
  if (!(amount > 0) && !showDialog) return;
  if (showDialog) throw ENonLoggedException("ShowPaymentDialog is not available yet");
  if (date == 0) date = FServices.Clock.Today();
  OpenCategories(2);
  const int code = categoryId >= 1 ? categoryId : 6;
  dezivadb::TDEZIVAQuery& payment = QueryByName("sqlIncomePayment_");
  TTransactionGuard guard(DbPrimary(), PaymentTables());
  payment.Close();
  payment.ParamByName("IncomeId")->SetAsInteger(NoTenantId);
  payment.Open();
  payment.Insert();
  CancelOnFailure(payment, [&] {
    payment.FieldByName("Payment").SetAsBoolean(true);
    payment.FieldByName("AmountPaid").SetAsCurrency(ToCurrency(amount));
    payment.FieldByName("CategoryId").SetAsInteger(code);
    payment.FieldByName("Category").SetAsString(CategoryDescription(2, code));
    payment.FieldByName("TenantId").SetAsInteger(tenantId);
    if (chargeId != -1) payment.FieldByName("RelatedIncomeId").SetAsInteger(chargeId);
    payment.FieldByName("PropertyId").SetAsInteger(propertyId);
    payment.FieldByName("ForPeriod").SetAsDateTime(period);
    payment.FieldByName("IncomeDate").SetAsDateTime(date);
    payment.Post();
  });
  const int32_t id = EditedPaymentIncomeId;
  if (QueryHasRowsFmt("select * from PartialPayments where IncomeDueId = %d", id)) ClearChargeAllocations(id);
  // The named charge takes what is still open on it and the rest goes to the tenant's other
  // charges, oldest first: a balance paid on the latest charge must not overpay that one.
  const int64_t open = ChargeOpenAmount(chargeId);
  const int64_t first = std::clamp<int64_t>(open, 0, ToCurrency(amount));
  AddAllocation(chargeId, id, static_cast<double>(first) / 10000.0);
  AllocatePayment(tenantId, id, false, static_cast<double>(ToCurrency(amount) - first) / 10000.0);
  guard.Commit();
  RefreshIfActive(TableByName("tblIncome_"));
}

// ---- allocations

void TDataModuleData::AddAllocation(int32_t chargeId, int32_t paymentId, double amount) {
  const int64_t part = ToCurrency(amount);
  if (part <= MinimumAllocation) return;
  TTransactionGuard guard(DbPrimary(), {"Income", "PartialPayments"});
  auto insert = ValueQuery(
      "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) values "
      "(:Due, :Paid, :Part, false, 1)");
  insert->ParamByName("Due")->SetAsInteger(chargeId);
  insert->ParamByName("Paid")->SetAsInteger(paymentId);
  insert->ParamByName("Part")->SetAsCurrency(part);
  insert->ExecSQL();
  RecountPartialPayments({chargeId});
  guard.Commit();
}

void TDataModuleData::AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount) {
  int64_t left = ToCurrency(amount);
  if (left <= 0) return;
  TTransactionGuard guard(DbPrimary(), {"Income", "PartialPayments"});
  // The open charges are read inside the transaction, so that what another process has just
  // allocated is seen before this payment is spread.
  auto open = ValueQuery(QueryByName("sqlTenantPartialsToUpdate_").SQL());
  open->ParamByName("TenantId")->SetAsInteger(tenantId);
  open->Open();
  std::vector<std::pair<int32_t, int64_t>> parts;
  for (; left > 0 && !open->Eof(); open->Next()) {
    const int64_t due = open->FieldByName("Due").AsCurrency() - open->FieldByName("Partial").AsCurrency();
    if (due <= 0) continue;  // an overpaid charge or a credit takes nothing more
    const int64_t part = std::min(left, due);
    parts.emplace_back(open->FieldByName("IncomeId").AsInteger(), part);
    left -= part;
  }
  const bool visited = !open->IsEmpty();
  open->Close();
  for (const auto& [charge, part] : parts)
    AddAllocation(charge, paymentId, static_cast<double>(part) / 10000.0);
  guard.Commit();
  if (refresh && visited) RefreshAllocationViews();
}

void TDataModuleData::ClearPaymentAllocations(int32_t paymentId) {
  TTransactionGuard guard(DbPrimary(), {"Income", "PartialPayments"});
  const std::vector<int32_t> charges = AllocatedCharges("IncomePaidId = " + std::to_string(paymentId));
  ExecSqlFmt(
      "update Income set PartialPayment = null where IncomeId in (select IncomeDueId from partialpayments "
      "where "
      "IncomePaidId = %d) or (IncomeId = %d)",
      paymentId, paymentId);
  ExecSqlFmt("delete from partialpayments where IncomePaidId = %d", paymentId);
  RecountPartialPayments(charges);
  guard.Commit();
}

int TDataModuleData::DeleteAllocations(int32_t incomeId) {
  TTransactionGuard guard(DbPrimary(), {"Income", "PartialPayments"});
  const std::string where =
      "IncomeDueId = " + std::to_string(incomeId) + " or IncomePaidId = " + std::to_string(incomeId);
  const std::vector<int32_t> charges = AllocatedCharges(where);
  auto remove = ValueQuery("delete from PartialPayments where " + where);
  remove->ExecSQL();
  RecountPartialPayments(charges);
  guard.Commit();
  return remove->RowsAffected();
}

void TDataModuleData::RefreshAllocationViews() {
  RefreshIfActive(QueryByName("sqlIncomePayments_"));
  RefreshIfActive(QueryByName("sqlIncomePaid_"));
  RefreshIfActive(TableByName("tblIncome_"));
}

// ---- the cached "Paid to date"

std::vector<int32_t> TDataModuleData::AllocatedCharges(const std::string& where) {
  auto query = ValueQuery("select distinct IncomeDueId from PartialPayments where " + where);
  query->Open();
  std::vector<int32_t> charges;
  for (; !query->Eof(); query->Next()) charges.push_back(query->Fields()[0]->AsInteger());
  return charges;
}

int64_t TDataModuleData::ChargeOpenAmount(int32_t chargeId) {
  auto query = ValueQuery(
      "select AmountDue - coalesce(PartialPayment, 0) from Income where Payment = false and IsDeleted = "
      "false "
      "and IncomeId = :Charge");
  query->ParamByName("Charge")->SetAsInteger(chargeId);
  query->Open();
  return query->IsEmpty() ? 0 : query->Fields()[0]->AsCurrency();
}

void TDataModuleData::RecountPartialPayments(const std::vector<int32_t>& charges) {
  if (charges.empty()) return;
  auto sum = ValueQuery(
      "select sum(PartialPayment) from PartialPayments where IsDeleted = false and IncomeDueId = :Charge");
  auto update =
      ValueQuery("update Income set PartialPayment = :Paid where IncomeId = :Charge and Payment = false");
  for (const int32_t charge : std::set<int32_t>(charges.begin(), charges.end())) {
    sum->Close();
    sum->ParamByName("Charge")->SetAsInteger(charge);
    sum->Open();
    update->ParamByName("Paid")->SetAsCurrency(sum->Fields()[0]->AsCurrency());
    update->ParamByName("Charge")->SetAsInteger(charge);
    update->ExecSQL();
  }
}

void TDataModuleData::RecalculatePartialPayments() {
  TTransactionGuard guard(DbPrimary(), {"Income", "PartialPayments"});
  // Charges without a live allocation read as unpaid; the others take their sum.
  ExecSql(
      "update Income set PartialPayment = null where Payment = false and PartialPayment is not null and "
      "PartialPayment <> 0 and IncomeId not in (select IncomeDueId from PartialPayments where IsDeleted = "
      "false)");
  RecountPartialPayments(AllocatedCharges("IsDeleted = false"));
  guard.Commit();
  RefreshAllocationViews();
}

}  // namespace tvdata
