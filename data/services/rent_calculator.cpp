// TRentCalculator: the rent pass, the due-date advance, pro-rata shares, pro-rated rent and the
// rent rates.
//
// Within a pass the advance carries what it needs from one iteration to the next instead of asking
// the whole of Income each time: the live tenants' terms (their due dates, rents and order), the
// latest charge of each tenant (read once, then taken from the charges each iteration makes), the
// start dates of the rent rates, which nothing in the loop changes, and how far each tenant's
// series of due dates has been stepped.

#include "data/services/rent_calculator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "data/transaction_guard.h"
#include "data/user_settings.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace {

// One pass creates at most this many charges per tenant; the next pass goes on from NextRentDue.
constexpr int MaxRentIterations = 50;

double FieldMoney(tvds::TField& field) {
  return field.IsNull() ? 0 : static_cast<double>(field.AsCurrency()) / 10000.0;
}

int WholeDays(TDateTime value) {
  return static_cast<int>(std::floor(value));
}

void SetDateParam(dezivadb::TDEZIVAQuery& query, const std::string& name, TDateTime date) {
  Param(query, name).SetAsDate(DateOf(date));
}

// The first column of the first row as a date; none for no row or a null value.
std::optional<TDateTime> FirstDate(dezivadb::TDEZIVAQuery& query) {
  query.Close();
  query.Open();
  std::optional<TDateTime> value;
  if (!query.IsEmpty() && !query.Fields()[0]->IsNull()) value = query.Fields()[0]->AsDateTime();
  query.Close();
  return value;
}

// The code the category "Rent" has when exactly one CTGY2 row can be the one that
// sqlUpdateIncomeCategories gives the pass's charges: the charges then carry it from their insert.
// The rows are compared here as loosely as the engine could (case and trailing blanks aside), so
// that a code found is the update's one whatever its comparison; none for no such row or several,
// which the update after the pass settles as it always did.
std::optional<int32_t> SoleRentCategory(TSqlRunner& sql) {
  const auto loose = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return tvds::UpperCase1252(text);
  };
  auto query = sql.ValueQuery("select Type, Code, Description from TypeCodeDescription");
  query->Open();
  std::optional<int32_t> code;
  int candidates = 0;
  for (query->First(); !query->Eof(); query->Next()) {
    tvds::TField& type = *query->Fields()[0];
    tvds::TField& description = *query->Fields()[2];
    if (type.IsNull() || description.IsNull() || loose(type.AsString()) != "CTGY2" ||
        loose(description.AsString()) != "RENT")
      continue;
    ++candidates;
    tvds::TField& value = *query->Fields()[1];
    if (type.AsString() == "CTGY2" && description.AsString() == "Rent" && !value.IsNull())
      code = value.AsInteger();
  }
  query->Close();
  if (candidates != 1) code.reset();
  return code;
}

// A tenant whose next due date has been charged, as the advance reads it.
struct TRentDue {
  int32_t TenantId;
  int32_t PropertyId;
  std::optional<TDateTime> NextRentDue;
  TDateTime LastDue;
  int RentPeriod;
};

}  // namespace

// The per-tenant statements of one pass, prepared on first use and given back when the pass ends
// (a prepared statement holds the database open), and what the advance carries between iterations.
struct TRentCalculator::TRentPassStatements {
  explicit TRentPassStatements(TServiceContext& context)
      : Context(context),
        // The charges that count for the due date (sqlNeedsDateUpdate's condition on Income).
        Charged(context.Sql.ValueQuery(
            "select TenantId, Max(IncomeDate) as LastDue from Income where Payment = false and "
            "Income.IsDeleted = false and Reference = 'Rent Due' group by TenantId")),
        // The tenants that sqlAddNewRentsDue charges, by its own condition, and the dates it gives
        // their charges.
        Charging(context.Sql.ValueQuery(
            "select TenantId, NextRentDue from tenant where (NextRentDue <= :DueDate) and (IsDeleted = "
            "false) and Tenant.Active")),
        Tenants(context.Sql.ValueQuery("select TenantId, NextRentDue, RentPeriod, PropertyId, CurrentRent, "
                                       "Active from Tenant "
                                       "where Tenant.IsDeleted = false")),
        StartDates(context.Sql.ValueQuery(
            "update Tenant set NextRentDue = RentStartDate where NextRentDue is null  and not IsDeleted")),
        Base(context.Sql.ValueQuery(
            "select max(FromDate) from RentRate where (TenantId = :TenantId) and (FromDate <= "
            ":Date)")),
        // Of several rates that start between two due dates, the earliest starts the new series; the
        // later ones start theirs at the following advances.
        Change(context.Sql.ValueQuery(
            "select min(FromDate) from RentRate where (TenantId = :TenantId) and (FromDate > "
            ":Date) and (FromDate < :Next)")),
        // sqlAddNewRentsDue's charge, one tenant at a time.
        Charge(context.Sql.ValueQuery(
            "insert into Income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, Payment, "
            "Reference, Category, CategoryId) values (false, :PropertyId, :TenantId, :AmountDue, "
            ":IncomeDate, :IncomeDate, false, 'Rent Due', 'Rent', :CategoryId)")),
        ProRata(context.Sql.ValueQuery(
            "insert into Income (IsDeleted, TenantId, PropertyId, AmountDue, IncomeDate, "
            "ForPeriod, Payment, Reference, Category, CategoryId) values (false, :TenantId, "
            ":PropertyId, :AmountDue, :IncomeDate, :IncomeDate, false, :Reference, 'Pro Rata', "
            "-1)")) {
    // One statement each, whose parameters its text gave once: a run need not look for them again.
    Charge->SetParamCheck(false);
    ProRata->SetParamCheck(false);
  }
  ~TRentPassStatements() {
    TDataCatalogue& catalogue = Context.Catalogue;
    for (dezivadb::TDEZIVAQuery* query : {&catalogue.sqlAddNewRentsDue(), &catalogue.sqlNeedsDateUpdate(),
                                          &catalogue.sqlMarkDueDate(), &catalogue.sqlUpdateRentRates()})
      query->UnPrepare();
    for (auto& [query, sql] : ChargeTexts) query->SetSQL(sql);
  }
  TRentPassStatements(const TRentPassStatements&) = delete;
  TRentPassStatements& operator=(const TRentPassStatements&) = delete;

  // The charge statement with the category code in place of its null, for this pass (its own text
  // again when the pass ends); as it is without a code or when its text has no such null.
  void SetChargeCategory(dezivadb::TDEZIVAQuery& query, std::optional<int32_t> code) {
    static const std::string none = "'Rent', Cast(Null as Integer)";
    std::string sql = query.SQL();
    const size_t at = sql.find(none);
    if (!code || at == std::string::npos) return;
    ChargeTexts.emplace_back(&query, sql);
    query.SetSQL(sql.replace(at, none.size(), "'Rent', " + std::to_string(*code)));
  }

  // Whether the property can have a pro-rata share: it is live, has an area and a group. Read once
  // per pass, so that the walk opens the share queries only for such properties.
  bool MayShare(int32_t propertyId) {
    if (!SharingProperties) {
      SharingProperties.emplace();
      auto query = Context.Sql.ValueQuery(
          "select PropertyId from Property where (IsDeleted = false) and (PropertyId > 0) "
          "and (Area > 0) and (ProRataId is not null)");
      query->Open();
      for (query->First(); !query->Eof(); query->Next())
        SharingProperties->insert(query->Fields()[0]->AsInteger());
    }
    return SharingProperties->contains(propertyId);
  }

  // The start dates of each tenant's rent rates, in order; read on first use (the pass adds the
  // missing rates before its first advance, and nothing in its loop changes them).
  const std::vector<TDateTime>& RateStarts(int32_t tenantId) {
    if (!Starts) {
      Starts.emplace();
      auto query = Context.Sql.ValueQuery("select TenantId, FromDate from RentRate");
      query->Open();
      for (query->First(); !query->Eof(); query->Next()) {
        tvds::TField& tenant = *query->Fields()[0];
        tvds::TField& from = *query->Fields()[1];
        if (!tenant.IsNull() && !from.IsNull()) (*Starts)[tenant.AsInteger()].push_back(from.AsDateTime());
      }
      query->Close();
      for (auto& [tenant, dates] : *Starts) std::sort(dates.begin(), dates.end());
    }
    static const std::vector<TDateTime> none;
    const auto found = Starts->find(tenantId);
    return found == Starts->end() ? none : found->second;
  }

  // The tenants whose next due date has been charged, in sqlNeedsDateUpdate's order (by TenantId);
  // none when two live tenants share an id, whose rows only that query groups as it does.
  std::optional<std::vector<TRentDue>> DueTenants() {
    if (!LastDueRead) {
      NoteCharges(*Charged);
      LastDueRead = true;
    }

    if (!Terms && !ReadTerms()) {
      NextAtRateUpdate.reset();
      return std::nullopt;
    }
    std::map<int32_t, TRentDue> due;
    std::map<int32_t, std::optional<TDateTime>> now;
    for (const auto& [id, terms] : *Terms) {
      now.emplace(id, terms.NextRentDue);
      const auto last = LastDue.find(id);
      if (last == LastDue.end() || (terms.NextRentDue && *terms.NextRentDue > last->second)) continue;
      due[id] = {id, terms.PropertyId, terms.NextRentDue, last->second, terms.RentPeriod};
    }
    // The rates' update finds nothing new unless a due date changed since it last ran.
    RatesMayChange = !NextAtRateUpdate || *NextAtRateUpdate != now;
    NextAtRateUpdate = std::move(now);
    std::vector<TRentDue> list;
    list.reserve(due.size());
    for (auto& [id, tenant] : due) list.push_back(tenant);
    return list;
  }

  // Before sqlAddNewRentsDue runs: its charges, as the latest charges of their tenants. Only the
  // pass's own statements write Income between two advances, and of their rows only these count
  // for the due date (a pro-rata share is due on a date already charged).
  void ChargesComing(TDateTime dueDate) {
    if (!LastDueRead) return;  // the first advance reads them from Income
    Charging->Close();
    SetDateParam(*Charging, "DueDate", dueDate);
    NoteCharges(*Charging);
  }

  // sqlAddNewRentsDue's charges made from the carried terms, in the order it makes them (Tenant's,
  // as the terms are read), with the latest charges of their tenants noted; false (nothing done)
  // when the terms cannot be carried. The due dates the walk gave and Tenant does not hold yet are
  // the terms' own, so they are charged as the statement would charge them once written.
  bool AddCharges(TDateTime dueDate, std::optional<int32_t> category) {
    if (!LastDueRead || (!Terms && !ReadTerms()) || !ChargesCarried) return false;
    const TDateTime limit = DateOf(dueDate);
    dezivadb::TDEZIVAParam& code = Param(*Charge, "CategoryId");
    if (category)
      code.SetAsInteger(*category);
    else
      code.SetDataType(tvds::TFieldType::ftInteger);
    for (const int32_t id : TenantOrder) {
      const TTerms& terms = Terms->at(id);
      if (!terms.Active || !terms.NextRentDue || *terms.NextRentDue > limit) continue;
      dezivadb::TDEZIVAParam& property = Param(*Charge, "PropertyId");
      if (terms.PropertyNull)
        property.SetDataType(tvds::TFieldType::ftInteger);
      else
        property.SetAsInteger(terms.PropertyId);
      Param(*Charge, "TenantId").SetAsInteger(id);
      dezivadb::TDEZIVAParam& amount = Param(*Charge, "AmountDue");
      if (terms.CurrentRent)
        amount.SetAsCurrency(*terms.CurrentRent);
      else
        amount.SetDataType(tvds::TFieldType::ftCurrency);
      SetDateParam(*Charge, "IncomeDate", *terms.NextRentDue);
      Charge->ExecSQL();
      const auto [at, added] = LastDue.try_emplace(id, *terms.NextRentDue);
      if (!added) at->second = std::max(at->second, *terms.NextRentDue);
    }
    return true;
  }

  // The due dates the walk gave that Tenant does not hold yet, written.
  void WriteDueDates() {
    if (DatesToWrite.empty()) return;
    dezivadb::TDEZIVAQuery& mark = Context.Catalogue.sqlMarkDueDate();
    for (const auto& [id, date] : DatesToWrite) {
      SetDateParam(mark, "DueDate", date);
      Param(mark, "TenantId").SetAsInteger(id);
      mark.ExecSQL();
    }
    DatesToWrite.clear();
  }

  // Each row's tenant and date (columns 0 and 1) as the tenant's latest charge if it is later.
  void NoteCharges(dezivadb::TDEZIVAQuery& query) {
    query.Close();
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      tvds::TField& tenant = *query.Fields()[0];
      tvds::TField& date = *query.Fields()[1];
      if (tenant.IsNull() || date.IsNull()) continue;
      const auto [at, added] = LastDue.try_emplace(tenant.AsInteger(), date.AsDateTime());
      if (!added) at->second = std::max(at->second, date.AsDateTime());
    }
    query.Close();
  }

  // AddRentPeriod(period, limit, start), stepping on from where the tenant's last call reached
  // when that was the same series and no later than the limit: a series is one fixed sequence of
  // dates, and any of them up to the limit leads to the same first date after it.
  TDateTime NextInSeries(int32_t tenantId, int period, TDateTime limit, TDateTime start) {
    TSeries& series = Series[tenantId];
    const bool same = series.Start == start && series.Period == period && series.Reached <= limit;
    const TDateTime next = AddRentPeriod(period, limit, same ? series.Reached : start);
    series = {start, period, next};
    return next;
  }

  // Every live tenant's terms as DueTenants uses them; false (none read) when two share an id.
  // The charges can be made from them unless a live tenant has no id (the charge's id would be
  // null, not a number).
  bool ReadTerms() {
    Terms.emplace();
    TenantOrder.clear();
    ChargesCarried = true;
    Tenants->Close();
    Tenants->Open();
    for (Tenants->First(); !Tenants->Eof(); Tenants->Next()) {
      const auto fields = [&](int k) -> tvds::TField& { return *Tenants->Fields()[k]; };
      TTerms terms{fields(1).IsNull() ? std::nullopt : std::optional(fields(1).AsDateTime()),
                   fields(2).AsInteger(), fields(3).AsInteger()};
      terms.PropertyNull = fields(3).IsNull();
      if (!fields(4).IsNull()) terms.CurrentRent = fields(4).AsCurrency();
      terms.Active = !fields(5).IsNull() && fields(5).AsBoolean();
      ChargesCarried = ChargesCarried && !fields(0).IsNull();
      const int32_t id = fields(0).AsInteger();
      if (!Terms->try_emplace(id, terms).second) {
        Terms.reset();
        break;
      }
      TenantOrder.push_back(id);
    }
    Tenants->Close();
    return Terms.has_value();
  }

  // Notes the due date the walk gives a tenant of DueTenants' list. Whether the rates' update can
  // change anything: only a rate that starts after the old due date and by the new one comes into
  // force (its statements change nothing when run again over the same due dates).
  void Moved(const TRentDue& tenant, TDateTime next) {
    if (!NextAtRateUpdate) return;
    (*NextAtRateUpdate)[tenant.TenantId] = next;
    if (Terms) (*Terms)[tenant.TenantId].NextRentDue = next;
    if (!tenant.NextRentDue) {
      RatesMayChange = true;
      return;
    }
    const std::vector<TDateTime>& starts = RateStarts(tenant.TenantId);
    const auto after = std::upper_bound(starts.begin(), starts.end(), *tenant.NextRentDue);
    RatesMayChange = RatesMayChange || (after != starts.end() && *after <= next);
  }

  TServiceContext& Context;
  std::vector<std::pair<dezivadb::TDEZIVAQuery*, std::string>> ChargeTexts;  // their own texts
  std::unique_ptr<dezivadb::TDEZIVAQuery> Charged;
  std::unique_ptr<dezivadb::TDEZIVAQuery> Charging;
  std::unique_ptr<dezivadb::TDEZIVAQuery> Tenants;
  std::unique_ptr<dezivadb::TDEZIVAQuery> StartDates;  // a series starts at the rent's start
  bool LastDueRead = false;
  std::map<int32_t, TDateTime> LastDue;  // the latest charge of each tenant
  struct TSeries {
    TDateTime Start = 0;
    int Period = 0;
    TDateTime Reached = 0;  // the date of the series the last step gave
  };
  std::map<int32_t, TSeries> Series;
  struct TTerms {
    std::optional<TDateTime> NextRentDue;
    int RentPeriod;
    int32_t PropertyId;
    bool PropertyNull = false;
    std::optional<int64_t> CurrentRent;
    bool Active = false;
  };
  std::vector<int32_t> TenantOrder;  // the live tenants in the order Tenant gives them
  bool ChargesCarried = false;       // whether AddCharges can make the charges from the terms
  // The due dates the walk gave, by tenant, that Tenant gets before anything reads them there: the
  // rates' update, the end of the iterations.
  std::map<int32_t, TDateTime> DatesToWrite;
  // The live tenants' terms, carried across advances: within a pass only the due dates the walk
  // writes change them, besides the rates' update, after which they are read again (none: to read).
  std::optional<std::map<int32_t, TTerms>> Terms;
  std::optional<std::map<int32_t, std::vector<TDateTime>>> Starts;
  // Every live tenant's due date when the rates' update last ran (none: it has to run).
  std::optional<std::map<int32_t, std::optional<TDateTime>>> NextAtRateUpdate;
  bool RatesMayChange = true;
  std::optional<std::set<int32_t>> SharingProperties;
  std::unique_ptr<dezivadb::TDEZIVAQuery> Base;
  std::unique_ptr<dezivadb::TDEZIVAQuery> Change;
  std::unique_ptr<dezivadb::TDEZIVAQuery> Charge;
  std::unique_ptr<dezivadb::TDEZIVAQuery> ProRata;
};

TRentCalculator::TRentCalculator(TServiceContext& context, TSummaryService& summaries,
                                 TAllocationLedger& ledger, THooks hooks)
    : FContext(context), FSummaries(summaries), FLedger(ledger), FHooks(std::move(hooks)) {}

TRentCalculator::~TRentCalculator() = default;

// ---- the pass

void TRentCalculator::CalculateRents(const TProgress& progress) {
  const TDateTime started = FContext.Clock.Now();
  auto restore = [&] {
    progress.NormalCursor(true);
    progress.Show("Calculating rent: Complete", 0);
    LogElapsed("Action,CalculateRents,", FContext.Clock.Now() - started);
  };
  const auto run = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  bool added = false;
  try {
    progress.Show("Calculating rent:", 0.1);
    progress.NormalCursor(false);
    const TDateTime dueDate = FContext.Clock.Today() + FContext.Settings.GetRentcCalcDaysInAdvance();
    added = GenerateRentsDue(dueDate, progress);
    progress.Show("Updating partial payments:", 0.5);
    FLedger.RecalculatePartialPayments();
    progress.Show("Updating bank accounts:", 0.65);
    run(FHooks.FillMissingBankAccounts);
    progress.Show("Updating bank accounts:", 0.75);
    if (FHooks.AddRecurringIncome) FHooks.AddRecurringIncome(dueDate);
    progress.Show("Updating bank accounts:", 0.85);
    if (FHooks.AddRecurringExpenses) FHooks.AddRecurringExpenses(dueDate);
    progress.Show("Refreshing:", 0.95);
    if (added) FSummaries.RefreshIncomeViews(-1, -1, true);
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The pass's own failure is the one reported.
    }
    throw;
  }
  restore();
  if (added) FollowUpPlannerEvents();
  run(FHooks.IncomeScreenChanged);
}

// The events of rents due, rent reviews and tenancy ends, each when its setting is on.
void TRentCalculator::FollowUpPlannerEvents() {
  TUserSettings& settings = FContext.Settings;
  if (settings.GetShowRentInPlanner() && FHooks.AddRentDueEvents) FHooks.AddRentDueEvents();
  if (settings.GetShowRentReviewsInPlanner() && FHooks.AddRentReviewEvents) FHooks.AddRentReviewEvents();
  if (settings.GetShowTenancyEndsInPlanner() && FHooks.AddTenancyEndEvents) FHooks.AddTenancyEndEvents();
}

bool TRentCalculator::GenerateRentsDue(TDateTime dueDate, const TProgress& progress) {
  TRentPassStatements statements(FContext);
  FRentPass = &statements;
  struct TPassEnd {
    TRentPassStatements*& Pass;
    ~TPassEnd() { Pass = nullptr; }
  } passEnd{FRentPass};

  const int32_t before = FContext.Sql.QueryInteger("select Max(IncomeId) from Income");
  FContext.Sql.ExecSql(
      "update tenant set NextRentDue = RentStartDate where (NextRentDue is null) or (NextRentDue < "
      "RentStartDate)");
  // A tenant whose terms give no complete rate (no start date) keeps none; the pass goes on.
  try {
    FContext.Sql.ExecSql(
        "insert into RentRate (TenantId, Rent, FromDate, RentPeriod) select TenantId, CurrentRent, "
        "NextRentDue, "
        "RentPeriod from Tenant left outer join RentRate on Tenant.TenantId = RentRate.Tenantid where "
        "(RentRate.Tenantid is null) and (Tenant.TenantId > 0)  and (RentStartDate is not null)");
  } catch (const std::exception& error) {
    LogFmt("Error \"%s\" adding the missing rent rates.", error.what());
  }
  UpdateRentEndDates();

  const std::optional<int32_t> rentCategory = SoleRentCategory(FContext.Sql);
  // The pass's charges and due dates commit together: a failure leaves none of them, never a
  // charge whose due date did not move on, and fifty iterations are not a hundred commits.
  TTransactionGuard charges(FContext.Catalogue.Database(), {"Tenant", "Income"});
  dezivadb::TDEZIVAQuery& initial = FContext.Catalogue.sqlAddInitialRentsDue();
  statements.SetChargeCategory(initial, rentCategory);
  SetDateParam(initial, "DueDate", dueDate);
  initial.ExecSQL();
  initial.UnPrepare();
  AdvanceRentDueDates();

  dezivadb::TDEZIVAQuery& newRents = FContext.Catalogue.sqlAddNewRentsDue();
  statements.SetChargeCategory(newRents, rentCategory);
  SetDateParam(newRents, "DueDate", dueDate);
  try {
    int moved = 1;
    for (int i = 0; i < MaxRentIterations && moved > 0;) {
      if (!statements.AddCharges(dueDate, rentCategory)) {
        statements.WriteDueDates();
        statements.ChargesComing(dueDate);
        newRents.ExecSQL();
      }
      moved = AdvanceRentDueDates();
      ++i;
      progress.Show("Calculating rent:", static_cast<double>(i) / MaxRentIterations);
    }
    statements.WriteDueDates();
  } catch (...) {
    // Inside a transaction of the caller's, which decides, the charges made keep their due dates.
    try {
      if (!charges.Started()) statements.WriteDueDates();
    } catch (...) {
      // The pass's own failure is the one reported.
    }
    throw;
  }
  charges.Commit(false);

  const int32_t after = FContext.Sql.QueryInteger("select Max(IncomeId) from Income");
  if (after == before) return false;
  dezivadb::TDEZIVAQuery& categories = FContext.Catalogue.sqlUpdateIncomeCategories();
  categories.ExecSQL();
  categories.UnPrepare();
  FSummaries.UpdateSummaries(-1, -1, 12);
  return true;
}

int TRentCalculator::AdvanceRentDueDates(bool addProRataCharges) {
  std::unique_ptr<TRentPassStatements> own;
  if (!FRentPass) own = std::make_unique<TRentPassStatements>(FContext);
  TRentPassStatements& statements = FRentPass ? *FRentPass : *own;
  // The advance's writes commit together, not each on its own: the pro-rata charges and due dates
  // of one advance are there all or not at all, and a thousand tenants are not a thousand commits.
  // Its commit is not flushed to the device, as the single statements it groups were not.
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Tenant", "Income"});

  // Within a pass, whose start gave every tenant with a start date a due date, the statement would
  // only write a tenant's null due date over itself.
  if (!FRentPass) statements.StartDates->ExecSQL();
  // The tenants whose next due date has been charged, read whole before any of them changes.
  std::optional<std::vector<TRentDue>> carriedDue;
  if (FRentPass) carriedDue = statements.DueTenants();
  const bool carried = carriedDue.has_value();
  std::vector<TRentDue> due;
  if (carried) {
    due = std::move(*carriedDue);
  } else {
    dezivadb::TDEZIVAQuery& needs = FContext.Catalogue.sqlNeedsDateUpdate();
    needs.Close();
    needs.Open();
    for (needs.First(); !needs.Eof(); needs.Next()) {
      tvds::TField& next = needs.FieldByName("NextRentDue");
      due.push_back({needs.FieldByName("TenantId").AsInteger(), needs.FieldByName("PropertyId").AsInteger(),
                     next.IsNull() ? std::nullopt : std::optional<TDateTime>(next.AsDateTime()),
                     needs.FieldByName("LastDue").AsDateTime(), needs.FieldByName("RentPeriod").AsInteger()});
    }
    needs.Close();
  }

  dezivadb::TDEZIVAQuery& mark = FContext.Catalogue.sqlMarkDueDate();
  // With the charges made from the carried terms, the due dates stay with the pass until something
  // reads them from Tenant.
  const bool keepDates = carried && statements.ChargesCarried;
  for (const TRentDue& tenant : due) {
    // A tenant without a start date has no series yet: it starts at its last charge.
    const TDateTime charged = tenant.NextRentDue.value_or(tenant.LastDue);
    const double share = addProRataCharges ? ProRataCharge(tenant.PropertyId, tenant.RentPeriod) : 0;
    if (share > 0)
      AddProRataCharge(tenant.TenantId, tenant.PropertyId, ProRataInvoiceText(tenant.PropertyId), share,
                       charged);

    // The series runs from the latest rate start not after the charged date; a rate that starts
    // between two due dates starts a new series on its own start date. The dates compare as the
    // rate queries compare them, by the day.
    std::optional<TDateTime> base, change;
    TDateTime next;
    if (FRentPass) {
      const std::vector<TDateTime>& starts = statements.RateStarts(tenant.TenantId);
      const TDateTime day = DateOf(charged);
      const auto after = std::upper_bound(starts.begin(), starts.end(), day);
      if (after != starts.begin()) base = *(after - 1);
      next =
          statements.NextInSeries(tenant.TenantId, tenant.RentPeriod, tenant.LastDue, base.value_or(charged));
      if (after != starts.end() && *after < DateOf(next)) change = *after;
    } else {
      Param(*statements.Base, "TenantId").SetAsInteger(tenant.TenantId);
      SetDateParam(*statements.Base, "Date", charged);
      base = FirstDate(*statements.Base);
      next = AddRentPeriod(tenant.RentPeriod, tenant.LastDue, base.value_or(charged));
      Param(*statements.Change, "TenantId").SetAsInteger(tenant.TenantId);
      SetDateParam(*statements.Change, "Date", charged);
      SetDateParam(*statements.Change, "Next", next);
      change = FirstDate(*statements.Change);
    }
    if (change && *change > charged && *change < next) next = *change;

    if (keepDates) {
      statements.DatesToWrite[tenant.TenantId] = DateOf(next);
    } else {
      SetDateParam(mark, "DueDate", next);
      Param(mark, "TenantId").SetAsInteger(tenant.TenantId);
      mark.ExecSQL();
    }
    if (carried) statements.Moved(tenant, DateOf(next));
  }
  // The rent charged from the next iteration on is the rate in force at the new due date.
  if (!carried || statements.RatesMayChange) {
    statements.WriteDueDates();  // the update reads them
    FContext.Catalogue.sqlUpdateRentRates().ExecSQL();
    statements.Terms.reset();  // its rates may give other rent periods
  }
  guard.Commit(false);
  return static_cast<int>(due.size());
}

TDateTime TRentCalculator::AddRentPeriod(int period, TDateTime limit, TDateTime start) {
  if (period == 0) period = -1;
  TDateTime date = start;
  // Each month step applies to the previous result, so a day clipped at a short month stays clipped.
  while (date <= limit) date = period < 0 ? IncMonth(date, -period) : date + 7.0 * period;
  return date;
}

// ---- pro-rata shares

// Positions sqlProRata_ on the property (reopened only for another property, which also closes
// the group's expenses) and sqlPrExpense_ on its group; true when the property has a group with
// expenses and an area.
bool TRentCalculator::OpenProRataFor(int32_t propertyId) {
  dezivadb::TDEZIVAQuery& proRata = FContext.Catalogue.sqlProRata_();
  dezivadb::TDEZIVAQuery& expenses = FContext.Catalogue.sqlPrExpense_();
  dezivadb::TDEZIVAParam& property = Param(proRata, "PropertyId");
  if (!proRata.Active() || property.IsNull() || property.AsInteger() != propertyId) {
    expenses.Close();
    proRata.Close();
    property.SetAsInteger(propertyId);
    proRata.Open();
  }
  if (proRata.IsEmpty() || proRata.FieldByName("ProRataId").IsNull()) return false;
  if (proRata.FieldByName("Area").AsFloat() <= 0 || proRata.FieldByName("TotalArea").AsFloat() <= 0)
    return false;
  if (!expenses.Active()) expenses.Open();  // the group's id comes from sqlProRata_'s row
  return !expenses.IsEmpty();
}

double TRentCalculator::ProRataCharge(int32_t propertyId, int rentPeriod) {
  if (FRentPass && !FRentPass->MayShare(propertyId)) return 0;
  if (!OpenProRataFor(propertyId)) return 0;
  dezivadb::TDEZIVAQuery& proRata = FContext.Catalogue.sqlProRata_();
  const double area = proRata.FieldByName("Area").AsFloat();
  const double totalArea = proRata.FieldByName("TotalArea").AsFloat();
  const double expected = FieldMoney(FContext.Catalogue.sqlPrExpense_().FieldByName("Expected"));
  const double yearFraction = rentPeriod < 0 ? -rentPeriod / 12.0 : rentPeriod / 52.0;
  return RoundMoney(area / totalArea * expected * yearFraction);
}

std::string TRentCalculator::ProRataInvoiceText(int32_t propertyId) {
  if (!OpenProRataFor(propertyId)) return "";
  return FContext.Catalogue.sqlPrExpense_().FieldByName("Invoice").AsString();
}

void TRentCalculator::AddProRataCharge(int32_t tenantId, int32_t propertyId, const std::string& reference,
                                       double amount, TDateTime date) {
  std::unique_ptr<TRentPassStatements> own;
  if (!FRentPass) own = std::make_unique<TRentPassStatements>(FContext);
  dezivadb::TDEZIVAQuery& insert = *(FRentPass ? *FRentPass : *own).ProRata;
  Param(insert, "TenantId").SetAsInteger(tenantId);
  Param(insert, "PropertyId").SetAsInteger(propertyId);
  Param(insert, "AmountDue").SetAsCurrency(ToCurrency(amount));
  SetDateParam(insert, "IncomeDate", date);
  Param(insert, "Reference").SetAsString(reference);
  insert.ExecSQL();
}

void TRentCalculator::CloseProRata() {
  FContext.Catalogue.sqlPrExpense_().Close();
  FContext.Catalogue.sqlProRata_().Close();
}

// ---- pro-rated first rent

double TRentCalculator::ProRatedRent(int period, std::string& text, double rent, TDateTime endDate,
                                     TDateTime startDate) {
  if (period == 0) period = -1;
  const TDateTime periodStart = period < 0 ? IncMonth(endDate, period) : endDate - 7.0 * period;
  const int end = WholeDays(endDate), start = WholeDays(startDate), first = WholeDays(periodStart);
  if (end - start <= 0 || end - first <= 0) return 0;
  text = "Pro rated rent: " + std::to_string(end - start) + " / " + std::to_string(end - first) + " days @ " +
         TSummaryService::MoneyText(rent);
  return RoundMoney((end - start) * rent / (end - first));
}

// ---- rent rates

void TRentCalculator::ResetRentFrom(int32_t tenantId, TDateTime date) {
  CheckBrowseModeIfActive(FContext.Catalogue.sqlPropertyTenant_());
  CheckBrowseModeIfActive(FContext.Catalogue.sqlTenantList_());

  auto remove = FContext.Sql.ValueQuery(
      "delete from Income where tenantId = :TenantId and Payment = false and IncomeDate >= "
      ":Date and Reference = 'Rent Due' ");
  Param(*remove, "TenantId").SetAsInteger(tenantId);
  SetDateParam(*remove, "Date", date);
  remove->ExecSQL();

  auto from = FContext.Sql.ValueQuery(
      "select max(fromdate) from rentrate where tenantId = :TenantId and FromDate <= :Date");
  Param(*from, "TenantId").SetAsInteger(tenantId);
  SetDateParam(*from, "Date", date);
  const std::optional<TDateTime> rateFrom = FirstDate(*from);

  if (!rateFrom) {
    // No rate is in force on the date: the tenant keeps its rent and period and starts again there.
    auto update = FContext.Sql.ValueQuery("update tenant set NextRentDue = :Date where Tenantid = :TenantId");
    SetDateParam(*update, "Date", date);
    Param(*update, "TenantId").SetAsInteger(tenantId);
    update->ExecSQL();
    return;
  }
  auto rate = FContext.Sql.ValueQuery(
      "select Rent, RentPeriod from rentrate where tenantId = :TenantId and FromDate = :From");
  Param(*rate, "TenantId").SetAsInteger(tenantId);
  SetDateParam(*rate, "From", *rateFrom);
  rate->Open();
  const int64_t rent = rate->IsEmpty() ? 0 : rate->FieldByName("Rent").AsCurrency();
  const int32_t period = rate->IsEmpty() ? 0 : rate->FieldByName("RentPeriod").AsInteger();
  rate->Close();

  auto update = FContext.Sql.ValueQuery(
      "update tenant set NextRentDue = :Date, TempRentDate = :From, CurrentRent = :Rent, "
      "RentPeriod = :Period where Tenantid = :TenantId");
  SetDateParam(*update, "Date", date);
  SetDateParam(*update, "From", *rateFrom);
  Param(*update, "Rent").SetAsCurrency(rent);
  Param(*update, "Period").SetAsInteger(period);
  Param(*update, "TenantId").SetAsInteger(tenantId);
  update->ExecSQL();
}

void TRentCalculator::UpdateRentEndDates() {
  struct TUntil {
    int32_t TenantId;
    TDateTime Until;
  };
  std::vector<TUntil> rows;
  dezivadb::TDEZIVAQuery& until = FContext.Catalogue.sqlUpdateRentUntil_();
  until.Close();
  until.Open();
  for (until.First(); !until.Eof(); until.Next()) {
    // Rates without an end date leave the tenant's rent end as it is.
    tvds::TField& date = until.FieldByName("Until");
    if (!date.IsNull()) rows.push_back({until.FieldByName("TenantId").AsInteger(), date.AsDateTime()});
  }
  until.Close();
  if (rows.empty()) return;

  auto update =
      FContext.Sql.ValueQuery("Update Tenant set RentEndDate = :RentEndDate where TenantId = :TenantId");
  for (const TUntil& row : rows) {
    SetDateParam(*update, "RentEndDate", row.Until);
    Param(*update, "TenantId").SetAsInteger(row.TenantId);
    update->ExecSQL();
  }
}

void TRentCalculator::RentRatesChanged(int32_t tenantId) {
  UpdateRentEndDates();
  RefreshDataSet(FContext.Catalogue.sqlRentReviews_());
  FSummaries.TenantBalanceChanged(tenantId, false);
}

int32_t TRentCalculator::RentRateCount(int32_t tenantId) {
  return FContext.Sql.QueryInteger("select count(*) from RentRate where TenantId = " +
                                   std::to_string(tenantId));
}

std::string TRentCalculator::RentPeriodDescription(int code) {
  auto query = FContext.Sql.ValueQuery(
      "select Description from TypeCodeDescription where Type = 'RENTP' and Code = " + std::to_string(code));
  query->Open();
  return query->IsEmpty() ? "" : query->Fields()[0]->AsString();
}

}  // namespace tvdata
