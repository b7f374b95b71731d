#pragma once
// TSummaryService: the stored summaries of income and expenses per property and tenant, the
// figures derived from them (a tenant's outstanding balance and last period), the footer totals
// of the income screen, the calculated status columns of the property lists, and the re-reading
// of the views over them after a write.
//
// Made over the context; when made it wires the calculated fields of tblProperty_, tblOwners_
// and sqlPropertyTenant_ to itself. The footer totals are kept until their filter or period
// changes or a view refresh (RefreshIncomeViews) drops them. Errors of the engine and of the
// framework pass to the caller. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/services/service_context.h"

namespace tvdata {

class TSummaryService {
 public:
  // What the service tells above it: the property screen's totals changed.
  struct THooks {
    std::function<void()> PropertyScreenChanged;
  };

  TSummaryService(TServiceContext& context, THooks hooks);
  TSummaryService(const TSummaryService&) = delete;
  TSummaryService& operator=(const TSummaryService&) = delete;

  // Rebuilds the Summary rows of property p and tenant t (-1 all, -2 none) for the kinds of the
  // flag bits (1 expenses this financial year, 2 expenses all time, 4 income this year, 8 income
  // all time) in one transaction over Summary: a failure leaves the rows of before. Flags 0 do
  // nothing; otherwise the trace line "Action,UpdateSummaries <flags> T=t,P=p,<seconds>".
  void UpdateSummaries(int propertyId, int tenantId, int flags);
  // "EY ", "ET ", "IY ", "IT" of the set bits, in that order.
  static std::string SummaryFlagText(int flags);

  // Income due minus paid of all time, rounded to four decimals; 0 without a summary row.
  double TenantOutstanding(int tenantId);
  // The latest period of the tenant's income; today without one.
  TDateTime TenantLastPeriod(int tenantId);
  // What the tenant's payments (not deleted) hold that no allocation gives to a charge, in
  // ten-thousandths: payments of a database that allocates none (the sample) or entered before.
  int64_t TenantUnallocatedPaid(int tenantId);
  int32_t TenantCount();

  // Each refresh re-reads the open views and leaves closed ones closed.
  void RefreshIncomeViews(int propertyId, int tenantId, bool withTable);
  // The end of a write of Income and Summary for property p and tenant t that the dataset wroteBy
  // shows (a posted income row, its summaries updated): RefreshIncomeViews, then the notice of the
  // write, whose refresh leaves the views read again here as they are.
  void IncomeWritten(int propertyId, int tenantId, const tvds::TDataSet& wroteBy);
  // What RefreshIncomeViews(p, tenantId, ...) read again from Summary alone: the summary views and,
  // for a tenant other than -2, the tenant list whose balances it calculated from them. A later
  // write that leaves Summary as it is (a payment's allocations) leaves them as they were read.
  std::vector<const void*> SummaryViewsReadAgain(int tenantId);
  // The end of whatever booked or changed a tenant's charges or payments (Mark as paid, a new
  // tenant's first charge, the rent rates' recalculation): the balances read again, the tenant
  // list (opened first when asked) and the property screen's tenants refreshed, the focus on it.
  void TenantBalanceChanged(int32_t tenantId, bool openList);
  void RefreshExpenseViews(bool withTable);
  void RefreshAllTotals();
  void RefreshPropertyTotals();

  // The footer totals of the income screen. kind 0: due minus paid before the date; 1: due minus
  // the allocated payments before it.
  double TenantBalanceBefore(int tenantId, int kind, TDateTime date);
  // Kind 0 due, 1 paid, 2 closing balance, 3 balance by allocations, as money text over the
  // income from `from` until before `until` under the filter; "-" for another kind and for a
  // filter on recurring items. The sums are kept until the filter or the period changes.
  void IncomeSummaryText(const std::string& filter, int kind, std::string& text, TDateTime until,
                         TDateTime from);
  // Whether the footer sums are kept; cleared drops them, so that the next text sums again.
  bool IncomeTotalsCached() const { return FIncomeTotalsCached; }
  void SetIncomeTotalsCached(bool cached) { FIncomeTotalsCached = cached; }
  // The money text of an amount in the currency settings (symbol, decimals, placement).
  static std::string MoneyText(double amount);

  // Calculated fields: the property totals (also on tblOwners_) and the rent situation of the
  // property's tenants.
  void tblProperty_CalcFields(tvds::TDataSet& dataSet);
  void sqlPropertyTenant_CalcFields(tvds::TDataSet& dataSet);

 private:
  // The rebuild statement of the catalogue's `name` with the summary type written in, made once
  // and kept (variant: the text with a part of ours).
  dezivadb::TDEZIVAQuery& SummaryStatement(const std::string& name, int type,
                                           const std::string& variant = "");
  // A statement on the database with the parameter types of the catalogue's `name`.
  std::unique_ptr<dezivadb::TDEZIVAQuery> MakeStatement(const std::string& name, const std::string& sql);
  // The delete for one property and one tenant (neither -1): the catalogue's, narrowed to the
  // parent ids it can take, which the Summary index answers.
  dezivadb::TDEZIVAQuery& OneParentDelete();
  // The property income of one property (not -1): the catalogue's, narrowed to the parent ids it
  // can take (the property's live tenants and -property), which the Summary index answers. The
  // statement of the last property is kept.
  dezivadb::TDEZIVAQuery& OnePropertyIncome(int propertyId);
  void RunSummaryStatement(dezivadb::TDEZIVAQuery& statement,
                           const std::vector<std::pair<std::string, tvds::TVariant>>& values);
  void RebuildTenantIncome(int parentId, int type, TDateTime from);

  struct TIncomeTotals {
    double Due = 0;
    double Paid = 0;
    double Before = 0;
    double Allocated = 0;
  };
  TServiceContext FContext;
  THooks FHooks;
  std::map<std::string, std::unique_ptr<dezivadb::TDEZIVAQuery>> FSummaryStatements;
  std::unique_ptr<dezivadb::TDEZIVAQuery> FPropertyTenants;
  std::unique_ptr<dezivadb::TDEZIVAQuery> FPropertyIncome;
  TIncomeTotals FIncomeTotals;
  bool FIncomeTotalsCached = false;
};

}  // namespace tvdata
