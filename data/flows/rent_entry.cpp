// TRentEntry: the rent calculation's actions and dialogs.

#include "data/flows/rent_entry.h"

#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"

namespace tvdata {

// The context is copied into FContext, while the shell, summaries and calculator are kept by
// reference and must outlive this object. The handlers capture this, so the object must also stay
// alive as long as the actions can run.
TRentEntry::TRentEntry(TServiceContext& context, TShellServices& shell, TSummaryService& summaries,
                       TRentCalculator& rents, THooks hooks)
    : FContext(context), FShell(shell), FSummaries(summaries), FRents(rents), FHooks(std::move(hooks)) {
  for (const char* name : {"ActionCalculateRents", "ActionMenuAddCalculateRents"})
    FContext.Catalogue.Action(name)->SetOnExecute([this](TDataAction&) { ActionCalculateRentsExecute(); });
  FContext.Catalogue.Action("ActionViewRentRates")->SetOnExecute([this](TDataAction&) {
    ActionViewRentRatesExecute();
  });
  FContext.Catalogue.Action("ActionExpenseProRata")->SetOnExecute([this](TDataAction&) {
    ActionExpenseProRataExecute();
  });
}

// Both callbacks capture this, so the result must not be used after this object is gone.
TRentCalculator::TProgress TRentEntry::Progress() {
  return {[this](const std::string& text, double fraction) { FShell.ShowProgress(text, fraction); },
          [this](bool normal) { FShell.SetNormalCursor(normal); }};
}

void TRentEntry::CalculateRents() {
  FHooks.InOperation([this] { FRents.CalculateRents(Progress()); });
}

void TRentEntry::ActionCalculateRentsExecute() {
  FShell.ShowTip(1, false);
  CalculateRents();
}

void TRentEntry::AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog, double rent,
                                       TDateTime endDate, TDateTime startDate, int period) {
  std::string text;
  // ProRatedRent fills text, which becomes the charge's notes, so it has to run before AddCharge.
  // The end date comes before the start date here and in this method's own parameters; both have
  // the same type, so a swap would still compile.
  const double amount = TRentCalculator::ProRatedRent(period, text, rent, endDate, startDate);
  FHooks.AddCharge(propertyId, tenantId, showDialog, text, amount, "Rent due", "Rent", startDate);
}

void TRentEntry::EditTenantRentRates() {
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  if (!HasRecords(tenants)) return;
  EditTenantRentRates(tenants.FieldByName("TenantId").AsInteger());
}

void TRentEntry::EditTenantRentRates(int32_t tenantId) {
  // Nothing is recalculated when the dialog reports no change by returning false.
  if (!FShell.EditRentRates(tenantId)) return;
  FRents.RentRatesChanged(tenantId);
}

void TRentEntry::ActionExpenseProRataExecute() {
  // CloseProRata must run whether the dialog is confirmed, cancelled or raises, so it stands on
  // both paths. The summaries are updated before it, and an exception from that update also passes
  // through the catch and is raised again.
  try {
    if (FShell.EditProRataExpenses()) FSummaries.UpdateSummaries(-1, -1, 12);
  } catch (...) {
    FRents.CloseProRata();
    throw;
  }
  FRents.CloseProRata();
}

}  // namespace tvdata
