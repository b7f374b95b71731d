// TDataModuleData: creation, the notices, and the scratch-query helpers.

#include <algorithm>
#include <memory>

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/database_lifecycle.h"
#include "data/dataset_helpers.h"
#include "data/delayed_calls.h"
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
#include "data/services/planner_events.h"
#include "data/services/recurring_generator.h"
#include "data/services/recycle_bin.h"
#include "data/services/rent_calculator.h"
#include "data/services/service_context.h"
#include "data/services/summaries.h"
#include "data/shell_services.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/dataset/formats.h"

namespace tvdata {

namespace {

// Instance that DataModuleData hands out in preference to the program's own. It is a plain pointer
// and owns nothing: whoever installs an object keeps it alive, and the destructor clears the
// pointer when the installed object goes away.
TDataModuleData* GInstalled = nullptr;

// Turns a format and an already started argument list into text. The caller keeps the va_start and
// va_end pair, and must not read the same list again after this call, since formatting uses it up.
std::string FormatArgs(const char* format, va_list args) {
  return FormatV(format, args);
}

}  // namespace

// Keeps only what arrives from outside. The other parts are built in the body of the
// TDataModuleData constructor, because many of them need references to the catalogue or to a part
// built before them.
TDataModuleData::TParts::TParts(TDataModuleServices services, TCurrencySettings systemCurrency)
    : FServices(services), FSystemCurrency(std::move(systemCurrency)) {}

// Defined here and not in the class, because destroying parts held by unique_ptr needs their
// complete types, which the headers included above supply.
TDataModuleData::TParts::~TParts() = default;

// Builds the parts in dependency order. An argument such as *FParts->FRecycle is dereferenced at
// once, so that part must already exist. A hook captures only this and looks its part up when it
// is called, so it may name one built further down: the bank item flow's hooks use FCodeLists and
// FExpenseEntry, both created after it. Moving a statement is safe only if its direct arguments
// stay above it.
TDataModuleData::TDataModuleData(TDataModuleServices services, TCurrencySettings systemCurrency)
    : tvds::TComponent(nullptr), FParts(std::make_unique<TParts>(services, std::move(systemCurrency))) {
  // The catalogue comes first, since nearly everything below is given it or something taken from
  // it. FDbPrimary and FSqlTemp are borrowed addresses of objects it hands out by reference, so
  // they are valid only while the catalogue lives.
  FCatalogue = std::make_unique<TDataCatalogue>(FParts->FServices.Session, FParts->FServices.Settings, this);
  FParts->FDbPrimary = &FCatalogue->Database();
  FParts->FSqlTemp = &FCatalogue->sqlTemp();
  FParts->FSql = std::make_unique<TSqlRunner>(*FParts->FDbPrimary, *FParts->FSqlTemp);
  // One context is shared by the services, which is how they all come to use the same FNotices.
  // Changes they note there reach ShowChanges through the sink set near the end of this
  // constructor.
  FParts->FServiceContext = std::make_unique<TServiceContext>(TServiceContext{
      *FCatalogue, *FParts->FSql, FParts->FServices.Clock, FParts->FServices.Settings, FParts->FNotices});
  // The register asks for its period on each call and does not store one here, so a new choice in
  // the shell takes effect at once. When the shell gives no period, the hook passes on an empty
  // optional and not a made-up range.
  FParts->FBankRegister = std::make_unique<TBankRegister>(
      *FParts->FServiceContext, TBankRegisterHooks{[this]() -> std::optional<TRegisterPeriod> {
        const std::optional<TDatePeriod> period = FParts->FServices.Shell.BankAccountsPeriod();
        if (!period) return std::nullopt;
        return TRegisterPeriod{period->Start, period->End};
      }});
  // The generator gets callbacks into this module for summaries, partial payments and editor
  // amounts. It therefore needs no reference to the income part, which no statement so far has
  // set.
  FParts->FRecurring = std::make_unique<TRecurringGenerator>(
      *FParts->FServiceContext, *FParts->FBankRegister,
      TRecurringHooks{
          [this](int property, int tenant, int flags) { UpdateSummaries(property, tenant, flags); },
          [this] { RecalculatePartialPayments(); },
          [this](const std::string& editor) { return FParts->FIncome->EditorAmount(editor); },
          [this](int32_t tenant) { return PropertyOfTenant(tenant); }});
  // The planner and the alarm monitor are given the same FOperations object that ShowChanges asks
  // about running work, so it has to remain one shared object.
  FParts->FPlanner = std::make_unique<TPlannerEvents>(
      *FParts->FServiceContext, FParts->FOperations,
      TPlannerEventsHooks{[this](const std::string& text, double fraction) {
                            FParts->FServices.Shell.ShowProgress(text, fraction);
                          },
                          [this](int seconds) { SetAlertTimer(seconds); }});
  FParts->FAlarms = std::make_unique<TAlarmMonitor>(*FParts->FServiceContext, FParts->FOperations,
                                                    FParts->FServices.Timer.Scheduler());
  FParts->FRecycle = std::make_unique<TRecycleBin>(
      *FParts->FServiceContext,
      TRecycleBinHooks{
          [this](int32_t incomeId) { FParts->FLedger->DeleteAllocations(incomeId); },
          [this](int property, int tenant, int flags) { UpdateSummaries(property, tenant, flags); }});
  // Must follow the recycle bin, which is dereferenced here. The lifecycle is passed as a function
  // and not as an object, so it is looked up only when maintenance needs it.
  FParts->FMaintenance = std::make_unique<TDatabaseMaintenance>(
      *FParts->FServiceContext, FParts->FServices.Session, *FParts->FRecycle,
      TMaintenanceUi{
          [this](const std::string& text, double fraction) {
            FParts->FServices.Shell.ShowProgress(text, fraction);
          },
          [this] { FParts->FServices.Shell.ProcessMessages(); },
          [this](std::string& password) { return FParts->FServices.Shell.GetDatabasePassword(password); }},
      TMaintenanceHooks{
          [this]() -> TDatabaseLifecycle& { return Lifecycle(); }, [this] { RecalculatePartialPayments(); },
          [this](bool addProRata) { return FParts->FRents->AdvanceRentDueDates(addProRata); },
          [this](int property, int tenant, int flags) { UpdateSummaries(property, tenant, flags); }});
  // The Settings and DocumentsFolder hooks call Lifecycle() and drop its result before they read
  // FLifecycleHost. The call is made for its effect, so keep it ahead of the pointer's use.
  FParts->FMaintenanceFlow = std::make_unique<TMaintenanceFlow>(
      FParts->FServices.Shell, FParts->FServices.Clock, *FParts->FMaintenance,
      TMaintenanceFlow::THooks{.Lifecycle = [this]() -> TDatabaseLifecycle& { return Lifecycle(); },
                               .Settings = [this]() -> tvini::TIniFile& {
                                 Lifecycle();
                                 return FParts->FLifecycleHost->Settings();
                               },
                               .DocumentsFolder =
                                   [this] {
                                     Lifecycle();
                                     return FParts->FLifecycleHost->DocumentsFolder();
                                   }});
  FParts->FRecycleFlow =
      std::make_unique<TRecycleFlow>(FParts->FServices.Shell, *FCatalogue, *FParts->FRecycle);
  FParts->FAlertWindow =
      std::make_unique<TAlertWindowFlow>(FParts->FServices.Shell, *FParts->FAlarms, FParts->FNotices);
  FParts->FBankItem = std::make_unique<TBankItemFlow>(
      FParts->FServices.Shell, *FCatalogue, *FParts->FBankRegister,
      TBankItemHooks{[this](const std::string& dialog, const std::string& source) {
                       return ShowRowDialog(dialog, source);
                     },
                     [this](const std::string& type, const std::string& text) {
                       FParts->FCodeLists->AddCodeDescription(type, text);
                     },
                     [this](int32_t tenant, int32_t income) { return EditIncome(tenant, income); },
                     [this](int32_t expense, int32_t property) {
                       return FParts->FExpenseEntry->EditExpense(expense, property);
                     }});
  // SetRecurringKind takes a byte, so the hook narrows the type it receives. Only 0 to 255 pass
  // through unchanged; 256 would arrive as 0.
  FParts->FRecurringItem = std::make_unique<TRecurringItemFlow>(
      FParts->FServices.Shell, *FCatalogue, FParts->FServices.Clock, *FParts->FRecurring,
      TRecurringItemHooks{
          [this](const std::string& dialog, const std::string& source) {
            return ShowRowDialog(dialog, source);
          },
          [this](int listNumber) { OpenCategories(listNumber); },
          [this] { return std::pair<int32_t, int32_t>(CurrentPropertyId(), CurrentTenantId()); },
          [this](int type) { SetRecurringKind(static_cast<uint8_t>(type)); }});
  FParts->FCodeLists = std::make_unique<TCodeLists>(*FParts->FServiceContext);
  FParts->FRecordViews = std::make_unique<TRecordViewHost>(
      *FParts->FServiceContext, FParts->FServices.Shell,
      TRecordViewHost::THooks{
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .CurrentTenantId = [this] { return CurrentTenantId(); },
          .CallLater =
              [this](std::function<void()> body) {
                // The body is captured by value, so the queued call has its own copy after
                // CallLater has returned and the caller's function object is gone. Every request
                // from this hook is queued under the same name with doReplaceQueued.
                FParts->FServices.Timer.DelayedNotifyEx(200, this, doReplaceQueued, "CategoryDropDown",
                                                        [body](void*) { body(); });
              },
          .PropertyOfTenant = [this](int32_t tenantId) { return PropertyOfTenant(tenantId); },
          .CalculateLateFee = [this] { FParts->FFeeEntry->CalculateLateFee(); }});
  FParts->FExpenseEntry = std::make_unique<TExpenseEntry>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FCodeLists, *FParts->FRecordViews,
      TExpenseEntry::THooks{
          .OpenBankAccounts = [this](int lowestCode) { FParts->FBankRegister->OpenBankAccounts(lowestCode); },
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .ShowIncomeDialog = [this] { return FParts->FIncome->ShowIncomeDialog(); },
          .ChargeTenant =
              [this](int32_t propertyId, int32_t tenantId, double amount, const std::string& reference,
                     const std::string& category) {
                // The charge is dated when the hook runs, not when it is wired, so a program left
                // open past midnight uses the new day.
                AddCharge(propertyId, tenantId, true, "", amount, reference, category,
                          FParts->FServices.Clock.Today());
              },
          .AskEditRecurring = [this](const std::string& verb,
                                     const std::string& noun) { return AskEditRecurring(verb, noun); },
          .EditRecurringItem = [this](int32_t recurId, int type) { EditRecurringItem(recurId, type); },
          .DeleteRecurringSeries =
              [this](int32_t recurId, int type, bool ask, int flags) {
                return DeleteRecurringSeries(recurId, type, ask, flags);
              },
          .SendToRecycleBin = [this](tvds::TDataSet& dataSet) { return SendToRecycleBin(dataSet, true); },
          .UpdateSummaries = [this](int propertyId, int tenantId,
                                    int flags) { UpdateSummaries(propertyId, tenantId, flags); },
          .RecalculatePartialPayments = [this] { RecalculatePartialPayments(); },
          .RefreshIncomeViews = [this] { FParts->FSummaries->RefreshIncomeViews(-1, -1, true); },
          .GetBankAccountId =
              [this](int32_t accountId, int32_t tenantId, int32_t propertyId) {
                return FParts->FIncome->GetBankAccountId(accountId, tenantId, propertyId);
              },
          .EditorAmount = [this](const std::string& editor) { return FParts->FIncome->EditorAmount(editor); },
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .RecurringKind = [this] { return RecurringKind(); },
          .PaymentDetailFocused = [this] { return PaymentDetailFocused(); }});
  // The two recycling hooks differ only in the cascade they ask for, Property or Tenant, so the
  // editor can't mix them up by passing a wrong flag. The last two entries are taken from FParts
  // directly at this point, unlike the lambdas, which look things up on each call.
  FParts->FPropertyEditor = std::make_unique<TPropertyEditor>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FRecordViews,
      TPropertyEditor::THooks{
          .RecycleProperty =
              [this](tvds::TDataSet& row) { return SendToRecycleBin(row, true, TRecycleCascade::Property); },
          .RecycleTenant =
              [this](tvds::TDataSet& row) { return SendToRecycleBin(row, true, TRecycleCascade::Tenant); },
          .UpdateSummaries = [this](int propertyId, int tenantId,
                                    int flags) { UpdateSummaries(propertyId, tenantId, flags); },
          .EditorAmount = [this](const std::string& editor) { return FParts->FIncome->EditorAmount(editor); },
          .CloseProRata = [this] { FParts->FRents->CloseProRata(); },
          .OpenBankAccounts = [this](int lowestCode) { FParts->FBankRegister->OpenBankAccounts(lowestCode); },
          .ChangePropertyBankAccount =
              [this](int32_t propertyId, int32_t code) {
                FParts->FBankRegister->ChangePropertyBankAccount(propertyId, code);
              },
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .TenantBalanceChanged =
              [this](int32_t tenantId, bool openList) {
                FParts->FSummaries->TenantBalanceChanged(tenantId, openList);
              },
          .RefreshFilterLists = [this] { RefreshFilterLists(); },
          .RefreshFilterListsLater = [this] { RefreshFilterListsLater(); },
          .RefreshScreen = [this] { RefreshScreen(); },
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .BankAccountChanged = FParts->FPropertyBankAccountChanged,
          .BankAccountId = FParts->FPropertyBankAccountId});
  FParts->FContacts = std::make_unique<TContactsAndLogs>(
      *FParts->FServiceContext, FParts->FServices.Shell, *FParts->FCodeLists, *FParts->FRecordViews,
      TContactsAndLogs::THooks{
          .ShowRowDialog = [this](const std::string& dialog,
                                  const std::string& source) { return ShowRowDialog(dialog, source); },
          .SendToRecycleBin = [this](tvds::TDataSet& row) { return SendToRecycleBin(row, true); },
          .AddInspectionEvents = [this] { FParts->FPlanner->AddEventsOfType(4); },
          .CurrentPropertyId = [this] { return CurrentPropertyId(); },
          .CurrentTenantId = [this] { return CurrentTenantId(); },
          .CurrentParentId = [this] { return CurrentParentId(); },
          .CurrentRecordType = [this] { return CurrentRecordType(); }});
  FParts->FMail = std::make_unique<TMailSender>(*FParts->FServiceContext, FParts->FServices.Shell);
  // The handler is a member of this module, so the lambda only carries this into the dataset's
  // event.
  Catalogue().sqlFilter_ForIncome_().BeforeOpen = [this](tvds::TDataSet& dataSet) {
    sqlFilter_ForIncome_BeforeOpen(dataSet);
  };
  // The income tenant chooser is read afresh after it closes.
  Catalogue().sqlIncomeTenantList_().AfterClose = [](tvds::TDataSet& dataSet) { dataSet.SetTag(0); };
  // From here on, noted changes arrive in ShowChanges as a set of table names. That method uses
  // the catalogue, FOperations and FSummaries, so it relies on the whole module being set up.
  FParts->FNotices.SetSink([this](const TChangeNotices::TTables& tables) { ShowChanges(tables); });
  // No statement above assigns FIncome, FLedger, FRents, FFeeEntry or FSummaries, though many
  // hooks name them. Those hooks can work only once these pointers are set, so none may be run
  // earlier in the constructor.
  MakeMoneyServices();
  WireIncomeAndExpense();
  WireBankHandlers();
  WireRecordViews();
  FParts->FRecycleFlow->WireActions();
  FParts->FMaintenanceFlow->WireActions(*FCatalogue);
  WireInvoiceActions();

  ApplyCustomFieldSettings();
  // The recycle bin shows amounts behind the system's currency symbol. It enters the text as a
  // literal with its quotes doubled, so any symbol leaves the statement sound.
  if (FParts->FSystemCurrency.CurrencyString != "$") {
    // The text is edited in a copy and set back once, so the query never holds a half-replaced
    // statement.
    dezivadb::TDEZIVAQuery& recycle = Catalogue().sqlRecycle_();
    std::string sql = recycle.SQL();
    const std::string from = "'$'";
    const std::string to = SqlQuoted(FParts->FSystemCurrency.CurrencyString);
    // Each search resumes after the text just inserted. With the symbol EUR, a match at 10 is
    // replaced by five characters and the search goes on at 15. Without that step, a symbol whose
    // quoted form itself contains '$' would be matched again without end.
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
    recycle.SetSQL(sql);
  }
  // The system's values are put in place before ApplyCurrencySettings runs, so it starts from
  // them. They are read from FParts because the constructor's parameter was moved from in the
  // initialiser list.
  CurrencySettings() = FParts->FSystemCurrency;
  tvds::FormatSettings().ShortDateFormat = SystemShortDateFormat();
  ApplyCurrencySettings(false);
}

// The connection is closed in the body, while the catalogue and the parts still exist; members are
// destroyed only after the body ends. The installed pointer is cleared only if it names this
// object, so destroying an old instance leaves a newer one installed.
TDataModuleData::~TDataModuleData() {
  MarkDestroying();
  try {
    FParts->FDbPrimary->SetConnected(false);
  } catch (...) {
    // Going away regardless; a failed close must not escape a destructor.
  }
  if (GInstalled == this) GInstalled = nullptr;
}

// ---- notices

void TDataModuleData::ShowChanges(const TChangeNotices::TTables& tables) {
  // Collects each dataset once, however many changed tables it reads: one that joins income and
  // tenant is refreshed a single time when both change.
  std::vector<dezivadb::TDEZIVADBDataSet*> stale;
  bool income = false, property = false, totals = false;
  for (const std::string& table : tables) {
    for (dezivadb::TDEZIVADBDataSet* dataSet : FCatalogue->DataSetsReading(table))
      if (std::find(stale.begin(), stale.end(), dataSet) == stale.end()) stale.push_back(dataSet);
    const std::string name = AsciiLower(table);
    // The flags gather over all tables, and one table may set several: a change to Expense sets
    // income and totals but not property. Names are lowered first, so their case doesn't matter.
    income |= name == "income" || name == "partialpayments" || name == "summary" || name == "expense";
    property |=
        name == "property" || name == "tenant" || name == "unit" || name == "units" || name == "owner";
    totals |= name == "summary" || name == "expense";
  }
  // Only what shows rows now: a dataset being edited keeps its edit, the scratch query its result;
  // one its writer read again holds the new rows already.
  std::vector<tvds::TDataSet*> refreshed;
  for (dezivadb::TDEZIVADBDataSet* dataSet : stale)
    if (dataSet != FParts->FSqlTemp && !FParts->FNotices.ShowsChanges(dataSet) && dataSet->Active() &&
        dataSet->State() == tvds::TDataSetState::dsBrowse) {
      // A dataset its writer has read again skips the refresh but still joins the list, because
      // other datasets may look values up in it and need recalculating below.
      if (!FParts->FNotices.ReadAgain(dataSet)) RefreshDataSet(*dataSet, false);
      refreshed.push_back(dataSet);
    }
  // The property's totals are calculated from the summaries on its focused row.
  if (totals && FCatalogue->tblProperty_().State() == tvds::TDataSetState::dsBrowse)
    tvdata::RecalcCurrentRecord(FCatalogue->tblProperty_());
  // A list whose lookups read a list read again shows the new values (a tenant's Outstanding).
  for (dezivadb::TDEZIVADBDataSet* dataSet : FCatalogue->DataSets()) {
    // This pass covers every dataset in the catalogue, not just the stale ones, since a list can
    // show a changed table's values through a lookup without reading that table itself. Closed
    // datasets and those being edited are left alone.
    if (!dataSet->Active() || dataSet->State() != tvds::TDataSetState::dsBrowse) continue;
    // One read again has its lookups already.
    if (FParts->FNotices.ReadAgain(dataSet) ||
        std::find(refreshed.begin(), refreshed.end(), dataSet) != refreshed.end())
      continue;
    tvds::TFields& fields = dataSet->Fields();
    for (int i = 0; i < fields.Count(); ++i)
      if (fields[i]->LookupDataSet() &&
          std::find(refreshed.begin(), refreshed.end(), fields[i]->LookupDataSet()) != refreshed.end()) {
        // One matching lookup is enough, as this recalculates all the dataset's records; leaving
        // the loop avoids repeating that for its other lookup fields.
        tvdata::RecalcAllRecords(*dataSet);
        break;
      }
  }
  // The income screen's period totals are summed again after a change of income.
  if (income) FParts->FSummaries->SetIncomeTotalsCached(false);
  // An operation in progress (a rent pass) tells the screens itself, once, when it ends.
  if (FParts->FOperations.Running()) return;
  // The datasets are refreshed and the cached totals dropped by now, so a screen that redraws here
  // sees the new values. A batch touching income and tenant calls both notices, once each,
  // whatever the number of tables.
  if (income) NotifyIncomeScreen();
  if (property) NotifyPropertyScreen();
}

// The handler is optional: with none set the call does nothing. The three methods below follow the
// same pattern, each with its own callback and this module as the argument.
void TDataModuleData::DoDatabaseChange() {
  if (FParts->FOnDatabaseChange) FParts->FOnDatabaseChange(*this);
}

void TDataModuleData::RefreshScreen() {
  if (FParts->FRefreshCallback) FParts->FRefreshCallback(*this);
}

void TDataModuleData::NotifyIncomeScreen() {
  if (FParts->FOnIncomeScreenRefresh) FParts->FOnIncomeScreenRefresh(*this);
}

void TDataModuleData::NotifyPropertyScreen() {
  if (FParts->FOnPropertyScreenRefresh) FParts->FOnPropertyScreenRefresh(*this);
}

// ---- scratch queries

TDateTime TDataModuleData::QueryDateTimeFmt(const char* format, ...) {
  // The arguments must match the format in number and type, because reading a wrong type from the
  // list is undefined. Class objects such as std::string don't belong in the variable part; pass
  // their c_str(). The finished SQL owns its text, so the list can be closed before the query
  // runs.
  va_list args;
  va_start(args, format);
  const std::string sql = FormatArgs(format, args);
  va_end(args);
  return FParts->FSql->QueryDateTime(sql);
}

int32_t TDataModuleData::PropertyCount() {
  // A count without grouping returns one row even for an empty table, so the result is then 0.
  // Rows whose IsDeleted is null match neither true nor false and are not counted.
  return QueryInteger("select count(*) from property where IsDeleted = false");
}

int32_t TDataModuleData::PropertyOfTenant(int32_t tenantId) {
  // A tenant's row decides if there is one. Without a row, a negative id is read as a property id
  // with its sign turned: -7 gives property 7, while an unknown 12, or 0, gives -1 for no
  // property. The id is an integer, so it can join the SQL text without quoting.
  auto query = ValueQuery("Select PropertyId from Tenant where TenantId = " + std::to_string(tenantId));
  query->Open();
  if (query->IsEmpty()) return tenantId < 0 ? -tenantId : -1;
  return query->Fields()[0]->AsInteger();
}

// ---- the program's instance

TDataModuleData& DataModuleData() {
  // Checked on every call, so installing or removing an instance takes effect at the next call.
  // While one is installed, the program's own is not created.
  if (GInstalled) return *GInstalled;
  // Never freed before the process ends: screens may reach it until the very last moment.
  static TDataModuleData* program =
      std::make_unique<TDataModuleData>(TDataModuleServices{UserSettings(), SystemClock(), SharedTimer(),
                                                            ShellServices(), *dezivadb::DefaultSession()})
          .release();
  // The static is built on the first call that gets this far, and release() gives up ownership, so
  // its destructor never runs. Nothing the constructor runs may call this function on that path,
  // since re-entering the initialisation of a static is undefined. The instance is not recorded in
  // GInstalled.
  return *program;
}

// Takes no ownership and does not delete the instance it replaces. Passing null makes
// DataModuleData return to the program's own instance.
void SetDataModuleData(TDataModuleData* instance) {
  GInstalled = instance;
}

// Returns null when nothing is installed, even if the program's own instance exists, and never
// creates one. Use it where merely asking must not build the module.
TDataModuleData* InstalledDataModuleData() {
  return GInstalled;
}

}  // namespace tvdata
