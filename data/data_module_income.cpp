// TDataModuleData: the money services and flows made over the module's catalogue, with the hooks
// that reach the rest of the module; and the expense rows' wiring (the income rows are the income
// flow's).

#include "data/data_module.h"

namespace tvdata {

void TDataModuleData::MakeMoneyServices() {
  FSummaries = std::make_unique<TSummaryService>(*FServiceContext,
                                                 TSummaryService::THooks{[this] { NotifyPropertyScreen(); }});
  FLedger = std::make_unique<TAllocationLedger>(*FServiceContext);
  FRents = std::make_unique<TRentCalculator>(
      *FServiceContext, *FSummaries, *FLedger,
      TRentCalculator::THooks{
          .FillMissingBankAccounts = [this] { FillMissingBankAccounts(); },
          .AddRecurringIncome = [this](TDateTime due) { AddRecurringIncome(AllRecurringItems, due); },
          .AddRecurringExpenses = [this](TDateTime due) { AddRecurringExpenses(AllRecurringItems, due); },
          .AddRentDueEvents = [this] { AddRentDueEvents(); },
          .AddRentReviewEvents = [this] { AddRentReviewEvents(); },
          .AddTenancyEndEvents = [this] { AddTenancyEndEvents(); },
          .IncomeScreenChanged = [this] { NotifyIncomeScreen(); }});
  FRentEntry = std::make_unique<TRentEntry>(
      *FServiceContext, FServices.Shell, *FSummaries, *FRents,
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
  FPayments = std::make_unique<TPaymentEntry>(
      *FServiceContext, FServices.Shell, *FSummaries, *FLedger,
      TPaymentEntry::THooks{
          .NewIncomeRow = [this](tvds::TDataSet& row) { tblIncome_NewRecord(row); },
          .EditorAmount = [this](const std::string& editor) { return EditorAmount(editor); },
          .TakeIncomeParents = [this](tvds::TDataSet& row) { return FIncome->TakeIncomeParents(row); },
          .OpenCategories = [this](int list) { OpenCategories(list); },
          .CategoryDescription = [this](int list, int code) { return CategoryDescription(list, code); },
          .OpenBankAccounts = [this](int lowest) { OpenBankAccounts(lowest); },
          .PrintReceipt = [this](int32_t payment) { PrintReceipt(payment); },
          .AddLateFeeForItem = [this](tvds::TDataSet& payment) { AddLateFeeForItem(payment); },
          .ForPeriodChange = [this](tvds::TField& field) { FFeeEntry->tblIncome_ForPeriodChange(field); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .DialogClosed = [this] { FIncome->DialogClosed(); },
          .PrintReceiptAfterPayment = &FPrintReceiptAfterPayment,
          .CalculateLateFeesEnabled = &FCalculateLateFeesEnabled,
          .CalculateLateFeesItem = &FCalculateLateFeesItem,
          .PaymentDetailFocused = &FPaymentDetailFocused});
  FFees = std::make_unique<TFeeRules>(
      *FServiceContext, *FLedger, TFeeRules::THooks{.IncomeCategoryCode = [this](const std::string& text) {
        return CategoryCode(2, text);
      }});
  FFeeEntry = std::make_unique<TFeeEntry>(
      *FServiceContext, FServices.Shell, *FFees, *FPayments,
      TFeeEntry::THooks{
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .ShowIncomeDialog = [this] { return ShowIncomeDialog(); },
          .OpenCategories = [this](int list) { OpenCategories(list); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .EnableEditor = [this](const std::string& dialog, const std::string& editor,
                                 bool enabled) { EnableRecordViewEditor(dialog, editor, enabled); },
          .PropertyOfTenant = [this](int32_t tenant) { return PropertyOfTenant(tenant); },
          .RefreshBankRegister = [this] { RefreshBankRegister(); },
          .CurrentTenantId = &FCurrentTenantId,
          .PaymentDetailFocused = &FPaymentDetailFocused,
          .CalculateLateFeesEnabled = &FCalculateLateFeesEnabled});
  FIncome = std::make_unique<TIncomeEntry>(
      *FServiceContext, FServices.Shell, *FSummaries, *FLedger, *FPayments, *FFeeEntry,
      TIncomeEntry::THooks{
          .PropertyOfTenant = [this](int32_t tenant) { return PropertyOfTenant(tenant); },
          .TakeCategoryText = [this](tvds::TDataSet& row) { TakeCategoryText(row); },
          .OpenCategories = [this](int list) { OpenCategories(list); },
          .CategoryCode = [this](int list, const std::string& text) { return CategoryCode(list, text); },
          .AskEditRecurring = [this](const std::string& verb,
                                     const std::string& noun) { return AskEditRecurring(verb, noun); },
          .EditRecurringItem = [this](int32_t recurId, int type) { return EditRecurringItem(recurId, type); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .CurrentRecordType = &FCurrentRecordType,
          .CurrentPropertyId = &FCurrentPropertyId,
          .CurrentTenantId = &FCurrentTenantId,
          .PaymentDetailFocused = &FPaymentDetailFocused,
          .MultipleTenantText = &FMultipleTenantText});
}

void TDataModuleData::WireIncomeAndExpense() {
  SetNewRecordHandler("tblExpense_NewRecord",
                      [this](tvds::TDataSet& dataSet) { tblExpense_NewRecord(dataSet); });
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  expense.BeforePost = [this](tvds::TDataSet& dataSet) { tblExpense_BeforePost(dataSet); };
  expense.AfterPost = [this](tvds::TDataSet& dataSet) { tblExpense_AfterPost(dataSet); };
}

}  // namespace tvdata
