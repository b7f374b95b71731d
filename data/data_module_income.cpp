// TDataModuleData: the money services and flows made over the module's catalogue, with the hooks
// that reach the rest of the module; and the expense rows' wiring (the income rows are the income
// flow's).

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/flows/expense_entry.h"
#include "data/flows/fee_entry.h"
#include "data/flows/income_entry.h"
#include "data/flows/invoice_printing.h"
#include "data/flows/payment_entry.h"
#include "data/flows/record_view_host.h"
#include "data/flows/rent_entry.h"
#include "data/services/allocation_ledger.h"
#include "data/services/bank_register.h"
#include "data/services/code_lists.h"
#include "data/services/fee_rules.h"
#include "data/services/planner_events.h"
#include "data/services/rent_calculator.h"
#include "data/services/service_context.h"
#include "data/services/summaries.h"

namespace tvdata {

// Builds the services and flows for income, rent, payments and fees, and ties expense row events
// to their flow. Each object takes the ones it needs by reference, so the build order follows
// those references; calls that go back to the module or to a flow made later travel through hooks.
// The hooks capture the module and read its parts when called, which lets payments, fees and
// income reach one another in a circle. State such as the focused payment detail is shared by
// handing out addresses of fields in the parts. The assertion keeps the "no tenant" id the same on
// both sides, since tenant ids pass between the module and the income flow.
static_assert(TDataModuleData::NoTenantId == TIncomeEntry::NoTenantId);

// Call this once the service context and shell services exist, because both are used immediately.
// A hook's target may be made later, but must exist before that hook first runs: the pointers are
// dereferenced without a check. Moving a block above one whose object it takes by reference would
// dereference an empty pointer.
void TDataModuleData::MakeMoneyServices() {
  FParts->FSummaries = std::make_unique<TSummaryService>(
      *FParts->FServiceContext, TSummaryService::THooks{[this] { NotifyPropertyScreen(); }});
  FParts->FLedger = std::make_unique<TAllocationLedger>(*FParts->FServiceContext);
  // The summaries and the ledger are bound here by reference, so they must already be made. Both
  // recurring hooks pass AllRecurringItems with the due date, so a run is not limited to one item.
  // The planner hooks differ only in the event type: 1 for rent due, 3 for rent review, 5 for
  // tenancy end.
  FParts->FRents = std::make_unique<TRentCalculator>(
      *FParts->FServiceContext, *FParts->FSummaries, *FParts->FLedger,
      TRentCalculator::THooks{
          .FillMissingBankAccounts = [this] { FParts->FBankRegister->FillMissingBankAccounts(); },
          .AddRecurringIncome = [this](TDateTime due) { AddRecurringIncome(AllRecurringItems, due); },
          .AddRecurringExpenses = [this](TDateTime due) { AddRecurringExpenses(AllRecurringItems, due); },
          .AddRentDueEvents = [this] { FParts->FPlanner->AddEventsOfType(1); },
          .AddRentReviewEvents = [this] { FParts->FPlanner->AddEventsOfType(3); },
          .AddTenancyEndEvents = [this] { FParts->FPlanner->AddEventsOfType(5); },
          .IncomeScreenChanged = [this] { NotifyIncomeScreen(); }});
  // InOperation keeps its TOperationScope alive exactly as long as the body runs; the scope ends
  // on return and also when the body throws.
  FParts->FRentEntry = std::make_unique<TRentEntry>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FSummaries, *FParts->FRents,
      TRentEntry::THooks{
          .AddCharge =
              [this](int32_t property, int32_t tenant, bool dialog, const std::string& notes, double amount,
                     const std::string& reference, const std::string& category, TDateTime date) {
                AddCharge(property, tenant, dialog, notes, amount, reference, category, date);
              },
          .InOperation =
              [this](const std::function<void()>& body) {
                TOperationScope operation(*this);
                body();
              }});
  // The income and fee flows are still empty at this point, so they are reached through hooks and
  // not by reference. The last four entries are pointers into the parts: a flag changed by the
  // module or another flow is seen here at once, and they stay valid only while the parts live.
  FParts->FPayments = std::make_unique<TPaymentEntry>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FSummaries, *FParts->FLedger,
      TPaymentEntry::THooks{
          .NewIncomeRow = [this](tvds::TDataSet& row) { FParts->FIncome->tblIncome_NewRecord(row); },
          .EditorAmount = [this](const std::string& editor) { return FParts->FIncome->EditorAmount(editor); },
          .TakeIncomeParents =
              [this](tvds::TDataSet& row) { return FParts->FIncome->TakeIncomeParents(row); },
          .OpenCategories = [this](int list) { OpenCategories(list); },
          .CategoryDescription =
              [this](int list, int code) { return FParts->FCodeLists->CategoryDescription(list, code); },
          .OpenBankAccounts = [this](int lowest) { FParts->FBankRegister->OpenBankAccounts(lowest); },
          .PrintReceipt = [this](int32_t payment) { FParts->FInvoices->PrintReceipt(payment); },
          .AddLateFeeForItem =
              [this](tvds::TDataSet& payment) { FParts->FFeeEntry->AddLateFeeForItem(payment); },
          .ForPeriodChange =
              [this](tvds::TField& field) { FParts->FFeeEntry->tblIncome_ForPeriodChange(field); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .DialogClosed = [this] { FParts->FIncome->DialogClosed(); },
          .PrintReceiptAfterPayment = &FParts->FPrintReceiptAfterPayment,
          .CalculateLateFeesEnabled = &FParts->FCalculateLateFeesEnabled,
          .CalculateLateFeesItem = &FParts->FCalculateLateFeesItem,
          .PaymentDetailFocused = &FParts->FPaymentDetailFocused});
  // Category text is looked up in list 2, the list the payment code also opens for its categories.
  FParts->FFees =
      std::make_unique<TFeeRules>(*FParts->FServiceContext, *FParts->FLedger,
                                  TFeeRules::THooks{.IncomeCategoryCode = [this](const std::string& text) {
                                    return FParts->FCodeLists->CategoryCode(2, text);
                                  }});
  // Takes the payment flow by reference while payments call back through hooks, which settles the
  // order of the two. CalculateLateFeesEnabled points to the same field the payment flow was
  // given, so both act on one setting.
  FParts->FFeeEntry = std::make_unique<TFeeEntry>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FFees, *FParts->FPayments,
      TFeeEntry::THooks{
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .ShowIncomeDialog = [this] { return FParts->FIncome->ShowIncomeDialog(); },
          .OpenCategories = [this](int list) { OpenCategories(list); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .EnableEditor = [this](
                              const std::string& dialog, const std::string& editor,
                              bool enabled) { FParts->FRecordViews->EnableEditor(dialog, editor, enabled); },
          .PropertyOfTenant = [this](int32_t tenant) { return PropertyOfTenant(tenant); },
          .RefreshBankRegister = [this] { RefreshBankRegister(); },
          .CurrentTenantId = &FParts->FCurrentTenantId,
          .PaymentDetailFocused = &FParts->FPaymentDetailFocused,
          .CalculateLateFeesEnabled = &FParts->FCalculateLateFeesEnabled});
  // Comes last because it holds both the payment and the fee flow by reference.
  FParts->FIncome = std::make_unique<TIncomeEntry>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FSummaries, *FParts->FLedger,
      *FParts->FPayments, *FParts->FFeeEntry,
      TIncomeEntry::THooks{
          .PropertyOfTenant = [this](int32_t tenant) { return PropertyOfTenant(tenant); },
          .TakeCategoryText = [this](tvds::TDataSet& row) { FParts->FCodeLists->TakeCategoryText(row); },
          .OpenCategories = [this](int list) { OpenCategories(list); },
          .CategoryCode =
              [this](int list, const std::string& text) {
                return FParts->FCodeLists->CategoryCode(list, text);
              },
          .AskEditRecurring = [this](const std::string& verb,
                                     const std::string& noun) { return AskEditRecurring(verb, noun); },
          .EditRecurringItem = [this](int32_t recurId, int type) { return EditRecurringItem(recurId, type); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .CurrentRecordType = &FParts->FCurrentRecordType,
          .CurrentPropertyId = &FParts->FCurrentPropertyId,
          .CurrentTenantId = &FParts->FCurrentTenantId,
          .PaymentDetailFocused = &FParts->FPaymentDetailFocused,
          .MultipleTenantText = &FParts->FMultipleTenantText});
}

// Each handler looks up the expense flow when its event fires, so the flow must exist before a row
// is added or posted, not when the handlers are set.
void TDataModuleData::WireIncomeAndExpense() {
  SetNewRecordHandler("tblExpense_NewRecord",
                      [this](tvds::TDataSet& dataSet) { FParts->FExpenseEntry->NewRecord(dataSet); });
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  expense.BeforePost = [this](tvds::TDataSet& dataSet) { FParts->FExpenseEntry->BeforePost(dataSet); };
  expense.AfterPost = [this](tvds::TDataSet& dataSet) { FParts->FExpenseEntry->AfterPost(dataSet); };
}

}  // namespace tvdata
