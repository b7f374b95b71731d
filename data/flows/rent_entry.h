#pragma once
// TRentEntry: what the user starts of the rent calculation: "Calculate Rents" (with its tip), the
// pass with its progress and cursor on the shell, the rent-rates dialog, the pro-rata expenses
// dialog and the pro-rated first rent through the income dialog. The rules are the rent
// calculator's.
//
// When made it wires the actions "ActionCalculateRents", "ActionMenuAddCalculateRents",
// "ActionViewRentRates" and "ActionExpenseProRata" to itself. GUI thread only; not copyable.

#include <functional>
#include <string>

#include "data/services/rent_calculator.h"
#include "data/shell_services.h"

namespace tvdata {

class TRentEntry {
 public:
  struct THooks {
    // A charge through the income dialog (or stored at once without it).
    std::function<void(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                       double amount, const std::string& reference, const std::string& category,
                       TDateTime date)>
        AddCharge;
    // Runs the body as an operation of the data layer (alarm checks wait meanwhile).
    std::function<void(const std::function<void()>& body)> InOperation;
  };

  TRentEntry(TServiceContext& context, TShellServices& shell, TSummaryService& summaries,
             TRentCalculator& rents, THooks hooks);
  TRentEntry(const TRentEntry&) = delete;
  TRentEntry& operator=(const TRentEntry&) = delete;

  // The pass as an operation, its progress and cursor on the shell.
  void CalculateRents();
  // "Calculate Rents": tip 1 (unforced), then the pass.
  void ActionCalculateRentsExecute();
  // The progress bar and cursor of the shell, for a pass.
  TRentCalculator::TProgress Progress();
  void AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog, double rent,
                             TDateTime endDate, TDateTime startDate, int period);
  // The rent-rates dialog for the focused tenant of sqlTenantList_ (nothing without one), or for
  // the tenant given (the tenant dialog's, which the list need not focus).
  void EditTenantRentRates();
  void EditTenantRentRates(int32_t tenantId);
  void ActionExpenseProRataExecute();
  void ActionViewRentRatesExecute() { EditTenantRentRates(); }

 private:
  TServiceContext FContext;
  TShellServices& FShell;
  TSummaryService& FSummaries;
  TRentCalculator& FRents;
  THooks FHooks;
};

}  // namespace tvdata
