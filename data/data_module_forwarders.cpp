// TDataModuleData: the accessors of its parts and the forwarders of the screens' routines to the
// services and flows.

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/dataset_helpers.h"
#include "data/flows/alert_window_flow.h"
#include "data/flows/bank_item_flow.h"
#include "data/flows/contacts_and_logs.h"
#include "data/flows/expense_entry.h"
#include "data/flows/fee_entry.h"
#include "data/flows/income_entry.h"
#include "data/flows/invoice_printing.h"
#include "data/flows/mail_sender.h"
#include "data/flows/maintenance_flow.h"
#include "data/flows/payment_entry.h"
#include "data/flows/property_editor.h"
#include "data/flows/record_view_host.h"
#include "data/flows/recurring_item_flow.h"
#include "data/flows/recycle_flow.h"
#include "data/flows/rent_entry.h"
#include "data/services/alarm_monitor.h"
#include "data/services/allocation_ledger.h"
#include "data/services/bank_register.h"
#include "data/services/code_lists.h"
#include "data/services/database_maintenance.h"
#include "data/services/fee_rules.h"
#include "data/services/planner_events.h"
#include "data/services/recurring_generator.h"
#include "data/services/recycle_bin.h"
#include "data/services/rent_calculator.h"
#include "data/services/summaries.h"
#include "data/sql_runner.h"

namespace tvdata {

// The part accessors dereference their pointers without a test, so a part must have been created
// before its accessor is called. The caller borrows the reference; the part stays with FParts.
TSqlRunner& TDataModuleData::Sql() {
  return *FParts->FSql;
}

TIncomeEntry& TDataModuleData::Income() {
  return *FParts->FIncome;
}

TExpenseEntry& TDataModuleData::ExpenseEntry() {
  return *FParts->FExpenseEntry;
}

TCodeLists& TDataModuleData::CodeLists() {
  return *FParts->FCodeLists;
}

TPaymentEntry& TDataModuleData::Payments() {
  return *FParts->FPayments;
}

TAllocationLedger& TDataModuleData::Ledger() {
  return *FParts->FLedger;
}

TFeeRules& TDataModuleData::Fees() {
  return *FParts->FFees;
}

TFeeEntry& TDataModuleData::FeeEntry() {
  return *FParts->FFeeEntry;
}

TInvoicePrinting& TDataModuleData::Invoices() {
  return *FParts->FInvoices;
}

// Rents gives the calculator and RentEntry the flow around it. GenerateRentsDue needs both, so
// neither can be left out when the parts are set up.
TRentCalculator& TDataModuleData::Rents() {
  return *FParts->FRents;
}

TRentEntry& TDataModuleData::RentEntry() {
  return *FParts->FRentEntry;
}

TBankRegister& TDataModuleData::BankRegister() {
  return *FParts->FBankRegister;
}

TBankItemFlow& TDataModuleData::BankItem() {
  return *FParts->FBankItem;
}

TPlannerEvents& TDataModuleData::Planner() {
  return *FParts->FPlanner;
}

TAlarmMonitor& TDataModuleData::Alarms() {
  return *FParts->FAlarms;
}

TAlertWindowFlow& TDataModuleData::AlertWindow() {
  return *FParts->FAlertWindow;
}

TRecurringGenerator& TDataModuleData::Recurring() {
  return *FParts->FRecurring;
}

TRecurringItemFlow& TDataModuleData::RecurringItem() {
  return *FParts->FRecurringItem;
}

TRecordViewHost& TDataModuleData::RecordViews() {
  return *FParts->FRecordViews;
}

TRecycleBin& TDataModuleData::RecycleBin() {
  return *FParts->FRecycle;
}

TMailSender& TDataModuleData::Mail() {
  return *FParts->FMail;
}

TContactsAndLogs& TDataModuleData::ContactsAndLogs() {
  return *FParts->FContacts;
}

TPropertyEditor& TDataModuleData::PropertyEditor() {
  return *FParts->FPropertyEditor;
}

TMaintenanceFlow& TDataModuleData::MaintenanceFlow() {
  return *FParts->FMaintenanceFlow;
}

TDatabaseMaintenance& TDataModuleData::Maintenance() {
  return *FParts->FMaintenance;
}

TSummaryService& TDataModuleData::Summaries() {
  return *FParts->FSummaries;
}

const std::vector<dezivadb::TDEZIVADBDataSet*>& TDataModuleData::DataSets() const {
  return FCatalogue->DataSets();
}

// The lookup is const for the module only: the dataset it returns can still be opened, edited and
// moved by the caller.
dezivadb::TDEZIVADBDataSet* TDataModuleData::DataSet(const std::string& name) const {
  return FCatalogue->DataSet(name);
}

dezivadb::TDEZIVAQuery* TDataModuleData::Query(const std::string& name) const {
  return FCatalogue->Query(name);
}

dezivadb::TDEZIVATable* TDataModuleData::Table(const std::string& name) const {
  return FCatalogue->Table(name);
}

// Unlike Query, this returns a reference, so the caller has no null to test for.
// RefreshFilterLists relies on that and passes the result straight on.
dezivadb::TDEZIVAQuery& TDataModuleData::QueryByName(const std::string& name) const {
  return FCatalogue->QueryByName(name);
}

dezivadb::TDEZIVATable& TDataModuleData::TableByName(const std::string& name) const {
  return FCatalogue->TableByName(name);
}

tvds::TDataSource* TDataModuleData::DataSource(const std::string& name) const {
  return FCatalogue->DataSource(name);
}

// The wiring code dereferences this result at once, so a name used there has to match an action in
// the catalogue exactly.
TDataAction* TDataModuleData::Action(const std::string& name) const {
  return FCatalogue->Action(name);
}

const std::vector<std::unique_ptr<TDataAction>>& TDataModuleData::Actions() const {
  return FCatalogue->Actions();
}

// The answer steers callers: after an update, sqlFilter_ForIncome_BeforeOpen takes true to mean
// the row is done, and on false it deletes and inserts the row instead.
bool TDataModuleData::ExecSql(const std::string& sql) {
  return FParts->FSql->ExecSql(sql);
}

int32_t TDataModuleData::QueryInteger(const std::string& sql) {
  return FParts->FSql->QueryInteger(sql);
}

double TDataModuleData::QueryFloat(const std::string& sql) {
  return FParts->FSql->QueryFloat(sql);
}

bool TDataModuleData::HasRecords(const tvds::TDataSet& dataSet) {
  // The namespace qualifier is needed. Inside the class the plain name finds this member first,
  // and the call would recurse without end.
  return tvdata::HasRecords(dataSet);
}

std::string TDataModuleData::SqlDateText(bool quoted, TDateTime date) {
  // Qualified for the same reason as in HasRecords: the member has the same name and arguments as
  // the free function.
  return tvdata::SqlDateText(quoted, date);
}

std::string TDataModuleData::ReportCategory(int recordType) {
  // Without the qualifier this would call itself, not the free function.
  return tvdata::ReportCategory(recordType);
}

void TDataModuleData::OpenIncomeTable(bool dropFilterOnError) {
  FParts->FIncome->OpenIncomeTable(dropFilterOnError);
}

bool TDataModuleData::EditIncome(int32_t who, int32_t incomeId) {
  return FParts->FIncome->EditIncome(who, incomeId);
}

bool TDataModuleData::EditCurrentIncome() {
  return FParts->FIncome->EditCurrentIncome();
}

bool TDataModuleData::EditSelectedIncome() {
  return FParts->FIncome->EditSelectedIncome();
}

bool TDataModuleData::AddMoniesDue() {
  return FParts->FIncome->AddMoniesDue();
}

// No id is passed, so the flow works out the row itself. A caller that wants a certain expense
// must have it focused first.
void TDataModuleData::ActionExpenseEditExecute() {
  FParts->FExpenseEntry->EditFocusedExpense();
}

void TDataModuleData::OpenCategories(int listNumber) {
  FParts->FCodeLists->OpenCategories(listNumber);
}

void TDataModuleData::ResetCategoryLookup() {
  FParts->FCodeLists->ResetCategoryLookup();
}

// The dataset is the one the combo is bound to, passed by reference so that the flow can work on
// its current row.
void TDataModuleData::luComboIncomeTenantCloseUp(tvds::TDataSet& bound) {
  FParts->FRecordViews->TenantCloseUp(bound);
}

void TDataModuleData::RecalculatePartialPayments() {
  FParts->FLedger->RecalculatePartialPayments();
}

bool TDataModuleData::CustomFeeClick(const TFeeMenuItem& item) {
  return FParts->FFeeEntry->CustomFeeClick(item);
}

std::string TDataModuleData::CurrencyDisplayFormat() const {
  // The format is built from CurrencySettings() at each call. ApplyCurrencySettings writes to that
  // same object, so a text kept from an earlier call may no longer match after the settings
  // change.
  return tvdata::CurrencyDisplayFormat(CurrencySettings());
}

void TDataModuleData::ApplyCustomFieldSettings() {
  FCatalogue->ApplyCustomFieldSettings();
}

void TDataModuleData::SetNewRecordHandler(const std::string& handler,
                                          std::function<void(tvds::TDataSet&)> body) {
  // The body was taken by value and is moved on, which saves a second copy of the function and
  // whatever it captured. It must not be used here after this line.
  FCatalogue->SetNewRecordHandler(handler, std::move(body));
}

// The caller gets a reference to a query it does not own and must not delete. ValueQuery is the
// choice for a query of the caller's own.
dezivadb::TDEZIVAQuery& TDataModuleData::OpenTempQuery(const std::string& sql, bool requestLive) {
  return FParts->FSql->OpenTempQuery(sql, requestLive);
}

void TDataModuleData::RefreshDataSet(tvds::TDataSet& dataSet, bool openIfClosed) {
  // The qualifier keeps this from calling itself, since the member takes the same two arguments.
  tvdata::RefreshDataSet(dataSet, openIfClosed);
}

bool TDataModuleData::AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids,
                                          int highIndex) {
  return FParts->FIncome->AddChargeForTenants(tenantText, ids, highIndex);
}

// notes, reference and category are all strings, so swapped arguments still compile. The amount
// stands between notes and reference: a call ending in "", 120.0, "Repair", "Plumbing" and a date
// has empty notes, reference Repair and category Plumbing.
void TDataModuleData::AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog,
                                const std::string& notes, double amount, const std::string& reference,
                                const std::string& category, TDateTime date) {
  FParts->FIncome->AddCharge(propertyId, tenantId, showDialog, notes, amount, reference, category, date);
}

void TDataModuleData::ListCodeDescriptions(const std::string& type, tvds::TStringList& list) {
  FParts->FCodeLists->ListCodeDescriptions(type, list);
}

bool TDataModuleData::luComboIncomeCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
  // The income and contact combos share one handler and differ only in this name, so a change to
  // CategoryCloseUp reaches both.
  return FParts->FRecordViews->CategoryCloseUp(chosenCode, "IncomeExpense", std::move(dropDownAgain));
}

bool TDataModuleData::luComboContactCategoryCloseUp(int chosenCode, std::function<void()> dropDownAgain) {
  return FParts->FRecordViews->CategoryCloseUp(chosenCode, "OtherCategories", std::move(dropDownAgain));
}

void TDataModuleData::PayIncome(int32_t propertyId, int32_t tenantId, TDateTime date, bool showDialog,
                                double amount, int32_t chargeId, TDateTime period, const std::string&,
                                int categoryId) {
  // The unnamed string argument is not passed on, so a caller cannot use it to hand text to the
  // payment.
  FParts->FPayments->PayIncome(propertyId, tenantId, date, showDialog, amount, chargeId, period, categoryId);
}

void TDataModuleData::PayTenantOutstanding(bool showDialog, TDateTime date) {
  FParts->FPayments->PayTenantOutstanding(showDialog, date);
}

// The menu is changed in place, so the caller's own vector holds the result and no copy needs to
// be assigned back.
void TDataModuleData::FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId) {
  FParts->FFees->FillCustomFeesMenu(menu, anchor, propertyId);
}

void TDataModuleData::CalculateRents() {
  FParts->FRentEntry->CalculateRents();
}

bool TDataModuleData::GenerateRentsDue(TDateTime dueDate) {
  // The calculator does the work, but the progress object comes from the rent flow. That lets the
  // calculation report its progress without depending on the flow itself.
  return FParts->FRents->GenerateRentsDue(dueDate, FParts->FRentEntry->Progress());
}

double TDataModuleData::ProRataCharge(int32_t propertyId, int rentPeriod) {
  return FParts->FRents->ProRataCharge(propertyId, rentPeriod);
}

std::string TDataModuleData::ProRataInvoiceText(int32_t propertyId) {
  return FParts->FRents->ProRataInvoiceText(propertyId);
}

// The end date comes before the start date. Both have the same type, so the compiler does not
// notice when they are swapped: for 10 to 31 March, pass the 31st first.
void TDataModuleData::AddProRatedRentCharge(int32_t propertyId, int32_t tenantId, bool showDialog,
                                            double rent, TDateTime endDate, TDateTime startDate, int period) {
  FParts->FRentEntry->AddProRatedRentCharge(propertyId, tenantId, showDialog, rent, endDate, startDate,
                                            period);
}

void TDataModuleData::ResetRentFrom(int32_t tenantId, TDateTime date) {
  FParts->FRents->ResetRentFrom(tenantId, date);
}

// This overload names no tenant and leaves the choice to the flow; the one below edits the rates
// of the tenant it is given.
void TDataModuleData::EditTenantRentRates() {
  FParts->FRentEntry->EditTenantRentRates();
}

void TDataModuleData::EditTenantRentRates(int32_t tenantId) {
  FParts->FRentEntry->EditTenantRentRates(tenantId);
}

int32_t TDataModuleData::RentRateCount(int32_t tenantId) {
  return FParts->FRents->RentRateCount(tenantId);
}

std::string TDataModuleData::RentPeriodDescription(int code) {
  return FParts->FRents->RentPeriodDescription(code);
}

// Closing goes to DismissAllAlarms, while the menu's DismissAll1Click goes to
// DismissAllAfterQuestion. Keep the two routes apart when changing either.
void TDataModuleData::AdvAlertWindow2Close() {
  FParts->FAlertWindow->DismissAllAlarms();
}

// The tag is passed on as the key of the alarm, so a message's tag must hold the value that
// DismissAlarm expects.
void TDataModuleData::AdvAlertWindow2DeleteMessage(int32_t tag) {
  FParts->FAlertWindow->DismissAlarm(tag);
}

// Closing is never held back here; what happens to the alarms is settled in AdvAlertWindow2Close.
bool TDataModuleData::AdvAlertWindow2CanClose() const {
  return true;
}

// The body is stored under the handler's name, so the same spelling must be used wherever that
// handler is referred to.
void TDataModuleData::SetRecordViewInit(const std::string& handler, TRecordViewHost::TInit body) {
  FParts->FRecordViews->SetInit(handler, std::move(body));
}

void TDataModuleData::SetRecordViewAfterCreate(const std::string& handler,
                                               TRecordViewHost::TAfterCreate body) {
  FParts->FRecordViews->SetAfterCreate(handler, std::move(body));
}

bool TDataModuleData::RecordViewBeforeCreateControl(TRecordViewForm& form, const tvds::TField& field) {
  return FParts->FRecordViews->BeforeCreateControl(form, field);
}

// MakeControl is called on the class and uses no state of the record view host. The control comes
// back by value and belongs to the caller.
TRecordViewControl TDataModuleData::MakeRecordViewControl(const TRecordViewForm& form,
                                                          const tvds::TField& field) {
  return TRecordViewHost::MakeControl(form, field);
}

// The control is passed by reference, so changes made by the host land in the caller's own
// control.
void TDataModuleData::RecordViewAfterCreateControl(TRecordViewForm& form, const tvds::TField& field,
                                                   TRecordViewControl& control) {
  FParts->FRecordViews->AfterCreateControl(form, field, control);
}

void TDataModuleData::RecordViewInit(TRecordViewForm& form) {
  FParts->FRecordViews->Init(form);
}

// Closing has two entry points. This one receives the OK or Cancel choice and gives an answer,
// while RecordViewClosed gets only the form, so work that depends on the choice belongs here.
bool TDataModuleData::RecordViewClose(TRecordViewForm& form, bool ok) {
  return FParts->FRecordViews->Close(form, ok);
}

void TDataModuleData::RecordViewEditorClick(TRecordViewForm& form, const std::string& editor) {
  FParts->FRecordViews->EditorClick(form, editor);
}

void TDataModuleData::RecordViewClosed(TRecordViewForm& form) {
  FParts->FRecordViews->Closed(form);
}

// visible is both input and output: the caller sets it before the call and reads it again
// afterwards.
void TDataModuleData::CustomFieldVisible(int tag, bool& visible) {
  FParts->FRecordViews->CustomFieldVisible(tag, visible);
}

void TDataModuleData::StyleFieldEdit(const tvds::TField& field, bool listedReadOnly,
                                     TRecordViewControl& control) {
  TRecordViewHost::StyleFieldEdit(field, listedReadOnly, control);
}

void TDataModuleData::SetFieldLabel(const tvds::TField& field, TRecordViewControl& control) {
  // Unlike StyleFieldEdit, this goes through the host object, so it can be used only once the
  // record view part exists.
  FParts->FRecordViews->SetFieldLabel(field, control);
}

void TDataModuleData::StyleRecordViewForm(TRecordViewForm& form) {
  TRecordViewHost::StyleForm(form);
}

// The places are worked out from the three widths alone, so the caller must call again when the
// parent or a button changes size.
TButtonPlaces TDataModuleData::AlignRecordViewButtons(int parentWidth, int okWidth, int cancelWidth) {
  return TRecordViewHost::AlignRecordViewButtons(parentWidth, okWidth, cancelWidth);
}

bool TDataModuleData::SendMail(const std::string& address, const std::string& subject,
                               const std::string& body, const std::vector<std::string>& attachments,
                               bool includeTenants) {
  return FParts->FMail->SendMail(address, subject, body, attachments, includeTenants);
}

// No outcome is returned. A caller that has to know whether the mail went ahead should use
// SendMail, which answers true or false.
void TDataModuleData::MailTo(const std::string& address, const std::string& subject,
                             const std::string& body) {
  FParts->FMail->MailTo(address, subject, body);
}

void TDataModuleData::LinkChildContacts(tvds::TDataSet* master) {
  FParts->FContacts->LinkChildContacts(master);
}

// Photos and logs share one linking routine and differ only in the query passed. The parent type
// goes along on each call because both kinds of row are found by type and parent id together.
void TDataModuleData::LinkPhotos(tvds::TDataSource* source, int parentType) {
  TContactsAndLogs::LinkChildQuery(Catalogue().sqlPhotos_(), source, parentType);
}

void TDataModuleData::LinkLogs(tvds::TDataSource* source, int parentType) {
  TContactsAndLogs::LinkChildQuery(Catalogue().sqlLogs_(), source, parentType);
}

bool TDataModuleData::EditContact() {
  return FParts->FContacts->EditContact();
}

void TDataModuleData::ShowOwners() {
  FParts->FPropertyEditor->ShowOwners();
}

bool TDataModuleData::EditCurrentTenant() {
  // The ids are those last stored, usually by SetCurrentRecord, so the wanted row must be made
  // current before this call. If that dataset had no TenantId field, the tenant id passed here is
  // 0.
  return FParts->FPropertyEditor->EditTenantRecord(FParts->FCurrentParentId, FParts->FCurrentTenantId);
}

void TDataModuleData::ActionTenantActiveUpdate() {
  FParts->FPropertyEditor->UpdateTenantActiveAction();
}

// All three arguments are plain integers, so their order is the caller's duty. An expense post
// passes its property, then -2, then 3; deleting an income row passes -1, -1 and 12.
void TDataModuleData::UpdateSummaries(int propertyId, int tenantId, int flags) {
  FParts->FSummaries->UpdateSummaries(propertyId, tenantId, flags);
}

// The amount is an int64_t, whereas TenantBalanceBefore returns a double. Check that both have the
// same scale before adding or comparing them.
int64_t TDataModuleData::TenantUnallocatedPaid(int tenantId) {
  return FParts->FSummaries->TenantUnallocatedPaid(tenantId);
}

void TDataModuleData::RefreshPropertyTotals() {
  FParts->FSummaries->RefreshPropertyTotals();
}

double TDataModuleData::TenantBalanceBefore(int tenantId, int kind, TDateTime date) {
  return FParts->FSummaries->TenantBalanceBefore(tenantId, kind, date);
}

// The result is written to text, not returned. The later limit, until, comes before from, and
// swapping the two still compiles.
void TDataModuleData::IncomeSummaryText(const std::string& filter, int kind, std::string& text,
                                        TDateTime until, TDateTime from) {
  FParts->FSummaries->IncomeSummaryText(filter, kind, text, until, from);
}

int32_t TDataModuleData::TenantCount() {
  return FParts->FSummaries->TenantCount();
}

std::string TDataModuleData::MoneyText(double amount) {
  return TSummaryService::MoneyText(amount);
}

void TDataModuleData::tblProperty_CalcFields(tvds::TDataSet& dataSet) {
  FParts->FSummaries->tblProperty_CalcFields(dataSet);
}

// Ownership passes to the caller, and the query ends with the unique_ptr. EditExpense uses one to
// look up a tenant without disturbing the shared sqlTemp.
std::unique_ptr<dezivadb::TDEZIVAQuery> TDataModuleData::ValueQuery(const std::string& sql) {
  return FParts->FSql->ValueQuery(sql);
}

bool TDataModuleData::ShowRowDialog(const std::string& name, const std::string& dataSource) {
  // The income part shows the row dialogs for other records too, such as rvExpense and rvContact,
  // so it must exist before those can open.
  return FParts->FIncome->ShowRowDialog(name, dataSource);
}

dezivadb::TDEZIVADatabase& TDataModuleData::DbPrimary() {
  return *FParts->FDbPrimary;
}

// The session comes from the services handed to the module, while the database is one of the
// parts. Code that closes or changes this session affects whoever else uses those services.
dezivadb::TDEZIVASession& TDataModuleData::SessionPrimary() {
  return FParts->FServices.Session;
}

TDataModuleServices& TDataModuleData::Services() {
  return FParts->FServices;
}

// One handler is kept, so setting another drops the first. The same holds for the three setters
// that follow.
void TDataModuleData::SetOnDatabaseChange(TNotify handler) {
  FParts->FOnDatabaseChange = std::move(handler);
}

void TDataModuleData::SetRefreshCallback(TNotify handler) {
  FParts->FRefreshCallback = std::move(handler);
}

void TDataModuleData::SetOnIncomeScreenRefresh(TNotify handler) {
  FParts->FOnIncomeScreenRefresh = std::move(handler);
}

void TDataModuleData::SetOnPropertyScreenRefresh(TNotify handler) {
  FParts->FOnPropertyScreenRefresh = std::move(handler);
}

TChangeNotices& TDataModuleData::Notices() {
  return FParts->FNotices;
}

// There is one such query for the whole module. Opening it for a new statement replaces rows an
// outer caller may still be reading, so finish with it and close it, as DeleteIncomeRow does.
dezivadb::TDEZIVAQuery& TDataModuleData::sqlTemp() {
  return *FParts->FSqlTemp;
}

// Each use makes a getter and a setter over one field of FParts: CurrentTenantId gives
// CurrentTenantId() and SetCurrentTenantId(), both on FCurrentTenantId. The setter only stores the
// value; it reopens no query and tells no listener, so SetCurrentRecord is the way to move the
// contact list along.
#define TV_STATE(type, name)                    \
  type TDataModuleData::name() const {          \
    return FParts->F##name;                     \
  }                                             \
  void TDataModuleData::Set##name(type value) { \
    FParts->F##name = value;                    \
  }
TV_STATE(int32_t, CurrentPropertyId)
TV_STATE(int32_t, CurrentTenantId)
TV_STATE(int32_t, CurrentParentId)
TV_STATE(uint8_t, CurrentRecordType)
TV_STATE(uint8_t, RecurringKind)
TV_STATE(bool, PaymentDetailFocused)
TV_STATE(bool, PropertyBankAccountChanged)
TV_STATE(int32_t, PropertyBankAccountId)
TV_STATE(bool, PrintReceiptAfterPayment)
TV_STATE(bool, CalculateLateFeesEnabled)
TV_STATE(int, CalculateLateFeesItem)
#undef TV_STATE

const std::string& TDataModuleData::MultipleTenantText() const {
  // This returns a reference, not a copy, so a caller that holds on to it sees the next
  // SetMultipleTenantText. Copy the string to keep the old text.
  return FParts->FMultipleTenantText;
}

void TDataModuleData::SetMultipleTenantText(const std::string& value) {
  FParts->FMultipleTenantText = value;
}

// The scope is tied to the module's FOperations for as long as this object lives. Keep it in a
// named local variable, as an unnamed temporary ends within its own statement, and do not let it
// outlive the module.
TDataModuleData::TOperationScope::TOperationScope(TDataModuleData& module)
    : FScope(module.FParts->FOperations) {}

// Callers use the answer to decide on their follow-up: DeleteIncomeRow updates summaries and paid
// amounts only after true, so false has to mean that nothing was moved.
bool TDataModuleData::SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm, TRecycleCascade cascade) {
  return FParts->FRecycleFlow->SendToRecycleBin(dataSet, confirm, cascade);
}

bool TDataModuleData::BackupDatabase(const std::string& markerPath) {
  return FParts->FMaintenanceFlow->BackupDatabase(markerPath);
}

bool TDataModuleData::RestoreBackupAsNewDatabase() {
  return FParts->FMaintenanceFlow->RestoreBackupAsNewDatabase();
}

// The planner's events and items.
void TDataModuleData::AddUnpaidRentEvents() {
  // The number selects the kind of event; 2 is the one for unpaid rent here and must agree with
  // the planner's own numbering.
  FParts->FPlanner->AddEventsOfType(2);
}

void TDataModuleData::RegeneratePlannerEvents() {
  FParts->FPlanner->RegeneratePlannerEvents();
}

// Data goes one way, from the dataset's current row into the item, so the dataset must stand on
// the wanted row.
void TDataModuleData::FieldsToItem(tvds::TDataSet& fields, TPlannerItem& item) {
  FParts->FPlanner->FieldsToItem(fields, item);
}

// The item is not const, so saving may change it. Go on with the same object afterwards, not with
// a copy made before.
void TDataModuleData::SavePlannerItem(TPlannerItem& item) {
  FParts->FPlanner->SavePlannerItem(item);
}

void TDataModuleData::DeletePlannerItem(const TPlannerItem& item) {
  FParts->FPlanner->DeletePlannerItem(item);
}

// The alarms of planner events and the alert window's showing.
const std::vector<int>& TDataModuleData::SnoozeChoices() {
  return TAlarmMonitor::SnoozeChoices();
}

// The timer takes seconds, but the snooze calls below take minutes: a wait of five minutes is 300
// here and 5 there.
void TDataModuleData::SetAlertTimer(int seconds) {
  FParts->FAlarms->SetAlertTimer(seconds);
}

void TDataModuleData::MenuItemDismissClick() {
  FParts->FAlertWindow->DismissShown();
}

void TDataModuleData::DismissAll1Click() {
  FParts->FAlertWindow->DismissAllAfterQuestion();
}

// The length comes from the argument, not from the name: a full day is 1440 minutes. Only the
// alarm being shown is put off.
void TDataModuleData::N1Day1Click(int minutes) {
  FParts->FAlertWindow->SnoozeShown(minutes);
}

// Takes minutes like N1Day1Click, but applies them to all alarms, not just the one shown.
void TDataModuleData::N1Day2Click(int minutes) {
  FParts->FAlertWindow->SnoozeAllAlarms(minutes);
}

}  // namespace tvdata
