// TAllocationLedger: payments' allocations to charges and the charges' cached "Paid to date".

#include "data/services/allocation_ledger.h"

#include <algorithm>
#include <set>
#include <utility>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/transaction_guard.h"

namespace tvdata {

namespace {

// Allocations below half a cent are rounding remainders, not money paid.
constexpr int64_t MinimumAllocation = 50;  // ten-thousandths

}  // namespace

// Stores one allocation row and brings the charge's cached total up to date in the same
// transaction. AllocatePayment calls this once for each part, inside its own guard.
void TAllocationLedger::AddAllocation(int32_t chargeId, int32_t paymentId, double amount) {
  const int64_t part = ToCurrency(amount);
  // The bound itself is refused: 0.0050 is 50 and returns here, 0.0051 is 51 and is stored. Zero
  // and negative amounts return here too.
  if (part <= MinimumAllocation) return;
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments"});
  auto insert = FContext.Sql.ValueQuery(
      "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) values "
      "(:Due, :Paid, :Part, false, 1)");
  insert->ParamByName("Due")->SetAsInteger(chargeId);
  insert->ParamByName("Paid")->SetAsInteger(paymentId);
  insert->ParamByName("Part")->SetAsCurrency(part);
  insert->ExecSQL();
  // Has to follow the insert, because the total is summed from the table's rows.
  RecountPartialPayments({chargeId});
  guard.Commit();
}

void TAllocationLedger::AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount) {
  // Counted in whole ten-thousandths, so the subtractions below leave no floating-point remainder.
  int64_t left = ToCurrency(amount);
  if (left <= 0) return;
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments"});
  // The open charges are read inside the transaction, so that what another process has just
  // allocated is seen before this payment is spread.
  auto open = FContext.Sql.ValueQuery(FContext.Catalogue.sqlTenantPartialsToUpdate_().SQL());
  // Only the SQL text of the catalogue's query is borrowed; the parameter and the cursor belong to
  // this local query.
  open->ParamByName("TenantId")->SetAsInteger(tenantId);
  open->Open();
  // The parts are collected first and written after the query is closed, because each
  // AddAllocation changes the paid totals this query reads.
  std::vector<std::pair<int32_t, int64_t>> parts;
  for (; left > 0 && !open->Eof(); open->Next()) {
    const int64_t due = open->FieldByName("Due").AsCurrency() - open->FieldByName("Partial").AsCurrency();
    if (due <= 0) continue;  // an overpaid charge or a credit takes nothing more
    // A payment of 100 over open amounts of 60 and 70 gives parts of 60 and 40, and the second
    // charge stays open by 30. What is left after the last charge gets no allocation row.
    const int64_t part = std::min(left, due);
    parts.emplace_back(open->FieldByName("IncomeId").AsInteger(), part);
    left -= part;
  }
  // Taken before the query closes. It is also true when each charge read was overpaid and no part
  // was written.
  const bool visited = !open->IsEmpty();
  open->Close();
  for (const auto& [charge, part] : parts)
    AddAllocation(charge, paymentId, static_cast<double>(part) / 10000.0);
  guard.Commit();
  if (refresh && visited) RefreshAllocationViews();
}

void TAllocationLedger::ClearPaymentAllocations(int32_t paymentId) {
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments"});
  // Read before the delete, since afterwards no row would tell which charges the payment had fed.
  const std::vector<int32_t> charges = AllocatedCharges("IncomePaidId = " + std::to_string(paymentId));
  // Empties the totals of the charges and of the payment's own row. It must run before the delete,
  // because its subselect reads the rows that go.
  FContext.Sql.ExecSqlFmt(
      "update Income set PartialPayment = null where IncomeId in (select IncomeDueId from partialpayments "
      "where "
      "IncomePaidId = %d) or (IncomeId = %d)",
      paymentId, paymentId);
  FContext.Sql.ExecSqlFmt("delete from partialpayments where IncomePaidId = %d", paymentId);
  // A charge that other payments also feed gets its total back here, as the sum of the allocations
  // that remain.
  RecountPartialPayments(charges);
  guard.Commit();
}

// Works from the charge's side: the totals of its payments and its own are emptied, then its rows
// go. The update comes first because its subselect needs those rows. No recount follows, as the
// charge has no allocation left to sum.
void TAllocationLedger::ClearChargeAllocations(int32_t incomeId) {
  const std::string id = std::to_string(incomeId);
  FContext.Sql.ExecSql(
      "update Income set PartialPayment = null where IncomeId in (select IncomePaidId from partialpayments "
      "where IncomeDueId = " +
      id + ") or (IncomeId = " + id + ")");
  FContext.Sql.ExecSql("delete from partialpayments where IncomeDueId = " + id);
}

int TAllocationLedger::DeleteAllocations(int32_t incomeId) {
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments"});
  const std::string where =
      "IncomeDueId = " + std::to_string(incomeId) + " or IncomePaidId = " + std::to_string(incomeId);
  // The id may stand on either side. For a payment this finds the charges it fed, for a charge the
  // charge itself; both must be known before the rows are deleted.
  const std::vector<int32_t> charges = AllocatedCharges(where);
  auto remove = FContext.Sql.ValueQuery("delete from PartialPayments where " + where);
  remove->ExecSQL();
  RecountPartialPayments(charges);
  guard.Commit();
  // Counts the rows marked IsDeleted as well, since the condition does not leave them out.
  return remove->RowsAffected();
}

void TAllocationLedger::RefreshAllocationViews() {
  RefreshIfActive(FContext.Catalogue.sqlIncomePayments_());
  RefreshIfActive(FContext.Catalogue.sqlIncomePaid_());
  RefreshIfActive(FContext.Catalogue.tblIncome_());
}

// ---- the cached "Paid to date"

std::vector<int32_t> TAllocationLedger::AllocatedCharges(const std::string& where) {
  // The condition becomes part of the statement as text, so pass only SQL built in this class from
  // ids or fixed words. Rows marked IsDeleted count unless the condition excludes them.
  auto query = FContext.Sql.ValueQuery("select distinct IncomeDueId from PartialPayments where " + where);
  query->Open();
  std::vector<int32_t> charges;
  for (; !query->Eof(); query->Next()) charges.push_back(query->Fields()[0]->AsInteger());
  return charges;
}

// A total that is null counts as nothing paid. The result is negative for an overpaid charge, and
// 0 can mean fully paid as well as not found.
int64_t TAllocationLedger::ChargeOpenAmount(int32_t chargeId) {
  auto query = FContext.Sql.ValueQuery(
      "select AmountDue - coalesce(PartialPayment, 0) from Income where Payment = false and IsDeleted = "
      "false "
      "and IncomeId = :Charge");
  query->ParamByName("Charge")->SetAsInteger(chargeId);
  query->Open();
  return query->IsEmpty() ? 0 : query->Fields()[0]->AsCurrency();
}

void TAllocationLedger::RecountPartialPayments(const std::vector<int32_t>& charges) {
  if (charges.empty()) return;
  auto sum = FContext.Sql.ValueQuery(
      "select sum(PartialPayment) from PartialPayments where IsDeleted = false and IncomeDueId = :Charge");
  auto update = FContext.Sql.ValueQuery(
      "update Income set PartialPayment = :Paid where IncomeId = :Charge and Payment = false");
  // The set drops duplicates, so a charge listed twice is summed once.
  for (const int32_t charge : std::set<int32_t>(charges.begin(), charges.end())) {
    sum->Close();
    sum->ParamByName("Charge")->SetAsInteger(charge);
    sum->Open();
    // The total is replaced by the full sum, not adjusted by a difference, so running this again
    // gives the same figure.
    update->ParamByName("Paid")->SetAsCurrency(sum->Fields()[0]->AsCurrency());
    update->ParamByName("Charge")->SetAsInteger(charge);
    update->ExecSQL();
  }
}

void TAllocationLedger::RecalculatePartialPayments() {
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments"});
  // Charges without a live allocation read as unpaid; the others take their sum.
  FContext.Sql.ExecSql(
      "update Income set PartialPayment = null where Payment = false and PartialPayment is not null and "
      "PartialPayment <> 0 and IncomeId not in (select IncomeDueId from PartialPayments where IsDeleted = "
      "false)");
  // Reaches only charges with a live allocation; that is why the statement above has to deal with
  // the rest.
  RecountPartialPayments(AllocatedCharges("IsDeleted = false"));
  guard.Commit();
  RefreshAllocationViews();
}

}  // namespace tvdata
