// TDataModuleData: the forwarders of the screens' routines to the services and flows.

#include "data/data_module.h"

namespace tvdata {

void TDataModuleData::EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet) {
  FCatalogue->EnsurePersistentFields(dataSet);
}

void TDataModuleData::SetNewRecordHandler(const std::string& handler,
                                          std::function<void(tvds::TDataSet&)> body) {
  FCatalogue->SetNewRecordHandler(handler, std::move(body));
}

dezivadb::TDEZIVAQuery& TDataModuleData::OpenTempQuery(const std::string& sql, bool requestLive) {
  return FSql->OpenTempQuery(sql, requestLive);
}

void TDataModuleData::RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed) {
  tvdata::RefreshDataSet(dataSet, openIfClosed);
}

void TDataModuleData::OpenWithParam(dezivadb::TDEZIVAQuery& query, const tvds::TVariant& value, bool force) {
  tvdata::OpenWithParam(query, value, force);
}

std::string TDataModuleData::DateRangeFilter(const std::string& field, TDateTime start, TDateTime end) {
  return tvdata::DateRangeFilter(field, start, end);
}

std::string TDataModuleData::YearFilter(const std::string& field, TDateTime start) {
  return tvdata::YearFilter(field, start);
}

int32_t TDataModuleData::GetBankAccountId(int32_t accountId, int32_t tenantId, int32_t propertyId) {
  return FIncome->GetBankAccountId(accountId, tenantId, propertyId);
}

void TDataModuleData::SetEditorAmount(const std::string& editor, std::optional<double> amount) {
  FIncome->SetEditorAmount(editor, amount);
}

std::optional<double> TDataModuleData::EditorAmount(const std::string& editor) const {
  return FIncome->EditorAmount(editor);
}

bool TDataModuleData::AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids,
                                          int highIndex) {
  return FIncome->AddChargeForTenants(tenantText, ids, highIndex);
}

void TDataModuleData::AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog,
                                const std::string& notes, double amount, const std::string& reference,
                                const std::string& category, TDateTime date) {
  FIncome->AddCharge(propertyId, tenantId, showDialog, notes, amount, reference, category, date);
}

bool TDataModuleData::EditExpense(int32_t expenseId, int32_t propertyId) {
  return FExpenseEntry->EditExpense(expenseId, propertyId);
}

std::string TDataModuleData::CategoryDescription(int listNumber, int code) {
  return FCodeLists->CategoryDescription(listNumber, code);
}

int TDataModuleData::CategoryCode(int listNumber, const std::string& description) {
  return FCodeLists->CategoryCode(listNumber, description);
}

void TDataModuleData::ListCodeDescriptions(const std::string& type, tvds::TStringList& list) {
  FCodeLists->ListCodeDescriptions(type, list);
}

bool TDataModuleData::AddCodeDescription(const std::string& type, const std::string& description) {
  return FCodeLists->AddCodeDescription(type, description);
}

void TDataModuleData::SetCodeDescription(const std::string& type, int code, const std::string& description) {
  FCodeLists->SetCodeDescription(type, code, description);
}

bool TDataModuleData::luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
  return FRecordViews->CategoryCloseUp(chosenCode, "IncomeExpense", std::move(dropDownAgain));
}

bool TDataModuleData::luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
  return FRecordViews->CategoryCloseUp(chosenCode, "OtherCategories", std::move(dropDownAgain));
}

void TDataModuleData::luComboIncomeCategoryExit(tvds::TDataSet& bound, const std::string& comboText) {
  TRecordViewHost::CategoryExit(bound, comboText);
}

void TDataModuleData::luComboExpenseCategoryExit(tvds::TDataSet& bound, const std::string& text) {
  TRecordViewHost::CategoryExit(bound, text);
}

void TDataModuleData::PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog,
                                double amount, int32_t chargeId, TDateTime period, const std::string&,
                                int categoryId) {
  FPayments->PayIncome(propertyId, tenantId, date, showDialog, amount, chargeId, period, categoryId);
}

void TDataModuleData::AddAllocation(int32_t chargeId, int32_t paymentId, double amount) {
  FLedger->AddAllocation(chargeId, paymentId, amount);
}

void TDataModuleData::AllocatePayment(int32_t tenantId, int32_t paymentId, bool refresh, double amount) {
  FLedger->AllocatePayment(tenantId, paymentId, refresh, amount);
}

void TDataModuleData::PayTenantOutstanding(bool showDialog, TDateTime date) {
  FPayments->PayTenantOutstanding(showDialog, date);
}

bool TDataModuleData::OpenPaymentRow(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
  return FPayments->OpenPaymentRow(paymentId, tenantId, amount, chargeId);
}

bool TDataModuleData::EditPayment(int32_t paymentId, int32_t tenantId, double amount, int32_t chargeId) {
  return FPayments->EditPayment(paymentId, tenantId, amount, chargeId);
}

double TDataModuleData::LateFeeAmount(int code, int daysLate, int firstDay, double amount, double base) {
  return TFeeRules::LateFeeAmount(code, daysLate, firstDay, amount, base);
}

void TDataModuleData::FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId) {
  FFees->FillCustomFeesMenu(menu, anchor, propertyId);
}

void TDataModuleData::CustomStringGetText(tvds::TField& field, std::string& text, bool displayText) {
  TDataCatalogue::CustomStringGetText(field, text, displayText);
}

void TDataModuleData::CustomStringSetText(tvds::TField& field, const std::string& text) {
  TDataCatalogue::CustomStringSetText(field, text);
}

const std::string& TDataModuleData::MultipleTenantText() const {
  return FMultipleTenantText;
}

void TDataModuleData::SetMultipleTenantText(const std::string& value) {
  FMultipleTenantText = value;
}

TRentCalculator& TDataModuleData::Rents() {
  return *FRents;
}

void TDataModuleData::CalculateRents() {
  FRentEntry->CalculateRents();
}

bool TDataModuleData::GenerateRentsDue(TDateTime dueDate) {
  return FRents->GenerateRentsDue(dueDate, FRentEntry->Progress());
}

int TDataModuleData::AdvanceRentDueDates(bool addProRataCharges) {
  return FRents->AdvanceRentDueDates(addProRataCharges);
}

TDateTime TDataModuleData::AddRentPeriod(int period, TDateTime limit, TDateTime start) {
  return TRentCalculator::AddRentPeriod(period, limit, start);
}

double TDataModuleData::ProRataCharge(int32_t propertyId, int rentPeriod) {
  return FRents->ProRataCharge(propertyId, rentPeriod);
}

std::string TDataModuleData::ProRataInvoiceText(int32_t propertyId) {
  return FRents->ProRataInvoiceText(propertyId);
}

void TDataModuleData::AddProRataCharge(int32_t tenantId, int32_t propertyId, const std::string& reference,
                                       double amount, TDateTime date) {
  FRents->AddProRataCharge(tenantId, propertyId, reference, amount, date);
}

void TDataModuleData::CloseProRata() {
  FRents->CloseProRata();
}

double TDataModuleData::ProRatedRent(int period, std::string& text, double rent, TDateTime endDate,
                                     TDateTime startDate) {
  return TRentCalculator::ProRatedRent(period, text, rent, endDate, startDate);
}

void TDataModuleData::AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog,
                                            double rent, TDateTime endDate, TDateTime startDate, int period) {
  FRentEntry->AddProRatedRentCharge(propertyId, tenantId, showDialog, rent, endDate, startDate, period);
}

void TDataModuleData::ResetRentFrom(int32_t tenantId, TDateTime date) {
  FRents->ResetRentFrom(tenantId, date);
}

void TDataModuleData::UpdateRentEndDates() {
  FRents->UpdateRentEndDates();
}

void TDataModuleData::EditTenantRentRates() {
  FRentEntry->EditTenantRentRates();
}

void TDataModuleData::EditTenantRentRates(int32_t tenantId) {
  FRentEntry->EditTenantRentRates(tenantId);
}

int32_t TDataModuleData::RentRateCount(int32_t tenantId) {
  return FRents->RentRateCount(tenantId);
}

std::string TDataModuleData::RentPeriodDescription(int code) {
  return FRents->RentPeriodDescription(code);
}

void TDataModuleData::ActionExpenseProRataExecute() {
  FRentEntry->ActionExpenseProRataExecute();
}

TPlannerEvents& TDataModuleData::Planner() {
  return *FPlanner;
}

void TDataModuleData::AdvAlertWindow2Close() {
  DismissAllAlarms();
}

void TDataModuleData::AdvAlertWindow2DeleteMessage(int32_t tag) {
  DismissAlarm(tag);
}

bool TDataModuleData::AdvAlertWindow2CanClose() const {
  return true;
}

TRecurringGenerator& TDataModuleData::Recurring() {
  return *FRecurring;
}

TRecordViewHost& TDataModuleData::RecordViews() {
  return *FRecordViews;
}

void TDataModuleData::SetRecordViewInit(const std::string& handler, TRecordViewHost::TInit body) {
  FRecordViews->SetInit(handler, std::move(body));
}

void TDataModuleData::SetRecordViewAfterCreate(const std::string& handler,
                                               TRecordViewHost::TAfterCreate body) {
  FRecordViews->SetAfterCreate(handler, std::move(body));
}

bool TDataModuleData::RecordViewBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
  return FRecordViews->BeforeCreateControl(form, field);
}

TRecordViewControl TDataModuleData::MakeRecordViewControl(const TRecordViewForm& form,
                                                          const tvds::TField& field) {
  return TRecordViewHost::MakeControl(form, field);
}

void TDataModuleData::RecordViewAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                                   TRecordViewControl& control) {
  FRecordViews->AfterCreateControl(form, field, control);
}

void TDataModuleData::RecordViewInit(TRecordViewForm& form) {
  FRecordViews->Init(form);
}

bool TDataModuleData::RecordViewClose(TRecordViewForm& form, bool ok) {
  return FRecordViews->Close(form, ok);
}

void TDataModuleData::RecordViewEditorClick(TRecordViewForm& form, const std::string& editor) {
  FRecordViews->EditorClick(form, editor);
}

void TDataModuleData::RecordViewClosed(TRecordViewForm& form) {
  FRecordViews->Closed(form);
}

void TDataModuleData::EnableRecordViewEditor(const std::string& dialog, const std::string& editor,
                                             bool enabled) {
  FRecordViews->EnableEditor(dialog, editor, enabled);
}

void TDataModuleData::CustomFieldVisible(int tag, bool& visible) {
  FRecordViews->CustomFieldVisible(tag, visible);
}

void TDataModuleData::StyleFieldEdit(const tvds::TField& field, bool listedReadOnly,
                                     TRecordViewControl& control) {
  TRecordViewHost::StyleFieldEdit(field, listedReadOnly, control);
}

void TDataModuleData::SetFieldLabel(const tvds::TField& field, TRecordViewControl& control) {
  FRecordViews->SetFieldLabel(field, control);
}

bool TDataModuleData::CheckRequiredFields(TRecordViewForm& form, bool ok) {
  return FRecordViews->CheckRequiredFields(form, ok);
}

void TDataModuleData::StyleRecordViewForm(TRecordViewForm& form) {
  TRecordViewHost::StyleForm(form);
}

TButtonPlaces TDataModuleData::AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth) {
  return TRecordViewHost::AlignRecordViewButtons(parentWidth, okWidth, cancelWidth);
}

TButtonPlaces TDataModuleData::AlignMemoButtons(int parentWidth, int okWidth, int cancelWidth) {
  return TRecordViewHost::AlignMemoButtons(parentWidth, okWidth, cancelWidth);
}

std::string TDataModuleData::ContactIndexName(const std::string& lastName, const std::string& firstName,
                                              const std::string& company) {
  return TContactsAndLogs::ContactIndexName(lastName, firstName, company);
}

TMailSender& TDataModuleData::Mail() {
  return *FMail;
}

dezivadb::TDEZIVAQuery* TDataModuleData::TenantEmailQuery() {
  return FMail->TenantEmailQuery();
}

bool TDataModuleData::SendMail(const std::string& address, const std::string& subject,
                               const std::string& body, const std::vector<std::string>& attachments,
                               bool includeTenants) {
  return FMail->SendMail(address, subject, body, attachments, includeTenants);
}

bool TDataModuleData::SendMailMapi(const std::string& address, const std::string& subject,
                                   const std::string& body, const std::vector<std::string>& attachments,
                                   bool includeTenants, std::string& error) {
  return FMail->SendMailMapi(address, subject, body, attachments, includeTenants, error);
}

void TDataModuleData::MailTo(const std::string& address, const std::string& subject,
                             const std::string& body) {
  FMail->MailTo(address, subject, body);
}

void TDataModuleData::SetMailRunner(tvmail::TProgramRunner* runner) {
  FMail->SetMailRunner(runner);
}

TContactsAndLogs& TDataModuleData::ContactsAndLogs() {
  return *FContacts;
}

void TDataModuleData::LinkChildContacts(tvds::TDataSet* master) {
  FContacts->LinkChildContacts(master);
}

void TDataModuleData::LinkPhotos(tvds::TDataSource* source, int parentType) {
  TContactsAndLogs::LinkChildQuery(Catalogue().sqlPhotos_(), source, parentType);
}

void TDataModuleData::LinkLogs(tvds::TDataSource* source, int parentType) {
  TContactsAndLogs::LinkChildQuery(Catalogue().sqlLogs_(), source, parentType);
}

bool TDataModuleData::AddContact() {
  return FContacts->AddContact();
}

bool TDataModuleData::EditContact() {
  return FContacts->EditContact();
}

bool TDataModuleData::DeleteContact() {
  return FContacts->DeleteContact();
}

bool TDataModuleData::EditInspectionRecord(int32_t inspectionId) {
  return FContacts->EditInspectionRecord(inspectionId);
}

bool TDataModuleData::EditProperty(int32_t propertyId) {
  return FPropertyEditor->EditProperty(propertyId);
}

int32_t TDataModuleData::LastPropertyId() const {
  return FPropertyEditor->LastPropertyId();
}

void TDataModuleData::OpenProperty(int32_t propertyId) {
  FPropertyEditor->OpenProperty(propertyId);
}

void TDataModuleData::RefreshPropertyDetail() {
  FPropertyEditor->RefreshPropertyDetail();
}

void TDataModuleData::ComboPropertyUnitsCustomDlg() {
  FPropertyEditor->EditUnits();
}

void TDataModuleData::ShowOwners() {
  FPropertyEditor->ShowOwners();
}

bool TDataModuleData::EditTenantRecord(int32_t propertyId, int32_t tenantId) {
  return FPropertyEditor->EditTenantRecord(propertyId, tenantId);
}

bool TDataModuleData::EditCurrentTenant() {
  return EditTenantRecord(FCurrentParentId, FCurrentTenantId);
}

void TDataModuleData::UpdateCurrentTenant(int32_t propertyId) {
  FPropertyEditor->UpdateCurrentTenant(propertyId);
}

bool TDataModuleData::DeleteTenant(int32_t tenantId) {
  return FPropertyEditor->DeleteTenant(tenantId);
}

void TDataModuleData::ActionTenantActiveUpdate() {
  FPropertyEditor->UpdateTenantActiveAction();
}

TDataModuleServices& TDataModuleData::Services() {
  return FServices;
}

TSummaryService& TDataModuleData::Summaries() {
  return *FSummaries;
}

void TDataModuleData::UpdateSummaries(int propertyId, int tenantId, int flags) {
  FSummaries->UpdateSummaries(propertyId, tenantId, flags);
}

std::string TDataModuleData::SummaryFlagText(int flags) {
  return TSummaryService::SummaryFlagText(flags);
}

double TDataModuleData::TenantOutstanding(int tenantId) {
  return FSummaries->TenantOutstanding(tenantId);
}

TDateTime TDataModuleData::TenantLastPeriod(int tenantId) {
  return FSummaries->TenantLastPeriod(tenantId);
}

int64_t TDataModuleData::TenantUnallocatedPaid(int tenantId) {
  return FSummaries->TenantUnallocatedPaid(tenantId);
}

void TDataModuleData::RefreshIncomeViews(int propertyId, int tenantId, bool withTable) {
  FSummaries->RefreshIncomeViews(propertyId, tenantId, withTable);
}

void TDataModuleData::TenantBalanceChanged(int32_t tenantId, bool openList) {
  FSummaries->TenantBalanceChanged(tenantId, openList);
}

void TDataModuleData::RefreshExpenseViews(bool withTable) {
  FSummaries->RefreshExpenseViews(withTable);
}

void TDataModuleData::RefreshAllTotals() {
  FSummaries->RefreshAllTotals();
}

void TDataModuleData::RefreshPropertyTotals() {
  FSummaries->RefreshPropertyTotals();
}

double TDataModuleData::TenantBalanceBefore(int tenantId, int kind, TDateTime date) {
  return FSummaries->TenantBalanceBefore(tenantId, kind, date);
}

void TDataModuleData::IncomeSummaryText(const std::string& filter, int kind, std::string& text,
                                        TDateTime until, TDateTime from) {
  FSummaries->IncomeSummaryText(filter, kind, text, until, from);
}

int32_t TDataModuleData::TenantCount() {
  return FSummaries->TenantCount();
}

std::string TDataModuleData::MoneyText(double amount) {
  return TSummaryService::MoneyText(amount);
}

void TDataModuleData::tblProperty_CalcFields(tvds::TDataSet& dataSet) {
  FSummaries->tblProperty_CalcFields(dataSet);
}

std::unique_ptr<dezivadb::TDEZIVAQuery> TDataModuleData::ValueQuery(const std::string& sql) {
  return FSql->ValueQuery(sql);
}

tvds::TVariant TDataModuleData::FirstValue(const std::string& sql) {
  return FSql->FirstValue(sql);
}

bool TDataModuleData::ShowRowDialog(const std::string& name, const std::string& dataSource) {
  return FIncome->ShowRowDialog(name, dataSource);
}

void TDataModuleData::TakeCategoryText(tvds::TDataSet& row) {
  FCodeLists->TakeCategoryText(row);
}

void TDataModuleData::TakeIncomeParents(tvds::TDataSet& dataSet) {
  FIncome->TakeIncomeParents(dataSet);
}

}  // namespace tvdata
