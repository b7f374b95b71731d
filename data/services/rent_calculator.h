#pragma once
// TRentCalculator: the rent calculation. A pass turns each active tenant's rent terms into rent
// charges up to a due date, keeps the next due date, current rent and rent period in step with the
// tenant's rent rates, and adds the pro-rata share of a property's group with each rent charge.
//
// A pass carries its live tenants' terms from one iteration to the next: it makes each
// iteration's charges from them (in Tenant's order, as the INSERT ... SELECT it falls back to
// would), steps their due dates on, and writes the dates to Tenant only before something reads
// them there; its per-tenant statements are prepared once per pass and run again with parameters.
// The pass's charges and due dates commit together. Money and dates reach SQL as parameters, never as text. Rent period codes:
// n < 0 every |n| months, n > 0 every n weeks, 0 read as monthly. Money is currency as double,
// rounded to four decimals.
//
// The follow-ups of a pass into bank accounts, recurring items and planner events belong to other
// parts of the data layer: the hooks, which the facade wires, run them (an empty hook is skipped).
// What the user sees of a pass (its progress and cursor) comes as a callback struct from above.
// When made it wires nothing. Errors of the engine and of the framework pass to the caller. GUI
// thread only; not copyable.

#include <functional>
#include <memory>
#include <string>

#include "data/services/allocation_ledger.h"
#include "data/services/service_context.h"
#include "data/services/summaries.h"

namespace tvdata {

class TRentCalculator {
 public:
  struct THooks {
    // The missing bank accounts of the income rows filled in.
    std::function<void()> FillMissingBankAccounts;
    // The due recurring income (expenses) of every item up to the due date.
    std::function<void(TDateTime dueDate)> AddRecurringIncome;
    std::function<void(TDateTime dueDate)> AddRecurringExpenses;
    // The planner's events of rents due, rent reviews and tenancy ends made again.
    std::function<void()> AddRentDueEvents;
    std::function<void()> AddRentReviewEvents;
    std::function<void()> AddTenancyEndEvents;
    // The income screen shows the pass's result.
    std::function<void()> IncomeScreenChanged;
  };
  // How a pass shows itself: the progress text and fraction, and the busy cursor (false) or the
  // normal one (true).
  struct TProgress {
    std::function<void(const std::string& text, double fraction)> Show;
    std::function<void(bool normal)> NormalCursor;
  };

  TRentCalculator(TServiceContext& context, TSummaryService& summaries, TAllocationLedger& ledger,
                  THooks hooks);
  ~TRentCalculator();
  TRentCalculator(const TRentCalculator&) = delete;
  TRentCalculator& operator=(const TRentCalculator&) = delete;

  // The whole pass: rent charges up to today + RentcCalcDaysInAdvance, then the follow-ups. The
  // cursor, the progress bar and the trace line are restored also when it fails.
  void CalculateRents(const TProgress& progress);
  // True when at least one income row was added.
  bool GenerateRentsDue(TDateTime dueDate, const TProgress& progress);
  // The number of tenants whose next due date was moved. Each tenant moved gets the pro-rata
  // charge of the due date it leaves, unless addProRataCharges is false (the repair sets the dates
  // again over charges that were made long ago, with their pro-rata charges).
  int AdvanceRentDueDates(bool addProRataCharges = true);
  // The first of start, start + 1 period, ... that lies after the limit (start when it already does).
  static TDateTime AddRentPeriod(int period, TDateTime limit, TDateTime start);
  // The property's share of its pro-rata group's yearly expected expenses per rent period (0
  // without a group, an area or expenses).
  double ProRataCharge(int32_t propertyId, int rentPeriod);
  std::string ProRataInvoiceText(int32_t propertyId);
  void AddProRataCharge(int32_t tenantId, int32_t propertyId, const std::string& reference, double amount,
                        TDateTime date);
  // Closes the pro-rata queries, so that the next pass reads fresh values.
  void CloseProRata();
  // The rent for the days from start to end of the period that ends at end; 0 (text unchanged)
  // when start is not before end.
  static double ProRatedRent(int period, std::string& text, double rent, TDateTime endDate,
                             TDateTime startDate);
  // Deletes the tenant's generated charges from the date on and restarts its rent there at the
  // rate in force on that date.
  void ResetRentFrom(int32_t tenantId, TDateTime date);
  void UpdateRentEndDates();
  // After the rent-rates dialog confirmed a change for the tenant: the end dates, the reviews and
  // the tenant's balance read again.
  void RentRatesChanged(int32_t tenantId);
  int32_t RentRateCount(int32_t tenantId);
  // The text of the "RENTP" row of the code, empty when there is none.
  std::string RentPeriodDescription(int code);

 private:
  struct TRentPassStatements;
  // Positions sqlProRata_ on the property and sqlPrExpense_ on its group; true when the property
  // has a group with expenses and an area.
  bool OpenProRataFor(int32_t propertyId);
  void FollowUpPlannerEvents();

  TServiceContext FContext;
  TSummaryService& FSummaries;
  TAllocationLedger& FLedger;
  THooks FHooks;
  TRentPassStatements* FRentPass = nullptr;  // the running pass's statements, none outside one
};

}  // namespace tvdata
