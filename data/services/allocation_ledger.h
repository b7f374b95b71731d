#pragma once
// TAllocationLedger: the allocations of payments to charges (the rows of PartialPayments) and
// the cached "Paid to date" of each charge (Income.PartialPayment).
//
// Every change here leaves each charge it touches with PartialPayment equal to the sum of its
// live allocations, so that arrears, the amount "Mark as paid" proposes and the next
// oldest-first allocation read what was really paid. Each write is one transaction over Income
// and PartialPayments (joining the caller's when one runs). Amounts are money with four decimals. Errors of
// the engine and of the framework pass to the caller. GUI thread only; not copyable.

#include <cstdint>
#include <string>
#include <vector>

#include "data/services/service_context.h"

namespace tvdata {

class TAllocationLedger {
 public:
  explicit TAllocationLedger(TServiceContext& context) : FContext(context) {}
  TAllocationLedger(const TAllocationLedger&) = delete;
  TAllocationLedger& operator=(const TAllocationLedger&) = delete;

  // Only an amount above 0.005 is allocated.
  void AddAllocation(int32_t chargeId, int32_t paymentId, double amount);
  // The amount over the tenant's open charges, oldest first (by IncomeDate, IncomeId); with
  // refresh the allocation views show them when any open charge was read.
  void AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount);
  void ClearPaymentAllocations(int32_t paymentId);
  // Removes the payment allocations of a charge and the cached totals they fed.
  void ClearChargeAllocations(int32_t incomeId);
  // The allocations of an income row as charge or payment; the number of rows deleted.
  int DeleteAllocations(int32_t incomeId);
  // The open allocation views (the payments of a charge, the charges of a payment, the income
  // table) read again on their rows.
  void RefreshAllocationViews();
  // Sets the cached PartialPayment of every charge from its live allocations (after rent
  // calculation and as the database's recovery of partial payments).
  void RecalculatePartialPayments();
  // AmountDue less the cached paid amount of a live charge, in ten-thousandths; 0 for another id.
  int64_t ChargeOpenAmount(int32_t chargeId);

 private:
  // The distinct charges of the PartialPayments rows under the condition.
  std::vector<int32_t> AllocatedCharges(const std::string& where);
  void RecountPartialPayments(const std::vector<int32_t>& charges);

  TServiceContext FContext;
};

}  // namespace tvdata
